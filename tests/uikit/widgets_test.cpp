// Balloon tip geometry and hiding, link targets, grey rows.
#include "uitest.h"

#include "uikit/balloontipwnd.h"
#include "uikit/grayrowlistctrl.h"
#include "uikit/linklabel.h"
#include "platform/ui/dialog.h"

#include <QFontMetrics>
#include <QTest>
#include <QFontDatabase>
#include <QPainter>
#include <gtest/gtest.h>

// Show with a null point anchors the tip at the cursor source. The body is the text's bounding box
// plus 24 by 20, and the window adds 25 rows below it for the pointer. The pointer's tip sits 12
// in from the body's right and 15 below it, on the anchor. For a 100 x 16 text, the body is 124 x
// 36 and the window 124 x 61, with its top-left at the cursor minus (112, 51).
TEST(BalloonTip, PointerTipLandsOnTheAnchorAndTheTipHidesAfterAMove)
{
    TestApp();
    CBalloonTipWnd tip;
    QPoint cursor(400, 300);
    // The source reads the local point, so changing cursor below moves the pointer as the tip sees
    // it.
    tip.SetCursorSource([&] { return cursor; });
    tip.Create(nullptr, "PlaybackListTooltip");
    tip.Show("", nullptr);
    EXPECT_TRUE(tip.GetText().empty()) << "an empty text changes nothing";

    tip.Show("D:/record/ch01/20090305.kd3", nullptr);
    EXPECT_EQ(tip.GetAnchor(), cursor);
    EXPECT_FALSE(tip.isVisible()) << "shown only after the delay";
    // Sending the show timer directly shows the tip without waiting for the delay.
    tip.WindowProc(WM_TIMER, CBalloonTipWnd::kShowTimer, 0);
    ASSERT_TRUE(tip.isVisible());
    const QFontMetrics fm(tip.font());
    // An empty rectangle with no flags gives the text's single-line extent.
    const QRect text = fm.boundingRect(QRect(), 0, "D:/record/ch01/20090305.kd3");
    const QSize body = tip.BodySize();
    EXPECT_EQ(body, QSize(text.width() + 24, text.height() + 20));
    const QRect g = tip.geometry();
    EXPECT_EQ(g.size(), QSize(body.width(), body.height() + 25));
    EXPECT_EQ(g.topLeft() + QPoint(body.width() - 12, body.height() + 15), cursor);
    // The shape covers the pointer's tip and leaves the corner below the body out.
    EXPECT_TRUE(tip.BalloonPath().contains(QPointF(body.width() - 12.5, body.height() + 13)));
    EXPECT_FALSE(tip.BalloonPath().contains(QPointF(2, body.height() + 20)));

    // Still at the anchor: stays. One pixel off: hides at the next check.
    tip.WindowProc(WM_TIMER, CBalloonTipWnd::kWatchTimer, 0);
    EXPECT_TRUE(tip.isVisible());
    cursor += QPoint(1, 0);
    tip.WindowProc(WM_TIMER, CBalloonTipWnd::kWatchTimer, 0);
    EXPECT_FALSE(tip.isVisible());
}

// A 32-pixel icon adds 37 to the body's width and raises its height to at least 32. A move relayed
// from a registered tool sets the tool's text and anchors the tip at the event's global position.
// A relayed press hides the tip.
TEST(BalloonTip, AnIconWidensTheBodyAndToolsShowTheirText)
{
    TestApp();
    CBalloonTipWnd tip;
    QPoint cursor(100, 100);
    tip.SetCursorSource([&] { return cursor; });
    tip.Create(nullptr, "SelTimeBarTooltip");
    tip.Show("x", &cursor);
    const QSize plain = tip.BodySize();
    tip.SetIcon(Solid(32, 32, 0xFF40A0FF));
    EXPECT_EQ(tip.BodySize().width(), plain.width() + 37);
    EXPECT_GE(tip.BodySize().height(), 32);

    QWidget bar;
    tip.AddTool(&bar, "12:00 - 12:30");
    cursor = QPoint(150, 120);
    // The local position (5,5) lies inside the bar, while the global position, which the anchor
    // takes, is the cursor.
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(cursor), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    tip.RelayEvent(&bar, &move);
    EXPECT_EQ(tip.GetText(), "12:00 - 12:30");
    EXPECT_EQ(tip.GetAnchor(), cursor);
    tip.WindowProc(WM_TIMER, CBalloonTipWnd::kShowTimer, 0);
    EXPECT_TRUE(tip.isVisible());
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(cursor), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    tip.RelayEvent(&bar, &press);
    EXPECT_FALSE(tip.isVisible());
}

