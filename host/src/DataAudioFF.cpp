/*
 * Builds reference-counted audio blocks from raw samples, either over a private copy or over a
 * buffer the caller shares. Both factory overloads check their input and then construct the same
 * block type, which works out frame count and duration once from the buffer's size and the sample
 * description. Later calls read those stored values or derive plane figures from them; only time
 * stamp, duration and flags can be changed afterwards, without any locking.
 */
#include <Quorvex/Proc/DataAudioFF.h>

#include <cstring>
#include <memory>
#include <new>

namespace Quorvex {
namespace Proc {
namespace {

// Bytes the block owns, allocated at their final size and written once by
// the copy (never zero-filled first).
class Buffer : public RefCounted<IBuffer> {
public:
    // A size of zero allocates nothing, so GetData() is then null.
    explicit Buffer(std::size_t size) : m_bytes(size == 0 ? nullptr : new unsigned char[size]), m_size(size) {}
    std::size_t GetSize() const override { return m_size; }
    void* GetData() const override { return m_bytes.get(); }

private:
    std::unique_ptr<unsigned char[]> m_bytes;
    std::size_t m_size;
};

class DataAudio : public RefCounted<IDataAudio> {
public:
    DataAudio(const Conf::SampleInfo& info, boost::intrusive_ptr<IBuffer> buffer)
        : m_info(info), m_buffer(std::move(buffer))
    {
        std::size_t perFrame = m_info.GetBytesPerFrame();
        // The division drops an incomplete last frame: at 4 bytes a frame, 19203 bytes give 4800
        // frames.
        m_frames = perFrame == 0 ? 0 : static_cast<std::int32_t>(m_buffer->GetSize() / perFrame);
        if (m_info.GetSampleRate() > 0) {
            // Widening before the multiplication matters: 4800 frames at 48000 Hz pass through
            // 4,800,000,000, beyond 32 bits, before giving 100000 microseconds. A rate of zero or
            // less leaves the duration at 0.
            m_duration = static_cast<std::int64_t>(m_frames) * 1000000 / m_info.GetSampleRate();
        }
    }

    Conf::MediaType GetMediaType() const override { return Conf::MediaType::Audio; }
    // Counts the whole buffer, including tail bytes that GetFrameCount() leaves out.
    std::size_t GetDataSize() const override { return m_buffer->GetSize(); }
    std::int64_t GetTimeStamp() const override { return m_timeStamp; }
    void SetTimeStamp(std::int64_t timeStamp) override { m_timeStamp = timeStamp; }
    std::int64_t GetDuration() const override { return m_duration; }
    void SetDuration(std::int64_t duration) override { m_duration = duration; }
    std::uint32_t GetFlags() const override { return m_flags; }
    void SetFlags(std::uint32_t flags) override { m_flags = flags; }

    std::int32_t GetSampleRate() const override { return m_info.GetSampleRate(); }
    std::int32_t GetFrameCount() const override { return m_frames; }
    Conf::SampleFormats GetSampleFormat() const override { return m_info.GetSampleFormat(); }
    Conf::ChannelLayout GetChannelLayout() const override { return m_info.GetChannelLayout(); }
    std::int32_t GetChannels() const override { return m_info.GetChannels(); }
    Conf::SampleInfo GetSampleInfo() const override { return m_info; }
    std::size_t GetBytesPerFrame() const override { return m_info.GetBytesPerFrame(); }
    std::size_t GetPlaneCount() const override
    {
        return m_info.IsPlanar() ? static_cast<std::size_t>(m_info.GetChannels()) : 1;
    }
    std::size_t GetPlaneSize() const override
    {
        std::size_t planes = GetPlaneCount();
        // Planar data whose layout has no channels has zero planes, hence the guard against
        // dividing by zero.
        return planes == 0 ? 0 : m_buffer->GetSize() / planes;
    }
    boost::intrusive_ptr<IBuffer> GetBuffer() const override { return m_buffer; }

private:
    Conf::SampleInfo m_info;
    boost::intrusive_ptr<IBuffer> m_buffer;
    std::int32_t m_frames = 0;
    std::int64_t m_timeStamp = 0;
    std::int64_t m_duration = 0;
    std::uint32_t m_flags = 0;
};

} // namespace

boost::intrusive_ptr<IDataAudio> DataAudioFF::CreateByBuffer(const Conf::SampleInfo& info, const void* data,
                                                             std::size_t bytes)
{
    if (data == nullptr && bytes != 0) {
        return nullptr;
    }
    try {
        // Held by a smart pointer at once, so the bytes are freed if allocating the block below
        // throws.
        boost::intrusive_ptr<Buffer> buffer(new Buffer(bytes));
        // memcpy must not get null pointers even for zero bytes, and both pointers may be null
        // here.
        if (bytes != 0) {
            std::memcpy(buffer->GetData(), data, bytes);
        }
        return boost::intrusive_ptr<IDataAudio>(new DataAudio(info, std::move(buffer)));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

boost::intrusive_ptr<IDataAudio> DataAudioFF::CreateByBuffer(const Conf::SampleInfo& info,
                                                             boost::intrusive_ptr<IBuffer> buffer)
{
    // An empty buffer with null data passes and yields a block of zero frames.
    if (!buffer || (buffer->GetData() == nullptr && buffer->GetSize() != 0)) {
        return nullptr;
    }
    try {
        return boost::intrusive_ptr<IDataAudio>(new DataAudio(info, std::move(buffer)));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace Proc
} // namespace Quorvex
