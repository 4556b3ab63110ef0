// The commands of sonara-rec. Each runs on the thread of the Qt loop, with
// the simulated machine built and the device manager created on that thread,
// and returns the process's exit code.
#pragma once

#include "CommandLine.h"
#include "Console.h"
#include "MachineFile.h"

namespace SonaraRec {

class Timeline;

int RunList(const Options& options, Console& console);
int RunRecord(const Options& options, Console& console, Timeline& timeline);
int RunWatch(const Options& options, Console& console, Timeline& timeline);
int RunVolume(const Options& options, Console& console);

// Parses the command line, builds the machine and runs the command. Needs a
// QApplication (the library's change listener is a widget).
int RunTool(const QStringList& arguments, Console& console);
// Whether --verbose asked for the library's and Qt's diagnostics.
bool ShowDiagnostics();

} // namespace SonaraRec
