// Every frame the device captured comes out of a converting reader once and
// in order: a sine followed by its phase through recordings at converted
// qualities on both platform paths, across restarts, a device clock that
// the reader follows, and audio lost and filled in with silence. (Sources
// that change under the reader: tests/reconciliation; the tone's level and
// frequency at every quality: ReaderMachineTest.)
#include "ReaderFixture.h"

#include "common/ComScope.h"
#include "common/Machines.h"
#include "common/ManagerTestAccess.h"
#include "common/SignalAnalysis.h"

#include <Quorvex/Sonara/AudioDeviceManager.h>
#include <Quorvex/Sonara/AudioReaderOptions.h>

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>
#include <WinSim/System.h>
#include <WinSim/WinMM.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

using namespace readertest;
using namespace std::chrono_literals;
namespace Sonara = Quorvex::Sonara;
using Sonara::AudioDeviceManager;
using testsupport::kContinuityTone;

namespace {

// What a reader delivered from one Start to its Stop.
struct Take {
    std::vector<std::int16_t> samples;
    unsigned channels = 0;
    unsigned rate = 0;
    std::vector<std::size_t> blockStarts; // frame of each block's first frame
};

// Reads blocks for `duration`, calling `during` once, `after` into it.
Take Record(AudioReader& reader, std::chrono::milliseconds duration, std::chrono::milliseconds after = 0ms,
            const std::function<void()>& during = {})
{
    Take run;
    const Sonara::AudioMetrics& metrics = reader.GetMetrics();
    run.channels = static_cast<unsigned>(metrics.channels);
    run.rate = static_cast<unsigned>(metrics.sampleRate);
    bool disturbed = !during;
    const auto begun = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - begun < duration) {
        if (!disturbed && std::chrono::steady_clock::now() - begun >= after) {
            during();
            disturbed = true;
        }
        const Block block = reader.Read();
        if (!block) {
            ADD_FAILURE() << "no block";
            break;
        }
        EXPECT_EQ(block->GetSampleRate(), metrics.sampleRate);
        EXPECT_EQ(block->GetChannels(), metrics.channels);
        run.blockStarts.push_back(run.samples.size() / run.channels);
        const std::vector<std::int16_t> more = SamplesOf(block);
        run.samples.insert(run.samples.end(), more.begin(), more.end());
    }
    return run;
}

// The tone checked on every channel over the run's sound, the converter's
// first 20 ms left out; at least `minimumSeconds` of it checked.
void ExpectEveryFrameOnce(const Take& run, unsigned deviceRate, double minimumSeconds, std::size_t minimumSpans = 1)
{
    const std::vector<testsupport::FrameSpan> spans =
        testsupport::SpansOfSound(run.samples, run.channels, run.rate / 50);
    EXPECT_GE(spans.size(), minimumSpans);
    for (unsigned channel = 0; channel < run.channels; ++channel) {
        const testsupport::PhaseCheck check =
            testsupport::CheckPhase(run.samples, run.channels, channel, run.rate, kContinuityTone, deviceRate, spans);
        EXPECT_GT(static_cast<double>(check.checked), minimumSeconds * run.rate) << testsupport::Describe(check);
        EXPECT_TRUE(check.faults.empty()) << "channel " << channel << ": " << testsupport::Describe(check);
        if (!check.faults.empty()) {
            // Which block the first fault is in, to tell a seam from a block's inside.
            std::size_t block = 0;
            while (block + 1 < run.blockStarts.size() && run.blockStarts[block + 1] <= check.faults[0]) {
                ++block;
            }
            ADD_FAILURE() << "first fault at frame " << check.faults[0] << ", block " << block << " of "
                          << run.blockStarts.size() << " (from frame " << run.blockStarts[block] << ")";
        }
        if (channel == 0) {
            std::printf("%u Hz, %u channels: %zu spans, %s\n", run.rate, run.channels, spans.size(),
                        testsupport::Describe(check).c_str());
        }
    }
}

// The rate the reader captured at, and whether it converted what it
// captured; read once the reader stopped, when its capture thread is done.
struct Capture {
    unsigned rate = 0;
    bool converting = false;
};

Capture CaptureOf(AudioReader& reader)
{
    const AudioReaderTestAccess::CaptureState state = AudioReaderTestAccess::CaptureStateOf(reader);
    return Capture{state.rate, state.converting};
}

// Each case runs at both cadences: rounds of about 200 ms, and the short
// rounds of the low-latency option (the parameter).
class ReaderContinuity : public testing::TestWithParam<bool> {
protected:
    // The reader's options in this run's mode.
    static Sonara::AudioReaderOptions Options()
    {
        Sonara::AudioReaderOptions options;
        options.lowLatency = GetParam();
        return options;
    }

