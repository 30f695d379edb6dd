// The decoder object's controls around re-encoding and output: the sequence
// headers DecodeHeaders writes, the option bits, filler pictures for gaps in
// time, the macroblock output records every back end fills, the output
// target's hold mode with its blend, and the two picture exports. The streams
// come from FFmpeg's mpeg4 encoder; FFmpeg's decoders are the witnesses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mpegdec/mpegvideodecoder.h"
#include "tests/support/mpeg4/library_decode.h"
#include "tests/support/mpeg4/mpeg4_streams.h"

using namespace mpeg4test;

namespace {

constexpr int kMpeg1Out = 0;
constexpr int kMpeg2Out = 1;
constexpr int kH261Out = 2;
constexpr int kH263Out = 3;
constexpr int kMpeg4Out = 4;
constexpr int kJpegOut = 8;
constexpr int kIntermediateOut = 9;

// A QCIF FFmpeg stream with I and P pictures and four-vector macroblocks.
const std::vector<uint8_t>& Source()
{
    static const std::vector<uint8_t> s = [] {
        EncodeOptions o = MakeOptions(Encoder::Mpeg4, 176, 144, 8, 4, 5);
        o.mv4 = true;
        return EncodeStream(o);
    }();
    return s;
}

// A decoder set up on the source's headers with a write buffer.
struct Session {
    DecoderPtr dec;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 20, 0xEE);
    std::vector<VopSpan> vops;
    int32_t headerBytes = -7;
    int32_t widthMb = 0, heightMb = 0;

    Session(int nOutputType, uint32_t nOptions, int8_t nDecodeLevel, int8_t nWriteLevel,
            uint8_t nFormat = MPEG_OUTPUT_YUY2, bool bWriteHeaders = false)
    {
        dec = MakeDecoder(MPEG_STREAM_MPEG4, nOutputType);
        if (!dec)
            return;
        dec->SetOptions(nOptions);
        dec->SetWriteBufferSize(static_cast<uint32_t>(buffer.size()));
        vops = SplitVops(Source());
        MpegStreamSettings s{};
        int32_t used = 0;
        if (vops.empty() || dec->DecodeHeaders(&s, &headerBytes, bWriteHeaders ? buffer.data() : nullptr, &used,
                                               Source().data(), static_cast<uint32_t>(vops[0].vop)) != 0)
            return;
        widthMb = s.widthMb;
        heightMb = s.heightMb;
        MpegOutputArea area{0, 0, 0, 0, 0};
        dec->SetOutputFormat(nFormat, nDecodeLevel, nWriteLevel, &area, nullptr, 0, nullptr, -1);
    }

    // Decodes VOP i; the write counts and the result.
    int Decode(size_t i, int32_t* counts, uint8_t* dst = nullptr, int32_t stride = 0, uint32_t size = 0,
               MpegPictureState* state = nullptr, double* time = nullptr)
    {
        double t = 0;
        const VopSpan& v = vops[i];
        const int rc = dec->DecodeFrame(time ? time : &t, dst, stride, size, state,
                                        static_cast<uint32_t>(v.VopLength()), counts, buffer.data(), nullptr,
                                        Source().data() + v.vop);
        return rc;
    }
};

bool HasStartCode(const uint8_t* p, size_t n, uint8_t code)
{
    for (size_t i = 0; i + 3 < n; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == code)
            return true;
    return false;
}

TEST(DecodeHeaders, WritesTheOutputSequenceHeadersUnlessOption1)
{
    ASSERT_FALSE(Source().empty());
    struct Case {
        int outputType;
        uint8_t code; // first start code of the output
    };
    for (const Case c : {Case{kMpeg1Out, 0xB3}, Case{kMpeg2Out, 0xB3}, Case{kMpeg4Out, 0x00}}) {
        SCOPED_TRACE(c.outputType);
        Session s(c.outputType, 0, 2, 3, MPEG_OUTPUT_YUY2, true);
        ASSERT_GT(s.headerBytes, 8);
        EXPECT_EQ(s.buffer[0], 0);
        EXPECT_EQ(s.buffer[1], 0);
        EXPECT_EQ(s.buffer[2], 1);
        EXPECT_EQ(s.buffer[3], c.code);
        EXPECT_EQ(s.buffer[static_cast<size_t>(s.headerBytes)], 0xEE) << "nothing past the reported length";
        if (c.outputType == kMpeg2Out) {
            EXPECT_TRUE(HasStartCode(s.buffer.data(), static_cast<size_t>(s.headerBytes), 0xB5));
        }
        if (c.outputType != kMpeg1Out) {
            // The headers are complete: with the intra picture written after
            // them (no group header, option 0x02) FFmpeg decodes the stream.
            std::vector<uint8_t> stream(s.buffer.begin(), s.buffer.begin() + s.headerBytes);
            s.dec->SetOptions(0x02);
            int32_t counts[2] = {};
            s.Decode(0, counts);
            ASSERT_EQ(counts[0], 1);
            ASSERT_FALSE(HasStartCode(s.buffer.data(), static_cast<size_t>(counts[1]),
                                      c.outputType == kMpeg4Out ? 0x20 : 0xB3));
            stream.insert(stream.end(), s.buffer.begin(), s.buffer.begin() + counts[1]);
            const DecodedStream d = DecodePacketsWithFFmpeg(stream, {{0, stream.size()}},
                                                            c.outputType == kMpeg4Out ? "mpeg4" : "mpeg2video", true);
            ASSERT_TRUE(d.error.empty()) << d.error;
            EXPECT_EQ(d.pictures.size(), 1u);
        }

        Session quiet(c.outputType, 0x01, 2, 3, MPEG_OUTPUT_YUY2, true);
        EXPECT_EQ(quiet.headerBytes, 0);
        EXPECT_EQ(quiet.buffer[0], 0xEE) << "option 0x01: no sequence headers";
    }
}

