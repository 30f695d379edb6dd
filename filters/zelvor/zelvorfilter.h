// The VIVOTEK filter: ZV3K, ZV6K and ZV7K streams through the vendor decoder
// interface. Without the vendor library (the product build) the connection
// fails in CompleteConnect: nothing here can decode those packets.
#pragma once

#include "engine/decode/kdvivotekdecoder.h"
#include "filters/common/videofilter.h"

extern const CLSID CLSID_Zelvor;
extern const AMOVIESETUP_FILTER sudZelvor;

class CZelvorTF : public CKDVideoTransformFilter
{
public:
    explicit CZelvorTF(std::unique_ptr<TextRasterizer> rasterizer = nullptr);
    static CTransformFilter* CreateInstance(void* pUnk, HRESULT* phr);

    HRESULT Transform(CMediaSample* pIn, CMediaSample* pOut) override;
    HRESULT DecideBufferSize(CMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT CompleteConnect(PIN_DIRECTION direction) override;

private:
    VivoTekDecoder m_decoder;
    bool m_bReady = false;
};
