#include "platform/core/process.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace {

std::vector<int> g_inherited;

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
            ::execv(argv[0], argv.data());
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
