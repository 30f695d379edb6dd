// The code tables of stream types, audio codecs and output formats.
#include <gtest/gtest.h>

#include <type_traits>

#include "recording/streamtypes.h"

namespace {

// The code kinds are distinct types, so one cannot be passed silently where another is expected.
static_assert(!std::is_same_v<StreamType, AudioCodec>);
static_assert(!std::is_same_v<AudioCodec, AudioDecoderType>);
static_assert(!std::is_same_v<StreamType, OutputFormat>);
// The first character goes into the lowest byte, so the constant reads backwards in hex.
static_assert(MakeFourCC('Z', '2', '6', '4') == 0x3436325Au);
// The YUY2 output format's value is its own four-character code.
static_assert(OUTPUT_FORMAT_YUY2 == MakeFourCC('Y', 'U', 'Y', '2'));

// Matching is case-sensitive. Only the listed spellings map, so "Mjpg" and "dx50" fail while both
// cases of mjpg and i263 succeed. A near miss such as ZV7J is rejected.
TEST(StreamTypes, AviHandlers)
{
    const struct {
        const char* fourcc;
        StreamType type;
    } cases[] = {
        {"mjpg", STREAM_TYPE_MJPEG}, {"MJPG", STREAM_TYPE_MJPEG}, {"Mjpg", STREAM_TYPE_NONE},
        {"DX50", STREAM_TYPE_MPEG4}, {"dx50", STREAM_TYPE_NONE},  {"i263", STREAM_TYPE_H263},
        {"I263", STREAM_TYPE_H263},  {"ZIKD", STREAM_TYPE_ZIKD},  {"zkd3", STREAM_TYPE_ZKD3},
        {"zmp4", STREAM_TYPE_ZMP4},  {"Z263", STREAM_TYPE_Z263},  {"zv3k", STREAM_TYPE_ZV3K},
        {"ZV6K", STREAM_TYPE_ZV6K},  {"ZV7K", STREAM_TYPE_ZV7K},  {"z264", STREAM_TYPE_Z264},
        {"ZXPG", STREAM_TYPE_ZXPG},  {"H264", STREAM_TYPE_NONE},  {"ZV7J", STREAM_TYPE_NONE},
    };
    for (const auto& c : cases) {
        // Each string's four characters are packed the same way as the static assert above.
        const uint32_t v = MakeFourCC(c.fourcc[0], c.fourcc[1], c.fourcc[2], c.fourcc[3]);
        EXPECT_EQ(StreamTypeFromAviHandler(v), c.type) << c.fourcc;
    }
    // Pins the numeric values, so reordering the enumeration fails here.
    EXPECT_EQ(STREAM_TYPE_ZMP4, 12u);
    EXPECT_EQ(STREAM_TYPE_ZXPG, 18u);
}

TEST(StreamTypes, LiveTagsAndFormatTags)
{
    StreamType type = STREAM_TYPE_NONE;
    AudioCodec codec = AUDIO_CODEC_NONE;
    // An audio live tag yields the audio stream type together with its codec.
    ASSERT_TRUE(StreamCodesFromLiveTag(MakeFourCC('Z', '7', '2', '6'), &type, &codec));
    EXPECT_EQ(type, STREAM_TYPE_AUDIO);
    EXPECT_EQ(codec, AUDIO_CODEC_G726_MSB);
    // A second tag maps to the same codec; the type is not checked again.
    ASSERT_TRUE(StreamCodesFromLiveTag(MakeFourCC('F', '7', '2', '6'), &type, &codec));
    EXPECT_EQ(codec, AUDIO_CODEC_G726_MSB);
    // The tag's fourth byte is NUL here.
    ASSERT_TRUE(StreamCodesFromLiveTag(MakeFourCC('P', 'C', 'M', '\0'), &type, &codec));
    EXPECT_EQ(codec, AUDIO_CODEC_PCM);
    // A video tag sets the codec back to NONE, overwriting the PCM left from the call before.
    ASSERT_TRUE(StreamCodesFromLiveTag(MakeFourCC('Z', 'M', 'P', '4'), &type, &codec));
    EXPECT_EQ(type, STREAM_TYPE_ZMP4);
    EXPECT_EQ(codec, AUDIO_CODEC_NONE);
    // ZV7K is a valid AVI handler above, yet it has no live tag.
    EXPECT_FALSE(StreamCodesFromLiveTag(MakeFourCC('Z', 'V', '7', 'K'), &type, &codec)) << "no live ZV7K";
    // With null outputs, a failing lookup still returns false.
    EXPECT_FALSE(StreamCodesFromLiveTag(MakeFourCC('Z', 'K', 'D', '3'), nullptr, nullptr));

    EXPECT_EQ(AudioCodecFromWaveFormatTag(0x0045), AUDIO_CODEC_G726);
    EXPECT_EQ(AudioCodecFromWaveFormatTag(0x0007), AUDIO_CODEC_G711);
    EXPECT_EQ(AudioCodecFromWaveFormatTag(0xF726), AUDIO_CODEC_G726_MSB);
    EXPECT_EQ(AudioCodecFromWaveFormatTag(0xFAAC), AUDIO_CODEC_FAAC);
    EXPECT_EQ(AudioCodecFromWaveFormatTag(0xF729), AUDIO_CODEC_F729);
    // An unlisted tag gives AUDIO_CODEC_NONE rather than an error.
    EXPECT_EQ(AudioCodecFromWaveFormatTag(0x0055), AUDIO_CODEC_NONE);
}

TEST(StreamTypes, DecoderTypesAndOutputFormats)
{
    // Each codec has a matching decoder type, and NONE maps to NONE.
    EXPECT_EQ(AudioDecoderTypeFromCodec(AUDIO_CODEC_G726), AUDIO_DECODER_G726);
    EXPECT_EQ(AudioDecoderTypeFromCodec(AUDIO_CODEC_G711), AUDIO_DECODER_G711);
    EXPECT_EQ(AudioDecoderTypeFromCodec(AUDIO_CODEC_G726_MSB), AUDIO_DECODER_G726_MSB);
    EXPECT_EQ(AudioDecoderTypeFromCodec(AUDIO_CODEC_FAAC), AUDIO_DECODER_FAAC);
    EXPECT_EQ(AudioDecoderTypeFromCodec(AUDIO_CODEC_F729), AUDIO_DECODER_F729);
    EXPECT_EQ(AudioDecoderTypeFromCodec(AUDIO_CODEC_NONE), AUDIO_DECODER_NONE);
    EXPECT_EQ(OutputFormatBytesPerPixel(OUTPUT_FORMAT_RGB24), 3);
    EXPECT_EQ(OutputFormatBytesPerPixel(OUTPUT_FORMAT_RGB32), 4);
    EXPECT_EQ(OutputFormatBytesPerPixel(OUTPUT_FORMAT_YUY2), 2);
    // An audio format has no pixel size, so it reports 0.
    EXPECT_EQ(OutputFormatBytesPerPixel(OUTPUT_FORMAT_PCM), 0);
    EXPECT_TRUE(IsAudioStreamType(STREAM_TYPE_PCM));
    EXPECT_FALSE(IsAudioStreamType(STREAM_TYPE_Z264));
}

}  // namespace
