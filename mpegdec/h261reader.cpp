// H.261 reader matched to the library's H.261 writer.
#include "mpegdec/h261reader.h"

#include <climits>
#include <cstring>
#include <vector>

#include "mpegdec/mpeg4reader.h"
#include "mpegdec/mpegdsp.h"
#include "mpegdec/mpegvlc.h"
#include "mpegdec/mpegwritercommon.h"
#include "mpegdec/mpegutil.h"

namespace {

constexpr uint32_t kPsc = 0x10; // 20 bits: 0000 0000 0000 0001 0000

// Built once, on the first call, and then shared by every reader, so the table is never rebuilt
// per picture.
const MpegVlc& AddressIncrement()
{
    static const MpegVlc v(11, Mpeg12AddressIncrementCodes());
    return v;
}

const MpegVlc& CodedBlockPattern()
{
    static const MpegVlc v(9, Mpeg12CodedBlockPatternCodes());
    return v;
}

const MpegVlc& Coefficients()
{
    // Built over the 13-bit-or-shorter subset from H261CoefficientCodes, not the full MPEG-1
    // coefficient table.
    static const MpegVlc v(13, H261CoefficientCodes());
    return v;
}

} // namespace

std::span<const Mpeg12Code> H261CoefficientCodes()
{
    // The lambda runs once and keeps the MPEG-1 codes of at most 13 bits in their table order; any
    // longer code is left out of the H.261 table.
    static const std::vector<Mpeg12Code> s_codes = [] {
        std::vector<Mpeg12Code> out;
        for (const Mpeg12Code& c : Mpeg12CoefficientCodes())
            if (std::strlen(c.bits) <= 13)
                out.push_back(c);
        return out;
    }();
    return s_codes;
}

CH261StreamReader::CH261StreamReader(MpegStreamSettings* pSettings, MpegPictureState* pState,
                                     MpegBlockCoefficients* pCoefs)
    : CMpegStreamReader(pSettings, pState, pCoefs)
{
    MpegFillReaderDefaults(m_pSettings, m_pState, {2, 1, 2, 2, kMpegNotSet, 29.97});
    // Setting each byte to 1 starts every group's MBA counter at 1; indices 1..12 match
    // GroupNumber, and index 0 is never used.
    std::memset(m_mbaCount, 1, sizeof m_mbaCount);
}

// The buffer is kept so that ParseSequenceHeader can start the data again from its first byte.
void CH261StreamReader::Begin(const uint8_t* pData, uint32_t nBytes)
{
    CMpegStreamReader::Begin(pData, nBytes);
    m_pData = pData;
    m_nBytes = nBytes;
}

int CH261StreamReader::ReadPictureStart(int* pTr, int32_t* pWidthMb, int32_t* pHeightMb, bool* pIntra)
{
    // 32 bits covers the 20-bit PSC, the 5-bit TR and the 6-bit PTYPE, so the reads below cannot
    // run short.
    if (m_bits.BitsLeft() < 32)
        return MPEG_READ_NEED_DATA;
    if (m_bits.Read(20) != kPsc)
        return MPEG_READ_SYNTAX;
    *pTr = static_cast<int>(m_bits.Read(5));
    // PTYPE: split screen, document camera, freeze picture release (the
    // library's writer sets it on its intra pictures), source format (1 CIF),
    // still image mode, spare.
    const uint32_t ptype = m_bits.Read(6);
    *pIntra = (ptype >> 3) & 1;
    // Example: with this PTYPE bit set the picture is 22 x 18 macroblocks (352 x 288); with it
    // clear, 11 x 9 (176 x 144).
    const bool cif = (ptype >> 2) & 1;
    *pWidthMb = cif ? 22 : 11;
    *pHeightMb = cif ? 18 : 9;
    return MPEG_READ_OK;
}

