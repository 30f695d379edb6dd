// Independent reference decodes with FFmpeg's own decoders, for comparing
// the pictures the engine shows (by PSNR of the luma plane).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

#include "engine/player/kdplayer.h"
#include "tests/support/recordings/recordings.h"

namespace playertest {

// Luma planes (width x height bytes each) of every picture the decoder puts
// out, in output order; pictures are fed one access unit at a time, then the
// decoder is drained.
inline std::vector<std::vector<uint8_t>> ReferenceLuma(AVCodecID id, const std::vector<std::vector<uint8_t>>& units)
{
    std::vector<std::vector<uint8_t>> out;
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec)
        return out;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return out;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            std::vector<uint8_t> y(static_cast<size_t>(frame->width) * frame->height);
            for (int r = 0; r < frame->height; ++r)
                std::copy(frame->data[0] + r * frame->linesize[0], frame->data[0] + r * frame->linesize[0] + frame->width,
                          y.begin() + static_cast<size_t>(r) * frame->width);
            out.push_back(std::move(y));
        }
    };
    for (const auto& u : units) {
        av_new_packet(pkt, static_cast<int>(u.size()));
        std::copy(u.begin(), u.end(), pkt->data);
        avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        drain();
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return out;
}

// The same of a recording's pictures.
inline std::vector<std::vector<uint8_t>> ReferenceLuma(AVCodecID id, const std::vector<testrec::Picture>& pictures)
{
    std::vector<std::vector<uint8_t>> units;
    for (const auto& p : pictures)
        units.push_back(p.data);
    return ReferenceLuma(id, units);
}

// PSNR in dB of two luma planes of equal size (99 for identical planes).
inline double LumaPSNR(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return 0.0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    if (sum == 0)
        return 99.0;
    const double mse = sum / static_cast<double>(a.size());
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The luma plane of a packed YUY2 picture (Y0 U Y1 V).
inline std::vector<uint8_t> LumaOfYUY2(const std::vector<uint8_t>& yuy2)
{
    std::vector<uint8_t> y(yuy2.size() / 2);
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = yuy2[2 * i];
    return y;
}

// Luma (BT.601) of a BGR24 picture, rows `stride` bytes apart: studio range
// like MPEG-4 and H.264 pictures, or full range like JPEG pictures (as
// FFmpeg decodes them).
inline std::vector<uint8_t> LumaOfBGR(const uint8_t* data, int stride, int width, int height, bool bBottomUp,
                                      bool bFullRange)
{
    std::vector<uint8_t> y(static_cast<size_t>(width) * height);
    for (int r = 0; r < height; ++r) {
        const uint8_t* row = data + static_cast<size_t>(bBottomUp ? height - 1 - r : r) * stride;
        for (int x = 0; x < width; ++x) {
            const double b = row[3 * x], g = row[3 * x + 1], rr = row[3 * x + 2];
            const double v = bFullRange ? 0.299 * rr + 0.587 * g + 0.114 * b : 16.0 + 0.257 * rr + 0.504 * g + 0.098 * b;
            y[static_cast<size_t>(r) * width + x] = static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0));
        }
    }
    return y;
}

// The same of a snapshot (bottom-up, rows padded to 4 bytes); empty when the
// picture is shorter than its size says.
inline std::vector<uint8_t> LumaOfSnapshot(const SNAPSHOT_INFO& info, bool bFullRange)
{
    const int stride = ((info.nWidth * 3) + 3) & ~3;
    if (static_cast<int64_t>(stride) * info.nHeight > info.dwImageLength)
        return {};
    return LumaOfBGR(info.pImage, stride, info.nWidth, info.nHeight, true, bFullRange);
}

}  // namespace playertest
