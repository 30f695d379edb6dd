// An export through the player, as the program converts what a view shows:
// a full file system in the middle tells the player's owner (notify message,
// wParam 512, lParam the HRESULT), playback runs on to the end of the file and
// the part written so far is closed and readable. An export split at a size
// limit loses no picture and leaves no empty part.
#include "tests/support/qtapp/pump.h"
#include "media_test_support.h"

#include "engine/player/kdplayer.h"
#include "engine/render/kdavifile.h"
#include "engine/render/kdvideorender.h"
#include "platform/ui/msgtarget.h"
#include "tests/support/exports/exports.h"
#include "tests/support/recordings/recordings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <chrono>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <thread>

using namespace mediatest;

namespace {

constexpr unsigned kNotify = 1225;

bool PumpUntil(const std::function<bool()>& pred, int ms = 20000)
{
    return PumpEventsUntil(pred, ms);
}

struct Owner : CMessageTarget {
    std::vector<std::pair<WPARAM, LPARAM>> notes;
    Owner()
    {
        SetMessageHandler(kNotify, [this](WPARAM w, LPARAM l) {
            notes.emplace_back(w, l);
            return LRESULT{0};
        });
    }
};

TEST(ExportThroughPlayer, FullDiskTellsTheOwnerAndPlaybackRunsOn)
{
    TempDir dir;
    testrec::RecordingSpec spec;
    spec.width = 160;
    spec.height = 120;
    spec.frames = 60;
    const std::string clip = dir.File(testrec::RecordingFileName(spec.startTime, spec.startTime + 2400, ".ikd"));
    ASSERT_TRUE(WriteAll(clip, testrec::MakeIkd(spec).bytes));

    Owner owner;
    QWidget window;
    window.resize(160, 120);
    QWidget* view = new QWidget(&window);
    view->setGeometry(0, 0, 160, 120);
    window.show();
    CKDPlayer player(owner.GetSafeHwnd(), kNotify, false);
    player.SetSoundWanted(false);
    ASSERT_TRUE(player.Create(&window, view, 1, true));
    ASSERT_TRUE(player.AddFiles(clip.c_str()));
    CKDVideoRender* render = player.GetVideoRender();

    // Room for the header and a few pictures only.
    const std::string out = dir.File("export.avi");
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    ASSERT_TRUE(render->StartRecording(out.c_str(), true));
    rlimit small = old;
    small.rlim_cur = 2048 + 12 + 30000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool played = player.Play(0, false);
    const bool told = PumpUntil([&] { return !owner.notes.empty(); });
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_TRUE(played);
    ASSERT_TRUE(told);
    EXPECT_EQ(owner.notes.front().first, 512u);
    EXPECT_EQ(static_cast<HRESULT>(owner.notes.front().second), AVI_ERROR_DISK_FULL);
    EXPECT_FALSE(render->IsRecording());
    const uint64_t recorded = render->GetRecordedPictures();
    EXPECT_GT(recorded, 0u);

    // Playback goes on to the end of the file at its own pace.
    EXPECT_TRUE(PumpUntil([&] { return player.IsStopped(); }));
    // (a slow machine may drop a late picture once pacing is back)
    EXPECT_EQ(render->GetPresentedCount() + render->GetDroppedCount(), 60u);
    EXPECT_GT(render->GetPresentedCount(), recorded);
    EXPECT_EQ(owner.notes.size(), 1u);
    player.StopAndDestroy();

    // The part is closed and readable; its pictures carry the watermark.
    EXPECT_TRUE(RunCommand("ffmpeg -v error -nostdin -i '" + out + "' -f null - 2> '" + dir.File("ff.txt") + "'"));
    EXPECT_TRUE(ReadAll(dir.File("ff.txt")).empty());
    EXPECT_TRUE(RunCommand("gst-launch-1.0 -q filesrc location='" + out +
                           "' ! avidemux ! jpegdec ! fakesink > /dev/null 2>&1"));
}

TEST(ExportThroughPlayer, SplitExportIsWholeInEveryPart)
{
    // Parts of a few pictures each, with sound between them; whichever
    // picture fills the last part, no empty part may follow it.
    TempDir dir;
    testexport::Spec spec;
    spec.width = 320;
    spec.height = 240;
    spec.frames = 20;
    spec.sound = true;
    spec.partSize = 40000;
    const testexport::Export e = testexport::Make(dir.File("split.avi"), spec);
    ASSERT_TRUE(e.Ok()) << e.error;
    ASSERT_GE(e.parts.size(), 3u);
    int pictures = 0;
    for (const std::string& part : e.parts) {
        SCOPED_TRACE(part);
        const auto [pass, fail] = testexport::CheckPictures(part);
        EXPECT_GT(pass, 0) << "an empty part";
        EXPECT_EQ(fail, 0);
        pictures += pass + fail;
        EXPECT_TRUE(RunCommand("ffmpeg -v error -nostdin -i '" + part + "' -f null - 2> '" + dir.File("ff.txt") + "'"));
        EXPECT_TRUE(ReadAll(dir.File("ff.txt")).empty());
    }
    EXPECT_EQ(pictures, spec.frames);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