// Fed through AppendStreamData, the decoder has its headers already: called
// without data, DecodeHeaders reports the same settings and header length as
// when it is given the stream's start, and writes the same output sequence
// headers; a stream re-coded from the ring behind those headers is one that
// FFmpeg decodes.
TEST(DecodeHeaders, WithoutDataTakesTheHeadersOfTheBufferedStream)
{
    ASSERT_FALSE(Source().empty());
    const std::vector<VopSpan> vops = SplitVops(Source());
    ASSERT_GE(vops.size(), 8u);
    for (const int outputType : {kMpeg1Out, kMpeg2Out, kMpeg4Out}) {
        SCOPED_TRACE(outputType);
        const DecoderPtr direct = MakeDecoder(MPEG_STREAM_MPEG4, outputType);
        const DecoderPtr buffered = MakeDecoder(MPEG_STREAM_MPEG4, outputType);
        ASSERT_NE(direct, nullptr);
        ASSERT_NE(buffered, nullptr);
        std::vector<uint8_t> a(1 << 20, 0xEE), b(1 << 20, 0xEE);
        direct->SetWriteBufferSize(static_cast<uint32_t>(a.size()));
        buffered->SetWriteBufferSize(static_cast<uint32_t>(b.size()));
        MpegStreamSettings sa{}, sb{};
        int32_t headerA = -7, headerB = -7, usedA = -7, usedB = -7;
        ASSERT_EQ(direct->DecodeHeaders(&sa, &headerA, a.data(), &usedA, Source().data(),
                                        static_cast<uint32_t>(vops[0].vop)),
                  MPEG_RESULT_OK);
        EXPECT_EQ(buffered->DecodeHeaders(&sb, &headerB, b.data(), &usedB, nullptr, 0), MPEG_RESULT_HEADER_ERROR)
            << "nothing appended yet";
        EXPECT_EQ(b[0], 0xEE);
        for (size_t at = 0; at < Source().size(); at += 1000) {
            const size_t n = std::min<size_t>(1000, Source().size() - at);
            ASSERT_EQ(buffered->AppendStreamData(Source().data() + at, static_cast<int32_t>(n)), MPEG_RESULT_OK);
        }
        ASSERT_EQ(buffered->DecodeHeaders(&sb, &headerB, b.data(), &usedB, nullptr, 0), MPEG_RESULT_OK);
        EXPECT_EQ(sb.widthMb, sa.widthMb);
        EXPECT_EQ(sb.heightMb, sa.heightMb);
        EXPECT_EQ(sb.frameRate, sa.frameRate);
        EXPECT_EQ(sb.structure, sa.structure);
        EXPECT_EQ(sb.streamType, sa.streamType);
        EXPECT_EQ(sb.groupMode, sa.groupMode);
        EXPECT_EQ(sb.paramA, sa.paramA);
        EXPECT_EQ(sb.paramB, sa.paramB);
        EXPECT_EQ(sb.hasMatrices, sa.hasMatrices);
        EXPECT_EQ(usedB, usedA) << "the header length";
        EXPECT_GT(usedB, 0);
        ASSERT_GT(headerA, 8);
        ASSERT_EQ(headerB, headerA);
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), static_cast<size_t>(headerA))) << "the same sequence headers";
        EXPECT_EQ(b[static_cast<size_t>(headerB)], 0xEE);

        // Re-code the pictures from the ring behind those headers. The depth
        // value -1 lets the first picture go with one waiting; the last one
        // stays in the ring (nothing follows it).
        std::vector<uint8_t> stream(b.begin(), b.begin() + headerB);
        std::vector<std::pair<size_t, size_t>> packets; // the headers go with the first picture
        MpegOutputArea area{0, 0, 0, 0, 0};
        const int32_t depth[5] = {-1, 10000, 20000, 30000, 40000};
        ASSERT_EQ(buffered->SetOutputFormat(MPEG_OUTPUT_YUY2, 0, 3, &area, depth, 0, nullptr, -1), MPEG_RESULT_OK);
        for (;;) {
            int32_t counts[2] = {};
            double t = 0;
            const int rc = buffered->DecodeFrame(&t, nullptr, 0, 0, nullptr, 0, counts, b.data(), nullptr, nullptr);
            if (rc == MPEG_RESULT_NEED_DATA)
                break;
            ASSERT_EQ(counts[0], 1);
            ASSERT_GT(counts[1], 0);
            packets.emplace_back(packets.empty() ? 0 : stream.size(), stream.size() + static_cast<size_t>(counts[1]));
            stream.insert(stream.end(), b.begin(), b.begin() + counts[1]);
        }
        ASSERT_EQ(packets.size(), vops.size() - 1) << "all pictures but the last";
        const DecodedStream d = DecodePacketsWithFFmpeg(
            stream, packets, outputType == kMpeg4Out ? "mpeg4" : outputType == kMpeg2Out ? "mpeg2video" : "mpeg1video",
            true);
        ASSERT_TRUE(d.error.empty()) << d.error;
        EXPECT_EQ(d.pictures.size(), vops.size() - 1);
    }
}

