/*
 * Keeps advice requests in a map keyed by increasing cookies under m_adviseMutex and fires them
 * from FireDue, which each clock type calls whenever its time may have moved. Add stores an advice
 * and then calls OnAdviseAdded outside the lock. The system clock's override starts or wakes one
 * helper thread, which loops calling FireDue and sleeping until the earliest pending time or a new
 * advice. The virtual clock fires at once in that hook and again inside Advance and SetTime.
 * One-shot advice is erased once fired, while periodic advice stays and moves its due time
 * forward.
 */
#include "platform/core/refclock.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <thread>

ReferenceClock::~ReferenceClock() = default;

bool ReferenceClock::Add(Advice advice, ClockAdviseCookie* cookie)
{
    ClockAdviseCookie c;
    {
        std::lock_guard<std::mutex> lock(m_adviseMutex);
        // Cookies start at 1 and only increase, so the 0 that the advise functions store on
        // failure never names a stored advice.
        c = m_nextCookie++;
        m_advices.emplace(c, advice);
    }
    if (cookie != nullptr)
        *cookie = c;
    // Called after the lock is released: the virtual clock's override calls FireDue, which locks
    // m_adviseMutex again, and a std::mutex cannot be locked twice by one thread.
    OnAdviseAdded();
    return true;
}

bool ReferenceClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, Event* event,
                                ClockAdviseCookie* cookie)
{
    // Cleared first so that every failure path below leaves the caller holding 0.
    if (cookie != nullptr)
        *cookie = 0;
    REFERENCE_TIME due;
    // The sum is computed into due with an overflow check, so for example baseTime 10 with
    // streamTime INT64_MAX fails instead of wrapping to a time in the past.
    if (event == nullptr || baseTime <= 0 || streamTime < 0 ||
        __builtin_add_overflow(baseTime, streamTime, &due))
        return false;
    Advice a;
    a.due = due;
    a.event = event;
    return Add(a, cookie);
}

bool ReferenceClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME period,
                                    Semaphore* semaphore, ClockAdviseCookie* cookie)
{
    if (cookie != nullptr)
        *cookie = 0;
    if (semaphore == nullptr || startTime < 0 || period <= 0)
        return false;
    Advice a;
    a.due = startTime;
    a.period = period;
    a.semaphore = semaphore;
    return Add(a, cookie);
}

bool ReferenceClock::Unadvise(ClockAdviseCookie cookie)
{
    std::lock_guard<std::mutex> lock(m_adviseMutex);
    return m_advices.erase(cookie) != 0;
}

REFERENCE_TIME ReferenceClock::FireDue(REFERENCE_TIME now)
{
    std::lock_guard<std::mutex> lock(m_adviseMutex);
    REFERENCE_TIME next = INT64_MAX;
    for (auto it = m_advices.begin(); it != m_advices.end();) {
        Advice& a = it->second;
        // Advice that is not yet due only lowers the earliest pending time that is returned.
        if (a.due > now) {
            next = std::min(next, a.due);
            ++it;
            continue;
        }
        // One-shot advice sets its event and is erased, so a later Unadvise of its cookie returns
        // false.
        if (a.period == 0) {
            a.event->Set();
            it = m_advices.erase(it);
            continue;
        }
        // One release per period that passed; the semaphore's maximum caps
        // how many of them it can hold.
        const REFERENCE_TIME passed = (now - a.due) / a.period + 1;
        // Example: due 100, period 30, now 170 gives passed = 70 / 30 + 1 = 3 (for 100, 130 and
        // 160); with count 1 of maximum 2, room is 1, so one release happens and the other two are
        // dropped rather than kept for later.
        const long room = a.semaphore->MaximumCount() - a.semaphore->Count();
        const long n = static_cast<long>(std::min<REFERENCE_TIME>(passed, room));
        if (n > 0)
            a.semaphore->Release(n);
        REFERENCE_TIME step;
        // Due moves forward by whole periods, keeping its phase (190 in the example, the first
        // time after now); on overflow it is parked at INT64_MAX.
        if (__builtin_mul_overflow(passed, a.period, &step) || __builtin_add_overflow(a.due, step, &a.due))
            a.due = INT64_MAX;
        next = std::min(next, a.due);
        ++it;
    }
    return next;
}

uint32_t ReferenceClock::WaitUntil(REFERENCE_TIME dueTime, Event* stop, uint32_t timeout_ms)
{
    // A due time that has already been reached returns before any advice is added.
    if (GetTime() >= dueTime)
        return WAIT_OBJECT_0;
    // A local event set through an ordinary one-shot advice, so this wait works for any clock that
    // fires its advice, including the virtual one.
    Event due(false, false);
    Advice a;
    a.due = dueTime;
    a.event = &due;
    ClockAdviseCookie cookie = 0;
    Add(a, &cookie);
    uint32_t r;
    if (stop != nullptr)
        r = Waitable::WaitAny({&due, stop}, timeout_ms);
    else
        r = due.Wait(timeout_ms);
    // The advice must be gone before `due` goes out of scope.
    Unadvise(cookie);
    return r;
}

// --- SystemReferenceClock -------------------------------------------------

struct SystemReferenceClock::Worker {
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
    // stop ends the helper loop; kicked tells it that an advice arrived, so it runs FireDue again
    // instead of sleeping toward an older due time.
    bool kicked = false;
    std::thread thread;
};

