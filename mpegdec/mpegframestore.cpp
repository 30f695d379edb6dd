// Frame store and macroblock reconstruction.
#include "mpegdec/mpegframestore.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "mpegdec/mpegutil.h"

// Returns the byte length of one output row. Packed 4:2:2 formats store two pixels in four bytes,
// so an odd width is rounded up: width 7 gives 4 pairs, which is 16 bytes. RGB24 takes 3 bytes per
// pixel and the RGB32 variants take 4. An unknown format gives 0.
int32_t MpegOutputRowBytes(uint8_t nFormat, int32_t nWidth)
{
    switch (nFormat) {
    case MPEG_OUTPUT_YUY2:
    case MPEG_OUTPUT_UYVY:
        return ((nWidth + 1) / 2) * 4;
    case MPEG_OUTPUT_RGB24:
    case MPEG_OUTPUT_RGB24_FLIPPED:
        return nWidth * 3;
    case MPEG_OUTPUT_RGB32:
    case MPEG_OUTPUT_RGB32_FLIPPED:
    case MPEG_OUTPUT_RGB32_OPAQUE:
        return nWidth * 4;
    default:
        return 0;
    }
}

// Sizes everything in whole macroblocks: width 100 gives m_nWidthMb 7, which is 112 samples. The
// mask stride is raised to at least the macroblock width, so that mby * stride + mbx never reaches
// into the next map row.
CMpegFrameStore::CMpegFrameStore(CMpegStreamReader* pReader, MpegStreamSettings* pSettings,
                                 MpegPictureState* pState, MpegBlockCoefficients* pCoefs,
                                 uint8_t nFormat, int32_t nWidth, int32_t nHeight,
                                 int32_t nMaskValue, const int8_t* pMaskMap, int32_t nMaskStride)
    : m_pReader(pReader), m_pSettings(pSettings), m_pState(pState), m_pCoefs(pCoefs),
      m_nFormat(nFormat), m_nWidth(nWidth), m_nHeight(nHeight), m_nWidthMb((nWidth + 15) >> 4),
      m_nHeightMb((nHeight + 15) >> 4), m_nMaskValue(nMaskValue), m_pMaskMap(pMaskMap),
      m_nMaskStride(std::max(nMaskStride, (nWidth + 15) >> 4))
{
    // Picks the DSP routine table, using the SSE2 variant when MpegHaveSse2 reports it.
    m_pDsp = &MpegGetDsp(MpegHaveSse2());
    // m_nConvertFormat is the code passed to m_pDsp->convert. At 0, BeginPicture leaves m_pDst
    // null and nothing is ever written out. m_nBytesPerPixel is not set here for YUY2 and UYVY.
    // OutputBlack and DestinationSpan read a zero value as packed 4:2:2.
    switch (nFormat) {
    case MPEG_OUTPUT_YUY2: m_nConvertFormat = 1; break;
    case MPEG_OUTPUT_UYVY: m_nConvertFormat = 2; break;
    case MPEG_OUTPUT_RGB24:
    case MPEG_OUTPUT_RGB24_FLIPPED: m_nConvertFormat = 3; m_nBytesPerPixel = 3; break;
    case MPEG_OUTPUT_RGB32:
    case MPEG_OUTPUT_RGB32_FLIPPED: m_nConvertFormat = 4; m_nBytesPerPixel = 4; break;
    case MPEG_OUTPUT_RGB32_OPAQUE: m_nConvertFormat = 5; m_nBytesPerPixel = 4; break;
    default: m_nConvertFormat = 0; break;
    }
    // Each stride covers the macroblock-aligned width plus a border on both sides. This lets a
    // vector that points a little outside the picture read samples that ExtendBorders has
    // replicated, instead of taking the clamped path.
    m_nLumaStride = 16 * m_nWidthMb + 2 * kLumaBorder;
    m_nChromaStride = 8 * m_nWidthMb + 2 * kChromaBorder;
    const size_t lumaSize = static_cast<size_t>(m_nLumaStride) * (16 * m_nHeightMb + 2 * kLumaBorder);
    const size_t chromaSize =
        static_cast<size_t>(m_nChromaStride) * (8 * m_nHeightMb + 2 * kChromaBorder);
    // Each picture is laid out as Y, then U, then V, one after another. Every plane includes its
    // border rows above and below.
    const size_t picSize = lumaSize + 2 * chromaSize;
    m_nPictureBytes = picSize;
    m_nLumaBytes = lumaSize;
    m_nChromaBytes = chromaSize;
    // Left uninitialised here: each picture is filled black before its first use.
    m_memory.reset(new uint8_t[4 * picSize + 64]);
    uint8_t* base = m_memory.get();
    // Rounds the address up to a multiple of 32. An address ending in 0x24 has low bits 4, so it
    // advances by 28 bytes. An address that is already aligned gives (32 - 0) & 31 = 0 and does
    // not move.
    base += (32 - (reinterpret_cast<uintptr_t>(base) & 31)) & 31;
    // Plane pointers point at the first visible sample, past the border rows and columns. Negative
    // offsets down to minus the border therefore stay inside the picture's memory. Picture 3 is
    // the post-filter copy; the other slots are chosen through m_nF0, m_nF1 and m_nF2.
    for (int i = 0; i < 4; ++i) {
        uint8_t* p = base + i * picSize;
        m_pPictureBase[i] = p;
        m_pics[i].y = p + kLumaBorder * m_nLumaStride + kLumaBorder;
        m_pics[i].u = p + lumaSize + kChromaBorder * m_nChromaStride + kChromaBorder;
        m_pics[i].v = p + lumaSize + chromaSize + kChromaBorder * m_nChromaStride + kChromaBorder;
    }
    // A new store starts black: a picture counts as black until it is decoded
    // and is filled only when something reads it (see BeginPicture).
    m_ring.assign(static_cast<size_t>(m_nWidthMb) + 2, MpegMacroblock{});
    // One motion record per macroblock in raster order. Entries start as not coded until
    // ReconstructMacroblock overwrites them.
    m_motion.assign(static_cast<size_t>(m_nWidthMb) * m_nHeightMb, MpegMacroblockMotion{});
    for (auto& m : m_motion)
        m.mode = MPEG_MB_NOT_CODED;
    m_nLastCol = m_nWidthMb - 1;
    m_nLastRow = m_nHeightMb - 1;
}

