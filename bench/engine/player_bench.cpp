// The player end to end (reader, producer, queue, decode thread, output) on
// generated D1 recordings, each against FFmpeg measured in the same run:
//  - BM_PlayFast/<codec>/<shown>: pictures per second in fast mode (no
//    pacing), timed from the first picture presented to the last of
//    kFastFrames, so that start-up (file open, output creation) and stop are
//    not counted. shown=1 draws into a visible window, shown=0 into a hidden
//    one (decode and hand-over alone). Counter "vs_ffmpeg" is the ratio to
//    FFmpeg decoding the same pictures and converting them to BGRA on one
//    thread (`ffmpeg -threads 1 -i ... -pix_fmt bgra -f null -`);
//    "cpu_vs_ffmpeg" the same ratio in CPU time per picture (every thread of
//    the player counted), the steadier figure on a loaded machine.
//  - BM_ProducerOnly/<codec>: the reading half alone (reader, producer,
//    queue; no render): frames per second a consumer takes out.
//  - BM_FourViewsAt1x/<shown>: four views playing D1 MPEG-4 at 1x; counter
//    "cpu_per_view_pct" is the process CPU time per view in percent of one
//    core, "ffmpeg_pct" the same for four threads of FFmpeg decoding the same
//    pictures and scaling them to the window's size at the same rate (the
//    two take turns, three each, the lowest of each counted), "vs_ffmpeg"
//    the ratio (lower is better); "cpu_ms_per_picture",
//    "switches_per_picture" and "faults_per_picture" divide the process's
//    CPU time, context switches and page faults by the pictures presented.
//    The GUI thread sleeps in its event loop while it waits, with no timer
//    of the benchmark's own, so the benchmark adds nothing to these figures.
#include "bench/common/benchapp.h"
#include "bench/common/clips.h"
#include "bench/common/playerview.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <sys/resource.h>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include "engine/player/kdplayer.h"
#include "engine/render/kdvideorender.h"
#include "tests/support/recordings/recordings.h"

namespace {

constexpr int kW = 720;
constexpr int kH = 480;
constexpr int kFastFrames = 400;
constexpr int kViews = 4;
constexpr double kViewRate = 25.0;  // pictures per second of the 1x clip

QApplication* App()
{
    if (!QApplication::instance())
        av_log_set_level(AV_LOG_ERROR);  // FFmpeg's notes on JPEG pixel formats
    return BenchApp("engine_bench");
}

struct Clip {
    std::string path;
    std::vector<testrec::Picture> pictures;
};

const Clip& GetClip(testrec::Codec codec, int frames)
{
    static std::map<std::pair<int, int>, Clip> clips;
    auto key = std::make_pair(static_cast<int>(codec), frames);
    auto it = clips.find(key);
    if (it != clips.end())
        return it->second;
    testrec::RecordingSpec spec = EncodedClipSpec(codec, kW, kH, frames, 25);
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

double ThreadCpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Page faults and context switches of the whole process so far.
struct ProcessEvents {
    double faults = 0;
    double switches = 0;
};

ProcessEvents ProcessEventsNow()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return {static_cast<double>(ru.ru_minflt + ru.ru_majflt), static_cast<double>(ru.ru_nvcsw + ru.ru_nivcsw)};
}

double ProcessCpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// FFmpeg on the calling thread: libavcodec decoding pictures, each converted
// to BGRA of outW x outH (the plain libswscale path, as the ffmpeg program
// takes it).
class FFmpegDecoder {
public:
    FFmpegDecoder(testrec::Codec codec, int outW, int outH)
        : m_outW(outW), m_outH(outH), m_stride((outW * 4 + 63) & ~63)
    {
        const AVCodecID id = codec == testrec::Codec::Mjpeg   ? AV_CODEC_ID_MJPEG
                             : codec == testrec::Codec::Mpeg4 ? AV_CODEC_ID_MPEG4
                                                              : AV_CODEC_ID_H264;
        const AVCodec* dec = avcodec_find_decoder(id);
        m_ctx = avcodec_alloc_context3(dec);
        m_ctx->thread_count = 1;
        avcodec_open2(m_ctx, dec, nullptr);
        m_pkt = av_packet_alloc();
        m_frame = av_frame_alloc();
        m_bgra = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(m_stride) * outH + 64));
    }
    ~FFmpegDecoder()
    {
        sws_freeContext(m_sws);
        av_free(m_bgra);
        av_frame_free(&m_frame);
        av_packet_free(&m_pkt);
        avcodec_free_context(&m_ctx);
    }
    FFmpegDecoder(const FFmpegDecoder&) = delete;
    FFmpegDecoder& operator=(const FFmpegDecoder&) = delete;

    // One picture in (nullptr: the end of the stream); the pictures out.
    int Decode(const testrec::Picture* p)
    {
        if (p) {
            av_new_packet(m_pkt, static_cast<int>(p->data.size()));
            std::copy(p->data.begin(), p->data.end(), m_pkt->data);
            avcodec_send_packet(m_ctx, m_pkt);
            av_packet_unref(m_pkt);
        } else {
            avcodec_send_packet(m_ctx, nullptr);
        }
        int n = 0;
        while (avcodec_receive_frame(m_ctx, m_frame) == 0) {
            m_sws = sws_getCachedContext(m_sws, m_frame->width, m_frame->height,
                                         static_cast<AVPixelFormat>(m_frame->format), m_outW, m_outH,
                                         AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
            uint8_t* dst[4] = {m_bgra, nullptr, nullptr, nullptr};
            int dstStride[4] = {m_stride, 0, 0, 0};
            sws_scale(m_sws, m_frame->data, m_frame->linesize, 0, m_frame->height, dst, dstStride);
            ++n;
        }
        return n;
    }

private:
    const int m_outW, m_outH, m_stride;
    AVCodecContext* m_ctx = nullptr;
    AVPacket* m_pkt = nullptr;
    AVFrame* m_frame = nullptr;
    uint8_t* m_bgra = nullptr;
    SwsContext* m_sws = nullptr;
};

