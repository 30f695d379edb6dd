// Skinned dialog and slider: control records, sizing from the first picture,
// radio groups, fonts, the slider's background, value tip and focus.
#include "uitest.h"

#include "tests/support/skin/skinitem.h"
#include "uikit/skinres.h"
#include "uikit/xskindialog.h"
#include "uikit/xskinodbutton.h"
#include "uikit/xskinslider.h"

#include <QPainter>
#include <QPainterPath>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

#include <cmath>

namespace {

class OpenDialog : public CXSkinDialog
{
public:
    using CXSkinDialog::OnInitDialog;
};

SKINCTRLITEM Item(const char* cls, UINT id, bool skin, UINT type = 0, DWORD extraStyle = 0, int x = 10, int y = 10)
{
    return SkinItem(cls, "item", WS_CHILD | WS_VISIBLE | extraStyle, x, y, 30, 20, id, skin, type);
}

// The main window's seek slider as a plain control: 200 x 24, 0..max at value.
void MakeSeekSlider(CXSkinSlider& s, int max, int value)
{
    s.Create("Seek", WS_CHILD | WS_VISIBLE, QRect(0, 0, 200, 24), nullptr, 564);
    s.setRange(0, max);
    s.setValue(value);
}

} // namespace

TEST(SkinDialog, ControlKindsFromClassAndSkinFlag)
{
    TestApp();
    CXSkinDialog dlg;
    struct Case { const char* cls; bool skin; bool ok; int kind; };
    const Case cases[] = {
        {"Button", true, true, 0},
        {"bUtToN", true, true, 0},               // any case
        {"msctls_trackbar32", true, true, 1},
        {"MSCTLS_TRACKBAR32", true, true, 1},
        {"Edit", true, false, -1},               // no skinned edit control
        {"", true, false, -1},
        {"Static", false, true, 2},
        {"SomethingElse", false, true, 2},
    };
    UINT id = 100;
    for (const Case& c : cases) {
        SKINCTRLITEM it = Item(c.cls, id, c.skin);
        EXPECT_EQ(dlg.CreateSkinControl(&it), c.ok) << c.cls;
        if (c.ok) {
            int kind = -1;
            EXPECT_NE(dlg.GetDlgItem(id, &kind), nullptr) << c.cls;
            EXPECT_EQ(kind, c.kind) << c.cls;
            CSkinCtrlInfo* info = dlg.FindSKinCtrlInfo(nullptr, id);
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(info->IsSkinControl(), c.skin);
        } else {
            EXPECT_EQ(dlg.FindSKinCtrlInfo(nullptr, id), nullptr) << c.cls;
        }
        ++id;
    }
    EXPECT_FALSE(dlg.CreateSkinControl(nullptr));
}

TEST(SkinDialog, RecordsKeepToolTipIdsTypesAndColours)
{
    TestApp();
    CXSkinDialog dlg;
    SKINCTRLITEM b = Item("Button", 7, true, 3);
    b.nToolTipId = 4500;
    SKINCTRLITEM s = Item("msctls_trackbar32", 8, true, 3);
    ASSERT_TRUE(dlg.CreateSkinControl(&b));
    ASSERT_TRUE(dlg.CreateSkinControl(&s));
    EXPECT_EQ(dlg.FindSKinCtrlInfo(nullptr, 7)->GetToolTipId(), 4500u);
    EXPECT_EQ(dlg.FindSKinCtrlInfo(nullptr, 7)->GetButtonType(), 3u);
    EXPECT_EQ(dlg.FindSKinCtrlInfo(nullptr, 8)->GetButtonType(), 0u) << "sliders have no button type";
    EXPECT_EQ(dlg.FindSKinCtrlInfo(dlg.GetDlgItem(8), 0)->GetId(), 8u);
    EXPECT_TRUE(dlg.SetSkinControlColor(7, 4, RGB(1, 2, 3)));
    EXPECT_FALSE(dlg.SetSkinControlColor(7, 5, 0));
    EXPECT_FALSE(dlg.SetSkinControlColor(99, 0, 0));
    COLORREF c = 0;
    EXPECT_TRUE(dlg.FindSKinCtrlInfo(nullptr, 7)->GetStateValue(4, &c));
    EXPECT_EQ(c, RGB(1, 2, 3));
    EXPECT_FALSE(dlg.FindSKinCtrlInfo(nullptr, 7)->GetStateValue(0, nullptr));
}

