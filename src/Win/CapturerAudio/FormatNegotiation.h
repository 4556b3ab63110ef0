// The capture format: derived from the endpoint's own device format, offered
// to the platform, and rewritten for the stream a caller asks for; and the
// tables between channel counts, speaker masks and the host's layouts.
#pragma once

#include "Win/Platform/WindowsApi.h"

#include <Quorvex/Conf/ChannelLayout.h>

#include <cstdint>

namespace Quorvex {
namespace Sonara {

// 1, 2, 4, 6 and 8 channels to their speaker masks; 0 for any other count.
std::uint32_t ChannelMaskFromCount(std::uint16_t channels);
// The layouts with a speaker mask (mono, stereo, 7, 10, 12, 23); 0 otherwise.
std::uint32_t ChannelMaskFromLayout(Conf::ChannelLayout layout);
// The inverse of ChannelMaskFromLayout; layout 0 for a mask it does not know.
Conf::ChannelLayout LayoutFromChannelMask(std::uint32_t mask);

// Fills `format` from the endpoint's device format as integer PCM with a mask
// for its channel count, and returns true only when `client` accepts exactly
// that in shared mode.
bool NegotiateFormat(IMMDevice* endpoint, IAudioClient* client, WAVEFORMATEXTENSIBLE* format);

// Rewrites a negotiated format for a requested stream: rate, bits and the
// layout's mask change, the device's channel count stays.
void MakeCaptureFormat(WAVEFORMATEXTENSIBLE* format, Conf::ChannelLayout layout, std::uint32_t sampleRate,
                       std::uint16_t bitsPerSample);

} // namespace Sonara
} // namespace Quorvex
