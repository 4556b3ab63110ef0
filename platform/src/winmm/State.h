// The multimedia devices of the simulated machine: wave-in devices with
// their mixers, wave-out devices, and the open handles. One mutex guards all
// of it; no callback into a program ever runs with it held.
#pragma once

#include <WinSim/Signal.h>
#include <WinSim/WinMM.h>

#include <winsim/mmsystem.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace winsim {
namespace winmm {

struct MuxEntry {
    DWORD lineId = 0;
    DWORD param2 = 0; // the line's component type
    std::wstring name;
};

struct Control {
    DWORD id = 0;
    DWORD type = 0;
    DWORD fdw = 0; // MIXERCONTROL_CONTROLF_*
    std::wstring name;
    std::wstring shortName;
    DWORD minimum = 0;
    DWORD maximum = 0;
    DWORD steps = 0;
    std::vector<MuxEntry> entries; // list controls only
    unsigned channels = 1;         // values per item: 1 when uniform
    std::vector<DWORD> values;     // values[channel * max(1, Items()) + item]

    bool IsList() const { return (type & MIXERCONTROL_CT_CLASS_MASK) == MIXERCONTROL_CT_CLASS_LIST; }
    bool IsBoolean() const { return (type & MIXERCONTROL_CT_UNITS_MASK) == MIXERCONTROL_CT_UNITS_BOOLEAN; }
    DWORD Items() const { return IsList() ? static_cast<DWORD>(entries.size()) : 0; }
};

struct Line {
    DWORD id = 0;
    DWORD componentType = 0;
    DWORD channels = 1;
    DWORD targetType = 0;
    std::wstring name;
    std::wstring shortName;
    std::wstring targetName;
    std::vector<Control> controls;
    std::optional<WinSim::Signal> signal;
    DWORD destination = 0;
    DWORD source = 0;
    bool isSource = false;
};

struct Destination {
    Line line;
    std::vector<Line> sources;
};

struct Mixer {
    std::wstring name;
    std::vector<Destination> destinations;

    Line* FindLine(DWORD lineId);
    // The control and the line that owns it.
    Control* FindControl(DWORD controlId, Line** owner = nullptr);
    // The recording destination's multiplexer, if any.
    Control* RecordingMux(Line** destination = nullptr);
};

struct WaveInDevice {
    WinSim::WaveInDeviceConfig config; // config.mixer is not used: see `mixer`
    std::optional<Mixer> mixer;
    bool present = true;
    int opens = 0; // open wave-in handles
    // Its device and mixer numbers while present, as State::Renumber() last
    // set them; -1 when it has none.
    int number = -1;
    int mixerNumber = -1;

    DWORD CapsFormats() const;
    bool Takes(const WinSim::PcmFormat& format) const;
    // What the device hears now: the multiplexer's line's signal, or its own;
    // silence while the chosen line or the destination is muted.
    WinSim::Signal CurrentSignal() const;
};

class Stream; // an open wave-in handle (WaveIn.cpp)
std::shared_ptr<WaveInDevice> StreamDevice(const Stream& stream);

struct State {
    std::mutex mutex;
    std::vector<std::shared_ptr<WaveInDevice>> waveIn;
    // The present wave-in devices that have a mixer, by mixer number.
    std::vector<std::shared_ptr<WaveInDevice>> withMixer;
    std::vector<WinSim::WaveOutDeviceConfig> waveOut;
    std::map<HWAVEIN, std::shared_ptr<Stream>> streams;
    // Closed while a callback still blocked: their threads end on their own
    // and the machine's reset waits for them.
    std::vector<std::shared_ptr<Stream>> lingering;
    std::map<HMIXER, std::shared_ptr<WaveInDevice>> mixers;
    std::uintptr_t nextHandle = 0x5A000010;
    unsigned nextSerial = 1; // of the interface paths made for added devices
    // Wave functions called from a device's callback thread, in order.
    std::vector<std::string> callbackThreadCalls;

    // Notes `call` when it comes from the callback thread of an open (or
    // closing) handle: the platform documents that a callback which calls
    // wave functions may deadlock. With the mutex held.
    void NoteCall(const char* call);

    // Numbers the devices afresh after `waveIn` changed, so that the
    // look-ups below take constant time however many devices there are.
    void Renumber();
    // Device number of `device` among the present devices; -1 when gone.
    int IndexOf(const std::shared_ptr<WaveInDevice>& device) const;
    // Mixer number: position among the present wave-in devices with a mixer.
    int MixerIndexOf(const std::shared_ptr<WaveInDevice>& device) const;
    std::shared_ptr<WaveInDevice> DeviceOfMixerIndex(UINT mixerId) const;
    std::uintptr_t NewHandleValue() { return nextHandle += 0x10; }
};

State& GetState();

// Both WAVE_MAPPER and its 16-bit form 0xFFFF stand for the wave mapper.
inline bool IsMapperId(UINT_PTR id) { return id == WAVE_MAPPER || id == 0xFFFF; }

// Copies `text` into a fixed WCHAR array, cut to fit with its terminator.
void CopyName(WCHAR* out, std::size_t capacity, const std::wstring& text);

// The fault injected for `call` on wave device `device` (-1: none known).
std::optional<MMRESULT> Fault(const char* call, long device);

// Called by the reset of the machine, with no lock held.
void ResetStreams();

} // namespace winmm
} // namespace winsim
