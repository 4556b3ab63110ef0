#include "Win/Reader/ClockDrift.h"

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
// A point is far earlier than its neighbours (kNeighbours on each side)
// when it lies below the lowest of them by more than kOutlierDelays typical
// steps from one observation to the next and kOutlierFloorUs; found and
// left out in up to kOutlierPasses passes.
constexpr std::size_t kNeighbours = 4;
constexpr double kOutlierDelays = 4.0;
constexpr double kOutlierFloorUs = 100.0;
constexpr int kOutlierPasses = 3;

struct Xy {
    double x;
    double y;
};

// Whether b lies on or below the line from o to a, seen from the left.
double Cross(const Xy& o, const Xy& a, const Xy& b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

} // namespace

void ClockDriftMeter::Reset()
{
    m_points.clear();
    m_fitted = false;
    m_measured = false;
    m_intercept = 0.0;
    m_lag = 0.0;
    m_uncertaintyPpm = std::numeric_limits<double>::infinity();
    m_sureLag = 0.0;
}

void ClockDriftMeter::Restart()
{
    m_points.clear();
    m_fitted = false;
    m_uncertaintyPpm = std::numeric_limits<double>::infinity();
}

void ClockDriftMeter::Observe(std::int64_t timeUs, std::uint64_t frames)
{
    if (!m_points.empty() && (timeUs < m_points.back().timeUs || frames < m_points.back().frames)) {
        Reset();
    }
    if (m_nominalRate <= 0.0) {
        return;
    }
    m_points.push_back({timeUs, frames});
    while (m_points.size() > 2 && static_cast<double>(timeUs - m_points.front().timeUs) > kWindowUs) {
        m_points.pop_front();
    }
    Fit();
}

namespace {

// The envelope of points (x never decreasing): the line under every point
// that lies closest to them all, which is the lower convex hull's edge above
// the mean position. False when the points give none.
bool EnvelopeOf(const std::vector<Xy>& xy, double* slope, double* intercept)
{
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
    if (hull.size() < 2) {
        return false;
    }
    meanX /= static_cast<double>(xy.size());
    std::size_t edge = 0;
    while (edge + 2 < hull.size() && hull[edge + 1].x < meanX) {
        ++edge;
    }
    const Xy& left = hull[edge];
    const Xy& right = hull[edge + 1];
    if (!(right.x > left.x)) {
        return false;
    }
    *slope = (right.y - left.y) / (right.x - left.x);
    *intercept = left.y - *slope * left.x;
    return true;
}

double Quantile(std::vector<double> values, double share)
{
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at];
}

} // namespace