// Fills the whole picture, borders included, with Y 16 and U/V 128, then sets m_bBlack. EndPicture
// also sets that flag after a full decode. A false value therefore means the picture counts as
// black but its memory holds nothing valid yet.
void CMpegFrameStore::FillBlack(int nPicture)
{
    uint8_t* p = m_pPictureBase[nPicture];
    std::memset(p, 16, m_nLumaBytes);
    std::memset(p + m_nLumaBytes, 128, 2 * m_nChromaBytes);
    m_bBlack[nPicture] = true;
}

// Returns F0, writing black into it first if its memory was never written.
const MpegPicture& CMpegFrameStore::ForwardReference()
{
    if (!m_bBlack[m_nF0])
        FillBlack(m_nF0);
    return m_pics[m_nF0];
}

// Runs before any inter prediction. F1 is filled as well when decoding into F2, because backward
// prediction in that picture reads F1.
void CMpegFrameStore::EnsureReferences()
{
    if (!m_bBlack[m_nF0])
        FillBlack(m_nF0);
    if (m_nCur == m_nF2 && !m_bBlack[m_nF1])
        FillBlack(m_nF1);
}

// Strength 1 drives the luma filters: 1 filters vertical edges, 2 adds horizontal edges, 3 adds
// deringing. Strength 2 drives chroma deblocking at levels 1 and 2. The inclusive window limits
// which macroblocks are filtered, and it decides whether a left or top edge counts as interior.
void CMpegFrameStore::SetWindow(int nStrength1, int nStrength2, int nFirstCol, int nLastCol,
                                int nFirstRow, int nLastRow)
{
    m_nStrength1 = nStrength1;
    m_nStrength2 = nStrength2;
    m_nFirstCol = nFirstCol;
    m_nLastCol = nLastCol;
    m_nFirstRow = nFirstRow;
    m_nLastRow = nLastRow;
}

void CMpegFrameStore::BeginPicture(bool bDecode, uint8_t* pDst, int32_t nStride, bool bReference)
{
    m_bDecode = bDecode;
    m_bError = false;
    // The rounding type is read once and used for every prediction in this picture.
    m_nRounding = m_pReader->GetRoundingType();
    // Reset here, then summed over every macroblock's quant value by ReconstructMacroblock.
    if (m_pState)
        m_pState->quantiser = 0.0;
    const bool bDelay = m_pSettings && m_pSettings->groupMode == 3;
    // For a reference picture, swapping makes the previous newest reference F0, and the new
    // picture is decoded over the older one. In group mode 3 the previous reference is shown,
    // delaying display by one reference picture. A non-reference picture goes into F2 and is shown
    // at once.
    if (bReference) {
        std::swap(m_nF0, m_nF1);
        m_nCur = m_nF1;
        m_nDisplay = bDelay ? m_nF0 : m_nF1;
    } else {
        m_nCur = m_nF2;
        m_nDisplay = m_nF2;
    }
    // A picture that was never filled nor completely decoded is black: the
    // references are filled when a macroblock first reads them
    // (EnsureReferences), the picture to be shown is written to the
    // destination as black without being filled (the usual start: the black
    // start picture shown while the first I picture is decoded), unless the
    // post-filter reads it.
    m_pictureFields[m_nCur] = m_pReader->PictureFields();
    // The field layout of the output follows the displayed picture, which may have been decoded
    // earlier with different fields.
    m_nOutputFields = m_pictureFields[m_nDisplay];
    const bool bFilter = m_nStrength1 || m_nStrength2;
    m_bDisplayBlack = false;
    // The displayed picture differs from the current one and its memory is unwritten. The
    // post-filter copies from that memory, so it must really be filled. Without the filter, the
    // black bytes are written straight to the destination.
    if (!m_bBlack[m_nDisplay] && m_nDisplay != m_nCur) {
        if (bFilter)
            FillBlack(m_nDisplay);
        else
            m_bDisplayBlack = true;
    }
    // With decoding off, no macroblock writes the current picture. It is filled so that a later
    // display or reference reads valid samples.
    if (!bDecode && !m_bBlack[m_nCur])
        FillBlack(m_nCur);
    // FilterEdge and DeringMacroblock read samples beyond the macroblock just copied into picture
    // 3, so picture 3 must hold valid data before filtering starts.
    if (bFilter && !m_bBlack[3])
        FillBlack(3);
    m_pDst = nullptr;
    m_nDstStep = 0;
    // Flipped RGB starts at the last destination row and steps backwards, so picture row 0 lands
    // at the bottom. Height 240 with stride 960 starts at offset 239 * 960 and steps by -960.
    if (pDst && m_nConvertFormat) {
        if (m_nFormat == MPEG_OUTPUT_RGB24_FLIPPED || m_nFormat == MPEG_OUTPUT_RGB32_FLIPPED) {
            m_pDst = pDst + static_cast<intptr_t>(m_nHeight - 1) * nStride;
            m_nDstStep = -static_cast<intptr_t>(nStride);
        } else {
            m_pDst = pDst;
            m_nDstStep = nStride;
        }
    }
    // Set to -1 so that the first increment in ReconstructMacroblock gives column 0 of row 0.
    m_nCol = -1;
    m_nRow = 0;
    m_nRingPos = m_nWidthMb; // advanced to C + 1 by the first macroblock
}

// The common case (the block and its half-sample neighbours inside the
// replicated border) inline in Predict; the rest out of line.
inline __attribute__((always_inline)) void
CMpegFrameStore::PredictBlock(const uint8_t* pRefPlane, int nRefStride, int nPlaneW, int nPlaneH, int nBorder, int x,
                              int y, int mvx, int mvy, int w, int h, uint8_t* pDst, int nDstStride, int nRounding)
{
    // Vectors are in half samples. The shift rounds toward minus infinity, so -3 gives integer
    // offset -2 with the low bit set, meaning -1.5. Bit 0 selects horizontal half-sample
    // interpolation and bit 1 selects vertical.
    const int ix = x + (mvx >> 1);
    const int iy = y + (mvy >> 1);
    const int mode = (mvx & 1) | ((mvy & 1) << 1);
    // The block plus one extra row and column for interpolation must lie within the plane and its
    // border.
    if (ix >= -nBorder && iy >= -nBorder && ix + w + 1 <= nPlaneW + nBorder &&
        iy + h + 1 <= nPlaneH + nBorder) {
        m_pDsp->mc(pDst, nDstStride, pRefPlane + static_cast<intptr_t>(iy) * nRefStride + ix,
                   nRefStride, w, h, mode, nRounding);
        return;
    }
    PredictBlockClamped(pRefPlane, nRefStride, nPlaneW, nPlaneH, ix, iy, mode, w, h, pDst, nDstStride, nRounding);
}

