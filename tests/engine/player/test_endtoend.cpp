// End to end: generated recordings in every supported codec and container
// play headless through the player and a real render in an offscreen view;
// the picture shown at the end matches FFmpeg's own decode of the same frame.
// Also: a snapshot taken while playing leaves the player playing, and the
// render's state follows Play/Pause/Resume/Stop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QWidget>

#include <unistd.h>

#include <random>

#include "engine/player/kdplayer.h"
#include "engine/render/kdvideorender.h"
#include "platform/core/refclock.h"
#include "fakesource.h"
#include "refdecode.h"
#include "tests/support/recordings/recordings.h"

using namespace playertest;

namespace {

constexpr int kW = 176;
constexpr int kH = 144;

// Measured once with these recordings: MJPEG 62.3 dB, MPEG-4 39.9 dB, H.264
// 39.9 dB (the difference is mostly the YUV -> RGB -> luma round trip of the
// output); another frame of the same recording scores 28.7 dB at most.
// Locked a few dB below the lowest measurement.
constexpr double kMinPSNR = 36.0;

struct Case {
    const char* name;
    testrec::Codec codec;
    const char* ext;
    const char* fourcc;
    AVCodecID ref;
};

// Spins the GUI event loop until pred() holds or ms pass.
template <class Pred>
bool PumpUntil(Pred pred, int ms = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Luma (BT.601) of a bottom-up BGR24 picture: studio range like MPEG-4 and
// H.264 pictures, or full range like JPEG pictures.
std::vector<uint8_t> LumaOfBottomUpBGR(const SNAPSHOT_INFO& info, bool bFullRange)
{
    const int stride = ((info.nWidth * 3) + 3) & ~3;
    std::vector<uint8_t> y(static_cast<size_t>(info.nWidth) * info.nHeight);
    if (static_cast<int64_t>(stride) * info.nHeight > info.dwImageLength)
        return {};
    for (int r = 0; r < info.nHeight; ++r) {
        const uint8_t* row = info.pImage + static_cast<size_t>(info.nHeight - 1 - r) * stride;
        for (int x = 0; x < info.nWidth; ++x) {
            const double b = row[3 * x], g = row[3 * x + 1], rr = row[3 * x + 2];
            const double v = bFullRange ? 0.299 * rr + 0.587 * g + 0.114 * b : 16.0 + 0.257 * rr + 0.504 * g + 0.098 * b;
            y[static_cast<size_t>(r) * info.nWidth + x] = static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0));
        }
    }
    return y;
}

class EndToEnd : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(kW, kH);
        view = new QWidget(window.get());
        view->setGeometry(0, 0, kW, kH);
        window->show();
        player = std::make_unique<CKDPlayer>(nullptr, 0, false);
        player->SetSoundWanted(false);
        ASSERT_TRUE(player->Create(window.get(), view, 1, true));
    }
    void TearDown() override
    {
        if (player)
            player->StopAndDestroy();
        player.reset();
        window.reset();
    }
    // Writes a recording of the case; returns its path and the pictures in it.
    std::string Write(const Case& c, int frames, std::vector<testrec::Picture>* pPictures)
    {
        testrec::RecordingSpec spec;
        spec.codec = c.codec;
        spec.width = kW;
        spec.height = kH;
        spec.frames = frames;
        spec.gop = 5;
        spec.frameIntervalUs = 40000;
        spec.kd3Rate = 25000;
        if (c.fourcc)
            spec.fourcc = c.fourcc;
        spec.pictures = testrec::EncodePictures(c.codec, kW, kH, frames, 5);
        *pPictures = spec.pictures;
        testrec::Recording rec = std::string(c.ext) == "ikd"   ? testrec::MakeIkd(spec)
                                 : std::string(c.ext) == "kd3" ? testrec::MakeKd3(spec)
                                                               : testrec::MakeAvi(spec);
        return testrec::WriteTemp(std::string("e2e_") + c.name + "_2009_03_05_07_08_09." + c.ext, rec.bytes);
    }

    std::unique_ptr<QWidget> window;
    QWidget* view = nullptr;
    std::unique_ptr<CKDPlayer> player;
};

}  // namespace

