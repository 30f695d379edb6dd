// Pictures per second of our elements into fakesink sync=false, against the
// same pictures in a plain AVI through avdec_<codec> (max-threads=1 where it
// has the setting) ! videoconvert to BGRx, and against ffmpeg -threads 1 (a process of its own,
// its start included), as ratios. The caption and the bridge's copy of a
// 640x480 picture are measured on their own.
//
// Run from the build tree: bench/filters/filters_bench (plugins are taken
// from the build's filters/gst).
#include "filters/common/caption.h"
#include "tests/support/recordings/recordings.h"

#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kW = 640, kH = 480, kFrames = 100;

struct Module {
    const char* name;
    const char* recorderFourcc;  // with frame headers: ours
    const char* plainFourcc;     // without: avdec and ffmpeg
    testrec::Codec codec;
    const char* element;
    const char* avdec;  // with what it needs in front (no parsers here: avidemux's H.264 caps get the
                        // stream format set; avdec_mjpeg has no thread setting)
};

const Module kModules[] = {
    {"Z264", "Z264", "H264", testrec::Codec::H264, "norvalez264dec",
     "capssetter caps=\"video/x-h264,stream-format=byte-stream,alignment=au\" ! avdec_h264 max-threads=1"},
    {"ZIKD", "ZIKD", "MJPG", testrec::Codec::Mjpeg, "norvalezikddec", "avdec_mjpeg"},
    {"ZKD3", "ZKD3", "DX50", testrec::Codec::Mpeg4, "norvalezkd3dec", "avdec_mpeg4 max-threads=1"},
    {"Dravix", "ZXPG", "MJPG", testrec::Codec::Mjpeg, "norvaledravixdec", "avdec_mjpeg"},
};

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

// The two AVIs of a module: the recorder's and a plain one of the same pictures.
std::pair<std::string, std::string> Files(const Module& m)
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
    const std::string ours = testrec::WriteTemp(std::string("bench-") + m.recorderFourcc + ".avi", testrec::MakeAvi(spec).bytes);
    spec.fourcc = m.plainFourcc;
    const std::string plain = testrec::WriteTemp(std::string("bench-plain-") + m.plainFourcc + ".avi", testrec::MakeAvi(spec).bytes);
    return {ours, plain};
}

// Seconds a pipeline takes from PLAYING to EOS; negative on an error.
double RunPipeline(const std::string& description)
{
    GError* err = nullptr;
    GstElement* p = gst_parse_launch(description.c_str(), &err);
    if (!p) {
        if (err)
            g_error_free(err);
        return -1;
    }
    const auto t0 = std::chrono::steady_clock::now();
    gst_element_set_state(p, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(p);
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND,
                                                 GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const bool ok = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
    if (msg)
        gst_message_unref(msg);
    gst_object_unref(bus);
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
    return ok ? s : -1;
}

double RunCommand(const std::string& cmd)
{
    const auto t0 = std::chrono::steady_clock::now();
    const int st = std::system(cmd.c_str());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return st == 0 ? s : -1;
}

void BM_Element(benchmark::State& state)
{
    Init();
    const Module& m = kModules[state.range(0)];
    const auto [ours, plain] = Files(m);
    const std::string sink = " ! fakesink sync=false";
    double tOurs = 0, tAvdec = 0, tFfmpeg = 0;
    for (auto _ : state) {
        const double a = RunPipeline("filesrc location=" + ours + " ! avidemux ! " + m.element + sink);
        const double b = RunPipeline("filesrc location=" + plain + " ! avidemux ! " + m.avdec +
                                     " ! videoconvert ! video/x-raw,format=BGRx" + sink);
        const double c = RunCommand("ffmpeg -v error -threads 1 -i " + plain + " -pix_fmt bgr0 -f null - </dev/null");
        if (a < 0 || b < 0 || c < 0) {
            state.SkipWithError("a pipeline or ffmpeg failed");
            return;
        }
        tOurs += a;
        tAvdec += b;
        tFfmpeg += c;
    }
    const double n = double(state.iterations());
    state.SetLabel(m.name);
    state.counters["fps"] = kFrames * n / tOurs;
    state.counters["fps_avdec"] = kFrames * n / tAvdec;
    state.counters["fps_ffmpeg"] = kFrames * n / tFfmpeg;
    state.counters["vs_avdec"] = tAvdec / tOurs;
    state.counters["vs_ffmpeg"] = tFfmpeg / tOurs;
}
BENCHMARK(BM_Element)->DenseRange(0, 3)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The caption on a 640x480 RGB32 picture: text, rasterizing, blit.
void BM_Caption(benchmark::State& state)
{
    CFrameCaption cap(CreateFreeTypeRasterizer());
    VideoInfo vi;
    vi.bmiHeader.biWidth = kW;
    vi.bmiHeader.biHeight = -kH;
    vi.bmiHeader.biBitCount = 32;
    cap.SetPixelMode(CaptionModeFromSubtype(MEDIASUBTYPE_RGB32));
    cap.SetVideoInfo(vi);
    cap.SetStride(kW * 4);
    cap.SetColor(255, 255, 0);
    cap.SetBackgroundBox(true);
    std::vector<uint8_t> frame(size_t(kW) * 4 * kH, 90);
    const std::vector<uint8_t> header = testrec::MakeFrameHeader("ZIKD", true, kW, kH, 1236236889000, "Camera 1", 1);
    int64_t t = 1236236889000;
    for (auto _ : state) {
        // A new second every picture: the text changes each time, as at 1 fps.
        std::vector<uint8_t> h = testrec::MakeFrameHeader("ZIKD", true, kW, kH, t += 1000, "Camera 1", 1);
        char text[260];
        BuildCaptionText(h.data(), h.size(), text, sizeof text);
        cap.SetText(text, std::strlen(text));
        cap.Prepare();
        cap.Draw(frame.data(), frame.size());
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(BM_Caption)->Unit(benchmark::kMicrosecond);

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
