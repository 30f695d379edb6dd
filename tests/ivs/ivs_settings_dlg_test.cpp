// The settings dialog offscreen: defaults, stored values, visibility of the
// sliders, the area picker's rectangles and the keys that must not search.
#include "ivs/ivasettingsdlg.h"
#include "platform/settings/settings.h"
#include "tests/platform/settings/store_fixture.h"
#include "tests/support/screenshot.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace Settings;

namespace {

// Each test has a settings store of its own: parallel runs never share the
// IVS key.
class IVSSettingsDlg : public StoreTest {
protected:
    static bool Checked(CIVASettingsDlg& d, int id) { return d.IsDlgButtonChecked(id) != 0; }
    static void Click(CIVASettingsDlg& d, int id)
    {
        // qobject_cast gives null when the control is missing or is not a button; the ASSERT then
        // returns from Click only, and the calling test goes on.
        auto* b = qobject_cast<QAbstractButton*>(d.GetDlgItem(id));
        ASSERT_NE(b, nullptr) << id;
        b->click();
    }
    // Runs the dialog modally; fn acts inside the modal loop.
    static int RunModal(CIVASettingsDlg& d, std::function<void()> fn)
    {
        // The zero-delay timer runs fn once DoModal's event loop has started; if fn never closes
        // the dialog, the 10000 ms timer ends it with -99, so a stuck test returns instead of
        // hanging.
        QTimer::singleShot(0, &d, fn);
        QTimer::singleShot(10000, &d, [&d] { d.EndDialog(-99); });
        return d.DoModal();
    }
    // A missing control counts as not visible; isHidden reads the control's own flag, so this
    // works before the dialog is shown.
    static bool Visible(CIVASettingsDlg& d, int id) { return d.GetDlgItem(id) && !d.GetDlgItem(id)->isHidden(); }
};

// A 704 x 480 bottom-up 24-bit picture.
std::vector<uint8_t> Picture(BITMAPINFOHEADER* h)
{
    // Only width, height, bit count and image size are set in h; rows are 2112 bytes, a multiple
    // of 4, so they need no padding.
    h->biWidth = 704;
    h->biHeight = 480;
    h->biBitCount = 24;
    h->biSizeImage = 704 * 3 * 480;
    std::vector<uint8_t> bits(h->biSizeImage);
    for (size_t i = 0; i < bits.size(); ++i)
        bits[i] = uint8_t(i * 7);
    return bits;
}

} // namespace

TEST_F(IVSSettingsDlg, FirstRunDefaults)
{
    CIVASettingsDlg d;
    ASSERT_TRUE(d.Create());
    // StoreTest starts with an empty store, so these are the first-run values.
    EXPECT_TRUE(Checked(d, 1004));
    EXPECT_TRUE(Checked(d, 1003));
    for (int id : {1006, 1008, 1005, 1007, 1002})
        EXPECT_FALSE(Checked(d, id)) << id;
    EXPECT_EQ(d.GetDlgItemAs<QSlider>(1009)->value(), 1);
    EXPECT_EQ(d.GetDlgItemAs<QSlider>(1010)->value(), 2);
    EXPECT_EQ(d.GetDlgItemAs<QSlider>(1009)->maximum(), 2);
    EXPECT_EQ(d.GetDlgItemAs<QSlider>(1010)->maximum(), 4);
    // The selection covers the whole 336 x 252 preview, and the ignore box starts as 32 x 32 at
    // the top left.
    EXPECT_EQ(d.AreaWnd()->GetSelectRect(), (IVSRect{0, 0, 336, 252}));
    EXPECT_EQ(d.AreaWnd()->GetIgnoreRect(), (IVSRect{0, 0, 32, 32}));
    EXPECT_TRUE(d.GetDlgItem(1000) != nullptr);
    EXPECT_EQ(d.GetDlgItemAs<QTabWidget>(1000)->tabText(0), "Define detection zone");
}

TEST_F(IVSSettingsDlg, NoModeCancelsAndSavesNothing)
{
    CIVASettingsDlg d;
    EXPECT_EQ(RunModal(d,
                       [&] {
                           // Once motion is cleared, no mode is left, and 1001 ends the dialog
                           // with IDCANCEL; the store check below confirms that Motion was never
                           // written.
                           Click(d, 1004); // clear motion
                           Click(d, 1001);
                       }),
              IDCANCEL);
    uint32_t v = 0;
    EXPECT_NE(QueryDword(HKEY_CURRENT_USER, IVS_SETTINGS_KEY, "Motion", v), ERROR_SUCCESS);
}

