// Endpoint access of the Core Audio back-end: from an address to an endpoint
// and an audio client, the loopback decision, and the static questions asked
// before a device is listed or opened.
#include "Win/CapturerAudio/CapturerAudioWASAPI.h"

#include "Win/CapturerAudio/FormatNegotiation.h"

#include <Quorvex/Core/StringConversion.h>

#include <glog/logging.h>

#include <cstring>
#include <sstream>

namespace Quorvex {
namespace Sonara {

namespace {

const wchar_t kDeviceEnumeratorClass[] = L"{BCDE0395-E52F-467C-8E3D-C4579291692E}";

constexpr DWORD kFormatMessageLanguage = 0x400;
constexpr DWORD kMessageBufferChars = 1024;

// Stream flags of a capture client on the address.
DWORD CaptureStreamFlags(std::uint16_t item, bool loopback)
{
    return item == 0 && loopback ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0;
}

} // namespace

bool CCapturerAudioWASAPI::OpenEndpoint(std::uint16_t /*device*/, std::uint16_t item,
                                        ComPtr<IMMDeviceEnumerator>* enumerator,
                                        ComPtr<IMMDeviceCollection>* collection, ComPtr<IMMDevice>* endpoint,
                                        ComPtr<IAudioClient>* client, bool loopback)
{
    if (enumerator == nullptr || collection == nullptr || endpoint == nullptr || client == nullptr) {
        return false;
    }

    CLSID enumeratorClass;
    if (FAILED(CLSIDFromString(kDeviceEnumeratorClass, &enumeratorClass))) {
        return false;
    }
    if (FAILED(CoCreateInstance(enumeratorClass, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                enumerator->ReleaseAndGetVoidAddress())) ||
        !*enumerator) {
        return false;
    }

    if (item != 0) {
        if (FAILED((*enumerator)->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE,
                                                     collection->ReleaseAndGetAddressOf())) ||
            !*collection) {
            return false;
        }
        if (FAILED((*collection)->Item(static_cast<UINT>(item - 1), endpoint->ReleaseAndGetAddressOf())) ||
            !*endpoint) {
            return false;
        }
    } else {
        if (FAILED((*enumerator)->GetDefaultAudioEndpoint(loopback ? eRender : eCapture, eConsole,
                                                          endpoint->ReleaseAndGetAddressOf())) ||
            !*endpoint) {
            return false;
        }
    }

    if (FAILED((*endpoint)->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, client->ReleaseAndGetVoidAddress())) ||
        !*client) {
        return false;
    }
    return true;
}

bool CCapturerAudioWASAPI::TryInitializeLoopback(IMMDevice* endpoint, IAudioClient* client)
{
    WAVEFORMATEXTENSIBLE format;
    std::memset(&format, 0, sizeof(format));
    if (!NegotiateFormat(endpoint, client, &format)) {
        return false;
    }

    const HRESULT first = client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK,
                                             kBufferDuration, 0, &format.Format, nullptr);
    if (SUCCEEDED(first)) {
        return true;
    }
    // Some devices mix into a layout other than their own: try the usual
    // channel counts with the same rate, bits and mask.
    for (WORD channels = 2; channels <= 8; ++channels) {
        format.Format.nChannels = channels;
        format.Format.nBlockAlign = static_cast<WORD>(channels * format.Format.wBitsPerSample / 8);
        format.Format.nAvgBytesPerSec = format.Format.nBlockAlign * format.Format.nSamplesPerSec;
        if (SUCCEEDED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, kBufferDuration,
                                         0, &format.Format, nullptr))) {
            return true;
        }
    }
    LOG(WARNING) << "Can't initialize IAudioClient objects with use loopback" << HResultToText(first) << std::endl;
    return false;
}

bool CCapturerAudioWASAPI::IsLoopbackCapture(std::uint16_t device, std::uint16_t item)
{
    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<IMMDeviceCollection> collection;
    ComPtr<IMMDevice> endpoint;
    ComPtr<IAudioClient> client;
    if (!OpenEndpoint(device, item, &enumerator, &collection, &endpoint, &client, true)) {
        LOG(ERROR) << "Can't create WASAPI objects (device: :" << device << ", item: " << item
                   << " ) with use loopback";
        return false;
    }
    return TryInitializeLoopback(endpoint.Get(), client.Get());
}

bool CCapturerAudioWASAPI::CreateWasapiObjects(std::uint16_t device, std::uint16_t item, ComPtr<IMMDevice>* endpoint,
                                               ComPtr<IAudioClient>* client, ComPtr<IAudioRenderClient>* renderClient)
{
    if (endpoint == nullptr || client == nullptr) {
        return false;
    }
    const bool loopback = IsLoopbackCapture(device, item);

    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<IMMDeviceCollection> collection;
    if (!OpenEndpoint(device, item, &enumerator, &collection, endpoint, client, loopback)) {
        LOG(ERROR) << "Can't create WASAPI objects (device: 0, item: 0) with use loopback";
        return false;
    }

    WAVEFORMATEXTENSIBLE format;
    std::memset(&format, 0, sizeof(format));
    if (!NegotiateFormat(endpoint->Get(), client->Get(), &format)) {
        return false;
    }
    if (renderClient != nullptr && loopback) {
        // Keeps a session of this process on the render endpoint; how that
        // goes does not decide the outcome.
        CreateSilentRenderStream(endpoint->Get(), renderClient, &format.Format);
    }

    const HRESULT hr = (*client)->Initialize(AUDCLNT_SHAREMODE_SHARED, CaptureStreamFlags(item, loopback),
                                             kBufferDuration, 0, &format.Format, nullptr);
    if (FAILED(hr)) {
        LOG(INFO) << "Can't initialize an audio client (device: " << device << ", item: " << item << ", "
                  << format.Format.nSamplesPerSec << " Hz " << format.Format.wBitsPerSample << " Bit "
                  << format.Format.nChannels << ")";
        return false;
    }
    return true;
}

