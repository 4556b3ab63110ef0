#include "Win/CapturerAudio/CapturerAudio.h"

#include "Win/Platform/WindowsApi.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

std::string EResultToText(EResult result)
{
    // Stays null for a value that matches no enumerator, which selects the "unknown result" text
    // below; the number is printed either way.
    const char* name = nullptr;
    switch (result) {
    case Ok:
        name = "Ok";
        break;
    case Failed:
        name = "Failed";
        break;
    case ReleaseBufferFailed:
        name = "ReleaseBufferFailed";
        break;
    case GetBufferFailed:
        name = "GetBufferFailed";
        break;
    case OutOfMemory:
        name = "OutOfMemory";
        break;
    case NotCapturing:
        name = "NotCapturing";
        break;
    case AlreadyCapturing:
        name = "AlreadyCapturing";
        break;
    case CreateObjectsFailed:
        name = "CreateObjectsFailed";
        break;
    case FormatNotSupported:
        name = "FormatNotSupported";
        break;
    case InitializeFailed:
        name = "InitializeFailed";
        break;
    case GetServiceFailed:
        name = "GetServiceFailed";
        break;
    case StartFailed:
        name = "StartFailed";
        break;
    }
    const std::string number = std::to_string(static_cast<std::int32_t>(result));
    if (name == nullptr) {
        return "unknown result (" + number + ")";
    }
    return std::string(name) + " (" + number + ")";
}

namespace CapturerAudio {

namespace {

constexpr std::uint64_t kMaxBytes = std::numeric_limits<std::uint32_t>::max();

// (channels x bits x frames) >> 3, refused when it leaves 32 bits.
bool FormatBytes(std::uint8_t channels, std::uint16_t bits, std::uint64_t frames, std::uint32_t* bytes)
{
    // Worked in 64 bits: 2 channels x 16 bits x 480 frames is 15360 bits, or 1920 bytes. The limit
    // is divided by the frames instead of multiplying first, because a large 64-bit frame count
    // could wrap the product and pass as small.
    const std::uint64_t frameBits = static_cast<std::uint64_t>(channels) * bits;
    if (frames != 0 && frameBits > (kMaxBytes << 3) / frames) {
        return false;
    }
    const std::uint64_t result = (frameBits * frames) >> 3;
    if (result > kMaxBytes) {
        return false;
    }
    *bytes = static_cast<std::uint32_t>(result);
    return true;
}

} // namespace

CAudio::CAudio(const void* source, std::uint8_t channels, std::uint32_t sampleRate, std::uint16_t bitsPerSample,
               std::uint32_t frames)
    : m_channels(channels), m_sampleRate(sampleRate), m_bitsPerSample(bitsPerSample), m_capacity(frames),
      m_frameCount(frames)
{
    if (channels == 0 || bitsPerSample == 0 || frames == 0) {
        if (source == nullptr) {
            m_frameCount = 0;
        }
        return;
    }
    std::uint32_t bytes = 0;
    if (!FormatBytes(channels, bitsPerSample, frames, &bytes)) {
        m_capacity = 0;
        m_frameCount = 0;
        return;
    }
    if (bytes == 0) {
        // Fewer than eight bits in all: nothing to hold.
        if (source == nullptr) {
            m_frameCount = 0;
        }
        return;
    }
    m_data.reset(static_cast<std::uint8_t*>(std::malloc(bytes)));
    if (m_data == nullptr) {
        m_capacity = 0;
        m_frameCount = 0;
        return;
    }
    if (source != nullptr) {
        std::memcpy(m_data.get(), source, bytes);
    } else {
        std::memset(m_data.get(), 0, bytes);
        m_frameCount = 0;
    }
}

CAudio::~CAudio() = default;

CAudio* CAudio::Create(const void* source, std::uint8_t channels, std::uint32_t sampleRate, std::uint16_t bitsPerSample,
                       std::uint32_t frames)
{
    std::uint32_t bytes = 0;
    if (!FormatBytes(channels, bitsPerSample, frames, &bytes)) {
        return nullptr;
    }
    std::unique_ptr<CAudio> block(new (std::nothrow) CAudio(source, channels, sampleRate, bitsPerSample, frames));
    if (block != nullptr && bytes != 0 && block->m_data == nullptr) {
        return nullptr;
    }
    // The caller's from here on, to be let go with Release().
    return block.release();
}

bool CAudio::BytesFor(std::uint64_t frames, std::uint32_t* bytes) const
{
    return FormatBytes(m_channels, m_bitsPerSample, frames, bytes);
}

bool CAudio::Grow(std::uint64_t frames, std::uint32_t bytes)
{
    if (frames <= m_capacity) {
        return true;
    }
    if (bytes != 0) {
        void* grown = std::realloc(m_data.get(), bytes);
        if (grown == nullptr) {
            return false;
        }
        // realloc freed the old block (or grew it in place).
        static_cast<void>(m_data.release());
        m_data.reset(static_cast<std::uint8_t*>(grown));
    }
    m_capacity = static_cast<std::uint32_t>(frames);
    return true;
}

void CAudio::Release() { delete this; }

bool CAudio::Append(IAudio* other)
{
    if (other == nullptr || other->GetChannels() != m_channels || other->GetBitsPerSample() != m_bitsPerSample ||
        other->GetSampleRate() != m_sampleRate) {
        return false;
    }
    const std::uint32_t otherFrames = other->GetCapacity();
    const std::uint64_t newFrames = static_cast<std::uint64_t>(m_frameCount) + otherFrames;
    std::uint32_t usedBytes = 0;
    std::uint32_t otherBytes = 0;
    std::uint32_t totalBytes = 0;
    if (newFrames > std::numeric_limits<std::uint32_t>::max() || !BytesFor(m_frameCount, &usedBytes) ||
        !BytesFor(otherFrames, &otherBytes) || !BytesFor(newFrames, &totalBytes)) {
        return false;
    }
    const bool self = other == this;
    if (!Grow(newFrames, totalBytes)) {
        return false;
    }
    const std::uint32_t addBytes = totalBytes - usedBytes;
    const std::uint32_t copyBytes = otherBytes < addBytes ? otherBytes : addBytes;
    // Take the source only now: a block appended to itself has just moved.
    const std::uint8_t* source = self ? m_data.get() : other->GetData();
    if (addBytes != 0) {
        if (copyBytes != 0 && source != nullptr) {
            std::memmove(m_data.get() + usedBytes, source, copyBytes);
        } else {
            std::memset(m_data.get() + usedBytes, 0, copyBytes);
        }
        std::memset(m_data.get() + usedBytes + copyBytes, 0, addBytes - copyBytes);
    }
    m_frameCount = static_cast<std::uint32_t>(newFrames);
    return true;
}

bool CAudio::PrependSilence(std::uint32_t frames)
{
    if (frames == 0) {
        return false;
    }
    const std::uint64_t newFrames = static_cast<std::uint64_t>(m_frameCount) + frames;
    std::uint32_t usedBytes = 0;
    std::uint32_t totalBytes = 0;
    if (newFrames > std::numeric_limits<std::uint32_t>::max() || !BytesFor(m_frameCount, &usedBytes) ||
        !BytesFor(newFrames, &totalBytes)) {
        return false;
    }
    if (!Grow(newFrames, totalBytes)) {
        return false;
    }
    const std::uint32_t addBytes = totalBytes - usedBytes;
    if (totalBytes != 0) {
        std::memmove(m_data.get() + addBytes, m_data.get(), usedBytes);
        std::memset(m_data.get(), 0, addBytes);
    }
    m_frameCount = static_cast<std::uint32_t>(newFrames);
    return true;
}

bool CAudio::DropFront(std::uint32_t frames)
{
    if (frames == 0) {
        return false;
    }
    if (m_frameCount <= frames) {
        m_frameCount = 0;
        return true;
    }
    std::uint32_t usedBytes = 0;
    std::uint32_t dropBytes = 0;
    if (!BytesFor(m_frameCount, &usedBytes) || !BytesFor(frames, &dropBytes)) {
        return false;
    }
    if (usedBytes > dropBytes) {
        std::memmove(m_data.get(), m_data.get() + dropBytes, usedBytes - dropBytes);
    }
    m_frameCount -= frames;
    return true;
}

void CAudio::SetFrameCount(std::uint32_t frames)
{
    // More frames than the buffer holds would make every reader of the
    // block run past its end.
    m_frameCount = frames < m_capacity ? frames : m_capacity;
}

std::uint8_t* CAudio::GetData() { return m_data.get(); }

std::uint8_t CAudio::GetChannels() { return m_channels; }

std::uint32_t CAudio::GetSampleRate() { return m_sampleRate; }

std::uint16_t CAudio::GetBitsPerSample() { return m_bitsPerSample; }

std::uint32_t CAudio::GetCapacity() { return m_capacity; }

std::uint32_t CAudio::GetFrameCount() { return m_frameCount; }

IAudio* CreateSilenceBlock(std::uint8_t channels, std::uint32_t sampleRate, std::uint16_t bitsPerSample)
{
    // Multiplying before dividing keeps the fraction of a second; a rate too low to give one whole
    // frame yields 0 and so no block.
    const std::uint32_t frames = sampleRate * kSilenceDurationMs / 1000;
    if (channels == 0 || bitsPerSample == 0 || frames == 0) {
        return nullptr;
    }
    CAudio* block = CAudio::Create(nullptr, channels, sampleRate, bitsPerSample, frames);
    if (block == nullptr) {
        return nullptr;
    }
    // Create left the zeroed frames uncounted; this marks them as audio in use.
    block->SetFrameCount(frames);
    return block;
}

} // namespace CapturerAudio

