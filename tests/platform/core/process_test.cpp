// What a program passes on to the programs it starts: what it inherited is
// held back from everything it starts but its own restart, which gets that
// and nothing else; every program it starts gets the environment it was
// started with, and no descriptor above stderr, whoever opened it. The
// desktop's opener is found on the PATH of that environment.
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
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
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
    // What a started program holds once it runs: the dynamic loader and
    // sleep's locale open files of their own for a moment right after the
    // exec (libc.so.6 as the loader maps it), so the set is taken once libc
    // is mapped and it has stayed the same for several reads in a row.
    static std::set<int> SettledDescriptorsOf(pid_t pid)
    {
        std::set<int> fds;
        for (int i = 0, steady = 0; i < 500 && steady < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const bool loaded = ReadText("/proc/" + std::to_string(pid) + "/maps").find("libc.so.6") != std::string::npos;
            const std::set<int> now = DescriptorsOf(pid);
            steady = loaded && now == fds ? steady + 1 : 0;
            fds = now;
        }
        return fds;
    }
    // NUL-separated entries (a /proc environ file).
    static std::vector<std::string> Entries(const std::string& text)
    {
        std::vector<std::string> entries;
        for (size_t at = 0, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1)
            entries.push_back(text.substr(at, end - at));
        return entries;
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
    const std::set<int> want {0, 1, 2, kept, keptOpen};
    EXPECT_EQ(SettledDescriptorsOf(pid), want);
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

// The program started gets the environment this process was started with,
// as the kernel keeps it (/proc/self/environ), whatever was set or unset
// since, except the desktop's start notification token, which names this
// process's start.
TEST_F(StartDetachedTest, TheProgramGetsTheEnvironmentThisOneWasStartedWith)
{
    std::vector<std::string> want;
    for (const std::string& e : Entries(ReadText("/proc/self/environ")))
        if (e.rfind("DESKTOP_STARTUP_ID=", 0) != 0 && e.rfind("XDG_ACTIVATION_TOKEN=", 0) != 0)
            want.push_back(e);
    ASSERT_FALSE(want.empty());
    const char* home = std::getenv("HOME");
    const std::string homeWas = home ? home : "";
    ASSERT_EQ(::setenv("NORVALE_SET_LATER", "1", 1), 0);
    ASSERT_EQ(::setenv("HOME", (m_dir + "/elsewhere").c_str(), 1), 0);
    const std::string got = m_dir + "/environ";
    const bool started = StartDetached(
        "/bin/sh", {"-c", "cat /proc/$$/environ > '" + got + ".tmp' && mv '" + got + ".tmp' '" + got + "'"});
    if (home)
        ::setenv("HOME", homeWas.c_str(), 1);
    else
        ::unsetenv("HOME");
    ::unsetenv("NORVALE_SET_LATER");
    ASSERT_TRUE(started);
    for (int i = 0; i < 1500 && !fs::exists(got); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Entries(ReadText(got)), want);
}

namespace {

// A program of the test's (opener_child) that opens a target as the
// programs do, started with an environment of the test's, and the stand-in
// for the desktop's opener it finds on that PATH: it writes its argument
// and its environment, then stays (as a browser does).
class DesktopOpenerTest : public StartDetachedTest {
protected:
    void SetUp() override
    {
        StartDetachedTest::SetUp();
        m_opened = m_dir + "/opened";
        for (const char* d : {"/opened", "/bin", "/relative", "/not-executable", "/folder", "/folder/xdg-open"})
            ASSERT_EQ(::mkdir((m_dir + d).c_str(), 0700), 0) << d;
        std::ofstream(m_dir + "/bin/xdg-open") << "#!/bin/sh\nd='" << m_opened
                                               << "'\n{ echo \"ARG=$1\"; env; } > \"$d/$$.tmp\" && mv \"$d/$$.tmp\" \"$d/$$.txt\"\n"
                                               << "exec sleep 60\n";
        // Before it on the PATH: what is no program to start (a file that
        // may not be executed, a folder) and a folder named relatively (to
        // the program's working folder, here the test's), whose opener says
        // it was run.
        std::ofstream(m_dir + "/not-executable/xdg-open") << "#!/bin/sh\nexit 0\n";
        std::ofstream(m_dir + "/relative/xdg-open") << "#!/bin/sh\ntouch '" << m_dir << "/relative-ran'\n";
        fs::permissions(m_dir + "/bin/xdg-open", fs::perms::owner_all);
        fs::permissions(m_dir + "/relative/xdg-open", fs::perms::owner_all);
        fs::permissions(m_dir + "/not-executable/xdg-open", fs::perms::owner_read | fs::perms::owner_write);
    }
    void TearDown() override
    {
        for (pid_t pid : Opened())
            ::kill(pid, SIGKILL);
        StartDetachedTest::TearDown();
    }
    // The stand-in openers that have written what they were given.
    std::vector<pid_t> Opened() const
    {
        std::vector<pid_t> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(m_opened, ec))
            if (e.path().extension() == ".txt")
                found.push_back(pid_t(std::atoi(e.path().stem().c_str())));
        return found;
    }
    // opener_child on `target` with PATH and the variables given (and the
    // sanitizers' options of the test's), in the test's folder, given a
    // descriptor of the test's besides (a pipe's end, not close-on-exec),
    // its stderr into child-err.txt; its exit status.
    int RunChild(const std::string& path, const std::string& target, const std::vector<std::string>& vars = {})
    {
        std::vector<std::string> envText {"PATH=" + path};
        envText.insert(envText.end(), vars.begin(), vars.end());
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* v = std::getenv(name))
                envText.push_back(std::string(name) + "=" + v);
        std::vector<char*> env, argv;
        for (std::string& e : envText)
            env.push_back(e.data());
        env.push_back(nullptr);
        std::string program = OPENER_CHILD_PATH, arg = target;
        argv = {program.data(), arg.data(), nullptr};
        int given[2];
        if (::pipe(given) != 0)
            return -1;
        const int err = ::open((m_dir + "/child-err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(m_dir.c_str()) == 0 && ::dup2(err, 2) == 2)
                ::execve(argv[0], argv.data(), env.data());
            ::_exit(127);
        }
        ::close(given[0]);
        ::close(given[1]);
        ::close(err);
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // What a stand-in opener was given: "ARG" and its variables.
    std::map<std::string, std::string> Given(pid_t pid) const
    {
        std::map<std::string, std::string> given;
        std::istringstream lines(ReadText(m_opened + "/" + std::to_string(pid) + ".txt"));
        for (std::string line; std::getline(lines, line);)
            if (const size_t eq = line.find('='); eq != std::string::npos)
                given[line.substr(0, eq)] = line.substr(eq + 1);
        return given;
    }

    std::string m_opened;
};

} // namespace

// The opener started for a program that holds a socket pair, a socket and a
// file opened without close-on-exec, and a descriptor it was given, holds
// none of them, only the standard streams. It gets the environment the
// program was started with: not OpenAL's variables set before main, nor
// what was set in main, nor the start notification's token. It is the
// first xdg-open on that PATH that can be run, folders named relatively
// passed over.
TEST_F(DesktopOpenerTest, TheOpenerHoldsNothingOfTheProgram)
{
    const std::string path = "relative:" + m_dir + "/not-executable:" + m_dir + "/folder:" + m_dir + "/bin:/usr/bin:/bin";
    const std::string target = "file://" + m_dir + "/the%20guide.html";
    ASSERT_EQ(RunChild(path, target, {"NORVALE_GIVEN=at the start", "DESKTOP_STARTUP_ID=the-program_TIME1"}), 0);
    std::vector<pid_t> opened;
    for (int i = 0; i < 1500 && (opened = Opened()).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(opened.size(), 1u);
    const pid_t opener = opened[0];
    for (int i = 0; i < 1500 && ReadText("/proc/" + std::to_string(opener) + "/cmdline").rfind("sleep", 0) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(SettledDescriptorsOf(opener), (std::set<int> {0, 1, 2}));
    std::map<std::string, std::string> given = Given(opener);
    EXPECT_EQ(given["ARG"], target);
    EXPECT_EQ(given["PATH"], path);
    EXPECT_EQ(given["NORVALE_GIVEN"], "at the start");
    for (const char* name : {"ALSOFT_LOGLEVEL", "ALSOFT_DRIVERS", "NORVALE_SET_IN_MAIN", "DESKTOP_STARTUP_ID"})
        EXPECT_EQ(given.count(name), 0u) << name << "=" << given[name];
    EXPECT_FALSE(fs::exists(m_dir + "/relative-ran")) << "the opener of a relative folder ran";
}

// Nothing is started, and the program is told, for a target that is empty
// or would be taken for an option, and where no opener is on the PATH (the
// user is told that in a line).
TEST_F(DesktopOpenerTest, NoOpenerNoStart)
{
    const std::string noOpener = "opener_child: cannot open https://example.invalid/: no desktop opener (xdg-open) on the PATH\n";
    const struct {
        std::string path, target, said;
    } cases[] = {
        {m_dir + "/not-executable:" + m_dir + "/folder:/nonexistent", "https://example.invalid/", noOpener},
        {"relative", "https://example.invalid/", noOpener},
        {m_dir + "/bin", "--help", ""},
        {m_dir + "/bin", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunChild(c.path, c.target), 1) << c.path << " " << c.target;
        EXPECT_EQ(ReadText(m_dir + "/child-err.txt"), c.said) << c.path << " " << c.target;
    }
    EXPECT_TRUE(Opened().empty());
    EXPECT_FALSE(fs::exists(m_dir + "/relative-ran"));
}
