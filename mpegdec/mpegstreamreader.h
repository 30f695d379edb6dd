// Reader and writer families of the decoder library, and the records that a
// reader hands to the frame store for every macroblock.
#pragma once

#include <cstdint>

#include "mpegdec/mpegbitreader.h"
#include "mpegdec/mpegdsp.h"
#include "mpegdec/mpegvideodecoder.h"

// Status codes of the reader operations.
enum : int {
    MPEG_READ_OK = 0,
    MPEG_READ_NEED_DATA = 2,
    MPEG_READ_SYNTAX = 5,
};

// Macroblock flag bits.
enum : uint8_t {
    MB_INTRA = 0x01,
    MB_PATTERN = 0x02,
    MB_BACKWARD = 0x04,
    MB_FORWARD = 0x08,
    MB_QUANT = 0x10,
    MB_FOUR_MV = 0x20,
    MB_DIRECT = 0x40,
    MB_NOT_CODED = 0x80, // this library: skipped macroblock (copy of the reference)
};

// One macroblock as the reader decoded it; also the context record that later
// macroblocks of the same picture predict from.
struct MpegMacroblock {
    int32_t mbX;
    int32_t mbY;
    int32_t dc[6];  // dequantised intra DC (F[0][0]) of each block; prediction source
    int32_t mvX[6]; // half-sample units of each block's plane; 4 and 5 chroma
    int32_t mvY[6];
    // Backward vectors (flag MB_BACKWARD) of B pictures. A macroblock predicted
    // only backward also carries them in mvX/mvY.
    int32_t mvBX[6];
    int32_t mvBY[6];
    uint8_t flags;
    int8_t quant;
    uint8_t cbp;    // bit 5 block 0 ... bit 0 block 5
    uint8_t acPred;
    int16_t acRow[6][8]; // quantised first row (index 1..7) of intra blocks
    int16_t acCol[6][8]; // quantised first column (index 1..7) of intra blocks
};

// Coefficients of the current macroblock, dequantised, raster order.
struct MpegBlockCoefficients {
    alignas(16) int16_t block[6][64];
    int32_t count[6]; // 0 nothing coded, 1 only the DC coefficient, 2 more
    // Intermediate format made from copied texture (inner type 5): where the
    // macroblock's coefficient codes lie in the data read and how many bytes
    // they take (0: none), in place of decoded coefficients.
    const uint8_t* texture;
    int32_t textureBytes;
};

// What a reader assumes for the stream settings its caller left unset
// (kMpegNotSet). structure, flagC and hasMatrices always become 0.
struct MpegReaderDefaults {
    uint8_t groupMode;
    uint8_t groupParam;
    uint8_t paramA;
    uint8_t paramB;
    uint8_t modeFlag;   // kMpegNotSet: left as it is
    double frameRate;   // 0: left as it is
};
// True when the frame rate still holds the "not set" value (compared bit for bit).
bool MpegFrameRateUnset(const MpegStreamSettings& s);
// Fills the unset settings from the reader's defaults; the picture time
// starts at 0. Every reader calls it when it is created.
void MpegFillReaderDefaults(MpegStreamSettings* pSettings, MpegPictureState* pState,
                            const MpegReaderDefaults& defaults);

class CMpegStreamReader {
public:
    CMpegStreamReader(MpegStreamSettings* pSettings, MpegPictureState* pState,
                      MpegBlockCoefficients* pCoefs)
        : m_pSettings(pSettings), m_pState(pState), m_pCoefs(pCoefs)
    {
    }
    virtual void Destroy() { delete this; }
    virtual void Begin(const uint8_t* pData, uint32_t nBytes)
    {
        m_bits.Begin(pData, nBytes);
        m_nTotalBits = static_cast<uint64_t>(nBytes) * 8;
    }
    virtual int ParseSequenceHeader(int64_t* pPos)
    {
        Report(pPos);
        return MPEG_READ_OK;
    }
    virtual int ParseGroupHeader(int64_t* pPos, char* pText128)
    {
        if (pText128)
            pText128[0] = 0;
        Report(pPos);
        return MPEG_READ_OK;
    }
    virtual int ParsePictureHeader(int64_t* pPos) = 0;
    // Skips the stuffing that ends a picture (up to the byte boundary).
    virtual int AlignToByte(int64_t* pPos)
    {
        m_bits.AlignToByte();
        Report(pPos);
        return MPEG_READ_OK;
    }
    // Decodes one macroblock; returns the bit position after it, or -1 when the
    // macroblock cannot be decoded (invalid code, data ended).
    virtual int64_t DecodeMacroblock(const MpegMacroblock* pAboveLeft, const MpegMacroblock* pAbove,
                                     const MpegMacroblock* pAboveRight, const MpegMacroblock* pLeft,
                                     MpegMacroblock* pMb) = 0;
    virtual ~CMpegStreamReader() = default;
    virtual int ParseSequenceEnd(int64_t* pPos)
    {
        Report(pPos);
        return MPEG_READ_OK;
    }

