// The wave-in back-end's construction, Start with its buffer pool and every
// failure message, device and item addressing, the calls that need no
// device, and the volume side.
#include "WaveInSupport.h"

#include "common/LogCapture.h"

#include <Quorvex/Conf/ChannelLayout.h>

#include <WinSim/Control.h>
#include <WinSim/System.h>
#include <WinSim/WinMM.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace wavein;
using testsupport::LogCapture;
using testsupport::ScopedVerbosity;
using Values = std::vector<std::uint32_t>;

constexpr std::uint32_t kStereo = Quorvex::Conf::ChannelLayoutStereo;

std::uint32_t FaderId(unsigned device, unsigned source)
{
    return WinSim::ControlId(device, WinSim::LineId(device, 0, source), MIXERCONTROL_CONTROLTYPE_VOLUME);
}

TEST(WaveInBackEnd, RefusesADeviceThatCannotBeOpened)
{
    WinSim::WaveInBuilder(L"Only 44k").Formats(WAVE_FORMAT_4S16).Add(); // no 11025 Hz mono
    for (const std::uint16_t device : {std::uint16_t{0}, std::uint16_t{4}}) {
        SCOPED_TRACE(device);
        EXPECT_THROW(CCapturerAudioWaveform(device, 0), CCapturerAudioWaveform::InitException);
        EXPECT_THROW(CCapturerAudioWaveform(device, 0), Quorvex::Exception);
    }
    EXPECT_EQ(0, WinSim::OpenWaveInHandles(0));
}

TEST(WaveInBackEnd, StartOpensHalfSecondBuffersTwoOfThemQueued)
{
    RampDevice().Add();
    const int handlesBefore = WinSim::OpenHandles();
    CCapturerAudioWaveform capturer(0, 2);

    ASSERT_EQ(Ok, capturer.Start(kStereo, kRate, 16));

    EXPECT_EQ(kFramesPerBuffer, capturer.GetPacketFrames());
    EXPECT_EQ(3u, capturer.GetBufferCount());
    EXPECT_EQ(2, WinSim::QueuedBuffers(0));
    EXPECT_TRUE(WinSim::IsStarted(0));
    EXPECT_EQ(3, WinSim::LiveGlobalBlocks());
    EXPECT_EQ(WinSim::LineId(0, 0, 2), WinSim::SelectedLine(0)) << "the item's source is recorded";
    // Half a second passes before the first buffer is full.
    EXPECT_EQ(0u, capturer.GetNextPacketSize());
    CapturerAudio::IAudio* audio = nullptr;
    EXPECT_EQ(Failed, capturer.Read(&audio, nullptr));
    EXPECT_EQ(nullptr, audio);

    EXPECT_EQ(Failed, capturer.Start(kStereo, kRate, 16)) << "already capturing";
    EXPECT_EQ(3u, capturer.GetBufferCount());
    EXPECT_EQ(1, WinSim::OpenWaveInHandles(0));

    Block first = NextBlock(capturer);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(2, first->GetChannels());
    EXPECT_EQ(kRate, first->GetSampleRate());
    EXPECT_EQ(16, first->GetBitsPerSample());
    EXPECT_EQ(kFramesPerBuffer, first->GetFrameCount());
    EXPECT_EQ(kFramesPerBuffer, first->GetCapacity());
    EXPECT_TRUE(HoldsRampFrom(*first, 0)) << "the device's signal, from its first frame";

    capturer.Stop();
    EXPECT_EQ(0u, capturer.GetBufferCount());
    EXPECT_EQ(0, WinSim::OpenWaveInHandles(0));
    EXPECT_EQ(0, WinSim::LiveGlobalBlocks());
    EXPECT_EQ(handlesBefore, WinSim::OpenHandles()) << "the semaphore is closed";
    EXPECT_EQ(NotCapturing, capturer.Read(&audio, nullptr));
    capturer.Stop(); // a second Stop has nothing to do
}

