/*
 * Fits a least-squares line through pairs of chronometer time and captured frames, and turns it
 * into a count of frames to add to or take from each stretch of audio. Observe adds a point, drops
 * old ones and refits; TimeOfFrame reads the line backwards, from frame to time. Plan asks it for
 * the start and end of a stretch, fixes an anchor on its first measured call, and then steers the
 * output back towards that anchor.
 */
#include "Win/ClockDrift.h"

#include <algorithm>
#include <cmath>

namespace Quorvex {
namespace Sonara {
namespace {

// Enough points that a few late rounds do not tilt the line.
constexpr std::size_t kMinPoints = 8;

} // namespace

void ClockDriftMeter::Reset()
{
    points_.clear();
    measured_ = false;
    slope_ = 0.0;
}

void ClockDriftMeter::Observe(std::int64_t timeUs, std::uint64_t frames)
{
    // A falling frame count also starts afresh; the unsigned differences in Fit would otherwise
    // wrap.
    if (!points_.empty() && (timeUs < points_.back().timeUs || frames < points_.back().frames)) {
        Reset();
    }
    points_.push_back({timeUs, frames});
    while (points_.size() > 2 && static_cast<double>(timeUs - points_.front().timeUs) > kWindowUs) {
        points_.pop_front();
    }
    Fit();
}

void ClockDriftMeter::Fit()
{
    measured_ = false;
    if (points_.size() < kMinPoints ||
        static_cast<double>(points_.back().timeUs - points_.front().timeUs) < kMinSpanUs) {
        return;
    }
    // Least squares about the window's first point, so that the sums stay
    // small however long the recording runs.
    const Point& origin = points_.front();
    double sumT = 0.0;
    double sumF = 0.0;
    for (const Point& p : points_) {
        sumT += static_cast<double>(p.timeUs - origin.timeUs);
        sumF += static_cast<double>(p.frames - origin.frames);
    }
    const double n = static_cast<double>(points_.size());
    const double meanT = sumT / n;
    const double meanF = sumF / n;
    double stt = 0.0;
    double stf = 0.0;
    for (const Point& p : points_) {
        const double t = static_cast<double>(p.timeUs - origin.timeUs) - meanT;
        const double f = static_cast<double>(p.frames - origin.frames) - meanF;
        stt += t * t;
        stf += t * f;
    }
    // With no frames gained over the window the slope would be 0, and TimeOfFrame divides by it.
    if (stt <= 0.0 || stf <= 0.0) {
        return;
    }
    slope_ = stf / stt;
    meanTime_ = static_cast<double>(origin.timeUs) + meanT;
    meanFrames_ = static_cast<double>(origin.frames) + meanF;
    measured_ = true;
}

double ClockDriftMeter::TimeOfFrame(double frames) const
{
    return measured_ ? meanTime_ + (frames - meanFrames_) / slope_ : 0.0;
}

void DriftCompensation::Reset()
{
    anchored_ = false;
    anchorUs_ = 0.0;
    offsetUs_ = 0.0;
}

int DriftCompensation::Plan(const ClockDriftMeter& meter, std::uint64_t inputBefore, std::uint32_t frames,
                            double inputRate, double outputUs, double outputRate)
{
    if (!meter.IsMeasured() || frames == 0 || inputRate <= 0.0 || outputRate <= 0.0) {
        return 0;
    }
    const double start = meter.TimeOfFrame(static_cast<double>(inputBefore));
    if (!anchored_) {
        // The output's present distance from the input becomes the reference, so the first offset
        // is 0.
        anchorUs_ = start - outputUs;
        anchored_ = true;
    }
    // Where the output stands against where the input's capture time puts it.
    offsetUs_ = outputUs - (start - anchorUs_);
    const double stretchUs = meter.TimeOfFrame(static_cast<double>(inputBefore + frames)) - start;
    const double nominalUs = frames * 1e6 / inputRate;
    // Only a share of the offset is worked off per stretch. For 480 frames at 48000 Hz the nominal
    // length is 10000 us and the share 0.01, so an output 3000 us ahead is shortened by 30 us:
    // -1.44 frames at 48000 Hz, rounded to -1. The clamp allows 50 us either way.
    const double share = std::min(1.0, nominalUs / kSettleUs);
    double wantedUs = stretchUs - offsetUs_ * share;
    wantedUs = std::clamp(wantedUs, nominalUs * (1.0 - kMaxCorrection), nominalUs * (1.0 + kMaxCorrection));
    return static_cast<int>(std::lround((wantedUs - nominalUs) * outputRate / 1e6));
}

} // namespace Sonara
} // namespace Quorvex
