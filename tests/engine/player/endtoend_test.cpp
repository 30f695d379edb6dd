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

#include <algorithm>
#include <memory>
#include <mutex>
#include <random>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <cstdio>

#include "tests/support/qtapp/pump.h"
#include "engine/decode/kdvideodecoder.h"
#include "engine/player/kdplayer.h"
#include "engine/render/kdrenderfilter.h"
#include "engine/render/kdvideorender.h"
#include "engine/render/videostreamoutput.h"
#include "platform/core/refclock.h"
#include "recording/kdfile.h"
#include "recording/kdtime.h"
#include "fakesource.h"
#include "refdecode.h"
#include "tests/support/mpeg4/mpeg4_streams.h"
#include "tests/support/recordings/recordings.h"

using namespace playertest;

namespace {

constexpr int kW = 176;
constexpr int kH = 144;

// Each codec's floor is its own measurement with these recordings less 2 dB:
// MJPEG 62.3 dB, MPEG-4 40.2 dB, H.264 39.9 dB (the rest is mostly the
// YUV -> RGB -> luma round trip of the output; H.264 gives 39.6 dB since its
// pictures take libswscale's direct converter, the floor stays); another
// frame of the same recording scores 28.7 dB at most.
struct Case {
    const char* name;
    testrec::Codec codec;
    const char* ext;
    const char* fourcc;
    AVCodecID ref;
    double minPsnr;
};

// Spins the GUI event loop until pred() holds or ms pass.
bool PumpUntil(const std::function<bool()>& pred, int ms = 20000)
{
    return PumpEventsUntil(pred, ms);
}

// Shows `window` at kW x kH with a view filling it; returns the view.
QWidget* ShowView(QWidget* window)
{
    window->resize(kW, kH);
    QWidget* view = new QWidget(window);
    view->setGeometry(0, 0, kW, kH);
    window->show();
    return view;
}

// Makes a player without sound that draws into `view`.
bool CreatePlayer(CKDPlayer* player, QWidget* window, QWidget* view)
{
    player->SetSoundWanted(false);
    return player->Create(window, view, 1, true);
}

// The spec of a recording of `frames` pictures of kW x kH.
testrec::RecordingSpec SpecOf(testrec::Codec codec, int frames)
{
    testrec::RecordingSpec spec;
    spec.codec = codec;
    spec.width = kW;
    spec.height = kH;
    spec.frames = frames;
    return spec;
}

// A recording written by the fixture builder of its extension.
testrec::Recording MakeRecording(const testrec::RecordingSpec& spec, const std::string& ext)
{
    return ext == "ikd" ? testrec::MakeIkd(spec) : ext == "kd3" ? testrec::MakeKd3(spec) : testrec::MakeAvi(spec);
}

// A recording of `frames` pictures encoded by FFmpeg or libjpeg-turbo in
// groups of 5, `intervalUs` apart, with an audio packet after every picture;
// its path, and the pictures' access units in *pUnits. kW x kH unless told.
std::string WriteManyGroups(const std::string& name, testrec::Codec codec, const std::string& ext,
                            const char* fourcc, int frames, int intervalUs, std::vector<std::vector<uint8_t>>* pUnits,
                            int width = kW, int height = kH, testrec::Range range = testrec::Range::Limited)
{
    testrec::RecordingSpec spec = SpecOf(codec, frames);
    spec.width = width;
    spec.height = height;
    spec.gop = 5;
    spec.frameIntervalUs = intervalUs;
    spec.kd3Rate = static_cast<int>(1000000000LL / intervalUs);
    spec.audioEvery = 1;
    if (fourcc)
        spec.fourcc = fourcc;
    spec.pictures = testrec::EncodePictures(codec, width, height, frames, 5, range);
    pUnits->clear();
    for (const auto& p : spec.pictures)
        pUnits->push_back(p.data);
    return testrec::WriteTemp(name + "_2009_03_05_07_08_09." + ext, MakeRecording(spec, ext).bytes);
}

class EndToEnd : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        view = ShowView(window.get());
        player = std::make_unique<CKDPlayer>(nullptr, 0, false);
        ASSERT_TRUE(CreatePlayer(player.get(), window.get(), view));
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
        testrec::RecordingSpec spec = SpecOf(c.codec, frames);
        spec.gop = 5;
        spec.frameIntervalUs = 40000;
        spec.kd3Rate = 25000;
        if (c.fourcc)
            spec.fourcc = c.fourcc;
        spec.pictures = testrec::EncodePictures(c.codec, kW, kH, frames, 5);
        *pPictures = spec.pictures;
        testrec::Recording rec = MakeRecording(spec, c.ext);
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

    const auto reference = ReferenceLuma(c.ref, pictures);
    ASSERT_EQ(reference.size(), static_cast<size_t>(kFrames));
    const auto shown = LumaOfSnapshot(info, c.ref == AV_CODEC_ID_MJPEG);
    const double psnrLast = LumaPSNR(shown, reference.back());
    const double psnrOther = LumaPSNR(shown, reference[kFrames - 4]);
    std::printf("[ PSNR     ] %s: last %.1f dB, another frame %.1f dB\n", c.name, psnrLast, psnrOther);
    EXPECT_GT(psnrLast, c.minPsnr);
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
    std::vector<std::vector<uint8_t>> units;
    const std::string path = WriteManyGroups(std::string("e2e_every_") + c.name, c.codec, c.ext, c.fourcc, kFrames,
                                             33333, &units);
    const size_t expected = ReferenceLuma(c.ref, units).size();
    ASSERT_EQ(expected, static_cast<size_t>(kFrames)) << "FFmpeg's own count";
    ASSERT_FALSE(path.empty());

    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "fast mode" : "1x");
        player->StopAndDestroy();
        player = std::make_unique<CKDPlayer>(nullptr, 0, false);
        ASSERT_TRUE(CreatePlayer(player.get(), window.get(), view));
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

