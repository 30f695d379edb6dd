// The VIVOTEK filter: without the vendor library both pins refuse to
// connect; over the shared fake library the pictures are laid out, centred
// and doubled as the output asks, and the vendor's audio packets become PCM.
#include "filterharness.h"
#include "filters/zelvor/zelvorfilter.h"
#include "tests/support/vivotek/fakevivotek.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using ftest::FakeRasterizer;

CMediaType AudioInput(uint16_t tag, unsigned channels, uint32_t rate)
{
    WaveFormat wf;
    wf.wFormatTag = tag;
    wf.nChannels = uint16_t(channels);
    wf.nSamplesPerSec = rate;
    wf.nAvgBytesPerSec = 1000;
    wf.nBlockAlign = 1;
    wf.wBitsPerSample = 4;
    return CMediaType::Audio(FourCCGuid(tag), wf);
}

const uint32_t kZV3K = FourCCCode('Z', 'V', '3', 'K');
const uint32_t kZV6K = FourCCCode('Z', 'V', '6', 'K');
const uint32_t kZV7K = FourCCCode('Z', 'V', '7', 'K');
const uint32_t kZV7J = FourCCCode('Z', 'V', '7', 'J');

TEST(ZelvorFilter, WithoutTheVendorLibraryNeitherPinConnects)
{
    CZelvorTF v(std::make_unique<FakeRasterizer>());
    EXPECT_EQ(v.ConnectInput(ftest::InputType(kZV7J, 704, 480)), VFW_E_TYPE_NOT_ACCEPTED);
    ASSERT_EQ(v.ConnectInput(ftest::InputType(kZV6K, 704, 240)), S_OK);
    EXPECT_TRUE(v.IsLineDouble());
    EXPECT_EQ(v.ConnectOutput(), E_FAIL);
    EXPECT_FALSE(v.OutputConnected());
    // The registration record keeps its four pins: video in and out, audio in and out.
    ASSERT_EQ(sudZelvor.nPins, 4u);
    EXPECT_EQ(sudZelvor.lpPin[2].nMediaTypes, 3u);
    EXPECT_TRUE(sudZelvor.lpPin[3].bOutput);

    CZelvorTF a;
    ASSERT_EQ(a.ConnectInput(AudioInput(0xF729, 1, 8000)), S_OK);
    EXPECT_TRUE(a.IsAudio());
    CMediaType pcm;
    ASSERT_EQ(a.GetMediaType(0, &pcm), S_OK);
    WaveFormat wf;
    ASSERT_TRUE(ReadWaveFormat(pcm.Format(), pcm.FormatLength(), &wf));
    EXPECT_EQ(pcm.subtype, MEDIASUBTYPE_PCM);
    EXPECT_EQ(wf.wFormatTag, 1);
    EXPECT_EQ(wf.nChannels, 1);
    EXPECT_EQ(wf.nSamplesPerSec, 8000u);
    EXPECT_EQ(wf.nAvgBytesPerSec, 16000u);
    EXPECT_EQ(wf.nBlockAlign, 2);
    EXPECT_EQ(wf.wBitsPerSample, 16);
    EXPECT_EQ(a.GetMediaType(1, &pcm), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(a.ConnectOutput(), E_FAIL);

    // No channels or no rate make no PCM type.
    for (const auto& bad : {AudioInput(0xFAAC, 0, 8000), AudioInput(0xF221, 2, 0)}) {
        CZelvorTF z;
        ASSERT_EQ(z.ConnectInput(bad), S_OK);
        EXPECT_EQ(z.GetMediaType(0, &pcm), E_INVALIDARG);
    }
}

// First displayed row with a caption glyph (yellow) in it, or -1.
int FirstCaptionRow(const std::vector<uint8_t>& pic, int w, int rows, int bytes, int stride, bool bottomUp)
{
    for (int r = 0; r < rows; ++r) {
        const uint8_t* row = pic.data() + size_t(bottomUp ? rows - 1 - r : r) * size_t(stride);
        for (int x = 0; x < w; ++x) {
            const uint8_t* px = row + size_t(x) * size_t(bytes);
            if (px[0] == 0 && px[1] == 255 && px[2] == 255)
                return r;
        }
    }
    return -1;
}

struct LayoutCase {
    uint32_t fourcc;
    int w, h;          // the stream's size
    int decodedH;      // what the vendor decoder reports
    int bits;          // output
    int outH;          // rows of the output
    int pad;           // zero rows above the picture
    bool doubled;
    int captionShift;  // rows the caption moves down
};

TEST(ZelvorFilter, PicturesAreCentredDoubledAndCaptionedOnTheFake)
{
    const LayoutCase cases[] = {
        {kZV6K, 704, 240, 240, 32, 480, 0, false, 120},  // 704x240 in RGB32: top half, caption 120 rows down
        {kZV6K, 704, 240, 240, 24, 480, 0, true, 0},     // RGB24: doubled, caption at the top
        {kZV7K, 704, 480, 480, 32, 480, 0, false, 0},
        {kZV6K, 352, 240, 200, 24, 240, 20, false, 20},  // a shorter picture is centred
        {kZV3K, 352, 288, 288, 24, 288, 0, false, 0},
    };
    int baseRow = -1;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " bits " + std::to_string(c.bits));
        testvivo::FakeSdk sdk;
        sdk.width = c.w;
        sdk.height = c.decodedH;
        testvivo::SdkInstalled installed(&sdk);
        CZelvorTF f(std::make_unique<FakeRasterizer>());
        ASSERT_EQ(f.ConnectInput(ftest::InputType(c.fourcc, c.w, c.h)), S_OK);
        const GUID want = c.bits == 32 ? MEDIASUBTYPE_RGB32 : MEDIASUBTYPE_RGB24;
        ASSERT_EQ(f.ConnectOutput([&](const CMediaType& mt) { return mt.subtype == want; }), S_OK);
        EXPECT_EQ(sdk.lastFormat, c.bits == 24 ? 3 : 4) << "the vendor decoder delivers the output's format";
        ASSERT_EQ(f.Pause(), S_OK);
        const int bytes = c.bits / 8;
        const int stride = Align4(c.w * bytes);
        EXPECT_GE(f.Allocator().Properties().cbBuffer, stride * c.outH);
        ftest::Runner run(f);
        const char tag[4] = {char(c.fourcc), char(c.fourcc >> 8), char(c.fourcc >> 16), char(c.fourcc >> 24)};
        const std::vector<uint8_t> payload = testvivo::Packet(1, {1, 2, 3, 4});
        ASSERT_EQ(run.Feed(ftest::Sample(payload, c.w, c.h, 1236236889000, "Camera 1", tag)), S_OK);
        ASSERT_EQ(run.delivered, 1);
        ASSERT_EQ(f.m_nFailures.load(), 0);
        const bool bottomUp = c.bits == 24;
        auto rowAt = [&](int r) { return run.last.data() + size_t(bottomUp ? c.outH - 1 - r : r) * size_t(stride); };
        // Outside the caption: the picture's row y carries fill + 2y.
        const int step = c.doubled ? 2 : 1;
        const int fill = c.fourcc == kZV7K ? 0x43 : 0x40;  // the fake adds the 7000 series' stream index
        for (int r = 0; r < c.outH; ++r) {
            if (r >= c.captionShift && r < c.captionShift + 60)
                continue;
            const int y = r / step - c.pad;
            int want = 0;
            if (y >= 0 && y < c.decodedH && r / step < c.pad + c.decodedH) {
                want = (fill + 2 * y) & 0xFF;
                if (c.doubled && r % 2 == 1 && y + 1 < c.decodedH)  // the mean of the rows around it; the last repeats
                    want = (want + ((fill + 2 * y + 2) & 0xFF)) >> 1;
            }
            if (!c.doubled && (r < c.pad || r >= c.pad + c.decodedH))
                want = 0;
            ASSERT_EQ(rowAt(r)[bytes * 5], want) << "row " << r;
        }
        const int cap = FirstCaptionRow(run.last, c.w, c.outH, bytes, stride, bottomUp);
        ASSERT_GE(cap, 0);
        if (baseRow < 0)
            baseRow = cap - c.captionShift;
        EXPECT_EQ(cap, baseRow + c.captionShift);
    }
}

