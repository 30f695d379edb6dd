#include "platform/core/event.h"

#include <algorithm>

namespace platform_detail {

// One WaitAny call. It registers itself with every object it waits for; a
// state change of any of them sets m_bNotified and wakes it, and it then
// looks at the objects again (in index order, so the lowest index wins).
struct MultiWaiter {
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bNotified = false;

    void Notify()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bNotified = true;
        m_cv.notify_one();
    }

    // Returns the object's generation at registration.
    static uint64_t Register(Waitable& object, MultiWaiter* waiter)
    {
        std::lock_guard<std::mutex> lock(object.m_mutex);
        object.m_multi.push_back(waiter);
        return object.m_generation;
    }

    static void Unregister(Waitable& object, MultiWaiter* waiter)
    {
        std::lock_guard<std::mutex> lock(object.m_mutex);
        auto& v = object.m_multi;
        v.erase(std::remove(v.begin(), v.end(), waiter), v.end());
    }
};

}  // namespace platform_detail

using platform_detail::MultiWaiter;
using Clock = std::chrono::steady_clock;

bool Waitable::ReadyLocked(uint64_t since)
{
    return TryConsumeLocked(false) || (ReleasesAllWaiters() && m_generation != since);
}

uint32_t Waitable::Wait(uint32_t timeout_ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (TryConsumeLocked(true))
        return WAIT_OBJECT_0;
    if (timeout_ms == 0)
        return WAIT_TIMEOUT;
    const uint64_t since = m_generation;
    if (timeout_ms == INFINITE) {
        m_cv.wait(lock, [&] { return ReadyLocked(since); });
    } else {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        if (!m_cv.wait_until(lock, deadline, [&] { return ReadyLocked(since); }))
            return WAIT_TIMEOUT;
    }
    TryConsumeLocked(true);
    return WAIT_OBJECT_0;
}

uint32_t Waitable::WaitAny(std::initializer_list<Waitable*> objects, uint32_t timeout_ms)
{
    return WaitAny(std::span<Waitable* const>(objects.begin(), objects.size()), timeout_ms);
}

uint32_t Waitable::WaitAny(std::span<Waitable* const> objects, uint32_t timeout_ms)
{
    if (objects.empty() || objects.size() > MAXIMUM_WAIT_OBJECTS)
        return WAIT_FAILED;
    for (Waitable* o : objects)
        if (o == nullptr)
            return WAIT_FAILED;

    // Generation of each object when the wait registered with it; until
    // then only the signalled state counts.
    uint64_t since[MAXIMUM_WAIT_OBJECTS];
    bool registered = false;

    auto poll = [&]() -> int {
        for (size_t i = 0; i < objects.size(); ++i) {
            Waitable& o = *objects[i];
            std::lock_guard<std::mutex> lock(o.m_mutex);
            if (o.TryConsumeLocked(true) ||
                (registered && o.ReleasesAllWaiters() && o.m_generation != since[i]))
                return static_cast<int>(i);
        }
        return -1;
    };

    int hit = poll();
    if (hit >= 0)
        return WAIT_OBJECT_0 + static_cast<uint32_t>(hit);
    if (timeout_ms == 0)
        return WAIT_TIMEOUT;

    const bool forever = timeout_ms == INFINITE;
    const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeout_ms);

    MultiWaiter waiter;
    for (size_t i = 0; i < objects.size(); ++i)
        since[i] = MultiWaiter::Register(*objects[i], &waiter);
    registered = true;

    uint32_t result = WAIT_TIMEOUT;
    for (;;) {
        {
            // Clear before polling: a Set after this point either shows in
            // the poll or sets the flag again, so no wake-up is lost.
            std::lock_guard<std::mutex> lock(waiter.m_mutex);
            waiter.m_bNotified = false;
        }
        hit = poll();
        if (hit >= 0) {
            result = WAIT_OBJECT_0 + static_cast<uint32_t>(hit);
            break;
        }
        std::unique_lock<std::mutex> lock(waiter.m_mutex);
        if (forever) {
            waiter.m_cv.wait(lock, [&] { return waiter.m_bNotified; });
        } else if (!waiter.m_cv.wait_until(lock, deadline, [&] { return waiter.m_bNotified; })) {
            lock.unlock();
            // One last look so an object signalled right at the deadline
            // is not reported as a time-out.
            hit = poll();
            if (hit >= 0)
                result = WAIT_OBJECT_0 + static_cast<uint32_t>(hit);
            break;
        }
    }

    for (Waitable* o : objects)
        MultiWaiter::Unregister(*o, &waiter);
    return result;
}

void Waitable::NotifyLocked(bool all)
{
    ++m_generation;
    if (all)
        m_cv.notify_all();
    else
        m_cv.notify_one();
    for (MultiWaiter* w : m_multi)
        w->Notify();
}

void Event::Set()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bSignalled)
        return;
    m_bSignalled = true;
    NotifyLocked(m_bManualReset);
}

void Event::Reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSignalled = false;
}

bool Event::IsSet() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bSignalled;
}

bool Event::TryConsumeLocked(bool consume)
{
    if (!m_bSignalled)
        return false;
    if (consume && !m_bManualReset)
        m_bSignalled = false;
    return true;
}
