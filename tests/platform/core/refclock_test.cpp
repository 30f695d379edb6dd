/*
 * Tests of two reference clocks that fire one-shot advice (AdviseTime sets an event at base plus
 * offset) and periodic advice (AdvisePeriodic releases a semaphore once per period), and that wake
 * WaitUntil callers. The virtual clock moves only when the test calls Advance or SetTime, so every
 * due time is hit exactly and at once. The system clock runs on real time through a helper thread,
 * so its tests wait with generous timeouts and check only order and lower bounds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/core/refclock.h"
#include "platform/core/tick.h"

namespace {

constexpr REFERENCE_TIME kMs = MILLISECONDS;

TEST(VirtualClock, AdviseTimeFiresExactlyWhenTheClockPassesBasePlusOffset)
{
    // Starting at 1000 ms makes this advice due at 1040 ms.
    VirtualReferenceClock clock(1000 * kMs);
    Event ev(false, false);
    ClockAdviseCookie cookie = 0;
    ASSERT_TRUE(clock.AdviseTime(clock.GetTime(), 40 * kMs, &ev, &cookie));
    EXPECT_NE(cookie, 0u);

    // At 40 ms less one unit the due time is not yet reached; it fires only once time equals base
    // plus offset.
    clock.Advance(40 * kMs - 1);
    EXPECT_FALSE(ev.IsSet()) << "one 100-ns unit early";
    clock.Advance(1);
    EXPECT_TRUE(ev.IsSet());
    // Once fired, the cookie names no advice, so Unadvise reports false.
    EXPECT_FALSE(clock.Unadvise(cookie)) << "a fired one-shot advice is forgotten";
}

TEST(VirtualClock, AdviceAlreadyDueFiresAtOnceAndUnadviseCancels)
{
    VirtualReferenceClock clock(1000 * kMs);
    Event past(false, false), later(false, false);
    // A base of 500 ms is already behind the 1000 ms clock, so the event is set inside AdviseTime
    // itself.
    ASSERT_TRUE(clock.AdviseTime(500 * kMs, 0, &past, nullptr));
    EXPECT_TRUE(past.IsSet());

    ClockAdviseCookie cookie = 0;
    ASSERT_TRUE(clock.AdviseTime(clock.GetTime(), 10 * kMs, &later, &cookie));
    EXPECT_TRUE(clock.Unadvise(cookie));
    clock.Advance(100 * kMs);
    EXPECT_FALSE(later.IsSet());
}

TEST(VirtualClock, AdviseRejectsBadArguments)
{
    VirtualReferenceClock clock;
    Event ev;
    Semaphore sem(0, 1);
    // Starting at 99 shows that each rejected call writes 0 into the cookie.
    ClockAdviseCookie cookie = 99;
    struct Case {
        REFERENCE_TIME base, offset;
        Event* event;
    } cases[] = {
        {0, 10, &ev},             // base must be positive
        {10, -1, &ev},            // negative offset
        {INT64_MAX, 1, &ev},      // overflowing sum
        {10, 10, nullptr},        // nothing to signal
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(clock.AdviseTime(c.base, c.offset, c.event, &cookie));
        EXPECT_EQ(cookie, 0u);
    }
    EXPECT_FALSE(clock.AdvisePeriodic(10, 0, &sem, &cookie));
    EXPECT_FALSE(clock.AdvisePeriodic(-1, 10, &sem, &cookie));
    EXPECT_FALSE(clock.AdvisePeriodic(10, 10, nullptr, &cookie));
}

TEST(VirtualClock, PeriodicAdviceReleasesOncePerPeriodUpToTheSemaphoreMaximum)
{
    VirtualReferenceClock clock(100 * kMs);
    Semaphore ticks(0, 3);
    ClockAdviseCookie cookie = 0;
    // The clock is at 100 ms and the start is 110 ms, so releases fall due at 110, 120, 130 and so
    // on.
    ASSERT_TRUE(clock.AdvisePeriodic(110 * kMs, 10 * kMs, &ticks, &cookie));
    clock.Advance(9 * kMs);
    EXPECT_EQ(ticks.Count(), 0);
    clock.Advance(1 * kMs);  // 110: the start time itself
    EXPECT_EQ(ticks.Count(), 1);
    clock.Advance(15 * kMs);  // 125: 120 passed
    EXPECT_EQ(ticks.Count(), 2);
    // Moving to 225 ms passes ten due times, but the count stops at the semaphore's maximum of 3.
    clock.Advance(100 * kMs);  // many periods, capped by the maximum
    EXPECT_EQ(ticks.Count(), 3);
    // Empties the semaphore with zero-timeout waits, so the next check counts only new releases.
    while (ticks.Wait(0) == WAIT_OBJECT_0) {
    }
    // At 235 ms there is exactly one release, so the periods skipped in the jump were not kept for
    // later.
    clock.Advance(10 * kMs);  // next period after the big jump
    EXPECT_EQ(ticks.Count(), 1);
    EXPECT_TRUE(clock.Unadvise(cookie));
    clock.Advance(100 * kMs);
    EXPECT_EQ(ticks.Count(), 1);
}

TEST(VirtualClock, TimeNeverRunsBackwards)
{
    // Setting an earlier time or advancing by a negative amount leaves the clock at 50.
    VirtualReferenceClock clock(50);
    clock.SetTime(40);
    EXPECT_EQ(clock.GetTime(), 50);
    clock.Advance(-5);
    EXPECT_EQ(clock.GetTime(), 50);
    clock.SetTime(70);
    EXPECT_EQ(clock.GetTime(), 70);
}

TEST(VirtualClock, WaiterWakesWhenTheTestAdvancesPastItsDueTime)
{
    VirtualReferenceClock clock(1000 * kMs);
    const REFERENCE_TIME due = clock.GetTime() + 30 * kMs;
    std::atomic<uint32_t> result{0xDEAD};
    Event waiting(true, false);
    std::thread waiter([&] {
        waiting.Set();
        result = clock.WaitUntil(due, nullptr, 10000);
    });
    // Advancing only after the waiter has started makes the advances below fall during its wait.
    waiting.Wait(INFINITE);
    clock.Advance(10 * kMs);
    // Gives a wrongly woken waiter time to store its result before the check.
    Sleep(20);
    EXPECT_EQ(result.load(), 0xDEADu) << "woke before its time";
    clock.Advance(20 * kMs);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
    EXPECT_EQ(clock.WaitUntil(due, nullptr, 0), WAIT_OBJECT_0) << "a past time returns at once";
}

TEST(VirtualClock, StopEventEndsAClockWait)
{
    VirtualReferenceClock clock;
    Event stop(true, false);
    std::thread stopper([&] {
        Sleep(20);
        stop.Set();
    });
    // Nothing advances this clock, so only the stop event, the second object, can end the wait.
    EXPECT_EQ(clock.WaitUntil(clock.GetTime() + UNITS, &stop, INFINITE), WAIT_OBJECT_0 + 1);
    stopper.join();
    // Without a stop event, the 20 timeout ends the wait.
    EXPECT_EQ(clock.WaitUntil(clock.GetTime() + UNITS, nullptr, 20), WAIT_TIMEOUT);
}

TEST(SystemClock, AdviceIsDeliveredOnTheRealClock)
{
    SystemReferenceClock clock;
    const REFERENCE_TIME t0 = clock.GetTime();
    EXPECT_GT(t0, 0);
    Event ev(false, false);
    ASSERT_TRUE(clock.AdviseTime(t0, 20 * kMs, &ev, nullptr));
    ASSERT_EQ(ev.Wait(10000), WAIT_OBJECT_0);
    EXPECT_GE(clock.GetTime() - t0, 20 * kMs);

    // A later advice added while the helper sleeps toward an earlier... and
    // the reverse: the nearer one must not wait for the farther one.
    Event far(false, false), near(false, false);
    ClockAdviseCookie farCookie = 0;
    ASSERT_TRUE(clock.AdviseTime(clock.GetTime(), 3600 * UNITS, &far, &farCookie));
    ASSERT_TRUE(clock.AdviseTime(clock.GetTime(), 10 * kMs, &near, nullptr));
    EXPECT_EQ(near.Wait(10000), WAIT_OBJECT_0);
    EXPECT_FALSE(far.IsSet());
    EXPECT_TRUE(clock.Unadvise(farCookie));

    Semaphore ticks(0, 100);
    ClockAdviseCookie periodic = 0;
    // Three releases within the timeouts show the period repeats on real time.
    ASSERT_TRUE(clock.AdvisePeriodic(clock.GetTime(), 5 * kMs, &ticks, &periodic));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ticks.Wait(10000), WAIT_OBJECT_0);
    EXPECT_TRUE(clock.Unadvise(periodic));
}

TEST(SystemClock, DestroyedWithPendingAdvice)
{
    Event ev;
    {
        SystemReferenceClock clock;
        ASSERT_TRUE(clock.AdviseTime(clock.GetTime(), 3600 * UNITS, &ev, nullptr));
    }  // the helper thread must end and be joined here
    {
        SystemReferenceClock clock;  // advice far beyond any single sleep
        // Advice this far ahead must not keep the clock from being destroyed while the helper is
        // sleeping.
        ASSERT_TRUE(clock.AdviseTime(clock.GetTime(), INT64_MAX / 2, &ev, nullptr));
        Sleep(20);
    }
    // Neither clock set the event before it was destroyed.
    EXPECT_FALSE(ev.IsSet());
}

}  // namespace
