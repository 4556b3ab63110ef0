// The bytes of one capture round: packets are copied into it straight from
// the back-end, and the host's block is made over it without another copy.
#pragma once

#include "Win/CapturerAudio/CapturerAudio.h"

#include <Quorvex/Proc/Data.h>
#include <Quorvex/RefCountable.h>

#include <cstddef>
#include <cstdint>

namespace Quorvex {
namespace Sonara {

// Allocated through the converter library's allocator, whose limits apply.
class RoundBuffer final : public RefCounted<Proc::IBuffer>, public CapturerAudio::IPacketSink {
public:
    // Room for `reserveBytes` from the start (none when the allocation
    // fails; Extend then tries again).
    RoundBuffer(std::uint32_t bytesPerFrame, std::size_t reserveBytes);
    ~RoundBuffer() override;
    RoundBuffer(const RoundBuffer&) = delete;
    RoundBuffer& operator=(const RoundBuffer&) = delete;

    std::size_t GetSize() const override { return m_size; }
    void* GetData() const override { return m_data; }

    std::uint32_t BytesPerFrame() const override { return m_bytesPerFrame; }
    // Grows by doubling; null, with the run unchanged, when out of memory.
    std::uint8_t* Extend(std::size_t bytes) override;
    void Retract(std::size_t bytes) override { m_size = bytes < m_size ? m_size - bytes : 0; }

    std::uint32_t Frames() const
    {
        return m_bytesPerFrame == 0 ? 0 : static_cast<std::uint32_t>(m_size / m_bytesPerFrame);
    }
    std::size_t Capacity() const { return m_capacity; }
    // Keeps the first `bytes` bytes (at most the size).
    void Truncate(std::size_t bytes);
    // Removes the first `frames` frames (all of them when there are fewer).
    void DropFrontFrames(std::uint32_t frames);

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    std::uint32_t m_bytesPerFrame;
};

} // namespace Sonara
} // namespace Quorvex
