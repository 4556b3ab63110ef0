// The Windows build records the system's own devices: there is no simulated
// machine to build, so a machine file is refused and building one does
// nothing. In place of core/MachineFile.h.
#pragma once

#include <QString>

namespace SonaraRec {

struct MachineDescription {};

inline bool LoadMachineFile(const QString& path, MachineDescription*, QString* error)
{
    *error = QStringLiteral("%1: machine files describe a simulated machine; this build records the system's own "
                            "devices")
                 .arg(path);
    return false;
}
inline void BuildMachine(const MachineDescription&) {}
inline void BuildBuiltInMachine() {}

} // namespace SonaraRec
