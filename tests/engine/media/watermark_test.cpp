#include "media_test_support.h"

#include "engine/decode/kdjpgutil.h"
#include "engine/decode/kdwatermark.h"
#include "engine/render/watermarkfilter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <memory>

using namespace mediatest;

namespace {

using Picture = std::unique_ptr<uint8_t[]>;

// A watermarked JPEG of a generated picture.
std::vector<uint8_t> MarkedJpeg(int width, int height, int seed, int quality = 80)
{
    std::vector<uint8_t> dib = MakeDib(width, height, seed);
    std::vector<uint8_t> jpeg(static_cast<size_t>(CKDJpgUtil::JpegBound(width, height) + KDWatermark::kGrowth));
    const int n = CKDJpgUtil::EncodeJPEGFrame(dib.data(), static_cast<int>(dib.size()), width, height, jpeg.data(),
                                              static_cast<int>(jpeg.size()), quality, true);
    jpeg.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return jpeg;
}

struct Decoded {
    Picture pixels;
    BITMAPINFOHEADER header;
    int size = 0;
};

Decoded Decode(const std::vector<uint8_t>& jpeg)
{
    Decoded d;
    d.pixels.reset(CKDJpgUtil::DecodeJPEG(jpeg.data(), static_cast<int>(jpeg.size()), &d.header, &d.size));
    return d;
}

int Check(CWatermarkFilter& filter, Decoded& d, const std::vector<uint8_t>& jpeg)
{
    return filter.Process(d.header.biWidth, d.header.biHeight, 0, static_cast<uint32_t>(d.size), d.pixels.get(),
                          static_cast<uint32_t>(jpeg.size()), jpeg.data());
}

TEST(Watermark, BlockGeometryTable)
{
    struct Case {
        int width, height, block;
        KDWatermark::BlockRect rect;
    } cases[] = {
        {640, 480, 0, {0, 0, 32, 32}},      {640, 480, 19, {608, 0, 32, 32}},
        {640, 480, 280, {0, 448, 32, 32}},  {640, 480, 299, {608, 448, 32, 32}},
        {650, 485, 0, {0, 0, 32, 32}},      {650, 485, 19, {608, 0, 42, 32}},
        {650, 485, 280, {0, 448, 32, 37}},  {650, 485, 299, {608, 448, 42, 37}},
        {19, 14, 0, {0, 0, 0, 0}},          {19, 14, 299, {0, 0, 19, 14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " block " << c.block);
        const KDWatermark::BlockRect r = KDWatermark::BlockGeometry(c.block, c.width, c.height);
        EXPECT_EQ(r.x, c.rect.x);
        EXPECT_EQ(r.y, c.rect.y);
        EXPECT_EQ(r.width, c.rect.width);
        EXPECT_EQ(r.height, c.rect.height);
    }
    EXPECT_EQ(KDWatermark::BlockOfPixel(649, 484, 650, 485), 299);
    EXPECT_EQ(KDWatermark::BlockOfPixel(639, 0, 650, 485), 19);
}

TEST(Watermark, BlockValueFollowsTheDefinition)
{
    // One 3-byte pixel per block (20 x 15 picture): word XOR word XOR square.
    std::vector<uint8_t> pic(20 * 3 * 15);
    for (size_t i = 0; i < pic.size(); ++i)
        pic[i] = static_cast<uint8_t>(i * 37 + 5);
    KDWatermark::PictureView v{pic.data(), pic.size(), 20, 15, 3, 60};
    uint16_t values[KDWatermark::kBlocks] = {};
    ASSERT_TRUE(WatermarkBlockDigest(1, 1, v, values, true, false));
    for (int block : {0, 7, 299}) {
        const uint8_t* p = pic.data() + (block / 20) * 60 + (block % 20) * 3;
        const uint16_t words = static_cast<uint16_t>((p[0] | p[1] << 8) ^ (p[1] | p[2] << 8));
        const uint16_t square = static_cast<uint16_t>(p[0] * p[0]); // channel counter 0 for the first pixel
        EXPECT_EQ(values[block], words ^ square) << "block " << block;
    }
    // Height 0: no blocks, passes.
    KDWatermark::PictureView empty{pic.data(), pic.size(), 20, 0, 3, 60};
    EXPECT_TRUE(WatermarkBlockDigest(1, 0, empty, values, false, false));
    // Layouts that cannot be walked safely fail without touching anything.
    for (KDWatermark::PictureView bad : {KDWatermark::PictureView{pic.data(), pic.size(), 20, 15, 2, 60},
                                         KDWatermark::PictureView{pic.data(), pic.size(), 21, 15, 3, 60},
                                         KDWatermark::PictureView{pic.data(), pic.size() - 1, 20, 15, 3, 60}})
        EXPECT_FALSE(WatermarkBlockDigest(1, 1, bad, values, true, false));
}

// The block values as the definition reads, pixel by pixel.
std::vector<uint16_t> ReferenceDigest(const KDWatermark::PictureView& v)
{
    std::vector<uint16_t> out;
    for (int block = 0; block < KDWatermark::kBlocks; ++block) {
        const KDWatermark::BlockRect r = KDWatermark::BlockGeometry(block, v.width, v.height);
        uint16_t words = 0, squares = 0;
        int channel = -1;
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x) {
                const uint8_t* p = v.data + static_cast<size_t>(y) * v.pitch + static_cast<size_t>(x) * v.bytesPerPixel;
                words ^= static_cast<uint16_t>(p[0] | (p[1] << 8));
                words ^= static_cast<uint16_t>(p[1] | (p[2] << 8));
                channel = (channel + 1) % v.bytesPerPixel;
                squares ^= static_cast<uint16_t>(p[channel] * p[channel]);
            }
        out.push_back(words ^ squares);
    }
    return out;
}

TEST(Watermark, BlockValuesEqualThePixelByPixelDefinition)
{
    struct Case {
        int width, height, bpp, pitch;
    } cases[] = {{720, 480, 3, 2160}, {720, 576, 4, 2880}, {650, 485, 3, 1952}, {651, 487, 4, 2608},
                 {19, 14, 3, 60},     {41, 31, 3, 124},    {8, 30, 4, 32},      {1283, 17, 3, 3852}};
    uint32_t seed = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bpp);
        std::vector<uint8_t> pic(static_cast<size_t>(c.pitch) * c.height);
        for (uint8_t& b : pic) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<uint8_t>(seed >> 24);
        }
        const KDWatermark::PictureView v{pic.data(), pic.size(), c.width, c.height, c.bpp, c.pitch};
        uint16_t values[KDWatermark::kBlocks] = {};
        ASSERT_TRUE(WatermarkBlockDigest(c.width / 20, c.height / 15, v, values, true, false));
        EXPECT_EQ(std::vector<uint16_t>(values, values + KDWatermark::kBlocks), ReferenceDigest(v));
        EXPECT_TRUE(WatermarkBlockDigest(c.width / 20, c.height / 15, v, values, false, false));
    }
}

