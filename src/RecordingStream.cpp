/*
 * Presents a shared AudioReader as a reference-counted audio stream. Starting, stopping and
 * reading go straight to the reader, and the format and position are taken from it at the time of
 * the call. Seeking, settings and statistics do nothing or give fixed answers.
 */
#include <Quorvex/Sonara/RecordingStream.h>

#include "Errors.h"

namespace Quorvex {
namespace Sonara {

// A null reader raises std::logic_error here, so the other methods use m_reader without a check.
RecordingStream::RecordingStream(const std::shared_ptr<AudioReader>& recorded)
    : m_reader(NotNull(recorded)), m_terminated(false)
{}

RecordingStream::RecordingStream(const RecordingStream& other)
    : IRefCountable(other), IStream(other), IStreamAudio(other), m_refCount(other.m_refCount), m_reader(other.m_reader),
      m_terminated(other.m_terminated)
{}

RecordingStream& RecordingStream::operator=(const RecordingStream& other)
{
    if (this != &other) {
        m_refCount = other.m_refCount;
        m_reader = other.m_reader;
        m_terminated = other.m_terminated;
    }
    return *this;
}

RecordingStream::~RecordingStream() = default;

void RecordingStream::Start() { m_reader->Start(); }

void RecordingStream::Stop() { m_reader->Stop(); }

unsigned int RecordingStream::AddRef() const { return m_refCount.AddRefImpl(); }

unsigned int RecordingStream::GetRefCount() const { return m_refCount.GetRefCountImpl(); }

unsigned int RecordingStream::Release() const
{
    // The count is kept in a local because no member may be touched once the object has deleted
    // itself. The delete requires a stream created with new.
    const unsigned int left = m_refCount.ReleaseImpl();
    if (left == 0) {
        delete this;
    }
    return left;
}

void RecordingStream::Initialize(const Core::Property&) {}

Core::Property RecordingStream::GetSettings() const { return Core::Property(""); }

std::int64_t RecordingStream::GetDuration() const { return 0; }

// A reader that is not running gives 0, whatever duration it would report.
std::int64_t RecordingStream::GetPosition() { return m_reader->IsRunning() ? m_reader->GetDuration() : 0; }

boost::intrusive_ptr<Proc::IData> RecordingStream::ReadStream() { return Read(); }

void RecordingStream::RequestSeek(std::int64_t, boost::intrusive_ptr<Proc::IStream>) {}

void RecordingStream::DoSeek() {}

// False tells the caller that no seek took place, in line with the empty RequestSeek and DoSeek.
bool RecordingStream::GetSeekResult() { return false; }

boost::intrusive_ptr<const Conf::IFormatCodec> RecordingStream::GetFormatCodecBase() const { return GetFormatCodec(); }

Core::Property RecordingStream::GetStatistic() const { return Core::Property(""); }

// Raises the flag and leaves the reader as it is; ending the capture takes a call to Stop.
void RecordingStream::Terminate() { m_terminated = true; }

bool RecordingStream::IsTerminated() const { return m_terminated; }

void RecordingStream::ReleaseInternalData() {}

boost::intrusive_ptr<Proc::IDataAudio> RecordingStream::Read() { return m_reader->Read(); }

boost::intrusive_ptr<const Conf::IFormatCodecAudio> RecordingStream::GetFormatCodec() const
{
    const AudioMetrics& metrics = m_reader->GetMetrics();
    boost::intrusive_ptr<Conf::IFormatCodecAudio> codec = Conf::IFormatCodecAudio::Create();
    codec->SetSampleRate(metrics.sampleRate);
    codec->SetChannelLayout(metrics.channelLayout);
    codec->SetSampleFormat(metrics.sampleFormat);
    return codec;
}

} // namespace Sonara
} // namespace Quorvex
