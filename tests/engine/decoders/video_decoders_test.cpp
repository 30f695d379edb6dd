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
#include "recording/streamtypes.h"
#include "tests/support/recordings/recordings.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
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
    // YUY2 of no known decoder shown through the raw YUY2 decoder comes back
    // close to RGB24.
    auto raw = MakeDecoder(5, OUTPUT_FORMAT_RGB24, w, h);
    std::vector<uint8_t> back(w * 3 * h);
    ASSERT_TRUE(raw->DecodeFrame(yuy2.data(), static_cast<int>(yuy2.size()), back.data(), w * 3,
                                 static_cast<int>(back.size())));
    EXPECT_GE(dectest::PsnrBgr(back.data(), w * 3, rgb24.data(), w * 3, w, h), 30.0);
}

// What the pictures of a case show: the fixture builders' moving pattern,
// smooth colour over the whole range of samples, or blocks of 16 x 16 pixels
// in colours from the whole range (chroma edges 8 samples apart).
enum class Look { Pattern, Smooth, Blocks };

std::vector<testrec::Picture> EncodeLook(testrec::Codec codec, int width, int height, int count, int gop, Look look,
                                         testrec::Range range)
{
    if (look == Look::Pattern)
        return testrec::EncodePictures(codec, width, height, count, gop, range);
    return testrec::EncodeDrawnPictures(
        codec, width, height, count, gop,
        [look](int i, const testrec::PlanarPicture& p) {
            const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
            // A colour per block, spread over 0 to 255; the blocks move 2
            // pixels a picture (a picture of new colours each time would be
            // a key picture each time).
            auto block = [](int bx, int by, int plane) {
                return static_cast<uint8_t>(((bx * 7 + by * 13) * (plane * 2 + 3) * 37 + plane * 71) & 0xFF);
            };
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x)
                    p.y[y * p.yStride + x] = look == Look::Blocks
                                                 ? block((x + 2 * i) / 16, y / 16, 0)
                                                 : static_cast<uint8_t>((x + y + i * 3) * 255 / (p.width + p.height + 24));
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x) {
                    p.u[y * p.uvStride + x] =
                        look == Look::Blocks ? block((x + i) / 8, y / 8, 1) : static_cast<uint8_t>(x * 255 / cw);
                    p.v[y * p.uvStride + x] =
                        look == Look::Blocks ? block((x + i) / 8, y / 8, 2) : static_cast<uint8_t>(255 - (y + i) * 255 / (ch + 8));
                }
        },
        75, range);
}