bool CCapturerAudioWASAPI::CanCapture(std::uint16_t device, std::uint16_t item)
{
    ComPtr<IMMDevice> endpoint;
    ComPtr<IAudioClient> client;
    if (!CreateWasapiObjects(device, item, &endpoint, &client)) {
        LOG(ERROR) << "Can't Init (device: " << device << ", item: " << item << ")";
        return false;
    }
    ComPtr<IAudioCaptureClient> capture;
    if (FAILED(client->GetService(IID_IAudioCaptureClient, capture.ReleaseAndGetVoidAddress())) || !capture) {
        LOG(ERROR) << "Can't get service (device: " << device << ", item: " << item << ")";
        return false;
    }
    return true;
}

bool CCapturerAudioWASAPI::GetDeviceFormat(std::uint16_t device, std::uint16_t item, WAVEFORMATEX* format)
{
    if (format == nullptr) {
        return false;
    }
    const bool loopback = IsLoopbackCapture(device, item);

    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<IMMDeviceCollection> collection;
    ComPtr<IMMDevice> endpoint;
    ComPtr<IAudioClient> client;
    if (!OpenEndpoint(device, item, &enumerator, &collection, &endpoint, &client, loopback)) {
        LOG(ERROR) << "Can't create WASAPI objects (device: " << device << ", item: " << item
                   << ") with use loopback";
        return false;
    }

    WAVEFORMATEXTENSIBLE negotiated;
    std::memset(&negotiated, 0, sizeof(negotiated));
    if (!NegotiateFormat(endpoint.Get(), client.Get(), &negotiated)) {
        return false;
    }
    // The plain part only; its cbSize still tells of the extensible tail.
    std::memcpy(format, &negotiated.Format, sizeof(WAVEFORMATEX));
    return true;
}

bool CCapturerAudioWASAPI::CanInitializeDefaultFormat(std::uint16_t device, std::uint16_t item)
{
    const bool loopback = IsLoopbackCapture(device, item);

    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<IMMDeviceCollection> collection;
    ComPtr<IMMDevice> endpoint;
    ComPtr<IAudioClient> client;
    if (!OpenEndpoint(device, item, &enumerator, &collection, &endpoint, &client, true)) {
        LOG(ERROR) << "Can't create WASAPI objects (device: :" << device << ", item: " << item
                   << " ) with use loopback";
        return false;
    }

    WAVEFORMATEXTENSIBLE format;
    std::memset(&format, 0, sizeof(format));
    if (!NegotiateFormat(endpoint.Get(), client.Get(), &format)) {
        return false;
    }
    return client->Initialize(AUDCLNT_SHAREMODE_SHARED, CaptureStreamFlags(item, loopback), kBufferDuration, 0,
                              &format.Format, nullptr) == S_OK;
}

bool CCapturerAudioWASAPI::CanInitializeDefaultFormatOn(IMMDevice* endpoint, std::uint16_t device, std::uint16_t item)
{
    if (endpoint == nullptr) {
        return false;
    }
    // Only item 0 is ever taken in loopback; the loopback decision is made
    // on this endpoint with a throw-away client.
    bool loopback = false;
    if (item == 0) {
        ComPtr<IAudioClient> probe;
        const HRESULT hr = endpoint->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, probe.ReleaseAndGetVoidAddress());
        if (FAILED(hr) || !probe) {
            LOG(ERROR) << "Can't activate an audio client (device: " << device << ", item: " << item
                       << "): IMMDevice::Activate failed" << HResultToText(FAILED(hr) ? hr : E_POINTER);
            return false;
        }
        loopback = TryInitializeLoopback(endpoint, probe.Get());
    }

    ComPtr<IAudioClient> client;
    const HRESULT hr = endpoint->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, client.ReleaseAndGetVoidAddress());
    if (FAILED(hr) || !client) {
        LOG(ERROR) << "Can't activate an audio client (device: " << device << ", item: " << item
                   << "): IMMDevice::Activate failed" << HResultToText(FAILED(hr) ? hr : E_POINTER);
        return false;
    }
    WAVEFORMATEXTENSIBLE format;
    std::memset(&format, 0, sizeof(format));
    if (!NegotiateFormat(endpoint, client.Get(), &format)) {
        return false;
    }
    return client->Initialize(AUDCLNT_SHAREMODE_SHARED, CaptureStreamFlags(item, loopback), kBufferDuration, 0,
                              &format.Format, nullptr) == S_OK;
}

std::string CCapturerAudioWASAPI::HResultToText(HRESULT code)
{
    std::wostringstream hex;
    hex << std::hex << std::showbase << static_cast<std::int32_t>(code);

    WCHAR message[kMessageBufferChars];
    std::memset(message, 0, sizeof(message));
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<DWORD>(code),
                                        kFormatMessageLanguage, message, kMessageBufferChars, nullptr);
    if (length == 0) {
        return "Error execute FormatMessage";
    }
    const std::size_t chars = length < kMessageBufferChars ? length : kMessageBufferChars - 1;
    const std::wstring text =
        L" ( Error: " + hex.str() + L" ErrorDescription: " + std::wstring(message, chars) + L" )";
    return Core::Utf8FromWstring(text);
}

} // namespace Sonara
} // namespace Quorvex
