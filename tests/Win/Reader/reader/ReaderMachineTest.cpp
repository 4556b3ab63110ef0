// Readers made by the device manager on simulated machines, end to end:
// the back-end of each path, conversion of a live sine to every quality,
// loopback silence, lost audio, and devices no back-end opens. (A device
// unplugged while a reader records it: tests/reconciliation.)
#include "ReaderFixture.h"

#include "common/ComScope.h"
#include "common/LogCapture.h"
#include "common/Machines.h"
#include "common/ManagerTestAccess.h"
#include "common/SignalAnalysis.h"
#include "common/TimeLine.h"

#include <Quorvex/Sonara/AudioDeviceManager.h>

#include "Win/Volume/VolumeEventContext.h"

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>
#include <WinSim/System.h>
#include <WinSim/WinMM.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <future>
#include <string>

using namespace readertest;
using namespace std::chrono_literals;
namespace Sonara = Quorvex::Sonara;
using Sonara::AudioDeviceManager;
using Sonara::AudioReaderOptions;
using testsupport::SteadyChronometer;
using testsupport::UseLegacyPath;

namespace {

const std::string kMicId = "{0.0.1.00000000}.{mic-1}";

// The first listed input that is neither the system sound nor a grabber.
AudioDeviceInfo FirstPlainInput()
{
    for (const AudioDeviceInfo& device : AudioDeviceManager::Instance().GetInputs()) {
        if (!device.IsLoopback() && !device.IsWaveOutMix()) {
            return device;
        }
    }
    return AudioDeviceInfo::nullDevice;
}

AudioDeviceInfo SystemSound()
{
    for (const AudioDeviceInfo& device : AudioDeviceManager::Instance().GetInputs()) {
        if (device.IsLoopback()) {
            return device;
        }
    }
    return AudioDeviceInfo::nullDevice;
}

// Blocks of the stamps' time line: each block starts where the one before
// ended, to the millisecond the reader counts in.
void ExpectContinuous(const std::vector<Block>& blocks)
{
    double ms = 0.0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i]->GetTimeStamp(), testsupport::StampAfter(blocks[0]->GetTimeStamp(), ms)) << "block " << i;
        ms += blocks[i]->GetFrameCount() * 1000.0 / blocks[i]->GetSampleRate();
    }
}

class ReaderOnMachine : public testing::Test {
protected:
    testsupport::ManagerScope m_manager;
    TestSupport::ComScope m_com;
    std::shared_ptr<SteadyChronometer> m_clock = std::make_shared<SteadyChronometer>();
};

} // namespace

TEST_F(ReaderOnMachine, DeviceNoBackEndOpensGivesNoReader)
{
    WinSim::AddCaptureEndpoint(kMicId).Name(L"Microphone");
    AudioDeviceInfo missing = FirstPlainInput();
    ASSERT_FALSE(missing.IsNull());
    missing.id = (missing.id & ~0xFFFFLL) | 7; // an item no endpoint has
    missing.uid = "{0.0.1.00000000}.{no-such-endpoint}";
    EXPECT_EQ(AudioDeviceManager::Instance().CreateReader(missing, Sonara::Stereo44100, m_clock), nullptr);
    EXPECT_THROW(AudioDeviceManager::Instance().CreateReader(FirstPlainInput(), Sonara::Stereo44100, nullptr),
                 std::logic_error);

    AudioDeviceManager::Uninitialize();
    WinSim::Reset();
    UseLegacyPath();
    AudioDeviceInfo noWaveIn;
    noWaveIn.id = (4LL << 16) | 1;
    noWaveIn.uid = "no-such-device";
    noWaveIn.name = "Nothing";
    noWaveIn.flags = AudioDeviceInfo::hasInputFlag;
    EXPECT_EQ(AudioDeviceManager::Instance().CreateReader(noWaveIn, Sonara::Stereo44100, m_clock), nullptr);
    EXPECT_EQ(WinSim::LiveComObjects(), 0);
}

