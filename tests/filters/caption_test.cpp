#include "filterharness.h"
#include "tests/support/captionsetup.h"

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
    const int bpp = mc.bits / 8;
    const int stride = Align4(W * bpp);
    SetUpYellowCaption(cap, W, topDown ? -H : H, mc.bits, *mc.subtype, stride);
    ASSERT_EQ(cap.PixelMode(), mc.mode);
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

// One rasterizer keeps its glyphs and its last line from call to call: across
// changing texts, faces and sizes it must give what a new one gives.
TEST(CaptionText, FreeTypeKeptGlyphsRenderAsANewRasterizer)
{
    CaptionFont small, large, bold;
    small.lfHeight = -9;
    large.lfHeight = -40;
    bold.lfHeight = -40;
    bold.lfWeight = 700;
    const struct {
        const char* text;
        const CaptionFont* font;
    } steps[] = {
        {"Camera 1: 03/05/09 07:08:09", &large}, {"Camera 1: 03/05/09 07:08:09", &large},
        {"Camera 1: 03/05/09 07:08:10", &large}, {"Camera 1: 03/05/09 07:08:10", &small},
        {"Camera 1: 03/05/09 07:08:10", nullptr}, {"Kamera ä: 03/05/09 07:08:10", &bold},
        {"Camera 1: 03/05/09 07:08:09", &large}, {"", &large}, {"Camera 1: 03/05/09 07:08:09", &large},
    };
    auto kept = CreateFreeTypeRasterizer();
    for (const auto& s : steps) {
        GlyphMask a, b;
        ASSERT_TRUE(kept->Render(s.text, s.font, &a)) << s.text;
        ASSERT_TRUE(CreateFreeTypeRasterizer()->Render(s.text, s.font, &b)) << s.text;
        EXPECT_EQ(a.cx, b.cx) << s.text;
        EXPECT_EQ(a.cy, b.cy) << s.text;
        EXPECT_EQ(a.bits, b.bits) << s.text;
    }
}

}  // namespace

namespace {

// A 40 x 10 top-down RGB32 frame of 0x80 and a 4 x 2 text whose glyph pixels
// are a checkerboard of 2x2 cells (columns 2 and 3 of row 0 are glyphs).
struct CaptionFrame {
    static constexpr int W = 40, H = 10;
    std::vector<uint8_t> px = std::vector<uint8_t>(size_t(W) * 4 * H, 0x80);
    void Clear() { std::fill(px.begin(), px.end(), uint8_t(0x80)); }
    void Setup(CFrameCaption& cap, bool bottomUp = false)
    {
        VideoInfo vi;
        vi.bmiHeader.biWidth = W;
        vi.bmiHeader.biHeight = bottomUp ? H : -H;
        vi.bmiHeader.biBitCount = 32;
        cap.SetPixelMode(CAPTION_MODE_RGB32);
        cap.SetVideoInfo(vi);
        cap.SetColor(255, 255, 0);
        cap.SetBackgroundBox(true);
        cap.SetText("x", 1);
        ASSERT_TRUE(cap.Prepare());
    }
    // Columns of displayed row y that are not the background.
    std::string Row(int y, bool bottomUp = false) const
    {
        std::string s;
        const int row = bottomUp ? H - 1 - y : y;
        for (int x = 0; x < W; ++x) {
            const uint8_t* p = &px[(size_t(row) * W + size_t(x)) * 4];
            s += p[0] == 0x80 ? '.' : p[1] == 255 ? 'G' : 'd';
        }
        return s;
    }
};

}  // namespace

