// The wave-in back-end on the legacy path (Wine as Windows XP x64):
// recording Wine's 440 Hz source in half-second buffers, and the mixer
// routines against Wine's mixers.
#include "wine/LegacySupport.h"

#include "Win/CapturerAudio/CapturerAudioWaveform.h"
#include "Win/CapturerAudio/MixerControl.h"
#include "common/LogCapture.h"
#include "common/SignalAnalysis.h"

#include <Quorvex/Conf/ChannelLayout.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Quorvex::Sonara;
using testsupport::LogCapture;

// Wave-in device 0 follows PulseAudio's default source: the monitor of the
// sink the 440 Hz tone plays into.
constexpr std::uint16_t kToneDevice = 0;
constexpr std::uint16_t kNoItem = 0xFFFF;

TEST_F(LegacyPath, WaveInRecordsTheToneInHalfSecondBlocksOldestFirst)
{
    ASSERT_TRUE(CCapturerAudioWaveform::CanOpenDevice(kToneDevice, kNoItem));
    CCapturerAudioWaveform capturer(kToneDevice, kNoItem);
    ASSERT_EQ(capturer.Start(Quorvex::Conf::ChannelLayoutStereo, 48000, 16), Ok);
    EXPECT_EQ(capturer.GetBufferCount(), 3u);
    EXPECT_EQ(capturer.GetPacketFrames(), 24000u);

    // Let three buffers complete (0.5 s each) before reading any.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::int16_t> samples;
    std::vector<std::size_t> blockStarts;
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    while (blockStarts.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        if (capturer.GetNextPacketSize() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        CapturerAudio::IAudio* block = nullptr;
        ASSERT_EQ(capturer.Read(&block, nullptr), Ok);
        ASSERT_EQ(block->GetFrameCount(), 24000u);
        ASSERT_EQ(block->GetChannels(), 2);
        blockStarts.push_back(samples.size() / 2);
        const auto* data = reinterpret_cast<const std::int16_t*>(block->GetData());
        samples.insert(samples.end(), data, data + 24000 * 2);
        block->Release();
    }
    ASSERT_EQ(blockStarts.size(), 3u) << "three buffers did not complete within 10 s";
    // The pool grows when the callback finds no free buffer.
    EXPECT_GE(capturer.GetBufferCount(), 3u);
    EXPECT_LE(capturer.GetBufferCount(), CCapturerAudioWaveform::kMaxBuffers);
    capturer.Stop();
    EXPECT_EQ(capturer.GetBufferCount(), 0u);
    CapturerAudio::IAudio* after = nullptr;
    EXPECT_EQ(capturer.Read(&after, nullptr), NotCapturing);

    EXPECT_NEAR(testsupport::ToneFrequency(samples, 2, 0, 48000), 440.0, 2.0);
    // Read in recording order, the blocks join without a jump: the step
    // across each seam is no larger than the tone's own steepest step.
    const double within = testsupport::LargestStep(samples, 2, 0);
    ASSERT_GT(within, 100 / testsupport::kFullScale) << "no tone";
    for (std::size_t i = 1; i < blockStarts.size(); ++i) {
        const std::size_t seam = blockStarts[i];
        EXPECT_LE(testsupport::LargestStep(samples, 2, 0, seam - 1, seam + 1), within * 1.5)
            << "seam before block " << i;
    }
}

// The formats the device is reported to accept, asked with format queries,
// are the ones that really open it, and the probe's choice is among them.
TEST_F(LegacyPath, WaveInAcceptedFormatsAreTheOnesThatOpen)
{
    std::vector<WAVEFORMATEX> accepted;
    ASSERT_TRUE(CCapturerAudioWaveform::AcceptedFormats(kToneDevice, &accepted));
    ASSERT_FALSE(accepted.empty());
    for (std::size_t i = 0; i < kAudioFormatCount; ++i) {
        const WAVEFORMATEX format = FormatFromFlag(g_audioFormats[i]);
        HWAVEIN handle = nullptr;
        const MMRESULT opened = waveInOpen(&handle, kToneDevice, &format, 0, 0, CALLBACK_NULL | WAVE_FORMAT_DIRECT);
        if (opened == MMSYSERR_NOERROR) {
            waveInClose(handle);
        }
        const bool listed = std::any_of(accepted.begin(), accepted.end(), [&format](const WAVEFORMATEX& f) {
            return f.nSamplesPerSec == format.nSamplesPerSec && f.nChannels == format.nChannels;
        });
        EXPECT_EQ(listed, opened == MMSYSERR_NOERROR) << format.nSamplesPerSec << " Hz, " << format.nChannels;
    }
    WAVEFORMATEX chosen{};
    ASSERT_TRUE(CCapturerAudioWaveform::ProbeFormat(kToneDevice, kNoItem, &chosen));
    EXPECT_TRUE(std::any_of(accepted.begin(), accepted.end(), [&chosen](const WAVEFORMATEX& f) {
        return f.nSamplesPerSec == chosen.nSamplesPerSec && f.nChannels == chosen.nChannels;
    }));
}

TEST_F(LegacyPath, WaveInStopsWhileTheDeviceHoldsItsBuffers)
{
    CCapturerAudioWaveform capturer(kToneDevice, kNoItem);
    ASSERT_EQ(capturer.Start(Quorvex::Conf::ChannelLayoutMono, 44100, 16), Ok);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (capturer.GetNextPacketSize() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(capturer.GetNextPacketSize(), 0u) << "no buffer completed within 10 s";
    // One completion in, one buffer part-filled at the device: Stop resets,
    // frees everything and leaves the back-end ready for another Start.
    capturer.Stop();
    EXPECT_EQ(capturer.GetBufferCount(), 0u);
    EXPECT_EQ(capturer.GetNextPacketSize(), 0u);
    ASSERT_EQ(capturer.Start(Quorvex::Conf::ChannelLayoutMono, 44100, 16), Ok);
    capturer.Stop();
}

TEST_F(LegacyPath, WaveInVolumeNeedsAnOpenDeviceAndHasNoMeter)
{
    CCapturerAudioWaveform capturer(kToneDevice, 0);
    float level = 0.5f;
    EXPECT_FALSE(capturer.GetMasterVolume(&level)) << "no device open";
    EXPECT_EQ(level, 0.5f);
    EXPECT_FALSE(capturer.SetMasterVolume(0.5f)) << "no fader to reach without a device";
    EXPECT_FALSE(capturer.GetPeakValue(&level));
    EXPECT_EQ(level, -1.0f);
}

// The mixer routines reach a device's mixer with mixerOpen(device,
// MIXER_OBJECTF_WAVEIN), which on Wine opens mixer number `device` instead
// (a render mixer for the first devices): what they find there is compared
// with a direct reading of the mixer they reach.

TEST_F(LegacyPath, SourceSelectionWorksOnTheReachedRecordingDestination)
{
    testsupport::ScopedVerbosity verbose(30);
    int selected = 0;
    for (UINT device = 0; device < waveInGetNumDevs(); ++device) {
        SCOPED_TRACE(device);
        const auto d = static_cast<std::uint16_t>(device);
        const UINT mixer = WineTest::MixerReachedFromWaveIn(device);
        const WineTest::RecordingDestination view = WineTest::ReadRecordingDestination(mixer);
        LogCapture log;
        if (!view.exists) {
            EXPECT_EQ(SelectRecordingSource(d, 0), 2);
            EXPECT_TRUE(
                log.Contains(google::GLOG_ERROR, "Can't get line info (device: " + std::to_string(d) + ", item: 0)"));
            continue;
        }
        MIXERCONTROLW mux;
        MIXERCONTROLW mute;
        const bool hasMux = WineTest::FindControl(mixer, view.lineId, MIXERCONTROL_CONTROLTYPE_MUX, &mux);
        const bool hasMute = WineTest::FindControl(mixer, view.lineId, MIXERCONTROL_CONTROLTYPE_MUTE, &mute);
        if (!hasMux && hasMute) {
            // Without a multiplexer only the destination's mute is switched off.
            ASSERT_TRUE(WineTest::WriteValues(mixer, mute, {1}));
        }
        EXPECT_EQ(SelectRecordingSource(d, 0), 0);
        ++selected;
        EXPECT_TRUE(log.Contains(google::GLOG_INFO, "[TQX-1303] CONNECTONS: " + std::to_string(view.connections)));
        EXPECT_TRUE(log.Contains(google::GLOG_INFO, "[TQX-1303] LINE ID: " + std::to_string(view.lineId)));
        if (!hasMux && hasMute) {
            std::vector<DWORD> values;
            ASSERT_TRUE(WineTest::ReadValues(mixer, mute, 1, &values));
            EXPECT_EQ(values[0], 0u) << "the destination is unmuted";
        }
    }
    EXPECT_GT(selected, 0) << "no device reached a recording destination";
}

// The level of a fader as the mixer routines define it, from its raw values.
float LevelOf(const MIXERCONTROLW& fader, const std::vector<DWORD>& values)
{
    const DWORD loudest = values.empty() ? 0 : *std::max_element(values.begin(), values.end());
    const std::uint64_t range = fader.Bounds.dwMaximum - fader.Bounds.dwMinimum;
    const std::uint64_t scaled =
        (static_cast<std::uint64_t>(fader.Metrics.cSteps) * (loudest - fader.Bounds.dwMinimum) + (range >> 1)) / range;
    return static_cast<float>(scaled) / 100.0f;
}

TEST_F(LegacyPath, SourceVolumeIsReadFromTheReachedFader)
{
    int read = 0;
    for (UINT device = 0; device < waveInGetNumDevs(); ++device) {
        SCOPED_TRACE(device);
        const UINT mixer = WineTest::MixerReachedFromWaveIn(device);
        const WineTest::RecordingDestination view = WineTest::ReadRecordingDestination(mixer);
        float level = -5.0f;
        const std::uint8_t result = MixerGetVolume(static_cast<std::uint16_t>(device), 0, &level);
        MIXERCONTROLW fader;
        if (!view.exists || view.sources.empty() ||
            !WineTest::FindControl(mixer, view.sources[0].lineId, MIXERCONTROL_CONTROLTYPE_VOLUME, &fader)) {
            EXPECT_NE(result, 0);
            EXPECT_EQ(level, -5.0f);
            continue;
        }
        const DWORD channels = (fader.fdwControl & MIXERCONTROL_CONTROLF_UNIFORM) != 0 ? 1 : view.sources[0].channels;
        std::vector<DWORD> values;
        ASSERT_TRUE(WineTest::ReadValues(mixer, fader, channels, &values));
        ASSERT_EQ(result, 0);
        EXPECT_FLOAT_EQ(level, LevelOf(fader, values));
        ++read;

        // The back-end reaches the same fader while it records the line.
        CCapturerAudioWaveform capturer(static_cast<std::uint16_t>(device), 0);
        ASSERT_EQ(capturer.Start(Quorvex::Conf::ChannelLayoutStereo, 48000, 16), Ok);
        float recording = -5.0f;
        EXPECT_TRUE(capturer.GetMasterVolume(&recording));
        EXPECT_FLOAT_EQ(recording, level);
        capturer.Stop();
    }
    EXPECT_GT(read, 0) << "no device reached a source volume fader";
}

TEST_F(LegacyPath, WaveInStartFailsWhereNoRecordingDestinationIsReached)
{
    const UINT mixer = WineTest::MixerReachedFromWaveIn(kToneDevice);
    if (WineTest::ReadRecordingDestination(mixer).exists) {
        GTEST_SKIP() << "the device's mixer is reached (on Windows it always is)";
    }
    CCapturerAudioWaveform capturer(kToneDevice, 0);
    LogCapture log;
    EXPECT_EQ(capturer.Start(Quorvex::Conf::ChannelLayoutStereo, 48000, 16), Failed);
    EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "Can't get line info (device: 0, item: 0)"));
    capturer.Stop();
    EXPECT_EQ(capturer.Start(Quorvex::Conf::ChannelLayoutStereo, 48000, 16), Failed) << "the same refusal again";
}

TEST_F(LegacyPath, SourceVolumeIsSetThroughAnOpenWaveInHandle)
{
    HWAVEIN waveIn = nullptr;
    WAVEFORMATEX format = FormatFromFlag(WAVE_FORMAT_4S16);
    ASSERT_EQ(waveInOpen(&waveIn, kToneDevice, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    float actual = -5.0f;
    const std::uint8_t result = MixerSetVolume(kToneDevice, 0, 0.5f, &actual, waveIn);
    waveInClose(waveIn);
    if (WineTest::RunningOnWine()) {
        // Wine takes no wave-in handle as a mixer object (MIXER_OBJECTF_HWAVEIN):
        // the recording destination is not found.
        EXPECT_EQ(result, 2);
        EXPECT_EQ(actual, -5.0f);
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_GE(actual, 0.0f);
    }
}

} // namespace
