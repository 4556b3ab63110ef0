// How a capture device's clock runs against the caller's chronometer, and
// how much to stretch or squeeze each stretch of audio so that the time line
// of the recording stays on that chronometer.
#pragma once

#include <cstdint>
#include <deque>

namespace Quorvex {
namespace Sonara {

// Fits a line through (chronometer time, frames captured by then) over the
// last minute of observations: its slope is the device's real rate, and the
// line tells when on the chronometer a given frame was captured.
class ClockDriftMeter {
public:
    // Observations spanning less than this give no figure yet.
    static constexpr double kMinSpanUs = 2e6;
    static constexpr double kWindowUs = 60e6;

    explicit ClockDriftMeter(double nominalRate) : nominalRate_(nominalRate) {}

    // `frames` frames of the input's time line had been captured at
    // chronometer time `timeUs`. Observations must come in time order; one
    // that goes back in time starts the fit afresh.
    void Observe(std::int64_t timeUs, std::uint64_t frames);
    void Reset();

    bool IsMeasured() const { return measured_; }
    // Parts per million the device runs fast (negative: slow); 0 until
    // measured.
    double DriftPpm() const { return measured_ ? (slope_ * 1e6 / nominalRate_ - 1.0) * 1e6 : 0.0; }
    // Chronometer time (microseconds) at which frame `frames` was captured,
    // by the fit; only meaningful once measured.
    double TimeOfFrame(double frames) const;

private:
    struct Point {
        std::int64_t timeUs;
        std::uint64_t frames;
    };
    void Fit();

    double nominalRate_;
    std::deque<Point> points_;
    bool measured_ = false;
    double slope_ = 0.0;    // frames per microsecond
    double meanTime_ = 0.0; // of the window
    double meanFrames_ = 0.0;
};

// Keeps a converter's output on the chronometer: before each stretch of
// input it says how many output frames to add (or, negative, remove) over
// the stretch, so that the output's position follows the time the meter
// gives the input, corrected smoothly and never by more than kMaxCorrection
// of the stretch.
class DriftCompensation {
public:
    static constexpr double kMaxCorrection = 0.005;
    // How long an offset takes to be worked off.
    static constexpr double kSettleUs = 1e6;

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
    double OffsetUs() const { return offsetUs_; }
    void Reset();

private:
    bool anchored_ = false;
    double anchorUs_ = 0.0;
    double offsetUs_ = 0.0;
};

} // namespace Sonara
} // namespace Quorvex
