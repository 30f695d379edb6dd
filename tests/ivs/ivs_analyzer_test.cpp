// The analyzer's settings as they apply to the working images (area mask,
// minimum size, thresholds), the votes, and the drawing of results.
#include "ivs/ivsanalyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// Counts the set mask pixels inside r. Callers compare it with the count over the whole mask: when
// both equal the area of r, the mask is exactly that rectangle.
int MaskCount(const cv::Mat& m, const cv::Rect& r) { return cv::countNonZero(m(r)); }

// Reads a packed three-byte pixel as blue, green, red. It is true only for pure red (0, 0, 255),
// the colour of the drawn rectangles and texts.
bool IsRed(const std::vector<uint8_t>& pic, int stride, int x, int y)
{
    const uint8_t* p = &pic[size_t(y) * stride + size_t(x) * 3];
    return p[0] == 0 && p[1] == 0 && p[2] == 255;
}

} // namespace

// Each zone is given in picture pixels and must come back in the 320x240 working image, with its
// own x and y factors. For example, at 704x480 the left edge 10 becomes 10 * 320 / 704 = 4.5,
// taken down to 4, and the top edge 10 becomes 10 * 240 / 480 = 5.
TEST(IVSAnalyzer, ZoneMappingFollowsTheScale)
{
    struct Case {
        int w, h;
        IVSRect in;
        IVSRect out; // working pixels
    };
    const Case cases[] = {
        {352, 240, {0, 0, 351, 239}, {0, 0, 319, 239}},
        {352, 240, {110, 10, 219, 20}, {100, 10, 199, 20}},
        {704, 480, {10, 10, 110, 60}, {4, 5, 50, 30}},
        // The bottom 11 % of 1080p is searched (an integer factor of 4 put
        // it below the working image).
        {1920, 1080, {0, 961, 1919, 1079}, {0, 213, 319, 239}},
        {176, 144, {0, 0, 175, 143}, {0, 0, 319, 239}},
        {176, 144, {88, 72, 175, 143}, {160, 120, 319, 239}},
        // Partly outside the picture: clamped to the working image.
        {704, 480, {600, 400, 900, 700}, {272, 200, 319, 239}},
    };
    for (const Case& c : cases) {
        CIVSAnalyzer a(c.w, c.h);
        ASSERT_TRUE(a.IsCreated());
        CIVSMotionParams m;
        m.arrRects = {c.in};
        a.SetupDetection(&m, nullptr);
        ASSERT_EQ(a.MotionParams().arrRects.size(), 1u);
        EXPECT_EQ(a.MotionParams().arrRects[0], c.out) << c.w << "x" << c.h;
        // The expected zone as a cv::Rect. Its right and bottom edges are inclusive, so 1 is added
        // to each side.
        const cv::Rect r(c.out.left, c.out.top, c.out.right - c.out.left + 1, c.out.bottom - c.out.top + 1);
        EXPECT_EQ(cv::countNonZero(a.AreaMask()), r.area()) << c.w << "x" << c.h;
        EXPECT_EQ(MaskCount(a.AreaMask(), r), r.area());
    }
}

// Missing and foreign rectangles both go into the one area mask. Two 10x10 zones give 100 + 100 =
// 200 set pixels. With no zones at all, every working pixel is set.
TEST(IVSAnalyzer, AreaListsAndWholePicture)
{
    CIVSAnalyzer a(320, 240);
    CIVSObjectParams o;
    a.SetupDetection(nullptr, &o);
    EXPECT_EQ(cv::countNonZero(a.AreaMask()), IVS_WORK_PIXELS); // no rectangles: everything
    o.arrMissingRects = {{0, 0, 9, 9}};
    o.arrForeignRects = {{100, 100, 109, 109}};
    a.SetupDetection(nullptr, &o);
    EXPECT_EQ(cv::countNonZero(a.AreaMask()), 200);
}

