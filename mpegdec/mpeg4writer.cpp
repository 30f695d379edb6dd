// MPEG-4 visual back end.
#include "mpegdec/mpeg4writer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mpegdec/mpeg4reader.h"
#include "mpegdec/mpegwritercommon.h"
#include "mpegdec/mpegutil.h"

namespace {

// Levels above this are not kept in the writer's coefficient table. The built tables hold levels
// up to 27, so every table level fits.
constexpr int kMaxTableLevel = 32;

// The reader tables turned around: the code to write for a known run, level and last, or for a
// known value. As a static object the arrays start zeroed, so a pair that no code carries has len
// 0, which WriteCoefficients checks.
struct WriterTables {
    MpegCode coef[2][2][64][kMaxTableLevel + 1]; // [intra][last][run][level]
    MpegCode escape[2];
    MpegCode mcbpcI[32]; // by type << 2 | cbpc
    MpegCode mcbpcP[32];
    MpegCode cbpy[16];   // intra form
    MpegCode mvd[33];
    MpegCode dc[2][13];  // [chroma][size]
    WriterTables()
    {
        const Mpeg4Tables& t = GetMpeg4Tables();
        // Each code of the reader table is passed with its entry. The escape (run 64) goes to
        // escape[k], and every other code goes to coef by last, run and level.
        for (int k = 0; k < 2; ++k)
            ForEachVlcCode(t.tcoef[k], 12, [&](const Mpeg4VlcEntry& e, MpegCode c) {
                if (e.run == 64)
                    escape[k] = c;
                else if (e.value > 0 && e.value <= kMaxTableLevel)
                    coef[k][e.last][e.run][e.value] = c;
            });
        // Makes a callback that stores each code at its value index when that value lies in
        // 0..n-1. The MCBPC stuffing value 0x7F falls outside this range and is dropped.
        auto value = [](MpegCode* pOut, int n) {
            return [pOut, n](const Mpeg4VlcEntry& e, MpegCode c) {
                if (e.value >= 0 && e.value < n)
                    pOut[e.value] = c;
            };
        };
        ForEachVlcCode(t.mcbpcI, 9, value(mcbpcI, 32));
        ForEachVlcCode(t.mcbpcP, 9, value(mcbpcP, 32));
        ForEachVlcCode(t.cbpy, 6, value(cbpy, 16));
        ForEachVlcCode(t.mvd, 12, value(mvd, 33));
        ForEachVlcCode(t.dcLum, 12, value(dc[0], 13));
        ForEachVlcCode(t.dcChrom, 12, value(dc[1], 13));
    }
};

// Built on first use and shared by every writer afterwards.
const WriterTables& Tables()
{
    static const WriterTables t;
    return t;
}

// Number of bits in |v|: 0 gives 0, 5 gives 3, -255 gives 8. This is the DC size class WriteDc
// codes.
int SizeOf(int v)
{
    v = std::abs(v);
    int n = 0;
    for (; v; v >>= 1)
        ++n;
    return n;
}

// Maps the wanted change to the 2-bit code that the reader's table {-1, -2, 1, 2} decodes. No
// change gives -1, which callers take as "send no dquant".
const int kDquantIndex[5] = {1, 0, -1, 2, 3}; // by change + 2 (-2, -1, 0, +1, +2)

} // namespace

// Reconstructs |level| as the reader would, restores the sign and caps the result at 2047. Without
// a matrix (H.263 quantisation) the value is q(2|l| + 1), less 1 for even q: q 4 and level -3 give
// -(28 - 1) = -27. With a matrix, intra uses 2|l|wq/16 and inter uses (2|l| + 1)wq/16; w 16, q 8
// and intra level 2 give 64.
int Mpeg4DequantiseLevel(int nLevel, int nPos, bool bIntra, int q, const uint8_t* pMatrix)
{
    if (nLevel == 0)
        return 0;
    const int a = std::abs(nLevel);
    int f;
    if (!pMatrix)
        f = q * (2 * a + 1) - ((q & 1) ? 0 : 1);
    else if (bIntra)
        f = (2 * a * pMatrix[nPos] * q) / 16;
    else
        f = ((2 * a + 1) * pMatrix[nPos] * q) / 16;
    f = std::min(f, 2047);
    return nLevel < 0 ? -f : f;
}

// Picks the level whose reconstruction by Mpeg4DequantiseLevel comes closest to |v|, searching
// from est - 1 to est + 2. An exact match scores -1 and wins. At position 63, a reconstruction
// differing only in its lowest bit also counts as exact. Ties keep the lower level. Example
// without a matrix, q 4, v 27: est = (27 + 1) / 8 = 3, and level 3 rebuilds 27. Zero input or q
// below 1 gives 0.
int Mpeg4Requantise(int v, int nPos, bool bIntra, int q, const uint8_t* pMatrix)
{
    if (v == 0 || q < 1)
        return 0;
    const int a = std::abs(v);
    int est;
    if (!pMatrix) {
        // rec = q (2|l| + 1) - 1 for even q: exact when q is the quantiser read.
        est = (a + ((q & 1) ? 0 : 1)) / (2 * q);
    } else {
        // A weight of 0 would make the divisor zero; max keeps it at least 1.
        const int wq = std::max(1, pMatrix[nPos] * q);
        est = bIntra ? (a * 16) / (2 * wq) : std::max(0, ((a * 16) / wq - 1) / 2);
    }
    int l = est, best = INT32_MAX;
    for (int x = std::max(0, est - 1); x <= est + 2; ++x) {
        const int r = Mpeg4DequantiseLevel(x, nPos, bIntra, q, pMatrix);
        const int err = (r == a || (nPos == 63 && (r ^ 1) == a)) ? -1 : std::abs(r - a);
        if (err < best) {
            best = err;
            l = x;
        }
    }
    return v < 0 ? -l : l;
}

CMpeg4StreamWriter::CMpeg4StreamWriter(MpegStreamSettings* pSettings, MpegPictureState* pState,
                                       MpegBlockCoefficients* pCoefs, int nOutputType)
    : CMpegStreamWriter(pSettings, pState, pCoefs, nOutputType)
{
}

// Aligns the output, then writes the 24-bit prefix with value 1 followed by the low byte of nCode.
void CMpeg4StreamWriter::StartCode(uint32_t nCode)
{
    AlignBits(0);
    PutBits(24, 1);
    PutBits(8, nCode & 0xFF);
}

