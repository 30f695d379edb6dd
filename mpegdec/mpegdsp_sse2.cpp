// SSE2 pixel kernels. Every kernel performs the same integer operations as its
// scalar form in mpegdsp.cpp, so both give identical pictures.
#include "mpegdec/mpegdsp.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstring>

// These scalar kernels take what the SIMD paths leave: motion blocks of other widths and the
// columns after the last whole sixteen-pixel piece.
void MpegConvertScalar(const uint8_t* pY, int nYStride, const uint8_t* pU, const uint8_t* pV,
                       int nCStride, uint8_t* pDst, int nDstStride, int w, int h, int nFormat);
void MpegMcScalar(uint8_t* pDst, int nDstStride, const uint8_t* pSrc, int nSrcStride, int w, int h,
                  int nMode, int nRounding);

namespace {

// _mm_set_epi16 lists the highest word first, so the words run a, b, a, b from the bottom. Against
// two rows interleaved word by word, _mm_madd_epi16 then gives rowA[c] * a + rowB[c] * b in each
// 32-bit lane.
inline __m128i Pair(int16_t a, int16_t b)
{
    return _mm_set_epi16(b, a, b, a, b, a, b, a);
}

// Vertical pass over eight row registers; writes eight output rows.
inline void IdctPassSse2(const __m128i* pRow, __m128i* pOut, int nShift)
{
    // Each register holds one frequency for all eight columns. Interleaving rows 0 and 2, 4 and 6,
    // 1 and 3, 5 and 7 lets one multiply-add per pair form 32-bit partial sums for columns 0-3
    // (low) and 4-7 (high), the same products the scalar pass adds.
    const __m128i rnd = _mm_set1_epi32(1 << (nShift - 1));
    const __m128i s = _mm_cvtsi32_si128(nShift);
    const __m128i r02l = _mm_unpacklo_epi16(pRow[0], pRow[2]);
    const __m128i r02h = _mm_unpackhi_epi16(pRow[0], pRow[2]);
    const __m128i r46l = _mm_unpacklo_epi16(pRow[4], pRow[6]);
    const __m128i r46h = _mm_unpackhi_epi16(pRow[4], pRow[6]);
    const __m128i r13l = _mm_unpacklo_epi16(pRow[1], pRow[3]);
    const __m128i r13h = _mm_unpackhi_epi16(pRow[1], pRow[3]);
    const __m128i r57l = _mm_unpacklo_epi16(pRow[5], pRow[7]);
    const __m128i r57h = _mm_unpackhi_epi16(pRow[5], pRow[7]);
    for (int k = 0; k < 4; ++k) {
        const int16_t* m = kMpegIdctMatrix[k];
        const __m128i c02 = Pair(m[0], m[2]);
        const __m128i c46 = Pair(m[4], m[6]);
        const __m128i c13 = Pair(m[1], m[3]);
        const __m128i c57 = Pair(m[5], m[7]);
        const __m128i el = _mm_add_epi32(_mm_madd_epi16(r02l, c02), _mm_madd_epi16(r46l, c46));
        const __m128i eh = _mm_add_epi32(_mm_madd_epi16(r02h, c02), _mm_madd_epi16(r46h, c46));
        const __m128i ol = _mm_add_epi32(_mm_madd_epi16(r13l, c13), _mm_madd_epi16(r57l, c57));
        const __m128i oh = _mm_add_epi32(_mm_madd_epi16(r13h, c13), _mm_madd_epi16(r57h, c57));
        // The 32-bit adds wrap like the scalar unsigned sums, the arithmetic shift matches its
        // signed shift, and the signed pack saturates like Sat16, so both forms give the same
        // words.
        const __m128i al = _mm_sra_epi32(_mm_add_epi32(_mm_add_epi32(el, ol), rnd), s);
        const __m128i ah = _mm_sra_epi32(_mm_add_epi32(_mm_add_epi32(eh, oh), rnd), s);
        const __m128i bl = _mm_sra_epi32(_mm_add_epi32(_mm_sub_epi32(el, ol), rnd), s);
        const __m128i bh = _mm_sra_epi32(_mm_add_epi32(_mm_sub_epi32(eh, oh), rnd), s);
        pOut[k] = _mm_packs_epi32(al, ah);
        pOut[7 - k] = _mm_packs_epi32(bl, bh);
    }
}

// Three interleaving steps (16-, 32-, then 64-bit) transpose the 8x8 words, after which r[i] holds
// what was column i.
inline void Transpose8(__m128i* r)
{
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]);
    const __m128i a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]);
    const __m128i a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]);
    const __m128i a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]);
    const __m128i a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2);
    const __m128i b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3);
    const __m128i b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6);
    const __m128i b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7);
    const __m128i b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

