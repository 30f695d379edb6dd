// The search's analysis against OpenCV's MOG2 background subtractor.
//
// Costs are thread CPU time (the machine may be shared: wall time would
// count the waits for a core), per frame, on the same 320 x 240 frames:
//  - BM_Mog2: MOG2 alone (3 mixtures, shadows off, one thread).
//  - BM_Ours/all_modes:0|1: the whole analysis, motion and object detection,
//    or all modes; BM_Stage/stage:0|1|2: the model update, the scene
//    measures, segmentation and tracking. "vs_mog2" is MOG2's CPU time per
//    frame divided by ours (above 1: faster than MOG2), "cpu_fps" our frames
//    per CPU second.
//  - BM_Analysis: the goal's figure. The whole analysis, every mode, against
//    an OpenCV pipeline of the same reach on the same frames: MOG2 (3
//    mixtures, shadows off, one thread), 3x3 opening, findContours and a box
//    per contour. The two take turns, five rounds of the clip each, the best
//    round of each counted; "ours_fps" and "peer_fps" are frames per thread
//    CPU second, "ratio" ours over the peer's (above 1: faster).
//  - BM_Detections: per generated clip, hits, misses and false events of our
//    filter and of MOG2 + 3x3 opening + components of at least 64 pixels.
//  - BM_SearchSpeed: recording seconds per wall second, D1 MJPEG through the
//    player in fast mode, with the IVS filter ("ours", the search) and
//    without it ("peer", plain fast playback of the same clip), taking turns;
//    "ratio" is the search over plain playback (1: the filter costs nothing).
//    Also printed as a line "measure | ours | peer | ratio".
#include "bench/common/benchapp.h"
#include "engine/player/kdplayer.h"
#include "engine/render/kdvideorender.h"
#include "ivs/ivsfilter.h"
#include "tests/support/ivs/ivsclips.h"
#include "tests/support/recordings/recordings.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <time.h>

using namespace ivsclip;

