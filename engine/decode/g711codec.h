// ITU-T G.711 expansion and compression (mu-law and A-law), one byte per
// 16-bit sample. No Qt.
#pragma once

#include <cstddef>
#include <cstdint>

class CG711Codec
{
public:
    enum Law { ALaw = 0, MuLaw = 1 };

    void Open(int law) { m_nLaw = law ? MuLaw : ALaw; }
    int GetLaw() const { return m_nLaw; }

    // Expands count bytes into count samples.
    void DecodeBlock(int16_t* out, const uint8_t* data, size_t count) const;

    static int16_t MuLawToLinear(uint8_t u);
    static int16_t ALawToLinear(uint8_t a);
    static uint8_t LinearToMuLaw(int16_t sample);
    static uint8_t LinearToALaw(int16_t sample);

private:
    int m_nLaw = MuLaw;
};
