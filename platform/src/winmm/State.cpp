// The multimedia devices of the simulated machine and the control surface
// that builds them.
#include "State.h"

#include "Runtime.h"
#include "user/DeviceChange.h"

#include <algorithm>
#include <set>

namespace winsim {
namespace winmm {
namespace {

// WM_DEVICECHANGE's event for "a device was added or removed".
constexpr WPARAM kDevNodesChanged = 0x0007;

void ClearState()
{
    ResetStreams();
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.waveIn.clear();
    state.waveOut.clear();
    state.mixers.clear();
    state.nextSerial = 1;
    state.callbackThreadCalls.clear();
}

std::wstring DefaultControlName(DWORD type)
{
    switch (type) {
    case MIXERCONTROL_CONTROLTYPE_VOLUME:
        return L"Volume";
    case MIXERCONTROL_CONTROLTYPE_MUTE:
        return L"Mute";
    case MIXERCONTROL_CONTROLTYPE_MUX:
        return L"Mux";
    case MIXERCONTROL_CONTROLTYPE_MIXER:
        return L"Mixer";
    default:
        return L"Control";
    }
}

std::wstring ShortOf(const std::wstring& shortName, const std::wstring& name)
{
    return shortName.empty() ? name.substr(0, MIXER_SHORT_NAME_CHARS - 1) : shortName;
}

Line BuildLine(const WinSim::MixerLineConfig& config, DWORD destination, std::optional<DWORD> source,
               const std::wstring& productName)
{
    Line line;
    line.isSource = source.has_value();
    line.destination = destination;
    line.source = source.value_or(0);
    line.id = config.lineId != 0 ? config.lineId : (source ? ((*source + 1) << 16) | destination : destination);
    line.componentType = config.componentType;
    line.channels = std::max(1u, config.channels);
    line.targetType = config.targetType;
    line.name = config.name;
    line.shortName = ShortOf(config.shortName, config.name);
    line.targetName = config.targetName.value_or(productName);
    line.signal = config.signal;
    return line;
}

// Completes one control of `line`; `sources` are the lines its entries may
// name (the destination's sources, or none for a source line).
Control BuildControl(const WinSim::MixerControlConfig& config, const Line& line, const std::vector<Line>& sources)
{
    Control control;
    control.id = config.id;
    control.type = config.type;
    control.name = config.name.empty() ? DefaultControlName(config.type) : config.name;
    control.shortName = ShortOf(config.shortName, control.name);
    control.channels = config.uniform ? 1 : line.channels;
    control.fdw = config.uniform ? MIXERCONTROL_CONTROLF_UNIFORM : 0;
    if (control.IsBoolean()) {
        control.minimum = 0;
        control.maximum = 1;
        control.steps = 0;
    } else {
        control.minimum = config.minimum;
        control.maximum = config.maximum;
        control.steps = config.steps;
    }
    if (control.IsList()) {
        control.fdw |= MIXERCONTROL_CONTROLF_MULTIPLE;
        if (config.items.empty()) {
            for (const Line& s : sources) {
                control.entries.push_back({s.id, s.componentType, s.name});
            }
        } else {
            for (const WinSim::MuxItem& item : config.items) {
                if (item.source >= 0 && static_cast<std::size_t>(item.source) < sources.size()) {
                    const Line& s = sources[static_cast<std::size_t>(item.source)];
                    control.entries.push_back({s.id, s.componentType, item.name.empty() ? s.name : item.name});
                } else {
                    control.entries.push_back({item.lineId, 0, item.name});
                }
            }
        }
    }
    DWORD items = std::max<DWORD>(1, control.Items());
    std::size_t count = control.IsList() ? control.channels * control.entries.size() : control.channels;
    control.values.assign(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        if (i < config.values.size()) {
            control.values[i] = config.values[i];
        } else if (control.type == MIXERCONTROL_CONTROLTYPE_MUX) {
            control.values[i] = (i % items) == 0 ? 1 : 0;
        } else if (!control.IsBoolean()) {
            control.values[i] = control.maximum;
        }
    }
    return control;
}

} // namespace

State& GetState()
{
    // Never destroyed: callback threads that outlive a test may still look
    // at it while the process exits.
    static State* state = [] {
        auto* s = new State;
        OnReset(ClearState);
        return s;
    }();
    return *state;
}

int State::IndexOf(const std::shared_ptr<WaveInDevice>& device) const
{
    for (std::size_t i = 0; i < waveIn.size(); ++i) {
        if (waveIn[i] == device) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int State::MixerIndexOf(const std::shared_ptr<WaveInDevice>& device) const
{
    int index = 0;
    for (const auto& d : waveIn) {
        if (d == device) {
            return d->mixer ? index : -1;
        }
        if (d->mixer) {
            ++index;
        }
    }
    return -1;
}

std::shared_ptr<WaveInDevice> State::DeviceOfMixerIndex(UINT mixerId) const
{
    UINT index = 0;
    for (const auto& d : waveIn) {
        if (d->mixer) {
            if (index == mixerId) {
                return d;
            }
            ++index;
        }
    }
    return nullptr;
}

Line* Mixer::FindLine(DWORD lineId)
{
    for (Destination& d : destinations) {
        if (d.line.id == lineId) {
            return &d.line;
        }
        for (Line& s : d.sources) {
            if (s.id == lineId) {
                return &s;
            }
        }
    }
    return nullptr;
}

Control* Mixer::FindControl(DWORD controlId, Line** owner)
{
    auto search = [&](Line& line) -> Control* {
        for (Control& c : line.controls) {
            if (c.id == controlId) {
                if (owner != nullptr) {
                    *owner = &line;
                }
                return &c;
            }
        }
        return nullptr;
    };
    for (Destination& d : destinations) {
        if (Control* c = search(d.line)) {
            return c;
        }
        for (Line& s : d.sources) {
            if (Control* c = search(s)) {
                return c;
            }
        }
    }
    return nullptr;
}

Control* Mixer::RecordingMux(Line** destination)
{
    for (Destination& d : destinations) {
        if (d.line.componentType != MIXERLINE_COMPONENTTYPE_DST_WAVEIN) {
            continue;
        }
        for (Control& c : d.line.controls) {
            if (c.type == MIXERCONTROL_CONTROLTYPE_MUX) {
                if (destination != nullptr) {
                    *destination = &d.line;
                }
                return &c;
            }
        }
    }
    return nullptr;
}

DWORD WaveInDevice::CapsFormats() const
{
    return config.capsFormats ? *config.capsFormats : WinSim::FlagsFromFormats(config.nativeFormats);
}

bool WaveInDevice::Takes(const WinSim::PcmFormat& format) const
{
    return std::find(config.nativeFormats.begin(), config.nativeFormats.end(), format) != config.nativeFormats.end();
}

namespace {

bool IsMuted(const Line& line)
{
    for (const Control& c : line.controls) {
        if (c.type == MIXERCONTROL_CONTROLTYPE_MUTE) {
            return std::any_of(c.values.begin(), c.values.end(), [](DWORD v) { return v != 0; });
        }
    }
    return false;
}

} // namespace

WinSim::Signal WaveInDevice::CurrentSignal() const
{
    if (!mixer) {
        return config.signal;
    }
    auto& m = const_cast<Mixer&>(*mixer);
    Line* destination = nullptr;
    Control* mux = m.RecordingMux(&destination);
    if (mux == nullptr) {
        for (const Destination& d : m.destinations) {
            if (d.line.componentType == MIXERLINE_COMPONENTTYPE_DST_WAVEIN && IsMuted(d.line)) {
                return WinSim::Signal::Silence();
            }
        }
        return config.signal;
    }
    if (IsMuted(*destination)) {
        return WinSim::Signal::Silence();
    }
    for (std::size_t i = 0; i < mux->entries.size() && i < mux->values.size(); ++i) {
        if (mux->values[i] == 0) {
            continue;
        }
        const Line* line = m.FindLine(mux->entries[i].lineId);
        if (line == nullptr) {
            return config.signal;
        }
        if (IsMuted(*line)) {
            return WinSim::Signal::Silence();
        }
        return line->signal ? *line->signal : config.signal;
    }
    return config.signal;
}

Mixer BuildMixer(const WinSim::MixerConfig& config, const std::wstring& productName)
{
    Mixer mixer;
    mixer.name = config.name.empty() ? productName : config.name;
    for (std::size_t d = 0; d < config.destinations.size(); ++d) {
        const WinSim::MixerDestinationConfig& ds = config.destinations[d];
        Destination destination;
        destination.line = BuildLine(ds.line, static_cast<DWORD>(d), std::nullopt, productName);
        for (std::size_t s = 0; s < ds.sources.size(); ++s) {
            destination.sources.push_back(
                BuildLine(ds.sources[s], static_cast<DWORD>(d), static_cast<DWORD>(s), productName));
        }
        for (const WinSim::MixerControlConfig& cs : ds.line.controls) {
            destination.line.controls.push_back(BuildControl(cs, destination.line, destination.sources));
        }
        for (std::size_t s = 0; s < ds.sources.size(); ++s) {
            for (const WinSim::MixerControlConfig& cs : ds.sources[s].controls) {
                destination.sources[s].controls.push_back(BuildControl(cs, destination.sources[s], {}));
            }
        }
        mixer.destinations.push_back(std::move(destination));
    }
    // Number the controls that have no id of their own, avoiding the given ones.
    std::set<DWORD> used;
    std::vector<Control*> unnumbered;
    auto collect = [&](Line& line) {
        for (Control& c : line.controls) {
            if (c.id != 0) {
                used.insert(c.id);
            } else {
                unnumbered.push_back(&c);
            }
        }
    };
    for (Destination& d : mixer.destinations) {
        collect(d.line);
        for (Line& s : d.sources) {
            collect(s);
        }
    }
    DWORD next = 1;
    for (Control* c : unnumbered) {
        while (used.count(next) != 0) {
            ++next;
        }
        c->id = next++;
    }
    return mixer;
}

void CopyName(WCHAR* out, std::size_t capacity, const std::wstring& text)
{
    std::size_t n = std::min(capacity - 1, text.size());
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), out);
    out[n] = L'\0';
}

std::optional<MMRESULT> Fault(const char* call, long device)
{
    auto code = TakeFault(call, device >= 0 ? std::to_string(device) : std::string());
    if (!code) {
        return std::nullopt;
    }
    return static_cast<MMRESULT>(*code);
}

} // namespace winmm
} // namespace winsim