namespace {

// H.264 access units as FFmpeg's own encoder (the ffmpeg program, libx264)
// writes them, split by FFmpeg's parser; IDR units flagged as key.
std::vector<testrec::Picture> FfmpegH264Units(int frames, const std::string& rawPath)
{
    const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=" + std::to_string(kW) + "x" +
                            std::to_string(kH) + ":rate=25 -frames:v " + std::to_string(frames) +
                            " -c:v libx264 -g 10 -bf 0 -f h264 " + rawPath;
    std::vector<testrec::Picture> out;
    if (std::system(cmd.c_str()) != 0)
        return out;
    std::vector<uint8_t> raw;
    if (FILE* f = std::fopen(rawPath.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            raw.insert(raw.end(), buf, buf + n);
        std::fclose(f);
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    const uint8_t* p = raw.data();
    int left = static_cast<int>(raw.size());
    for (bool flushing = false;;) {
        uint8_t* unit = nullptr;
        int unitSize = 0;
        const int used = av_parser_parse2(parser, ctx, &unit, &unitSize, flushing ? nullptr : p,
                                          flushing ? 0 : left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (!flushing) {
            p += used;
            left -= used;
        }
        if (unitSize > 0)
            out.push_back(testrec::Picture{std::vector<uint8_t>(unit, unit + unitSize), parser->key_frame == 1});
        if (flushing && unitSize == 0)
            break;
        if (!flushing && left == 0)
            flushing = true;
    }
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    return out;
}

struct PlayResult {
    bool ended = false;
    uint64_t presented = 0;
    int undecodable = 0;
    double seconds = 0;
};

// Plays a file in fast mode to its end (or the time limit).
PlayResult PlayToEnd(const std::string& path, int limitMs = 20000)
{
    QWidget window;
    QWidget* view = ShowView(&window);
    CKDPlayer player(nullptr, 0, false);
    PlayResult r;
    if (!CreatePlayer(&player, &window, view) || !player.AddFiles(path.c_str()))
        return r;
    CKDVideoRender* render = player.GetVideoRender();
    render->SetFastMode(true);
    const auto start = std::chrono::steady_clock::now();
    if (!player.Play(0, false))
        return r;
    r.ended = PumpUntil([&] { return player.IsStopped(); }, limitMs);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.presented = render->GetPresentedCount();
    r.undecodable = render->GetUndecodableStreamType();
    player.StopAndDestroy();
    return r;
}

}  // namespace

// FFmpeg's H.264 in the recorder's form (the frame header in front of every
// chunk) plays every picture; muxed by FFmpeg under the recorder's tag,
// without the headers, it cannot be decoded: the render gives up on it
// quickly and says so, and nothing grows.
TEST(EndToEndForeign, FfmpegH264PlaysInTheRecordersFormAndIsGivenUpWithoutIt)
{
    constexpr int kFrames = 2 * CKDVideoRender::kGiveUpFrames;  // long enough to be given up
    const std::string raw = testrec::TempDir() + "/e2e_ffmpeg_" + std::to_string(getpid()) + ".h264";
    const std::vector<testrec::Picture> units = FfmpegH264Units(kFrames, raw);
    ASSERT_EQ(units.size(), static_cast<size_t>(kFrames)) << "ffmpeg with libx264 is needed";

    testrec::RecordingSpec spec = SpecOf(testrec::Codec::H264, kFrames);
    spec.fourcc = "Z264";
    spec.pictures = units;
    const std::string recorderForm =
        testrec::WriteTemp("e2e_ffmpeg_z264_2009_03_05_07_08_09.avi", testrec::MakeAvi(spec).bytes);
    PlayResult r = PlayToEnd(recorderForm);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.presented, static_cast<uint64_t>(kFrames));
    EXPECT_EQ(r.undecodable, 0);

    // The same stream muxed by FFmpeg, its tag changed to the recorder's.
    const std::string avi = testrec::TempDir() + "/e2e_ffmpeg_" + std::to_string(getpid()) + ".avi";
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -i " + raw + " -c copy " + avi).c_str()), 0);
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(avi.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
    }
    int tags = 0;
    for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
        if (std::memcmp(&bytes[i], "H264", 4) == 0) {
            std::memcpy(&bytes[i], "Z264", 4);
            ++tags;
        }
    }
    ASSERT_GT(tags, 0);
    const std::string foreign = testrec::WriteTemp("e2e_foreign_z264_2009_03_05_07_08_09.avi", bytes);
    r = PlayToEnd(foreign);
    EXPECT_TRUE(r.ended) << "a stream that cannot be decoded must end";
    EXPECT_LT(r.seconds, 10.0);
    EXPECT_EQ(r.presented, 0u);
    EXPECT_EQ(r.undecodable, 17);
    std::remove(raw.c_str());
    std::remove(avi.c_str());
}

// A frame header that claims 65535 x 65535: refused before anything is
// allocated; the pictures of the honest frames around it still play.
TEST(EndToEndForeign, AnAbsurdPictureSizeInOneFrameHeaderIsRefused)
{
    constexpr int kFrames = 30;
    testrec::RecordingSpec spec = SpecOf(testrec::Codec::H264, kFrames);
    spec.gop = 10;
    spec.fourcc = "Z264";
    testrec::Recording rec = testrec::MakeAvi(spec);
    ASSERT_EQ(rec.frames.size(), static_cast<size_t>(kFrames));
    const int64_t at = rec.frames[10].offset;  // the second key frame
    for (int i = 8; i < 16; ++i)
        rec.bytes[at + i] = 0xFF;  // width and height 0xFFFFFFFF: 65535 x 65535 once masked
    const std::string path = testrec::WriteTemp("e2e_absurd_z264_2009_03_05_07_08_09.avi", rec.bytes);
    const PlayResult r = PlayToEnd(path);
    EXPECT_TRUE(r.ended);
    EXPECT_LT(r.seconds, 10.0);
    // The first group plays; the group behind the absurd header cannot (its
    // key frame is refused), the last one again.
    EXPECT_GE(r.presented, 20u);
    EXPECT_LT(r.presented, static_cast<uint64_t>(kFrames));
}

// A player in a window that is never shown, its file opened in fast mode.
struct HiddenPlayer {
    QWidget window;
    QWidget* view = nullptr;
    CKDPlayer player{nullptr, 0, false};
    HiddenPlayer()
    {
        window.resize(kW, kH);
        view = new QWidget(&window);
        view->setGeometry(0, 0, kW, kH);
    }
};

void OpenFast(HiddenPlayer& h, const std::string& path)
{
    ASSERT_TRUE(CreatePlayer(&h.player, &h.window, h.view));
    ASSERT_TRUE(h.player.AddFiles(path.c_str()));
    h.player.GetVideoRender()->SetFastMode(true);
}

// A hidden window in fast mode: the H.264 decoder keeps pictures back and
// writes only those something may look at. Paused midway and at the end,
// the window holds the picture last counted as presented, byte for byte as
// the decoder writes it when it writes every picture; a snapshot while it
// plays is one of the recording's pictures.
TEST(EndToEndHidden, FastPlayWritesThePictureLastPresented)
{
    constexpr int kFrames = 240;
    testrec::RecordingSpec spec = SpecOf(testrec::Codec::H264, kFrames);
    spec.gop = 10;
    spec.frameIntervalUs = 40000;
    spec.fourcc = "Z264";
    spec.pictures = testrec::EncodePictures(testrec::Codec::H264, kW, kH, kFrames, 10);
    const std::string path = testrec::WriteTemp("e2e_hidden_2009_03_05_07_08_09.avi", testrec::MakeAvi(spec).bytes);
    ASSERT_FALSE(path.empty());

    // Every picture as the decoder writes it, as the window hands it out:
    // bottom-up 24-bit rows.
    const int stride = (kW * 3 + 3) & ~3;
    std::vector<std::vector<uint8_t>> expected;
    {
        std::unique_ptr<CKDVideoDecoder> dec(CreateVideoDecoder(17));
        ASSERT_TRUE(dec);
        const int format = OUTPUT_FORMAT_RGB32;
        ASSERT_EQ(dec->SelectOutputFormat(&format, 1, nullptr), S_OK);
        ASSERT_TRUE(dec->Initialize(kW, kH));
        std::vector<uint8_t> rgb32(static_cast<size_t>(kW) * 4 * kH + 64);
        for (const auto& p : spec.pictures) {
            ASSERT_TRUE(dec->DecodeFrame(p.data.data(), static_cast<int>(p.data.size()), rgb32.data(), kW * 4,
                                         static_cast<int>(rgb32.size())));
            std::vector<uint8_t> rows(static_cast<size_t>(stride) * kH, 0);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    std::memcpy(&rows[static_cast<size_t>(kH - 1 - y) * stride + x * 3],
                                &rgb32[(static_cast<size_t>(y) * kW + x) * 4], 3);
            expected.push_back(std::move(rows));
        }
    }

    HiddenPlayer hidden;
    OpenFast(hidden, path);
    ASSERT_FALSE(HasFatalFailure());
    CKDPlayer& player = hidden.player;
    CKDVideoRender* render = player.GetVideoRender();
    const auto windowImage = [&] {
        int len = 0;
        int flag = 0;
        BITMAPINFOHEADER bih{};
        std::unique_ptr<uint8_t[]> p(render->GetOutput()->GetCurrentImage(kW, kH, &len, &bih, &flag));
        return p ? std::vector<uint8_t>(p.get(), p.get() + len) : std::vector<uint8_t>();
    };
    const auto isARecordedPicture = [&](const std::vector<uint8_t>& img) {
        return std::find(expected.begin(), expected.end(), img) != expected.end();
    };

    ASSERT_TRUE(player.Play(0, false));
    ASSERT_TRUE(PumpUntil([&] { return render->GetPresentedCount() >= 10 || player.IsStopped(); }));
    if (!player.IsStopped()) {
        SNAPSHOT_INFO info;
        if (player.Snapshot(&info)) {
            std::unique_ptr<uint8_t[]> owned(info.pImage);
            EXPECT_TRUE(isARecordedPicture(std::vector<uint8_t>(info.pImage, info.pImage + info.dwImageLength)));
        }
    }
    if (!player.IsStopped() && player.Pause(true)) {
        const uint64_t n = render->GetPresentedCount();
        ASSERT_GE(n, 1u);
        ASSERT_LE(n, static_cast<uint64_t>(kFrames));
        EXPECT_EQ(windowImage(), expected[n - 1]) << "paused after " << n << " pictures";
        ASSERT_TRUE(player.Resume());
    }
    ASSERT_TRUE(PumpUntil([&] { return player.IsStopped(); })) << "the file did not play to its end";
    EXPECT_EQ(render->GetPresentedCount(), static_cast<uint64_t>(kFrames));
    EXPECT_EQ(windowImage(), expected.back());
    player.StopAndDestroy();
}

// MPEG-4 from the recorder's .kd3 goes through our MPEG library, which writes
// every picture as it decodes it (it cannot hold one back): a hidden fast
// play presents each picture and ends with the last one in the window.
TEST(EndToEndHidden, FastPlayThroughTheMpegLibraryPresentsEveryPicture)
{
    constexpr int kFrames = 240;
    testrec::RecordingSpec spec = SpecOf(testrec::Codec::Mpeg4, kFrames);
    spec.gop = 10;
    spec.frameIntervalUs = 40000;
    spec.pictures = testrec::EncodePictures(testrec::Codec::Mpeg4, kW, kH, kFrames, 10);
    const std::string path =
        testrec::WriteTemp("e2e_hidden_mpeg_2009_03_05_07_08_09.kd3", testrec::MakeKd3(spec).bytes);
    ASSERT_FALSE(path.empty());
    HiddenPlayer hidden;
    OpenFast(hidden, path);
    ASSERT_FALSE(HasFatalFailure());
    CKDPlayer& player = hidden.player;
    CKDVideoRender* render = player.GetVideoRender();
    ASSERT_TRUE(player.Play(0, false));
    ASSERT_TRUE(PumpUntil([&] { return player.IsStopped(); })) << "the file did not play to its end";
    EXPECT_EQ(render->GetPresentedCount(), static_cast<uint64_t>(kFrames));
    int len = 0;
    int flag = 0;
    BITMAPINFOHEADER bih{};
    std::unique_ptr<uint8_t[]> image(render->GetOutput()->GetCurrentImage(kW, kH, &len, &bih, &flag));
    EXPECT_TRUE(image && len > 0) << "the window holds the last picture";
    player.StopAndDestroy();
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, EndToEnd,
    ::testing::Values(Case{"MjpegIkd", testrec::Codec::Mjpeg, "ikd", nullptr, AV_CODEC_ID_MJPEG, 60.3},
                      Case{"MjpegAvi", testrec::Codec::Mjpeg, "avi", "ZIKD", AV_CODEC_ID_MJPEG, 60.3},
                      Case{"Mpeg4Kd3", testrec::Codec::Mpeg4, "kd3", nullptr, AV_CODEC_ID_MPEG4, 38.2},
                      Case{"Mpeg4Avi", testrec::Codec::Mpeg4, "avi", "ZKD3", AV_CODEC_ID_MPEG4, 38.2},
                      Case{"H264Avi", testrec::Codec::H264, "avi", "Z264", AV_CODEC_ID_H264, 37.9},
                      // JFIF pictures under the MxPEG tag: FFmpeg's MxPEG decoder in the player
                      // against its MJPEG decoder (measured 48.4 dB).
                      Case{"MxpegAvi", testrec::Codec::Mjpeg, "avi", "ZXPG", AV_CODEC_ID_MJPEG, 46.4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EndToEndControl, PauseResumeAndStopDriveTheRender)
{
    QWidget window;
    QWidget* view = ShowView(&window);
    CKDPlayer player(nullptr, 0, false);
    ASSERT_TRUE(CreatePlayer(&player, &window, view));
    testrec::RecordingSpec spec = SpecOf(testrec::Codec::Mjpeg, 100);
    const std::string path = testrec::WriteTemp("ctl_2009_03_05_07_08_09.ikd", testrec::MakeIkd(spec).bytes);
    ASSERT_TRUE(player.AddFiles(path.c_str()));
    CKDVideoRender* render = player.GetVideoRender();
    ASSERT_TRUE(player.Play(0, false));
    ASSERT_TRUE(PumpUntil([&] { return render->GetPresentedCount() >= 2; }));
    ASSERT_TRUE(player.Pause(true));
    EXPECT_TRUE(player.IsPaused());
    ASSERT_TRUE(PumpUntil([&] { return render->GetDecodeState() == DECODE_PAUSED; }, 5000));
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

// The view a player draws into lives in its caller's window, and Qt deletes
// it with that window: it may go while the player plays (the decode thread
// presenting into the picture window inside it), or before the player plays
// at all. Either way the player stops, and from then on refuses to play; its
// render stays for whoever holds it. The window outlives the player in the
// usual order, which is the same as before.
TEST(EndToEndControl, AViewThatGoesFirstStopsItsPlayer)
{
    testrec::RecordingSpec spec;
    spec.codec = testrec::Codec::Mjpeg;
    spec.width = kW;
    spec.height = kH;
    spec.frames = 200;  // 8 s: still playing when the view goes
    const std::string path = testrec::WriteTemp("gone_2009_03_05_07_08_09.ikd", testrec::MakeIkd(spec).bytes);
    enum class Goes { ViewWhilePlaying, WindowWhilePlaying, ViewBeforePlaying };
    for (Goes goes : {Goes::ViewWhilePlaying, Goes::WindowWhilePlaying, Goes::ViewBeforePlaying}) {
        SCOPED_TRACE(static_cast<int>(goes));
        auto window = std::make_unique<QWidget>();
        QWidget* view = ShowView(window.get());
        CKDPlayer player(nullptr, 0, true);  // with the OSD line, a child of the view
        ASSERT_TRUE(CreatePlayer(&player, window.get(), view));
        ASSERT_TRUE(player.AddFiles(path.c_str()));
        CKDVideoRender* render = player.GetVideoRender();
        if (goes == Goes::ViewBeforePlaying) {
            delete view;
            EXPECT_FALSE(player.Play(0, false));
        } else {
            ASSERT_TRUE(player.Play(0, false));
            ASSERT_TRUE(PumpUntil([&] { return render->GetPresentedCount() >= 2; }));
            if (goes == Goes::ViewWhilePlaying)
                delete view;
            else
                window.reset();
            // The decode thread would go on presenting into the deleted
            // picture window here.
            PumpUntil([] { return false; }, 300);
        }
        EXPECT_TRUE(player.IsStopped());
        EXPECT_TRUE(render->IsRenderStopped());
        EXPECT_EQ(render->GetOutputWindow(), nullptr);
        EXPECT_EQ(render->GetOSDWnd(), nullptr);
        const uint64_t shown = render->GetPresentedCount();
        EXPECT_FALSE(player.Play(0, false));
        EXPECT_FALSE(player.StartRender());
        render->SetOSDDocked(false);
        render->SetOSDDocked(true);
        PumpUntil([] { return false; }, 100);
        EXPECT_EQ(render->GetPresentedCount(), shown);
        EXPECT_FALSE(player.Snapshot(nullptr));
        player.Stop(30000);
        player.StopAndDestroy();
    }
}

// Play, seek, direction change, step and stop with a real render in an
// offscreen view and real MPEG-4 recordings (backward play decodes groups in
// the producer) while the decode thread paces and presents. (Not run under ThreadSanitizer: Qt's own
// event queue is not instrumented, so every picture handed to the GUI thread
// would be reported.)
TEST(EndToEndSnapshot, GetFrameImageAndJpegSnapshots)
{
    QWidget window;
    QWidget* view = ShowView(&window);
    CKDPlayer player(nullptr, 0, false);
    ASSERT_TRUE(CreatePlayer(&player, &window, view));

    // Not a recording: fails at once instead of retrying for ever.
    BITMAPINFOHEADER bih{};
    uint8_t* pData = nullptr;
    uint32_t nLen = 0;
    EXPECT_FALSE(player.GetFrameImage(testrec::TempDir() + "/no-such-file.ikd", &bih, &pData, &nLen, 2000));

    // A recording that plays but never gives a picture (its JPEG data is
    // damaged): the wait ends at its time-out, not earlier and not never.
    {
        testrec::RecordingSpec bad = SpecOf(testrec::Codec::Mjpeg, 20);
        for (int i = 0; i < bad.frames; ++i)
            bad.pictures.push_back(testrec::Picture{std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4}, true});
        const std::string badPath =
            testrec::WriteTemp("img_bad_2009_03_05_07_08_09.ikd", testrec::MakeIkd(bad).bytes);
        CKDPlayer other(nullptr, 0, false);
        ASSERT_TRUE(CreatePlayer(&other, &window, view));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(other.GetFrameImage(badPath, &bih, &pData, &nLen, 1500));
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(ms, 1500) << "it gave up before its time-out";
        EXPECT_LT(ms, 1500 + 5000) << "the time-out was not kept";
        other.StopAndDestroy();
    }

    testrec::RecordingSpec spec = SpecOf(testrec::Codec::Mjpeg, 20);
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

// DX50 AVIs with B pictures, as ordinary encoders write them: FFmpeg's
// encoder with one or two B pictures between references, the frames one VOP
// each or packed (a reference with a B picture, a placeholder later), and the
// ffmpeg program's own AVI. Every picture FFmpeg decodes is presented once,
// at 1x and in fast mode: nothing freezes, nothing is dropped.
namespace {

struct PlayCount {
    bool ended = false;
    uint64_t presented = 0;
    uint64_t dropped = 0;
    int64_t played = 0; // virtual time from the first picture to the end
};

// One offscreen view whose player's render runs on a virtual clock.
struct ClockedView {
    QWidget window;
    VirtualReferenceClock clock{UNITS};
    CKDPlayer player{nullptr, 0, false};
    CKDVideoRender* render = nullptr;

    ClockedView()
    {
        QWidget* view = ShowView(&window);
        if (CreatePlayer(&player, &window, view)) {
            render = player.GetVideoRender();
            render->SetReferenceClock(&clock);
        }
    }
    ~ClockedView() { player.StopAndDestroy(); }
    // Meets every picture 1 ms after its due time, as a real decode would,
    // until the player stops by itself (false when it does not in time).
    bool PlayToStop()
    {
        return PumpUntil([&] {
            const int64_t due = render->GetPendingDueTime();
            if (due != 0)
                clock.SetTime(due + 10000);
            return player.IsStopped();
        }, 60000);
    }
};

PlayCount PlayWithVirtualClock(const std::string& path, bool fast)
{
    ClockedView v;
    PlayCount r;
    if (!v.render)
        return r;
    v.render->SetFastMode(fast);
    if (!v.player.AddFiles(path.c_str()) || !v.player.Play(0, false))
        return r;
    r.ended = v.PlayToStop();
    v.player.Stop(30000);
    r.presented = v.render->GetPresentedCount();
    r.dropped = v.render->GetDroppedCount();
    r.played = v.clock.GetTime() - UNITS;
    return r;
}

constexpr int kBFrames = 30;

void ExpectEveryPictureOnce(const std::string& path, size_t expected, int usPerFrame)
{
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "fast mode" : "1x");
        const PlayCount r = PlayWithVirtualClock(path, fast);
        ASSERT_TRUE(r.ended) << "the file did not play to its end";
        EXPECT_EQ(r.presented, expected);
        EXPECT_EQ(r.dropped, 0u);
        if (!fast) {
            EXPECT_NEAR(static_cast<double>(r.played), (kBFrames - 1) * usPerFrame * 10.0, 2 * usPerFrame * 10.0);
        }
    }
}

// A recording and what FFmpeg decodes of it.
struct TestRecording {
    std::string path;
    std::vector<std::vector<uint8_t>> reference;  // luma, display order
    int usPerFrame = 40000;
    bool fullRange = false;  // JPEG pictures
    double minPsnr = 0;
    std::string error;
};

// DX50 with B pictures from FFmpeg's encoder (open groups; or Xvid's
// pictures through FFmpeg), one VOP per frame or packed, in the recorder's
// AVI. Cut, the file starts inside an open
// group, as a recording cut from a longer one: its first key frame is
// followed by B frames that refer to a picture the file does not hold.
// FFmpeg's decode of the stream in the file is the reference (it leaves
// those B pictures out).
TestRecording Dx50Recording(int bFrames, bool packed, bool cut = false,
                            mpeg4test::Encoder encoder = mpeg4test::Encoder::Mpeg4)
{
    TestRecording r;
    mpeg4test::EncodeOptions o;
    o.encoder = encoder;
    o.width = kW;
    o.height = kH;
    o.frames = cut ? kBFrames + 12 : kBFrames;
    o.gop = 12;
    o.quant = 4;
    o.bFrames = bFrames;
    std::vector<uint8_t> stream = mpeg4test::EncodeStream(o, &r.error);
    if (cut) {
        const std::vector<mpeg4test::VopSpan> vops = mpeg4test::SplitVops(stream);
        size_t cutAt = 0;
        for (size_t i = 1; i + 1 < vops.size() && cutAt == 0; ++i)
            if (vops[i].codingType == 0 && vops[i + 1].codingType == 2)
                cutAt = vops[i].start;
        if (cutAt == 0) {
            r.error = "no open group to cut into";
            return r;
        }
        stream.erase(stream.begin(), stream.begin() + static_cast<long>(cutAt));
    }
    for (const auto& p : mpeg4test::DecodeWithFFmpeg(stream).pictures)
        r.reference.push_back(p.y);
    const mpeg4test::AviFrames af = mpeg4test::FrameForAvi(stream, packed);
    if (!cut && af.frames.size() != r.reference.size())
        r.error = "not one frame per picture";
    testrec::RecordingSpec spec;
    spec.codec = testrec::Codec::Mpeg4;
    spec.width = kW;
    spec.height = kH;
    spec.frames = static_cast<int>(af.frames.size());
    spec.frameIntervalUs = 40000;
    spec.fourcc = "DX50";
    for (size_t i = 0; i < af.frames.size(); ++i)
        spec.pictures.push_back(testrec::Picture{af.frames[i], af.key[i]});
    r.path = testrec::WriteTemp(std::string("e2e_dx50") + (encoder == mpeg4test::Encoder::Xvid ? "_xvid" : "") +
                                    (cut ? "_cut" : "") + "_bf" + std::to_string(bFrames) +
                                    (packed ? "_packed" : "") + "_2009_03_05_07_08_09.avi",
                                testrec::MakeAvi(spec).bytes);
    r.minPsnr = cut ? 30.4 : 32.2;  // measured 32.4 dB cut
    return r;
}

}  // namespace

class Dx50BPictures : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(Dx50BPictures, EveryPictureIsShownOnceAtOneTimesAndInFastMode)
{
    const auto [bFrames, packed] = GetParam();
    const TestRecording rec = Dx50Recording(bFrames, packed);
    ASSERT_TRUE(rec.error.empty()) << rec.error;
    ASSERT_EQ(rec.reference.size(), static_cast<size_t>(kBFrames)) << "FFmpeg's own count";
    ASSERT_FALSE(rec.path.empty());
    ExpectEveryPictureOnce(rec.path, rec.reference.size(), 40000);
}

INSTANTIATE_TEST_SUITE_P(Framings, Dx50BPictures,
                         ::testing::Combine(::testing::Values(1, 2), ::testing::Bool()),
                         [](const auto& info) {
                             return "bf" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "Packed" : "Unpacked");
                         });

TEST(Dx50BPicturesForeign, TheFfmpegProgramsAviPlaysEveryPicture)
{
    const std::string raw = testrec::TempDir() + "/e2e_ffmpeg_dx50_" + std::to_string(getpid()) + ".avi";
    const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=" + std::to_string(kW) + "x" +
                            std::to_string(kH) + ":rate=25 -frames:v " + std::to_string(kBFrames) +
                            " -c:v mpeg4 -bf 2 -q:v 4 -vtag DX50 " + raw;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "the ffmpeg program is needed";
    const std::vector<uint8_t> bytes = mpeg4test::ReadFile(raw);
    std::remove(raw.c_str());
    ASSERT_FALSE(bytes.empty());
    const std::string path = testrec::WriteTemp("e2e_ffmpeg_dx50_2009_03_05_07_08_09.avi", bytes);
    ExpectEveryPictureOnce(path, kBFrames, 40000);
}

// An AVI of the ffmpeg program names no start time of its own (no KDT0, no
// frame headers). Named the recorder's way, it plays at the time its name
// gives, as the play list files it; otherwise its times have no date and the
// view shows none (it showed a day of 1970).
TEST(EndToEndForeign, AnFfmpegAviTakesItsTimeFromItsNameOrShowsNone)
{
    const std::string raw = testrec::TempDir() + "/e2e_ffmpeg_time_" + std::to_string(getpid()) + ".avi";
    const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=" + std::to_string(kW) + "x" +
                            std::to_string(kH) + ":rate=25 -frames:v 10 -c:v mpeg4 -vtag DX50 -q:v 4 " + raw;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "the ffmpeg program is needed";
    const std::vector<uint8_t> bytes = mpeg4test::ReadFile(raw);
    std::remove(raw.c_str());
    ASSERT_FALSE(bytes.empty());
    const int64_t named = ParseFileNameTime("x/2009-03-05 07-08-09.avi", nullptr);
    ASSERT_NE(named, 0);
    struct NameCase {
        const char* name;
        int64_t start;  // time of the first picture
    };
    for (const NameCase& c : {NameCase{"2009-03-05 07-08-09.avi", named}, NameCase{"camera.avi", 0}}) {
        SCOPED_TRACE(c.name);
        const std::string path = testrec::TempDir() + "/" + c.name;
        ASSERT_TRUE(mpeg4test::WriteFile(path, bytes));
        ClockedView v;
        ASSERT_TRUE(v.render);
        v.render->SetFastMode(true);
        ASSERT_TRUE(v.player.AddFiles(path.c_str()));
        ASSERT_TRUE(v.player.Play(0, false));
        ASSERT_TRUE(v.PlayToStop());
        EXPECT_EQ(v.render->GetPresentedCount(), 10u);
        std::string shown, title;
        v.render->GetOSDTexts(&shown, &title);
        if (c.start != 0) {
            std::string expected;
            FormatKDTime(c.start + 9 * 40, expected);  // the last picture
            EXPECT_EQ(shown, expected);
        } else {
            EXPECT_EQ(shown, "") << "a time without a date";
        }
        v.player.Stop(30000);
        std::remove(path.c_str());
    }
}

// Backward play, the way an owner turns it: a recording plays forward at 1x
// to its last picture, the owner pauses there, asks for reverse play
// (SetDirection(0)) and resumes; the render then runs at 1x on a virtual
// clock or in fast mode. Every picture shown is logged by a render filter
// and matched against FFmpeg's own decode: backward from the picture of the
// turn they must be exactly N-1 .. 0, each once, none dropped, their times
// running backwards; at 1x they take the recording's length.
namespace {

struct LoggedPicture {
    int64_t time = 0;
    int64_t clock = 0;  // virtual clock when it was shown
    std::vector<uint8_t> luma;
};

std::mutex g_pictureLogLock;
std::vector<LoggedPicture> g_pictureLog;
bool g_pictureLogFullRange = false;
const ReferenceClock* g_pictureLogClock = nullptr;

class CPictureLogFilter : public CKDRenderFilter {
    DECLARE_RENDER_FILTER(CPictureLogFilter)
public:
    bool Initialize() override { return true; }
    void Uninitialize() override {}
    int Process(int width, int height, int64_t time, uint32_t pictureSize, uint8_t* picture, uint32_t,
                const uint8_t*) override
    {
        if (!picture || width <= 0 || height <= 0 || pictureSize / static_cast<uint32_t>(height) < width * 3u)
            return 0;
        std::lock_guard<std::mutex> lock(g_pictureLogLock);
        LoggedPicture p;
        p.time = time;
        p.clock = g_pictureLogClock ? g_pictureLogClock->GetTime() : 0;
        // The output's picture: BGR24, top row first.
        p.luma = LumaOfBGR(picture, static_cast<int>(pictureSize / static_cast<uint32_t>(height)), width, height, false,
                           g_pictureLogFullRange);
        g_pictureLog.push_back(std::move(p));
        return 0;
    }
};
IMPLEMENT_RENDER_FILTER(CPictureLogFilter, "PictureLog")

constexpr int kBackFrames = 24;

// A recording of the fixture builders from FFmpeg- or libjpeg-encoded
// pictures, with an audio packet after every picture; kW x kH unless told.
TestRecording FixtureRecording(const char* name, testrec::Codec codec, const char* ext, const char* fourcc,
                               AVCodecID ref, double minPsnr, int width = kW, int height = kH,
                               testrec::Range range = testrec::Range::Limited)
{
    TestRecording r;
    std::vector<std::vector<uint8_t>> units;
    r.path = WriteManyGroups(std::string("e2e_back_") + name, codec, ext, fourcc, kBackFrames, 40000, &units, width,
                             height, range);
    r.reference = ReferenceLuma(ref, units);
    r.fullRange = ref == AV_CODEC_ID_MJPEG || range == testrec::Range::Full;
    r.minPsnr = minPsnr;
    return r;
}

// Full-range H.264 (its stream says so, as many cameras send it), and the
// MPEG-4 kit at an odd size (4:2:0 H.264 has none), in the recorder's AVI.
TestRecording FullRangeH264Recording(const char* name, double minPsnr)
{
    return FixtureRecording(name, testrec::Codec::H264, "avi", "Z264", AV_CODEC_ID_H264, minPsnr, kW, kH,
                            testrec::Range::Full);
}

TestRecording OddSizeZmp4Recording(const char* name, double minPsnr)
{
    return FixtureRecording(name, testrec::Codec::Mpeg4, "avi", "ZMP4", AV_CODEC_ID_MPEG4, minPsnr, 101, 75);
}

// An AVI written whole by the ffmpeg program (its encoder and its muxer) of
// its test picture, kW x kH unless told, and the luma of every picture
// ffmpeg decodes from that file.
TestRecording FfmpegAvi(const std::string& name, const std::string& codecArgs, bool fullRange, double minPsnr,
                        int width = kW, int height = kH)
{
    TestRecording r;
    const std::string avi = testrec::TempDir() + "/e2e_back_" + name + "_" + std::to_string(getpid()) + ".avi";
    const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=" + std::to_string(width) + "x" +
                            std::to_string(height) + ":rate=25 -frames:v " + std::to_string(kBFrames) + " " +
                            codecArgs + " " + avi;
    if (std::system(cmd.c_str()) != 0) {
        r.error = "the ffmpeg program is needed: " + cmd;
        return r;
    }
    // Planar 4:2:0 as decoded, luma first in each picture.
    const std::string dec = "ffmpeg -loglevel error -i " + avi + " -vsync passthrough -f rawvideo -";
    if (FILE* f = popen(dec.c_str(), "r")) {
        const size_t lumaBytes = static_cast<size_t>(width) * height;
        const size_t chromaBytes = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
        std::vector<uint8_t> picture(lumaBytes + 2 * chromaBytes);
        while (std::fread(picture.data(), 1, picture.size(), f) == picture.size())
            r.reference.emplace_back(picture.begin(), picture.begin() + static_cast<long>(lumaBytes));
        pclose(f);
    }
    r.path = testrec::WriteTemp("e2e_back_" + name + "_2009_03_05_07_08_09.avi", mpeg4test::ReadFile(avi));
    std::remove(avi.c_str());
    r.fullRange = fullRange;
    r.minPsnr = minPsnr;
    return r;
}

struct BackwardPlay {
    bool ended = false;
    uint64_t presented = 0;
    uint64_t dropped = 0;
    std::vector<LoggedPicture> log;
};

// Where forward play goes before the turn: the play window (none when 0)
// and how many pictures it shows, the picture of the turn among them (all
// of the recording's when 0).
struct TurnPlan {
    int64_t windowStart = 0;
    int64_t windowEnd = 0;
    size_t picturesBefore = 0;
};

BackwardPlay PlayBackward(const TestRecording& rec, bool fast, const TurnPlan& plan = {})
{
    ClockedView v;
    BackwardPlay r;
    if (!v.render)
        return r;
    {
        std::lock_guard<std::mutex> lock(g_pictureLogLock);
        g_pictureLog.clear();
        g_pictureLogFullRange = rec.fullRange;
        g_pictureLogClock = &v.clock;
    }
    v.player.SetPlayRange(plan.windowStart, plan.windowEnd);
    if (v.render->AddFilter("PictureLog") && v.player.AddFiles(rec.path.c_str()) && v.player.Play(0, false)) {
        // Forward at 1x up to the last picture, which waits for its time; the
        // owner pauses there (the picture stays in hand), steps to it, turns
        // to reverse play and resumes. The render stays paused, with the end
        // of playing still queued behind that picture, until the turn is made.
        const size_t n = plan.picturesBefore ? plan.picturesBefore : rec.reference.size();
        const bool atLast = PumpUntil([&] {
            const int64_t due = v.render->GetPendingDueTime();
            if (due == 0)
                return false;
            if (v.render->GetPresentedCount() + 1 >= n)
                return true;
            v.clock.SetTime(due + 10000);
            return false;
        }, 60000);
        if (atLast && v.player.Pause(true) &&
            PumpUntil([&] { return v.render->GetDecodeState() == DECODE_PAUSED; }, 10000) &&
            v.player.StepFrame(true) &&
            PumpUntil([&] { return v.render->GetPresentedCount() == n && !v.render->IsStepPending(); }, 10000)) {
            v.player.SetDirection(0);
            v.render->SetFastMode(fast);
            v.player.Resume();
            r.ended = v.PlayToStop();
        }
    }
    v.player.Stop(30000);
    r.presented = v.render->GetPresentedCount();
    r.dropped = v.render->GetDroppedCount();
    std::lock_guard<std::mutex> lock(g_pictureLogLock);
    r.log.swap(g_pictureLog);
    g_pictureLogClock = nullptr;
    return r;
}

// The picture of `reference` that `luma` matches best, and its PSNR.
std::pair<size_t, double> BestMatch(const std::vector<uint8_t>& luma,
                                    const std::vector<std::vector<uint8_t>>& reference)
{
    std::pair<size_t, double> best{0, -1};
    for (size_t i = 0; i < reference.size(); ++i) {
        const double v = LumaPSNR(luma, reference[i]);
        if (v > best.second)
            best = {i, v};
    }
    return best;
}

struct BackwardCase {
    const char* name;
    TestRecording (*make)();
};

void PrintTo(const BackwardCase& c, std::ostream* os)
{
    *os << c.name;
}

class BackwardEveryPicture : public ::testing::TestWithParam<BackwardCase> {};

}  // namespace

TEST_P(BackwardEveryPicture, ShowsEveryPictureOnceNewestFirst)
{
    const TestRecording rec = GetParam().make();
    ASSERT_TRUE(rec.error.empty()) << rec.error;
    ASSERT_FALSE(rec.path.empty());
    const size_t n = rec.reference.size();
    ASSERT_GE(n, 20u) << "FFmpeg's own decode";

    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast mode" : "1x");
        const BackwardPlay play = PlayBackward(rec, fast);
        ASSERT_TRUE(play.ended) << "backward play did not reach the start";
        EXPECT_EQ(play.dropped, 0u);
        EXPECT_EQ(play.presented, play.log.size());
        // Each picture shown is the one of FFmpeg's that it matches best.
        std::vector<size_t> shown;
        std::vector<double> psnr;
        for (const LoggedPicture& p : play.log) {
            const auto [best, bestPsnr] = BestMatch(p.luma, rec.reference);
            shown.push_back(best);
            psnr.push_back(bestPsnr);
        }
        // Forward 0 .. N-1, paused on N-1, then backward N-2 .. 0.
        std::vector<size_t> expected;
        for (size_t i = 0; i < n; ++i)
            expected.push_back(i);
        for (size_t i = n - 1; i-- > 0;)
            expected.push_back(i);
        EXPECT_EQ(shown, expected);
        const size_t first = n - 1;  // the picture of the turn
        double worst = 99;
        for (size_t k = first; k < shown.size(); ++k) {
            worst = std::min(worst, psnr[k]);
            if (k > first) {
                EXPECT_LT(play.log[k].time, play.log[k - 1].time) << "picture " << k << ": times run backwards";
            }
        }
        std::printf("[ PSNR     ] %s %s: worst %.1f dB over %zu pictures\n", GetParam().name, fast ? "fast" : "1x",
                    worst, shown.size() - first);
        EXPECT_GE(worst, rec.minPsnr);
        if (!fast && shown.size() > first + 1) {
            // From the first picture after the turn to picture 0.
            const int64_t played = play.log.back().clock - play.log[first + 1].clock;
            EXPECT_NEAR(static_cast<double>(played), (n - 2) * rec.usPerFrame * 10.0, rec.usPerFrame * 10.0)
                << "at 1x backward play lasts the recording's length";
        }
    }
}

