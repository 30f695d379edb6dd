/*
 * Checks the decoder factories: which concrete class CreateVideoDecoder returns for each stream
 * type number, that CreateAudioDecoder refuses the values given, and how output format selection
 * and frame byte counts behave on the decoders it makes. ClassOf turns a decoder into a short
 * label by trying dynamic_cast against each known class in turn, so each table row compares a
 * label rather than a type. Every decoder is owned by a unique_ptr and released at the end of its
 * case.
 */
#include "engine/decode/kdaudiodecoder.h"
#include "engine/decode/kdh263decoder.h"
#include "engine/decode/kdh264decoder.h"
#include "engine/decode/kdmjpegdecoder.h"
#include "engine/decode/kdmpeg4decoder.h"
#include "engine/decode/kdmxpegdecoder.h"
#include "engine/decode/kdvivotekdecoder.h"
#include "engine/decode/kdrawrgb24decoder.h"
#include "engine/decode/kdrawyuy2decoder.h"
#include "engine/decode/kdvideodecoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

namespace {

// The first cast that succeeds decides the label, so the order of these checks matters if one
// listed class derives from another. An unlisted class falls back to its typeid name, so a failing
// expectation shows the unexpected type.
std::string ClassOf(const CKDVideoDecoder* d)
{
    if (!d) return "none";
    if (dynamic_cast<const CKDRawRGB24Decoder*>(d)) return "RawRGB24";
    if (dynamic_cast<const CKDRawYUY2Decoder*>(d)) return "RawYUY2";
    if (dynamic_cast<const CKDMjpegDecoder*>(d)) return "Mjpeg";
    // One class gives two labels: IsKitBackEnd tells types 8 and 11 ("Mpeg4Lib") apart from type
    // 12 ("Mpeg4Kit").
    if (auto* m = dynamic_cast<const CKDMpeg4Decoder*>(d)) return m->IsKitBackEnd() ? "Mpeg4Kit" : "Mpeg4Lib";
    if (dynamic_cast<const CKDH264Decoder*>(d)) return "H264";
    if (dynamic_cast<const CKDMxPEGDecoder*>(d)) return "MxPEG";
    if (dynamic_cast<const CKDVivoTekVideoDecoder*>(d)) return "VivoTek";
    if (dynamic_cast<const CKDH263Decoder*>(d)) return "H263";
    return typeid(*d).name();
}

TEST(DecoderFactory, VideoDecoderPerStreamType)
{
    struct Case { unsigned type; const char* cls; };
    // Every number from 0 to 19 is listed, plus values with the top bit set and the largest
    // unsigned value, so a new mapping or a gap changes some row. Several types share a class: 6
    // and 10 both give Mjpeg, and 9 and 13 both give H263.
    const Case cases[] = {
        {0, "none"}, {1, "none"}, {2, "none"}, {3, "none"},
        {4, "RawRGB24"}, {5, "RawYUY2"}, {6, "Mjpeg"}, {7, "none"},
        {8, "Mpeg4Lib"},
        {9, "H263"},
        {10, "Mjpeg"}, {11, "Mpeg4Lib"}, {12, "Mpeg4Kit"},
        {13, "H263"},
        {14, "VivoTek"}, {15, "VivoTek"}, {16, "VivoTek"},
        {17, "H264"}, {18, "MxPEG"}, {19, "none"},
        {0x80000000u, "none"}, {0x80000001u, "none"}, {0xFFFFFFFFu, "none"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CKDVideoDecoder> d(CreateVideoDecoder(c.type));
        EXPECT_EQ(ClassOf(d.get()), c.cls) << "stream type " << c.type;
    }
}

TEST(DecoderFactory, AudioDecoderTypesAreNotCodecs)
{
    // The codec value itself is never a decoder type.
    EXPECT_EQ(CreateAudioDecoder(0x80000001u), nullptr);
    // Zero is refused as well, like the two values with the top bit set.
    EXPECT_EQ(CreateAudioDecoder(0x80000000u), nullptr);
    EXPECT_EQ(CreateAudioDecoder(0), nullptr);
}

TEST(DecoderFactory, OutputFormatSelection)
{
    const int R24 = OUTPUT_FORMAT_RGB24, R32 = OUTPUT_FORMAT_RGB32, Y = OUTPUT_FORMAT_YUY2;
    struct Case { unsigned type; bool rgb24, rgb32, yuy2; };
    // Each row gives the support for RGB24, RGB32 and YUY2 in that order. PCM and 0 are never
    // supported by any of them.
    const Case cases[] = {
        {4, true, true, true}, {5, true, false, true}, {6, true, true, true}, {8, true, true, true},
        {12, true, true, true}, {17, true, true, true}, {18, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::unique_ptr<CKDVideoDecoder> d(CreateVideoDecoder(c.type));
        ASSERT_TRUE(d);
        EXPECT_EQ(d->IsOutputFormatSupported(R24), c.rgb24);
        EXPECT_EQ(d->IsOutputFormatSupported(R32), c.rgb32);
        EXPECT_EQ(d->IsOutputFormatSupported(Y), c.yuy2);
        EXPECT_FALSE(d->IsOutputFormatSupported(OUTPUT_FORMAT_PCM));
        EXPECT_FALSE(d->IsOutputFormatSupported(0));

        // The first accepted entry of the list wins.
        const int list[] = {static_cast<int>(OUTPUT_FORMAT_PCM), Y, R32, R24};
        int chosen = -1;
        EXPECT_EQ(d->SelectOutputFormat(list, 4, &chosen), S_OK);
        // The list tries PCM, YUY2, RGB32, RGB24 in that order. For type 5 (no RGB32) YUY2 wins;
        // for type 18 (no YUY2) RGB32 wins.
        const int expected = c.yuy2 ? Y : c.rgb32 ? R32 : R24;
        EXPECT_EQ(chosen, expected);
        EXPECT_EQ(d->GetOutputFormat(), expected);
        // The frame size is width × height × bytes per pixel of the chosen format. For type 18
        // that is 10 × 4 × 4 = 160.
        EXPECT_EQ(d->GetFrameBytes(10, 4), 10 * 4 * OutputFormatBytesPerPixel(static_cast<uint32_t>(expected)));

        // An unsupported only entry: E_FAIL, format back to 0, no frame bytes.
        const int bad[] = {static_cast<int>(OUTPUT_FORMAT_PCM)};
        chosen = -1;
        EXPECT_EQ(d->SelectOutputFormat(bad, 1, &chosen), E_FAIL);
        // A failed selection writes 0 through chosen too, not only into the decoder's format.
        EXPECT_EQ(chosen, 0);
        EXPECT_EQ(d->GetOutputFormat(), 0);
        EXPECT_EQ(d->GetFrameBytes(10, 4), 0);
        // RGB24 alone is accepted by every type in the table, so this also brings a format back
        // after the failure.
        EXPECT_EQ(d->SelectOutputFormat(list + 3, 1, nullptr), S_OK) << "chosen may be null";
        // An empty, null list fails rather than keeping the earlier format.
        EXPECT_EQ(d->SelectOutputFormat(nullptr, 0, nullptr), E_FAIL);
    }
}

TEST(DecoderFactory, FrameBytesPerFormat)
{
    // The raw RGB24 decoder is used directly because it accepts all three formats.
    CKDRawRGB24Decoder d;
    const int formats[] = {static_cast<int>(OUTPUT_FORMAT_RGB24), static_cast<int>(OUTPUT_FORMAT_RGB32),
                           static_cast<int>(OUTPUT_FORMAT_YUY2)};
    const int bytes[] = {3, 4, 2};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(d.SelectOutputFormat(&formats[i], 1, nullptr), S_OK);
        // 704 × 576 × 3 = 1,216,512 bytes for RGB24.
        EXPECT_EQ(d.GetFrameBytes(704, 576), 704 * 576 * bytes[i]);
        EXPECT_EQ(d.GetFrameBytes(0, 576), 0);
        // 100000 × 100000 = 10^10 is more than INT_MAX (2,147,483,647), so the result is 0 rather
        // than a wrapped number.
        EXPECT_EQ(d.GetFrameBytes(100000, 100000), 0) << "too large for an int";
    }
}

}  // namespace
