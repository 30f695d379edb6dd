// Reference clock in 100-ns units, the pacing clock of playback.
//
// AdviseTime asks the clock to set an event once its time reaches
// baseTime + streamTime; AdvisePeriodic releases a semaphore once per period
// from startTime on; Unadvise cancels either. SystemReferenceClock runs on
// std::chrono::steady_clock; VirtualReferenceClock stands still until a test
// advances it, and everything due by then fires during the call to Advance.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/core/event.h"
#include "platform/core/semaphore.h"

using REFERENCE_TIME = int64_t;                     // 100-ns units
inline constexpr REFERENCE_TIME UNITS = 10000000;   // one second
inline constexpr REFERENCE_TIME MILLISECONDS = 10000;

inline REFERENCE_TIME RefTimeFromMs(int64_t ms) { return ms * MILLISECONDS; }
inline int64_t MsFromRefTime(REFERENCE_TIME t) { return t / MILLISECONDS; }

using ClockAdviseCookie = uint64_t;  // 0 is never a valid cookie

class ReferenceClock {
public:
    ReferenceClock(const ReferenceClock&) = delete;
    ReferenceClock& operator=(const ReferenceClock&) = delete;
    virtual ~ReferenceClock();

    virtual REFERENCE_TIME GetTime() const = 0;

    // One-shot: event->Set() once GetTime() >= baseTime + streamTime (at once
    // when that is already past). Fails (false, cookie 0) for a null event,
    // baseTime <= 0, streamTime < 0 or an overflowing sum.
    bool AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, Event* event,
                    ClockAdviseCookie* cookie);
    // Periodic: semaphore->Release() at startTime, startTime + period, ...
    // Fails for a null semaphore, startTime < 0 or period <= 0.
    bool AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME period, Semaphore* semaphore,
                        ClockAdviseCookie* cookie);
    // Cancels an advice. False when the cookie is unknown (already fired
    // one-shot advices are forgotten).
    bool Unadvise(ClockAdviseCookie cookie);

    // Waits until the clock reaches dueTime, until stop is signalled (stop
    // may be null) or until timeout_ms of real time passed. Returns
    // WAIT_OBJECT_0 (due), WAIT_OBJECT_0 + 1 (stop) or WAIT_TIMEOUT.
    virtual uint32_t WaitUntil(REFERENCE_TIME dueTime, Event* stop, uint32_t timeout_ms = INFINITE);

protected:
    ReferenceClock() = default;

    struct Advice {
        REFERENCE_TIME due = 0;
        REFERENCE_TIME period = 0;  // 0: one-shot
        Event* event = nullptr;
        Semaphore* semaphore = nullptr;
    };

    // Fires every advice due at or before now; returns the earliest time
    // still pending (INT64_MAX when none). Called by the derived clocks.
    REFERENCE_TIME FireDue(REFERENCE_TIME now);
    // Called (without m_adviseMutex held) after an advice was added.
    virtual void OnAdviseAdded() {}

    std::mutex m_adviseMutex;

private:
    bool Add(Advice advice, ClockAdviseCookie* cookie);

    std::map<ClockAdviseCookie, Advice> m_advices;
    ClockAdviseCookie m_nextCookie = 1;
};

// The real clock: time since an arbitrary start on steady_clock. Advice is
// delivered by one helper thread, started at the first advice and joined in
// the destructor. WaitUntil needs no advice: the waiting thread sleeps until
// the due time itself (one wake per wait, no helper thread).
class SystemReferenceClock : public ReferenceClock {
public:
    SystemReferenceClock();
    ~SystemReferenceClock() override;

    REFERENCE_TIME GetTime() const override;
    uint32_t WaitUntil(REFERENCE_TIME dueTime, Event* stop, uint32_t timeout_ms = INFINITE) override;

protected:
    void OnAdviseAdded() override;

private:
    struct Worker;
    std::unique_ptr<Worker> m_worker;
};

// The test clock. Time starts at startTime and moves only by Advance/SetTime.
class VirtualReferenceClock : public ReferenceClock {
public:
    explicit VirtualReferenceClock(REFERENCE_TIME startTime = UNITS);

    REFERENCE_TIME GetTime() const override;
    // Moves the time forward by delta (>= 0) and fires what became due.
    void Advance(REFERENCE_TIME delta);
    // Sets the time; a time before the current one is ignored (the clock
    // never runs backwards).
    void SetTime(REFERENCE_TIME time);

protected:
    void OnAdviseAdded() override;

private:
    mutable std::mutex m_timeMutex;
    REFERENCE_TIME m_now;
};
