/*
 * Makes and checks MPEG-4 test material. It draws deterministic 4:2:0 pictures, encodes them with
 * FFmpeg's encoders or Xvid into bare elementary streams, and cuts those streams into VOP units at
 * their start codes. It regroups the units into AVI frames, adding not-coded placeholder VOPs, and
 * decodes streams back through FFmpeg, optionally with motion vectors or a captured error log. It
 * also measures PSNR, converts pictures with libswscale and reads and writes files. EncodeStream
 * calls MakeTestPicture with the picture index. SplitVops feeds FrameForAvi and DecodeWithFFmpeg,
 * and DecodeRanges is the decode loop shared by both FFmpeg decode entry points.
 */
#include "tests/support/mpeg4/mpeg4_streams.h"

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/motion_vector.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace mpeg4test {

namespace {

// Each FFmpeg free function takes the address of a pointer and nulls it, so each deleter hands
// over its own parameter copy.
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// Turns an FFmpeg error code into text, using a zeroed buffer of FFmpeg's maximum message size.
std::string AvError(int err)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

// Saturates to a byte: -3 gives 0 and 260 gives 255, so sums of levels and offsets never wrap.
uint8_t Clamp8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Small deterministic generator, the same on every platform.
struct Lcg {
    uint32_t s;
    // The seed is scrambled first, so neighbouring seeds such as 7 and 8 start far apart; seed 0
    // starts at 12345.
    explicit Lcg(uint32_t seed) : s(seed * 2654435761u + 12345u) {}
    uint32_t Next()
    {
        s = s * 1664525u + 1013904223u;
        // Only the upper 24 bits are returned, because the low bits of such a generator repeat
        // with short periods.
        return s >> 8;
    }
};

void FillRect(YuvPicture& p, int x0, int y0, int w, int h, uint8_t yv, uint8_t uv, uint8_t vv)
{
    // Luma rows and columns are clipped to the picture, so a shape partly outside it is drawn only
    // where it overlaps.
    for (int y = std::max(0, y0); y < std::min(p.height, y0 + h); ++y)
        for (int x = std::max(0, x0); x < std::min(p.width, x0 + w); ++x)
            p.y[static_cast<size_t>(y) * p.width + x] = yv;
    const int cw = p.ChromaWidth(), ch = p.ChromaHeight();
    // Chroma covers halved coordinates with the end rounded down. For x0 = 3 and w = 5, luma
    // columns 3..7 and chroma columns 1..3 are filled.
    for (int y = std::max(0, y0 / 2); y < std::min(ch, (y0 + h) / 2); ++y)
        for (int x = std::max(0, x0 / 2); x < std::min(cw, (x0 + w) / 2); ++x) {
            p.u[static_cast<size_t>(y) * cw + x] = uv;
            p.v[static_cast<size_t>(y) * cw + x] = vv;
        }
}

void FillDisc(YuvPicture& p, int cx, int cy, int r, uint8_t yv, uint8_t uv, uint8_t vv)
{
    for (int y = std::max(0, cy - r); y < std::min(p.height, cy + r + 1); ++y)
        for (int x = std::max(0, cx - r); x < std::min(p.width, cx + r + 1); ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                p.y[static_cast<size_t>(y) * p.width + x] = yv;
    const int cw = p.ChromaWidth(), ch = p.ChromaHeight();
    // The chroma disc has half the radius around the halved centre; for r = 1, rc is 0 and only
    // the single centre sample is coloured.
    const int rc = r / 2;
    for (int y = std::max(0, cy / 2 - rc); y < std::min(ch, cy / 2 + rc + 1); ++y)
        for (int x = std::max(0, cx / 2 - rc); x < std::min(cw, cx / 2 + rc + 1); ++x)
            if ((x - cx / 2) * (x - cx / 2) + (y - cy / 2) * (y - cy / 2) <= rc * rc) {
                p.u[static_cast<size_t>(y) * cw + x] = uv;
                p.v[static_cast<size_t>(y) * cw + x] = vv;
            }
}

// Position of an object moving with `speed` (in 1/2 pixels per picture) that
// leaves the picture on one side and comes back on the other.
int Wrapped(int start, int speedHalf, int index, int extent, int size)
{
    // The object runs from fully off one side (-size) to fully off the other, so the cycle is the
    // extent plus twice the size.
    const int span = extent + 2 * size;
    // Positions are kept in half pixels and truncated toward zero. For start 0, speedHalf 7, index
    // 3, extent 100 and size 16: span 132, pos 10, result -6, so the shape sticks 6 pixels out on
    // the left.
    int pos = (start * 2 + speedHalf * index) / 2;
    pos %= span;
    // A negative speed makes pos negative; adding one span brings it back into 0..span-1.
    if (pos < 0)
        pos += span;
    return pos - size;
}

}  // namespace

// Chroma planes are half size rounded up, so a 5x3 picture has 3x2 chroma samples.
YuvPicture::YuvPicture(int w, int h)
    : width(w), height(h),
      y(static_cast<size_t>(w) * h),
      u(static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2)),
      v(static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2))
{
}

