// The decode thread of a render on the virtual clock: due times by speed,
// the drop table of the play modes, re-basing, pause and step, output
// re-creation through the owner, snapshots, and stopping with a full queue.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTest>
#include <QImage>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/render/fpmsg.h"
#include "engine/render/gdistreamrender.h"
#include "engine/render/kdosdwnd.h"
#include "engine/render/kdrenderfilter.h"
#include "engine/render/kdvideorender.h"
#include "engine/render/videostreamoutput.h"
#include "platform/core/refclock.h"
#include "recording/kdframe.h"
#include "tests/support/decodegate.h"
#include "tests/support/pausegate.h"
#include "recording/kdtime.h"
#include "render_test_support.h"

namespace {

CKDFrame* MediaInfoFrame(int intervalUs, int w, int h, const char* title)
{
    FP_MSG m;
    m.nType = FP_MSG_SET_MEDIA_INFO;
    m.mediaInfo.nFrameInterval = intervalUs;
    m.mediaInfo.nWidth = w;
    m.mediaInfo.nHeight = h;
    std::strncpy(m.mediaInfo.szTitle, title, sizeof(m.mediaInfo.szTitle) - 1);
    return m.MakeFrame();
}

// A picture of one colour (B, G, R) in the test decoder's format.
CKDFrame* Video(int64_t t, int w, int h, uint8_t b, uint8_t g, uint8_t r, bool key = true)
{
    auto* f = new CKDFrame(static_cast<uint32_t>(w * h * 3));
    f->GetInfo()->nStreamType = 4;
    f->GetInfo()->dwFlags = key ? 1u : 0u;
    f->GetInfo()->llTime = t;
    f->GetInfo()->nWidth = w;
    f->GetInfo()->nHeight = h;
    uint8_t* p = f->GetData();
    for (int i = 0; i < w * h; ++i) {
        p[i * 3] = b;
        p[i * 3 + 1] = g;
        p[i * 3 + 2] = r;
    }
    return f;
}

// Lets the decode thread run for a while, then says whether pred still holds.
bool StaysFor(const std::function<bool()>& pred, int ms = 120)
{
    return !WaitFor([&] { return !pred(); }, ms);
}

// Grabbing widgets runs Qt's own image threads, whose locking ThreadSanitizer
// cannot see; the pixels are checked in the plain build.
#if defined(__SANITIZE_THREAD__)
constexpr bool kCheckPixels = false;
#else
constexpr bool kCheckPixels = true;
#endif

constexpr int W = 16;
constexpr int H = 12;
constexpr int64_t T0 = 1700000000000LL;  // a recording time in ms

class RenderThreadTest : public QueuedRenderTest {
protected:
    void SetUp() override { MakeRender(W, H); }
    void OnMessage(uintptr_t w, intptr_t) override { messages.push_back(w); }

    void Start(int speed, int mode, int intervalUs = 40000)
    {
        render->SetSpeed(speed);
        render->SetPlayMode(mode);
        Put(Control(FP_MSG_SET_DECODING_FORMAT, 4, (H << 16) | W));
        Put(MediaInfoFrame(intervalUs, W, H, "Cam 7"));
        ASSERT_TRUE(render->StartRender());
    }


    uint64_t Presented() const { return render->GetPresentedCount(); }
    // Starts at 1x in fast mode and queues n red pictures 40 ms apart;
    // whether all of them were shown.
    bool ShowFast(int n)
    {
        Start(256, 2);
        render->SetFastMode(true);
        for (int i = 0; i < n; ++i)
            Put(Video(T0 + i * 40, W, H, 0, 0, 255));
        return WaitFor([&] { return Presented() == static_cast<uint64_t>(n); });
    }
    uint64_t Dropped() const { return render->GetDroppedCount(); }
    // The render started anew at 1x and a red picture at T0 shown at its
    // time; the count presented before it.
    uint64_t StartAgainWithOneShown()
    {
        render->StopRender();
        queue->Reset();
        const uint64_t base = Presented();
        Start(256, 2);
        Put(Video(T0, W, H, 0, 0, 255));
        ExpectShownAt(clock.GetTime() + 400000, base);
        return base;
    }

    // The frame just queued is shown exactly when the clock reaches due.
    void ExpectShownAt(int64_t due, uint64_t countBefore)
    {
        ASSERT_LT(clock.GetTime(), due);
        ASSERT_TRUE(WaitFor([&] { return render->GetPendingDueTime() == due; }))
            << "waiting for " << render->GetPendingDueTime() << " instead of " << due;
        clock.SetTime(due - 1);
        EXPECT_TRUE(StaysFor([&] { return Presented() == countBefore; })) << "shown before its due time " << due;
        clock.SetTime(due);
        EXPECT_TRUE(WaitFor([&] { return Presented() == countBefore + 1; })) << "not shown at " << due;
    }

    // The colour in the middle of the picture window, as it paints it.
    uint32_t Centre()
    {
        QCoreApplication::processEvents();
        QImage img = render->GetOutputWindow()->grab().toImage();
        return img.pixel(img.width() / 2, img.height() / 2) & 0xFFFFFF;
    }

