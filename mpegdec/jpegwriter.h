// Re-encoding back end of output type 8: one baseline JPEG image (4:2:0,
// Huffman tables of ITU-T T.81 Annex K) per picture, coded from the
// macroblocks' DCT coefficients as intra data.
#pragma once

#include <cstdint>

#include "mpegdec/mpegstreamreader.h"

class CJpegStreamWriter : public CMpegStreamWriter {
public:
    CJpegStreamWriter(MpegStreamSettings* pSettings, MpegPictureState* pState,
                      MpegBlockCoefficients* pCoefs, int nOutputType);
    int WriteSequenceHeader() override;
    int WritePictureHeader() override;
    int WriteMacroblock(const MpegMacroblock* pAboveLeft, const MpegMacroblock* pAbove,
                        const MpegMacroblock* pAboveRight, const MpegMacroblock* pLeft,
                        const MpegMacroblock* pMb, MacroblockOutputRecord* pRecord) override;
    int Flush() override;

    // The quantisation table of the last picture header, raster order.
    const uint16_t* QuantTable() const { return m_quant; }

private:
    struct Code {
        uint8_t len = 0;
        uint16_t bits = 0;
    };
    void WriteBlock(const int16_t* pBlock, int nComponent);
    void BuildTables();

    uint8_t m_base[64];     // base weights, raster order
    uint16_t m_quant[64];   // quantisation table written, raster order (1..255)
    Code m_dc[2][12];       // [luminance/chrominance][category]
    Code m_ac[2][256];      // [luminance/chrominance][run << 4 | size]
    int m_dcPred[3] = {};   // last DC level of Y, Cb, Cr
    bool m_bTables = false;
};
