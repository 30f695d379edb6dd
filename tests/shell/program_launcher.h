// The program itself (scanvel), or a script that starts it, as a process of
// the test's: in a process group of its own, its output (both streams) in a
// file, with the test's environment and the variables the test adds, and
// ended should the test's process die first.
//
// ProgramProcess: scanvel on an X server of the test's, everything it writes
// in a folder of the test's (settings store, XDG folders with Documents and
// Videos, trace, output, LeakSanitizer suppressions); each test adds its own
// variables.
#pragma once

#include "tests/shell/shell_fixture.h"
#include "tests/support/peers/peerutil.h"
#include "tests/support/xinput/xinput.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace shelltest {

using EnvVars = std::vector<std::pair<std::string, std::string>>;

// Starts argv[0] (a path) with the arguments, the test's environment and
// vars over it, in a process group of its own, its stdout and stderr into
// outPath. A variable named in vars replaces the test's own; one named twice
// in vars is given once, with its last value (a test's own variables, added
// after OwnFolders', win); one named in `unset` is left out of the test's.
// Should the test's process die first, the process gets deathSignal
// (SIGTERM lets a script end what it started). The pid, or -1.
inline pid_t LaunchProcess(const std::vector<std::string>& argv, const EnvVars& vars, const std::string& outPath,
                           int deathSignal = SIGKILL, const std::vector<std::string>& unset = {})
{
    // Everything the child needs is made before the fork: the child of a
    // threaded process only calls what is safe after one.
    const auto named = [&](const char* entry, size_t len, size_t from) {
        for (size_t i = from; i < vars.size(); ++i)
            if (vars[i].first.size() == len && vars[i].first.compare(0, len, entry, len) == 0)
                return true;
        return false;
    };
    const auto left = [&](const char* entry, size_t len) {
        for (const std::string& name : unset)
            if (name.size() == len && name.compare(0, len, entry, len) == 0)
                return true;
        return false;
    };
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        const size_t len = eq != nullptr ? size_t(eq - *e) : std::strlen(*e);
        if (!named(*e, len, 0) && !left(*e, len))
            envText.emplace_back(*e);
    }
    for (size_t i = 0; i < vars.size(); ++i)
        if (!named(vars[i].first.c_str(), vars[i].first.size(), i + 1))
            envText.push_back(vars[i].first + "=" + vars[i].second);
    std::vector<char*> env, args;
    for (std::string& e : envText)
        env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> argText(argv);
    for (std::string& a : argText)
        args.push_back(a.data());
    args.push_back(nullptr);
    const int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || args[0] == nullptr)
        return -1;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        peers::DieWithParent(parent, deathSignal);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execve(args[0], args.data(), env.data());
        ::_exit(127);
    }
    ::close(fd);
    return pid;
}

// The variables that give a program the folders below home as its own:
// HOME itself (home/home, so that nothing the program or a library it loads
// writes reaches the user's own home), the settings store, XDG config (with
// Documents and Videos named in its user-dirs.dirs), cache (fontconfig's
// caches; GStreamer's registry is the tests' one, GST_REGISTRY_1_0, which
// the program inherits), state, data and runtime folders, the trace, and
// LeakSanitizer's suppressions. The folders are made.
//
// The suppressions are tests/lsan.supp and three blocks that libraries the
// program loads keep for the process's life by design, which LeakSanitizer
// reports at its exit: D-Bus's connection tables (Qt's platform theme and
// accessibility bridge open the session bus and never close it), blocks made
// by library constructors the loader runs (glib's first quark block, once a
// registry holds more than 2048 quarks), and fontconfig's configuration and
// caches (Qt never calls FcFini).
inline EnvVars OwnFolders(const std::string& home)
{
    for (const char* d : {"/home", "/config", "/cache", "/state", "/data", "/documents", "/videos"})
        ::mkdir((home + d).c_str(), 0700);
    ::mkdir((home + "/run").c_str(), 0700);
    std::ofstream(home + "/config/user-dirs.dirs")
        << "XDG_DOCUMENTS_DIR=\"" << home << "/documents\"\nXDG_VIDEOS_DIR=\"" << home << "/videos\"\n";
    std::ofstream(home + "/lsan.supp")
        << peers::ReadFile(std::string(std::getenv("NORVALE_SOURCE_DIR")) + "/tests/lsan.supp")
        << "leak:libdbus-1.so\nleak:_dl_init\nleak:libfontconfig.so\n";
    return {{"HOME", home + "/home"},
            {"NORVALE_SETTINGS_DIR", home + "/settings"},
            {"NORVALE_TRACE", home + "/trace.txt"},
            {"XDG_CONFIG_HOME", home + "/config"},
            {"XDG_CACHE_HOME", home + "/cache"},
            {"XDG_STATE_HOME", home + "/state"},
            {"XDG_DATA_HOME", home + "/data"},
            {"XDG_RUNTIME_DIR", home + "/run"},
            {"LSAN_OPTIONS", "print_suppressions=0:suppressions=" + home + "/lsan.supp"}};
}

// scanvel on the X server of `x`, with the folders below a home folder of
// the test's; SIGKILL to what still runs when it goes.
class ProgramProcess {
public:
    ProgramProcess() = default;
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;
    ~ProgramProcess() { Kill(); }

    // Starts the program (its output into home/err.txt) with the test's own
    // variables over those of OwnFolders(home), without those named in
    // `unset`; returns once a window of at least 900x500 (times scale) is on
    // the screen, in *pMain. False when the program ended or showed none
    // within 60 s.
    bool Start(testx::XInput& x, const std::string& display, const std::string& home, const EnvVars& vars,
               testx::XInput::Window* pMain, double scale = 1.0, const std::vector<std::string>& unset = {})
    {
        Kill();
        m_home = home;
        EnvVars all = OwnFolders(home);
        all.emplace_back("DISPLAY", display);
        all.emplace_back("QT_QPA_PLATFORM", "xcb");
        all.insert(all.end(), vars.begin(), vars.end());
        m_pid = LaunchProcess({SCANVEL_PATH}, all, home + "/err.txt", SIGKILL, unset);
        m_status = -1;
        if (m_pid <= 0)
            return false;
        const bool shown = Poll(
            [&] {
                for (const testx::XInput::Window& w : x.WindowsOf(m_pid))
                    if (w.width >= int(900 * scale) && w.height >= int(500 * scale)) {
                        *pMain = w;
                        return true;
                    }
                return !Running();
            },
            60000);
        return shown && Running();
    }
    // Whether it still runs; reaps it once it has ended (Status()).
    bool Running()
    {
        if (m_pid <= 0)
            return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
            return true;
        m_status = status;
        m_pid = -1;
        return false;
    }
    pid_t Pid() const { return m_pid; }
    // The wait status once it has ended, else -1.
    int Status() const { return m_status; }
    std::string Err() const { return peers::ReadFile(m_home + "/err.txt"); }
    // SIGKILL and reaped: what a failed test leaves.
    void Kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &m_status, 0);
        m_pid = -1;
    }

private:
    std::string m_home;
    pid_t m_pid = -1;
    int m_status = -1;
};

}  // namespace shelltest
