/*
 * Turns the format stored for an endpoint into an extensible PCM format and asks the audio client
 * whether shared mode takes it as it is. A caller negotiates first and then passes the same
 * structure to MakeCaptureFormat, which relies on the channel count negotiation left there. The
 * speaker masks come from a switch on the channel count during negotiation, and from a layout
 * table, searched in both directions, for the requested stream. Zero stands for "no match" in each
 * of these lookups.
 */
#include "Win/CapturerAudio/FormatNegotiation.h"

#include "Win/CapturerAudio/CapturerAudioWASAPI.h"
#include "Win/Platform/ComPtr.h"
#include "Win/Platform/ScopedResources.h"

#include <glog/logging.h>

#include <cstddef>
#include <cstring>

namespace Quorvex {
namespace Sonara {

namespace {

// One row pairs a host layout number with its speaker mask. Both columns must stay free of
// duplicates, because each is searched for its first match.
struct LayoutMask {
    std::uint32_t layout;
    std::uint32_t mask;
};

constexpr LayoutMask kLayoutMasks[] = {
    {1, KSAUDIO_SPEAKER_MONO},  {2, KSAUDIO_SPEAKER_STEREO},   {7, KSAUDIO_SPEAKER_SURROUND},
    {10, KSAUDIO_SPEAKER_QUAD}, {12, KSAUDIO_SPEAKER_5POINT1}, {23, KSAUDIO_SPEAKER_7POINT1},
};

// The part of a device format taken over: everything before cbSize.
constexpr std::size_t kPlainFormatBytes = offsetof(WAVEFORMATEX, cbSize);
// NegotiateFormat both checks the blob's size against this number and copies that many bytes, so a
// different structure layout has to stop the build.
static_assert(kPlainFormatBytes == 16, "the plain format fields come first");

// For an extensible format cbSize counts the bytes that follow the WAVEFORMATEX part: 40 - 18 =
// 22.
constexpr WORD kExtensibleExtraBytes = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);

} // namespace

// A count cannot tell apart layouts of equal size: four channels give the quad mask here, although
// the surround mask of layout 7 has four speakers too.
std::uint32_t ChannelMaskFromCount(std::uint16_t channels)
{
    switch (channels) {
    case 1:
        return KSAUDIO_SPEAKER_MONO;
    case 2:
        return KSAUDIO_SPEAKER_STEREO;
    case 4:
        return KSAUDIO_SPEAKER_QUAD;
    case 6:
        return KSAUDIO_SPEAKER_5POINT1;
    case 8:
        return KSAUDIO_SPEAKER_7POINT1;
    default:
        return 0;
    }
}

std::uint32_t ChannelMaskFromLayout(Conf::ChannelLayout layout)
{
    for (const LayoutMask& entry : kLayoutMasks) {
        if (entry.layout == static_cast<std::uint32_t>(layout)) {
            return entry.mask;
        }
    }
    return 0;
}

Conf::ChannelLayout LayoutFromChannelMask(std::uint32_t mask)
{
    // The whole mask has to match. A 5.1 mask with side instead of back speakers is not in the
    // table and gives layout 0.
    for (const LayoutMask& entry : kLayoutMasks) {
        if (entry.mask == mask) {
            return static_cast<Conf::ChannelLayout>(entry.layout);
        }
    }
    return static_cast<Conf::ChannelLayout>(0);
}

bool NegotiateFormat(IMMDevice* endpoint, IAudioClient* client, WAVEFORMATEXTENSIBLE* format)
{
    if (endpoint == nullptr || client == nullptr || format == nullptr) {
        return false;
    }

    ComPtr<IPropertyStore> store;
    HRESULT hr = endpoint->OpenPropertyStore(STGM_READ, store.Put());
    if (FAILED(hr) || !store) {
        LOG(WARNING) << "OpenPropertyStore: " << CCapturerAudioWASAPI::HResultToText(hr) << std::endl;
        return false;
    }

    {
        ScopedPropVariant value;
        hr = store->GetValue(PKEY_AudioEngine_DeviceFormat, value.Put());
        if (FAILED(hr)) {
            LOG(WARNING) << "GetValue: " << CCapturerAudioWASAPI::HResultToText(hr) << std::endl;
            return false;
        }
        // A value that is no blob, or too short to hold a wave format, carries
        // no device format either.
        if (value->vt != VT_BLOB || value->blob.pBlobData == nullptr || value->blob.cbSize < kPlainFormatBytes) {
            return false;
        }
        // Only the plain fields are taken; a valid bit count, mask or subformat in the blob is
        // ignored and set anew below. From here on the caller's structure is changed even if the
        // function returns false.
        std::memcpy(&format->Format, value->blob.pBlobData, kPlainFormatBytes);
    }

    format->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format->Format.cbSize = kExtensibleExtraBytes;
    format->Samples.wValidBitsPerSample = format->Format.wBitsPerSample;
    format->dwChannelMask = ChannelMaskFromCount(format->Format.nChannels);
    format->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;

    LOG(WARNING) << "Format is (" << format->Format.nSamplesPerSec << " Hz " << format->Format.wBitsPerSample << " Bit "
                 << format->Format.nChannels << " Ch)";

    ScopedTaskMemory<WAVEFORMATEX> closest;
    // S_FALSE means the client would take only a similar format, which it returns in closest. That
    // one is logged and not adopted, so S_OK alone counts as success.
    hr = client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, &format->Format, closest.Put());
    if (hr == S_OK) {
        return true;
    }
    if (hr == S_FALSE && closest) {
        LOG(WARNING) << "Prev format is not supported, the nearest is (" << closest->nSamplesPerSec << " Hz "
                     << closest->wBitsPerSample << " Bit " << closest->nChannels << " Ch).";
    }
    LOG(WARNING) << "Format is not supported";
    return false;
}

void MakeCaptureFormat(WAVEFORMATEXTENSIBLE* format, Conf::ChannelLayout layout, std::uint32_t sampleRate,
                       std::uint16_t bitsPerSample)
{
    if (format == nullptr) {
        return;
    }
    format->Format.nSamplesPerSec = sampleRate;
    format->Format.wBitsPerSample = bitsPerSample;
    format->Samples.wValidBitsPerSample = bitsPerSample;
    // These two follow from the values above and must change with them: 16 bits and 2 channels
    // give 32 / 8 = 4 bytes per frame, and at 48000 Hz 192000 bytes per second.
    format->Format.nBlockAlign = static_cast<WORD>((bitsPerSample * format->Format.nChannels) / 8);
    format->Format.nAvgBytesPerSec = format->Format.nBlockAlign * sampleRate;
    format->dwChannelMask = ChannelMaskFromLayout(layout);
}

} // namespace Sonara
} // namespace Quorvex