inline void IdctRegs(const int16_t* pBlock, __m128i* out)
{
    __m128i in[8], tmp[8];
    for (int i = 0; i < 8; ++i)
        in[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pBlock + 8 * i));
    // The vertical pass runs first with shift 12, as in the scalar order. The transposed rows then
    // let the same routine run horizontally with shift 18, and the last transpose restores raster
    // order.
    IdctPassSse2(in, tmp, 12);
    Transpose8(tmp);
    IdctPassSse2(tmp, out, 18);
    Transpose8(out);
}

void IdctSse2(int16_t* pBlock)
{
    __m128i out[8];
    IdctRegs(pBlock, out);
    for (int i = 0; i < 8; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pBlock + 8 * i), out[i]);
}

void IdctPutSse2(int16_t* pBlock, uint8_t* pDst, int nStride)
{
    __m128i out[8];
    IdctRegs(pBlock, out);
    // The unsigned pack clamps to 0..255 like Clamp255 and holds two rows: the low 8 bytes are row
    // i, the high 8 row i + 1.
    for (int i = 0; i < 8; i += 2) {
        const __m128i p = _mm_packus_epi16(out[i], out[i + 1]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(pDst + i * nStride), p);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(pDst + (i + 1) * nStride),
                         _mm_srli_si128(p, 8));
    }
}

void IdctAddSse2(int16_t* pBlock, uint8_t* pDst, int nStride)
{
    __m128i out[8];
    IdctRegs(pBlock, out);
    const __m128i z = _mm_setzero_si128();
    // The prediction row is widened to words. Saturating the add cannot change the result, since
    // any sum past the int16 limits clamps to 0 or 255 anyway. Example: 250 plus 10 packs to 255.
    for (int i = 0; i < 8; ++i) {
        uint8_t* d = pDst + i * nStride;
        const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d)), z);
        const __m128i s = _mm_adds_epi16(p, out[i]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(s, s));
    }
}

// For W 8 only the low 8 bytes are loaded and the upper ones are zero, so the word arithmetic
// below serves both widths.
template <int W>
inline __m128i Load(const uint8_t* p)
{
    if constexpr (W == 16)
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    else
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
template <int W>
inline void Store(uint8_t* p, __m128i v)
{
    if constexpr (W == 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// (a + b + 1 - r) >> 1
inline __m128i Avg2(__m128i a, __m128i b, int r)
{
    // _mm_avg_epu8 gives (a + b + 1) >> 1. With rounding 1 this is one too high exactly when a + b
    // is odd, i.e. when the low bits of a and b differ. Example: 3 and 4 average to 4, minus 1
    // gives 3.
    __m128i v = _mm_avg_epu8(a, b);
    if (r)
        v = _mm_sub_epi8(v, _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
    return v;
}

template <int W>
void McSse2T(uint8_t* pDst, int nDstStride, const uint8_t* pSrc, int nSrcStride, int h, int nMode,
             int nRounding)
{
    switch (nMode) {
    case 0:
        for (int r = 0; r < h; ++r)
            Store<W>(pDst + r * nDstStride, Load<W>(pSrc + r * nSrcStride));
        break;
    case 1:
        for (int r = 0; r < h; ++r) {
            const uint8_t* s = pSrc + r * nSrcStride;
            Store<W>(pDst + r * nDstStride, Avg2(Load<W>(s), Load<W>(s + 1), nRounding));
        }
        break;
    // Each source row is loaded once and carried over as the upper row of the next output row; h +
    // 1 rows are read.
    case 2: {
        __m128i a = Load<W>(pSrc);
        for (int r = 0; r < h; ++r) {
            const __m128i b = Load<W>(pSrc + (r + 1) * nSrcStride);
            Store<W>(pDst + r * nDstStride, Avg2(a, b, nRounding));
            a = b;
        }
        break;
    }
    default: {
        // The horizontal pair sums of each row are kept in words (at most 510) and reused for the
        // next row. The four-sample sum plus 2 - nRounding is at most 1022 before the shift by 2,
        // as in scalar mode 3.
        const __m128i z = _mm_setzero_si128();
        const __m128i k = _mm_set1_epi16(static_cast<int16_t>(2 - nRounding));
        __m128i a = Load<W>(pSrc), b = Load<W>(pSrc + 1);
        __m128i sl = _mm_add_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z));
        __m128i sh = _mm_add_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z));
        for (int r = 0; r < h; ++r) {
            const uint8_t* s = pSrc + (r + 1) * nSrcStride;
            a = Load<W>(s);
            b = Load<W>(s + 1);
            const __m128i tl = _mm_add_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z));
            const __m128i th = _mm_add_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z));
            const __m128i vl = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(sl, tl), k), 2);
            const __m128i vh = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(sh, th), k), 2);
            Store<W>(pDst + r * nDstStride, _mm_packus_epi16(vl, vh));
            sl = tl;
            sh = th;
        }
        break;
    }
    }
}

