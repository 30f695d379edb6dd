// The library's readers of the other stream types against FFmpeg's decoders
// on streams FFmpeg's own encoders write: every picture in display order, by
// per-picture PSNR, and every picture consumed to its last byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "mpegdec/mpegvideodecoder.h"
#include "tests/support/mpeg4/library_decode.h"
#include "tests/mpegdec/conformance/planecheck.h"
#include "tests/support/mpeg4/mpeg4_streams.h"

using namespace mpeg4test;

namespace {

// One picture of an elementary stream: `start` where its unit begins (the
// headers in front, if any), `pic` its picture start code, `end` the next unit.
struct Unit {
    size_t start = 0, pic = 0, end = 0;
    int codingType = -1;
};

// A unit per picture start code isPicture(i) finds (at least `after` bytes
// before the end); codingType(i) reads the picture's coding type.
template <class IsPicture, class CodingType>
std::vector<Unit> SplitAtPictures(const std::vector<uint8_t>& s, size_t after, IsPicture isPicture,
                                  CodingType codingType)
{
    std::vector<Unit> out;
    for (size_t i = 0; i + after < s.size(); ++i)
        if (isPicture(i)) {
            if (!out.empty())
                out.back().end = i;
            Unit u;
            u.start = u.pic = i;
            u.codingType = codingType(i);
            out.push_back(u);
        }
    if (!out.empty())
        out.back().end = s.size();
    return out;
}

// H.263: a unit per picture start code (byte aligned as FFmpeg writes it).
std::vector<Unit> SplitH263(const std::vector<uint8_t>& s)
{
    return SplitAtPictures(
        s, 4, [&](size_t i) { return s[i] == 0 && s[i + 1] == 0 && (s[i + 2] & 0xFC) == 0x80; },
        // PTYPE: the picture coding type is bit 38 from the start code.
        [&](size_t i) { return (s[i + 4] >> 1) & 1; });
}

// H.261 as the library writes it: a unit per picture start code on a byte
// boundary (00 01 and four zero bits; a group start code has its number there).
std::vector<Unit> SplitH261(const std::vector<uint8_t>& s)
{
    return SplitAtPictures(
        s, 3, [&](size_t i) { return s[i] == 0 && s[i + 1] == 1 && (s[i + 2] & 0xF0) == 0; },
        // freeze release: the writer's intra pictures
        [&](size_t i) { return (s[i + 3] >> 4) & 1 ? 0 : 1; });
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
    const DecoderPtr decoder = MakeDecoder(streamType, 4);
    CMpegVideoDecoder* dec = decoder.get();
    if (!dec) {
        r.error = "no decoder";
        return r;
    }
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

EncodeOptions Packets(EncodeOptions o, int bytes)
{
    o.packetSize = bytes;
    return o;
}

// Thresholds: the lowest PSNR measured on the first correct build, rounded
// down, less 2 dB.
const ReaderCase kCases[] = {
    {"h263_qcif_q4", MakeOptions(Encoder::H263, 176, 144, 12, 6, 4), MPEG_STREAM_H263, "h263", 65, 66, 62},
    {"h263_cif_q8", MakeOptions(Encoder::H263, 352, 288, 8, 8, 8), MPEG_STREAM_H263, "h263", 71, 72, 69},
    {"h263_sqcif_q2", MakeOptions(Encoder::H263, 128, 96, 10, 10, 2), MPEG_STREAM_H263, "h263", 58, 60, 61},
    {"h263_4cif_q6", MakeOptions(Encoder::H263, 704, 576, 4, 4, 6), MPEG_STREAM_H263, "h263", 71, 75, 73},
    // MPEG-1 and MPEG-2 (frame pictures): sizes not whole macroblocks, B pictures.
    {"mpeg1_cif_q4", MakeOptions(Encoder::Mpeg1, 352, 288, 12, 6, 4), MPEG_STREAM_MPEG1, "mpeg1video", 65, 72, 67},
    {"mpeg1_176x120_q2", MakeOptions(Encoder::Mpeg1, 176, 120, 10, 10, 2), MPEG_STREAM_MPEG1, "mpeg1video", 56, 58, 60},
    {"mpeg1_200x136_q9_bf2", MakeOptions(Encoder::Mpeg1, 200, 136, 13, 12, 9, 2), MPEG_STREAM_MPEG1, "mpeg1video", 57, 56, 56},
    {"mpeg2_cif_q4", MakeOptions(Encoder::Mpeg2, 352, 288, 12, 6, 4), MPEG_STREAM_MPEG2, "mpeg2video", 63, 61, 66},
    {"mpeg2_720x576_q3_bf2", MakeOptions(Encoder::Mpeg2, 720, 576, 7, 6, 3, 2), MPEG_STREAM_MPEG2, "mpeg2video", 67, 69, 67},
    // Group of blocks headers in front of some rows, not all; vector
    // prediction stops at each header.
    {"h263_cif_q5_ps500", Packets(MakeOptions(Encoder::H263, 352, 288, 6, 6, 5), 500), MPEG_STREAM_H263, "h263", 69, 72, 64},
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
        ExpectPlanesAtLeast(q, c.minY, c.minU, c.minV, i, &worst);
    }
    std::printf("PSNR %-28s min Y %6.2f U %6.2f V %6.2f (%zu pictures)\n", c.name, worst.y, worst.u, worst.v,
                own.pictures.size());
}

INSTANTIATE_TEST_SUITE_P(FFmpegStreams, OtherReaders, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReaderCase>& i) { return std::string(i.param.name); });