// The user-data text that came with the headers (here in the group of an
// MPEG-4 stream our back end wrote) is still there after DecodeHeaders
// without data, as after DecodeHeaders on the stream's start.
TEST(DecodeHeaders, WithoutDataKeepsTheTextFoundWithTheHeaders)
{
    Session writer(kMpeg4Out, 0, 0, 3);
    ASSERT_GT(writer.widthMb, 0);
    char text[128] = "camera 7";
    writer.dec->SetUserData(text);
    int32_t counts[2] = {};
    writer.Decode(0, counts);
    ASSERT_EQ(counts[0], 1);
    ASSERT_GT(counts[1], 0);
    const std::vector<uint8_t> stream(writer.buffer.begin(), writer.buffer.begin() + counts[1]);

    const DecoderPtr direct = MakeDecoder(MPEG_STREAM_MPEG4, kMpeg4Out);
    const DecoderPtr buffered = MakeDecoder(MPEG_STREAM_MPEG4, kMpeg4Out);
    ASSERT_EQ(direct->DecodeHeaders(nullptr, nullptr, nullptr, nullptr, stream.data(),
                                    static_cast<uint32_t>(stream.size())),
              MPEG_RESULT_OK);
    ASSERT_EQ(buffered->AppendStreamData(stream.data(), static_cast<int32_t>(stream.size())), MPEG_RESULT_OK);
    ASSERT_EQ(buffered->DecodeHeaders(nullptr, nullptr, nullptr, nullptr, nullptr, 0), MPEG_RESULT_OK);
    char a[128] = {}, b[128] = {};
    direct->GetUserData(a);
    buffered->GetUserData(b);
    EXPECT_STREQ(a, "camera 7");
    EXPECT_STREQ(b, "camera 7");

    // After a reset nothing is known any more.
    ASSERT_EQ(buffered->AppendStreamData(nullptr, 0), MPEG_RESULT_OK);
    EXPECT_EQ(buffered->DecodeHeaders(nullptr, nullptr, nullptr, nullptr, nullptr, 0), MPEG_RESULT_HEADER_ERROR);
}

// Where the picture header (00 00 01 F0) of one picture of the intermediate
// format lies: after the sequence record F2 and the group record F1 (with
// its matrices and text) that may precede it; npos when it is not there.
size_t IntermediatePictureHeader(const std::vector<uint8_t>& s, size_t at, size_t end)
{
    auto code = [&](size_t p) { return p + 4 <= end && s[p] == 0 && s[p + 1] == 0 && s[p + 2] == 1 ? s[p + 3] : 0; };
    if (code(at) == 0xF2)
        at += 24 + (at + 23 < end && s[at + 23] ? 128 : 0);
    if (code(at) == 0xF1 && at + 24 <= end) {
        const uint8_t flags = s[at + 23];
        at += 24 + ((flags & 1) ? 128 : 0);
        if (flags & 2) {
            const size_t text = at;
            size_t q = at < end && s[at] == 0xFF ? at + 10 : at;
            while (q < end && s[q] != 0)
                ++q;
            at = text + (q + 1 - text + 3) / 4 * 4;
        }
    }
    return code(at) == 0xF0 ? at : std::string::npos;
}