// Backward play decodes MPEG-4 and H.264 in the producer into YUY2; the raw
// YUY2 decoder, told which decoder made a picture and the range of its
// samples (as the producer tells it), shows it byte for byte as that decoder
// shows it in RGB24 (forward play and steps). Before, YUY2 went through
// libswscale's conversions: 1 to 4 levels off on most pixels against the
// MPEG library's formula and our BT.601 converter, and H.264's chroma rows
// were mixed on the way to YUY2 (up to 27 levels here, 61 at a sharp colour
// edge). Widths a multiple of 16 take our converter, 168 libswscale's.
// Full-range pictures (cameras whose H.264 says so) were packed into YUY2 by
// libswscale's bilinear path, squeezed into limited range and shown as
// limited range: 5 to 9 levels off on most bytes of smooth colour, up to 188
// at colour blocks' edges. Odd widths lost the last chroma column on the way
// (a YUY2 row of width x 2 bytes) and were read past their rows' ends: up to
// 228 levels off. (4:2:0 H.264 has no odd sizes; MPEG-4 has.)
TEST(VideoDecoders, YUY2OfBackwardPlayShowsAsItsDecoderShowsIt)
{
    using testrec::Range;
    struct Case {
        const char* name;
        unsigned type;
        testrec::Codec codec;
        int width, height;
        Look look;
        Range range;
    };
    const Case cases[] = {
        {"H.264", STREAM_TYPE_Z264, testrec::Codec::H264, 176, 144, Look::Pattern, Range::Limited},
        {"H.264, libswscale's width", STREAM_TYPE_Z264, testrec::Codec::H264, 168, 96, Look::Pattern, Range::Limited},
        {"H.264, an odd count of chroma rows", STREAM_TYPE_Z264, testrec::Codec::H264, 160, 90, Look::Pattern,
         Range::Limited},
        {"H.264, colour blocks", STREAM_TYPE_Z264, testrec::Codec::H264, 176, 144, Look::Blocks, Range::Limited},
        {"H.264 full range, smooth colour", STREAM_TYPE_Z264, testrec::Codec::H264, 176, 144, Look::Smooth, Range::Full},
        {"H.264 full range, colour blocks", STREAM_TYPE_Z264, testrec::Codec::H264, 176, 144, Look::Blocks, Range::Full},
        {"H.264 full range, an odd count of chroma rows", STREAM_TYPE_Z264, testrec::Codec::H264, 168, 90,
         Look::Blocks, Range::Full},
        {"MPEG-4 kit", STREAM_TYPE_ZMP4, testrec::Codec::Mpeg4, 176, 144, Look::Pattern, Range::Limited},
        {"MPEG-4 kit, odd width and height, colour blocks", STREAM_TYPE_ZMP4, testrec::Codec::Mpeg4, 101, 75,
         Look::Blocks, Range::Limited},
        {"MPEG-4 kit, odd width, smooth colour", STREAM_TYPE_ZMP4, testrec::Codec::Mpeg4, 101, 76, Look::Smooth,
         Range::Limited},
        {"MPEG-4 library", STREAM_TYPE_MPEG4, testrec::Codec::Mpeg4, 176, 144, Look::Pattern, Range::Limited},
        {"MPEG-4 library, not a multiple of 16", STREAM_TYPE_MPEG4, testrec::Codec::Mpeg4, 168, 120, Look::Pattern,
         Range::Limited},
        {"MPEG-4 library, odd width and height, colour blocks", STREAM_TYPE_MPEG4, testrec::Codec::Mpeg4, 101, 75,
         Look::Blocks, Range::Limited},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int w = c.width, h = c.height;
        const auto pics = EncodeLook(c.codec, w, h, 8, 4, c.look, c.range);
        ASSERT_EQ(pics.size(), 8u);
        auto d24 = MakeDecoder(c.type, OUTPUT_FORMAT_RGB24, w, h);
        auto dy = MakeDecoder(c.type, OUTPUT_FORMAT_YUY2, w, h);
        auto raw = MakeDecoder(STREAM_TYPE_YUY2, OUTPUT_FORMAT_RGB24, w, h);
        ASSERT_TRUE(d24 && dy && raw);
        const int pitch = w * 3 + 4;
        // The producer's picture: rows of whole pixel pairs, packed.
        const int yuy2Bytes = dy->GetFrameBytes(w, h);
        ASSERT_EQ(yuy2Bytes, (w + 1) / 2 * 4 * h);
        std::vector<uint8_t> rgb24(static_cast<size_t>(pitch) * h), yuy2(static_cast<size_t>(yuy2Bytes)),
            back(static_cast<size_t>(pitch) * h);
        int compared = 0;
        for (size_t i = 0; i < pics.size(); ++i) {
            const auto& p = pics[i];
            const int n = static_cast<int>(p.data.size());
            const bool a = d24->DecodeFrame(p.data.data(), n, rgb24.data(), pitch, static_cast<int>(rgb24.size()));
            const bool b = dy->DecodeFrame(p.data.data(), n, yuy2.data(), yuy2Bytes / h, yuy2Bytes);
            ASSERT_EQ(a, b) << "picture " << i;
            if (!a)
                continue;  // the library shows each picture one frame late
            EXPECT_EQ(dy->IsPictureFullRange(), c.range == Range::Full) << "picture " << i;
            raw->SetPictureSource(static_cast<int>(c.type) | (dy->IsPictureFullRange() ? PICTURE_SOURCE_FULL_RANGE : 0));
            ASSERT_TRUE(raw->DecodeFrame(yuy2.data(), yuy2Bytes, back.data(), pitch, static_cast<int>(back.size())));
            int differ = 0, worst = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w * 3; ++x) {
                    const int d = std::abs(back[static_cast<size_t>(y) * pitch + x] - rgb24[static_cast<size_t>(y) * pitch + x]);
                    differ += d != 0;
                    worst = std::max(worst, d);
                }
            EXPECT_EQ(differ, 0) << "picture " << i << ": " << differ * 100 / (w * 3 * h) << " % of bytes, up to "
                                 << worst << " levels off";
            ++compared;
        }
        EXPECT_GE(compared, 6);
    }
}

