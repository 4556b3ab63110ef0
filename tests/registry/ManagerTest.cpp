// The device manager's life, its queries over the list and the role
// positions, and the recordability questions it puts to the reader.
#include <Quorvex/Sonara/AudioDeviceManager.h>

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>
#include <WinSim/System.h>
#include <WinSim/WinMM.h>

#include <gtest/gtest.h>

#include "CleanupList.h"
#include "Win/AudioReaderImpl.h"
#include "common/ComScope.h"
#include "common/LogCapture.h"
#include "common/ManagerTestAccess.h"

#include <string>
#include <vector>

using Quorvex::Sonara::AudioDeviceInfo;
using Quorvex::Sonara::AudioDeviceManager;
using Quorvex::Sonara::AudioDeviceManagerTestAccess;

namespace {

const std::string kSpeakers = "{0.0.0.00000000}.{speakers}";
const std::string kMic = "{0.0.1.00000000}.{mic}";
const std::string kLine = "{0.0.1.00000000}.{line}";

// Speakers taken in loopback, then two microphones.
void CoreAudioMachine()
{
    WinSim::AddRenderEndpoint(kSpeakers).Name(L"Speakers");
    WinSim::AddCaptureEndpoint(kMic).Name(L"Microphone");
    WinSim::AddCaptureEndpoint(kLine).Name(L"Line In").Format(WinSim::AudioFormat::Pcm(44100, 1, 16));
}

void LegacyMachine()
{
    WinSim::SetOsVersion(5, 1, 2600);
    WinSim::AddDemoWinMM();
}

// Counts OnDevicesChanged only; the add and remove callbacks are empty because one number is
// enough to tell whether an observer is still registered with a manager.
class Counter : public Quorvex::Sonara::IAudioDeviceManagerObserver {
public:
    void OnDevicesChanged(const std::vector<AudioDeviceInfo>&) override { ++changed; }
    void OnDeviceAdded(const AudioDeviceInfo&) override {}
    void OnDeviceRemoved(const AudioDeviceInfo&) override {}
    int changed = 0;
};

class Manager : public testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the COM scope ends before the
    // manager scope does. ManagerThreads declares the same pair locally in the same order.
    testsupport::ManagerScope scope;
    TestSupport::ComScope com;
};

TEST_F(Manager, ConstantsHaveTheirValues)
{
    // The lookups return indexes from 0 upwards, so -1 can never be mistaken for a position in the
    // list.
    EXPECT_EQ(-1, AudioDeviceManager::invalidIndex);
    EXPECT_EQ("SYSTEM_SOUND_FAKE_UID", AudioDeviceManager::systemSoundFakeUid);
    EXPECT_EQ("Quorvex Sound Grabber", AudioDeviceManager::quorvexSoundGrabberDeviceName);
    // The casts pin the numeric values, so reordering the enumerators fails here even though code
    // using their names would still compile.
    EXPECT_EQ(1, static_cast<int>(AudioDeviceManager::UnsupportedFormat));
    EXPECT_EQ(2, static_cast<int>(AudioDeviceManager::UnsupportedLoopbackFormat));
}

TEST_F(Manager, MachineWithoutDevicesGivesAnEmptyRegistryOnBothPaths)
{
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy path" : "Core Audio path");
        WinSim::Reset();
        if (legacy) {
            WinSim::SetOsVersion(5, 1, 2600);
        }
        AudioDeviceManager::Uninitialize();
        const AudioDeviceManager& manager = AudioDeviceManager::Instance();

        EXPECT_TRUE(manager.GetDevices().empty());
        EXPECT_TRUE(manager.GetInputs().empty());
        EXPECT_TRUE(manager.GetOutputs().empty());
        EXPECT_TRUE(manager.GetDevicesErrors().empty());
        for (const AudioDeviceInfo& role :
             {manager.GetCurrentInput(), manager.GetCurrentOutput(), manager.GetCurrentSystemOutput(),
              manager.GetInitialInput(), manager.GetInitialOutput(), manager.GetInitialSystemOutput(),
              manager.GetGrabber()}) {
            EXPECT_EQ(AudioDeviceInfo::nullDevice, role);
        }
        EXPECT_FALSE(manager.CanGrab());
        EXPECT_FALSE(manager.HasWaveOutMix());
        EXPECT_EQ(AudioDeviceInfo::nullDevice, manager.FindDeviceById(0));
    }
}

