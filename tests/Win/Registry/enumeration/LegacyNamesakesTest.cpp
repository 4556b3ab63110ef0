// Wave-in devices of one product name on the legacy path: each line keeps a
// uid of its own, the same across enumerations and while its namesake is
// unplugged and plugged again, so that a removal names the device removed.
#include <Quorvex/Sonara/AudioDeviceManager.h>
#include <Quorvex/Sonara/AudioReader.h>
#include <Quorvex/Sonara/IAudioDeviceManagerObserver.h>

#include <WinSim/Control.h>
#include <WinSim/WinMM.h>

#include <gtest/gtest.h>

#include "common/ComScope.h"
#include "common/LogCapture.h"
#include "common/Machines.h"
#include "common/ManagerTestAccess.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using Quorvex::Sonara::AudioDeviceInfo;
using Quorvex::Sonara::AudioDeviceManager;
using Quorvex::Sonara::AudioDeviceManagerTestAccess;

namespace {

const std::wstring kPathA = L"\\\\?\\USB#VID_0D8C&PID_0014#A";
const std::wstring kPathB = L"\\\\?\\USB#VID_0D8C&PID_0014#B";
const std::string kHdMic = "HD Audio / 65536";
const std::string kUsbMic = "USB Audio / 65536"; // the plain uid both USB devices' lines would have
const std::string kUsbMicB = kUsbMic + " / \\\\?\\USB#VID_0D8C&PID_0014#B";
const std::string kUsbMicA = kUsbMic + " / \\\\?\\USB#VID_0D8C&PID_0014#A";

WinSim::WaveInDeviceConfig UsbAudio(const std::wstring& path)
{
    WinSim::WaveInBuilder builder(L"USB Audio");
    builder.Source(L"Microphone");
    builder.Config().interfacePath = path;
    return builder.Build();
}

void AddHdAudio() { WinSim::WaveInBuilder(L"HD Audio").Source(L"Microphone").Add(); }

// The wave-in device number of the USB device with that path; the devices
// are renumbered as others are unplugged.
unsigned NumberOf(const std::vector<std::wstring>& plugged, const std::wstring& path)
{
    for (unsigned i = 0; i < plugged.size(); ++i) {
        if (plugged[i] == path) {
            return i + 1; // HD Audio is device 0
        }
    }
    ADD_FAILURE() << "not plugged";
    return 0;
}

class Changes : public Quorvex::Sonara::IAudioDeviceManagerObserver {
public:
    void OnDevicesChanged(const std::vector<AudioDeviceInfo>&) override {}
    void OnDeviceAdded(const AudioDeviceInfo& device) override { added.push_back(device.uid); }
    void OnDeviceRemoved(const AudioDeviceInfo& device) override { removed.push_back(device.uid); }
    std::vector<std::string> added;
    std::vector<std::string> removed;
};

std::vector<std::string> Uids(const std::vector<AudioDeviceInfo>& devices)
{
    std::vector<std::string> uids;
    for (const AudioDeviceInfo& device : devices) {
        uids.push_back(device.uid);
    }
    return uids;
}

class LegacyNamesakes : public testing::Test {
protected:
    void SetUp() override { testsupport::UseLegacyPath(); }

