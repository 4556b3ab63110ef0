// The drift meter finds a device's real rate from noisy observations, and
// the compensation plan keeps a converter's output on the chronometer when
// the converter can only approximate the frames asked for.
#include "Win/ClockDrift.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

using Quorvex::Sonara::ClockDriftMeter;
using Quorvex::Sonara::DriftCompensation;

// A deterministic lag of 0 to `maxUs` microseconds, as polling a device
// gives: the round sees the audio some time after it was captured.
class Lag {
public:
    explicit Lag(double maxUs) : maxUs_(maxUs) {}
    double Next()
    {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return maxUs_ * static_cast<double>(state_ >> 11) / 9007199254740992.0;
    }

private:
    double maxUs_;
    std::uint64_t state_ = 12345;
};

TEST(ClockDriftMeter, FindsTheSkewOfRoundsObservedLate)
{
    const struct {
        double ppm;
        double lagUs;    // the most a round sees its audio late
        double seconds;  // observed
        double toleranceppm;
    } cases[] = {
        {1000.0, 0.0, 3.0, 1.0},     {-1000.0, 0.0, 3.0, 1.0}, {0.0, 0.0, 3.0, 1.0},
        {1000.0, 10000.0, 20.0, 150.0}, {-1000.0, 10000.0, 20.0, 150.0}, {80.0, 10000.0, 60.0, 40.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ppm << " ppm, lag up to " << c.lagUs << " us");
        ClockDriftMeter meter(48000.0);
        Lag lag(c.lagUs);
        const double rate = 48000.0 * (1.0 + c.ppm * 1e-6);
        const std::int64_t start = 5000000000; // the chronometer does not start at 0
        for (int round = 0; round * 0.2 <= c.seconds; ++round) {
            // A round every 200 ms sees every 10 ms packet finished by then.
            const double captureUs = round * 200000.0;
            const auto frames = static_cast<std::uint64_t>(std::floor(captureUs * rate / 1e6 / 480.0) * 480.0);
            const double seenUs = frames * 1e6 / rate + lag.Next();
            meter.Observe(start + static_cast<std::int64_t>(seenUs), frames);
            if (round * 0.2 < ClockDriftMeter::kMinSpanUs / 1e6 - 0.2) {
                EXPECT_FALSE(meter.IsMeasured()) << "round " << round;
                EXPECT_EQ(0.0, meter.DriftPpm());
            }
        }
        ASSERT_TRUE(meter.IsMeasured());
        EXPECT_NEAR(c.ppm, meter.DriftPpm(), c.toleranceppm);
        // The line puts a frame at the time it was captured, give or take
        // the lag's average.
        const double frame = 48000.0 * 2.0;
        EXPECT_NEAR(static_cast<double>(start) + frame * 1e6 / rate + c.lagUs / 2, meter.TimeOfFrame(frame),
                    c.lagUs / 2 + 100.0);
    }
}

TEST(ClockDriftMeter, ATimeLineThatGoesBackStartsAfresh)
{
    ClockDriftMeter meter(48000.0);
    for (int i = 0; i <= 20; ++i) {
        meter.Observe(i * 200000, static_cast<std::uint64_t>(i) * 9600);
    }
    ASSERT_TRUE(meter.IsMeasured());
    EXPECT_NEAR(0.0, meter.DriftPpm(), 1e-6);
    meter.Observe(100000, 9600 * 21);
    EXPECT_FALSE(meter.IsMeasured());
    EXPECT_EQ(0.0, meter.DriftPpm());
}

// A converter that adds the planned frames only to the nearest 1/1024 of
// the stretch, as a polyphase resampler with 1024 phases does.
struct CoarseConverter {
    double outputFrames = 0.0;
    void Convert(std::uint32_t frames, int added)
    {
        const double step = frames / 1024.0;
        outputFrames += frames + std::trunc(added / step) * step;
    }
};

TEST(DriftCompensation, KeepsTheOutputOnTheChronometerWithACoarseConverter)
{
    for (double ppm : {1000.0, -1000.0, 250.0, 0.0}) {
        SCOPED_TRACE(ppm);
        ClockDriftMeter meter(48000.0);
        DriftCompensation plan;
        CoarseConverter converter;
        const double rate = 48000.0 * (1.0 + ppm * 1e-6);
        std::uint64_t input = 0;
        double worstUs = 0.0;
        double firstOffsetUs = 0.0;
        bool planned = false;
        for (int round = 1; round <= 600; ++round) { // two minutes
            const auto frames = static_cast<std::uint32_t>(
                std::floor(round * 0.2 * rate / 480.0) * 480.0 - static_cast<double>(input));
            meter.Observe(static_cast<std::int64_t>(input * 1e6 / rate), input);
            const double outputUs = converter.outputFrames * 1e6 / 48000.0;
            const int added = plan.Plan(meter, input, frames, 48000.0, outputUs, 48000.0);
            if (meter.IsMeasured()) {
                // Where the output should stand: the capture time of the
                // input so far, on the offset it had when planning began.
                const double offset = outputUs - input * 1e6 / rate;
                if (!planned) {
                    firstOffsetUs = offset;
                    planned = true;
                }
                worstUs = std::max(worstUs, std::abs(offset - firstOffsetUs));
                EXPECT_LE(std::abs(added), frames * DriftCompensation::kMaxCorrection + 1.0);
            } else {
                EXPECT_EQ(0, added);
            }
            converter.Convert(frames, added);
            input += frames;
        }
        ASSERT_TRUE(planned);
        EXPECT_LT(worstUs, 1000.0);
        // Without the plan the output would have moved by ppm x 2 minutes.
        const double endOffset = converter.outputFrames * 1e6 / 48000.0 - input * 1e6 / rate;
        EXPECT_NEAR(firstOffsetUs, endOffset, 1000.0);
    }
}

} // namespace
