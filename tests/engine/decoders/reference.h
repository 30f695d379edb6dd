// Independent reference decoding with FFmpeg for the decoder tests, and
// picture comparison.
#pragma once

#include <cstdint>
#include <vector>

namespace dectest {

// A packed picture: BGR24 rows of `stride` bytes, top row first.
struct Bgr {
    int width = 0, height = 0, stride = 0;
    std::vector<uint8_t> data;
};

// Decodes each packet with libavcodec's decoder for codecId (an AVCodecID),
// single threaded, low delay, and converts every picture to BGR24 (BT.601 with
// the range the stream declares). One entry per packet; an empty picture
// where a packet gave none.
std::vector<Bgr> ReferenceDecode(int codecId, const std::vector<std::vector<uint8_t>>& packets);

// PSNR in dB over the width x height x 3 bytes of two BGR pictures with their
// own strides; 99 when identical.
double PsnrBgr(const uint8_t* a, int strideA, const uint8_t* b, int strideB, int width, int height);

// YUY2 of a BGR picture (for the raw YUY2 decoder), and back, with swscale.
std::vector<uint8_t> BgrToYuy2(const Bgr& p);

// A BGR picture of smooth gradients and a few edges, different per seed.
Bgr MakePattern(int width, int height, int seed, int stride = 0);

}  // namespace dectest
