/*
 * Tests the JPEG utility: encoding bottom-up 24-bit DIBs and 32-bit pictures, decoding either to a
 * top-down 24-bit picture with rows padded to 4 bytes or into caller rows at a given pitch, the
 * pixel helpers, the watermark step, and saving JPEG and BMP files. BottomUp builds a bottom-up
 * DIB from a dectest pattern, and ReadAll reads a written file back whole. Files are named under
 * NORVALE_TEST_TMP or /tmp and removed before and after use. Decoded pictures are held in Picture,
 * which releases them with delete[].
 */
#include "reference.h"

#include "engine/decode/kdjpgutil.h"
#include "tests/support/recordings/recordings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Picture = std::unique_ptr<uint8_t[]>;

// An unset variable falls back to /tmp. The names are fixed, so runs that share the directory use
// the same files.
std::string TempPath(const char* name)
{
    const char* dir = std::getenv("NORVALE_TEST_TMP");
    return std::string(dir ? dir : "/tmp") + "/" + name;
}

// A missing file gives an empty vector rather than an error.
std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A 24-bit bottom-up DIB of the pattern (rows padded to 4 bytes).
std::vector<uint8_t> BottomUp(const dectest::Bgr& p, int stride)
{
    // Pattern row r goes to DIB row height-1-r; with h = 50, row 0 lands at offset 49 × stride.
    // Pad bytes stay zero.
    std::vector<uint8_t> dib(static_cast<size_t>(stride) * p.height, 0);
    for (int r = 0; r < p.height; ++r)
        std::copy_n(p.data.begin() + r * p.stride, p.width * 3, dib.begin() + (p.height - 1 - r) * stride);
    return dib;
}

TEST(JpgUtil, EncodeBottomUpDecodeTopDown)
{
    for (int w : {96, 101}) {
        SCOPED_TRACE(w);
        const int h = 50;
        // Rounds the row up to a multiple of 4: 101 × 3 = 303 becomes 304, while 96 × 3 = 288 is
        // already aligned.
        const int stride = (w * 3 + 3) & ~3;
        const dectest::Bgr src = dectest::MakePattern(w, h, 4);
        std::vector<uint8_t> dib = BottomUp(src, stride);
        std::vector<uint8_t> jpeg(200000);
        const int n = CKDJpgUtil::EncodeJPEGFrame(dib.data(), static_cast<int>(dib.size()), w, h, jpeg.data(),
                                                  static_cast<int>(jpeg.size()), 95, false);
        ASSERT_GT(n, 0);
        BITMAPINFOHEADER hdr;
        int size = -1;
        Picture pic(CKDJpgUtil::DecodeJPEG(jpeg.data(), n, &hdr, &size));
        ASSERT_TRUE(pic);
        EXPECT_EQ(hdr.biSize, 40u);
        EXPECT_EQ(hdr.biWidth, w);
        EXPECT_EQ(hdr.biHeight, h);
        EXPECT_EQ(hdr.biBitCount, 24);
        EXPECT_EQ(hdr.biPlanes, 1);
        EXPECT_EQ(hdr.biSizeImage, static_cast<uint32_t>(stride * h));
        EXPECT_EQ(size, stride * h);
        EXPECT_EQ(stride, w == 101 ? 304 : 288);
        // Decoded top row first: compares with the pattern as drawn.
        EXPECT_GE(dectest::PsnrBgr(pic.get(), stride, src.data.data(), src.stride, w, h), 26.0);
        // Only w = 101 has a pad byte (304 − 303 = 1 per row); for 96 the loop does not run.
        for (int r = 0; r < h && stride > w * 3; ++r)
            EXPECT_EQ(pic[r * stride + w * 3], 0) << "pad byte of row " << r;
    }
}

TEST(JpgUtil, FixedSettingsGiveIdenticalBytes)
{
    const dectest::Bgr src = dectest::MakePattern(64, 48, 7);
    std::vector<uint8_t> dib = BottomUp(src, 192);
    std::vector<uint8_t> a(100000), b(100000);
    const int na = CKDJpgUtil::EncodeJPEGFrame(dib.data(), static_cast<int>(dib.size()), 64, 48, a.data(), 100000, 75, false);
    const int nb = CKDJpgUtil::EncodeJPEGFrame(dib.data(), static_cast<int>(dib.size()), 64, 48, b.data(), 100000, 75, false);
    ASSERT_GT(na, 0);
    ASSERT_EQ(na, nb);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + na, b.begin()));
    int sa = 0, sb = 0;
    Picture pa(CKDJpgUtil::DecodeJPEG(a.data(), na, nullptr, &sa));
    // Both decodes read buffer a, so this compares two decodes of the same bytes.
    Picture pb(CKDJpgUtil::DecodeJPEG(a.data(), na, nullptr, &sb));
    ASSERT_TRUE(pa && pb);
    EXPECT_EQ(0, std::memcmp(pa.get(), pb.get(), static_cast<size_t>(sa)));
    // A lower quality gives fewer bytes.
    const int low = CKDJpgUtil::EncodeJPEGFrame(dib.data(), static_cast<int>(dib.size()), 64, 48, b.data(), 100000, 10, false);
    EXPECT_LT(low, na);
}

