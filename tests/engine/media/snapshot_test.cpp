/*
 * Tests the snapshot helpers: line doubling of field pictures, drawing the time stamp, scaling
 * brightness, naming files, and writing JPEG and BMP snapshots to disk or into a buffer. The BMP
 * and JPEG tests decode the written output with FFmpeg's reference decoders. They compare it with
 * an expected picture built by running DoubleFieldLines and AddTimeStamp, in that order, on a copy
 * of the input, so they check that the writers apply exactly those steps. Watermarked JPEGs also
 * go through CJpegWatermarkCheck, and the file-writing tests each work inside their own TempDir.
 */
#include "media_test_support.h"

#include "engine/decode/kdjpgutil.h"
#include "engine/render/kdsnapshooter.h"
#include "engine/render/watermarkfilter.h"
#include "tests/engine/decoders/reference.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <memory>
#include <set>
#include <sys/stat.h>

using namespace mediatest;

namespace {

TEST(Snapshot, LineDoublingTable)
{
    // In this table only 720x240 and 720x288 are doubled; a width of 704 and the full-frame
    // heights 480 and 576 are left as they are.
    struct Case {
        int width, height;
        bool doubled;
    } cases[] = {{720, 240, true}, {720, 288, true}, {704, 240, false}, {720, 480, false}, {720, 576, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        std::vector<uint8_t> pic = MakeDib(c.width, c.height, 1);
        BITMAPINFOHEADER h;
        CKDJpgUtil::MakeBitmapInfoHeader(&h, c.width, c.height, 24, 0);
        int length = static_cast<int>(pic.size());
        uint8_t* out = CKDSnapshooter::DoubleFieldLines(&h, pic.data(), &length);
        // When it doubles, DoubleFieldLines returns a new buffer and otherwise the input pointer
        // itself. Only the new buffer is held here for freeing, so the caller's vector is never
        // freed twice.
        std::unique_ptr<uint8_t[]> owned(out != pic.data() ? out : nullptr);
        EXPECT_EQ(out != pic.data(), c.doubled);
        if (!c.doubled) {
            EXPECT_EQ(h.biHeight, c.height);
            continue;
        }
        // 720 * 3 = 2160 is a multiple of 4, so a row has no padding and the row length is also
        // the stride.
        const int row = c.width * 3;
        EXPECT_EQ(h.biHeight, c.height * 2);
        EXPECT_EQ(length, row * c.height * 2);
        EXPECT_EQ(h.biSizeImage, static_cast<uint32_t>(length));
        // Even output row 2i is source row i. Odd row 2i+1 is the sum of each half of rows i and
        // i+1, for example 201 and 101 give 100 + 50 = 150. The last row has no row below, so it
        // is averaged with itself: 201 gives 200.
        for (int i : {0, 1, c.height / 2, c.height - 1}) {
            const uint8_t* a = pic.data() + i * row;
            const uint8_t* b = i + 1 < c.height ? a + row : a;
            for (int k : {0, 1, 2, row / 2, row - 1}) {
                EXPECT_EQ(out[(2 * i) * row + k], a[k]);
                EXPECT_EQ(out[(2 * i + 1) * row + k], (a[k] >> 1) + (b[k] >> 1));
            }
        }
    }
}

TEST(Snapshot, StampTouchesOnlyItsBoxAndNothingWithoutTime)
{
    const int w = 320, h = 240;
    for (int bits : {24, 32}) {
        SCOPED_TRACE(bits);
        // 320 * 3 = 960 is a multiple of 4, so 24-bit rows need no padding here either.
        const int stride = bits == 24 ? w * 3 : w * 4;
        std::vector<uint8_t> pic(static_cast<size_t>(stride) * h);
        // Every value lies in 100..150, so no background byte can be 0 or 255 and a yellow text
        // pixel can't be mistaken for background.
        for (size_t i = 0; i < pic.size(); ++i)
            pic[i] = static_cast<uint8_t>(100 + i % 51);
        const std::vector<uint8_t> before = pic;
        BITMAPINFOHEADER hdr;
        CKDJpgUtil::MakeBitmapInfoHeader(&hdr, w, h, bits, 0);

        // An empty time and a null time both return an empty box and must leave every byte alone.
        EXPECT_TRUE(CKDSnapshooter::AddTimeStamp(nullptr, &hdr, pic.data(), static_cast<int>(pic.size()), "", "Cam")
                        .IsEmpty());
        EXPECT_TRUE(CKDSnapshooter::AddTimeStamp(nullptr, &hdr, pic.data(), static_cast<int>(pic.size()), nullptr, "Cam")
                        .IsEmpty());
        EXPECT_EQ(pic, before) << "no time, no stamp";

        const auto box = CKDSnapshooter::AddTimeStamp(nullptr, &hdr, pic.data(), static_cast<int>(pic.size()),
                                                      "12/13/2026 17:30:00", "Cam 1");
        ASSERT_FALSE(box.IsEmpty());
        // The box is in top-down picture coordinates, starting one pixel in from the top-left
        // corner.
        EXPECT_EQ(box.left, 1);
        EXPECT_EQ(box.top, 1);
        EXPECT_GT(box.right, 100) << "room for the whole text";
        EXPECT_LT(box.bottom, 40);
        int yellow = 0;
        const int bpp = bits / 8;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // The test counts y from the top, but the DIB stores its rows bottom-up, so
                // picture row y sits at memory row h - 1 - y.
                const size_t at = static_cast<size_t>(h - 1 - y) * stride + x * bpp; // bottom-up rows
                const bool inside = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
                if (!inside) {
                    if (pic[at] != before[at] || pic[at + 1] != before[at + 1] || pic[at + 2] != before[at + 2])
                        FAIL() << "changed outside the box at " << x << "," << y;
                    continue;
                }
                // Text is drawn as B=0, G=255, R=255, which is yellow in BGR order. Any other
                // pixel inside the box must be the background darkened to half, for example 150
                // becomes 75; only the first byte is checked.
                const bool text = pic[at] == 0 && pic[at + 1] == 255 && pic[at + 2] == 255;
                yellow += text;
                if (!text) {
                    EXPECT_EQ(pic[at], before[at] >> 1);
                }
                // In 32-bit pictures the fourth byte stays as it was, even inside the box.
                if (bpp == 4) {
                    EXPECT_EQ(pic[at + 3], before[at + 3]);
                }
            }
        }
        EXPECT_GT(yellow, 50) << "the text is drawn";

        // The same text gives the same pixels.
        std::vector<uint8_t> again = before;
        CKDSnapshooter::AddTimeStamp(nullptr, &hdr, again.data(), static_cast<int>(again.size()),
                                     "12/13/2026 17:30:00", "Cam 1");
        EXPECT_EQ(again, pic);
    }
}

