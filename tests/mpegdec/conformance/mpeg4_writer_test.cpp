// The MPEG-4 and intermediate-format back ends: while the library decodes a
// stream it codes every macroblock again. FFmpeg's mpeg4 decoder must take
// the MPEG-4 output with error detection on, its pictures must match FFmpeg's
// decode of the source, and the macroblock records read back from the output
// must equal those of the source. Writer -> reader -> writer gives the same
// bytes, in the standard and the private syntax and in the intermediate format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mpegdec/mpeg4writer.h"
#include "mpegdec/mpegstreamreader.h"
#include "mpegdec/mpegvideodecoder.h"
#include "tests/support/mpeg4/library_decode.h"
#include "tests/support/mpeg4/mpeg4_streams.h"

using namespace mpeg4test;

namespace {

constexpr int kMpeg4Out = 4;
constexpr int kIntermediateOut = 9;
constexpr int kIntermediateIn = 9;

// A stream re-coded by the library: the bytes and where each picture's
// output begins.
struct Recoded {
    std::string error;
    std::vector<uint8_t> bytes;
    std::vector<std::pair<size_t, size_t>> pictures;
    int width = 0, height = 0;
};

// Decodes `source` (MPEG-4 when nStreamType is 4, else the intermediate
// format) and writes every picture through the back end of nOutputType.
Recoded Recode(const std::vector<uint8_t>& source, int nStreamType, int nOutputType, int nModeFlag = 0)
{
    Recoded out;
    const DecoderPtr decoder = MakeDecoder(nStreamType, nOutputType, nModeFlag);
    CMpegVideoDecoder* dec = decoder.get();
    if (!dec) {
        out.error = "no decoder";
        return out;
    }
    const bool mpeg4 = nStreamType == MPEG_STREAM_MPEG4;
    const std::vector<VopSpan> vops = mpeg4 ? SplitVops(source) : std::vector<VopSpan>{};
    if (mpeg4 && vops.empty()) {
        out.error = "no VOP";
        return out;
    }
    const size_t headerEnd = mpeg4 ? vops[0].end : source.size();
    out.error = PrepareWriting(dec, source.data(), headerEnd);
    if (!out.error.empty())
        return out;
    dec->GetPictureSize(&out.width, &out.height);
    std::vector<uint8_t> buffer(4 << 20);
    dec->SetWriteBufferSize(static_cast<uint32_t>(buffer.size()));
    auto take = [&](const int32_t* counts) {
        if (counts[0] != 1 || counts[1] <= 0) {
            out.error = "picture " + std::to_string(out.pictures.size()) + " not written";
            return false;
        }
        out.pictures.emplace_back(out.bytes.size(), out.bytes.size() + static_cast<size_t>(counts[1]));
        out.bytes.insert(out.bytes.end(), buffer.begin(), buffer.begin() + counts[1]);
        return true;
    };
    if (mpeg4) {
        for (const VopSpan& v : vops) {
            int32_t counts[8] = {};
            double t = 0;
            dec->DecodeFrame(&t, nullptr, 0, 0, nullptr, static_cast<uint32_t>(v.VopLength()), counts, buffer.data(),
                             nullptr, source.data() + v.vop);
            if (!take(counts))
                return out;
        }
    } else {
        for (size_t at = 0; at < source.size();) {
            int32_t counts[8] = {};
            double t = 0;
            int32_t consumed = 0;
            dec->DecodeFrame(&t, nullptr, 0, 0, nullptr, static_cast<uint32_t>(source.size() - at), counts,
                             buffer.data(), &consumed, source.data() + at);
            if (consumed <= 0) {
                out.error = "input not consumed at byte " + std::to_string(at);
                return out;
            }
            if (!take(counts))
                return out;
            at += static_cast<size_t>(consumed);
        }
    }
    return out;
}

// One macroblock as a reader hands it to the frame store, with its
// dequantised coefficients.
struct Record {
    MpegMacroblock mb;
    MpegBlockCoefficients coefs;
};

// Drives a reader of the library over a whole stream the way the frame store
// does (macroblocks in raster order, with their neighbours) and keeps every
// record. MPEG-4: one unit per VOP; the intermediate format: picture after
// picture, each ending where the reader stopped.
std::vector<std::vector<Record>> ReadRecords(const std::vector<uint8_t>& s, int nStreamType, std::string* pError)
{
    std::vector<std::vector<Record>> pictures;
    MpegStreamSettings settings;
    std::memset(&settings, 0xFE, sizeof settings);
    settings.streamType = static_cast<uint8_t>(nStreamType);
    settings.widthMb = settings.heightMb = -2;
    settings.frameRate = -2.0;
    settings.modeFlag = 0;
    MpegPictureState state{};
    MpegBlockCoefficients coefs{};
    CMpegStreamReader* reader = nullptr;
    if (CreateMpegStreamReader(&reader, &settings, &state, &coefs) != 0 || !reader) {
        *pError = "no reader";
        return pictures;
    }
    struct Guard {
        CMpegStreamReader* r;
        ~Guard() { r->Destroy(); }
    } guard{reader};
    std::vector<std::pair<size_t, size_t>> units;
    if (nStreamType == MPEG_STREAM_MPEG4)
        for (const VopSpan& v : SplitVops(s))
            units.emplace_back(v.start, v.end);
    else
        units.emplace_back(0, s.size());
    for (size_t u = 0; u < units.size(); ++u) {
        const auto [from, to] = units[u];
        reader->Begin(s.data() + from, static_cast<uint32_t>(to - from));
        int64_t pos = 0;
        reader->ParseSequenceHeader(&pos);
        reader->ParseGroupHeader(&pos, nullptr);
        if (reader->ParsePictureHeader(&pos) != 0) {
            *pError = "picture header " + std::to_string(u);
            return pictures;
        }
        std::vector<Record> pic;
        if (state.codingType != 3) {
            const int w = settings.widthMb, h = settings.heightMb;
            pic.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
            Record none{};
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    auto at = [&](int xx, int yy) -> MpegMacroblock* {
                        return xx < 0 || yy < 0 || xx >= w ? &none.mb : &pic[static_cast<size_t>(yy) * w + xx].mb;
                    };
                    Record& r = pic[static_cast<size_t>(y) * w + x];
                    r.mb.mbX = x;
                    r.mb.mbY = y;
                    if (reader->DecodeMacroblock(at(x - 1, y - 1), at(x, y - 1), at(x + 1, y - 1), at(x - 1, y),
                                                 &r.mb) < 0) {
                        *pError = "macroblock " + std::to_string(x) + "," + std::to_string(y) + " of picture " +
                                  std::to_string(u);
                        return pictures;
                    }
                    r.coefs = coefs;
                }
        }
        reader->AlignToByte(&pos);
        pictures.push_back(std::move(pic));
        if (nStreamType != MPEG_STREAM_MPEG4 && from + static_cast<size_t>(pos / 8) < s.size())
            units.emplace_back(from + static_cast<size_t>(pos / 8), s.size());
    }
    return pictures;
}

