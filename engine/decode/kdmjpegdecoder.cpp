#include "engine/decode/kdmjpegdecoder.h"

#include "engine/decode/kdjpgutil.h"
#include "engine/decode/pixelrows.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

bool CKDMjpegDecoder::IsOutputFormatSupported(int format)
{
    return format == OUTPUT_FORMAT_RGB24 || format == OUTPUT_FORMAT_RGB32 || format == OUTPUT_FORMAT_YUY2;
}

bool CKDMjpegDecoder::DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize)
{
    if (m_nWidth <= 0 || m_nHeight <= 0 || !data || length <= 0)
        return false;

    // A picture that does not end with its end-of-image marker (FF D9, or
    // FF D9 and one more byte) is decoded from a copy with a read margin.
    std::unique_ptr<uint8_t[]> copy;
    const uint8_t* src = data;
    if (length > 3) {
        const bool endsWithEoi = (data[length - 2] == 0xFF && data[length - 1] == 0xD9) ||
                                 (data[length - 3] == 0xFF && data[length - 2] == 0xD9);
        if (!endsWithEoi) {
            const size_t margin = static_cast<size_t>(24) * static_cast<size_t>(m_nWidth);
            copy.reset(new (std::nothrow) uint8_t[static_cast<size_t>(length) + margin]);
            if (copy) {
                std::memcpy(copy.get(), data, static_cast<size_t>(length));
                std::memset(copy.get() + length, 0, margin);
                src = copy.get();
            }
        }
    }

    const bool bRgb32 = m_nOutputFormat == OUTPUT_FORMAT_RGB32;
    if ((m_nOutputFormat == OUTPUT_FORMAT_RGB24 || bRgb32) && dst && dstSize > 0 && dstPitch > 0) {
        // The usual case: the rows go straight into the output.
        int width = 0, height = 0;
        const int r = CKDJpgUtil::DecodeJPEGInto(src, length, dst, dstPitch, dstSize, &width, &height, bRgb32);
        if (r >= 0)
            return r == 1;
    }
    BITMAPINFOHEADER header;
    int decodedSize = 0;
    std::unique_ptr<uint8_t[]> picture(CKDJpgUtil::DecodeJPEG(src, length, &header, &decodedSize));
    if (!picture)
        return false;
    if (m_nOutputFormat == OUTPUT_FORMAT_RGB24 && dst && dstSize > 0) {
        const int stride = ((header.biWidth * 3) + 3) & ~3;
        if (dstPitch <= 0 || dstPitch == stride || header.biBitCount != 24) {
            // rows as the decoder delivered them, one block
            std::memcpy(dst, picture.get(), static_cast<size_t>(std::min(decodedSize, dstSize)));
        } else {
            // the destination's rows lie elsewhere: row by row
            const int rowBytes = std::min(stride, dstPitch);
            for (int r = 0; r < header.biHeight; ++r) {
                const long long at = static_cast<long long>(r) * dstPitch;
                if (at + rowBytes > dstSize)
                    break;
                std::memcpy(dst + at, picture.get() + static_cast<size_t>(r) * stride, static_cast<size_t>(rowBytes));
            }
        }
    } else if (bRgb32) {
        // A picture that does not fit the output, or of 4 channels: what of
        // it fits, row by row.
        if (!dst || dstPitch <= 0 || dstSize <= 0)
            return false;
        const int bpp = header.biBitCount / 8;
        const int stride = ((header.biWidth * bpp) + 3) & ~3;
        const int width = std::min(header.biWidth, dstPitch / 4);
        for (int r = 0; r < header.biHeight; ++r) {
            const long long at = static_cast<long long>(r) * dstPitch;
            if (at + static_cast<long long>(width) * 4 > dstSize)
                break;
            const uint8_t* row = picture.get() + static_cast<size_t>(r) * stride;
            if (bpp == 3)
                RowBgr24ToRgb32(row, dst + at, width);
            else
                std::memcpy(dst + at, row, static_cast<size_t>(width) * 4);
        }
    }
    return true;
}
