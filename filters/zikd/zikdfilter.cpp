/*
 * Decodes one JPEG per sample into RGB32 or RGB24 output, draws the caption from the sample's
 * frame header, and doubles 720 x 240 fields to twice the rows. GetMediaType decides the doubling
 * from the connected input size, and DecideBufferSize sizes one output buffer from that decision.
 * Transform then decodes each sample. For top-down RGB32 output it first tries to decode straight
 * into the output buffer. Any other sample goes through DecodeJpegFrame into the reused m_pWork
 * buffer and is then copied row by row into the output, cropped to the output's size. A failed
 * decode counts a failure and leaves the previous picture in the output.
 */
#include "filters/zikd/zikdfilter.h"

#include "engine/decode/kdjpgutil.h"
#include "engine/decode/pixelrows.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

const CLSID CLSID_ZIKD = {0x603E0052, 0x7B06, 0x496B, {0xA0, 0x4B, 0x19, 0x24, 0x19, 0x17, 0x48, 0x76}};

namespace {
const GUID kSubZIKD = FourCCGuid(FourCCCode('Z', 'I', 'K', 'D'));
const REGPINTYPES kIn[] = {{&MEDIATYPE_Video, &kSubZIKD}};
const REGPINTYPES kOut[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}, {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};
const REGFILTERPINS kPins[] = {
    InputPinRecord(kIn),
    OutputPinRecord(kOut),
};
}  // namespace

const AMOVIESETUP_FILTER sudZIKD = {&CLSID_ZIKD, "Norvale MJPG Based Transform Filter", MERIT_NORMAL, 2, kPins};

CZIKDTF::CZIKDTF(std::unique_ptr<TextRasterizer> rasterizer)
    : CKDVideoTransformFilter("CZIKDTF", {kSubZIKD}, {MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB24}, {kSubZIKD},
                              std::move(rasterizer))
{
}

CTransformFilter* CZIKDTF::CreateInstance(void*, HRESULT* phr)
{
    return NewFilterInstance<CZIKDTF>(phr);
}

HRESULT CZIKDTF::GetMediaType(int iPosition, CMediaType* pmt)
{
    if (InputConnected()) {
        const int h = m_biIn.biHeight < 0 ? -m_biIn.biHeight : m_biIn.biHeight;
        // Only exactly 720 wide by 240 high is doubled, whichever sign biHeight has; while the
        // input is unconnected the flag keeps its last value.
        m_bLineDouble = m_biIn.biWidth == 720 && h == 240;
        DebugLog(1, m_bLineDouble ? "CZIKDTF: should scale.\n" : "CZIKDTF: should not scale.\n");
    }
    return BaseGetMediaType(iPosition, pmt, m_bLineDouble ? 2 : 1);
}

HRESULT CZIKDTF::DecideBufferSize(CMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp)
{
    // The buffer holds five output pictures at 4 bytes a pixel. For 720 wide and 480 output rows
    // that is 2880 x 480 x 5 = 6,912,000 bytes, computed in 64 bits so the product cannot
    // overflow.
    const HRESULT hr
        = SetOneOutputBuffer(pAlloc, pProp, 5 * int64_t(Align4(int64_t(m_biOut.biWidth) * 4)) * OutputRows());
    if (FAILED(hr)) return hr;
    // The size the allocator actually granted is kept, not the size asked for; Transform uses it
    // as the decode limit on the general path.
    m_nBufferLength = pProp->cbBuffer;
    return S_OK;
}

void CZIKDTF::FillDoubledRows(uint8_t* picture, size_t stride, size_t bytes, int fieldRows)
{
    // The mean is taken byte by byte, so it works for 3- and 4-byte pixels alike: bytes 100 and
    // 201 give 301 >> 1 = 150.
    for (int k = 0; k < fieldRows; ++k) {
        uint8_t* d = picture + size_t(2 * k + 1) * stride;
        const uint8_t* a = picture + size_t(2 * k) * stride;
        if (k + 1 < fieldRows) {
            const uint8_t* b = picture + size_t(2 * k + 2) * stride;
            for (size_t i = 0; i < bytes; ++i)
                d[i] = uint8_t((a[i] + b[i]) >> 1);
        } else {
            std::memcpy(d, a, bytes);  // the last line repeats the one above
        }
    }
}

