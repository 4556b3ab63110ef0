/*
 * Queries WinMM mixers by number, without opening a handle. A wave-in device is first turned into
 * a mixer number, whose recording destination yields line IDs; a line ID leads to a control, and
 * the control to its per-channel values. No state is kept between calls, and failure shows only in
 * what each one returns.
 */
#include "wine/LegacySupport.h"

namespace WineTest {

namespace {

// The cast changes only the type; the MIXER_OBJECTF flag passed beside it tells WinMM whether the
// number is a mixer or a wave-in device, so the two must match.
HMIXEROBJ MixerObject(UINT_PTR value) { return reinterpret_cast<HMIXEROBJ>(value); }

} // namespace

UINT MixerOfWaveIn(UINT device)
{
    UINT mixer = 0;
    if (mixerGetID(MixerObject(device), &mixer, MIXER_OBJECTF_WAVEIN) != MMSYSERR_NOERROR) {
        // Mixer 0 is a valid number, so failure needs a value outside the normal range.
        return static_cast<UINT>(-1);
    }
    return mixer;
}

UINT MixerReachedFromWaveIn(UINT device) { return RunningOnWine() ? device : MixerOfWaveIn(device); }

RecordingDestination ReadRecordingDestination(UINT mixer)
{
    RecordingDestination view;
    MIXERLINEW destination{};
    destination.cbStruct = sizeof(destination);
    destination.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    if (mixerGetLineInfoW(MixerObject(mixer), &destination, MIXER_OBJECTF_MIXER | MIXER_GETLINEINFOF_COMPONENTTYPE) !=
        MMSYSERR_NOERROR) {
        return view;
    }
    view.exists = true;
    view.lineId = destination.dwLineID;
    view.destination = destination.dwDestination;
    view.connections = destination.cConnections;
    for (DWORD source = 0; source < destination.cConnections; ++source) {
        // Copying keeps cbStruct and dwDestination, which the source query needs along with
        // dwSource. With two connections, sources 0 and 1 are asked for.
        MIXERLINEW line = destination;
        line.dwSource = source;
        if (mixerGetLineInfoW(MixerObject(mixer), &line, MIXER_OBJECTF_MIXER | MIXER_GETLINEINFOF_SOURCE) !=
            MMSYSERR_NOERROR) {
            // Stopping here keeps index i equal to source i, though the list may then be shorter
            // than connections.
            break;
        }
        SourceLine entry;
        entry.name = line.szName;
        entry.uid = std::wstring(line.Target.szPname) + L" / " + std::to_wstring(line.dwLineID);
        entry.lineId = line.dwLineID;
        entry.channels = line.cChannels;
        view.sources.push_back(entry);
    }
    return view;
}

bool FindControl(UINT mixer, DWORD lineId, DWORD type, MIXERCONTROLW* control)
{
    *control = MIXERCONTROLW{};
    control->cbStruct = sizeof(*control);
    MIXERLINECONTROLSW controls{};
    controls.cbStruct = sizeof(controls);
    controls.dwLineID = lineId;
    controls.dwControlType = type;
    controls.cControls = 1;
    controls.cbmxctrl = sizeof(*control);
    controls.pamxctrl = control;
    return mixerGetLineControlsW(MixerObject(mixer), &controls,
                                 MIXER_OBJECTF_MIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE) == MMSYSERR_NOERROR;
}

bool ReadValues(UINT mixer, const MIXERCONTROLW& control, DWORD channels, std::vector<DWORD>* values)
{
    values->assign(channels, 0);
    MIXERCONTROLDETAILS details{};
    details.cbStruct = sizeof(details);
    details.dwControlID = control.dwControlID;
    details.cChannels = channels;
    // The size of one value, not of the array: two channels make a buffer of 8 bytes.
    details.cbDetails = sizeof(DWORD);
    details.paDetails = values->data();
    return mixerGetControlDetailsW(MixerObject(mixer), &details,
                                   MIXER_OBJECTF_MIXER | MIXER_GETCONTROLDETAILSF_VALUE) == MMSYSERR_NOERROR;
}

bool WriteValues(UINT mixer, const MIXERCONTROLW& control, std::vector<DWORD> values)
{
    MIXERCONTROLDETAILS details{};
    details.cbStruct = sizeof(details);
    details.dwControlID = control.dwControlID;
    // The vector's length sets the channel count; a single value applies to all channels alike.
    details.cChannels = static_cast<DWORD>(values.size());
    details.cbDetails = sizeof(DWORD);
    details.paDetails = values.data();
    return mixerSetControlDetails(MixerObject(mixer), &details, MIXER_OBJECTF_MIXER | MIXER_SETCONTROLDETAILSF_VALUE) ==
           MMSYSERR_NOERROR;
}

} // namespace WineTest
