// Streams of media data, as the framework pulls them.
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

// The declaration order is the table order.
class QUORVEX_HOST_API IStream : public virtual IRefCountable {
public:
    virtual void Initialize(const Core::Property& settings) = 0;
    virtual Core::Property GetSettings() const = 0;
    // Microseconds; 0 when unknown.
    virtual std::int64_t GetDuration() const = 0;
    virtual std::int64_t GetPosition() = 0;
    // The next block; null at the end.
    virtual boost::intrusive_ptr<IData> ReadStream() = 0;
    virtual void RequestSeek(std::int64_t position, boost::intrusive_ptr<IStream> origin) = 0;
    virtual void DoSeek() = 0;
    virtual bool GetSeekResult() = 0;
    virtual boost::intrusive_ptr<const Conf::IFormatCodec> GetFormatCodecBase() const = 0;
    virtual Core::Property GetStatistic() const = 0;
    virtual void Terminate() = 0;
    virtual bool IsTerminated() const = 0;
    virtual void ReleaseInternalData() = 0;
};

class QUORVEX_HOST_API IStreamAudio : public virtual IStream {
public:
    virtual boost::intrusive_ptr<IDataAudio> Read() = 0;
    virtual boost::intrusive_ptr<const Conf::IFormatCodecAudio> GetFormatCodec() const = 0;
};

} // namespace Proc
} // namespace Quorvex
