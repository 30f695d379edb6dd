// The recorders' G.726 audio: 16-bit mono PCM at 8000 samples per second.
#pragma once

#include "engine/decode/g726codec.h"
#include "engine/decode/kdaudiodecoder.h"

class CKDG726Decoder : public CKDAudioDecoder
{
public:
    // bitOrder 1: codes packed least significant bit first ("G726"), 0: most
    // significant bit first ("F726", "Z726").
    explicit CKDG726Decoder(int bitOrder) : m_nBitOrder(bitOrder) {}

    // bits is the bits per code (2 to 5); only mono at 8000 Hz.
    bool Initialize(int channels, int rate, int bits) override;
    // Decodes the whole frame; when its samples do not fit dstCapacity, those
    // beyond it are dropped (the codec state still follows the stream).
    int Decode(const uint8_t* src, int srcLen, uint8_t* dst, int dstCapacity) override;

    int GetBitOrder() const { return m_nBitOrder; }

private:
    CG726Codec m_codec;
    int m_nBitOrder;
};
