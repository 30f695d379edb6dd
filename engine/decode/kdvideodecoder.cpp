/*
 * Picks the first output format in the caller's list that this decoder accepts, and sizes a whole
 * picture in the selected format.
 */
#include "engine/decode/kdvideodecoder.h"

#include "engine/decode/kdoutputformat.h"

HRESULT CKDVideoDecoder::SelectOutputFormat(const int* formats, int count, int* chosen)
{
    return SelectFirstOutputFormat(formats, count, chosen, m_nOutputFormat,
                                   [this](int format) { return IsOutputFormatSupported(format); });
}

int CKDVideoDecoder::GetFrameBytes(int width, int height) const
{
    const long long row = OutputFormatRowBytes(m_nOutputFormat, width);
    // Gives 0 when no format is selected, the height is not positive or the product would not fit
    // in an int.
    if (row == 0 || height <= 0 || row > 0x7FFFFFFF / height)
        return 0;
    return static_cast<int>(row * height);
}