    testsupport::ManagerScope m_scope;
    TestSupport::ComScope m_com;
};

TEST_F(LegacyNamesakes, EachDeviceKeepsItsOwnUidWhileTheOtherComesAndGoes)
{
    struct Step {
        const char* what;
        bool plug;         // plug the device in, or unplug it
        std::wstring path; // of the USB device
        std::vector<std::string> listed;
        std::vector<std::string> added;
        std::vector<std::string> removed;
    };
    struct Scenario {
        const char* what;
        std::vector<std::wstring> start; // USB devices plugged at the start, in order
        std::vector<std::string> listed;
        std::vector<Step> steps;
    };
    const Scenario scenarios[] = {
        {"both plugged at the start",
         {kPathA, kPathB},
         {kHdMic, kUsbMic, kUsbMicB},
         {
             {"A unplugged", false, kPathA, {kHdMic, kUsbMicB}, {}, {kUsbMic}},
             {"A plugged again", true, kPathA, {kHdMic, kUsbMicB, kUsbMic}, {kUsbMic}, {}},
             {"B unplugged", false, kPathB, {kHdMic, kUsbMic}, {}, {kUsbMicB}},
             {"B plugged again", true, kPathB, {kHdMic, kUsbMic, kUsbMicB}, {kUsbMicB}, {}},
         }},
        {"one at a time, then both",
         {kPathA},
         {kHdMic, kUsbMic},
         {
             {"A unplugged", false, kPathA, {kHdMic}, {}, {kUsbMic}},
             // Never shared so far: whichever device has the name has the uid.
             {"B plugged", true, kPathB, {kHdMic, kUsbMic}, {kUsbMic}, {}},
             // Now shared: B, which held it, keeps it.
             {"A plugged after it", true, kPathA, {kHdMic, kUsbMic, kUsbMicA}, {kUsbMicA}, {}},
             {"B unplugged", false, kPathB, {kHdMic, kUsbMicA}, {}, {kUsbMic}},
             {"B plugged again", true, kPathB, {kHdMic, kUsbMicA, kUsbMic}, {kUsbMic}, {}},
         }},
        {"B first, A second",
         {kPathB, kPathA},
         {kHdMic, kUsbMic, kUsbMicA},
         {
             {"B unplugged", false, kPathB, {kHdMic, kUsbMicA}, {}, {kUsbMic}},
         }},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.what);
        WinSim::Reset();
        testsupport::UseLegacyPath();
        AudioDeviceManager::Uninitialize();
        AddHdAudio();
        std::vector<std::wstring> plugged;
        for (const std::wstring& path : scenario.start) {
            WinSim::AddWaveInDevice(UsbAudio(path));
            plugged.push_back(path);
        }
        AudioDeviceManager& manager = AudioDeviceManager::Instance();
        EXPECT_EQ(scenario.listed, Uids(manager.GetDevices()));
        // Enumerating again changes nothing.
        AudioDeviceManagerTestAccess::LoadDevices(manager);
        EXPECT_EQ(scenario.listed, Uids(manager.GetDevices()));

        Changes changes;
        manager.RegisterEventHandler(&changes);
        for (const Step& step : scenario.steps) {
            SCOPED_TRACE(step.what);
            changes.added.clear();
            changes.removed.clear();
            if (step.plug) {
                WinSim::PlugWaveInDevice(UsbAudio(step.path));
                plugged.push_back(step.path);
            } else {
                ASSERT_TRUE(WinSim::UnplugWaveInDevice(NumberOf(plugged, step.path)));
                plugged.erase(std::find(plugged.begin(), plugged.end(), step.path));
            }
            AudioDeviceManagerTestAccess::CheckDevices(manager);
            EXPECT_EQ(step.listed, Uids(manager.GetDevices()));
            EXPECT_EQ(step.added, changes.added);
            EXPECT_EQ(step.removed, changes.removed);
        }
        manager.UnregisterEventHandler(&changes);
        AudioDeviceManager::Uninitialize();
    }
}

// A reader hears of its own device going, and only of that.
TEST_F(LegacyNamesakes, AReaderIsToldWhenItsDeviceGoesNotWhenItsNamesakeDoes)
{
    AddHdAudio();
    WinSim::AddWaveInDevice(UsbAudio(kPathA));
    WinSim::AddWaveInDevice(UsbAudio(kPathB));
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    const AudioDeviceInfo a = manager.FindDeviceByUid(kUsbMic);
    const AudioDeviceInfo b = manager.FindDeviceByUid(kUsbMicB);
    ASSERT_FALSE(a.IsNull());
    ASSERT_FALSE(b.IsNull());
    const auto clock = std::make_shared<testsupport::SteadyChronometer>();
    const std::shared_ptr<Quorvex::Sonara::AudioReader> readerA =
        manager.CreateReader(a, Quorvex::Sonara::Mono48000, clock);
    const std::shared_ptr<Quorvex::Sonara::AudioReader> readerB =
        manager.CreateReader(b, Quorvex::Sonara::Mono48000, clock);
    ASSERT_NE(nullptr, readerA);
    ASSERT_NE(nullptr, readerB);

    ASSERT_TRUE(WinSim::UnplugWaveInDevice(2)); // B
    AudioDeviceManagerTestAccess::CheckDevices(manager);
    EXPECT_EQ(0u, readerA->GetSourceHistory().lost);
    EXPECT_EQ(1u, readerB->GetSourceHistory().lost);
}

TEST_F(LegacyNamesakes, WithoutInterfacePathsNamesakesAreNumberedAndTheFailureLogged)
{
    AddHdAudio();
    WinSim::AddWaveInDevice(UsbAudio(kPathA));
    WinSim::AddWaveInDevice(UsbAudio(kPathB));
    WinSim::FailCall("waveInMessage", MMSYSERR_NOTSUPPORTED, -1, "2");
    testsupport::LogCapture log;
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    EXPECT_EQ((std::vector<std::string>{kHdMic, kUsbMic, kUsbMic + " #2"}), Uids(manager.GetDevices()));
    const std::string failure = "Can't tell apart wave-in devices of one name (device: 2): "
                                "waveInMessage failed ( Error: 0x8 )";
    EXPECT_EQ(1, log.Count(google::GLOG_ERROR, failure));
    AudioDeviceManagerTestAccess::LoadDevices(manager);
    EXPECT_EQ((std::vector<std::string>{kHdMic, kUsbMic, kUsbMic + " #2"}), Uids(manager.GetDevices()));
    EXPECT_EQ(2, log.Count(google::GLOG_ERROR, failure)) << "once in each enumeration";
}

} // namespace
