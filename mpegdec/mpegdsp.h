// Pixel kernels of the decoder library: inverse DCT, motion-compensated
// prediction and colour conversion. Each kernel has a scalar form and, on
// x86, an SSE2 form that gives bit-identical results.
#pragma once

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Inverse DCT of one 8x8 block of dequantised coefficients (raster order),
// in place: the result is the spatial block, saturated to 16 bits. Separable,
// 14-bit constants, 32-bit sums (modulo 2^32), first pass vertical with three
// fractional bits kept, rounding to nearest at both passes.
void MpegIdctScalar(int16_t* pBlock);
void MpegIdctSse2(int16_t* pBlock);
// Basis of the inverse DCT: kMpegIdctMatrix[n][k] = round(16384 * c(k) *
// cos((2n + 1) k pi / 16)) with c(0) = 1/sqrt(2), else 1 (14-bit constants);
// output sample n of a pass is the sum over frequencies k. The scalar and the
// SSE2 forms of the IDCT both use it.
extern const int16_t kMpegIdctMatrix[8][8];

// True when this build has the SSE2 kernels.
bool MpegHaveSse2();

// Value every sample of a block takes when only coefficient 0 is set.
int MpegIdctDcValue(int nDc);

struct MpegDsp {
    void (*idct)(int16_t* pBlock);
    // Writes clamp(block) / adds block to dst with clamping. The block is
    // transformed in place first.
    void (*idctPut)(int16_t* pBlock, uint8_t* pDst, int nStride);
    void (*idctAdd)(int16_t* pBlock, uint8_t* pDst, int nStride);
    // Half-sample prediction of a w x h block (w 8 or 16): nMode bit 0
    // horizontal half, bit 1 vertical half; nRounding is the VOP rounding type.
    void (*mc)(uint8_t* pDst, int nDstStride, const uint8_t* pSrc, int nSrcStride, int w, int h,
               int nMode, int nRounding);
    // Converts w x h pixels (any width, a macroblock row or a macroblock; h <=
    // 16; the top-left pixel on an even column/row) of planar 4:2:0 into
    // packed output. nFormat: 1 YUY2, 2 UYVY,
    // 3 RGB24, 4 RGB32 (the flipped variants pass a negative stride), 5 RGB32
    // with the fourth byte 255.
    void (*convert)(const uint8_t* pY, int nYStride, const uint8_t* pU, const uint8_t* pV,
                    int nCStride, uint8_t* pDst, int nDstStride, int w, int h, int nFormat);
    // Adds one value to an 8x8 block of samples with clamping (DC-only residual).
    void (*addDc)(uint8_t* pDst, int nStride, int nValue);
    // Ends a picture's output (orders streaming stores before the caller reads).
    void (*finish)();
};

const MpegDsp& MpegGetDsp(bool bSse2);

// Clears a 64-coefficient block (16-byte aligned).
inline void MpegClearBlock(int16_t* pBlock)
{
#if defined(__SSE2__)
    const __m128i z = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 8)
        _mm_store_si128(reinterpret_cast<__m128i*>(pBlock + i), z);
#else
    std::memset(pBlock, 0, 128);
#endif
}

// Fills n bytes (a multiple of 8) with one value.
inline void MpegFill8(uint8_t* p, uint8_t v, int n)
{
    const uint64_t w = 0x0101010101010101ull * v;
    for (int i = 0; i < n; i += 8)
        std::memcpy(p + i, &w, 8);
}

// True when the processor has AVX2: the SSE2 kernels then convert the whole
// 16-pixel pieces of the rows to RGB24 and RGB32 with MpegConvertAvx2.
bool MpegHaveAvx2();
// convert() for a width that is a multiple of 16 and nFormat 3, 4 or 5 in AVX2;
// the bytes are the scalar form's. Call only where MpegHaveAvx2().
void MpegConvertAvx2(const uint8_t* pY, int nYStride, const uint8_t* pU, const uint8_t* pV, int nCStride,
                     uint8_t* pDst, int nDstStride, int w, int h, int nFormat);
// The same rows in BT.601 limited range computed closely (within one level
// of the exact formula; the library's own output keeps its formula), for
// 4:2:0 pictures of other decoders. nFormat 3, 4 or 5; w a multiple of 16.
// Call only where MpegHaveAvx2().
void MpegConvertBt601Avx2(const uint8_t* pY, int nYStride, const uint8_t* pU, const uint8_t* pV, int nCStride,
                          uint8_t* pDst, int nDstStride, int w, int h, int nFormat);

// Scalar colour conversion of one pixel (BGR), the library's formula.
void MpegYuvToBgr(int y, int u, int v, uint8_t* pBgr);
