/*
 * Wraps FFmpeg's libavcodec to encode and decode 8000 Hz mono 16-bit audio, and builds a
 * repeatable test signal. Both codec paths open their context through one helper that sets rate,
 * mono layout, S16 format and bits per code. Encoding sends whole frames, then flushes with a null
 * frame. Decoding sends the whole stream as one packet and collects every frame. Either returns an
 * empty vector when the codec is not found or will not open.
 */
#include "ffmpeg_audio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include <cmath>
#include <cstring>

namespace {

// Returns null when the codec is missing or avcodec_open2 fails, because avcodec_free_context
// nulls ctx. The bit rate follows the code width, for example 4 bits per code gives 32000.
AVCodecContext* OpenContext(const AVCodec* codec, int bitsPerCode)
{
    if (!codec)
        return nullptr;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = 8000;
    av_channel_layout_default(&ctx->ch_layout, 1);
    ctx->sample_fmt = AV_SAMPLE_FMT_S16;
    ctx->bits_per_coded_sample = bitsPerCode;
    ctx->bit_rate = 8000 * bitsPerCode;
    if (avcodec_open2(ctx, codec, nullptr) < 0)
        avcodec_free_context(&ctx);
    return ctx;
}

}  // namespace

std::vector<uint8_t> FfmpegEncode(const std::string& encoder, const std::vector<int16_t>& samples, int bitsPerCode)
{
    std::vector<uint8_t> out;
    AVCodecContext* ctx = OpenContext(avcodec_find_encoder_by_name(encoder.c_str()), bitsPerCode);
    if (!ctx)
        return out;
    // A codec reporting no fixed frame size gets 1024-sample frames.
    const int frameSize = ctx->frame_size > 0 ? ctx->frame_size : 1024;
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            out.insert(out.end(), pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    };
    // Only whole frames are sent, so a shorter tail is dropped. For example, 48000 samples in
    // 1024-sample frames make 46 frames and drop 896 samples.
    for (size_t pos = 0; pos + frameSize <= samples.size(); pos += frameSize) {
        frame->nb_samples = frameSize;
        frame->format = AV_SAMPLE_FMT_S16;
        frame->sample_rate = 8000;
        av_channel_layout_default(&frame->ch_layout, 1);
        av_frame_get_buffer(frame, 0);
        // Each S16 sample takes two bytes.
        std::memcpy(frame->data[0], samples.data() + pos, frameSize * 2);
        avcodec_send_frame(ctx, frame);
        av_frame_unref(frame);
        drain();
    }
    // The null frame ends the stream so the encoder releases its buffered bits, which the drain
    // then collects.
    avcodec_send_frame(ctx, nullptr);
    drain();
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return out;
}

std::vector<int16_t> FfmpegDecode(const std::string& decoder, const std::vector<uint8_t>& data, int bitsPerCode)
{
    std::vector<int16_t> out;
    av_log_set_level(AV_LOG_FATAL);  // a stream cut inside a code is the point of some tests
    AVCodecContext* ctx = OpenContext(avcodec_find_decoder_by_name(decoder.c_str()), bitsPerCode);
    if (!ctx)
        return out;
    AVPacket* pkt = av_packet_alloc();
    av_new_packet(pkt, static_cast<int>(data.size()));
    std::memcpy(pkt->data, data.data(), data.size());
    AVFrame* frame = av_frame_alloc();
    if (avcodec_send_packet(ctx, pkt) == 0) {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            const auto* s = reinterpret_cast<const int16_t*>(frame->data[0]);
            out.insert(out.end(), s, s + frame->nb_samples);
            av_frame_unref(frame);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return out;
}

std::vector<int16_t> TestSignal(size_t count, uint32_t seed)
{
    std::vector<int16_t> s(count);
    uint32_t r = seed;
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        // Each step of this linear congruential generator feeds its top 16 bits into noise of
        // about plus or minus 1000.
        r = r * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(r >> 16) / 65536.0 - 0.5) * 2000.0;
        // A loud tone, a sweep, silence gaps and a full-scale burst.
        double v = 9000.0 * std::sin(2 * M_PI * 440 * t) + 6000.0 * std::sin(2 * M_PI * (200 + 1500 * t) * t) + noise;
        // Every fourth half-second block is silent, for example samples 12000 to 15999.
        if ((i / 4000) % 4 == 3)
            v = 0;
        // This square burst overrides the silence. It alternates 8 samples at +32767 with 8 at
        // -32768, for example over samples 10000 to 11999.
        if ((i / 2000) % 7 == 5)
            v = (i % 16 < 8) ? 32767 : -32768;
        s[i] = static_cast<int16_t>(std::fmax(-32768.0, std::fmin(32767.0, v)));
    }
    return s;
}