// The result depends only on width, height, index and seed, so encoder runs with equal options see
// identical pictures.
YuvPicture MakeTestPicture(int width, int height, int index, uint32_t seed)
{
    YuvPicture p(width, height);
    const int cw = p.ChromaWidth(), ch = p.ChromaHeight();

    // Drifting gradients.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.y[static_cast<size_t>(y) * width + x] =
                Clamp8(40 + (x + index) * 140 / std::max(1, width) + y * 50 / std::max(1, height));
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            // U changes with index % 7, so chroma differs between pictures as well.
            p.u[static_cast<size_t>(y) * cw + x] = Clamp8(90 + (x * 80) / std::max(1, cw) + index % 7);
            p.v[static_cast<size_t>(y) * cw + x] = Clamp8(170 - (y * 80) / std::max(1, ch));
        }

    // A patch of fixed noise that moves by (2, 1) pixels per picture, so that
    // motion search finds clear vectors; it wraps through the picture edges.
    {
        // At least 16x16 pixels. The speeds 4 and 2 half pixels give the stated move of (2, 1)
        // pixels.
        const int pw = std::max(16, width / 5), ph = std::max(16, height / 4);
        const int px = Wrapped(width / 3, 4, index, width, pw);
        const int py = Wrapped(height / 3, 2, index, height, ph);
        // The texture generator is seeded without the index, so the patch content is the same in
        // every picture and only its position changes, which is what motion search can match.
        Lcg tex(seed * 7 + 3);
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x) {
                // Patch levels are 60..199.
                const int v = 60 + static_cast<int>(tex.Next() % 140);
                const int X = px + x, Y = py + y;
                // Pixels off the picture are skipped, but the generator still advances for them,
                // so the texture stays fixed relative to the patch.
                if (X >= 0 && X < width && Y >= 0 && Y < height)
                    p.y[static_cast<size_t>(Y) * width + X] = static_cast<uint8_t>(v);
            }
    }

    // Shapes at different speeds, some at half-pixel speeds.
    const int s = std::max(8, std::min(width, height) / 6);
    // The speeds 7, -3, 5, 3 and 9 half pixels are odd, so these shapes sit on half-pixel
    // positions every other picture.
    FillRect(p, Wrapped(0, 7, index, width, s), height / 6, s, s * 2 / 3, 220, 60, 200);
    FillRect(p, width / 2, Wrapped(height / 2, -3, index, height, s), s * 3 / 4, s, 30, 200, 90);
    FillDisc(p, Wrapped(width / 4, 5, index, width, s), Wrapped(height / 2, 3, index, height, s), s / 2,
             180, 110, 40);
    // Subtracting from width makes this disc travel from right to left.
    FillDisc(p, width - Wrapped(width / 5, 9, index, width, s), height * 3 / 4, s / 3, 90, 150, 150);

    // A little temporal noise everywhere (at most +-2), so that every picture
    // has residual to code.
    Lcg noise(seed * 131 + static_cast<uint32_t>(index) * 977 + 1);
    // The noise seed includes the index, so every picture gets a different pattern of values from
    // -2 to +2.
    for (auto& v : p.y)
        v = Clamp8(v + static_cast<int>(noise.Next() % 5) - 2);
    return p;
}