// Each reader on the Core Audio path gives the library's volume changes a
// new event context; the legacy path leaves it alone.
// A quality that names none of the ten gives no reader, on either path, and
// leaves nothing behind; the first and the last quality are taken.
TEST_F(ReaderOnMachine, QualityThatNamesNoneGivesNoReader)
{
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy path" : "Core Audio path");
        AudioDeviceManager::Uninitialize();
        WinSim::Reset();
        if (legacy) {
            UseLegacyPath();
            WinSim::WaveInBuilder(L"Microphone").Source(L"Microphone").Add();
        } else {
            WinSim::AddCaptureEndpoint(kMicId).Name(L"Microphone");
        }
        const AudioDeviceInfo device = FirstPlainInput();
        ASSERT_FALSE(device.IsNull());
        const int objectsBefore = WinSim::LiveComObjects();
        const int handlesBefore = WinSim::OpenHandles();
        for (const int value : {-1, 10, 1000, INT_MIN, INT_MAX}) {
            SCOPED_TRACE(value);
            testsupport::LogCapture log;
            EXPECT_EQ(AudioDeviceManager::Instance().CreateReader(device, static_cast<AudioQuality>(value), m_clock),
                      nullptr);
            const std::string expected =
                "Unknown audio quality: " + std::to_string(value) + " (device: " + device.name + ")";
            EXPECT_EQ(std::vector<std::string>{expected}, log.Texts(google::GLOG_ERROR));
        }
        EXPECT_EQ(WinSim::LiveComObjects(), objectsBefore);
        EXPECT_EQ(WinSim::OpenHandles(), handlesBefore);
        for (const AudioQuality valid : {Sonara::Mono11025, Sonara::Stereo96000}) {
            auto reader = AudioDeviceManager::Instance().CreateReader(device, valid, m_clock);
            ASSERT_NE(reader, nullptr);
            EXPECT_EQ(reader->GetMetrics().sampleRate, valid == Sonara::Mono11025 ? 11025 : 96000);
        }
    }
}

