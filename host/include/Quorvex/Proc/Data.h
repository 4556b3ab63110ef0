// Blocks of media data: a byte buffer, and time-stamped blocks of audio
// over one.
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

// The bytes of a block. The declaration order of every interface here is
// its table order, which components built against the framework rely on.
class QUORVEX_HOST_API IBuffer : public IRefCountable {
public:
    virtual std::size_t GetSize() const = 0;
    virtual void* GetData() const = 0;
};

class QUORVEX_HOST_API IData : public IRefCountable {
public:
    virtual Conf::MediaType GetMediaType() const = 0;
    virtual std::size_t GetDataSize() const = 0;
    // Microseconds on the time base of whoever stamped the block.
    virtual std::int64_t GetTimeStamp() const = 0;
    virtual void SetTimeStamp(std::int64_t timeStamp) = 0;
    // Microseconds the block covers.
    virtual std::int64_t GetDuration() const = 0;
    virtual void SetDuration(std::int64_t duration) = 0;
    virtual std::uint32_t GetFlags() const = 0;
    virtual void SetFlags(std::uint32_t flags) = 0;
};

class QUORVEX_HOST_API IDataAudio : public IData {
public:
    virtual std::int32_t GetSampleRate() const = 0;
    virtual std::int32_t GetFrameCount() const = 0;
    virtual Conf::SampleFormats GetSampleFormat() const = 0;
    virtual Conf::ChannelLayout GetChannelLayout() const = 0;
    virtual std::int32_t GetChannels() const = 0;
    virtual Conf::SampleInfo GetSampleInfo() const = 0;
    virtual std::size_t GetBytesPerFrame() const = 0;
    // Interleaved data has one plane, planar data one a channel.
    virtual std::size_t GetPlaneCount() const = 0;
    virtual std::size_t GetPlaneSize() const = 0;
    // The samples: interleaved, or the planes one after another.
    virtual boost::intrusive_ptr<IBuffer> GetBuffer() const = 0;
};

} // namespace Proc
} // namespace Quorvex
