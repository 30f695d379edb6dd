/*
 * Both waits loop until a deadline counted from a tick taken at entry, checking the abort flag
 * before each slice and waiting or sleeping at most ABORT_POLL_MS per slice.
 */
#include "platform/core/abortflag.h"

#include <algorithm>

#include "platform/core/tick.h"

uint32_t WaitOrAbort(Waitable& object, uint32_t timeout_ms, const int* flag)
{
    const uint64_t start = GetTickCount64();
    for (;;) {
        if (AbortRequested(flag))
            return WAIT_ABORTED;
        uint32_t slice = ABORT_POLL_MS;
        if (timeout_ms != INFINITE) {
            const uint64_t elapsed = GetTickCount64() - start;
            // A final zero-time wait still reports an object signalled at the deadline instead of
            // a time-out.
            if (elapsed >= timeout_ms)
                return object.Wait(0);
            // E.g. timeout 600, elapsed 500: slice = min(250, 100) = 100.
            slice = static_cast<uint32_t>(std::min<uint64_t>(slice, timeout_ms - elapsed));
        }
        if (object.Wait(slice) == WAIT_OBJECT_0)
            return WAIT_OBJECT_0;
    }
}

bool SleepOrAbort(uint32_t timeout_ms, const int* flag)
{
    const uint64_t start = GetTickCount64();
    for (;;) {
        if (AbortRequested(flag))
            return false;
        const uint64_t elapsed = GetTickCount64() - start;
        if (elapsed >= timeout_ms)
            return true;
        Sleep(static_cast<uint32_t>(std::min<uint64_t>(ABORT_POLL_MS, timeout_ms - elapsed)));
    }
}
