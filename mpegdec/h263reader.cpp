// H.263 baseline reader: picture and group of blocks headers, macroblocks with
// intra DC, the TCOEF table with its fixed-length escape, median vector
// prediction bounded by group headers.
#include "mpegdec/h263reader.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "mpegdec/mpeg4reader.h"
#include "mpegdec/mpegdsp.h"
#include "mpegdec/mpegwritercommon.h"
#include "mpegdec/mpegutil.h"

namespace {

constexpr uint32_t kPsc = 0x20; // 22 bits: 0000 0000 0000 0000 1000 00

} // namespace

// Formats 1..4 give 8x6, 11x9, 22x18 and 44x36 macroblocks; 5 and any other value give 88x72.
// Callers reject 0 and values above 5 first.
void CH263StreamReader::SourceFormatSize(int nFormat, int32_t* pWidthMb, int32_t* pHeightMb)
{
    switch (nFormat) {
    case 1: *pWidthMb = 8; *pHeightMb = 6; break;
    case 2: *pWidthMb = 11; *pHeightMb = 9; break;
    case 3: *pWidthMb = 22; *pHeightMb = 18; break;
    case 4: *pWidthMb = 44; *pHeightMb = 36; break;
    default: *pWidthMb = 88; *pHeightMb = 72; break;
    }
}

CH263StreamReader::CH263StreamReader(MpegStreamSettings* pSettings, MpegPictureState* pState,
                                     MpegBlockCoefficients* pCoefs)
    : CMpegStreamReader(pSettings, pState, pCoefs), m_pTables(&GetMpeg4Tables())
{
    MpegFillReaderDefaults(m_pSettings, m_pState, {2, 1, 3, 3, kMpegNotSet, 29.97});
}

int CH263StreamReader::ParseSequenceHeader(int64_t* pPos)
{
    auto done = RestoreOnReturn(pPos);
    // 43 bits covers the 22-bit PSC, the 8-bit TR and the full 13-bit PTYPE.
    if (m_bits.BitsLeft() < 43)
        return done(MPEG_READ_NEED_DATA);
    if (m_bits.Read(22) != kPsc)
        return done(MPEG_READ_SYNTAX);
    // Skips TR and the five PTYPE bits ahead of the source format.
    m_bits.Skip(8 + 5);
    const int format = static_cast<int>(m_bits.Read(3));
    if (format == 0 || format > 5)
        return done(MPEG_READ_SYNTAX); // forbidden, reserved or the extended header
    // Example: format 2 sets 11 x 9 macroblocks, so GetPictureSize reports 176 x 144.
    SourceFormatSize(format, &m_nWidthMb, &m_nHeightMb);
    if (m_pSettings) {
        m_pSettings->widthMb = m_nWidthMb;
        m_pSettings->heightMb = m_nHeightMb;
    }
    return done(MPEG_READ_OK);
}

int CH263StreamReader::ParsePictureHeader(int64_t* pPos)
{
    auto fail = RestoreOnReturn(pPos);
    // 50 bits covers PSC (22), TR (8), PTYPE (13), PQUANT (5), CPM (1) and the first PEI bit (1).
    if (m_bits.BitsLeft() < 50)
        return fail(MPEG_READ_NEED_DATA);
    if (m_bits.Read(22) != kPsc)
        return fail(MPEG_READ_SYNTAX);
    const int tr = static_cast<int>(m_bits.Read(8));
    if (m_bits.Read(2) != 2) // marker 1, then 0 (H.261 distinction)
        return fail(MPEG_READ_SYNTAX);
    m_bits.Skip(3); // split screen, document camera, freeze release
    const int format = static_cast<int>(m_bits.Read(3));
    if (format == 0 || format > 5)
        return fail(MPEG_READ_SYNTAX);
    int32_t wMb = 0, hMb = 0;
    SourceFormatSize(format, &wMb, &hMb);
    if (m_nWidthMb && (wMb != m_nWidthMb || hMb != m_nHeightMb))
        return fail(MPEG_READ_SYNTAX); // the size is fixed once set up
    m_nWidthMb = wMb;
    m_nHeightMb = hMb;
    // 0 is intra and 1 is inter; DecodeMacroblock reads COD only when this is 1.
    const int type = static_cast<int>(m_bits.Read1());
    // Unrestricted vectors, arithmetic coding, advanced prediction and PB
    // frames are options this reader does not decode.
    if (m_bits.Read(4) != 0)
        return fail(MPEG_READ_SYNTAX);
    const int quant = static_cast<int>(m_bits.Read(5));
    if (quant == 0)
        return fail(MPEG_READ_SYNTAX);
    // When CPM is set, 2 more bits follow and are skipped.
    if (m_bits.Read1()) // CPM: continuous presence multipoint
        m_bits.Skip(2);
    if (!SkipExtraInsertion()) // PEI, PSPARE
        return fail(MPEG_READ_NEED_DATA);
    m_nCurQuant = quant;
    m_nCodingType = type;
    // Until a group header is seen, the whole picture counts as one group for vector prediction.
    m_nGroupStart = 0;
    m_bGobRow = false;
    if (m_pState) {
        // TR is 8 bits wide, so it wraps at 256.
        m_pState->time = NextPictureTime(m_pState->time, tr, 256);
        m_pState->codingType = static_cast<uint8_t>(type);
        m_pState->quantiser = quant;
    }
    Report(pPos);
    return MPEG_READ_OK;
}

