/*
 * Expands each G.711 byte into one little-endian 16-bit PCM sample.
 */
#include "engine/decode/kdg711decoder.h"

#include <algorithm>

bool CKDG711Decoder::Initialize(int channels, int rate, int bits)
{
    // Reopens the codec as mu-law on every Initialize.
    m_codec.Open(CG711Codec::MuLaw);
    SetInputFormat(channels, rate, bits);
    return true;
}

int CKDG711Decoder::Decode(const uint8_t* src, int srcLen, uint8_t* dst, int dstCapacity)
{
    if (!m_bReady || !src || srcLen <= 0 || !dst || dstCapacity < 2)
        return 0;
    // For example, srcLen 10 and dstCapacity 15 give count 7 and a return of 14, so the last three
    // input bytes are dropped.
    const int count = std::min(srcLen, dstCapacity / 2);
    for (int i = 0; i < count; ++i) {
        const uint16_t v = static_cast<uint16_t>(m_codec.GetLaw() == CG711Codec::MuLaw
                                                     ? CG711Codec::MuLawToLinear(src[i])
                                                     : CG711Codec::ALawToLinear(src[i]));
        // Low byte first, whatever the host's byte order.
        dst[2 * i] = static_cast<uint8_t>(v & 0xFF);
        dst[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    return count * 2;
}
