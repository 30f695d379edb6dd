// H.261 and H.263 back ends.
#include "mpegdec/h26xwriter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mpegdec/h261reader.h"
#include "mpegdec/mpeg12reader.h"
#include "mpegdec/mpeg4reader.h"
#include "mpegdec/mpegwritercommon.h"
#include "mpegdec/mpegutil.h"

namespace {

// H.261 codes, inverted from the H.261 reader's tables: MBA (1..33), CBP,
// TCOEFF by run (0..26) and level (1..15).
struct H261Codes {
    // Indexed by the address increment itself, so entry 0 stays unused because increments start at
    // 1.
    MpegCode mba[34];
    MpegCode cbp[64];
    // Indexed [run][absolute level]. Entries left with len 0 have no table code, and WriteBlock
    // sends those pairs with the escape.
    MpegCode coef[27][16];
    // Each reader code's value is turned back into its bit string. Values outside the arrays'
    // ranges are skipped, so any slot not filled keeps a zero length.
    H261Codes()
    {
        for (const Mpeg12Code& c : Mpeg12AddressIncrementCodes())
            if (c.value >= 1 && c.value <= 33)
                mba[c.value] = MpegCodeFromString(c.bits);
        for (const Mpeg12Code& c : Mpeg12CodedBlockPatternCodes())
            cbp[c.value] = MpegCodeFromString(c.bits);
        for (const Mpeg12Code& c : H261CoefficientCodes()) {
            // The reader's coefficient values pack run << 8 | level, so 0x0203 is run 2, level 3.
            const int run = c.value >> 8, level = c.value & 0xFF;
            // Values at or above kMpeg12Escape (escape, end of block) get no slot, and the bounds
            // keep run and level inside coef.
            if (c.value < kMpeg12Escape && run <= 26 && level <= 15)
                coef[run][level] = MpegCodeFromString(c.bits);
        }
    }
};

// Builds the inverted tables once, on first use, and returns the same object on every later call.
const H261Codes& H261Tables()
{
    static const H261Codes s_codes;
    return s_codes;
}

// H.263 codes, inverted from the H.263 reader's tables: TCOEF by last, run
// and level (1..12), MCBPC of I and P pictures by value (cbpc | type << 2),
// CBPY.
struct H263Codes {
    MpegCode tcoef[2][64][13];
    MpegCode escape;
    MpegCode mcbpcI[32];
    MpegCode mcbpcP[32];
    MpegCode cbpy[16];
    H263Codes()
    {
        const Mpeg4Tables& t = GetMpeg4Tables();
        // An entry with run 64 marks the escape code. Other entries land at [last][run][level] for
        // levels 1..12, so larger levels fall to the escape.
        ForEachVlcCode(t.tcoef[0], 12, [&](const Mpeg4VlcEntry& e, MpegCode c) {
            if (e.run == 64)
                escape = c;
            else if (e.run < 64 && e.value >= 1 && e.value <= 12)
                tcoef[e.last & 1][e.run][e.value] = c;
        });
        ForEachVlcCode(t.mcbpcI, 9, [&](const Mpeg4VlcEntry& e, MpegCode c) {
            if (e.value >= 0 && e.value < 32)
                mcbpcI[e.value] = c;
        });
        ForEachVlcCode(t.mcbpcP, 9, [&](const Mpeg4VlcEntry& e, MpegCode c) {
            if (e.value >= 0 && e.value < 32)
                mcbpcP[e.value] = c;
        });
        ForEachVlcCode(t.cbpy, 6, [&](const Mpeg4VlcEntry& e, MpegCode c) {
            if (e.value >= 0 && e.value < 16)
                cbpy[e.value] = c;
        });
    }
};

const H263Codes& H263Tables()
{
    static const H263Codes s_codes;
    return s_codes;
}

} // namespace

// ---------------------------------------------------------------------------
// Common

bool CH26xStreamWriter::StartPicture()
{
    // A missing state reads as an intra picture and missing settings as a 0 x 0 size; both are
    // checked below.
    m_nCodingType = m_pState ? m_pState->codingType : 0;
    m_nWidthMb = m_pSettings ? m_pSettings->widthMb : 0;
    m_nHeightMb = m_pSettings ? m_pSettings->heightMb : 0;
    // Coding types above 1, B pictures among them, are refused along with unsupported sizes.
    if (!MpegWriterSupportsSize(m_nOutputType, m_nWidthMb, m_nHeightMb) || m_nCodingType > 1) {
        Refuse();
        return false;
    }
    // Two entries per macroblock (x, then y), all zero, so neighbours not yet written in this
    // picture predict as zero vectors.
    m_written.assign(static_cast<size_t>(m_nWidthMb) * m_nHeightMb * 2, 0);
    return true;
}