// A one-line label of the options, used as the prefix of EncodeStream's failure messages.
std::string Describe(const EncodeOptions& o)
{
    static const char* const kNames[] = {"mpeg4", "xvid", "h263", "mpeg1", "mpeg2"};
    // kNames is indexed by the Encoder value, so its order must follow that enumeration's.
    std::string d = kNames[static_cast<int>(o.encoder)];
    // Appends only: GCC 12 warns (falsely) about "literal" + std::string at -O3.
    d.append(" ").append(std::to_string(o.width)).append("x").append(std::to_string(o.height));
    d.append(" q").append(std::to_string(o.quant)).append(" n").append(std::to_string(o.frames));
    d.append(" gop").append(std::to_string(o.gop));
    if (o.mv4)
        d += " +mv4";
    if (o.aic)
        d += " +aic";
    if (o.mpegQuant)
        d += " mpeg_quant";
    if (o.lumiAq)
        d += " lumi_aq";
    if (o.bFrames > 0)
        d.append(" bf").append(std::to_string(o.bFrames));
    if (o.packetSize > 0)
        d.append(" ps").append(std::to_string(o.packetSize));
    if (o.slices > 1)
        d.append(" slices").append(std::to_string(o.slices));
    return d;
}

// On any failure it returns an empty vector and, when error is given, the label and the reason.
std::vector<uint8_t> EncodeStream(const EncodeOptions& o, std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error)
            *error = Describe(o) + ": " + why;
        return std::vector<uint8_t>();
    };
    // Indexed like kNames in Describe: the FFmpeg encoder name for each Encoder value.
    static const char* const kEncoders[] = {"mpeg4", "libxvid", "h263", "mpeg1video", "mpeg2video"};
    const char* name = kEncoders[static_cast<int>(o.encoder)];
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec)
        return fail(std::string("no encoder ") + name);
    CodecContextPtr c(avcodec_alloc_context3(codec));
    if (!c)
        return fail("no context");
    c->width = o.width;
    c->height = o.height;
    // Picture i gets pts i in a 1/25 time base, so pictures are 40 ms apart.
    c->time_base = AVRational{1, 25};
    c->framerate = AVRational{25, 1};
    if (o.encoder == Encoder::Mpeg1 || o.encoder == Encoder::Mpeg2)
        c->bit_rate = 0; // the fixed quantiser decides
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->gop_size = o.gop;
    c->max_b_frames = o.bFrames;
    // One thread unless slices are asked for; with slice threading FFmpeg's encoders cut one slice
    // per thread.
    c->thread_count = 1;
    if (o.slices > 1) {
        if (o.encoder == Encoder::Xvid)
            return fail("slices are an option of FFmpeg's encoders");
        c->thread_count = o.slices;
        c->thread_type = FF_THREAD_SLICE;
    }
    // With QSCALE the encoder takes a fixed quantiser from the quality, in lambda units: quant 4
    // gives 4 * FF_QP2LAMBDA.
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * o.quant;
    if (o.mv4)
        c->flags |= AV_CODEC_FLAG_4MV;
    if (o.aic && o.encoder == Encoder::Mpeg4)
        c->flags |= AV_CODEC_FLAG_AC_PRED;
    if (o.mpegQuant) {
        // Private options go to priv_data. An encoder without the option fails here instead of
        // silently ignoring it.
        int r = av_opt_set_int(c->priv_data, "mpeg_quant", 1, 0);
        if (r < 0)
            return fail("mpeg_quant: " + AvError(r));
    }
    if (o.packetSize > 0) {
        int r = av_opt_set_int(c->priv_data, "ps", o.packetSize, 0);
        if (r < 0)
            return fail("ps: " + AvError(r));
    }
    if (o.lumiAq) {
        // Rejected before av_opt_set_int so the message names the real cause.
        if (o.encoder != Encoder::Xvid)
            return fail("lumi_aq is an Xvid option");
        int r = av_opt_set_int(c->priv_data, "lumi_aq", 1, 0);
        if (r < 0)
            return fail("lumi_aq: " + AvError(r));
    }
    int r = avcodec_open2(c.get(), codec, nullptr);
    if (r < 0)
        return fail("open: " + AvError(r));

    FramePtr frame(av_frame_alloc());
    PacketPtr pkt(av_packet_alloc());
    if (!frame || !pkt)
        return fail("no frame");
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = o.width;
    frame->height = o.height;
    if ((r = av_frame_get_buffer(frame.get(), 0)) < 0)
        return fail("frame buffer: " + AvError(r));

    std::vector<uint8_t> out;
    // Collects packets until the encoder wants more input (EAGAIN) or is finished (EOF). Packets
    // are appended back to back, which gives the bare elementary stream with no container.
    auto drain = [&]() -> int {
        for (;;) {
            int rr = avcodec_receive_packet(c.get(), pkt.get());
            if (rr == AVERROR(EAGAIN) || rr == AVERROR_EOF)
                return 0;
            if (rr < 0)
                return rr;
            out.insert(out.end(), pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt.get());
        }
    };
    for (int i = 0; i < o.frames; ++i) {
        // The encoder may still hold a reference to the previous picture's buffer; making it
        // writable copies a shared buffer, so the next picture does not overwrite it.
        if ((r = av_frame_make_writable(frame.get())) < 0)
            return fail("writable: " + AvError(r));
        YuvPicture pic = MakeTestPicture(o.width, o.height, i, o.seed);
        // Rows are copied one at a time because the frame's linesize can be larger than the tight
        // width.
        for (int y = 0; y < o.height; ++y)
            std::memcpy(frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0],
                        &pic.y[static_cast<size_t>(y) * o.width], o.width);
        for (int y = 0; y < pic.ChromaHeight(); ++y) {
            std::memcpy(frame->data[1] + static_cast<ptrdiff_t>(y) * frame->linesize[1],
                        &pic.u[static_cast<size_t>(y) * pic.ChromaWidth()], pic.ChromaWidth());
            std::memcpy(frame->data[2] + static_cast<ptrdiff_t>(y) * frame->linesize[2],
                        &pic.v[static_cast<size_t>(y) * pic.ChromaWidth()], pic.ChromaWidth());
        }
        frame->pts = i;
        // With QSCALE the encoder reads the quantiser from each frame's quality, so it is set on
        // every picture.
        frame->quality = c->global_quality;
        // NONE lets the encoder choose the picture type from gop_size and max_b_frames.
        frame->pict_type = AV_PICTURE_TYPE_NONE;
        if ((r = avcodec_send_frame(c.get(), frame.get())) < 0)
            return fail("send: " + AvError(r));
        if ((r = drain()) < 0)
            return fail("receive: " + AvError(r));
    }
    // A null frame starts draining; the following drain brings out pictures held back, such as
    // references that B pictures wait for.
    if ((r = avcodec_send_frame(c.get(), nullptr)) < 0)
        return fail("flush: " + AvError(r));
    if ((r = drain()) < 0)
        return fail("receive: " + AvError(r));
    return out;
}

