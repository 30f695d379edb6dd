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

#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <algorithm>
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
inline int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// The time on a CPU and the run-queue delay the kernel has noted so far. A
// running thread's delay is current (it is added when the thread gets its
// CPU); its time on a CPU is noted only now and then (use the thread's CPU
// clock for it).
inline bool ReadSchedstat(const char* path, int64_t* cpuNs, int64_t* queuedNs)
{
    FILE* f = std::fopen(path, "r");
    if (f == nullptr)
        return false;
    long long cpu = 0, queued = 0;
    const bool ok = std::fscanf(f, "%lld %lld", &cpu, &queued) == 2;
    std::fclose(f);
    if (ok) {
        *cpuNs = cpu;
        *queuedNs = queued;
    }
    return ok;
}
inline int64_t OwnCpuNs()
{
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0)
        return 0;
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
}  // namespace detail

// Which end of a stretch the times are read for. A delay that falls between
// the two reads is then left out of the stretch's wall time and counted in
// its delay, never the other way round: the own time of a stretch can come
// out too short by such a delay, never too long.
enum class Mark { Start, End };

// The calling thread's times now.
inline ThreadTimes ThreadTimesNow(Mark mark = Mark::Start)
{
    ThreadTimes t;
    int64_t staleCpu = 0;
    if (mark == Mark::End)
        t.steadyNs = detail::SteadyNs();
    detail::ReadSchedstat("/proc/thread-self/schedstat", &staleCpu, &t.queuedNs);
    t.cpuNs = detail::OwnCpuNs();
    if (mark == Mark::Start)
        t.steadyNs = detail::SteadyNs();
    return t;
}

// Another thread's times now (a thread of this process, by ThreadId()). The
// kernel adds a run-queue delay when the thread gets its CPU: read while the
// thread waits for an event, its delay is current. Its time on a CPU may lag
// by a scheduler tick.
inline ThreadTimes ThreadTimesOf(pid_t tid, Mark mark = Mark::Start)
{
    ThreadTimes t;
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/schedstat";
    if (mark == Mark::End)
        t.steadyNs = detail::SteadyNs();
    detail::ReadSchedstat(path.c_str(), &t.cpuNs, &t.queuedNs);
    if (mark == Mark::Start)
        t.steadyNs = detail::SteadyNs();
    return t;
}

// The thread's own ms from `from` to `to` (both of one thread).
inline long long OwnMsBetween(const ThreadTimes& from, const ThreadTimes& to)
{
    // A delay noted between the reads at the start can make a short
    // stretch come out below 0 (seen: -2 ms); no stretch takes less than 0.
    return std::max<long long>(0, (to.OwnNs() - from.OwnNs()) / 1000000);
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
    long long elapsed() const { return OwnMsBetween(m_start, ThreadTimesNow(Mark::End)); }
    std::string Account() const { return threadclock::Account(m_start, ThreadTimesNow(Mark::End)); }

private:
    ThreadTimes m_start;
    bool m_valid = false;
};

}  // namespace threadclock
