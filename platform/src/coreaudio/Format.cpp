// Wave formats: parsing a caller's structure, encoding the machine's own.
#include "coreaudio/Format.h"

#include <winsim/combaseapi.h>
#include <winsim/ksmedia.h>

#include <cstring>

namespace winsim {
namespace coreaudio {

// Translates between the control side's AudioFormat, the machine's own Format and the WAVEFORMATEX
// structures that callers exchange with it. ParseFormat lets a structure through only if its
// fields agree with each other, while EncodeFormat goes the other way and AllocFormat puts its
// bytes into memory the caller owns. DefaultMask supplies speaker positions where an input has
// none, and gives 0 for a channel count without a listed layout, such as 3.
std::uint32_t DefaultMask(unsigned channels)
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

Format FromControl(const WinSim::AudioFormat& f)
{
    Format out;
    out.isFloat = f.isFloat;
    out.rate = f.rate;
    out.channels = f.channels;
    out.bits = f.bits;
    // Zero means not set: 24 bits with validBits 0 become 24 valid bits, and two channels with
    // channelMask 0 get the stereo mask.
    out.validBits = f.validBits != 0 ? f.validBits : f.bits;
    out.mask = f.channelMask != 0 ? f.channelMask : DefaultMask(f.channels);
    out.extensible = f.extensible;
    return out;
}

bool ParseFormat(const WAVEFORMATEX* wf, Format* out)
{
    Format f;
    f.rate = wf->nSamplesPerSec;
    f.channels = wf->nChannels;
    f.bits = wf->wBitsPerSample;
    // A plain header has no fields for the valid bits and the mask, so both are derived here; the
    // extensible case overwrites them.
    f.validBits = f.bits;
    f.mask = DefaultMask(f.channels);
    switch (wf->wFormatTag) {
    case WAVE_FORMAT_PCM:
        f.isFloat = false;
        f.extensible = false;
        break;
    case WAVE_FORMAT_IEEE_FLOAT:
        f.isFloat = true;
        f.extensible = false;
        break;
    case WAVE_FORMAT_EXTENSIBLE: {
        // cbSize counts the bytes after the plain header. At least 40 - 18 = 22 are needed, or the
        // copy below would read past what the caller declared.
        if (wf->cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) {
            return false;
        }
        WAVEFORMATEXTENSIBLE ext;
        std::memcpy(&ext, wf, sizeof ext);
        if (ext.SubFormat == KSDATAFORMAT_SUBTYPE_PCM) {
            f.isFloat = false;
        } else if (ext.SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) {
            f.isFloat = true;
        } else {
            return false;
        }
        f.validBits = ext.Samples.wValidBitsPerSample;
        f.mask = ext.dwChannelMask;
        f.extensible = true;
        break;
    }
    default:
        return false;
    }
    bool bitsOk =
        f.isFloat ? (f.bits == 32 || f.bits == 64) : (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32);
    // The derived fields must match exactly: 16-bit stereo at 48000 needs nBlockAlign 2 * 16 / 8 =
    // 4 and nAvgBytesPerSec 4 * 48000 = 192000. Fewer valid bits than container bits are fine,
    // such as 24 in 32. On failure *out stays untouched.
    if (!bitsOk || f.channels == 0 || f.rate == 0 || f.validBits == 0 || f.validBits > f.bits ||
        wf->nBlockAlign != f.BlockAlign() || wf->nAvgBytesPerSec != f.BlockAlign() * f.rate) {
        return false;
    }
    *out = f;
    return true;
}

std::vector<std::uint8_t> EncodeFormat(const Format& f)
{
    WAVEFORMATEXTENSIBLE ext{};
    ext.Format.wFormatTag =
        f.extensible ? WAVE_FORMAT_EXTENSIBLE : (f.isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM);
    ext.Format.nChannels = static_cast<WORD>(f.channels);
    ext.Format.nSamplesPerSec = f.rate;
    ext.Format.nBlockAlign = static_cast<WORD>(f.BlockAlign());
    ext.Format.nAvgBytesPerSec = f.BlockAlign() * f.rate;
    ext.Format.wBitsPerSample = static_cast<WORD>(f.bits);
    ext.Format.cbSize = f.extensible ? static_cast<WORD>(sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) : 0;
    ext.Samples.wValidBitsPerSample = static_cast<WORD>(f.validBits);
    ext.dwChannelMask = f.mask;
    ext.SubFormat = f.isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    // The extension fields were filled in either way; for a plain format the shorter size cuts
    // them off.
    std::size_t size = f.extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&ext);
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

// The caller frees the result with CoTaskMemFree.
WAVEFORMATEX* AllocFormat(const Format& f)
{
    auto bytes = EncodeFormat(f);
    void* p = CoTaskMemAlloc(bytes.size());
    if (p != nullptr) {
        std::memcpy(p, bytes.data(), bytes.size());
    }
    return static_cast<WAVEFORMATEX*>(p);
}

} // namespace coreaudio
} // namespace winsim
