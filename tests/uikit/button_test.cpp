// Skinned button: the picture drawn for each type, state and checked value
// (read back as pixels), fallbacks, toggling and the notifications.
#include "uitest.h"

#include "tests/support/skin/skinitem.h"
#include "uikit/xskindialog.h"
#include "uikit/xskinodbutton.h"

#include <QTest>
#include <gtest/gtest.h>

#include <vector>

namespace {

// The skin pictures and the dialog share this size, so the button's pixels come from the matching
// part of the picture.
constexpr int kW = 200, kH = 100;
constexpr UINT kButtonId = 500;
// Private message number for the down notification; RecordingDialog logs it as "down wparam
// lparam".
constexpr UINT WM_DOWNNOTIFY = WM_USER + 202;

// Slot i of the skin has colour 0xFF000000 | (i + 1) * 0x10101 (distinct).
QRgb SlotColour(int i)
{
    // Each channel gets (i + 1) * 0x0F, with no carry for i up to 15: slot 0 is 0xFF0F0F0F, slot 5
    // is 0xFF5A5A5A, slot 14 is 0xFFE1E1E1.
    return 0xFF000000u | static_cast<QRgb>((i + 1) * 0x0F0F0F);
}

std::vector<QPixmap> SlotPictures(const std::vector<int>& present)
{
    // Sixteen slots; those not in present stay null pixmaps, so the fallback tests see them as
    // missing. Each index in present must be below 16.
    std::vector<QPixmap> pics(16);
    for (int i : present)
        pics[i] = Solid(kW, kH, SlotColour(i));
    return pics;
}

// Records, in order, every notification and command the button sends to its dialog, so the tests
// can compare the whole sequence.
class RecordingDialog : public CXSkinDialog
{
public:
    RecordingDialog()
    {
        SetMessageHandler(WM_DOWNNOTIFY, [this](WPARAM w, LPARAM l) {
            log.push_back("down " + std::to_string(w) + " " + std::to_string(l));
            return LRESULT(0);
        });
    }
    bool OnSkinODButtonNotify(UINT nID, UINT nState, HWND) override
    {
        log.push_back("notify " + std::to_string(nID) + " " + std::to_string(nState));
        return true;
    }
    // Forwards to the base class after logging, so the dialog's own command handling still runs.
    bool OnCommand(WPARAM w, LPARAM l) override
    {
        log.push_back("command " + std::to_string(LOWORD(w)));
        return CXSkinDialog::OnCommand(w, l);
    }
    std::vector<std::string> log;
};

struct ButtonFixture {
    // Slots 0..14 by default: 5 * check + state reaches 14 at most (checked 2, disabled), so slot
    // 15 is never needed.
    explicit ButtonFixture(UINT type, const std::vector<int>& present = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14})
    {
        TestApp();
        const auto pics = SlotPictures(present);
        dlg.SetSkinPictures(pics.data(), 16);
        SKINCTRLITEM item = SkinItem("Button", "Test", WS_CHILD | WS_VISIBLE, 20, 30, 40, 24, kButtonId, true, type);
        EXPECT_TRUE(dlg.CreateSkinControl(&item));
        button = dlg.GetSkinButton(kButtonId);
        dlg.resize(kW, kH);
    }
    // Members are built in declaration order, so this initializer creates the application before
    // dlg, the first widget, is constructed.
    bool appReady = (TestApp(), true); // before any widget member
    RecordingDialog dlg;
    CXSkinODButton* button = nullptr;
};

// State codes are the columns of the state index: 0 plain, 2 hovered, 3 pressed, 4 disabled. Every
// state other than 2 sends a leave event, which clears a hover left over from the previous call.
void SetState(CXSkinODButton* b, int state)
{
    b->setEnabled(state != 4);
    b->setDown(state == 3);
    if (state == 2) {
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QCoreApplication::sendEvent(b, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(b, &leave);
    }
}

} // namespace

// As the rows show, the picture index is 5 * check plus the state, and disabled outranks pressed,
// pressed outranks hover, hover outranks focus: check 1 and pressed gives 5 + 3 = 8.
TEST(SkinButton, StateIndexTable)
{
    struct Case { int check; bool dis, pressed, hover, focus; int index; };
    const Case cases[] = {
        {0, false, false, false, false, 0}, {0, false, false, false, true, 1}, {0, false, false, true, true, 2},
        {0, false, true, true, true, 3},    {0, true, true, true, true, 4},    {1, false, false, false, false, 5},
        {1, false, true, false, false, 8},  {1, true, false, false, false, 9}, {2, false, false, true, false, 12},
        {2, true, false, false, false, 14},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CXSkinODButton::GetStateIndex(c.check, c.dis, c.pressed, c.hover, c.focus), c.index)
            << "check " << c.check << " dis " << c.dis << " pressed " << c.pressed << " hover " << c.hover;
}

