// MPEG-2 field pictures: the MPEG-2 back end writes every picture as a pair
// of field pictures (the upper half of its macroblock rows the top field, the
// lower half the bottom one), FFmpeg's decoder takes the result with error
// detection on, and our reader reads it as FFmpeg does (the two fields
// interleaved into one frame). Read and written again, the bytes stay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mpegdec/mpegvideodecoder.h"
#include "tests/support/mpeg4/library_decode.h"
#include "tests/support/mpeg4/mpeg4_streams.h"

using namespace mpeg4test;

namespace {

constexpr int kMpeg2Out = 1;

// Re-codes every picture of `source` (stream type nStreamType; pictures at
// the given spans, headers in the first) into MPEG-2 field pairs; one span of
// the output per picture.
struct Written {
    std::string error;
    std::vector<uint8_t> bytes;
    std::vector<std::pair<size_t, size_t>> pictures;
};
Written WriteFieldPairs(const std::vector<uint8_t>& source, const std::vector<std::pair<size_t, size_t>>& spans,
                        size_t headerStart, int nStreamType)
{
    Written out;
    const DecoderPtr dec = MakeDecoder(nStreamType, kMpeg2Out);
    if (!dec) {
        out.error = "no decoder";
        return out;
    }
    dec->SetFieldPairs(true);
    out.error = PrepareWriting(dec.get(), source.data() + headerStart, spans[0].second - headerStart);
    if (!out.error.empty())
        return out;
    std::vector<uint8_t> buffer(1 << 20);
    dec->SetWriteBufferSize(static_cast<uint32_t>(buffer.size()));
    for (size_t i = 0; i < spans.size(); ++i) {
        int32_t counts[2] = {};
        double t = 0;
        const size_t from = i == 0 ? headerStart : spans[i].first;
        dec->DecodeFrame(&t, nullptr, 0, 0, nullptr, static_cast<uint32_t>(spans[i].second - from), counts,
                         buffer.data(), nullptr, source.data() + from);
        if (counts[0] != 1 || counts[1] <= 0) {
            out.error = "picture " + std::to_string(i) + " not written";
            return out;
        }
        out.pictures.emplace_back(out.bytes.size(), out.bytes.size() + static_cast<size_t>(counts[1]));
        out.bytes.insert(out.bytes.end(), buffer.begin(), buffer.begin() + counts[1]);
    }
    return out;
}

// An FFmpeg or Xvid stream written as field pairs.
struct FieldStream {
    std::vector<uint8_t> source;
    std::vector<VopSpan> vops;
    Written written;
};
FieldStream MakeFieldStream(const EncodeOptions& o)
{
    FieldStream f;
    f.source = EncodeStream(o, &f.written.error);
    if (f.source.empty())
        return f;
    f.vops = SplitVops(f.source);
    std::vector<std::pair<size_t, size_t>> spans;
    for (const VopSpan& v : f.vops)
        spans.emplace_back(v.vop, v.end);
    f.written = WriteFieldPairs(f.source, spans, f.vops[0].start, MPEG_STREAM_MPEG4);
    return f;
}

// Decodes MPEG-2 pictures (one span each, both fields) with our reader into
// YUY2, in display order: a reference picture is shown when the next one is
// decoded, a B picture at once, the last reference by decoding it once more.
std::vector<YuvPicture> DecodeOurs(const std::vector<uint8_t>& s, const std::vector<std::pair<size_t, size_t>>& spans,
                                   int width, int height, std::string* error)
{
    std::vector<YuvPicture> out;
    const DecoderPtr dec = MakeDecoder(MPEG_STREAM_MPEG2, 4);
    if (!dec) {
        *error = "no decoder";
        return out;
    }
    MpegStreamSettings st{};
    MpegOutputArea area{0, 0, 0, 0, 0};
    if (dec->DecodeHeaders(&st, nullptr, nullptr, nullptr, s.data(), static_cast<uint32_t>(spans[0].second)) != 0 ||
        dec->SetOutputFormat(MPEG_OUTPUT_YUY2, 3, 0, &area, nullptr, 0, nullptr, -1) != 0) {
        *error = "set-up";
        return out;
    }
    const int32_t row = dec->GetOutputRowBytes();
    std::vector<uint8_t> dst(static_cast<size_t>(row) * height);
    size_t lastReference = 0;
    for (size_t i = 0; i <= spans.size(); ++i) {
        // At the end the last reference picture once more: its output is the
        // reference held back.
        const auto& p = spans[i < spans.size() ? i : lastReference];
        double t = 0;
        int32_t consumed = 0;
        MpegPictureState state{};
        const int rc = dec->DecodeFrame(&t, dst.data(), row, static_cast<uint32_t>(dst.size()), &state,
                                        static_cast<uint32_t>(p.second - p.first), nullptr, nullptr, &consumed,
                                        s.data() + p.first);
        if (rc != MPEG_RESULT_OK) {
            *error = "picture " + std::to_string(i) + ": " + std::to_string(rc);
            return out;
        }
        if (i < spans.size() && static_cast<size_t>(consumed) != p.second - p.first) {
            *error = "picture " + std::to_string(i) + ": consumed " + std::to_string(consumed) + " of " +
                     std::to_string(p.second - p.first);
            return out;
        }
        if (i < spans.size() && state.codingType <= 1)
            lastReference = i;
        if (i > 0)
            out.push_back(YuvFromYuy2(dst, width, height, row));
    }
    return out;
}

// The picture start codes of a stream with their picture_structure,
// temporal_reference and coding type.
struct Header {
    int structure, reference, type;
};
std::vector<Header> PictureHeaders(const std::vector<uint8_t>& s)
{
    std::vector<Header> out;
    for (size_t i = 0; i + 8 < s.size(); ++i) {
        if (s[i] || s[i + 1] || s[i + 2] != 1)
            continue;
        if (s[i + 3] == 0x00)
            out.push_back({3, (s[i + 4] << 2) | (s[i + 5] >> 6), (s[i + 5] >> 3) & 7});
        else if (s[i + 3] == 0xB5 && (s[i + 4] >> 4) == 8 && !out.empty())
            out.back().structure = s[i + 6] & 3;
    }
    return out;
}

struct FieldCase {
    const char* name;
    EncodeOptions opt;
    double minSourceY; // FFmpeg's fields against the source's two halves (dB)
};

class FieldPairs : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldPairs, FFmpegDecodesThemAndOurReaderReadsThemAsFFmpegDoes)
{
    const FieldCase& c = GetParam();
    const FieldStream f = MakeFieldStream(c.opt);
    const Written& w = f.written;
    ASSERT_TRUE(w.error.empty()) << w.error;
    const std::vector<uint8_t>& source = f.source;
    const std::vector<VopSpan>& vops = f.vops;
    std::string error;