TEST(SkinDialog, ClientAreaTakesTheSizeOfTheFirstPictureWhateverItsForm)
{
    TestApp();
    // A first picture that is not a JPEG still sizes the dialog.
    OpenDialog dlg;
    QPixmap pics[16];
    pics[0] = Solid(320, 200, 0xFF202020);
    EXPECT_TRUE(dlg.SetSkinPictures(pics, 16));
    int cx = 0, cy = 0;
    ASSERT_TRUE(dlg.GetSkinSize(&cx, &cy));
    EXPECT_EQ(cx, 320);
    EXPECT_EQ(cy, 200);
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.size(), QSize(320, 200));
    EXPECT_FALSE(dlg.GetSkinSize(nullptr, nullptr));
    // Without a background the first picture serves.
    EXPECT_EQ(dlg.GetSkinBackground().cacheKey(), pics[0].cacheKey());
}

namespace {

// A shape picture of 160 x 100 logical pixels at a ratio: a rounded window
// with an antialiased edge, the key colour outside its outline.
QPixmap RoundedShape(int ratio, QRgb key)
{
    QImage img(160 * ratio, 100 * ratio, QImage::Format_RGB32);
    img.fill(0xFF000000);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(0.5, 0.5, 159, 99), 14, 14);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(ratio, ratio);
        p.fillPath(outline, QColor(30, 33, 40));
        p.setPen(QPen(QColor(52, 58, 68), 1));
        p.drawPath(outline);
    }
    QImage inside(img.size(), QImage::Format_Grayscale8);
    inside.fill(0);
    {
        QPainter p(&inside);
        p.scale(ratio, ratio);
        p.fillPath(outline, Qt::white);
    }
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (inside.pixelColor(x, y).red() == 0)
                img.setPixel(x, y, key);
    QPixmap pic = QPixmap::fromImage(img);
    pic.setDevicePixelRatio(ratio);
    return pic;
}

// How the dialog paints itself onto a screen of that scale: every device
// pixel, the window's shape not applied (render() would clip by it).
QImage PaintedAt(QWidget& w, double scale)
{
    QImage out(QSize(int(std::ceil(w.width() * scale)), int(std::ceil(w.height() * scale))),
               QImage::Format_RGB32);
    out.setDevicePixelRatio(scale);
    out.fill(0xFF00FF00);
    const QRegion shape = w.mask();
    w.clearMask();
    w.render(&out);
    w.setMask(shape);
    return out;
}

} // namespace

// A window shaped by a key colour never paints the key: not where the shape,
// rounded to a screen's pixels, takes in a sliver beyond the edge, not
// blended into the edge by a scaled picture. At 100% it shows the picture's
// own pixels wherever the shape lets it show.
TEST(SkinDialog, ShapedByAKeyColourPaintsNoKeyAtAnyScale)
{
    TestApp();
    const QRgb key = 0xFFFF00FF;
    for (double scale : {1.0, 1.25, 1.5, 2.0}) {
        SCOPED_TRACE(scale);
        OpenDialog dlg;
        QPixmap pics[16];
        pics[0] = RoundedShape(scale > 1.0 ? 2 : 1, key);
        pics[15] = pics[0];
        ASSERT_TRUE(dlg.SetSkinPictures(pics, 16));
        dlg.OnInitDialog();
        dlg.SetSkinColorKey(QColor::fromRgb(key));
        ASSERT_EQ(dlg.size(), QSize(160, 100));
        // The shape: the corners out, the edge in.
        const QRegion shape = dlg.mask();
        EXPECT_FALSE(shape.contains(QPoint(1, 1)));
        EXPECT_FALSE(shape.contains(QPoint(158, 98)));
        for (QPoint edge : {QPoint(80, 1), QPoint(158, 50), QPoint(80, 98), QPoint(1, 50)})
            EXPECT_TRUE(shape.contains(edge)) << edge.x() << "," << edge.y();
        const QImage painted = PaintedAt(dlg, scale);
        int tinted = 0;
        for (int y = 0; y < painted.height(); ++y)
            for (int x = 0; x < painted.width(); ++x) {
                const QColor c = painted.pixelColor(x, y);
                tinted += std::min(c.red(), c.blue()) - c.green() >= 12 ? 1 : 0;
            }
        EXPECT_EQ(tinted, 0) << "pixels of the key, or blended with it";
        if (scale == 1.0) {
            const QImage pic = pics[0].toImage().convertToFormat(QImage::Format_RGB32);
            for (int y = 0; y < 100; ++y)
                for (int x = 0; x < 160; ++x)
                    if (shape.contains(QPoint(x, y)))
                        ASSERT_EQ(painted.pixel(x, y), pic.pixel(x, y)) << x << "," << y;
                    else
                        ASSERT_EQ(pic.pixel(x, y), key) << x << "," << y;
        }
    }
}