// Scans for 00 00 01 start codes. Each VOP start code 0xB6 opens a span whose start moves back to
// the first non-VOP start code (headers) seen since the previous VOP. A span ends at the next
// start code of any kind, or at the stream end. For headers at 0 and 20, a VOP at 40 and another
// at 900, the first span is start 0, vop 40, end 900.
std::vector<VopSpan> SplitVops(std::span<const uint8_t> s)
{
    std::vector<VopSpan> vops;
    bool open = false;      // a VOP is waiting for its end
    bool pending = false;   // headers seen since the last VOP
    size_t pendingStart = 0;
    // Stops four bytes before the end, so a start code always has its code byte.
    for (size_t i = 0; i + 3 < s.size(); ++i) {
        if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1)
            continue;
        const uint8_t code = s[i + 3];
        if (open) {
            vops.back().end = i;
            open = false;
        }
        if (code == 0xB6) {
            VopSpan v;
            v.start = pending ? pendingStart : i;
            v.vop = i;
            // vop_coding_type is the top two bits after the start code: 0 I, 1 P, 2 B, 3 S; -1
            // when the stream ends there.
            v.codingType = i + 4 < s.size() ? s[i + 4] >> 6 : -1;
            vops.push_back(v);
            open = true;
            pending = false;
        } else if (!pending) {
            pending = true;
            pendingStart = i;
        }
        // Together with ++i this skips the start code's three prefix bytes; scanning resumes at
        // the code byte.
        i += 2;
    }
    if (open)
        vops.back().end = s.size();
    return vops;
}

