// The library's readers of the other stream types against FFmpeg's decoders
// on streams FFmpeg's own encoders write: every picture in display order, by
// per-picture PSNR, and every picture consumed to its last byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "mpegdec/mpegvideodecoder.h"
#include "tests/support/mpeg4/library_decode.h"
#include "tests/support/mpeg4/mpeg4_streams.h"

using namespace mpeg4test;

namespace {

// One picture of an elementary stream: `start` where its unit begins (the
// headers in front, if any), `pic` its picture start code, `end` the next unit.
struct Unit {
    size_t start = 0, pic = 0, end = 0;
    int codingType = -1;
};

// H.263: a unit per picture start code (byte aligned as FFmpeg writes it).
std::vector<Unit> SplitH263(const std::vector<uint8_t>& s)
{
    std::vector<Unit> out;
    for (size_t i = 0; i + 4 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && (s[i + 2] & 0xFC) == 0x80) {
            if (!out.empty())
                out.back().end = i;
            Unit u;
            u.start = u.pic = i;
            // PTYPE: the picture coding type is bit 38 from the start code.
            u.codingType = (s[i + 4] >> 1) & 1;
            out.push_back(u);
        }
    if (!out.empty())
        out.back().end = s.size();
    return out;
}

// MPEG-1/2: a unit per picture start code 00 00 01 00, with the sequence and
// group headers in front of it.
std::vector<Unit> SplitMpeg12(const std::vector<uint8_t>& s)
{
    std::vector<Unit> out;
    size_t headerStart = SIZE_MAX;
    for (size_t i = 0; i + 5 < s.size(); ++i) {
        if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1)
            continue;
        const uint8_t code = s[i + 3];
        if (code == 0x00) {
            if (!out.empty())
                out.back().end = headerStart != SIZE_MAX ? headerStart : i;
            Unit u;
            u.start = headerStart != SIZE_MAX ? headerStart : i;
            u.pic = i;
            u.codingType = ((s[i + 5] >> 3) & 7) - 1;
            out.push_back(u);
            headerStart = SIZE_MAX;
        } else if ((code == 0xB3 || code == 0xB8) && headerStart == SIZE_MAX) {
            headerStart = i;
        } else if (code == 0xB7 && !out.empty()) {
            out.back().end = i;
        }
    }
    if (!out.empty() && out.back().end == 0)
        out.back().end = s.size();
    return out;
}

struct OwnDecode {
    std::string error;
    int width = 0, height = 0, rowBytes = 0;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<int> results;
    std::vector<uint32_t> consumed;
};

OwnDecode DecodeOwn(const std::vector<uint8_t>& s, const std::vector<Unit>& units, int streamType, bool delay)
{
    OwnDecode r;
    CMpegVideoDecoder* dec = nullptr;
    CreateMpegVideoDecoder(&dec, streamType, 4, 0, nullptr);
    if (!dec) {
        r.error = "no decoder";
        return r;
    }
    struct Guard {
        CMpegVideoDecoder* d;
        ~Guard() { DestroyMpegVideoDecoder(d); }
    } g{dec};
    MpegStreamSettings settings{};
    int32_t hb = 0, used = 0;
    int rc = dec->DecodeHeaders(&settings, &hb, nullptr, &used, s.data() + units[0].start,
                                static_cast<uint32_t>(units[0].end - units[0].start));
    if (rc != 0) {
        r.error = "DecodeHeaders " + std::to_string(rc);
        return r;
    }
    MpegOutputArea area{0, 0, 0, 0, 0};
    if ((rc = dec->SetOutputFormat(MPEG_OUTPUT_YUY2, 3, 0, &area, nullptr, 0, nullptr, -1)) != 0) {
        r.error = "SetOutputFormat " + std::to_string(rc);
        return r;
    }
    int32_t w = 0, h = 0;
    dec->GetPictureSize(&w, &h);
    r.width = w;
    r.height = h;
    r.rowBytes = dec->GetOutputRowBytes();
    std::vector<uint8_t> dst(static_cast<size_t>(r.rowBytes) * h);
    bool started = !delay;
    size_t lastRef = SIZE_MAX;
    for (size_t i = 0; i < units.size(); ++i) {
        const Unit& u = units[i];
        double t = 0;
        int32_t consumed = 0;
        rc = dec->DecodeFrame(&t, dst.data(), r.rowBytes, static_cast<uint32_t>(dst.size()), nullptr,
                              static_cast<uint32_t>(u.end - u.start), nullptr, nullptr, &consumed, s.data() + u.start);
        r.results.push_back(rc);
        r.consumed.push_back(dec->GetLastConsumedBytes());
        if (rc == MPEG_RESULT_OK) {
            if (started)
                r.pictures.push_back(dst);
            started = true;
            if (u.codingType == 0 || u.codingType == 1)
                lastRef = i;
        }
    }
    if (delay && lastRef != SIZE_MAX) {
        const Unit& u = units[lastRef];
        double t = 0;
        if (dec->DecodeFrame(&t, dst.data(), r.rowBytes, static_cast<uint32_t>(dst.size()), nullptr,
                             static_cast<uint32_t>(u.end - u.pic), nullptr, nullptr, nullptr, s.data() + u.pic) == 0)
            r.pictures.push_back(dst);
    }
    return r;
}