int CH263StreamReader::ParseSequenceEnd(int64_t* pPos)
{
    m_bits.AlignToByte();
    // Fewer than 24 remaining bits leaves the reader only aligned.
    if (m_bits.BitsLeft() >= 24)
        m_bits.Skip(24);
    Report(pPos);
    return MPEG_READ_OK;
}

bool CH263StreamReader::ReadGroupHeader()
{
    // GBSC (17 bits, 0000 0000 0000 0000 1), possibly after stuffing zeros to
    // the byte boundary; then GN (5), GFID (2), GQUANT (5).
    MpegBitReader b = m_bits;
    int zeros = 0;
    // At most 24 zeros are counted; at least 16 must come before the closing 1 of GBSC. GN and
    // GFID are then skipped without being checked.
    while (zeros < 24 && b.BitsLeft() > 0 && b.Peek(1) == 0) {
        b.Skip(1);
        ++zeros;
    }
    if (zeros < 16 || b.BitsLeft() < 1 + 5 + 2 + 5 || !b.Read1())
        return false;
    b.Skip(5);
    b.Skip(2);
    const int q = static_cast<int>(b.Read(5));
    if (q == 0 || b.Overrun())
        return false;
    m_bits = b;
    m_nCurQuant = q;
    return true;
}

int CH263StreamReader::ReadMvComponent(int nPred)
{
    const Mpeg4VlcEntry& e = m_pTables->mvd[m_bits.Peek(12)];
    if (!e.len)
        return INT_MIN;
    m_bits.Skip(e.len);
    int diff = e.value;
    if (diff && m_bits.Read1())
        diff = -diff;
    // Sums outside -32..31 wrap by 64; for example, prediction 30 plus difference 5 gives 35,
    // which becomes -29. INT_MIN means no MVD code matched.
    int v = nPred + diff;
    if (v < -32)
        v += 64;
    else if (v > 31)
        v -= 64;
    return v;
}

bool CH263StreamReader::DecodeBlock(int nBlock, bool bIntra, MpegMacroblock* pMb)
{
    int16_t* out = m_pCoefs->block[nBlock];
    bool bAc = false;
    int idx = BeginH26xBlock(nBlock, bIntra, pMb, out);
    if (idx < 0)
        return false;
    if ((pMb->cbp >> (5 - nBlock)) & 1) {
        // The table is indexed by the top 12 of 13 peeked bits; run 64 marks the escape code.
        const Mpeg4VlcEntry* tab = m_pTables->tcoef[0];
        const int q = pMb->quant;
        for (;;) {
            if (m_bits.Overrun())
                return false;
            const uint32_t bits = m_bits.Peek(13);
            const Mpeg4VlcEntry* e = &tab[bits >> 1];
            if (!e->len)
                return false;
            int last, run, level;
            if (e->run != 64) {
                last = e->last;
                run = e->run;
                level = e->value;
                // The sign is the bit just after the len-bit code, so len + 1 bits are consumed.
                if ((bits >> (12 - e->len)) & 1)
                    level = -level;
                m_bits.Skip(e->len + 1);
            } else {
                m_bits.Skip(e->len);
                last = static_cast<int>(m_bits.Read1());
                run = static_cast<int>(m_bits.Read(6));
                level = static_cast<int>(m_bits.Read(8));
                if (level == 0 || level == 128)
                    return false;
                // Escape levels are 8-bit two's complement: 255 gives -1, while 0 and 128 are
                // rejected.
                if (level > 128)
                    level -= 256;
            }
            if (!PutH26xCoefficient(out, g_mpegZigzag, &idx, run, level, q, &bAc)) return false;
            // A set LAST flag ends the block, so no end-of-block code is read.
            if (last)
                break;
        }
    }
    m_pCoefs->count[nBlock] = bAc ? 2 : (out[0] ? 1 : (bIntra ? 1 : 0));
    return true;
}

