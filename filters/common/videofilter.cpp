/*
 * Holds the parts the filters share: a log gate, a view of a sample's payload, a PCM type builder
 * and the video transform base. The base checks types against its input and output subtype lists
 * and derives each output type from the input type. It records the input and output bitmap headers
 * and draws the caption. A new input type sets m_biIn and whether samples carry frame headers. A
 * new output width or bit count sets m_biOut and the stride, passes the geometry to the caption
 * and calls OnOutputChanged. Each sample then goes through BeginTransform, and DrawCaption runs
 * after the picture is written.
 */
#include "filters/common/videofilter.h"

#include "platform/core/trace.h"
#include "recording/kdframe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// 0 logs nothing; each call's level bits are ANDed with the mask.
std::atomic<unsigned> g_nFilterLogMask{0};

void DebugLog(unsigned level, const char* fmt, ...)
{
    // Relaxed loading is enough, since the mask only gates output.
    if ((level & g_nFilterLogMask.load(std::memory_order_relaxed)) == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    TraceV(fmt, ap);
    va_end(ap);
}

SampleFrame ViewSampleFrame(const uint8_t* data, long length, bool bFrameHeader)
{
    SampleFrame f;
    // No data, or a length of 0 or less, gives a default-constructed frame.
    if (!data || length <= 0)
        return f;
    // Without frame headers the whole sample is payload, its length capped at the largest int.
    if (!bFrameHeader) {
        f.kind = SampleFrame::FRAME_DATA;
        f.data = data;
        f.length = int(std::min<long>(length, 0x7fffffff));
        return f;
    }
    FrameHeader h;
    if (!ParseFrameHeader(data, size_t(length), &h))
        return f;
    f.header = data;
    if (h.dwPayloadLength == 0) {
        f.kind = SampleFrame::FRAME_NULL;
        return f;
    }
    // Computed in 64 bits so a large payload length can't wrap around.
    const uint64_t end = uint64_t(FRAME_HEADER_SIZE) + h.dwPayloadLength;
    const uint32_t offset = h.GetVideoMediaOffset();
    // The frame is rejected when the payload runs past the sample or the video offset lies outside
    // it.
    if (end > uint64_t(length) || offset >= end)
        return f;
    f.kind = SampleFrame::FRAME_DATA;
    f.data = data + offset;
    f.length = int(end - offset);
    return f;
}

bool MakePcmType(unsigned channels, uint32_t rate, CMediaType* out)
{
    // 16-bit samples take 2 bytes per channel: 2 channels at 48000 Hz give an alignment of 4 and
    // 192000 bytes per second.
    const uint64_t align = 2ull * channels;
    const uint64_t bytes = align * rate;
    // Each value must fit its field: the alignment in 16 bits, the byte rate in 32.
    if (!out || channels == 0 || rate == 0 || align > 0xffff || bytes > 0xffffffffull)
        return false;
    WaveFormat wf;
    wf.wFormatTag = 1;
    wf.nChannels = uint16_t(channels);
    wf.nSamplesPerSec = rate;
    wf.nAvgBytesPerSec = uint32_t(bytes);
    wf.nBlockAlign = uint16_t(align);
    wf.wBitsPerSample = 16;
    wf.cbSize = 0;  // PCM carries no extra bytes, whatever the input had
    *out = CMediaType::Audio(MEDIASUBTYPE_PCM, wf);
    out->lSampleSize = wf.nAvgBytesPerSec;
    return true;
}

HRESULT AudioGetMediaTypeStart(const CTransformFilter& f, int position, const CMediaType* pmt, WaveFormat* in)
{
    if (!f.InputConnected())
        return E_UNEXPECTED;
    if (position < 0 || !pmt)
        return E_INVALIDARG;
    // Only one output type is offered, at position 0.
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    return ReadWaveFormat(f.InputType()->Format(), f.InputType()->FormatLength(), in) ? S_OK : E_INVALIDARG;
}

CKDVideoTransformFilter::CKDVideoTransformFilter(const char* className, std::vector<GUID> inputs,
                                                 std::vector<GUID> outputs, std::vector<GUID> headerTypes,
                                                 std::unique_ptr<TextRasterizer> rasterizer)
    : CTransformFilter(className), m_pszClass(className), m_inputs(std::move(inputs)),
      m_outputs(std::move(outputs)), m_headerTypes(std::move(headerTypes)),
      m_pCaption(std::make_unique<CFrameCaption>(std::move(rasterizer)))
{
}

bool CKDVideoTransformFilter::IsInputPair(const CMediaType* mt) const
{
    return mt && mt->majortype == MEDIATYPE_Video &&
           std::find(m_inputs.begin(), m_inputs.end(), mt->subtype) != m_inputs.end();
}

bool CKDVideoTransformFilter::IsOutputPair(const CMediaType* mt) const
{
    return mt && mt->majortype == MEDIATYPE_Video &&
           std::find(m_outputs.begin(), m_outputs.end(), mt->subtype) != m_outputs.end();
}

HRESULT CKDVideoTransformFilter::CheckInputType(const CMediaType* mtIn)
{
    if (!IsInputPair(mtIn))
        return VFW_E_TYPE_NOT_ACCEPTED;
    VideoInfo vi;
    if (mtIn->GetVideoInfo(&vi))
        DebugLog(1, "%s: CheckInputType got called with FourCC = 0x%x, hight = %d.\n", m_pszClass,
                 mtIn->subtype.Data1, vi.bmiHeader.biHeight);
    return S_OK;
}

HRESULT CKDVideoTransformFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut)
{
    return IsInputPair(mtIn) && IsOutputPair(mtOut) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CKDVideoTransformFilter::BaseGetMediaType(int position, CMediaType* pmt, int heightFactor)
{
    if (!InputConnected())
        return E_UNEXPECTED;
    if (position < 0 || !pmt)
        return E_INVALIDARG;
    if (size_t(position) >= m_outputs.size())
        return VFW_S_NO_MORE_ITEMS;
    *pmt = *InputType();
    VideoInfo vi;
    if (!pmt->GetVideoInfo(&vi))
        return E_INVALIDARG;
    const GUID& sub = m_outputs[size_t(position)];
    // Any subtype other than RGB32 gets 24 bits.
    const int bits = sub == MEDIASUBTYPE_RGB32 ? 32 : 24;
    BitmapInfo& bi = vi.bmiHeader;
    int64_t h = bi.biHeight < 0 ? -int64_t(bi.biHeight) : bi.biHeight;
    // The input height times heightFactor: -288 with a factor of 2 gives 576 rows.
    h *= heightFactor;
    if (h > 0x7fffffff)
        return E_INVALIDARG;
    bi.biSize = 40;
    bi.biCompression = 0;
    bi.biBitCount = uint16_t(bits);
    bi.biPlanes = 1;
    // RGB32 is described top-down with a negative height, RGB24 bottom-up.
    bi.biHeight = bits == 32 ? -int32_t(h) : int32_t(h);
    const int64_t size = int64_t(Align4(int64_t(bi.biWidth) * (bits / 8))) * h;
    // A size of 0 or one that won't fit in 32 bits is stored as 0.
    bi.biSizeImage = size > 0 && size <= 0xffffffffLL ? uint32_t(size) : 0;
    pmt->majortype = MEDIATYPE_Video;
    pmt->subtype = sub;
    pmt->formattype = FORMAT_VideoInfo;
    pmt->bFixedSizeSamples = true;
    pmt->bTemporalCompression = false;
    pmt->lSampleSize = bi.biSizeImage;
    WriteVideoInfo(vi, pmt->format.data());  // the block is at least 88 bytes
    return S_OK;
}

HRESULT CKDVideoTransformFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt)
{
    VideoInfo vi;
    // A type without video info is accepted and changes nothing.
    if (!pmt || !pmt->GetVideoInfo(&vi))
        return S_OK;
    if (direction == PINDIR_INPUT) {
        m_biIn = vi.bmiHeader;
        // Follows each input type: a DX50 stream after a ZKD3 one has no headers.
        m_bFrameHeader = std::find(m_headerTypes.begin(), m_headerTypes.end(), pmt->subtype) != m_headerTypes.end();
        return S_OK;
    }
    // Same bit count and width: only the height, and with it the orientation, changes, and the
    // decoder is kept.
    if (vi.bmiHeader.biBitCount == m_biOut.biBitCount && vi.bmiHeader.biWidth == m_biOut.biWidth) {
        m_biOut.biHeight = vi.bmiHeader.biHeight;  // the orientation the caption must follow
        if (m_pCaption)
            SetOutputVideoInfoToController();
        return S_OK;
    }
    m_biOut = vi.bmiHeader;
    m_nFailures = 0;
    // Set before OnOutputChanged, since the decoder filter's buffers and copies use this stride.
    m_nStride = Align4(int64_t(m_biOut.biWidth) * m_biOut.biBitCount / 8);
    SetOutputVideoInfoToController();
    OnOutputChanged();
    return S_OK;
}

