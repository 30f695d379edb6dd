#include "filterharness.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

using ftest::FakeRasterizer;

struct ModeCase {
    const GUID* subtype;
    int bits;
    int mode;
};

// Blends a known mask into a frame filled with 0x80 and checks every pixel of
// the caption's rectangle: glyph pixels get the format's colour, background
// pixels are halved where the format darkens, and nothing else changes.
class CaptionBlit : public ::testing::TestWithParam<std::tuple<ModeCase, bool /*topDown*/>>
{
};

TEST_P(CaptionBlit, GlyphsColouredBoxDarkenedAtTopLeftOfPicture)
{
    const auto [mc, topDown] = GetParam();
    const int W = 40, H = 10, cx = 20, cy = 6;
    CFrameCaption cap(std::make_unique<FakeRasterizer>(cx, cy));
    VideoInfo vi;
    vi.bmiHeader.biWidth = W;
    vi.bmiHeader.biHeight = topDown ? -H : H;
    vi.bmiHeader.biBitCount = uint16_t(mc.bits);
    cap.SetPixelMode(CaptionModeFromSubtype(*mc.subtype));
    ASSERT_EQ(cap.PixelMode(), mc.mode);
    cap.SetVideoInfo(vi);
    const int bpp = mc.bits / 8;
    const int stride = Align4(W * bpp);
    cap.SetStride(stride);
    cap.SetColor(255, 255, 0);
    cap.SetBackgroundBox(true);
    cap.SetText("x", 1);
    ASSERT_TRUE(cap.Prepare());
    std::vector<uint8_t> frame(size_t(stride) * H, 0x80);
    cap.Draw(frame.data(), frame.size());
    const GlyphMask m = FakeRasterizer::Mask(cx, cy);
    for (int y = 0; y < H; ++y) {
        const int row = topDown ? y : H - 1 - y;  // displayed row y
        for (int x = 0; x < W; ++x) {
            const uint8_t* p = frame.data() + size_t(row) * stride + size_t(x) * bpp;
            std::vector<uint8_t> want(size_t(bpp), 0x80);
            if (x < cx && y < cy) {
                if (m.At(x, y)) {
                    switch (mc.mode) {
                    case CAPTION_MODE_RGB32: want = {0, 255, 255, 0}; break;
                    case CAPTION_MODE_RGB24: want = {0, 255, 255}; break;
                    case CAPTION_MODE_RGB555: want = {0xE0, 0x7F}; break;  // 31<<10 | 31<<5
                    case CAPTION_MODE_RGB565: want = {0xE0, 0xFF}; break;  // 31<<11 | 63<<5
                    case CAPTION_MODE_RGB8: want = {10}; break;
                    }
                } else if (mc.mode == CAPTION_MODE_RGB32) {
                    want = {0x40, 0x40, 0x40, 0};
                } else if (mc.mode == CAPTION_MODE_RGB24) {
                    want = {0x40, 0x40, 0x40};
                }
            }
            ASSERT_EQ(std::vector<uint8_t>(p, p + bpp), want) << "x=" << x << " y=" << y;
        }
    }
    EXPECT_EQ(cap.FrameCounter(), 1);
}

const ModeCase kModes[] = {
    {&MEDIASUBTYPE_RGB32, 32, CAPTION_MODE_RGB32}, {&MEDIASUBTYPE_RGB24, 24, CAPTION_MODE_RGB24},
    {&MEDIASUBTYPE_RGB555, 16, CAPTION_MODE_RGB555}, {&MEDIASUBTYPE_RGB565, 16, CAPTION_MODE_RGB565},
    {&MEDIASUBTYPE_RGB8, 8, CAPTION_MODE_RGB8},
};
INSTANTIATE_TEST_SUITE_P(ModesAndOrientation, CaptionBlit,
                         ::testing::Combine(::testing::ValuesIn(kModes), ::testing::Bool()));

TEST(Caption, UnsupportedFormatAndClippingWriteNothingOutside)
{
    // Mode 0 never gets a caption.
    CFrameCaption none(std::make_unique<FakeRasterizer>());
    none.SetPixelMode(CaptionModeFromSubtype(FourCCGuid(FourCCCode('Y', 'U', 'Y', '2'))));
    EXPECT_FALSE(none.Prepare());

    // A caption larger than the frame, and a buffer shorter than the frame
    // claims: only the bytes given are touched.
    CFrameCaption cap(std::make_unique<FakeRasterizer>(100, 50));
    VideoInfo vi;
    vi.bmiHeader.biWidth = 8;
    vi.bmiHeader.biHeight = 8;  // bottom-up: the caption's rows are at the end
    vi.bmiHeader.biBitCount = 32;
    cap.SetPixelMode(CAPTION_MODE_RGB32);
    cap.SetVideoInfo(vi);
    cap.SetStride(32);
    cap.SetBackgroundBox(true);
    ASSERT_TRUE(cap.Prepare());
    std::vector<uint8_t> frame(32 * 8 + 16, 0x80);
    cap.Draw(frame.data(), 32 * 4);  // only 4 rows really there
    for (size_t i = 32 * 4; i < frame.size(); ++i)
        ASSERT_EQ(frame[i], 0x80) << i;
}

