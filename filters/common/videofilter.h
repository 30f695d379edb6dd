// What the five video filter modules have in common: type lists, negotiation,
// the frame header in front of each sample, the caption and the statistics.
#pragma once

#include "filters/common/caption.h"
#include "platform/dshow/dshow.h"

#include <atomic>
#include <cstdarg>
#include <functional>
#include <memory>
#include <vector>

// The module's log mask: 0, so that DebugLog writes nothing unless a
// developer sets it (1 trace, 8 errors). Lines go to the process's trace sink.
extern std::atomic<unsigned> g_nFilterLogMask;
void DebugLog(unsigned level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// One sample's compressed frame, found within the bytes the sample really holds.
struct SampleFrame {
    enum Kind { FRAME_DATA, FRAME_NULL, FRAME_BAD } kind = FRAME_BAD;
    const uint8_t* header = nullptr;  // the 56-byte header, when the stream has them
    const uint8_t* data = nullptr;
    int length = 0;
};

// With headers: under 56 bytes, or a payload reaching past the data, is a
// bad frame; payload length 0 a NULL frame; the media starts at 56 + the
// header's extra bytes. Without: the whole sample.
SampleFrame ViewSampleFrame(const uint8_t* data, long length, bool bFrameHeader);

// 16-bit PCM at the given rate and channels (sample size: one second);
// false when they make no usable type (no channels, no rate, a byte rate
// beyond 32 bits).
bool MakePcmType(unsigned channels, uint32_t rate, CMediaType* out);

// The common start of an audio filter's GetMediaType: one type, at position
// 0, from the input's WAVEFORMATEX (read into *in). S_OK to go on.
HRESULT AudioGetMediaTypeStart(const CTransformFilter& f, int position, const CMediaType* pmt, WaveFormat* in);

class CKDVideoTransformFilter : public CTransformFilter
{
public:
    // headerTypes: input subtypes whose samples begin with a frame header.
    CKDVideoTransformFilter(const char* className, std::vector<GUID> inputs, std::vector<GUID> outputs,
                            std::vector<GUID> headerTypes, std::unique_ptr<TextRasterizer> rasterizer);

    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;

    HRESULT SetOutputVideoInfoToController();

    // Statistics (read by tests and the bridge; written on the streaming thread).
    std::atomic<long> m_nSamples{0};
    std::atomic<long> m_nNullFrames{0};
    std::atomic<long> m_nPayloadFrames{0};
    std::atomic<long> m_nFailures{0};

    const BitmapInfo& InputInfo() const { return m_biIn; }
    const BitmapInfo& OutputInfo() const { return m_biOut; }
    int Stride() const { return m_nStride; }
    bool HasFrameHeader() const { return m_bFrameHeader; }
    CFrameCaption* Caption() { return m_pCaption.get(); }

protected:
    // The common start of GetMediaType: checks and the copied, rewritten
    // type for the position; heightFactor doubles lines where a module does.
    HRESULT BaseGetMediaType(int position, CMediaType* pmt, int heightFactor);
    // Step 1 of every Transform: a new type carried by the output sample.
    HRESULT AdoptOutputSampleType(CMediaSample* pOut);
    // The start every video Transform shares: the output sample's new type,
    // both buffers, the output's size, the sample and its frame found and
    // counted (NULL or payload). S_OK to go on.
    HRESULT BeginTransform(CMediaSample* pIn, CMediaSample* pOut, uint8_t** ppOut, long* pOutSize, SampleFrame* f);
    // One output buffer of size bytes (checked to fit a long), which the
    // allocator must grant whole: a smaller one would be written past.
    HRESULT SetOneOutputBuffer(CMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp, int64_t size);
    // The output picture's height in rows, whatever its row order.
    int64_t OutputRows() const { return m_biOut.biHeight < 0 ? -int64_t(m_biOut.biHeight) : m_biOut.biHeight; }
    // The module's part of an output change (bit count or width).
    virtual void OnOutputChanged() {}
    // beforeBlit, when given, is called with the frame rows (top-down
    // frames) the caption is about to cover, once its text is rendered.
    void DrawCaption(uint8_t* frame, size_t frameSize, const uint8_t* header,
                     const std::function<void(int firstRow, int rows)>& beforeBlit = {});
    bool IsInputPair(const CMediaType* mt) const;
    bool IsOutputPair(const CMediaType* mt) const;

    const char* m_pszClass;
    std::vector<GUID> m_inputs, m_outputs, m_headerTypes;
    BitmapInfo m_biIn;
    BitmapInfo m_biOut;
    int m_nStride = 0;
    bool m_bFrameHeader = false;
    std::unique_ptr<CFrameCaption> m_pCaption;
    bool m_bShowCaption = true;
};
