// Completes a wave-in device's mixer from its description: ids, names and first values.
#include "MixerBuild.h"

#include <algorithm>
#include <set>

namespace winsim {
namespace winmm {
namespace {

// Supplies the name of a control whose config gives none. The types outside the four listed here,
// such as a plain fader, all come out as "Control".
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

// A short name that was given is kept as it is, whatever its length. A derived one is cut one
// short of MIXER_SHORT_NAME_CHARS, which leaves room for the terminator; an empty name yields an
// empty short name.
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
    // A configured id of 0 counts as unset. A derived id has the source number plus one in the
    // high word and the destination in the low word: source 1 of destination 0 gets 0x00020000.
    // The plus one keeps source 0 of destination 0 from sharing id 0 with the destination line.
    line.id = config.lineId != 0 ? config.lineId : (source ? ((*source + 1) << 16) | destination : destination);
    line.componentType = config.componentType;
    // At least one channel, because the control values are sized by this number.
    line.channels = std::max(1u, config.channels);
    line.targetType = config.targetType;
    line.name = config.name;
    line.shortName = ShortOf(config.shortName, config.name);
    // Falls back to the product name when the target name is absent; one that is set but empty
    // stays empty.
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
    // A boolean control has the range 0 to 1 whatever its config says.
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
        // Without configured items the list offers all the given source lines in order. For a
        // control on a source line there are none, so its list stays empty.
        if (config.items.empty()) {
            for (const Line& s : sources) {
                control.entries.push_back({s.id, s.componentType, s.name});
            }
        } else {
            for (const WinSim::MuxItem& item : config.items) {
                // An item refers to a source by position. A negative or too large position means
                // the item carries its own line id, and then there is no component type to copy.
                if (item.source >= 0 && static_cast<std::size_t>(item.source) < sources.size()) {
                    const Line& s = sources[static_cast<std::size_t>(item.source)];
                    control.entries.push_back({s.id, s.componentType, item.name.empty() ? s.name : item.name});
                } else {
                    control.entries.push_back({item.lineId, 0, item.name});
                }
            }
        }
    }
    // At least 1, so that the modulo below is defined for controls without items.
    DWORD items = std::max<DWORD>(1, control.Items());
    // A list holds one value per channel and entry: 2 channels and 3 entries make 6 values. A list
    // without entries has no values.
    std::size_t count = control.IsList() ? control.channels * control.entries.size() : control.channels;
    control.values.assign(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        // Configured values are taken in storage order and not clamped to the range; those beyond
        // the count are ignored.
        if (i < config.values.size()) {
            control.values[i] = config.values[i];
        } else if (control.type == MIXERCONTROL_CONTROLTYPE_MUX) {
            // Selects the first entry in each channel: 2 channels and 3 entries give 1,0,0,1,0,0.
            // A multiplexer is itself boolean, so without this branch nothing would be selected.
            control.values[i] = (i % items) == 0 ? 1 : 0;
        } else if (!control.IsBoolean()) {
            // Ranged controls such as volumes start fully open, while mutes keep the 0 assigned
            // above.
            control.values[i] = control.maximum;
        }
    }
    return control;
}

} // namespace

Mixer BuildMixer(const WinSim::MixerConfig& config, const std::wstring& productName)
{
    Mixer mixer;
    mixer.name = config.name.empty() ? productName : config.name;
    for (std::size_t d = 0; d < config.destinations.size(); ++d) {
        const WinSim::MixerDestinationConfig& ds = config.destinations[d];
        Destination destination;
        destination.line = BuildLine(ds.line, static_cast<DWORD>(d), std::nullopt, productName);
        // The sources are built before the destination's controls, because a list control copies
        // ids, types and names from the finished source lines.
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
    // These pointers reach into the control vectors, so they are collected after the last
    // destination has been moved into the mixer. Growing those vectors before the numbering is
    // done would leave them dangling.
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
        // With 1 and 3 given, the unnumbered controls get 2, 4 and 5. The counter never goes back,
        // so the new ids need not be added to the set.
        while (used.count(next) != 0) {
            ++next;
        }
        c->id = next++;
    }
    return mixer;
}

} // namespace winmm
} // namespace winsim
