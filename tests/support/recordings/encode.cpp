// Picture encoding for the test recordings: JPEG through libjpeg-turbo,
// MPEG-4 Part 2 and H.264 through libavcodec.
#include "tests/support/recordings/recordings.h"

#include <cstdio>
#include <cstring>

#include <jpeglib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace testrec {

namespace {

// Pattern value of pixel (x, y) of picture `seed`: a diagonal gradient with a
// bright square that moves with the seed.
inline uint8_t Luma(int x, int y, int seed, int width, int height)
{
    // The square's side is a quarter of the shorter side plus one; for 64 x 48 that is 48 / 4 + 1
    // = 13.
    int sq = (width < height ? width : height) / 4 + 1;
    // The modulus keeps the square inside the picture: at width 64 it is 64 - 13 + 1 = 52, so seed
    // 5 puts it at x 15. When the picture is no wider than the square, the modulus is 1 and the
    // square stays at 0.
    int sx = (seed * 3) % (width > sq ? width - sq + 1 : 1);
    int sy = (seed * 2) % (height > sq ? height - sq + 1 : 1);
    if (x >= sx && x < sx + sq && y >= sy && y < sy + sq)
        return 235;
    // The masked sum runs 0..127, so the background stays between 16 and 143, below the square's
    // 235. Each seed shifts the gradient by 5, so consecutive pictures differ everywhere.
    return static_cast<uint8_t>(16 + ((x + y + seed * 5) & 0x7f));
}

}  // namespace

// Compresses height rows, each stride bytes after the previous one, into a JPEG held in memory.
// colorSpace is a libjpeg J_COLOR_SPACE value passed as an int, and a non-positive size gives an
// empty result.
std::vector<uint8_t> EncodeJpeg(const uint8_t* pixels, int stride, int width, int height, int components,
                                int colorSpace, int quality)
{
    std::vector<uint8_t> out;
    if (width <= 0 || height <= 0)
        return out;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // libjpeg's standard handler ends the process on a fatal error instead of returning here.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    // libjpeg allocates and grows mem itself and sets memSize when compression finishes; the
    // buffer is released with free below.
    jpeg_mem_dest(&cinfo, &mem, &memSize);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = static_cast<J_COLOR_SPACE>(colorSpace);
    // This must come after in_color_space, because the defaults pick the file's colour space and
    // sampling from it. For RGB or YCbCr input, the first component gets 2 x 2 sampling, which
    // gives 4:2:0.
    jpeg_set_defaults(&cinfo);
    // TRUE keeps the quantisation table entries within the 8-bit baseline range.
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        const size_t at = static_cast<size_t>(cinfo.next_scanline) * static_cast<size_t>(stride);
        // libjpeg's row type is not const, but it only reads the rows.
        JSAMPROW row = const_cast<JSAMPROW>(pixels + at);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The bytes are copied out before the compressor is destroyed and the buffer freed.
    out.assign(mem, mem + memSize);
    jpeg_destroy_compress(&cinfo);
    free(mem);
    return out;
}

// Grey pictures carry only the pattern. Colour pictures put the pattern in red, a left-to-right
// ramp in green and the inverted pattern in blue.
std::vector<uint8_t> MakeJpeg(int width, int height, int seed, int quality, bool grey)
{
    if (width <= 0 || height <= 0)
        return {};
    const int components = grey ? 1 : 3;
    const int stride = width * components;
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        uint8_t* row = &pixels[static_cast<size_t>(y) * static_cast<size_t>(stride)];
        for (int x = 0; x < width; ++x) {
            uint8_t l = Luma(x, y, seed, width, height);
            if (grey) {
                row[x] = l;
            } else {
                row[x * 3 + 0] = l;
                // The ramp spans 0..255, so at width 64 column 63 gets 255; the width-1 case
                // avoids dividing by zero.
                row[x * 3 + 1] = static_cast<uint8_t>((x * 255) / (width > 1 ? width - 1 : 1));
                row[x * 3 + 2] = static_cast<uint8_t>(255 - l);
            }
        }
    }
    return EncodeJpeg(pixels.data(), stride, width, height, components, grey ? JCS_GRAYSCALE : JCS_RGB, quality);
}

