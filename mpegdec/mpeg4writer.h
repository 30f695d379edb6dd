// Re-encoding back end of output type 4: MPEG-4 visual (ISO/IEC 14496-2).
//
// Every decoded macroblock is coded again with the same type, quantiser,
// vectors and coefficients: the levels are recovered from the dequantised
// coefficients at the quantiser written (exactly, when the quantiser could be
// followed). Two syntaxes for P and B pictures: the standard one, and the
// library's private one (settings modeFlag bit 1), whose B macroblocks carry
// a direction code in front of the P-VOP header and no co-located skipping.
#pragma once

#include <cstdint>
#include <vector>

#include "mpegdec/mpegstreamreader.h"

// modeFlag bits: bit 0 the syntax of the stream read (set by the reader from
// the stream's parameter record), bit 1 asks the MPEG-4 back end for the
// private syntax.
enum : uint8_t {
    MPEG4_MODE_READ_PRIVATE = 0x01,
    MPEG4_MODE_WRITE_PRIVATE = 0x02,
};

// MPEG-4 inverse quantisation of one level at raster position nPos (without
// the mismatch control): the H.263 rule without a matrix, else the matrix rule.
int Mpeg4DequantiseLevel(int nLevel, int nPos, bool bIntra, int q, const uint8_t* pMatrix);
// The level whose inverse quantisation gives v (the nearest one when none
// does; at position 63 the mismatch control's flipped last bit also counts).
int Mpeg4Requantise(int v, int nPos, bool bIntra, int q, const uint8_t* pMatrix);

class CMpeg4StreamWriter : public CMpegStreamWriter {
public:
    CMpeg4StreamWriter(MpegStreamSettings* pSettings, MpegPictureState* pState,
                       MpegBlockCoefficients* pCoefs, int nOutputType);
    // Visual object sequence, visual object, video object and its layer.
    int WriteSequenceHeader() override;
    // The sequence headers again, the group of VOPs and its user data.
    int WriteGroupHeader(const char* pText128) override;
    int WritePictureHeader() override;
    int WriteMacroblock(const MpegMacroblock* pAboveLeft, const MpegMacroblock* pAbove,
                        const MpegMacroblock* pAboveRight, const MpegMacroblock* pLeft,
                        const MpegMacroblock* pMb, MacroblockOutputRecord* pRecord) override;
    int Flush() override;
    int WriteSequenceEnd() override;
    bool WritesFillerPictures() const override { return true; }

    static constexpr int kFcode = 7;          // vectors up to +-1024 samples
    static constexpr int kTimeResolution = 30000;

protected:
    bool PrivateSyntax() const
    {
        return m_pSettings && (m_pSettings->modeFlag & MPEG4_MODE_WRITE_PRIVATE);
    }
    void StartCode(uint32_t nCode);
    void NextStartCode(); // the standard's stuffing: a 0, then 1s to the byte
    void WriteTimingAndSize();
    void WriteGroupOfVop(bool bClosed);
    int64_t Ticks() const;
    // Levels (raster order) of one block at quantiser q; false when all are 0.
    bool Levels(int nBlock, bool bIntra, int q, int16_t* pLevels) const;
    void WriteDc(int nBlock, int nDiff);
    void WriteCoefficients(const int16_t* pLevels, bool bIntra);
    void WriteVectorComponent(int nDiff, int nFcode);
    void WriteVector(int x, int y, int px, int py, int nFcode);
    // B-VOP vector of one direction (0 forward, 1 backward) from its predictor,
    // which then takes it.
    void WriteBVector(int nDirection, int x, int y);
    void WriteInterBlocks(const int16_t (*pLevels)[64], int nCbp);
    // Intra DC: prediction by the gradient rule from the values decoded so far.
    int PredictDc(int mbx, int mby, int nBlock, int q, bool* pFromAbove) const;
    void PredictVector(int mbx, int mby, int nBlock, const int* pCurX, const int* pCurY, int* pX,
                       int* pY) const;
    int WriteIntra(const MpegMacroblock* pMb);
    void WriteP(const MpegMacroblock* pMb);
    void WriteB(const MpegMacroblock* pMb);
    void WriteBPrivate(const MpegMacroblock* pMb);
    // Quantiser the header can reach from the current one (dquant +-1, +-2).
    int DquantIndex(int nTarget) const;

    int m_nCodingType = 0;
    int m_nQuant = 1;
    int m_nWidthMb = 0;
    int m_nHeightMb = 0;
    // Times in ticks of 1/30000 s: whole seconds of the time bases.
    int64_t m_llTimeBase = 0;
    int64_t m_llLastTimeBase = 0;
    int64_t m_llLastRefTicks = 0;
    int64_t m_llRefDistance = 0;
    int64_t m_llBDistance = 0;
    int m_pmv[4] = {}; // B-VOP predictors: forward x, y, backward x, y
    // Vector predictions of the macroblock being written, for its output
    // record: block 0 (x, y), block 2 (x, y) of a four-vector macroblock.
    int m_recordPred[4] = {};
    // Per macroblock of the picture being written: intra flag, decoded DC of
    // each block, the four luma vectors (prediction of later macroblocks).
    std::vector<uint8_t> m_intra;
    std::vector<int32_t> m_dc;
    std::vector<int32_t> m_mv;
    // Per macroblock of the last reference written: coded (0 = not coded) and
    // its four luma vectors (B-VOP skipping and direct mode).
    std::vector<uint8_t> m_codedMap;
    std::vector<int32_t> m_refMv;
    bool m_bHeadersWritten = false;
};

// Output type 5: a reduced layer header (no fields before its first marker
// bit) and VOPs whose macroblock headers, vectors and intra DC values are
// coded anew while the coefficient bytes are copied unchanged from the input:
// the intermediate format made from copied texture (inner type 5), whose
// reader tells where each macroblock's coefficient codes lie. Every macroblock
// is byte-aligned before its copied bytes. Only a reader made for exactly this
// layout could read the result; the library has none.
class CMpeg4TextureCopyWriter : public CMpeg4StreamWriter {
public:
    CMpeg4TextureCopyWriter(MpegStreamSettings* pSettings, MpegPictureState* pState,
                            MpegBlockCoefficients* pCoefs, int nOutputType);
    int WriteSequenceHeader() override;
    int WriteGroupHeader(const char* pText128) override;
    int WriteMacroblock(const MpegMacroblock* pAboveLeft, const MpegMacroblock* pAbove,
                        const MpegMacroblock* pAboveRight, const MpegMacroblock* pLeft,
                        const MpegMacroblock* pMb, MacroblockOutputRecord* pRecord) override;
    int Flush() override;
};
