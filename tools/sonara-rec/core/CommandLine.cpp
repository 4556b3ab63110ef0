/*
 * Turns the program arguments into an Options value and an outcome that tells the caller what to
 * do next. Two parsers run in turn: the first stops at the command word, the second takes what
 * follows with that command's own options. The values are then checked per command, and text
 * becomes numbers, a quality or a file format through small functions that report failure by
 * returning false. Nothing is printed here: help and problems go back through the message string.
 */
#include "CommandLine.h"

#include <QCommandLineParser>

#include <array>

namespace SonaraRec {

using Quorvex::Sonara::AudioQuality;

namespace {

// The position in this table is the numeric value of the AudioQuality it names: ParseQuality casts
// the index to the enum and QualityName indexes with the value. The entries must keep the enum's
// order. "Stereo44100", for instance, is at index 5.
constexpr std::array<const char*, 10> kQualityNames = {
    "Mono11025", "Stereo11025", "Mono22050", "Stereo22050", "Mono44100",
    "Stereo44100", "Mono48000", "Stereo48000", "Mono96000", "Stereo96000",
};

const char* const kOverview =
    "Finds, records and controls the audio sources of a simulated machine.\n"
    "\n"
    "Commands:\n"
    "  list      the sources, their roles and the sources that were rejected\n"
    "  record    record one source into an audio file\n"
    "  watch     print device changes as they happen\n"
    "  volume    read or set the volumes of a source\n"
    "\n"
    "'sonara-rec COMMAND --help' describes a command.";

// Both parsers get these options, so they work before or after the command word. A query goes by
// option name, so the one instance can be looked up in either parser.
struct GlobalOptions {
    QCommandLineOption machine{QStringList{QStringLiteral("machine")},
                               QStringLiteral("Simulate the machine described in FILE instead of the built-in one."),
                               QStringLiteral("FILE")};
    QCommandLineOption verbose{QStringList{QStringLiteral("verbose")},
                               QStringLiteral("Show the library's log lines.")};
    QCommandLineOption help{QStringList{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help.")};
    QCommandLineOption version{QStringList{QStringLiteral("version")},
                               QStringLiteral("Show the version of the library and exit.")};

    void AddTo(QCommandLineParser& parser) const { parser.addOptions({machine, verbose, help, version}); }
};

// QCommandLineParser names the program after the running application;
// help should name the tool whoever runs it.
QString Help(const QCommandLineParser& parser, const QString& usage)
{
    // The first line of Qt's text is its own usage line. The tool's usage takes its place, and
    // everything from the first line break on is kept.
    QString text = parser.helpText();
    const int end = text.indexOf(QLatin1Char('\n'));
    return QStringLiteral("Usage: sonara-rec %1").arg(usage) + text.mid(end);
}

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

bool ParseLevel(const QString& text, std::optional<float>* level)
{
    bool ok = false;
    const double d = text.toDouble(&ok);
    // Both ends are valid levels. The range is tested as a negation so that NaN, for which both
    // comparisons are false, is refused as well; *level is then left as it was.
    if (!ok || !(d >= 0.0 && d <= 1.0)) {
        return false;
    }
    *level = static_cast<float>(d);
    return true;
}

} // namespace

bool ParseQuality(const QString& name, AudioQuality* quality)
{
    // Case is ignored, so "stereo44100" matches at i = 5. Without a match *quality is left alone.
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
    // A negative value turns into a very large unsigned index, so the one upper bound check covers
    // both ends.
    const auto i = static_cast<std::size_t>(quality);
    return i < kQualityNames.size() ? QString::fromLatin1(kQualityNames[i]) : QStringLiteral("?");
}

ParseOutcome ParseCommandLine(const QStringList& arguments, Options* options, QString* message)
{
    // First the options before the command; the command's own come after it.
    GlobalOptions global;
    // For "sonara-rec --verbose record --seconds 5 out.wav" this parser takes --verbose and leaves
    // record, --seconds, 5 and out.wav as positional arguments.
    QCommandLineParser front;
    front.setApplicationDescription(QString::fromLatin1(kOverview));
    global.AddTo(front);
    front.addPositionalArgument(QStringLiteral("command"), QStringLiteral("list, record, watch or volume"));
    // Ends option parsing at the command word. Otherwise this parser would meet --seconds or
    // --quality, which it does not know, and fail.
    front.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    if (!front.parse(arguments)) {
        *message = front.errorText();
        return ParseOutcome::Error;
    }
    const QStringList rest = front.positionalArguments();
    // Tested before the command is looked for, since --version is valid without one.
    if (front.isSet(global.version)) {
        return ParseOutcome::Version;
    }
    if (rest.isEmpty()) {
        // Without a command, --help shows the general text. With one, the flag is looked at again
        // further down and leads to that command's help.
        if (front.isSet(global.help)) {
            *message = Help(front, QStringLiteral("[--machine FILE] [--verbose] COMMAND ...\n"
                                                  "       sonara-rec --version"));
            return ParseOutcome::Help;
        }
        *message = QStringLiteral("no command given (list, record, watch or volume; --help for more)");
        return ParseOutcome::Error;
    }

    const QString name = rest.front();
    QCommandLineParser parser;
    global.AddTo(parser);
    QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print JSON for scripts."));
    QCommandLineOption source(QStringLiteral("source"),
                              QStringLiteral("The source to record, by uid or by position in the list "
                                             "(default: the grabber, the system sound)."),
                              QStringLiteral("UID|POSITION"));
    QCommandLineOption quality(QStringLiteral("quality"),
                               QStringLiteral("Output quality: Mono11025 ... Stereo96000 (default Stereo44100)."),
                               QStringLiteral("NAME"));
    QCommandLineOption seconds(QStringLiteral("seconds"),
                               QStringLiteral("Stop after N seconds (default: run until Ctrl-C)."),
                               QStringLiteral("N"));
    QCommandLineOption format(QStringLiteral("format"),
                              QStringLiteral("File format: wav or flac (default: from the file name's extension)."),
                              QStringLiteral("wav|flac"));
    QCommandLineOption followClock(QStringLiteral("follow-clock"),
                                   QStringLiteral("Keep the recording on the wall clock when the source's clock "
                                                  "drifts: the audio is stretched or squeezed smoothly."));
    QCommandLineOption noResume(QStringLiteral("no-resume"),
                                QStringLiteral("Leave a source that went away silent to the end, and the system "
                                               "sound on the output it began with."));
    QCommandLineOption set(QStringLiteral("set"), QStringLiteral("Set the master volume (0 to 1)."),
                           QStringLiteral("LEVEL"));
    QCommandLineOption system(QStringLiteral("system"), QStringLiteral("Set the system volume (0 to 1)."),
                              QStringLiteral("LEVEL"));
    QString usage;
    // Each branch registers just the options its command takes, so --quality after list is an
    // unknown option to the parser. The command stored here selects the checks in the switch
    // below.
    if (name == QLatin1String("list")) {
        options->command = Command::List;
        parser.addOption(json);
        usage = QStringLiteral("list [--json]");
        parser.setApplicationDescription(QStringLiteral("Lists the sources, their roles and the rejected sources."));
    } else if (name == QLatin1String("record")) {
        options->command = Command::Record;
        parser.addOptions({source, quality, seconds, format, followClock, noResume, json});
        parser.addPositionalArgument(QStringLiteral("OUT"),
                                     QStringLiteral("The audio file to write (.wav or .flac), or - for a WAV "
                                                    "stream on standard output."));
        usage = QStringLiteral("record [--source UID|POSITION] [--quality NAME] [--seconds N] [--format wav|flac] "
                               "[--follow-clock] [--no-resume] [--json] OUT|-");
        parser.setApplicationDescription(QStringLiteral("Records one source into a 16-bit audio file."));
    } else if (name == QLatin1String("watch")) {
        options->command = Command::Watch;
        parser.addOptions({seconds, json});
        usage = QStringLiteral("watch [--seconds N] [--json]");
        parser.setApplicationDescription(QStringLiteral("Prints device changes as they happen."));
    } else if (name == QLatin1String("volume")) {
        options->command = Command::Volume;
        parser.addOptions({set, system, json});
        parser.addPositionalArgument(QStringLiteral("UID"), QStringLiteral("The source, by uid."));
        usage = QStringLiteral("volume UID [--set LEVEL] [--system LEVEL] [--json]");
        parser.setApplicationDescription(QStringLiteral("Reads, and sets, the volumes of a source."));
    } else {
        *message = QStringLiteral("unknown command '%1' (list, record, watch or volume)").arg(name);
        return ParseOutcome::Error;
    }

    QStringList commandArguments = rest;
    // parse() takes the first entry for the program name and skips it, so the command word is
    // overwritten. In the example above record, --seconds, 5, out.wav becomes sonara-rec,
    // --seconds, 5, out.wav, and out.wav is left as the one positional argument.
    commandArguments.front() = arguments.value(0, QStringLiteral("sonara-rec"));
    if (!parser.parse(commandArguments)) {
        *message = QStringLiteral("%1: %2").arg(name, parser.errorText());
        return ParseOutcome::Error;
    }
    // Version and help are answered before the arguments are checked, so "record --help" works
    // without an output file.
    if (parser.isSet(global.version)) {
        return ParseOutcome::Version;
    }
    if (parser.isSet(global.help) || front.isSet(global.help)) {
        *message = Help(parser, usage);
        return ParseOutcome::Help;
    }

    // When --machine is given on both sides, the one after the command wins. With neither, value()
    // yields an empty string, which stands for the built-in machine.
    options->machineFile = parser.isSet(global.machine) ? parser.value(global.machine) : front.value(global.machine);
    options->verbose = parser.isSet(global.verbose) || front.isSet(global.verbose);
    options->json = parser.isSet(json);
    const QStringList positional = parser.positionalArguments();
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
            return fail(positional.isEmpty() ? QStringLiteral("the output file is missing")
                                             : QStringLiteral("unexpected argument '%1'").arg(positional[1]));
        }
        // Fields are stored while the checks go on, so a later failure leaves options partly
        // filled. They are complete when the outcome is Run.
        options->output = positional.front();
        options->resume = !parser.isSet(noResume);
        options->source = parser.value(source);
        // An empty source stands for the grabber, so an explicit but empty "--source=" would
        // otherwise pass for the default.
        if (parser.isSet(source) && options->source.isEmpty()) {
            return fail(QStringLiteral("--source needs a uid or a position"));
        }
        if (parser.isSet(quality) && !ParseQuality(parser.value(quality), &options->quality)) {
            return fail(QStringLiteral("unknown quality '%1' (Mono11025, Stereo11025, ... Stereo96000)")
                            .arg(parser.value(quality)));
        }
        // An explicit --format wins over the name: "out.wav --format flac" selects FLAC. The name
        // is looked at when the option is absent.
        if (parser.isSet(format)) {
            if (!ParseFileFormat(parser.value(format), &options->format)) {
                return fail(QStringLiteral("unknown format '%1' (wav or flac)").arg(parser.value(format)));
            }
        } else if (!FileFormatFromName(options->output, &options->format)) {
            return fail(QStringLiteral("cannot tell the format of '%1' from its name: name it .wav or .flac, "
                                       "or give --format wav|flac")
                            .arg(options->output));
        }
        // Comes after the format is settled, so that it holds whichever way the format was chosen.
        if (options->output == kStandardOutput && options->format != FileFormat::Wav) {
            return fail(QStringLiteral("standard output takes a WAV stream only: give --format wav, or a file name"));
        }
        options->followClock = parser.isSet(followClock);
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
        if (positional.size() != 1) {
            return fail(positional.isEmpty() ? QStringLiteral("the source's uid is missing")
                                             : QStringLiteral("unexpected argument '%1'").arg(positional[1]));
        }
        options->uid = positional.front();
        // The optional stays empty unless the option is given, which keeps a request for level 0
        // apart from no request at all.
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
