/// @file
/// The output formats a reader can deliver, and the record that spells a
/// format out with its byte and time arithmetic.
#pragma once

#include <Quorvex/Conf/ChannelLayout.h>
#include <Quorvex/Conf/SampleFormats.h>
#include <Quorvex/Conf/SampleInfo.h>
#include <Quorvex/Sonara/Export.h>

#include <cstdint>

namespace Quorvex {
namespace Sonara {

/// Every quality is 16-bit signed interleaved; even values are mono, odd
/// values stereo. The underlying type is fixed so that a caller's value that
/// names no quality is still a value, which readers refuse.
enum AudioQuality : std::int32_t {
    Mono11025 = 0,
    Stereo11025 = 1,
    Mono22050 = 2,
    Stereo22050 = 3,
    Mono44100 = 4,
    Stereo44100 = 5,
    Mono48000 = 6,
    Stereo48000 = 7,
    Mono96000 = 8,
    Stereo96000 = 9,
};

/// Whether the value names one of the qualities above.
constexpr bool IsKnownAudioQuality(AudioQuality quality) { return quality >= Mono11025 && quality <= Stereo96000; }

/// An audio format spelt out: rate, sample format, channel layout, channel
/// count and bits, with the byte and time arithmetic of blocks in it.
struct SONARA_API AudioMetrics {
    /// A byte count and the microseconds it covers.
    struct DataSize {
        std::uint64_t size;    ///< bytes
        std::int64_t duration; ///< microseconds
    };

    /// The empty metrics: rate 0, format -1, layout 0, no channels, 0 bits.
    AudioMetrics();
    /// The five values as given, unchecked.
    AudioMetrics(int sampleRate, Conf::SampleFormats sampleFormat, Conf::ChannelLayout channelLayout, int channels,
                 int bitsPerSample);
    /// The preset's values; the empty metrics for a value that names none.
    AudioMetrics(AudioQuality quality);

    /// Copies the five values.
    AudioMetrics(const AudioMetrics& other) = default;
    /// Takes the other's five values.
    AudioMetrics& operator=(const AudioMetrics& other) = default;
    /// Takes the other's five values.
    AudioMetrics& operator=(AudioMetrics&& other) = default;

    /// Bytes of one sample of one channel; 0 for no or an unknown format.
    std::uint64_t GetDataSizeForSample() const;
    /// Bytes of one sample of one channel in `sampleFormat`; 0 for no or an unknown format.
    static std::uint64_t GetDataSizeForSample(Conf::SampleFormats sampleFormat);
    /// The whole frames that fit into `time` microseconds (time >= 0, rate
    /// above 0), as bytes and as the microseconds they cover (never more than
    /// `time`, at times one less than the exact value).
    DataSize GetDataSizeForTime(std::int64_t time) const;
    /// (format, rate, layout) as the framework describes samples.
    Conf::SampleInfo GetSampleInfo() const;

    std::int32_t sampleRate;           ///< frames per second
    Conf::SampleFormats sampleFormat;  ///< how one sample is stored
    Conf::ChannelLayout channelLayout; ///< which speakers the channels are for
    std::int32_t channels;             ///< channels of one frame
    /// Informational: sizes come from the sample format.
    std::int32_t bitsPerSample;
};

} // namespace Sonara
} // namespace Quorvex