    // A fresh machine whose microphone plays the tone at 48 kHz stereo float.
    static AudioDeviceInfo FreshMicrophone()
    {
        AudioDeviceManager::Uninitialize();
        WinSim::Reset();
        testsupport::AddMicrophone()
            .Format(WinSim::AudioFormat::Float(48000, 2))
            .Signal(WinSim::Signal::Sine(kContinuityTone, 0.5));
        return AudioDeviceManager::Instance().FindDeviceByUid(testsupport::kMic);
    }

    // A fresh machine on the legacy path whose wave-in device records the
    // tone from its microphone line; the device's input.
    static AudioDeviceInfo FreshWaveInMicrophone()
    {
        AudioDeviceManager::Uninitialize();
        WinSim::Reset();
        testsupport::UseLegacyPath();
        WinSim::WaveInBuilder(L"USB Audio")
            .Source(L"Microphone", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, WinSim::Signal::Sine(kContinuityTone, 0.5))
            .Add();
        for (const AudioDeviceInfo& input : AudioDeviceManager::Instance().GetInputs()) {
            if (!input.IsLoopback() && !input.IsWaveOutMix()) {
                return input;
            }
        }
        return AudioDeviceInfo::nullDevice;
    }

    testsupport::ManagerScope m_manager;
    TestSupport::ComScope m_com;
    std::shared_ptr<testsupport::SteadyChronometer> m_clock = std::make_shared<testsupport::SteadyChronometer>();
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Cadence, ReaderContinuity, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& mode) { return mode.param ? "LowLatency" : "Usual"; });

