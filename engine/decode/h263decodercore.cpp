/*
 * Decodes H.263 pictures (intra, inter and PB) into one YUY2 image per call. DecodeFrame parses
 * the picture header, then for each macroblock row an optional group header and every macroblock's
 * syntax. Per-macroblock modes, vectors and quantisers go into m_mb, and inverse-transformed
 * residuals (twelve blocks per macroblock) go into m_coef. Only after the whole picture is parsed
 * does it rebuild every macroblock into m_pCur from m_pRef, then the B picture into the third
 * frame buffer, and optionally deblock. Initialize must succeed first. The picture-level flags set
 * by the header parse steer every later stage.
 */
#include "engine/decode/h263decodercore.h"

#include "mpegdec/mpeg4reader.h"
#include "mpegdec/mpegbitreader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Maps scan position to raster index inside an 8x8 block: ReadBlock stores its i-th decoded
// coefficient at kZigzag[i], so scan position 2 lands at index 8, row 1 column 0.
constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Overlapped motion compensation weights: the block's own vector, the one
// above or below, the one left or right (they add up to 8 everywhere).
constexpr uint8_t kObmcCur[64] = {4, 5, 5, 5, 5, 5, 5, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6,
                                  5, 5, 5, 5, 6, 6, 6, 6, 5, 5, 5, 5, 6, 6, 6, 6, 5, 5, 5, 5, 6, 6,
                                  6, 6, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 4, 5, 5, 5, 5, 5, 5, 4};
// Reconstruct uses this weight on the prediction from above for rows 0-3 and on the one from below
// for rows 4-7; at index 0 the three weights are 4 + 2 + 2.
constexpr uint8_t kObmcTopBottom[64] = {2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1,
                                        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                        1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2};
// Applied to the left neighbour's prediction for columns 0-3 and to the right neighbour's for
// columns 4-7.
constexpr uint8_t kObmcLeftRight[64] = {2, 1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1,
                                        2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1,
                                        1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1, 2};

// Chroma vector from the sum of four luma vectors (half pixels): a sixteenth
// of a chroma pixel rounds to the nearest half pixel.
int ChromaFromSum(int sum)
{
    // Indexed by the sum's low four bits, which also holds for negative sums through two's
    // complement: -3 & 15 is 13, which gives 1.
    static const uint8_t kRound[16] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2};
    // The high part, 2 * floor(sum / 16), is the whole chroma half pixels; the table adds the
    // rounded remainder. Example: sum 20 gives kRound[4] = 1 plus (20 >> 3) & ~1 = 2, so 3; sum -3
    // gives 1 + (-2) = -1.
    return kRound[sum & 15] + ((sum >> 3) & ~1);
}

