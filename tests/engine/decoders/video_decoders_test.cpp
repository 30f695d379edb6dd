// Decoders against independent FFmpeg decodes of the same pictures.
#include "reference.h"

#include "engine/decode/kdh264decoder.h"
#include "engine/decode/kdjpgutil.h"
#include "engine/decode/kdmjpegdecoder.h"
#include "engine/decode/kdmpeg4decoder.h"
#include "engine/decode/kdmxpegdecoder.h"
#include "engine/decode/kdrawrgb24decoder.h"
#include "engine/decode/kdrawyuy2decoder.h"
#include "engine/decode/kdvideodecoder.h"
#include "tests/support/recordings/recordings.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

using dectest::Bgr;

namespace {

// Quality the decoders must reach against FFmpeg's decode of the same frame,
// converted with libswscale's accurate path (measured: libavcodec wrappers
// 42.3-43.8 dB, most of the difference the chroma interpolation the
// reference does and we do not; libjpeg-turbo against FFmpeg's MJPEG decoder
// > 40 dB; locked with margin).
constexpr double kSameDecoderPsnr = 40.0;
constexpr double kOtherDecoderPsnr = 33.0;

std::unique_ptr<CKDVideoDecoder> MakeDecoder(unsigned type, int format, int width, int height)
{
    std::unique_ptr<CKDVideoDecoder> d(CreateVideoDecoder(type));
    if (!d)
        return d;
    if (d->SelectOutputFormat(&format, 1, nullptr) != S_OK)
        return nullptr;
    d->Initialize(width, height);
    return d;
}

std::vector<std::vector<uint8_t>> Packets(const std::vector<testrec::Picture>& pics)
{
    std::vector<std::vector<uint8_t>> out;
    for (const auto& p : pics)
        out.push_back(p.data);
    return out;
}

// Every frame is shown with its own picture, which matches FFmpeg's decode.
void ExpectShownLikeReference(unsigned type, int codecId, testrec::Codec codec, int width, int height)
{
    const auto pics = testrec::EncodePictures(codec, width, height, 12, 5);
    ASSERT_EQ(pics.size(), 12u);
    const auto ref = dectest::ReferenceDecode(codecId, Packets(pics));
    ASSERT_EQ(ref.size(), pics.size());

    auto d = MakeDecoder(type, OUTPUT_FORMAT_RGB24, width, height);
    ASSERT_TRUE(d);
    const int pitch = width * 3 + 4; // rows further apart than a row
    std::vector<uint8_t> dst(static_cast<size_t>(pitch) * height);
    for (size_t i = 0; i < pics.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(ref[i].data.empty());
        ASSERT_TRUE(d->DecodeFrame(pics[i].data.data(), static_cast<int>(pics[i].data.size()), dst.data(), pitch,
                                   static_cast<int>(dst.size())));
        EXPECT_GE(dectest::PsnrBgr(dst.data(), pitch, ref[i].data.data(), ref[i].stride, width, height),
                  kSameDecoderPsnr);
    }
}

TEST(VideoDecoders, H264ShowsEveryFrameLikeFFmpeg)
{
    ExpectShownLikeReference(STREAM_TYPE_Z264, AV_CODEC_ID_H264, testrec::Codec::H264, 176, 144);
}

TEST(VideoDecoders, Mpeg4KitBackEndShowsEveryFrameLikeFFmpeg)
{
    ExpectShownLikeReference(STREAM_TYPE_ZMP4, AV_CODEC_ID_MPEG4, testrec::Codec::Mpeg4, 176, 144);
}

TEST(VideoDecoders, H264OutputFormatsAgree)
{
    const int w = 160, h = 96;
    const auto pics = testrec::EncodePictures(testrec::Codec::H264, w, h, 3, 3);
    ASSERT_EQ(pics.size(), 3u);
    std::vector<uint8_t> rgb24(w * 3 * h), rgb32(w * 4 * h), yuy2(w * 2 * h);
    auto d24 = MakeDecoder(17, OUTPUT_FORMAT_RGB24, w, h);
    auto d32 = MakeDecoder(17, OUTPUT_FORMAT_RGB32, w, h);
    auto dy = MakeDecoder(17, OUTPUT_FORMAT_YUY2, w, h);
    for (const auto& p : pics) {
        const int n = static_cast<int>(p.data.size());
        ASSERT_TRUE(d24->DecodeFrame(p.data.data(), n, rgb24.data(), w * 3, static_cast<int>(rgb24.size())));
        ASSERT_TRUE(d32->DecodeFrame(p.data.data(), n, rgb32.data(), w * 4, static_cast<int>(rgb32.size())));
        ASSERT_TRUE(dy->DecodeFrame(p.data.data(), n, yuy2.data(), w * 2, static_cast<int>(yuy2.size())));
    }
    // RGB32 is RGB24 with a fourth byte per pixel.
    std::vector<uint8_t> from32(w * 3 * h);
    for (int i = 0; i < w * h; ++i)
        std::copy_n(&rgb32[i * 4], 3, &from32[i * 3]);
    EXPECT_GE(dectest::PsnrBgr(from32.data(), w * 3, rgb24.data(), w * 3, w, h), 45.0);
    // YUY2 shown through the raw YUY2 decoder comes back close to RGB24.
    auto raw = MakeDecoder(5, OUTPUT_FORMAT_RGB24, w, h);
    std::vector<uint8_t> back(w * 3 * h);
    ASSERT_TRUE(raw->DecodeFrame(yuy2.data(), static_cast<int>(yuy2.size()), back.data(), w * 3,
                                 static_cast<int>(back.size())));
    EXPECT_GE(dectest::PsnrBgr(back.data(), w * 3, rgb24.data(), w * 3, w, h), 30.0);
}

TEST(VideoDecoders, KitDecodersRefuseSmallDestinationAndOtherSizes)
{
    const int w = 176, h = 144;
    const auto pics = testrec::EncodePictures(testrec::Codec::H264, w, h, 2, 2);
    ASSERT_EQ(pics.size(), 2u);
    const int n = static_cast<int>(pics[0].data.size());
    {
        auto d = MakeDecoder(17, OUTPUT_FORMAT_RGB24, w, h);
        std::vector<uint8_t> small(w * 3 * (h - 1), 0xAB);
        EXPECT_FALSE(d->DecodeFrame(pics[0].data.data(), n, small.data(), w * 3, static_cast<int>(small.size())));
        EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t b) { return b == 0xAB; }));
        std::vector<uint8_t> dst(w * 3 * h);
        EXPECT_FALSE(d->DecodeFrame(pics[1].data.data(), static_cast<int>(pics[1].data.size()), dst.data(),
                                    w * 3 - 1, static_cast<int>(dst.size())))
            << "a pitch shorter than a row";
    }
    {
        // The frames say another size than the decoder was made for.
        auto d = MakeDecoder(17, OUTPUT_FORMAT_RGB24, 352, 288);
        std::vector<uint8_t> dst(352 * 3 * 288);
        EXPECT_FALSE(d->DecodeFrame(pics[0].data.data(), n, dst.data(), 352 * 3, static_cast<int>(dst.size())));
    }
    {
        auto d = MakeDecoder(17, OUTPUT_FORMAT_RGB24, w, h);
        std::vector<uint8_t> dst(w * 3 * h);
        const uint8_t junk[64] = {0, 0, 0, 1, 0x65, 0xFF, 0x13};
        EXPECT_FALSE(d->DecodeFrame(junk, sizeof junk, dst.data(), w * 3, static_cast<int>(dst.size())));
        EXPECT_FALSE(d->DecodeFrame(nullptr, 0, dst.data(), w * 3, static_cast<int>(dst.size())));
        // Still usable afterwards.
        EXPECT_TRUE(d->DecodeFrame(pics[0].data.data(), n, dst.data(), w * 3, static_cast<int>(dst.size())));
    }
}

