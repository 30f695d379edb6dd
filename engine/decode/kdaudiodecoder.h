// Audio decoders: the interface and the factory from an audio decoder type
// (the codec + 1, as the producer stores it in FrameInfo::nDecoderType).
#pragma once

#include "engine/decode/kdhresult.h"
#include "recording/streamtypes.h"

#include <cstdint>

class CKDAudioDecoder
{
public:
    CKDAudioDecoder() = default;
    virtual ~CKDAudioDecoder() = default;
    CKDAudioDecoder(const CKDAudioDecoder&) = delete;
    CKDAudioDecoder& operator=(const CKDAudioDecoder&) = delete;

    // The format of the coded input as the frame declares it.
    virtual bool Initialize(int channels, int rate, int bits) = 0;
    // true only for OUTPUT_FORMAT_PCM.
    virtual bool IsOutputFormatSupported(int format);
    // Bytes of PCM written to dst; 0 or less when the frame could not be decoded.
    virtual int Decode(const uint8_t* src, int srcLen, uint8_t* dst, int dstCapacity) = 0;
    // The PCM format in which to play what Decode wrote (each pointer may be
    // null); returns the output-format code. By default the input's channels
    // and rate in 16-bit samples.
    virtual int GetOutputFormat(int* channels, int* rate, int* bits);
    virtual HRESULT SelectOutputFormat(const int* formats, int count, int* chosen);
    virtual bool Uninitialize() { return true; }

protected:
    // What Initialize was given, and the decoder ready from now on.
    void SetInputFormat(int channels, int rate, int bits)
    {
        m_nChannels = channels;
        m_nRate = rate;
        m_nBits = bits;
        m_bReady = true;
    }

    int m_nOutputFormat = 0;
    bool m_bReady = false;
    int m_nChannels = 0;
    int m_nRate = 0;
    int m_nBits = 0;
};

// A new decoder for the audio decoder type (owned by the caller), or nullptr.
// The codec value itself is never a decoder type.
CKDAudioDecoder* CreateAudioDecoder(unsigned decoderType);
