// G.726 and G.711 decoders against FFmpeg's, and the decoder factory.
#include "ffmpeg_audio.h"

#include "engine/decode/g711codec.h"
#include "engine/decode/g726codec.h"
#include "engine/decode/kdaudiodecoder.h"
#include "engine/decode/kdg711decoder.h"
#include "engine/decode/kdg726decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>

namespace {

std::vector<int16_t> DecodeInPieces(int bitOrder, int bits, const std::vector<uint8_t>& data,
                                    const std::vector<size_t>& pieces)
{
    CKDG726Decoder dec(bitOrder);
    EXPECT_TRUE(dec.Initialize(1, 8000, bits));
    std::vector<int16_t> out;
    std::vector<uint8_t> buf(0x80000);
    size_t pos = 0;
    size_t k = 0;
    while (pos < data.size()) {
        const size_t n = std::min(pieces[k++ % pieces.size()], data.size() - pos);
        const int got = dec.Decode(data.data() + pos, static_cast<int>(n), buf.data(), static_cast<int>(buf.size()));
        EXPECT_GE(got, 0);
        for (int i = 0; i + 1 < got; i += 2)
            out.push_back(static_cast<int16_t>(buf[i] | (buf[i + 1] << 8)));
        pos += n;
    }
    return out;
}

struct G726Case
{
    int bits;
    int bitOrder;  // 1 LSB first (FFmpeg "g726le"), 0 MSB first ("g726")
};

class G726AgainstFfmpeg : public ::testing::TestWithParam<G726Case> {};

// Encoded by FFmpeg from a test signal, and random code streams (every code
// value, transitions, extreme scale factors): bit for bit what FFmpeg's
// decoder makes, whether the stream comes whole or in odd pieces.
TEST_P(G726AgainstFfmpeg, BitExactWholeAndInOddPieces)
{
    const auto [bits, order] = GetParam();
    const std::string name = order ? "g726le" : "g726";
    std::vector<std::vector<uint8_t>> streams;
    streams.push_back(FfmpegEncode(name, TestSignal(8000 * 6, 7), bits));
    ASSERT_GT(streams[0].size(), 1000u) << "FFmpeg's " << name << " encoder made nothing";
    std::mt19937 rng(bits * 10 + order);
    std::vector<uint8_t> random(20000);
    for (auto& b : random)
        b = static_cast<uint8_t>(rng());
    streams.push_back(random);

    for (const auto& data : streams) {
        const std::vector<int16_t> want = FfmpegDecode(name, data, bits);
        ASSERT_EQ(want.size(), data.size() * 8 / bits);
        for (const auto& pieces : {std::vector<size_t>{data.size()}, std::vector<size_t>{1, 7, 13, 3, 160, 2, 5}}) {
            const std::vector<int16_t> got = DecodeInPieces(order, bits, data, pieces);
            ASSERT_EQ(got.size(), want.size()) << pieces.size();
            size_t first = 0;
            while (first < got.size() && got[first] == want[first])
                ++first;
            EXPECT_EQ(first, got.size()) << "first difference at sample " << first << " of " << got.size()
                                         << " (pieces " << pieces.size() << ")";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RatesAndPackings, G726AgainstFfmpeg,
                         ::testing::Values(G726Case{2, 1}, G726Case{3, 1}, G726Case{4, 1}, G726Case{5, 1},
                                           G726Case{2, 0}, G726Case{3, 0}, G726Case{4, 0}, G726Case{5, 0}),
                         [](const auto& info) {
                             return std::to_string(info.param.bits * 8) + "k_" + (info.param.bitOrder ? "lsb" : "msb");
                         });

double SnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& got)
{
    double signal = 0, noise = 0;
    for (size_t i = 0; i < ref.size() && i < got.size(); ++i) {
        signal += double(ref[i]) * ref[i];
        noise += (double(ref[i]) - got[i]) * (double(ref[i]) - got[i]);
    }
    return noise == 0 ? 99 : 10 * std::log10(signal / noise);
}

// Our encoder in pieces of odd sizes, flushed at the end.
std::vector<uint8_t> EncodeInPieces(int bits, int order, const std::vector<int16_t>& in)
{
    CG726Codec enc;
    EXPECT_TRUE(enc.Open(1, 8000, bits * 8000, order));
    std::vector<uint8_t> out(in.size() * bits / 8 + 8);
    const size_t pieces[] = {1, 160, 7, 33, 999};
    size_t pos = 0, written = 0;
    for (size_t k = 0; pos < in.size(); ++k) {
        const size_t n = std::min(pieces[k % std::size(pieces)], in.size() - pos);
        size_t taken = 0;
        written += enc.EncodeBlock(in.data() + pos, n, out.data() + written, out.size() - written, &taken);
        EXPECT_EQ(taken, n);
        pos += n;
    }
    written += enc.FlushEncoder(out.data() + written, out.size() - written);
    out.resize(written);
    return out;
}

struct EncodeCase
{
    int bits;
    int bitOrder;
    double minSnr;  // dB over the test signal, FFmpeg decoding our stream
};

class G726Encoder : public ::testing::TestWithParam<EncodeCase> {};

// FFmpeg's decoder for the bit order ("g726le" or "g726") decodes what our
// encoder makes to the input within the codec's error, as closely as it
// decodes what FFmpeg's own encoder makes of it; our decoder gives the very
// samples the encoder reconstructed along the way.
TEST_P(G726Encoder, FfmpegDecodesOurStreamToTheInput)
{
    const auto [bits, order, minSnr] = GetParam();
    const std::string name = order ? "g726le" : "g726";
    // At half scale: the decoder's output (4 x the reconstructed signal,
    // kept to 16 bits as the standard's decoders keep it) wraps near full
    // scale, which is no measure of the encoder.
    std::vector<int16_t> input = TestSignal(8000 * 4, 11);
    for (int16_t& v : input)
        v = static_cast<int16_t>(v / 2);
    const std::vector<uint8_t> ours = EncodeInPieces(bits, order, input);
    ASSERT_EQ(ours.size(), (input.size() * bits + 7) / 8);
    const std::vector<int16_t> theirs = FfmpegDecode(name, ours, bits);
    ASSERT_GE(theirs.size(), input.size());
    const double snr = SnrDb(input, theirs);
    const double ffmpegSnr = SnrDb(input, FfmpegDecode(name, FfmpegEncode(name, input, bits), bits));
    EXPECT_GE(snr, minSnr) << "FFmpeg's own encoder: " << ffmpegSnr << " dB";
    EXPECT_GE(snr, ffmpegSnr - 0.5) << "FFmpeg's own encoder: " << ffmpegSnr << " dB";

    // Our decoder agrees with FFmpeg's on our stream, and with what the
    // encoder itself reconstructed.
    const std::vector<int16_t> decoded = DecodeInPieces(order, bits, ours, {1, 7, 13, 160});
    ASSERT_GE(decoded.size(), input.size());
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ(decoded[i], theirs[i]) << "sample " << i;
    CG726Codec enc, dec;
    ASSERT_TRUE(enc.Open(1, 8000, bits * 8000, order));
    ASSERT_TRUE(dec.Open(1, 8000, bits * 8000, order));
    for (size_t i = 0; i < 4000; ++i) {
        const int code = enc.QuantiseSample(input[i]);
        ASSERT_EQ(enc.DecodeCode(code), dec.DecodeCode(code)) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(RatesAndPackings, G726Encoder,
                         ::testing::Values(EncodeCase{2, 1, 8.5}, EncodeCase{3, 1, 9.5}, EncodeCase{4, 1, 12.0},
                                           EncodeCase{5, 1, 15.5}, EncodeCase{2, 0, 8.5}, EncodeCase{3, 0, 9.5},
                                           EncodeCase{4, 0, 12.0}, EncodeCase{5, 0, 15.5}),
                         [](const auto& info) {
                             return std::to_string(info.param.bits * 8) + "k_" + (info.param.bitOrder ? "lsb" : "msb");
                         });

// The encoder never writes past its capacity: at 40 kbit/s two bytes take
// four samples (20 bits: two bytes out, four bits waiting), and the waiting
// bits come out with the next block or the flush.
TEST(G726Codec, EncoderStopsAtItsCapacity)
{
    for (int order : {1, 0}) {
        CG726Codec enc;
        ASSERT_TRUE(enc.Open(1, 8000, 40000, order));
        const int16_t samples[8] = {1000, -2000, 3000, -4000, 5000, -6000, 7000, -8000};
        uint8_t out[8];
        std::memset(out, 0xEE, sizeof out);
        size_t taken = 0;
        EXPECT_EQ(enc.EncodeBlock(samples, 8, out, 2, &taken), 2u);
        EXPECT_EQ(taken, 4u);
        EXPECT_EQ(out[2], 0xEE);
        EXPECT_EQ(enc.EncodeBlock(samples + 4, 4, out + 2, 6, &taken), 3u);  // 4 + 20 bits
        EXPECT_EQ(taken, 4u);
        EXPECT_EQ(enc.FlushEncoder(out + 5, 0), 0u);
        EXPECT_EQ(enc.FlushEncoder(out + 5, 3), 0u) << "40 bits are whole bytes";
        EXPECT_EQ(out[5], 0xEE);
    }
}

// A 40 kbit/s stream in 7-byte frames: 11 codes and 1 bit carried, then 11
// codes (one joined from the carried bit) and 2 bits carried.
TEST(G726Codec, CarriesUnfinishedCodesAcrossFrames)
{
    CG726Codec codec;
    ASSERT_TRUE(codec.Open(1, 8000, 40000, 1));
    const uint8_t frame[7] = {1, 2, 3, 4, 5, 6, 7};
    int16_t out[64];
    size_t decoded = 0;
    size_t bytes = 0;
    codec.DecodeBlock(out, 64, frame, 7, &decoded, &bytes);
    EXPECT_EQ(decoded, 11u);
    EXPECT_EQ(bytes, 22u);
    codec.DecodeBlock(out, 64, frame, 7, &decoded, &bytes);
    EXPECT_EQ(decoded, 11u);
    codec.DecodeBlock(out, 64, frame, 2, &decoded, &bytes);
    EXPECT_EQ(decoded, 3u);  // 2 carried + 16 bits = 18 bits: 3 codes, 3 bits left
}

// At 32 kbit/s the byte 0x1F holds the codes 15, 1 (LSB first) or 1, 15 (MSB
// first): the two orders decode the same byte differently, and each as its
// codes one by one.
TEST(G726Codec, BitOrderPicksTheCodes)
{
    for (int order : {1, 0}) {
        CG726Codec block, single;
        ASSERT_TRUE(block.Open(1, 8000, 32000, order));
        ASSERT_TRUE(single.Open(1, 8000, 32000, order));
        const uint8_t byte = 0x1F;
        int16_t out[2];
        size_t n = 0;
        block.DecodeBlock(out, 2, &byte, 1, &n, nullptr);
        ASSERT_EQ(n, 2u);
        const int first = order ? 15 : 1;
        const int second = order ? 1 : 15;
        EXPECT_EQ(out[0], single.DecodeCode(first)) << order;
        EXPECT_EQ(out[1], single.DecodeCode(second)) << order;
    }
}

TEST(G726Decoder, InitializeAcceptsOnlyMono8000AndTwoToFiveBits)
{
    struct
    {
        int channels, rate, bits;
        bool ok;
    } cases[] = {
        {1, 8000, 2, true}, {1, 8000, 5, true}, {1, 16000, 4, false}, {2, 8000, 4, false},
        {1, 8000, 1, false}, {1, 8000, 6, false}, {1, 8000, 16, false}, {1, 8000, 0, false},
    };
    for (const auto& c : cases) {
        CKDG726Decoder dec(1);
        EXPECT_EQ(dec.Initialize(c.channels, c.rate, c.bits), c.ok) << c.channels << " " << c.rate << " " << c.bits;
        uint8_t src[4] = {1, 2, 3, 4};
        uint8_t dst[64];
        if (!c.ok) {
            EXPECT_EQ(dec.Decode(src, 4, dst, 64), 0);
        }
    }
}

// The output never exceeds the capacity: a 1 MiB frame at 16 kbit/s makes
// 8 MiB of PCM, of which only what fits the 512 KiB buffer is written; the
// state still follows the whole frame, so the next frame decodes as it would
// have.
TEST(G726Decoder, NeverWritesPastItsCapacity)
{
    std::vector<uint8_t> big(0x100000);
    std::mt19937 rng(3);
    for (auto& b : big)
        b = static_cast<uint8_t>(rng());
    const uint8_t next[16] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 1, 2, 3, 4, 5, 6, 7, 8};

    CKDG726Decoder dec(0);
    ASSERT_TRUE(dec.Initialize(1, 8000, 2));
    std::vector<uint8_t> dst(0x80000 + 64, 0xEE);
    EXPECT_EQ(dec.Decode(big.data(), static_cast<int>(big.size()), dst.data(), 0x80000), 0x80000);
    for (size_t i = 0x80000; i < dst.size(); ++i)
        ASSERT_EQ(dst[i], 0xEE) << "written past the capacity at " << i;
    EXPECT_EQ(dec.Decode(next, 16, dst.data(), 3), 2) << "odd capacity: whole samples only";

    CKDG726Decoder whole(0);
    ASSERT_TRUE(whole.Initialize(1, 8000, 2));
    std::vector<uint8_t> all(big.size() * 8 + 256);
    whole.Decode(big.data(), static_cast<int>(big.size()), all.data(), static_cast<int>(all.size()));
    uint8_t a[128], b[128];
    CKDG726Decoder again(0);
    ASSERT_TRUE(again.Initialize(1, 8000, 2));
    again.Decode(big.data(), static_cast<int>(big.size()), dst.data(), 0x80000);
    EXPECT_EQ(again.Decode(next, 16, a, 128), 128);
    EXPECT_EQ(whole.Decode(next, 16, b, 128), 128);
    EXPECT_EQ(0, std::memcmp(a, b, 128));
}

TEST(G711Decoder, MuLawAgainstFfmpegAndTheTable)
{
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<uint8_t>(i);
    const std::vector<int16_t> want = FfmpegDecode("pcm_mulaw", all, 8);
    ASSERT_EQ(want.size(), 256u);

    CKDG711Decoder dec;
    ASSERT_TRUE(dec.Initialize(1, 8000, 8));
    uint8_t dst[512];
    ASSERT_EQ(dec.Decode(all.data(), 256, dst, 512), 512);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(static_cast<int16_t>(dst[2 * i] | (dst[2 * i + 1] << 8)), want[i]) << "byte " << i;

    const struct
    {
        uint8_t u;
        int16_t s;
    } table[] = {{0xFF, 0}, {0x7F, 0}, {0x00, -32124}, {0x80, 32124}};
    for (const auto& t : table)
        EXPECT_EQ(CG711Codec::MuLawToLinear(t.u), t.s) << int(t.u);

    uint8_t src[160] = {};
    std::vector<uint8_t> out(320);
    EXPECT_EQ(dec.Decode(src, 160, out.data(), 320), 320);
    EXPECT_EQ(dec.Decode(src, 160, out.data(), 101), 100) << "never past the capacity";
    int ch = 0, rate = 0, bits = 0;
    EXPECT_EQ(static_cast<uint32_t>(dec.GetOutputFormat(&ch, &rate, &bits)), OUTPUT_FORMAT_PCM);
    EXPECT_EQ(bits, 16);
}

// The dormant compressors invert the expanders (mu-law has two codes for 0),
// and the A-law expander agrees with FFmpeg's.
TEST(G711Codec, CompressorsInvertTheExpanders)
{
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<uint8_t>(i);
    const auto alaw = FfmpegDecode("pcm_alaw", all, 8);
    ASSERT_EQ(alaw.size(), 256u);
    for (int c = 0; c < 256; ++c) {
        const auto code = static_cast<uint8_t>(c);
        EXPECT_EQ(CG711Codec::ALawToLinear(code), alaw[c]) << c;
        EXPECT_EQ(CG711Codec::LinearToALaw(CG711Codec::ALawToLinear(code)), code) << c;
        if (c != 0x7F) {
            EXPECT_EQ(CG711Codec::LinearToMuLaw(CG711Codec::MuLawToLinear(code)), code) << c;
        }
    }
    EXPECT_EQ(CG711Codec::LinearToMuLaw(32767), 0x80);
    EXPECT_EQ(CG711Codec::LinearToMuLaw(-32768), 0x00);
    EXPECT_EQ(CG711Codec::LinearToALaw(32767), 0xAA);
    EXPECT_EQ(CG711Codec::LinearToALaw(-32768), 0x2A);
}

TEST(AudioDecoderFactory, MakesTheDecoderForEachType)
{
    struct
    {
        uint32_t type;
        bool made;
        int bitOrder;  // G.726 only
    } cases[] = {
        {AUDIO_DECODER_G726, true, 1}, {AUDIO_DECODER_G711, true, -1}, {AUDIO_DECODER_G726_MSB, true, 0},
        {AUDIO_DECODER_FAAC, true, -1}, {AUDIO_DECODER_F729, true, -1},
        {0x80000001u, false, -1}, {0x80000007u, false, -1}, {0, false, -1},
    };
    for (const auto& c : cases) {
        std::unique_ptr<CKDAudioDecoder> dec(CreateAudioDecoder(c.type));
        EXPECT_EQ(dec != nullptr, c.made) << std::hex << c.type;
        if (!dec)
            continue;
        const int formats[] = {static_cast<int>(OUTPUT_FORMAT_YUY2), static_cast<int>(OUTPUT_FORMAT_PCM)};
        int chosen = 0;
        EXPECT_EQ(dec->SelectOutputFormat(formats, 2, &chosen), S_OK);
        EXPECT_EQ(static_cast<uint32_t>(chosen), OUTPUT_FORMAT_PCM);
        if (c.bitOrder >= 0) {
            auto* g726 = dynamic_cast<CKDG726Decoder*>(dec.get());
            ASSERT_NE(g726, nullptr);
            EXPECT_EQ(g726->GetBitOrder(), c.bitOrder);
        }
    }
}

}  // namespace