    std::vector<uintptr_t> messages;
};

class SpeedTest : public RenderThreadTest, public ::testing::WithParamInterface<int> {};

TEST_P(SpeedTest, FramesAreDueByIntervalAndStepScaledBySpeed)
{
    const int speed = GetParam();
    const int64_t base = clock.GetTime();
    Start(speed, 2);
    Put(Video(T0, W, H, 0, 0, 255));
    const int64_t first = base + 40000LL * 2560 / speed;  // one interval after the base
    ExpectShownAt(first, 0);
    Put(Video(T0 + 40, W, H, 0, 255, 0));
    const int64_t second = first + 40LL * 10000 * 256 / speed;
    ExpectShownAt(second, 1);
    Put(Video(T0 + 100, W, H, 255, 0, 0));
    ExpectShownAt(second + 60LL * 10000 * 256 / speed, 2);
    EXPECT_EQ(Dropped(), 0u);
    EXPECT_EQ(render->GetCurrentTime(), T0 + 100);
}

INSTANTIATE_TEST_SUITE_P(Speeds, SpeedTest, ::testing::Values(16, 64, 256, 1024, 4096));

TEST_F(RenderThreadTest, PlayMode2ShowsSlightlyLateDropsLateAndRebasesVeryLate)
{
    const int64_t base = clock.GetTime();
    Start(256, 2);
    Put(Video(T0, W, H, 0, 0, 255));
    ExpectShownAt(base + 400000, 0);

    // 50 ms late: shown at once.
    clock.SetTime(base + 800000 + 500000);
    Put(Video(T0 + 40, W, H, 0, 0, 255));
    EXPECT_TRUE(WaitFor([&] { return Presented() == 2; }));
    // 10 ms late: shown as well.
    Put(Video(T0 + 80, W, H, 0, 0, 255));
    EXPECT_TRUE(WaitFor([&] { return Presented() == 3; }));

    // 150 ms and 110 ms late: dropped, in a row.
    clock.SetTime(base + 1600000 + 1500000);
    Put(Video(T0 + 120, W, H, 0, 0, 255));
    EXPECT_TRUE(WaitFor([&] { return Dropped() == 1; }));
    Put(Video(T0 + 160, W, H, 0, 0, 255));
    EXPECT_TRUE(WaitFor([&] { return Dropped() == 2; }));
    EXPECT_EQ(render->GetContinuousDropCount(), 2);
    // 70 ms late: shown, the run of drops ends.
    Put(Video(T0 + 200, W, H, 0, 0, 255));
    EXPECT_TRUE(WaitFor([&] { return Presented() == 4; }));
    EXPECT_EQ(render->GetContinuousDropCount(), 0);

    // 1.5 s late: dropped, and the next frame re-bases the clock.
    clock.SetTime(base + 2800000 + 15000000);
    Put(Video(T0 + 240, W, H, 0, 0, 255));
    EXPECT_TRUE(WaitFor([&] { return Dropped() == 3; }));
    const int64_t now = clock.GetTime();
    Put(Video(T0 + 280, W, H, 0, 0, 255));
    ExpectShownAt(now + 400000, 4);
}

TEST_F(RenderThreadTest, PlayMode1DropsAFrameOneMillisecondLate)
{
    const int64_t base = clock.GetTime();
    Start(256, 1);
    Put(Video(T0, W, H, 0, 0, 255));
    ExpectShownAt(base + 400000, 0);
    clock.SetTime(base + 800000 + 10000);
    Put(Video(T0 + 40, W, H, 0, 0, 255));
    EXPECT_TRUE(WaitFor([&] { return Dropped() == 1; }));
    // After a drop the render waits for a key frame: a delta frame is skipped unseen.
    Put(Video(T0 + 80, W, H, 0, 0, 255, false));
    Put(Video(T0 + 120, W, H, 0, 0, 255));
    clock.SetTime(base + 1600000);
    EXPECT_TRUE(WaitFor([&] { return Presented() == 2; }));
    EXPECT_EQ(Dropped(), 1u);
}

TEST_F(RenderThreadTest, SameTimeTwiceIsNotPacedAndTheScheduleGoesOnFromIt)
{
    const int64_t base = clock.GetTime();
    Start(256, 2);
    Put(Video(T0, W, H, 0, 0, 255));
    ExpectShownAt(base + 400000, 0);
    // A frame with the time of the picture on screen, met 1 ms late (as the
    // MPEG-4 group's second frame, which carries its key frame's time).
    clock.SetTime(base + 410000);
    Put(Video(T0, W, H, 0, 0, 255));
    EXPECT_TRUE(WaitFor([&] { return Presented() == 2; }));
    // The frames after it keep their 40 ms steps from it: none is late, none dropped.
    Put(Video(T0 + 40, W, H, 0, 0, 255));
    ExpectShownAt(base + 810000, 2);
    Put(Video(T0 + 80, W, H, 0, 0, 255));
    ExpectShownAt(base + 1210000, 3);
    EXPECT_EQ(Dropped(), 0u);
}

TEST_F(RenderThreadTest, LeavingFastModeGoesOnFromTheLastPictureWithoutDrops)
{
    const int64_t base = clock.GetTime();
    EXPECT_TRUE(ShowFast(5));
    const int64_t later = base + 50000000;  // 5 s later
    clock.SetTime(later);
    render->SetFastMode(false);
    // Paced again from now, not from the base before fast mode.
    Put(Video(T0 + 200, W, H, 0, 0, 255));
    ExpectShownAt(later + 400000, 5);
    Put(Video(T0 + 240, W, H, 0, 0, 255));
    ExpectShownAt(later + 800000, 6);
    EXPECT_EQ(Dropped(), 0u);
}

TEST_F(RenderThreadTest, FastModeAndRaisedSpeed)
{
    const int64_t base = clock.GetTime();
    EXPECT_TRUE(ShowFast(10));
    EXPECT_EQ(clock.GetTime(), base);

    // A long wait at 1/16 speed shortened by raising the speed to 256 (x16).
    render->SetFastMode(false);
    render->SetSpeed(16);
    const int64_t now = clock.GetTime();
    Put(Video(T0 + 2000, W, H, 0, 0, 255));  // re-based at speed 16: due now + 6,400,000
    EXPECT_TRUE(StaysFor([&] { return Presented() == 10; }, 100));
    EXPECT_TRUE(WaitFor([&] { return render->GetPendingDueTime() == now + 6400000; }));
    render->SetSpeed(256);
    // Within the next wait slice the wait becomes 6,400,000 / 16 = 400,000.
    EXPECT_TRUE(WaitFor([&] { return render->GetPendingDueTime() == now + 400000; }));
    clock.SetTime(now + 400000);
    EXPECT_TRUE(WaitFor([&] { return Presented() == 11; }, 30000));
}

TEST_F(RenderThreadTest, PauseAndStepShowOneFrameAtATime)
{
    Start(256, 2);
    Put(Video(T0, W, H, 0, 0, 255));
    ExpectShownAt(clock.GetTime() + 400000, 0);
    ASSERT_TRUE(render->Pause(3000));
    EXPECT_EQ(render->GetDecodeState(), DECODE_PAUSED);
    EXPECT_FALSE(render->Pause(100));  // already paused
    Put(Video(T0 + 40, W, H, 0, 0, 255));
    Put(Video(T0 + 80, W, H, 0, 0, 255));
    EXPECT_TRUE(StaysFor([&] { return Presented() == 1; }));
    ASSERT_TRUE(render->StepFrame());  // no pacing for the step
    EXPECT_TRUE(WaitFor([&] { return Presented() == 2; }));
    EXPECT_TRUE(StaysFor([&] { return Presented() == 2; }));
    EXPECT_EQ(render->GetCurrentTime(), T0 + 40);
    render->Resume();
    // The first frame after a pause is re-based: due one interval from now.
    ExpectShownAt(clock.GetTime() + 400000, 2);
}

// A step whose picture never comes (the end of the files, a recorder that does
// not answer) holds up neither the next pause nor the next step: each returns
// at once instead of waiting out its whole time for a thread that never
// pauses. Once frames come again, one step shows exactly one of them, and a
// pause shows none.
TEST_F(RenderThreadTest, AStepWithoutItsPictureHoldsUpNeitherPauseNorTheNextStep)
{
    // The source waits as long as the player's does, unless asked for less.
    g_sourceWaitMs = 1000;
    struct Case {
        const char* name;
        bool resume;    // played on before the next call
        bool step;      // the next call: a step (else a pause)
        uint64_t shown; // new pictures once frames come
    };
    for (const Case& c : {Case{"resume, pause", true, false, 0}, Case{"resume, step", true, true, 1},
                          Case{"step again while paused", false, true, 1}}) {
        SCOPED_TRACE(c.name);
        const uint64_t base = StartAgainWithOneShown();
        ASSERT_TRUE(render->Pause(3000));
        ASSERT_TRUE(render->StepFrame());  // nothing queued: the step waits for its picture
        EXPECT_TRUE(StaysFor([&] { return Presented() == base + 1; }));
        if (c.resume)
            render->Resume();

        // A fault check, far below the 8 s a step used to wait for the pause.
        const auto start = std::chrono::steady_clock::now();
        if (c.step) {
            ASSERT_TRUE(render->StepFrame());
        } else {
            EXPECT_TRUE(render->Pause(8000));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

        Put(Video(T0 + 40, W, H, 0, 255, 0));
        Put(Video(T0 + 80, W, H, 255, 0, 0));
        if (c.shown != 0) {
            EXPECT_TRUE(WaitFor([&] { return Presented() == base + 1 + c.shown; }));
        }
        EXPECT_TRUE(StaysFor([&] { return Presented() == base + 1 + c.shown; }, 400));
        EXPECT_TRUE(WaitFor([&] { return render->GetDecodeState() == DECODE_PAUSED; }));
        EXPECT_EQ(render->GetCurrentTime(), c.shown != 0 ? T0 + 40 : T0);

        // And the next step shows the next frame.
        ASSERT_TRUE(render->StepFrame());
        EXPECT_TRUE(WaitFor([&] { return Presented() == base + 2 + c.shown; }));
        EXPECT_TRUE(StaysFor([&] { return Presented() == base + 2 + c.shown; }));
        EXPECT_EQ(render->GetCurrentTime(), c.shown != 0 ? T0 + 80 : T0 + 40);
    }
    g_sourceWaitMs = 20;
}

// A pause that comes while a frame waits for its due time ends that wait but
// does not show the frame: the view stays on the picture it showed as the
// pause came (the player pauses this way, and the window reads the paused
// time right after), and the frame in hand is the next step's picture, so a
// step goes exactly one frame on from the picture seen. Also when the pause
// came while the source had nothing. (A pause used to show the frame in hand
// at once, before its time: a step back then showed the picture the user had
// seen when pressing, and looked lost.)
TEST_F(RenderThreadTest, APauseLeavesThePictureShownAndTheFrameInHandToTheNextStep)
{
    for (const bool inHand : {true, false}) {
        SCOPED_TRACE(inHand ? "a frame waits for its due time" : "the source has nothing");
        const uint64_t base = StartAgainWithOneShown();  // red
        if (inHand) {
            Put(Video(T0 + 40, W, H, 0, 255, 0));  // green: due 40 ms on, and the clock stands
            ASSERT_TRUE(WaitFor([&] { return render->GetPendingDueTime() != 0; }));
        }
        render->SetPaused(true);  // as the player pauses
        EXPECT_EQ(Presented(), base + 1);
        EXPECT_EQ(render->GetCurrentTime(), T0);
        EXPECT_EQ(render->GetDecodeState(), DECODE_PAUSED);
        if (kCheckPixels) {
            EXPECT_EQ(Centre(), 0xFF0000u);
        }
        Put(Video(T0 + (inHand ? 80 : 40), W, H, 255, 0, 0));  // blue
        // Its due time passes while paused: still nothing is shown.
        clock.Advance(2 * UNITS);
        EXPECT_TRUE(StaysFor([&] { return Presented() == base + 1; }));
        EXPECT_EQ(render->GetCurrentTime(), T0);

        // The step shows the frame in hand (green), the next one blue.
        ASSERT_TRUE(render->StepFrame());
        EXPECT_TRUE(WaitFor([&] { return Presented() == base + 2; }));
        EXPECT_TRUE(StaysFor([&] { return Presented() == base + 2; }));
        EXPECT_EQ(render->GetCurrentTime(), T0 + 40);
        if (kCheckPixels) {
            EXPECT_EQ(Centre(), inHand ? 0x00FF00u : 0x0000FFu);
        }
        if (inHand) {
            ASSERT_TRUE(render->StepFrame());
            EXPECT_TRUE(WaitFor([&] { return Presented() == base + 3; }));
            EXPECT_EQ(render->GetCurrentTime(), T0 + 80);
            if (kCheckPixels) {
                EXPECT_EQ(Centre(), 0x0000FFu);
            }
        }
    }
}

// The frame in hand after a pause goes on at its time when play resumes (one
// interval after the resume, as the first frame after any pause), and is
// dropped when a seek was asked meanwhile: it belongs to the play before the
// seek, and the step shows the source's next frame instead.
TEST_F(RenderThreadTest, TheFrameInHandPlaysOnAfterResumeAndGoesWithASeek)
{
    for (const bool seek : {false, true}) {
        SCOPED_TRACE(seek ? "a seek, then a step" : "resumed");
        const uint64_t base = StartAgainWithOneShown();
        Put(Video(T0 + 40, W, H, 0, 255, 0));
        ASSERT_TRUE(WaitFor([&] { return render->GetPendingDueTime() != 0; }));
        render->SetPaused(true);
        ASSERT_EQ(Presented(), base + 1);
        if (!seek) {
            render->Resume();
            ExpectShownAt(clock.GetTime() + 400000, base + 1);
            EXPECT_EQ(render->GetCurrentTime(), T0 + 40);
            continue;
        }
        render->DropFrameInHand();  // as the player's seek does
        Put(Video(T0 + 5000, W, H, 255, 0, 0));
        ASSERT_TRUE(render->StepFrame());
        EXPECT_TRUE(WaitFor([&] { return Presented() == base + 2; }));
        EXPECT_TRUE(StaysFor([&] { return Presented() == base + 2; }));
        EXPECT_EQ(render->GetCurrentTime(), T0 + 5000);
    }
}

// A pause that comes while the next picture is decoded (past its time, not
// yet handed to the view) leaves the view on the picture it shows, also in
// the time a turn goes from. The decoded picture is kept, not decoded again:
// it is the next step's picture, the first one once play goes on (at once),
// and a seek asked meanwhile drops it for the source's next frame.
TEST_F(RenderThreadTest, APictureDecodedAsThePauseComesWaitsForTheNextStepOrTheResume)
{
    ASSERT_NE(render->AddFilter("PauseGate"), nullptr);
    CPauseGateFilter::s_render = render.get();
    CPauseGateFilter::s_holdTime = T0 + 40;
    enum class Then { Step, Resume, SeekAndStep };
    struct Case {
        const char* name;
        Then then;
        int64_t shownNext;  // the picture shown next
        uint32_t colour;
    };
    for (const Case& c : {Case{"a step", Then::Step, T0 + 40, 0x00FF00u},
                          Case{"the resume", Then::Resume, T0 + 40, 0x00FF00u},
                          Case{"a seek, then a step", Then::SeekAndStep, T0 + 80, 0x0000FFu}}) {
        SCOPED_TRACE(c.name);
        const uint64_t base = StartAgainWithOneShown();  // red
        Put(Video(T0 + 40, W, H, 0, 255, 0));             // green
        ASSERT_TRUE(WaitFor([&] { return render->GetPendingDueTime() != 0; }));
        clock.SetTime(render->GetPendingDueTime());
        ASSERT_TRUE(WaitFor([&] { return CPauseGateFilter::s_holding.load(); }));

        render->SetPaused(true);
        EXPECT_EQ(Presented(), base + 1);
        EXPECT_EQ(render->GetShownPicture().llTime, T0);
        EXPECT_EQ(render->GetDecodeState(), DECODE_PAUSED);
        Put(Video(T0 + 80, W, H, 255, 0, 0));  // blue
        clock.Advance(2 * UNITS);
        EXPECT_TRUE(StaysFor([&] { return Presented() == base + 1; }));
        EXPECT_EQ(render->GetShownPicture().llTime, T0);
        if (kCheckPixels) {
            EXPECT_EQ(Centre(), 0xFF0000u);
        }

        if (c.then == Then::Resume) {
            render->Resume();  // the clock stands: shown at once, not at a due time
        } else {
            if (c.then == Then::SeekAndStep)
                render->DropFrameInHand();  // as the player's seek does
            ASSERT_TRUE(render->StepFrame());
        }
        EXPECT_TRUE(WaitFor([&] { return Presented() == base + 2; }));
        EXPECT_EQ(render->GetShownPicture().llTime, c.shownNext);
        if (kCheckPixels) {
            EXPECT_EQ(Centre(), c.colour);
        }
        if (c.then == Then::Step) {
            ASSERT_TRUE(render->StepFrame());
            EXPECT_TRUE(WaitFor([&] { return Presented() == base + 3; }));
            EXPECT_EQ(render->GetShownPicture().llTime, T0 + 80);
        }
        render->SetPaused(true);
    }
    CPauseGateFilter::s_render = nullptr;
}

// The window's thread against the decode thread as it takes a step and hands
// the step's picture to the view: the decode thread is held at each point of
// that hand-over (CDecodePointGate) while a pause or another step lands there,
// so that every run goes through that interleaving. The step's picture is
// either a frame still in the source (green, queued while paused) or a picture
// a pause kept as it was decoded (green, held by the PauseGate filter until
// the pause). A pause that lands before the picture reaches the view gives the
// step up: the view stays on the picture it shows (red), and the picture is
// the next step's. A step asked once the picture has reached the view is a
// step of its own: it shows the next picture (blue), it is not answered by the
// picture before it.
class StepHandOverTest : public RenderThreadTest {
protected:
    void SetUp() override
    {
        RenderThreadTest::SetUp();
        gate = std::make_unique<CDecodePointGate>(*render);
    }
    std::unique_ptr<CDecodePointGate> gate;
};

TEST_F(StepHandOverTest, APauseOrAStepLandingAtEachPointOfTheHandOver)
{
    ASSERT_NE(render->AddFilter("PauseGate"), nullptr);
    CPauseGateFilter::s_render = render.get();
    enum class Then { Pause, Step };
    struct Case {
        const char* name;
        bool kept;                        // the step's picture was kept by a pause
        CKDVideoRender::DecodePoint point;
        Then then;                        // what lands there
    };
    const Case cases[] = {
        {"a pause as the step is taken", false, CKDVideoRender::DECODE_POINT_STEP_TAKEN, Then::Pause},
        {"a pause as the step is taken, its picture kept", true, CKDVideoRender::DECODE_POINT_STEP_TAKEN,
         Then::Pause},
        {"a pause as the kept picture is about to be shown", true, CKDVideoRender::DECODE_POINT_KEPT_PICTURE_DUE,
         Then::Pause},
        {"a step as the step's picture is shown", false, CKDVideoRender::DECODE_POINT_STEP_SHOWN, Then::Step},
        {"a step as the kept picture is shown", true, CKDVideoRender::DECODE_POINT_STEP_SHOWN, Then::Step},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPauseGateFilter::s_holdTime = c.kept ? T0 + 40 : 0;
        const uint64_t base = StartAgainWithOneShown();  // red
        if (c.kept) {
            Put(Video(T0 + 40, W, H, 0, 255, 0));  // green, decoded as the pause comes
            ASSERT_TRUE(WaitFor([&] { return render->GetPendingDueTime() != 0; }));
            clock.SetTime(render->GetPendingDueTime());
            ASSERT_TRUE(WaitFor([&] { return CPauseGateFilter::s_holding.load(); }));
            render->SetPaused(true);
        } else {
            render->SetPaused(true);
            Put(Video(T0 + 40, W, H, 0, 255, 0));  // green
        }
        Put(Video(T0 + 80, W, H, 255, 0, 0));  // blue
        EXPECT_EQ(Presented(), base + 1);

        gate->Arm(c.point);
        ASSERT_TRUE(render->StepFrame());
        ASSERT_TRUE(WaitFor([&] { return gate->IsHeld(); }));
        const int paused = gate->Count(CKDVideoRender::DECODE_POINT_PAUSED);
        if (c.then == Then::Pause) {
            render->SetPaused(true);  // as the player pauses
        } else {
            ASSERT_TRUE(render->StepFrame());
        }
        gate->Release();

        if (c.then == Then::Pause) {
            // The step is given up: once the thread waits paused again,
            // nothing more has reached the view.
            ASSERT_TRUE(WaitFor([&] { return gate->Count(CKDVideoRender::DECODE_POINT_PAUSED) > paused; }));
            EXPECT_FALSE(render->IsStepPending());
            EXPECT_EQ(Presented(), base + 1);
            EXPECT_EQ(render->GetShownPicture().llTime, T0);
            if (kCheckPixels) {
                EXPECT_EQ(Centre(), 0xFF0000u);
            }
            // Its picture is the next step's, and one step shows one picture.
            ASSERT_TRUE(render->StepFrame());
            EXPECT_TRUE(WaitFor([&] { return Presented() == base + 2 && !render->IsStepPending(); }));
            EXPECT_EQ(render->GetShownPicture().llTime, T0 + 40);
        }
        // The step asked at the hand-over (or the one after the given-up
        // step's picture) shows the next picture.
        if (c.then == Then::Pause) {
            ASSERT_TRUE(render->StepFrame());
        }
        EXPECT_TRUE(WaitFor([&] { return Presented() == base + 3 && !render->IsStepPending(); }))
            << "presented " << Presented() - base;
        EXPECT_TRUE(StaysFor([&] { return Presented() == base + 3; }));
        EXPECT_EQ(render->GetShownPicture().llTime, T0 + 80);
        if (kCheckPixels) {
            EXPECT_EQ(Centre(), 0x0000FFu);
        }
    }
    CPauseGateFilter::s_render = nullptr;
}

TEST_F(RenderThreadTest, PicturePresentedIsWhatTheViewShows)
{
    EXPECT_TRUE(ShowFast(1));  // red
    QWidget* out = render->GetOutputWindow();
    ASSERT_NE(out, nullptr);
    render->SetWindowSize(view.get(), 160, 138);
    EXPECT_EQ(out->geometry(), QRect(0, 18, 160, 120));  // below the docked OSD
    QCoreApplication::processEvents();
    if (kCheckPixels) {
        QImage img = out->grab().toImage();
        EXPECT_EQ(img.pixel(80, 60) & 0xFFFFFF, 0xFF0000u);
    }

    // The time of the frame and the title reach the OSD.
    std::string timeText, title;
    render->GetOSDTexts(&timeText, &title);
    std::string expected;
    FormatKDTime(T0, expected);
    EXPECT_EQ(timeText, expected);
    EXPECT_EQ(title, "Cam 7");
    ASSERT_NE(render->GetOSDWnd(), nullptr);
    EXPECT_TRUE(WaitFor([&] { return render->GetOSDWnd()->GetText() == "Cam 7 " + expected; }))
        << render->GetOSDWnd()->GetText();
}

// The time line is handed to the OSD only when it changes (once a second at
// 1x); an OSD window made anew starts empty and still gets the line with the
// next picture, also when that line is the one the old window had.
TEST_F(RenderThreadTest, ANewOSDWindowGetsTheLineAgainWithinTheSameSecond)
{
    Start(256, 2);
    render->SetFastMode(true);
    std::string expected;
    FormatKDTime(T0, expected);
    Put(Video(T0, W, H, 0, 0, 255));
    ASSERT_TRUE(WaitFor([&] { return Presented() == 1; }));
    ASSERT_TRUE(WaitFor([&] {
        QCoreApplication::processEvents();
        return render->GetOSDWnd() && render->GetOSDWnd()->GetText() == "Cam 7 " + expected;
    }));
    render->ShowOSD(false);
    render->ShowOSD(true);
    ASSERT_NE(render->GetOSDWnd(), nullptr);
    EXPECT_EQ(render->GetOSDWnd()->GetText(), "");
    Put(Video(T0 + 40, W, H, 0, 255, 0));  // the same second: the same line
    ASSERT_TRUE(WaitFor([&] { return Presented() == 2; }));
    EXPECT_TRUE(WaitFor([&] {
        QCoreApplication::processEvents();
        return render->GetOSDWnd()->GetText() == "Cam 7 " + expected;
    })) << render->GetOSDWnd()->GetText();
}

// A file that cannot be played, then the next file's title: the view says
// why the file cannot be played, without the title run into the message;
// the next picture brings the title back with its time, and the message goes.
TEST_F(RenderThreadTest, TheTitleOfTheFileAfterOneThatCannotBePlayedWaitsForItsPicture)
{
    struct Named : CKDMediaSrc {
        const char* GetName() override { return "/rec/2009-03-05 07-08-09 07-09-09.avi"; }
    } bad, good;
    Start(256, 2);
    render->SetFastMode(true);
    FP_MSG unplayable;
    unplayable.nType = FP_MSG_SET_PLAYING_KDFILE;
    unplayable.pSource = &bad;
    unplayable.nParam = 0;
    unplayable.nParam2 = FILE_PROBLEM_NOT_A_RECORDING;
    Put(unplayable.MakeFrame());
    FP_MSG next;
    next.nType = FP_MSG_SET_PLAYING_KDFILE;
    next.pSource = &good;
    next.nParam = 1;
    Put(next.MakeFrame());
    Put(MediaInfoFrame(40000, W, H, "Camera 3"));
    const std::string why = "Cannot play 2009-03-05 07-08-09 07-09-09.avi: not a recording";
    CKDOSDWnd* osd = render->GetOSDWnd();
    ASSERT_NE(osd, nullptr);
    ASSERT_TRUE(WaitFor([&] { return osd->GetStateText() == why && render->GetPlayingFileIndex() == 1; }))
        << osd->GetStateText();
    EXPECT_TRUE(StaysFor([&] { return osd->GetText().empty(); })) << osd->GetText() + osd->GetStateText();

    Put(Video(T0, W, H, 0, 0, 255));
    std::string time;
    FormatKDTime(T0, time);
    EXPECT_TRUE(WaitFor([&] { return osd->GetText() == "Camera 3 " + time && osd->GetStateText().empty(); }))
        << osd->GetText() + osd->GetStateText();
}

TEST_F(RenderThreadTest, SizeChangeRecreatesTheOutputThroughTheOwner)
{
    Start(256, 2);
    render->SetFastMode(true);
    Put(Video(T0, W, H, 0, 0, 255));
    EXPECT_TRUE(WaitFor([&] { return Presented() == 1; }));
    Put(Control(FP_MSG_SET_DECODING_FORMAT, 4, (24 << 16) | 32));
    Put(Video(T0 + 40, 32, 24, 0, 255, 0));
    EXPECT_TRUE(WaitFor([&] { return Presented() == 2; }));
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], CKDVideoRender::kMsgRecreateOutput);
    EXPECT_EQ(render->GetWidth(), 32);
    QCoreApplication::processEvents();
    if (kCheckPixels) {
        QImage img = render->GetOutputWindow()->grab().toImage();
        EXPECT_EQ(img.pixel(img.width() / 2, img.height() / 2) & 0xFFFFFF, 0x00FF00u);
    }

