// Files that cannot be played: a text file named like a recording, an empty
// .kd3, random bytes as .ikd, a recording cut after its headers, a file gone
// from its folder, a stream no decoder makes pictures of, ordinary AVIs whose
// video is none of the recorder's streams (H.264, XVID). Each ends within
// seconds whether the list reaches it or playback starts at it; the view then
// shows no picture but which file could not be played and why, and the player
// keeps why for its owner. A truncated .kd3 plays what it has, and so does
// an ordinary MJPEG AVI.
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/player/kdplayer.h"
#include "engine/render/kdosdwnd.h"
#include "engine/render/kdvideorender.h"
#include "tests/support/qtapp/grab.h"
#include "tests/support/qtapp/pump.h"
#include "tests/support/recordings/recordings.h"

namespace {

constexpr int kW = 176;
constexpr int kH = 144;
constexpr int64_t kStart = 1236236889000;  // 2009-03-05 07:08:09

// Ten MPEG-4 pictures muxed by the ffmpeg program (an AVI of DX50); empty
// when the program is missing.
const std::vector<uint8_t>& FfmpegAvi()
{
    static const std::vector<uint8_t> bytes = testrec::FfmpegAvi("-c:v mpeg4 -vtag DX50 -q:v 4", kW, kH, 10);
    return bytes;
}

testrec::RecordingSpec Spec(testrec::Codec codec, int frames)
{
    testrec::RecordingSpec spec;
    spec.codec = codec;
    spec.width = kW;
    spec.height = kH;
    spec.frames = frames;
    spec.startTime = kStart + 60000;
    return spec;
}

struct Case {
    const char* what;
    const char* ext;
    std::function<std::vector<uint8_t>()> bytes;
    uint32_t problem;  // FILE_PROBLEM_*; NONE: it plays
    const char* reason;  // what the view says after the file's name
    bool remove = false;  // gone from its folder once listed
    int shownAtLeast = 8, shownAtMost = 12;  // pictures of a file that plays
};

std::vector<uint8_t> Text()
{
    const std::string s = "This is a note, not a video.\nIt only carries the name of one.\n";
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> RandomBytes()
{
    std::mt19937 rng(36);
    std::vector<uint8_t> b(20000);
    for (uint8_t& x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

// A .kd3 of 20 MPEG-4 pictures cut a little past its middle.
std::vector<uint8_t> TruncatedKd3()
{
    testrec::Recording rec = testrec::MakeKd3(Spec(testrec::Codec::Mpeg4, 20));
    rec.bytes.resize(static_cast<size_t>(rec.frames[11].offset) + 7);
    return rec.bytes;
}

// An .ikd whose headers are whole and whose first frame is gone.
std::vector<uint8_t> HeadersOnlyIkd()
{
    testrec::Recording rec = testrec::MakeIkd(Spec(testrec::Codec::Mjpeg, 5));
    rec.bytes.resize(static_cast<size_t>(rec.frames[0].offset) - 40);
    return rec.bytes;
}

// Ordinary AVIs of the ffmpeg program, ten pictures each.
std::function<std::vector<uint8_t>()> Ffmpeg(const char* videoArgs)
{
    return [videoArgs] { return testrec::FfmpegAvi(videoArgs, kW, kH, 10); };
}

// An AVI of the recorder's kind but of another codec, with sound the player
// would play.
std::vector<uint8_t> OtherCodecWithSound()
{
    testrec::RecordingSpec spec = Spec(testrec::Codec::Mjpeg, 10);
    spec.fourcc = "H264";
    spec.audioEvery = 1;
    return testrec::MakeAvi(spec).bytes;
}

// A stream that gives no pictures, longer than the render tries.
std::vector<uint8_t> UndecodableAvi()
{
    return testrec::MakeUndecodableAvi(Spec(testrec::Codec::H264, CKDVideoRender::kGiveUpFrames + 20)).bytes;
}

const Case kCases[] = {
    {"a text file named like a recording", "avi", Text, FILE_PROBLEM_NOT_A_RECORDING, "not a recording"},
    {"an empty .kd3", "kd3", [] { return std::vector<uint8_t>(); }, FILE_PROBLEM_NOT_A_RECORDING, "not a recording"},
    {"random bytes as .ikd", "ikd", RandomBytes, FILE_PROBLEM_NOT_A_RECORDING, "not a recording"},
    {"an .ikd cut after its headers", "ikd", HeadersOnlyIkd, FILE_PROBLEM_DAMAGED, "damaged, no pictures"},
    {"a stream that gives no pictures", "avi", UndecodableAvi, FILE_PROBLEM_DAMAGED, "damaged, no pictures"},
    {"a file gone from its folder", "ikd", RandomBytes, FILE_PROBLEM_CANNOT_READ, "cannot be read", true},
    {"an H.264 AVI of the ffmpeg program", "avi", Ffmpeg("-c:v libx264"), FILE_PROBLEM_UNKNOWN_VIDEO,
     "its video (H264) is not one the player plays"},
    {"an XVID AVI of the ffmpeg program", "avi", Ffmpeg("-c:v mpeg4 -vtag XVID"), FILE_PROBLEM_UNKNOWN_VIDEO,
     "its video (XVID) is not one the player plays"},
    {"an AVI of another codec with sound", "avi", OtherCodecWithSound, FILE_PROBLEM_UNKNOWN_VIDEO,
     "its video (H264) is not one the player plays"},
    {"a truncated .kd3", "kd3", TruncatedKd3, FILE_PROBLEM_NONE, ""},
    {"an MJPEG AVI of the ffmpeg program", "avi", Ffmpeg("-c:v mjpeg"), FILE_PROBLEM_NONE, "", false, 10, 10},
};

// A shown view with a player whose OSD is on, in fast mode; its list holds
// the ffmpeg program's AVI, then the case's file.
struct Listed {
    QWidget window;
    QWidget* view = nullptr;
    CKDPlayer player{nullptr, 0, true};
    CKDVideoRender* render = nullptr;
    std::string good, path;

    explicit Listed(const Case& c)
    {
        window.resize(kW, kH);
        view = new QWidget(&window);
        view->setGeometry(0, 0, kW, kH);
        window.show();
        player.SetSoundWanted(false);
        if (!player.Create(&window, view, 1, true))
            return;
        render = player.GetVideoRender();
        render->SetFastMode(true);
        const std::string dir = testrec::TempDir();
        const std::string tag = std::to_string(getpid()) + "_";
        good = dir + "/" + tag + testrec::RecordingFileName(kStart, kStart + 400, "avi");
        path = dir + "/" + tag + testrec::RecordingFileName(kStart + 60000, kStart + 61000, c.ext);
        if (!testrec::WriteFile(good, FfmpegAvi()) || !testrec::WriteFile(path, c.bytes()) ||
            !player.AddFiles(good.c_str()) || !player.AddFiles(path.c_str()))
            render = nullptr;
        if (c.remove)
            std::remove(path.c_str());
    }
    ~Listed()
    {
        player.StopAndDestroy();
        std::remove(good.c_str());
        std::remove(path.c_str());
    }
    std::string StateText()
    {
        CKDOSDWnd* osd = render->GetOSDWnd();
        return osd ? osd->GetStateText() : std::string("(no OSD)");
    }
    // Pixels of the picture window that are not black.
    int LitPixels()
    {
        QWidget* w = render->GetOutputWindow();
        if (!w)
            return -1;
        return ::LitPixels(*w);
    }
};

}  // namespace

// Played through from the good file, and started at the case's file (as a
// double-click on its row does): the player ends within seconds either way.
TEST(UnplayableFiles, EndWithinSecondsAndTheViewSaysWhy)
{
    ASSERT_FALSE(FfmpegAvi().empty()) << "the ffmpeg program is needed";
    for (const Case& c : kCases) {
        for (const int startAt : {0, 1}) {
            SCOPED_TRACE(std::string(c.what) + (startAt ? ", started at it" : ", reached from the list"));
            Listed l(c);
            ASSERT_NE(l.render, nullptr);
            ASSERT_EQ(l.player.GetFileCount(), 2);
            ASSERT_EQ(l.player.GetFileName(1), l.path);
            const uint64_t before = l.render->GetPresentedCount();
            const auto t0 = std::chrono::steady_clock::now();
            ASSERT_TRUE(l.player.Play(startAt, false));
            ASSERT_TRUE(PumpEventsUntil([&] { return l.player.IsStopped(); }, 15000)) << "still playing";
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            EXPECT_LT(seconds, 10.0);
            PumpEventsUntil([] { return false; }, 100);  // the last texts and repaints

            EXPECT_EQ(l.player.GetFileProblem(0), FILE_PROBLEM_NONE);
            EXPECT_EQ(l.player.GetFileProblem(1), c.problem);
            const uint64_t shown = l.render->GetPresentedCount() - before;
            if (c.problem == FILE_PROBLEM_NONE) {
                // What the file holds (up to its cut), after the good file's ten.
                EXPECT_GE(shown, (startAt ? 0u : 10u) + c.shownAtLeast);
                EXPECT_LE(shown, (startAt ? 0u : 10u) + c.shownAtMost);
                EXPECT_EQ(l.StateText(), "");
                EXPECT_GT(l.LitPixels(), kW * kH / 2) << "its last picture stays";
                EXPECT_EQ(l.player.GetFileProblemMessage(1), "");
            } else {
                EXPECT_EQ(shown, startAt ? 0u : 10u);
                const std::string message = "Cannot play " + l.path.substr(l.path.rfind('/') + 1) + ": " + c.reason;
                EXPECT_EQ(l.player.GetFileProblemMessage(1), message);
                EXPECT_EQ(l.StateText(), message);
                EXPECT_EQ(l.LitPixels(), 0) << "no picture of the file before";
            }
        }
    }
}
