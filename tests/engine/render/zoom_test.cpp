// Digital zoom in the 1920 x 1200 frame of reference: clamping of centre and
// factor, the result bits, and the source rectangle cut from the picture.
#include <gtest/gtest.h>

#include "engine/render/gdistreamrender.h"
#include "render_test_support.h"

namespace {

// One row of the clamp table: the centre and factor passed in, the bits returned, and the centre
// and factor read back. Going by the rows, 0x1 marks a factor cut to 1000, 0x2 a reset to 960,
// 600, 100, and 0x8, 0x10, 0x4 and 0x20 a centre pulled in from the left, top, right and bottom
// border.
struct ZoomCase {
    const char* name;
    unsigned x, y, zoom;       // arguments
    uint32_t result;           // result bits
    unsigned ex, ey, ezoom;    // state afterwards
};

class ZoomParamTest : public ::testing::TestWithParam<ZoomCase> {
protected:
    static void SetUpTestSuite() { EnsureApp(); }
};

// Each row gets a fresh render, so no zoom state carries over from an earlier row; what is read
// back is the clamped state, not the arguments.
TEST_P(ZoomParamTest, ClampsAndReports)
{
    const ZoomCase c = GetParam();
    CGDIStreamRender r(true);
    EXPECT_EQ(r.SetDigitalZoomParam(c.x, c.y, c.zoom), c.result) << c.name;
    unsigned x = 0, y = 0, z = 0;
    EXPECT_TRUE(r.GetDigitalZoomParam(&x, &y, &z));
    EXPECT_EQ(x, c.ex) << c.name;
    EXPECT_EQ(y, c.ey) << c.name;
    EXPECT_EQ(z, c.ezoom) << c.name;
}

// The centre is held far enough from each border for the zoomed view to fit in 1920 x 1200. At
// factor 200 the view is 960 x 600, so the centre stays within 480..1440 and 300..900. At 1000 the
// margins are 96 and 60, which turns (0, 1200) into (96, 1140).
INSTANTIATE_TEST_SUITE_P(
    Table, ZoomParamTest,
    ::testing::Values(ZoomCase{"unchanged", 960, 600, 100, 0x0, 960, 600, 100},
                      ZoomCase{"top left", 0, 0, 200, 0x18, 480, 300, 200},
                      ZoomCase{"bottom right", 1920, 1200, 200, 0x24, 1440, 900, 200},
                      ZoomCase{"factor cut", 960, 600, 5000, 0x1, 960, 600, 1000},
                      ZoomCase{"factor cut and corner", 0, 1200, 5000, 0x1 | 0x8 | 0x20, 96, 1140, 1000},
                      ZoomCase{"centre inside", 1000, 500, 300, 0x0, 1000, 500, 300},
                      ZoomCase{"at or below 100 resets", 10, 10, 100, 0x2, 960, 600, 100},
                      ZoomCase{"zero resets", 500, 500, 0, 0x2, 960, 600, 100},
                      // A negative centre arrives as a huge unsigned value: right/bottom border.
                      ZoomCase{"negative centre", static_cast<unsigned>(-5), static_cast<unsigned>(-5), 400, 0x24,
                               1680, 1050, 400}),
    [](const auto& info) {
        // GoogleTest takes only letters, digits and underscores in parameter names, so spaces in
        // the case names become underscores.
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

class ZoomRenderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApp(); }
};

TEST_F(ZoomRenderTest, FactorAtOrBelow100AfterAZoomRestoresTheWholePicture)
{
    CGDIStreamRender r(true);
    r.SetVideoSize(640, 480);
    r.EnableDigitalZoom(true);
    // A zoom of 400 off centre gives a zoomed state for the factor of 50 to undo.
    r.SetDigitalZoomParam(1200, 700, 400);
    EXPECT_EQ(r.SetDigitalZoomParam(960, 600, 50), 0x2u);
    unsigned x = 0, y = 0, z = 0;
    r.GetDigitalZoomParam(&x, &y, &z);
    EXPECT_EQ(x, 960u);
    EXPECT_EQ(y, 600u);
    EXPECT_EQ(z, 100u);
    EXPECT_EQ(r.GetSourceRect(), QRect(0, 0, 640, 480));
}

struct RectCase {
    int w, h;
    bool on;
    unsigned x, y, zoom;
    QRect rect;  // left, top, width, height
};

class SourceRectTest : public ::testing::TestWithParam<RectCase> {
protected:
    static void SetUpTestSuite() { EnsureApp(); }
};

TEST_P(SourceRectTest, CutFromThePicture)
{
    const RectCase c = GetParam();
    CGDIStreamRender r(true);
    r.SetVideoSize(c.w, c.h);
    r.EnableDigitalZoom(c.on);
    r.SetDigitalZoomParam(c.x, c.y, c.zoom);
    EXPECT_EQ(r.GetSourceRect(), c.rect);
}

// The rectangle is the zoom centre scaled from 1920 x 1200 to the picture, less half the cut size.
// For 640 x 480 at 200 that is (320, 240) minus (160, 120), cut 320 x 240. With zoom off, the
// whole picture is kept whatever the factor.
INSTANTIATE_TEST_SUITE_P(
    Table, SourceRectTest,
    ::testing::Values(RectCase{640, 480, true, 960, 600, 200, QRect(160, 120, 320, 240)},
                      RectCase{640, 480, false, 960, 600, 200, QRect(0, 0, 640, 480)},
                      RectCase{640, 480, true, 0, 0, 200, QRect(0, 0, 320, 240)},        // clamped centre
                      RectCase{640, 480, true, 1920, 1200, 200, QRect(320, 240, 320, 240)},
                      RectCase{704, 576, true, 960, 600, 1000, QRect(317, 260, 70, 56)},
                      RectCase{352, 288, true, 960, 600, 300, QRect(118, 96, 116, 96)}));

// Zooming out by 200 from 150 would go below zero. The expected 0x2 shows a reset to 100 rather
// than a wrap to the maximum, and ZoomIn then steps up from that 100.
TEST_F(ZoomRenderTest, ZoomOutBelowZeroEndsUnzoomedInsteadOfAtMaximum)
{
    CGDIStreamRender r(true);
    r.SetDigitalZoomParam(960, 600, 150);
    EXPECT_EQ(r.ZoomOut(200), 0x2u);
    unsigned z = 0;
    r.GetDigitalZoomParam(nullptr, nullptr, &z);
    EXPECT_EQ(z, 100u);
    EXPECT_EQ(r.ZoomIn(50), 0x0u);
    r.GetDigitalZoomParam(nullptr, nullptr, &z);
    EXPECT_EQ(z, 150u);
}

TEST_F(ZoomRenderTest, ResetAndEnableDoNotTouchEachOther)
{
    CGDIStreamRender r(true);
    r.SetVideoSize(640, 480);
    r.SetDigitalZoomParam(960, 600, 200);
    // The parameters are stored while zoom is off but leave the rectangle whole.
    EXPECT_EQ(r.GetSourceRect(), QRect(0, 0, 640, 480));  // zoom off
    EXPECT_TRUE(r.EnableDigitalZoom(true));
    EXPECT_TRUE(r.IsDigitalZoomEnabled());
    r.SetVideoSize(640, 480);  // the rectangle follows at the next update
    EXPECT_EQ(r.GetSourceRect(), QRect(160, 120, 320, 240));
    EXPECT_TRUE(r.ResetDigitalZoom());
    EXPECT_TRUE(r.IsDigitalZoomEnabled());
    EXPECT_EQ(r.GetSourceRect(), QRect(0, 0, 640, 480));
}

}  // namespace
