// The server settings dialog against the simulated recorder and gateway
// (accepting, refusing, unreachable, stalled), its own refusals, the default
// login and its store, and the recording-folder dialog.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QApplication>
#include <QKeyEvent>
#include <QSpinBox>

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/settings/ambrel.h"
#include "selection/defaultlogindlg.h"
#include "selection/recfolderdlg.h"
#include "selection/savedservers.h"
#include "selection/serversettingsdlg.h"
#include "servers/corvane30.h"
#include "servers/pwcipher.h"
#include "servers/reclocation.h"
#include "servers/tavrin11.h"
#include "tests/platform/ui/uitestapp.h"
#include "tests/selection/dialogscript.h"
#include "tests/selection/selstore.h"
#include "tests/support/screenshot.h"
#include "tests/selection/closedport.h"
#include "tests/support/simgateway/simgateway.h"
#include "tests/support/simrecorder/simrecorder.h"

namespace {

using Clock = std::chrono::steady_clock;


// Shorthand for the dialog's typed control lookup, so each script below can reach a field by its
// resource id in one short call.
template <class T>
T* Item(CDialog& d, int id)
{
    return d.GetDlgItemAs<T>(id);
}

// Sets the four fields directly, as if already typed. The port goes through the spin box, which
// keeps values within its own range, so a case's port must fit that range to reach the dialog
// unchanged.
void Fill(CServerSettingsDlg& d, const std::string& ip, int port, const std::string& user, const std::string& pw)
{
    Item<QLineEdit>(d, CServerSettingsDlg::IDC_IP)->setText(QString::fromStdString(ip));
    Item<QSpinBox>(d, CServerSettingsDlg::IDC_PORT)->setValue(port);
    Item<QLineEdit>(d, CServerSettingsDlg::IDC_USER)->setText(QString::fromStdString(user));
    Item<QLineEdit>(d, CServerSettingsDlg::IDC_PASSWORD)->setText(QString::fromStdString(pw));
}

// OK pressed with the mouse (the focus on the button).
void ClickOk(CDialog& d)
{
    // Moving the focus to OK first makes the field being edited lose it, as a real mouse press
    // would, before the click's handler reads the fields.
    auto* ok = Item<QPushButton>(d, IDOK);
    ok->setFocus();
    ok->click();
}

// True once DoModal has entered its loop. Scripts wait on it so they touch controls only after the
// dialog has been shown and filled from the server.
bool InLoop(CDialog& d)
{
    return d.IsInModalLoop();
}

}  // namespace

