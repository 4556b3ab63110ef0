/*
 * Gathers a recording's measurements block by block and turns them into one HTML page with three
 * SVG plots, a table and a list of machine changes. AddBlock reduces the samples to a few points,
 * so the audio itself is not kept. Html combines the gathered lists with a Summary from the
 * caller, which supplies the table's figures. Frame positions are divided by the sample rate, so
 * the plots share an axis in seconds. Blocks have to come in time order, because the lines join
 * points as they were added. Write stores the finished page.
 */
#include "RecordingReport.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace SonaraRec {

namespace {

// The plots' geometry, in the SVG's own units (one a CSS pixel).
constexpr double kWidth = 960.0;
// The 34 units below kBottom hold the time labels (baseline at 212) and the unit "s" (at 226); the
// 64 left of kLeft hold the value labels.
constexpr double kHeight = 230.0;
constexpr double kLeft = 64.0;
constexpr double kRight = 940.0;
constexpr double kTop = 16.0;
constexpr double kBottom = 196.0;
// More points than this in one plot are drawn as that many (the extreme of
// each stretch): an hour of 200 ms blocks is 18 000.
constexpr std::size_t kMaxPoints = 1400;

QString Number(double v, int decimals) { return QString::number(v, 'f', decimals); }

// A step of 1, 2 or 5 times a power of ten, giving about `count` ticks over `span`.
double NiceStep(double span, int count)
{
    // Written as a negation so that NaN is caught along with zero and negative spans, for which
    // the logarithm below has no use.
    if (!(span > 0.0)) {
        return 1.0;
    }
    // A span of 60 with 4 ticks gives raw 15 and power 10; 10 is too small, so the step is 20.
    const double raw = span / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        if (raw <= m * power) {
            return m * power;
        }
    }
    // Reached only if rounding leaves raw a hair above 10 * power.
    return 10.0 * power;
}

// Thins a long series to kMaxPoints, keeping from each stretch a real point with its own time, so
// short spikes survive where an average would flatten them. Levels need keepHighest: they are
// negative dB values, and the largest magnitude would pick the quietest block. Deviation and drift
// go by magnitude, as either sign matters.
std::vector<RecordingReport::Point> Reduce(const std::vector<RecordingReport::Point>& points, bool keepHighest)
{
    if (points.size() <= kMaxPoints) {
        return points;
    }
    std::vector<RecordingReport::Point> out;
    // 18 000 points give 12.86 per stretch: the first takes points 0 to 11, the second 12 to 24.
    // As the quotient is above 1 here, no stretch is empty and points[from] exists.
    const double per = static_cast<double>(points.size()) / kMaxPoints;
    for (std::size_t b = 0; b < kMaxPoints; ++b) {
        const auto from = static_cast<std::size_t>(b * per);
        const auto to = std::min(points.size(), static_cast<std::size_t>((b + 1) * per));
        RecordingReport::Point best = points[from];
        for (std::size_t i = from; i < to; ++i) {
            const bool better =
                keepHighest ? points[i].value > best.value : std::fabs(points[i].value) > std::fabs(best.value);
            if (better) {
                best = points[i];
            }
        }
        out.push_back(best);
    }
    return out;
}

// Maps seconds and values to SVG units. xMax must be above zero and yMax above yMin, as both spans
// are divisors; Html chooses its ranges so. Values outside are clamped to the edge: silence at
// -120 dB is drawn on the bottom line of the -60 to 0 plot.
struct Axes {
    double xMax;
    double yMin;
    double yMax;
    double X(double at) const { return kLeft + (kRight - kLeft) * std::clamp(at / xMax, 0.0, 1.0); }
    // SVG's y grows downwards, so larger values are subtracted from kBottom: -30 on the -60 to 0
    // scale lands at 196 - 180 * 0.5 = 106.
    double Y(double v) const { return kBottom - (kBottom - kTop) * std::clamp((v - yMin) / (yMax - yMin), 0.0, 1.0); }
};

// The word serves both as the label in the plot and as a CSS class of the event's group.
const char* EventName(RecordingReport::SourceEvent kind)
{
    switch (kind) {
    case RecordingReport::SourceEvent::Lost:
        return "lost";
    case RecordingReport::SourceEvent::Resumed:
        return "resumed";
    case RecordingReport::SourceEvent::Moved:
        return "moved";
    }
    return "?";
}

