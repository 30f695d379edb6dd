// AVI export against FFmpeg's MJPEG encoder on the same D1 pictures:
//  - BM_AviExport/<watermark>: pictures per second through CAviFile (time
//    stamp, JPEG at quality 80, optionally the watermark: one more decode and
//    the block digest), written to a file; counter "vs_ffmpeg" is the ratio to
//    libavcodec's mjpeg encoder converting the same BGR24 pictures with
//    libswscale and encoding them on one thread (goal: 0.8 or more).
//  - BM_ExportVsFfmpeg/writer: the goal's figure for the writer. A
//    watermarked export of a D1 minute (1,800 pictures, time stamp and title
//    drawn) through CAviFile against the ffmpeg program encoding the same
//    pictures from a raw file with `-c:v mjpeg -q:v 3` into an AVI, with its
//    default threads. The two take turns, three rounds each, wall time, the
//    best of each counted: "ours_per_s", "peer_per_s" and "ratio" (ours over
//    the peer's).
//  - BM_ExportVsFfmpeg/player: the export as tools/kdexport makes it: a
//    player plays a D1 minute MJPEG AVI in fast mode while its render
//    records it, stamped and watermarked, against `ffmpeg -i` of the same
//    file with `-c:v mjpeg -q:v 3`; both decode the recording first.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "bench/common/benchapp.h"
#include "bench/common/playerview.h"
#include "engine/render/kdavifile.h"

namespace {

constexpr int kW = 720;
constexpr int kH = 480;
constexpr int kPictures = 30;

QApplication* App()
{
    return BenchApp("export_bench", BenchPlatform::Offscreen);
}

// Top-down BGR24 pictures of gradients, edges and some noise.
const std::vector<std::vector<uint8_t>>& Pictures()
{
    static const std::vector<std::vector<uint8_t>> pics = [] {
        std::vector<std::vector<uint8_t>> v;
        uint32_t seed = 12345;
        for (int n = 0; n < kPictures; ++n) {
            std::vector<uint8_t> p(static_cast<size_t>(kW) * kH * 3);
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < kW; ++x) {
                    seed = seed * 1103515245u + 12345u;
                    uint8_t* px = p.data() + (static_cast<size_t>(y) * kW + x) * 3;
                    px[0] = static_cast<uint8_t>(x + n * 4 + (seed >> 28));
                    px[1] = static_cast<uint8_t>(y + ((x / 40 + y / 40 + n) & 1) * 90);
                    px[2] = static_cast<uint8_t>((x * y) / 512 + (seed >> 29));
                }
            }
            v.push_back(std::move(p));
        }
        return v;
    }();
    return pics;
}

// Pictures per second of libavcodec's mjpeg encoder on the same pictures.
double FfmpegFps()
{
    static const double fps = [] {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->width = kW;
        ctx->height = kH;
        ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
        ctx->time_base = {1, 30};
        ctx->thread_count = 1;
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        ctx->global_quality = FF_QP2LAMBDA * 4;
        if (avcodec_open2(ctx, codec, nullptr) < 0)
            return 0.0;
        SwsContext* sws = sws_getContext(kW, kH, AV_PIX_FMT_BGR24, kW, kH, AV_PIX_FMT_YUVJ420P, SWS_BILINEAR, nullptr,
                                         nullptr, nullptr);
        AVFrame* frame = av_frame_alloc();
        frame->format = AV_PIX_FMT_YUVJ420P;
        frame->width = kW;
        frame->height = kH;
        av_frame_get_buffer(frame, 32);
        AVPacket* pkt = av_packet_alloc();
        const int rounds = 3;
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < rounds; ++r) {
            for (const auto& p : Pictures()) {
                const uint8_t* src[1] = {p.data()};
                const int stride[1] = {kW * 3};
                sws_scale(sws, src, stride, 0, kH, frame->data, frame->linesize);
                avcodec_send_frame(ctx, frame);
                while (avcodec_receive_packet(ctx, pkt) == 0)
                    av_packet_unref(pkt);
            }
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        av_packet_free(&pkt);
        av_frame_free(&frame);
        sws_freeContext(sws);
        avcodec_free_context(&ctx);
        return rounds * kPictures / s;
    }();
    return fps;
}

