#include "filters/zelvor/zelvorfilter.h"

#include <new>

const CLSID CLSID_Zelvor = {0xF5F2CE2F, 0xC516, 0x4428, {0x87, 0x58, 0x71, 0x78, 0xB1, 0xE1, 0xAB, 0xAB}};

namespace {
const GUID kV3K = FourCCGuid(FourCCCode('Z', 'V', '3', 'K'));
const GUID kV6K = FourCCGuid(FourCCCode('Z', 'V', '6', 'K'));
const GUID kV7K = FourCCGuid(FourCCCode('Z', 'V', '7', 'K'));
const GUID kV7J = FourCCGuid(FourCCCode('Z', 'V', '7', 'J'));
const GUID kAAC = FourCCGuid(0xFAAC);
const GUID kF729 = FourCCGuid(0xF729);
const GUID kF221 = FourCCGuid(0xF221);
const REGPINTYPES kVideoIn[] = {
    {&MEDIATYPE_Video, &kV3K}, {&MEDIATYPE_Video, &kV6K}, {&MEDIATYPE_Video, &kV7K}, {&MEDIATYPE_Video, &kV7J}};
const REGPINTYPES kVideoOut[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}, {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};
const REGPINTYPES kAudioIn[] = {{&MEDIATYPE_Audio, &kAAC}, {&MEDIATYPE_Audio, &kF729}, {&MEDIATYPE_Audio, &kF221}};
const REGPINTYPES kAudioOut[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const REGFILTERPINS kPins[] = {
    {"Input", false, false, false, false, &GUID_NULL, "", 4, kVideoIn},
    {"Output", false, true, false, false, &GUID_NULL, "", 2, kVideoOut},
    {"Input", false, false, false, false, &GUID_NULL, "", 3, kAudioIn},
    {"Output", false, true, false, false, &GUID_NULL, "", 1, kAudioOut},
};
}  // namespace

const AMOVIESETUP_FILTER sudZelvor = {&CLSID_Zelvor, "Norvale VivoTek AVDecoder", MERIT_NORMAL, 4, kPins};

// ZV7J is registered (so the record stays as it always was) but refused:
// there is no decoder path for it.
CZelvorTF::CZelvorTF(std::unique_ptr<TextRasterizer> rasterizer)
    : CKDVideoTransformFilter("CZelvorTF", {kV3K, kV6K, kV7K}, {MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB24},
                              {kV3K, kV6K, kV7K}, std::move(rasterizer))
{
}

CTransformFilter* CZelvorTF::CreateInstance(void*, HRESULT* phr)
{
    if (!phr)
        return nullptr;
    DebugLog(1, "CZelvorTF: CreateInstance got called.\n");
    CZelvorTF* p = new (std::nothrow) CZelvorTF();
    if (!p)
        *phr = E_OUTOFMEMORY;
    return p;
}

HRESULT CZelvorTF::GetMediaType(int iPosition, CMediaType* pmt)
{
    return BaseGetMediaType(iPosition, pmt, 1);
}

HRESULT CZelvorTF::CompleteConnect(PIN_DIRECTION direction)
{
    if (direction != PINDIR_INPUT)
        return S_OK;
    const int h = m_biIn.biHeight < 0 ? -m_biIn.biHeight : m_biIn.biHeight;
    m_bReady = m_decoder.Initialize(InputType()->subtype.Data1, m_biIn.biWidth, h, 4, 0);
    return m_bReady ? S_OK : E_FAIL;
}

HRESULT CZelvorTF::DecideBufferSize(CMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp)
{
    if (!InputConnected())
        return E_UNEXPECTED;
    if (!pAlloc || !pProp)
        return E_POINTER;
    // Room for a doubled RGB24 picture as well as the RGB32 one.
    const int64_t h = m_biOut.biHeight < 0 ? -int64_t(m_biOut.biHeight) : m_biOut.biHeight;
    const int64_t size = 2 * h * int64_t(Align4(int64_t(m_biOut.biWidth) * 4));
    if (size <= 0 || size > 0x7fffffff)
        return E_FAIL;
    pProp->cBuffers = 1;
    pProp->cbBuffer = long(size);
    ALLOCATOR_PROPERTIES actual;
    const HRESULT hr = pAlloc->SetProperties(*pProp, &actual);
    if (FAILED(hr))
        return hr;
    return actual.cbBuffer < pProp->cbBuffer ? E_FAIL : S_OK;
}

HRESULT CZelvorTF::Transform(CMediaSample* pIn, CMediaSample* pOut)
{
    if (!pIn || !pOut)
        return E_POINTER;
    HRESULT hr = AdoptOutputSampleType(pOut);
    if (FAILED(hr))
        return hr;
    uint8_t* in = nullptr;
    uint8_t* out = nullptr;
    if (FAILED(hr = pIn->GetPointer(&in)) || FAILED(hr = pOut->GetPointer(&out)))
        return hr;
    ++m_nSamples;
    const SampleFrame f = ViewSampleFrame(in, pIn->GetActualDataLength(), true);
    if (f.kind == SampleFrame::FRAME_NULL) {
        ++m_nNullFrames;
    } else if (f.kind != SampleFrame::FRAME_DATA || !m_bReady ||
               !m_decoder.DecodeFrame(f.data, f.length, out, m_nStride)) {
        ++m_nFailures;
    } else if (f.header) {
        DrawCaption(out, size_t(pOut->GetSize()), f.header);
    }
    pOut->SetActualDataLength(pOut->GetSize());
    return S_OK;
}
