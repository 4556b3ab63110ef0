/// @file
/// A monotonic clock for the host's own timing: points on the steady clock,
/// signed spans between them, and two stopwatches.
#pragma once

#include <Quorvex/Sonara/Export.h>

#include <cstdint>
#include <optional>

namespace Quorvex {
namespace Util {

/// A point on the steady clock, in nanoseconds, or no point at all (an
/// invalid time). Only Now() makes a valid one.
class SONARA_API SteadyTime {
public:
    /// A signed span in nanoseconds. Operations on a span that holds no value
    /// raise "Invalid duration"; every span made through this interface holds
    /// one.
    class SONARA_API Duration {
    public:
        /// Zero.
        Duration();
        /// The same span.
        Duration(const Duration& other);
        /// Takes the other's span.
        Duration& operator=(const Duration& other);

        /// A span of so many microseconds (multiplied in 64 bits, wrapping on overflow).
        static Duration FromMicroseconds(std::int64_t microseconds);
        /// A span of so many milliseconds (multiplied in 64 bits, wrapping on overflow).
        static Duration FromMilliseconds(std::int64_t milliseconds);

        /// Whole microseconds, truncated toward zero.
        std::int64_t Microseconds() const;
        /// Whole milliseconds, truncated toward zero.
        std::int64_t Milliseconds() const;
        /// Whole microseconds, in seconds.
        double Seconds() const;

        /// Whether both spans are equally long.
        bool operator==(const Duration& other) const;
        /// Whether this span is shorter (more negative) than `other`.
        bool operator<(const Duration& other) const;
        /// Adds `other`, wrapping on overflow.
        Duration& operator+=(const Duration& other);
        /// Subtracts `other`, wrapping on overflow.
        Duration& operator-=(const Duration& other);

    private:
        friend class SteadyTime;
        friend struct SteadyTimeAccess;
        explicit Duration(std::int64_t nanoseconds);
        std::int64_t Value() const;

        std::optional<std::int64_t> m_nanoseconds;
    };

    /// An invalid time.
    SteadyTime();
    /// The same point, or an invalid time.
    SteadyTime(const SteadyTime& other);
    /// Takes the other's point (or its invalidity).
    SteadyTime& operator=(const SteadyTime& other);

    /// The current point of the steady clock.
    static SteadyTime Now();

    /// True when the object holds a time point.
    operator bool() const;
    /// This minus `other`; both must be valid ("Invalid time").
    Duration operator-(const SteadyTime& other) const;

private:
    friend struct SteadyTimeAccess;
    std::optional<std::int64_t> m_nanoseconds;
};

/// The sum of two spans, wrapping on overflow.
SONARA_API SteadyTime::Duration operator+(const SteadyTime::Duration& a, const SteadyTime::Duration& b);
/// `a` less `b`, wrapping on overflow.
SONARA_API SteadyTime::Duration operator-(const SteadyTime::Duration& a, const SteadyTime::Duration& b);

/// A stopwatch started on construction.
class SONARA_API SteadyTimer {
public:
    /// Started now.
    SteadyTimer();
    /// Started when `other` was.
    SteadyTimer(const SteadyTimer& other);
    /// Copies: the source keeps its start.
    SteadyTimer(SteadyTimer&& other);
    /// Takes the start of `other`.
    SteadyTimer& operator=(const SteadyTimer& other);
    /// Copies: the source keeps its start.
    SteadyTimer& operator=(SteadyTimer&& other);

    /// The time since the start.
    SteadyTime::Duration Elapsed() const;
    /// The time since the start, and a new start at the same reading of the
    /// clock, so nothing is lost between measurements.
    SteadyTime::Duration Restart();

private:
    SteadyTime m_start;
};

/// A stopwatch that can be paused, with separate totals of running and
/// paused time.
class SONARA_API SteadyTimerWithPause {
public:
    /// Running, both totals zero.
    SteadyTimerWithPause();
    /// The same state and totals, going on from them.
    SteadyTimerWithPause(const SteadyTimerWithPause& other);
    /// Copies: the source is left as it was.
    SteadyTimerWithPause(SteadyTimerWithPause&& other);
    /// Takes the state and totals of `other`.
    SteadyTimerWithPause& operator=(const SteadyTimerWithPause& other);
    /// Copies: the source is left as it was.
    SteadyTimerWithPause& operator=(SteadyTimerWithPause&& other);

    /// Stops the running total and starts the paused one; nothing when paused already.
    void Pause();
    /// Stops the paused total and starts the running one; nothing when running already.
    void Resume();
    /// Whether the timer is paused.
    bool IsPaused() const;

    /// Running time; stands still while paused.
    SteadyTime::Duration Elapsed() const;
    /// Paused time; stands still while running.
    SteadyTime::Duration PauseDuration() const;
    /// Returns Elapsed(), stores PauseDuration() through `pauseDuration` when
    /// it is not null, then starts over, running, with both totals zero.
    SteadyTime::Duration Restart(SteadyTime::Duration* pauseDuration);

private:
    bool m_paused;
    SteadyTimer m_segment;
    SteadyTime::Duration m_runningTotal;
    SteadyTime::Duration m_pausedTotal;
};

} // namespace Util
} // namespace Quorvex