// Differences between two records: the fields that make the picture. The
// quantiser-change flag is left out (where a change is written is the
// writer's choice), and so are the AC prediction bookkeeping fields.
std::string Difference(const Record& a, const Record& b, uint8_t nIgnoreFlags)
{
    const uint8_t mask = static_cast<uint8_t>(~(MB_QUANT | MB_PATTERN | nIgnoreFlags));
    if ((a.mb.flags & mask) != (b.mb.flags & mask))
        return "flags " + std::to_string(a.mb.flags) + " / " + std::to_string(b.mb.flags);
    if (a.mb.quant != b.mb.quant)
        return "quantiser " + std::to_string(a.mb.quant) + " / " + std::to_string(b.mb.quant);
    for (int i = 0; i < 6; ++i) {
        if (a.mb.mvX[i] != b.mb.mvX[i] || a.mb.mvY[i] != b.mb.mvY[i])
            return "vector of block " + std::to_string(i);
        if ((a.mb.flags & MB_BACKWARD) && (a.mb.mvBX[i] != b.mb.mvBX[i] || a.mb.mvBY[i] != b.mb.mvBY[i]))
            return "backward vector of block " + std::to_string(i);
        if ((a.mb.flags & MB_INTRA) && a.mb.dc[i] != b.mb.dc[i])
            return "DC of block " + std::to_string(i);
        if (a.coefs.count[i] != b.coefs.count[i])
            return "count of block " + std::to_string(i);
        if (a.coefs.count[i] && std::memcmp(a.coefs.block[i], b.coefs.block[i], sizeof a.coefs.block[i]) != 0)
            return "coefficients of block " + std::to_string(i);
    }
    return {};
}