// Output is in zigzag order: out[k] holds the coefficient at g_mpegZigzag[k] requantised at q.
int CH26xStreamWriter::Levels(bool bIntra, int q, int16_t (*pLevels)[64]) const
{
    int cbp = 0;
    for (int b = 0; b < 6; ++b) {
        int16_t* out = pLevels[b];
        std::memset(out, 0, sizeof(int16_t) * 64);
        const int16_t* f = m_pCoefs->block[b];
        const bool any = m_pCoefs->count[b] != 0;
        if (bIntra)
            out[0] = static_cast<int16_t>(H26xIntraDcCode(any ? f[0] : 1024));
        // Uncoded blocks stay all zero apart from the intra DC and leave their pattern bit clear.
        if (!any)
            continue;
        // An intra block's DC is excluded, so only a nonzero AC level can set that block's pattern
        // bit.
        for (int k = bIntra ? 1 : 0; k < 64; ++k) {
            out[k] = static_cast<int16_t>(H26xLevel(f[g_mpegZigzag[k]], q));
            // Block 0 sets bit 5 and block 5 sets bit 0, so levels only in blocks 1 and 4 give
            // 0b010010 = 18.
            if (out[k])
                cbp |= 1 << (5 - b);
        }
    }
    return cbp;
}

int CH26xStreamWriter::RunLevels(const int16_t* pLevels, int nStart, uint32_t* pPairs)
{
    // last starts one before nStart, so a level at nStart itself has run 0.
    int n = 0, last = nStart - 1;
    for (int k = nStart; k < 64; ++k)
        if (pLevels[k]) {
            // Example: nStart 1 with levels at 1 and 4 gives (run 0, level) then (run 2, level). A
            // negative level keeps its 16-bit two's complement in the low half.
            pPairs[n++] = static_cast<uint32_t>(k - last - 1) << 16 | static_cast<uint16_t>(pLevels[k]);
            last = k;
        }
    return n;
}

void CH26xStreamWriter::PutVectorDifference(int nDiff, int nHalf)
{
    // Wraps into -nHalf..nHalf-1: with nHalf 16 a difference of 20 is sent as -12, and -17 as 15.
    if (nDiff < -nHalf)
        nDiff += 2 * nHalf;
    else if (nDiff > nHalf - 1)
        nDiff -= 2 * nHalf;
    PutCode(MpegMotionCode(std::abs(nDiff)));
    // A zero difference carries no sign bit.
    if (nDiff) PutBits(1, nDiff < 0);
}

void CH26xStreamWriter::WriteBlocks(const int16_t (*pLevels)[64], int nCbp, bool bIntra)
{
    for (int b = 0; b < 6; ++b) {
        // Every block of an intra macroblock sends its DC, coded or not; the pattern only decides
        // whether AC coefficients follow.
        if (bIntra) PutBits(8, static_cast<uint32_t>(pLevels[b][0])); // INTRADC
        if (nCbp & (1 << (5 - b))) WriteBlock(pLevels[b], bIntra);
    }
}

int CH26xStreamWriter::Flush()
{
    // Completes the last partial byte with zero bits before the result is taken.
    AlignBits(0);
    return Result();
}

// ---------------------------------------------------------------------------
// H.261

int CH261StreamWriter::WritePictureHeader()
{
    // A refused size or picture type writes nothing for the picture.
    if (!StartPicture())
        return Result();
    const double time = m_pState ? m_pState->time : 0.0;
    AlignBits(0);
    PutBits(20, 0x10); // PSC
    // The temporal reference keeps only the low 5 bits of the whole-number time, so it wraps every
    // 32.
    PutBits(5, static_cast<uint32_t>(static_cast<int64_t>(time)) & 31);
    // PTYPE: split screen and document camera off; freeze picture release on
    // intra pictures (the library's reader takes them as intra pictures); source
    // format (1 CIF); still image mode off (1); spare 1.
    PutBits(2, 0);
    // Freeze picture release bit: 1 only for intra pictures.
    PutBits(1, m_nCodingType == 0 ? 1 : 0);
    // Source format bit: 1 when the picture is 22 macroblocks wide, else 0.
    PutBits(1, m_nWidthMb == 22 ? 1 : 0);
    PutBits(2, 3);
    PutBits(1, 0); // PEI
    // No macroblock of this picture is coded yet, so each group's first increment counts from
    // address 0.
    std::memset(m_lastAddress, 0, sizeof m_lastAddress);
    return Result();
}