TEST(JpgUtil, GreyJpegDecodesToEqualChannels)
{
    const auto jpeg = testrec::MakeJpeg(40, 30, 1, 80, true);
    BITMAPINFOHEADER hdr;
    int size = 0;
    Picture pic(CKDJpgUtil::DecodeJPEG(jpeg.data(), static_cast<int>(jpeg.size()), &hdr, &size));
    ASSERT_TRUE(pic);
    EXPECT_EQ(hdr.biBitCount, 24);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            // 40 × 3 = 120 is already a multiple of 4, so rows carry no padding.
            const uint8_t* p = pic.get() + y * 120 + x * 3;
            ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]);
        }
    }
}

TEST(JpgUtil, ThirtyTwoBitPicturesEncodeAsBgrxAndStayUnchanged)
{
    const int w = 32, h = 16;
    std::vector<uint8_t> pic(w * 4 * h);
    for (int i = 0; i < w * h; ++i) {
        pic[i * 4 + 0] = 30;   // B
        pic[i * 4 + 1] = 120;  // G
        pic[i * 4 + 2] = 220;  // R
        pic[i * 4 + 3] = 7;    // ignored
    }
    const std::vector<uint8_t> original = pic;
    BITMAPINFOHEADER hdr;
    CKDJpgUtil::MakeBitmapInfoHeader(&hdr, w, h, 32, 0);
    std::vector<uint8_t> jpeg(100000);
    const int n = CKDJpgUtil::EncodeJPEG(jpeg.data(), 100000, &hdr, pic.data(), static_cast<int>(pic.size()), 95, false);
    ASSERT_GT(n, 0);
    EXPECT_EQ(pic, original) << "the caller's picture is never changed";

    BITMAPINFOHEADER out;
    Picture dec(CKDJpgUtil::DecodeJPEG(jpeg.data(), n, &out, nullptr));
    ASSERT_TRUE(dec);
    EXPECT_EQ(out.biBitCount, 24);
    // The output has 96-byte rows with no padding, so the middle pixel sits at (8 × 32 + 16) × 3.
    // The tolerance of 3 allows for lossy coding.
    const uint8_t* p = dec.get() + (h / 2 * w + w / 2) * 3;
    EXPECT_NEAR(p[0], 30, 3);
    EXPECT_NEAR(p[1], 120, 3);
    EXPECT_NEAR(p[2], 220, 3);
}

TEST(JpgUtil, PixelHelpers)
{
    uint8_t px[8] = {10, 20, 30, 128, 200, 100, 0, 0};
    CKDJpgUtil::ConvertRGBAToBGRA(px, 2);
    // Red and blue swap and each colour is scaled by alpha as (c × a + 1) >> 8; for example 30 ×
    // 128 + 1 = 3841, and 3841 >> 8 = 15.
    EXPECT_EQ(px[0], (30 * 128 + 1) >> 8);
    EXPECT_EQ(px[1], (20 * 128 + 1) >> 8);
    EXPECT_EQ(px[2], (10 * 128 + 1) >> 8);
    EXPECT_EQ(px[3], 128);
    EXPECT_EQ(px[4], 0) << "alpha 0 clears the colour";
    uint8_t sw[4] = {1, 2, 3, 4};
    // Only bytes 0 and 2 of each 4-byte pixel trade places; bytes 1 and 3 stay.
    CKDJpgUtil::SwapRedBlue(sw, 1);
    EXPECT_EQ(sw[0], 3);
    EXPECT_EQ(sw[2], 1);
    EXPECT_EQ(sw[3], 4);
}

