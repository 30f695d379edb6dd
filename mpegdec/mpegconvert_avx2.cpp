// AVX2 colour conversion to RGB24 and RGB32 of rows whose width is a multiple
// of 16. Sixteen pixels of a row are one register of 16-bit lanes. In the
// library's formula the arithmetic is the SSE2 kernel's (same saturation and
// shifts), so the bytes are identical to the scalar form's; a second formula
// computes BT.601 closely for other decoders' pictures. Built with the target
// attribute and chosen at run time, so the library runs on processors
// without AVX2.
#include "mpegdec/mpegdsp.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace {

// The multipliers of the formula. Kept in registers (the empty asm hides
// their values): the compiler would otherwise spell each multiplication as a
// chain of shifts and adds, several instructions instead of one.
struct Multipliers {
    __m256i k75, k129, k25, k52, k102;
};

__attribute__((target("avx2"))) inline Multipliers LoadMultipliers()
{
    Multipliers m{_mm256_set1_epi16(75), _mm256_set1_epi16(129), _mm256_set1_epi16(25), _mm256_set1_epi16(52),
                  _mm256_set1_epi16(102)};
    asm("" : "+x"(m.k75), "+x"(m.k129), "+x"(m.k25), "+x"(m.k52), "+x"(m.k102));
    return m;
}

// The chroma terms of sixteen pixels (eight chroma samples, each taken
// twice), lanes in pixel order.
struct ChromaTerms16 {
    __m256i b, g, r;
};

__attribute__((target("avx2"))) inline __m256i Doubled(const uint8_t* p)
{
    // Eight samples, each twice, as sixteen words less 128.
    const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(x, x)), _mm256_set1_epi16(128));
}

__attribute__((target("avx2"))) inline ChromaTerms16 Chroma(const uint8_t* u, const uint8_t* v, const Multipliers& m)
{
    const __m256i u16 = Doubled(u);
    const __m256i v16 = Doubled(v);
    ChromaTerms16 t;
    t.b = _mm256_mullo_epi16(u16, m.k129);
    t.g = _mm256_add_epi16(_mm256_mullo_epi16(u16, m.k25), _mm256_mullo_epi16(v16, m.k52));
    t.r = _mm256_mullo_epi16(v16, m.k102);
    return t;
}

// Sixteen pixels from their B, G and R words (six fractional bits, not yet
// shifted), stored as B G R 0 (kFormat 4), B G R 255 (5) or B G R (3).
template <int kFormat>
__attribute__((target("avx2"))) inline void Store16(__m256i B, __m256i G, __m256i R, uint8_t* d)
{
    B = _mm256_srai_epi16(B, 6);
    G = _mm256_srai_epi16(G, 6);
    R = _mm256_srai_epi16(R, 6);
    // Per 128-bit lane (pixels 0-7 | 8-15): B and R bytes, G bytes and zeros;
    // interleaved to B G pairs and R 0 pairs, then to whole pixels.
    const __m256i br = _mm256_packus_epi16(B, R);
    const __m256i fourth = kFormat == 5 ? _mm256_set1_epi16(255) : _mm256_setzero_si256();
    const __m256i g0 = _mm256_packus_epi16(G, fourth);
    const __m256i bg = _mm256_unpacklo_epi8(br, g0);
    const __m256i r0 = _mm256_unpackhi_epi8(br, g0);
    const __m256i lo = _mm256_unpacklo_epi16(bg, r0); // pixels 0-3 | 8-11
    const __m256i hi = _mm256_unpackhi_epi16(bg, r0); // pixels 4-7 | 12-15
    if constexpr (kFormat >= 4) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
    } else {
        // Four pixels of 3 bytes from each 16-byte piece: 48 bytes in three stores.
        const __m128i pack3 = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
        const __m128i c0 = _mm_shuffle_epi8(_mm256_castsi256_si128(lo), pack3);
        const __m128i c1 = _mm_shuffle_epi8(_mm256_castsi256_si128(hi), pack3);
        const __m128i c2 = _mm_shuffle_epi8(_mm256_extracti128_si256(lo, 1), pack3);
        const __m128i c3 = _mm_shuffle_epi8(_mm256_extracti128_si256(hi, 1), pack3);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(c0, _mm_slli_si128(c1, 12)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16),
                         _mm_or_si128(_mm_srli_si128(c1, 4), _mm_slli_si128(c2, 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32),
                         _mm_or_si128(_mm_srli_si128(c2, 8), _mm_slli_si128(c3, 4)));
    }
}

