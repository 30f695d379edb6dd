// Pause pressed while a view waits for a step's picture: the window's thread
// returns at once, whether the picture is being decoded (a filter holds the
// decode) or has not come from the source yet (a recorder that answers
// slowly: the read is held). The view stays on the picture it shows at the
// press, and the step's picture, when it was decoded, is the next step's.
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "engine/player/kdplayer.h"
#include "engine/render/kdrenderfilter.h"
#include "engine/render/kdvideorender.h"
#include "fakesource.h"
#include "tests/support/qtapp/pump.h"
#include "tests/support/threadclock.h"

namespace {

// Holds the decode of the picture of one time on the decode thread, under
// the render lock as every filter runs, until the test opens it (or 20 s
// pass, so that a pause that waits for it ends the test instead of hanging).
class CStepGateFilter : public CKDRenderFilter {
    DECLARE_RENDER_FILTER(CStepGateFilter)
public:
    static inline std::atomic<int64_t> s_holdTime{0};
    static inline std::atomic<bool> s_open{true};
    static inline std::atomic<bool> s_holding{false};

    bool Initialize() override { return true; }
    void Uninitialize() override {}
    int Process(int, int, int64_t time, uint32_t, uint8_t*, uint32_t, const uint8_t*) override
    {
        if (time != s_holdTime.load())
            return 0;
        s_holding = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!s_open.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s_holding = false;
        return 0;
    }
};
IMPLEMENT_RENDER_FILTER(CStepGateFilter, "StepGate")

constexpr int kW = 32;
constexpr int kH = 24;
constexpr int kFrames = 10;
constexpr int kGateAt = 3;  // the source holds its read of this frame
constexpr int64_t kStart = 1236236889000;

int64_t TimeOf(int i)
{
    return kStart + i * 40;
}

// Raw RGB24 pictures, each of its own colour.
std::vector<playertest::FakeFrame> Pictures()
{
    std::vector<playertest::FakeFrame> v(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        playertest::FakeFrame& f = v[static_cast<size_t>(i)];
        f.time = TimeOf(i);
        f.key = true;
        f.type = STREAM_TYPE_RGB24;
        f.width = kW;
        f.height = kH;
        f.payload.assign(static_cast<size_t>(kW * kH * 3), 0);
        for (int p = 0; p < kW * kH; ++p)
            f.payload[static_cast<size_t>(p * 3 + i % 3)] = static_cast<uint8_t>(40 + 20 * i);
    }
    return v;
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kCheckPixels = false;  // Qt's image threads lock in ways ThreadSanitizer cannot see
#else
constexpr bool kCheckPixels = true;
#endif

// A view in fast play over the pictures above; the source holds its read of
// picture kGateAt until the test releases it, so play stands on picture
// kGateAt - 1 and the player is paused there.
class PauseDuringAStep : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(kW, kH);
        view = new QWidget(&window);
        view->setGeometry(0, 0, kW, kH);
        window.show();
        player = std::make_unique<CKDPlayer>(nullptr, 0, false);
        player->SetSoundWanted(false);
        ASSERT_TRUE(player->Create(&window, view, 1, true));
        render = player->GetVideoRender();
        ASSERT_NE(render, nullptr);
        source = new playertest::FakeSource("steps", Pictures());
        source->info.nWidth = kW;
        source->info.nHeight = kH;
        source->info.nFrameInterval = 40000;
        source->SetGate(kGateAt);
        player->SetSource(source);
        render->SetFastMode(true);
        ASSERT_TRUE(player->Play(0, false));
        ASSERT_TRUE(PumpEventsUntil([&] { return Shown() == TimeOf(kGateAt - 1) && source->AtGate(); }, 20000))
            << "shown " << Shown() - kStart << " ms";
        ASSERT_TRUE(player->Pause(true));
        ASSERT_TRUE(PumpEventsUntil([&] { return render->GetDecodeState() == DECODE_PAUSED; }, 20000));
    }
    void TearDown() override
    {
        CStepGateFilter::s_open = true;
        if (source)
            source->Release();
        if (player)
            player->StopAndDestroy();
        player.reset();
    }
    int64_t Shown() const { return render->GetShownPicture().llTime; }
    // The colour in the middle of the view.
    QRgb Centre() const
    {
        QWidget* out = render->GetOutputWindow();
        const QImage img = out ? out->grab().toImage() : QImage();
        return img.isNull() ? 0 : img.pixel(img.width() / 2, img.height() / 2) & 0xFFFFFF;
    }
    // The step and its picture, as the view shows it.
    void StepAndExpect(int i)
    {
        ASSERT_TRUE(player->StepFrame(true));
        ASSERT_TRUE(PumpEventsUntil([&] { return !render->IsStepPending(); }, 20000));
        EXPECT_EQ(Shown(), TimeOf(i)) << "the step shows " << Shown() - kStart << " ms";
    }