TEST_F(Manager, LookupsFindListedDevicesAndGiveTheNullDeviceOtherwise)
{
    CoreAudioMachine();
    const AudioDeviceManager& manager = AudioDeviceManager::Instance();
    const std::vector<AudioDeviceInfo> devices = manager.GetDevices();
    ASSERT_EQ(3u, devices.size());

    for (std::size_t i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(devices[i], manager.FindDeviceById(devices[i].id));
        EXPECT_EQ(devices[i], manager.FindDeviceByUid(devices[i].uid));
        // Only the uid agrees with the listed device, while the id 12345 is made up, so finding
        // the right index shows that FindIndexOf goes by uid alone.
        AudioDeviceInfo sameUid(12345);
        sameUid.uid = devices[i].uid;
        EXPECT_EQ(static_cast<int>(i), AudioDeviceManagerTestAccess::FindIndexOf(manager, sameUid));
    }
    EXPECT_EQ(AudioDeviceInfo::nullDevice, manager.FindDeviceById(0x7777));
    EXPECT_EQ(AudioDeviceInfo::nullDevice, manager.FindDeviceByUid(""));
    // A uid short of its last character must miss: the comparison covers the whole string, not a
    // prefix.
    EXPECT_EQ(AudioDeviceInfo::nullDevice, manager.FindDeviceByUid(kMic.substr(0, kMic.size() - 1)));
    EXPECT_EQ(AudioDeviceManager::invalidIndex,
              AudioDeviceManagerTestAccess::FindIndexOf(manager, AudioDeviceInfo::nullDevice));
}

TEST_F(Manager, InputsOutputsAndRolesOfTheCoreAudioPath)
{
    CoreAudioMachine();
    const AudioDeviceManager& manager = AudioDeviceManager::Instance();
    const std::vector<AudioDeviceInfo> devices = manager.GetDevices();
    ASSERT_EQ(3u, devices.size());
    const AudioDeviceInfo& systemSound = devices[0];
    EXPECT_EQ(kSpeakers, systemSound.uid);

    // The speakers count as an input as well because they can be recorded in loopback, so the
    // inputs equal the whole list, while the outputs hold the speakers alone.
    EXPECT_EQ(devices, manager.GetInputs());
    EXPECT_EQ(std::vector<AudioDeviceInfo>{systemSound}, manager.GetOutputs());
    EXPECT_EQ(systemSound, manager.GetCurrentOutput());
    EXPECT_EQ(systemSound, manager.GetInitialOutput());
    EXPECT_EQ(systemSound, manager.GetGrabber());
    EXPECT_TRUE(manager.CanGrab());
    // These four roles stay unassigned on this path even though the machine has two recording
    // devices.
    for (const AudioDeviceInfo& unassigned : {manager.GetCurrentInput(), manager.GetCurrentSystemOutput(),
                                              manager.GetInitialInput(), manager.GetInitialSystemOutput()}) {
        EXPECT_EQ(AudioDeviceInfo::nullDevice, unassigned);
    }
}

TEST_F(Manager, IsDeviceValidWantsAllFourFieldsOfAListedDevice)
{
    CoreAudioMachine();
    const AudioDeviceManager& manager = AudioDeviceManager::Instance();
    const AudioDeviceInfo mic = manager.FindDeviceByUid(kMic);
    ASSERT_FALSE(mic.IsNull());
    EXPECT_TRUE(manager.IsDeviceValid(mic));

    // Each copy differs from the listed device in exactly one field, so a check that forgot a
    // field would accept one of them. The flag copy relies on the microphone not carrying that
    // flag already.
    AudioDeviceInfo renamed = mic, moved = mic, reflagged = mic, withoutUid = mic;
    renamed.name += " ";
    moved.id += 1;
    reflagged.flags |= AudioDeviceInfo::isWaveOutMixFlag;
    withoutUid.uid.clear();
    for (const AudioDeviceInfo& changed : {renamed, moved, reflagged, withoutUid, AudioDeviceInfo::nullDevice}) {
        EXPECT_FALSE(manager.IsDeviceValid(changed)) << changed.name << " " << changed.id << " " << changed.flags;
    }
}

TEST_F(Manager, GrabbingIsAcceptedButNeverRuns)
{
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    EXPECT_TRUE(manager.StartGrabbing());
    EXPECT_FALSE(manager.IsGrabbing());
    manager.StopGrabbing();
    EXPECT_FALSE(manager.IsGrabbing());
}

TEST_F(Manager, UninitializeThenInstanceBuildsAFreshManager)
{
    WinSim::AddCaptureEndpoint(kMic).Name(L"Microphone");
    AudioDeviceManager& first = AudioDeviceManager::Instance();
    EXPECT_EQ(&first, &AudioDeviceManager::Instance());
    ASSERT_EQ(1u, first.GetDevices().size());
    Counter observer;
    first.RegisterEventHandler(&observer);
    AudioDeviceManagerTestAccess::NotifyDevicesChanged(first, {});
    EXPECT_EQ(1, observer.changed);

    // Registered for the exit run once, however often the manager is rebuilt.
    const std::size_t pending = Quorvex::Sonara::PendingCleanupCount();
    EXPECT_GE(pending, 1u);

    AudioDeviceManager::Uninitialize();
    AudioDeviceManager::Uninitialize(); // without an instance: nothing
    WinSim::AddCaptureEndpoint(kLine).Name(L"Line In");

    AudioDeviceManager& second = AudioDeviceManager::Instance();
    EXPECT_EQ(2u, second.GetDevices().size());
    AudioDeviceManagerTestAccess::NotifyDevicesChanged(second, {});
    EXPECT_EQ(1, observer.changed) << "the new manager has no observers";
    EXPECT_EQ(pending, Quorvex::Sonara::PendingCleanupCount());
}

