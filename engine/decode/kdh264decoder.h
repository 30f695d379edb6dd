// H.264 video decoder (stream type 17) on libavcodec: one access unit per
// frame in, the picture in the selected output format out.
#pragma once

#include "engine/decode/kdavcodec.h"

class CKDH264Decoder : public CKDAVCodecVideoDecoder
{
public:
    CKDH264Decoder();
    ~CKDH264Decoder() override;

    bool Initialize(int width, int height) override { return OpenCodec(width, height); }
    bool DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize) override
    {
        return DecodeAndConvert(data, length, dst, dstPitch, dstSize);
    }
    // Drops the pictures held in the decoder; decoding goes on at the next key picture.
    bool Uninitialize() override
    {
        FlushCodec();
        return true;
    }
};