// Compares two streams' records picture by picture; returns the number of
// macroblocks that differ and describes the first.
size_t CompareRecords(const std::vector<std::vector<Record>>& a, const std::vector<std::vector<Record>>& b,
                      std::string* pFirst, bool (*skip)(const Record&) = nullptr, uint8_t nIgnoreFlags = 0)
{
    size_t differ = 0;
    if (a.size() != b.size()) {
        *pFirst = "picture counts " + std::to_string(a.size()) + " / " + std::to_string(b.size());
        return SIZE_MAX;
    }
    for (size_t p = 0; p < a.size(); ++p) {
        if (a[p].size() != b[p].size()) {
            *pFirst = "macroblock counts of picture " + std::to_string(p);
            return SIZE_MAX;
        }
        for (size_t m = 0; m < a[p].size(); ++m) {
            if (skip && skip(a[p][m]))
                continue;
            const std::string d = Difference(a[p][m], b[p][m], nIgnoreFlags);
            if (!d.empty() && differ++ == 0)
                *pFirst = "picture " + std::to_string(p) + " macroblock " + std::to_string(m) + ": " + d;
        }
    }
    return differ;
}

// The MPEG-4 back end on streams of FFmpeg's and Xvid's encoders. minY is the
// worst luma PSNR of FFmpeg's decode of our output against its decode of the
// source (measured once, less 2 dB; 99 means identical). The coefficients are
// carried exactly, so every stream whose quantiser changes stay within what
// dquant can write comes out identical.
struct Mpeg4Case {
    const char* name;
    EncodeOptions opt;
    double minY;
};

const Mpeg4Case kMpeg4Cases[] = {
    {"mpeg4_qcif_q4", MakeOptions(Encoder::Mpeg4, 176, 144, 12, 6, 4), 97},
    {"mpeg4_cif_q6_mv4_aic", [] { auto o = MakeOptions(Encoder::Mpeg4, 352, 288, 10, 5, 6); o.mv4 = true; o.aic = true; return o; }(), 97},
    {"mpeg4_cif_q3_bf1", MakeOptions(Encoder::Mpeg4, 352, 288, 13, 12, 3, 1), 97},
    {"mpeg4_cif_q5_bf2_mv4", [] { auto o = MakeOptions(Encoder::Mpeg4, 352, 288, 16, 8, 5, 2); o.mv4 = true; return o; }(), 97},
    {"mpeg4_odd_200x120_mpegquant", [] { auto o = MakeOptions(Encoder::Mpeg4, 200, 120, 8, 4, 5); o.mpegQuant = true; return o; }(), 97},
    {"mpeg4_qcif_q31", MakeOptions(Encoder::Mpeg4, 176, 144, 6, 3, 31), 97},
    {"mpeg4_qcif_q1_escapes", MakeOptions(Encoder::Mpeg4, 176, 144, 4, 2, 1), 97},
    {"mpeg4_cif_slices", [] { auto o = MakeOptions(Encoder::Mpeg4, 352, 288, 6, 3, 4); o.slices = 4; return o; }(), 97},
    // Xvid: FFmpeg decodes Xvid's own streams with Xvid's inverse DCT, ours
    // (which carry no Xvid signature) with its own: a few levels apart.
    {"xvid_cif_q3", MakeOptions(Encoder::Xvid, 352, 288, 8, 8, 3), 67},
    {"xvid_cif_lumi_aq", [] { auto o = MakeOptions(Encoder::Xvid, 352, 288, 8, 8, 4); o.lumiAq = true; return o; }(), 58},
    // Packed B-VOPs: the not-coded placeholder VOPs are written too.
    {"xvid_cif_bf2", MakeOptions(Encoder::Xvid, 352, 288, 14, 12, 4, 2), 68},
};

class Mpeg4Writer : public ::testing::TestWithParam<Mpeg4Case> {};

