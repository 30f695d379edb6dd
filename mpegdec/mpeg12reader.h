// Reader of MPEG-1 video (ISO/IEC 11172-2) and of MPEG-2 video (ISO/IEC
// 13818-2) main profile frame pictures: sequence, group, picture and slice
// headers with their extensions, and the macroblock layer of I, P and B
// pictures.
#pragma once

#include <cstdint>
#include <span>

#include "mpegdec/mpegstreamreader.h"

// The code tables of MPEG-1/2 video (shared by the reader and the writer): a
// code as a string of bits and its value. Coefficients: run << 8 | level (the
// sign bit follows the code); macroblock types: the MB_* flags.
struct Mpeg12Code {
    const char* bits;
    int value;
};
enum : int { kMpeg12Escape = 1000, kMpeg12EndOfBlock = 1001, kMpeg12Stuffing = 1002 };
std::span<const Mpeg12Code> Mpeg12AddressIncrementCodes();
std::span<const Mpeg12Code> Mpeg12MacroblockTypeCodes(int nCodingType);
std::span<const Mpeg12Code> Mpeg12CodedBlockPatternCodes();
std::span<const Mpeg12Code> Mpeg12DcSizeCodes(bool bLuma);
std::span<const Mpeg12Code> Mpeg12CoefficientCodes();

class CMpeg1StreamReader : public CMpegStreamReader {
public:
    CMpeg1StreamReader(MpegStreamSettings* pSettings, MpegPictureState* pState,
                       MpegBlockCoefficients* pCoefs);
    int ParseSequenceHeader(int64_t* pPos) override;
    int ParseGroupHeader(int64_t* pPos, char* pText128) override;
    int ParsePictureHeader(int64_t* pPos) override;
    int ParseSequenceEnd(int64_t* pPos) override;
    int64_t DecodeMacroblock(const MpegMacroblock* pAboveLeft, const MpegMacroblock* pAbove,
                             const MpegMacroblock* pAboveRight, const MpegMacroblock* pLeft,
                             MpegMacroblock* pMb) override;
    void GetPictureSize(int32_t* pWidth, int32_t* pHeight) const override
    {
        *pWidth = m_nWidth;
        *pHeight = m_nHeight;
    }
    bool LayerRefused() const override { return m_bRefused; }
    void LockPictureSize(int32_t nWidth, int32_t nHeight) override
    {
        m_nLockedWidth = nWidth;
        m_nLockedHeight = nHeight;
    }
    bool IsMpeg2() const { return m_bMpeg2; }
    bool SecondField() const override { return m_bSecondField; }
    void ResetFieldPair() override { m_nFirstParity = 0; }
    int PictureFields() const override { return m_nPairOrder; }

private:
    // Skips extension and user data start codes after a header; reads the
    // extensions this reader knows. False on an extension it cannot decode.
    bool ReadExtensions();
    bool DecodeBlock(int nBlock, bool bIntra, MpegMacroblock* pMb);
    int ReadVector(int nFcode, int nPred);
    bool ReadSliceHeader();
    void SkipMacroblock(MpegMacroblock* pMb);

    int32_t m_nWidth = 0, m_nHeight = 0, m_nWidthMb = 0, m_nHeightMb = 0;
    int32_t m_nLockedWidth = 0, m_nLockedHeight = 0;
    bool m_bRefused = false;
    bool m_bMpeg2 = false;
    int m_nCodingType = 0;
    int m_nQuantCode = 1;
    int m_nFcode[2][2] = {{1, 1}, {1, 1}}; // [forward/backward][horizontal/vertical]
    int m_pmv[2][2] = {};                  // vector predictors, same order
    int m_dcPred[3] = {128, 128, 128};
    uint8_t m_nPrevFlags = 0;
    int32_t m_nLastAddress = -1; // last macroblock read from the stream
    int32_t m_nNextCoded = -1;   // address of the next coded macroblock (-1: read it)
    int32_t m_nGroupFrame = 0;
    // MPEG-2 picture coding extension.
    int m_nDcPrecision = 0;
    bool m_bNonLinearQuant = false;
    // Field pictures: a pair of them makes one picture, the first field in
    // the upper half of the macroblock rows, the second in the lower half.
    int m_nStructure = 3;       // picture_structure of the field or frame being read
    int m_nFirstParity = 0;     // of the pair's first field (1 top, 2 bottom); 0: no pair open
    int m_nPairOrder = 0;       // PictureFields() of the picture being read
    bool m_bSecondField = false; // the last picture header read was a pair's second field
    int m_nField = 0;           // 0 first field (or frame), 1 second field
    int32_t m_nFieldRows = 0;   // macroblock rows of the field or frame being read
    // Where the macroblock rows of the field being read begin, and the vertical
    // distance to the other half (half samples, luma) for a reference field.
    int32_t FieldBase() const { return m_nField ? m_nFieldRows : 0; }
    // Reads motion_vertical_field_select: the vertical distance (half samples
    // of luma) from the current field's half to the reference field's; false
    // for a reference this reader cannot reach.
    bool ReadFieldSelect(int32_t* pShift);
    bool ParseSecondField();
    int32_t m_nPrevShift[2] = {}; // the last macroblock's field distances (skipped B macroblocks)
    uint8_t m_intraMatrix[64];
    uint8_t m_nonIntraMatrix[64];
};

// Stream type 1: the same reader; MPEG-2 is recognised by its sequence extension.
class CMpeg2StreamReader : public CMpeg1StreamReader {
public:
    using CMpeg1StreamReader::CMpeg1StreamReader;
};
