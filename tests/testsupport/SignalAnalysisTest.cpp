// The tests' own signal measurements, on signals whose answer is known: a
// sine of a known frequency and level, silence, a sine with a stretch cut
// out of it, and a sine with frames lost, doubled or out of order, before
// and after a rate conversion.
#include "common/SignalAnalysis.h"

#include "Win/Reader/Resampler.h"

#include <Quorvex/Sonara/AudioMetrics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

using testsupport::MakeSine;

namespace {

// Two channels, each its own sine.
std::vector<std::int16_t> TwoSines(double rate, double hz0, double level0, double hz1, double level1,
                                   std::size_t frames)
{
    const std::vector<std::int16_t> a = MakeSine(1, rate, hz0, level0, frames);
    const std::vector<std::int16_t> b = MakeSine(1, rate, hz1, level1, frames);
    std::vector<std::int16_t> out;
    for (std::size_t i = 0; i < frames; ++i) {
        out.push_back(a[i]);
        out.push_back(b[i]);
    }
    return out;
}

} // namespace

TEST(SignalAnalysis, ToneFrequencyFindsTheSineOnTheChannelAsked)
{
    struct Case {
        double rate;
        double hz0;
        double hz1;
        double seconds;
    };
    const Case cases[] = {
        {48000, 1000.0, 440.0, 0.25},
        {44100, 997.0, 3000.0, 0.5},
        {22050, 440.0, 1000.0, 1.0},
        {11025, 50.0, 1500.0, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz0 << " and " << c.hz1 << " Hz at " << c.rate);
        const auto frames = static_cast<std::size_t>(c.rate * c.seconds);
        const std::vector<std::int16_t> samples = TwoSines(c.rate, c.hz0, 0.5, c.hz1, 0.3, frames);
        EXPECT_NEAR(c.hz0, testsupport::ToneFrequency(samples, 2, 0, c.rate), 0.1);
        EXPECT_NEAR(c.hz1, testsupport::ToneFrequency(samples, 2, 1, c.rate), 0.1);
    }
    // Under two rising crossings there is no period to measure.
    EXPECT_EQ(0.0, testsupport::ToneFrequency(std::vector<std::int16_t>(4800, 0), 1, 0, 48000));
    EXPECT_EQ(0.0, testsupport::ToneFrequency(MakeSine(1, 48000, 10.0, 0.5, 4800), 1, 0, 48000));
    EXPECT_EQ(0.0, testsupport::ToneFrequency(MakeSine(2, 48000, 1000.0, 0.5, 4800), 2, 2, 48000));
}

TEST(SignalAnalysis, MeasureToneGivesTheLevelAtItsFrequencyOnly)
{
    const std::vector<std::int16_t> samples = TwoSines(48000, 1000.0, 0.5, 3000.0, 0.2, 9600);
    const testsupport::Tone own = testsupport::MeasureTone(samples, 2, 0, 48000, 1000.0);
    EXPECT_NEAR(0.5, own.amplitude, 0.002);
    EXPECT_NEAR(0.5 * M_SQRT1_2, own.rms, 0.002);
    // The other channel's tone, and a frequency neither carries.
    EXPECT_LT(testsupport::MeasureTone(samples, 2, 1, 48000, 1000.0).amplitude, 0.002);
    EXPECT_NEAR(0.2, testsupport::MeasureTone(samples, 2, 1, 48000, 3000.0).amplitude, 0.002);
    EXPECT_LT(testsupport::MeasureTone(samples, 2, 0, 48000, 1500.0).amplitude, 0.002);

    // What comes before `skipFrames` is left out.
    std::vector<std::int16_t> loudStart = MakeSine(1, 48000, 1000.0, 0.4, 4800);
    std::fill(loudStart.begin(), loudStart.begin() + 960, std::int16_t{30000});
    EXPECT_GT(testsupport::MeasureTone(loudStart, 1, 0, 48000, 1000.0).rms, 0.45);
    const testsupport::Tone skipped = testsupport::MeasureTone(loudStart, 1, 0, 48000, 1000.0, 960);
    EXPECT_NEAR(0.4, skipped.amplitude, 0.002);
    EXPECT_NEAR(0.4 * M_SQRT1_2, skipped.rms, 0.002);
    EXPECT_EQ(0.0, testsupport::MeasureTone(loudStart, 1, 0, 48000, 1000.0, 4800).amplitude);
}

