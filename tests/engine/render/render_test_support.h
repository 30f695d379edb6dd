// Helpers of the render tests: the Qt application and a decoder whose
// output is known byte for byte.
#pragma once

#include <QApplication>

#include <atomic>
#include <cstring>

#include "engine/decode/kdvideodecoder.h"
#include "recording/streamtypes.h"

inline QApplication* EnsureApp()
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return app;
    static int argc = 1;
    static char arg0[] = "engine_render_tests";
    static char* argv[] = {arg0, nullptr};
    return new QApplication(argc, argv);
}

// Media data: height rows of width x 3 bytes (B, G, R), top row first; each
// row is written into the caller's buffer at its pitch, as RGB24 or as RGB32
// (B, G, R, 0, as the MPEG library writes it). A frame of the wrong length is
// a failed decode.
class CTestRGBDecoder : public CKDVideoDecoder {
public:
    bool Initialize(int width, int height) override
    {
        m_w = width;
        m_h = height;
        return true;
    }
    bool IsOutputFormatSupported(int format) override
    {
        return format == OUTPUT_FORMAT_RGB24 || format == OUTPUT_FORMAT_RGB32;
    }
    int GetWidth() override { return m_w; }
    int GetHeight() override { return m_h; }
    bool DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize) override
    {
        const int row = m_w * 3;
        const int bpp = m_nOutputFormat == OUTPUT_FORMAT_RGB32 ? 4 : 3;
        lastFormat = m_nOutputFormat;
        if (!data || length != row * m_h || dstPitch < m_w * bpp || dstSize < dstPitch * m_h)
            return false;
        for (int y = 0; y < m_h; ++y) {
            if (bpp == 3) {
                std::memcpy(dst + y * dstPitch, data + y * row, static_cast<size_t>(row));
                continue;
            }
            for (int x = 0; x < m_w; ++x) {
                std::memcpy(dst + y * dstPitch + x * 4, data + y * row + x * 3, 3);
                dst[y * dstPitch + x * 4 + 3] = 0;
            }
        }
        return true;
    }

    // The format of the last picture any test decoder was asked for.
    static inline std::atomic<int> lastFormat{0};

    static CKDVideoDecoder* Create(unsigned type) { return type == 4 ? new CTestRGBDecoder : nullptr; }

private:
    int m_w = 0;
    int m_h = 0;
};
