// Our H.263 decoder: pictures FFmpeg encoded (I and P, with and without
// advanced prediction) against FFmpeg's own decode by PSNR; PB frames and the
// deblocking filter on hand-built pictures with worked values; bad input.
#include "engine/decode/h263decodercore.h"
#include "engine/decode/kdh263decoder.h"
#include "engine/decode/kdvideodecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// --- FFmpeg as encoder and reference decoder

struct Yuv
{
    // Plane sizes follow 4:2:0: y holds w*h bytes, u and v hold (w/2)*(h/2) bytes each, with rows
    // packed and no padding.
    int w = 0, h = 0;
    std::vector<uint8_t> y, u, v;
};

// Builds picture n of a test sequence from n alone. It has a diagonal luma ramp that moves by 2
// per picture, a textured square of w/4 by h/4 that moves 3 pixels right and 2 down per picture,
// noise of -3..+3 seeded by n, and chroma ramps. Example: for n = 0 of 176x144, pixel (10, 5) lies
// in the square at (0, 0), so luma is 230 - (10 ^ 5) % 32 = 215 before noise.
Yuv SyntheticPicture(int w, int h, int n)
{
    Yuv p{w, h, std::vector<uint8_t>(w * h), std::vector<uint8_t>(w * h / 4), std::vector<uint8_t>(w * h / 4)};
    std::mt19937 rng(static_cast<unsigned>(n));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v = (x * 3 + y * 2 + n * 2) & 255;
            const int sx = (n * 3) % w, sy = (n * 2) % h;  // a moving square
            if (x >= sx && x < sx + w / 4 && y >= sy && y < sy + h / 4)
                v = 230 - ((x - sx) ^ (y - sy)) % 32;
            // The clamp keeps noise at the ends of the ramp inside 0..255.
            p.y[y * w + x] = static_cast<uint8_t>(std::clamp(v + static_cast<int>(rng() % 7) - 3, 0, 255));
        }
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            // U runs 108..147 across columns and V 103..152 down rows; both shift with n, so P
            // pictures also carry chroma change.
            p.u[y * w / 2 + x] = static_cast<uint8_t>(128 + ((x + n) % 40) - 20);
            p.v[y * w / 2 + x] = static_cast<uint8_t>(128 + ((y * 2 + n) % 50) - 25);
        }
    return p;
}

std::vector<std::vector<uint8_t>> FfmpegEncodeH263(int w, int h, int count, bool advanced)
{
    std::vector<std::vector<uint8_t>> packets;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H263);
    if (!codec)
        return packets;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = w;
    ctx->height = h;
    ctx->time_base = AVRational{1, 25};
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->gop_size = 12;
    ctx->max_b_frames = 0;
    ctx->bit_rate = 400000;
    if (advanced) {
        ctx->flags |= AV_CODEC_FLAG_4MV;
        av_opt_set_int(ctx->priv_data, "obmc", 1, 0);
    }
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return packets;
    }
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = w;
    f->height = h;
    av_frame_get_buffer(f, 0);
    AVPacket* pkt = av_packet_alloc();
    // Takes every packet that is ready; it runs after each frame and after the flush, because the
    // encoder may hold pictures back.
    auto drain = [&] {
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            packets.emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    };
    for (int n = 0; n < count; ++n) {
        // The encoder may still reference the previous buffer, so the frame is made writable
        // before it is overwritten.
        av_frame_make_writable(f);
        const Yuv p = SyntheticPicture(w, h, n);
        // Copies row by row because linesize can be larger than the width.
        for (int y = 0; y < h; ++y)
            std::memcpy(f->data[0] + y * f->linesize[0], &p.y[y * w], w);
        for (int y = 0; y < h / 2; ++y) {
            std::memcpy(f->data[1] + y * f->linesize[1], &p.u[y * w / 2], w / 2);
            std::memcpy(f->data[2] + y * f->linesize[2], &p.v[y * w / 2], w / 2);
        }
        f->pts = n;
        avcodec_send_frame(ctx, f);
        drain();
    }
    // A null frame flushes the encoder so the last packets come out.
    avcodec_send_frame(ctx, nullptr);
    drain();
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&ctx);
    return packets;
}

