// The formats of a listed source's device, asked of the platform on this
// system's audio path: the shared-mode format of a Core Audio endpoint, the
// standard formats a wave-in device accepts.
#include <Quorvex/Sonara/AudioDeviceManager.h>

#include "Win/CapturerAudio/AudioMixer.h"
#include "Win/CapturerAudio/CapturerAudioWASAPI.h"
#include "Win/CapturerAudio/CapturerAudioWaveform.h"
#include "Win/Platform/ComPtr.h"
#include "Win/Platform/ScopedResources.h"
#include "Win/Platform/WindowsVersion.h"

#include <Quorvex/Core/StringConversion.h>

#include <glog/logging.h>

#include <cstddef>
#include <cstring>

namespace Quorvex {
namespace Sonara {

namespace {

// Logs a failed call of the format question and gives the empty answer.
AudioDeviceFormat CallFailed(const AudioDeviceInfo& source, const char* call, HRESULT hr)
{
    LOG(ERROR) << "Can't read the device format of " << source.uid << ": " << call << " failed"
               << CCapturerAudioWASAPI::FailureText(FAILED(hr) ? hr : E_POINTER);
    return {};
}

// The encoding a wave format tag stands for; false for one that is neither
// integer PCM nor floating point.
bool SampleTypeOfTag(std::uint32_t tag, AudioFormat::SampleType* type)
{
    if (tag == WAVE_FORMAT_PCM) {
        *type = AudioFormat::SampleType::Integer;
        return true;
    }
    if (tag == WAVE_FORMAT_IEEE_FLOAT) {
        *type = AudioFormat::SampleType::Float;
        return true;
    }
    return false;
}

// A sub-format identifier is a wave format tag in the first field of the
// identifiers' common base; false for any other identifier.
bool TagOfSubFormat(const GUID& subFormat, std::uint32_t* tag)
{
    GUID base = KSDATAFORMAT_SUBTYPE_PCM;
    base.Data1 = subFormat.Data1;
    if (!IsEqualGUID(base, subFormat)) {
        return false;
    }
    *tag = subFormat.Data1;
    return true;
}

// The device format property's value as a format; false for a value that is
// no wave format or tells no rate, channels or known encoding.
bool FormatOfBlob(const PROPVARIANT& value, AudioFormat* format)
{
    if (value.vt != VT_BLOB || value.blob.pBlobData == nullptr || value.blob.cbSize < sizeof(WAVEFORMATEX)) {
        return false;
    }
    WAVEFORMATEX plain;
    std::memcpy(&plain, value.blob.pBlobData, sizeof plain);
    std::uint32_t tag = plain.wFormatTag;
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        if (value.blob.cbSize < sizeof(WAVEFORMATEXTENSIBLE)) {
            return false;
        }
        WAVEFORMATEXTENSIBLE extensible;
        std::memcpy(&extensible, value.blob.pBlobData, sizeof extensible);
        if (!TagOfSubFormat(extensible.SubFormat, &tag)) {
            return false;
        }
    }
    if (!SampleTypeOfTag(tag, &format->sampleType) || plain.nSamplesPerSec == 0 || plain.nChannels == 0 ||
        plain.wBitsPerSample == 0) {
        return false;
    }
    format->sampleRate = plain.nSamplesPerSec;
    format->channels = plain.nChannels;
    format->bitsPerSample = plain.wBitsPerSample;
    return true;
}

// The endpoint's device format property: the format its engine mixes in.
AudioDeviceFormat ReadSharedModeFormat(const AudioDeviceInfo& source)
{
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (!CreateDeviceEnumerator(enumerator.Put())) {
        return {}; // logged there
    }
    const std::wstring id = Core::WstringFromUtf8(source.uid);
    ComPtr<IMMDevice> endpoint;
    HRESULT hr = enumerator->GetDevice(id.c_str(), endpoint.Put());
    if (FAILED(hr) || !endpoint) {
        return CallFailed(source, "IMMDeviceEnumerator::GetDevice", hr);
    }
    ComPtr<IPropertyStore> store;
    hr = endpoint->OpenPropertyStore(STGM_READ, store.Put());
    if (FAILED(hr) || !store) {
        return CallFailed(source, "IMMDevice::OpenPropertyStore", hr);
    }
    ScopedPropVariant value;
    hr = store->GetValue(PKEY_AudioEngine_DeviceFormat, value.Put());
    if (FAILED(hr)) {
        return CallFailed(source, "IPropertyStore::GetValue", hr);
    }
    AudioFormat format;
    if (!FormatOfBlob(value.Get(), &format)) {
        LOG(WARNING) << "The device format of " << source.uid << " is no PCM or float wave format";
        return {};
    }
    AudioDeviceFormat answer;
    answer.kind = AudioDeviceFormat::Kind::SharedMode;
    answer.formats.push_back(format);
    return answer;
}

// The standard formats the wave-in device takes as they are.
AudioDeviceFormat ReadAcceptedFormats(const AudioDeviceInfo& source)
{
    const auto device = static_cast<std::uint16_t>((static_cast<unsigned long long>(source.id) >> 16) & 0xFFFF);
    std::vector<WAVEFORMATEX> accepted;
    if (!CCapturerAudioWaveform::AcceptedFormats(device, &accepted)) {
        return {};
    }
    AudioDeviceFormat answer;
    answer.kind = AudioDeviceFormat::Kind::Accepted;
    for (const WAVEFORMATEX& f : accepted) {
        AudioFormat format;
        format.sampleRate = f.nSamplesPerSec;
        format.channels = f.nChannels;
        format.bitsPerSample = f.wBitsPerSample;
        format.sampleType = AudioFormat::SampleType::Integer;
        answer.formats.push_back(format);
    }
    return answer;
}

} // namespace

AudioDeviceFormat AudioDeviceManager::GetDeviceFormat(const AudioDeviceInfo& device) const
{
    if (device.uid.empty()) {
        return {};
    }
    // The listed descriptor: its address is the one the platform knows now.
    // On the Core Audio path a source's uid is its endpoint's id.
    const AudioDeviceInfo listed = FindDeviceByUid(device.uid);
    if (listed.IsNull()) {
        return {};
    }
    return IsWindowsNt6() ? ReadSharedModeFormat(listed) : ReadAcceptedFormats(listed);
}

} // namespace Sonara
} // namespace Quorvex