TEST(Snapshot, BrightnessScaling)
{
    // Two 24-bit pixels (6 bytes) padded to a 4-byte row, which gives 8 bytes. The ratio 9/10
    // gives 10 -> 9, 250 -> 225 and 30 -> 27, while the pad bytes 255 and 0 are not pixels and
    // keep their values.
    std::vector<uint8_t> pic = {10, 100, 250, 0, 200, 30, 255, 0};
    BITMAPINFOHEADER hdr;
    CKDJpgUtil::MakeBitmapInfoHeader(&hdr, 2, 1, 24, 0);
    ASSERT_TRUE(CKDSnapshooter::ScaleBrightness(nullptr, &hdr, pic.data(), 8, 9, 10));
    EXPECT_EQ(pic, (std::vector<uint8_t>{9, 90, 225, 0, 180, 27, 255, 0}));
    // Doubling clamps at 255: 225 * 2 = 450 and 180 * 2 = 360 both become 255, while 27 becomes
    // 54.
    ASSERT_TRUE(CKDSnapshooter::ScaleBrightness(nullptr, &hdr, pic.data(), 8, 2, 1));
    EXPECT_EQ(pic, (std::vector<uint8_t>{18, 180, 255, 0, 255, 54, 255, 0})) << "at most 255; pad untouched";
    // A length of 7 is below the 8 bytes the header implies, so the call fails.
    EXPECT_FALSE(CKDSnapshooter::ScaleBrightness(nullptr, &hdr, pic.data(), 7, 1, 1)) << "shorter than the picture";
}

