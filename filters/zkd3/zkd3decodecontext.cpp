#include "filters/zkd3/zkd3decodecontext.h"

#include "engine/decode/kdoutputformat.h"
#include "mpegdec/mpegvideodecoder.h"

#include <cstring>

namespace {
bool StartsWith(const uint8_t* p, int length, uint8_t code)
{
    return length >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == code;
}

// The library's description of a stream nobody has described yet, except
// that no picture waits for a later one: the filter never decodes B
// pictures, so each picture goes out with its own sample (the library's
// default holds every reference back by one picture, which would show each
// sample's picture with the next sample's time).
MpegStreamSettings LowDelaySettings()
{
    MpegStreamSettings s;
    std::memset(&s, 0, sizeof(s));
    MpegDefaultStreamSettings(&s, MPEG_STREAM_MPEG4, 0);
    s.groupMode = 2;
    return s;
}
} // namespace

CZKD3DecodeContext::~CZKD3DecodeContext()
{
    Close();
}

bool CZKD3DecodeContext::IsOutputFormatSupported(int format)
{
    return format == OUTPUT_FORMAT_RGB24 || format == OUTPUT_FORMAT_RGB32;
}

bool CZKD3DecodeContext::Initialize(int width, int height)
{
    CKDSizedVideoDecoder::Initialize(width, height);
    Close();
    return Open(width, height, m_nOutputFormat == OUTPUT_FORMAT_RGB24 ? kRgb24 : kRgb32);
}

bool CZKD3DecodeContext::Uninitialize()
{
    return Close();
}

bool CZKD3DecodeContext::Open(int, int, int colourCode)
{
    m_nColourCode = colourCode;
    if (!m_pDecoder) {
        const MpegStreamSettings s = LowDelaySettings();
        CMpegVideoDecoder* p = nullptr;
        CreateMpegVideoDecoder(&p, MPEG_STREAM_MPEG4, 4, 0, &s);
        m_pDecoder = p;
        m_bConfigured = false;
    }
    return m_pDecoder != nullptr;
}

bool CZKD3DecodeContext::Close()
{
    if (m_pDecoder)
        DestroyMpegVideoDecoder(m_pDecoder);
    m_pDecoder = nullptr;
    m_bConfigured = false;
    return true;
}

bool CZKD3DecodeContext::Reopen()
{
    Close();
    return Open(0, 0, m_nColourCode);
}

bool CZKD3DecodeContext::ParseHeaders(const uint8_t* data, int length)
{
    if (!m_pDecoder || !data || length <= 0)
        return false;
    MpegStreamSettings settings;
    int32_t consumed = 0;
    if (m_pDecoder->DecodeHeaders(&settings, nullptr, nullptr, &consumed, data, uint32_t(length)) != MPEG_RESULT_OK) {
        Reopen();
        return false;
    }
    if (!m_bConfigured) {
        // The stream must be of the size the filter was connected with: a
        // picture of another size would not fill (or not fit) the output.
        int32_t w = 0, h = 0;
        m_pDecoder->GetPictureSize(&w, &h);
        const uint8_t format = m_nColourCode == kRgb24 ? MPEG_OUTPUT_RGB24
                               : m_nColourCode == kRgb32 ? MPEG_OUTPUT_RGB32
                                                         : MPEG_OUTPUT_YUY2;
        MpegOutputArea area{};
        if ((m_nWidth > 0 && (w != m_nWidth || h != m_nHeight)) ||
            m_pDecoder->SetOutputFormat(format, 2, 0, &area, nullptr, 0, nullptr, -1) != MPEG_RESULT_OK) {
            Reopen();
            return false;
        }
        m_pDecoder->SetOutputArea(2, 0, &area);
        m_bConfigured = true;
    }
    return true;
}

bool CZKD3DecodeContext::Decode(const uint8_t* data, int length, uint8_t* dst, int rowLength, int dstSize)
{
    if (!m_pDecoder || !data || length <= 0 || !dst || dstSize <= 0)
        return false;
    if (StartsWith(data, length, 0xB0)) {
        int vop = 4;
        while (vop + 3 < length && !StartsWith(data + vop, length - vop, 0xB6))
            ++vop;
        if (vop + 3 >= length)
            vop = length;
        if (!ParseHeaders(data, length))
            return false;
        if (vop == length)
            return true; // headers only: the picture shown stays
        data += vop;
        length -= vop;
    }
    if (!m_bConfigured || !StartsWith(data, length, 0xB6))
        return false;
    double t = 0;
    MpegPictureState state{};
    const int r = m_pDecoder->DecodeFrame(&t, dst, rowLength, uint32_t(dstSize), &state, uint32_t(length), nullptr,
                                          nullptr, nullptr, data);
    if (r == MPEG_RESULT_OK)
        return true;
    // A VOP marked not coded (the library answers "not decoded" with coding
    // type 3) repeats the picture before it.
    if (r == MPEG_RESULT_NOT_DECODED && state.codingType == 3)
        return m_pDecoder->CopyLastPicture(dst, rowLength, uint32_t(dstSize)) == MPEG_RESULT_OK;
    Reopen();
    return false;
}

bool CZKD3DecodeContext::DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize)
{
    return Decode(data, length, dst, dstPitch, dstSize);
}
