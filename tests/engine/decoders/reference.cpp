/*
 * Implements the reference helpers declared in reference.h. ReferenceDecode opens one libavcodec
 * decoder and passes each packet through it in turn. It makes at most one receive call per packet
 * and converts each picture it gets to BGR24 through a fresh swscale context. PsnrBgr compares two
 * BGR pictures byte by byte. BgrToYuy2 and MakePattern produce input pictures for the raw
 * decoders.
 */
#include "reference.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>

namespace dectest {

std::vector<Bgr> ReferenceDecode(int codecId, const std::vector<std::vector<uint8_t>>& packets)
{
    std::vector<Bgr> out;
    const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(codecId));
    if (!codec)
        return out;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // One thread and low delay let the picture for a packet come out right after that packet is
    // sent, instead of some packets later.
    ctx->thread_count = 1;
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return out;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (const auto& p : packets) {
        // libavcodec expects AV_INPUT_BUFFER_PADDING_SIZE readable bytes after the data, so they
        // are zeroed here. The packet's size still counts only the real bytes.
        std::vector<uint8_t> buf(p.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::memcpy(buf.data(), p.data(), p.size());
        pkt->data = buf.data();
        pkt->size = static_cast<int>(p.size());
        Bgr pic;
        // There is one receive per packet. A packet that gives no picture still appends an empty
        // Bgr (width 0, no data), which keeps out[i] matched to packets[i].
        if (avcodec_send_packet(ctx, pkt) >= 0 && avcodec_receive_frame(ctx, frame) >= 0) {
            pic.width = frame->width;
            pic.height = frame->height;
            pic.stride = frame->width * 3;
            pic.data.resize(static_cast<size_t>(pic.stride) * pic.height);
            // The size of the picture is taken from the decoded frame. Full chroma interpolation
            // and accurate rounding give the slower but more exact conversion.
            SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                             frame->width, frame->height, AV_PIX_FMT_BGR24, SWS_BICUBIC | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND, nullptr,
                                             nullptr, nullptr);
            uint8_t* dst[4] = {pic.data.data(), nullptr, nullptr, nullptr};
            int dstStride[4] = {pic.stride, 0, 0, 0};
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
            sws_freeContext(sws);
            av_frame_unref(frame);
        }
        out.push_back(std::move(pic));
    }
    pkt->data = nullptr;
    pkt->size = 0;
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return out;
}

double PsnrBgr(const uint8_t* a, int strideA, const uint8_t* b, int strideB, int width, int height)
{
    double sse = 0;
    for (int y = 0; y < height; ++y) {
        // Only width × 3 bytes of each row are compared, so any stride padding is ignored.
        for (int x = 0; x < width * 3; ++x) {
            const double d = static_cast<double>(a[y * strideA + x]) - b[y * strideB + x];
            sse += d * d;
        }
    }
    // Identical pictures would mean a division by zero inside the logarithm, so 99 stands in for
    // that case.
    if (sse == 0)
        return 99;
    const double mse = sse / (static_cast<double>(width) * height * 3);
    // For example, an MSE of 1 gives 10 × log10(65025), which is about 48.1 dB.
    return 10 * std::log10(255.0 * 255.0 / mse);
}

std::vector<uint8_t> BgrToYuy2(const Bgr& p)
{
    std::vector<uint8_t> out(static_cast<size_t>(p.width) * 2 * p.height);
    SwsContext* sws = sws_getContext(p.width, p.height, AV_PIX_FMT_BGR24, p.width, p.height, AV_PIX_FMT_YUYV422,
                                     SWS_BICUBIC, nullptr, nullptr, nullptr);
    const uint8_t* src[4] = {p.data.data(), nullptr, nullptr, nullptr};
    int srcStride[4] = {p.stride, 0, 0, 0};
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {p.width * 2, 0, 0, 0};
    sws_scale(sws, src, srcStride, 0, p.height, dst, dstStride);
    sws_freeContext(sws);
    return out;
}

Bgr MakePattern(int width, int height, int seed, int stride)
{
    Bgr p;
    p.width = width;
    p.height = height;
    // A stride of zero or less means the rows are packed at width × 3 bytes.
    p.stride = stride > 0 ? stride : width * 3;
    p.data.assign(static_cast<size_t>(p.stride) * height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* px = p.data.data() + y * p.stride + x * 3;
            // Blue rises from 0 to 255 across the picture. For width 176, x = 175 gives 255. The
            // guard for width 1 avoids a division by zero.
            px[0] = static_cast<uint8_t>((x * 255) / (width > 1 ? width - 1 : 1));
            px[1] = static_cast<uint8_t>((y * 255) / (height > 1 ? height - 1 : 1));
            // Red wraps at 256, and each seed shifts it by 37.
            px[2] = static_cast<uint8_t>(((x + y) * 2 + seed * 37) & 0xFF);
            // Some 16 × 16 blocks get inverted blue and green set to 40, which gives sharp edges.
            // For example, with seed 1 the block at (6, 0) qualifies, because 6 + 0 + 1 = 7.
            if (((x / 16) + (y / 16) + seed) % 7 == 0) {
                px[0] = 255 - px[0];
                px[1] = 40;
            }
        }
    }
    return p;
}

}  // namespace dectest
