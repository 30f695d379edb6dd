/*
 * Registers the MPEG-4 transform filter, which takes DX50 or ZKD3 video in and offers RGB32 or
 * RGB24 out. The per-sample work is left to CKDDecoderTransformFilter, and this class only
 * supplies its decoder. MakeDecoder returns a fresh CZKD3DecodeContext on each call. The base is
 * also handed the shared counter g_nCalls, so every instance draws from the same count.
 */
#include "filters/zkd3/zkd3filter.h"

#include "filters/zkd3/zkd3decodecontext.h"

#include <new>

const CLSID CLSID_ZKD3 = {0xF43F8E49, 0xB5F0, 0x4CBC, {0x82, 0x1B, 0x6B, 0x31, 0x1E, 0xB5, 0x96, 0xBA}};

namespace {
const GUID kSubDX50 = FourCCGuid(FourCCCode('D', 'X', '5', '0'));
const GUID kSubZKD3 = FourCCGuid(FourCCCode('Z', 'K', 'D', '3'));
const REGPINTYPES kIn[] = {{&MEDIATYPE_Video, &kSubDX50}, {&MEDIATYPE_Video, &kSubZKD3}};
const REGPINTYPES kOut[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}, {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};
const REGFILTERPINS kPins[] = {
    InputPinRecord(kIn),
    OutputPinRecord(kOut),
};
// Numbers the frames in the error trace, across all instances.
std::atomic<int64_t> g_nCalls{0};
}  // namespace

const AMOVIESETUP_FILTER sudZKD3 = {&CLSID_ZKD3, "Norvale MPEG4 Based Transform Filter", MERIT_NORMAL, 2, kPins};

CZKD3TF::CZKD3TF(std::unique_ptr<TextRasterizer> rasterizer)
    : CKDDecoderTransformFilter("CZKD3TF", {kSubDX50, kSubZKD3}, {kSubZKD3}, std::move(rasterizer), false, &g_nCalls)
{
}

CTransformFilter* CZKD3TF::CreateInstance(void*, HRESULT* phr)
{
    return NewFilterInstance<CZKD3TF>(phr);
}

std::unique_ptr<CKDVideoDecoder> CZKD3TF::MakeDecoder()
{
    return std::make_unique<CZKD3DecodeContext>();
}