TEST(ZelvorFilter, FailedAndNullFramesKeepTheBufferAndAudioBecomesPcm)
{
    testvivo::FakeSdk sdk;
    sdk.width = 64;
    sdk.height = 48;
    testvivo::SdkInstalled installed(&sdk);
    CZelvorTF f(std::make_unique<FakeRasterizer>());
    ASSERT_EQ(f.ConnectInput(ftest::InputType(kZV6K, 64, 48)), S_OK);
    ASSERT_EQ(f.ConnectOutput(), S_OK);
    ASSERT_EQ(f.Pause(), S_OK);
    ftest::Runner run(f);
    const char tag[4] = {'Z', 'V', '6', 'K'};
    ASSERT_EQ(run.Feed(ftest::Sample(testvivo::Packet(1, {9}), 64, 48, 1236236889000, "Camera 1", tag)), S_OK);
    const std::vector<uint8_t> first = run.last;
    // A packet the library refuses, a NULL frame, a preroll frame.
    sdk.failVideo = true;
    ASSERT_EQ(run.Feed(ftest::Sample(testvivo::Packet(1, {9}), 64, 48, 1236236889000, "Camera 1", tag)), S_OK);
    EXPECT_EQ(f.m_nFailures.load(), 1);
    EXPECT_EQ(std::vector<uint8_t>(run.last.begin() + 64 * 4 * 40, run.last.end()),
              std::vector<uint8_t>(first.begin() + 64 * 4 * 40, first.end()));
    ASSERT_EQ(run.Feed(ftest::Sample({}, 64, 48, 1236236889000, "Camera 1", tag)), S_OK);
    EXPECT_EQ(f.m_nNullFrames.load(), 1);
    EXPECT_EQ(run.Feed(ftest::Sample(testvivo::Packet(1, {9}), 64, 48, 1236236889000, "Camera 1", tag), true), S_OK);
    EXPECT_EQ(run.delivered, 3) << "preroll is decoded, not delivered";
    EXPECT_EQ(run.Feed({1, 2, 3}), S_OK) << "a cut sample is a failed frame";
    EXPECT_EQ(f.m_nFailures.load(), 3);

    CZelvorTF a;
    ASSERT_EQ(a.ConnectInput(AudioInput(0xFAAC, 2, 16000)), S_OK);
    ASSERT_EQ(a.ConnectOutput(), S_OK);
    EXPECT_EQ(sdk.lastFormat, 0);
    EXPECT_EQ(a.Allocator().Properties().cbBuffer, 5 * 1000);
    ASSERT_EQ(a.Pause(), S_OK);
    ftest::Runner audio(a);
    ASSERT_EQ(audio.Feed(testvivo::Packet(7, {'p', 'c', 'm', '!'})), S_OK);
    EXPECT_EQ(audio.last, (std::vector<uint8_t>{'p', 'c', 'm', '!'}));
    ASSERT_EQ(audio.Feed({'n', 'o', 'p', 'e', 0, 0}), S_OK);
    EXPECT_EQ(audio.delivered, 2);
    EXPECT_TRUE(audio.last.empty()) << "a packet that does not decode is an empty sample";
}

}  // namespace
