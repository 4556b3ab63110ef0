// A monotonic clock for the host's own timing: points on the steady clock,
// signed spans between them, and two stopwatches.
#pragma once

#include <Quorvex/Sonara/Export.h>

#include <cstdint>
#include <optional>

namespace Quorvex {
namespace Util {

// A point on the steady clock, in nanoseconds, or no point at all (an
// invalid time). Only Now() makes a valid one.
class SONARA_API SteadyTime {
public:
    // A signed span in nanoseconds. Operations on a span that holds no value
    // raise "Invalid duration"; every span made through this interface holds
    // one.
    class SONARA_API Duration {
    public:
        // Zero.
        Duration();
        Duration(const Duration& other);
        Duration& operator=(const Duration& other);

        // Multiply in 64 bits, wrapping on overflow.
        static Duration FromMicroseconds(std::int64_t microseconds);
        static Duration FromMilliseconds(std::int64_t milliseconds);

        // Truncated toward zero.
        std::int64_t Microseconds() const;
        std::int64_t Milliseconds() const;
        // Whole microseconds, in seconds.
        double Seconds() const;

        bool operator==(const Duration& other) const;
        bool operator<(const Duration& other) const;
        Duration& operator+=(const Duration& other);
        Duration& operator-=(const Duration& other);

    private:
        friend class SteadyTime;
        friend struct SteadyTimeAccess;
        explicit Duration(std::int64_t nanoseconds);
        std::int64_t Value() const;

        std::optional<std::int64_t> nanoseconds_;
    };

    // An invalid time.
    SteadyTime();
    SteadyTime(const SteadyTime& other);
    SteadyTime& operator=(const SteadyTime& other);

    static SteadyTime Now();

    // True when the object holds a time point.
    operator bool() const;
    // This minus `other`; both must be valid ("Invalid time").
    Duration operator-(const SteadyTime& other) const;

private:
    friend struct SteadyTimeAccess;
    std::optional<std::int64_t> nanoseconds_;
};

SONARA_API SteadyTime::Duration operator+(const SteadyTime::Duration& a, const SteadyTime::Duration& b);
SONARA_API SteadyTime::Duration operator-(const SteadyTime::Duration& a, const SteadyTime::Duration& b);

// A stopwatch started on construction.
class SONARA_API SteadyTimer {
public:
    SteadyTimer();
    SteadyTimer(const SteadyTimer& other);
    // Copies: the source keeps its start.
    SteadyTimer(SteadyTimer&& other);
    SteadyTimer& operator=(const SteadyTimer& other);
    SteadyTimer& operator=(SteadyTimer&& other);

    SteadyTime::Duration Elapsed() const;
    // The time since the start, and a new start at the same reading of the
    // clock, so nothing is lost between measurements.
    SteadyTime::Duration Restart();

private:
    SteadyTime start_;
};

// A stopwatch that can be paused, with separate totals of running and
// paused time.
class SONARA_API SteadyTimerWithPause {
public:
    // Running, both totals zero.
    SteadyTimerWithPause();
    SteadyTimerWithPause(const SteadyTimerWithPause& other);
    SteadyTimerWithPause(SteadyTimerWithPause&& other);
    SteadyTimerWithPause& operator=(const SteadyTimerWithPause& other);
    SteadyTimerWithPause& operator=(SteadyTimerWithPause&& other);

    // Each does nothing when the timer already is in that state.
    void Pause();
    void Resume();
    bool IsPaused() const;

    // Running time; stands still while paused.
    SteadyTime::Duration Elapsed() const;
    // Paused time; stands still while running.
    SteadyTime::Duration PauseDuration() const;
    // Returns Elapsed(), stores PauseDuration() through `pauseDuration` when
    // it is not null, then starts over, running, with both totals zero.
    SteadyTime::Duration Restart(SteadyTime::Duration* pauseDuration);

private:
    bool paused_;
    SteadyTimer segment_;
    SteadyTime::Duration runningTotal_;
    SteadyTime::Duration pausedTotal_;
};

} // namespace Util
} // namespace Quorvex
