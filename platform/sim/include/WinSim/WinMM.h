// The simulated machine's wave-in and wave-out devices and the mixer of each
// wave-in device: building them, plugging and unplugging them, and reading
// back what a program did with them. For tests and tools only.
//
// A wave-in device is addressed by its number, its position among the
// present wave-in devices (the uDeviceID of waveInOpen); numbers shift when
// a device before it is unplugged, as on the real system.
//
// The wave mapper: WAVE_MAPPER, and 0xFFFF (a 16-bit device number that
// means "no particular device", widened), both stand for the mapper, which
// always uses device 0. Without WAVE_FORMAT_DIRECT the mapper, like any
// device opened without that flag, converts: every 8- or 16-bit PCM format
// opens. With WAVE_FORMAT_DIRECT only device 0's native formats open.
#pragma once

#include <WinSim/Signal.h>

#include <winsim/mmsystem.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace WinSim {

struct PcmFormat {
    unsigned rate = 44100;
    unsigned channels = 2;
    unsigned bits = 16;
    bool operator==(const PcmFormat& o) const { return rate == o.rate && channels == o.channels && bits == o.bits; }
};

// The formats that the WAVE_FORMAT_1M08 ... WAVE_FORMAT_96S16 bits of
// `flags` name, in bit order; and the bits that name formats of a list.
std::vector<PcmFormat> FormatsFromFlags(std::uint32_t flags);
std::uint32_t FlagsFromFormats(const std::vector<PcmFormat>& formats);

// One entry of a multiplexer (or multiple-select mixer) control. `source`
// >= 0 names a source line of the control's destination by index: the
// entry then carries that line's id, and its name unless `name` is set.
// With `source` < 0 the entry carries `lineId` and `name` as given (an entry
// that belongs to no line, for instance).
struct MuxItem {
    int source = -1;
    std::uint32_t lineId = 0;
    std::wstring name;
};

struct MixerControlConfig {
    std::uint32_t type = MIXERCONTROL_CONTROLTYPE_VOLUME;
    std::uint32_t id = 0;   // 0: numbered automatically, unique in the mixer
    std::wstring name;      // empty: "Volume", "Mute", "Mux" ... after the type
    std::wstring shortName; // empty: the name, cut to 15 characters
    bool uniform = true;    // one value for all channels
    // Faders: the range and the number of steps (0 and min == max are allowed).
    std::uint32_t minimum = 0;
    std::uint32_t maximum = 65535;
    std::uint32_t steps = 100;
    // Initial values, channel by channel (one channel when uniform), each
    // channel holding one value per item (one item unless it is a list
    // control): values[channel * items + item]. Missing values get the
    // default: faders their maximum, switches 0, a multiplexer its first
    // entry.
    std::vector<std::uint32_t> values;
    // List controls (MUX, MIXER): the entries, in the order the control
    // reports them. Empty: one entry per source of the destination, in
    // source order.
    std::vector<MuxItem> items;
};

struct MixerLineConfig {
    std::wstring name;
    std::wstring shortName; // empty: the name, cut to 15 characters
    std::uint32_t componentType = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
    std::uint32_t lineId = 0; // 0: destination d gets d, source s of d gets ((s + 1) << 16) | d
    unsigned channels = 2;
    std::uint32_t targetType = MIXERLINE_TARGETTYPE_UNDEFINED;
    std::optional<std::wstring> targetName; // Target.szPname; none: the device's product name
    std::vector<MixerControlConfig> controls;
    // What the device records while this line is the multiplexer's choice;
    // none: the device's own signal.
    std::optional<Signal> signal;
};

struct MixerDestinationConfig {
    MixerLineConfig line;
    std::vector<MixerLineConfig> sources;
};

struct MixerConfig {
    std::wstring name; // empty: the device's product name
    std::vector<MixerDestinationConfig> destinations;
};

struct WaveInDeviceConfig {
    std::wstring productName;
    std::vector<PcmFormat> nativeFormats; // what opens with WAVE_FORMAT_DIRECT
    // WAVEINCAPSW.dwFormats; none: the flags of the native formats.
    std::optional<std::uint32_t> capsFormats;
    unsigned channels = 2; // WAVEINCAPSW.wChannels
    std::uint16_t mid = 1;
    std::uint16_t pid = 1;
    Signal signal;
    bool singleOpen = false; // a second open gets MMSYSERR_ALLOCATED
    // The device interface path that waveInMessage(DRV_QUERYDEVICEINTERFACE)
    // reports: what tells apart two devices of one product name. Empty: one
    // is made when the device is added, distinct from every other device's.
    std::wstring interfacePath;
    // How far the device's clock is off the machine's, in parts per million:
    // an open device records rate x (1 + ppm / 1e6) frames per second.
    double clockSkewPpm = 0.0;
    std::optional<MixerConfig> mixer;
};

struct WaveOutDeviceConfig {
    std::wstring productName;
    std::uint32_t formats = WAVE_FORMAT_4S16 | WAVE_FORMAT_4M16 | WAVE_FORMAT_48S16 | WAVE_FORMAT_48M16;
    unsigned channels = 2;
    std::uint16_t mid = 1;
    std::uint16_t pid = 2;
};