// MakeSafeUrl keeps only http and https addresses that have a host. It lower-cases the scheme,
// trims outer spaces and percent-encodes inner ones. A mail link is accepted only as a bare
// address, which becomes mailto:, so anything appended after the address is refused. Every refused
// case gives an empty URL.
TEST(LinkLabel, OnlyWebAndMailTargetsOpen)
{
    struct Case { int type; const char* text; const char* url; };
    const Case cases[] = {
        {CLinkLabel::LinkHyper, "http://nvr.example/help", "http://nvr.example/help"},
        {CLinkLabel::LinkHyper, "HTTPS://nvr.example/a b?q=1 2", "https://nvr.example/a%20b?q=1%202"},
        {CLinkLabel::LinkHyper, "  https://nvr.example/  ", "https://nvr.example/"},
        {CLinkLabel::LinkHyper, "ftp://nvr.example/file", ""},
        {CLinkLabel::LinkHyper, "file:///etc/passwd", ""},
        {CLinkLabel::LinkHyper, "/usr/bin/xterm", ""},
        {CLinkLabel::LinkHyper, "xterm -e sh", ""},
        {CLinkLabel::LinkHyper, "javascript:alert(1)", ""},
        {CLinkLabel::LinkHyper, "http:///nohost", ""},
        {CLinkLabel::LinkHyper, "Camera 1", ""},
        {CLinkLabel::LinkMail, "support@nvr.example", "mailto:support@nvr.example"},
        {CLinkLabel::LinkMail, "a@b.example?cc=x@y.example", ""},
        {CLinkLabel::LinkMail, "a@b.example&body=x", ""},
        {CLinkLabel::LinkMail, "not an address", ""},
        {CLinkLabel::LinkNone, "http://nvr.example/", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CLinkLabel::MakeSafeUrl(c.type, c.text).toString(QUrl::FullyEncoded).toStdString(), c.url) << c.text;
}

namespace {
// Records each WM_NOTIFY it receives: the wParam as the control id, and the code from the NMHDR
// that lParam points to.
class NotifyParent : public QWidget, public CMessageTarget
{
public:
    NotifyParent()
    {
        SetMessageHandler(WM_NOTIFY, [this](WPARAM w, LPARAM l) {
            ids.push_back(static_cast<int>(w));
            codes.push_back(reinterpret_cast<const NMHDR*>(l)->code);
            return LRESULT(0);
        });
    }
    ~NotifyParent() override { DetachMessages(); }
    std::vector<int> ids;
    std::vector<UINT> codes;
};
} // namespace

// With notify-parent off, a click opens the label's text, or its link target when one is set. A
// mail label opens mailto: followed by its text, and /bin/sh with no target opens nothing. With
// notify-parent on, the label instead sends WM_NOTIFY with its id and NM_LINKCLICK to its parent.
TEST(LinkLabel, ClickOpensTargetOrTextOrTellsTheParent)
{
    TestApp();
    std::vector<std::string> opened;
    CLinkLabel::SetUrlOpener([&](const QUrl& u) {
        opened.push_back(u.toString(QUrl::FullyEncoded).toStdString());
        return true;
    });
    NotifyParent parent;
    auto* label = new CLinkLabel(&parent);
    // Id 77 is what the parent must receive as wParam.
    SetDlgCtrlID(label, 77);
    label->resize(120, 20);
    label->SetText("https://nvr.example/");
    label->SetLink(true, false);
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(3, 3));
    label->SetLinkTarget("https://nvr.example/manual");
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(3, 3));
    label->SetText("support@nvr.example");
    label->SetMailLink(true, false);
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(3, 3));
    label->SetText("/bin/sh");
    label->SetLink(true, false);
    label->SetLinkTarget("");
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://nvr.example/", "https://nvr.example/manual", "mailto:support@nvr.example"}));
    // With notify parent on the shell is never asked.
    opened.clear();
    label->SetText("https://nvr.example/");
    label->SetLink(true, true);
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(parent.ids, std::vector<int>{77});
    EXPECT_EQ(parent.codes, std::vector<UINT>{NM_LINKCLICK});
    // Clears the opener, whose lambda refers to the local vector opened.
    CLinkLabel::SetUrlOpener({});
    // A camera name with markup is shown as it is.
    label->SetText("<a href='file:///bin/sh'>Cam</a>");
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

