// Previous frame pressed while the next picture is decoded and not yet shown
// (the press comes as the decode thread works on it): the step goes back
// from the picture the view shows, never from the one decoded ahead of it.
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "engine/player/kdplayer.h"
#include "engine/render/kdrenderfilter.h"
#include "engine/render/kdvideorender.h"
#include "platform/core/refclock.h"
#include "tests/support/qtapp/pump.h"
#include "tests/support/pausegate.h"
#include "tests/support/recordings/recordings.h"

namespace {

constexpr int kW = 176;
constexpr int kH = 144;

// Grabbing widgets runs Qt's own image threads, whose locking ThreadSanitizer
// cannot see; the pixels are checked in the other builds.
#if defined(__SANITIZE_THREAD__)
constexpr bool kCheckPixels = false;
#else
constexpr bool kCheckPixels = true;
#endif

// Mean absolute difference of the colour channels of two grabs of one size
// (255 when the sizes differ).
double MeanDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 255.0;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            sum += std::abs(qRed(p[col]) - qRed(q[col])) + std::abs(qGreen(p[col]) - qGreen(q[col])) +
                   std::abs(qBlue(p[col]) - qBlue(q[col]));
    }
    return sum / (3.0 * x.width() * x.height());
}

struct Reader {
    const char* name;
    testrec::Codec codec;
    const char* ext;
};

void PrintTo(const Reader& r, std::ostream* os)
{
    *os << r.name;
}

class StepBackFromTheShownPicture : public ::testing::TestWithParam<Reader> {};

}  // namespace

// A view plays on the virtual clock; picture 5 is shown, picture 6 has come
// to its time and is decoded, and the press comes before the view has it (as
// the main window does it: the playing view paused, then the step). The view
// stays on picture 5, and the step back shows picture 4. (It went back from
// picture 6 and showed picture 5 again, as if the press were lost.)
TEST_P(StepBackFromTheShownPicture, NotFromTheOneDecodedAheadOfIt)
{
    const Reader& rd = GetParam();
    constexpr int kPictures = 10;
    constexpr int kIntervalMs = 40;
    constexpr size_t kShown = 5;
    constexpr int64_t kStart = 1236236889000;
    testrec::RecordingSpec spec;
    spec.codec = rd.codec;
    spec.width = kW;
    spec.height = kH;
    spec.frames = kPictures;
    spec.gop = 5;
    spec.frameIntervalUs = kIntervalMs * 1000;
    spec.kd3Rate = 1000000 / kIntervalMs;
    spec.startTime = kStart;
    const std::string ext = rd.ext;
    const testrec::Recording rec = ext == "ikd" ? testrec::MakeIkd(spec) : testrec::MakeKd3(spec);
    const std::string path = testrec::WriteTemp(
        testrec::RecordingFileName(kStart, kStart + kPictures * kIntervalMs, ext), rec.bytes);
    ASSERT_FALSE(path.empty());
    std::vector<int64_t> times;
    for (int i = 0; i < kPictures; ++i)
        times.push_back(kStart + i * kIntervalMs);

    {
        QWidget window;
        window.resize(kW, kH);
        QWidget* view = new QWidget(&window);
        view->setGeometry(0, 0, kW, kH);
        window.show();
        VirtualReferenceClock clock{UNITS};
        CKDPlayer player{nullptr, 0, false};
        player.SetSoundWanted(false);
        ASSERT_TRUE(player.Create(&window, view, 1, true));
        CKDVideoRender* render = player.GetVideoRender();
        ASSERT_NE(render, nullptr);
        render->SetReferenceClock(&clock);
        ASSERT_NE(render->AddFilter("PauseGate"), nullptr);
        CPauseGateFilter::s_holdTime = times[kShown + 1];
        CPauseGateFilter::s_render = render;

        auto shownTime = [&] { return render->GetShownPicture().llTime; };
        auto grab = [&] {
            QWidget* out = render->GetOutputWindow();
            return out ? out->grab().toImage() : QImage();
        };
        // Each picture met at its due time, up to picture kShown; the
        // pictures of kShown - 1 and kShown as the view shows them.
        QImage before, seen;
        ASSERT_TRUE(player.AddFiles(path.c_str()));
        ASSERT_TRUE(player.Play(0, false));
        for (size_t i = 0; i <= kShown; ++i) {
            ASSERT_TRUE(PumpEventsUntil([&] {
                if (shownTime() == times[i])
                    return true;
                const int64_t due = render->GetPendingDueTime();
                if (due != 0 && shownTime() != times[i])
                    clock.SetTime(due);
                return false;
            }, 20000)) << "picture " << i << " not shown; " << shownTime() - kStart << " ms is";
            if (kCheckPixels && i + 1 >= kShown)
                (i == kShown ? seen : before) = grab();  // a grab paints the newest picture
        }
        // Picture kShown + 1 comes to its time: decoded, held before the view.
        ASSERT_TRUE(PumpEventsUntil([&] { return render->GetPendingDueTime() != 0; }, 20000));
        clock.SetTime(render->GetPendingDueTime());
        ASSERT_TRUE(PumpEventsUntil([&] { return CPauseGateFilter::s_holding.load(); }, 20000));
        EXPECT_EQ(shownTime(), times[kShown]);

        // Previous frame, as the main window presses it.
        ASSERT_TRUE(player.IsPlaying());
        ASSERT_TRUE(player.Pause(true));
        EXPECT_EQ(shownTime(), times[kShown]) << "the picture decoded ahead of the press reached the view";
        ASSERT_TRUE(player.StepFrame(false));
        ASSERT_TRUE(PumpEventsUntil([&] { return !render->IsStepPending() && shownTime() != 0; }, 20000));
        EXPECT_EQ(shownTime(), times[kShown - 1])
            << "a step back shows " << shownTime() - kStart << " ms, not " << times[kShown - 1] - kStart;
        if (kCheckPixels) {
            // Backward MPEG-4 is decoded by the producer, and its picture
            // shown as play showed it: the one before, to the last level.
            const QImage now = grab();
            const double toBefore = MeanDifference(now, before);
            const double toSeen = MeanDifference(now, seen);
            ASSERT_GT(MeanDifference(before, seen), 1.0) << "two pictures alike: the check below would tell nothing";
            EXPECT_EQ(toBefore, 0.0) << "the view shows the picture seen at the press again, or another ("
                                     << toBefore << " from the one before it, " << toSeen << " from it)";
        }
        CPauseGateFilter::s_render = nullptr;
        player.StopAndDestroy();
    }
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Readers, StepBackFromTheShownPicture,
                         ::testing::Values(Reader{"Mpeg4Kd3", testrec::Codec::Mpeg4, "kd3"},
                                           Reader{"MjpegIkd", testrec::Codec::Mjpeg, "ikd"}),
                         [](const auto& info) { return std::string(info.param.name); });