inline uint8_t Clip255(int v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

inline int ClipIdct(int v)
{
    // Limits a residual or transform output to -256..255, the range a difference of two 8-bit
    // pixels can take.
    return v < -256 ? -256 : v > 255 ? 255 : v;
}

int Median(int a, int b, int c)
{
    // Median of three without sorting: for (1, 5, 3) it is max(min(1, 5), min(5, 3)) = max(1, 3) =
    // 3.
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

}  // namespace

CH263DecoderCore::CH263DecoderCore() = default;
CH263DecoderCore::~CH263DecoderCore() = default;

// Deblocking correction that keeps the sign of d and ramps its size up to q / 2, then back down to
// zero at |d| >= q. With q = 8: d = 3 gives 3, d = 6 gives 6 - (12 - 8) = 2, and d = 8 gives 0.
int CH263DecoderCore::DeblockStep(int d, int q)
{
    const int s = d < 0 ? -1 : 1;
    const int a = std::abs(d);
    return s * std::max(0, a - std::max(0, 2 * a - q));
}

// Returns -1 and leaves m_bReady false, so that DecodeFrame refuses data, unless the absolute
// sizes are multiples of 4 within 4..352 by 4..288. Planes are padded to whole macroblocks: 100 x
// 60 becomes 112 x 64, with 7 x 4 macroblocks.
int CH263DecoderCore::Initialize(int width, int height)
{
    width = std::abs(width);
    height = std::abs(height);
    m_bReady = false;
    if (width < 4 || width > 352 || height < 4 || height > 288 || (width & 3) || (height & 3))
        return -1;
    m_nWidth = width;
    m_nHeight = height;
    m_nAlignedW = (width + 15) & ~15;
    m_nAlignedH = (height + 15) & ~15;
    m_nMbCols = m_nAlignedW / 16;
    m_nMbRows = m_nAlignedH / 16;
    for (Frame& f : m_frames) {
        f.y.assign(static_cast<size_t>(m_nAlignedW) * m_nAlignedH, 0);
        f.cb.assign(static_cast<size_t>(m_nAlignedW / 2) * (m_nAlignedH / 2), 0);
        f.cr.assign(f.cb.size(), 0);
    }
    m_mb.assign(static_cast<size_t>(m_nMbCols) * m_nMbRows, MbInfo{});
    // Twelve 64-sample blocks per macroblock: 0-3 luma and 4-5 chroma of the P picture, then 6-11
    // for the B blocks of a PB frame.
    m_coef.assign(m_mb.size() * 12 * 64, 0);
    m_pCur = &m_frames[0];
    m_pRef = &m_frames[1];
    m_pShown = nullptr;
    m_bHaveSourceFormat = false;
    m_bLastPB = false;
    m_nTR = m_nPrevTR = 0;
    m_bReady = true;
    return 0;
}

int CH263DecoderCore::ParsePictureHeader(MpegBitReader& br)
{
    // Picture start code: 22 bits 0000 0000 0000 0000 1000 00, searched bit by bit.
    uint32_t v = br.Read(22);
    // The first 22 bits are taken whole, then the window slides one bit at a time. After 256 extra
    // bits, or when the reader runs out, the search gives up.
    for (int i = 0; v != 0x20; ++i) {
        if (i >= 256 || br.Overrun())
            return kSyntaxError;
        v = ((v << 1) | br.Read1()) & 0x3FFFFF;
    }
    // The previous time reference is kept for the B-picture distance in ReconstructB and
    // DecodeFrame.
    m_nPrevTR = m_nTR;
    m_nTR = static_cast<int>(br.Read(8));
    // A marker bit that must be 1. The following bit must be 0, and a 1 is reported as unsupported
    // rather than as a syntax error.
    if (br.Read1() != 1)
        return kSyntaxError;
    if (br.Read1() != 0)
        return kUnsupported;
    br.Read(3);  // split screen, document camera, freeze release: no effect
    int format = static_cast<int>(br.Read(3));
    // Format 6 is accepted only inside the extended header that format 7 announces.
    if (format == 0 || format == 6)
        return kSyntaxError;
    m_bInter = br.Read1() != 0;
    m_bUMV = br.Read1() != 0;
    m_bSAC = br.Read1() != 0;  // read; the data is decoded with variable-length codes anyway
    m_bAP = br.Read1() != 0;
    m_bPB = br.Read1() != 0;
    if (!m_bInter && m_bPB)
        return kSyntaxError;
    m_bDeblock = false;
    m_bAltPB = false;
    if (format == 7) {
        format = static_cast<int>(br.Read(3));
        if (format == 0 || format == 7)
            return kSyntaxError;
        // Once any picture has set a source format, an extended header must repeat it. The flag is
        // cleared only by Initialize.
        if (m_bHaveSourceFormat && format != m_nPrevSourceFormat)
            return kSyntaxError;
        if (br.Read(2) != 0)
            return kSyntaxError;
        m_bDeblock = br.Read1() != 0;
        if (br.Read1() != 0)
            return kSyntaxError;
        m_bAltPB = br.Read1() != 0;
        // The two 5-bit fields must read 0 and 1; thanks to || the second is read only when the
        // first is 0.
        if (br.Read(5) != 0 || br.Read(5) != 1)
            return kSyntaxError;
        if (format == 6) {
            const uint32_t par = br.Read(4);
            // Sizes are coded in units of 4 minus one, so a field of 43 means 176. The custom size
            // must equal the one given to Initialize, because no buffers are reallocated here.
            const int w = (static_cast<int>(br.Read(9)) + 1) * 4;
            if (br.Read1() != 1)
                return kSyntaxError;
            const int h = (static_cast<int>(br.Read(9)) + 1) * 4;
            if (w != m_nWidth || h != m_nHeight)
                return kSyntaxError;
            // Aspect code 15 needs two nonzero 8-bit values. Otherwise only codes 1 to 3 are
            // accepted.
            if (par == 15) {
                if (br.Read(8) == 0 || br.Read(8) == 0)
                    return kSyntaxError;
            } else if (par != 1 && par != 2 && par != 3) {
                return kSyntaxError;
            }
        }
    }
    m_nSourceFormat = format;
    m_nPrevSourceFormat = format;
    m_bHaveSourceFormat = true;
    m_nPQuant = static_cast<int>(br.Read(5));
    // A zero quantiser would zero every reconstructed coefficient, so it is raised to 1.
    if (m_nPQuant == 0)
        m_nPQuant = 1;
    if (br.Read1() != 0)  // CPM
        return kSyntaxError;
    m_nTRB = 0;
    m_nDBQuant = 0;
    if (m_bPB) {
        m_nTRB = static_cast<int>(br.Read(3));
        m_nDBQuant = static_cast<int>(br.Read(2));
    }
    // Each 1 bit is followed by 8 spare bits that are skipped. At most 256 are taken before the
    // header must end.
    for (int i = 0; i < 256 && br.Read1(); ++i)  // PEI / PSPARE
        br.Read(8);
    return br.Overrun() ? kSyntaxError : 0;
}

int CH263DecoderCore::ParseGobHeader(MpegBitReader& br, int row)
{
    // Row 0 always starts a group, so its macroblocks predict vectors from the left neighbour
    // only.
    m_bGobTop = row == 0;
    if (row == 0)
        return 0;
    // A group start code (sixteen 0 bits and a 1) after up to 7 stuffing bits.
    for (int k = 0; k <= 7; ++k) {
        // Tries k = 0..7 zero stuffing bits before the 16 zeros and the closing 1, that is 17 to
        // 24 bits matching the value 1. If none fits, the row continues the previous group, with
        // m_bGobTop false.
        if (br.BitsLeft() < static_cast<uint64_t>(17 + k))
            break;
        if (br.Peek(17 + k) == 1) {
            br.Skip(17 + k);
            br.Read(5);  // GN
            const int gfid = static_cast<int>(br.Read(2));
            // Every group of a picture must carry the same frame ID; DecodeFrame resets m_nGFID to
            // -1 for each picture.
            if (m_nGFID >= 0 && gfid != m_nGFID)
                return kSyntaxError;
            m_nGFID = gfid;
            // The group quantiser replaces the running one, clamped to 1..31, so a coded 0 becomes
            // 1.
            m_nQuant = std::clamp(static_cast<int>(br.Read(5)), 1, 31);
            m_bGobTop = true;
            return br.Overrun() ? kSyntaxError : 0;
        }
    }
    return 0;
}

int CH263DecoderCore::ReadMvd(MpegBitReader& br, int* d)
{
    const Mpeg4Tables& t = GetMpeg4Tables();
    // Looks up the next 12 bits in the shared vector-difference table. A zero length marks a code
    // that is not valid.
    const Mpeg4VlcEntry& e = t.mvd[br.Peek(12)];
    if (e.len == 0)
        return kSyntaxError;
    br.Skip(e.len);
    int v = e.value;
    // A sign bit follows only nonzero magnitudes.
    if (v && br.Read1())
        v = -v;
    *d = v;
    return br.Overrun() ? kSyntaxError : 0;
}

int CH263DecoderCore::DecodeMotion(int pred, int d) const
{
    int v = pred + d;
    // Without unrestricted vectors the sum wraps into -32..31 half pixels. Example: pred 30 and d
    // 10 give 40, and (72 & 63) - 32 = -24.
    if (!m_bUMV) {
        // Within -16..15.5 pixels: the code stands for d or d - 64.
        v = ((v + 32) & 63) - 32;
    } else {
        // With unrestricted vectors the sum is folded back only when the predictor is already far
        // out. Example: pred -40 and d -30 give -70, which becomes -6.
        if (pred < -31 && v < -63)
            v += 64;
        if (pred > 32 && v > 63)
            v -= 64;
    }
    return v;
}

CH263DecoderCore::Vec CH263DecoderCore::BlockVector(int bx, int by, bool* available) const
{
    *available = false;
    // Coordinates count 8x8 luma blocks, two per macroblock each way. Outside the picture the
    // vector is zero and flagged as not available.
    if (bx < 0 || by < 0 || bx >= m_nMbCols * 2 || by >= m_nMbRows * 2)
        return {};
    *available = true;
    const MbInfo& mb = m_mb[static_cast<size_t>(by / 2) * m_nMbCols + bx / 2];
    // Intra macroblocks count as the zero vector. Note that m_mb for macroblocks later in the
    // parse order still holds the previous picture's data.
    if (mb.intra)
        return {};
    return mb.mv[(by & 1) * 2 + (bx & 1)];
}

// The median prediction of a luma block's vector from its left, upper and
// upper-right neighbours (blocks numbered 0 top-left .. 3 bottom-right).
CH263DecoderCore::Vec CH263DecoderCore::PredictVector(int mbx, int mby, int block) const
{
    const int bx = mbx * 2 + (block & 1);
    const int by = mby * 2 + (block >> 1);
    // Column offset of the upper-right candidate. Block 0 looks two blocks right, into the
    // macroblock above-right. Blocks 1 and 2 look one block right. Block 3 uses block 0 of its own
    // macroblock, whose vector ParseMacroblock has already stored.
    static const int kOffC[4] = {2, 1, 1, -1};
    bool haveA, haveB, haveC;
    const Vec a = BlockVector(bx - 1, by, &haveA);
    // For the lower blocks (2, 3) of such a macroblock, the candidates above lie inside the
    // macroblock itself, so the median is still used.
    if (m_mb[static_cast<size_t>(mby) * m_nMbCols + mbx].gobTop && block < 2)
        return a;  // the top of the picture or a group: the left one alone
    const Vec b = BlockVector(bx, by - 1, &haveB);
    // Outside the picture (left or right edge) a candidate counts as zero.
    const Vec c = BlockVector(bx + kOffC[block], by - 1, &haveC);
    return Vec{Median(a.x, b.x, c.x), Median(a.y, b.y, c.y)};
}

int CH263DecoderCore::ReadBlock(MpegBitReader& br, int16_t* blk, bool intra, bool coded, int quant)
{
    // Cleared first so that skipped positions and uncoded blocks leave zeros for the transform.
    std::memset(blk, 0, 64 * sizeof(int16_t));
    int i = 0;
    if (intra) {
        const int dc = static_cast<int>(br.Read(8));
        // The values 0 and 128 are not valid intra DC codes. Code 255 stands for 128, and the
        // value is scaled by 8: code 16 becomes coefficient 128.
        if (dc == 0 || dc == 128)
            return kSyntaxError;
        blk[0] = static_cast<int16_t>((dc == 255 ? 128 : dc) * 8);
        i = 1;
    }
    if (coded) {
        const Mpeg4Tables& t = GetMpeg4Tables();
        for (;;) {
            // Only the first table of tcoef is used. A run of 64 in an entry marks the escape
            // code, whose last flag, run and signed level follow as fixed-length fields.
            const Mpeg4VlcEntry& e = t.tcoef[0][br.Peek(12)];
            if (e.len == 0)
                return kSyntaxError;
            br.Skip(e.len);
            int last, run, level;
            if (e.run == 64) {  // escape
                last = static_cast<int>(br.Read1());
                run = static_cast<int>(br.Read(6));
                level = static_cast<int8_t>(br.Read(8));
                // A level of 0 or -128 cannot be coded in the escape level field.
                if (level == 0 || level == -128)
                    return kSyntaxError;
            } else {
                last = e.last;
                run = e.run;
                level = e.value;
                if (br.Read1())
                    level = -level;
            }
            i += run;
            // The run skips that many zero positions. A coefficient past position 63 ends the
            // block with an error.
            if (i > 63 || br.Overrun())
                return kSyntaxError;
            // Inverse quantisation: |rec| = quant * (2|level| + 1), minus 1 when quant is even.
            // With quant 5 and level 1 this gives 15; with quant 4 and level -2 it gives -19.
            int rec = quant * (2 * std::abs(level) + 1) - ((quant & 1) ? 0 : 1);
            if (level < 0)
                rec = -rec;
            blk[kZigzag[i]] = static_cast<int16_t>(std::clamp(rec, -2048, 2047));
            ++i;
            if (last)
                break;
        }
    }
    // The residual is transformed here, so m_coef holds pixel-domain differences by the time
    // Reconstruct runs. Blocks without coefficients transform to zero (or to the flat DC for
    // intra).
    Idct(blk);
    return br.Overrun() ? kSyntaxError : 0;
}

int CH263DecoderCore::ParseMacroblock(MpegBitReader& br, int mbx, int mby)
{
    const Mpeg4Tables& t = GetMpeg4Tables();
    MbInfo& mb = m_mb[static_cast<size_t>(mby) * m_nMbCols + mbx];
    // The record is reset before any field is read, so an early error return leaves a fresh
    // record.
    mb = MbInfo{};
    mb.gobTop = m_bGobTop;
    int16_t* coef = &m_coef[(static_cast<size_t>(mby) * m_nMbCols + mbx) * 12 * 64];

    // In inter pictures a leading 1 skips the macroblock. It keeps the running quantiser, gets
    // zero residual in all twelve blocks and stays marked as not coded for deblocking.
    if (m_bInter && br.Read1()) {  // COD: not coded
        mb.type = 0;
        mb.quant = m_nQuant;
        std::memset(coef, 0, 12 * 64 * sizeof(int16_t));
        return br.Overrun() ? kSyntaxError : 0;
    }
    mb.coded = true;
    int mcbpc;
    for (;;) {
        // The intra and inter pictures use separate mode tables, both indexed by 9 bits. A code
        // missing from the inter table is reported as unsupported.
        const Mpeg4VlcEntry& e = m_bInter ? t.mcbpcP[br.Peek(9)] : t.mcbpcI[br.Peek(9)];
        if (e.len == 0)
            return m_bInter ? kUnsupported : kSyntaxError;
        br.Skip(e.len);
        if (br.Overrun())
            return kSyntaxError;
        if (e.value != 0x7F) {  // stuffing repeats the read
            mcbpc = e.value;
            break;
        }
    }
    // The high bits give the macroblock type and the low two bits (cbpc) give the chroma coded
    // flags. Types 3 and 4 are intra, and only they may appear in intra pictures.
    mb.type = mcbpc >> 2;
    if (!m_bInter && mb.type != 3 && mb.type != 4)
        return kSyntaxError;
    mb.intra = mb.type >= 3;
    const int cbpc = mcbpc & 3;

    if (m_bPB) {
        // Basic PB mode: a first 1 bit says a B vector delta follows, and a second 1 bit says a
        // 6-bit B coded pattern follows.
        if (!m_bAltPB) {
            if (br.Read1()) {
                mb.mvdb = true;
                if (br.Read1())
                    mb.cbpb = -1;
            }
        } else if (br.Read1()) {
            if (!br.Read1()) {
                mb.mvdb = true;
            } else if (!br.Read1()) {
                mb.mvdb = true;
                mb.cbpb = -1;
            } else {
                mb.cbpb = -1;
            }
            mb.forwardOnly = mb.mvdb;
        }
        // -1 only marks that the pattern is to be read. Otherwise cbpb keeps the value MbInfo{}
        // gives it.
        if (mb.cbpb == -1)
            mb.cbpb = static_cast<int>(br.Read(6));
    }
    const Mpeg4VlcEntry& ey = t.cbpy[br.Peek(6)];
    if (ey.len == 0)
        return kSyntaxError;
    br.Skip(ey.len);
    // The luma pattern code is inverted for non-intra macroblocks. Bits 5..2 of cbp then flag luma
    // blocks 0..3, and bits 1..0 flag Cb and Cr.
    const int cbpy = mb.intra ? ey.value : 15 - ey.value;
    mb.cbp = (cbpy << 2) | cbpc;
    if (mb.type == 1 || mb.type == 4) {
        static const int kDq[4] = {-1, -2, 1, 2};
        // Types 1 and 4 carry a quantiser change: code 1 turns 10 into 8, and the result stays
        // within 1..31.
        m_nQuant = std::clamp(m_nQuant + kDq[br.Read(2)], 1, 31);
    }
    mb.quant = m_nQuant;

    // In PB frames even intra macroblocks carry a vector, which ReconstructB scales for the B
    // blocks.
    const bool hasVector = !mb.intra || m_bPB;
    if (hasVector) {
        // Four vectors are read only for type 2 with advanced prediction or deblocking. Each is
        // predicted after the previous one is stored in mb.mv, since PredictVector reads this
        // macroblock's own blocks.
        const bool four = mb.type == 2 && (m_bAP || m_bDeblock);
        for (int k = 0; k < (four ? 4 : 1); ++k) {
            const Vec pred = PredictVector(mbx, mby, k);
            int dx, dy;
            if (ReadMvd(br, &dx) || ReadMvd(br, &dy))
                return kSyntaxError;
            mb.mv[k] = Vec{DecodeMotion(pred.x, dx), DecodeMotion(pred.y, dy)};
            if (!four)
                mb.mv[1] = mb.mv[2] = mb.mv[3] = mb.mv[0];
        }
    }
    if (mb.mvdb) {
        if (ReadMvd(br, &mb.mvd_b.x) || ReadMvd(br, &mb.mvd_b.y))
            return kSyntaxError;
    }

    for (int b = 0; b < 6; ++b) {
        if (int rc = ReadBlock(br, coef + b * 64, mb.intra, (mb.cbp >> (5 - b)) & 1, mb.quant))
            return rc;
    }
    if (m_bPB) {
        // The B quantiser scales the P one by (5 + DBQUANT) / 4: quant 10 with DBQUANT 2 gives 70
        // / 4 = 17.
        const int bquant = std::clamp((5 + m_nDBQuant) * mb.quant / 4, 1, 31);
        for (int b = 0; b < 6; ++b) {
            // The B blocks are stored after the six P blocks and are never intra.
            if (int rc = ReadBlock(br, coef + (6 + b) * 64, false, (mb.cbpb >> (5 - b)) & 1, bquant))
                return rc;
        }
    }
    return br.Overrun() ? kSyntaxError : 0;
}

// A size x size prediction from ref at (x0, y0) moved by v (half pixels);
// positions outside the picture take the nearest edge pixel.
void CH263DecoderCore::PredictBlock(const std::vector<uint8_t>& ref, int stride, int maxX, int maxY, int x0, int y0,
                                    Vec v, int size, uint8_t* out) const
{
    // The arithmetic shift floors, so v = -3 gives whole offset -2 plus a half step. Its samples
    // average positions -2 and -1, which is -1.5 pixels.
    const int ix = x0 + (v.x >> 1);
    const int iy = y0 + (v.y >> 1);
    const int hx = v.x & 1;
    const int hy = v.y & 1;
    auto px = [&](int x, int y) {
        // Clamping each coordinate repeats the edge pixels, which lets unrestricted vectors point
        // outside the picture.
        x = std::clamp(x, 0, maxX);
        y = std::clamp(y, 0, maxY);
        return static_cast<int>(ref[static_cast<size_t>(y) * stride + x]);
    };
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const int a = px(ix + x, iy + y);
            int p;
            if (!hx && !hy) {
                p = a;
            } else if (hx && !hy) {
                // Half-pixel samples are averaged with rounding up: +1 for two samples and +2 for
                // four.
                p = (a + px(ix + x + 1, iy + y) + 1) >> 1;
            } else if (!hx && hy) {
                p = (a + px(ix + x, iy + y + 1) + 1) >> 1;
            } else {
                p = (a + px(ix + x + 1, iy + y) + px(ix + x, iy + y + 1) + px(ix + x + 1, iy + y + 1) + 2) >> 2;
            }
            out[y * size + x] = static_cast<uint8_t>(p);
        }
    }
}