int CH261StreamReader::ParseSequenceHeader(int64_t* pPos)
{
    // On failure the reader goes back to this copy, so a later call sees the same bits again.
    const MpegBitReader saved = m_bits;
    int tr = 0;
    int32_t wMb = 0, hMb = 0;
    bool intra = false;
    const int r = ReadPictureStart(&tr, &wMb, &hMb, &intra);
    if (r != MPEG_READ_OK) {
        m_bits = saved;
        Report(pPos);
        return r;
    }
    m_nWidthMb = wMb;
    m_nHeightMb = hMb;
    if (m_pSettings) {
        m_pSettings->widthMb = wMb;
        m_pSettings->heightMb = hMb;
    }
    // Restarting from the kept buffer lets ParsePictureHeader read this first picture header
    // again; Begin must therefore have run before this call.
    Begin(m_pData, m_nBytes);
    Report(pPos);
    return MPEG_READ_OK;
}

int CH261StreamReader::ParsePictureHeader(int64_t* pPos)
{
    auto fail = RestoreOnReturn(pPos);
    int tr = 0;
    int32_t wMb = 0, hMb = 0;
    bool intra = false;
    const int r = ReadPictureStart(&tr, &wMb, &hMb, &intra);
    if (r != MPEG_READ_OK)
        return fail(r);
    // While m_nWidthMb is 0, no size is known yet and any valid size is accepted.
    if (m_nWidthMb && (wMb != m_nWidthMb || hMb != m_nHeightMb))
        return fail(MPEG_READ_SYNTAX); // the size is fixed once set up
    if (!SkipExtraInsertion()) // PEI, PSPARE
        return fail(MPEG_READ_NEED_DATA);
    m_nWidthMb = wMb;
    m_nHeightMb = hMb;
    // The MBA counters restart for each picture, so skipped positions never carry over from the
    // previous picture.
    std::memset(m_mbaCount, 1, sizeof m_mbaCount);
    if (m_pState) {
        // The 5-bit temporal reference, unwrapped into a running picture time.
        m_pState->time = NextPictureTime(m_pState->time, tr, 32);
        // The first picture is marked intra (0) even when PTYPE does not say so, because no
        // reference picture exists yet.
        m_pState->codingType = static_cast<uint8_t>(intra || m_bFirstPicture ? 0 : 1);
    }
    m_bFirstPicture = false;
    Report(pPos);
    return MPEG_READ_OK;
}

bool CH261StreamReader::ReadGroupHeader(int nGroup)
{
    // All parsing works on a copy; m_bits moves only when the whole header is valid.
    MpegBitReader b = m_bits;
    b.AlignToByte();
    // 26 bits is the minimum header: 16 for GBSC, 4 for GN, 5 for GQUANT and 1 for the first GEI
    // bit.
    if (b.BitsLeft() < 26 || b.Read(16) != 1)
        return false; // GBSC
    if (static_cast<int>(b.Read(4)) != nGroup)
        return false; // GN: not the group this macroblock belongs to
    const int q = static_cast<int>(b.Read(5));
    // A GQUANT of 0 is rejected.
    if (q == 0)
        return false;
    // Each GEI bit that is set is followed by 8 GSPARE bits; the guard stops after 257 of them or
    // on overrun.
    for (int guard = 0; b.Read1(); ++guard) { // GEI, GSPARE
        if (guard > 256 || b.Overrun())
            return false;
        b.Skip(8);
    }
    if (b.Overrun())
        return false;
    m_bits = b;
    // GQUANT stays the current quantiser until a macroblock's MQUANT replaces it.
    m_nCurQuant = static_cast<int8_t>(q);
    return true;
}