namespace {

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

const Clip& Frames320()
{
    static const Clip clip = MakeClip(Scenario::Enter, 320, 240, 100, 100);
    return clip;
}

cv::Mat AsMat(const Clip& c, size_t i)
{
    return cv::Mat(c.height, c.width, CV_8UC3, const_cast<uint8_t*>(c.frames[i].data()), size_t(c.stride));
}

cv::Ptr<cv::BackgroundSubtractorMOG2> MakeMog2()
{
    cv::setNumThreads(1);
    auto mog = cv::createBackgroundSubtractorMOG2(500, 16, false);
    mog->setNMixtures(3);
    return mog;
}

// MOG2's thread CPU seconds per frame on the clip, measured once.
double Mog2CpuPerFrame()
{
    static const double perFrame = [] {
        auto mog = MakeMog2();
        const Clip& c = Frames320();
        cv::Mat fg;
        const int rounds = 5;
        const double t0 = ThreadCpuSeconds();
        for (int r = 0; r < rounds; ++r)
            for (size_t i = 0; i < c.frames.size(); ++i)
                mog->apply(AsMat(c, i), fg);
        return (ThreadCpuSeconds() - t0) / double(rounds * c.frames.size());
    }();
    return perFrame;
}

void Report(benchmark::State& state, double cpuSeconds)
{
    const double frames = double(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.counters["cpu_fps"] = cpuSeconds > 0 ? frames / cpuSeconds : 0;
    state.counters["mog2_cpu_fps"] = 1.0 / Mog2CpuPerFrame();
    state.counters["vs_mog2"] = cpuSeconds > 0 ? Mog2CpuPerFrame() * frames / cpuSeconds : 0;
}

void BM_Mog2(benchmark::State& state)
{
    auto mog = MakeMog2();
    const Clip& c = Frames320();
    cv::Mat fg;
    size_t i = 0;
    const double t0 = ThreadCpuSeconds();
    for (auto _ : state) {
        mog->apply(AsMat(c, i), fg);
        i = (i + 1) % c.frames.size();
    }
    const double cpu = ThreadCpuSeconds() - t0;
    state.counters["cpu_fps"] = cpu > 0 ? double(state.iterations()) / cpu : 0;
}
BENCHMARK(BM_Mog2);

// An analyzer of 320 x 240 frames with motion and object detection, and
// with all modes loss of focus and occlusion as well.
std::unique_ptr<CIVSAnalyzer> MakeAnalyzer(bool all)
{
    auto an = std::make_unique<CIVSAnalyzer>(320, 240);
    CIVSMotionParams m;
    CIVSObjectParams o;
    o.nInterval = 1000;
    an->SetupDetection(&m, &o);
    const double s = 0.0;
    if (all) {
        an->SetFocusSensitivity(&s);
        an->SetOcclusionSensitivity(&s);
    }
    return an;
}

void BM_Ours(benchmark::State& state)
{
    cv::setNumThreads(1);
    const Clip& c = Frames320();
    const std::unique_ptr<CIVSAnalyzer> analyzer = MakeAnalyzer(state.range(0) != 0);
    CIVSAnalyzer& an = *analyzer;
    size_t i = 0;
    int64_t t = 0;
    const double t0 = ThreadCpuSeconds();
    for (auto _ : state) {
        an.ProcessFrame(t, nullptr, c.frames[i].data(), c.stride);
        i = (i + 1) % c.frames.size();
        t += 100;
    }
    Report(state, ThreadCpuSeconds() - t0);
}
BENCHMARK(BM_Ours)->Arg(0)->Arg(1)->ArgNames({"all_modes"});

// One round of the clip through the OpenCV pipeline; returns the boxes found
// so that nothing is optimised away.
size_t PeerRound(cv::BackgroundSubtractorMOG2& mog, const Clip& c)
{
    static const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    cv::Mat fg;
    std::vector<std::vector<cv::Point>> contours;
    size_t boxes = 0;
    for (size_t i = 0; i < c.frames.size(); ++i) {
        mog.apply(AsMat(c, i), fg);
        cv::morphologyEx(fg, fg, cv::MORPH_OPEN, k);
        cv::findContours(fg, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        for (const auto& ct : contours)
            boxes += cv::boundingRect(ct).area() > 0 ? 1 : 0;
    }
    return boxes;
}

void BM_Analysis(benchmark::State& state)
{
    cv::setNumThreads(1);
    const Clip& c = Frames320();
    const std::unique_ptr<CIVSAnalyzer> analyzer = MakeAnalyzer(true);
    CIVSAnalyzer& an = *analyzer;
    auto mog = MakeMog2();
    int64_t t = 0;
    double ours = 1e9, peer = 1e9;
    size_t boxes = 0;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            double t0 = ThreadCpuSeconds();
            for (size_t i = 0; i < c.frames.size(); ++i, t += 100)
                an.ProcessFrame(t, nullptr, c.frames[i].data(), c.stride);
            ours = std::min(ours, ThreadCpuSeconds() - t0);
            t0 = ThreadCpuSeconds();
            boxes += PeerRound(*mog, c);
            peer = std::min(peer, ThreadCpuSeconds() - t0);
        }
    }
    benchmark::DoNotOptimize(boxes);
    const double frames = double(c.frames.size());
    state.counters["ours_fps"] = frames / ours;
    state.counters["peer_fps"] = frames / peer;
    state.counters["ratio"] = peer / ours;
}
BENCHMARK(BM_Analysis)->Iterations(1)->Unit(benchmark::kMillisecond);

// Stages on YCrCb working frames: 0 model update, 1 scene measures,
// 2 segmentation and tracking (after an update that is not counted).
void BM_Stage(benchmark::State& state)
{
    cv::setNumThreads(1);
    const int stage = int(state.range(0));
    const Clip& c = Frames320();
    std::vector<cv::Mat> ycc(c.frames.size());
    for (size_t i = 0; i < ycc.size(); ++i)
        cv::cvtColor(AsMat(c, i), ycc[i], cv::COLOR_RGB2YCrCb);
    CIVSDetector d;
    d.InitModel(ycc[0], true, true);
    size_t i = 1;
    double cpu = 0;
    for (auto _ : state) {
        if (stage == 2) {
            state.PauseTiming();
            d.Update(ycc[i], 100, true, false);
            state.ResumeTiming();
        }
        const double t0 = ThreadCpuSeconds();
        if (stage == 0)
            d.Update(ycc[i], 100, true, false);
        else if (stage == 1)
            d.Update(ycc[i], 100, false, true);
        else
            d.Segment(nullptr);
        cpu += ThreadCpuSeconds() - t0;
        i = i + 1 < ycc.size() ? i + 1 : 1;
    }
    Report(state, cpu);
}
BENCHMARK(BM_Stage)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"stage"});

// --- detections per clip

struct Truth {
    Scenario s;
    int first; // first frame of the change that should be found; -1: nothing
};

// Frame indices with a detection, ours (motion or object) and MOG2's.
std::vector<bool> OursFound(const Clip& c)
{
    CIVSFilter f;
    f.Initialize();
    f.SetMotionDetection(1, 0, 0, nullptr);
    f.SetForeignObjectDetection(1, 0, 0, 0, nullptr);
    std::vector<bool> out;
    for (size_t i = 0; i < c.frames.size(); ++i) {
        std::vector<uint8_t> pic = c.frames[i];
        f.Process(c.width, c.height, 1000 + int64_t(i) * c.frameMs, c.PictureSize(), pic.data(), 0, nullptr);
        out.push_back(f.GetAnalyzer() && CIVSFilter::GetKindFlags(f.GetAnalyzer()->GetResult()) != 0);
    }
    return out;
}