bool CZIKDTF::DecodeJpegFrame(const uint8_t* data, int length, size_t maxBytes, int* pWidth, int* pHeight,
                              bool bDouble)
{
    *pWidth = 0;
    *pHeight = 0;
    // The outputs are zeroed first, so a false return never leaves a stale size behind.
    if (!data || length <= 0)
        return false;
    BITMAPINFOHEADER bi;
    int size = 0;
    // The decoded picture is owned by pic and freed on every return below.
    std::unique_ptr<uint8_t[]> pic(CKDJpgUtil::DecodeJPEG(data, length, &bi, &size));
    if (!pic) {
        DebugLog(8, "Cannot read JPEG file header from memory: %X\n", 0u);
        return false;
    }
    // A negative, top-down height counts by its magnitude; only 24-bit and 32-bit results go on.
    const int w = bi.biWidth, h = bi.biHeight < 0 ? -bi.biHeight : bi.biHeight;
    const int channels = bi.biBitCount / 8;
    if (w <= 0 || h <= 0 || (channels != 3 && channels != 4))
        return false;
    // srcRow is the decoder's row length and row is the 3-byte output row; they differ for
    // 4-channel pictures.
    const size_t srcRow = size_t(Align4(int64_t(channels) * w));
    const size_t row = size_t(Align4(int64_t(3) * w));
    const size_t rows = size_t(h) * (bDouble ? 2 : 1);
    // need counts the doubled rows: 720 x 240 doubled gives 2160 x 480 = 1,036,800 bytes, checked
    // against maxBytes before m_pWork grows.
    const size_t need = row * rows;
    DebugLog(1, "image size = %zu\n", need);
    if (need > maxBytes) {
        DebugLog(8, "Buffer size %zu is too small to decode the frame size (%zu)\n", maxBytes, need);
        return false;
    }
    // m_pWork only ever grows, so a smaller frame reuses the larger allocation.
    if (m_pWork.size() < need)
        m_pWork.resize(need);
    // 4-channel pictures leave as 3-byte rows like all others.
    auto srcPixelRow = [&](int k, size_t outRow) {
        const uint8_t* s = pic.get() + size_t(k) * srcRow;
        uint8_t* d = m_pWork.data() + outRow * row;
        if (channels == 3)
            std::memcpy(d, s, size_t(w) * 3);
        else
            for (int x = 0; x < w; ++x) {
                d[3 * x] = s[4 * x];
                d[3 * x + 1] = s[4 * x + 1];
                d[3 * x + 2] = s[4 * x + 2];
            }
        // The padding past 3 x width is zeroed, so every row's tail is defined.
        std::memset(d + size_t(w) * 3, 0, row - size_t(w) * 3);
    };
    // When doubling, field row k goes to even row 2k, and the odd rows are filled afterwards from
    // their even neighbours.
    for (int k = 0; k < h; ++k)
        srcPixelRow(k, bDouble ? size_t(2 * k) : size_t(k));
    if (bDouble)
        FillDoubledRows(m_pWork.data(), row, row, h);
    *pWidth = w;
    *pHeight = int(rows);
    return true;
}