// Stuffing up to the next byte boundary: one 0, then 1s until no bits are pending. From an aligned
// position that is a whole byte (0 then seven 1s); with four bits pending it is 0111.
void CMpeg4StreamWriter::NextStartCode()
{
    PutBits(1, 0);
    while (m_nPending)
        PutBits(1, 1);
}

void CMpeg4StreamWriter::WriteTimingAndSize()
{
    // marker, vop_time_increment_resolution, marker, fixed_vop_rate 1 and
    // its increment, marker, width, marker, height.
    const MpegStreamSettings* s = m_pSettings;
    // Clamping to 511 macroblocks keeps width and height in samples at most 8176, so they fit the
    // 13-bit fields written below.
    const int wMb = s ? std::clamp<int32_t>(s->widthMb, 0, 511) : 0;
    const int hMb = s ? std::clamp<int32_t>(s->heightMb, 0, 511) : 0;
    const double rate = s && s->frameRate > 0 ? s->frameRate : 29.97;
    PutBits(1, 1);
    PutBits(16, kTimeResolution);
    PutBits(1, 1);
    PutBits(1, 1);
    // The fixed increment in ticks: 30000.1 / 29.97 truncates to 1001, and a rate of 25 gives
    // 1200. The clamp keeps it inside 15 bits and nonzero.
    PutBits(15, static_cast<uint32_t>(std::clamp(static_cast<int>(30000.1 / rate), 1, 32767)));
    PutBits(1, 1);
    PutBits(13, static_cast<uint32_t>(wMb * 16));
    PutBits(1, 1);
    PutBits(13, static_cast<uint32_t>(hMb * 16));
}

void CMpeg4StreamWriter::WriteGroupOfVop(bool bClosed)
{
    StartCode(0xB3);
    // The time code is the time base of the last reference written: the
    // B-VOPs that follow the I-VOP in the stream lie after it.
    const int64_t secs = m_llTimeBase;
    // Hours, minutes, marker, then seconds of the time base: 3725 s gives 1, 2, 5. Hours wrap at
    // 24.
    PutBits(5, static_cast<uint32_t>((secs / 3600) % 24));
    PutBits(6, static_cast<uint32_t>((secs / 60) % 60));
    PutBits(1, 1);
    PutBits(6, static_cast<uint32_t>(secs % 60));
    PutBits(1, bClosed ? 1 : 0);
    PutBits(1, 0); // broken_link
    NextStartCode(); // 0111
}

// Writes a video object and layer header. The fields are fixed except low_delay, the size and rate
// from WriteTimingAndSize, and the optional matrices from the settings.
int CMpeg4StreamWriter::WriteSequenceHeader()
{
    const MpegStreamSettings* s = m_pSettings;
    const bool bMatrices = s && s->hasMatrices;
    StartCode(0x00); // video_object_start_code
    StartCode(0x20); // video_object_layer_start_code
    PutBits(1, 0);   // random_accessible_vol
    PutBits(8, 1);   // simple object
    PutBits(1, 1);   // is_object_layer_identifier
    PutBits(4, 2);   // verid
    PutBits(3, 1);   // priority
    PutBits(4, 1);   // square samples
    // vol_control_parameters: low_delay 0 when B-VOPs may come, so that a
    // decoder holds a reference back for them.
    PutBits(1, 1);
    PutBits(2, 1); // 4:2:0
    // Group mode 3 gets low_delay 0 here and an open group in WriteGroupHeader; every other mode
    // gets low_delay 1 and closed groups.
    PutBits(1, s && s->groupMode == 3 ? 0 : 1);
    PutBits(1, 0); // vbv_parameters
    PutBits(2, 0); // rectangular
    WriteTimingAndSize();
    PutBits(1, 1);
    PutBits(1, 0); // interlaced
    PutBits(1, 1); // obmc_disable
    PutBits(2, 0); // sprite_enable
    PutBits(1, 0); // not_8_bit
    PutBits(1, bMatrices ? 1 : 0);
    if (bMatrices) {
        PutBits(1, 1);
        // The settings keep matrices in raster order; the stream takes them in zigzag scan order,
        // 64 bytes each.
        for (int k = 0; k < 64; ++k)
            PutBits(8, s->intraMatrix[g_mpegZigzag[k]]);
        PutBits(1, 1);
        for (int k = 0; k < 64; ++k)
            PutBits(8, s->nonIntraMatrix[g_mpegZigzag[k]]);
    }
    PutBits(1, 0); // quarter_sample
    PutBits(1, 1); // complexity_estimation_disable
    PutBits(1, 1); // resync_marker_disable
    PutBits(1, 0); // data_partitioned
    PutBits(1, 0); // newpred_enable
    PutBits(1, 0); // reduced_resolution_vop_enable
    PutBits(1, 0); // scalability
    NextStartCode();
    // Recorded after the layer header is complete.
    m_bHeadersWritten = true;
    return Result();
}

int CMpeg4StreamWriter::WriteGroupHeader(const char* pText128)
{
    // Every group repeats the layer, so that each can be decoded on its own.
    WriteSequenceHeader();
    // closed_gov only when no B-VOP can refer to the group before.
    WriteGroupOfVop(!(m_pSettings && m_pSettings->groupMode == 3));
    WriteUserDataRecords(pText128, 4, PrivateSyntax());
    return Result();
}

// Picture time in ticks: the time divided by the frame rate, times the resolution, rounded. Zero,
// negative or NaN times give 0, and values above 1e15 are held there so the products with the
// resolution stay in int64_t range.
int64_t CMpeg4StreamWriter::Ticks() const
{
    const double rate = m_pSettings && m_pSettings->frameRate > 0 ? m_pSettings->frameRate : 29.97;
    const double t = m_pState ? m_pState->time : 0.0;
    const double ticks = t * kTimeResolution / rate;
    if (!(ticks > 0.0))
        return 0;
    return ticks > 1e15 ? static_cast<int64_t>(1e15) : std::llround(ticks);
}