EResult ICapturerAudio::ReadInto(CapturerAudio::IPacketSink* sink, std::uint64_t* captureTime, std::uint32_t* frames)
{
    if (sink == nullptr || frames == nullptr) {
        return NotCapturing;
    }
    *frames = 0;
    CapturerAudio::IAudio* raw = nullptr;
    const EResult result = Read(&raw, captureTime);
    const CapturerAudio::AudioHolder block(raw);
    if (result != Ok || !block) {
        return result; // with no block, no packet was there
    }
    const std::uint32_t frameBytes =
        (static_cast<std::uint32_t>(block->GetChannels()) * block->GetBitsPerSample()) >> 3;
    const std::uint32_t capacity = block->GetCapacity();
    if (frameBytes == 0 || frameBytes != sink->BytesPerFrame()) {
        return Failed;
    }
    const std::size_t bytes = static_cast<std::size_t>(frameBytes) * capacity;
    std::uint8_t* into = bytes == 0 ? nullptr : sink->Extend(bytes);
    if (bytes != 0 && into == nullptr) {
        return OutOfMemory;
    }
    if (bytes != 0) {
        const std::uint8_t* data = block->GetData();
        if (data != nullptr) {
            std::memcpy(into, data, bytes);
        } else {
            std::memset(into, 0, bytes);
        }
    }
    *frames = capacity;
    return Ok;
}

bool ICapturerAudio::IsStreamLost() { return false; }

void ICapturerAudio::SetLowLatency(bool) {}

void ICapturerAudio::WaitForPacket(std::uint32_t timeoutMs) { Sleep(timeoutMs); }
