// A libavcodec video decoder with libswscale conversion into the engine's
// output formats: the decoding kit under the H.264, MPEG-4 and MxPEG decoders.
// One object per stream, used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/decode/kdvideodecoder.h"

// Our own MPEG video library decodes stream types 8 and 11 and converts
// limited-range 4:2:0 pictures to RGB; a build without it
// (NORVALE_HAVE_MPEGDEC=0) leaves both to libavcodec and libswscale.
#ifndef NORVALE_HAVE_MPEGDEC
#define NORVALE_HAVE_MPEGDEC 1
#endif

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

class CKDAVCodec
{
public:
    // Result of Decode.
    enum Result { RESULT_ERROR = -1, RESULT_NO_PICTURE = 0, RESULT_PICTURE = 1 };

    CKDAVCodec() = default;
    ~CKDAVCodec();
    CKDAVCodec(const CKDAVCodec&) = delete;
    CKDAVCodec& operator=(const CKDAVCodec&) = delete;

    // codecId is an AVCodecID. Single-threaded decoding; bLowDelay makes the
    // decoder hand out each picture with its own packet.
    bool Open(int codecId, bool bLowDelay);
    void Close();
    bool IsOpen() const { return m_pCtx != nullptr; }
    // Drops pictures held inside the decoder (references stay for P pictures
    // only until the next key picture).
    void Flush();

    // Decodes one packet. RESULT_PICTURE: Picture() holds the new picture.
    // RESULT_NO_PICTURE: the packet was taken but gave no picture (a skipped
    // or not-coded picture, or the decoder holds it back). Otherwise
    // Picture() still holds the picture of the last RESULT_PICTURE.
    Result Decode(const uint8_t* data, int length);
    const AVFrame* Picture() const { return m_pFrame; }

    // Writes pic into dst as OUTPUT_FORMAT_RGB24, _RGB32 or _YUY2, top row
    // first, rows pitch bytes apart. false when the picture is not width x
    // height, the format is unknown or dst (dstSize bytes) is too small.
    // YUY2 keeps the picture's samples in their own range (WroteFullRange
    // tells which); a 4:2:0 picture gives each chroma row to the two rows it
    // covers, so that it can be taken back out whole.
    // libswscale's vector code writes past the last pixel of a row and wants
    // aligned rows: it writes into dst directly only when dst and pitch are
    // 16-byte aligned and kConvertSlack bytes follow the last row, else into
    // a padded buffer of its own that is then copied row by row; an aligned
    // 4:2:0 picture of even height and a width a multiple of 8 without that
    // slack goes into dst but for its last two rows.
    bool Convert(const AVFrame* pic, int outputFormat, int width, int height, uint8_t* dst, int pitch,
                 int dstSize);
    // Whether the picture of the last successful Convert held full-range
    // samples (a JPEG pixel format, or a stream that says so).
    bool WroteFullRange() const { return m_bWroteFullRange; }

    // Converts a 4:2:0 picture given as planes (chroma planes of (width + 1)
    // / 2 x (height + 1) / 2 samples), limited or full range, as Convert
    // converts a decoded picture of that kind, byte for byte.
    bool ConvertPlanar420(const uint8_t* y, int yStride, const uint8_t* u, const uint8_t* v, int cStride, int width,
                          int height, bool fullRange, int outputFormat, uint8_t* dst, int pitch, int dstSize);

    // Converts a packed picture (OUTPUT_FORMAT_RGB24 top row first, or
    // OUTPUT_FORMAT_YUY2) into another output format. The caller has checked
    // both buffers against width, height and the strides.
    bool ConvertPacked(const uint8_t* src, int srcStride, int srcFormat, int width, int height, uint8_t* dst,
                       int dstPitch, int dstFormat);

    // Bytes a width x height picture of the format needs at that pitch (rows
    // of OutputFormatRowBytes); 0 when the pitch is too small for a row or
    // the arguments are bad.
    static long long RequiredBytes(int outputFormat, int width, int height, int pitch);

    // Bytes after the last row that let Convert write into dst directly.
    static constexpr int kConvertSlack = 64;

private:
    // The scaler for that conversion (formats are AVPixelFormat values).
    bool PrepareScaler(int width, int height, int srcFormat, int dstFormat, int flags, bool fullRange);

    struct ScalerKey {
        int width = 0, height = 0, srcFormat = -1, dstFormat = -1, flags = 0;
        bool fullRange = false;
        bool operator==(const ScalerKey&) const = default;
    };
    ScalerKey m_scalerKey;
    AVCodecContext* m_pCtx = nullptr;
    AVFrame* m_pFrame = nullptr;
    AVFrame* m_pNext = nullptr; // a picture being taken out of the decoder
    AVFrame* m_pPlanes = nullptr; // describes the caller's planes for ConvertPlanar420 (owns no buffer)
    AVPacket* m_pPacket = nullptr;
    SwsContext* m_pSws = nullptr;
    bool m_bWroteFullRange = false;
    std::vector<uint8_t> m_input; // packet data with the padding libavcodec reads past the end
    uint8_t* m_pScratch = nullptr; // av_malloc'd, for destinations without slack
    size_t m_nScratchSize = 0;
};

// Base of the decoders that run whole on libavcodec (H.264; MPEG-4 on the
// decoding kit): one path from a frame to its picture in the output buffer.
class CKDAVCodecVideoDecoder : public CKDVideoDecoder
{
public:
    bool IsOutputFormatSupported(int format) override;
    int GetWidth() override { return m_nWidth; }
    int GetHeight() override { return m_nHeight; }

protected:
    // name: the decoder's name in the trace.
    CKDAVCodecVideoDecoder(int codecId, bool bLowDelay, const char* name)
        : m_nCodecId(codecId), m_bLowDelay(bLowDelay), m_pszName(name)
    {
    }
    bool OpenCodec(int width, int height);
    // Decodes one frame and converts its picture into dst; false when the
    // frame gives no picture to show.
    bool DecodeAndConvert(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize);

public:
    // Only pictures of an open codec can be held (a subclass with a back end
    // of its own never opens it).
    bool CanHoldPicture() const override { return m_bCodecOpen; }
    bool IsPictureFullRange() const override { return m_codec.WroteFullRange(); }
    bool DecodeFrameHeld(const uint8_t* data, int length) override;
    bool WriteHeldPicture(uint8_t* dst, int dstPitch, int dstSize) override;

protected:
    // Drops the pictures held in the decoder; decoding goes on at the next key picture.
    void FlushCodec() { m_codec.Flush(); }

    int m_nWidth = 0;
    int m_nHeight = 0;

private:
    const int m_nCodecId;
    // The decode and the conversion of DecodeAndConvert.
    bool DecodeOnly(const uint8_t* data, int length);
    bool ConvertPicture(uint8_t* dst, int dstPitch, int dstSize);

    const bool m_bLowDelay;
    const char* const m_pszName;
    bool m_bCodecOpen = false;
    bool m_bHeld = false; // the codec's picture is one DecodeFrameHeld kept
    CKDAVCodec m_codec;
};
