// `make vindrel` as a user runs it: the command the Makefile target starts
// the checker with (read from make's dry run on this build tree) run on an
// X server of the test's own; its window opens, with the demo's folders to
// keep its state in (Qt's file-dialog state among it), not the user's home,
// and Escape ends it with 0.
// And the checker closed by SIGTERM while its About box is open: the box
// goes with the window and the program ends with 0.
#include <gtest/gtest.h>

#include "tests/support/xinput/xinput.h"
#include "tests/support/xvfb.h"

#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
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

// A recipe line's words, as make splits one without shell characters.
std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    // As the shell splits them: a "quoted" word (a path with a space) is one.
    for (std::string word; in >> std::quoted(word);)
        words.push_back(word);
    return words;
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

std::string SourceDir()
{
    return std::getenv("NORVALE_SOURCE_DIR");
}

// Starts the command (its words by themselves, as make runs a recipe line
// without shell characters, in the folder make runs it in) on the display,
// in a process group of its own, with the variables given besides the
// test's; both its streams go to err.
pid_t StartChecker(const std::vector<std::string>& command, const std::string& display, const std::string& err,
                   const std::string& folder = ".",
                   const std::vector<std::pair<std::string, std::string>>& vars = {})
{
    {
        // Blocks that libraries the program loads keep for the process's life
        // by design, which LeakSanitizer reports at its exit: D-Bus's
        // connection tables (Qt's platform theme opens the session bus and
        // never closes it), blocks made by library constructors the loader
        // runs (_dl_init), and fontconfig's configuration and caches (Qt
        // never calls FcFini).
        std::ofstream supp(err + ".supp");
        supp << ReadFile(SourceDir() + "/tests/lsan.supp") << "leak:libdbus-1.so\nleak:_dl_init\nleak:libfontconfig.so\n";
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        // Killed with the test's process, should that die first.
        peers::DieWithParent(parent);
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("LSAN_OPTIONS", ("print_suppressions=0:suppressions=" + err + ".supp").c_str(), 1);
        for (const auto& [name, value] : vars) {
            if (value.empty())
                ::unsetenv(name.c_str());
            else
                ::setenv(name.c_str(), value.c_str(), 1);
        }
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        if (::chdir(folder.c_str()) != 0)
            ::_exit(126);
        std::vector<char*> argv;
        for (const std::string& word : command)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// A child the test started, reaped once it has ended.
class Child
{
public:
    explicit Child(pid_t pid) : m_pid(pid) {}
    // Only when the test failed before it ended.
    ~Child()
    {
        if (Running()) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, &m_status, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool Running()
    {
        if (m_pid <= 0)
            return false;
        if (!m_ended && ::waitpid(m_pid, &m_status, WNOHANG) == m_pid)
            m_ended = true;
        return !m_ended;
    }
    pid_t Pid() const { return m_pid; }
    bool ExitedWithZero() const { return m_ended && WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0; }
    int Status() const { return m_status; }

private:
    pid_t m_pid;
    int m_status = 0;
    bool m_ended = false;
};

// The checker's main window once it is on the screen (id 0 when the
// program ended first or it did not come).
testx::XInput::Window MainWindow(testx::XInput& x, Child& child)
{
    testx::XInput::Window main;
    Poll(
        [&] {
            for (const testx::XInput::Window& w : x.WindowsOf(child.Pid()))
                if (w.width >= 200 && w.height >= 150)
                    main = w;
            return main.id != 0 || !child.Running();
        },
        60000);
    return main;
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
    const std::vector<std::string> buildWords = Words(built);
    EXPECT_EQ(std::vector<std::string>(buildWords.begin(), buildWords.begin() + std::min<size_t>(3, buildWords.size())),
              (std::vector<std::string>{"cmake", "--build", build}))
        << built;
    EXPECT_NE(built.find(" --target vindrel"), std::string::npos) << built;
    const std::vector<std::string> start = Words(commands.back());
    ASSERT_EQ(start, (std::vector<std::string>{"scripts/run-vindrel", build}))
        << "the target starts the checker it builds, with the demo's folders";

    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.Running()) << "Xvfb could not be started";
    testx::XInput x(xvfb.Display());
    ASSERT_TRUE(x.IsOpen()) << "no XTest on " << xvfb.Display();
    const std::string tmp = std::getenv("NORVALE_TEST_TMP");
    const std::string err = tmp + "/vindrel-program.txt";
    // A home of the test's, empty, which the checker must leave so; the demo
    // folder holds what it keeps.
    const std::string home = tmp + "/vindrel-home", demo = tmp + "/vindrel-demo";
    std::filesystem::remove_all(home);
    std::filesystem::remove_all(demo);
    std::filesystem::create_directories(home);
    // The desktop session's runtime folder (its sound server, compositor and
    // bus), which the demo leaves as it is.
    // A runtime folder is its user's alone (mode 0700): Qt takes one of any
    // other mode for none and makes its own below /tmp.
    const std::string run = tmp + "/vindrel-run";
    std::filesystem::remove_all(run);
    ASSERT_EQ(::mkdir(run.c_str(), 0700), 0) << run;
    // The desktop's session names none of the XDG folders the tests are given,
    // and has a UTF-8 locale (Qt writes the title into WM_NAME in the
    // locale's encoding: without one, as where the tests run with no LANG,
    // it is not Latin-1).
    Child checker(StartChecker(start, xvfb.Display(), err, source,
                               {{"HOME", home}, {"NORVALE_DEMO_DIR", demo}, {"LANG", "C.UTF-8"}, {"LC_ALL", ""},
                                {"LC_CTYPE", ""}, {"XDG_CONFIG_HOME", ""},
                                {"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", ""}, {"XDG_STATE_HOME", ""},
                                {"XDG_CONFIG_DIRS", ""}, {"XDG_RUNTIME_DIR", run}}));
    ASSERT_GT(checker.Pid(), 0);
    // The checker's window, with its title, under the pointer for the key.
    const testx::XInput::Window main = MainWindow(x, checker);
    EXPECT_NE(main.id, 0ul);
    EXPECT_TRUE(checker.Running()) << ReadFile(err);
    if (main.id != 0) {
        // Its title as the X server holds it (WM_NAME, in ISO Latin-1).
        EXPECT_EQ(main.title, "Vannmerkepr\xF8ve");
        // What it keeps (Qt's file-dialog state among it) goes into the demo's
        // folders, which it was given, not into the user's.
        const std::string given = '\0' + ReadFile("/proc/" + std::to_string(checker.Pid()) + "/environ");
        for (const std::string& want : {"XDG_CONFIG_HOME=" + demo + "/config", "NORVALE_SETTINGS_DIR=" + demo + "/settings",
                                        "XDG_RUNTIME_DIR=" + run, "XDG_CONFIG_DIRS=" + home + "/.config:/etc/xdg"})
            EXPECT_NE(given.find('\0' + want + '\0'), std::string::npos) << want;
        EXPECT_TRUE(std::filesystem::exists(demo + "/config/user-dirs.dirs"));
        // Its file dialog opens in the folder it was started from: the demo's
        // Documents folder, where the demo's snapshots are.
        std::error_code ec;
        EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(checker.Pid()) + "/cwd", ec).string(),
                  demo + "/documents");
        ASSERT_TRUE(x.MoveTo(main.x + main.width / 2, main.y + main.height / 2));
        ASSERT_TRUE(x.Key(XK_Escape));
    }
    EXPECT_TRUE(Poll([&] { return !checker.Running(); }, 30000)) << "Escape did not end it";
    EXPECT_TRUE(checker.ExitedWithZero()) << checker.Status() << "\n" << ReadFile(err);
    EXPECT_TRUE(std::filesystem::is_empty(home)) << "the user's home is left as it was";
    std::filesystem::remove_all(home);
    std::filesystem::remove_all(demo);
    std::filesystem::remove_all(run);
}