bool CH261StreamReader::DecodeBlock(int nBlock, bool bIntra, MpegMacroblock* pMb)
{
    int16_t* out = m_pCoefs->block[nBlock];
    // A negative index means the block could not be started; otherwise idx is the next zigzag
    // position to fill.
    int idx = BeginH26xBlock(nBlock, bIntra, pMb, out);
    if (idx < 0)
        return false;
    bool bAc = false;
    // Block 0 is the most significant of the six CBP bits; for example, cbp 0b100000 codes only
    // block 0.
    if ((pMb->cbp >> (5 - nBlock)) & 1) {
        const MpegVlc& tab = Coefficients();
        const int q = pMb->quant;
        for (bool first = true;; first = false) {
            if (m_bits.Overrun())
                return false;
            int run, level;
            // In an intra block, the first coefficient always goes through the table.
            if (first && !bIntra && m_bits.Peek(1)) {
                m_bits.Skip(1); // first coefficient of an inter block: 1s
                run = 0;
                level = m_bits.Read1() ? -1 : 1;
            } else {
                const int v = tab.Read(m_bits);
                if (v == INT_MIN)
                    return false;
                if (v == kMpeg12EndOfBlock) {
                    if (first)
                        return false; // a coded block has a coefficient
                    break;
                }
                if (v == kMpeg12Escape) {
                    run = static_cast<int>(m_bits.Read(6));
                    // The escape level is an 8-bit signed value, so byte 0xFF gives -1; the values
                    // 0 and -128 are rejected.
                    level = static_cast<int8_t>(m_bits.Read(8));
                    if (level == 0 || level == -128)
                        return false;
                } else if (v < kMpeg12Escape) {
                    // A table value packs run << 8 | level, followed by one sign bit; for example,
                    // 0x0203 with sign bit 1 gives run 2, level -3.
                    run = v >> 8;
                    level = m_bits.Read1() ? -(v & 0xFF) : (v & 0xFF);
                } else {
                    // Any other table value above the escape is rejected as a coefficient.
                    return false;
                }
            }
            if (!PutH26xCoefficient(out, g_mpegZigzag, &idx, run, level, q, &bAc)) return false;
        }
    }
    // count is 2 when an AC coefficient was stored (bAc), 1 when only the DC is nonzero or the
    // block is intra, and 0 for an empty inter block.
    m_pCoefs->count[nBlock] = bAc ? 2 : (out[0] ? 1 : (bIntra ? 1 : 0));
    return true;
}