// With unrestricted vectors a macroblock on an edge of the picture keeps
// what it references within the border of range half pixels.
CH263DecoderCore::Vec CH263DecoderCore::LimitVector(Vec v, int mbx, int mby, int range) const
{
    // Only edge macroblocks are limited, and only on the edge sides. Luma uses a range of 32 half
    // pixels (16 pixels) and chroma a range of 16.
    if (!m_bUMV)
        return v;
    if (mbx == 0)
        v.x = std::max(v.x, -range);
    if (mbx == m_nMbCols - 1)
        v.x = std::min(v.x, range);
    if (mby == 0)
        v.y = std::max(v.y, -range);
    if (mby == m_nMbRows - 1)
        v.y = std::min(v.y, range);
    return v;
}

void CH263DecoderCore::Reconstruct(int mbx, int mby)
{
    const MbInfo& mb = m_mb[static_cast<size_t>(mby) * m_nMbCols + mbx];
    const int16_t* coef = &m_coef[(static_cast<size_t>(mby) * m_nMbCols + mbx) * 12 * 64];
    const int W = m_nAlignedW, H = m_nAlignedH;
    const int cw = W / 2, ch = H / 2;
    Frame& cur = *m_pCur;
    const Frame& ref = *m_pRef;
    uint8_t pred[64];

    // Intra blocks take the clipped residual as the pixel itself. Inter blocks add the residual to
    // the prediction, or add nothing when the block has no coefficients, then clip to 0..255.
    auto put = [](uint8_t* dst, int stride, const uint8_t* p, const int16_t* res, bool intra, bool coded) {
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const int r = (intra || coded) ? res[y * 8 + x] : 0;
                dst[y * stride + x] = intra ? Clip255(ClipIdct(r)) : Clip255(p[y * 8 + x] + r);
            }
    };

    for (int b = 0; b < 4; ++b) {
        const int x0 = mbx * 16 + (b & 1) * 8;
        const int y0 = mby * 16 + (b >> 1) * 8;
        uint8_t* dst = &cur.y[static_cast<size_t>(y0) * W + x0];
        const bool coded = (mb.cbp >> (5 - b)) & 1;
        if (mb.intra) {
            put(dst, W, nullptr, coef + b * 64, true, true);
            continue;
        }
        const Vec v = LimitVector(mb.mv[b], mbx, mby, 32);
        PredictBlock(ref.y, W, W - 1, H - 1, x0, y0, v, 8, pred);
        if (m_bAP) {
            // Overlapped prediction with the vectors of the neighbouring blocks.
            const int bx = mbx * 2 + (b & 1), by = mby * 2 + (b >> 1);
            // A neighbour's vector is used only when the neighbour lies inside the picture, is not
            // intra and is not above a group start. Otherwise the block's own vector stands in.
            // Every macroblock is already parsed, so right-hand neighbours are known.
            auto remote = [&](int nbx, int nby, bool edgeTop) {
                if (nbx < 0 || nbx >= m_nMbCols * 2 || nby < 0 || edgeTop)
                    return v;
                if (nby >= m_nMbRows * 2)
                    return v;
                const MbInfo& n = m_mb[static_cast<size_t>(nby / 2) * m_nMbCols + nbx / 2];
                if (n.intra)
                    return v;
                return LimitVector(n.mv[(nby & 1) * 2 + (nbx & 1)], nbx / 2, nby / 2, 32);
            };
            const bool top = b < 2;
            const Vec vAbove = remote(bx, by - 1, top && mb.gobTop);
            // Below a macroblock its own lower blocks stand in for the next row.
            const Vec vBelow = top ? LimitVector(mb.mv[b + 2], mbx, mby, 32) : v;
            const Vec vLeft = remote(bx - 1, by, false);
            const Vec vRight = remote(bx + 1, by, false);
            uint8_t pa[64], pb[64], pl[64], pr[64];
            PredictBlock(ref.y, W, W - 1, H - 1, x0, y0, vAbove, 8, pa);
            PredictBlock(ref.y, W, W - 1, H - 1, x0, y0, vBelow, 8, pb);
            PredictBlock(ref.y, W, W - 1, H - 1, x0, y0, vLeft, 8, pl);
            PredictBlock(ref.y, W, W - 1, H - 1, x0, y0, vRight, 8, pr);
            uint8_t mixed[64];
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    const int i = y * 8 + x;
                    // The upper half of the block mixes with the prediction from above and the
                    // lower half with the one from below. Likewise the left and right halves use
                    // the left and right vectors, and +4 rounds the division by 8.
                    const int tb = y < 4 ? pa[i] : pb[i];
                    const int lr = x < 4 ? pl[i] : pr[i];
                    mixed[i] = static_cast<uint8_t>((pred[i] * kObmcCur[i] + tb * kObmcTopBottom[i] +
                                                     lr * kObmcLeftRight[i] + 4) >> 3);
                }
            std::memcpy(pred, mixed, 64);
        }
        put(dst, W, pred, coef + b * 64, false, coded);
    }
    // Chroma.
    Vec cv;
    if (!mb.intra) {
        // A macroblock with one vector has four copies of it, so the sum is 4v: v = 3 gives sum
        // 12, which rounds to a chroma vector of 1.
        const int sx = mb.mv[0].x + mb.mv[1].x + mb.mv[2].x + mb.mv[3].x;
        const int sy = mb.mv[0].y + mb.mv[1].y + mb.mv[2].y + mb.mv[3].y;
        cv = LimitVector(Vec{ChromaFromSum(sx), ChromaFromSum(sy)}, mbx, mby, 16);
    }
    for (int b = 4; b < 6; ++b) {
        std::vector<uint8_t>& plane = b == 4 ? cur.cb : cur.cr;
        const std::vector<uint8_t>& rplane = b == 4 ? ref.cb : ref.cr;
        uint8_t* dst = &plane[static_cast<size_t>(mby * 8) * cw + mbx * 8];
        const bool coded = (mb.cbp >> (5 - b)) & 1;
        if (mb.intra) {
            put(dst, cw, nullptr, coef + b * 64, true, true);
            continue;
        }
        // Chroma planes are half size in both directions, so a macroblock covers one 8x8 block at
        // (mbx * 8, mby * 8) in each.
        PredictBlock(rplane, cw, cw - 1, ch - 1, mbx * 8, mby * 8, cv, 8, pred);
        put(dst, cw, pred, coef + b * 64, false, coded);
    }
}

