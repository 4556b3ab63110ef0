// The wave-in capture back-end. A device is addressed by the wave-in device
// index and the index of a source line on its recording destination.
#pragma once

#include "Win/CapturerAudio/CapturerAudio.h"
#include "Win/WindowsApi.h"

#include <Quorvex/Exception.h>

#include <cstdint>
#include <string>

namespace Quorvex {
namespace Sonara {

// The 16-bit PCM formats a device is probed for, as wave-in capability
// flags. Probing picks the last entry that opens, so the order decides.
constexpr std::size_t kAudioFormatCount = 10;
extern const DWORD g_audioFormats[kAudioFormatCount];

// The plain PCM format a capability flag of g_audioFormats stands for; an
// empty format (no channels, no rate) for any other flag.
WAVEFORMATEX FormatFromFlag(DWORD flag);

// The text appended to a log line for a failed WinMM call.
std::string MmResultToText(MMRESULT code);

class CCapturerAudioWaveform : public ICapturerAudio, public IAudioVolume {
public:
    class Exception : public Quorvex::Exception {
    public:
        Exception() = default;
        Exception(const Exception&) = default;
    };
    class InitException : public Exception {
    public:
        InitException() = default;
        InitException(const InitException&) = default;
    };

    // The format the device is to be recorded in: the highest entry of
    // g_audioFormats that opens natively, or entry 0 when only that one does.
    // False, with `format` untouched, when entry 0 does not open. The item
    // takes no part; the device number is passed to the driver unchanged.
    static bool ProbeFormat(std::uint16_t device, std::uint16_t item, WAVEFORMATEX* format);

    // Whether the device opens with the format ProbeFormat chooses.
    static bool CanOpenDevice(std::uint16_t device, std::uint16_t item);
};

} // namespace Sonara
} // namespace Quorvex
