// The tests' own signal measurements, on signals whose answer is known: a
// sine of a known frequency and level, silence, and a sine with a stretch cut
// out of it.
#include "common/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cstdint>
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
    zero(1000, 100, true);  // counted
    zero(2000, 47, true);   // too short
    zero(3000, 200, false); // only one channel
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
