// Small helpers of the decoder library.
#pragma once

#include <algorithm>
#include <cstdint>

// v kept to lo..hi.
inline int MpegClip(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}
// The middle one of three values.
inline int MpegMedian(int a, int b, int c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}
// a / b rounded to the nearest, halves away from zero (b > 0).
inline int MpegRoundedDiv(int a, int b)
{
    return a >= 0 ? (a + (b >> 1)) / b : -((-a + (b >> 1)) / b);
}

// Copies nCount bytes (64-byte blocks, then words, then bytes); returns nCount
// (0 for a negative count, which copies nothing).
int32_t MpegCopyBytes(void* pDst, const void* pSrc, int32_t nCount);
// Copies nHeight rows of nWidth bytes; nothing for a height of 0 or less.
void MpegCopyRows(uint8_t* pDst, int32_t nDstStride, const uint8_t* pSrc, int32_t nSrcStride,
                  int32_t nWidth, int32_t nHeight);
// Current UTC time as seconds since 1601-01-01.
long double MpegWallClockSeconds();
// Formats a number: scale flag adds "K"/"M", nDecimals digits after the point
// at most, keep-zeros 0 strips trailing zeros (and a bare point). nWidth > 0
// right-aligns the integer part in a field of that many characters. The
// destination must hold 64 bytes. Returns 0.
int MpegFormatNumber(double dValue, char* pDst, int nDecimals, int nWidth, uint8_t bKeepZeros,
                     uint8_t bScale);
