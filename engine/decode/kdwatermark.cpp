#include "engine/decode/kdwatermark.h"

#include "engine/decode/kdjpgutil.h"
#include "platform/core/trace.h"

#include <bit>
#include <cstring>
#include <memory>

namespace KDWatermark {

BlockRect BlockGeometry(int block, int width, int height)
{
    const int column = block % kColumns;
    const int row = block / kColumns;
    const int bw = width / kColumns;
    const int bh = height / kRows;
    BlockRect r;
    r.x = column * bw;
    r.y = row * bh;
    r.width = column == kColumns - 1 ? width - (kColumns - 1) * bw : bw;
    r.height = row == kRows - 1 ? height - (kRows - 1) * bh : bh;
    return r;
}

int BlockOfPixel(int x, int y, int width, int height)
{
    const int bw = width / kColumns;
    const int bh = height / kRows;
    int column = bw > 0 ? x / bw : kColumns - 1;
    int row = bh > 0 ? y / bh : kRows - 1;
    if (column >= kColumns)
        column = kColumns - 1;
    if (row >= kRows)
        row = kRows - 1;
    return row * kColumns + column;
}

bool PictureView::IsValid() const
{
    if (!data || width < 0 || height < 0 || (bytesPerPixel != 3 && bytesPerPixel != 4) || pitch < 0)
        return false;
    if (static_cast<long long>(width) * bytesPerPixel > pitch)
        return false;
    return static_cast<unsigned long long>(pitch) * static_cast<unsigned long long>(height) <= size;
}

bool ComputeTag(const PictureView& picture, uint8_t tag[kTagLength])
{
    uint16_t values[kBlocks] = {};
    if (!WatermarkBlockDigest(picture.width / kColumns, picture.height / kRows, picture, values, true, false))
        return false;
    for (int i = 0; i < kBlocks; ++i) {
        tag[2 * i] = static_cast<uint8_t>(values[i]);
        tag[2 * i + 1] = static_cast<uint8_t>(values[i] >> 8);
    }
    return true;
}

int Embed(uint8_t* jpeg, int length, int capacity)
{
    if (!jpeg || length < 4 || jpeg[length - 2] != 0xFF || jpeg[length - 1] != 0xD9)
        return 0;
    BITMAPINFOHEADER header;
    int size = 0;
    std::unique_ptr<uint8_t[]> picture(CKDJpgUtil::DecodeJPEG(jpeg, length, &header, &size));
    if (!picture || header.biHeight <= 0) {
        TraceF("Watermarking error: Can't decode the JPEG frame [pImgRAW==NULL]");
        return 0;
    }
    // The layout is the decoder's own: the checker decodes the same way.
    PictureView view;
    view.data = picture.get();
    view.size = static_cast<size_t>(size);
    view.width = header.biWidth;
    view.height = header.biHeight;
    view.bytesPerPixel = header.biBitCount / 8;
    view.pitch = size / header.biHeight;
    uint8_t tag[kTagLength];
    if (!ComputeTag(view, tag)) {
        TraceF("Watermarking error: Can't decode the JPEG frame [pImgRAW==NULL]");
        return 0;
    }
    const long long newLength = static_cast<long long>(length) + kGrowth;
    if (newLength > capacity) {
        TraceF("Watermarking error: Can't embed watermark [dwJpgLen>dwJpgLenMax]");
        return 0;
    }
    uint8_t* p = jpeg + length - 1; // the D9 of the EOI becomes the COM marker
    *p++ = 0xFE;
    *p++ = static_cast<uint8_t>(kSegmentLength >> 8);
    *p++ = static_cast<uint8_t>(kSegmentLength & 0xFF);
    std::memcpy(p, tag, kTagLength);
    p += kTagLength;
    *p++ = 0xFF;
    *p++ = 0xD9;
    return static_cast<int>(newLength);
}

size_t FindEnd(const uint8_t* data, size_t size)
{
    if (!data)
        return 0;
    for (size_t end = size; end >= static_cast<size_t>(kTailLength); --end) {
        if (data[end - 2] == 0xFF && data[end - 1] == 0xD9)
            return end;
    }
    return 0;
}

} // namespace KDWatermark

