// Decoding to RGB32, single threaded: our library (which converts each
// macroblock row as it is reconstructed) against libavcodec's mpeg4 decoder
// followed by libswscale to the same B G R 0 layout, on the same stream; and
// the whole programs, tools/mpeg4dec against the ffmpeg program, side by side.
//
// BM_Ratio times both in the same iteration, alternately (CPU time of the
// calling thread, which does all the work of both: steadier than wall time
// on a busy machine) and reports the best iteration of each:
//   ours_ms, ffmpeg_ms   CPU milliseconds per picture
//   speedup              ffmpeg_ms / ours_ms (above 1: ours is faster)
// BM_Ours and BM_FFmpegSwscale give the usual per-iteration times of each.
// BM_WholeProcess runs `mpeg4dec IN OUT --format bgra` and
// `ffmpeg -threads 1 -filter_threads 1 -i IN -pix_fmt bgra -f rawvideo OUT`
// alternately on a longer stream written to a temporary folder (OUT a file
// there, removed after each run), and reports the best wall and CPU seconds
// (user + system of the child) of each.
//
// At the end one line per comparison, `measure | ours | peer | ratio`, the
// ratio being peer / ours (above 1: ours is faster), preceded by the machine's
// load average.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "bench/common/processes.h"
#include "mpegdec/mpegvideodecoder.h"
#include "tests/support/mpeg4/mpeg4_streams.h"

using namespace mpeg4test;

#ifndef MPEG4DEC_PATH
#define MPEG4DEC_PATH ""  // built without the tools
#endif

namespace {

constexpr int kPictures = 60;
// The whole programs get longer streams, so that start-up counts without
// deciding the result.
constexpr int kWholeProcessPictures = 300;
constexpr int kWholeProcessRounds = 5;

const char* const kSizeNames[] = {"CIF", "D1", "720p", "D1 Xvid 4MV"};

// Rows of the closing summary, by measure, in the order they were made.
struct SummaryRow {
    std::string measure;
    double ours = 0, peer = 0;
};
std::vector<SummaryRow>& Summary()
{
    static std::vector<SummaryRow> rows;
    return rows;
}
void AddSummary(const std::string& measure, double ours, double peer)
{
    for (SummaryRow& r : Summary())
        if (r.measure == measure) {
            r.ours = ours;
            r.peer = peer;
            return;
        }
    Summary().push_back(SummaryRow{measure, ours, peer});
}

double LoadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

struct BenchStream {
    EncodeOptions opt;
    std::vector<uint8_t> data;
    std::vector<VopSpan> vops;
};

// Stream by index: 0 CIF, 1 D1 (PAL), 2 720p, 3 D1 from Xvid with four vectors;
// of kPictures pictures, or of `frames`.
const BenchStream& Stream(int which, int frames = kPictures)
{
    static std::map<std::pair<int, int>, BenchStream> cache;
    auto it = cache.find({which, frames});
    if (it != cache.end())
        return it->second;
    BenchStream s;
    s.opt.frames = frames;
    s.opt.gop = 30;
    s.opt.quant = 4;
    switch (which) {
    case 0: s.opt.width = 352; s.opt.height = 288; break;
    case 1: s.opt.width = 704; s.opt.height = 576; break;
    case 2: s.opt.width = 1280; s.opt.height = 720; break;
    default:
        s.opt.width = 704;
        s.opt.height = 576;
        s.opt.encoder = Encoder::Xvid;
        s.opt.mv4 = true;
        break;
    }
    std::string err;
    s.data = EncodeStream(s.opt, &err);
    if (s.data.empty())
        throw std::runtime_error(err);
    s.vops = SplitVops(s.data);
    return cache.emplace(std::make_pair(which, frames), std::move(s)).first->second;
}

// Whole stream through our library into one RGB32 picture buffer; returns the
// number of pictures delivered.
int DecodeOurs(const BenchStream& s, std::vector<uint8_t>& rgb, int acceleration)
{
    CMpegVideoDecoder* dec = nullptr;
    CreateMpegVideoDecoder(&dec, MPEG_STREAM_MPEG4, 4, 0, nullptr);
    if (!dec)
        return -1;
    dec->SetAcceleration(acceleration);
    const VopSpan& h = s.vops.front();
    int pictures = -1;
    MpegOutputArea area{0, 0, 0, 0, 0};
    if (dec->DecodeHeaders(nullptr, nullptr, nullptr, nullptr, s.data.data() + h.start,
                           static_cast<uint32_t>(h.end - h.start)) == 0 &&
        dec->SetOutputFormat(MPEG_OUTPUT_RGB32, 2, 0, &area, nullptr, 0, nullptr, -1) == 0) {
        dec->SetOutputArea(2, 0, &area);
        const int32_t row = dec->GetOutputRowBytes();
        int32_t w = 0, hgt = 0;
        dec->GetPictureSize(&w, &hgt);
        rgb.resize(static_cast<size_t>(row) * hgt);
        pictures = 0;
        for (const VopSpan& v : s.vops) {
            double t = 0;
            if (dec->DecodeFrame(&t, rgb.data(), row, static_cast<uint32_t>(rgb.size()), nullptr,
                                 static_cast<uint32_t>(v.VopLength()), nullptr, nullptr, nullptr,
                                 s.data.data() + v.vop) == 0)
                ++pictures;
        }
    }
    DestroyMpegVideoDecoder(dec);
    return pictures;
}

// Whole stream through libavcodec (one thread) and libswscale to B G R 0.
int DecodeFFmpeg(const BenchStream& s, std::vector<uint8_t>& rgb)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->thread_count = 1;
    c->thread_type = 0;
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return -1;
    }
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    SwsContext* sws = nullptr;
    const int w = s.opt.width, h = s.opt.height;
    rgb.resize(static_cast<size_t>(w) * 4 * h);
    uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {w * 4, 0, 0, 0};
    int pictures = 0;
    auto drain = [&]() {
        while (avcodec_receive_frame(c, frame) == 0) {
            sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                       w, h, AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
            ++pictures;
            av_frame_unref(frame);
        }
    };
    for (const VopSpan& v : s.vops) {
        // Each access unit goes into a padded packet, as a demuxer hands it over.
        if (av_new_packet(pkt, static_cast<int>(v.UnitLength())) < 0)
            break;
        std::memcpy(pkt->data, s.data.data() + v.start, v.UnitLength());
        avcodec_send_packet(c, pkt);
        av_packet_unref(pkt);
        drain();
    }
    avcodec_send_packet(c, nullptr);
    drain();
    sws_freeContext(sws);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    return pictures;
}

