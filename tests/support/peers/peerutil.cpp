#include "tests/support/peers/peerutil.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace peers {

uint16_t FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(fd);
        return 0;
    }
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

bool WaitForPort(uint16_t port, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        close(fd);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

namespace {

// Every process of a server started here carries a mark of that server's in
// its environment (its workers inherit it): found by it also once its parent
// has gone and it hangs below init, where no walk down from the server finds
// it.
constexpr char kMarkVariable[] = "NORVALE_PEER_MARK";

std::mutex& MarksLock()
{
    static std::mutex lock;
    return lock;
}

// Server process id -> its mark ("NORVALE_PEER_MARK=...").
std::map<pid_t, std::string>& Marks()
{
    static std::map<pid_t, std::string> marks;
    return marks;
}

std::string MarkOf(pid_t pid)
{
    std::lock_guard<std::mutex> lock(MarksLock());
    const auto it = Marks().find(pid);
    return it != Marks().end() ? it->second : std::string();
}

void ForgetMark(pid_t pid)
{
    std::lock_guard<std::mutex> lock(MarksLock());
    Marks().erase(pid);
}

// Whether the process's environment holds the entry mark.
bool CarriesMark(pid_t pid, const std::string& mark)
{
    const int fd = open(("/proc/" + std::to_string(pid) + "/environ").c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    // The environment as the process started: entries end with '\0'.
    // Bounded: a server's environment is the test's, a few KiB.
    std::string env;
    char buf[8192];
    ssize_t n;
    while (env.size() < 1024 * 1024 && (n = read(fd, buf, sizeof buf)) > 0)
        env.append(buf, static_cast<size_t>(n));
    close(fd);
    const std::string entry = mark + '\0';
    return env.rfind(entry, 0) == 0 || env.find('\0' + entry) != std::string::npos;
}

}  // namespace

pid_t StartProcess(const std::vector<std::string>& argv, const std::string& logPath,
                   const std::vector<std::string>& extraEnv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The server's environment with its mark (made before the fork: the
    // child of a threaded process only calls what is safe after one).
    static std::atomic<unsigned> serial{0};
    const std::string mark =
        std::string(kMarkVariable) + "=" + std::to_string(getpid()) + "." + std::to_string(++serial);
    // An entry of the test's own is left out where the mark or an extra
    // entry sets the same name.
    auto sameName = [](const char* entry, const std::string& set) {
        const size_t eq = set.find('=');
        return eq != std::string::npos && std::strncmp(entry, set.c_str(), eq + 1) == 0;
    };
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (!sameName(*e, mark) &&
            std::none_of(extraEnv.begin(), extraEnv.end(), [&](const std::string& x) { return sameName(*e, x); }))
            env.push_back(*e);
    for (const std::string& x : extraEnv)
        env.push_back(const_cast<char*>(x.c_str()));
    env.push_back(const_cast<char*>(mark.c_str()));
    env.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        // Killed with the test's process when that dies before it could stop
        // the server.
        DieWithParent(parent);
        const int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execve(args[0], args.data(), env.data());
        _exit(127);
    }
    if (pid > 0) {
        std::lock_guard<std::mutex> lock(MarksLock());
        Marks()[pid] = mark;
    }
    return pid;
}

bool ProcessAlive(pid_t pid)
{
    int status = 0;
    return pid > 0 && waitpid(pid, &status, WNOHANG) == 0;
}

namespace {

// A process as /proc/<pid>/stat shows it: its parent, its state and its
// start time (which tells it from a later process given the same id).
struct ProcStat {
    pid_t parent = 0;
    char state = 0;
    unsigned long long start = 0;
};

bool ReadStat(pid_t pid, ProcStat* st)
{
    char buf[1024];
    const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY);
    const ssize_t n = fd >= 0 ? read(fd, buf, sizeof buf - 1) : -1;
    if (fd >= 0)
        close(fd);
    if (n <= 0)
        return false;
    buf[n] = '\0';
    // The name in parentheses may hold anything; the fields follow the last ')'.
    const char* paren = std::strrchr(buf, ')');
    if (paren == nullptr)
        return false;
    std::istringstream fields(paren + 1);
    std::string field;
    std::vector<std::string> f;
    while (fields >> field && f.size() < 20)
        f.push_back(field);
    // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt
    // cmajflt utime stime cutime cstime priority nice num_threads
    // itrealvalue starttime
    if (f.size() < 20)
        return false;
    st->state = f[0][0];
    st->parent = static_cast<pid_t>(std::atoi(f[1].c_str()));
    st->start = std::strtoull(f[19].c_str(), nullptr, 10);
    return true;
}

struct TreeProcess {
    pid_t pid;
    unsigned long long start;
};

bool Holds(const std::vector<TreeProcess>& tree, pid_t pid)
{
    return std::any_of(tree.begin(), tree.end(), [&](const TreeProcess& t) { return t.pid == pid; });
}

// Adds to *tree every process below one of its members that it does not
// hold yet: the server's workers, also those that made a session of their
// own (vsftpd's) or lost their parent (they then hang below init, but were
// seen below the server before). With the server's mark, also every running
// process that carries it: a worker whose parent ended while it was frozen
// was never seen below the server by this walk, and would stay frozen.
// bBelow false leaves out the walk: once the server is reaped, its id may
// be another process's.
void GrowTree(std::vector<TreeProcess>* tree, const std::string& mark = std::string(), bool bBelow = true)
{
    std::vector<std::pair<pid_t, ProcStat>> all;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const pid_t p = static_cast<pid_t>(std::atoi(e.path().filename().c_str()));
        ProcStat st;
        if (p > 0 && ReadStat(p, &st))
            all.emplace_back(p, st);
    }
    for (size_t i = 0; bBelow && i < tree->size(); ++i)
        for (const auto& [p, st] : all)
            if (st.parent == (*tree)[i].pid && !Holds(*tree, p))
                tree->push_back({p, st.start});
    if (mark.empty())
        return;
    for (const auto& [p, st] : all)
        if (st.state != 'Z' && !Holds(*tree, p) && CarriesMark(p, mark))
            tree->push_back({p, st.start});
}

