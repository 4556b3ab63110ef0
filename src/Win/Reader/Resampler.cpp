/*
 * Sets up a libswresample context for a pair of audio formats and runs blocks through it. Init
 * compares the formats and stores a context only once it is fully initialised; with none stored,
 * Convert hands its input back. Convert checks the block and passes its bytes to ConvertFrames,
 * which estimates the output room, converts into a RoundBuffer, trims it and wraps it as a block.
 * SetCompensation comes before the conversion it should affect, because ConvertFrames adds the
 * pending count to its estimate.
 */
#include "Win/Reader/Resampler.h"

#include <Quorvex/Conf/SampleInfo.h>
#include <Quorvex/Proc/DataAudioFF.h>
#include <Quorvex/Proc/FFmpegMapping.h>

#include "Win/Reader/RoundBuffer.h"

#include <glog/logging.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswresample/version.h>
}

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <ostream>

namespace Quorvex {
namespace Sonara {
namespace {

// "<bits> Bit <ch> Ch <rate> Hz, TO: <bits> Bit <ch> Ch <rate> Hz )"
struct FormatList {
    // References only, so a list must not outlive the two formats; it is built as a temporary
    // inside a log statement.
    const AudioMetrics& from;
    const AudioMetrics& to;
};

// Prints the closing parenthesis that the callers' "(FROM: " opens.
std::ostream& operator<<(std::ostream& out, const FormatList& list)
{
    return out << list.from.bitsPerSample << " Bit " << list.from.channels << " Ch " << list.from.sampleRate
               << " Hz, TO: " << list.to.bitsPerSample << " Bit " << list.to.channels << " Ch " << list.to.sampleRate
               << " Hz )";
}

// swr_free wants the address of the pointer and nulls it; here that is just the local parameter.
void FreeContext(SwrContext* context) { swr_free(&context); }

// Returns an allocated but not yet initialised context, or null on failure, so options can still
// be set before swr_init.
SwrContext* AllocateContext(const AudioMetrics& from, const AudioMetrics& to)
{
    const std::uint64_t outMask = Proc::ChannelLayoutFFMPEGFromQuorvex(to.channelLayout);
    const std::uint64_t inMask = Proc::ChannelLayoutFFMPEGFromQuorvex(from.channelLayout);
    const AVSampleFormat outFormat = Proc::SampleFormatFFMPEGFromQuorvex(to.sampleFormat);
    const AVSampleFormat inFormat = Proc::SampleFormatFFMPEGFromQuorvex(from.sampleFormat);
#if LIBSWRESAMPLE_VERSION_INT >= AV_VERSION_INT(4, 5, 100)
    // Newer libraries describe layouts as structures; the masks say the same.
    AVChannelLayout outLayout{};
    // Zeroed so that uninit below is valid even when the first mask fails and this layout is never
    // filled.
    AVChannelLayout inLayout{};
    SwrContext* context = nullptr;
    if (av_channel_layout_from_mask(&outLayout, outMask) < 0 || av_channel_layout_from_mask(&inLayout, inMask) < 0 ||
        swr_alloc_set_opts2(&context, &outLayout, outFormat, to.sampleRate, &inLayout, inFormat, from.sampleRate, 0,
                            nullptr) < 0) {
        context = nullptr;
    }
    av_channel_layout_uninit(&outLayout);
    av_channel_layout_uninit(&inLayout);
    return context;
#else
    return swr_alloc_set_opts(nullptr, static_cast<std::int64_t>(outMask), outFormat, to.sampleRate,
                              static_cast<std::int64_t>(inMask), inFormat, from.sampleRate, 0, nullptr);
#endif
}

} // namespace

void Resampler::Init(const AudioMetrics& from, const AudioMetrics& to, bool followClock)
{
    m_from = from;
    m_to = to;
    // Dropped first, so every early return below leaves the object passing blocks through.
    m_context.reset();
    VLOG(30) << "InitResampling  (FROM: " << FormatList{from, to};

    if (to.channelLayout == from.channelLayout && to.sampleFormat == from.sampleFormat &&
        to.sampleRate == from.sampleRate) {
        if (!followClock) {
            LOG(INFO) << "Audio resampling isn't required. Formats are the same: " << to.bitsPerSample << " Bit "
                      << to.channels << " Ch " << to.sampleRate << " Hz )";
            return;
        }
        LOG(INFO) << "Audio resampling follows the caller's clock. Formats are the same: " << to.bitsPerSample
                  << " Bit " << to.channels << " Ch " << to.sampleRate << " Hz )";
    }

    // Held locally until swr_init succeeds; an early return frees it through FreeContext.
    std::shared_ptr<SwrContext> context(AllocateContext(from, to), FreeContext);
    if (!context) {
        LOG(ERROR) << "Can't create SwrContext (FROM: " << FormatList{from, to};
        return;
    }
    // Stretching needs the resampler itself, whatever the rates; set up
    // from the start, so that the first stretch does not restart the
    // context and lose what it holds.
    if (followClock && av_opt_set_int(context.get(), "flags", SWR_FLAG_RESAMPLE, 0) < 0) {
        LOG(ERROR) << "Can't create SwrContext (FROM: " << FormatList{from, to};
        return;
    }
    if (swr_init(context.get()) < 0) {
        LOG(ERROR) << "Can't initialize SwrContext (FROM: " << FormatList{from, to};
        return;
    }
    m_context = std::move(context);
}

boost::intrusive_ptr<Proc::IDataAudio> Resampler::Convert(boost::intrusive_ptr<Proc::IDataAudio> in)
{
    if (!m_context || !in) {
        // The same object goes back, not a copy.
        return in;
    }
    const std::int32_t inFrames = in->GetFrameCount();
    // Just the frame count and rate are checked; sample format and layout are taken to be those
    // given to Init.
    if (inFrames < 0 || in->GetSampleRate() != m_from.sampleRate) {
        LOG(ERROR) << "Can't convert audio, bad block size (FROM: " << FormatList{m_from, m_to};
        return nullptr;
    }
    boost::intrusive_ptr<Proc::IBuffer> buffer = in->GetBuffer();
    const auto* plane = buffer ? static_cast<const std::uint8_t*>(buffer->GetData()) : nullptr;
    // A block without bytes converts as an empty input (never as a null
    // one, which would flush the delay line).
    boost::intrusive_ptr<Proc::IDataAudio> out =
        ConvertFrames(plane, plane != nullptr ? static_cast<std::uint32_t>(inFrames) : 0);
    if (out) {
        // The time stamp is not shifted by what the resampler holds back; DelayUs reports that.
        out->SetTimeStamp(in->GetTimeStamp());
    }
    return out;
}

boost::intrusive_ptr<Proc::IDataAudio> Resampler::ConvertFrames(const std::uint8_t* data, std::uint32_t frames)
{
    if (!m_context) {
        return nullptr;
    }
    if (data == nullptr) {
        frames = 0;
    }
    const std::int64_t inRate = m_from.sampleRate;
    // Upper bound on the output: frames held back plus new ones, scaled to the output rate and
    // rounded up. With 16 held and 480 new at 48000 Hz going to 44100 Hz, 496 * 44100 / 48000 =
    // 455.7 gives 456. Compensation is added by magnitude, so a negative one merely leaves spare
    // room.
    const std::int64_t estimate =
        av_rescale_rnd(swr_get_delay(m_context.get(), inRate) + frames, m_to.sampleRate, inRate, AV_ROUND_UP) +
        std::abs(static_cast<std::int64_t>(m_pendingCompensation));
    const std::uint64_t frameBytes =
        AudioMetrics::GetDataSizeForSample(m_to.sampleFormat) * static_cast<std::uint64_t>(m_to.channels);
    // swr_convert takes int frame counts and RoundBuffer a 32-bit frame size, so the casts below
    // rely on these limits.
    if (frames > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) || estimate < 0 ||
        estimate > std::numeric_limits<std::int32_t>::max() || frameBytes == 0 ||
        frameBytes > std::numeric_limits<std::uint32_t>::max()) {
        LOG(ERROR) << "Can't convert audio, bad block size (FROM: " << FormatList{m_from, m_to};
        return nullptr;
    }
    const int maxOut = static_cast<int>(estimate);
    // Reserves exactly what Extend asks for next, so the output is allocated once and not moved.
    boost::intrusive_ptr<RoundBuffer> output(
        new RoundBuffer(static_cast<std::uint32_t>(frameBytes), static_cast<std::size_t>(maxOut) * frameBytes));
    int converted = 0;
    // Zero means nothing held and nothing new. Extend would then return null on the empty buffer,
    // which would read as a failed allocation.
    if (maxOut > 0) {
        std::uint8_t* into = output->Extend(static_cast<std::size_t>(maxOut) * frameBytes);
        if (into == nullptr) {
            LOG(ERROR) << "Can't allocate resampling buffer (FROM: " << FormatList{m_from, m_to};
            return nullptr;
        }
        // Interleaved audio has a single plane, hence one entry.
        const std::uint8_t* planes[1] = {data};
        converted = swr_convert(m_context.get(), &into, maxOut, planes, static_cast<int>(frames));
        if (converted < 0) {
            LOG(ERROR) << "Can't convert audio (FROM: " << FormatList{m_from, m_to};
            return nullptr;
        }
    }
    // Reached only without an error, so a failed conversion keeps the count for the next estimate.
    m_pendingCompensation = 0;
    // Cuts the unused part of the estimate: if 440 of 456 frames of 4 bytes came out, 1760 of 1824
    // bytes stay.
    output->Truncate(static_cast<std::size_t>(converted) * frameBytes);

    Conf::SampleInfo info;
    info.Init(m_to.sampleFormat, m_to.sampleRate, m_to.channelLayout);
    boost::intrusive_ptr<Proc::IDataAudio> out = Proc::DataAudioFF::CreateByBuffer(info, std::move(output));
    if (!out) {
        LOG(ERROR) << "Can't create converted audio block (FROM: " << FormatList{m_from, m_to};
        return nullptr;
    }
    return out;
}

bool Resampler::SetCompensation(int frames, int distance)
{
    // The change must be strictly smaller than the distance: for 480 frames, -479 to 479 pass this
    // check.
    if (!m_context || distance <= 0 || frames <= -distance || frames >= distance) {
        return false;
    }
    if (swr_set_compensation(m_context.get(), frames, distance) < 0) {
        return false;
    }
    // Replaces any earlier count, and only after the context accepted the change.
    m_pendingCompensation = frames;
    return true;
}

// swr_get_delay answers in units of 1/base second, so a base of 1000000 yields microseconds.
std::int64_t Resampler::DelayUs() const { return m_context ? swr_get_delay(m_context.get(), 1000000) : 0; }

} // namespace Sonara
} // namespace Quorvex