// Sensitivity -1, 0 and 1 set every derived value. The table's numbers fit these forms: the match
// threshold is (2.5 - 0.5 s) squared (9, 6.25, 4), the object sensitivity is (s + 1) / 2, and the
// shares fall by 0.15 for each unit of s.
TEST(IVSAnalyzer, DerivedThresholds)
{
    const struct {
        double s, match, objSens, share, a, b, x;
    } cases[] = {
        {-1.0, 9.0, 0.0, 0.95, 0.45, 0.7, 0.75},
        {0.0, 6.25, 0.5, 0.8, 0.3, 0.6, 0.6},
        {1.0, 4.0, 1.0, 0.65, 0.15, 0.5, 0.45},
    };
    for (const auto& c : cases) {
        CIVSAnalyzer an(320, 240);
        CIVSMotionParams m;
        m.dSensitivity = c.s;
        CIVSObjectParams o;
        o.dSensitivity = c.s;
        o.nInterval = 5000;
        an.SetupDetection(&m, &o);
        // The focus and occlusion sensitivities are passed by pointer and set apart from
        // SetupDetection.
        an.SetFocusSensitivity(&c.s);
        an.SetOcclusionSensitivity(&c.s);
        EXPECT_FLOAT_EQ(an.Detector()->m_fMatchThreshold, float(c.match));
        EXPECT_DOUBLE_EQ(an.Detector()->m_dObjectSensitivity, c.objSens);
        EXPECT_NEAR(an.Detector()->m_dStationaryShare, c.share, 1e-12);
        EXPECT_EQ(an.Detector()->m_nInterval, 5000);
        EXPECT_NEAR(an.FocusShare(), c.a, 1e-12);
        EXPECT_NEAR(an.FocusSharpness(), c.b, 1e-12);
        EXPECT_NEAR(an.OcclusionShare(), c.x, 1e-12);
    }
}

// A region is dropped only when both of its sides, scaled to picture pixels, are at most the
// minimum. For example, 10 * 2.2 = 22 <= 22 and 10 * 2 = 20 <= 20 drop it, while a minimum width
// of 21 keeps it.
TEST(IVSAnalyzer, MinimumSizeBothSidesInPicturePixels)
{
    const struct {
        cv::Rect r;
        int minW, minH;
        double fx, fy;
        bool dropped;
    } cases[] = {
        {{0, 0, 10, 10}, 0, 0, 1, 1, false},
        {{0, 0, 10, 10}, 10, 10, 1, 1, true},
        {{0, 0, 10, 11}, 10, 10, 1, 1, false}, // one side above: kept
        {{0, 0, 10, 10}, 22, 20, 2.2, 2, true}, // 22 x 20 picture pixels at D1
        {{0, 0, 10, 10}, 21, 20, 2.2, 2, false},
        {{0, 0, 10, 10}, 6, 6, 0.55, 0.6, true}, // QCIF: 5.5 x 6 picture pixels
    };
    for (const auto& c : cases)
        EXPECT_EQ(CIVSAnalyzer::IsBelowMinimum(c.r, c.minW, c.minH, c.fx, c.fy), c.dropped) << c.r << " " << c.minW;
}

// Only the result of the last vote is checked. It is raised when at least two of the last four
// votes were true: {1, 0, 0, 1} raises, while {1, 0, 0, 0, 1} does not, as its first vote has left
// the window.
TEST(IVSAnalyzer, TwoOfFourVotes)
{
    const struct {
        std::vector<int> seq; // oldest first
        bool raised;
    } cases[] = {
        {{1}, false},          {{1, 1}, true},       {{1, 0, 1, 0}, true}, {{0, 1, 0, 1}, true},
        {{0, 0, 0, 1}, false}, {{1, 0, 0, 0}, false}, {{1, 0, 0, 1}, true}, {{1, 0, 0, 0, 1}, false},
    };
    for (const auto& c : cases) {
        // The four-entry history starts all false for each sequence.
        uint8_t votes[4] = {};
        bool r = false;
        for (int v : c.seq)
            r = CIVSAnalyzer::Vote(votes, v != 0);
        EXPECT_EQ(r, c.raised) << ::testing::PrintToString(c.seq);
    }
}

