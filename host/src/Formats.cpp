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
    void SetSampleRate(std::int32_t sampleRate) override { m_sampleRate = sampleRate; }
    std::int32_t GetSampleRate() const override { return m_sampleRate; }
    void SetSampleFormat(SampleFormats format) override { m_format = format; }
    SampleFormats GetSampleFormat() const override { return m_format; }
    void SetChannelLayout(ChannelLayout layout) override { m_layout = layout; }
    ChannelLayout GetChannelLayout() const override { return m_layout; }
    std::int32_t GetChannels() const override { return LayoutRecord::Find(m_layout)->channels; }

private:
    std::int32_t m_sampleRate = 0;
    SampleFormats m_format = SampleFormatNone;
    ChannelLayout m_layout = ChannelLayoutNone;
};

} // namespace

SampleInfo::SampleInfo() : m_format(SampleFormatNone), m_sampleRate(0), m_layout(ChannelLayoutNone) {}

void SampleInfo::Init(SampleFormats format, std::int32_t sampleRate, ChannelLayout layout)
{
    m_format = format;
    m_sampleRate = sampleRate;
    m_layout = layout;
}

SampleFormats SampleInfo::GetSampleFormat() const { return m_format; }
std::int32_t SampleInfo::GetSampleRate() const { return m_sampleRate; }
ChannelLayout SampleInfo::GetChannelLayout() const { return m_layout; }
std::int32_t SampleInfo::GetChannels() const { return LayoutRecord::Find(m_layout)->channels; }

bool SampleInfo::IsPlanar() const
{
    AVSampleFormat format = Proc::SampleFormatFFMPEGFromQuorvex(m_format);
    return format != AV_SAMPLE_FMT_NONE && av_sample_fmt_is_planar(format) != 0;
}

std::size_t SampleInfo::GetBytesPerSample() const
{
    AVSampleFormat format = Proc::SampleFormatFFMPEGFromQuorvex(m_format);
    int bytes = format == AV_SAMPLE_FMT_NONE ? 0 : av_get_bytes_per_sample(format);
    return bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
}

std::size_t SampleInfo::GetBytesPerFrame() const
{
    // One sample of each channel, whether interleaved or planar: 16-bit "5.1" takes 2 * 6 = 12
    // bytes. The result is 0 when format or layout is unknown, so callers must check before
    // dividing by it.
    return GetBytesPerSample() * static_cast<std::size_t>(GetChannels());
}

bool SampleInfo::IsValid() const { return GetBytesPerSample() > 0 && m_sampleRate > 0 && GetChannels() > 0; }

bool SampleInfo::operator==(const SampleInfo& other) const
{
    return m_format == other.m_format && m_sampleRate == other.m_sampleRate && m_layout == other.m_layout;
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
