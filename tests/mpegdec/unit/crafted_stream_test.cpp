// Pictures built bit by bit: escapes, stuffing, invalid codes, quantiser
// changes, not-coded VOPs, motion vectors outside the picture, rounding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mpegdec/mpegdsp.h"
#include "mpegdec/mpegvideodecoder.h"
#include "tests/mpegdec/unit/stream_builder.h"

namespace {

// Passed as the time-increment width to every WriteVopHeader call here; it must match the headers
// MakeHeaders writes for the default VolParams.
constexpr int kTimeBits = 5; // VolParams default: resolution 25

// Writes an intra DC difference: the size is the bit count of |diff| (diff -3 gives 2), its {code,
// length} pair comes from the luma or chroma table, and then come size bits of diff, or of diff +
// 2^size - 1 when negative (-3 gives 0 in 2 bits), plus a marker bit when size is above 8.
void PutDc(BitWriter& w, int diff, bool luma)
{
    // Rows are indexed by DC size 0..12, each holding {code value, code length in bits}.
    static const uint8_t lumCode[13][2] = {{3, 3}, {3, 2}, {2, 2}, {2, 3}, {1, 3}, {1, 4}, {1, 5},
                                           {1, 6}, {1, 7}, {1, 8}, {1, 9}, {1, 10}, {1, 11}};
    static const uint8_t chromCode[13][2] = {{3, 2}, {2, 2}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6},
                                             {1, 7}, {1, 8}, {1, 9}, {1, 10}, {1, 11}, {1, 12}};
    const int a = diff < 0 ? -diff : diff;
    int size = 0;
    while ((1 << size) <= a)
        ++size;
    const uint8_t* c = luma ? lumCode[size] : chromCode[size];
    w.Put(c[0], c[1]);
    if (size) {
        w.Put(static_cast<uint32_t>(diff > 0 ? diff : diff + (1 << size) - 1), size);
        if (size > 8)
            w.Put(1, 1);
    }
}

// Intra macroblock of an I-VOP without AC coefficients.
void IntraMb(BitWriter& w, const int dc[6], int dquant = 0)
{
    // MCBPC is 0001 for intra with a quantiser change and 1 for plain intra, both with chroma
    // pattern 0.
    if (dquant) {
        w.Put(1, 4); // MCBPC intra+q, cbpc 0
    } else {
        w.Put(1, 1); // MCBPC intra, cbpc 0
    }
    w.Put(0, 1);      // ac_pred_flag
    w.Put(3, 4);      // cbpy 0
    if (dquant) {
        // Indexed by dquant + 2: -2 gives 01, -1 gives 00, +1 gives 10, +2 gives 11; index 2 is
        // never used because this branch needs a nonzero dquant.
        static const int code[5] = {1, 0, 0, 2, 3}; // -2 .. +2
        w.Put(static_cast<uint32_t>(code[dquant + 2]), 2);
    }
    for (int b = 0; b < 6; ++b)
        PutDc(w, dc[b], b < 4);
}

const int kZeroDc[6] = {0, 0, 0, 0, 0, 0};

// Writes 99 = 11 x 9 macroblocks, the 176 x 144 picture of the default VolParams, all with DC
// differences of 0; the tests expect this to decode to uniform grey, 128 in every YUY2 byte.
std::vector<uint8_t> GreyIntraVop(int quant = 4)
{
    BitWriter w;
    WriteVopHeader(w, 0, quant, kTimeBits);
    for (int i = 0; i < 11 * 9; ++i)
        IntraMb(w, kZeroDc);
    w.Stuffing();
    return w.Bytes();
}

// The -99 and -1 defaults show whether DecodeFrame wrote these fields at all.
struct Result {
    int result = -99;
    int32_t consumed = -1;
    std::vector<uint8_t> picture;
};

class Session {
public:
    // Builds an MPEG-4 decoder with the given acceleration, feeds it headers from MakeHeaders,
    // sets the output format and area, and sizes dst to stride x height, filled with 0xAA so that
    // unwritten bytes stand out.
    explicit Session(uint8_t format = MPEG_OUTPUT_YUY2, int accel = 1, const VolParams& p = VolParams{})
    {
        CreateMpegVideoDecoder(&m_dec, 4, 4, 0, nullptr);
        m_dec->SetAcceleration(accel);
        const std::vector<uint8_t> hdr = MakeHeaders(p);
        EXPECT_EQ(m_dec->DecodeHeaders(nullptr, nullptr, nullptr, nullptr, hdr.data(),
                                       static_cast<uint32_t>(hdr.size())), 0);
        const MpegOutputArea area{0, 0, 0, 0, 0};
        EXPECT_EQ(m_dec->SetOutputFormat(format, 2, 0, &area, nullptr, 0, nullptr, -1), 0);
        m_dec->SetOutputArea(2, 0, &area);
        stride = m_dec->GetOutputRowBytes();
        dst.assign(static_cast<size_t>(stride) * p.height, 0xAA);
    }
    ~Session() { DestroyMpegVideoDecoder(m_dec); }
    // Each Result gets its own copy of dst, taken right after the call, so a later Decode into the
    // same buffer leaves it unchanged.
    Result Decode(const std::vector<uint8_t>& vop)
    {
        // An exact-size heap copy: any read past the data is caught.
        auto data = std::make_unique<uint8_t[]>(vop.size());
        std::memcpy(data.get(), vop.data(), vop.size());
        Result r;
        double t = 0;
        r.result = m_dec->DecodeFrame(&t, dst.data(), stride, static_cast<uint32_t>(dst.size()),
                                      nullptr, static_cast<uint32_t>(vop.size()), nullptr, nullptr,
                                      &r.consumed, data.get());
        r.picture = dst;
        return r;
    }
    CMpegVideoDecoder* dec() { return m_dec; }
    int stride = 0;
    std::vector<uint8_t> dst;

private:
    CMpegVideoDecoder* m_dec = nullptr;
};

