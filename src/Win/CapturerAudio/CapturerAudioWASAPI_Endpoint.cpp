// Endpoint access of the Core Audio back-end: from an address to an endpoint
// and an audio client, the loopback decision, and the static questions asked
// before a device is listed or opened.
#include "Win/CapturerAudio/CapturerAudioWASAPI.h"

#include "Win/CapturerAudio/FormatNegotiation.h"

#include <Quorvex/Core/StringConversion.h>

#include <glog/logging.h>

#include <cstring>
#include <sstream>
#include <string>
#include <utility>

namespace Quorvex {
namespace Sonara {

namespace {

// Kept as text, so CreateEnumerator has to turn it into a CLSID with CLSIDFromString before it can
// create the object; a failure there is reported as a step of its own.
const wchar_t kDeviceEnumeratorClass[] = L"{BCDE0395-E52F-467C-8E3D-C4579291692E}";

constexpr DWORD kFormatMessageLanguage = 0x400;
// Counted in WCHARs, not bytes: it sizes the array in HResultToText and is also the limit given to
// FormatMessageW. A system message that does not fit makes that call return 0, which ends in the
// fixed fallback text.
constexpr DWORD kMessageBufferChars = 1024;

// Stream flags of a capture client on the address.
DWORD CaptureStreamFlags(std::uint16_t item, bool loopback)
{
    // Both conditions are needed, because CanCaptureEndpoint asks the loopback question for
    // numbered items too. Item 0 with loopback true gives the loopback flag; item 2 gives 0
    // whatever the answer was, so a numbered capture endpoint is opened as a plain capture stream.
    return item == 0 && loopback ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0;
}

} // namespace

namespace {

// Logs the failed step of opening an endpoint: the address, the call and its
// code. A call that succeeded without handing out its object counts as
// failed with E_POINTER. Returns false.
bool OpeningFailed(const std::string& address, const char* call, HRESULT hr)
{
    // The code is replaced only when the call reported success: S_OK with an empty pointer is
    // logged as E_POINTER, while a real failure such as E_NOTFOUND keeps its own code.
    LOG(ERROR) << "Can't open an audio endpoint (" << address << "): " << call << " failed"
               << CCapturerAudioWASAPI::FailureText(FAILED(hr) ? hr : E_POINTER);
    // The constant result lets the helpers below log and fail in one return statement;
    // OpenEndpoint ignores it and returns its partly filled holder instead.
    return false;
}

// Built once per opening, before the first platform call, so that each failed step of the same
// opening logs the same address.
std::string AddressText(std::uint16_t device, std::uint16_t item, bool loopback)
{
    std::ostringstream text;
    text << "device: " << device << ", item: " << item << ", loopback: " << (loopback ? 1 : 0);
    return text.str();
}

// The overload for lookups by id. The id is converted to UTF-8 because the log stream takes narrow
// text.
std::string AddressText(std::uint16_t device, std::uint16_t item, const std::wstring& id)
{
    std::ostringstream text;
    text << "device: " << device << ", item: " << item << ", id: " << Core::Utf8FromWstring(id);
    return text.str();
}

// The device enumerator, into the holder's first field.
bool CreateEnumerator(ComPtr<IMMDeviceEnumerator>* enumerator, const std::string& address)
{
    CLSID enumeratorClass;
    HRESULT hr = CLSIDFromString(kDeviceEnumeratorClass, &enumeratorClass);
    if (FAILED(hr)) {
        return OpeningFailed(address, "CLSIDFromString", hr);
    }
    // The calling thread must have initialised COM already. Otherwise this fails with
    // CO_E_NOTINITIALIZED, which callers see as a holder that did not open, with noEndpoint still
    // false.
    hr = CoCreateInstance(enumeratorClass, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, enumerator->PutVoid());
    if (FAILED(hr) || !*enumerator) {
        return OpeningFailed(address, "CoCreateInstance", hr);
    }
    return true;
}

// An (uninitialised) audio client on the endpoint found.
bool ActivateClient(IMMDevice* endpoint, ComPtr<IAudioClient>* client, const std::string& address)
{
    // Each call gives a new client. That matters because an audio client can be initialised only
    // once: after a successful loopback probe, the real stream needs another activation on the
    // same endpoint.
    const HRESULT hr = endpoint->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, client->PutVoid());
    if (FAILED(hr) || !*client) {
        return OpeningFailed(address, "IMMDevice::Activate", hr);
    }
    return true;
}

} // namespace

// Runs enumerator, endpoint, client in that order and returns the same holder from each exit.
// `opened` turns true only through the last step, so an early return carries the objects obtained
// so far and still tests false. The client handed out is not initialised; that is left to the
// caller.
CCapturerAudioWASAPI::OpenedEndpoint CCapturerAudioWASAPI::OpenEndpoint(std::uint16_t device, std::uint16_t item,
                                                                        bool loopback)
{
    OpenedEndpoint opened;
    const std::string address = AddressText(device, item, loopback);
    if (!CreateEnumerator(&opened.enumerator, address)) {
        return opened;
    }

    if (item != 0) {
        // The loopback argument plays no part in this branch: a numbered item is looked up among
        // the capture endpoints even when the caller passes true.
        HRESULT hr = opened.enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, opened.collection.Put());
        if (FAILED(hr) || !opened.collection) {
            OpeningFailed(address, "IMMDeviceEnumerator::EnumAudioEndpoints", hr);
            return opened;
        }
        // Item 0 took the other branch, so the subtraction cannot go below zero. With two active
        // endpoints, items 1 and 2 map to positions 0 and 1.
        hr = opened.collection->Item(static_cast<UINT>(item - 1), opened.endpoint.Put());
        if (FAILED(hr) || !opened.endpoint) {
            // The collection answers E_INVALIDARG for a position past its end: item 3 of two
            // endpoints asks for position 2 and sets noEndpoint. Other failures leave it false,
            // and AskLoopbackCapture then reports Unknown instead of No.
            opened.noEndpoint = hr == E_INVALIDARG;
            OpeningFailed(address, "IMMDeviceCollection::Item", hr);
            return opened;
        }
    } else {
        const HRESULT hr =
            opened.enumerator->GetDefaultAudioEndpoint(loopback ? eRender : eCapture, eConsole, opened.endpoint.Put());
        if (FAILED(hr) || !opened.endpoint) {
            // E_NOTFOUND means that the data flow has no default endpoint, for example a machine
            // without an active output when loopback is asked for. It is a definite answer, unlike
            // an error of the audio service, and is kept apart from one for AskLoopbackCapture.
            opened.noEndpoint = hr == E_NOTFOUND;
            OpeningFailed(address, "IMMDeviceEnumerator::GetDefaultAudioEndpoint", hr);
            return opened;
        }
    }

