/// @file
/// What a source of recorded audio offers its caller: start and stop, and the
/// recording as a sequence of time-stamped audio blocks in one format.
#pragma once

#include <Quorvex/Proc/Data.h>
#include <Quorvex/Sonara/AudioMetrics.h>
#include <Quorvex/Sonara/Export.h>

#include <boost/intrusive_ptr.hpp>

#include <cstdint>

namespace Quorvex {
namespace Sonara {

/// A source of recorded audio: started and stopped, read as a sequence of
/// time-stamped blocks that all have the format of GetMetrics().
class SONARA_API IAudioReader {
public:
    virtual ~IAudioReader() = default;
    /// Arms the reader: the next Read() starts the recording.
    virtual void Start() = 0;
    /// Ends the recording, discards the blocks not yet read and releases a
    /// thread blocked in Read().
    virtual void Stop() = 0;
    /// Whether Start() was called and Stop() not since.
    virtual bool IsRunning() const = 0;
    /// The next block of the recording; null when the reader is not running.
    virtual boost::intrusive_ptr<Proc::IDataAudio> Read() = 0;
    /// Microseconds of recording handed out since the first block was read.
    virtual std::int64_t GetDuration() const = 0;
    /// The quality the reader was made for.
    virtual AudioQuality GetAudioQuality() const = 0;
    /// The format of every block Read returns.
    virtual const AudioMetrics& GetMetrics() const = 0;
};

} // namespace Sonara
} // namespace Quorvex