void CH261StreamWriter::WriteBlock(const int16_t* pLevels, bool bIntra)
{
    const H261Codes& t = H261Tables();
    uint32_t pairs[64];
    // Intra blocks start at position 1 because their DC goes separately as INTRADC.
    const int n = RunLevels(pLevels, bIntra ? 1 : 0, pairs);
    for (int i = 0; i < n; ++i) {
        const int run = static_cast<int>(pairs[i] >> 16);
        const int level = static_cast<int16_t>(pairs[i] & 0xFFFF);
        const int a = std::abs(level);
        // The short form applies only to an inter block's first pair with run 0 and level +-1;
        // other pairs use the table or the escape.
        if (i == 0 && !bIntra && run == 0 && a == 1) {
            PutBits(1, 1); // first coefficient of an inter block: 1s
            PutBits(1, level < 0);
        } else if (run <= 26 && a <= 15 && t.coef[run][a].len) {
            PutCode(t.coef[run][a]);
            PutBits(1, level < 0);
        } else {
            PutBits(6, 1); // ESCAPE, run, level
            PutBits(6, static_cast<uint32_t>(run));
            // The level goes as 8-bit two's complement, e.g. -3 as 0xFD.
            PutBits(8, static_cast<uint32_t>(level) & 0xFF);
        }
    }
    if (n)
        PutBits(2, 2); // EOB
}

int CH261StreamWriter::WriteMacroblock(const MpegMacroblock*, const MpegMacroblock*,
                                       const MpegMacroblock*, const MpegMacroblock*,
                                       const MpegMacroblock* pMb, MacroblockOutputRecord* pRecord)
{
    if (!pMb)
        return Result();
    RecordScope rec(*this, pRecord, *pMb);
    if (!CanWriteInPicture(pMb)) return Result();
    const int mx = pMb->mbX, my = pMb->mbY;
    // Groups are 11 x 3 macroblocks, two per band of three rows. In a 22-wide picture, macroblock
    // (13, 4) is group 1 + 2 + 1 = 4 at address 1 * 11 + 2 + 1 = 14. An 11-wide picture gets
    // groups 1, 3 and 5.
    const int group = mx / 11 + (my / 3) * 2 + 1;
    const int address = (my % 3) * 11 + mx % 11 + 1;
    rec.Group(group, address);
    // The macroblock's own quantiser, kept inside the 5-bit range and sent as MQUANT below.
    const int q = std::clamp<int>(pMb->quant, 1, 31);
    // The group's first macroblock in raster order opens it. Resetting the group's last address
    // makes the first increment equal the address.
    if (mx % 11 == 0 && my % 3 == 0) {
        AlignBits(0);
        PutBits(16, 1); // GBSC
        PutBits(4, static_cast<uint32_t>(group));
        PutBits(5, static_cast<uint32_t>(q)); // GQUANT
        PutBits(1, 0);                         // GEI
        m_lastAddress[group] = 0;
    }
    // Every macroblock of an intra picture is intra, whatever its flags say.
    const bool intra = (pMb->flags & MB_INTRA) || m_nCodingType == 0;
    int16_t levels[6][64];
    const int cbp = Levels(intra, q, levels);
    const size_t idx = static_cast<size_t>(my) * m_nWidthMb + mx;
    int vx = 0, vy = 0; // full samples
    if (!intra) {
        int x, y;
        MpegMacroblockVector(*pMb, false, &x, &y);
        // Full samples (toward zero), within +-15 and inside the picture.
        x = x / 2 * 2;
        y = y / 2 * 2;
        // The vector was first truncated to an even half-sample count (-3 becomes -2). The clamp
        // to -30..30 keeps it within +-15 full samples, and halving gives full samples.
        MpegClampVectorToPicture(mx, my, m_nWidthMb, m_nHeightMb, -30, 30, &x, &y);
        vx = x / 2;
        vy = y / 2;
    }
    // Stored before the skip test, so a skipped macroblock leaves its vector as the prediction
    // source, and an intra one leaves zero.
    m_written[idx * 2] = static_cast<int16_t>(vx);
    m_written[idx * 2 + 1] = static_cast<int16_t>(vy);
    // A macroblock in the last column of a group row (mx % 11 == 10) is transmitted even when it
    // would be a copy.
    if (!intra && cbp == 0 && vx == 0 && vy == 0 && mx % 11 != 10)
        return Result(); // not transmitted: a copy of the reference
    const H261Codes& t = H261Tables();
    const int previous = m_lastAddress[group];
    // previous is below address within the group, so the increment lies in 1..33.
    PutCode(t.mba[address - previous]);
    if (intra) {
        PutBits(7, 1); // MTYPE intra + MQUANT
    } else {
        PutBits(10, 1); // MTYPE inter + MC + CBP + MQUANT
    }
    PutBits(5, static_cast<uint32_t>(q));
    if (!intra) {
        // Predicted from the left macroblock when it was the last one coded
        // (intra ones carry a zero vector); 0 at a group row's start.
        const bool left = mx % 11 != 0 && previous == address - 1;
        // idx - 1 is the left neighbour, stored in full samples.
        const int pred[2] = {left ? m_written[(idx - 1) * 2] : 0, left ? m_written[(idx - 1) * 2 + 1] : 0};
        rec.Vector(2 * pred[0], 2 * pred[1]); // half samples, as the other back ends
        const int v[2] = {vx, vy};
        // With nHalf 16, differences wrap into -16..15 full samples.
        for (int c = 0; c < 2; ++c)
            PutVectorDifference(v[c] - pred[c], 16);
    }
    // The pattern goes for intra macroblocks too, as the library's own variant needs.
    PutCode(t.cbp[cbp]);
    WriteBlocks(levels, cbp, intra);
    // Set only for transmitted macroblocks, so a skipped one lengthens the next increment and
    // stops left prediction for it.
    m_lastAddress[group] = static_cast<uint8_t>(address);
    return Result();
}