    opened.opened = ActivateClient(opened.endpoint.Get(), &opened.client, address);
    return opened;
}

CCapturerAudioWASAPI::OpenedEndpoint CCapturerAudioWASAPI::OpenEndpointById(const std::wstring& id,
                                                                            std::uint16_t device, std::uint16_t item)
{
    OpenedEndpoint opened;
    const std::string address = AddressText(device, item, id);
    if (!CreateEnumerator(&opened.enumerator, address)) {
        return opened;
    }
    // A failure here leaves noEndpoint false whatever the code, so a caller of this variant can
    // tell only opened from not opened.
    const HRESULT hr = opened.enumerator->GetDevice(id.c_str(), opened.endpoint.Put());
    if (FAILED(hr) || !opened.endpoint) {
        OpeningFailed(address, "IMMDeviceEnumerator::GetDevice", hr);
        return opened;
    }
    opened.opened = ActivateClient(opened.endpoint.Get(), &opened.client, address);
    return opened;
}

bool CCapturerAudioWASAPI::TryInitializeLoopback(IMMDevice* endpoint, IAudioClient* client, bool* negotiated)
{
    WAVEFORMATEXTENSIBLE format;
    std::memset(&format, 0, sizeof(format));
    const bool haveFormat = NegotiateFormat(endpoint, client, &format);
    if (negotiated != nullptr) {
        *negotiated = haveFormat;
    }
    if (!haveFormat) {
        return false;
    }

    const HRESULT first = client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, kBufferDuration, 0,
                                             &format.Format, nullptr);
    if (SUCCEEDED(first)) {
        return true;
    }
    // Some devices mix into a layout other than their own: try the usual
    // channel counts with the same rate, bits and mask.
    for (WORD channels = 2; channels <= 8; ++channels) {
        format.Format.nChannels = channels;
        format.Format.nBlockAlign = static_cast<WORD>(channels * format.Format.wBitsPerSample / 8);
        format.Format.nAvgBytesPerSec = format.Format.nBlockAlign * format.Format.nSamplesPerSec;
        if (SUCCEEDED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, kBufferDuration, 0,
                                         &format.Format, nullptr))) {
            return true;
        }
    }
    LOG(WARNING) << "Can't initialize IAudioClient objects with use loopback" << HResultToText(first) << std::endl;
    return false;
}

