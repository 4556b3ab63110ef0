// The WAVE_FORMAT_* flags of the device capabilities and the formats they stand for.
#include <WinSim/WinMM.h>

#include <winsim/mmsystem.h>

#include <algorithm>

namespace WinSim {
namespace {

// Translates between capability flags and lists of PCM formats in both directions, using one
// table. Both functions walk that table, so a format added there is known to each of them.
struct FormatFlag {
    std::uint32_t flag;
    PcmFormat format;
};

const FormatFlag kFormatFlags[] = {
    {WAVE_FORMAT_1M08, {11025, 1, 8}},   {WAVE_FORMAT_1S08, {11025, 2, 8}},   {WAVE_FORMAT_1M16, {11025, 1, 16}},
    {WAVE_FORMAT_1S16, {11025, 2, 16}},  {WAVE_FORMAT_2M08, {22050, 1, 8}},   {WAVE_FORMAT_2S08, {22050, 2, 8}},
    {WAVE_FORMAT_2M16, {22050, 1, 16}},  {WAVE_FORMAT_2S16, {22050, 2, 16}},  {WAVE_FORMAT_4M08, {44100, 1, 8}},
    {WAVE_FORMAT_4S08, {44100, 2, 8}},   {WAVE_FORMAT_4M16, {44100, 1, 16}},  {WAVE_FORMAT_4S16, {44100, 2, 16}},
    {WAVE_FORMAT_48M08, {48000, 1, 8}},  {WAVE_FORMAT_48S08, {48000, 2, 8}},  {WAVE_FORMAT_48M16, {48000, 1, 16}},
    {WAVE_FORMAT_48S16, {48000, 2, 16}}, {WAVE_FORMAT_96M08, {96000, 1, 8}},  {WAVE_FORMAT_96S08, {96000, 2, 8}},
    {WAVE_FORMAT_96M16, {96000, 1, 16}}, {WAVE_FORMAT_96S16, {96000, 2, 16}},
};

} // namespace

// The result follows the table's order, and bits without a row are ignored. WAVE_FORMAT_4S16 |
// WAVE_FORMAT_1M16 gives {11025, 1, 16} and then {44100, 2, 16}.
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

// A format without a row, such as 32000 Hz, adds no flag, so converting there and back can lose
// formats.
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

} // namespace WinSim
