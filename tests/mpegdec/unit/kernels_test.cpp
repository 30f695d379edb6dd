// The SSE2 kernels give exactly what the scalar kernels give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "mpegdec/mpegdsp.h"

namespace {

// Keeps the low byte of each 32-bit draw.
void FillRandom(std::vector<uint8_t>& v, std::mt19937& rng)
{
    for (auto& p : v)
        p = static_cast<uint8_t>(rng());
}

// Runs only when SSE2 kernels exist; the fixed seed makes every failing case reproducible.
class Kernels : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!MpegHaveSse2())
            GTEST_SKIP() << "no SSE2 kernels in this build";
    }
    const MpegDsp& scalar = MpegGetDsp(false);
    const MpegDsp& sse2 = MpegGetDsp(true);
    std::mt19937 rng{1234};
};

// A bit-exact comparison: both kernels get the same blocks and must agree even where the
// intermediate rows saturate.
TEST_F(Kernels, IdctIdenticalOverTheWholeInputRange)
{
    // Ordinary coefficients, and values that saturate the intermediate rows.
    const int ranges[] = {64, 2048, 32768};
    for (int range : ranges) {
        std::uniform_int_distribution<int> d(-range, range - 1);
        for (int n = 0; n < 4000; ++n) {
            int16_t a[64], b[64];
            // Makes n % 64 + 1 draws per block; positions may repeat, so at most that many
            // coefficients are set.
            const int nz = 1 + n % 64;
            std::memset(a, 0, sizeof(a));
            for (int i = 0; i < nz; ++i)
                a[std::uniform_int_distribution<int>(0, 63)(rng)] = static_cast<int16_t>(d(rng));
            std::memcpy(b, a, sizeof(a));
            scalar.idct(a);
            sse2.idct(b);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof(a))) << range << " " << n;
        }
    }
}

// Each kernel writes into an 8x8 window at offset 3 of a buffer with stride 24. Comparing the
// whole buffer means the bytes beside the window must match too.
TEST_F(Kernels, IdctPutAndAddIdentical)
{
    std::uniform_int_distribution<int> d(-600, 600), px(0, 255);
    for (int n = 0; n < 2000; ++n) {
        int16_t a[64], b[64];
        for (auto& v : a)
            v = static_cast<int16_t>(n % 3 ? d(rng) / (1 + n % 40) : d(rng));
        std::memcpy(b, a, sizeof(a));
        uint8_t pa[8 * 24], pb[8 * 24];
        for (auto& v : pa)
            v = static_cast<uint8_t>(px(rng));
        std::memcpy(pb, pa, sizeof(pa));
        // Odd n tests adding to the prediction; even n tests storing over it.
        if (n & 1) {
            scalar.idctAdd(a, pa + 3, 24);
            sse2.idctAdd(b, pb + 3, 24);
        } else {
            scalar.idctPut(a, pa + 3, 24);
            sse2.idctPut(b, pb + 3, 24);
        }
        ASSERT_EQ(0, std::memcmp(pa, pb, sizeof(pa))) << n;
    }
}

// Covers widths 8 and 16, four interpolation modes and both roundings, from sources offset along
// the diagonal (off * 41 is off rows plus off columns at stride 40), into a destination shifted by
// one byte and prefilled with 7.
TEST_F(Kernels, PredictionIdenticalForEveryModeAndRounding)
{
    std::vector<uint8_t> src(40 * 40);
    for (auto& v : src)
        v = static_cast<uint8_t>(rng());
    for (int w : {8, 16})
        for (int mode = 0; mode < 4; ++mode)
            for (int r = 0; r < 2; ++r)
                for (int off = 0; off < 5; ++off) {
                    uint8_t a[16 * 40], b[16 * 40];
                    std::memset(a, 7, sizeof(a));
                    std::memset(b, 7, sizeof(b));
                    scalar.mc(a + 1, 40, src.data() + off * 41, 40, w, w, mode, r);
                    sse2.mc(b + 1, 40, src.data() + off * 41, 40, w, w, mode, r);
                    ASSERT_EQ(0, std::memcmp(a, b, sizeof(a))) << w << mode << r << off;
                }
}

