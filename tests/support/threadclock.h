// A thread's own clock, for bounds on how soon a thread answers that a busy
// machine must not break.
//
// A thread's own time is steady time less the time it spent ready to run but
// waiting for a CPU (the kernel's run-queue delay of the thread). It advances
// while the thread works or waits for something (the network, another thread,
// its next time-out), and stands still while a loaded machine gives the
// thread no CPU. Without the kernel's scheduler statistics it is plain steady
// time.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace threadclock {

struct ThreadTimes {
    int64_t steadyNs = 0;
    int64_t cpuNs = 0;     // on a CPU
    int64_t queuedNs = 0;  // ready, waiting for a CPU
    int64_t OwnNs() const { return steadyNs - queuedNs; }
};

// The calling thread's id, to read its times from another thread.
inline pid_t ThreadId()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

namespace detail {
inline ThreadTimes Read(const char* path)
{
    ThreadTimes t;
    // Read before the steady clock: the delay of a running thread is current.
    if (FILE* f = std::fopen(path, "r")) {
        long long cpu = 0, queued = 0;
        if (std::fscanf(f, "%lld %lld", &cpu, &queued) == 2) {
            t.cpuNs = cpu;
            t.queuedNs = queued;
        }
        std::fclose(f);
    }
    t.steadyNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    return t;
}
}  // namespace detail

// The calling thread's times now.
inline ThreadTimes ThreadTimesNow()
{
    return detail::Read("/proc/thread-self/schedstat");
}

// Another thread's times now (a thread of this process, by ThreadId()). The
// kernel adds a run-queue delay when the thread gets its CPU: read while the
// thread waits for an event, its delay is current.
inline ThreadTimes ThreadTimesOf(pid_t tid)
{
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/schedstat";
    return detail::Read(path.c_str());
}

// The thread's own ms from `from` to `to` (both of one thread).
inline long long OwnMsBetween(const ThreadTimes& from, const ThreadTimes& to)
{
    return (to.OwnNs() - from.OwnNs()) / 1000000;
}

// "own 2310 ms: 120 ms on a CPU, 2190 ms waiting; 5400 ms more ready for a CPU"
inline std::string Account(const ThreadTimes& from, const ThreadTimes& to)
{
    const int64_t own = (to.OwnNs() - from.OwnNs()) / 1000000;
    const int64_t cpu = (to.cpuNs - from.cpuNs) / 1000000;
    const int64_t queued = (to.queuedNs - from.queuedNs) / 1000000;
    return "own " + std::to_string(own) + " ms: " + std::to_string(cpu) + " ms on a CPU, " + std::to_string(own - cpu) +
           " ms waiting; " + std::to_string(queued) + " ms more ready for a CPU";
}

// Whether the thread (of this process, by ThreadId()) is blocked in poll():
// a test waits for this before it ends the wait from another thread, so that
// the end meets a wait, not the time before it.
inline bool InPoll(pid_t tid)
{
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr)
        return false;
    long nr = -1;
    const bool read = std::fscanf(f, "%ld", &nr) == 1;
    std::fclose(f);
    if (!read)
        return false;  // "running"
#ifdef SYS_poll
    if (nr == SYS_poll)
        return true;
#endif
    return nr == SYS_ppoll;
}

// Times a stretch of the calling thread in its own time, and tells how that
// splits into work and waits, for a failure's message.
class ThreadStopwatch
{
public:
    ThreadStopwatch() { start(); }
    void start()
    {
        m_start = ThreadTimesNow();
        m_valid = true;
    }
    bool isValid() const { return m_valid; }
    // The thread's own ms since start().
    long long elapsed() const { return OwnMsBetween(m_start, ThreadTimesNow()); }
    std::string Account() const { return threadclock::Account(m_start, ThreadTimesNow()); }

private:
    ThreadTimes m_start;
    bool m_valid = false;
};

}  // namespace threadclock
