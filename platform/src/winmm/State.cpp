// The multimedia devices of the simulated machine: the state behind the wave
// and mixer functions, and what a wave-in device hears.
#include "State.h"

#include "Runtime.h"

#include <algorithm>

namespace winsim {
namespace winmm {
namespace {

// Holds the shared device state and the rules for finding things in it. Devices are owned through
// shared pointers, so open streams and mixer handles can outlive a device's place in the list;
// Renumber must therefore run after each change to that list, and look-ups check the stored number
// against it. The mixer searches hand out pointers into the mixer's own vectors, and CurrentSignal
// uses them to turn mute and multiplexer settings into the signal that a stream renders into its
// buffers.
void ClearState()
{
    // Must come before the lock: it takes the same non-recursive mutex itself, and the callback
    // threads it waits for need that mutex to finish.
    ResetStreams();
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    for (const auto& device : state.waveIn) {
        device->number = device->mixerNumber = -1;
    }
    state.waveIn.clear();
    // With the list now empty, this also empties `withMixer`.
    state.Renumber();
    state.waveOut.clear();
    state.mixers.clear();
    state.nextSerial = 1;
    state.callbackThreadCalls.clear();
}

} // namespace

State& GetState()
{
    // Never destroyed: callback threads that outlive a test may still look
    // at it while the process exits.
    static State* state = [] {
        auto* s = new State;
        // Runs once, on the first call, so the reset hook is registered a single time.
        OnReset(ClearState);
        return s;
    }();
    return *state;
}

// With three devices of which the first and last have mixers, the numbers become 0, 1, 2 and the
// mixer numbers 0, -1, 1.
void State::Renumber()
{
    withMixer.clear();
    for (std::size_t i = 0; i < waveIn.size(); ++i) {
        WaveInDevice& device = *waveIn[i];
        device.number = static_cast<int>(i);
        device.mixerNumber = device.mixer ? static_cast<int>(withMixer.size()) : -1;
        if (device.mixer) {
            withMixer.push_back(waveIn[i]);
        }
    }
}

int State::IndexOf(const std::shared_ptr<WaveInDevice>& device) const
{
    // A device taken out keeps its last number, which no longer leads to it.
    if (!device || device->number < 0 || static_cast<std::size_t>(device->number) >= waveIn.size() ||
        waveIn[static_cast<std::size_t>(device->number)] != device) {
        return -1;
    }
    return device->number;
}

int State::MixerIndexOf(const std::shared_ptr<WaveInDevice>& device) const
{
    // A removed device keeps a stale mixer number too, so its presence is checked first.
    if (IndexOf(device) < 0) {
        return -1;
    }
    return device->mixerNumber;
}

std::shared_ptr<WaveInDevice> State::DeviceOfMixerIndex(UINT mixerId) const
{
    return mixerId < withMixer.size() ? withMixer[mixerId] : nullptr;
}

// The pointer leads into the mixer's vectors and is good only while they are not resized.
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

// `owner` is written only on a match; otherwise it keeps the caller's value.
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
            // One non-zero channel is enough to mute, and the line's first mute control decides
            // alone.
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
    // The searches are non-const, but nothing is modified through `m` here.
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
    // Only the first channel's values are read, and the first non-zero one wins: {0, 1, 1} selects
    // entry 1.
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

void CopyName(WCHAR* out, std::size_t capacity, const std::wstring& text)
{
    // Needs a capacity of at least 1, since 0 would wrap around. A capacity of 32 keeps at most 31
    // characters plus the terminator.
    std::size_t n = std::min(capacity - 1, text.size());
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), out);
    out[n] = L'\0';
}

std::optional<MMRESULT> Fault(const char* call, long device)
{
    // A negative device is passed as an empty string, device 2 as "2".
    auto code = TakeFault(call, device >= 0 ? std::to_string(device) : std::string());
    if (!code) {
        return std::nullopt;
    }
    return static_cast<MMRESULT>(*code);
}

} // namespace winmm
} // namespace winsim
