// The VIVOTEK decoders: without the vendor's library they decline cleanly;
// over a fake library the adapter makes exactly the calls it should.
#include "engine/decode/kdaudiodecoder.h"
#include "engine/decode/kdvideodecoder.h"
#include "engine/decode/kdvivotekdecoder.h"
#include "tests/support/vivotek/fakevivotek.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

using testvivo::FakeSdk;
using testvivo::SdkInstalled;

std::unique_ptr<CKDVideoDecoder> MakeVideo(unsigned type, uint32_t format)
{
    std::unique_ptr<CKDVideoDecoder> dec(CreateVideoDecoder(type));
    if (!dec)
        return dec;
    const int f = static_cast<int>(format);
    if (dec->SelectOutputFormat(&f, 1, nullptr) != S_OK || !dec->Initialize(8, 4))
        dec.reset();
    return dec;
}

TEST(VivoTek, WithoutTheVendorLibraryNothingIsShownOrHeard)
{
    for (unsigned type : {14u, 15u, 16u}) {
        std::unique_ptr<CKDVideoDecoder> dec(CreateVideoDecoder(type));
        ASSERT_NE(dec, nullptr) << type;
        const int f = static_cast<int>(OUTPUT_FORMAT_RGB24);
        ASSERT_EQ(dec->SelectOutputFormat(&f, 1, nullptr), S_OK);
        EXPECT_FALSE(dec->Initialize(8, 4));
        uint8_t pic[8 * 4 * 3];
        const uint8_t pkt[8] = {'P', 'K', 'T', 0, 0, 1};
        EXPECT_FALSE(dec->DecodeFrame(pkt, 8, pic, 24, sizeof pic));
    }
    for (uint32_t type : {AUDIO_DECODER_FAAC, AUDIO_DECODER_F729}) {
        std::unique_ptr<CKDAudioDecoder> dec(CreateAudioDecoder(type));
        ASSERT_NE(dec, nullptr);
        EXPECT_FALSE(dec->Initialize(1, 8000, 16));
        uint8_t out[64];
        const uint8_t pkt[8] = {'P', 'K', 'T', 0, 2, 1, 9, 9};
        EXPECT_EQ(dec->Decode(pkt, 8, out, 64), 0);
    }
}

