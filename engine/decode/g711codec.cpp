/*
 * Converts between 16-bit linear samples and 8-bit G.711 codes in both directions, for mu-law and
 * A-law; DecodeBlock expands a buffer with the law chosen by Open.
 */
#include "engine/decode/g711codec.h"

int16_t CG711Codec::MuLawToLinear(uint8_t u)
{
    const int v = static_cast<uint8_t>(~u);
    const int t = (((v & 0x0F) << 3) + 0x84) << ((v >> 4) & 7);
    return static_cast<int16_t>((u & 0x80) ? t - 0x84 : 0x84 - t);
}

int16_t CG711Codec::ALawToLinear(uint8_t a)
{
    const int v = a ^ 0x55;
    int t = (v & 0x0F) << 4;
    const int seg = (v >> 4) & 7;
    // Segment 0 has no implied leading bit, so it gets only the half-step 8.
    if (seg == 0)
        t += 8;
    else
        t = (t + 0x108) << (seg - 1);
    return static_cast<int16_t>((v & 0x80) ? t : -t);
}

uint8_t CG711Codec::LinearToMuLaw(int16_t sample)
{
    int v = sample >> 2;
    int mask = 0xFF;
    if (v < 0) {
        v = -v;
        mask = 0x7F;
    }
    if (v > 8159)
        v = 8159;
    v += 33;
    int seg = 0;
    for (int end = 0x3F; seg < 8 && v > end; end = (end << 1) | 1)
        ++seg;
    // Clipped input reaches 8192, past segment 7's end of 8191; the largest code is returned, 0x80
    // for a positive sample, which decodes to 32124.
    if (seg >= 8)
        return static_cast<uint8_t>(0x7F ^ mask);
    const int code = (seg << 4) | ((v >> (seg + 1)) & 0x0F);
    return static_cast<uint8_t>(code ^ mask);
}

uint8_t CG711Codec::LinearToALaw(int16_t sample)
{
    int v = sample >> 3;
    int mask;
    if (v >= 0) {
        mask = 0xD5;
    } else {
        mask = 0x55;
        v = -v - 1;
    }
    int seg = 0;
    for (int end = 0x1F; seg < 8 && v > end; end = (end << 1) | 1)
        ++seg;
    if (seg >= 8)
        return static_cast<uint8_t>(0x7F ^ mask);
    int code = seg << 4;
    code |= seg < 2 ? (v >> 1) & 0x0F : (v >> seg) & 0x0F;
    return static_cast<uint8_t>(code ^ mask);
}

void CG711Codec::DecodeBlock(int16_t* out, const uint8_t* data, size_t count) const
{
    for (size_t i = 0; i < count; ++i)
        out[i] = m_nLaw == MuLaw ? MuLawToLinear(data[i]) : ALawToLinear(data[i]);
}
