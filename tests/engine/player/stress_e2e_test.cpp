// A real render under a player driven hard from the GUI thread: play, seek,
// direction, step and stop in random order, into a shown and a hidden
// window. Runs in the ThreadSanitizer group too, so that races in our
// GUI-timer hand-over and in pictures kept back show there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <chrono>
#include <random>
#include <string>

#include "engine/player/kdplayer.h"
#include "engine/render/kdvideorender.h"
#include "tests/support/recordings/recordings.h"

namespace {

struct StressCase {
    testrec::Codec codec;
    const char* ext;
    const char* fourcc;  // nullptr: the container's own
    bool shown;
};

void PlaySeekDirectionAndStop(const StressCase& c)
{
    QWidget window;
    window.resize(176, 144);
    QWidget* view = new QWidget(&window);
    view->setGeometry(0, 0, 176, 144);
    if (c.shown)
        window.show();
    CKDPlayer player(nullptr, 0, true);
    player.SetSoundWanted(false);
    ASSERT_TRUE(player.Create(&window, view, 1, true));
    testrec::RecordingSpec spec;
    spec.codec = c.codec;
    spec.width = 176;
    spec.height = 144;
    spec.frames = 60;
    spec.gop = 6;
    if (c.fourcc)
        spec.fourcc = c.fourcc;
    const auto write = [&](const char* name) {
        const auto rec = c.codec == testrec::Codec::Mpeg4 ? testrec::MakeKd3(spec) : testrec::MakeAvi(spec);
        return testrec::WriteTemp(std::string(name) + c.ext, rec.bytes);
    };
    const std::string a = write(c.shown ? "stress_2009_03_05_07_08_09." : "stress_hidden_2009_03_05_07_08_09.");
    spec.startTime += 60000;
    const std::string b = write(c.shown ? "stress_2009_03_05_07_09_09." : "stress_hidden_2009_03_05_07_09_09.");
    ASSERT_TRUE(player.AddFiles(a.c_str()));
    ASSERT_TRUE(player.AddFiles(b.c_str()));
    CKDVideoRender* render = player.GetVideoRender();
    const int64_t t0 = spec.startTime - 60000;
    auto pump = [](int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    std::mt19937 rng(99);
    for (int round = 0; round < 12; ++round) {
        player.SetSpeed(256 << (rng() % 4));
        render->SetFastMode(rng() % 2 == 0);
        ASSERT_TRUE(player.Play(0, false));
        if (round == 0) {
            // The first round shows a picture before it is driven, however
            // slowly the machine runs: the stress plays pictures, not only
            // starts and stops.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (render->GetPresentedCount() == 0 && std::chrono::steady_clock::now() < end)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            ASSERT_GT(render->GetPresentedCount(), 0u) << "no picture within 30 s of Play";
        }
        for (int k = 0; k < 5; ++k) {
            pump(static_cast<int>(rng() % 40));
            switch (rng() % 5) {
            case 0: player.Seek(-1, t0 + static_cast<int64_t>(rng() % 120000)); break;
            case 1:
                player.Pause(true);
                player.SetDirection(static_cast<int>(rng() % 2));
                player.Resume();
                break;
            case 2: player.StepFrame(rng() % 2 == 0); break;
            case 3: player.Resume(); break;
            default: break;
            }
        }
        player.Stop(30000);
        EXPECT_TRUE(player.IsStopped());
        EXPECT_TRUE(render->IsRenderStopped());
    }
    EXPECT_GT(render->GetPresentedCount(), 0u);
    player.StopAndDestroy();
}

}  // namespace

// MPEG-4 into a shown window; H.264 into a hidden one, where fast play keeps
// pictures back in the decoder and writes one only when something may look.
TEST(EndToEndControl, PlaySeekDirectionAndStopUnderLoad)
{
    for (const StressCase& c : {StressCase{testrec::Codec::Mpeg4, "kd3", nullptr, true},
                                StressCase{testrec::Codec::H264, "avi", "Z264", false}}) {
        SCOPED_TRACE(c.ext);
        PlaySeekDirectionAndStop(c);
    }
}