// Gives one Picture per packet the encoder emits, or nothing at all when any step fails.
static std::vector<Picture> EncodeAv(Codec codec, int width, int height, int count, int gop, const DrawPicture& draw,
                                     Range range)
{
    std::vector<Picture> pictures;
    av_log_set_level(AV_LOG_ERROR);
    // H.264 needs the libx264 encoder by name; without it the result is empty.
    const AVCodec* enc = codec == Codec::H264 ? avcodec_find_encoder_by_name("libx264")
                                              : avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!enc)
        return pictures;
    AVCodecContext* ctx = avcodec_alloc_context3(enc);
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    bool ok = ctx && frame && pkt;
    if (ok) {
        ctx->width = width;
        ctx->height = height;
        ctx->time_base = AVRational{1, 25};
        ctx->framerate = AVRational{25, 1};
        ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        ctx->color_range = range == Range::Full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
        // A gop of zero or less becomes 1, so every picture is a key picture. Setting keyint_min
        // to the same value fixes the key interval.
        ctx->gop_size = gop > 0 ? gop : 1;
        ctx->keyint_min = ctx->gop_size;
        // With no B pictures, packets leave in the order pictures enter.
        ctx->max_b_frames = 0;
        ctx->thread_count = 1;
        ctx->bit_rate = 400000;
        if (codec == Codec::H264) {
            av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
            av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
            char params[128];
            // repeat-headers writes the stream headers before every key picture, so each one
            // decodes on its own. scenecut=0 stops x264 from adding key pictures of its own.
            std::snprintf(params, sizeof params, "repeat-headers=1:scenecut=0:keyint=%d:min-keyint=%d:bframes=0",
                          ctx->gop_size, ctx->gop_size);
            av_opt_set(ctx->priv_data, "x264-params", params, 0);
        }
        ok = avcodec_open2(ctx, enc, nullptr) == 0;
    }
    if (ok) {
        frame->format = ctx->pix_fmt;
        frame->color_range = ctx->color_range;
        frame->width = width;
        frame->height = height;
        ok = av_frame_get_buffer(frame, 0) == 0;
    }
    // Collects every packet that is ready. The key flag comes from the packet, not from the
    // requested picture type.
    auto drain = [&]() {
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            Picture p;
            p.data.assign(pkt->data, pkt->data + pkt->size);
            p.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
            pictures.push_back(std::move(p));
            av_packet_unref(pkt);
        }
    };
    for (int i = 0; ok && i < count; ++i) {
        // The encoder may still hold the previous picture's buffer, so a fresh one is obtained
        // before drawing.
        if (av_frame_make_writable(frame) != 0) {
            ok = false;
            break;
        }
        draw(i, PlanarPicture{frame->data[0], frame->data[1], frame->data[2], frame->linesize[0], frame->linesize[1],
                              width, height});
        frame->pts = i;
        frame->pict_type = (i % ctx->gop_size == 0) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (avcodec_send_frame(ctx, frame) != 0) {
            ok = false;
            break;
        }
        drain();
    }
    if (ok) {
        // An empty frame flushes the encoder, and the last drain picks up the packets it held
        // back.
        avcodec_send_frame(ctx, nullptr);
        drain();
    }
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    // A failure midway discards the packets already made.
    if (!ok)
        pictures.clear();
    return pictures;
}

std::vector<Picture> EncodePictures(Codec codec, int width, int height, int count, int gop, Range range)
{
    std::vector<Picture> pictures;
    if (width <= 0 || height <= 0 || count <= 0)
        return pictures;
    if (codec == Codec::Mjpeg) {
        for (int i = 0; i < count; ++i)
            pictures.push_back(Picture{MakeJpeg(width, height, i), true});
        return pictures;
    }
    // The chroma planes are (w + 1) / 2 by (h + 1) / 2. U rises along x within 128..159 and V
    // falls along y within 97..128, both moving with the picture number.
    return EncodeAv(codec, width, height, count, gop, [](int i, const PlanarPicture& p) {
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                p.y[y * p.yStride + x] = Luma(x, y, i, p.width, p.height);
        for (int y = 0; y < (p.height + 1) / 2; ++y)
            for (int x = 0; x < (p.width + 1) / 2; ++x) {
                p.u[y * p.uvStride + x] = static_cast<uint8_t>(128 + ((x + i) & 31));
                p.v[y * p.uvStride + x] = static_cast<uint8_t>(128 - ((y + i) & 31));
            }
    }, range);
}

