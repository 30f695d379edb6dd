// The player end to end (reader, producer, queue, decode thread, output) on
// generated D1 recordings:
//  - BM_PlayFast/<codec>: pictures decoded and presented per second in fast
//    mode (no pacing), with the ratio to FFmpeg decoding the same pictures and
//    converting them to BGR24 on one thread (counter "vs_ffmpeg").
//  - BM_ProducerOnly/<codec>: the reading half alone (reader, producer,
//    queue; no render): frames per second a consumer takes out.
//  - BM_FourViewsAt1x: four views playing D1 MPEG-4 at 1x for three seconds;
//    counter "cpu_per_view_pct" is the process CPU time per view in percent
//    of one core.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "engine/player/kdplayer.h"
#include "engine/render/kdvideorender.h"
#include "tests/support/recordings/recordings.h"

namespace {

constexpr int kW = 720;
constexpr int kH = 480;
constexpr int kFrames = 100;

QApplication* App()
{
    static int argc = 1;
    static char name[] = "engine_bench";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static QApplication app(argc, argv);
    }
    return qobject_cast<QApplication*>(QApplication::instance());
}

struct Clip {
    std::string path;
    std::vector<testrec::Picture> pictures;
};

const Clip& GetClip(testrec::Codec codec, int frames = kFrames)
{
    static std::map<std::pair<int, int>, Clip> clips;
    auto key = std::make_pair(static_cast<int>(codec), frames);
    auto it = clips.find(key);
    if (it != clips.end())
        return it->second;
    testrec::RecordingSpec spec;
    spec.codec = codec;
    spec.width = kW;
    spec.height = kH;
    spec.frames = frames;
    spec.gop = 25;
    spec.pictures = testrec::EncodePictures(codec, kW, kH, frames, 25);
    Clip clip;
    clip.pictures = spec.pictures;
    const char* ext = codec == testrec::Codec::Mjpeg ? "ikd" : codec == testrec::Codec::Mpeg4 ? "kd3" : "avi";
    if (codec == testrec::Codec::H264)
        spec.fourcc = "Z264";
    testrec::Recording rec = codec == testrec::Codec::Mjpeg   ? testrec::MakeIkd(spec)
                             : codec == testrec::Codec::Mpeg4 ? testrec::MakeKd3(spec)
                                                              : testrec::MakeAvi(spec);
    clip.path = testrec::WriteTemp("bench_" + std::to_string(key.first) + "_" + std::to_string(frames) +
                                       "_2009_03_05_07_08_09." + ext,
                                   rec.bytes);
    return clips.emplace(key, std::move(clip)).first->second;
}

// Pictures per second of FFmpeg decoding the pictures and converting them to BGR24.
double FFmpegRate(testrec::Codec codec, const std::vector<testrec::Picture>& pictures)
{
    const AVCodecID id = codec == testrec::Codec::Mjpeg   ? AV_CODEC_ID_MJPEG
                         : codec == testrec::Codec::Mpeg4 ? AV_CODEC_ID_MPEG4
                                                          : AV_CODEC_ID_H264;
    const AVCodec* dec = avcodec_find_decoder(id);
    AVCodecContext* ctx = avcodec_alloc_context3(dec);
    ctx->thread_count = 1;
    avcodec_open2(ctx, dec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<uint8_t> bgr(static_cast<size_t>(kW) * kH * 3);
    SwsContext* sws = nullptr;
    int pictures_out = 0;
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                       kW, kH, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
            uint8_t* dst[1] = {bgr.data()};
            int dstStride[1] = {kW * 3};
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
            ++pictures_out;
        }
    };
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& p : pictures) {
        av_new_packet(pkt, static_cast<int>(p.data.size()));
        std::copy(p.data.begin(), p.data.end(), pkt->data);
        avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        drain();
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return s > 0 ? pictures_out / s : 0.0;
}

struct View {
    QWidget window;
    QWidget* view = nullptr;
    std::unique_ptr<CKDPlayer> player;

    explicit View(const std::string& path)
    {
        window.resize(kW, kH);
        view = new QWidget(&window);
        view->setGeometry(0, 0, kW, kH);
        window.show();
        player = std::make_unique<CKDPlayer>(nullptr, 0, false);
        player->SetSoundWanted(false);
        player->Create(&window, view, 1, true);
        player->AddFiles(path.c_str());
    }
    ~View() { player->StopAndDestroy(); }
};

