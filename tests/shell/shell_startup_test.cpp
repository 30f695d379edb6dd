// Start-up: the command line, the program run as a process (start, close on
// SIGTERM during playback), the language chain and the restart question,
// Settings and About.
#include "shell_fixture.h"
#include "program_launcher.h"

#include "platform/settings/settings.h"
#include "platform/ui/languagesupport.h"
#include "recording/kdsharestream.h"
#include "shell/aboutdlg.h"
#include "shell/settingsdlg.h"
#include "shell/shellpaths.h"
#include "selection/savedservers.h"
#include "selection/selectvideofiledlg.h"
#include "servers/videoserver.h"
#include "shell/playerapp.h"
#include "shell/shellseams.h"
#include "uikit/generalutil.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/wait.h>

using namespace shelltest;

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// Runs scanvel offscreen through the shared launcher: a process group of its
// own, every folder it writes (HOME among them) below home, the demo
// recordings when given; its pid. Its output goes to home/err.txt.
pid_t StartScanvel(const std::string& home, const std::string& demo)
{
    EnvVars vars = OwnFolders(home);
    vars.emplace_back("QT_QPA_PLATFORM", "offscreen");
    if (!demo.empty())
        vars.emplace_back("NORVALE_DEMO_RECORDINGS", demo);
    // glib's first quark block, which the suppression of OwnFolders names
    // through the library constructor that made it, is seen there only with
    // a full unwind.
    const char* asan = std::getenv("ASAN_OPTIONS");
    vars.emplace_back("ASAN_OPTIONS", std::string(asan != nullptr && *asan != 0 ? std::string(asan) + ":" : "") +
                                          "fast_unwind_on_malloc=0");
    return LaunchProcess({SCANVEL_PATH}, vars, home + "/err.txt");
}

// The entries of a folder, "." and ".." left out.
std::vector<std::string> FolderEntries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const QString& n : QDir(QString::fromStdString(dir)).entryList(QDir::AllEntries | QDir::Hidden |
                                                                      QDir::System | QDir::NoDotAndDotDot))
        names.push_back(n.toStdString());
    return names;
}

// Exit status of the child, or -1 when it has not ended within ms.
int WaitExit(pid_t pid, int ms)
{
    for (int waited = 0; waited <= ms; waited += 20) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ::usleep(20000);
    }
    return -1;
}

} // namespace

TEST(StartUp, OnlyAWholeArgumentSwitchesCmsModeOn)
{
    struct Case {
        std::vector<std::string> args;
        bool cms;
    };
    const Case cases[] = {
        {{}, false},
        {{"/cms"}, true},
        {{"--cms"}, true},
        {{"/CMS"}, true},
        {{"--Cms"}, true},
        {{"/data/cms/recording.kd3"}, false},
        {{"/home/x/cmsfiles"}, false},
        {{"--cmsx"}, false},
        {{"file.kd3", "/cms"}, true},
        {{"--Restart"}, false},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        EXPECT_EQ(CPlayerApp::ParseCommandLine(c.args), c.cms) << joined;
    }
    // The switch reaches the saved list's hook.
    bool seen = false;
    SetCmsModeHook([&](bool on) { seen = on; });
    SetCmsMode(true);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(IsCmsMode());
    SetCmsMode(false);
    SetCmsModeHook(nullptr);
}

// The program's seams reach the selection library: the saved list loads into
// the window's array, the CMS switch reaches it, Add files runs the Select
// Video File dialog.
// NORVALE_SHARE_PORT: a port 1 to 65535 in whole is taken; anything else
// leaves the port as it was.
TEST(StartUp, SharePortFromTheEnvironment)
{
    const struct {
        const char* text;
        bool taken;
        uint16_t port;
    } cases[] = {
        {"1445", true, 1445}, {"65535", true, 65535}, {"1", true, 1},   {"0", false, 445},
        {"65536", false, 445}, {"-1", false, 445},    {"445x", false, 445}, {"", false, 445},
        {"99999999999999999999", false, 445},
    };
    for (const auto& c : cases) {
        SetSharePort(445);
        EXPECT_EQ(CPlayerApp::UseSharePortText(c.text), c.taken) << "'" << c.text << "'";
        EXPECT_EQ(GetSharePort(), c.port) << "'" << c.text << "'";
    }
    SetSharePort(445);
}

