// The buffered mode: an elementary stream appended in arbitrary pieces is
// searched for its headers, its pictures indexed in the ring of 64 and
// decoded from there, giving the same pictures as direct decoding, also
// across the wrap of the stream buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mpegdec/mpegvideodecoder.h"
#include "tests/support/mpeg4/library_decode.h"
#include "tests/support/mpeg4/mpeg4_streams.h"

using namespace mpeg4test;

namespace {

std::vector<uint8_t> Encode(int w, int h, int frames, int gop, int q, int bf = 0)
{
    const EncodeOptions o = MakeOptions(Encoder::Mpeg4, w, h, frames, gop, q, bf);
    std::string error;
    std::vector<uint8_t> s = EncodeStream(o, &error);
    EXPECT_FALSE(s.empty()) << error;
    return s;
}

// Appends the stream in pieces of `piece` bytes and decodes from the ring
// whenever it holds two pictures (and whenever an append finds no room).
// Returns the pictures written, in order; *pMaxDepth the deepest queue seen.
// With `lazy`, pictures are decoded only when an append finds no room.
std::vector<std::vector<uint8_t>> DecodeBuffered(const std::vector<uint8_t>& stream, size_t piece,
                                                 int level, bool lazy, int* pMaxDepth, int* pRefusals)
{
    std::vector<std::vector<uint8_t>> out;
    const DecoderPtr dec = MakeDecoder(MPEG_STREAM_MPEG4, 4);
    std::vector<uint8_t> dst;
    int32_t rowBytes = 0, h = 0;
    bool ready = false;
    int maxDepth = 0, refusals = 0;
    auto decodeWaiting = [&](int atLeast) {
        for (;;) {
            int32_t depth = 0;
            dec->GetBufferState(&depth);
            maxDepth = std::max(maxDepth, static_cast<int>(depth));
            if (depth < atLeast)
                return;
            double t = 0;
            const int rc = dec->DecodeFrame(&t, dst.data(), rowBytes, static_cast<uint32_t>(dst.size()),
                                            nullptr, 0, nullptr, nullptr, nullptr, nullptr);
            if (rc == MPEG_RESULT_OK)
                out.push_back(dst);
            else if (rc != MPEG_RESULT_NOT_DECODED)
                ADD_FAILURE() << "DecodeFrame from the ring: " << rc;
        }
    };
    for (size_t at = 0; at < stream.size();) {
        const size_t n = std::min(piece, stream.size() - at);
        const int rc = dec->AppendStreamData(stream.data() + at, static_cast<int32_t>(n));
        if (rc == MPEG_RESULT_NEED_DATA) {
            ++refusals;
            EXPECT_TRUE(ready) << "refused before the headers were found";
            if (!ready)
                break;
            int32_t depth = 0;
            dec->GetBufferState(&depth);
            if (depth < 2) {
                ADD_FAILURE() << "no room and nothing to decode";
                break;
            }
            decodeWaiting(depth); // one picture frees room
            continue;
        }
        EXPECT_EQ(rc, MPEG_RESULT_OK);
        at += n;
        if (!ready) {
            MpegOutputArea area{0, 0, 0, 0, 0};
            if (dec->SetOutputFormat(MPEG_OUTPUT_YUY2, static_cast<int8_t>(level), 0, &area, nullptr, 0,
                                     nullptr, -1) != MPEG_RESULT_OK)
                continue; // headers not complete yet
            int32_t w = 0;
            dec->GetPictureSize(&w, &h);
            rowBytes = dec->GetOutputRowBytes();
            dst.assign(static_cast<size_t>(rowBytes) * h, 0);
            ready = true;
        }
        if (!lazy)
            decodeWaiting(2);
    }
    decodeWaiting(2);
    if (pMaxDepth)
        *pMaxDepth = maxDepth;
    if (pRefusals)
        *pRefusals = refusals;
    return out;
}

// Pieces of several sizes, streams with and without B pictures; the large
// all-intra stream is longer than the stream buffer, so it wraps (more than
// once) while pictures wait.
struct BufferedCase {
    const char* name;
    int w, h, frames, gop, q, bf;
    size_t piece;
    int level;
    bool lazy;  // let the queue fill until appends are refused
    bool wraps; // the stream is longer than the buffer
};
const BufferedCase kCases[] = {
    {"cif_p_pieces_997", 352, 288, 24, 6, 4, 0, 997, 2, false, false},
    {"cif_b_pieces_4096", 352, 288, 24, 12, 4, 2, 4096, 3, false, false},
    {"d1_intra_pieces_131072", 704, 576, 40, 1, 2, 0, 131072, 2, false, true},
    {"d1_intra_pieces_50001", 704, 576, 40, 1, 2, 0, 50001, 2, false, true},
    {"d1_intra_lazy_pieces_65536", 704, 576, 40, 1, 2, 0, 65536, 2, true, true},
    {"cif_b_lazy_pieces_30000", 352, 288, 300, 12, 2, 2, 30000, 3, true, true},
};

class Buffered : public ::testing::TestWithParam<BufferedCase> {};

TEST_P(Buffered, SamePicturesAsDirectDecoding)
{
    const BufferedCase& c = GetParam();
    const std::vector<uint8_t> stream = Encode(c.w, c.h, c.frames, c.gop, c.q, c.bf);
    ASSERT_FALSE(stream.empty());
    LibraryDecodeOptions o;
    o.decodeLevel = c.level;
    const LibraryDecodeResult direct = DecodeWithLibrary(stream, o);
    ASSERT_TRUE(direct.error.empty()) << direct.error;
    int maxDepth = 0, refusals = 0;
    const std::vector<std::vector<uint8_t>> buffered =
        DecodeBuffered(stream, c.piece, c.level, c.lazy, &maxDepth, &refusals);
    // The ring keeps the last picture until a successor shows where it ends,
    // so that one (and the pictures the output delay holds) are missing.
    ASSERT_GE(buffered.size() + 2, direct.pictures.size() + 1);
    EXPECT_EQ(buffered[0], direct.startPicture);
    for (size_t i = 1; i < buffered.size(); ++i)
        EXPECT_TRUE(buffered[i] == direct.pictures[i - 1]) << "picture " << i - 1;
    if (c.wraps) {
        EXPECT_GT(stream.size(), 1048576u) << "the case must wrap the buffer";
    }
    if (c.lazy) {
        EXPECT_GT(refusals, 0) << "the case must fill the buffer";
    }
    EXPECT_LE(maxDepth, 64);
    std::printf("%s: %zu bytes, %zu pictures, deepest queue %d, %d refused appends\n", c.name, stream.size(),
                buffered.size(), maxDepth, refusals);
}

INSTANTIATE_TEST_SUITE_P(Streams, Buffered, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BufferedCase>& i) { return std::string(i.param.name); });