// Only meaningful for YUY2 output, where the luma of pixel x sits at byte 2x of its row.
uint8_t LumaAt(const Result& r, int stride, int x, int y) { return r.picture[y * stride + 2 * x]; }

// The first call shows the start picture (black: Y 16, chroma 128) while the grey picture is
// decoded; the second call shows that grey picture, so each picture comes out one call late.
TEST(CraftedStreams, StartsBlackThenShowsEachPictureOneLate)
{
    Session s;
    const std::vector<uint8_t> vop = GreyIntraVop();
    const Result first = s.Decode(vop);
    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(first.consumed, static_cast<int32_t>(vop.size()));
    EXPECT_EQ(first.picture[0], 16);  // Y of black
    EXPECT_EQ(first.picture[1], 128); // U
    const Result second = s.Decode(vop);
    EXPECT_EQ(second.result, 0);
    for (size_t i = 0; i < second.picture.size(); ++i)
        ASSERT_EQ(second.picture[i], 128) << i;
    EXPECT_EQ(s.dec()->GetLastConsumedBytes(), vop.size());
}

// I-VOP whose first block carries the given coefficient bits.
std::vector<uint8_t> VopWithBlock0(void (*coefs)(BitWriter&))
{
    BitWriter w;
    WriteVopHeader(w, 0, 4, kTimeBits);
    w.Put(1, 1);    // MCBPC intra cbpc 0
    w.Put(0, 1);    // ac_pred
    // Code 00010 marks luma block 0 alone as coded; chroma stays uncoded through MCBPC's pattern
    // 0.
    w.Put(2, 5);    // cbpy 8: block 0 coded
    PutDc(w, 0, true); // each block: its DC, then its coefficients
    coefs(w);
    for (int b = 1; b < 6; ++b)
        PutDc(w, 0, b < 4);
    for (int i = 1; i < 11 * 9; ++i)
        IntraMb(w, kZeroDc);
    w.Stuffing();
    return w.Bytes();
}

// Decodes the data twice and returns the second output, which is the first call's decoded picture;
// the start picture is thus skipped.
std::vector<uint8_t> PictureOf(const std::vector<uint8_t>& vop)
{
    Session s;
    EXPECT_EQ(s.Decode(vop).result, 0);
    const Result r = s.Decode(vop);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.consumed, static_cast<int32_t>(vop.size()));
    return r.picture;
}

// Escape 0000011, then 11 selects the fixed-length form: last (1 bit), run (6 bits), a marker, the
// level in 12-bit two's complement (-1 becomes 0xFFF), and a closing marker.
void Escape3(BitWriter& w, int last, int run, int level)
{
    w.Put(3, 7);
    w.Put(3, 2);
    w.Put(static_cast<uint32_t>(last), 1);
    w.Put(static_cast<uint32_t>(run), 6);
    w.Put(1, 1);
    w.Put(static_cast<uint32_t>(level) & 0xFFF, 12);
    w.Put(1, 1);
}

// Each pair codes the same coefficient in two ways and must give identical pictures; each picture
// must also differ from grey, so the coefficient really takes effect.
TEST(CraftedStreams, EscapesDecodeLikeTheirFixedLengthForm)
{
    struct Case {
        const char* name;
        void (*a)(BitWriter&);
        void (*b)(BitWriter&);
    };
    const Case cases[] = {
        {"plain_vs_type3", [](BitWriter& w) { w.Put(7, 4), w.Put(0, 1); },
         [](BitWriter& w) { Escape3(w, 1, 0, 1); }},
        {"negative_level", [](BitWriter& w) { w.Put(7, 4), w.Put(1, 1); },
         [](BitWriter& w) { Escape3(w, 1, 0, -1); }},
        {"type1_level_offset",
         [](BitWriter& w) { w.Put(3, 7), w.Put(0, 1), w.Put(2, 2), w.Put(0, 1), w.Put(7, 4), w.Put(0, 1); },
         [](BitWriter& w) { Escape3(w, 0, 0, 28), w.Put(7, 4), w.Put(0, 1); }},
        {"type2_run_offset",
         [](BitWriter& w) { w.Put(3, 7), w.Put(2, 2), w.Put(7, 4), w.Put(1, 1); },
         [](BitWriter& w) { Escape3(w, 1, 21, -1); }},
    };
    const std::vector<uint8_t> grey = PictureOf(GreyIntraVop());
    for (const Case& c : cases) {
        const std::vector<uint8_t> a = PictureOf(VopWithBlock0(c.a));
        const std::vector<uint8_t> b = PictureOf(VopWithBlock0(c.b));
        EXPECT_EQ(a, b) << c.name;
        EXPECT_NE(a, grey) << c.name;
    }
}