// A microphone at each capture format, read at qualities that convert its
// rate, its channels or both, twice from Start to Stop; with the device's
// clock off the machine's, also followed by stretching the audio.
TEST_P(ReaderContinuity, ConvertedRecordingsKeepEveryFrameThroughRestarts)
{
    struct Case {
        const char* what;
        WinSim::AudioFormat format;
        AudioQuality quality;
        double skewPpm; // with it, the reader follows the device's clock
    };
    const Case cases[] = {
        {"48 kHz stereo float to 44.1 kHz stereo", WinSim::AudioFormat::Float(48000, 2), Sonara::Stereo44100, 0.0},
        {"48 kHz stereo float to 22.05 kHz mono", WinSim::AudioFormat::Float(48000, 2), Sonara::Mono22050, 0.0},
        {"48 kHz stereo float to 11.025 kHz stereo", WinSim::AudioFormat::Float(48000, 2), Sonara::Stereo11025, 0.0},
        {"44.1 kHz mono 16-bit to 48 kHz stereo", WinSim::AudioFormat::Pcm(44100, 1, 16), Sonara::Stereo48000, 0.0},
        {"96 kHz stereo 24-bit to 44.1 kHz mono", WinSim::AudioFormat::Pcm(96000, 2, 24), Sonara::Mono44100, 0.0},
        {"48 kHz stereo float to 44.1 kHz, clock 400 ppm fast, followed", WinSim::AudioFormat::Float(48000, 2),
         Sonara::Stereo44100, 400.0},
        {"48 kHz stereo float at 48 kHz, clock 400 ppm slow, followed", WinSim::AudioFormat::Float(48000, 2),
         Sonara::Stereo48000, -400.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AudioDeviceManager::Uninitialize();
        WinSim::Reset();
        testsupport::AddMicrophone().Format(c.format).ClockSkew(c.skewPpm).Signal(
            WinSim::Signal::Sine(kContinuityTone, 0.5));
        const AudioDeviceInfo device = AudioDeviceManager::Instance().FindDeviceByUid(testsupport::kMic);
        ASSERT_FALSE(device.IsNull());
        Sonara::AudioReaderOptions options = Options();
        options.compensateClockDrift = c.skewPpm != 0.0;
        auto reader = AudioDeviceManager::Instance().CreateReader(device, c.quality, m_clock, options);
        ASSERT_NE(reader, nullptr);
        for (int start = 0; start < 2; ++start) {
            SCOPED_TRACE(testing::Message() << "run " << start + 1);
            reader->Start();
            const Take run = Record(*reader, c.skewPpm != 0.0 ? 2000ms : 1000ms);
            reader->Stop();
            const Capture capture = CaptureOf(*reader);
            EXPECT_EQ(c.format.rate, capture.rate);
            EXPECT_TRUE(capture.converting);
            ExpectEveryFrameOnce(run, capture.rate, c.skewPpm != 0.0 ? 1.2 : 0.5);
        }
    }
}

// Audio the capture loses becomes silence of its length; the sound on
// either side of it is whole.
TEST_P(ReaderContinuity, SoundAroundFilledInSilenceKeepsEveryFrame)
{
    struct Case {
        const char* what;
        std::function<void()> disturb;
        std::chrono::milliseconds duration;
    };
    const Case cases[] = {
        {"engine drops 1.5 s", [] { WinSim::DropCapturedAudio(testsupport::kMic, 1500); }, 3500ms},
        // The platform keeps 2 s; the rest is lost.
        {"capture thread held up for 3.5 s",
         [] { WinSim::StallCall("IAudioCaptureClient::GetNextPacketSize", 3500, 1, testsupport::kMic); }, 5500ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const AudioDeviceInfo device = FreshMicrophone();
        auto reader = AudioDeviceManager::Instance().CreateReader(device, Sonara::Stereo44100, m_clock, Options());
        ASSERT_NE(reader, nullptr);
        reader->Start();
        const Take run = Record(*reader, c.duration, 600ms, c.disturb);
        reader->Stop();
        WinSim::ClearFailures();
        EXPECT_TRUE(CaptureOf(*reader).converting);
        ExpectEveryFrameOnce(run, 48000, 1.0, 2);
    }
}

// The legacy path: a wave-in device (of the usual formats, up to 44.1 kHz),
// read at qualities that convert its rate down and up, twice from Start to
// Stop.
TEST_P(ReaderContinuity, WaveInRecordingsKeepEveryFrameThroughRestarts)
{
    for (const AudioQuality quality : {Sonara::Mono22050, Sonara::Stereo48000}) {
        SCOPED_TRACE(testing::Message() << "quality " << quality);
        const AudioDeviceInfo device = FreshWaveInMicrophone();
        ASSERT_FALSE(device.IsNull());
        auto reader = AudioDeviceManager::Instance().CreateReader(device, quality, m_clock, Options());
        ASSERT_NE(reader, nullptr);
        for (int start = 0; start < 2; ++start) {
            SCOPED_TRACE(testing::Message() << "run " << start + 1);
            reader->Start();
            const Take run = Record(*reader, 1500ms);
            reader->Stop();
            const Capture capture = CaptureOf(*reader);
            EXPECT_EQ(44100u, capture.rate) << "the device's highest rate";
            EXPECT_TRUE(capture.converting);
            ExpectEveryFrameOnce(run, capture.rate, 0.8);
        }
    }
}

// A capture call failing once, at the first, second or third packet of a
// round: the packets taken before it are delivered, and the one it concerned
// stays with the platform (given back unread when its release failed) and
// comes in a later round, so nothing is lost or comes twice.
TEST_P(ReaderContinuity, CaptureCallFailingOnceLosesNoFrame)
{
    for (const char* call : {"IAudioCaptureClient::GetNextPacketSize", "IAudioCaptureClient::GetBuffer",
                             "IAudioCaptureClient::ReleaseBuffer"}) {
        for (const int after : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << call << " after " << after);
            const AudioDeviceInfo device = FreshMicrophone();
            auto reader = AudioDeviceManager::Instance().CreateReader(device, Sonara::Stereo44100, m_clock, Options());
            ASSERT_NE(reader, nullptr);
            reader->Start();
            const Take run = Record(*reader, 1200ms, 400ms, [&] {
                WinSim::FailCallAfter(call, E_FAIL, WinSim::CallCount(call) + after, 1, testsupport::kMic);
            });
            reader->Stop();
            ExpectEveryFrameOnce(run, 48000, 0.6);
            WinSim::ClearFailures();
        }
    }
}

// The legacy path's capture call failing once, mid-recording: the buffer
// the device did not take goes back to the pool and is handed on at the
// next try, so the device does not go on with one buffer fewer and lose the
// audio between buffers.
TEST_P(ReaderContinuity, WaveInBufferRefusedOnceLosesNoFrame)
{
    const AudioDeviceInfo device = FreshWaveInMicrophone();
    ASSERT_FALSE(device.IsNull());
    auto reader = AudioDeviceManager::Instance().CreateReader(device, Sonara::Stereo48000, m_clock, Options());
    ASSERT_NE(reader, nullptr);
    reader->Start();
    const Take run = Record(*reader, 3000ms, 800ms, [] { WinSim::FailCall("waveInAddBuffer", MMSYSERR_NOMEM); });
    reader->Stop();
    ExpectEveryFrameOnce(run, 44100, 2.0);
}