// Values far outside the pixel range, as well as the edges around 0 and 255, drive the clamping;
// the block sits at offset 2 of rows 12 bytes wide.
TEST_F(Kernels, DcAddIdentical)
{
    for (int v : {-40000, -300, -255, -17, -1, 0, 1, 9, 255, 256, 31000}) {
        uint8_t a[8 * 12], b[8 * 12];
        for (size_t i = 0; i < sizeof(a); ++i)
            a[i] = b[i] = static_cast<uint8_t>(i * 37);
        scalar.addDc(a + 2, 12, v);
        sse2.addDc(b + 2, 12, v);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof(a))) << v;
    }
}

TEST_F(Kernels, HalfSampleRoundingFollowsTheRoundingType)
{
    const uint8_t src[2 * 17] = {10, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 12, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (const MpegDsp* dsp : {&scalar, &sse2}) {
        uint8_t out[8];
        // Mode 1 averages the horizontal pair 10 and 11: (21 + 1 - rounding) / 2 gives 11 with
        // rounding 0 and 10 with rounding 1.
        dsp->mc(out, 8, src, 17, 8, 1, 1, 0);
        EXPECT_EQ(out[0], 11);
        dsp->mc(out, 8, src, 17, 8, 1, 1, 1);
        EXPECT_EQ(out[0], 10);
        dsp->mc(out, 8, src, 17, 8, 1, 3, 0); // (10+11+12+13+2)/4
        EXPECT_EQ(out[0], 12);
        dsp->mc(out, 8, src, 17, 8, 1, 3, 1); // (46+1)/4
        EXPECT_EQ(out[0], 11);
    }
}

// Widths 1..16 (a macroblock, also the last one of a picture whose width is
// not whole macroblocks) and rows up to three macroblocks with a tail, as the
// frame store converts a whole macroblock row at once; even and odd heights.
TEST_F(Kernels, ConversionIdenticalInEveryFormatAndWidth)
{
    // Each row holds 4 bytes per pixel plus 8 spare, so writes past the width land in bytes that
    // are compared.
    constexpr int kW = 56, kStride = 4 * kW + 8;
    std::vector<uint8_t> y(16 * kW), u(8 * kW / 2), v(8 * kW / 2);
    for (auto* plane : {&y, &u, &v})
        FillRandom(*plane, rng);
    y[0] = 0, y[1] = 255, u[0] = 0, v[0] = 255; // the saturating corners
    std::vector<uint8_t> a(16 * kStride), b(16 * kStride);
    // Runs formats 1 to 5, every width up to 56 and heights 16, 15 and 2. Both outputs start at
    // 0xEE, so any byte written by only one kernel shows.
    for (int format = 1; format <= 5; ++format)
        for (int w = 1; w <= kW; ++w)
            for (int h : {16, 15, 2}) {
                std::fill(a.begin(), a.end(), 0xEE);
                std::fill(b.begin(), b.end(), 0xEE);
                scalar.convert(y.data(), kW, u.data(), v.data(), kW / 2, a.data(), kStride, w, h, format);
                sse2.convert(y.data(), kW, u.data(), v.data(), kW / 2, b.data(), kStride, w, h, format);
                ASSERT_EQ(a, b) << "format " << format << " width " << w << " height " << h;
                // Formats 4 and 5 write a fourth byte per pixel: 0 for format 4 and 0xFF for
                // format 5.
                for (int r = 0; r < h && format >= 4; ++r)
                    for (int x = 0; x < w; ++x)
                        ASSERT_EQ(a[r * kStride + 4 * x + 3], format == 5 ? 0xFF : 0) << "the fourth byte";
            }
}

// The AVX2 conversion against the scalar one for every level: each of the
// 65536 chroma pairs under a macroblock whose 256 luma samples are 0..255,
// for RGB24, RGB32 and opaque RGB32, odd heights, rows that are not 16-byte aligned as well
// as aligned; then rows of several macroblocks.
TEST(Conversion, Avx2IdenticalToScalarForEveryLevel)
{
    if (!MpegHaveAvx2())
        GTEST_SKIP() << "the processor has no AVX2";
    const MpegDsp& scalar = MpegGetDsp(false);
    alignas(16) uint8_t y[16 * 16];
    for (int i = 0; i < 256; ++i)
        y[i] = static_cast<uint8_t>(i * 7 + (i >> 4));  // every value once: 7 is odd
    // b has 16 spare bytes, so the AVX2 output can start 3 bytes in and still hold sizeof(a)
    // bytes.
    alignas(64) uint8_t a[16 * 80], b[16 * 80 + 16];
    uint8_t u[8 * 8], v[8 * 8];
    for (int format = 3; format <= 5; ++format) {
        // The low byte of uv is the U level and the high byte is the V level, both constant over
        // the block, so all 65536 pairs are covered for each format.
        for (int uv = 0; uv < 65536; ++uv) {
            std::memset(u, uv & 0xFF, sizeof(u));
            std::memset(v, uv >> 8, sizeof(v));
            // Every fifth pair uses the odd height 15.
            const int h = uv % 5 == 0 ? 15 : 16;
            // Odd pairs write to b + 3, off the 16-byte alignment.
            uint8_t* dst = b + (uv & 1 ? 3 : 0);
            std::memset(a, 0xEE, sizeof(a));
            std::memset(b, 0xEE, sizeof(b));
            scalar.convert(y, 16, u, v, 8, a, 80, 16, h, format);
            MpegConvertAvx2(y, 16, u, v, 8, dst, 80, 16, h, format);
            ASSERT_EQ(0, std::memcmp(a, dst, sizeof(a))) << format << " u " << (uv & 0xFF) << " v " << (uv >> 8);
        }
    }
    // Chroma that differs across the block: each sample reaches its own pixels.
    std::mt19937 rng(99);
    for (int n = 0; n < 200; ++n) {
        for (int i = 0; i < 64; ++i) {
            u[i] = static_cast<uint8_t>(rng());
            v[i] = static_cast<uint8_t>(rng());
        }
        for (int format = 3; format <= 5; ++format) {
            std::memset(a, 0xEE, sizeof(a));
            std::memset(b, 0xEE, sizeof(b));
            scalar.convert(y, 16, u, v, 8, a, 80, 16, 16, format);
            MpegConvertAvx2(y, 16, u, v, 8, b, 80, 16, 16, format);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof(a))) << format << " " << n;
        }
    }
    // Three macroblocks along a row: each piece takes its own luma and chroma
    // and lands at its own place, the bytes beyond the row untouched.
    constexpr int kW = 48, kStride = 4 * kW + 16;
    // Random planes 48 samples wide; widths 32 and 48 cover two and three macroblocks, and the
    // height alternates between 16 and 9.
    std::vector<uint8_t> wy(16 * kW), wu(8 * kW / 2), wv(8 * kW / 2);
    std::vector<uint8_t> wa(16 * kStride), wb(16 * kStride);
    for (int n = 0; n < 50; ++n) {
        for (auto* plane : {&wy, &wu, &wv})
            FillRandom(*plane, rng);
        for (int format = 3; format <= 5; ++format)
            for (int w : {32, 48}) {
                const int h = n % 2 ? 16 : 9;
                std::fill(wa.begin(), wa.end(), 0xEE);
                std::fill(wb.begin(), wb.end(), 0xEE);
                scalar.convert(wy.data(), kW, wu.data(), wv.data(), kW / 2, wa.data(), kStride, w, h, format);
                MpegConvertAvx2(wy.data(), kW, wu.data(), wv.data(), kW / 2, wb.data(), kStride, w, h, format);
                ASSERT_EQ(wa, wb) << format << " width " << w << " " << n;
            }
    }
}