SystemReferenceClock::SystemReferenceClock() : m_worker(std::make_unique<Worker>()) {}

SystemReferenceClock::~SystemReferenceClock()
{
    {
        std::lock_guard<std::mutex> lock(m_worker->mutex);
        m_worker->stop = true;
        // The helper's waits test stop in their predicate, so this ends any sleep; join then waits
        // for its loop to exit.
        m_worker->cv.notify_all();
    }
    // The thread exists only once an advice has been added.
    if (m_worker->thread.joinable())
        m_worker->thread.join();
}

REFERENCE_TIME SystemReferenceClock::GetTime() const
{
    using namespace std::chrono;
    // steady_clock counts from boot, so the time is always positive.
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100 + 1;
}

// Polls the steady clock directly, with no advice and no helper thread; each pass sleeps toward
// the due time, limited by what is left of timeout_ms counted from entry.
uint32_t SystemReferenceClock::WaitUntil(REFERENCE_TIME dueTime, Event* stop, uint32_t timeout_ms)
{
    using namespace std::chrono;
    const auto start = steady_clock::now();
    for (;;) {
        const REFERENCE_TIME now = GetTime();
        if (now >= dueTime)
            return WAIT_OBJECT_0;
        // Whole milliseconds, rounded up, so that one wait normally reaches
        // the due time; at most an hour per wait (far-off times look again).
        const REFERENCE_TIME left = std::min<REFERENCE_TIME>(dueTime - now, 3600 * UNITS);
        // Example: 15001 units left (1.5001 ms) rounds up to a 2 ms sleep.
        uint64_t ms = static_cast<uint64_t>((left + MILLISECONDS - 1) / MILLISECONDS);
        if (timeout_ms != INFINITE) {
            const auto spent = static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now() - start).count());
            if (spent >= timeout_ms)
                return WAIT_TIMEOUT;
            // Example: timeout 5 ms with 3 ms already spent limits this sleep to 2 ms.
            ms = std::min<uint64_t>(ms, timeout_ms - spent);
        }
        if (stop != nullptr) {
            // The sleep is the timeout of the wait on stop, so a signal ends it early; a plain
            // timeout just loops to read the clock again.
            if (Waitable::WaitAny({stop}, static_cast<uint32_t>(ms)) == WAIT_OBJECT_0)
                return WAIT_OBJECT_0 + 1;
        } else {
            std::this_thread::sleep_for(milliseconds(ms));
        }
    }
}

void SystemReferenceClock::OnAdviseAdded()
{
    std::lock_guard<std::mutex> lock(m_worker->mutex);
    m_worker->kicked = true;
    // The helper is created by the first advice, under the worker mutex, so at most one is
    // started.
    if (!m_worker->thread.joinable()) {
        m_worker->thread = std::thread([this] {
            Worker& w = *m_worker;
            std::unique_lock<std::mutex> lock(w.mutex);
            while (!w.stop) {
                // Cleared before FireDue runs, so an advice added during that pass sets it again
                // and forces another pass.
                w.kicked = false;
                // The worker mutex is not held while FireDue locks m_adviseMutex and sets events,
                // so callers of OnAdviseAdded are not blocked for that time.
                lock.unlock();
                const REFERENCE_TIME next = FireDue(GetTime());
                lock.lock();
                if (w.stop || w.kicked)
                    continue;
                // With nothing pending the helper sleeps until it is stopped or kicked.
                if (next == INT64_MAX) {
                    w.cv.wait(lock, [&] { return w.stop || w.kicked; });
                } else {
                    using namespace std::chrono;
                    // At most an hour per sleep, so far-off advice cannot
                    // overflow the conversion; the loop simply looks again.
                    const REFERENCE_TIME delta = std::min<REFERENCE_TIME>(next - GetTime(), 3600 * UNITS);
                    // A due time already passed gives a zero wait, so the next pass fires it at
                    // once.
                    const auto wait = nanoseconds(delta > 0 ? delta * 100 : 0);
                    w.cv.wait_for(lock, wait, [&] { return w.stop || w.kicked; });
                }
            }
        });
    }
    m_worker->cv.notify_all();
}

// --- VirtualReferenceClock ------------------------------------------------

VirtualReferenceClock::VirtualReferenceClock(REFERENCE_TIME startTime) : m_now(startTime) {}

REFERENCE_TIME VirtualReferenceClock::GetTime() const
{
    std::lock_guard<std::mutex> lock(m_timeMutex);
    return m_now;
}

void VirtualReferenceClock::Advance(REFERENCE_TIME delta)
{
    if (delta < 0)
        return;
    REFERENCE_TIME now;
    {
        std::lock_guard<std::mutex> lock(m_timeMutex);
        if (__builtin_add_overflow(m_now, delta, &m_now))
            m_now = INT64_MAX;
        now = m_now;
    }
    // FireDue runs after m_timeMutex is released; everything due by the new time fires within this
    // call.
    FireDue(now);
}

void VirtualReferenceClock::SetTime(REFERENCE_TIME time)
{
    REFERENCE_TIME now;
    {
        std::lock_guard<std::mutex> lock(m_timeMutex);
        if (time > m_now)
            m_now = time;
        now = m_now;
    }
    FireDue(now);
}

void VirtualReferenceClock::OnAdviseAdded()
{
    // A newly added advice that is already due fires in the call that added it, since nothing else
    // moves the virtual time.
    FireDue(GetTime());
}
