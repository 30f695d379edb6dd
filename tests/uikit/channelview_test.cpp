// Channel view and frame: the zoom gestures against the real GDI output's
// zoom state with a fake clock, the forwarding of input, full screen.
#include "uitest.h"

#include "engine/decode/bitmapinfoheader.h"
#include "engine/render/gdistreamrender.h"
#include "platform/ui/dialog.h"
#include "uikit/channelview.h"

#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The GDI output window's zoom, seen through the view's interface.
class GdiZoom : public IChannelRender
{
public:
    CGDIStreamRender out;
    void SetWindowSize(QWidget*, int, int) override {}
    void ShowWindow(bool) override {}
    bool SetMessageDrain(QWidget* p) override
    {
        out.SetMessageDrain(p);
        return true;
    }
    bool IsDigitalZoomOn() override { return out.IsDigitalZoomEnabled(); }
    bool EnableDigitalZoom(bool b) override { return out.EnableDigitalZoom(b); }
    bool ResetDigitalZoom() override { return out.ResetDigitalZoom(); }
    uint32_t SetDigitalZoom(unsigned x, unsigned y, unsigned z) override { return out.SetDigitalZoomParam(x, y, z); }
    bool GetDigitalZoom(unsigned* x, unsigned* y, unsigned* z) override { return out.GetDigitalZoomParam(x, y, z); }
    uint32_t StepDigitalZoom(int step) override { return out.ZoomOut(step); }
};

struct ZoomFixture {
    ZoomFixture()
    {
        TestApp();
        view.Create(nullptr, 0, 0, 640, 480, 250, false, false);
        view.SetTickSource([this] { return now; });
        view.SetRender(&render);
        EXPECT_TRUE(view.EnableDigitalZoom(true));
    }
    std::tuple<unsigned, unsigned, unsigned> Zoom()
    {
        unsigned x = 0, y = 0, z = 0;
        render.GetDigitalZoom(&x, &y, &z);
        return {x, y, z};
    }
    void Timer(UINT_PTR id) { view.WindowProc(WM_TIMER, id, 0); }
    bool appReady = (TestApp(), true); // before any widget member
    uint32_t now = 1000;
    GdiZoom render;
    CChannelView view;
};

using Z = std::tuple<unsigned, unsigned, unsigned>;

