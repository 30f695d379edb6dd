// B-VOPs (direct, forward, backward and interpolated macroblocks) against
// FFmpeg's decoder on streams FFmpeg's mpeg4 encoder writes with one
// and two B pictures between references: every picture once, in display
// order, close to FFmpeg's, and every VOP consumed to its last byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "mpegdec/mpegvideodecoder.h"
#include "tests/support/mpeg4/library_decode.h"
#include "tests/mpegdec/conformance/planecheck.h"
#include "tests/support/mpeg4/mpeg4_streams.h"

using namespace mpeg4test;

namespace {

struct BCase {
    const char* name;
    EncodeOptions opt;
    // Lowest per-picture PSNR accepted (dB): the lowest measured on the first
    // correct build, rounded down, less 2 dB.
    double minY, minU, minV;
};

EncodeOptions B(Encoder e, int w, int h, int frames, int gop, int q, int bf)
{
    return MakeOptions(e, w, h, frames, gop, q, bf);
}
EncodeOptions Mv4(EncodeOptions o)
{
    o.mv4 = true;
    return o;
}
EncodeOptions MpegQuant(EncodeOptions o)
{
    o.mpegQuant = true;
    return o;
}
EncodeOptions Slices(EncodeOptions o, int n)
{
    o.slices = n;
    return o;
}

constexpr Encoder kLavc = Encoder::Mpeg4;

const BCase kCases[] = {
    {"lavc_176x144_q4_bf1", B(kLavc, 176, 144, 16, 8, 4, 1), 63, 66, 62},
    {"lavc_176x144_q4_bf2", B(kLavc, 176, 144, 16, 8, 4, 2), 66, 66, 64},
    // Four-vector references: direct mode takes four co-located vectors.
    {"lavc_352x288_q5_bf2_mv4", Mv4(B(kLavc, 352, 288, 10, 10, 5, 2)), 57, 58, 70},
    {"lavc_200x120_q6_bf1_mpegquant", MpegQuant(B(kLavc, 200, 120, 12, 6, 6, 1)), 57, 57, 59},
    // Video packets inside B-VOPs (their resync marker depends on both f_codes).
    {"lavc_352x288_q4_bf2_slices3", Slices(B(kLavc, 352, 288, 9, 9, 4, 2), 3), 69, 73, 69},
    // A long group: errors in B pictures do not accumulate, in P pictures they would.
    {"lavc_176x144_q3_bf2_gop60", B(kLavc, 176, 144, 60, 60, 3, 2), 58, 57, 59},
};

class BPictures : public ::testing::TestWithParam<BCase> {};

std::string CaseName(const ::testing::TestParamInfo<BCase>& i) { return i.param.name; }

TEST_P(BPictures, DisplayOrderMatchesReferenceDecoder)
{
    const BCase& c = GetParam();
    std::string error;
    const std::vector<uint8_t> stream = EncodeStream(c.opt, &error);
    ASSERT_FALSE(stream.empty()) << error;
    const std::vector<VopSpan> vops = SplitVops(stream);
    ASSERT_EQ(vops.size(), static_cast<size_t>(c.opt.frames));
    const size_t bCount =
        std::count_if(vops.begin(), vops.end(), [](const VopSpan& v) { return v.codingType == 2; });
    ASSERT_GT(bCount, 0u) << "the encoder wrote no B-VOP";
    const DecodedStream ref = DecodeWithFFmpeg(stream);
    ASSERT_TRUE(ref.error.empty()) << ref.error;
    ASSERT_EQ(ref.pictures.size(), vops.size());

    LibraryDecodeOptions o;
    o.decodeLevel = 3;
    const LibraryDecodeResult lib = DecodeWithLibrary(stream, o);
    ASSERT_TRUE(lib.error.empty()) << lib.error;
    ASSERT_EQ(lib.vops.size(), vops.size());
    for (size_t i = 0; i < vops.size(); ++i) {
        SCOPED_TRACE("VOP " + std::to_string(i));
        EXPECT_EQ(lib.vops[i].result, MPEG_RESULT_OK);
        EXPECT_EQ(lib.vops[i].codingType, vops[i].codingType);
        EXPECT_EQ(lib.vops[i].consumed, vops[i].VopLength());
    }
    ASSERT_EQ(lib.pictures.size(), ref.pictures.size());
    PlanePsnr worst{99, 99, 99};
    for (size_t i = 0; i < lib.pictures.size(); ++i) {
        const YuvPicture ours = YuvFromYuy2(lib.pictures[i], lib.width, lib.height, lib.rowBytes);
        const PlanePsnr q = Psnr(ours, ref.pictures[i]);
        ExpectPlanesAtLeast(q, c.minY, c.minU, c.minV, i, &worst);
    }
    std::printf("PSNR %-34s min Y %6.2f U %6.2f V %6.2f (%zu B of %zu)\n", c.name, worst.y, worst.u,
                worst.v, bCount, vops.size());
}

INSTANTIATE_TEST_SUITE_P(Encoders, BPictures, ::testing::ValuesIn(kCases), CaseName);

// At decode level 2 (what the playback engine asks for) a B-VOP is parsed,
// reported not decoded (-1) and leaves the references alone: the I and P
// pictures still match FFmpeg's.
TEST(BPicturesSkipped, LevelTwoShowsOnlyReferences)
{
    const EncodeOptions opt = B(kLavc, 176, 144, 10, 10, 4, 2);
    std::string error;
    const std::vector<uint8_t> stream = EncodeStream(opt, &error);
    ASSERT_FALSE(stream.empty()) << error;
    const std::vector<VopSpan> vops = SplitVops(stream);
    const DecodedStream ref = DecodeWithFFmpeg(stream);
    ASSERT_TRUE(ref.error.empty()) << ref.error;
    const LibraryDecodeResult lib = DecodeWithLibrary(stream);
    ASSERT_TRUE(lib.error.empty()) << lib.error;
    size_t pendingB = 0;
    for (size_t i = 0; i < vops.size(); ++i) {
        if (vops[i].codingType == 2) {
            EXPECT_EQ(lib.vops[i].result, MPEG_RESULT_NOT_DECODED) << "VOP " << i;
            ++pendingB;
        } else {
            EXPECT_EQ(lib.vops[i].result, MPEG_RESULT_OK) << "VOP " << i;
        }
    }
    // The references in coded order are the references in display order.
    std::vector<size_t> refs;
    size_t pos = 0;
    for (size_t i = 0; i < vops.size(); ++i) {
        if (vops[i].codingType == 2)
            continue;
        // Display position of this reference: all B pictures that follow it in
        // coded order (up to the next reference) come before it.
        size_t before = 0;
        for (size_t k = i + 1; k < vops.size() && vops[k].codingType == 2; ++k)
            ++before;
        refs.push_back(pos + before);
        pos += before + 1;
    }
    ASSERT_EQ(lib.pictures.size(), refs.size());
    for (size_t k = 0; k < refs.size(); ++k) {
        const YuvPicture ours = YuvFromYuy2(lib.pictures[k], lib.width, lib.height, lib.rowBytes);
        EXPECT_GE(Psnr(ours, ref.pictures[refs[k]]).y, 40) << "reference " << k;
    }
    EXPECT_GT(pendingB, 0u);
}

} // namespace
