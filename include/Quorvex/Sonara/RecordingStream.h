// A live reader as one of the host framework's audio streams. Reading,
// format and position come from the reader; a live recording cannot seek,
// has no length and reports no settings or statistics.
#pragma once

#include <Quorvex/Conf/FormatCodec.h>
#include <Quorvex/Core/Property.h>
#include <Quorvex/Proc/Data.h>
#include <Quorvex/Proc/Stream.h>
#include <Quorvex/RefCountable.h>
#include <Quorvex/Sonara/AudioReader.h>
#include <Quorvex/Sonara/Export.h>

#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <memory>

namespace Quorvex {
namespace Sonara {

// Lives as long as its intrusive count; the reader as long as anyone shares
// it. Read blocks like the reader's; Stop on another thread releases it.
class SONARA_API RecordingStream : public virtual Proc::IStreamAudio,
                                   public virtual Proc::IStream,
                                   public virtual IRefCountable {
public:
    // Throws std::logic_error when the reader is null.
    explicit RecordingStream(const std::shared_ptr<AudioReader>& reader);
    RecordingStream(const RecordingStream& other);
    RecordingStream& operator=(const RecordingStream& other);
    ~RecordingStream() override;

    void Start();
    void Stop();

    unsigned int AddRef() const override;
    unsigned int GetRefCount() const override;
    unsigned int Release() const override;

    void Initialize(const Core::Property& settings) override;
    Core::Property GetSettings() const override;
    std::int64_t GetDuration() const override;
    // Microseconds since the first block read; 0 while the reader is stopped.
    std::int64_t GetPosition() override;
    boost::intrusive_ptr<Proc::IData> ReadStream() override;
    void RequestSeek(std::int64_t position, boost::intrusive_ptr<Proc::IStream> origin) override;
    void DoSeek() override;
    bool GetSeekResult() override;
    boost::intrusive_ptr<const Conf::IFormatCodec> GetFormatCodecBase() const override;
    Core::Property GetStatistic() const override;
    // Marks the stream; the reader goes on.
    void Terminate() override;
    bool IsTerminated() const override;
    void ReleaseInternalData() override;

    boost::intrusive_ptr<Proc::IDataAudio> Read() override;
    // A new description of the reader's format on every call.
    boost::intrusive_ptr<const Conf::IFormatCodecAudio> GetFormatCodec() const override;

private:
    RefCountImpl refCount;
    std::shared_ptr<AudioReader> reader;
    bool terminated;
};

} // namespace Sonara
} // namespace Quorvex