// The same colours are written out again in the page's key in Html; change both together.
const char* EventColour(RecordingReport::SourceEvent kind)
{
    switch (kind) {
    case RecordingReport::SourceEvent::Lost:
        return "#c0392b";
    case RecordingReport::SourceEvent::Resumed:
        return "#27ae60";
    case RecordingReport::SourceEvent::Moved:
        return "#8e44ad";
    }
    return "#000000";
}

// The frame of a plot: its background (a colour of its own, by which the
// page's tests find it), grid, tick labels and the axis' unit.
QString Frame(const Axes& axes, const char* background, const QString& unit, int decimals)
{
    QString s;
    s += QStringLiteral("<rect class=\"plot-area\" x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\"/>\n")
             .arg(kLeft)
             .arg(kTop)
             .arg(kRight - kLeft)
             .arg(kBottom - kTop)
             .arg(QLatin1String(background));
    const double yStep = NiceStep(axes.yMax - axes.yMin, 4);
    // Starts at the first multiple of the step inside the range: -10 to 110 with step 50 gives 0,
    // 50 and 100. The small allowance keeps the last tick when repeated adding has drifted just
    // past yMax.
    for (double v = std::ceil(axes.yMin / yStep) * yStep; v <= axes.yMax + yStep * 1e-6; v += yStep) {
        const double y = axes.Y(v);
        // The label sits 4 units below the grid line's y because text is placed by its baseline.
        s += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#d0d0d0\" stroke-width=\"0.5\"/>"
                            "<text x=\"%4\" y=\"%5\" text-anchor=\"end\">%6</text>\n")
                 .arg(kLeft)
                 .arg(Number(y, 1))
                 .arg(kRight)
                 .arg(kLeft - 6)
                 .arg(Number(y + 4, 1))
                 .arg(Number(std::fabs(v) < yStep * 1e-6 ? 0.0 : v, decimals));
    }
    // Ten seconds at about 8 ticks give a raw step of 1.25, so labels stand at 0, 2, 4 and on to
    // 10.
    const double xStep = NiceStep(axes.xMax, 8);
    for (double t = 0.0; t <= axes.xMax + xStep * 1e-6; t += xStep) {
        s += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"middle\">%3</text>\n")
                 .arg(Number(axes.X(t), 1))
                 .arg(kBottom + 16)
                 .arg(Number(t, xStep < 1.0 ? 1 : 0));
    }
    s += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"end\">s</text>"
                        "<text x=\"4\" y=\"%3\">%4</text>\n")
             .arg(kRight)
             .arg(kBottom + 30)
             .arg(kTop - 4)
             .arg(unit.toHtmlEscaped());
    return s;
}

QString Line(const Axes& axes, const std::vector<RecordingReport::Point>& points, const char* colour)
{
    // An empty series adds no element; the drift plot relies on this when nothing was measured.
    if (points.empty()) {
        return QString();
    }
    QStringList coordinates;
    for (const RecordingReport::Point& p : points) {
        coordinates << Number(axes.X(p.at), 1) + QLatin1Char(',') + Number(axes.Y(p.value), 1);
    }
    // A polyline of one point draws nothing, so a second point 2 units to the right makes it a
    // visible dash. Deviation has one point after a single block.
    if (points.size() == 1) {
        coordinates << Number(axes.X(points.front().at) + 2.0, 1) + QLatin1Char(',') +
                           Number(axes.Y(points.front().value), 1);
    }
    return QStringLiteral("<polyline class=\"data\" fill=\"none\" stroke=\"%1\" stroke-width=\"2\" points=\"%2\"/>\n")
        .arg(QLatin1String(colour), coordinates.join(QLatin1Char(' ')));
}

// Only the title is escaped. `id` goes in as it is, and `body` must already be SVG markup; it is
// put in last, so percent signs within it are not taken for place markers.
QString Svg(const QString& id, const QString& title, const QString& body)
{
    return QStringLiteral("<h2>%1</h2>\n<svg id=\"%2\" xmlns=\"http://www.w3.org/2000/svg\" width=\"%3\" height=\"%4\" "
                          "viewBox=\"0 0 %3 %4\" font-family=\"sans-serif\" font-size=\"11\">\n%5</svg>\n")
        .arg(title.toHtmlEscaped(), id)
        .arg(kWidth)
        .arg(kHeight)
        .arg(body);
}

} // namespace

