// Channel-mask tables and the capture format built for a requested stream.
#include "Win/CapturerAudio/FormatNegotiation.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Quorvex::Sonara;
using Quorvex::Conf::ChannelLayout;

namespace {

// Pins down how channel counts, layout values and speaker masks convert into one another, and how
// MakeCaptureFormat rewrites a negotiated format for a requested stream. The mask functions are
// compared with literal tables, then chained to show which conversions survive a round trip. A
// result of 0 stands for "no mask" or "no layout" throughout. The last test changes a format in
// place and checks the fields that must stay as well as those that must change.
ChannelLayout Layout(int value) { return static_cast<ChannelLayout>(value); }

} // namespace

TEST(ChannelMasks, CountsLayoutsAndMasksAgree)
{
    struct Case {
        int value;
        std::uint32_t fromCount;
        std::uint32_t fromLayout;
    };
    // Every value 0..31 as both a channel count and a layout value: what is
    // not listed must map to 0.
    const Case listed[] = {
        {1, 0x4, 0x4}, {2, 0x3, 0x3}, {4, 0x33, 0},  {6, 0x3F, 0},  {7, 0, 0x107},
        {8, 0xFF, 0},  {10, 0, 0x33}, {12, 0, 0x3F}, {23, 0, 0xFF},
    };
    for (int v = 0; v < 32; ++v) {
        // Starts with both masks 0, so a value missing from the table is still checked: 3 must
        // give 0 both as a count and as a layout, while 2 is replaced by its row and must give 0x3
        // twice.
        Case expected{v, 0, 0};
        for (const Case& c : listed) {
            if (c.value == v) {
                expected = c;
            }
        }
        SCOPED_TRACE(v);
        EXPECT_EQ(ChannelMaskFromCount(static_cast<std::uint16_t>(v)), expected.fromCount);
        EXPECT_EQ(ChannelMaskFromLayout(Layout(v)), expected.fromLayout);
    }
}

TEST(ChannelMasks, MaskToLayoutInvertsTheLayoutTable)
{
    const int layouts[] = {1, 2, 7, 10, 12, 23};
    for (int layout : layouts) {
        SCOPED_TRACE(layout);
        EXPECT_EQ(LayoutFromChannelMask(ChannelMaskFromLayout(Layout(layout))), Layout(layout));
    }
    EXPECT_EQ(LayoutFromChannelMask(0x107), Layout(7));
    EXPECT_EQ(LayoutFromChannelMask(0), Layout(0));
    // Non-zero masks without a layout also give 0. 0x60F is 5.1 with side speakers and is not
    // taken for 0x3F, the 5.1 mask with back speakers.
    EXPECT_EQ(LayoutFromChannelMask(0x7), Layout(0));
    EXPECT_EQ(LayoutFromChannelMask(0x60F), Layout(0));
}

TEST(ChannelMasks, DeviceChannelsGiveTheReadersLayout)
{
    struct Case {
        std::uint16_t channels;
        int layout;
    };
    // Chains the two tables: 6 channels give mask 0x3F, which gives layout 12. 3, 5 and 7 channels
    // have no mask, so they end at layout 0.
    const Case cases[] = {{1, 1}, {2, 2}, {3, 0}, {4, 10}, {5, 0}, {6, 12}, {7, 0}, {8, 23}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        EXPECT_EQ(LayoutFromChannelMask(ChannelMaskFromCount(c.channels)), Layout(c.layout));
    }
    // No channel count reaches the surround layout.
    for (std::uint16_t channels = 0; channels <= 16; ++channels) {
        EXPECT_NE(ChannelMaskFromCount(channels), 0x107u) << channels;
    }
}

TEST(CaptureFormat, RewritesRateBitsAndMaskButKeepsTheDeviceChannels)
{
    WAVEFORMATEXTENSIBLE negotiated;
    std::memset(&negotiated, 0, sizeof(negotiated));
    negotiated.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    negotiated.Format.nChannels = 2;
    negotiated.Format.nSamplesPerSec = 48000;
    negotiated.Format.wBitsPerSample = 32;
    negotiated.Format.nBlockAlign = 8;
    negotiated.Format.nAvgBytesPerSec = 384000;
    negotiated.Format.cbSize = 22;
    negotiated.Samples.wValidBitsPerSample = 32;
    negotiated.dwChannelMask = 0x3;
    negotiated.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;

    struct Case {
        int layout;
        std::uint32_t rate;
        std::uint16_t bits;
        std::uint16_t blockAlign;
        std::uint32_t bytesPerSecond;
        std::uint32_t mask;
    };
    // Sizes come from the device's 2 channels, not from the layout: 24 bits make 2 * 24 / 8 = 6
    // bytes a frame, and 44100 * 6 = 264600 bytes a second. Layout 3 has no mask, so the
    // negotiated 0x3 must be overwritten with 0.
    const Case cases[] = {
        {2, 48000, 16, 4, 192000, 0x3},
        {2, 44100, 24, 6, 264600, 0x3},
        // The mask follows the layout even where it disagrees with the
        // device's two channels.
        {12, 96000, 16, 4, 384000, 0x3F},
        {3, 22050, 16, 4, 88200, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        // MakeCaptureFormat edits its argument, so each case needs a fresh copy; otherwise one
        // row's values would carry over into the next.
        WAVEFORMATEXTENSIBLE format = negotiated;
        MakeCaptureFormat(&format, Layout(c.layout), c.rate, c.bits);
        EXPECT_EQ(format.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
        EXPECT_EQ(format.Format.nChannels, 2);
        EXPECT_EQ(format.Format.nSamplesPerSec, c.rate);
        EXPECT_EQ(format.Format.wBitsPerSample, c.bits);
        EXPECT_EQ(format.Samples.wValidBitsPerSample, c.bits);
        EXPECT_EQ(format.Format.nBlockAlign, c.blockAlign);
        EXPECT_EQ(format.Format.nAvgBytesPerSec, c.bytesPerSecond);
        EXPECT_EQ(format.Format.cbSize, 22);
        EXPECT_EQ(format.dwChannelMask, c.mask);
        EXPECT_TRUE(IsEqualGUID(format.SubFormat, KSDATAFORMAT_SUBTYPE_PCM));
    }
}