// Each case pairs one peer with the dialog's expected result, whether one warning box appears, and
// the kind the probe records on the server. Cases run in turn against the same two simulated
// peers.
TEST(ServerSettings, EachPeerGivesItsMessageAndOutcome)
{
    TestApp();
    simrecorder::Config cfg;
    cfg.root = "/nonexistent";
    simrecorder::SimRecorder recorder(cfg);
    // Both peers must listen before any case runs. A failed start stops the test here rather than
    // letting every case look unreachable.
    ASSERT_TRUE(recorder.Start());
    SimGateway gateway;
    ASSERT_TRUE(gateway.Start());
    // The accepting gateway case expects admin with "secret" to log in once these tables are
    // loaded, and "wrong" to be refused.
    gateway.LoadDefaultTables();
    // Nothing listens on this port, so the last case's verification cannot connect and its probe
    // records kind 0.
    const int closed = ClosedPort();

    // kind 0 builds a generic server, and any other kind a CCorvane30 given that server type.
    // result is DoModal's return, warned asks for exactly one warning box, and probed is the kind
    // GetProbedType must report afterwards.
    struct Case {
        const char* what;
        int kind;
        int port;
        const char* password;
        int result;
        bool warned;
        uint32_t probed;
    } cases[] = {
        {"a recorder that accepts, not yet identified", 0, recorder.Port(), "1234", IDOK, false, SERVER_KIND_RECORDER},
        {"a gateway that accepts", 3, gateway.Port(), "secret", IDOK, false, SERVER_KIND_GATEWAY},
        {"a gateway that refuses the login", 3, gateway.Port(), "wrong", IDCANCEL, true, SERVER_KIND_GATEWAY},
        {"nothing at the address", 0, closed, "1234", IDCANCEL, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The unique_ptr keeps ownership for the whole case, and the dialog is handed only the raw
        // pointer.
        std::unique_ptr<CVideoServer> server(c.kind == 0 ? static_cast<CVideoServer*>(new CGenericVideoServer)
                                                         : new CCorvane30(4));
        server->SetServerType(uint32_t(c.kind));
        // No list of existing servers is passed, and true opens it for a new server, which gives
        // the Add Server title checked in RefusalsBeforeAnyTraffic.
        CServerSettingsDlg dlg(nullptr, 0, nullptr, server.get(), true);
        BoxRecorder boxes;
        DialogScript script;
        // The steps are tried against the modal loop in order. The first fills the fields and
        // presses OK. The second fires only once a box has been recorded.
        script.When([&] { return InLoop(dlg); },
                    [&] {
                        Fill(dlg, "127.0.0.1", c.port, "admin", c.password);
                        // Only the accepting recorder case takes the screenshot, so one picture of
                        // the filled dialog is made.
                        if (c.result == IDOK && c.kind == 0)
                            Screenshot(&dlg, "server-settings.png");
                        ClickOk(dlg);
                    })
            .When([&] { return !boxes.texts.empty(); }, [&] { dlg.GetDlgItemAs<QPushButton>(IDCANCEL)->click(); });
        const int r = dlg.DoModal();
        EXPECT_EQ(r, c.result);
        if (c.warned) {
            ASSERT_EQ(boxes.texts.size(), 1u);
            EXPECT_EQ(boxes.texts[0],
                      "The server cannot be connected or authorized. Are you sure you want to use current settings?");
            EXPECT_EQ(boxes.captions[0], "Warning");
        } else {
            EXPECT_TRUE(boxes.texts.empty());
        }
        // The peer answered in the refusing gateway case, so its kind is still recorded. The
        // closed port gives 0.
        EXPECT_EQ(server->GetProbedType(), c.probed);
        // The entered port reaches the server in every case, even when the dialog ends with
        // Cancel.
        EXPECT_EQ(server->GetPort(), c.port);
        // No case cancels a running verification, so none may leave the server aborted.
        EXPECT_FALSE(server->IsAborted());
    }
}

// The gateway holds every request. The first OK is cancelled in its wait. The second, still held,
// must ignore a stale acceptance and is cancelled too. The third, with the stall lifted, is
// accepted.
TEST(ServerSettings, CancelDuringAStallThenOkWithAGoodLogin)
{
    TestApp();
    SimGateway gateway;
    ASSERT_TRUE(gateway.Start());
    gateway.LoadDefaultTables();
    gateway.SetStall(true);
    CCorvane30 server(4);
    server.SetServerType(3);
    // The stored password starts as "wrong", and step 1 types "secret". The final check then
    // proves that the edited value was verified and kept.
    server.SetAddress("", "127.0.0.1", gateway.Port(), "admin", "wrong");
    CServerSettingsDlg dlg(nullptr, 0, nullptr, &server, true);
    BoxRecorder boxes;
    DialogScript script;
    // staleEnded starts true and cancelMs starts at -1, so both expectations fail if their steps
    // never run.
    Clock::time_point cancelled{};
    long long cancelMs = -1;
    bool staleEnded = true;
    script
        // 1. OK while the gateway holds every request: Cancel in the wait.
        .When([&] { return InLoop(dlg); },
              [&] {
                  Item<QLineEdit>(dlg, CServerSettingsDlg::IDC_PASSWORD)->setText("secret");
                  ClickOk(dlg);
              })
        .When([&] { return RunningWaitDialog() != nullptr && !gateway.Requests().empty(); },
              [&] {
                  cancelled = Clock::now();
                  RunningWaitDialog()->GetDlgItemAs<QPushButton>(IDCANCEL)->click();
              })
        .When([&] { return boxes.texts.size() == 1; },
              [&] {
                  cancelMs =
                      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cancelled).count();
                  // 2. Again, still held; a report of the first verification
                  // arriving now must not end this wait.
                  ClickOk(dlg);
              })
        .When([&] { return RunningWaitDialog() != nullptr; },
              [&] {
                  // Posts an acceptance through the dialog's verification message, as if from the
                  // first, cancelled verification, while the second wait runs.
                  PostMessage(&dlg, CServerSettingsDlg::VerificationNotifyMessage(), AUTHO_ACCEPTED, 1);
                  // A condition that is never true pumps events for the full 300 ms, so the posted
                  // message has surely been handled before the wait dialog is looked at.
                  PumpUntil([] { return false; }, 300);
                  staleEnded = RunningWaitDialog() == nullptr;
                  RunningWaitDialog()->GetDlgItemAs<QPushButton>(IDCANCEL)->click();
              })
        // 3. The gateway answers again: accepted.
        .When([&] { return boxes.texts.size() == 2; },
              [&] {
                  gateway.SetStall(false);
                  ClickOk(dlg);
              });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // Every step ran, so the two cancellations and the stale report really happened before the
    // acceptance.
    EXPECT_TRUE(script.Done());
    EXPECT_FALSE(staleEnded) << "a stale report ended the wait";
    EXPECT_GE(cancelMs, 0);
    // The gateway holds the probe until the test lets go: Cancel joins the
    // verification within its wait slices, with room for a busy machine.
    EXPECT_LT(cancelMs, 3000) << "Cancel joined the verification within its wait slices";
    EXPECT_EQ(server.GetPassword(), "secret");
}