TEST(Watermark, EmbedThenCheckAndOneChangedPixelFailsExactlyItsBlock)
{
    struct Case {
        int width, height, x, y;
    } cases[] = {{640, 480, 100, 100}, {650, 485, 645, 482}, {650, 485, 620, 10}, {64, 48, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        std::vector<uint8_t> plain(static_cast<size_t>(CKDJpgUtil::JpegBound(c.width, c.height)));
        std::vector<uint8_t> dib = MakeDib(c.width, c.height, 3);
        const int n = CKDJpgUtil::EncodeJPEGFrame(dib.data(), static_cast<int>(dib.size()), c.width, c.height,
                                                  plain.data(), static_cast<int>(plain.size()), 80, false);
        const std::vector<uint8_t> jpeg = MarkedJpeg(c.width, c.height, 3);
        ASSERT_EQ(static_cast<int>(jpeg.size()), n + 604) << "604 bytes longer";
        EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + n - 2, jpeg.begin())) << "the picture bytes unchanged";
        EXPECT_EQ(jpeg[jpeg.size() - 606], 0xFF);
        EXPECT_EQ(jpeg[jpeg.size() - 605], 0xFE);
        EXPECT_EQ(jpeg[jpeg.size() - 604], 0x02);
        EXPECT_EQ(jpeg[jpeg.size() - 603], 0x5A);
        EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
        EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);

        CWatermarkFilter filter;
        ASSERT_TRUE(filter.Initialize());
        Decoded d = Decode(jpeg);
        ASSERT_TRUE(d.pixels);
        EXPECT_EQ(Check(filter, d, jpeg), 1);
        EXPECT_TRUE(filter.GetFailedBlocks().empty());

        const int pitch = d.size / d.header.biHeight;
        d.pixels[static_cast<size_t>(c.y) * pitch + c.x * 3] ^= 0x10;
        const std::vector<uint8_t> before(d.pixels.get(), d.pixels.get() + d.size);
        filter.SetCheckMode(true);
        EXPECT_EQ(Check(filter, d, jpeg), 0);
        const int block = KDWatermark::BlockOfPixel(c.x, c.y, c.width, c.height);
        ASSERT_EQ(filter.GetFailedBlocks(), std::vector<int>{block});
        // Check mode marked that block and nothing else.
        const KDWatermark::BlockRect r = KDWatermark::BlockGeometry(block, c.width, c.height);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const size_t at = static_cast<size_t>(y) * pitch + x * 3;
                const bool inside = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
                const uint8_t want0 = inside ? (before[at] == 0 ? 1 : 0) : before[at];
                const uint8_t want2 = before[at + 2];
                if (d.pixels[at] != want0 || d.pixels[at + 2] != want2)
                    FAIL() << "pixel " << x << "," << y << (inside ? " inside" : " outside");
            }
        }
    }
}

