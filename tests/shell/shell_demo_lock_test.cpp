// What the demo's program starts holds nothing of the demo: the user's
// browser, opened by the help button ("?") through the desktop's opener,
// and the picture viewer Snapshot opens, stay open for hours; they hold
// nothing of the program either (no descriptor above stderr, also with a
// sound server in the session, whose client GStreamer sets up; none of the
// variables the program sets for its libraries); once the demo has ended a
// second one starts beside it. A language restart keeps the demo running until the program started
// again ends. And each start of the demo's programs (scripts/run-demo,
// scripts/run-vindrel) opens with the environment of its own start, also
// when another start has come since.
//
// All on an Xvfb of the test's own, with a home folder of the test's whose
// config names a default browser and picture viewer: a stand-in of the
// test's that writes what it was given (its URL and its environment) and
// stays open.
#include "shell/maindlg.h"
#include "tests/shell/language_restart.h"
#include "tests/shell/program_launcher.h"
#include "tests/shell/session_sound.h"
#include "tests/shell/shell_fixture.h"
#include "tests/shell/standin_browser.h"
#include "tests/support/procfs.h"
#include "tests/support/xinput/xinput.h"
#include "tests/support/xvfb.h"

#include <X11/keysym.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sys/wait.h>

using namespace shelltest;

namespace {

namespace fs = std::filesystem;
using procfs::ParentOf;
using procfs::ReadText;

class DemoLock : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = MakeTempFolder("demolock");
        ASSERT_FALSE(m_dir.empty());
        m_demo = m_dir + "/demo";
        m_home = m_dir + "/home";
        m_browser.Install(m_dir, m_home + "/.config", m_home + "/.local/share");

