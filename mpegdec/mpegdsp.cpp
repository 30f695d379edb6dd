// Scalar pixel kernels.
#include "mpegdec/mpegdsp.h"

#include <cstring>

// Row n gives output sample n and column k the weight of frequency k. Rows n and 7 - n share the
// even columns and negate the odd ones (compare rows 0 and 7). That is why IdctPass computes four
// rows and forms the other four outputs as even sum minus odd sum.
const int16_t kMpegIdctMatrix[8][8] = {
    {11585, 16069, 15137, 13623, 11585, 9102, 6270, 3196},
    {11585, 13623, 6270, -3196, -11585, -16069, -15137, -9102},
    {11585, 9102, -6270, -16069, -11585, 3196, 15137, 13623},
    {11585, 3196, -15137, -9102, 11585, 13623, -6270, -16069},
    {11585, -3196, -15137, 9102, 11585, -13623, -6270, 16069},
    {11585, -9102, -6270, 16069, -11585, -3196, 15137, -13623},
    {11585, -13623, 6270, 3196, -11585, 16069, -15137, 9102},
    {11585, -16069, 15137, -13623, 11585, -9102, 6270, -3196},
};

namespace {

// Saturates a pass result to int16, e.g. 40000 to 32767; the SSE2 pass gets the same words from
// its signed 32-to-16 pack.
inline int16_t Sat16(int32_t v)
{
    return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}
inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
// The int product is reinterpreted as uint32_t so that the later sums wrap modulo 2^32 instead of
// overflowing as signed values.
inline uint32_t Mul(int a, int b) { return static_cast<uint32_t>(a * b); }

// One pass over 8 vectors of 8 inputs: in[i * inStride + j * jStride] for
// frequency i and vector j; writes out[k * 8 + j] (k output position).
void IdctPass(const int16_t* pIn, int nFreqStride, int nVecStride, int16_t* pOut, int nOutKStride,
              int nOutJStride, int nShift)
{
    // Half the divisor, so the arithmetic shift rounds to nearest: 2048 for the first pass's shift
    // of 12, 131072 for the second's shift of 18.
    const uint32_t rnd = 1u << (nShift - 1);
    for (int j = 0; j < 8; ++j) {
        int x[8];
        for (int i = 0; i < 8; ++i)
            x[i] = pIn[i * nFreqStride + j * nVecStride];
        for (int k = 0; k < 4; ++k) {
            const int16_t* m = kMpegIdctMatrix[k];
            const uint32_t e = Mul(x[0], m[0]) + Mul(x[2], m[2]) + Mul(x[4], m[4]) + Mul(x[6], m[6]);
            const uint32_t o = Mul(x[1], m[1]) + Mul(x[3], m[3]) + Mul(x[5], m[5]) + Mul(x[7], m[7]);
            pOut[k * nOutKStride + j * nOutJStride] =
                Sat16(static_cast<int32_t>(e + o + rnd) >> nShift);
            pOut[(7 - k) * nOutKStride + j * nOutJStride] =
                Sat16(static_cast<int32_t>(e - o + rnd) >> nShift);
        }
    }
}

void IdctPutScalar(int16_t* pBlock, uint8_t* pDst, int nStride)
{
    MpegIdctScalar(pBlock);
    // Results outside 0..255 are clamped on the way to the picture, e.g. -20 to 0 and 300 to 255.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            pDst[r * nStride + c] = Clamp255(pBlock[r * 8 + c]);
}

void IdctAddScalar(int16_t* pBlock, uint8_t* pDst, int nStride)
{
    MpegIdctScalar(pBlock);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            pDst[r * nStride + c] = Clamp255(pDst[r * nStride + c] + pBlock[r * 8 + c]);
}

void McScalar(uint8_t* pDst, int nDstStride, const uint8_t* pSrc, int nSrcStride, int w, int h,
              int nMode, int nRounding)
{
    // Modes 1 and 3 read one column past w, and modes 2 and 3 read one row past h. nRounding 1
    // removes the rounding half: samples 3 and 4 give 4 with rounding 0 and 3 with rounding 1.
    for (int r = 0; r < h; ++r) {
        const uint8_t* s = pSrc + r * nSrcStride;
        uint8_t* d = pDst + r * nDstStride;
        switch (nMode) {
        case 0:
            std::memcpy(d, s, static_cast<size_t>(w));
            break;
        case 1:
            for (int c = 0; c < w; ++c)
                d[c] = static_cast<uint8_t>((s[c] + s[c + 1] + 1 - nRounding) >> 1);
            break;
        case 2:
            for (int c = 0; c < w; ++c)
                d[c] = static_cast<uint8_t>((s[c] + s[c + nSrcStride] + 1 - nRounding) >> 1);
            break;
        default:
            for (int c = 0; c < w; ++c)
                d[c] = static_cast<uint8_t>((s[c] + s[c + 1] + s[c + nSrcStride] +
                                             s[c + nSrcStride + 1] + 2 - nRounding) >> 2);
            break;
        }
    }
}

void ConvertScalar(const uint8_t* pY, int nYStride, const uint8_t* pU, const uint8_t* pV,
                   int nCStride, uint8_t* pDst, int nDstStride, int w, int h, int nFormat)
{
    // In 4:2:0, luma rows 2r and 2r + 1 and columns 2c and 2c + 1 share one U and one V sample.
    for (int r = 0; r < h; ++r) {
        const uint8_t* y = pY + r * nYStride;
        const uint8_t* u = pU + (r >> 1) * nCStride;
        const uint8_t* v = pV + (r >> 1) * nCStride;
        uint8_t* d = pDst + static_cast<intptr_t>(r) * nDstStride;
        switch (nFormat) {
        case 1:
            // Each step writes one pixel pair as four bytes; for an odd w the last pair repeats
            // its luma sample.
            for (int c = 0; c < w; c += 2) {
                d[2 * c] = y[c];
                d[2 * c + 1] = u[c >> 1];
                d[2 * c + 2] = c + 1 < w ? y[c + 1] : y[c];
                d[2 * c + 3] = v[c >> 1];
            }
            break;
        case 2:
            for (int c = 0; c < w; c += 2) {
                d[2 * c] = u[c >> 1];
                d[2 * c + 1] = y[c];
                d[2 * c + 2] = v[c >> 1];
                d[2 * c + 3] = c + 1 < w ? y[c + 1] : y[c];
            }
            break;
        case 3:
            for (int c = 0; c < w; ++c)
                MpegYuvToBgr(y[c], u[c >> 1], v[c >> 1], d + 3 * c);
            break;
        case 4:
        case 5: // the fourth byte opaque
            for (int c = 0; c < w; ++c) {
                MpegYuvToBgr(y[c], u[c >> 1], v[c >> 1], d + 4 * c);
                d[4 * c + 3] = nFormat == 5 ? 0xFF : 0;
            }
            break;
        // Other formats leave the destination untouched.
        default:
            break;
        }
    }
}

void AddDcScalar(uint8_t* pDst, int nStride, int nValue)
{
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            pDst[r * nStride + c] = Clamp255(pDst[r * nStride + c] + nValue);
}

// Scalar kernels use only plain stores, so nothing needs ordering at the end of a picture.
void FinishScalar() {}

} // namespace

