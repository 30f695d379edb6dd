#include "media_test_support.h"

#include "engine/decode/kdjpgutil.h"
#include "engine/render/kdsnapshooter.h"
#include "engine/render/watermarkfilter.h"

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

using namespace mediatest;

namespace {

TEST(Snapshot, LineDoublingTable)
{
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
        std::unique_ptr<uint8_t[]> owned(out != pic.data() ? out : nullptr);
        EXPECT_EQ(out != pic.data(), c.doubled);
        if (!c.doubled) {
            EXPECT_EQ(h.biHeight, c.height);
            continue;
        }
        const int row = c.width * 3;
        EXPECT_EQ(h.biHeight, c.height * 2);
        EXPECT_EQ(length, row * c.height * 2);
        EXPECT_EQ(h.biSizeImage, static_cast<uint32_t>(length));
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
        const int stride = bits == 24 ? w * 3 : w * 4;
        std::vector<uint8_t> pic(static_cast<size_t>(stride) * h);
        for (size_t i = 0; i < pic.size(); ++i)
            pic[i] = static_cast<uint8_t>(100 + i % 51);
        const std::vector<uint8_t> before = pic;
        BITMAPINFOHEADER hdr;
        CKDJpgUtil::MakeBitmapInfoHeader(&hdr, w, h, bits, 0);

        EXPECT_TRUE(CKDSnapshooter::AddTimeStamp(nullptr, &hdr, pic.data(), static_cast<int>(pic.size()), "", "Cam")
                        .IsEmpty());
        EXPECT_TRUE(CKDSnapshooter::AddTimeStamp(nullptr, &hdr, pic.data(), static_cast<int>(pic.size()), nullptr, "Cam")
                        .IsEmpty());
        EXPECT_EQ(pic, before) << "no time, no stamp";

        const auto box = CKDSnapshooter::AddTimeStamp(nullptr, &hdr, pic.data(), static_cast<int>(pic.size()),
                                                      "12/13/2026 17:30:00", "Cam 1");
        ASSERT_FALSE(box.IsEmpty());
        EXPECT_EQ(box.left, 1);
        EXPECT_EQ(box.top, 1);
        EXPECT_GT(box.right, 100) << "room for the whole text";
        EXPECT_LT(box.bottom, 40);
        int yellow = 0;
        const int bpp = bits / 8;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const size_t at = static_cast<size_t>(h - 1 - y) * stride + x * bpp; // bottom-up rows
                const bool inside = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
                if (!inside) {
                    if (pic[at] != before[at] || pic[at + 1] != before[at + 1] || pic[at + 2] != before[at + 2])
                        FAIL() << "changed outside the box at " << x << "," << y;
                    continue;
                }
                const bool text = pic[at] == 0 && pic[at + 1] == 255 && pic[at + 2] == 255;
                yellow += text;
                if (!text) {
                    EXPECT_EQ(pic[at], before[at] >> 1);
                }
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
    std::vector<uint8_t> pic = {10, 100, 250, 0, 200, 30, 255, 0};
    BITMAPINFOHEADER hdr;
    CKDJpgUtil::MakeBitmapInfoHeader(&hdr, 2, 1, 24, 0);
    ASSERT_TRUE(CKDSnapshooter::ScaleBrightness(nullptr, &hdr, pic.data(), 8, 9, 10));
    EXPECT_EQ(pic, (std::vector<uint8_t>{9, 90, 225, 0, 180, 27, 255, 0}));
    ASSERT_TRUE(CKDSnapshooter::ScaleBrightness(nullptr, &hdr, pic.data(), 8, 2, 1));
    EXPECT_EQ(pic, (std::vector<uint8_t>{18, 180, 255, 0, 255, 54, 255, 0})) << "at most 255; pad untouched";
    EXPECT_FALSE(CKDSnapshooter::ScaleBrightness(nullptr, &hdr, pic.data(), 7, 1, 1)) << "shorter than the picture";
}

TEST(Snapshot, NamesAreUniqueAndFilesNeverOverwritten)
{
    TempDir dir;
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
    EXPECT_NE(a, b);
    for (const std::string& p : {a, b}) {
        EXPECT_EQ(p.rfind(folder + "/KDS", 0), 0u) << p;
        EXPECT_EQ(p.size(), folder.size() + 1 + 3 + 4 + 4) << p;
        EXPECT_EQ(p.substr(p.size() - 4), ".JPG");
    }
    // A given path that exists is left alone.
    const auto old = ReadAll(a);
    EXPECT_EQ(shooter.SnapshotJPEG(pic.data(), static_cast<int>(pic.size()), 64, 48, "x", nullptr, a, false), "");
    EXPECT_EQ(ReadAll(a), old);
    // Without a folder the file lands in the private temporary folder.
    CKDSnapshooter tmp(nullptr, false, 95);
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
    const std::string path = shooter.SnapshotJPEG(pic.data(), static_cast<int>(pic.size()), 720, 240,
                                                  "12/13/2026 17:30:00", "Cam 2", "", true);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(pic, original) << "the caller's picture is not changed";
    CJpegWatermarkCheck check;
    int width = 0, height = 0, verdict = 0, result = 1;
    std::unique_ptr<uint8_t[]> out(check.CheckJpegFileEx(path.c_str(), nullptr, &width, &height, &verdict, &result));
    ASSERT_TRUE(out);
    EXPECT_EQ(width, 720);
    EXPECT_EQ(height, 480) << "line doubled";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(verdict, 1);

    // One changed byte in the picture data fails the check.
    std::vector<uint8_t> jpeg = ReadAll(path);
    jpeg[jpeg.size() / 2] ^= 0x01;
    const std::string bad = dir.File("bad.jpg");
    ASSERT_TRUE(WriteAll(bad, jpeg));
    std::unique_ptr<uint8_t[]> out2(check.CheckJpegFileEx(bad.c_str(), nullptr, nullptr, nullptr, &verdict, &result));
    EXPECT_EQ(verdict, 0);
}

TEST(Snapshot, OpeningNeedsANonEmptyFile)
{
    TempDir dir;
    CKDSnapshooter shooter(nullptr, false, 95);
    EXPECT_FALSE(shooter.OpenSnapshot(dir.File("missing.jpg"), 2));
    ASSERT_TRUE(WriteAll(dir.File("empty.jpg"), {}));
    EXPECT_FALSE(shooter.OpenSnapshot(dir.File("empty.jpg"), 2));
    EXPECT_FALSE(shooter.OpenSnapshot(dir.Path(), 2)) << "a folder";
}

} // namespace
