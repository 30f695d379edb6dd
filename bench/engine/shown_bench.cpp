// Shown views at 1x through a real X server, against FFmpeg's decode and
// conversion alone, which paints nothing:
//   ffmpeg -re -threads 1 -i F -pix_fmt bgra -f null -
// The program starts an Xvfb of its own and shows its windows there (the xcb
// platform), so that what the X server spends on our pictures can be counted.
//  - BM_ShownViewsAt1x/codec:<0 MJPEG, 1 MPEG-4>/views:<1, 4>: `views`
//    windows side by side, each playing a D1 recording at 1x (25 pictures a
//    second) in the recorder's own file form, its picture window the
//    picture's size. Counter "ours_pct" is the CPU
//    per view in percent of one core while they play: the whole process
//    (every thread, the GUI thread's painting included) plus Xvfb's CPU time
//    (/proc/<pid>/stat); "x_pct" is Xvfb's part of it. "ffmpeg_pct" is the
//    same for `views` ffmpeg processes at once on an AVI of the same
//    pictures, their CPU from wait4, less that of a run of one picture each
//    (start-up and the end; our side is measured only while it plays).
//    "ratio" is ours over FFmpeg's (lower is better). The two take turns, the
//    lowest of each counted.
#include "bench/common/clips.h"
#include "bench/common/playerview.h"
#include "bench/common/processes.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/recordings/recordings.h"