// While flashing, each timer-1 message swaps the text colour between the set colour and the
// label's own background brush, or black when there is none. A gradient background drops the
// brush, and ending the flash restores the set colour.
TEST(LinkLabel, FlashingTextBlinksToTheBackground)
{
    TestApp();
    CLinkLabel label;
    label.SetTextColor(RGB(200, 100, 50));
    label.FlashText(true);
    EXPECT_EQ(label.CurrentTextColor(), QColor(Qt::black)) << "no own brush: black";
    label.WindowProc(WM_TIMER, 1, 0);
    EXPECT_EQ(label.CurrentTextColor(), QColor(200, 100, 50));
    label.SetBkColor(RGB(10, 20, 30));
    label.WindowProc(WM_TIMER, 1, 0);
    EXPECT_EQ(label.CurrentTextColor(), QColor(10, 20, 30));
    label.SetBkColor(RGB(10, 20, 30), RGB(40, 50, 60), 1);
    EXPECT_EQ(label.CurrentTextColor(), QColor(Qt::black)) << "a gradient leaves no own brush";
    label.FlashText(false);
    EXPECT_EQ(label.CurrentTextColor(), QColor(200, 100, 50));
}

// A 20-pixel-wide label paints 20 one-pixel bands; a wider one 100 bands,
// the last one reaching the right edge.
TEST(LinkLabel, GradientPaintsBandsOfOneColour)
{
    TestApp();
    CLinkLabel label;
    label.resize(20, 10);
    // Going from black to (200, 100, 0) in 20 bands steps 10, 5, 0 per band, so pixel x is (10x,
    // 5x, 0).
    label.SetBkColor(RGB(0, 0, 0), RGB(200, 100, 0), 1);
    QImage img = label.grab().toImage();
    for (int x = 0; x < 20; ++x)
        EXPECT_EQ(img.pixel(x, 5), qRgb(x * 10, x * 5, 0)) << x;
    label.resize(250, 10);
    img = label.grab().toImage();
    // 100 bands of 2 pixels (250 / 100), the last one from x = 198 to 249;
    // steps of 200 x 256 / 100 = 512 (2.0) and 256 (1.0).
    EXPECT_EQ(img.pixel(0, 5), img.pixel(1, 5));
    EXPECT_EQ(img.pixel(2, 5), qRgb(2, 1, 0));
    EXPECT_EQ(img.pixel(197, 5), qRgb(196, 98, 0));
    EXPECT_EQ(img.pixel(249, 5), qRgb(198, 99, 0));
    // Bands are kept to at least one.
    QImage one(5, 2, QImage::Format_RGB32);
    QPainter p(&one);
    // A band count of 0 is raised to one, which paints the whole rectangle in the start colour.
    CLinkLabel::FillGradient(&p, one.rect(), RGB(10, 20, 30), RGB(0, 0, 0), 0);
    p.end();
    EXPECT_EQ(one.pixel(4, 1), qRgb(10, 20, 30));
}

