/*
 * Implements the recorder H.264 transform filter and its registration record, taking Z264 input
 * and giving RGB32 output. The decoder object is built in DecoderInit, which OnOutputChanged calls
 * after closing the previous one, and is used only while m_bDecoderReady is set. Transform lets
 * BeginTransform split the sample into header and payload, decodes data frames straight into the
 * output buffer, counts failures in m_nFailures and draws the caption wherever a header exists.
 */
#include "filters/z264/z264filter.h"

#include "recording/streamtypes.h"

#include <new>

const CLSID CLSID_Z264 = {0x4DA8C6E4, 0x312A, 0x4A8F, {0xB0, 0x2B, 0x49, 0x1B, 0x2B, 0xF0, 0x9C, 0xF2}};

namespace {
const GUID kSubZ264 = FourCCGuid(FourCCCode('Z', '2', '6', '4'));
const REGPINTYPES kIn[] = {{&MEDIATYPE_Video, &kSubZ264}};
const REGPINTYPES kOut[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}};
const REGFILTERPINS kPins[] = {
    InputPinRecord(kIn),
    OutputPinRecord(kOut),
};
}  // namespace

// The 2 is the number of pin records in kPins: one input, one output.
const AMOVIESETUP_FILTER sudZ264 = {&CLSID_Z264, "Norvale H264 Based Transform Filter", MERIT_NORMAL, 2, kPins};

CZ264TF::CZ264TF(std::unique_ptr<TextRasterizer> rasterizer)
    : CKDVideoTransformFilter("CZ264TF", {kSubZ264}, {MEDIASUBTYPE_RGB32}, {kSubZ264}, std::move(rasterizer))
{
}

CZ264TF::~CZ264TF()
{
    m_pCaption.reset();
    DecoderClose();
}

CTransformFilter* CZ264TF::CreateInstance(void*, HRESULT* phr)
{
    if (phr) DebugLog(1, "CZ264TF: CreateInstance got called.\n");
    return NewFilterInstance<CZ264TF>(phr);
}

HRESULT CZ264TF::GetMediaType(int iPosition, CMediaType* pmt)
{
    return BaseGetMediaType(iPosition, pmt, 1);
}

HRESULT CZ264TF::DecideBufferSize(CMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp)
{
    // One buffer of OutputRows() times the stride, e.g. 1080 rows at 7680 bytes = 8294400 bytes;
    // the granted size is kept in m_nOutputBufferLength.
    const HRESULT hr = SetOneOutputBuffer(pAlloc, pProp, OutputRows() * m_nStride);
    if (FAILED(hr)) return hr;
    m_nOutputBufferLength = pProp->cbBuffer;
    return S_OK;
}

void CZ264TF::OnOutputChanged()
{
    DecoderClose();
    DecoderInit(m_biIn, m_biOut);
}

bool CZ264TF::DecoderInit(const BitmapInfo& in, const BitmapInfo&)
{
    // Counters restart with each decoder, and the ready flag stays false until both setup steps
    // succeed, so a failed init makes every later frame fail in DecoderGetFrame.
    m_nSamples = 0;
    m_nNullFrames = 0;
    m_bDecoderReady = false;
    ++m_nInits;
    m_decoder = std::make_unique<CKDH264Decoder>();
    const int formats[] = {int(OUTPUT_FORMAT_RGB32)};
    if (m_decoder->SelectOutputFormat(formats, 1, nullptr) != S_OK) {
        DebugLog(8, "CZ264TF.DecoderInit: can't init color converter with code %d.\n", -1);
        return false;
    }
    // The decoder takes the absolute height: a top-down height of -1080 becomes 1080.
    const int h = in.biHeight < 0 ? -in.biHeight : in.biHeight;
    if (!m_decoder->Initialize(in.biWidth, h)) {
        DebugLog(8, "CZ264TF.DecoderInit: can't init decoder with code %d.\n", -1);
        return false;
    }
    m_bDecoderReady = true;
    return true;
}

bool CZ264TF::DecoderGetFrame(const uint8_t* data, int length, uint8_t* out, int outSize)
{
    // Decodes into out at the output stride; a decoder that is not ready counts as a failed frame.
    if (!m_bDecoderReady || !m_decoder->DecodeFrame(data, length, out, m_nStride, outSize)) {
        DebugLog(1, "CZ264TF: DecoderGetFrame: fail with code %d.\n", -1);
        return false;
    }
    DebugLog(1, "CZ264TF: DecoderGetFrame picture = %ld success.\n", m_nPayloadFrames.load());
    return true;
}

void CZ264TF::DecoderClose()
{
    // Uninitialize is called only after a successful Initialize; the object is released either
    // way.
    if (m_bDecoderReady && m_decoder)
        m_decoder->Uninitialize();
    m_decoder.reset();
    m_bDecoderReady = false;
}

HRESULT CZ264TF::Transform(CMediaSample* pIn, CMediaSample* pOut)
{
    uint8_t* out = nullptr;
    long outSize = 0;
    SampleFrame f;
    const HRESULT hr = BeginTransform(pIn, pOut, &out, &outSize, &f);
    if (FAILED(hr)) return hr;
    if (f.kind == SampleFrame::FRAME_NULL) {
        DebugLog(1, "CZ264TF: Get a NULL frame!\n");
    } else {
        // A non-null frame that is not FRAME_DATA, or a failed decode, raises m_nFailures; the
        // caption is still drawn when a header exists.
        if (f.kind != SampleFrame::FRAME_DATA || !DecoderGetFrame(f.data, f.length, out, int(outSize)))
            ++m_nFailures;
        if (f.header)
            DrawCaption(out, size_t(outSize), f.header);
    }
    DebugLog(1, "CZ264TF: Transform null frame = %ld, total frame = %ld.\n", m_nNullFrames.load(),
             m_nSamples.load());
    // The length is set to outSize in every case, null frames included, so whatever the buffer
    // already held goes out when nothing was decoded.
    pOut->SetActualDataLength(outSize);
    return S_OK;
}