TEST(JpgUtil, DecodeRefusesBadInputWithoutTouchingOutputs)
{
    BITMAPINFOHEADER hdr;
    hdr.biWidth = 1234;
    int size = 77;
    const uint8_t one = 0;
    EXPECT_EQ(CKDJpgUtil::DecodeJPEG(&one, 0, &hdr, &size), nullptr);
    EXPECT_EQ(hdr.biWidth, 1234);
    // Length 0 returns before any output is written, while the garbage case below sets size to 0.
    EXPECT_EQ(size, 77) << "length 0 leaves the out values";
    EXPECT_EQ(CKDJpgUtil::DecodeJPEG(nullptr, 10, &hdr, &size), nullptr);

    const uint8_t garbage[64] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00};
    EXPECT_EQ(CKDJpgUtil::DecodeJPEG(garbage, sizeof garbage, &hdr, &size), nullptr);
    EXPECT_EQ(size, 0);

    // A header that claims a huge picture is refused before allocating it.
    auto jpeg = testrec::MakeJpeg(16, 16, 1);
    // Finds the SOF0 marker FF C0, whose height and width are big-endian at offsets 5–6 and 7–8.
    // The bound i + 8 < size keeps those writes inside the buffer.
    for (size_t i = 0; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = 0xFF; jpeg[i + 6] = 0xF0; // height 65520
            jpeg[i + 7] = 0xFF; jpeg[i + 8] = 0xF0; // width 65520
            break;
        }
    }
    size = 5;
    // 65520 × 65520 × 3 is about 12.9 × 10^9 bytes.
    EXPECT_EQ(CKDJpgUtil::DecodeJPEG(jpeg.data(), static_cast<int>(jpeg.size()), &hdr, &size), nullptr);
    EXPECT_EQ(size, 0);
}

// Decoding into the caller's rows gives DecodeJPEG's bytes at the caller's
// pitch; a picture that does not fit, or a damaged one, is told apart and
// leaves the rows alone.
TEST(JpgUtil, DecodeIntoRowsMatchesDecodeAndRefusesWhatDoesNotFit)
{
    const int w = 45, h = 21;  // rows of 135 bytes, padded to 136
    const auto jpeg = testrec::MakeJpeg(w, h, 3);
    BITMAPINFOHEADER hdr{};
    int size = 0;
    std::unique_ptr<uint8_t[]> whole(CKDJpgUtil::DecodeJPEG(jpeg.data(), static_cast<int>(jpeg.size()), &hdr, &size));
    ASSERT_NE(whole, nullptr);
    const int stride = 136;

    struct Case {
        int pitch;
        int size;  // bytes of the destination
        int result;
    };
    // A result of 1 means decoded, −1 means the picture does not fit the rows, and 0 (below) means
    // the data is damaged. The second row needs 200 × 20 + 135 = 4135 bytes, because the last row
    // needs only its 135 pixel bytes, not a full pitch.
    const Case cases[] = {
        {stride, stride * h, 1},            // the picture's own layout
        {200, 200 * (h - 1) + w * 3, 1},    // rows further apart; the last row just fits
        {134, 10000, -1},                   // rows wider than the pitch
        {200, 200 * (h - 1) + w * 3 - 1, -1},  // one byte short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pitch);
        std::vector<uint8_t> dst(static_cast<size_t>(c.size), 0xEE);
        int gw = 0, gh = 0;
        EXPECT_EQ(CKDJpgUtil::DecodeJPEGInto(jpeg.data(), static_cast<int>(jpeg.size()), dst.data(), c.pitch,
                                             c.size, &gw, &gh),
                  c.result);
        if (c.result != 1) {
            EXPECT_EQ(std::count(dst.begin(), dst.end(), 0xEE), c.size) << "nothing written";
            continue;
        }
        EXPECT_EQ(gw, w);
        EXPECT_EQ(gh, h);
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = dst.data() + static_cast<size_t>(y) * c.pitch;
            ASSERT_EQ(std::memcmp(row, whole.get() + y * stride, w * 3), 0) << "row " << y;
            // Byte 135 of a row is expected to be zero even at pitch 200. The check is skipped
            // only where the row ends at the destination's end: for pitch 200, 20 × 200 + 135 =
            // 4135.
            if (static_cast<size_t>(y) * c.pitch + w * 3 < dst.size())
                EXPECT_EQ(row[w * 3], 0) << "padding up to the picture's own stride is zero";
            else
                EXPECT_EQ(y, h - 1) << "only the last row may end at the end of the destination";
        }
    }
    // The first 40 bytes alone give 0 (damaged) rather than −1. Null width and height pointers are
    // accepted.
    std::vector<uint8_t> damaged(jpeg.begin(), jpeg.begin() + 40);
    std::vector<uint8_t> dst(static_cast<size_t>(stride) * h);
    EXPECT_EQ(CKDJpgUtil::DecodeJPEGInto(damaged.data(), static_cast<int>(damaged.size()), dst.data(), stride,
                                         static_cast<int>(dst.size()), nullptr, nullptr),
              0);
}

