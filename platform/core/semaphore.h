// Counting semaphore with a maximum count and timed waits; a Waitable, so it
// can be waited for together with events in Waitable::WaitAny.
#pragma once

#include "platform/core/event.h"

class Semaphore : public Waitable {
public:
    // initialCount must lie in 0..maximumCount and maximumCount be > 0;
    // otherwise the values are clamped (maximum at least 1).
    Semaphore(long initialCount, long maximumCount);

    // Adds count (> 0). Fails, changing nothing, when the count would exceed
    // the maximum. previousCount, when given, receives the count before.
    bool Release(long count = 1, long* previousCount = nullptr);

    long Count() const;
    long MaximumCount() const { return m_lMaximum; }

protected:
    bool TryConsumeLocked(bool consume) override;

private:
    long m_lCount;
    const long m_lMaximum;
};