int CMpeg4StreamWriter::WritePictureHeader()
{
    // Types above 3 count as 3, the not-coded VOP.
    const int type = m_pState ? std::min<int>(m_pState->codingType, 3) : 0;
    m_nCodingType = type;
    // A VOP that is not coded keeps its own coding type (P or B), which
    // decides its time base.
    int vopType = type;
    // readerValues[1] of 2 marks a not-coded B-VOP; any other value marks a not-coded P-VOP.
    if (type == 3) {
        const int raw = m_pState ? m_pState->readerValues[1] : 1;
        vopType = raw == 2 ? 2 : 1;
    }
    int64_t ticks = Ticks();
    // Seconds since the time base: of the last reference for I- and P-VOPs,
    // of the one before it for B-VOPs (the earlier of the two around them).
    const int64_t base = vopType == 2 ? m_llLastTimeBase : m_llTimeBase;
    // Raising the time to at least its base keeps the seconds count below from going negative.
    ticks = std::max(ticks, base * kTimeResolution);
    int64_t secs = ticks / kTimeResolution;
    if (secs - base > 3600) { // a jump of more than an hour is not carried
        secs = base + 3600;
        ticks = secs * kTimeResolution;
    }
    StartCode(0xB6);
    PutBits(2, static_cast<uint32_t>(vopType));
    // modulo_time_base: one 1 per whole second past the base, then a 0. With base 5 and a time of
    // 7.5 s, that is two 1s and the 0, then a marker and half a second of ticks as the increment.
    for (int64_t i = base; i < secs; ++i)
        PutBits(1, 1);
    PutBits(1, 0);
    PutBits(1, 1);
    PutBits(15, static_cast<uint32_t>(ticks - secs * kTimeResolution));
    PutBits(1, 1);
    // References shift both time bases and the distances. A reference at 3000 ticks after one at 0
    // gives m_llRefDistance 3000. A B-VOP at 1000 then gets m_llBDistance 3000 - (3000 - 1000) =
    // 1000, its distance from the earlier reference, which WriteB uses for direct mode.
    if (vopType != 2) {
        m_llLastTimeBase = m_llTimeBase;
        m_llTimeBase = secs;
        m_llRefDistance = ticks - m_llLastRefTicks;
        m_llLastRefTicks = ticks;
    } else {
        m_llBDistance = m_llRefDistance - (m_llLastRefTicks - ticks);
    }
    const int wMb = m_pSettings ? std::clamp<int32_t>(m_pSettings->widthMb, 0, 511) : 0;
    const int hMb = m_pSettings ? std::clamp<int32_t>(m_pSettings->heightMb, 0, 511) : 0;
    const size_t n = static_cast<size_t>(wMb) * static_cast<size_t>(hMb);
    // On a size change the reference maps are rebuilt: every macroblock counts as coded and every
    // co-located vector as zero.
    if (wMb != m_nWidthMb || hMb != m_nHeightMb || m_codedMap.size() != n) {
        m_nWidthMb = wMb;
        m_nHeightMb = hMb;
        m_codedMap.assign(n, 1);
        m_refMv.assign(n * 8, 0);
    }
    // Per-picture state: no macroblock is intra yet, DC values sit at 1024 (also what PredictDc
    // uses for a missing neighbour), and vectors and B predictors are zero.
    m_intra.assign(n, 0);
    m_dc.assign(n * 6, 1024);
    m_mv.assign(n * 8, 0);
    m_pmv[0] = m_pmv[1] = m_pmv[2] = m_pmv[3] = 0;
    if (type == 3) {
        PutBits(1, 0); // vop_coded 0: the picture repeats the last one
        // A not-coded P-VOP leaves every macroblock skipped in the reference that later B-VOPs
        // read, so WriteB writes nothing for them. A not-coded B-VOP leaves the maps as they are.
        if (vopType == 1) {
            std::fill(m_codedMap.begin(), m_codedMap.end(), 0);
            std::fill(m_refMv.begin(), m_refMv.end(), 0);
        }
        return Result();
    }
    PutBits(1, 1); // vop_coded
    // vop_rounding_type for P-VOPs, the low bit of readerValues[0].
    if (type == 1)
        PutBits(1, m_pState ? static_cast<uint32_t>(m_pState->readerValues[0] & 1) : 0u);
    PutBits(3, 0); // intra_dc_vlc_thr: DC always in its own code
    // The picture quantiser, clamped to the 5-bit range 1..31. It also starts the running
    // quantiser that dquant and dbquant move.
    m_nQuant = m_pState ? std::clamp(static_cast<int>(m_pState->quantiser), 1, 31) : 1;
    PutBits(5, static_cast<uint32_t>(m_nQuant));
    // fcode_forward for P- and B-VOPs, then fcode_backward for B-VOPs only.
    if (type != 0)
        PutBits(3, kFcode);
    if (type == 2)
        PutBits(3, kFcode);
    // An I-VOP makes every macroblock coded and every co-located vector zero for the B-VOPs that
    // follow it.
    if (type == 0) {
        std::fill(m_codedMap.begin(), m_codedMap.end(), 1);
        std::fill(m_refMv.begin(), m_refMv.end(), 0);
    }
    return Result();
}

int CMpeg4StreamWriter::Flush()
{
    // The standard's stuffing ends every VOP (a whole 0x7F byte when the
    // last macroblock ended on a byte boundary).
    if (BitsWritten() > 0)
        NextStartCode();
    return Result();
}

int CMpeg4StreamWriter::WriteSequenceEnd()
{
    StartCode(0xB1);
    return Result();
}

// The dquant code that moves the running quantiser toward nTarget by at most 2. Current 10 and
// target 15 give a change of +2 and code 3; equal values give -1.
int CMpeg4StreamWriter::DquantIndex(int nTarget) const
{
    const int d = std::clamp(nTarget - m_nQuant, -2, 2);
    return kDquantIndex[d + 2];
}

// Requantises block nBlock's coefficients at q into raster-order levels; intra blocks skip
// position 0, since WriteDc carries the DC. Returns false when the block has no coefficients or
// all of them round to zero, which leaves its cbp bit clear.
bool CMpeg4StreamWriter::Levels(int nBlock, bool bIntra, int q, int16_t* pLevels) const
{
    std::memset(pLevels, 0, 64 * sizeof(int16_t));
    if (!m_pCoefs || m_pCoefs->count[nBlock] == 0)
        return false;
    const int16_t* f = m_pCoefs->block[nBlock];
    const bool bMatrices = m_pSettings && m_pSettings->hasMatrices;
    const uint8_t* w = bMatrices ? (bIntra ? m_pSettings->intraMatrix : m_pSettings->nonIntraMatrix) : nullptr;
    bool any = false;
    for (int pos = bIntra ? 1 : 0; pos < 64; ++pos) {
        const int v = f[pos];
        if (v == 0)
            continue;
        int l = std::abs(Mpeg4Requantise(v, pos, bIntra, q, w));
        l = std::min(l, 2047);
        if (l) {
            pLevels[pos] = static_cast<int16_t>(v < 0 ? -l : l);
            any = true;
        }
    }
    return any;
}

