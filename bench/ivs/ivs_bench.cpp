// The search's analysis against OpenCV's MOG2 background subtractor.
//
//  - BM_Ours/...: frames per second of the analyzer at 320 x 240 (motion and
//    object; all modes) and of its stages (model update, scene measures,
//    segmentation and tracking); "vs_mog2" is the rate divided by MOG2's on
//    the same frames in the same run (3 mixtures, shadows off, one thread).
//  - BM_Detections: per generated clip, hits, misses and false events of our
//    filter and of MOG2 + 3x3 opening + components of at least 64 pixels.
//  - BM_SearchSpeed: recording seconds searched per second, D1 MJPEG through
//    the player in fast mode with the IVS filter.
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

#include <chrono>
#include <memory>

using namespace ivsclip;

namespace {

const Clip& Frames320()
{
    static const Clip clip = MakeClip(Scenario::Enter, 320, 240, 100, 100);
    return clip;
}

cv::Mat AsMat(const Clip& c, size_t i)
{
    return cv::Mat(c.height, c.width, CV_8UC3, const_cast<uint8_t*>(c.frames[i].data()), size_t(c.stride));
}

double Mog2FramesPerSecond()
{
    static double fps = [] {
        cv::setNumThreads(1);
        auto mog = cv::createBackgroundSubtractorMOG2(500, 16, false);
        mog->setNMixtures(3);
        const Clip& c = Frames320();
        cv::Mat fg;
        const int rounds = 5;
        const auto t0 = std::chrono::steady_clock::now();
        for (int r = 0; r < rounds; ++r)
            for (size_t i = 0; i < c.frames.size(); ++i)
                mog->apply(AsMat(c, i), fg);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return rounds * c.frames.size() / s;
    }();
    return fps;
}

void Report(benchmark::State& state, int64_t frames)
{
    state.SetItemsProcessed(frames);
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["mog2_fps"] = Mog2FramesPerSecond();
}

void BM_Mog2(benchmark::State& state)
{
    cv::setNumThreads(1);
    auto mog = cv::createBackgroundSubtractorMOG2(500, 16, false);
    mog->setNMixtures(3);
    const Clip& c = Frames320();
    cv::Mat fg;
    size_t i = 0;
    for (auto _ : state) {
        mog->apply(AsMat(c, i), fg);
        i = (i + 1) % c.frames.size();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mog2);

void BM_Ours(benchmark::State& state)
{
    cv::setNumThreads(1);
    const bool all = state.range(0) != 0;
    const Clip& c = Frames320();
    CIVSAnalyzer an(320, 240);
    CIVSMotionParams m;
    CIVSObjectParams o;
    o.nInterval = 1000;
    an.SetupDetection(&m, &o);
    const double s = 0.0;
    if (all) {
        an.SetFocusSensitivity(&s);
        an.SetOcclusionSensitivity(&s);
    }
    size_t i = 0;
    int64_t t = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        an.ProcessFrame(t, nullptr, c.frames[i].data(), c.stride);
        i = (i + 1) % c.frames.size();
        t += 100;
    }
    const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Report(state, state.iterations());
    state.counters["vs_mog2"] = sec > 0 ? state.iterations() / sec / Mog2FramesPerSecond() : 0;
}
BENCHMARK(BM_Ours)->Arg(0)->Arg(1)->ArgNames({"all_modes"});

// Stages on YCrCb working frames: 0 model update, 1 scene measures,
// 2 segmentation and tracking (after an untimed update).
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
    for (auto _ : state) {
        if (stage == 0) {
            d.Update(ycc[i], 100, true, false);
        } else if (stage == 1) {
            d.Update(ycc[i], 100, false, true);
        } else {
            state.PauseTiming();
            d.Update(ycc[i], 100, true, false);
            state.ResumeTiming();
            d.Segment(nullptr);
        }
        i = i + 1 < ycc.size() ? i + 1 : 1;
    }
    Report(state, state.iterations());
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
    auto mog = cv::createBackgroundSubtractorMOG2(500, 16, false);
    mog->setNMixtures(3);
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

void BM_SearchSpeed(benchmark::State& state)
{
    static int argc = 1;
    static char name[] = "ivs_bench";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
    }
    RegisterIVSFilter();
    const Clip clip = MakeClip(Scenario::Enter, 704, 480, 150, 100);
    const std::string path = testrec::WriteTemp("ivs-bench-d1.avi", MakeMjpegAvi(clip));
    double recSeconds = 0, wall = 0;
    for (auto _ : state) {
        QWidget window;
        window.resize(704, 480);
        CKDPlayer player(nullptr, 0, false);
        player.SetSoundWanted(false);
        player.Create(&window, &window, 1, true);
        player.AddFiles(path.c_str());
        auto* f = static_cast<CIVSFilter*>(player.GetVideoRender()->AddFilter("IVS"));
        f->SetMotionDetection(1, 0, 0, nullptr);
        f->SetForeignObjectDetection(1, 0, 0, 0, nullptr);
        player.GetVideoRender()->SetFastMode(true);
        QElapsedTimer t;
        t.start();
        player.Play(0, false);
        while (!player.IsStopped())
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        wall += t.elapsed() / 1000.0;
        recSeconds += clip.frames.size() * clip.frameMs / 1000.0;
        player.StopAndDestroy();
    }
    state.counters["recording_s_per_s"] = wall > 0 ? recSeconds / wall : 0;
}
BENCHMARK(BM_SearchSpeed)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