        m_xvfb = std::make_unique<XvfbServer>();
        ASSERT_TRUE(m_xvfb->Running()) << "Xvfb could not be started";
        m_x = std::make_unique<testx::XInput>(m_xvfb->Display());
        ASSERT_TRUE(m_x->IsOpen()) << "no XTest on " << m_xvfb->Display();
        // Leaks of libraries that keep their memory for the process's life.
        std::ofstream(m_dir + "/lsan.supp") << peers::ReadFile(std::string(std::getenv("NORVALE_SOURCE_DIR")) + "/tests/lsan.supp")
                                            << "leak:libdbus-1.so\nleak:_dl_init\nleak:libfontconfig.so\n";
    }
    void TearDown() override
    {
        // The stand-in browsers and the openers waiting for them; what a
        // failed test left running: the scripts' process groups, programs
        // started again in a session of their own, recorders.
        m_browser.KillAll();
        for (pid_t pid : m_runs) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        for (const char* name : {"scanvel", "simrecorder", "vindrel"})
            for (pid_t pid : ProcessesWith(name, "NORVALE_SETTINGS_DIR=" + m_demo + "/settings"))
                ::kill(pid, SIGKILL);
        Poll([&] { return ProcessesWith("scanvel", "NORVALE_SETTINGS_DIR=" + m_demo + "/settings").empty(); }, 10000);
        m_sound.Stop();
        m_x.reset();
        m_xvfb.reset();
        RemoveTestFolder(m_dir);
    }

    // Whether a child has ended (gone, or a zombie not yet waited for).
    static bool Ended(pid_t pid)
    {
        return ::kill(pid, 0) != 0 || ReadText("/proc/" + std::to_string(pid) + "/stat").find(") Z ") != std::string::npos;
    }
    // The processes of that name whose environment holds the entry.
    static std::vector<pid_t> ProcessesWith(const std::string& name, const std::string& entry)
    {
        std::vector<pid_t> found;
        for (const auto& e : fs::directory_iterator("/proc")) {
            if (ReadText(e.path().string() + "/stat").find('(' + name + ')') == std::string::npos)
                continue;
            const std::string env = ReadText(e.path().string() + "/environ");
            for (size_t at = 0, end; (end = env.find('\0', at)) != std::string::npos; at = end + 1)
                if (env.compare(at, end - at, entry) == 0) {
                    found.push_back(pid_t(std::atoi(e.path().filename().c_str())));
                    break;
                }
        }
        return found;
    }
    std::vector<pid_t> DemoPrograms() { return ProcessesWith("scanvel", "NORVALE_SETTINGS_DIR=" + m_demo + "/settings"); }
    std::vector<pid_t> Browsers() { return m_browser.Open(); }
    std::map<std::string, std::string> Given(pid_t browser) { return m_browser.Given(browser); }
    static std::map<int, std::string> DescriptorsOf(pid_t pid) { return StandInBrowser::DescriptorsOf(pid); }
    static std::string Listed(const std::map<int, std::string>& fds) { return StandInBrowser::Listed(fds); }
    // A browser the demo opened, and the opener that waits for it, hold no
    // descriptor of the demo: the browser (a program started from a program
    // started by the demo) nothing but its standard streams, neither of them
    // anything in the demo's folder (its lock above all). The browser has
    // none of OpenAL's variables, which the program sets for itself (the
    // demo is started without them).
    void ExpectHoldsNothingOfTheDemo(pid_t browser)
    {
        for (const auto& [name, value] : Given(browser))
            EXPECT_NE(name.rfind("ALSOFT_", 0), 0u) << "the browser was given " << name << "=" << value;
        const std::map<int, std::string> fds = StandInBrowser::SettledDescriptorsOf(browser);
        EXPECT_EQ(fds.size(), 3u) << "the browser holds" << Listed(fds);
        const pid_t opener = ParentOf(browser);
        ASSERT_NE(ReadText("/proc/" + std::to_string(opener) + "/cmdline").find("xdg-open"), std::string::npos)
            << "the browser's parent is not the opener";
        for (pid_t pid : {browser, opener})
            for (const auto& [fd, what] : DescriptorsOf(pid))
                EXPECT_EQ(what.rfind(m_demo, 0), std::string::npos)
                    << "process " << pid << " holds " << fd << " -> " << what;
    }

    // Starts a script of the demo's in a process group of its own, as a
    // user's terminal on the test's X server does: with the user's home, no
    // XDG folders but those the test names in `vars`, no desktop named, no
    // browser variable and none of OpenAL's. Its output goes to `out`; should the test's
    // process die first, the script gets SIGTERM.
    pid_t Start(const std::vector<std::string>& script, const EnvVars& vars, const std::string& out)
    {
        EnvVars all = {{"NORVALE_DEMO_DIR", m_demo},
                       {"HOME", m_home},
                       {"NORVALE_TRACE", m_dir + "/trace.txt"},
                       {"QT_QPA_PLATFORM", "xcb"},
                       {"DISPLAY", m_xvfb->Display()},
                       {"LSAN_OPTIONS", "print_suppressions=0:suppressions=" + m_dir + "/lsan.supp"}};
        all.insert(all.end(), vars.begin(), vars.end());
        std::vector<std::string> argv {"/usr/bin/env"};
        for (const char* unset : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                  "XDG_CONFIG_DIRS", "XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP", "XDG_RUNTIME_DIR",
                                  "NORVALE_SETTINGS_DIR", "BROWSER", "WAYLAND_DISPLAY", "ALSOFT_LOGLEVEL",
                                  "ALSOFT_DRIVERS"})
            if (std::none_of(vars.begin(), vars.end(), [&](const auto& v) { return v.first == unset; }))
                argv.insert(argv.end(), {"-u", unset});
        argv.emplace_back("/bin/bash");
        argv.insert(argv.end(), script.begin(), script.end());
        const pid_t pid = LaunchProcess(argv, all, out, SIGTERM);
        if (pid > 0)
            m_runs.push_back(pid);
        return pid;
    }
    pid_t StartDemo(const std::string& out, const EnvVars& vars = {})
    {
        return Start({RUN_DEMO_PATH, DEMO_BUILD_DIR}, vars, out);
    }
    // Exit status of a script, or -1 when it has not ended within ms.
    int Wait(pid_t pid, int ms)
    {
        int status = 0;
        if (!Poll([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, ms))
            return -1;
        m_runs.erase(std::remove(m_runs.begin(), m_runs.end(), pid), m_runs.end());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // The demo's program under the script, once its main window is on the
    // screen and takes input: its pid and the window.
    void DemoShown(pid_t run, const std::string& out, pid_t* program, testx::XInput::Window* main)
    {
        *program = 0;
        bool shown = false;
        Poll(
            [&] {
                if (*program == 0)
                    for (pid_t pid : DemoPrograms())
                        if (ParentOf(pid) == run)
                            *program = pid;
                shown = *program != 0 && MainWindowOf(*program, main)
                    && ReadText(m_dir + "/trace.txt").find("scanvel: main window open") != std::string::npos;
                return shown || Ended(run);
            },
            120000);
        ASSERT_TRUE(shown) << "no main window; the script said: " << ReadText(out);
        EXPECT_NE(ReadText(out).find("The simulated recorder listens on 127.0.0.1:"), std::string::npos)
            << ReadText(out);
    }
    bool MainWindowOf(pid_t program, testx::XInput::Window* main)
    {
        for (const testx::XInput::Window& w : m_x->WindowsOf(program))
            if (w.width >= 900 && w.height >= 500) {
                *main = w;
                return true;
            }
        return false;
    }
    // A button of the skin (the help button, "?"; Snapshot) clicked as a
    // user clicks it, until a browser opens; that browser, or 0.
    pid_t ClickUntilOpened(const testx::XInput::Window& main, UINT id)
    {
        const MainSkinControl* button = nullptr;
        for (const MainSkinControl& c : CMainDlg::SkinTable())
            if (c.nID == id)
                button = &c;
        if (button == nullptr)
            return 0;
        const std::vector<pid_t> before = Browsers();
        pid_t opened = 0;
        Poll(
            [&] {
                m_x->MoveTo(main.x + button->x + button->cx / 2, main.y + button->y + button->cy / 2);
                m_x->Press(1);
                m_x->Release(1);
                // Away from the window, so that no tool tip opens.
                m_x->MoveTo(1900, 1060);
                return (opened = m_browser.OpenedSince(before, 20000)) != 0;
            },
            60000);
        return opened;
    }
    // `scripts/run-demo --check` in the demo's folder: 0 when a demo may
    // start there, 1 when one runs.
    int Check()
    {
        const pid_t pid = Start({RUN_DEMO_PATH, "--check"}, {}, m_dir + "/check.txt");
        return pid > 0 ? Wait(pid, 30000) : -1;
    }

    std::string m_dir, m_demo, m_home;
    StandInBrowser m_browser;
    SessionSound m_sound;
    std::unique_ptr<XvfbServer> m_xvfb;
    std::unique_ptr<testx::XInput> m_x;
    std::vector<pid_t> m_runs;
};

} // namespace

