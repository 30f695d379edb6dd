// The server list dialog against the simulated recorder and gateway:
// add, modify, delete and Cancel; background verification, its reports and
// its end; Auto Detect through a fixture plug-in; the plug-ins refused.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "selection/defaultlogindlg.h"
#include "selection/discovery.h"
#include "selection/serverlistdlg.h"
#include "selection/serversettingsdlg.h"
#include "servers/corvane30.h"
#include "servers/tavrin11.h"
#include "tests/platform/ui/uitestapp.h"
#include "tests/selection/dialogscript.h"
#include "tests/selection/selstore.h"
#include "tests/support/screenshot.h"
#include "tests/support/simgateway/simgateway.h"
#include "tests/support/simrecorder/simrecorder.h"
#include "rowstates.h"

namespace fs = std::filesystem;

namespace {

// Walks the top-level widgets and returns the first settings dialog that is both visible and
// inside its modal loop, or nullptr, so script steps can wait for a nested settings dialog to open
// and later wait for it to be gone.
CServerSettingsDlg* RunningSettingsDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<CServerSettingsDlg*>(w); d != nullptr && d->IsInModalLoop() && d->isVisible())
            return d;
    return nullptr;
}

// Moves focus to the button before clicking it, as a user's press would, so a field still being
// edited loses focus first.
void Click(CDialog& d, int id)
{
    auto* b = d.GetDlgItemAs<QPushButton>(id);
    b->setFocus();
    b->click();
}

// Clears the selection first so that Modify and Delete act on exactly the one row given; the row
// must exist in the list.
void Select(CAddDelVideoServerDlg& d, int row)
{
    auto* list = d.GetDlgItemAs<QTreeWidget>(CAddDelVideoServerDlg::IDC_LIST);
    list->clearSelection();
    list->topLevelItem(row)->setSelected(true);
}

// Reads the current text of the line edit with that id from any dialog, settings or list.
std::string Text(CDialog& d, int id)
{
    return d.GetDlgItemAs<QLineEdit>(id)->text().toStdString();
}

class ServerList : public SelStoreTest {
protected:
    void SetUp() override
    {
        SelStoreTest::SetUp();
        TestApp();
        simrecorder::Config cfg;
        cfg.root = m_dir.string();
        m_recorder = std::make_unique<simrecorder::SimRecorder>(cfg);
        // Asserting inside SetUp stops the test before any dialog is built if a simulator cannot
        // start.
        ASSERT_TRUE(m_recorder->Start());
        ASSERT_TRUE(m_gateway.Start());
        m_gateway.LoadDefaultTables();
    }
    // The admin/1234 login is one the simulated recorder accepts: the tests below wait for
    // recorder rows to show AUTHO_ACCEPTED.
    CTavrin11* Recorder(int id)
    {
        auto* s = new CTavrin11(4);
        s->SetServerType(SERVER_KIND_RECORDER);
        s->SetServerId(id);
        s->SetAddress("nvr", "127.0.0.1", m_recorder->Port(), "admin", "1234");
        return s;
    }
    // The password decides the outcome: with "wrong" the row ends AUTHO_REFUSED, and with "secret"
    // the gateway accepts, as the mode-one test relies on.
    CVideoServer* Gateway(int id, const char* password)
    {
        auto* s = new CCorvane30(4);
        s->SetServerType(SERVER_KIND_GATEWAY);
        s->SetServerId(id);
        s->SetAddress("gw", "127.0.0.1", m_gateway.Port(), "admin", password);
        return s;
    }
    // Held by pointer because its config needs m_dir, which is only known after
    // SelStoreTest::SetUp has run.
    std::unique_ptr<simrecorder::SimRecorder> m_recorder;
    SimGateway m_gateway;
};

// A folder of plug-ins with the fixture in it, as the tests want it.
std::string PluginFolder(const fs::path& base, mode_t folderMode, mode_t fileMode)
{
    // The folder is always base/plugins, so tests that need several folders give each one its own
    // base.
    const fs::path dir = base / "plugins";
    fs::create_directories(dir);
    fs::copy_file(DISCOVERY_FIXTURE_PATH, dir / "find_fixture.so", fs::copy_options::overwrite_existing);
    ::chmod((dir / "find_fixture.so").c_str(), fileMode);
    ::chmod(dir.c_str(), folderMode);
    return dir.string();
}

}  // namespace

