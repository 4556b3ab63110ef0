/// @file
/// Channel layouts of the media framework and their records.
#pragma once

#include <Quorvex/HostExport.h>

#include <cstdint>

namespace Quorvex {
namespace Conf {

/// Front left/right/centre (FL FR FC), low frequency (LFE), back left/right/
/// centre (BL BR BC), side left/right (SL SR), front left/right of centre
/// (FLC FRC).
enum ChannelLayout : std::int32_t {
    ChannelLayoutNone = 0,
    ChannelLayoutMono = 1,            ///< FC
    ChannelLayoutStereo = 2,          ///< FL FR
    ChannelLayout2Point1 = 3,         ///< FL FR LFE
    ChannelLayoutSurround = 4,        ///< FL FR FC
    ChannelLayout3Point1 = 5,         ///< FL FR FC LFE
    ChannelLayout2_1 = 6,             ///< FL FR BC
    ChannelLayout4Point0 = 7,         ///< FL FR FC BC
    ChannelLayout4Point1 = 8,         ///< FL FR FC LFE BC
    ChannelLayout2_2 = 9,             ///< FL FR SL SR
    ChannelLayoutQuad = 10,           ///< FL FR BL BR
    ChannelLayout5Point0Back = 11,    ///< FL FR FC BL BR
    ChannelLayout5Point1Back = 12,    ///< FL FR FC LFE BL BR
    ChannelLayout5Point0 = 13,        ///< FL FR FC SL SR
    ChannelLayout5Point1 = 14,        ///< FL FR FC LFE SL SR
    ChannelLayout6Point0 = 15,        ///< FL FR FC BC SL SR
    ChannelLayout6Point1 = 16,        ///< FL FR FC LFE BC SL SR
    ChannelLayoutHexagonal = 17,      ///< FL FR FC BL BR BC
    ChannelLayout6Point1Back = 18,    ///< FL FR FC LFE BL BR BC
    ChannelLayout7Point0 = 19,        ///< FL FR FC BL BR SL SR
    ChannelLayout7Point1 = 20,        ///< FL FR FC LFE BL BR SL SR
    ChannelLayout7Point1Wide = 21,    ///< FL FR FC LFE FLC FRC SL SR
    ChannelLayoutOctagonal = 22,      ///< FL FR FC BL BR BC SL SR
    ChannelLayout7Point1WideBack = 23 ///< FL FR FC LFE BL BR FLC FRC
};

/// What the framework knows of a layout.
struct QUORVEX_HOST_API LayoutRecord {
    ChannelLayout layout;  ///< the layout's value
    std::int32_t channels; ///< how many channels it has
    /// Speaker bits: FL 0, FR 1, FC 2, LFE 3, BL 4, BR 5, FLC 6, FRC 7, BC 8,
    /// SL 9, SR 10 (the platform's and FFmpeg's order).
    std::uint64_t mask;
    const char* name; ///< its name, e.g. "stereo"

    /// Never null: an unknown value gives the record of ChannelLayoutNone
    /// (no channels).
    static const LayoutRecord* Find(ChannelLayout layout);
};

} // namespace Conf
} // namespace Quorvex
