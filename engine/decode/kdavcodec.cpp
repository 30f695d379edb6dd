#include "engine/decode/kdavcodec.h"

#include "recording/streamtypes.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/core/trace.h"
#if NORVALE_HAVE_MPEGDEC
#include "mpegdec/mpegdsp.h"
#endif

namespace {

// libavcodec's messages (damaged pictures and the like) go to the trace sink,
// never to the terminal.
extern "C" void AVLogToTrace(void* avcl, int level, const char* fmt, va_list args)
{
    if (level > AV_LOG_WARNING || !TraceEnabled())
        return;
    char line[1024];
    int printPrefix = 1;
    av_log_format_line(avcl, level, fmt, args, line, sizeof line, &printPrefix);
    TraceF("libavcodec: %s", line);
}

void InstallLogHandler()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(AVLogToTrace); });
}

} // namespace

CKDAVCodec::~CKDAVCodec()
{
    Close();
}

bool CKDAVCodec::Open(int codecId, bool bLowDelay)
{
    Close();
    InstallLogHandler();
    const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(codecId));
    if (!codec)
        return false;
    m_pCtx = avcodec_alloc_context3(codec);
    m_pFrame = av_frame_alloc();
    m_pNext = av_frame_alloc();
    m_pPacket = av_packet_alloc();
    if (!m_pCtx || !m_pFrame || !m_pNext || !m_pPacket) {
        Close();
        return false;
    }
    m_pCtx->thread_count = 1;
    if (bLowDelay)
        m_pCtx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(m_pCtx, codec, nullptr) < 0) {
        Close();
        return false;
    }
    return true;
}

void CKDAVCodec::Close()
{
    if (m_pCtx)
        avcodec_free_context(&m_pCtx);
    if (m_pFrame)
        av_frame_free(&m_pFrame);
    if (m_pNext)
        av_frame_free(&m_pNext);
    if (m_pPacket)
        av_packet_free(&m_pPacket);
    if (m_pPlanes)
        av_frame_free(&m_pPlanes);
    if (m_pSws) {
        sws_freeContext(m_pSws);
        m_pSws = nullptr;
    }
    av_freep(&m_pScratch);
    m_nScratchSize = 0;
}

void CKDAVCodec::Flush()
{
    if (m_pCtx)
        avcodec_flush_buffers(m_pCtx);
}