// The face and character set as given; a set the face cannot write puts a
// face that can behind it. A whole logical font sets every part.
TEST(LinkLabel, FontNameWithCharacterSetAndWholeFont)
{
    // The face and character set are stored as given. The fallback check runs only where a
    // Simplified Chinese face exists and Tahoma lacks that script, so the test also holds on
    // machines without such fonts. Omitting the set gives DEFAULT_CHARSET.
    TestApp();
    CLinkLabel label;
    label.SetFontName("Tahoma", GB2312_CHARSET);
    LOGFONT lf = label.GetLogFont();
    EXPECT_EQ(lf.lfFaceName, "Tahoma");
    EXPECT_EQ(lf.lfCharSet, GB2312_CHARSET);
    ASSERT_FALSE(label.font().families().isEmpty());
    EXPECT_EQ(label.font().families().front(), "Tahoma");
    const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    if (!chinese.isEmpty() && !QFontDatabase::writingSystems("Tahoma").contains(QFontDatabase::SimplifiedChinese)) {
        EXPECT_TRUE(label.font().families().contains(chinese.front()))
            << label.font().families().join(",").toStdString();
    }
    label.SetFontName(std::string(40, 'F'));
    EXPECT_EQ(label.GetLogFont().lfFaceName.size(), 31u) << "face names are kept to 31 bytes";
    EXPECT_EQ(label.GetLogFont().lfCharSet, DEFAULT_CHARSET);

    LOGFONT want;
    // A negative LOGFONT height is a character height in pixels, hence pixel size 17. Weight 700
    // maps to QFont::Bold.
    want.lfHeight = -17;
    want.lfWeight = 700;
    want.lfItalic = true;
    want.lfUnderline = true;
    want.lfStrikeOut = true;
    want.lfEscapement = 450;
    want.lfCharSet = RUSSIAN_CHARSET;
    want.lfFaceName = "DejaVu Sans";
    label.SetFont(want);
    const QFont f = label.font();
    EXPECT_EQ(f.pixelSize(), 17);
    EXPECT_EQ(f.weight(), QFont::Bold);
    EXPECT_TRUE(f.italic() && f.underline() && f.strikeOut());
    EXPECT_EQ(f.families().front(), "DejaVu Sans");
    lf = label.GetLogFont();
    EXPECT_EQ(lf.lfHeight, -17);
    EXPECT_EQ(lf.lfEscapement, 450);
    EXPECT_EQ(lf.lfCharSet, RUSSIAN_CHARSET);
    EXPECT_EQ(lf.lfFaceName, "DejaVu Sans");
}

// SetRowData returns the row it set, or -1 for a negative row. A row with null data is grey and
// drawn in (128, 128, 128). Setting row 5 on an empty list creates rows 0 to 4 with no data.
TEST(GrayRowList, RowsWithoutDataAreGrey)
{
    TestApp();
    CGrayRowListCtrl list;
    int camera = 1;
    EXPECT_EQ(list.SetRowData(-1, {"x"}, &camera), -1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(list.SetRowData(i, {QString("Camera %1").arg(i + 1)}, i == 1 ? nullptr : &camera), i);
    EXPECT_FALSE(list.IsRowGray(0));
    EXPECT_TRUE(list.IsRowGray(1));
    EXPECT_FALSE(list.IsRowGray(2));
    EXPECT_FALSE(list.IsRowGray(9)) << "a row beyond the table draws normally";
    EXPECT_EQ(list.RowTextColor(1), QColor(128, 128, 128));
    EXPECT_NE(list.RowTextColor(0), QColor(128, 128, 128));

    // Row 5 on an empty list fills 0 to 4 with nothing: all grey.
    CGrayRowListCtrl other;
    other.SetRowData(5, {"late"}, &camera);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(other.IsRowGray(i)) << i;
    EXPECT_EQ(other.GetRowData(5), &camera);

    // Drawn: the grey row's text pixels are grey.
    list.resize(200, 100);
    list.setHeaderHidden(true);
    // Shown, with events processed, so the rows are laid out before the viewport is grabbed.
    list.show();
    QCoreApplication::processEvents();
    const QImage shot = list.viewport()->grab().toImage();
    const QRect row1 = list.visualItemRect(list.topLevelItem(1));
    bool grey = false;
    // Antialiased text has many shades, so one exact grey pixel in row 1 is enough.
    for (int y = row1.top(); y <= row1.bottom() && !grey; ++y)
        for (int x = row1.left(); x < row1.right(); ++x)
            if (shot.pixelColor(x, y) == QColor(128, 128, 128)) {
                grey = true;
                break;
            }
    EXPECT_TRUE(grey);
}