void McSse2(uint8_t* pDst, int nDstStride, const uint8_t* pSrc, int nSrcStride, int w, int h,
            int nMode, int nRounding)
{
    // Only widths 8 and 16 have a vector form; any other width goes to the scalar kernel.
    if (w == 16)
        McSse2T<16>(pDst, nDstStride, pSrc, nSrcStride, h, nMode, nRounding);
    else if (w == 8)
        McSse2T<8>(pDst, nDstStride, pSrc, nSrcStride, h, nMode, nRounding);
    else
        MpegMcScalar(pDst, nDstStride, pSrc, nSrcStride, w, h, nMode, nRounding);
}

// Stores a converted row segment. Whole aligned 16-byte pieces go out as
// streaming stores: the destination is written once and not read back here,
// so the cache lines need not be fetched first.
inline void StoreOut(uint8_t* d, __m128i v, bool bStream)
{
    if (bStream)
        _mm_stream_si128(reinterpret_cast<__m128i*>(d), v);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
}

// Chroma terms of sixteen pixels (one chroma row), shared by two luma rows.
struct ChromaTerms {
    // Chroma terms of pixels 0-7 (l) and 8-15 (h) for each channel, as 16-bit words.
    __m128i bl, bh, gl, gh, rl, rh;
};

inline ChromaTerms ChromaRow16(const uint8_t* u, const uint8_t* v)
{
    // Eight U and V samples less 128 are multiplied as in MpegYuvToBgr, and the products fit int16
    // (129 * -128 = -16512). Unpacking each word with itself repeats every term for the two pixels
    // that share the sample.
    const __m128i z = _mm_setzero_si128();
    const __m128i k128 = _mm_set1_epi16(128);
    const __m128i u8 = _mm_sub_epi16(
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)), z), k128);
    const __m128i v8 = _mm_sub_epi16(
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)), z), k128);
    const __m128i b = _mm_mullo_epi16(u8, _mm_set1_epi16(129));
    const __m128i g = _mm_add_epi16(_mm_mullo_epi16(u8, _mm_set1_epi16(25)),
                                    _mm_mullo_epi16(v8, _mm_set1_epi16(52)));
    const __m128i r = _mm_mullo_epi16(v8, _mm_set1_epi16(102));
    ChromaTerms t;
    t.bl = _mm_unpacklo_epi16(b, b);
    t.bh = _mm_unpackhi_epi16(b, b);
    t.gl = _mm_unpacklo_epi16(g, g);
    t.gh = _mm_unpackhi_epi16(g, g);
    t.rl = _mm_unpacklo_epi16(r, r);
    t.rh = _mm_unpackhi_epi16(r, r);
    return t;
}