namespace {

constexpr int kW = 720;
constexpr int kH = 480;
constexpr int kRate = 25;  // the recordings' default rate
constexpr int kClipFrames = 10 * kRate;
constexpr int kWarmMs = 1000;
constexpr int kMeasureMs = 8000;

benchproc::Xvfb* g_xvfb = nullptr;

struct Clip {
    std::string ours;    // the recorder's form (.ikd, .kd3)
    std::string ffmpeg;  // the same pictures in a plain AVI (MJPG, DX50)
};

std::map<int, Clip> g_clips;  // by codec; the files are removed at the end

const Clip& GetClip(testrec::Codec codec)
{
    const auto it = g_clips.find(static_cast<int>(codec));
    if (it != g_clips.end())
        return it->second;
    testrec::RecordingSpec spec = EncodedClipSpec(codec, kW, kH, kClipFrames, kRate);
    const bool mjpeg = codec == testrec::Codec::Mjpeg;
    const std::string stem = std::string("shown_") + (mjpeg ? "mjpeg" : "mpeg4");
    Clip clip;
    clip.ours = testrec::WriteTemp(stem + "_2009_03_05_07_08_09." + (mjpeg ? "ikd" : "kd3"),
                                   (mjpeg ? testrec::MakeIkd(spec) : testrec::MakeKd3(spec)).bytes);
    spec.fourcc = mjpeg ? "MJPG" : "DX50";
    spec.kdt0 = false;
    spec.kdn0 = false;
    clip.ffmpeg = testrec::WriteTemp(stem + ".avi", testrec::MakeAvi(spec).bytes);
    return g_clips.emplace(static_cast<int>(codec), clip).first->second;
}

double OwnCpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The GUI thread's event loop for `ms`, asleep while there is nothing to do.
void RunFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

struct OursRun {
    double pct = 1e9;   // per view, X server counted
    double xPct = 0;    // the X server's part
    double pictures = 0;  // presented per view per second
    double dropped = 0;
};

OursRun RunOurs(const std::string& path, int views)
{
    std::vector<std::unique_ptr<BenchPlayerView>> v;
    for (int i = 0; i < views; ++i) {
        v.push_back(std::make_unique<BenchPlayerView>(path, true, kW, kH));
        v.back()->window.move((i % 2) * kW, (i / 2) * kH);  // side by side: nothing hidden
    }
    OursRun run;
    for (auto& view : v) {
        if (!view->ready)
            return run;
        view->player->Play(0, false);
    }
    RunFor(kWarmMs);  // start-up: output created, first key picture
    uint64_t presented0 = 0, dropped0 = 0;
    for (auto& view : v) {
        presented0 += view->Render()->GetPresentedCount();
        dropped0 += view->Render()->GetDroppedCount();
    }
    const double x0 = benchproc::ProcessCpuSeconds(g_xvfb->Pid());
    const double c0 = OwnCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    RunFor(kMeasureMs);
    const double c = OwnCpuSeconds() - c0;
    const double x = benchproc::ProcessCpuSeconds(g_xvfb->Pid()) - x0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    uint64_t presented = 0, dropped = 0;
    for (auto& view : v) {
        presented += view->Render()->GetPresentedCount();
        dropped += view->Render()->GetDroppedCount();
    }
    v.clear();
    if (wall <= 0 || x0 < 0)
        return run;
    run.pct = 100.0 * (c + x) / wall / views;
    run.xPct = 100.0 * x / wall / views;
    run.pictures = static_cast<double>(presented - presented0) / wall / views;
    run.dropped = static_cast<double>(dropped - dropped0) / wall / views;
    return run;
}

// `views` ffmpeg processes at once, at most `frames` pictures each; their CPU
// seconds together, negative when one failed.
double RunFfmpeg(const std::string& path, int views, int frames)
{
    std::vector<pid_t> pids;
    for (int i = 0; i < views; ++i)
        pids.push_back(benchproc::SpawnQuiet({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re",
                                              "-threads", "1", "-i", path, "-frames:v", std::to_string(frames),
                                              "-pix_fmt", "bgra", "-f", "null", "-"}));
    const benchproc::Finished f =
        benchproc::WaitAll(pids, std::chrono::milliseconds(1000 * frames / kRate + 20000));
    return f.ok ? f.cpuSeconds : -1;
}

// FFmpeg's CPU per view in percent of one core while it plays.
double FfmpegPercent(const std::string& path, int views)
{
    const double full = RunFfmpeg(path, views, kClipFrames);
    const double start = RunFfmpeg(path, views, 1);
    if (full < 0 || start < 0)
        return 0;
    const double seconds = static_cast<double>(kClipFrames - 1) / kRate;
    return 100.0 * std::max(0.0, full - start) / seconds / views;
}

void BM_ShownViewsAt1x(benchmark::State& state)
{
    if (!g_xvfb || !g_xvfb->Running()) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    const auto codec = static_cast<testrec::Codec>(state.range(0));
    const int views = static_cast<int>(state.range(1));
    const Clip& clip = GetClip(codec);
    OursRun best;
    double peer = 1e9;
    for (auto _ : state) {
        const OursRun r = RunOurs(clip.ours, views);
        if (r.pct < best.pct)
            best = r;
        const double p = FfmpegPercent(clip.ffmpeg, views);
        if (p > 0)
            peer = std::min(peer, p);
    }
    if (best.pct >= 1e9 || peer >= 1e9) {
        state.SkipWithError("a side did not play");
        return;
    }
    state.counters["ours_pct"] = best.pct;
    state.counters["x_pct"] = best.xPct;
    state.counters["ffmpeg_pct"] = peer;
    state.counters["ratio"] = best.pct / peer;
    state.counters["pictures_per_view_per_s"] = best.pictures;
    state.counters["dropped_per_view_per_s"] = best.dropped;
}
BENCHMARK(BM_ShownViewsAt1x)
    ->ArgsProduct({{static_cast<int>(testrec::Codec::Mjpeg), static_cast<int>(testrec::Codec::Mpeg4)}, {1, 4}})
    ->ArgNames({"codec", "views"})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchproc::Xvfb xvfb;
    g_xvfb = &xvfb;
    if (xvfb.Running()) {
        qputenv("DISPLAY", QByteArray::fromStdString(xvfb.Display()));
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");  // every benchmark says why it did not run
    }
    int qargc = 1;
    char name[] = "engine_shown_bench";
    char* qargv[] = {name, nullptr};
    auto* app = new QApplication(qargc, qargv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete app;  // before its X server goes
    g_xvfb = nullptr;
    for (const auto& [codec, clip] : g_clips) {
        std::remove(clip.ours.c_str());
        std::remove(clip.ffmpeg.c_str());
    }
    return 0;
}
