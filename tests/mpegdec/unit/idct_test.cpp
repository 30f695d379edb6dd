// The inverse DCT measured by the IEEE 1180 method (both kernels).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "mpegdec/mpegdsp.h"

namespace {

// A linear congruential generator modulo 2^32 (uint32_t wraps), seeded with 1 so every run sees
// the same blocks.
class Ieee1180Random {
public:
    int Next(int lo, int hi) // the generator of the IEEE 1180 text, values in [-lo, hi]
    {
        m_x = m_x * 1103515245u + 12345u;
        // Clearing bits 0 and 31 and dividing by 0x7fffffff gives x in [0, 1). Scaling by lo + hi
        // + 1 and truncating gives 0 to lo + hi, and subtracting lo lands in [-lo, hi], e.g.
        // -256..255 for lo 256 and hi 255.
        const uint32_t i = m_x & 0x7ffffffeu;
        double x = static_cast<double>(i) / static_cast<double>(0x7fffffff);
        x *= (lo + hi + 1);
        return static_cast<int>(x) - lo;
    }

private:
    uint32_t m_x = 1;
};

// An orthonormal 8-point DCT basis shared by the forward and inverse reference transforms, built
// once at start-up into kCos.
struct Cosines {
    double c[8][8]; // c[x][u] = C(u)/2 cos((2x+1)u pi/16)
    Cosines()
    {
        for (int x = 0; x < 8; ++x)
            for (int u = 0; u < 8; ++u)
                c[x][u] = (u ? 1.0 : std::sqrt(0.5)) / 2.0 * std::cos((2 * x + 1) * u * M_PI / 16.0);
    }
};
const Cosines kCos;

// A separable forward DCT in doubles: each row is transformed into t, then each column of t into
// out[v*8+u].
void ForwardDct(const double* in, double* out)
{
    double t[64];
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int x = 0; x < 8; ++x)
                s += in[y * 8 + x] * kCos.c[x][u];
            t[y * 8 + u] = s;
        }
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int y = 0; y < 8; ++y)
                s += t[y * 8 + u] * kCos.c[y][v];
            out[v * 8 + u] = s;
        }
}

// Uses the same basis transposed, so it undoes ForwardDct up to rounding; the test treats it as
// the exact reference.
void InverseDct(const double* in, double* out)
{
    double t[64];
    for (int v = 0; v < 8; ++v)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int u = 0; u < 8; ++u)
                s += in[v * 8 + u] * kCos.c[x][u];
            t[v * 8 + x] = s;
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int v = 0; v < 8; ++v)
                s += t[v * 8 + x] * kCos.c[y][v];
            out[y * 8 + x] = s;
        }
}

// Rounds half up through floor(v + 0.5), so 2.5 gives 3 and -2.5 gives -2, then clamps to [lo,
// hi].
int Clip(double v, int lo, int hi)
{
    const double r = std::floor(v + 0.5);
    return r < lo ? lo : (r > hi ? hi : static_cast<int>(r));
}

struct Ieee1180Case {
    int lo, hi, sign;
};

class Ieee1180 : public ::testing::TestWithParam<std::tuple<Ieee1180Case, bool>> {};

// For each block: random samples go through the forward DCT, coefficients are rounded and clamped
// to 12 bits, and then both the double reference and the kernel invert the same integer
// coefficients. Errors are gathered per position over 10000 blocks.
TEST_P(Ieee1180, MeetsTheAccuracyLimits)
{
    const auto [c, bSse2] = GetParam();
    if (bSse2 && !MpegHaveSse2())
        GTEST_SKIP() << "no SSE2 kernels in this build";
    void (*idct)(int16_t*) = bSse2 ? MpegIdctSse2 : MpegIdctScalar;
    Ieee1180Random rng;
    const int kBlocks = 10000;
    double sumErr[64] = {}, sumSq[64] = {};
    int peak = 0;
    for (int n = 0; n < kBlocks; ++n) {
        double spatial[64], coef[64], ref[64];
        for (int i = 0; i < 64; ++i)
            spatial[i] = c.sign * rng.Next(c.lo, c.hi);
        ForwardDct(spatial, coef);
        int16_t block[64];
        double coefInt[64];
        for (int i = 0; i < 64; ++i) {
            block[i] = static_cast<int16_t>(Clip(coef[i], -2048, 2047));
            // The reference inverts the clamped integers rather than the exact coefficients, so
            // only the kernel's own error is measured.
            coefInt[i] = block[i];
        }
        InverseDct(coefInt, ref);
        idct(block);
        for (int i = 0; i < 64; ++i) {
            const int want = Clip(ref[i], -256, 255);
            // The kernel output is clamped to [-256, 255], like the reference.
            const int got = block[i] < -256 ? -256 : (block[i] > 255 ? 255 : block[i]);
            const int e = got - want;
            peak = std::max(peak, std::abs(e));
            sumErr[i] += e;
            sumSq[i] += e * e;
        }
    }
    double totalErr = 0, totalSq = 0, worstMse = 0, worstMean = 0;
    for (int i = 0; i < 64; ++i) {
        totalErr += sumErr[i];
        totalSq += sumSq[i];
        worstMse = std::max(worstMse, sumSq[i] / kBlocks);
        worstMean = std::max(worstMean, std::fabs(sumErr[i]) / kBlocks);
    }
    // Checks the peak error, the worst per-position squared and mean errors, and then both over
    // all 64 positions.
    EXPECT_LE(peak, 1);
    EXPECT_LE(worstMse, 0.06);
    EXPECT_LE(totalSq / (64.0 * kBlocks), 0.02);
    EXPECT_LE(worstMean, 0.015);
    EXPECT_LE(std::fabs(totalErr) / (64.0 * kBlocks), 0.0015);
}

// Six ranges times scalar and SSE2 give twelve cases; the name uses only lo, which differs between
// the range pairs.
INSTANTIATE_TEST_SUITE_P(
    Ranges, Ieee1180,
    ::testing::Combine(::testing::Values(Ieee1180Case{256, 255, 1}, Ieee1180Case{256, 255, -1},
                                         Ieee1180Case{5, 5, 1}, Ieee1180Case{5, 5, -1},
                                         Ieee1180Case{300, 300, 1}, Ieee1180Case{300, 300, -1}),
                       ::testing::Bool()),
    [](const auto& info) {
        const Ieee1180Case& c = std::get<0>(info.param);
        std::string name = "L";
        name += std::to_string(c.lo);
        name += c.sign > 0 ? "pos" : "neg";
        name += std::get<1>(info.param) ? "_sse2" : "_scalar";
        return name;
    });

TEST(Idct, ZeroInputGivesZeroOutput)
{
    for (void (*idct)(int16_t*) : {MpegIdctScalar, MpegIdctSse2}) {
        int16_t block[64] = {};
        idct(block);
        for (int v : block)
            EXPECT_EQ(v, 0);
    }
}

TEST(Idct, DcShortcutEqualsTheFullTransform)
{
    // For every 12-bit DC value, a DC-only block must come out flat, with each of the 64 outputs
    // equal to MpegIdctDcValue(dc).
    for (int dc = -2048; dc <= 2047; ++dc) {
        int16_t block[64] = {};
        block[0] = static_cast<int16_t>(dc);
        MpegIdctScalar(block);
        for (int v : block)
            ASSERT_EQ(v, MpegIdctDcValue(dc)) << dc;
    }
    // A DC of 1024 gives 128, one eighth of it.
    EXPECT_EQ(MpegIdctDcValue(1024), 128);
}

} // namespace
