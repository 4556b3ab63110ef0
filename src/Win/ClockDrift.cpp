#include "Win/ClockDrift.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace Quorvex {
namespace Sonara {
namespace {

// Enough points that the envelope rests on more than a few of them.
constexpr std::size_t kMinPoints = 8;
// The share of the points, those closest above the envelope, whose scatter
// tells how well the envelope is pinned; never fewer than kMinBand.
constexpr double kBandShare = 0.3;
constexpr std::size_t kMinBand = 6;
// The standard error of the envelope's slope, in units of the typical delay
// over the number of points and the span (from the least delayed of n/2
// points lying above the true line by about twice the median delay over
// n/2, at each end of a lever of half the span).
constexpr double kEnvelopeErrorFactor = 16.0;

struct Xy {
    double x;
    double y;
};

// Whether b lies on or below the line from o to a, seen from the left.
double Cross(const Xy& o, const Xy& a, const Xy& b)
{
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

} // namespace

void ClockDriftMeter::Reset()
{
    points_.clear();
    fitted_ = false;
    measured_ = false;
    intercept_ = 0.0;
    lag_ = 0.0;
    uncertaintyPpm_ = std::numeric_limits<double>::infinity();
    hasPrior_ = false;
    priorLag_ = 0.0;
}

void ClockDriftMeter::Restart()
{
    if (!measured_) {
        Reset();
        return;
    }
    priorLag_ = lag_;
    hasPrior_ = true;
    points_.clear();
    fitted_ = false;
    uncertaintyPpm_ = std::numeric_limits<double>::infinity();
}

void ClockDriftMeter::FitPrior()
{
    if (!hasPrior_ || points_.empty()) {
        return;
    }
    // The kept rate through the least delayed observation since the restart.
    const Point& origin = points_.front();
    double lowest = std::numeric_limits<double>::infinity();
    for (const Point& p : points_) {
        const double x = static_cast<double>(p.frames - origin.frames) * 1e6 / nominalRate_;
        lowest = std::min(lowest, static_cast<double>(p.timeUs - origin.timeUs) - x * (1.0 + priorLag_));
    }
    originTime_ = origin.timeUs;
    originFrames_ = origin.frames;
    intercept_ = lowest;
    lag_ = priorLag_;
    fitted_ = true;
}

void ClockDriftMeter::Observe(std::int64_t timeUs, std::uint64_t frames)
{
    if (!points_.empty() && (timeUs < points_.back().timeUs || frames < points_.back().frames)) {
        Reset();
    }
    if (nominalRate_ <= 0.0) {
        return;
    }
    points_.push_back({timeUs, frames});
    while (points_.size() > 2 && static_cast<double>(timeUs - points_.front().timeUs) > kWindowUs) {
        points_.pop_front();
    }
    Fit();
    if (!fitted_ || (hasPrior_ && uncertaintyPpm_ > kConfidencePpm)) {
        FitPrior();
    } else {
        hasPrior_ = false;
    }
}

void ClockDriftMeter::Fit()
{
    fitted_ = false;
    uncertaintyPpm_ = std::numeric_limits<double>::infinity();
    if (points_.size() < kMinPoints ||
        static_cast<double>(points_.back().timeUs - points_.front().timeUs) < kMinSpanUs) {
        return;
    }
    // About the window's first point, so that the values stay small however
    // long the recording runs: x is the nominal position in microseconds, y
    // how much later than that position the observation came.
    const Point& origin = points_.front();
    std::vector<Xy> xy;
    xy.reserve(points_.size());
    for (const Point& p : points_) {
        const double x = static_cast<double>(p.frames - origin.frames) * 1e6 / nominalRate_;
        xy.push_back({x, static_cast<double>(p.timeUs - origin.timeUs) - x});
    }

    // The lower convex hull (x never decreases; of equal x the lowest y).
    std::vector<Xy> hull;
    double meanX = 0.0;
    for (const Xy& p : xy) {
        meanX += p.x;
        if (!hull.empty() && hull.back().x == p.x) {
            if (p.y >= hull.back().y) {
                continue;
            }
            hull.pop_back();
        }
        while (hull.size() >= 2 && Cross(hull[hull.size() - 2], hull.back(), p) <= 0.0) {
            hull.pop_back();
        }
        hull.push_back(p);
    }
    meanX /= static_cast<double>(xy.size());
    if (hull.size() < 2) {
        return;
    }
    // The envelope: of the lines under every point, the one that lies
    // closest to them all, the hull's edge above the mean position.
    std::size_t edge = 0;
    while (edge + 2 < hull.size() && hull[edge + 1].x < meanX) {
        ++edge;
    }
    const Xy& left = hull[edge];
    const Xy& right = hull[edge + 1];
    if (!(right.x > left.x)) {
        return;
    }
    const double slope = (right.y - left.y) / (right.x - left.x);
    const double intercept = left.y - slope * left.x;

    // How well the envelope is pinned: the scatter of the points closest
    // above it, about their own straight line, turned into the standard
    // error of that line's slope.
    std::vector<double> residuals;
    residuals.reserve(xy.size());
    for (const Xy& p : xy) {
        residuals.push_back(p.y - (intercept + slope * p.x));
    }
    std::vector<double> sorted = residuals;
    const std::size_t bandSize =
        std::min(sorted.size(), std::max(kMinBand, static_cast<std::size_t>(kBandShare * static_cast<double>(sorted.size()))));
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(bandSize - 1), sorted.end());
    const double ceiling = sorted[bandSize - 1];
    double n = 0.0;
    double sumX = 0.0;
    double sumR = 0.0;
    for (std::size_t i = 0; i < xy.size(); ++i) {
        if (residuals[i] <= ceiling) {
            n += 1.0;
            sumX += xy[i].x;
            sumR += residuals[i];
        }
    }
    if (n < 3.0) {
        return;
    }
    const double mx = sumX / n;
    const double mr = sumR / n;
    double sxx = 0.0;
    double sxr = 0.0;
    for (std::size_t i = 0; i < xy.size(); ++i) {
        if (residuals[i] <= ceiling) {
            sxx += (xy[i].x - mx) * (xy[i].x - mx);
            sxr += (xy[i].x - mx) * (residuals[i] - mr);
        }
    }
    if (!(sxx > 0.0)) {
        return;
    }
    const double bandSlope = sxr / sxx;
    double sse = 0.0;
    for (std::size_t i = 0; i < xy.size(); ++i) {
        if (residuals[i] <= ceiling) {
            const double e = residuals[i] - mr - bandSlope * (xy[i].x - mx);
            sse += e * e;
        }
    }
    // The times are whole microseconds: no fit is finer than that.
    const double scatter = std::max(std::sqrt(sse / (n - 2.0)), 0.5);
    // The envelope rests on the least delayed observations of each half of
    // the window; how far above the true line they lie goes with the typical
    // delay (the median residual) over the number of observations, and the
    // slope's error with that over the span.
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double typicalDelay = std::max(sorted[sorted.size() / 2], 0.5);
    const double span = xy.back().x - xy.front().x;
    const double envelopeError = kEnvelopeErrorFactor * typicalDelay / (static_cast<double>(xy.size()) * span);
    uncertaintyPpm_ = std::max({scatter / std::sqrt(sxx), std::abs(bandSlope), envelopeError}) * 1e6;