    // Picture properties the frame store needs (valid after ParsePictureHeader).
    virtual int GetRoundingType() const { return 0; }
    // Pixel size from the last sequence header (0 when none).
    virtual void GetPictureSize(int32_t* pWidth, int32_t* pHeight) const
    {
        *pWidth = 0;
        *pHeight = 0;
    }

    // True when the last ParsePictureHeader read the second field of a pair
    // (it belongs to the picture of the first; the pair is decoded as one).
    virtual bool SecondField() const { return false; }
    // The next picture header opens a picture (a field there is a first field).
    virtual void ResetFieldPair() {}
    // How the picture last begun is made: 0 a frame, 1 a field pair whose
    // first field (upper half of the macroblock rows) is the top field, 2 one
    // whose first field is the bottom field.
    virtual int PictureFields() const { return 0; }
    // True when the last ParseSequenceHeader found a layer header and refused
    // it (unsupported tools, size out of bounds or different from the locked size).
    virtual bool LayerRefused() const { return false; }
    // Once the output is set up, a sequence header of another size is refused.
    virtual void LockPictureSize(int32_t /*nWidth*/, int32_t /*nHeight*/) {}

    MpegBitReader& Bits() { return m_bits; }

protected:
    void Report(int64_t* pPos) const
    {
        if (pPos)
            *pPos = static_cast<int64_t>(m_bits.BitPos());
    }
    // For a header read: the returned call puts the reader back where it was
    // now, reports that position and gives back its result (`return fail(r);`).
    auto RestoreOnReturn(int64_t* pPos)
    {
        return [this, saved = m_bits, pPos](int r) {
            m_bits = saved;
            Report(pPos);
            return r;
        };
    }
    // PEI and PSPARE of an H.261/H.263 picture header: while PEI is 1, 8
    // spare bits and another PEI. False when the data ends first.
    bool SkipExtraInsertion()
    {
        for (int guard = 0; m_bits.Read1(); ++guard) {
            if (guard > 256 || m_bits.Overrun())
                return false;
            m_bits.Skip(8);
        }
        return !m_bits.Overrun();
    }
    // The picture time after a temporal reference of nModulo values: the
    // nearest time with that reference, forward by up to half the range.
    static double NextPictureTime(double dTime, int nReference, int nModulo)
    {
        const int l = static_cast<int>(dTime) % nModulo;
        double t = dTime + (nReference - l);
        if (nReference < l - nModulo / 2)
            t += nModulo;
        return t;
    }
    // A macroblock not transmitted (H.261/H.263): a copy of the reference,
    // zero vectors, no coefficients, at the running quantiser.
    void SetNotCodedMacroblock(MpegMacroblock* pMb, int nQuant) const
    {
        for (int i = 0; i < 6; ++i) {
            pMb->mvX[i] = pMb->mvY[i] = 0;
            pMb->mvBX[i] = pMb->mvBY[i] = 0;
            pMb->dc[i] = 128;
            m_pCoefs->count[i] = 0;
        }
        pMb->cbp = 0;
        pMb->acPred = 0;
        pMb->quant = static_cast<int8_t>(nQuant);
        pMb->flags = MB_FORWARD | MB_NOT_CODED;
    }
    // The start of an H.261/H.263 block: the block cleared; an intra block's
    // INTRA DC (8 bits; 0 and 128 are not used, 255 means 128) into the
    // record and coefficient 0, an inter block's record DC 128. Returns the
    // index of the first coefficient still to read (1 intra, 0 inter), or -1
    // for an unused DC value.
    int BeginH26xBlock(int nBlock, bool bIntra, MpegMacroblock* pMb, int16_t* pBlock)
    {
        MpegClearBlock(pBlock);
        if (!bIntra) {
            pMb->dc[nBlock] = 128;
            return 0;
        }
        int dc = static_cast<int>(m_bits.Read(8));
        if (dc == 0 || dc == 128)
            return -1;
        if (dc == 255)
            dc = 128;
        pMb->dc[nBlock] = dc;
        pBlock[0] = static_cast<int16_t>(dc * 8);
        return 1;
    }