// Each case is refused by the dialog's own checks with one box. The dialog stays open, and nothing
// is written to the edited server.
TEST(ServerSettings, RefusalsBeforeAnyTraffic)
{
    TestApp();
    CTavrin11 listed(4);
    listed.SetAddress("nvr", "10.1.1.1", 8080, "admin", "pw");
    CTavrin11 edited(4);
    edited.SetAddress("nvr2", "10.1.1.2", 0, "admin", "pw");
    std::vector<CVideoServer*> initial{&listed, &edited};
    struct Case {
        const char* what;
        bool isNew;
        std::string ip;
        int port;
        std::string user;
        const char* message;
    } cases[] = {
        {"no address", true, "", 80, "admin", "Please enter the IP address"},
        {"an address with a blank", true, "10.1.1.1 x", 80, "admin", "Please enter the IP address"},
        {"an address with a line end", true, "10.1.1.1\r\n", 80, "admin", "Please enter the IP address"},
        {"no user", true, "10.1.1.9", 80, "", "Please enter the user name"},
        {"a listed address and port", true, "10.1.1.1", 8080, "admin", "The server already exists."},
        {"modified without a change", false, "10.1.1.2", 80, "admin",
         "No changes were made. Please check the settings."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CServerSettingsDlg dlg(nullptr, 1, &initial, &edited, c.isNew);
        BoxRecorder boxes;
        DialogScript script;
        bool portWas80 = false;
        script.When([&] { return InLoop(dlg); },
                    [&] {
                        // Read before Fill overwrites it, to see how the stored port of 0 was
                        // shown.
                        portWas80 = Item<QSpinBox>(dlg, CServerSettingsDlg::IDC_PORT)->value() == 80;
                        Fill(dlg, c.ip, c.port, c.user, "pw");
                        // The refusal box is recorded during the OK click. The dialog, still open,
                        // is then closed by Cancel in the same step.
                        ClickOk(dlg);
                        dlg.GetDlgItemAs<QPushButton>(IDCANCEL)->click();
                    });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        EXPECT_TRUE(portWas80) << "a port of 0 shows as 80";
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], c.message);
        // Even the cases with valid-looking input must leave the edited server's address as it
        // was.
        EXPECT_EQ(edited.GetIPAddress(), "10.1.1.2") << "nothing was stored";
        EXPECT_TRUE(dlg.windowTitle() == (c.isNew ? "Add Server" : "Modify Server"));
    }
}

// Each test gets a private store through SelStoreTest, so saved logins cannot leak between tests
// run side by side.
class DefaultLogin : public SelStoreTest {};

