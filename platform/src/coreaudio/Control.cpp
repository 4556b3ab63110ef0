// The control surface of the simulated Core Audio endpoints, their sessions and their notifications.
//
// Tests and tools describe the endpoints, change them while a program runs, and read back what the
// program did to them.
#include "coreaudio/Machine.h"
#include "coreaudio/Notifications.h"
#include "coreaudio/Store.h"

#include "base/Text.h"

#include <WinSim/CoreAudio.h>

#include <mutex>
#include <utility>

namespace WinSim {

using winsim::MachineMutex;
namespace ca = winsim::coreaudio;
namespace base = winsim::base;

// Leaves `extensible` at whatever default AudioFormat gives it; only Plain() changes that flag
// here.
AudioFormat AudioFormat::Float(unsigned rate, unsigned channels)
{
    AudioFormat f;
    f.rate = rate;
    f.channels = channels;
    f.bits = 32;
    f.isFloat = true;
    return f;
}

AudioFormat AudioFormat::Pcm(unsigned rate, unsigned channels, unsigned bits)
{
    AudioFormat f;
    f.rate = rate;
    f.channels = channels;
    f.bits = bits;
    f.isFloat = false;
    return f;
}

// Works on a copy, so the format it is called on keeps its own flag. For example,
// AudioFormat::Float(48000, 2).Plain() is still 32-bit float at 48000 with two channels, but with
// `extensible` false.
AudioFormat AudioFormat::Plain() const
{
    AudioFormat f = *this;
    f.extensible = false;
    return f;
}

// The handle holds just the id, not the endpoint's state. Each setter looks the endpoint up again,
// so copies of a handle edit the same endpoint, and a handle whose id is no longer found does
// nothing.
Endpoint::Endpoint(std::string id) : m_id(std::move(id)) {}

namespace {

// Runs `f` on the endpoint while the machine lock is held, so a callback can change or read
// several fields as one step. An unknown id is silently ignored and `f` never runs, which is why
// the readers below set their fallback result before calling this. The reference passed to `f`
// should not be kept after it returns.
template <class F>
void Edit(const std::string& id, F&& f)
{
    std::lock_guard<std::recursive_mutex> lock(MachineMutex());
    if (auto e = ca::FindEndpoint(base::Widen(id))) {
        f(*e);
    }
}

} // namespace

Endpoint& Endpoint::Name(const std::wstring& friendlyName)
{
    Edit(m_id, [&](ca::Endpoint& e) { e.name = friendlyName; });
    return *this;
}

Endpoint& Endpoint::Name(const std::string& friendlyNameUtf8) { return Name(base::Widen(friendlyNameUtf8)); }

Endpoint& Endpoint::Format(const AudioFormat& format)
{
    Edit(m_id, [&](ca::Endpoint& e) { e.deviceFormat = ca::FromControl(format); });
    return *this;
}

Endpoint& Endpoint::DeviceFormatBytes(std::vector<std::uint8_t> bytes)
{
    Edit(m_id, [&](ca::Endpoint& e) { e.deviceFormatBytes = std::move(bytes); });
    return *this;
}

// Replaces any earlier list instead of adding to it. An empty vector still sets `explicitAccepts`,
// which keeps "accepts an empty list" distinct from "no list was given".
Endpoint& Endpoint::Accepts(std::vector<AudioFormat> formats)
{
    Edit(m_id, [&](ca::Endpoint& e) {
        e.explicitAccepts = true;
        e.accepts.clear();
        for (const auto& f : formats) {
            e.accepts.push_back(ca::FromControl(f));
        }
    });
    return *this;
}

Endpoint& Endpoint::Loopback(bool supported)
{
    Edit(m_id, [&](ca::Endpoint& e) { e.loopback = supported; });
    return *this;
}

Endpoint& Endpoint::Signal(const WinSim::Signal& signal)
{
    Edit(m_id, [&](ca::Endpoint& e) { e.signal = signal; });
    return *this;
}

Endpoint& Endpoint::ClockSkew(double ppm)
{
    Edit(m_id, [&](ca::Endpoint& e) { e.clockSkewPpm = ppm; });
    return *this;
}

Endpoint& Endpoint::FirstPacketDelay(unsigned milliseconds)
{
    Edit(m_id, [&](ca::Endpoint& e) { e.firstPacketDelayMs = milliseconds; });
    return *this;
}

Endpoint& Endpoint::SilentPackets(unsigned everyNth)
{
    Edit(m_id, [&](ca::Endpoint& e) { e.silentEvery = everyNth; });
    return *this;
}

Endpoint& Endpoint::Volume(float scalar)
{
    Edit(m_id, [&](ca::Endpoint& e) { e.volume = scalar; });
    return *this;
}

Endpoint& Endpoint::VolumeAfterInitialize(float scalar)
{
    Edit(m_id, [&](ca::Endpoint& e) { e.volumeAfterInitialize = scalar; });
    return *this;
}

Endpoint& Endpoint::Playing(bool on)
{
    SetPlaying(m_id, on);
    return *this;
}

// The caller names only the role; the data flow comes from the endpoint itself. The lock is held
// from the lookup through the change, and because the mutex is recursive, code called from here
// can lock it again on this thread.
Endpoint& Endpoint::Default(ERole role)
{
    std::lock_guard<std::recursive_mutex> lock(MachineMutex());
    if (auto e = ca::FindEndpoint(base::Widen(m_id))) {
        SetDefaultEndpoint(e->flow, role, m_id);
    }
    return *this;
}

Endpoint& Endpoint::Default()
{
    Default(eConsole);
    Default(eMultimedia);
    Default(eCommunications);
    return *this;
}

Endpoint AddRenderEndpoint(const std::string& id) { return ca::AddEndpoint(id, eRender); }
Endpoint AddCaptureEndpoint(const std::string& id) { return ca::AddEndpoint(id, eCapture); }

void RemoveEndpoint(const std::string& id) { ca::RemoveEndpoint(id); }

void PlugEndpoint(const std::string& id) { ca::ChangeState(id, DEVICE_STATE_ACTIVE); }
void UnplugEndpoint(const std::string& id) { ca::ChangeState(id, DEVICE_STATE_UNPLUGGED); }
// The final false is the only difference from UnplugEndpoint: the state changes to the same value,
// without the announcement.
void UnplugEndpointUnannounced(const std::string& id) { ca::ChangeState(id, DEVICE_STATE_UNPLUGGED, false); }
void PlugEndpointUnannounced(const std::string& id) { ca::ChangeState(id, DEVICE_STATE_ACTIVE, false); }
void EnableEndpoint(const std::string& id) { ca::ChangeState(id, DEVICE_STATE_ACTIVE); }
void DisableEndpoint(const std::string& id) { ca::ChangeState(id, DEVICE_STATE_DISABLED); }

void SetDefaultEndpoint(EDataFlow flow, ERole role, const std::string& id) { ca::SetDefault(flow, role, id); }

// Announces a change without editing any stored property, and without checking that the id exists.
// The callback captures the id and key by value, so the string behind c_str() belongs to the
// callback and not to this stack frame.
void NotifyPropertyChanged(const std::string& id, const PROPERTYKEY& key)
{
    std::wstring wid = base::Widen(id);
    ca::Notify([wid, key](IMMNotificationClient* c) { c->OnPropertyValueChanged(wid.c_str(), key); });
}

void DropCapturedAudio(const std::string& id, unsigned milliseconds)
{
    Edit(id, [&](ca::Endpoint& e) {
        // Time is in 100-nanosecond units, 10000 to a millisecond, so 5 ms gives a span of 50000
        // units starting now. The cast widens before multiplying, which keeps large values from
        // overflowing 32 bits. Repeated calls add further spans, even overlapping ones.
        const LONGLONG from = winsim::QpcNow();
        e.lostSpans.emplace_back(from, from + static_cast<LONGLONG>(milliseconds) * 10000);
    });
}

void SetPlaying(const std::string& renderId, bool on)
{
    Edit(renderId, [&](ca::Endpoint& e) {
        // The flag is kept in two places, and both must be updated together under the lock so they
        // agree.
        e.playing = on;
        e.playingNow->store(on);
    });
}

// Appends without looking for duplicates, so adding the same config twice gives two sessions.
// Fields the config does not set here, such as `own`, `mute` and `lastContext`, keep their Session
// defaults.
void AddSession(const std::string& endpointId, const SessionConfig& config)
{
    Edit(endpointId, [&](ca::Endpoint& e) {
        auto s = std::make_shared<ca::Session>();
        s->pid = config.pid;
        s->state = config.state;
        s->instanceId = config.instanceId;
        s->systemSounds = config.systemSounds;
        s->volume = config.volume;
        s->peak = config.peak;
        e.sessions.push_back(s);
    });
}

// Returns copies taken under one lock, in the order the sessions are stored; later changes do not
// reach them. An empty result means either no sessions or an unknown endpoint.
std::vector<SessionInfo> Sessions(const std::string& endpointId)
{
    std::vector<SessionInfo> out;
    Edit(endpointId, [&](ca::Endpoint& e) {
        for (auto& s : e.sessions) {
            SessionInfo info;
            info.pid = s->pid;
            info.state = s->state;
            info.instanceId = s->instanceId;
            info.systemSounds = s->systemSounds;
            info.thisProcess = s->own;
            info.volume = s->volume;
            info.mute = s->mute;
            info.lastEventContext = s->lastContext;
            out.push_back(info);
        }
    });
    return out;
}

float EndpointVolume(const std::string& id)
{
    // Stays -1 when the id is unknown, which a normal volume scalar from 0 to 1 cannot be confused
    // with.
    float v = -1.0f;
    Edit(id, [&](ca::Endpoint& e) { v = e.volume; });
    return v;
}

GUID EndpointVolumeContext(const std::string& id)
{
    GUID g{};
    Edit(id, [&](ca::Endpoint& e) { g = e.volumeContext; });
    return g;
}

bool EndpointMute(const std::string& id)
{
    bool m = false;
    Edit(id, [&](ca::Endpoint& e) { m = e.mute; });
    return m;
}

DWORD EndpointState(const std::string& id)
{
    // Zero is none of the DEVICE_STATE_ values, so it marks an unknown id.
    DWORD s = 0;
    Edit(id, [&](ca::Endpoint& e) { s = e.state; });
    return s;
}

// Counts started streams, whereas InitializedClients reads a separate counter. Both give 0 for an
// unknown id as well as for an idle endpoint.
int OpenStreams(const std::string& id)
{
    int n = 0;
    Edit(id, [&](ca::Endpoint& e) { n = e.startedStreams; });
    return n;
}

int InitializedClients(const std::string& id)
{
    int n = 0;
    Edit(id, [&](ca::Endpoint& e) { n = e.initializedClients; });
    return n;
}

int NotificationClients() { return ca::ClientCount(); }

std::vector<IMMNotificationClient*> NotificationClientList() { return ca::ClientList(); }

void WaitForNotifications() { winsim::DrainPlatformThreads(); }

} // namespace WinSim