// "?" opens the help guide in the user's browser, and Snapshot the picture
// in the user's viewer, which stay open, while the demo plays its sound into
// the session's sound server; they hold nothing of the demo. The demo ends
// (its program closed) while the browser is open, and a second demo in the
// same folder starts beside it: the browser does not keep the first one
// "running".
TEST_F(DemoLock, ABrowserTheHelpOpenedHoldsNothingOfTheDemo)
{
    const std::string session = m_dir + "/session";
    ASSERT_EQ(::mkdir(session.c_str(), 0700), 0);
    ASSERT_TRUE(m_sound.Start(session, m_home, m_dir)) << m_sound.Log();
    const std::string out = m_dir + "/first.txt";
    const pid_t run = StartDemo(out, {{"XDG_RUNTIME_DIR", session}});
    ASSERT_GT(run, 0);
    pid_t program = 0;
    testx::XInput::Window main;
    ASSERT_NO_FATAL_FAILURE(DemoShown(run, out, &program, &main));
    // Its sound client in the session's server (GStreamer set up, the
    // recording with sound reached).
    EXPECT_TRUE(Poll(
        [&] {
            return m_sound.Pactl("list sink-inputs").find("application.process.id = \"" + std::to_string(program) + "\"")
                != std::string::npos;
        },
        120000))
        << m_sound.Pactl("list sink-inputs") << ReadText(out);
    const pid_t browser = ClickUntilOpened(main, CMainDlg::IDC_HELP);
    ASSERT_GT(browser, 0) << "no browser opened; the script said: " << ReadText(out);
    EXPECT_NE(Given(browser)["URL"].find("/help/help"), std::string::npos) << Given(browser)["URL"];
    ExpectHoldsNothingOfTheDemo(browser);
    const pid_t viewer = ClickUntilOpened(main, CMainDlg::IDC_SNAPSHOT);
    ASSERT_GT(viewer, 0) << "no viewer opened; the script said: " << ReadText(out);
    EXPECT_EQ(Given(viewer)["URL"].rfind(m_demo + "/documents/", 0), 0u) << Given(viewer)["URL"];
    ExpectHoldsNothingOfTheDemo(viewer);

    EXPECT_EQ(::kill(program, SIGTERM), 0);
    EXPECT_EQ(Wait(run, 60000), 0) << ReadText(out);
    ASSERT_EQ(::kill(browser, 0), 0) << "the browser stays open";
    EXPECT_EQ(Check(), 0) << ReadText(m_dir + "/check.txt");

    // The second demo gets past the lock: its recorder and its program
    // start. Stopped then as Ctrl-C stops it (the program need not show).
    const std::string out2 = m_dir + "/second.txt";
    const pid_t second = StartDemo(out2);
    ASSERT_GT(second, 0);
    EXPECT_TRUE(Poll(
        [&] {
            for (pid_t pid : DemoPrograms())
                if (ParentOf(pid) == second)
                    return true;
            return Ended(second);
        },
        120000));
    EXPECT_NE(ReadText(out2).find("The simulated recorder listens on 127.0.0.1:"), std::string::npos) << ReadText(out2);
    EXPECT_EQ(ReadText(out2).find("already runs"), std::string::npos) << ReadText(out2);
    EXPECT_EQ(::kill(second, SIGTERM), 0);
    EXPECT_EQ(Wait(second, 90000), 143) << ReadText(out2);
    EXPECT_TRUE(Poll([&] { return DemoPrograms().empty(); }, 30000)) << "the second demo's program has not ended";
}

