/// @file
/// Streams of media data, as the framework pulls them.
#pragma once

#include <Quorvex/Conf/FormatCodec.h>
#include <Quorvex/Core/Property.h>
#include <Quorvex/HostExport.h>
#include <Quorvex/Proc/Data.h>
#include <Quorvex/RefCountable.h>

#include <boost/intrusive_ptr.hpp>

#include <cstdint>

namespace Quorvex {
namespace Proc {

/// A stream of media blocks that the framework pulls. The declaration order
/// is the table order.
class QUORVEX_HOST_API IStream : public virtual IRefCountable {
public:
    /// Takes the stream's settings before the first read.
    virtual void Initialize(const Core::Property& settings) = 0;
    /// The settings the stream runs with.
    virtual Core::Property GetSettings() const = 0;
    /// Microseconds; 0 when unknown.
    virtual std::int64_t GetDuration() const = 0;
    /// Microseconds from the start to the next block.
    virtual std::int64_t GetPosition() = 0;
    /// The next block; null at the end.
    virtual boost::intrusive_ptr<IData> ReadStream() = 0;
    /// Asks for a seek to `position` (microseconds) on behalf of `origin`;
    /// DoSeek() carries it out.
    virtual void RequestSeek(std::int64_t position, boost::intrusive_ptr<IStream> origin) = 0;
    /// Carries out the requested seek.
    virtual void DoSeek() = 0;
    /// Whether the last seek succeeded.
    virtual bool GetSeekResult() = 0;
    /// The format of the stream's blocks.
    virtual boost::intrusive_ptr<const Conf::IFormatCodec> GetFormatCodecBase() const = 0;
    /// What the stream counted so far.
    virtual Core::Property GetStatistic() const = 0;
    /// Marks the stream as ended for its readers.
    virtual void Terminate() = 0;
    /// Whether Terminate() was called.
    virtual bool IsTerminated() const = 0;
    /// Frees what the stream holds for reading.
    virtual void ReleaseInternalData() = 0;
};

/// A stream of audio blocks.
class QUORVEX_HOST_API IStreamAudio : public virtual IStream {
public:
    /// The next audio block; null at the end.
    virtual boost::intrusive_ptr<IDataAudio> Read() = 0;
    /// The format of the stream's audio blocks.
    virtual boost::intrusive_ptr<const Conf::IFormatCodecAudio> GetFormatCodec() const = 0;
};

} // namespace Proc
} // namespace Quorvex
