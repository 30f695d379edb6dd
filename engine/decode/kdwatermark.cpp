#include "engine/decode/kdwatermark.h"

#include "engine/decode/kdjpgutil.h"
#include "platform/core/trace.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

    // n bytes starting at a pixel boundary. What is left after the whole
    // chunks goes into the words it would have filled, zero-padded. The
    // accumulators are worked on in locals: the picture's bytes could alias
    // the members, which would keep them in memory.
    void Add(const uint8_t* p, size_t n)
    {
        uint64_t a[kWords];
        for (int w = 0; w < kWords; ++w)
            a[w] = acc[w];
        size_t i = 0;
        for (; i + kChunk <= n; i += kChunk) {
            for (int w = 0; w < kWords; ++w) {
                uint64_t v;
                std::memcpy(&v, p + i + 8 * w, 8);
                a[w] ^= v;
            }
        }
        for (int w = 0; w < kWords; ++w) {
            const size_t at = i + 8 * static_cast<size_t>(w);
            uint64_t v = 0;
            if (at + 8 <= n) {
                std::memcpy(&v, p + at, 8);
            } else {
                for (size_t k = 0; at + k < n; ++k)
                    v |= static_cast<uint64_t>(p[at + k]) << (8 * k);
            }
            a[w] ^= v;
        }
        for (int w = 0; w < kWords; ++w)
            acc[w] = a[w];
    }

    // The XOR of the bytes of channel c (byte c of every pixel).
    uint8_t Channel(int c) const
    {
        uint8_t x = 0;
        // Byte j of a chunk is byte j % 8 of word j / 8 (little-endian).
        for (int j = c; j < kChunk; j += Bpp)
            x ^= static_cast<uint8_t>(acc[j / 8] >> (8 * (j % 8)));
        return x;
    }
};

// The running value of one block: the XOR of the 16-bit words (p0 | p1 << 8)
// and (p1 | p2 << 8) of every pixel, which is (X0 ^ X1) | (X1 ^ X2) << 8
// with Xc the XOR of channel c, and the XOR of the square of one channel per
// pixel, the channel stepping round 0..Bpp-1 from the block's first pixel on.
template <int Bpp> struct BlockSum {
    ChannelXor<Bpp> bytes;
    uint16_t squares = 0;
    int channel = 0;

    // The next row of the block: n pixels.
    void AddRow(const uint8_t* p, int n)
    {
        bytes.Add(p, static_cast<size_t>(n) * Bpp);
        // Bpp pixels at a time take each channel once, at fixed offsets. In
        // locals, as in ChannelXor::Add.
        unsigned sq = squares;
        int ch = channel;
        int x = 0;
#if defined(__SSE2__)
        // A group of pixels filling 16-byte words (16 pixels of 3 bytes, 4
        // of 4) at a time: every byte squared in 16-bit lanes, the lanes of
        // the channels not taken masked off. After a group the channel has
        // moved on by the group's pixels.
        constexpr int kGroup = Bpp == 3 ? 16 : 4;
        constexpr int kVectors = kGroup * Bpp / 8; // 16-bit lanes in eights
        struct Masks {
            __m128i lanes[Bpp][kVectors];
        };
        static const Masks masks = [] {
            Masks m;
            for (int c0 = 0; c0 < Bpp; ++c0) {
                alignas(16) uint16_t lanes[kVectors * 8];
                for (int j = 0; j < kVectors * 8; ++j)
                    lanes[j] = j % Bpp == (c0 + j / Bpp) % Bpp ? 0xFFFF : 0;
                for (int v = 0; v < kVectors; ++v)
                    m.lanes[c0][v] = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes + 8 * v));
            }
            return m;
        }();
        const __m128i zero = _mm_setzero_si128();
        __m128i acc = zero;
        for (; x + kGroup <= n; x += kGroup, p += kGroup * Bpp) {
            const __m128i* mask = masks.lanes[ch];
            for (int v = 0; v < kVectors / 2; ++v) {
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * v));
                const __m128i lo = _mm_unpacklo_epi8(b, zero);
                const __m128i hi = _mm_unpackhi_epi8(b, zero);
                acc = _mm_xor_si128(acc, _mm_and_si128(_mm_mullo_epi16(lo, lo), mask[2 * v]));
                acc = _mm_xor_si128(acc, _mm_and_si128(_mm_mullo_epi16(hi, hi), mask[2 * v + 1]));
            }
            ch = (ch + kGroup) % Bpp;
        }
        acc = _mm_xor_si128(acc, _mm_srli_si128(acc, 8));
        acc = _mm_xor_si128(acc, _mm_srli_si128(acc, 4));
        acc = _mm_xor_si128(acc, _mm_srli_si128(acc, 2));
        sq ^= static_cast<unsigned>(_mm_cvtsi128_si32(acc)) & 0xFFFFu;