TEST_F(DefaultLogin, SavedEncipheredAndReadBack)
{
    // A player's own profile key is selected. SaveDefaultLogin must write under the program's key
    // and then put the player's key back.
    Ambrel_SetUserProfileInfo("", "Norvale\\KDLib", 0);  // a player selected its own key
    ASSERT_TRUE(SaveDefaultLogin("operator", ""));
    EXPECT_EQ(Ambrel_GetProfileKeyPath(nullptr), "Software\\Norvale\\KDLib") << "the player's key is put back";
    // The password is kept only as binary cipher under the program key. No plain "Default
    // Password" string may be written beside it.
    const std::string key = AppProfile::ProgramKeyPath({});
    std::vector<uint8_t> cipher;
    ASSERT_EQ(Settings::QueryBinary(HKEY_CURRENT_USER, key, "Encrypted Default Password", cipher), ERROR_SUCCESS);
    std::string text;
    EXPECT_EQ(Settings::QueryString(HKEY_CURRENT_USER, key, "Default Password", text), ERROR_FILE_NOT_FOUND);
    // Both values start out different from what was stored, so the load is seen to overwrite them.
    std::string user = "administrator", password = "vimbo";
    ASSERT_TRUE(LoadDefaultLogin(&user, &password));
    EXPECT_EQ(user, "operator");
    // Even an empty password is stored as a cipher, so the load finds a password and returns true.
    EXPECT_EQ(password, "") << "the cipher of the empty password";

    ASSERT_TRUE(SaveDefaultLogin("operator", "p@ss wörd"));
    ASSERT_TRUE(LoadDefaultLogin(&user, &password));
    EXPECT_EQ(password, "p@ss wörd");
    // The 1200-byte password is refused, and the loads that follow show the pair stored before is
    // untouched.
    EXPECT_FALSE(SaveDefaultLogin("operator", std::string(1200, 'x'))) << "too long to encipher: not stored";
    ASSERT_TRUE(LoadDefaultLogin(&user, &password));
    EXPECT_EQ(password, "p@ss wörd");
}

TEST_F(DefaultLogin, OldAndDamagedValues)
{
    const std::string key = AppProfile::ProgramKeyPath({});
    std::string user = "administrator", password = "vimbo";
    // With nothing stored, the load fails and leaves both values as they were.
    EXPECT_FALSE(LoadDefaultLogin(&user, &password)) << "nothing stored";
    ASSERT_EQ(Settings::SetString(HKEY_CURRENT_USER, key, "Default ID", "op"), ERROR_SUCCESS);
    // A name alone still fails the load, but it replaces the user name while the password stays.
    EXPECT_FALSE(LoadDefaultLogin(&user, &password));
    EXPECT_EQ(user, "op") << "a stored user name without password replaces the user name";
    EXPECT_EQ(password, "vimbo");
    // A plain "Default Password" string with no enciphered value beside it is still accepted and
    // read back as "older".
    ASSERT_EQ(Settings::SetString(HKEY_CURRENT_USER, key, "Default Password", "b2xkZXI="), ERROR_SUCCESS);
    ASSERT_TRUE(LoadDefaultLogin(&user, &password));
    EXPECT_EQ(password, "older");
    std::string cipher;
    // This cipher was made apart from the stored pair, so it cannot be read back as this login.
    ASSERT_TRUE(EncryptPasswordBytes("x", "someone else", cipher));
    ASSERT_EQ(Settings::SetBinary(HKEY_CURRENT_USER, key, "Encrypted Default Password", cipher.data(), cipher.size()),
              ERROR_SUCCESS);
    // When both values exist the enciphered one is used. A failing decipher makes the load fail
    // rather than fall back to the plain string.
    EXPECT_FALSE(LoadDefaultLogin(&user, &password)) << "the enciphered value wins, and it does not decipher";
}

// The store refuses the password after it took the name (a full disk, a
// broken file): neither is stored, and the pair stored before still loads
// and deciphers.
TEST_F(DefaultLogin, AFailingStoreKeepsTheOldPair)
{
    ASSERT_TRUE(SaveDefaultLogin("operator", "first"));
    // Opens the user store's SQLite file directly. The trigger aborts only inserts into vals whose
    // lname matches the password's name in lower case, so the name write can succeed while the
    // password write fails.
    auto refusePassword = [](bool on) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(Settings::StorePath(HKEY_CURRENT_USER).c_str(), &db), SQLITE_OK);
        const char* sql = on ? "CREATE TRIGGER refuse_password BEFORE INSERT ON vals "
                               "WHEN NEW.lname = 'encrypted default password' "
                               "BEGIN SELECT RAISE(ABORT, 'disk full'); END;"
                             : "DROP TRIGGER refuse_password;";
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    };
    refusePassword(true);
    // The failed save must leave neither half behind. The loads after the trigger is dropped still
    // give the first pair.
    EXPECT_FALSE(SaveDefaultLogin("someone else", "second"));
    refusePassword(false);
    std::string user, password;
    ASSERT_TRUE(LoadDefaultLogin(&user, &password));
    EXPECT_EQ(user, "operator");
    EXPECT_EQ(password, "first");
    // The store works again: the new pair is taken whole.
    ASSERT_TRUE(SaveDefaultLogin("someone else", "second"));
    ASSERT_TRUE(LoadDefaultLogin(&user, &password));
    EXPECT_EQ(user, "someone else");
    EXPECT_EQ(password, "second");
}