struct ReaderCase {
    const char* name;
    EncodeOptions opt;
    int streamType;
    const char* ffmpegDecoder;
    double minY, minU, minV;
};

EncodeOptions Enc(Encoder e, int w, int h, int frames, int gop, int q, int bf = 0)
{
    EncodeOptions o;
    o.encoder = e;
    o.width = w;
    o.height = h;
    o.frames = frames;
    o.gop = gop;
    o.quant = q;
    o.bFrames = bf;
    return o;
}

EncodeOptions Packets(EncodeOptions o, int bytes)
{
    o.packetSize = bytes;
    return o;
}

// Thresholds: the lowest PSNR measured on the first correct build, rounded
// down, less 2 dB.
const ReaderCase kCases[] = {
    {"h263_qcif_q4", Enc(Encoder::H263, 176, 144, 12, 6, 4), MPEG_STREAM_H263, "h263", 65, 66, 62},
    {"h263_cif_q8", Enc(Encoder::H263, 352, 288, 8, 8, 8), MPEG_STREAM_H263, "h263", 71, 72, 69},
    {"h263_sqcif_q2", Enc(Encoder::H263, 128, 96, 10, 10, 2), MPEG_STREAM_H263, "h263", 58, 60, 61},
    {"h263_4cif_q6", Enc(Encoder::H263, 704, 576, 4, 4, 6), MPEG_STREAM_H263, "h263", 71, 75, 73},
    // MPEG-1 and MPEG-2 (frame pictures): sizes not whole macroblocks, B pictures.
    {"mpeg1_cif_q4", Enc(Encoder::Mpeg1, 352, 288, 12, 6, 4), MPEG_STREAM_MPEG1, "mpeg1video", 65, 72, 67},
    {"mpeg1_176x120_q2", Enc(Encoder::Mpeg1, 176, 120, 10, 10, 2), MPEG_STREAM_MPEG1, "mpeg1video", 56, 58, 60},
    {"mpeg1_200x136_q9_bf2", Enc(Encoder::Mpeg1, 200, 136, 13, 12, 9, 2), MPEG_STREAM_MPEG1, "mpeg1video", 57, 56, 56},
    {"mpeg2_cif_q4", Enc(Encoder::Mpeg2, 352, 288, 12, 6, 4), MPEG_STREAM_MPEG2, "mpeg2video", 63, 61, 66},
    {"mpeg2_720x576_q3_bf2", Enc(Encoder::Mpeg2, 720, 576, 7, 6, 3, 2), MPEG_STREAM_MPEG2, "mpeg2video", 67, 69, 67},
    // Group of blocks headers in front of some rows, not all; vector
    // prediction stops at each header.
    {"h263_cif_q5_ps500", Packets(Enc(Encoder::H263, 352, 288, 6, 6, 5), 500), MPEG_STREAM_H263, "h263", 69, 72, 64},
};