// The rate is a divisor for every frame position, so zero or less becomes 1.
RecordingReport::RecordingReport(int sampleRate) : m_rate(sampleRate > 0 ? sampleRate : 1) {}

// Takes one block of interleaved samples, `frames * channels` values in all. `filledFrames` says
// how many of its frames are filled-in silence, and a `driftPpm` of 0 means there is no
// measurement yet.
void RecordingReport::AddBlock(std::int64_t firstFrame, const std::int16_t* samples, std::int64_t frames, int channels,
                               std::int64_t filledFrames, double deviationMs, double driftPpm)
{
    if (frames <= 0 || channels <= 0) {
        return;
    }
    const double at = static_cast<double>(firstFrame) / m_rate;
    const double end = static_cast<double>(firstFrame + frames) / m_rate;
    int peak = 0;
    for (std::int64_t i = 0; i < frames * channels; ++i) {
        // Widened to int first: the magnitude of -32768 does not fit in 16 bits.
        peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    }
    // A peak of 32768 is 0 dB and 16384 about -6. Zero has no logarithm, so silence gets -120,
    // below the -90.3 of the smallest non-zero peak.
    const double db = peak > 0 ? 20.0 * std::log10(peak / 32768.0) : -120.0;
    // A step: the block's peak over the whole block.
    m_level.push_back({at, db});
    // Two points of equal height make the line flat across the block; the next block's first point
    // then makes the vertical step.
    m_level.push_back({end, db});
    // Placed at the block's end, one point per block, unlike the level's two.
    m_deviation.push_back({end, deviationMs});
    if (driftPpm != 0.0) {
        m_drift.push_back({end, driftPpm});
    }
    // Taken from the latest block, not the largest end so far, which is another reason for adding
    // blocks in order.
    m_end = end;

    if (filledFrames > 0) {
        // The filled silence is the block's longest run of all-zero frames.
        std::int64_t bestFrom = 0;
        std::int64_t bestLength = 0;
        std::int64_t runFrom = 0;
        // Runs one step past the last frame, where `zero` is false without reading a sample, so
        // that a run reaching the block's end is closed too. With frames 1, 2 and 4 of five
        // silent, the run from 1 is stored with length 2, and the one from 4, of length 1, does
        // not replace it.
        for (std::int64_t f = 0; f <= frames; ++f) {
            bool zero = f < frames;
            for (int c = 0; zero && c < channels; ++c) {
                zero = samples[f * channels + c] == 0;
            }
            if (!zero) {
                // A strict comparison, so the first of two equally long runs is kept.
                if (f - runFrom > bestLength) {
                    bestFrom = runFrom;
                    bestLength = f - runFrom;
                }
                runFrom = f + 1;
            }
        }
        // Recorded silence may adjoin the fill: a run of 500 frames with 480 filled counts as 480
        // from the run's start.
        const std::int64_t length = std::min(bestLength, filledFrames);
        if (length > 0) {
            const double from = static_cast<double>(firstFrame + bestFrom) / m_rate;
            const double to = static_cast<double>(firstFrame + bestFrom + length) / m_rate;
            // A stretch starting less than two frames after the last one ended extends it, so an
            // outage that spans many blocks becomes one rectangle. The allowance also absorbs
            // rounding in the division to seconds.
            if (!m_filled.empty() && from - m_filled.back().to < 2.0 / m_rate) {
                m_filled.back().to = to;
            } else {
                m_filled.push_back({from, to});
            }
        }
    }
}

// `frame` is a position in the recording and is turned into seconds here, to fall on the same axis
// as the blocks.
void RecordingReport::AddSourceEvent(std::int64_t frame, SourceEvent event, unsigned count)
{
    m_events.push_back({static_cast<double>(frame) / m_rate, event, count});
}

// `at` is already in seconds, on the machine's time line. These events are listed under the plots,
// not drawn in them.
void RecordingReport::AddMachineEvent(double at, const QString& text) { m_machine.push_back({at, text}); }

