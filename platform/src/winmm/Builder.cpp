// The wave-in builder: a typical device (a recording multiplexer over its lines), changed step by step.
#include <WinSim/WinMM.h>

#include <winsim/mmsystem.h>

#include <algorithm>
#include <utility>

namespace WinSim {

WaveInBuilder::WaveInBuilder(std::wstring productName)
{
    m_config.productName = std::move(productName);
    m_config.nativeFormats = FormatsFromFlags(WAVE_FORMAT_1M16 | WAVE_FORMAT_1S16 | WAVE_FORMAT_2M16 |
                                              WAVE_FORMAT_2S16 | WAVE_FORMAT_4M16 | WAVE_FORMAT_4S16);
    m_config.signal = Signal::Sine(1000.0, 0.5);
    MixerDestinationConfig recording;
    recording.line.name = L"Recording Control";
    recording.line.shortName = L"Rec";
    recording.line.componentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    recording.line.targetType = MIXERLINE_TARGETTYPE_WAVEIN;
    recording.line.channels = m_config.channels;
    MixerControlConfig mux;
    mux.type = MIXERCONTROL_CONTROLTYPE_MUX;
    mux.name = L"Recording Source";
    recording.line.controls.push_back(mux);
    m_config.mixer = MixerConfig{};
    m_config.mixer->destinations.push_back(std::move(recording));
}

WaveInBuilder& WaveInBuilder::Formats(std::uint32_t flags)
{
    m_config.nativeFormats = FormatsFromFlags(flags);
    return *this;
}

WaveInBuilder& WaveInBuilder::Format(unsigned rate, unsigned channels, unsigned bits)
{
    m_config.nativeFormats.push_back({rate, channels, bits});
    return *this;
}

WaveInBuilder& WaveInBuilder::CapsFormats(std::uint32_t flags)
{
    m_config.capsFormats = flags;
    return *this;
}

WaveInBuilder& WaveInBuilder::Channels(unsigned channels)
{
    m_config.channels = channels;
    if (m_config.mixer) {
        for (auto& d : m_config.mixer->destinations) {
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
    m_config.signal = std::move(signal);
    return *this;
}

WaveInBuilder& WaveInBuilder::SingleOpen(bool single)
{
    m_config.singleOpen = single;
    return *this;
}

WaveInBuilder& WaveInBuilder::ClockSkew(double ppm)
{
    m_config.clockSkewPpm = ppm;
    return *this;
}

WaveInBuilder& WaveInBuilder::NoMixer()
{
    m_config.mixer.reset();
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
    if (auto* controls = RecordingControls(m_config)) {
        controls->erase(std::remove_if(controls->begin(), controls->end(),
                                       [](const MixerControlConfig& c) {
                                           return c.type == MIXERCONTROL_CONTROLTYPE_MUX;
                                       }),
                        controls->end());
    }
    return *this;
}

WaveInBuilder& WaveInBuilder::DestinationMute(bool present)
{
    if (auto* controls = RecordingControls(m_config)) {
        controls->erase(std::remove_if(controls->begin(), controls->end(),
                                       [](const MixerControlConfig& c) {
                                           return c.type == MIXERCONTROL_CONTROLTYPE_MUTE;
                                       }),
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
    line.channels = m_config.channels;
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
    if (m_config.mixer && !m_config.mixer->destinations.empty()) {
        m_config.mixer->destinations.front().sources.push_back(std::move(line));
    }
    return *this;
}

WaveInBuilder& WaveInBuilder::MuxOrder(const std::vector<int>& sources)
{
    if (auto* controls = RecordingControls(m_config)) {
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

WaveInDeviceConfig WaveInBuilder::Build() const { return m_config; }
unsigned WaveInBuilder::Add() const { return AddWaveInDevice(m_config); }
unsigned WaveInBuilder::Plug() const { return PlugWaveInDevice(m_config); }

} // namespace WinSim
