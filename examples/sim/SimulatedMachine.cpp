// Linked into the examples where the library runs on the simulated machine:
// when the example makes its Qt application, and so before it first calls the
// library, the machine is built, the one of the file SONARA_EXAMPLE_MACHINE
// names (with its timeline of changes played on the application's event
// loop) or else the built-in one. The examples themselves know nothing of it.
#include "MachineFile.h"
#include "Timeline.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace {

void BuildExampleMachine()
{
    const char* path = std::getenv("SONARA_EXAMPLE_MACHINE");
    if (path == nullptr || *path == '\0') {
        SonaraRec::BuildBuiltInMachine();
        return;
    }
    SonaraRec::MachineDescription machine;
    QString error;
    if (!SonaraRec::LoadMachineFile(QString::fromLocal8Bit(path), &machine, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        std::exit(2);
    }
    SonaraRec::BuildMachine(machine);
    auto* timeline = new SonaraRec::Timeline(machine, QCoreApplication::instance());
    timeline->Start();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(BuildExampleMachine)