    MpegBitReader m_bits;
    MpegBitReader m_saved;
    uint64_t m_nTotalBits = 0;
    MpegStreamSettings* m_pSettings;
    MpegPictureState* m_pState;
    MpegBlockCoefficients* m_pCoefs;
};

// A code as its length and its bits (right-aligned); length 0: no such code.
struct MpegCode {
    uint8_t len = 0;
    uint32_t bits = 0;
};

// Base of the re-encoding back ends, with the common bit writer. Output goes
// to a caller buffer of a known size: a write that does not fit stores nothing
// beyond it and marks the writer overflowed (results then report -1).
class CMpegStreamWriter {
public:
    CMpegStreamWriter(MpegStreamSettings* pSettings, MpegPictureState* pState,
                      MpegBlockCoefficients* pCoefs, int nOutputType)
        : m_nOutputType(nOutputType), m_pSettings(pSettings), m_pState(pState), m_pCoefs(pCoefs)
    {
    }
    virtual void Destroy() { delete this; }
    // Without a size nothing can be stored: every write overflows.
    virtual void Begin(uint8_t* pBuffer)
    {
        m_nPending = 0;
        m_nAccum = 0;
        if (pBuffer) {
            m_nBitsWritten = 0;
            m_pOut = pBuffer;
            m_nCapacityBits = 0;
            m_bOverflow = false;
        }
    }
    virtual int WriteSequenceHeader() { return 0; }
    virtual int WriteGroupHeader(const char*) { return 0; }
    virtual int WritePictureHeader() = 0;
    // Completes the picture (pending bits to a byte); bits written since
    // Begin, or -1 when the output did not fit.
    virtual int Flush() { return Result(); }
    virtual int WriteSequenceEnd() { return 0; }
    virtual int WriteMacroblock(const MpegMacroblock*, const MpegMacroblock*, const MpegMacroblock*,
                                const MpegMacroblock*, const MpegMacroblock*, MacroblockOutputRecord*)
    {
        return 0;
    }
    virtual ~CMpegStreamWriter() = default;
    virtual void Begin(uint8_t* pBuffer, uint32_t nSize)
    {
        Begin(pBuffer);
        m_nCapacityBits = static_cast<uint64_t>(nSize) * 8u;
    }

    // True for back ends that write a picture that is not coded (a header
    // without macroblocks).
    virtual bool WritesFillerPictures() const { return false; }

    int OutputType() const { return m_nOutputType; }
    // Option 0x04: no picture headers are written, but the back end still
    // takes the picture's type and time from its picture-header call.
    void SetPictureHeaders(bool bOn) { m_bPictureHeaders = bOn; }
    // The picture header as the frame store and the filler pictures ask for
    // it: written, or only taken note of without picture headers.
    int PictureHeader()
    {
        m_bMute = !m_bPictureHeaders;
        const int r = WritePictureHeader();
        m_bMute = false;
        return r;
    }
    // Bytes stored in the output since Begin (-1 when it did not fit).
    int32_t StoredBytes() const { return m_bOverflow ? -1 : static_cast<int32_t>(m_nBitsWritten >> 3); }
    bool Overflowed() const { return m_bOverflow; }

