// The host's steady clock: validity, truncation, wrap-free arithmetic and the
// two stopwatches.
#include <Quorvex/Exception.h>
#include <Quorvex/Util/SteadyTime.h>

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace Quorvex {
namespace Util {

// Reaches the representation to build the one value the interface cannot: a
// span without a value.
struct SteadyTimeAccess {
    static SteadyTime::Duration Empty()
    {
        SteadyTime::Duration empty;
        // A default span is zero, not empty, so the value has to be removed by hand.
        empty.m_nanoseconds.reset();
        return empty;
    }
};

} // namespace Util
} // namespace Quorvex

namespace {

using Quorvex::Util::SteadyTime;
using Quorvex::Util::SteadyTimeAccess;
using Quorvex::Util::SteadyTimer;
using Quorvex::Util::SteadyTimerWithPause;
using Duration = SteadyTime::Duration;

void Wait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Runs `body`, expects the library's invalid-value exception and returns its
// description after checking the call-stack record is there.
template <class Body>
std::string InvalidValueDescription(Body body)
{
    // Only the library's exception is caught; one of another type escapes and fails the test.
    try {
        body();
    } catch (const Quorvex::Exception& e) {
        // Boost returns null for a record that was not attached, so the pointer is checked before
        // it is read; EXPECT does not stop the function.
        const std::string* stack = boost::get_error_info<Quorvex::ErrorCallStack>(e);
        EXPECT_NE(nullptr, stack);
        if (stack != nullptr) {
            EXPECT_FALSE(stack->empty());
        }
        const std::string* description = boost::get_error_info<Quorvex::ErrorDescription>(e);
        return description != nullptr ? *description : std::string("<no description>");
    }
    // Neither marker text matches an expected description, so a missing exception or record fails
    // the caller's comparison.
    return "<nothing thrown>";
}

TEST(SteadyTime, OnlyNowIsValidAndInvalidOperandsRaiseInvalidTime)
{
    SteadyTime invalid;
    SteadyTime now = SteadyTime::Now();
    EXPECT_FALSE(invalid);
    EXPECT_TRUE(now);
    EXPECT_EQ("Invalid time", InvalidValueDescription([&] { (void)(now - invalid); }));
    EXPECT_EQ("Invalid time", InvalidValueDescription([&] { (void)(invalid - now); }));
    // Asks for "not less than zero" rather than "greater", since two readings close together may
    // be equal.
    EXPECT_FALSE(SteadyTime::Now() - now < Duration());

    SteadyTime copy;
    copy = now;
    EXPECT_TRUE(copy);
    EXPECT_EQ(Duration(), copy - now);
}

TEST(SteadyTime, ExceptionIsCaughtAsEveryBase)
{
    // Throws anew on each call, so each check below can catch the same exception through a
    // different base.
    auto raise = [] { (void)(SteadyTime::Now() - SteadyTime()); };
    EXPECT_THROW(raise(), Quorvex::Exception);
    EXPECT_THROW(raise(), std::exception);
    EXPECT_THROW(raise(), boost::exception);
}

TEST(SteadyTimeDuration, ConversionsTruncateTowardZero)
{
    struct Case {
        Duration value;
        long long micro;
        long long milli;
        double seconds;
    };
    // The negative rows tell truncation from flooring: -1500 microseconds must give -1
    // millisecond, where flooring would give -2.
    const Case cases[] = {
        {Duration(), 0, 0, 0.0},
        {Duration::FromMicroseconds(1500), 1500, 1, 0.0015},
        {Duration::FromMicroseconds(-1500), -1500, -1, -0.0015},
        {Duration::FromMilliseconds(2), 2000, 2, 0.002},
        {Duration::FromMilliseconds(-999), -999000, -999, -0.999},
        {Duration::FromMicroseconds(999), 999, 0, 0.000999},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.micro, c.value.Microseconds());
        EXPECT_EQ(c.milli, c.value.Milliseconds());
        EXPECT_DOUBLE_EQ(c.seconds, c.value.Seconds());
    }
}

TEST(SteadyTimeDuration, ArithmeticAndComparison)
{
    Duration a = Duration::FromMilliseconds(3);
    Duration b = Duration::FromMicroseconds(500);
    EXPECT_EQ(3500, (a + b).Microseconds());
    EXPECT_EQ(2500, (a - b).Microseconds());
    // Spans are signed: 500 - 3000 gives -2500 and does not wrap.
    EXPECT_EQ(-2500, (b - a).Microseconds());
    EXPECT_TRUE(b < a);
    EXPECT_FALSE(a < b);
    EXPECT_TRUE(a == Duration::FromMicroseconds(3000));
    Duration c = a;
    c += b;
    c -= a;
    // 3000 + 500 - 3000 leaves 500, which is b.
    EXPECT_TRUE(c == b);
    EXPECT_EQ(3000, a.Microseconds()); // the operands are untouched
}