TEST_F(Manager, CanRecordAsksTheBackEndOnlyForListedInputs)
{
    CoreAudioMachine();
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    const AudioDeviceInfo mic = manager.FindDeviceByUid(kMic);
    ASSERT_FALSE(mic.IsNull());

    testsupport::ScopedVerbosity verbose(30);
    testsupport::LogCapture log;
    EXPECT_TRUE(manager.CanRecord(mic));
    EXPECT_TRUE(manager.CanRecord(mic.id));
    EXPECT_EQ(2, log.Count(google::GLOG_INFO, "Device Microphone is can record"));

    AudioDeviceInfo outputOnly = mic;
    outputOnly.flags = AudioDeviceInfo::hasOutputFlag;
    EXPECT_FALSE(manager.CanRecord(outputOnly));
    EXPECT_EQ(1, log.Count(google::GLOG_INFO, "Device Microphone is cannot record"));
    EXPECT_FALSE(manager.CanRecord(AudioDeviceInfo::nullDevice));
    EXPECT_FALSE(manager.CanRecord(0x7777LL));

    // A listed input whose stream cannot be set up is not recordable.
    WinSim::FailCall("IAudioClient::GetService", E_FAIL, -1, kMic);
    EXPECT_FALSE(manager.CanRecord(mic));
    EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "Can't get service (device: 0, item: " +
                                                     std::to_string(mic.id & 0xFFFF) + ")"));
}

TEST_F(Manager, LegacyPathRecordabilityQuestions)
{
    LegacyMachine();
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    const std::vector<AudioDeviceInfo> devices = manager.GetDevices();
    ASSERT_FALSE(devices.empty());

    testsupport::ScopedVerbosity verbose(30);
    testsupport::LogCapture log;
    EXPECT_FALSE(Quorvex::Sonara::IsUsingLoopbackRecording());
    EXPECT_TRUE(log.Contains(google::GLOG_INFO, "Not using loopback recording"));
    for (const AudioDeviceInfo& device : devices) {
        const auto d = static_cast<unsigned short>((device.id >> 16) & 0xFFFF);
        const auto i = static_cast<unsigned short>(device.id & 0xFFFF);
        EXPECT_TRUE(Quorvex::Sonara::IsActiveDefaultAudioFormat(d, i)) << device.name;
        EXPECT_TRUE(manager.CanRecord(device)) << device.name;
    }
    EXPECT_TRUE(Quorvex::Sonara::IsActiveDefaultAudioFormat(40, 40));
    EXPECT_TRUE(log.Contains(google::GLOG_INFO, "Is active default audio format "));

    // Wave-in device 1 no longer opens in the probing format: its lines are
    // listed but cannot be recorded.
    const AudioDeviceInfo onSecondDevice = devices.back();
    ASSERT_EQ(1, (onSecondDevice.id >> 16) & 0xFFFF);
    WinSim::FailCall("waveInOpen", MMSYSERR_ALLOCATED, -1, "1");
    EXPECT_FALSE(manager.CanRecord(onSecondDevice));
    EXPECT_TRUE(manager.CanRecord(devices.front()));
}

TEST_F(Manager, CoreAudioLoopbackQuestions)
{
    testsupport::ScopedVerbosity verbose(30);
    testsupport::LogCapture log;
    EXPECT_FALSE(Quorvex::Sonara::IsUsingLoopbackRecording()) << "no render endpoint";
    WinSim::AddRenderEndpoint(kSpeakers).Name(L"Speakers");
    EXPECT_TRUE(Quorvex::Sonara::IsUsingLoopbackRecording());
    EXPECT_TRUE(Quorvex::Sonara::IsActiveDefaultAudioFormat(0, 0));
    EXPECT_EQ(1, log.Count(google::GLOG_INFO, "Not using loopback recording"));
    EXPECT_EQ(1, log.Count(google::GLOG_INFO, "Is using loopback recording"));
    EXPECT_EQ(1, log.Count(google::GLOG_INFO, "Is active default audio format "));

    // Item 1 names no capture endpoint on this machine.
    EXPECT_FALSE(Quorvex::Sonara::IsActiveDefaultAudioFormat(0, 1));
    EXPECT_EQ(1, log.Count(google::GLOG_INFO, "Is not active default audio format"));
}

} // namespace
