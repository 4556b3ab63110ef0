// The tool's command line: what each command takes, and a one-line error for
// everything it does not.
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

using SonaraRec::Command;
using SonaraRec::Options;
using SonaraRec::ParseOutcome;

// Splits the line at spaces and drops empty parts, so "" leaves the program name as the only
// argument, and no argument in these tests can contain a space. The helper does not reset options:
// a caller that reuses one object has to clear it between lines.
ParseOutcome Parse(const QString& line, Options* options, QString* message)
{
    QStringList args = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The program name takes index 0, as in QCoreApplication::arguments(), so the words of the
    // test line begin at index 1.
    args.prepend(QStringLiteral("sonara-rec"));
    return SonaraRec::ParseCommandLine(args, options, message);
}

TEST(CommandLine, CommandsTakeTheirOptions)
{
    Options o;
    QString message;
    ASSERT_EQ(ParseOutcome::Run, Parse(QStringLiteral("list"), &o, &message)) << message.toStdString();
    EXPECT_EQ(Command::List, o.command);
    EXPECT_FALSE(o.json);
    EXPECT_TRUE(o.machineFile.isEmpty());

    // Back to the defaults before each new line; otherwise a value left by an earlier line could
    // satisfy, or spoil, the checks of the next.
    o = Options();
    // --machine stands before the command here and after it in the long record line below; both
    // places fill machineFile.
    ASSERT_EQ(ParseOutcome::Run, Parse(QStringLiteral("--machine m.json list --json"), &o, &message));
    EXPECT_TRUE(o.json);
    EXPECT_EQ(QStringLiteral("m.json"), o.machineFile);

    o = Options();
    ASSERT_EQ(ParseOutcome::Run, Parse(QStringLiteral("record out.wav"), &o, &message));
    EXPECT_EQ(Command::Record, o.command);
    EXPECT_EQ(QStringLiteral("out.wav"), o.output);
    EXPECT_TRUE(o.source.isEmpty());
    EXPECT_FALSE(o.lowLatency);

    o = Options();
    // --low-latency takes no value. If it swallowed "out.wav", the line would fail for want of an
    // output file instead of running.
    ASSERT_EQ(ParseOutcome::Run, Parse(QStringLiteral("record --low-latency out.wav"), &o, &message));
    EXPECT_TRUE(o.lowLatency);
    EXPECT_EQ(Quorvex::Sonara::Stereo44100, o.quality);
    // 0 is what seconds holds when --seconds is absent. It cannot be confused with a given value,
    // because "record --seconds 0" is refused.
    EXPECT_EQ(0.0, o.seconds);
    EXPECT_EQ(SonaraRec::FileFormat::Wav, o.format);
    EXPECT_TRUE(o.resume);

    o = Options();
    // Every value here differs from the default checked above, so each check shows that its option
    // was read. "FLAC" in capitals is accepted just as "flac" is in the format test below.
    ASSERT_EQ(ParseOutcome::Run,
              Parse(QStringLiteral("record --source 2 --quality mono22050 --seconds 2.5 --format FLAC "
                                   "--machine m.json --verbose out.flac"),
                    &o, &message))
        << message.toStdString();
    // The source stays text at this stage, "2" here and "{uid}" for volume. Whether such a source
    // exists is not a matter for the parser.
    EXPECT_EQ(QStringLiteral("2"), o.source);
    EXPECT_EQ(Quorvex::Sonara::Mono22050, o.quality);
    EXPECT_DOUBLE_EQ(2.5, o.seconds);
    EXPECT_EQ(SonaraRec::FileFormat::Flac, o.format);
    EXPECT_EQ(QStringLiteral("m.json"), o.machineFile);
    EXPECT_TRUE(o.verbose);
    EXPECT_TRUE(o.resume);

    o = Options();
    ASSERT_EQ(ParseOutcome::Run, Parse(QStringLiteral("record --no-resume out.wav"), &o, &message));
    EXPECT_FALSE(o.resume);
    EXPECT_EQ(QStringLiteral("out.wav"), o.output);

    o = Options();
    ASSERT_EQ(ParseOutcome::Run, Parse(QStringLiteral("watch --seconds 6"), &o, &message));
    EXPECT_EQ(Command::Watch, o.command);
    EXPECT_DOUBLE_EQ(6.0, o.seconds);

    o = Options();
    // The source is a plain argument here; volume also takes it through --source, but not both at
    // once. The value 1 is the top of the permitted range and is still accepted.
    ASSERT_EQ(ParseOutcome::Run, Parse(QStringLiteral("volume {uid} --set 0.25 --system 1"), &o, &message));
    EXPECT_EQ(Command::Volume, o.command);
    EXPECT_EQ(QStringLiteral("{uid}"), o.source);
    // An assertion that ends the test, because reading through an empty optional on the next line
    // would be undefined behaviour.
    ASSERT_TRUE(o.setLevel.has_value());
    EXPECT_FLOAT_EQ(0.25f, *o.setLevel);
    ASSERT_TRUE(o.systemLevel.has_value());
    EXPECT_FLOAT_EQ(1.0f, *o.systemLevel);

    o = Options();
    ASSERT_EQ(ParseOutcome::Run, Parse(QStringLiteral("volume {uid}"), &o, &message));
    // No level given leaves the optionals empty, which keeps "just show the volume" apart from
    // setting it to 0, a valid level.
    EXPECT_FALSE(o.setLevel.has_value());
    EXPECT_FALSE(o.systemLevel.has_value());
}