// Gathers (w + 1) x (h + 1) samples into m_edge with a row pitch of 17. That is enough for a
// 16-wide block plus its interpolation column. Clamping to the macroblock-aligned plane gives the
// same values ExtendBorders replicates.
void CMpegFrameStore::PredictBlockClamped(const uint8_t* pRefPlane, int nRefStride, int nPlaneW, int nPlaneH,
                                          int ix, int iy, int nMode, int w, int h, uint8_t* pDst,
                                          int nDstStride, int nRounding)
{
    // The vector reaches beyond the replicated border: fetch with clamped
    // coordinates (the same samples the border would hold).
    for (int r = 0; r <= h; ++r) {
        const int sy = std::clamp(iy + r, 0, nPlaneH - 1);
        const uint8_t* row = pRefPlane + static_cast<intptr_t>(sy) * nRefStride;
        for (int c = 0; c <= w; ++c)
            m_edge[r * 17 + c] = row[std::clamp(ix + c, 0, nPlaneW - 1)];
    }
    m_pDsp->mc(pDst, nDstStride, m_edge, 17, w, h, nMode, nRounding);
}

// Luma is predicted with one vector for the whole 16x16 block, or with four 8x8 vectors in raster
// order: top-left, top-right, bottom-left, bottom-right. Vector entries 4 and 5 belong to U and V.
// The chroma planes are half the luma size in each direction.
void CMpegFrameStore::Predict(const MpegPicture& ref, const MpegMacroblock& mb, const int32_t* pMvX,
                              const int32_t* pMvY, uint8_t* pY, int nYStride, uint8_t* pU,
                              uint8_t* pV, int nCStride, int nRounding)
{
    const int x = mb.mbX * 16, y = mb.mbY * 16;
    const int pw = 16 * m_nWidthMb, ph = 16 * m_nHeightMb;
    if (mb.flags & MB_FOUR_MV) {
        for (int b = 0; b < 4; ++b) {
            const int bx = (b & 1) * 8, by = (b >> 1) * 8;
            PredictBlock(ref.y, m_nLumaStride, pw, ph, kLumaBorder, x + bx, y + by, pMvX[b],
                         pMvY[b], 8, 8, pY + by * nYStride + bx, nYStride, nRounding);
        }
    } else {
        PredictBlock(ref.y, m_nLumaStride, pw, ph, kLumaBorder, x, y, pMvX[0], pMvY[0], 16, 16,
                     pY, nYStride, nRounding);
    }
    const int cx = mb.mbX * 8, cy = mb.mbY * 8;
    PredictBlock(ref.u, m_nChromaStride, pw / 2, ph / 2, kChromaBorder, cx, cy, pMvX[4], pMvY[4],
                 8, 8, pU, nCStride, nRounding);
    PredictBlock(ref.v, m_nChromaStride, pw / 2, ph / 2, kChromaBorder, cx, cy, pMvX[5], pMvY[5],
                 8, 8, pV, nCStride, nRounding);
}

void CMpegFrameStore::PrefetchReference(const MpegPicture& ref, const MpegMacroblock& mb) const
{
    // The reference rows a few macroblocks to the right, taken with this
    // macroblock's vector: four luma rows and two rows of each chroma plane per
    // macroblock, so that every fourth macroblock has asked for all sixteen
    // (the lines 64 bytes on cover the next four macroblocks). Prefetches never
    // fault; the address is formed as an integer since it may lie outside the
    // picture for a large vector.
    const int phase = mb.mbX & 3;
    // The phase, 0 to 3, picks which four of the sixteen luma rows this macroblock prefetches. For
    // example, mbX 6 has phase 2 and takes rows 8 to 11 below the top shifted by its vector.
    const intptr_t ly = mb.mbY * 16 + (mb.mvY[0] >> 1) + phase * 4;
    const intptr_t lx = mb.mbX * 16 + (mb.mvX[0] >> 1) + 64;
    uintptr_t p = reinterpret_cast<uintptr_t>(ref.y) + ly * m_nLumaStride + lx;
    for (int r = 0; r < 4; ++r, p += m_nLumaStride)
        __builtin_prefetch(reinterpret_cast<const void*>(p));
    const intptr_t cy = mb.mbY * 8 + (mb.mvY[4] >> 1) + phase * 2;
    const intptr_t cx = mb.mbX * 8 + (mb.mvX[4] >> 1) + 64;
    const intptr_t co = cy * m_nChromaStride + cx;
    for (uintptr_t plane : {reinterpret_cast<uintptr_t>(ref.u), reinterpret_cast<uintptr_t>(ref.v)}) {
        __builtin_prefetch(reinterpret_cast<const void*>(plane + co));
        __builtin_prefetch(reinterpret_cast<const void*>(plane + co + m_nChromaStride));
    }
}

// A not-coded macroblock is copied from the co-located samples of the reference with mode 0 and no
// vector.
void CMpegFrameStore::CopyMacroblock(const MpegPicture& ref, int mbx, int mby)
{
    const MpegPicture& cur = m_pics[m_nCur];
    const intptr_t lo = static_cast<intptr_t>(mby * 16) * m_nLumaStride + mbx * 16;
    const intptr_t co = static_cast<intptr_t>(mby * 8) * m_nChromaStride + mbx * 8;
    m_pDsp->mc(cur.y + lo, m_nLumaStride, ref.y + lo, m_nLumaStride, 16, 16, 0, 0);
    m_pDsp->mc(cur.u + co, m_nChromaStride, ref.u + co, m_nChromaStride, 8, 8, 0, 0);
    m_pDsp->mc(cur.v + co, m_nChromaStride, ref.v + co, m_nChromaStride, 8, 8, 0, 0);
}

// With no mask map every macroblock is enabled. Otherwise a macroblock is enabled only when its
// map entry equals m_nMaskValue.
bool CMpegFrameStore::Enabled(int mbx, int mby) const
{
    return !m_pMaskMap || m_pMaskMap[static_cast<size_t>(mby) * m_nMaskStride + mbx] == m_nMaskValue;
}