namespace WinSim {

using winsim::winmm::GetState;
using winsim::winmm::WaveInDevice;

namespace {

struct FormatFlag {
    std::uint32_t flag;
    PcmFormat format;
};

const FormatFlag kFormatFlags[] = {
    {WAVE_FORMAT_1M08, {11025, 1, 8}}, {WAVE_FORMAT_1S08, {11025, 2, 8}}, {WAVE_FORMAT_1M16, {11025, 1, 16}},
    {WAVE_FORMAT_1S16, {11025, 2, 16}}, {WAVE_FORMAT_2M08, {22050, 1, 8}}, {WAVE_FORMAT_2S08, {22050, 2, 8}},
    {WAVE_FORMAT_2M16, {22050, 1, 16}}, {WAVE_FORMAT_2S16, {22050, 2, 16}}, {WAVE_FORMAT_4M08, {44100, 1, 8}},
    {WAVE_FORMAT_4S08, {44100, 2, 8}}, {WAVE_FORMAT_4M16, {44100, 1, 16}}, {WAVE_FORMAT_4S16, {44100, 2, 16}},
    {WAVE_FORMAT_48M08, {48000, 1, 8}}, {WAVE_FORMAT_48S08, {48000, 2, 8}}, {WAVE_FORMAT_48M16, {48000, 1, 16}},
    {WAVE_FORMAT_48S16, {48000, 2, 16}}, {WAVE_FORMAT_96M08, {96000, 1, 8}}, {WAVE_FORMAT_96S08, {96000, 2, 8}},
    {WAVE_FORMAT_96M16, {96000, 1, 16}}, {WAVE_FORMAT_96S16, {96000, 2, 16}},
};

void NotifyDeviceChange() { winsim::PostDeviceChange(winsim::winmm::kDevNodesChanged); }

std::shared_ptr<WaveInDevice> DeviceAt(unsigned device)
{
    auto& state = GetState();
    return device < state.waveIn.size() ? state.waveIn[device] : nullptr;
}

} // namespace

std::vector<PcmFormat> FormatsFromFlags(std::uint32_t flags)
{
    std::vector<PcmFormat> formats;
    for (const FormatFlag& f : kFormatFlags) {
        if ((flags & f.flag) != 0) {
            formats.push_back(f.format);
        }
    }
    return formats;
}

std::uint32_t FlagsFromFormats(const std::vector<PcmFormat>& formats)
{
    std::uint32_t flags = 0;
    for (const FormatFlag& f : kFormatFlags) {
        if (std::find(formats.begin(), formats.end(), f.format) != formats.end()) {
            flags |= f.flag;
        }
    }
    return flags;
}

// ---- the builder ----

WaveInBuilder::WaveInBuilder(std::wstring productName)
{
    config_.productName = std::move(productName);
    config_.nativeFormats = FormatsFromFlags(WAVE_FORMAT_1M16 | WAVE_FORMAT_1S16 | WAVE_FORMAT_2M16 | WAVE_FORMAT_2S16 |
                                           WAVE_FORMAT_4M16 | WAVE_FORMAT_4S16);
    config_.signal = Signal::Sine(1000.0, 0.5);
    MixerDestinationConfig recording;
    recording.line.name = L"Recording Control";
    recording.line.shortName = L"Rec";
    recording.line.componentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    recording.line.targetType = MIXERLINE_TARGETTYPE_WAVEIN;
    recording.line.channels = config_.channels;
    MixerControlConfig mux;
    mux.type = MIXERCONTROL_CONTROLTYPE_MUX;
    mux.name = L"Recording Source";
    recording.line.controls.push_back(mux);
    config_.mixer = MixerConfig{};
    config_.mixer->destinations.push_back(std::move(recording));
}

WaveInBuilder& WaveInBuilder::Formats(std::uint32_t flags)
{
    config_.nativeFormats = FormatsFromFlags(flags);
    return *this;
}

WaveInBuilder& WaveInBuilder::Format(unsigned rate, unsigned channels, unsigned bits)
{
    config_.nativeFormats.push_back({rate, channels, bits});
    return *this;
}

WaveInBuilder& WaveInBuilder::CapsFormats(std::uint32_t flags)
{
    config_.capsFormats = flags;
    return *this;
}

WaveInBuilder& WaveInBuilder::Channels(unsigned channels)
{
    config_.channels = channels;
    if (config_.mixer) {
        for (auto& d : config_.mixer->destinations) {
            d.line.channels = channels;
            for (auto& s : d.sources) {
                s.channels = channels;
            }
        }
    }
    return *this;
}

WaveInBuilder& WaveInBuilder::Sound(Signal signal)
{
    config_.signal = std::move(signal);
    return *this;
}

WaveInBuilder& WaveInBuilder::SingleOpen(bool single)
{
    config_.singleOpen = single;
    return *this;
}

WaveInBuilder& WaveInBuilder::ClockSkew(double ppm)
{
    config_.clockSkewPpm = ppm;
    return *this;
}

WaveInBuilder& WaveInBuilder::NoMixer()
{
    config_.mixer.reset();
    return *this;
}

namespace {

std::vector<MixerControlConfig>* RecordingControls(WaveInDeviceConfig& config)
{
    if (!config.mixer || config.mixer->destinations.empty()) {
        return nullptr;
    }
    return &config.mixer->destinations.front().line.controls;
}

} // namespace

WaveInBuilder& WaveInBuilder::NoMux()
{
    if (auto* controls = RecordingControls(config_)) {
        controls->erase(std::remove_if(controls->begin(), controls->end(),
                                       [](const MixerControlConfig& c) { return c.type == MIXERCONTROL_CONTROLTYPE_MUX; }),
                        controls->end());
    }
    return *this;
}

WaveInBuilder& WaveInBuilder::DestinationMute(bool present)
{
    if (auto* controls = RecordingControls(config_)) {
        controls->erase(std::remove_if(controls->begin(), controls->end(),
                                       [](const MixerControlConfig& c) { return c.type == MIXERCONTROL_CONTROLTYPE_MUTE; }),
                        controls->end());
        if (present) {
            MixerControlConfig mute;
            mute.type = MIXERCONTROL_CONTROLTYPE_MUTE;
            controls->push_back(mute);
        }
    }
    return *this;
}

WaveInBuilder& WaveInBuilder::Source(std::wstring name, std::uint32_t componentType, std::optional<Signal> signal)
{
    MixerLineConfig line;
    line.name = std::move(name);
    line.componentType = componentType;
    line.channels = config_.channels;
    line.signal = std::move(signal);
    MixerControlConfig mute;
    mute.type = MIXERCONTROL_CONTROLTYPE_MUTE;
    MixerControlConfig volume;
    volume.type = MIXERCONTROL_CONTROLTYPE_VOLUME;
    volume.uniform = false;
    line.controls = {mute, volume};
    return Line(std::move(line));
}

WaveInBuilder& WaveInBuilder::Line(MixerLineConfig line)
{
    if (config_.mixer && !config_.mixer->destinations.empty()) {
        config_.mixer->destinations.front().sources.push_back(std::move(line));
    }
    return *this;
}

WaveInBuilder& WaveInBuilder::MuxOrder(const std::vector<int>& sources)
{
    if (auto* controls = RecordingControls(config_)) {
        for (auto& c : *controls) {
            if (c.type == MIXERCONTROL_CONTROLTYPE_MUX) {
                c.items.clear();
                for (int s : sources) {
                    MuxItem item;
                    item.source = s;
                    c.items.push_back(item);
                }
            }
        }
    }
    return *this;
}

WaveInDeviceConfig WaveInBuilder::Build() const { return config_; }
unsigned WaveInBuilder::Add() const { return AddWaveInDevice(config_); }
unsigned WaveInBuilder::Plug() const { return PlugWaveInDevice(config_); }

// ---- devices ----

unsigned AddWaveInDevice(const WaveInDeviceConfig& config)
{
    auto device = std::make_shared<WaveInDevice>();
    device->config = config;
    device->config.mixer.reset();
    if (config.mixer) {
        device->mixer = winsim::winmm::BuildMixer(*config.mixer, config.productName);
    }
    auto& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (device->config.interfacePath.empty()) {
        device->config.interfacePath = L"\\\\?\\WINSIM#WAVEIN#" + std::to_wstring(state.nextSerial++);
    }
    state.waveIn.push_back(std::move(device));
    return static_cast<unsigned>(state.waveIn.size() - 1);
}

unsigned PlugWaveInDevice(const WaveInDeviceConfig& config)
{
    unsigned index = AddWaveInDevice(config);
    NotifyDeviceChange();
    return index;
}

bool UnplugWaveInDevice(unsigned device)
{
    auto& state = GetState();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (device >= state.waveIn.size()) {
            return false;
        }
        state.waveIn[device]->present = false;
        state.waveIn.erase(state.waveIn.begin() + device);
    }
    NotifyDeviceChange();
    return true;
}