bool CCapturerAudioWASAPI::IsLoopbackCapture(std::uint16_t device, std::uint16_t item)
{
    // Unknown becomes false here. Callers that would open a different endpoint on a "no" have to
    // use AskLoopbackCapture, as CreateWasapiObjects and GetDeviceFormat do.
    return AskLoopbackCapture(device, item) == LoopbackAnswer::Yes;
}

CCapturerAudioWASAPI::LoopbackAnswer CCapturerAudioWASAPI::AskLoopbackCapture(std::uint16_t device, std::uint16_t item)
{
    const OpenedEndpoint opened = OpenEndpoint(device, item, true);
    if (!opened) {
        LOG(ERROR) << "Can't create WASAPI objects (device: :" << device << ", item: " << item
                   << " ) with use loopback";
        return opened.noEndpoint ? LoopbackAnswer::No : LoopbackAnswer::Unknown;
    }
    bool negotiated = false;
    if (TryInitializeLoopback(opened.endpoint.Get(), opened.client.Get(), &negotiated)) {
        return LoopbackAnswer::Yes;
    }
    // An endpoint whose format could not be had was not asked.
    return negotiated ? LoopbackAnswer::No : LoopbackAnswer::Unknown;
}

bool CCapturerAudioWASAPI::CreateWasapiObjects(std::uint16_t device, std::uint16_t item, ComPtr<IMMDevice>* endpoint,
                                               ComPtr<IAudioClient>* client, ComPtr<IAudioRenderClient>* renderClient)
{
    if (endpoint == nullptr || client == nullptr) {
        return false;
    }
    // Item 0 is the default render endpoint in loopback or the default
    // capture endpoint: when the question failed, either may be the wrong one.
    const LoopbackAnswer answer = AskLoopbackCapture(device, item);
    if (answer == LoopbackAnswer::Unknown && item == 0) {
        return false;
    }
    // An Unknown that gets this far belongs to a numbered item and counts as no loopback. That is
    // harmless to the lookup, which ignores the flag for such items.
    const bool loopback = answer == LoopbackAnswer::Yes;

    OpenedEndpoint opened = OpenEndpoint(device, item, loopback);
    // The caller keeps what was obtained, whatever comes of the rest.
    *endpoint = std::move(opened.endpoint);
    *client = std::move(opened.client);
    // Still valid after the moves above: the test reads the holder's flag, not the pointers that
    // were moved out.
    if (!opened) {
        LOG(ERROR) << "Can't create WASAPI objects (device: 0, item: 0) with use loopback";
        return false;
    }
    return InitializeCapture(endpoint->Get(), client->Get(), loopback, device, item, renderClient);
}