    // Two field pictures per picture: top, then bottom, with one temporal
    // reference; the second field of an I frame is a P field.
    const std::vector<Header> headers = PictureHeaders(w.bytes);
    ASSERT_EQ(headers.size(), 2 * vops.size());
    for (size_t i = 0; i < vops.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        EXPECT_EQ(headers[2 * i].structure, 1);
        EXPECT_EQ(headers[2 * i + 1].structure, 2);
        EXPECT_EQ(headers[2 * i].reference, headers[2 * i + 1].reference);
        EXPECT_EQ(headers[2 * i].type, vops[i].codingType + 1);
        EXPECT_EQ(headers[2 * i + 1].type, vops[i].codingType == 0 ? 2 : vops[i].codingType + 1);
    }

    // FFmpeg with error detection on (single-threaded, concealment off: see
    // DecodePacketsWithFFmpeg).
    const DecodedStream ff = DecodePacketsWithFFmpeg(w.bytes, w.pictures, "mpeg2video", true, false, true);
    ASSERT_TRUE(ff.error.empty()) << ff.error << "\n" << ff.log;
    ASSERT_EQ(ff.pictures.size(), vops.size());

    // The fields are the source's two halves: FFmpeg's even rows the upper
    // half of its decode of the source, its odd rows the lower half.
    const DecodedStream ref = DecodeWithFFmpeg(source);
    ASSERT_TRUE(ref.error.empty()) << ref.error;
    const int width = c.opt.width, height = c.opt.height;
    for (size_t i = 0; i < ff.pictures.size(); ++i) {
        YuvPicture stacked(width, height);
        for (int y = 0; y < height; ++y)
            std::memcpy(&stacked.y[static_cast<size_t>(y) * width],
                        &ff.pictures[i].y[static_cast<size_t>(y < height / 2 ? 2 * y : 2 * (y - height / 2) + 1) *
                                          width],
                        static_cast<size_t>(width));
        EXPECT_GE(Psnr(stacked.y.data(), width, ref.pictures[i].y.data(), width, width, height), c.minSourceY)
            << "picture " << i;
    }