void MpegYuvToBgr(int y, int u, int v, uint8_t* pBgr)
{
    // Luma at or below 16 counts as black. Example: y 235 with u = v = 128 gives yy = 75 * 219 =
    // 16425, and 16425 >> 6 = 256 clamps to 255 in all channels.
    const int yy = 75 * (y > 16 ? y - 16 : 0);
    const int uu = u - 128;
    const int vv = v - 128;
    pBgr[0] = Clamp255((yy + 129 * uu) >> 6);
    pBgr[1] = Clamp255((yy - (25 * uu + 52 * vv)) >> 6);
    pBgr[2] = Clamp255((yy + 102 * vv) >> 6);
}

void MpegIdctScalar(int16_t* pBlock)
{
    int16_t tmp[64];
    // Vertical pass: frequency = row, vector = column; output row k.
    IdctPass(pBlock, 8, 1, tmp, 8, 1, 12);
    // Horizontal pass: frequency = column, vector = row; output column k.
    IdctPass(tmp, 1, 8, pBlock, 1, 8, 18);
}

int MpegIdctDcValue(int nDc)
{
    // Running both passes with only coefficient 0 set makes every output x0 * 11585, rounded and
    // shifted first by 12 and then by 18. Example: nDc 64 gives (741440 + 2048) >> 12 = 181, then
    // (2096885 + 131072) >> 18 = 8.
    const int16_t v = Sat16(static_cast<int32_t>(Mul(nDc, 11585) + 2048u) >> 12);
    return Sat16(static_cast<int32_t>(Mul(v, 11585) + 131072u) >> 18);
}

#if !defined(__SSE2__)
// Builds without SSE2 still provide the SSE2 entry points: the IDCT runs the scalar form, and the
// null table makes MpegGetDsp fall back to scalar.
void MpegIdctSse2(int16_t* pBlock) { MpegIdctScalar(pBlock); }
bool MpegHaveSse2() { return false; }
const MpegDsp* MpegGetSse2Dsp() { return nullptr; }
#else
const MpegDsp* MpegGetSse2Dsp();
#endif

const MpegDsp& MpegGetDsp(bool bSse2)
{
    // The initialiser order must match the fields of MpegDsp: idct, idctPut, idctAdd, mc, convert,
    // addDc, finish.
    static const MpegDsp s_scalar = {MpegIdctScalar, IdctPutScalar, IdctAddScalar, McScalar,
                                     ConvertScalar, AddDcScalar, FinishScalar};
    if (bSse2) {
        const MpegDsp* p = MpegGetSse2Dsp();
        if (p)
            return *p;
    }
    return s_scalar;
}

// Used by the SSE2 kernels for the pieces they leave to scalar code.
void MpegConvertScalar(const uint8_t* pY, int nYStride, const uint8_t* pU, const uint8_t* pV,
                       int nCStride, uint8_t* pDst, int nDstStride, int w, int h, int nFormat)
{
    ConvertScalar(pY, nYStride, pU, pV, nCStride, pDst, nDstStride, w, h, nFormat);
}
void MpegMcScalar(uint8_t* pDst, int nDstStride, const uint8_t* pSrc, int nSrcStride, int w, int h,
                  int nMode, int nRounding)
{
    McScalar(pDst, nDstStride, pSrc, nSrcStride, w, h, nMode, nRounding);
}