TEST_P(EndToEnd, TheLastPictureShownMatchesAnIndependentDecode)
{
    const Case c = GetParam();
    std::vector<testrec::Picture> pictures;
    const int kFrames = 12;
    const std::string path = Write(c, kFrames, &pictures);
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(pictures.size(), static_cast<size_t>(kFrames));

    CKDVideoRender* render = player->GetVideoRender();
    ASSERT_TRUE(player->AddFiles(path.c_str()));
    render->SetFastMode(true);
    ASSERT_TRUE(player->Play(0, false));
    ASSERT_TRUE(PumpUntil([&] { return player->IsStopped(); })) << "the file did not play to its end";
    EXPECT_EQ(render->GetPresentedCount(), static_cast<uint64_t>(kFrames));

    SNAPSHOT_INFO info;
    ASSERT_TRUE(player->Snapshot(&info));
    std::unique_ptr<uint8_t[]> owned(info.pImage);
    ASSERT_EQ(info.nWidth, kW);
    ASSERT_EQ(info.nHeight, kH);

    std::vector<std::vector<uint8_t>> units;
    for (const auto& p : pictures)
        units.push_back(p.data);
    const auto reference = ReferenceLuma(c.ref, units);
    ASSERT_EQ(reference.size(), static_cast<size_t>(kFrames));
    const auto shown = LumaOfBottomUpBGR(info, c.ref == AV_CODEC_ID_MJPEG);
    const double psnrLast = LumaPSNR(shown, reference.back());
    const double psnrOther = LumaPSNR(shown, reference[kFrames - 4]);
    std::printf("[ PSNR     ] %s: last %.1f dB, another frame %.1f dB\n", c.name, psnrLast, psnrOther);
    EXPECT_GT(psnrLast, kMinPSNR);
    EXPECT_LT(psnrOther, psnrLast);
}

TEST_P(EndToEnd, ASnapshotWhilePlayingLeavesThePlayerPlaying)
{
    const Case c = GetParam();
    std::vector<testrec::Picture> pictures;
    const std::string path = Write(c, 50, &pictures);  // 2 s at 1x
    CKDVideoRender* render = player->GetVideoRender();
    ASSERT_TRUE(player->AddFiles(path.c_str()));
    ASSERT_TRUE(player->Play(0, false));
    ASSERT_TRUE(PumpUntil([&] { return render->GetPresentedCount() >= 5; }));
    SNAPSHOT_INFO info;
    ASSERT_TRUE(player->Snapshot(&info));
    std::unique_ptr<uint8_t[]> owned(info.pImage);
    EXPECT_EQ(info.nWidth, kW);
    EXPECT_TRUE(player->IsPlaying());
    const uint64_t before = render->GetPresentedCount();
    EXPECT_TRUE(PumpUntil([&] { return render->GetPresentedCount() > before + 3; }, 5000))
        << "pictures stopped coming after the snapshot";
    player->Stop(30000);
    EXPECT_TRUE(player->IsStopped());
}

