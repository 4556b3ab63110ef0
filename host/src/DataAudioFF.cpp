/*
 * Builds audio blocks over a byte buffer, either one filled here with a copy of the caller's
 * samples or one the caller shares. Both factories check their input first, since the block's
 * constructor uses the buffer without a test. The constructor then derives frame count and
 * duration once from the buffer's size and the sample description. Running out of memory comes
 * back as a null pointer, not as an exception.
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
    // A size of 0 allocates nothing and leaves GetData() null, a pair that both factories accept.
    explicit Buffer(std::size_t size) : bytes_(size == 0 ? nullptr : new unsigned char[size]), size_(size) {}
    std::size_t GetSize() const override { return size_; }
    void* GetData() const override { return bytes_.get(); }

private:
    std::unique_ptr<unsigned char[]> bytes_;
    std::size_t size_;
};

class DataAudio : public RefCounted<IDataAudio> {
public:
    // Needs a non-null buffer. The body reads the member buffer_, because the parameter has been
    // moved from by then.
    DataAudio(const Conf::SampleInfo& info, boost::intrusive_ptr<IBuffer> buffer) : info_(info), buffer_(std::move(buffer))
    {
        std::size_t perFrame = info_.GetBytesPerFrame();
        // The division drops a trailing partial frame, and an unknown format or layout (0 bytes a
        // frame) gives 0 frames. With 16-bit stereo, 4098 bytes / 4 = 1024 frames, 2 bytes left
        // over.
        frames_ = perFrame == 0 ? 0 : static_cast<std::int32_t>(buffer_->GetSize() / perFrame);
        if (info_.GetSampleRate() > 0) {
            // Widened before multiplying, as frames times 1000000 soon exceeds 32 bits. 1024
            // frames at 48000 Hz give 21333 microseconds, rounded down. Without a positive rate
            // the duration stays 0.
            duration_ = static_cast<std::int64_t>(frames_) * 1000000 / info_.GetSampleRate();
        }
    }

    Conf::MediaType GetMediaType() const override { return Conf::MediaType::Audio; }
    // Counts the whole buffer, including bytes beyond the last whole frame.
    std::size_t GetDataSize() const override { return buffer_->GetSize(); }
    std::int64_t GetTimeStamp() const override { return timeStamp_; }
    void SetTimeStamp(std::int64_t timeStamp) override { timeStamp_ = timeStamp; }
    std::int64_t GetDuration() const override { return duration_; }
    // Replaces the derived value only; the frame count does not follow.
    void SetDuration(std::int64_t duration) override { duration_ = duration; }
    std::uint32_t GetFlags() const override { return flags_; }
    void SetFlags(std::uint32_t flags) override { flags_ = flags; }

    std::int32_t GetSampleRate() const override { return info_.GetSampleRate(); }
    std::int32_t GetFrameCount() const override { return frames_; }
    Conf::SampleFormats GetSampleFormat() const override { return info_.GetSampleFormat(); }
    Conf::ChannelLayout GetChannelLayout() const override { return info_.GetChannelLayout(); }
    std::int32_t GetChannels() const override { return info_.GetChannels(); }
    Conf::SampleInfo GetSampleInfo() const override { return info_; }
    std::size_t GetBytesPerFrame() const override { return info_.GetBytesPerFrame(); }
    std::size_t GetPlaneCount() const override
    {
        return info_.IsPlanar() ? static_cast<std::size_t>(info_.GetChannels()) : 1;
    }
    std::size_t GetPlaneSize() const override
    {
        std::size_t planes = GetPlaneCount();
        // Planar data without a known layout has 0 planes, hence the test before dividing. Planar
        // stereo in 8192 bytes gives 4096 a plane.
        return planes == 0 ? 0 : buffer_->GetSize() / planes;
    }
    boost::intrusive_ptr<IBuffer> GetBuffer() const override { return buffer_; }

private:
    Conf::SampleInfo info_;
    boost::intrusive_ptr<IBuffer> buffer_;
    std::int32_t frames_ = 0;
    std::int64_t timeStamp_ = 0;
    std::int64_t duration_ = 0;
    std::uint32_t flags_ = 0;
};

} // namespace

boost::intrusive_ptr<IDataAudio> DataAudioFF::CreateByBuffer(const Conf::SampleInfo& info, const void* data,
                                                             std::size_t bytes)
{
    if (data == nullptr && bytes != 0) {
        return nullptr;
    }
    try {
        // Held by a smart pointer at once, so the buffer is freed if allocating the block below
        // throws.
        boost::intrusive_ptr<Buffer> buffer(new Buffer(bytes));
        // With no bytes both pointers may be null, which memcpy does not allow even for a length
        // of 0.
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
