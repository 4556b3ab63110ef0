// sonara-rec volume: reading and setting a source's volumes, and saying so
// when a setting does not take.
#include "ToolRun.h"

namespace {

using namespace ToolTests;

// Setting and reading back happen in a single run: after --set 0.25 the same output must show
// 0.250. No --machine is given, so the uids are those of the built-in machine.
TEST(ToolVolume, SetsAndReadsBackTheVolumesOfCoreAudioSources)
{
    const struct {
        QStringList arguments;
        // Pieces looked for anywhere in the output; a case lists just the volumes it is about, so
        // the second one says nothing of the system volume.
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
        // The uid comes first in each case's arguments, so it also tells which source name the
        // output has to start with.
        EXPECT_TRUE(run.out.startsWith(c.arguments.front() == kLineIn ? QStringLiteral("Line In  ")
                                                                      : QStringLiteral("Speakers  ")))
            << run.out.toStdString();
        for (const QString& expected : c.lines) {
            EXPECT_NE(-1, run.out.indexOf(expected)) << line << "\n" << run.out.toStdString();
        }
        // Only the label is looked for, as the level itself is not part of what this test fixes.
        EXPECT_NE(-1, run.out.indexOf(QStringLiteral("peak level     "))) << run.out.toStdString();
    }
}

// The failed setting shows in three places: exit code 1, a message on stderr, and the volumes,
// which are still printed on stdout.
TEST(ToolVolume, ASettingThatDoesNotTakeIsAnError)
{
    // A wave-in source's volumes cannot be reached by the library.
    const ToolRun run = Tool({QStringLiteral("--machine"), Machines("winmm.json"), QStringLiteral("volume"),
                              QStringLiteral("HD Audio / 65536"), QStringLiteral("--set"), QStringLiteral("0.3")});
    EXPECT_EQ(1, run.exitCode);
    EXPECT_NE(-1, run.out.indexOf(QStringLiteral("master volume  not available"))) << run.out.toStdString();
    // The whole of stderr is compared, so a second message, or 0.3 written as 0.300, would fail
    // here.
    EXPECT_EQ(QStringLiteral(
                  "sonara-rec: volume: the master volume of Microphone (HD Audio) could not be set to 0.3\n"),
              run.err);
}

// A volume that cannot be read must be present as null: a key left out reads as undefined, for
// which isNull() is false.
TEST(ToolVolume, JsonGivesTheLevelsAndNullForWhatCannotBeRead)
{
    const struct {
        QStringList arguments;
        QString uid;
        // Negative numbers are free to mark null because the volumes expected here lie between 0
        // and 1; `system` follows the same rule.
        double master; // < 0: null
        double system;
    } cases[] = {
        {{kLineIn, QStringLiteral("--set"), QStringLiteral("0.25")}, kLineIn, 0.25, -1.0},
        {{kSpeakers, QStringLiteral("--set"), QStringLiteral("0.5"), QStringLiteral("--system"), QStringLiteral("0.3")},
         kSpeakers,
         0.5,
         0.3},
        {{QStringLiteral("--machine"), Machines("winmm.json"), QStringLiteral("volume"),
          QStringLiteral("HD Audio / 65536")},
         QStringLiteral("HD Audio / 65536"),
         -1.0,
         -1.0},
        // --source takes a position or a uid, as record's does.
        {{QStringLiteral("--source"), QStringLiteral("2"), QStringLiteral("--set"), QStringLiteral("0.25")},
         kLineIn,
         0.25,
         -1.0},
        {{QStringLiteral("--source"), kSpeakers, QStringLiteral("--set"), QStringLiteral("0.5"),
          QStringLiteral("--system"), QStringLiteral("0.3")},
         kSpeakers,
         0.5,
         0.3},
        {{QStringLiteral("--machine"), Machines("winmm.json"), QStringLiteral("volume"), QStringLiteral("--source"),
          QStringLiteral("HD Audio / 65536")},
         QStringLiteral("HD Audio / 65536"),
         -1.0,
         -1.0},
    };
    for (const auto& c : cases) {
        QStringList arguments = c.arguments;
        // Cases with --machine name the command themselves, since that option and its file stand
        // before it; the others get it put in front.
        if (!arguments.contains(QStringLiteral("volume"))) {
            arguments.prepend(QStringLiteral("volume"));
        }
        arguments << QStringLiteral("--json");
        const ToolRun run = Tool(arguments);
        const std::string line = arguments.join(QLatin1Char(' ')).toStdString();
        ASSERT_EQ(0, run.exitCode) << line << "\n" << run.err.toStdString();
        const QJsonObject o = QJsonDocument::fromJson(run.out.toUtf8()).object();
        // The uid shows which source was really picked: position 2 has to lead to the same line-in
        // as its uid does.
        EXPECT_EQ(c.uid, o[QStringLiteral("source")].toObject()[QStringLiteral("uid")].toString()) << line;
        for (const auto& [key, expected] : {std::pair<const char*, double>{"masterVolume", c.master},
                                            std::pair<const char*, double>{"systemVolume", c.system}}) {
            const QJsonValue v = o[QLatin1String(key)];
            if (expected < 0.0) {
                EXPECT_TRUE(v.isNull()) << line << " " << key;
            } else {
                // A missing or non-numeric value reads as -1.0, which is too far from the expected
                // volumes to pass.
                EXPECT_NEAR(expected, v.toDouble(-1.0), 0.001) << line << " " << key;
            }
        }
        // The key has to be there, whatever its value.
        EXPECT_TRUE(o.contains(QStringLiteral("peakLevel"))) << line;
    }
}

} // namespace