TEST(Snapshot, NamesAreUniqueAndFilesNeverOverwritten)
{
    TempDir dir;
    // The nested folder doesn't exist yet, so the non-empty paths below show that SnapshotJPEG
    // creates it.
    const std::string folder = dir.File("shots/deeper");
    CKDSnapshooter shooter(nullptr, false, 95);
    shooter.SetFolder(folder);
    const std::vector<uint8_t> pic = MakeDib(64, 48, 2);
    // Within one second the generator draws the same numbers: the second
    // snapshot finds the first one's name taken and uses the next.
    const std::string a = shooter.SnapshotJPEG(pic.data(), static_cast<int>(pic.size()), 64, 48, nullptr, nullptr, "", false);
    const std::string b = shooter.SnapshotJPEG(pic.data(), static_cast<int>(pic.size()), 64, 48, nullptr, nullptr, "", false);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    // Two snapshots taken back to back must get distinct names.
    EXPECT_NE(a, b);
    for (const std::string& p : {a, b}) {
        EXPECT_EQ(p.rfind(folder + "/KDS", 0), 0u) << p;
        // The expected length is the folder, a slash, "KDS", four more characters and ".JPG".
        EXPECT_EQ(p.size(), folder.size() + 1 + 3 + 4 + 4) << p;
        EXPECT_EQ(p.substr(p.size() - 4), ".JPG");
    }
    // A given path that exists is left alone.
    const auto old = ReadAll(a);
    // Passing an existing file as the path returns an empty string, and the file's bytes are
    // unchanged.
    EXPECT_EQ(shooter.SnapshotJPEG(pic.data(), static_cast<int>(pic.size()), 64, 48, "x", nullptr, a, false), "");
    EXPECT_EQ(ReadAll(a), old);
    // Without a folder the file lands in the private temporary folder.
    CKDSnapshooter tmp(nullptr, false, 95);
    // This shooter has no SetFolder, so its file lands outside the TempDir and the test removes it
    // itself.
    const std::string t = tmp.SnapshotJPEG(pic.data(), static_cast<int>(pic.size()), 64, 48, nullptr, nullptr, "", false);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.find(folder), std::string::npos);
    std::remove(t.c_str());
}

TEST(Snapshot, FieldPictureStampedAndWatermarkedPassesTheCheck)
{
    TempDir dir;
    CKDSnapshooter shooter(nullptr, false, 95);
    shooter.SetFolder(dir.Path());
    const std::vector<uint8_t> pic = MakeDib(720, 240, 3);
    const std::vector<uint8_t> original = pic;
    // A 720x240 field picture with time, camera and watermarking on.
    const std::string path = shooter.SnapshotJPEG(pic.data(), static_cast<int>(pic.size()), 720, 240,
                                                  "12/13/2026 17:30:00", "Cam 2", "", true);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(pic, original) << "the caller's picture is not changed";
    CJpegWatermarkCheck check;
    int width = 0, height = 0, verdict = 0, result = 1;
    // The returned buffer is owned here. A result of 0 with a verdict of 1 is the passing outcome,
    // and a height of 480 shows that the JPEG holds the line-doubled picture.
    std::unique_ptr<uint8_t[]> out(check.CheckJpegFileEx(path.c_str(), nullptr, &width, &height, &verdict, &result));
    ASSERT_TRUE(out);
    EXPECT_EQ(width, 720);
    EXPECT_EQ(height, 480) << "line doubled";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(verdict, 1);

    // One changed byte in the picture data fails the check.
    std::vector<uint8_t> jpeg = ReadAll(path);
    // Flipping the lowest bit of the middle byte changes the compressed data without touching the
    // file's length.
    jpeg[jpeg.size() / 2] ^= 0x01;
    const std::string bad = dir.File("bad.jpg");
    ASSERT_TRUE(WriteAll(bad, jpeg));
    std::unique_ptr<uint8_t[]> out2(check.CheckJpegFileEx(bad.c_str(), nullptr, nullptr, nullptr, &verdict, &result));
    // The decoded buffer is kept only so it is freed; the verdict alone must drop to 0.
    EXPECT_EQ(verdict, 0);
}

// The picture of a DIB as BGR rows, top row first (what FFmpeg gives).
dectest::Bgr FromDib(const uint8_t* dib, const BITMAPINFOHEADER& h)
{
    // Builds packed, top-down BGR from a DIB, copying three bytes per pixel so the fourth byte of
    // 32-bit pixels is dropped. Source rows are read at a stride padded to 4 bytes.
    dectest::Bgr out;
    out.width = h.biWidth;
    out.height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    out.stride = out.width * 3;
    out.data.resize(static_cast<size_t>(out.stride) * out.height);
    const int bpp = h.biBitCount / 8;
    const int stride = (out.width * bpp + 3) & ~3;
    for (int y = 0; y < out.height; ++y) {
        // A positive biHeight means bottom-up rows, so output row y comes from source row height -
        // 1 - y; a negative height is already top-down.
        const uint8_t* row = dib + static_cast<size_t>(h.biHeight > 0 ? out.height - 1 - y : y) * stride;
        for (int x = 0; x < out.width; ++x)
            std::copy(row + x * bpp, row + x * bpp + 3, out.data.begin() + y * out.stride + x * 3);
    }
    return out;
}