// The B-blocks of a PB frame into frame P: forward from the reference,
// averaged with the backward prediction from the P macroblock just built
// where the backward vector stays inside that macroblock.
void CH263DecoderCore::ReconstructB(int mbx, int mby)
{
    const MbInfo& mb = m_mb[static_cast<size_t>(mby) * m_nMbCols + mbx];
    const int16_t* coef = &m_coef[(static_cast<size_t>(mby) * m_nMbCols + mbx) * 12 * 64 + 6 * 64];
    const int W = m_nAlignedW, H = m_nAlignedH;
    const int cw = W / 2, ch = H / 2;
    Frame& out = m_frames[2];
    const Frame& ref = *m_pRef;
    const Frame& cur = *m_pCur;
    // The P-to-reference distance is taken modulo 256 from the 8-bit time references: 250 followed
    // by 4 gives 10.
    int trd = (m_nTR - m_nPrevTR) & 0xFF;
    if (trd == 0)
        trd = 1;  // a repeated reference would divide by zero
    const int trb = m_nTRB;

    Vec mvf[4], mvb[4];
    for (int k = 0; k < 4; ++k) {
        // Each of the four luma vectors is scaled separately, so a macroblock with four vectors
        // gives four B vectors.
        const Vec mv = (mb.intra && !m_bPB) ? Vec{} : mb.mv[k];
        if (mb.forwardOnly) {
            mvf[k] = mb.mvd_b;
            mvb[k] = Vec{};
            continue;
        }
        // With trd 2, trb 1, P vector 6 and no delta, the forward vector is 3 and the backward
        // vector (1 - 2) * 6 / 2 = -3. With a delta, the backward vector is the forward one minus
        // the P vector.
        mvf[k] = Vec{trb * mv.x / trd + mb.mvd_b.x, trb * mv.y / trd + mb.mvd_b.y};
        if (mb.mvd_b.x == 0)
            mvb[k].x = (trb - trd) * mv.x / trd;
        else
            mvb[k].x = mvf[k].x - mv.x;
        if (mb.mvd_b.y == 0)
            mvb[k].y = (trb - trd) * mv.y / trd;
        else
            mvb[k].y = mvf[k].y - mv.y;
    }

    auto build = [&](const std::vector<uint8_t>& rplane, const std::vector<uint8_t>& pplane, std::vector<uint8_t>& oplane,
                     int stride, int maxX, int maxY, int x0, int y0, Vec f, Vec bk, int mbX0, int mbY0, int mbSize,
                     const int16_t* res, bool coded) {
        uint8_t pf[64], pb[64];
        PredictBlock(rplane, stride, maxX, maxY, x0, y0, f, 8, pf);
        PredictBlock(pplane, stride, maxX, maxY, x0, y0, bk, 8, pb);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                int p = pf[y * 8 + x];
                if (!mb.forwardOnly) {
                    // These are the sample positions the backward prediction reads, including the
                    // half-pixel neighbour. Example: for a macroblock at x 16..31 with bk.x = -3,
                    // pixel 0 reads x 14 and stays forward-only, while pixel 2 reads 16 and 17 and
                    // is averaged.
                    const int bx = x0 + x + (bk.x >> 1), by = y0 + y + (bk.y >> 1);
                    const int bx1 = bx + (bk.x & 1), by1 = by + (bk.y & 1);
                    if (bx >= mbX0 && bx1 < mbX0 + mbSize && by >= mbY0 && by1 < mbY0 + mbSize)
                        p = (p + pb[y * 8 + x]) >> 1;
                }
                const int r = coded ? res[y * 8 + x] : 0;
                oplane[static_cast<size_t>(y0 + y) * stride + x0 + x] = Clip255(p + r);
            }
    };
    for (int b = 0; b < 4; ++b) {
        const int x0 = mbx * 16 + (b & 1) * 8, y0 = mby * 16 + (b >> 1) * 8;
        // B output goes to the third frame buffer. The reference and the finished P picture are
        // only read.
        build(ref.y, cur.y, out.y, W, W - 1, H - 1, x0, y0, mvf[b], mvb[b], mbx * 16, mby * 16, 16, coef + b * 64,
              (mb.cbpb >> (5 - b)) & 1);
    }
    // The chroma vectors come from the four B vectors, rounded the same way as the P chroma
    // vectors.
    const Vec cf{ChromaFromSum(mvf[0].x + mvf[1].x + mvf[2].x + mvf[3].x),
                 ChromaFromSum(mvf[0].y + mvf[1].y + mvf[2].y + mvf[3].y)};
    const Vec cb{ChromaFromSum(mvb[0].x + mvb[1].x + mvb[2].x + mvb[3].x),
                 ChromaFromSum(mvb[0].y + mvb[1].y + mvb[2].y + mvb[3].y)};
    build(ref.cb, cur.cb, out.cb, cw, cw - 1, ch - 1, mbx * 8, mby * 8, cf, cb, mbx * 8, mby * 8, 8, coef + 4 * 64,
          (mb.cbpb >> 1) & 1);
    build(ref.cr, cur.cr, out.cr, cw, cw - 1, ch - 1, mbx * 8, mby * 8, cf, cb, mbx * 8, mby * 8, 8, coef + 5 * 64,
          mb.cbpb & 1);
}