// A picture kept back and written later is the picture DecodeFrame writes,
// byte for byte; a frame that gives no picture leaves the one kept before.
TEST(VideoDecoders, KitHeldPictureIsWrittenAsDecodeFrameWritesIt)
{
    const int w = 160, h = 96;
    const auto pics = testrec::EncodePictures(testrec::Codec::H264, w, h, 8, 4);
    ASSERT_EQ(pics.size(), 8u);
    for (const int format : {OUTPUT_FORMAT_RGB32, OUTPUT_FORMAT_RGB24}) {
        SCOPED_TRACE(format);
        const int pitch = w * (format == OUTPUT_FORMAT_RGB32 ? 4 : 3);
        const size_t bytes = static_cast<size_t>(pitch) * h;
        auto plain = MakeDecoder(17, format, w, h);
        auto held = MakeDecoder(17, format, w, h);
        ASSERT_TRUE(held->CanHoldPicture());
        std::vector<uint8_t> want(bytes), got(bytes);
        EXPECT_FALSE(held->WriteHeldPicture(got.data(), pitch, static_cast<int>(bytes))) << "nothing held yet";
        for (size_t i = 0; i < pics.size(); ++i) {
            const auto& p = pics[i];
            const int n = static_cast<int>(p.data.size());
            ASSERT_TRUE(plain->DecodeFrame(p.data.data(), n, want.data(), pitch, static_cast<int>(bytes)));
            ASSERT_TRUE(held->DecodeFrameHeld(p.data.data(), n));
            if (i % 3 != 2)
                continue;  // superseded before anyone looked
            if (i == 5) {
                // Damaged data gives no picture; the one kept stays.
                const std::vector<uint8_t> junk(64, 0xA5);
                EXPECT_FALSE(held->DecodeFrameHeld(junk.data(), static_cast<int>(junk.size())));
            }
            std::fill(got.begin(), got.end(), 0);
            ASSERT_TRUE(held->WriteHeldPicture(got.data(), pitch, static_cast<int>(bytes)));
            EXPECT_EQ(got, want) << "picture " << i;
            EXPECT_FALSE(held->WriteHeldPicture(got.data(), pitch, static_cast<int>(bytes))) << "written once";
        }
        // DecodeFrame writes its own picture; nothing stays held.
        const auto& last = pics.back();
        ASSERT_TRUE(held->DecodeFrameHeld(last.data.data(), static_cast<int>(last.data.size())));
        ASSERT_TRUE(held->DecodeFrame(last.data.data(), static_cast<int>(last.data.size()), got.data(), pitch,
                                      static_cast<int>(bytes)));
        EXPECT_FALSE(held->WriteHeldPicture(got.data(), pitch, static_cast<int>(bytes)));
    }
    // Decoders that write as they decode keep nothing back.
    EXPECT_FALSE(MakeDecoder(STREAM_TYPE_MJPEG, OUTPUT_FORMAT_RGB32, w, h)->CanHoldPicture());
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

// Pixels of a padded RGB32 picture that differ from the RGB24 one (B, G, R
// then 0xFF), and row padding the decoder wrote (it holds `pad`).
int Rgb32Differences(const std::vector<uint8_t>& rgb24, const std::vector<uint8_t>& rgb32, int pitch, int w, int h,
                     uint8_t pad)
{
    int differ = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t* p24 = &rgb24[static_cast<size_t>(y) * w * 3 + 3 * x];
            const uint8_t* p32 = &rgb32[static_cast<size_t>(y) * pitch + 4 * x];
            differ += p24[0] != p32[0] || p24[1] != p32[1] || p24[2] != p32[2] || p32[3] != 0xFF;
        }
        for (int x = w * 4; x < pitch; ++x)
            differ += rgb32[static_cast<size_t>(y) * pitch + x] != pad;
    }
    return differ;
}

// One baseline JPEG from FFmpeg's MJPEG encoder in a full-range layout
// (AV_PIX_FMT_YUVJ422P, _YUVJ444P, ...), with the JFIF marker MxPEG frames
// begin with.
std::vector<uint8_t> FFmpegJpeg(int w, int h, int pixFmt)
{
    std::vector<uint8_t> out;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    if (ctx && frame && pkt) {
        ctx->width = w;
        ctx->height = h;
        ctx->pix_fmt = static_cast<AVPixelFormat>(pixFmt);
        ctx->time_base = {1, 25};
        ctx->sample_aspect_ratio = {1, 1}; // makes the encoder write JFIF (FF E0)
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        ctx->global_quality = 3 * FF_QP2LAMBDA;
        frame->width = w;
        frame->height = h;
        frame->format = pixFmt;
        if (avcodec_open2(ctx, codec, nullptr) == 0 && av_frame_get_buffer(frame, 0) == 0) {
            for (int p = 0; p < 3; ++p) {
                const int pw = p == 0 ? w : AV_CEIL_RSHIFT(w, pixFmt == AV_PIX_FMT_YUVJ444P ? 0 : 1);
                const int ph = p == 0 ? h : AV_CEIL_RSHIFT(h, pixFmt == AV_PIX_FMT_YUVJ420P ? 1 : 0);
                for (int y = 0; y < ph; ++y)
                    for (int x = 0; x < pw; ++x)
                        frame->data[p][y * frame->linesize[p] + x] =
                            static_cast<uint8_t>(p == 0 ? (x * 3 + y * 2) : p == 1 ? 128 + (x - y) / 2 : 40 + x + y);
            }
            frame->pts = 0;
            if (avcodec_send_frame(ctx, frame) == 0 && avcodec_send_frame(ctx, nullptr) == 0 &&
                avcodec_receive_packet(ctx, pkt) == 0)
                out.assign(pkt->data, pkt->data + pkt->size);
        }
    }
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return out;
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
    EXPECT_EQ(Rgb32Differences(dst, dst32, pitch, w, h, 0x5A), 0);
    EXPECT_FALSE(d32->DecodeFrame(jpeg.data(), n, dst32.data(), w * 4 - 4, static_cast<int>(dst32.size())));
    EXPECT_FALSE(d32->DecodeFrame(jpeg.data(), n, dst32.data(), pitch, pitch * (h - 1) + w * 4 - 1));
}