TEST(SkinButton, DrawsItsPieceOfThePictureOfEachStateAndCheckedValue)
{
    // type x state x checked, read back as pixels of the button.
    for (UINT type : {0u, 3u, 9u, 6u}) {
        ButtonFixture f(type);
        ASSERT_NE(f.button, nullptr);
        // Push buttons only have check 0, three-state boxes go up to 2, and check boxes and radios
        // up to 1.
        const int maxCheck = type == 0 ? 0 : (type == 6 ? 2 : 1);
        for (int check = 0; check <= maxCheck; ++check) {
            f.button->SetCheck(check);
            for (int state : {0, 2, 3, 4}) {
                SetState(f.button, state);
                // The button is never focused here, so state 1 is skipped: a hovered three-state
                // box at check 2 expects slot 12, a disabled checked box slot 9.
                const int expected = 5 * check + state;
                EXPECT_EQ(PixelOf(f.button, 5, 5), SlotColour(expected))
                    << "type " << type << " check " << check << " state " << state;
            }
        }
    }
}

TEST(SkinButton, CopiesFromItsSkinPosition)
{
    TestApp();
    // A picture whose left and right halves differ: the button at x = 120
    // shows the right half.
    QImage img(kW, kH, QImage::Format_RGB32);
    img.fill(0xFF102030);
    for (int y = 0; y < kH; ++y)
        for (int x = 100; x < kW; ++x)
            img.setPixel(x, y, 0xFFA0B0C0);
    CXSkinDialog dlg;
    QPixmap pics[16];
    pics[0] = QPixmap::fromImage(img);
    dlg.SetSkinPictures(pics, 16);
    // Both buttons read picture 0; pixel (3, 3) of the one at x = 10 comes from x = 13 (left
    // colour), that of the one at x = 120 from x = 123 (right colour).
    SKINCTRLITEM left{"Button", "L", WS_CHILD | WS_VISIBLE, 0, 10, 10, 30, 20, 1, true, 0, 0};
    SKINCTRLITEM right{"Button", "R", WS_CHILD | WS_VISIBLE, 0, 120, 10, 30, 20, 2, true, 0, 0};
    ASSERT_TRUE(dlg.CreateSkinControl(&left));
    ASSERT_TRUE(dlg.CreateSkinControl(&right));
    EXPECT_EQ(PixelOf(dlg.GetSkinButton(1), 3, 3), 0xFF102030u);
    EXPECT_EQ(PixelOf(dlg.GetSkinButton(2), 3, 3), 0xFFA0B0C0u);
}

TEST(SkinButton, MissingPicturesFallBackToTheirGroupThenToSlotZero)
{
    // Only slots 0 and 5: a disabled checked box (9) shows 5; a hovered
    // three-state box at 2 (12) has no group picture and shows 0.
    ButtonFixture box(3, {0, 5});
    box.button->SetCheck(1);
    SetState(box.button, 4);
    EXPECT_EQ(PixelOf(box.button, 5, 5), SlotColour(5));
    EXPECT_EQ(box.button->ResolvePicture(9), 5);

    ButtonFixture tri(6, {0, 5});
    tri.button->SetCheck(2);
    SetState(tri.button, 2);
    EXPECT_EQ(PixelOf(tri.button, 5, 5), SlotColour(0));

    // With no picture in any slot there is nothing to fall back to, and the resolver reports -1.
    ButtonFixture none(0, {});
    EXPECT_EQ(none.button->ResolvePicture(0), -1);
}

