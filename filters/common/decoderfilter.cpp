/*
 * Decodes each input sample with the decoder the subclass makes and writes an RGB picture into the
 * output sample, with the frame's caption drawn over it. A change of output width or bit count
 * reaches OnOutputChanged, which builds and initializes a decoder. DecideBufferSize then sizes one
 * output buffer and a zeroed work picture of rows times stride, and Transform uses both. For a
 * top-down RGB32 output the decoder writes into the output itself, and m_band keeps the caption
 * rows before and after drawing so the next frame can undo or repeat them; otherwise the work
 * picture is copied row by row in the output's order.
 */
#include "filters/common/decoderfilter.h"

#include "recording/streamtypes.h"

#include <algorithm>
#include <cstring>

CKDDecoderTransformFilter::CKDDecoderTransformFilter(const char* className, std::vector<GUID> inputs,
                                                     std::vector<GUID> headerTypes,
                                                     std::unique_ptr<TextRasterizer> rasterizer, bool bBlackOnFailure,
                                                     std::atomic<int64_t>* callCounter)
    : CKDVideoTransformFilter(className, std::move(inputs), {MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB24},
                              std::move(headerTypes), std::move(rasterizer)),
      m_bBlackOnFailure(bBlackOnFailure), m_pCalls(callCounter)
{
}

