// The G.726 audio filter: ADPCM at 16 to 40 kbit/s (codes packed from the
// least significant bit, tag 0x0045, or from the most significant, 0xF726)
// to 16-bit mono PCM at 8000 Hz, with the engine's G.726 codec.
#pragma once

#include "engine/decode/g726codec.h"
#include "platform/dshow/dshow.h"

extern const CLSID CLSID_G726;
extern const AMOVIESETUP_FILTER sudG726;

inline constexpr uint16_t WAVE_FORMAT_G726_LE = 0x0045;
inline constexpr uint16_t WAVE_FORMAT_G726_BE = 0xF726;

class CG726TF : public CTransformFilter
{
public:
    CG726TF();
    static CTransformFilter* CreateInstance(void* pUnk, HRESULT* phr);

    HRESULT Transform(CMediaSample* pIn, CMediaSample* pOut) override;
    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(CMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT CompleteConnect(PIN_DIRECTION direction) override;

    bool IsLittleEndian() const { return m_bLittleEndian; }
    long LostSamples() const { return m_nLostSamples; }

private:
    WaveFormat m_wfIn;
    bool m_bLittleEndian = true;
    CG726Codec m_decoder;
    long m_nLostSamples = 0;
};
