// The main window run modally, as the program runs it, on a real X server
// (an Xvfb of the program's own, the xcb platform) and driven by real X
// input (XTest): full screen over a view that shows pictures is left by a
// double click on the picture and by Escape. The picture's output window
// lies over the view and takes the mouse, and the modal main window keeps
// input from windows that are not its own; the offscreen tests hand events
// straight to the widgets and see neither.
#include "shell_fixture.h"

#include "engine/render/kdvideorender.h"
#include "shell/fspanel.h"
#include "tests/support/qtapp/grab.h"
#include "tests/support/xinput/xinput.h"
#include "tests/support/xvfb.h"
#include "uikit/channelview.h"
#include "uikit/waitdlg.h"

#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace shelltest;

namespace {

XvfbServer* g_xvfb = nullptr;

class RealInput : public MainWindow
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_xvfb && g_xvfb->Running()) << "Xvfb could not be started";
        m_input = std::make_unique<testx::XInput>(g_xvfb->Display());
        ASSERT_TRUE(m_input->IsOpen()) << "no XTest on " << g_xvfb->Display();
        m_dir = MakeTempFolder("xinput");
        ASSERT_FALSE(m_dir.empty());
        // Long enough to be playing all through the test.
        m_files = WriteRecordings(m_dir, 1, 250, 1236236889000, 320, 240);
        ASSERT_EQ(m_files.size(), 1u);
        // The main window is made here and opened by RunModal.
        CKDAudioStreamRender::SetSinkMaker(&MakeSilentSink);
        AfxSetResourceHandle(&CPlayerApp::BuiltinStrings());
        m_dlg = std::make_unique<CMainDlg>();
    }
    void TearDown() override
    {
        m_input.reset();
        MainWindow::TearDown();
        RemoveTestFolder(m_dir);
    }
    // Runs the main window as the program does, modally (which blocks the
    // input of every window that does not belong to it), with the steps
    // inside its loop; the window ends after them.
    void RunModal(const std::function<void()>& steps)
    {
        QTimer::singleShot(0, m_dlg.get(), [&] {
            [&] {
                ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dlg.get()));
                Load(0, m_files);
                steps();
            }();
            m_dlg->EndDialog(IDCANCEL);
        });
        m_dlg->DoModal();
    }
    CKDVideoRender* Render() { return m_dlg->GetPlayer(0)->GetVideoRender(); }
    // The picture's own window, over the view, once it shows a picture.
    QWidget* ShownPicture()
    {
        QWidget* w = Render() ? Render()->GetOutputWindow() : nullptr;
        return w && w->isVisible() && Render()->GetPresentedCount() > 0 ? w : nullptr;
    }
    // What the screen shows in a rectangle of it.
    static QImage Screen(const QRect& r)
    {
        return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
    }
    // Presses and releases the left button at a point of the screen, as a
    // hand on the mouse does.
    void ClickAt(const QPoint& p)
    {
        ASSERT_TRUE(m_input->MoveTo(p.x(), p.y()));
        WaitFor([] { return false; }, 30);
        ASSERT_TRUE(m_input->Press(1));
        ASSERT_TRUE(m_input->Release(1));
        WaitFor([] { return false; }, 30);
    }
    void DoubleClickAt(const QPoint& p)
    {
        ASSERT_TRUE(m_input->MoveTo(p.x(), p.y()));
        WaitFor([] { return false; }, 30);
        for (int i = 0; i < 2; ++i) {
            if (i > 0)
                WaitFor([] { return false; }, 60);
            ASSERT_TRUE(m_input->Press(1));
            ASSERT_TRUE(m_input->Release(1));
        }
    }

    std::unique_ptr<testx::XInput> m_input;
    std::string m_dir;
    std::vector<std::string> m_files;
};

} // namespace

