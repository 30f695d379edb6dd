// Dialog units follow the font they are taken from: a horizontal unit is a
// quarter of its average letter (A-Z, a-z), a vertical one an eighth of its
// line; controls that meet in units meet in pixels; a dialog in a bigger
// font is bigger by the ratio its texts grow.
#include "platform/ui/dlgunits.h"
#include "uitestapp.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>

#include <cmath>

TEST(DialogUnits, FollowTheFontTheyAreTakenFrom)
{
    TestApp();
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const QString sentence = QStringLiteral("Divide the selected time period equally into all the playback windows");
    int lastWidth = 0;
    for (int points : {7, 8, 9, 12, 20}) {
        SCOPED_TRACE(points);
        const QFont font = DialogFont("Tahoma", points);
        const QFontMetrics fm(font);
        const CDialogUnits du(font);
        // Four units are one average letter, eight one line.
        EXPECT_EQ(du.X(4), int(std::lround(fm.horizontalAdvance(letters) / 52.0)));
        EXPECT_EQ(du.X(208), fm.horizontalAdvance(letters));
        EXPECT_EQ(du.Y(8), fm.height());
        EXPECT_EQ(du.Size(0, 0), QSize(0, 0));
        // Neighbours in units are neighbours in pixels: no gap, no overlap.
        for (int x = 0; x < 40; ++x) {
            const QRect a = du.Rect(x, x, 13, 9);
            const QRect b = du.Rect(x + 13, x + 9, 7, 5);
            EXPECT_EQ(a.right() + 1, b.left()) << x;
            EXPECT_EQ(a.bottom() + 1, b.top()) << x;
        }
        // The same text in units: as wide, within a unit, whatever the size.
        const double textUnits = fm.horizontalAdvance(sentence) * 208.0 / fm.horizontalAdvance(letters);
        EXPECT_NEAR(du.X(int(std::lround(textUnits))), fm.horizontalAdvance(sentence), du.X(1) + 1);
        EXPECT_GT(du.X(100), lastWidth);
        lastWidth = du.X(100);
    }
}

TEST(DialogUnits, ADialogsFontReachesItsControls)
{
    TestApp();
    QWidget dlg;
    auto* label = new QLabel(QStringLiteral("User Name:"), &dlg);
    const CDialogUnits du = SetDialogFont(&dlg, "Tahoma", 9);
    EXPECT_EQ(dlg.font().pointSize(), 9);
    EXPECT_EQ(label->font(), dlg.font());
    EXPECT_EQ(CDialogUnits(label).Size(56, 8), du.Size(56, 8));
    EXPECT_EQ(CDialogUnits(&dlg).Rect(10, 11, 56, 8), du.Rect(10, 11, 56, 8));
}

// A larger system font draws every template's font larger by one scale, and
// the dialogs made then take it; pixel widths made for a template's font
// (a unit one and a half pixels there) grow as its units do.
TEST(DialogUnits, TheDialogFontScaleAndTemplatePixels)
{
    TestApp();
    ASSERT_EQ(GetDialogFontScale(), 1.0);
    SetDialogFontScale(12.0 / 9.0);
    EXPECT_DOUBLE_EQ(DialogFont("Tahoma", 9).pointSizeF(), 12.0);
    EXPECT_DOUBLE_EQ(DialogFont("Tahoma", 8).pointSizeF(), 8 * 12.0 / 9.0);
    QWidget dlg;
    const CDialogUnits big = SetDialogFont(&dlg, "Tahoma", 9);
    EXPECT_DOUBLE_EQ(dlg.font().pointSizeF(), 12.0);
    SetDialogFontScale(1.0);
    EXPECT_EQ(DialogFont("Tahoma", 9).pointSize(), 9);
    const CDialogUnits du(DialogFont("Tahoma", 9));
    EXPECT_GT(big.X(100), du.X(100));
    for (const CDialogUnits& u : { du, big }) {
        // n pixels at the template's font are 2n/3 units at this one.
        for (int px : { 0, 20, 50, 115, 150 })
            EXPECT_NEAR(TemplatePixels(u, px), px * u.LettersWidth() / 312.0, 1.0) << px;
    }
}