QString RecordingReport::Html(const Summary& summary) const
{
    // Shared by the three plots, so equal times line up vertically. The floor of 0.1 s keeps the
    // divisor above zero when no block was added.
    const double xMax = std::max({m_end, summary.seconds, 0.1});

    // The level, the filled silence under it, the source's events over it.
    QString level;
    {
        const Axes axes{xMax, -60.0, 0.0};
        level += Frame(axes, "#eef3fa", QStringLiteral("peak, dBFS"), 0);
        // SVG paints in document order, so the rectangles must come before the line and the events
        // after it.
        for (const Stretch& s : m_filled) {
            // The data attributes carry the times themselves, without the rounding to a tenth of a
            // unit and the clamping that the drawn positions get.
            level += QStringLiteral("<rect class=\"filled\" data-from=\"%1\" data-to=\"%2\" x=\"%3\" y=\"%4\" "
                                    "width=\"%5\" height=\"%6\" fill=\"#f6d5a8\"/>\n")
                         .arg(Number(s.from, 4), Number(s.to, 4), Number(axes.X(s.from), 1))
                         .arg(kTop)
                         .arg(Number(std::max(1.0, axes.X(s.to) - axes.X(s.from)), 1))
                         .arg(kBottom - kTop);
        }
        level += Line(axes, Reduce(m_level, true), "#1f5fa8");
        for (const Event& e : m_events) {
            const double x = axes.X(e.at);
            level +=
                QStringLiteral("<g class=\"event %1\" data-at=\"%2\"><line x1=\"%3\" y1=\"%4\" x2=\"%3\" y2=\"%5\" "
                               "stroke=\"%6\" stroke-width=\"2\"/><text x=\"%7\" y=\"%8\" fill=\"%6\">%1</text></g>\n")
                    .arg(QLatin1String(EventName(e.kind)), Number(e.at, 3), Number(x, 1))
                    .arg(kTop)
                    .arg(kBottom)
                    .arg(QLatin1String(EventColour(e.kind)), Number(x + 3, 1))
                    .arg(kTop + 12);
        }
    }

    QString deviation;
    {
        // The scale spans at least 5 ms either way, so tiny deviations are not blown up to fill
        // the plot.
        double largest = 5.0;
        for (const Point& p : m_deviation) {
            largest = std::max(largest, std::fabs(p.value));
        }
        // Rounds the limit up to a tidy number: a largest deviation of 12 gives 20, and 37 gives
        // 50. The axis is symmetrical, which keeps zero in the middle.
        const double top = NiceStep(largest, 1) * std::ceil(largest / NiceStep(largest, 1));
        const Axes axes{xMax, -top, top};
        deviation += Frame(axes, "#eef8f0", QStringLiteral("time line - wall clock, ms"), 0);
        deviation += Line(axes, Reduce(m_deviation, false), "#1e7a3c");
    }

    QString drift;
    {
        // Starting both at 0 keeps the zero line in view even when all drifts have one sign.
        double low = 0.0;
        double high = 0.0;
        for (const Point& p : m_drift) {
            low = std::min(low, p.value);
            high = std::max(high, p.value);
        }
        // The margin keeps the range at least 20 ppm wide, also with no points. Drifts of 80 to
        // 100 give an axis from -10 to 110.
        const double margin = std::max(10.0, (high - low) * 0.1);
        const Axes axes{xMax, low - margin, high + margin};
        drift += Frame(axes, "#faf1ea", QStringLiteral("source clock, ppm"), 0);
        if (m_drift.empty()) {
            drift += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"middle\">not measured</text>\n")
                         .arg((kLeft + kRight) / 2)
                         .arg((kTop + kBottom) / 2);
        }
        drift += Line(axes, Reduce(m_drift, false), "#b5541c");
    }

    // Builds a table row. The texts are escaped here, so callers pass them plain; `id` goes in as
    // it is. All four go in through one arg call, so a percent sign in a value is not taken for a
    // place marker.
    auto row = [](const char* id, const QString& label, const QString& value, const QString& unit) {
        return QStringLiteral("<tr><th>%1</th><td id=\"%2\">%3</td><td>%4</td></tr>\n")
            .arg(label.toHtmlEscaped(), QLatin1String(id), value.toHtmlEscaped(), unit.toHtmlEscaped());
    };
    QString table;
    table += row("seconds", QStringLiteral("recorded"), Number(summary.seconds, 3), QStringLiteral("s"));
    table += row("frames", QStringLiteral("frames"), QString::number(summary.frames), QString());
    table += row("blocks", QStringLiteral("blocks"), QString::number(summary.blocks), QString());
    table += row("silenceSeconds", QStringLiteral("silence filled in"), Number(summary.silenceSeconds, 3),
                 QStringLiteral("s"));
    table += row("silentBlocks", QStringLiteral("blocks silent throughout"), QString::number(summary.silentBlocks),
                 QString());
    table += row("discontinuities", QStringLiteral("time stamp discontinuities"),
                 QString::number(summary.discontinuities), QString());
    table += row("largestDeviationMs", QStringLiteral("largest stamp deviation"), Number(summary.largestDeviationMs, 1),
                 QStringLiteral("ms"));
    // Exactly 0 stands for "not measured", as in AddBlock, and the unit is then left empty.
    table += row("clockDriftPpm", QStringLiteral("source clock against the wall clock"),
                 summary.clockDriftPpm == 0.0 ? QStringLiteral("not measured") : Number(summary.clockDriftPpm, 1),
                 summary.clockDriftPpm == 0.0
                     ? QString()
                     : (summary.followClock ? QStringLiteral("ppm, followed") : QStringLiteral("ppm")));
    table +=
        row("sourceLost", QStringLiteral("source lost"), QString::number(summary.sourceLost), QStringLiteral("times"));
    table += row("sourceResumed", QStringLiteral("source resumed"), QString::number(summary.sourceResumed),
                 QStringLiteral("times"));
    table += row("movedToNewOutput", QStringLiteral("moved to a new default output"),
                 QString::number(summary.movedToNewOutput), QStringLiteral("times"));

    QString changes;
    for (const MachineEvent& e : m_machine) {
        changes += QStringLiteral("<li>at %1 s of the machine's time line: %2</li>\n")
                       .arg(Number(e.at, 2), e.text.toHtmlEscaped());
    }

    // The nine values are filled in by a single arg call, so a source or file name containing
    // something like %3 is kept literally. That overload takes at most nine, which is why the list
    // of changes is joined to the drift plot. Style and plots are inline, so the page loads
    // nothing else.
    return QStringLiteral(
               "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
               "<title>Recording of %1</title>\n"
               "<style>body{font-family:sans-serif;margin:16px;color:#222;background:#fff}"
               "table{border-collapse:collapse}th,td{padding:2px 10px;text-align:left}"
               "th{font-weight:normal;color:#555}h2{font-size:15px;margin:18px 0 4px}"
               ".key span{display:inline-block;width:12px;height:12px;margin:0 4px 0 12px;vertical-align:middle}"
               "</style>\n</head>\n<body>\n"
               "<h1 style=\"font-size:18px\">%2: %1</h1>\n<p>into %3 (%4)%5</p>\n<table>\n%6</table>\n"
               "%7<p class=\"key\"><span style=\"background:#1f5fa8\"></span>peak of each block"
               "<span style=\"background:#f6d5a8\"></span>silence filled in"
               "<span style=\"background:#c0392b\"></span>source lost"
               "<span style=\"background:#27ae60\"></span>resumed"
               "<span style=\"background:#8e44ad\"></span>moved to a new default output</p>\n"
               "%8%9</body>\n</html>\n")
        .arg(summary.source.toHtmlEscaped(),
             summary.interrupted ? QStringLiteral("Interrupted") : QStringLiteral("Done"),
             summary.output.toHtmlEscaped(), summary.quality.toHtmlEscaped(),
             summary.resume ? QString() : QStringLiteral(", --no-resume"), table,
             Svg(QStringLiteral("level"), QStringLiteral("Level, filled-in silence and the source's events"), level),
             Svg(QStringLiteral("deviation"), QStringLiteral("The time line against the wall clock"), deviation),
             Svg(QStringLiteral("drift"),
                 summary.followClock ? QStringLiteral("The source's clock drift (followed)")
                                     : QStringLiteral("The source's clock drift"),
                 drift) +
                 (changes.isEmpty()
                      ? QString()
                      : QStringLiteral("<h2>Machine changes</h2>\n<ul>\n") + changes + QStringLiteral("</ul>\n")));
}

// On failure returns false and sets `error`, which must not be null.
bool RecordingReport::Write(const QString& path, const Summary& summary, QString* error) const
{
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failure leaves an
    // earlier report at this path as it was.
    QSaveFile file(path);
    // The order matters: each step runs only if the one before succeeded, so commit is not reached
    // after a failed write.
    if (!file.open(QIODevice::WriteOnly) || file.write(Html(summary).toUtf8()) < 0 || !file.commit()) {
        *error = QStringLiteral("cannot write the report %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace SonaraRec
