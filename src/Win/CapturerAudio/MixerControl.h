// The wave-in device's mixer as the capture back-end uses it: choosing which
// source line of the recording destination is recorded, and the volume
// fader of that source line. A line is addressed by the wave-in device
// number and the source index (dwSource) on its recording destination.
//
// Every routine answers 0 on success and a non-zero code on failure; callers
// only test for zero. Mixer settings are system-wide.
#pragma once

#include "Win/Platform/WindowsApi.h"

#include <cstdint>

namespace Quorvex {
namespace Sonara {

// The mixer of a wave-in device, closed with its holder on every way out; a
// close that fails is logged, and changes nothing else.
class MixerHandle {
public:
    explicit MixerHandle(std::uint16_t device) : m_device(device) {}
    ~MixerHandle();
    MixerHandle(const MixerHandle&) = delete;
    MixerHandle& operator=(const MixerHandle&) = delete;

    // Where mixerOpen writes the handle; the holder is empty.
    HMIXER* Out() { return &m_mixer; }
    HMIXER Get() const { return m_mixer; }
    HMIXEROBJ Object() const { return reinterpret_cast<HMIXEROBJ>(m_mixer); }
    std::uint16_t Device() const { return m_device; }

private:
    std::uint16_t m_device;
    HMIXER m_mixer = nullptr;
};

// Makes source `item` the recorded line of the device's recording
// destination: through its multiplexer when it has one whose entries can be
// read, else by muting every other source line; a destination without a
// multiplexer only has its own mute switched off. Logs every failure.
//   1 the mixer did not open, 2 no recording destination, 6 no multiplexer
//   entry belongs to the item, 8 the multiplexer refused the choice, 9 a
//   source line could not be read, 11 a mute switch was refused.
std::uint8_t SelectRecordingSource(std::uint16_t device, std::uint16_t item);

// The level (0.0 to 1.0) of the source line's volume fader, taken from its
// loudest channel. Logs only a mixer that does not close.
//   1 the mixer did not open, 2 no recording destination, 3 no such source
//   line, 4 the line has no volume fader, 5 the fader has no range or no
//   steps, 6 its values could not be read.
std::uint8_t MixerGetVolume(std::uint16_t device, std::uint16_t item, float* level);

// Sets every channel of the source line's volume fader to `level` (0.0 to
// 1.0), reaching the mixer through the open wave-in handle, and reports the
// level read back in `actual` (optional). Writes no log.
//   2, 3, 4, 5 as MixerGetVolume, 6 the values were refused, 7 they could
//   not be read back, 10 the level is not a number from 0.0 to 1.0.
std::uint8_t MixerSetVolume(std::uint16_t device, std::uint16_t item, float level, float* actual, HWAVEIN waveIn);

} // namespace Sonara
} // namespace Quorvex
