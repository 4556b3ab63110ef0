#include <Quorvex/Sonara/AudioMetrics.h>

#include <Quorvex/Proc/FFmpegMapping.h>

#include <cmath>
#include <limits>

namespace Quorvex {
namespace Sonara {
namespace {

// One row per quality, ordered by rate with mono before stereo, so index 5 is 44100 Hz stereo;
// reordering rows changes what AudioQuality values mean.
struct Preset {
    std::int32_t sampleRate;
    Conf::ChannelLayout layout;
    std::int32_t channels;
};

// Indexed by AudioQuality.
constexpr Preset kPresets[] = {
    {11025, Conf::ChannelLayoutMono, 1},   {11025, Conf::ChannelLayoutStereo, 2}, {22050, Conf::ChannelLayoutMono, 1},
    {22050, Conf::ChannelLayoutStereo, 2}, {44100, Conf::ChannelLayoutMono, 1},   {44100, Conf::ChannelLayoutStereo, 2},
    {48000, Conf::ChannelLayoutMono, 1},   {48000, Conf::ChannelLayoutStereo, 2}, {96000, Conf::ChannelLayoutMono, 1},
    {96000, Conf::ChannelLayoutStereo, 2},
};

// Truncation toward zero that stays defined outside the target range: NaN
// and negative values give 0 frames, too large values the largest count.
std::uint64_t TruncateToFrames(double value)
{
    // Negated so that NaN, for which the comparison is false, ends up here too.
    if (!(value > 0.0)) {
        return 0;
    }
    // This is 2^64. The largest uint64 has no exact double, so the bound is one past it and
    // equality must be clamped as well.
    if (value >= 18446744073709551616.0) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(value);
}

std::int64_t TruncateToMicroseconds(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= 9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value < -9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}

} // namespace

AudioMetrics::AudioMetrics()
    : sampleRate(0), sampleFormat(Conf::SampleFormatNone), channelLayout(Conf::ChannelLayoutNone), channels(0),
      bitsPerSample(0)
{}

AudioMetrics::AudioMetrics(int sampleRate_, Conf::SampleFormats sampleFormat_, Conf::ChannelLayout channelLayout_,
                           int channels_, int bitsPerSample_)
    : sampleRate(sampleRate_), sampleFormat(sampleFormat_), channelLayout(channelLayout_), channels(channels_),
      bitsPerSample(bitsPerSample_)
{}

AudioMetrics::AudioMetrics(AudioQuality quality) : AudioMetrics()
{
    auto index = static_cast<long long>(quality);
    // A quality outside the table keeps the zero and None values set by the delegated constructor.
    if (index < 0 || index >= static_cast<long long>(sizeof(kPresets) / sizeof(kPresets[0]))) {
        return;
    }
    const Preset& preset = kPresets[index];
    sampleRate = preset.sampleRate;
    sampleFormat = Conf::SampleFormatS16;
    channelLayout = preset.layout;
    channels = preset.channels;
    bitsPerSample = 16;
}

std::uint64_t AudioMetrics::GetDataSizeForSample() const { return GetDataSizeForSample(sampleFormat); }

std::uint64_t AudioMetrics::GetDataSizeForSample(Conf::SampleFormats format)
{
    int bytes = av_get_bytes_per_sample(Proc::SampleFormatFFMPEGFromQuorvex(format));
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(bytes));
}

AudioMetrics::DataSize AudioMetrics::GetDataSizeForTime(std::int64_t time) const
{
    // The order of the floating-point operations is part of the contract:
    // the durations it gives are what callers have always seen.
    const double rate = static_cast<double>(sampleRate);
    // The time is in microseconds and a partial frame is dropped: 30 at 48000 Hz is 1.44, so 1
    // frame, 4 bytes in 16-bit stereo and a duration of 20.
    const std::uint64_t frames = TruncateToFrames(static_cast<double>(time) / 1e6 * rate);
    DataSize result;
    result.size = static_cast<std::uint64_t>(static_cast<std::int64_t>(channels)) * GetDataSizeForSample() * frames;
    // With a rate of 0, 1.0 / rate is infinite and 0 frames times it is NaN, which the helper
    // turns into a duration of 0.
    result.duration = TruncateToMicroseconds(static_cast<double>(frames) * (1.0 / rate) * 1e6);
    return result;
}

Conf::SampleInfo AudioMetrics::GetSampleInfo() const
{
    Conf::SampleInfo info;
    info.Init(sampleFormat, sampleRate, channelLayout);
    return info;
}

} // namespace Sonara
} // namespace Quorvex