// The size class code from the luma or chroma table, then size bits: the difference itself when
// positive, or nDiff + 2^size - 1 when negative. So 5 (size 3) is written as 5 and -5 as 2. Sizes
// above 8 end with a marker bit. Callers clamp the difference to ±2047, so size is at most 11.
void CMpeg4StreamWriter::WriteDc(int nBlock, int nDiff)
{
    const int size = SizeOf(nDiff);
    const MpegCode& c = Tables().dc[nBlock < 4 ? 0 : 1][std::min(size, 12)];
    PutCode(c);
    if (size) {
        PutBits(size, static_cast<uint32_t>(nDiff > 0 ? nDiff : nDiff + (1 << size) - 1));
        if (size > 8)
            PutBits(1, 1);
    }
}

// Writes the levels in zigzag order as events of run, level and last; intra blocks start at index
// 1. lastIdx is the last nonzero scan index. A block with none writes nothing, so its cbp bit must
// be clear.
void CMpeg4StreamWriter::WriteCoefficients(const int16_t* pLevels, bool bIntra)
{
    const WriterTables& t = Tables();
    const Mpeg4Tables& d = GetMpeg4Tables();
    const int k = bIntra ? 1 : 0;
    int lastIdx = -1;
    for (int i = 63; i >= (bIntra ? 1 : 0); --i)
        if (pLevels[g_mpegZigzag[i]]) {
            lastIdx = i;
            break;
        }
    int run = 0;
    for (int i = bIntra ? 1 : 0; i <= lastIdx; ++i) {
        const int l = pLevels[g_mpegZigzag[i]];
        if (!l) {
            ++run;
            continue;
        }
        const int last = i == lastIdx ? 1 : 0;
        const int a = std::abs(l);
        const uint32_t sign = l < 0 ? 1u : 0u;
        auto code = [&](int r, int lv) -> const MpegCode* {
            if (r < 0 || r > 63 || lv < 1 || lv > kMaxTableLevel)
                return nullptr;
            const MpegCode* c = &t.coef[k][last][r][lv];
            return c->len ? c : nullptr;
        };
        // The shortest form that can carry the pair: its code, escape 1
        // (level less the largest level of the run), escape 2 (run less the
        // largest run of the level, plus one), escape 3 (fixed length).
        if (const MpegCode* c = code(run, a)) {
            PutCode(*c);
            PutBits(1, sign);
        } else if (const MpegCode* c1 = code(run, a - d.maxLevel[k][last][run])) {
            PutCode(t.escape[k]);
            PutBits(1, 0);
            PutCode(*c1);
            PutBits(1, sign);
        } else if (const MpegCode* c2 = a < 64 ? code(run - d.maxRun[k][last][a] - 1, a) : nullptr) {
            PutCode(t.escape[k]);
            PutBits(2, 2);
            PutCode(*c2);
            PutBits(1, sign);
        } else {
            // Escape 3: last, a 6-bit run, a marker, the level in 12-bit two's complement (-3
            // becomes 0xFFD), then a marker.
            PutCode(t.escape[k]);
            PutBits(2, 3);
            PutBits(1, static_cast<uint32_t>(last));
            PutBits(6, static_cast<uint32_t>(run));
            PutBits(1, 1);
            PutBits(12, static_cast<uint32_t>(l) & 0xFFF);
            PutBits(1, 1);
        }
        run = 0;
    }
}

// The difference is first wrapped into -32f..32f-1: with fcode 1, 40 becomes -24. Then |d| - 1
// splits into motion_code (a >> rSize) + 1 and an rSize-bit residual. With fcode 2 and -7: a is 6,
// motion_code 4, sign 1, residual 0; a reader rebuilds (4 - 1) * 2 + 0 + 1 = 7.
void CMpeg4StreamWriter::WriteVectorComponent(int nDiff, int nFcode)
{
    const int rSize = nFcode - 1;
    const int f = 1 << rSize;
    if (nDiff < -32 * f)
        nDiff += 64 * f;
    else if (nDiff > 32 * f - 1)
        nDiff -= 64 * f;
    const WriterTables& t = Tables();
    if (nDiff == 0) {
        PutCode(t.mvd[0]);
        return;
    }
    const int a = std::abs(nDiff) - 1;
    const int code = std::min((a >> rSize) + 1, 32);
    PutCode(t.mvd[code]);
    PutBits(1, nDiff < 0 ? 1u : 0u);
    if (rSize)
        PutBits(rSize, static_cast<uint32_t>(a & (f - 1)));
}

void CMpeg4StreamWriter::WriteVector(int x, int y, int px, int py, int nFcode)
{
    WriteVectorComponent(x - px, nFcode);
    WriteVectorComponent(y - py, nFcode);
}

// A B-VOP vector for direction 0 (forward) or 1 (backward), written against its pair in m_pmv. The
// vector written then becomes the new predictor, as ReadBVector expects.
void CMpeg4StreamWriter::WriteBVector(int nDirection, int x, int y)
{
    int* pred = &m_pmv[2 * nDirection];
    WriteVector(x, y, pred[0], pred[1], kFcode);
    pred[0] = x;
    pred[1] = y;
}

// Bit 5 of nCbp is block 0 and bit 0 is block 5; inter blocks carry no separate DC.
void CMpeg4StreamWriter::WriteInterBlocks(const int16_t (*pLevels)[64], int nCbp)
{
    for (int b = 0; b < 6; ++b)
        if (nCbp & (1 << (5 - b)))
            WriteCoefficients(pLevels[b], false);
}

