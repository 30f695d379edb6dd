// Checker throughput against a plain decode of the same pictures:
//  - AVI: an export of D1 (720x480) pictures, 30 fps, NORVALE_BENCH_MINUTES
//    long (default 1). The checker's work per file: the completeness check
//    over the whole file, then per picture the pinned decode and the
//    watermark check (what the render's decode thread does in a run).
//  - JPEG: watermarked D1 snapshots through CJpegWatermarkCheck, one file
//    each, against opening and decoding the same files.
//  - End to end: the same export and snapshots checked by the dialog as a
//    user runs it (">" and wait), the AVI through the player with the
//    "Watermark" filter in its render, offscreen.
// Report: the counters "pictures/s" / "files/s"; the ratio is the checker's
// rate over the plain decode's.
//
// BM_CheckerVsDecode/avi|jpeg|dialog is the goal's figure: the checker and a
// plain libjpeg-turbo decode of the same pictures (jpeg_read_scanlines into
// a buffer per picture, ISLOW, fancy upsampling, BGR) take turns, three
// rounds each, wall time, the best round of each counted: "ours_per_s",
// "peer_per_s" and "ratio" (ours over the peer's; the goal is 0.8 or more).
#include "checker/avicheck.h"
#include "checker/vindreldlg.h"
#include "engine/decode/kdjpgutil.h"
#include "engine/render/kdavifile.h"
#include "engine/render/watermarkfilter.h"
#include "recording/avireader.h"
#include "recording/kdframe.h"

#include <benchmark/benchmark.h>

#include <jpeglib.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// D1 size; Picture, the export, the snapshots and the encoder's output buffer all size themselves
// from these two values.
constexpr int kW = 720, kH = 480;

// Builds one 720x480 picture of three bytes per pixel, top-down, 1,036,800 bytes in all; byte 0
// ramps with x, byte 1 with twice y, and byte 2 is a checkerboard of 20x20 cells; seed shifts both
// ramps and flips the board's parity.
std::vector<uint8_t> Picture(int seed)
{
    std::vector<uint8_t> p(static_cast<size_t>(kW) * kH * 3);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint8_t* q = p.data() + (static_cast<size_t>(y) * kW + x) * 3;
            // The cast wraps modulo 256: x = 300 with seed 9 gives 309, stored as 53.
            q[0] = static_cast<uint8_t>(x + seed);
            q[1] = static_cast<uint8_t>(y * 2 + seed);
            // For x = 25, y = 5 and seed 0, the sum is 1 + 0 + 0 = 1, which is odd, so the byte is
            // 200; with seed 1 the same cell gives 40.
            q[2] = static_cast<uint8_t>(((x / 20 + y / 20 + seed) & 1) ? 200 : 40);
        }
    return p;
}

// Made once per process; mkdtemp rewrites the X's in t in place, and if it fails the files go
// straight into /tmp.
const std::string& Dir()
{
    static std::string dir = [] {
        char t[] = "/tmp/checker-bench-XXXXXX";
        return std::string(::mkdtemp(t) ? t : "/tmp");
    }();
    return dir;
}

const std::string& Export()
{
    // Written once, on first use, and then shared by every AVI benchmark, so its cost never falls
    // inside a timed loop unless a benchmark calls Export inside it.
    static std::string path = [] {
        const char* m = std::getenv("NORVALE_BENCH_MINUTES");
        // A missing variable gives 1 minute, and so does a non-number (atoi gives 0) or a negative
        // value, because of the max with 1.
        const int minutes = m ? std::max(1, std::atoi(m)) : 1;
        const std::string p = Dir() + "/d1.avi";
        CAviFile avi(p, false, kW, kH, 30, 0, true);
        avi.SetTimeStamp(false);
        std::vector<std::vector<uint8_t>> pics;
        for (int i = 0; i < 8; ++i)
            pics.push_back(Picture(i * 9));
        // At 30 pictures a second, each minute is 1,800 pictures, made from the eight pictures
        // with seeds 0, 9, ..., 63 in turn.
        const int frames = minutes * 60 * 30;
        for (int i = 0; i < frames; ++i)
            avi.AddVideoFrame(pics[i % 8].data(), static_cast<int>(pics[i % 8].size()),
                              1236236889000 + static_cast<int64_t>(i) * 1000 / 30, "Camera 1", kW, kH);
        // Closed before the path is handed out, so readers and CheckAviStructureFile see a
        // finished file.
        avi.Close();
        return p;
    }();
    return path;
}

