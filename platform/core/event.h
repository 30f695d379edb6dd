// Kernel-object stand-ins: waitable objects, events and waits with time-outs.
//
// Results follow the old wait functions so that ported callers compare the
// same numbers: WAIT_OBJECT_0 + i for the object that ended the wait,
// WAIT_TIMEOUT when the time ran out. INFINITE waits forever; every such wait
// in the system must have someone who sets the event (a stop event or flag).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <vector>

inline constexpr uint32_t INFINITE = 0xFFFFFFFFu;
inline constexpr uint32_t WAIT_OBJECT_0 = 0x00000000u;
inline constexpr uint32_t WAIT_TIMEOUT = 0x00000102u;
inline constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;
// Most objects one WaitAny accepts, as the original.
inline constexpr size_t MAXIMUM_WAIT_OBJECTS = 64;

namespace platform_detail {
struct MultiWaiter;
}

// Base of everything a thread can wait for (Event, Semaphore). Not copyable.
class Waitable {
public:
    Waitable(const Waitable&) = delete;
    Waitable& operator=(const Waitable&) = delete;
    virtual ~Waitable() = default;

    // Waits until the object is signalled (and consumes the signal where the
    // object does: auto-reset event, semaphore count). Returns WAIT_OBJECT_0
    // or WAIT_TIMEOUT. timeout_ms 0 only polls.
    uint32_t Wait(uint32_t timeout_ms = INFINITE);

    // Waits for the first of several objects. When several are signalled the
    // lowest index wins and only that one is consumed. Returns
    // WAIT_OBJECT_0 + index, WAIT_TIMEOUT, or WAIT_FAILED for an empty list,
    // a null entry or more than MAXIMUM_WAIT_OBJECTS objects.
    static uint32_t WaitAny(std::span<Waitable* const> objects, uint32_t timeout_ms);
    static uint32_t WaitAny(std::initializer_list<Waitable*> objects, uint32_t timeout_ms);

protected:
    Waitable() = default;

    // Called with m_mutex held: is the object signalled? When yes and
    // consume is true, take the signal (auto reset, count - 1).
    virtual bool TryConsumeLocked(bool consume) = 0;

    // Called with m_mutex held after the state became signalled: wakes the
    // single-object waiters (all of them or one) and every WaitAny waiter.
    void NotifyLocked(bool all);

    // True for objects whose Set releases every thread waiting at that
    // moment even when the object is reset again before they run (manual-
    // reset events). Called with m_mutex held.
    virtual bool ReleasesAllWaiters() const { return false; }

    mutable std::mutex m_mutex;

private:
    friend struct platform_detail::MultiWaiter;
    // Ends a wait that began at generation `since`? Called with m_mutex held.
    bool ReadyLocked(uint64_t since);

    std::condition_variable m_cv;
    std::vector<platform_detail::MultiWaiter*> m_multi;
    uint64_t m_generation = 0;  // counts NotifyLocked calls
};

// A manual- or auto-reset event.
//  - manual reset: stays signalled until Reset(); Set releases every thread
//    waiting at that moment, even when Reset follows at once.
//  - auto reset: one waiter takes the signal and the event is reset; Set on
//    an event nobody waits for leaves it signalled for the next waiter.
class Event : public Waitable {
public:
    explicit Event(bool manualReset = false, bool initialState = false)
        : m_bManualReset(manualReset), m_bSignalled(initialState) {}

    void Set();
    void Reset();
    // Signalled right now? Never consumes the signal, also not of an
    // auto-reset event.
    bool IsSet() const;
    bool IsManualReset() const { return m_bManualReset; }

protected:
    bool TryConsumeLocked(bool consume) override;
    bool ReleasesAllWaiters() const override { return m_bManualReset; }

private:
    const bool m_bManualReset;
    bool m_bSignalled;
};

// Free-function forms for code that reads like the original.
inline uint32_t WaitForSingleObject(Waitable& object, uint32_t timeout_ms)
{
    return object.Wait(timeout_ms);
}
inline uint32_t WaitForMultipleObjects(std::initializer_list<Waitable*> objects, uint32_t timeout_ms)
{
    return Waitable::WaitAny(objects, timeout_ms);
}
