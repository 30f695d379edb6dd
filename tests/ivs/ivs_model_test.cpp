// Background model, scene-change measures, segmentation and tracking of the
// detector, on frames and masks built to show each rule.
#include "ivs/ivsdetector.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace {

constexpr int W = IVS_WORK_WIDTH;
constexpr int H = IVS_WORK_HEIGHT;

// A textured YCrCb frame (Y 60..220) with a little deterministic noise.
cv::Mat TexturedFrame(int seed = 1, int noise = 0)
{
    cv::Mat f(H, W, CV_8UC3);
    cv::RNG rng(seed);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int n = noise ? rng.uniform(-noise, noise + 1) : 0;
            const int v = 140 + static_cast<int>(60 * std::sin(x / 7.0) * std::cos(y / 9.0)) + n;
            f.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uint8_t>(v), 128, 128);
        }
    return f;
}

} // namespace

TEST(IVSModel, StaticSceneStaysBackground)
{
    CIVSDetector d;
    const cv::Mat f = TexturedFrame();
    d.InitModel(f, false, false);
    for (int i = 0; i < 20; ++i) {
        d.Update(f, 1, true, false);
        d.Segment(nullptr);
    }
    cv::Mat notZero = d.Matched() != 0;
    EXPECT_EQ(cv::countNonZero(notZero), 0);
    double lo, hi;
    cv::minMaxLoc(d.Weight(0), &lo, &hi);
    EXPECT_NEAR(lo, 1.0, 1e-6);
    EXPECT_EQ(cv::countNonZero(d.FgMask()), 0);
    EXPECT_TRUE(d.Objects().empty());
    // The count grows by one per match and the learning rate follows it.
    EXPECT_EQ(d.Count(0).at<int>(100, 100), 21);
    EXPECT_NEAR(d.LearnRate().at<float>(100, 100), 0.975f / 21 + 0.025f, 1e-6);
}

TEST(IVSModel, UnmatchedPixelReplacesTheWeakestLayer)
{
    CIVSDetector d;
    cv::Mat f = TexturedFrame();
    d.InitModel(f, false, false);
    d.Update(f, 1, true, false);
    // Y jumps by 60: beyond 2.5 standard deviations of layer 0 (variance 100).
    cv::Mat g = f.clone();
    g.at<cv::Vec3b>(50, 60)[0] = cv::saturate_cast<uint8_t>(f.at<cv::Vec3b>(50, 60)[0] + 60);
    d.Update(g, 1, true, false);
    const int L = d.Matched().at<int16_t>(50, 60);
    EXPECT_NE(L, 0);
    EXPECT_EQ(d.Count(L).at<int>(50, 60), 1);
    EXPECT_FLOAT_EQ(d.LearnRate().at<float>(50, 60), 1.0f);
    EXPECT_FLOAT_EQ(d.Mean(L).at<cv::Vec3f>(50, 60)[0], float(g.at<cv::Vec3b>(50, 60)[0]));
    EXPECT_FLOAT_EQ(d.Var(L).at<cv::Vec3f>(50, 60)[1], 100.0f);
    // Weight 0.025 among a dominant layer of about 1: the share is small,
    // and the pixel is foreground.
    EXPECT_LT(d.MatchedWeight().at<float>(50, 60), IVS_FG_THRESHOLD);
    EXPECT_EQ(d.Dominant().at<int16_t>(50, 60), 0);
    // Its neighbour still matched layer 0.
    EXPECT_EQ(d.Matched().at<int16_t>(50, 61), 0);
}

TEST(IVSModel, VarianceFloorsAndCountLimit)
{
    CIVSDetector d;
    const cv::Mat f = TexturedFrame();
    d.InitModel(f, false, false);
    for (int i = 0; i < 810; ++i)
        d.Update(f, 1, true, false);
    EXPECT_EQ(d.Count(0).at<int>(10, 10), 800);
    EXPECT_NEAR(d.LearnRate().at<float>(10, 10), 0.975f / 800 + 0.025f, 1e-7);
    double lo[3];
    std::vector<cv::Mat> planes;
    cv::split(d.Var(0), planes);
    for (int c = 0; c < 3; ++c)
        cv::minMaxLoc(planes[c], &lo[c]);
    EXPECT_FLOAT_EQ(lo[0], 64.0f);
    EXPECT_FLOAT_EQ(lo[1], 25.0f);
    EXPECT_FLOAT_EQ(lo[2], 25.0f);
}