    // A decoding format without a size only changes the decoder.
    Put(Control(FP_MSG_SET_DECODING_FORMAT, 4, (480 << 16) | 0));
    Put(Video(T0 + 80, 32, 24, 0, 255, 0));
    EXPECT_TRUE(WaitFor([&] { return Presented() == 3; }));
    EXPECT_EQ(messages.size(), 1u);
}

// A pause asked while the decode thread waits for the window's thread to
// re-create the output (a new picture size) returns at once: the window's
// thread, inside Pause, is the one that would answer. Nothing is shown until
// a step, which shows the picture of the new size.
TEST_F(RenderThreadTest, PauseDoesNotWaitForAThreadThatWaitsForTheOutput)
{
    Start(256, 2);
    render->SetFastMode(true);
    Put(Video(T0, W, H, 0, 0, 255));
    ASSERT_TRUE(WaitFor([&] { return Presented() == 1; }));
    Put(Control(FP_MSG_SET_DECODING_FORMAT, 4, (24 << 16) | 32));
    Put(Video(T0 + 40, 32, 24, 0, 255, 0));
    // No events processed meanwhile: the request to re-create stays unanswered.
    for (int i = 0; i < 500 && render->GetWidth() != 32; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(render->GetWidth(), 32);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(render->Pause(8000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));  // 8 s before

    EXPECT_TRUE(WaitFor([&] { return render->GetDecodeState() == DECODE_PAUSED; }));
    EXPECT_TRUE(StaysFor([&] { return Presented() == 1; }));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], CKDVideoRender::kMsgRecreateOutput);
    ASSERT_TRUE(render->StepFrame());
    EXPECT_TRUE(WaitFor([&] { return Presented() == 2; }));
    EXPECT_EQ(render->GetCurrentTime(), T0 + 40);
    QCoreApplication::processEvents();
    if (kCheckPixels) {
        QImage img = render->GetOutputWindow()->grab().toImage();
        EXPECT_EQ(img.pixel(img.width() / 2, img.height() / 2) & 0xFFFFFF, 0x00FF00u);
    }
}