// Both bounds are inclusive.
bool CMpegFrameStore::InWindow(int mbx, int mby) const
{
    return mbx >= m_nFirstCol && mbx <= m_nLastCol && mby >= m_nFirstRow && mby <= m_nLastRow;
}

// Writes one macroblock row of the displayed picture. With a mask, each maximal run of enabled
// macroblocks is written in a single call: enabled columns 0, 1, 2 and 5 give runs [0,3) and
// [5,6). The destination bytes of disabled macroblocks are left untouched.
void CMpegFrameStore::OutputRow(int mby)
{
    if (!m_pDst)
        return;
    const MpegPicture& src = m_pics[m_nDisplay];
    if (!m_pMaskMap) {
        if (m_bDisplayBlack)
            OutputBlack(0, mby, m_nWidthMb);
        else
            ConvertFrom(src, 0, mby, m_nWidthMb);
        return;
    }
    // Runs of enabled macroblocks.
    for (int c = 0; c < m_nWidthMb;) {
        if (!Enabled(c, mby)) {
            ++c;
            continue;
        }
        int e = c + 1;
        while (e < m_nWidthMb && Enabled(e, mby))
            ++e;
        if (m_bDisplayBlack)
            OutputBlack(c, mby, e - c);
        else
            ConvertFrom(src, c, mby, e - c);
        c = e;
    }
}

void CMpegFrameStore::OutputBlack(int mbx, int mby, int nCount)
{
    // What the conversion makes of Y 16, U and V 128: zero bytes in the RGB
    // formats (the fourth byte 255 in opaque RGB32), 10 80 (YUY2) or 80 10
    // (UYVY) pairs; rows of the same length.
    int w = 0, h = 0;
    intptr_t step = 0;
    uint8_t* d = nullptr;
    if (!DestinationSpan(mbx, mby, nCount, &d, &step, &w, &h)) return;
    // Packed YUV takes four bytes per pixel pair, so an odd width is rounded up to a whole pair.
    const int bytes = m_nBytesPerPixel ? w * m_nBytesPerPixel : ((w + 1) / 2) * 4;
    // UYVY puts the chroma byte first in each pair and YUY2 puts the luma byte first.
    const uint8_t pair[2] = {static_cast<uint8_t>(m_nConvertFormat == 2 ? 0x80 : 0x10),
                             static_cast<uint8_t>(m_nConvertFormat == 2 ? 0x10 : 0x80)};
    // The step may be negative for flipped RGB, or twice the destination stride when writing a
    // field.
    for (int r = 0; r < h; ++r, d += step) {
        if (m_nBytesPerPixel) {
            std::memset(d, 0, static_cast<size_t>(bytes));
            // Opaque RGB32 sets every fourth byte, the alpha byte, on top of the zeroes.
            if (m_nConvertFormat == 5)
                for (int i = 3; i < bytes; i += 4)
                    d[i] = 0xFF;
        } else {
            for (int i = 0; i < bytes; i += 2) {
                d[i] = pair[0];
                d[i + 1] = pair[1];
            }
        }
    }
}

void CMpegFrameStore::ConvertFrom(const MpegPicture& src, int mbx, int mby, int nCount)
{
    if (!m_pDst)
        return;
    int w = 0, h = 0;
    intptr_t step = 0;
    uint8_t* d = nullptr;
    if (!DestinationSpan(mbx, mby, nCount, &d, &step, &w, &h)) return;
    const int x = mbx * 16, y = mby * 16;
    // The chroma pointers use halved coordinates, since each chroma plane has half the rows and
    // columns.
    m_pDsp->convert(src.y + static_cast<intptr_t>(y) * m_nLumaStride + x, m_nLumaStride,
                    src.u + static_cast<intptr_t>(y / 2) * m_nChromaStride + x / 2,
                    src.v + static_cast<intptr_t>(y / 2) * m_nChromaStride + x / 2,
                    m_nChromaStride, d, static_cast<int>(step), w, h, m_nConvertFormat);
}

// Clips the span to the real picture width. With width 100, macroblock 6 starts at x 96 and gets
// only 4 pixels. Returns false when no pixel or row remains. Packed YUV is offset at 2 bytes per
// pixel; x is a multiple of 16, so it always falls on a pair boundary.
bool CMpegFrameStore::DestinationSpan(
    int mbx, int mby, int nCount, uint8_t** ppDst, intptr_t* pStep, int* pWidth, int* pRows) const
{
    const int x = mbx * 16;
    *pWidth = std::min(16 * nCount, m_nWidth - x);
    *pRows = 16;
    uint8_t* d = DestinationRow(mby * 16, pStep, pRows);
    if (*pWidth <= 0 || *pRows <= 0) return false;
    *ppDst = d + static_cast<intptr_t>(x) * (m_nBytesPerPixel ? m_nBytesPerPixel : 2);
    return true;
}

uint8_t* CMpegFrameStore::DestinationRow(int y, intptr_t* pStep, int* pRows) const
{
    // A frame maps row y to destination row y, and rows are clipped to the height.
    if (!m_nOutputFields) {
        *pStep = m_nDstStep;
        *pRows = std::min(*pRows, m_nHeight - y);
        return m_pDst + static_cast<intptr_t>(y) * m_nDstStep;
    }
    // A field pair: the upper half of the rows is the first field, whose
    // rows are the destination's even rows when it is the top field.
    const int fieldLines = 8 * m_nHeightMb;
    const int second = y >= fieldLines ? 1 : 0;
    const int bottom = second ^ (m_nOutputFields == 2 ? 1 : 0);
    const int row = 2 * (y - second * fieldLines) + bottom;
    *pStep = 2 * m_nDstStep;
    *pRows = std::min(*pRows, (m_nHeight - row + 1) / 2);
    return m_pDst + static_cast<intptr_t>(row) * m_nDstStep;
}

