// Four views of the main window playing D1 MPEG-4 recordings at 1x, against
// four tools/playfile processes playing the same files (one view each):
//  - BM_FourViewsInWindow: counters "cpu_per_view_pct" (the process's CPU
//    time per view in percent of one core while the four play),
//    "playfile_pct" (the same for the four playfile processes, their own
//    CPU time from wait4, less that of a run of one picture each, so that
//    start-up is not counted), "vs_playfile" the ratio (lower is better); and the
//    lateness of a 10 ms timer on the window's thread while the views play,
//    "timer_p50_ms" and "timer_p99_ms" (how much later than 10 ms after the
//    previous tick each tick came).
// Both sides play kSeconds of video; the files are made once per run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/common/benchapp.h"
#include "engine/player/kdplayer.h"
#include "engine/render/kdvideorender.h"
#include "platform/ui/stringtable.h"
#include "shell/maindlg.h"
#include "shell/playerapp.h"
#include "tests/support/recordings/recordings.h"

namespace {

constexpr int kViews = 4;
constexpr int kSeconds = 8;
constexpr int kRate = 25;

QApplication* App()
{
    return BenchApp("shell_bench");
}

// One D1 MPEG-4 recording per view, each of a different hour.
const std::vector<std::string>& Files()
{
    static const std::vector<std::string> files = [] {
        std::vector<std::string> out;
        testrec::RecordingSpec spec;
        spec.codec = testrec::Codec::Mpeg4;
        spec.width = 720;
        spec.height = 480;
        spec.frames = kSeconds * kRate + kRate;
        spec.gop = 25;
        spec.distinctPictures = 50;
        spec.kd3Rate = kRate * 1000;
        for (int v = 0; v < kViews; ++v) {
            spec.startTime = 1236236889000 + int64_t(v) * 3600000;
            const std::string name = "shellbench-view" + std::to_string(v) + ".kd3";
            out.push_back(testrec::WriteTemp(name, testrec::MakeKd3(spec).bytes));
        }
        return out;
    }();
    return files;
}

double ProcessCpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double Percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * double(v.size() - 1) + 0.5))];
}

struct WindowRun {
    double cpuPerViewPct = 0;
    double p50 = 0, p99 = 0;
};

WindowRun RunWindow()
{
    App();
    AfxSetResourceHandle(&CPlayerApp::BuiltinStrings());
    CMainDlg dlg;
    dlg.Create();
    for (int v = 0; v < kViews; ++v) {
        dlg.GetPlayer(v)->AddFiles(Files()[static_cast<size_t>(v)].c_str());
        dlg.GetPlayer(v)->SetSoundWanted(false);
        dlg.FillPlaylist(v);
    }
    dlg.ShowControls();
    dlg.RunCommand(CMainDlg::IDC_QUADVIEWS);
    dlg.RunCommand(CMainDlg::IDC_CONTROLALL);
    for (int v = 0; v < kViews; ++v)
        dlg.PlayerCommand(v, 1, 0);

    // Measure from the first picture of every view, for kSeconds - 1 s.
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 10000) {
        bool all = true;
        for (int v = 0; v < kViews; ++v)
            all = all && dlg.GetPlayer(v)->GetVideoRender()->GetCurrentTime() != 0;
        if (all)
            break;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    std::vector<double> late;
    QElapsedTimer tick;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (tick.isValid())
            late.push_back(std::max(0.0, tick.nsecsElapsed() / 1e6 - 10.0));
        tick.start();
    });
    const double cpu0 = ProcessCpuSeconds();
    QElapsedTimer run;
    run.start();
    timer.start(10);
    QEventLoop loop;
    QTimer::singleShot((kSeconds - 1) * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    timer.stop();
    const double wall = run.nsecsElapsed() / 1e9;
    const double cpu = ProcessCpuSeconds() - cpu0;
    WindowRun r;
    r.cpuPerViewPct = 100.0 * cpu / wall / kViews;
    r.p50 = Percentile(late, 0.5);
    r.p99 = Percentile(late, 0.99);
    dlg.DestroyWindow();
    return r;
}

// Four playfile processes, one file each, `frames` pictures at 1x; their
// CPU time in seconds, all four together.
double RunPlayfiles(int frames)
{
    std::vector<pid_t> pids;
    for (int v = 0; v < kViews; ++v) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            const std::string n = std::to_string(frames);
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            ::execl(PLAYFILE_PATH, PLAYFILE_PATH, Files()[static_cast<size_t>(v)].c_str(), "--mute", "--offscreen",
                    "--frames", n.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        pids.push_back(pid);
    }
    double cpu = 0;
    for (pid_t pid : pids) {
        int status = 0;
        rusage ru{};
        if (::wait4(pid, &status, 0, &ru) == pid)
            cpu += ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    }
    return cpu;
}

// playfile's CPU per view while it plays, in percent of one core: a run of
// kSeconds - 1 s of pictures less a run of one picture (start-up, opening
// the file and the window, the end), as the window's side is measured only
// while its views play.
double PlayfilePercent()
{
    const int frames = (kSeconds - 1) * kRate;
    const double full = RunPlayfiles(frames);
    const double startOnly = RunPlayfiles(1);
    return 100.0 * std::max(0.0, full - startOnly) / ((frames - 1) / double(kRate)) / kViews;
}

void BM_FourViewsInWindow(benchmark::State& state)
{
    Files();
    WindowRun best;
    double playfile = 1e9;
    bool first = true;
    for (auto _ : state) {
        const WindowRun w = RunWindow();
        const double p = PlayfilePercent();
        if (first || w.cpuPerViewPct < best.cpuPerViewPct)
            best = w;
        playfile = std::min(playfile, p);
        first = false;
    }
    state.counters["cpu_per_view_pct"] = best.cpuPerViewPct;
    state.counters["playfile_pct"] = playfile;
    state.counters["vs_playfile"] = playfile > 0 ? best.cpuPerViewPct / playfile : 0;
    state.counters["timer_p50_ms"] = best.p50;
    state.counters["timer_p99_ms"] = best.p99;
}
BENCHMARK(BM_FourViewsInWindow)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