void BM_AviExport(benchmark::State& state)
{
    App();
    const bool watermark = state.range(0) != 0;
    const auto& pics = Pictures();
    int64_t pictures = 0;
    int file = 0;
    double seconds = 0;
    for (auto _ : state) {
        const std::string path = "/tmp/export_bench_" + std::to_string(::getpid()) + "_" + std::to_string(file++) + ".avi";
        const auto start = std::chrono::steady_clock::now();
        {
            CAviFile avi(path, true, kW, kH, 30, 0, watermark);
            for (int i = 0; i < kPictures; ++i) {
                const auto& p = pics[static_cast<size_t>(i)];
                avi.AddVideoFrame(p.data(), static_cast<int>(p.size()), 1700000000000LL + i * 33, "Camera 1", kW, kH);
            }
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        pictures += kPictures;
        std::remove(path.c_str());
    }
    const double fps = seconds > 0 ? pictures / seconds : 0;
    state.counters["pictures_per_s"] = fps;
    state.counters["ffmpeg_per_s"] = FfmpegFps();
    state.counters["vs_ffmpeg"] = FfmpegFps() > 0 ? fps / FfmpegFps() : 0;
}
BENCHMARK(BM_AviExport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kMinute = 30 * 60;

std::string TempName(const char* what)
{
    return "/tmp/export_bench_" + std::to_string(::getpid()) + "_" + what;
}

// A D1 minute through CAviFile into path.
void WriteMinute(const std::string& path, bool watermark)
{
    const auto& pics = Pictures();
    CAviFile avi(path, true, kW, kH, 30, 0, watermark);
    for (int i = 0; i < kMinute; ++i) {
        const auto& p = pics[static_cast<size_t>(i % kPictures)];
        avi.AddVideoFrame(p.data(), static_cast<int>(p.size()), 1700000000000LL + i * 1000LL / 30, "Camera 1", kW, kH);
    }
}

// Wall seconds of one export of a D1 minute through CAviFile, watermarked.
double OursMinute()
{
    const std::string path = TempName("ours.avi");
    const auto start = std::chrono::steady_clock::now();
    WriteMinute(path, true);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::remove(path.c_str());
    return s;
}

// Wall seconds of the export of the recording through a player, stamped and
// watermarked, as tools/kdexport makes it; 0 when not every picture was
// written.
double OursThroughPlayer(const std::string& recording)
{
    const std::string path = TempName("player.avi");
    BenchPlayerView v(recording, true, kW, kH);
    CKDPlayer& player = *v.player;
    CKDVideoRender* render = v.Render();
    const auto start = std::chrono::steady_clock::now();
    if (!v.ready || !render || !player.Play(0, false))
        return 0.0;
    render->SetRecordingTimeStamp(true);
    if (!render->StartRecording(path.c_str(), true))
        return 0.0;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (player.IsStopped() || !render->IsRecording() ||
            std::chrono::steady_clock::now() - start > std::chrono::minutes(10))
            loop.quit();
    });
    poll.start(5);
    loop.exec();
    poll.stop();
    render->StartRecording(nullptr, false);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const uint64_t pictures = render->GetRecordedPictures();
    std::remove(path.c_str());
    return pictures >= static_cast<uint64_t>(kMinute) ? s : 0.0;
}

// Wall seconds of the ffmpeg program on the same minute, from the raw
// pictures or (recording given) from the recording; 0 when it failed.
double FfmpegMinute(const std::string& raw, const std::string& recording = {})
{
    const std::string out = TempName("ffmpeg.avi");
    const std::string input = recording.empty() ? "-f rawvideo -pix_fmt bgr24 -s " + std::to_string(kW) + "x" +
                                                      std::to_string(kH) + " -r 30 -stream_loop " +
                                                      std::to_string(kMinute / kPictures - 1) + " -i " + raw
                                                : "-i " + recording;
    const std::string cmd = "ffmpeg -nostdin -v error " + input + " -c:v mjpeg -q:v 3 -y " + out;
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(cmd.c_str());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::remove(out.c_str());
    return rc == 0 ? s : 0.0;
}

void BM_ExportVsFfmpeg(benchmark::State& state, bool throughPlayer)
{
    App();
    const std::string raw = TempName("pictures.bgr");
    const std::string recording = TempName("recording.avi");
    if (throughPlayer) {
        WriteMinute(recording, false);
    } else if (FILE* f = std::fopen(raw.c_str(), "wb")) {
        for (const auto& p : Pictures())
            std::fwrite(p.data(), 1, p.size(), f);
        std::fclose(f);
    }
    double ours = 1e9, peer = 1e9;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            const double o = throughPlayer ? OursThroughPlayer(recording) : OursMinute();
            if (o > 0)
                ours = std::min(ours, o);
            const double s = throughPlayer ? FfmpegMinute(raw, recording) : FfmpegMinute(raw);
            if (s > 0)
                peer = std::min(peer, s);
        }
    }
    std::remove(raw.c_str());
    std::remove(recording.c_str());
    state.counters["ours_per_s"] = ours < 1e9 ? kMinute / ours : 0;
    state.counters["peer_per_s"] = peer < 1e9 ? kMinute / peer : 0;
    state.counters["ratio"] = peer < 1e9 && ours < 1e9 ? peer / ours : 0;
}
BENCHMARK_CAPTURE(BM_ExportVsFfmpeg, writer, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExportVsFfmpeg, player, true)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