// Full screen entered through its button and left by a double click on the
// picture or by Escape, each a user's input through the X server.
TEST_F(RealInput, FullScreenOverAPictureIsLeftByADoubleClickOrEscape)
{
    enum Leave { DoubleClick, Escape };
    struct Case {
        const char* what;
        UINT layout;
        Leave leave;
    };
    const Case cases[] = {
        {"double click, single view", CMainDlg::IDC_SINGLEVIEW, DoubleClick},
        {"double click, quad views", CMainDlg::IDC_QUADVIEWS, DoubleClick},
        {"Escape, single view", CMainDlg::IDC_SINGLEVIEW, Escape},
    };
    RunModal([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            Click(c.layout);
            if (!m_dlg->GetPlayer(0)->IsPlaying())
                Click(CMainDlg::IDC_PLAYPAUSE);
            ASSERT_TRUE(WaitFor([&] { return ShownPicture() != nullptr; })) << "no picture";
            CChannelViewFrame* frame = m_dlg->GetViewFrame(0);
            const QRect before = frame->geometry();

            QWidget* button = m_dlg->GetSkinButton(CMainDlg::IDC_FULLSCREEN);
            ClickAt(button->mapToGlobal(button->rect().center()));
            ASSERT_TRUE(WaitFor([&] { return m_dlg->IsFullScreen(); }, 3000)) << "the button was not pressed";
            CFSPanel* panel = m_dlg->GetFullScreenPanel();
            ASSERT_NE(panel, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
            // The picture fills the view over the whole screen (a quarter of
            // it in the quad layout; the OSD's line above it), its own window
            // on top where the double click goes.
            QWidget* view = frame->GetChannelView();
            const QRect area = QRect(view->mapToGlobal(QPoint(0, 0)), view->size());
            ASSERT_TRUE(WaitFor([&] {
                QWidget* picture = ShownPicture();
                const QRect shown = picture ? QRect(picture->mapToGlobal(QPoint(0, 0)), picture->size()) : QRect();
                return area.contains(shown) && shown.width() == area.width() && shown.contains(area.center());
            })) << "no picture over the full-screen view";

            if (c.leave == DoubleClick) {
                DoubleClickAt(area.center());
            } else {
                ASSERT_TRUE(WaitFor([&] { return panel->isActiveWindow(); }, 3000)) << "the panel has no keyboard";
                ASSERT_TRUE(m_input->Key(0xff1b)); // XK_Escape
            }
            EXPECT_TRUE(WaitFor([&] { return !m_dlg->IsFullScreen(); }, 3000)) << "still in full screen";
            EXPECT_EQ(m_dlg->GetFullScreenPanel(), nullptr);
            EXPECT_EQ(frame->parentWidget(), m_dlg.get());
            EXPECT_EQ(frame->geometry(), before);
            // What the screen shows: the main window again, its bare panel
            // beside the views, and the picture in the view at its old place.
            const QRect window = QRect(m_dlg->mapToGlobal(QPoint(0, 0)), m_dlg->size());
            ASSERT_TRUE(WaitFor([&] {
                return Screen(window).pixel(27, 134) == m_dlg->grab().toImage().pixel(27, 134)
                    && LitPixels(Screen(QRect(frame->mapToGlobal(QPoint(0, 0)), frame->size()))) > 0;
            }, 3000)) << "the main window does not show again";
            EXPECT_TRUE(m_dlg->isVisible()) << "Escape in full screen does not close the window";
        }
    });
}

namespace {

// A dialog with a default OK that counts the Enter keys reaching it.
class KeyedDialog : public CDialog
{
public:
    KeyedDialog() : CDialog(100)
    {
        setWindowTitle("keyed");
        resize(320, 200);
        auto* ok = new QPushButton("OK", this);
        ok->setDefault(true);
        BindCommand(ok, IDOK);
    }
    int enters = 0;

protected:
    void OnOK() override { ++enters; }
};

}  // namespace

// A wait dialog over a dialog, as a query's is over the search dialog
// (the time bars' queries of its opening): once the wait has ended, the
// dialog under it has the keyboard again and the user's Enter reaches it.
// With no window manager to hand the keyboard back (Xvfb, a kiosk), it went
// to no window, and the search dialog never saw the Enter.
TEST(KeyboardAfterAWait, TheDialogUnderAWaitGetsTheEnterTypedAfterIt)
{
    ASSERT_TRUE(g_xvfb && g_xvfb->Running()) << "Xvfb could not be started";
    testx::XInput input(g_xvfb->Display());
    ASSERT_TRUE(input.IsOpen());
    KeyedDialog owner;
    auto hasKeyboard = [&](QWidget* w) { return input.FocusWindow() == static_cast<unsigned long>(w->winId()); };
    QTimer::singleShot(0, &owner, [&] {
        [&] {
            ASSERT_TRUE(WaitFor([&] { return hasKeyboard(&owner); })) << "the dialog has the keyboard as it opens";
            CWaitDlg wait(&owner);
            QTimer end;
            end.setInterval(10);
            QObject::connect(&end, &QTimer::timeout, [&] {
                if (wait.IsInModalLoop() && hasKeyboard(&wait))
                    wait.Close(IDOK);
            });
            end.start();
            EXPECT_EQ(wait.DoModal(), IDOK);
            end.stop();
            EXPECT_TRUE(WaitFor([&] { return hasKeyboard(&owner); }))
                << "the keyboard is on " << (input.FocusWindow() != 0 ? "another window" : "no window");
            ASSERT_TRUE(input.Key(0xff0d));  // XK_Return
            EXPECT_TRUE(WaitFor([&] { return owner.enters > 0; })) << "the Enter reached no window";
        }();
        owner.EndDialog(IDCANCEL);
    });
    owner.DoModal();
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    XvfbServer xvfb;
    g_xvfb = &xvfb;
    // Without an X server the test says so (offscreen, for the rest).
    qputenv("QT_QPA_PLATFORM", xvfb.Running() ? "xcb" : "offscreen");
    if (xvfb.Running())
        qputenv("DISPLAY", QByteArray::fromStdString(xvfb.Display()));
    int rc = 0;
    {
        int qargc = 1;
        char name[] = "shell_xinput_tests";
        char* qargv[] = {name, nullptr};
        QApplication app(qargc, qargv);
        rc = RUN_ALL_TESTS();
    }
    g_xvfb = nullptr;
    return rc; // the X server goes after the application
}
