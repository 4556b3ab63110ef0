// The endpoint enumerator, device collections, devices and property stores.
#include "coreaudio/Machine.h"
#include "coreaudio/Notifications.h"

#include "base/Text.h"

#include <winsim/combaseapi.h>
#include <winsim/functiondiscoverykeys_devpkey.h>

#include <cstring>
#include <mutex>

namespace winsim {
namespace coreaudio {

// Implements the objects through which a caller finds an endpoint, reads it and activates it, all
// built on the shared endpoint store. The enumerator looks endpoints up under MachineMutex and
// wraps them with CreateDevice, directly or by way of a collection. A device then opens a property
// store or passes activation on to the factories for clients, volume, meter and sessions. Devices
// and collections keep endpoints alive by shared pointer, so an endpoint can leave the store while
// they live, and Activate checks it again. The IidOf specializations tell
// ComObject::QueryInterface which IID belongs to which interface in an object's list.
template <>
const IID& IidOf<IMMDeviceEnumerator>()
{
    return IID_IMMDeviceEnumerator;
}
template <>
const IID& IidOf<IMMDeviceCollection>()
{
    return IID_IMMDeviceCollection;
}
template <>
const IID& IidOf<IMMDevice>()
{
    return IID_IMMDevice;
}
template <>
const IID& IidOf<IMMEndpoint>()
{
    return IID_IMMEndpoint;
}
template <>
const IID& IidOf<IPropertyStore>()
{
    return IID_IPropertyStore;
}

namespace {

// Holds copies of the values taken when the store was opened, so it needs no lock, and later
// changes to the endpoint don't show in it.
class PropertyStore final : public ComObject<IPropertyStore> {
public:
    PropertyStore(std::string device, std::vector<std::pair<PROPERTYKEY, std::vector<std::uint8_t>>> blobs,
                  std::vector<std::pair<PROPERTYKEY, std::wstring>> strings)
        : m_device(std::move(device)), m_blobs(std::move(blobs)), m_strings(std::move(strings))
    {}