// ---------------------------------------------------------------------------
// H.263

int CH263StreamWriter::WritePictureHeader()
{
    if (!StartPicture())
        return Result();
    const double time = m_pState ? m_pState->time : 0.0;
    uint32_t format = 1;
    // The width in macroblocks picks the 3-bit source format: 8 gives 1, 11 gives 2, 22 gives 3,
    // 44 gives 4, and any other width 5.
    switch (m_nWidthMb) {
    case 8: format = 1; break;
    case 11: format = 2; break;
    case 22: format = 3; break;
    case 44: format = 4; break;
    default: format = 5; break;
    }
    // The picture's quantiser: its first macroblock's.
    m_nQuant = std::clamp(static_cast<int>(m_pState ? m_pState->quantiser : 1), 1, 31);
    // The first group starts at row 0 and gets no group header; the picture header stands in for
    // it.
    m_nGroupRow = 0;
    AlignBits(0);
    PutBits(22, 0x20); // PSC
    // Temporal reference: the low 8 bits of the whole-number time.
    PutBits(8, static_cast<uint32_t>(static_cast<int64_t>(time)) & 255);
    PutBits(2, 2);     // marker, H.261 distinction
    PutBits(3, 0);     // split screen, document camera, freeze release
    PutBits(3, format);
    // Picture coding type bit: 1 for inter, 0 for intra.
    PutBits(1, m_nCodingType == 1 ? 1 : 0);
    PutBits(4, 0);     // no optional modes
    PutBits(5, static_cast<uint32_t>(m_nQuant)); // PQUANT
    PutBits(1, 0);     // CPM
    PutBits(1, 0);     // PEI
    return Result();
}

void CH263StreamWriter::WriteBlock(const int16_t* pLevels, bool bIntra)
{
    const H263Codes& t = H263Tables();
    uint32_t pairs[64];
    const int n = RunLevels(pLevels, bIntra ? 1 : 0, pairs);
    for (int i = 0; i < n; ++i) {
        // LAST is 1 only on the block's final pair, which ends the block; no end-of-block code
        // follows.
        const int last = i + 1 == n;
        const int run = static_cast<int>(pairs[i] >> 16);
        const int level = static_cast<int16_t>(pairs[i] & 0xFFFF);
        const int a = std::abs(level);
        // Runs are at most 63, inside tcoef. Levels above 12, or pairs without a code, go by
        // escape.
        if (a <= 12 && t.tcoef[last][run][a].len) {
            PutCode(t.tcoef[last][run][a]);
            PutBits(1, level < 0);
        } else {
            PutCode(t.escape); // ESCAPE, LAST, RUN, LEVEL
            PutBits(1, static_cast<uint32_t>(last));
            PutBits(6, static_cast<uint32_t>(run));
            // The level goes as 8-bit two's complement.
            PutBits(8, static_cast<uint32_t>(level) & 0xFF);
        }
    }
}