// What a filter saw of each picture: the size it was given and whether every
// row, found at pictureSize / height bytes from the one before, holds the
// picture's colour from its first to its last pixel.
struct SeenPicture {
    int width = 0;
    int height = 0;
    uint32_t pictureSize = 0;
    bool rowsIntact = false;
};
std::mutex g_seenLock;
std::vector<SeenPicture> g_seen;

void ClearSeen()
{
    std::lock_guard<std::mutex> lock(g_seenLock);
    g_seen.clear();
}

class CRowCheckFilter : public CKDRenderFilter {
    DECLARE_RENDER_FILTER(CRowCheckFilter)
public:
    bool Initialize() override { return true; }
    void Uninitialize() override {}
    int Process(int width, int height, int64_t, uint32_t pictureSize, uint8_t* picture, uint32_t,
                const uint8_t*) override
    {
        SeenPicture s{width, height, pictureSize, picture != nullptr && height > 0};
        const size_t rowDistance = height > 0 ? pictureSize / static_cast<uint32_t>(height) : 0;
        if (rowDistance < static_cast<size_t>(width) * 3)
            s.rowsIntact = false;
        for (int y = 0; s.rowsIntact && y < height; ++y) {
            const uint8_t* row = picture + rowDistance * static_cast<size_t>(y);
            for (int x : {0, width - 1})
                s.rowsIntact = s.rowsIntact && row[x * 3] == 10 && row[x * 3 + 1] == 20 && row[x * 3 + 2] == 30;
        }
        std::lock_guard<std::mutex> lock(g_seenLock);
        g_seen.push_back(s);
        return 0;
    }
};
IMPLEMENT_RENDER_FILTER(CRowCheckFilter, "RowCheck")