class OtherReaders : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(OtherReaders, PicturesMatchReferenceDecoder)
{
    const ReaderCase& c = GetParam();
    std::string error;
    const std::vector<uint8_t> stream = EncodeStream(c.opt, &error);
    ASSERT_FALSE(stream.empty()) << error;
    const bool h263 = c.streamType == MPEG_STREAM_H263;
    const std::vector<Unit> units = h263 ? SplitH263(stream) : SplitMpeg12(stream);
    ASSERT_EQ(units.size(), static_cast<size_t>(c.opt.frames));
    if (h263 && c.opt.packetSize > 0) {
        size_t groupHeaders = 0; // byte-aligned GBSC with a group number above 0
        for (size_t i = 0; i + 2 < stream.size(); ++i)
            groupHeaders += stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] >= 0x84;
        EXPECT_GT(groupHeaders, units.size()) << "the encoder wrote no group headers";
    }
    std::vector<std::pair<size_t, size_t>> packets;
    for (const Unit& u : units)
        packets.emplace_back(u.start, u.end);
    const DecodedStream ref = DecodePacketsWithFFmpeg(stream, packets, c.ffmpegDecoder);
    ASSERT_TRUE(ref.error.empty()) << ref.error;
    ASSERT_EQ(ref.pictures.size(), units.size());
    const OwnDecode own = DecodeOwn(stream, units, c.streamType, !h263);
    ASSERT_TRUE(own.error.empty()) << own.error;
    EXPECT_EQ(own.width, c.opt.width);
    EXPECT_EQ(own.height, c.opt.height);
    for (size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(own.results[i], MPEG_RESULT_OK) << "picture " << i;
        // Headers in front are parsed too; the count runs to the end of the picture.
        EXPECT_EQ(own.consumed[i], units[i].end - units[i].start) << "picture " << i;
    }
    ASSERT_EQ(own.pictures.size(), ref.pictures.size());
    PlanePsnr worst{99, 99, 99};
    for (size_t i = 0; i < own.pictures.size(); ++i) {
        const PlanePsnr q = Psnr(YuvFromYuy2(own.pictures[i], own.width, own.height, own.rowBytes), ref.pictures[i]);
        worst.y = std::min(worst.y, q.y);
        worst.u = std::min(worst.u, q.u);
        worst.v = std::min(worst.v, q.v);
        EXPECT_GE(q.y, c.minY) << "picture " << i;
        EXPECT_GE(q.u, c.minU) << "picture " << i;
        EXPECT_GE(q.v, c.minV) << "picture " << i;
    }
    std::printf("PSNR %-28s min Y %6.2f U %6.2f V %6.2f (%zu pictures)\n", c.name, worst.y, worst.u, worst.v,
                own.pictures.size());
}

INSTANTIATE_TEST_SUITE_P(FFmpegStreams, OtherReaders, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReaderCase>& i) { return std::string(i.param.name); });

// The MPEG-1 back end: while the library decodes an MPEG-4 stream it writes
// MPEG-1. FFmpeg's mpeg1video decoder must take the stream with error
// detection set to explode, and the pictures must stay close to the MPEG-4
// source (intra pictures requantised; predicted ones drift a little: MPEG-1
// has no four-vector macroblocks, no vectors outside the picture and another
// inverse quantisation). Our own MPEG-1 reader must read it as FFmpeg does.
// Thresholds (measured once, less 2 dB): intra pictures stay near 45 dB; the
// test pictures move shapes out of the picture, and the vectors that follow
// them must be clamped for MPEG-1, so predicted pictures drift until the next
// intra picture (on the ffmpeg program's testsrc they stay above 40 dB).
struct WriterCase {
    const char* name;
    EncodeOptions opt;
    double minY, minU, minV; // written stream against the MPEG-4 source
};
const WriterCase kWriterCases[] = {
    {"mpeg4_qcif_q4_to_mpeg1", Enc(Encoder::Mpeg4, 176, 144, 12, 6, 4), 19, 33, 26},
    {"mpeg4_cif_q6_mv4_to_mpeg1", [] { auto o = Enc(Encoder::Mpeg4, 352, 288, 8, 4, 6); o.mv4 = true; return o; }(), 26, 42, 37},
    {"xvid_cif_q3_to_mpeg1", Enc(Encoder::Xvid, 352, 288, 8, 8, 3), 21, 35, 32},
    {"mpeg4_qcif_q31_to_mpeg1", Enc(Encoder::Mpeg4, 176, 144, 6, 3, 31), 23, 37, 30},
};

class Mpeg1Writer : public ::testing::TestWithParam<WriterCase> {};