// The script steps fire in order from inside DoModal: Add, then Modify on row 1, then Delete on
// row 0, then a stale report, then Cancel. Cancel must hand back the very pointers of the start.
TEST_F(ServerList, AddModifyDeleteThenCancelLeavesTheListAsItWas)
{
    std::vector<CVideoServer*> servers{Recorder(0), Recorder(1)};
    const std::vector<CVideoServer*> initial = servers;
    const std::string port = std::to_string(m_recorder->Port());
    CAddDelVideoServerDlg dlg(nullptr, 0, &servers, true);
    BoxRecorder boxes;
    DialogScript script;
    // Receives what the dialog returns for a verification report whose id matches no row; -1 is
    // expected.
    LRESULT stale = 0;
    script.When([&] { return dlg.IsInModalLoop(); }, [&] { Click(dlg, CAddDelVideoServerDlg::IDC_ADD); })
        .When([&] { return RunningSettingsDialog() != nullptr; },
              [&] {
                  CServerSettingsDlg& s = *RunningSettingsDialog();
                  // A new server's settings open with the default user "administrator" already
                  // filled in.
                  EXPECT_EQ(Text(s, CServerSettingsDlg::IDC_USER), "administrator");
                  s.GetDlgItemAs<QLineEdit>(CServerSettingsDlg::IDC_IP)->setText("localhost");
                  s.GetDlgItemAs<QSpinBox>(CServerSettingsDlg::IDC_PORT)->setValue(m_recorder->Port());
                  s.GetDlgItemAs<QLineEdit>(CServerSettingsDlg::IDC_USER)->setText("admin");
                  s.GetDlgItemAs<QLineEdit>(CServerSettingsDlg::IDC_PASSWORD)->setText("1234");
                  Click(s, IDOK);
              })
        .When([&] { return dlg.GetRowCount() == 3 && RunningSettingsDialog() == nullptr; },
              [&] {
                  EXPECT_EQ(servers.size(), 3u);
                  // The dialog probed localhost at the recorder's port, so the added entry must be
                  // a recorder object. Its id is 2 because 0 and 1 are taken.
                  EXPECT_NE(dynamic_cast<CTavrin11*>(servers[2]), nullptr) << "an object of the probed kind";
                  EXPECT_EQ(servers[2]->GetServerId(), 2) << "an id no listed server has";
                  Select(dlg, 1);
                  Click(dlg, CAddDelVideoServerDlg::IDC_MODIFY);
              })
        .When([&] { return RunningSettingsDialog() != nullptr; },
              [&] {
                  CServerSettingsDlg& s = *RunningSettingsDialog();
                  EXPECT_EQ(Text(s, CServerSettingsDlg::IDC_IP), "127.0.0.1");
                  s.GetDlgItemAs<QLineEdit>(CServerSettingsDlg::IDC_IP)->setText("localhost");
                  Click(s, IDOK);
              })
        .When([&] { return servers.size() == 3 && servers[1] != initial[1] && RunningWaitDialog() == nullptr; },
              [&] {
                  EXPECT_EQ(servers[1]->GetIPAddress(), "localhost");
                  Select(dlg, 0);
                  Click(dlg, CAddDelVideoServerDlg::IDC_DELETE);
                  // Checked right after the click, which shows that deleting a row happens at once
                  // and not in a later event.
                  EXPECT_EQ(dlg.GetRowCount(), 2) << "only the selected row goes";
              })
        .When([&] { return dlg.GetRowCount() == 2; },
              [&] {
                  // A report numbered for no listed server (one deleted meanwhile).
                  stale = dlg.SendMessage(CServerSettingsDlg::VerificationNotifyMessage(), AUTHO_ACCEPTED, 999999);
                  Click(dlg, IDCANCEL);
              });
    // Cancel is pressed by the script's last step, so the modal loop ends only after every step
    // has run.
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(script.Done()) << script.StepsRun();
    EXPECT_EQ(stale, -1);
    EXPECT_EQ(servers, initial) << "exactly the servers of the start, in order";
    EXPECT_TRUE(boxes.texts.empty());
    // Closing with Cancel must leave the caller's original servers usable, not aborted.
    for (CVideoServer* s : servers)
        EXPECT_FALSE(s->IsAborted());
    for (CVideoServer* s : servers)
        delete s;
}