TEST(Watermark, StandardDecodersIgnoreTheTagAndReencodedCopyFails)
{
    TempDir dir;
    const std::vector<uint8_t> jpeg = MarkedJpeg(320, 240, 5);
    ASSERT_FALSE(jpeg.empty());
    const std::string path = dir.File("marked.jpg");
    ASSERT_TRUE(WriteAll(path, jpeg));
    // FFmpeg's decoder reads the picture and ignores the comment.
    EXPECT_TRUE(RunCommand("ffmpeg -v error -nostdin -i '" + path + "' -f null - 2>" + dir.File("err.txt")));
    EXPECT_TRUE(ReadAll(dir.File("err.txt")).empty());

    // FFmpeg re-encodes the picture and we put the original tag on it.
    const std::string copy = dir.File("copy.jpg");
    ASSERT_TRUE(RunCommand("ffmpeg -v error -nostdin -y -i '" + path + "' -q:v 3 '" + copy + "'"));
    std::vector<uint8_t> reencoded = ReadAll(copy);
    ASSERT_GT(reencoded.size(), 2u);
    reencoded.resize(reencoded.size() - 2);
    reencoded.insert(reencoded.end(), jpeg.end() - 606, jpeg.end());
    CWatermarkFilter filter;
    ASSERT_TRUE(filter.Initialize());
    Decoded d = Decode(reencoded);
    ASSERT_TRUE(d.pixels);
    EXPECT_EQ(Check(filter, d, reencoded), 0);
    EXPECT_GT(filter.GetFailedBlocks().size(), 10u);
}

