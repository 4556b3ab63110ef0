// Converts captured audio blocks (16-bit interleaved PCM in the device's rate
// and layout) to a reader's output format with libswresample. The context
// keeps its delay line between blocks, so a stream of blocks converts as one
// continuous signal.
#pragma once

#include <Quorvex/Proc/Data.h>
#include <Quorvex/Sonara/AudioMetrics.h>

#include <boost/intrusive_ptr.hpp>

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
    void Init(const AudioMetrics& from, const AudioMetrics& to);

    // The block in the output format, stamped with the input's time stamp.
    // Without a context, or for a null input, the input itself. Null (with an
    // ERROR line) when the conversion fails; the context stays usable.
    boost::intrusive_ptr<Proc::IDataAudio> Convert(boost::intrusive_ptr<Proc::IDataAudio> in);

    // Whether Init set up a working context.
    bool IsConverting() const { return context_ != nullptr; }
    // The context, for inspection; null when not converting.
    SwrContext* Context() const { return context_.get(); }

private:
    std::shared_ptr<SwrContext> context_;
    AudioMetrics from_;
    AudioMetrics to_;
};

} // namespace Sonara
} // namespace Quorvex
