/*
 * Copies memory in bulk and row by row, reads the wall clock as seconds counted from 1601, and
 * turns a number into padded, optionally scaled text for display.
 */
#include "mpegdec/mpegutil.h"

#include <chrono>
#include <cstdio>
#include <cstring>

int32_t MpegCopyBytes(void* pDst, const void* pSrc, int32_t nCount)
{
    // A zero count returns 0 and a negative one returns 0 too, so the result is never negative and
    // nothing is touched.
    if (nCount <= 0)
        return nCount < 0 ? 0 : nCount;
    auto* d = static_cast<uint8_t*>(pDst);
    const auto* s = static_cast<const uint8_t*>(pSrc);
    int32_t n = nCount;
    // The count is split greedily: 70 bytes go as one 64-byte block, one 4-byte word and two
    // single bytes.
    while (n >= 64) {
        std::memcpy(d, s, 64);
        d += 64;
        s += 64;
        n -= 64;
    }
    while (n >= 4) {
        std::memcpy(d, s, 4);
        d += 4;
        s += 4;
        n -= 4;
    }
    while (n-- > 0)
        *d++ = *s++;
    return nCount;
}

void MpegCopyRows(uint8_t* pDst, int32_t nDstStride, const uint8_t* pSrc, int32_t nSrcStride,
                  int32_t nWidth, int32_t nHeight)
{
    if (nWidth <= 0)
        return;
    // Rows are addressed with wide offsets so that a large row index times the stride cannot
    // overflow 32 bits; a height of 0 or less runs no rows.
    for (int32_t r = 0; r < nHeight; ++r)
        std::memcpy(pDst + static_cast<intptr_t>(r) * nDstStride,
                    pSrc + static_cast<intptr_t>(r) * nSrcStride, static_cast<size_t>(nWidth));
}

long double MpegWallClockSeconds()
{
    // Seconds between 1601-01-01 and 1970-01-01.
    constexpr long double kEpochOffset = 11644473600.0L;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Microseconds since the clock's epoch are turned into fractional seconds, then shifted onto
    // the 1601 origin.
    const long double s =
        static_cast<long double>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) /
        1e6L;
    return s + kEpochOffset;
}

int MpegFormatNumber(double dValue, char* pDst, int nDecimals, int nWidth, uint8_t bKeepZeros,
                     uint8_t bScale)
{
    const char* suffix = "";
    if (bScale) {
        if (dValue >= 1000000.0) {
            dValue *= 0.000001;
            suffix = "M";
        } else if (dValue >= 1000.0) {
            dValue *= 0.001;
            suffix = "K";
        }
    }
    char text[64];
    // Scaling first: 1234.5 with bScale becomes 1.2345 with suffix "K"; "%f" then gives
    // "1.234500", two decimals cut it to "1.23", and width 4 pads three spaces to "   1.23K".
    std::snprintf(text, sizeof(text), "%f", dValue);
    char* point = std::strchr(text, '.');
    if (point) {
        if (nDecimals < 0)
            nDecimals = 0;
        const size_t have = std::strlen(point + 1);
        if (static_cast<size_t>(nDecimals) < have)
            point[1 + nDecimals] = 0;
        if (!bKeepZeros) {
            size_t len = std::strlen(text);
            while (len > 0 && text[len - 1] == '0' && &text[len - 1] > point)
                text[--len] = 0;
            if (text[len - 1] == '.')
                text[--len] = 0;
        } else if (point[1] == 0) {
            *point = 0;
        }
    }
    int intDigits = point ? static_cast<int>(point - text) : static_cast<int>(std::strlen(text));
    if (!std::strchr(text, '.'))
        intDigits = static_cast<int>(std::strlen(text));
    int pad = 0;
    // Padding counts only the integer digits, and widths of 40 or more are ignored so the padded
    // text stays inside the 64-byte destination.
    if (nWidth > 0 && nWidth < 40 && intDigits < nWidth)
        pad = nWidth - intDigits;
    int o = 0;
    for (; o < pad; ++o)
        pDst[o] = ' ';
    std::snprintf(pDst + o, static_cast<size_t>(64 - o), "%s%s", text, suffix);
    return 0;
}