TEST(CraftedStreams, MacroblockStuffingIsSkipped)
{
    BitWriter w;
    WriteVopHeader(w, 0, 4, kTimeBits);
    for (int i = 0; i < 11 * 9; ++i) {
        if (i == 5 || i == 6) {
            // Two 9-bit 000000001 stuffing codes before macroblocks 5 and 6 must be passed over,
            // so the picture matches the unstuffed one.
            w.Put(1, 9);
            w.Put(1, 9);
        }
        IntraMb(w, kZeroDc);
    }
    w.Stuffing();
    EXPECT_EQ(PictureOf(w.Bytes()), PictureOf(GreyIntraVop()));
}

TEST(CraftedStreams, InvalidCodesAreContained)
{
    struct Case {
        const char* name;
        void (*bad)(BitWriter&);
    };
    // Each case writes a bad code after three good macroblocks, followed by 0x5555 as junk: a long
    // run of zeros in MCBPC, an all-zero cbpy, a 12-bit zero DC size, a 12-bit zero coefficient
    // code, and two runs of 40 that together pass the 64 coefficients of a block.
    const Case cases[] = {
        {"mcbpc", [](BitWriter& w) { w.Put(0, 9), w.Put(0x1FF, 9); }},
        {"cbpy", [](BitWriter& w) { w.Put(1, 1), w.Put(0, 1), w.Put(0, 6); }},
        {"dc_size", [](BitWriter& w) { w.Put(1, 1), w.Put(0, 1), w.Put(3, 4), w.Put(0, 12); }},
        {"coefficient",
         [](BitWriter& w) {
             w.Put(1, 1), w.Put(0, 1), w.Put(2, 5);
             PutDc(w, 0, true);
             w.Put(0, 12);
         }},
        {"run_past_63", [](BitWriter& w) {
             w.Put(1, 1), w.Put(0, 1), w.Put(2, 5);
             PutDc(w, 0, true);
             Escape3(w, 0, 40, 3);
             Escape3(w, 1, 40, 3);
         }},
    };
    for (const Case& c : cases) {
        BitWriter w;
        WriteVopHeader(w, 0, 4, kTimeBits);
        for (int i = 0; i < 3; ++i)
            IntraMb(w, kZeroDc);
        c.bad(w);
        w.Put(0x5555, 16);
        w.Stuffing();
        Session s;
        const std::vector<uint8_t> vop = w.Bytes();
        // Run twice, so the second call also brings out the picture built from the broken data;
        // both calls must still return 0 and stay within the data.
        for (int k = 0; k < 2; ++k) {
            const Result r = s.Decode(vop);
            EXPECT_EQ(r.result, 0) << c.name;
            EXPECT_LE(r.consumed, static_cast<int32_t>(vop.size())) << c.name;
        }
    }
}

TEST(CraftedStreams, TruncatedDataIsNeverReadPastItsEnd)
{
    const std::vector<uint8_t> vop = GreyIntraVop();
    Session s;
    // Cuts the picture after 1, 8, 15, ... bytes; Decode's exact-size copy lets AddressSanitizer
    // catch any read past each cut.
    for (size_t n = 1; n < vop.size(); n += 7) {
        const Result r = s.Decode(std::vector<uint8_t>(vop.begin(), vop.begin() + static_cast<long>(n)));
        EXPECT_TRUE(r.result == 0 || r.result == MPEG_RESULT_HEADER_ERROR) << n << " " << r.result;
        EXPECT_LE(r.consumed, static_cast<int32_t>(n));
    }
}

TEST(CraftedStreams, QuantiserChangesClampAndDcPredictionRescales)
{
    // vop_quant 30; +2 gives 31 (clamped), +2 stays 31, -2 gives 29, -1 28.
    BitWriter w;
    WriteVopHeader(w, 0, 30, kTimeBits);
    IntraMb(w, kZeroDc);
    IntraMb(w, kZeroDc, 2);
    IntraMb(w, kZeroDc, 2);
    IntraMb(w, kZeroDc, -2);
    IntraMb(w, kZeroDc, -1);
    for (int i = 5; i < 99; ++i)
        IntraMb(w, kZeroDc);
    w.Stuffing();
    Session s;
    ASSERT_EQ(s.Decode(w.Bytes()).result, 0);
    int32_t wm = 0, hm = 0;
    // The array holds one entry per macroblock in rows of wm = 11, the layout the quant and mode
    // checks rely on.
    const MpegMacroblockMotion* mv = s.dec()->GetMotionVectors(&wm, &hm);
    ASSERT_NE(mv, nullptr);
    ASSERT_EQ(wm, 11);
    const int want[5] = {30, 31, 31, 29, 28};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(mv[i].quant, want[i]) << i;
        EXPECT_EQ(mv[i].mode, MPEG_MB_INTRA);
    }
    // Intra DC prediction rescales the neighbour's DC to the new quantiser:
    // vop_quant 4, then +2 per macroblock along the first row, DC differences
    // all 0: the row stays grey (taking the neighbour's quantised level as it
    // is would jump to 192 at the first change).
    BitWriter g;
    WriteVopHeader(g, 0, 4, kTimeBits);
    for (int i = 0; i < 99; ++i)
        IntraMb(g, kZeroDc, i >= 1 && i <= 11 ? 2 : 0);
    g.Stuffing();
    // Decoding the grey picture next brings out the quantiser-stepped picture just decoded, which
    // is the one checked.
    s.Decode(g.Bytes());
    const Result r = s.Decode(GreyIntraVop());
    // Row 3 lies in the first macroblock row, where quant climbs from 4 by 2 per macroblock; every
    // third column across all 176 is checked.
    for (int x = 0; x < 176; x += 3)
        EXPECT_NEAR(LumaAt(r, s.stride, x, 3), 128, 2) << x;
}