bool CCapturerAudioWASAPI::InitializeCapture(IMMDevice* endpoint, IAudioClient* client, bool loopback,
                                             std::uint16_t device, std::uint16_t item,
                                             ComPtr<IAudioRenderClient>* renderClient)
{
    WAVEFORMATEXTENSIBLE format;
    std::memset(&format, 0, sizeof(format));
    if (!NegotiateFormat(endpoint, client, &format)) {
        return false;
    }
    if (renderClient != nullptr && loopback) {
        // Keeps a session of this process on the render endpoint; how that
        // goes does not decide the outcome.
        CreateSilentRenderStream(endpoint, renderClient, &format.Format);
    }

    const HRESULT hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, CaptureStreamFlags(item, loopback), kBufferDuration,
                                          0, &format.Format, nullptr);
    if (FAILED(hr)) {
        LOG(INFO) << "Can't initialize an audio client (device: " << device << ", item: " << item << ", "
                  << format.Format.nSamplesPerSec << " Hz " << format.Format.wBitsPerSample << " Bit "
                  << format.Format.nChannels << ")";
        return false;
    }
    return true;
}

bool CCapturerAudioWASAPI::OffersCaptureService(IAudioClient* client, std::uint16_t device, std::uint16_t item)
{
    ComPtr<IAudioCaptureClient> capture;
    // GetService works only on an initialised client, so this has to come after InitializeCapture.
    // The service obtained is dropped at once; only its availability counts.
    if (FAILED(client->GetService(IID_IAudioCaptureClient, capture.PutVoid())) || !capture) {
        LOG(ERROR) << "Can't get service (device: " << device << ", item: " << item << ")";
        return false;
    }
    return true;
}

bool CCapturerAudioWASAPI::CanCapture(std::uint16_t device, std::uint16_t item)
{
    ComPtr<IMMDevice> endpoint;
    ComPtr<IAudioClient> client;
    // No render client is passed, so the check opens no silent render stream. The capture client
    // gets initialised but not started, and both objects are released on return.
    if (!CreateWasapiObjects(device, item, &endpoint, &client)) {
        LOG(ERROR) << "Can't Init (device: " << device << ", item: " << item << ")";
        return false;
    }
    return OffersCaptureService(client.Get(), device, item);
}

bool CCapturerAudioWASAPI::CanCaptureEndpoint(const std::wstring& id, std::uint16_t device, std::uint16_t item)
{
    OpenedEndpoint opened = OpenEndpointById(id, device, item);
    bool ready = static_cast<bool>(opened);
    if (ready) {
        // The loopback decision as IsLoopbackCapture takes it, on this
        // endpoint: the client just activated is the throw-away one.
        const bool loopback = TryInitializeLoopback(opened.endpoint.Get(), opened.client.Get());
        // The probe may have initialised this client, and a second Initialize on it would be
        // refused. It is dropped and replaced by a new one on the same endpoint, so the check
        // stays with the endpoint the id named.
        opened.client.Reset();
        // The order of the operands matters: InitializeCapture uses the client pointer without a
        // check and may run only after the activation succeeded.
        ready = ActivateClient(opened.endpoint.Get(), &opened.client, AddressText(device, item, id)) &&
                InitializeCapture(opened.endpoint.Get(), opened.client.Get(), loopback, device, item, nullptr);
    }
    if (!ready) {
        LOG(ERROR) << "Can't Init (device: " << device << ", item: " << item << ")";
        return false;
    }
    return OffersCaptureService(opened.client.Get(), device, item);
}

bool CCapturerAudioWASAPI::GetDeviceFormat(std::uint16_t device, std::uint16_t item, WAVEFORMATEX* format)
{
    if (format == nullptr) {
        return false;
    }
    const LoopbackAnswer answer = AskLoopbackCapture(device, item);
    if (answer == LoopbackAnswer::Unknown && item == 0) {
        return false; // the format of which endpoint?
    }
    const bool loopback = answer == LoopbackAnswer::Yes;

    const OpenedEndpoint opened = OpenEndpoint(device, item, loopback);
    if (!opened) {
        LOG(ERROR) << "Can't create WASAPI objects (device: " << device << ", item: " << item << ") with use loopback";
        return false;
    }

    WAVEFORMATEXTENSIBLE negotiated;
    std::memset(&negotiated, 0, sizeof(negotiated));
    if (!NegotiateFormat(opened.endpoint.Get(), opened.client.Get(), &negotiated)) {
        return false;
    }
    // The plain part only; its cbSize still tells of the extensible tail.
    std::memcpy(format, &negotiated.Format, sizeof(WAVEFORMATEX));
    return true;
}

