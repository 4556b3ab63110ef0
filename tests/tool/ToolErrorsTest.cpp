// sonara-rec: every kind of bad input gives one line and a non-zero exit.
#include "ToolRun.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <csignal>

namespace {

using namespace ToolTests;

TEST(ToolErrors, BadInputGivesOneLineAndANonZeroExit)
{
    QTemporaryDir dir;
    // The rows share this one path, and no run may create it. A run that did would fail its own
    // row and every later one.
    const QString out = dir.filePath(QStringLiteral("out.wav"));
    QFile broken(dir.filePath(QStringLiteral("broken.json")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("{\"endpoints\": [");
    // Closing writes out what QFile has buffered. Without it the tool, which opens the file
    // itself, could find it empty; fileName() stays valid afterwards.
    broken.close();
    QFile contradictory(dir.filePath(QStringLiteral("contradictory.json")));
    ASSERT_TRUE(contradictory.open(QIODevice::WriteOnly));
    // Well-formed JSON in which each value is valid on its own. Only the pair, disabled and
    // default, is refused.
    contradictory.write(R"({"endpoints": [{"id": "{m}", "flow": "capture", "state": "disabled", "default": true}]})");
    contradictory.close();
    // A key and an id holding line breaks and an escape sequence.
    QFile controls(dir.filePath(QStringLiteral("controls.json")));
    ASSERT_TRUE(controls.open(QIODevice::WriteOnly));
    controls.write(R"({"endpoints": [{"id": "{m}\n\u001b[2J", "flow": "capture", "lo\nud": 1}]})");
    controls.close();
    QFile twice(dir.filePath(QStringLiteral("twice.json")));
    ASSERT_TRUE(twice.open(QIODevice::WriteOnly));
    twice.write(R"({"endpoints": [{"id": "{m}", "flow": "capture", "name": "A", "name": "B"}]})");
    twice.close();

    // Exit code 2 means that the command line or the machine file was refused; 1 means that the
    // request was understood but could not be carried out, as with an unknown source, a path that
    // cannot be written or a machine without a grabber. Arguments are given as lists rather than
    // split from a line, so the last two rows can hold line breaks, tabs and an escape character.
    const struct {
        QStringList arguments;
        int exitCode;
        const char* message;
    } cases[] = {
        {{QStringLiteral("record"), QStringLiteral("--source"), QStringLiteral("{nothing}"), out},
         1,
         "record: unknown source '{nothing}'"},
        {{QStringLiteral("record"), QStringLiteral("--source"), QStringLiteral("7"), out}, 1, "unknown source '7'"},
        {{QStringLiteral("record"), dir.filePath(QStringLiteral("no/such/dir/out.wav"))}, 1, "record: cannot write"},
        {{QStringLiteral("--machine"), Fixture("rejected-format.json"), QStringLiteral("record"), out},
         1,
         "record: this machine has no grabber"},
        {{QStringLiteral("record"), QStringLiteral("--quality"), QStringLiteral("Stereo8000"), out},
         2,
         "record: unknown quality 'Stereo8000'"},
        {{QStringLiteral("record"), QStringLiteral("--loud"), out},
         2,
         "record: unknown option '--loud' (see 'sonara-rec record --help' for the options)"},
        {{QStringLiteral("--machine"), broken.fileName(), QStringLiteral("record"), out}, 2, "not valid JSON"},
        {{QStringLiteral("--machine"), contradictory.fileName(), QStringLiteral("list")},
         2,
         "endpoints[0]: an endpoint that is not active cannot be a default"},
        {{QStringLiteral("--machine"), dir.filePath(QStringLiteral("absent.json")), QStringLiteral("list")},
         2,
         "absent.json"},
        {{QStringLiteral("volume"), QStringLiteral("{nothing}")}, 1, "volume: unknown source '{nothing}'"},
        {{QStringLiteral("volume"), kLineIn, QStringLiteral("--set"), QStringLiteral("2")},
         2,
         "volume: --set needs a level from 0 to 1"},
        {{QStringLiteral("frobnicate")}, 2, "unknown command 'frobnicate'"},
        {{QStringLiteral("record"), dir.filePath(QStringLiteral("out.mp3"))}, 2, "record: cannot tell the format of"},
        {{QStringLiteral("record"), QStringLiteral("--format"), QStringLiteral("flac"), QStringLiteral("-")},
         2,
         "record: standard output takes a WAV stream only"},
        {{QStringLiteral("--machine"), controls.fileName(), QStringLiteral("list")},
         2,
         "endpoints[0]: unknown key 'lo\\nud'"},
        {{QStringLiteral("--machine"), twice.fileName(), QStringLiteral("list")},
         2,
         "endpoints[0]: 'name' is given twice"},
        {{QStringLiteral("record"), QStringLiteral("--source"), QStringLiteral("{a\nb}\r\x1b[1A"), out},
         1,
         "unknown source '{a\\nb}\\r\\u001b[1A'"},
        {{QStringLiteral("volume"), QStringLiteral("\t{x}\n")}, 1, "unknown source '\\t{x}\\n'"},
    };
    for (const auto& c : cases) {
        const ToolRun run = Tool(c.arguments);
        const std::string line = c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(c.exitCode, run.exitCode) << line << "\n" << run.err.toStdString();
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("sonara-rec: "))) << line << "\n" << run.err.toStdString();
        EXPECT_NE(-1, run.err.indexOf(QString::fromUtf8(c.message))) << line << "\n" << run.err.toStdString();
        // Exactly one line break, the one that ends the message. An echoed argument whose line
        // break was not escaped would raise the count.
        EXPECT_EQ(1, run.err.count(QLatin1Char('\n'))) << line << "\n" << run.err.toStdString();
        // Many rows name this file as their output. A record that fails must not leave even an
        // empty file behind.
        EXPECT_FALSE(QFile::exists(out)) << line;
    }
}

// With --json a script reads errors as it reads results: one JSON object on
// one line of stderr, the message and the exit code, and nothing on stdout.
TEST(ToolErrors, WithJsonAnErrorIsOneJsonObjectOnStderr)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.wav"));
    QFile broken(dir.filePath(QStringLiteral("broken.json")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("{\"endpoints\": [");
    broken.close();
    // Three rows are refused by the command line parser itself, and their errors must be JSON all
    // the same, so --json has to take effect even when the rest of the line is invalid. The first
    // row expects a real line break in the decoded text, where the plain form shows a backslash
    // and an "n".
    const struct {
        QStringList arguments;
        int exitCode;
        const char* message; // the start of "error"
    } cases[] = {
        {{QStringLiteral("record"), QStringLiteral("--json"), QStringLiteral("--source"), QStringLiteral("{a\nb}"),
          out},
         1,
         "record: unknown source '{a\nb}'"},
        {{QStringLiteral("record"), QStringLiteral("--json"), QStringLiteral("--quality"), QStringLiteral("Loud"), out},
         2,
         "record: unknown quality 'Loud'"},
        {{QStringLiteral("record"), QStringLiteral("--json"), QStringLiteral("--loud"), out},
         2,
         "record: unknown option '--loud'"},
        {{QStringLiteral("record"), QStringLiteral("--json"), dir.filePath(QStringLiteral("no/dir/out.wav"))},
         1,
         "record: cannot write "},
        {{QStringLiteral("--machine"), broken.fileName(), QStringLiteral("list"), QStringLiteral("--json")}, 2, ""},
        {{QStringLiteral("volume"), QStringLiteral("--json"), QStringLiteral("--source"), QStringLiteral("9")},
         1,
         "volume: unknown source '9'"},
        {{QStringLiteral("watch"), QStringLiteral("--json"), QStringLiteral("--seconds"), QStringLiteral("never")},
         2,
         "watch: --seconds needs a positive number"},
    };
    for (const auto& c : cases) {
        const ToolRun run = Tool(c.arguments);
        const std::string line = c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(c.exitCode, run.exitCode) << line << "\n" << run.err.toStdString();
        // A script that reads results from stdout must not find part of an error there.
        EXPECT_TRUE(run.out.isEmpty()) << line << "\n" << run.out.toStdString();
        // Together with the next check this proves a single, finished line. A line break within
        // the message has to be written as a JSON escape, or the count would be 2.
        ASSERT_EQ(1, run.err.count(QLatin1Char('\n'))) << line << "\n" << run.err.toStdString();
        ASSERT_TRUE(run.err.endsWith(QLatin1Char('\n'))) << line;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(run.err.toUtf8(), &error);
        // A parse failure gives a null document, which is not an object, so this one check covers
        // both bad JSON and JSON of another kind.
        ASSERT_TRUE(doc.isObject()) << line << "\n" << run.err.toStdString() << error.errorString().toStdString();
        const QJsonObject o = doc.object();
        // Exactly "error" and "exit": a further key would be a change to the format and has to be
        // made here too.
        EXPECT_EQ(2, o.size()) << line;
        // A missing or non-numeric "exit" reads as -1, which no row expects, so it cannot pass for
        // a real code.
        EXPECT_EQ(c.exitCode, o[QStringLiteral("exit")].toInt(-1)) << line;
        const QString text = o[QStringLiteral("error")].toString();
        EXPECT_FALSE(text.isEmpty()) << line;
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.message))) << line << "\n" << text.toStdString();
        // The tool's name belongs to the plain form only. In JSON the text starts with the
        // command's message itself.
        EXPECT_FALSE(text.startsWith(QStringLiteral("sonara-rec: "))) << line;
    }
}

} // namespace
