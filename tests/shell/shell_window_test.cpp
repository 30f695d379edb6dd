// The main window offscreen: which controls show, the layouts, the shape,
// activation by a press in a view, and the tool tips that follow a state.
#include "shell_fixture.h"

#include "engine/render/kdvideorender.h"
#include "shell/fspanel.h"
#include "shell/playbackslider.h"
#include "uikit/channelview.h"

#include <QMenu>
#include <QTest>

#include <set>

using namespace shelltest;

namespace {

class Window : public MainWindow
{
protected:
    std::string Tip(UINT id)
    {
        std::string text;
        QWidget* w = m_dlg->GetDlgItem(id);
        if (!w || !m_dlg->OnSkinToolTipNeedTextNotify(w, text))
            return "(none)";
        return text;
    }
};

} // namespace

TEST_F(Window, EmptyListsShowOnlyTheFileAndWindowControls)
{
    const std::set<UINT> shown = {144, 143, 105, 106, 107, 124, 126};
    ASSERT_EQ(CMainDlg::SkinTable().size(), 42u);
    for (const MainSkinControl& c : CMainDlg::SkinTable())
        EXPECT_EQ(Visible(c.nID), shown.count(c.nID) == 1) << "control " << c.nID;
    EXPECT_FALSE(m_dlg->GetSeekSlider()->isVisible());
    EXPECT_EQ(m_dlg->windowTitle().toStdString(), "Tavrin Player");
    EXPECT_EQ(m_dlg->size(), QSize(923, 579));
    ShapedScreenshot(m_dlg.get(), "program-empty.png");

    // One file in one list brings the playback controls; the zoom buttons
    // wait for Digital Zoom and the IVS indicators for a search.
    const std::string dir = MakeTempFolder("window");
    Load(0, WriteRecordings(dir, 1, 10));
    const std::set<UINT> stillHidden = {141, 142, 197, 198};
    for (const MainSkinControl& c : CMainDlg::SkinTable())
        EXPECT_EQ(Visible(c.nID), stillHidden.count(c.nID) == 0) << "control " << c.nID;
    EXPECT_TRUE(m_dlg->GetSeekSlider()->isVisible());
    Click(CMainDlg::IDC_DIGITALZOOM);
    EXPECT_TRUE(Visible(141));
    EXPECT_TRUE(Visible(142));
}

// What a user sees where a control is hidden: the bare panel, not a button
// that does nothing.
TEST_F(Window, HiddenControlsLeaveTheBarePanel)
{
    const std::set<UINT> shown = {144, 143, 105, 106, 107, 124, 126};
    QImage grab = m_dlg->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(grab.size(), QSize(923, 579));
    const QRgb panel = BarePanelColour(grab);
    for (const MainSkinControl& c : CMainDlg::SkinTable()) {
        if (shown.count(c.nID))
            continue;
        ASSERT_FALSE(Visible(c.nID)) << "control " << c.nID;
        EXPECT_TRUE(ShowsBarePanel(grab, QRect(c.x, c.y, c.cx, c.cy), panel)) << "control " << c.nID;
    }
    // A control that shows keeps its face on the panel.
    EXPECT_FALSE(ShowsBarePanel(grab, m_dlg->GetDlgItem(CMainDlg::IDC_SETTINGS)->geometry(), panel));
    // The hidden seek slider leaves the window's ground: each line of its
    // place has the colour beside it.
    const QRect seek = m_dlg->GetSeekSlider()->geometry().adjusted(3, 3, -3, -3);
    int seekOdd = 0;
    for (int y = seek.top(); y <= seek.bottom(); ++y)
        for (int x = seek.left(); x <= seek.right(); ++x)
            seekOdd += grab.pixel(x, y) != grab.pixel(64, y) ? 1 : 0;
    EXPECT_EQ(seekOdd, 0) << "pixels of the hidden slider's place unlike the ground beside it";

    // The IVS indicators blink by showing and hiding: shown, each is lit in
    // its own colour (amber for loss of focus, red for occlusion); hidden,
    // the panel is bare again.
    struct Lit {
        UINT id;
        bool (*colour)(QColor);
    };
    const Lit indicators[] = {
        {CMainDlg::IDC_FOCUSLOSS, [](QColor c) { return c.red() > 200 && c.green() > 140 && c.blue() < 110; }},
        {CMainDlg::IDC_OCCLUSION, [](QColor c) { return c.red() > 200 && c.green() < 120 && c.blue() < 120; }},
    };
    for (const Lit& ind : indicators) {
        QWidget* w = m_dlg->GetDlgItem(ind.id);
        ASSERT_NE(w, nullptr);
        w->setVisible(true);
        grab = m_dlg->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int lit = 0;
        const QRect r = w->geometry();
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                lit += ind.colour(grab.pixelColor(x, y)) ? 1 : 0;
        EXPECT_GT(lit, 20) << "indicator " << ind.id << " shown";
        w->setVisible(false);
        grab = m_dlg->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(ShowsBarePanel(grab, r, panel)) << "indicator " << ind.id << " hidden";
    }

    // During an IVS run the file buttons go as well.
    Load(0, WriteRecordings(MakeTempFolder("bare"), 1, 10));
    m_dlg->ShowAllControls(false);
    grab = m_dlg->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (UINT id : {CMainDlg::IDC_ADDFILES, CMainDlg::IDC_PLAYBYTIME, CMainDlg::IDC_REMOVEFILES, CMainDlg::IDC_PLAYPAUSE,
                    CMainDlg::IDC_RATEPANEL, CMainDlg::IDC_RATE1, CMainDlg::IDC_IVSSETTINGS}) {
        ASSERT_FALSE(Visible(id)) << id;
        EXPECT_TRUE(ShowsBarePanel(grab, m_dlg->GetDlgItem(id)->geometry(), panel)) << "control " << id;
    }
}

