// The IVS render filter: events and callbacks, replays from the stored
// results, the reset after a forward jump, and the guards on its input.
#include "ivs/ivsfilter.h"
#include "tests/ivs/ivs_clip_runner.h"

#include <gtest/gtest.h>

using namespace ivsclip;

namespace {

// Keeps the event index passed to each result callback, in call order, so a test can compare the
// whole sequence at once.
struct Recorder {
    std::vector<int> calls;
    // The filter passes back the pUser given to SetResultCallback, so the cast recovers the
    // Recorder. The filter pointer is ignored.
    static void Callback(int nEvent, void* pUser, CIVSFilter*) { static_cast<Recorder*>(pUser)->calls.push_back(nEvent); }
};

// The base timestamp. Tests add 100 per frame, so frame i lands at kT0 + 100 * i; for example,
// frame 3 lands at kT0 + 300.
constexpr int64_t kT0 = 5000000;

// The entering square: frames 0-2 show nothing, motion from frame 3 on.
const Clip& EnterClip()
{
    // Built once on first use and shared by every test that reads it.
    static const Clip clip = MakeClip(Scenario::Enter, 320, 240, 12);
    return clip;
}

// Runs one frame through Process and returns its result. The frame is copied first because Process
// may draw into the buffer, and the stored clip must stay unchanged for later comparisons. The
// copy goes to pOut when one is given.
int Feed(CIVSFilter& f, const Clip& clip, size_t i, int64_t t, std::vector<uint8_t>* pOut = nullptr)
{
    std::vector<uint8_t> pic = clip.frames[i];
    const int r = f.Process(clip.width, clip.height, t, clip.PictureSize(), pic.data(), 0, nullptr);
    if (pOut)
        *pOut = std::move(pic);
    return r;
}

// The filter detecting motion, its results told to rec, given the entering
// clip's first eight frames 100 ms apart.
void MotionOverEnterClip(CIVSFilter& f, Recorder& rec)
{
    f.Initialize();
    f.SetMotionDetection(1, 0, 0, nullptr);
    f.SetResultCallback(&Recorder::Callback, &rec);
    // Eight frames 100 apart. Frames 3..7 carry motion, which puts motion records at kT0 + 300
    // through kT0 + 700.
    for (size_t i = 0; i < 8; ++i)
        Feed(f, EnterClip(), i, kT0 + int64_t(i) * 100);
}

} // namespace

// Registration is explicit: RegisterIVSFilter must run before FindByShortName can find the class.
// The created filter starts with no modes after Initialize.
TEST(IVSFilter, RegisteredByExplicitCall)
{
    RegisterIVSFilter();
    CKDRenderFilterClass* cls = CKDRenderFilterClass::FindByShortName("IVS");
    ASSERT_NE(cls, nullptr);
    EXPECT_STREQ(cls->className, "CIVSFilter");
    CKDRenderFilter* p = cls->CreateObject();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetRenderFilterClass(), &CIVSFilter::classCIVSFilter);
    p->Initialize();
    EXPECT_EQ(static_cast<CIVSFilter*>(p)->GetModes(), 0u);
    p->Uninitialize();
    // The object returned by CreateObject is owned by the caller, which deletes it after
    // Uninitialize.
    delete p;
}

// With no mode set, Process still returns 1. It leaves each picture byte for byte equal, creates
// no analyzer and stores no results.
TEST(IVSFilter, NoModeLeavesFramesUntouched)
{
    CIVSFilter f;
    f.Initialize();
    std::vector<uint8_t> out;
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(Feed(f, EnterClip(), i, kT0 + int64_t(i) * 100, &out), 1);
        EXPECT_EQ(out, EnterClip().frames[i]);
    }
    EXPECT_EQ(f.GetAnalyzer(), nullptr);
    EXPECT_EQ(f.GetResultCount(), 0);
}

