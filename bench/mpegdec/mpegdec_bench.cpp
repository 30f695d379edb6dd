// Decoding to RGB32, single threaded: our library (which converts each
// macroblock as it is reconstructed) against libavcodec's mpeg4 decoder
// followed by libswscale to the same B G R 0 layout, on the same stream.
//
// BM_Ratio times both in the same iteration (CPU time of the calling thread,
// which does all the work of both: steadier than wall time on a busy machine)
// and reports
//   ours_ms, ffmpeg_ms   CPU milliseconds per picture
//   speedup              ffmpeg_ms / ours_ms (above 1: ours is faster)
// BM_Ours and BM_FFmpegSwscale give the usual per-iteration times of each.
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstring>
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

#include "mpegdec/mpegvideodecoder.h"
#include "tests/support/mpeg4/mpeg4_streams.h"

using namespace mpeg4test;

namespace {

constexpr int kPictures = 60;

struct BenchStream {
    EncodeOptions opt;
    std::vector<uint8_t> data;
    std::vector<VopSpan> vops;
};

// Stream by index: 0 CIF, 1 D1 (PAL), 2 720p, 3 D1 from Xvid with four vectors.
const BenchStream& Stream(int which)
{
    static std::map<int, BenchStream> cache;
    auto it = cache.find(which);
    if (it != cache.end())
        return it->second;
    BenchStream s;
    s.opt.frames = kPictures;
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
    return cache.emplace(which, std::move(s)).first->second;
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
    const BenchStream& s = Stream(static_cast<int>(state.range(0)));
    std::vector<uint8_t> a, b;
    double ours = 0, theirs = 0;
    long oursPictures = 0, theirPictures = 0;
    for (auto _ : state) {
        const double t0 = ThreadCpuMs();
        oursPictures += DecodeOurs(s, a, 1);
        const double t1 = ThreadCpuMs();
        theirPictures += DecodeFFmpeg(s, b);
        const double t2 = ThreadCpuMs();
        ours += t1 - t0;
        theirs += t2 - t1;
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
    }
    if (oursPictures <= 0 || theirPictures <= 0) {
        state.SkipWithError("a decoder delivered no pictures");
        return;
    }
    const double oursMs = ours / static_cast<double>(oursPictures);
    const double theirMs = theirs / static_cast<double>(theirPictures);
    state.counters["ours_ms"] = oursMs;
    state.counters["ffmpeg_ms"] = theirMs;
    state.counters["speedup"] = theirMs / oursMs;
    SetLabel(state, s);
}

// Second argument of BM_Ours: 0 scalar, 1 SSE2.
BENCHMARK(BM_Ours)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpegSwscale)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ratio)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
