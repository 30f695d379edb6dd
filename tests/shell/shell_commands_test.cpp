// The playback commands on four players playing generated recordings: which
// players a command reaches, the rates, Next and Previous, the refresh
// timer after each command, zoom repeat and the audio of the active view.
#include "shell_fixture.h"

#include "engine/render/kdvideorender.h"
#include "uikit/channelview.h"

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
    ASSERT_TRUE(WaitFor([&] { return zoom() >= z0 + 40; }, 5000)) << zoom();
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