TEST(CommandLine, EveryQualityHasItsName)
{
    // Casts 0 to 9 to the enum, so the qualities must be numbered from 0 without gaps. A quality
    // with the value 10 would stay untested until the bound is raised.
    for (int q = 0; q < 10; ++q) {
        const auto quality = static_cast<Quorvex::Sonara::AudioQuality>(q);
        Quorvex::Sonara::AudioQuality parsed = Quorvex::Sonara::Mono11025;
        EXPECT_TRUE(SonaraRec::ParseQuality(SonaraRec::QualityName(quality), &parsed));
        EXPECT_EQ(quality, parsed);
    }
    Quorvex::Sonara::AudioQuality parsed = Quorvex::Sonara::Mono11025;
    // The name has the right shape but belongs to no quality, so the answer must be false rather
    // than a nearest match.
    EXPECT_FALSE(SonaraRec::ParseQuality(QStringLiteral("Stereo8000"), &parsed));
}

TEST(CommandLine, BadLinesGiveOneLineNamingTheProblem)
{
    // The expected text is a fragment that may stand anywhere in the message, so a row can give
    // the full line, only its start ("watch: ") or only its end ("not 'soon'"). An unknown option
    // before the command is reported without a command name; one after it is reported with the
    // command's name and points to that command's help.
    const struct {
        const char* line;
        const char* expected;
    } cases[] = {
        {"", "no command given"},
        {"play", "unknown command 'play'"},
        {"list --bogus", "list: unknown option '--bogus' (see 'sonara-rec list --help' for the options)"},
        {"record -x a.wav", "record: unknown option '-x' (see 'sonara-rec record --help' for the options)"},
        {"record --json=yes a.wav", "record: --json takes no value (see 'sonara-rec record --help')"},
        {"list extra", "list: unexpected argument 'extra'"},
        {"--frobnicate list", "unknown option '--frobnicate' (see 'sonara-rec --help' for the options)"},
        {"record", "record: the output file is missing"},
        {"record a.wav b.wav", "record: unexpected argument 'b.wav'"},
        {"record --quality Stereo8000 a.wav", "record: unknown quality 'Stereo8000'"},
        {"record --format mp3 a.wav", "record: unknown format 'mp3'"},
        {"record --seconds 0 a.wav", "record: --seconds needs a positive number, not '0'"},
        {"record --seconds soon a.wav", "not 'soon'"},
        {"record --source", "record: --source needs a value (see 'sonara-rec record --help')"},
        {"watch --seconds -1", "watch: "},
        {"volume", "volume: the source's uid is missing"},
        {"volume {uid} --set 1.5", "volume: --set needs a level from 0 to 1, not '1.5'"},
        {"volume {uid} --system loud", "volume: --system needs a level from 0 to 1"},
        {"list --machine", "--machine needs a value (see 'sonara-rec list --help')"},
        {"volume --source", "volume: --source needs a value"},
        {"volume {a} --source 1", "volume: unexpected argument '{a}' (the source is given by --source)"},
    };
    for (const auto& c : cases) {
        Options o;
        QString message;
        EXPECT_EQ(ParseOutcome::Error, Parse(QString::fromLatin1(c.line), &o, &message)) << c.line;
        EXPECT_NE(-1, message.indexOf(QString::fromLatin1(c.expected))) << c.line << " -> " << message.toStdString();
        // The message carries no line break, not even a final one. Echoing a bad argument must not
        // split it into two lines either.
        EXPECT_EQ(-1, message.indexOf(QLatin1Char('\n'))) << message.toStdString();
    }
}

