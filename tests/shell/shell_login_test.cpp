// The start-up login: a verification thread of the server model reports to
// the main window, whose wait dialog runs meanwhile (also run under
// ThreadSanitizer).
#include "shell_fixture.h"

#include "platform/settings/settings.h"
#include "servers/pwcipher.h"
#include "servers/videoserver.h"
#include "tests/support/simrecorder/simrecorder.h"

using namespace shelltest;

// The start-up login, which the program never starts (nothing sets its
// address and password): with them set, timer 2 logs in to the recorder
// behind the wait dialog and the server joins the array.
TEST(StartupLogin, LogsInWhenItsDataIsSet)
{
    simrecorder::Config cfg;
    cfg.root = MakeTempFolder("login");
    simrecorder::SimRecorder sim(cfg);
    ASSERT_TRUE(sim.Start()) << sim.Error();
    AfxSetResourceHandle(&CPlayerApp::BuiltinStrings());
    struct Case {
        const char* password;
        size_t servers;
    };
    for (const Case& c : {Case{"1234", 1u}, Case{"wrong", 0u}}) {
        CMainDlg dlg;
        dlg.SetStartupLogin("NVR", "127.0.0.1", sim.Port(), "admin", c.password);
        ASSERT_TRUE(dlg.Create());
        EXPECT_TRUE(dlg.IsTimerRunning(CMainDlg::TIMER_LOGIN));
        ASSERT_TRUE(WaitFor([&] { return !dlg.IsTimerRunning(CMainDlg::TIMER_LOGIN); }, 5000));
        // The login ran inside the timer; by now its wait dialog is gone.
        ASSERT_EQ(dlg.GetServerArray().size(), c.servers) << c.password;
        if (c.servers) {
            EXPECT_EQ(dlg.GetServerArray()[0]->GetServerId(), 0);
            EXPECT_EQ(dlg.GetServerArray()[0]->GetIPAddress(), "127.0.0.1");
        }
    }
}

// After the first server, the further ones of its "MultiServer" list in the
// TavrinMonitor profile; an entry without a password is left out.
TEST(StartupLogin, LoadsTheMultiServerList)
{
    simrecorder::Config cfg;
    cfg.root = MakeTempFolder("multi");
    simrecorder::SimRecorder sim(cfg);
    ASSERT_TRUE(sim.Start()) << sim.Error();
    simrecorder::SimRecorder second(cfg);
    ASSERT_TRUE(second.Start()) << second.Error();
    AfxSetResourceHandle(&CPlayerApp::BuiltinStrings());
    AppProfile::SetRegistryKey("Norvale");
    AppProfile::SetProfileName("TavrinMonitor");
    const std::string base = "MultiServer\\admin@127.0.0.1:" + std::to_string(sim.Port());
    AppProfile::DeleteProfileSection(base);
    AppProfile::WriteProfileInt(base, "Count", 2);
    std::string cipher;
    ASSERT_TRUE(EncryptPasswordBytes("1234", "admin", cipher));
    for (int i = 0; i < 2; ++i) {
        const std::string section = base + (i == 0 ? "\\00" : "\\01");
        AppProfile::WriteProfileString(section, "Name", "NVR " + std::to_string(i));
        AppProfile::WriteProfileString(section, "IPAddr", "127.0.0.1");
        AppProfile::WriteProfileInt(section, "Port", second.Port());
        AppProfile::WriteProfileString(section, "Username", "admin");
        if (i == 0)
            AppProfile::WriteProfileBinary(section, "Passwd", cipher.data(), cipher.size());
    }
    AppProfile::SelectProgramProfile();

    CMainDlg dlg;
    dlg.SetStartupLogin("NVR", "127.0.0.1", sim.Port(), "admin", "1234");
    ASSERT_TRUE(dlg.Create());
    ASSERT_TRUE(WaitFor([&] { return !dlg.IsTimerRunning(CMainDlg::TIMER_LOGIN); }, 5000));
    ASSERT_EQ(dlg.GetServerArray().size(), 2u);
    EXPECT_EQ(dlg.GetServerArray()[1]->GetPort(), second.Port());
    EXPECT_EQ(dlg.GetServerArray()[1]->GetServerId(), 1);
    EXPECT_EQ(AppProfile::GetProfileName(), AppProfile::ProgramProfile().profileName);
}
