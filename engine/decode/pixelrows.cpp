/*
 * Converts rows between 3-byte and 4-byte pixels, keeping the first three bytes of each pixel in
 * order and setting the fourth to 0xFF when widening. Each public function checks once per process
 * whether the CPU has SSSE3 (x86 builds only). If it does, the 16-pixel shuffle version runs and
 * its plain loop finishes the last width % 16 pixels from where the vector loop stopped; otherwise
 * the plain loop does the whole row from pixel 0.
 */
#include "engine/decode/pixelrows.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PIXEL_ROWS_X86 1
#endif

namespace {

// from lets the SSSE3 version hand over the pixels its 16-pixel steps left, so the tail is written
// exactly once.
void RowBgr24ToRgb32Plain(const uint8_t* src, uint8_t* dst, int from, int width)
{
    for (int x = from; x < width; ++x) {
        dst[4 * x] = src[3 * x];
        dst[4 * x + 1] = src[3 * x + 1];
        dst[4 * x + 2] = src[3 * x + 2];
        dst[4 * x + 3] = 0xFF;
    }
}

void RowRgb32ToBgr24Plain(const uint8_t* src, uint8_t* dst, int from, int width)
{
    for (int x = from; x < width; ++x) {
        dst[3 * x] = src[4 * x];
        dst[3 * x + 1] = src[4 * x + 1];
        dst[3 * x + 2] = src[4 * x + 2];
    }
}

#ifdef PIXEL_ROWS_X86
// 16 pixels at a time: 48 bytes in, four shuffles, 64 bytes out.
__attribute__((target("ssse3"))) void RowBgr24ToRgb32Ssse3(const uint8_t* src, uint8_t* dst, int width)
{
    // Each 4-byte slot takes the next 3 source bytes; the -1 lanes come out zero, so the OR with
    // alpha sets byte 3 of every output pixel to 0xFF.
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * x + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * x + 32));
        __m128i* out = reinterpret_cast<__m128i*>(dst + 4 * x);
        _mm_storeu_si128(out, _mm_or_si128(_mm_shuffle_epi8(a, spread), alpha));
        // alignr(b, a, 12) starts at source byte 12, which is pixel 4; alignr(c, b, 8) starts at
        // byte 24 (pixel 8); c shifted by 4 starts at byte 36 (pixel 12). The 48 bytes read all
        // lie inside the 16 pixels.
        _mm_storeu_si128(out + 1, _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), spread), alpha));
        _mm_storeu_si128(out + 2, _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), spread), alpha));
        _mm_storeu_si128(out + 3, _mm_or_si128(_mm_shuffle_epi8(_mm_srli_si128(c, 4), spread), alpha));
    }
    RowBgr24ToRgb32Plain(src, dst, x, width);
}

// 16 pixels at a time: 64 bytes in, four shuffles packing 12 bytes each,
// 48 bytes out.
__attribute__((target("ssse3"))) void RowRgb32ToBgr24Ssse3(const uint8_t* src, uint8_t* dst, int width)
{
    // Drops byte 3 of each pixel; the -1 lanes leave the top 4 bytes zero, so the shifted vectors
    // below can be merged with OR.
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i* in = reinterpret_cast<const __m128i*>(src + 4 * x);
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(in), pack);      // 12 bytes
        const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), pack);
        const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), pack);
        const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), pack);
        __m128i* out = reinterpret_cast<__m128i*>(dst + 3 * x);
        // a[0..11] b[0..3] | b[4..11] c[0..7] | c[8..11] d[0..11]
        _mm_storeu_si128(out, _mm_or_si128(a, _mm_slli_si128(b, 12)));
        // Three 16-byte stores write exactly 48 bytes, the 16 pixels' share of the row, so nothing
        // past the row is written.
        _mm_storeu_si128(out + 1, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
        _mm_storeu_si128(out + 2, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
    }
    RowRgb32ToBgr24Plain(src, dst, x, width);
}

bool HasSsse3()
{
    // The static local is set on the first call only and thread-safely; later calls just read it.
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    return ssse3;
}
#endif

}  // namespace

void RowBgr24ToRgb32(const uint8_t* src, uint8_t* dst, int width)
{
#ifdef PIXEL_ROWS_X86
    if (HasSsse3()) {
        RowBgr24ToRgb32Ssse3(src, dst, width);
        return;
    }
#endif
    RowBgr24ToRgb32Plain(src, dst, 0, width);
}

void RowRgb32ToBgr24(const uint8_t* src, uint8_t* dst, int width)
{
#ifdef PIXEL_ROWS_X86
    if (HasSsse3()) {
        RowRgb32ToBgr24Ssse3(src, dst, width);
        return;
    }
#endif
    RowRgb32ToBgr24Plain(src, dst, 0, width);
}