// The About box, opened from the window's menu as a user opens it, then
// SIGTERM (a session's logout): within seconds no window of the checker is
// left on the screen and it has ended with 0.
TEST(VindrelProgram, SigtermOverTheAboutBoxEndsTheChecker)
{
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.Running()) << "Xvfb could not be started";
    testx::XInput x(xvfb.Display());
    ASSERT_TRUE(x.IsOpen()) << "no XTest on " << xvfb.Display();
    const std::string err = std::string(std::getenv("NORVALE_TEST_TMP")) + "/vindrel-about.txt";
    Child checker(StartChecker({VINDREL_PATH}, xvfb.Display(), err));
    ASSERT_GT(checker.Pid(), 0);
    const testx::XInput::Window main = MainWindow(x, checker);
    ASSERT_NE(main.id, 0ul) << ReadFile(err);
    // The menu button: 23 x 16 of the window's 412 x 320 dialog units at
    // 297, 296; its menu's About item by its mnemonic.
    ASSERT_TRUE(x.MoveTo(main.x + main.width * (297 * 2 + 23) / (412 * 2),
                         main.y + main.height * (296 * 2 + 16) / (320 * 2)));
    ASSERT_TRUE(x.Press(1));
    ASSERT_TRUE(x.Release(1));
    const auto aboutShown = [&] {
        for (const testx::XInput::Window& w : x.WindowsOf(checker.Pid()))
            if (w.title == "Om Vindrel")
                return true;
        return false;
    };
    ASSERT_TRUE(Poll([&] { return x.WindowsOf(checker.Pid()).size() >= 2 || !checker.Running(); }, 30000))
        << "the menu opens";
    ASSERT_TRUE(x.Key(XK_o));
    ASSERT_TRUE(Poll([&] { return aboutShown() || !checker.Running(); }, 30000)) << "the About box opens";
    ASSERT_TRUE(checker.Running()) << ReadFile(err);

    const auto signalled = std::chrono::steady_clock::now();
    const auto msSince = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled)
            .count();
    };
    ASSERT_EQ(::kill(checker.Pid(), SIGTERM), 0);
    EXPECT_TRUE(Poll([&] { return !checker.Running() || x.WindowsOf(checker.Pid()).empty(); }, 10000))
        << "a window is still on the screen";
    const long long gone = msSince();
    const bool ended = Poll([&] { return !checker.Running(); }, 20000);
    const long long exited = msSince();
    std::printf("windows gone after %lld ms, process ended after %lld ms\n", gone, exited);
    ASSERT_TRUE(ended) << "the checker still runs " << exited << " ms after SIGTERM";
    EXPECT_TRUE(checker.ExitedWithZero()) << "status " << checker.Status() << "\n" << ReadFile(err);
    const std::string log = ReadFile(err);
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
        EXPECT_EQ(log.find(report), std::string::npos) << report << " in the checker's stderr:\n" << log;
}