// With no motion or object settings, only the focus check runs, so changing frames never raise
// motion or objects.
TEST(IVSAnalyzer, OnlyFocusRunsNoSegmentation)
{
    CIVSAnalyzer a(320, 240);
    const double s = 0.0;
    a.SetupDetection(nullptr, nullptr);
    a.SetFocusSensitivity(&s);
    std::vector<uint8_t> pic(320 * 240 * 3, 100);
    for (int i = 0; i < 5; ++i) {
        // Every seventh byte is rewritten with a new value on each frame, so consecutive frames
        // differ.
        for (size_t k = 0; k < pic.size(); k += 7)
            pic[k] = uint8_t(i * 50);
        a.ProcessFrame(i * 100, nullptr, pic.data());
        EXPECT_EQ(a.GetResult()->bMotion, 0);
        EXPECT_EQ(a.GetResult()->bObject, 0);
    }
    EXPECT_GE(a.GetResult()->dSharpnessRatio, 0.0);
}

// p1 and p2 are opposite corners of the drawn outline. The middle of its top edge is red and its
// centre is not, so the rectangle is outlined, not filled. Near the right and bottom borders, the
// corners stop one pixel short of the last column and row.
TEST(IVSDraw, MotionRectangleCornersAndEdges)
{
    struct Case {
        int w, h;
        cv::Rect r;
        cv::Point p1, p2;
    };
    const Case cases[] = {
        {704, 480, {10, 10, 20, 20}, {13, 12}, {72, 66}},
        {320, 240, {0, 50, 20, 20}, {1, 46}, {23, 73}},     // left edge drawn from 1
        {320, 240, {300, 220, 20, 20}, {296, 216}, {318, 238}}, // right and bottom edges
    };
    for (const Case& c : cases) {
        CIVSAnalyzer a(c.w, c.h);
        CIVSMotionParams m;
        a.SetupDetection(&m, nullptr);
        // Rows are padded to a multiple of 4 bytes. 320 * 3 = 960 needs no padding.
        const int stride = (c.w * 3 + 3) & ~3;
        std::vector<uint8_t> pic(size_t(stride) * c.h, 128);
        CIVSFrameResult res;
        res.bMotion = 1;
        res.arrMotionRects = {c.r};
        a.DrawResult(&res, pic.data(), stride);
        EXPECT_TRUE(IsRed(pic, stride, c.p1.x, c.p1.y)) << c.r;
        EXPECT_TRUE(IsRed(pic, stride, c.p2.x, c.p2.y)) << c.r;
        EXPECT_TRUE(IsRed(pic, stride, (c.p1.x + c.p2.x) / 2, c.p1.y)) << c.r;
        EXPECT_FALSE(IsRed(pic, stride, (c.p1.x + c.p2.x) / 2, (c.p1.y + c.p2.y) / 2)) << c.r;
    }
}

// An occlusion flag in the result draws the red text in the top-left band only when occlusion
// detection was switched on. The object rectangle is drawn yellow either way.
TEST(IVSDraw, ObjectsYellowTextsRedOnlyWhenOn)
{
    for (bool occlusionOn : {false, true}) {
        CIVSAnalyzer a(320, 240);
        const double s = 0.0;
        a.SetupDetection(nullptr, nullptr);
        if (occlusionOn)
            a.SetOcclusionSensitivity(&s);
        std::vector<uint8_t> pic(320 * 240 * 3, 128);
        CIVSFrameResult res;
        res.bOcclusion = 1;
        res.bObject = 1;
        res.arrObjectRects = {cv::Rect(100, 100, 30, 30)};
        res.arrObjectKinds = {3};
        a.DrawResult(&res, pic.data(), 960);
        // The object's top-left corner at (100, 100), with a stride of 960 = 320 * 3.
        const uint8_t* y = &pic[100 * 960 + 100 * 3];
        EXPECT_EQ(y[0], 0);
        EXPECT_EQ(y[1], 255);
        EXPECT_EQ(y[2], 255);
        int red = 0;
        for (int row = 5; row < 25; ++row)
            for (int x = 0; x < 200; ++x)
                red += IsRed(pic, 960, x, row);
        // More than 50 red pixels in rows 5 to 24 count as the text being drawn.
        EXPECT_EQ(red > 50, occlusionOn);
    }
}

