/*
 * Decodes MxPEG frames through the ZXPG library handle. Initialize sizes and allocates the library
 * state and a private input buffer. DecodeFrame copies each frame into that buffer, trims it at
 * its end-of-image marker and lets the library write the picture into the caller's buffer.
 * Uninitialize releases both and can run on an already empty decoder, as the constructor and
 * Initialize do.
 */
#include "engine/decode/kdmxpegdecoder.h"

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
    m_bInitialized = false;
    return true;
}

bool CKDMxPEGDecoder::IsOutputFormatSupported(int format)
{
    return format == OUTPUT_FORMAT_RGB24 || format == OUTPUT_FORMAT_RGB32;
}

bool CKDMxPEGDecoder::Initialize(int width, int height)
{
    // Any earlier handle and buffer are released first, so calling Initialize again with a new
    // size does not leak them.
    Uninitialize();
    m_nWidth = width;
    m_nHeight = height;
    // Sizes in 64 bits: a size that does not fit an int makes no decoder.
    const long long input =
        static_cast<long long>(std::max(width, m_nMaxWidth)) * std::max(height, m_nMaxHeight) * m_nBytesPerPixel / 2;
    // For 640x480 the input buffer is 2100 x 1600 x 3 / 2 = 5,040,000 bytes, because the maximum
    // dimensions win over smaller ones. The RGB24 output is 640 x 480 x 3 = 921,600 bytes.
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
    if (!m_pInput) {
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
        if (!m_pLib || !m_pInput) {
            TraceF("CKDMxPEGDecoder::DecodeFrame - pLib==NULL.\n");
            return false;
        }
        // RGB24: rows exactly width x 3 bytes apart. RGB32 (the picture
        // window's image): rows at any pitch that holds them.
        const bool bRgb32 = m_nOutputFormat == OUTPUT_FORMAT_RGB32;
        // For RGB32 at 640x480 with pitch 2560, the last row ends at 2560 x 479 + 2560 = 1,228,800
        // bytes, the least dstSize accepted. The RGB24 case needs the full m_nOutputSize.
        const bool dstFits = bRgb32 ? dstPitch >= 4 * m_nWidth &&
                                          static_cast<long long>(dstPitch) * (m_nHeight - 1) + 4LL * m_nWidth <= dstSize
                                    : dstSize >= m_nOutputSize && dstPitch == 3 * m_nWidth;
        // The + 2 keeps room for the two bytes written after the cut point, which never lies
        // beyond length.
        if (length < 256 || static_cast<long long>(length) + 2 > m_nInputBufferSize || !dstFits || !dst) {
            TraceF("CKDMxPEGDecoder::DecodeFrame - BufferSize error.\n");
            return false;
        }
        std::memcpy(m_pInput.get(), data, static_cast<size_t>(length));
        // The frame ends after the first end-of-image marker that ends at or
        // after offset 255.
        int cut = length;
        const uint8_t* in = m_pInput.get();
        // The search starts at offset 254, and memchr stops one byte short of the end, so p[1] is
        // always inside the frame. A marker whose FF sits at 254 gives cut 256, which is rejected
        // below.
        for (const uint8_t* p = in + 254; p + 1 < in + length; ++p) {
            p = static_cast<const uint8_t*>(std::memchr(p, 0xFF, static_cast<size_t>(in + length - 1 - p)));
            if (!p)
                break;
            if (p[1] == 0xD9) {
                cut = static_cast<int>(p - in) + 2;
                break;
            }
        }
        // This also rejects a 256-byte frame with no marker, since cut then stays at length.
        if (cut <= 256) {
            TraceF("CKDMxPEGDecoder::DecodeFrame - FFD9 error.\n");
            return false;
        }
        m_pInput[cut] = 0xFF;
        m_pInput[cut + 1] = 0xD8;
        // The picture goes straight into dst, in the output's format.
        const uint8_t decoded = bRgb32 ? CZXPGDecodeFrameInto(m_pLib, m_pInput.get(), cut + 2,
                                                              static_cast<int>(OUTPUT_FORMAT_RGB32), m_nWidth,
                                                              m_nHeight, dst, dstPitch, dstSize)
                                       : CZXPGDecodeFrame(m_pLib, m_pInput.get(), cut + 2, dst, m_nOutputSize);
        if (decoded == 0) {
            TraceF("CKDMxPEGDecoder::DecodeFrame - CZXPGDecodeFrame() failed.\n");
            return false;
        }
        return true;
    } catch (...) {
        TraceF("CKDMxPEGDecoder::DecodeFrame - exception occurred.\n");
        return false;
    }
}