TEST(SignalAnalysis, SilenceIsEverySampleZero)
{
    std::vector<std::int16_t> zeros(960, 0);
    EXPECT_TRUE(testsupport::IsSilent(zeros));
    EXPECT_EQ(0.0, testsupport::Peak(zeros));
    EXPECT_FALSE(testsupport::IsSilent({})) << "no samples are no silence";
    zeros[957] = -1;
    EXPECT_FALSE(testsupport::IsSilent(zeros));
    EXPECT_EQ(1.0 / 32768, testsupport::Peak(zeros));

    EXPECT_NEAR(0.5, testsupport::Peak(MakeSine(2, 48000, 1000.0, 0.5, 480)), 1.0 / 32768);
    EXPECT_EQ(1.0, testsupport::Peak({0, -32768, 32767}));
}

// Runs of digital silence are counted from a given length on, across every
// channel; a sine's zero crossings and one quiet channel are not silence.
TEST(SignalAnalysis, SilentFramesCountsLongRunsOfAllChannelsZero)
{
    std::vector<std::int16_t> samples = MakeSine(2, 48000, 1000.0, 0.5, 48000 / 10);
    const auto zero = [&](std::size_t from, std::size_t frames, bool bothChannels) {
        for (std::size_t f = from; f < from + frames; ++f) {
            samples[2 * f] = 0;
            if (bothChannels) {
                samples[2 * f + 1] = 0;
            }
        }
    };
    zero(1000, 100, true);     // counted
    zero(2000, 47, true);      // too short
    zero(3000, 200, false);    // only one channel
    zero(4800 - 60, 60, true); // at the end, counted
    EXPECT_EQ(160u, testsupport::SilentFrames(samples, 2, 48));
    EXPECT_EQ(207u, testsupport::SilentFrames(samples, 2, 47));
    EXPECT_EQ(4800u, testsupport::SilentFrames(std::vector<std::int16_t>(9600, 0), 2, 48));
}

// A 1 kHz sine of peak 0.5 at 48 kHz moves at most 2 pi 1000 0.5 / 48000 =
// 0.065 a frame; where a stretch was cut out, it jumps.
TEST(SignalAnalysis, LargestStepShowsTheSeamOfACut)
{
    const std::vector<std::int16_t> sine = MakeSine(2, 48000, 1000.0, 0.5, 4800);
    const double smooth = testsupport::LargestStep(sine, 2, 0);
    EXPECT_GT(smooth, 0.064);
    EXPECT_LT(smooth, 0.066);

    // A quarter period (12 frames) missing after frame 2400.
    std::vector<std::int16_t> cut(sine.begin(), sine.begin() + 2 * 2400);
    cut.insert(cut.end(), sine.begin() + 2 * 2412, sine.end());
    EXPECT_GT(testsupport::LargestStep(cut, 2, 1), 0.3);
    EXPECT_GT(testsupport::LargestStep(cut, 2, 0, 2399, 2401), 0.3) << "the step into frame 2400";
    EXPECT_LT(testsupport::LargestStep(cut, 2, 0, 0, 2400), 0.066) << "before the seam";
    EXPECT_LT(testsupport::LargestStep(cut, 2, 0, 2400), 0.066) << "after the seam";
    EXPECT_EQ(0.0, testsupport::LargestStep(cut, 2, 0, 2400, 2401)) << "one frame has no step";
}