// A generic server at the recorder's address is verified, the second row is deleted and OK is
// pressed. Afterwards the vector holds a replacement object of the probed class, with the id and
// port of the original.
TEST_F(ServerList, OkKeepsTheEditsAndGivesIdentifiedServersTheirClass)
{
    auto* unknown = new CGenericVideoServer;
    unknown->SetServerId(0);
    unknown->SetAddress("", "127.0.0.1", m_recorder->Port(), "admin", "1234");
    CVideoServer* removed = Recorder(1);
    removed->SetIPAddress("localhost");
    std::vector<CVideoServer*> servers{unknown, removed};
    CAddDelVideoServerDlg dlg(nullptr, 0, &servers, true);
    DialogScript script;
    script.When([&] { return dlg.GetRowImage(0) == AUTHO_ACCEPTED; },
                [&] {
                    Select(dlg, 1);
                    Click(dlg, CAddDelVideoServerDlg::IDC_DELETE);
                    Click(dlg, IDOK);
                });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // The deleted server of the start was freed by the dialog (LeakSanitizer
    // would tell otherwise); the identified one is now a recorder object.
    ASSERT_EQ(servers.size(), 1u);
    // The test deletes only what is left in servers, so the replaced object, like the deleted one,
    // is the dialog's to free.
    EXPECT_NE(servers[0], unknown);
    EXPECT_NE(dynamic_cast<CTavrin11*>(servers[0]), nullptr);
    EXPECT_EQ(servers[0]->GetServerType(), uint32_t(SERVER_KIND_RECORDER));
    EXPECT_EQ(servers[0]->GetServerId(), 0);
    EXPECT_EQ(servers[0]->GetPort(), m_recorder->Port());
    for (CVideoServer* s : servers)
        delete s;
}

// The default login given in its dialog cannot be stored (the disk
// fails): the user is told, not only the trace.
TEST_F(ServerList, ADefaultLoginThatCannotBeStoredIsShown)
{
    std::vector<CVideoServer*> servers;
    CAddDelVideoServerDlg dlg(nullptr, 0, &servers, true);
    BoxRecorder boxes;
    DialogScript script;
    // Reads the active modal widget anew on each call, so the steps see the login dialog only
    // while it is the one on top.
    auto loginDlg = [] {
        QWidget* w = QApplication::activeModalWidget();
        return w != nullptr ? qobject_cast<CDefaultLoginDlg*>(w) : nullptr;
    };
    script.When([&] { return dlg.IsInModalLoop(); }, [&] { Click(dlg, CAddDelVideoServerDlg::IDC_DEFAULT_LOGIN); })
        .When([&] { return loginDlg() != nullptr && loginDlg()->IsInModalLoop(); },
              [&] {
                  CDefaultLoginDlg* d = loginDlg();
                  d->GetDlgItemAs<QLineEdit>(CDefaultLoginDlg::IDC_USER)->setText("operator");
                  d->GetDlgItemAs<QLineEdit>(CDefaultLoginDlg::IDC_PASSWORD)->setText("s3cret");
                  // Blocking the store only just before OK lets the login dialog open and fill in
                  // normally; only the save fails.
                  BlockStore();
                  Click(*d, IDOK);
              })
        .When([&] { return QApplication::activeModalWidget() == &dlg; }, [&] { Click(dlg, IDCANCEL); });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(script.Done()) << script.StepsRun();
    // Unblocked only after the loop has ended, so the load below reads the store as the failed
    // save left it, with no login stored.
    UnblockStore();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "The default user name and password could not be saved.");
    EXPECT_EQ(boxes.captions[0], "Error");
    std::string user, password;
    EXPECT_FALSE(LoadDefaultLogin(&user, &password));
}

