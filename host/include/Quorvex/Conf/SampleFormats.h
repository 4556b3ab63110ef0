// Sample formats of the media framework.
#pragma once

#include <cstdint>

namespace Quorvex {
namespace Conf {

enum SampleFormats : std::int32_t {
    SampleFormatNone = -1,
    SampleFormatU8 = 0,
    // 16-bit signed integer samples, channels interleaved.
    SampleFormatS16 = 1,
    SampleFormatS32 = 2,
    SampleFormatFloat = 3,
    SampleFormatDouble = 4,
    // Planar variants: one plane a channel.
    SampleFormatU8Planar = 5,
    SampleFormatS16Planar = 6,
    SampleFormatS32Planar = 7,
    SampleFormatFloatPlanar = 8,
    SampleFormatDoublePlanar = 9,
};

} // namespace Conf
} // namespace Quorvex