TEST_F(IVSSettingsDlg, SliderVisibility)
{
    struct Case {
        std::vector<int> checks; // after clearing motion
        bool sensitivity, interval;
    };
    // Each case starts from the defaults with motion cleared and then checks the listed boxes; the
    // sensitivity controls appear for any single box, and the interval controls only for 1006 or
    // 1008.
    const Case cases[] = {
        {{}, false, false},       {{1004}, true, false}, {{1005}, true, false},
        {{1007}, true, false},    {{1006}, true, true},  {{1008}, true, true},
    };
    for (const Case& c : cases) {
        CIVASettingsDlg d;
        ASSERT_TRUE(d.Create());
        Click(d, 1004);
        for (int id : c.checks)
            Click(d, id);
        // The test expects each slider to show and hide together with three more controls.
        for (int id : {1009, 296, 298, 299})
            EXPECT_EQ(Visible(d, id), c.sensitivity) << id;
        for (int id : {1010, 297, 300, 304})
            EXPECT_EQ(Visible(d, id), c.interval) << id;
    }
}

TEST_F(IVSSettingsDlg, SearchSavesAndMapsToTheImage)
{
    BITMAPINFOHEADER h;
    const std::vector<uint8_t> bits = Picture(&h);
    {
        CIVASettingsDlg d;
        // The 704 x 480 picture is given before the dialog runs, so the area window has an image
        // to show.
        d.SetPreviewImage(&h, bits.data(), int(bits.size()));
        EXPECT_EQ(RunModal(d,
                           [&] {
                               EXPECT_FALSE(d.AreaWnd()->Image().isNull());
                               d.AreaWnd()->SelectWnd()->MoveTo({10, 10, 110, 60});
                               Click(d, 1007);
                               d.GetDlgItemAs<QSlider>(1009)->setValue(2);
                               Screenshot(&d, "ivs-settings.png");
                               Click(d, 1001);
                           }),
                  IDOK);
        // Preview coordinates are scaled by 704/336 and 480/252 and truncated: left 10 gives
        // 20.95, so 20; top 10 gives 19.05, so 19; right 110 gives 230.48, so 230; bottom 60 gives
        // 114.29, so 114.
        EXPECT_EQ(d.GetDetectedRect(), (IVSRect{20, 19, 230, 114}));
        // The default 32 x 32 ignore box maps the same way: 32 x 704/336 = 67.05 and 32 x 480/252
        // = 60.95, truncated to 67 and 60.
        EXPECT_EQ(d.GetIgnoredRect(), (IVSRect{0, 0, 67, 60}));
        EXPECT_TRUE(d.m_bCamOcclusion);
        EXPECT_EQ(d.m_nSensitivity, 2);
    }
    // The next dialog restores the rectangle in preview coordinates.
    CIVASettingsDlg d2;
    ASSERT_TRUE(d2.Create());
    // d2 reads the store that d wrote when it closed; the rectangle comes back in preview
    // coordinates, not picture ones.
    EXPECT_EQ(d2.AreaWnd()->GetSelectRect(), (IVSRect{10, 10, 110, 60}));
    EXPECT_TRUE(Checked(d2, 1007));
    EXPECT_EQ(d2.GetDlgItemAs<QSlider>(1009)->value(), 2);
}

TEST_F(IVSSettingsDlg, DamagedStoredRectangles)
{
    struct Case {
        std::vector<uint8_t> bytes;
        IVSRect expect;
    };
    // Packs the four ints little-endian into 16 bytes, with negative values in two's complement.
    auto rect = [](int l, int t, int r, int b) {
        std::vector<uint8_t> v;
        for (int x : {l, t, r, b})
            for (int k = 0; k < 4; ++k)
                v.push_back(uint8_t(uint32_t(x) >> (8 * k)));
        return v;
    };
    // Too-narrow or wrongly sized data falls back to the whole preview; an out-of-range box keeps
    // its size and is shifted inside, so (300, 200) to (400, 300) becomes (236, 152) to (336,
    // 252), and a left edge of -50 moves to 0.
    const Case cases[] = {
        {rect(5, 5, 14, 100), {0, 0, 336, 252}},     // 9 wide: the whole preview
        {std::vector<uint8_t>(12, 1), {0, 0, 336, 252}}, // not 16 bytes: missing
        {rect(300, 200, 400, 300), {236, 152, 336, 252}}, // clamped into the preview
        {rect(-50, 10, 50, 60), {0, 10, 100, 60}},
    };
    for (const Case& c : cases) {
        // Written before each dialog is created, because Create reads the stored rectangle.
        SetBinary(HKEY_CURRENT_USER, IVS_SETTINGS_KEY, "DetectedRectSize", c.bytes.data(), c.bytes.size());
        CIVASettingsDlg d;
        ASSERT_TRUE(d.Create());
        EXPECT_EQ(d.AreaWnd()->GetSelectRect(), c.expect);
    }
}