bool CCapturerAudioWASAPI::GetEndpointFormat(const std::wstring& id, std::uint16_t device, std::uint16_t item,
                                             WAVEFORMATEX* format)
{
    if (format == nullptr || id.empty()) {
        return false;
    }
    const OpenedEndpoint opened = OpenEndpointById(id, device, item);
    if (!opened) {
        return false;
    }
    WAVEFORMATEXTENSIBLE negotiated;
    std::memset(&negotiated, 0, sizeof(negotiated));
    if (!NegotiateFormat(opened.endpoint.Get(), opened.client.Get(), &negotiated)) {
        return false;
    }
    std::memcpy(format, &negotiated.Format, sizeof(WAVEFORMATEX));
    return true;
}

bool CCapturerAudioWASAPI::CanInitializeDefaultFormat(std::uint16_t device, std::uint16_t item)
{
    const bool loopback = IsLoopbackCapture(device, item);

    const OpenedEndpoint opened = OpenEndpoint(device, item, true);
    if (!opened) {
        LOG(ERROR) << "Can't create WASAPI objects (device: :" << device << ", item: " << item
                   << " ) with use loopback";
        return false;
    }

    WAVEFORMATEXTENSIBLE format;
    std::memset(&format, 0, sizeof(format));
    if (!NegotiateFormat(opened.endpoint.Get(), opened.client.Get(), &format)) {
        return false;
    }
    return opened.client->Initialize(AUDCLNT_SHAREMODE_SHARED, CaptureStreamFlags(item, loopback), kBufferDuration, 0,
                                     &format.Format, nullptr) == S_OK;
}

bool CCapturerAudioWASAPI::CanInitializeDefaultFormatOn(IMMDevice* endpoint, std::uint16_t device, std::uint16_t item)
{
    // The endpoint stays the caller's: it is only borrowed for the call, and both clients
    // activated on it are released before returning.
    if (endpoint == nullptr) {
        return false;
    }
    // Only item 0 is ever taken in loopback; the loopback decision is made
    // on this endpoint with a throw-away client.
    bool loopback = false;
    if (item == 0) {
        ComPtr<IAudioClient> probe;
        const HRESULT hr = endpoint->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, probe.PutVoid());
        if (FAILED(hr) || !probe) {
            LOG(ERROR) << "Can't activate an audio client (device: " << device << ", item: " << item
                       << "): IMMDevice::Activate failed" << HResultToText(FAILED(hr) ? hr : E_POINTER);
            return false;
        }
        // A refusal and a format that could not be negotiated both give false here, and the check
        // goes on with a plain capture client on this endpoint.
        loopback = TryInitializeLoopback(endpoint, probe.Get());
    }

    ComPtr<IAudioClient> client;
    const HRESULT hr = endpoint->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, client.PutVoid());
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
    // Compares with S_OK instead of using SUCCEEDED, so any other success code would also count as
    // a no.
    return client->Initialize(AUDCLNT_SHAREMODE_SHARED, CaptureStreamFlags(item, loopback), kBufferDuration, 0,
                              &format.Format, nullptr) == S_OK;
}

std::string CCapturerAudioWASAPI::FailureText(HRESULT code)
{
    const std::string text = HResultToText(code);
    std::ostringstream hex;
    hex << std::hex << std::showbase << code;
    // The search fails when HResultToText returned its fixed fallback text, which holds no code.
    // E_POINTER then still reaches the log as " ( Error: 0x80004003 )".
    if (text.find(hex.str()) != std::string::npos) {
        return text;
    }
    return " ( Error: " + hex.str() + " )";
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
    const std::wstring text = L" ( Error: " + hex.str() + L" ErrorDescription: " + std::wstring(message, chars) + L" )";
    return Core::Utf8FromWstring(text);
}

} // namespace Sonara
} // namespace Quorvex
