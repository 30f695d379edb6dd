// The MPEG-4 decoder on the video library back end (stream types 8 and 11):
// set-up by sequence headers, the one-picture output delay, restarts, and
// pictures against FFmpeg's decode of the same stream.
#include "reference.h"

#include "engine/decode/kdmpeg4decoder.h"
#include "tests/support/mpeg4/mpeg4_streams.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

// Built twice: on our own MPEG video library, and with libavcodec standing in
// for it (MPEG4_STAND_IN), under a fixture name of its own.
#ifndef MPEG4_STAND_IN
#define MPEG4_STAND_IN 0
#endif
#if MPEG4_STAND_IN
#define MPEG4_FIXTURE Mpeg4StandInBackEnd
#else
#define MPEG4_FIXTURE Mpeg4LibraryBackEnd
#endif

namespace {

constexpr int kW = 176, kH = 144;
// Our picture N against FFmpeg's decode of frame N converted with plain
// swscale settings (measured 36.4 to 37.3 dB, the difference being chroma
// interpolation; locked with margin).
constexpr double kPsnr = 34.0;

struct Stream {
    std::vector<uint8_t> bytes;
    std::vector<mpeg4test::VopSpan> vops;
    std::vector<std::vector<uint8_t>> refBgr; // FFmpeg's picture N as BGR24
    std::vector<mpeg4test::YuvPicture> refYuv;

    std::vector<uint8_t> Unit(size_t i) const // the frame as a reader gives it
    {
        return {bytes.begin() + static_cast<long>(vops[i].start), bytes.begin() + static_cast<long>(vops[i].end)};
    }
    std::vector<uint8_t> VopOnly(size_t i) const
    {
        return {bytes.begin() + static_cast<long>(vops[i].vop), bytes.begin() + static_cast<long>(vops[i].end)};
    }
    std::vector<uint8_t> HeadersOnly(size_t i) const
    {
        return {bytes.begin() + static_cast<long>(vops[i].start), bytes.begin() + static_cast<long>(vops[i].vop)};
    }
};

const Stream& TestStream()
{
    static Stream s = [] {
        Stream st;
        mpeg4test::EncodeOptions o;
        o.width = kW;
        o.height = kH;
        o.frames = 14;
        o.gop = 6;
        o.quant = 3;
        st.bytes = mpeg4test::EncodeStream(o);
        st.vops = mpeg4test::SplitVops(st.bytes);
        auto dec = mpeg4test::DecodeWithFFmpeg(st.bytes);
        st.refYuv = dec.pictures;
        for (const auto& p : dec.pictures)
            st.refBgr.push_back(mpeg4test::ConvertWithSwscale(p, AV_PIX_FMT_BGR24));
        return st;
    }();
    return s;
}

class MPEG4_FIXTURE : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const Stream& s = TestStream();
        ASSERT_EQ(s.vops.size(), 14u);
        ASSERT_EQ(s.refBgr.size(), 14u);
        ASSERT_EQ(s.vops[0].codingType, 0);
        ASSERT_EQ(s.vops[6].codingType, 0);
        ASSERT_LT(s.vops[0].start, s.vops[0].vop) << "key frames carry the headers";
        ASSERT_EQ(CKDMpeg4Decoder::HasVideoLibrary(), !MPEG4_STAND_IN);
        Make(OUTPUT_FORMAT_RGB24);
    }
    void Make(int format)
    {
        dec.reset(CreateVideoDecoder(STREAM_TYPE_ZKD3));
        ASSERT_TRUE(dec);
        ASSERT_EQ(dec->SelectOutputFormat(&format, 1, nullptr), S_OK);
        ASSERT_TRUE(dec->Initialize(kW, kH));
        dst.assign(static_cast<size_t>(kW) * 4 * kH, 0);
        pitch = kW * OutputFormatBytesPerPixel(static_cast<uint32_t>(format));
    }
    bool Decode(const std::vector<uint8_t>& frame)
    {
        return dec->DecodeFrame(frame.data(), static_cast<int>(frame.size()), dst.data(), pitch,
                                static_cast<int>(dst.size()));
    }
    double PsnrTo(size_t refIndex) const
    {
        return dectest::PsnrBgr(dst.data(), pitch, TestStream().refBgr[refIndex].data(), kW * 3, kW, kH);
    }

    std::unique_ptr<CKDVideoDecoder> dec;
    std::vector<uint8_t> dst;
    int pitch = 0;
};