    // Our reader: the same frames.
    const std::vector<YuvPicture> ours = DecodeOurs(w.bytes, w.pictures, width, height, &error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(ours.size(), ff.pictures.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        EXPECT_GE(Psnr(ours[i].y.data(), width, ff.pictures[i].y.data(), width, width, height), 50.0);
        // Chroma: each field has its own. FFmpeg's chroma rows alternate
        // between the fields as its luma rows do; our frame's even rows (the
        // top field) carry the top field's chroma, one row per two of them.
        // So FFmpeg's even chroma row c is ours at row c.
        double worst = 99;
        for (int c = 0; c < height / 2; c += 2)
            worst = std::min(worst, Psnr(&ours[i].u[static_cast<size_t>(c) * (width / 2)], width / 2,
                                         &ff.pictures[i].u[static_cast<size_t>(c) * (width / 2)], width / 2,
                                         width / 2, 1));
        EXPECT_GE(worst, 45.0);
    }

    // Read back and written again: the same bytes (the reader keeps the pair).
    const Written again = WriteFieldPairs(w.bytes, w.pictures, 0, MPEG_STREAM_MPEG2);
    ASSERT_TRUE(again.error.empty()) << again.error;
    EXPECT_TRUE(again.bytes == w.bytes);
}

const FieldCase kFieldCases[] = {
    // Measured minimum less 2 dB: the test shapes leave the picture and
    // vectors that cross from one half into the other are kept inside their
    // field, so predicted pictures drift until the next intra picture.
    {"cif_q5", MakeOptions(Encoder::Mpeg4, 352, 288, 8, 4, 5), 24.5},
    {"cif_q3_mv4", [] { auto o = MakeOptions(Encoder::Mpeg4, 352, 288, 8, 8, 3); o.mv4 = true; return o; }(), 23.0},
    {"xvid_qvga_q4", MakeOptions(Encoder::Xvid, 320, 224, 6, 6, 4), 24.0},
    {"cif_q4_b2", MakeOptions(Encoder::Mpeg4, 352, 288, 9, 9, 4, 2), 23.5}, // B field pairs
};

INSTANTIATE_TEST_SUITE_P(Streams, FieldPairs, ::testing::ValuesIn(kFieldCases),
                         [](const ::testing::TestParamInfo<FieldCase>& i) { return std::string(i.param.name); });

// The buffered mode indexes a pair as one picture: appended in pieces and
// decoded from the frame index, the pictures are those of the direct way.
TEST(FieldPairs, BufferedModeIndexesAPairAsOnePicture)
{
    const FieldStream f = MakeFieldStream(MakeOptions(Encoder::Mpeg4, 352, 288, 6, 3, 5));
    const Written& w = f.written;
    ASSERT_TRUE(w.error.empty()) << w.error;
    std::string error;
    const std::vector<YuvPicture> direct = DecodeOurs(w.bytes, w.pictures, 352, 288, &error);
    ASSERT_TRUE(error.empty()) << error;

    const DecoderPtr dec = MakeDecoder(MPEG_STREAM_MPEG2, 4);
    ASSERT_NE(dec, nullptr);
    std::vector<YuvPicture> buffered;
    std::vector<uint8_t> dst;
    int32_t row = 0;
    bool ready = false;
    auto drain = [&](int atLeast) {
        // Each decode takes one picture from the index; a bounded loop.
        for (int guard = 0; guard < 64; ++guard) {
            int32_t depth = 0;
            dec->GetBufferState(&depth);
            if (depth < atLeast)
                return;
            double t = 0;
            const int rc = dec->DecodeFrame(&t, dst.data(), row, static_cast<uint32_t>(dst.size()), nullptr, 0,
                                            nullptr, nullptr, nullptr, nullptr);
            if (rc == MPEG_RESULT_OK)
                buffered.push_back(YuvFromYuy2(dst, 352, 288, row));
            else if (rc != MPEG_RESULT_NOT_DECODED)
                return; // too few waiting (the start count)
        }
        ADD_FAILURE() << "the index does not empty";
    };
    for (size_t at = 0; at < w.bytes.size();) {
        const size_t n = std::min<size_t>(997, w.bytes.size() - at);
        ASSERT_EQ(dec->AppendStreamData(w.bytes.data() + at, static_cast<int32_t>(n)), 0);
        at += n;
        int32_t depth = 0;
        dec->GetBufferState(&depth);
        if (!ready && depth > 0) {
            MpegOutputArea area{0, 0, 0, 0, 0};
            ASSERT_EQ(dec->SetOutputFormat(MPEG_OUTPUT_YUY2, 2, 0, &area, nullptr, 0, nullptr, -1), 0);
            row = dec->GetOutputRowBytes();
            dst.assign(static_cast<size_t>(row) * 288, 0);
            ready = true;
        }
        if (ready)
            drain(2); // the newest picture may still be incomplete
    }
    int32_t depth = 0;
    dec->GetBufferState(&depth);
    EXPECT_EQ(depth, 1) << "the last pair is one picture";
    // Decoded from the index: every picture but the last (it waits for the
    // next), each shown one later; the first output is the start picture.
    ASSERT_EQ(buffered.size(), w.pictures.size() - 1);
    for (size_t i = 1; i < buffered.size(); ++i)
        EXPECT_TRUE(buffered[i].y == direct[i - 1].y && buffered[i].u == direct[i - 1].u) << "picture " << i - 1;
}

// A picture whose macroblock rows cannot be split into two fields is not
// written (-1 bytes), and the tool says so before writing anything.
TEST(FieldPairs, OddMacroblockRowsAreRefused)
{
    const FieldStream f = MakeFieldStream(MakeOptions(Encoder::Mpeg4, 176, 144, 2, 2, 5));
    ASSERT_FALSE(f.source.empty()) << f.written.error;
    EXPECT_EQ(f.written.error, "picture 0 not written");
}

} // namespace