// Calls f(jpeg, size) for every picture of the export.
template <class F> int64_t ForEachPicture(const std::string& path, F f)
{
    CKDAviFileReader reader(path.c_str());
    // An export that cannot be opened yields 0 pictures, so the rates come out as zero rather than
    // as an error.
    if (reader.Open() != 0)
        return 0;
    int64_t n = 0;
    // Each frame the reader returns goes into a unique_ptr, so it is freed on the skip path as
    // well; a null frame ends the walk.
    while (CKDFrame* raw = reader.ReadNextFrame(0, false)) {
        std::unique_ptr<CKDFrame> frame(raw);
        const FrameInfo* info = frame->GetInfo();
        uint32_t size = 0;
        const uint8_t* data = frame->GetData(&size);
        // Frames with the top bit of nStreamType set, without data, or with no bytes past
        // nMediaOffset are skipped and are not counted.
        if ((info->nStreamType & 0x80000000u) || !data || size <= info->nMediaOffset)
            continue;
        // Only the payload after the frame's own header, nMediaOffset bytes in, is handed on as
        // the JPEG.
        f(data + info->nMediaOffset, size - info->nMediaOffset);
        ++n;
    }
    return n;
}

// Baseline for BM_AviCheck: the same walk over the same pictures, but only the decode, with no
// header requested.
void BM_AviPlainDecode(benchmark::State& state)
{
    const std::string& path = Export();
    int64_t pictures = 0;
    for (auto _ : state)
        pictures += ForEachPicture(path, [](const uint8_t* d, uint32_t n) {
            int size = 0;
            std::unique_ptr<uint8_t[]> p(CKDJpgUtil::DecodeJPEG(d, static_cast<int>(n), nullptr, &size));
            benchmark::DoNotOptimize(p.get());
        });
    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}

void BM_AviCheck(benchmark::State& state)
{
    const std::string& path = Export();
    int64_t pictures = 0;
    for (auto _ : state) {
        // The whole-file structure pass runs inside each iteration, so its cost counts against the
        // checker's rate.
        const AviStructure s = CheckAviStructureFile(path);
        benchmark::DoNotOptimize(s.nVideoChunks);
        // A new filter for each iteration, so no state from an earlier pass reaches the next one.
        CWatermarkFilter filter;
        filter.SetCheckMode(true);
        filter.Initialize();
        pictures += ForEachPicture(path, [&](const uint8_t* d, uint32_t n) {
            BITMAPINFOHEADER h;
            int size = 0;
            std::unique_ptr<uint8_t[]> p(CKDJpgUtil::DecodeJPEG(d, static_cast<int>(n), &h, &size));
            // Process is only called when the decode produced pixels; it gets both the decoded
            // buffer and the original JPEG bytes.
            if (p)
                benchmark::DoNotOptimize(filter.Process(h.biWidth, h.biHeight, 0, static_cast<uint32_t>(size), p.get(), n, d));
        });
    }
    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}

const std::vector<std::string>& Snapshots()
{
    // Fifty files, s0.jpg to s49.jpg, encoded at quality 85; a path is added to the list even when
    // its file could not be written.
    static std::vector<std::string> files = [] {
        std::vector<std::string> v;
        // Room for a full raw picture plus 64 KiB: 1,102,336 bytes.
        std::vector<uint8_t> jpeg(kW * kH * 3 + 65536);
        for (int i = 0; i < 50; ++i) {
            std::vector<uint8_t> pic = Picture(i);
            const int n = CKDJpgUtil::EncodeJPEGFrame(pic.data(), static_cast<int>(pic.size()), kW, kH, jpeg.data(),
                                                      static_cast<int>(jpeg.size()), 85, true);
            const std::string p = Dir() + "/s" + std::to_string(i) + ".jpg";
            if (FILE* f = std::fopen(p.c_str(), "wb")) {
                std::fwrite(jpeg.data(), 1, static_cast<size_t>(n), f);
                std::fclose(f);
            }
            v.push_back(p);
        }
        return v;
    }();
    return files;
}

void BM_JpegPlainDecode(benchmark::State& state)
{
    int64_t files = 0;
    Snapshots(); // written before the timing
    // A single 1 MiB buffer is reused for every file; each read takes at most 1,048,576 bytes.
    std::vector<uint8_t> d(1 << 20);
    for (auto _ : state)
        for (const std::string& p : Snapshots()) {
            FILE* f = std::fopen(p.c_str(), "rb");
            const size_t n = std::fread(d.data(), 1, d.size(), f);
            std::fclose(f);
            int size = 0;
            std::unique_ptr<uint8_t[]> pic(CKDJpgUtil::DecodeJPEG(d.data(), static_cast<int>(n), nullptr, &size));
            benchmark::DoNotOptimize(pic.get());
            ++files;
        }
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
}