namespace {

// Not-coded P-VOP at the time of the VOP at `vop` (5-bit time increment).
std::vector<uint8_t> PlaceholderVop(std::span<const uint8_t> s, size_t vop)
{
    // Bit position after the four start-code bytes and the two coding-type bits of the source VOP.
    size_t bit = (vop + 4) * 8 + 2;
    auto read1 = [&]() -> int {
        // Past the end it reads 0, which also ends the modulo_time_base loop.
        if (bit / 8 >= s.size())
            return 0;
        const int r = (s[bit / 8] >> (7 - bit % 8)) & 1;
        ++bit;
        return r;
    };
    std::vector<int> bits = {0, 1}; // P
    int one;
    // The guard stops the copy after 64 ones, even if a run of ones never ends.
    int guard = 0;
    do {
        one = read1();
        bits.push_back(one);
    } while (one && ++guard < 64); // modulo_time_base
    // Copying the time fields gives the placeholder the same display time as the source VOP.
    for (int i = 0; i < 1 + 5 + 1; ++i) // marker, vop_time_increment, marker
        bits.push_back(read1());
    bits.push_back(0); // vop_coded
    bits.push_back(0); // stuffing: a 0, then 1s to the byte boundary
    // With no modulo ones: 2 type bits, 1 modulo bit, 7 time bits, vop_coded and the stuffing 0
    // make 12 bits, padded to 16. That is two bytes after the start code, six in all.
    while (bits.size() % 8)
        bits.push_back(1);
    std::vector<uint8_t> out = {0x00, 0x00, 0x01, 0xB6};
    for (size_t i = 0; i < bits.size(); i += 8) {
        uint8_t byte = 0;
        for (size_t k = 0; k < 8; ++k)
            byte = static_cast<uint8_t>(byte << 1 | bits[i + k]);
        out.push_back(byte);
    }
    return out;
}

} // namespace

// Unpacked, every VOP unit is one AVI frame, key when it is an I-VOP. Packed, a reference followed
// by a B-VOP shares one frame. After the last B-VOP of a run, a not-coded placeholder at the time
// of the last reference fills the freed slot. For I P B B P the frames are I, P+B, B, placeholder,
// P: five frames for five VOPs.
AviFrames FrameForAvi(std::span<const uint8_t> s, bool packed)
{
    AviFrames out;
    const std::vector<VopSpan> v = SplitVops(s);
    auto unit = [&](size_t i) { return std::vector<uint8_t>(s.begin() + static_cast<long>(v[i].start), s.begin() + static_cast<long>(v[i].end)); };
    // Checks the bound, so looking one or two units past the end is allowed and counts as not B.
    auto isB = [&](size_t i) { return i < v.size() && v[i].codingType == 2; };
    size_t lastRef = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        if (!packed) {
            out.frames.push_back(unit(i));
            out.key.push_back(v[i].codingType == 0);
            continue;
        }
        if (!isB(i))
            lastRef = i;
        if (!isB(i) && isB(i + 1)) {
            auto chunk = unit(i);
            const auto b = unit(i + 1);
            chunk.insert(chunk.end(), b.begin(), b.end());
            out.frames.push_back(std::move(chunk));
            // A packed chunk is key exactly when its reference is an I-VOP.
            out.key.push_back(v[i].codingType == 0);
            if (!isB(i + 2)) {
                // With a single B-VOP there is no later B frame, so the placeholder follows the
                // packed chunk directly.
                out.frames.push_back(PlaceholderVop(s, v[lastRef].vop));
                out.key.push_back(false);
            }
            continue;
        }
        if (isB(i) && i > 0 && !isB(i - 1))
            continue; // packed with its reference
        out.frames.push_back(unit(i));
        out.key.push_back(v[i].codingType == 0);
        if (isB(i) && !isB(i + 1)) {
            out.frames.push_back(PlaceholderVop(s, v[lastRef].vop));
            out.key.push_back(false);
        }
    }
    return out;
}

