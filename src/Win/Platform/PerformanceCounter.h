// The performance counter, as the reader's capture thread measures its
// rounds, its silence and its retries with it.
#pragma once

#include "Win/Platform/WindowsApi.h"

#include <cstdint>

namespace Quorvex {
namespace Sonara {
namespace PerformanceCounter {

inline std::uint64_t Now()
{
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return static_cast<std::uint64_t>(now.QuadPart);
}

// Ticks a second; 1 when the platform reports no frequency, so that no
// division is by zero.
inline double TicksPerSecond()
{
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart > 0 ? static_cast<double>(frequency.QuadPart) : 1.0;
}

// Milliseconds from `start` to now; 0 when the start lies ahead.
inline double ElapsedMs(std::uint64_t start, double ticksPerSecond)
{
    const std::uint64_t now = Now();
    return now > start ? static_cast<double>(now - start) * 1000.0 / ticksPerSecond : 0.0;
}

// The counter's value `ms` milliseconds after `from`.
inline std::uint64_t TicksAfter(std::uint64_t from, double ms, double ticksPerSecond)
{
    return from + static_cast<std::uint64_t>(ms / 1000.0 * ticksPerSecond);
}

} // namespace PerformanceCounter
} // namespace Sonara
} // namespace Quorvex