void CH263DecoderCore::Deblock(Frame& f)
{
    // Macroblocks outside the picture count as not coded, so border edges depend only on the inner
    // side.
    auto coded = [&](int mbx, int mby) {
        if (mbx < 0 || mby < 0 || mbx >= m_nMbCols || mby >= m_nMbRows)
            return false;
        return m_mb[static_cast<size_t>(mby) * m_nMbCols + mbx].coded;
    };
    // Coordinates are clamped, so a quantiser is always found.
    auto quant = [&](int mbx, int mby) {
        mbx = std::clamp(mbx, 0, m_nMbCols - 1);
        mby = std::clamp(mby, 0, m_nMbRows - 1);
        return m_mb[static_cast<size_t>(mby) * m_nMbCols + mbx].quant;
    };
    auto filter = [&](uint8_t* p, int step, int q) {
        // B and C sit on either side of the edge, with A and D one pixel further out. Only B and C
        // change.
        const int A = p[-2 * step], B = p[-step], C = p[0], D = p[step];
        // Example: A = B = 100 and C = D = 120 give d = (300 - 800 + 960 - 360) >> 4 = 6. With q
        // 10, DeblockStep gives 4, so B becomes 104 and C becomes 116.
        const int d = (3 * A - 8 * B + 8 * C - 3 * D) >> 4;
        // Steps of zero or larger than -32..31 are left alone.
        if (d == 0 || d < -32 || d > 31)
            return;
        const int d1 = DeblockStep(d, q);
        p[-step] = Clip255(B + d1);
        p[0] = Clip255(C - d1);
    };
    // The edges across one direction every 8 pixels: the horizontal ones
    // (rows 8, 16, ... of the plane), then with bVertical the vertical ones.
    auto edges = [&](std::vector<uint8_t>& pl, int w, int h, int mbSize, bool bVertical) {
        const int across = bVertical ? w : h, along = bVertical ? h : w;
        const int step = bVertical ? 1 : w, next = bVertical ? w : 1;
        for (int e = 8; e < across; e += 8) {
            // Inside a macroblock: it or its neighbour before; between two: either.
            const int after = e / mbSize;
            // At a macroblock boundary the two sides are different macroblocks. At luma offset 8
            // both indices are 0, so the one before is taken as -1, which counts as not coded. In
            // chroma (size 8) every edge lies between macroblocks.
            const int before = after == (e - 1) / mbSize ? after - 1 : (e - 1) / mbSize;
            for (int t = 0; t < along; t += 8) {
                const int mbT = t / mbSize;
                const bool codedAfter = bVertical ? coded(after, mbT) : coded(mbT, after);
                // An edge is filtered when either side is coded, using the quantiser of the
                // macroblock after the edge.
                if (!codedAfter && !(bVertical ? coded(before, mbT) : coded(mbT, before))) continue;
                const int q = bVertical ? quant(after, mbT) : quant(mbT, after);
                // For vertical edges, p starts at row t, column e, and step 1 runs across the edge
                // while next steps down eight rows. For horizontal edges the roles swap.
                uint8_t* p = &pl[bVertical ? static_cast<size_t>(t) * w + e : static_cast<size_t>(e) * w + t];
                for (int i = 0; i < 8; ++i)
                    filter(p + static_cast<size_t>(i) * next, step, q);
            }
        }
    };
    auto plane = [&](std::vector<uint8_t>& pl, int w, int h, int mbSize) {
        // All horizontal edges of a plane are filtered before any vertical edge, so vertical
        // filtering sees the already changed rows.
        edges(pl, w, h, mbSize, false);
        edges(pl, w, h, mbSize, true);
    };
    plane(f.y, m_nAlignedW, m_nAlignedH, 16);
    plane(f.cb, m_nAlignedW / 2, m_nAlignedH / 2, 8);
    plane(f.cr, m_nAlignedW / 2, m_nAlignedH / 2, 8);
}

