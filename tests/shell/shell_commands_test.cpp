// The playback commands on four players playing generated recordings: which
// players a command reaches, the rates, Next and Previous, the refresh
// timer after each command, zoom repeat and the audio of the active view.
#include "shell_fixture.h"

#include "engine/render/kdvideorender.h"
#include "platform/ui/languagesupport.h"
#include "shell/playbackslider.h"
#include "shell/shellpaths.h"
#include "shell/shellseams.h"
#include "uikit/channelview.h"
#include "uikit/generalutil.h"

#include <QTest>

using namespace shelltest;

namespace {

class Commands : public MainWindow
{
protected:
    void SetUp() override
    {
        MainWindow::SetUp();
        m_dir = MakeTempFolder("commands");
        m_files = WriteRecordings(m_dir, 3, 250);
        ASSERT_EQ(m_files.size(), 3u);
        for (int v = 0; v < 4; ++v)
            Load(v, m_files);
    }
    std::string States()
    {
        std::string s;
        for (int v = 0; v < 4; ++v) {
            int state = -1;
            m_dlg->GetPlayerState(v, &state, nullptr);
            s += "SPZ"[state];
        }
        return s;
    }
    void Active(int view) { Click(CMainDlg::IDC_VIEW1 + static_cast<UINT>(view)); }
    void SetControlAll(bool on)
    {
        if (m_dlg->IsControlAll() != on)
            Click(CMainDlg::IDC_CONTROLALL);
    }

    std::string m_dir;
    std::vector<std::string> m_files;
};

} // namespace

// S stopped, P playing, Z paused; view 2 active.
TEST_F(Commands, ControlAllDecidesWhichPlayersACommandReaches)
{
    struct Step {
        bool all;
        UINT button;
        bool play; // Play/Pause: checked after the click
        const char* expected;
    };
    const Step steps[] = {
        {false, CMainDlg::IDC_PLAYPAUSE, true, "SPSS"},
        {true, CMainDlg::IDC_PLAYPAUSE, true, "PPPP"},
        {false, CMainDlg::IDC_PLAYPAUSE, false, "PZPP"},
        {true, CMainDlg::IDC_PLAYPAUSE, false, "ZZZZ"},
        {false, CMainDlg::IDC_PLAYPAUSE, true, "ZPZZ"},
        {false, CMainDlg::IDC_STOP, false, "ZSZZ"},
        {true, CMainDlg::IDC_STOP, false, "SSSS"},
    };
    Active(1);
    for (const Step& s : steps) {
        SetControlAll(s.all);
        if (s.button == CMainDlg::IDC_PLAYPAUSE) {
            m_dlg->GetSkinButton(s.button)->SetCheck(s.play ? 1 : 0);
            m_dlg->RunCommand(s.button);
        } else {
            Click(s.button);
        }
        EXPECT_EQ(States(), s.expected) << "all " << s.all << " button " << s.button;
        // The refresh timer runs after Play and stops with Pause and Stop.
        EXPECT_EQ(m_dlg->IsTimerRunning(CMainDlg::TIMER_REFRESH),
                  s.button == CMainDlg::IDC_PLAYPAUSE && s.play)
            << s.expected;
    }
}

TEST_F(Commands, RateButtonsAndTheirChecks)
{
    const int speeds[9] = {4096, 2048, 1024, 512, 256, 128, 64, 32, 16};
    Active(2);
    for (int i = 0; i < 9; ++i) {
        Click(CMainDlg::IDC_RATE16 + static_cast<UINT>(i));
        EXPECT_EQ(m_dlg->GetPlayer(2)->GetSpeed(), speeds[i]);
        EXPECT_EQ(m_dlg->GetPlayer(0)->GetSpeed(), 256);
        for (int j = 0; j < 9; ++j)
            EXPECT_EQ(Checked(CMainDlg::IDC_RATE16 + static_cast<UINT>(j)), i == j) << i << " " << j;
    }
    // With Control All, 4X reaches all four.
    SetControlAll(true);
    Click(CMainDlg::IDC_RATE16 + 2);
    for (int v = 0; v < 4; ++v)
        EXPECT_EQ(m_dlg->GetPlayer(v)->GetSpeed(), 1024) << v;
    // A speed that no button has shows 1X.
    m_dlg->GetPlayer(2)->SetSpeed(300);
    m_dlg->UpdateRateButtons();
    for (int j = 0; j < 9; ++j)
        EXPECT_EQ(Checked(CMainDlg::IDC_RATE16 + static_cast<UINT>(j)), j == 4) << j;
}

