// The machine a run works on when no machine file is given.
#include "MachineFile.h"

#include <WinSim/Control.h>

namespace SonaraRec {

void BuildBuiltInMachine()
{
    WinSim::Reset();
    WinSim::AddDemoCoreAudio();
}

} // namespace SonaraRec