namespace {

// A copy of a decoded 4:2:0 picture.
YuvPicture CopyPicture(const AVFrame& frame)
{
    // Copies row by row from FFmpeg's padded lines into tight planes; the frame is taken to be
    // 4:2:0.
    YuvPicture p(frame.width, frame.height);
    for (int y = 0; y < p.height; ++y)
        std::memcpy(&p.y[static_cast<size_t>(y) * p.width], frame.data[0] + static_cast<ptrdiff_t>(y) * frame.linesize[0],
                    p.width);
    for (int y = 0; y < p.ChromaHeight(); ++y) {
        std::memcpy(&p.u[static_cast<size_t>(y) * p.ChromaWidth()],
                    frame.data[1] + static_cast<ptrdiff_t>(y) * frame.linesize[1], p.ChromaWidth());
        std::memcpy(&p.v[static_cast<size_t>(y) * p.ChromaWidth()],
                    frame.data[2] + static_cast<ptrdiff_t>(y) * frame.linesize[2], p.ChromaWidth());
    }
    return p;
}

// The forward vectors FFmpeg exported for a picture, in half pels.
std::vector<BlockVector> ForwardVectors(const AVFrame& frame)
{
    std::vector<BlockVector> list;
    if (const AVFrameSideData* sd = av_frame_get_side_data(&frame, AV_FRAME_DATA_MOTION_VECTORS)) {
        // Side data is present only when the decoder was opened with export_mvs.
        const auto* mv = reinterpret_cast<const AVMotionVector*>(sd->data);
        const size_t n = sd->size / sizeof(AVMotionVector);
        for (size_t k = 0; k < n; ++k) {
            // A negative source marks a vector into the past reference, i.e. forward.
            if (mv[k].source >= 0)
                continue;  // backward vectors do not occur without B-VOPs
            BlockVector b;
            // dst_x and dst_y lie inside the block, so dividing by 16 gives the macroblock, and %
            // 16 >= 8 picks the right or lower 8x8 block (0..3 in raster order).
            b.mbX = mv[k].dst_x / 16;
            b.mbY = mv[k].dst_y / 16;
            if (mv[k].w == 8)
                b.block = ((mv[k].dst_x % 16) >= 8 ? 1 : 0) + ((mv[k].dst_y % 16) >= 8 ? 2 : 0);
            const int scale = mv[k].motion_scale ? mv[k].motion_scale : 2;
            // Converts from motion_scale units to half pels, with 0 taken as half pel. Scale 4
            // with motion_x 6 gives 3.
            b.x = mv[k].motion_x * 2 / scale;
            b.y = mv[k].motion_y * 2 / scale;
            list.push_back(b);
        }
    }
    return list;
}

// Feeds an opened decoder the byte ranges [from, to) of the stream one packet
// each, then drains it; every picture (and with exportVectors its vectors)
// lands in `out`. A packet the decoder calls invalid data is passed over
// unless invalidDataFails.
void DecodeRanges(AVCodecContext* c, std::span<const uint8_t> stream,
                  const std::vector<std::pair<size_t, size_t>>& ranges, bool invalidDataFails, bool exportVectors,
                  DecodedStream& out)
{
    // Each picture is drained right after its packet, so out.pictures comes in display order,
    // delayed by any reordering.
    FramePtr frame(av_frame_alloc());
    PacketPtr pkt(av_packet_alloc());
    auto drain = [&]() -> int {
        for (;;) {
            int rr = avcodec_receive_frame(c, frame.get());
            if (rr == AVERROR(EAGAIN) || rr == AVERROR_EOF)
                return 0;
            if (rr < 0)
                return rr;
            out.pictures.push_back(CopyPicture(*frame));
            if (exportVectors)
                out.vectors.push_back(ForwardVectors(*frame));
            av_frame_unref(frame.get());
        }
    };
    int r = 0;
    for (const auto& [from, to] : ranges) {
        // av_new_packet gives the packet its own buffer with FFmpeg's zeroed input padding, which
        // a plain view of the stream would lack.
        if ((r = av_new_packet(pkt.get(), static_cast<int>(to - from))) < 0) {
            out.error = "packet: " + AvError(r);
            return;
        }
        std::memcpy(pkt->data, stream.data() + from, to - from);
        r = avcodec_send_packet(c, pkt.get());
        av_packet_unref(pkt.get());
        // AVERROR_INVALIDDATA only skips that range, so decoding goes on with the next, unless
        // invalidDataFails.
        if (r < 0 && (invalidDataFails || r != AVERROR_INVALIDDATA)) {
            out.error = "send: " + AvError(r);
            return;
        }
        if ((r = drain()) < 0) {
            out.error = "receive: " + AvError(r);
            return;
        }
    }
    // The null packet starts draining; its result is not needed because the drain after it reports
    // errors.
    avcodec_send_packet(c, nullptr);
    if ((r = drain()) < 0)
        out.error = "receive: " + AvError(r);
}

} // namespace

