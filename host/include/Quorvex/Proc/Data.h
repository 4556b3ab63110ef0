/// @file
/// Blocks of media data: a byte buffer, and time-stamped blocks of audio
/// over one.
#pragma once

#include <Quorvex/Conf/FormatCodec.h>
#include <Quorvex/Conf/SampleInfo.h>
#include <Quorvex/HostExport.h>
#include <Quorvex/RefCountable.h>

#include <boost/intrusive_ptr.hpp>

#include <cstddef>
#include <cstdint>

namespace Quorvex {
namespace Proc {

/// The bytes of a block. The declaration order of every interface here is
/// its table order, which components built against the framework rely on.
class QUORVEX_HOST_API IBuffer : public IRefCountable {
public:
    /// Bytes in the buffer.
    virtual std::size_t GetSize() const = 0;
    /// The first byte; the buffer owns the memory.
    virtual void* GetData() const = 0;
};

/// A time-stamped block of media data.
class QUORVEX_HOST_API IData : public IRefCountable {
public:
    /// What kind of media the block holds.
    virtual Conf::MediaType GetMediaType() const = 0;
    /// Bytes of data in the block.
    virtual std::size_t GetDataSize() const = 0;
    /// Microseconds on the time base of whoever stamped the block.
    virtual std::int64_t GetTimeStamp() const = 0;
    /// Stamps the block (microseconds).
    virtual void SetTimeStamp(std::int64_t timeStamp) = 0;
    /// Microseconds the block covers.
    virtual std::int64_t GetDuration() const = 0;
    /// Sets the microseconds the block covers.
    virtual void SetDuration(std::int64_t duration) = 0;
    /// The framework's flags of the block.
    virtual std::uint32_t GetFlags() const = 0;
    /// Sets the framework's flags of the block.
    virtual void SetFlags(std::uint32_t flags) = 0;
};

/// A time-stamped block of audio: whole frames in one format.
class QUORVEX_HOST_API IDataAudio : public IData {
public:
    /// Frames per second.
    virtual std::int32_t GetSampleRate() const = 0;
    /// Frames in the block.
    virtual std::int32_t GetFrameCount() const = 0;
    /// How one sample is stored.
    virtual Conf::SampleFormats GetSampleFormat() const = 0;
    /// Which speakers the channels are for.
    virtual Conf::ChannelLayout GetChannelLayout() const = 0;
    /// Channels of one frame.
    virtual std::int32_t GetChannels() const = 0;
    /// Format, rate and layout together.
    virtual Conf::SampleInfo GetSampleInfo() const = 0;
    /// Bytes of one frame (one sample of every channel).
    virtual std::size_t GetBytesPerFrame() const = 0;
    /// Interleaved data has one plane, planar data one a channel.
    virtual std::size_t GetPlaneCount() const = 0;
    /// Bytes of one plane.
    virtual std::size_t GetPlaneSize() const = 0;
    /// The samples: interleaved, or the planes one after another.
    virtual boost::intrusive_ptr<IBuffer> GetBuffer() const = 0;
};

} // namespace Proc
} // namespace Quorvex
