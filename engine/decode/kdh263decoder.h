// The video decoder for H.263 streams (stream types 9 and 13) over our own
// decoder core. It writes YUY2 only, so the GDI output (RGB24) never selects
// it; an output that takes YUY2 would.
#pragma once

#include "engine/decode/h263decodercore.h"
#include "engine/decode/kdvideodecoder.h"

class CKDH263Decoder : public CKDVideoDecoder
{
public:
    bool Initialize(int width, int height) override;
    bool IsOutputFormatSupported(int format) override;
    int GetWidth() override { return m_nWidth; }
    int GetHeight() override { return m_nHeight; }
    // One picture from its start code; 0 or 8 bytes show a picture again.
    // dst must hold height rows of width x 2 bytes at dstPitch (checked
    // against dstSize).
    bool DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize) override;

private:
    CH263DecoderCore m_core;
    bool m_bReady = false;
    int m_nWidth = 0;
    int m_nHeight = 0;
};