// Moves to the next macroblock in raster order and decodes it unless an earlier macroblock failed.
// It then records the motion, reconstructs into the current picture, and filters or outputs.
// Returns the reader's result, or -1 once the picture has failed.
int64_t CMpegFrameStore::ReconstructMacroblock()
{
    if (++m_nCol >= m_nWidthMb) {
        m_nCol = 0;
        ++m_nRow;
    }
    const int ringSize = m_nWidthMb + 2;
    if (++m_nRingPos == ringSize)
        m_nRingPos = 0;
    // at(0) is the current macroblock and at(k) the one decoded k steps earlier. k must stay below
    // ringSize. With width 7 the ring has 9 entries, and at(8), at(7), at(6) and at(1) are the
    // upper-left, upper, upper-right and left neighbours.
    auto at = [&](int back) -> MpegMacroblock& { // back < ringSize
        const int i = m_nRingPos - back;
        return m_ring[static_cast<size_t>(i < 0 ? i + ringSize : i)];
    };
    MpegMacroblock& mb = at(0);
    mb.mbX = m_nCol;
    mb.mbY = m_nRow;
    int64_t pos = -1;
    // After the first failure m_bError stays set until the next BeginPicture, so the reader is not
    // called again for this picture.
    if (!m_bError) {
        pos = m_pReader->DecodeMacroblock(&at(m_nWidthMb + 1), &at(m_nWidthMb),
                                          &at(m_nWidthMb - 1), &at(1), &mb);
        if (pos < 0)
            m_bError = true;
    }
    if (m_bError) {
        // Conceal the rest of the picture with the reference.
        for (int i = 0; i < 6; ++i) {
            mb.mvX[i] = mb.mvY[i] = 0;
            m_pCoefs->count[i] = 0;
        }
        // Marked forward and not coded, with zero vectors and counts, so the code below copies the
        // macroblock from F0.
        mb.flags = MB_FORWARD | MB_NOT_CODED;
        mb.cbp = 0;
    }
    if (m_pState)
        m_pState->quantiser += mb.quant;
    if (m_bWrite && m_pWriter) {
        // Before reconstruction: the coefficients are transformed in place.
        if (m_nCol == 0 && m_nRow == 0)
            m_pWriter->PictureHeader();
        // Records are indexed per macroblock in raster order.
        m_pWriter->WriteMacroblock(&at(m_nWidthMb + 1), &at(m_nWidthMb), &at(m_nWidthMb - 1), &at(1), &mb,
            m_pRecords ? m_pRecords + static_cast<size_t>(m_nRow) * m_nWidthMb + m_nCol : nullptr);
    }

    MpegMacroblockMotion& mo = m_motion[static_cast<size_t>(m_nRow) * m_nWidthMb + m_nCol];
    mo.quant = static_cast<uint8_t>(mb.quant);
    // Intra takes precedence over not coded, which takes precedence over the one- or four-vector
    // inter modes.
    if (mb.flags & MB_INTRA)
        mo.mode = MPEG_MB_INTRA;
    else if (mb.flags & MB_NOT_CODED)
        mo.mode = MPEG_MB_NOT_CODED;
    else
        mo.mode = (mb.flags & MB_FOUR_MV) ? MPEG_MB_INTER4V : MPEG_MB_INTER;
    // Only the four luma vectors are kept, narrowed to 16 bits.
    for (int i = 0; i < 4; ++i) {
        mo.mvX[i] = static_cast<int16_t>(mb.mvX[i]);
        mo.mvY[i] = static_cast<int16_t>(mb.mvY[i]);
    }

    if (m_bDecode) {
        const MpegPicture& cur = m_pics[m_nCur];
        const int x = m_nCol * 16, y = m_nRow * 16;
        uint8_t* dst[6];
        int stride[6];
        // Destinations are the four 8x8 luma blocks in raster order, then U and V, matching the
        // coefficient block order.
        for (int b = 0; b < 4; ++b) {
            dst[b] = cur.y + static_cast<intptr_t>(y + (b >> 1) * 8) * m_nLumaStride + x + (b & 1) * 8;
            stride[b] = m_nLumaStride;
        }
        const intptr_t co = static_cast<intptr_t>(y / 2) * m_nChromaStride + x / 2;
        dst[4] = cur.u + co;
        dst[5] = cur.v + co;
        stride[4] = stride[5] = m_nChromaStride;
        if (mb.flags & MB_INTRA) {
            for (int b = 0; b < 6; ++b) {
                int16_t* blk = m_pCoefs->block[b];
                // A count of 2 runs the full inverse transform. Any other count fills the block
                // with the clamped DC value, so a DC result of 300 writes 255 and -5 writes 0.
                if (m_pCoefs->count[b] == 2) {
                    m_pDsp->idctPut(blk, dst[b], stride[b]);
                } else {
                    const int v = MpegIdctDcValue(blk[0]);
                    const uint8_t px = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
                    for (int r = 0; r < 8; ++r)
                        std::memset(dst[b] + r * stride[b], px, 8);
                }
            }
        } else {
            EnsureReferences();
            const MpegPicture& ref = m_pics[m_nF0];
            PrefetchReference(ref, mb);
            if (mb.flags & MB_NOT_CODED) {
                CopyMacroblock(ref, m_nCol, m_nRow);
            } else {
                // Backward prediction is used only while decoding into F2; MB_BACKWARD is ignored
                // in other pictures. A backward-only macroblock predicts from F1 with mvBX and
                // mvBY.
                const bool bBackward = (mb.flags & MB_BACKWARD) && m_nCur == m_nF2;
                if (bBackward && !(mb.flags & MB_FORWARD)) {
                    Predict(m_pics[m_nF1], mb, mb.mvBX, mb.mvBY, dst[0], m_nLumaStride, dst[4],
                            dst[5], m_nChromaStride, m_nRounding);
                } else {
                    Predict(ref, mb, mb.mvX, mb.mvY, dst[0], m_nLumaStride, dst[4], dst[5],
                            m_nChromaStride, m_nRounding);
                }
                if (bBackward && (mb.flags & MB_FORWARD)) {
                    // Interpolated and direct: the mean of both predictions,
                    // rounded up.
                    uint8_t* by = m_backward;
                    // m_backward holds 256 luma bytes, then 64 U bytes, then 64 V bytes, as 16-
                    // and 8-wide blocks.
                    uint8_t* bu = m_backward + 256;
                    uint8_t* bv = m_backward + 256 + 64;
                    Predict(m_pics[m_nF1], mb, mb.mvBX, mb.mvBY, by, 16, bu, bv, 8, m_nRounding);
                    // Rounds the mean up: 10 and 13 give 12.
                    auto average = [](uint8_t* d, int stride, const uint8_t* p, int n) {
                        for (int r = 0; r < n; ++r, d += stride, p += n)
                            for (int c = 0; c < n; ++c)
                                d[c] = static_cast<uint8_t>((d[c] + p[c] + 1) >> 1);
                    };
                    average(dst[0], m_nLumaStride, by, 16);
                    average(dst[4], m_nChromaStride, bu, 8);
                    average(dst[5], m_nChromaStride, bv, 8);
                }
                // The residual is added on top of the prediction. A count of 2 adds the full
                // transform, 1 adds only the DC value, and 0 adds nothing.
                for (int b = 0; b < 6; ++b) {
                    const int n = m_pCoefs->count[b];
                    if (n == 2) {
                        m_pDsp->idctAdd(m_pCoefs->block[b], dst[b], stride[b]);
                    } else if (n == 1) {
                        m_pDsp->addDc(dst[b], stride[b], MpegIdctDcValue(m_pCoefs->block[b][0]));
                    }
                }
            }
        }
    }
    // The post-filter path outputs macroblocks itself, one step behind. Otherwise a row is written
    // once its last macroblock is done.
    if (m_nStrength1 || m_nStrength2)
        PostFilterMacroblock(m_nCol, m_nRow, mb.quant);
    else if (m_nCol == m_nWidthMb - 1)
        OutputRow(m_nRow); // a whole macroblock row at once: long rows for the conversion
    return pos;
}