TEST(JpgUtil, EncodeFailures)
{
    const dectest::Bgr src = dectest::MakePattern(64, 48, 2);
    std::vector<uint8_t> dib = BottomUp(src, 192);
    std::vector<uint8_t> jpeg(100);
    EXPECT_EQ(CKDJpgUtil::EncodeJPEGFrame(dib.data(), static_cast<int>(dib.size()), 64, 48, jpeg.data(), 100, 75, false), 0)
        << "does not fit the capacity";
    std::vector<uint8_t> big(100000);
    // One byte short of 192 × 48 = 9216.
    EXPECT_EQ(CKDJpgUtil::EncodeJPEGFrame(dib.data(), static_cast<int>(dib.size()) - 1, 64, 48, big.data(), 100000, 75, false), 0)
        << "picture shorter than its header says";
    BITMAPINFOHEADER hdr;
    CKDJpgUtil::MakeBitmapInfoHeader(&hdr, 64, 48, 16, 0);
    // A 16-bit header is refused.
    EXPECT_EQ(CKDJpgUtil::EncodeJPEG(big.data(), 100000, &hdr, dib.data(), static_cast<int>(dib.size()), 75, false), 0);
}

TEST(JpgUtil, WatermarkStepDecidesTheResult)
{
    const dectest::Bgr src = dectest::MakePattern(64, 48, 3);
    std::vector<uint8_t> dib = BottomUp(src, 192);
    std::vector<uint8_t> jpeg(100000);
    const int plain = CKDJpgUtil::EncodeJPEGFrame(dib.data(), static_cast<int>(dib.size()), 64, 48, jpeg.data(), 100000, 75, false);
    ASSERT_GT(plain, 0);

    // With no embedder set, the engine's own tag is used, and it adds exactly 604 bytes to this
    // picture.
    CKDJpgUtil::SetWatermarkEmbedder(nullptr);
    EXPECT_EQ(CKDJpgUtil::EncodeJPEGFrame(dib.data(), static_cast<int>(dib.size()), 64, 48, jpeg.data(), 100000, 75, true),
              plain + 604)
        << "the engine's own watermark";
    // A capacity one byte too small yields 0, not an untagged picture.
    EXPECT_EQ(CKDJpgUtil::EncodeJPEGFrame(dib.data(), static_cast<int>(dib.size()), 64, 48, jpeg.data(), plain + 603, 75, true), 0)
        << "the tag does not fit: no picture that claims one";

    // An embedder that inserts a comment segment before the end-of-image marker.
    CKDJpgUtil::SetWatermarkEmbedder([](uint8_t* j, int length, int capacity, const BITMAPINFOHEADER*) {
        const uint8_t com[] = {0xFF, 0xFE, 0x00, 0x06, 'W', 'M', 'K', '1'};
        if (length + static_cast<int>(sizeof com) > capacity)
            return 0;
        // Moves the final two bytes (the end-of-image marker) 8 bytes on, then writes the comment
        // segment where they were. Its length field of 6 counts the two length bytes plus "WMK1".
        std::memmove(j + length - 2 + sizeof com, j + length - 2, 2);
        std::memcpy(j + length - 2, com, sizeof com);
        return length + static_cast<int>(sizeof com);
    });
    const int marked = CKDJpgUtil::EncodeJPEGFrame(dib.data(), static_cast<int>(dib.size()), 64, 48, jpeg.data(), 100000, 75, true);
    EXPECT_EQ(marked, plain + 8);
    Picture pic(CKDJpgUtil::DecodeJPEG(jpeg.data(), marked, nullptr, nullptr));
    EXPECT_TRUE(pic) << "still a valid JPEG";

    const std::string path = TempPath("jpgutil_marked.jpg");
    std::remove(path.c_str());
    BITMAPINFOHEADER hdr;
    CKDJpgUtil::MakeBitmapInfoHeader(&hdr, 64, 48, 24, 0);
    // SaveJPG with watermarking on goes through the same embedder, so the file equals the marked
    // buffer byte for byte.
    ASSERT_TRUE(CKDJpgUtil::SaveJPG(path, &hdr, dib.data(), static_cast<int>(dib.size()), 75, true));
    const auto file = ReadAll(path);
    ASSERT_EQ(static_cast<int>(file.size()), marked);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), jpeg.begin()));
    // Clears the embedder so that later tests use the engine's own tag.
    CKDJpgUtil::SetWatermarkEmbedder(nullptr);
    std::remove(path.c_str());
}

