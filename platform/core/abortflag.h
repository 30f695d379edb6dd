// Abort flags. Long operations receive an `int*` that another thread sets to
// non-zero to ask them to stop; they look at it at least every 250 ms. Both
// sides go through these helpers so the flag is read and written atomically.
// A null flag never requests an abort.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/core/event.h"

// How often a wait looks at its abort flag.
inline constexpr uint32_t ABORT_POLL_MS = 250;
// Result of the abortable waits below when the flag ended the wait.
inline constexpr uint32_t WAIT_ABORTED = 0x00010000u;

inline bool AbortRequested(const int* flag)
{
    if (flag == nullptr)
        return false;
    // The flag is an ordinary int owned by the caller; atomic_ref makes this
    // read a proper atomic access without changing the callers' type.
    return std::atomic_ref<int>(*const_cast<int*>(flag)).load(std::memory_order_acquire) != 0;
}

inline void SetAbortFlag(int* flag, int value = 1)
{
    if (flag != nullptr)
        std::atomic_ref<int>(*flag).store(value, std::memory_order_release);
}

inline void ClearAbortFlag(int* flag) { SetAbortFlag(flag, 0); }

// An owned abort flag for the objects that hand one out (e.g. a server
// object's flag that Cancel sets). Get() is what callees receive.
class AbortFlag {
public:
    AbortFlag() = default;
    AbortFlag(const AbortFlag&) = delete;
    AbortFlag& operator=(const AbortFlag&) = delete;

    void Set(int value = 1) { SetAbortFlag(&m_value, value); }
    void Clear() { ClearAbortFlag(&m_value); }
    bool IsSet() const { return AbortRequested(&m_value); }
    int* Get() { return &m_value; }
    const int* Get() const { return &m_value; }

private:
    alignas(std::atomic_ref<int>::required_alignment) int m_value = 0;
};

// Waits for object up to timeout_ms (INFINITE allowed), looking at flag every
// ABORT_POLL_MS. Returns WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_ABORTED.
uint32_t WaitOrAbort(Waitable& object, uint32_t timeout_ms, const int* flag);

// Sleeps timeout_ms unless the flag is set first. Returns false when aborted.
bool SleepOrAbort(uint32_t timeout_ms, const int* flag);