int CH263StreamWriter::WriteMacroblock(const MpegMacroblock*, const MpegMacroblock*,
                                       const MpegMacroblock*, const MpegMacroblock*,
                                       const MpegMacroblock* pMb, MacroblockOutputRecord* pRecord)
{
    if (!pMb)
        return Result();
    RecordScope rec(*this, pRecord, *pMb);
    if (!CanWriteInPicture(pMb)) return Result();
    const int mx = pMb->mbX, my = pMb->mbY;
    const int rows = RowsPerGroup(m_nWidthMb);
    // Row 0 belongs to the picture header, so headers open only later groups, at column 0 of a row
    // that is a multiple of rows.
    if (mx == 0 && my > 0 && my % rows == 0) {
        // A group of blocks header; its quantiser holds for the whole group
        // (no DQUANT is written).
        m_nQuant = std::clamp<int>(pMb->quant, 1, 31);
        m_nGroupRow = my;
        AlignBits(0);
        PutBits(17, 1); // GBSC
        // Group number: a 44-wide picture has 2 rows per group, so row 6 opens group 3.
        PutBits(5, static_cast<uint32_t>(my / rows));
        PutBits(2, 0);  // GFID
        PutBits(5, static_cast<uint32_t>(m_nQuant));
    }
    // Groups are numbered by their first row, with the picture header's group as 0.
    rec.Group(m_nGroupRow / rows);
    const bool intra = (pMb->flags & MB_INTRA) || m_nCodingType == 0;
    const bool inP = m_nCodingType == 1;
    int16_t levels[6][64];
    // Every macroblock of a group is quantised with the same m_nQuant, since no DQUANT is sent.
    const int cbp = Levels(intra, m_nQuant, levels);
    const size_t idx = static_cast<size_t>(my) * m_nWidthMb + mx;
    int vx = 0, vy = 0;
    if (!intra) {
        MpegMacroblockVector(*pMb, false, &vx, &vy);
        // Half-sample vectors, kept in -32..31 and inside the picture.
        MpegClampVectorToPicture(mx, my, m_nWidthMb, m_nHeightMb, -32, 31, &vx, &vy);
    }
    // Only P pictures carry COD; in an intra picture every macroblock is coded.
    if (inP && !intra && cbp == 0 && vx == 0 && vy == 0) {
        PutBits(1, 1); // COD: not coded
        // A skipped macroblock predicts as a zero vector for its neighbours.
        m_written[idx * 2] = m_written[idx * 2 + 1] = 0;
        return Result();
    }
    const H263Codes& t = H263Tables();
    if (inP)
        PutBits(1, 0); // COD: coded
    // MCBPC packs the chroma pattern bits (blocks 4 and 5) with the type. An intra macroblock with
    // both chroma blocks coded gives 3 | 12 = 15; an inter one with only block 5 coded gives 1.
    const int mcbpc = (cbp & 3) | (intra ? 3 << 2 : 0);
    PutCode(inP ? t.mcbpcP[mcbpc] : t.mcbpcI[mcbpc]);
    const int cbpy = cbp >> 2;
    // Inter macroblocks send the luma pattern inverted: luma blocks 0 and 1 coded, 0b1100, goes as
    // 0b0011.
    PutCode(t.cbpy[intra ? cbpy : cbpy ^ 15]);
    if (!intra) {
        // Median of left, above and above right (written vectors); in the
        // first row of a group only the left one.
        const bool top = my > m_nGroupRow;
        auto at = [&](size_t i, int c) { return static_cast<int>(m_written[i * 2 + c]); };
        const int v[2] = {vx, vy};
        int predicted[2] = {0, 0};
        for (int c = 0; c < 2; ++c) {
            // A left neighbour outside the picture predicts as 0, and so does an above right one
            // past the last column.
            const int left = mx > 0 ? at(idx - 1, c) : 0;
            int pred = left;
            if (top) {
                const int above = at(idx - m_nWidthMb, c);
                const int right = mx + 1 < m_nWidthMb ? at(idx - m_nWidthMb + 1, c) : 0;
                // For example, left 2, above 6 and above right 4 give 4.
                pred = MpegMedian(left, above, right);
            }
            predicted[c] = pred;
            PutVectorDifference(v[c] - pred, 32);
        }
        // The prediction is recorded in half samples, as the vectors here already are.
        rec.Vector(predicted[0], predicted[1]);
    }
    // Stored after prediction, so macroblocks later in raster order predict from the clamped
    // vector actually written.
    m_written[idx * 2] = static_cast<int16_t>(vx);
    m_written[idx * 2 + 1] = static_cast<int16_t>(vy);
    WriteBlocks(levels, cbp, intra);
    return Result();
}

int CH263StreamWriter::WriteSequenceEnd()
{
    AlignBits(0);
    // EOS start code, followed by two zero bits.
    PutBits(22, 0x3F); // EOS
    PutBits(2, 0);
    return Result();
}
