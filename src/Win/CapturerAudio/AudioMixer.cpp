// Platform probing for the device list. Each helper opens and releases its
// own COM objects or mixer handle; nothing is kept between calls.
#include "Win/CapturerAudio/AudioMixer.h"

#include "Win/CapturerAudio/CapturerAudioWASAPI.h"
#include "Win/CapturerAudio/CapturerAudioWaveform.h"
#include "Win/CapturerAudio/MixerControl.h"
#include "Win/Platform/ComPtr.h"
#include "Win/Platform/ScopedResources.h"
#include "Win/Platform/WindowsVersion.h"

#include <glog/logging.h>

#include <cstddef>
#include <cstring>
#include <ios>
#include <sstream>
#include <vector>

// The device interface queries of the driver messages, for SDKs that
// declare them only in the driver kit's headers.
#ifndef DRV_QUERYDEVICEINTERFACE
#define DRV_QUERYDEVICEINTERFACE (0x0800 + 12)
#endif
#ifndef DRV_QUERYDEVICEINTERFACESIZE
#define DRV_QUERYDEVICEINTERFACESIZE (0x0800 + 13)
#endif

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

// What a log line appends for a failed Core Audio call: the system's text
// for the code, which names the code; the code alone where the system has
// no text for it.
std::string FailureText(HRESULT code) { return CCapturerAudioWASAPI::FailureText(code); }

// Name buffers of the device list: 255 UTF-16 units and the terminator.
constexpr unsigned kNameCapacity = 256;

// The friendly name of an endpoint, cut to the name buffer; empty when it
// cannot be read (logged).
std::wstring ReadEndpointName(IMMDevice* endpoint, unsigned short item)
{
    ComPtr<IPropertyStore> properties;
    HRESULT hr = endpoint->OpenPropertyStore(STGM_READ, properties.Put());
    if (FAILED(hr) || !properties) {
        LOG(ERROR) << "Can't read the name of an audio endpoint (item: " << item
                   << "): IMMDevice::OpenPropertyStore failed" << FailureText(hr);
        return std::wstring();
    }
    ScopedPropVariant value;
    std::wstring name;
    hr = properties->GetValue(PKEY_Device_FriendlyName, value.Put());
    if (FAILED(hr)) {
        LOG(ERROR) << "Can't read the name of an audio endpoint (item: " << item << "): IPropertyStore::GetValue failed"
                   << FailureText(hr);
    } else if (value->vt != VT_LPWSTR || value->pwszVal == nullptr) {
        LOG(ERROR) << "Can't read the name of an audio endpoint (item: " << item << "): the name is not a text (type "
                   << value->vt << ")";
    } else {
        wchar_t buffer[kNameCapacity];
        lstrcpynW(buffer, value->pwszVal, static_cast<int>(kNameCapacity));
        name = buffer;
    }
    return name;
}

// The id of an endpoint; false when it cannot be read (logged).
bool ReadEndpointId(IMMDevice* endpoint, unsigned short item, std::wstring* uid)
{
    ScopedTaskMemory<WCHAR> id;
    const HRESULT hr = endpoint->GetId(id.Put());
    if (FAILED(hr) || !id) {
        LOG(ERROR) << "Can't read the id of an audio endpoint (item: " << item << "): IMMDevice::GetId failed"
                   << FailureText(FAILED(hr) ? hr : E_POINTER);
        return false;
    }
    *uid = id.Get();
    return true;
}

