// The GStreamer elements in real pipelines: avidemux in front, videoconvert
// behind, run by gst-launch-1.0 in its own process.
#include "filters/common/caption.h"
#include "tests/support/captionsetup.h"
#include "tests/support/recordings/recordings.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string Env()
{
    // A registry per process, kept up to date (the tests' shared one is
    // only read): runs in parallel writing one file lost plugins.
    // The C locale: the caption's date is "03/05/09" there.
    std::string e = std::string("LC_ALL=C GST_PLUGIN_PATH=") + NORVALE_GST_PLUGIN_DIR + " GST_REGISTRY_1_0=" +
                    testrec::TempDir() + "/gst-registry-" + std::to_string(getpid()) + ".bin GST_REGISTRY_UPDATE=yes ";
#ifdef NORVALE_ASAN_PRELOAD
    // The sanitizer runtime must come first in a program built without it;
    // leak checks are off there (gst-launch's own allocations are not ours).
    e += "LD_PRELOAD=" NORVALE_ASAN_PRELOAD " ASAN_OPTIONS=detect_leaks=0 ";
#endif
    return e;
}

// Every run has a time limit: a hung pipeline ends as 124 (or 137).
constexpr const char* kTimeLimit = "timeout -k 10 120 ";

// gst-launch-1.0 itself now and then stays in its main loop after it has
// printed an ERROR that came while the pipeline prerolled (about one run in
// fifty with eight at once; GStreamer's own pngdec on a file it cannot read
// does the same): every element has stopped, the streaming thread waits in
// the sink, and the program never sets the pipeline to NULL. A run that has
// printed an element's ERROR and is still there this long after is taken as
// having ended with that error (status 1), which is what the program exits
// with when it does not stall.
constexpr auto kExitAfterError = std::chrono::seconds(15);

bool LogHasError(const std::string& logFile)
{
    std::ifstream in(logFile);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    return text.find("ERROR: from element") != std::string::npos;
}