TEST_F(MPEG4_FIXTURE, ShowsEachPictureOneFrameLate)
{
    const Stream& s = TestStream();
    EXPECT_FALSE(Decode(s.Unit(0))) << "the first picture after a start is not shown";
    for (size_t i = 1; i < s.vops.size(); ++i) {
        SCOPED_TRACE(i);
        if (i % 6 == 0) {
            // Every frame with sequence headers starts the count again.
            EXPECT_FALSE(Decode(s.Unit(i)));
            continue;
        }
        ASSERT_TRUE(Decode(s.Unit(i)));
        EXPECT_GE(PsnrTo(i - 1), kPsnr);
    }
}

TEST_F(MPEG4_FIXTURE, YuyvOutputForBackwardPlay)
{
    Make(OUTPUT_FORMAT_YUY2);
    const Stream& s = TestStream();
    EXPECT_FALSE(Decode(s.Unit(0)));
    ASSERT_TRUE(Decode(s.Unit(1)));
    const auto ref = mpeg4test::ConvertWithSwscale(s.refYuv[0], AV_PIX_FMT_YUYV422);
    EXPECT_GE(mpeg4test::Psnr(dst.data(), pitch, ref.data(), kW * 2, kW * 2, kH), kPsnr);
}

TEST_F(MPEG4_FIXTURE, Rgb32OutputHoldsTheRgb24Colours)
{
    // The picture window's format: every picture shown, B, G, R as in RGB24
    // (the library converts both alike; libswscale's two paths round apart).
    const Stream& s = TestStream();
    std::unique_ptr<CKDVideoDecoder> d24(CreateVideoDecoder(STREAM_TYPE_ZKD3));
    const int f24 = OUTPUT_FORMAT_RGB24;
    ASSERT_EQ(d24->SelectOutputFormat(&f24, 1, nullptr), S_OK);
    ASSERT_TRUE(d24->Initialize(kW, kH));
    Make(OUTPUT_FORMAT_RGB32);
    std::vector<uint8_t> rgb24(static_cast<size_t>(kW) * 3 * kH), from32(rgb24.size());
    for (size_t i = 0; i < s.vops.size(); ++i) {
        SCOPED_TRACE(i);
        const auto unit = s.Unit(i);
        const bool shown = Decode(unit);
        ASSERT_EQ(d24->DecodeFrame(unit.data(), static_cast<int>(unit.size()), rgb24.data(), kW * 3,
                                   static_cast<int>(rgb24.size())),
                  shown);
        if (!shown)
            continue;
        for (int p = 0; p < kW * kH; ++p)
            std::copy_n(&dst[static_cast<size_t>(p) * 4], 3, &from32[static_cast<size_t>(p) * 3]);
        if (MPEG4_STAND_IN)
            EXPECT_GE(mpeg4test::Psnr(from32.data(), kW * 3, rgb24.data(), kW * 3, kW * 3, kH), 45.0);
        else
            EXPECT_EQ(from32, rgb24);
    }
}

TEST_F(MPEG4_FIXTURE, NothingBeforeSequenceHeaders)
{
    const Stream& s = TestStream();
    EXPECT_FALSE(Decode(s.VopOnly(0))) << "a picture without set-up";
    EXPECT_FALSE(static_cast<CKDMpeg4Decoder*>(dec.get())->IsConfigured());
    EXPECT_FALSE(Decode(s.Unit(1)));
    // A frame with only the headers sets the stream up but shows nothing.
    EXPECT_FALSE(Decode(s.HeadersOnly(0)));
    EXPECT_TRUE(static_cast<CKDMpeg4Decoder*>(dec.get())->IsConfigured());
    EXPECT_FALSE(Decode(s.VopOnly(0))) << "first picture after set-up";
    ASSERT_TRUE(Decode(s.Unit(1)));
    EXPECT_GE(PsnrTo(0), kPsnr);
    EXPECT_FALSE(dec->DecodeFrame(s.Unit(2).data(), 0, dst.data(), pitch, static_cast<int>(dst.size())));
}