// A stop that ends the decode thread's wait for its new output (the player
// stopped between two files of different sizes, as the checker stops it
// after a failed file) leaves the output at the old size. The next play of
// the new size re-creates it: its pictures are shown, and a filter gets them
// in the layout they have.
TEST_F(RenderThreadTest, AStopWhileTheOutputWaitsForANewSizeLeavesNoOutputOfTheOldSize)
{
    constexpr int kW = 32;
    constexpr int kH = 24;
    ClearSeen();
    ASSERT_NE(render->AddFilter("RowCheck"), nullptr);
    Start(256, 2);
    render->SetFastMode(true);
    // A larger picture first: its output's rows hold the smaller picture's.
    Put(Control(FP_MSG_SET_DECODING_FORMAT, 4, ((2 * kH) << 16) | (2 * kW)));
    Put(Video(T0, 2 * kW, 2 * kH, 10, 20, 30));
    ASSERT_TRUE(WaitFor([&] { return Presented() == 1; }));
    Put(Control(FP_MSG_SET_DECODING_FORMAT, 4, (kH << 16) | kW));
    // No events processed meanwhile: the request to re-create stays unanswered.
    for (int i = 0; i < 500 && render->GetWidth() != kW; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(render->GetWidth(), kW);
    render->StopRender();
    // The request is answered only now, with the decode thread gone.
    QCoreApplication::processEvents();

    // The next play, of the new size from its start.
    Put(Control(FP_MSG_SET_DECODING_FORMAT, 4, (kH << 16) | kW));
    Put(MediaInfoFrame(40000, kW, kH, "Cam 7"));
    ASSERT_TRUE(render->StartRender());
    Put(Video(T0 + 40, kW, kH, 10, 20, 30));
    ASSERT_TRUE(WaitFor([&] { return Presented() == 2; })) << "the picture of the new size is not shown";
    QCoreApplication::processEvents();
    if (kCheckPixels) {
        // The picture fills the view, its last row and column included.
        QWidget* out = render->GetOutputWindow();
        ASSERT_NE(out, nullptr);
        const QImage img = out->grab().toImage();
        EXPECT_EQ(img.pixel(img.width() - 2, img.height() - 2) & 0xFFFFFF, 0x1E140Au);
    }
    std::lock_guard<std::mutex> lock(g_seenLock);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[1].width, kW);
    EXPECT_EQ(g_seen[1].height, kH);
    EXPECT_EQ(g_seen[1].pictureSize, 96u * kH);
    EXPECT_TRUE(g_seen[1].rowsIntact);
}