TEST(CraftedStreams, NotCodedVopIsNotDecoded)
{
    Session s;
    const std::vector<uint8_t> grey = GreyIntraVop();
    ASSERT_EQ(s.Decode(grey).result, 0);
    std::fill(s.dst.begin(), s.dst.end(), 0x5A);
    // Six bytes, a VOP start code and a header the decoder must report as not decoded, leaving the
    // 0x5A-filled destination untouched.
    const std::vector<uint8_t> notCoded = {0x00, 0x00, 0x01, 0xB6, 0x50, 0x4F};
    const Result r = s.Decode(notCoded);
    EXPECT_EQ(r.result, MPEG_RESULT_NOT_DECODED);
    EXPECT_EQ(r.consumed, 6);
    for (uint8_t b : r.picture)
        ASSERT_EQ(b, 0x5A);
    // The decoder carries on: the grey picture comes out next.
    const Result next = s.Decode(grey);
    EXPECT_EQ(next.result, 0);
    // The grey data decoded two calls earlier comes out now, so nothing it held was lost.
    EXPECT_EQ(LumaAt(next, s.stride, 10, 10), 128);
}

// I-VOP: macroblock (0,0) at 200, the rest at 201 (DC prediction carries the
// +1 of macroblock (1,0) along the row).
std::vector<uint8_t> TwoLevelIntraVop()
{
    BitWriter w;
    WriteVopHeader(w, 0, 4, kTimeBits);
    // 72 is the first macroblock's luma DC difference and 1 the next one's; with DC prediction
    // from the left, the 1 lifts every following macroblock by one level.
    const int first[6] = {72, 0, 0, 0, 0, 0};
    const int second[6] = {1, 0, 0, 0, 0, 0};
    IntraMb(w, first);
    IntraMb(w, second);
    for (int i = 2; i < 99; ++i)
        IntraMb(w, kZeroDc);
    w.Stuffing();
    return w.Bytes();
}

// P-VOP: macroblock (mbx, 0) predicted with the vector (mvx, 0), the others skipped.
std::vector<uint8_t> OneVectorPVop(int mbx, int motionCode, int residual, bool negative,
                                   int rounding, int fcode)
{
    BitWriter w;
    WriteVopHeader(w, 1, 4, kTimeBits, rounding, fcode);
    // Rows are indexed by motion code 0..32, each holding {code value, code length in bits}.
    static const uint8_t mvd[33][2] = {
        {1, 1},   {1, 2},   {1, 3},   {1, 4},   {3, 6},   {5, 7},   {4, 7},   {3, 7},   {11, 9},
        {10, 9},  {9, 9},   {17, 10}, {16, 10}, {15, 10}, {14, 10}, {13, 10}, {12, 10}, {11, 10},
        {10, 10}, {9, 10},  {8, 10},  {7, 10},  {6, 10},  {5, 10},  {4, 10},  {7, 11},  {6, 11},
        {5, 11},  {4, 11},  {3, 11},  {2, 11},  {3, 12},  {2, 12}};
    for (int i = 0; i < 99; ++i) {
        if (i != mbx) {
            w.Put(1, 1); // not coded
            continue;
        }
        // Coded flag 0, then MCBPC 1 for inter with chroma pattern 0.
        w.Put(0, 1);
        w.Put(1, 1); // MCBPC inter, cbpc 0
        w.Put(3, 2); // cbpy "11": 15 ^ 15 = no luma blocks
        w.Put(mvd[motionCode][0], mvd[motionCode][1]);
        if (motionCode) {
            w.Put(negative ? 1 : 0, 1);
            // The residual takes fcode - 1 bits: with f_code 2, code 32 and residual 1, the size
            // is (32 - 1) x 2 + 1 + 1 = 64 half samples.
            if (fcode > 1)
                w.Put(static_cast<uint32_t>(residual), fcode - 1);
        }
        w.Put(1, 1); // y: 0
    }
    w.Stuffing();
    return w.Bytes();
}

// Every one of the 99 macroblocks carries only a 1 (not coded), so the picture repeats its
// reference.
std::vector<uint8_t> AllSkippedPVop()
{
    BitWriter w;
    WriteVopHeader(w, 1, 4, kTimeBits);
    for (int i = 0; i < 99; ++i)
        w.Put(1, 1);
    w.Stuffing();
    return w.Bytes();
}