// The start codes of a stream in order (the byte after each 00 00 01, and for
// an extension 0xB5 its identifier in the high bits of the next byte as
// 0xB50 + identifier).
std::vector<int> StartCodes(const std::vector<uint8_t>& s)
{
    std::vector<int> codes;
    for (size_t i = 0; i + 4 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            codes.push_back(s[i + 3] == 0xB5 ? 0xB50 + (s[i + 4] >> 4) : s[i + 3]);
            i += 3;
        }
    return codes;
}

// The MPEG-2 back end repeats the sequence header and its sequence extension
// (not the display extension) in front of every group header, unless the
// picture's first reader value is 1. The intermediate format carries that
// value: an intermediate stream is given each value and re-coded to MPEG-2,
// with the sequence headers from DecodeHeaders and without them (the first
// group then brings the stream's own); FFmpeg decodes every result to the
// same pictures.
TEST(Mpeg2Writer, RepeatsTheSequenceHeadersUnlessTheFirstReaderValueIs1)
{
    // The source re-coded to the intermediate format, picture by picture.
    Session imf(kIntermediateOut, 0, 0, 3);
    ASSERT_GT(imf.widthMb, 0);
    std::vector<uint8_t> intermediate;
    std::vector<std::pair<size_t, size_t>> units;
    size_t groups = 0;
    for (size_t i = 0; i < imf.vops.size(); ++i) {
        int32_t counts[2] = {};
        imf.Decode(i, counts);
        ASSERT_EQ(counts[0], 1);
        ASSERT_GT(counts[1], 0);
        units.emplace_back(intermediate.size(), intermediate.size() + static_cast<size_t>(counts[1]));
        intermediate.insert(intermediate.end(), imf.buffer.begin(), imf.buffer.begin() + counts[1]);
        groups += imf.vops[i].codingType == 0 ? 1 : 0;
    }
    ASSERT_GE(groups, 2u);

    std::vector<YuvPicture> reference;
    for (const uint32_t value : {0u, 1u, 2u, 0x10001u}) {
        SCOPED_TRACE("first reader value " + std::to_string(value));
        std::vector<uint8_t> source = intermediate;
        for (const auto& [from, to] : units) {
            const size_t h = IntermediatePictureHeader(source, from, to);
            ASSERT_NE(h, std::string::npos) << "picture at byte " << from;
            source[h + 9] = static_cast<uint8_t>((source[h + 9] & 0xF0) | ((value >> 16) & 15));
            source[h + 10] = static_cast<uint8_t>(value >> 8);
            source[h + 11] = static_cast<uint8_t>(value);
        }
        for (const bool headersFirst : {true, false}) {
            SCOPED_TRACE(headersFirst ? "headers from DecodeHeaders" : "no headers from DecodeHeaders");
            const DecoderPtr dec = MakeDecoder(9, kMpeg2Out);
            ASSERT_NE(dec, nullptr);
            std::vector<uint8_t> buffer(1 << 20);
            dec->SetWriteBufferSize(static_cast<uint32_t>(buffer.size()));
            int32_t headerBytes = -7;
            ASSERT_EQ(dec->DecodeHeaders(nullptr, &headerBytes, headersFirst ? buffer.data() : nullptr, nullptr,
                                         source.data(), static_cast<uint32_t>(units[0].second)),
                      MPEG_RESULT_OK);
            std::vector<uint8_t> stream(buffer.begin(), buffer.begin() + (headersFirst ? headerBytes : 0));
            MpegOutputArea area{0, 0, 0, 0, 0};
            ASSERT_EQ(dec->SetOutputFormat(MPEG_OUTPUT_YUY2, 0, 3, &area, nullptr, 0, nullptr, -1), MPEG_RESULT_OK);
            std::vector<std::pair<size_t, size_t>> packets;
            for (const auto& [from, to] : units) {
                int32_t counts[2] = {};
                double t = 0;
                MpegPictureState state{};
                dec->DecodeFrame(&t, nullptr, 0, 0, &state, static_cast<uint32_t>(to - from), counts, buffer.data(),
                                 nullptr, source.data() + from);
                ASSERT_EQ(state.readerValues[0], static_cast<int32_t>(value)) << "carried by the picture header";
                ASSERT_EQ(counts[0], 1);
                ASSERT_GT(counts[1], 0);
                packets.emplace_back(packets.empty() ? 0 : stream.size(), stream.size() + static_cast<size_t>(counts[1]));
                stream.insert(stream.end(), buffer.begin(), buffer.begin() + counts[1]);
            }
            // The sequence headers in front of each group.
            const std::vector<int> codes = StartCodes(stream);
            ASSERT_GE(codes.size(), 3u);
            EXPECT_EQ(codes[0], 0xB3) << "the stream begins with its sequence header";
            EXPECT_EQ(codes[1], 0xB51);
            EXPECT_EQ(codes[2], 0xB52) << "the first sequence header has its display extension";
            size_t sequenceHeaders = 0, groupHeaders = 0;
            for (size_t k = 0; k < codes.size(); ++k) {
                if (codes[k] == 0xB3) {
                    ++sequenceHeaders;
                    ASSERT_LT(k + 2, codes.size());
                    EXPECT_EQ(codes[k + 1], 0xB51);
                    if (k > 0) {
                        EXPECT_EQ(codes[k + 2], 0xB8) << "a repeat: the group follows the sequence extension";
                    }
                }
                if (codes[k] == 0xB8) {
                    ++groupHeaders;
                    const bool behindHeaders = k >= 1 && (codes[k - 1] == 0xB51 || codes[k - 1] == 0xB52);
                    EXPECT_EQ(behindHeaders, groupHeaders == 1 || value != 1) << "group " << groupHeaders;
                }
            }
            EXPECT_EQ(groupHeaders, groups);
            const size_t own = headersFirst ? 1 : 0; // from DecodeHeaders
            EXPECT_EQ(sequenceHeaders, value == 1 ? 1 : own + groups);

            const DecodedStream d = DecodePacketsWithFFmpeg(stream, packets, "mpeg2video", true);
            ASSERT_TRUE(d.error.empty()) << d.error;
            ASSERT_EQ(d.pictures.size(), units.size());
            if (reference.empty()) {
                reference = d.pictures;
                continue;
            }
            for (size_t i = 0; i < reference.size(); ++i) {
                const PlanePsnr p = Psnr(reference[i], d.pictures[i]);
                EXPECT_EQ(p.y + p.u + p.v, 3 * 99.0) << "picture " << i << " differs";
            }
        }
    }
}