// Predicts a block's DC level from the reconstructed DC of its left (fa), above-left (fb) and
// above (fc) neighbours. Luma blocks take these from inside the macroblock where they lie there.
// Neighbours outside the picture, or not intra in this picture, count as 1024.
int CMpeg4StreamWriter::PredictDc(int mbx, int mby, int nBlock, int q, bool* pFromAbove) const
{
    auto dcAt = [&](int x, int y, int b) {
        if (x < 0 || y < 0 || x >= m_nWidthMb || y >= m_nHeightMb)
            return 1024;
        const size_t at = static_cast<size_t>(y) * m_nWidthMb + x;
        return m_intra[at] ? m_dc[at * 6 + b] : 1024;
    };
    int fa, fb, fc;
    switch (nBlock) {
    case 0:
        fa = dcAt(mbx - 1, mby, 1); fb = dcAt(mbx - 1, mby - 1, 3); fc = dcAt(mbx, mby - 1, 2);
        break;
    case 1:
        fa = dcAt(mbx, mby, 0); fb = dcAt(mbx, mby - 1, 2); fc = dcAt(mbx, mby - 1, 3);
        break;
    case 2:
        fa = dcAt(mbx - 1, mby, 3); fb = dcAt(mbx - 1, mby, 1); fc = dcAt(mbx, mby, 0);
        break;
    case 3:
        fa = dcAt(mbx, mby, 2); fb = dcAt(mbx, mby, 0); fc = dcAt(mbx, mby, 1);
        break;
    default:
        fa = dcAt(mbx - 1, mby, nBlock); fb = dcAt(mbx - 1, mby - 1, nBlock); fc = dcAt(mbx, mby - 1, nBlock);
        break;
    }
    // Predicts from above when the left gradient |fa - fb| is smaller than |fb - fc|. With fa
    // 1024, fb 1024, fc 800 and q 4, the result is MpegRoundedDiv(800, 8) = 100.
    const bool top = std::abs(fa - fb) < std::abs(fb - fc);
    if (pFromAbove)
        *pFromAbove = top;
    return MpegRoundedDiv(top ? fc : fa, Mpeg4DcScaler(q, nBlock < 4));
}

// Median predictor for block nBlock's vector. Candidates come from the left, above and above-right
// macroblocks in m_mv, or from the current macroblock's earlier blocks in pCurX and pCurY. Intra
// and skipped neighbours hold zero in m_mv and count as available zero vectors. Columns outside
// the picture and the row above the first count as missing.
void CMpeg4StreamWriter::PredictVector(int mbx, int mby, int nBlock, const int* pCurX,
                                       const int* pCurY, int* pX, int* pY) const
{
    using Cand = Mpeg4VectorCandidate;
    auto at = [&](int x, int y, int b) -> Cand {
        if (x < 0 || y < 0 || x >= m_nWidthMb)
            return {false, 0, 0};
        const size_t i = (static_cast<size_t>(y) * m_nWidthMb + x) * 8;
        return {true, m_mv[i + b], m_mv[i + 4 + b]};
    };
    auto self = [&](int b) -> Cand { return {true, pCurX[b], pCurY[b]}; };
    Cand c[3];
    switch (nBlock) {
    case 0:
        c[0] = at(mbx - 1, mby, 1); c[1] = at(mbx, mby - 1, 2); c[2] = at(mbx + 1, mby - 1, 2);
        break;
    case 1:
        c[0] = self(0); c[1] = at(mbx, mby - 1, 3); c[2] = at(mbx + 1, mby - 1, 2);
        break;
    case 2:
        c[0] = at(mbx - 1, mby, 3); c[1] = self(0); c[2] = self(1);
        break;
    default:
        c[0] = self(2); c[1] = self(0); c[2] = self(1);
        break;
    }
    // On the top row, blocks 0 and 1 have at most one candidate, so Mpeg4MedianVector returns it,
    // or zero.
    Mpeg4MedianVector(c, mby == 0 && nBlock < 2, pX, pY);
}

// Intra macroblock: the quantiser is updated first so the levels use it, then the header is
// written, then for each block the DC difference and, when its cbp bit is set, the AC levels.
// Returns the cbp.
int CMpeg4StreamWriter::WriteIntra(const MpegMacroblock* pMb)
{
    // Header: the caller wrote not_coded (P-VOPs). mcbpc, ac_pred_flag 0, cbpy, dquant.
    const int dq = DquantIndex(pMb->quant);
    if (dq >= 0)
        m_nQuant = std::clamp(m_nQuant + std::clamp(pMb->quant - m_nQuant, -2, 2), 1, 31);
    const int q = m_nQuant;
    int16_t levels[6][64];
    int cbp = 0;
    for (int b = 0; b < 6; ++b)
        if (Levels(b, true, q, levels[b]))
            cbp |= 1 << (5 - b);
    const int type = dq >= 0 ? 4 : 3;
    const WriterTables& t = Tables();
    const MpegCode& mc = (m_nCodingType == 0 ? t.mcbpcI : t.mcbpcP)[(type << 2) | (cbp & 3)];
    PutCode(mc);
    PutBits(1, 0); // ac_pred_flag
    const MpegCode& cy = t.cbpy[cbp >> 2];
    PutCode(cy);
    if (dq >= 0)
        PutBits(2, static_cast<uint32_t>(dq));
    const size_t at = static_cast<size_t>(pMb->mbY) * m_nWidthMb + pMb->mbX;
    // Marked intra before the blocks are coded, so blocks 1 to 3 predict from this macroblock's
    // own earlier DCs stored below.
    m_intra[at] = 1;
    for (int b = 0; b < 6; ++b) {
        const int scaler = Mpeg4DcScaler(q, b < 4);
        const int pred = PredictDc(pMb->mbX, pMb->mbY, b, q, nullptr);
        const int level = MpegRoundedDiv(pMb->dc[b], scaler);
        // A decoder refuses a negative DC; the picture's DC never is one.
        const int diff = std::clamp(std::max(level, 0) - pred, -2047, 2047);
        WriteDc(b, diff);
        // Stores the reconstructed DC, level times scaler, which later predictions divide again.
        m_dc[at * 6 + b] = std::clamp((pred + diff) * scaler, -2048, 2047);
        if (cbp & (1 << (5 - b)))
            WriteCoefficients(levels[b], true);
    }
    return cbp;
}