// The endpoint of a Core Audio line: item 0 is the default endpoint of the
// console role (the render endpoint taken in loopback, or the capture
// endpoint), item k >= 1 the active capture endpoint at position k - 1.
// This is the numbering the capture back-end opens lines by.
bool FindEndpoint(unsigned short item, bool loopback, ComPtr<IMMDevice>* endpoint)
{
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (!CreateDeviceEnumerator(enumerator.Put())) {
        return false;
    }
    if (item == 0) {
        const HRESULT hr =
            enumerator->GetDefaultAudioEndpoint(loopback ? eRender : eCapture, eConsole, endpoint->Put());
        if (FAILED(hr) || !*endpoint) {
            LOG(ERROR) << "Can't get a default audio endpoint (loopback: " << (loopback ? 1 : 0) << "): " << Hex{hr};
            return false;
        }
        return true;
    }

    ComPtr<IMMDeviceCollection> collection;
    HRESULT hr = enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, collection.Put());
    if (FAILED(hr) || !collection) {
        LOG(ERROR) << "Can't enumerate audio endpoints: " << Hex{hr};
        return false;
    }
    hr = collection->Item(static_cast<UINT>(item - 1), endpoint->Put());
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
    MixerHandle mixer(device);
    MMRESULT result = mixerOpen(mixer.Out(), device, 0, 0, MIXER_OBJECTF_WAVEIN);
    if (result != MMSYSERR_NOERROR) {
        LOG(ERROR) << "Can't open the mixer of a wave-in device (device: " << device << "): mixerOpen failed "
                   << MmResultToText(result);
        return false;
    }
    MIXERLINEW destination;
    std::memset(&destination, 0, sizeof(destination));
    destination.cbStruct = sizeof(destination);
    destination.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    result = mixerGetLineInfoW(mixer.Object(), &destination, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE);
    bool found = result == MMSYSERR_NOERROR;
    if (!found) {
        LOG(ERROR) << "Can't find the recording line of a mixer (device: " << device << "): mixerGetLineInfoW failed "
                   << MmResultToText(result);
    } else {
        std::memset(source, 0, sizeof(*source));
        source->cbStruct = sizeof(*source);
        source->dwDestination = destination.dwDestination;
        source->dwSource = item;
        result = mixerGetLineInfoW(mixer.Object(), source, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE);
        found = result == MMSYSERR_NOERROR;
        if (!found) {
            LOG(ERROR) << "Can't read a source line of a mixer (device: " << device << ", item: " << item
                       << "): mixerGetLineInfoW failed " << MmResultToText(result);
        }
    }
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
    HRESULT hr = CLSIDFromString(kDeviceEnumeratorClass, &enumeratorClass);
    if (FAILED(hr)) {
        LOG(ERROR) << "Can't create the audio device enumerator: CLSIDFromString failed" << FailureText(hr);
        return false;
    }
    ComPtr<IMMDeviceEnumerator> enumerator;
    hr = CoCreateInstance(enumeratorClass, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, enumerator.PutVoid());
    if (FAILED(hr) || !enumerator) {
        LOG(ERROR) << "Can't create the audio device enumerator: CoCreateInstance failed"
                   << FailureText(FAILED(hr) ? hr : E_POINTER);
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
    const UINT count = waveInGetNumDevs();
    if (count != 0) {
        return count;
    }
    // No devices, or a count that failed (it has no error code of its own):
    // device 0 answering tells the two apart.
    WAVEINCAPSW caps;
    std::memset(&caps, 0, sizeof(caps));
    if (waveInGetDevCapsW(0, &caps, sizeof(caps)) != MMSYSERR_NOERROR) {
        return 0;
    }
    unsigned found = 1;
    while (found < 0xFFFF) {
        std::memset(&caps, 0, sizeof(caps));
        if (waveInGetDevCapsW(found, &caps, sizeof(caps)) == MMSYSERR_BADDEVICEID) {
            break;
        }
        ++found;
    }
    LOG(ERROR) << "waveInGetNumDevs failed: it reported no wave-in devices, yet " << found
               << " answer by their capabilities";
    return found;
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
    const MMRESULT result = waveInGetDevCapsW(device, &caps, sizeof(caps));
    if (result != MMSYSERR_NOERROR) {
        LOG(ERROR) << "Can't read the capabilities of a wave-in device (device: " << device
                   << "): waveInGetDevCapsW failed " << MmResultToText(result);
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
        const MMRESULT result =
            mixerGetLineInfoW(reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(device)), &destination,
                              MIXER_OBJECTF_WAVEIN | MIXER_GETLINEINFOF_COMPONENTTYPE);
        if (result != MMSYSERR_NOERROR) {
            LOG(ERROR) << "Can't find the recording line of a wave-in device (device: " << device
                       << "): mixerGetLineInfoW failed " << MmResultToText(result);
            return 0;
        }
        return static_cast<unsigned short>(destination.cConnections);
    }

    if (device != kCoreAudioDevice) {
        return 0;
    }
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (!CreateDeviceEnumerator(enumerator.Put())) {
        return 0;
    }
    ComPtr<IMMDeviceCollection> collection;
    HRESULT hr = enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, collection.Put());
    if (FAILED(hr) || !collection) {
        LOG(ERROR) << "Can't enumerate audio endpoints: " << Hex{hr};
        return 0;
    }
    UINT count = 0;
    hr = collection->GetCount(&count);
    if (FAILED(hr)) {
        LOG(ERROR) << "Can't count audio endpoints: IMMDeviceCollection::GetCount failed" << FailureText(hr);
        return 0;
    }
    // Item k >= 1 is capture endpoint k - 1 with loopback, so item 0 counts
    // even when the default output cannot be found now: counting it only
    // when found would cut the last capture endpoint off the walk.
    unsigned short lines = static_cast<unsigned short>(count & 0xFFFF);
    if (loopback && lines < 0xFFFF) {
        ++lines;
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
    HRESULT hr = endpoint->OpenPropertyStore(STGM_READ, properties.Put());
    if (FAILED(hr) || !properties) {
        LOG(ERROR) << "Can't read the name of an audio endpoint (item: " << item
                   << "): IMMDevice::OpenPropertyStore failed" << FailureText(FAILED(hr) ? hr : E_POINTER);
        return false;
    }
    ScopedPropVariant value;
    bool copied = false;
    hr = properties->GetValue(PKEY_Device_FriendlyName, value.Put());
    if (FAILED(hr)) {
        LOG(ERROR) << "Can't read the name of an audio endpoint (item: " << item << "): IPropertyStore::GetValue failed"
                   << FailureText(hr);
    } else if (value->vt == VT_LPWSTR && value->pwszVal != nullptr) {
        lstrcpynW(buffer, value->pwszVal, static_cast<int>(capacity));
        copied = true;
    }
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
    return ReadEndpointId(endpoint.Get(), item, &uid);
}

