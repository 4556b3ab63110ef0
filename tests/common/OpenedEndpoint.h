// The objects the Core Audio back-end opens for a line (device, item): the
// enumerator, the collection (numbered items only), the endpoint and its
// client, all released with the holder.
#pragma once

#include "Win/CapturerAudio/CapturerAudioWASAPI.h"
#include "Win/CapturerAudio/ComPtr.h"

#include <cstdint>

namespace testsupport {

struct OpenedEndpoint {
    Quorvex::Sonara::ComPtr<IMMDeviceEnumerator> enumerator;
    Quorvex::Sonara::ComPtr<IMMDeviceCollection> collection;
    Quorvex::Sonara::ComPtr<IMMDevice> endpoint;
    Quorvex::Sonara::ComPtr<IAudioClient> client;

    bool Open(std::uint16_t device, std::uint16_t item, bool loopback)
    {
        return Quorvex::Sonara::CCapturerAudioWASAPI::OpenEndpoint(device, item, &enumerator, &collection,
                                                                   &endpoint, &client, loopback);
    }
};

} // namespace testsupport
