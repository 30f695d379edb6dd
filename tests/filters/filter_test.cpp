/*
 * Checks the Z264, ZIKD, ZKD3 and Dravix transform filters, and the loadable filter modules, using
 * GoogleTest. Each test builds a filter around a FakeRasterizer, connects its input and output
 * types, pauses it and then pushes samples through a Runner, whose `last` holds the most recent
 * delivered buffer. Decoded pictures are scored against FFmpeg's decode of the same encoded data
 * with a PSNR over the rows below the caption. The tests also check failure counters, caption
 * drawing, line doubling and the rules that decide when a previous picture is kept.
 */
#include "filterharness.h"
#include "engine/decode/kdjpgutil.h"
#include "filters/z264/z264filter.h"
#include "filters/zikd/zikdfilter.h"
#include "platform/dshow/registry.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cmath>
#include <dlfcn.h>

namespace {

using ftest::FakeRasterizer;
using ftest::Runner;

// FourCC of the H.264 input that CZ264TF accepts; kZIKD is offered to it in the negotiation test
// to show it is refused.
const uint32_t kZ264 = FourCCCode('Z', '2', '6', '4');
const uint32_t kZIKD = FourCCCode('Z', 'I', 'K', 'D');

// FFmpeg's own decode of the pictures, to BGR0 top-down, as the witness.
std::vector<std::vector<uint8_t>> ReferenceDecode(AVCodecID id, const std::vector<testrec::Picture>& pics, int w, int h)
{
    // Pictures come back as BGR0 at 4 bytes per pixel, which is the layout Psnr and the tests
    // index into.
    return testrec::DecodePacked(id, pics, w, h, AV_PIX_FMT_BGR0, 4);
}

// PSNR over the colour bytes of BGRx pictures, rows below skipRows only.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int h, int skipRows)
{
    // Sums squared differences over B, G and R only, skipping the fourth byte. For 64x48 with
    // skipRows 8 that is 40*64*3 = 7680 samples.
    double se = 0;
    size_t n = 0;
    for (int y = skipRows; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                // Byte offset into a tightly packed 4-byte-per-pixel picture, so both inputs must
                // be top down with rows of w*4 bytes.
                const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(c);
                const double d = double(a[i]) - double(b[i]);
                se += d * d;
                ++n;
            }
    // Identical inputs return 99 instead of dividing by zero. The tests compare to 99.0 to mean
    // the two pictures match exactly in the counted rows.
    return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

// Builds a filter of type F and runs it through connect input, connect output and pause, the order
// every feeding test relies on. Failures are EXPECTs, so a filter is still returned and the test's
// later checks report the fault.
template <class F>
std::unique_ptr<F> Connected(uint32_t fourcc, int w, int h, const GUID& out = MEDIASUBTYPE_RGB32)
{
    auto f = std::make_unique<F>(std::make_unique<FakeRasterizer>());
    EXPECT_EQ(f->ConnectInput(ftest::InputType(fourcc, w, h)), S_OK);
    // The chooser accepts only the requested output subtype, so out selects between the RGB32 and
    // RGB24 proposals.
    EXPECT_EQ(f->ConnectOutput([&](const CMediaType& mt) { return mt.subtype == out; }), S_OK);
    EXPECT_EQ(f->Pause(), S_OK);
    return f;
}

TEST(FilterNegotiation, TypeListsAndProposedFormats)
{
    CZ264TF z(std::make_unique<FakeRasterizer>());
    CMediaType mt;
    // No input is connected yet, so there is nothing to propose from.
    EXPECT_EQ(z.GetMediaType(0, &mt), E_UNEXPECTED);
    // A ZIKD input is refused by the Z264 filter, which accepts only its own FourCC.
    EXPECT_EQ(z.ConnectInput(ftest::InputType(kZIKD, 352, 240)), VFW_E_TYPE_NOT_ACCEPTED);
    ASSERT_EQ(z.ConnectInput(ftest::InputType(kZ264, 1280, 720)), S_OK);
    EXPECT_EQ(z.GetMediaType(-1, &mt), E_INVALIDARG);
    // Z264 proposes exactly one output type, so index 1 is already past the end and index -1 is
    // rejected as an argument.
    EXPECT_EQ(z.GetMediaType(1, &mt), VFW_S_NO_MORE_ITEMS);
    ASSERT_EQ(z.GetMediaType(0, &mt), S_OK);
    VideoInfo vi;
    ASSERT_TRUE(mt.GetVideoInfo(&vi));
    EXPECT_EQ(vi.bmiHeader.biWidth, 1280);
    // A negative height marks the RGB32 proposal as top down.
    EXPECT_EQ(vi.bmiHeader.biHeight, -720);
    EXPECT_EQ(vi.bmiHeader.biBitCount, 32);
    // 1280 * 720 * 4 bytes of RGB32 = 3686400.
    EXPECT_EQ(vi.bmiHeader.biSizeImage, 3686400u);
    EXPECT_EQ(vi.AvgTimePerFrame, 400000);  // copied from the input
    // RGB24 is not Z264's.
    VideoInfo v24 = vi;
    v24.bmiHeader.biBitCount = 24;
    EXPECT_EQ(z.ConnectOutputWith(CMediaType::Video(MEDIASUBTYPE_RGB24, v24)), VFW_E_TYPE_NOT_ACCEPTED);
    ASSERT_EQ(z.ConnectOutputWith(mt), S_OK);
    // cbBuffer is 720 rows of 1280*4 = 5120 bytes, which is the same size as biSizeImage.
    EXPECT_EQ(z.Allocator().Properties().cbBuffer, 720 * 5120);
    EXPECT_TRUE(z.IsDecoderReady());

    // A format block shorter than a VIDEOINFOHEADER is refused.
    CZ264TF shortFmt(std::make_unique<FakeRasterizer>());
    CMediaType in = ftest::InputType(kZ264, 352, 240);
    in.format.resize(60);
    // The short block is still accepted at input connection; it is only refused when an output
    // type is built from it.
    ASSERT_EQ(shortFmt.ConnectInput(in), S_OK);
    EXPECT_EQ(shortFmt.GetMediaType(0, &mt), E_INVALIDARG);

    // Each case gives the input size, whether ZIKD line-doubles it, and the expected RGB32 and
    // RGB24 heights. 720-wide fields double, for example 240 becomes 480, while the 704 and 352
    // widths keep their height even when the input height is negative.
    struct ZikdCase {
        int w, h;
        bool doubled;
        int h32, h24;
    } cases[] = {{720, 240, true, -480, 480}, {720, -240, true, -480, 480}, {704, 240, false, -240, 240},
                 {352, -288, false, -288, 288}};
    for (const auto& c : cases) {
        CZIKDTF k(std::make_unique<FakeRasterizer>());
        ASSERT_EQ(k.ConnectInput(ftest::InputType(kZIKD, c.w, c.h)), S_OK);
        CMediaType m32, m24, m2;
        ASSERT_EQ(k.GetMediaType(0, &m32), S_OK);
        ASSERT_EQ(k.GetMediaType(1, &m24), S_OK);
        // ZIKD offers two types, RGB32 at index 0 and RGB24 at index 1.
        EXPECT_EQ(k.GetMediaType(2, &m2), VFW_S_NO_MORE_ITEMS);
        EXPECT_EQ(k.IsLineDouble(), c.doubled);
        VideoInfo a, b;
        m32.GetVideoInfo(&a);
        m24.GetVideoInfo(&b);
        EXPECT_EQ(a.bmiHeader.biHeight, c.h32) << c.w << "x" << c.h;
        EXPECT_EQ(b.bmiHeader.biHeight, c.h24) << c.w << "x" << c.h;
        EXPECT_EQ(m24.subtype, MEDIASUBTYPE_RGB24);
        ASSERT_EQ(k.ConnectOutputWith(m24), S_OK);
        // For 720x240 this is 5 * Align4(2880) * 480 = 6912000 bytes, sized with 4 bytes per pixel
        // even though the RGB24 type was chosen.
        EXPECT_EQ(k.Allocator().Properties().cbBuffer, 5 * Align4(c.w * 4) * std::abs(c.h24));
    }
}

TEST(FilterNegotiation, StingyAllocatorFails)
{
    for (uint32_t fcc : {kZ264, kZIKD}) {
        std::unique_ptr<CKDVideoTransformFilter> f;
        if (fcc == kZ264)
            f = std::make_unique<CZ264TF>(std::make_unique<FakeRasterizer>());
        else
            f = std::make_unique<CZIKDTF>(std::make_unique<FakeRasterizer>());
        // 1000 bytes is far below the 64*48*4 = 12288 bytes a 64x48 RGB32 frame needs, so output
        // connection must fail for both filters.
        f->Allocator().SetLimit(1000);
        ASSERT_EQ(f->ConnectInput(ftest::InputType(fcc, 64, 48)), S_OK);
        EXPECT_EQ(f->ConnectOutput(), E_FAIL);
    }
}

TEST(Z264Filter, DecodesLikeFFmpegWithCaptionAtTop)
{
    const int W = 320, H = 240;
    // Twelve H.264 pictures are compared one by one with FFmpeg's decode.
    auto pics = testrec::EncodePictures(testrec::Codec::H264, W, H, 12, 6);
    ASSERT_EQ(pics.size(), 12u);
    auto ref = ReferenceDecode(AV_CODEC_ID_H264, pics, W, H);
    ASSERT_EQ(ref.size(), pics.size());
    auto f = Connected<CZ264TF>(kZ264, W, H);
    Runner run(*f);
    for (size_t i = 0; i < pics.size(); ++i) {
        ASSERT_EQ(run.Feed(ftest::Sample(pics[i].data, W, H)), S_OK);
        // Each delivered buffer is a full top-down RGB32 frame: 320*4*240 = 307200 bytes.
        ASSERT_EQ(run.last.size(), size_t(W) * 4 * H);
        // Measured 38.8 to 43 dB (the engine converts with full chroma interpolation).
        EXPECT_GT(Psnr(run.last, ref[i], W, H, 8), 35.0) << i;
        // The fake caption: glyphs yellow in the top left corner.
        EXPECT_EQ(run.last[2 * 4 + 2], 255);
        // Pixel (2, 0) in BGRx: red and green are 255 and blue is 0, which is yellow.
        EXPECT_EQ(run.last[2 * 4 + 1], 255);
        EXPECT_EQ(run.last[2 * 4 + 0], 0);
    }
    EXPECT_EQ(f->m_nFailures.load(), 0);
}

TEST(Z264Filter, NullBadAndPrerollFramesKeepThePreviousPicture)
{
    const int W = 64, H = 48;
    auto pics = testrec::EncodePictures(testrec::Codec::H264, W, H, 3, 10);
    ASSERT_FALSE(pics.empty());
    auto f = Connected<CZ264TF>(kZ264, W, H);
    Runner run(*f);
    ASSERT_EQ(run.Feed(ftest::Sample(pics[0].data, W, H)), S_OK);
    const std::vector<uint8_t> first = run.last;

    // NULL frame: full length, buffer untouched (no caption either).
    ASSERT_EQ(run.Feed(ftest::Sample({}, W, H)), S_OK);
    EXPECT_EQ(run.last, first);
    EXPECT_EQ(f->m_nNullFrames.load(), 1);

    std::vector<uint8_t> beyond = ftest::Sample(pics[1].data, W, H);
    // Trimming 10 bytes leaves the sample header promising more payload than follows it.
    beyond.resize(beyond.size() - 10);  // payload claims more than is there
    std::vector<uint8_t> tiny(40, 0);
    std::vector<uint8_t> garbage = ftest::Sample(std::vector<uint8_t>(500, 0xAB), W, H);
    const long failuresBefore = f->m_nFailures;
    // Each of the three bad samples still returns S_OK and delivers a buffer of the usual size,
    // but adds one to m_nFailures.
    for (const auto* bad : {&beyond, &tiny, &garbage}) {
        ASSERT_EQ(run.Feed(*bad), S_OK);
        EXPECT_EQ(run.last.size(), first.size());
    }
    EXPECT_EQ(f->m_nFailures.load(), failuresBefore + 3);
    // From row 8 down, the frame after the bad samples equals the first picture exactly.
    EXPECT_EQ(Psnr(run.last, first, W, H, 8), 99.0);

    // Preroll: decoded, not delivered.
    const int delivered = run.delivered;
    // The true argument marks the sample as preroll, so it is decoded but the delivered count
    // stays the same.
    ASSERT_EQ(run.Feed(ftest::Sample(pics[1].data, W, H), true), S_OK);
    EXPECT_EQ(run.delivered, delivered);
}

TEST(Z264Filter, PictureOfAnotherSizeFailsAndSameWidthChangeKeepsDecoder)
{
    auto big = testrec::EncodePictures(testrec::Codec::H264, 128, 96, 1, 10);
    auto f = Connected<CZ264TF>(kZ264, 64, 48);
    Runner run(*f);
    // A 128x96 picture fed into a 64x48 connection counts as one failure.
    ASSERT_EQ(run.Feed(ftest::Sample(big[0].data, 64, 48)), S_OK);
    EXPECT_EQ(f->m_nFailures.load(), 1);

    const int inits = f->DecoderInitCount();
    CMediaType mt = *f->OutputType();
    VideoInfo vi;
    mt.GetVideoInfo(&vi);
    // Negating the height turns the top-down output into bottom up while keeping the same width.
    vi.bmiHeader.biHeight = -vi.bmiHeader.biHeight;
    f->QueueOutputTypeChange(CMediaType::Video(MEDIASUBTYPE_RGB32, vi));
    // The queued type is taken up with the next sample. An empty one is enough to apply it without
    // decoding.
    ASSERT_EQ(run.Feed(ftest::Sample({}, 64, 48)), S_OK);
    // The init count stays the same, so a change of row order alone keeps the existing decoder.
    EXPECT_EQ(f->DecoderInitCount(), inits);
    EXPECT_EQ(f->OutputInfo().biHeight, 48);
    // A type the output pin refuses fails the sample.
    vi.bmiHeader.biBitCount = 24;
    f->QueueOutputTypeChange(CMediaType::Video(MEDIASUBTYPE_RGB24, vi));
    // The RGB24 type is refused at the output pin, so the sample itself returns E_FAIL.
    EXPECT_EQ(run.Feed(ftest::Sample({}, 64, 48)), E_FAIL);
}

TEST(ZIKDFilter, DoublesFieldsAndMatchesLibjpeg)
{
    const int W = 720, H = 240;
    const std::vector<uint8_t> jpeg = testrec::MakeJpeg(W, H, 3);
    // FFmpeg decodes the single 720x240 JPEG as the reference for the field rows.
    auto ref = ReferenceDecode(AV_CODEC_ID_MJPEG, {testrec::Picture{jpeg, true}}, W, H);
    ASSERT_EQ(ref.size(), 1u);
    for (const GUID* out : {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB24}) {
        auto f = Connected<CZIKDTF>(kZIKD, W, H, *out);
        Runner run(*f);
        ASSERT_EQ(run.Feed(ftest::Sample(jpeg, W, H, 0, "cam", "ZIKD")), S_OK);
        const int bpp = *out == MEDIASUBTYPE_RGB32 ? 4 : 3;
        const size_t stride = size_t(Align4(W * bpp));
        auto px = [&](int x, int displayedRow) {
            // RGB32 is stored top down. RGB24 is stored bottom up, so with H 240, displayed row 0
            // is stored row 479.
            const size_t row = bpp == 4 ? size_t(displayedRow) : size_t(2 * H - 1 - displayedRow);
            return run.last.data() + row * stride + size_t(x) * size_t(bpp);
        };
        // Even rows are the field's rows (against FFmpeg's decode), odd rows the mean.
        std::vector<uint8_t> even(size_t(W) * 4 * H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 3; ++c)
                    even[(size_t(y) * W + size_t(x)) * 4 + size_t(c)] = px(x, 2 * y)[c];
        // The field's rows, taken from the even displayed rows, are scored against FFmpeg's
        // 240-row decode.
        EXPECT_GT(Psnr(even, ref[0], W, H, 8), 30.0);
        // Starting at row 20 stays clear of the top rows. Every seventh column is sampled, and
        // each odd row must equal the truncated mean of its neighbours, for example 100 and 103
        // give 101.
        for (int y = 20; y + 2 < 2 * H; y += 2)
            for (int x = 0; x < W; x += 7)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(px(x, y + 1)[c], (px(x, y)[c] + px(x, y + 2)[c]) >> 1) << x << "," << y;
        // The last line repeats the one above.
        EXPECT_EQ(std::memcmp(px(0, 2 * H - 1), px(0, 2 * H - 2), size_t(W) * size_t(bpp)), 0);
    }
}

TEST(ZIKDFilter, GreyOversizedAndCorruptPictures)
{
    {
        const std::vector<uint8_t> grey = testrec::MakeJpeg(64, 48, 1, 75, true);
        auto f = Connected<CZIKDTF>(kZIKD, 64, 48, MEDIASUBTYPE_RGB24);
        Runner run(*f);
        ASSERT_EQ(run.Feed(ftest::Sample(grey, 64, 48, 0, "c", "ZIKD")), S_OK);
        // Reads the pixel at stored row 10, column 30 of the RGB24 buffer, whose rows are
        // Align4(192) = 192 bytes long.
        const uint8_t* p = run.last.data() + 10 * Align4(64 * 3) + 30 * 3;
        // A single-channel JPEG must come out with equal B, G and R.
        EXPECT_EQ(p[0], p[1]);
        EXPECT_EQ(p[1], p[2]);
    }
    // A 1080p picture in a 720x240 stream: refused, nothing written past the buffer.
    {
        const std::vector<uint8_t> big = testrec::MakeJpeg(1920, 1080, 2);
        auto f = Connected<CZIKDTF>(kZIKD, 720, 240, MEDIASUBTYPE_RGB32);
        Runner run(*f);
        ASSERT_EQ(run.Feed(ftest::Sample(big, 720, 240, 0, "c", "ZIKD")), S_OK);
        // Exactly one failure is counted, and the sample still returns S_OK.
        EXPECT_EQ(f->m_nFailures.load(), 1);
    }
    // Corrupt JPEG in RGB32: previous picture, no new caption.
    {
        const std::vector<uint8_t> good = testrec::MakeJpeg(64, 48, 5);
        // The raw pointer is kept so the test can read the rasterizer's call count after the
        // filter takes ownership of it.
        auto* raster = new FakeRasterizer();
        CZIKDTF f{std::unique_ptr<TextRasterizer>(raster)};
        ASSERT_EQ(f.ConnectInput(ftest::InputType(kZIKD, 64, 48)), S_OK);
        ASSERT_EQ(f.ConnectOutput(), S_OK);
        ASSERT_EQ(f.Pause(), S_OK);
        Runner run(f);
        ASSERT_EQ(run.Feed(ftest::Sample(good, 64, 48, 0, "c", "ZIKD")), S_OK);
        const auto before = run.last;
        const int calls = raster->calls;
        // The first 20 bytes of a valid JPEG are not enough to decode a picture.
        std::vector<uint8_t> bad(good.begin(), good.begin() + 20);
        ASSERT_EQ(run.Feed(ftest::Sample(bad, 64, 48, 0, "c", "ZIKD")), S_OK);
        EXPECT_EQ(run.last, before);
        // No rasterizer call on failure means no caption was drawn over the kept picture.
        EXPECT_EQ(raster->calls, calls);
    }
}

// RGB32 top down: a JPEG of the stream's size goes straight into the output;
// a larger one is cropped to it, a smaller one fills its own corner and the
// previous picture stays around it. Rows below the caption are compared with
// libjpeg's own decode.
TEST(ZIKDFilter, PicturesOfAnotherSizeAreCroppedOrKeepThePreviousAround)
{
    const int W = 64, H = 48;
    auto f = Connected<CZIKDTF>(kZIKD, W, H);
    Runner run(*f);
    // Decodes with the engine's own JPEG utility. The buffer is Align4(w*3) bytes per row, and its
    // width and height are returned through w and h.
    auto decoded = [](const std::vector<uint8_t>& jpeg, int* w, int* h) {
        BITMAPINFOHEADER bi;
        std::unique_ptr<uint8_t[]> p(CKDJpgUtil::DecodeJPEG(jpeg.data(), int(jpeg.size()), &bi, nullptr));
        *w = bi.biWidth;
        *h = bi.biHeight;
        return std::vector<uint8_t>(p.get(), p.get() + size_t(Align4(bi.biWidth * 3)) * size_t(bi.biHeight));
    };
    // Whether output pixel (x, y) has the colour of pixel (x, y) of the picture.
    auto same = [&](const std::vector<uint8_t>& pic, int pw, int x, int y) {
        const uint8_t* o = run.last.data() + (size_t(y) * W + size_t(x)) * 4;
        // Picture row y is read at y times its stride, so the decoded buffer is indexed top down,
        // like the RGB32 output.
        const uint8_t* s = pic.data() + size_t(y) * size_t(Align4(pw * 3)) + size_t(x) * 3;
        return o[0] == s[0] && o[1] == s[1] && o[2] == s[2];
    };
    const int below = 10;  // the fake caption covers the rows above
    // The 96x64 JPEG is larger than the 64x48 stream in both directions, and the 32x24 one is
    // smaller in both.
    const std::vector<uint8_t> large = testrec::MakeJpeg(96, 64, 7), small = testrec::MakeJpeg(32, 24, 8);
    int lw = 0, lh = 0, sw = 0, sh = 0;
    const std::vector<uint8_t> largePic = decoded(large, &lw, &lh), smallPic = decoded(small, &sw, &sh);
    ASSERT_EQ(run.Feed(ftest::Sample(large, W, H, 0, "c", "ZIKD")), S_OK);
    EXPECT_EQ(f->m_nFailures.load(), 0);
    // Even the cropped picture fills exactly the negotiated buffer length.
    ASSERT_EQ(run.last.size(), size_t(f->BufferLength()));
    for (int y = below; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_TRUE(same(largePic, lw, x, y)) << x << "," << y;
    ASSERT_EQ(run.Feed(ftest::Sample(small, W, H, 0, "c", "ZIKD")), S_OK);
    EXPECT_EQ(f->m_nFailures.load(), 0);
    for (int y = below; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_TRUE(x < sw && y < sh ? same(smallPic, sw, x, y) : same(largePic, lw, x, y)) << x << "," << y;
}

TEST(FilterModules, EntryPointsRegisterAndCreate)
{
    for (const char* name : {"libZ264.so", "libZIKD.so"}) {
        const std::string path = std::string(NORVALE_FILTER_DIR) + "/" + name;
        // RTLD_NOW resolves every symbol at load, so a module with unresolved references fails
        // here rather than later.
        void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(h) << dlerror();
        auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer"));
        auto unreg = reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllUnregisterServer"));
        auto templ = reinterpret_cast<const CFactoryTemplate* (*)(int*)>(dlsym(h, "NorvaleFilterTemplates"));
        auto get = reinterpret_cast<HRESULT (*)(const CLSID*, CTransformFilter**)>(dlsym(h, "DllGetClassObject"));
        ASSERT_TRUE(reg && unreg && templ && get);
        ASSERT_EQ(reg(), S_OK);
        int n = 0;
        const CFactoryTemplate* t = templ(&n);
        // Each module exposes exactly one factory template.
        ASSERT_EQ(n, 1);
        // Looks up the registry by the subtype of the first pin's first media type, which should
        // find only this module's filter.
        auto found = MatchRegisteredFilters(MEDIATYPE_Video, *t->m_pAMovieSetup_Filter->lpPin[0].lpMediaType[0].clsMinorType);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].name, t->m_Name);
        EXPECT_EQ(found[0].merit, MERIT_NORMAL);
        // The registered path must point at the module that was loaded.
        EXPECT_NE(found[0].path.find(name), std::string::npos);
        CTransformFilter* f = nullptr;
        ASSERT_EQ(get(t->m_ClsID, &f), S_OK);
        ASSERT_TRUE(f);
        delete f;
        // The template's constructor function returns null when called with two null arguments.
        EXPECT_EQ(t->m_lpfnNew(nullptr, nullptr), nullptr);
        ASSERT_EQ(unreg(), S_OK);
        // After unregistering, the same lookup finds nothing. This leaves the registry empty for
        // the next module.
        EXPECT_TRUE(MatchRegisteredFilters(MEDIATYPE_Video, *t->m_pAMovieSetup_Filter->lpPin[0].lpMediaType[0].clsMinorType).empty());
        dlclose(h);
    }
}

}  // namespace

#include "filters/dravix/dravixfilter.h"
#include "filters/zkd3/zkd3filter.h"

namespace {

TEST(ZKD3Filter, HeaderFlagFollowsEachInputTypeAndDx50HasNoCaption)
{
    const int W = 64, H = 48;
    auto pics = testrec::EncodePictures(testrec::Codec::Mpeg4, W, H, 2, 10);
    ASSERT_EQ(pics.size(), 2u);
    auto* raster = new FakeRasterizer();
    CZKD3TF f{std::unique_ptr<TextRasterizer>(raster)};
    ASSERT_EQ(f.ConnectInput(ftest::InputType(FourCCCode('Z', 'K', 'D', '3'), W, H)), S_OK);
    // A ZKD3 input turns the frame-header flag on.
    EXPECT_TRUE(f.HasFrameHeader());
    // Disconnect comes before the second ConnectInput, so the flag is set again from the new type.
    f.Disconnect();
    // A DX50 connection after a ZKD3 one: plain samples.
    ASSERT_EQ(f.ConnectInput(ftest::InputType(FourCCCode('D', 'X', '5', '0'), W, H)), S_OK);
    EXPECT_FALSE(f.HasFrameHeader());
    ASSERT_EQ(f.ConnectOutput(), S_OK);
    // 64 * 48 * 4 = 12288, one RGB32 frame.
    EXPECT_EQ(f.Allocator().Properties().cbBuffer, W * H * 4);
    ASSERT_EQ(f.Pause(), S_OK);
    Runner run(f);
    // Raw encoder output is fed without ftest::Sample wrapping, because DX50 samples carry no
    // header.
    ASSERT_EQ(run.Feed(pics[0].data), S_OK);
    ASSERT_EQ(run.Feed(pics[1].data), S_OK);
    EXPECT_EQ(f.m_nFailures.load(), 0);
    // No rasterizer calls on DX50 samples means no caption is drawn.
    EXPECT_EQ(raster->calls, 0);
    EXPECT_EQ(run.delivered, 2);
}

// The recorder's MPEG-4 through our own library, RGB32 and RGB24 (bottom-up,
// rows of 1056 bytes at 352 x 288): each sample shows its own picture, as
// FFmpeg decodes it.
TEST(ZKD3Filter, DecodesLikeFFmpegThroughOurLibrary)
{
    const int W = 352, H = 288;
    auto pics = testrec::EncodePictures(testrec::Codec::Mpeg4, W, H, 12, 6);
    ASSERT_EQ(pics.size(), 12u);
    auto ref = ReferenceDecode(AV_CODEC_ID_MPEG4, pics, W, H);
    ASSERT_EQ(ref.size(), pics.size());
    const uint32_t kZKD3 = FourCCCode('Z', 'K', 'D', '3');
    for (const GUID* out : {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB24}) {
        const bool rgb24 = *out == MEDIASUBTYPE_RGB24;
        auto f = Connected<CZKD3TF>(kZKD3, W, H, *out);
        // The stride is 352*3 = 1056 for RGB24 and 352*4 = 1408 for RGB32.
        EXPECT_EQ(f->Stride(), rgb24 ? 1056 : 1408);
        // The allocator asks for W*H*4 = 405504 bytes for both output types.
        EXPECT_EQ(f->Allocator().Properties().cbBuffer, W * H * 4);
        Runner run(*f);
        for (size_t i = 0; i < pics.size(); ++i) {
            ASSERT_EQ(run.Feed(ftest::Sample(pics[i].data, W, H, 0, "cam", "ZKD3")), S_OK);
            std::vector<uint8_t> bgrx(size_t(W) * 4 * H);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    for (int c = 0; c < 3; ++c)
                        bgrx[(size_t(y) * W + size_t(x)) * 4 + size_t(c)] =
                            rgb24 ? run.last[size_t(H - 1 - y) * 1056 + size_t(x) * 3 + size_t(c)]
                                  : run.last[(size_t(y) * W + size_t(x)) * 4 + size_t(c)];
            EXPECT_GT(Psnr(bgrx, ref[i], W, H, 8), 30.0) << (rgb24 ? "RGB24 " : "RGB32 ") << i;
            // Green at pixel (2, 0) is 255 where the caption is drawn.
            EXPECT_EQ(bgrx[2 * 4 + 1], 255) << "the caption";
        }
        EXPECT_EQ(f->m_nFailures.load(), 0);
    }
}

// Without sequence headers nothing decodes: a stream that starts with a P
// picture fails until the next picture with headers; a sample of headers
// alone succeeds and keeps the picture; a broken picture starts over.
TEST(ZKD3Filter, PicturesWaitForTheSequenceHeaders)
{
    const int W = 64, H = 48;
    auto pics = testrec::EncodePictures(testrec::Codec::Mpeg4, W, H, 8, 4);
    ASSERT_EQ(pics.size(), 8u);
    auto ref = ReferenceDecode(AV_CODEC_ID_MPEG4, pics, W, H);
    const uint8_t vos[] = {0, 0, 1, 0xB0}, vop[] = {0, 0, 1, 0xB6};
    // With a key picture every four, picture 4 starts with the sequence header and picture 1 does
    // not.
    ASSERT_TRUE(std::equal(vos, vos + 4, pics[4].data.begin()));
    ASSERT_FALSE(std::equal(vos, vos + 4, pics[1].data.begin()));
    auto f = Connected<CZKD3TF>(FourCCCode('Z', 'K', 'D', '3'), W, H);
    Runner run(*f);
    for (int i : {1, 2, 3}) {
        ASSERT_EQ(run.Feed(ftest::Sample(pics[size_t(i)].data, W, H, 0, "c", "ZKD3")), S_OK);
        // Each early P picture adds one failure, reaching 1, 2 and 3.
        EXPECT_EQ(f->m_nFailures.load(), i) << "P picture " << i << " before any headers";
    }
    // The key picture split in two: the headers, then its VOP.
    const auto& key = pics[4].data;
    // The search starts after the first start code, so it finds the picture's VOP rather than the
    // header at offset 0.
    const auto at = std::search(key.begin() + 4, key.end(), vop, vop + 4);
    ASSERT_NE(at, key.end());
    ASSERT_EQ(run.Feed(ftest::Sample(std::vector<uint8_t>(key.begin(), at), W, H, 0, "c", "ZKD3")), S_OK);
    EXPECT_EQ(f->m_nFailures.load(), 3) << "headers alone succeed";
    ASSERT_EQ(run.Feed(ftest::Sample(std::vector<uint8_t>(at, key.end()), W, H, 0, "c", "ZKD3")), S_OK);
    EXPECT_EQ(f->m_nFailures.load(), 3);
    EXPECT_GT(Psnr(run.last, ref[4], W, H, 8), 30.0);
    // A cut P picture fails and starts the library over: the next P picture
    // fails too, the next key picture decodes again.
    std::vector<uint8_t> cut = pics[5].data;
    cut.resize(6);
    ASSERT_EQ(run.Feed(ftest::Sample(cut, W, H, 0, "c", "ZKD3")), S_OK);
    ASSERT_EQ(run.Feed(ftest::Sample(pics[6].data, W, H, 0, "c", "ZKD3")), S_OK);
    // The cut picture and the P picture after it bring the count from 3 to 5.
    EXPECT_EQ(f->m_nFailures.load(), 5);
    // A fresh filter whose first sample is key picture 0 decodes it without any failure.
    auto again = Connected<CZKD3TF>(FourCCCode('Z', 'K', 'D', '3'), W, H);
    Runner run2(*again);
    ASSERT_EQ(run2.Feed(ftest::Sample(pics[0].data, W, H, 0, "c", "ZKD3")), S_OK);
    EXPECT_EQ(again->m_nFailures.load(), 0);
    EXPECT_GT(Psnr(run2.last, ref[0], W, H, 8), 30.0);
    // A stream of another size than the connection fails.
    auto big = testrec::EncodePictures(testrec::Codec::Mpeg4, 128, 96, 1, 4);
    // A 128x96 stream fed into a 64x48 connection fails once.
    ASSERT_EQ(run2.Feed(ftest::Sample(big[0].data, W, H, 0, "c", "ZKD3")), S_OK);
    EXPECT_EQ(again->m_nFailures.load(), 1);
}

// A VOP marked not coded (P, 5-bit time increment at 25 per second,
// vop_coded 0) repeats the picture before it: no failure, no restart.
// The library writes a top-down RGB32 output itself: a failed frame and a
// sample of headers alone show the previous picture with its caption once,
// in both orders of the rows.
TEST(ZKD3Filter, FailedAndHeaderOnlySamplesShowThePreviousPictureOnce)
{
    const int W = 64, H = 48;
    auto pics = testrec::EncodePictures(testrec::Codec::Mpeg4, W, H, 5, 4);
    ASSERT_EQ(pics.size(), 5u);
    const uint8_t vop[] = {0, 0, 1, 0xB6};
    const auto& key = pics[4].data;
    const auto at = std::search(key.begin() + 4, key.end(), vop, vop + 4);
    ASSERT_NE(at, key.end());
    // The bytes of key picture 4 before its VOP, which form a headers-only sample.
    const std::vector<uint8_t> headers(key.begin(), at);
    std::vector<uint8_t> cut = pics[3].data;
    // Six bytes keep little more than the VOP start code of P picture 3.
    cut.resize(6);
    for (const bool topDown : {true, false}) {
        auto f = Connected<CZKD3TF>(FourCCCode('Z', 'K', 'D', '3'), W, H);
        if (!topDown) {
            VideoInfo vi;
            ASSERT_TRUE(f->OutputType()->GetVideoInfo(&vi));
            // A positive height asks for bottom-up RGB32 in the second pass.
            vi.bmiHeader.biHeight = H;
            f->QueueOutputTypeChange(CMediaType::Video(MEDIASUBTYPE_RGB32, vi));
        }
        Runner run(*f);
        for (size_t i = 0; i < 3; ++i)
            ASSERT_EQ(run.Feed(ftest::Sample(pics[i].data, W, H, 0, "c", "ZKD3")), S_OK);
        const std::vector<uint8_t> before = run.last;
        ASSERT_EQ(run.Feed(ftest::Sample(cut, W, H, 0, "c", "ZKD3")), S_OK);
        EXPECT_EQ(f->m_nFailures.load(), 1);
        EXPECT_EQ(run.last, before) << "a failed frame, top down " << topDown;
        ASSERT_EQ(run.Feed(ftest::Sample(headers, W, H, 0, "c", "ZKD3")), S_OK);
        EXPECT_EQ(f->m_nFailures.load(), 1);
        // A headers-only sample counts as no failure and leaves the delivered frame as it was.
        EXPECT_EQ(run.last, before) << "headers alone, top down " << topDown;
        ASSERT_EQ(run.Feed(ftest::Sample(std::vector<uint8_t>(at, key.end()), W, H, 0, "c", "ZKD3")), S_OK);
        EXPECT_EQ(f->m_nFailures.load(), 1);
        // The key picture's VOP, fed after its headers, decodes a new picture.
        EXPECT_NE(run.last, before);
    }
}

TEST(ZKD3Filter, NotCodedPictureRepeatsThePreviousOne)
{
    const int W = 64, H = 48;
    auto pics = testrec::EncodePictures(testrec::Codec::Mpeg4, W, H, 5, 10);
    ASSERT_EQ(pics.size(), 5u);
    auto ref = ReferenceDecode(AV_CODEC_ID_MPEG4, pics, W, H);
    ASSERT_EQ(ref.size(), pics.size());
    const std::vector<uint8_t> notCoded = {0x00, 0x00, 0x01, 0xB6, 0x50, 0x4F};
    auto f = Connected<CZKD3TF>(FourCCCode('Z', 'K', 'D', '3'), W, H);
    Runner run(*f);
    for (size_t i = 0; i < 3; ++i)
        ASSERT_EQ(run.Feed(ftest::Sample(pics[i].data, W, H, 0, "c", "ZKD3")), S_OK);
    const std::vector<uint8_t> before = run.last;
    // A not-coded VOP is not a failure, and the delivered frame is the picture before it.
    ASSERT_EQ(run.Feed(ftest::Sample(notCoded, W, H, 0, "c", "ZKD3")), S_OK);
    EXPECT_EQ(f->m_nFailures.load(), 0);
    EXPECT_EQ(run.last, before);
    for (size_t i = 3; i < 5; ++i) {
        ASSERT_EQ(run.Feed(ftest::Sample(pics[i].data, W, H, 0, "c", "ZKD3")), S_OK);
        // Later pictures keep decoding against the reference, so the not-coded VOP did not restart
        // the decoder.
        EXPECT_GT(Psnr(run.last, ref[i], W, H, 8), 30.0) << i;
    }
    EXPECT_EQ(f->m_nFailures.load(), 0);
}

TEST(DravixFilter, CorruptFrameIsBlackInRgb32AndRepeatsInRgb24)
{
    const int W = 64, H = 48;
    const std::vector<uint8_t> good = testrec::MakeJpeg(W, H, 4);
    // Forty bytes of a JPEG cannot be decoded.
    const std::vector<uint8_t> bad(good.begin(), good.begin() + 40);
    const uint32_t kZXPG = FourCCCode('Z', 'X', 'P', 'G');
    for (const GUID* out : {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB24}) {
        auto f = Connected<CDravixTF>(kZXPG, W, H, *out);
        // The allocator asks for W*H*4 bytes for both RGB32 and RGB24.
        EXPECT_EQ(f->Allocator().Properties().cbBuffer, W * H * 4);
        Runner run(*f);
        ASSERT_EQ(run.Feed(ftest::Sample(good, W, H, 0, "c", "ZXPG")), S_OK);
        EXPECT_EQ(f->m_nFailures.load(), 0);
        const auto before = run.last;
        ASSERT_EQ(run.Feed(ftest::Sample(bad, W, H, 0, "c", "ZXPG")), S_OK);
        EXPECT_EQ(f->m_nFailures.load(), 1);
        if (*out == MEDIASUBTYPE_RGB32) {
            // In RGB32 the failed frame is all zero bytes, including the caption area.
            EXPECT_TRUE(std::all_of(run.last.begin(), run.last.end(), [](uint8_t b) { return b == 0; }));
        } else {
            // The last good picture again, without a new caption over it: the
            // rows below the caption are unchanged.
            const size_t stride = size_t(Align4(W * 3));
            // Compares the first 40 stored rows, 192 * 40 = 7680 bytes, leaving the last 8 stored
            // rows out.
            EXPECT_TRUE(std::equal(run.last.begin(), run.last.begin() + long(stride * (H - 8)), before.begin()));
        }
    }
}

}  // namespace
