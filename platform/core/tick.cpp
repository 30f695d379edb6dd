/*
 * Milliseconds counted on steady_clock as a 64-bit value, and a sleep that blocks only the calling
 * thread.
 */
#include "platform/core/tick.h"

#include <chrono>
#include <thread>

uint64_t GetTickCount64()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void Sleep(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
