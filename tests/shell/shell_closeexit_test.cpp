// The program itself (scanvel, a process of its own on an Xvfb of the
// test's) closed by SIGTERM while one of its dialogs is open over the main
// window, opened as a user opens it (its button on the skin, clicked through
// XTest). The dialog goes with the window: within seconds no window of the
// program is left on the screen and the process has ended with status 0.
#include "shell/maindlg.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/peers/peerutil.h"
#include "tests/support/xinput/xinput.h"
#include "tests/support/xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <ostream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace shelltest;

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

struct DialogCase {
    const char* name;
    UINT button;        // the skin's button that opens it
    const char* title;  // its title on the screen
};

void PrintTo(const DialogCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProgramClosedOverADialog : public ::testing::TestWithParam<DialogCase>
{
protected:
    void SetUp() override
    {
        m_dir = MakeTempFolder("closeexit");
        ASSERT_FALSE(m_dir.empty());
        m_xvfb = std::make_unique<XvfbServer>();
        ASSERT_TRUE(m_xvfb->Running()) << "Xvfb could not be started";
        m_x = std::make_unique<testx::XInput>(m_xvfb->Display());
        ASSERT_TRUE(m_x->IsOpen()) << "no XTest on " << m_xvfb->Display();
    }
    void TearDown() override
    {
        if (m_pid > 0) {
            // Only when the test failed before the program ended.
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        m_x.reset();
        m_xvfb.reset();
        if (!HasFailure())
            RemoveTestFolder(m_dir);
        else
            std::printf("the program's files stay in %s\n", m_dir.c_str());
    }

    // The program with an empty store of its own on the Xvfb; its output
    // goes to err.txt. Returns once its main window is on the screen.
    void StartProgram()
    {
        {
            // Leaks of libraries that keep their memory for the process's life.
            std::ofstream supp(m_dir + "/lsan.supp");
            supp << peers::ReadFile(std::string(std::getenv("NORVALE_SOURCE_DIR")) + "/tests/lsan.supp")
                 << "leak:libdbus-1.so\nleak:_dl_init\nleak:libfontconfig.so\n";
        }
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setpgid(0, 0);
            // Killed with the test's process, should that die first.
            peers::DieWithParent(parent);
            ::setenv("DISPLAY", m_xvfb->Display().c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::setenv("NORVALE_SETTINGS_DIR", (m_dir + "/settings").c_str(), 1);
            ::setenv("NORVALE_TRACE", (m_dir + "/trace.txt").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (m_dir + "/config").c_str(), 1);
            ::setenv("XDG_STATE_HOME", (m_dir + "/state").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (m_dir + "/data").c_str(), 1);
            ::mkdir((m_dir + "/run").c_str(), 0700);
            ::setenv("XDG_RUNTIME_DIR", (m_dir + "/run").c_str(), 1);
            ::setenv("LSAN_OPTIONS", ("print_suppressions=0:suppressions=" + m_dir + "/lsan.supp").c_str(), 1);
            const int fd = ::open((m_dir + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::execl(SCANVEL_PATH, "scanvel", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(m_pid, 0);
        ASSERT_TRUE(Poll(
            [&] {
                for (const testx::XInput::Window& w : m_x->WindowsOf(m_pid))
                    if (w.width >= 900 && w.height >= 500) {
                        m_main = w;
                        return true;
                    }
                return !Running();
            },
            60000));
        ASSERT_TRUE(Running()) << Err();
    }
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
    std::string Err() const { return peers::ReadFile(m_dir + "/err.txt"); }
    // The program's windows on the screen (none once it has ended).
    std::vector<testx::XInput::Window> Windows()
    {
        return m_pid > 0 ? m_x->WindowsOf(m_pid) : std::vector<testx::XInput::Window>{};
    }

    void ClickButton(UINT id)
    {
        for (const MainSkinControl& c : CMainDlg::SkinTable())
            if (c.nID == id) {
                ASSERT_TRUE(m_x->MoveTo(m_main.x + c.x + c.cx / 2, m_main.y + c.y + c.cy / 2));
                ASSERT_TRUE(m_x->Press(1));
                ASSERT_TRUE(m_x->Release(1));
                // Away from the window, so that no tool tip opens.
                ASSERT_TRUE(m_x->MoveTo(1900, 1060));
                return;
            }
        FAIL() << "no button " << id;
    }

    std::string m_dir;
    std::unique_ptr<XvfbServer> m_xvfb;
    std::unique_ptr<testx::XInput> m_x;
    pid_t m_pid = -1;
    int m_status = -1;
    testx::XInput::Window m_main;
};

}  // namespace

TEST_P(ProgramClosedOverADialog, SigtermEndsTheDialogTheWindowAndTheProgram)
{
    const DialogCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ClickButton(c.button);
    ASSERT_TRUE(Poll(
        [&] {
            for (const testx::XInput::Window& w : Windows())
                if (w.title == c.title)
                    return true;
            return !Running();
        },
        30000))
        << c.title << " opens";
    ASSERT_TRUE(Running()) << Err();

    const auto signalled = Clock::now();
    ASSERT_EQ(::kill(m_pid, SIGTERM), 0);
    // Every window leaves the screen, the dialog's with the main window's.
    EXPECT_TRUE(Poll([&] { return Windows().empty(); }, 10000))
        << "still on the screen after " << MsSince(signalled) << " ms: " << (Windows().empty() ? "" : Windows()[0].title);
    const int64_t gone = MsSince(signalled);
    const bool ended = Poll([&] { return !Running(); }, 20000);
    const int64_t exited = MsSince(signalled);
    std::printf("%s: windows gone after %lld ms, process ended after %lld ms\n", c.name, static_cast<long long>(gone),
                static_cast<long long>(exited));
    ASSERT_TRUE(ended) << "the program still runs " << exited << " ms after SIGTERM";
    EXPECT_TRUE(WIFEXITED(m_status)) << "status " << m_status;
    EXPECT_EQ(WEXITSTATUS(m_status), 0);
    const std::string err = Err();
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error:"})
        EXPECT_EQ(err.find(report), std::string::npos) << report << " in the program's stderr:\n" << err;
}

INSTANTIATE_TEST_SUITE_P(Dialogs, ProgramClosedOverADialog,
                         ::testing::Values(DialogCase{"About", CMainDlg::IDC_ABOUT, "About"},
                                           DialogCase{"Settings", CMainDlg::IDC_SETTINGS, "Settings"}),
                         [](const ::testing::TestParamInfo<DialogCase>& info) { return std::string(info.param.name); });