TEST(CommandLine, HelpNamesTheToolAndTheCommand)
{
    Options o;
    QString message;
    ASSERT_EQ(ParseOutcome::Help, Parse(QStringLiteral("--help"), &o, &message));
    EXPECT_TRUE(message.startsWith(QStringLiteral("Usage: sonara-rec "))) << message.toStdString();
    EXPECT_NE(-1, message.indexOf(QStringLiteral("record")));
    // This line lacks the output file that record requires, and still yields Help. The request for
    // help therefore has to win over the check for missing arguments.
    ASSERT_EQ(ParseOutcome::Help, Parse(QStringLiteral("record --help"), &o, &message));
    EXPECT_TRUE(message.startsWith(QStringLiteral("Usage: sonara-rec record "))) << message.toStdString();
    EXPECT_NE(-1, message.indexOf(QStringLiteral("--quality")));
    // What this build takes, and only that.
    EXPECT_EQ(SonaraRec::CanWrite(SonaraRec::FileFormat::Flac), message.contains(QStringLiteral("wav|flac")));
    EXPECT_TRUE(message.contains(QStringLiteral("--machine")))
        << "a build on the simulated machine takes machine files";
}

TEST(CommandLine, TheOutputsNameChoosesItsFormatUnlessFormatIsGiven)
{
    using SonaraRec::FileFormat;
    // Without --format, the suffix of the last path component decides, in either case:
    // "dir.wav/take.flac" is Flac, because the dot in the directory does not count. "-" has no
    // suffix and means a WAV stream. A given --format overrides the name, and also admits a suffix
    // that says nothing, such as "take.raw".
    const struct {
        const char* line;
        FileFormat format;
    } cases[] = {
        {"record take.wav", FileFormat::Wav},
        {"record take.flac", FileFormat::Flac},
        {"record TAKE.FLAC", FileFormat::Flac},
        {"record dir.wav/take.flac", FileFormat::Flac},
        {"record -", FileFormat::Wav},
        {"record --format flac take.wav", FileFormat::Flac},
        {"record --format wav take.flac", FileFormat::Wav},
        {"record --format flac take.raw", FileFormat::Flac},
        {"record --format wav -", FileFormat::Wav},
    };
    for (const auto& c : cases) {
        Options o;
        QString message;
        ASSERT_EQ(ParseOutcome::Run, Parse(QString::fromLatin1(c.line), &o, &message))
            << c.line << ": " << message.toStdString();
        EXPECT_EQ(c.format, o.format) << c.line;
    }

    // Names that give no answer are refused instead of falling back to WAV: an unsupported suffix,
    // none at all, one only on the directory, and the empty one after the dot in "take.". The last
    // row fails for another reason: the format is known but does not fit standard output.
    const struct {
        const char* line;
        const char* message;
    } refused[] = {
        {"record take.mp3", "record: cannot tell the format of 'take.mp3' from its name"},
        {"record take", "record: cannot tell the format of 'take' from its name"},
        {"record dir.flac/take", "record: cannot tell the format of 'dir.flac/take' from its name"},
        {"record take.", "record: cannot tell the format of 'take.' from its name"},
        {"record --format flac -", "record: standard output takes a WAV stream only"},
    };
    for (const auto& c : refused) {
        Options o;
        QString message;
        EXPECT_EQ(ParseOutcome::Error, Parse(QString::fromLatin1(c.line), &o, &message)) << c.line;
        // Compares only the beginning, so the message is free to go on after the quoted name.
        EXPECT_TRUE(message.startsWith(QString::fromLatin1(c.message))) << c.line << ": " << message.toStdString();
    }
}

TEST(CommandLine, VersionIsAnsweredWhereverItStands)
{
    // Neither a missing command nor a missing output file gets in the way of --version, and
    // neither does a command or a machine file on the same line.
    for (const char* line : {"--version", "--machine m.json --version", "list --version", "record --version out.wav"}) {
        Options o;
        QString message;
        EXPECT_EQ(ParseOutcome::Version, Parse(QString::fromLatin1(line), &o, &message)) << line;
    }
}

TEST(CommandLine, JsonIsTakenByEveryCommandThatPrints)
{
    // In the record and volume lines the flag comes right before the plain argument. Were --json
    // to take a value, that argument would be lost and the line refused.
    for (const char* line : {"list --json", "record --json out.wav", "watch --json", "volume --json {x}"}) {
        Options o;
        QString message;
        ASSERT_EQ(ParseOutcome::Run, Parse(QString::fromLatin1(line), &o, &message))
            << line << ": " << message.toStdString();
        EXPECT_TRUE(o.json) << line;
    }
}

} // namespace
