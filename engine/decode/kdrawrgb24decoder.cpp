/*
 * Turns raw RGB24 frames into RGB24 or YUY2 through the raw base, and adds RGB32 output written
 * bottom row first.
 */
#include "engine/decode/kdrawrgb24decoder.h"

#include <cstddef>

CKDRawRGB24Decoder::CKDRawRGB24Decoder() : CKDRawVideoDecoder(OUTPUT_FORMAT_RGB24, OUTPUT_FORMAT_YUY2)
{
}

bool CKDRawRGB24Decoder::IsOutputFormatSupported(int format)
{
    return format == OUTPUT_FORMAT_RGB32 || CKDRawVideoDecoder::IsOutputFormatSupported(format);
}

bool CKDRawRGB24Decoder::WriteOtherFormat(const uint8_t* data, long long srcRow, uint8_t* dst, int dstPitch)
{
    if (m_nOutputFormat != OUTPUT_FORMAT_RGB32)
        return false;
    for (int r = 0; r < m_nHeight; ++r) {
        const uint8_t* s = data + r * srcRow;
        // Source row 0 lands in the last destination row (row 479 at height 480), and each pixel's
        // fourth byte is 0.
        uint8_t* d = dst + static_cast<size_t>(m_nHeight - 1 - r) * dstPitch;
        for (int x = 0; x < m_nWidth; ++x, s += 3, d += 4) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = 0;
        }
    }
    return true;
}