// libswscale's vector code writes past a row's last pixel. A destination
// that ends with its last row, or whose rows are not aligned, must get
// exactly the picture and not one byte more (the plain build's malloc checks
// and these guard bytes see what AddressSanitizer cannot inside FFmpeg).
TEST(VideoDecoders, KitConversionStaysInsideTightAndUnalignedDestinations)
{
    struct Case {
        int width, height, format, bytesPerPixel;
    };
    const Case cases[] = {
        {650, 486, OUTPUT_FORMAT_RGB24, 3}, {650, 486, OUTPUT_FORMAT_RGB32, 4}, {650, 486, OUTPUT_FORMAT_YUY2, 2},
        {176, 144, OUTPUT_FORMAT_RGB24, 3}, {98, 66, OUTPUT_FORMAT_YUY2, 2},
    };
    constexpr size_t kGuard = 256;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " format " << c.format);
        const auto pics = testrec::EncodePictures(testrec::Codec::H264, c.width, c.height, 1, 1);
        ASSERT_EQ(pics.size(), 1u);
        const int n = static_cast<int>(pics[0].data.size());
        const int row = c.width * c.bytesPerPixel;
        // Roomy and aligned: the picture as it should be.
        auto roomy = MakeDecoder(17, c.format, c.width, c.height);
        const int roomyPitch = (row + 63) & ~63;
        std::vector<uint8_t> want(static_cast<size_t>(roomyPitch) * c.height + 4096);
        ASSERT_TRUE(roomy->DecodeFrame(pics[0].data.data(), n, want.data(), roomyPitch, static_cast<int>(want.size())));
        for (int offset : {0, 1}) {
            auto d = MakeDecoder(17, c.format, c.width, c.height);
            const size_t size = static_cast<size_t>(row) * c.height;
            std::vector<uint8_t> mem(offset + size + kGuard, 0xAB);
            uint8_t* dst = mem.data() + offset;
            ASSERT_TRUE(d->DecodeFrame(pics[0].data.data(), n, dst, row, static_cast<int>(size))) << offset;
            EXPECT_TRUE(std::all_of(dst + size, dst + size + kGuard, [](uint8_t b) { return b == 0xAB; }))
                << "written past the destination, offset " << offset;
            for (int y = 0; y < c.height; ++y)
                ASSERT_EQ(std::memcmp(dst + static_cast<size_t>(y) * row, want.data() + static_cast<size_t>(y) * roomyPitch, row), 0)
                    << "row " << y << " offset " << offset;
        }
    }
}

