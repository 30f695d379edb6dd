// Uncompressed YUY2 pictures (stream type 5, what backward play sends):
// height rows of width x 2 bytes, copied (YUY2 out) or converted (RGB24 out).
#pragma once

#include "engine/kdavcodec.h"
#include "engine/kdvideodecoder.h"

class CKDRawYUY2Decoder : public CKDVideoDecoder
{
public:
    bool Initialize(int width, int height) override;
    bool IsOutputFormatSupported(int format) override;
    int GetWidth() override { return m_nWidth; }
    int GetHeight() override { return m_nHeight; }
    bool DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize) override;

private:
    int m_nWidth = 0;
    int m_nHeight = 0;
    CKDAVCodec m_converter;
};