int64_t CH263StreamReader::DecodeMacroblock(const MpegMacroblock* /*pAboveLeft*/,
                                            const MpegMacroblock* pAbove,
                                            const MpegMacroblock* pAboveRight,
                                            const MpegMacroblock* pLeft, MpegMacroblock* pMb)
{
    const Mpeg4Tables& t = *m_pTables;
    MpegBitReader& b = m_bits;
    auto fail = [&]() -> int64_t {
        SetNotCodedMacroblock(pMb, m_nCurQuant);
        return -1;
    };
    if (b.Overrun())
        return fail();
    const int mx = pMb->mbX, my = pMb->mbY;
    if (mx == 0 && my % RowsPerGroup() == 0) {
        // A group may begin with a header (optional in H.263); with one, the
        // rows above take no part in vector prediction.
        m_bGobRow = my > 0 && ReadGroupHeader();
        if (m_bGobRow)
            m_nGroupStart = my * m_nWidthMb;
    }
    pMb->acPred = 0;
    for (int i = 0; i < 6; ++i)
        pMb->mvBX[i] = pMb->mvBY[i] = 0;
    const bool bP = m_nCodingType == 1;
    // A COD bit of 1 skips the macroblock, and the reader stops right after that bit.
    if (bP && b.Read1()) { // COD: not coded
        SetNotCodedMacroblock(pMb, m_nCurQuant);
        return static_cast<int64_t>(b.BitPos());
    }
    const int value = ReadMcbpc(b, bP ? t.mcbpcP : t.mcbpcI, bP);
    if (value == kMcbpcNotCoded) { // stuffing, then a new COD
        SetNotCodedMacroblock(pMb, m_nCurQuant);
        return static_cast<int64_t>(b.BitPos());
    }
    if (value < 0) return fail();
    // The top bits give the type (0 inter, 1 inter with DQUANT, 2 four vectors, 3 intra, 4 intra
    // with DQUANT); the low 2 bits are the chroma part of the CBP.
    const int type = value >> 2;
    const bool bIntra = type >= 3;
    if (type == 2)
        return fail(); // four vectors belong to advanced prediction
    const int cbp = ReadCbp(b, t, bIntra, value & 3);
    if (cbp < 0) return fail();
    pMb->cbp = static_cast<uint8_t>(cbp);
    // Only types 1 and 4 carry DQUANT.
    if (type == 1 || type == 4) m_nCurQuant = ReadDquant(b, m_nCurQuant);
    pMb->quant = static_cast<int8_t>(m_nCurQuant);
    for (int i = 0; i < 6; ++i)
        pMb->mvX[i] = pMb->mvY[i] = 0;
    if (bIntra) {
        pMb->flags = MB_INTRA | (type == 4 ? MB_QUANT : 0);
    } else {
        pMb->flags = MB_FORWARD | (type == 1 ? MB_QUANT : 0);
        // Candidates: left (block 1), above (block 2), above right (block 2);
        // outside the picture or the group: the rules of the median prediction.
        const int mbIndex = my * m_nWidthMb + mx;
        (void)mbIndex;
        const bool left = mx > 0;
        // Example: width 11 with a group starting at row 3 (index 33); at row 3, the above index
        // 22 + mx is below 33, so there is no top candidate and the left vector alone predicts.
        const bool top = my > 0 && (my - 1) * m_nWidthMb + mx >= m_nGroupStart;
        const bool right = top && mx + 1 < m_nWidthMb;
        int px, py;
        // With no left candidate, a 0 vector stands in for it.
        const int lx = left ? pLeft->mvX[1] : 0, ly = left ? pLeft->mvY[1] : 0;
        if (!top) {
            px = lx;
            py = ly;
        } else {
            const int ax = pAbove->mvX[2], ay = pAbove->mvY[2];
            const int rx = right ? pAboveRight->mvX[2] : 0, ry = right ? pAboveRight->mvY[2] : 0;
            px = MpegMedian(lx, ax, rx);
            py = MpegMedian(ly, ay, ry);
        }
        const int x = ReadMvComponent(px);
        if (x == INT_MIN)
            return fail();
        const int y = ReadMvComponent(py);
        if (y == INT_MIN)
            return fail();
        SetOneVector(x, y, pMb->mvX, pMb->mvY);
    }
    // All six blocks are decoded for every coded macroblock; DecodeBlock reads coefficients only
    // for blocks whose CBP bit is set.
    for (int blk = 0; blk < 6; ++blk)
        if (!DecodeBlock(blk, bIntra, pMb))
            return fail();
    if (b.Overrun())
        return fail();
    return static_cast<int64_t>(b.BitPos());
}