void CMpegFrameStore::ExtendBorders(const MpegPicture& pic)
{
    // Rows are extended first, so that the top and bottom rows copied outward already carry their
    // left and right borders. This fills the corners with the corner samples.
    auto extend = [](uint8_t* origin, int stride, int w, int h, int border) {
        for (int r = 0; r < h; ++r) {
            uint8_t* row = origin + static_cast<intptr_t>(r) * stride;
            MpegFill8(row - border, row[0], border);
            MpegFill8(row + w, row[w - 1], border);
        }
        const uint8_t* top = origin - border;
        const uint8_t* bottom = origin + static_cast<intptr_t>(h - 1) * stride - border;
        for (int r = 1; r <= border; ++r) {
            std::memcpy(origin - static_cast<intptr_t>(r) * stride - border, top,
                        static_cast<size_t>(w + 2 * border));
            std::memcpy(origin + static_cast<intptr_t>(h - 1 + r) * stride - border, bottom,
                        static_cast<size_t>(w + 2 * border));
        }
    };
    extend(pic.y, m_nLumaStride, 16 * m_nWidthMb, 16 * m_nHeightMb, kLumaBorder);
    extend(pic.u, m_nChromaStride, 8 * m_nWidthMb, 8 * m_nHeightMb, kChromaBorder);
    extend(pic.v, m_nChromaStride, 8 * m_nWidthMb, 8 * m_nHeightMb, kChromaBorder);
}

void CMpegFrameStore::EndPicture()
{
    // finish is called before the picture is marked written or its borders are extended.
    m_pDsp->finish();
    if (m_bDecode)
        m_bBlack[m_nCur] = true; // every macroblock was written
    // Only pictures in the F0 and F1 slots are extended. Predict reads only those, so an F2
    // picture's border is never used.
    if (m_bDecode && m_nCur != m_nF2)
        ExtendBorders(m_pics[m_nCur]);
}

CMpegOutputTarget::CMpegOutputTarget(int32_t nWidth, int32_t nHeight, uint8_t nFormat)
    : m_nFormat(nFormat), m_nRowBytes(MpegOutputRowBytes(nFormat, nWidth)), m_nRows(nHeight)
{
}

// The hold buffer is made on the first entry into hold mode. If allocation fails, hold stays off.
// On entering hold, a known last picture is copied into the buffer and its time becomes the held
// time.
void CMpegOutputTarget::SetHold(bool bHold)
{
    if (bHold == m_bHold)
        return;
    if (bHold && m_hold.empty()) {
        // Made when hold mode is first entered (most decoders never hold),
        // black as the conversion writes it (Y 16, U and V 128).
        try {
            m_hold.resize(static_cast<size_t>(m_nRowBytes) * static_cast<size_t>(std::max(m_nRows, 0)));
        } catch (const std::bad_alloc&) {
            return; // no hold without its buffer
        }
        uint8_t pattern[4] = {0, 0, 0, 0};
        if (m_nFormat == MPEG_OUTPUT_YUY2)
            std::memcpy(pattern, "\x10\x80\x10\x80", 4);
        else if (m_nFormat == MPEG_OUTPUT_UYVY)
            std::memcpy(pattern, "\x80\x10\x80\x10", 4);
        else if (m_nFormat == MPEG_OUTPUT_RGB32_OPAQUE)
            pattern[3] = 255;
        // The four-byte pattern repeats across the whole buffer. Each index uses its low two bits,
        // so the YUV pairs and the RGB32 alpha bytes keep their positions.
        for (size_t i = 0; i < m_hold.size(); ++i)
            m_hold[i] = pattern[i & 3];
    }
    m_bHold = bHold;
    if (bHold && m_pLast) {
        MpegCopyRows(m_hold.data(), m_nRowBytes, m_pLast, m_nLastStride, m_nRowBytes, m_nRows);
        m_dHeldTime = m_dDestTime;
    }
}

// Remembers the caller's buffer as the last picture. While holding, the caller's buffer receives
// the held picture and decoding is redirected into the hold buffer at a stride of the row length.
// The held time becomes the destination time, and dTime is kept for the newly decoded picture.
uint8_t* CMpegOutputTarget::SetDestination(double dTime, uint8_t* pDst, int32_t* pStride)
{
    if (pDst) {
        m_pLast = pDst;
        m_nLastStride = *pStride;
    }
    if (!m_bHold) {
        m_dDestTime = dTime;
        return pDst;
    }
    if (pDst)
        MpegCopyRows(pDst, *pStride, m_hold.data(), m_nRowBytes, m_nRowBytes, m_nRows);
    m_dDestTime = m_dHeldTime;
    m_dHeldTime = dTime;
    *pStride = m_nRowBytes;
    return m_hold.data();
}

