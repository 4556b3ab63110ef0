// Platform probing for the device list. Each helper opens and releases its
// own COM objects or mixer handle; nothing is kept between calls.
#include "Win/CapturerAudio/AudioMixer.h"

#include "Win/CapturerAudio/ComPtr.h"
#include "Win/WindowsVersion.h"

#include <glog/logging.h>

#include <cstddef>
#include <cstring>
#include <ios>

namespace Quorvex {
namespace Sonara {

namespace {

const wchar_t kDeviceEnumeratorClass[] = L"{BCDE0395-E52F-467C-8E3D-C4579291692E}";

// The Core Audio path has a single device, number 0.
constexpr unsigned short kCoreAudioDevice = 0;

// A status code as the log shows it: hexadecimal with the 0x prefix.
struct Hex {
    HRESULT code;
};

std::ostream& operator<<(std::ostream& out, Hex value)
{
    const std::ios_base::fmtflags saved = out.flags();
    out << std::hex << std::showbase << value.code;
    out.flags(saved);
    return out;
}

// The endpoint of a Core Audio line: item 0 is the default endpoint of the
// console role (the render endpoint taken in loopback, or the capture
// endpoint), item k >= 1 the active capture endpoint at position k - 1.
// This is the numbering the capture back-end opens lines by.
bool FindEndpoint(unsigned short item, bool loopback, ComPtr<IMMDevice>* endpoint)
{
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (!CreateDeviceEnumerator(enumerator.ReleaseAndGetAddressOf())) {
        return false;
    }
    if (item == 0) {
        const HRESULT hr = enumerator->GetDefaultAudioEndpoint(loopback ? eRender : eCapture, eConsole,
                                                               endpoint->ReleaseAndGetAddressOf());
        if (FAILED(hr) || !*endpoint) {
            LOG(ERROR) << "Can't get a default audio endpoint (loopback: " << (loopback ? 1 : 0)
                       << "): " << Hex{hr};
            return false;
        }
        return true;
    }

    ComPtr<IMMDeviceCollection> collection;
    HRESULT hr = enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, collection.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !collection) {
        LOG(ERROR) << "Can't enumerate audio endpoints: " << Hex{hr};
        return false;
    }
    hr = collection->Item(static_cast<UINT>(item - 1), endpoint->ReleaseAndGetAddressOf());
    if (FAILED(hr) || !*endpoint) {
        LOG(ERROR) << "Can't get an audio endpoint: " << Hex{hr};
        return false;
    }
    return true;
}

// The endpoint of a line on the Core Audio path, where all lines belong to
// the one device kCoreAudioDevice: false for any other device.
bool FindLineEndpoint(unsigned short device, unsigned short item, bool loopback, ComPtr<IMMDevice>* endpoint)
{
    if (device != kCoreAudioDevice) {
        return false;
    }
    return FindEndpoint(item, loopback, endpoint);
}

// The mixer source line `item` of the wave-in device's recording
// destination, read through a mixer handle opened for the call.
bool GetSourceLine(unsigned short device, unsigned short item, MIXERLINEW* source)
{
    HMIXER mixer = nullptr;
    if (mixerOpen(&mixer, device, 0, 0, MIXER_OBJECTF_WAVEIN) != MMSYSERR_NOERROR) {
        return false;
    }
    MIXERLINEW destination;
    std::memset(&destination, 0, sizeof(destination));
    destination.cbStruct = sizeof(destination);
    destination.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    bool found = mixerGetLineInfoW(reinterpret_cast<HMIXEROBJ>(mixer), &destination,
                                   MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE) == MMSYSERR_NOERROR;
    if (found) {
        std::memset(source, 0, sizeof(*source));
        source->cbStruct = sizeof(*source);
        source->dwDestination = destination.dwDestination;
        source->dwSource = item;
        found = mixerGetLineInfoW(reinterpret_cast<HMIXEROBJ>(mixer), source,
                                  MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE) == MMSYSERR_NOERROR;
    }
    mixerClose(mixer);
    return found;
}

// Copies a platform text into a caller's buffer, cut to fit with the
// terminator; a text in a fixed array of `size` units is read no further.
void CopyText(const wchar_t* text, std::size_t size, wchar_t* buffer, unsigned capacity)
{
    const std::size_t limit = capacity < size ? capacity : size;
    lstrcpynW(buffer, text, static_cast<int>(limit));
}

template <std::size_t N>
std::wstring FixedText(const wchar_t (&text)[N])
{
    std::size_t length = 0;
    while (length < N && text[length] != L'\0') {
        ++length;
    }
    return std::wstring(text, length);
}

} // namespace

bool CreateDeviceEnumerator(IMMDeviceEnumerator** out)
{
    if (out == nullptr) {
        return false;
    }
    CLSID enumeratorClass;
    if (FAILED(CLSIDFromString(kDeviceEnumeratorClass, &enumeratorClass))) {
        return false;
    }
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (FAILED(CoCreateInstance(enumeratorClass, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                enumerator.ReleaseAndGetVoidAddress())) ||
        !enumerator) {
        return false;
    }
    *out = enumerator.Detach();
    return true;
}

unsigned GetWaveInDeviceCount()
{
    if (IsWindowsNt6()) {
        return 1;
    }
    return waveInGetNumDevs();
}

bool GetWaveInDeviceName(unsigned short device, wchar_t* buffer, unsigned capacity)
{
    if (buffer == nullptr || capacity == 0) {
        return false;
    }
    if (IsWindowsNt6()) {
        buffer[0] = L'\0';
        return true;
    }
    WAVEINCAPSW caps;
    std::memset(&caps, 0, sizeof(caps));
    if (waveInGetDevCapsW(device, &caps, sizeof(caps)) != MMSYSERR_NOERROR) {
        return false;
    }
    CopyText(caps.szPname, MAXPNAMELEN, buffer, capacity);
    return true;
}

unsigned short GetLineCount(unsigned short device, bool loopback)
{
    if (!IsWindowsNt6()) {
        MIXERLINEW destination;
        std::memset(&destination, 0, sizeof(destination));
        destination.cbStruct = sizeof(destination);
        destination.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
        if (mixerGetLineInfoW(reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(device)), &destination,
                              MIXER_OBJECTF_WAVEIN | MIXER_GETLINEINFOF_COMPONENTTYPE) != MMSYSERR_NOERROR) {
            return 0;
        }
        return static_cast<unsigned short>(destination.cConnections);
    }