// Waits for the first reports (gateway refused, recorder accepted) and notes the gateway's count
// of request 98. A higher count proves that the refused row is probed again. After OK, neither
// simulator may receive anything more.
TEST_F(ServerList, RefusedRowsAreProbedAgainAndNothingRunsAfterOk)
{
    CVideoServer* gw = Gateway(0, "wrong");
    std::vector<CVideoServer*> servers{gw, Recorder(1)};
    CAddDelVideoServerDlg dlg(nullptr, 0, &servers, true);
    DialogScript script;
    int firstProbes = 0;
    script
        .When([&] { return dlg.GetRowImage(0) == AUTHO_REFUSED && dlg.GetRowImage(1) == AUTHO_ACCEPTED; },
              [&] {
                  firstProbes = m_gateway.CountRequests(98);
                  Screenshot(&dlg, "server-list.png");
              })
        .When([&] { return m_gateway.CountRequests(98) > firstProbes; }, [&] { Click(dlg, IDOK); });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(script.Done());
    // The refused state stays on the server object after the dialog has closed.
    EXPECT_EQ(servers[0]->GetAuthoState(), AUTHO_REFUSED);
    const int gatewayRequests = int(m_gateway.Requests().size());
    const int recorderRequests = m_recorder->TotalRequests();
    // Longer than the pause before a probe again.
    PumpUntil([] { return false; }, 1200);
    EXPECT_EQ(int(m_gateway.Requests().size()), gatewayRequests) << "no verification runs after OK";
    EXPECT_EQ(m_recorder->TotalRequests(), recorderRequests);
    for (CVideoServer* s : servers)
        delete s;
}

// Mode 1 with the last argument false gives the read-only form. OK pressed at once still ends with
// every row past AUTHO_UNKNOWN, and the warning box appears only when some row was refused. The
// same two servers are used in both passes, and only the gateway's password changes.
TEST_F(ServerList, ModeOneWaitsForEveryFirstReportAndWarns)
{
    CVideoServer* gw = Gateway(0, "wrong");
    std::vector<CVideoServer*> servers{gw, Recorder(1)};
    for (bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "one refused" : "all accepted");
        gw->SetPassword(refused ? "wrong" : "secret");
        // A new dialog for each pass, so rows start again from AUTHO_UNKNOWN.
        CAddDelVideoServerDlg dlg(nullptr, 1, &servers, false);
        BoxRecorder boxes;
        DialogScript script;
        script.When([&] { return dlg.IsInModalLoop(); },
                    [&] {
                        EXPECT_FALSE(dlg.GetDlgItem(IDCANCEL)->isEnabled()) << "the read-only form";
                        EXPECT_FALSE(dlg.GetDlgItem(CAddDelVideoServerDlg::IDC_ADD)->isEnabled());
                        Click(dlg, IDOK);
                    });
        EXPECT_EQ(dlg.DoModal(), IDOK);
        EXPECT_NE(dlg.GetRowImage(0), AUTHO_UNKNOWN) << "the wait ended after the first reports";
        EXPECT_NE(dlg.GetRowImage(1), AUTHO_UNKNOWN);
        if (refused) {
            ASSERT_EQ(boxes.texts.size(), 1u);
            EXPECT_EQ(boxes.texts[0], "Some servers cannot be connected or authorized. Please check the IP address, "
                                      "user name, and password.");
        } else {
            EXPECT_TRUE(boxes.texts.empty());
        }
    }
    for (CVideoServer* s : servers)
        delete s;
}

TEST_F(ServerList, AutoDetectOpensTheSettingsOfEveryGoodRecordInTurn)
{
    // 0755 for the folder and 0644 for the file are the modes the safe-folder test below expects
    // to be loaded.
    SetDiscoveryPluginFolder(PluginFolder(m_dir, 0755, 0644));
    struct Seen {
        std::string ip;
        int port;
        std::string user;
        bool operator==(const Seen&) const = default;
    };
    // The order here is the order in which the settings dialogs must open, one for each good
    // record the fixture reports.
    const std::vector<Seen> want{{"127.0.0.1", 8080, "administrator"},
                                 {"127.0.0.3", 80, "administrator"},
                                 {"127.0.0.6", 80, "vimbo"}};
    // Mode 0 by the button, mode 2 at once.
    for (int mode : {0, 2}) {
        SCOPED_TRACE(mode);
        std::vector<CVideoServer*> servers;
        CAddDelVideoServerDlg dlg(nullptr, mode, &servers, true);
        // Short discovery timings keep both passes quick.
        dlg.m_dwDiscoveryPerPluginMs = 50;
        dlg.m_dwDiscoveryFinalMs = 300;
        std::vector<Seen> seen;
        DialogScript script;
        if (mode == 0)
            script.When([&] { return dlg.IsInModalLoop(); },
                        [&] { Click(dlg, CAddDelVideoServerDlg::IDC_AUTO_DETECT); });
        // One step for each expected record. Each waits for a running settings dialog, notes what
        // it was filled with and cancels it, so none is added.
        for (int i = 0; i < 3; ++i)
            script.When([&] { return RunningSettingsDialog() != nullptr; },
                        [&] {
                            CServerSettingsDlg& s = *RunningSettingsDialog();
                            seen.push_back({Text(s, CServerSettingsDlg::IDC_IP),
                                            s.GetDlgItemAs<QSpinBox>(CServerSettingsDlg::IDC_PORT)->value(),
                                            Text(s, CServerSettingsDlg::IDC_USER)});
                            Click(s, IDCANCEL);
                        });
        // Auto Detect enabled again, after all three records, is what shows the search has ended
        // before OK is pressed.
        script.When(
            [&] {
                return seen.size() == 3 && RunningSettingsDialog() == nullptr &&
                       dlg.GetDlgItem(CAddDelVideoServerDlg::IDC_AUTO_DETECT)->isEnabled();
            },
            [&] { Click(dlg, IDOK); });
        EXPECT_EQ(dlg.DoModal(), IDOK);
        EXPECT_TRUE(script.Done()) << script.StepsRun();
        EXPECT_EQ(seen, want);
        EXPECT_TRUE(servers.empty()) << "every one was cancelled";
    }
    SetDiscoveryPluginFolder("");
}

