// Steady millisecond ticks (GetTickCount / timeGetTime). Both count from an
// arbitrary start on std::chrono::steady_clock and never go backwards; the
// 32-bit form wraps like the original, so compare with unsigned differences:
//     if (GetTickCount() - dwStart >= 1000) ...
#pragma once

#include <cstdint>

uint64_t GetTickCount64();
inline uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }
inline uint32_t timeGetTime() { return static_cast<uint32_t>(GetTickCount64()); }

// Sleep(ms), for code that reads like the original.
void Sleep(uint32_t ms);