TEST(SteadyTimeDuration, SpanWithoutValueRaisesInvalidDuration)
{
    Duration empty = SteadyTimeAccess::Empty();
    Duration one = Duration::FromMilliseconds(1);
    EXPECT_EQ("Invalid duration", InvalidValueDescription([&] { (void)empty.Microseconds(); }));
    EXPECT_EQ("Invalid duration", InvalidValueDescription([&] { (void)(one == empty); }));
    EXPECT_EQ("Invalid duration", InvalidValueDescription([&] { (void)(one + empty); }));
    // one is captured by reference, so a half-done update would show in the check that follows.
    EXPECT_EQ("Invalid duration", InvalidValueDescription([&] { one -= empty; }));
    EXPECT_EQ(1, one.Milliseconds()); // a failed update leaves the target as it was
}

TEST(SteadyTimer, RestartLosesNothingBetweenMeasurements)
{
    SteadyTimer timer;
    // Keeps the original start, so it goes on measuring across the restart of timer.
    SteadyTimer copy(timer);
    Wait(20);
    Duration first = timer.Restart();
    // The wait lasts at least 20 ms; the bound sits 1 ms lower to leave room for rounding. The
    // other lower bounds in these tests do the same.
    EXPECT_GE(first.Milliseconds(), 19);
    // Taken before the copy is read, so the copy's span cannot come out shorter merely because of
    // the order of the readings.
    Duration second = timer.Elapsed();
    // The copy started with the original: its time covers both segments.
    EXPECT_FALSE(copy.Elapsed() < first + second);
    EXPECT_TRUE(second < first);
}

TEST(SteadyTimerWithPause, PausedAndRunningTimeEachStandStillInTheOtherState)
{
    SteadyTimerWithPause timer;
    timer.Pause();
    EXPECT_TRUE(timer.IsPaused());
    Duration runningAtPause = timer.Elapsed();
    Wait(30);
    // The running time is frozen during a pause, so exact equality holds in spite of the wait.
    EXPECT_TRUE(timer.Elapsed() == runningAtPause);
    EXPECT_GE(timer.PauseDuration().Milliseconds(), 29);

    timer.Pause(); // again: changes nothing
    EXPECT_TRUE(timer.Elapsed() == runningAtPause);

    timer.Resume();
    EXPECT_FALSE(timer.IsPaused());
    // Read after Resume, when the finished pause no longer grows and can be compared exactly.
    Duration pausedAtResume = timer.PauseDuration();
    Wait(30);
    EXPECT_TRUE(timer.PauseDuration() == pausedAtResume);
    // Elapsed carries on from its value at the pause, so only the growth since then is measured.
    EXPECT_GE((timer.Elapsed() - runningAtPause).Milliseconds(), 29);

    timer.Resume(); // on a running timer: changes nothing
    EXPECT_TRUE(timer.PauseDuration() == pausedAtResume);
}

TEST(SteadyTimerWithPause, RestartReturnsTotalsAndLeavesTheTimerRunningFromZero)
{
    SteadyTimerWithPause timer;
    Wait(20);
    timer.Pause();
    Wait(20);
    // Read while paused, so the value stands still and Restart must return exactly this.
    Duration running = timer.Elapsed();
    Duration paused;
    // Returns the running total, writes the paused total through the pointer and ends the pause,
    // all in one call.
    Duration result = timer.Restart(&paused);
    EXPECT_TRUE(result == running);
    EXPECT_GE(paused.Milliseconds(), 19);
    EXPECT_FALSE(timer.IsPaused());
    EXPECT_TRUE(timer.PauseDuration() == Duration());
    // The bound lies under the 20 ms already run, so a total carried over the restart would fail
    // here.
    EXPECT_LT(timer.Elapsed().Milliseconds(), 15);

    timer.Pause();
    running = timer.Elapsed();
    // A null pointer is allowed: the paused total is then simply not reported.
    EXPECT_TRUE(timer.Restart(nullptr) == running);
    EXPECT_FALSE(timer.IsPaused());
}

TEST(SteadyTimerWithPause, CopiesAndMovesKeepTheSource)
{
    SteadyTimerWithPause timer;
    timer.Pause();
    SteadyTimerWithPause moved(std::move(timer));
    EXPECT_TRUE(moved.IsPaused());
    EXPECT_TRUE(timer.IsPaused()); // NOLINT(bugprone-use-after-move): a move copies
    SteadyTimerWithPause assigned;
    // assigned was never paused itself, so the state checked next can only have come from moved.
    assigned = moved;
    EXPECT_TRUE(assigned.IsPaused());
    SteadyTimerWithPause& self = assigned; // moved into itself, through another name
    assigned = std::move(self);
    EXPECT_TRUE(assigned.IsPaused());
}

} // namespace
