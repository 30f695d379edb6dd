// The program itself (scanvel, a process of its own on an Xvfb of the
// test's) closed by SIGTERM while one of its dialogs is open over the main
// window, opened as a user opens it (its button on the skin, clicked through
// XTest). The dialog goes with the window: within seconds no window of the
// program is left on the screen and the process has ended with status 0.
#include "shell/maindlg.h"
#include "tests/shell/program_launcher.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/peers/peerutil.h"
#include "tests/support/xinput/xinput.h"
#include "tests/support/xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ostream>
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
        // Only when the test failed before the program ended.
        m_program.Kill();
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
        ASSERT_TRUE(m_program.Start(*m_x, m_xvfb->Display(), m_dir, {}, &m_main)) << m_program.Err();
    }
    bool Running() { return m_program.Running(); }
    std::string Err() const { return m_program.Err(); }
    // The program's windows on the screen (none once it has ended).
    std::vector<testx::XInput::Window> Windows()
    {
        return Running() ? m_x->WindowsOf(m_program.Pid()) : std::vector<testx::XInput::Window>{};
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
    ProgramProcess m_program;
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
    ASSERT_EQ(::kill(m_program.Pid(), SIGTERM), 0);
    // Every window leaves the screen, the dialog's with the main window's.
    EXPECT_TRUE(Poll([&] { return Windows().empty(); }, 10000))
        << "still on the screen after " << MsSince(signalled) << " ms: " << (Windows().empty() ? "" : Windows()[0].title);
    const int64_t gone = MsSince(signalled);
    const bool ended = Poll([&] { return !Running(); }, 20000);
    const int64_t exited = MsSince(signalled);
    std::printf("%s: windows gone after %lld ms, process ended after %lld ms\n", c.name, static_cast<long long>(gone),
                static_cast<long long>(exited));
    ASSERT_TRUE(ended) << "the program still runs " << exited << " ms after SIGTERM";
    EXPECT_TRUE(WIFEXITED(m_program.Status())) << "status " << m_program.Status();
    EXPECT_EQ(WEXITSTATUS(m_program.Status()), 0);
    const std::string err = Err();
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error:"})
        EXPECT_EQ(err.find(report), std::string::npos) << report << " in the program's stderr:\n" << err;
}

INSTANTIATE_TEST_SUITE_P(Dialogs, ProgramClosedOverADialog,
                         ::testing::Values(DialogCase{"About", CMainDlg::IDC_ABOUT, "About"},
                                           DialogCase{"Settings", CMainDlg::IDC_SETTINGS, "Settings"}),
                         [](const ::testing::TestParamInfo<DialogCase>& info) { return std::string(info.param.name); });
