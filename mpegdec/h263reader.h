// Reader of ITU-T H.263 baseline pictures (intra and inter pictures, group of
// blocks headers, one motion vector per macroblock).
#pragma once

#include <cstdint>

#include "mpegdec/mpegstreamreader.h"

struct Mpeg4Tables;

class CH263StreamReader : public CMpegStreamReader {
public:
    CH263StreamReader(MpegStreamSettings* pSettings, MpegPictureState* pState,
                      MpegBlockCoefficients* pCoefs);
    // Looks ahead at the picture header for the picture size; consumes nothing.
    int ParseSequenceHeader(int64_t* pPos) override;
    int ParsePictureHeader(int64_t* pPos) override;
    int ParseSequenceEnd(int64_t* pPos) override;
    int64_t DecodeMacroblock(const MpegMacroblock* pAboveLeft, const MpegMacroblock* pAbove,
                             const MpegMacroblock* pAboveRight, const MpegMacroblock* pLeft,
                             MpegMacroblock* pMb) override;
    void GetPictureSize(int32_t* pWidth, int32_t* pHeight) const override
    {
        *pWidth = m_nWidthMb * 16;
        *pHeight = m_nHeightMb * 16;
    }

    // Macroblock sizes of the 3-bit source format (0, 5, 6, 7 give 88 x 72).
    static void SourceFormatSize(int nFormat, int32_t* pWidthMb, int32_t* pHeightMb);

private:
    bool ReadGroupHeader();
    bool DecodeBlock(int nBlock, bool bIntra, MpegMacroblock* pMb);
    int ReadMvComponent(int nPred);
    int RowsPerGroup() const { return m_nWidthMb <= 22 ? 1 : (m_nWidthMb == 44 ? 2 : 4); }

    const Mpeg4Tables* m_pTables;
    int m_nCurQuant = 1;
    bool m_bGobRow = false; // this row begins a group of blocks that has a header
    int m_nCodingType = 0;
    int32_t m_nWidthMb = 0;
    int32_t m_nHeightMb = 0;
    int32_t m_nGroupStart = 0; // first macroblock of the current group (prediction bound)
};
