// The endpoint store of the Core Audio side: the endpoints in the order they
// were added, their state, and the default endpoint of each flow and role.
#include "coreaudio/Machine.h"
#include "coreaudio/Notifications.h"
#include "coreaudio/Store.h"

#include "base/Kernel.h"
#include "base/Text.h"
#include "user/DeviceChange.h"

#include <winsim/dbt.h>

#include <algorithm>
#include <mutex>

namespace winsim {
namespace coreaudio {
namespace {

// Keeps the simulated endpoints and the defaults. Adding, removing or changing an endpoint with
// announcement alters the store first, then notifies clients, repairs the defaults and posts a
// device change. These functions take MachineMutex themselves, while the lookups and the helpers
// ending in Locked expect it to be held. Other objects share ownership of endpoints, so they are
// cut off by the removed flag, the state and the generation, which Usable tests. Accepts and
// ClosestMatch judge formats against the list an endpoint takes.
struct State {
    std::vector<EndpointPtr> endpoints;
    // Ids by flow and role, render first. An id may name an unknown or inactive endpoint;
    // DefaultEndpoint filters those out.
    std::wstring defaults[2][ERole_enum_count];
};

// The local static is built on the first call, so the store also works for initializers that run
// before this file's own.
State& GetState()
{
    static State state;
    return state;
}

void RegisterReset()
{
    // The initializer runs once however often the function is called, so the class and the reset
    // handler are registered a single time.
    static bool registered = [] {
        RegisterComClass(CLSID_MMDeviceEnumerator, CreateEnumerator);
        OnReset([] {
            std::lock_guard<std::recursive_mutex> lock(MachineMutex());
            // Objects may still hold these endpoints; emptying the store alone would not tell them
            // that their endpoint is gone.
            for (auto& e : GetState().endpoints) {
                e->removed = true;
            }
            GetState() = State{};
        });
        return true;
    }();
    (void)registered;
}

// Registers the class when the library is loaded.
const bool g_registered = (RegisterReset(), true);

// eAll would land in the capture slot, so DefaultEndpoint and SetDefault reject it beforehand.
int FlowIndex(EDataFlow flow) { return flow == eRender ? 0 : 1; }

// Set while a state change is made unannounced (under the machine's lock).
bool g_unannounced = false;

void FireDefaultChanged(EDataFlow flow, ERole role, const std::wstring& id)
{
    if (g_unannounced) {
        return;
    }
    Notify([flow, role, id](IMMNotificationClient* c) {
        // An empty id means that no default is left, which clients receive as a null pointer.
        c->OnDefaultDeviceChanged(flow, role, id.empty() ? nullptr : id.c_str());
    });
}

void SetDefaultLocked(EDataFlow flow, ERole role, const std::wstring& id)
{
    auto& slot = GetState().defaults[FlowIndex(flow)][role];
    if (slot == id) {
        return;
    }
    slot = id;
    FireDefaultChanged(flow, role, id);
}

// Gives roles without a usable default to the first active endpoint.
void RepairDefaultsLocked(EDataFlow flow)
{
    for (int r = 0; r < ERole_enum_count; ++r) {
        auto role = static_cast<ERole>(r);
        // Null for an empty slot, an unknown id and an inactive endpoint alike. A working default
        // is kept, even when another endpoint arrives.
        EndpointPtr current = DefaultEndpoint(flow, role);
        if (current) {
            continue;
        }
        auto candidates = Endpoints(flow, DEVICE_STATE_ACTIVE);
        std::wstring id = candidates.empty() ? std::wstring() : candidates.front()->id;
        SetDefaultLocked(flow, role, id);
    }
}

EndpointPtr FindByUtf8(const std::string& id) { return FindEndpoint(base::Widen(id)); }

} // namespace

void ChangeState(const std::string& id, DWORD state, bool announce)
{
    std::lock_guard<std::recursive_mutex> lock(MachineMutex());
    EndpointPtr e = FindByUtf8(id);
    if (!e || e->state == state) {
        return;
    }
    bool wasActive = e->state == DEVICE_STATE_ACTIVE;
    e->state = state;
    // Leaving the active state cuts off existing streams for good: a client made at generation 3
    // now finds 4, and a return to active doesn't lower the number. Sessions not marked own keep
    // their state.
    if (wasActive) {
        e->quietlyInvalidated = !announce;
        ++e->generation;
        e->startedStreams = 0;
        e->initializedClients = 0;
        for (auto& s : e->sessions) {
            if (s->own) {
                s->startedStreams = 0;
                s->state = AudioSessionStateInactive;
            }
        }
    }
    if (!announce) {
        // Defaults still move, but without notification; the flag is cleared before the lock is
        // released, so other changes are announced as usual.
        g_unannounced = true;
        RepairDefaultsLocked(e->flow);
        g_unannounced = false;
        return;
    }
    std::wstring wid = e->id;
    Notify([wid, state](IMMNotificationClient* c) { c->OnDeviceStateChanged(wid.c_str(), state); });
    RepairDefaultsLocked(e->flow);
    PostDeviceChange(DBT_DEVNODES_CHANGED);
}

WinSim::Endpoint AddEndpoint(const std::string& id, EDataFlow flow)
{
    // Covers a call from an initializer that runs before g_registered is set up.
    RegisterReset();
    std::lock_guard<std::recursive_mutex> lock(MachineMutex());
    // A known id changes nothing, not even the flow, and the handle refers to the existing
    // endpoint.
    if (!FindByUtf8(id)) {
        auto e = std::make_shared<coreaudio::Endpoint>();
        e->id = base::Widen(id);
        e->idUtf8 = id;
        e->flow = flow;
        e->name = e->id;
        GetState().endpoints.push_back(e);
        std::wstring wid = e->id;
        Notify([wid](IMMNotificationClient* c) { c->OnDeviceAdded(wid.c_str()); });
        RepairDefaultsLocked(flow);
        PostDeviceChange(DBT_DEVNODES_CHANGED);
    }
    return WinSim::Endpoint(id);
}

void RemoveEndpoint(const std::string& id)
{
    std::lock_guard<std::recursive_mutex> lock(MachineMutex());
    auto& list = GetState().endpoints;
    auto it = std::find_if(list.begin(), list.end(), [&](const EndpointPtr& e) { return e->idUtf8 == id; });
    if (it == list.end()) {
        return;
    }
    // Keeps the endpoint alive after the erase, which invalidates the iterator.
    EndpointPtr e = *it;
    e->removed = true;
    ++e->generation;
    // Has to come before the repair: the state may still be active, and the endpoint would then
    // remain the default.
    list.erase(it);
    std::wstring wid = e->id;
    Notify([wid](IMMNotificationClient* c) { c->OnDeviceRemoved(wid.c_str()); });
    RepairDefaultsLocked(e->flow);
    PostDeviceChange(DBT_DEVNODES_CHANGED);
}

void SetDefault(EDataFlow flow, ERole role, const std::string& id)
{
    if ((flow != eRender && flow != eCapture) || role < 0 || role >= ERole_enum_count) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(MachineMutex());
    // The id isn't looked up. If it names no active endpoint, DefaultEndpoint gives null and the
    // next repair of this flow replaces it.
    SetDefaultLocked(flow, role, base::Widen(id));
}

Endpoint::~Endpoint()
{
    for (auto* cb : volumeCallbacks) {
        cb->Release();
    }
}

EndpointPtr FindEndpoint(const std::wstring& id)
{
    for (auto& e : GetState().endpoints) {
        if (e->id == id) {
            return e;
        }
    }
    return nullptr;
}

EndpointPtr DefaultEndpoint(EDataFlow flow, ERole role)
{
    if ((flow != eRender && flow != eCapture) || role < 0 || role >= ERole_enum_count) {
        return nullptr;
    }
    EndpointPtr e = FindEndpoint(GetState().defaults[FlowIndex(flow)][role]);
    return e && e->state == DEVICE_STATE_ACTIVE ? e : nullptr;
}

std::vector<EndpointPtr> Endpoints(EDataFlow flow, DWORD stateMask)
{
    std::vector<EndpointPtr> out;
    for (auto& e : GetState().endpoints) {
        if ((flow == eAll || e->flow == flow) && (e->state & stateMask) != 0) {
            out.push_back(e);
        }
    }
    return out;
}

// The generation catches an endpoint that left the active state and came back, which the state
// alone would not show.
bool Usable(const Endpoint& e, std::uint64_t generation)
{
    return !e.removed && e.state == DEVICE_STATE_ACTIVE && e.generation == generation;
}

SessionPtr OwnSession(const EndpointPtr& e)
{
    for (auto& s : e->sessions) {
        if (s->own) {
            return s;
        }
    }
    auto s = std::make_shared<Session>();
    s->own = true;
    s->pid = base::SimulatedProcessId();
    s->state = AudioSessionStateInactive;
    s->instanceId = e->id + L"|\\Device\\HarddiskVolume2\\Program Files\\Quorvex\\" + base::SimulatedExeName() +
                    L"%b{00000000-0000-0000-0000-000000000000}";
    e->sessions.push_back(s);
    return s;
}

namespace {

// Bit depth is compared for PCM only; valid bits, mask and header form play no part.
bool SameFormat(const Format& a, const Format& b)
{
    if (a.isFloat != b.isFloat || a.rate != b.rate || a.channels != b.channels) {
        return false;
    }
    return a.isFloat || a.bits == b.bits;
}

std::vector<Format> AcceptedList(const Endpoint& e)
{
    if (e.explicitAccepts) {
        return e.accepts;
    }
    // Without an explicit list, a 48000 Hz stereo float endpoint takes that format plus 16, 24 and
    // 32-bit PCM at the same rate and channel count.
    std::vector<Format> list{e.deviceFormat};
    for (unsigned bits : {16u, 24u, 32u}) {
        Format pcm = e.deviceFormat;
        pcm.isFloat = false;
        pcm.bits = bits;
        pcm.validBits = bits;
        list.push_back(pcm);
    }
    return list;
}

} // namespace

bool Accepts(const Endpoint& e, const Format& f)
{
    for (const auto& a : AcceptedList(e)) {
        if (SameFormat(a, f)) {
            return true;
        }
    }
    return false;
}

std::optional<Format> ClosestMatch(const Endpoint& e, const Format& f)
{
    std::optional<Format> best;
    for (const auto& a : AcceptedList(e)) {
        if (a.rate != f.rate) {
            continue;
        }
        // Prefer the same channel count, then the same sample type.
        auto score = [&](const Format& x) {
            return (x.channels == f.channels ? 2 : 0) + (x.isFloat == f.isFloat ? 1 : 0);
        };
        // For a mono float request, mono PCM scores 2 and beats stereo float with 1. On a tie the
        // earlier entry stays, so the list's order matters.
        if (!best || score(a) > score(*best)) {
            best = a;
        }
    }
    if (best) {
        best->extensible = true;
        best->mask = DefaultMask(best->channels);
    }
    return best;
}

} // namespace coreaudio
} // namespace winsim
