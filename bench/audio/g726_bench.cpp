// G.726 decoding: our decoder against FFmpeg's on the same stream (ten
// seconds of FFmpeg-encoded audio per rate), fed in frames of 320 bytes as a
// recorder delivers them. Compare the two rows of each rate: the counter
// "x_realtime" says how many times faster than real time each decodes.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include "engine/decode/kdg726decoder.h"
#include "ffmpeg_audio.h"

#include <cstring>
#include <vector>

namespace {

constexpr int kSeconds = 10;
constexpr size_t kFrameBytes = 320;

const std::vector<uint8_t>& Stream(int bits)
{
    static std::vector<uint8_t> streams[6];
    if (streams[bits].empty())
        streams[bits] = FfmpegEncode("g726", TestSignal(8000 * kSeconds, 11), bits);
    return streams[bits];
}

void BM_OurG726(benchmark::State& state)
{
    const int bits = static_cast<int>(state.range(0));
    const auto& data = Stream(bits);
    std::vector<uint8_t> out(0x80000);
    for (auto _ : state) {
        CKDG726Decoder dec(0);
        dec.Initialize(1, 8000, bits);
        for (size_t pos = 0; pos < data.size(); pos += kFrameBytes) {
            const size_t n = std::min(kFrameBytes, data.size() - pos);
            benchmark::DoNotOptimize(dec.Decode(data.data() + pos, static_cast<int>(n), out.data(), 0x80000));
        }
    }
    state.counters["x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FfmpegG726(benchmark::State& state)
{
    const int bits = static_cast<int>(state.range(0));
    const auto& data = Stream(bits);
    const AVCodec* codec = avcodec_find_decoder_by_name("g726");
    av_log_set_level(AV_LOG_FATAL);  // 320-byte frames cut 24 and 40 kbit/s codes
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (auto _ : state) {
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->sample_rate = 8000;
        av_channel_layout_default(&ctx->ch_layout, 1);
        ctx->bits_per_coded_sample = bits;
        avcodec_open2(ctx, codec, nullptr);
        for (size_t pos = 0; pos < data.size(); pos += kFrameBytes) {
            const size_t n = std::min(kFrameBytes, data.size() - pos);
            av_new_packet(pkt, static_cast<int>(n));
            std::memcpy(pkt->data, data.data() + pos, n);
            avcodec_send_packet(ctx, pkt);
            av_packet_unref(pkt);
            while (avcodec_receive_frame(ctx, frame) == 0)
                av_frame_unref(frame);
        }
        avcodec_free_context(&ctx);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    state.counters["x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_OurG726)->DenseRange(2, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegG726)->DenseRange(2, 5)->Unit(benchmark::kMillisecond);