// What FFmpeg's BMP decoder reads from a file.
dectest::Bgr FfmpegReads(const std::string& path)
{
    auto pictures = dectest::ReferenceDecode(AV_CODEC_ID_BMP, {ReadAll(path)});
    // An empty Bgr when nothing decodes, so the size assertions fail instead of the test reading
    // past an empty vector.
    return pictures.empty() ? dectest::Bgr{} : pictures[0];
}

// The picture a snapshot should hold: line-doubled when asked, then stamped.
dectest::Bgr Expected(std::vector<uint8_t> pic, BITMAPINFOHEADER h, bool doubling, const char* time)
{
    // pic and h are copies, because DoubleFieldLines rewrites the header's height and size and the
    // stamp writes into the pixels. The caller's data stays as it was.
    int length = static_cast<int>(pic.size());
    std::unique_ptr<uint8_t[]> doubled;
    uint8_t* p = pic.data();
    if (doubling) {
        uint8_t* d = CKDSnapshooter::DoubleFieldLines(&h, p, &length);
        // Only a newly allocated doubled buffer is owned; when no doubling happens, p still points
        // into the copy.
        if (d != p)
            doubled.reset(p = d);
    }
    // The stamp is drawn after doubling, so it lands on the doubled picture, as the writers must
    // do it.
    CKDSnapshooter::AddTimeStamp(nullptr, &h, p, length, time, "Cam 3");
    return FromDib(p, h);
}

std::vector<uint8_t> MakeDib32(int width, int height, int seed)
{
    std::vector<uint8_t> dib(static_cast<size_t>(width) * 4 * height);
    for (size_t i = 0; i < dib.size(); ++i)
        dib[i] = static_cast<uint8_t>(i % 4 == 3 ? 0 : (i * 7 + seed * 31 + i / (width * 4)) & 0xFF);
    return dib;
}

// BMP snapshots are what FFmpeg reads as the picture (line-doubled field
// pictures, time stamps, 24 and 32 bits, top-down rows), and never replace
// a file.
TEST(Snapshot, BmpFilesFfmpegReadsAsThePicture)
{
    TempDir dir;
    CKDSnapshooter shooter(nullptr, false, 95);
    shooter.SetFolder(dir.File("bmp"));
    struct Case {
        int width, height, bits;
        const char* time;
        // The height after saving: the two field sizes double to 480 and 576, while the 32-bit
        // case and the top-down 101x-7 case keep theirs. A width of 101 gives 303 bytes per row,
        // padded to 304.
        int savedHeight;
    } cases[] = {
        {720, 240, 24, "12/13/2026 17:30:00", 480},
        {720, 288, 24, nullptr, 576},
        {64, 48, 32, "12/13/2026 17:30:01", 48},
        {101, -7, 24, nullptr, 7},
    };
    std::vector<std::string> names;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits);
        const int rows = c.height < 0 ? -c.height : c.height;
        const std::vector<uint8_t> pic = c.bits == 24 ? MakeDib(c.width, rows, 4) : MakeDib32(c.width, rows, 4);
        BITMAPINFOHEADER h;
        CKDJpgUtil::MakeBitmapInfoHeader(&h, c.width, c.height, c.bits, 0);
        const std::vector<uint8_t> before = pic;
        const std::string path =
            shooter.SnapshotBMP(pic.data(), static_cast<int>(pic.size()), &h, c.time, c.time ? "Cam 3" : nullptr, "");
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(pic, before) << "the caller's picture is not changed";
        EXPECT_EQ(path.rfind(dir.File("bmp/KDS"), 0), 0u) << path;
        EXPECT_EQ(path.substr(path.size() - 4), ".BMP");
        names.push_back(path);
        const dectest::Bgr read = FfmpegReads(path);
        // Expected always asks for doubling; the sizes that aren't doubled pass through unchanged,
        // which matches savedHeight in every case.
        const dectest::Bgr want = Expected(pic, h, true, c.time);
        ASSERT_EQ(read.width, c.width);
        ASSERT_EQ(read.height, c.savedHeight);
        ASSERT_EQ(want.height, c.savedHeight);
        // 99 is the value PsnrBgr is expected to give for identical pictures, so FFmpeg must read
        // the picture exactly.
        EXPECT_EQ(dectest::PsnrBgr(read.data.data(), read.stride, want.data.data(), want.stride, c.width,
                                   c.savedHeight),
                  99)
            << "FFmpeg reads exactly the picture";
    }
    // All four generated names must be distinct.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());

    // A given path that exists is left alone; a new one is written.
    const std::vector<uint8_t> pic = MakeDib(32, 16, 5);
    BITMAPINFOHEADER h;
    CKDJpgUtil::MakeBitmapInfoHeader(&h, 32, 16, 24, 0);
    const auto old = ReadAll(names[0]);
    // An existing given path returns "" and the file is untouched; a new given path is returned
    // exactly as passed.
    EXPECT_EQ(shooter.SnapshotBMP(pic.data(), static_cast<int>(pic.size()), &h, nullptr, nullptr, names[0]), "");
    EXPECT_EQ(ReadAll(names[0]), old);
    const std::string given = dir.File("given.bmp");
    EXPECT_EQ(shooter.SnapshotBMP(pic.data(), static_cast<int>(pic.size()), &h, nullptr, nullptr, given), given);
    EXPECT_EQ(FfmpegReads(given).height, 16);
}

