/*
 * Decodes uncompressed YUY2 pictures. It checks the stored size against the input and output
 * buffer lengths, then either copies the rows into the output or hands the packed picture to the
 * converter for RGB24.
 */
#include "engine/kdrawyuy2decoder.h"

#include <cstring>

bool CKDRawYUY2Decoder::Initialize(int width, int height)
{
    m_nWidth = width;
    m_nHeight = height;
    return true;
}

bool CKDRawYUY2Decoder::IsOutputFormatSupported(int format)
{
    return format == OUTPUT_FORMAT_YUY2 || format == OUTPUT_FORMAT_RGB24;
}

bool CKDRawYUY2Decoder::DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize)
{
    if (m_nWidth <= 0 || m_nHeight <= 0 || !data || length <= 0 || !dst)
        return false;
    // YUY2 takes 2 bytes per pixel, so a width of 640 gives 1280-byte rows, and a height of 480
    // needs at least 614400 input bytes.
    const long long srcRow = static_cast<long long>(m_nWidth) * 2;
    if (srcRow * m_nHeight > length)
        return false;
    const long long need = CKDAVCodec::RequiredBytes(m_nOutputFormat, m_nWidth, m_nHeight, dstPitch);
    if (need == 0 || need > dstSize)
        return false;
    switch (static_cast<uint32_t>(m_nOutputFormat)) {
    case OUTPUT_FORMAT_YUY2:
        // Rows are copied one at a time because dstPitch may be wider than a source row; only
        // srcRow bytes of each output row are written.
        for (int r = 0; r < m_nHeight; ++r)
            std::memcpy(dst + static_cast<size_t>(r) * dstPitch, data + r * srcRow, static_cast<size_t>(srcRow));
        return true;
    case OUTPUT_FORMAT_RGB24:
        return m_converter.ConvertPacked(data, static_cast<int>(srcRow), OUTPUT_FORMAT_YUY2, m_nWidth, m_nHeight, dst,
                                         dstPitch, OUTPUT_FORMAT_RGB24);
    default:
        return false;
    }
}