    QWidget window;
    QWidget* view = nullptr;
    std::unique_ptr<CKDPlayer> player;
    CKDVideoRender* render = nullptr;
    playertest::FakeSource* source = nullptr;  // the player's
};

}  // namespace

// The step's picture is being decoded (a filter holds it) as Pause comes: the
// pause returns while the decode is held (it waited for the decode to end,
// under the render lock), and the view stays on the picture of the pause.
// The decoded picture is kept: the next step shows it, the one after that
// the next picture.
TEST_F(PauseDuringAStep, WhileItsPictureIsDecoded)
{
    ASSERT_NE(render->AddFilter("StepGate"), nullptr);
    CStepGateFilter::s_open = false;
    CStepGateFilter::s_holdTime = TimeOf(kGateAt);
    source->Release();
    QRgb before = 0;
    if (kCheckPixels) {
        before = Centre();
    }
    ASSERT_TRUE(player->StepFrame(true));
    ASSERT_TRUE(PumpEventsUntil([&] { return CStepGateFilter::s_holding.load(); }, 20000));

    const threadclock::ThreadStopwatch t0;
    ASSERT_TRUE(player->Pause(true));
    EXPECT_TRUE(CStepGateFilter::s_holding.load())
        << "Pause returned only once the step's decode had ended (" << t0.Account() << ")";
    EXPECT_EQ(Shown(), TimeOf(kGateAt - 1));
    CStepGateFilter::s_open = true;

    ASSERT_TRUE(PumpEventsUntil([&] { return render->GetDecodeState() == DECODE_PAUSED && !render->IsStepPending(); },
                                20000));
    EXPECT_EQ(Shown(), TimeOf(kGateAt - 1)) << "the step's picture reached the view after the pause";
    if (kCheckPixels) {
        EXPECT_EQ(Centre(), before);
    }
    StepAndExpect(kGateAt);
    StepAndExpect(kGateAt + 1);
}

// The step waits for a frame that the source has not given (its read is
// held, as a recorder that answers slowly holds it): Pause returns at once,
// not after its one-second wait for the view and the producer; the step is
// given up, so once the frames come nothing is shown until the next step,
// which shows exactly the next picture.
TEST_F(PauseDuringAStep, WhileItsFrameIsAwaited)
{
    ASSERT_TRUE(player->StepFrame(true));
    ASSERT_TRUE(render->IsStepPending());

    const threadclock::ThreadStopwatch t0;
    ASSERT_TRUE(player->Pause(true));
    // Its own time: a wait counts, a loaded machine's delay does not.
    EXPECT_LT(t0.elapsed(), static_cast<long long>(CKDPlayer::kPauseWaitMs) / 2)
        << t0.Account() << ": the window's thread waited for the view or the read";
    ASSERT_TRUE(PumpEventsUntil([&] { return render->GetDecodeState() == DECODE_PAUSED && !render->IsStepPending(); },
                                20000))
        << "the step was not given up";

    const uint64_t presented = render->GetPresentedCount();
    source->Release();
    ASSERT_TRUE(PumpEventsUntil([&] { return player->GetFrameQueue()->GetCount() > 0; }, 2000))
        << "presented " << render->GetPresentedCount() << " was " << presented << " shown " << Shown() - kStart
        << " producer " << player->GetProducerState() << " at gate " << source->AtGate();
    PumpEventsUntil([] { return false; }, 100);
    EXPECT_EQ(render->GetPresentedCount(), presented) << "a picture was shown while paused";
    EXPECT_EQ(Shown(), TimeOf(kGateAt - 1));
    StepAndExpect(kGateAt);
}
