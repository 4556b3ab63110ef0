// sonara-rec record --report: one self-contained page picturing the
// recording, whose figures are the summary's, and whose plots, rendered by a
// browser, hold what was recorded.
#include "ToolRun.h"

#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>

#include <unistd.h>

#include <cmath>

namespace {

using namespace ToolTests;

const QString kCoreAudioMicrophone = QStringLiteral("{0.0.1.00000000}.{e1b2c3d4-0a1b-4c2d-8e3f-405162738495}");

struct Recorded {
    QJsonObject done; // the summary, as --json gives it
    QString page;
};

// Records with --json and --report, and reads both.
Recorded RecordWithReport(const QStringList& arguments, const QString& page)
{
    Recorded r;
    const ToolRun run = Tool(arguments + QStringList{QStringLiteral("--json"), QStringLiteral("--report"), page});
    EXPECT_EQ(0, run.exitCode) << run.err.toStdString();
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (!lines.isEmpty()) {
        r.done = QJsonDocument::fromJson(lines.back().toUtf8()).object();
    }
    QFile file(page);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << page.toStdString();
    r.page = QString::fromUtf8(file.readAll());
    return r;
}

QString Field(const QString& page, const char* id)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("id=\"%1\">([^<]*)<").arg(QLatin1String(id))).match(page);
    return m.hasMatch() ? m.captured(1) : QStringLiteral("(missing)");
}

TEST(ToolReportThreads, ThePagesFiguresAreTheSummarysAndItDrawsWhatHappened)
{
    QTemporaryDir dir;
    // The microphone goes at 2 s of the machine's time and is back at 4 s.
    const Recorded r =
        RecordWithReport({QStringLiteral("--machine"), Machines("coreaudio.json"), QStringLiteral("record"),
                          QStringLiteral("--source"), kCoreAudioMicrophone, QStringLiteral("--seconds"),
                          QStringLiteral("7"), dir.filePath(QStringLiteral("take.wav"))},
                         dir.filePath(QStringLiteral("take.html")));
    ASSERT_EQ(QStringLiteral("done"), r.done[QStringLiteral("event")].toString());
    EXPECT_EQ(dir.filePath(QStringLiteral("take.html")), r.done[QStringLiteral("report")].toString());
    const QString& page = r.page;

    // Every figure of the summary, as the summary gives it.
    for (const auto& [id, decimals] :
         {std::pair<const char*, int>{"seconds", 3}, {"silenceSeconds", 3}, {"largestDeviationMs", 1}}) {
        EXPECT_EQ(QString::number(r.done[QLatin1String(id)].toDouble(), 'f', decimals), Field(page, id)) << id;
    }
    for (const char* id :
         {"frames", "blocks", "silentBlocks", "discontinuities", "sourceLost", "sourceResumed", "movedToNewOutput"}) {
        EXPECT_EQ(QString::number(r.done[QLatin1String(id)].toInt(-1)), Field(page, id)) << id;
    }
    const QJsonValue drift = r.done[QStringLiteral("clockDriftPpm")];
    EXPECT_EQ(drift.isNull() ? QStringLiteral("not measured") : QString::number(drift.toDouble(), 'f', 1),
              Field(page, "clockDriftPpm"))
        << Field(page, "clockDriftPpm").toStdString();
    EXPECT_EQ(1, r.done[QStringLiteral("sourceLost")].toInt());
    EXPECT_EQ(1, r.done[QStringLiteral("sourceResumed")].toInt());

    // One mark for each of the source's events, the loss before the return.
    const auto marks = [&](const char* kind) {
        QList<double> at;
        QRegularExpressionMatchIterator it =
            QRegularExpression(QStringLiteral("class=\"event %1\" data-at=\"([0-9.]+)\"").arg(QLatin1String(kind)))
                .globalMatch(page);
        while (it.hasNext()) {
            at << it.next().captured(1).toDouble();
        }
        return at;
    };
    const QList<double> lost = marks("lost");
    const QList<double> resumed = marks("resumed");
    ASSERT_EQ(1, lost.size());
    ASSERT_EQ(1, resumed.size());
    EXPECT_EQ(0, marks("moved").size());
    EXPECT_GT(lost.front(), 1.0);
    EXPECT_LT(lost.front(), resumed.front());
    EXPECT_LT(resumed.front(), 5.0);

    // The filled-silence stretches add up to the summary's figure and lie
    // where the source was away.
    double filled = 0.0;
    int stretches = 0;
    QRegularExpressionMatchIterator it =
        QRegularExpression(QStringLiteral("class=\"filled\" data-from=\"([0-9.]+)\" data-to=\"([0-9.]+)\""))
            .globalMatch(page);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const double from = m.captured(1).toDouble();
        const double to = m.captured(2).toDouble();
        EXPECT_GE(from, lost.front() - 0.25);
        EXPECT_LE(to, 5.0);
        filled += to - from;
        ++stretches;
    }
    EXPECT_GE(stretches, 1);
    EXPECT_NEAR(r.done[QStringLiteral("silenceSeconds")].toDouble(), filled, 0.02);

    // Self-contained: nothing fetched, nothing run.
    for (const char* outside : {"<script", "src=", "href=", "url(", "@import"}) {
        EXPECT_EQ(-1, page.indexOf(QLatin1String(outside))) << outside;
    }
    EXPECT_EQ(3, page.count(QStringLiteral("<svg ")));
}