TEST(VideoDecoders, MjpegLikeFFmpegWithPaddedRows)
{
    for (int w : {160, 101}) {
        SCOPED_TRACE(w);
        const int h = 72;
        const auto jpeg = testrec::MakeJpeg(w, h, 3, 90);
        const auto ref = dectest::ReferenceDecode(AV_CODEC_ID_MJPEG, {jpeg});
        ASSERT_EQ(ref.size(), 1u);
        auto d = MakeDecoder(6, OUTPUT_FORMAT_RGB24, w, h);
        const int stride = (w * 3 + 3) & ~3;
        std::vector<uint8_t> dst(static_cast<size_t>(stride) * h);
        ASSERT_TRUE(d->DecodeFrame(jpeg.data(), static_cast<int>(jpeg.size()), dst.data(), stride,
                                   static_cast<int>(dst.size())));
        EXPECT_GE(dectest::PsnrBgr(dst.data(), stride, ref[0].data.data(), ref[0].stride, w, h), kOtherDecoderPsnr);

        // RGB32 (the picture window's format) holds the same colours, rows
        // at any pitch; the bytes between rows are left alone.
        auto d32 = MakeDecoder(6, OUTPUT_FORMAT_RGB32, w, h);
        const int pitch = w * 4 + 12;
        std::vector<uint8_t> dst32(static_cast<size_t>(pitch) * h, 0x5A);
        ASSERT_TRUE(d32->DecodeFrame(jpeg.data(), static_cast<int>(jpeg.size()), dst32.data(), pitch,
                                     static_cast<int>(dst32.size())));
        int differ = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const uint8_t* p24 = &dst[static_cast<size_t>(y) * stride + 3 * x];
                const uint8_t* p32 = &dst32[static_cast<size_t>(y) * pitch + 4 * x];
                differ += p24[0] != p32[0] || p24[1] != p32[1] || p24[2] != p32[2] || p32[3] != 0xFF;
            }
            differ += dst32[static_cast<size_t>(y) * pitch + w * 4] != 0x5A;
        }
        EXPECT_EQ(differ, 0);
        // A destination that holds fewer rows gets those rows, the same.
        std::vector<uint8_t> small(static_cast<size_t>(pitch) * 10, 0x5A);
        ASSERT_TRUE(d32->DecodeFrame(jpeg.data(), static_cast<int>(jpeg.size()), small.data(), pitch,
                                     static_cast<int>(small.size())));
        EXPECT_TRUE(std::equal(small.begin(), small.end(), dst32.begin()));
    }
}