TEST_F(MPEG4_FIXTURE, RestartRequestHidesTheNextPicture)
{
    const Stream& s = TestStream();
    EXPECT_FALSE(Decode(s.Unit(0)));
    EXPECT_TRUE(Decode(s.Unit(1)));
    EXPECT_FALSE(dec->DecodeFrame(nullptr, 0, dst.data(), pitch, static_cast<int>(dst.size())));
    EXPECT_FALSE(Decode(s.Unit(2))) << "first decoded picture after the restart request";
    ASSERT_TRUE(Decode(s.Unit(3)));
    EXPECT_GE(PsnrTo(2), kPsnr);
}

TEST_F(MPEG4_FIXTURE, FailedPictureRestartsUntilNextHeaders)
{
    const Stream& s = TestStream();
    for (size_t i = 0; i < 3; ++i)
        Decode(s.Unit(i));
    // A picture that cannot be put out (here: a destination too small for
    // it) starts the decoder over until the next stream headers.
    std::vector<uint8_t> small(static_cast<size_t>(kW) * 3 * (kH - 1), 0);
    const auto failing = s.Unit(3);
    EXPECT_FALSE(dec->DecodeFrame(failing.data(), static_cast<int>(failing.size()), small.data(), kW * 3,
                                  static_cast<int>(small.size())));
    EXPECT_FALSE(static_cast<CKDMpeg4Decoder*>(dec.get())->IsConfigured());
    for (size_t i = 4; i < 6; ++i)
        EXPECT_FALSE(Decode(s.Unit(i))) << "P picture " << i << " before new headers";
    EXPECT_FALSE(Decode(s.Unit(6))) << "key frame with headers: set up again, not shown";
    ASSERT_TRUE(Decode(s.Unit(7)));
    EXPECT_GE(PsnrTo(6), kPsnr);
}

TEST_F(MPEG4_FIXTURE, NotCodedPictureIsNothingNew)
{
    const Stream& s = TestStream();
    // P-VOP, time increment of 5 bits (resolution 25), vop_coded 0.
    const std::vector<uint8_t> notCoded = {0x00, 0x00, 0x01, 0xB6, 0x50, 0x4F};
    for (size_t i = 0; i < 4; ++i)
        Decode(s.Unit(i));
    EXPECT_GE(PsnrTo(2), kPsnr);
    EXPECT_FALSE(Decode(notCoded)) << "nothing new to show";
    EXPECT_TRUE(static_cast<CKDMpeg4Decoder*>(dec.get())->IsConfigured()) << "no restart";
    ASSERT_TRUE(Decode(s.Unit(4)));
    EXPECT_GE(PsnrTo(3), kPsnr);
    ASSERT_TRUE(Decode(s.Unit(5)));
    EXPECT_GE(PsnrTo(4), kPsnr);
}

TEST_F(MPEG4_FIXTURE, SmallDestinationIsRefused)
{
    const Stream& s = TestStream();
    Decode(s.Unit(0));
    std::vector<uint8_t> small(static_cast<size_t>(kW) * 3 * (kH - 1), 0xCD);
    EXPECT_FALSE(dec->DecodeFrame(s.Unit(1).data(), static_cast<int>(s.Unit(1).size()), small.data(), kW * 3,
                                  static_cast<int>(small.size())));
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t b) { return b == 0xCD; }));
}

// Streams with B pictures, as FFmpeg's encoder writes them, framed the two
// ways AVI files carry them: one VOP per frame, or packed (a reference and
// the B-VOP before it in one frame, a not-coded placeholder after the last
// B picture). Either way every frame shows one picture, in display order.
struct BStream {
    Stream s;
    std::vector<std::vector<uint8_t>> unpacked, packed;
};

const BStream& BPictureStream(int bFrames)
{
    static std::map<int, BStream> cache;
    auto it = cache.find(bFrames);
    if (it != cache.end())
        return it->second;
    BStream b;
    mpeg4test::EncodeOptions o;
    o.width = kW;
    o.height = kH;
    o.frames = 26;
    o.gop = 12; // a key frame with repeated headers, B pictures on both sides
    o.quant = 3;
    o.bFrames = bFrames;
    o.seed = 7;
    b.s.bytes = mpeg4test::EncodeStream(o);
    b.s.vops = mpeg4test::SplitVops(b.s.bytes);
    for (const auto& p : mpeg4test::DecodeWithFFmpeg(b.s.bytes).pictures)
        b.s.refBgr.push_back(mpeg4test::ConvertWithSwscale(p, AV_PIX_FMT_BGR24));
    b.unpacked = mpeg4test::FrameForAvi(b.s.bytes, false).frames;
    b.packed = mpeg4test::FrameForAvi(b.s.bytes, true).frames;
    return cache.emplace(bFrames, std::move(b)).first->second;
}