TEST(CraftedStreams, VectorsOutsideThePictureFetchClampedSamples)
{
    Session s;
    ASSERT_EQ(s.Decode(TwoLevelIntraVop()).result, 0);
    // Macroblock (1,0) with x = -64 half samples (f_code 2: code 32, residual 1):
    // 16 samples left of the picture, all clamped to column 0 = 200.
    const Result shown = s.Decode(OneVectorPVop(1, 32, 1, true, 0, 2));
    ASSERT_EQ(shown.result, 0);
    EXPECT_EQ(LumaAt(shown, s.stride, 0, 0), 200);
    EXPECT_EQ(LumaAt(shown, s.stride, 16, 0), 201);
    // This call shows the P picture: columns 16 to 31 hold the clamped copy of column 0.
    const Result r = s.Decode(AllSkippedPVop());
    ASSERT_EQ(r.result, 0);
    for (int x = 16; x < 32; ++x)
        EXPECT_EQ(LumaAt(r, s.stride, x, 5), 200) << x;
    int32_t wm, hm;
    const MpegMacroblockMotion* mv = s.dec()->GetMotionVectors(&wm, &hm);
    EXPECT_EQ(mv[1].mode, MPEG_MB_NOT_CODED); // the last picture: all skipped
}

TEST(CraftedStreams, HalfSampleRoundingFollowsTheVop)
{
    for (int rounding = 0; rounding < 2; ++rounding) {
        Session s;
        ASSERT_EQ(s.Decode(TwoLevelIntraVop()).result, 0);
        // Macroblock (0,0) with x = +1: its column 15 averages 200 and 201.
        ASSERT_EQ(s.Decode(OneVectorPVop(0, 1, 0, false, rounding, 1)).result, 0);
        int32_t wm, hm;
        const MpegMacroblockMotion* mv = s.dec()->GetMotionVectors(&wm, &hm);
        EXPECT_EQ(mv[0].mode, MPEG_MB_INTER);
        EXPECT_EQ(mv[0].mvX[0], 1);
        // One vector per macroblock shows up as the same value in all four luma entries.
        EXPECT_EQ(mv[0].mvX[3], 1);
        const Result r = s.Decode(AllSkippedPVop());
        EXPECT_EQ(LumaAt(r, s.stride, 14, 3), 200);
        EXPECT_EQ(LumaAt(r, s.stride, 15, 3), rounding ? 200 : 201) << rounding;
    }
}

TEST(CraftedStreams, DestinationIsChecked)
{
    Session s;
    const std::vector<uint8_t> vop = GreyIntraVop();
    // One byte short of stride x 144: the call must refuse with a header error and write nothing.
    std::vector<uint8_t> small(s.dst.size() - 1, 0x33);
    double t;
    EXPECT_EQ(s.dec()->DecodeFrame(&t, small.data(), s.stride, static_cast<uint32_t>(small.size()),
                                   nullptr, static_cast<uint32_t>(vop.size()), nullptr, nullptr,
                                   nullptr, vop.data()),
              MPEG_RESULT_HEADER_ERROR);
    for (uint8_t b : small)
        ASSERT_EQ(b, 0x33);
    // Zero, negative and too-small strides must each be refused.
    for (int32_t stride : {0, -s.stride, s.stride - 2}) {
        const int r = s.dec()->DecodeFrame(&t, s.dst.data(), stride,
                                           static_cast<uint32_t>(s.dst.size()), nullptr,
                                           static_cast<uint32_t>(vop.size()), nullptr, nullptr,
                                           nullptr, vop.data());
        EXPECT_NE(r, 0) << stride;
    }
    // Without a destination the picture is decoded but not delivered.
    EXPECT_EQ(s.dec()->DecodeFrame(&t, nullptr, 0, 0, nullptr, static_cast<uint32_t>(vop.size()),
                                   nullptr, nullptr, nullptr, vop.data()),
              MPEG_RESULT_NOT_DECODED);
}

TEST(CraftedStreams, RowBytesOfEachFormatForAnOddWidth)
{
    VolParams p;
    p.width = 175;
    p.height = 33;
    const struct {
        uint8_t format;
        int32_t rowBytes;
    } cases[] = {{MPEG_OUTPUT_YUY2, 352},  {MPEG_OUTPUT_UYVY, 352},          {MPEG_OUTPUT_RGB24, 525},
                 {MPEG_OUTPUT_RGB32, 700}, {MPEG_OUTPUT_RGB24_FLIPPED, 525}, {MPEG_OUTPUT_RGB32_FLIPPED, 700}};
    for (const auto& c : cases) {
        Session s(c.format, 1, p);
        EXPECT_EQ(s.stride, c.rowBytes) << int(c.format);
    }
}

TEST(CraftedStreams, ScalarAndSse2PicturesIdenticalInEveryFormat)
{
    // The set includes clamped vectors, both rounding modes and large escaped levels (900, -700),
    // so the two code paths are compared on more than flat pictures.
    const std::vector<std::vector<uint8_t>> vops = {
        TwoLevelIntraVop(), OneVectorPVop(1, 32, 1, true, 0, 2), OneVectorPVop(0, 1, 0, false, 1, 1),
        VopWithBlock0([](BitWriter& w) { Escape3(w, 0, 0, 900), Escape3(w, 1, 5, -700); }),
        AllSkippedPVop()};
    for (uint8_t format : {MPEG_OUTPUT_YUY2, MPEG_OUTPUT_UYVY, MPEG_OUTPUT_RGB24, MPEG_OUTPUT_RGB32,
                           MPEG_OUTPUT_RGB24_FLIPPED, MPEG_OUTPUT_RGB32_FLIPPED, MPEG_OUTPUT_RGB32_OPAQUE}) {
        // Acceleration 0 and 1 must give the same result codes and byte-identical pictures after
        // every call.
        Session a(format, 0), b(format, 1);
        for (const auto& vop : vops) {
            const Result ra = a.Decode(vop), rb = b.Decode(vop);
            EXPECT_EQ(ra.result, rb.result);
            EXPECT_EQ(ra.picture, rb.picture) << int(format);
        }
    }
}

