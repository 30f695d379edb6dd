// MxPEG video decoder (stream type 18): each frame (FF D8 FF E0 ...) goes to
// the MxPEG library, which keeps the reference picture between frames and
// writes the picture straight into the caller's buffer: RGB24 output with
// rows exactly width x 3 bytes apart, or RGB32 (B, G, R, 0xFF) at any pitch
// that holds the rows.
#pragma once

#include "engine/decode/kdvideodecoder.h"
#include "engine/decode/zxpglib.h"

#include <memory>

class CKDMxPEGDecoder : public CKDVideoDecoder
{
public:
    CKDMxPEGDecoder();
    ~CKDMxPEGDecoder() override;

    bool Initialize(int width, int height) override;
    bool IsOutputFormatSupported(int format) override;
    int GetWidth() override { return m_nWidth; }
    int GetHeight() override { return m_nHeight; }
    bool DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize) override;
    // Frees the library handle and the input buffer.
    bool Uninitialize() override;

    int GetInputBufferSize() const { return m_nInputBufferSize; }
    int GetOutputSize() const { return m_nOutputSize; }

private:
    const int m_nMaxWidth = 2100;
    const int m_nMaxHeight = 1600;
    const int m_nBytesPerPixel = 3;
    ZXPGHandle m_pLib = nullptr;
    std::unique_ptr<uint8_t[]> m_pInput;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nInputBufferSize = 0;
    int m_nOutputSize = 0;
    bool m_bInitialized = false;
};
