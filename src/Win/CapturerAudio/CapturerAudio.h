// The contract every capture back-end keeps: the result codes of the capture
// side, the capture and volume interfaces, and the block of interleaved PCM
// that captured audio travels in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

// Outcome of a capture-side operation. Callers test only for zero.
enum EResult : std::int32_t {
    Ok = 0,
    Failed = 14,
    ReleaseBufferFailed = 16,
    GetBufferFailed = 17,
    OutOfMemory = 18,
    NotCapturing = 19,
    AlreadyCapturing = 20,
    CreateObjectsFailed = 21,
    FormatNotSupported = 22,
    InitializeFailed = 23,
    GetServiceFailed = 24,
    StartFailed = 26,
};

// A result as log lines write it: its name and its number ("StartFailed
// (26)"); a value outside the list is "unknown result (99)".
std::string EResultToText(EResult result);

namespace CapturerAudio {

// A block of interleaved PCM samples. The first `GetFrameCount()` frames of
// the buffer carry audio; the buffer holds `GetCapacity()` frames.
class IAudio {
public:
    // Destroys the block.
    virtual void Release() = 0;
    // Adds the whole buffer of `other` (its capacity, not only its frame
    // count) after this block's frames. `other` must have this block's format.
    virtual bool Append(IAudio* other) = 0;
    // Puts `frames` frames of zeros in front of the audio.
    virtual bool PrependSilence(std::uint32_t frames) = 0;
    // Removes up to `frames` frames from the front.
    virtual bool DropFront(std::uint32_t frames) = 0;
    // Sets how many frames carry audio (at most the capacity).
    virtual void SetFrameCount(std::uint32_t frames) = 0;
    virtual std::uint8_t* GetData() = 0;
    virtual std::uint8_t GetChannels() = 0;
    virtual std::uint32_t GetSampleRate() = 0;
    virtual std::uint16_t GetBitsPerSample() = 0;
    virtual std::uint32_t GetCapacity() = 0;
    virtual std::uint32_t GetFrameCount() = 0;
    virtual ~IAudio() = default;
};

// Releases a block it holds when it goes, so that no path of its holder can
// leak it or release it twice.
struct ReleaseAudio {
    void operator()(IAudio* block) const noexcept { block->Release(); }
};
using AudioHolder = std::unique_ptr<IAudio, ReleaseAudio>;

// Frees a block of the malloc family.
struct FreeMemory {
    void operator()(void* memory) const noexcept { std::free(memory); }
};

// The one implementation of IAudio: a malloc-family buffer it owns.
//
// Memory failures leave a block valid: a constructor whose allocation fails
// yields a block with no buffer and capacity 0 (Create() returns null
// instead), and an edit that cannot grow the buffer changes nothing and
// returns false. A block never claims more bytes than its buffer has.
class CAudio : public IAudio {
public:
    // With `source`, copies the bytes of `frames` frames from it and holds
    // them as audio. Without, the buffer is zero-filled and the frame count
    // is 0 while the capacity is `frames`. A format with zero channels, zero
    // bits or zero frames gets no buffer.
    CAudio(const void* source, std::uint8_t channels, std::uint32_t sampleRate, std::uint16_t bitsPerSample,
           std::uint32_t frames);
    ~CAudio() override;

    CAudio(const CAudio&) = delete;
    CAudio& operator=(const CAudio&) = delete;

    // A new block as the constructor builds it, or null when the block or
    // its buffer cannot be allocated. What back-ends hand out as audio.
    static CAudio* Create(const void* source, std::uint8_t channels, std::uint32_t sampleRate,
                          std::uint16_t bitsPerSample, std::uint32_t frames);

    void Release() override;
    bool Append(IAudio* other) override;
    bool PrependSilence(std::uint32_t frames) override;
    bool DropFront(std::uint32_t frames) override;
    void SetFrameCount(std::uint32_t frames) override;
    std::uint8_t* GetData() override;
    std::uint8_t GetChannels() override;
    std::uint32_t GetSampleRate() override;
    std::uint16_t GetBitsPerSample() override;
    std::uint32_t GetCapacity() override;
    std::uint32_t GetFrameCount() override;

private:
    // Bytes of `frames` frames of this block's format, or false when that
    // does not fit the 32-bit sizes the block works in.
    bool BytesFor(std::uint64_t frames, std::uint32_t* bytes) const;
    // Makes room for `frames` frames (`bytes` bytes) when the capacity is
    // short; false, with the block unchanged, when that cannot be allocated.
    bool Grow(std::uint64_t frames, std::uint32_t bytes);

