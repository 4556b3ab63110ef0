/// @file
/// The formats a source's device works in, as
/// AudioDeviceManager::GetDeviceFormat reports them.
#pragma once

#include <cstdint>
#include <vector>

namespace Quorvex {
namespace Sonara {

/// One audio format: sample rate, channel count and sample format.
struct AudioFormat {
    /// How one sample is encoded.
    enum class SampleType : std::uint8_t {
        Integer, ///< integer PCM (unsigned at 8 bits, signed above)
        Float,   ///< IEEE floating point
    };

    std::uint32_t sampleRate = 0;                ///< frames per second
    std::uint16_t channels = 0;                  ///< channels of one frame
    std::uint16_t bitsPerSample = 0;             ///< bits of one channel's sample, as stored
    SampleType sampleType = SampleType::Integer; ///< the samples' encoding

    /// Same rate, channels, bits and encoding.
    bool operator==(const AudioFormat& other) const
    {
        return sampleRate == other.sampleRate && channels == other.channels && bitsPerSample == other.bitsPerSample &&
               sampleType == other.sampleType;
    }
    /// Not operator==.
    bool operator!=(const AudioFormat& other) const { return !(*this == other); }
};

/// What is known of the formats of one source's device.
struct AudioDeviceFormat {
    /// What `formats` holds.
    enum class Kind : std::uint8_t {
        /// Nothing: the source is not listed, its device could not be asked
        /// (the failed platform call is logged at ERROR), or it reports a
        /// format that is neither integer PCM nor floating point.
        None,
        /// A source of the Core Audio path: the one format its audio engine
        /// runs the device at in shared mode (the system's mix of it).
        SharedMode,
        /// A wave-in source of the legacy path: every standard 16-bit PCM
        /// format (11025, 22050, 44100, 48000 and 96000 Hz, mono and stereo)
        /// the device opens without the system converting, in that order.
        /// Empty when it opens none of them.
        Accepted,
    };

    Kind kind = Kind::None;           ///< where the formats come from
    std::vector<AudioFormat> formats; ///< the formats, as `kind` says

    /// Whether no format is known.
    bool IsEmpty() const { return formats.empty(); }
};

} // namespace Sonara
} // namespace Quorvex