DecodedStream DecodeWithFFmpeg(std::span<const uint8_t> stream, bool exportVectors)
{
    DecodedStream out;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    if (!codec) {
        out.error = "no mpeg4 decoder";
        return out;
    }
    CodecContextPtr c(avcodec_alloc_context3(codec));
    // One thread makes output order and the captured state follow packet order.
    c->thread_count = 1;
    // export_mvs makes the decoder attach motion-vector side data, which ForwardVectors reads.
    if (exportVectors)
        av_opt_set(c.get(), "flags2", "+export_mvs", 0);
    int r = avcodec_open2(c.get(), codec, nullptr);
    if (r < 0) {
        out.error = "open: " + AvError(r);
        return out;
    }
    std::vector<std::pair<size_t, size_t>> units;
    // Each VOP unit is one packet, with the headers that came before it.
    for (const VopSpan& v : SplitVops(stream))
        units.emplace_back(v.start, v.start + v.UnitLength());
    // Invalid units are passed over rather than ending the decode.
    DecodeRanges(c.get(), stream, units, false, exportVectors, out);
    return out;
}

namespace {

// The decoder's error messages while DecodePacketsWithFFmpeg runs (the log
// callback is global; the tests decode on one thread).
std::string* g_pLog = nullptr;

void CaptureLog(void* avcl, int level, const char* fmt, va_list vl)
{
    // Only error level and more severe (lower numbers) are kept, and only while a DecodedStream is
    // collecting.
    if (g_pLog && level <= AV_LOG_ERROR) {
        char line[1024];
        int prefix = 1;
        // prefix = 1 lets FFmpeg put the context's name in front of the message.
        av_log_format_line(avcl, level, fmt, vl, line, sizeof line, &prefix);
        *g_pLog += line;
    }
}

} // namespace

DecodedStream DecodePacketsWithFFmpeg(std::span<const uint8_t> stream,
                                      const std::vector<std::pair<size_t, size_t>>& packets,
                                      const char* decoderName, bool explode, bool bitstream,
                                      bool noConcealment)
{
    DecodedStream out;
    // The pointer is set before the callback is installed, so the callback never sees a stale
    // target.
    g_pLog = &out.log;
    av_log_set_callback(CaptureLog);
    // The destructor runs on every return path, putting FFmpeg's default logger back and clearing
    // the pointer.
    struct Restore {
        ~Restore()
        {
            av_log_set_callback(av_log_default_callback);
            g_pLog = nullptr;
        }
    } restore;
    const AVCodec* codec = avcodec_find_decoder_by_name(decoderName);
    if (!codec) {
        out.error = std::string("no decoder ") + decoderName;
        return out;
    }
    CodecContextPtr c(avcodec_alloc_context3(codec));
    c->thread_count = 1;
    // Explode turns detected errors into decode failures; the same flag makes DecodeRanges fail on
    // invalid data.
    if (explode)
        c->err_recognition = AV_EF_EXPLODE;
    // Combined with |=, so both flags can be set together.
    if (bitstream)
        c->err_recognition |= AV_EF_BITSTREAM;
    // Without concealment, damaged areas keep whatever the decoder produced.
    if (noConcealment)
        c->error_concealment = 0;
    int r = avcodec_open2(c.get(), codec, nullptr);
    if (r < 0) {
        out.error = "open: " + AvError(r);
        return out;
    }
    // Ranges outside the stream are passed over.
    std::vector<std::pair<size_t, size_t>> valid;
    // Empty, reversed or overlong ranges such as (10, 10), (5, 3) or ones ending beyond the stream
    // are dropped.
    for (const auto& [from, to] : packets)
        if (to > from && to <= stream.size())
            valid.emplace_back(from, to);
    DecodeRanges(c.get(), stream, valid, explode, false, out);
    return out;
}

double Psnr(const uint8_t* a, int strideA, const uint8_t* b, int strideB, int width, int height)
{
    // Squared differences are summed in 64 bits, so large pictures cannot overflow the sum.
    uint64_t sse = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* pa = a + static_cast<ptrdiff_t>(y) * strideA;
        const uint8_t* pb = b + static_cast<ptrdiff_t>(y) * strideB;
        for (int x = 0; x < width; ++x) {
            const int d = pa[x] - pb[x];
            sse += static_cast<uint64_t>(d * d);
        }
    }
    // Identical or empty planes report 99 dB instead of infinity or a division by zero.
    if (sse == 0 || width <= 0 || height <= 0)
        return 99.0;
    const double mse = static_cast<double>(sse) / (static_cast<double>(width) * height);
    // An MSE of 1 gives 10 * log10(65025), about 48.1 dB; the result is capped at 99.
    return std::min(99.0, 10.0 * std::log10(255.0 * 255.0 / mse));
}

