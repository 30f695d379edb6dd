#include "engine/decode/kdrawyuy2decoder.h"

#include <algorithm>
#include <new>

#include "engine/decode/kdmpeg4decoder.h"
#if NORVALE_HAVE_MPEGDEC
#include "mpegdec/mpegdsp.h"
#endif

bool CKDRawYUY2Decoder::DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize)
{
    if (m_nOutputFormat == OUTPUT_FORMAT_RGB24 && data && dst && m_nWidth > 0 && m_nHeight > 0 &&
        OutputFormatRowBytes(OUTPUT_FORMAT_YUY2, m_nWidth) <= length / m_nHeight) {
        const long long need = CKDAVCodec::RequiredBytes(m_nOutputFormat, m_nWidth, m_nHeight, dstPitch);
        if (need == 0 || need > dstSize)
            return false;
        if (ConvertAsItsDecoder(data, dst, dstPitch, dstSize))
            return true;
    }
    return CKDRawVideoDecoder::DecodeFrame(data, length, dst, dstPitch, dstSize);
}

bool CKDRawYUY2Decoder::ConvertAsItsDecoder(const uint8_t* data, uint8_t* dst, int dstPitch, int dstSize)
{
    const int source = m_nSource & ~PICTURE_SOURCE_FULL_RANGE;
    const bool bFullRange = (m_nSource & PICTURE_SOURCE_FULL_RANGE) != 0;
    const bool bLibrary = (source == STREAM_TYPE_MPEG4 || source == STREAM_TYPE_ZKD3) &&
                          CKDMpeg4Decoder::HasVideoLibrary() && !bFullRange;
    const bool bAVCodec = source == STREAM_TYPE_MPEG4 || source == STREAM_TYPE_ZKD3 || source == STREAM_TYPE_ZMP4 ||
                          source == STREAM_TYPE_Z264;
    if (!bAVCodec)
        return false;
    // The 4:2:0 planes: luma, then each chroma plane of half the width and
    // half the height (rounded up), from the even rows of the pairs (an odd
    // width's last pair carries the last chroma column).
    const int w = m_nWidth;
    const int h = m_nHeight;
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    // Rows 32-byte multiples and slack after the last, as libavcodec's
    // pictures have them (libswscale's vector code reads past a row's end).
    const int ys = (w + 31) & ~31;
    const int cs = (cw + 31) & ~31;
    const size_t lumaBytes = static_cast<size_t>(ys) * h;
    const size_t chromaBytes = static_cast<size_t>(cs) * ch;
    try {
        m_planes.resize(lumaBytes + 2 * chromaBytes + 64);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint8_t* y = m_planes.data();
    uint8_t* u = y + lumaBytes;
    uint8_t* v = u + chromaBytes;
    const size_t srcRow = static_cast<size_t>(OutputFormatRowBytes(OUTPUT_FORMAT_YUY2, w));
    for (int r = 0; r < h; ++r) {
        const uint8_t* s = data + static_cast<size_t>(r) * srcRow;
        uint8_t* yr = y + static_cast<size_t>(r) * ys;
        for (int c = 0; c < w; ++c)
            yr[c] = s[2 * c];
        if (r % 2 == 0) {
            uint8_t* ur = u + static_cast<size_t>(r / 2) * cs;
            uint8_t* vr = v + static_cast<size_t>(r / 2) * cs;
            for (int c = 0; c < cw; ++c) {
                ur[c] = s[4 * c + 1];
                vr[c] = s[4 * c + 3];
            }
        }
    }
#if NORVALE_HAVE_MPEGDEC
    if (bLibrary) {
        // The library's own formula, a strip of at most 16 rows at a time
        // as it converts its macroblock rows.
        const MpegDsp& dsp = MpegGetDsp(MpegHaveSse2());
        for (int r = 0; r < h; r += 16)
            dsp.convert(y + static_cast<size_t>(r) * ys, ys, u + static_cast<size_t>(r / 2) * cs,
                        v + static_cast<size_t>(r / 2) * cs, cs, dst + static_cast<size_t>(r) * dstPitch, dstPitch,
                        w, std::min(16, h - r), 3);
        return true;
    }
#else
    (void)bLibrary;
#endif
    return m_codec.ConvertPlanar420(y, ys, u, v, cs, w, h, bFullRange, m_nOutputFormat, dst, dstPitch, dstSize);
}