std::vector<bool> Mog2Found(const Clip& c)
{
    auto mog = MakeMog2();
    const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    std::vector<bool> out;
    cv::Mat fg, labels, stats, centroids;
    for (size_t i = 0; i < c.frames.size(); ++i) {
        mog->apply(AsMat(c, i), fg);
        cv::morphologyEx(fg, fg, cv::MORPH_OPEN, k);
        const int n = cv::connectedComponentsWithStats(fg, labels, stats, centroids, 8);
        bool found = false;
        for (int l = 1; l < n; ++l)
            found |= stats.at<int>(l, cv::CC_STAT_AREA) >= 64;
        out.push_back(found && i > 0);
    }
    return out;
}

// hit: found from the change on (within 5 frames); miss: not; false: found
// before the change or in a clip without one.
void Score(const std::vector<bool>& found, int first, int* hits, int* misses, int* falses)
{
    bool early = false, hit = false;
    for (size_t i = 0; i < found.size(); ++i) {
        if (!found[i])
            continue;
        if (first < 0 || int(i) < first)
            early = true;
        else if (int(i) <= first + 5)
            hit = true;
    }
    *falses += early ? 1 : 0;
    if (first >= 0)
        (hit ? *hits : *misses) += 1;
}

void BM_Detections(benchmark::State& state)
{
    cv::setNumThreads(1);
    const Truth truths[] = {{Scenario::Enter, 1}, {Scenario::Left, 1},       {Scenario::Removed, 20},
                            {Scenario::Noise, -1}, {Scenario::LightRamp, -1}, {Scenario::Cover50, 20}};
    int oh = 0, om = 0, of = 0, mh = 0, mm = 0, mf = 0;
    for (auto _ : state) {
        oh = om = of = mh = mm = mf = 0;
        for (const Truth& t : truths) {
            const Clip c = MakeClip(t.s, 320, 240, 60, 100, 20);
            Score(OursFound(c), t.first, &oh, &om, &of);
            Score(Mog2Found(c), t.first, &mh, &mm, &mf);
        }
    }
    state.counters["ours_hits"] = oh;
    state.counters["ours_misses"] = om;
    state.counters["ours_false"] = of;
    state.counters["mog2_hits"] = mh;
    state.counters["mog2_misses"] = mm;
    state.counters["mog2_false"] = mf;
}
BENCHMARK(BM_Detections)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- search speed through the player

// Plays the clip once to its end in fast mode, with the IVS filter or
// without; the wall seconds it took, or 0 when it did not end in time.
double PlayFast(const std::string& path, int width, int height, bool search)
{
    QWidget window;
    window.resize(width, height);
    CKDPlayer player(nullptr, 0, false);
    player.SetSoundWanted(false);
    if (!player.Create(&window, &window, 1, true) || !player.AddFiles(path.c_str()))
        return 0;
    if (search) {
        auto* f = static_cast<CIVSFilter*>(player.GetVideoRender()->AddFilter("IVS"));
        if (f == nullptr)
            return 0;
        f->SetMotionDetection(1, 0, 0, nullptr);
        f->SetForeignObjectDetection(1, 0, 0, 0, nullptr);
    }
    player.GetVideoRender()->SetFastMode(true);
    QElapsedTimer t;
    t.start();
    player.Play(0, false);
    while (!player.IsStopped() && t.elapsed() < 120000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    const double wall = player.IsStopped() ? t.elapsed() / 1000.0 : 0;
    player.StopAndDestroy();
    return wall;
}

void BM_SearchSpeed(benchmark::State& state)
{
    BenchApp("ivs_bench", BenchPlatform::Offscreen);
    RegisterIVSFilter();
    const Clip clip = MakeClip(Scenario::Enter, 704, 480, 150, 100);
    const std::string path = testrec::WriteTemp("ivs-bench-d1.avi", MakeMjpegAvi(clip));
    const double recSeconds = clip.frames.size() * clip.frameMs / 1000.0;
    // The best run of each, so that a busy moment on a shared machine
    // counts against neither.
    double searchWall = 0, plainWall = 0;
    for (auto _ : state) {
        const double plain = PlayFast(path, clip.width, clip.height, false);
        const double search = PlayFast(path, clip.width, clip.height, true);
        if (plain <= 0 || search <= 0) {
            state.SkipWithError("the clip did not play to its end");
            return;
        }
        plainWall = plainWall > 0 ? std::min(plainWall, plain) : plain;
        searchWall = searchWall > 0 ? std::min(searchWall, search) : search;
    }
    const double ours = recSeconds / searchWall, peer = recSeconds / plainWall;
    state.counters["ours"] = ours;
    state.counters["peer"] = peer;
    state.counters["ratio"] = ours / peer;
    std::printf("IVS search, fast mode, D1 MJPEG (recording s/s) | %.1f | %.1f | %.3f\n", ours, peer, ours / peer);
}
BENCHMARK(BM_SearchSpeed)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
