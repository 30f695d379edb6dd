// MPEG-4 Part 2 test streams made at test time: moving test pictures drawn
// by code, encoded with FFmpeg's own mpeg4 encoder or with Xvid through
// FFmpeg, decoded again with FFmpeg's decoder as the reference, split into
// VOPs, and compared by PSNR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace mpeg4test {

// A planar YUV 4:2:0 picture; chroma planes are (width+1)/2 x (height+1)/2.
struct YuvPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> y, u, v;

    YuvPicture() = default;
    YuvPicture(int w, int h);
    int ChromaWidth() const { return (width + 1) / 2; }
    int ChromaHeight() const { return (height + 1) / 2; }
};

// Moving test picture number `index`: a drifting colour gradient, shapes that
// move at different speeds (some of them leave and re-enter the picture, so
// encoders use vectors pointing outside it), a moving patch of fixed noise
// and a little temporal noise everywhere. Deterministic for (size, index, seed).
YuvPicture MakeTestPicture(int width, int height, int index, uint32_t seed = 1);

// Mpeg4 and Xvid write MPEG-4 Part 2; the others are FFmpeg's h263,
// mpeg1video and mpeg2video encoders (for the library's other readers).
enum class Encoder { Mpeg4, Xvid, H263, Mpeg1, Mpeg2 };

struct EncodeOptions {
    Encoder encoder = Encoder::Mpeg4;
    int width = 176;
    int height = 144;
    int frames = 10;
    int gop = 12;          // distance between I-VOPs
    int quant = 4;         // fixed quantiser, 1..31
    bool mv4 = false;      // four vectors per macroblock allowed
    bool aic = false;      // AC prediction (FFmpeg's encoder; Xvid always predicts)
    bool mpegQuant = false; // quant_type 1 (MPEG matrices)
    bool lumiAq = false;   // Xvid luminance masking: quantiser changes between macroblocks
    // FFmpeg's encoder only: more than 1 encodes with that many slice threads,
    // one video packet (resync marker) per slice, as the ffmpeg program does by default.
    int slices = 1;
    // B pictures between references (max_b_frames); 0 writes I and P only.
    int bFrames = 0;
    // FFmpeg's encoders: RTP payload size ("ps"); H.263 then writes a group of
    // blocks header whenever a packet of about that many bytes is full.
    int packetSize = 0;
    uint32_t seed = 1;     // picture generator seed
};

std::string Describe(const EncodeOptions& o);

// The options most tests vary, in one call.
inline EncodeOptions MakeOptions(Encoder e, int width, int height, int frames, int gop, int quant, int bFrames = 0)
{
    EncodeOptions o;
    o.encoder = e;
    o.width = width;
    o.height = height;
    o.frames = frames;
    o.gop = gop;
    o.quant = quant;
    o.bFrames = bFrames;
    return o;
}

// Encodes with max_b_frames = bFrames and one thread (unless slices asks for more); returns the elementary stream as
// FFmpeg's m4v muxer writes it (packets back to back, headers in band before
// every I-VOP). Empty on failure, with the reason in *error when given.
std::vector<uint8_t> EncodeStream(const EncodeOptions& o, std::string* error = nullptr);

// One VOP of an elementary stream. `start` is where the access unit begins
// (the headers in front of the VOP, if any), `vop` the VOP start code
// 00 00 01 B6, `end` the next start code prefix (or the end of the stream).
struct VopSpan {
    size_t start = 0;
    size_t vop = 0;
    size_t end = 0;
    int codingType = -1;  // 0 I, 1 P, 2 B, 3 S
    size_t VopLength() const { return end - vop; }
    size_t UnitLength() const { return end - start; }
};
std::vector<VopSpan> SplitVops(std::span<const uint8_t> stream);

// The frames an AVI file carries for a stream in coding order, one picture per
// frame: unpacked (one access unit per frame) or packed the way DivX/Xvid
// packed bitstreams are (a reference and the B-VOP after it in coding order
// in one frame, a not-coded P-VOP placeholder after the last B-VOP of a run,
// at the time of the reference it stands for). The placeholder is written
// for a 5-bit vop_time_increment (FFmpeg's resolution of 25 at 25 fps).
struct AviFrames {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<bool> key;
};
AviFrames FrameForAvi(std::span<const uint8_t> stream, bool packed);

// A motion vector FFmpeg exported for one macroblock (16x16) or one of its
// 8x8 luma blocks, in half-sample units.
struct BlockVector {
    int mbX = 0, mbY = 0;
    int block = -1;  // -1: whole macroblock, 0..3: luma block in raster order
    int x = 0, y = 0;
};

struct DecodedStream {
    std::vector<YuvPicture> pictures;
    std::vector<std::vector<BlockVector>> vectors;  // per picture, when asked for
    std::string error;
    // Error messages the decoder logged (DecodePacketsWithFFmpeg), one a line.
    std::string log;
};

// Decodes with FFmpeg's mpeg4 decoder, single threaded, feeding one access
// unit per packet and draining the decoder at the end.
DecodedStream DecodeWithFFmpeg(std::span<const uint8_t> stream, bool exportVectors = false);

// Decodes an elementary stream given as packets [from, to) with the FFmpeg
// decoder of that name ("h263", "mpeg1video", ...); pictures in display order.
// With `explode`, any error the decoder detects fails the decode
// (err_detect explode: the stream must be valid, not merely decodable);
// `bitstream` adds the strict bitstream checks (err_detect bitstream+explode).
// `noConcealment` turns FFmpeg's error concealment off: its bookkeeping of
// MPEG-2 field pictures counts each field slice over two frame rows, so that
// with explode every field pair would fail although nothing is missing.
DecodedStream DecodePacketsWithFFmpeg(std::span<const uint8_t> stream,
                                      const std::vector<std::pair<size_t, size_t>>& packets,
                                      const char* decoderName, bool explode = false,
                                      bool bitstream = false, bool noConcealment = false);

struct PlanePsnr {
    double y = 0, u = 0, v = 0;
};
// PSNR in dB of two 8-bit planes of the same size; identical planes give 99.
double Psnr(const uint8_t* a, int strideA, const uint8_t* b, int strideB, int width, int height);
PlanePsnr Psnr(const YuvPicture& a, const YuvPicture& b);

// The top left width x height of a picture (pictures decoded or written in
// whole macroblocks, cut to the source's size).
YuvPicture Crop(const YuvPicture& p, int width, int height);

// Converts a picture to a packed format with libswscale (BT.601, limited
// range); used to compare packed output and by the benchmark's peer.
// `pixFmt` is an AVPixelFormat value.
std::vector<uint8_t> ConvertWithSwscale(const YuvPicture& p, int pixFmt);

// Reads a whole file; empty when it cannot be read.
std::vector<uint8_t> ReadFile(const std::string& path);
bool WriteFile(const std::string& path, std::span<const uint8_t> data);

}  // namespace mpeg4test
