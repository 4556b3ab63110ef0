/// @file
/// A live reader as one of the host framework's audio streams. Reading,
/// format and position come from the reader; a live recording cannot seek,
/// has no length and reports no settings or statistics.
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

/// Lives as long as its intrusive count; the reader as long as anyone shares
/// it. Read blocks like the reader's; Stop on another thread releases it.
class SONARA_API RecordingStream : public virtual Proc::IStreamAudio,
                                   public virtual Proc::IStream,
                                   public virtual IRefCountable {
public:
    /// A stream over the reader, sharing it, not terminated. Throws
    /// std::logic_error when the reader is null.
    explicit RecordingStream(const std::shared_ptr<AudioReader>& reader);
    /// A stream over the same reader, with the same terminated mark.
    RecordingStream(const RecordingStream& other);
    /// Takes the other's reader and terminated mark; the reference count stays.
    RecordingStream& operator=(const RecordingStream& other);
    /// Drops the stream's share of the reader.
    ~RecordingStream() override;

    /// The reader's AudioReader::Start().
    void Start();
    /// The reader's AudioReader::Stop(); releases a thread blocked in Read().
    void Stop();

    unsigned int AddRef() const override;
    unsigned int GetRefCount() const override;
    unsigned int Release() const override;

    /// Does nothing: a live recording takes no settings.
    void Initialize(const Core::Property& settings) override;
    /// No settings: an empty property set.
    Core::Property GetSettings() const override;
    /// Always 0: a live recording has no length.
    std::int64_t GetDuration() const override;
    /// Microseconds since the first block read; 0 while the reader is stopped.
    std::int64_t GetPosition() override;
    /// The block Read() returns, as its base type.
    boost::intrusive_ptr<Proc::IData> ReadStream() override;
    /// Ignored: a live recording cannot seek.
    void RequestSeek(std::int64_t position, boost::intrusive_ptr<Proc::IStream> origin) override;
    /// Does nothing.
    void DoSeek() override;
    /// Always false: no seek succeeds.
    bool GetSeekResult() override;
    /// GetFormatCodec(), as its base type.
    boost::intrusive_ptr<const Conf::IFormatCodec> GetFormatCodecBase() const override;
    /// No statistics: an empty property set.
    Core::Property GetStatistic() const override;
    /// Marks the stream; the reader goes on.
    void Terminate() override;
    /// Whether Terminate() was called.
    bool IsTerminated() const override;
    /// Does nothing: the stream holds no data of its own.
    void ReleaseInternalData() override;

    /// The reader's AudioReader::Read(): blocks until a block is ready or the
    /// reader stops; null when the reader is not running.
    boost::intrusive_ptr<Proc::IDataAudio> Read() override;
    /// A new description of the reader's format on every call.
    boost::intrusive_ptr<const Conf::IFormatCodecAudio> GetFormatCodec() const override;

private:
    RefCountImpl m_refCount;
    std::shared_ptr<AudioReader> m_reader;
    bool m_terminated;
};

} // namespace Sonara
} // namespace Quorvex
