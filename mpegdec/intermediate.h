// The library's intermediate format: the decoded syntax of any input stream
// in fixed-length fields and one code table, written by the back end of
// output types 6, 7 and 9 to 255 and read by the reader of stream types 5 and
// up. The stream records the type of the stream it was made from (its inner
// type), which decides how DC values and chroma vectors are carried.
//
// Records (big-endian, offsets from the start code):
//   F2 sequence record: structure, streamType | 0x40, groupMode, widthMb (32),
//      heightMb (32), frameRate x 1001 (32), paramA, paramB, groupParam,
//      flagC, hasMatrices, then both matrices (raster) when set: 24 or 152 bytes.
//   F1 group record: the same fields up to flagC, a flags byte (bit 0
//      matrices, bit 1 text), the matrices, the text (10-byte head after 0xFF,
//      then up to its zero) padded with zeros to a multiple of 4 bytes.
//   F0 picture header (12 bytes): coding type, 29-bit picture count (twice
//      the time when structure is not 0), the three reader values.
//   Macroblock records in raster order, each padded with 1 bits to 32 bits.
#pragma once

#include <cstdint>

#include "mpegdec/mpegstreamreader.h"

class CIntermediateStreamWriter : public CMpegStreamWriter {
public:
    CIntermediateStreamWriter(MpegStreamSettings* pSettings, MpegPictureState* pState,
                              MpegBlockCoefficients* pCoefs, int nOutputType);
    int WriteSequenceHeader() override;
    // Before every I picture: the sequence record again (so that each group
    // reads on its own), then the group record.
    int WriteGroupHeader(const char* pText128) override;
    int WritePictureHeader() override;
    int WriteMacroblock(const MpegMacroblock* pAboveLeft, const MpegMacroblock* pAbove,
                        const MpegMacroblock* pAboveRight, const MpegMacroblock* pLeft,
                        const MpegMacroblock* pMb, MacroblockOutputRecord* pRecord) override;
    bool WritesFillerPictures() const override { return true; }

private:
    void WriteFields();
    void WriteMatrices(); // both, raster order
    int InnerType() const { return m_pSettings ? (m_pSettings->streamType & 0x3F) : 0; }
    int m_nCodingType = 0;
};

class CIntermediateStreamReader : public CMpegStreamReader {
public:
    CIntermediateStreamReader(MpegStreamSettings* pSettings, MpegPictureState* pState,
                              MpegBlockCoefficients* pCoefs);
    int ParseSequenceHeader(int64_t* pPos) override;
    int ParseGroupHeader(int64_t* pPos, char* pText128) override;
    int ParsePictureHeader(int64_t* pPos) override;
    int64_t DecodeMacroblock(const MpegMacroblock* pAboveLeft, const MpegMacroblock* pAbove,
                             const MpegMacroblock* pAboveRight, const MpegMacroblock* pLeft,
                             MpegMacroblock* pMb) override;
    int GetRoundingType() const override;
    void GetPictureSize(int32_t* pWidth, int32_t* pHeight) const override
    {
        *pWidth = m_nWidthMb * 16;
        *pHeight = m_nHeightMb * 16;
    }
    bool LayerRefused() const override { return m_bRefused; }
    void LockPictureSize(int32_t nWidth, int32_t nHeight) override
    {
        m_nLockedWidth = nWidth;
        m_nLockedHeight = nHeight;
    }
    int InnerType() const { return m_nInnerType; }

private:
    // The F2 (nCode 0xF2) or F1 record.
    int ParseRecord(uint32_t nCode, int64_t* pPos, char* pText128);
    // The fields common to both sequence records (structure ... flagC); false
    // when a value is out of range (the settings are then unchanged).
    bool ReadFields(MpegStreamSettings* pOut);
    bool ReadMatrices(MpegStreamSettings* pOut);
    // Reads one block's codes; bStore: into the coefficients (else only walks them).
    bool DecodeBlock(int nBlock, bool bIntra, int q, bool bStore);
    int m_nInnerType = 0;
    int m_nCodingType = 0;
    int32_t m_nWidthMb = 0;
    int32_t m_nHeightMb = 0;
    int32_t m_nLockedWidth = 0;
    int32_t m_nLockedHeight = 0;
    bool m_bHaveSequence = false;
    bool m_bRefused = false;
};