// Whether the process still runs (a zombie has ended): the same one, not a
// later process with its id.
bool StillRuns(const TreeProcess& t)
{
    ProcStat st;
    return ReadStat(t.pid, &st) && st.start == t.start && st.state != 'Z' && st.state != 'X';
}

void Signal(const std::vector<TreeProcess>& tree, int sig)
{
    for (const TreeProcess& t : tree)
        if (StillRuns(t))
            kill(t.pid, sig);
}

}  // namespace

void StopProcess(pid_t pid, int graceMs)
{
    if (pid <= 0)
        return;
    ProcStat rootStat;
    std::vector<TreeProcess> tree{{pid, ReadStat(pid, &rootStat) ? rootStat.start : 0}};
    const std::string mark = MarkOf(pid);
    GrowTree(&tree, mark);
    // SIGTERM first; SIGCONT after it, so that a frozen process acts on it
    // (and a frozen worker whose server has ended does not stay behind).
    kill(-pid, SIGTERM);
    Signal(tree, SIGTERM);
    kill(-pid, SIGCONT);
    Signal(tree, SIGCONT);
    bool reaped = false;
    int status = 0;
    auto allEnded = [&] {
        if (!reaped)
            reaped = waitpid(pid, &status, WNOHANG) != 0;
        GrowTree(&tree, mark, !reaped);
        return reaped &&
               std::none_of(tree.begin() + 1, tree.end(), [](const TreeProcess& t) { return StillRuns(t); });
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    while (std::chrono::steady_clock::now() < end) {
        if (allEnded())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    GrowTree(&tree, mark, !reaped);
    kill(-pid, SIGKILL);
    Signal(tree, SIGKILL);
    if (!reaped)
        waitpid(pid, &status, 0);
    // SIGKILL cannot be held off; the others (children of init now) are
    // gone within moments. Bounded all the same.
    const auto killed = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < killed &&
           std::any_of(tree.begin() + 1, tree.end(), [](const TreeProcess& t) { return StillRuns(t); }))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ForgetMark(pid);
}

void FreezeProcessTree(pid_t pid, bool bFreeze)
{
    if (pid <= 0)
        return;
    ProcStat rootStat;
    const std::vector<TreeProcess> root{{pid, ReadStat(pid, &rootStat) ? rootStat.start : 0}};
    const std::string mark = MarkOf(pid);
    if (!bFreeze) {
        // Workers first, the server last; with its mark, also a frozen
        // worker whose parent has gone meanwhile.
        std::vector<TreeProcess> tree = root;
        GrowTree(&tree, mark);
        std::reverse(tree.begin(), tree.end());
        Signal(tree, SIGCONT);
        return;
    }
    // Parents first (no new worker forks meanwhile); once more for a worker
    // forked while its parent was being stopped, until a walk finds no new
    // one (bounded: a stopped server forks no more).
    std::vector<TreeProcess> stopped;
    for (int round = 0; round < 10; ++round) {
        std::vector<TreeProcess> tree = root;
        GrowTree(&tree, mark);
        bool any = false;
        for (const TreeProcess& t : tree) {
            if (Holds(stopped, t.pid))
                continue;
            any = true;
            stopped.push_back(t);
            if (StillRuns(t))
                kill(t.pid, SIGSTOP);
        }
        if (!any)
            return;
    }
}

void KillProcessesNaming(const std::string& text)
{
    for (int round = 0; round < 50; ++round) {
        bool any = false;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(e.path().filename().c_str()));
            ProcStat st;
            if (pid <= 0 || !ReadStat(pid, &st) || st.state == 'Z')
                continue;  // an ended one is its parent's to reap
            std::string cmd = ReadFile(e.path().string() + "/cmdline");
            std::replace(cmd.begin(), cmd.end(), '\0', ' ');
            if (cmd.find(text) == std::string::npos)
                continue;
            any = true;
            kill(pid, SIGKILL);
        }
        if (!any)
            return;
        usleep(20000);
    }
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string MakeTempDir(const std::string& prefix)
{
    const char* base = getenv("NORVALE_TEST_TMP");
    std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    std::filesystem::create_directories(std::filesystem::path(pattern).parent_path());
    if (mkdtemp(pattern.data()) == nullptr)
        return std::string();
    chmod(pattern.c_str(), 0755);
    return pattern;
}

bool FindProgram(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

}  // namespace peers