// A language chosen in the demo restarts the program (the window's context
// menu, its language menu, the first language, Enter for Yes): the program
// started again is given the demo's lock, and the demo runs as long as it
// does, also when the script and its recorder are gone; a browser it opens
// holds nothing of the demo. Once it is closed, a demo may start again.
TEST_F(DemoLock, AProgramStartedAgainKeepsTheDemoRunningAndNoMore)
{
    const std::string out = m_dir + "/out.txt";
    const pid_t run = StartDemo(out);
    ASSERT_GT(run, 0);
    pid_t first = 0;
    testx::XInput::Window main;
    ASSERT_NO_FATAL_FAILURE(DemoShown(run, out, &first, &main));
    testx::XInput& x = *m_x;
    ASSERT_NO_FATAL_FAILURE(ChooseTheFirstLanguage(x, first, main));

    pid_t again = 0;
    ASSERT_TRUE(Poll(
        [&] {
            again = RestartedProgram(DemoPrograms(), first);
            return again != 0 && ::kill(first, 0) != 0;
        },
        60000))
        << ReadText(out);
    ASSERT_TRUE(Poll([&] { return MainWindowOf(again, &main); }, 60000)) << "the program started again shows no window";
    bool locked = false;
    for (const auto& [fd, what] : DescriptorsOf(again))
        locked = locked || what == m_demo + "/demo.lock";
    EXPECT_TRUE(locked) << "the program started again holds" << Listed(DescriptorsOf(again));

    // What it opens holds nothing of the demo either.
    const pid_t browser = ClickUntilOpened(main, CMainDlg::IDC_HELP);
    ASSERT_GT(browser, 0) << "no browser opened";
    ExpectHoldsNothingOfTheDemo(browser);

    // The script and its recorder killed: the program started again alone
    // keeps the demo running.
    ASSERT_EQ(::kill(-run, SIGKILL), 0);
    EXPECT_EQ(Wait(run, 30000), 128 + SIGKILL) << "the script ended before: " << ReadText(out);
    EXPECT_EQ(Check(), 1) << ReadText(m_dir + "/check.txt");
    EXPECT_NE(ReadText(m_dir + "/check.txt").find("run-demo: a demo already runs in " + m_demo), std::string::npos)
        << ReadText(m_dir + "/check.txt");

    // Closed (SIGTERM closes it as its Close button does): the demo has
    // ended, though the browser it opened is still open.
    EXPECT_EQ(::kill(again, SIGTERM), 0);
    EXPECT_TRUE(Poll([&] { return DemoPrograms().empty(); }, 60000)) << "the program started again has not ended";
    ASSERT_EQ(::kill(browser, 0), 0) << "the browser stays open";
    EXPECT_EQ(Check(), 0) << ReadText(m_dir + "/check.txt");
}

