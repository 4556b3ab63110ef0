// The mixer of each wave-in device: its lines, controls and control values.
#include "State.h"

#include <algorithm>
#include <cstring>

namespace winsim {
namespace winmm {
namespace {

// Answers the Windows mixer calls from the mixers attached to the simulated wave-in devices. Most
// calls check their arguments and flags, then go through WithMixer, which locks the state,
// resolves the object to a device and takes an injected fault before the call's own work runs.
// Lines and controls are found by index, identifier or type and copied into the caller's
// structures. Control values lie in one flat array per control, channel after channel, and reading
// and setting must use that same layout.
constexpr DWORD kObjectMask = 0xF0000000u;

// The device whose mixer `object` names, by the kind in `flags`.
MMRESULT Resolve(State& state, HMIXEROBJ object, DWORD flags, std::shared_ptr<WaveInDevice>& out)
{
    auto id = reinterpret_cast<UINT_PTR>(object);
    // MIXER_OBJECTF_MIXER is zero, so a caller that gives no object flag has its object read as a
    // mixer index.
    switch (flags & kObjectMask) {
    case MIXER_OBJECTF_MIXER:
        // The range is checked before narrowing; otherwise 0x100000000 would turn into index 0.
        out = id <= 0xFFFFFFFFu ? state.DeviceOfMixerIndex(static_cast<UINT>(id)) : nullptr;
        if (!out) {
            return MMSYSERR_BADDEVICEID;
        }
        break;
    case MIXER_OBJECTF_HMIXER: {
        // The handle table shares ownership, so the device is found here even after it was
        // unplugged; the check at the end catches that.
        auto it = state.mixers.find(reinterpret_cast<HMIXER>(object));
        if (it == state.mixers.end()) {
            return MMSYSERR_INVALHANDLE;
        }
        out = it->second;
        break;
    }
    case MIXER_OBJECTF_WAVEIN: {
        // The mapper stands for the first wave-in device. With no devices, index 0 fails the range
        // check like any other.
        UINT_PTR index = IsMapperId(id) ? 0 : id;
        if (index >= state.waveIn.size()) {
            return MMSYSERR_BADDEVICEID;
        }
        out = state.waveIn[index];
        break;
    }
    case MIXER_OBJECTF_HWAVEIN: {
        // An open recording stream leads to the mixer of the device it records from.
        auto it = state.streams.find(reinterpret_cast<HWAVEIN>(object));
        if (it == state.streams.end()) {
            return MMSYSERR_INVALHANDLE;
        }
        out = StreamDevice(*it->second);
        break;
    }
    case MIXER_OBJECTF_WAVEOUT:
    case MIXER_OBJECTF_HWAVEOUT:
    case MIXER_OBJECTF_MIDIOUT:
    case MIXER_OBJECTF_HMIDIOUT:
    case MIXER_OBJECTF_MIDIIN:
    case MIXER_OBJECTF_HMIDIIN:
    case MIXER_OBJECTF_AUX:
        return MMSYSERR_NODRIVER; // only wave-in devices have mixers here
    default:
        return MMSYSERR_INVALFLAG;
    }
    // Callers use `device->mixer` without a test of their own and rely on this one.
    if (!out->present || !out->mixer) {
        return MMSYSERR_NODRIVER;
    }
    return MMSYSERR_NOERROR;
}

// Looks the mixer up and takes an injected fault; then runs `body` with the
// state's mutex held.
template <class F>
MMRESULT WithMixer(const char* call, HMIXEROBJ object, DWORD flags, F&& body)
{
    // The lock lasts until `body` has returned, so `body` must not call anything that takes the
    // state mutex again.
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    std::shared_ptr<WaveInDevice> device;
    MMRESULT result = Resolve(state, object, flags, device);
    if (result != MMSYSERR_NOERROR) {
        return result;
    }
    // Comes after the lookup because the fault is asked for by device index. A call that names no
    // valid mixer returns its own error and leaves the fault untaken.
    if (auto code = Fault(call, state.IndexOf(device))) {
        return *code;
    }
    return body(state, device);
}

// `out` is also the caller's query, so everything needed from it must have been read before this
// call.
void FillLine(MIXERLINEW& out, const Line& line, const Mixer& mixer, const WaveInDevice& device, int deviceIndex)
{
    // The size the caller gave survives the clearing, so the structure can be used for another
    // query.
    DWORD cbStruct = out.cbStruct;
    std::memset(&out, 0, sizeof out);
    out.cbStruct = cbStruct;
    out.dwDestination = line.destination;
    // A destination line is not a source and reports 0; MIXERLINE_LINEF_SOURCE tells it from
    // source 0.
    out.dwSource = line.isSource ? line.source : 0;
    out.dwLineID = line.id;
    out.fdwLine = MIXERLINE_LINEF_ACTIVE | (line.isSource ? MIXERLINE_LINEF_SOURCE : 0);
    out.dwComponentType = line.componentType;
    out.cChannels = line.channels;
    // Counts the sources that feed a destination: 3 for one with three sources, and 0 for a source
    // line.
    out.cConnections = line.isSource ? 0 : static_cast<DWORD>(mixer.destinations[line.destination].sources.size());
    out.cControls = static_cast<DWORD>(line.controls.size());
    CopyName(out.szShortName, MIXER_SHORT_NAME_CHARS, line.shortName);
    CopyName(out.szName, MIXER_LONG_NAME_CHARS, line.name);
    out.Target.dwType = line.targetType;
    // The device number means something only for a wave-in target, and other target types get 0.
    out.Target.dwDeviceID = line.targetType == MIXERLINE_TARGETTYPE_WAVEIN ? static_cast<DWORD>(deviceIndex) : 0;
    out.Target.wMid = device.config.mid;
    out.Target.wPid = device.config.pid;
    out.Target.vDriverVersion = 0x0100;
    CopyName(out.Target.szPname, MAXPNAMELEN, line.targetName);
}

void FillControl(MIXERCONTROLW& out, const Control& control)
{
    // Clears the reserved fields and the unused parts of the Bounds and Metrics unions as well.
    std::memset(&out, 0, sizeof out);
    out.cbStruct = sizeof out;
    out.dwControlID = control.id;
    out.dwControlType = control.type;
    out.fdwControl = control.fdw;
    out.cMultipleItems = control.Items();
    CopyName(out.szShortName, MIXER_SHORT_NAME_CHARS, control.shortName);
    CopyName(out.szName, MIXER_LONG_NAME_CHARS, control.name);
    out.Bounds.dwMinimum = control.minimum;
    out.Bounds.dwMaximum = control.maximum;
    out.Metrics.cSteps = control.steps;
}

// Checks the channel and item counts of a details request against the
// control on `line`.
MMRESULT CheckDetails(const MIXERCONTROLDETAILS& d, const Control& control, const Line& line)
{
    // One channel is accepted for any control; otherwise the count must be that of the line or of
    // the control. A one-channel control on a stereo line takes 1 or 2 and refuses 3.
    if (d.cChannels == 0 || (d.cChannels != 1 && d.cChannels != line.channels && d.cChannels != control.channels)) {
        return MMSYSERR_INVALPARAM;
    }
    // A list needs its exact item count, so a multiplexer with three entries wants 3, and an empty
    // list fails. Other controls must pass 0.
    if (control.IsList() ? (d.cMultipleItems != control.Items() || control.Items() == 0) : d.cMultipleItems != 0) {
        return MMSYSERR_INVALPARAM;
    }
    if (d.paDetails == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    return MMSYSERR_NOERROR;
}

// The caller's array runs channel by channel with all items of a channel together. With 3 items of
// 4 bytes, channel 1 item 2 lies at (1 * 3 + 2) * 4 = 20 bytes. The step is the caller's
// cbDetails, which may be larger than the value stored.
char* DetailAt(const MIXERCONTROLDETAILS& d, DWORD channel, DWORD item, DWORD items)
{
    return static_cast<char*>(d.paDetails) + (static_cast<std::size_t>(channel) * items + item) * d.cbDetails;
}

} // namespace

} // namespace winmm
} // namespace winsim

using namespace winsim::winmm;

UINT WINAPI mixerGetNumDevs()
{
    if (Fault("mixerGetNumDevs", -1)) {
        return 0;
    }
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return static_cast<UINT>(
        std::count_if(state.waveIn.begin(), state.waveIn.end(),
                      [](const std::shared_ptr<WaveInDevice>& d) { return d->mixer.has_value(); }));
}

MMRESULT WINAPI mixerGetDevCapsW(UINT_PTR uMxId, LPMIXERCAPSW pmxcaps, UINT cbmxcaps)
{
    if (pmxcaps == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    std::shared_ptr<WaveInDevice> device;
    // The argument may be an open handle or a mixer index. Handles are tried first, and any other
    // value is taken as an index.
    auto it = state.mixers.find(reinterpret_cast<HMIXER>(uMxId));
    if (it != state.mixers.end()) {
        device = it->second;
        // Resolve is not used here, so the check for an unplugged device is made separately.
        if (!device->present) {
            return MMSYSERR_NODRIVER;
        }
    } else {
        device = uMxId <= 0xFFFFFFFFu ? state.DeviceOfMixerIndex(static_cast<UINT>(uMxId)) : nullptr;
        if (!device) {
            return MMSYSERR_BADDEVICEID;
        }
    }
    if (auto code = Fault("mixerGetDevCapsW", state.IndexOf(device))) {
        return *code;
    }
    MIXERCAPSW caps{};
    caps.wMid = device->config.mid;
    caps.wPid = device->config.pid;
    caps.vDriverVersion = 0x0100;
    CopyName(caps.szPname, MAXPNAMELEN, device->mixer->name);
    caps.cDestinations = static_cast<DWORD>(device->mixer->destinations.size());
    // Copies no more than the caller has room for: a smaller size gets the front part of the
    // structure, and a larger one leaves the rest untouched.
    std::memcpy(pmxcaps, &caps, std::min<std::size_t>(cbmxcaps, sizeof caps));
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI mixerOpen(LPHMIXER phmx, UINT uMxId, DWORD_PTR, DWORD_PTR, DWORD fdwOpen)
{
    if (phmx == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    DWORD kind = fdwOpen & CALLBACK_TYPEMASK;
    // Any bit outside the object kind and the callback type is refused.
    if ((fdwOpen & ~(kObjectMask | CALLBACK_TYPEMASK)) != 0 || (kind != CALLBACK_NULL && kind != CALLBACK_WINDOW)) {
        return MMSYSERR_INVALFLAG; // a mixer calls back only through a window
    }
    // By handle, uMxId carries the handle's value (which fits: handles of
    // this machine are small numbers).
    auto object = reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(uMxId));
    // The object flags say what uMxId is, so a mixer can be opened by its index, by another mixer
    // handle, or by a wave-in device or stream.
    return WithMixer("mixerOpen", object, fdwOpen & kObjectMask,
                     [&](State& state, const std::shared_ptr<WaveInDevice>& device) -> MMRESULT {
                         auto handle = reinterpret_cast<HMIXER>(state.NewHandleValue());
                         // The entry shares ownership of the device, which keeps it alive while
                         // the handle is open. Each open gets a handle of its own, even for the
                         // same device.
                         state.mixers[handle] = device;
                         *phmx = handle;
                         return MMSYSERR_NOERROR;
                     });
}

MMRESULT WINAPI mixerClose(HMIXER hmx)
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Goes by the handle alone and does not ask whether the device is present, so a handle can
    // still be closed after its device was unplugged.
    auto it = state.mixers.find(hmx);
    if (it == state.mixers.end()) {
        return MMSYSERR_INVALHANDLE;
    }
    // An injected failure returns before the erase, so the handle stays open and can be closed
    // again.
    if (auto code = Fault("mixerClose", state.IndexOf(it->second))) {
        return *code;
    }
    state.mixers.erase(it);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI mixerGetID(HMIXEROBJ hmxobj, UINT* puMxId, DWORD fdwId)
{
    if (puMxId == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    if ((fdwId & ~kObjectMask) != 0) {
        return MMSYSERR_INVALFLAG;
    }
    // Gives the position among the mixers, whatever kind of object was passed in.
    return WithMixer("mixerGetID", hmxobj, fdwId, [&](State& state, const std::shared_ptr<WaveInDevice>& device) {
        *puMxId = static_cast<UINT>(state.MixerIndexOf(device));
        return static_cast<MMRESULT>(MMSYSERR_NOERROR);
    });
}

MMRESULT WINAPI mixerGetLineInfoW(HMIXEROBJ hmxobj, LPMIXERLINEW pmxl, DWORD fdwInfo)
{
    if (pmxl == nullptr || pmxl->cbStruct < sizeof(MIXERLINEW)) {
        return MMSYSERR_INVALPARAM;
    }
    DWORD query = fdwInfo & MIXER_GETLINEINFOF_QUERYMASK;
    if ((fdwInfo & ~(kObjectMask | MIXER_GETLINEINFOF_QUERYMASK)) != 0 || query > MIXER_GETLINEINFOF_TARGETTYPE) {
        return MMSYSERR_INVALFLAG;
    }
    return WithMixer("mixerGetLineInfoW", hmxobj, fdwInfo,
                     [&](State& state, const std::shared_ptr<WaveInDevice>& device) -> MMRESULT {
                         Mixer& mixer = *device->mixer;
                         const Line* found = nullptr;
                         switch (query) {
                         case MIXER_GETLINEINFOF_DESTINATION:
                             if (pmxl->dwDestination < mixer.destinations.size()) {
                                 found = &mixer.destinations[pmxl->dwDestination].line;
                             }
                             break;
                         case MIXER_GETLINEINFOF_SOURCE:
                             if (pmxl->dwDestination < mixer.destinations.size()) {
                                 const auto& sources = mixer.destinations[pmxl->dwDestination].sources;
                                 if (pmxl->dwSource < sources.size()) {
                                     found = &sources[pmxl->dwSource];
                                 }
                             }
                             break;
                         case MIXER_GETLINEINFOF_LINEID:
                             found = mixer.FindLine(pmxl->dwLineID);
                             break;
                         case MIXER_GETLINEINFOF_COMPONENTTYPE:
                             for (const Destination& d : mixer.destinations) {
                                 if (found == nullptr && d.line.componentType == pmxl->dwComponentType) {
                                     found = &d.line;
                                 }
                             }
                             for (const Destination& d : mixer.destinations) {
                                 for (const Line& s : d.sources) {
                                     if (found == nullptr && s.componentType == pmxl->dwComponentType) {
                                         found = &s;
                                     }
                                 }
                             }
                             break;
                         case MIXER_GETLINEINFOF_TARGETTYPE: {
                             std::wstring name(pmxl->Target.szPname,
                                               std::find(pmxl->Target.szPname, pmxl->Target.szPname + MAXPNAMELEN,
                                                         L'\0'));
                             auto matches = [&](const Line& l) {
                                 return l.targetType == pmxl->Target.dwType &&
                                        l.targetType != MIXERLINE_TARGETTYPE_UNDEFINED &&
                                        l.targetName.substr(0, MAXPNAMELEN - 1) == name;
                             };
                             for (const Destination& d : mixer.destinations) {
                                 if (found == nullptr && matches(d.line)) {
                                     found = &d.line;
                                 }
                                 for (const Line& s : d.sources) {
                                     if (found == nullptr && matches(s)) {
                                         found = &s;
                                     }
                                 }
                             }
                             break;
                         }
                         default:
                             break;
                         }
                         if (found == nullptr) {
                             return MIXERR_INVALLINE;
                         }
                         FillLine(*pmxl, *found, mixer, *device, state.IndexOf(device));
                         return MMSYSERR_NOERROR;
                     });
}

MMRESULT WINAPI mixerGetLineControlsW(HMIXEROBJ hmxobj, LPMIXERLINECONTROLSW pmxlc, DWORD fdwControls)
{
    if (pmxlc == nullptr || pmxlc->cbStruct < sizeof(MIXERLINECONTROLSW)) {
        return MMSYSERR_INVALPARAM;
    }
    DWORD query = fdwControls & MIXER_GETLINECONTROLSF_QUERYMASK;
    if ((fdwControls & ~(kObjectMask | MIXER_GETLINECONTROLSF_QUERYMASK)) != 0 ||
        query > MIXER_GETLINECONTROLSF_ONEBYTYPE) {
        return MMSYSERR_INVALFLAG;
    }
    return WithMixer("mixerGetLineControlsW", hmxobj, fdwControls,
                     [&](State&, const std::shared_ptr<WaveInDevice>& device) -> MMRESULT {
                         if (pmxlc->pamxctrl == nullptr || pmxlc->cbmxctrl < sizeof(MIXERCONTROLW)) {
                             return MMSYSERR_INVALPARAM;
                         }
                         Mixer& mixer = *device->mixer;
                         if (query == MIXER_GETLINECONTROLSF_ONEBYID) {
                             Line* owner = nullptr;
                             const Control* control = mixer.FindControl(pmxlc->dwControlID, &owner);
                             if (control == nullptr) {
                                 return MIXERR_INVALCONTROL;
                             }
                             pmxlc->dwLineID = owner->id;
                             FillControl(*pmxlc->pamxctrl, *control);
                             return MMSYSERR_NOERROR;
                         }
                         const Line* line = mixer.FindLine(pmxlc->dwLineID);
                         if (line == nullptr) {
                             return MIXERR_INVALLINE;
                         }
                         if (query == MIXER_GETLINECONTROLSF_ONEBYTYPE) {
                             for (const Control& c : line->controls) {
                                 if (c.type == pmxlc->dwControlType) {
                                     FillControl(*pmxlc->pamxctrl, c);
                                     return MMSYSERR_NOERROR;
                                 }
                             }
                             return MIXERR_INVALCONTROL;
                         }
                         if (pmxlc->cControls == 0 || pmxlc->cControls != line->controls.size()) {
                             return MMSYSERR_INVALPARAM;
                         }
                         auto* out = reinterpret_cast<char*>(pmxlc->pamxctrl);
                         for (const Control& c : line->controls) {
                             MIXERCONTROLW filled;
                             FillControl(filled, c);
                             std::memcpy(out, &filled, sizeof filled);
                             out += pmxlc->cbmxctrl;
                         }
                         return MMSYSERR_NOERROR;
                     });
}

MMRESULT WINAPI mixerGetControlDetailsW(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails)
{
    if (pmxcd == nullptr || pmxcd->cbStruct < sizeof(MIXERCONTROLDETAILS)) {
        return MMSYSERR_INVALPARAM;
    }
    DWORD query = fdwDetails & MIXER_GETCONTROLDETAILSF_QUERYMASK;
    if ((fdwDetails & ~(kObjectMask | MIXER_GETCONTROLDETAILSF_QUERYMASK)) != 0 ||
        query > MIXER_GETCONTROLDETAILSF_LISTTEXT) {
        return MMSYSERR_INVALFLAG;
    }
    return WithMixer("mixerGetControlDetailsW", hmxobj, fdwDetails,
                     [&](State&, const std::shared_ptr<WaveInDevice>& device) -> MMRESULT {
                         Line* line = nullptr;
                         const Control* control = device->mixer->FindControl(pmxcd->dwControlID, &line);
                         if (control == nullptr) {
                             return MIXERR_INVALCONTROL;
                         }
                         MMRESULT checked = CheckDetails(*pmxcd, *control, *line);
                         if (checked != MMSYSERR_NOERROR) {
                             return checked;
                         }
                         DWORD items = std::max<DWORD>(1, control->Items());
                         if (query == MIXER_GETCONTROLDETAILSF_LISTTEXT) {
                             if (!control->IsList() || pmxcd->cbDetails < sizeof(MIXERCONTROLDETAILS_LISTTEXTW)) {
                                 return MMSYSERR_INVALPARAM;
                             }
                             for (DWORD ch = 0; ch < pmxcd->cChannels; ++ch) {
                                 for (DWORD i = 0; i < items; ++i) {
                                     MIXERCONTROLDETAILS_LISTTEXTW text{};
                                     text.dwParam1 = control->entries[i].lineId;
                                     text.dwParam2 = control->entries[i].param2;
                                     CopyName(text.szName, MIXER_LONG_NAME_CHARS, control->entries[i].name);
                                     std::memcpy(DetailAt(*pmxcd, ch, i, items), &text, sizeof text);
                                 }
                             }
                             return MMSYSERR_NOERROR;
                         }
                         if (pmxcd->cbDetails < sizeof(DWORD)) {
                             return MMSYSERR_INVALPARAM;
                         }
                         for (DWORD ch = 0; ch < pmxcd->cChannels; ++ch) {
                             DWORD from = control->channels == 1 ? 0 : ch; // one asked channel reads the first
                             for (DWORD i = 0; i < items; ++i) {
                                 DWORD value = control->values[from * items + i];
                                 std::memcpy(DetailAt(*pmxcd, ch, i, items), &value, sizeof value);
                             }
                         }
                         return MMSYSERR_NOERROR;
                     });
}

MMRESULT WINAPI mixerSetControlDetails(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails)
{
    if (pmxcd == nullptr || pmxcd->cbStruct < sizeof(MIXERCONTROLDETAILS)) {
        return MMSYSERR_INVALPARAM;
    }
    DWORD query = fdwDetails & MIXER_SETCONTROLDETAILSF_QUERYMASK;
    if ((fdwDetails & ~(kObjectMask | MIXER_SETCONTROLDETAILSF_QUERYMASK)) != 0 ||
        query > MIXER_SETCONTROLDETAILSF_CUSTOM) {
        return MMSYSERR_INVALFLAG;
    }
    if (query == MIXER_SETCONTROLDETAILSF_CUSTOM) {
        return MMSYSERR_NOTSUPPORTED;
    }
    return WithMixer("mixerSetControlDetails", hmxobj, fdwDetails,
                     [&](State&, const std::shared_ptr<WaveInDevice>& device) -> MMRESULT {
                         Line* line = nullptr;
                         Control* control = device->mixer->FindControl(pmxcd->dwControlID, &line);
                         if (control == nullptr) {
                             return MIXERR_INVALCONTROL;
                         }
                         MMRESULT checked = CheckDetails(*pmxcd, *control, *line);
                         if (checked != MMSYSERR_NOERROR) {
                             return checked;
                         }
                         if (pmxcd->cbDetails < sizeof(DWORD)) {
                             return MMSYSERR_INVALPARAM;
                         }
                         DWORD items = std::max<DWORD>(1, control->Items());
                         auto read = [&](DWORD ch, DWORD i) {
                             DWORD value;
                             std::memcpy(&value, DetailAt(*pmxcd, ch, i, items), sizeof value);
                             if (control->IsBoolean()) {
                                 return static_cast<DWORD>(value != 0 ? 1 : 0);
                             }
                             if (control->minimum <= control->maximum) {
                                 return std::clamp(value, control->minimum, control->maximum);
                             }
                             return value;
                         };
                         for (DWORD i = 0; i < items; ++i) {
                             if (pmxcd->cChannels == 1) {
                                 DWORD value = read(0, i); // one given channel sets them all
                                 for (DWORD ch = 0; ch < control->channels; ++ch) {
                                     control->values[ch * items + i] = value;
                                 }
                             } else if (control->channels == 1) {
                                 control->values[i] = read(0, i);
                             } else {
                                 for (DWORD ch = 0; ch < control->channels; ++ch) {
                                     control->values[ch * items + i] = read(ch, i);
                                 }
                             }
                         }
                         return MMSYSERR_NOERROR;
                     });
}