// No plug-in in the folder: Auto Detect says so in a message box (naming the
// folder) instead of searching for nothing in silence; the button stays
// usable. By the button and at once.
TEST_F(ServerList, AutoDetectWithoutPluginsSaysSo)
{
    // A real but empty folder with safe modes, so the message is about the missing plug-in and not
    // about a refused folder.
    const fs::path empty = m_dir / "no plug-ins";
    fs::create_directories(empty);
    ::chmod(empty.c_str(), 0755);
    SetDiscoveryPluginFolder(empty.string());
    const std::string want = "No discovery plug-in is installed in " + empty.string() +
                             ", so Auto Detect cannot find servers. Use Add to enter a server's address.";
    for (int mode : {0, 2}) {
        SCOPED_TRACE(mode);
        std::vector<CVideoServer*> servers;
        CAddDelVideoServerDlg dlg(nullptr, mode, &servers, true);
        QString shown, caption;
        bool searching = true;
        DialogScript script;
        if (mode == 0)
            script.When([&] { return dlg.IsInModalLoop(); },
                        [&] { Click(dlg, CAddDelVideoServerDlg::IDC_AUTO_DETECT); });
        // In mode 2 there is no button step: the search starts with the dialog, so the box must
        // come up by itself.
        script.When([&] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; },
                    [&] {
                        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                        // What the box shows: its label's text, in its window.
                        for (QLabel* l : box->findChildren<QLabel*>())
                            if (l->isVisible() && !l->text().isEmpty() && l->pixmap().isNull())
                                shown = l->text();
                        // The box must carry the list dialog's title as its caption, as checked
                        // below.
                        caption = box->windowTitle();
                        // Sampled while the box is still open: no search may be running at that
                        // moment.
                        searching = dlg.GetDiscovery()->IsBrowsing();
                        box->button(QMessageBox::Ok)->click();
                    });
        script.When([&] { return QApplication::activeModalWidget() == &dlg; },
                    [&] {
                        // After the box, Auto Detect must still be usable.
                        EXPECT_TRUE(dlg.GetDlgItem(CAddDelVideoServerDlg::IDC_AUTO_DETECT)->isEnabled());
                        Click(dlg, IDOK);
                    });
        // A dialog that says nothing is ended, so that the test fails.
        QTimer::singleShot(30000, &dlg, [&] {
            if (!script.Done())
                dlg.EndDialog(IDCANCEL);
        });
        EXPECT_EQ(dlg.DoModal(), IDOK);
        EXPECT_TRUE(script.Done()) << script.StepsRun();
        EXPECT_EQ(shown.toStdString(), want);
        EXPECT_EQ(caption, dlg.windowTitle());
        EXPECT_FALSE(searching) << "no search runs without a plug-in";
    }
    SetDiscoveryPluginFolder("");
}