TEST(IVSModel, ObjectModeAgesInMilliseconds)
{
    CIVSDetector d;
    const cv::Mat f = TexturedFrame();
    d.InitModel(f, true, false);
    EXPECT_TRUE(d.IsObjectMode());
    for (int i = 0; i < 3; ++i)
        d.Update(f, 400, true, false);
    EXPECT_EQ(d.Age(0).at<int>(5, 5), 1 + 3 * 400);
}

TEST(IVSMeasures, FlatReferenceGivesRatioOne)
{
    CIVSDetector d;
    cv::Mat flat(H, W, CV_8UC3, cv::Scalar(100, 128, 128));
    d.InitModel(flat, false, true);
    d.Update(TexturedFrame(), 1, false, true);
    EXPECT_DOUBLE_EQ(d.SharpnessRatio(), 1.0);
    double share = 0, ratio = 0;
    EXPECT_FALSE(std::isnan(ratio));
    EXPECT_FALSE(d.CheckFocus(0.3, 0.6, &share, &ratio));
    EXPECT_DOUBLE_EQ(ratio, 1.0);
}

TEST(IVSMeasures, VerdictsAndTheirArguments)
{
    CIVSDetector d;
    const cv::Mat f = TexturedFrame();
    d.InitModel(f, false, true);
    cv::Mat covered = f.clone();
    covered(cv::Rect(0, 0, W * 7 / 10, H)).setTo(cv::Scalar(0, 128, 128));
    d.Update(covered, 1, false, true);
    double r = 0;
    EXPECT_TRUE(d.CheckOcclusion(0.6, &r));
    EXPECT_GT(r, 0.6);
    EXPECT_FALSE(d.CheckOcclusion(0.75, &r));
    EXPECT_FALSE(d.CheckOcclusion(1.5, &r));
    EXPECT_DOUBLE_EQ(r, -1.0);
    double share = 0, ratio = 0;
    EXPECT_FALSE(d.CheckFocus(-0.1, 0.5, &share, &ratio));
    EXPECT_DOUBLE_EQ(share, -1.0);
    // The reference barely takes in a large change.
    EXPECT_NEAR(d.RefY().at<float>(10, 10), f.at<cv::Vec3b>(10, 10)[0], 0.5);
}

TEST(IVSMeasures, BlurLowersSharpnessAndChangesBlocks)
{
    CIVSDetector d;
    cv::Mat grating(H, W, CV_8UC3);
    for (int x = 0; x < W; ++x)
        grating.col(x).setTo(cv::Scalar((x / 4) % 2 ? 220 : 60, 128, 128));
    d.InitModel(grating, false, true);
    cv::Mat blurred;
    cv::GaussianBlur(grating, blurred, cv::Size(0, 0), 1.0, 1.0, cv::BORDER_REPLICATE);
    d.Update(blurred, 1, false, true);
    double share = 0, ratio = 0;
    EXPECT_TRUE(d.CheckFocus(0.3, 0.6, &share, &ratio));
    EXPECT_LT(ratio, 0.6);
    EXPECT_DOUBLE_EQ(share, 1.0);
    // Under the occlusion share of index 1.
    EXPECT_FALSE(d.CheckOcclusion(0.6, nullptr));
}

TEST(IVSMeasures, NoReferenceWithoutSceneDetection)
{
    CIVSDetector d;
    const cv::Mat f = TexturedFrame();
    d.InitModel(f, false, false);
    d.Update(f, 1, true, false);
    EXPECT_EQ(cv::countNonZero(d.RefY()), 0);
}

// --- tracking on injected masks

namespace {

// Runs the tracking steps on a foreground mask of the given rectangles.
void TrackMask(CIVSDetector& d, const std::vector<cv::Rect>& rects)
{
    d.FgMask().setTo(0);
    for (const cv::Rect& r : rects)
        d.FgMask()(r).setTo(255);
    d.WorkMask().setTo(0);
    d.Track();
}

} // namespace

TEST(IVSTracking, RegionAndObjectSizeLimits)
{
    struct Case {
        cv::Rect region;
        size_t objects;
        double area;
    };
    // A region needs 16 pixels; after two 5x5 dilations and a 3x3 erosion
    // an object needs 64 (regions in the corner grow to one side only).
    const Case cases[] = {
        {cv::Rect(100, 100, 5, 3), 0, 0},  // 15 px: dropped as a region
        {cv::Rect(100, 100, 4, 4), 1, 100}, // 16 px: 10 x 10 after growing
        {cv::Rect(0, 0, 6, 4), 0, 0},      // grows to 9 x 7 = 63
        {cv::Rect(0, 0, 5, 5), 1, 64},     // grows to 8 x 8 = 64
    };
    for (const Case& c : cases) {
        CIVSDetector d;
        TrackMask(d, {c.region});
        ASSERT_EQ(d.Objects().size(), c.objects) << c.region;
        if (c.objects) {
            EXPECT_DOUBLE_EQ(d.Objects()[0].dArea, c.area) << c.region;
        }
    }
}