#endif
        int offset[Bpp];
        for (int k = 0; k < Bpp; ++k)
            offset[k] = k * Bpp + (ch + k) % Bpp;
        for (; x + Bpp <= n; x += Bpp, p += Bpp * Bpp)
            for (int k = 0; k < Bpp; ++k)
                sq ^= static_cast<unsigned>(p[offset[k]] * p[offset[k]]);
        for (; x < n; ++x, p += Bpp) {
            sq ^= static_cast<unsigned>(p[ch] * p[ch]);
            ch = ch + 1 == Bpp ? 0 : ch + 1;
        }
        squares = static_cast<uint16_t>(sq);
        channel = ch;
    }

    uint16_t Value() const
    {
        const uint8_t x0 = bytes.Channel(0), x1 = bytes.Channel(1), x2 = bytes.Channel(2);
        return static_cast<uint16_t>(((x0 ^ x1) | ((x1 ^ x2) << 8)) ^ squares);
    }
};

// The values of the first `columns` blocks of grid row `row`, walking the
// picture row by row (in memory order) rather than block by block.
template <int Bpp>
void RowOfBlocks(const KDWatermark::PictureView& picture, int blockWidth, int blockHeight, int row, int columns,
                 uint16_t* values)
{
    using namespace KDWatermark;
    BlockSum<Bpp> sums[kColumns];
    const int y0 = row * blockHeight;
    const int bh = row == kRows - 1 ? picture.height - (kRows - 1) * blockHeight : blockHeight;
    for (int y = 0; y < bh; ++y) {
        const uint8_t* line = picture.data + static_cast<size_t>(y0 + y) * picture.pitch;
        for (int column = 0; column < columns; ++column) {
            const int bw = column == kColumns - 1 ? picture.width - (kColumns - 1) * blockWidth : blockWidth;
            sums[column].AddRow(line + static_cast<size_t>(column) * blockWidth * Bpp, bw);
        }
    }
    for (int column = 0; column < columns; ++column)
        values[column] = sums[column].Value();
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
    // Blocks up to the first that lies outside the picture, whose values are
    // worked out first, a grid row at a time.
    const auto geometry = [&](int block, int* x0, int* y0, int* bw, int* bh) {
        const int column = block % kColumns;
        const int row = block / kColumns;
        *x0 = column * blockWidth;
        *y0 = row * blockHeight;
        *bw = column == kColumns - 1 ? picture.width - (kColumns - 1) * blockWidth : blockWidth;
        *bh = row == kRows - 1 ? picture.height - (kRows - 1) * blockHeight : blockHeight;
        return *bw >= 0 && *bh >= 0 && *x0 + *bw <= picture.width && *y0 + *bh <= picture.height;
    };
    int usable = 0;
    for (int x0, y0, bw, bh; usable < kBlocks && geometry(usable, &x0, &y0, &bw, &bh);)
        ++usable;
    uint16_t computed[kBlocks] = {};
    for (int row = 0; row * kColumns < usable; ++row) {
        const int columns = std::min(kColumns, usable - row * kColumns);
        uint16_t* out = computed + row * kColumns;
        if (bpp == 3)
            RowOfBlocks<3>(picture, blockWidth, blockHeight, row, columns, out);
        else
            RowOfBlocks<4>(picture, blockWidth, blockHeight, row, columns, out);
    }
    bool allMatch = true;
    for (int block = 0; block < kBlocks; ++block) {
        int x0, y0, bw, bh;
        if (!geometry(block, &x0, &y0, &bw, &bh))
            return false;
        const uint16_t value = computed[block];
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
