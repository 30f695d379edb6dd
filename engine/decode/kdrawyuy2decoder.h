// Uncompressed YUY2 pictures (stream type 5, what backward play sends):
// height rows of width x 2 bytes, copied (YUY2 out) or converted (RGB24 out).
#pragma once

#include "engine/decode/kdrawvideodecoder.h"

class CKDRawYUY2Decoder : public CKDRawVideoDecoder
{
public:
    CKDRawYUY2Decoder() : CKDRawVideoDecoder(2, OUTPUT_FORMAT_YUY2, OUTPUT_FORMAT_RGB24) {}
};