// JPEG files that are not what they claim: the check never crashes, never
// reads outside the picture and passes none of them.
TEST(Watermark, CraftedJpegFilesTable)
{
    TempDir dir;
    const std::vector<uint8_t> good = MarkedJpeg(160, 120, 9);
    const std::vector<uint8_t> thumb = MarkedJpeg(32, 16, 2);
    auto sof0 = [](std::vector<uint8_t> j, int h, int w) {
        for (size_t i = 2; i + 8 < j.size(); ++i) {
            if (j[i] == 0xFF && j[i + 1] == 0xC0) {
                j[i + 5] = static_cast<uint8_t>(h >> 8);
                j[i + 6] = static_cast<uint8_t>(h);
                j[i + 7] = static_cast<uint8_t>(w >> 8);
                j[i + 8] = static_cast<uint8_t>(w);
                break;
            }
        }
        return j;
    };
    // The main picture behind an APP1 segment that holds a whole thumbnail:
    // the first SOF0 in the file is the thumbnail's.
    std::vector<uint8_t> withThumb = {0xFF, 0xD8, 0xFF, 0xE1};
    const size_t app1 = thumb.size() + 2;
    withThumb.push_back(static_cast<uint8_t>(app1 >> 8));
    withThumb.push_back(static_cast<uint8_t>(app1));
    withThumb.insert(withThumb.end(), thumb.begin(), thumb.end());
    withThumb.insert(withThumb.end(), good.begin() + 2, good.end());

    std::vector<uint8_t> noTag = good;
    noTag.erase(noTag.end() - 606, noTag.end() - 2);
    std::vector<uint8_t> cut = good;
    cut.resize(cut.size() - 300); // the tag cut short, the EOI gone
    std::vector<uint8_t> tiny(good.begin(), good.begin() + 500);
    tiny.push_back(0xFF);
    tiny.push_back(0xD9);

    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        int result;
        int width;
    } cases[] = {
        {"intact", good, 0, 160},
        {"thumbnail first", withThumb, 0, 160},
        {"SOF0 height 0", sof0(good, 0, 160), CWatermarkFilter::kCannotDecode, 0},
        {"SOF0 huge", sof0(good, 0xFFF0, 0xFFF0), CWatermarkFilter::kCannotDecode, 0},
        {"SOF0 smaller than the data", sof0(good, 8, 8), -1, 8},
        {"no tag", noTag, -1, 160},
        {"tag cut short", cut, -1, 160},
        {"shorter than a tag", tiny, CWatermarkFilter::kCannotDecode, 0},
        {"empty", {}, CWatermarkFilter::kCannotRead, 0},
        {"garbage", std::vector<uint8_t>(2000, 0xFF), CWatermarkFilter::kCannotDecode, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("crafted.jpg");
        ASSERT_TRUE(WriteAll(path, c.data));
        CJpegWatermarkCheck check;
        int size = -1, width = -1, height = -1, verdict = -1, result = 99;
        Picture pic(check.CheckJpegFileEx(path.c_str(), &size, &width, &height, &verdict, &result));
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(verdict, c.result == 0 ? 1 : 0);
        EXPECT_EQ(pic != nullptr, c.result >= -1);
        if (pic) {
            EXPECT_EQ(width, c.width);
        }
    }
    CJpegWatermarkCheck check;
    int verdict = -1, result = 0;
    EXPECT_EQ(check.CheckJpegFileEx(dir.File("missing.jpg").c_str(), nullptr, nullptr, nullptr, &verdict, &result),
              nullptr);
    EXPECT_EQ(result, CWatermarkFilter::kCannotOpen);
    EXPECT_EQ(verdict, 0);

    // A FIFO named like a picture is refused at once; nobody ever writes to it.
    const std::string fifo = dir.File("fifo.jpg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    result = 0;
    EXPECT_EQ(check.CheckJpegFileEx(fifo.c_str(), nullptr, nullptr, nullptr, &verdict, &result), nullptr);
    EXPECT_EQ(result, CWatermarkFilter::kCannotRead);
}

TEST(Watermark, NoTagMarksEverythingAndShortDataMarksNothing)
{
    const std::vector<uint8_t> good = MarkedJpeg(64, 48, 4);
    std::vector<uint8_t> noTag = good;
    noTag.erase(noTag.end() - 606, noTag.end() - 2);
    Decoded d = Decode(good);
    ASSERT_TRUE(d.pixels);
    const std::vector<uint8_t> before(d.pixels.get(), d.pixels.get() + d.size);

    CWatermarkFilter filter;
    ASSERT_TRUE(filter.Initialize());
    filter.SetCheckMode(true);
    int calls = 0, last = -1;
    struct Ctx {
        int* calls;
        int* last;
    } ctx{&calls, &last};
    filter.SetCallback(
        [](void* p, uint8_t*, uint32_t, int, int, int result) {
            auto* c = static_cast<Ctx*>(p);
            ++*c->calls;
            *c->last = result;
        },
        &ctx);
    EXPECT_EQ(Check(filter, d, noTag), 0);
    EXPECT_EQ(filter.GetFailureReason(), "no watermark");
    EXPECT_NE(d.pixels[0], before[0]);
    EXPECT_NE(d.pixels[static_cast<size_t>(d.size) - 64 * 3 + 3], before[static_cast<size_t>(d.size) - 64 * 3 + 3]);

    Decoded d2 = Decode(good);
    const std::vector<uint8_t> shortData(good.begin(), good.begin() + 605);
    EXPECT_EQ(Check(filter, d2, shortData), 0);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), d2.pixels.get())) << "nothing marked";
    EXPECT_EQ(filter.Process(64, 48, 0, 10, nullptr, 10, good.data()), 0);
    // A picture too small for its claimed size is refused, not walked.
    EXPECT_EQ(filter.Process(64, 48, 0, 64 * 48 * 2, d2.pixels.get(), static_cast<uint32_t>(good.size()), good.data()), 0);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(last, 0);
}