TEST(CraftedStreams, FlippedRgbIsTheMirrorOfTopDown)
{
    Session top(MPEG_OUTPUT_RGB32), flip(MPEG_OUTPUT_RGB32_FLIPPED);
    // After two calls each buffer shows the two-level picture, whose 200/201 columns would reveal
    // a left-right mix-up; row y of the top-down output must equal row 143 - y of the flipped one.
    for (const auto& vop : {TwoLevelIntraVop(), GreyIntraVop()}) {
        top.Decode(vop);
        flip.Decode(vop);
    }
    for (int y = 0; y < 144; ++y)
        ASSERT_EQ(0, std::memcmp(&top.dst[static_cast<size_t>(y) * top.stride],
                                 &flip.dst[static_cast<size_t>(143 - y) * flip.stride], 176 * 4));
}

TEST(CraftedStreams, BVopsAreNotDecodedAtLevelTwo)
{
    Session s;
    s.Decode(GreyIntraVop());
    BitWriter w;
    // Picture type 2 with a few arbitrary bits after it: it must be reported as not decoded and
    // leave the 0x11 fill untouched.
    WriteVopHeader(w, 2, 4, kTimeBits, 0, 1);
    w.Put(1, 3);
    w.Put(0xFFFF, 16);
    std::fill(s.dst.begin(), s.dst.end(), 0x11);
    const Result r = s.Decode(w.Bytes());
    EXPECT_EQ(r.result, MPEG_RESULT_NOT_DECODED);
    for (uint8_t b : r.picture)
        ASSERT_EQ(b, 0x11);
}

} // namespace

