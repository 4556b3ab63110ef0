/*
 * Manages one growable byte run: Extend appends uninitialised space for the caller to fill, while
 * Truncate and DropFrontFrames shorten the run without releasing capacity.
 */
#include "Win/Reader/RoundBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

extern "C" {
#include <libavutil/mem.h>
}

namespace Quorvex {
namespace Sonara {

RoundBuffer::RoundBuffer(std::uint32_t bytesPerFrame, std::size_t reserveBytes) : m_bytesPerFrame(bytesPerFrame)
{
    if (reserveBytes != 0) {
        m_data = static_cast<std::uint8_t*>(av_malloc(reserveBytes));
        m_capacity = m_data != nullptr ? reserveBytes : 0;
    }
}

RoundBuffer::~RoundBuffer() { av_free(m_data); }

std::uint8_t* RoundBuffer::Extend(std::size_t bytes)
{
    // Keeps sizes within half the range, so the sum cannot wrap.
    if (bytes > std::numeric_limits<std::size_t>::max() / 2 - m_size) {
        return nullptr;
    }
    const std::size_t needed = m_size + bytes;
    if (needed > m_capacity) {
        // With capacity 4000 and size 3800, 400 more bytes need 4200 and get 8000.
        const std::size_t grown = std::max(needed, m_capacity * 2);
        auto* moved = static_cast<std::uint8_t*>(av_realloc(m_data, grown));
        if (moved == nullptr) {
            return nullptr;
        }
        // The block may have moved, so pointers from earlier Extend or GetData calls are no longer
        // valid.
        m_data = moved;
        m_capacity = grown;
    }
    std::uint8_t* at = m_data + m_size;
    m_size = needed;
    return at;
}

void RoundBuffer::Truncate(std::size_t bytes) { m_size = std::min(m_size, bytes); }

void RoundBuffer::DropFrontFrames(std::uint32_t frames)
{
    const std::size_t bytes = static_cast<std::size_t>(frames) * m_bytesPerFrame;
    if (bytes >= m_size) {
        m_size = 0;
        return;
    }
    // Source and target may overlap, which memcpy does not allow.
    std::memmove(m_data, m_data + bytes, m_size - bytes);
    m_size -= bytes;
}

} // namespace Sonara
} // namespace Quorvex