void ClockDriftMeter::Fit()
{
    m_fitted = false;
    m_uncertaintyPpm = std::numeric_limits<double>::infinity();
    if (m_points.empty()) {
        return;
    }
    // About the window's first point, so that the values stay small however
    // long the recording runs: x is the nominal position in microseconds, y
    // how much later than that position the observation came.
    const Point& origin = m_points.front();
    std::vector<Xy> xy;
    xy.reserve(m_points.size());
    for (const Point& p : m_points) {
        const double x = static_cast<double>(p.frames - origin.frames) * 1e6 / m_nominalRate;
        xy.push_back({x, static_cast<double>(p.timeUs - origin.timeUs) - x});
    }
    const double span = xy.back().x - xy.front().x;

    double slope = 0.0;
    double intercept = 0.0;
    bool fitted = m_points.size() >= kMinPoints &&
                  static_cast<double>(m_points.back().timeUs - m_points.front().timeUs) >= kMinSpanUs &&
                  EnvelopeOf(xy, &slope, &intercept);
    // An observation far earlier than its neighbours is a platform's
    // mistimed packet, not a capture seen sooner than ever: the envelope
    // would rest on it. Such points are left out (against the envelope as
    // it stands, so that its slope does not hide them) and the envelope
    // found again.
    for (int pass = 0; fitted && pass < kOutlierPasses; ++pass) {
        std::vector<double> residuals;
        residuals.reserve(xy.size());
        for (const Xy& p : xy) {
            residuals.push_back(p.y - (intercept + slope * p.x));
        }
        // The typical jitter from one observation to the next, which the
        // slope (however wrong) hardly changes.
        std::vector<double> steps;
        steps.reserve(xy.size());
        for (std::size_t i = 1; i < xy.size(); ++i) {
            steps.push_back(std::abs(residuals[i] - residuals[i - 1]));
        }
        const double limit = kOutlierDelays * Quantile(steps, 0.5) + kOutlierFloorUs;
        std::vector<Xy> kept;
        kept.reserve(xy.size());
        for (std::size_t i = 0; i < xy.size(); ++i) {
            double neighbours = std::numeric_limits<double>::infinity();
            const std::size_t from = i >= kNeighbours ? i - kNeighbours : 0;
            const std::size_t to = std::min(xy.size(), i + kNeighbours + 1);
            for (std::size_t j = from; j < to; ++j) {
                if (j != i) {
                    neighbours = std::min(neighbours, residuals[j]);
                }
            }
            if (!(residuals[i] < neighbours - limit)) {
                kept.push_back(xy[i]);
            }
        }
        if (kept.size() == xy.size()) {
            break;
        }
        xy.swap(kept);
        fitted = xy.size() >= kMinPoints && EnvelopeOf(xy, &slope, &intercept);
    }

    if (fitted) {
        // How well the envelope is pinned: the scatter of the points closest
        // above it, about their own straight line, turned into the standard
        // error of that line's slope; and the envelope's own error, which
        // goes with the typical delay (the median residual) over the number
        // of points and the span.
        std::vector<double> residuals;
        residuals.reserve(xy.size());
        for (const Xy& p : xy) {
            residuals.push_back(p.y - (intercept + slope * p.x));
        }
        const std::size_t bandSize =
            std::min(residuals.size(),
                     std::max(kMinBand, static_cast<std::size_t>(kBandShare * static_cast<double>(residuals.size()))));
        const double ceiling =
            Quantile(residuals, static_cast<double>(bandSize - 1) / static_cast<double>(residuals.size() - 1));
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
        double sxx = 0.0;
        double sxr = 0.0;
        const double mx = n > 0.0 ? sumX / n : 0.0;
        const double mr = n > 0.0 ? sumR / n : 0.0;
        for (std::size_t i = 0; i < xy.size(); ++i) {
            if (residuals[i] <= ceiling) {
                sxx += (xy[i].x - mx) * (xy[i].x - mx);
                sxr += (xy[i].x - mx) * (residuals[i] - mr);
            }
        }
        if (n >= 3.0 && sxx > 0.0 && span > 0.0) {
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
            const double typicalDelay = std::max(Quantile(residuals, 0.5), 0.5);
            const double envelopeError = kEnvelopeErrorFactor * typicalDelay / (static_cast<double>(xy.size()) * span);
            m_uncertaintyPpm = std::max({scatter / std::sqrt(sxx), std::abs(bandSlope), envelopeError}) * 1e6;
        }
    }

    m_originTime = origin.timeUs;
    m_originFrames = origin.frames;
    if (fitted && m_uncertaintyPpm <= kConfidencePpm && slope > -1.0) {
        // A fit as sure as asked for: the figure from now on.
        m_intercept = intercept;
        m_lag = slope;
        m_sureLag = slope;
        m_measured = true;
        m_fitted = true;
        return;
    }
    if (!m_measured) {
        return;
    }
    // Not that sure (a fresh start, a restart, or delays that loosened the
    // fit): the last sure rate, pinned to these observations, the least
    // delayed of them that is not far earlier than the rest.
    std::vector<double> pins;
    pins.reserve(xy.size());
    for (const Xy& p : xy) {
        pins.push_back(p.y - m_sureLag * p.x);
    }
    m_intercept = pins.size() > 2 ? Quantile(pins, 1.0 / static_cast<double>(pins.size() - 1))
                                  : *std::min_element(pins.begin(), pins.end());
    m_lag = m_sureLag;
    m_fitted = true;
}

double ClockDriftMeter::TimeOfFrame(double frames) const
{
    if (!m_measured || !m_fitted) {
        return 0.0;
    }
    const double x = (frames - static_cast<double>(m_originFrames)) * 1e6 / m_nominalRate;
    return static_cast<double>(m_originTime) + x * (1.0 + m_lag) + m_intercept;
}

void DriftCompensation::Reset()
{
    m_anchored = false;
    m_anchorUs = 0.0;
    m_offsetUs = 0.0;
    m_unfollowedPpm = 0.0;
}

int DriftCompensation::Plan(const ClockDriftMeter& meter, std::uint64_t inputBefore, std::uint32_t frames,
                            double inputRate, double outputUs, double outputRate)
{
    if (!meter.IsMeasured() || frames == 0 || inputRate <= 0.0 || outputRate <= 0.0) {
        return 0;
    }
    const double start = meter.TimeOfFrame(static_cast<double>(inputBefore));
    if (!m_anchored) {
        m_anchorUs = start - outputUs;
        m_anchored = true;
    }
    // Where the output stands against where the input's capture time puts it.
    m_offsetUs = outputUs - (start - m_anchorUs);
    const double stretchUs = meter.TimeOfFrame(static_cast<double>(inputBefore + frames)) - start;
    const double nominalUs = frames * 1e6 / inputRate;
    // The device's rate, followed up to the limit.
    const double fastest = nominalUs / (1.0 + kMaxDriftPpm * 1e-6);
    const double slowest = nominalUs / (1.0 - kMaxDriftPpm * 1e-6);
    const double followedUs = std::clamp(stretchUs, fastest, slowest);
    m_unfollowedPpm = followedUs == stretchUs ? 0.0 : meter.DriftPpm() - (nominalUs / followedUs - 1.0) * 1e6;
    // The offset worked off on top, smoothly.
    const double share = std::min(1.0, nominalUs / kSettleUs);
    const double settleUs = std::clamp(-m_offsetUs * share, -nominalUs * kMaxSettle, nominalUs * kMaxSettle);
    // Never beyond the limit, settling included: a saturated device drifts
    // by exactly what is left unfollowed.
    const double wantedUs = std::clamp(followedUs + settleUs, fastest, slowest);
    return static_cast<int>(std::lround((wantedUs - nominalUs) * outputRate / 1e6));
}

} // namespace Sonara
} // namespace Quorvex
