// On this platform Sonara runs on a simulated machine: the consumer builds
// the built-in one before it uses the library. A host on the real system has
// no such step.
#pragma once

void SetUpSimulatedMachine();
