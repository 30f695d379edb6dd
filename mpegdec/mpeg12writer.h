// Re-encoding back ends of output types 0 and 1: MPEG-1 video (ISO/IEC
// 11172-2) and MPEG-2 video (ISO/IEC 13818-2, main profile, frame pictures).
// Every decoded macroblock is coded again with the standards' tables: the same
// picture types, quantisers and vectors (one per macroblock, kept inside the
// picture), coefficients requantised for MPEG's inverse quantisation with a
// flat intra matrix. The two share everything but the sequence and picture
// headers and the coefficient escape.
#pragma once

#include <cstdint>

#include "mpegdec/mpegstreamreader.h"

class CMpeg12StreamWriter : public CMpegStreamWriter {
public:
    // Sequence header (MPEG-2: with its extensions); nothing (-1) for a
    // picture size the format cannot carry.
    int WriteSequenceHeader() override;
    // The group header (every intra picture), after the sequence headers
    // the format repeats there (RepeatSequenceHeaders).
    int WriteGroupHeader(const char* pText128) override;
    int WritePictureHeader() override;
    // One macroblock; with field pairs the second field's picture header
    // follows the last macroblock of the first field.
    int WriteMacroblock(const MpegMacroblock* pAboveLeft, const MpegMacroblock* pAbove,
                        const MpegMacroblock* pAboveRight, const MpegMacroblock* pLeft,
                        const MpegMacroblock* pMb, MacroblockOutputRecord* pRecord) override;
    int Flush() override;
    int WriteSequenceEnd() override;

    static constexpr int kFcode = 7; // vectors up to +-512 samples

    CMpeg12StreamWriter(MpegStreamSettings* pSettings, MpegPictureState* pState,
                        MpegBlockCoefficients* pCoefs, int nOutputType);

protected:
    void StartCode(uint32_t nCode);
    int FrameRateCode() const;
    // The sequence header with its extensions; bDisplay: with the display
    // extension (MPEG-2) as well.
    int WriteSequenceHeaders(bool bDisplay);
    // What the two formats write differently.
    // In front of a group header: MPEG-1 writes the sequence header again
    // at every group, so that each group can be decoded on its own.
    virtual void RepeatSequenceHeaders() { WriteSequenceHeaders(true); }
    virtual void WriteSequenceExtensions(bool /*bDisplay*/) {}
    virtual void WritePictureExtension() {}
    virtual void WriteEscape(int nRun, int nLevel) = 0;
    virtual int MaxLevel() const = 0;
    virtual uint32_t BitRateValue() const = 0;

    // Field pairs (MPEG-2 with `structure` 2): the upper half of the
    // macroblock rows is the first field (top), the lower half the second
    // (bottom), each coded as a field picture of its own.
    bool Fields() const { return m_nOutputType == 1 && m_pSettings && m_pSettings->structure == 2; }
    int m_nCodingType = 0;  // of the picture (field) being written
    int m_nParity = 3;      // 1 top field, 2 bottom field, 3 frame
    bool m_bIntraFrame = false;
    // A sequence header has been written by this writer (into any buffer).
    bool m_bSequenceWritten = false;

private:
    bool SizeRefused();
    int WritePictureHeaderOf(int nField);
    void CodeMacroblock(const MpegMacroblock* pMb, MacroblockOutputRecord* pRecord);
    void WriteVector(int nValue, int* pPred);
    void WriteBlock(const int16_t* pLevels, bool bIntra, int nBlock);

    int m_nQuant = 1;
    int m_dcPred[3] = {128, 128, 128};
    int m_pmv[2][2] = {};
    double m_dGroupBase = 0.0;
};

class CMpeg1StreamWriter : public CMpeg12StreamWriter {
public:
    using CMpeg12StreamWriter::CMpeg12StreamWriter;

protected:
    // Levels up to +-127 in 8 bits, others as 0x00 or 0x80 and 8 more bits.
    void WriteEscape(int nRun, int nLevel) override;
    int MaxLevel() const override { return 255; }
    uint32_t BitRateValue() const override { return 0x3FFFF; } // variable bit rate
};

class CMpeg2StreamWriter : public CMpeg12StreamWriter {
public:
    using CMpeg12StreamWriter::CMpeg12StreamWriter;

protected:
    // The sequence header and its sequence extension again before a group
    // header, while the repeat flag is 1 and the picture's first reader value
    // is not 1 (the intermediate format carries that value). A stream must
    // begin with its sequence headers: when this writer has written none yet
    // (DecodeHeaders wrote them elsewhere or not at all), the first group
    // header brings them whole, whatever the value.
    void RepeatSequenceHeaders() override;
    // Sequence extension (progressive 4:2:0, profile and level by size) and,
    // with bDisplay, the sequence display extension.
    void WriteSequenceExtensions(bool bDisplay) override;
    // Picture coding extension: frame picture, f_code 7, linear quantiser.
    void WritePictureExtension() override;
    // Levels in 12 bits, two's complement.
    void WriteEscape(int nRun, int nLevel) override;
    int MaxLevel() const override { return 2047; }
    uint32_t BitRateValue() const override { return 24500; } // 9.8 Mbit/s

private:
    uint8_t m_nRepeat = 1; // sequence headers repeated before groups
};
