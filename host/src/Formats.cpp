/*
 * Implements the audio format descriptions and their translation to FFmpeg's terms. Both the
 * mutable codec object and the SampleInfo value store just format, rate and layout. Channel counts
 * come from the layout table, and sample sizes and planarity from FFmpeg by way of the format
 * mapping at the end. Unknown formats and layouts turn into zeros along this path, which IsValid
 * relies on.
 */
#include <Quorvex/Conf/ChannelLayout.h>
#include <Quorvex/Conf/FormatCodec.h>
#include <Quorvex/Conf/SampleInfo.h>
#include <Quorvex/Proc/FFmpegMapping.h>

namespace Quorvex {
namespace Conf {
namespace {

class FormatCodecAudio : public RefCounted<IFormatCodecAudio> {
public:
    MediaType GetMediaType() const override { return MediaType::Audio; }
    void SetSampleRate(std::int32_t sampleRate) override { sampleRate_ = sampleRate; }
    std::int32_t GetSampleRate() const override { return sampleRate_; }
    void SetSampleFormat(SampleFormats format) override { format_ = format; }
    SampleFormats GetSampleFormat() const override { return format_; }
    void SetChannelLayout(ChannelLayout layout) override { layout_ = layout; }
    ChannelLayout GetChannelLayout() const override { return layout_; }
    // Derived from the layout at each call, so the count cannot disagree with the layout last set.
    std::int32_t GetChannels() const override { return LayoutRecord::Find(layout_)->channels; }

private:
    std::int32_t sampleRate_ = 0;
    SampleFormats format_ = SampleFormatNone;
    ChannelLayout layout_ = ChannelLayoutNone;
};

} // namespace

SampleInfo::SampleInfo() : format_(SampleFormatNone), sampleRate_(0), layout_(ChannelLayoutNone) {}

// Stores the values unchecked; IsValid tells whether they describe usable audio.
void SampleInfo::Init(SampleFormats format, std::int32_t sampleRate, ChannelLayout layout)
{
    format_ = format;
    sampleRate_ = sampleRate;
    layout_ = layout;
}

SampleFormats SampleInfo::GetSampleFormat() const { return format_; }
std::int32_t SampleInfo::GetSampleRate() const { return sampleRate_; }
ChannelLayout SampleInfo::GetChannelLayout() const { return layout_; }
std::int32_t SampleInfo::GetChannels() const { return LayoutRecord::Find(layout_)->channels; }

bool SampleInfo::IsPlanar() const
{
    AVSampleFormat format = Proc::SampleFormatFFMPEGFromQuorvex(format_);
    // No or an unknown format counts as interleaved.
    return format != AV_SAMPLE_FMT_NONE && av_sample_fmt_is_planar(format) != 0;
}

std::size_t SampleInfo::GetBytesPerSample() const
{
    AVSampleFormat format = Proc::SampleFormatFFMPEGFromQuorvex(format_);
    int bytes = format == AV_SAMPLE_FMT_NONE ? 0 : av_get_bytes_per_sample(format);
    // Keeps a zero or negative size from becoming a huge unsigned number.
    return bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
}

std::size_t SampleInfo::GetBytesPerFrame() const
{
    // One sample of each channel, whether interleaved or planar: 16-bit "5.1" takes 2 * 6 = 12
    // bytes. The result is 0 when format or layout is unknown, so callers must check before
    // dividing by it.
    return GetBytesPerSample() * static_cast<std::size_t>(GetChannels());
}

bool SampleInfo::IsValid() const { return GetBytesPerSample() > 0 && sampleRate_ > 0 && GetChannels() > 0; }

bool SampleInfo::operator==(const SampleInfo& other) const
{
    // Layouts are compared by value, not by channel count: "5.1" and "5.1(back)" differ although
    // both have six channels.
    return format_ == other.format_ && sampleRate_ == other.sampleRate_ && layout_ == other.layout_;
}

bool SampleInfo::operator!=(const SampleInfo& other) const { return !(*this == other); }

boost::intrusive_ptr<IFormatCodecAudio> IFormatCodecAudio::Create()
{
    // The new object's count is zero; the returned pointer takes the first reference, and dropping
    // the last one deletes the object.
    return boost::intrusive_ptr<IFormatCodecAudio>(new FormatCodecAudio);
}

} // namespace Conf

namespace Proc {

AVSampleFormat SampleFormatFFMPEGFromQuorvex(Conf::SampleFormats format)
{
    // There is no default label, so a value outside the enumerators also falls through to
    // AV_SAMPLE_FMT_NONE below. Interleaved and planar variants must map to their own FFmpeg
    // formats, since IsPlanar, and with it the block's plane count, is read from the result.
    switch (format) {
    case Conf::SampleFormatU8:
        return AV_SAMPLE_FMT_U8;
    case Conf::SampleFormatS16:
        return AV_SAMPLE_FMT_S16;
    case Conf::SampleFormatS32:
        return AV_SAMPLE_FMT_S32;
    case Conf::SampleFormatFloat:
        return AV_SAMPLE_FMT_FLT;
    case Conf::SampleFormatDouble:
        return AV_SAMPLE_FMT_DBL;
    case Conf::SampleFormatU8Planar:
        return AV_SAMPLE_FMT_U8P;
    case Conf::SampleFormatS16Planar:
        return AV_SAMPLE_FMT_S16P;
    case Conf::SampleFormatS32Planar:
        return AV_SAMPLE_FMT_S32P;
    case Conf::SampleFormatFloatPlanar:
        return AV_SAMPLE_FMT_FLTP;
    case Conf::SampleFormatDoublePlanar:
        return AV_SAMPLE_FMT_DBLP;
    case Conf::SampleFormatNone:
        break;
    }
    return AV_SAMPLE_FMT_NONE;
}

// Find never returns null, and its fallback row has mask 0, which gives the result for an unknown
// layout. Stereo gives 0x1 | 0x2 = 0x3.
std::uint64_t ChannelLayoutFFMPEGFromQuorvex(Conf::ChannelLayout layout)
{
    // The record's speaker bits are FFmpeg's AV_CH_* bits.
    return Conf::LayoutRecord::Find(layout)->mask;
}

} // namespace Proc
} // namespace Quorvex
