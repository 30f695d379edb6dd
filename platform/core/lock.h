// Locks. CCriticalSection is recursive like the original critical section
// (the owner may enter again); CPlainLock is a plain mutex for sections known
// never to be re-entered. Both satisfy Lockable (lock/unlock/try_lock), so
// std::scoped_lock, std::unique_lock and std::condition_variable_any work too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// One shape for both: the system's Lock/Unlock/TryLock names beside the
// standard Lockable ones.
template <class M>
class CBasicLock {
public:
    CBasicLock() = default;
    CBasicLock(const CBasicLock&) = delete;
    CBasicLock& operator=(const CBasicLock&) = delete;

    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }
    bool TryLock() { return m_mutex.try_lock(); }

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }

private:
    M m_mutex;
};

using CCriticalSection = CBasicLock<std::recursive_mutex>;
using CPlainLock = CBasicLock<std::mutex>;

// A recursive lock whose wait can give up after a while (TryLockFor), for a
// thread that must look at an abort flag while another holds the lock for
// long. Built on a mutex and a condition variable: ThreadSanitizer follows
// these, not the timed waits of std::recursive_timed_mutex.
class CTimedRecursiveLock {
public:
    CTimedRecursiveLock() = default;
    CTimedRecursiveLock(const CTimedRecursiveLock&) = delete;
    CTimedRecursiveLock& operator=(const CTimedRecursiveLock&) = delete;

    void lock()
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        Acquire(guard, nullptr);
    }
    // False when another thread still held the lock after ms.
    bool TryLockFor(std::chrono::milliseconds ms)
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        return Acquire(guard, &ms);
    }
    void unlock()
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (--m_nDepth > 0)
                return;
            m_owner = std::thread::id();
        }
        m_free.notify_one();
    }

private:
    bool Acquire(std::unique_lock<std::mutex>& guard, const std::chrono::milliseconds* pWait)
    {
        const std::thread::id me = std::this_thread::get_id();
        if (m_nDepth > 0 && m_owner == me) {
            ++m_nDepth;
            return true;
        }
        const auto free = [this] { return m_nDepth == 0; };
        if (!pWait)
            m_free.wait(guard, free);
        else if (!m_free.wait_for(guard, *pWait, free))
            return false;
        m_owner = me;
        m_nDepth = 1;
        return true;
    }

    std::mutex m_mutex;
    std::condition_variable m_free;
    std::thread::id m_owner;
    int m_nDepth = 0;
};

// Scoped guard over either lock: CAutoLock lock(m_cs); or CAutoLock lock(&m_cs);
template <class L>
class CAutoLock {
public:
    explicit CAutoLock(L& l) : m_lock(l) { m_lock.lock(); }
    explicit CAutoLock(L* l) : m_lock(*l) { m_lock.lock(); }
    ~CAutoLock() { m_lock.unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    L& m_lock;
};
template <class L> CAutoLock(L&) -> CAutoLock<L>;
template <class L> CAutoLock(L*) -> CAutoLock<L>;
