#include "platform/core/process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

extern char** environ;

namespace {

std::vector<int> g_inherited;

std::vector<std::string>& StartEnvironmentStore()
{
    static std::vector<std::string> entries;
    return entries;
}

// Takes the environment as the process starts. A constructor of the lowest
// priority a program may use runs before every initialisation of the
// program's own objects (those run at the default priority, after all of
// these), whatever the order of the object files: the audio set-up sets
// OpenAL's variables in one of those, before main.
__attribute__((constructor(101))) void TakeStartEnvironment()
{
    std::vector<std::string>& entries = StartEnvironmentStore();
    entries.clear();
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        // The desktop's start notification names this program's start.
        if (std::strncmp(*e, "DESKTOP_STARTUP_ID=", 19) == 0 || std::strncmp(*e, "XDG_ACTIVATION_TOKEN=", 21) == 0)
            continue;
        entries.emplace_back(*e);
    }
}

// Closes the descriptors first to last, after a fork: close_range, or one
// by one up to `highest` where the kernel has none.
void CloseRange(unsigned first, unsigned last, unsigned highest)
{
    if (first > last)
        return;
    if (::close_range(first, last, 0) == 0)
        return;
    for (unsigned fd = first; fd <= std::min(last, highest); ++fd)
        ::close(int(fd));
}

} // namespace

std::vector<int> HoldInheritedDescriptors()
{
    std::vector<int> found;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return found;
    const int own = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long n = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || n <= 2 || n == own || n > 1 << 30)
            continue;
        const int fd = static_cast<int>(n);
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0 || (flags & FD_CLOEXEC) != 0)
            continue;
        if (::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0)
            found.push_back(fd);
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end());
    for (int fd : found)
        if (std::find(g_inherited.begin(), g_inherited.end(), fd) == g_inherited.end())
            g_inherited.push_back(fd);
    std::sort(g_inherited.begin(), g_inherited.end());
    return found;
}

const std::vector<int>& InheritedDescriptors()
{
    return g_inherited;
}

const std::vector<std::string>& StartEnvironment()
{
    return StartEnvironmentStore();
}

std::string FindOnStartPath(const std::string& name)
{
    if (name.empty() || name.find('/') != std::string::npos)
        return {};
    std::string path;
    bool named = false;
    for (const std::string& e : StartEnvironment())
        if (e.compare(0, 5, "PATH=") == 0) {
            path = e.substr(5);
            named = true;
            break;
        }
    if (!named) {
        // The system's default, as execvp takes it.
        char buf[1024];
        const size_t n = ::confstr(_CS_PATH, buf, sizeof buf);
        path = n > 0 && n <= sizeof buf ? std::string(buf) : std::string("/bin:/usr/bin");
    }
    for (size_t at = 0; at <= path.size();) {
        size_t end = path.find(':', at);
        if (end == std::string::npos)
            end = path.size();
        const std::string folder = path.substr(at, end - at);
        at = end + 1;
        if (folder.empty() || folder[0] != '/')
            continue;
        const std::string candidate = folder + (folder.back() == '/' ? "" : "/") + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

bool StartDetached(const std::string& program, const std::vector<std::string>& args, const std::vector<int>& keep)
{
    // Everything the children use is made before the fork: a child of a
    // threaded process only calls what is safe after one.
    std::vector<std::string> text;
    text.push_back(program);
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The environment as this program was started (the entries are not
    // changed after the start, and execve does not write to them).
    std::vector<char*> envp;
    for (const std::string& e : StartEnvironment())
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    sigset_t none;
    sigemptyset(&none);
    // The program's start reported back: closed unread when the exec
    // succeeded, the errno when it failed.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    // What stays open in the program besides the standard streams (the
    // report's end closes itself at the exec), in ascending order.
    std::vector<int> spared(keep);
    spared.push_back(report[1]);
    std::sort(spared.begin(), spared.end());
    const long openMax = ::sysconf(_SC_OPEN_MAX);
    const unsigned highest = openMax > 0 && openMax < (1L << 30) ? unsigned(openMax) - 1 : (1U << 20);
    const pid_t child = ::fork();
    if (child == 0) {
        // The middle process: a session of its own, the program as its
        // child, then gone, so that the program is nobody's to wait for.
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild > 0)
            ::_exit(0);
        if (grandchild == 0) {
            unsigned from = 3;
            for (int fd : spared) {
                if (fd < int(from))
                    continue;
                CloseRange(from, unsigned(fd) - 1, highest);
                from = unsigned(fd) + 1;
            }
            CloseRange(from, ~0U, highest);
            for (int fd : keep)
                ::fcntl(fd, F_SETFD, 0);
            // Nothing of this program's signal state: libcurl ignores
            // SIGPIPE for the time of a transfer on whichever thread, and
            // the forking thread may block signals of its own.
            ::signal(SIGPIPE, SIG_DFL);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execve(argv[0], argv.data(), envp.data());
        }
        const int err = errno;
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        return false;
    }
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    return n == 0;
}

bool OpenWithDesktop(const std::string& target)
{
    if (target.empty() || target[0] == '-')
        return false;
    // The user clicked and nothing opens: the line says why.
    const std::string opener = FindOnStartPath("xdg-open");
    if (opener.empty()) {
        std::fprintf(stderr, "%s: cannot open %s: no desktop opener (xdg-open) on the PATH\n",
                     program_invocation_short_name, target.c_str());
        return false;
    }
    if (!StartDetached(opener, {target})) {
        std::fprintf(stderr, "%s: cannot open %s: %s could not be started\n", program_invocation_short_name,
                     target.c_str(), opener.c_str());
        return false;
    }
    return true;
}
