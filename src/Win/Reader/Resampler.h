// Converts captured audio blocks (16-bit interleaved PCM in the device's rate
// and layout) to a reader's output format with libswresample. The context
// keeps its delay line between blocks, so a stream of blocks converts as one
// continuous signal.
#pragma once

#include <Quorvex/Proc/Data.h>
#include <Quorvex/Sonara/AudioMetrics.h>

#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <memory>

struct SwrContext;

namespace Quorvex {
namespace Sonara {

class Resampler {
public:
    // Decides whether blocks in `from` need converting to `to` and sets up
    // the context when they do. Logs the decision; a context that cannot be
    // made or initialised is logged as an ERROR and blocks then pass
    // unconverted. Replaces any earlier set-up.
    // With `followClock`, a context is set up even when the formats are the
    // same, ready to stretch the audio a little (SetCompensation).
    void Init(const AudioMetrics& from, const AudioMetrics& to, bool followClock = false);

    // The block in the output format, stamped with the input's time stamp.
    // Without a context, or for a null input, the input itself. Null (with an
    // ERROR line) when the conversion fails; the context stays usable.
    boost::intrusive_ptr<Proc::IDataAudio> Convert(boost::intrusive_ptr<Proc::IDataAudio> in);

    // `frames` interleaved frames of the input format converted into a new
    // block of the output format, written once into the block's own buffer;
    // time stamp 0. Null (with an ERROR line) when the conversion fails, and
    // when there is no context.
    boost::intrusive_ptr<Proc::IDataAudio> ConvertFrames(const std::uint8_t* data, std::uint32_t frames);

    // Over the next `distance` output frames, `frames` more (fewer when
    // negative) come out than the rates say. False when the context refuses.
    bool SetCompensation(int frames, int distance);
    // What the context holds back, in microseconds of the input; 0 without
    // a context.
    std::int64_t DelayUs() const;

    // Whether Init set up a working context.
    bool IsConverting() const { return m_context != nullptr; }
    // The context, for inspection; null when not converting.
    SwrContext* Context() const { return m_context.get(); }

private:
    std::shared_ptr<SwrContext> m_context;
    AudioMetrics m_from;
    AudioMetrics m_to;
    // Frames the next conversion adds by compensation, for its room.
    int m_pendingCompensation = 0;
};

} // namespace Sonara
} // namespace Quorvex