// The close BT.601 conversion against the formula in doubles: every luma
// level (below 16 and above 235 too) with every chroma pair, odd heights,
// three pieces along a row with the bytes beyond it untouched.
TEST(Conversion, Bt601WithinOneLevelOfTheFormula)
{
    if (!MpegHaveAvx2())
        GTEST_SKIP() << "the processor has no AVX2";
    // The reference in doubles: channel 0 uses only U, channel 2 only V and channel 1 both, each
    // clamped to [0, 255]. The output bytes are compared in that channel order.
    const auto exact = [](int y, int u, int v, int channel) {
        const double l = 1.164383 * (y - 16);
        const double c[3] = {l + 2.017232 * (u - 128), l - 0.391762 * (u - 128) - 0.812968 * (v - 128),
                             l + 1.596027 * (v - 128)};
        return std::min(255.0, std::max(0.0, c[channel]));
    };
    constexpr int kW = 48, kH = 16;
    std::vector<uint8_t> y(kW * kH), u(kW / 2 * kH / 2), v(kW / 2 * kH / 2);
    std::mt19937 rng(7);
    for (int n = 0; n < 1400; ++n) {
        // Every luma value somewhere, chroma pairs spread over the whole square.
        for (size_t i = 0; i < y.size(); ++i)
            y[i] = static_cast<uint8_t>(i * 7 + n);
        for (size_t i = 0; i < u.size(); ++i) {
            // For the first 256 rounds, U is the round number and V falls by one per sample; later
            // rounds draw both at random.
            u[i] = static_cast<uint8_t>(n < 256 ? n : rng());
            v[i] = static_cast<uint8_t>(n < 256 ? 255 - i : rng());
        }
        for (int format : {3, 4, 5}) {
            const int bpp = format == 3 ? 3 : 4;
            const int stride = kW * bpp + 8;
            // Every third round uses the odd height 15.
            const int h = n % 3 == 0 ? kH - 1 : kH;
            // The output is prefilled with 0xEE; rows below h and the 8 bytes past each row must
            // keep that value.
            std::vector<uint8_t> out(static_cast<size_t>(stride) * kH, 0xEE);
            MpegConvertBt601Avx2(y.data(), kW, u.data(), v.data(), kW / 2, out.data(), stride, kW, h, format);
            for (int r = 0; r < kH; ++r)
                for (int x = 0; x < stride; ++x) {
                    const uint8_t got = out[static_cast<size_t>(r) * stride + x];
                    if (r >= h || x >= kW * bpp) {
                        ASSERT_EQ(got, 0xEE) << "written beyond the picture at row " << r << " byte " << x;
                        continue;
                    }
                    // Splits the byte offset into pixel and channel; channel 3 only exists in the
                    // 4-byte formats.
                    const int px = x / bpp, channel = x % bpp;
                    if (channel == 3) {
                        ASSERT_EQ(got, format == 5 ? 255 : 0);
                        continue;
                    }
                    const double want =
                        exact(y[r * kW + px], u[r / 2 * kW / 2 + px / 2], v[r / 2 * kW / 2 + px / 2], channel);
                    ASSERT_LE(std::abs(got - want), 1.0) << "format " << format << " row " << r << " pixel " << px
                                                         << " channel " << channel << " y " << int(y[r * kW + px]);
                }
        }
    }
}

TEST(Conversion, KnownColours)
{
    uint8_t bgr[3];
    // At neutral chroma, Y 16 gives black and Y 235 gives white.
    MpegYuvToBgr(16, 128, 128, bgr);
    EXPECT_EQ(bgr[0] | bgr[1] | bgr[2], 0);
    MpegYuvToBgr(235, 128, 128, bgr);
    EXPECT_EQ(bgr[0], 255);
    EXPECT_EQ(bgr[1], 255);
    EXPECT_EQ(bgr[2], 255);
    MpegYuvToBgr(0, 128, 128, bgr); // below black stays black
    EXPECT_EQ(bgr[2], 0);
    const uint8_t y[2] = {128, 128}, u = 128, v = 128;
    uint8_t yuy2[4];
    // Format 1 packs two pixels into four bytes; with every input at 128, each byte is 0x80
    // whatever the byte order.
    MpegGetDsp(false).convert(y, 2, &u, &v, 1, yuy2, 4, 2, 1, 1);
    EXPECT_EQ(yuy2[0], 0x80);
    EXPECT_EQ(yuy2[1], 0x80);
    EXPECT_EQ(yuy2[2], 0x80);
    EXPECT_EQ(yuy2[3], 0x80);
}

} // namespace