TEST(VideoDecoders, MjpegEndingsAndOtherFormats)
{
    const int w = 96, h = 64;
    const auto jpeg = testrec::MakeJpeg(w, h, 5, 85);
    ASSERT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    ASSERT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    auto d = MakeDecoder(10, OUTPUT_FORMAT_RGB24, w, h);
    std::vector<uint8_t> whole(w * 3 * h), out(w * 3 * h);
    ASSERT_TRUE(d->DecodeFrame(jpeg.data(), static_cast<int>(jpeg.size()), whole.data(), w * 3,
                               static_cast<int>(whole.size())));

    struct Case { const char* name; std::vector<uint8_t> data; };
    std::vector<uint8_t> trailing = jpeg;
    trailing.push_back(0x00);                          // FF D9 00: decoded in place
    std::vector<uint8_t> noEoi(jpeg.begin(), jpeg.end() - 2);
    noEoi.push_back(0xFF);
    noEoi.push_back(0xD8);                             // ends in FF D8: copied first
    std::vector<uint8_t> cut(jpeg.begin(), jpeg.end() - 40); // damaged end
    const Case cases[] = {{"FF D9 00", trailing}, {"FF D8", noEoi}, {"cut short", cut}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(out.begin(), out.end(), 0);
        ASSERT_TRUE(d->DecodeFrame(c.data.data(), static_cast<int>(c.data.size()), out.data(), w * 3,
                                   static_cast<int>(out.size())));
        EXPECT_GE(dectest::PsnrBgr(out.data(), w * 3, whole.data(), w * 3, w, h / 2), 40.0)
            << "the top half is the same picture";
    }

    // YUY2 is accepted but not produced: the destination stays as it was.
    {
        auto other = MakeDecoder(6, OUTPUT_FORMAT_YUY2, w, h);
        std::vector<uint8_t> dst(w * 4 * h, 0x5A);
        EXPECT_TRUE(other->DecodeFrame(jpeg.data(), static_cast<int>(jpeg.size()), dst.data(), w * 4,
                                       static_cast<int>(dst.size())));
        EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t b) { return b == 0x5A; }));
    }
    const uint8_t garbage[100] = {0xFF, 0xD8, 0x12};
    EXPECT_FALSE(d->DecodeFrame(garbage, sizeof garbage, out.data(), w * 3, static_cast<int>(out.size())));
    EXPECT_FALSE(d->DecodeFrame(jpeg.data(), 0, out.data(), w * 3, static_cast<int>(out.size())));
    // A destination smaller than the picture gets only what fits.
    std::vector<uint8_t> small(w * 3 * 10);
    EXPECT_TRUE(d->DecodeFrame(jpeg.data(), static_cast<int>(jpeg.size()), small.data(), w * 3,
                               static_cast<int>(small.size())));
}

