// The MPEG-4 filter: the recorder's ZKD3 stream (frame headers, caption) and
// plain DX50 samples, through our own MPEG-4 library.
#pragma once

#include "filters/common/decoderfilter.h"

extern const CLSID CLSID_ZKD3;
extern const AMOVIESETUP_FILTER sudZKD3;

class CZKD3TF : public CKDDecoderTransformFilter
{
public:
    explicit CZKD3TF(std::unique_ptr<TextRasterizer> rasterizer = nullptr);
    static CTransformFilter* CreateInstance(void* pUnk, HRESULT* phr);

protected:
    std::unique_ptr<CKDVideoDecoder> MakeDecoder() override;
};
