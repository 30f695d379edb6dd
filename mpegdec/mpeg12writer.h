// Re-encoding back end of output type 0: MPEG-1 video (ISO/IEC 11172-2).
// Every decoded macroblock is coded again with MPEG-1's tables: the same
// picture types, quantisers and vectors (one per macroblock, kept inside the
// picture), coefficients requantised for MPEG-1's inverse quantisation with a
// flat intra matrix.
#pragma once

#include <cstdint>

#include "mpegdec/mpegstreamreader.h"

class CMpeg1StreamWriter : public CMpegStreamWriter {
public:
    CMpeg1StreamWriter(MpegStreamSettings* pSettings, MpegPictureState* pState,
                       MpegBlockCoefficients* pCoefs, int nOutputType);
    int WriteSequenceHeader() override;
    // Repeats the sequence header, then the group header (every intra picture).
    int WriteGroupHeader(const char* pText128) override;
    int WritePictureHeader() override;
    int WriteMacroblock(const MpegMacroblock* pAboveLeft, const MpegMacroblock* pAbove,
                        const MpegMacroblock* pAboveRight, const MpegMacroblock* pLeft,
                        const MpegMacroblock* pMb, MacroblockOutputRecord* pRecord) override;
    int Flush() override;
    int WriteSequenceEnd() override;

    static constexpr int kFcode = 7; // vectors up to +-512 samples

private:
    void PutCode(const char* pBits);
    void StartCode(uint32_t nCode);
    void WriteVector(int nValue, int* pPred);
    void WriteBlock(const int16_t* pLevels, bool bIntra, int nBlock);
    void ClampVector(int mbx, int mby, int* pX, int* pY) const;

    int m_nCodingType = 0;
    int m_nQuant = 1;
    int m_dcPred[3] = {128, 128, 128};
    int m_pmv[2][2] = {};
    double m_dGroupBase = 0.0;
};
