// Our GStreamer elements against FFmpeg's elements doing the same work, side
// by side in one run:
//
//   ours:  filesrc ! avidemux ! norvale<module>dec ! BGRx ! fakesink sync=false
//          (the recorder's AVI: frame headers, caption drawn on every picture)
//   peer:  filesrc ! avidemux ! <parser> ! avdec_<codec> (one thread)
//            ! videoconvert n-threads=1 ! BGRx ! fakesink sync=false
//          (the same pictures in a plain AVI)
//
// Files of 1,500 pictures, so that start-up does not count. The two sides
// alternate, round after round; each side's best round counts, in wall time
// and in the process's CPU time (every thread of both pipelines runs in this
// process, one pipeline at a time). Each module prints its ratios as lines
//
//   measure | ours | peer | ratio
//
// (pictures per second; ratio = ours / peer, above 1 means we are faster),
// and a line beginning with '#' that gives the peer pipeline and the
// machine's load. The caption and the bridge's copy of a picture are
// measured on their own below.
//
// Run from the build tree: bench/filters/filters_bench (plugins are taken
// from the build's filters/gst). NORVALE_FILTERS_BENCH_ROUNDS sets the rounds
// (default 5).
#include "filters/common/caption.h"
#include "tests/support/captionsetup.h"
#include "tests/support/recordings/recordings.h"

#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kW = 640, kH = 480, kFrames = 1500;

struct Module {
    const char* name;
    const char* recorderFourcc;  // with frame headers: ours
    const char* plainFourcc;     // without: the peer
    testrec::Codec codec;
    const char* element;
    const char* peer;  // the parser a user would put in front, and FFmpeg's decoder on one thread
};

const Module kModules[] = {
    {"Z264", "Z264", "H264", testrec::Codec::H264, "norvalez264dec", "h264parse ! avdec_h264 max-threads=1"},
    // avdec_mjpeg has no thread setting: FFmpeg's MJPEG decoder runs on one.
    {"ZIKD", "ZIKD", "MJPG", testrec::Codec::Mjpeg, "norvalezikddec", "jpegparse ! avdec_mjpeg"},
    {"ZKD3", "ZKD3", "DX50", testrec::Codec::Mpeg4, "norvalezkd3dec", "mpeg4videoparse ! avdec_mpeg4 max-threads=1"},
    {"Dravix", "ZXPG", "MJPG", testrec::Codec::Mjpeg, "norvaledravixdec", "jpegparse ! avdec_mjpeg"},
};

constexpr const char* kConvert = "videoconvert n-threads=1 ! video/x-raw,format=BGRx";
constexpr const char* kSink = "fakesink sync=false";

void Init()
{
    static bool done = [] {
        setenv("GST_PLUGIN_PATH", NORVALE_GST_PLUGIN_DIR, 1);
        const std::string reg = testrec::TempDir() + "/gst-bench-registry-" + std::to_string(getpid()) + ".bin";
        setenv("GST_REGISTRY_1_0", reg.c_str(), 1);
        gst_init(nullptr, nullptr);
        return true;
    }();
    (void)done;
}

// The two AVIs of a module: the recorder's and a plain one of the same
// pictures. Removed when the benchmark ends.
struct Files {
    std::string ours, plain;
    explicit Files(const Module& m)
    {
        testrec::RecordingSpec spec;
        spec.codec = m.codec;
        spec.width = kW;
        spec.height = kH;
        spec.frames = kFrames;
        spec.gop = 25;
        if (m.codec == testrec::Codec::Mjpeg)
            for (int i = 0; i < kFrames; ++i)
                spec.pictures.push_back({testrec::MakeJpeg(kW, kH, i), true});
        else
            spec.pictures = testrec::EncodePictures(m.codec, kW, kH, kFrames, spec.gop);
        spec.fourcc = m.recorderFourcc;
        ours = testrec::WriteTemp(std::string("bench-") + m.recorderFourcc + ".avi", testrec::MakeAvi(spec).bytes);
        spec.fourcc = m.plainFourcc;
        plain = testrec::WriteTemp(std::string("bench-plain-") + m.plainFourcc + ".avi", testrec::MakeAvi(spec).bytes);
    }
    ~Files()
    {
        if (!ours.empty())
            unlink(ours.c_str());
        if (!plain.empty())
            unlink(plain.c_str());
    }
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;
};

double CpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Run {
    double wall = -1, cpu = -1;  // seconds; negative on an error
    int pictures = 0;
};

GstPadProbeReturn CountBuffer(GstPad*, GstPadProbeInfo*, gpointer counter)
{
    ++*static_cast<int*>(counter);
    return GST_PAD_PROBE_OK;
}

// From PLAYING to EOS, counting the pictures that reach the sink.
Run RunPipeline(const std::string& description)
{
    Run r;
    GError* err = nullptr;
    GstElement* p = gst_parse_launch(description.c_str(), &err);
    if (!p) {
        if (err) {
            std::fprintf(stderr, "%s: %s\n", description.c_str(), err->message);
            g_error_free(err);
        }
        return r;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "sink");
    GstPad* pad = sink ? gst_element_get_static_pad(sink, "sink") : nullptr;
    if (pad)
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, CountBuffer, &r.pictures, nullptr);
    const double c0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    gst_element_set_state(p, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(p);
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, 300 * GST_SECOND,
                                                 GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSeconds() - c0;
    const bool ok = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
    if (msg)
        gst_message_unref(msg);
    gst_object_unref(bus);
    gst_element_set_state(p, GST_STATE_NULL);
    if (pad)
        gst_object_unref(pad);
    if (sink)
        gst_object_unref(sink);
    gst_object_unref(p);
    if (ok) {
        r.wall = wall;
        r.cpu = cpu;
    }
    return r;
}

