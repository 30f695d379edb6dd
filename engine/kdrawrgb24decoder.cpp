/*
 * Turns raw frames of width x 3 bytes per pixel into the destination in the chosen output format,
 * using the size stored by Initialize. Each call checks the frame and the destination before it
 * writes anything.
 */
#include "engine/kdrawrgb24decoder.h"

#include <cstring>

// Any size is accepted here; DecodeFrame refuses sizes of zero or less.
bool CKDRawRGB24Decoder::Initialize(int width, int height)
{
    m_nWidth = width;
    m_nHeight = height;
    return true;
}

bool CKDRawRGB24Decoder::IsOutputFormatSupported(int format)
{
    return format == OUTPUT_FORMAT_RGB24 || format == OUTPUT_FORMAT_RGB32 || format == OUTPUT_FORMAT_YUY2;
}

bool CKDRawRGB24Decoder::DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize)
{
    if (m_nWidth <= 0 || m_nHeight <= 0 || !data || length <= 0 || !dst)
        return false;
    const long long srcRow = static_cast<long long>(m_nWidth) * 3;
    // The frame must hold the whole picture and the destination must take it.
    if (srcRow * m_nHeight > length)
        return false;
    // A zero from RequiredBytes, or a need beyond dstSize, is refused.
    const long long need = CKDAVCodec::RequiredBytes(m_nOutputFormat, m_nWidth, m_nHeight, dstPitch);
    if (need == 0 || need > dstSize)
        return false;
    switch (static_cast<uint32_t>(m_nOutputFormat)) {
    case OUTPUT_FORMAT_RGB24:
        // Rows are copied in order, top first; a dstPitch wider than the row leaves the bytes
        // between rows untouched.
        for (int r = 0; r < m_nHeight; ++r)
            std::memcpy(dst + static_cast<size_t>(r) * dstPitch, data + r * srcRow, static_cast<size_t>(srcRow));
        return true;
    case OUTPUT_FORMAT_RGB32:
        for (int r = 0; r < m_nHeight; ++r) {
            const uint8_t* s = data + r * srcRow;
            // Rows are written bottom-up: with height 480, source row 0 lands in destination row
            // 479. The fourth byte is set to 0 here.
            uint8_t* d = dst + static_cast<size_t>(m_nHeight - 1 - r) * dstPitch;
            for (int x = 0; x < m_nWidth; ++x, s += 3, d += 4) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                d[3] = 0;
            }
        }
        return true;
    case OUTPUT_FORMAT_YUY2:
        // The converter reads the packed 24-bit frame with a pitch of srcRow.
        return m_converter.ConvertPacked(data, static_cast<int>(srcRow), OUTPUT_FORMAT_RGB24, m_nWidth, m_nHeight, dst,
                                         dstPitch, OUTPUT_FORMAT_YUY2);
    default:
        return false;
    }
}
