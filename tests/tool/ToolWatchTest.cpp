// sonara-rec watch: device changes printed as they happen.
#include "ToolRun.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <csignal>

namespace {

using namespace ToolTests;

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
    EXPECT_NE(-1, plugged) << out.toStdString();
    EXPECT_LT(plugged, added) << out.toStdString();
    EXPECT_LT(added, unplugged) << out.toStdString();
    EXPECT_LT(unplugged, removed) << out.toStdString();
    EXPECT_NE(-1, out.indexOf(QStringLiteral("devices changed; before the change 2 sources:")));
}

} // namespace