// The library's formula: 6-bit multipliers, luma below 16 taken as 16,
// fractions cut off.
struct LibraryFormula {
    using Terms = ChromaTerms16;
    Multipliers m;

    __attribute__((target("avx2"))) LibraryFormula() : m(LoadMultipliers()) {}

    __attribute__((target("avx2"))) Terms Chroma(const uint8_t* u, const uint8_t* v) const
    {
        return ::Chroma(u, v, m);
    }
    template <int kFormat>
    __attribute__((target("avx2"))) void Row16(const uint8_t* y, const Terms& t, uint8_t* d) const
    {
        const __m128i y8 =
            _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)), _mm_set1_epi8(16));
        const __m256i yy = _mm256_mullo_epi16(_mm256_cvtepu8_epi16(y8), m.k75);
        Store16<kFormat>(_mm256_adds_epi16(yy, t.b), _mm256_subs_epi16(yy, t.g), _mm256_adds_epi16(yy, t.r), d);
    }
};

// BT.601 limited range computed closely, for pictures of other decoders:
// values with six fractional bits times 15-bit multipliers, products
// rounded, the sum rounded at the end (within one level of the exact
// formula). Luma below 16 and above 235 keeps its distance.
struct Bt601Formula {
    using Terms = ChromaTerms16;

    // The fractional parts of the factors, in 1/32768.
    static constexpr short kY = 5387;   // 1.164383 - 1
    static constexpr short kBu = 565;   // 2.017232 - 2
    static constexpr short kGu = 12837; // 0.391762
    static constexpr short kGv = 26639; // 0.812968
    static constexpr short kRv = 19531; // 1.596027 - 1

    // Eight samples, each twice, as sixteen words (sample - 128) * 64.
    __attribute__((target("avx2"))) static __m256i Doubled64(const uint8_t* p)
    {
        return _mm256_slli_epi16(Doubled(p), 6);
    }
    __attribute__((target("avx2"))) Terms Chroma(const uint8_t* u, const uint8_t* v) const
    {
        const __m256i u16 = Doubled64(u);
        const __m256i v16 = Doubled64(v);
        Terms t;
        t.b = _mm256_add_epi16(_mm256_add_epi16(u16, u16), _mm256_mulhrs_epi16(u16, _mm256_set1_epi16(kBu)));
        t.g = _mm256_add_epi16(_mm256_mulhrs_epi16(u16, _mm256_set1_epi16(kGu)),
                               _mm256_mulhrs_epi16(v16, _mm256_set1_epi16(kGv)));
        t.r = _mm256_add_epi16(v16, _mm256_mulhrs_epi16(v16, _mm256_set1_epi16(kRv)));
        return t;
    }
    template <int kFormat>
    __attribute__((target("avx2"))) void Row16(const uint8_t* y, const Terms& t, uint8_t* d) const
    {
        const __m256i y16 = _mm256_slli_epi16(
            _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y))),
                             _mm256_set1_epi16(16)),
            6);
        // Plus a half for the final rounding; saturated sums stay beyond
        // the byte range they are clamped to.
        const __m256i yy = _mm256_add_epi16(_mm256_add_epi16(y16, _mm256_mulhrs_epi16(y16, _mm256_set1_epi16(kY))),
                                            _mm256_set1_epi16(32));
        Store16<kFormat>(_mm256_adds_epi16(yy, t.b), _mm256_subs_epi16(yy, t.g), _mm256_adds_epi16(yy, t.r), d);
    }
};

