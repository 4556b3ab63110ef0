/*
 * Resets the simulated machine before adding demo Core Audio; a later reset would discard it.
 */
#include "SimulatedMachine.h"

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>

void SetUpSimulatedMachine()
{
    WinSim::Reset();
    WinSim::AddDemoCoreAudio();
}