TEST(BufferedAppend, LengthLimitsAndEmptyState)
{
    const DecoderPtr dec = MakeDecoder(MPEG_STREAM_MPEG4, 4);
    int32_t depth = -1;
    EXPECT_EQ(dec->GetBufferState(&depth), 0.0);
    EXPECT_EQ(depth, 0);
    std::vector<uint8_t> bytes(131073, 0xAB);
    struct {
        int32_t length;
        int result;
    } const cases[] = {{0, 2}, {-1, 2}, {131073, 2}, {131072, 0}, {1, 0}};
    for (const auto& k : cases)
        EXPECT_EQ(dec->AppendStreamData(bytes.data(), k.length), k.result) << "length " << k.length;
    // Without data: not configured, nothing decodes from the ring.
    double t = 0;
    EXPECT_EQ(dec->DecodeFrame(&t, nullptr, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
              MPEG_RESULT_NOT_CONFIGURED);
    // Caller data without a length is refused.
    EXPECT_NE(dec->DecodeBufferedFrame(&t, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, bytes.data()),
              MPEG_RESULT_OK);
}

// Bytes without any start code are searched and dropped: the buffer never
// fills, and a stream appended afterwards is found and decodes.
TEST(BufferedAppend, GarbageIsDroppedAndAStreamFoundAfterIt)
{
    const DecoderPtr dec = MakeDecoder(MPEG_STREAM_MPEG4, 4);
    std::vector<uint8_t> garbage(131072);
    uint32_t s = 7;
    for (uint8_t& b : garbage) {
        s = s * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(1 + (s >> 24) % 255); // never 0: no start code
    }
    for (int i = 0; i < 40; ++i) { // five times the buffer
        ASSERT_EQ(dec->AppendStreamData(garbage.data(), static_cast<int32_t>(garbage.size())), MPEG_RESULT_OK);
        int32_t depth = -1;
        EXPECT_LT(dec->GetBufferState(&depth), 0.001);
        EXPECT_EQ(depth, 0);
    }
    const std::vector<uint8_t> stream = Encode(176, 144, 6, 6, 5);
    ASSERT_LE(stream.size(), 131072u);
    ASSERT_EQ(dec->AppendStreamData(stream.data(), static_cast<int32_t>(stream.size())), MPEG_RESULT_OK);
    MpegOutputArea area{0, 0, 0, 0, 0};
    ASSERT_EQ(dec->SetOutputFormat(MPEG_OUTPUT_YUY2, 2, 0, &area, nullptr, 0, nullptr, -1), MPEG_RESULT_OK);
    int32_t depth = 0;
    dec->GetBufferState(&depth);
    EXPECT_EQ(depth, 6);
    std::vector<uint8_t> dst(static_cast<size_t>(dec->GetOutputRowBytes()) * 144);
    double t = 0;
    EXPECT_EQ(dec->DecodeFrame(&t, dst.data(), dec->GetOutputRowBytes(), static_cast<uint32_t>(dst.size()), nullptr,
                               0, nullptr, nullptr, nullptr, nullptr),
              MPEG_RESULT_OK);
    dec->GetBufferState(&depth);
    EXPECT_EQ(depth, 5);
}

// The ring holds 64 pictures: the 65th waits in the buffer until a decode
// frees an entry, then it is indexed.
TEST(BufferedAppend, SixtyFifthPictureWaitsForAFreeEntry)
{
    const std::vector<uint8_t> stream = Encode(64, 48, 70, 70, 31);
    ASSERT_LE(stream.size(), 131072u);
    const DecoderPtr dec = MakeDecoder(MPEG_STREAM_MPEG4, 4);
    ASSERT_EQ(dec->AppendStreamData(stream.data(), static_cast<int32_t>(stream.size())), MPEG_RESULT_OK);
    MpegOutputArea area{0, 0, 0, 0, 0};
    ASSERT_EQ(dec->SetOutputFormat(MPEG_OUTPUT_YUY2, 2, 0, &area, nullptr, 0, nullptr, -1), MPEG_RESULT_OK);
    std::vector<uint8_t> dst(static_cast<size_t>(dec->GetOutputRowBytes()) * 48);
    struct Step {
        int decodes;   // decodes before the check
        int32_t depth; // queue depth expected after them
    } const steps[] = {{0, 64}, {1, 64}, {5, 64}, {1, 63}, {60, 3}, {2, 1}};
    for (const Step& k : steps) {
        for (int i = 0; i < k.decodes; ++i) {
            double t = 0;
            EXPECT_NE(dec->DecodeFrame(&t, dst.data(), dec->GetOutputRowBytes(), static_cast<uint32_t>(dst.size()),
                                       nullptr, 0, nullptr, nullptr, nullptr, nullptr),
                      MPEG_RESULT_NEED_DATA);
        }
        int32_t depth = -1;
        dec->GetBufferState(&depth);
        EXPECT_EQ(depth, k.depth) << "after " << k.decodes << " more decodes";
    }
    // One picture left: it cannot be decoded before its end is known.
    double t = 0;
    EXPECT_EQ(dec->DecodeFrame(&t, dst.data(), dec->GetOutputRowBytes(), static_cast<uint32_t>(dst.size()), nullptr,
                               0, nullptr, nullptr, nullptr, nullptr),
              MPEG_RESULT_NEED_DATA);
}

} // namespace
