#include "coreaudio/Machine.h"

#include "base/Kernel.h"
#include "user/DeviceChange.h"

#include <WinSim/System.h>
#include <winsim/combaseapi.h>
#include <winsim/dbt.h>
#include <winsim/ksmedia.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

namespace winsim {
namespace coreaudio {
namespace {

struct State {
    std::vector<EndpointPtr> endpoints;
    std::wstring defaults[2][ERole_enum_count];
};

State& GetState()
{
    static State state;
    return state;
}

// Guards the list of notification clients. Held while a change is delivered,
// so that unregistering waits for a delivery in progress.
std::recursive_mutex& ClientMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

std::vector<IMMNotificationClient*>& Clients()
{
    static std::vector<IMMNotificationClient*> clients;
    return clients;
}

// Registrations are numbered, so that a change is told only to the clients
// registered when it happened, whenever the platform thread delivers it.
std::atomic<std::uint64_t> g_registrations{0};

std::vector<std::pair<IMMNotificationClient*, std::uint64_t>>& RegistrationNumbers()
{
    static std::vector<std::pair<IMMNotificationClient*, std::uint64_t>> numbers;
    return numbers;
}

bool RegisteredBy(IMMNotificationClient* client, std::uint64_t registrations)
{
    for (const auto& entry : RegistrationNumbers()) {
        if (entry.first == client) {
            return entry.second <= registrations;
        }
    }
    return false;
}

void RegisterReset()
{
    static bool registered = [] {
        RegisterComClass(CLSID_MMDeviceEnumerator, CreateEnumerator);
        OnReset([] {
            {
                std::lock_guard<std::recursive_mutex> lock(MachineMutex());
                for (auto& e : GetState().endpoints) {
                    e->removed = true;
                }
                GetState() = State{};
            }
            std::lock_guard<std::recursive_mutex> lock(ClientMutex());
            Clients().clear();
            RegistrationNumbers().clear();
        });
        return true;
    }();
    (void)registered;
}

// Registers the class when the library is loaded.
const bool g_registered = (RegisterReset(), true);

int FlowIndex(EDataFlow flow) { return flow == eRender ? 0 : 1; }

void FireDefaultChanged(EDataFlow flow, ERole role, const std::wstring& id)
{
    Notify([flow, role, id](IMMNotificationClient* c) {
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
        EndpointPtr current = DefaultEndpoint(flow, role);
        if (current) {
            continue;
        }
        auto candidates = Endpoints(flow, DEVICE_STATE_ACTIVE);
        std::wstring id = candidates.empty() ? std::wstring() : candidates.front()->id;
        SetDefaultLocked(flow, role, id);
    }
}

EndpointPtr FindByUtf8(const std::string& id) { return FindEndpoint(Widen(id)); }

void ChangeState(const std::string& id, DWORD state)
{
    std::lock_guard<std::recursive_mutex> lock(MachineMutex());
    EndpointPtr e = FindByUtf8(id);
    if (!e || e->state == state) {
        return;
    }
    bool wasActive = e->state == DEVICE_STATE_ACTIVE;
    e->state = state;
    if (wasActive) {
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
    std::wstring wid = e->id;
    Notify([wid, state](IMMNotificationClient* c) { c->OnDeviceStateChanged(wid.c_str(), state); });
    RepairDefaultsLocked(e->flow);
    PostDeviceChange(DBT_DEVNODES_CHANGED);
}

WinSim::Endpoint AddEndpoint(const std::string& id, EDataFlow flow)
{
    RegisterReset();
    std::lock_guard<std::recursive_mutex> lock(MachineMutex());
    if (!FindByUtf8(id)) {
        auto e = std::make_shared<coreaudio::Endpoint>();
        e->id = Widen(id);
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

} // namespace

Endpoint::~Endpoint()
{
    for (auto* cb : volumeCallbacks) {
        cb->Release();
    }
}

std::uint32_t DefaultMask(unsigned channels)
{
    switch (channels) {
    case 1: return KSAUDIO_SPEAKER_MONO;
    case 2: return KSAUDIO_SPEAKER_STEREO;
    case 4: return KSAUDIO_SPEAKER_QUAD;
    case 6: return KSAUDIO_SPEAKER_5POINT1;
    case 8: return KSAUDIO_SPEAKER_7POINT1;
    default: return 0;
    }
}

Format FromControl(const WinSim::AudioFormat& f)
{
    Format out;
    out.isFloat = f.isFloat;
    out.rate = f.rate;
    out.channels = f.channels;
    out.bits = f.bits;
    out.validBits = f.validBits != 0 ? f.validBits : f.bits;
    out.mask = f.channelMask != 0 ? f.channelMask : DefaultMask(f.channels);
    out.extensible = f.extensible;
    return out;
}

bool ParseFormat(const WAVEFORMATEX* wf, Format* out)
{
    Format f;
    f.rate = wf->nSamplesPerSec;
    f.channels = wf->nChannels;
    f.bits = wf->wBitsPerSample;
    f.validBits = f.bits;
    f.mask = DefaultMask(f.channels);
    switch (wf->wFormatTag) {
    case WAVE_FORMAT_PCM:
        f.isFloat = false;
        f.extensible = false;
        break;
    case WAVE_FORMAT_IEEE_FLOAT:
        f.isFloat = true;
        f.extensible = false;
        break;
    case WAVE_FORMAT_EXTENSIBLE: {
        if (wf->cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) {
            return false;
        }
        WAVEFORMATEXTENSIBLE ext;
        std::memcpy(&ext, wf, sizeof ext);
        if (ext.SubFormat == KSDATAFORMAT_SUBTYPE_PCM) {
            f.isFloat = false;
        } else if (ext.SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) {
            f.isFloat = true;
        } else {
            return false;
        }
        f.validBits = ext.Samples.wValidBitsPerSample;
        f.mask = ext.dwChannelMask;
        f.extensible = true;
        break;
    }
    default:
        return false;
    }
    bool bitsOk = f.isFloat ? (f.bits == 32 || f.bits == 64)
                            : (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32);
    if (!bitsOk || f.channels == 0 || f.rate == 0 || f.validBits == 0 || f.validBits > f.bits ||
        wf->nBlockAlign != f.BlockAlign() || wf->nAvgBytesPerSec != f.BlockAlign() * f.rate) {
        return false;
    }
    *out = f;
    return true;
}

std::vector<std::uint8_t> EncodeFormat(const Format& f)
{
    WAVEFORMATEXTENSIBLE ext{};
    ext.Format.wFormatTag = f.extensible ? WAVE_FORMAT_EXTENSIBLE : (f.isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM);
    ext.Format.nChannels = static_cast<WORD>(f.channels);
    ext.Format.nSamplesPerSec = f.rate;
    ext.Format.nBlockAlign = static_cast<WORD>(f.BlockAlign());
    ext.Format.nAvgBytesPerSec = f.BlockAlign() * f.rate;
    ext.Format.wBitsPerSample = static_cast<WORD>(f.bits);
    ext.Format.cbSize = f.extensible ? static_cast<WORD>(sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) : 0;
    ext.Samples.wValidBitsPerSample = static_cast<WORD>(f.validBits);
    ext.dwChannelMask = f.mask;
    ext.SubFormat = f.isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    std::size_t size = f.extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&ext);
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

WAVEFORMATEX* AllocFormat(const Format& f)
{
    auto bytes = EncodeFormat(f);
    void* p = CoTaskMemAlloc(bytes.size());
    if (p != nullptr) {
        std::memcpy(p, bytes.data(), bytes.size());
    }
    return static_cast<WAVEFORMATEX*>(p);
}

void Synthesize(const WinSim::Signal& signal, const Format& f, std::uint64_t first, std::uint32_t frames, BYTE* out)
{
    unsigned bytes = f.bits / 8;
    for (std::uint32_t i = 0; i < frames; ++i) {
        for (unsigned c = 0; c < f.channels; ++c) {
            double v = std::clamp(signal.Sample(c, first + i, f.rate), -1.0, 1.0);
            BYTE* p = out + (static_cast<std::size_t>(i) * f.channels + c) * bytes;
            if (f.isFloat && f.bits == 32) {
                float s = static_cast<float>(v);
                std::memcpy(p, &s, 4);
            } else if (f.isFloat) {
                std::memcpy(p, &v, 8);
            } else if (f.bits == 8) {
                p[0] = static_cast<BYTE>(std::lround(v * 127.0) + 128);
            } else {
                // Little-endian integer, full scale of the container.
                double scale = std::ldexp(1.0, static_cast<int>(f.bits) - 1) - 1.0;
                std::int64_t s = std::llround(v * scale);
                for (unsigned b = 0; b < bytes; ++b) {
                    p[b] = static_cast<BYTE>((static_cast<std::uint64_t>(s) >> (8 * b)) & 0xFF);
                }
            }
        }
    }
}

float SignalPeak(const WinSim::Signal& signal, unsigned rate, unsigned channels, LONGLONG qpc)
{
    if (signal.IsSilent() || rate == 0) {
        return 0.0f;
    }
    std::uint64_t end = static_cast<std::uint64_t>(qpc) / 100 * rate / 100000;
    unsigned window = std::max(1u, rate / 100);
    std::uint64_t first = end > window ? end - window : 0;
    double peak = 0.0;
    for (std::uint64_t f = first; f < end; ++f) {
        for (unsigned c = 0; c < channels; ++c) {
            peak = std::max(peak, std::fabs(signal.Sample(c, f, rate)));
        }
    }
    return static_cast<float>(std::min(peak, 1.0));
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
        auto score = [&](const Format& x) { return (x.channels == f.channels ? 2 : 0) + (x.isFloat == f.isFloat ? 1 : 0); };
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

std::optional<HRESULT> Fault(const char* call, const std::string& device)
{
    auto code = TakeFault(call, device);
    if (!code) {
        return std::nullopt;
    }
    return static_cast<HRESULT>(static_cast<std::uint32_t>(*code));
}

namespace {

const char* InterfaceName(REFIID iid)
{
    static const struct {
        const IID* iid;
        const char* name;
    } names[] = {
        {&IID_IAudioClient, "IAudioClient"},
        {&IID_IAudioCaptureClient, "IAudioCaptureClient"},
        {&IID_IAudioRenderClient, "IAudioRenderClient"},
        {&IID_IAudioClock, "IAudioClock"},
        {&IID_IAudioEndpointVolume, "IAudioEndpointVolume"},
        {&IID_IAudioMeterInformation, "IAudioMeterInformation"},
        {&IID_IAudioSessionManager, "IAudioSessionManager"},
        {&IID_IAudioSessionManager2, "IAudioSessionManager2"},
        {&IID_IAudioSessionControl, "IAudioSessionControl"},
        {&IID_IAudioSessionControl2, "IAudioSessionControl2"},
        {&IID_ISimpleAudioVolume, "ISimpleAudioVolume"},
        {&IID_IAudioSessionEnumerator, "IAudioSessionEnumerator"},
        {&IID_IMMDeviceEnumerator, "IMMDeviceEnumerator"},
        {&IID_IMMDeviceCollection, "IMMDeviceCollection"},
        {&IID_IMMDevice, "IMMDevice"},
        {&IID_IMMEndpoint, "IMMEndpoint"},
        {&IID_IPropertyStore, "IPropertyStore"},
        {&IID_IUnknown, "IUnknown"},
    };
    for (const auto& entry : names) {
        if (*entry.iid == iid) {
            return entry.name;
        }
    }
    return nullptr;
}

} // namespace

std::optional<HRESULT> Fault(const char* call, REFIID iid, const std::string& device)
{
    const char* name = InterfaceName(iid);
    std::optional<HRESULT> code = Fault(call, device);
    if (name == nullptr) {
        return code;
    }
    std::string narrowed = std::string(call) + "(" + name + ")";
    if (code) {
        CountCall(narrowed); // counted as made, though the plain failure answered it
        return code;
    }
    return Fault(narrowed.c_str(), device);
}

namespace {
thread_local int t_innerQueries = 0;
} // namespace

InnerQuery::InnerQuery() { ++t_innerQueries; }
InnerQuery::~InnerQuery() { --t_innerQueries; }

std::optional<HRESULT> QueryFault(REFIID objectIid, REFIID iid, const std::string& device)
{
    if (t_innerQueries > 0) {
        return std::nullopt;
    }
    const char* object = InterfaceName(objectIid);
    if (object == nullptr) {
        return std::nullopt;
    }
    return Fault((std::string(object) + "::QueryInterface").c_str(), iid, device);
}

std::wstring Widen(const std::string& s)
{
    std::wstring out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp = c;
        std::size_t n = 1;
        if (c >= 0xF0) {
            cp = c & 0x07;
            n = 4;
        } else if (c >= 0xE0) {
            cp = c & 0x0F;
            n = 3;
        } else if (c >= 0xC0) {
            cp = c & 0x1F;
            n = 2;
        }
        if (i + n > s.size()) {
            n = 1;
            cp = 0xFFFD;
        } else {
            for (std::size_t k = 1; k < n; ++k) {
                cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
            }
        }
        out.push_back(static_cast<wchar_t>(cp));
        i += n;
    }
    return out;
}

std::string Narrow(const std::wstring& w)
{
    std::string out;
    for (wchar_t wc : w) {
        auto cp = static_cast<std::uint32_t>(wc);
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

LPWSTR AllocString(const std::wstring& s)
{
    auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(WCHAR)));
    if (p != nullptr) {
        std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
    }
    return p;
}

void RegisterClient(IMMNotificationClient* client)
{
    std::lock_guard<std::recursive_mutex> lock(ClientMutex());
    Clients().push_back(client);
    RegistrationNumbers().emplace_back(client, ++g_registrations);
}

bool UnregisterClient(IMMNotificationClient* client)
{
    std::lock_guard<std::recursive_mutex> lock(ClientMutex());
    auto& list = Clients();
    auto it = std::find(list.begin(), list.end(), client);
    if (it == list.end()) {
        return false;
    }
    list.erase(it);
    auto& numbers = RegistrationNumbers();
    for (auto n = numbers.begin(); n != numbers.end(); ++n) {
        if (n->first == client) {
            numbers.erase(n);
            break;
        }
    }
    return true;
}

std::vector<IMMNotificationClient*> ClientList()
{
    std::lock_guard<std::recursive_mutex> lock(ClientMutex());
    return Clients();
}

int ClientCount()
{
    std::lock_guard<std::recursive_mutex> lock(ClientMutex());
    return static_cast<int>(Clients().size());
}

void Notify(std::function<void(IMMNotificationClient*)> call)
{
    const std::uint64_t registrations = g_registrations.load();
    RunOnPlatformThread([call = std::move(call), registrations] {
        std::lock_guard<std::recursive_mutex> lock(ClientMutex());
        // A copy: a client may unregister itself from its callback.
        auto clients = Clients();
        for (auto* c : clients) {
            auto& live = Clients();
            if (std::find(live.begin(), live.end(), c) != live.end() && RegisteredBy(c, registrations)) {
                call(c);
            }
        }
    });
}

} // namespace coreaudio
} // namespace winsim

namespace WinSim {

using winsim::MachineMutex;
namespace ca = winsim::coreaudio;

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

AudioFormat AudioFormat::Plain() const
{
    AudioFormat f = *this;
    f.extensible = false;
    return f;
}

Endpoint::Endpoint(std::string id) : id_(std::move(id)) {}

namespace {

template <class F>
void Edit(const std::string& id, F&& f)
{
    std::lock_guard<std::recursive_mutex> lock(MachineMutex());
    if (auto e = ca::FindEndpoint(ca::Widen(id))) {
        f(*e);
    }
}

} // namespace

Endpoint& Endpoint::Name(const std::wstring& friendlyName)
{
    Edit(id_, [&](ca::Endpoint& e) { e.name = friendlyName; });
    return *this;
}

Endpoint& Endpoint::Name(const std::string& friendlyNameUtf8) { return Name(ca::Widen(friendlyNameUtf8)); }

Endpoint& Endpoint::Format(const AudioFormat& format)
{
    Edit(id_, [&](ca::Endpoint& e) { e.deviceFormat = ca::FromControl(format); });
    return *this;
}

Endpoint& Endpoint::DeviceFormatBytes(std::vector<std::uint8_t> bytes)
{
    Edit(id_, [&](ca::Endpoint& e) { e.deviceFormatBytes = std::move(bytes); });
    return *this;
}

Endpoint& Endpoint::Accepts(std::vector<AudioFormat> formats)
{
    Edit(id_, [&](ca::Endpoint& e) {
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
    Edit(id_, [&](ca::Endpoint& e) { e.loopback = supported; });
    return *this;
}

Endpoint& Endpoint::Signal(const WinSim::Signal& signal)
{
    Edit(id_, [&](ca::Endpoint& e) { e.signal = signal; });
    return *this;
}

Endpoint& Endpoint::ClockSkew(double ppm)
{
    Edit(id_, [&](ca::Endpoint& e) { e.clockSkewPpm = ppm; });
    return *this;
}

Endpoint& Endpoint::SilentPackets(unsigned everyNth)
{
    Edit(id_, [&](ca::Endpoint& e) { e.silentEvery = everyNth; });
    return *this;
}

Endpoint& Endpoint::Volume(float scalar)
{
    Edit(id_, [&](ca::Endpoint& e) { e.volume = scalar; });
    return *this;
}

Endpoint& Endpoint::VolumeAfterInitialize(float scalar)
{
    Edit(id_, [&](ca::Endpoint& e) { e.volumeAfterInitialize = scalar; });
    return *this;
}

Endpoint& Endpoint::Playing(bool on)
{
    SetPlaying(id_, on);
    return *this;
}

Endpoint& Endpoint::Default(ERole role)
{
    std::lock_guard<std::recursive_mutex> lock(MachineMutex());
    if (auto e = ca::FindEndpoint(ca::Widen(id_))) {
        SetDefaultEndpoint(e->flow, role, id_);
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

void RemoveEndpoint(const std::string& id)
{
    std::lock_guard<std::recursive_mutex> lock(MachineMutex());
    auto& list = ca::GetState().endpoints;
    auto it = std::find_if(list.begin(), list.end(), [&](const ca::EndpointPtr& e) { return e->idUtf8 == id; });
    if (it == list.end()) {
        return;
    }
    ca::EndpointPtr e = *it;
    e->removed = true;
    ++e->generation;
    list.erase(it);
    std::wstring wid = e->id;
    ca::Notify([wid](IMMNotificationClient* c) { c->OnDeviceRemoved(wid.c_str()); });
    ca::RepairDefaultsLocked(e->flow);
    winsim::PostDeviceChange(DBT_DEVNODES_CHANGED);
}

void PlugEndpoint(const std::string& id) { ca::ChangeState(id, DEVICE_STATE_ACTIVE); }
void UnplugEndpoint(const std::string& id) { ca::ChangeState(id, DEVICE_STATE_UNPLUGGED); }
void EnableEndpoint(const std::string& id) { ca::ChangeState(id, DEVICE_STATE_ACTIVE); }
void DisableEndpoint(const std::string& id) { ca::ChangeState(id, DEVICE_STATE_DISABLED); }

void SetDefaultEndpoint(EDataFlow flow, ERole role, const std::string& id)
{
    if ((flow != eRender && flow != eCapture) || role < 0 || role >= ERole_enum_count) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(MachineMutex());
    ca::SetDefaultLocked(flow, role, ca::Widen(id));
}

void NotifyPropertyChanged(const std::string& id, const PROPERTYKEY& key)
{
    std::wstring wid = ca::Widen(id);
    ca::Notify([wid, key](IMMNotificationClient* c) { c->OnPropertyValueChanged(wid.c_str(), key); });
}

void DropCapturedAudio(const std::string& id, unsigned milliseconds)
{
    Edit(id, [&](ca::Endpoint& e) {
        const LONGLONG from = winsim::QpcNow();
        e.lostSpans.emplace_back(from, from + static_cast<LONGLONG>(milliseconds) * 10000);
    });
}

void SetPlaying(const std::string& renderId, bool on)
{
    Edit(renderId, [&](ca::Endpoint& e) { e.playing = on; });
}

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
    DWORD s = 0;
    Edit(id, [&](ca::Endpoint& e) { s = e.state; });
    return s;
}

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

void AddDemoCoreAudio()
{
    const std::string speakers = "{0.0.0.00000000}.{3b1d2a4e-7c55-4f0e-9a61-0d2f5e8c1a01}";
    AddRenderEndpoint(speakers)
        .Name(L"Speakers")
        .Format(AudioFormat::Float(48000, 2))
        .Signal(WinSim::Signal::Sine(440.0, 0.5))
        .Playing(true)
        .Default();
    AddCaptureEndpoint("{0.0.1.00000000}.{8e4f6c21-93a7-4b0d-b2c8-5a17e3d94f02}")
        .Name(L"Microphone")
        .Format(AudioFormat::Float(48000, 2))
        .Signal(WinSim::Signal::Sine(1000.0, 0.4))
        .Default();
    AddCaptureEndpoint("{0.0.1.00000000}.{c2a95b7d-1e64-4a3f-8d09-b6f4e21c7a03}")
        .Name(L"Line In")
        .Format(AudioFormat::Pcm(44100, 1, 16))
        .Signal(WinSim::Signal::Sine(300.0, 0.3));
    SessionConfig player;
    player.pid = 4242;
    player.state = AudioSessionStateActive;
    player.instanceId = ca::Widen(speakers) + L"|\\Device\\HarddiskVolume2\\Program Files\\Player\\player.exe%b{1}";
    player.volume = 0.8f;
    player.peak = 0.5f;
    AddSession(speakers, player);
    SessionConfig system;
    system.pid = 0;
    system.state = AudioSessionStateInactive;
    system.instanceId = ca::Widen(speakers) + L"|#%b{A9EF3FD9-4240-455E-A4D5-F2B3301887B2}";
    system.systemSounds = true;
    AddSession(speakers, system);
}

} // namespace WinSim
