// sonara-rec volume: reading and setting a source's volumes, and saying so
// when a setting does not take.
#include "ToolRun.h"

namespace {

using namespace ToolTests;

TEST(ToolVolume, SetsAndReadsBackTheVolumesOfCoreAudioSources)
{
    const struct {
        QStringList arguments;
        QStringList lines;
    } cases[] = {
        {{kLineIn}, {QStringLiteral("master volume  1.000"), QStringLiteral("system volume  not available")}},
        {{kLineIn, QStringLiteral("--set"), QStringLiteral("0.25")}, {QStringLiteral("master volume  0.250")}},
        {{kSpeakers, QStringLiteral("--set"), QStringLiteral("0.5"), QStringLiteral("--system"), QStringLiteral("0.3")},
         {QStringLiteral("master volume  0.500"), QStringLiteral("system volume  0.300")}},
    };
    for (const auto& c : cases) {
        const ToolRun run = Tool(QStringList{QStringLiteral("volume")} + c.arguments);
        const std::string line = c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(0, run.exitCode) << line << "\n" << run.err.toStdString();
        EXPECT_TRUE(run.out.startsWith(c.arguments.front() == kLineIn ? QStringLiteral("Line In  ")
                                                                      : QStringLiteral("Speakers  ")))
            << run.out.toStdString();
        for (const QString& expected : c.lines) {
            EXPECT_NE(-1, run.out.indexOf(expected)) << line << "\n" << run.out.toStdString();
        }
        EXPECT_NE(-1, run.out.indexOf(QStringLiteral("peak level     "))) << run.out.toStdString();
    }
}

TEST(ToolVolume, ASettingThatDoesNotTakeIsAnError)
{
    // A wave-in source's volumes cannot be reached by the library.
    const ToolRun run = Tool({QStringLiteral("--machine"), Machines("winmm.json"), QStringLiteral("volume"),
                              QStringLiteral("HD Audio / 65536"), QStringLiteral("--set"), QStringLiteral("0.3")});
    EXPECT_EQ(1, run.exitCode);
    EXPECT_NE(-1, run.out.indexOf(QStringLiteral("master volume  not available"))) << run.out.toStdString();
    EXPECT_EQ(QStringLiteral("sonara-rec: volume: the master volume of Microphone (HD Audio) could not be set to 0.3\n"),
              run.err);
}

} // namespace
