// The device manager's life, its queries over the list and the role
// positions, and the recordability questions it puts to the reader.
#include <Quorvex/Sonara/AudioDeviceManager.h>

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>
#include <WinSim/System.h>
#include <WinSim/WinMM.h>

#include <gtest/gtest.h>

#include "CleanupList.h"
#include "common/ComScope.h"
#include "common/LogCapture.h"
#include "common/Machines.h"
#include "common/ManagerTestAccess.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using Quorvex::Sonara::AudioDeviceInfo;
using Quorvex::Sonara::AudioDeviceManager;
using Quorvex::Sonara::AudioDeviceManagerTestAccess;
using testsupport::AddLineIn;
using testsupport::AddMicrophone;
using testsupport::AddSpeakers;
using testsupport::kLine;
using testsupport::kMic;
using testsupport::kSpeakers;
using testsupport::UseLegacyPath;

namespace {

// Speakers taken in loopback, then two microphones.
void CoreAudioMachine()
{
    AddSpeakers();
    AddMicrophone();
    AddLineIn().Format(WinSim::AudioFormat::Pcm(44100, 1, 16));
}

class Counter : public Quorvex::Sonara::IAudioDeviceManagerObserver {
public:
    void OnDevicesChanged(const std::vector<AudioDeviceInfo>&) override { ++changed; }
    void OnDeviceAdded(const AudioDeviceInfo&) override {}
    void OnDeviceRemoved(const AudioDeviceInfo&) override {}
    int changed = 0;
};

class Manager : public testing::Test {
protected:
    testsupport::ManagerScope m_scope;
    TestSupport::ComScope m_com;
};

TEST_F(Manager, ConstantsHaveTheirValues)
{
    EXPECT_EQ(-1, AudioDeviceManager::invalidIndex);
    EXPECT_EQ("SYSTEM_SOUND_FAKE_UID", AudioDeviceManager::systemSoundFakeUid);
    EXPECT_EQ("Quorvex Sound Grabber", AudioDeviceManager::quorvexSoundGrabberDeviceName);
    EXPECT_EQ(1, static_cast<int>(AudioDeviceManager::UnsupportedFormat));
    EXPECT_EQ(2, static_cast<int>(AudioDeviceManager::UnsupportedLoopbackFormat));
}

TEST_F(Manager, MachineWithoutDevicesGivesAnEmptyRegistryOnBothPaths)
{
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy path" : "Core Audio path");
        WinSim::Reset();
        if (legacy) {
            UseLegacyPath();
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
        AudioDeviceInfo sameUid(12345);
        sameUid.uid = devices[i].uid;
        EXPECT_EQ(static_cast<int>(i), AudioDeviceManagerTestAccess::FindIndexOf(manager, sameUid));
    }
    EXPECT_EQ(AudioDeviceInfo::nullDevice, manager.FindDeviceById(0x7777));
    EXPECT_EQ(AudioDeviceInfo::nullDevice, manager.FindDeviceByUid(""));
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

    EXPECT_EQ(devices, manager.GetInputs());
    EXPECT_EQ(std::vector<AudioDeviceInfo>{systemSound}, manager.GetOutputs());
    EXPECT_EQ(systemSound, manager.GetCurrentOutput());
    EXPECT_EQ(systemSound, manager.GetInitialOutput());
    EXPECT_EQ(systemSound, manager.GetGrabber());
    EXPECT_TRUE(manager.CanGrab());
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
    AddMicrophone();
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
    AddLineIn();

    AudioDeviceManager& second = AudioDeviceManager::Instance();
    EXPECT_EQ(2u, second.GetDevices().size());
    AudioDeviceManagerTestAccess::NotifyDevicesChanged(second, {});
    EXPECT_EQ(1, observer.changed) << "the new manager has no observers";
    EXPECT_EQ(pending, Quorvex::Sonara::PendingCleanupCount());
}

// The manager's device-change listener is a widget served by the
// QApplication's event loop. A first Instance() from a thread of the host's
// own is caught at that call: an ERROR line, and with the rule checks a stop
// that names the rule (before, nothing was said until Uninitialize stopped on
// the listener's thread).
TEST(ManagerRules, FirstInstanceOffTheQtThreadIsCaughtAtThatCall)
{
    testsupport::ManagerScope scope;
    AddMicrophone();
    const std::string error = "AudioDeviceManager::Instance() first called on a thread other than the "
                              "QApplication's: the manager's device-change listener needs the thread that runs "
                              "the QApplication's event loop";
#if defined(SONARA_CHECKS)
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            FLAGS_stderrthreshold = google::GLOG_ERROR;
            std::thread host([] { AudioDeviceManager::Instance(); });
            host.join();
        },
        "first called on a thread other than the QApplication's.*Broken rule: the first "
        "AudioDeviceManager::Instance\\(\\) is made on the thread that runs the QApplication's event loop");
#else
    testsupport::LogCapture offThread;
    std::thread host([] {
        AudioDeviceManager::Instance();
        AudioDeviceManager::Uninitialize(); // the listener goes on the thread that made it
    });
    host.join();
    EXPECT_EQ(1, offThread.Count(google::GLOG_ERROR, error));
#endif
    // Made first on the Qt thread, the manager serves every thread, silently.
    testsupport::LogCapture log;
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    std::size_t seen = 0;
    std::thread other([&] { seen = AudioDeviceManager::Instance().GetDevices().size(); });
    other.join();
    EXPECT_EQ(1u, seen);
    EXPECT_EQ(&manager, &AudioDeviceManager::Instance());
    EXPECT_EQ(0, log.Count(google::GLOG_ERROR, error));
}

TEST(ManagerThreads, QueriesDuringEnumerationSeeOnlyWholeLists)
{
    testsupport::ManagerScope scope;
    TestSupport::ComScope com;
    WinSim::AddDemoCoreAudio();
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    const std::vector<AudioDeviceInfo> complete = manager.GetDevices();
    ASSERT_EQ(3u, complete.size());

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> partial{0};
    std::thread reader([&] {
        while (!stop.load()) {
            if (manager.GetDevices() != complete || manager.GetGrabber() != complete[0]) {
                ++partial;
            }
            ++reads;
        }
    });
    while (reads.load() == 0) {
        std::this_thread::yield();
    }
    for (int i = 0; i < 10; ++i) {
        AudioDeviceManagerTestAccess::LoadDevices(manager);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(0, partial.load());
    EXPECT_EQ(complete, manager.GetDevices());
}

TEST(CleanupListDeathTest, RegisteredFunctionsRunAtExitInRegistrationOrder)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Quorvex::Sonara::RegisterCleanup([] { std::fputs("first cleanup\n", stderr); });
            Quorvex::Sonara::RegisterCleanup([] { std::fputs("second cleanup\n", stderr); });
            std::exit(0);
        },
        testing::ExitedWithCode(0), "first cleanup\nsecond cleanup\n");
}

} // namespace