    // The output record of one macroblock: its start fields are filled when
    // the scope is made (the back end begins the macroblock), its end fields
    // when the scope ends (every way out of WriteMacroblock). The back end
    // sets group, vectors and index where it has its own.
    class RecordScope {
    public:
        RecordScope(const CMpegStreamWriter& w, MacroblockOutputRecord* pRecord, const MpegMacroblock& mb)
            : m_w(w)
            , m_p(pRecord)
        {
            if (!m_p)
                return;
            const int32_t widthMb = w.m_pSettings ? w.m_pSettings->widthMb : 0;
            *m_p = MacroblockOutputRecord{};
            m_p->start = static_cast<int32_t>(w.m_nBitsWritten >> 3);
            m_p->startBits = static_cast<uint8_t>(w.m_nPending);
            m_p->quantiser = static_cast<uint8_t>(mb.quant);
            m_p->inter = (mb.flags & MB_INTRA) ? 0 : 1;
            m_p->index = static_cast<uint16_t>(mb.mbY * widthMb + mb.mbX);
        }
        ~RecordScope()
        {
            if (!m_p)
                return;
            m_p->end = static_cast<int32_t>(m_w.m_nBitsWritten >> 3);
            m_p->endBits = static_cast<uint8_t>(m_w.m_nPending);
        }
        RecordScope(const RecordScope&) = delete;
        RecordScope& operator=(const RecordScope&) = delete;
        void Vector(int x, int y)
        {
            if (m_p) {
                m_p->vectorX = static_cast<int16_t>(x);
                m_p->vectorY = static_cast<int16_t>(y);
            }
        }
        void Further(int a, int b)
        {
            if (m_p) {
                m_p->further[0] = static_cast<int16_t>(a);
                m_p->further[1] = static_cast<int16_t>(b);
            }
        }
        void Group(int nGroup, int nIndex)
        {
            if (m_p) {
                m_p->group = static_cast<uint16_t>(nGroup);
                m_p->index = static_cast<uint16_t>(nIndex);
            }
        }
        void Group(int nGroup)
        {
            if (m_p)
                m_p->group = static_cast<uint16_t>(nGroup);
        }

    private:
        const CMpegStreamWriter& m_w;
        MacroblockOutputRecord* m_p;
    };
    int64_t BitsWritten() const { return m_nBitsWritten + m_nPending; }

protected:
    // Appends the low nBits (0..24) of nValue, most significant first.
    void PutBits(int nBits, uint32_t nValue)
    {
        if (nBits <= 0 || m_bMute)
            return;
        m_nAccum = (m_nAccum << nBits) | (nValue & ((1u << nBits) - 1u));
        m_nPending += nBits;
        while (m_nPending >= 8) {
            m_nPending -= 8;
            StoreByte(static_cast<uint8_t>(m_nAccum >> m_nPending));
        }
        m_nAccum &= (1u << m_nPending) - 1u;
    }
    // Pads with nFill bits (0 or 1) to the next byte boundary.
    void AlignBits(int nFill)
    {
        if (m_nPending)
            PutBits(8 - m_nPending, nFill ? 0xFFu : 0u);
    }
    void PutByte(uint8_t v) { PutBits(8, v); }
    void PutCode(const MpegCode& c) { PutBits(c.len, c.bits); }
    // The picture cannot be written in this format (its size, its type):
    // nothing more is stored and the results report -1 until the next Begin.
    void Refuse()
    {
        m_bOverflow = true;
        m_nCapacityBits = static_cast<uint64_t>(m_nBitsWritten);
    }
    // The user data that follows a group header: user_data_start_code, the
    // text record 0xF1 (only when pText is given and not empty) and the
    // stream-parameter record 0xF0. The structure and parameter bytes are
    // left out when the settings hold what a reader assumes without them
    // (nDefaultGroupMode and group parameter 1; nDefaultParam). bModeBit is the
    // top bit of the timing field. Starts at a byte boundary.
    void WriteUserDataRecords(const char* pText, uint8_t nDefaultParam, bool bModeBit,
                              uint8_t nDefaultGroupMode = 3);
    // JPEG entropy-coded data: a stored 0xFF is followed by a stuffed 0x00.
    bool m_bStuffFF = false;
    int Result() const { return m_bOverflow ? -1 : static_cast<int>(BitsWritten()); }
    // A macroblock can be written: a record, coefficients, room left.
    bool CanWrite(const MpegMacroblock* pMb) const { return pMb && m_pCoefs && !m_bOverflow; }
    // A macroblock record lies inside a picture of nWidthMb x nHeightMb.
    static bool InsidePicture(const MpegMacroblock* pMb, int32_t nWidthMb, int32_t nHeightMb)
    {
        return pMb->mbX >= 0 && pMb->mbY >= 0 && pMb->mbX < nWidthMb && pMb->mbY < nHeightMb;
    }

