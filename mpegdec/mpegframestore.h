// Frame store of the decoder: the three decoded pictures (with replicated
// borders for unrestricted motion vectors), the per-macroblock context ring,
// the macroblock reconstruction and the conversion of every finished
// macroblock into the caller's destination.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mpegdec/mpegdsp.h"
#include "mpegdec/mpegstreamreader.h"

struct MpegPicture {
    uint8_t* y = nullptr; // origin of the picture inside its bordered plane
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
};

class CMpegFrameStore {
public:
    static constexpr int kLumaBorder = 32;
    static constexpr int kChromaBorder = 16;

    // nWidth/nHeight: picture size in pixels; the store holds whole macroblocks.
    CMpegFrameStore(CMpegStreamReader* pReader, MpegStreamSettings* pSettings,
                    MpegPictureState* pState, MpegBlockCoefficients* pCoefs, uint8_t nFormat,
                    int32_t nWidth, int32_t nHeight, int32_t nMaskValue, const int8_t* pMaskMap,
                    int32_t nMaskStride);
    bool IsValid() const { return m_memory != nullptr; }

    void SetWindow(int nStrength1, int nStrength2, int nFirstCol, int nLastCol, int nFirstRow,
                   int nLastRow);
    // Starts a picture: bReference swaps the reference pictures (I and P).
    void BeginPicture(bool bDecode, uint8_t* pDst, int32_t nStride, bool bReference);
    // Decodes and reconstructs the next macroblock in raster order; returns the
    // reader's position after it (or -1 after a macroblock error).
    int64_t ReconstructMacroblock();
    // Ends a decoded reference picture (replicates its borders).
    void EndPicture();

    void SetDsp(const MpegDsp* pDsp) { m_pDsp = pDsp; }
    // Re-encoding: every macroblock of the pictures begun while bWrite is set
    // goes to the writer with its output record (pRecords: one per macroblock,
    // may be NULL), the picture header before the first one.
    void SetWriter(CMpegStreamWriter* pWriter, bool bWrite, MacroblockOutputRecord* pRecords = nullptr)
    {
        m_pWriter = pWriter;
        m_bWrite = bWrite;
        m_pRecords = pRecords;
    }

    int32_t WidthMb() const { return m_nWidthMb; }
    int32_t HeightMb() const { return m_nHeightMb; }
    int32_t Width() const { return m_nWidth; }
    uint8_t Format() const { return m_nFormat; }
    int32_t Height() const { return m_nHeight; }
    const MpegMacroblockMotion* Motion() const { return m_motion.data(); }
    // The forward reference picture (black before the first picture).
    const MpegPicture& ForwardReference();
    int LumaStride() const { return m_nLumaStride; }
    int ChromaStride() const { return m_nChromaStride; }
    bool HadError() const { return m_bError; }

private:
    // Motion-compensated prediction of one macroblock from ref with the given
    // six block vectors into the luma (16x16) and chroma (8x8) destinations.
    void Predict(const MpegPicture& ref, const MpegMacroblock& mb, const int32_t* pMvX,
                 const int32_t* pMvY, uint8_t* pY, int nYStride, uint8_t* pU, uint8_t* pV,
                 int nCStride, int nRounding);
    void PredictBlock(const uint8_t* pRefPlane, int nRefStride, int nPlaneW, int nPlaneH,
                      int nBorder, int x, int y, int mvx, int mvy, int w, int h, uint8_t* pDst,
                      int nDstStride, int nRounding);
    void PredictBlockClamped(const uint8_t* pRefPlane, int nRefStride, int nPlaneW, int nPlaneH, int ix,
                             int iy, int nMode, int w, int h, uint8_t* pDst, int nDstStride, int nRounding);
    void CopyMacroblock(const MpegPicture& ref, int mbx, int mby);
    // Asks the cache for the reference samples the macroblocks ahead will read.
    void PrefetchReference(const MpegPicture& ref, const MpegMacroblock& mb) const;
    // Converts the macroblock row of the picture to be shown (its enabled
    // macroblocks) into the destination.
    void OutputRow(int mby);
    // Writes nCount macroblocks of a row as the black picture would convert.
    void OutputBlack(int mbx, int mby, int nCount);
    // Fills the references of the current picture that are still unfilled.
    void EnsureReferences();
    void ExtendBorders(const MpegPicture& pic);
    // Post-filter (deblocking and deringing) on the display copy.
    bool Enabled(int mbx, int mby) const;
    bool InWindow(int mbx, int mby) const;
    void PostFilterMacroblock(int mbx, int mby, int nQuant);
    void DeblockMacroblock(int mbx, int mby, int nQuant);
    void DeringMacroblock(int mbx, int mby);
    // The destination of picture row y and the step to the row after it (a
    // field pair's rows go to every second destination row); *pRows limits
    // a block of rows from y to what the destination holds.
    uint8_t* DestinationRow(int y, intptr_t* pStep, int* pRows) const;
    // Where nCount macroblocks of row mby from column mbx on go: the first
    // destination row, the step to the next, the width in pixels and the
    // rows the destination holds; false when nothing of them lies in it.
    bool DestinationSpan(int mbx, int mby, int nCount, uint8_t** ppDst, intptr_t* pStep, int* pWidth, int* pRows) const;
    // Converts nCount macroblocks of a row, from column mbx on.
    void ConvertFrom(const MpegPicture& src, int mbx, int mby, int nCount);