TEST_F(Window, SingleAndQuadLayouts)
{
    // Single: the active view alone over the whole area.
    EXPECT_EQ(m_dlg->GetLayout(), 0);
    EXPECT_TRUE(Checked(CMainDlg::IDC_SINGLEVIEW));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m_dlg->GetViewFrame(i)->geometry(), QRect(60, 6, 640, 480)) << i;
        EXPECT_EQ(m_dlg->GetViewFrame(i)->isVisible(), i == 0) << i;
    }
    Click(CMainDlg::IDC_QUADVIEWS);
    EXPECT_TRUE(Checked(CMainDlg::IDC_QUADVIEWS));
    EXPECT_FALSE(Checked(CMainDlg::IDC_SINGLEVIEW));
    const QRect expected[4] = {{60, 6, 320, 240}, {380, 6, 320, 240}, {60, 246, 320, 240}, {380, 246, 320, 240}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m_dlg->GetViewFrame(i)->geometry(), expected[i]) << i;
        EXPECT_TRUE(m_dlg->GetViewFrame(i)->isVisible()) << i;
    }
    // Back to single with view 3 active: only view 3 shows.
    Click(CMainDlg::IDC_VIEW1 + 2);
    Click(CMainDlg::IDC_SINGLEVIEW);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(m_dlg->GetViewFrame(i)->isVisible(), i == 2) << i;
    EXPECT_TRUE(m_dlg->GetPlaylist(2)->isVisibleTo(m_dlg.get()));
    EXPECT_FALSE(m_dlg->GetPlaylist(0)->isVisibleTo(m_dlg.get()));
}

TEST_F(Window, ShapeLeavesOutTheKeyColour)
{
    const QImage shape = m_dlg->GetSkinPicture(15).toImage();
    ASSERT_FALSE(shape.isNull());
    const QColor key = m_dlg->GetColorKey();
    EXPECT_EQ(key, shape.pixelColor(0, 0));
    const QRegion mask = m_dlg->mask();
    ASSERT_FALSE(mask.isEmpty());
    // Find a key-coloured pixel and one of the window's own.
    const QImage logical = shape.devicePixelRatio() != 1.0 ? shape.scaled(923, 579) : shape;
    QPoint keyPt(-1, -1), ownPt(-1, -1);
    for (int y = 0; y < logical.height() && (keyPt.x() < 0 || ownPt.x() < 0); y += 7)
        for (int x = 0; x < logical.width(); x += 7) {
            if (logical.pixelColor(x, y) == key && keyPt.x() < 0 && x > 0)
                keyPt = QPoint(x, y);
            else if (logical.pixelColor(x, y) != key && ownPt.x() < 0)
                ownPt = QPoint(x, y);
        }
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    ASSERT_GE(keyPt.x(), 0);
    EXPECT_FALSE(mask.contains(keyPt));
    ASSERT_GE(ownPt.x(), 0);
    EXPECT_TRUE(mask.contains(ownPt));
    EXPECT_TRUE(m_dlg->windowFlags().testFlag(Qt::FramelessWindowHint));
}

TEST_F(Window, PressInViewThreeMakesItActive)
{
    Click(CMainDlg::IDC_QUADVIEWS);
    ASSERT_EQ(m_dlg->GetActiveView(), 0);
    CChannelView* view = m_dlg->GetViewFrame(2)->GetChannelView();
    ASSERT_NE(view, nullptr);
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(40, 40));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(40, 40));
    ASSERT_TRUE(WaitFor([&] { return m_dlg->GetActiveView() == 2; }, 3000));
    EXPECT_TRUE(Checked(CMainDlg::IDC_VIEW1 + 2));
    EXPECT_FALSE(Checked(CMainDlg::IDC_VIEW1));

    // In the single layout a press in the view activates nothing else.
    Click(CMainDlg::IDC_SINGLEVIEW);
    QTest::mousePress(m_dlg.get(), Qt::LeftButton, {}, QPoint(100, 100));
    QApplication::processEvents();
    EXPECT_EQ(m_dlg->GetActiveView(), 2);
}

