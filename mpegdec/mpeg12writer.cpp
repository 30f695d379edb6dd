// MPEG-1 video back end.
#include "mpegdec/mpeg12writer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mpegdec/mpeg12reader.h"
#include "mpegdec/mpeg4reader.h"

namespace {

// motion_code by |code| (0..16); a sign bit follows a non-zero code.
const char* const kMotionCodes[17] = {
    "1",         "01",         "001",        "0001",       "000011",     "0000101",
    "0000100",   "0000011",    "000001011",  "000001010",  "000001001",  "0000010001",
    "0000010000", "0000001111", "0000001110", "0000001101", "0000001100"};

const char* Find(std::span<const Mpeg12Code> codes, int value)
{
    for (const Mpeg12Code& c : codes)
        if (c.value == value)
            return c.bits;
    return nullptr;
}

// A code as (length, bits); length 0: no such code.
struct Packed {
    uint8_t len = 0;
    uint32_t bits = 0;
};

Packed Pack(const char* p)
{
    Packed c;
    if (!p)
        return c;
    for (; *p; ++p) {
        c.bits = (c.bits << 1) | (*p == '1');
        ++c.len;
    }
    return c;
}

// Lookup tables built once: coefficients by run (0..63) and level (1..40),
// DC sizes, coded block patterns, motion codes.
struct WriterTables {
    Packed coef[64][41];
    Packed dc[2][12];
    Packed cbp[64];
    Packed motion[17];
    WriterTables()
    {
        for (const Mpeg12Code& c : Mpeg12CoefficientCodes())
            if (c.value < kMpeg12Escape && (c.value & 0xFF) <= 40)
                coef[c.value >> 8][c.value & 0xFF] = Pack(c.bits);
        for (int l = 0; l < 2; ++l)
            for (const Mpeg12Code& c : Mpeg12DcSizeCodes(l == 0))
                dc[l][c.value] = Pack(c.bits);
        for (const Mpeg12Code& c : Mpeg12CodedBlockPatternCodes())
            cbp[c.value] = Pack(c.bits);
        for (int i = 0; i < 17; ++i)
            motion[i] = Pack(kMotionCodes[i]);
    }
};

const WriterTables& Tables()
{
    static const WriterTables t;
    return t;
}

// Intra matrix written into every sequence header: flat (8 for the DC
// position, which MPEG-1 requires, 16 elsewhere), so that an intra level
// means what an H.263-quantised level means (about 2 x quantiser). The
// non-intra matrix stays MPEG-1's default (16 everywhere).
constexpr uint8_t kIntraWeight = 16;

const double kRates[8] = {24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};

int Category(int v)
{
    v = std::abs(v);
    int n = 0;
    for (; v; v >>= 1)
        ++n;
    return n;
}

} // namespace

CMpeg1StreamWriter::CMpeg1StreamWriter(MpegStreamSettings* pSettings, MpegPictureState* pState,
                                       MpegBlockCoefficients* pCoefs, int nOutputType)
    : CMpegStreamWriter(pSettings, pState, pCoefs, nOutputType)
{
}

void CMpeg1StreamWriter::PutCode(const char* pBits)
{
    for (; *pBits; ++pBits)
        PutBits(1, *pBits == '1');
}

void CMpeg1StreamWriter::StartCode(uint32_t nCode)
{
    AlignBits(0);
    PutBits(24, 1);
    PutBits(8, nCode & 0xFF);
}

int CMpeg1StreamWriter::WriteSequenceHeader()
{
    const int w = m_pSettings ? m_pSettings->widthMb * 16 : 0;
    const int h = m_pSettings ? m_pSettings->heightMb * 16 : 0;
    int rate = 4;
    if (m_pSettings)
        for (int i = 0; i < 8; ++i)
            if (std::fabs(m_pSettings->frameRate - kRates[i]) < 0.01)
                rate = i + 1;
    StartCode(0xB3);
    PutBits(12, static_cast<uint32_t>(w));
    PutBits(12, static_cast<uint32_t>(h));
    PutBits(4, 1);       // square samples
    PutBits(4, static_cast<uint32_t>(rate));
    PutBits(18, 0x3FFFF); // variable bit rate
    PutBits(1, 1);
    PutBits(10, 112);    // vbv_buffer_size
    PutBits(1, 0);       // constrained_parameters_flag
    PutBits(1, 1);       // load_intra_quantiser_matrix, zigzag order
    PutBits(8, 8);
    for (int k = 1; k < 64; ++k)
        PutBits(8, kIntraWeight);
    PutBits(1, 0);       // default non-intra matrix
    return Result();
}

int CMpeg1StreamWriter::WriteGroupHeader(const char*)
{
    WriteSequenceHeader();
    const double rate = m_pSettings && m_pSettings->frameRate > 0 ? m_pSettings->frameRate : 29.97;
    const double time = m_pState ? m_pState->time : 0.0;
    StartCode(0xB8);
    PutBits(25, static_cast<uint32_t>(PackTimeCode(static_cast<int32_t>(time), rate)) & 0x1FFFFFF);
    PutBits(1, 1); // closed_gop: the pictures written refer to nothing before the group
    PutBits(1, 0);
    PutBits(5, 0);
    // The stream parameters in user data; absent parameter bytes mean 0.
    WriteUserDataRecords(nullptr, 0, true);
    m_dGroupBase = time;
    return Result();
}