TEST(Watermark, RegisteredUnderItsShortName)
{
    RegisterWatermarkFilter();
    const CKDRenderFilterClass* cls = CKDRenderFilterClass::FindByShortName("Watermark");
    ASSERT_NE(cls, nullptr);
    std::unique_ptr<CKDRenderFilter> f(cls->CreateObject());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->GetRenderFilterClass(), &CWatermarkFilter::classCWatermarkFilter);
}

TEST(Watermark, TinyAndThirtyTwoBitPicturesAreWatermarked)
{
    TempDir dir;
    // A 2 x 2 picture compresses to more than its 16 raw bytes.
    for (int bits : {24, 32}) {
        SCOPED_TRACE(bits);
        for (auto [w, h] : {std::pair{2, 2}, std::pair{33, 17}}) {
            const int stride = bits == 24 ? (w * 3 + 3) & ~3 : w * 4;
            std::vector<uint8_t> pic(static_cast<size_t>(stride) * h);
            for (size_t i = 0; i < pic.size(); ++i)
                pic[i] = static_cast<uint8_t>(i * 11);
            const std::vector<uint8_t> original = pic;
            BITMAPINFOHEADER hdr;
            CKDJpgUtil::MakeBitmapInfoHeader(&hdr, w, h, bits, 0);
            const std::string path = dir.File("tiny" + std::to_string(bits) + "_" + std::to_string(w) + ".jpg");
            ASSERT_TRUE(CKDJpgUtil::SaveJPG(path, &hdr, pic.data(), static_cast<int>(pic.size()), 95, true));
            EXPECT_EQ(pic, original) << "the caller's picture is not changed";
            CJpegWatermarkCheck check;
            int verdict = 0, result = 1;
            Picture out(check.CheckJpegFileEx(path.c_str(), nullptr, nullptr, nullptr, &verdict, &result));
            EXPECT_EQ(result, 0);
            EXPECT_EQ(verdict, 1);
            EXPECT_FALSE(CKDJpgUtil::SaveJPG(path, &hdr, pic.data(), static_cast<int>(pic.size()), 95, true))
                << "an existing file is never overwritten";
        }
    }
}

} // namespace