// The scrolling caption along the bottom edge: it enters at the right edge,
// moves 10 pixels a frame, is clipped at the left edge and begins again once
// it has left; only glyph pixels are drawn (no box), in either row order.
TEST(DormantCaptions, ScrollRunsRightToLeftAlongTheBottom)
{
    for (bool bottomUp : {false, true}) {
        CScrollCaption cap(std::make_unique<ftest::FakeRasterizer>(4, 2));
        CaptionFrame f;
        f.Setup(cap, bottomUp);
        EXPECT_EQ(cap.Step(), 10.0);
        std::vector<std::string> bottom;
        for (int i = 0; i < 6; ++i) {
            f.Clear();
            cap.Draw(f.px.data(), f.px.size());
            bottom.push_back(f.Row(CaptionFrame::H - 2, bottomUp));
            EXPECT_EQ(f.Row(0, bottomUp), std::string(CaptionFrame::W, '.')) << "nothing at the top";
        }
        const std::string none(CaptionFrame::W, '.');
        EXPECT_EQ(bottom[0], none) << "still right of the picture";
        EXPECT_EQ(bottom[1], std::string(32, '.') + "GG" + std::string(6, '.')) << "x = 30";
        EXPECT_EQ(bottom[2], std::string(22, '.') + "GG" + std::string(16, '.'));
        EXPECT_EQ(bottom[3], std::string(12, '.') + "GG" + std::string(26, '.'));
        EXPECT_EQ(bottom[4], "..GG" + std::string(36, '.')) << "x = 0";
        // 40 + 4 pixels and more moved: it begins again at the right edge.
        EXPECT_EQ(bottom[5], none);
        EXPECT_EQ(cap.FrameCounter(), 6);
        f.Clear();
        cap.Draw(f.px.data(), f.px.size());
        EXPECT_EQ(f.Row(CaptionFrame::H - 2, bottomUp), bottom[1]);
        // Clipped at the left edge: half the text out.
        CScrollCaption wide(std::make_unique<ftest::FakeRasterizer>(8, 2));
        f.Setup(wide, bottomUp);
        wide.SetStep(22.0);
        for (int i = 0; i < 3; ++i) {
            f.Clear();
            wide.Draw(f.px.data(), f.px.size());
        }
        EXPECT_EQ(f.Row(CaptionFrame::H - 2, bottomUp), "..GG" + std::string(36, '.')) << "x = -4";
    }
    // At the top, with a display window: the way across (40 + 4 pixels) in
    // the window's frames, and nothing outside the window.
    CScrollCaption cap(std::make_unique<ftest::FakeRasterizer>(4, 2));
    CaptionFrame f;
    f.Setup(cap);
    cap.SetAtTop(true);
    cap.SetFrameRate(10.0);
    cap.SetDisplayWindow(0.2, 1.3);  // frames 2 to 13
    EXPECT_EQ(cap.FirstFrame(), 2);
    EXPECT_EQ(cap.LastFrame(), 13);
    EXPECT_DOUBLE_EQ(cap.Step(), 4.0);
    int drawn = 0;
    for (int i = 0; i < 16; ++i) {
        f.Clear();
        cap.Draw(f.px.data(), f.px.size());
        const bool any = f.Row(0) != std::string(CaptionFrame::W, '.');
        drawn += any;
        if (i < 2 || i > 13) {
            EXPECT_FALSE(any) << i;
        }
        EXPECT_EQ(f.Row(CaptionFrame::H - 2), std::string(CaptionFrame::W, '.'));
    }
    EXPECT_EQ(drawn, 10) << "frames 3 to 12 show it (frame 2 enters from the edge, 13 has left)";
}

// The clock caption renders the clock anew for each frame, at the top left.
TEST(DormantCaptions, ClockIsRenderedForEveryFrame)
{
    std::tm now{};
    now.tm_year = 2026 - 1900;
    now.tm_mon = 11;
    now.tm_mday = 14;
    now.tm_hour = 9;
    now.tm_min = 5;
    now.tm_sec = 7;
    auto* raster = new ftest::FakeRasterizer(4, 2);
    CClockCaption cap(std::unique_ptr<TextRasterizer>(raster), [&] { return now; });
    CaptionFrame f;
    f.Setup(cap);
    cap.SetPosition(20, 5);
    cap.Draw(f.px.data(), f.px.size());
    EXPECT_EQ(raster->lastText, "2026-12-14(09:05:07)");
    EXPECT_EQ(cap.X(), 0);
    EXPECT_EQ(f.Row(0), "ddGG" + std::string(36, '.')) << "at (0, 0), over its box";
    now.tm_sec = 8;
    const int calls = raster->calls;
    cap.Draw(f.px.data(), f.px.size());
    EXPECT_EQ(raster->lastText, "2026-12-14(09:05:08)");
    EXPECT_EQ(raster->calls, calls + 1);
    EXPECT_EQ(CClockCaption::FormatClock(now).size(), 20u);
}