// Decodes the packets with libavcodec's H.263 decoder into tightly packed planes, dropping each
// row's linesize padding; these are the reference pictures ours are compared to.
std::vector<Yuv> FfmpegDecodeH263(const std::vector<std::vector<uint8_t>>& packets)
{
    std::vector<Yuv> out;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H263);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, f) == 0) {
            Yuv p{f->width, f->height, {}, {}, {}};
            for (int y = 0; y < f->height; ++y)
                p.y.insert(p.y.end(), f->data[0] + y * f->linesize[0], f->data[0] + y * f->linesize[0] + f->width);
            for (int y = 0; y < f->height / 2; ++y) {
                p.u.insert(p.u.end(), f->data[1] + y * f->linesize[1], f->data[1] + y * f->linesize[1] + f->width / 2);
                p.v.insert(p.v.end(), f->data[2] + y * f->linesize[2], f->data[2] + y * f->linesize[2] + f->width / 2);
            }
            out.push_back(std::move(p));
            av_frame_unref(f);
        }
    };
    for (const auto& data : packets) {
        // av_new_packet allocates a buffer with the padding libavcodec expects after the data, so
        // the bytes are copied in rather than pointed at.
        av_new_packet(pkt, static_cast<int>(data.size()));
        std::memcpy(pkt->data, data.data(), data.size());
        avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        drain();
    }
    // A null packet drains the pictures the decoder still holds.
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return out;
}

// Both vectors must have the same size. Identical planes give 99 dB instead of a division by zero.
// Example: 176x144 luma with a squared error of 25344 is a mean error of 1, so the result is 10 *
// log10(65025) = 48.1 dB; the 38 dB limit below allows a mean squared error of about 10.3.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i)
        se += (a[i] - b[i]) * (a[i] - b[i]);
    if (se == 0)
        return 99.0;
    return 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

// Our YUY2 back to planes (chroma of the even rows).
Yuv FromYuy2(const std::vector<uint8_t>& d, int w, int h)
{
    Yuv p{w, h, std::vector<uint8_t>(w * h), std::vector<uint8_t>(w * h / 4), std::vector<uint8_t>(w * h / 4)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
            // Each pixel pair is four bytes, Y0 U Y1 V, at a stride of w * 2. Odd rows' chroma is
            // dropped so the planes have the 4:2:0 size of the reference. Example: x = 4, y = 2
            // reads from byte (2 * w + 4) * 2.
            const uint8_t* s = &d[(y * w + x) * 2];
            p.y[y * w + x] = s[0];
            p.y[y * w + x + 1] = s[2];
            if ((y & 1) == 0) {
                p.u[(y / 2) * w / 2 + x / 2] = s[1];
                p.v[(y / 2) * w / 2 + x / 2] = s[3];
            }
        }
    return p;
}

// Parameters of the comparison: picture size and whether the encoder used advanced prediction.
struct SizeCase
{
    int w, h;
    bool advanced;
};

class H263AgainstFfmpeg : public ::testing::TestWithParam<SizeCase> {};

// Encodes 30 pictures and decodes them with libavcodec for the reference. The same packets then go
// through CKDH263Decoder into YUY2, and every plane of every picture must exceed 38 dB.
TEST_P(H263AgainstFfmpeg, IAndPPicturesMatchByPsnr)
{
    const auto [w, h, advanced] = GetParam();
    av_log_set_level(AV_LOG_ERROR);
    const auto packets = FfmpegEncodeH263(w, h, 30, advanced);
    ASSERT_EQ(packets.size(), 30u) << "FFmpeg's H.263 encoder";
    const auto want = FfmpegDecodeH263(packets);
    ASSERT_EQ(want.size(), packets.size());

    CKDH263Decoder dec;
    const int yuy2 = static_cast<int>(OUTPUT_FORMAT_YUY2);
    // YUY2 is selected before Initialize. The destination stride is w * 2, and the last argument
    // of DecodeFrame is the buffer size.
    ASSERT_EQ(dec.SelectOutputFormat(&yuy2, 1, nullptr), S_OK);
    ASSERT_TRUE(dec.Initialize(w, h));
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 2);
    double worst = 99;
    for (size_t i = 0; i < packets.size(); ++i) {
        ASSERT_TRUE(dec.DecodeFrame(packets[i].data(), static_cast<int>(packets[i].size()), out.data(), w * 2,
                                    static_cast<int>(out.size())))
            << "picture " << i;
        const Yuv got = FromYuy2(out, w, h);
        std::vector<uint8_t> wantU, wantV;  // the reference's chroma as YUY2 carries it
        const double py = Psnr(got.y, want[i].y);
        const double pu = Psnr(got.u, want[i].u);
        const double pv = Psnr(got.v, want[i].v);
        // The worst value over all planes and pictures goes into the test report as worst_psnr;
        // only the first and last pictures are printed.
        worst = std::min({worst, py, pu, pv});
        if (i == 0 || i + 1 == packets.size())
            std::printf("picture %zu: PSNR Y %.1f U %.1f V %.1f dB\n", i, py, pu, pv);
        EXPECT_GT(py, 38.0) << "luma, picture " << i;
        EXPECT_GT(std::min(pu, pv), 38.0) << "chroma, picture " << i;
    }
    RecordProperty("worst_psnr", std::to_string(worst));
}

