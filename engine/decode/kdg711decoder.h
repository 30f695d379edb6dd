// G.711 mu-law audio: one byte per 16-bit PCM sample.
#pragma once

#include "engine/decode/g711codec.h"
#include "engine/decode/kdaudiodecoder.h"

class CKDG711Decoder : public CKDAudioDecoder
{
public:
    CKDG711Decoder() { m_codec.Open(CG711Codec::MuLaw); }

    // The input format is taken as given; always succeeds.
    bool Initialize(int channels, int rate, int bits) override;
    // 2 bytes per input byte; bytes whose samples do not fit dstCapacity are dropped.
    int Decode(const uint8_t* src, int srcLen, uint8_t* dst, int dstCapacity) override;

private:
    CG711Codec m_codec;
};