TEST(WaveInBackEnd, WhatWorksWithoutADevice)
{
    RampDevice().Add();
    CCapturerAudioWaveform capturer(0, 1);
    ScopedVerbosity verbose(30);
    LogCapture log;

    CapturerAudio::IAudio* audio = nullptr;
    EXPECT_EQ(NotCapturing, capturer.Read(&audio, nullptr));
    EXPECT_EQ(nullptr, audio);
    EXPECT_FALSE(capturer.Pause());
    EXPECT_FALSE(capturer.Resume());
    EXPECT_EQ(0u, capturer.GetNextPacketSize());
    EXPECT_EQ(0, capturer.GetDevicePosition());
    EXPECT_EQ(0, capturer.GetCapturedDuration());
    EXPECT_EQ(0u, capturer.GetBufferDuration());

    for (const bool started : {false, true}) {
        SCOPED_TRACE(started ? "capturing" : "idle");
        if (started) {
            ASSERT_EQ(Ok, capturer.Start(kStereo, kRate, 16));
            EXPECT_EQ(NotCapturing, capturer.Read(nullptr, nullptr));
        }
        float peak = 0.5f;
        EXPECT_FALSE(capturer.GetPeakValue(&peak));
        EXPECT_EQ(-1.0f, peak);
        EXPECT_EQ(0, capturer.GetDevicePosition());
        EXPECT_EQ(0, capturer.GetCapturedDuration());
        EXPECT_EQ(0u, capturer.GetBufferDuration());
    }
    EXPECT_EQ(2, log.Count(google::GLOG_INFO, "Not exist implementation for this capture method"));

    Block silence(capturer.CreateSilence(2, kRate, 16));
    ASSERT_NE(nullptr, silence);
    EXPECT_EQ(132300u, silence->GetFrameCount());
    EXPECT_EQ(132300u, silence->GetCapacity());
    const std::uint8_t* bytes = silence->GetData();
    EXPECT_TRUE(std::all_of(bytes, bytes + 529200, [](std::uint8_t b) { return b == 0; }));
}