void SetLabel(benchmark::State& state, const BenchStream& s)
{
    state.SetLabel(Describe(s.opt));
}

void BM_Ours(benchmark::State& state)
{
    const BenchStream& s = Stream(static_cast<int>(state.range(0)));
    std::vector<uint8_t> rgb;
    int pictures = 0;
    for (auto _ : state) {
        pictures = DecodeOurs(s, rgb, static_cast<int>(state.range(1)));
        benchmark::DoNotOptimize(rgb.data());
    }
    if (pictures <= 0)
        state.SkipWithError("our decoder delivered no pictures");
    state.counters["pictures_per_s"] =
        benchmark::Counter(static_cast<double>(pictures) * state.iterations(), benchmark::Counter::kIsRate);
    SetLabel(state, s);
}

void BM_FFmpegSwscale(benchmark::State& state)
{
    const BenchStream& s = Stream(static_cast<int>(state.range(0)));
    std::vector<uint8_t> rgb;
    int pictures = 0;
    for (auto _ : state) {
        pictures = DecodeFFmpeg(s, rgb);
        benchmark::DoNotOptimize(rgb.data());
    }
    if (pictures <= 0)
        state.SkipWithError("FFmpeg delivered no pictures");
    state.counters["pictures_per_s"] =
        benchmark::Counter(static_cast<double>(pictures) * state.iterations(), benchmark::Counter::kIsRate);
    SetLabel(state, s);
}

double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) * 1e-6;
}

void BM_Ratio(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    const BenchStream& s = Stream(which);
    std::vector<uint8_t> a, b;
    double ours = std::numeric_limits<double>::max(), theirs = ours;
    int oursPictures = 0, theirPictures = 0;
    for (auto _ : state) {
        const double t0 = ThreadCpuMs();
        oursPictures = DecodeOurs(s, a, 1);
        const double t1 = ThreadCpuMs();
        theirPictures = DecodeFFmpeg(s, b);
        const double t2 = ThreadCpuMs();
        ours = std::min(ours, t1 - t0);
        theirs = std::min(theirs, t2 - t1);
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
    }
    if (oursPictures <= 0 || theirPictures <= 0) {
        state.SkipWithError("a decoder delivered no pictures");
        return;
    }
    const double oursMs = ours / oursPictures;
    const double theirMs = theirs / theirPictures;
    state.counters["ours_ms"] = oursMs;
    state.counters["ffmpeg_ms"] = theirMs;
    state.counters["speedup"] = theirMs / oursMs;
    state.counters["load"] = LoadAverage();
    SetLabel(state, s);
    AddSummary(std::string("MPEG-4 ") + kSizeNames[which] +
                   " to BGR0 in-process, CPU ms/picture (peer: libavcodec + libswscale, 1 thread)",
               oursMs, theirMs);
}

struct ProcessTimes {
    double wallS = 0, cpuS = 0;
    bool ok = false;
};

double Seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// Runs a program (looked up in PATH when the name has no slash) with its
// input and output on /dev/null; its wall time and the CPU time it used.
ProcessTimes RunProcess(const std::vector<std::string>& args)
{
    ProcessTimes t;
    timespec t0{}, t1{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const pid_t pid = benchproc::SpawnQuiet(args);
    if (pid <= 0)
        return t;
    int status = 0;
    rusage use{};
    if (wait4(pid, &status, 0, &use) != pid)
        return t;
    clock_gettime(CLOCK_MONOTONIC, &t1);
    t.wallS = static_cast<double>(t1.tv_sec - t0.tv_sec) + static_cast<double>(t1.tv_nsec - t0.tv_nsec) * 1e-9;
    t.cpuS = Seconds(use.ru_utime) + Seconds(use.ru_stime);
    t.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return t;
}

// A folder of our own under TMPDIR (or /tmp), removed with what is in it.
struct TempFolder {
    std::filesystem::path path;
    TempFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/mpegdec_bench.XXXXXX";
        if (mkdtemp(pattern.data()))
            path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

void BM_WholeProcess(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    if (!*MPEG4DEC_PATH) {
        state.SkipWithError("built without tools/mpeg4dec");
        return;
    }
    const BenchStream& s = Stream(which, kWholeProcessPictures);
    TempFolder folder;
    if (folder.path.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string in = (folder.path / "in.m4v").string();
    const std::string out = (folder.path / "out.raw").string();
    {
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(s.data.data()), static_cast<std::streamsize>(s.data.size()));
        if (!f) {
            state.SkipWithError("cannot write the stream file");
            return;
        }
    }
    const std::vector<std::string> ours = {MPEG4DEC_PATH, in, out, "--format", "bgra"};
    const std::vector<std::string> peer = {"ffmpeg", "-nostdin", "-v", "error", "-threads", "1",
                                           "-filter_threads", "1", "-f", "m4v", "-i", in, "-pix_fmt", "bgra",
                                           "-f", "rawvideo", "-y", out};
    const double inf = std::numeric_limits<double>::max();
    ProcessTimes bestOurs{inf, inf, true}, bestPeer{inf, inf, true};
    auto keepBest = [](ProcessTimes& best, const ProcessTimes& t) {
        best.ok = best.ok && t.ok;
        best.wallS = std::min(best.wallS, t.wallS);
        best.cpuS = std::min(best.cpuS, t.cpuS);
    };
    for (auto _ : state) {
        for (int round = 0; round < kWholeProcessRounds; ++round) {
            // Who goes first alternates too, so that neither always finds
            // the other's output file still being written back.
            for (int k = 0; k < 2; ++k) {
                const bool oursNow = (round + k) % 2 == 0;
                keepBest(oursNow ? bestOurs : bestPeer, RunProcess(oursNow ? ours : peer));
                std::filesystem::remove(out);
            }
        }
    }
    if (!bestOurs.ok || !bestPeer.ok) {
        state.SkipWithError(bestOurs.ok ? "ffmpeg failed (is it installed?)" : "mpeg4dec failed");
        return;
    }
    state.counters["ours_wall_s"] = bestOurs.wallS;
    state.counters["ffmpeg_wall_s"] = bestPeer.wallS;
    state.counters["wall_speedup"] = bestPeer.wallS / bestOurs.wallS;
    state.counters["ours_cpu_s"] = bestOurs.cpuS;
    state.counters["ffmpeg_cpu_s"] = bestPeer.cpuS;
    state.counters["cpu_speedup"] = bestPeer.cpuS / bestOurs.cpuS;
    state.counters["load"] = LoadAverage();
    SetLabel(state, s);
    const std::string what = std::string("MPEG-4 ") + kSizeNames[which] + " " +
                             std::to_string(kWholeProcessPictures) + " pictures to a bgra file, whole process, ";
    const char* how = " (peer: ffmpeg -threads 1 -filter_threads 1 -pix_fmt bgra -f rawvideo)";
    AddSummary(what + "wall s" + how, bestOurs.wallS, bestPeer.wallS);
    AddSummary(what + "CPU s" + how, bestOurs.cpuS, bestPeer.cpuS);
}

// Second argument of BM_Ours: 0 scalar, 1 SSE2.
BENCHMARK(BM_Ours)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpegSwscale)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
// At least two seconds each, so that the best iteration of either side is a
// best of many even for 720p on a busy machine.
BENCHMARK(BM_Ratio)->DenseRange(0, 3)->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeProcess)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const double loadBefore = LoadAverage();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (Summary().empty())
        return 0;
    std::printf("\n# load average (1 min) %.2f before, %.2f after; ratio = peer / ours, above 1: ours is faster\n",
                loadBefore, LoadAverage());
    std::printf("measure | ours | peer | ratio\n");
    for (const SummaryRow& r : Summary())
        std::printf("%s | %.4g | %.4g | %.2f\n", r.measure.c_str(), r.ours, r.peer, r.peer / r.ours);
    return 0;
}