TEST(StartUp, SeamsReachTheSelectionLibrary)
{
    CPlayerApp::RegisterSeams();
    std::vector<CVideoServer*> saved = {CreateVideoServer(SERVER_KIND_RECORDER, 4), CreateVideoServer(3, 16)};
    saved[0]->SetAddress("nvr", "127.0.0.12", 8080, "admin", "pw");
    saved[1]->SetAddress("gw", "127.0.0.13", 80, "admin", "pw");
    saved[1]->SetServerId(1);
    saved[0]->SetServerType(SERVER_KIND_RECORDER);
    saved[1]->SetServerType(3);
    ASSERT_TRUE(SaveAddedVideoServerInfo(&saved));
    DeleteVideoServerList(&saved);

    std::vector<CVideoServer*> loaded;
    LoadSavedServerList(loaded);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0]->GetIPAddress(), "127.0.0.12");
    EXPECT_EQ(loaded[0]->GetPort(), 8080);
    EXPECT_EQ(loaded[1]->GetServerType(), 3u);
    FreeServerList(loaded);
    EXPECT_TRUE(loaded.empty());
    ASSERT_TRUE(SaveAddedVideoServerInfo(&loaded));

    SetCmsMode(true);
    EXPECT_TRUE(g_bCmsMode);
    SetCmsMode(false);
    EXPECT_FALSE(g_bCmsMode);

    bool shown = false;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dlg = qobject_cast<CSelectVideoFileDlg*>(w); dlg && dlg->isVisible()) {
                shown = true;
                dlg->EndDialog(IDCANCEL);
            }
    });
    AddFilesChoice choice;
    EXPECT_EQ(RunAddFilesDialog(nullptr, choice), IDCANCEL);
    EXPECT_TRUE(shown) << "Add files runs the Select Video File dialog";
    EXPECT_TRUE(choice.files.empty());
}