TEST_P(Mpeg4Writer, FFmpegDecodesTheSourcesPictures)
{
    const Mpeg4Case& c = GetParam();
    std::string error;
    const std::vector<uint8_t> source = EncodeStream(c.opt, &error);
    ASSERT_FALSE(source.empty()) << error;
    const DecodedStream ref = DecodeWithFFmpeg(source);
    ASSERT_TRUE(ref.error.empty()) << ref.error;

    const Recoded out = Recode(source, MPEG_STREAM_MPEG4, kMpeg4Out);
    ASSERT_TRUE(out.error.empty()) << out.error;
    ASSERT_EQ(out.pictures.size(), SplitVops(source).size());
    // Both strictness levels: explode alone, and with the bitstream checks.
    for (bool bitstream : {false, true}) {
        std::vector<std::pair<size_t, size_t>> packets;
        for (const VopSpan& v : SplitVops(out.bytes))
            packets.emplace_back(v.start, v.end);
        const DecodedStream ff = DecodePacketsWithFFmpeg(out.bytes, packets, "mpeg4", true, bitstream);
        ASSERT_TRUE(ff.error.empty()) << ff.error << (bitstream ? " (bitstream)" : "");
        ASSERT_EQ(ff.pictures.size(), ref.pictures.size());
        double worst = 99;
        for (size_t i = 0; i < ff.pictures.size(); ++i) {
            const PlanePsnr q = Psnr(Crop(ff.pictures[i], c.opt.width, c.opt.height), ref.pictures[i]);
            worst = std::min({worst, q.y, q.u, q.v});
            EXPECT_GE(q.y, c.minY) << "picture " << i;
            EXPECT_GE(std::min(q.u, q.v), c.minY) << "picture " << i;
        }
        if (!bitstream)
            std::printf("PSNR %-30s worst %6.2f (%zu bytes for %zu of the source)\n", c.name, worst,
                        out.bytes.size(), source.size());
    }

    // The records read back from our output are the source's.
    const auto src = ReadRecords(source, MPEG_STREAM_MPEG4, &error);
    ASSERT_TRUE(error.empty()) << error;
    const auto own = ReadRecords(out.bytes, MPEG_STREAM_MPEG4, &error);
    ASSERT_TRUE(error.empty()) << error;
    std::string first;
    EXPECT_EQ(CompareRecords(src, own, &first), 0u) << first;

    // Writer -> reader -> writer: the same bytes.
    const Recoded again = Recode(out.bytes, MPEG_STREAM_MPEG4, kMpeg4Out);
    ASSERT_TRUE(again.error.empty()) << again.error;
    EXPECT_TRUE(again.bytes == out.bytes);
}

INSTANTIATE_TEST_SUITE_P(Streams, Mpeg4Writer, ::testing::ValuesIn(kMpeg4Cases),
                         [](const ::testing::TestParamInfo<Mpeg4Case>& i) { return std::string(i.param.name); });

// The private syntax: I- and P-VOPs as in the standard syntax, B-VOPs in the
// library's own macroblock syntax, which only our reader takes. The stream's
// parameter record tells the reader which syntax it holds.
TEST(Mpeg4PrivateSyntax, ReadsBackAsWrittenAndRecodesToTheSameBytes)
{
    std::string error;
    EncodeOptions o = MakeOptions(Encoder::Mpeg4, 352, 288, 14, 12, 4, 2);
    const std::vector<uint8_t> source = EncodeStream(o, &error);
    ASSERT_FALSE(source.empty()) << error;
    const Recoded priv = Recode(source, MPEG_STREAM_MPEG4, kMpeg4Out, MPEG4_MODE_WRITE_PRIVATE);
    ASSERT_TRUE(priv.error.empty()) << priv.error;
    const Recoded standard = Recode(source, MPEG_STREAM_MPEG4, kMpeg4Out);
    ASSERT_TRUE(standard.error.empty()) << standard.error;
    EXPECT_FALSE(priv.bytes == standard.bytes);

    // Every record equals the source's, except direct-mode macroblocks, which
    // the private syntax carries as bidirectional ones with one vector each way,
    // and B macroblocks skipped with the co-located one, which it codes as
    // forward prediction with a zero vector (the same picture).
    const auto src = ReadRecords(source, MPEG_STREAM_MPEG4, &error);
    ASSERT_TRUE(error.empty()) << error;
    const auto own = ReadRecords(priv.bytes, MPEG_STREAM_MPEG4, &error);
    ASSERT_TRUE(error.empty()) << error;
    std::string first;
    size_t direct = 0, bMacroblocks = 0;
    for (const auto& pic : src)
        for (const Record& r : pic) {
            direct += (r.mb.flags & MB_DIRECT) != 0;
            bMacroblocks += (r.mb.flags & MB_BACKWARD) != 0;
        }
    EXPECT_GT(bMacroblocks, 0u) << "the source has no backward prediction";
    EXPECT_EQ(CompareRecords(src, own, &first, [](const Record& r) { return (r.mb.flags & MB_DIRECT) != 0; },
                             MB_NOT_CODED),
              0u)
        << first;

    // Private in, private out: the same bytes; private in, standard out: a
    // stream FFmpeg takes.
    const Recoded again = Recode(priv.bytes, MPEG_STREAM_MPEG4, kMpeg4Out, MPEG4_MODE_WRITE_PRIVATE);
    ASSERT_TRUE(again.error.empty()) << again.error;
    EXPECT_TRUE(again.bytes == priv.bytes);
    const Recoded back = Recode(priv.bytes, MPEG_STREAM_MPEG4, kMpeg4Out);
    ASSERT_TRUE(back.error.empty()) << back.error;
    std::vector<std::pair<size_t, size_t>> packets;
    for (const VopSpan& v : SplitVops(back.bytes))
        packets.emplace_back(v.start, v.end);
    const DecodedStream ff = DecodePacketsWithFFmpeg(back.bytes, packets, "mpeg4", true, true);
    EXPECT_TRUE(ff.error.empty()) << ff.error;
    EXPECT_EQ(ff.pictures.size(), static_cast<size_t>(o.frames));
}