std::vector<Picture> EncodeDrawnPictures(Codec codec, int width, int height, int count, int gop,
                                         const DrawPicture& draw, int jpegQuality, Range range)
{
    std::vector<Picture> pictures;
    if (width <= 0 || height <= 0 || count <= 0 || !draw)
        return pictures;
    if (codec != Codec::Mjpeg)
        return EncodeAv(codec, width, height, count, gop, draw, range);
    // Odd sizes are refused because the chroma planes are exactly half the picture in each
    // direction.
    if (((width | height) & 1) != 0)
        return pictures;
    // JPEG: the planes drawn, then handed to libjpeg-turbo as packed YCbCr
    // (each chroma sample covering its 2 x 2 pixels), which it subsamples
    // back to 4:2:0.
    const int cw = width / 2;
    std::vector<uint8_t> y(size_t(width) * size_t(height)), u(size_t(cw) * size_t(height / 2)), v(u.size());
    std::vector<uint8_t> packed(size_t(width) * size_t(height) * 3);
    for (int i = 0; i < count; ++i) {
        // The luma stride is the width and the chroma stride is cw; the planes have no padding.
        draw(i, PlanarPicture{y.data(), u.data(), v.data(), width, cw, width, height});
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) {
                uint8_t* px = &packed[(size_t(r) * size_t(width) + size_t(c)) * 3];
                px[0] = y[size_t(r) * size_t(width) + size_t(c)];
                // Each chroma sample is spread over its 2 x 2 block: pixel row 3, column 5 reads
                // chroma row 1, column 2.
                px[1] = u[size_t(r / 2) * size_t(cw) + size_t(c / 2)];
                px[2] = v[size_t(r / 2) * size_t(cw) + size_t(c / 2)];
            }
        std::vector<uint8_t> jpeg = EncodeJpeg(packed.data(), width * 3, width, height, 3, JCS_YCbCr, jpegQuality);
        if (jpeg.empty())
            return {};
        pictures.push_back(Picture{std::move(jpeg), true});
    }
    return pictures;
}

// Decodes each picture with the decoder for codecId and converts every frame it yields to pixFmt.
// Each frame becomes rows of width * bytesPerPixel bytes with no gap between them.
std::vector<std::vector<uint8_t>> DecodePacked(int codecId, const std::vector<Picture>& pics, int width, int height,
                                               int pixFmt, int bytesPerPixel)
{
    std::vector<std::vector<uint8_t>> out;
    const AVCodec* codec = avcodec_find_decoder(AVCodecID(codecId));
    if (!codec)
        return out;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* fr = av_frame_alloc();
    SwsContext* sws = nullptr;
    const size_t size = size_t(width) * size_t(bytesPerPixel) * size_t(height);
    for (const auto& p : pics) {
        std::vector<uint8_t> data(p.data);
        // libavcodec reads past the packet's end, so zeroed padding is appended; pkt->size still
        // counts only the real bytes.
        data.resize(p.data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        pkt->data = data.data();
        pkt->size = int(p.data.size());
        avcodec_send_packet(ctx, pkt);
        // A packet can yield no frame or several; each frame is converted as it comes.
        while (avcodec_receive_frame(ctx, fr) == 0) {
            // The cached context is reused as long as the source format and sizes stay the same.
            sws = sws_getCachedContext(sws, width, height, AVPixelFormat(fr->format), width, height,
                                       AVPixelFormat(pixFmt), SWS_BILINEAR, nullptr, nullptr, nullptr);
            // swscale may write a little past the last row.
            std::vector<uint8_t> pic(size + 64);
            uint8_t* dst[4] = {pic.data()};
            int ls[4] = {width * bytesPerPixel};
            sws_scale(sws, fr->data, fr->linesize, 0, height, dst, ls);
            // The slack used by sws_scale is cut off, leaving exactly width x height pixels.
            pic.resize(size);
            out.push_back(std::move(pic));
        }
    }
    sws_freeContext(sws);
    av_frame_free(&fr);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return out;
}

}  // namespace testrec