// The real program: it starts offscreen on recordings, plays, and SIGTERM
// closes it as the Close button does: every player stopped, exit 0.
TEST(StartUp, ProgramPlaysAndClosesOnSigterm)
{
    const std::string home = MakeTempFolder("program");
    const std::string rec = home + "/recordings";
    ASSERT_EQ(::mkdir(rec.c_str(), 0700), 0);
    ASSERT_EQ(WriteRecordings(rec, 2, 500).size(), 2u);
    const char* registry = std::getenv("GST_REGISTRY_1_0");
    ASSERT_NE(registry, nullptr) << "the tests' GStreamer registry";
    struct stat before {};
    ASSERT_EQ(::stat(registry, &before), 0) << registry;
    const std::string trace = home + "/trace.txt";
    const pid_t pid = StartScanvel(home, rec);
    ASSERT_GT(pid, 0);
    const bool playing = WaitFor([&] { return ReadAll(trace).find("scanvel: playing 2 files") != std::string::npos; },
                                 60000);
    if (!playing)
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(playing) << ReadAll(trace);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(WaitExit(pid, 60000), 0);
    const std::string log = ReadAll(trace);
    for (int i = 1; i <= 4; ++i)
        EXPECT_NE(log.find("scanvel: player " + std::to_string(i) + " stopped and destroyed"), std::string::npos)
            << i;
    // Its state folder was made; GStreamer, set up for the sound of the
    // files played, read the tests' one registry as it was (no scan of
    // every plugin for a registry of its own in its cache folder, which
    // took seconds a program start), and nothing was written into its HOME.
    struct stat st {};
    EXPECT_EQ(::stat((home + "/state/scanvel").c_str(), &st), 0);
    EXPECT_NE(::stat((home + "/cache/gstreamer-1.0").c_str(), &st), 0);
    ASSERT_EQ(::stat(registry, &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(FolderEntries(home + "/home"), std::vector<std::string>{});
}

// The shared launcher: a variable of the test's own environment named in the
// variables is replaced, and one named twice there (a test's own given after
// OwnFolders') is given once, with its last value.
TEST(Launcher, AVariableNamedTwiceIsGivenOnceWithItsLastValue)
{
    const std::string home = MakeTempFolder("launch");
    ::setenv("NORVALE_LAUNCH_PROBE", "the test's", 1);
    EnvVars vars = OwnFolders(home);
    vars.emplace_back("NORVALE_LAUNCH_PROBE", "first");
    vars.emplace_back("NORVALE_LAUNCH_PROBE", "last");
    vars.emplace_back("XDG_CACHE_HOME", home + "/own-cache");
    const pid_t pid = LaunchProcess(
        {"/bin/sh", "-c", "env | grep -E '^(NORVALE_LAUNCH_PROBE|XDG_CACHE_HOME|HOME)=' | sort"}, vars,
        home + "/out.txt");
    ::unsetenv("NORVALE_LAUNCH_PROBE");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExit(pid, 60000), 0);
    EXPECT_EQ(ReadAll(home + "/out.txt"), "HOME=" + home + "/home\nNORVALE_LAUNCH_PROBE=last\nXDG_CACHE_HOME=" +
                                              home + "/own-cache\n");
}

TEST(StartUp, ProgramStartsEmptyAndClosesOnSigint)
{
    const std::string home = MakeTempFolder("empty");
    const std::string trace = home + "/trace.txt";
    const pid_t pid = StartScanvel(home, "");
    ASSERT_GT(pid, 0);
    // The window opens after the signals are caught.
    const bool open = WaitFor([&] { return ReadAll(trace).find("scanvel: main window open") != std::string::npos; },
                              60000);
    if (!open)
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(open);
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    EXPECT_EQ(WaitExit(pid, 60000), 0);
}

namespace {

class LanguageChoice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = MakeTempFolder("lang");
        ASSERT_EQ(::mkdir((m_dir + "/scanvel").c_str(), 0700), 0);
        WriteText(m_dir + "/scanvel/SVDEU.strings", "4480\tTavrin Abspieler\n4500\tSchliessen\n");
        WriteText(m_dir + "/scanvel/SVFRA.strings", "4480\tLecteur Tavrin\n");
        m_oldDirs = std::getenv("XDG_DATA_DIRS") ? std::getenv("XDG_DATA_DIRS") : "";
        ::setenv("XDG_DATA_DIRS", m_dir.c_str(), 1);
        ResetScanvelFolders();
        // A store of the test's own: the tests of this suite run at once in
        // separate processes, and each stores and deletes the language choice.
        ASSERT_EQ(::mkdir((m_dir + "/settings").c_str(), 0700), 0);
        m_oldStore = std::getenv("NORVALE_SETTINGS_DIR") ? std::getenv("NORVALE_SETTINGS_DIR") : "";
        ::setenv("NORVALE_SETTINGS_DIR", (m_dir + "/settings").c_str(), 1);
        Settings::ResetStores();
    }
    void TearDown() override
    {
        ::setenv("XDG_DATA_DIRS", m_oldDirs.c_str(), 1);
        ::unsetenv("LC_ALL");
        ResetScanvelFolders();
        Settings::ResetStores();
        ::setenv("NORVALE_SETTINGS_DIR", m_oldStore.c_str(), 1);
        AfxSetResourceHandle(&CPlayerApp::BuiltinStrings());
    }
    std::string m_dir;
    std::string m_oldDirs;
    std::string m_oldStore;
};

} // namespace