// Sixteen BGR0 pixels of one luma row.
inline void Bgr0Row16(const uint8_t* y, const ChromaTerms& t, __m128i* out)
{
    const __m128i z = _mm_setzero_si128();
    // The saturating byte subtraction gives max(y - 16, 0), the scalar luma rule; 75 * 239 = 17925
    // still fits a word.
    const __m128i yv = _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)),
                                     _mm_set1_epi8(16));
    const __m128i k75 = _mm_set1_epi16(75);
    const __m128i yl = _mm_mullo_epi16(_mm_unpacklo_epi8(yv, z), k75);
    const __m128i yh = _mm_mullo_epi16(_mm_unpackhi_epi8(yv, z), k75);
    // Saturation changes only sums above 32767, and those still give 255. Example: 17925 + 16383
    // saturates to 32767, then >> 6 = 511 packs to 255; the scalar 34308 >> 6 = 536 also clamps to
    // 255.
    const __m128i B = _mm_packus_epi16(_mm_srai_epi16(_mm_adds_epi16(yl, t.bl), 6),
                                       _mm_srai_epi16(_mm_adds_epi16(yh, t.bh), 6));
    const __m128i G = _mm_packus_epi16(_mm_srai_epi16(_mm_subs_epi16(yl, t.gl), 6),
                                       _mm_srai_epi16(_mm_subs_epi16(yh, t.gh), 6));
    const __m128i R = _mm_packus_epi16(_mm_srai_epi16(_mm_adds_epi16(yl, t.rl), 6),
                                       _mm_srai_epi16(_mm_adds_epi16(yh, t.rh), 6));
    // Interleaving B with G and R with zero bytes, then the resulting word pairs, gives B G R 0
    // pixels in order: out[0] holds pixels 0-3 through out[3] pixels 12-15.
    const __m128i bgl = _mm_unpacklo_epi8(B, G), bgh = _mm_unpackhi_epi8(B, G);
    const __m128i r0l = _mm_unpacklo_epi8(R, z), r0h = _mm_unpackhi_epi8(R, z);
    out[0] = _mm_unpacklo_epi16(bgl, r0l);
    out[1] = _mm_unpackhi_epi16(bgl, r0l);
    out[2] = _mm_unpacklo_epi16(bgh, r0h);
    out[3] = _mm_unpackhi_epi16(bgh, r0h);
}

// Sixteen pixels wide.
void ConvertSse2Block16(const uint8_t* pY, int nYStride, const uint8_t* pU, const uint8_t* pV,
                        int nCStride, uint8_t* pDst, int nDstStride, int h, int nFormat)
{
    // Streaming stores need 16-byte aligned addresses. With pDst and the stride both multiples of
    // 16, every row start is aligned, and the store offsets 16, 32 and 48 keep that. The test also
    // holds for negative strides, whose low four bits are checked in two's complement.
    const bool bStream = ((reinterpret_cast<uintptr_t>(pDst) | static_cast<uintptr_t>(nDstStride)) & 15) == 0;
    if (nFormat == 1 || nFormat == 2) {
        for (int r = 0; r < h; ++r) {
            const uint8_t* y = pY + r * nYStride;
            const uint8_t* u = pU + (r >> 1) * nCStride;
            const uint8_t* v = pV + (r >> 1) * nCStride;
            uint8_t* d = pDst + static_cast<intptr_t>(r) * nDstStride;
            // The chroma bytes become U V pairs. Interleaving them with luma gives Y U Y V order
            // (format 1), or U Y V Y with the operands swapped (format 2); lo holds pixels 0-7 and
            // hi pixels 8-15.
            const __m128i yy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
            const __m128i uv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)),
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)));
            __m128i lo, hi;
            if (nFormat == 1) {
                lo = _mm_unpacklo_epi8(yy, uv);
                hi = _mm_unpackhi_epi8(yy, uv);
            } else {
                lo = _mm_unpacklo_epi8(uv, yy);
                hi = _mm_unpackhi_epi8(uv, yy);
            }
            StoreOut(d, lo, bStream);
            StoreOut(d + 16, hi, bStream);
        }
        return;
    }
    ChromaTerms t{};
    for (int r = 0; r < h; ++r) {
        // Chroma terms are computed on even rows and reused for the following odd row.
        if ((r & 1) == 0)
            t = ChromaRow16(pU + (r >> 1) * nCStride, pV + (r >> 1) * nCStride);
        uint8_t* d = pDst + static_cast<intptr_t>(r) * nDstStride;
        __m128i px[4];
        Bgr0Row16(pY + r * nYStride, t, px);
        if (nFormat >= 4) {
            // The fourth byte is the top byte of each little-endian 32-bit pixel. The OR sets it
            // to 255 for format 5 and leaves format 4's zero.
            const __m128i alpha = _mm_set1_epi32(nFormat == 5 ? static_cast<int>(0xFF000000u) : 0);
            for (int i = 0; i < 4; ++i)
                StoreOut(d + 16 * i, _mm_or_si128(px[i], alpha), bStream);
        } else {
            // B G R 0 words to B G R bytes: eight 64-bit pixel pairs into six words.
            alignas(16) uint64_t q[8];
            for (int i = 0; i < 4; ++i)
                _mm_store_si128(reinterpret_cast<__m128i*>(q + 2 * i), px[i]);
            uint64_t o[6];
            for (int half = 0; half < 2; ++half) {
                const uint64_t* p = q + 4 * half; // pixels 8*half .. 8*half+7, two per word
                // Each pixel is B G R with a zero top byte, so the next pixel can be ORed in 24
                // bits higher. Word 0 takes p0 at bit 0, p1 at 24 and two bytes of p2 at 48; word
                // 1 the rest of p2, p3 at 8, p4 at 32 and one byte of p5; word 2 the rest of p5,
                // p6 at 16 and p7 at 40. Eight pixels then fill exactly 24 bytes.
                const uint64_t p0 = p[0] & 0xFFFFFFFFu, p1 = p[0] >> 32;
                const uint64_t p2 = p[1] & 0xFFFFFFFFu, p3 = p[1] >> 32;
                const uint64_t p4 = p[2] & 0xFFFFFFFFu, p5 = p[2] >> 32;
                const uint64_t p6 = p[3] & 0xFFFFFFFFu, p7 = p[3] >> 32;
                o[3 * half] = p0 | (p1 << 24) | (p2 << 48);
                o[3 * half + 1] = (p2 >> 16) | (p3 << 8) | (p4 << 32) | (p5 << 56);
                o[3 * half + 2] = (p5 >> 8) | (p6 << 16) | (p7 << 40);
            }
            std::memcpy(d, o, 48);
        }
    }
}

