#include "Win/Reader/RoundBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

extern "C" {
#include <libavutil/mem.h>
}

namespace Quorvex {
namespace Sonara {

RoundBuffer::RoundBuffer(std::uint32_t bytesPerFrame, std::size_t reserveBytes) : bytesPerFrame_(bytesPerFrame)
{
    if (reserveBytes != 0) {
        data_ = static_cast<std::uint8_t*>(av_malloc(reserveBytes));
        capacity_ = data_ != nullptr ? reserveBytes : 0;
    }
}

RoundBuffer::~RoundBuffer()
{
    av_free(data_);
}

std::uint8_t* RoundBuffer::Extend(std::size_t bytes)
{
    if (bytes > std::numeric_limits<std::size_t>::max() / 2 - size_) {
        return nullptr;
    }
    const std::size_t needed = size_ + bytes;
    if (needed > capacity_) {
        const std::size_t grown = std::max(needed, capacity_ * 2);
        auto* moved = static_cast<std::uint8_t*>(av_realloc(data_, grown));
        if (moved == nullptr) {
            return nullptr;
        }
        data_ = moved;
        capacity_ = grown;
    }
    std::uint8_t* at = data_ + size_;
    size_ = needed;
    return at;
}

void RoundBuffer::Truncate(std::size_t bytes)
{
    size_ = std::min(size_, bytes);
}

void RoundBuffer::DropFrontFrames(std::uint32_t frames)
{
    const std::size_t bytes = static_cast<std::size_t>(frames) * bytesPerFrame_;
    if (bytes >= size_) {
        size_ = 0;
        return;
    }
    std::memmove(data_, data_ + bytes, size_ - bytes);
    size_ -= bytes;
}

} // namespace Sonara
} // namespace Quorvex