    // Grown with realloc, so held with free as its deleter.
    std::unique_ptr<std::uint8_t, FreeMemory> m_data;
    std::uint8_t m_channels = 0;
    std::uint32_t m_sampleRate = 0;
    std::uint16_t m_bitsPerSample = 0;
    std::uint32_t m_capacity = 0;
    std::uint32_t m_frameCount = 0;
};

// Where a round of packets is copied to, straight from where the back-end
// finds them: one growing run of interleaved frames.
class IPacketSink {
public:
    // Bytes of one frame of the run.
    virtual std::uint32_t BytesPerFrame() const = 0;
    // Room for `bytes` more bytes at the end of the run, counted as part of
    // it from now on; null, with the run unchanged, when it cannot grow.
    virtual std::uint8_t* Extend(std::size_t bytes) = 0;
    // Takes back the last `bytes` bytes that Extend added.
    virtual void Retract(std::size_t bytes) = 0;

protected:
    ~IPacketSink() = default;
};

// How long a silence block lasts.
constexpr std::uint32_t kSilenceDurationMs = 3000;

// 3000 ms of zero samples, every frame counted as audio; null when the
// format is empty or the block cannot be allocated. Both back-ends' CreateSilence.
IAudio* CreateSilenceBlock(std::uint8_t channels, std::uint32_t sampleRate, std::uint16_t bitsPerSample);

} // namespace CapturerAudio

// A capture stream on one device, driven by one thread at a time.
class ICapturerAudio {
public:
    virtual ~ICapturerAudio() = default;
    // Destroys the object; always 0.
    virtual std::uint32_t Release() = 0;
    // Non-zero when at least one block is ready to be read.
    virtual std::uint32_t GetNextPacketSize() = 0;
    virtual EResult Start(std::uint32_t layout, std::uint32_t sampleRate, std::uint16_t bitsPerSample) = 0;
    virtual bool Pause() = 0;
    virtual bool Resume() = 0;
    virtual void Stop() = 0;
    virtual std::uint32_t GetPacketFrames() = 0;
    virtual std::uint32_t GetBufferCount() = 0;
    // Milliseconds.
    virtual std::int64_t GetDevicePosition() = 0;
    virtual std::int64_t GetCapturedDuration() = 0;
    virtual std::uint32_t GetBufferDuration() = 0;
    // One block, owned by the caller from then on; `captureTime` (optional)
    // receives the performance-counter time of its first frame when known.
    // Ok with no block (null) when the platform had no packet after all.
    virtual EResult Read(CapturerAudio::IAudio** audio, std::uint64_t* captureTime) = 0;
    // A new silence block of 3000 ms, or null.
    virtual CapturerAudio::IAudio* CreateSilence(std::uint8_t channels, std::uint32_t sampleRate,
                                                 std::uint16_t bitsPerSample) = 0;
    // One packet as Read takes it, its frames added to the end of `sink` in
    // one copy (a packet the platform marks silent as zeros) and counted in
    // `frames`. A failure adds nothing. This one reads a block and copies
    // it; back-ends that can copy from the platform's buffer directly do so.
    // Refuses a block whose frames are not the sink's size (Failed). Ok with
    // nothing added and `frames` 0 when there was no packet after all.
    virtual EResult ReadInto(CapturerAudio::IPacketSink* sink, std::uint64_t* captureTime, std::uint32_t* frames);
    // Whether the platform says the running stream went with its device:
    // the endpoint or device it was opened on is gone, even when one of the
    // same name came back in its place. Such a stream brings nothing again
    // and must be opened anew; a live stream that only has nothing to bring
    // (a loopback stream while nothing plays) is not lost. False when not
    // capturing, and from back-ends that cannot tell.
    virtual bool IsStreamLost();
    // Asks, before Start, for a stream served in short periods: one that
    // signals each packet where the platform can, short buffers where it
    // cannot. Kept across Stop and Start. Back-ends without such a mode
    // ignore it.
    virtual void SetLowLatency(bool on);
    // Waits until the stream may have a new packet: at most `timeoutMs`,
    // less when the platform signals one. This one sleeps the whole time.
    virtual void WaitForPacket(std::uint32_t timeoutMs);
};

namespace Quorvex {
namespace Sonara {

// The volumes and the peak level that belong to one device. Levels are
// scalars from 0.0 to 1.0; getters return true when the out value is valid.
class IAudioVolume {
public:
    virtual ~IAudioVolume() = default;
    // This process's own audio sessions on the device.
    virtual bool SetMasterVolume(float level) = 0;
    // The device endpoint itself.
    virtual bool SetSystemVolume(float level) = 0;
    virtual bool GetMasterVolume(float* level) = 0;
    virtual bool GetSystemVolume(float* level) = 0;
    virtual bool GetPeakValue(float* level) = 0;
};

} // namespace Sonara
} // namespace Quorvex