TEST_F(Commands, NextAndPreviousWrapAround)
{
    CPlaybackListCtrl* list = m_dlg->GetPlaylist(0);
    CKDPlayer* p = m_dlg->GetPlayer(0);
    // No row marked: Previous stops the player and plays nothing.
    ASSERT_EQ(list->GetPlayingItem(), -1);
    Click(CMainDlg::IDC_PREVIOUS);
    EXPECT_TRUE(p->IsStopped());
    EXPECT_EQ(list->GetPlayingItem(), -1);

    struct Step {
        UINT button;
        int row;
    };
    const Step steps[] = {{CMainDlg::IDC_NEXT, 0},     {CMainDlg::IDC_NEXT, 1},     {CMainDlg::IDC_NEXT, 2},
                          {CMainDlg::IDC_NEXT, 0},     {CMainDlg::IDC_PREVIOUS, 2}, {CMainDlg::IDC_PREVIOUS, 1}};
    for (const Step& s : steps) {
        Click(s.button);
        EXPECT_EQ(list->GetPlayingItem(), s.row);
        EXPECT_TRUE(p->IsPlaying());
        ASSERT_TRUE(WaitFor([&] { return p->GetVideoRender()->GetPlayingFileIndex() == s.row; }, 10000)) << s.row;
        // Next and Previous do not start the refresh timer.
        EXPECT_FALSE(m_dlg->IsTimerRunning(CMainDlg::TIMER_REFRESH));
    }
    // A double-click on a row plays it and starts the timer.
    list->SelectRow(1);
    m_dlg->OnPlaylistDblClk(0);
    EXPECT_EQ(list->GetPlayingItem(), 1);
    EXPECT_TRUE(m_dlg->IsTimerRunning(CMainDlg::TIMER_REFRESH));
    Click(CMainDlg::IDC_STOP);
    EXPECT_FALSE(m_dlg->IsTimerRunning(CMainDlg::TIMER_REFRESH));
}

TEST_F(Commands, StepAndReverse)
{
    CKDPlayer* p = m_dlg->GetPlayer(0);
    Click(CMainDlg::IDC_PLAYPAUSE);
    ASSERT_TRUE(p->IsPlaying());
    Click(CMainDlg::IDC_REVERSE);
    EXPECT_TRUE(p->IsBackward());
    EXPECT_TRUE(Checked(CMainDlg::IDC_REVERSE));
    Click(CMainDlg::IDC_NEXTFRAME);
    EXPECT_TRUE(p->IsPaused());
    EXPECT_FALSE(Checked(CMainDlg::IDC_PLAYPAUSE));
    // Reverse on a paused player does nothing.
    const bool backward = p->IsBackward();
    Click(CMainDlg::IDC_REVERSE);
    EXPECT_EQ(p->IsBackward(), backward);
}

