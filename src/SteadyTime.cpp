/*
 * Measures time on the steady clock in signed 64-bit nanoseconds, from single durations up to a
 * timer that can be paused. A duration or time may hold no value, and arithmetic on such a one
 * throws instead of counting it as zero. SteadyTimerWithPause uses a SteadyTimer for the current
 * segment and adds each finished segment to a running or a paused total. Nothing here takes a
 * lock, so threads that share a timer must synchronise themselves.
 */
#include <Quorvex/Util/SteadyTime.h>

#include "Errors.h"

#include <boost/chrono/system_clocks.hpp>

namespace Quorvex {
namespace Util {

using Duration = SteadyTime::Duration;

namespace {

// Signed 64-bit arithmetic that wraps instead of overflowing.
std::int64_t WrapAdd(std::int64_t a, std::int64_t b)
{
    // Unsigned arithmetic wraps by definition, where signed overflow would be undefined. After the
    // cast back, the largest value plus 1 becomes the smallest.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t WrapSub(std::int64_t a, std::int64_t b)
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t WrapMul(std::int64_t a, std::int64_t b)
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

} // namespace

Duration::Duration() : m_nanoseconds(0) {}
Duration::Duration(std::int64_t nanoseconds) : m_nanoseconds(nanoseconds) {}
Duration::Duration(const Duration& other) = default;
Duration& Duration::operator=(const Duration& other) = default;

std::int64_t Duration::Value() const
{
    // Tests whether a value is present, not whether it is zero: Duration(0) passes. Comparisons,
    // conversions and sums read through here, so they throw on a duration without a value.
    if (!m_nanoseconds) {
        SONARA_THROW_INVALID("Invalid duration");
    }
    return *m_nanoseconds;
}

Duration Duration::FromMicroseconds(std::int64_t microseconds) { return Duration(WrapMul(microseconds, 1000)); }

Duration Duration::FromMilliseconds(std::int64_t milliseconds) { return Duration(WrapMul(milliseconds, 1000000)); }

// Division truncates toward zero: 1999 ns gives 1 and -1999 ns gives -1.
std::int64_t Duration::Microseconds() const { return Value() / 1000; }

std::int64_t Duration::Milliseconds() const { return Value() / 1000000; }

// Goes through whole microseconds, so anything finer is dropped: 1500999 ns gives 1500
// microseconds and then 0.0015.
double Duration::Seconds() const { return static_cast<double>(Microseconds()) / 1e6; }

bool Duration::operator==(const Duration& other) const { return Value() == other.Value(); }

bool Duration::operator<(const Duration& other) const { return Value() < other.Value(); }

Duration& Duration::operator+=(const Duration& other)
{
    m_nanoseconds = WrapAdd(Value(), other.Value());
    return *this;
}

Duration& Duration::operator-=(const Duration& other)
{
    m_nanoseconds = WrapSub(Value(), other.Value());
    return *this;
}

Duration operator+(const Duration& a, const Duration& b)
{
    Duration sum(a);
    sum += b;
    return sum;
}

Duration operator-(const Duration& a, const Duration& b)
{
    Duration difference(a);
    difference -= b;
    return difference;
}

SteadyTime::SteadyTime() = default;
SteadyTime::SteadyTime(const SteadyTime& other) = default;
SteadyTime& SteadyTime::operator=(const SteadyTime& other) = default;

SteadyTime SteadyTime::Now()
{
    SteadyTime now;
    now.m_nanoseconds =
        boost::chrono::duration_cast<boost::chrono::nanoseconds>(boost::chrono::steady_clock::now().time_since_epoch())
            .count();
    return now;
}

SteadyTime::operator bool() const { return m_nanoseconds.has_value(); }

Duration SteadyTime::operator-(const SteadyTime& other) const
{
    if (!m_nanoseconds || !other.m_nanoseconds) {
        SONARA_THROW_INVALID("Invalid time");
    }
    return Duration(WrapSub(*m_nanoseconds, *other.m_nanoseconds));
}

SteadyTimer::SteadyTimer() : m_start(SteadyTime::Now()) {}
SteadyTimer::SteadyTimer(const SteadyTimer& other) = default;
SteadyTimer::SteadyTimer(SteadyTimer&& other) : m_start(other.m_start) {}
SteadyTimer& SteadyTimer::operator=(const SteadyTimer& other) = default;
SteadyTimer& SteadyTimer::operator=(SteadyTimer&& other)
{
    m_start = other.m_start;
    return *this;
}

Duration SteadyTimer::Elapsed() const { return SteadyTime::Now() - m_start; }

Duration SteadyTimer::Restart()
{
    SteadyTime now = SteadyTime::Now();
    // One clock reading ends the old interval and starts the next, so consecutive restarts leave
    // no gap between them.
    Duration elapsed = now - m_start;
    m_start = now;
    return elapsed;
}

SteadyTimerWithPause::SteadyTimerWithPause() : m_paused(false) {}
SteadyTimerWithPause::SteadyTimerWithPause(const SteadyTimerWithPause& other) = default;
SteadyTimerWithPause::SteadyTimerWithPause(SteadyTimerWithPause&& other)
    : m_paused(other.m_paused), m_segment(other.m_segment), m_runningTotal(other.m_runningTotal),
      m_pausedTotal(other.m_pausedTotal)
{}
SteadyTimerWithPause& SteadyTimerWithPause::operator=(const SteadyTimerWithPause& other) = default;
SteadyTimerWithPause& SteadyTimerWithPause::operator=(SteadyTimerWithPause&& other)
{
    if (this != &other) {
        m_paused = other.m_paused;
        m_segment = other.m_segment;
        m_runningTotal = other.m_runningTotal;
        m_pausedTotal = other.m_pausedTotal;
    }
    return *this;
}

void SteadyTimerWithPause::Pause()
{
    // A second Pause must not close the segment again, or paused time would be added to the
    // running total.
    if (m_paused) {
        return;
    }
    m_paused = true;
    // Restart closes the running segment and opens the paused one at the same instant. After 3 s
    // running, 2 s paused and 1 s running again, Elapsed gives 3 + 1 = 4 s and PauseDuration 2 s.
    m_runningTotal += m_segment.Restart();
}

void SteadyTimerWithPause::Resume()
{
    if (!m_paused) {
        return;
    }
    m_paused = false;
    m_pausedTotal += m_segment.Restart();
}

bool SteadyTimerWithPause::IsPaused() const { return m_paused; }

Duration SteadyTimerWithPause::Elapsed() const
{
    return m_paused ? m_runningTotal : m_runningTotal + m_segment.Elapsed();
}

Duration SteadyTimerWithPause::PauseDuration() const
{
    return m_paused ? m_pausedTotal + m_segment.Elapsed() : m_pausedTotal;
}

Duration SteadyTimerWithPause::Restart(Duration* pauseDuration)
{
    // Both results must be read before the totals are cleared and the segment restarts. A paused
    // timer comes out running.
    Duration result = Elapsed();
    if (pauseDuration != nullptr) {
        *pauseDuration = PauseDuration();
    }
    m_pausedTotal = Duration();
    m_runningTotal = Duration();
    m_paused = false;
    m_segment.Restart();
    return result;
}

} // namespace Util
} // namespace Quorvex
