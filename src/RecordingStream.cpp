/*
 * Presents a shared AudioReader as a reference-counted audio stream. Start, Stop and reads go
 * straight to the reader, and the position and codec description are taken from it at each call.
 * Requests to seek, initialize or release internal data do nothing, and the duration is 0. Copies
 * share the same reader, so stopping one stops the recording for the others.
 */
#include <Quorvex/Sonara/RecordingStream.h>

#include "Errors.h"

namespace Quorvex {
namespace Sonara {

// A null reader throws std::logic_error here, which is why the other methods dereference it
// without a check.
RecordingStream::RecordingStream(const std::shared_ptr<AudioReader>& recorded)
    : reader(NotNull(recorded)), terminated(false)
{
}

RecordingStream::RecordingStream(const RecordingStream& other)
    : IRefCountable(other),
      IStream(other),
      IStreamAudio(other),
      refCount(other.refCount),
      reader(other.reader),
      terminated(other.terminated)
{
}

RecordingStream& RecordingStream::operator=(const RecordingStream& other)
{
    if (this != &other) {
        refCount = other.refCount;
        reader = other.reader;
        terminated = other.terminated;
    }
    return *this;
}

RecordingStream::~RecordingStream() = default;

void RecordingStream::Start()
{
    reader->Start();
}

void RecordingStream::Stop()
{
    reader->Stop();
}

unsigned int RecordingStream::AddRef() const
{
    return refCount.AddRefImpl();
}

unsigned int RecordingStream::GetRefCount() const
{
    return refCount.GetRefCountImpl();
}

unsigned int RecordingStream::Release() const
{
    // The object must have been created with new, and the count is kept in a local because no
    // member may be read once it is deleted.
    const unsigned int left = refCount.ReleaseImpl();
    if (left == 0) {
        delete this;
    }
    return left;
}

void RecordingStream::Initialize(const Core::Property&) {}

Core::Property RecordingStream::GetSettings() const
{
    return Core::Property("");
}

std::int64_t RecordingStream::GetDuration() const
{
    return 0;
}

std::int64_t RecordingStream::GetPosition()
{
    // While the reader runs, the position is the duration it reports; when it does not, the
    // position is 0.
    return reader->IsRunning() ? reader->GetDuration() : 0;
}

boost::intrusive_ptr<Proc::IData> RecordingStream::ReadStream()
{
    return Read();
}

void RecordingStream::RequestSeek(std::int64_t, boost::intrusive_ptr<Proc::IStream>) {}

void RecordingStream::DoSeek() {}

bool RecordingStream::GetSeekResult()
{
    return false;
}

boost::intrusive_ptr<const Conf::IFormatCodec> RecordingStream::GetFormatCodecBase() const
{
    return GetFormatCodec();
}

Core::Property RecordingStream::GetStatistic() const
{
    return Core::Property("");
}

void RecordingStream::Terminate()
{
    // Sets only the flag; the reader is not stopped and Read does not consult it.
    terminated = true;
}

bool RecordingStream::IsTerminated() const
{
    return terminated;
}

void RecordingStream::ReleaseInternalData() {}

boost::intrusive_ptr<Proc::IDataAudio> RecordingStream::Read()
{
    return reader->Read();
}

boost::intrusive_ptr<const Conf::IFormatCodecAudio> RecordingStream::GetFormatCodec() const
{
    const AudioMetrics& metrics = reader->GetMetrics();
    boost::intrusive_ptr<Conf::IFormatCodecAudio> codec = Conf::IFormatCodecAudio::Create();
    codec->SetSampleRate(metrics.sampleRate);
    codec->SetChannelLayout(metrics.channelLayout);
    codec->SetSampleFormat(metrics.sampleFormat);
    return codec;
}

} // namespace Sonara
} // namespace Quorvex