// The demo and the checker started beside it, each from an environment of
// its own (the checker's, as measured on a desktop, without a runtime folder
// and with another PATH): the demo's help opens with the demo's start's
// environment, also after the checker has started; the checker's opener
// with the checker's start's.
TEST_F(DemoLock, EachStartOpensWithItsOwnEnvironment)
{
    const std::string pathA = m_dir + "/path-demo", pathB = m_dir + "/path-vindrel", run = m_dir + "/run";
    for (const std::string& d : {pathA, pathB, run})
        ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    const std::string out = m_dir + "/demo.txt";
    const pid_t demo = StartDemo(out, {{"PATH", pathA + ":" + path}, {"XDG_RUNTIME_DIR", run}});
    ASSERT_GT(demo, 0);
    pid_t program = 0;
    testx::XInput::Window main;
    ASSERT_NO_FATAL_FAILURE(DemoShown(demo, out, &program, &main));

    const std::string outB = m_dir + "/vindrel.txt";
    const pid_t vindrel = Start({RUN_VINDREL_PATH, DEMO_BUILD_DIR}, {{"PATH", pathB + ":/usr/bin:/bin"}}, outB);
    ASSERT_GT(vindrel, 0);
    // The script has become the checker (it runs it in its place).
    ASSERT_TRUE(Poll([&] { return ReadText("/proc/" + std::to_string(vindrel) + "/stat").find("(vindrel)") != std::string::npos; },
                     60000))
        << ReadText(outB);

    // The demo's program opens its help.
    const pid_t fromDemo = ClickUntilOpened(main, CMainDlg::IDC_HELP);
    ASSERT_GT(fromDemo, 0) << "no browser opened";
    std::map<std::string, std::string> given = Given(fromDemo);
    EXPECT_EQ(given["PATH"], pathA + ":" + path);
    EXPECT_EQ(given["XDG_RUNTIME_DIR"], run);
    EXPECT_EQ(given.count("NORVALE_DEMO_OPENER"), 0u);

    // The checker's opener, run as the checker runs it: with exactly its
    // environment.
    const std::string environ = ReadText("/proc/" + std::to_string(vindrel) + "/environ");
    std::vector<std::string> argv {"/usr/bin/env", "-i"};
    for (size_t at = 0, end; (end = environ.find('\0', at)) != std::string::npos; at = end + 1)
        argv.push_back(environ.substr(at, end - at));
    ASSERT_GT(argv.size(), 2u) << "no environment of the checker's";
    const std::vector<pid_t> before = Browsers();
    argv.insert(argv.end(), {"xdg-open", "https://example.invalid/guide"});
    const pid_t opener = LaunchProcess(argv, {}, m_dir + "/opener.txt");
    ASSERT_GT(opener, 0);
    m_runs.push_back(opener);
    const pid_t fromVindrel = m_browser.OpenedSince(before, 30000);
    ASSERT_GT(fromVindrel, 0) << "the checker's opener started no browser: " << ReadText(m_dir + "/opener.txt");
    given = Given(fromVindrel);
    EXPECT_EQ(given["URL"], "https://example.invalid/guide");
    EXPECT_EQ(given["PATH"], pathB + ":/usr/bin:/bin");
    EXPECT_EQ(given.count("XDG_RUNTIME_DIR"), 0u) << given["XDG_RUNTIME_DIR"];
    EXPECT_EQ(given.count("NORVALE_DEMO_OPENER"), 0u);

    EXPECT_EQ(::kill(vindrel, SIGTERM), 0);
    EXPECT_NE(Wait(vindrel, 60000), -1);
    EXPECT_EQ(::kill(program, SIGTERM), 0);
    EXPECT_EQ(Wait(demo, 60000), 0) << ReadText(out);
}