TEST_P(Mpeg1Writer, FFmpegAcceptsTheStreamWithErrorDetection)
{
    const WriterCase& c = GetParam();
    std::string error;
    const std::vector<uint8_t> source = EncodeStream(c.opt, &error);
    ASSERT_FALSE(source.empty()) << error;
    const std::vector<VopSpan> vops = SplitVops(source);
    const DecodedStream ref = DecodeWithFFmpeg(source);
    ASSERT_TRUE(ref.error.empty()) << ref.error;

    CMpegVideoDecoder* dec = nullptr;
    CreateMpegVideoDecoder(&dec, MPEG_STREAM_MPEG4, 0, 0, nullptr);
    ASSERT_NE(dec, nullptr);
    struct Guard {
        CMpegVideoDecoder* d;
        ~Guard() { DestroyMpegVideoDecoder(d); }
    } guard{dec};
    MpegStreamSettings settings{};
    int32_t hb = 0, used = 0;
    ASSERT_EQ(dec->DecodeHeaders(&settings, &hb, nullptr, &used, source.data() + vops[0].start,
                                 static_cast<uint32_t>(vops[0].UnitLength())),
              0);
    MpegOutputArea area{0, 0, 0, 0, 0};
    ASSERT_EQ(dec->SetOutputFormat(MPEG_OUTPUT_YUY2, 2, 2, &area, nullptr, 0, nullptr, -1), 0);
    std::vector<uint8_t> buffer(1 << 20), written;
    dec->SetWriteBufferSize(static_cast<uint32_t>(buffer.size()));
    for (const VopSpan& v : vops) {
        int32_t counts[8] = {};
        double t = 0;
        ASSERT_EQ(dec->DecodeFrame(&t, nullptr, 0, 0, nullptr, static_cast<uint32_t>(v.VopLength()), counts,
                                   buffer.data(), nullptr, source.data() + v.vop),
                  MPEG_RESULT_NOT_DECODED); // no destination given
        ASSERT_EQ(counts[0], 1);
        ASSERT_GT(counts[1], 0);
        written.insert(written.end(), buffer.begin(), buffer.begin() + counts[1]);
    }
    const uint8_t end[4] = {0, 0, 1, 0xB7};
    written.insert(written.end(), end, end + 4);

    const std::vector<Unit> units = SplitMpeg12(written);
    ASSERT_EQ(units.size(), vops.size());
    std::vector<std::pair<size_t, size_t>> packets;
    for (const Unit& u : units)
        packets.emplace_back(u.start, u.end);
    packets.emplace_back(written.size() - 4, written.size());
    const DecodedStream ff = DecodePacketsWithFFmpeg(written, packets, "mpeg1video", true);
    ASSERT_TRUE(ff.error.empty()) << ff.error;
    ASSERT_EQ(ff.pictures.size(), ref.pictures.size());
    PlanePsnr worst{99, 99, 99};
    for (size_t i = 0; i < ff.pictures.size(); ++i) {
        // The written pictures are whole macroblocks; compare the source's area.
        YuvPicture crop(c.opt.width, c.opt.height);
        const YuvPicture& p = ff.pictures[i];
        for (int y = 0; y < crop.height; ++y)
            std::copy_n(&p.y[static_cast<size_t>(y) * p.width], crop.width, &crop.y[static_cast<size_t>(y) * crop.width]);
        for (int y = 0; y < crop.ChromaHeight(); ++y) {
            std::copy_n(&p.u[static_cast<size_t>(y) * p.ChromaWidth()], crop.ChromaWidth(),
                        &crop.u[static_cast<size_t>(y) * crop.ChromaWidth()]);
            std::copy_n(&p.v[static_cast<size_t>(y) * p.ChromaWidth()], crop.ChromaWidth(),
                        &crop.v[static_cast<size_t>(y) * crop.ChromaWidth()]);
        }
        const PlanePsnr q = Psnr(crop, ref.pictures[i]);
        worst.y = std::min(worst.y, q.y);
        worst.u = std::min(worst.u, q.u);
        worst.v = std::min(worst.v, q.v);
        EXPECT_GE(q.y, c.minY) << "picture " << i;
        EXPECT_GE(q.u, c.minU) << "picture " << i;
        EXPECT_GE(q.v, c.minV) << "picture " << i;
        if (std::getenv("MPEG1_WRITER_TRACE"))
            std::printf("  picture %zu type %d: Y %.2f U %.2f V %.2f\n", i, vops[i].codingType, q.y, q.u, q.v);
    }
    std::printf("PSNR %-28s min Y %6.2f U %6.2f V %6.2f (%zu bytes for %zu bytes of MPEG-4)\n", c.name, worst.y,
                worst.u, worst.v, written.size(), source.size());

    // Our MPEG-1 reader reads what our writer wrote as FFmpeg does.
    const OwnDecode own = DecodeOwn(written, units, MPEG_STREAM_MPEG1, true);
    ASSERT_TRUE(own.error.empty()) << own.error;
    ASSERT_EQ(own.pictures.size(), ff.pictures.size());
    for (size_t i = 0; i < units.size(); ++i) // the last unit also holds the sequence end code
        EXPECT_EQ(own.consumed[i], units[i].end - units[i].start - (i + 1 == units.size() ? 4 : 0)) << "picture " << i;
    for (size_t i = 0; i < own.pictures.size(); ++i)
        EXPECT_GE(Psnr(YuvFromYuy2(own.pictures[i], own.width, own.height, own.rowBytes), ff.pictures[i]).y, 50)
            << "picture " << i;
}

INSTANTIATE_TEST_SUITE_P(Streams, Mpeg1Writer, ::testing::ValuesIn(kWriterCases),
                         [](const ::testing::TestParamInfo<WriterCase>& i) { return std::string(i.param.name); });

} // namespace
