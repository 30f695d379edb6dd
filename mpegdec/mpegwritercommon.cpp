#include "mpegdec/mpegwritercommon.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "mpegdec/mpeg4reader.h"

MpegCode MpegCodeFromString(const char* pBits)
{
    MpegCode c;
    if (!pBits)
        return c;
    for (; *pBits; ++pBits) {
        c.bits = (c.bits << 1) | (*pBits == '1');
        ++c.len;
    }
    return c;
}

const MpegCode& MpegMotionCode(int nMagnitude)
{
    struct Codes {
        MpegCode code[33];
        Codes()
        {
            ForEachVlcCode(GetMpeg4Tables().mvd, 12, [&](const Mpeg4VlcEntry& e, MpegCode c) {
                if (e.value >= 0 && e.value <= 32)
                    code[e.value] = c;
            });
        }
    };
    static const Codes s_codes;
    return s_codes.code[std::clamp(nMagnitude, 0, 32)];
}

void MpegMacroblockVector(const MpegMacroblock& mb, bool bBackward, int* pX, int* pY)
{
    const int32_t* vx = bBackward ? mb.mvBX : mb.mvX;
    const int32_t* vy = bBackward ? mb.mvBY : mb.mvY;
    if (mb.flags & MB_NOT_CODED) {
        *pX = *pY = 0;
    } else if (mb.flags & (MB_FOUR_MV | MB_DIRECT)) {
        *pX = static_cast<int>(std::lround((vx[0] + vx[1] + vx[2] + vx[3]) / 4.0));
        *pY = static_cast<int>(std::lround((vy[0] + vy[1] + vy[2] + vy[3]) / 4.0));
    } else {
        *pX = vx[0];
        *pY = vy[0];
    }
}

void MpegClampVectorToPicture(int mbX, int mbY, int32_t widthMb, int32_t heightMb, int nMin,
                              int nMax, int* pX, int* pY)
{
    // A half-sample vector v reads from floor(v / 2) to floor(v / 2) + 16
    // (+1 for an odd v) past the macroblock's position: v in
    // [-2 pos, 2 (size - 16 - pos)] stays inside. The chroma vector derived
    // from it never points further in its half-size plane.
    auto clamp = [&](int v, int pos, int size) {
        const int lo = -2 * pos, hi = 2 * (size - 16 - pos);
        return std::clamp(v, std::max(lo, nMin), std::min(hi, nMax));
    };
    *pX = clamp(*pX, mbX * 16, widthMb * 16);
    *pY = clamp(*pY, mbY * 16, heightMb * 16);
}

bool MpegWriterSupportsSize(int nOutputType, int32_t widthMb, int32_t heightMb)
{
    if (widthMb <= 0 || heightMb <= 0)
        return false;
    switch (static_cast<uint8_t>(nOutputType)) {
    case 0:
    case 1:
        // 12-bit sizes; slice_start_code 0x01..0xAF gives 175 rows (MPEG-2
        // would need the slice vertical position extension beyond that).
        return widthMb * 16 <= 4095 && heightMb <= 175;
    case 2:
        return (widthMb == 11 && heightMb == 9) || (widthMb == 22 && heightMb == 18);
    case 3:
        return (widthMb == 8 && heightMb == 6) || (widthMb == 11 && heightMb == 9) ||
               (widthMb == 22 && heightMb == 18) || (widthMb == 44 && heightMb == 36) ||
               (widthMb == 88 && heightMb == 72);
    default:
        return true;
    }
}

int H26xLevel(int nValue, int nQuant)
{
    const int q = std::clamp(nQuant, 1, 31);
    const int add = (q & 1) ? q : q - 1;
    const int a = std::abs(nValue);
    if (2 * a < 2 * q + add)
        return 0; // nearer to 0 than to the first reconstruction (2q + add)
    // Nearest of 2q|l| + add: |l| = round((a - add) / 2q), at least 1; at
    // most 127 and what still reconstructs inside [-2048, 2047] (readers
    // clip there, and the level would not come back).
    const int most = std::min(127, (2047 - add) / (2 * q));
    const int l = std::clamp((a - add + q) / (2 * q), 1, most);
    return nValue < 0 ? -l : l;
}

int H26xIntraDcCode(int nValue)
{
    const int code = std::clamp((nValue + 4) >> 3, 1, 254);
    return code == 128 ? 255 : code;
}
