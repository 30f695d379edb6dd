// AVX2 colour conversion of a macroblock to RGB24 and RGB32. Sixteen pixels
// of a row are one register of 16-bit lanes; the arithmetic is the SSE2
// kernel's (the library's formula, same saturation and shifts), so the bytes
// are identical to the scalar form's. Built with the target attribute and
// chosen at run time, so the library runs on processors without AVX2.
#include "mpegdec/mpegdsp.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace {

// The chroma terms of sixteen pixels (eight chroma samples, each taken
// twice), lanes in pixel order.
struct ChromaTerms16 {
    __m256i b, g, r;
};

__attribute__((target("avx2"))) inline __m256i Twice(__m128i x)
{
    return _mm256_set_m128i(_mm_unpackhi_epi16(x, x), _mm_unpacklo_epi16(x, x));
}

__attribute__((target("avx2"))) inline ChromaTerms16 Chroma(const uint8_t* u, const uint8_t* v)
{
    const __m128i z = _mm_setzero_si128();
    const __m128i k128 = _mm_set1_epi16(128);
    const __m128i u8 = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)), z), k128);
    const __m128i v8 = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)), z), k128);
    ChromaTerms16 t;
    t.b = Twice(_mm_mullo_epi16(u8, _mm_set1_epi16(129)));
    t.g = Twice(_mm_add_epi16(_mm_mullo_epi16(u8, _mm_set1_epi16(25)), _mm_mullo_epi16(v8, _mm_set1_epi16(52))));
    t.r = Twice(_mm_mullo_epi16(v8, _mm_set1_epi16(102)));
    return t;
}

// Sixteen B G R 0 pixels of one luma row, four to a 16-byte piece.
__attribute__((target("avx2"))) inline void Bgr0(const uint8_t* y, const ChromaTerms16& t, __m128i out[4])
{
    const __m128i y8 = _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)), _mm_set1_epi8(16));
    const __m256i yy = _mm256_mullo_epi16(_mm256_cvtepu8_epi16(y8), _mm256_set1_epi16(75));
    const __m256i B = _mm256_srai_epi16(_mm256_adds_epi16(yy, t.b), 6);
    const __m256i G = _mm256_srai_epi16(_mm256_subs_epi16(yy, t.g), 6);
    const __m256i R = _mm256_srai_epi16(_mm256_adds_epi16(yy, t.r), 6);
    // Per 128-bit lane (pixels 0-7, 8-15): B and G bytes, R bytes and zeros.
    const __m256i bg = _mm256_packus_epi16(B, G);
    const __m256i r0 = _mm256_packus_epi16(R, _mm256_setzero_si256());
    const __m256i bgPairs = _mm256_shuffle_epi8(
        bg, _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12,
                             5, 13, 6, 14, 7, 15));
    const __m256i rPairs = _mm256_shuffle_epi8(
        r0, _mm256_setr_epi8(0, 8, 1, 8, 2, 8, 3, 8, 4, 8, 5, 8, 6, 8, 7, 8, 0, 8, 1, 8, 2, 8, 3, 8, 4, 8, 5, 8, 6, 8,
                             7, 8));
    const __m256i lo = _mm256_unpacklo_epi16(bgPairs, rPairs);  // pixels 0-3 | 8-11
    const __m256i hi = _mm256_unpackhi_epi16(bgPairs, rPairs);  // pixels 4-7 | 12-15
    out[0] = _mm256_castsi256_si128(lo);
    out[1] = _mm256_castsi256_si128(hi);
    out[2] = _mm256_extracti128_si256(lo, 1);
    out[3] = _mm256_extracti128_si256(hi, 1);
}

__attribute__((target("avx2"))) inline void Store16(uint8_t* d, __m128i v, bool bStream)
{
    if (bStream)
        _mm_stream_si128(reinterpret_cast<__m128i*>(d), v);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
}

} // namespace

bool MpegHaveAvx2()
{
    static const bool s_avx2 = __builtin_cpu_supports("avx2");
    return s_avx2;
}

__attribute__((target("avx2"))) void MpegConvertAvx2(const uint8_t* pY, int nYStride, const uint8_t* pU,
                                                     const uint8_t* pV, int nCStride, uint8_t* pDst,
                                                     int nDstStride, int h, int nFormat)
{
    // RGB32 rows of a macroblock are whole 64-byte lines: when aligned they go
    // out as streaming stores (the picture is written once and not read back
    // by the decoder). RGB24's 48 bytes would leave lines half written.
    const bool bStream =
        nFormat == 4 && ((reinterpret_cast<uintptr_t>(pDst) | static_cast<uintptr_t>(nDstStride)) & 15) == 0;
    const __m128i pack3 = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    ChromaTerms16 t{};
    for (int r = 0; r < h; ++r) {
        if ((r & 1) == 0)
            t = Chroma(pU + (r >> 1) * nCStride, pV + (r >> 1) * nCStride);
        uint8_t* d = pDst + static_cast<intptr_t>(r) * nDstStride;
        __m128i px[4];
        Bgr0(pY + r * nYStride, t, px);
        if (nFormat == 4) {
            for (int i = 0; i < 4; ++i)
                Store16(d + 16 * i, px[i], bStream);
            continue;
        }
        // Four pixels of 3 bytes from each piece: 48 bytes in three stores.
        const __m128i c0 = _mm_shuffle_epi8(px[0], pack3);
        const __m128i c1 = _mm_shuffle_epi8(px[1], pack3);
        const __m128i c2 = _mm_shuffle_epi8(px[2], pack3);
        const __m128i c3 = _mm_shuffle_epi8(px[3], pack3);
        Store16(d, _mm_or_si128(c0, _mm_slli_si128(c1, 12)), bStream);
        Store16(d + 16, _mm_or_si128(_mm_srli_si128(c1, 4), _mm_slli_si128(c2, 8)), bStream);
        Store16(d + 32, _mm_or_si128(_mm_srli_si128(c2, 8), _mm_slli_si128(c3, 4)), bStream);
    }
}

#else

bool MpegHaveAvx2() { return false; }
void MpegConvertAvx2(const uint8_t*, int, const uint8_t*, const uint8_t*, int, uint8_t*, int, int, int) {}

#endif
