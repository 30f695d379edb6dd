// Motion JPEG (stream types 6 and 10): one JPEG picture per frame, decoded by
// the JPEG utilities. Only RGB24 output produces a picture; RGB32 and YUY2 are
// accepted and leave the destination as it was.
#pragma once

#include "engine/decode/kdvideodecoder.h"

class CKDMjpegDecoder : public CKDSizedVideoDecoder
{
public:
    bool IsOutputFormatSupported(int format) override;
    bool DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize) override;
};
