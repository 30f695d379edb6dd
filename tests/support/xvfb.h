// An X server of a program's own: Xvfb on a free display, started before the
// QApplication (which then connects to it through DISPLAY and the xcb
// platform) and ended with the object, or with the thread that made it. The
// tests that need real X windows and the benchmarks of shown views start one.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/peers/peerutil.h"

class XvfbServer {
public:
    // A screen of width x height at 24 bits.
    explicit XvfbServer(int width = 1920, int height = 1080)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const std::string fd = std::to_string(fds[1]);
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                              nullptr};
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            // Killed with the test's process when that dies before it could
            // end the server (a sanitizer's halt, CTest's time-out).
            peers::DieWithParent(parent);
            close(fds[0]);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execvp(argv[0], const_cast<char**>(argv));
            _exit(127);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            return;
        }
        m_pid = pid;
        // Xvfb writes the display number once it accepts connections.
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char c = 0;
            if (read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        close(fds[0]);
        if (number.empty()) {
            Stop();
            return;
        }
        m_display = ":" + number;
    }
    ~XvfbServer() { Stop(); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool Running() const { return !m_display.empty(); }
    const std::string& Display() const { return m_display; }
    pid_t Pid() const { return m_pid; }

private:
    // Asks the server to end and waits up to 5 s; killed after that.
    void Stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            int status = 0;
            while (waitpid(m_pid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    kill(m_pid, SIGKILL);
                    waitpid(m_pid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        m_pid = 0;
        m_display.clear();
    }

    pid_t m_pid = 0;
    std::string m_display;
};
