// The "Watermark" render filter: checks every decoded picture against the
// watermark tag at the end of the frame's own JPEG data, and checks JPEG
// snapshot files. In check mode it marks the failing blocks in the picture so
// that the viewer sees where it was changed.
#pragma once

#include "engine/decode/kdwatermark.h"
#include "engine/render/kdrenderfilter.h"

#include <cstdint>
#include <string>
#include <vector>

class CWatermarkFilter : public CKDRenderFilter {
    DECLARE_RENDER_FILTER(CWatermarkFilter)
public:
    // (context, picture, picture size, width, height, result); called once
    // per Process, after the marking.
    using PFN_CALLBACK = void (*)(void* pContext, uint8_t* picture, uint32_t pictureSize, int width, int height,
                                  int result);

    // Result codes of CheckJpegFile beside 0 (passed) and -1 (failed).
    static constexpr int kCannotOpen = -2;
    static constexpr int kCannotRead = -3;
    static constexpr int kCannotDecode = -4;

    // Largest JPEG file CheckJpegFile reads.
    static constexpr long long kMaxJpegFileSize = 256LL * 1024 * 1024;

    CWatermarkFilter() = default;
    ~CWatermarkFilter() override;

    bool Initialize() override;
    void Uninitialize() override;
    // 1 when the picture matches the tag in the compressed bytes, else 0.
    // The picture needs 3 or 4 bytes per pixel and rows pictureSize / height
    // bytes apart; anything else fails without touching it.
    int Process(int width, int height, int64_t time, uint32_t pictureSize, uint8_t* picture,
                uint32_t compressedSize, const uint8_t* compressed) override;

    void SetCheckMode(bool bCheckMode) { m_bCheckMode = bCheckMode; }
    void SetCallback(PFN_CALLBACK pfn, void* pContext)
    {
        m_pfnCallback = pfn;
        m_pCallbackContext = pContext;
    }

    // Checks a JPEG file: returns its decoded picture (free with delete[],
    // marked in check mode) or nullptr, and in *pResult 0 (passed), -1
    // (failed) or one of the negative codes above. The picture size comes
    // from the decoder, never from a scan of the bytes.
    uint8_t* CheckJpegFile(const char* path, int* pResult);

    // What the last Process found: the failing blocks (empty when it passed
    // or no tag was there) and a reason in words ("" when it passed).
    const std::vector<int>& GetFailedBlocks() const { return m_failedBlocks; }
    const std::string& GetFailureReason() const { return m_strReason; }

private:
    int Finish(uint8_t* picture, uint32_t pictureSize, int width, int height, int result, const char* reason);

    uint16_t m_nColumns = 0;
    uint16_t m_nRows = 0;
    uint16_t m_nBlocks = 0;
    uint16_t m_nTagLength = 0;
    uint8_t* m_pTag = nullptr;
    PFN_CALLBACK m_pfnCallback = nullptr;
    void* m_pCallbackContext = nullptr;
    bool m_bCheckMode = false;
    std::vector<int> m_failedBlocks;
    std::string m_strReason;
};

// The checker program's entry point for JPEG files: one filter of its own,
// in check mode, with the results kept here.
class CJpegWatermarkCheck {
public:
    CJpegWatermarkCheck() = default;
    ~CJpegWatermarkCheck();
    CJpegWatermarkCheck(const CJpegWatermarkCheck&) = delete;
    CJpegWatermarkCheck& operator=(const CJpegWatermarkCheck&) = delete;

    // The (marked) picture or nullptr; size, width and height as the check
    // saw them; the verdict 1 (passed) or 0, and 0 whenever the file could
    // not be checked. pResult (may be null) receives CheckJpegFile's code.
    uint8_t* CheckJpegFileEx(const char* path, int* pSize, int* pWidth, int* pHeight, int* pVerdict,
                             int* pResult = nullptr);
    CWatermarkFilter* GetFilter() const { return m_pFilter; }

private:
    static void OnResult(void* pContext, uint8_t* picture, uint32_t pictureSize, int width, int height, int result);

    int m_nSize = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nVerdict = 0;
    CWatermarkFilter* m_pFilter = nullptr;
};

// Links the filter's registration into programs that add it by name.
void RegisterWatermarkFilter();