// FactoryPassword falls back to "vimbo" while nothing is stored, and the login dialog starts with
// it.
TEST_F(DefaultLogin, FactoryPasswordIsASetting)
{
    TestApp();
    EXPECT_EQ(FactoryPassword(), "vimbo") << "the recorders' own when nothing is stored";
    EXPECT_EQ(CDefaultLoginDlg(nullptr, false).m_strPassword, "vimbo");
    Ambrel_SetUserProfileInfo("", "Norvale\\KDLib", 0);  // a player selected its own key
    // Written under the program's key while the player's key is selected, to show the program key
    // is where it is read.
    ASSERT_EQ(Settings::SetString(HKEY_CURRENT_USER, AppProfile::ProgramKeyPath({}), "Factory Password", "s3cret"),
              ERROR_SUCCESS);
    EXPECT_EQ(FactoryPassword(), "s3cret") << "read under the program's key";
    EXPECT_EQ(CDefaultLoginDlg(nullptr, false).m_strPassword, "s3cret");
}

TEST(DefaultLoginDlg, ButtonsFollowTheUserName)
{
    TestApp();
    // Runs once for a login not in a list and once for a listed one. Only the listed one enables
    // Apply to all.
    for (bool listed : {false, true}) {
        CDefaultLoginDlg dlg(nullptr, listed);
        dlg.m_strUser = "op";
        dlg.m_strPassword = "pw";
        DialogScript script;
        // Both start opposite to their expected values, so the expectations fail if the step never
        // ran.
        bool okWhenEmpty = true, applyEnabled = !listed;
        script.When([&] { return InLoop(dlg); }, [&] {
            auto* user = Item<QLineEdit>(dlg, CDefaultLoginDlg::IDC_USER);
            applyEnabled = Item<QPushButton>(dlg, CDefaultLoginDlg::IDC_APPLY_ALL)->isEnabled();
            user->setText("");
            okWhenEmpty = Item<QPushButton>(dlg, IDOK)->isEnabled();
            user->setText("new");
            // In the listed case Apply to all also ends the dialog with IDOK and sets
            // m_bApplyToAll, while the password typed before is kept.
            if (listed)
                Item<QPushButton>(dlg, CDefaultLoginDlg::IDC_APPLY_ALL)->click();
            else
                ClickOk(dlg);
        });
        EXPECT_EQ(dlg.DoModal(), IDOK);
        EXPECT_FALSE(okWhenEmpty);
        EXPECT_EQ(applyEnabled, listed);
        EXPECT_EQ(dlg.m_strUser, "new");
        EXPECT_EQ(dlg.m_strPassword, "pw");
        EXPECT_EQ(dlg.m_bApplyToAll, listed);
    }
}