int CMpeg1StreamWriter::WritePictureHeader()
{
    m_nCodingType = m_pState ? std::min<int>(m_pState->codingType, 2) : 0;
    const double time = m_pState ? m_pState->time : 0.0;
    StartCode(0x00);
    PutBits(10, static_cast<uint32_t>(static_cast<int64_t>(time - m_dGroupBase)) & 1023);
    PutBits(3, static_cast<uint32_t>(m_nCodingType + 1));
    PutBits(16, 0xFFFF);
    if (m_nCodingType >= 1) {
        PutBits(1, 0);
        PutBits(3, kFcode);
    }
    if (m_nCodingType == 2) {
        PutBits(1, 0);
        PutBits(3, kFcode);
    }
    PutBits(1, 0); // extra_bit_picture
    return Result();
}

void CMpeg1StreamWriter::ClampVector(int mbx, int mby, int* pX, int* pY) const
{
    // MPEG-1 vectors point inside the reference picture.
    const int w = m_pSettings ? m_pSettings->widthMb * 16 : 16;
    const int h = m_pSettings ? m_pSettings->heightMb * 16 : 16;
    auto clamp = [](int v, int pos, int size) {
        const int lo = -2 * pos, hi = 2 * (size - 16 - pos);
        return std::clamp(v, std::max(lo, -1024), std::min(hi, 1023));
    };
    *pX = clamp(*pX, mbx * 16, w);
    *pY = clamp(*pY, mby * 16, h);
}

void CMpeg1StreamWriter::WriteVector(int nValue, int* pPred)
{
    constexpr int f = 1 << (kFcode - 1);
    int delta = nValue - *pPred;
    if (delta < -16 * f)
        delta += 32 * f;
    else if (delta > 16 * f - 1)
        delta -= 32 * f;
    *pPred = nValue;
    const WriterTables& t = Tables();
    if (delta == 0) {
        PutBits(t.motion[0].len, t.motion[0].bits);
        return;
    }
    const int a = std::abs(delta) - 1;
    const int code = a / f + 1;
    PutBits(t.motion[code].len, t.motion[code].bits);
    PutBits(1, delta < 0);
    PutBits(kFcode - 1, static_cast<uint32_t>(a % f));
}

void CMpeg1StreamWriter::WriteBlock(const int16_t* pLevels, bool bIntra, int nBlock)
{
    // pLevels: 64 levels in zigzag order (index 0 the intra DC level).
    int start = 0;
    if (bIntra) {
        const bool luma = nBlock < 4;
        int& pred = m_dcPred[luma ? 0 : nBlock - 3];
        const int diff = pLevels[0] - pred;
        pred = pLevels[0];
        const int size = Category(diff);
        const Packed& dc = Tables().dc[luma ? 0 : 1][size];
        PutBits(dc.len, dc.bits);
        if (size)
            PutBits(size, static_cast<uint32_t>(diff > 0 ? diff : diff + (1 << size) - 1));
        start = 1;
    }
    const WriterTables& tables = Tables();
    bool first = !bIntra;
    int last = start - 1;
    for (int k = start; k < 64; ++k) {
        const int l = pLevels[k];
        if (!l)
            continue;
        const int run = k - last - 1;
        last = k;
        const int a = std::abs(l);
        if (first && run == 0 && a == 1) {
            PutBits(1, 1); // the first coefficient of a non-intra block
            PutBits(1, l < 0);
        } else if (a <= 40 && tables.coef[run][a].len) {
            PutBits(tables.coef[run][a].len, tables.coef[run][a].bits);
            PutBits(1, l < 0);
        } else {
            PutCode("000001");
            PutBits(6, static_cast<uint32_t>(run));
            if (a <= 127) {
                PutBits(8, static_cast<uint32_t>(l) & 0xFF);
            } else if (l > 0) {
                PutBits(8, 0);
                PutBits(8, static_cast<uint32_t>(l));
            } else {
                PutBits(8, 0x80);
                PutBits(8, static_cast<uint32_t>(l + 256));
            }
        }
        first = false;
    }
    PutCode("10"); // end of block
}

