// Re-encoding back ends of output types 2 and 3: ITU-T H.261 and ITU-T H.263
// baseline. Coefficients are requantised with the quantiser each macroblock
// is written with (levels limited to +-127); one vector per macroblock, kept
// inside the picture and in the format's range, predicted from the vectors
// actually written. Neither format has B pictures: a B picture is refused.
#pragma once

#include <cstdint>
#include <vector>

#include "mpegdec/mpegstreamreader.h"

class CH26xStreamWriter : public CMpegStreamWriter {
public:
    int Flush() override;

    using CMpegStreamWriter::CMpegStreamWriter;

protected:
    // False (and the picture refused) for a size or picture type the format lacks.
    bool StartPicture();
    // The six blocks of the current macroblock as zigzag levels at quantiser
    // q; returns the coded block pattern (bit 5 block 0): blocks with a
    // coefficient other than an intra block's DC.
    int Levels(bool bIntra, int q, int16_t (*pLevels)[64]) const;
    // Run/level pairs of one block from position nStart of its zigzag levels;
    // pairs[i] = run << 16 | (level & 0xFFFF). Returns the number of pairs.
    static int RunLevels(const int16_t* pLevels, int nStart, uint32_t* pPairs);
    // The macroblock can be written and lies inside the picture.
    bool CanWriteInPicture(const MpegMacroblock* pMb) const
    {
        return CanWrite(pMb) && InsidePicture(pMb, m_nWidthMb, m_nHeightMb);
    }
    // A vector component's difference from its prediction, taken modulo
    // 2 * nHalf into -nHalf .. nHalf - 1: its motion code and sign.
    void PutVectorDifference(int nDiff, int nHalf);
    // The six blocks of a macroblock: an intra block's 8-bit DC, then the
    // coded blocks' coefficients.
    void WriteBlocks(const int16_t (*pLevels)[64], int nCbp, bool bIntra);
    virtual void WriteBlock(const int16_t* pLevels, bool bIntra) = 0;

    int m_nCodingType = 0;
    int32_t m_nWidthMb = 0;
    int32_t m_nHeightMb = 0;
    // Vectors as written in this picture, one per macroblock (zero for intra
    // and skipped ones): the prediction source.
    std::vector<int16_t> m_written;
};

// H.261 in the library's own variant, read back by CH261StreamReader:
// macroblocks in raster order (in CIF the groups' rows interleave), each
// group's header before its first macroblock, every coded macroblock with
// MQUANT and CBP (intra ones too).
class CH261StreamWriter : public CH26xStreamWriter {
public:
    using CH26xStreamWriter::CH26xStreamWriter;
    int WritePictureHeader() override;
    int WriteMacroblock(const MpegMacroblock* pAboveLeft, const MpegMacroblock* pAbove,
                        const MpegMacroblock* pAboveRight, const MpegMacroblock* pLeft,
                        const MpegMacroblock* pMb, MacroblockOutputRecord* pRecord) override;

private:
    void WriteBlock(const int16_t* pLevels, bool bIntra) override;
    uint8_t m_lastAddress[13] = {}; // per group number: address of the last coded macroblock
};

class CH263StreamWriter : public CH26xStreamWriter {
public:
    using CH26xStreamWriter::CH26xStreamWriter;
    int WritePictureHeader() override;
    int WriteMacroblock(const MpegMacroblock* pAboveLeft, const MpegMacroblock* pAbove,
                        const MpegMacroblock* pAboveRight, const MpegMacroblock* pLeft,
                        const MpegMacroblock* pMb, MacroblockOutputRecord* pRecord) override;
    int WriteSequenceEnd() override;

    // Rows of macroblocks per group of blocks for a picture width.
    static int RowsPerGroup(int32_t nWidthMb) { return nWidthMb <= 22 ? 1 : (nWidthMb == 44 ? 2 : 4); }

private:
    void WriteBlock(const int16_t* pLevels, bool bIntra) override;
    int m_nQuant = 1;        // PQUANT or the group's GQUANT
    int32_t m_nGroupRow = 0; // first row of the current group of blocks
};