TEST(IVSFilter, SettingsMadeAfterTheFirstFramesStillApply)
{
    // The analyzer is made by the first frame that has a mode to run.
    CIVSFilter f;
    f.Initialize();
    Feed(f, EnterClip(), 0, kT0);
    f.SetMotionDetection(1, 0, 0, nullptr);
    for (size_t i = 1; i < 8; ++i)
        Feed(f, EnterClip(), i, kT0 + int64_t(i) * 100);
    EXPECT_GT(f.GetResultCount(), 0);
}

// Each refused index returns 0 and adds no mode. Each accepted call returns 1 and ORs its kind
// into GetModes.
TEST(IVSFilter, SettingIndicesOutOfRange)
{
    CIVSFilter f;
    f.Initialize();
    EXPECT_EQ(f.SetMotionDetection(3, 0, 0, nullptr), 0);
    EXPECT_EQ(f.SetMotionDetection(-1, 0, 0, nullptr), 0);
    EXPECT_EQ(f.SetForeignObjectDetection(1, 5, 0, 0, nullptr), 0);
    EXPECT_EQ(f.SetMissingObjectDetection(1, -1, 0, 0, nullptr), 0);
    EXPECT_EQ(f.SetFocusDetection(3), 0);
    EXPECT_EQ(f.SetOcclusionDetection(-2), 0);
    EXPECT_EQ(f.GetModes(), 0u);
    EXPECT_EQ(f.SetMissingObjectDetection(2, 4, 5, 5, nullptr), 1);
    EXPECT_EQ(f.SetOcclusionDetection(0), 1);
    EXPECT_EQ(f.GetModes(), uint32_t(IVS_KIND_MISSING | IVS_KIND_OCCLUSION));
}