// The phase check on signals whose faults are known: a clean sine, a sine
// with one input frame taken out or given twice at one of many places
// (every phase of the tone's period among them), a block out of order, the
// same under noise, and the same once converted to another rate by the
// library's resampler.
namespace {

using testsupport::kContinuityTone;

constexpr std::size_t kSignalFrames = 24000;

// A sine of the tone at `rate`, mono, with frame `at` removed (`edit` -1),
// given twice (+1), or left alone (0).
std::vector<std::int16_t> EditedSine(double rate, std::size_t at, int edit, std::size_t frames = kSignalFrames)
{
    std::vector<std::int16_t> sine = MakeSine(1, rate, kContinuityTone, 0.5, frames + 1);
    if (edit < 0) {
        sine.erase(sine.begin() + static_cast<std::ptrdiff_t>(at));
    } else if (edit > 0) {
        sine.insert(sine.begin() + static_cast<std::ptrdiff_t>(at), sine[at]);
    }
    sine.resize(frames);
    return sine;
}

// White noise of RMS `level` (full scale 1.0) added, from a fixed seed.
void AddNoise(std::vector<std::int16_t>& samples, double level)
{
    std::mt19937 random(1234);
    std::normal_distribution<double> noise(0.0, level * testsupport::kFullScale);
    for (std::int16_t& s : samples) {
        s = static_cast<std::int16_t>(std::clamp(std::lround(s + noise(random)), -32768L, 32767L));
    }
}

// The mono signal at `from` converted to `to` by the library's resampler,
// 10 ms at a time, as a reader converts its rounds.
std::vector<std::int16_t> Converted(const std::vector<std::int16_t>& in, int from, int to)
{
    using Quorvex::Sonara::AudioMetrics;
    const AudioMetrics mono(from, Quorvex::Conf::SampleFormatS16, Quorvex::Conf::ChannelLayoutMono, 1, 16);
    const AudioMetrics out(to, Quorvex::Conf::SampleFormatS16, Quorvex::Conf::ChannelLayoutMono, 1, 16);
    Quorvex::Sonara::Resampler resampler;
    resampler.Init(mono, out);
    std::vector<std::int16_t> converted;
    if (!resampler.IsConverting()) {
        ADD_FAILURE() << "no conversion from " << from << " to " << to;
        return converted;
    }
    const std::size_t block = static_cast<std::size_t>(from) / 100;
    for (std::size_t i = 0; i < in.size(); i += block) {
        const auto frames = static_cast<std::uint32_t>(std::min(block, in.size() - i));
        const auto result = resampler.ConvertFrames(reinterpret_cast<const std::uint8_t*>(in.data() + i), frames);
        if (!result) {
            ADD_FAILURE() << "conversion failed";
            return converted;
        }
        const auto* data = static_cast<const std::int16_t*>(result->GetBuffer()->GetData());
        converted.insert(converted.end(), data, data + result->GetFrameCount());
    }
    return converted;
}

struct Path {
    const char* what;
    int inputRate;
    int outputRate; // equal: no conversion
    double noise;   // RMS, full scale 1.0
};

const Path kPaths[] = {
    {"48 kHz as it is", 48000, 48000, 0.0},
    {"44.1 kHz as it is", 44100, 44100, 0.0},
    {"48 kHz with noise at -60 dBFS", 48000, 48000, 0.001},
    {"48 kHz converted to 44.1 kHz", 48000, 44100, 0.0},
    {"44.1 kHz converted to 48 kHz", 44100, 48000, 0.0},
    {"48 kHz with noise at -60 dBFS, converted to 44.1 kHz", 48000, 44100, 0.001},
    {"48 kHz converted to 11.025 kHz", 48000, 11025, 0.0},
    {"96 kHz converted to 48 kHz", 96000, 48000, 0.0},
};

std::vector<std::int16_t> Through(const Path& path, std::vector<std::int16_t> input)
{
    if (path.noise > 0.0) {
        AddNoise(input, path.noise);
    }
    return path.inputRate == path.outputRate ? input : Converted(input, path.inputRate, path.outputRate);
}

// The converter's start-up, in output frames, left out of the check.
constexpr std::size_t kStartUp = 256;

testsupport::PhaseCheck Check(const Path& path, const std::vector<std::int16_t>& out)
{
    return testsupport::CheckPhase(out, 1, 0, path.outputRate, kContinuityTone, path.inputRate,
                                   testsupport::AllBut(kStartUp, out.size()));
}

} // namespace

