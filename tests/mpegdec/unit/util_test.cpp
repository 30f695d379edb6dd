/*
 * Unit checks of helpers shared across the decoder library: byte copying, number formatting, the
 * wall clock, packed time codes, the reader and writer factories for every type code, the
 * skip-level rule, and the decoder's user-data and empty-state accessors. Each test builds only
 * what it needs. The factory test creates and destroys one reader or writer per type code and
 * identifies its family by dynamic_cast.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mpegdec/h261reader.h"
#include "mpegdec/h263reader.h"
#include "mpegdec/h26xwriter.h"
#include "mpegdec/intermediate.h"
#include "mpegdec/jpegwriter.h"
#include "mpegdec/mpeg12reader.h"
#include "mpegdec/mpeg12writer.h"
#include "mpegdec/mpeg4reader.h"
#include "mpegdec/mpeg4writer.h"
#include "mpegdec/mpegstreamreader.h"
#include "mpegdec/mpegutil.h"
#include "mpegdec/mpegvideodecoder.h"

namespace {

TEST(Utilities, CopyBytesCopiesExactlyTheCount)
{
    // The counts fall below, at and beyond 64 and 128, so short and longer copies are both
    // exercised.
    for (int n : {0, 3, 64, 67, 130}) {
        uint8_t src[140], dst[140];
        for (int i = 0; i < 140; ++i)
            src[i] = static_cast<uint8_t>(i + 1);
        std::memset(dst, 0, sizeof(dst));
        EXPECT_EQ(MpegCopyBytes(dst, src, n), n);
        EXPECT_EQ(0, std::memcmp(dst, src, static_cast<size_t>(n)));
        // Source bytes start at 1, so a stray copy past n would turn this zero nonzero.
        EXPECT_EQ(dst[n], 0);
    }
}

TEST(Utilities, FormatNumber)
{
    struct Case {
        double v;
        int decimals, width;
        uint8_t keep, scale;
        const char* want;
    };
    // Read from the cases: with scale set, 2500 becomes 2.5K and 1000000 becomes 1.0M. With keep
    // 0, trailing zeros go (2500 at two decimals gives 2.5K, 12 at three gives 12); with keep 1
    // they stay (7 gives 7.0). A nonzero width pads on the left.
    const Case cases[] = {
        {2500, 2, 0, 0, 1, "2.5K"}, {1000000, 1, 0, 1, 1, "1.0M"}, {12, 3, 0, 0, 0, "12"},
        {3.14159, 2, 0, 1, 0, "3.14"}, {7, 1, 4, 1, 0, "   7.0"}, {999, 0, 0, 1, 1, "999"},
    };
    for (const Case& c : cases) {
        char text[64];
        MpegFormatNumber(c.v, text, c.decimals, c.width, c.keep, c.scale);
        EXPECT_STREQ(text, c.want);
    }
}

TEST(Utilities, WallClockIsAfter2020)
{
    // 2020-01-01 is 13222656000 s after 1601-01-01.
    EXPECT_GT(MpegWallClockSeconds(), 13222656000.0L);
}

TEST(TimeCode, PackAndUnpack)
{
    // 108000 frames at 30 per second is 3600 s. The fields read back as 1 in the 5 bits from bit
    // 19, and 0 in the 6-bit fields at bits 13, 6 and 0, with bit 12 set as a marker.
    const int32_t tc = PackTimeCode(108000, 30.0);
    EXPECT_EQ((tc >> 19) & 31, 1);
    EXPECT_EQ((tc >> 13) & 63, 0);
    EXPECT_EQ((tc >> 6) & 63, 0);
    EXPECT_EQ(tc & 63, 0);
    EXPECT_TRUE(tc & (1 << 12));
    // At this count, a rate of 29.97 packs to the same value as 30.
    EXPECT_EQ(PackTimeCode(108000, 29.97), tc);
    // The round trip at 25 fps runs up to 2159999, one frame under 24*3600*25 = 2160000.
    for (int n : {0, 1, 29, 30, 1799, 1800, 107999, 2159999})
        EXPECT_EQ(UnpackTimeCode(PackTimeCode(n, 25.0), 25.0), n) << n;
    EXPECT_EQ(UnpackTimeCode(PackTimeCode(5, 0.0), 0.0), 5); // no division by zero
}

// Every stream type has a reader (5 and up: the intermediate format) and every
// output type a writer (the low byte; 6, 7 and 9 to 255: the intermediate
// format), each of its own family; the factories refuse only NULL arguments.
TEST(Factories, EveryTypeHasAReaderAndAWriter)
{
    // Zeroed settings are enough for the factories; only streamType is varied for readers.
    MpegStreamSettings s{};
    MpegPictureState st{};
    MpegBlockCoefficients c{};
    // The checks run in a fixed order and the first match names the family, so a class that would
    // also cast to a later type is named by the earlier check.
    auto readerFamily = [](CMpegStreamReader* r) -> std::string {
        if (dynamic_cast<CMpeg2StreamReader*>(r))
            return "mpeg2";
        if (dynamic_cast<CMpeg1StreamReader*>(r))
            return "mpeg1";
        if (dynamic_cast<CH261StreamReader*>(r))
            return "h261";
        if (dynamic_cast<CH263StreamReader*>(r))
            return "h263";
        if (dynamic_cast<CMpeg4StreamReader*>(r))
            return "mpeg4";
        if (dynamic_cast<CIntermediateStreamReader*>(r))
            return "intermediate";
        return "?";
    };
    const char* const readerOf[] = {"mpeg1", "mpeg2", "h261", "h263", "mpeg4"};
    for (int type = 0; type < 256; ++type) {
        CMpegStreamReader* r = reinterpret_cast<CMpegStreamReader*>(1);
        s.streamType = static_cast<uint8_t>(type);
        ASSERT_EQ(CreateMpegStreamReader(&r, &s, &st, &c), 0) << "stream type " << type;
        ASSERT_NE(r, nullptr);
        // Codes 0 to 4 map through readerOf; every other code falls to the intermediate reader.
        EXPECT_EQ(readerFamily(r), type < 5 ? readerOf[type] : "intermediate") << "stream type " << type;
        r->Destroy();
    }
    CMpegStreamReader* r = nullptr;
    EXPECT_EQ(CreateMpegStreamReader(&r, nullptr, &st, &c), 2);
    EXPECT_EQ(CreateMpegStreamReader(nullptr, &s, &st, &c), 2);

    auto writerFamily = [](CMpegStreamWriter* w) -> std::string {
        if (dynamic_cast<CMpeg1StreamWriter*>(w))
            return "mpeg1";
        if (dynamic_cast<CMpeg2StreamWriter*>(w))
            return "mpeg2";
        if (dynamic_cast<CH261StreamWriter*>(w))
            return "h261";
        if (dynamic_cast<CH263StreamWriter*>(w))
            return "h263";
        if (dynamic_cast<CMpeg4TextureCopyWriter*>(w))
            return "texture copy";
        if (dynamic_cast<CMpeg4StreamWriter*>(w))
            return "mpeg4";
        if (dynamic_cast<CJpegStreamWriter*>(w))
            return "jpeg";
        if (dynamic_cast<CIntermediateStreamWriter*>(w))
            return "intermediate";
        return "?";
    };
    const char* const writerOf[] = {"mpeg1", "mpeg2", "h261", "h263", "mpeg4", "texture copy",
                                    "intermediate", "intermediate", "jpeg"};
    // The loop runs past 255 to 264 to show that only the low byte counts. For example, 258 gives
    // output type 2 and the h261 writer.
    for (int type = 0; type < 256 + 9; ++type) {
        const int low = type & 0xFF;
        CMpegStreamWriter* w = reinterpret_cast<CMpegStreamWriter*>(1);
        ASSERT_EQ(CreateMpegStreamWriter(&w, &s, &st, &c, type), 0) << "output type " << type;
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->OutputType(), low);
        // Low bytes 6, 7 and 9 and above all land on the intermediate writer; 5 is the
        // texture-copy writer and 8 is jpeg.
        EXPECT_EQ(writerFamily(w), low < 9 ? writerOf[low] : "intermediate") << "output type " << type;
        w->Destroy();
    }
    CMpegStreamWriter* w = reinterpret_cast<CMpegStreamWriter*>(1);
    // -1 has low byte 0xFF, so it yields an intermediate writer that reports 255.
    EXPECT_EQ(CreateMpegStreamWriter(&w, &s, &st, &c, -1), 0);
    EXPECT_EQ(w->OutputType(), 0xFF);
    w->Destroy();
    EXPECT_EQ(CreateMpegStreamWriter(nullptr, &s, &st, &c, 0), 2);
}

TEST(Decoder, SkipLevelRule)
{
    const int32_t th[4] = {10, 20, 30, 40};
    // With the flag off, 5 (below every threshold) keeps 3, 25 (between 20 and 30) gives 1, and 45
    // (above 40) gives 0. With the flag on and a second argument of 2, 5 gives 2.
    EXPECT_EQ(ComputeSkipLevel(3, 0, 5, th, false), 3);
    EXPECT_EQ(ComputeSkipLevel(3, 0, 25, th, false), 1);
    EXPECT_EQ(ComputeSkipLevel(3, 0, 45, th, false), 0);
    EXPECT_EQ(ComputeSkipLevel(3, 2, 5, th, true), 2);
}

TEST(Decoder, UserDataTextIsBounded)
{
    CMpegVideoDecoder* dec = nullptr;
    // The return value is not checked; dec is used directly.
    CreateMpegVideoDecoder(&dec, 4, 4, 0, nullptr);
    char text[128];
    // The 128 'q' bytes carry no terminating zero, and SetUserData still returns 0.
    std::memset(text, 'q', sizeof(text));
    EXPECT_EQ(dec->SetUserData(text), 0);
    EXPECT_EQ(dec->SetUserData(nullptr), 0);
    char out[128];
    std::memset(out, 'z', sizeof(out));
    // After a NULL was set, GetUserData writes an empty string over the 'z' fill.
    EXPECT_EQ(dec->GetUserData(out), 0);
    EXPECT_EQ(out[0], 0);
    // Appended bytes without headers are kept for the search, nothing more.
    EXPECT_EQ(dec->AppendStreamData(reinterpret_cast<const uint8_t*>(text), 10), MPEG_RESULT_OK);
    // depth starts at -1, so reading 0 proves GetBufferState wrote it.
    int32_t depth = -1;
    dec->GetBufferState(&depth);
    EXPECT_EQ(depth, 0);
    // With no picture decoded, both the record and the vector accessors return NULL.
    EXPECT_EQ(dec->GetMacroblockRecords(), nullptr);
    EXPECT_EQ(dec->GetMotionVectors(nullptr, nullptr), nullptr);
    DestroyMpegVideoDecoder(dec);
}

} // namespace