template <int kFormat, class Formula>
__attribute__((target("avx2"))) void ConvertRows(const uint8_t* pY, int nYStride, const uint8_t* pU,
                                                 const uint8_t* pV, int nCStride, uint8_t* pDst, int nDstStride,
                                                 int w, int h)
{
    constexpr int kBpp = kFormat >= 4 ? 4 : 3;
    const Formula f;
    // Two luma rows per chroma row; sixteen pixels at a time along the rows.
    int r = 0;
    for (; r + 1 < h; r += 2) {
        const uint8_t* y = pY + static_cast<intptr_t>(r) * nYStride;
        const uint8_t* u = pU + static_cast<intptr_t>(r >> 1) * nCStride;
        const uint8_t* v = pV + static_cast<intptr_t>(r >> 1) * nCStride;
        uint8_t* d = pDst + static_cast<intptr_t>(r) * nDstStride;
        for (int x = 0; x < w; x += 16) {
            const typename Formula::Terms t = f.Chroma(u + x / 2, v + x / 2);
            f.template Row16<kFormat>(y + x, t, d + x * kBpp);
            f.template Row16<kFormat>(y + nYStride + x, t, d + nDstStride + x * kBpp);
        }
    }
    if (r < h) { // an odd last row
        const uint8_t* y = pY + static_cast<intptr_t>(r) * nYStride;
        const uint8_t* u = pU + static_cast<intptr_t>(r >> 1) * nCStride;
        const uint8_t* v = pV + static_cast<intptr_t>(r >> 1) * nCStride;
        uint8_t* d = pDst + static_cast<intptr_t>(r) * nDstStride;
        for (int x = 0; x < w; x += 16)
            f.template Row16<kFormat>(y + x, f.Chroma(u + x / 2, v + x / 2), d + x * kBpp);
    }
}

template <class Formula>
void ConvertInFormat(const uint8_t* pY, int nYStride, const uint8_t* pU, const uint8_t* pV, int nCStride,
                     uint8_t* pDst, int nDstStride, int w, int h, int nFormat)
{
    // Plain stores: the picture is usually read again soon (shown, or
    // converted further by the caller), so it is best left in the cache.
    if (nFormat == 4)
        ConvertRows<4, Formula>(pY, nYStride, pU, pV, nCStride, pDst, nDstStride, w, h);
    else if (nFormat == 5)
        ConvertRows<5, Formula>(pY, nYStride, pU, pV, nCStride, pDst, nDstStride, w, h);
    else
        ConvertRows<3, Formula>(pY, nYStride, pU, pV, nCStride, pDst, nDstStride, w, h);
}

} // namespace

bool MpegHaveAvx2()
{
    static const bool s_avx2 = __builtin_cpu_supports("avx2");
    return s_avx2;
}

void MpegConvertAvx2(const uint8_t* pY, int nYStride, const uint8_t* pU, const uint8_t* pV, int nCStride,
                     uint8_t* pDst, int nDstStride, int w, int h, int nFormat)
{
    ConvertInFormat<LibraryFormula>(pY, nYStride, pU, pV, nCStride, pDst, nDstStride, w, h, nFormat);
}

void MpegConvertBt601Avx2(const uint8_t* pY, int nYStride, const uint8_t* pU, const uint8_t* pV, int nCStride,
                          uint8_t* pDst, int nDstStride, int w, int h, int nFormat)
{
    ConvertInFormat<Bt601Formula>(pY, nYStride, pU, pV, nCStride, pDst, nDstStride, w, h, nFormat);
}

#else

bool MpegHaveAvx2() { return false; }
void MpegConvertAvx2(const uint8_t*, int, const uint8_t*, const uint8_t*, int, uint8_t*, int, int, int, int) {}
void MpegConvertBt601Avx2(const uint8_t*, int, const uint8_t*, const uint8_t*, int, uint8_t*, int, int, int, int) {}

#endif