int Rounds()
{
    const char* s = std::getenv("NORVALE_FILTERS_BENCH_ROUNDS");
    const int n = s ? std::atoi(s) : 0;
    return n > 0 ? n : 5;
}

std::string Load()
{
    double l[3] = {};
    if (getloadavg(l, 3) != 3)
        return "unknown";
    char b[64];
    std::snprintf(b, sizeof b, "%.2f %.2f %.2f", l[0], l[1], l[2]);
    return b;
}

void BM_Element(benchmark::State& state)
{
    Init();
    const Module& m = kModules[state.range(0)];
    const Files files(m);
    const std::string ours = "filesrc location=" + files.ours + " ! avidemux ! " + m.element +
                             " ! video/x-raw,format=BGRx ! " + kSink + " name=sink";
    const std::string peer = "filesrc location=" + files.plain + " ! avidemux ! " + m.peer + " ! " + kConvert + " ! " +
                             kSink + " name=sink";
    Run bestOurs, bestPeer;
    auto keepBest = [](Run& best, const Run& r) {
        if (best.wall < 0 || r.wall < best.wall)
            best.wall = r.wall;
        if (best.cpu < 0 || r.cpu < best.cpu)
            best.cpu = r.cpu;
        best.pictures = r.pictures;
    };
    const std::string loadBefore = Load();
    for (auto _ : state) {
        for (int i = 0, n = Rounds(); i < n; ++i) {
            // Alternate which side goes first, so neither always meets a warm cache.
            Run a, b;
            if (i % 2 == 0) {
                a = RunPipeline(ours);
                b = RunPipeline(peer);
            } else {
                b = RunPipeline(peer);
                a = RunPipeline(ours);
            }
            if (a.wall < 0 || b.wall < 0 || a.pictures != kFrames || b.pictures != kFrames) {
                std::fprintf(stderr, "%s: ours %d pictures, peer %d (of %d)\n", m.name, a.pictures, b.pictures,
                             kFrames);
                state.SkipWithError("a pipeline failed or lost pictures");
                return;
            }
            keepBest(bestOurs, a);
            keepBest(bestPeer, b);
        }
    }
    const double oursWall = kFrames / bestOurs.wall, peerWall = kFrames / bestPeer.wall;
    const double oursCpu = kFrames / bestOurs.cpu, peerCpu = kFrames / bestPeer.cpu;
    std::printf("# %s: %d pictures %dx%d, best of %d alternating rounds; peer: avidemux ! %s ! %s; "
                "load before %s, after %s\n",
                m.name, kFrames, kW, kH, Rounds(), m.peer, kConvert, loadBefore.c_str(), Load().c_str());
    std::printf("gst %s element, wall pictures/s | %.0f | %.0f | %.2f\n", m.name, oursWall, peerWall,
                oursWall / peerWall);
    std::printf("gst %s element, CPU pictures/s | %.0f | %.0f | %.2f\n", m.name, oursCpu, peerCpu,
                oursCpu / peerCpu);
    std::fflush(stdout);
    state.SetLabel(m.name);
    state.counters["ours_wall_fps"] = oursWall;
    state.counters["peer_wall_fps"] = peerWall;
    state.counters["wall_ratio"] = oursWall / peerWall;
    state.counters["ours_cpu_fps"] = oursCpu;
    state.counters["peer_cpu_fps"] = peerCpu;
    state.counters["cpu_ratio"] = oursCpu / peerCpu;
}
BENCHMARK(BM_Element)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The caption on a 640x480 RGB32 picture: text, rasterizing, blit.
void BM_Caption(benchmark::State& state)
{
    CFrameCaption cap(CreateFreeTypeRasterizer());
    SetUpYellowCaption(cap, kW, -kH, 32, MEDIASUBTYPE_RGB32, kW * 4);
    std::vector<uint8_t> frame(size_t(kW) * 4 * kH, 90);
    int64_t t = 1236236889000;
    const bool newText = state.range(0) != 0;
    for (auto _ : state) {
        // range 1: a new second every picture, the text changes each time, as at 1 fps;
        // range 0: the same text, as for the pictures within one second.
        const int64_t when = newText ? (t += 1000) : t;
        std::vector<uint8_t> h = testrec::MakeFrameHeader("ZIKD", true, kW, kH, when, "Camera 1", 1);
        char text[260];
        BuildCaptionText(h.data(), h.size(), text, sizeof text);
        cap.SetText(text, std::strlen(text));
        cap.Prepare();
        cap.Draw(frame.data(), frame.size());
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(BM_Caption)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The bridge's copy of the filter's picture into the output buffer, row by
// row (640x480 BGRx).
void BM_BridgeCopy(benchmark::State& state)
{
    std::vector<uint8_t> src(size_t(kW) * 4 * kH, 1), dst(src.size());
    for (auto _ : state) {
        for (int y = 0; y < kH; ++y)
            std::memcpy(dst.data() + size_t(y) * kW * 4, src.data() + size_t(y) * kW * 4, size_t(kW) * 4);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_BridgeCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
