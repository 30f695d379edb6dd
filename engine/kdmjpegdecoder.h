// Motion JPEG (stream types 6 and 10): one JPEG picture per frame, decoded by
// the JPEG utilities. Only RGB24 output produces a picture; RGB32 and YUY2 are
// accepted and leave the destination as it was.
#pragma once

#include "engine/kdvideodecoder.h"

class CKDMjpegDecoder : public CKDVideoDecoder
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
};
