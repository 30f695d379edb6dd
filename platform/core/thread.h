// Thread helpers. Threads are std::thread; no thread is ever killed, so every
// thread body must end when its stop event or flag is set.
#pragma once

#include <thread>

// Names the calling thread for debuggers and the trace (at most 15 bytes are
// kept).
void SetCurrentThreadName(const char* name);

// Joins t when joinable; a no-op otherwise. Never call it from t itself.
void JoinThread(std::thread& t);
