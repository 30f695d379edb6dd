// What a program passes on to the programs it starts: what it inherited is
// held back from everything it starts but its own restart, which gets that
// and nothing else.
#include "platform/core/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include "tests/support/procfs.h"

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using procfs::ParentOf;
using procfs::ReadText;

class StartDetachedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("NORVALE_TEST_TMP");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/process-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override
    {
        if (m_started > 0)
            ::kill(m_started, SIGKILL);
        for (int fd : m_fds)
            ::close(fd);
        fs::remove_all(m_dir);
    }
    // A descriptor on a file of the test's, close-on-exec or not.
    int Open(const std::string& name, bool bCloseOnExec)
    {
        const int fd = ::open((m_dir + "/" + name).c_str(), O_WRONLY | O_CREAT | (bCloseOnExec ? O_CLOEXEC : 0), 0600);
        if (fd >= 0)
            m_fds.push_back(fd);
        return fd;
    }
    // Starts a program that says its pid and then stays (as a program
    // started again does); its pid once it has said it, or 0.
    pid_t StartStaying(const std::vector<int>& keep)
    {
        const std::string said = m_dir + "/pid";
        if (!StartDetached("/bin/sh", {"-c", "echo $$ > '" + said + ".tmp' && mv '" + said + ".tmp' '" + said + "' && exec sleep 60"},
                           keep))
            return 0;
        for (int i = 0; i < 1500 && !fs::exists(said); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        m_started = std::atoi(ReadText(said).c_str());
        // Until it has become the program that stays (what it holds then is
        // what it was given).
        for (int i = 0; i < 1500 && ReadText("/proc/" + std::to_string(m_started) + "/cmdline").rfind("sleep", 0) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return m_started;
    }
    static std::set<int> DescriptorsOf(pid_t pid)
    {
        std::set<int> fds;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
            fds.insert(std::atoi(e.path().filename().c_str()));
        return fds;
    }

    std::string m_dir;
    std::vector<int> m_fds;
    pid_t m_started = 0;
};

} // namespace

// A descriptor the process was given (open, not close-on-exec) is found and
// marked close-on-exec; one opened close-on-exec is no inheritance.
TEST_F(StartDetachedTest, WhatWasInheritedIsHeldBack)
{
    const int given = Open("given", false);
    const int own = Open("own", true);
    ASSERT_GE(given, 0);
    ASSERT_GE(own, 0);
    const std::vector<int> found = HoldInheritedDescriptors();
    EXPECT_NE(std::find(found.begin(), found.end(), given), found.end());
    EXPECT_EQ(std::find(found.begin(), found.end(), own), found.end());
    EXPECT_EQ(std::find(found.begin(), found.end(), 0), found.end()) << "the standard streams stay as they are";
    EXPECT_NE(::fcntl(given, F_GETFD) & FD_CLOEXEC, 0);
    const std::vector<int>& held = InheritedDescriptors();
    EXPECT_NE(std::find(held.begin(), held.end(), given), held.end());
}

// The program started gets the standard streams and the descriptors kept
// for it (close-on-exec here or not) and nothing else, not even one this
// process left open without close-on-exec; it runs in a session of its own
// and is not this process's child.
TEST_F(StartDetachedTest, TheProgramGetsWhatIsKeptAndNothingElse)
{
    const int kept = Open("kept", true);
    const int keptOpen = Open("kept-open", false);
    const int leaked = Open("leaked", false);
    const int own = Open("own", true);
    ASSERT_TRUE(kept >= 0 && keptOpen >= 0 && leaked >= 0 && own >= 0);
    const pid_t pid = StartStaying({kept, keptOpen});
    ASSERT_GT(pid, 0);
    // Once sleep has started: the dynamic loader and sleep's locale open
    // files of their own for a moment right after the exec (libc.so.6 as the
    // loader maps it), so the set is taken once libc is mapped and it has
    // stayed the same for several reads in a row.
    const std::set<int> want {0, 1, 2, kept, keptOpen};
    std::set<int> fds;
    for (int i = 0, steady = 0; i < 500 && steady < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const bool loaded = ReadText("/proc/" + std::to_string(pid) + "/maps").find("libc.so.6") != std::string::npos;
        const std::set<int> now = DescriptorsOf(pid);
        steady = loaded && now == fds ? steady + 1 : 0;
        fds = now;
    }
    EXPECT_EQ(fds, want);
    EXPECT_NE(::getsid(pid), ::getsid(0)) << "a session of its own";
    EXPECT_NE(ParentOf(pid), ::getpid());
    EXPECT_NE(::fcntl(kept, F_GETFD) & FD_CLOEXEC, 0) << "kept for the program alone, not for this process's others";
}

// A program that cannot be started is reported, and nothing runs.
TEST_F(StartDetachedTest, AMissingProgramIsReported)
{
    EXPECT_FALSE(StartDetached(m_dir + "/missing", {"--Restart"}));
    std::ofstream(m_dir + "/not-executable") << "#!/bin/sh\n";
    EXPECT_FALSE(StartDetached(m_dir + "/not-executable", {}));
    EXPECT_TRUE(StartDetached("/bin/true", {}));
}