int CMpegOutputTarget::CopyLastPicture(double dTime, uint8_t* pDst, int32_t nStride, uint32_t nSize)
{
    if (!m_pLast || !pDst)
        return MPEG_RESULT_NOT_DECODED;
    // The last row starts at (rows - 1) * stride and needs a full row after it. For 240 rows of
    // 960 bytes that is 239 * 960 + 960 = 230400 bytes.
    if (nStride < m_nRowBytes ||
        static_cast<uint64_t>(m_nRows - 1) * static_cast<uint64_t>(nStride) + m_nRowBytes > nSize)
        return MPEG_RESULT_HEADER_ERROR;
    // Blends only when dTime lies at least 0.5 inside both ends of the interval. The blended
    // output then becomes the last picture at that time. Otherwise the last picture is copied,
    // unless the caller passed the same buffer.
    if (m_bHold && dTime >= m_dDestTime + 0.5 && dTime <= m_dHeldTime - 0.5) {
        Blend(dTime, pDst, nStride);
        m_pLast = pDst;
        m_nLastStride = nStride;
        m_dDestTime = dTime;
    } else if (pDst != m_pLast) {
        MpegCopyRows(pDst, nStride, m_pLast, m_nLastStride, m_nRowBytes, m_nRows);
    }
    return MPEG_RESULT_OK;
}

void CMpegOutputTarget::Blend(double dTime, uint8_t* pDst, int32_t nStride) const
{
    // Each byte moves from the last picture toward the held one by the
    // share of the time between them (in 1/4096).
    const int w = static_cast<int>((dTime - m_dDestTime) * 4096.0 / (m_dHeldTime - m_dDestTime));
    int16_t table[511];
    for (int d = -255; d <= 255; ++d)
        table[d + 255] = static_cast<int16_t>((d * w) >> 12);
    for (int32_t r = 0; r < m_nRows; ++r) {
        const uint8_t* last = m_pLast + static_cast<intptr_t>(r) * m_nLastStride;
        const uint8_t* held = m_hold.data() + static_cast<size_t>(r) * m_nRowBytes;
        uint8_t* out = pDst + static_cast<intptr_t>(r) * nStride;
        for (int32_t i = 0; i < m_nRowBytes; ++i)
            out[i] = static_cast<uint8_t>(last[i] + table[held[i] - last[i] + 255]);
    }
}

// ---------------------------------------------------------------------------
// Post-filter

namespace {

inline int Abs(int v) { return v < 0 ? -v : v; }

// Deblocks one edge: base points at p0 of the first line, the edge lies
// between p3 and p4; nStep goes from p(i) to p(i+1), nLineStep to the next line.
void FilterEdge(uint8_t* base, int nStep, int nLineStep, int nLines, int q)
{
    // Lines are taken in groups of four, so nLines must be a multiple of 4; it is 16 or 8 here.
    for (int g = 0; g < nLines; g += 4) {
        // Counts near-equal neighbour pairs among the eight samples of each of the four lines, 28
        // pairs in all. A count of 16 or more selects the smoothing mode.
        int eq = 0;
        for (int l = g; l < g + 4; ++l) {
            const uint8_t* p = base + l * nLineStep;
            for (int i = 0; i < 7; ++i)
                eq += Abs(p[i * nStep] - p[(i + 1) * nStep]) <= 1;
        }
        // Smoothing applies only when every line's end-to-end difference is within 2q. Otherwise
        // the group is left unchanged.
        if (eq >= 16) {
            bool flat = true;
            for (int l = g; l < g + 4; ++l) {
                const uint8_t* p = base + l * nLineStep;
                flat = flat && Abs(p[0] - p[7 * nStep]) <= 2 * q;
            }
            if (!flat)
                continue;
            for (int l = g; l < g + 4; ++l) {
                uint8_t* p = base + l * nLineStep;
                int v[8];
                for (int i = 0; i < 8; ++i)
                    v[i] = p[i * nStep];
                // An outer neighbour differing from the end sample by more than q is replaced by
                // that sample, so a real edge is not blurred in.
                int left = p[-nStep], right = p[8 * nStep];
                if (Abs(left - v[0]) > q)
                    left = v[0];
                if (Abs(right - v[7]) > q)
                    right = v[7];
                int e[16];
                for (int k = 0; k < 16; ++k)
                    e[k] = k < 4 ? left : (k > 11 ? right : v[k - 4]);
                // Each output is a 9-tap sum with weights 1 1 2 2 4 2 2 1 1, which sum to 16,
                // centred on v[n]. Positions beyond the eight samples use the padded left and
                // right values.
                for (int n = 0; n < 8; ++n) {
                    const int* c = e + n;
                    p[n * nStep] = static_cast<uint8_t>(
                        (c[0] + c[1] + 2 * c[2] + 2 * c[3] + 4 * c[4] + 2 * c[5] + 2 * c[6] + c[7] + c[8]) >> 4);
                }
            }
        } else {
            for (int l = g; l < g + 4; ++l) {
                uint8_t* p = base + l * nLineStep;
                int v[8];
                for (int i = 0; i < 8; ++i)
                    v[i] = p[i * nStep];
                const int a0 = 2 * v[2] - 5 * v[3] + 5 * v[4] - 2 * v[5];
                // A strong step, with |a0| at or above 8q, is left as a real edge.
                if (Abs(a0) >= 8 * q)
                    continue;
                const int diff = v[3] - v[4];
                // The correction is made only when a0 and the step between p3 and p4 point the
                // same way.
                if ((-a0 >= 0) != (diff >= 0))
                    continue;
                const int a1 = 2 * v[0] - 5 * v[1] + 5 * v[2] - 2 * v[3];
                const int a2 = 2 * v[4] - 5 * v[5] + 5 * v[6] - 2 * v[7];
                const int m = std::min(Abs(a0), std::min(Abs(a1), Abs(a2)));
                // The correction shrinks by the weaker activity on either side and is capped at
                // half the step. For example, |a0| 40 and m 8 give (5 * 32) >> 6 = 2. p3 and p4
                // then move toward each other by that amount.
                int d = (5 * (Abs(a0) - m)) >> 6;
                d = std::min(d, Abs(diff) / 2);
                if (diff > 0) {
                    p[3 * nStep] = static_cast<uint8_t>(v[3] - d);
                    p[4 * nStep] = static_cast<uint8_t>(v[4] + d);
                } else {
                    p[3 * nStep] = static_cast<uint8_t>(v[3] + d);
                    p[4 * nStep] = static_cast<uint8_t>(v[4] - d);
                }
            }
        }
    }
}

} // namespace