// Each password field takes at most what its store can encipher and read
// back, counted in bytes of UTF-8: typing and pasting beyond it is refused.
TEST(PasswordFields, TakeAtMostWhatCanBeStored)
{
    // The server starts with an empty password, so each field begins empty before the script
    // clears it anyway.
    TestApp();
    CTavrin11 server(4);
    server.SetServerType(SERVER_KIND_RECORDER);
    server.SetAddress("nvr", "127.0.0.1", 80, "admin", "");
    const std::vector<CVideoServer*> none;
    struct Case {
        const char* what;
        std::function<std::unique_ptr<CDialog>()> make;
        int id;
        size_t max;
    } cases[] = {
        {"server settings", [&] { return std::make_unique<CServerSettingsDlg>(nullptr, 0, &none, &server, true); },
         CServerSettingsDlg::IDC_PASSWORD, SERVER_TEXT_MAX},
        {"server settings, user", [&] { return std::make_unique<CServerSettingsDlg>(nullptr, 0, &none, &server, true); },
         CServerSettingsDlg::IDC_USER, SAVED_USER_MAX_BYTES},
        {"default login", [] { return std::make_unique<CDefaultLoginDlg>(nullptr, false); },
         CDefaultLoginDlg::IDC_PASSWORD, kDefaultPasswordMaxBytes},
        {"default login, user", [] { return std::make_unique<CDefaultLoginDlg>(nullptr, false); },
         CDefaultLoginDlg::IDC_USER, kDefaultUserMaxBytes},
        {"recording folder", [] { return std::make_unique<CArchivedFolderDlg>(nullptr); },
         CArchivedFolderDlg::IDC_PASSWORD, PASSWORD_MAX_BYTES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CDialog> dlg = c.make();
        DialogScript script;
        script.When([&] { return dlg->IsInModalLoop(); }, [&] {
            auto* edit = Item<QLineEdit>(*dlg, c.id);
            edit->setFocus();
            edit->clear();
            // A paste one byte too long is refused whole.
            edit->insert(QString(int(c.max) + 1, QChar('x')));
            EXPECT_TRUE(edit->text().isEmpty());
            // Typed: up to the last byte that fits, a two-byte letter not
            // beyond it.
            edit->insert(QString(int(c.max) - 1, QChar('x')));
            for (const QString& typed : {QString::fromUtf8("\xc3\xa9"), QString("y"), QString("z")}) {
                // A key event carrying the text goes through the field's own typing path, unlike
                // insert.
                QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, typed);
                QApplication::sendEvent(edit, &press);
            }
            EXPECT_EQ(size_t(edit->text().toUtf8().size()), c.max);
            EXPECT_TRUE(edit->text().endsWith("xy"));
            dlg->GetDlgItemAs<QPushButton>(IDCANCEL)->click();
        });
        EXPECT_EQ(dlg->DoModal(), IDCANCEL);
        EXPECT_TRUE(script.Done());
    }
}

// The longest password each field takes is stored and read back.
class PasswordStore : public SelStoreTest {};

TEST_F(PasswordStore, TheLongestPasswordsAreKept)
{
    // Exactly the default password limit is kept, and one more byte is refused.
    const std::string longest(kDefaultPasswordMaxBytes, 'd');
    ASSERT_TRUE(SaveDefaultLogin("operator", longest));
    std::string user, password;
    ASSERT_TRUE(LoadDefaultLogin(&user, &password));
    EXPECT_EQ(password, longest);
    EXPECT_FALSE(SaveDefaultLogin("operator", longest + "d"));
    // The longest default user name, two-byte letters up to the last byte.
    const std::string longestName = std::string(kDefaultUserMaxBytes - 5, 'n') + "\xc3\xa9\xc3\xa9n";
    ASSERT_EQ(longestName.size(), kDefaultUserMaxBytes);
    ASSERT_TRUE(SaveDefaultLogin(longestName, "pw"));
    ASSERT_TRUE(LoadDefaultLogin(&user, &password));
    EXPECT_EQ(user, longestName);
    EXPECT_EQ(password, "pw");
    // One byte more would be lost at the next start: refused, the pair
    // stored before kept.
    EXPECT_FALSE(SaveDefaultLogin(longestName + "n", "other"));
    ASSERT_TRUE(LoadDefaultLogin(&user, &password));
    EXPECT_EQ(user, longestName);
    EXPECT_EQ(password, "pw");

    CTavrin11* server = new CTavrin11(4);
    server->SetServerType(SERVER_KIND_RECORDER);
    server->SetServerId(0);
    const std::string longestUser(SAVED_USER_MAX_BYTES, 'u');
    // The user name and the server password are both at their limits, and the recording share's
    // password is at its limit as well.
    server->SetAddress("nvr", "127.0.0.1", 80, longestUser.c_str(), std::string(SERVER_TEXT_MAX, 's').c_str());
    ASSERT_EQ(server->GetPassword().size(), size_t(SERVER_TEXT_MAX));
    auto location = std::make_unique<CRecordingLocation>();
    location->SetNetworkShare("files", "admin", std::string(PASSWORD_MAX_BYTES, 'l').c_str(), "rec", "");
    server->AddLocation(std::move(location));
    OwnedServerArray list;
    list.servers.push_back(server);
    ASSERT_TRUE(SaveAddedVideoServerInfo(&list.servers));
    // Loading into a separate array proves the values came back from the store, not from the saved
    // objects.
    OwnedServerArray loaded;
    ASSERT_TRUE(LoadAddedVideoServerInfo(&loaded.servers));
    ASSERT_EQ(loaded.servers.size(), 1u);
    EXPECT_EQ(loaded.servers[0]->GetPassword(), server->GetPassword());
    EXPECT_EQ(loaded.servers[0]->GetUserName(), longestUser);
    ASSERT_EQ(loaded.servers[0]->GetLocationCount(), 1);
    EXPECT_EQ(loaded.servers[0]->GetLocation(0).m_strPassword, std::string(PASSWORD_MAX_BYTES, 'l'));

    // One byte more cannot be read back whole: the save says so rather than
    // losing the entry at the next start.
    server->SetAddress("nvr", "127.0.0.1", 80, (longestUser + "u").c_str(), "pw");
    EXPECT_FALSE(SaveAddedVideoServerInfo(&list.servers));
}