// Three sizes without advanced prediction and two with it; the name lambda turns {176, 144, true}
// into 176x144_advanced.
INSTANTIATE_TEST_SUITE_P(Sizes, H263AgainstFfmpeg,
                         ::testing::Values(SizeCase{128, 96, false}, SizeCase{176, 144, false},
                                           SizeCase{352, 288, false}, SizeCase{176, 144, true},
                                           SizeCase{352, 288, true}),
                         [](const auto& info) {
                             return std::to_string(info.param.w) + "x" + std::to_string(info.param.h) +
                                    (info.param.advanced ? "_advanced" : "");
                         });

// --- hand-built pictures

class BitWriter
{
public:
    // Appends the n low bits of v, most significant first. A new zero byte starts at each byte
    // boundary, so the last byte is padded with zero bits. Example: Put(5, 3) then Put(1, 1) on an
    // empty writer give the single byte 0xB0.
    void Put(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            if (m_bits % 8 == 0)
                m_bytes.push_back(0);
            if ((v >> i) & 1)
                m_bytes.back() |= static_cast<uint8_t>(0x80 >> (m_bits % 8));
            ++m_bits;
        }
    }
    std::vector<uint8_t> Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    // Counts the bits written so far; its value modulo 8 is the position in the last byte.
    int m_bits = 0;
};

// Choices for a hand-built picture header. The defaults are an intra picture at time 0 with
// quantizer 10, no PB frame and no deblocking.
struct Header
{
    int tr = 0;
    bool inter = false;
    bool pb = false;
    bool deblock = false;
    bool altPB = false;
    int quant = 10;
    int trb = 0;
    bool h261Bit = false;
};

// Writes the header fields in the order the decoder reads them, ending with PEI 0 so no extra
// insertion bytes follow. tr takes 8 bits and quant 5, so only their low 8 and 5 bits reach the
// picture.
void PutHeader(BitWriter& b, const Header& h)
{
    b.Put(0x20, 22);
    b.Put(static_cast<uint32_t>(h.tr), 8);
    b.Put(1, 1);
    // When set, the decoder answers kUnsupported, as tested below.
    b.Put(h.h261Bit ? 1 : 0, 1);
    b.Put(0, 3);
    b.Put(7, 3);  // extended type field follows
    b.Put(h.inter, 1);
    b.Put(0, 1);  // UMV
    b.Put(0, 1);  // SAC
    b.Put(0, 1);  // AP
    b.Put(h.pb, 1);
    b.Put(1, 3);  // sub-QCIF; the decoder keeps its own size
    b.Put(0, 2);
    b.Put(h.deblock, 1);
    b.Put(0, 1);
    b.Put(h.altPB, 1);
    b.Put(0, 5);
    b.Put(1, 5);
    b.Put(static_cast<uint32_t>(h.quant), 5);
    b.Put(0, 1);  // CPM
    if (h.pb) {
        // TRB exists only in a PB frame header, in 3 bits.
        b.Put(static_cast<uint32_t>(h.trb), 3);
        b.Put(0, 2);  // DBQUANT
    }
    b.Put(0, 1);  // PEI
}

