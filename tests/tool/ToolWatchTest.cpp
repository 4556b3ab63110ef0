// sonara-rec watch: device changes printed as they happen.
#include "ToolRun.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <csignal>

namespace {

using namespace ToolTests;

// The order is checked by positions in the output: the fixture's line about a change comes before
// the tool's report of it, and the arrival before the removal.
TEST(ToolWatchThreads, PrintsRemovalsAndArrivalsAsTheyHappen)
{
    const ToolRun run = Tool({QStringLiteral("--machine"), Fixture("unplug-microphone.json"), QStringLiteral("watch"),
                              QStringLiteral("--seconds"), QStringLiteral("3")});
    ASSERT_EQ(0, run.exitCode) << run.err.toStdString();
    const QString& out = run.out;
    const int plugged = out.indexOf(QStringLiteral("machine: plug endpoint Line In"));
    const int added = out.indexOf(QStringLiteral("added    Line In  {0.0.1.00000000}.{line-in}"));
    const int unplugged = out.indexOf(QStringLiteral("machine: unplug endpoint Microphone"));
    const int removed = out.indexOf(QStringLiteral("removed  Microphone  {0.0.1.00000000}.{microphone}"));
    // Only the first position needs a check against -1. Each later one must be greater than the
    // one before it, so a text that is missing, at -1, fails its comparison.
    EXPECT_NE(-1, plugged) << out.toStdString();
    EXPECT_LT(plugged, added) << out.toStdString();
    EXPECT_LT(added, unplugged) << out.toStdString();
    EXPECT_LT(unplugged, removed) << out.toStdString();
    EXPECT_NE(-1, out.indexOf(QStringLiteral("devices changed; before the change 2 sources:")));
}

// Each line is parsed by itself, and the names of the events and the uids of their sources are
// gathered in order, to be compared as whole lists after the loop.
TEST(ToolWatchThreads, JsonIsOneObjectALineInTheOrderOfEvents)
{
    const ToolRun run = Tool({QStringLiteral("--machine"), Fixture("unplug-microphone.json"), QStringLiteral("watch"),
                              QStringLiteral("--json"), QStringLiteral("--seconds"), QStringLiteral("3")});
    ASSERT_EQ(0, run.exitCode) << run.err.toStdString();
    QStringList events;
    QStringList uids; // of the added and removed sources
    double at = 0.0;
    for (const QString& line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        // This also stops at a line that is valid JSON but not an object, such as an array.
        ASSERT_TRUE(doc.isObject()) << line.toStdString() << ": " << error.errorString().toStdString();
        const QJsonObject o = doc.object();
        events << o[QStringLiteral("event")].toString();
        // Times may repeat but not go back; `at` starts at 0, so a negative first time fails too.
        EXPECT_GE(o[QStringLiteral("at")].toDouble(), at) << line.toStdString();
        at = o[QStringLiteral("at")].toDouble();
        // Only events about one source carry this key; the others add an event name but no uid, so
        // the two lists differ in length.
        if (o.contains(QStringLiteral("source"))) {
            uids << o[QStringLiteral("source")].toObject()[QStringLiteral("uid")].toString();
        }
        // events.back() is the event of the line being read, which was appended just above.
        if (events.back() == QLatin1String("devicesChanged")) {
            // Before the first change two sources, then three; then two again.
            const int before = o[QStringLiteral("before")].toArray().size();
            const int now = o[QStringLiteral("now")].toArray().size();
            // One endpoint comes or goes at a time, so the lists differ by one in either
            // direction: 2 to 3 and 3 to 2 both give 1.
            EXPECT_EQ(1, std::abs(before - now)) << line.toStdString();
        }
    }
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // the macro's arguments.
    EXPECT_EQ((QStringList{QStringLiteral("watching"), QStringLiteral("machine"), QStringLiteral("devicesChanged"),
                           QStringLiteral("added"), QStringLiteral("machine"), QStringLiteral("devicesChanged"),
                           QStringLiteral("removed"), QStringLiteral("stopped")}),
              events)
        << run.out.toStdString();
    // Line In arrives before the microphone goes, so its uid is first.
    EXPECT_EQ((QStringList{QStringLiteral("{0.0.1.00000000}.{line-in}"),
                           QStringLiteral("{0.0.1.00000000}.{microphone}")}),
              uids);
}

} // namespace