// Icons in place of the texts, shown on three frames of every four; the two
// counters are the program's, so two analyzers share them. A picture that
// is not 24/32 bits with sides a multiple of 4 builds no icon.
TEST(IVSDraw, OcclusionAndFocusIconsBlink)
{
    // A 16x12 icon at 32 bits; each row is 64 bytes.
    const int iw = 16, ih = 12;
    std::vector<uint8_t> bits(size_t(iw) * 4 * ih, 0);
    for (int y = 0; y < ih; ++y)
        for (int x = 0; x < iw; ++x)
            if (x >= 4) { // the first 4 columns are black: left out by the mask
                uint8_t* p = &bits[(size_t(y) * iw + size_t(x)) * 4];
                p[0] = 200, p[1] = 10, p[2] = 20; // B, G, R
            }
    BITMAP bm;
    bm.bmWidth = iw;
    bm.bmHeight = ih;
    bm.bmWidthBytes = iw * 4;
    bm.bmBitsPixel = 32;

    // These are refused: a width of 15, which is not a multiple of 4, 16 bits per pixel, and bits
    // one byte short. The analyzer is left with no icon.
    CIVSAnalyzer probe(320, 240);
    BITMAP odd = bm;
    odd.bmWidth = 15;
    EXPECT_FALSE(probe.SetOcclusionIcon(&odd, bits.data(), bits.size()));
    BITMAP deep = bm;
    deep.bmBitsPixel = 16;
    EXPECT_FALSE(probe.SetOcclusionIcon(&deep, bits.data(), bits.size()));
    EXPECT_FALSE(probe.SetOcclusionIcon(&bm, bits.data(), bits.size() - 1)) << "bits short of the picture";
    EXPECT_FALSE(probe.HasOcclusionIcon());

    CIVSAnalyzer a(320, 240), b(320, 240);
    const double s = 0.0;
    for (CIVSAnalyzer* x : {&a, &b}) {
        x->SetupDetection(nullptr, nullptr);
        x->SetOcclusionSensitivity(&s);
        x->SetFocusSensitivity(&s);
        ASSERT_TRUE(x->SetOcclusionIcon(&bm, bits.data(), bits.size()));
        ASSERT_TRUE(x->SetFocusIcon(&bm, bits.data(), bits.size()));
    }
    CIVSFrameResult res;
    res.bOcclusion = 1;
    res.bLostFocus = 1;
    // True where the icon's colour was copied into the 24-bit picture.
    auto iconAt = [](const std::vector<uint8_t>& pic, int x, int y) {
        const uint8_t* p = &pic[size_t(y) * 960 + size_t(x) * 3];
        return p[0] == 200 && p[1] == 10 && p[2] == 20;
    };
    // Occlusion: (318 - 16, 232 - 12); focus: (160 - 8, 120 - 6).
    std::string occl, focus;
    for (int i = 0; i < 8; ++i) {
        std::vector<uint8_t> pic(320 * 240 * 3, 128);
        (i % 2 ? b : a).DrawResult(&res, pic.data(), 960);
        // Column 302 + 4 is the occlusion icon's first column that is not black. 152 + 15 and 114
        // + 11 are the focus icon's last column and row.
        occl += iconAt(pic, 302 + 4, 220) ? '1' : '0';
        focus += iconAt(pic, 152 + 15, 114 + 11) ? '1' : '0';
        EXPECT_EQ(pic[size_t(220) * 960 + 302 * 3], 128) << "black icon pixels are not drawn";
        int red = 0;
        for (int row = 5; row < 45; ++row)
            for (int x = 0; x < 200; ++x)
                red += IsRed(pic, 960, x, row);
        EXPECT_EQ(red, 0) << "no texts while icons are set";
    }
    // One hidden frame in every four, whichever analyzer draws it.
    for (const std::string* seq : {&occl, &focus}) {
        // Two hidden frames in eight, with the same four-frame pattern in each half.
        EXPECT_EQ(std::count(seq->begin(), seq->end(), '0'), 2) << *seq;
        EXPECT_EQ(seq->substr(0, 4), seq->substr(4)) << *seq;
    }
    // Without its icon the text comes back on every frame.
    a.SetOcclusionIcon(nullptr, nullptr, 0);
    std::vector<uint8_t> pic(320 * 240 * 3, 128);
    a.DrawResult(&res, pic.data(), 960);
    int red = 0;
    for (int row = 5; row < 25; ++row)
        for (int x = 0; x < 200; ++x)
            red += IsRed(pic, 960, x, row);
    EXPECT_GT(red, 50);
}