// An intra macroblock of one luma value (chroma 128), without AC coefficients.
void PutIntraMb(BitWriter& b, bool inPicture, int luma, const char* modb = nullptr)
{
    if (inPicture) {
        b.Put(1, 1);  // MCBPC intra, cbpc 0
    } else {
        b.Put(0, 1);  // COD
        b.Put(3, 5);  // MCBPC (P table) intra, cbpc 0
    }
    // MODB decides what follows: "0" adds nothing, "10" adds MVDB, "11" and "110" add CBPB and
    // MVDB, and "111" adds CBPB alone.
    bool mvdb = false;
    if (modb) {
        for (const char* p = modb; *p; ++p)
            b.Put(*p == '1', 1);
        const std::string m = modb;
        mvdb = m == "10" || m == "110" || (m == "11" && true);
        if (m == "11" || m == "110" || m == "111")
            b.Put(0, 6);  // CBPB: no B coefficients
    }
    // CBPY 0 with cbpc 0 means no block carries coefficients, so only the six INTRADC values
    // follow.
    b.Put(3, 4);  // CBPY 0
    if (modb) {
        // The bit 1 is the code for a zero vector difference. MVD is written here only in a PB
        // frame, and MVDB adds a second zero pair.
        b.Put(1, 1);  // MVD x 0
        b.Put(1, 1);  // MVD y 0
        if (mvdb) {
            b.Put(1, 1);
            b.Put(1, 1);
        }
    }
    // The four luma blocks carry the given value and the two chroma blocks carry 255.
    for (int blk = 0; blk < 6; ++blk)
        b.Put(blk < 4 ? static_cast<uint32_t>(luma) : 255u, 8);  // INTRADC 255 stands for 128
}

// Builds an intra picture with one macroblock per entry of lumas, in raster order. With a 32x16
// decoder, {100, 108} gives a left macroblock of 100 and a right one of 108. Sixteen zero bits
// follow the last macroblock.
std::vector<uint8_t> IntraPicture(const Header& h, const std::vector<int>& lumas)
{
    BitWriter b;
    PutHeader(b, h);
    for (int l : lumas)
        PutIntraMb(b, true, l);
    b.Put(0, 16);
    return b.Bytes();
}

// Reads luma from YUY2 with a stride of w * 2: pixel (x, y) is at byte (y * w + x) * 2.
int LumaAt(const std::vector<uint8_t>& yuy2, int w, int x, int y)
{
    return yuy2[(y * w + x) * 2];
}

// Expected Initialize results: 176x144, 4x4 and -176x-144 return 0; 178x144, 400x288, 352x292 and
// 0x16 return -1.
TEST(H263Decoder, InitializeSizes)
{
    const struct
    {
        int w, h, rc;
    } cases[] = {{176, 144, 0}, {178, 144, -1}, {400, 288, -1}, {-176, -144, 0}, {4, 4, 0}, {352, 292, -1}, {0, 16, -1}};
    for (const auto& c : cases) {
        CH263DecoderCore core;
        EXPECT_EQ(core.Initialize(c.w, c.h), c.rc) << c.w << "x" << c.h;
    }
}

// Uses the factory's decoder for 13: RGB24 output is refused and YUY2 accepted. DecodeFrame checks
// the destination: a 32x16 picture needs 1024 bytes at a stride of at least 64, so 1023 bytes or a
// stride of 60 fail.
TEST(H263Decoder, OnlyYuy2AndTheDestinationIsChecked)
{
    std::unique_ptr<CKDVideoDecoder> dec(CreateVideoDecoder(13));
    ASSERT_NE(dec, nullptr);
    const int rgb = static_cast<int>(OUTPUT_FORMAT_RGB24);
    EXPECT_EQ(dec->SelectOutputFormat(&rgb, 1, nullptr), E_FAIL) << "the GDI output never selects it";
    const int yuy2 = static_cast<int>(OUTPUT_FORMAT_YUY2);
    ASSERT_EQ(dec->SelectOutputFormat(&yuy2, 1, nullptr), S_OK);
    ASSERT_TRUE(dec->Initialize(32, 16));
    const auto pic = IntraPicture(Header{}, {100, 108});
    std::vector<uint8_t> out(32 * 16 * 2);
    EXPECT_TRUE(dec->DecodeFrame(pic.data(), static_cast<int>(pic.size()), out.data(), 64, 32 * 16 * 2));
    EXPECT_FALSE(dec->DecodeFrame(pic.data(), static_cast<int>(pic.size()), out.data(), 64, 32 * 16 * 2 - 1));
    EXPECT_FALSE(dec->DecodeFrame(pic.data(), static_cast<int>(pic.size()), out.data(), 60, 32 * 16 * 2));
}

