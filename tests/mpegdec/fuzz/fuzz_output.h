// What the fuzz targets allocate for the decoder's output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mpegdec/mpegvideodecoder.h"

// The bytes a picture takes in the output format set: row bytes times height
// (0 when either is not positive).
inline size_t OutputPictureBytes(CMpegVideoDecoder* dec)
{
    int32_t w = 0, h = 0;
    dec->GetPictureSize(&w, &h);
    const int32_t row = dec->GetOutputRowBytes();
    return static_cast<size_t>(row > 0 ? row : 0) * static_cast<size_t>(h > 0 ? h : 0);
}
