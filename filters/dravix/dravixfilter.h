// The MxPEG filter: the recorder's ZXPG stream (frame headers, caption).
#pragma once

#include "filters/common/decoderfilter.h"

extern const CLSID CLSID_Dravix;
extern const AMOVIESETUP_FILTER sudDravix;

class CDravixTF : public CKDDecoderTransformFilter
{
public:
    explicit CDravixTF(std::unique_ptr<TextRasterizer> rasterizer = nullptr);
    static CTransformFilter* CreateInstance(void* pUnk, HRESULT* phr);

protected:
    std::unique_ptr<CKDVideoDecoder> MakeDecoder() override;
};