// Stored choice, then the user's locale, then the built-in English, each
// LANGID tried as it is, then its language alone, then with the default
// sub-language.
TEST_F(LanguageChoice, FallbackChain)
{
    struct Case {
        uint32_t stored; // 0: none
        const char* locale;
        const char* title;
        WORD langId;
    };
    const Case cases[] = {
        {0, "C", "Tavrin Player", 0x0409},
        {0, "de_DE.UTF-8", "Tavrin Abspieler", 0x0407},
        {0, "de_CH.UTF-8", "Tavrin Abspieler", 0x0007},
        {0x040C, "de_DE.UTF-8", "Lecteur Tavrin", 0x040C},
        {0x0807, "C", "Tavrin Abspieler", 0x0007},
        {0x0410, "C", "Tavrin Player", 0x0409},
        {0x0410, "fr_FR.UTF-8", "Lecteur Tavrin", 0x040C},
        {0x0409, "de_DE.UTF-8", "Tavrin Player", 0x0409},
    };
    for (const Case& c : cases) {
        if (c.stored)
            Settings::SetDword(HKEY_CURRENT_USER, "Software\\Norvale\\TNPlayer", "LanguageId", c.stored);
        else
            Settings::DeleteValue(HKEY_CURRENT_USER, "Software\\Norvale\\TNPlayer", "LanguageId");
        ::setenv("LC_ALL", c.locale, 1);
        CPlayerApp app;
        app.InitProfileAndLanguage();
        EXPECT_EQ(LoadString(4480), c.title) << c.stored << " " << c.locale;
        EXPECT_EQ(app.GetLanguageSupport()->GetLangId(), c.langId) << c.stored << " " << c.locale;
        // Missing texts of a language pack are missing: the pack is the table.
        AfxSetResourceHandle(&CPlayerApp::BuiltinStrings());
    }
}

TEST_F(LanguageChoice, RestartQuestionStoresTheChoice)
{
    ::setenv("LC_ALL", "C", 1);
    CPlayerApp app;
    app.InitProfileAndLanguage();
    CMainDlg dlg(app.GetLanguageSupport());
    ASSERT_TRUE(dlg.Create());
    std::unique_ptr<QMenu> menu(dlg.CreateContextMenu());
    // English, French, German are offered (built-in first, then by file).
    ASSERT_EQ(app.GetLanguageSupport()->GetLangIds(), (std::vector<WORD>{0x0409, 0x0407, 0x040C}));
    const std::string lock = m_dir + "/restart.lock";
    SetRestartProgram("/bin/true", lock);
    uint32_t stored = 0;
    auto storedId = [&] {
        stored = 0;
        return Settings::QueryDword(HKEY_CURRENT_USER, "Software\\Norvale\\TNPlayer", "LanguageId", stored) == 0;
    };
    {
        // No language of that number: no question, nothing stored.
        MessageBoxAnswer answer(IDYES);
        dlg.OnLanguageCommand(0x6F00 + 3);
        dlg.OnLanguageCommand(0x7000);
        EXPECT_TRUE(answer.texts.empty());
        EXPECT_FALSE(storedId());
    }
    {
        MessageBoxAnswer answer(IDCANCEL);
        dlg.OnLanguageCommand(0x6F00 + 1);
        ASSERT_EQ(answer.texts.size(), 1u);
        EXPECT_EQ(answer.texts[0], "You need to restart the application to make the changes effective. Do you want "
                                   "to restart it now?");
        EXPECT_FALSE(storedId());
    }
    {
        MessageBoxAnswer answer(IDNO);
        dlg.OnLanguageCommand(0x6F00 + 1);
        ASSERT_TRUE(storedId());
        EXPECT_EQ(stored, 0x0407u);
        // The running program keeps its language.
        EXPECT_EQ(LoadString(4480), "Tavrin Player");
        EXPECT_TRUE(dlg.isVisible());
    }
    {
        MessageBoxAnswer answer(IDYES);
        dlg.OnLanguageCommand(0x6F00 + 2);
        ASSERT_TRUE(storedId());
        EXPECT_EQ(stored, 0x040Cu);
        // The restart started; the window closes itself.
        EXPECT_TRUE(WaitFor([&] { return !dlg.isVisible(); }, 5000));
    }
    ReleaseRestartMutex();
    SetRestartProgram({}, {});
}

