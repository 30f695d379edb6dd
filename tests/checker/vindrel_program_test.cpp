// `make vindrel` as a user runs it: the command the Makefile target starts
// the checker with (read from make's dry run on this build tree) run on an
// X server of the test's own; its window opens, and Escape ends it with 0.
#include <gtest/gtest.h>

#include "tests/support/xinput/xinput.h"
#include "tests/support/xvfb.h"

#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// What a command writes to its standard output (its errors to the test's).
std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// Looks every 20 ms until cond holds or ms pass; whether it held.
bool Poll(const std::function<bool()>& cond, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

TEST(VindrelProgram, MakeVindrelBuildsAndStartsTheChecker)
{
    const std::string source = std::getenv("NORVALE_SOURCE_DIR");
    const std::string build = std::getenv("NORVALE_BINARY_DIR");
    // The target's commands on this tree, without running them.
    const std::vector<std::string> commands =
        Lines(Output("make -s -n -C '" + source + "' vindrel REL_DIR='" + build + "'"));
    ASSERT_GE(commands.size(), 2u);
    const std::string& built = commands[commands.size() - 2];
    EXPECT_EQ(built.rfind("cmake --build " + build + " ", 0), 0u) << built;
    EXPECT_NE(built.find(" --target vindrel"), std::string::npos) << built;
    const std::string start = commands.back();
    ASSERT_EQ(start, VINDREL_PATH) << "the program the target starts is the one it builds";

    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.Running()) << "Xvfb could not be started";
    testx::XInput x(xvfb.Display());
    ASSERT_TRUE(x.IsOpen()) << "no XTest on " << xvfb.Display();
    const std::string err = std::string(std::getenv("NORVALE_TEST_TMP")) + "/vindrel-program.txt";
    {
        // Leaks of libraries that keep their memory for the process's life.
        std::ofstream supp(err + ".supp");
        supp << ReadFile(source + "/tests/lsan.supp") << "leak:libdbus-1.so\nleak:_dl_init\nleak:libfontconfig.so\n";
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::setenv("DISPLAY", xvfb.Display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("LSAN_OPTIONS", ("print_suppressions=0:suppressions=" + err + ".supp").c_str(), 1);
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        // As make runs a recipe line without shell characters: by itself.
        ::execl(start.c_str(), start.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    bool ended = false;
    const auto running = [&] {
        if (!ended && ::waitpid(pid, &status, WNOHANG) == pid)
            ended = true;
        return !ended;
    };
    // The checker's window, with its title, under the pointer for the key.
    testx::XInput::Window main;
    EXPECT_TRUE(Poll(
        [&] {
            for (const testx::XInput::Window& w : x.WindowsOf(pid))
                if (w.width >= 200 && w.height >= 150)
                    main = w;
            return main.id != 0 || !running();
        },
        60000));
    EXPECT_TRUE(running()) << ReadFile(err);
    if (main.id != 0) {
        // Its title as the X server holds it (WM_NAME, in ISO Latin-1).
        EXPECT_EQ(main.title, "Vannmerkepr\xF8ve");
        ASSERT_TRUE(x.MoveTo(main.x + main.width / 2, main.y + main.height / 2));
        ASSERT_TRUE(x.Key(XK_Escape));
    }
    EXPECT_TRUE(Poll([&] { return !running(); }, 30000)) << "Escape did not end it";
    if (!ended) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ended = true;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << ReadFile(err);
}
