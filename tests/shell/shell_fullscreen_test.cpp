// Full screen on a machine with two screens (the offscreen platform given
// two screens before the application starts): the panel covers the screen
// of the main window, the quad views share it, leaving restores every frame
// exactly, and Escape leaves full screen but closes the window outside it.
#include "shell_fixture.h"

#include "shell/fspanel.h"
#include "uikit/channelview.h"

#include <QScreen>
#include <QTest>
#include <QWindow>

#include <fstream>

using namespace shelltest;

namespace {

class FullScreen : public MainWindow
{
protected:
    void SetUp() override
    {
        MainWindow::SetUp();
        const QList<QScreen*> screens = QGuiApplication::screens();
        ASSERT_EQ(screens.size(), 2);
        m_second = screens[1];
        ASSERT_EQ(m_second->geometry(), QRect(1920, 0, 1280, 1024));
    }
    void MoveToSecondScreen()
    {
        m_dlg->windowHandle()->setScreen(m_second);
        m_dlg->move(2000, 100);
        QApplication::processEvents();
        ASSERT_EQ(m_dlg->screen(), m_second);
    }
    QScreen* m_second = nullptr;
};

} // namespace

TEST_F(FullScreen, PanelCoversTheMainWindowsScreenAndRestoresExactly)
{
    MoveToSecondScreen();
    Click(CMainDlg::IDC_QUADVIEWS);
    QRect before[4];
    for (int i = 0; i < 4; ++i)
        before[i] = m_dlg->GetViewFrame(i)->geometry();

    Click(CMainDlg::IDC_FULLSCREEN);
    ASSERT_TRUE(m_dlg->IsFullScreen());
    CFSPanel* panel = m_dlg->GetFullScreenPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->geometry(), m_second->geometry());
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::FramelessWindowHint));
    for (int i = 0; i < 4; ++i) {
        CChannelViewFrame* f = m_dlg->GetViewFrame(i);
        EXPECT_EQ(f->parentWidget(), panel) << i;
        EXPECT_EQ(f->size(), QSize(640, 512)) << i;
        EXPECT_EQ(f->pos(), QPoint(i % 2 ? 640 : 0, i / 2 * 512)) << i;
    }
    // A second Full screen changes nothing.
    Click(CMainDlg::IDC_FULLSCREEN);
    EXPECT_EQ(m_dlg->GetFullScreenPanel(), panel);

    // Escape leaves full screen, and the window stays.
    QTest::keyClick(panel, Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([&] { return !m_dlg->IsFullScreen(); }, 3000));
    EXPECT_EQ(m_dlg->GetFullScreenPanel(), nullptr);
    EXPECT_TRUE(m_dlg->isVisible());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m_dlg->GetViewFrame(i)->parentWidget(), m_dlg.get()) << i;
        EXPECT_EQ(m_dlg->GetViewFrame(i)->geometry(), before[i]) << i;
    }
}

TEST_F(FullScreen, SingleLayoutShowsTheActiveViewOverTheWholeScreen)
{
    Click(CMainDlg::IDC_VIEW1 + 1);
    Click(CMainDlg::IDC_FULLSCREEN);
    CFSPanel* panel = m_dlg->GetFullScreenPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->geometry(), QGuiApplication::screens()[0]->geometry());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(m_dlg->GetViewFrame(i)->isVisibleTo(panel), i == 1) << i;
    EXPECT_EQ(m_dlg->GetViewFrame(1)->geometry(), QRect(QPoint(0, 0), panel->size()));
    // Enter in full screen does nothing, nor does a click on the view (the
    // view lies in the panel then, outside the main window); a double click
    // on the view leaves. (shell_xinput_tests double-clicks a view showing
    // pictures with real X input.)
    QTest::keyClick(panel, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(m_dlg->IsFullScreen());
    EXPECT_TRUE(m_dlg->isVisible());
    QTest::mouseClick(m_dlg->GetViewFrame(1)->GetChannelView(), Qt::LeftButton, {}, QPoint(20, 20));
    QApplication::processEvents();
    EXPECT_TRUE(m_dlg->IsFullScreen());
    QTest::mouseDClick(m_dlg->GetViewFrame(1)->GetChannelView(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(WaitFor([&] { return !m_dlg->IsFullScreen(); }, 3000));
    EXPECT_EQ(m_dlg->GetViewFrame(1)->geometry(), QRect(60, 6, 640, 480));
}

TEST_F(FullScreen, EscapeOutsideFullScreenClosesTheWindow)
{
    ASSERT_TRUE(m_dlg->isVisible());
    m_dlg->activateWindow();
    // A control with the focus does not take the key away.
    m_dlg->GetPlaylist(0)->setFocus();
    QTest::keyClick(m_dlg->GetPlaylist(0), Qt::Key_Escape);
    EXPECT_FALSE(m_dlg->isVisible());
}

TEST_F(FullScreen, EnterInTheWindowEndsItLikeOk)
{
    m_dlg->activateWindow();
    QTest::keyClick(m_dlg.get(), Qt::Key_Return);
    EXPECT_FALSE(m_dlg->isVisible());
}

int main(int argc, char** argv)
{
    // Two screens side by side: 1920 x 1080, then 1280 x 1024.
    const std::string config = testrec::TempDir() + "/shell-screens-" + std::to_string(::getpid()) + ".json";
    std::ofstream(config) << R"({"screens": [
        {"name": "left", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
        {"name": "right", "x": 1920, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
    ]})";
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.c_str());
    int qargc = 1;
    char name[] = "shell_fullscreen_tests";
    char* qargv[] = {name, nullptr};
    QApplication app(qargc, qargv);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    std::remove(config.c_str());
    return rc;
}
