// Video decoders: the interface every video decoder implements and the
// factory that makes one from a stream type.
//
// Calling order of every caller:
//   1. CreateVideoDecoder(streamType); nullptr: the stream is not shown.
//   2. SelectOutputFormat with a one-entry list (the output adapter's format;
//      the backward-play decoder asks for OUTPUT_FORMAT_YUY2). Delete the
//      decoder when that fails.
//   3. Initialize(width, height).
//   4. DecodeFrame per frame: data points at the media data (the frame's
//      media-data offset already skipped), dst at a picture buffer of dstSize
//      bytes whose rows lie dstPitch bytes apart.
//   5. Delete the decoder and make a new one when the stream type or the
//      picture size changes.
// A decoder object is used by one thread at a time.
#pragma once

#include "engine/decode/kdhresult.h"
#include "recording/streamtypes.h"

#include <cstdint>

// Added to a picture source: the YUY2 pictures hold full-range samples.
// Decoder types are stream types (below 0x100).
constexpr int PICTURE_SOURCE_FULL_RANGE = 0x10000;

// Bytes of a row of width pixels in a video output format; 0 for another
// format or width <= 0. A YUY2 row holds whole pixel pairs: an odd width's
// last pixel comes with its pair's U and V (as libswscale and the MPEG
// library write it), so the picture's last chroma column is kept.
constexpr long long OutputFormatRowBytes(int format, int width)
{
    if (width <= 0)
        return 0;
    if (static_cast<uint32_t>(format) == OUTPUT_FORMAT_YUY2)
        return (static_cast<long long>(width) + 1) / 2 * 4;
    return static_cast<long long>(width) * OutputFormatBytesPerPixel(static_cast<uint32_t>(format));
}

class CKDVideoDecoder
{
public:
    CKDVideoDecoder() = default;
    virtual ~CKDVideoDecoder() = default;
    CKDVideoDecoder(const CKDVideoDecoder&) = delete;
    CKDVideoDecoder& operator=(const CKDVideoDecoder&) = delete;

    // Prepares for pictures of that size. Called once after SelectOutputFormat.
    virtual bool Initialize(int width, int height) = 0;
    virtual bool IsOutputFormatSupported(int format) = 0;
    // Keeps the first entry of formats that IsOutputFormatSupported accepts,
    // writes it to *chosen (when not null) and returns S_OK; E_FAIL with the
    // output format and *chosen 0 when none is accepted.
    virtual HRESULT SelectOutputFormat(const int* formats, int count, int* chosen);
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    // true: dst now holds a picture to show. false: nothing to show (an error,
    // or a frame that only primed the decoder).
    virtual bool DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize) = 0;
    virtual bool Uninitialize() { return true; }
    // A decoder that can hold a picture back: DecodeFrameHeld decodes a frame
    // and keeps its picture without writing it (false: the frame gave none,
    // and the picture held before stays); WriteHeldPicture writes the last
    // picture kept into dst as DecodeFrame would have (false when none is
    // held). A fast play into a hidden window writes only the pictures
    // someone can see.
    virtual bool CanHoldPicture() const { return false; }
    virtual bool DecodeFrameHeld(const uint8_t* data, int length)
    {
        (void)data; (void)length;
        return false;
    }
    virtual bool WriteHeldPicture(uint8_t* dst, int dstPitch, int dstSize)
    {
        (void)dst; (void)dstPitch; (void)dstSize;
        return false;
    }
    // Whether pictures in that output format are written top row first (the
    // raw RGB24 decoder writes RGB32 bottom-up).
    virtual bool IsTopDown(int format) const
    {
        (void)format;
        return true;
    }

    // The decoder type of the decoder that made the pictures a raw-picture
    // decoder is given (backward play decodes MPEG-4 and H.264 in the
    // producer and sends their pictures as YUY2; the frame keeps its decoder
    // type, with PICTURE_SOURCE_FULL_RANGE for a full-range picture): the raw
    // YUY2 decoder then converts them as that decoder would have. Others
    // ignore it.
    virtual void SetPictureSource(int nDecoderType) { (void)nDecoderType; }
    // Whether the picture last written holds full-range samples (luma 0 to
    // 255, as JPEG and cameras whose stream says so) rather than limited
    // range (16 to 235). YUY2 keeps a picture's samples as decoded, in their
    // own range: this tells which.
    virtual bool IsPictureFullRange() const { return false; }
    int GetOutputFormat() const { return m_nOutputFormat; }
    // height rows of OutputFormatRowBytes for the selected format, 0 when none
    // is selected.
    int GetFrameBytes(int width, int height) const;

protected:
    int m_nOutputFormat = 0;
};

// A decoder whose pictures have the size given to Initialize.
class CKDSizedVideoDecoder : public CKDVideoDecoder
{
public:
    bool Initialize(int width, int height) override
    {
        m_nWidth = width;
        m_nHeight = height;
        return true;
    }
    int GetWidth() override { return m_nWidth; }
    int GetHeight() override { return m_nHeight; }

protected:
    int m_nWidth = 0;
    int m_nHeight = 0;
};

// A new decoder for the stream type (owned by the caller), or nullptr for a
// stream type that no decoder shows.
CKDVideoDecoder* CreateVideoDecoder(unsigned streamType);