namespace {

// I-VOP of uniform macroblocks whose DC differences make a blocky picture.
std::vector<uint8_t> BlockyIntraVop(int mbCount, int quant)
{
    BitWriter w;
    WriteVopHeader(w, 0, quant, kTimeBits);
    for (int i = 0; i < mbCount; ++i) {
        // The first luma block's DC difference alternates between -3 and +3, so neighbouring
        // macroblocks differ and block edges show up.
        const int dc[6] = {i % 2 ? 3 : -3, 0, 0, 0, 0, 0};
        IntraMb(w, dc);
    }
    w.Stuffing();
    return w.Bytes();
}

TEST(PostFilter, EveryMacroblockIsWrittenOnceWhateverTheMode)
{
    struct Size {
        int w, h;
    };
    for (const Size sz : {Size{176, 144}, Size{16, 16}, Size{16, 48}, Size{48, 16}, Size{40, 24}}) {
        VolParams p;
        p.width = sz.w;
        p.height = sz.h;
        // Partial macroblocks count as whole ones: 40 x 24 gives 3 x 2 = 6.
        const int mbs = ((sz.w + 15) / 16) * ((sz.h + 15) / 16);
        for (int8_t mode : {0, 2, 5, 9}) {
            Session s(MPEG_OUTPUT_YUY2, 1, p);
            // The area's first field picks the filter mode; modes 0, 2, 5 and 9 are tried at each
            // size.
            const MpegOutputArea area{mode, 0, 0, sz.w, sz.h};
            s.dec()->SetOutputArea(-1, -1, &area);
            s.Decode(BlockyIntraVop(mbs, 8));
            // The second call shows the first call's picture, and every byte of it, partial
            // macroblocks at the edges included, must overwrite the 0x01 fill.
            std::fill(s.dst.begin(), s.dst.end(), 0x01); // no decoded sample is 1
            const Result r = s.Decode(BlockyIntraVop(mbs, 8));
            ASSERT_EQ(r.result, 0);
            for (size_t i = 0; i < r.picture.size(); ++i)
                ASSERT_NE(r.picture[i], 0x01) << sz.w << "x" << sz.h << " mode " << int(mode) << " at " << i;
        }
    }
}

TEST(PostFilter, SmoothsBlockEdgesOfTheShownPictureOnly)
{
    const std::vector<uint8_t> blocky = BlockyIntraVop(99, 8);
    Session plain, filtered;
    const MpegOutputArea area9{9, 0, 0, 176, 144};
    filtered.dec()->SetOutputArea(-1, -1, &area9);
    for (Session* s : {&plain, &filtered}) {
        s->Decode(blocky);
        // The skipped picture's call brings out the blocky picture, so both buffers now hold it,
        // filtered in only one of them.
        s->Decode(AllSkippedPVop());
    }
    const std::vector<uint8_t>& a = plain.dst;
    const std::vector<uint8_t>& b = filtered.dst;
    ASSERT_NE(a, b);
    // The step at the edge between macroblocks 0 and 1 gets smaller.
    const int stepPlain = std::abs(LumaAt({0, 0, a}, plain.stride, 15, 4) - LumaAt({0, 0, a}, plain.stride, 16, 4));
    const int stepFiltered =
        std::abs(LumaAt({0, 0, b}, filtered.stride, 15, 4) - LumaAt({0, 0, b}, filtered.stride, 16, 4));
    EXPECT_LT(stepFiltered, stepPlain);
    // The reference stays unfiltered: with the filter off again, the next
    // (skipped) picture shows exactly the unfiltered picture.
    const MpegOutputArea area0{0, 0, 0, 0, 0};
    filtered.dec()->SetOutputArea(-1, -1, &area0);
    // Both now show the skipped P picture predicted from the blocky reference; they match only if
    // the filter changed the output alone and not the reference.
    plain.Decode(AllSkippedPVop());
    filtered.Decode(AllSkippedPVop());
    EXPECT_EQ(plain.dst, filtered.dst);
}

// The start picture (shown while the first picture is decoded) is the black
// picture converted, in every format and row direction, rows padded beyond the
// picture left alone; so is a predicted picture that comes first (predicted
// from black), whose references are filled only then.
TEST(StartPicture, BlackInEveryFormat)
{
    const std::vector<uint8_t> hdr = MakeHeaders(VolParams{});
    for (uint8_t format : {MPEG_OUTPUT_YUY2, MPEG_OUTPUT_UYVY, MPEG_OUTPUT_RGB24, MPEG_OUTPUT_RGB32,
                           MPEG_OUTPUT_RGB24_FLIPPED, MPEG_OUTPUT_RGB32_FLIPPED, MPEG_OUTPUT_RGB32_OPAQUE}) {
        SCOPED_TRACE("format " + std::to_string(format));
        // Sixteen black pixels as the scalar conversion writes them.
        const uint8_t y[16] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
        const uint8_t uv[8] = {128, 128, 128, 128, 128, 128, 128, 128};
        const bool rgb24 = format == MPEG_OUTPUT_RGB24 || format == MPEG_OUTPUT_RGB24_FLIPPED;
        // The conversion kinds are 1 YUY2, 2 UYVY, 3 RGB24 in either row direction, 4 RGB32 in
        // either direction and 5 RGB32 opaque.
        const int kind = format == MPEG_OUTPUT_YUY2            ? 1
                         : format == MPEG_OUTPUT_UYVY          ? 2
                         : rgb24                               ? 3
                         : format == MPEG_OUTPUT_RGB32_OPAQUE ? 5
                                                               : 4;
        uint8_t black16[64];
        // Converts one row of sixteen black pixels with the scalar code; it becomes the pattern
        // that every output row must repeat.
        MpegGetDsp(false).convert(y, 16, uv, uv, 8, black16, 64, 16, 1, kind);
        // Sixteen pixels take 32 bytes in YUY2 or UYVY, 48 in RGB24 and 64 in RGB32, so each
        // compared piece is one black16.
        const size_t piece = kind <= 2 ? 32 : 16u * static_cast<size_t>(kind == 3 ? 3 : 4);
        for (bool predictedFirst : {false, true}) {
            CMpegVideoDecoder* dec = nullptr;
            CreateMpegVideoDecoder(&dec, 4, 4, 0, nullptr);
            ASSERT_EQ(dec->DecodeHeaders(nullptr, nullptr, nullptr, nullptr, hdr.data(),
                                         static_cast<uint32_t>(hdr.size())), 0);
            const MpegOutputArea area{0, 0, 0, 0, 0};
            ASSERT_EQ(dec->SetOutputFormat(format, 2, 0, &area, nullptr, 0, nullptr, -1), 0);
            const int32_t rowBytes = dec->GetOutputRowBytes();
            // Twelve extra bytes per row; they must keep their 0xEE fill, because only rowBytes
            // bytes of each row belong to the picture.
            const int32_t stride = rowBytes + 12;
            std::vector<uint8_t> dst(static_cast<size_t>(stride) * 144, 0xEE);
            const std::vector<uint8_t> first = predictedFirst ? AllSkippedPVop() : GreyIntraVop();
            std::vector<std::vector<uint8_t>> vops{first};
            // The first call shows the start picture; the second brings out the P picture
            // predicted from black, which must match it exactly.
            if (predictedFirst)
                vops.push_back(GreyIntraVop()); // brings the predicted picture out
            for (size_t n = 0; n < vops.size(); ++n) {
                SCOPED_TRACE("picture " + std::to_string(n) + (predictedFirst ? ", P first" : ", I first"));
                std::fill(dst.begin(), dst.end(), 0xEE);
                ASSERT_EQ(dec->DecodeFrame(nullptr, dst.data(), stride, static_cast<uint32_t>(dst.size()), nullptr,
                                           static_cast<uint32_t>(vops[n].size()), nullptr, nullptr, nullptr,
                                           vops[n].data()),
                          0);
                for (int r = 0; r < 144; ++r) {
                    const uint8_t* row = dst.data() + static_cast<size_t>(r) * stride;
                    for (int32_t x = 0; x < rowBytes; x += static_cast<int32_t>(piece))
                        ASSERT_EQ(0, std::memcmp(row + x, black16, piece)) << "row " << r << " byte " << x;
                    for (int32_t x = rowBytes; x < stride; ++x)
                        ASSERT_EQ(row[x], 0xEE) << "row " << r << " padding byte " << x;
                }
            }
            DestroyMpegVideoDecoder(dec);
        }
    }
}

TEST(OutputMask, OnlyEnabledMacroblocksAreWritten)
{
    CMpegVideoDecoder* dec = nullptr;
    CreateMpegVideoDecoder(&dec, 4, 4, 0, nullptr);
    const std::vector<uint8_t> hdr = MakeHeaders(VolParams{});
    ASSERT_EQ(dec->DecodeHeaders(nullptr, nullptr, nullptr, nullptr, hdr.data(),
                                 static_cast<uint32_t>(hdr.size())), 0);
    // One entry per macroblock in rows of 11; entry 12 is macroblock (1,1), set to the same 7 that
    // is passed to SetOutputFormat.
    std::vector<int8_t> mask(11 * 9, 0);
    mask[12] = 7; // macroblock (1,1)
    const MpegOutputArea area{0, 0, 0, 0, 0};
    ASSERT_EQ(dec->SetOutputFormat(MPEG_OUTPUT_YUY2, 2, 0, &area, nullptr, 7, mask.data(), 11), 0);
    std::vector<uint8_t> dst(352 * 144, 0x01);
    const std::vector<uint8_t> vop = GreyIntraVop();
    ASSERT_EQ(dec->DecodeFrame(nullptr, dst.data(), 352, static_cast<uint32_t>(dst.size()), nullptr,
                               static_cast<uint32_t>(vop.size()), nullptr, nullptr, nullptr, vop.data()),
              0);
    for (int y = 0; y < 144; ++y)
        for (int x = 0; x < 352; ++x) {
            // Macroblock (1,1) covers rows 16 to 31 and, at two YUY2 bytes per pixel, bytes 32 to
            // 63 of each 352-byte row; no byte outside it may change.
            const bool inside = y >= 16 && y < 32 && x >= 32 && x < 64;
            ASSERT_EQ(dst[static_cast<size_t>(y) * 352 + x] != 0x01, inside) << x << "," << y;
        }
    DestroyMpegVideoDecoder(dec);
}

} // namespace