unsigned WaveInDeviceCount()
{
    auto& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return static_cast<unsigned>(state.waveIn.size());
}

unsigned AddWaveOutDevice(const WaveOutDeviceConfig& config)
{
    auto& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.waveOut.push_back(config);
    return static_cast<unsigned>(state.waveOut.size() - 1);
}

unsigned AddWaveOutDevice(std::wstring productName)
{
    WaveOutDeviceConfig config;
    config.productName = std::move(productName);
    return AddWaveOutDevice(config);
}

unsigned PlugWaveOutDevice(const WaveOutDeviceConfig& config)
{
    unsigned index = AddWaveOutDevice(config);
    NotifyDeviceChange();
    return index;
}

bool UnplugWaveOutDevice(unsigned device)
{
    auto& state = GetState();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (device >= state.waveOut.size()) {
            return false;
        }
        state.waveOut.erase(state.waveOut.begin() + device);
    }
    NotifyDeviceChange();
    return true;
}

// ---- the mixer ----

std::uint32_t LineId(unsigned device, unsigned destination, std::optional<unsigned> source)
{
    auto& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto d = DeviceAt(device);
    if (!d || !d->mixer || destination >= d->mixer->destinations.size()) {
        return 0;
    }
    const auto& dest = d->mixer->destinations[destination];
    if (!source) {
        return dest.line.id;
    }
    return *source < dest.sources.size() ? dest.sources[*source].id : 0;
}