TEST(SkinButton, ClicksToggleOnlyWhenReleasedInside)
{
    struct Case { UINT type; std::vector<int> afterClicks; };
    const Case cases[] = {
        {0, {0, 0, 0}},   // push: never checked
        {3, {1, 0, 1}},   // check box
        {9, {1, 1, 1}},   // radio: stays checked
        {6, {1, 2, 0}},   // three-state: 0, 1, 2, 0
    };
    for (const Case& c : cases) {
        ButtonFixture f(c.type);
        for (size_t i = 0; i < c.afterClicks.size(); ++i) {
            // (10, 10) lies inside the button, so each click is a press and a release inside it.
            QTest::mouseClick(f.button, Qt::LeftButton, {}, QPoint(10, 10));
            EXPECT_EQ(f.button->GetCheck(), c.afterClicks[i]) << "type " << c.type << " click " << i;
        }
    }
    // Released outside: no toggle and no command, but the release is told.
    for (UINT type : {3u, 9u, 6u}) {
        ButtonFixture f(type);
        f.dlg.log.clear();
        QTest::mousePress(f.button, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseRelease(f.button, Qt::LeftButton, {}, QPoint(100, 100));
        EXPECT_EQ(f.button->GetCheck(), 0) << "type " << type;
        // State 0 is told at the press and state 1 at the release; the missing "command" entry
        // shows no command was sent.
        EXPECT_EQ(f.dlg.log, (std::vector<std::string>{"notify 500 0", "notify 500 1"})) << "type " << type;
    }
    // A release without a press on the button (the press began elsewhere) does nothing.
    ButtonFixture g(3);
    g.dlg.log.clear();
    QTest::mouseRelease(g.button, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(g.button->GetCheck(), 0);
    EXPECT_TRUE(g.dlg.log.empty());
}

TEST(SkinButton, SetCheckIgnoredByPushButtons)
{
    ButtonFixture push(0);
    push.button->SetCheck(1);
    EXPECT_EQ(push.button->GetCheck(), 0);
    ButtonFixture box(3);
    box.button->SetCheck(1);
    EXPECT_EQ(box.button->GetCheck(), 1);
}

TEST(SkinButton, NotificationsInOrderWithDownNotifyBeforeRelease)
{
    ButtonFixture f(3);
    f.button->SetDownNotify(true, &f.dlg, WM_DOWNNOTIFY);
    f.dlg.log.clear();
    QTest::mousePress(f.button, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(f.button->IsPressed());
    // The down notification is posted: it arrives while the button is held.
    ASSERT_TRUE(PumpUntil([&] { return f.dlg.log.size() >= 2; }));
    QTest::mouseRelease(f.button, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(f.button->IsPressed());
    const std::vector<std::string> expected = {
        "notify 500 0", "down 1 500", "notify 500 1", "command 500",
    };
    EXPECT_EQ(f.dlg.log, expected);

    // Without down notification nothing is posted.
    f.button->SetDownNotify(false, nullptr, 0);
    f.dlg.log.clear();
    QTest::mouseClick(f.button, Qt::LeftButton, {}, QPoint(10, 10));
    // Lets any posted message arrive before the log is checked, so an empty slot for "down" means
    // nothing was posted.
    QCoreApplication::processEvents();
    EXPECT_EQ(f.dlg.log, (std::vector<std::string>{"notify 500 0", "notify 500 1", "command 500"}));
}

TEST(SkinButton, FocusChangesAreNotified)
{
    ButtonFixture f(0);
    f.dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.dlg));
    f.button->clearFocus();
    f.dlg.log.clear();
    f.button->setFocus();
    ASSERT_TRUE(f.button->hasFocus());
    // Focus alone gives state index 1, hence slot 1; gaining focus is told with state 2 and losing
    // it with state 3.
    EXPECT_EQ(PixelOf(f.button, 5, 5), SlotColour(1)) << "focused picture";
    f.button->clearFocus();
    EXPECT_EQ(f.dlg.log, (std::vector<std::string>{"notify 500 2", "notify 500 3"}));
}

TEST(SkinButton, CreateRefusesUnknownStyles)
{
    TestApp();
    for (DWORD style : {7u, 8u, 10u, 12u, 15u}) {
        CXSkinODButton b;
        EXPECT_FALSE(b.Create("x", WS_CHILD | style, QRect(0, 0, 10, 10), nullptr, 1)) << style;
    }
    struct Case { DWORD style; int type; };
    // Style to type: 0 and 11 give a push button (0), 1 gives 1, 2 and 3 a check box (3), 4 and 9
    // a radio (9), 5 and 6 a three-state box (6).
    for (const Case& c : {Case{0, 0}, Case{11, 0}, Case{1, 1}, Case{2, 3}, Case{3, 3}, Case{4, 9}, Case{9, 9}, Case{5, 6}, Case{6, 6}}) {
        CXSkinODButton b;
        ASSERT_TRUE(b.Create("x", WS_CHILD | c.style, QRect(0, 0, 10, 10), nullptr, 1));
        EXPECT_EQ(b.GetButtonType(), c.type) << c.style;
    }
}
