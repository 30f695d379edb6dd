/*
 * Counting semaphore whose count stays between 0 and a maximum of at least 1. Release adds to the
 * count under m_mutex and notifies waiters, and TryConsumeLocked reports whether a count is free,
 * taking one when asked.
 */
#include "platform/core/semaphore.h"

#include <algorithm>

Semaphore::Semaphore(long initialCount, long maximumCount)
    : m_lCount(0), m_lMaximum(std::max(1L, maximumCount))
{
    m_lCount = std::clamp(initialCount, 0L, m_lMaximum);
}

bool Semaphore::Release(long count, long* previousCount)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (previousCount != nullptr)
        *previousCount = m_lCount;
    // Example: maximum 2 and count 1: Release(2) fails, while Release(1) succeeds.
    if (count <= 0 || count > m_lMaximum - m_lCount)
        return false;
    m_lCount += count;
    NotifyLocked(count > 1);
    return true;
}

long Semaphore::Count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lCount;
}

bool Semaphore::TryConsumeLocked(bool consume)
{
    if (m_lCount <= 0)
        return false;
    if (consume)
        --m_lCount;
    return true;
}
