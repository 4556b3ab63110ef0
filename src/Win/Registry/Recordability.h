// The questions asked of a source before it is listed or recorded, answered
// by the capture back-end of this system (implemented in Recordability.cpp).
#pragma once

#include <Quorvex/Sonara/AudioDeviceInfo.h>

#include "Win/Platform/WindowsApi.h"

#include <cstdint>
#include <unordered_map>

namespace Quorvex {
namespace Sonara {

// Whether the system sound of the default output is offered as a loopback
// source (never on the legacy path).
bool IsUsingLoopbackRecording();

// Whether a client on the line takes its default audio format (always on the
// legacy path).
bool IsActiveDefaultAudioFormat(unsigned short deviceNumber, unsigned short itemNumber);
// The same for the Core Audio line's endpoint as enumeration found it.
bool IsActiveDefaultAudioFormatOf(IMMDevice* endpoint, unsigned short deviceNumber, unsigned short itemNumber);

// Whether wave-in devices open, as one enumeration pass asks it: the probe
// of a device does not depend on the line, so each device is probed once,
// for the first of its lines that is asked about. Held for one pass only, so
// that a device plugged, unplugged or taken by another program since is
// probed afresh by the next.
class WaveInProbes {
public:
    bool CanOpen(std::uint16_t device);

private:
    std::unordered_map<std::uint16_t, bool> m_answers;
};

// AudioReader::CanRecord, with the legacy path's device probes answered by
// `probes`.
bool CanRecordInPass(const AudioDeviceInfo& device, WaveInProbes& probes);

} // namespace Sonara
} // namespace Quorvex