HRESULT CZIKDTF::Transform(CMediaSample* pIn, CMediaSample* pOut)
{
    uint8_t* out = nullptr;
    long outSize = 0;
    SampleFrame f;
    const HRESULT hr = BeginTransform(pIn, pOut, &out, &outSize, &f);
    if (FAILED(hr)) return hr;
    // A null frame carries no picture, so the output goes out at full size without any decoding.
    if (f.kind == SampleFrame::FRAME_NULL) {
        pOut->SetActualDataLength(outSize);
        return S_OK;
    }
    const int bpp = m_biOut.biBitCount / 8;
    const int outW = m_biOut.biWidth;
    const int outH = m_biOut.biHeight < 0 ? -m_biOut.biHeight : m_biOut.biHeight;
    const bool topDown = m_biOut.biHeight < 0;
    int w = 0, h = 0;
    // RGB32 top down (what the GStreamer element asks for): the JPEG goes
    // straight into the output as B, G, R, 0xFF rows, every other row when
    // doubled, and the rows between are made there. A picture that does not
    // fit the output's rows (4 channels, wider, taller) takes the general
    // path below, which crops it.
    if (f.kind == SampleFrame::FRAME_DATA && bpp == 4 && topDown) {
        // The direct decode may write at most stride x output rows, capped by the sample's size.
        const int64_t picture = int64_t(m_nStride) * outH;
        const int step = m_bLineDouble ? 2 : 1;
        // With doubling the decoder is given a pitch of two strides (5760 for a 2880-byte stride),
        // so its rows land on output rows 0, 2, 4 and so on.
        const int r = CKDJpgUtil::DecodeJPEGInto(f.data, f.length, out, m_nStride * step,
                                                 int(std::min<int64_t>(picture, outSize)), &w, &h, true);
        // A result of 0 or more ends the sample here, and only 1 leads to filling the rows
        // between; a negative result falls through to the general path below.
        if (r >= 0) {
            // h is the field's row count, and a row holds w x 4 bytes because this path writes
            // 4-byte pixels.
            if (r == 1 && m_bLineDouble)
                FillDoubledRows(out, size_t(m_nStride), size_t(w) * 4, h);
            if (r == 0)
                ++m_nFailures;  // the previous picture stays, without a new caption
            else if (f.header)
                DrawCaption(out, size_t(outSize), f.header);
            pOut->SetActualDataLength(outSize);
            return S_OK;
        }
    }
    // The decode limit is the larger of the granted buffer and this sample's size.
    const bool ok = f.kind == SampleFrame::FRAME_DATA && (bpp == 3 || bpp == 4) &&
                    DecodeJpegFrame(f.data, f.length, size_t(std::max<long>(m_nBufferLength, outSize)), &w, &h,
                                    m_bLineDouble);
    if (!ok) {
        ++m_nFailures;
        // RGB24 streams get the caption over the previous picture; RGB32 ones not.
        if (bpp == 3 && f.header)
            DrawCaption(out, size_t(outSize), f.header);
        pOut->SetActualDataLength(outSize);
        return S_OK;
    }
    // m_pWork holds top-down rows; the output's orientation decides where each goes.
    const size_t srcRow = size_t(Align4(int64_t(3) * w));
    const size_t dstRow = size_t(m_nStride);
    // A larger picture is cropped to its top-left part, while a smaller one leaves the rest of the
    // output as it was.
    const int rows = std::min(h, outH);
    const int cols = std::min(w, outW);
    for (int i = 0; i < rows; ++i) {
        // A bottom-up output takes the top work row into its last row: with outH 480, i = 0 goes
        // to row 479.
        const size_t di = topDown ? size_t(i) : size_t(outH - 1 - i);
        // A row that would end past the sample's bytes is skipped rather than written.
        if ((di + 1) * dstRow > size_t(outSize))
            continue;
        const uint8_t* s = m_pWork.data() + size_t(i) * srcRow;
        uint8_t* d = out + di * dstRow;
        if (bpp == 3) {
            std::memcpy(d, s, size_t(cols) * 3);
        } else {
            RowBgr24ToRgb32(s, d, cols);
        }
    }
    if (f.header)
        DrawCaption(out, size_t(outSize), f.header);
    pOut->SetActualDataLength(outSize);
    return S_OK;
}
