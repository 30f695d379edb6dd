// The model's whole state over 300 frames of generated clips: every layer
// image, the masks, the rate map and the objects, hashed in their logical
// form (one image per layer and quantity). The state after every one of the
// 300 frames was checked equal to that of the straightforward per-layer
// implementation; these digests lock it, so a faster update must keep the
// model bit for bit.
#include "ivs/ivsdetector.h"
#include "tests/support/ivs/ivsclips.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <ostream>
#include <string>

namespace {

// A 64-bit multiply-xor hash over 8-byte words (the images are many
// megabytes a frame; a byte-wise hash would dominate the test).
struct Fnv {
    uint64_t h = 1469598103934665603ull;
    void Word(uint64_t w)
    {
        h = (h ^ w) * 0x100000001b3ull;
        h ^= h >> 29;
    }
    void Add(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            std::memcpy(&w, b + i, 8);
            Word(w);
        }
        uint64_t tail = 0;
        std::memcpy(&tail, b + i, n - i);
        Word(tail ^ (uint64_t(n) << 56));
    }
    void Add(const cv::Mat& m, int type)
    {
        cv::Mat c = m;
        if (m.type() != type)
            m.convertTo(c, type);
        if (!c.isContinuous())
            c = c.clone();
        const int dims[2] = {c.rows, c.cols};
        Add(dims, sizeof dims);
        Add(c.data, c.total() * c.elemSize());
    }
    template <typename T> void AddValue(T v) { Add(&v, sizeof v); }
};

// The images the model's layers are copied into, one per element type and
// kept from one call to the next: a new image of a few hundred kilobytes for
// every layer and quantity costs the sanitizers' allocator more than the copy.
using Scratch = std::map<int, cv::Mat>;

void HashState(Fnv& f, CIVSDetector& d, Scratch& scratch)
{
    for (int k = 0; k < IVS_LAYERS; ++k) {
        cv::Mat& s1 = scratch[CV_32F];
        d.Weight(k, s1);
        f.Add(s1, CV_32F);
        cv::Mat& s3 = scratch[CV_32FC3];
        d.Mean(k, s3);
        f.Add(s3, CV_32FC3);
        d.Var(k, s3);
        f.Add(s3, CV_32FC3);
        cv::Mat& si = scratch[CV_32S];
        d.Count(k, si);
        f.Add(si, CV_32S);
        d.Age(k, si);
        f.Add(si, CV_32S);
    }
    cv::Mat& s = scratch[CV_16S];
    d.Matched(s);
    f.Add(s, CV_16S);
    d.Dominant(s);
    f.Add(s, CV_16S);
    f.Add(d.MatchedWeight(), CV_32F);
    f.Add(d.LearnRate(), CV_32F);
    f.Add(d.RateMap(), CV_32F);
    f.Add(d.FgAge(), CV_32S);
    f.Add(d.RefY(), CV_32F);
    f.Add(d.Background8(), CV_8UC3);
    for (cv::Mat* m : {&d.FgMask(), &d.ObjMask(), &d.WorkMask(), &d.MovedMask()})
        f.Add(*m, CV_8U);
    f.AddValue(d.ChangedPixels());
    f.AddValue(d.SharpnessRatio());
    for (const CIVSObject& o : d.Objects()) {
        const int v[] = {o.rect.x, o.rect.y, o.rect.width, o.rect.height, o.nMatch, o.nMove, o.sAge, o.sLife,
                         o.sStill, o.nState, o.nKind};
        f.Add(v, sizeof v);
        f.AddValue(o.dArea);
        f.AddValue(o.dStationarity);
    }
}

struct Case {
    ivsclip::Scenario scenario;
    bool objectMode;
    bool plain;  // the update one pixel at a time, else eight at a time (where the processor has AVX2)
    uint64_t digest;
};

// Both builds of the update on each clip, each its own test so that the four
// runs (each long under the sanitizers) go side by side.
const Case kCases[] = {
    {ivsclip::Scenario::Left, true, false, 0xf85bf2ff0b05853full},
    {ivsclip::Scenario::Left, true, true, 0xf85bf2ff0b05853full},
    {ivsclip::Scenario::Cover80, false, false, 0x8ad8ff32198d8c9bull},
    {ivsclip::Scenario::Cover80, false, true, 0x8ad8ff32198d8c9bull},
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << ivsclip::ScenarioName(c.scenario) << (c.plain ? ", one pixel at a time" : ", eight pixels at a time");
}

class IVSModelHash : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(IVSModelHash, StateOverThreeHundredFramesIsUnchanged)
{
    const Case& c = GetParam();
    const ivsclip::Clip clip = ivsclip::MakeClip(c.scenario, 320, 240, 300, 100, 100);
    CIVSDetector d;
    d.m_bPlainUpdate = c.plain;
    d.m_nInterval = c.objectMode ? 5000 : 60;
    Fnv f;
    Scratch scratch;
    cv::Mat ycc;
    std::vector<cv::Rect> motion, objects;
    std::vector<int> kinds;
    for (size_t i = 0; i < clip.frames.size(); ++i) {
        const cv::Mat bgr(240, 320, CV_8UC3, const_cast<uint8_t*>(clip.frames[i].data()), size_t(clip.stride));
        cv::cvtColor(bgr, ycc, cv::COLOR_RGB2YCrCb);
        if (i == 0) {
            d.InitModel(ycc, c.objectMode, true);
        } else {
            d.Update(ycc, c.objectMode ? 100 : 1, true, true);
            d.Segment(nullptr);
            motion.clear();
            d.ExtractResults(motion, objects, kinds);
            f.AddValue(motion.size());
            f.AddValue(objects.size());
        }
        // The whole state every 5th frame and at the end (the model is
        // large; a hash every frame makes the test slow under sanitizers).
        if (i % 5 == 0 || i + 1 == clip.frames.size())
            HashState(f, d, scratch);
    }
    EXPECT_EQ(f.h, c.digest) << ivsclip::ScenarioName(c.scenario);
}

INSTANTIATE_TEST_SUITE_P(Clips, IVSModelHash, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(ivsclip::ScenarioName(info.param.scenario)) +
                                    (info.param.plain ? "_one_pixel_at_a_time" : "_eight_pixels_at_a_time");
                         });