void Pump(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_PlayFast(benchmark::State& state)
{
    App();
    const auto codec = static_cast<testrec::Codec>(state.range(0));
    const Clip& clip = GetClip(codec);
    View v(clip.path);
    CKDVideoRender* render = v.player->GetVideoRender();
    render->SetFastMode(true);
    uint64_t presented = 0;
    double seconds = 0;
    for (auto _ : state) {
        const uint64_t before = render->GetPresentedCount();
        const auto t0 = std::chrono::steady_clock::now();
        v.player->Play(0, false);
        while (!v.player->IsStopped())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        presented += render->GetPresentedCount() - before;
    }
    const double ours = seconds > 0 ? presented / seconds : 0;
    const double theirs = FFmpegRate(codec, clip.pictures);
    state.counters["pictures_per_s"] = ours;
    state.counters["ffmpeg_per_s"] = theirs;
    state.counters["vs_ffmpeg"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_PlayFast)
    ->Arg(static_cast<int>(testrec::Codec::Mjpeg))
    ->Arg(static_cast<int>(testrec::Codec::Mpeg4))
    ->Arg(static_cast<int>(testrec::Codec::H264))
    ->ArgName("codec")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_ProducerOnly(benchmark::State& state)
{
    App();
    const auto codec = static_cast<testrec::Codec>(state.range(0));
    const Clip& clip = GetClip(codec);
    CKDPlayer player(nullptr, 0, false);
    player.AddFiles(clip.path.c_str());
    uint64_t frames = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        player.Play(0, false);
        for (;;) {
            CKDFrame* pFrame = CKDPlayer::GetFrameCallback(&player, nullptr);
            if (!pFrame)
                continue;
            FP_MSG msg;
            const bool bControl = FP_MSG::Parse(pFrame, &msg);
            delete pFrame;
            if (!bControl) {
                ++frames;
            } else if (msg.nType == FP_MSG_END_OF_PLAYING) {
                FP_MSG::ConfirmEndOfPlaying(msg);
                break;
            }
        }
        while (!player.IsStopped())
            std::this_thread::yield();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["frames_per_s"] = seconds > 0 ? frames / seconds : 0;
}
BENCHMARK(BM_ProducerOnly)
    ->Arg(static_cast<int>(testrec::Codec::Mjpeg))
    ->Arg(static_cast<int>(testrec::Codec::Mpeg4))
    ->Arg(static_cast<int>(testrec::Codec::H264))
    ->ArgName("codec")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

double ProcessCpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void BM_FourViewsAt1x(benchmark::State& state)
{
    App();
    const Clip& clip = GetClip(testrec::Codec::Mpeg4, 250);  // 10 s at 25 pictures per second
    double cpu = 0, wall = 0;
    uint64_t presented = 0, dropped = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<View>> views;
        for (int i = 0; i < 4; ++i)
            views.push_back(std::make_unique<View>(clip.path));
        for (auto& v : views)
            v->player->Play(0, false);
        Pump(500);  // start-up (output re-creation, first key frames)
        const double c0 = ProcessCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        uint64_t before = 0, droppedBefore = 0;
        for (auto& v : views) {
            before += v->player->GetVideoRender()->GetPresentedCount();
            droppedBefore += v->player->GetVideoRender()->GetDroppedCount();
        }
        Pump(3000);
        for (auto& v : views) {
            presented += v->player->GetVideoRender()->GetPresentedCount();
            dropped += v->player->GetVideoRender()->GetDroppedCount();
        }
        presented -= before;
        dropped -= droppedBefore;
        cpu += ProcessCpuSeconds() - c0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["cpu_per_view_pct"] = wall > 0 ? 100.0 * cpu / wall / 4 : 0;
    state.counters["pictures_per_view_per_s"] = wall > 0 ? presented / wall / 4 : 0;
    state.counters["dropped_per_view_per_s"] = wall > 0 ? dropped / wall / 4 : 0;
}
BENCHMARK(BM_FourViewsAt1x)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