// What each option bit leaves out of the MPEG-1 output of an I and a P picture.
TEST(SetOptions, EachBitLeavesItsPartOut)
{
    struct Case {
        uint32_t options;
        bool intraWritten, predictedWritten, groupHeader, pictureHeaders;
    };
    const Case cases[] = {
        {0x00, true, true, true, true},   {0x02, true, true, false, true}, {0x04, true, true, true, false},
        {0x20, false, true, false, true}, {0x40, true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        Session s(kMpeg1Out, c.options, 2, 3);
        ASSERT_EQ(s.vops[0].codingType, 0);
        ASSERT_EQ(s.vops[1].codingType, 1);
        for (size_t i = 0; i < 2; ++i) {
            int32_t counts[2] = {-7, -7};
            std::fill(s.buffer.begin(), s.buffer.end(), 0xEE);
            s.Decode(i, counts);
            const bool expected = i == 0 ? c.intraWritten : c.predictedWritten;
            ASSERT_EQ(counts[0], expected ? 1 : 0);
            if (!expected)
                continue;
            ASSERT_GT(counts[1], 0);
            const size_t n = static_cast<size_t>(counts[1]);
            EXPECT_EQ(HasStartCode(s.buffer.data(), n, 0x00), c.pictureHeaders);
            if (i == 0) {
                EXPECT_EQ(HasStartCode(s.buffer.data(), n, 0xB8), c.groupHeader);
            }
            EXPECT_TRUE(HasStartCode(s.buffer.data(), n, 0x01)) << "the slices are always written";
        }
    }
}

// Without picture headers (0x04) the back end still codes each picture by its
// own type: from the first slice on, the output is the same as with them.
TEST(SetOptions, Option4LeavesOnlyThePictureHeadersOut)
{
    Session with(kMpeg2Out, 0, 2, 3), without(kMpeg2Out, 0x04, 2, 3);
    auto slices = [](const std::vector<uint8_t>& b, int32_t n) {
        for (int32_t i = 0; i + 3 < n; ++i)
            if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0x01)
                return std::vector<uint8_t>(b.begin() + i, b.begin() + n);
        return std::vector<uint8_t>{};
    };
    for (size_t i = 0; i < 3; ++i) {
        int32_t a[2] = {}, b[2] = {};
        with.Decode(i, a);
        without.Decode(i, b);
        ASSERT_EQ(a[0], 1);
        ASSERT_EQ(b[0], 1);
        const std::vector<uint8_t> sa = slices(with.buffer, a[1]), sb = slices(without.buffer, b[1]);
        ASSERT_FALSE(sa.empty());
        EXPECT_TRUE(sa == sb) << "picture " << i;
    }
}

// Without Flush (0x08) the picture's last partial byte stays unwritten: the
// MPEG-4 back end's stuffing byte is missing from every picture.
TEST(SetOptions, Option8LeavesPicturesUnflushed)
{
    Session flushed(kMpeg4Out, 0, 2, 3), open(kMpeg4Out, 0x08, 2, 3);
    for (size_t i = 0; i < 3; ++i) {
        int32_t a[2] = {}, b[2] = {};
        flushed.Decode(i, a);
        open.Decode(i, b);
        ASSERT_EQ(a[0], 1);
        ASSERT_EQ(b[0], 1);
        EXPECT_LT(b[1], a[1]) << "picture " << i;
        EXPECT_EQ(0, std::memcmp(flushed.buffer.data(), open.buffer.data(), static_cast<size_t>(b[1])));
    }
}

