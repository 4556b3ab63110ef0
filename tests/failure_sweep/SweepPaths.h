// The capture paths the failure sweeps walk, each with the code its
// platform calls fail with, and the source of a path on the machine built
// for it.
#pragma once

#include <Quorvex/Sonara/AudioDeviceManager.h>

#include <WinSim/WinMM.h>

#include <cstdint>

namespace sweep {

enum class Source { Microphone, SystemSound, WaveIn };

struct SweepPath {
    const char* name;
    Source source;
    std::int64_t code;
};

inline const SweepPath kPaths[] = {
    {"CoreAudioMicrophone", Source::Microphone, static_cast<std::int64_t>(static_cast<std::uint32_t>(E_FAIL))},
    {"CoreAudioSystemSound", Source::SystemSound, static_cast<std::int64_t>(static_cast<std::uint32_t>(E_FAIL))},
    {"LegacyWaveIn", Source::WaveIn, MMSYSERR_ERROR},
};

// The first listed input of the path's kind: the system sound, or a source
// that is neither it nor a grabber.
inline Quorvex::Sonara::AudioDeviceInfo FindSource(Source source)
{
    using Quorvex::Sonara::AudioDeviceInfo;
    for (const AudioDeviceInfo& device : Quorvex::Sonara::AudioDeviceManager::Instance().GetInputs()) {
        const bool wanted =
            source == Source::SystemSound ? device.IsLoopback() : !device.IsLoopback() && !device.IsWaveOutMix();
        if (wanted) {
            return device;
        }
    }
    return AudioDeviceInfo::nullDevice;
}

} // namespace sweep
