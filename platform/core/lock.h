// Locks. CCriticalSection is recursive like the original critical section
// (the owner may enter again); CPlainLock is a plain mutex for sections known
// never to be re-entered. Both satisfy Lockable (lock/unlock/try_lock), so
// std::scoped_lock, std::unique_lock and std::condition_variable_any work too.
#pragma once

#include <mutex>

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
