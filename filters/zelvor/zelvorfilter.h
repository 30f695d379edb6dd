// The VIVOTEK filter: ZV3K, ZV6K and ZV7K video and the vendor's audio
// packets (tags 0xFAAC, 0xF729, 0xF221) through the vendor decoder
// interface. One instance handles video or audio, by the connected types.
// Without the vendor library (the product build) the output connection fails
// in CompleteConnect: nothing here can decode those packets.
#pragma once

#include "engine/decode/kdvivotekdecoder.h"
#include "filters/common/videofilter.h"

#include <vector>

extern const CLSID CLSID_Zelvor;
extern const AMOVIESETUP_FILTER sudZelvor;

class CZelvorTF : public CKDVideoTransformFilter
{
public:
    explicit CZelvorTF(std::unique_ptr<TextRasterizer> rasterizer = nullptr);
    static CTransformFilter* CreateInstance(void* pUnk, HRESULT* phr);

    HRESULT Transform(CMediaSample* pIn, CMediaSample* pOut) override;
    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(CMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;
    HRESULT CompleteConnect(PIN_DIRECTION direction) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;

    bool IsAudio() const { return m_bAudio; }
    bool IsLineDouble() const { return m_bLineDouble; }
    const WaveFormat& InputWaveFormat() const { return m_wfIn; }

protected:
    void OnOutputChanged() override;

private:
    HRESULT TransformVideo(CMediaSample* pIn, CMediaSample* pOut);
    HRESULT TransformAudio(CMediaSample* pIn, CMediaSample* pOut);
    // Lays the decoded picture (m_picture, top row first) out in the output:
    // centred, RGB32 top-down, RGB24 bottom-up and doubled when asked.
    bool LayOut(uint8_t* out, size_t size, int decodedHeight) const;

    VivoTekDecoder m_decoder;
    bool m_bInitialised = false;  // the adapter was set up once
    bool m_bReady = false;        // ... and the last set-up succeeded
    bool m_bAudio = false;
    bool m_bLineDouble = false;
    WaveFormat m_wfIn;
    std::vector<uint8_t> m_picture;  // the decoder's picture: |input height| rows of m_nRow bytes
    int m_nRow = 0;
};