// Languages beyond the first versions' twenty: files for Czech (CSY) and
// Korean (KOR) are offered by their own names and loaded, by a stored choice
// and by the user's locale.
TEST_F(LanguageChoice, EveryLanguageOfTheLocaleServiceIsOffered)
{
    WriteText(m_dir + "/scanvel/SVCSY.strings", "4480\tP\u0159ehr\u00e1va\u010d Tavrin\n");
    WriteText(m_dir + "/scanvel/SVKOR.strings", "4480\tTavrin \ud50c\ub808\uc774\uc5b4\n");
    struct Case {
        uint32_t stored; // 0: none
        const char* locale;
        const char* title;
        WORD langId;
    };
    const Case cases[] = {
        {0, "cs_CZ.UTF-8", "P\u0159ehr\u00e1va\u010d Tavrin", 0x0405},
        {0, "ko_KR.UTF-8", "Tavrin \ud50c\ub808\uc774\uc5b4", 0x0412},
        {0, "ko.UTF-8", "Tavrin \ud50c\ub808\uc774\uc5b4", 0x0412},
        {0x0405, "C", "P\u0159ehr\u00e1va\u010d Tavrin", 0x0405},
        {0x0412, "cs_CZ.UTF-8", "Tavrin \ud50c\ub808\uc774\uc5b4", 0x0412},
        // Turkish and Hungarian have no file here: the chain goes on.
        {0x041F, "hu_HU.UTF-8", "Tavrin Player", 0x0409},
    };
    for (const Case& c : cases) {
        if (c.stored)
            Settings::SetDword(HKEY_CURRENT_USER, "Software\\Norvale\\TNPlayer", "LanguageId", c.stored);
        else
            Settings::DeleteValue(HKEY_CURRENT_USER, "Software\\Norvale\\TNPlayer", "LanguageId");
        ::setenv("LC_ALL", c.locale, 1);
        CPlayerApp app;
        app.InitProfileAndLanguage();
        EXPECT_EQ(LoadString(4480), c.title) << c.stored << " " << c.locale;
        EXPECT_EQ(app.GetLanguageSupport()->GetLangId(), c.langId) << c.stored << " " << c.locale;
        AfxSetResourceHandle(&CPlayerApp::BuiltinStrings());
    }

    // The menu: built-in English, then the files in name order, each by its
    // name in itself; the language in use is checked.
    Settings::SetDword(HKEY_CURRENT_USER, "Software\\Norvale\\TNPlayer", "LanguageId", 0x0412);
    CPlayerApp app;
    app.InitProfileAndLanguage();
    std::unique_ptr<QMenu> menu(app.GetLanguageSupport()->CreateLanguageMenu());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(app.GetLanguageSupport()->GetLangIds(), (std::vector<WORD>{0x0409, 0x0405, 0x0407, 0x040C, 0x0412}));
    std::vector<std::string> names;
    std::string checked;
    for (QAction* a : menu->actions()) {
        names.push_back(a->text().toStdString());
        if (a->isChecked())
            checked = a->text().toStdString();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"English", "\u010ce\u0161tina", "Deutsch", "Fran\u00e7ais",
                                               "\ud55c\uad6d\uc5b4"}));
    EXPECT_EQ(checked, "\ud55c\uad6d\uc5b4");
    AfxSetResourceHandle(&CPlayerApp::BuiltinStrings());
}