// Whether `pixel` is within `tolerance` of `colour`.
bool Near(QRgb pixel, QRgb colour, int tolerance)
{
    return std::abs(qRed(pixel) - qRed(colour)) <= tolerance && std::abs(qGreen(pixel) - qGreen(colour)) <= tolerance &&
           std::abs(qBlue(pixel) - qBlue(colour)) <= tolerance;
}

// Whether `pixel` is of the line's colour, whatever the smoothing of its
// edges mixed into it: strongly coloured (not the pale background, not the
// grey grid or the black text) and with the line's strongest channel.
bool OfLine(QRgb pixel, QRgb line)
{
    const auto strongest = [](QRgb c) {
        const int r = qRed(c), g = qGreen(c), b = qBlue(c);
        return r >= g && r >= b ? 0 : (g >= b ? 1 : 2);
    };
    const int chroma =
        std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) - std::min({qRed(pixel), qGreen(pixel), qBlue(pixel)});
    return chroma > 50 && strongest(pixel) == strongest(line);
}

TEST(ToolReportThreads, ChromiumRendersEveryPlotWithItsData)
{
    QString chromium;
    for (const char* name : {"chromium", "chromium-browser"}) {
        chromium = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!chromium.isEmpty()) {
            break;
        }
    }
    if (chromium.isEmpty()) {
        GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs Debian's package): the page is not "
                        "rendered";
    }
    QTemporaryDir dir;
    // A skewed microphone, followed: the drift plot has its figures too.
    const QString pagePath = dir.filePath(QStringLiteral("take.html"));
    const Recorded r =
        RecordWithReport({QStringLiteral("--machine"), Fixture("skewed-microphone.json"), QStringLiteral("record"),
                          QStringLiteral("--source"), QStringLiteral("{0.0.1.00000000}.{skewed}"),
                          QStringLiteral("--follow-clock"), QStringLiteral("--seconds"), QStringLiteral("5"),
                          dir.filePath(QStringLiteral("take.wav"))},
                         pagePath);
    ASSERT_FALSE(r.page.isEmpty());

    const QString png = dir.filePath(QStringLiteral("take.png"));
    QStringList arguments{QStringLiteral("--headless"),
                          QStringLiteral("--disable-gpu"),
                          QStringLiteral("--disable-quic"),
                          QStringLiteral("--no-first-run"),
                          QStringLiteral("--disable-background-networking"),
                          QStringLiteral("--disable-component-update"),
                          QStringLiteral("--disable-sync"),
                          QStringLiteral("--hide-scrollbars"),
                          QStringLiteral("--user-data-dir=") + dir.filePath(QStringLiteral("profile")),
                          QStringLiteral("--window-size=1000,1300"),
                          QStringLiteral("--screenshot=") + png,
                          QStringLiteral("file://") + pagePath};
    if (geteuid() == 0) {
        arguments.prepend(QStringLiteral("--no-sandbox")); // Chromium refuses to start as root with its sandbox
    }
    QProcess browser;
    browser.start(chromium, arguments);
    ASSERT_TRUE(browser.waitForStarted());
    ASSERT_TRUE(browser.waitForFinished(120000)) << "chromium did not finish";
    ASSERT_EQ(0, browser.exitCode()) << browser.readAllStandardError().toStdString();
    const QImage image(png);
    ASSERT_FALSE(image.isNull()) << "no PNG from chromium";

    // Each plot found by its background colour: a large area, with its data
    // line drawn in it.
    const struct {
        const char* plot;
        QRgb background;
        QRgb line;
    } plots[] = {
        {"level", qRgb(0xee, 0xf3, 0xfa), qRgb(0x1f, 0x5f, 0xa8)},
        {"deviation", qRgb(0xee, 0xf8, 0xf0), qRgb(0x1e, 0x7a, 0x3c)},
        {"drift", qRgb(0xfa, 0xf1, 0xea), qRgb(0xb5, 0x54, 0x1c)},
    };
    for (const auto& p : plots) {
        SCOPED_TRACE(p.plot);
        int left = image.width();
        int right = -1;
        int top = image.height();
        int bottom = -1;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (Near(image.pixel(x, y), p.background, 2)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        ASSERT_GT(right - left, 600) << "no plot area of this colour in the picture";
        ASSERT_GT(bottom - top, 100);
        int drawn = 0;
        for (int y = top; y <= bottom; ++y) {
            for (int x = left; x <= right; ++x) {
                drawn += OfLine(image.pixel(x, y), p.line) ? 1 : 0;
            }
        }
        EXPECT_GT(drawn, 150) << "the plot area is blank";
    }
}

} // namespace