int64_t CH261StreamReader::DecodeMacroblock(const MpegMacroblock* /*pAboveLeft*/,
                                            const MpegMacroblock* /*pAbove*/,
                                            const MpegMacroblock* /*pAboveRight*/,
                                            const MpegMacroblock* pLeft, MpegMacroblock* pMb)
{
    MpegBitReader& b = m_bits;
    const MpegBitReader saved = b;
    // Every failure rewinds to the macroblock's start, marks it not coded with the current
    // quantiser and returns -1.
    auto fail = [&]() -> int64_t {
        b = saved;
        SetNotCodedMacroblock(pMb, m_nCurQuant);
        return -1;
    };
    const int mx = pMb->mbX, my = pMb->mbY;
    if (mx < 0 || my < 0 || mx >= m_nWidthMb || my >= m_nHeightMb || b.Overrun())
        return fail();
    const int group = GroupNumber(mx, my);
    // Groups are 11 macroblocks wide and 3 rows high; for example, mx 11, my 3 starts group
    // (3/3)*2 + 11/11 + 1 = 4, whose header is read here.
    m_bGobStart = mx % 11 == 0 && my % 3 == 0;
    if (m_bGobStart) {
        if (!ReadGroupHeader(group))
            return fail();
        m_mbaCount[group] = 1;
    }
    // A skipped position rewinds to here, so the same MBA code is read again at the next position.
    const MpegBitReader afterHeader = b;
    for (int i = 0; i < 6; ++i)
        pMb->mvBX[i] = pMb->mvBY[i] = 0;
    pMb->acPred = 0;
    // MBA, after any MBA stuffing.
    int increment = 0;
    // Up to 64 MBA stuffing codes are skipped before a real increment must follow.
    for (int guard = 0;; ++guard) {
        const int v = AddressIncrement().Read(b);
        if (v == kMpeg12Stuffing && guard < 64)
            continue;
        if (v == INT_MIN || v < 1 || v > 33)
            return fail();
        increment = v;
        break;
    }
    // The increment counts positions since the last coded macroblock: with increment 3 and counter
    // 1, positions 1 and 2 become copies (counter goes 2, then 3), and the third position is
    // decoded, resetting the counter to 1.
    if (increment > m_mbaCount[group]) {
        // This position was not transmitted: a copy of the reference.
        b = afterHeader;
        SetNotCodedMacroblock(pMb, m_nCurQuant);
        ++m_mbaCount[group];
        return static_cast<int64_t>(b.BitPos());
    }
    m_mbaCount[group] = 1;
    bool intra;
    // A 7-bit code value of 1 selects intra with MQUANT and a 10-bit value of 1 selects
    // motion-compensated with MQUANT; both always carry MQUANT.
    if (b.Peek(7) == 1) {
        b.Skip(7);
        intra = true;
        pMb->flags = MB_INTRA | MB_QUANT;
    } else if (b.Peek(10) == 1) {
        b.Skip(10);
        intra = false;
        pMb->flags = MB_FORWARD | MB_QUANT;
    } else {
        return fail(); // the writer produces no other macroblock type
    }
    // MQUANT is clipped into 1..31, so a coded 0 becomes 1.
    m_nCurQuant = static_cast<int8_t>(MpegClip(static_cast<int>(b.Read(5)), 1, 31));
    pMb->quant = m_nCurQuant;
    for (int i = 0; i < 6; ++i)
        pMb->mvX[i] = pMb->mvY[i] = 0;
    if (!intra) {
        // Predicted from the left macroblock when it came just before in
        // the same group row and was not intra.
        const bool left = mx % 11 != 0 && increment == 1 && pLeft && !(pLeft->flags & MB_INTRA);
        int v[2];
        for (int c = 0; c < 2; ++c) {
            // The MVD code is found with a 12-bit look-ahead; an unknown code or a magnitude above
            // 16 fails.
            const Mpeg4VlcEntry& e = GetMpeg4Tables().mvd[b.Peek(12)];
            if (!e.len || e.value > 16)
                return fail();
            b.Skip(e.len);
            int diff = e.value;
            if (diff && b.Read1())
                diff = -diff;
            // Without left prediction the predictor is 0.
            const int pred = left ? (c == 0 ? pLeft->mvX[0] : pLeft->mvY[0]) : 0;
            // Out-of-range sums wrap by 64; for example, prediction 30 plus difference 2 gives 34,
            // which becomes -30.
            int vec = pred + 2 * diff; // half samples
            if (vec >= 32)
                vec -= 64;
            else if (vec < -31)
                vec += 64;
            v[c] = vec;
        }
        // The four luma blocks (0..3) share the one vector.
        for (int i = 0; i < 4; ++i) {
            pMb->mvX[i] = v[0];
            pMb->mvY[i] = v[1];
        }
        // Chroma: half the luma vector in full samples, toward zero.
        auto chroma = [](int l) {
            // For example, l = 6 gives 2 and l = -6 gives -2: a negative value is raised by 2
            // before the halving, so both signs round the same way.
            const int c = l < 0 ? l + 2 : l;
            return (c >> 1) & ~1;
        };
        pMb->mvX[4] = pMb->mvX[5] = chroma(v[0]);
        pMb->mvY[4] = pMb->mvY[5] = chroma(v[1]);
    }
    // CBP is read for intra macroblocks too, as the writer always sends it; values outside 0..63
    // fail.
    const int cbp = CodedBlockPattern().Read(b);
    if (cbp == INT_MIN || cbp < 0 || cbp > 63)
        return fail();
    pMb->cbp = static_cast<uint8_t>(cbp);
    for (int blk = 0; blk < 6; ++blk)
        if (!DecodeBlock(blk, intra, pMb))
            return fail();
    if (b.Overrun())
        return fail();
    // The returned bit position is the start of the next macroblock.
    return static_cast<int64_t>(b.BitPos());
}