// The chosen radio button enables only its own fields. A missing local folder asks whether to keep
// it, and the answer decides. A share needs both a server and a share name.
TEST(ArchivedFolderDlg, LocalAndNetworkFolders)
{
    TestApp();
    struct Case {
        const char* what;
        bool network;
        std::string dir, server, share;
        int answer;      // to the question about a missing folder
        int result;
        std::vector<std::string> boxes;
        std::string path;
    } cases[] = {
        {"an existing local folder", false, "/tmp", "", "", IDYES, IDOK, {}, "/tmp"},
        {"a missing local folder, kept", false, "/tmp/no-such-folder-here", "", "", IDYES, IDOK,
         {"You did not specify a valid path. Are you sure you want to use it anyway?"}, "/tmp/no-such-folder-here"},
        {"a missing local folder, refused", false, "/tmp/no-such-folder-here", "", "", IDNO, IDCANCEL,
         {"You did not specify a valid path. Are you sure you want to use it anyway?"}, ""},
        {"a share without a path", true, "", "files", "rec", IDYES, IDOK, {}, "\\\\files\\rec\\"},
        {"a share without a server", true, "", "", "rec", IDYES, IDCANCEL,
         {"The entered path settings are incomplete, please check again."}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CArchivedFolderDlg dlg(nullptr);
        // Every box is answered with the case's answer, and its text is recorded.
        BoxRecorder boxes(c.answer);
        DialogScript script;
        script.When([&] { return InLoop(dlg); }, [&] {
            Item<QRadioButton>(dlg, c.network ? CArchivedFolderDlg::IDC_NETWORK : CArchivedFolderDlg::IDC_LOCAL)
                ->setChecked(true);
            EXPECT_EQ(Item<QLineEdit>(dlg, CArchivedFolderDlg::IDC_LOCAL_DIR)->isEnabled(), !c.network);
            EXPECT_EQ(Item<QLineEdit>(dlg, CArchivedFolderDlg::IDC_PATH)->isEnabled(), c.network);
            Item<QLineEdit>(dlg, c.network ? CArchivedFolderDlg::IDC_PATH : CArchivedFolderDlg::IDC_LOCAL_DIR)
                ->setText(QString::fromStdString(c.dir));
            Item<QLineEdit>(dlg, CArchivedFolderDlg::IDC_SERVER)->setText(QString::fromStdString(c.server));
            Item<QLineEdit>(dlg, CArchivedFolderDlg::IDC_SHARE)->setText(QString::fromStdString(c.share));
            ClickOk(dlg);
            // A refused folder leaves the dialog shown, so Cancel closes it. An accepted one has
            // already ended the loop.
            if (dlg.isVisible())  // it stayed
                dlg.GetDlgItemAs<QPushButton>(IDCANCEL)->click();
        });
        EXPECT_EQ(dlg.DoModal(), c.result);
        EXPECT_EQ(boxes.texts, c.boxes);
        if (c.result == IDOK) {
            std::string path;
            ASSERT_NE(dlg.m_location.GetPath(path), nullptr);
            EXPECT_EQ(path, c.path);
            EXPECT_EQ(dlg.m_location.m_nKind, c.network ? LOCATION_SHARE : LOCATION_LOCAL);
        }
    }
}
