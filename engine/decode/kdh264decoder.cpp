#include "engine/decode/kdh264decoder.h"

#include "platform/core/trace.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

CKDH264Decoder::~CKDH264Decoder() = default;

bool CKDH264Decoder::IsOutputFormatSupported(int format)
{
    return format == OUTPUT_FORMAT_RGB24 || format == OUTPUT_FORMAT_RGB32 || format == OUTPUT_FORMAT_YUY2;
}

bool CKDH264Decoder::Initialize(int width, int height)
{
    m_bInitialized = false;
    m_nWidth = width;
    m_nHeight = height;
    if (!m_decoder.Open(AV_CODEC_ID_H264, false)) {
        TraceF("CKDH264Decoder::Initialize() - can't init decoder.\n");
        return false;
    }
    m_bInitialized = true;
    return true;
}

bool CKDH264Decoder::DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize)
{
    if (!m_bInitialized || !data || length <= 0 || !dst) {
        TraceF("CKDH264Decoder::DecodeFrame - Decoder.GetFrame() failed with code %d.\n", -1);
        return false;
    }
    const CKDAVCodec::Result r = m_decoder.Decode(data, length);
    if (r != CKDAVCodec::RESULT_PICTURE) {
        if (r == CKDAVCodec::RESULT_ERROR)
            TraceF("CKDH264Decoder::DecodeFrame - Decoder.GetFrame() failed with code %d.\n", static_cast<int>(r));
        return false;
    }
    if (!m_decoder.Convert(m_decoder.Picture(), m_nOutputFormat, m_nWidth, m_nHeight, dst, dstPitch, dstSize)) {
        TraceF("CKDH264Decoder::DecodeFrame - Decoder.GetFrame() failed with code %d.\n", -2);
        return false;
    }
    return true;
}

bool CKDH264Decoder::Uninitialize()
{
    m_decoder.Flush();
    return true;
}
