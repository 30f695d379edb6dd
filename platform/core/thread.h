// Thread helpers. Threads are std::thread; no thread is ever killed, so every
// thread body must end when its stop event or flag is set.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>

// Names the calling thread for debuggers and the trace (at most 15 bytes are
// kept).
void SetCurrentThreadName(const char* name);

// Joins t when joinable; a no-op otherwise. Never call it from t itself.
void JoinThread(std::thread& t);

// A thread whose owner must go while the thread is still inside a call that
// cannot be interrupted (a share call runs on to its own time-out). The
// thread must no longer touch its owner: what it uses it shares with the
// `ended` test. It is joined once `ended` says so: at once when it already
// has, else by a later RetireThread, by ReapRetiredThreads, or by
// JoinRetiredThreads; never killed or detached. `stop` (may be empty) asks
// the thread to end soon: JoinRetiredThreads asks every retired thread
// before it joins the first, so that their last waits overlap.
// Any thread may call these.
void RetireThread(std::thread t, std::function<bool()> ended, std::function<void()> stop = {});
// Joins the retired threads that have ended.
void ReapRetiredThreads();
// The program's end: joins every retired thread, also those the joined ones
// retire as they end (each ends within its call's time-out). The holder does
// the same when the process exits.
void JoinRetiredThreads();
size_t RetiredThreadCount();
