/// @file
/// Sample formats of the media framework.
#pragma once

#include <cstdint>

namespace Quorvex {
namespace Conf {

/// How one sample is stored, and whether the channels are interleaved or
/// one plane each.
enum SampleFormats : std::int32_t {
    SampleFormatNone = -1,        ///< no format
    SampleFormatU8 = 0,           ///< 8-bit unsigned integer, interleaved
    SampleFormatS16 = 1,          ///< 16-bit signed integer, interleaved
    SampleFormatS32 = 2,          ///< 32-bit signed integer, interleaved
    SampleFormatFloat = 3,        ///< 32-bit float, interleaved
    SampleFormatDouble = 4,       ///< 64-bit float, interleaved
    SampleFormatU8Planar = 5,     ///< 8-bit unsigned integer, one plane a channel
    SampleFormatS16Planar = 6,    ///< 16-bit signed integer, one plane a channel
    SampleFormatS32Planar = 7,    ///< 32-bit signed integer, one plane a channel
    SampleFormatFloatPlanar = 8,  ///< 32-bit float, one plane a channel
    SampleFormatDoublePlanar = 9, ///< 64-bit float, one plane a channel
};

} // namespace Conf
} // namespace Quorvex