// A language file translates every text of Settings and About; a text the
// file leaves out shows in English.
TEST_F(LanguageChoice, SettingsAndAboutTextsComeFromTheLanguageFile)
{
    const std::pair<UINT, const char*> german[] = {
        {4710, "Einstellungen"},
        {4711, "Wiedergabemodus"},
        {4712, "Alle Bilder abspielen"},
        {4713, "Versp\u00e4tete Bilder bei Bedarf auslassen, m\u00f6glichst fl\u00fcssig abspielen"},
        {4714, "Echtzeit; alle versp\u00e4teten Bilder auslassen"},
        {4715, "Schnappschuss"},
        {4716, "Ordner f\u00fcr Schnappsch\u00fcsse:"},
        {4717, "Durchsuchen..."},
        {4718, "Zeitstempel und Kameraname zeigen"},
        {4719, "Wasserzeichen"},
        {4720, "Wasserzeichen im Schnappschuss"},
        {4721, "Wasserzeichen im exportierten Video"},
        {4722, "Weiter"},
        // 4723 (Cancel) left out.
        {4730, "\u00dcber Scanvel"},
        {4731, "Schliessen"},
    };
    std::string file = "4480\tTavrin Abspieler\n";
    for (const auto& [id, text] : german)
        file += std::to_string(id) + "\t" + text + "\n";
    WriteText(m_dir + "/scanvel/SVDEU.strings", file);
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    CPlayerApp app;
    app.InitProfileAndLanguage();
    ASSERT_EQ(app.GetLanguageSupport()->GetLangId(), 0x0407);

    // Every text a control shows, as the user reads it.
    auto shownTexts = [](QWidget* w) {
        std::set<std::string> texts{w->windowTitle().toStdString()};
        for (QGroupBox* g : w->findChildren<QGroupBox*>())
            texts.insert(g->title().toStdString());
        for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
            texts.insert(b->text().toStdString());
        for (QLabel* l : w->findChildren<QLabel*>())
            if (!l->text().isEmpty())
                texts.insert(l->text().toStdString());
        return texts;
    };
    std::set<std::string> expected{"Cancel"};
    for (const auto& [id, text] : german)
        if (id < 4730)
            expected.insert(text);
    CSettingsDlg settings;
    ASSERT_TRUE(settings.Create());
    EXPECT_EQ(shownTexts(&settings), expected);
    EXPECT_EQ(settings.GetDlgItemText(CSettingsDlg::IDC_REALTIME), german[4].second);
    EXPECT_EQ(settings.GetDlgItemText(CSettingsDlg::IDC_BROWSE), "Durchsuchen...");
    EXPECT_EQ(settings.GetDlgItemText(CSettingsDlg::IDC_EXPORT_WATERMARK), "Wasserzeichen im exportierten Video");

    RegisterScanvelVersion(GetModuleFolder() + "scanvel");
    CAboutDlg about;
    ASSERT_TRUE(about.Create());
    const std::set<std::string> aboutTexts = shownTexts(&about);
    EXPECT_TRUE(aboutTexts.count("\u00dcber Scanvel"));
    EXPECT_TRUE(aboutTexts.count("Schliessen"));
    EXPECT_FALSE(aboutTexts.count("About"));
    EXPECT_FALSE(aboutTexts.count("OK"));
    AfxSetResourceHandle(&CPlayerApp::BuiltinStrings());
}

class SettingsAndAbout : public MainWindow
{
};

TEST_F(SettingsAndAbout, SettingsReachAllPlayersAndWatermarkTheActiveOne)
{
    const std::string folder = MakeTempFolder("settings") + "/snaps/new";
    // View 2 active, with its own values.
    Click(CMainDlg::IDC_VIEW1 + 1);
    // The players' values come from the profile, which earlier runs wrote.
    for (int v = 0; v < 4; ++v)
        m_dlg->GetPlayer(v)->SetWatermarkOptions(false, false);
    CKDPlayer* active = m_dlg->GetPlayer(1);
    active->SetPlayMode(0);
    // The folder the dialog opens with is made when missing.
    const std::string initial = MakeTempFolder("settings-initial") + "/a/b";
    active->SetSnapshotFolder(initial.c_str(), true);
    bool seenMode = false;
    bool made = false;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CSettingsDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        // The dialog shows view 2's values.
        seenMode = dlg->GetDlgItemAs<QRadioButton>(CSettingsDlg::IDC_PLAYALL)->isChecked();
        struct stat st {};
        made = ::stat(initial.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && dlg->GetDlgItemText(CSettingsDlg::IDC_FOLDER) == initial;
        dlg->GetDlgItemAs<QRadioButton>(CSettingsDlg::IDC_REALTIME)->setChecked(true);
        dlg->SetDlgItemText(CSettingsDlg::IDC_FOLDER, folder);
        dlg->CheckDlgButton(CSettingsDlg::IDC_TIMESTAMP, 0);
        dlg->CheckDlgButton(CSettingsDlg::IDC_SNAPSHOT_WATERMARK, 1);
        dlg->CheckDlgButton(CSettingsDlg::IDC_EXPORT_WATERMARK, 1);
        Screenshot(dlg, "program-settings.png");
        dlg->PostMessage(WM_COMMAND, IDOK);
    });
    Click(CMainDlg::IDC_SETTINGS);
    EXPECT_TRUE(seenMode);
    EXPECT_TRUE(made);
    for (int v = 0; v < 4; ++v) {
        CKDPlayer* p = m_dlg->GetPlayer(v);
        EXPECT_EQ(p->GetPlayMode(), 1) << v;
        std::string f;
        bool stamp = true;
        p->GetSnapshotFolder(&f, &stamp);
        EXPECT_EQ(f, folder) << v;
        EXPECT_FALSE(stamp) << v;
        bool wmSnap = false, wmExport = false;
        p->GetWatermarkOptions(&wmSnap, &wmExport);
        EXPECT_EQ(wmSnap, v == 1) << v;
        EXPECT_EQ(wmExport, v == 1) << v;
    }
    // The profile holds them all: a player made now reads them back.
    CKDPlayer probe(nullptr, 0, false);
    probe.LoadSettings();
    EXPECT_EQ(probe.GetPlayMode(), 1);
    std::string f;
    bool stamp = true, wmSnap = false, wmExport = false;
    probe.GetSnapshotFolder(&f, &stamp);
    probe.GetWatermarkOptions(&wmSnap, &wmExport);
    EXPECT_EQ(f, folder);
    EXPECT_FALSE(stamp);
    EXPECT_TRUE(wmSnap);
    EXPECT_TRUE(wmExport);
    // The radio mapping both ways.
    EXPECT_EQ(CSettingsDlg::RadioForMode(0), CSettingsDlg::IDC_PLAYALL);
    EXPECT_EQ(CSettingsDlg::RadioForMode(1), CSettingsDlg::IDC_REALTIME);
    EXPECT_EQ(CSettingsDlg::RadioForMode(2), CSettingsDlg::IDC_SMOOTH);
}