// Input sent straight to a widget, with its global position, as the window
// system would deliver it.
void Mouse(QWidget* w, QEvent::Type type, Qt::MouseButton b, QPoint p, Qt::KeyboardModifiers mods = {})
{
    Qt::MouseButtons held = (type == QEvent::MouseButtonRelease || type == QEvent::MouseMove) ? Qt::NoButton : Qt::MouseButtons(b);
    QMouseEvent e(type, QPointF(p), QPointF(w->mapToGlobal(p)), b, held, mods);
    QCoreApplication::sendEvent(w, &e);
}
void Press(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {}) { Mouse(w, QEvent::MouseButtonPress, b, p, m); }
void Release(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton) { Mouse(w, QEvent::MouseButtonRelease, b, p); }
void Move(QWidget* w, QPoint p) { Mouse(w, QEvent::MouseMove, Qt::NoButton, p); }
void DblClick(QWidget* w, QPoint p) { Mouse(w, QEvent::MouseButtonDblClick, Qt::LeftButton, p); }
void Key(QWidget* w, QEvent::Type type, int key)
{
    QKeyEvent e(type, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

} // namespace

TEST(ChannelViewZoom, ClickReCentresOnThePoint)
{
    ZoomFixture f;
    f.render.SetDigitalZoom(960, 600, 200);
    Press(&f.view, QPoint(480, 360));
    f.now += 100;
    Release(&f.view, QPoint(480, 360));
    // (960 + 160 x 192000 / (640 x 200), 600 + 120 x 120000 / (480 x 200))
    EXPECT_EQ(f.Zoom(), Z(1200, 750, 200));

    // On an unzoomed view a click only resets.
    ZoomFixture g;
    Press(&g.view, QPoint(600, 50));
    Release(&g.view, QPoint(600, 50));
    EXPECT_EQ(g.Zoom(), Z(960, 600, 100));
}

TEST(ChannelViewZoom, DragPansAndThePictureFollowsTheMouse)
{
    ZoomFixture f;
    f.render.SetDigitalZoom(960, 600, 200);
    Press(&f.view, QPoint(300, 200));
    f.now += 50; // inside the hold-cancel time: the press is still a possible hold...
    Move(&f.view, QPoint(310, 200));
    f.now += 250; // ...a move after 200 ms cancels the hold and pans
    Move(&f.view, QPoint(364, 200));
    // -(64 x 1920 / 640) x 100 / 200 = -96
    EXPECT_EQ(f.Zoom(), Z(864, 600, 200));
    Release(&f.view, QPoint(364, 200));
    EXPECT_EQ(f.Zoom(), Z(864, 600, 200)) << "a drag does not re-centre on release";
}

TEST(ChannelViewZoom, DragThatHitsABorderReBasesTheOrigin)
{
    ZoomFixture f;
    f.render.SetDigitalZoom(600, 600, 200); // left border at zoom 200: 480
    Press(&f.view, QPoint(100, 240));
    f.now += 300;
    Move(&f.view, QPoint(101, 240));
    Move(&f.view, QPoint(400, 240)); // far right: clamped at 480
    EXPECT_EQ(std::get<0>(f.Zoom()), 480u);
    Move(&f.view, QPoint(336, 240)); // back 64 px: moves back at once
    EXPECT_EQ(std::get<0>(f.Zoom()), 576u);
    Release(&f.view, QPoint(336, 240));
}

TEST(ChannelViewZoom, HoldingStillZoomsInTowardsThePressedPoint)
{
    ZoomFixture f;
    f.render.SetDigitalZoom(960, 600, 200);
    Press(&f.view, QPoint(480, 360)); // zoom point (1200, 750)
    f.now += 500;
    f.Timer(CChannelView::CHANNELVIEW_TOUCHZOOMIN);
    EXPECT_EQ(f.Zoom(), Z(1200, 750, 205));
    f.now += 10;
    f.Timer(CChannelView::CHANNELVIEW_TOUCHZOOMIN);
    EXPECT_EQ(f.Zoom(), Z(1200, 750, 210));
    Release(&f.view, QPoint(480, 360));
    EXPECT_EQ(f.Zoom(), Z(1200, 750, 210)) << "the release after a hold does not re-centre";
    f.Timer(CChannelView::CHANNELVIEW_TOUCHZOOMIN);
    EXPECT_EQ(f.Zoom(), Z(1200, 750, 210)) << "released: no more steps";
}

TEST(ChannelViewZoom, MoveTimingDecidesWhetherTheHoldGoesOn)
{
    struct Case { uint32_t moveAfter; bool zooms; };
    for (const Case& c : {Case{100, true}, Case{199, true}, Case{201, false}, Case{450, false}}) {
        ZoomFixture f;
        f.render.SetDigitalZoom(960, 600, 200);
        Press(&f.view, QPoint(320, 240));
        f.now += c.moveAfter;
        Move(&f.view, QPoint(320, 240));
        f.now = 1000 + 500;
        f.Timer(CChannelView::CHANNELVIEW_TOUCHZOOMIN);
        EXPECT_EQ(std::get<2>(f.Zoom()), c.zooms ? 205u : 200u) << "move after " << c.moveAfter << " ms";
        Release(&f.view, QPoint(320, 240));
    }
}

TEST(ChannelViewZoom, HoldingTheRightButtonZoomsOutWhileOverTheView)
{
    ZoomFixture f;
    f.render.SetDigitalZoom(960, 600, 300);
    Press(&f.view, QPoint(320, 240), Qt::RightButton);
    f.Timer(CChannelView::CHANNELVIEW_TOUCHZOOMOUT);
    EXPECT_EQ(std::get<2>(f.Zoom()), 295u);
    f.Timer(CChannelView::CHANNELVIEW_TOUCHZOOMOUT);
    EXPECT_EQ(std::get<2>(f.Zoom()), 290u);
    Move(&f.view, QPoint(700, 240)); // left the view
    f.Timer(CChannelView::CHANNELVIEW_TOUCHZOOMOUT);
    EXPECT_EQ(std::get<2>(f.Zoom()), 290u);
    Release(&f.view, QPoint(700, 240), Qt::RightButton);
}

TEST(ChannelViewZoom, ZoomOperationsNeedZoomOnAndARender)
{
    ZoomFixture f;
    int x, y, z;
    f.render.SetDigitalZoom(960, 600, 100);
    EXPECT_FALSE(f.view.GetDigitalZoom(&x, &y, &z)) << "factor 100 is not zoomed";
    f.view.ChangeDigitalZoomFactor(50);
    EXPECT_TRUE(f.view.GetDigitalZoom(&x, &y, &z));
    EXPECT_EQ(z, 150);
    EXPECT_FALSE(f.view.EnableDigitalZoom(false));
    EXPECT_EQ(f.Zoom(), Z(960, 600, 100)) << "switching zoom off resets it";
    EXPECT_FALSE(f.view.GetDigitalZoom(&x, &y, &z));
    EXPECT_FALSE(f.view.DZMoveToMousePos());
    f.view.SetRender(nullptr);
    EXPECT_FALSE(f.view.EnableDigitalZoom(true));
}

// --- forwarding

namespace {
class Recorder : public CMessageTarget
{
public:
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override
    {
        msgs.push_back({m, w, l});
        return 0;
    }
    struct Msg { UINT m; WPARAM w; LPARAM l; };
    std::vector<Msg> msgs;
    std::vector<UINT> Numbers() const
    {
        std::vector<UINT> v;
        for (auto& m : msgs)
            v.push_back(m.m);
        return v;
    }
};
} // namespace

TEST(ChannelViewFrame, ForwardsButtonsAndKeysButNotMoves)
{
    TestApp();
    QWidget top;
    top.resize(400, 300);
    CChannelViewFrame frame;
    ASSERT_TRUE(frame.Create(&top, QRect(10, 10, 320, 240), 251));
    Recorder owner;
    frame.SetNotifyWindow(&owner);
    CChannelView* view = frame.GetChannelView();
    ASSERT_EQ(view->GetNotifyWindow(), static_cast<HWND>(&frame));
    EXPECT_EQ(GetDlgCtrlID(view), 251);

    struct Case { std::function<void()> act; std::vector<UINT> expected; };
    const QPoint p(30, 40);
    const Case cases[] = {
        {[&] { Press(view, p); }, {WM_LBUTTONDOWN}},
        {[&] { Release(view, p); }, {WM_LBUTTONUP}},
        // The view passes the double click on and posts one more to its parent.
        {[&] { DblClick(view, p); }, {WM_LBUTTONDBLCLK, WM_LBUTTONDBLCLK}},
        {[&] { Press(view, p, Qt::RightButton); Release(view, p, Qt::RightButton); }, {WM_RBUTTONDOWN, WM_RBUTTONUP}},
        {[&] { Press(view, p, Qt::MiddleButton); Release(view, p, Qt::MiddleButton); }, {WM_MBUTTONDOWN, WM_MBUTTONUP}},
        {[&] { Move(view, QPoint(50, 60)); }, {}},
        // A key passes on and adds a double click (posted by the view to the frame).
        {[&] { Key(view, QEvent::KeyPress, Qt::Key_A); }, {WM_KEYDOWN, WM_LBUTTONDBLCLK}},
        {[&] { Key(view, QEvent::KeyRelease, Qt::Key_A); }, {WM_KEYUP}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        owner.msgs.clear();
        cases[i].act();
        QCoreApplication::processEvents();
        EXPECT_EQ(owner.Numbers(), cases[i].expected) << "case " << i;
    }
    // Button messages carry the point and key flags; keys the virtual key.
    owner.msgs.clear();
    Press(view, p, Qt::LeftButton, Qt::ShiftModifier);
    ASSERT_EQ(owner.msgs.size(), 1u);
    EXPECT_EQ(owner.msgs[0].l, MAKELPARAM(30, 40));
    EXPECT_EQ(owner.msgs[0].w, MK_LBUTTON | MK_SHIFT);
    Release(view, p);
    owner.msgs.clear();
    Key(view, QEvent::KeyPress, Qt::Key_Escape);
    ASSERT_FALSE(owner.msgs.empty());
    EXPECT_EQ(owner.msgs[0].w, VK_ESCAPE);
    QCoreApplication::processEvents();
}

TEST(ChannelViewFrame, InputOfTheOutputWindowArrivesInItsOwnCoordinates)
{
    TestApp();
    CChannelViewFrame frame;
    ASSERT_TRUE(frame.Create(nullptr, QRect(0, 0, 320, 240), 252));
    Recorder owner;
    frame.SetNotifyWindow(&owner);
    // The GDI output window lies over the view below an 18-pixel OSD line
    // and sends its input on to the view.
    CGDIStreamRender out;
    out.setParent(frame.GetChannelView());
    out.setGeometry(0, 18, 320, 222);
    out.SetMessageDrain(frame.GetChannelView());
    Press(&out, QPoint(5, 6));
    ASSERT_EQ(owner.msgs.size(), 1u);
    EXPECT_EQ(owner.msgs[0].m, WM_LBUTTONDOWN);
    EXPECT_EQ(owner.msgs[0].l, MAKELPARAM(5, 6));
    Release(&out, QPoint(5, 6));
}

TEST(ChannelViewFrame, FullScreenAndBackRestoresParentAndPlace)
{
    TestApp();
    QWidget top;
    top.resize(500, 400);
    CChannelViewFrame frame;
    ASSERT_TRUE(frame.Create(&top, QRect(20, 30, 320, 240), 250));
    top.show();
    CChannelView* view = frame.GetChannelView();
    const QRect before = view->geometry();
    view->SetFullScreen(true);
    EXPECT_TRUE(view->IsFullScreen());
    EXPECT_TRUE(view->isWindow());
    EXPECT_EQ(view->parentWidget(), nullptr);
    EXPECT_EQ(view->geometry(), QGuiApplication::primaryScreen()->geometry());
    // Escape in full screen comes back.
    Key(view, QEvent::KeyPress, Qt::Key_Escape);
    EXPECT_FALSE(view->IsFullScreen());
    EXPECT_FALSE(view->isWindow());
    EXPECT_EQ(view->parentWidget(), &frame);
    EXPECT_EQ(view->geometry(), before);
    // A double click enters full screen only when that is switched on.
    DblClick(view, QPoint(10, 10));
    EXPECT_FALSE(view->IsFullScreen());
    frame.EnableViewDblClkFullScreen(true);
    DblClick(view, QPoint(10, 10));
    QCoreApplication::processEvents();
    EXPECT_TRUE(frame.IsViewFullScreen());
    frame.SetViewFullScreen(false);
    EXPECT_FALSE(frame.IsViewFullScreen());
    EXPECT_EQ(view->parentWidget(), &frame);
    EXPECT_EQ(view->geometry(), before);
    // The requested state counts as full screen, for the view and the frame.
    frame.SetViewFullScreenState(true);
    EXPECT_TRUE(frame.IsViewFullScreen());
    EXPECT_FALSE(view->isWindow());
    frame.SetViewFullScreenState(false);
    QCoreApplication::processEvents();
}

TEST(ChannelViewFrame, ViewWithoutRenderShowsItsText)
{
    TestApp();
    CChannelView view;
    view.Create(nullptr, 0, 0, 200, 100, 1, false, false);
    const QImage plain = view.grab().toImage();
    EXPECT_EQ(plain.pixel(100, 50), qRgb(10, 10, 44));
    EXPECT_EQ(plain.pixel(0, 0), qRgb(64, 64, 64)) << "a one-pixel frame";
    view.SetDisplayText("No video");
    EXPECT_EQ(view.GetDisplayText(), "No video");
    const QImage withText = view.grab().toImage();
    EXPECT_NE(withText, plain);
    // Another background colour shows from the next paint on.
    view.SetDisplayText("");
    view.SetBackgroundColor(RGB(200, 0, 0));
    EXPECT_EQ(view.GetBackgroundColor(), RGB(200, 0, 0));
    EXPECT_EQ(PixelOf(&view, 100, 50), qRgb(200, 0, 0));
}

// A bottom-up 24-bit picture of 4 x 2 pixels (rows padded to 12 bytes)
// stretched over a 200 x 100 view: the top half shows the last row.
TEST(ChannelViewFrame, DrawImageStretchesAWholePictureOverTheView)
{
    TestApp();
    CChannelView view;
    view.Create(nullptr, 0, 0, 200, 100, 1, false, false);
    BITMAPINFOHEADER bih;
    bih.biWidth = 4;
    bih.biHeight = 2;
    bih.biBitCount = 24;
    std::vector<uint8_t> bits(24, 0);
    for (int x = 0; x < 4; ++x) {
        bits[3 * x + 2] = 255;      // bottom row red
        bits[12 + 3 * x + 1] = 255; // top row green
    }
    auto paint = [&](const BITMAPINFOHEADER* h, const void* b, size_t n) {
        QImage img(200, 100, QImage::Format_RGB32);
        img.fill(Qt::black);
        QPainter p(&img);
        view.DrawImage(&p, h, b, n);
        return img;
    };
    QImage img = paint(&bih, bits.data(), bits.size());
    EXPECT_EQ(img.pixel(100, 20), qRgb(0, 255, 0));
    EXPECT_EQ(img.pixel(100, 80), qRgb(255, 0, 0));
    EXPECT_EQ(img.pixel(199, 99), qRgb(255, 0, 0));
    // Top-down rows for a negative height.
    bih.biHeight = -2;
    EXPECT_EQ(paint(&bih, bits.data(), bits.size()).pixel(100, 20), qRgb(255, 0, 0));
    // Nothing for missing or short bits, or a format it cannot show.
    const QRgb black = qRgb(0, 0, 0);
    EXPECT_EQ(paint(&bih, nullptr, 24).pixel(100, 20), black);
    EXPECT_EQ(paint(&bih, bits.data(), 23).pixel(100, 20), black);
    bih.biBitCount = 16;
    EXPECT_EQ(paint(&bih, bits.data(), bits.size()).pixel(100, 20), black);
}

TEST(ChannelViewFrame, BorderPlacesTheViewInsideIt)
{
    TestApp();
    CChannelViewFrame frame;
    ASSERT_TRUE(frame.Create(nullptr, QRect(0, 0, 300, 200), 253));
    QSize ext;
    EXPECT_TRUE(frame.GetBorderExtent(&ext));
    EXPECT_EQ(ext, QSize(0, 0));
    EXPECT_TRUE(frame.IsBorderHidden());
    EXPECT_FALSE(frame.HideBorder(false)) << "no border picture to show";
    // A 40 x 30 border picture whose inner part is (6, 8) to (34, 24).
    frame.SetBorderBitmaps(Solid(40, 30, 0xFF336699), QRect(6, 8, 28, 16), QPixmap());
    EXPECT_FALSE(frame.IsBorderHidden());
    frame.GetBorderExtent(&ext);
    EXPECT_EQ(ext, QSize(12, 14));
    EXPECT_EQ(frame.GetChannelView()->geometry(), QRect(6, 8, 288, 186));
    EXPECT_TRUE(frame.HideBorder(true));
    EXPECT_EQ(frame.GetChannelView()->geometry(), QRect(0, 0, 300, 200));
}