void BM_JpegCheck(benchmark::State& state)
{
    int64_t files = 0;
    Snapshots();
    for (auto _ : state)
        for (const std::string& p : Snapshots()) {
            // A fresh checker for each file; the returned picture belongs to the caller and is
            // freed by the unique_ptr, and verdict is kept alive so the check cannot be optimised
            // away.
            CJpegWatermarkCheck check;
            int size = 0, w = 0, h = 0, verdict = 0;
            std::unique_ptr<uint8_t[]> pic(check.CheckJpegFileEx(p.c_str(), &size, &w, &h, &verdict));
            benchmark::DoNotOptimize(verdict);
            ++files;
        }
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
}

// Checks files through the dialog (">" and wait until the run ends); the
// wall time of the run.
double RunDialog(const std::vector<std::string>& files)
{
    CVindrelDlg dlg;
    dlg.resize(720, 560);
    dlg.show();
    // Returns 0 seconds when the dialog does not initialise.
    if (!dlg.OnInitDialog())
        return 0;
    for (const std::string& f : files)
        dlg.AddFile(f);
    // The clock starts only after the window is shown and the files are added, so only the run
    // itself is timed.
    const auto t0 = std::chrono::steady_clock::now();
    dlg.OnBtnStart();
    // Sleeps in the event loop between events (the dialog's timers wake it
    // at least once a second), so that the wait takes no core from the run.
    const auto deadline = t0 + std::chrono::minutes(30);
    // The 30-minute deadline stops the wait if the run never ends; the time spent so far is still
    // returned.
    while (dlg.IsRunning() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Files whose m_nResult is zero are reported on stderr, but the time is returned all the same.
    for (int i = 0; i < dlg.GetFileList().GetCount(); ++i)
        if (!dlg.GetFileList().GetAt(i)->m_nResult)
            std::fprintf(stderr, "checker_bench: %s did not pass: %s\n", dlg.GetFileList().GetAt(i)->m_strPath.c_str(),
                         dlg.GetFileList().GetAt(i)->m_strReason.c_str());
    return seconds;
}

void BM_AviDialogRun(benchmark::State& state)
{
    const std::string& path = Export();
    // The picture count comes from a structure pass made outside the timed loop, since the dialog
    // does not report one here.
    const AviStructure s = CheckAviStructureFile(path);
    int64_t pictures = 0;
    for (auto _ : state) {
        // With UseManualTime, SetIterationTime makes the dialog's run time, and not the whole
        // iteration, the time that is reported.
        state.SetIterationTime(RunDialog({path}));
        pictures += s.nVideoChunks;
    }
    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}

void BM_JpegDialogRun(benchmark::State& state)
{
    Snapshots();
    int64_t files = 0;
    for (auto _ : state) {
        state.SetIterationTime(RunDialog(Snapshots()));
        files += static_cast<int64_t>(Snapshots().size());
    }
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
}

// --- the goal's figure

struct JpegErrorExit {
    // mgr must stay the first member: cinfo.err points at it, and the error handler casts that
    // pointer back to the whole struct.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// The peer: libjpeg-turbo as a plain program would call it.
bool PlainDecode(const uint8_t* data, size_t size, std::vector<uint8_t>& out)
{
    jpeg_decompress_struct cinfo;
    JpegErrorExit err;
    cinfo.err = jpeg_std_error(&err.mgr);
    // A captureless lambda converts to the function pointer libjpeg expects; it jumps back to the
    // setjmp below instead of letting libjpeg end the process.
    err.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegErrorExit*>(c->err)->jump, 1); };
    // setjmp returns 0 on the first pass; after a longjmp from the handler it returns nonzero, and
    // the decoder is destroyed and false returned.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    // These settings go after jpeg_read_header, which fills in the defaults, and before
    // jpeg_start_decompress, which reads them.
    cinfo.out_color_space = JCS_EXT_BGR;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;
    jpeg_start_decompress(&cinfo);
    // Rows are rounded up to a multiple of 4 bytes: 720 * 3 = 2160 stays 2160, while a width of
    // 721 gives 2163, rounded up to 2164.
    const size_t stride = (static_cast<size_t>(cinfo.output_width) * 3 + 3) & ~size_t(3);
    // out is shared across calls, so assign reuses its capacity and only the zero fill is
    // repeated.
    out.assign(stride * cinfo.output_height, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.data() + stride * cinfo.output_scanline;
        // One row per call, straight into its place in out.
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

template <class F> double WallSeconds(F f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// what: 0 AVI, 1 JPEG files, 2 AVI through the dialog.
void BM_CheckerVsDecode(benchmark::State& state, int what)
{
    const std::string& path = Export();
    Snapshots();
    const int passes = what == 1 ? 5 : 1; // the snapshots are few: each round checks them five times
    // The JPEG case counts 50 files * 5 passes = 250 items; the AVI cases count the export's video
    // chunks.
    const double items = what == 1 ? static_cast<double>(Snapshots().size() * passes)
                                   : static_cast<double>(CheckAviStructureFile(path).nVideoChunks);
    std::vector<uint8_t> pixels;
    // The peer decodes the same bytes with PlainDecode: for JPEG, read from the files each time;
    // for AVI and the dialog case, the export's pictures.
    const auto peer = [&] {
        if (what == 1) {
            std::vector<uint8_t> d(1 << 20);
            for (int pass = 0; pass < passes; ++pass)
                for (const std::string& p : Snapshots()) {
                    FILE* f = std::fopen(p.c_str(), "rb");
                    const size_t n = f ? std::fread(d.data(), 1, d.size(), f) : 0;
                    if (f)
                        std::fclose(f);
                    PlainDecode(d.data(), n, pixels);
                }
        } else {
            ForEachPicture(path, [&](const uint8_t* d, uint32_t n) { PlainDecode(d, n, pixels); });
        }
    };
    const auto ours = [&] {
        if (what == 0) {
            const AviStructure s = CheckAviStructureFile(path);
            benchmark::DoNotOptimize(s.nVideoChunks);
            CWatermarkFilter filter;
            filter.SetCheckMode(true);
            filter.Initialize();
            ForEachPicture(path, [&](const uint8_t* d, uint32_t n) {
                BITMAPINFOHEADER h;
                int size = 0;
                std::unique_ptr<uint8_t[]> p(CKDJpgUtil::DecodeJPEG(d, static_cast<int>(n), &h, &size));
                if (p)
                    benchmark::DoNotOptimize(
                        filter.Process(h.biWidth, h.biHeight, 0, static_cast<uint32_t>(size), p.get(), n, d));
            });
        } else if (what == 1) {
            for (int pass = 0; pass < passes; ++pass)
                for (const std::string& p : Snapshots()) {
                    CJpegWatermarkCheck check;
                    int size = 0, w = 0, h = 0, verdict = 0;
                    std::unique_ptr<uint8_t[]> pic(check.CheckJpegFileEx(p.c_str(), &size, &w, &h, &verdict));
                    benchmark::DoNotOptimize(verdict);
                }
        }
    };
    // Start high so the first round always sets the best; with peer 2.0 s and ours 2.5 s over
    // 1,800 pictures, ours_per_s is 720, peer_per_s is 900 and ratio is 0.8.
    double best = 1e9, bestPeer = 1e9;
    for (auto _ : state) {
        // Each round runs ours and then the peer, so the two sides' tries alternate.
        for (int round = 0; round < 3; ++round) {
            best = std::min(best, what == 2 ? RunDialog({path}) : WallSeconds(ours));
            bestPeer = std::min(bestPeer, WallSeconds(peer));
        }
    }
    state.counters["ours_per_s"] = items / best;
    state.counters["peer_per_s"] = items / bestPeer;
    state.counters["ratio"] = bestPeer / best;
}

} // namespace

// Iterations(1): one body run holding all six timed runs; the counters, not the framework's time,
// carry the figure.
BENCHMARK_CAPTURE(BM_CheckerVsDecode, avi, 0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CheckerVsDecode, jpeg, 1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CheckerVsDecode, dialog, 2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AviPlainDecode)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_AviCheck)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// No fixed iteration count here, so the framework picks how many passes over the fifty files to
// make.
BENCHMARK(BM_JpegPlainDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegCheck)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AviDialogRun)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
// Five dialog runs, each timed by SetIterationTime.
BENCHMARK(BM_JpegDialogRun)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

int main(int argc, char** argv)
{
    // Offscreen is set only when the platform is unset or empty, so an exported QT_QPA_PLATFORM,
    // such as under Xvfb, still wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Built before benchmark::Initialize, so Qt takes the arguments it knows from argv first; the
    // application lives until main returns, outliving every dialog.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