TEST(IVSTracking, NearObjectsMerge)
{
    // Each region grows by 3 px per side; rectangles whose gap is at most
    // 7 pixels (left - right <= 8) are one object.
    const struct {
        int gap;
        size_t objects;
    } cases[] = {{12, 1}, {13, 1}, {14, 2}, {20, 2}};
    for (const auto& c : cases) {
        CIVSDetector d;
        const cv::Rect a(50, 50, 10, 10), b(60 + c.gap, 50, 10, 10);
        TrackMask(d, {a, b});
        ASSERT_EQ(d.Objects().size(), c.objects) << c.gap;
        if (c.objects == 1) {
            EXPECT_DOUBLE_EQ(d.Objects()[0].dArea, 2 * 16.0 * 16.0) << c.gap;
        }
    }
}

TEST(IVSTracking, MovingOrStill)
{
    struct Case {
        int width;       // region width (object grows by 6)
        double sens;     // object sensitivity value
        int grow;        // right edge moves by this much in the last frame
        int expectMove;  // 1 moving, 2 still
    };
    const Case cases[] = {
        {10, 0.5, 0, 2},  // unchanged
        {10, 0.5, 1, 2},  // centre +0.5 <= 0.5
        {10, 0.5, 2, 1},  // centre +1 > 0.5
        {24, 0.0, 1, 1},  // 30 wide: tolerance min(0.6, 0) = 0
        {24, 1.0, 1, 2},  // tolerance 0.6
    };
    for (const Case& c : cases) {
        CIVSDetector d;
        d.m_dObjectSensitivity = c.sens;
        const cv::Rect r(100, 100, c.width, 20);
        TrackMask(d, {r});
        TrackMask(d, {r});
        EXPECT_EQ(d.Objects().at(0).nMove, 1) << "a first match is always moving";
        TrackMask(d, {cv::Rect(r.x, r.y, r.width + c.grow, r.height)});
        ASSERT_EQ(d.Objects().size(), 1u);
        EXPECT_EQ(d.Objects()[0].nMove, c.expectMove) << c.width << " " << c.sens << " " << c.grow;
    }
}

TEST(IVSTracking, AreaChangeMeansMoving)
{
    CIVSDetector d;
    d.m_dObjectSensitivity = 1.0;
    const cv::Rect r(100, 100, 30, 30);
    TrackMask(d, {r});
    TrackMask(d, {r});
    TrackMask(d, {r});
    EXPECT_EQ(d.Objects().at(0).nMove, 2);
    // Same centre, 36 x 36 -> 48 x 48 (area +1008 > 400).
    TrackMask(d, {cv::Rect(94, 94, 42, 42)});
    EXPECT_EQ(d.Objects().at(0).nMove, 1);
}

TEST(IVSTracking, StillCounterJumpsAndFalls)
{
    CIVSDetector d;
    const cv::Rect r(100, 100, 10, 10);
    TrackMask(d, {r});
    TrackMask(d, {r});
    std::vector<int> still;
    for (int i = 0; i < 16; ++i) {
        TrackMask(d, {r});
        still.push_back(d.Objects().at(0).sStill);
    }
    EXPECT_EQ(still[13], 14);
    EXPECT_EQ(still[14], 35); // the 15th still frame
    EXPECT_EQ(still[15], 35);
    // Moving frames (the object shifts back and forth by 2) count it down.
    int moving = 0;
    while (d.Objects().at(0).sStill >= 15 && moving < 100) {
        TrackMask(d, {cv::Rect(r.x + (moving % 2 ? 0 : 2), r.y, r.width, r.height)});
        ++moving;
    }
    EXPECT_EQ(moving, 21);
}

TEST(IVSTracking, LifeAfterVanishing)
{
    for (bool stationary : {false, true}) {
        CIVSDetector d;
        d.m_nInterval = 60;
        const cv::Rect r(100, 100, 10, 10);
        if (stationary)
            d.FgAgeForTest().setTo(1000);
        for (int i = 0; i < 20; ++i)
            TrackMask(d, {r});
        ASSERT_EQ(d.Objects().size(), 1u);
        EXPECT_EQ(d.Objects()[0].nState, stationary ? 3 : 2);
        EXPECT_EQ(d.Objects()[0].sLife, stationary ? 30 : 10);
        int carried = 0, reported = 0;
        std::vector<cv::Rect> motion, objects;
        std::vector<int> kinds;
        d.ExtractResults(motion, objects, kinds);
        for (int i = 0; i < 40 && !d.Objects().empty(); ++i) {
            TrackMask(d, {});
            if (d.Objects().empty())
                break;
            ++carried;
            motion.clear();
            d.ExtractResults(motion, objects, kinds);
            reported += objects.empty() ? 0 : 1;
        }
        EXPECT_EQ(carried, stationary ? 29 : 9);
        // Only a stationary object goes on being reported.
        EXPECT_EQ(reported, stationary ? 29 : 0);
    }
}