TEST(VideoDecoders, MxPEGLikeFFmpegAndItsFrameRules)
{
    const int w = 160, h = 120;
    const auto jpeg = testrec::MakeJpeg(w, h, 9, 80);
    ASSERT_GT(jpeg.size(), 300u);
    ASSERT_TRUE(jpeg[0] == 0xFF && jpeg[1] == 0xD8 && jpeg[2] == 0xFF && jpeg[3] == 0xE0);
    const auto ref = dectest::ReferenceDecode(AV_CODEC_ID_MJPEG, {jpeg});
    auto d = MakeDecoder(18, OUTPUT_FORMAT_RGB24, w, h);
    ASSERT_TRUE(d);
    std::vector<uint8_t> dst(w * 3 * h);
    const int n = static_cast<int>(jpeg.size());
    ASSERT_TRUE(d->DecodeFrame(jpeg.data(), n, dst.data(), w * 3, static_cast<int>(dst.size())));
    // (FFmpeg's MJPEG decoder against its MxPEG decoder: measured 36.9 dB)
    EXPECT_GE(dectest::PsnrBgr(dst.data(), w * 3, ref[0].data.data(), ref[0].stride, w, h), kOtherDecoderPsnr);

    // Bytes after the first end-of-image marker (at or after offset 255) are cut off.
    std::vector<uint8_t> tail = jpeg;
    const uint8_t extra[] = {0x11, 0x22, 0xFF, 0xD9, 0x33};
    tail.insert(tail.end(), std::begin(extra), std::end(extra));
    std::vector<uint8_t> again(dst.size());
    ASSERT_TRUE(d->DecodeFrame(tail.data(), static_cast<int>(tail.size()), again.data(), w * 3,
                               static_cast<int>(again.size())));
    EXPECT_EQ(again, dst);

    struct Case { const char* name; std::vector<uint8_t> data; int pitch; int size; };
    std::vector<uint8_t> noJfif = jpeg;
    noJfif[3] = 0xE1;
    std::vector<uint8_t> exactly256(jpeg.begin(), jpeg.begin() + 256);
    std::vector<uint8_t> short255(jpeg.begin(), jpeg.begin() + 255);
    const Case cases[] = {
        {"not FF D8 FF E0", noJfif, w * 3, static_cast<int>(dst.size())},
        {"exactly 256 bytes", exactly256, w * 3, static_cast<int>(dst.size())},
        {"under 256 bytes", short255, w * 3, static_cast<int>(dst.size())},
        {"pitch not 3 x width", jpeg, w * 3 + 4, static_cast<int>(dst.size())},
        {"destination too small", jpeg, w * 3, static_cast<int>(dst.size()) - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(d->DecodeFrame(c.data.data(), static_cast<int>(c.data.size()), dst.data(), c.pitch, c.size));
    }
    // Still usable after the rejections.
    EXPECT_TRUE(d->DecodeFrame(jpeg.data(), n, dst.data(), w * 3, static_cast<int>(dst.size())));

    // RGB32 (the picture window's image): the same colours at any pitch that
    // holds the rows; one that does not is refused.
    auto d32 = MakeDecoder(18, OUTPUT_FORMAT_RGB32, w, h);
    ASSERT_TRUE(d32);
    const int pitch = w * 4 + 64;
    std::vector<uint8_t> dst32(static_cast<size_t>(pitch) * h, 0x5A);
    ASSERT_TRUE(d32->DecodeFrame(jpeg.data(), n, dst32.data(), pitch, static_cast<int>(dst32.size())));
    int differ = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t* p24 = &dst[static_cast<size_t>(y) * w * 3 + 3 * x];
            const uint8_t* p32 = &dst32[static_cast<size_t>(y) * pitch + 4 * x];
            differ += p24[0] != p32[0] || p24[1] != p32[1] || p24[2] != p32[2] || p32[3] != 0xFF;
        }
        differ += dst32[static_cast<size_t>(y) * pitch + w * 4] != 0x5A;
    }
    EXPECT_EQ(differ, 0);
    EXPECT_FALSE(d32->DecodeFrame(jpeg.data(), n, dst32.data(), w * 4 - 4, static_cast<int>(dst32.size())));
    EXPECT_FALSE(d32->DecodeFrame(jpeg.data(), n, dst32.data(), pitch, pitch * (h - 1) + w * 4 - 1));
}

TEST(VideoDecoders, MxPEGBufferSizesGrowWithThePicture)
{
    CKDMxPEGDecoder d;
    EXPECT_TRUE(d.Initialize(704, 576));
    EXPECT_EQ(d.GetInputBufferSize(), 2100 * 1600 * 3 / 2);
    EXPECT_EQ(d.GetOutputSize(), 704 * 576 * 3);
    EXPECT_TRUE(d.Initialize(3000, 2000)); // a second Initialize starts over
    EXPECT_EQ(d.GetInputBufferSize(), 3000 * 2000 * 3 / 2);
    EXPECT_FALSE(d.Initialize(100000, 100000)) << "sizes beyond an int make no decoder";
    std::vector<uint8_t> dst(16);
    const uint8_t frame[300] = {0xFF, 0xD8, 0xFF, 0xE0};
    EXPECT_FALSE(d.DecodeFrame(frame, sizeof frame, dst.data(), 3, 16)) << "no library handle";
    EXPECT_TRUE(d.Uninitialize());
}