TEST_F(RenderThreadTest, FiltersGetTheRowDistanceOfThePaddedPicture)
{
    // 650 x 3 = 1950 bytes a row, padded to 1952: a filter that took
    // width x 3 as the row distance would walk off the rows.
    constexpr int kW = 650;
    constexpr int kH = 485;
    ClearSeen();
    ASSERT_NE(render->AddFilter("RowCheck"), nullptr);
    Start(256, 2);
    render->SetFastMode(true);
    Put(Control(FP_MSG_SET_DECODING_FORMAT, 4, (kH << 16) | kW));
    Put(Video(T0, kW, kH, 10, 20, 30));
    ASSERT_TRUE(WaitFor([&] { return Presented() == 1; }));
    std::lock_guard<std::mutex> lock(g_seenLock);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].width, kW);
    EXPECT_EQ(g_seen[0].height, kH);
    EXPECT_EQ(g_seen[0].pictureSize, 1952u * kH);
    EXPECT_TRUE(g_seen[0].rowsIntact);
    EXPECT_EQ(CTestRGBDecoder::lastFormat.load(), static_cast<int>(OUTPUT_FORMAT_RGB24))
        << "with a filter from the start the decoder writes the rows the filter reads";
}

// Without a filter the decoder writes RGB32 straight into the window's image;
// a filter attached mid-stream still gets the padded 24-bit rows (the same
// decoder goes on: nothing is lost), and once it is removed the pictures go
// straight again. Each picture is shown in its colours at 650 x 485.
TEST_F(RenderThreadTest, PicturesGoStraightIntoTheWindowAndAFilterAddedMidStreamGetsRows)
{
    constexpr int kW = 650;
    constexpr int kH = 485;
    ClearSeen();
    Start(256, 2);
    render->SetFastMode(true);
    Put(Control(FP_MSG_SET_DECODING_FORMAT, 4, (kH << 16) | kW));
    const auto shows = [&](uint32_t rgb) {
        QCoreApplication::processEvents();
        QWidget* out = render->GetOutputWindow();
        if (!kCheckPixels || !out)
            return true;
        out->resize(kW, kH);
        const QImage img = out->grab().toImage();
        return (img.pixel(0, 0) & 0xFFFFFF) == rgb && (img.pixel(kW - 1, kH - 1) & 0xFFFFFF) == rgb;
    };
    Put(Video(T0, kW, kH, 10, 20, 30));
    ASSERT_TRUE(WaitFor([&] { return Presented() == 1; }));
    EXPECT_EQ(CTestRGBDecoder::lastFormat.load(), static_cast<int>(OUTPUT_FORMAT_RGB32));
    EXPECT_TRUE(shows(0x1E140Au));

    ASSERT_NE(render->AddFilter("RowCheck"), nullptr);
    Put(Video(T0 + 40, kW, kH, 10, 20, 30));
    ASSERT_TRUE(WaitFor([&] { return Presented() == 2; }));
    EXPECT_TRUE(shows(0x1E140Au));
    {
        std::lock_guard<std::mutex> lock(g_seenLock);
        ASSERT_EQ(g_seen.size(), 1u);
        EXPECT_EQ(g_seen[0].width, kW);
        EXPECT_EQ(g_seen[0].pictureSize, 1952u * kH);
        EXPECT_TRUE(g_seen[0].rowsIntact);
    }

    ASSERT_TRUE(render->RemoveFilter("RowCheck"));
    Put(Video(T0 + 80, kW, kH, 30, 20, 10));
    ASSERT_TRUE(WaitFor([&] { return Presented() == 3; }));
    EXPECT_TRUE(shows(0x0A141Eu));
    std::lock_guard<std::mutex> lock(g_seenLock);
    EXPECT_EQ(g_seen.size(), 1u);
}

// The raw RGB24 decoder writes RGB32 bottom-up: its pictures keep going
// through the 24-bit rows and stand the right way up.
TEST_F(RenderThreadTest, RawRgb24PicturesStandTheRightWayUp)
{
    render->SetDecoderFactory(nullptr);
    Start(256, 2);
    render->SetFastMode(true);
    CKDFrame* f = Video(T0, W, H, 0, 0, 255);  // red, the bottom half blue
    for (int i = W * H / 2; i < W * H; ++i) {
        f->GetData()[i * 3] = 255;
        f->GetData()[i * 3 + 2] = 0;
    }
    Put(f);
    ASSERT_TRUE(WaitFor([&] { return Presented() == 1; }));
    QCoreApplication::processEvents();
    QWidget* out = render->GetOutputWindow();
    ASSERT_NE(out, nullptr);
    if (kCheckPixels) {
        const QImage img = out->grab().toImage();
        EXPECT_EQ(img.pixel(img.width() / 2, 1) & 0xFFFFFF, 0xFF0000u);
        EXPECT_EQ(img.pixel(img.width() / 2, img.height() - 2) & 0xFFFFFF, 0x0000FFu);
    }
}

// A frame the test decoder cannot decode (its length is not the picture's).
CKDFrame* Undecodable(int64_t t)
{
    CKDFrame* f = Video(t, 2, 1, 1, 2, 3);
    f->GetInfo()->nWidth = W;
    f->GetInfo()->nHeight = H;
    return f;
}

TEST_F(RenderThreadTest, AStreamWithoutPicturesIsGivenUpAndTheOwnerTold)
{
    Start(256, 2);
    render->SetFastMode(true);
    for (int i = 0; i < CKDVideoRender::kGiveUpFrames - 1; ++i)
        Put(Undecodable(T0 + i * 40));
    ASSERT_TRUE(WaitFor([&] { return queue->GetCount() == 0; }));
    EXPECT_TRUE(StaysFor([&] { return render->GetUndecodableStreamType() == 0; }));
    Put(Undecodable(T0 + 5000));
    ASSERT_TRUE(WaitFor([&] { return render->GetUndecodableStreamType() == 4; }));
    ASSERT_TRUE(WaitFor([&] {
        return std::count(messages.begin(), messages.end(), CKDVideoRender::kMsgStreamUndecodable) == 1;
    }));
    // Given up: even good frames of it are skipped, unseen and not counted as drops.
    Put(Video(T0 + 6000, W, H, 0, 0, 255));
    EXPECT_TRUE(StaysFor([&] { return Presented() == 0 && Dropped() == 0; }));
    // A seek starts over.
    Put(Control(FP_MSG_RESTART_RENDER_GOP, 1, 0));
    Put(Video(T0 + 7000, W, H, 0, 0, 255));
    EXPECT_TRUE(WaitFor([&] { return Presented() == 1; }));
    EXPECT_EQ(render->GetUndecodableStreamType(), 0);
}