// P-VOP macroblock: the not_coded bit, then an intra or inter macroblock. Updates m_codedMap and
// m_refMv, the reference state that WriteB reads in the following B-VOPs.
void CMpeg4StreamWriter::WriteP(const MpegMacroblock* pMb)
{
    const size_t at = static_cast<size_t>(pMb->mbY) * m_nWidthMb + pMb->mbX;
    const WriterTables& t = Tables();
    if (pMb->flags & MB_NOT_CODED) {
        PutBits(1, 1); // not_coded: skipped where the source skipped
        m_codedMap[at] = 0;
        std::fill_n(m_refMv.begin() + static_cast<std::ptrdiff_t>(at * 8), 8, 0);
        return;
    }
    PutBits(1, 0);
    m_codedMap[at] = 1;
    if (pMb->flags & MB_INTRA) {
        WriteIntra(pMb);
        // Intra vectors count as zero in the reference; m_mv stays zero from WritePictureHeader.
        std::fill_n(m_refMv.begin() + static_cast<std::ptrdiff_t>(at * 8), 8, 0);
        return;
    }
    const bool four = pMb->flags & MB_FOUR_MV;
    // Four-vector macroblocks carry no quantiser change.
    const int dq = four ? -1 : DquantIndex(pMb->quant);
    if (dq >= 0)
        m_nQuant = std::clamp(m_nQuant + std::clamp(pMb->quant - m_nQuant, -2, 2), 1, 31);
    int16_t levels[6][64];
    int cbp = 0;
    for (int b = 0; b < 6; ++b)
        if (Levels(b, false, m_nQuant, levels[b]))
            cbp |= 1 << (5 - b);
    // mcbpc type 0 is inter, 1 inter with dquant, 2 four vectors.
    const int type = four ? 2 : (dq >= 0 ? 1 : 0);
    const MpegCode& mc = t.mcbpcP[(type << 2) | (cbp & 3)];
    PutCode(mc);
    // The cbpy is XORed with 15 here, because the reader XORs inter cbpy with 15.
    const MpegCode& cy = t.cbpy[(cbp >> 2) ^ 15];
    PutCode(cy);
    if (dq >= 0)
        PutBits(2, static_cast<uint32_t>(dq));
    // With one vector, all four blocks get it, so later blocks and neighbours predict from the
    // same value.
    int vx[4], vy[4];
    for (int b = 0; b < 4; ++b) {
        vx[b] = four ? pMb->mvX[b] : pMb->mvX[0];
        vy[b] = four ? pMb->mvY[b] : pMb->mvY[0];
    }
    for (int b = 0; b < (four ? 4 : 1); ++b) {
        int px, py;
        PredictVector(pMb->mbX, pMb->mbY, b, vx, vy, &px, &py);
        // The predictors of blocks 0 and 2 are reported to the record; with one vector only block
        // 0's are set.
        if (b == 0 || b == 2) {
            m_recordPred[b] = px;
            m_recordPred[b + 1] = py;
        }
        WriteVector(vx[b], vy[b], px, py, kFcode);
    }
    for (int b = 0; b < 4; ++b) {
        m_mv[at * 8 + b] = vx[b];
        m_mv[at * 8 + 4 + b] = vy[b];
        m_refMv[at * 8 + b] = vx[b];
        m_refMv[at * 8 + 4 + b] = vy[b];
    }
    WriteInterBlocks(levels, cbp);
}

// Standard B-VOP macroblock: modb, mb_type, cbp, dbquant, then vectors by mode. Writes nothing
// where the co-located macroblock of the later reference was skipped.
void CMpeg4StreamWriter::WriteB(const MpegMacroblock* pMb)
{
    const size_t at = static_cast<size_t>(pMb->mbY) * m_nWidthMb + pMb->mbX;
    if (!m_codedMap[at])
        return; // skipped in the later reference: nothing in the stream
    enum { kDirect, kInterpolated, kBackward, kForward };
    int mode;
    const uint8_t f = pMb->flags;
    if (f & MB_NOT_CODED)
        mode = kForward; // a copy of the earlier reference: forward, zero vector
    else if (f & MB_DIRECT)
        mode = kDirect;
    else if ((f & MB_FORWARD) && (f & MB_BACKWARD))
        mode = kInterpolated;
    else if (f & MB_BACKWARD)
        mode = kBackward;
    else
        mode = kForward;
    const bool notCoded = f & MB_NOT_CODED;
    int dx = 0, dy = 0;
    if (mode == kDirect) {
        // The correction that turns the co-located vectors, scaled by the
        // temporal distances, into the vectors read.
        int64_t trd = m_llRefDistance, trb = m_llBDistance;
        // Unset or out-of-order distances fall back to trd 2 and trb 1, that is, half the
        // co-located vector.
        if (trd <= 0 || trb <= 0 || trb >= trd) {
            trd = 2;
            trb = 1;
        }
        const int32_t* co = &m_refMv[at * 8];
        // The correction comes from block 0; each block must then give back the source's forward
        // and backward vectors. Example: trd 3000, trb 1000, co-located x 6 and source forward x 2
        // give dx 0, and the expected backward x is (1000 - 3000) * 6 / 3000 = -4. Division
        // truncates toward zero.
        dx = pMb->mvX[0] - static_cast<int>(trb * co[0] / trd);
        dy = pMb->mvY[0] - static_cast<int>(trb * co[4] / trd);
        bool ok = dx >= -32 && dx <= 31 && dy >= -32 && dy <= 31;
        for (int b = 0; ok && b < 4; ++b) {
            const int64_t cx = co[b], cy = co[4 + b];
            const int fx = static_cast<int>(trb * cx / trd) + dx;
            const int fy = static_cast<int>(trb * cy / trd) + dy;
            const int bx = dx ? fx - static_cast<int>(cx) : static_cast<int>((trb - trd) * cx / trd);
            const int by = dy ? fy - static_cast<int>(cy) : static_cast<int>((trb - trd) * cy / trd);
            ok = fx == pMb->mvX[b] && fy == pMb->mvY[b] && bx == pMb->mvBX[b] && by == pMb->mvBY[b];
        }
        if (!ok)
            mode = kInterpolated; // not reachable from these references: the first block's vectors
    }
    // dbquant moves the quantiser by 2 only, and only with coefficients.
    int target = m_nQuant;
    // A difference of 1 leaves the quantiser unchanged; 2 or more moves it by exactly 2, held
    // within 1..31.
    if (mode != kDirect && !notCoded) {
        if (pMb->quant - m_nQuant >= 2)
            target = std::min(m_nQuant + 2, 31);
        else if (pMb->quant - m_nQuant <= -2)
            target = std::max(m_nQuant - 2, 1);
    }
    int16_t levels[6][64];
    int cbp = 0;
    if (!notCoded)
        for (int b = 0; b < 6; ++b)
            if (Levels(b, false, target, levels[b]))
                cbp |= 1 << (5 - b);
    // Without coefficients no dbquant is sent, so the quantiser stays.
    if (!cbp)
        target = m_nQuant;
    if (mode == kDirect && cbp == 0 && dx == 0 && dy == 0) {
        PutBits(1, 1); // modb 1: direct, no correction, no coefficients
        return;
    }
    // modb is 00 with coefficients and 01 without.
    PutBits(2, cbp ? 0 : 1); // modb 00 / 01
    // mb_type: direct 1, interpolated 01, backward 001, forward 0001.
    static const int kModeCode[4][2] = {{1, 1}, {2, 1}, {3, 1}, {4, 1}}; // length, bits
    PutBits(kModeCode[mode][0], static_cast<uint32_t>(kModeCode[mode][1]));
    if (cbp) {
        PutBits(6, static_cast<uint32_t>(cbp));
        if (mode != kDirect) {
            if (target == m_nQuant)
                PutBits(1, 0);
            else
                PutBits(2, target > m_nQuant ? 3u : 2u);
            m_nQuant = target;
        }
    }
    if (mode == kDirect) {
        // Direct mode sends only the correction, against zero and with fcode 1; m_pmv is left
        // unchanged.
        WriteVector(dx, dy, 0, 0, 1);
    } else {
        if (mode == kForward || mode == kInterpolated)
            WriteBVector(0, notCoded ? 0 : pMb->mvX[0], notCoded ? 0 : pMb->mvY[0]);
        if (mode == kBackward || mode == kInterpolated)
            WriteBVector(1, pMb->mvBX[0], pMb->mvBY[0]);
    }
    WriteInterBlocks(levels, cbp);
}