TEST(VideoDecoders, RawRgb24ToEachFormat)
{
    const int w = 33, h = 17; // odd sizes
    const Bgr src = dectest::MakePattern(w, h, 1);
    const int n = static_cast<int>(src.data.size());
    {
        auto d = MakeDecoder(4, OUTPUT_FORMAT_RGB24, w, h);
        const int pitch = 104;
        std::vector<uint8_t> dst(pitch * h, 0xEE);
        ASSERT_TRUE(d->DecodeFrame(src.data.data(), n, dst.data(), pitch, static_cast<int>(dst.size())));
        for (int r = 0; r < h; ++r) {
            EXPECT_TRUE(std::equal(src.data.begin() + r * w * 3, src.data.begin() + (r + 1) * w * 3,
                                   dst.begin() + r * pitch));
            EXPECT_EQ(dst[r * pitch + w * 3], 0xEE) << "row padding untouched";
        }
    }
    {
        auto d = MakeDecoder(4, OUTPUT_FORMAT_RGB32, w, h);
        std::vector<uint8_t> dst(w * 4 * h, 0xEE);
        ASSERT_TRUE(d->DecodeFrame(src.data.data(), n, dst.data(), w * 4, static_cast<int>(dst.size())));
        for (int r = 0; r < h; ++r) {
            for (int x = 0; x < w; ++x) {
                const uint8_t* s = &src.data[(r * w + x) * 3];
                const uint8_t* o = &dst[(h - 1 - r) * w * 4 + x * 4]; // rows in reverse order
                ASSERT_TRUE(o[0] == s[0] && o[1] == s[1] && o[2] == s[2] && o[3] == 0) << r << "," << x;
            }
        }
    }
    {
        auto toYuy2 = MakeDecoder(4, OUTPUT_FORMAT_YUY2, w + 1, h);
        const Bgr even = dectest::MakePattern(w + 1, h, 1);
        std::vector<uint8_t> yuy2((w + 1) * 2 * h);
        ASSERT_TRUE(toYuy2->DecodeFrame(even.data.data(), static_cast<int>(even.data.size()), yuy2.data(),
                                        (w + 1) * 2, static_cast<int>(yuy2.size())));
        const auto ref = dectest::BgrToYuy2(even);
        EXPECT_GE(dectest::PsnrBgr(yuy2.data(), (w + 1) * 2, ref.data(), (w + 1) * 2, (w + 1) * 2 / 3, h), 40.0);
    }
    {
        // Short input and small destinations are refused, not overrun.
        auto d = MakeDecoder(4, OUTPUT_FORMAT_RGB24, w, h);
        std::vector<uint8_t> dst(w * 3 * h);
        EXPECT_FALSE(d->DecodeFrame(src.data.data(), n - 1, dst.data(), w * 3, static_cast<int>(dst.size())));
        EXPECT_FALSE(d->DecodeFrame(src.data.data(), n, dst.data(), w * 3, static_cast<int>(dst.size()) - 1));
        EXPECT_FALSE(d->DecodeFrame(nullptr, n, dst.data(), w * 3, static_cast<int>(dst.size())));
        CKDRawRGB24Decoder uninitialised;
        const int f = OUTPUT_FORMAT_RGB24;
        uninitialised.SelectOutputFormat(&f, 1, nullptr);
        EXPECT_FALSE(uninitialised.DecodeFrame(src.data.data(), n, dst.data(), w * 3, static_cast<int>(dst.size())));
    }
}

TEST(VideoDecoders, RawYuy2CopiesOrConverts)
{
    const int w = 64, h = 30;
    const Bgr src = dectest::MakePattern(w, h, 2);
    const auto yuy2 = dectest::BgrToYuy2(src);
    const int n = static_cast<int>(yuy2.size());
    auto copy = MakeDecoder(5, OUTPUT_FORMAT_YUY2, w, h);
    std::vector<uint8_t> out(w * 2 * h + 100);
    ASSERT_TRUE(copy->DecodeFrame(yuy2.data(), n, out.data(), w * 2, static_cast<int>(out.size())));
    EXPECT_TRUE(std::equal(yuy2.begin(), yuy2.end(), out.begin()));

    auto rgb = MakeDecoder(5, OUTPUT_FORMAT_RGB24, w, h);
    std::vector<uint8_t> bgr(w * 3 * h);
    ASSERT_TRUE(rgb->DecodeFrame(yuy2.data(), n, bgr.data(), w * 3, static_cast<int>(bgr.size())));
    EXPECT_GE(dectest::PsnrBgr(bgr.data(), w * 3, src.data.data(), src.stride, w, h), 28.0);
    EXPECT_FALSE(rgb->DecodeFrame(yuy2.data(), n - 2, bgr.data(), w * 3, static_cast<int>(bgr.size())));
}

}  // namespace
