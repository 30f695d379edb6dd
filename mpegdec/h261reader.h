// Reader of ITU-T H.261 pictures (176 x 144 and 352 x 288) in the syntax the
// library's H.261 writer produces: group of blocks headers on byte
// boundaries before each group's first macroblock, macroblocks in raster
// order (in CIF the rows of two groups interleave), each coded macroblock
// either intra or motion-compensated, always with MQUANT and CBP.
#pragma once

#include <cstdint>
#include <span>

#include "mpegdec/mpeg12reader.h"
#include "mpegdec/mpegstreamreader.h"

// H.261's TCOEFF codes: MPEG-1's coefficient table up to its 13-bit codes
// (end of block, escape and run << 8 | level as in Mpeg12CoefficientCodes).
std::span<const Mpeg12Code> H261CoefficientCodes();

class CH261StreamReader : public CMpegStreamReader {
public:
    CH261StreamReader(MpegStreamSettings* pSettings, MpegPictureState* pState,
                      MpegBlockCoefficients* pCoefs);
    void Begin(const uint8_t* pData, uint32_t nBytes) override;
    // Reads the picture size from the first picture header and starts the
    // data again (position 0).
    int ParseSequenceHeader(int64_t* pPos) override;
    int ParsePictureHeader(int64_t* pPos) override;
    int64_t DecodeMacroblock(const MpegMacroblock* pAboveLeft, const MpegMacroblock* pAbove,
                             const MpegMacroblock* pAboveRight, const MpegMacroblock* pLeft,
                             MpegMacroblock* pMb) override;
    void GetPictureSize(int32_t* pWidth, int32_t* pHeight) const override
    {
        *pWidth = m_nWidthMb * 16;
        *pHeight = m_nHeightMb * 16;
    }

    // Group of blocks number (1..12) of a macroblock, as H.261 numbers them.
    static int GroupNumber(int mbX, int mbY) { return (mbY / 3) * 2 + mbX / 11 + 1; }

private:
    // Reads PSC, TR and PTYPE; false when the data is short or no picture starts here.
    int ReadPictureStart(int* pTr, int32_t* pWidthMb, int32_t* pHeightMb, bool* pIntra);
    bool ReadGroupHeader(int nGroup);
    bool DecodeBlock(int nBlock, bool bIntra, MpegMacroblock* pMb);

    int8_t m_nCurQuant = 1;
    bool m_bGobStart = false;
    uint8_t m_mbaCount[13];
    const uint8_t* m_pData = nullptr;
    uint32_t m_nBytes = 0;
    int32_t m_nWidthMb = 0;
    int32_t m_nHeightMb = 0;
    bool m_bFirstPicture = true;
};