// Floors: the worst picture measured with each recording less 2 dB (MJPEG
// 56.7 dB; MPEG-4 38.5 and H.264 38.2 through the YUY2 pictures of backward
// decoding, full-range H.264 45.1, the MPEG-4 kit at 101x75 38.7; DX50 with B
// pictures 34.2; the ffmpeg program's DX50 43.1).
INSTANTIATE_TEST_SUITE_P(
    Recordings, BackwardEveryPicture,
    ::testing::Values(
        BackwardCase{"MjpegIkd", [] { return FixtureRecording("mjpeg_ikd", testrec::Codec::Mjpeg, "ikd", nullptr,
                                                              AV_CODEC_ID_MJPEG, 54.7); }},
        BackwardCase{"MjpegAvi", [] { return FixtureRecording("mjpeg_avi", testrec::Codec::Mjpeg, "avi", "ZIKD",
                                                              AV_CODEC_ID_MJPEG, 54.7); }},
        BackwardCase{"Mpeg4Kd3", [] { return FixtureRecording("mpeg4_kd3", testrec::Codec::Mpeg4, "kd3", nullptr,
                                                              AV_CODEC_ID_MPEG4, 36.5); }},
        BackwardCase{"Mpeg4Avi", [] { return FixtureRecording("mpeg4_avi", testrec::Codec::Mpeg4, "avi", "ZKD3",
                                                              AV_CODEC_ID_MPEG4, 36.5); }},
        BackwardCase{"H264Avi", [] { return FixtureRecording("h264_avi", testrec::Codec::H264, "avi", "Z264",
                                                             AV_CODEC_ID_H264, 36.2); }},
        BackwardCase{"H264FullRangeAvi", [] { return FullRangeH264Recording("h264_full_avi", 43.1); }},
        BackwardCase{"Zmp4OddSizeAvi", [] { return OddSizeZmp4Recording("zmp4_odd_avi", 36.7); }},
        BackwardCase{"Dx50Bf1", [] { return Dx50Recording(1, false); }},
        BackwardCase{"Dx50Bf1Packed", [] { return Dx50Recording(1, true); }},
        BackwardCase{"Dx50Bf2", [] { return Dx50Recording(2, false); }},
        BackwardCase{"Dx50Bf2Packed", [] { return Dx50Recording(2, true); }},
        BackwardCase{"Dx50Bf1Cut", [] { return Dx50Recording(1, false, true); }},
        BackwardCase{"Dx50Bf1CutPacked", [] { return Dx50Recording(1, true, true); }},
        BackwardCase{"Dx50Bf2Cut", [] { return Dx50Recording(2, false, true); }},
        BackwardCase{"Dx50Bf2CutPacked", [] { return Dx50Recording(2, true, true); }},
        BackwardCase{"FfmpegDx50Avi",
                     [] { return FfmpegAvi("ffmpeg_dx50", "-c:v mpeg4 -bf 2 -q:v 4 -vtag DX50", false, 41.1); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A play window whose start and end lie between key pictures, as a drag on
// the graphical search page gives: the group that holds the start is
// decoded from its key picture but not shown, so that the first picture
// shown is the one at or just after the start, and the last the one at or
// just before the end. Turned at the end, backward play shows the window
// again down to its start, whose group needs the key picture before the
// start as well, and nothing before it.
namespace {

struct WindowCase {
    const char* name;
    TestRecording (*make)();
    size_t first;  // the first picture inside the window: not a key picture
    size_t last;   // the last one inside it, before the next key picture
};

void PrintTo(const WindowCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlayWindowBetweenKeyPictures : public ::testing::TestWithParam<WindowCase> {};

// The ffmpeg program's AVI names no start time of its own: named the
// recorder's way, in a folder of its own, it plays at the time of the
// recordings of the fixture builders.
TestRecording NamedByItsStart(TestRecording r)
{
    if (!r.error.empty())
        return r;
    const std::string folder = testrec::TempDir() + "/e2e_named_" + std::to_string(getpid());
    const std::string path = folder + "/2009-03-05 07-08-09.avi";
    if (!QDir().mkpath(QString::fromStdString(folder)) || std::rename(r.path.c_str(), path.c_str()) != 0)
        r.error = "cannot move " + r.path + " to " + path;
    r.path = path;
    return r;
}

}  // namespace

TEST_P(PlayWindowBetweenKeyPictures, ShowsTheWindowFromItsStartOnAndBackToIt)
{
    const WindowCase& c = GetParam();
    const TestRecording rec = c.make();
    ASSERT_TRUE(rec.error.empty()) << rec.error;
    ASSERT_FALSE(rec.path.empty());
    ASSERT_GT(rec.reference.size(), c.last + 1) << "FFmpeg's own decode";
    const int64_t t0 = testrec::RecordingSpec{}.startTime;  // of picture 0; 40 ms apart
    const auto timeOf = [&](size_t i) { return t0 + static_cast<int64_t>(i) * 40; };
    // Forward first .. last, paused on last, then backward last-1 .. first.
    std::vector<size_t> expected;
    for (size_t i = c.first; i <= c.last; ++i)
        expected.push_back(i);
    for (size_t i = c.last; i-- > c.first;)
        expected.push_back(i);

    for (const bool between : {true, false}) {
        SCOPED_TRACE(between ? "from 10 ms after the picture before the first to 10 ms after the last"
                             : "from the first picture's time to the last's");
        TurnPlan plan;
        plan.windowStart = between ? timeOf(c.first - 1) + 10 : timeOf(c.first);
        plan.windowEnd = between ? timeOf(c.last) + 10 : timeOf(c.last);
        plan.picturesBefore = c.last - c.first + 1;
        const BackwardPlay play = PlayBackward(rec, true, plan);
        EXPECT_TRUE(play.ended) << "backward play did not reach the start";
        EXPECT_EQ(play.dropped, 0u);
        EXPECT_EQ(play.presented, play.log.size());
        ASSERT_FALSE(play.log.empty());
        EXPECT_EQ(play.log.front().time, timeOf(c.first)) << "the first picture shown";
        // Each picture shown is the one of FFmpeg's that it matches best.
        std::vector<size_t> shown;
        double worst = 99;
        for (size_t k = 0; k < play.log.size(); ++k) {
            const auto [best, psnr] = BestMatch(play.log[k].luma, rec.reference);
            shown.push_back(best);
            worst = std::min(worst, psnr);
            if (k < expected.size()) {
                EXPECT_EQ(play.log[k].time, timeOf(expected[k])) << "picture " << k;
            }
        }
        EXPECT_EQ(shown, expected);
        EXPECT_GE(worst, rec.minPsnr);
    }
}

// Groups of 5 (key pictures 0, 5, 10, 15, 20) or of 12 (0, 12, 24).
INSTANTIATE_TEST_SUITE_P(
    Readers, PlayWindowBetweenKeyPictures,
    ::testing::Values(
        WindowCase{"MjpegIkd", [] { return FixtureRecording("win_mjpeg_ikd", testrec::Codec::Mjpeg, "ikd", nullptr,
                                                            AV_CODEC_ID_MJPEG, 54.7); }, 8, 17},
        WindowCase{"Mpeg4Kd3", [] { return FixtureRecording("win_mpeg4_kd3", testrec::Codec::Mpeg4, "kd3", nullptr,
                                                            AV_CODEC_ID_MPEG4, 36.5); }, 8, 17},
        WindowCase{"Mpeg4Avi", [] { return FixtureRecording("win_mpeg4_avi", testrec::Codec::Mpeg4, "avi", "ZKD3",
                                                            AV_CODEC_ID_MPEG4, 36.5); }, 8, 17},
        WindowCase{"Zmp4Avi", [] { return FixtureRecording("win_zmp4_avi", testrec::Codec::Mpeg4, "avi", "ZMP4",
                                                           AV_CODEC_ID_MPEG4, 36.5); }, 8, 17},
        WindowCase{"H264Avi", [] { return FixtureRecording("win_h264_avi", testrec::Codec::H264, "avi", "Z264",
                                                           AV_CODEC_ID_H264, 36.2); }, 8, 17},
        WindowCase{"Dx50Bf2", [] { return Dx50Recording(2, false); }, 15, 21},
        WindowCase{"Dx50Bf2Packed", [] { return Dx50Recording(2, true); }, 15, 21},
        WindowCase{"FfmpegDx50Avi",
                   [] {
                       return NamedByItsStart(
                           FfmpegAvi("win_ffmpeg_dx50", "-c:v mpeg4 -bf 2 -q:v 4 -vtag DX50", false, 41.1));
                   },
                   15, 21},
        WindowCase{"XvidDx50", [] { return Dx50Recording(0, false, false, mpeg4test::Encoder::Xvid); }, 15, 21}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

struct StepCase {
    const char* name;
    testrec::Codec codec;
    const char* ext;
    const char* fourcc;
};

void PrintTo(const StepCase& c, std::ostream* os)
{
    *os << c.name;
}

class StepBackAcrossFiles : public ::testing::TestWithParam<StepCase> {};

}  // namespace

// Two recordings of a reader, a second apart, the second played as Next
// plays it, then Previous frame until two pictures of the first file are
// shown: each step shows the picture before the one seen, across the files'
// border. Once with the step asked at once, before anything is shown, once
// with the second file's first picture shown and the next frame waiting for
// its time (the clock stands) as the pause comes: the pause leaves the first
// picture shown, and the step goes back from it. Without and with a play
// window (a search's range, which chooses the entry of a seek by time).
TEST_P(StepBackAcrossFiles, FromTheSecondFilesFirstPicturesIntoTheFirst)
{
    const StepCase& c = GetParam();
    constexpr int kPictures = 25;  // a second at 40 ms
    constexpr int64_t kStart = 1236236889000;
    const std::string stem = testrec::TempDir() + "/e2e_step_" + std::to_string(getpid()) + "_" + c.name + "_";
    std::string paths[2];
    std::vector<int64_t> times;  // of every picture, in play order
    for (int f = 0; f < 2; ++f) {
        testrec::RecordingSpec spec = SpecOf(c.codec, kPictures);
        spec.startTime = kStart + f * 1000;
        if (c.fourcc)
            spec.fourcc = c.fourcc;
        paths[f] = stem + testrec::RecordingFileName(spec.startTime, spec.startTime + 1000, c.ext);
        ASSERT_TRUE(testrec::WriteFile(paths[f], MakeRecording(spec, c.ext).bytes));
        for (int i = 0; i < kPictures; ++i)
            times.push_back(spec.startTime + i * 40);
    }
    for (const bool window : {false, true}) {
        for (const bool atOnce : {true, false}) {
            SCOPED_TRACE(std::string(atOnce ? "asked at once after the play" : "after the second file's first picture") +
                         (window ? ", in a play window" : ""));
            ClockedView v;
            ASSERT_TRUE(v.render);
            ASSERT_TRUE(v.player.AddFiles(paths[0].c_str()));
            ASSERT_TRUE(v.player.AddFiles(paths[1].c_str()));
            if (window)
                v.player.SetPlayRange(kStart - 60000, kStart + 60000);
            ASSERT_TRUE(v.player.Play(1, false));
            size_t pos = kPictures;  // where a step back goes from
            if (!atOnce) {
                // The clock stands: the first picture is met at its due time,
                // and the next frame waits for its own.
                ASSERT_TRUE(PumpUntil([&] {
                    const int64_t due = v.render->GetPendingDueTime();
                    if (v.render->GetCurrentTime() == 0 && due != 0)
                        v.clock.SetTime(due + 10000);
                    return v.render->GetCurrentTime() == times[kPictures];
                })) << v.render->GetCurrentTime() - kStart;
                ASSERT_TRUE(PumpUntil([&] { return v.render->GetPendingDueTime() != 0; }))
                    << "the next frame waits for its time";
            }
            ASSERT_TRUE(v.player.Pause(true));
            if (!atOnce) {
                EXPECT_EQ(v.render->GetCurrentTime(), times[kPictures])
                    << "the pause shows no picture before its time";
            }
            while (pos + 2 > static_cast<size_t>(kPictures)) {
                ASSERT_TRUE(v.player.StepFrame(false));
                const int64_t want = times[--pos];
                ASSERT_TRUE(PumpUntil([&] { return v.render->GetCurrentTime() == want; }, 10000))
                    << "a step back shows " << v.render->GetCurrentTime() - kStart << " ms, not " << want - kStart;
            }
        }
    }
    for (const std::string& p : paths)
        std::remove(p.c_str());
}

INSTANTIATE_TEST_SUITE_P(Readers, StepBackAcrossFiles,
                         ::testing::Values(StepCase{"MjpegIkd", testrec::Codec::Mjpeg, "ikd", nullptr},
                                           StepCase{"MjpegAvi", testrec::Codec::Mjpeg, "avi", "ZIKD"},
                                           StepCase{"Mpeg4Kd3", testrec::Codec::Mpeg4, "kd3", nullptr},
                                           StepCase{"Mpeg4Avi", testrec::Codec::Mpeg4, "avi", "ZKD3"},
                                           StepCase{"H264Avi", testrec::Codec::H264, "avi", "Z264"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Next frame, then Previous frame, from a picture that play showed and
// paused on: the view shows that picture again to the last level, and so
// does Next after a step back past it. Backward play decodes MPEG-4 and H.264
// in the producer and sends YUY2 pictures; they were converted another way
// than play converts (libswscale's YUY2 conversions against the MPEG library's
// formula or our BT.601 converter; H.264's 4:2:0 to YUY2 mixed neighbouring
// chroma rows): 1 to 4 levels off on most pixels, up to 61 at a colour's edge.
// Full-range H.264 (what cameras whose stream says so send) came back squeezed
// into limited range and shown as limited range, a few levels off on most
// pixels; odd sizes lost the last chroma column on the way and were read
// across their rows' ends.
namespace {

struct ColourCase {
    const char* name;
    TestRecording (*make)();
};

void PrintTo(const ColourCase& c, std::ostream* os)
{
    *os << c.name;
}

class StepShowsThePictureAsPlayShowedIt : public ::testing::TestWithParam<ColourCase> {};

// How two grabs of the view differ: pixels that differ (of all) and by how
// many levels at most; "" when they are the same.
std::string Difference(const QImage& a, const QImage& b)
{
    if (a.isNull() || a.size() != b.size())
        return "no picture, or another size";
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    long differ = 0;
    int worst = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const int d = std::max({std::abs(qRed(p[col]) - qRed(q[col])), std::abs(qGreen(p[col]) - qGreen(q[col])),
                                    std::abs(qBlue(p[col]) - qBlue(q[col]))});
            differ += d != 0;
            worst = std::max(worst, d);
        }
    }
    if (differ == 0)
        return "";
    return std::to_string(differ) + " of " + std::to_string(x.width() * x.height()) + " pixels differ, by up to " +
           std::to_string(worst) + " levels";
}

}  // namespace

TEST_P(StepShowsThePictureAsPlayShowedIt, ToTheLastLevel)
{
    const TestRecording rec = GetParam().make();
    ASSERT_TRUE(rec.error.empty()) << rec.error;
    ASSERT_FALSE(rec.path.empty());
    {
        ClockedView v;
        ASSERT_TRUE(v.render);
        auto shown = [&] { return v.render->GetShownPicture().llTime; };
        auto grab = [&] {
            QWidget* out = v.render->GetOutputWindow();
            return out ? out->grab().toImage() : QImage();  // a grab paints the newest picture
        };
        // Play meets its pictures at their due times up to the seventh (inside
        // a group), and pauses there.
        constexpr uint64_t kPlayed = 7;
        ASSERT_TRUE(v.player.AddFiles(rec.path.c_str()));
        ASSERT_TRUE(v.player.Play(0, false));
        ASSERT_TRUE(PumpUntil([&] {
            if (v.render->GetPresentedCount() >= kPlayed)
                return true;
            const int64_t due = v.render->GetPendingDueTime();
            if (due != 0)
                v.clock.SetTime(due);
            return false;
        })) << v.render->GetPresentedCount() << " pictures shown";
        ASSERT_TRUE(v.player.Pause(true));
        const int64_t paused = shown();
        const QImage played = grab();
        ASSERT_FALSE(played.isNull());

        auto step = [&](bool forward) {
            const int64_t before = shown();
            ASSERT_TRUE(v.player.StepFrame(forward));
            ASSERT_TRUE(PumpUntil([&] { return !v.render->IsStepPending() && shown() != before && shown() != 0; }))
                << "no picture for the step from " << before - paused << " ms after the pause's";
        };
        step(true);
        const int64_t next = shown();
        EXPECT_GT(next, paused);
        step(false);
        ASSERT_EQ(shown(), paused) << "Previous frame after Next";
        EXPECT_EQ(Difference(grab(), played), "") << "Previous frame after Next";
        step(false);
        EXPECT_LT(shown(), paused);
        step(true);
        ASSERT_EQ(shown(), paused) << "Next after two steps back";
        EXPECT_EQ(Difference(grab(), played), "") << "Next after two steps back";
    }
    std::remove(rec.path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, StepShowsThePictureAsPlayShowedIt,
    ::testing::Values(
        ColourCase{"Mpeg4Kd3", [] { return FixtureRecording("colour_mpeg4_kd3", testrec::Codec::Mpeg4, "kd3", nullptr,
                                                            AV_CODEC_ID_MPEG4, 0); }},
        ColourCase{"Mpeg4Avi", [] { return FixtureRecording("colour_mpeg4_avi", testrec::Codec::Mpeg4, "avi", "ZKD3",
                                                            AV_CODEC_ID_MPEG4, 0); }},
        ColourCase{"Zmp4Avi", [] { return FixtureRecording("colour_zmp4_avi", testrec::Codec::Mpeg4, "avi", "ZMP4",
                                                           AV_CODEC_ID_MPEG4, 0); }},
        ColourCase{"H264Avi", [] { return FixtureRecording("colour_h264_avi", testrec::Codec::H264, "avi", "Z264",
                                                           AV_CODEC_ID_H264, 0); }},
        ColourCase{"H264FullRangeAvi", [] { return FullRangeH264Recording("colour_h264_full_avi", 0); }},
        ColourCase{"Zmp4OddSizeAvi", [] { return OddSizeZmp4Recording("colour_zmp4_odd_avi", 0); }},
        ColourCase{"MjpegIkd", [] { return FixtureRecording("colour_mjpeg_ikd", testrec::Codec::Mjpeg, "ikd", nullptr,
                                                            AV_CODEC_ID_MJPEG, 0); }},
        ColourCase{"FfmpegDx50Avi",
                   [] { return FfmpegAvi("colour_ffmpeg_dx50", "-c:v mpeg4 -bf 2 -q:v 4 -vtag DX50", false, 0); }},
        ColourCase{"FfmpegDx50OddSizeAvi",
                   [] {
                       return FfmpegAvi("colour_ffmpeg_dx50_odd", "-c:v mpeg4 -bf 2 -q:v 4 -vtag DX50", false, 0, 101,
                                        75);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });
