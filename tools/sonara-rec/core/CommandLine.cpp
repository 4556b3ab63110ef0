/*
 * Turns the argument list into an Options record and a ParseOutcome. Parsing runs in two passes: a
 * first parser reads the options before the command word and stops there, then a second parser,
 * given just that command's options, reads the rest. Parser failures are reworded by one helper
 * and the checks on values go through another, so errors reach the caller as a single message.
 * Only when the outcome is Run have the checks passed; with the other outcomes the Options record
 * may be partly filled. The quality table serves both directions, name to value and value to name.
 */
#include "CommandLine.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <array>

namespace SonaraRec {

using Quorvex::Sonara::AudioQuality;

namespace {

// The position in this table is the numeric value of the quality: both lookups cast between index
// and AudioQuality, so the order must match the enum. "Stereo44100" stands at index 5 and
// therefore means value 5. A new quality needs its entry at the matching place and a larger array
// size.
constexpr std::array<const char*, 10> kQualityNames = {
    "Mono11025",   "Stereo11025", "Mono22050",   "Stereo22050", "Mono44100",
    "Stereo44100", "Mono48000",   "Stereo48000", "Mono96000",   "Stereo96000",
};

#ifdef _WIN32
// This build records the system's own devices: no machine files.
constexpr bool kMachineFiles = false;
const char* const kMachineOf = "this machine";
#else
constexpr bool kMachineFiles = true;
const char* const kMachineOf = "a simulated machine";
#endif

// %1 is filled with kMachineOf when the first parser is set up, so the same text fits both kinds
// of build.
const char* const kOverview = "Finds, records and controls the audio sources of %1.\n"
                              "\n"
                              "Commands:\n"
                              "  list      the sources, their roles and the sources that were rejected\n"
                              "  record    record one source into an audio file\n"
                              "  watch     print device changes as they happen\n"
                              "  volume    read or set the volumes of a source\n"
                              "\n"
                              "'sonara-rec COMMAND --help' describes a command.";

// The options accepted on both sides of the command word. One object is added to both parsers, and
// the results are merged after the second pass, so "--verbose list" and "list --verbose" mean the
// same.
struct GlobalOptions {
    QCommandLineOption machine{QStringList{QStringLiteral("machine")},
                               QStringLiteral("Simulate the machine described in FILE instead of the built-in one."),
                               QStringLiteral("FILE")};
    QCommandLineOption verbose{QStringList{QStringLiteral("verbose")}, QStringLiteral("Show the library's log lines.")};
    QCommandLineOption help{QStringList{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help.")};
    QCommandLineOption version{QStringList{QStringLiteral("version")},
                               QStringLiteral("Show the version of the library and exit.")};

    void AddTo(QCommandLineParser& parser) const
    {
        // Where machine files are off, the option is never registered, so "--machine" is refused
        // as unknown and does not show in the help.
        if (kMachineFiles) {
            parser.addOption(machine);
        }
        parser.addOptions({verbose, help, version});
    }
    QString Machine(const QCommandLineParser& parser) const
    {
        // The constant is tested first, so a parser that never got the option is not asked about
        // it. An empty result means no machine file was given.
        return kMachineFiles && parser.isSet(machine) ? parser.value(machine) : QString();
    }
};

// "[--machine FILE] " where the build takes machine files.
QString MachineUsage() { return kMachineFiles ? QStringLiteral("[--machine FILE] ") : QString(); }

// QCommandLineParser's messages ("Unknown option 'bogus'.") in the tool's
// own words, with what to do.
QString ParserError(const QCommandLineParser& parser, const QString& command)
{
    // Works by recognising the beginnings of Qt's English messages. A text that matches none of
    // them, reworded or translated for instance, still gets through by way of the general ending
    // at the bottom.
    const QString text = parser.errorText();
    const QString help =
        command.isEmpty() ? QStringLiteral("sonara-rec --help") : QStringLiteral("sonara-rec %1 --help").arg(command);
    // Takes the first quoted word as the option's name. From "Unknown option 'bogus'." it gets
    // bogus, shown as --bogus; a single letter such as x becomes -x.
    const QRegularExpressionMatch quoted = QRegularExpression(QStringLiteral("'([^']*)'")).match(text);
    const QString name = quoted.hasMatch() ? quoted.captured(1) : QString();
    // Qt quotes an unknown option without its dashes, an option that lacks
    // its value with them.
    const QString option = name.startsWith(QLatin1Char('-')) ? name
                           : name.size() == 1                ? QStringLiteral("-") + name
                                                             : QStringLiteral("--") + name;
    if (text.startsWith(QLatin1String("Unknown option '"))) {
        // Both values go into one arg() call on purpose: chained calls would search the inserted
        // user text for place markers too, so an option spelled with %2 in it would garble the
        // message.
        return QStringLiteral("unknown option '%1' (see '%2' for the options)").arg(option, help);
    }
    if (text.startsWith(QLatin1String("Unknown options: "))) {
        // 17 is the length of "Unknown options: ". What follows is Qt's own list, so "Unknown
        // options: foo, bar." leaves "foo, bar" once the full stop is chopped off.
        QString list = text.mid(17);
        list.chop(list.endsWith(QLatin1Char('.')) ? 1 : 0);
        return QStringLiteral("unknown options %1 (see '%2' for the options)").arg(list, help);
    }
    if (text.startsWith(QLatin1String("Missing value after '"))) {
        return QStringLiteral("%1 needs a value (see '%2')").arg(option, help);
    }
    if (text.startsWith(QLatin1String("Unexpected value after '"))) {
        return QStringLiteral("%1 takes no value (see '%2')").arg(option, help);
    }
    QString rest = text;
    // The full stop goes and the first letter is lowered because the text continues with a hint in
    // brackets and may follow a "record: " prefix. The emptiness test protects the access to the
    // first character.
    rest.chop(rest.endsWith(QLatin1Char('.')) ? 1 : 0);
    if (!rest.isEmpty()) {
        rest[0] = rest[0].toLower();
    }
    return QStringLiteral("%1 (see '%2')").arg(rest, help);
}

// QCommandLineParser names the program after the running application;
// help should name the tool whoever runs it.
QString Help(const QCommandLineParser& parser, const QString& usage)
{
    QString text = parser.helpText();
    // Qt's help text begins with its own usage line. Everything before the first line break is
    // dropped and the break itself is kept, so the new usage line joins the description that
    // follows it.
    const int end = text.indexOf(QLatin1Char('\n'));
    return QStringLiteral("Usage: sonara-rec %1").arg(usage) + text.mid(end);
}

// Accepts numbers above 0 and up to 86400 inclusive. On failure the target keeps the value it had.
bool ParsePositive(const QString& text, double* value)
{
    bool ok = false;
    const double d = text.toDouble(&ok);
    if (!ok || !(d > 0.0) || d > 86400.0) {
        return false;
    }
    *value = d;
    return true;
}

// Accepts 0 to 1, both ends included; the negated range also refuses NaN. A level of 0 still puts
// a value into the optional, so "--set 0" differs from a level that was not given. "--set 50"
// fails and leaves the target untouched.
bool ParseLevel(const QString& text, std::optional<float>* level)
{
    bool ok = false;
    const double d = text.toDouble(&ok);
    if (!ok || !(d >= 0.0 && d <= 1.0)) {
        return false;
    }
    *level = static_cast<float>(d);
    return true;
}

} // namespace

// Ignores case: "stereo44100" matches index 5 and gives the quality with value 5. An unknown name
// leaves the target as it was.
bool ParseQuality(const QString& name, AudioQuality* quality)
{
    for (std::size_t i = 0; i < kQualityNames.size(); ++i) {
        if (name.compare(QLatin1String(kQualityNames[i]), Qt::CaseInsensitive) == 0) {
            *quality = static_cast<AudioQuality>(i);
            return true;
        }
    }
    return false;
}

QString QualityName(AudioQuality quality)
{
    const auto i = static_cast<std::size_t>(quality);
    // A value beyond the table yields "?" instead of reading past its end.
    return i < kQualityNames.size() ? QString::fromLatin1(kQualityNames[i]) : QStringLiteral("?");
}

// Example: for "sonara-rec --verbose record --seconds 5 out.wav" the first pass takes --verbose
// and leaves "record --seconds 5 out.wav"; the second pass then reads "--seconds 5 out.wav" with
// record's options. The message is set for Help and Error, not for Version or Run.
ParseOutcome ParseCommandLine(const QStringList& arguments, Options* options, QString* message)
{
    // First the options before the command; the command's own come after it.
    // Known before anything else, so that even a bad line is told as JSON.
    options->json = arguments.contains(QStringLiteral("--json"));
    GlobalOptions global;
    QCommandLineParser front;
    front.setApplicationDescription(QString::fromLatin1(kOverview).arg(QString::fromLatin1(kMachineOf)));
    global.AddTo(front);
    front.addPositionalArgument(QStringLiteral("command"), QStringLiteral("list, record, watch or volume"));
    // Makes the first pass stop at the command word. Without it, this parser would go on to
    // options such as --seconds, which it does not know, and fail.
    front.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    if (!front.parse(arguments)) {
        *message = ParserError(front, QString());
        return ParseOutcome::Error;
    }
    const QStringList rest = front.positionalArguments();
    if (front.isSet(global.version)) {
        return ParseOutcome::Version;
    }
    // Help without a command is the general help. With a command present, a --help in front of it
    // is left for later, so "--help record" prints the help of record.
    if (rest.isEmpty()) {
        if (front.isSet(global.help)) {
            *message = Help(front, MachineUsage() + QStringLiteral("[--verbose] COMMAND ...\n"
                                                                   "       sonara-rec --version"));
            return ParseOutcome::Help;
        }
        *message = QStringLiteral("no command given (list, record, watch or volume; --help for more)");
        return ParseOutcome::Error;
    }

    // A reference into rest, which is const and lives until the function returns. The list changed
    // further down is a separate copy, so this name stays valid.
    const QString& name = rest.front();
    QCommandLineParser parser;
    global.AddTo(parser);
    QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print JSON for scripts."));
    QCommandLineOption report(QStringLiteral("report"),
                              QStringLiteral("Also write a page picturing the recording: level, filled-in silence, the "
                                             "source's losses and moves, the time line against the wall clock."),
                              QStringLiteral("FILE.html"));
    QCommandLineOption quiet(QStringLiteral("quiet"),
                             QStringLiteral("Print nothing but errors: no banner, no meter, no summary."));
    QCommandLineOption source(QStringLiteral("source"),
                              QStringLiteral("The source to record, by uid or by position in the list "
                                             "(default: the grabber, the system sound)."),
                              QStringLiteral("UID|POSITION"));
    // A second option with the same name, because the help differs: record has a default source,
    // volume has none. Each parser gets just one of the two, since a parser refuses a name it
    // already has.
    QCommandLineOption volumeSource(QStringLiteral("source"),
                                    QStringLiteral("The source, by uid or by position in the list."),
                                    QStringLiteral("UID|POSITION"));
    // Only the formats this build's libsndfile writes are offered.
    const bool flac = CanWrite(FileFormat::Flac);
    QCommandLineOption quality(QStringLiteral("quality"),
                               QStringLiteral("Output quality: Mono11025 ... Stereo96000 (default Stereo44100)."),
                               QStringLiteral("NAME"));
    QCommandLineOption seconds(QStringLiteral("seconds"),
                               QStringLiteral("Stop after N seconds (default: run until Ctrl-C)."),
                               QStringLiteral("N"));
    QCommandLineOption format(QStringLiteral("format"),
                              flac ? QStringLiteral(
                                         "File format: wav or flac (default: from the file name's extension).")
                                   : QStringLiteral("File format: wav (the only one this build writes)."),
                              flac ? QStringLiteral("wav|flac") : QStringLiteral("wav"));
    QCommandLineOption followClock(QStringLiteral("follow-clock"),
                                   QStringLiteral("Keep the recording on the wall clock when the source's clock "
                                                  "drifts: the audio is stretched or squeezed smoothly."));
    QCommandLineOption lowLatency(QStringLiteral("low-latency"),
                                  QStringLiteral("Take the audio from the source about every 10 ms instead of "
                                                 "about every 200 ms; the level meter follows."));
    QCommandLineOption noResume(QStringLiteral("no-resume"),
                                QStringLiteral("Leave a source that went away silent to the end, and the system "
                                               "sound on the output it began with."));
    QCommandLineOption set(QStringLiteral("set"), QStringLiteral("Set the master volume (0 to 1)."),
                           QStringLiteral("LEVEL"));
    QCommandLineOption system(QStringLiteral("system"), QStringLiteral("Set the system volume (0 to 1)."),
                              QStringLiteral("LEVEL"));
    QString usage;
    if (name == QLatin1String("list")) {
        options->command = Command::List;
        parser.addOption(json);
        usage = QStringLiteral("list [--json]");
        parser.setApplicationDescription(QStringLiteral("Lists the sources, their roles and the rejected sources."));
    } else if (name == QLatin1String("record")) {
        options->command = Command::Record;
        parser.addOptions({source, quality, seconds, format, followClock, lowLatency, noResume, report, quiet, json});
        parser.addPositionalArgument(QStringLiteral("OUT"),
                                     QStringLiteral("The audio file to write (%1), or - for a WAV "
                                                    "stream on standard output.")
                                         .arg(flac ? QStringLiteral(".wav or .flac") : QStringLiteral(".wav")));
        usage = QStringLiteral(
                    "record [--source UID|POSITION] [--quality NAME] [--seconds N] [--format %1] "
                    "[--follow-clock] [--low-latency] [--no-resume] [--report FILE.html] [--quiet] [--json] OUT|-")
                    .arg(flac ? QStringLiteral("wav|flac") : QStringLiteral("wav"));
        parser.setApplicationDescription(QStringLiteral("Records one source into a 16-bit audio file."));
    } else if (name == QLatin1String("watch")) {
        options->command = Command::Watch;
        parser.addOptions({seconds, json});
        usage = QStringLiteral("watch [--seconds N] [--json]");
        parser.setApplicationDescription(QStringLiteral("Prints device changes as they happen."));
    } else if (name == QLatin1String("volume")) {
        options->command = Command::Volume;
        parser.addOptions({volumeSource, set, system, quiet, json});
        parser.addPositionalArgument(QStringLiteral("UID"), QStringLiteral("The source, by uid (or give --source)."));
        usage = QStringLiteral("volume UID|--source UID|POSITION [--set LEVEL] [--system LEVEL] [--quiet] [--json]");
        parser.setApplicationDescription(QStringLiteral("Reads, and sets, the volumes of a source."));
    } else {
        *message = QStringLiteral("unknown command '%1' (list, record, watch or volume)").arg(name);
        return ParseOutcome::Error;
    }

    QStringList commandArguments = rest;
    // QCommandLineParser skips the first element as the program's name, so the command word is
    // overwritten with it. The fallback covers an empty argument list.
    commandArguments.front() = arguments.value(0, QStringLiteral("sonara-rec"));
    // Parsing comes before the help check, so "list --help --bogus" reports the unknown option and
    // prints no help.
    if (!parser.parse(commandArguments)) {
        *message = QStringLiteral("%1: %2").arg(name, ParserError(parser, name));
        return ParseOutcome::Error;
    }
    if (parser.isSet(global.version)) {
        return ParseOutcome::Version;
    }
    // Answered before the positional arguments are checked, so "record --help" works without an
    // output file.
    if (parser.isSet(global.help) || front.isSet(global.help)) {
        *message = Help(parser, usage);
        return ParseOutcome::Help;
    }

    // A --machine after the command wins over one before it; an empty value after it falls back to
    // the earlier one.
    options->machineFile = global.Machine(parser).isEmpty() ? global.Machine(front) : global.Machine(parser);
    options->verbose = parser.isSet(global.verbose) || front.isSet(global.verbose);
    // The parser's answer replaces the early text search. In "record --format wav -- --json" the
    // last word is the output's name, so the early true becomes false here.
    options->json = parser.isSet(json);
    const QStringList positional = parser.positionalArguments();
    // Puts the command in front, as in "watch: unexpected argument 'x'", and returns Error so that
    // a check can report and leave in one statement.
    auto fail = [&](const QString& text) {
        *message = QStringLiteral("%1: %2").arg(name, text);
        return ParseOutcome::Error;
    };

    switch (options->command) {
    case Command::List:
        if (!positional.isEmpty()) {
            return fail(QStringLiteral("unexpected argument '%1'").arg(positional.front()));
        }
        break;
    case Command::Record:
        if (positional.size() != 1) {
            // With two or more arguments the first is taken as the output, so the second is the
            // one named as unexpected.
            return fail(positional.isEmpty() ? QStringLiteral("the output file is missing")
                                             : QStringLiteral("unexpected argument '%1'").arg(positional[1]));
        }
        options->output = positional.front();
        options->resume = !parser.isSet(noResume);
        options->quiet = parser.isSet(quiet);
        options->report = parser.value(report);
        // value() is empty both for a missing option and for "--report=", so isSet() must tell
        // them apart; otherwise the latter would pass as no report wanted. The source below is
        // checked the same way.
        if (parser.isSet(report) && options->report.isEmpty()) {
            return fail(QStringLiteral("--report needs a file name"));
        }
        options->source = parser.value(source);
        if (parser.isSet(source) && options->source.isEmpty()) {
            return fail(QStringLiteral("--source needs a uid or a position"));
        }
        if (parser.isSet(quality) && !ParseQuality(parser.value(quality), &options->quality)) {
            return fail(QStringLiteral("unknown quality '%1' (Mono11025, Stereo11025, ... Stereo96000)")
                            .arg(parser.value(quality)));
        }
        // An explicit --format outranks the extension: "--format wav take.flac" selects WAV. The
        // name is consulted only when the option is absent, and "-" then counts as WAV.
        if (parser.isSet(format)) {
            if (!ParseFileFormat(parser.value(format), &options->format)) {
                return fail(QStringLiteral("unknown format '%1' (wav or flac)").arg(parser.value(format)));
            }
        } else if (!FileFormatFromName(options->output, &options->format)) {
            return fail(QStringLiteral("cannot tell the format of '%1' from its name: name it .wav or .flac, "
                                       "or give --format wav|flac")
                            .arg(options->output));
        }
        // Placed after both ways of choosing the format, so it catches a .flac name as well as
        // "--format flac".
        if (options->format == FileFormat::Flac && !flac) {
            return fail(
                QStringLiteral("this build cannot write FLAC files: record to a .wav file, or give --format wav"));
        }
        // Reached with FLAC only through an explicit "--format flac -", as "-" alone already means
        // WAV.
        if (options->output == kStandardOutput && options->format != FileFormat::Wav) {
            return fail(QStringLiteral("standard output takes a WAV stream only: give --format wav, or a file name"));
        }
        options->followClock = parser.isSet(followClock);
        options->lowLatency = parser.isSet(lowLatency);
        // Without --seconds the field keeps what the caller put there.
        if (parser.isSet(seconds) && !ParsePositive(parser.value(seconds), &options->seconds)) {
            return fail(QStringLiteral("--seconds needs a positive number, not '%1'").arg(parser.value(seconds)));
        }
        break;
    case Command::Watch:
        if (!positional.isEmpty()) {
            return fail(QStringLiteral("unexpected argument '%1'").arg(positional.front()));
        }
        if (parser.isSet(seconds) && !ParsePositive(parser.value(seconds), &options->seconds)) {
            return fail(QStringLiteral("--seconds needs a positive number, not '%1'").arg(parser.value(seconds)));
        }
        break;
    case Command::Volume:
        options->quiet = parser.isSet(quiet);
        // The source comes either from --source or as the one positional argument. Giving both is
        // an error, so neither silently overrides the other.
        if (parser.isSet(volumeSource)) {
            if (!positional.isEmpty()) {
                return fail(QStringLiteral("unexpected argument '%1' (the source is given by --source)")
                                .arg(positional.front()));
            }
            options->source = parser.value(volumeSource);
            if (options->source.isEmpty()) {
                return fail(QStringLiteral("--source needs a uid or a position"));
            }
        } else if (positional.size() != 1) {
            return fail(positional.isEmpty() ? QStringLiteral("the source's uid is missing (give it, or --source "
                                                              "UID|POSITION)")
                                             : QStringLiteral("unexpected argument '%1'").arg(positional[1]));
        } else {
            options->source = positional.front();
        }
        // The two levels are independent: either, both or none may be given, and a level not given
        // leaves its field as it was.
        if (parser.isSet(set) && !ParseLevel(parser.value(set), &options->setLevel)) {
            return fail(QStringLiteral("--set needs a level from 0 to 1, not '%1'").arg(parser.value(set)));
        }
        if (parser.isSet(system) && !ParseLevel(parser.value(system), &options->systemLevel)) {
            return fail(QStringLiteral("--system needs a level from 0 to 1, not '%1'").arg(parser.value(system)));
        }
        break;
    }
    return ParseOutcome::Run;
}

} // namespace SonaraRec
