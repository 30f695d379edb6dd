/*
 * Checks the G.726 decoder filter CG726TF against FFmpeg's decoder and against fixed sizes. Every
 * case follows the same order: ConnectInput with a G.726 wave format, ConnectOutput (or
 * ConnectOutputWith), Pause, and only then one Feed through a Runner, which keeps the last
 * delivered buffer and a delivery count. The first test compares the delivered 16-bit PCM byte for
 * byte with FFmpeg's decode of the same random bytes. The second checks the offered PCM type, the
 * allocator size, truncation of oversized input, and the refusal of formats the decoder cannot
 * take.
 */
#include "filters/g726/g726filter.h"
#include "filterharness.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <random>

namespace {

CMediaType G726Type(uint16_t tag, int bits, int channels = 1, int rate = 8000)
{
    WaveFormat wf;
    wf.wFormatTag = tag;
    wf.nChannels = uint16_t(channels);
    wf.nSamplesPerSec = uint32_t(rate);
    // At 8 kHz and 4 bits this gives 4000 bytes per second, that is 32 kbit/s.
    wf.nAvgBytesPerSec = uint32_t(rate * bits / 8);
    wf.nBlockAlign = 1;
    wf.wBitsPerSample = uint16_t(bits);
    return CMediaType::Audio(FourCCGuid(tag), wf);
}

// FFmpeg's g726le (LSB first) or g726 (MSB first) decode of the bytes.
std::vector<int16_t> FFmpegDecode(bool le, int bits, const std::vector<uint8_t>& data)
{
    const AVCodec* codec = avcodec_find_decoder(le ? AV_CODEC_ID_ADPCM_G726LE : AV_CODEC_ID_ADPCM_G726);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = 8000;
    av_channel_layout_default(&ctx->ch_layout, 1);
    ctx->bits_per_coded_sample = bits;
    EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* fr = av_frame_alloc();
    std::vector<uint8_t> buf(data);
    // FFmpeg needs zeroed padding past the packet end; pkt->size still counts only the real bytes.
    buf.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = buf.data();
    pkt->size = int(data.size());
    std::vector<int16_t> out;
    // One packet and no flush packet: frames are drained until receive_frame reports that it has
    // nothing more.
    avcodec_send_packet(ctx, pkt);
    while (avcodec_receive_frame(ctx, fr) == 0) {
        // Mono signed 16-bit output is assumed, so plane 0 holds all the samples.
        const int16_t* s = reinterpret_cast<const int16_t*>(fr->data[0]);
        out.insert(out.end(), s, s + fr->nb_samples);
    }
    av_frame_free(&fr);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return out;
}

struct G726Case {
    uint16_t tag;
    int bits;
    size_t inBytes;
    // Samples are inBytes * 8 / bits when the bits divide evenly: 100 * 8 / 4 = 200. With 301
    // bytes at 3 bits (2408 bits) or 6 bytes at 5 bits (48 bits) they do not, so nothing is
    // delivered.
    long samples;  // -1: the sample is dropped
};

TEST(G726Filter, CountsAndBitExactAgainstFFmpeg)
{
    const G726Case cases[] = {
        {WAVE_FORMAT_G726_LE, 4, 100, 200}, {WAVE_FORMAT_G726_BE, 4, 100, 200}, {WAVE_FORMAT_G726_LE, 3, 300, 800},
        {WAVE_FORMAT_G726_BE, 3, 301, -1},  {WAVE_FORMAT_G726_LE, 5, 5, 8},     {WAVE_FORMAT_G726_BE, 5, 5, 8},
        {WAVE_FORMAT_G726_BE, 2, 64, 256},  {WAVE_FORMAT_G726_LE, 5, 6, -1},
    };
    // A fixed seed keeps the input bytes the same on every run.
    std::mt19937 rng(7);
    for (const auto& c : cases) {
        CG726TF f;
        ASSERT_EQ(f.ConnectInput(G726Type(c.tag, c.bits)), S_OK);
        EXPECT_EQ(f.IsLittleEndian(), c.tag == WAVE_FORMAT_G726_LE);
        ASSERT_EQ(f.ConnectOutput(), S_OK);
        ASSERT_EQ(f.Pause(), S_OK);
        ftest::Runner run(f);
        std::vector<uint8_t> in(c.inBytes);
        for (auto& b : in)
            b = uint8_t(rng());
        ASSERT_EQ(run.Feed(in), S_OK);
        if (c.samples < 0) {
            EXPECT_EQ(run.delivered, 0) << c.bits << " bits, " << c.inBytes << " bytes";
            continue;
        }
        // Two bytes per 16-bit sample.
        ASSERT_EQ(run.last.size(), size_t(c.samples) * 2);
        const std::vector<int16_t> ref = FFmpegDecode(c.tag == WAVE_FORMAT_G726_LE, c.bits, in);
        ASSERT_EQ(ref.size(), size_t(c.samples));
        EXPECT_EQ(std::memcmp(run.last.data(), ref.data(), run.last.size()), 0)
            << "tag " << c.tag << " " << c.bits << " bits";
    }
}

TEST(G726Filter, OutputFormatUnusableStreamsAndOversizedChunks)
{
    CG726TF f;
    ASSERT_EQ(f.ConnectInput(G726Type(WAVE_FORMAT_G726_BE, 4)), S_OK);
    CMediaType mt;
    ASSERT_EQ(f.GetMediaType(0, &mt), S_OK);
    EXPECT_EQ(f.GetMediaType(1, &mt), VFW_S_NO_MORE_ITEMS);
    WaveFormat wf;
    ASSERT_TRUE(ReadWaveFormat(mt.Format(), mt.FormatLength(), &wf));
    EXPECT_EQ(wf.wFormatTag, 1);
    EXPECT_EQ(wf.nChannels, 1);
    EXPECT_EQ(wf.nSamplesPerSec, 8000u);
    EXPECT_EQ(wf.wBitsPerSample, 16);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_PCM);
    ASSERT_EQ(f.ConnectOutputWith(mt), S_OK);
    EXPECT_EQ(f.Allocator().Properties().cbBuffer, 20 * 4000);
    ASSERT_EQ(f.Pause(), S_OK);
    // 25,000 bytes at 32 kbit/s make 100,000 bytes of PCM: only what fits is written.
    ftest::Runner run(f);
    // 25,000 bytes at 4 bits are 50,000 samples, but the 80,000-byte buffer holds 40,000, so
    // 10,000 are lost.
    ASSERT_EQ(run.Feed(std::vector<uint8_t>(25000, 0x5A)), S_OK);
    EXPECT_EQ(run.last.size(), 80000u);
    EXPECT_EQ(f.LostSamples(), 10000);

    // Stereo or 16 kHz: the decoder cannot open, so streaming is refused.
    for (const CMediaType& t : {G726Type(WAVE_FORMAT_G726_LE, 4, 2), G726Type(WAVE_FORMAT_G726_LE, 4, 1, 16000)}) {
        CG726TF g;
        ASSERT_EQ(g.ConnectInput(t), S_OK);
        // A refused output connection is accepted as well; only a connected filter must fail at
        // Pause.
        if (SUCCEEDED(g.ConnectOutput())) {
            EXPECT_EQ(g.Pause(), E_FAIL);
        }
    }
    // Video and other audio tags are refused.
    CG726TF h;
    // Tag 1 with 16 bits is a plain PCM format, not G.726.
    EXPECT_EQ(h.ConnectInput(G726Type(1, 16)), VFW_E_TYPE_NOT_ACCEPTED);
}

}  // namespace