HRESULT CKDVideoTransformFilter::SetOutputVideoInfoToController()
{
    // Callers ignore this result; the caption just keeps its previous geometry.
    if (!m_pCaption || !OutputConnected()) {
        DebugLog(1, "%s: SetOutputVideoInfoToController: FT_NONE mode.\n", m_pszClass);
        return E_FAIL;
    }
    const CMediaType& mt = *OutputType();
    VideoInfo vi;
    if (!mt.GetVideoInfo(&vi))
        return E_FAIL;
    m_pCaption->SetPixelMode(CaptionModeFromSubtype(mt.subtype));
    m_pCaption->SetVideoInfo(vi);
    m_pCaption->SetStride(m_nStride);
    return S_OK;
}

HRESULT CKDVideoTransformFilter::StartStreaming()
{
    m_nSamples = 0;
    m_nNullFrames = 0;
    m_nPayloadFrames = 0;
    m_nFailures = 0;
    // Every run starts with a yellow caption over a dark box.
    m_pCaption->SetColor(255, 255, 0);
    m_pCaption->SetBackgroundBox(true);
    return S_OK;
}

HRESULT CKDVideoTransformFilter::StopStreaming()
{
    m_pCaption->Reset();
    return S_OK;
}

HRESULT CKDVideoTransformFilter::AdoptOutputSampleType(CMediaSample* pOut)
{
    CMediaType mt;
    // A sample with no type of its own keeps the current output type.
    if (pOut->GetMediaType(&mt) != S_OK)
        return S_OK;
    // A new type on the sample must pass the output pin's check before it is adopted.
    if (FAILED(OutputPinCheckMediaType(&mt)))
        return E_FAIL;
    return OutputPinSetMediaType(&mt);
}