TEST_F(Window, ToolTipsFollowTheirState)
{
    EXPECT_EQ(Tip(CMainDlg::IDC_DIGITALZOOM), "Enable digital zoom");
    Click(CMainDlg::IDC_DIGITALZOOM);
    EXPECT_EQ(Tip(CMainDlg::IDC_DIGITALZOOM), "Disable digital zoom");
    EXPECT_EQ(Tip(CMainDlg::IDC_AUDIO), "Disable audio");
    EXPECT_TRUE(Checked(CMainDlg::IDC_AUDIO));
    Click(CMainDlg::IDC_AUDIO);
    EXPECT_EQ(Tip(CMainDlg::IDC_AUDIO), "Enable audio");
    // Fixed ones come from the string table; the slider has none.
    EXPECT_EQ(Tip(CMainDlg::IDC_RATE16), "16X");
    EXPECT_EQ(Tip(CMainDlg::IDC_CONTROLALL), "Control All Views");
    EXPECT_EQ(Tip(CMainDlg::IDC_SEEKSLIDER), "(none)");
}

TEST_F(Window, ContextMenuOffersAbout)
{
    std::unique_ptr<QMenu> menu(m_dlg->CreateContextMenu());
    ASSERT_TRUE(menu);
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << a->text();
    EXPECT_TRUE(texts.contains("About"));
}

// The players report on their notify message; the start-up login answers on
// a number of its own, so a report's lParam (an HRESULT or a stream type) is
// never taken for a server object.
TEST_F(Window, PlayerReportIsNeverTakenForALogin)
{
    EXPECT_NE(CMainDlg::WM_PLAYER_NOTIFY, CMainDlg::WM_LOGIN_DONE);
    MessageBoxAnswer answer(IDOK);
    EXPECT_EQ(m_dlg->SendMessage(CMainDlg::WM_PLAYER_NOTIFY, 1024, 0x1234), 0);
    EXPECT_TRUE(answer.texts.empty());
    // A failed export write: the export ends and the user is told.
    EXPECT_EQ(m_dlg->SendMessage(CMainDlg::WM_PLAYER_NOTIFY, 512, static_cast<LPARAM>(0x80004005u)), 0);
    ASSERT_EQ(answer.texts.size(), 1u);
    EXPECT_EQ(answer.texts[0], "Writing the exported video file failed. The export has been stopped.");
    // A login result without a server.
    EXPECT_EQ(m_dlg->SendMessage(CMainDlg::WM_LOGIN_DONE, 1, 0), -1);
}

// Four views playing at once in the quad layout, then full screen over the
// window's screen.
TEST_F(Window, QuadViewsPlayTogether)
{
    const std::string dir = MakeTempFolder("quad");
    for (int v = 0; v < 4; ++v)
        Load(v, WriteRecordings(dir + "", 1, 250, 1236236889000 + int64_t(v) * 3600000, 352, 240));
    Click(CMainDlg::IDC_QUADVIEWS);
    Click(CMainDlg::IDC_CONTROLALL);
    Click(CMainDlg::IDC_PLAYPAUSE);
    for (int v = 0; v < 4; ++v) {
        CKDPlayer* p = m_dlg->GetPlayer(v);
        EXPECT_TRUE(p->IsPlaying()) << v;
        EXPECT_TRUE(WaitFor([&] { return p->GetVideoRender()->GetCurrentTime() != 0; })) << v;
    }
    m_dlg->UpdateSeekSlider(true);
    m_dlg->HighlightPlayingFiles();
    EXPECT_EQ(m_dlg->GetPlaylist(0)->GetPlayingItem(), 0);
    // Playback goes on: each view's time moves on by a few pictures.
    auto movesOn = [&](int64_t ms) {
        for (int v = 0; v < 4; ++v) {
            CKDVideoRender* r = m_dlg->GetPlayer(v)->GetVideoRender();
            const int64_t t0 = r->GetCurrentTime();
            EXPECT_TRUE(WaitFor([&] { return r->GetCurrentTime() >= t0 + ms; })) << v;
        }
    };
    movesOn(200);
    ShapedScreenshot(m_dlg.get(), "program-quad.png");
    Click(CMainDlg::IDC_FULLSCREEN);
    ASSERT_NE(m_dlg->GetFullScreenPanel(), nullptr);
    movesOn(200);
    Screenshot(m_dlg->GetFullScreenPanel(), "program-fullscreen.png");
    m_dlg->SetFullScreen(false);
}