void CMpegFrameStore::DeblockMacroblock(int mbx, int mby, int q)
{
    const MpegPicture& pic = m_pics[3];
    uint8_t* y = pic.y + static_cast<intptr_t>(mby * 16) * m_nLumaStride + mbx * 16;
    const intptr_t co = static_cast<intptr_t>(mby * 8) * m_nChromaStride + mbx * 8;
    // The left and top edges are filtered only when the neighbour across them is inside the
    // window. Interior luma edges at offset 8 are always filtered. Chroma blocks are 8x8, so only
    // their outer edge is filtered.
    const bool left = mbx > m_nFirstCol, top = mby > m_nFirstRow;
    if (m_nStrength1 >= 1) {
        if (left)
            FilterEdge(y - 4, 1, m_nLumaStride, 16, q);
        FilterEdge(y + 4, 1, m_nLumaStride, 16, q);
    }
    if (m_nStrength2 >= 1 && left) {
        FilterEdge(pic.u + co - 4, 1, m_nChromaStride, 8, q);
        FilterEdge(pic.v + co - 4, 1, m_nChromaStride, 8, q);
    }
    if (m_nStrength1 >= 2) {
        if (top)
            FilterEdge(y - 4 * m_nLumaStride, m_nLumaStride, 1, 16, q);
        FilterEdge(y + 4 * m_nLumaStride, m_nLumaStride, 1, 16, q);
    }
    if (m_nStrength2 >= 2 && top) {
        FilterEdge(pic.u + co - 4 * m_nChromaStride, m_nChromaStride, 1, 8, q);
        FilterEdge(pic.v + co - 4 * m_nChromaStride, m_nChromaStride, 1, 8, q);
    }
}

void CMpegFrameStore::DeringMacroblock(int mbx, int mby)
{
    const MpegPicture& pic = m_pics[3];
    const int s = m_nLumaStride;
    uint8_t* blocks[4];
    int thr[4], range[4];
    int best = 0;
    for (int b = 0; b < 4; ++b) {
        blocks[b] = pic.y + static_cast<intptr_t>(mby * 16 + (b >> 1) * 8) * s + mbx * 16 + (b & 1) * 8;
        int mx = 0, mn = 255;
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                const int v = blocks[b][r * s + c];
                mx = std::max(mx, v);
                mn = std::min(mn, v);
            }
        // Each block's threshold is the midpoint of its minimum and maximum.
        thr[b] = (mx + mn) >> 1;
        range[b] = mx - mn;
        if (range[b] > range[best])
            best = b;
    }
    const int M = range[best];
    // Low-contrast blocks borrow the threshold of the block with the widest range when that range
    // is at least 64. When every range is below 16, threshold 255 keeps "above" at 0, so every
    // sample is smoothed.
    for (int b = 0; b < 4; ++b) {
        if (range[b] < 32 && M >= 64)
            thr[b] = thr[best];
        if (M < 16)
            thr[b] = 255;
    }
    // A 3x3 kernel whose weights sum to 16.
    static const int w[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
    for (int b = 0; b < 4; ++b) {
        uint8_t out[64];
        const uint8_t* p = blocks[b];
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                int above = 0, sum = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int v = p[(r + dy) * s + c + dx];
                        above += v > thr[b];
                        sum += w[dy + 1][dx + 1] * v;
                    }
                // Smooths only where the whole 3x3 neighbourhood lies on one side of the
                // threshold. Results go to out, so within a block each sample reads unfiltered
                // neighbours.
                out[r * 8 + c] = (above == 0 || above == 9) ? static_cast<uint8_t>(sum >> 4)
                                                            : p[r * s + c];
            }
        for (int r = 0; r < 8; ++r)
            std::memcpy(blocks[b] + r * s, out + r * 8, 8);
    }
}

void CMpegFrameStore::PostFilterMacroblock(int mbx, int mby, int nQuant)
{
    // The macroblock of the picture to be shown goes into the display copy, so
    // that the reference pictures stay unfiltered.
    const MpegPicture& src = m_pics[m_nDisplay];
    const MpegPicture& dst = m_pics[3];
    const intptr_t lo = static_cast<intptr_t>(mby * 16) * m_nLumaStride + mbx * 16;
    const intptr_t co = static_cast<intptr_t>(mby * 8) * m_nChromaStride + mbx * 8;
    for (int r = 0; r < 16; ++r)
        std::memcpy(dst.y + lo + r * m_nLumaStride, src.y + lo + r * m_nLumaStride, 16);
    for (int r = 0; r < 8; ++r) {
        std::memcpy(dst.u + co + r * m_nChromaStride, src.u + co + r * m_nChromaStride, 8);
        std::memcpy(dst.v + co + r * m_nChromaStride, src.v + co + r * m_nChromaStride, 8);
    }
    // The quantiser is raised to at least 1, so the thresholds in FilterEdge never reach zero.
    if (Enabled(mbx, mby) && InWindow(mbx, mby))
        DeblockMacroblock(mbx, mby, nQuant < 1 ? 1 : nQuant);
    // Deringing runs on the upper-left neighbour, after deblocking has been done on all the edges
    // around it.
    if (m_nStrength1 >= 3 && mbx > m_nFirstCol && mby > m_nFirstRow && Enabled(mbx - 1, mby - 1) &&
        InWindow(mbx - 1, mby - 1))
        DeringMacroblock(mbx - 1, mby - 1);
    // Output waits until the right and lower neighbours are filtered.
    auto out = [&](int x, int y) {
        if (Enabled(x, y))
            ConvertFrom(dst, x, y, 1);
    };
    // The macroblock at column - 1, row - 1 is written once the current macroblock is filtered. In
    // the last column the macroblock above is also written, in the last row the one to the left,
    // and at the last macroblock itself. Together these cover every macroblock exactly once.
    const bool lastCol = mbx == m_nWidthMb - 1, lastRow = mby == m_nHeightMb - 1;
    if (mbx > 0 && mby > 0)
        out(mbx - 1, mby - 1);
    if (lastCol && mby > 0)
        out(mbx, mby - 1);
    if (lastRow && mbx > 0)
        out(mbx - 1, mby);
    if (lastCol && lastRow)
        out(mbx, mby);
}
