// The MPEG-4 filter's decoder: our own MPEG video library behind the engine's
// decoder interface, so that the common decoder filter drives it.
//
// A sample that begins with the sequence headers (00 00 01 B0) sets the
// stream up (the first such sample configures the output); the pictures of
// the VOPs that follow are written at once, each with its own sample. Any
// decoding failure starts the library over, and every sample then fails
// until the next one with sequence headers. B pictures are not decoded
// (recorders write none); such a sample fails the same way.
#pragma once

#include "engine/decode/kdvideodecoder.h"

class CMpegVideoDecoder;

class CZKD3DecodeContext : public CKDSizedVideoDecoder
{
public:
    // Colour codes of the output.
    static constexpr int kRgb24 = 2;
    static constexpr int kRgb32 = 3;

    CZKD3DecodeContext() = default;
    ~CZKD3DecodeContext() override;

    // CKDVideoDecoder: RGB24 and RGB32, top row first.
    bool IsOutputFormatSupported(int format) override;
    bool Initialize(int width, int height) override;
    bool DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize) override;
    bool Uninitialize() override;

    // Makes the library decoder when there is none (width and height are not
    // used: the stream says its size); true when a decoder exists.
    bool Open(int width, int height, int colourCode);
    bool Close();
    // A new, unconfigured decoder: the next pictures need sequence headers.
    bool Reopen();
    // Parses the sequence headers at data; configures the output the first
    // time. false (and a new decoder) when they cannot be parsed.
    bool ParseHeaders(const uint8_t* data, int length);
    bool Decode(const uint8_t* data, int length, uint8_t* dst, int rowLength, int dstSize);

    bool IsOpen() const { return m_pDecoder != nullptr; }
    bool IsConfigured() const { return m_bConfigured; }

private:
    CMpegVideoDecoder* m_pDecoder = nullptr;
    int m_nColourCode = kRgb32;
    bool m_bConfigured = false;
};
