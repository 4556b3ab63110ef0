// A converting reader whose source changes under it (the system sound moving
// to another output, a microphone gone and back) records every frame of each
// source once and in order: the same sine on both sources, at two levels that
// tell them apart, followed by its phase within each stretch of one source.
#include "ReaderScene.h"

#include "common/QtEvents.h"

#include <WinSim/CoreAudio.h>

#include <cstdio>

using namespace readerscene;

namespace {

using testsupport::kContinuityTone;

const std::string kHeadphones = "{0.0.0.00000000}.{headphones}";

// Reads a reader on a thread of its own, keeping every sample.
class SampleRecording {
public:
    explicit SampleRecording(std::shared_ptr<AudioReader> reader)
        : m_reading(std::move(reader), [this](auto& block) { Keep(block); })
    {}

    void Finish() { m_reading.Finish(); }
    std::size_t Frames() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_channels == 0 ? 0 : m_samples.size() / m_channels;
    }
    std::vector<std::int16_t> Samples() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_samples;
    }

private:
    void Keep(Quorvex::Proc::IDataAudio& block)
    {
        const std::vector<std::int16_t> samples = SamplesOf(block);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_channels = static_cast<unsigned>(block.GetChannels());
        m_samples.insert(m_samples.end(), samples.begin(), samples.end());
    }

    mutable std::mutex m_mutex;
    std::vector<std::int16_t> m_samples;
    unsigned m_channels = 0;
    ReadingThread m_reading;
};

// The stretches of one source: runs of 5 ms pieces whose level is one of
// the two sources' (within 10 %), each less a piece at either end (where
// the change falls inside a piece) and the converter's first 20 ms.
struct Stretches {
    std::vector<testsupport::FrameSpan> loud; // the source of peak 0.5
    std::vector<testsupport::FrameSpan> soft; // the source of peak 0.25
};

Stretches StretchesOf(const std::vector<std::int16_t>& samples, unsigned channels, unsigned rate)
{
    Stretches s;
    const std::size_t piece = rate / 200;
    const std::size_t frames = samples.size() / channels;
    const auto kindOf = [&](std::size_t from) {
        double squares = 0.0;
        for (std::size_t i = from; i < from + piece; ++i) {
            const double x = samples[i * channels] / testsupport::kFullScale;
            squares += x * x;
        }
        const double peak = std::sqrt(2.0 * squares / static_cast<double>(piece));
        return std::abs(peak - 0.5) < 0.05 ? 1 : std::abs(peak - 0.25) < 0.025 ? 2 : 0;
    };
    int kind = 0;
    std::size_t from = 0;
    for (std::size_t at = 0; at <= frames; at += piece) {
        const int now = at + piece <= frames ? kindOf(at) : 0;
        if (now == kind) {
            continue;
        }
        if (kind != 0 && at > from + piece + rate / 50 + piece) {
            (kind == 1 ? s.loud : s.soft).push_back(testsupport::FrameSpan{from + piece + rate / 50, at - piece});
        }
        kind = now;
        from = at;
    }
    return s;
}

struct ChangeCase {
    const char* name;
    std::function<void()> build;
    std::function<AudioDeviceInfo(AudioDeviceManager&)> source;
    std::function<void()> change; // the loud source gives way to the soft one
    std::function<void()> after;  // then, 1.5 s on
    // The device rate of the loud source and of the soft one.
    unsigned loudRate;
    unsigned softRate;
    bool loudAgain; // the loud source is recorded again after `after`
};

// At both cadences: rounds of about 200 ms, and the short rounds of the
// low-latency option (the parameter).
class ReaderContinuityThreads : public testing::TestWithParam<bool> {};

} // namespace

INSTANTIATE_TEST_SUITE_P(Cadence, ReaderContinuityThreads, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& mode) { return mode.param ? "LowLatency" : "Usual"; });

TEST_P(ReaderContinuityThreads, EachSourceKeepsEveryFrameAcrossChanges)
{
    const ChangeCase cases[] = {
        {"system sound moving to another output",
         [] {
             testsupport::AddSpeakers().Signal(WinSim::Signal::Sine(kContinuityTone, 0.5)).Playing(true);
             WinSim::AddRenderEndpoint(kHeadphones)
                 .Name(L"Headphones")
                 .Format(WinSim::AudioFormat::Pcm(44100, 2, 16))
                 .Signal(WinSim::Signal::Sine(kContinuityTone, 0.25))
                 .Playing(true);
             testsupport::AddMicrophone();
         },
         [](AudioDeviceManager& manager) { return manager.GetGrabber(); },
         [] { WinSim::Endpoint(kHeadphones).Default(); }, [] {}, 48000, 44100, false},
        {"microphone gone and back",
         [] {
             testsupport::AddSpeakers();
             testsupport::AddMicrophone().Signal(WinSim::Signal::Sine(kContinuityTone, 0.5));
         },
         [](AudioDeviceManager& manager) { return manager.FindDeviceByUid(testsupport::kMic); },
         [] { WinSim::UnplugEndpoint(testsupport::kMic); }, [] { WinSim::PlugEndpoint(testsupport::kMic); }, 48000,
         48000, true},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(c.build);
        const AudioDeviceInfo device = c.source(scene.Manager());
        ASSERT_FALSE(device.IsNull());
        AudioReaderOptions options;
        options.followDefaultOutput = true;
        options.resumeWhenSourceReturns = true;
        options.lowLatency = GetParam();
        std::shared_ptr<AudioReader> reader = scene.StartReader(device, Quorvex::Sonara::Stereo22050, options);
        ASSERT_NE(nullptr, reader);
        SampleRecording recording(reader);

        EXPECT_TRUE(testsupport::RunEventsUntil([&] { return recording.Frames() >= 22050; }, 10000));
        c.change();
        testsupport::RunEventsFor(1500);
        c.after();
        const std::size_t afterFrames = recording.Frames();
        EXPECT_TRUE(testsupport::RunEventsUntil([&] { return recording.Frames() >= afterFrames + 2 * 22050; }, 10000));
        recording.Finish();

        const std::vector<std::int16_t> samples = recording.Samples();
        const Stretches stretches = StretchesOf(samples, 2, 22050);
        ASSERT_FALSE(stretches.loud.empty());
        const std::size_t loudRuns = c.loudAgain ? 2 : 1;
        EXPECT_EQ(loudRuns, stretches.loud.size());
        EXPECT_EQ(c.loudAgain ? 0u : 1u, stretches.soft.size());
        for (const bool loud : {true, false}) {
            const std::vector<testsupport::FrameSpan>& spans = loud ? stretches.loud : stretches.soft;
            if (spans.empty()) {
                continue;
            }
            for (unsigned channel = 0; channel < 2; ++channel) {
                const testsupport::PhaseCheck check =
                    testsupport::CheckPhase(samples, 2, channel, 22050, kContinuityTone, loud ? c.loudRate : c.softRate,
                                            spans);
                EXPECT_GT(check.checked, 22050u / 2) << testsupport::Describe(check);
                EXPECT_TRUE(check.faults.empty()) << (loud ? "loud" : "soft") << " source, channel " << channel << ": "
                                                  << testsupport::Describe(check);
                if (channel == 0) {
                    std::printf("%s, %s source: %zu stretches, %s\n", c.name, loud ? "loud" : "soft", spans.size(),
                                testsupport::Describe(check).c_str());
                }
            }
        }
    }
}