// The shape follows a new background; an invalid key takes it away; a
// dialog never given a key is not shaped.
TEST(SkinDialog, ShapeFollowsTheBackground)
{
    TestApp();
    const QRgb key = 0xFFFF00FF;
    OpenDialog dlg;
    QPixmap pics[16];
    pics[0] = RoundedShape(1, key);
    ASSERT_TRUE(dlg.SetSkinPictures(pics, 16));
    dlg.OnInitDialog();
    EXPECT_TRUE(dlg.mask().isEmpty());
    dlg.SetSkinColorKey(QColor::fromRgb(key));
    EXPECT_FALSE(dlg.mask().contains(QPoint(0, 0)));
    QImage square(160, 100, QImage::Format_RGB32);
    square.fill(key);
    for (int y = 10; y < 30; ++y)
        for (int x = 20; x < 60; ++x)
            square.setPixel(x, y, 0xFF203040);
    pics[15] = QPixmap::fromImage(square);
    ASSERT_TRUE(dlg.SetSkinPictures(pics, 16));
    EXPECT_EQ(dlg.mask(), QRegion(20, 10, 40, 20));
    EXPECT_EQ(PixelOf(&dlg, 0, 0), 0xFF203040u) << "what lies outside is painted in the edge's colour";
    dlg.SetSkinColorKey(QColor());
    EXPECT_TRUE(dlg.mask().isEmpty());
    EXPECT_EQ(PixelOf(&dlg, 0, 0), key) << "unshaped, the picture is painted as it is";
}

TEST(SkinDialog, LoadsTheBuiltInSkinById)
{
    TestApp();
    SetSkinPixelRatio(1.0);
    CXSkinDialog dlg;
    const UINT ids[16] = {311, 0, 313, 312, 314, 315, 0, 317, 316, 318, 0, 0, 0, 0, 0, 470};
    ASSERT_TRUE(dlg.SetSkinBitmaps(ids, 16));
    int cx = 0, cy = 0;
    dlg.GetSkinSize(&cx, &cy);
    EXPECT_EQ(cx, 923);
    EXPECT_EQ(cy, 579);
    EXPECT_TRUE(dlg.GetSkinPicture(1).isNull()) << "id 0 leaves the slot empty";
    EXPECT_FALSE(dlg.GetSkinPicture(15).isNull());
    // The shape picture's corner is the key colour.
    EXPECT_EQ(dlg.GetSkinPicture(15).toImage().pixel(0, 0), 0xFFFF00FFu);
    // At 200% the @2x pictures come with their ratio; sizes stay logical.
    SetSkinPixelRatio(2.0);
    const QPixmap hi = LoadSkinPicture(311);
    EXPECT_EQ(hi.devicePixelRatio(), 2.0);
    EXPECT_EQ(hi.deviceIndependentSize().toSize(), QSize(923, 579));
    SetSkinPixelRatio(0);
    EXPECT_FALSE(dlg.SetSkinBitmaps(nullptr, 1));
    EXPECT_FALSE(dlg.SetSkinBitmaps(ids, 0));
}

