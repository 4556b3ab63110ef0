// The table of channel layouts: channel count and speaker bits of each.
#include <Quorvex/Conf/ChannelLayout.h>

#include <iterator>

namespace Quorvex {
namespace Conf {
namespace {

// One bit a speaker, so a layout's mask is the OR of its speakers. The values must stay equal to
// FFmpeg's AV_CH_* bits, because ChannelLayoutFFMPEGFromQuorvex passes the mask on unchanged. For
// example, "5.1" gives 0x1 | 0x2 | 0x4 | 0x8 | 0x200 | 0x400 = 0x60F, while "5.1(back)" gives
// 0x3F.
constexpr std::uint64_t FL = 0x1, FR = 0x2, FC = 0x4, LFE = 0x8, BL = 0x10, BR = 0x20, FLC = 0x40, FRC = 0x80,
                        BC = 0x100, SL = 0x200, SR = 0x400;

// Indexed by layout value.
const LayoutRecord kLayouts[] = {
    {ChannelLayoutNone, 0, 0, "none"},
    {ChannelLayoutMono, 1, FC, "mono"},
    {ChannelLayoutStereo, 2, FL | FR, "stereo"},
    {ChannelLayout2Point1, 3, FL | FR | LFE, "2.1"},
    {ChannelLayoutSurround, 3, FL | FR | FC, "3.0"},
    {ChannelLayout3Point1, 4, FL | FR | FC | LFE, "3.1"},
    {ChannelLayout2_1, 3, FL | FR | BC, "3.0(back)"},
    {ChannelLayout4Point0, 4, FL | FR | FC | BC, "4.0"},
    {ChannelLayout4Point1, 5, FL | FR | FC | LFE | BC, "4.1"},
    {ChannelLayout2_2, 4, FL | FR | SL | SR, "quad(side)"},
    {ChannelLayoutQuad, 4, FL | FR | BL | BR, "quad"},
    {ChannelLayout5Point0Back, 5, FL | FR | FC | BL | BR, "5.0(back)"},
    {ChannelLayout5Point1Back, 6, FL | FR | FC | LFE | BL | BR, "5.1(back)"},
    {ChannelLayout5Point0, 5, FL | FR | FC | SL | SR, "5.0"},
    {ChannelLayout5Point1, 6, FL | FR | FC | LFE | SL | SR, "5.1"},
    {ChannelLayout6Point0, 6, FL | FR | FC | BC | SL | SR, "6.0"},
    {ChannelLayout6Point1, 7, FL | FR | FC | LFE | BC | SL | SR, "6.1"},
    {ChannelLayoutHexagonal, 6, FL | FR | FC | BL | BR | BC, "hexagonal"},
    {ChannelLayout6Point1Back, 7, FL | FR | FC | LFE | BL | BR | BC, "6.1(back)"},
    {ChannelLayout7Point0, 7, FL | FR | FC | BL | BR | SL | SR, "7.0"},
    {ChannelLayout7Point1, 8, FL | FR | FC | LFE | BL | BR | SL | SR, "7.1"},
    {ChannelLayout7Point1Wide, 8, FL | FR | FC | LFE | FLC | FRC | SL | SR, "7.1(wide-side)"},
    {ChannelLayoutOctagonal, 8, FL | FR | FC | BL | BR | BC | SL | SR, "octagonal"},
    {ChannelLayout7Point1WideBack, 8, FL | FR | FC | LFE | BL | BR | FLC | FRC, "7.1(wide)"},
};

} // namespace

// Looks up by position and never compares the layout stored in the row, so the rows must follow
// the enum's values without gaps. The result points into the static table: it is never null and
// nobody frees it.
const LayoutRecord* LayoutRecord::Find(ChannelLayout layout)
{
    // Widened to a signed type so that one range check catches negative values as well as too
    // large ones.
    auto index = static_cast<std::int64_t>(layout);
    if (index < 0 || index >= static_cast<std::int64_t>(std::size(kLayouts))) {
        // An unknown layout shares the "none" row, so callers read 0 channels and an empty mask
        // without a check of their own.
        return &kLayouts[0];
    }
    return &kLayouts[index];
}

} // namespace Conf
} // namespace Quorvex
