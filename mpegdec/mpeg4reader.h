// Reader of MPEG-4 Part 2 video (simple profile, rectangular, progressive).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mpegdec/mpegstreamreader.h"
#include "mpegdec/mpegutil.h"

// Variable-length code tables of the MPEG-4 reader, built once per process.
struct Mpeg4VlcEntry {
    uint8_t len;  // 0: code does not exist
    uint8_t last; // coefficient tables: last flag; other tables unused
    uint8_t run;  // coefficient tables: run, 64 = escape
    int8_t value; // level, or the table's value
};

struct Mpeg4Tables {
    Mpeg4VlcEntry tcoef[2][4096]; // [0] inter, [1] intra, indexed by 12 bits
    uint8_t maxLevel[2][2][64];   // [intra][last][run]
    uint8_t maxRun[2][2][64];     // [intra][last][level]
    Mpeg4VlcEntry mcbpcI[512];    // value = cbpc | type << 2; 9 bits
    Mpeg4VlcEntry mcbpcP[512];
    Mpeg4VlcEntry cbpy[64];
    Mpeg4VlcEntry mvd[4096]; // 12 bits, value = |motion_code|
    Mpeg4VlcEntry dcLum[4096];
    Mpeg4VlcEntry dcChrom[4096];
};
const Mpeg4Tables& GetMpeg4Tables();

// Scan orders in raster indices.
extern const uint8_t g_mpegZigzag[64];
extern const uint8_t g_mpegAltHorizontal[64];
extern const uint8_t g_mpegAltVertical[64];
// MPEG-4 default quantiser matrices, raster order.
extern const uint8_t g_mpeg4DefaultIntraMatrix[64];
extern const uint8_t g_mpeg4DefaultInterMatrix[64];

int Mpeg4DcScaler(int q, bool bLuma);

// The macroblock header codes MPEG-4 and H.263 share.
// mcbpc from pTable (I or P), skipping stuffing codes: the value
// (cbpc | type << 2); -1 for a code that does not exist or data that ended;
// kMcbpcNotCoded when bCodedBit (P pictures) and the bit after a stuffing
// code marks the macroblock not coded.
constexpr int kMcbpcNotCoded = -2;
inline int ReadMcbpc(MpegBitReader& b, const Mpeg4VlcEntry* pTable, bool bCodedBit)
{
    for (int guard = 0;; ++guard) {
        const Mpeg4VlcEntry& e = pTable[b.Peek(9)];
        if (!e.len || guard > 64 || b.Overrun()) return -1;
        b.Skip(e.len);
        if (e.value != 0x7F) return e.value;
        if (bCodedBit && b.Read1()) return kMcbpcNotCoded;
    }
}
// cbpy, inverted for an inter macroblock, joined with cbpc: the cbp (bit 5
// block 0); -1 for a code that does not exist.
inline int ReadCbp(MpegBitReader& b, const Mpeg4Tables& t, bool bIntra, int nCbpc)
{
    const Mpeg4VlcEntry& e = t.cbpy[b.Peek(6)];
    if (!e.len) return -1;
    b.Skip(e.len);
    return ((bIntra ? e.value : e.value ^ 15) << 2) | nCbpc;
}
// The quantiser after dquant, kept to 1..31.
inline int ReadDquant(MpegBitReader& b, int nQuant)
{
    static const int kDquant[4] = { -1, -2, 1, 2 };
    return MpegClip(nQuant + kDquant[b.Read(2)], 1, 31);
}
// A candidate of the median vector prediction; one that is not available
// counts as a zero vector.
struct Mpeg4VectorCandidate {
    bool ok;
    int x, y;
};
// The prediction from the three candidates of a block. On the first line of
// a picture or video packet (bFirstLine, blocks 0 and 1): with two candidates
// missing the third is the prediction, with all three missing zero.
inline void Mpeg4MedianVector(const Mpeg4VectorCandidate* c, bool bFirstLine, int* pX, int* pY)
{
    if (bFirstLine) {
        int valid = 0, last = 0;
        for (int i = 0; i < 3; ++i)
            if (c[i].ok) {
                ++valid;
                last = i;
            }
        if (valid <= 1) {
            *pX = valid ? c[last].x : 0;
            *pY = valid ? c[last].y : 0;
            return;
        }
    }
    *pX = MpegMedian(c[0].x, c[1].x, c[2].x);
    *pY = MpegMedian(c[0].y, c[1].y, c[2].y);
}
// The chroma vector of a macroblock with one vector v (half samples).
inline int ChromaFromOne(int v)
{
    return (v >> 1) | ((v & 3) ? 1 : 0);
}
// One vector for the whole macroblock: the four luma blocks and the chroma.
inline void SetOneVector(int x, int y, int32_t* pX, int32_t* pY)
{
    for (int i = 0; i < 4; ++i) {
        pX[i] = x;
        pY[i] = y;
    }
    pX[4] = pX[5] = ChromaFromOne(x);
    pY[4] = pY[5] = ChromaFromOne(y);
}

class CMpeg4StreamReader : public CMpegStreamReader {
public:
    CMpeg4StreamReader(MpegStreamSettings* pSettings, MpegPictureState* pState,
                       MpegBlockCoefficients* pCoefs);
    int ParseSequenceHeader(int64_t* pPos) override;
    int ParseGroupHeader(int64_t* pPos, char* pText128) override;
    int ParsePictureHeader(int64_t* pPos) override;
    int AlignToByte(int64_t* pPos) override;
    int64_t DecodeMacroblock(const MpegMacroblock* pAboveLeft, const MpegMacroblock* pAbove,
                             const MpegMacroblock* pAboveRight, const MpegMacroblock* pLeft,
                             MpegMacroblock* pMb) override;
    int GetRoundingType() const override { return m_nRoundingType; }
    bool LayerRefused() const override { return m_bLayerRefused; }
    void GetPictureSize(int32_t* pWidth, int32_t* pHeight) const override
    {
        *pWidth = m_nWidth;
        *pHeight = m_nHeight;
    }

