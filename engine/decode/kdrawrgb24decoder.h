// Uncompressed RGB24 pictures (stream type 4): height rows of width x 3 bytes
// (B, G, R), top row first, copied or converted into the output format.
#pragma once

#include "engine/decode/kdrawvideodecoder.h"

class CKDRawRGB24Decoder : public CKDRawVideoDecoder
{
public:
    CKDRawRGB24Decoder();

    // RGB24 out: rows copied in order. RGB32 out: rows in reverse order, each
    // pixel followed by a 0 byte. YUY2 out: colour-converted.
    bool IsOutputFormatSupported(int format) override;
    bool IsTopDown(int format) const override { return format != OUTPUT_FORMAT_RGB32; }

protected:
    bool WriteOtherFormat(const uint8_t* data, long long srcRow, uint8_t* dst, int dstPitch) override;
};