void CH263DecoderCore::ConvertToYUY2(const Frame& f, uint8_t* dst, int pitch) const
{
    const int W = m_nAlignedW, cw = W / 2;
    // Only the visible width x height is written. The padding to whole macroblocks stays out of
    // the output.
    for (int y = 0; y < m_nHeight; ++y) {
        uint8_t* d = dst + static_cast<size_t>(y) * pitch;
        const uint8_t* py = &f.y[static_cast<size_t>(y) * W];
        const uint8_t* pu = &f.cb[static_cast<size_t>(y / 2) * cw];
        const uint8_t* pv = &f.cr[static_cast<size_t>(y / 2) * cw];
        // Each two luma pixels share one Cb and one Cr sample from chroma row y / 2, written as Y0
        // Cb Y1 Cr. Widths are multiples of 4, so x + 1 stays in the row.
        for (int x = 0; x < m_nWidth; x += 2) {
            d[x * 2] = py[x];
            d[x * 2 + 1] = pu[x / 2];
            d[x * 2 + 2] = py[x + 1];
            d[x * 2 + 3] = pv[x / 2];
        }
    }
}

int CH263DecoderCore::DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int pitch)
{
    if (!m_bReady || !dst || length < 0 || (length > 0 && !data))
        return kSyntaxError;
    // Inputs of 0 or 8 bytes carry no picture. One decoded earlier is converted again and success
    // is returned.
    if (length == 0 || length == 8) {
        // No picture in the data: show one already decoded.
        const Frame* shown = m_pShown ? m_pShown : m_pRef;
        // After a PB frame, the first byte is taken as a time reference. Example: previous TR 10,
        // TR 14 and TRB 2 give 4 - 2 = 2. A byte of 15 (distance 1) shows the B picture, while 17
        // (distance 3) shows the P picture.
        if (m_bLastPB && length == 8) {
            const int d1 = (m_nTR - m_nPrevTR) & 0xFF;
            const int d2 = (data[0] - m_nTR) & 0xFF;
            shown = (d2 != 0 && d1 - m_nTRB > d2) ? &m_frames[2] : m_pRef;
        } else if (m_bLastPB) {
            shown = m_pRef;
        }
        ConvertToYUY2(*shown, dst, pitch);
        return 0;
    }
    MpegBitReader br;
    br.Begin(data, static_cast<uint32_t>(length));
    if (int rc = ParsePictureHeader(br))
        return rc;
    // Intra pictures reference nothing, so the buffer roles are set back to their initial pair.
    if (!m_bInter) {
        m_pCur = &m_frames[0];
        m_pRef = &m_frames[1];
    }
    m_nQuant = std::clamp(m_nPQuant, 1, 31);
    // Group frame IDs are compared only within one picture.
    m_nGFID = -1;
    for (int row = 0; row < m_nMbRows; ++row) {
        if (int rc = ParseGobHeader(br, row))
            return rc;
        for (int col = 0; col < m_nMbCols; ++col)
            if (int rc = ParseMacroblock(br, col, row))
                return rc;
    }
    // Reconstruction waits until every macroblock is parsed, because overlapped prediction reads
    // right-hand neighbours' vectors. B reconstruction then reads the finished P picture.
    for (int row = 0; row < m_nMbRows; ++row)
        for (int col = 0; col < m_nMbCols; ++col)
            Reconstruct(col, row);
    if (m_bPB)
        for (int row = 0; row < m_nMbRows; ++row)
            for (int col = 0; col < m_nMbCols; ++col)
                ReconstructB(col, row);
    if (m_bDeblock) {
        // The reference is deblocked in place, so the next picture predicts from the filtered
        // pixels.
        Deblock(*m_pCur);
        if (m_bPB)
            Deblock(m_frames[2]);
    }
    // A PB frame shows its B picture now. Its P picture, which becomes the reference below, can be
    // shown by a later call without data. On any earlier error return the buffers are not swapped.
    const Frame* shown = m_bPB ? &m_frames[2] : m_pCur;
    ConvertToYUY2(*shown, dst, pitch);
    m_bLastPB = m_bPB;
    std::swap(m_pCur, m_pRef);
    m_pShown = m_pRef;  // the picture just decoded is now the reference
    return 0;
}