TEST(SkinDialog, CheckingARadioUnchecksItsGroupOnly)
{
    TestApp();
    CXSkinDialog dlg;
    // Two groups of radios (ids 1-3 and 4-6, 4 starts the second group), a
    // check box inside the first group that radio handling leaves alone.
    SKINCTRLITEM items[] = {
        Item("Button", 11, true, 9, WS_GROUP, 0), Item("Button", 12, true, 9, 0, 40), Item("Button", 20, true, 3, 0, 80),
        Item("Button", 13, true, 9, 0, 120),     Item("Button", 14, true, 9, WS_GROUP, 160), Item("Button", 15, true, 9, 0, 200),
        Item("Button", 16, true, 9, 0, 240),
    };
    for (auto& it : items)
        ASSERT_TRUE(dlg.CreateSkinControl(&it));
    for (UINT id : {11u, 12u, 13u, 14u, 15u, 16u, 20u})
        dlg.GetSkinButton(id)->SetCheck(1);
    struct Case { UINT click; std::vector<UINT> checked; std::vector<UINT> unchecked; };
    const Case cases[] = {
        {12, {12, 14, 15, 16, 20}, {11, 13}}, // middle of group 1: both ways, stops at 14
        {14, {14, 12, 20}, {15, 16}},         // group start: only forward
        {16, {16, 12, 20}, {14, 15}},         // end: back to and including 14
        {11, {11, 16, 20}, {12, 13}},
    };
    for (const Case& c : cases) {
        QTest::mouseClick(dlg.GetSkinButton(c.click), Qt::LeftButton, {}, QPoint(5, 5));
        for (UINT id : c.checked)
            EXPECT_EQ(dlg.GetSkinButton(id)->GetCheck(), 1) << "click " << c.click << " id " << id;
        for (UINT id : c.unchecked)
            EXPECT_EQ(dlg.GetSkinButton(id)->GetCheck(), 0) << "click " << c.click << " id " << id;
    }
}

TEST(SkinDialog, ControlFontIsBoldAtHalfTheHeight)
{
    TestApp();
    CXSkinDialog dlg;
    SKINCTRLITEM it = Item("Static", 20, false);
    ASSERT_TRUE(dlg.CreateSkinControl(&it));
    ASSERT_TRUE(dlg.SetSkinControlFont(20));
    const QFont f = dlg.GetDlgItem(20)->font();
    EXPECT_TRUE(f.bold());
    EXPECT_EQ(f.pointSize(), 10);
    ASSERT_TRUE(dlg.FindSKinCtrlInfo(nullptr, 20)->GetFont().has_value());
    EXPECT_FALSE(dlg.SetSkinControlFont(21));
}

TEST(SkinDialog, ToolTipTextComesFromTheControl)
{
    TestApp();
    CXSkinDialog dlg;
    SKINCTRLITEM b = Item("Button", 30, true);
    b.szWindowName = "Snapshot";
    SKINCTRLITEM s = Item("msctls_trackbar32", 31, true);
    s.szWindowName = "Seek";
    ASSERT_TRUE(dlg.CreateSkinControl(&b));
    ASSERT_TRUE(dlg.CreateSkinControl(&s));
    std::string text;
    EXPECT_TRUE(dlg.OnSkinToolTipNeedTextNotify(dlg.GetDlgItem(30), text));
    EXPECT_EQ(text, "Snapshot");
    EXPECT_FALSE(dlg.OnSkinToolTipNeedTextNotify(dlg.GetDlgItem(31), text)) << "a slider not waiting has no tip";
    dlg.GetSkinSlider(31)->BeginWaiting();
    EXPECT_TRUE(dlg.OnSkinToolTipNeedTextNotify(dlg.GetDlgItem(31), text));
    EXPECT_EQ(text, "Seek");
    dlg.GetSkinSlider(31)->EndWaiting();
    EXPECT_FALSE(dlg.OnSkinToolTipNeedTextNotify(nullptr, text));
}

// --- slider

TEST(SkinSlider, BackgroundIsTheSkinUnderIt)
{
    TestApp();
    QImage img(300, 100, QImage::Format_RGB32);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 300; ++x)
            img.setPixel(x, y, qRgb(x % 256, y, 90));
    CXSkinDialog dlg;
    QPixmap pics[16];
    pics[0] = QPixmap::fromImage(img);
    dlg.SetSkinPictures(pics, 16);
    SKINCTRLITEM it = Item("msctls_trackbar32", 40, true, 0, 0, 50, 60);
    it.cx = 200;
    it.cy = 24;
    ASSERT_TRUE(dlg.CreateSkinControl(&it));
    CXSkinSlider* s = dlg.GetSkinSlider(40);
    // A corner pixel (outside channel and thumb) shows the skin at (50, 60).
    const QImage shot = s->grab().toImage();
    EXPECT_EQ(shot.pixel(0, 0), img.pixel(50, 60));
    EXPECT_EQ(shot.pixel(199, 23), img.pixel(249, 83));
    // Without a skin position it still paints, with a plain background.
    s->SetSkinPos(nullptr);
    EXPECT_NE(s->grab().toImage().pixel(0, 0), img.pixel(50, 60));
}

