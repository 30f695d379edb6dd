#include "engine/decode/kdg711decoder.h"

#include <algorithm>

bool CKDG711Decoder::Initialize(int channels, int rate, int bits)
{
    m_codec.Open(CG711Codec::MuLaw);
    m_nChannels = channels;
    m_nRate = rate;
    m_nBits = bits;
    m_bReady = true;
    return true;
}

bool CKDG711Decoder::IsOutputFormatSupported(int format)
{
    return static_cast<unsigned>(format) == OUTPUT_FORMAT_PCM;
}

int CKDG711Decoder::Decode(const uint8_t* src, int srcLen, uint8_t* dst, int dstCapacity)
{
    if (!m_bReady || !src || srcLen <= 0 || !dst || dstCapacity < 2)
        return 0;
    const int count = std::min(srcLen, dstCapacity / 2);
    for (int i = 0; i < count; ++i) {
        const uint16_t v = static_cast<uint16_t>(m_codec.GetLaw() == CG711Codec::MuLaw
                                                     ? CG711Codec::MuLawToLinear(src[i])
                                                     : CG711Codec::ALawToLinear(src[i]));
        dst[2 * i] = static_cast<uint8_t>(v & 0xFF);
        dst[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    return count * 2;
}

int CKDG711Decoder::GetOutputFormat(int* channels, int* rate, int* bits)
{
    if (channels)
        *channels = m_nChannels;
    if (rate)
        *rate = m_nRate;
    if (bits)
        *bits = 16;
    return static_cast<int>(OUTPUT_FORMAT_PCM);
}