CKDAVCodec::Result CKDAVCodec::Decode(const uint8_t* data, int length)
{
    if (!m_pCtx || !data || length <= 0)
        return RESULT_ERROR;
    try {
        m_input.resize(static_cast<size_t>(length) + AV_INPUT_BUFFER_PADDING_SIZE);
    } catch (const std::bad_alloc&) {
        return RESULT_ERROR;
    }
    std::memcpy(m_input.data(), data, static_cast<size_t>(length));
    std::memset(m_input.data() + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    av_packet_unref(m_pPacket);
    m_pPacket->data = m_input.data();
    m_pPacket->size = length;

    int ret = avcodec_send_packet(m_pCtx, m_pPacket);
    if (ret == AVERROR(EAGAIN)) {
        // A picture is waiting: take it out first, then the packet goes in.
        const int waiting = avcodec_receive_frame(m_pCtx, m_pNext);
        av_frame_unref(m_pNext);
        if (waiting < 0)
            return RESULT_ERROR;
        ret = avcodec_send_packet(m_pCtx, m_pPacket);
    }
    m_pPacket->data = nullptr;
    m_pPacket->size = 0;
    if (ret < 0)
        return RESULT_ERROR;
    // Into a frame of its own, so that the picture before stays until a new
    // one replaces it.
    ret = avcodec_receive_frame(m_pCtx, m_pNext);
    if (ret == AVERROR(EAGAIN))
        return RESULT_NO_PICTURE;
    if (ret < 0)
        return RESULT_ERROR;
    if (m_pNext->decode_error_flags != 0 || (m_pNext->flags & AV_FRAME_FLAG_CORRUPT)) {
        av_frame_unref(m_pNext);
        return RESULT_ERROR;
    }
    av_frame_unref(m_pFrame);
    av_frame_move_ref(m_pFrame, m_pNext);
    return RESULT_PICTURE;
}

long long CKDAVCodec::RequiredBytes(int outputFormat, int width, int height, int pitch)
{
    const long long row = OutputFormatRowBytes(outputFormat, width);
    if (row == 0 || height <= 0 || pitch < row)
        return 0;
    return static_cast<long long>(pitch) * (height - 1) + row;
}

namespace {

// The full-range JPEG variants are described by their plain format plus the range.
AVPixelFormat PlainFormat(AVPixelFormat f, bool* fullRange)
{
    *fullRange = false;
    switch (f) {
    case AV_PIX_FMT_YUVJ420P: *fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: *fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: *fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: *fullRange = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: *fullRange = true; return AV_PIX_FMT_YUV411P;
    default: return f;
    }
}

} // namespace

bool CKDAVCodec::PrepareScaler(int width, int height, int srcFormat, int dstFormat, int flags, bool fullRange)
{
    // The same conversion as the last one keeps its context and tables:
    // setting the colour details builds the tables anew each time.
    const ScalerKey key{width, height, srcFormat, dstFormat, flags, fullRange};
    if (m_pSws && m_scalerKey == key)
        return true;
    m_pSws = sws_getCachedContext(m_pSws, width, height, static_cast<AVPixelFormat>(srcFormat), width, height,
                                  static_cast<AVPixelFormat>(dstFormat), flags, nullptr, nullptr, nullptr);
    if (!m_pSws)
        return false;
    const int* coeffs = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(m_pSws, coeffs, fullRange ? 1 : 0, coeffs, 0, 0, 1 << 16, 1 << 16);
    m_scalerKey = key;
    return true;
}

bool CKDAVCodec::Convert(const AVFrame* pic, int outputFormat, int width, int height, uint8_t* dst, int pitch,
                         int dstSize)
{
    if (!pic || !dst || pic->width != width || pic->height != height)
        return false;
    AVPixelFormat dstFmt;
    switch (static_cast<uint32_t>(outputFormat)) {
    case OUTPUT_FORMAT_RGB24: dstFmt = AV_PIX_FMT_BGR24; break;
    // BGRA, not BGR0: the same bytes (the fourth one 0xFF), but libswscale
    // has its vector converters for BGRA only.
    case OUTPUT_FORMAT_RGB32: dstFmt = AV_PIX_FMT_BGRA; break;
    case OUTPUT_FORMAT_YUY2: dstFmt = AV_PIX_FMT_YUYV422; break;
    default: return false;
    }
    const long long need = RequiredBytes(outputFormat, width, height, pitch);
    if (need == 0 || need > dstSize)
        return false;
    bool fullRange = pic->color_range == AVCOL_RANGE_JPEG;
    bool jpegFormat = false;
    const AVPixelFormat srcFmt = PlainFormat(static_cast<AVPixelFormat>(pic->format), &jpegFormat);
    fullRange = fullRange || jpegFormat;
    m_bWroteFullRange = fullRange;
    // YUY2 (the pictures backward play decodes in the producer) keeps the
    // samples as decoded, in their own range: the raw YUY2 decoder, told the
    // range, converts them as play converts the picture. From 4:2:0,
    // libswscale's direct packer with point sampling gives each chroma row
    // to the two rows it covers, as every 4:2:0 to RGB conversion here takes
    // it, so that the 4:2:0 picture can be taken back out exactly (its
    // bilinear path mixes neighbouring chroma rows: up to 61 levels apart at
    // a colour's edge). An odd width's last pixel gets its pair's chroma.
    const bool yuy2 = dstFmt == AV_PIX_FMT_YUYV422;
#if NORVALE_HAVE_MPEGDEC
    // Limited-range 4:2:0 to RGB (H.264, the MPEG-4 stand-in) in AVX2 where
    // the processor has it: BT.601 within one level of the exact formula,
    // closer to libswscale's accurate path than its fast path is (43 against
    // 42 dB on the decoder tests' H.264 pictures) in two thirds of the fast
    // path's time (720x480: 76 against 118 us).
    if (srcFmt == AV_PIX_FMT_YUV420P && !fullRange && !yuy2 && width % 16 == 0 && pic->linesize[0] > 0 &&
        pic->linesize[1] > 0 && pic->linesize[1] == pic->linesize[2] && pitch > 0 && MpegHaveAvx2()) {
        MpegConvertBt601Avx2(pic->data[0], pic->linesize[0], pic->data[1], pic->data[2], pic->linesize[1], dst,
                             pitch, width, height, dstFmt == AV_PIX_FMT_BGRA ? 5 : 3);
        return true;
    }
#endif
    // Other 4:2:0 pictures (full range, other widths, processors without
    // AVX2) take libswscale's direct converter, at a fraction of the exact
    // path's time: against an independent decode an H.264 picture's luma
    // moves from 39.9 to 39.6 dB.
    // Other layouts keep the exact path.
    int flags = SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
    if (srcFmt == AV_PIX_FMT_YUV420P)
        flags = yuy2 ? SWS_POINT : SWS_BILINEAR;
    if (!PrepareScaler(width, height, srcFmt, dstFmt, flags, fullRange && !yuy2))
        return false;
    const bool aligned = reinterpret_cast<uintptr_t>(dst) % 16 == 0 && pitch % 16 == 0;
    const bool direct = aligned && static_cast<long long>(pitch) * height + kConvertSlack <= dstSize;
    // A 4:2:0 picture of even height and width a multiple of 8 takes
    // libswscale's unscaled converter to RGB, which writes each pair of rows
    // from its own luma and chroma rows and nothing past a row's last pixel:
    // all rows but the last two go straight into dst, and only those two
    // through the padded buffer (an output buffer without slack, such as a
    // filter's).
    const bool rgb = dstFmt == AV_PIX_FMT_BGRA || dstFmt == AV_PIX_FMT_BGR24;
    const int tail = !direct && aligned && rgb && srcFmt == AV_PIX_FMT_YUV420P && flags == SWS_BILINEAR &&
                             height % 2 == 0 && height > 2 && width % 8 == 0
                         ? 2
                         : height;
    const int head = direct ? height : height - tail;
    const uint8_t* const* src = pic->data;
    if (head > 0) {
        uint8_t* dstPlanes[4] = {dst, nullptr, nullptr, nullptr};
        int dstStrides[4] = {pitch, 0, 0, 0};
        if (sws_scale(m_pSws, src, pic->linesize, 0, head, dstPlanes, dstStrides) != head)
            return false;
    }
    if (direct)
        return true;
    const long long row = need - static_cast<long long>(pitch) * (height - 1);
    const int outPitch = static_cast<int>((row + 63) & ~63LL);
    const size_t bytes = static_cast<size_t>(outPitch) * static_cast<size_t>(tail) + kConvertSlack;
    if (bytes > m_nScratchSize) {
        av_freep(&m_pScratch);
        m_nScratchSize = 0;
        m_pScratch = static_cast<uint8_t*>(av_malloc(bytes));
        if (!m_pScratch)
            return false;
        m_nScratchSize = bytes;
    }
    // The remaining rows as a picture of their own, from their first row
    // (4:2:0: chroma rows are half as many).
    const uint8_t* tailPlanes[4] = {src[0], src[1], src[2], src[3]};
    if (head > 0) {
        tailPlanes[0] += static_cast<ptrdiff_t>(head) * pic->linesize[0];
        tailPlanes[1] += static_cast<ptrdiff_t>(head / 2) * pic->linesize[1];
        tailPlanes[2] += static_cast<ptrdiff_t>(head / 2) * pic->linesize[2];
    }
    uint8_t* outPlanes[4] = {m_pScratch, nullptr, nullptr, nullptr};
    int outStrides[4] = {outPitch, 0, 0, 0};
    if (sws_scale(m_pSws, tailPlanes, pic->linesize, 0, tail, outPlanes, outStrides) != tail)
        return false;
    for (int y = 0; y < tail; ++y)
        std::memcpy(dst + static_cast<size_t>(head + y) * pitch, m_pScratch + static_cast<size_t>(y) * outPitch,
                    static_cast<size_t>(row));
    return true;
}

bool CKDAVCodec::ConvertPlanar420(const uint8_t* y, int yStride, const uint8_t* u, const uint8_t* v, int cStride,
                                  int width, int height, bool fullRange, int outputFormat, uint8_t* dst, int pitch,
                                  int dstSize)
{
    if (!y || !u || !v || width <= 0 || height <= 0 || yStride < width || cStride < (width + 1) / 2)
        return false;
    if (!m_pPlanes && !(m_pPlanes = av_frame_alloc()))
        return false;
    m_pPlanes->format = AV_PIX_FMT_YUV420P;
    m_pPlanes->width = width;
    m_pPlanes->height = height;
    m_pPlanes->color_range = fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    m_pPlanes->data[0] = const_cast<uint8_t*>(y);
    m_pPlanes->data[1] = const_cast<uint8_t*>(u);
    m_pPlanes->data[2] = const_cast<uint8_t*>(v);
    m_pPlanes->linesize[0] = yStride;
    m_pPlanes->linesize[1] = cStride;
    m_pPlanes->linesize[2] = cStride;
    const bool ok = Convert(m_pPlanes, outputFormat, width, height, dst, pitch, dstSize);
    m_pPlanes->data[0] = m_pPlanes->data[1] = m_pPlanes->data[2] = nullptr;
    return ok;
}

namespace {

bool PackedPixelFormat(int outputFormat, AVPixelFormat* f)
{
    switch (static_cast<uint32_t>(outputFormat)) {
    case OUTPUT_FORMAT_RGB24: *f = AV_PIX_FMT_BGR24; return true;
    case OUTPUT_FORMAT_RGB32: *f = AV_PIX_FMT_BGR0; return true;
    case OUTPUT_FORMAT_YUY2: *f = AV_PIX_FMT_YUYV422; return true;
    default: return false;
    }
}

} // namespace

bool CKDAVCodec::ConvertPacked(const uint8_t* src, int srcStride, int srcFormat, int width, int height, uint8_t* dst,
                               int dstPitch, int dstFormat)
{
    AVPixelFormat s, d;
    if (!src || !dst || width <= 0 || height <= 0 || !PackedPixelFormat(srcFormat, &s) ||
        !PackedPixelFormat(dstFormat, &d))
        return false;
    if (!PrepareScaler(width, height, s, d, SWS_BILINEAR | SWS_ACCURATE_RND, false))
        return false;
    const uint8_t* srcPlanes[4] = {src, nullptr, nullptr, nullptr};
    int srcStrides[4] = {srcStride, 0, 0, 0};
    uint8_t* dstPlanes[4] = {dst, nullptr, nullptr, nullptr};
    int dstStrides[4] = {dstPitch, 0, 0, 0};
    return sws_scale(m_pSws, srcPlanes, srcStrides, 0, height, dstPlanes, dstStrides) == height;
}

// --- decoders that run whole on libavcodec

bool CKDAVCodecVideoDecoder::IsOutputFormatSupported(int format)
{
    return format == OUTPUT_FORMAT_RGB24 || format == OUTPUT_FORMAT_RGB32 || format == OUTPUT_FORMAT_YUY2;
}

bool CKDAVCodecVideoDecoder::OpenCodec(int width, int height)
{
    m_bCodecOpen = false;
    m_bHeld = false;
    m_nWidth = width;
    m_nHeight = height;
    if (!m_codec.Open(m_nCodecId, m_bLowDelay)) {
        TraceF("%s::Initialize() - can't init decoder.\n", m_pszName);
        return false;
    }
    m_bCodecOpen = true;
    return true;
}

bool CKDAVCodecVideoDecoder::DecodeAndConvert(const uint8_t* data, int length, uint8_t* dst, int dstPitch,
                                              int dstSize)
{
    if (!dst) {
        TraceF("%s::DecodeFrame - Decoder.GetFrame() failed with code %d.\n", m_pszName, -1);
        return false;
    }
    if (!DecodeOnly(data, length))
        return false;
    m_bHeld = false;
    return ConvertPicture(dst, dstPitch, dstSize);
}

bool CKDAVCodecVideoDecoder::DecodeOnly(const uint8_t* data, int length)
{
    if (!m_bCodecOpen || !data || length <= 0) {
        TraceF("%s::DecodeFrame - Decoder.GetFrame() failed with code %d.\n", m_pszName, -1);
        return false;
    }
    const CKDAVCodec::Result r = m_codec.Decode(data, length);
    if (r != CKDAVCodec::RESULT_PICTURE) {
        if (r == CKDAVCodec::RESULT_ERROR)
            TraceF("%s::DecodeFrame - Decoder.GetFrame() failed with code %d.\n", m_pszName, static_cast<int>(r));
        return false;
    }
    return true;
}

bool CKDAVCodecVideoDecoder::ConvertPicture(uint8_t* dst, int dstPitch, int dstSize)
{
    if (!m_codec.Convert(m_codec.Picture(), m_nOutputFormat, m_nWidth, m_nHeight, dst, dstPitch, dstSize)) {
        TraceF("%s::DecodeFrame - Decoder.GetFrame() failed with code %d.\n", m_pszName, -2);
        return false;
    }
    return true;
}

bool CKDAVCodecVideoDecoder::DecodeFrameHeld(const uint8_t* data, int length)
{
    if (!DecodeOnly(data, length))
        return false;
    m_bHeld = true;
    return true;
}

bool CKDAVCodecVideoDecoder::WriteHeldPicture(uint8_t* dst, int dstPitch, int dstSize)
{
    if (!m_bHeld || !dst)
        return false;
    m_bHeld = false;
    return ConvertPicture(dst, dstPitch, dstSize);
}