// A back-end that failed to start leaves the reader able to record again:
// once the fault is gone, Stop and Start give blocks of the source.
TEST_F(ReaderOnMachine, StartAfterAFailedStartRecordsAfresh)
{
    struct Case {
        const char* what;
        bool legacy;
        const char* call;
        std::int64_t code;
    };
    const Case cases[] = {
        {"client initialisation", false, "IAudioClient::Initialize", E_FAIL},
        {"capture service", false, "IAudioClient::GetService(IAudioCaptureClient)", E_NOINTERFACE},
        {"client start", false, "IAudioClient::Start", E_FAIL},
        {"source selection", true, "mixerOpen", MMSYSERR_NODRIVER},
        {"wave-in open", true, "waveInOpen", MMSYSERR_ALLOCATED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AudioDeviceManager::Uninitialize();
        WinSim::Reset();
        if (c.legacy) {
            UseLegacyPath();
            WinSim::WaveInBuilder(L"USB Audio")
                .Source(L"Microphone", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, WinSim::Signal::Sine(1000.0, 0.5))
                .Add();
        } else {
            WinSim::AddCaptureEndpoint(kMicId).Name(L"Microphone").Signal(WinSim::Signal::Sine(1000.0, 0.5));
        }
        auto reader = AudioDeviceManager::Instance().CreateReader(FirstPlainInput(), Sonara::Stereo44100, m_clock);
        ASSERT_NE(reader, nullptr);

        WinSim::FailCall(c.call, c.code, -1);
        reader->Start();
        EXPECT_EQ(reader->Read(), nullptr); // the capture thread gave up
        EXPECT_GE(WinSim::FaultsTaken(c.call), 1);
        WinSim::ClearFailures();

        reader->Stop();
        reader->Start();
        Block block = reader->Read();
        ASSERT_NE(block, nullptr);
        EXPECT_FALSE(testsupport::IsSilent(SamplesOf(block)));
        reader.reset();
        AudioDeviceManager::Uninitialize();
        EXPECT_EQ(WinSim::LiveComObjects(), 0);
        EXPECT_EQ(WinSim::OpenWaveInHandles(0), 0);
    }
}

class ReaderOnMachineThreads : public ReaderOnMachine {};

// A reader that waits for its source (to resume it, or to follow the system
// sound) but is restarted while the source's format cannot be read, on a
// source still listed: nothing can come, not even silence, so Read says so
// at once instead of waiting for good; once the fault is gone a restart
// records again.
TEST_F(ReaderOnMachineThreads, RestartWithoutTheSourcesFormatEndsReadingUntilTheNextStart)
{
    struct Case {
        const char* what;
        bool legacy;
        bool systemSound;
        const char* call;
        std::int64_t code;
    };
    const Case cases[] = {
        {"microphone", false, false, "CoCreateInstance", E_FAIL},
        {"system sound", false, true, "CoCreateInstance", E_FAIL},
        {"wave-in", true, false, "waveInOpen", MMSYSERR_ALLOCATED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AudioDeviceManager::Uninitialize();
        WinSim::Reset();
        if (c.legacy) {
            UseLegacyPath();
            WinSim::WaveInBuilder(L"USB Audio")
                .Source(L"Microphone", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, WinSim::Signal::Sine(1000.0, 0.5))
                .Add();
        } else {
            testsupport::AddSpeakers().Signal(WinSim::Signal::Sine(440.0, 0.5)).Playing(true);
            testsupport::AddMicrophone().Signal(WinSim::Signal::Sine(1000.0, 0.5));
        }
        const AudioDeviceInfo device = c.systemSound ? SystemSound() : FirstPlainInput();
        ASSERT_FALSE(device.IsNull());
        AudioReaderOptions options;
        options.resumeWhenSourceReturns = true;
        options.followDefaultOutput = c.systemSound;
        auto reader = AudioDeviceManager::Instance().CreateReader(device, Sonara::Stereo44100, m_clock, options);
        ASSERT_NE(reader, nullptr);
        reader->Start();
        ASSERT_NE(reader->Read(), nullptr);
        reader->Stop();

        WinSim::FailCall(c.call, c.code, -1);
        reader->Start();
        auto read = std::async(std::launch::async, [&] { return reader->Read(); });
        const bool answered = read.wait_for(20s) == std::future_status::ready;
        if (!answered) {
            reader->Stop(); // releases the Read
        }
        EXPECT_TRUE(answered) << "Read waited for a source that cannot start";
        EXPECT_EQ(read.get(), nullptr);
        EXPECT_GE(WinSim::FaultsTaken(c.call), 1);
        WinSim::ClearFailures();

        reader->Stop();
        reader->Start();
        const Block block = reader->Read();
        ASSERT_NE(block, nullptr);
        EXPECT_FALSE(testsupport::IsSilent(SamplesOf(block)));
        reader.reset();
        AudioDeviceManager::Uninitialize();
        EXPECT_EQ(WinSim::LiveComObjects(), 0);
        EXPECT_EQ(WinSim::OpenWaveInHandles(0), 0);
    }
}

TEST_F(ReaderOnMachine, CoreAudioReadersRenewTheVolumeEventContext)
{
    WinSim::AddCaptureEndpoint(kMicId).Name(L"Microphone");
    const AudioDeviceInfo device = FirstPlainInput();
    auto first = AudioDeviceManager::Instance().CreateReader(device, Sonara::Stereo44100, m_clock);
    ASSERT_NE(first, nullptr);
    const GUID firstContext = Sonara::GetVolumeEventContext();
    EXPECT_NE(firstContext, GUID{});
    auto second = AudioDeviceManager::Instance().CreateReader(device, Sonara::Stereo44100, m_clock);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(Sonara::GetVolumeEventContext(), firstContext);

    first.reset();
    second.reset();
    AudioDeviceManager::Uninitialize();
    WinSim::Reset();
    UseLegacyPath();
    WinSim::WaveInBuilder(L"USB Audio").Source(L"Microphone").Add();
    const GUID before = Sonara::GetVolumeEventContext();
    auto legacy = AudioDeviceManager::Instance().CreateReader(FirstPlainInput(), Sonara::Stereo44100, m_clock);
    ASSERT_NE(legacy, nullptr);
    EXPECT_EQ(Sonara::GetVolumeEventContext(), before);
}

// A live sine captured in each capture format comes out of a reader of
// every quality in that quality, still carrying the sine.
TEST_F(ReaderOnMachine, SineAtEachCaptureFormatReachesEveryQuality)
{
    struct Case {
        const char* what;
        WinSim::AudioFormat format;
    };
    const Case cases[] = {
        {"48 kHz stereo float", WinSim::AudioFormat::Float(48000, 2)},
        {"44.1 kHz mono 16-bit", WinSim::AudioFormat::Pcm(44100, 1, 16)},
        {"96 kHz stereo 24-bit", WinSim::AudioFormat::Pcm(96000, 2, 24)},
    };
    const double frequency = 1000.0;
    const double level = 0.5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AudioDeviceManager::Uninitialize();
        WinSim::Reset();
        WinSim::AddCaptureEndpoint(kMicId)
            .Name(L"Microphone")
            .Format(c.format)
            .Signal(WinSim::Signal::Sine(frequency, level));
        const AudioDeviceInfo device = FirstPlainInput();
        ASSERT_FALSE(device.IsNull());

        std::vector<std::shared_ptr<AudioReader>> readers;
        for (int q = Sonara::Mono11025; q <= Sonara::Stereo96000; ++q) {
            readers.push_back(
                AudioDeviceManager::Instance().CreateReader(device, static_cast<AudioQuality>(q), m_clock));
            ASSERT_NE(readers.back(), nullptr);
            readers.back()->Start();
        }
        // The first Read starts a reader's capture; all ten record at once.
        // The first block carries the converter's start-up and is left out.
        std::vector<std::future<Block>> firstBlocks;
        for (auto& reader : readers) {
            firstBlocks.push_back(std::async(std::launch::async, [&reader] { return reader->Read(); }));
        }
        for (auto& first : firstBlocks) {
            ASSERT_NE(first.get(), nullptr);
        }
        for (auto& reader : readers) {
            const Sonara::AudioMetrics& metrics = reader->GetMetrics();
            SCOPED_TRACE("quality " + std::to_string(reader->GetAudioQuality()));
            std::vector<std::int16_t> samples;
            while (samples.size() < static_cast<std::size_t>(metrics.sampleRate * metrics.channels) * 2 / 5) {
                const Block block = reader->Read();
                ASSERT_NE(block, nullptr);
                EXPECT_EQ(block->GetSampleRate(), metrics.sampleRate);
                EXPECT_EQ(block->GetChannelLayout(), metrics.channelLayout);
                EXPECT_EQ(block->GetSampleFormat(), Quorvex::Conf::SampleFormatS16);
                const auto more = SamplesOf(block);
                samples.insert(samples.end(), more.begin(), more.end());
            }
            const double expected = (c.format.channels == 1 && metrics.channels == 2) ? level * M_SQRT1_2 : level;
            for (int channel = 0; channel < metrics.channels; ++channel) {
                const testsupport::Tone tone =
                    testsupport::MeasureTone(samples, static_cast<unsigned>(metrics.channels),
                                             static_cast<unsigned>(channel), metrics.sampleRate, frequency);
                EXPECT_NEAR(tone.amplitude, expected, expected * 0.15) << "channel " << channel;
                EXPECT_NEAR(tone.rms, tone.amplitude * M_SQRT1_2, tone.amplitude * 0.1) << "channel " << channel;
            }
        }
        readers.clear();
        EXPECT_EQ(WinSim::OpenStreams(kMicId), 0);
    }
}

// The system sound with nothing playing brings no packets at all; the
// reader still delivers, silence covering each gap of 750 ms and more.
TEST_F(ReaderOnMachine, LoopbackWithNothingPlayingStillYieldsBlocks)
{
    WinSim::AddRenderEndpoint("{0.0.0.00000000}.{speakers}").Name(L"Speakers").Playing(false);
    WinSim::AddCaptureEndpoint(kMicId).Name(L"Microphone");
    const AudioDeviceInfo systemSound = SystemSound();
    ASSERT_FALSE(systemSound.IsNull());
    auto reader = AudioDeviceManager::Instance().CreateReader(systemSound, Sonara::Stereo48000, m_clock);
    ASSERT_NE(reader, nullptr);
    reader->Start();

    const auto started = std::chrono::steady_clock::now();
    std::vector<Block> blocks;
    for (int i = 0; i < 2; ++i) {
        Block block = reader->Read();
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(testsupport::IsSilent(SamplesOf(block))) << "block " << i;
        EXPECT_GT(block->GetFrameCount() * 1000.0 / block->GetSampleRate(), 750.0) << "block " << i;
        blocks.push_back(block);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1400ms);
    ExpectContinuous(blocks);
}

// Milliseconds of frames in runs of digital silence (both channels zero) at
// least 1 ms long: what was filled in, not a sine's zero crossings.
double SilentMs(const std::vector<Block>& blocks)
{
    std::vector<std::int16_t> samples;
    for (const Block& block : blocks) {
        const std::vector<std::int16_t> more = SamplesOf(block);
        samples.insert(samples.end(), more.begin(), more.end());
    }
    return static_cast<double>(testsupport::SilentFrames(samples, 2, 48)) * 1000.0 / 48000.0;
}

// Audio the capture loses (a hold-up of the capture thread past the
// platform's buffer, an engine that drops audio, capture calls failing for a
// while) leaves the recording where the wall clock is: the gap becomes
// silence of its own length, neither missing nor doubled when the reader's
// own silence filling met it first.
TEST_F(ReaderOnMachine, LostAudioKeepsTheRecordingInStepWithTheWallClock)
{
    struct Case {
        const char* what;
        std::function<void()> disturb;
        std::chrono::milliseconds clearAfter; // ClearFailures that long after disturbing; 0: never
        // Bounds of the silence after the disturbance, in ms; with clearAfter,
        // around the time the failures lasted.
        double silentMsMin, silentMsMax;
        int errors; // ERROR lines while disturbed
    };
    const std::string nextPacketSize = "IAudioCaptureClient::GetNextPacketSize";
    const Case cases[] = {
        // The platform keeps 2 s; the other 1.5 s are lost.
        {"capture thread held up for 3.5 s", [&] { WinSim::StallCall(nextPacketSize, 3500, 1, kMicId); }, 0ms, 1200,
         2200, 0},
        {"engine drops 1.5 s", [] { WinSim::DropCapturedAudio(kMicId, 1500); }, 0ms, 1250, 1800, 0},
        {"next packet size failing for 3 s", [&] { WinSim::FailCall(nextPacketSize, E_FAIL, -1, kMicId); }, 3000ms,
         -1000, 300, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AudioDeviceManager::Uninitialize();
        WinSim::Reset();
        WinSim::AddCaptureEndpoint(kMicId)
            .Name(L"Microphone")
            .Format(WinSim::AudioFormat::Float(48000, 2))
            .Signal(WinSim::Signal::Sine(440.0, 0.3));
        auto reader = AudioDeviceManager::Instance().CreateReader(FirstPlainInput(), Sonara::Stereo48000, m_clock);
        ASSERT_NE(reader, nullptr);
        reader->Start();

        // How far the end of a block trails the wall clock, in ms.
        const auto lagOf = [&](const Block& block) {
            const double blockUs = block->GetFrameCount() * 1e6 / block->GetSampleRate();
            return (static_cast<double>(m_clock->GetTime() - block->GetTimeStamp()) - blockUs) / 1000.0;
        };
        const auto begun = std::chrono::steady_clock::now();
        double steadyLag = 0.0;
        while (std::chrono::steady_clock::now() - begun < 800ms) {
            Block block = reader->Read();
            ASSERT_NE(block, nullptr);
            steadyLag = lagOf(block);
        }

        testsupport::LogCapture log;
        c.disturb();
        const auto disturbed = std::chrono::steady_clock::now();
        bool cleared = c.clearAfter == 0ms;
        double failedMs = 0.0;
        std::vector<Block> after;
        double lastLag = 0.0;
        while (std::chrono::steady_clock::now() - disturbed < 5000ms) {
            if (!cleared && std::chrono::steady_clock::now() - disturbed >= c.clearAfter) {
                WinSim::ClearFailures();
                cleared = true;
                failedMs =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - disturbed).count();
            }
            after.push_back(reader->Read());
            ASSERT_NE(after.back(), nullptr);
            lastLag = lagOf(after.back());
        }
        reader->Stop();
        if (!cleared) {
            WinSim::ClearFailures();
        }

        // A round and a read of leeway either way, on a loaded machine.
        EXPECT_NEAR(lastLag, steadyLag, 450.0);
        const double silent = SilentMs(after);
        std::printf("%s: lag %.0f ms before, %.0f ms after; %.0f ms of silence (failures for %.0f ms)\n", c.what,
                    steadyLag, lastLag, silent, failedMs);
        EXPECT_GE(silent, failedMs + c.silentMsMin);
        EXPECT_LE(silent, failedMs + c.silentMsMax);
        EXPECT_EQ(c.errors, static_cast<int>(log.Texts(google::GLOG_ERROR).size()));
    }
}

// The legacy path: the wave-in back-end gives no capture times.
TEST_F(ReaderOnMachine, WaveInReaderCarriesTheSine)
{
    UseLegacyPath();
    WinSim::WaveInBuilder(L"USB Audio")
        .Source(L"Microphone", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, WinSim::Signal::Sine(1000.0, 0.5))
        .Add();
    const AudioDeviceInfo device = FirstPlainInput();
    ASSERT_FALSE(device.IsNull());
    auto reader = AudioDeviceManager::Instance().CreateReader(device, Sonara::Mono22050, m_clock);
    ASSERT_NE(reader, nullptr);
    reader->Start();
    ASSERT_NE(reader->Read(), nullptr);
    std::vector<std::int16_t> samples;
    std::vector<Block> blocks;
    while (samples.size() < 22050u / 2) {
        blocks.push_back(reader->Read());
        ASSERT_NE(blocks.back(), nullptr);
        EXPECT_EQ(blocks.back()->GetSampleRate(), 22050);
        const auto more = SamplesOf(blocks.back());
        samples.insert(samples.end(), more.begin(), more.end());
    }
    const testsupport::Tone tone = testsupport::MeasureTone(samples, 1, 0, 22050, 1000.0);
    EXPECT_NEAR(tone.amplitude, 0.5, 0.075);
    reader->Stop();
    EXPECT_EQ(WinSim::OpenWaveInHandles(0), 0);
}