// The static form writes only to its path, stamped but never line-doubled;
// SaveBMPFile writes the header as given and refuses pictures shorter than
// it and files that exist.
TEST(Snapshot, BmpToAPathAndTheFileWriter)
{
    TempDir dir;
    const std::vector<uint8_t> pic = MakeDib(720, 240, 6);
    BITMAPINFOHEADER h;
    CKDJpgUtil::MakeBitmapInfoHeader(&h, 720, 240, 24, 0);
    const std::string path = dir.File("field.bmp");
    // The static form has no folder to fall back on, so an empty path fails.
    EXPECT_FALSE(CKDSnapshooter::SnapshotBMPToPath(nullptr, pic.data(), static_cast<int>(pic.size()), &h, "t", nullptr,
                                                   ""));
    ASSERT_TRUE(CKDSnapshooter::SnapshotBMPToPath(nullptr, pic.data(), static_cast<int>(pic.size()), &h,
                                                  "12/13/2026 17:30:02", "Cam 3", path));
    const dectest::Bgr read = FfmpegReads(path);
    // No doubling is asked for, matching the 240 rows read back.
    const dectest::Bgr want = Expected(pic, h, false, "12/13/2026 17:30:02");
    ASSERT_EQ(read.height, 240) << "no line doubling";
    EXPECT_EQ(dectest::PsnrBgr(read.data.data(), read.stride, want.data.data(), want.stride, 720, 240), 99);
    const auto old = ReadAll(path);
    EXPECT_FALSE(CKDSnapshooter::SnapshotBMPToPath(nullptr, pic.data(), static_cast<int>(pic.size()), &h, nullptr,
                                                   nullptr, path));
    EXPECT_EQ(ReadAll(path), old);

    BITMAPINFOHEADER given;
    // A negative height makes a top-down header; the pixels-per-meter values show that the header
    // fields are written as given.
    CKDJpgUtil::MakeBitmapInfoHeader(&given, 720, -240, 24, 0);
    given.biXPelsPerMeter = 2835;
    given.biYPelsPerMeter = 2835;
    const std::string top = dir.File("top.bmp");
    ASSERT_TRUE(SaveBMPFile(top, pic.data(), static_cast<int>(pic.size()), &given));
    const auto bytes = ReadAll(top);
    // 54 bytes is the 14-byte BMP file header plus the 40-byte BITMAPINFOHEADER. The total size is
    // at offset 2, the pixel offset at 10, biHeight at 22 (14 + 8) and biXPelsPerMeter at 38 (14 +
    // 24).
    ASSERT_EQ(bytes.size(), pic.size() + 54);
    EXPECT_EQ(Le32(bytes, 2), pic.size() + 54);
    EXPECT_EQ(Le32(bytes, 10), 54u);
    EXPECT_EQ(static_cast<int32_t>(Le32(bytes, 22)), -240);
    EXPECT_EQ(Le32(bytes, 38), 2835u);
    const dectest::Bgr topRead = FfmpegReads(top);
    // With a negative height, FromDib takes rows in memory order, so the first row of pic must
    // come out as the top row.
    const dectest::Bgr topWant = FromDib(pic.data(), given);
    ASSERT_EQ(topRead.height, 240);
    EXPECT_EQ(dectest::PsnrBgr(topRead.data.data(), topRead.stride, topWant.data.data(), topWant.stride, 720, 240),
              99);
    EXPECT_FALSE(SaveBMPFile(top, pic.data(), static_cast<int>(pic.size()), &given)) << "never overwritten";
    EXPECT_EQ(ReadAll(top), bytes);
    const std::string cut = dir.File("cut.bmp");
    // One byte short of the picture means failure, and no file is created at all.
    EXPECT_FALSE(SaveBMPFile(cut, pic.data(), static_cast<int>(pic.size()) - 1, &given));
    EXPECT_NE(access(cut.c_str(), F_OK), 0) << "nothing written for a picture shorter than its header";
}

