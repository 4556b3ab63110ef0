/*
 * Queries the MMDevice API directly for the tests, so that the library's answers can be compared
 * with the platform's. Each endpoint query creates its own enumerator and keeps nothing between
 * calls, so the caller must have entered COM on its thread and stay in it while it holds a
 * returned interface. A failed call is not reported as an error: it shows as an empty list, an
 * empty string or a null pointer, which the tests have to check.
 */
#include "wine/WineSupport.h"

#include "Win/Platform/ScopedResources.h"

#include <Quorvex/Core/StringConversion.h>

#include <cstring>

namespace WineTest {

using Quorvex::Sonara::ComPtr;
using Quorvex::Sonara::ScopedPropVariant;
using Quorvex::Sonara::ScopedTaskMemory;

// S_FALSE, for a thread already in the multithreaded apartment, also counts as entered and needs
// its own CoUninitialize. A thread already in a single-threaded apartment gets a failure, which
// must not be balanced.
ComScope::ComScope() : m_entered(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}

ComScope::~ComScope()
{
    if (m_entered) {
        CoUninitialize();
    }
}

bool RunningOnWine()
{
    // GetModuleHandleW adds no reference to the module, so there is nothing to free.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

namespace {

ComPtr<IMMDeviceEnumerator> CreateEnumerator()
{
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                enumerator.PutVoid()))) {
        enumerator.Reset();
    }
    return enumerator;
}

std::wstring FriendlyName(IMMDevice* device)
{
    ComPtr<IPropertyStore> store;
    if (FAILED(device->OpenPropertyStore(STGM_READ, store.Put()))) {
        return std::wstring();
    }
    ScopedPropVariant value;
    std::wstring name;
    // The type is checked before the union is read, since pwszVal means something only for
    // VT_LPWSTR.
    if (SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, value.Put())) && value->vt == VT_LPWSTR &&
        value->pwszVal != nullptr) {
        name = value->pwszVal;
    }
    return name;
}

} // namespace

std::vector<CaptureEndpoint> ActiveCaptureEndpoints()
{
    std::vector<CaptureEndpoint> endpoints;
    ComPtr<IMMDeviceEnumerator> enumerator = CreateEnumerator();
    ComPtr<IMMDeviceCollection> collection;
    UINT count = 0;
    if (!enumerator || FAILED(enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, collection.Put())) ||
        FAILED(collection->GetCount(&count))) {
        return endpoints;
    }
    for (UINT i = 0; i < count; ++i) {
        ComPtr<IMMDevice> device;
        ScopedTaskMemory<WCHAR> id;
        if (FAILED(collection->Item(i, device.Put())) || FAILED(device->GetId(id.Put())) || !id) {
            // The skipped endpoint still uses up its position: if the second of three fails, the
            // list holds items 1 and 3.
            continue;
        }
        CaptureEndpoint endpoint;
        endpoint.id = id.Get();
        endpoint.friendlyName = FriendlyName(device.Get());
        endpoint.item = static_cast<std::uint16_t>(i + 1);
        endpoints.push_back(endpoint);
    }
    return endpoints;
}

// The result points into the caller's vector and is valid only while that vector lives unchanged.
// Of several endpoints with the same name the first is returned.
const CaptureEndpoint* FindEndpoint(const std::vector<CaptureEndpoint>& endpoints, const std::wstring& name)
{
    for (const CaptureEndpoint& endpoint : endpoints) {
        if (endpoint.friendlyName == name) {
            return &endpoint;
        }
    }
    return nullptr;
}

std::vector<std::uint8_t> RawDeviceFormat(IMMDevice* endpoint)
{
    std::vector<std::uint8_t> bytes;
    ComPtr<IPropertyStore> store;
    if (FAILED(endpoint->OpenPropertyStore(STGM_READ, store.Put()))) {
        return bytes;
    }
    ScopedPropVariant value;
    if (SUCCEEDED(store->GetValue(PKEY_AudioEngine_DeviceFormat, value.Put())) && value->vt == VT_BLOB &&
        value->blob.pBlobData != nullptr) {
        bytes.assign(value->blob.pBlobData, value->blob.pBlobData + value->blob.cbSize);
    }
    return bytes;
}

ComPtr<IMMDevice> OpenEndpointById(const std::wstring& id)
{
    ComPtr<IMMDevice> device;
    ComPtr<IMMDeviceEnumerator> enumerator = CreateEnumerator();
    // Without an enumerator the call is skipped and device is still null from its construction.
    if (enumerator && FAILED(enumerator->GetDevice(id.c_str(), device.Put()))) {
        device.Reset();
    }
    return device;
}

std::wstring DefaultEndpointId(EDataFlow flow)
{
    ComPtr<IMMDeviceEnumerator> enumerator = CreateEnumerator();
    ComPtr<IMMDevice> device;
    ScopedTaskMemory<WCHAR> id;
    std::wstring text;
    // The order of the conditions matters: device is used only once the call that fills it has
    // succeeded.
    if (enumerator && SUCCEEDED(enumerator->GetDefaultAudioEndpoint(flow, eConsole, device.Put())) &&
        SUCCEEDED(device->GetId(id.Put())) && id) {
        text = id.Get();
    }
    return text;
}

std::string Narrow(const std::wstring& text) { return Quorvex::Core::Utf8FromWstring(text); }

} // namespace WineTest
