// The Core Audio side of the simulated machine as its parts share it: the
// endpoints and their sessions, and the objects the platform hands out for
// them. All state is guarded by winsim::MachineMutex(); COM objects hold an
// endpoint by shared pointer and the generation it had when they were made,
// so unplugging invalidates them.
#pragma once

#include "Runtime.h"
#include "coreaudio/Faults.h"
#include "coreaudio/Format.h"

#include <WinSim/Signal.h>
#include <winsim/audioclient.h>
#include <winsim/audiopolicy.h>
#include <winsim/endpointvolume.h>
#include <winsim/mmdeviceapi.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace winsim {
namespace coreaudio {

struct Session {
    std::uint32_t pid = 0;
    AudioSessionState state = AudioSessionStateInactive;
    std::wstring instanceId;
    bool systemSounds = false;
    bool own = false;
    float volume = 1.0f;
    bool mute = false;
    float peak = 0.0f; // for sessions of other processes
    GUID lastContext{};
    int startedStreams = 0; // own sessions: Active while > 0
    // The session's simple volume while one is alive (not referenced): a
    // session answers every query with the same object, as the platform does.
    ISimpleAudioVolume* volumeObject = nullptr;
};
using SessionPtr = std::shared_ptr<Session>;

struct Endpoint {
    std::wstring id;
    std::string idUtf8;
    EDataFlow flow = eCapture;
    std::wstring name;
    DWORD state = DEVICE_STATE_ACTIVE;
    bool removed = false;
    std::uint64_t generation = 0; // bumped whenever the endpoint leaves the active state
    // Left the active state unannounced: its dead streams answer
    // GetNextPacketSize with 0 and S_OK instead of failing.
    bool quietlyInvalidated = false;
    Format deviceFormat;
    std::optional<std::vector<std::uint8_t>> deviceFormatBytes; // the property's bytes, when not the format's
    bool explicitAccepts = false;
    std::vector<Format> accepts;
    bool loopback = true;
    WinSim::Signal signal;
    unsigned silentEvery = 0;
    double clockSkewPpm = 0.0;
    // A new stream's first packet comes this long after its first Start.
    unsigned firstPacketDelayMs = 0;
    // Spans of the performance counter [from, to) whose capture audio the
    // engine lost: no stream delivers a packet that starts in one.
    std::vector<std::pair<LONGLONG, LONGLONG>> lostSpans;
    float volume = 1.0f;
    bool mute = false;
    GUID volumeContext{};
    std::optional<float> volumeAfterInitialize;
    bool playing = false;
    // The same, for the period signal of event-driven loopback streams,
    // which the kernel reads without the machine's lock.
    std::shared_ptr<std::atomic<bool>> playingNow = std::make_shared<std::atomic<bool>>(false);
    std::vector<SessionPtr> sessions;
    int startedStreams = 0;
    int initializedClients = 0;
    std::vector<float> channelVolumes; // sized on first use
    // Registered volume callbacks, each holding a reference.
    std::vector<IAudioEndpointVolumeCallback*> volumeCallbacks;

    Endpoint() = default;
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;
    ~Endpoint();
};
using EndpointPtr = std::shared_ptr<Endpoint>;

// Under MachineMutex.
EndpointPtr FindEndpoint(const std::wstring& id);
EndpointPtr DefaultEndpoint(EDataFlow flow, ERole role);
// Active endpoints of the flow (eAll: both) whose state is in the mask, in
// the order they were added.
std::vector<EndpointPtr> Endpoints(EDataFlow flow, DWORD stateMask);
bool Usable(const Endpoint& e, std::uint64_t generation);
// The session of this process on the endpoint, made on first use.
SessionPtr OwnSession(const EndpointPtr& e);
// Whether shared mode takes the format as it is.
bool Accepts(const Endpoint& e, const Format& f);
// The accepted format closest to `f`, when one of the same rate exists.
std::optional<Format> ClosestMatch(const Endpoint& e, const Format& f);

// Objects.
HRESULT CreateEnumerator(REFIID riid, void** ppv);
HRESULT CreateDevice(const EndpointPtr& e, IMMDevice** out);
HRESULT CreateAudioClient(const EndpointPtr& e, REFIID riid, void** ppv);
HRESULT CreateEndpointVolume(const EndpointPtr& e, REFIID riid, void** ppv);
HRESULT CreateEndpointMeter(const EndpointPtr& e, REFIID riid, void** ppv);
HRESULT CreateSessionManager(const EndpointPtr& e, REFIID riid, void** ppv);
HRESULT CreateSessionControl(const EndpointPtr& e, const SessionPtr& s, IAudioSessionControl** out);
HRESULT CreateSessionVolume(const EndpointPtr& e, const SessionPtr& s, ISimpleAudioVolume** out);

using Lock = std::lock_guard<std::recursive_mutex>;

// Shared implementation of the IUnknown part of the platform's objects.
template <class T>
const IID& IidOf();

template <class... Interfaces>
class ComObject : public RefCounted, public Interfaces... {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (auto fault = QueryFault(IidOf<First>(), riid, FaultDevice())) {
            return *fault;
        }
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(static_cast<First*>(this));
        } else {
            (void)((riid == IidOf<Interfaces>() ? (*ppv = static_cast<Interfaces*>(this), true) : false) || ...);
        }
        if (*ppv == nullptr) {
            return QueryMore(riid, ppv);
        }
        AddRefImpl();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

protected:
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
    // Interfaces reached other than through the list: base interfaces, or
    // objects made for the query. Stores a referenced pointer on success.
    virtual HRESULT QueryMore(REFIID, void**) { return E_NOINTERFACE; }
    // The device an injected QueryInterface failure can be narrowed to.
    virtual std::string FaultDevice() const { return {}; }
};

} // namespace coreaudio
} // namespace winsim