namespace {

// XOR of the bytes of one channel: accumulators of 8 bytes each over chunks
// of kChunk bytes (a multiple of both 8 and the pixel size), folded by byte
// position at the end.
static_assert(std::endian::native == std::endian::little);

template <int Bpp> struct ChannelXor {
    static constexpr int kChunk = Bpp == 3 ? 24 : 8;
    static constexpr int kWords = kChunk / 8;
    uint64_t acc[kWords] = {};
    uint8_t tail[Bpp] = {};

    // n bytes starting at a pixel boundary.
    void Add(const uint8_t* p, size_t n)
    {
        size_t i = 0;
        for (; i + kChunk <= n; i += kChunk) {
            for (int w = 0; w < kWords; ++w) {
                uint64_t v;
                std::memcpy(&v, p + i + 8 * w, 8);
                acc[w] ^= v;
            }
        }
        for (int c = 0; i < n; ++i, c = c + 1 == Bpp ? 0 : c + 1)
            tail[c] ^= p[i];
    }

    // The XOR of the bytes of channel c (byte c of every pixel).
    uint8_t Channel(int c) const
    {
        uint8_t x = tail[c];
        // Byte j of a chunk is byte j % 8 of word j / 8 (little-endian).
        for (int j = c; j < kChunk; j += Bpp)
            x ^= static_cast<uint8_t>(acc[j / 8] >> (8 * (j % 8)));
        return x;
    }
};

// The value of one block: the XOR of the 16-bit words (p0 | p1 << 8) and
// (p1 | p2 << 8) of every pixel, which is (X0 ^ X1) | (X1 ^ X2) << 8 with Xc
// the XOR of channel c, and the XOR of the square of one channel per pixel,
// the channel stepping round 0..Bpp-1 from the block's first pixel on.
template <int Bpp>
uint16_t BlockValue(const KDWatermark::PictureView& picture, int x0, int y0, int bw, int bh)
{
    ChannelXor<Bpp> bytes;
    uint16_t squares = 0;
    int channel = 0;
    for (int y = 0; y < bh; ++y) {
        const uint8_t* p = picture.data + static_cast<size_t>(y0 + y) * picture.pitch + static_cast<size_t>(x0) * Bpp;
        bytes.Add(p, static_cast<size_t>(bw) * Bpp);
        for (int x = 0; x < bw; ++x, p += Bpp) {
            squares ^= static_cast<uint16_t>(p[channel] * p[channel]);
            channel = channel + 1 == Bpp ? 0 : channel + 1;
        }
    }
    const uint8_t x0b = bytes.Channel(0), x1b = bytes.Channel(1), x2b = bytes.Channel(2);
    const uint16_t words = static_cast<uint16_t>((x0b ^ x1b) | ((x1b ^ x2b) << 8));
    return static_cast<uint16_t>(words ^ squares);
}

} // namespace

bool WatermarkBlockDigest(int blockWidth, int blockHeight, const KDWatermark::PictureView& picture, uint16_t* values,
                          bool bStore, bool bMark, std::vector<int>* pFailed)
{
    using namespace KDWatermark;
    if (picture.height == 0)
        return true;
    if (!values || !picture.IsValid() || blockWidth < 0 || blockHeight < 0)
        return false;
    const int bpp = picture.bytesPerPixel;
    bool allMatch = true;
    for (int block = 0; block < kBlocks; ++block) {
        const int column = block % kColumns;
        const int row = block / kColumns;
        const int x0 = column * blockWidth;
        const int y0 = row * blockHeight;
        const int bw = column == kColumns - 1 ? picture.width - (kColumns - 1) * blockWidth : blockWidth;
        const int bh = row == kRows - 1 ? picture.height - (kRows - 1) * blockHeight : blockHeight;
        if (bw < 0 || bh < 0 || x0 + bw > picture.width || y0 + bh > picture.height)
            return false;
        const uint16_t value =
            bpp == 3 ? BlockValue<3>(picture, x0, y0, bw, bh) : BlockValue<4>(picture, x0, y0, bw, bh);
        if (bStore) {
            values[block] = value;
            continue;
        }
        if (value == values[block])
            continue;
        allMatch = false;
        if (pFailed)
            pFailed->push_back(block);
        if (bMark) {
            for (int y = 0; y < bh; ++y) {
                uint8_t* p = picture.data + static_cast<size_t>(y0 + y) * picture.pitch + static_cast<size_t>(x0) * bpp;
                for (int x = 0; x < bw; ++x, p += bpp) {
                    p[0] = p[0] == 0 ? 1 : 0;
                    p[1] = p[1] == 0 ? 1 : 0;
                }
            }
        }
    }
    return allMatch;
}