// Builds a wave-in device in a few lines. Its mixer has one destination,
// the recording destination (MIXERLINE_COMPONENTTYPE_DST_WAVEIN, "Recording
// Control"), with a multiplexer over its sources; every source gets a MUTE
// switch and a VOLUME fader.
//
//   WaveInBuilder("USB Audio").Formats(WAVE_FORMAT_4S16 | WAVE_FORMAT_4M16)
//       .Source(L"Microphone").Source(L"Line In", MIXERLINE_COMPONENTTYPE_SRC_LINE).Add();
class WaveInBuilder {
public:
    explicit WaveInBuilder(std::wstring productName);

    WaveInBuilder& Formats(std::uint32_t flags);                            // replaces the native formats
    WaveInBuilder& Format(unsigned rate, unsigned channels, unsigned bits); // adds one
    WaveInBuilder& CapsFormats(std::uint32_t flags);
    WaveInBuilder& Channels(unsigned channels);
    WaveInBuilder& Sound(Signal signal);
    WaveInBuilder& SingleOpen(bool single = true);
    WaveInBuilder& ClockSkew(double ppm);
    WaveInBuilder& NoMixer();
    WaveInBuilder& NoMux();
    WaveInBuilder& DestinationMute(bool present = true);

    // A source line with MUTE and a VOLUME fader of the given range and
    // steps; `signal` is what the device hears while it is selected.
    WaveInBuilder& Source(std::wstring name, std::uint32_t componentType = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE,
                          std::optional<Signal> signal = std::nullopt);
    // A source line exactly as given.
    WaveInBuilder& Line(MixerLineConfig line);
    // The multiplexer's entries, by source index, in the order given.
    WaveInBuilder& MuxOrder(const std::vector<int>& sources);

    // The device as built so far, for changes the builder has no word for.
    WaveInDeviceConfig& Config() { return m_config; }
    WaveInDeviceConfig Build() const;
    unsigned Add() const;  // AddWaveInDevice(Build())
    unsigned Plug() const; // PlugWaveInDevice(Build())

private:
    WaveInDeviceConfig m_config;
};

// Devices. Add* builds the machine quietly; Plug*/Unplug* also tell the
// system's windows (WM_DEVICECHANGE with DBT_DEVNODES_CHANGED). The result
// is the new device's number.
unsigned AddWaveInDevice(const WaveInDeviceConfig& device);
unsigned PlugWaveInDevice(const WaveInDeviceConfig& device);
// Removes the device; handles that are open on it stay valid but fail with
// MMSYSERR_NODRIVER, except reset, unprepare and close. False: no such device.
bool UnplugWaveInDevice(unsigned device);
// The same, quietly (no WM_DEVICECHANGE), as AddWaveInDevice is a quiet plug.
bool RemoveWaveInDevice(unsigned device);
unsigned WaveInDeviceCount();

unsigned AddWaveOutDevice(const WaveOutDeviceConfig& device);
unsigned AddWaveOutDevice(std::wstring productName);
unsigned PlugWaveOutDevice(const WaveOutDeviceConfig& device);
bool UnplugWaveOutDevice(unsigned device);

// The mixer of a wave-in device. Lines and controls are named by the ids the
// mixer reports (dwLineID, dwControlID). Nothing found: 0 or empty.
std::uint32_t LineId(unsigned device, unsigned destination, std::optional<unsigned> source = std::nullopt);
std::uint32_t ControlId(unsigned device, std::uint32_t lineId, std::uint32_t controlType);
// A control's values, laid out as MixerControlConfig::values.
std::vector<std::uint32_t> ControlValues(unsigned device, std::uint32_t controlId);
bool SetControlValues(unsigned device, std::uint32_t controlId, const std::vector<std::uint32_t>& values);
// The id of the line the recording destination's multiplexer selects; 0
// when there is none or nothing is selected.
std::uint32_t SelectedLine(unsigned device);

// What programs did with a wave-in device.
int OpenWaveInHandles(unsigned device);
int OpenMixerHandles(unsigned device);
int QueuedBuffers(unsigned device); // buffers queued on its open handles
bool IsStarted(unsigned device);    // some open handle records
// The thread that delivers the callbacks of the device's first open handle;
// a default id when it has none.
std::thread::id CallbackThread(unsigned device);
// The wave-in functions called from a device's callback thread since the
// last Reset(), by name, in order. The platform documents that a callback
// calling other wave functions may deadlock, so a program leaves this empty.
std::vector<std::string> WaveCallsFromCallbacks();

// The legacy audio of the built-in machine: wave-in device 0 "HD Audio"
// and wave-in device 1 "USB Microphone", each with the mixer lines
// "Microphone", "Line In" and "Stereo Mix" under a multiplexer, MUTE and
// VOLUME on every line, a distinct sine on each line (Stereo Mix carries
// what plays, 440 Hz); and wave-out device 0 named "HD Audio" too, so
// that device 0's Stereo Mix is the grabber. Set the OS version to NT 5
// separately for a program to take this path.
void AddDemoWinMM();

} // namespace WinSim