// The re-encoding back ends: while the library decodes an MPEG-4 stream (of
// FFmpeg's encoder or of Xvid) it writes MPEG-1, MPEG-2, H.263 or H.261.
// FFmpeg's decoders must take the MPEG and H.263 streams with error detection
// set to explode, also with the strict bitstream checks, and the pictures must
// stay close to FFmpeg's decode of the source (intra pictures requantised;
// predicted ones drift a little: these formats have no four-vector
// macroblocks and no vectors outside the picture, H.261 only full-sample
// vectors, H.263 one quantiser per group of blocks). Our own reader must read
// the stream as FFmpeg does (H.261, which FFmpeg cannot read in the library's
// variant, is compared with the source), and reading it and writing it again
// must give the same bytes.
// Thresholds (measured once, less 2 dB): the test pictures move shapes out of
// the picture, and the vectors that follow them must be clamped, so predicted
// pictures drift until the next intra picture (on the ffmpeg program's
// testsrc they stay above 40 dB).
struct WriterCase {
    const char* name;
    EncodeOptions opt;
    int outputType;     // 0 MPEG-1, 1 MPEG-2, 2 H.261, 3 H.263
    double minY, minU, minV; // written stream against the MPEG-4 source
};

struct OutputFormat {
    int streamType;
    const char* ffmpegDecoder; // nullptr: only our reader reads it
    bool startCodes;           // MPEG: sequence end code, headers in front of pictures
};
OutputFormat Output(int outputType)
{
    switch (outputType) {
    case 0: return {MPEG_STREAM_MPEG1, "mpeg1video", true};
    case 1: return {MPEG_STREAM_MPEG2, "mpeg2video", true};
    case 2: return {MPEG_STREAM_H261, nullptr, false};
    default: return {MPEG_STREAM_H263, "h263", false};
    }
}

std::vector<Unit> SplitWritten(const std::vector<uint8_t>& s, int outputType)
{
    switch (outputType) {
    case 2: return SplitH261(s);
    case 3: return SplitH263(s);
    default: return SplitMpeg12(s);
    }
}

// Decodes pictures [data + from, data + to) with the decoder and collects what
// its writer writes: one piece per picture.
struct Recoded {
    std::string error;
    std::vector<uint8_t> bytes;
};
Recoded Recode(const uint8_t* data, const std::vector<std::pair<size_t, size_t>>& headers,
               const std::vector<std::pair<size_t, size_t>>& pictures, int streamType, int outputType)
{
    Recoded out;
    const DecoderPtr decoder = MakeDecoder(streamType, outputType);
    CMpegVideoDecoder* dec = decoder.get();
    if (!dec) {
        out.error = "no decoder";
        return out;
    }
    MpegStreamSettings settings{};
    int32_t hb = 0, used = 0;
    int rc = dec->DecodeHeaders(&settings, &hb, nullptr, &used, data + headers[0].first,
                                static_cast<uint32_t>(headers[0].second - headers[0].first));
    MpegOutputArea area{0, 0, 0, 0, 0};
    if (rc != 0 || (rc = dec->SetOutputFormat(MPEG_OUTPUT_YUY2, 2, 2, &area, nullptr, 0, nullptr, -1)) != 0) {
        out.error = "set-up " + std::to_string(rc);
        return out;
    }
    std::vector<uint8_t> buffer(1 << 20);
    dec->SetWriteBufferSize(static_cast<uint32_t>(buffer.size()));
    for (size_t i = 0; i < pictures.size(); ++i) {
        int32_t counts[8] = {};
        double t = 0;
        rc = dec->DecodeFrame(&t, nullptr, 0, 0, nullptr, static_cast<uint32_t>(pictures[i].second - pictures[i].first),
                              counts, buffer.data(), nullptr, data + pictures[i].first);
        if (rc != MPEG_RESULT_NOT_DECODED || counts[0] != 1 || counts[1] <= 0) {
            out.error = "picture " + std::to_string(i) + ": result " + std::to_string(rc) + ", bytes " +
                        std::to_string(counts[1]);
            return out;
        }
        out.bytes.insert(out.bytes.end(), buffer.begin(), buffer.begin() + counts[1]);
    }
    return out;
}

