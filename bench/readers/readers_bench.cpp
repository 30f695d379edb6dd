// Reader throughput against a plain sequential read of the same file.
//
// Each reader benchmark reads every frame of a large generated recording
// (about 100 MB, 640x480) and reports bytes per second and "vs_plain": its
// throughput divided by that of reading the same file front to back in 1 MiB
// blocks, measured in the same run (1.0 = as fast as a plain read).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "recording/avireader.h"
#include "recording/ikdreader.h"
#include "recording/kd3reader.h"
#include "tests/support/recordings/recordings.h"

namespace {

// Also indexes `names` and forms part of GetFile's cache key.
enum Kind { kKd3, kIkd, kAvi };

// A generated recording with its size and the plain-read rate measured when it was made.
struct BigFile {
    std::string path;
    int64_t size = 0;
    double plainBytesPerSec = 0;
};

// Reads the whole file in 1 MiB blocks and returns the seconds spent, not counting `open`. Returns
// 0 when `open` fails, and the loop stops at end of file or on a read error.
double PlainRead(const std::string& path, int64_t* pBytes)
{
    std::vector<char> buf(1 << 20);
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return 0;
    auto t0 = std::chrono::steady_clock::now();
    int64_t total = 0;
    ssize_t n;
    while ((n = read(fd, buf.data(), buf.size())) > 0)
        total += n;
    auto t1 = std::chrono::steady_clock::now();
    close(fd);
    if (pBytes)
        *pBytes = total;
    return std::chrono::duration<double>(t1 - t0).count();
}

const BigFile& GetFile(Kind kind, bool index)
{
    static std::map<int, BigFile> files;
    // Gives each kind and index pair a key from 0 to 5: for example, kIkd (1) with an index gives
    // 3.
    const int key = kind * 2 + (index ? 1 : 0);
    auto it = files.find(key);
    if (it != files.end())
        return it->second;
    testrec::RecordingSpec spec;
    spec.width = 640;
    spec.height = 480;
    spec.withIndex = index;
    spec.aviIndex = index ? testrec::AviIndex::Relative : testrec::AviIndex::None;
    // Only the ikd recording is generated with `audioEvery` 0.
    spec.audioEvery = kind == kIkd ? 0 : 5;
    spec.audioBytes = 1600;
    testrec::Recording rec;
    // kd3 is MPEG-4 with 6000 frames; ikd and avi are MJPEG with 2500 frames.
    if (kind == kKd3) {
        spec.codec = testrec::Codec::Mpeg4;
        spec.gop = 25;
        spec.distinctPictures = 50;
        spec.frames = 6000;
        rec = testrec::MakeKd3(spec);
    } else {
        spec.codec = testrec::Codec::Mjpeg;
        spec.distinctPictures = 16;
        spec.frames = 2500;
        spec.fourcc = "ZIKD";
        rec = kind == kIkd ? testrec::MakeIkd(spec) : testrec::MakeAvi(spec);
    }
    BigFile f;
    static const char* names[] = {"kd3", "ikd", "avi"};
    f.path = testrec::WriteTemp(std::string("bench_") + (index ? "idx_" : "scan_") + "." + names[kind], rec.bytes);
    f.size = static_cast<int64_t>(rec.bytes.size());
    PlainRead(f.path, nullptr);  // warm the page cache
    // The best of three warm reads sets the rate: for example, 100 MB in 0.05 s gives 2e9 bytes/s.
    double best = 1e9;
    for (int i = 0; i < 3; ++i)
        best = std::min(best, PlainRead(f.path, nullptr));
    f.plainBytesPerSec = best > 0 ? static_cast<double>(f.size) / best : 0;
    // The reference returned stays valid because std::map never moves its elements.
    return files[key] = f;
}

// Returns nullptr when the reader's Open fails, and the unique_ptr then destroys that reader.
std::unique_ptr<CKDFileReader> Open(Kind kind, const std::string& path)
{
    std::unique_ptr<CKDFileReader> r;
    if (kind == kKd3)
        r = std::make_unique<CKDKd3FileReader>(path.c_str());
    else if (kind == kIkd)
        r = std::make_unique<CKDIkdFileReader>(path.c_str());
    else
        r = std::make_unique<CKDAviFileReader>(path.c_str());
    if (r->Open() != KD_OK)
        return nullptr;
    return r;
}

void BM_Reader(benchmark::State& state, Kind kind, bool index)
{
    const BigFile& f = GetFile(kind, index);
    auto reader = Open(kind, f.path);
    if (!reader) {
        state.SkipWithError("cannot open the generated file");
        return;
    }
    int64_t frames = 0, bytes = 0;
    double seconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        reader->SetDirection(true);
        // The loop ends on the first null frame, and each frame returned is owned and deleted
        // here.
        while (CKDFrame* fr = reader->ReadNextFrame(0, false)) {
            bytes += fr->GetDataSize();
            ++frames;
            delete fr;
        }
        // The time is summed by this loop's own clock, separate from the library's timing.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // Counts the file size rather than the frame data bytes, so the rate compares directly with a
    // plain read.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.size);
    state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
    state.counters["file_MB"] = static_cast<double>(f.size) / 1e6;
    // For example, a 100 MB file read 3 times in 0.6 s is 5e8 bytes/s; against a plain 2e9 that
    // gives `vs_plain` 0.25.
    const double readerBps = seconds > 0 ? static_cast<double>(state.iterations()) * f.size / seconds : 0;
    state.counters["vs_plain"] = f.plainBytesPerSec > 0 ? readerBps / f.plainBytesPerSec : 0;
}

void BM_PlainRead(benchmark::State& state)
{
    // Plain reads use the indexed avi file, which also makes sure it is generated.
    const BigFile& f = GetFile(kAvi, true);
    for (auto _ : state) {
        int64_t n = 0;
        PlainRead(f.path, &n);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.size);
}

}  // namespace

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reader, kd3_indexed, kKd3, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reader, kd3_scanning, kKd3, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reader, ikd_indexed, kIkd, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reader, ikd_scanning, kIkd, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reader, avi_indexed, kAvi, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reader, avi_scanning, kAvi, false)->Unit(benchmark::kMillisecond);
