// Wave formats of the simulated endpoints: parsed from and encoded into the WAVEFORMAT structures.
#pragma once

#include <WinSim/CoreAudio.h>
#include <winsim/mmreg.h>

#include <cstdint>
#include <vector>

namespace winsim {
namespace coreaudio {

// A parsed wave format.
struct Format {
    bool isFloat = true;
    unsigned rate = 48000;
    unsigned channels = 2;
    unsigned bits = 32;
    unsigned validBits = 32;
    std::uint32_t mask = 0x3;
    bool extensible = true;

    unsigned BlockAlign() const { return channels * bits / 8; }
};

Format FromControl(const WinSim::AudioFormat& f);
std::uint32_t DefaultMask(unsigned channels);
// False for a structure that describes no usable PCM or float format.
bool ParseFormat(const WAVEFORMATEX* wf, Format* out);
// 40 bytes (extensible) or 18 bytes (plain).
std::vector<std::uint8_t> EncodeFormat(const Format& f);
// A CoTaskMemAlloc'd copy; null when out of memory.
WAVEFORMATEX* AllocFormat(const Format& f);

} // namespace coreaudio
} // namespace winsim