const WriterCase kWriterCases[] = {
    {"mpeg4_qcif_q4_to_mpeg1", MakeOptions(Encoder::Mpeg4, 176, 144, 12, 6, 4), 0, 19, 33, 26},
    {"mpeg4_cif_q6_mv4_to_mpeg1", [] { auto o = MakeOptions(Encoder::Mpeg4, 352, 288, 8, 4, 6); o.mv4 = true; return o; }(), 0, 26, 42, 37},
    {"xvid_cif_q3_to_mpeg1", MakeOptions(Encoder::Xvid, 352, 288, 8, 8, 3), 0, 21, 35, 32},
    {"mpeg4_qcif_q31_to_mpeg1", MakeOptions(Encoder::Mpeg4, 176, 144, 6, 3, 31), 0, 23, 37, 30},
    {"mpeg4_qcif_q4_to_mpeg2", MakeOptions(Encoder::Mpeg4, 176, 144, 12, 6, 4), 1, 18, 32, 25},
    {"mpeg4_cif_q6_mv4_to_mpeg2", [] { auto o = MakeOptions(Encoder::Mpeg4, 352, 288, 8, 4, 6); o.mv4 = true; return o; }(), 1, 26, 42, 37},
    {"xvid_cif_q3_to_mpeg2", MakeOptions(Encoder::Xvid, 352, 288, 8, 8, 3), 1, 21, 35, 32},
    {"mpeg4_200x136_q2_to_mpeg2", MakeOptions(Encoder::Mpeg4, 200, 136, 6, 6, 2), 1, 22, 36, 34},
    {"mpeg4_qcif_q4_to_h263", MakeOptions(Encoder::Mpeg4, 176, 144, 12, 6, 4), 3, 18, 33, 25},
    {"mpeg4_cif_q6_mv4_to_h263", [] { auto o = MakeOptions(Encoder::Mpeg4, 352, 288, 8, 4, 6); o.mv4 = true; return o; }(), 3, 26, 42, 38},
    {"xvid_cif_q3_lumimasking_to_h263", [] { auto o = MakeOptions(Encoder::Xvid, 352, 288, 8, 8, 3); o.lumiAq = true; return o; }(), 3, 21, 34, 32},
    {"mpeg4_sqcif_q31_to_h263", MakeOptions(Encoder::Mpeg4, 128, 96, 6, 3, 31), 3, 21, 38, 33},
    {"mpeg4_4cif_q8_to_h263", MakeOptions(Encoder::Mpeg4, 704, 576, 4, 4, 8), 3, 30, 45, 41},
    {"mpeg4_qcif_q4_to_h261", MakeOptions(Encoder::Mpeg4, 176, 144, 12, 6, 4), 2, 18, 31, 23},
    {"xvid_cif_q3_to_h261", MakeOptions(Encoder::Xvid, 352, 288, 8, 8, 3), 2, 21, 33, 26},
    {"mpeg4_cif_q12_mv4_to_h261", [] { auto o = MakeOptions(Encoder::Mpeg4, 352, 288, 8, 4, 12); o.mv4 = true; return o; }(), 2, 26, 39, 32},
};

void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

class Writers : public ::testing::TestWithParam<WriterCase> {};