    HRESULT STDMETHODCALLTYPE GetCount(DWORD* cProps) override
    {
        WINSIM_FAULT("IPropertyStore::GetCount", m_device);
        if (cProps == nullptr) {
            return E_POINTER;
        }
        *cProps = static_cast<DWORD>(m_strings.size() + m_blobs.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAt(DWORD iProp, PROPERTYKEY* pkey) override
    {
        WINSIM_FAULT("IPropertyStore::GetAt", m_device);
        if (pkey == nullptr) {
            return E_POINTER;
        }
        // Strings take the first indexes and blobs follow. With one of each, index 0 is the
        // string, index 1 is blob 1 - 1 = 0, and index 2 is refused.
        if (iProp < m_strings.size()) {
            *pkey = m_strings[iProp].first;
        } else if (iProp < m_strings.size() + m_blobs.size()) {
            *pkey = m_blobs[iProp - m_strings.size()].first;
        } else {
            return E_INVALIDARG;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) override
    {
        if (pv == nullptr) {
            return E_POINTER;
        }
        // Runs before the injected failure, so that a caller who clears the variant after an error
        // finds VT_EMPTY and not uninitialized memory.
        PropVariantInit(pv);
        WINSIM_FAULT("IPropertyStore::GetValue", m_device);
        for (const auto& s : m_strings) {
            if (s.first == key) {
                pv->pwszVal = base::AllocString(s.second);
                if (pv->pwszVal == nullptr) {
                    return E_OUTOFMEMORY;
                }
                // The type is set only once the string exists; after a failed allocation the
                // variant still reads VT_EMPTY.
                pv->vt = VT_LPWSTR;
                return S_OK;
            }
        }
        for (const auto& b : m_blobs) {
            if (b.first == key) {
                // PropVariantInit has already zeroed the size and the pointer, so only the type is
                // needed and nothing is allocated.
                if (b.second.empty()) {
                    pv->vt = VT_BLOB; // a blob without data
                    return S_OK;
                }
                // The caller frees the blob with PropVariantClear, which expects CoTaskMemAlloc
                // memory, so the store's own vector can't be handed out.
                auto* data = static_cast<BYTE*>(CoTaskMemAlloc(b.second.size()));
                if (data == nullptr) {
                    return E_OUTOFMEMORY;
                }
                std::memcpy(data, b.second.data(), b.second.size());
                pv->vt = VT_BLOB;
                pv->blob.cbSize = static_cast<ULONG>(b.second.size());
                pv->blob.pBlobData = data;
                return S_OK;
            }
        }
        return S_OK; // an unknown key reads as VT_EMPTY
    }
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE Commit() override { return STG_E_ACCESSDENIED; }

private:
    std::string FaultDevice() const override { return m_device; }

    std::string m_device;
    std::vector<std::pair<PROPERTYKEY, std::vector<std::uint8_t>>> m_blobs;
    std::vector<std::pair<PROPERTYKEY, std::wstring>> m_strings;
};

// Made anew for each request: two lookups of one endpoint give different pointers, so callers have
// to compare ids. It keeps no generation and reads the endpoint's removed flag and state afresh on
// each call that depends on them.
class Device final : public ComObject<IMMDevice, IMMEndpoint> {
public:
    explicit Device(EndpointPtr e) : m_e(std::move(e)) {}

    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD dwClsCtx, PROPVARIANT*, void** ppInterface) override
    {
        if (ppInterface == nullptr) {
            return E_POINTER;
        }
        *ppInterface = nullptr;
        // The output is already null here, so an injected failure leaves the caller nothing to
        // release.
        WINSIM_FAULT_FOR("IMMDevice::Activate", iid, m_e->idUtf8);
        if ((dwClsCtx & CLSCTX_ALL) == 0) {
            return E_INVALIDARG;
        }
        // Held across the factory call, so that the endpoint can't change state between the check
        // and the making of the object. The mutex is recursive, so the same thread may lock it
        // again further down.
        Lock lock(MachineMutex());
        // Tested before the interface is looked at: on an inactive endpoint even an unknown IID
        // gives AUDCLNT_E_DEVICE_INVALIDATED, not E_NOINTERFACE.
        if (m_e->removed || m_e->state != DEVICE_STATE_ACTIVE) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        if (iid == IID_IAudioClient) {
            return CreateAudioClient(m_e, iid, ppInterface);
        }
        if (iid == IID_IAudioEndpointVolume) {
            return CreateEndpointVolume(m_e, iid, ppInterface);
        }
        if (iid == IID_IAudioMeterInformation) {
            return CreateEndpointMeter(m_e, iid, ppInterface);
        }
        if (iid == IID_IAudioSessionManager || iid == IID_IAudioSessionManager2) {
            return CreateSessionManager(m_e, iid, ppInterface);
        }
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD stgmAccess, IPropertyStore** ppProperties) override
    {
        if (ppProperties == nullptr) {
            return E_POINTER;
        }
        *ppProperties = nullptr;
        WINSIM_FAULT("IMMDevice::OpenPropertyStore", m_e->idUtf8);
        if (stgmAccess != STGM_READ) {
            return E_ACCESSDENIED; // the store of an endpoint is read-only here
        }
        Lock lock(MachineMutex());
        // Only removal counts here. Unlike activation, reading the properties works on an endpoint
        // that is present but not active.
        if (m_e->removed) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        std::vector<std::pair<PROPERTYKEY, std::wstring>> strings{{PKEY_Device_FriendlyName, m_e->name}};
        // Explicit bytes take precedence over the encoded format, so this property can differ from
        // deviceFormat.
        std::vector<std::pair<PROPERTYKEY, std::vector<std::uint8_t>>> blobs{
            {PKEY_AudioEngine_DeviceFormat,
             m_e->deviceFormatBytes ? *m_e->deviceFormatBytes : EncodeFormat(m_e->deviceFormat)}};
        *ppProperties = new PropertyStore(m_e->idUtf8, std::move(blobs), std::move(strings));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* ppstrId) override
    {
        if (ppstrId == nullptr) {
            return E_POINTER;
        }
        *ppstrId = nullptr;
        WINSIM_FAULT("IMMDevice::GetId", m_e->idUtf8);
        *ppstrId = base::AllocString(m_e->id);
        return *ppstrId != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetState(DWORD* pdwState) override
    {
        if (pdwState == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IMMDevice::GetState", m_e->idUtf8);
        // RemoveEndpoint leaves the state field as it was, so the removed flag has to override it
        // for a device held past the removal.
        Lock lock(MachineMutex());
        *pdwState = m_e->removed ? DEVICE_STATE_NOTPRESENT : m_e->state;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataFlow(EDataFlow* pDataFlow) override
    {
        if (pDataFlow == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IMMEndpoint::GetDataFlow", m_e->idUtf8);
        *pDataFlow = m_e->flow;
        return S_OK;
    }

private:
    std::string FaultDevice() const override { return m_e->idUtf8; }

    EndpointPtr m_e;
};

// Shares ownership of its endpoints, so the count and the indexes stay fixed while endpoints come
// and go. An entry removed since then still yields a device, whose Activate fails.
class Collection final : public ComObject<IMMDeviceCollection> {
public:
    explicit Collection(std::vector<EndpointPtr> list) : m_list(std::move(list)) {}

    HRESULT STDMETHODCALLTYPE GetCount(UINT* pcDevices) override
    {
        if (pcDevices == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IMMDeviceCollection::GetCount", "");
        *pcDevices = static_cast<UINT>(m_list.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Item(UINT nDevice, IMMDevice** ppDevice) override
    {
        if (ppDevice == nullptr) {
            return E_POINTER;
        }
        *ppDevice = nullptr;
        // The range is tested first because the injected failure is looked up by the item's
        // endpoint id, which an index past the end doesn't have.
        if (nDevice >= m_list.size()) {
            WINSIM_FAULT("IMMDeviceCollection::Item", "");
            return E_INVALIDARG;
        }
        WINSIM_FAULT("IMMDeviceCollection::Item", m_list[nDevice]->idUtf8);
        return CreateDevice(m_list[nDevice], ppDevice);
    }

private:
    std::vector<EndpointPtr> m_list; // a snapshot, as the platform's is
};

bool ValidFlow(EDataFlow flow) { return flow == eRender || flow == eCapture || flow == eAll; }

class Enumerator final : public ComObject<IMMDeviceEnumerator> {
public:
    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow dataFlow, DWORD dwStateMask,
                                                 IMMDeviceCollection** ppDevices) override
    {
        if (ppDevices == nullptr) {
            return E_POINTER;
        }
        *ppDevices = nullptr;
        WINSIM_FAULT("IMMDeviceEnumerator::EnumAudioEndpoints", "");
        // Bits outside DEVICE_STATEMASK_ALL are refused. A mask of 0 passes and gives an empty
        // collection, as no state shares a bit with it.
        if (!ValidFlow(dataFlow) || (dwStateMask & ~static_cast<DWORD>(DEVICE_STATEMASK_ALL)) != 0) {
            return E_INVALIDARG;
        }
        Lock lock(MachineMutex());
        *ppDevices = new Collection(Endpoints(dataFlow, dwStateMask));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole role, IMMDevice** ppEndpoint) override
    {
        if (ppEndpoint == nullptr) {
            return E_POINTER;
        }
        *ppEndpoint = nullptr;
        // eAll is refused although enumeration takes it, since a default belongs to one flow. The
        // role later serves as an array index, so its range has to be checked.
        if ((dataFlow != eRender && dataFlow != eCapture) || role < 0 || role >= ERole_enum_count) {
            return E_INVALIDARG;
        }
        Lock lock(MachineMutex());
        // This first lookup only supplies the id to which an injected failure can be narrowed; the
        // device is made from the second.
        EndpointPtr e = DefaultEndpoint(dataFlow, role);
        WINSIM_FAULT("IMMDeviceEnumerator::GetDefaultAudioEndpoint", e ? e->idUtf8 : std::string());
        e = DefaultEndpoint(dataFlow, role); // as changed by an action run before the call
        if (!e) {
            return E_NOTFOUND;
        }
        return CreateDevice(e, ppEndpoint);
    }
    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR pwstrId, IMMDevice** ppDevice) override
    {
        if (ppDevice == nullptr || pwstrId == nullptr) {
            return E_POINTER;
        }
        *ppDevice = nullptr;
        std::wstring id(pwstrId);
        WINSIM_FAULT("IMMDeviceEnumerator::GetDevice", base::Narrow(id));
        Lock lock(MachineMutex());
        // The lookup ignores the state, so an inactive endpoint still gives a device. A removed
        // one has left the store and gives E_NOTFOUND.
        EndpointPtr e = FindEndpoint(id);
        if (!e) {
            return E_NOTFOUND;
        }
        return CreateDevice(e, ppDevice);
    }
    HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* pClient) override
    {
        if (pClient == nullptr) {
            return E_POINTER;
        }
        // An injected failure returns before RegisterClient, so the client is not added by this
        // call.
        WINSIM_FAULT("IMMDeviceEnumerator::RegisterEndpointNotificationCallback", "");
        RegisterClient(pClient);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* pClient) override
    {
        if (pClient == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IMMDeviceEnumerator::UnregisterEndpointNotificationCallback", "");
        return UnregisterClient(pClient) ? S_OK : E_NOTFOUND;
    }
};

} // namespace

// QueryInterface adds the caller's reference to the one the object starts with, and Release drops
// the latter. One remains on success; on failure the count reaches zero, the object is destroyed
// and *ppv stays null.
HRESULT CreateEnumerator(REFIID riid, void** ppv)
{
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    auto* e = new Enumerator();
    // Has to be alive before the query below, or an injected QueryInterface failure could hit this
    // internal step.
    InnerQuery inner;
    HRESULT hr = e->QueryInterface(riid, ppv);
    e->Release();
    return hr;
}

// Passes the object's first reference straight to the caller. Neither argument is checked, so
// callers must rule out null first.
HRESULT CreateDevice(const EndpointPtr& e, IMMDevice** out)
{
    *out = new Device(e);
    return S_OK;
}

} // namespace coreaudio
} // namespace winsim
