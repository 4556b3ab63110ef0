// Completes a wave-in device's mixer from the control surface's description.
#pragma once

#include "State.h"

#include <WinSim/WinMM.h>

#include <string>

namespace winsim {
namespace winmm {

// Builds a device's mixer from its config: ids, names and values completed.
Mixer BuildMixer(const WinSim::MixerConfig& config, const std::wstring& productName);

} // namespace winmm
} // namespace winsim