int CMpeg1StreamWriter::WriteMacroblock(const MpegMacroblock*, const MpegMacroblock*,
                                        const MpegMacroblock*, const MpegMacroblock*,
                                        const MpegMacroblock* pMb, MacroblockOutputRecord*)
{
    if (!pMb || !m_pCoefs)
        return -1;
    const int q = std::clamp<int>(pMb->quant, 1, 31);
    if (pMb->mbX == 0) {
        StartCode(static_cast<uint32_t>(pMb->mbY + 1));
        PutBits(5, static_cast<uint32_t>(q));
        PutBits(1, 0); // extra_bit_slice
        m_nQuant = q;
        m_dcPred[0] = m_dcPred[1] = m_dcPred[2] = 128;
        m_pmv[0][0] = m_pmv[0][1] = m_pmv[1][0] = m_pmv[1][1] = 0;
    }
    const bool intra = (pMb->flags & MB_INTRA) || m_nCodingType == 0;
    // Levels for MPEG-1's matrices, zigzag order.
    int16_t levels[6][64];
    int cbp = 0;
    for (int b = 0; b < 6; ++b) {
        const int16_t* f = m_pCoefs->block[b];
        int16_t* out = levels[b];
        if (m_pCoefs->count[b] == 0) {
            std::memset(out, 0, sizeof levels[b]);
            if (intra)
                out[0] = 128; // an empty intra block: mid-grey
            continue;
        }
        for (int k = 0; k < 64; ++k) {
            const int v = f[g_mpegZigzag[k]];
            int l;
            if (intra && k == 0) {
                l = std::clamp((v + 4) >> 3, 1, 254);
            } else if (v == 0) {
                l = 0;
            } else if (intra) {
                // rec = l * q * 16 / 8 = 2ql: nearest level.
                const int a = (std::abs(v) + q) / (2 * q);
                l = v < 0 ? -a : a;
            } else {
                // rec = (2|l| + 1) * q (made odd): nearest level.
                const int a = std::max(0, (std::abs(v) - q + q) / (2 * q));
                l = v < 0 ? -a : a;
            }
            out[k] = static_cast<int16_t>(std::clamp(l, -255, 255));
            if (!intra && l)
                cbp |= 1 << (5 - b);
        }
    }
    PutCode("1"); // macroblock_address_increment 1: every macroblock is coded
    const bool quantChange = q != m_nQuant && (intra || cbp);
    if (intra) {
        int flags = MB_INTRA | (quantChange ? MB_QUANT : 0);
        PutCode(Find(Mpeg12MacroblockTypeCodes(m_nCodingType), flags));
        if (quantChange)
            PutBits(5, static_cast<uint32_t>(q));
        for (int b = 0; b < 6; ++b)
            WriteBlock(levels[b], true, b);
        m_pmv[0][0] = m_pmv[0][1] = m_pmv[1][0] = m_pmv[1][1] = 0;
    } else {
        bool fwd = true, bwd = false;
        if (m_nCodingType == 2) {
            fwd = (pMb->flags & MB_FORWARD) || !(pMb->flags & MB_BACKWARD);
            bwd = (pMb->flags & MB_BACKWARD) && !(pMb->flags & MB_NOT_CODED);
        }
        int flags = (fwd ? MB_FORWARD : 0) | (bwd ? MB_BACKWARD : 0) | (cbp ? MB_PATTERN : 0) |
                    (quantChange ? MB_QUANT : 0);
        if (!Find(Mpeg12MacroblockTypeCodes(m_nCodingType), flags))
            flags &= ~MB_QUANT; // no such type: keep the quantiser
        const bool bQuant = flags & MB_QUANT;
        PutCode(Find(Mpeg12MacroblockTypeCodes(m_nCodingType), flags));
        if (bQuant)
            PutBits(5, static_cast<uint32_t>(q));
        // One vector per macroblock: four block vectors are averaged.
        auto vector = [&](const int32_t* vx, const int32_t* vy, int* pX, int* pY) {
            if (pMb->flags & (MB_FOUR_MV | MB_DIRECT)) {
                *pX = static_cast<int>(std::lround((vx[0] + vx[1] + vx[2] + vx[3]) / 4.0));
                *pY = static_cast<int>(std::lround((vy[0] + vy[1] + vy[2] + vy[3]) / 4.0));
            } else {
                *pX = vx[0];
                *pY = vy[0];
            }
            if (pMb->flags & MB_NOT_CODED)
                *pX = *pY = 0;
            ClampVector(pMb->mbX, pMb->mbY, pX, pY);
        };
        if (fwd) {
            int x, y;
            vector(pMb->mvX, pMb->mvY, &x, &y);
            WriteVector(x, &m_pmv[0][0]);
            WriteVector(y, &m_pmv[0][1]);
        }
        if (bwd) {
            int x, y;
            vector(pMb->mvBX, pMb->mvBY, &x, &y);
            WriteVector(x, &m_pmv[1][0]);
            WriteVector(y, &m_pmv[1][1]);
        }
        if (cbp)
            PutBits(Tables().cbp[cbp].len, Tables().cbp[cbp].bits);
        for (int b = 0; b < 6; ++b)
            if (cbp & (1 << (5 - b)))
                WriteBlock(levels[b], false, b);
        m_dcPred[0] = m_dcPred[1] = m_dcPred[2] = 128;
        if (bQuant)
            m_nQuant = q;
        return Result();
    }
    if (quantChange)
        m_nQuant = q;
    return Result();
}

int CMpeg1StreamWriter::Flush()
{
    AlignBits(0);
    return Result();
}

int CMpeg1StreamWriter::WriteSequenceEnd()
{
    StartCode(0xB7);
    return Result();
}