// Every picture of a recording of many groups, with audio packets between
// the pictures, is shown exactly once: as many as FFmpeg decodes from the
// same frames, none dropped, at 1x on a virtual clock (each picture met 1 ms
// after its due time, as a real decode would) and in fast mode.
TEST_P(EndToEnd, EveryPictureIsShownOnceAtOneTimesAndInFastMode)
{
    const Case c = GetParam();
    constexpr int kFrames = 36;  // groups of 5 and a short last one
    testrec::RecordingSpec spec;
    spec.codec = c.codec;
    spec.width = kW;
    spec.height = kH;
    spec.frames = kFrames;
    spec.gop = 5;
    spec.frameIntervalUs = 33333;
    spec.kd3Rate = 30000;
    spec.audioEvery = 1;
    if (c.fourcc)
        spec.fourcc = c.fourcc;
    spec.pictures = testrec::EncodePictures(c.codec, kW, kH, kFrames, 5);
    std::vector<std::vector<uint8_t>> units;
    for (const auto& p : spec.pictures)
        units.push_back(p.data);
    const size_t expected = ReferenceLuma(c.ref, units).size();
    ASSERT_EQ(expected, static_cast<size_t>(kFrames)) << "FFmpeg's own count";
    testrec::Recording rec = std::string(c.ext) == "ikd"   ? testrec::MakeIkd(spec)
                             : std::string(c.ext) == "kd3" ? testrec::MakeKd3(spec)
                                                           : testrec::MakeAvi(spec);
    const std::string path =
        testrec::WriteTemp(std::string("e2e_every_") + c.name + "_2009_03_05_07_08_09." + c.ext, rec.bytes);
    ASSERT_FALSE(path.empty());

    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "fast mode" : "1x");
        player->StopAndDestroy();
        player = std::make_unique<CKDPlayer>(nullptr, 0, false);
        player->SetSoundWanted(false);
        ASSERT_TRUE(player->Create(window.get(), view, 1, true));
        VirtualReferenceClock clock{UNITS};
        CKDVideoRender* render = player->GetVideoRender();
        render->SetReferenceClock(&clock);
        render->SetFastMode(fast);
        ASSERT_TRUE(player->AddFiles(path.c_str()));
        ASSERT_TRUE(player->Play(0, false));
        const bool ended = PumpUntil([&] {
            const int64_t due = render->GetPendingDueTime();
            if (due != 0)
                clock.SetTime(due + 10000);
            return player->IsStopped();
        }, 60000);
        player->Stop(30000);
        ASSERT_TRUE(ended) << "the file did not play to its end";
        EXPECT_EQ(render->GetPresentedCount(), expected);
        EXPECT_EQ(render->GetDroppedCount(), 0u);
        if (!fast) {
            // At 1x the clock moved by the recording's length, give or take a frame.
            const int64_t played = clock.GetTime() - UNITS;
            EXPECT_NEAR(static_cast<double>(played), (kFrames - 1) * 333330.0, 2 * 333330.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, EndToEnd,
    ::testing::Values(Case{"MjpegIkd", testrec::Codec::Mjpeg, "ikd", nullptr, AV_CODEC_ID_MJPEG},
                      Case{"MjpegAvi", testrec::Codec::Mjpeg, "avi", "ZIKD", AV_CODEC_ID_MJPEG},
                      Case{"Mpeg4Kd3", testrec::Codec::Mpeg4, "kd3", nullptr, AV_CODEC_ID_MPEG4},
                      Case{"Mpeg4Avi", testrec::Codec::Mpeg4, "avi", "ZKD3", AV_CODEC_ID_MPEG4},
                      Case{"H264Avi", testrec::Codec::H264, "avi", "Z264", AV_CODEC_ID_H264}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EndToEndControl, PauseResumeAndStopDriveTheRender)
{
    QWidget window;
    window.resize(kW, kH);
    QWidget* view = new QWidget(&window);
    view->setGeometry(0, 0, kW, kH);
    window.show();
    CKDPlayer player(nullptr, 0, false);
    player.SetSoundWanted(false);
    ASSERT_TRUE(player.Create(&window, view, 1, true));
    testrec::RecordingSpec spec;
    spec.codec = testrec::Codec::Mjpeg;
    spec.width = kW;
    spec.height = kH;
    spec.frames = 100;
    const std::string path = testrec::WriteTemp("ctl_2009_03_05_07_08_09.ikd", testrec::MakeIkd(spec).bytes);
    ASSERT_TRUE(player.AddFiles(path.c_str()));
    CKDVideoRender* render = player.GetVideoRender();
    ASSERT_TRUE(player.Play(0, false));
    ASSERT_TRUE(PumpUntil([&] { return render->GetPresentedCount() >= 2; }));
    ASSERT_TRUE(player.Pause(true));
    EXPECT_TRUE(player.IsPaused());
    ASSERT_TRUE(PumpUntil([&] { return render->GetDecodeState() == 2; }, 5000));
    const uint64_t paused = render->GetPresentedCount();
    EXPECT_TRUE(player.StepFrame(true));
    EXPECT_TRUE(PumpUntil([&] { return render->GetPresentedCount() == paused + 1; }, 5000));
    EXPECT_TRUE(player.Resume());
    EXPECT_TRUE(PumpUntil([&] { return render->GetPresentedCount() > paused + 3; }, 5000));
    EXPECT_NE(render->GetCurrentTime(), 0);
    EXPECT_EQ(player.GetCurrentFileIndex(), 0);
    player.Stop(30000);
    EXPECT_TRUE(player.IsStopped());
    EXPECT_TRUE(render->IsRenderStopped());
    player.StopAndDestroy();
}

// Play, seek, direction change, step and stop with a real render in an
// offscreen view and real MPEG-4 recordings (backward play decodes groups in
// the producer) while the decode thread paces and presents. (Not run under ThreadSanitizer: Qt's own
// event queue is not instrumented, so every picture handed to the GUI thread
// would be reported.)
TEST(EndToEndControl, PlaySeekDirectionAndStopUnderLoad)
{
    QWidget window;
    window.resize(176, 144);
    QWidget* view = new QWidget(&window);
    view->setGeometry(0, 0, 176, 144);
    window.show();
    CKDPlayer player(nullptr, 0, true);
    player.SetSoundWanted(false);
    ASSERT_TRUE(player.Create(&window, view, 1, true));
    testrec::RecordingSpec spec;
    spec.codec = testrec::Codec::Mpeg4;
    spec.width = 176;
    spec.height = 144;
    spec.frames = 60;
    spec.gop = 6;
    const std::string a = testrec::WriteTemp("stress_2009_03_05_07_08_09.kd3", testrec::MakeKd3(spec).bytes);
    spec.startTime += 60000;
    const std::string b = testrec::WriteTemp("stress_2009_03_05_07_09_09.kd3", testrec::MakeKd3(spec).bytes);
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

TEST(EndToEndSnapshot, GetFrameImageAndJpegSnapshots)
{
    QWidget window;
    window.resize(kW, kH);
    QWidget* view = new QWidget(&window);
    view->setGeometry(0, 0, kW, kH);
    window.show();
    CKDPlayer player(nullptr, 0, false);
    player.SetSoundWanted(false);
    ASSERT_TRUE(player.Create(&window, view, 1, true));

    // Not a recording: fails at once instead of retrying for ever.
    BITMAPINFOHEADER bih{};
    uint8_t* pData = nullptr;
    uint32_t nLen = 0;
    EXPECT_FALSE(player.GetFrameImage(testrec::TempDir() + "/no-such-file.ikd", &bih, &pData, &nLen, 2000));

    testrec::RecordingSpec spec;
    spec.codec = testrec::Codec::Mjpeg;
    spec.width = kW;
    spec.height = kH;
    spec.frames = 20;
    const std::string path = testrec::WriteTemp("img_2009_03_05_07_08_09.ikd", testrec::MakeIkd(spec).bytes);
    ASSERT_TRUE(player.GetFrameImage(path, &bih, &pData, &nLen, 10000));
    std::unique_ptr<uint8_t[]> owned(pData);
    EXPECT_EQ(bih.biWidth, kW);
    EXPECT_EQ(bih.biHeight, kH);
    EXPECT_EQ(bih.biBitCount, 24);
    EXPECT_GE(nLen, static_cast<uint32_t>(kW * kH * 3));

    // Without a record the picture goes to a JPEG file in the snapshot folder.
    const std::string folder = testrec::TempDir() + "/snapshots-" + std::to_string(getpid());
    player.SetSnapshotFolder(folder.c_str(), false);
    ASSERT_TRUE(player.Snapshot(nullptr));
    QDir dir(QString::fromStdString(folder));
    const QStringList jpegs = dir.entryList({"*.jpg"}, QDir::Files);
    ASSERT_EQ(jpegs.size(), 1);
    QImage image(dir.filePath(jpegs[0]));
    EXPECT_EQ(image.width(), kW);
    EXPECT_EQ(image.height(), kH);
    dir.removeRecursively();
    player.StopAndDestroy();
}
