/*
 * Tests the platform's Windows-style synchronisation layer on Linux threads: manual and auto-reset
 * Events, Semaphore, WaitAny over several objects, waits that an abort flag ends, recursive and
 * plain locks, and the tick counters. Race-sensitive tests first wait, through /proc/self/task,
 * until the waiting threads are really blocked in the kernel, and only then signal. Runner joins
 * its thread when its scope ends, so a block holding Runners finishes only after their work is
 * done, and the counters checked afterwards are final. Timeouts are milliseconds, as the
 * elapsed-tick checks show.
 */
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/abortflag.h"
#include "platform/core/event.h"
#include "platform/core/lock.h"
#include "platform/core/semaphore.h"
#include "platform/core/tick.h"

namespace {

// Runs f on a thread and joins it at scope end.
class Runner {
public:
    template <class F>
    explicit Runner(F&& f) : m_thread(std::forward<F>(f)) {}
    // Joining in the destructor means a thread body that never returns hangs the test at scope
    // end.
    ~Runner() { m_thread.join(); }

private:
    std::thread m_thread;
};

TEST(Event, ManualResetStaysSignalledAndWakesEveryWaiter)
{
    // The tests read the first argument as manual reset and the second as the initial state.
    Event ev(true, false);
    std::atomic<int> woken{0};
    {
        std::vector<std::thread> waiters;
        for (int i = 0; i < 4; ++i)
            waiters.emplace_back([&] {
                if (ev.Wait(INFINITE) == WAIT_OBJECT_0)
                    ++woken;
            });
        // Some waiters may reach Wait only after Set; a manual-reset event stays signalled, so
        // they pass anyway.
        ev.Set();
        for (auto& t : waiters)
            t.join();
    }
    EXPECT_EQ(woken.load(), 4);
    // Still signalled: waits keep succeeding until Reset.
    EXPECT_EQ(ev.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(ev.Wait(0), WAIT_OBJECT_0);
    ev.Reset();
    EXPECT_EQ(ev.Wait(0), WAIT_TIMEOUT);
    EXPECT_FALSE(ev.IsSet());
}

// True when the thread is asleep in the kernel (Linux: state 'S' in /proc)
// and stays asleep, not woken once, for 50 ms: blocked in its wait, not
// passing through a lock on its way there (an allocator's lock under the
// sanitizers sleeps too, but only for a moment).
std::string TaskFile(pid_t tid, const char* name)
{
    // Reads a whole file under /proc/self/task/<tid>/ into a string. The result is empty if the
    // file cannot be opened, for example after the thread has exited.
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/" + name);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Asleep(pid_t tid)
{
    const std::string stat = TaskFile(tid, "stat");
    // The name field in stat sits in parentheses and may itself hold ')' or spaces. The state is
    // therefore found after the last ')': in ") S ..." it is two characters past it.
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

std::string Wakeups(pid_t tid)
{
    const std::string status = TaskFile(tid, "status");
    // Returns the whole "voluntary_ctxt_switches:" line, or an empty string. Two equal reads show
    // the thread did not sleep and wake in between.
    const size_t at = status.find("voluntary_ctxt_switches:");
    return at == std::string::npos ? std::string() : status.substr(at, status.find('\n', at) - at);
}

bool ThreadIsBlocked(pid_t tid)
{
    if (!Asleep(tid))
        return false;
    const std::string before = Wakeups(tid);
    Sleep(50);
    // An empty or unreadable count never counts as blocked.
    return Asleep(tid) && !before.empty() && Wakeups(tid) == before;
}

// Set followed at once by Reset still releases everyone who was waiting,
// also inside WaitAny (a resume that is paused again right away must not be
// lost by a thread already waiting for it).
TEST(Event, ManualSetThenResetReleasesThoseAlreadyWaiting)
{
    Event ev(true, false), other(false, false);
    std::atomic<pid_t> tids[3] = {0, 0, 0};
    std::atomic<int> released{0};
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; ++i)
            threads.emplace_back([&, i] {
                tids[i] = static_cast<pid_t>(::syscall(SYS_gettid));
                // Thread 0 waits through WaitAny with ev at index 1, so its success value is
                // WAIT_OBJECT_0 + 1.
                const uint32_t r = i == 0 ? Waitable::WaitAny({&other, &ev}, 10000) : ev.Wait(10000);
                released += r == (i == 0 ? WAIT_OBJECT_0 + 1 : WAIT_OBJECT_0);
            });
        // Waits until each thread has published its tid (0 means not yet) and sits blocked, so Set
        // and Reset land while all three are inside their waits.
        for (auto& tid : tids)
            while (tid.load() == 0 || !ThreadIsBlocked(tid.load()))
                Sleep(1);
        ev.Set();
        // Reset comes at once; every waiter must still return success, not its 10 s timeout.
        ev.Reset();
        for (auto& t : threads)
            t.join();
    }
    EXPECT_EQ(released.load(), 3);
    // The event also stays reset afterwards.
    EXPECT_EQ(ev.Wait(0), WAIT_TIMEOUT);
}

TEST(Event, AutoResetReleasesOneWaiterPerSet)
{
    Event ev(false, false);
    // Set with nobody waiting leaves it signalled for the next waiter only.
    ev.Set();
    EXPECT_TRUE(ev.IsSet());
    EXPECT_TRUE(ev.IsSet()) << "IsSet must not consume the signal";
    EXPECT_EQ(ev.Wait(0), WAIT_OBJECT_0);
    // The first wait consumed the auto-reset signal.
    EXPECT_EQ(ev.Wait(0), WAIT_TIMEOUT);

    // Two waiters, one Set: exactly one of them gets through.
    std::atomic<int> woken{0};
    {
        Runner a([&] { woken += ev.Wait(400) == WAIT_OBJECT_0; });
        Runner b([&] { woken += ev.Wait(400) == WAIT_OBJECT_0; });
        // 50 ms gives both waiters time to block. Leaving the block joins both, the loser after
        // its 400 ms timeout, so woken is final.
        Sleep(50);
        ev.Set();
    }
    EXPECT_EQ(woken.load(), 1);
    // The single Set was consumed by the waiter that got through.
    EXPECT_FALSE(ev.IsSet());
}

TEST(Event, InitialStateAndDoubleSet)
{
    Event on(false, true);
    EXPECT_EQ(on.Wait(0), WAIT_OBJECT_0);
    Event ev(false, false);
    ev.Set();
    ev.Set();  // an event is not a counter
    EXPECT_EQ(ev.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(ev.Wait(0), WAIT_TIMEOUT);
}

TEST(Event, TimedWaitRunsItsTimeAndNoLonger)
{
    Event ev(true, false);
    const uint64_t start = GetTickCount64();
    // The wait must last its full 60 ms before timing out.
    EXPECT_EQ(ev.Wait(60), WAIT_TIMEOUT);
    EXPECT_GE(GetTickCount64() - start, 60u);

    // A Set during a timed wait ends it with success.
    Runner r([&] {
        Sleep(30);
        ev.Set();
    });
    // The helper sets after about 30 ms; the 10 s limit only guards against a hang.
    EXPECT_EQ(ev.Wait(10000), WAIT_OBJECT_0);
}

TEST(Event, WaitAnyGivesLowestSignalledIndexAndConsumesOnlyIt)
{
    Event a(false, false), b(false, false), c(true, false);
    b.Set();
    c.Set();
    // a is unset, b is auto-reset and c is manual-reset. Index 1 is the lowest signalled one, so b
    // wins and is consumed while c stays set.
    EXPECT_EQ(Waitable::WaitAny({&a, &b, &c}, 0), WAIT_OBJECT_0 + 1);
    EXPECT_FALSE(b.IsSet()) << "auto-reset winner consumed";
    EXPECT_TRUE(c.IsSet()) << "other signalled objects untouched";
    EXPECT_EQ(Waitable::WaitAny({&a, &b, &c}, 0), WAIT_OBJECT_0 + 2);
    EXPECT_TRUE(c.IsSet()) << "manual-reset winner stays signalled";
    c.Reset();
    // Nothing is signalled now, so the 40 ms wait times out.
    EXPECT_EQ(Waitable::WaitAny({&a, &b, &c}, 40), WAIT_TIMEOUT);
}

TEST(Event, WaitAnyWakesWhenAnotherThreadSignals)
{
    Event stop(true, false), data(false, false);
    Semaphore slots(0, 10);
    // which selects the object the helper signals. The Runner joins at the end of each round, so
    // the rounds never overlap.
    for (int which = 0; which < 3; ++which) {
        Runner r([&] {
            Sleep(20);
            if (which == 0)
                stop.Set();
            else if (which == 1)
                data.Set();
            else
                slots.Release();
        });
        const uint32_t res = Waitable::WaitAny({&stop, &data, &slots}, INFINITE);
        EXPECT_EQ(res, WAIT_OBJECT_0 + static_cast<uint32_t>(which));
        // stop is manual-reset and would otherwise win every later round at index 0.
        stop.Reset();
    }
    // The WaitAny that won through slots took the single count Release added.
    EXPECT_EQ(slots.Count(), 0);
}

TEST(Event, WaitAnyRejectsBadLists)
{
    Event a;
    std::vector<Waitable*> none;
    // An empty list, a NULL entry, and one entry past MAXIMUM_WAIT_OBJECTS each give WAIT_FAILED.
    EXPECT_EQ(Waitable::WaitAny(none, 0), WAIT_FAILED);
    EXPECT_EQ(Waitable::WaitAny({&a, nullptr}, 0), WAIT_FAILED);
    std::vector<Waitable*> many(MAXIMUM_WAIT_OBJECTS + 1, &a);
    EXPECT_EQ(Waitable::WaitAny(many, 0), WAIT_FAILED);
}

// Many threads hammer WaitAny registrations while others signal: every
// signal of the auto-reset event is taken exactly once.
TEST(Event, WaitAnyStressEverySignalTakenOnce)
{
    // The producer waits for an ack before each further Set. An auto-reset event holds at most one
    // signal, so Sets never merge, and a lost one shows as a 5 s ack timeout. A signal taken twice
    // would push taken past kSignals.
    constexpr int kSignals = 2000;
    Event work(false, false), stop(true, false);
    Semaphore acks(0, kSignals);
    std::atomic<int> taken{0};
    std::vector<std::thread> consumers;
    for (int i = 0; i < 4; ++i)
        consumers.emplace_back([&] {
            for (;;) {
                const uint32_t r = Waitable::WaitAny({&stop, &work}, 5000);
                // Consumers leave on stop (index 0), or after 5 s without any signal.
                if (r == WAIT_OBJECT_0 || r == WAIT_TIMEOUT)
                    return;
                ++taken;
                acks.Release();
            }
        });
    for (int i = 0; i < kSignals; ++i) {
        work.Set();
        ASSERT_EQ(acks.Wait(5000), WAIT_OBJECT_0) << "signal " << i << " lost";
    }
    stop.Set();
    for (auto& t : consumers)
        t.join();
    EXPECT_EQ(taken.load(), kSignals);
}

TEST(Semaphore, CountsAndRefusesToPassItsMaximum)
{
    Semaphore s(1, 3);
    long prev = -1;
    // Release(2) from count 1 reports the previous count 1 and reaches the maximum 3.
    EXPECT_TRUE(s.Release(2, &prev));
    EXPECT_EQ(prev, 1);
    EXPECT_FALSE(s.Release(1, &prev)) << "would exceed the maximum";
    // A refused Release still reports the current count, 3.
    EXPECT_EQ(prev, 3);
    EXPECT_EQ(s.Count(), 3);
    EXPECT_FALSE(s.Release(0));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(s.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(s.Wait(20), WAIT_TIMEOUT);

    // An initial count of 9 above the maximum of 2 is clamped to 2.
    Semaphore clamped(9, 2);
    EXPECT_EQ(clamped.Count(), 2);
}

TEST(Semaphore, ReleaseOfSeveralWakesSeveralWaiters)
{
    Semaphore s(0, 10);
    std::atomic<int> got{0};
    {
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&] { got += s.Wait(5000) == WAIT_OBJECT_0; });
        // The 20 ms sleep lets all three waiters block, so the single Release(3) has to wake each
        // of them.
        Sleep(20);
        EXPECT_TRUE(s.Release(3));
        for (auto& t : waiters)
            t.join();
    }
    EXPECT_EQ(got.load(), 3);
}

TEST(AbortFlag, FlagEndsAnInfiniteWait)
{
    Event never(true, false);
    AbortFlag flag;
    EXPECT_FALSE(AbortRequested(flag.Get()));
    // A NULL flag pointer reads as not aborted.
    EXPECT_FALSE(AbortRequested(nullptr));
    Runner r([&] {
        Sleep(30);
        flag.Set();
    });
    const uint64_t start = GetTickCount64();
    // The event is never set, so only the flag can end this INFINITE wait.
    EXPECT_EQ(WaitOrAbort(never, INFINITE, flag.Get()), WAIT_ABORTED);
    // Seen within one poll period (plus scheduling slack).
    EXPECT_LT(GetTickCount64() - start, 5000u);
}

TEST(AbortFlag, WaitOrAbortResults)
{
    Event ev(true, false);
    // A plain int serves as the flag that WaitOrAbort, SetAbortFlag and ClearAbortFlag take by
    // pointer.
    int flag = 0;
    EXPECT_EQ(WaitOrAbort(ev, 30, &flag), WAIT_TIMEOUT);
    // A NULL flag pointer makes this a plain timed wait.
    EXPECT_EQ(WaitOrAbort(ev, 0, nullptr), WAIT_TIMEOUT);
    ev.Set();
    EXPECT_EQ(WaitOrAbort(ev, INFINITE, &flag), WAIT_OBJECT_0);
    SetAbortFlag(&flag);
    EXPECT_EQ(WaitOrAbort(ev, INFINITE, &flag), WAIT_ABORTED) << "abort is checked first";
    // SleepOrAbort returns false when the flag ends the sleep and true when the full time passes.
    EXPECT_FALSE(SleepOrAbort(10000, &flag));
    ClearAbortFlag(&flag);
    EXPECT_TRUE(SleepOrAbort(10, &flag));
}

TEST(AbortFlag, SleepOrAbortEndsEarlyWhenFlagSet)
{
    AbortFlag flag;
    Runner r([&] {
        Sleep(30);
        flag.Set();
    });
    EXPECT_FALSE(SleepOrAbort(60000, flag.Get()));
}

TEST(Locks, CriticalSectionIsRecursivePlainLockExcludes)
{
    CCriticalSection cs;
    {
        CAutoLock outer(cs);
        CAutoLock inner(&cs);  // the owner may enter again
        // The owner's TryLock succeeds again; the matching Unlock keeps the lock count balanced
        // before both guards release.
        EXPECT_TRUE(cs.TryLock());
        cs.Unlock();
    }
    CPlainLock lock;
    long counter = 0;
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&] {
                for (int j = 0; j < 10000; ++j) {
                    // The plain lock excludes the other threads, so none of the 4 × 10000
                    // increments is lost, giving 40000.
                    CAutoLock g(lock);
                    ++counter;
                }
            });
        for (auto& t : threads)
            t.join();
    }
    EXPECT_EQ(counter, 40000);
    std::scoped_lock both(cs, lock);  // Lockable for the standard guards
}

TEST(Tick, SteadyAndWrapsAsUnsigned)
{
    const uint64_t a = GetTickCount64();
    const uint32_t a32 = GetTickCount();
    Sleep(15);
    EXPECT_GE(GetTickCount64() - a, 15u);
    // The 32-bit difference is taken as unsigned, so it stays right across a wrap. For example,
    // 0xFFFFFFF0 followed by 0x10 gives 0x20 = 32.
    EXPECT_GE(static_cast<uint32_t>(GetTickCount() - a32), 15u);
}

}  // namespace
