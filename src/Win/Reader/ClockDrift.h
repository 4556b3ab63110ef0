// How a capture device's clock runs against the caller's chronometer, and
// how much to stretch or squeeze each stretch of audio so that the time line
// of the recording stays on that chronometer.
#pragma once

#include <Quorvex/Sonara/AudioReaderOptions.h>

#include <cstdint>
#include <deque>
#include <limits>

namespace Quorvex {
namespace Sonara {

// Finds the line of (chronometer time, frames captured by then) over the
// last minute of observations: its slope is the device's real rate, and the
// line tells when on the chronometer a given frame was captured.
//
// An observation is not earlier than the capture it stands for, but often
// later, by however long the thread that saw it was held up: a round that
// polls, a callback that is woken late, a platform that reads its packets in
// bursts. So the meter fits the lower envelope of the observations (the line
// under all of them that lies closest to them on the whole), which late ones
// do not move, rather than a line through their middle, which follows every
// delay; the rare observation far earlier than its neighbours (a platform's
// mistimed packet) is left out. It gives a figure only once the envelope is
// tight enough over a long enough span that the figure is within about
// kConfidencePpm (one standard error) of the device's rate.
class ClockDriftMeter {
public:
    // Observations spanning less than this give no figure yet.
    static constexpr double kMinSpanUs = 3e6;
    static constexpr double kWindowUs = 60e6;
    // The figure is given once its estimated standard error is at most this.
    static constexpr double kConfidencePpm = 1.5;

    explicit ClockDriftMeter(double nominalRate) : m_nominalRate(nominalRate) {}

    // `frames` frames of the input's time line had been captured at
    // chronometer time `timeUs` or earlier. Observations must come in time
    // order; one that goes back in time or in frames starts the fit afresh.
    void Observe(std::int64_t timeUs, std::uint64_t frames);
    // Forgets everything: another device, or another stream of it.
    void Reset();
    // The input's time line broke (silence stands for audio that was not
    // captured, or captured audio was left out): observations from before
    // no longer sit on one line with later ones. The meter starts its fit
    // afresh, but keeps the device's rate as last measured, pinned anew to
    // the observations that follow, until the new fit is as sure.
    void Restart();

    // Whether the meter is sure of its figure and has a line to give times
    // by. Once sure, it stays so until Reset (after Restart, from the next
    // observation on): the figure changes only to that of a fit as sure,
    // and meanwhile the last sure rate is pinned to the observations.
    bool IsMeasured() const { return m_measured && m_fitted; }
    // Parts per million the device runs fast (negative: slow); 0 until
    // measured.
    double DriftPpm() const { return m_measured ? RawDriftPpm() : 0.0; }
    // The standard error of the present fit, in parts per million (infinite
    // while there is no fit).
    double UncertaintyPpm() const { return m_uncertaintyPpm; }
    // Chronometer time (microseconds) at which frame `frames` was captured,
    // by the fit (the earliest time the observations allow, give or take the
    // shortest delay); only meaningful once measured.
    double TimeOfFrame(double frames) const;

private:
    struct Point {
        std::int64_t timeUs;
        std::uint64_t frames;
    };
    void Fit();
    double RawDriftPpm() const { return (1.0 / (1.0 + m_lag) - 1.0) * 1e6; }

    double m_nominalRate;
    std::deque<Point> m_points;
    bool m_fitted = false;
    bool m_measured = false;
    // The fit: a frame at x microseconds of nominal position past the
    // origin was captured at m_originTime + x + m_intercept + m_lag * x.
    std::int64_t m_originTime = 0;
    std::uint64_t m_originFrames = 0;
    double m_intercept = 0.0;
    double m_lag = 0.0;
    double m_uncertaintyPpm = std::numeric_limits<double>::infinity();
    // The rate of the last sure fit, kept while the present one is not as
    // sure (after a restart, or while delays loosen it).
    double m_sureLag = 0.0;
};

// Keeps a converter's output on the chronometer: before each stretch of
// input it says how many output frames to add (or, negative, remove) over
// the stretch, so that the output's position follows the time the meter
// gives the input, corrected smoothly. It follows a device's rate up to
// kMaxDriftPpm off the chronometer (a device further off is followed at that
// limit: it is saturated, and the rest of its drift stays in the recording),
// and on top of the rate works off an offset by at most kMaxSettle of each
// stretch, within the same limit.
class DriftCompensation {
public:
    static constexpr double kMaxDriftPpm = AudioReaderOptions::kMaxFollowedClockDriftPpm;
    static constexpr double kMaxSettle = 0.001;
    // The most a stretch is ever changed, as a share of its nominal length:
    // that of the slowest device followed, settling included.
    static constexpr double kMaxCorrection = 1.0 / (1.0 - kMaxDriftPpm * 1e-6) - 1.0;
    // How long an offset takes to be worked off (at most kMaxSettle of the
    // stretch at a time). Short: a converter that adds frames only in steps
    // (of 1/1024 of the stretch, when it converts nothing but the clock)
    // leaves an offset about this long over a step before it is taken up.
    static constexpr double kSettleUs = 0.25e6;

    // `frames` input frames are about to be converted, after `inputBefore`
    // input frames; the output so far reaches `outputUs` on the time line
    // (including what the converter holds). Returns the output frames to add
    // over the stretch at `outputRate`; 0 while the meter has no figure. The
    // first call after the meter has one takes the present offset as the one
    // to keep.
    int Plan(const ClockDriftMeter& meter, std::uint64_t inputBefore, std::uint32_t frames, double inputRate,
             double outputUs, double outputRate);
    // How far the output is ahead of where it should be, in microseconds, as
    // of the last plan.
    double OffsetUs() const { return m_offsetUs; }
    // Whether the last plan met the limit of the rate it follows, and the
    // parts per million of the device's drift it left unfollowed (0 when
    // not saturated).
    bool IsSaturated() const { return m_unfollowedPpm != 0.0; }
    double UnfollowedPpm() const { return m_unfollowedPpm; }
    void Reset();

private:
    bool m_anchored = false;
    double m_anchorUs = 0.0;
    double m_offsetUs = 0.0;
    double m_unfollowedPpm = 0.0;
};

} // namespace Sonara
} // namespace Quorvex
