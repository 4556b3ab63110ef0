// The Core Audio capture back-end. A device is addressed by a device number
// (written to the log, otherwise unused in the lookup) and an item number:
// item 0 is the default endpoint of the console role (the render endpoint
// when captured in loopback, else the capture endpoint), item k >= 1 is entry
// k - 1 of the active capture endpoints in the platform's order.
#pragma once

#include "Win/CapturerAudio/CapturerAudio.h"
#include "Win/CapturerAudio/ComPtr.h"
#include "Win/WindowsApi.h"

#include <Quorvex/Exception.h>

#include <cstdint>
#include <string>

namespace Quorvex {
namespace Sonara {

class CCapturerAudioWASAPI : public ICapturerAudio, public IAudioVolume {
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

    // Stream parameters every audio client of this back-end is initialised with.
    static constexpr REFERENCE_TIME kBufferDuration = 20000000; // 2 s in 100 ns units

    // Finds the endpoint of the address and activates an (uninitialised)
    // audio client on it. All four out-parameters are required; they keep
    // whatever was obtained, also when a later step fails. Writes no log.
    static bool OpenEndpoint(std::uint16_t device, std::uint16_t item, ComPtr<IMMDeviceEnumerator>* enumerator,
                             ComPtr<IMMDeviceCollection>* collection, ComPtr<IMMDevice>* endpoint,
                             ComPtr<IAudioClient>* client, bool loopback);

    // Initialises `client` as a loopback stream with the negotiated format,
    // retrying with 2 to 8 channels when the device's own count is refused.
    static bool TryInitializeLoopback(IMMDevice* endpoint, IAudioClient* client);

    // Whether the address is captured as a loopback stream: the default
    // render endpoint exists and takes a loopback client. Opens and releases
    // a throw-away client.
    static bool IsLoopbackCapture(std::uint16_t device, std::uint16_t item);

    // The endpoint and its audio client, initialised for capture with the
    // negotiated format. With `renderClient` given and a loopback stream, a
    // silent render stream is opened on the same endpoint as well; its
    // outcome does not change the result. The out-parameters stay with the
    // caller even when a later step failed.
    static bool CreateWasapiObjects(std::uint16_t device, std::uint16_t item, ComPtr<IMMDevice>* endpoint,
                                    ComPtr<IAudioClient>* client,
                                    ComPtr<IAudioRenderClient>* renderClient = nullptr);

    // Whether an initialised client on the address offers a capture service.
    static bool CanCapture(std::uint16_t device, std::uint16_t item);

    // The plain part of the negotiated format; `format` is untouched on failure.
    static bool GetDeviceFormat(std::uint16_t device, std::uint16_t item, WAVEFORMATEX* format);

    // Whether a client takes the negotiated default format.
    static bool CanInitializeDefaultFormat(std::uint16_t device, std::uint16_t item);

    // The text appended to a log line for a failed call: the code in
    // hexadecimal and the system's message for it.
    static std::string HResultToText(HRESULT code);
};

} // namespace Sonara
} // namespace Quorvex