TEST(Caption, FontFollowsFrameWidth)
{
    struct {
        int width;
        bool set;
        int height;
    } cases[] = {{352, false, 0}, {319, true, -9}, {320, false, 0}, {1279, false, 0}, {1280, true, -40}};
    for (const auto& c : cases) {
        auto* raster = new FakeRasterizer();
        CFrameCaption cap{std::unique_ptr<TextRasterizer>(raster)};
        VideoInfo vi;
        vi.bmiHeader.biWidth = c.width;
        vi.bmiHeader.biHeight = 10;
        vi.bmiHeader.biBitCount = 32;
        cap.SetPixelMode(CAPTION_MODE_RGB32);
        cap.SetVideoInfo(vi);
        cap.Prepare();
        EXPECT_EQ(cap.HasFont(), c.set) << c.width;
        EXPECT_EQ(raster->lastFontHeight, c.height) << c.width;
        if (c.set) {
            EXPECT_EQ(cap.Font().lfFaceName, "Arial");
        }
    }
}

TEST(CaptionText, TimeAndNameFormatting)
{
    std::setlocale(LC_ALL, "C");
    char buf[64];
    int64_t t = 0;
    ASSERT_TRUE(FormatFrameTime(&t, buf, sizeof buf));
    EXPECT_STREQ(buf, "01/01/70 00:00:00");
    t = 1236236889000;  // 2009-03-05 07:08:09 wall clock
    ASSERT_TRUE(FormatFrameTime(&t, buf, sizeof buf));
    EXPECT_STREQ(buf, "03/05/09 07:08:09");
    t = -1000;  // one second before 1970
    ASSERT_TRUE(FormatFrameTime(&t, buf, sizeof buf));
    EXPECT_STREQ(buf, "12/31/69 23:59:59");
    EXPECT_FALSE(FormatFrameTime(&t, buf, 24));
    EXPECT_FALSE(FormatFrameTime(nullptr, buf, sizeof buf));
    // Times whose FILETIME product would overflow still format (no UB).
    t = INT64_MAX;
    EXPECT_TRUE(FormatFrameTime(&t, buf, sizeof buf));
    t = INT64_MIN;
    EXPECT_TRUE(FormatFrameTime(&t, buf, sizeof buf));

    std::vector<uint8_t> h = testrec::MakeFrameHeader("Z264", true, 8, 8, 1236236889000, "Camera 1", 0);
    char text[260];
    ASSERT_TRUE(BuildCaptionText(h.data(), h.size(), text, sizeof text));
    EXPECT_STREQ(text, "Camera 1: 03/05/09 07:08:09");
    // A name filling all 24 bytes (no NUL) with a bad byte: read within its
    // field, repaired to valid UTF-8.
    for (int i = 24; i < 48; ++i)
        h[size_t(i)] = 'A';
    h[30] = 0xFF;
    ASSERT_TRUE(BuildCaptionText(h.data(), h.size(), text, sizeof text));
    const std::string s = text;
    EXPECT_EQ(s.find("AAAA"), 0u) << s;
    EXPECT_EQ(s.substr(s.find(": ")), ": 03/05/09 07:08:09");
    EXPECT_FALSE(BuildCaptionText(h.data(), 55, text, sizeof text));
}

TEST(CaptionText, FreeTypeRendersTheLine)
{
    auto r = CreateFreeTypeRasterizer();
    GlyphMask m;
    CaptionFont f;
    f.lfHeight = -40;
    ASSERT_TRUE(r->Render("Camera 1: 03/05/09 07:08:09", &f, &m));
    EXPECT_GT(m.cx, 200);
    EXPECT_GE(m.cy, 40);
    size_t on = 0;
    for (uint8_t b : m.bits)
        on += b != 0;
    EXPECT_GT(on, 300u);
    EXPECT_LT(on, m.bits.size() / 2);
    GlyphMask empty;
    ASSERT_TRUE(r->Render("", nullptr, &empty));
    EXPECT_EQ(empty.cx, 0);
}

}  // namespace