// A gap in time (a picture left out) is filled with not-coded pictures at
// write level 4; FFmpeg takes the result with error detection on, and our
// reader finds the fillers as not-coded VOPs one frame period apart.
TEST(FillerPictures, GapsInTimeBecomeNotCodedPictures)
{
    Session s(kMpeg4Out, 0, 2, 4);
    s.dec->SetWriteCountsSize(16);
    std::vector<uint8_t> out;
    std::vector<std::pair<size_t, size_t>> packets;
    size_t fillers = 0;
    for (size_t i = 0; i < s.vops.size(); ++i) {
        if (i == 2 || i == 3)
            continue; // the gap
        int32_t counts[16] = {};
        s.Decode(i, counts);
        ASSERT_GE(counts[0], 1);
        size_t at = 0;
        for (int k = 1; k <= counts[0]; ++k) {
            ASSERT_GT(counts[k], 0) << "picture " << i << " entry " << k;
            packets.emplace_back(out.size(), out.size() + static_cast<size_t>(counts[k]));
            out.insert(out.end(), s.buffer.begin() + static_cast<long>(at),
                       s.buffer.begin() + static_cast<long>(at + static_cast<size_t>(counts[k])));
            at += static_cast<size_t>(counts[k]);
        }
        fillers += static_cast<size_t>(counts[0] - 1);
    }
    EXPECT_GE(fillers, 2u) << "two pictures left out";
    const DecodedStream ref = DecodePacketsWithFFmpeg(out, packets, "mpeg4", true);
    ASSERT_TRUE(ref.error.empty()) << ref.error;
    EXPECT_EQ(ref.pictures.size() + fillers, packets.size()) << "not-coded VOPs bring no picture";

    // Read back: the fillers are not-coded VOPs.
    const DecoderPtr dec = MakeDecoder(MPEG_STREAM_MPEG4, 4);
    ASSERT_NE(dec, nullptr);
    MpegStreamSettings st{};
    ASSERT_EQ(dec->DecodeHeaders(&st, nullptr, nullptr, nullptr, out.data(), static_cast<uint32_t>(packets[0].second)),
              0);
    MpegOutputArea area{0, 0, 0, 0, 0};
    ASSERT_EQ(dec->SetOutputFormat(MPEG_OUTPUT_YUY2, 2, 0, &area, nullptr, 0, nullptr, -1), 0);
    size_t notCoded = 0;
    for (const auto& p : packets) {
        size_t from = p.first;
        for (size_t k = p.first; k + 4 <= p.second; ++k)
            if (out[k] == 0 && out[k + 1] == 0 && out[k + 2] == 1 && out[k + 3] == 0xB6) {
                from = k;
                break;
            }
        MpegPictureState state{};
        double t = 0;
        const int rc = dec->DecodeFrame(&t, nullptr, 0, 0, &state, static_cast<uint32_t>(p.second - from), nullptr,
                                        nullptr, nullptr, out.data() + from);
        if (state.codingType == 3) {
            EXPECT_EQ(rc, MPEG_RESULT_NOT_DECODED);
            ++notCoded;
        }
    }
    EXPECT_EQ(notCoded, fillers);
}

// Without room in the write counts (the default) no fillers are made, so a
// caller's two-entry array is never written past.
TEST(FillerPictures, NoneWithoutRoomInTheWriteCounts)
{
    Session s(kMpeg4Out, 0, 2, 4);
    for (size_t i = 0; i < s.vops.size(); ++i) {
        if (i == 2 || i == 3)
            continue;
        int32_t counts[3] = {-7, -7, -7};
        s.Decode(i, counts);
        EXPECT_EQ(counts[0], 1);
        EXPECT_EQ(counts[2], -7);
    }
}

// The output records of every back end: where each macroblock's bits lie
// (one after the other, the first after the picture header), its quantiser,
// kind and index, the group of the H.26x back ends; the slice and group
// headers lie inside the record of the macroblock they precede.
struct RecordCase {
    const char* name;
    int outputType;
    bool intraOnly;    // the back end writes every macroblock as intra data
    uint32_t syncBits; // 0: none; else the header that opens each row's first macroblock
    int syncLength;    // its length in bits
};

class OutputRecords : public ::testing::TestWithParam<RecordCase> {};

uint32_t BitsAt(const std::vector<uint8_t>& b, int64_t bit, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++bit)
        v = (v << 1) | ((b[static_cast<size_t>(bit / 8)] >> (7 - bit % 8)) & 1);
    return v;
}