struct FFmpegRun {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    int pictures = 0;
};

// All the pictures through FFmpeg as fast as it goes.
FFmpegRun RunFFmpeg(testrec::Codec codec, const std::vector<testrec::Picture>& pictures, int outW, int outH)
{
    FFmpegDecoder dec(codec, outW, outH);
    FFmpegRun run;
    const double c0 = ThreadCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& p : pictures)
        run.pictures += dec.Decode(&p);
    run.pictures += dec.Decode(nullptr);
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.cpuSeconds = ThreadCpuSeconds() - c0;
    return run;
}

struct View : BenchPlayerView {
    View(const std::string& path, bool shown) : BenchPlayerView(path, shown, kW, kH) {}
};

// Runs the GUI thread's event loop (sleeping while there is nothing to do)
// for `ms`. No timer of the benchmark's own wakes it meanwhile, so what the
// process spends in that time is the players' work.
void RunFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// One fast-mode play, from the first picture presented to the last: a
// thread of its own stamps both moments (and the process CPU time then, less
// its own), so the GUI thread is free to paint.
struct FastRun {
    double picturesPerSecond = 0;
    double cpuPerPicture = 0;  // seconds of process CPU
};

FastRun PlayFastOnce(View& v, int frames)
{
    CKDVideoRender* render = v.Render();
    const uint64_t before = render->GetPresentedCount();
    std::atomic<bool> stop{false};
    std::chrono::steady_clock::time_point tFirst{}, tLast{};
    double cpuFirst = 0, cpuLast = 0;
    std::atomic<bool> finished{false};
    QEventLoop loop;
    std::thread watch([&] {
        bool first = false;
        double ownFirst = 0;
        while (!stop.load()) {
            const uint64_t n = render->GetPresentedCount() - before;
            const auto now = std::chrono::steady_clock::now();
            if (!first && n >= 1) {
                tFirst = now;
                cpuFirst = ProcessCpuSeconds();
                ownFirst = ThreadCpuSeconds();
                first = true;
            }
            if (n >= static_cast<uint64_t>(frames)) {
                tLast = now;
                cpuLast = ProcessCpuSeconds() - (ThreadCpuSeconds() - ownFirst);
                finished = true;
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    v.player->Play(0, false);
    // The watch thread ends the loop; the GUI thread only paints meanwhile.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    stop = true;
    watch.join();
    v.player->Stop(2000);
    RunFor(50);
    FastRun run;
    const double s = std::chrono::duration<double>(tLast - tFirst).count();
    if (finished.load() && s > 0) {
        run.picturesPerSecond = (frames - 1) / s;
        run.cpuPerPicture = (cpuLast - cpuFirst) / (frames - 1);
    }
    return run;
}

void BM_PlayFast(benchmark::State& state)
{
    App();
    const auto codec = static_cast<testrec::Codec>(state.range(0));
    const bool shown = state.range(1) != 0;
    const Clip& clip = GetClip(codec, kFastFrames);
    View v(clip.path, shown);
    v.Render()->SetFastMode(true);
    PlayFastOnce(v, kFastFrames);  // warm: output created, caches filled
    double ours = 0, theirs = 0, oursCpu = 1e9, theirCpu = 1e9;
    for (auto _ : state) {
        // The best of each, taken alternately, so that load on the shared
        // machine falls on both alike.
        const FastRun r = PlayFastOnce(v, kFastFrames);
        ours = std::max(ours, r.picturesPerSecond);
        if (r.cpuPerPicture > 0)
            oursCpu = std::min(oursCpu, r.cpuPerPicture);
        const FFmpegRun f = RunFFmpeg(codec, clip.pictures, kW, kH);
        if (f.pictures > 0) {
            theirs = std::max(theirs, f.pictures / f.wallSeconds);
            theirCpu = std::min(theirCpu, f.cpuSeconds / f.pictures);
        }
    }
    state.counters["pictures_per_s"] = ours;
    state.counters["ffmpeg_per_s"] = theirs;
    state.counters["vs_ffmpeg"] = theirs > 0 ? ours / theirs : 0;
    // CPU per picture, FFmpeg's over ours: steadier than wall time on a busy
    // machine (ours counts every thread of the player).
    state.counters["cpu_vs_ffmpeg"] = oursCpu < 1e9 && theirCpu < 1e9 ? theirCpu / oursCpu : 0;
}
BENCHMARK(BM_PlayFast)
    ->ArgsProduct({{static_cast<int>(testrec::Codec::Mjpeg), static_cast<int>(testrec::Codec::Mpeg4),
                    static_cast<int>(testrec::Codec::H264)},
                   {1, 0}})
    ->ArgNames({"codec", "shown"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_ProducerOnly(benchmark::State& state)
{
    App();
    const auto codec = static_cast<testrec::Codec>(state.range(0));
    const Clip& clip = GetClip(codec, kFastFrames);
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

// FFmpeg doing a view's work at 1x: kViews threads, each decoding the
// pictures and scaling them to the window's size one by one at the clip's
// rate, asleep in between. Returns the CPU per view in percent of one core.
double FFmpegViewsAt1x(const std::vector<testrec::Picture>& pictures, int outW, int outH, int ms)
{
    std::vector<double> cpu(kViews, 0.0);
    std::vector<std::thread> threads;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::milliseconds(ms);
    for (int i = 0; i < kViews; ++i) {
        threads.emplace_back([&, i] {
            FFmpegDecoder dec(testrec::Codec::Mpeg4, outW, outH);
            const double c0 = ThreadCpuSeconds();
            auto due = std::chrono::steady_clock::now();
            for (size_t n = 0; due < end; ++n) {
                dec.Decode(&pictures[n % pictures.size()]);
                due += std::chrono::microseconds(static_cast<int64_t>(1e6 / kViewRate));
                std::this_thread::sleep_until(due);
            }
            cpu[i] = ThreadCpuSeconds() - c0;
        });
    }
    for (auto& t : threads)
        t.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double total = 0;
    for (double c : cpu)
        total += c;
    return wall > 0 ? 100.0 * total / wall / kViews : 0;
}

void BM_FourViewsAt1x(benchmark::State& state)
{
    App();
    const bool shown = state.range(0) != 0;
    const Clip& clip = GetClip(testrec::Codec::Mpeg4, 250);  // 10 s at 25 pictures per second
    double cpu = 0, wall = 0, faults = 0, switches = 0;
    double ours = 1e9, theirs = 1e9;
    uint64_t presented = 0, dropped = 0;
    for (auto _ : state) {
        // The player's views and FFmpeg's threads take turns, and the lowest
        // of each counts, so that load on the shared machine falls on both
        // alike.
        std::vector<std::unique_ptr<View>> views;
        for (int i = 0; i < kViews; ++i)
            views.push_back(std::make_unique<View>(clip.path, shown));
        for (auto& v : views)
            v->player->Play(0, false);
        RunFor(500);  // start-up (output re-creation, first key frames)
        uint64_t before = 0, droppedBefore = 0;
        for (auto& v : views) {
            before += v->Render()->GetPresentedCount();
            droppedBefore += v->Render()->GetDroppedCount();
        }
        const ProcessEvents e0 = ProcessEventsNow();
        const double c0 = ProcessCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        RunFor(4000);
        const double c = ProcessCpuSeconds() - c0;
        const double w = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const ProcessEvents e1 = ProcessEventsNow();
        cpu += c;
        wall += w;
        faults += e1.faults - e0.faults;
        switches += e1.switches - e0.switches;
        uint64_t after = 0, droppedAfter = 0;
        for (auto& v : views) {
            after += v->Render()->GetPresentedCount();
            droppedAfter += v->Render()->GetDroppedCount();
        }
        presented += after - before;
        dropped += droppedAfter - droppedBefore;
        views.clear();
        if (w > 0)
            ours = std::min(ours, 100.0 * c / w / kViews);
        theirs = std::min(theirs, FFmpegViewsAt1x(clip.pictures, kW, kH, 4000));
    }
    if (ours >= 1e9 || theirs >= 1e9 || theirs <= 0)
        ours = theirs = 0;
    state.counters["cpu_per_view_pct"] = ours;
    state.counters["ffmpeg_pct"] = theirs;
    state.counters["vs_ffmpeg"] = theirs > 0 ? ours / theirs : 0;
    state.counters["pictures_per_view_per_s"] = wall > 0 ? presented / wall / kViews : 0;
    state.counters["dropped_per_view_per_s"] = wall > 0 ? dropped / wall / kViews : 0;
    // Per picture presented, all views and threads together, over every
    // turn: CPU time, page faults (fresh memory) and context switches
    // (threads woken).
    state.counters["faults_per_picture"] = presented > 0 ? faults / presented : 0;
    state.counters["switches_per_picture"] = presented > 0 ? switches / presented : 0;
    state.counters["cpu_ms_per_picture"] = presented > 0 ? 1000.0 * cpu / presented : 0;
}
BENCHMARK(BM_FourViewsAt1x)->Arg(1)->Arg(0)->ArgName("shown")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
