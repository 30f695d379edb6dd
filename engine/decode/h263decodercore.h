// Our own ITU-T H.263 decoder: pictures up to CIF with unrestricted motion
// vectors, advanced prediction and PB-frames (Annexes D, F, G), and an
// extended picture type of the recorders that adds a deblocking filter and
// an alternative PB-frame mode. Writes each picture as YUY2. No Qt.
//
// The bit reader never reads beyond the input (past its end it yields zero
// bits and the picture fails); quantisers are kept within 1..31.
#pragma once

#include <cstdint>
#include <vector>

class MpegBitReader;

class CH263DecoderCore
{
public:
    static constexpr int kSyntaxError = -1;
    static constexpr int kUnsupported = -401;  // H.261-style picture type bit, or no such MCBPC code

    CH263DecoderCore();
    ~CH263DecoderCore();
    CH263DecoderCore(const CH263DecoderCore&) = delete;
    CH263DecoderCore& operator=(const CH263DecoderCore&) = delete;

    // 0, or -1 for a size outside 4..352 x 4..288 or not a multiple of 4
    // (negative sizes count by their absolute value).
    int Initialize(int width, int height);
    // 0, kSyntaxError or kUnsupported. dst receives height rows of width x 2
    // bytes of YUY2, pitch bytes apart. 0 or 8 bytes of input show a picture
    // already decoded again.
    int DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int pitch);

    int GetWidth() const { return m_nWidth; }
    int GetHeight() const { return m_nHeight; }

    // The deblocking table: T[d][q] for d -32..31, q 0..31.
    static int DeblockStep(int d, int q);

private:
    struct Frame
    {
        std::vector<uint8_t> y, cb, cr;
    };
    struct Vec
    {
        int x = 0, y = 0;
    };
    struct MbInfo
    {
        int type = 0;         // 0 inter, 1 inter+q, 2 inter4v, 3 intra, 4 intra+q
        bool coded = false;   // COD was 0
        bool intra = false;
        int quant = 1;
        int cbp = 0;          // six bits, block 0 first in bit 5
        int cbpb = 0;
        bool mvdb = false;
        bool forwardOnly = false;
        Vec mv[4];            // luma, half pixels
        Vec mvd_b;
        bool gobTop = false;  // its row began with a group header (or is the first)
    };

    int ParsePictureHeader(MpegBitReader& br);
    int ParseGobHeader(MpegBitReader& br, int row);
    int ParseMacroblock(MpegBitReader& br, int mbx, int mby);
    int ReadMvd(MpegBitReader& br, int* d);
    int DecodeMotion(int pred, int d) const;
    Vec PredictVector(int mbx, int mby, int block) const;
    Vec BlockVector(int bx, int by, bool* available) const;
    int ReadBlock(MpegBitReader& br, int16_t* blk, bool intra, bool coded, int quant);
    void Reconstruct(int mbx, int mby);
    void ReconstructB(int mbx, int mby);
    void PredictBlock(const std::vector<uint8_t>& ref, int stride, int maxX, int maxY, int x0, int y0, Vec v, int size,
                      uint8_t* out) const;
    Vec LimitVector(Vec v, int mbx, int mby, int range) const;
    void Deblock(Frame& f);
    void ConvertToYUY2(const Frame& f, uint8_t* dst, int pitch) const;
    static void Idct(int16_t* blk);

    int m_nWidth = 0, m_nHeight = 0;
    int m_nAlignedW = 0, m_nAlignedH = 0;
    int m_nMbCols = 0, m_nMbRows = 0;
    bool m_bReady = false;

    Frame m_frames[3];  // A, B, and P (the B picture of a PB frame)
    Frame* m_pCur = nullptr;
    Frame* m_pRef = nullptr;
    Frame* m_pShown = nullptr;  // the picture output last (for a repeat)

    // Picture header.
    int m_nTR = 0, m_nPrevTR = 0;
    int m_nSourceFormat = 0, m_nPrevSourceFormat = 0;
    bool m_bHaveSourceFormat = false;
    bool m_bInter = false;
    bool m_bUMV = false, m_bSAC = false, m_bAP = false, m_bPB = false;
    bool m_bDeblock = false, m_bAltPB = false;
    bool m_bLastPB = false;
    int m_nPQuant = 1, m_nTRB = 0, m_nDBQuant = 0;
    int m_nQuant = 1;
    int m_nGFID = -1;
    bool m_bGobTop = true;

    std::vector<MbInfo> m_mb;
    std::vector<int16_t> m_coef;  // 12 blocks of 64 per macroblock: residual after the inverse DCT
};