std::vector<CoreAudioLine> ReadCoreAudioLines(bool loopback)
{
    std::vector<CoreAudioLine> lines;
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (!CreateDeviceEnumerator(enumerator.Put())) {
        return lines;
    }
    // Everything of a line is read through its one endpoint object, so its
    // id and name belong together even while endpoints come and go.
    auto read = [&lines](unsigned short item, ComPtr<IMMDevice> endpoint) {
        CoreAudioLine line;
        line.item = item;
        if (!ReadEndpointId(endpoint.Get(), item, &line.uid) || line.uid.empty()) {
            return;
        }
        line.name = ReadEndpointName(endpoint.Get(), item);
        line.endpoint = std::move(endpoint);
        lines.push_back(std::move(line));
    };

    if (loopback) {
        ComPtr<IMMDevice> render;
        const HRESULT hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, render.Put());
        if (FAILED(hr) || !render) {
            LOG(ERROR) << "Can't get a default audio endpoint (loopback: 1): " << Hex{hr};
        } else {
            read(0, std::move(render));
        }
    }

    // One list of the capture endpoints gives both their number and the
    // endpoints themselves, so the two cannot disagree.
    ComPtr<IMMDeviceCollection> collection;
    HRESULT hr = enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, collection.Put());
    if (FAILED(hr) || !collection) {
        LOG(ERROR) << "Can't enumerate audio endpoints: " << Hex{hr};
        return lines;
    }
    UINT count = 0;
    hr = collection->GetCount(&count);
    if (FAILED(hr)) {
        LOG(ERROR) << "Can't count audio endpoints: IMMDeviceCollection::GetCount failed" << FailureText(hr);
        return lines;
    }
    // Item k names capture endpoint k - 1, up to the last item number.
    for (UINT position = 0; position < count && position < 0xFFFF; ++position) {
        ComPtr<IMMDevice> endpoint;
        hr = collection->Item(position, endpoint.Put());
        if (FAILED(hr) || !endpoint) {
            LOG(ERROR) << "Can't get an audio endpoint: " << Hex{FAILED(hr) ? hr : E_POINTER};
            continue;
        }
        read(static_cast<unsigned short>(position + 1), std::move(endpoint));
    }
    return lines;
}

MMRESULT GetWaveInInterfacePath(unsigned short device, std::wstring* path)
{
    if (path == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    const auto handle = reinterpret_cast<HWAVEIN>(static_cast<UINT_PTR>(device));
    ULONG bytes = 0;
    MMRESULT result = waveInMessage(handle, DRV_QUERYDEVICEINTERFACESIZE, reinterpret_cast<DWORD_PTR>(&bytes), 0);
    if (result != MMSYSERR_NOERROR) {
        return result;
    }
    // A path is a few hundred units; anything beyond 32 K units is no path.
    constexpr ULONG kMostBytes = 0x10000;
    if (bytes < sizeof(wchar_t) || bytes > kMostBytes) {
        return MMSYSERR_ERROR;
    }
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    result = waveInMessage(handle, DRV_QUERYDEVICEINTERFACE, reinterpret_cast<DWORD_PTR>(buffer.data()), bytes);
    if (result != MMSYSERR_NOERROR) {
        return result;
    }
    std::size_t length = 0;
    while (length < buffer.size() - 1 && buffer[length] != L'\0') {
        ++length;
    }
    if (length == 0) {
        return MMSYSERR_ERROR;
    }
    path->assign(buffer.data(), length);
    return MMSYSERR_NOERROR;
}

bool ReadMixerSourceLine(unsigned short device, unsigned short item, MixerSourceLine* line)
{
    if (line == nullptr) {
        return false;
    }
    MIXERLINEW source;
    if (!GetSourceLine(device, item, &source)) {
        return false;
    }
    line->name = FixedText(source.szName);
    line->product = FixedText(source.Target.szPname);
    line->lineId = source.dwLineID;
    return true;
}

} // namespace Sonara
} // namespace Quorvex
