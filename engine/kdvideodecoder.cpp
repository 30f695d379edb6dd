/*
 * Shared video decoder logic: it picks the first listed output format that the decoder supports,
 * and sizes an output frame from that format's bytes per pixel.
 */
#include "engine/kdvideodecoder.h"

HRESULT CKDVideoDecoder::SelectOutputFormat(const int* formats, int count, int* chosen)
{
    for (int i = 0; formats && i < count; ++i) {
        if (IsOutputFormatSupported(formats[i])) {
            m_nOutputFormat = formats[i];
            if (chosen)
                *chosen = m_nOutputFormat;
            return S_OK;
        }
    }
    // When nothing matches, or the list is null or empty, the format becomes 0, and GetFrameBytes
    // then returns 0.
    m_nOutputFormat = 0;
    if (chosen)
        *chosen = 0;
    return E_FAIL;
}

int CKDVideoDecoder::GetFrameBytes(int width, int height) const
{
    const int bpp = OutputFormatBytesPerPixel(static_cast<uint32_t>(m_nOutputFormat));
    if (bpp == 0 || width <= 0 || height <= 0)
        return 0;
    const long long bytes = static_cast<long long>(width) * height * bpp;
    return bytes > 0x7FFFFFFF ? 0 : static_cast<int>(bytes);
}

CKDVideoDecoder* CreateVideoDecoder(unsigned streamType)
{
    (void)streamType;
    return nullptr;
}