namespace {

// Video packet header of an I-VOP of 99 macroblocks (7-bit macroblock numbers).
void PutPacketHeader(BitWriter& w, int mbNum, int quant)
{
    // Byte-aligns first, then writes 16 zeros and a one as the resync marker; 7 bits suffice for
    // macroblock numbers up to 98.
    w.Stuffing();
    w.Put(0, 16);
    w.Put(1, 1);
    w.Put(static_cast<uint32_t>(mbNum), 7);
    w.Put(static_cast<uint32_t>(quant), 5);
    w.Put(0, 1); // no header extension
}

TEST(VideoPackets, PacketsDecodeLikeOnePicture)
{
    VolParams p;
    p.resyncMarkers = true;
    // Packets at 30 and 64; the DC predictions restart at each packet, so the
    // DC differences there are those of a picture edge (0 here: grey stays grey).
    BitWriter w;
    WriteVopHeader(w, 0, 4, kTimeBits);
    // Each packet header repeats the current macroblock number and quant 4, so the stream keeps
    // describing the same picture.
    for (int i = 0; i < 99; ++i) {
        if (i == 30 || i == 64)
            PutPacketHeader(w, i, 4);
        IntraMb(w, kZeroDc);
    }
    w.Stuffing();
    const std::vector<uint8_t> vop = w.Bytes();
    Session s(MPEG_OUTPUT_YUY2, 1, p);
    ASSERT_EQ(s.Decode(vop).result, 0);
    const Result r = s.Decode(vop);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.consumed, static_cast<int32_t>(vop.size()));
    for (size_t i = 0; i < r.picture.size(); ++i)
        ASSERT_EQ(r.picture[i], 128) << i;
}

TEST(VideoPackets, SkippedMacroblocksAreConcealedAndBadNumbersStopThePicture)
{
    VolParams p;
    p.resyncMarkers = true;
    // 50 leaves macroblocks 30 to 49 out, 10 points backwards and 120 lies past the 99
    // macroblocks; each case must decode with result 0 and stay within the data.
    for (int mbNum : {50, 10, 120}) { // forward jump, backwards, past the end
        BitWriter w;
        WriteVopHeader(w, 0, 4, kTimeBits);
        for (int i = 0; i < 30; ++i)
            IntraMb(w, kZeroDc);
        PutPacketHeader(w, mbNum, 6);
        // Starting at max(mbNum, 30) writes macroblocks only from the jump target on; for 120 none
        // follow the header.
        for (int i = std::max(mbNum, 30); i < 99; ++i)
            IntraMb(w, kZeroDc);
        w.Stuffing();
        Session s(MPEG_OUTPUT_YUY2, 1, p);
        const std::vector<uint8_t> vop = w.Bytes();
        for (int k = 0; k < 2; ++k) {
            const Result r = s.Decode(vop);
            EXPECT_EQ(r.result, 0) << mbNum;
            EXPECT_LE(r.consumed, static_cast<int32_t>(vop.size()));
        }
        int32_t wm, hm;
        const MpegMacroblockMotion* mv = s.dec()->GetMotionVectors(&wm, &hm);
        if (mbNum == 50) {
            // A macroblock in the gap is reported as not coded, while macroblock 50 is intra with
            // the packet header's quantiser of 6.
            EXPECT_EQ(mv[40].mode, MPEG_MB_NOT_CODED);
            EXPECT_EQ(mv[50].mode, MPEG_MB_INTRA);
            EXPECT_EQ(mv[50].quant, 6);
        }
    }
}

} // namespace