    CMpegStreamReader* m_pReader;
    MpegStreamSettings* m_pSettings;
    MpegPictureState* m_pState;
    MpegBlockCoefficients* m_pCoefs;
    const MpegDsp* m_pDsp = nullptr;
    CMpegStreamWriter* m_pWriter = nullptr;
    bool m_bWrite = false;
    MacroblockOutputRecord* m_pRecords = nullptr;
    uint8_t m_nFormat;
    int32_t m_nWidth, m_nHeight, m_nWidthMb, m_nHeightMb;
    int32_t m_nMaskValue;
    const int8_t* m_pMaskMap;
    int32_t m_nMaskStride;
    int m_nLumaStride = 0, m_nChromaStride = 0;
    void FillBlack(int nPicture);
    std::unique_ptr<uint8_t[]> m_memory;
    size_t m_nPictureBytes = 0, m_nLumaBytes = 0, m_nChromaBytes = 0;
    uint8_t* m_pPictureBase[4] = {};
    bool m_bBlack[4] = {}; // picture filled black or completely decoded
    bool m_bDisplayBlack = false; // the picture to be shown is an unfilled (black) one
    int m_pictureFields[4] = {};  // PictureFields() of the picture in each slot
    int m_nOutputFields = 0;      // that of the picture being shown
    MpegPicture m_pics[4]; // F0, F1, F2 and the post-filtered display copy
    int m_nF0 = 0, m_nF1 = 1, m_nF2 = 2, m_nCur = 1, m_nDisplay = 0;
    std::vector<MpegMacroblock> m_ring;
    int m_nRingPos = 0;
    std::vector<MpegMacroblockMotion> m_motion;
    int m_nCol = -1, m_nRow = 0;
    bool m_bDecode = false;
    int m_nRounding = 0; // VOP rounding type of the current picture
    bool m_bError = false;
    uint8_t* m_pDst = nullptr; // destination of picture row 0
    intptr_t m_nDstStep = 0;   // bytes from one destination row to the next (signed)
    int m_nBytesPerPixel = 0;  // 0: packed 4:2:2 (2 bytes per pixel, pairs)
    int m_nConvertFormat = 0;
    int m_nStrength1 = 0, m_nStrength2 = 0;
    int m_nFirstCol = 0, m_nLastCol = 0, m_nFirstRow = 0, m_nLastRow = 0;
    alignas(16) uint8_t m_edge[17 * 17 + 16];
    alignas(16) uint8_t m_backward[16 * 16 + 2 * 8 * 8]; // backward prediction of a B macroblock
};

// Bytes a destination row needs for a picture width in an output format
// (0 for formats that write nothing).
int32_t MpegOutputRowBytes(uint8_t nFormat, int32_t nWidth);

// Output target: remembers the last destination and copies its picture. In
// hold mode each picture is built in a buffer of its own and reaches the
// caller's destination one picture later, so that a picture between the two
// can be blended.
class CMpegOutputTarget {
public:
    CMpegOutputTarget(int32_t nWidth, int32_t nHeight, uint8_t nFormat);
    // Enters or leaves hold mode; entering it keeps the last destination's
    // picture in the hold buffer.
    void SetHold(bool bHold);
    // The destination of the picture at dTime (frame periods). Without hold
    // the picture goes to pDst; with hold pDst receives the held picture and
    // the new one is built in the hold buffer (*pStride becomes its stride).
    uint8_t* SetDestination(double dTime, uint8_t* pDst, int32_t* pStride);
    // Copies the last destination's picture into pDst (nSize bytes). With
    // hold and a time at least half a period after the destination's picture
    // and before the held one, the two are blended by the time instead.
    int CopyLastPicture(double dTime, uint8_t* pDst, int32_t nStride, uint32_t nSize);
    double DestinationTime() const { return m_dDestTime; }
    uint8_t* LastDestination() const { return m_pLast; }

private:
    void Blend(double dTime, uint8_t* pDst, int32_t nStride) const;

    uint8_t m_nFormat;
    int32_t m_nRowBytes;
    int32_t m_nRows;
    bool m_bHold = false;
    double m_dDestTime = 0.0;
    double m_dHeldTime = 0.0;
    uint8_t* m_pLast = nullptr;
    int32_t m_nLastStride = 0;
    std::vector<uint8_t> m_hold; // rows x row bytes, allocated with the target
};