HRESULT CKDDecoderTransformFilter::CheckInputType(const CMediaType* mtIn)
{
    DebugLog(1, "%s: CheckInputType got called.\n", m_pszClass);
    return IsInputPair(mtIn) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CKDDecoderTransformFilter::GetMediaType(int iPosition, CMediaType* pmt)
{
    return BaseGetMediaType(iPosition, pmt, 1);
}

HRESULT CKDDecoderTransformFilter::DecideBufferSize(CMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp)
{
    const int64_t h = OutputRows();
    const HRESULT hr = SetOneOutputBuffer(pAlloc, pProp, h * int64_t(m_biOut.biWidth) * 4);
    if (FAILED(hr)) return hr;
    try {
        // A failed allocation leaves the work picture empty, and Transform then returns
        // E_OUTOFMEMORY for every sample.
        m_pWork.assign(size_t(h) * size_t(m_nStride), 0);
    } catch (const std::bad_alloc&) {
        m_pWork.clear();
        return E_OUTOFMEMORY;
    }
    // A new work picture holds no decoded frame yet, so a failed frame must not copy it out; band
    // offsets from the old layout no longer apply.
    m_bWorkValid = false;
    m_band.rows = 0;
    return S_OK;
}

void CKDDecoderTransformFilter::OnOutputChanged()
{
    m_band.rows = 0;
    if (m_decoder)
        m_decoder->Uninitialize();
    m_decoder = MakeDecoder();
    m_bDecoderReady = false;
    // Counted even when MakeDecoder gives nothing.
    ++m_nInits;
    if (!m_decoder)
        return;
    const int format = m_biOut.biBitCount == 24 ? int(OUTPUT_FORMAT_RGB24) : int(OUTPUT_FORMAT_RGB32);
    if (m_decoder->SelectOutputFormat(&format, 1, nullptr) != S_OK)
        return;
    // The decoder is initialized with the input's height as a positive row count: biHeight -480
    // gives 480.
    const int h = m_biIn.biHeight < 0 ? -m_biIn.biHeight : m_biIn.biHeight;
    // Stays false unless both the format and Initialize succeed; Transform treats a decoder that
    // isn't ready like a failed frame.
    m_bDecoderReady = m_decoder->Initialize(m_biIn.biWidth, h);
}

HRESULT CKDDecoderTransformFilter::Transform(CMediaSample* pIn, CMediaSample* pOut)
{
    if (!pIn || !pOut)
        return E_POINTER;
    // The shared counter only numbers frames in the log; with no counter every frame is 0.
    const int64_t call = m_pCalls ? ++*m_pCalls : 0;
    if (m_pWork.empty()) return E_OUTOFMEMORY;
    uint8_t* out = nullptr;
    long outSize = 0;
    SampleFrame f;
    const HRESULT hr = BeginTransform(pIn, pOut, &out, &outSize, &f);
    if (FAILED(hr)) return hr;
    // A header with no payload: only the length is set, so the output keeps what it already holds.
    if (f.kind == SampleFrame::FRAME_NULL) {
        pOut->SetActualDataLength(outSize);
        return S_OK;
    }
    const int h = m_biOut.biHeight < 0 ? -m_biOut.biHeight : m_biOut.biHeight;
    const bool out32 = m_biOut.biBitCount == 32;
    const bool topDown = m_biOut.biHeight < 0;
    const size_t stride = size_t(m_nStride);
    // A top-down RGB32 output takes the decoder's rows straight, and keeps
    // what was shown last. The decoder may leave it as it is (a failed frame,
    // a sample of headers alone) or repeat the rows it wrote last (a not coded
    // MPEG-4 picture): so the rows under the last caption are first put back
    // as the decoder wrote them, and a failed frame gets them back as shown.
    const bool direct = out32 && topDown && size_t(outSize) >= m_pWork.size();
    if (!direct)
        m_band.rows = 0;  // the output is rewritten from the work picture
    else if (m_band.rows > 0)
        std::memcpy(out + m_band.offset, m_band.clean.data(), m_band.clean.size());
    const bool ok = f.kind == SampleFrame::FRAME_DATA && m_bDecoderReady &&
                    m_decoder->DecodeFrame(f.data, f.length, direct ? out : m_pWork.data(), m_nStride,
                                           int(m_pWork.size()));
    if (!ok) {
        ++m_nFailures;
        DebugLog(8, "CZKD3::Decode frame %lld (length: %d)error!\n", static_cast<long long>(call), f.length);
    } else if (!direct) {
        m_bWorkValid = true;
    }
    // Black is only used for RGB32; the band is dropped because the output carries no caption any
    // more.
    if (!ok && out32 && m_bBlackOnFailure) {
        std::memset(out, 0, size_t(outSize));
        m_band.rows = 0;
    } else if (!ok && m_band.rows > 0) {
        std::memcpy(out + m_band.offset, m_band.shown.data(), m_band.shown.size());
    }
    // After a failure, an RGB24 output still gets the last good work picture, so that picture
    // repeats. Bottom-up with h = 480: work row 0 goes to output row 479.
    if (!direct && (ok || (!out32 && m_bWorkValid))) {
        for (int i = 0; i < h; ++i) {
            const size_t di = topDown ? size_t(i) : size_t(h - 1 - i);
            if ((di + 1) * stride > size_t(outSize) || (size_t(i) + 1) * stride > m_pWork.size())
                break;
            std::memcpy(out + di * stride, m_pWork.data() + size_t(i) * stride, stride);
        }
    }
    if (ok && direct)
        m_band.rows = 0;  // as the decoder left it, until a caption covers it
    if (ok && f.header && direct) {
        DrawCaption(out, size_t(outSize), f.header, [&](int firstRow, int rows) {
            // The band is clamped to the picture: firstRow -3 with 16 rows and h = 480 gives rows
            // 0 to 12.
            const int64_t first = std::max(firstRow, 0), last = std::min<int64_t>(int64_t(firstRow) + rows, h);
            if (last <= first || size_t(last) * stride > size_t(outSize))
                return;
            m_band.offset = size_t(first) * stride;
            m_band.rows = int(last - first);
            m_band.clean.assign(out + m_band.offset, out + m_band.offset + size_t(m_band.rows) * stride);
        });
        // Captured after Draw, so a later failed frame can show exactly what was shown.
        if (m_band.rows > 0)
            m_band.shown.assign(out + m_band.offset, out + m_band.offset + size_t(m_band.rows) * stride);
    } else if (ok && f.header) {
        DrawCaption(out, size_t(outSize), f.header);
    }
    pOut->SetActualDataLength(outSize);
    return S_OK;
}
