/*
 * Shared raw-picture path. DecodeFrame checks frame and destination sizes, then copies rows when
 * the output equals the input format, or hands the picture to the packed converter for the one
 * converted format. Any other output is left to a subclass's WriteOtherFormat, which here refuses
 * it.
 */
#include "engine/decode/kdrawvideodecoder.h"

#include <cstring>

CKDRawVideoDecoder::CKDRawVideoDecoder(int inputFormat, int convertedFormat)
    : m_nInputFormat(inputFormat), m_nConvertedFormat(convertedFormat)
{
}

bool CKDRawVideoDecoder::IsOutputFormatSupported(int format)
{
    return format == m_nInputFormat || format == m_nConvertedFormat;
}

bool CKDRawVideoDecoder::WriteOtherFormat(const uint8_t*, long long, uint8_t*, int)
{
    return false;
}

bool CKDRawVideoDecoder::DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize)
{
    if (m_nWidth <= 0 || m_nHeight <= 0 || !data || length <= 0 || !dst)
        return false;
    const long long srcRow = OutputFormatRowBytes(m_nInputFormat, m_nWidth);
    // The frame must hold the whole picture and the destination must take it.
    if (srcRow > length / m_nHeight)
        return false;
    const long long need = CKDAVCodec::RequiredBytes(m_nOutputFormat, m_nWidth, m_nHeight, dstPitch);
    if (need == 0 || need > dstSize)
        return false;
    if (m_nOutputFormat == m_nInputFormat) {
        for (int r = 0; r < m_nHeight; ++r)
            std::memcpy(dst + static_cast<size_t>(r) * dstPitch, data + r * srcRow, static_cast<size_t>(srcRow));
        return true;
    }
    if (m_nOutputFormat == m_nConvertedFormat)
        return m_converter.ConvertPacked(data, static_cast<int>(srcRow), m_nInputFormat, m_nWidth, m_nHeight, dst,
                                         dstPitch, m_nConvertedFormat);
    return WriteOtherFormat(data, srcRow, dst, dstPitch);
}
