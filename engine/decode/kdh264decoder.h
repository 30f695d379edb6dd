// H.264 video decoder (stream type 17) on libavcodec: one access unit per
// frame in, the picture in the selected output format out.
#pragma once

#include "engine/decode/kdavcodec.h"
#include "engine/decode/kdvideodecoder.h"

class CKDH264Decoder : public CKDVideoDecoder
{
public:
    CKDH264Decoder() = default;
    ~CKDH264Decoder() override;

    bool Initialize(int width, int height) override;
    bool IsOutputFormatSupported(int format) override;
    int GetWidth() override { return m_nWidth; }
    int GetHeight() override { return m_nHeight; }
    bool DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize) override;
    // Drops the pictures held in the decoder; decoding goes on at the next key picture.
    bool Uninitialize() override;

private:
    int m_nWidth = 0;
    int m_nHeight = 0;
    bool m_bInitialized = false;
    CKDAVCodec m_decoder;
};