TEST_F(IVSSettingsDlg, DragsStayInsideThePreview)
{
    CIVASettingsDlg d;
    ASSERT_TRUE(d.Create());
    d.show();
    CSelectRect* r = d.AreaWnd()->IgnoreWnd();
    // Tab 1 shows the ignore box and hides the selection box.
    d.GetDlgItemAs<QTabWidget>(1000)->setCurrentIndex(1);
    EXPECT_TRUE(r->isVisible());
    EXPECT_FALSE(d.AreaWnd()->SelectWnd()->isVisible());
    // Drag the 32 x 32 box far beyond the bottom-right corner.
    QTest::mousePress(r, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseMove(r, QPoint(900, 900));
    QTest::mouseRelease(r, Qt::LeftButton, {}, QPoint(900, 900));
    // The box keeps its 32 x 32 size and stops at the preview corner: 336 - 32 = 304 and 252 - 32
    // = 220.
    EXPECT_EQ(r->GetRect(), (IVSRect{304, 220, 336, 252}));
    // "Select all" on the area page.
    d.GetDlgItemAs<QTabWidget>(1000)->setCurrentIndex(0);
    d.AreaWnd()->SelectWnd()->MoveTo({50, 50, 70, 70});
    Click(d, 1015);
    EXPECT_EQ(d.AreaWnd()->GetSelectRect(), (IVSRect{0, 0, 336, 252}));
}

TEST_F(IVSSettingsDlg, EnterAndEscapeDoNotClose)
{
    CIVASettingsDlg d;
    ASSERT_TRUE(d.Create());
    d.show();
    // Return on the dialog, Enter on 1001 itself and Escape must neither close the dialog nor
    // save; the store check confirms that Motion was never written.
    QTest::keyClick(&d, Qt::Key_Return);
    QTest::keyClick(d.GetDlgItem(1001), Qt::Key_Enter);
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_TRUE(d.isVisible());
    uint32_t v = 0;
    EXPECT_NE(QueryDword(HKEY_CURRENT_USER, IVS_SETTINGS_KEY, "Motion", v), ERROR_SUCCESS);
}

TEST_F(IVSSettingsDlg, PreviewFileSizesAreCheckedAgainstTheFile)
{
    // A 4 x 2 24-bit BMP: 54 bytes of headers, rows of 12 bytes.
    auto bmp = [](uint32_t sizeImage, size_t bitsPresent) {
        // Standard BMP header fields at their fixed offsets: file size, pixel offset 54, info size
        // 40, width 4, height 2, one plane, 24 bits and the declared image size.
        std::vector<uint8_t> f(54, 0);
        auto put32 = [&f](size_t o, uint32_t v) {
            for (int k = 0; k < 4; ++k)
                f[o + k] = uint8_t(v >> (8 * k));
        };
        f[0] = 'B';
        f[1] = 'M';
        put32(2, uint32_t(54 + bitsPresent));
        put32(10, 54);
        put32(14, 40);
        put32(18, 4);
        put32(22, 2);
        f[26] = 1;
        f[28] = 24;
        put32(34, sizeImage);
        // The pixel bytes actually present follow the header, filled with 0x80.
        f.resize(54 + bitsPresent, 0x80);
        return f;
    };
    const struct {
        uint32_t sizeImage;
        size_t present;
        bool ok;
    } cases[] = {{24, 24, true}, {0, 24, true}, {24, 23, false}, {0x7FFFFFFF, 24, true}, {24, 0, false}};
    const std::string dir = std::getenv("NORVALE_TEST_TMP") ? std::getenv("NORVALE_TEST_TMP") : "/tmp";
    for (const auto& c : cases) {
        // The process id in the file name keeps parallel runs from sharing a file.
        const std::string path = dir + "/preview-" + std::to_string(getpid()) + ".bmp";
        const std::vector<uint8_t> bytes = bmp(c.sizeImage, c.present);
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        CIVSAreaWnd w(nullptr, {}, {}, 336, 252);
        EXPECT_EQ(w.SetImageFile(path), c.ok) << c.sizeImage << " " << c.present;
        // A rejected file leaves the area window with no image.
        EXPECT_EQ(w.Image().isNull(), !c.ok);
        std::remove(path.c_str());
    }
}