// RGB32 is written straight from the decoded picture, not widened from the
// 24-bit one: the same pixels for every layout (each takes its own libswscale
// path), at the bench's size, odd ones and a packed pitch, whether the
// buffer ends with the last row or not; a frame not of the stream's size
// leaves both outputs as they were.
TEST(VideoDecoders, MxPEGRgb32IsTheRgb24PictureInEveryLayout)
{
    struct Case {
        const char* name;
        int w, h;
        std::vector<uint8_t> jpeg;
        int pad; // bytes after each RGB32 row
    };
    const Case cases[] = {
        {"libjpeg-turbo 4:2:0, 640x480, packed", 640, 480, testrec::MakeJpeg(640, 480, 3), 0},
        {"libjpeg-turbo 4:2:0, odd size", 77, 51, testrec::MakeJpeg(77, 51, 2, 90), 12},
        {"libjpeg-turbo grey", 160, 120, testrec::MakeJpeg(160, 120, 5, 75, true), 64},
        {"FFmpeg 4:2:0, odd size", 99, 35, FFmpegJpeg(99, 35, AV_PIX_FMT_YUVJ420P), 4},
        {"FFmpeg 4:2:2", 176, 144, FFmpegJpeg(176, 144, AV_PIX_FMT_YUVJ422P), 0},
        {"FFmpeg 4:4:4, odd size", 75, 45, FFmpegJpeg(75, 45, AV_PIX_FMT_YUVJ444P), 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.jpeg.size(), 300u);
        auto d24 = MakeDecoder(18, OUTPUT_FORMAT_RGB24, c.w, c.h);
        auto d32 = MakeDecoder(18, OUTPUT_FORMAT_RGB32, c.w, c.h);
        ASSERT_TRUE(d24 && d32);
        const int n = static_cast<int>(c.jpeg.size());
        std::vector<uint8_t> rgb24(static_cast<size_t>(c.w) * 3 * c.h, 0x11);
        const int pitch = c.w * 4 + c.pad;
        std::vector<uint8_t> rgb32(static_cast<size_t>(pitch) * c.h, 0x5A);
        ASSERT_TRUE(d24->DecodeFrame(c.jpeg.data(), n, rgb24.data(), c.w * 3, static_cast<int>(rgb24.size())));
        ASSERT_TRUE(d32->DecodeFrame(c.jpeg.data(), n, rgb32.data(), pitch, static_cast<int>(rgb32.size())));
        EXPECT_EQ(Rgb32Differences(rgb24, rgb32, pitch, c.w, c.h, 0x5A), 0);
        // A buffer with room after the last row is converted in one piece;
        // the exact one above (a filter's output) in two where it can.
        std::vector<uint8_t> roomy(rgb32.size() + 4096, 0x5A);
        ASSERT_TRUE(d32->DecodeFrame(c.jpeg.data(), n, roomy.data(), pitch, static_cast<int>(roomy.size())));
        EXPECT_TRUE(std::equal(rgb32.begin(), rgb32.end(), roomy.begin()));
        // FFmpeg's MxPEG decode of the frame through libswscale's accurate
        // path, within what our faster conversion gives away.
        const auto ref = dectest::ReferenceDecode(AV_CODEC_ID_MXPEG, {c.jpeg});
        ASSERT_EQ(ref.size(), 1u);
        EXPECT_GE(dectest::PsnrBgr(rgb24.data(), c.w * 3, ref[0].data.data(), ref[0].stride, c.w, c.h), 30.0);

        // A frame of another size decodes but is not shown.
        const std::vector<uint8_t> other = testrec::MakeJpeg(c.w + 16, c.h, 1);
        const auto before24 = rgb24, before32 = rgb32;
        EXPECT_FALSE(d24->DecodeFrame(other.data(), static_cast<int>(other.size()), rgb24.data(), c.w * 3,
                                      static_cast<int>(rgb24.size())));
        EXPECT_FALSE(d32->DecodeFrame(other.data(), static_cast<int>(other.size()), rgb32.data(), pitch,
                                      static_cast<int>(rgb32.size())));
        EXPECT_EQ(rgb24, before24);
        EXPECT_EQ(rgb32, before32);
    }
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
