/*
 * Registers the CDravixTF video filter: its CLSID, one pin record taking the ZXPG subtype and one
 * giving RGB32 or RGB24, and the setup record. The constructor passes the ZXPG subtype twice, the
 * rasterizer, true and the module counter to the decoder base, and MakeDecoder supplies a new
 * CKDMxPEGDecoder.
 */
#include "filters/dravix/dravixfilter.h"

#include "engine/decode/kdmxpegdecoder.h"

#include <new>

const CLSID CLSID_Dravix = {0xEC9F1040, 0x096D, 0x48F7, {0xB6, 0x04, 0x95, 0xB8, 0xD5, 0xC6, 0xF4, 0x24}};

namespace {
const GUID kSubZXPG = FourCCGuid(FourCCCode('Z', 'X', 'P', 'G'));
const REGPINTYPES kIn[] = {{&MEDIATYPE_Video, &kSubZXPG}};
const REGPINTYPES kOut[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}, {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};
const REGFILTERPINS kPins[] = {
    InputPinRecord(kIn),
    OutputPinRecord(kOut),
};
// One counter for the whole module: every instance is given the address of this same atomic.
std::atomic<int64_t> g_nCalls{0};
}  // namespace

// The pin count 2 must match the two records in kPins.
const AMOVIESETUP_FILTER sudDravix = {&CLSID_Dravix, "Norvale MXPG Based Transform Filter", MERIT_NORMAL, 2, kPins};

CDravixTF::CDravixTF(std::unique_ptr<TextRasterizer> rasterizer)
    : CKDDecoderTransformFilter("CDravixTF", {kSubZXPG}, {kSubZXPG}, std::move(rasterizer), true, &g_nCalls)
{
}

CTransformFilter* CDravixTF::CreateInstance(void*, HRESULT* phr)
{
    return NewFilterInstance<CDravixTF>(phr);
}

std::unique_ptr<CKDVideoDecoder> CDravixTF::MakeDecoder()
{
    return std::make_unique<CKDMxPEGDecoder>();
}