// A = B = 100 and C = D = 108 across the edge between two macroblocks:
// d = (300 - 800 + 864 - 324) >> 4 = 2 and T[2][10] = 2, so B becomes 102
// and C 106; flat edges stay as they are.
TEST(H263Decoder, DeblockingWorkedValues)
{
    EXPECT_EQ(CH263DecoderCore::DeblockStep(2, 10), 2);
    EXPECT_EQ(CH263DecoderCore::DeblockStep(-2, 10), -2);
    EXPECT_EQ(CH263DecoderCore::DeblockStep(8, 10), 2);   // 8 - (16 - 10)
    EXPECT_EQ(CH263DecoderCore::DeblockStep(12, 10), 0);  // too big a step is an edge of the picture
    EXPECT_EQ(CH263DecoderCore::DeblockStep(0, 10), 0);

    // Decodes the same two-macroblock picture with and without deblocking. Only columns 15 and 16,
    // beside the macroblock edge at x = 16, may change. Column 8 sits at the block edge inside the
    // left macroblock, where both sides are 100, so it stays.
    for (bool deblock : {false, true}) {
        CH263DecoderCore core;
        ASSERT_EQ(core.Initialize(32, 16), 0);
        Header h;
        h.deblock = deblock;
        const auto pic = IntraPicture(h, {100, 108});
        std::vector<uint8_t> out(32 * 16 * 2);
        ASSERT_EQ(core.DecodeFrame(pic.data(), static_cast<int>(pic.size()), out.data(), 64), 0);
        // Rows 0, 7 and 15 check the top, middle and bottom of the edge.
        for (int y : {0, 7, 15}) {
            EXPECT_EQ(LumaAt(out, 32, 14, y), 100);
            EXPECT_EQ(LumaAt(out, 32, 15, y), deblock ? 102 : 100) << y;
            EXPECT_EQ(LumaAt(out, 32, 16, y), deblock ? 106 : 108) << y;
            EXPECT_EQ(LumaAt(out, 32, 17, y), 108);
            EXPECT_EQ(LumaAt(out, 32, 8, y), 100);
        }
    }
}

// A picture that is valid apart from this bit must give kUnsupported, not a syntax error.
TEST(H263Decoder, H261PictureTypeBitIsUnsupported)
{
    CH263DecoderCore core;
    ASSERT_EQ(core.Initialize(32, 16), 0);
    Header h;
    h.h261Bit = true;
    const auto pic = IntraPicture(h, {100, 108});
    std::vector<uint8_t> out(32 * 16 * 2);
    EXPECT_EQ(core.DecodeFrame(pic.data(), static_cast<int>(pic.size()), out.data(), 64),
              CH263DecoderCore::kUnsupported);
}