TEST(SkinSlider, ValueTipTextAndPosition)
{
    TestApp();
    CXSkinSlider s;
    MakeSeekSlider(s, 7200, 3000);
    s.UpdateValueTip(-1);
    EXPECT_EQ(s.GetValueTipText(), "") << "no tip until switched on";
    s.EnableValueTip(true);
    s.UpdateValueTip(-1);
    EXPECT_EQ(s.GetValueTipText(), "3000 / 7200");
    const QRect thumb = s.GetThumbRect();
    EXPECT_EQ(s.GetValueTipPos().x(), thumb.center().x());
    EXPECT_LT(s.GetValueTipPos().y(), thumb.top());
    s.UpdateValueTip(5);
    EXPECT_EQ(s.GetValueTipText(), "5 / 7200");
    // The thumb follows the value; the ends map to the ends.
    s.setValue(0);
    const int left = s.GetThumbRect().center().x();
    s.setValue(7200);
    EXPECT_GT(s.GetThumbRect().center().x(), left + 150);
    EXPECT_EQ(s.PosFromPoint(left), 0);
}

// The cursor moved over the slider as a user moves it: the tip is yellow
// over the thumb only, and only with the value tip on.
TEST(SkinSlider, TipTurnsYellowOverTheThumb)
{
    TestApp();
    CXSkinSlider s;
    MakeSeekSlider(s, 7200, 3600);
    s.show();
    const QColor before = QToolTip::palette().color(QPalette::ToolTipBase);
    ASSERT_NE(before, CXSkinSlider::kTipOverThumb());
    const QPoint thumb = s.GetThumbRect().center();
    const QPoint away(5, thumb.y());
    auto tipColour = [] { return QToolTip::palette().color(QPalette::ToolTipBase); };
    QTest::mouseMove(&s, thumb);
    EXPECT_EQ(tipColour(), before) << "value tip off: no change";
    s.EnableValueTip(true);
    QTest::mouseMove(&s, thumb + QPoint(1, 0));
    EXPECT_EQ(tipColour(), CXSkinSlider::kTipOverThumb());
    QTest::mouseMove(&s, away);
    EXPECT_EQ(tipColour(), before);
    QTest::mouseMove(&s, thumb);
    EXPECT_EQ(tipColour(), CXSkinSlider::kTipOverThumb());
    // The dialog's tip handler gives the former colour back.
    CXSkinSlider::RestoreTipColor();
    EXPECT_EQ(tipColour(), before);
}

TEST(SkinSlider, TakesTheKeyboardFocusAndAnswersKeys)
{
    TestApp();
    CXSkinDialog dlg;
    SKINCTRLITEM b = Item("Button", 50, true);
    ASSERT_TRUE(dlg.CreateSkinControl(&b));
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    dlg.GetDlgItem(50)->setFocus();
    SKINCTRLITEM it = Item("msctls_trackbar32", 51, true, 0, 0, 10, 40);
    it.cx = 200;
    ASSERT_TRUE(dlg.CreateSkinControl(&it));
    CXSkinSlider* s = dlg.GetSkinSlider(51);
    EXPECT_TRUE(s->hasFocus()) << "creating a skinned slider moves the focus to it";
    s->setRange(0, 10);
    s->setValue(5);
    QTest::keyClick(s, Qt::Key_Right);
    EXPECT_EQ(s->value(), 6);
    QTest::keyClick(s, Qt::Key_Home);
    EXPECT_EQ(s->value(), 0);
    // A press on the channel takes the thumb there.
    QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(s->width() - 2, s->height() / 2));
    EXPECT_EQ(s->value(), 10);
}

TEST(SkinSlider, WaitingDisablesAndResetsThePosition)
{
    TestApp();
    CXSkinSlider s;
    MakeSeekSlider(s, 100, 40);
    s.BeginWaiting();
    EXPECT_TRUE(s.IsWaiting());
    EXPECT_FALSE(s.isEnabled());
    s.WindowProc(WM_TIMER, 1, 0);
    EXPECT_EQ(s.value(), 0);
    EXPECT_EQ(s.maximum(), 100);
    s.EndWaiting();
    EXPECT_TRUE(s.isEnabled());
}
