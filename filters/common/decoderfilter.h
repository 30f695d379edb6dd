// The video filters that hand each frame to one of the engine's decoders
// (MPEG-4, MxPEG): the decoder writes a top-down picture of the output's bit
// count into a top-down RGB32 output straight, else into a work buffer, which
// then goes to the output in the output's row order.
#pragma once

#include "engine/decode/kdvideodecoder.h"
#include "filters/common/videofilter.h"

#include <atomic>
#include <memory>
#include <vector>

class CKDDecoderTransformFilter : public CKDVideoTransformFilter
{
public:
    HRESULT Transform(CMediaSample* pIn, CMediaSample* pOut) override;
    HRESULT DecideBufferSize(CMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT CheckInputType(const CMediaType* mtIn) override;

    int DecoderInitCount() const { return m_nInits; }

protected:
    // The decoder gives the output's own bit count. bBlackOnFailure: a
    // failed frame in RGB32 shows black (else the previous picture stays).
    CKDDecoderTransformFilter(const char* className, std::vector<GUID> inputs, std::vector<GUID> headerTypes,
                              std::unique_ptr<TextRasterizer> rasterizer, bool bBlackOnFailure,
                              std::atomic<int64_t>* callCounter);
    virtual std::unique_ptr<CKDVideoDecoder> MakeDecoder() = 0;
    void OnOutputChanged() override;

private:
    std::unique_ptr<CKDVideoDecoder> m_decoder;
    bool m_bDecoderReady = false;
    std::vector<uint8_t> m_pWork;
    bool m_bWorkValid = false;
    // The output rows the last caption covers, as the decoder wrote them and
    // as shown (a top-down RGB32 output, which the decoder writes itself).
    struct CaptionBand {
        size_t offset = 0;
        int rows = 0;  // 0: the output carries no caption to undo
        std::vector<uint8_t> clean, shown;
    } m_band;
    const bool m_bBlackOnFailure;
    std::atomic<int64_t>* m_pCalls;
    int m_nInits = 0;
};