std::uint32_t ControlId(unsigned device, std::uint32_t lineId, std::uint32_t controlType)
{
    auto& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto d = DeviceAt(device);
    if (!d || !d->mixer) {
        return 0;
    }
    const winsim::winmm::Line* line = d->mixer->FindLine(lineId);
    if (line == nullptr) {
        return 0;
    }
    for (const auto& c : line->controls) {
        if (c.type == controlType) {
            return c.id;
        }
    }
    return 0;
}

std::vector<std::uint32_t> ControlValues(unsigned device, std::uint32_t controlId)
{
    auto& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto d = DeviceAt(device);
    if (!d || !d->mixer) {
        return {};
    }
    const winsim::winmm::Control* c = d->mixer->FindControl(controlId);
    return c != nullptr ? std::vector<std::uint32_t>(c->values.begin(), c->values.end()) : std::vector<std::uint32_t>{};
}

bool SetControlValues(unsigned device, std::uint32_t controlId, const std::vector<std::uint32_t>& values)
{
    auto& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto d = DeviceAt(device);
    if (!d || !d->mixer) {
        return false;
    }
    winsim::winmm::Control* c = d->mixer->FindControl(controlId);
    if (c == nullptr || c->values.size() != values.size()) {
        return false;
    }
    std::copy(values.begin(), values.end(), c->values.begin());
    return true;
}

