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
    // A B picture is left out: nothing new to show, and no restart (a stream
    // with B pictures would freeze on its first picture otherwise).
    std::vector<uint8_t> bPicture = s.Unit(3);
    ASSERT_EQ(bPicture[4] >> 6, 1);
    bPicture[4] = static_cast<uint8_t>((bPicture[4] & 0x3F) | 0x80);
    EXPECT_FALSE(Decode(bPicture));
    EXPECT_TRUE(static_cast<CKDMpeg4Decoder*>(dec.get())->IsConfigured());
#if MPEG4_STAND_IN
    // A picture that cannot be decoded (a sprite VOP in a stream without
    // sprites) starts the decoder over until the next stream headers.
    std::vector<uint8_t> failing = s.Unit(3);
    failing[4] = static_cast<uint8_t>((failing[4] & 0x3F) | 0xC0);
    EXPECT_FALSE(Decode(failing));
    EXPECT_FALSE(static_cast<CKDMpeg4Decoder*>(dec.get())->IsConfigured());
    for (size_t i = 4; i < 6; ++i)
        EXPECT_FALSE(Decode(s.Unit(i))) << "P picture " << i << " before new headers";
    EXPECT_FALSE(Decode(s.Unit(6))) << "key frame with headers: set up again, not shown";
    ASSERT_TRUE(Decode(s.Unit(7)));
    EXPECT_GE(PsnrTo(6), kPsnr);
#else
    // The pictures after it go on showing.
    EXPECT_TRUE(Decode(s.Unit(4)));
    EXPECT_FALSE(Decode(s.Unit(6))) << "key frame with headers: set up again, not shown";
    ASSERT_TRUE(Decode(s.Unit(7)));
    EXPECT_GE(PsnrTo(6), kPsnr);
#endif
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

}  // namespace
