// Transcoding MPEG-4 Part 2 to MPEG-1, pictures per second, single threaded:
// our library (its MPEG-4 reader with the MPEG-1 back end: syntax re-coded,
// nothing decoded to pixels) against what ffmpeg -c:v mpeg1video does with
// the same stream (libavcodec's mpeg4 decoder and mpeg1video encoder at the
// same fixed quantiser, no B pictures). BM_TranscodeRatio reports
// FFmpeg's time / ours.
#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "mpegdec/mpegvideodecoder.h"
#include "tests/support/mpeg4/mpeg4_streams.h"

using namespace mpeg4test;

namespace {

struct Input {
    std::vector<uint8_t> stream;
    std::vector<VopSpan> vops;
    int width, height, quant;
};

// Builds the three test streams on the first call only, as a function-local static, so every
// benchmark and every range value shares them. Index 0, 1 and 2 select 352x288, 720x576 and
// 1280x720; `at` throws for any other index.
const Input& Stream(int index)
{
    static std::vector<Input> inputs = [] {
        std::vector<Input> v;
        // Each size makes one 60-picture stream at quantiser 4, and that quantiser is stored in
        // the Input for FFmpeg's encoder.
        const int sizes[3][2] = {{352, 288}, {720, 576}, {1280, 720}};
        for (const auto& s : sizes) {
            EncodeOptions o;
            o.width = s[0];
            o.height = s[1];
            o.frames = 60;
            o.gop = 30;
            o.quant = 4;
            Input in{EncodeStream(o), {}, s[0], s[1], o.quant};
            // If this throws, `inputs` is left uninitialised, so the next call to Stream runs the
            // lambda again.
            if (in.stream.empty())
                throw std::runtime_error("encode failed");
            in.vops = SplitVops(in.stream);
            v.push_back(std::move(in));
        }
        return v;
    }();
    return inputs.at(static_cast<size_t>(index));
}

// One pass of our transcoder; returns the bytes written.
size_t Ours(const Input& in, std::vector<uint8_t>& out)
{
    // A new decoder is created and destroyed on each pass, so the timed pass includes setup and
    // teardown.
    CMpegVideoDecoder* dec = nullptr;
    CreateMpegVideoDecoder(&dec, MPEG_STREAM_MPEG4, 0, 0, nullptr);
    MpegStreamSettings settings{};
    int32_t hb = 0, used = 0;
    // Headers are read from the first span's whole unit, from `start` over `UnitLength`, before
    // any picture is transcoded.
    dec->DecodeHeaders(&settings, &hb, nullptr, &used, in.stream.data() + in.vops[0].start,
                       static_cast<uint32_t>(in.vops[0].UnitLength()));
    MpegOutputArea area{0, 0, 0, 0, 0};
    dec->SetOutputFormat(MPEG_OUTPUT_YUY2, 0, 2, &area, nullptr, 0, nullptr, -1); // no pixels: syntax only
    // Lets the decoder write up to `out.size()` bytes into `out`; the callers pass 8 MiB (8 <<
    // 20).
    dec->SetWriteBufferSize(static_cast<uint32_t>(out.size()));
    size_t total = 0;
    for (const VopSpan& v : in.vops) {
        int32_t counts[4] = {};
        double t = 0;
        // Only the picture part of each span is passed in, from `vop` over `VopLength`, and `out`
        // is reused for every picture.
        dec->DecodeFrame(&t, nullptr, 0, 0, nullptr, static_cast<uint32_t>(v.VopLength()), counts, out.data(),
                         nullptr, in.stream.data() + v.vop);
        // `counts[1]` is added as this picture's output size, and zero or negative counts add
        // nothing; for example 1200, 0 and 900 give 2100.
        total += counts[1] > 0 ? static_cast<size_t>(counts[1]) : 0;
    }
    DestroyMpegVideoDecoder(dec);
    return total;
}

// Decodes each unit with libavcodec and feeds every decoded frame straight into the MPEG-1
// encoder. Returns the total size of all encoded packets.
size_t FFmpeg(const Input& in)
{
    const AVCodec* dcodec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    const AVCodec* ecodec = avcodec_find_encoder(AV_CODEC_ID_MPEG1VIDEO);
    AVCodecContext* d = avcodec_alloc_context3(dcodec);
    AVCodecContext* e = avcodec_alloc_context3(ecodec);
    d->thread_count = 1;
    avcodec_open2(d, dcodec, nullptr);
    e->width = in.width;
    e->height = in.height;
    e->time_base = AVRational{1, 25};
    e->framerate = AVRational{25, 1};
    e->pix_fmt = AV_PIX_FMT_YUV420P;
    e->gop_size = 30;
    e->max_b_frames = 0;
    e->thread_count = 1;
    // Fixes the quantiser through lambda: for quant 4 that is `FF_QP2LAMBDA * 4`, which is 472.
    e->flags |= AV_CODEC_FLAG_QSCALE;
    e->global_quality = FF_QP2LAMBDA * in.quant;
    avcodec_open2(e, ecodec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVPacket* outPkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    size_t total = 0;
    int64_t pts = 0;
    // Sends one frame, or nullptr to flush, then collects every packet ready and adds up their
    // sizes.
    auto encode = [&](AVFrame* f) {
        avcodec_send_frame(e, f);
        while (avcodec_receive_packet(e, outPkt) == 0) {
            total += static_cast<size_t>(outPkt->size);
            av_packet_unref(outPkt);
        }
    };
    // Drains every frame the decoder has ready and stamps it with the next pts. Setting
    // `pict_type` to NONE leaves the picture type to the encoder's own `gop_size` and
    // `max_b_frames` rather than the decoder's type.
    auto drain = [&]() {
        while (avcodec_receive_frame(d, frame) == 0) {
            frame->pts = pts++;
            frame->quality = e->global_quality;
            frame->pict_type = AV_PICTURE_TYPE_NONE;
            encode(frame);
            av_frame_unref(frame);
        }
    };
    for (const VopSpan& v : in.vops) {
        av_new_packet(pkt, static_cast<int>(v.UnitLength()));
        std::copy_n(in.stream.data() + v.start, v.UnitLength(), pkt->data);
        avcodec_send_packet(d, pkt);
        av_packet_unref(pkt);
        drain();
    }
    // The decoder is flushed and drained before the encoder is flushed, so every decoded picture
    // is encoded before the encoder finishes.
    avcodec_send_packet(d, nullptr);
    drain();
    encode(nullptr);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    av_packet_free(&outPkt);
    avcodec_free_context(&d);
    avcodec_free_context(&e);
    return total;
}

void BM_TranscodeOurs(benchmark::State& state)
{
    const Input& in = Stream(static_cast<int>(state.range(0)));
    std::vector<uint8_t> out(8 << 20);
    size_t bytes = 0;
    for (auto _ : state)
        bytes = Ours(in, out);
    // The value is multiplied by the iteration count and divided by the time. For example, 60
    // pictures over 3 iterations in 0.9 s gives 200 pictures/s.
    state.counters["pictures/s"] =
        benchmark::Counter(static_cast<double>(in.vops.size()), benchmark::Counter::kIsIterationInvariantRate);
    // Holds only the last iteration's total.
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_TranscodeFFmpeg(benchmark::State& state)
{
    const Input& in = Stream(static_cast<int>(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state)
        bytes = FFmpeg(in);
    state.counters["pictures/s"] =
        benchmark::Counter(static_cast<double>(in.vops.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = static_cast<double>(bytes);
}

// Both in the same run, alternating, best of the repetitions each.
void BM_TranscodeRatio(benchmark::State& state)
{
    const Input& in = Stream(static_cast<int>(state.range(0)));
    std::vector<uint8_t> out(8 << 20);
    // 1e30 stands for no time yet, so the first measured pass always replaces it.
    double best[2] = {1e30, 1e30};
    for (auto _ : state) {
        // Ours always runs first, then FFmpeg, on the same stream.
        for (int k = 0; k < 2; ++k) {
            const auto t0 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(k == 0 ? Ours(in, out) : FFmpeg(in));
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            best[k] = std::min(best[k], s);
        }
    }
    state.counters["ours_fps"] = static_cast<double>(in.vops.size()) / best[0];
    state.counters["ffmpeg_fps"] = static_cast<double>(in.vops.size()) / best[1];
    // Above 1 means ours is faster: a best of 0.2 s for ours and 0.5 s for FFmpeg gives 2.5.
    state.counters["ratio"] = best[1] / best[0];
}

} // namespace

BENCHMARK(BM_TranscodeOurs)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranscodeFFmpeg)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
// Three iterations, so each best is the minimum of three passes.
BENCHMARK(BM_TranscodeRatio)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3);
