// The H.264 filter: recorder H.264 (every sample led by a frame header) to
// top-down RGB32 with the caption.
#pragma once

#include "engine/decode/kdh264decoder.h"
#include "filters/common/videofilter.h"

extern const CLSID CLSID_Z264;
extern const AMOVIESETUP_FILTER sudZ264;

class CZ264TF : public CKDVideoTransformFilter
{
public:
    // The rasterizer is handed on to the base filter; a null one is passed as is.
    explicit CZ264TF(std::unique_ptr<TextRasterizer> rasterizer = nullptr);
    ~CZ264TF() override;
    static CTransformFilter* CreateInstance(void* pUnk, HRESULT* phr);

    HRESULT Transform(CMediaSample* pIn, CMediaSample* pOut) override;
    HRESULT DecideBufferSize(CMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

    // Public so the decoder can be driven outside Transform; OnOutputChanged closes and
    // reinitialises through them.
    bool DecoderInit(const BitmapInfo& in, const BitmapInfo& out);
    bool DecoderGetFrame(const uint8_t* data, int length, uint8_t* out, int outSize);
    void DecoderClose();
    bool IsDecoderReady() const { return m_bDecoderReady; }
    // Counts every DecoderInit call, successful or not.
    int DecoderInitCount() const { return m_nInits; }

protected:
    void OnOutputChanged() override;

private:
    // Created by DecoderInit and released by DecoderClose or the destructor.
    std::unique_ptr<CKDH264Decoder> m_decoder;
    bool m_bDecoderReady = false;
    // Set from the allocator's granted cbBuffer in DecideBufferSize.
    long m_nOutputBufferLength = 0;
    int m_nInits = 0;
};
