// The questions asked of a source before it is listed or recorded: the
// reader's recordability test behind the manager's CanRecord, and the
// loopback and default-format tests that enumeration relies on.
#include <Quorvex/Sonara/AudioDeviceManager.h>

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>
#include <WinSim/System.h>
#include <WinSim/WinMM.h>

#include <gtest/gtest.h>

#include "Win/CapturerAudio/CapturerAudioWASAPI.h"
#include "Win/Registry/Recordability.h"
#include "common/ComScope.h"
#include "common/LogCapture.h"
#include "common/Machines.h"
#include "common/ManagerTestAccess.h"

#include <string>
#include <vector>

using Quorvex::Sonara::AudioDeviceInfo;
using Quorvex::Sonara::AudioDeviceManager;
using Quorvex::Sonara::CCapturerAudioWASAPI;
using testsupport::AddSpeakers;
using testsupport::CoreAudioMachine;
using testsupport::kLine;
using testsupport::kMic;
using testsupport::kSpeakers;
using testsupport::LegacyMachine;

namespace {

class Recordability : public testing::Test {
protected:
    testsupport::ManagerScope m_scope;
    TestSupport::ComScope m_com;
};

TEST_F(Recordability, CanRecordAsksTheBackEndOnlyForListedInputs)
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
    EXPECT_TRUE(log.Contains(google::GLOG_ERROR,
                             "Can't get service (device: 0, item: " + std::to_string(mic.id & 0xFFFF) + ")"));
}

TEST_F(Recordability, LegacyPathRecordabilityQuestions)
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
    const AudioDeviceInfo& onSecondDevice = devices.back();
    ASSERT_EQ(1, (onSecondDevice.id >> 16) & 0xFFFF);
    WinSim::FailCall("waveInOpen", MMSYSERR_ALLOCATED, -1, "1");
    EXPECT_FALSE(manager.CanRecord(onSecondDevice));
    EXPECT_TRUE(manager.CanRecord(devices.front()));
}

TEST_F(Recordability, CoreAudioLoopbackQuestions)
{
    testsupport::ScopedVerbosity verbose(30);
    testsupport::LogCapture log;
    EXPECT_FALSE(Quorvex::Sonara::IsUsingLoopbackRecording()) << "no render endpoint";
    AddSpeakers();
    EXPECT_TRUE(Quorvex::Sonara::IsUsingLoopbackRecording());
    EXPECT_TRUE(Quorvex::Sonara::IsActiveDefaultAudioFormat(0, 0));
    EXPECT_EQ(1, log.Count(google::GLOG_INFO, "Not using loopback recording"));
    EXPECT_EQ(1, log.Count(google::GLOG_INFO, "Is using loopback recording"));
    EXPECT_EQ(1, log.Count(google::GLOG_INFO, "Is active default audio format "));

    // Item 1 names no capture endpoint on this machine.
    EXPECT_FALSE(Quorvex::Sonara::IsActiveDefaultAudioFormat(0, 1));
    EXPECT_EQ(1, log.Count(google::GLOG_INFO, "Is not active default audio format"));
}

// A listed line is asked about by its endpoint: a device change just before
// the question, which gives the line's item number to another endpoint,
// cannot make the answer about that other one. Here the microphone (item 1)
// is unplugged just before: the line input moves from item 2 to item 1.
TEST_F(Recordability, CanRecordAsksTheListedEndpointWhileItemNumbersMove)
{
    struct Case {
        const char* what;
        std::string uid;
        bool recordable;
        bool itemRecordable; // what the back-end says of the line's item number now
    };
    const Case cases[] = {
        // Item 2 names nothing now; the line input itself records.
        {"the line input", kLine, true, false},
        // Item 1 names the line input now; the microphone is gone.
        {"the microphone", kMic, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WinSim::Reset();
        AudioDeviceManager::Uninitialize();
        TestSupport::ComScope comAgain; // a fresh machine forgets every thread's COM entry
        CoreAudioMachine();
        AudioDeviceManager& manager = AudioDeviceManager::Instance();
        const AudioDeviceInfo device = manager.FindDeviceByUid(c.uid);
        ASSERT_FALSE(device.IsNull());

        WinSim::ClearCallCounts();
        WinSim::BeforeCall("CoCreateInstance", 1, [] { WinSim::UnplugEndpoint(kMic); });
        testsupport::LogCapture log;
        EXPECT_EQ(manager.CanRecord(device), c.recordable);
        ASSERT_EQ(WinSim::EndpointState(kMic), static_cast<DWORD>(DEVICE_STATE_UNPLUGGED))
            << "the change came before the question";
        if (!c.recordable) {
            EXPECT_TRUE(
                log.Contains(google::GLOG_ERROR, "Can't open an audio endpoint (device: 0, item: 1, id: " + kMic +
                                                     "): IMMDevice::Activate failed ( Error: 0x88890004 )"));
            EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "Can't Init (device: 0, item: 1)"));
        }
        // Asked by its item number, the answer would be about another endpoint.
        EXPECT_EQ(CCapturerAudioWASAPI::CanCapture(0, static_cast<std::uint16_t>(device.id & 0xFFFF)),
                  c.itemRecordable);
    }
    AudioDeviceManager::Uninitialize();
    EXPECT_EQ(0, WinSim::LiveComObjects());
}
} // namespace
