// Our MPEG-4 decoder against FFmpeg's on streams made here by FFmpeg's mpeg4
// encoder and by Xvid: per-picture PSNR over a matrix of sizes and coding
// tools, exact bytes consumed per VOP, exact motion vectors, identical output
// of the scalar and SSE2 paths, not-coded VOPs, headers in front of VOPs,
// RGB output, and refusal of a changed picture size or a short destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "mpegdec/mpegvideodecoder.h"
#include "tests/support/mpeg4/library_decode.h"
#include "tests/mpegdec/conformance/planecheck.h"
#include "tests/support/mpeg4/mpeg4_streams.h"

using namespace mpeg4test;

namespace {

struct StreamCase {
    const char* name;
    EncodeOptions opt;
    // Lowest per-picture PSNR (dB) accepted, per plane: the lowest value
    // measured on the first correct build, rounded down, less 2 dB.
    double minY, minU, minV;
};

EncodeOptions Opt(Encoder e, int w, int h, int frames, int gop, int q, bool mv4 = false, bool aic = false,
                  bool mpegQuant = false)
{
    EncodeOptions o = MakeOptions(e, w, h, frames, gop, q);
    o.mv4 = mv4;
    o.aic = aic;
    o.mpegQuant = mpegQuant;
    return o;
}

EncodeOptions Lumi(EncodeOptions o)
{
    o.lumiAq = true;
    return o;
}

constexpr Encoder kLavc = Encoder::Mpeg4;
constexpr Encoder kXvid = Encoder::Xvid;

// Short streams (two GOPs) except the long-GOP case, few pictures at the
// large sizes, so that the run stays quick under the sanitizers.
const StreamCase kCases[] = {
    {"lavc_176x144_q3", Opt(kLavc, 176, 144, 12, 6, 3), 58, 58, 63},
    {"lavc_176x144_q4", Opt(kLavc, 176, 144, 12, 6, 4), 65, 66, 63},
    {"xvid_176x144_q3", Opt(kXvid, 176, 144, 12, 6, 3), 58, 59, 62},
    {"xvid_176x144_q4", Opt(kXvid, 176, 144, 12, 6, 4), 63, 63, 62},
    {"lavc_352x288_q5_mv4", Opt(kLavc, 352, 288, 8, 4, 5, true), 57, 59, 70},
    {"xvid_352x288_q6_mv4", Opt(kXvid, 352, 288, 8, 4, 6, true), 51, 60, 65},
    {"lavc_352x288_q2_aic", Opt(kLavc, 352, 288, 6, 3, 2, false, true), 60, 61, 70},
    {"lavc_352x288_q7_aic_mv4", Opt(kLavc, 352, 288, 6, 3, 7, true, true), 56, 56, 71},
    {"lavc_360x240_q4_mpegquant", Opt(kLavc, 360, 240, 8, 4, 4, false, false, true), 60, 59, 61},
    {"lavc_360x240_q9_mpegquant_mv4", Opt(kLavc, 360, 240, 8, 4, 9, true, false, true), 57, 55, 57},
    {"xvid_360x240_q3_mpegquant", Opt(kXvid, 360, 240, 8, 4, 3, false, false, true), 56, 56, 56},
    {"xvid_360x240_q8_mpegquant_mv4", Opt(kXvid, 360, 240, 8, 4, 8, true, false, true), 62, 55, 62},
    {"lavc_704x576_q6_aic", Opt(kLavc, 704, 576, 4, 2, 6, false, true), 53, 56, 75},
    {"xvid_704x576_q5_mv4", Opt(kXvid, 704, 576, 4, 4, 5, true), 54, 55, 61},
    {"lavc_1280x720_q4_mv4", Opt(kLavc, 1280, 720, 3, 3, 4, true), 71, 80, 75},
    {"xvid_1280x720_q7", Opt(kXvid, 1280, 720, 3, 3, 7), 54, 52, 54},
    // Quantiser changes from macroblock to macroblock (intra DC prediction
    // across different quantisers, DQUANT).
    {"xvid_352x288_q4_lumiaq_mv4", Lumi(Opt(kXvid, 352, 288, 6, 3, 4, true)), 60, 60, 68},
    {"xvid_176x144_q3_lumiaq_mpegquant", Lumi(Opt(kXvid, 176, 144, 8, 4, 3, false, false, true)), 56, 58, 60},
    // Sizes that are not whole macroblocks, tiny pictures and the extreme
    // quantisers (q1: long escapes; q31: large steps).
    {"lavc_200x120_q4_mv4", Opt(kLavc, 200, 120, 8, 4, 4, true), 65, 69, 65},
    {"xvid_232x136_q5_mv4", Opt(kXvid, 232, 136, 8, 4, 5, true), 59, 63, 58},
    {"lavc_48x32_q3_mv4", Opt(kLavc, 48, 32, 8, 4, 3, true), 57, 56, 56},
    {"lavc_176x144_q1_aic", Opt(kLavc, 176, 144, 4, 2, 1, false, true), 63, 59, 56},
    {"xvid_176x144_q31", Opt(kXvid, 176, 144, 6, 3, 31), 55, 57, 60},
    {"lavc_176x144_q31_mpegquant", Opt(kLavc, 176, 144, 6, 3, 31, false, false, true), 54, 58, 57},
    // One long group of pictures: any mismatch in prediction accumulates.
    {"lavc_176x144_q5_mv4_gop250", Opt(kLavc, 176, 144, 250, 250, 5, true), 52, 55, 53},
    {"xvid_176x144_q4_gop250", Opt(kXvid, 176, 144, 250, 250, 4), 53, 52, 50},
};

// Streams and reference decodes are shared by the tests of one case.
struct Prepared {
    std::vector<uint8_t> stream;
    std::vector<VopSpan> vops;
    DecodedStream reference;
    std::string error;
};

const Prepared& Prepare(const StreamCase& c)
{
    static std::mutex lock;
    static std::map<std::string, Prepared> cache;
    std::lock_guard<std::mutex> g(lock);
    auto it = cache.find(c.name);
    if (it != cache.end())
        return it->second;
    Prepared p;
    p.stream = EncodeStream(c.opt, &p.error);
    if (!p.stream.empty()) {
        p.vops = SplitVops(p.stream);
        p.reference = DecodeWithFFmpeg(p.stream, true);
        if (!p.reference.error.empty())
            p.error = "FFmpeg decode: " + p.reference.error;
    }
    return cache.emplace(c.name, std::move(p)).first->second;
}

// A case of the table by name.
const StreamCase& Case(const std::string& name)
{
    for (const StreamCase& c : kCases)
        if (name == c.name)
            return c;
    throw std::out_of_range("no stream case " + name);
}

void PrintTo(const StreamCase& c, std::ostream* os) { *os << Describe(c.opt); }

class StreamMatrix : public ::testing::TestWithParam<StreamCase> {};

std::string CaseName(const ::testing::TestParamInfo<StreamCase>& i) { return i.param.name; }

// Every picture comes out, in order, close to FFmpeg's; every VOP is reported
// decoded and consumed to its last byte.
TEST_P(StreamMatrix, PicturesMatchReferenceDecoder)
{
    const StreamCase& c = GetParam();
    const Prepared& p = Prepare(c);
    ASSERT_TRUE(p.error.empty()) << p.error;
    ASSERT_EQ(p.vops.size(), static_cast<size_t>(c.opt.frames));
    ASSERT_EQ(p.reference.pictures.size(), p.vops.size());

    LibraryDecodeResult lib = DecodeWithLibrary(p.stream);
    ASSERT_TRUE(lib.error.empty()) << lib.error;
    EXPECT_EQ(lib.width, c.opt.width);
    EXPECT_EQ(lib.height, c.opt.height);
    EXPECT_EQ(lib.widthMb, (c.opt.width + 15) / 16);
    EXPECT_EQ(lib.heightMb, (c.opt.height + 15) / 16);
    ASSERT_EQ(lib.vops.size(), p.vops.size());

    for (size_t i = 0; i < p.vops.size(); ++i) {
        SCOPED_TRACE("VOP " + std::to_string(i));
        EXPECT_EQ(lib.vops[i].result, MPEG_RESULT_OK);
        EXPECT_EQ(lib.vops[i].codingType, p.vops[i].codingType);
        EXPECT_EQ(lib.vops[i].consumed, p.vops[i].VopLength());
        EXPECT_EQ(lib.vops[i].consumedOut, static_cast<int32_t>(p.vops[i].VopLength()));
    }

    // The start picture (before the first real one) is black, not leftovers.
    ASSERT_EQ(lib.startPicture.size(), static_cast<size_t>(lib.rowBytes) * lib.height);
    {
        const YuvPicture s = YuvFromYuy2(lib.startPicture, lib.width, lib.height, lib.rowBytes);
        EXPECT_LE(*std::max_element(s.y.begin(), s.y.end()), 16);
        EXPECT_EQ(*std::min_element(s.y.begin(), s.y.end()), *std::max_element(s.y.begin(), s.y.end()));
        EXPECT_TRUE(std::all_of(s.u.begin(), s.u.end(), [](uint8_t v) { return v == 128; }));
        EXPECT_TRUE(std::all_of(s.v.begin(), s.v.end(), [](uint8_t v) { return v == 128; }));
    }

    ASSERT_EQ(lib.pictures.size(), p.reference.pictures.size());
    PlanePsnr worst{99, 99, 99};
    int worstAt = -1;
    for (size_t i = 0; i < lib.pictures.size(); ++i) {
        const YuvPicture ours = YuvFromYuy2(lib.pictures[i], lib.width, lib.height, lib.rowBytes);
        const PlanePsnr q = Psnr(ours, p.reference.pictures[i]);
        if (q.y < worst.y)
            worstAt = static_cast<int>(i);
        ExpectPlanesAtLeast(q, c.minY, c.minU, c.minV, i, &worst);
    }
    std::printf("PSNR %-34s min Y %6.2f U %6.2f V %6.2f (worst Y at picture %d of %zu)\n", c.name, worst.y,
                worst.u, worst.v, worstAt, lib.pictures.size());
    RecordProperty("minPsnrY", std::to_string(worst.y));
    RecordProperty("minPsnrU", std::to_string(worst.u));
    RecordProperty("minPsnrV", std::to_string(worst.v));
}

// Vectors as decoded equal FFmpeg's exported ones, macroblock by macroblock
// (on every stream; the +mv4 ones also carry four-vector macroblocks).
TEST_P(StreamMatrix, MotionVectorsMatchReferenceDecoder)
{
    const StreamCase& c = GetParam();
    const Prepared& p = Prepare(c);
    ASSERT_TRUE(p.error.empty()) << p.error;
    LibraryDecodeOptions o;
    o.keepMotion = true;
    LibraryDecodeResult lib = DecodeWithLibrary(p.stream, o);
    ASSERT_TRUE(lib.error.empty()) << lib.error;
    ASSERT_EQ(lib.vops.size(), p.reference.vectors.size());

    size_t fourVector = 0, compared = 0;
    for (size_t i = 0; i < lib.vops.size(); ++i) {
        SCOPED_TRACE("VOP " + std::to_string(i));
        const std::vector<MpegMacroblockMotion>& mo = lib.vops[i].motion;
        ASSERT_EQ(mo.size(), static_cast<size_t>(lib.widthMb) * lib.heightMb);
        // FFmpeg's vectors by macroblock; a macroblock without any is intra.
        std::vector<std::vector<BlockVector>> ref(mo.size());
        for (const BlockVector& b : p.reference.vectors[i])
            if (b.mbX < lib.widthMb && b.mbY < lib.heightMb)
                ref[static_cast<size_t>(b.mbY) * lib.widthMb + b.mbX].push_back(b);
        int failures = 0;
        for (size_t k = 0; k < mo.size() && failures < 5; ++k) {
            const int mbX = static_cast<int>(k % lib.widthMb), mbY = static_cast<int>(k / lib.widthMb);
            const MpegMacroblockMotion& m = mo[k];
            const std::vector<BlockVector>& r = ref[k];
            const std::string at = "macroblock (" + std::to_string(mbX) + "," + std::to_string(mbY) + ")";
            if (r.empty()) {
                if (m.mode != MPEG_MB_INTRA) {
                    ADD_FAILURE() << at << ": FFmpeg intra, ours mode " << int(m.mode);
                    ++failures;
                }
                continue;
            }
            ++compared;
            if (r.size() == 4) {
                ++fourVector;
                if (m.mode != MPEG_MB_INTER4V) {
                    ADD_FAILURE() << at << ": FFmpeg four vectors, ours mode " << int(m.mode);
                    ++failures;
                    continue;
                }
                for (const BlockVector& b : r)
                    if (m.mvX[b.block] != b.x || m.mvY[b.block] != b.y) {
                        ADD_FAILURE() << at << " block " << b.block << ": ours (" << m.mvX[b.block] << ","
                                      << m.mvY[b.block] << ") FFmpeg (" << b.x << "," << b.y << ")";
                        ++failures;
                    }
                continue;
            }
            if (m.mode != MPEG_MB_INTER && m.mode != MPEG_MB_NOT_CODED) {
                ADD_FAILURE() << at << ": FFmpeg one vector, ours mode " << int(m.mode);
                ++failures;
                continue;
            }
            for (int b = 0; b < 4; ++b)
                if (m.mvX[b] != r[0].x || m.mvY[b] != r[0].y) {
                    ADD_FAILURE() << at << ": ours (" << m.mvX[b] << "," << m.mvY[b] << ") FFmpeg (" << r[0].x
                                  << "," << r[0].y << ")";
                    ++failures;
                    break;
                }
            if (m.mode == MPEG_MB_NOT_CODED && (r[0].x != 0 || r[0].y != 0)) {
                ADD_FAILURE() << at << ": not coded but FFmpeg has a vector";
                ++failures;
            }
        }
    }
    // The stream must really exercise what is checked here.
    EXPECT_GT(compared, 0u);
    if (c.opt.mv4)
        EXPECT_GT(fourVector, 0u) << "the encoder chose no four-vector macroblock";
    else
        EXPECT_EQ(fourVector, 0u);
}

INSTANTIATE_TEST_SUITE_P(Encoders, StreamMatrix, ::testing::ValuesIn(kCases), CaseName);

EncodeOptions Slices(EncodeOptions o, int n)
{
    o.slices = n;
    return o;
}

// Video packets: the ffmpeg program encodes with one slice per thread, each
// slice a video packet behind a resync marker.
const StreamCase kPacketCases[] = {
    {"lavc_352x288_q4_mv4_slices4", Slices(Opt(kLavc, 352, 288, 6, 3, 4, true), 4), 70, 76, 69},
    {"lavc_704x576_q7_aic_slices3", Slices(Opt(kLavc, 704, 576, 3, 3, 7, false, true), 3), 56, 55, 61},
};
INSTANTIATE_TEST_SUITE_P(VideoPackets, StreamMatrix, ::testing::ValuesIn(kPacketCases), CaseName);

// The SSE2 path and the scalar path give the same bytes, in every output format.
TEST(DecoderPaths, ScalarAndSse2GiveIdenticalPictures)
{
    const StreamCase& c = Case("lavc_352x288_q7_aic_mv4");
    const Prepared& p = Prepare(c);
    ASSERT_TRUE(p.error.empty()) << p.error;
    for (uint8_t format : {MPEG_OUTPUT_YUY2, MPEG_OUTPUT_RGB24, MPEG_OUTPUT_RGB32}) {
        SCOPED_TRACE("format " + std::to_string(format));
        LibraryDecodeOptions scalar, simd;
        scalar.format = simd.format = format;
        scalar.acceleration = 0;
        simd.acceleration = 1;
        LibraryDecodeResult a = DecodeWithLibrary(p.stream, scalar);
        LibraryDecodeResult b = DecodeWithLibrary(p.stream, simd);
        ASSERT_TRUE(a.error.empty()) << a.error;
        ASSERT_TRUE(b.error.empty()) << b.error;
        ASSERT_EQ(a.pictures.size(), b.pictures.size());
        for (size_t i = 0; i < a.pictures.size(); ++i)
            EXPECT_TRUE(a.pictures[i] == b.pictures[i]) << "picture " << i << " differs";
    }
}

// Key frames as a recorder delivers them, with the stream headers in front of
// the VOP, decode to the same pictures; the whole unit counts as consumed.
TEST(DecoderStream, HeadersInFrontOfVopsDecodeTheSame)
{
    for (const StreamCase* c : {&Case("lavc_176x144_q4"), &Case("xvid_352x288_q6_mv4")}) {
        SCOPED_TRACE(c->name);
        const Prepared& p = Prepare(*c);
        ASSERT_TRUE(p.error.empty()) << p.error;
        LibraryDecodeOptions whole;
        whole.wholeUnits = true;
        LibraryDecodeResult a = DecodeWithLibrary(p.stream);
        LibraryDecodeResult b = DecodeWithLibrary(p.stream, whole);
        ASSERT_TRUE(a.error.empty()) << a.error;
        ASSERT_TRUE(b.error.empty()) << b.error;
        ASSERT_EQ(b.vops.size(), p.vops.size());
        size_t withHeaders = 0;
        for (size_t i = 0; i < p.vops.size(); ++i) {
            EXPECT_EQ(b.vops[i].result, MPEG_RESULT_OK) << "VOP " << i;
            EXPECT_EQ(b.vops[i].consumedOut, static_cast<int32_t>(p.vops[i].UnitLength())) << "VOP " << i;
            withHeaders += p.vops[i].start != p.vops[i].vop;
        }
        EXPECT_GE(withHeaders, 2u);
        ASSERT_EQ(a.pictures.size(), b.pictures.size());
        for (size_t i = 0; i < a.pictures.size(); ++i)
            EXPECT_TRUE(a.pictures[i] == b.pictures[i]) << "picture " << i;
    }
}

// RGB output has the right channel order and a sane colour conversion: close to
// libswscale's conversion of FFmpeg's picture (the coefficients differ a little).
TEST(DecoderOutput, Rgb32CloseToSwscaleOfReference)
{
    const StreamCase& c = Case("xvid_352x288_q6_mv4");
    const Prepared& p = Prepare(c);
    ASSERT_TRUE(p.error.empty()) << p.error;
    LibraryDecodeOptions o;
    o.format = MPEG_OUTPUT_RGB32;
    LibraryDecodeResult lib = DecodeWithLibrary(p.stream, o);
    ASSERT_TRUE(lib.error.empty()) << lib.error;
    ASSERT_EQ(lib.rowBytes, lib.width * 4);
    ASSERT_EQ(lib.pictures.size(), p.reference.pictures.size());
    for (size_t i = 0; i < lib.pictures.size(); i += 3) {
        const std::vector<uint8_t> ref = ConvertWithSwscale(p.reference.pictures[i], AV_PIX_FMT_BGR0);
        ASSERT_EQ(ref.size(), lib.pictures[i].size());
        for (int ch = 0; ch < 3; ++ch) {
            // Channel ch of every pixel: rows of one byte, 4 bytes apart.
            const double psnr =
                Psnr(lib.pictures[i].data() + ch, 4, ref.data() + ch, 4, 1, lib.width * lib.height);
            EXPECT_GE(psnr, 30.0) << "picture " << i << " channel " << ch;
        }
        bool fourthZero = true;
        for (size_t k = 3; k < lib.pictures[i].size(); k += 4)
            fourthZero = fourthZero && lib.pictures[i][k] == 0;
        EXPECT_TRUE(fourthZero) << "picture " << i << ": the fourth byte of a pixel is not 0";
    }
}

// A not-coded VOP is a valid picture equal to the previous one: reported with
// its own result, nothing disturbed before or after it.
TEST(DecoderStream, NotCodedVopRepeatsThePreviousPicture)
{
    const StreamCase& c = Case("lavc_176x144_q3");
    const Prepared& p = Prepare(c);
    ASSERT_TRUE(p.error.empty()) << p.error;
    ASSERT_GE(p.vops.size(), 5u);
    // P-VOP, modulo_time_base 0, marker, 5 bits of time increment (resolution
    // 25), marker, vop_coded 0, stuffing to the byte boundary.
    const uint8_t notCoded[] = {0x00, 0x00, 0x01, 0xB6, 0x50, 0x4F};
    const size_t insertAt = p.vops[3].end;  // after the fourth VOP
    std::vector<uint8_t> s(p.stream.begin(), p.stream.begin() + static_cast<long>(insertAt));
    s.insert(s.end(), std::begin(notCoded), std::end(notCoded));
    s.insert(s.end(), p.stream.begin() + static_cast<long>(insertAt), p.stream.end());

    LibraryDecodeResult plain = DecodeWithLibrary(p.stream);
    LibraryDecodeResult with = DecodeWithLibrary(s);
    ASSERT_TRUE(plain.error.empty()) << plain.error;
    ASSERT_TRUE(with.error.empty()) << with.error;
    ASSERT_EQ(with.vops.size(), plain.vops.size() + 1);
    EXPECT_EQ(with.vops[4].result, MPEG_RESULT_NOT_DECODED);
    EXPECT_EQ(with.vops[4].codingType, 3);
    EXPECT_EQ(with.vops[4].consumed, sizeof notCoded);
    for (size_t i = 0; i < with.vops.size(); ++i) {
        if (i != 4) {
            EXPECT_EQ(with.vops[i].result, MPEG_RESULT_OK) << "VOP " << i;
        }
    }
    ASSERT_EQ(with.pictures.size(), plain.pictures.size() + 1);
    for (size_t i = 0, j = 0; i < with.pictures.size(); ++i) {
        EXPECT_TRUE(with.pictures[i] == plain.pictures[j]) << "picture " << i;
        if (i != 3)
            ++j;  // picture 3 is shown twice
    }
}

// The destination is never written past: a picture size that changes after
// set-up and a destination that is too small are refused as header errors.
TEST(DecoderStream, SizeChangeAndSmallDestinationRefused)
{
    const Prepared& small = Prepare(Case("lavc_176x144_q3"));
    const Prepared& large = Prepare(Case("lavc_352x288_q5_mv4"));
    ASSERT_TRUE(small.error.empty() && large.error.empty());
    const DecoderPtr decoder = MakeDecoder(MPEG_STREAM_MPEG4, 4);
    CMpegVideoDecoder* dec = decoder.get();
    ASSERT_NE(dec, nullptr);
    const VopSpan& v0 = small.vops[0];
    ASSERT_EQ(dec->DecodeHeaders(nullptr, nullptr, nullptr, nullptr, small.stream.data() + v0.start,
                                 static_cast<uint32_t>(v0.end - v0.start)),
              0);
    MpegOutputArea area{0, 0, 0, 0, 0};
    ASSERT_EQ(dec->SetOutputFormat(MPEG_OUTPUT_RGB24, 2, 0, &area, nullptr, 0, nullptr, -1), 0);
    const int32_t row = dec->GetOutputRowBytes();
    EXPECT_EQ(row, 176 * 3);
    std::vector<uint8_t> dst(static_cast<size_t>(row) * 144);

    // One row short: refused, nothing written.
    std::vector<uint8_t> shortDst(static_cast<size_t>(row) * 143, 0xAA);
    EXPECT_EQ(dec->DecodeFrame(nullptr, shortDst.data(), row, static_cast<uint32_t>(shortDst.size()), nullptr,
                               static_cast<uint32_t>(v0.VopLength()), nullptr, nullptr, nullptr,
                               small.stream.data() + v0.vop),
              MPEG_RESULT_HEADER_ERROR);
    EXPECT_TRUE(std::all_of(shortDst.begin(), shortDst.end(), [](uint8_t b) { return b == 0xAA; }));

    EXPECT_EQ(dec->DecodeFrame(nullptr, dst.data(), row, static_cast<uint32_t>(dst.size()), nullptr,
                               static_cast<uint32_t>(v0.VopLength()), nullptr, nullptr, nullptr,
                               small.stream.data() + v0.vop),
              MPEG_RESULT_OK);

    // Headers of a larger picture after set-up.
    const VopSpan& l0 = large.vops[0];
    EXPECT_EQ(dec->DecodeHeaders(nullptr, nullptr, nullptr, nullptr, large.stream.data() + l0.start,
                                 static_cast<uint32_t>(l0.end - l0.start)),
              MPEG_RESULT_HEADER_ERROR);
    // The decoder may stay set up for the old size or drop its configuration
    // (the engine re-creates it after any refusal); it never decodes the
    // larger picture into the destination made for the smaller one.
    const int r = dec->DecodeFrame(nullptr, dst.data(), row, static_cast<uint32_t>(dst.size()), nullptr,
                                   static_cast<uint32_t>(l0.end - l0.start), nullptr, nullptr, nullptr,
                                   large.stream.data() + l0.start);
    EXPECT_TRUE(r == MPEG_RESULT_HEADER_ERROR || r == MPEG_RESULT_NOT_CONFIGURED) << r;
    // A VOP of the larger stream on its own cannot be told apart from a damaged
    // one: whatever it decodes to, it stays inside the set-up geometry.
    dec->DecodeFrame(nullptr, dst.data(), row, static_cast<uint32_t>(dst.size()), nullptr,
                     static_cast<uint32_t>(large.vops[1].VopLength()), nullptr, nullptr, nullptr,
                     large.stream.data() + large.vops[1].vop);
}

}  // namespace