TEST_F(RenderThreadTest, PicturesAnOccasionalFailureDoNotGiveUp)
{
    Start(256, 2);
    render->SetFastMode(true);
    for (int i = 0; i < 3 * CKDVideoRender::kGiveUpFrames; ++i)
        Put(i % 10 == 0 ? Video(T0 + i * 40, W, H, 0, 0, 255) : Undecodable(T0 + i * 40));
    EXPECT_TRUE(WaitFor([&] { return Presented() == 15; }));
    EXPECT_EQ(render->GetUndecodableStreamType(), 0);
}

TEST_F(RenderThreadTest, APictureSizeBeyondTheBoundsIsRefusedBeforeAnythingIsAllocated)
{
    Start(256, 2);
    render->SetFastMode(true);
    Put(Video(T0, W, H, 0, 0, 255));
    ASSERT_TRUE(WaitFor([&] { return Presented() == 1; }));
    messages.clear();
    for (const uint32_t size : {0xFFFFFFFFu, (8193u << 16) | 16u, (4321u << 16) | 7681u}) {
        Put(Control(FP_MSG_SET_DECODING_FORMAT, 4, size));
        Put(Video(T0 + 40, W, H, 0, 255, 0));
        ASSERT_TRUE(WaitFor([&] { return queue->GetCount() == 0; }));
        EXPECT_TRUE(StaysFor([&] { return Presented() == 1; }, 60)) << std::hex << size;
        EXPECT_EQ(render->GetWidth(), W) << "the old size stays";
    }
    EXPECT_EQ(std::count(messages.begin(), messages.end(), CKDVideoRender::kMsgRecreateOutput), 0)
        << "no output re-created for a refused size";
    // A usable size afterwards plays again.
    Put(Control(FP_MSG_SET_DECODING_FORMAT, 4, (H << 16) | W));
    Put(Video(T0 + 80, W, H, 0, 255, 0));
    EXPECT_TRUE(WaitFor([&] { return Presented() == 2; }));
    EXPECT_TRUE(CKDVideoRender::IsPictureSizeAllowed(7680, 4320));
    EXPECT_TRUE(CKDVideoRender::IsPictureSizeAllowed(8192, 16));
    EXPECT_FALSE(CKDVideoRender::IsPictureSizeAllowed(65535, 65535));
    EXPECT_FALSE(CKDVideoRender::IsPictureSizeAllowed(0, 16));
}

TEST_F(RenderThreadTest, StopEndsAWaitForTheOutputThatNobodyAnswers)
{
    Start(256, 2);
    render->SetFastMode(true);
    Put(Control(FP_MSG_SET_DECODING_FORMAT, 4, (24 << 16) | 32));
    // The GUI thread processes no events: the decode thread waits for the
    // re-creation until the stop request.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto t0 = std::chrono::steady_clock::now();
    render->StopRender();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_TRUE(render->IsRenderStopped());
    QCoreApplication::processEvents();  // the late request finds the thread gone
    EXPECT_EQ(messages.size(), 1u);
}

TEST_F(RenderThreadTest, StopWithAFullQueueReturnsWithinItsBound)
{
    Start(16, 2);  // long waits: the first frame is due 6.4 s of clock time away
    for (int i = 0; i < 150; ++i)
        Put(Video(T0 + i * 40, W, H, 0, 0, 255));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto t0 = std::chrono::steady_clock::now();
    render->StopRender();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_EQ(Presented(), 0u);
    EXPECT_GE(queue->GetCount(), 148);
}

// The view goes (Qt deletes it with its window) while the decode thread
// presents into the picture window inside it: the render stops and lets its
// picture and OSD windows go first, and does not come back into the view.
TEST_F(RenderThreadTest, AViewDeletedWhilePlayingStopsTheRenderBeforeItsWindowsGo)
{
    Start(256, 2);
    render->SetFastMode(true);
    Put(Video(T0, W, H, 0, 0, 255));
    ASSERT_TRUE(WaitFor([&] { return Presented() == 1; }));
    render->SetFastMode(false);
    Put(Video(T0 + 40, W, H, 0, 255, 0));
    ASSERT_TRUE(WaitFor([&] { return render->GetPendingDueTime() != 0; }));
    ASSERT_NE(render->GetOSDWnd(), nullptr);
    view.reset();
    EXPECT_TRUE(render->IsRenderStopped());
    EXPECT_EQ(render->GetOutputWindow(), nullptr);
    EXPECT_EQ(render->GetOSDWnd(), nullptr);
    // Nothing reaches for the deleted view afterwards: not the OSD, not a
    // new output for a changed size, not a new start.
    render->SetOSDDocked(false);
    render->SetOSDDocked(true);
    render->SetWindowSize(nullptr, 320, 240);
    clock.SetTime(clock.GetTime() + 10 * UNITS);
    Put(Video(T0 + 80, W * 2, H * 2, 255, 0, 0));
    EXPECT_NE(render->Initialize(W, H, 1, false, 0), S_OK);
    EXPECT_TRUE(StaysFor([&] { return Presented() == 1; }));
    EXPECT_EQ(render->GetOutputWindow(), nullptr);
}

TEST_F(RenderThreadTest, ControlRecordsSteerTheRender)
{
    Start(256, 2);
    std::atomic<uint32_t> endCounter{0};
    FP_MSG end;
    end.nType = FP_MSG_END_OF_PLAYING;
    end.pEndOfPlaying = &endCounter;
    end.nEndSerial = 7;
    render->SetFastMode(true);
    Put(Video(T0, W, H, 0, 0, 255));
    EXPECT_TRUE(WaitFor([&] { return Presented() == 1; }));
    render->SetSeeking(true);
    EXPECT_EQ(render->GetCurrentTime(), 0);
    Put(Control(FP_MSG_RESTART_RENDER_GOP, 0, 0));
    Put(end.MakeFrame());
    EXPECT_TRUE(WaitFor([&] { return endCounter.load() == 7; }));
    EXPECT_EQ(render->GetDirection(), 0);
    EXPECT_EQ(render->GetCurrentTime(), 0);  // seeking cleared, time reset
    // After the restart only a key frame is shown.
    Put(Video(T0 + 40, W, H, 0, 0, 255, false));
    Put(Video(T0 + 80, W, H, 0, 0, 255, true));
    EXPECT_TRUE(WaitFor([&] { return Presented() == 2; }));
    EXPECT_EQ(render->GetCurrentTime(), T0 + 80);

    // A frame whose media offset lies beyond its payload is dropped unseen.
    CKDFrame* bad = Video(T0 + 120, W, H, 0, 0, 255);
    bad->GetInfo()->nMediaOffset = W * H * 3 + 1;
    Put(bad);
    Put(Video(T0 + 160, W, H, 0, 0, 255));
    EXPECT_TRUE(WaitFor([&] { return Presented() == 3; }));
    EXPECT_EQ(render->GetCurrentTime(), T0 + 160);
}

TEST_F(RenderThreadTest, SnapshotWhilePlayingTakesThePresentedPicture)
{
    Start(256, 2);
    render->SetFastMode(true);
    Put(Video(T0, W, H, 255, 0, 0));  // blue
    EXPECT_TRUE(WaitFor([&] { return Presented() == 1; }));
    // The snapshot waits for the next presented picture.
    std::thread feeder([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        queue->Put(Video(T0 + 40, W, H, 0, 255, 0), 1000);  // green
    });
    EXPECT_TRUE(render->TakeSnapshot());
    feeder.join();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), CKDVideoRender::kMsgSnapshotReady);
    int len = 0, w = 0, h = 0;
    const BITMAPINFOHEADER* bih = nullptr;
    uint8_t* p = render->GetImageBuffer(&len, &w, &h, &bih);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);
    EXPECT_EQ(bih, nullptr);
    EXPECT_EQ(len, H * ((W * 3 + 3) & ~3));
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 255);
    EXPECT_EQ(p[2], 0);

    // Paused: answered at once from the picture on screen.
    ASSERT_TRUE(render->Pause(3000));
    messages.clear();
    EXPECT_TRUE(render->TakeSnapshot());
    EXPECT_EQ(messages.size(), 1u);
}

