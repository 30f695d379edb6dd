// Uncompressed RGB24 pictures (stream type 4): height rows of width x 3 bytes
// (B, G, R), top row first, copied or converted into the output format.
#pragma once

#include "engine/kdavcodec.h"
#include "engine/kdvideodecoder.h"

class CKDRawRGB24Decoder : public CKDVideoDecoder
{
public:
    bool Initialize(int width, int height) override;
    bool IsOutputFormatSupported(int format) override;
    int GetWidth() override { return m_nWidth; }
    int GetHeight() override { return m_nHeight; }
    // RGB24 out: rows copied in order. RGB32 out: rows in reverse order, each
    // pixel followed by a 0 byte. YUY2 out: colour-converted.
    bool DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize) override;

private:
    int m_nWidth = 0;
    int m_nHeight = 0;
    CKDAVCodec m_converter;
};
