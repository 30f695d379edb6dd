#include "engine/decode/kdvideodecoder.h"

#include "engine/decode/kdoutputformat.h"

HRESULT CKDVideoDecoder::SelectOutputFormat(const int* formats, int count, int* chosen)
{
    return SelectFirstOutputFormat(formats, count, chosen, m_nOutputFormat,
                                   [this](int format) { return IsOutputFormatSupported(format); });
}

int CKDVideoDecoder::GetFrameBytes(int width, int height) const
{
    const int bpp = OutputFormatBytesPerPixel(static_cast<uint32_t>(m_nOutputFormat));
    if (bpp == 0 || width <= 0 || height <= 0)
        return 0;
    const long long bytes = static_cast<long long>(width) * height * bpp;
    return bytes > 0x7FFFFFFF ? 0 : static_cast<int>(bytes);
}