TEST_F(RenderThreadTest, SnapshotGivesUpWaitingAndGrabsWhatIsShown)
{
    Start(256, 2);
    render->SetFastMode(true);
    Put(Video(T0, W, H, 255, 0, 0));
    EXPECT_TRUE(WaitFor([&] { return Presented() == 1; }));
    // No further frame comes: after its wait the snapshot takes the picture on screen.
    EXPECT_TRUE(render->TakeSnapshot());
    int len = 0;
    uint8_t* p = render->GetImageBuffer(&len, nullptr, nullptr, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 255);
}

// Counts the paints of the watched window.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Pictures presented by another thread wake the GUI thread, which repaints;
// a picture presented right after a repaint (inside the repaint limit) is
// still shown, and what is painted is the newest picture.
TEST(PictureWindow, PicturesPresentedByAnotherThreadAreRepaintedNewestLast)
{
    EnsureApp();
    QWidget parent;
    parent.resize(64, 32);
    CGDIStreamRender out(true);
    ASSERT_TRUE(out.Create(&parent, 0, 0, 64, 32, 1, true));
    parent.show();
    out.SetVideoSize(64, 32);
    PaintCounter counter;
    out.installEventFilter(&counter);
    QCoreApplication::processEvents();

    auto present = [&](uint8_t red) {
        std::thread t([&] {
            int size = 0;
            uint8_t* buf = out.GetFrameBuffer(&size);
            ASSERT_NE(buf, nullptr);
            const int stride = out.GetStride();
            for (int y = 0; y < 32; ++y) {
                for (int x = 0; x < 64; ++x) {
                    uint8_t* p = buf + y * stride + x * 3;
                    p[0] = 0;
                    p[1] = 0;
                    p[2] = red;
                }
            }
            out.PresentFrame();
        });
        t.join();
    };
    for (int round = 0; round < 3; ++round) {
        const int before = counter.paints;
        present(static_cast<uint8_t>(100 + round));
        EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > before; }, 30000)) << "round " << round;
        const QImage img = out.grab().toImage();
        EXPECT_EQ(img.pixel(10, 10) & 0xFFFFFF, static_cast<QRgb>(100 + round) << 16) << "round " << round;
    }
    // A burst of pictures before the GUI thread looks: one wake-up, one
    // repaint, the newest picture.
    const int beforeBurst = counter.paints;
    for (int i = 0; i < 20; ++i)
        present(static_cast<uint8_t>(200 + i));
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > beforeBurst; }, 30000));
    const QImage last = out.grab().toImage();
    EXPECT_EQ(last.pixel(10, 10) & 0xFFFFFF, 219u << 16);
    out.DestroyWindow();
}

// The decode thread presents pictures (rows and images in turn) while the
// GUI thread paints them: every paint shows one whole picture, at least as
// new as the newest presented when the paint began, and the last paint the
// last picture.
TEST(PictureWindow, PicturesPresentedWhileTheWindowPaintsAreShownWholeInOrder)
{
    EnsureApp();
    constexpr int kW = 64, kH = 32, kPictures = 300;
    QWidget parent;
    parent.resize(kW, kH);
    CGDIStreamRender out(false);
    ASSERT_TRUE(out.Create(&parent, 0, 0, kW, kH, 1, true));
    parent.show();
    out.SetVideoSize(kW, kH);
    QCoreApplication::processEvents();
    std::atomic<int> presented{0};
    // Paints begun; every 50 pictures the decode thread waits (bounded) for
    // one to begin, so paints fall among the pictures however the threads
    // are scheduled.
    std::atomic<int> paints{0};
    std::atomic<bool> waitedOut{false};
    // Picture n: red n % 256, green n / 256, every pixel; each third an image.
    std::thread decode([&] {
        for (int n = 1; n <= kPictures; ++n) {
            if (n % 50 == 0 && !waitedOut) {
                const int before = paints.load();
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (paints.load() == before && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                waitedOut = paints.load() == before;
            }
            const uint8_t px[4] = {0, static_cast<uint8_t>(n / 256), static_cast<uint8_t>(n % 256), 255};
            if (n % 3 == 0) {
                int pitch = 0;
                uint8_t* img = out.GetImageBuffer(&pitch, nullptr);
                ASSERT_NE(img, nullptr);
                for (int y = 0; y < kH; ++y)
                    for (int x = 0; x < kW; ++x)
                        std::memcpy(img + y * pitch + x * 4, px, 4);
                out.PresentImage();
            } else {
                uint8_t* buf = out.GetFrameBuffer(nullptr);
                ASSERT_NE(buf, nullptr);
                const int stride = out.GetStride();
                for (int y = 0; y < kH; ++y)
                    for (int x = 0; x < kW; ++x)
                        std::memcpy(buf + y * stride + x * 3, px, 3);
                out.PresentFrame();
            }
            presented = n;
        }
    });
    int last = 0, torn = 0, stale = 0;
    auto look = [&] {
        ++paints;
        const int newest = presented.load();
        if (!kCheckPixels) {
            out.repaint();  // the paint (and its conversion) without reading pixels back
            return;
        }
        const QImage img = out.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRgb first = img.pixel(0, 0);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                torn += img.pixel(x, y) != first;
        const int n = qRed(first) + 256 * qGreen(first);
        stale += n < newest;
        last = n;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (presented.load() < kPictures && std::chrono::steady_clock::now() < deadline) {
        look();
        QCoreApplication::processEvents();
    }
    decode.join();
    look();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(stale, 0);
    if (kCheckPixels) {
        EXPECT_EQ(last, kPictures);
    }
    EXPECT_FALSE(waitedOut.load()) << "no paint began while the pictures came";
    EXPECT_GT(paints.load(), kPictures / 50);
    EXPECT_LE(out.GetConvertedCount(), static_cast<uint64_t>(paints.load()));
    out.DestroyWindow();
}

// A window nobody sees is not woken for its pictures; shown, it paints the
// newest one at once.
TEST(PictureWindow, AHiddenWindowPaintsTheNewestPictureWhenShown)
{
    EnsureApp();
    QWidget parent;
    parent.resize(64, 32);
    CGDIStreamRender out(true);
    ASSERT_TRUE(out.Create(&parent, 0, 0, 64, 32, 1, true));  // its parent stays hidden
    out.SetVideoSize(64, 32);
    PaintCounter counter;
    out.installEventFilter(&counter);
    for (int i = 0; i < 3; ++i) {
        std::thread t([&] {
            int size = 0;
            uint8_t* buf = out.GetFrameBuffer(&size);
            ASSERT_NE(buf, nullptr);
            const int stride = out.GetStride();
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 64; ++x) {
                    uint8_t* p = buf + y * stride + x * 3;
                    p[0] = static_cast<uint8_t>(50 + i);
                    p[1] = 0;
                    p[2] = 0;
                }
            out.PresentFrame();
        });
        t.join();
    }
    QTest::qWait(50);
    EXPECT_EQ(counter.paints, 0);
    parent.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 30000));
    if (kCheckPixels) {
        const QImage img = out.grab().toImage();
        EXPECT_EQ(img.pixel(10, 10) & 0xFFFFFF, 52u);
    }
    out.DestroyWindow();
}

}  // namespace
