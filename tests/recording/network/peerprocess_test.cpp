// The processes of the servers the tests start: a freeze and a thaw reach
// every one of them, also a worker whose parent ended while it was frozen
// (it then hangs below init, where no walk down from the server finds it),
// and Stop ends it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/peers/peerutil.h"

namespace {

struct Stat {
    char state = 'X';  // X: gone
    pid_t parent = 0;
};

Stat StatOf(pid_t pid)
{
    Stat st;
    const std::string text = peers::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = text.rfind(')');
    if (paren != std::string::npos && paren + 2 < text.size()) {
        st.state = text[paren + 2];
        st.parent = static_cast<pid_t>(std::atoi(text.c_str() + paren + 4));
    }
    return st;
}

bool WaitFor(const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

pid_t ReadPid(const std::string& path)
{
    pid_t pid = 0;
    WaitFor([&] { return (pid = static_cast<pid_t>(std::atoi(peers::ReadFile(path).c_str()))) > 0; }, 10000);
    return pid;
}

}  // namespace

TEST(PeerProcesses, AWorkerOrphanedWhileFrozenIsThawedAndStopped)
{
    const std::string dir = peers::MakeTempDir("peertree");
    ASSERT_FALSE(dir.empty());
    // server -> middle -> worker. The server stays once the middle has
    // ended (as a server's listener does): a group whose last link to the
    // session went would have its stopped members woken by the kernel.
    const std::string script = "sh -c 'sleep 600 & echo $! > " + dir + "/worker.tmp; mv " + dir + "/worker.tmp " +
                               dir + "/worker; wait' & echo $! > " + dir + "/middle.tmp; mv " + dir +
                               "/middle.tmp " + dir + "/middle; wait; exec sleep 600";
    const pid_t server = peers::StartProcess({"/bin/sh", "-c", script}, dir + "/log.txt");
    ASSERT_GT(server, 0);
    const pid_t middle = ReadPid(dir + "/middle");
    const pid_t worker = ReadPid(dir + "/worker");
    ASSERT_GT(middle, 0);
    ASSERT_GT(worker, 0);
    ASSERT_EQ(StatOf(worker).parent, middle);

    peers::FreezeProcessTree(server, true);
    for (pid_t p : {server, middle, worker})
        EXPECT_TRUE(WaitFor([&] { return StatOf(p).state == 'T'; }, 5000)) << "process " << p << " is frozen";
    // The worker's parent ends while the worker is frozen.
    ::kill(middle, SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return StatOf(worker).parent != middle; }, 5000));
    EXPECT_EQ(StatOf(worker).state, 'T');

    peers::FreezeProcessTree(server, false);
    EXPECT_TRUE(WaitFor([&] { return StatOf(worker).state != 'T'; }, 5000)) << "the orphaned worker is thawed";

    peers::StopProcess(server, 1000);
    const char state = StatOf(worker).state;
    EXPECT_TRUE(state == 'X' || state == 'Z') << "the orphaned worker still runs (" << state << ")";
    if (state == 'Z')
        ::waitpid(worker, nullptr, WNOHANG);  // this process is init's stand-in for it
    if (StatOf(worker).state != 'X')
        ::kill(worker, SIGKILL);
}