    // Layer properties (tests and the decoder).
    int32_t TimeResolution() const { return m_nTimeResolution; }
    int32_t TimeIncrementBits() const { return m_nTimeIncrementBits; }
    int QuantType() const { return m_nQuantType; }
    int ParWidth() const { return m_nParWidth; }
    int ParHeight() const { return m_nParHeight; }
    int CurQuant() const { return m_nCurQuant; }
    int FcodeForward() const { return m_nFcodeForward; }
    const uint8_t* IntraMatrix() const { return m_intraMatrix; }
    const uint8_t* InterMatrix() const { return m_interMatrix; }

    // When set, ParseSequenceHeader refuses a layer whose size differs from
    // the given one (the output is already set up for it).
    void LockPictureSize(int32_t nWidth, int32_t nHeight) override
    {
        m_nLockedWidth = nWidth;
        m_nLockedHeight = nHeight;
    }

private:
    int ParseVideoObjectLayer();
    void ParseVisualObject();
    bool ReadMatrix(uint8_t* pMatrix);
    int ReadMvComponent(int nFcode, int nPred);
    void PredictMv(const MpegMacroblock* pAbove, const MpegMacroblock* pAboveRight,
                   const MpegMacroblock* pLeft, const MpegMacroblock* pMb, int nBlock, int* pX,
                   int* pY) const;
    bool DecodeIntraBlock(int nBlock, const MpegMacroblock* pAboveLeft, const MpegMacroblock* pAbove,
                          const MpegMacroblock* pLeft, MpegMacroblock* pMb, bool bDcVlc);
    bool DecodeInterBlock(int nBlock, int nQuant);
    bool DecodeInterBlocks(MpegMacroblock* pMb);
    int64_t DecodeBMacroblock(MpegMacroblock* pMb);
    int64_t DecodePrivateBMacroblock(MpegMacroblock* pMb);
    // A B-VOP vector against its predictor pair *pPred (updated), set for the
    // whole macroblock; false on a code that does not exist.
    bool ReadBVector(int nFcode, int* pPred, int32_t* pX, int32_t* pY);
    // Zeros of the resync marker in front of a video packet.
    int ResyncZeros() const
    {
        if (m_nCodingType == 0)
            return 16;
        if (m_nCodingType == 2)
            return 15 + std::max({m_nFcodeForward, m_nFcodeBackward, 2});
        return 15 + m_nFcodeForward;
    }
    // The coefficients of one block into pLevels, at the positions pScan gives
    // from index nStart on, each position listed in pPositions. With
    // kDequantise (inter blocks under H.263 quantisation) the values stored are
    // dequantised at once, |level| * nMul + nAdd with the level's sign, and
    // pPositions is not used.
    template <bool kDequantise>
    bool ReadCoefficients(int16_t* pLevels, int nStart, const uint8_t* pScan, bool bIntra,
                          uint8_t* pPositions, int* pCount, int nMul = 0, int nAdd = 0);
    void SetNotCoded(MpegMacroblock* pMb);
    bool AtResyncMarker() const;
    bool ReadVideoPacketHeader(int nMbIndex);
    // A neighbour at (x, y) takes part in prediction: inside the picture and in
    // the current video packet.
    bool Available(int x, int y) const
    {
        return x >= 0 && y >= 0 && x < m_nWidthMb && y * m_nWidthMb + x >= m_nPacketStart;
    }

    const Mpeg4Tables* m_pTables;
    int32_t m_nTimeResolution = 30000;
    int32_t m_nTimeIncrementBits = 15;
    int m_nCurQuant = 1;
    int m_nFcodeForward = 1;
    int m_nFcodeBackward = 1;
    int m_nRoundingType = 0;
    int m_nIntraDcThreshold = 32;
    int m_nCodingType = 0;
    uint8_t m_nAcPredFlag = 0;
    int m_nQuantType = 0;
    int m_nParWidth = 1;
    int m_nParHeight = 1;
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    int32_t m_nWidthMb = 0;
    int32_t m_nHeightMb = 0;
    int32_t m_nLockedWidth = 0;
    int32_t m_nLockedHeight = 0;
    bool m_bHaveLayer = false;
    bool m_bLayerRefused = false;
    bool m_bResyncMarkers = false; // resync_marker_disable is 0
    int32_t m_nPacketStart = 0;    // first macroblock of the current video packet
    int32_t m_nResumeMb = 0;       // next macroblock with data (after a packet header)
    uint8_t m_intraMatrix[64];
    uint8_t m_interMatrix[64];
    std::vector<uint8_t> m_codedMap; // per macroblock: coded in the last I or P picture
    // Per macroblock of the last I or P picture: the four luma vectors (x0..x3,
    // y0..y3), zero for intra and skipped macroblocks; B-VOP direct mode.
    std::vector<int16_t> m_refMv;
    double m_dFrameRate = 29.97;
    // Picture times (ticks of the time resolution).
    int64_t m_llTimeBase = 0;      // whole seconds of the last I/P-VOP
    int64_t m_llLastTimeBase = 0;  // ... of the one before it
    int64_t m_llLastRefTicks = 0;  // time of the last I/P-VOP
    int64_t m_llRefDistance = 0;   // from the reference before it to the last one
    int64_t m_llBDistance = 0;     // from the earlier reference to the current B-VOP
    int m_pmv[4] = {};             // B-VOP predictors: forward x, y, backward x, y
};
