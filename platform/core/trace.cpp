/*
 * Writes trace lines to stderr or to an appended file chosen by NORVALE_TRACE. The variable is
 * read on the first TraceEnabled call, or again by TraceReinitialize. Each line is formatted
 * outside the lock, and g_mutex is held only to write and flush that whole line, so lines from
 * different threads never interleave.
 */
#include "platform/core/trace.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

enum class State { Unknown, Off, On };

// The state stays Unknown until the variable is read, and only then does TraceEnabled take the
// lock.
std::atomic<State> g_state{State::Unknown};
std::mutex g_mutex;            // guards g_out and the writing of lines
FILE* g_out = nullptr;         // stderr or an opened trace file
bool g_ownsFile = false;
const auto g_start = std::chrono::steady_clock::now();

// Reads NORVALE_TRACE; g_mutex held.
void InitLocked()
{
    if (g_ownsFile && g_out != nullptr)
        std::fclose(g_out);
    g_out = nullptr;
    g_ownsFile = false;
    const char* v = std::getenv("NORVALE_TRACE");
    if (v == nullptr || *v == '\0' || std::strcmp(v, "0") == 0) {
        g_state.store(State::Off, std::memory_order_release);
        return;
    }
    if (std::strcmp(v, "1") == 0) {
        g_out = stderr;
    } else {
        // The 'e' flag asks glibc for close-on-exec. When the open fails, tracing stays off; it
        // does not fall back to stderr.
        g_out = std::fopen(v, "ae");
        g_ownsFile = g_out != nullptr;
    }
    g_state.store(g_out != nullptr ? State::On : State::Off, std::memory_order_release);
}

}  // namespace

bool TraceEnabled()
{
    State s = g_state.load(std::memory_order_acquire);
    if (s == State::Unknown) {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_state.load(std::memory_order_acquire) == State::Unknown)
            InitLocked();
        s = g_state.load(std::memory_order_acquire);
    }
    return s == State::On;
}

void TraceReinitialize()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    InitLocked();
}

void TraceV(const char* fmt, va_list args)
{
    if (fmt == nullptr || !TraceEnabled())
        return;

    // Most lines fit in 512 bytes. A 700-byte message gives n = 700, so it is formatted a second
    // time into a 701-byte buffer from the untouched args, because the first pass used up the
    // copy.
    char stack[512];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(stack, sizeof(stack), fmt, copy);
    va_end(copy);
    if (n < 0)
        return;
    std::string text;
    if (static_cast<size_t>(n) < sizeof(stack)) {
        text.assign(stack, static_cast<size_t>(n));
    } else {
        std::vector<char> big(static_cast<size_t>(n) + 1);
        std::vsnprintf(big.data(), big.size(), fmt, args);
        text.assign(big.data(), static_cast<size_t>(n));
    }
    // Trailing CR and LF are dropped because one newline is always appended below, so "x\r\n"
    // prints as one line.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();

    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count();
    const long tid = static_cast<long>(syscall(SYS_gettid));

    std::lock_guard<std::mutex> lock(g_mutex);
    // TraceReinitialize may have switched tracing off since the check above.
    if (g_out == nullptr)
        return;
    std::fprintf(g_out, "[%12.6f] [T %ld] %s\n", secs, tid, text.c_str());
    std::fflush(g_out);
}

void TraceF(const char* fmt, ...)
{
    if (!TraceEnabled())
        return;
    va_list args;
    va_start(args, fmt);
    TraceV(fmt, args);
    va_end(args);
}
