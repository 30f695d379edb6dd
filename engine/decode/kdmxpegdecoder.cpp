#include "engine/decode/kdmxpegdecoder.h"

#include "engine/decode/pixelrows.h"
#include "platform/core/trace.h"

#include <algorithm>
#include <cstring>
#include <new>

CKDMxPEGDecoder::CKDMxPEGDecoder()
{
    Uninitialize();
}

CKDMxPEGDecoder::~CKDMxPEGDecoder()
{
    Uninitialize();
}

bool CKDMxPEGDecoder::Uninitialize()
{
    if (m_pLib) {
        CZXPGFree(m_pLib);
        m_pLib = nullptr;
    }
    m_pInput.reset();
    m_pOutput.reset();
    m_bInitialized = false;
    return true;
}

bool CKDMxPEGDecoder::IsOutputFormatSupported(int format)
{
    return format == OUTPUT_FORMAT_RGB24 || format == OUTPUT_FORMAT_RGB32;
}

bool CKDMxPEGDecoder::Initialize(int width, int height)
{
    Uninitialize();
    m_nWidth = width;
    m_nHeight = height;
    // Sizes in 64 bits: a size that does not fit an int makes no decoder.
    const long long input =
        static_cast<long long>(std::max(width, m_nMaxWidth)) * std::max(height, m_nMaxHeight) * m_nBytesPerPixel / 2;
    const long long output = static_cast<long long>(width) * height * m_nBytesPerPixel;
    if (width <= 0 || height <= 0 || input > 0x7FFFFFFF || output > 0x7FFFFFFF) {
        m_nInputBufferSize = m_nOutputSize = 0;
        return false;
    }
    m_nInputBufferSize = static_cast<int>(input);
    m_nOutputSize = static_cast<int>(output);
    m_pLib = CZXPGInit(m_nInputBufferSize, m_nOutputSize);
    if (!m_pLib) {
        Uninitialize();
        return false;
    }
    m_pInput.reset(new (std::nothrow) uint8_t[static_cast<size_t>(m_nInputBufferSize)]);
    m_pOutput.reset(new (std::nothrow) uint8_t[static_cast<size_t>(m_nOutputSize)]);
    if (!m_pInput || !m_pOutput) {
        Uninitialize();
        return false;
    }
    m_bInitialized = true;
    return true;
}

bool CKDMxPEGDecoder::DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize)
{
    try {
        if (!data || length < 4 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF || data[3] != 0xE0) {
            TraceF("CKDMxPEGDecoder::DecodeFrame - !(FFD8FFE0).\n");
            return false;
        }
        if (!m_pLib || !m_pInput || !m_pOutput) {
            TraceF("CKDMxPEGDecoder::DecodeFrame - pLib==NULL.\n");
            return false;
        }
        // RGB24: rows exactly width x 3 bytes apart. RGB32 (the picture
        // window's image): rows at any pitch that holds them.
        const bool bRgb32 = m_nOutputFormat == OUTPUT_FORMAT_RGB32;
        const bool dstFits = bRgb32 ? dstPitch >= 4 * m_nWidth &&
                                          static_cast<long long>(dstPitch) * (m_nHeight - 1) + 4LL * m_nWidth <= dstSize
                                    : dstSize >= m_nOutputSize && dstPitch == 3 * m_nWidth;
        if (length < 256 || static_cast<long long>(length) + 2 > m_nInputBufferSize || !dstFits || !dst) {
            TraceF("CKDMxPEGDecoder::DecodeFrame - BufferSize error.\n");
            return false;
        }
        std::memcpy(m_pInput.get(), data, static_cast<size_t>(length));
        // The frame ends after the first end-of-image marker that ends at or
        // after offset 255.
        int cut = length;
        for (int n = 256; n <= length; ++n) {
            if (m_pInput[n - 2] == 0xFF && m_pInput[n - 1] == 0xD9) {
                cut = n;
                break;
            }
        }
        if (cut <= 256) {
            TraceF("CKDMxPEGDecoder::DecodeFrame - FFD9 error.\n");
            return false;
        }
        m_pInput[cut] = 0xFF;
        m_pInput[cut + 1] = 0xD8;
        if (CZXPGDecodeFrame(m_pLib, m_pInput.get(), cut + 2, m_pOutput.get(), m_nOutputSize) == 0) {
            TraceF("CKDMxPEGDecoder::DecodeFrame - CZXPGDecodeFrame() failed.\n");
            return false;
        }
        if (!bRgb32) {
            std::memcpy(dst, m_pOutput.get(), static_cast<size_t>(m_nOutputSize));
            return true;
        }
        const size_t row = static_cast<size_t>(m_nWidth) * 3;
        for (int r = 0; r < m_nHeight; ++r)
            RowBgr24ToRgb32(m_pOutput.get() + r * row, dst + static_cast<size_t>(r) * dstPitch, m_nWidth);
        return true;
    } catch (...) {
        TraceF("CKDMxPEGDecoder::DecodeFrame - exception occurred.\n");
        return false;
    }
}