TEST_P(OutputRecords, TellWhereEachMacroblockLies)
{
    const RecordCase& c = GetParam();
    Session s(c.outputType, 0, 2, 3);
    ASSERT_GT(s.widthMb, 0);
    const int32_t n = s.widthMb * s.heightMb;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        int32_t counts[2] = {};
        s.Decode(i, counts);
        ASSERT_EQ(counts[0], 1);
        const MacroblockOutputRecord* r = s.dec->GetMacroblockRecords();
        int32_t w = 0, h = 0;
        const MpegMacroblockMotion* motion = s.dec->GetMotionVectors(&w, &h);
        ASSERT_NE(r, nullptr);
        ASSERT_NE(motion, nullptr);
        const int64_t endOfPicture = int64_t{counts[1]} * 8;
        auto startBit = [&](int32_t k) { return int64_t{r[k].start} * 8 + r[k].startBits; };
        auto endBit = [&](int32_t k) { return int64_t{r[k].end} * 8 + r[k].endBits; };
        EXPECT_GT(startBit(0), 0) << "the picture header comes first";
        for (int32_t k = 0; k < n; ++k) {
            const int col = k % s.widthMb, row = k / s.widthMb;
            SCOPED_TRACE("macroblock " + std::to_string(k));
            ASSERT_LE(startBit(k), endBit(k));
            ASSERT_LE(endBit(k), endOfPicture);
            if (k + 1 < n) {
                ASSERT_EQ(endBit(k), startBit(k + 1)) << "no bits between two macroblocks";
            }
            EXPECT_EQ(r[k].quantiser, motion[k].quant);
            EXPECT_EQ(r[k].inter, c.intraOnly ? 0 : (motion[k].mode == MPEG_MB_INTRA ? 0 : 1));
            if (c.outputType == kH261Out) {
                EXPECT_EQ(r[k].group, col / 11 + (row / 3) * 2 + 1);
                EXPECT_EQ(r[k].index, (row % 3) * 11 + col % 11 + 1);
            } else {
                EXPECT_EQ(r[k].index, k);
                EXPECT_EQ(r[k].group, c.outputType == kH263Out ? row : 0);
            }
            if (c.syncBits && col == 0 && (c.outputType != kH263Out || row > 0) &&
                (c.outputType != kH261Out || (col % 11 == 0 && row % 3 == 0))) {
                // The header that opens the row starts at the first byte
                // boundary of the macroblock's bits.
                const int64_t aligned = (startBit(k) + 7) / 8 * 8;
                uint32_t expected = c.syncBits;
                if (c.outputType == kMpeg1Out || c.outputType == kMpeg2Out)
                    expected = 0x100 | static_cast<uint32_t>(row + 1);
                EXPECT_EQ(BitsAt(s.buffer, aligned, c.syncLength), expected);
            }
        }
        if (c.outputType == kMpeg1Out || c.outputType == kMpeg2Out) {
            for (int32_t k = 0; k < n; ++k) {
                if (motion[k].mode == MPEG_MB_INTRA) {
                    EXPECT_EQ(r[k].vectorX | r[k].vectorY, 0) << "intra resets the predictor";
                }
            }
        }
    }
}