HRESULT CKDVideoTransformFilter::BeginTransform(
    CMediaSample* pIn, CMediaSample* pOut, uint8_t** ppOut, long* pOutSize, SampleFrame* f)
{
    if (!pIn || !pOut) return E_POINTER;
    HRESULT hr = AdoptOutputSampleType(pOut);
    if (FAILED(hr)) return hr;
    uint8_t* in = nullptr;
    if (FAILED(hr = pIn->GetPointer(&in))) return hr;
    if (FAILED(hr = pOut->GetPointer(ppOut))) return hr;
    *pOutSize = pOut->GetSize();
    ++m_nSamples;
    *f = ViewSampleFrame(in, pIn->GetActualDataLength(), m_bFrameHeader);
    if (f->kind == SampleFrame::FRAME_NULL)
        ++m_nNullFrames;
    else
        ++m_nPayloadFrames;
    return S_OK;
}

HRESULT CKDVideoTransformFilter::SetOneOutputBuffer(CMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp, int64_t size)
{
    if (!InputConnected()) return E_UNEXPECTED;
    if (!pAlloc || !pProp) return E_POINTER;
    // The size must fit a positive 32-bit long.
    if (size <= 0 || size > 0x7fffffff) return E_FAIL;
    pProp->cBuffers = 1;
    pProp->cbBuffer = long(size);
    ALLOCATOR_PROPERTIES actual;
    const HRESULT hr = pAlloc->SetProperties(*pProp, &actual);
    if (FAILED(hr)) return hr;
    // An allocator that gives a smaller buffer is refused.
    if (actual.cbBuffer < pProp->cbBuffer) return E_FAIL;
    return S_OK;
}

void CKDVideoTransformFilter::DrawCaption(uint8_t* frame, size_t frameSize, const uint8_t* header,
                                          const std::function<void(int firstRow, int rows)>& beforeBlit)
{
    // If the text can't be built from the header, nothing is drawn.
    char text[260] = {};
    if (!BuildCaptionText(header, FRAME_HEADER_SIZE, text, sizeof text))
        return;
    if (m_bShowCaption) {
        m_pCaption->SetText(text, std::strlen(text));
        m_pCaption->Prepare();
        if (beforeBlit && m_pCaption->IsPrepared())
            beforeBlit(m_pCaption->Y(), m_pCaption->Mask().cy);
        m_pCaption->Draw(frame, frameSize);
    }
}