// Runs a GStreamer program with the test environment; returns its exit
// status (-1 when the shell itself died of a signal; a signal in the program
// shows as 128 + the signal).
int RunGst(const std::string& command, std::string* log = nullptr)
{
    static int n = 0;
    const std::string logFile =
        testrec::TempDir() + "/gst-run-" + std::to_string(getpid()) + "-" + std::to_string(n++) + ".log";
    // The shell becomes `timeout`, which leads a process group of its own
    // with the program: the group ends together.
    const std::string cmd = Env() + "exec " + kTimeLimit + command + " >" + logFile + " 2>&1";
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(pid, pid);
    int st = 0;
    std::chrono::steady_clock::time_point errorSeen{};
    bool stalled = false;
    for (;;) {
        const pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            break;
        // The time limit of `timeout` bounds this loop; a stall after an
        // ERROR is ended sooner.
        if (errorSeen == std::chrono::steady_clock::time_point{}) {
            if (LogHasError(logFile))
                errorSeen = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - errorSeen > kExitAfterError) {
            kill(-pid, SIGKILL);
            waitpid(pid, &st, 0);
            stalled = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (log) {
        std::ifstream in(logFile);
        log->assign(std::istreambuf_iterator<char>(in), {});
        if (stalled)
            *log += "\n(gst-launch-1.0 stayed after the ERROR; ended by the test)\n";
    }
    if (stalled)
        return 1;
    if (WIFSIGNALED(st))
        return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A gst-launch pipeline, quiet, with warnings fatal.
int Launch(const std::string& pipeline, std::string* log = nullptr)
{
    return RunGst("gst-launch-1.0 -q --gst-fatal-warnings " + pipeline, log);
}

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// FFmpeg's decode of each picture to BGR24, top-down.
std::vector<std::vector<uint8_t>> Reference(AVCodecID id, const std::vector<testrec::Picture>& pics, int w, int h)
{
    return testrec::DecodePacked(id, pics, w, h, AV_PIX_FMT_BGR24, 3);
}

double Psnr(const uint8_t* a, const uint8_t* b, int w, int rows, int rowStep = 1, int bRowStep = 1)
{
    double se = 0;
    size_t n = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < w * 3; ++x) {
            const double d = double(a[size_t(y) * size_t(rowStep) * size_t(w) * 3 + size_t(x)]) -
                             double(b[size_t(y) * size_t(bRowStep) * size_t(w) * 3 + size_t(x)]);
            se += d * d;
            ++n;
        }
    return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

constexpr int kCaptionRows = 48;  // the caption never reaches below this

struct GstCase {
    const char* fourcc;
    const char* element;
    testrec::Codec codec;
    AVCodecID id;
    int w, h;
    int outH;
    double minPsnr;  // measured once: see docs/filters.md
    bool caption = true;
    bool bgrDirect = false;  // the element gives BGR itself (no videoconvert)
    const char* autoplugged = nullptr;  // what decodebin takes (default: the element)
};

std::string CaseName(const GstCase& c)
{
    return std::string(c.fourcc) + "_" + std::to_string(c.w) + (c.bgrDirect ? "_bgr" : "");
}

// The recorder AVI of a case: 8 pictures, a key picture every 4.
std::string MakeCaseAvi(const GstCase& c, testrec::RecordingSpec* spec)
{
    spec->codec = c.codec;
    spec->fourcc = c.fourcc;
    spec->width = c.w;
    spec->height = c.h;
    spec->frames = 8;
    spec->gop = 4;
    if (c.codec == testrec::Codec::Mjpeg)
        for (int i = 0; i < spec->frames; ++i)
            spec->pictures.push_back({testrec::MakeJpeg(c.w, c.h, i), true});
    else
        spec->pictures = testrec::EncodePictures(c.codec, c.w, c.h, spec->frames, spec->gop);
    return testrec::WriteTemp(CaseName(c) + ".avi", testrec::MakeAvi(*spec).bytes);
}

std::string Tail(const GstCase& c, const std::string& out)
{
    return std::string(c.bgrDirect ? "" : "videoconvert ! ") + "video/x-raw,format=BGR ! filesink location=" + out;
}

std::string OutPath(const GstCase& c, const char* what)
{
    return testrec::TempDir() + "/gst-" + std::to_string(getpid()) + "-" + CaseName(c) + "-" + what + ".bgr";
}

// Where our own caption lands on a w x rows BGR picture of grey 200: glyph
// pixels become yellow, the box around them is halved, the rest stays.
enum CaptionPixel : uint8_t { OUTSIDE, BOX, GLYPH };
std::vector<CaptionPixel> CaptionMap(int w, int rows, const std::string& text)
{
    CFrameCaption cap(CreateFreeTypeRasterizer());
    SetUpYellowCaption(cap, w, -rows, 24, MEDIASUBTYPE_RGB24, w * 3);
    cap.SetText(text.c_str(), text.size());
    std::vector<uint8_t> frame(size_t(w) * 3 * size_t(rows), 200);
    std::vector<CaptionPixel> map(size_t(w) * size_t(rows), OUTSIDE);
    if (!cap.Prepare())
        return {};
    cap.Draw(frame.data(), frame.size());
    for (size_t i = 0; i < map.size(); ++i) {
        const uint8_t* px = &frame[i * 3];
        map[i] = px[0] == 0 && px[1] == 255 && px[2] == 255 ? GLYPH : px[0] == 100 ? BOX : OUTSIDE;
    }
    return map;
}

// The caption text of the recorder AVI's pictures (all within one second).
std::string CaptionOf(const testrec::RecordingSpec& spec)
{
    const std::vector<uint8_t> h =
        testrec::MakeFrameHeader(spec.fourcc.c_str(), true, spec.width, spec.height, spec.startTime, spec.title, 1);
    char text[260] = {};
    return BuildCaptionText(h.data(), h.size(), text, sizeof text) ? text : "";
}

void PrintTo(const GstCase& c, std::ostream* os)
{
    *os << CaseName(c);
}

class GstElements : public ::testing::TestWithParam<GstCase>
{
};

TEST_P(GstElements, AvidemuxToBgrMatchesFFmpegWithOurCaption)
{
    const GstCase c = GetParam();
    testrec::RecordingSpec spec;
    const std::string avi = MakeCaseAvi(c, &spec);
    ASSERT_EQ(int(spec.pictures.size()), spec.frames);
    const std::string out = OutPath(c, "launch");
    std::string log;
    ASSERT_EQ(Launch("filesrc location=" + avi + " ! avidemux ! " + c.element + " ! " + Tail(c, out), &log), 0)
        << log;
    const std::vector<uint8_t> got = ReadAll(out);
    const size_t picBytes = size_t(c.w) * 3 * size_t(c.outH);
    ASSERT_EQ(got.size(), picBytes * size_t(spec.frames)) << log;
    const auto ref = Reference(c.id, spec.pictures, c.w, c.h);
    ASSERT_EQ(ref.size(), spec.pictures.size());
    const int doubled = c.outH / c.h;
    const std::string text = CaptionOf(spec);
    EXPECT_EQ(text, "Camera 1: 03/05/09 07:08:09");
    const std::vector<CaptionPixel> map = CaptionMap(c.w, c.outH, text);
    ASSERT_FALSE(map.empty());
    for (size_t i = 0; i < ref.size(); ++i) {
        const uint8_t* pic = got.data() + i * picBytes;
        // Rows below the caption; doubled streams: every even row is a field row.
        const int skip = c.caption ? kCaptionRows : 0;
        const double p = Psnr(pic + size_t(skip) * doubled * c.w * 3, ref[i].data() + size_t(skip) * c.w * 3, c.w,
                              c.h - skip, doubled, 1);
        EXPECT_GT(p, c.minPsnr) << "picture " << i;
        // The caption: our rasterizer's glyph mask in yellow, the box the
        // picture halved; DX50 has none.
        int glyphMismatch = 0, yellow = 0;
        double boxError = 0;
        size_t boxPixels = 0;
        for (int y = 0; y < kCaptionRows * doubled; ++y)
            for (int x = 0; x < c.w; ++x) {
                const size_t k = size_t(y) * size_t(c.w) + size_t(x);
                const uint8_t* px = pic + k * 3;
                const bool isYellow = px[0] == 0 && px[1] == 255 && px[2] == 255;
                yellow += isYellow;
                if (!c.caption)
                    continue;
                glyphMismatch += isYellow != (map[k] == GLYPH);
                if (map[k] == BOX) {
                    const uint8_t* r = ref[i].data() + (size_t(y / doubled) * size_t(c.w) + size_t(x)) * 3;
                    for (int ch = 0; ch < 3; ++ch)
                        boxError += std::abs(double(px[ch]) - double(r[ch] >> 1));
                    boxPixels += 3;
                }
            }
        if (c.caption) {
            EXPECT_EQ(glyphMismatch, 0) << "picture " << i;
            ASSERT_GT(boxPixels, 0u);
            EXPECT_LT(boxError / double(boxPixels), 6.0) << "picture " << i;
        } else {
            EXPECT_EQ(yellow, 0) << "picture " << i;
        }
    }
}

// The same file remuxed by FFmpeg (same packets), played by playbin, and
// what decodebin picks: files and players others wrote agree with ours.
TEST_P(GstElements, FFmpegRemuxPlaybinAndDecodebinAgree)
{
    const GstCase c = GetParam();
    testrec::RecordingSpec spec;
    const std::string avi = MakeCaseAvi(c, &spec);
    const std::string remuxed = avi + ".remux.avi";
    ASSERT_EQ(std::system(("ffmpeg -y -loglevel error -i " + avi + " -map 0 -c copy -strict unofficial " + remuxed)
                              .c_str()),
              0);
    std::string log;
    const std::string a = OutPath(c, "orig"), b = OutPath(c, "remux"), p = OutPath(c, "playbin");
    ASSERT_EQ(Launch("filesrc location=" + avi + " ! avidemux ! " + c.element + " ! " + Tail(c, a), &log), 0) << log;
    ASSERT_EQ(Launch("filesrc location=" + remuxed + " ! avidemux ! " + c.element + " ! " + Tail(c, b), &log), 0)
        << log;
    const std::vector<uint8_t> orig = ReadAll(a);
    ASSERT_FALSE(orig.empty());
    EXPECT_TRUE(orig == ReadAll(b)) << "remuxed file decodes differently";

    ASSERT_EQ(RunGst("gst-launch-1.0 -v filesrc location=" + avi + " ! decodebin ! fakesink", &log), 0) << log;
    const std::string picked = c.autoplugged ? c.autoplugged : c.element;
    EXPECT_NE(log.find(":" + picked), std::string::npos) << log;  // "/GstDecodeBin:decodebin0/<Type>:<name>"
    if (c.autoplugged)
        return;  // playbin plays it with another decoder
    ASSERT_EQ(Launch("playbin uri=file://" + avi + " audio-sink=fakesink video-sink=\"videoconvert ! " +
                         "video/x-raw,format=BGR ! filesink location=" + p + "\"",
                     &log),
              0)
        << log;
    EXPECT_TRUE(orig == ReadAll(p)) << "playbin's pictures differ";
}

INSTANTIATE_TEST_SUITE_P(
    Modules, GstElements,
    ::testing::Values(GstCase{"Z264", "norvalez264dec", testrec::Codec::H264, AV_CODEC_ID_H264, 320, 240, 240, 35.0},
                      GstCase{"ZIKD", "norvalezikddec", testrec::Codec::Mjpeg, AV_CODEC_ID_MJPEG, 320, 240, 240, 30.0},
                      GstCase{"ZIKD", "norvalezikddec", testrec::Codec::Mjpeg, AV_CODEC_ID_MJPEG, 320, 240, 240, 30.0,
                              true, true},
                      GstCase{"ZIKD", "norvalezikddec", testrec::Codec::Mjpeg, AV_CODEC_ID_MJPEG, 720, 240, 480, 30.0},
                      GstCase{"ZKD3", "norvalezkd3dec", testrec::Codec::Mpeg4, AV_CODEC_ID_MPEG4, 352, 288, 288, 30.0},
                      GstCase{"DX50", "norvalezkd3dec", testrec::Codec::Mpeg4, AV_CODEC_ID_MPEG4, 352, 288, 288, 30.0,
                              false, false, "avdec_mpeg4"},
                      GstCase{"ZXPG", "norvaledravixdec", testrec::Codec::Mjpeg, AV_CODEC_ID_MXPEG, 320, 240, 240, 30.0}),
    [](const auto& info) { return CaseName(info.param); });

TEST(GstElementsInspect, RankLongNameAndCaps)
{
    const std::string log = testrec::TempDir() + "/gst-inspect-" + std::to_string(getpid()) + ".log";
    const std::string cmd = Env() + kTimeLimit + "gst-inspect-1.0 norvalezikddec >" + log + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string text = [&] {
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    EXPECT_NE(text.find("primary (256)"), std::string::npos) << text;
    EXPECT_NE(text.find("Norvale MJPG Based Transform Filter"), std::string::npos);
    EXPECT_NE(text.find("Codec/Decoder/Video"), std::string::npos);
    EXPECT_NE(text.find("fourcc: 1145784666"), std::string::npos);
    EXPECT_NE(text.find("{ (string)BGRx, (string)BGR }"), std::string::npos) << text;
}

TEST(GstElementsBadStreams, BadFramesWarnAndMaxErrorsZeroFails)
{
    testrec::RecordingSpec spec;
    spec.codec = testrec::Codec::Mjpeg;
    spec.fourcc = "ZIKD";
    spec.frames = 6;
    for (int i = 0; i < spec.frames; ++i) {
        std::vector<uint8_t> j = testrec::MakeJpeg(64, 48, i);
        if (i == 3)
            j.resize(30);  // cut picture
        spec.pictures.push_back({j, true});
    }
    const std::string avi = testrec::WriteTemp("gst-bad.avi", testrec::MakeAvi(spec).bytes);
    std::string log;
    // Without --gst-fatal-warnings: a bad frame is a warning, the stream plays on.
    EXPECT_EQ(RunGst("gst-launch-1.0 filesrc location=" + avi + " ! avidemux ! norvalezikddec ! fakesink", &log), 0) << log;
    EXPECT_EQ(Launch("filesrc location=" + avi + " ! avidemux ! norvalezikddec max-errors=0 ! fakesink", &log), 1)
        << log;
    EXPECT_NE(log.find("could not be decoded"), std::string::npos) << log;
}

}  // namespace

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace {

// The AVI's G.726 packets decoded by FFmpeg: for tag 0x0045 by the LSB-first
// g726le, our reading of the tag (FFmpeg's own muxer packs MSB first, so the
// sound differs from what FFmpeg plays; the codes are the same bytes); for
// 0xF726 by the MSB-first g726.
std::vector<int16_t> DecodeAviG726(const std::string& path, int bits, AVCodecID id = AV_CODEC_ID_ADPCM_G726LE)
{
    std::vector<int16_t> out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) != 0)
        return out;
    avformat_find_stream_info(fmt, nullptr);
    const AVCodec* codec = avcodec_find_decoder(id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = 8000;
    av_channel_layout_default(&ctx->ch_layout, 1);
    ctx->bits_per_coded_sample = bits;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* fr = av_frame_alloc();
    while (av_read_frame(fmt, pkt) == 0) {
        avcodec_send_packet(ctx, pkt);
        while (avcodec_receive_frame(ctx, fr) == 0) {
            const int16_t* s = reinterpret_cast<const int16_t*>(fr->data[0]);
            out.insert(out.end(), s, s + fr->nb_samples);
        }
        av_packet_unref(pkt);
    }
    av_frame_free(&fr);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return out;
}

// FFmpeg's g726 encoder (MSB first) under the recorder's tag 0xF726: what
// avidemux gives carries no bit rate, so the element takes it from the
// buffers' duration or the stream's bit-rate tag. For FFmpeg's 40 kbit/s
// file avidemux gives neither usably (42 s for 1025 bytes, 237 bit/s): an
// ERROR naming the bit rate then, never a wrong decode.
TEST(GstG726, FFmpegMadeF726DecodesBitExactAgainstG726)
{
    const std::string dir = testrec::TempDir();
    for (int kbit : {16, 24, 32, 40}) {
        const std::string tag = std::to_string(kbit);
        const std::string avi = dir + "/gst-f726-" + tag + "-" + std::to_string(getpid()) + ".avi";
        const std::string pcm = avi + ".pcm";
        const std::string mk = "ffmpeg -y -loglevel error -f lavfi -i sine=frequency=440:sample_rate=8000 -t 1 "
                               "-ac 1 -c:a g726 -b:a " + tag + "k -tag:a 0xF726 -strict unofficial " + avi;
        ASSERT_EQ(std::system(mk.c_str()), 0);
        std::string log;
        const int st = Launch("filesrc location=" + avi + " ! avidemux ! norvaleg726dec ! filesink location=" + pcm, &log);
        if (kbit == 40 && st == 1) {
            EXPECT_NE(log.find("The G.726 bit rate is unknown"), std::string::npos) << log;
            continue;
        }
        ASSERT_EQ(st, 0) << log;
        const std::vector<uint8_t> got = ReadAll(pcm);
        const std::vector<int16_t> ref = DecodeAviG726(avi, kbit / 8, AV_CODEC_ID_ADPCM_G726);
        ASSERT_FALSE(ref.empty());
        ASSERT_EQ(got.size(), ref.size() * 2) << kbit;
        EXPECT_EQ(std::memcmp(got.data(), ref.data(), got.size()), 0) << kbit;
    }
}

TEST(GstG726, FFmpegMadeAviDecodesBitExactAndStereoIsRefused)
{
    const std::string dir = testrec::TempDir();
    const std::string avi = dir + "/gst-g726-" + std::to_string(getpid()) + ".avi";
    const std::string pcm = dir + "/gst-g726-" + std::to_string(getpid()) + ".pcm";
    const std::string mk = "ffmpeg -y -loglevel error -f lavfi -i sine=frequency=440:sample_rate=8000 -t 1 -ac 1 "
                           "-c:a g726 -b:a 32k " + avi;
    ASSERT_EQ(std::system(mk.c_str()), 0);
    std::string log;
    ASSERT_EQ(Launch("filesrc location=" + avi + " ! avidemux ! norvaleg726dec ! filesink location=" + pcm, &log), 0)
        << log;
    const std::vector<uint8_t> got = ReadAll(pcm);
    const std::vector<int16_t> ref = DecodeAviG726(avi, 4);
    ASSERT_EQ(got.size(), ref.size() * 2);
    EXPECT_EQ(std::memcmp(got.data(), ref.data(), got.size()), 0);

    // 16 kHz: refused with an error message, never a crash.
    const std::string wide = dir + "/gst-g726-16k-" + std::to_string(getpid()) + ".avi";
    const std::string mk3 = "ffmpeg -y -loglevel error -f lavfi -i sine=frequency=440:sample_rate=16000 -t 1 -ac 1 "
                            "-c:a g726 -b:a 32k -strict unofficial " + wide;
    if (std::system(mk3.c_str()) == 0) {
        EXPECT_EQ(Launch("filesrc location=" + wide + " ! avidemux ! norvaleg726dec ! fakesink", &log), 1) << log;
        EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
    }
}

}  // namespace

namespace {

TEST(GstZelvor, ByNameItSaysTheVendorDecoderIsMissing)
{
    testrec::RecordingSpec spec;
    spec.fourcc = "ZV3K";
    spec.frames = 3;
    const std::string avi = testrec::WriteTemp("gst-zv3k.avi", testrec::MakeAvi(spec).bytes);
    std::string log;
    EXPECT_EQ(Launch("filesrc location=" + avi + " ! avidemux ! norvalezelvorvideodec ! fakesink", &log), 1) << log;
    EXPECT_NE(log.find("VIVOTEK streams cannot be decoded: the vendor decoder is not available"), std::string::npos)
        << log;
}

}  // namespace

namespace {

TEST(GstPlugins, LoadCleanlyAndPullInNoQtCurlOrSmb)
{
    const std::string log = testrec::TempDir() + "/gst-b-" + std::to_string(getpid()) + ".log";
    ASSERT_EQ(std::system((Env() + kTimeLimit + "gst-inspect-1.0 -b >" + log + " 2>&1").c_str()), 0);
    std::string text = [&] {
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    EXPECT_EQ(text.find("norvale"), std::string::npos) << text;
    for (const char* m : {"z264", "zikd", "zkd3", "dravix", "g726", "zelvor"}) {
        const std::string so = std::string(NORVALE_GST_PLUGIN_DIR) + "/libgstnorvale" + m + ".so";
        const std::string out = testrec::TempDir() + "/readelf-" + std::to_string(getpid()) + ".txt";
        ASSERT_EQ(std::system(("readelf -d " + so + " >" + out).c_str()), 0) << so;
        std::ifstream in(out);
        const std::string deps((std::istreambuf_iterator<char>(in)), {});
        for (const char* bad : {"Qt", "curl", "smbclient"})
            EXPECT_EQ(deps.find(bad), std::string::npos) << m << " needs " << bad;
        // ZKD3 decodes with our own MPEG library alone.
        if (std::string(m) == "zkd3") {
            for (const char* bad : {"libavcodec", "libswscale", "libavutil"})
                EXPECT_EQ(deps.find(bad), std::string::npos) << m << " needs " << bad;
        }
    }
}

}  // namespace

namespace {

// FFmpeg's own MPEG-4 under DX50 (no frame headers, no caption) through our
// element by name, against FFmpeg's decode of the same file.
TEST(GstFFmpegFiles, Dx50ByOurElementMatchesFFmpeg)
{
    const int w = 352, h = 288, n = 12;
    const std::string dir = testrec::TempDir() + "/gst-dx50-" + std::to_string(getpid());
    const std::string avi = dir + ".avi", ref = dir + ".ref.bgr", out = dir + ".out.bgr";
    ASSERT_EQ(std::system(("ffmpeg -y -loglevel error -f lavfi -i testsrc=size=352x288:rate=25 -frames:v 12 "
                           "-c:v mpeg4 -vtag DX50 -g 6 -bf 0 -q:v 4 " + avi)
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("ffmpeg -y -loglevel error -threads 1 -i " + avi +
                           " -f rawvideo -pix_fmt bgr24 -sws_flags bilinear " + ref)
                              .c_str()),
              0);
    std::string log;
    ASSERT_EQ(Launch("filesrc location=" + avi +
                         " ! avidemux ! norvalezkd3dec ! videoconvert ! video/x-raw,format=BGR ! filesink location=" + out,
                     &log),
              0)
        << log;
    const std::vector<uint8_t> got = ReadAll(out), want = ReadAll(ref);
    const size_t pic = size_t(w) * 3 * size_t(h);
    ASSERT_EQ(want.size(), pic * n);
    ASSERT_EQ(got.size(), want.size());
    for (int i = 0; i < n; ++i)
        EXPECT_GT(Psnr(got.data() + i * pic, want.data() + i * pic, w, h), 25.0) << "picture " << i;
}

// An H.264 file FFmpeg wrote under the recorder's FourCC has no frame
// headers: an ERROR from our element, never a hang or a signal, even with a
// sink that would wait for a first picture.
TEST(GstFFmpegFiles, Z264WithoutFrameHeadersIsAnError)
{
    const std::string avi = testrec::TempDir() + "/gst-vtag-z264-" + std::to_string(getpid()) + ".avi";
    ASSERT_EQ(std::system(("ffmpeg -y -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 10 "
                           "-c:v libx264 -vtag Z264 -strict unofficial " + avi)
                              .c_str()),
              0);
    std::string log;
    for (const char* sink : {"fakesink", "fakesink async=false"}) {
        EXPECT_EQ(RunGst("gst-launch-1.0 filesrc location=" + avi + " ! avidemux ! norvalez264dec ! videoconvert ! " +
                             sink, &log),
                  1)
            << sink << log;
        // No header to read, or one that reads as nonsense: an ERROR of ours either way.
        EXPECT_NE(log.find("ERROR: from element /GstPipeline:pipeline0/GstNorvaleZ264Dec:norvalez264dec0"), std::string::npos)
            << log;
    }
}

// gst-play-1.0, an ordinary player, shows what gst-launch shows.
TEST(GstFFmpegFiles, GstPlayEqualsGstLaunch)
{
    const GstCase c{"ZIKD", "norvalezikddec", testrec::Codec::Mjpeg, AV_CODEC_ID_MJPEG, 320, 240, 240, 30.0};
    testrec::RecordingSpec spec;
    const std::string avi = MakeCaseAvi(c, &spec);
    const std::string a = avi + ".launch.bgr", b = avi + ".play.bgr";
    std::string log;
    ASSERT_EQ(Launch("filesrc location=" + avi +
                         " ! avidemux ! norvalezikddec ! videoconvert ! video/x-raw,format=BGR ! filesink location=" + a,
                     &log),
              0)
        << log;
    ASSERT_EQ(RunGst("gst-play-1.0 --no-interactive -q --audiosink=fakesink --videosink=\"videoconvert ! "
                     "video/x-raw,format=BGR ! filesink location=" + b + "\" " + avi,
                     &log),
              0)
        << log;
    const std::vector<uint8_t> x = ReadAll(a);
    ASSERT_EQ(x.size(), size_t(320) * 240 * 3 * size_t(spec.frames));
    EXPECT_TRUE(x == ReadAll(b)) << log;
}

TEST(GstZelvor, TheAudioElementSaysTheVendorDecoderIsMissing)
{
    testrec::RecordingSpec spec;
    spec.fourcc = "ZIKD";
    spec.frames = 4;
    spec.audioEvery = 1;
    spec.audioFormatTag = 0xF729;
    const std::string avi = testrec::WriteTemp("gst-zelvor-audio.avi", testrec::MakeAvi(spec).bytes);
    std::string log;
    // Queues: one demuxer thread feeds two sinks that each wait to preroll.
    EXPECT_EQ(Launch("filesrc location=" + avi + " ! avidemux name=d d.audio_0 ! queue ! norvalezelvoraudiodec ! "
                     "fakesink d.video_0 ! queue ! fakesink",
                     &log),
              1)
        << log;
    EXPECT_NE(log.find("VIVOTEK streams cannot be decoded: the vendor decoder is not available"), std::string::npos)
        << log;
}

}  // namespace

namespace {

// Every element has a demo file: makedemo's AVIs play through their
// elements (the ZIKD one with G.726 sound through both of its streams).
TEST(GstDemo, EachElementPlaysItsDemoFile)
{
    const std::string dir = testrec::TempDir() + "/gst-demo-" + std::to_string(getpid());
    const std::string list = dir + ".txt";
    ASSERT_EQ(std::system((std::string(MAKEDEMO_PATH) + " " + dir + " >" + list).c_str()), 0);
    std::ifstream in(list);
    std::vector<std::string> avis;
    for (std::string line; std::getline(in, line);)
        if (line.size() > 4 && line.compare(line.size() - 4, 4, ".avi") == 0)
            avis.push_back(line);
    struct Demo {
        const char* prefix;
        std::string pipeline;
    } demos[] = {
        {"mjpeg_", "avidemux ! norvalezikddec ! fakesink"},
        {"mpeg_", "avidemux ! norvalezkd3dec ! fakesink"},
        {"avc_", "avidemux ! norvalez264dec ! fakesink"},
        {"mxpeg_", "avidemux ! norvaledravixdec ! fakesink"},
        {"sound_", "avidemux name=d d.video_0 ! queue ! norvalezikddec ! fakesink d.audio_0 ! queue ! "
                   "norvaleg726dec ! audio/x-raw,rate=8000 ! fakesink"},
    };
    for (const Demo& d : demos) {
        std::string path;
        for (const std::string& a : avis)
            if (a.find(std::string("/") + d.prefix) != std::string::npos)
                path = a;
        ASSERT_FALSE(path.empty()) << "no demo AVI for " << d.prefix;
        std::string log;
        EXPECT_EQ(Launch("filesrc location=" + path + " ! " + d.pipeline, &log), 0) << path << "\n" << log;
    }
}

}  // namespace
