// Source-line selection and the volume fader on a wave-in device's mixer.
#include "Win/CapturerAudio/MixerControl.h"

#include "Win/CapturerAudio/CapturerAudioWaveform.h"

#include <glog/logging.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <vector>

namespace Quorvex {
namespace Sonara {

MixerHandle::~MixerHandle()
{
    if (m_mixer != nullptr) {
        const MMRESULT result = mixerClose(m_mixer);
        if (result != MMSYSERR_NOERROR) {
            LOG(ERROR) << "Can't close the mixer of a wave-in device (device: " << m_device << "): mixerClose failed "
                       << MmResultToText(result);
        }
    }
}

namespace {

// What a routine answers when something other than a platform call fails
// (an allocation, for instance).
constexpr std::uint8_t kInternalFailure = 12;

// MIXER_OBJECTF_WAVEIN makes mixerOpen read the number as a wave-in device index and open the
// mixer that belongs to that device, so callers need no mixer index. The handle goes into the
// holder, whose destructor closes it.
MMRESULT OpenWaveInMixer(MixerHandle* mixer)
{
    return mixerOpen(mixer->Out(), mixer->Device(), 0, 0, MIXER_OBJECTF_WAVEIN);
}

// The mixer functions check cbStruct before they use the structure, so a line has to start from
// here and not from plain zeros.
MIXERLINEW EmptyLine()
{
    MIXERLINEW line{};
    line.cbStruct = sizeof(MIXERLINEW);
    return line;
}

// The recording destination of the mixer `object` names with `objectFlags`.
bool GetRecordingDestination(HMIXEROBJ object, DWORD objectFlags, MIXERLINEW* line)
{
    *line = EmptyLine();
    // The line is looked up by what it is, not by an index. On success it carries the destination
    // index, line id and connection count that the later source queries build on.
    line->dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    return mixerGetLineInfoW(object, line, objectFlags | MIXER_GETLINEINFOF_COMPONENTTYPE) == MMSYSERR_NOERROR;
}

// The first control of `type` on the line; false when it has none.
bool GetControlByType(HMIXEROBJ object, DWORD objectFlags, DWORD lineId, DWORD type, MIXERCONTROLW* control)
{
    *control = MIXERCONTROLW{};
    control->cbStruct = sizeof(MIXERCONTROLW);
    MIXERLINECONTROLSW controls{};
    controls.cbStruct = sizeof(MIXERLINECONTROLSW);
    controls.dwLineID = lineId;
    controls.dwControlType = type;
    // MIXER_GETLINECONTROLSF_ONEBYTYPE searches by dwControlType and fills exactly one entry, here
    // the caller's control.
    controls.cControls = 1;
    controls.cbmxctrl = sizeof(MIXERCONTROLW);
    controls.pamxctrl = control;
    return mixerGetLineControlsW(object, &controls, objectFlags | MIXER_GETLINECONTROLSF_ONEBYTYPE) == MMSYSERR_NOERROR;
}

// `itemBytes` is the size of one value, not of the whole array; `items` is 0 except for controls
// with several items per channel, such as a multiplexer. The structure only points to `values`,
// which must hold channels * max(items, 1) entries and outlive the mixer call.
MIXERCONTROLDETAILS Details(DWORD controlId, DWORD channels, DWORD items, DWORD itemBytes, void* values)
{
    MIXERCONTROLDETAILS details{};
    details.cbStruct = sizeof(MIXERCONTROLDETAILS);
    details.dwControlID = controlId;
    details.cChannels = channels;
    details.cMultipleItems = items;
    details.cbDetails = itemBytes;
    details.paDetails = values;
    return details;
}

// One value per channel of a control on a line with `lineChannels`.
DWORD ValueChannels(const MIXERCONTROLW& control, DWORD lineChannels)
{
    // A uniform control has one value that applies to every channel, so the line's channel count
    // would be the wrong array size for it.
    return (control.fdwControl & MIXERCONTROL_CONTROLF_UNIFORM) != 0 ? 1 : lineChannels;
}

// Writes one boolean value per channel.
bool SetSwitch(HMIXEROBJ object, const MIXERCONTROLW& control, DWORD channels, bool on)
{
    std::vector<MIXERCONTROLDETAILS_BOOLEAN> values(channels);
    for (MIXERCONTROLDETAILS_BOOLEAN& value : values) {
        value.fValue = on ? 1 : 0;
    }
    MIXERCONTROLDETAILS details =
        Details(control.dwControlID, channels, 0, sizeof(MIXERCONTROLDETAILS_BOOLEAN), values.data());
    // The flag is fixed to HMIXER, so `object` has to come from an opened mixer and not from a
    // wave-in handle.
    return mixerSetControlDetails(object, &details, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE) ==
           MMSYSERR_NOERROR;
}

// Picks the multiplexer entry whose line is source `item` and writes the
// choice.
std::uint8_t SelectByMultiplexer(const MixerHandle& mixer, const MIXERCONTROLW& mux,
                                 const std::vector<MIXERCONTROLDETAILS_LISTTEXTW>& entries, std::uint16_t device,
                                 std::uint16_t item)
{
    // The entry count stands for "not found", and the loop condition stops at the first match. An
    // entry whose line cannot be queried is passed over like one that does not match.
    std::size_t found = entries.size();
    for (std::size_t i = 0; i < entries.size() && found == entries.size(); ++i) {
        MIXERLINEW line = EmptyLine();
        // For a multiplexer, dwParam1 of a list text is the line id of the source behind that
        // entry. Entry order need not follow source order, which is why each line is asked for its
        // dwSource instead of using `item` as an index.
        line.dwLineID = entries[i].dwParam1;
        if (mixerGetLineInfoW(mixer.Object(), &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_LINEID) ==
                MMSYSERR_NOERROR &&
            line.dwSource == item) {
            found = i;
        }
    }
    if (found == entries.size()) {
        LOG(ERROR) << "Can't find an item (device: " << device << ", item: " << item << ")";
        return 6;
    }
    // The multiplexer is written as a whole, one boolean per entry. All start at zero, so setting
    // the found one selects it and deselects the others.
    std::vector<MIXERCONTROLDETAILS_BOOLEAN> values(entries.size());
    values[found].fValue = 1;
    MIXERCONTROLDETAILS details = Details(mux.dwControlID, 1, static_cast<DWORD>(values.size()),
                                          sizeof(MIXERCONTROLDETAILS_BOOLEAN), values.data());
    if (mixerSetControlDetails(mixer.Object(), &details, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE) !=
        MMSYSERR_NOERROR) {
        LOG(ERROR) << "Can't set control details (device: " << device << ", item: " << item << ")";
        return 8;
    }
    return 0;
}

// Mutes every source line of the destination but `item`, which is unmuted.
std::uint8_t SelectByMuting(const MixerHandle& mixer, const MIXERLINEW& destination, std::uint16_t device,
                            std::uint16_t item)
{
    for (DWORD j = 0; j < destination.cConnections; ++j) {
        MIXERLINEW source = EmptyLine();
        source.dwDestination = destination.dwDestination;
        source.dwSource = j;
        if (mixerGetLineInfoW(mixer.Object(), &source, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE) !=
            MMSYSERR_NOERROR) {
            LOG(ERROR) << "Can't get line info (device: " << device << ", item: " << j << ")";
            return 9;
        }
        MIXERCONTROLW mute;
        if (!GetControlByType(mixer.Object(), MIXER_OBJECTF_HMIXER, source.dwLineID, MIXERCONTROL_CONTROLTYPE_MUTE,
                              &mute)) {
            // A source without a mute control cannot be switched, so it is left as it is and does
            // not count as a failure.
            continue;
        }
        if (!SetSwitch(mixer.Object(), mute, ValueChannels(mute, source.cChannels), j != item)) {
            LOG(ERROR) << "Can't set control details (device: " << device << ", item: " << j
                       << ", control: " << mute.dwControlID << ")";
            return 11;
        }
    }
    return 0;
}

std::uint8_t UnmuteDestination(const MixerHandle& mixer, const MIXERLINEW& destination, std::uint16_t device)
{
    MIXERCONTROLW mute;
    if (!GetControlByType(mixer.Object(), MIXER_OBJECTF_HMIXER, destination.dwLineID, MIXERCONTROL_CONTROLTYPE_MUTE,
                          &mute)) {
        // With no mute control there is nothing to undo, so this counts as success.
        return 0;
    }
    // A single value is enough here, because the mixer applies a write for one channel to all
    // channels of the control.
    if (!SetSwitch(mixer.Object(), mute, 1, false)) {
        LOG(ERROR) << "Can't set control details (device: " << device << ", control: " << mute.dwControlID << ")";
        return 11;
    }
    return 0;
}

// Chooses among three ways. With a readable multiplexer the source is picked there; if its entry
// texts cannot be read, the sources are muted one by one instead; without a multiplexer only the
// destination is unmuted. The result is 0 on success, otherwise a number that tells the step that
// failed.
std::uint8_t SelectSource(std::uint16_t device, std::uint16_t item)
{
    MixerHandle mixer(device);
    if (OpenWaveInMixer(&mixer) != MMSYSERR_NOERROR) {
        LOG(ERROR) << "Can't open a mixer (device: " << device << ", item: " << item << ")";
        return 1;
    }
    MIXERLINEW destination;
    if (!GetRecordingDestination(mixer.Object(), MIXER_OBJECTF_HMIXER, &destination)) {
        LOG(ERROR) << "Can't get line info (device: " << device << ", item: " << item << ")";
        return 2;
    }
    VLOG(30) << "[TQX-1303] CONNECTONS: " << destination.cConnections;
    VLOG(30) << "[TQX-1303] LINE ID: " << destination.dwLineID;

    MIXERCONTROLW mux;
    const DWORD items =
        GetControlByType(mixer.Object(), MIXER_OBJECTF_HMIXER, destination.dwLineID, MIXERCONTROL_CONTROLTYPE_MUX, &mux)
            ? mux.cMultipleItems
            : 0;
    // A missing multiplexer and one without entries are treated alike. `item` then has no effect
    // beyond the log lines above.
    if (items == 0) {
        return UnmuteDestination(mixer, destination, device);
    }
    std::vector<MIXERCONTROLDETAILS_LISTTEXTW> entries(items);
    MIXERCONTROLDETAILS details =
        Details(mux.dwControlID, 1, items, sizeof(MIXERCONTROLDETAILS_LISTTEXTW), entries.data());
    // The texts are fetched for the line ids that come with them, not for the names. Failing here
    // is not final, since muting needs no entry list.
    if (mixerGetControlDetailsW(mixer.Object(), &details, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_LISTTEXT) ==
        MMSYSERR_NOERROR) {
        return SelectByMultiplexer(mixer, mux, entries, device, item);
    }
    LOG(WARNING) << "Can't get control details (device: " << device << ", item: " << item
                 << ", control: " << mux.dwControlID << ")";
    return SelectByMuting(mixer, destination, device, item);
}

// A fader the conversions can work with: a range and a step count.
bool HasRangeAndSteps(const MIXERCONTROLW& fader)
{
    // LevelFromValues divides by the range and ValueFromLevel by the step count, so neither may be
    // zero. The comparison also rules out a minimum above the maximum, whose unsigned difference
    // would wrap.
    return fader.Bounds.dwMaximum > fader.Bounds.dwMinimum && fader.Metrics.cSteps != 0;
}

// The loudest channel decides, and its place in the range is expressed in whole steps, each worth
// 0.01. With bounds 0 to 65535 and 100 steps, a value of 32768 gives (100 * 32768 + 32767) / 65535
// = 50 steps, so 0.5.
float LevelFromValues(const MIXERCONTROLW& fader, const std::vector<MIXERCONTROLDETAILS_UNSIGNED>& values)
{
    const std::uint32_t minimum = fader.Bounds.dwMinimum;
    const std::uint32_t range = fader.Bounds.dwMaximum - minimum;
    std::uint32_t loudest = 0;
    for (const MIXERCONTROLDETAILS_UNSIGNED& value : values) {
        loudest = std::max<std::uint32_t>(loudest, value.dwValue);
    }
    // A value below the minimum counts as the minimum.
    const std::uint64_t above = loudest > minimum ? loudest - minimum : 0;
    // The product of steps and value can exceed 32 bits, hence the 64-bit arithmetic. Adding half
    // the range first makes the integer division round to the nearest step.
    const std::uint64_t steps = (static_cast<std::uint64_t>(fader.Metrics.cSteps) * above + (range >> 1)) / range;
    return static_cast<float>(steps) / 100.0f;
}

// The reverse of LevelFromValues, with half a step count added for rounding. With bounds 0 to
// 65535 and 100 steps, level 0.5 gives (65535 * 50 + 50) / 100 = 32768, which reads back as 0.5.
std::uint32_t ValueFromLevel(const MIXERCONTROLW& fader, float level)
{
    const std::uint32_t minimum = fader.Bounds.dwMinimum;
    const std::uint32_t range = fader.Bounds.dwMaximum - minimum;
    const std::uint32_t steps = fader.Metrics.cSteps;
    const float value =
        (static_cast<float>(range) * (level * 100.0f) + static_cast<float>(steps >> 1)) / static_cast<float>(steps) +
        static_cast<float>(minimum);
    // Few steps over a wide range can leave 32 bits; the driver keeps the
    // value within its bounds.
    constexpr float kBeyond32Bits = 4294967296.0f;
    // Converting a float that does not fit the integer type is undefined, so the check comes
    // before the cast. Written as a negation, it catches NaN as well.
    if (!(value < kBeyond32Bits)) {
        return UINT32_MAX;
    }
    return static_cast<std::uint32_t>(value);
}

// The source line `item` of the recording destination and its volume fader.
std::uint8_t FindFader(HMIXEROBJ object, DWORD objectFlags, std::uint16_t item, MIXERLINEW* line, MIXERCONTROLW* fader)
{
    if (!GetRecordingDestination(object, objectFlags, line)) {
        return 2;
    }
    // Only the source index is added: the destination query has already filled dwDestination, and
    // a source is addressed by both. The second query then overwrites the line with the source's
    // own data, including the line id and channel count used from here on.
    line->dwSource = item;
    if (mixerGetLineInfoW(object, line, objectFlags | MIXER_GETLINEINFOF_SOURCE) != MMSYSERR_NOERROR) {
        return 3;
    }
    if (!GetControlByType(object, objectFlags, line->dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, fader)) {
        return 4;
    }
    // Checked here once, so that callers may use the conversions without checks of their own.
    if (!HasRangeAndSteps(*fader)) {
        return 5;
    }
    return 0;
}

// The size of `values` is sent as the channel count, so the caller sizes it with ValueChannels
// beforehand.
bool ReadFader(HMIXEROBJ object, DWORD objectFlags, const MIXERCONTROLW& fader,
               std::vector<MIXERCONTROLDETAILS_UNSIGNED>* values)
{
    MIXERCONTROLDETAILS details = Details(fader.dwControlID, static_cast<DWORD>(values->size()), 0,
                                          sizeof(MIXERCONTROLDETAILS_UNSIGNED), values->data());
    return mixerGetControlDetailsW(object, &details, objectFlags | MIXER_GETCONTROLDETAILSF_VALUE) == MMSYSERR_NOERROR;
}

// Works from the device index alone through a mixer of its own, so no wave-in handle is needed.
// `level` is written only once every step has succeeded.
std::uint8_t GetVolume(std::uint16_t device, std::uint16_t item, float* level)
{
    MixerHandle mixer(device);
    if (OpenWaveInMixer(&mixer) != MMSYSERR_NOERROR || mixer.Get() == nullptr) {
        return 1;
    }
    MIXERLINEW line;
    MIXERCONTROLW fader;
    if (const std::uint8_t result = FindFader(mixer.Object(), MIXER_OBJECTF_HMIXER, item, &line, &fader)) {
        return result;
    }
    std::vector<MIXERCONTROLDETAILS_UNSIGNED> values(ValueChannels(fader, line.cChannels));
    if (!ReadFader(mixer.Object(), MIXER_OBJECTF_HMIXER, fader, &values)) {
        return 6;
    }
    *level = LevelFromValues(fader, values);
    return 0;
}

std::uint8_t SetVolume(std::uint16_t item, float level, float* actual, HWAVEIN waveIn)
{
    // The negated form also turns away NaN, for which both comparisons are false.
    if (!(level >= 0.0f && level <= 1.0f)) {
        return 10;
    }
    // The mixer functions accept a wave-in handle in place of a mixer handle as long as each call
    // carries MIXER_OBJECTF_HWAVEIN. No mixer is opened here, so there is none to close.
    const HMIXEROBJ object = reinterpret_cast<HMIXEROBJ>(waveIn);
    MIXERLINEW line;
    MIXERCONTROLW fader;
    if (const std::uint8_t result = FindFader(object, MIXER_OBJECTF_HWAVEIN, item, &line, &fader)) {
        return result;
    }
    std::vector<MIXERCONTROLDETAILS_UNSIGNED> values(ValueChannels(fader, line.cChannels));
    const std::uint32_t value = ValueFromLevel(fader, level);
    // Every channel gets the same value, so a difference in level between the channels is lost.
    for (MIXERCONTROLDETAILS_UNSIGNED& channel : values) {
        channel.dwValue = value;
    }
    MIXERCONTROLDETAILS details = Details(fader.dwControlID, static_cast<DWORD>(values.size()), 0,
                                          sizeof(MIXERCONTROLDETAILS_UNSIGNED), values.data());
    if (mixerSetControlDetails(object, &details, MIXER_OBJECTF_HWAVEIN | MIXER_SETCONTROLDETAILSF_VALUE) !=
        MMSYSERR_NOERROR) {
        return 6;
    }
    // The driver may settle on a value of its own, so the fader is read again and `actual` reports
    // what took effect. If this read fails, the result is 7 although the new volume has already
    // been written.
    if (!ReadFader(object, MIXER_OBJECTF_HWAVEIN, fader, &values)) {
        return 7;
    }
    if (actual != nullptr) {
        *actual = LevelFromValues(fader, values);
    }
    return 0;
}

} // namespace

// The value arrays can throw when memory runs out. The exception ends here as a result code, and
// the mixer handle has been closed by its destructor on the way.
std::uint8_t SelectRecordingSource(std::uint16_t device, std::uint16_t item)
{
    try {
        return SelectSource(device, item);
    } catch (const std::exception&) {
        return kInternalFailure;
    }
}

std::uint8_t MixerGetVolume(std::uint16_t device, std::uint16_t item, float* level)
{
    if (level == nullptr) {
        return kInternalFailure;
    }
    try {
        return GetVolume(device, item, level);
    } catch (const std::exception&) {
        return kInternalFailure;
    }
}

// The open handle already identifies the device, so the device number plays no part. It has to
// stay open for the whole call.
std::uint8_t MixerSetVolume(std::uint16_t /*device*/, std::uint16_t item, float level, float* actual, HWAVEIN waveIn)
{
    try {
        return SetVolume(item, level, actual, waveIn);
    } catch (const std::exception&) {
        return kInternalFailure;
    }
}

} // namespace Sonara
} // namespace Quorvex