    int32_t m_nPending = 0;
    uint32_t m_nAccum = 0;
    int64_t m_nBitsWritten = 0;
    uint64_t m_nCapacityBits = 0;
    uint8_t* m_pOut = nullptr;
    int32_t m_nOutputType;
    uint32_t m_nReserved = 0;
    bool m_bOverflow = false;
    bool m_bPictureHeaders = true;
    bool m_bMute = false; // a picture header only taken note of
    MpegStreamSettings* m_pSettings;
    MpegPictureState* m_pState;
    MpegBlockCoefficients* m_pCoefs;

private:
    void StoreByte(uint8_t v)
    {
        StoreRaw(v);
        if (m_bStuffFF && v == 0xFF)
            StoreRaw(0);
    }
    void StoreRaw(uint8_t v)
    {
        if (!m_pOut || static_cast<uint64_t>(m_nBitsWritten) + 8 > m_nCapacityBits) {
            m_bOverflow = true;
            return;
        }
        m_pOut[m_nBitsWritten >> 3] = v;
        m_nBitsWritten += 8;
    }
};

// Factories. Every stream type has a reader (0 to 4: MPEG-1, MPEG-2, H.261,
// H.263, MPEG-4; 5 and up: the intermediate format) and every output type a
// writer (the low byte; 0 to 5 and 8: the MPEG-1, MPEG-2, H.261, H.263,
// MPEG-4, texture-copy and JPEG back ends; 6, 7 and 9 to 255: the
// intermediate format). The reader factory returns 2 only for a NULL argument
// (*ppReader is then NULL); the writer factory returns 2 when no writer could
// be made (a NULL argument, no memory).
int CreateMpegStreamReader(CMpegStreamReader** ppReader, MpegStreamSettings* pSettings,
                           MpegPictureState* pState, MpegBlockCoefficients* pCoefs);
int CreateMpegStreamWriter(CMpegStreamWriter** ppWriter, MpegStreamSettings* pSettings,
                           MpegPictureState* pState, MpegBlockCoefficients* pCoefs, int nOutputType);
int CreateMpegStreamReaderEntry(CMpegStreamReader** ppReader, MpegStreamSettings* pSettings,
                                MpegPictureState* pState, MpegBlockCoefficients* pCoefs);
int CreateMpegStreamWriterEntry(CMpegStreamWriter** ppWriter, MpegStreamSettings* pSettings,
                                MpegPictureState* pState, MpegBlockCoefficients* pCoefs,
                                int nOutputType);

// Reads the stream-parameter record 0xF0 of the user data after a group
// header into the settings; the reader stands on the record's first byte
// (0xF0). Parameter bytes that are absent take nDefaultParam; *pModeBit (may
// be NULL) receives the top bit of the timing field. 0; 2 when the data end
// inside the record, 5 for a matrix weight of 0. The settings change only on
// success; on failure the caller puts the reader back where it was.
int ParseParameterRecord(MpegBitReader& bits, MpegStreamSettings* pSettings, uint8_t nDefaultParam,
                         int* pModeBit);
// Frame duration in units of 1/30000 s as the parameter record carries it:
// truncated, with an allowance for the rounding of rates such as 30000/1001.
int32_t ParameterRecordDuration(double dFrameRate);

// GOP time codes of MPEG-1 and MPEG-2.
int32_t PackTimeCode(int32_t nFrame, double dFrameRate);
int32_t UnpackTimeCode(int32_t nCode, double dFrameRate);