    if (device != kCoreAudioDevice) {
        return 0;
    }
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (!CreateDeviceEnumerator(enumerator.ReleaseAndGetAddressOf())) {
        return 0;
    }
    ComPtr<IMMDeviceCollection> collection;
    if (FAILED(enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, collection.ReleaseAndGetAddressOf())) ||
        !collection) {
        return 0;
    }
    UINT count = 0;
    if (FAILED(collection->GetCount(&count))) {
        return 0;
    }
    unsigned short lines = static_cast<unsigned short>(count & 0xFFFF);
    if (loopback) {
        ComPtr<IMMDevice> render;
        if (SUCCEEDED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, render.ReleaseAndGetAddressOf())) &&
            render) {
            ++lines;
        }
    }
    return lines;
}

bool GetLineName(unsigned short device, unsigned short item, wchar_t* buffer, unsigned capacity, bool loopback)
{
    if (buffer == nullptr || capacity == 0) {
        return false;
    }
    if (!IsWindowsNt6()) {
        MIXERLINEW source;
        if (!GetSourceLine(device, item, &source) || source.szName[0] == L'\0') {
            return false;
        }
        CopyText(source.szName, MIXER_LONG_NAME_CHARS, buffer, capacity);
        return true;
    }

    ComPtr<IMMDevice> endpoint;
    if (!FindLineEndpoint(device, item, loopback, &endpoint)) {
        return false;
    }
    ComPtr<IPropertyStore> properties;
    if (FAILED(endpoint->OpenPropertyStore(STGM_READ, properties.ReleaseAndGetAddressOf())) || !properties) {
        return false;
    }
    PROPVARIANT value;
    PropVariantInit(&value);
    bool copied = false;
    if (SUCCEEDED(properties->GetValue(PKEY_Device_FriendlyName, &value)) && value.vt == VT_LPWSTR &&
        value.pwszVal != nullptr) {
        lstrcpynW(buffer, value.pwszVal, static_cast<int>(capacity));
        copied = true;
    }
    PropVariantClear(&value);
    return copied;
}

bool GetLineUid(unsigned short device, unsigned short item, std::wstring& uid, bool loopback)
{
    if (!IsWindowsNt6()) {
        MIXERLINEW source;
        if (!GetSourceLine(device, item, &source)) {
            return false;
        }
        uid = FixedText(source.Target.szPname) + L" / " + std::to_wstring(source.dwLineID);
        return true;
    }

    ComPtr<IMMDevice> endpoint;
    if (!FindLineEndpoint(device, item, loopback, &endpoint)) {
        return false;
    }
    LPWSTR id = nullptr;
    if (FAILED(endpoint->GetId(&id)) || id == nullptr) {
        return false;
    }
    uid = id;
    CoTaskMemFree(id);
    return true;
}

} // namespace Sonara
} // namespace Quorvex