void CMpeg4StreamWriter::WriteBPrivate(const MpegMacroblock* pMb)
{
    // Private syntax: no co-located skipping. A 1 marks a macroblock with
    // nothing coded and a zero vector, a second bit its direction (0 forward,
    // 1 backward); otherwise a direction code (1 forward, 01 backward, 00
    // both) and the P-VOP macroblock header follow.
    const uint8_t f = pMb->flags;
    // Forward is the default: it covers a not-coded macroblock, one with the forward flag, and one
    // without the backward flag.
    const bool fwd = (f & MB_FORWARD) || (f & MB_NOT_CODED) || !(f & MB_BACKWARD);
    const bool bwd = (f & MB_BACKWARD) && !(f & MB_NOT_CODED);
    const bool notCoded = f & MB_NOT_CODED;
    int target = m_nQuant;
    if (!notCoded && pMb->quant != m_nQuant)
        target = std::clamp(m_nQuant + std::clamp(pMb->quant - m_nQuant, -2, 2), 1, 31);
    int16_t levels[6][64];
    int cbp = 0;
    if (!notCoded)
        for (int b = 0; b < 6; ++b)
            if (Levels(b, false, target, levels[b]))
                cbp |= 1 << (5 - b);
    const int fx = notCoded ? 0 : pMb->mvX[0], fy = notCoded ? 0 : pMb->mvY[0];
    const int bx = bwd ? pMb->mvBX[0] : 0, by = bwd ? pMb->mvBY[0] : 0;
    // Short form for no coefficients, one direction and a zero vector: 10 forward, 11 backward.
    // The predictors go back to zero.
    if (cbp == 0 && fwd != bwd && (fwd ? (fx == 0 && fy == 0) : (bx == 0 && by == 0))) {
        PutBits(2, fwd ? 2u : 3u);
        m_pmv[0] = m_pmv[1] = m_pmv[2] = m_pmv[3] = 0;
        return;
    }
    PutBits(1, 0);
    if (fwd && !bwd)
        PutBits(1, 1);
    else if (bwd && !fwd)
        PutBits(2, 1);
    else
        PutBits(2, 0);
    // target lies within 2 of the quantiser, so dquant carries it exactly; -1 means they are
    // equal.
    const int dq = DquantIndex(target);
    if (dq >= 0)
        m_nQuant = target;
    const WriterTables& t = Tables();
    // A P-VOP header with type 0 or 1, inverted cbpy, then the vectors of each direction used.
    const MpegCode& mc = t.mcbpcP[((dq >= 0 ? 1 : 0) << 2) | (cbp & 3)];
    PutCode(mc);
    const MpegCode& cy = t.cbpy[(cbp >> 2) ^ 15];
    PutCode(cy);
    if (dq >= 0)
        PutBits(2, static_cast<uint32_t>(dq));
    if (fwd)
        WriteBVector(0, fx, fy);
    if (bwd)
        WriteBVector(1, bx, by);
    WriteInterBlocks(levels, cbp);
}

// Checks that the macroblock lies in the picture, resets the B predictors at the start of each
// row, and dispatches by picture type; type 3 writes nothing. Returns -1 for a null or outside
// macroblock.
int CMpeg4StreamWriter::WriteMacroblock(const MpegMacroblock*, const MpegMacroblock*,
                                        const MpegMacroblock*, const MpegMacroblock*,
                                        const MpegMacroblock* pMb, MacroblockOutputRecord* pRecord)
{
    if (!pMb || !m_pCoefs || !InsidePicture(pMb, m_nWidthMb, m_nHeightMb)) return -1;
    RecordScope rec(*this, pRecord, *pMb);
    // Zeroed so that macroblocks other than P inter report zero predictors.
    std::fill_n(m_recordPred, 4, 0);
    if (pMb->mbX == 0)
        m_pmv[0] = m_pmv[1] = m_pmv[2] = m_pmv[3] = 0;
    switch (m_nCodingType) {
    case 0:
        WriteIntra(pMb);
        break;
    case 1:
        WriteP(pMb);
        break;
    case 2:
        if (PrivateSyntax())
            WriteBPrivate(pMb);
        else
            WriteB(pMb);
        break;
    default:
        break;
    }
    rec.Vector(m_recordPred[0], m_recordPred[1]);
    rec.Further(m_recordPred[2], m_recordPred[3]);
    return Result();
}

