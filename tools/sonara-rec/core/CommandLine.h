// The command line of sonara-rec:
//
//   sonara-rec [--machine FILE] [--verbose] COMMAND ...
//   sonara-rec --version
//     list [--json]
//     record [--source UID|POSITION] [--quality NAME] [--seconds N] [--format wav|flac] [--follow-clock] [--low-latency]
//            [--no-resume] [--report FILE.html] [--quiet] [--json] OUT|-
//     watch [--seconds N] [--json]
//     volume UID|--source UID|POSITION [--set LEVEL] [--system LEVEL] [--quiet] [--json]
// (--machine only where the build simulates a machine; flac only where its
// libsndfile writes FLAC.)
#pragma once

#include "AudioFileWriter.h"

#include <Quorvex/Sonara/AudioMetrics.h>

#include <QString>
#include <QStringList>

#include <optional>

namespace SonaraRec {

enum class Command { List, Record, Watch, Volume };

struct Options {
    Command command = Command::List;
    QString machineFile; // empty: the built-in machine
    bool verbose = false;

    bool json = false;  // every command: JSON for scripts (errors too, on stderr)
    bool quiet = false; // record, volume: errors only
    QString report;     // record: the page picturing the recording; empty: none

    QString source; // record: uid or position, empty: the grabber; volume: uid or position
    Quorvex::Sonara::AudioQuality quality = Quorvex::Sonara::Stereo44100;
    double seconds = 0.0;                // record, watch: 0 runs until interrupted
    FileFormat format = FileFormat::Wav; // from --format, else from the output's name
    bool followClock = false;            // record: keep the recording on the wall clock when the device's clock drifts
    bool lowLatency = false;             // record: blocks about every 10 ms (the reader's lowLatency option)
    QString output;                      // "-": a WAV stream on stdout
    // record: take the source up again when it returns, and move with the
    // system sound to a new default output.
    bool resume = true;

    std::optional<float> setLevel; // volume
    std::optional<float> systemLevel;
};

enum class ParseOutcome {
    Run,     // options are filled in
    Help,    // message holds the help text (exit 0)
    Version, // --version: print the version (exit 0)
    Error,   // message holds one line naming the problem (exit 2)
};

// `arguments` includes the program name first, as QCoreApplication gives it.
ParseOutcome ParseCommandLine(const QStringList& arguments, Options* options, QString* message);

// The quality of a name such as "Stereo44100" (any case).
bool ParseQuality(const QString& name, Quorvex::Sonara::AudioQuality* quality);
QString QualityName(Quorvex::Sonara::AudioQuality quality);

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1; // the run failed: unknown source, unwritable file, ...
constexpr int kExitUsage = 2;   // the command line or the machine file is wrong

} // namespace SonaraRec