TEST(JpgUtil, FilesAndHeaders)
{
    BITMAPINFOHEADER hdr;
    EXPECT_FALSE(CKDJpgUtil::MakeBitmapInfoHeader(nullptr, 1, 1, 24, 0));
    ASSERT_TRUE(CKDJpgUtil::MakeBitmapInfoHeader(&hdr, 101, 7, 24, 0));
    // A 24-bit row of 101 pixels is 303 bytes, padded to 304. A 32-bit row is 404 bytes, which
    // needs no padding.
    EXPECT_EQ(hdr.biSizeImage, 304u * 7);
    EXPECT_EQ(hdr.biHeight, 7);
    ASSERT_TRUE(CKDJpgUtil::MakeBitmapInfoHeader(&hdr, 101, 7, 32, 0));
    EXPECT_EQ(hdr.biSizeImage, 404u * 7);
    ASSERT_TRUE(CKDJpgUtil::MakeBitmapInfoHeader(&hdr, 101, -7, 24, 0));
    EXPECT_EQ(hdr.biSizeImage, 304u * 7) << "a top-down picture has as many bytes";
    EXPECT_EQ(hdr.biHeight, -7);

    const int w = 101, h = 7, stride = 304;
    const dectest::Bgr src = dectest::MakePattern(w, h, 5);
    std::vector<uint8_t> dib = BottomUp(src, stride);
    CKDJpgUtil::MakeBitmapInfoHeader(&hdr, w, h, 24, 0);

    const std::string jpgPath = TempPath("jpgutil_plain.jpg");
    std::remove(jpgPath.c_str());
    ASSERT_TRUE(CKDJpgUtil::SaveJPG(jpgPath, &hdr, dib.data(), static_cast<int>(dib.size()), 90, false));
    const auto jpg = ReadAll(jpgPath);
    Picture pic(CKDJpgUtil::DecodeJPEG(jpg.data(), static_cast<int>(jpg.size()), nullptr, nullptr));
    ASSERT_TRUE(pic);
    EXPECT_GE(dectest::PsnrBgr(pic.get(), stride, src.data.data(), src.stride, w, h), 26.0);
    // A directory that does not exist makes the write fail.
    EXPECT_FALSE(CKDJpgUtil::WriteJPEGFile(TempPath("no-such-dir/x.jpg"), &hdr, dib.data(),
                                           static_cast<int>(dib.size()), 90));

    const std::string bmpPath = TempPath("jpgutil.bmp");
    std::remove(bmpPath.c_str());
    ASSERT_TRUE(CKDJpgUtil::SaveBMP(bmpPath, &hdr, dib.data(), static_cast<int>(dib.size())));
    const auto bmp = ReadAll(bmpPath);
    // 54 is the 14-byte file header plus the 40-byte info header.
    ASSERT_EQ(bmp.size(), 54u + stride * h);
    // Reads a little-endian 32-bit field: total size at 2, pixel offset at 10, header size at 14,
    // width at 18, height at 22, then image size at 34. Bit count is the byte at 28.
    auto le32 = [&](size_t at) { return bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 | bmp[at + 3] << 24; };
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(le32(2), 54 + stride * h);
    EXPECT_EQ(le32(10), 54);
    EXPECT_EQ(le32(14), 40);
    EXPECT_EQ(le32(18), w);
    EXPECT_EQ(le32(22), h);
    EXPECT_EQ(bmp[28], 24);
    EXPECT_EQ(le32(34), stride * h);
    EXPECT_TRUE(std::equal(dib.begin(), dib.end(), bmp.begin() + 54));
    EXPECT_FALSE(CKDJpgUtil::SaveBMP(bmpPath, &hdr, dib.data(), static_cast<int>(dib.size())))
        << "files are created exclusively, never overwritten";
    // SaveJPG also refuses an existing file, and the file keeps its earlier bytes.
    EXPECT_FALSE(CKDJpgUtil::SaveJPG(jpgPath, &hdr, dib.data(), static_cast<int>(dib.size()), 90, false));
    EXPECT_EQ(ReadAll(jpgPath), jpg);
    // A picture shorter than its header says: only what there is is written.
    std::remove(bmpPath.c_str());
    ASSERT_TRUE(CKDJpgUtil::SaveBMP(bmpPath, &hdr, dib.data(), 100));
    // The 54 header bytes plus the 100 bytes given.
    EXPECT_EQ(ReadAll(bmpPath).size(), 154u);
    std::remove(jpgPath.c_str());
    std::remove(bmpPath.c_str());
}

}  // namespace