TEST(About, VersionAndIniTexts)
{
    EXPECT_EQ(CAboutDlg::CleanVersion("1, 0, 0, 12"), "1.0.0.12");
    EXPECT_EQ(CAboutDlg::CleanVersion("2,1, 0 ,5"), "2.1.0.5");

    const std::string dir = MakeTempFolder("about");
    const std::string exe = dir + "/scanvel";
    VersionBlock block;
    block.translations.push_back({0x0409, 1252});
    block.values["\\StringFileInfo\\040904e4\\FileVersion"] = "1, 0, 0, 12";
    block.values["\\StringFileInfo\\040904e4\\ProductName"] = "Scanvel";
    block.values["\\StringFileInfo\\040904e4\\LegalCopyright"] = "Copyright Norvale";
    RegisterFileVersionBlock(exe, block);

    std::string product, copyright;
    CAboutDlg::MakeTexts(exe, dir + "/missing.ini", &product, &copyright);
    EXPECT_EQ(product, "Scanvel 1.0.0.12");
    EXPECT_EQ(copyright, "Copyright Norvale");

    WriteText(dir + "/KDPlayer.ini", "[Program]\nProduct = Scanvel, Site Edition\nCopyright=Norvale, Oslo\n");
    CAboutDlg::MakeTexts(exe, dir + "/KDPlayer.ini", &product, &copyright);
    EXPECT_EQ(product, "Scanvel, Site Edition 1.0.0.12");
    EXPECT_EQ(copyright, "Norvale, Oslo");

    // The box itself, with the program's own block.
    RegisterScanvelVersion(GetModuleFolder() + "scanvel");
    CAboutDlg box;
    ASSERT_TRUE(box.Create());
    EXPECT_EQ(box.GetDlgItemText(CAboutDlg::IDC_PRODUCT).rfind("Scanvel ", 0), 0u) << box.GetDlgItemText(CAboutDlg::IDC_PRODUCT);
    EXPECT_NE(box.GetDlgItemText(CAboutDlg::IDC_COPYRIGHT).find("Norvale"), std::string::npos);
    Screenshot(&box, "program-about.png");

    // The program's own block carries the build's version.
    RegisterScanvelVersion(dir + "/own");
    char version[64] = "";
    ASSERT_TRUE(GetFileVersionString(dir + "/own", "FileVersion", version, sizeof version));
    EXPECT_NE(std::string(version).find(", "), std::string::npos);
}