// An intra picture of 100, then a PB frame whose P macroblocks are intra 200.
// The B picture averages the two (150) where its backward vector stays in
// the P macroblock, or takes the reference alone for a forward-only
// macroblock of the alternative mode (MODB 110); MODB 111 carries CBPB
// without MVDB, so it stays bidirectional.
TEST(H263Decoder, PbFramesShowTheBPicture)
{
    // Each row pairs altPB and a MODB string with the expected B picture luma at (5, 5).
    const struct
    {
        bool alt;
        const char* modb;
        int b;
    } cases[] = {{false, "0", 150}, {false, "10", 150}, {false, "11", 150},
                 {true, "0", 150},  {true, "10", 100},  {true, "110", 100}, {true, "111", 150}};
    for (const auto& c : cases) {
        // Each case gets a new core, so no picture from an earlier case serves as the reference.
        CH263DecoderCore core;
        ASSERT_EQ(core.Initialize(32, 16), 0);
        std::vector<uint8_t> out(32 * 16 * 2);
        Header ih;
        ih.altPB = c.alt;
        // The reference: an intra picture of 100 everywhere at time 0, with the same altPB setting
        // as the PB frame.
        const auto ipic = IntraPicture(ih, {100, 100});
        ASSERT_EQ(core.DecodeFrame(ipic.data(), static_cast<int>(ipic.size()), out.data(), 64), 0);

        BitWriter b;
        Header h;
        h.tr = 4;
        h.inter = true;
        h.pb = true;
        h.trb = 2;
        h.altPB = c.alt;
        PutHeader(b, h);
        // The PB frame's two coded macroblocks, both intra 200, carry the case's MODB and the data
        // it calls for.
        PutIntraMb(b, false, 200, c.modb);
        PutIntraMb(b, false, 200, c.modb);
        b.Put(0, 16);
        const auto pb = b.Bytes();
        ASSERT_EQ(core.DecodeFrame(pb.data(), static_cast<int>(pb.size()), out.data(), 64), 0)
            << c.alt << " " << c.modb;
        EXPECT_EQ(LumaAt(out, 32, 5, 5), c.b) << c.alt << " " << c.modb;
        // out[1] is the U byte of the first pixel pair.
        EXPECT_EQ(out[1], 128) << "chroma";

        // An 8-byte input whose first byte is the P picture's time shows the P picture.
        const uint8_t again[8] = {4, 0, 0, 0, 0, 0, 0, 0};
        ASSERT_EQ(core.DecodeFrame(again, 8, out.data(), 64), 0);
        EXPECT_EQ(LumaAt(out, 32, 5, 5), 200);
        // With d1 = 4 and TRB = 2, a time 1 after the P picture (d2 = 1 < 2)
        // shows the B picture, 3 after it the P picture.
        const uint8_t soon[8] = {5, 0, 0, 0, 0, 0, 0, 0};
        ASSERT_EQ(core.DecodeFrame(soon, 8, out.data(), 64), 0);
        EXPECT_EQ(LumaAt(out, 32, 5, 5), c.b);
        const uint8_t later[8] = {7, 0, 0, 0, 0, 0, 0, 0};
        ASSERT_EQ(core.DecodeFrame(later, 8, out.data(), 64), 0);
        EXPECT_EQ(LumaAt(out, 32, 5, 5), 200);
    }
}

// Cut and damaged pictures fail or decode, and never read outside the input
// (AddressSanitizer watches the reads of this test).
TEST(H263Decoder, CutAndDamagedInputIsSafe)
{
    // Logging is silenced because damaged pictures make libavcodec print warnings.
    av_log_set_level(AV_LOG_QUIET);
    // Six QCIF pictures with advanced prediction serve as the valid starting points.
    const auto packets = FfmpegEncodeH263(176, 144, 6, true);
    ASSERT_FALSE(packets.empty());
    CH263DecoderCore core;
    ASSERT_EQ(core.Initialize(176, 144), 0);
    std::vector<uint8_t> out(176 * 144 * 2);
    // A fixed seed flips the same bits on every run.
    std::mt19937 rng(5);
    for (const auto& p : packets) {
        // Cuts of 1 byte, 5 bytes, a third and all but the last byte must give 0 or an error code,
        // never a positive value.
        for (size_t cut : {size_t{1}, size_t{5}, p.size() / 3, p.size() - 1}) {
            std::vector<uint8_t> part(p.begin(), p.begin() + static_cast<long>(std::min(cut, p.size())));
            // An 8-byte input is read as a time-only input, as the PB test shows, so an 8-byte cut
            // gets a ninth byte to stay a picture.
            if (part.size() == 8)
                part.push_back(0);
            const int rc = core.DecodeFrame(part.data(), static_cast<int>(part.size()), out.data(), 352);
            EXPECT_LE(rc, 0);
        }
        // Twenty copies of each packet, each with four random bits flipped; every result must be
        // 0, kSyntaxError or kUnsupported.
        for (int k = 0; k < 20; ++k) {
            std::vector<uint8_t> bad = p;
            for (int j = 0; j < 4; ++j)
                bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            const int rc = core.DecodeFrame(bad.data(), static_cast<int>(bad.size()), out.data(), 352);
            EXPECT_TRUE(rc == 0 || rc == CH263DecoderCore::kSyntaxError || rc == CH263DecoderCore::kUnsupported);
        }
    }
}

}  // namespace