TEST_F(MPEG4_FIXTURE, BPicturesEveryPictureOnceInDisplayOrder)
{
    for (int bFrames : {1, 2}) {
        const BStream& b = BPictureStream(bFrames);
        ASSERT_EQ(b.s.refBgr.size(), b.s.vops.size());
        ASSERT_TRUE(std::any_of(b.s.vops.begin(), b.s.vops.end(), [](const auto& v) { return v.codingType == 2; }));
        for (bool packed : {false, true}) {
            SCOPED_TRACE(testing::Message() << "-bf " << bFrames << (packed ? " packed" : " unpacked"));
            const auto& frames = packed ? b.packed : b.unpacked;
            ASSERT_EQ(frames.size(), b.s.vops.size()) << "one frame per picture";
            Make(OUTPUT_FORMAT_RGB24);
            // Frame N shows the next picture in display order; a frame with
            // sequence headers shows nothing and its picture is passed over.
            size_t next = 0;
            for (size_t i = 0; i < frames.size(); ++i) {
                SCOPED_TRACE(i);
                const bool headers = frames[i].size() > 4 && frames[i][3] == 0xB0;
                if (headers) {
                    EXPECT_FALSE(Decode(frames[i]));
                    next += i > 0;
                    continue;
                }
                ASSERT_TRUE(Decode(frames[i]));
                ASSERT_LT(next, b.s.refBgr.size());
                const double psnr =
                    dectest::PsnrBgr(dst.data(), pitch, b.s.refBgr[next].data(), kW * 3, kW, kH);
                EXPECT_GE(psnr, kPsnr) << "display picture " << next;
                ++next;
            }
            EXPECT_EQ(next, frames.size() - 1) << "one picture per frame, the last one held";
        }
    }
}

// The player passes the newest frame of a group once more before the next
// key frame (and at the end) to bring the held picture out: that shows the
// held reference, not the B picture again, and the pictures after it stay
// right.
TEST_F(MPEG4_FIXTURE, RepeatedFrameBringsOutTheHeldReference)
{
    for (int bFrames : {1, 2}) {
        const BStream& b = BPictureStream(bFrames);
        for (bool packed : {false, true}) {
            SCOPED_TRACE(testing::Message() << "-bf " << bFrames << (packed ? " packed" : " unpacked"));
            const auto& frames = packed ? b.packed : b.unpacked;
            Make(OUTPUT_FORMAT_RGB24);
            std::vector<std::vector<uint8_t>> played;
            for (size_t i = 0; i < frames.size(); ++i) {
                const bool headers = frames[i].size() > 4 && frames[i][3] == 0xB0;
                if (headers && i > 0)
                    played.push_back(frames[i - 1]);
                played.push_back(frames[i]);
            }
            played.push_back(frames.back());
            size_t next = 0;
            for (size_t i = 0; i < played.size(); ++i) {
                SCOPED_TRACE(i);
                const bool headers = played[i].size() > 4 && played[i][3] == 0xB0;
                if (headers) {
                    EXPECT_FALSE(Decode(played[i]));
                    continue;
                }
                ASSERT_TRUE(Decode(played[i]));
                ASSERT_LT(next, b.s.refBgr.size());
                const double psnr =
                    dectest::PsnrBgr(dst.data(), pitch, b.s.refBgr[next].data(), kW * 3, kW, kH);
                EXPECT_GE(psnr, kPsnr) << "display picture " << next;
                ++next;
            }
            EXPECT_EQ(next, b.s.refBgr.size()) << "every picture once";
        }
    }
}

TEST_F(MPEG4_FIXTURE, PackedPicturesAfterRestartStartOver)
{
    const BStream& b = BPictureStream(1);
    EXPECT_FALSE(Decode(b.packed[0]));
    ASSERT_TRUE(Decode(b.packed[1])) << "I picture shown, B picture queued";
    // A restart request drops the queued picture: the next frame's first
    // picture is the start picture again.
    EXPECT_FALSE(dec->DecodeFrame(nullptr, 0, dst.data(), pitch, static_cast<int>(dst.size())));
    EXPECT_FALSE(Decode(b.packed[2])) << "placeholder: nothing queued, nothing new";
}

}  // namespace
