// The questions asked of a source before it is listed or recorded: the
// reader's recordability test behind the manager's CanRecord, and the
// loopback and default-format tests that enumeration relies on.
#include <Quorvex/Sonara/AudioDeviceManager.h>

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>
#include <WinSim/System.h>
#include <WinSim/WinMM.h>

#include <gtest/gtest.h>

#include "Win/Recordability.h"
#include "common/ComScope.h"
#include "common/LogCapture.h"
#include "common/Machines.h"
#include "common/ManagerTestAccess.h"

#include <string>
#include <vector>

using Quorvex::Sonara::AudioDeviceInfo;
using Quorvex::Sonara::AudioDeviceManager;
using testsupport::AddSpeakers;
using testsupport::CoreAudioMachine;
using testsupport::LegacyMachine;
using testsupport::kLine;
using testsupport::kMic;
using testsupport::kSpeakers;

namespace {

class Recordability : public testing::Test {
protected:
    testsupport::ManagerScope scope;
    TestSupport::ComScope com;
};

// Goes from a listed input to cases refused for different reasons: no input flag, the null device,
// an unknown id, and finally a back end that fails.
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
    // One message for each form of the call, by device info and by id.
    EXPECT_EQ(2, log.Count(google::GLOG_INFO, "Device Microphone is can record"));

    // Same id as the microphone, with only the output flag left, so the refusal comes from the
    // flags passed in and not from a lookup of the id.
    AudioDeviceInfo outputOnly = mic;
    outputOnly.flags = AudioDeviceInfo::hasOutputFlag;
    EXPECT_FALSE(manager.CanRecord(outputOnly));
    EXPECT_EQ(1, log.Count(google::GLOG_INFO, "Device Microphone is cannot record"));
    EXPECT_FALSE(manager.CanRecord(AudioDeviceInfo::nullDevice));
    EXPECT_FALSE(manager.CanRecord(0x7777LL));

    // A listed input whose stream cannot be set up is not recordable.
    WinSim::FailCall("IAudioClient::GetService", E_FAIL, -1, kMic);
    EXPECT_FALSE(manager.CanRecord(mic));
    // The item number in the message is the low 16 bits of the device id.
    EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "Can't get service (device: 0, item: " +
                                                     std::to_string(mic.id & 0xFFFF) + ")"));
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
        // An id carries the device number in bits 16 to 31 and the item number in bits 0 to 15:
        // 0x00010002 means device 1, item 2.
        const auto d = static_cast<unsigned short>((device.id >> 16) & 0xFFFF);
        const auto i = static_cast<unsigned short>(device.id & 0xFFFF);
        EXPECT_TRUE(Quorvex::Sonara::IsActiveDefaultAudioFormat(d, i)) << device.name;
        EXPECT_TRUE(manager.CanRecord(device)) << device.name;
    }
    // On the legacy path the answer is yes for this pair as well, not just for numbers taken from
    // the device list.
    EXPECT_TRUE(Quorvex::Sonara::IsActiveDefaultAudioFormat(40, 40));
    EXPECT_TRUE(log.Contains(google::GLOG_INFO, "Is active default audio format "));

    // Wave-in device 1 no longer opens in the probing format: its lines are
    // listed but cannot be recorded.
    const AudioDeviceInfo onSecondDevice = devices.back();
    // The fault below is limited to wave-in device 1, so the test means something only if the last
    // listed line belongs to that device.
    ASSERT_EQ(1, (onSecondDevice.id >> 16) & 0xFFFF);
    WinSim::FailCall("waveInOpen", MMSYSERR_ALLOCATED, -1, "1");
    EXPECT_FALSE(manager.CanRecord(onSecondDevice));
    // The first listed line must stay recordable, which shows that one failing device does not
    // affect the others.
    EXPECT_TRUE(manager.CanRecord(devices.front()));
}

// Asks the same question before and after speakers are added, so the answer has to follow the
// machine's present state and cannot be remembered from the first call.
TEST_F(Recordability, CoreAudioLoopbackQuestions)
{
    testsupport::ScopedVerbosity verbose(30);
    testsupport::LogCapture log;
    EXPECT_FALSE(Quorvex::Sonara::IsUsingLoopbackRecording()) << "no render endpoint";
    AddSpeakers();
    EXPECT_TRUE(Quorvex::Sonara::IsUsingLoopbackRecording());
    EXPECT_TRUE(Quorvex::Sonara::IsActiveDefaultAudioFormat(0, 0));
    // Counts run from the creation of `log`: the first question logged the "Not using" line and
    // the second the "Is using" line, once each.
    EXPECT_EQ(1, log.Count(google::GLOG_INFO, "Not using loopback recording"));
    EXPECT_EQ(1, log.Count(google::GLOG_INFO, "Is using loopback recording"));
    EXPECT_EQ(1, log.Count(google::GLOG_INFO, "Is active default audio format "));

    // Item 1 names no capture endpoint on this machine.
    EXPECT_FALSE(Quorvex::Sonara::IsActiveDefaultAudioFormat(0, 1));
    EXPECT_EQ(1, log.Count(google::GLOG_INFO, "Is not active default audio format"));
}

} // namespace
