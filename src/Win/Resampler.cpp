#include "Win/Resampler.h"

#include <Quorvex/Conf/SampleInfo.h>
#include <Quorvex/Proc/DataAudioFF.h>
#include <Quorvex/Proc/FFmpegMapping.h>

#include <glog/logging.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswresample/version.h>
}

#include <cstdint>
#include <limits>
#include <ostream>

namespace Quorvex {
namespace Sonara {
namespace {

// "<bits> Bit <ch> Ch <rate> Hz, TO: <bits> Bit <ch> Ch <rate> Hz )"
struct FormatList {
    // References, not copies: a list has to be streamed while both formats are still alive, as the
    // temporaries in the log lines are.
    const AudioMetrics& from;
    const AudioMetrics& to;
};

std::ostream& operator<<(std::ostream& out, const FormatList& list)
{
    return out << list.from.bitsPerSample << " Bit " << list.from.channels << " Ch " << list.from.sampleRate
               << " Hz, TO: " << list.to.bitsPerSample << " Bit " << list.to.channels << " Ch " << list.to.sampleRate
               << " Hz )";
}

// The deleter for context_. A shared_ptr made from a null pointer with a deleter still calls it,
// which swr_free accepts; only the local copy of the pointer is cleared.
void FreeContext(SwrContext* context)
{
    swr_free(&context);
}

// Returns a context with its options set but not yet initialised, or null; the caller owns it.
SwrContext* AllocateContext(const AudioMetrics& from, const AudioMetrics& to)
{
    const std::uint64_t outMask = Proc::ChannelLayoutFFMPEGFromQuorvex(to.channelLayout);
    const std::uint64_t inMask = Proc::ChannelLayoutFFMPEGFromQuorvex(from.channelLayout);
    const AVSampleFormat outFormat = Proc::SampleFormatFFMPEGFromQuorvex(to.sampleFormat);
    const AVSampleFormat inFormat = Proc::SampleFormatFFMPEGFromQuorvex(from.sampleFormat);
#if LIBSWRESAMPLE_VERSION_INT >= AV_VERSION_INT(4, 5, 100)
    // Newer libraries describe layouts as structures; the masks say the same.
    AVChannelLayout outLayout{};
    AVChannelLayout inLayout{};
    SwrContext* context = nullptr;
    // Evaluation stops at the first failure. A layout not reached is still zeroed, which the
    // uninit calls below accept.
    if (av_channel_layout_from_mask(&outLayout, outMask) < 0 || av_channel_layout_from_mask(&inLayout, inMask) < 0 ||
        swr_alloc_set_opts2(&context, &outLayout, outFormat, to.sampleRate, &inLayout, inFormat, from.sampleRate, 0,
                            nullptr) < 0) {
        context = nullptr;
    }
    // The context took its own copies of the layouts, so both are released on success and failure
    // alike.
    av_channel_layout_uninit(&outLayout);
    av_channel_layout_uninit(&inLayout);
    return context;
#else
    return swr_alloc_set_opts(nullptr, static_cast<std::int64_t>(outMask), outFormat, to.sampleRate,
                              static_cast<std::int64_t>(inMask), inFormat, from.sampleRate, 0, nullptr);
#endif
}

} // namespace

void Resampler::Init(const AudioMetrics& from, const AudioMetrics& to)
{
    from_ = from;
    to_ = to;
    context_.reset();
    VLOG(30) << "InitResampling  (FROM: " << FormatList{from, to};

    if (to.channelLayout == from.channelLayout && to.sampleFormat == from.sampleFormat &&
        to.sampleRate == from.sampleRate) {
        LOG(INFO) << "Audio resampling isn't required. Formats are the same: " << to.bitsPerSample << " Bit "
                  << to.channels << " Ch " << to.sampleRate << " Hz )";
        return;
    }

    std::shared_ptr<SwrContext> context(AllocateContext(from, to), FreeContext);
    if (!context) {
        LOG(ERROR) << "Can't create SwrContext (FROM: " << FormatList{from, to};
        return;
    }
    if (swr_init(context.get()) < 0) {
        LOG(ERROR) << "Can't initialize SwrContext (FROM: " << FormatList{from, to};
        return;
    }
    context_ = std::move(context);
}

boost::intrusive_ptr<Proc::IDataAudio> Resampler::Convert(boost::intrusive_ptr<Proc::IDataAudio> in)
{
    if (!context_ || !in) {
        return in;
    }
    const std::int64_t inRate = in->GetSampleRate();
    const std::int32_t inFrames = in->GetFrameCount();
    const AVSampleFormat outFormat = Proc::SampleFormatFFMPEGFromQuorvex(to_.sampleFormat);

    const std::int64_t estimate = av_rescale_rnd(swr_get_delay(context_.get(), inRate) + inFrames, to_.sampleRate,
                                                 inRate, AV_ROUND_UP);
    if (inFrames < 0 || estimate < 0 || estimate > std::numeric_limits<std::int32_t>::max()) {
        LOG(ERROR) << "Can't convert audio, bad block size (FROM: " << FormatList{from_, to_};
        return nullptr;
    }
    const int maxOut = static_cast<int>(estimate);

    std::uint8_t* output = nullptr;
    int converted = 0;
    if (maxOut > 0) {
        if (av_samples_alloc(&output, nullptr, to_.channels, maxOut, outFormat, 1) < 0 || output == nullptr) {
            LOG(ERROR) << "Can't allocate resampling buffer (FROM: " << FormatList{from_, to_};
            return nullptr;
        }
        boost::intrusive_ptr<Proc::IBuffer> buffer = in->GetBuffer();
        const std::uint8_t* plane = buffer ? static_cast<const std::uint8_t*>(buffer->GetData()) : nullptr;
        // One interleaved plane. A block without bytes converts as an empty
        // input (never as a null one, which would flush the delay line).
        const std::uint8_t* planes[1] = {plane};
        converted = swr_convert(context_.get(), &output, maxOut, planes, plane != nullptr ? inFrames : 0);
        if (converted < 0) {
            av_freep(&output);
            LOG(ERROR) << "Can't convert audio (FROM: " << FormatList{from_, to_};
            return nullptr;
        }
    }

    Conf::SampleInfo info;
    info.Init(to_.sampleFormat, to_.sampleRate, to_.channelLayout);
    const std::uint64_t bytes = AudioMetrics::GetDataSizeForSample(to_.sampleFormat) *
                                static_cast<std::uint64_t>(converted) * static_cast<std::uint64_t>(to_.channels);
    boost::intrusive_ptr<Proc::IDataAudio> out =
        Proc::DataAudioFF::CreateByBuffer(info, output, static_cast<std::size_t>(bytes));
    av_freep(&output);
    if (!out) {
        LOG(ERROR) << "Can't create converted audio block (FROM: " << FormatList{from_, to_};
        return nullptr;
    }
    out->SetTimeStamp(in->GetTimeStamp());
    return out;
}

} // namespace Sonara
} // namespace Quorvex
