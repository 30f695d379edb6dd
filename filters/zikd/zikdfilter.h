// The MJPEG filter: one JPEG per sample (led by a frame header) to RGB32 or
// RGB24 with the caption; 720 x 240 fields are doubled to 720 x 480.
#pragma once

#include "filters/common/videofilter.h"

#include <vector>

extern const CLSID CLSID_ZIKD;
extern const AMOVIESETUP_FILTER sudZIKD;

class CZIKDTF : public CKDVideoTransformFilter
{
public:
    explicit CZIKDTF(std::unique_ptr<TextRasterizer> rasterizer = nullptr);
    static CTransformFilter* CreateInstance(void* pUnk, HRESULT* phr);

    HRESULT Transform(CMediaSample* pIn, CMediaSample* pOut) override;
    HRESULT DecideBufferSize(CMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

    bool IsLineDouble() const { return m_bLineDouble; }
    long BufferLength() const { return m_nBufferLength; }

private:
    // Decodes into m_pWork as top-down BGR rows (row length align4(3 x width)),
    // doubled when asked; false for a corrupt picture or one that does not
    // fit maxBytes once doubled.
    bool DecodeJpegFrame(const uint8_t* data, int length, size_t maxBytes, int* pWidth, int* pHeight, bool bDouble);
    // Rows 1, 3, 5, ... of a doubled picture whose even rows hold the field's
    // fieldRows rows: each the mean of the rows around it, the last one a
    // copy of the row above (bytes of each row, stride bytes apart).
    static void FillDoubledRows(uint8_t* picture, size_t stride, size_t bytes, int fieldRows);

    bool m_bLineDouble = false;
    long m_nBufferLength = 0;
    std::vector<uint8_t> m_pWork;  // grows with the buffer; reused
};
