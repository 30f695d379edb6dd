#include "engine/decode/kdg726decoder.h"

#include "engine/decode/kdoutputformat.h"

#include <algorithm>

bool CKDG726Decoder::Initialize(int channels, int rate, int bits)
{
    if (bits < 2 || bits > 5 || !m_codec.Open(channels, rate, rate * bits, m_nBitOrder))
        return false;
    SetInputFormat(channels, rate, bits);
    return true;
}

int CKDG726Decoder::Decode(const uint8_t* src, int srcLen, uint8_t* dst, int dstCapacity)
{
    if (!m_bReady || !src || srcLen <= 0 || !dst || dstCapacity < 2)
        return 0;
    // Samples go out as little-endian 16-bit values through a small aligned
    // staging area, since dst need not be aligned.
    int16_t staging[1024];
    const size_t maxSamples = static_cast<size_t>(dstCapacity) / 2;
    size_t written = 0;
    size_t offset = 0;
    const size_t length = static_cast<size_t>(srcLen);
    while (offset < length) {
        // 1024 codes take at most 640 input bytes; a block of 128 bytes always fits.
        const size_t chunk = std::min<size_t>(128, length - offset);
        size_t decoded = 0;
        size_t bytes = 0;
        const size_t room = written < maxSamples ? maxSamples - written : 0;
        m_codec.DecodeBlock(staging, std::min<size_t>(room, 1024), src + offset, chunk, &decoded, &bytes);
        for (size_t i = 0; i < bytes / 2; ++i) {
            const uint16_t v = static_cast<uint16_t>(staging[i]);
            dst[(written + i) * 2] = static_cast<uint8_t>(v & 0xFF);
            dst[(written + i) * 2 + 1] = static_cast<uint8_t>(v >> 8);
        }
        written += bytes / 2;
        offset += chunk;
    }
    return static_cast<int>(written * 2);
}