// The intermediate format carries one vector of 8 bits per macroblock, levels
// up to 255 and no skipping: sources within that come through unchanged in
// the pixels; all come back identical when written again.
struct IntermediateCase {
    const char* name;
    EncodeOptions opt;
    double minY; // our decode of the intermediate stream against FFmpeg's of the source
};

const IntermediateCase kIntermediateCases[] = {
    {"mpeg4_qcif_q4", MakeOptions(Encoder::Mpeg4, 176, 144, 10, 5, 4), 97},
    // Direct and bidirectional macroblocks keep one vector: B-VOPs drift.
    {"mpeg4_cif_q8_bf1", MakeOptions(Encoder::Mpeg4, 352, 288, 9, 8, 8, 1), 41},
    {"mpeg4_odd_200x120_mpegquant", [] { auto o = MakeOptions(Encoder::Mpeg4, 200, 120, 6, 3, 5); o.mpegQuant = true; return o; }(), 97},
    {"xvid_cif_q3", MakeOptions(Encoder::Xvid, 352, 288, 6, 6, 3), 68},
};

class IntermediateFormat : public ::testing::TestWithParam<IntermediateCase> {};

TEST_P(IntermediateFormat, RoundTripsAndDecodes)
{
    const IntermediateCase& c = GetParam();
    std::string error;
    const std::vector<uint8_t> source = EncodeStream(c.opt, &error);
    ASSERT_FALSE(source.empty()) << error;
    const Recoded imf = Recode(source, MPEG_STREAM_MPEG4, kIntermediateOut);
    ASSERT_TRUE(imf.error.empty()) << imf.error;
    ASSERT_EQ(imf.pictures.size(), SplitVops(source).size());
    const Recoded again = Recode(imf.bytes, kIntermediateIn, kIntermediateOut);
    ASSERT_TRUE(again.error.empty()) << again.error;
    EXPECT_TRUE(again.bytes == imf.bytes);
    const auto first = ReadRecords(imf.bytes, kIntermediateIn, &error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(first.size(), imf.pictures.size());
    const auto second = ReadRecords(again.bytes, kIntermediateIn, &error);
    ASSERT_TRUE(error.empty()) << error;
    std::string diff;
    EXPECT_EQ(CompareRecords(first, second, &diff), 0u) << diff;

    // Intermediate in, MPEG-4 out: a valid stream, close to the source as far
    // as the format carries it.
    const Recoded m4 = Recode(imf.bytes, kIntermediateIn, kMpeg4Out);
    ASSERT_TRUE(m4.error.empty()) << m4.error;
    std::vector<std::pair<size_t, size_t>> packets;
    for (const VopSpan& v : SplitVops(m4.bytes))
        packets.emplace_back(v.start, v.end);
    const DecodedStream ff = DecodePacketsWithFFmpeg(m4.bytes, packets, "mpeg4", true, true);
    ASSERT_TRUE(ff.error.empty()) << ff.error;
    const DecodedStream ref = DecodeWithFFmpeg(source);
    ASSERT_EQ(ff.pictures.size(), ref.pictures.size());
    double worst = 99;
    for (size_t i = 0; i < ff.pictures.size(); ++i) {
        const double y = Psnr(Crop(ff.pictures[i], c.opt.width, c.opt.height), ref.pictures[i]).y;
        worst = std::min(worst, y);
        EXPECT_GE(y, c.minY) << "picture " << i;
    }
    std::printf("PSNR %-30s intermediate worst Y %6.2f (%zu bytes)\n", c.name, worst, imf.bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Streams, IntermediateFormat, ::testing::ValuesIn(kIntermediateCases),
                         [](const ::testing::TestParamInfo<IntermediateCase>& i) { return std::string(i.param.name); });

} // namespace