TEST_P(Writers, FFmpegAcceptsTheStreamAndRewritingGivesTheSameBytes)
{
    const WriterCase& c = GetParam();
    const OutputFormat fmt = Output(c.outputType);
    std::string error;
    const std::vector<uint8_t> source = EncodeStream(c.opt, &error);
    ASSERT_FALSE(source.empty()) << error;
    const std::vector<VopSpan> vops = SplitVops(source);
    const DecodedStream ref = DecodeWithFFmpeg(source);
    ASSERT_TRUE(ref.error.empty()) << ref.error;

    std::vector<std::pair<size_t, size_t>> vopSpans;
    for (const VopSpan& v : vops)
        vopSpans.emplace_back(v.vop, v.vop + v.VopLength());
    Recoded first = Recode(source.data(), {{vops[0].start, vops[0].start + vops[0].UnitLength()}}, vopSpans,
                           MPEG_STREAM_MPEG4, c.outputType);
    ASSERT_TRUE(first.error.empty()) << first.error;
    std::vector<uint8_t>& written = first.bytes;
    const size_t picturesEnd = written.size();
    if (fmt.startCodes) {
        const uint8_t end[4] = {0, 0, 1, 0xB7};
        written.insert(written.end(), end, end + 4);
    }

    std::vector<Unit> units = SplitWritten(written, c.outputType);
    ASSERT_EQ(units.size(), vops.size());
    if (fmt.startCodes)
        units.back().end = picturesEnd;
    std::vector<std::pair<size_t, size_t>> packets;
    for (const Unit& u : units)
        packets.emplace_back(u.start, u.end);

    std::vector<YuvPicture> pictures; // the written stream, decoded
    if (fmt.ffmpegDecoder) {
        // Each picture in a packet of its own; the MPEG sequence end code in
        // one of its own (see EndMismatch below).
        if (fmt.startCodes)
            packets.emplace_back(picturesEnd, written.size());
        for (bool bitstream : {false, true}) {
            const DecodedStream ff = DecodePacketsWithFFmpeg(written, packets, fmt.ffmpegDecoder, true, bitstream);
            ASSERT_TRUE(ff.error.empty()) << (bitstream ? "bitstream+explode: " : "explode: ") << ff.error << "\n"
                                          << ff.log;
            ASSERT_EQ(ff.pictures.size(), ref.pictures.size());
            pictures = ff.pictures;
        }
        // Our reader reads what our writer wrote as FFmpeg does.
        const OwnDecode own = DecodeOwn(written, units, fmt.streamType, fmt.startCodes);
        ASSERT_TRUE(own.error.empty()) << own.error;
        ASSERT_EQ(own.pictures.size(), pictures.size());
        for (size_t i = 0; i < units.size(); ++i)
            EXPECT_EQ(own.consumed[i], units[i].end - units[i].start) << "picture " << i;
        for (size_t i = 0; i < own.pictures.size(); ++i)
            EXPECT_GE(Psnr(YuvFromYuy2(own.pictures[i], own.width, own.height, own.rowBytes), pictures[i]).y, 50)
                << "picture " << i;
    } else {
        const OwnDecode own = DecodeOwn(written, units, fmt.streamType, false);
        ASSERT_TRUE(own.error.empty()) << own.error;
        ASSERT_EQ(own.pictures.size(), ref.pictures.size());
        for (size_t i = 0; i < units.size(); ++i)
            EXPECT_EQ(own.consumed[i], units[i].end - units[i].start) << "picture " << i;
        for (const auto& p : own.pictures)
            pictures.push_back(YuvFromYuy2(p, own.width, own.height, own.rowBytes));
    }

    PlanePsnr worst{99, 99, 99};
    for (size_t i = 0; i < pictures.size(); ++i) {
        // The written pictures are whole macroblocks; compare the source's area.
        const PlanePsnr q = Psnr(Crop(pictures[i], c.opt.width, c.opt.height), ref.pictures[i]);
        ExpectPlanesAtLeast(q, c.minY, c.minU, c.minV, i, &worst);
        if (std::getenv("MPEG_WRITER_TRACE"))
            std::printf("  picture %zu type %d: Y %.2f U %.2f V %.2f\n", i, vops[i].codingType, q.y, q.u, q.v);
    }
    std::printf("PSNR %-34s min Y %6.2f U %6.2f V %6.2f (%zu bytes for %zu bytes of MPEG-4)\n", c.name, worst.y,
                worst.u, worst.v, written.size(), source.size());

    // Read and written again: the same bytes.
    std::vector<std::pair<size_t, size_t>> pictureSpans;
    for (const Unit& u : units)
        pictureSpans.emplace_back(u.start, u.end);
    const Recoded second = Recode(written.data(), {pictureSpans[0]}, pictureSpans, fmt.streamType, c.outputType);
    ASSERT_TRUE(second.error.empty()) << second.error;
    EXPECT_TRUE(second.bytes == std::vector<uint8_t>(written.begin(), written.begin() + picturesEnd))
        << "rewritten: " << second.bytes.size() << " bytes, first written: " << picturesEnd;
}