// Any width: whole sixteen-pixel pieces in SIMD (AVX2 along the whole row for
// the RGB formats where the processor has it), the rest in scalar code.
void ConvertSse2(const uint8_t* pY, int nYStride, const uint8_t* pU, const uint8_t* pV,
                 int nCStride, uint8_t* pDst, int nDstStride, int w, int h, int nFormat)
{
    // Formats outside 1-5 go to the scalar kernel, which writes nothing for them.
    if (nFormat < 1 || nFormat > 5) {
        MpegConvertScalar(pY, nYStride, pU, pV, nCStride, pDst, nDstStride, w, h, nFormat);
        return;
    }
    const int bpp = nFormat >= 4 ? 4 : (nFormat == 3 ? 3 : 2);
    // Whole sixteen-pixel pieces are done in SIMD and the rest in scalar code. Example: w 40 gives
    // whole 32, so the scalar tail starts at pixel 32, chroma column 16 and byte 32 * bpp.
    const int whole = w & ~15;
    // The AVX2 test runs once and is cached. Only the RGB formats take the AVX2 path; YUY2 and
    // UYVY always use the SSE2 blocks.
    static const bool s_avx2 = MpegHaveAvx2();
    if (whole > 0 && s_avx2 && nFormat >= 3) {
        MpegConvertAvx2(pY, nYStride, pU, pV, nCStride, pDst, nDstStride, whole, h, nFormat);
    } else {
        for (int x = 0; x < whole; x += 16)
            ConvertSse2Block16(pY + x, nYStride, pU + x / 2, pV + x / 2, nCStride, pDst + x * bpp,
                               nDstStride, h, nFormat);
    }
    if (whole < w)
        MpegConvertScalar(pY + whole, nYStride, pU + whole / 2, pV + whole / 2, nCStride,
                          pDst + whole * bpp, nDstStride, w - whole, h, nFormat);
}

void AddDcSse2(uint8_t* pDst, int nStride, int nValue)
{
    // dst = clamp(dst + v): saturating byte arithmetic with |v| split by sign.
    const int a = nValue < 0 ? -nValue : nValue;
    // Any magnitude above 255 already drives every byte to 0 or 255, so it is capped for the byte
    // splat. Example: nValue -300 gives k 255 and all samples 0; a sample of 200 plus 70 saturates
    // to 255, as Clamp255 would give.
    const __m128i k = _mm_set1_epi8(static_cast<char>(a > 255 ? 255 : a));
    for (int r = 0; r < 8; ++r) {
        uint8_t* d = pDst + r * nStride;
        const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), nValue < 0 ? _mm_subs_epu8(p, k) : _mm_adds_epu8(p, k));
    }
}

// Orders the streaming stores of the conversion before later reads, so a picture's convert calls
// must be followed by finish before the output is used.
void FinishSse2() { _mm_sfence(); }

} // namespace

void MpegIdctSse2(int16_t* pBlock) { IdctSse2(pBlock); }
bool MpegHaveSse2() { return true; }

const MpegDsp* MpegGetSse2Dsp()
{
    static const MpegDsp s_sse2 = {IdctSse2, IdctPutSse2, IdctAddSse2, McSse2, ConvertSse2, AddDcSse2, FinishSse2};
    return &s_sse2;
}

#endif