// Trace: motion frames at kT0+300..kT0+700 give five records in one event. The event starts at
// kT0+300 with duration 700 - 300 = 400, and every callback reports index 0.
TEST(IVSFilter, FiveMotionFramesMakeOneEvent)
{
    CIVSFilter f;
    Recorder rec;
    MotionOverEnterClip(f, rec);
    // Frames 3..7 showed motion: five records, one event.
    ASSERT_EQ(f.GetResultCount(), 5);
    EXPECT_EQ(rec.calls, (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_EQ(f.GetResultStart(0), kT0 + 300);
    EXPECT_EQ(f.GetResultDuration(0), 400);
    EXPECT_EQ(f.GetResultKind(0), IVS_KIND_MOTION);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(f.FindEventIndex(kT0 + 300 + i * 100), i);
    EXPECT_EQ(f.FindEventIndex(kT0 + 200), -1);
    EXPECT_EQ(f.FindCachedResult(kT0 + 250), nullptr);
    // The range covers every analysed frame, including the three without motion, so first is kT0.
    // IsTimeAnalysed includes the last time and nothing after it.
    int64_t first = 0, last = 0;
    f.GetTimeRange(&first, &last);
    EXPECT_EQ(first, kT0);
    EXPECT_EQ(last, kT0 + 700);
    EXPECT_TRUE(f.IsTimeAnalysed(kT0 + 700));
    EXPECT_FALSE(f.IsTimeAnalysed(kT0 + 701));
    // Out of range.
    EXPECT_EQ(f.GetResultStart(5), 0);
    EXPECT_EQ(f.GetResultDuration(-1), 0);
    EXPECT_EQ(f.GetResultKind(99), 0);
    EXPECT_EQ(f.GetEventResult(5), nullptr);
}

TEST(IVSFilter, ChangeOfKindStartsANewEvent)
{
    // Motion, then 80 % of the lens is covered from frame 7 while the square
    // keeps moving on the left: 0x01 and then 0x11 are two events.
    Clip clip = MakeClip(Scenario::Enter, 320, 240, 12);
    // Blacks columns 64..319 (256 of 320 pixels, 3 bytes each) in every row of frames 7 onward,
    // stepping rows by the clip stride.
    for (size_t i = 7; i < clip.frames.size(); ++i)
        for (int y = 0; y < 240; ++y)
            std::fill_n(&clip.frames[i][size_t(y) * clip.stride + 64 * 3], 256 * 3, uint8_t(0));
    CIVSFilter f;
    f.Initialize();
    f.SetMotionDetection(1, 0, 0, nullptr);
    f.SetOcclusionDetection(1);
    Recorder rec;
    f.SetResultCallback(&Recorder::Callback, &rec);
    std::vector<int> kinds;
    for (size_t i = 0; i < clip.frames.size(); ++i) {
        Feed(f, clip, i, kT0 + int64_t(i) * 100);
        kinds.push_back(CIVSFilter::GetKindFlags(f.GetAnalyzer()->GetResult()));
    }
    EXPECT_EQ(kinds, (std::vector<int>{0, 0, 0, 1, 1, 1, 1, 1, 0x11, 0x11, 0x11, 0x11}));
    // Five callbacks report event 0; then frames 8..11 each report 5, the first record of the new
    // kind. That record's duration is 1100 - 800 = 300.
    EXPECT_EQ(rec.calls, (std::vector<int>{0, 0, 0, 0, 0, 5, 5, 5, 5}));
    EXPECT_EQ(f.GetResultKind(5), 0x11);
    EXPECT_EQ(f.GetResultDuration(5), 300);
    EXPECT_EQ(f.GetResultDuration(0), 400);
}

TEST(IVSFilter, ReplayServesStoredResults)
{
    CIVSFilter f;
    Recorder rec;
    MotionOverEnterClip(f, rec);
    // Cleared so that only callbacks from the replays below are counted.
    rec.calls.clear();
    const int resets = f.GetAnalyzerResets();
    // Back to frame 5: the record's own index (2), drawn again.
    std::vector<uint8_t> out;
    // A stored time is served from the stored results: the picture is drawn on, the callback
    // reports record 2, no new record is added and the analyzer is not reset.
    EXPECT_EQ(Feed(f, EnterClip(), 5, kT0 + 500, &out), 1);
    EXPECT_EQ(rec.calls, (std::vector<int>{2}));
    EXPECT_NE(out, EnterClip().frames[5]);
    // A time with no record: untouched, no callback. The last time counts
    // as a replay.
    EXPECT_EQ(Feed(f, EnterClip(), 1, kT0 + 100, &out), 1);
    EXPECT_EQ(out, EnterClip().frames[1]);
    // kT0 + 700 equals the last analysed time, so it replays record 4 instead of analysing again.
    Feed(f, EnterClip(), 7, kT0 + 700, &out);
    EXPECT_EQ(rec.calls, (std::vector<int>{2, 4}));
    EXPECT_EQ(f.GetResultCount(), 5);
    EXPECT_EQ(f.GetAnalyzerResets(), resets);
    int64_t last = 0;
    f.GetTimeRange(nullptr, &last);
    EXPECT_EQ(last, kT0 + 700);
}

TEST(IVSFilter, ForwardJumpOver20000MsResetsTheModel)
{
    // Frame 2 arrives at kT0 + 100 + gap. A gap of exactly 20000 leaves only the reset from
    // creating the analyzer; 20001 adds a second reset.
    for (int64_t gap : {int64_t(20000), int64_t(20001)}) {
        CIVSFilter f;
        f.Initialize();
        f.SetMotionDetection(1, 0, 0, nullptr);
        Feed(f, EnterClip(), 0, kT0);
        Feed(f, EnterClip(), 1, kT0 + 100);
        Feed(f, EnterClip(), 2, kT0 + 100 + gap);
        EXPECT_EQ(f.GetAnalyzerResets(), gap > 20000 ? 2 : 1) << gap;
    }
}

TEST(IVSFilter, BadPicturesPassUntouched)
{
    CIVSFilter f;
    f.Initialize();
    f.SetMotionDetection(1, 0, 0, nullptr);
    const Clip& c = EnterClip();
    std::vector<uint8_t> pic = c.frames[0];
    // A buffer smaller than its size claims.
    EXPECT_EQ(f.Process(c.width, c.height, kT0, uint32_t(c.width * 3 * c.height - 1), pic.data(), 0, nullptr), 0);
    EXPECT_EQ(f.Process(0, c.height, kT0, c.PictureSize(), pic.data(), 0, nullptr), 0);
    EXPECT_EQ(f.Process(c.width, c.height, kT0, c.PictureSize(), nullptr, 0, nullptr), 0);
    EXPECT_EQ(pic, c.frames[0]);
    EXPECT_EQ(f.GetAnalyzer(), nullptr);
    // Tiny and odd pictures are analysed without fault.
    for (auto [w, h] : {std::pair{1, 1}, {3, 2}, {17, 13}, {176, 144}}) {
        const Clip t = MakeClip(Scenario::Enter, w, h, 3);
        for (size_t i = 0; i < t.frames.size(); ++i) {
            std::vector<uint8_t> p = t.frames[i];
            EXPECT_EQ(f.Process(w, h, kT0 + 1000 + int64_t(i) * 40, t.PictureSize(), p.data(), 0, nullptr), 1);
        }
        EXPECT_EQ(f.GetAnalyzer()->Width(), w);
    }
}

TEST(IVSFilter, PaddedRowsAt650x485)
{
    // Rows of 1950 bytes padded to 1952: the filter must step by
    // pictureSize / height.
    const Clip clip = MakeClip(Scenario::Enter, 650, 485, 14);
    ASSERT_EQ(clip.stride, 1952);
    CIVSFilter f;
    f.Initialize();
    f.SetMotionDetection(1, 0, 0, nullptr);
    f.SetShowTrace(false);
    std::vector<cv::Rect> seen;
    for (size_t i = 0; i < clip.frames.size(); ++i) {
        std::vector<uint8_t> pic = clip.frames[i];
        f.Process(clip.width, clip.height, kT0 + int64_t(i) * 100, clip.PictureSize(), pic.data(), 0, nullptr);
        seen = f.GetAnalyzer()->GetResult()->arrMotionRects;
    }
    ASSERT_EQ(seen.size(), 1u);
    // The square of the last frame, in working pixels.
    const double fx = 650 / 320.0, fy = 485 / 240.0;
    const cv::Rect box(int(clip.box[0] / fx), int(clip.box[1] / fy), int((clip.box[2] - clip.box[0] + 1) / fx),
                       int((clip.box[3] - clip.box[1] + 1) / fy));
    const cv::Rect both = seen[0] & box;
    // Passes when more than half of the expected box is covered and the top edges differ by at
    // most 4 working pixels.
    EXPECT_GT(both.area(), box.area() / 2) << seen[0] << " vs " << box;
    EXPECT_LE(std::abs(seen[0].y - box.y), 4) << seen[0] << " vs " << box;
}

TEST(IVSFilter, NewPictureSizeRecreatesTheAnalyzer)
{
    CIVSFilter f;
    f.Initialize();
    f.SetMotionDetection(1, 0, 0, nullptr);
    Feed(f, EnterClip(), 0, kT0);
    const Clip big = MakeClip(Scenario::Noise, 704, 480, 1);
    std::vector<uint8_t> p = big.frames[0];
    f.Process(704, 480, kT0 + 100, big.PictureSize(), p.data(), 0, nullptr);
    EXPECT_EQ(f.GetAnalyzer()->Width(), 704);
    // Two resets: one for the first 320x240 analyzer and one when 704x480 arrives.
    EXPECT_EQ(f.GetAnalyzerResets(), 2);
}

// After Uninitialize the stored records and modes are gone, so times that had records find
// nothing.
TEST(IVSFilter, UninitializeForgetsEventsAndModes)
{
    CIVSFilter f;
    f.Initialize();
    f.SetMotionDetection(1, 0, 0, nullptr);
    for (size_t i = 0; i < 6; ++i)
        Feed(f, EnterClip(), i, kT0 + int64_t(i) * 100);
    EXPECT_GT(f.GetResultCount(), 0);
    f.Uninitialize();
    EXPECT_EQ(f.GetResultCount(), 0);
    EXPECT_EQ(f.GetModes(), 0u);
    EXPECT_EQ(f.FindEventIndex(kT0 + 400), -1);
}
