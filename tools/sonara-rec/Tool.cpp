#include "Commands.h"
#include "Timeline.h"

#include <Quorvex/Core/CoInitializer.h>
#include <Quorvex/Sonara/AudioDeviceManager.h>
#include <Quorvex/Sonara/Version.h>

#include <glog/logging.h>

#include <atomic>

namespace SonaraRec {

namespace {
std::atomic<bool> diagnostics{false};
} // namespace

bool ShowDiagnostics() { return diagnostics.load(); }

int RunTool(const QStringList& arguments, Console& console)
{
    Options options;
    QString message;
    const ParseOutcome outcome = ParseCommandLine(arguments, &options, &message);
    console.json = options.json;
    switch (outcome) {
    case ParseOutcome::Help:
        console.out << message;
        console.out.flush();
        return kExitOk;
    case ParseOutcome::Version:
        // The library's version, as loaded: the tool is built with it.
        console.out << "sonara-rec " << Quorvex::Sonara::GetVersion() << '\n';
        console.out.flush();
        return kExitOk;
    case ParseOutcome::Error:
        console.Error(message, kExitUsage);
        return kExitUsage;
    case ParseOutcome::Run:
        break;
    }

    // The library's log lines (glog, as a host sets it up) and Qt's notes go
    // to stderr only with --verbose: the tool reports problems itself.
    FLAGS_minloglevel = options.verbose ? google::GLOG_INFO : google::GLOG_FATAL;
    diagnostics.store(options.verbose);

    MachineDescription machine;
    if (!options.machineFile.isEmpty()) {
        if (!LoadMachineFile(options.machineFile, &machine, &message)) {
            console.Error(message, kExitUsage);
            return kExitUsage;
        }
        BuildMachine(machine);
    } else {
        BuildBuiltInMachine();
    }
    Timeline timeline(machine);

    // As in any host, the thread that runs the loop is in COM: the library's
    // queries and volume calls run on the caller's thread.
    const Quorvex::Core::CoInitializer com;

    // The manager, and with it the change listener, lives on this thread:
    // the thread of the Qt loop that the commands run.
    Quorvex::Sonara::AudioDeviceManager::Instance();
    int result = kExitFailure;
    switch (options.command) {
    case Command::List:
        result = RunList(options, console);
        break;
    case Command::Record:
        if (options.output == kStandardOutput) {
            // Standard output carries the audio: every line goes to stderr.
            Console messages{console.err, console.err, console.statusLine, console.json};
            result = RunRecord(options, messages, timeline);
        } else {
            result = RunRecord(options, console, timeline);
        }
        break;
    case Command::Watch:
        result = RunWatch(options, console, timeline);
        break;
    case Command::Volume:
        result = RunVolume(options, console);
        break;
    }
    Quorvex::Sonara::AudioDeviceManager::Uninitialize();
    return result;
}

} // namespace SonaraRec