TEST_F(Commands, ZoomRepeatsWhileTheButtonIsHeld)
{
    Click(CMainDlg::IDC_PLAYPAUSE);
    CKDPlayer* p = m_dlg->GetPlayer(0);
    ASSERT_TRUE(WaitFor([&] { return p->GetVideoRender()->GetCurrentTime() != 0; }));
    Click(CMainDlg::IDC_DIGITALZOOM);
    ASSERT_TRUE(m_dlg->GetViewFrame(0)->GetChannelView()->IsDigitalZoomEnabled());
    // The render's zoom factor in hundredths (the view reports it only
    // once it is above 100).
    auto zoom = [&] {
        unsigned x = 0, y = 0, z = 0;
        return p->GetVideoRender()->GetDigitalZoom(&x, &y, &z) ? static_cast<int>(z) : -1;
    };
    const int z0 = zoom();
    ASSERT_GE(z0, 100);

    QWidget* zoomIn = m_dlg->GetDlgItem(CMainDlg::IDC_ZOOMIN);
    ASSERT_TRUE(zoomIn->isVisible());
    QTest::mousePress(zoomIn, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(WaitFor([&] { return zoom() >= z0 + 40; }, 30000)) << zoom();
    EXPECT_TRUE(m_dlg->IsTimerRunning(CMainDlg::TIMER_ZOOM));
    QTest::mouseRelease(zoomIn, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(WaitFor([&] { return !m_dlg->IsTimerRunning(CMainDlg::TIMER_ZOOM); }, 2000));
    const int released = zoom();
    WaitFor([] { return false; }, 300);
    EXPECT_EQ(zoom(), released);
    // Steps of 10.
    EXPECT_EQ((released - z0) % 10, 0);
}

TEST_F(Commands, AudioFollowsTheActiveView)
{
    auto audio = [&](int v) { return m_dlg->GetPlayer(v)->GetVideoRender()->IsAudioEnabled(); };
    ASSERT_TRUE(m_dlg->IsAudioOn());
    EXPECT_TRUE(audio(0));
    Active(3);
    EXPECT_FALSE(audio(0));
    EXPECT_TRUE(audio(3));
    Click(CMainDlg::IDC_AUDIO);
    EXPECT_FALSE(audio(3));
    Active(1);
    for (int v = 0; v < 4; ++v)
        EXPECT_FALSE(audio(v)) << v;
    Click(CMainDlg::IDC_AUDIO);
    EXPECT_TRUE(audio(1));
}

namespace {

class FileCommands : public MainWindow
{
protected:
    void TearDown() override
    {
        SetAddFilesDialog(nullptr);
        SetDocumentOpener(nullptr);
        MainWindow::TearDown();
    }
};

} // namespace

TEST_F(FileCommands, PlayWithAnEmptyListAsksForFilesFirst)
{
    const std::string dir = MakeTempFolder("addfiles");
    const std::vector<std::string> files = WriteRecordings(dir, 2, 50);
    // Without the dialog nothing is added and Play/Pause goes back up.
    Click(CMainDlg::IDC_PLAYPAUSE);
    EXPECT_FALSE(Checked(CMainDlg::IDC_PLAYPAUSE));
    EXPECT_TRUE(m_dlg->GetPlayer(0)->IsStopped());

    int asked = 0;
    SetAddFilesDialog([&](QWidget*, AddFilesChoice& c) {
        ++asked;
        EXPECT_TRUE(c.bResetPlaylist);
        EXPECT_TRUE(c.bLoadSelection);
        c.bLoadSelection = false;
        c.files = {files[0], dir + "/"}; // a file, then the folder (trailing slash dropped)
        return IDOK;
    });
    Click(CMainDlg::IDC_PLAYPAUSE);
    EXPECT_EQ(asked, 1);
    CKDPlayer* p = m_dlg->GetPlayer(0);
    EXPECT_TRUE(p->IsPlaying());
    EXPECT_GE(m_dlg->GetPlaylist(0)->GetItemCount(), 2);
    EXPECT_EQ(m_dlg->GetPlaylist(0)->GetItemCount(), p->GetFileCount());
    EXPECT_TRUE(Visible(CMainDlg::IDC_STOP));
    EXPECT_FALSE(m_dlg->GetSeekSlider()->IsSeekAll());

    // Add files while playing asks first; No changes nothing.
    MessageBoxAnswer no(IDNO);
    Click(CMainDlg::IDC_ADDFILES);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(p->IsPlaying());
    ASSERT_EQ(no.texts.size(), 1u);
    EXPECT_EQ(no.texts[0], "The video playing need to be stopped first. Do you want to stop the video now?");
}

TEST_F(FileCommands, RemoveFilesTakesTheSelectedRows)
{
    const std::string dir = MakeTempFolder("remove");
    Load(0, WriteRecordings(dir, 3, 50));
    CPlaybackListCtrl* list = m_dlg->GetPlaylist(0);
    CKDPlayer* p = m_dlg->GetPlayer(0);
    const std::string last = p->GetFileName(2);
    list->SelectRow(0);
    list->selectionModel()->select(list->Model()->index(1), QItemSelectionModel::Select);
    Click(CMainDlg::IDC_REMOVEFILES);
    ASSERT_EQ(list->GetItemCount(), 1);
    ASSERT_EQ(p->GetFileCount(), 1);
    EXPECT_EQ(std::string(p->GetFileName(0)), last);
    EXPECT_EQ(list->Model()->GetPath(0), last);
}

TEST_F(FileCommands, HelpOpensTheGuideAndCloseEndsTheWindow)
{
    std::vector<std::string> opened;
    SetDocumentOpener([&](const std::string& path) {
        opened.push_back(path);
        return true;
    });
    // The build tree's data folder, as an installed one is found.
    const std::string share = std::string(std::getenv("NORVALE_BINARY_DIR")) + "/shell/share";
    const std::string old = std::getenv("XDG_DATA_DIRS") ? std::getenv("XDG_DATA_DIRS") : "";
    ::setenv("XDG_DATA_DIRS", share.c_str(), 1);
    ResetScanvelFolders();
    Click(CMainDlg::IDC_HELP);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], share + "/scanvel/help/helpENG.html");
    EXPECT_EQ(::access(opened[0].c_str(), R_OK), 0);
    // A language whose guide is missing opens nothing.
    CStringTable other;
    other.LoadText("4655\thelpXYZ.html\n");
    AfxSetResourceHandle(&other);
    Click(CMainDlg::IDC_HELP);
    EXPECT_EQ(opened.size(), 1u);
    AfxSetResourceHandle(&CPlayerApp::BuiltinStrings());
    ::setenv("XDG_DATA_DIRS", old.c_str(), 1);
    ResetScanvelFolders();

    Click(CMainDlg::IDC_CLOSE);
    EXPECT_TRUE(WaitFor([&] { return !m_dlg->isVisible(); }, 3000));
}

// The refresh marks the row of the file the render shows, as playback
// moves from one file to the next.
TEST_F(FileCommands, PlayingMarkFollowsTheRender)
{
    const std::string dir = MakeTempFolder("mark");
    // Three files, each beginning where the one before ends; the last one
    // plays long enough for the refresh timer to see it.
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i)
        files.push_back(WriteRecordings(dir, 1, i < 2 ? 15 : 250, 1236236889000 + i * 600).at(0));
    Load(0, files);
    Click(CMainDlg::IDC_PLAYPAUSE);
    CKDVideoRender* r = m_dlg->GetPlayer(0)->GetVideoRender();
    ASSERT_TRUE(WaitFor([&] { return r->GetPlayingFileIndex() == 1; }, 15000));
    m_dlg->HighlightPlayingFiles();
    EXPECT_EQ(m_dlg->GetPlaylist(0)->GetPlayingItem(), 1) << r->GetPlayingFileName();
    // Timer 1 does the same by itself.
    ASSERT_TRUE(WaitFor([&] { return r->GetPlayingFileIndex() == 2; }, 15000));
    EXPECT_TRUE(WaitFor([&] { return m_dlg->GetPlaylist(0)->GetPlayingItem() == 2; }, 3000));
}
