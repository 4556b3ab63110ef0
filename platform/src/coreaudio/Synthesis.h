// The sound of the simulated endpoints: samples of an endpoint's signal, and its peak for the meters.
#pragma once

#include "coreaudio/Format.h"

#include <WinSim/Signal.h>
#include <winsim/windows.h>

#include <cstdint>

namespace winsim {
namespace coreaudio {

// Writes `frames` frames of `signal` starting at stream frame `first`.
void Synthesize(const WinSim::Signal& signal, const Format& f, std::uint64_t first, std::uint32_t frames, BYTE* out);
// Peak of the signal over the 10 ms before `qpc`.
float SignalPeak(const WinSim::Signal& signal, unsigned rate, unsigned channels, LONGLONG qpc);

} // namespace coreaudio
} // namespace winsim