// EncodeSnapshot: the line-doubled, stamped picture as a JPEG in the
// caller's buffer, watermarked when asked; nothing beyond the capacity.
TEST(Snapshot, EncodeSnapshotIntoTheCallersBuffer)
{
    TempDir dir;
    CKDSnapshooter shooter(nullptr, false, 95);
    const std::vector<uint8_t> pic = MakeDib(720, 240, 7);
    const std::vector<uint8_t> before = pic;
    // A 2 MiB buffer, well above what this picture needs.
    std::vector<uint8_t> jpeg(2 * 1024 * 1024);
    const int n = shooter.EncodeSnapshot(pic.data(), static_cast<int>(pic.size()), 720, 240, "12/13/2026 17:30:03",
                                         "Cam 3", jpeg.data(), static_cast<int>(jpeg.size()), true);
    // The return value is the number of JPEG bytes written; 0 means failure.
    ASSERT_GT(n, 0);
    EXPECT_EQ(pic, before);
    jpeg.resize(static_cast<size_t>(n));
    const auto decoded = dectest::ReferenceDecode(AV_CODEC_ID_MJPEG, {jpeg});
    ASSERT_EQ(decoded.size(), 1u);
    ASSERT_EQ(decoded[0].height, 480);
    BITMAPINFOHEADER h;
    CKDJpgUtil::MakeBitmapInfoHeader(&h, 720, 240, 24, 0);
    const dectest::Bgr want = Expected(pic, h, true, "12/13/2026 17:30:03");
    // JPEG is lossy, so 30 dB against the doubled, stamped picture counts as a match.
    EXPECT_GE(dectest::PsnrBgr(decoded[0].data.data(), decoded[0].stride, want.data.data(), want.stride, 720, 480),
              30.0);
    const std::string file = dir.File("encoded.jpg");
    ASSERT_TRUE(WriteAll(file, jpeg));
    CJpegWatermarkCheck check;
    int verdict = 0, result = 1;
    std::unique_ptr<uint8_t[]> out(check.CheckJpegFileEx(file.c_str(), nullptr, nullptr, nullptr, &verdict, &result));
    EXPECT_EQ(verdict, 1);

    // 200 bytes of 0xEE with only 100 offered as capacity. Byte 100 staying 0xEE shows that
    // nothing was written past the capacity when encoding fails with 0.
    std::vector<uint8_t> small(200, 0xEE);
    EXPECT_EQ(shooter.EncodeSnapshot(pic.data(), static_cast<int>(pic.size()), 720, 240, nullptr, nullptr,
                                     small.data(), 100, false),
              0);
    EXPECT_EQ(small[100], 0xEE);
    // A length one byte below 720 * 240 * 3 is refused with 0.
    EXPECT_EQ(shooter.EncodeSnapshot(pic.data(), static_cast<int>(pic.size()) - 1, 720, 240, nullptr, nullptr,
                                     jpeg.data(), static_cast<int>(jpeg.size()), false),
              0)
        << "a picture shorter than its size";
}

TEST(Snapshot, OpeningNeedsANonEmptyFile)
{
    TempDir dir;
    CKDSnapshooter shooter(nullptr, false, 95);
    // A missing file, a zero-length file and a directory must all fail to open.
    EXPECT_FALSE(shooter.OpenSnapshot(dir.File("missing.jpg"), 2));
    ASSERT_TRUE(WriteAll(dir.File("empty.jpg"), {}));
    EXPECT_FALSE(shooter.OpenSnapshot(dir.File("empty.jpg"), 2));
    EXPECT_FALSE(shooter.OpenSnapshot(dir.Path(), 2)) << "a folder";
}

} // namespace