// ---------------------------------------------------------------------------
// Texture-copy back end

CMpeg4TextureCopyWriter::CMpeg4TextureCopyWriter(MpegStreamSettings* pSettings,
                                                 MpegPictureState* pState,
                                                 MpegBlockCoefficients* pCoefs, int nOutputType)
    : CMpeg4StreamWriter(pSettings, pState, pCoefs, nOutputType)
{
}

int CMpeg4TextureCopyWriter::WriteSequenceHeader()
{
    // Nothing before the first marker bit, nothing after the height but 01.
    StartCode(0x00);
    StartCode(0x20);
    WriteTimingAndSize();
    // After the height, this layer header carries only the two bits 01.
    PutBits(2, 1);
    return Result();
}

int CMpeg4TextureCopyWriter::WriteGroupHeader(const char*)
{
    WriteSequenceHeader();
    // An open group: no B-VOP is kept from referring back.
    WriteGroupOfVop(false);
    // The text is not carried; the structure byte is left out for group mode 2.
    WriteUserDataRecords(nullptr, 4, true, 2);
    return Result();
}

// Pads with 0s to the byte boundary, with the final bit set: 3 pending bits get 00001. Writes
// nothing when already aligned, unlike the base Flush.
int CMpeg4TextureCopyWriter::Flush()
{
    // Pending bits: the byte filled with 0s, its last bit set.
    if (m_nPending)
        PutBits(8 - m_nPending, 1);
    return Result();
}

// Writes a macroblock header from the input's flags, cbp, quantiser and vectors. It then
// byte-aligns and copies the input's texture bytes as they are, instead of coding levels.
int CMpeg4TextureCopyWriter::WriteMacroblock(const MpegMacroblock*, const MpegMacroblock*,
                                             const MpegMacroblock*, const MpegMacroblock*,
                                             const MpegMacroblock* pMb, MacroblockOutputRecord* pRecord)
{
    if (!pMb || !m_pCoefs || !InsidePicture(pMb, m_nWidthMb, m_nHeightMb)) return -1;
    RecordScope rec(*this, pRecord, *pMb);
    const size_t at = static_cast<size_t>(pMb->mbY) * m_nWidthMb + pMb->mbX;
    const bool intra = (pMb->flags & MB_INTRA) || m_nCodingType == 0;
    const bool bwdOnly = (pMb->flags & MB_BACKWARD) && !(pMb->flags & MB_FORWARD);
    const bool both = (pMb->flags & MB_BACKWARD) && (pMb->flags & MB_FORWARD);
    const int cbp = pMb->cbp & 63;
    const int vx = bwdOnly ? pMb->mvBX[0] : pMb->mvX[0], vy = bwdOnly ? pMb->mvBY[0] : pMb->mvY[0];
    // Skipped macroblocks: B-VOPs use the short form of WriteBPrivate, 10 forward or 11 backward;
    // P-VOPs write a not_coded 1.
    if (!intra && cbp == 0 && vx == 0 && vy == 0 && !(both && (pMb->mvBX[0] || pMb->mvBY[0]))) {
        // Nothing coded, zero vector; the B-VOP predictors keep their values.
        if (m_nCodingType == 2)
            PutBits(2, bwdOnly ? 3u : 2u);
        else
            PutBits(1, 1);
        return Result();
    }
    const WriterTables& t = Tables();
    if (m_nCodingType != 0)
        PutBits(1, 0); // not_coded
    // Direction codes as in WriteBPrivate: 00 both, 01 backward, 1 forward.
    if (m_nCodingType == 2) {
        if (both)
            PutBits(2, 0);
        else if (bwdOnly)
            PutBits(2, 1);
        else
            PutBits(1, 1);
    }
    const int dq = DquantIndex(pMb->quant);
    if (dq >= 0)
        m_nQuant = std::clamp(m_nQuant + std::clamp(pMb->quant - m_nQuant, -2, 2), 1, 31);
    const int type = intra ? (dq >= 0 ? 4 : 3) : (dq >= 0 ? 1 : 0);
    const MpegCode& mc = (m_nCodingType == 0 ? t.mcbpcI : t.mcbpcP)[(type << 2) | (cbp & 3)];
    PutCode(mc);
    if (intra)
        PutBits(1, 0); // ac_pred_flag
    const MpegCode& cy = t.cbpy[intra ? cbp >> 2 : (cbp >> 2) ^ 15];
    PutCode(cy);
    if (dq >= 0)
        PutBits(2, static_cast<uint32_t>(dq));
    // Only the DC differences are coded here, with the running quantiser; any AC data comes with
    // the copied bytes.
    if (intra) {
        m_intra[at] = 1;
        for (int b = 0; b < 6; ++b) {
            const int scaler = Mpeg4DcScaler(m_nQuant, b < 4);
            const int pred = PredictDc(pMb->mbX, pMb->mbY, b, m_nQuant, nullptr);
            const int diff = std::clamp(std::max(MpegRoundedDiv(pMb->dc[b], scaler), 0) - pred, -2047, 2047);
            WriteDc(b, diff);
            m_dc[at * 6 + b] = std::clamp((pred + diff) * scaler, -2048, 2047);
        }
    } else if (m_nCodingType == 1) {
        int px, py;
        // The single vector is predicted as block 0, with all four blocks equal.
        const int cx[4] = {vx, vx, vx, vx}, cyv[4] = {vy, vy, vy, vy};
        PredictVector(pMb->mbX, pMb->mbY, 0, cx, cyv, &px, &py);
        rec.Vector(px, py);
        WriteVector(vx, vy, px, py, kFcode);
        for (int b = 0; b < 4; ++b) {
            m_mv[at * 8 + b] = vx;
            m_mv[at * 8 + 4 + b] = vy;
        }
    } else {
        if (!bwdOnly)
            WriteBVector(0, pMb->mvX[0], pMb->mvY[0]);
        if (bwdOnly || both)
            WriteBVector(1, pMb->mvBX[0], pMb->mvBY[0]);
    }
    // The coefficient codes of the input, byte-aligned, as they are.
    Flush();
    if (m_pCoefs->texture)
        for (int32_t i = 0; i < m_pCoefs->textureBytes; ++i)
            PutByte(m_pCoefs->texture[i]);
    return Result();
}