PlanePsnr Psnr(const YuvPicture& a, const YuvPicture& b)
{
    PlanePsnr r;
    if (a.width != b.width || a.height != b.height)
        return r;  // 0 dB: nothing alike
    // Each plane is compared on its own with its own tight stride.
    r.y = Psnr(a.y.data(), a.width, b.y.data(), b.width, a.width, a.height);
    r.u = Psnr(a.u.data(), a.ChromaWidth(), b.u.data(), b.ChromaWidth(), a.ChromaWidth(), a.ChromaHeight());
    r.v = Psnr(a.v.data(), a.ChromaWidth(), b.v.data(), b.ChromaWidth(), a.ChromaWidth(), a.ChromaHeight());
    return r;
}

// Keeps the top-left width x height; the requested size must not exceed the source, since rows are
// read unchecked.
YuvPicture Crop(const YuvPicture& p, int width, int height)
{
    YuvPicture crop(width, height);
    for (int y = 0; y < crop.height; ++y)
        std::copy_n(&p.y[static_cast<size_t>(y) * p.width], crop.width, &crop.y[static_cast<size_t>(y) * crop.width]);
    for (int y = 0; y < crop.ChromaHeight(); ++y) {
        std::copy_n(&p.u[static_cast<size_t>(y) * p.ChromaWidth()], crop.ChromaWidth(),
                    &crop.u[static_cast<size_t>(y) * crop.ChromaWidth()]);
        std::copy_n(&p.v[static_cast<size_t>(y) * p.ChromaWidth()], crop.ChromaWidth(),
                    &crop.v[static_cast<size_t>(y) * crop.ChromaWidth()]);
    }
    return crop;
}

std::vector<uint8_t> ConvertWithSwscale(const YuvPicture& p, int pixFmt)
{
    // libswscale's vector code reads and writes past the ends of rows: both
    // sides go through buffers of av_image_alloc (aligned, padded rows) with
    // slack after the last row, never straight through the tight vectors.
    const auto fmt = static_cast<AVPixelFormat>(pixFmt);
    constexpr int kAlign = 64;
    constexpr int kSlack = 64;
    // SWS_POINT at equal size converts only the format, repeating chroma samples instead of
    // filtering them.
    SwsContext* sws = sws_getContext(p.width, p.height, AV_PIX_FMT_YUV420P, p.width, p.height, fmt,
                                     SWS_POINT, nullptr, nullptr, nullptr);
    if (!sws)
        return {};
    uint8_t* src[4] = {};
    int srcStride[4] = {};
    uint8_t* dst[4] = {};
    int dstStride[4] = {};
    std::vector<uint8_t> out;
    // Two more rows than the picture: the slack after the last row.
    if (av_image_alloc(src, srcStride, p.width, p.height + 2, AV_PIX_FMT_YUV420P, kAlign) >= 0 &&
        av_image_alloc(dst, dstStride, p.width, p.height + 2, fmt, kAlign) >= 0 && dstStride[0] >= kSlack) {
        const int cw = p.ChromaWidth();
        const int ch = p.ChromaHeight();
        av_image_copy_plane(src[0], srcStride[0], p.y.data(), p.width, p.width, p.height);
        av_image_copy_plane(src[1], srcStride[1], p.u.data(), cw, cw, ch);
        av_image_copy_plane(src[2], srcStride[2], p.v.data(), cw, cw, ch);
        if (sws_scale(sws, src, srcStride, 0, p.height, dst, dstStride) == p.height) {
            // Alignment 1 gives the tight byte count without row padding.
            const int bytes = av_image_get_buffer_size(fmt, p.width, p.height, 1);
            out.resize(static_cast<size_t>(std::max(bytes, 0)));
            uint8_t* tight[4] = {};
            int tightStride[4] = {};
            av_image_fill_arrays(tight, tightStride, out.data(), fmt, p.width, p.height, 1);
            // Only the first plane is copied out, which holds the whole picture for packed formats
            // such as YUY2.
            av_image_copy_plane(tight[0], tightStride[0], dst[0], dstStride[0], tightStride[0], p.height);
        }
    }
    // av_freep also handles a null pointer from a failed allocation.
    av_freep(&src[0]);
    av_freep(&dst[0]);
    sws_freeContext(sws);
    return out;
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // An unopenable file gives an empty vector, the same result as an empty file.
    if (!in)
        return {};
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, std::span<const uint8_t> data)
{
    // Truncates any existing file. The result tells whether opening and writing both succeeded.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

}  // namespace mpeg4test