// Each case builds its own folder under m_dir, named after the case. Only a folder that is not
// group-writable, holding a plug-in that is not world-writable, loads. A plug-in found only in the
// working directory must not load.
TEST_F(ServerList, PluginsAreLoadedOnlyFromASafeFolder)
{
    struct Case {
        const char* what;
        mode_t folder, file;
        bool inWorkingDirectory;
        int loaded;
    } cases[] = {
        {"a safe folder", 0755, 0644, false, 1},
        {"a group-writable folder", 0775, 0644, false, 0},
        {"a world-writable plug-in", 0755, 0666, false, 0},
        {"only in the working directory", 0755, 0644, true, 0},
    };
    const fs::path cwd = fs::current_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path base = m_dir / c.what;
        // An empty folder with safe modes is the configured folder in the working-directory case,
        // so anything loaded could only come from the working directory.
        fs::create_directories(base / "empty");
        ::chmod((base / "empty").c_str(), 0755);
        const std::string folder = PluginFolder(base, c.folder, c.file);
        if (c.inWorkingDirectory) {
            // The working directory becomes the plug-in folder while the configured folder is the
            // empty one.
            fs::current_path(folder);
            SetDiscoveryPluginFolder((base / "empty").string());
        } else {
            SetDiscoveryPluginFolder(folder);
        }
        CDiscovery d(nullptr, 0, 0);
        EXPECT_EQ(d.LoadPlugins(), c.loaded);
        // Restores the working directory and the folder's mode before the next case, whatever this
        // one set.
        fs::current_path(cwd);
        ::chmod(folder.c_str(), 0755);
    }
    SetDiscoveryPluginFolder("");
}

// Each address either yields a host and port or is refused. With no port, 80 is used. A port must
// be digits only, from 1 to 65535. Empty addresses, whitespace, a backslash and bad bytes in the
// name are all refused.
TEST(DiscoveryRecords, ChecksEveryText)
{
    struct Case {
        const char* ip;
        const char* name;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
        {"10.0.0.1", "a", true, "10.0.0.1", 80},
        {"10.0.0.1:8080", "a", true, "10.0.0.1", 8080},
        {"nvr.local:1", "a", true, "nvr.local", 1},
        {":80", "a", false, "", 0},
        {"10.0.0.1:", "a", false, "", 0},
        {"10.0.0.1:0", "a", false, "", 0},
        {"10.0.0.1:65536", "a", false, "", 0},
        {"10.0.0.1:08x", "a", false, "", 0},
        {"10.0.0.1:-80", "a", false, "", 0},
        {"10.0.0.1 ", "a", false, "", 0},
        {"a\\b", "a", false, "", 0},
        {"10.0.0.1\n", "a", false, "", 0},
        {"10.0.0.1", "bad\x01name", false, "", 0},
        {"10.0.0.1", "\xc3\x28", false, "", 0},
        {"", "a", false, "", 0},
    };
    for (const Case& c : cases) {
        DISCOVERY_RECORD r;
        // Only the name and the address vary; the other fields stay fixed for every case.
        EXPECT_EQ(MakeDiscoveryRecord(c.name, c.ip, "1", "TN-11", "00 11 22 33 44 55", &r), c.ok) << c.ip;
        if (c.ok) {
            EXPECT_EQ(r.m_strHost, c.host);
            EXPECT_EQ(r.m_nPort, c.port);
        }
    }
    // An address of 300 characters is refused.
    EXPECT_FALSE(MakeDiscoveryRecord("a", std::string(300, 'h').c_str(), "1", "TN-11", "", nullptr));
}

// Checks the committed row-state images at scales 1 and 2 against a fresh paint by the generator.
// Both are converted to RGB32 first, so only the pixels are compared, not the file format.
TEST(ServerListPictures, TheCommittedRowStatesAreAFreshRunOfTheGenerator)
{
    TestApp();
    const QString dir = qEnvironmentVariable("NORVALE_SOURCE_DIR") + "/uikit/skin/";
    for (int scale : {1, 2}) {
        const QString name = dir + "467" + (scale == 2 ? "@2x" : "") + ".png";
        const QImage committed = QImage(name).convertToFormat(QImage::Format_RGB32);
        const QImage fresh = skingen::PaintServerRowStates(scale).convertToFormat(QImage::Format_RGB32);
        // Four cells of 16 by 16 pixels each, times the scale.
        ASSERT_EQ(committed.size(), QSize(64 * scale, 16 * scale)) << name.toStdString();
        EXPECT_TRUE(committed == fresh) << name.toStdString() << " differs from a fresh run of tools/skingen";
        // The key colour surrounds every image, so the list shows it transparent.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(committed.pixel(i * 16 * scale, 0), skingen::kRowStateKey);
    }
}