INSTANTIATE_TEST_SUITE_P(Streams, Writers, ::testing::ValuesIn(kWriterCases),
                         [](const ::testing::TestParamInfo<WriterCase>& i) { return std::string(i.param.name); });

// FFmpeg's MPEG-1/2 decoder, asked for the strict bitstream checks
// (err_detect bitstream), gives the last slice of a picture everything up to
// the end of its packet and reports "end mismatch" when more than 8 bits are
// left after the picture's last macroblock. A sequence end code in the last
// picture's packet is such a remainder: the picture fails although the
// stream is valid. FFmpeg's own encoder output fails in the same way once the
// code is appended to its last packet, and both pass with the code in a
// packet of its own (as a demuxer gives it).
TEST(EndMismatch, SequenceEndCodeInTheLastPicturesPacket)
{
    const EncodeOptions opt = MakeOptions(Encoder::Mpeg4, 176, 144, 4, 4, 4);
    std::string error;
    const std::vector<uint8_t> source = EncodeStream(opt, &error);
    ASSERT_FALSE(source.empty()) << error;
    const std::vector<VopSpan> vops = SplitVops(source);
    std::vector<std::pair<size_t, size_t>> vopSpans;
    for (const VopSpan& v : vops)
        vopSpans.emplace_back(v.vop, v.vop + v.VopLength());
    const Recoded ours = Recode(source.data(), {{vops[0].start, vops[0].start + vops[0].UnitLength()}}, vopSpans,
                                MPEG_STREAM_MPEG4, 0);
    ASSERT_TRUE(ours.error.empty()) << ours.error;
    const std::vector<uint8_t> ffmpegOwn = EncodeStream(MakeOptions(Encoder::Mpeg1, 176, 144, 4, 4, 4), &error);
    ASSERT_FALSE(ffmpegOwn.empty()) << error;

    for (const std::vector<uint8_t>* stream : {&ours.bytes, &ffmpegOwn}) {
        const bool isOurs = stream == &ours.bytes;
        SCOPED_TRACE(isOurs ? "our MPEG-1 writer" : "FFmpeg's mpeg1video encoder");
        std::vector<uint8_t> s = *stream;
        if (s.size() >= 4 && s[s.size() - 4] == 0 && s[s.size() - 3] == 0 && s[s.size() - 2] == 1 && s.back() == 0xB7)
            s.resize(s.size() - 4); // written by the encoder: taken off, put back below
        const size_t picturesEnd = s.size();
        const uint8_t end[4] = {0, 0, 1, 0xB7};
        s.insert(s.end(), end, end + 4);
        std::vector<Unit> units = SplitMpeg12(s);
        ASSERT_EQ(units.size(), 4u);
        units.back().end = picturesEnd;
        std::vector<std::pair<size_t, size_t>> packets;
        for (const Unit& u : units)
            packets.emplace_back(u.start, u.end);

        auto separate = packets;
        separate.emplace_back(picturesEnd, s.size());
        const DecodedStream ok = DecodePacketsWithFFmpeg(s, separate, "mpeg1video", true, true);
        EXPECT_TRUE(ok.error.empty()) << ok.error << "\n" << ok.log;
        EXPECT_EQ(ok.pictures.size(), 4u);

        auto together = packets;
        together.back().second = s.size();
        const DecodedStream bad = DecodePacketsWithFFmpeg(s, together, "mpeg1video", true, true);
        EXPECT_FALSE(bad.error.empty());
        // At the end of the last picture (macroblock row 9 of 9).
        EXPECT_NE(bad.log.find("end mismatch"), std::string::npos) << bad.log;
        EXPECT_NE(bad.log.find(" at 0 9"), std::string::npos) << bad.log;

        // Without the strict checks the same packets decode.
        const DecodedStream plain = DecodePacketsWithFFmpeg(s, together, "mpeg1video", true, false);
        EXPECT_TRUE(plain.error.empty()) << plain.error;
    }
}

} // namespace
