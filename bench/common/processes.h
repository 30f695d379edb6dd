// Child processes for the benchmarks that measure whole processes: an Xvfb
// of the benchmark's own (so that shown windows go through a real X server
// whose CPU time can be counted), peers started quietly and waited for
// within a deadline, and the CPU time of a process read from /proc.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/xvfb.h"

extern char** environ;

namespace benchproc {

// Starts `args` (looked up in PATH) with its input and output on /dev/null;
// 0 when it could not be started.
inline pid_t SpawnQuiet(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : 0;
}

struct Finished {
    double cpuSeconds = 0;  // user and system time of all of them
    bool ok = false;        // every one ended by itself with exit code 0
};

// Waits for the processes, at most `limit` in all; any still running then is
// killed (and counted as a failure).
inline Finished WaitAll(const std::vector<pid_t>& pids, std::chrono::milliseconds limit)
{
    Finished f;
    f.ok = !pids.empty();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (pid_t pid : pids) {
        if (pid <= 0) {
            f.ok = false;
            continue;
        }
        int status = 0;
        rusage ru{};
        pid_t r = 0;
        while ((r = wait4(pid, &status, WNOHANG, &ru)) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid, SIGKILL);
                r = wait4(pid, &status, 0, &ru);
                f.ok = false;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (r != pid) {
            f.ok = false;
            continue;
        }
        f.cpuSeconds += static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                        static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            f.ok = false;
    }
    return f;
}

// The CPU time (user and system) a running process has used so far, from
// /proc/<pid>/stat; negative when it cannot be read. Clock-tick resolution.
inline double ProcessCpuSeconds(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return -1;
    char buf[1024];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // The name (field 2) is in parentheses and may hold spaces: the fields
    // after it are counted from its closing parenthesis; utime and stime are
    // fields 14 and 15.
    const char* p = std::strrchr(buf, ')');
    if (!p)
        return -1;
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return -1;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// An Xvfb of our own on a free display (a screen of 1920 x 1080).
using Xvfb = XvfbServer;

}  // namespace benchproc