TEST(PhaseCheck, CleanSineKeepsToItsLineOnEveryPath)
{
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.what);
        const std::vector<std::int16_t> out = Through(path, EditedSine(path.inputRate, 0, 0));
        const testsupport::PhaseCheck check = Check(path, out);
        EXPECT_GT(check.checked, out.size() * 9 / 10) << testsupport::Describe(check);
        EXPECT_TRUE(check.faults.empty()) << testsupport::Describe(check);
        // Well inside the limit, so that a fault's half step stands out.
        EXPECT_LT(check.worstDeparture, 0.4 * check.limit) << testsupport::Describe(check);
        EXPECT_NEAR(check.frameStep, 2.0 * testsupport::kPi * kContinuityTone / path.inputRate, 1e-12);
    }
}

// One frame lost or doubled anywhere: one report, where it happened (in
// output frames, within half a window of the input frame's place at the
// output rate), at every phase of the tone's period, across the signal,
// and two windows from the ends of the checked stretch.
TEST(PhaseCheck, OneLostOrDoubledFrameIsReportedOnceWhereItHappened)
{
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.what);
        const double ratio = static_cast<double>(path.outputRate) / path.inputRate;
        // Two windows in from the ends of what is checked.
        const auto first = static_cast<std::size_t>(std::ceil((kStartUp + 600) / ratio));
        const auto last = static_cast<std::size_t>((kSignalFrames * ratio - 600) / ratio);
        for (const int edit : {-1, +1}) {
            // Every frame of one period of the tone, then places across the
            // whole signal.
            std::vector<std::size_t> places;
            for (std::size_t at = first; at < first + 16; ++at) {
                places.push_back(at);
            }
            for (std::size_t at = first + 16; at < last; at += 1201) {
                places.push_back(at);
            }
            places.push_back(last);
            int positions = 0;
            for (const std::size_t at : places) {
                SCOPED_TRACE(testing::Message() << (edit < 0 ? "lost" : "doubled") << " frame " << at);
                const std::vector<std::int16_t> out = Through(path, EditedSine(path.inputRate, at, edit));
                const testsupport::PhaseCheck check = Check(path, out);
                ASSERT_EQ(1u, check.faults.size()) << testsupport::Describe(check);
                const double expected = static_cast<double>(at) * ratio;
                EXPECT_NEAR(expected, static_cast<double>(check.faults[0]), check.window / 2.0 + 2.0)
                    << testsupport::Describe(check);
                // The departure is the whole frame's step, near enough.
                EXPECT_GT(check.worstDeparture, 0.8 * check.frameStep) << testsupport::Describe(check);
                EXPECT_LT(check.worstDeparture, 1.2 * check.frameStep) << testsupport::Describe(check);
                ++positions;
            }
            EXPECT_GE(positions, 30);
        }
    }
}

// Two 10 ms blocks in the wrong order: the seams show, and nothing else.
TEST(PhaseCheck, BlocksOutOfOrderShowAtTheirSeams)
{
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.what);
        std::vector<std::int16_t> in = EditedSine(path.inputRate, 0, 0);
        const std::size_t block = static_cast<std::size_t>(path.inputRate) / 100;
        const std::size_t at = kSignalFrames / 2;
        std::rotate(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(at + block),
                    in.begin() + static_cast<std::ptrdiff_t>(at + 2 * block));
        const std::vector<std::int16_t> out = Through(path, in);
        const testsupport::PhaseCheck check = Check(path, out);
        const double ratio = static_cast<double>(path.outputRate) / path.inputRate;
        ASSERT_FALSE(check.faults.empty()) << testsupport::Describe(check);
        EXPECT_LE(check.faults.size(), 3u) << testsupport::Describe(check);
        for (const std::size_t fault : check.faults) {
            EXPECT_GE(static_cast<double>(fault), at * ratio - check.window) << testsupport::Describe(check);
            EXPECT_LE(static_cast<double>(fault), (at + 2 * block) * ratio + check.window)
                << testsupport::Describe(check);
        }
    }
}

