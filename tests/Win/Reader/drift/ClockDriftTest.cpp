// The drift meter finds a device's real rate from noisy observations, and
// the compensation plan keeps a converter's output on the chronometer when
// the converter can only approximate the frames asked for.
#include "Win/Reader/ClockDrift.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using Quorvex::Sonara::ClockDriftMeter;
using Quorvex::Sonara::DriftCompensation;

// A deterministic lag of 0 to `maxUs` microseconds, as polling a device
// gives: the round sees the audio some time after it was captured.
class Lag {
public:
    explicit Lag(double maxUs) : m_maxUs(maxUs) {}
    double Next()
    {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return m_maxUs * static_cast<double>(m_state >> 11) / 9007199254740992.0;
    }

private:
    double m_maxUs;
    std::uint64_t m_state = 12345;
};

TEST(ClockDriftMeter, FindsTheSkewOfRoundsObservedLate)
{
    // Without delays a figure comes a second after the shortest span; with
    // delays of up to 10 ms a round, it comes only once it is within a few
    // ppm, which 20 s of rounds polled that coarsely do not give.
    const double clean = ClockDriftMeter::kMinSpanUs / 1e6 + 1.0;
    const struct {
        double ppm;
        double lagUs;   // the most a round sees its audio late
        double seconds; // observed
        bool figure;    // whether a figure must be there by then
        double toleranceppm;
    } cases[] = {
        {1000.0, 0.0, clean, true, 1.0},     {-1000.0, 0.0, clean, true, 1.0},     {0.0, 0.0, clean, true, 1.0},
        {1000.0, 10000.0, 20.0, false, 5.0}, {-1000.0, 10000.0, 20.0, false, 5.0}, {80.0, 10000.0, 60.0, false, 5.0},
        {80.0, 1000.0, 60.0, true, 5.0},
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
            if (meter.IsMeasured()) {
                ASSERT_NEAR(c.ppm, meter.DriftPpm(), c.toleranceppm) << "a figure only once it is that sure";
            }
        }
        if (c.figure) {
            ASSERT_TRUE(meter.IsMeasured());
            EXPECT_NEAR(c.ppm, meter.DriftPpm(), c.toleranceppm);
            // The line puts a frame at the time it was captured, give or
            // take the shortest delay.
            const double frame = 48000.0 * 2.0;
            EXPECT_NEAR(static_cast<double>(start) + frame * 1e6 / rate, meter.TimeOfFrame(frame), c.lagUs / 10 + 20.0);
        } else {
            EXPECT_FALSE(meter.IsMeasured() && std::abs(meter.DriftPpm() - c.ppm) > c.toleranceppm);
        }
    }
}

// How late each kind of source shows its audio: a fixed part and random
// delays, which are never negative (nothing is seen before it is captured).
struct DelayModel {
    const char* what;
    double observationsPerSecond;
    double fixedUs;
    double exponentialUs; // mean of an exponential delay
    double uniformUs;     // width of a uniform delay
    int packetsPerRound;  // the least delayed of this many is observed
    double burstShare;    // share of observations held up by a burst...
    double burstUs;       // ...of up to this long
    double figureBySeconds;
};

// The delay models the precision goals are checked on: rounds of packets
// with the platform's own capture times (Core Audio), buffers timed by the
// completion callback, woken late now and then (wave-in), and packets timed
// when the platform read them from its sound server, every 10 ms and in
// bursts (Wine, the least delayed packet of a round's twenty observed).
const DelayModel kDelayModels[] = {
    {"capture times", 5.0, 0.0, 0.0, 20.0, 1, 0.0, 0.0, 5.0},
    {"completion callbacks", 2.0, 50.0, 40.0, 0.0, 1, 0.03, 20000.0, 10.0},
    {"packets read in bursts", 5.0, 2000.0, 0.0, 10000.0, 20, 0.1, 30000.0, 40.0},
    {"callbacks, loaded machine", 2.0, 50.0, 150.0, 0.0, 1, 0.05, 5000.0, 25.0},
};

