// The OSD strip: text limits, one run of text and state text, icons at the
// right end, input passed on to the window below.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <memory>
#include <string>

#include "engine/render/kdosdwnd.h"
#include "render_test_support.h"

namespace {

// Counts the presses that reach it, so a test can tell whether a click on the OSD above it was
// passed on.
class ClickSink : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

class OSDTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApp(); }
    // Each test gets a fresh shown 300 by 200 parent; the OSDs below are made with new and handed
    // this parent in Create.
    void SetUp() override
    {
        parent = std::make_unique<ClickSink>();
        parent->resize(300, 200);
        parent->show();
    }
    std::unique_ptr<ClickSink> parent;
};

TEST_F(OSDTest, NothingHappensBeforeCreate)
{
    // Never created: Show changes nothing, the text width is 0, and Create refuses a null parent.
    CKDOSDWnd osd;
    osd.Show(true);
    EXPECT_FALSE(osd.IsShown());
    EXPECT_FALSE(osd.isVisible());
    EXPECT_EQ(osd.GetTextWidth(), 0);
    EXPECT_FALSE(osd.Create(nullptr, "OSD", 101, QRect(0, 0, 100, 18), 2));
}

TEST_F(OSDTest, TextsAreCutTo127Characters)
{
    auto* osd = new CKDOSDWnd();
    ASSERT_TRUE(osd->Create(parent.get(), "OSD", 101, QRect(0, 0, 300, 18), 2));
    // A second Create on a created strip fails.
    EXPECT_FALSE(osd->Create(parent.get(), "OSD", 101, QRect(0, 0, 300, 18), 2));  // once only
    const std::string longText(200, 'x');
    osd->SetText(longText.c_str());
    EXPECT_EQ(osd->GetText(), std::string(127, 'x'));
    osd->SetStateText(longText.c_str());
    EXPECT_EQ(osd->GetStateText().size(), 127u);
    // A multi-byte character is never split.
    std::string utf8(126, 'a');
    // 126 single-byte characters and two 2-byte ones make 130 bytes; a cut at 127 would fall
    // inside the first 2-byte character, so the text stops at 126.
    utf8 += "\xC3\xA9\xC3\xA9";
    osd->SetText(utf8.c_str());
    EXPECT_EQ(osd->GetText(), std::string(126, 'a'));
}

TEST_F(OSDTest, TextAndStateTextAreOneRunWithoutSeparator)
{
    auto* osd = new CKDOSDWnd();
    ASSERT_TRUE(osd->Create(parent.get(), "OSD", 101, QRect(0, 0, 300, 18), 0));
    osd->SetText("Cam 1 01/02/2024 10:00:00");
    osd->SetStateText("Paused");
    const QFontMetrics fm(osd->font());
    // The measured width equals the advance of the two strings joined directly, so no gap or
    // separator is drawn between them.
    EXPECT_EQ(osd->GetTextWidth(), fm.horizontalAdvance(QStringLiteral("Cam 1 01/02/2024 10:00:00Paused")));
    // Yellow text (0x00BBGGRR) on black: some pixels in the text colour, the rest black.
    osd->SetTextColor(0x0000FFFF);
    QImage img = osd->grab().toImage();
    int yellow = 0, black = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y) & 0xFFFFFF;
            // 0x0000FFFF in 0x00BBGGRR means red and green at full, and a grabbed QRgb shows that
            // as 0xFFFF00.
            yellow += p == 0xFFFF00;
            black += p == 0x000000;
        }
    EXPECT_GT(yellow, 0);
    EXPECT_GT(black, img.width() * img.height() / 2);
}

TEST_F(OSDTest, IconsSitAtTheRightEndAndFollowTheSize)
{
    auto* osd = new CKDOSDWnd();
    ASSERT_TRUE(osd->Create(parent.get(), "OSD", 101, QRect(0, 0, 300, 18), 2));
    EXPECT_EQ(osd->GetIconCount(), 2);
    // With a width of 300, icon 0 ends two pixels from the right edge at x 282, and icon 1 sits
    // one pixel to its left at x 265.
    EXPECT_EQ(osd->GetIconRect(0), QRect(282, 1, 16, 16));
    EXPECT_EQ(osd->GetIconRect(1), QRect(265, 1, 16, 16));
    // Icons stay hidden until ShowIcon, and index 2 is out of range with two icons.
    EXPECT_FALSE(osd->IsIconVisible(0));
    QPixmap pm(16, 16);
    pm.fill(Qt::red);
    EXPECT_TRUE(osd->SetIcon(1, pm));
    EXPECT_FALSE(osd->SetIcon(2, pm));
    EXPECT_TRUE(osd->ShowIcon(1, true));
    EXPECT_TRUE(osd->IsIconVisible(1));
    osd->resize(200, 18);
    // Narrowing by 100 pixels moves icon 1 from x 265 to x 165.
    EXPECT_EQ(osd->GetIconRect(1), QRect(165, 1, 16, 16));
    QImage img = osd->grab().toImage();
    // Point (170, 8) lies inside icon 1's rectangle, so it shows the red pixmap.
    EXPECT_EQ(img.pixel(170, 8) & 0xFFFFFF, 0xFF0000u);
}

TEST_F(OSDTest, ClickOnTheOSDReachesTheWindowBelow)
{
    auto* osd = new CKDOSDWnd();
    ASSERT_TRUE(osd->Create(parent.get(), "OSD", 101, QRect(0, 0, 120, 18), 2));
    QTest::mouseClick(osd, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(parent->presses, 1);
}

TEST_F(OSDTest, FitToTextResizesTheFloatingStrip)
{
    auto* osd = new CKDOSDWnd();
    ASSERT_TRUE(osd->Create(parent.get(), "OSD", 101, QRect(0, 0, 280, 18), 0));
    osd->SetText("abc");
    osd->RequestFitToText();
    // The fit takes effect only once the event loop runs, after which the width equals the text
    // width and the height stays at 18.
    QCoreApplication::processEvents();
    EXPECT_EQ(osd->width(), osd->GetTextWidth());
    EXPECT_EQ(osd->height(), 18);
    EXPECT_TRUE(osd->DestroyWindow());
    EXPECT_FALSE(osd->IsCreated());
}

}  // namespace
