/*
 * Wraps the H.263 decoder core for YUY2 output: Initialize must succeed before DecodeFrame, which
 * checks that the caller's buffer holds every row first.
 */
#include "engine/decode/kdh263decoder.h"

#include <cstdlib>

bool CKDH263Decoder::Initialize(int width, int height)
{
    if (m_core.Initialize(width, height) != 0)
        return false;
    m_nWidth = std::abs(width);
    m_nHeight = std::abs(height);
    m_bReady = true;
    return true;
}

bool CKDH263Decoder::IsOutputFormatSupported(int format)
{
    return static_cast<uint32_t>(format) == OUTPUT_FORMAT_YUY2;
}

bool CKDH263Decoder::DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize)
{
    if (!m_bReady || !dst)
        return false;
    const int64_t rowBytes = static_cast<int64_t>(m_nWidth) * 2;
    // The last row needs only rowBytes, not a whole pitch: 176x144 at pitch 352 needs 352*143+352
    // = 50688 bytes.
    if (dstPitch < rowBytes || static_cast<int64_t>(dstPitch) * (m_nHeight - 1) + rowBytes > dstSize)
        return false;
    return m_core.DecodeFrame(data, length, dst, dstPitch) == 0;
}