TEST(IVSTracking, StationarityNeedsForeground)
{
    CIVSDetector d;
    d.m_nInterval = 1000;
    d.m_dStationaryShare = 0.8;
    CIVSObject o;
    o.rect = cv::Rect(10, 10, 10, 10);
    d.FgMask().setTo(0);
    EXPECT_EQ(d.MeasureStationarity(o), 0.0); // F = 0: not stationary, no NaN
    d.FgMask()(o.rect).setTo(255);
    d.FgAgeForTest().setTo(0);
    d.FgAgeForTest()(cv::Rect(10, 10, 10, 8)).setTo(1001);
    EXPECT_DOUBLE_EQ(d.MeasureStationarity(o), 1000.0 * 80 / (100 * 0.8)); // exactly 0.8 old
}

TEST(IVSTracking, RectsOverlapTolerance)
{
    uint8_t x = 0, y = 0;
    // A gap of 7 pixels between 9 and 17 is within tolerance 8; 8 is not.
    CIVSDetector::RectsOverlap({0, 0}, {9, 9}, {17, 0}, {20, 9}, &x, &y, 8);
    EXPECT_EQ(x, 1);
    CIVSDetector::RectsOverlap({0, 0}, {9, 9}, {18, 0}, {20, 9}, &x, &y, 8);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 1);
}

TEST(IVSSegment, BorderIsClearedAndNoiseIsNotForeground)
{
    CIVSDetector d;
    const cv::Mat f = TexturedFrame(1, 2);
    d.InitModel(f, false, false);
    for (int i = 0; i < 30; ++i) {
        d.Update(TexturedFrame(i + 2, 2), 1, true, false);
        d.Segment(nullptr);
    }
    EXPECT_TRUE(d.Objects().empty());
    // A bright square over the frame, also across the border.
    cv::Mat g = TexturedFrame(99, 2);
    g(cv::Rect(0, 100, 60, 40)).setTo(cv::Scalar(250, 90, 170));
    d.Update(g, 1, true, false);
    d.Segment(nullptr);
    EXPECT_EQ(cv::countNonZero(d.FgMask().col(0)), 0);
    EXPECT_EQ(cv::countNonZero(d.FgMask().col(1)), 0);
    EXPECT_GT(cv::countNonZero(d.FgMask()(cv::Rect(2, 100, 58, 40))), 1500);
}

// A shadow (Y darkened by a quarter, colour kept) leaves the foreground; the
// same darkening with a change of colour stays. Both builds of the detector
// agree on the mask.
TEST(IVSSegment, ShadowLeavesTheForegroundAndColourChangeStays)
{
    const cv::Rect shadow(40, 60, 60, 60), object(200, 60, 60, 60);
    cv::Mat masks[2];
    for (int plain = 0; plain < 2; ++plain) {
        CIVSDetector d;
        d.m_bPlainUpdate = plain != 0;
        d.InitModel(TexturedFrame(1, 2), false, false);
        for (int i = 0; i < 10; ++i) {
            d.Update(TexturedFrame(i + 2, 2), 1, true, false);
            d.Segment(nullptr);
        }
        cv::Mat g = TexturedFrame(50, 2);
        for (const cv::Rect& r : {shadow, object})
            for (int y = r.y; y < r.y + r.height; ++y)
                for (int x = r.x; x < r.x + r.width; ++x) {
                    cv::Vec3b& p = g.at<cv::Vec3b>(y, x);
                    p[0] = cv::saturate_cast<uint8_t>(p[0] * 0.75);
                    if (r == object)
                        p[1] = 160;
                }
        d.Update(g, 1, true, false);
        d.Segment(nullptr);
        EXPECT_EQ(cv::countNonZero(d.FgMask()(shadow)), 0) << "plain " << plain;
        EXPECT_GT(cv::countNonZero(d.FgMask()(object)), 3000) << "plain " << plain;
        masks[plain] = d.FgMask().clone();
    }
    EXPECT_EQ(cv::countNonZero(masks[0] != masks[1]), 0);
}