// Only the spans the caller names are checked, each on its own: a span of
// silence between two stretches of the tone, and a jump between spans, go
// unreported; silence inside a span is a fault.
TEST(PhaseCheck, ChecksOnlyTheSpansOfExpectedAudio)
{
    std::vector<std::int16_t> samples = MakeSine(2, 48000, kContinuityTone, 0.5, 9600);
    std::fill(samples.begin() + 2 * 4000, samples.begin() + 2 * 5000, std::int16_t{0});
    // After the silence, the tone carries on 7 frames further on.
    const std::vector<std::int16_t> later = MakeSine(2, 48000, kContinuityTone, 0.5, 4600, 5007);
    std::copy(later.begin(), later.end(), samples.begin() + 2 * 5000);

    const auto check = [&](std::vector<testsupport::FrameSpan> spans) {
        return testsupport::CheckPhase(samples, 2, 1, 48000, kContinuityTone, 48000, std::move(spans));
    };
    // The spans of sound, the silence and a margin around it left out.
    const std::vector<testsupport::FrameSpan> sound = testsupport::SpansOfSound(samples, 2, 100, 16, 64);
    ASSERT_EQ(2u, sound.size());
    EXPECT_EQ(100u, sound[0].from);
    EXPECT_EQ(4000u - 64, sound[0].to);
    EXPECT_EQ(5000u + 64, sound[1].from);
    EXPECT_EQ(9600u, sound[1].to);
    const testsupport::PhaseCheck apart = check(sound);
    EXPECT_TRUE(apart.faults.empty()) << testsupport::Describe(apart);
    EXPECT_GT(apart.checked, 7000u) << testsupport::Describe(apart);
    // Leading and trailing silence, and a run too short to be silence
    // filled in (a sine at a low level has such runs), are no gaps.
    std::vector<std::int16_t> quiet(2 * 300, 0);
    quiet.insert(quiet.end(), samples.begin() + 2, samples.begin() + 2 * 3001); // from its first sample not 0
    std::fill(quiet.begin() + 2 * 1000, quiet.begin() + 2 * 1010, std::int16_t{0});
    quiet.resize(quiet.size() + 2 * 200, 0);
    const std::vector<testsupport::FrameSpan> inner = testsupport::SpansOfSound(quiet, 2, 0, 16, 64);
    ASSERT_EQ(1u, inner.size());
    EXPECT_EQ(300u + 64, inner[0].from);
    EXPECT_EQ(3300u - 64, inner[0].to);
    EXPECT_TRUE(testsupport::SpansOfSound(std::vector<std::int16_t>(2 * 500, 0), 2, 0).empty());

    const testsupport::PhaseCheck across = check({{0, 9600}});
    ASSERT_FALSE(across.faults.empty()) << testsupport::Describe(across);
    for (const std::size_t fault : across.faults) {
        EXPECT_GE(fault, 4000u - across.window) << testsupport::Describe(across);
        EXPECT_LE(fault, 5000u + across.window) << testsupport::Describe(across);
    }

    // What it cannot judge, it does not: no span, a span shorter than two
    // windows, a channel or frequency that is not there.
    EXPECT_EQ(0u, check({}).checked);
    EXPECT_EQ(0u, check({{100, 200}}).checked);
    EXPECT_EQ(0u, testsupport::CheckPhase(samples, 2, 2, 48000, kContinuityTone, 48000, {{0, 9600}}).checked);
    EXPECT_EQ(0u, testsupport::CheckPhase(samples, 2, 0, 48000, 30000.0, 48000, {{0, 9600}}).checked);
    EXPECT_EQ(0u, testsupport::CheckPhase(samples, 0, 0, 48000, kContinuityTone, 48000, {{0, 9600}}).checked);
}