// A 7000-series frame that decodes only with stream index 3 takes four calls;
// the rows land at the caller's pitch; the output format picks the SDK format.
TEST(VivoTek, SevenThousandSeriesSearchesTheStreamIndex)
{
    FakeSdk sdk;
    SdkInstalled installed(&sdk);
    auto dec = MakeVideo(16, OUTPUT_FORMAT_YUY2);
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(sdk.lastFormat, 1);
    const uint8_t picture[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    std::vector<uint8_t> dst(20 * 4, 0xEE);  // pitch 20, rows of 16 bytes
    ASSERT_TRUE(dec->DecodeFrame(picture, 10, dst.data(), 20, static_cast<int>(dst.size())));
    EXPECT_EQ(sdk.videoCalls, 4);
    EXPECT_EQ(dst[0], 0x43);
    EXPECT_EQ(dst[15], 0x43);
    EXPECT_EQ(dst[16], 0xEE) << "the gap between rows stays untouched";
    EXPECT_FALSE(dec->DecodeFrame(picture, 10, dst.data(), 20, 20 * 3)) << "destination too small";

    sdk.acceptIndex = 999;
    sdk.videoCalls = 0;
    EXPECT_FALSE(dec->DecodeFrame(picture, 10, dst.data(), 20, static_cast<int>(dst.size())));
    EXPECT_EQ(sdk.videoCalls, 255);

    auto rgb = MakeVideo(16, OUTPUT_FORMAT_RGB32);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(sdk.lastFormat, 4);
}

TEST(VivoTek, SixThousandSeriesChecksTheParsedLengths)
{
    FakeSdk sdk;
    SdkInstalled installed(&sdk);
    auto dec = MakeVideo(15, OUTPUT_FORMAT_RGB24);
    ASSERT_NE(dec, nullptr);
    std::vector<uint8_t> dst(24 * 4);
    const uint8_t good[10] = {'P', 'K', 'T', 6, 4, 2, 1, 2, 3, 4};
    EXPECT_TRUE(dec->DecodeFrame(good, 10, dst.data(), 24, 96));
    const uint8_t longer[10] = {'P', 'K', 'T', 6, 200, 2, 1, 2, 3, 4};
    EXPECT_FALSE(dec->DecodeFrame(longer, 10, dst.data(), 24, 96)) << "payload beyond the packet";
    const uint8_t audio[10] = {'P', 'K', 'T', 6, 4, 0xAA, 1, 2, 3, 4};
    EXPECT_FALSE(dec->DecodeFrame(audio, 10, dst.data(), 24, 96)) << "not a video media code";
}

// The 3000 series answers through callbacks on another thread: data, status
// 6 (no picture), or never (the wait is bounded).
TEST(VivoTek, ThreeThousandSeriesCallbacks)
{
    FakeSdk sdk;
    SdkInstalled installed(&sdk);
    auto dec = MakeVideo(14, OUTPUT_FORMAT_RGB24);
    ASSERT_NE(dec, nullptr);
    std::vector<uint8_t> dst(24 * 4);
    const uint8_t pkt[8] = {'P', 'K', 'T', 4, 4, 1, 0, 0};
    sdk.brokerMode = 1;
    EXPECT_TRUE(dec->DecodeFrame(pkt, 8, dst.data(), 24, 96));
    EXPECT_EQ(dst[0], 0x40);
    sdk.brokerMode = 6;
    EXPECT_FALSE(dec->DecodeFrame(pkt, 8, dst.data(), 24, 96));
    sdk.brokerMode = 0;
    EXPECT_FALSE(dec->DecodeFrame(pkt, 8, dst.data(), 24, 96));
}

// An AAC packet goes to the library without the 4 bytes behind its header;
// another media code goes unchanged.
TEST(VivoTek, AacPacketsAreRejoined)
{
    FakeSdk sdk;
    SdkInstalled installed(&sdk);
    std::unique_ptr<CKDAudioDecoder> dec(CreateAudioDecoder(AUDIO_DECODER_FAAC));
    ASSERT_TRUE(dec->Initialize(1, 16000, 16));
    uint8_t out[16];
    const uint8_t aac[13] = {'P', 'K', 'T', 6, 3, 0xAA, 0xF0, 0xF1, 0xF2, 0xF3, 'a', 'b', 'c'};
    ASSERT_EQ(dec->Decode(aac, 13, out, 16), 3);
    EXPECT_EQ(std::memcmp(out, "abc", 3), 0);
    const uint8_t other[9] = {'P', 'K', 'T', 6, 3, 7, 'x', 'y', 'z'};
    ASSERT_EQ(dec->Decode(other, 9, out, 16), 3);
    EXPECT_EQ(std::memcmp(out, "xyz", 3), 0);
    const uint8_t cut[10] = {'P', 'K', 'T', 6, 3, 0xAA, 0xF0, 0xF1, 0xF2, 0xF3};
    EXPECT_EQ(dec->Decode(cut, 10, out, 16), 0) << "payload cut short";
    int rate = 0;
    dec->GetOutputFormat(nullptr, &rate, nullptr);
    EXPECT_EQ(rate, 16000);
}

// The debugging aids over the adapter: packets dumped one after another
// into the dump file (kept open until Cleanup, earlier dumps kept), loaded
// back whole and decoded as the originals were; the 8-bit checksum.
TEST(VivoTek, DumpedPacketsLoadAndDecodeAsTheOriginals)
{
    FakeSdk sdk;
    SdkInstalled installed(&sdk);
    const char* base = getenv("NORVALE_TEST_TMP");
    std::string dir = std::string(base && *base ? base : "/tmp") + "/vivo-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string dump = dir + "/dump.bin";

    VivoTekDecoder dec;
    EXPECT_NE(dec.GetDumpPath().find("vivo_saved_file.bin"), std::string::npos);
    dec.SetDumpPath(dump);
    ASSERT_TRUE(dec.Initialize(MakeFourCC('Z', 'V', '6', 'K'), 8, 4, 3, 0));
    const std::vector<uint8_t> first = testvivo::Packet(1, {1, 2, 3, 4});
    const std::vector<uint8_t> second = testvivo::Packet(2, {9, 8});
    EXPECT_FALSE(dec.DumpFrame(first.data(), 0));
    ASSERT_TRUE(dec.DumpFrame(first.data(), static_cast<int>(first.size())));
    std::vector<uint8_t> loaded;
    ASSERT_TRUE(VivoTekDecoder::LoadFrame(loaded, dump)) << "written through, not held back";
    EXPECT_EQ(loaded, first);

    // A dumped packet decodes as the original.
    std::vector<uint8_t> a(24 * 4), b(24 * 4);
    ASSERT_TRUE(dec.DecodeFrame(first.data(), static_cast<int>(first.size()), a.data(), 24));
    ASSERT_TRUE(dec.DecodeFrame(loaded.data(), static_cast<int>(loaded.size()), b.data(), 24));
    EXPECT_EQ(a, b);

    ASSERT_TRUE(dec.DumpFrame(second.data(), static_cast<int>(second.size())));
    dec.Cleanup();
    ASSERT_TRUE(dec.DumpFrame(second.data(), static_cast<int>(second.size()))) << "reopened after Cleanup";
    dec.Cleanup();
    std::vector<uint8_t> all = first;
    all.insert(all.end(), second.begin(), second.end());
    all.insert(all.end(), second.begin(), second.end());
    ASSERT_TRUE(VivoTekDecoder::LoadFrame(loaded, dump));
    EXPECT_EQ(loaded, all);

    // What LoadFrame refuses: nothing there, a folder, an empty file, a file
    // larger than any packet.
    EXPECT_FALSE(VivoTekDecoder::LoadFrame(loaded, dir + "/missing.bin"));
    EXPECT_TRUE(loaded.empty());
    EXPECT_FALSE(VivoTekDecoder::LoadFrame(loaded, dir));
    const std::string empty = dir + "/empty.bin";
    const std::string huge = dir + "/huge.bin";
    const int emptyFd = creat(empty.c_str(), 0600);
    ASSERT_GE(emptyFd, 0);
    close(emptyFd);
    EXPECT_FALSE(VivoTekDecoder::LoadFrame(loaded, empty));
    const int fd = creat(huge.c_str(), 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, VivoTekDecoder::kMaxLoadedFrame + 1), 0);
    close(fd);
    EXPECT_FALSE(VivoTekDecoder::LoadFrame(loaded, huge));

    // The dump never writes through a link planted in its place.
    const std::string link = dir + "/link.bin";
    ASSERT_EQ(symlink(empty.c_str(), link.c_str()), 0);
    VivoTekDecoder other;
    other.SetDumpPath(link);
    EXPECT_FALSE(other.DumpFrame(first.data(), static_cast<int>(first.size())));
    struct stat st {};
    ASSERT_EQ(stat(empty.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);

    const struct {
        std::vector<uint8_t> bytes;
        uint8_t sum;
    } sums[] = {{{}, 0}, {{1, 2, 3}, 6}, {{0xFF, 0x02}, 0x01}, {{0x80, 0x80, 0x80}, 0x80}};
    for (const auto& c : sums)
        EXPECT_EQ(VivoTekDecoder::Checksum(c.bytes.data(), static_cast<int>(c.bytes.size())), c.sum);
    std::filesystem::remove_all(dir);
}

}  // namespace