const RecordCase kRecordCases[] = {
    {"mpeg1", kMpeg1Out, false, 1, 32},       {"mpeg2", kMpeg2Out, false, 1, 32},
    {"h261", kH261Out, false, 1, 16},         {"h263", kH263Out, false, 1, 17},
    {"mpeg4", kMpeg4Out, false, 0, 0},        {"jpeg", kJpegOut, true, 0, 0},
    {"intermediate", kIntermediateOut, false, 0, 0},
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(BackEnds, OutputRecords, ::testing::ValuesIn(kRecordCases),
                         [](const ::testing::TestParamInfo<RecordCase>& i) { return std::string(i.param.name); });

// Decode level 4: every picture reaches the destination one call later than at
// level 3, and a time between two pictures gives their blend.
TEST(HoldMode, HoldsEachPictureBackAndBlendsBetweenTwo)
{
    Session plain(kMpeg4Out, 0, 3, 0, MPEG_OUTPUT_RGB32);
    Session held(kMpeg4Out, 0, 4, 0, MPEG_OUTPUT_RGB32);
    const int32_t row = plain.dec->GetOutputRowBytes();
    const uint32_t size = static_cast<uint32_t>(row) * 144;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<double> times;
    for (size_t i = 0; i < plain.vops.size(); ++i) {
        std::vector<uint8_t> dst(size);
        double t = 0;
        ASSERT_EQ(plain.Decode(i, nullptr, dst.data(), row, size, nullptr, &t), MPEG_RESULT_OK);
        pictures.push_back(dst);
        times.push_back(t);
    }
    std::vector<uint8_t> black(size, 0);
    for (size_t i = 0; i < held.vops.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        std::vector<uint8_t> dst(size, 0x33);
        double t = 0;
        ASSERT_EQ(held.Decode(i, nullptr, dst.data(), row, size, nullptr, &t), MPEG_RESULT_OK);
        EXPECT_TRUE(dst == (i == 0 ? black : pictures[i - 1]));
        if (i < 2)
            continue;
        EXPECT_DOUBLE_EQ(t, times[i - 1]);
        // Halfway between the picture shown and the one held.
        const double mid = (times[i - 1] + times[i]) / 2;
        std::vector<uint8_t> blend(size);
        ASSERT_EQ(held.dec->CopyPictureAt(mid, blend.data(), row, size), MPEG_RESULT_OK);
        for (size_t k = 0; k < size; ++k) {
            const int a = pictures[i - 1][k], b = pictures[i][k];
            ASSERT_LE(std::abs(blend[k] - (a + ((b - a) * 2048 >> 12))), 1) << "byte " << k;
        }
        // Too close to the picture shown: a plain copy of it.
        std::vector<uint8_t> copy(size);
        ASSERT_EQ(held.dec->CopyPictureAt(times[i - 1] + 0.1 / 29.97, copy.data(), row, size), MPEG_RESULT_OK);
        EXPECT_TRUE(copy == blend) << "the blend became the last picture";
    }
}

// The exports give the forward reference (the reference decoded before the
// last one) as FFmpeg decodes it: planar YUV of whole macroblocks, and a
// bottom-up RGB picture converted as the output is.
TEST(PictureExports, ForwardReferenceAsFFmpegDecodesIt)
{
    const DecodedStream ref = DecodeWithFFmpeg(Source());
    ASSERT_TRUE(ref.error.empty()) << ref.error;
    Session s(kMpeg4Out, 0, 2, 0, MPEG_OUTPUT_RGB24);
    EXPECT_EQ(s.dec->GetPictureYuv(nullptr), MPEG_RESULT_NEED_DATA);
    const int w = 16 * s.widthMb, h = 16 * s.heightMb;
    const int32_t row = s.dec->GetOutputRowBytes();
    const uint32_t size = static_cast<uint32_t>(row) * 144;
    std::vector<uint8_t> dst(size);
    for (size_t i = 0; i < s.vops.size(); ++i) {
        ASSERT_EQ(s.Decode(i, nullptr, dst.data(), row, size), MPEG_RESULT_OK);
        if (i == 0)
            continue;
        SCOPED_TRACE("after picture " + std::to_string(i));
        std::vector<uint8_t> yuv(static_cast<size_t>(w) * h * 3 / 2 + 1, 0xEE);
        ASSERT_EQ(s.dec->GetPictureYuv(yuv.data()), MPEG_RESULT_OK);
        EXPECT_EQ(yuv.back(), 0xEE) << "exactly 16C x 16R x 3/2 bytes";
        YuvPicture ours(176, 144);
        for (int y = 0; y < 144; ++y)
            std::memcpy(&ours.y[static_cast<size_t>(y) * 176], &yuv[static_cast<size_t>(y) * w], 176);
        for (int p = 0; p < 2; ++p)
            for (int y = 0; y < 72; ++y)
                std::memcpy(&(p ? ours.v : ours.u)[static_cast<size_t>(y) * 88],
                            &yuv[static_cast<size_t>(w) * h + static_cast<size_t>(p) * (w / 2) * (h / 2) +
                                 static_cast<size_t>(y) * (w / 2)],
                            88);
        const PlanePsnr q = Psnr(ours, ref.pictures[i - 1]);
        EXPECT_GT(q.y, 45.0);
        EXPECT_GT(q.u, 45.0);

        // RGB: rows bottom-up, exactly 16R rows of 16C pixels; the picture
        // in the destination (the same picture, output one late) matches it.
        for (const int bpp : {3, 4}) {
            std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * bpp + 1, 0xEE);
            ASSERT_EQ(s.dec->GetPictureRgb(rgb.data(), bpp == 3), MPEG_RESULT_OK);
            EXPECT_EQ(rgb.back(), 0xEE);
            for (int y = 0; y < 144; y += 13)
                for (int x = 0; x < 176; x += 7)
                    for (int k = 0; k < 3; ++k)
                        ASSERT_EQ(rgb[(static_cast<size_t>(h - 1 - y) * w + x) * bpp + k],
                                  dst[static_cast<size_t>(y) * row + static_cast<size_t>(x) * 3 + k])
                            << "pixel " << x << "," << y;
            if (bpp == 4) {
                EXPECT_EQ(rgb[3], 0);
            }
        }
    }
}

} // namespace
