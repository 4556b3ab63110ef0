// The wave-in builder: a typical device (a recording multiplexer over its lines), changed step by step.
#include <WinSim/WinMM.h>

#include <winsim/mmsystem.h>

#include <algorithm>
#include <utility>

namespace WinSim {

// Collects the settings of one wave-in device in `config_` and hands out copies of it. The
// constructor fills in a device that works as it stands, with one recording destination whose line
// has a multiplexer. The chained calls then change that configuration in place, so their order can
// matter: the mixer calls act on the first destination and do nothing once the mixer, or the
// control they look for, is gone. Add and Plug register the result.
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

// Replaces the whole list, including the constructor's formats; Format adds to it instead.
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

// Changes only the flags set for the capabilities; the list of native formats stays as it is.
WaveInBuilder& WaveInBuilder::CapsFormats(std::uint32_t flags)
{
    config_.capsFormats = flags;
    return *this;
}

// Also overwrites the count on the lines that exist already, even one that was passed to Line with
// its own count. Sources added later take the new count from `config_`.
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

// Source, Line, MuxOrder, NoMux and DestinationMute have no effect after this.
WaveInBuilder& WaveInBuilder::NoMixer()
{
    config_.mixer.reset();
    return *this;
}

namespace {

// Null when there is no mixer or no destination, which lets callers skip their change. The pointer
// leads into `config`, so it must not outlive a change to the destinations.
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

// Removes any mute before adding one, so calling it twice with true still leaves a single mute,
// placed after the other controls.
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

// Builds a line with a mute and a volume control; the channel count is the one set at this moment.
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
    // Line here is the member function below, which drops the line when there is no destination to
    // hold it.
    return Line(std::move(line));
}

WaveInBuilder& WaveInBuilder::Line(MixerLineConfig line)
{
    if (config_.mixer && !config_.mixer->destinations.empty()) {
        config_.mixer->destinations.front().sources.push_back(std::move(line));
    }
    return *this;
}

// Replaces the items of each multiplexer with one per number, in the order given: {2, 0, 1} puts
// source 2 first. The numbers are not checked here, and after NoMux nothing is changed.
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

// Returns a copy, so the builder can be changed further without affecting it.
WaveInDeviceConfig WaveInBuilder::Build() const { return config_; }
// Each call registers another device from the same settings and returns its index.
unsigned WaveInBuilder::Add() const { return AddWaveInDevice(config_); }
unsigned WaveInBuilder::Plug() const { return PlugWaveInDevice(config_); }

} // namespace WinSim
