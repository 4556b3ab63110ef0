#include <Quorvex/Conf/ChannelLayout.h>
#include <Quorvex/Conf/FormatCodec.h>
#include <Quorvex/Conf/SampleInfo.h>
#include <Quorvex/Proc/FFmpegMapping.h>

#include <iterator>

namespace Quorvex {
namespace Conf {
namespace {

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

class FormatCodecAudio : public RefCounted<IFormatCodecAudio> {
public:
    MediaType GetMediaType() const override { return MediaType::Audio; }
    void SetSampleRate(std::int32_t sampleRate) override { sampleRate_ = sampleRate; }
    std::int32_t GetSampleRate() const override { return sampleRate_; }
    void SetSampleFormat(SampleFormats format) override { format_ = format; }
    SampleFormats GetSampleFormat() const override { return format_; }
    void SetChannelLayout(ChannelLayout layout) override { layout_ = layout; }
    ChannelLayout GetChannelLayout() const override { return layout_; }
    std::int32_t GetChannels() const override { return LayoutRecord::Find(layout_)->channels; }

private:
    std::int32_t sampleRate_ = 0;
    SampleFormats format_ = SampleFormatNone;
    ChannelLayout layout_ = ChannelLayoutNone;
};

} // namespace

const LayoutRecord* LayoutRecord::Find(ChannelLayout layout)
{
    auto index = static_cast<std::int64_t>(layout);
    if (index < 0 || index >= static_cast<std::int64_t>(std::size(kLayouts))) {
        return &kLayouts[0];
    }
    return &kLayouts[index];
}

SampleInfo::SampleInfo() : format_(SampleFormatNone), sampleRate_(0), layout_(ChannelLayoutNone) {}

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
    return format != AV_SAMPLE_FMT_NONE && av_sample_fmt_is_planar(format) != 0;
}

std::size_t SampleInfo::GetBytesPerSample() const
{
    AVSampleFormat format = Proc::SampleFormatFFMPEGFromQuorvex(format_);
    int bytes = format == AV_SAMPLE_FMT_NONE ? 0 : av_get_bytes_per_sample(format);
    return bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
}

std::size_t SampleInfo::GetBytesPerFrame() const
{
    return GetBytesPerSample() * static_cast<std::size_t>(GetChannels());
}

bool SampleInfo::IsValid() const { return GetBytesPerSample() > 0 && sampleRate_ > 0 && GetChannels() > 0; }

bool SampleInfo::operator==(const SampleInfo& other) const
{
    return format_ == other.format_ && sampleRate_ == other.sampleRate_ && layout_ == other.layout_;
}

bool SampleInfo::operator!=(const SampleInfo& other) const { return !(*this == other); }

boost::intrusive_ptr<IFormatCodecAudio> IFormatCodecAudio::Create()
{
    return boost::intrusive_ptr<IFormatCodecAudio>(new FormatCodecAudio);
}

} // namespace Conf

namespace Proc {

AVSampleFormat SampleFormatFFMPEGFromQuorvex(Conf::SampleFormats format)
{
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

std::uint64_t ChannelLayoutFFMPEGFromQuorvex(Conf::ChannelLayout layout)
{
    // The record's speaker bits are FFmpeg's AV_CH_* bits.
    return Conf::LayoutRecord::Find(layout)->mask;
}

} // namespace Proc
} // namespace Quorvex
