/*
 * Measures elapsed time on the steady clock in signed 64-bit nanoseconds. A SteadyTime is one
 * clock reading, subtracting two gives a Duration, and the timers are built on that.
 * SteadyTimerWithPause adds up running and paused time separately, using a single segment timer
 * for the stretch since the last switch. Duration arithmetic wraps on overflow, and reading a
 * missing value throws.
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
    // Signed overflow is undefined in C++ while unsigned arithmetic is modulo 2^64: the largest
    // value plus 1 comes back as the smallest.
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

Duration::Duration() : nanoseconds_(0) {}
Duration::Duration(std::int64_t nanoseconds) : nanoseconds_(nanoseconds) {}
Duration::Duration(const Duration& other) = default;
Duration& Duration::operator=(const Duration& other) = default;

// Comparisons, unit conversions, += and -= read through here, so an operand without a value throws
// instead of counting as 0.
std::int64_t Duration::Value() const
{
    if (!nanoseconds_) {
        SONARA_THROW_INVALID("Invalid duration");
    }
    return *nanoseconds_;
}

Duration Duration::FromMicroseconds(std::int64_t microseconds) { return Duration(WrapMul(microseconds, 1000)); }

Duration Duration::FromMilliseconds(std::int64_t milliseconds) { return Duration(WrapMul(milliseconds, 1000000)); }

// Division truncates toward zero: 1999 ns gives 1 and -1999 ns gives -1.
std::int64_t Duration::Microseconds() const { return Value() / 1000; }

std::int64_t Duration::Milliseconds() const { return Value() / 1000000; }

// Goes through whole microseconds, so the remainder is dropped: 1500999 ns gives 0.0015.
double Duration::Seconds() const { return static_cast<double>(Microseconds()) / 1e6; }

bool Duration::operator==(const Duration& other) const { return Value() == other.Value(); }

bool Duration::operator<(const Duration& other) const { return Value() < other.Value(); }

Duration& Duration::operator+=(const Duration& other)
{
    nanoseconds_ = WrapAdd(Value(), other.Value());
    return *this;
}

Duration& Duration::operator-=(const Duration& other)
{
    nanoseconds_ = WrapSub(Value(), other.Value());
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
    // The clock's epoch is arbitrary, so the count means something only next to another reading of
    // the same clock.
    now.nanoseconds_ = boost::chrono::duration_cast<boost::chrono::nanoseconds>(
                           boost::chrono::steady_clock::now().time_since_epoch())
                           .count();
    return now;
}

SteadyTime::operator bool() const { return nanoseconds_.has_value(); }

Duration SteadyTime::operator-(const SteadyTime& other) const
{
    if (!nanoseconds_ || !other.nanoseconds_) {
        SONARA_THROW_INVALID("Invalid time");
    }
    return Duration(WrapSub(*nanoseconds_, *other.nanoseconds_));
}

SteadyTimer::SteadyTimer() : start_(SteadyTime::Now()) {}
SteadyTimer::SteadyTimer(const SteadyTimer& other) = default;
// Moving copies the start, so the source timer goes on measuring as before.
SteadyTimer::SteadyTimer(SteadyTimer&& other) : start_(other.start_) {}
SteadyTimer& SteadyTimer::operator=(const SteadyTimer& other) = default;
SteadyTimer& SteadyTimer::operator=(SteadyTimer&& other)
{
    start_ = other.start_;
    return *this;
}

Duration SteadyTimer::Elapsed() const { return SteadyTime::Now() - start_; }

Duration SteadyTimer::Restart()
{
    // A single reading ends this interval and starts the next, so no time is lost between
    // successive laps.
    SteadyTime now = SteadyTime::Now();
    Duration elapsed = now - start_;
    start_ = now;
    return elapsed;
}

SteadyTimerWithPause::SteadyTimerWithPause() : paused_(false) {}
SteadyTimerWithPause::SteadyTimerWithPause(const SteadyTimerWithPause& other) = default;
SteadyTimerWithPause::SteadyTimerWithPause(SteadyTimerWithPause&& other)
    : paused_(other.paused_), segment_(other.segment_), runningTotal_(other.runningTotal_),
      pausedTotal_(other.pausedTotal_)
{
}
SteadyTimerWithPause& SteadyTimerWithPause::operator=(const SteadyTimerWithPause& other) = default;
SteadyTimerWithPause& SteadyTimerWithPause::operator=(SteadyTimerWithPause&& other)
{
    if (this != &other) {
        paused_ = other.paused_;
        segment_ = other.segment_;
        runningTotal_ = other.runningTotal_;
        pausedTotal_ = other.pausedTotal_;
    }
    return *this;
}

void SteadyTimerWithPause::Pause()
{
    // A second Pause must not restart the segment, or paused time would be added to the running
    // total.
    if (paused_) {
        return;
    }
    paused_ = true;
    // Banks the running stretch and begins the paused one at the same instant. After 5 s running,
    // 2 s paused and 3 s running again, runningTotal_ is 5 s, pausedTotal_ is 2 s and Elapsed
    // gives 5 + 3 = 8 s.
    runningTotal_ += segment_.Restart();
}

void SteadyTimerWithPause::Resume()
{
    if (!paused_) {
        return;
    }
    paused_ = false;
    pausedTotal_ += segment_.Restart();
}

bool SteadyTimerWithPause::IsPaused() const { return paused_; }

Duration SteadyTimerWithPause::Elapsed() const
{
    return paused_ ? runningTotal_ : runningTotal_ + segment_.Elapsed();
}

Duration SteadyTimerWithPause::PauseDuration() const
{
    return paused_ ? pausedTotal_ + segment_.Elapsed() : pausedTotal_;
}

Duration SteadyTimerWithPause::Restart(Duration* pauseDuration)
{
    // Both results are read before the reset below, while paused_ still tells which total the open
    // segment belongs to.
    Duration result = Elapsed();
    if (pauseDuration != nullptr) {
        *pauseDuration = PauseDuration();
    }
    pausedTotal_ = Duration();
    runningTotal_ = Duration();
    // The timer runs again from here even if it was paused.
    paused_ = false;
    segment_.Restart();
    return result;
}

} // namespace Util
} // namespace Quorvex