class Delays {
public:
    Delays(const DelayModel& model, std::uint64_t seed) : m_model(model), m_random(seed) {}
    double Next()
    {
        double best = 1e300;
        for (int i = 0; i < m_model.packetsPerRound; ++i) {
            double d = m_model.fixedUs + m_model.uniformUs * Uniform();
            if (m_model.exponentialUs > 0.0) {
                d -= m_model.exponentialUs * std::log(1.0 - Uniform());
            }
            if (Uniform() < m_model.burstShare) {
                d += m_model.burstUs * Uniform();
            }
            best = std::min(best, d);
        }
        return best;
    }

private:
    double Uniform()
    {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>((m_state ^ m_random) >> 11) / 9007199254740992.0;
    }
    DelayModel m_model;
    std::uint64_t m_random;
    std::uint64_t m_state = 88172645463325252ULL;
};

// Whatever the delays, the meter gives no figure before it is within 5 ppm
// of the device's skew, and gives one by the time the delays allow (10 s
// for callbacks a few tens of microseconds late); from 10 s on every figure
// is within 5 ppm.
TEST(ClockDriftMeter, AFigureWithinFivePpmOnceSureWhateverTheDelays)
{
    for (const DelayModel& model : kDelayModels) {
        for (double ppm : {-5000.0, -200.0, -20.0, 0.0, 20.0, 5000.0}) {
            double latest = 0.0;
            double worst = 0.0;
            for (std::uint64_t seed = 1; seed <= 10; ++seed) {
                SCOPED_TRACE(testing::Message() << model.what << ", " << ppm << " ppm, seed " << seed);
                ClockDriftMeter meter(48000.0);
                Delays delays(model, seed * 7919);
                const double rate = 48000.0 * (1.0 + ppm * 1e-6);
                double measuredAt = -1.0;
                for (int i = 1; i <= 60 * model.observationsPerSecond; ++i) {
                    const double seconds = i / model.observationsPerSecond;
                    const auto frames = static_cast<std::uint64_t>(seconds * rate);
                    const double capturedUs = frames * 1e6 / rate;
                    meter.Observe(7000000000 + static_cast<std::int64_t>(capturedUs + delays.Next()), frames);
                    if (meter.IsMeasured()) {
                        if (measuredAt < 0.0) {
                            measuredAt = seconds;
                        }
                        worst = std::max(worst, std::abs(meter.DriftPpm() - ppm));
                        ASSERT_NEAR(ppm, meter.DriftPpm(), 5.0) << "at " << seconds << " s";
                    }
                }
                ASSERT_GT(measuredAt, 0.0) << "no figure in 60 s";
                EXPECT_LE(measuredAt, model.figureBySeconds);
                latest = std::max(latest, measuredAt);
            }
            std::printf("%-24s %+6.0f ppm: a figure after %4.1f s at the latest, at most %.2f ppm off\n", model.what,
                        ppm, latest, worst);
        }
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

// A platform that times one packet a few milliseconds too early (as Wine
// did once in 20 s): the envelope does not rest on it, the figure stays
// with the device's rate and the line with its capture times; and while a
// fit is less sure the figure stays what it was.
TEST(ClockDriftMeter, AMistimedEarlyPacketMovesNeitherTheFigureNorTheLine)
{
    for (double ppm : {0.0, 300.0}) {
        SCOPED_TRACE(ppm);
        ClockDriftMeter meter(48000.0);
        const DelayModel steady = {"steady", 5.0, 2800.0, 30.0, 0.0, 1, 0.0, 0.0, 0.0};
        Delays delays(steady, 17);
        const double rate = 48000.0 * (1.0 + ppm * 1e-6);
        double worst = 0.0;
        double worstLineUs = 0.0;
        for (int i = 1; i <= 150; ++i) {
            const double seconds = i / 5.0;
            const auto frames = static_cast<std::uint64_t>(seconds * rate);
            const double capturedUs = frames * 1e6 / rate;
            const double delay = i == 100 ? -100.0 : delays.Next(); // 2.9 ms earlier than the rest
            meter.Observe(3000000000 + static_cast<std::int64_t>(capturedUs + delay), frames);
            if (meter.IsMeasured()) {
                worst = std::max(worst, std::abs(meter.DriftPpm() - ppm));
                worstLineUs = std::max(worstLineUs, std::abs(meter.TimeOfFrame(static_cast<double>(frames)) -
                                                             (3000000000.0 + capturedUs + 2800.0)));
            }
        }
        ASSERT_TRUE(meter.IsMeasured());
        EXPECT_LT(worst, 5.0);
        EXPECT_LT(worstLineUs, 200.0);
    }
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

// One 200 ms capture round, as the plan saw it.
struct Round {
    std::uint64_t input;  // frames captured before it
    std::uint32_t frames; // its own, whole periods of 480
    double outputUs;      // the converter's output before it
    int added;            // frames the plan added to it
};

// Runs `rounds` capture rounds of a device whose clock runs at `rate`
// through the meter (each observed on time), the plan and the converter,
// handing each round to `check` before it is converted. Returns the frames
// captured.
template <typename Check>
std::uint64_t RunRounds(ClockDriftMeter& meter, DriftCompensation& plan, CoarseConverter& converter, double rate,
                        int rounds, Check check)
{
    std::uint64_t input = 0;
    for (int round = 1; round <= rounds; ++round) {
        const auto frames =
            static_cast<std::uint32_t>(std::floor(round * 0.2 * rate / 480.0) * 480.0 - static_cast<double>(input));
        meter.Observe(static_cast<std::int64_t>(input * 1e6 / rate), input);
        const double outputUs = converter.outputFrames * 1e6 / 48000.0;
        const int added = plan.Plan(meter, input, frames, 48000.0, outputUs, 48000.0);
        check(Round{input, frames, outputUs, added});
        converter.Convert(frames, added);
        input += frames;
    }
    return input;
}

TEST(DriftCompensation, KeepsTheOutputOnTheChronometerWithACoarseConverter)
{
    // Up to the stated limit (a device 5000 ppm slow needs its audio
    // stretched by 0.5025 %).
    for (double ppm : {1000.0, -1000.0, 250.0, 0.0, 5000.0, -5000.0, -9500.0, 9500.0}) {
        SCOPED_TRACE(ppm);
        ClockDriftMeter meter(48000.0);
        DriftCompensation plan;
        CoarseConverter converter;
        const double rate = 48000.0 * (1.0 + ppm * 1e-6);
        double worstUs = 0.0;
        double firstOffsetUs = 0.0;
        bool planned = false;
        // Two minutes.
        const std::uint64_t input = RunRounds(meter, plan, converter, rate, 600, [&](const Round& r) {
            if (meter.IsMeasured()) {
                // Where the output should stand: the capture time of the
                // input so far, on the offset it had when planning began.
                const double offset = r.outputUs - r.input * 1e6 / rate;
                if (!planned) {
                    firstOffsetUs = offset;
                    planned = true;
                }
                worstUs = std::max(worstUs, std::abs(offset - firstOffsetUs));
                EXPECT_LE(std::abs(r.added), r.frames * DriftCompensation::kMaxCorrection + 1.0);
                EXPECT_FALSE(plan.IsSaturated());
            } else {
                EXPECT_EQ(0, r.added);
            }
        });
        ASSERT_TRUE(planned);
        EXPECT_LT(worstUs, 1000.0);
        // Without the plan the output would have moved by ppm x 2 minutes.
        const double endOffset = converter.outputFrames * 1e6 / 48000.0 - input * 1e6 / rate;
        EXPECT_NEAR(firstOffsetUs, endOffset, 1000.0);
    }
}

// A device further off than the limit is followed at the limit: the plan
// says it is saturated and by how much it falls short, and the output then
// drifts by that much only.
TEST(DriftCompensation, ADeviceBeyondTheLimitIsFollowedAtTheLimitAndSaysSo)
{
    for (double ppm : {-15000.0, 12000.0}) {
        SCOPED_TRACE(ppm);
        ClockDriftMeter meter(48000.0);
        DriftCompensation plan;
        CoarseConverter converter;
        const double rate = 48000.0 * (1.0 + ppm * 1e-6);
        double firstOffsetUs = 0.0;
        double firstAtUs = 0.0;
        bool planned = false;
        const std::uint64_t input = RunRounds(meter, plan, converter, rate, 300, [&](const Round& r) {
            if (meter.IsMeasured()) {
                if (!planned) {
                    firstOffsetUs = r.outputUs - r.input * 1e6 / rate;
                    firstAtUs = r.input * 1e6 / rate;
                    planned = true;
                }
                EXPECT_TRUE(plan.IsSaturated());
                const double limit = ppm < 0 ? -DriftCompensation::kMaxDriftPpm : DriftCompensation::kMaxDriftPpm;
                EXPECT_NEAR(ppm - limit, plan.UnfollowedPpm(), 10.0);
                EXPECT_LE(std::abs(r.added), r.frames * DriftCompensation::kMaxCorrection + 1.0);
            }
        });
        ASSERT_TRUE(planned);
        // The output drifts by the part not followed, not by the whole (give
        // or take what the converter's steps of 1/1024 of a round lose).
        const double endUs = input * 1e6 / rate;
        const double movedUs = converter.outputFrames * 1e6 / 48000.0 - endUs - firstOffsetUs;
        const double unfollowed = plan.UnfollowedPpm();
        EXPECT_NEAR(unfollowed * 1e-6 * (endUs - firstAtUs), movedUs, (endUs - firstAtUs) / 1024.0 + 1000.0);
    }
}

// Compensation fed the delays of each kind of source never leaves the
// output further from the capture time than doing nothing would: within
// 1 ms over a minute for a device 20 ppm off (left alone it moves 1.2 ms),
// and within 2 ms for one that does not drift at all.
TEST(DriftCompensation, NeverWorseThanNoneWhateverTheDelays)
{
    for (const DelayModel& model : kDelayModels) {
        for (double ppm : {20.0, -20.0, 0.0}) {
            for (std::uint64_t seed = 1; seed <= 5; ++seed) {
                SCOPED_TRACE(testing::Message() << model.what << ", " << ppm << " ppm, seed " << seed);
                ClockDriftMeter meter(48000.0);
                DriftCompensation plan;
                CoarseConverter converter;
                Delays delays(model, seed * 104729);
                const double rate = 48000.0 * (1.0 + ppm * 1e-6);
                std::uint64_t input = 0;
                double worstUs = 0.0;
                // Observed as often as the source shows its audio; planned
                // every 200 ms round.
                const int roundsPerObservation = std::max(1, static_cast<int>(5.0 / model.observationsPerSecond));
                for (int round = 1; round <= 300; ++round) {
                    const auto frames = static_cast<std::uint32_t>(std::floor(round * 0.2 * rate / 480.0) * 480.0 -
                                                                   static_cast<double>(input));
                    if (round % roundsPerObservation == 0) {
                        meter.Observe(static_cast<std::int64_t>(input * 1e6 / rate + delays.Next()), input);
                    }
                    const double outputUs = converter.outputFrames * 1e6 / 48000.0;
                    const int added = plan.Plan(meter, input, frames, 48000.0, outputUs, 48000.0);
                    worstUs = std::max(worstUs, std::abs(outputUs - input * 1e6 / rate));
                    converter.Convert(frames, added);
                    input += frames;
                }
                EXPECT_LT(worstUs, ppm == 0.0 ? 2000.0 : 1000.0);
            }
        }
    }
}

} // namespace