std::uint32_t SelectedLine(unsigned device)
{
    auto& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto d = DeviceAt(device);
    if (!d || !d->mixer) {
        return 0;
    }
    const winsim::winmm::Control* mux = d->mixer->RecordingMux();
    if (mux == nullptr) {
        return 0;
    }
    for (std::size_t i = 0; i < mux->entries.size() && i < mux->values.size(); ++i) {
        if (mux->values[i] != 0) {
            return mux->entries[i].lineId;
        }
    }
    return 0;
}

// ---- the built-in machine ----

void AddDemoWinMM()
{
    WaveInBuilder(L"HD Audio")
        .Formats(WAVE_FORMAT_1M16 | WAVE_FORMAT_1S16 | WAVE_FORMAT_2M16 | WAVE_FORMAT_2S16 | WAVE_FORMAT_4M16 |
                 WAVE_FORMAT_4S16 | WAVE_FORMAT_48M16 | WAVE_FORMAT_48S16)
        .Channels(2)
        .Sound(Signal::Sine(300.0, 0.4))
        .Source(L"Microphone", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, Signal::Sine(300.0, 0.4))
        .Source(L"Line In", MIXERLINE_COMPONENTTYPE_SRC_LINE, Signal::Sine(660.0, 0.4))
        .Source(L"Stereo Mix", MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, Signal::Sine(440.0, 0.5))
        .Add();
    WaveInBuilder(L"USB Microphone")
        .Formats(WAVE_FORMAT_1M16 | WAVE_FORMAT_2M16 | WAVE_FORMAT_4M16 | WAVE_FORMAT_48M16)
        .Channels(1)
        .Sound(Signal::Sine(1000.0, 0.3))
        .Source(L"Microphone", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, Signal::Sine(1000.0, 0.3))
        .Source(L"Line In", MIXERLINE_COMPONENTTYPE_SRC_LINE, Signal::Sine(1500.0, 0.3))
        .Source(L"Stereo Mix", MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, Signal::Sine(440.0, 0.5))
        .Add();
    AddWaveOutDevice(L"HD Audio");
}

} // namespace WinSim