TEST(WaveInBackEnd, DeviceAndItemDecideWhatOpensAndWhatIsSelected)
{
    const struct {
        const char* what;
        std::uint16_t device;
        std::uint16_t item;
        unsigned opened; // the device whose handle opens
        bool selects;
    } cases[] = {
        {"wave mapper", 0xFFFF, 2, 0, false},
        {"device without an item", 1, 0xFFFF, 1, false},
        {"device and item", 1, 2, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WinSim::Reset();
        RampDevice(L"First").Add();
        RampDevice(L"Second").Add();
        const std::uint32_t firstChoice = WinSim::LineId(1, 0, 0);
        ASSERT_EQ(firstChoice, WinSim::SelectedLine(1));
        CCapturerAudioWaveform capturer(c.device, c.item);

        ASSERT_EQ(Ok, capturer.Start(kStereo, kRate, 16));

        EXPECT_EQ(1, WinSim::OpenWaveInHandles(c.opened));
        EXPECT_EQ(0, WinSim::OpenWaveInHandles(1 - c.opened));
        EXPECT_EQ(c.selects ? WinSim::LineId(1, 0, 2) : firstChoice, WinSim::SelectedLine(1));
        EXPECT_EQ(WinSim::LineId(0, 0, 0), WinSim::SelectedLine(0));
        capturer.Stop();

        // A selection that cannot run fails Start exactly when one is made.
        WinSim::FailCall("mixerOpen", MMSYSERR_ERROR, -1);
        EXPECT_EQ(c.selects ? Failed : Ok, capturer.Start(kStereo, kRate, 16));
        capturer.Stop();
        WinSim::ClearFailures();
    }
}

// A refused source selection opens nothing and leaves the back-end idle: the
// next Start, once the mixer opens, records without a Stop in between.
TEST(WaveInBackEnd, RefusedSelectionLeavesTheBackEndIdle)
{
    RampDevice().Add();
    CCapturerAudioWaveform capturer(0, 1);
    LogCapture log;
    WinSim::FailCall("mixerOpen", MMSYSERR_NODRIVER);

    EXPECT_EQ(Failed, capturer.Start(kStereo, kRate, 16));

    EXPECT_EQ(1, WinSim::FaultsTaken("mixerOpen"));
    EXPECT_EQ((std::vector<std::string>{"Can't open a mixer (device: 0, item: 1)"}), log.Texts(google::GLOG_ERROR));
    EXPECT_EQ(0, WinSim::OpenWaveInHandles(0));
    EXPECT_FALSE(capturer.Pause());
    CapturerAudio::IAudio* audio = nullptr;
    EXPECT_EQ(NotCapturing, capturer.Read(&audio, nullptr));
    EXPECT_EQ(0u, capturer.GetBufferCount());

    ASSERT_EQ(Ok, capturer.Start(kStereo, kRate, 16));
    EXPECT_EQ(3u, capturer.GetBufferCount());
    EXPECT_TRUE(WinSim::IsStarted(0));
    EXPECT_EQ(WinSim::LineId(0, 0, 1), WinSim::SelectedLine(0));
    capturer.Stop();
    EXPECT_EQ(0, WinSim::OpenWaveInHandles(0));
    EXPECT_EQ(0, WinSim::LiveGlobalBlocks());
}

TEST(WaveInBackEnd, EveryStartFailureLogsItsLineAndLeavesNothingOpen)
{
    const std::string tail = "0, 3, Channels: 2, Sample Rate: 44100, Bits Per Sample: 16)";
    const struct {
        const char* call;
        int after; // matching calls that still succeed
        std::int64_t code;
        std::string message;
    } cases[] = {
        {"waveInOpen", 0, MMSYSERR_ALLOCATED, "Can't open a wave in device (m_wDevice: " + tail},
        {"CreateSemaphoreW", 0, ERROR_NOT_ENOUGH_MEMORY, "Can't create a semaphore (m_wDevice: " + tail},
        {"GlobalAlloc", 0, ERROR_NOT_ENOUGH_MEMORY, "Can't create a buffer (m_wDevice: " + tail},
        {"GlobalAlloc", 2, ERROR_NOT_ENOUGH_MEMORY, "Can't create a buffer (m_wDevice: " + tail},
        {"waveInPrepareHeader", 1, MMSYSERR_NOMEM, "Can't create a buffer (m_wDevice: " + tail},
        {"waveInAddBuffer", 0, MMSYSERR_INVALPARAM, "Can't send a buffer to device (m_wDevice: " + tail},
        {"waveInAddBuffer", 1, MMSYSERR_INVALPARAM, "Can't send a buffer to device (m_wDevice: " + tail},
        {"waveInStart", 0, MMSYSERR_ERROR, "Can't start recording (m_wDevice: " + tail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " after " + std::to_string(c.after));
        WinSim::Reset();
        RampDevice().Add();
        const int handlesBefore = WinSim::OpenHandles();
        CCapturerAudioWaveform capturer(0, 3);
        WinSim::FailCallAfter(c.call, c.code, c.after);
        LogCapture log;

        EXPECT_EQ(Failed, capturer.Start(kStereo, kRate, 16));

        EXPECT_EQ(std::vector<std::string>{c.message}, log.Texts(google::GLOG_ERROR));
        EXPECT_EQ(0, WinSim::OpenWaveInHandles(0));
        EXPECT_EQ(0, WinSim::LiveGlobalBlocks());
        EXPECT_EQ(handlesBefore, WinSim::OpenHandles());
        EXPECT_EQ(0u, capturer.GetBufferCount());
        CapturerAudio::IAudio* audio = nullptr;
        EXPECT_EQ(NotCapturing, capturer.Read(&audio, nullptr)) << "idle again";
        WinSim::ClearFailures();
        EXPECT_EQ(Ok, capturer.Start(kStereo, kRate, 16)) << "and able to start";
    }
}

TEST(WaveInBackEnd, VolumeSideReachesTheSourceFaderOnlyWhileADeviceIsOpen)
{
    RampDevice().Add();
    const std::uint32_t fader = FaderId(0, 1);
    CCapturerAudioWaveform capturer(0, 1);

    // Nothing open: nothing to set, and no success claimed for it.
    EXPECT_FALSE(capturer.SetMasterVolume(0.5f));
    EXPECT_FALSE(capturer.SetSystemVolume(0.5f));
    float level = 7.0f;
    EXPECT_FALSE(capturer.GetMasterVolume(&level));
    EXPECT_FALSE(capturer.GetSystemVolume(&level));
    EXPECT_EQ(7.0f, level);
    EXPECT_EQ((Values{65535, 65535}), WinSim::ControlValues(0, fader));

    ASSERT_EQ(Ok, capturer.Start(kStereo, kRate, 16));
    EXPECT_TRUE(capturer.SetMasterVolume(0.5f));
    EXPECT_EQ((Values{32768, 32768}), WinSim::ControlValues(0, fader));
    EXPECT_TRUE(capturer.GetMasterVolume(&level));
    EXPECT_FLOAT_EQ(0.5f, level);
    EXPECT_TRUE(capturer.SetSystemVolume(0.25f));
    EXPECT_EQ((Values{16384, 16384}), WinSim::ControlValues(0, fader));
    EXPECT_TRUE(capturer.GetSystemVolume(&level));
    EXPECT_FLOAT_EQ(0.25f, level);
    EXPECT_EQ((Values{65535, 65535}), WinSim::ControlValues(0, FaderId(0, 2))) << "only the item's line";
    EXPECT_FALSE(capturer.SetMasterVolume(1.5f));

    capturer.Stop();
    EXPECT_FALSE(capturer.SetMasterVolume(1.0f));
    EXPECT_FALSE(capturer.GetMasterVolume(&level));
    EXPECT_EQ((Values{16384, 16384}), WinSim::ControlValues(0, fader));
}

TEST(WaveInBackEnd, DestroyingAStartedBackEndReleasesEverything)
{
    RampDevice().Add();
    const int handlesBefore = WinSim::OpenHandles();
    auto* capturer = new CCapturerAudioWaveform(0, 1);
    ASSERT_EQ(Ok, capturer->Start(kStereo, kRate, 16));
    ASSERT_TRUE(WaitUntil([&] { return capturer->GetNextPacketSize() != 0; }));

    EXPECT_EQ(0u, static_cast<ICapturerAudio*>(capturer)->Release());

    EXPECT_EQ(0, WinSim::OpenWaveInHandles(0));
    EXPECT_EQ(0, WinSim::LiveGlobalBlocks());
    EXPECT_EQ(handlesBefore, WinSim::OpenHandles());
}

// The device's handle tells a recording that lost its device from one that
// goes on: unplugged and back under the same number, the device is another
// one and the handle is dead; another device going leaves it alive. The next
// Start opens the device there now.
TEST(WaveInBackEnd, StreamIsLostOnlyWhenItsDeviceWentAway)
{
    const struct {
        const char* name;
        std::function<void()> change;
        bool lost;
    } cases[] = {
        {"nothing changes", [] {}, false},
        {"another device goes", [] { WinSim::UnplugWaveInDevice(1); }, false},
        {"gone and back under the same number",
         [] {
             WinSim::UnplugWaveInDevice(0);
             RampDevice().Plug();
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WinSim::Reset();
        RampDevice().Add();
        RampDevice(L"Other").Add();
        CCapturerAudioWaveform capturer(0, 1);
        EXPECT_FALSE(capturer.IsStreamLost()) << "not capturing";
        ASSERT_EQ(Ok, capturer.Start(kStereo, kRate, 16));
        c.change();
        EXPECT_EQ(c.lost, capturer.IsStreamLost());
        EXPECT_EQ(c.lost, capturer.IsStreamLost()) << "asked again";
        capturer.Stop();
        EXPECT_FALSE(capturer.IsStreamLost()) << "stopped";
        ASSERT_EQ(Ok, capturer.Start(kStereo, kRate, 16));
        EXPECT_FALSE(capturer.IsStreamLost()) << "opened again";
        ASSERT_TRUE(WaitUntil([&] { return capturer.GetNextPacketSize() != 0; }));
        capturer.Stop();
        EXPECT_EQ(0, WinSim::LiveGlobalBlocks());
    }
}

// The handle failing the question otherwise says nothing about the device:
// not lost, and logged once.
TEST(WaveInBackEnd, StreamLossQueryFailingIsLoggedAndTellsNothing)
{
    RampDevice().Add();
    CCapturerAudioWaveform capturer(0, 1);
    ASSERT_EQ(Ok, capturer.Start(kStereo, kRate, 16));
    LogCapture log;
    WinSim::FailCall("waveInGetID", MMSYSERR_ERROR, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(capturer.IsStreamLost());
    }
    EXPECT_EQ(std::vector<std::string>{"Capture fails: waveInGetID (m_wDevice: 0, 1): " +
                                       Quorvex::Sonara::MmResultToText(MMSYSERR_ERROR)},
              log.Texts(google::GLOG_ERROR));
    EXPECT_FALSE(capturer.IsStreamLost());
    capturer.Stop();
}

} // namespace