    originTime_ = origin.timeUs;
    originFrames_ = origin.frames;
    intercept_ = intercept;
    lag_ = slope;
    fitted_ = true;
    if (uncertaintyPpm_ <= kConfidencePpm && lag_ > -1.0) {
        measured_ = true;
    }
}

double ClockDriftMeter::TimeOfFrame(double frames) const
{
    if (!measured_ || !fitted_) {
        return 0.0;
    }
    const double x = (frames - static_cast<double>(originFrames_)) * 1e6 / nominalRate_;
    return static_cast<double>(originTime_) + x * (1.0 + lag_) + intercept_;
}

void DriftCompensation::Reset()
{
    anchored_ = false;
    anchorUs_ = 0.0;
    offsetUs_ = 0.0;
    unfollowedPpm_ = 0.0;
}

int DriftCompensation::Plan(const ClockDriftMeter& meter, std::uint64_t inputBefore, std::uint32_t frames,
                            double inputRate, double outputUs, double outputRate)
{
    if (!meter.IsMeasured() || frames == 0 || inputRate <= 0.0 || outputRate <= 0.0) {
        return 0;
    }
    const double start = meter.TimeOfFrame(static_cast<double>(inputBefore));
    if (!anchored_) {
        anchorUs_ = start - outputUs;
        anchored_ = true;
    }
    // Where the output stands against where the input's capture time puts it.
    offsetUs_ = outputUs - (start - anchorUs_);
    const double stretchUs = meter.TimeOfFrame(static_cast<double>(inputBefore + frames)) - start;
    const double nominalUs = frames * 1e6 / inputRate;
    // The device's rate, followed up to the limit.
    const double fastest = nominalUs / (1.0 + kMaxDriftPpm * 1e-6);
    const double slowest = nominalUs / (1.0 - kMaxDriftPpm * 1e-6);
    const double followedUs = std::clamp(stretchUs, fastest, slowest);
    unfollowedPpm_ = followedUs == stretchUs ? 0.0 : meter.DriftPpm() - (nominalUs / followedUs - 1.0) * 1e6;
    // The offset worked off on top, smoothly.
    const double share = std::min(1.0, nominalUs / kSettleUs);
    const double settleUs =
        std::clamp(-offsetUs_ * share, -nominalUs * kMaxSettle, nominalUs * kMaxSettle);
    // Never beyond the limit, settling included: a saturated device drifts
    // by exactly what is left unfollowed.
    const double wantedUs = std::clamp(followedUs + settleUs, fastest, slowest);
    return static_cast<int>(std::lround((wantedUs - nominalUs) * outputRate / 1e6));
}

} // namespace Sonara
} // namespace Quorvex
