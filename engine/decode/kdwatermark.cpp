#include "engine/decode/kdwatermark.h"

#include "engine/decode/kdjpgutil.h"
#include "platform/core/trace.h"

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
        uint16_t words = 0;
        uint16_t squares = 0;
        int channel = -1;
        for (int y = 0; y < bh; ++y) {
            const uint8_t* p = picture.data + static_cast<size_t>(y0 + y) * picture.pitch + static_cast<size_t>(x0) * bpp;
            for (int x = 0; x < bw; ++x, p += bpp) {
                words ^= static_cast<uint16_t>(p[0] | (p[1] << 8));
                words ^= static_cast<uint16_t>(p[1] | (p[2] << 8));
                channel = (channel + 1) % bpp;
                squares ^= static_cast<uint16_t>(p[channel] * p[channel]);
            }
        }
        const uint16_t value = words ^ squares;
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