// Separable integer inverse DCT, rows then columns.
void CH263DecoderCore::Idct(int16_t* blk)
{
    // Fixed-point weights. The row pass keeps three extra fractional bits in its output and the
    // column pass removes them together with its own scaling.
    constexpr int W1 = 2841, W2 = 2676, W3 = 2408, W5 = 1609, W6 = 1108, W7 = 565;
    for (int r = 0; r < 8; ++r) {
        int16_t* b = blk + r * 8;
        int x1 = b[4] << 11, x2 = b[6], x3 = b[2], x4 = b[1], x5 = b[7], x6 = b[5], x7 = b[3];
        // A row with only a DC term is filled with DC * 8, which matches the scaling of the full
        // path.
        if (!(x1 | x2 | x3 | x4 | x5 | x6 | x7)) {
            const int16_t v = static_cast<int16_t>(b[0] * 8);
            for (int i = 0; i < 8; ++i)
                b[i] = v;
            continue;
        }
        // The +128 rounds the later >> 8.
        int x0 = (b[0] << 11) + 128;
        int x8 = W7 * (x4 + x5);
        x4 = x8 + (W1 - W7) * x4;
        x5 = x8 - (W1 + W7) * x5;
        x8 = W3 * (x6 + x7);
        x6 = x8 - (W3 - W5) * x6;
        x7 = x8 - (W3 + W5) * x7;
        x8 = x0 + x1;
        x0 -= x1;
        x1 = W6 * (x3 + x2);
        x2 = x1 - (W2 + W6) * x2;
        x3 = x1 + (W2 - W6) * x3;
        x1 = x4 + x6;
        x4 -= x6;
        x6 = x5 + x7;
        x5 -= x7;
        x7 = x8 + x3;
        x8 -= x3;
        x3 = x0 + x2;
        x0 -= x2;
        x2 = (181 * (x4 + x5) + 128) >> 8;
        x4 = (181 * (x4 - x5) + 128) >> 8;
        b[0] = static_cast<int16_t>((x7 + x1) >> 8);
        b[1] = static_cast<int16_t>((x3 + x2) >> 8);
        b[2] = static_cast<int16_t>((x0 + x4) >> 8);
        b[3] = static_cast<int16_t>((x8 + x6) >> 8);
        b[4] = static_cast<int16_t>((x8 - x6) >> 8);
        b[5] = static_cast<int16_t>((x0 - x4) >> 8);
        b[6] = static_cast<int16_t>((x3 - x2) >> 8);
        b[7] = static_cast<int16_t>((x7 - x1) >> 8);
    }
    for (int c = 0; c < 8; ++c) {
        int16_t* b = blk + c;
        int x1 = b[8 * 4] << 8, x2 = b[8 * 6], x3 = b[8 * 2], x4 = b[8 * 1], x5 = b[8 * 7], x6 = b[8 * 5],
            x7 = b[8 * 3];
        // A column with only a DC term becomes (DC + 32) >> 6, clipped. Example: intra code 255
        // gives coefficient 1024, row 0 becomes 8192, and every pixel becomes 128.
        if (!(x1 | x2 | x3 | x4 | x5 | x6 | x7)) {
            const int16_t v = static_cast<int16_t>(ClipIdct((b[0] + 32) >> 6));
            for (int i = 0; i < 8; ++i)
                b[8 * i] = v;
            continue;
        }
        // The +8192 rounds the final >> 14. The +4 terms below round the intermediate >> 3.
        int x0 = (b[0] << 8) + 8192;
        int x8 = W7 * (x4 + x5) + 4;
        x4 = (x8 + (W1 - W7) * x4) >> 3;
        x5 = (x8 - (W1 + W7) * x5) >> 3;
        x8 = W3 * (x6 + x7) + 4;
        x6 = (x8 - (W3 - W5) * x6) >> 3;
        x7 = (x8 - (W3 + W5) * x7) >> 3;
        x8 = x0 + x1;
        x0 -= x1;
        x1 = W6 * (x3 + x2) + 4;
        x2 = (x1 - (W2 + W6) * x2) >> 3;
        x3 = (x1 + (W2 - W6) * x3) >> 3;
        x1 = x4 + x6;
        x4 -= x6;
        x6 = x5 + x7;
        x5 -= x7;
        x7 = x8 + x3;
        x8 -= x3;
        x3 = x0 + x2;
        x0 -= x2;
        x2 = (181 * (x4 + x5) + 128) >> 8;
        x4 = (181 * (x4 - x5) + 128) >> 8;
        b[8 * 0] = static_cast<int16_t>(ClipIdct((x7 + x1) >> 14));
        b[8 * 1] = static_cast<int16_t>(ClipIdct((x3 + x2) >> 14));
        b[8 * 2] = static_cast<int16_t>(ClipIdct((x0 + x4) >> 14));
        b[8 * 3] = static_cast<int16_t>(ClipIdct((x8 + x6) >> 14));
        b[8 * 4] = static_cast<int16_t>(ClipIdct((x8 - x6) >> 14));
        b[8 * 5] = static_cast<int16_t>(ClipIdct((x0 - x4) >> 14));
        b[8 * 6] = static_cast<int16_t>(ClipIdct((x3 - x2) >> 14));
        b[8 * 7] = static_cast<int16_t>(ClipIdct((x7 - x1) >> 14));
    }
}
