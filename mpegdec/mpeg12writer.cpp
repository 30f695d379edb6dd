// MPEG-1 and MPEG-2 video back ends.
#include "mpegdec/mpeg12writer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mpegdec/mpeg12reader.h"
#include "mpegdec/mpeg4reader.h"
#include "mpegdec/mpegwritercommon.h"

namespace {

// The code of a value in one of the reader's tables (length 0: none).
MpegCode Find(std::span<const Mpeg12Code> codes, int value)
{
    for (const Mpeg12Code& c : codes)
        if (c.value == value)
            return MpegCodeFromString(c.bits);
    return {};
}

// Lookup tables built once from the reader's code tables: coefficients by
// run (0..63) and level (1..40), DC sizes, coded block patterns.
struct WriterTables {
    MpegCode coef[64][41];
    MpegCode dc[2][12];
    MpegCode cbp[64];
    WriterTables()
    {
        for (const Mpeg12Code& c : Mpeg12CoefficientCodes())
            if (c.value < kMpeg12Escape && (c.value & 0xFF) <= 40)
                coef[c.value >> 8][c.value & 0xFF] = MpegCodeFromString(c.bits);
        for (int l = 0; l < 2; ++l)
            for (const Mpeg12Code& c : Mpeg12DcSizeCodes(l == 0))
                dc[l][c.value] = MpegCodeFromString(c.bits);
        for (const Mpeg12Code& c : Mpeg12CodedBlockPatternCodes())
            cbp[c.value] = MpegCodeFromString(c.bits);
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

CMpeg12StreamWriter::CMpeg12StreamWriter(MpegStreamSettings* pSettings, MpegPictureState* pState,
                                         MpegBlockCoefficients* pCoefs, int nOutputType)
    : CMpegStreamWriter(pSettings, pState, pCoefs, nOutputType)
{
}

void CMpeg12StreamWriter::StartCode(uint32_t nCode)
{
    AlignBits(0);
    PutBits(24, 1);
    PutBits(8, nCode & 0xFF);
}

int CMpeg12StreamWriter::FrameRateCode() const
{
    int rate = 4;
    if (m_pSettings)
        for (int i = 0; i < 8; ++i)
            if (std::fabs(m_pSettings->frameRate - kRates[i]) < 0.01)
                rate = i + 1;
    return rate;
}

bool CMpeg12StreamWriter::SizeRefused()
{
    // A field holds whole macroblock rows: a field pair needs an even count.
    if (m_pSettings && MpegWriterSupportsSize(m_nOutputType, m_pSettings->widthMb, m_pSettings->heightMb) &&
        !(Fields() && (m_pSettings->heightMb & 1)))
        return false;
    Refuse();
    return true;
}

int CMpeg12StreamWriter::WriteSequenceHeader() { return WriteSequenceHeaders(true); }

int CMpeg12StreamWriter::WriteSequenceHeaders(bool bDisplay)
{
    if (SizeRefused())
        return Result();
    StartCode(0xB3);
    PutBits(12, static_cast<uint32_t>(m_pSettings->widthMb * 16));
    PutBits(12, static_cast<uint32_t>(m_pSettings->heightMb * 16));
    PutBits(4, 1); // square samples
    PutBits(4, static_cast<uint32_t>(FrameRateCode()));
    PutBits(18, BitRateValue());
    PutBits(1, 1);
    PutBits(10, 112); // vbv_buffer_size
    PutBits(1, 0);    // constrained_parameters_flag
    PutBits(1, 1);    // load_intra_quantiser_matrix, zigzag order
    PutBits(8, 8);
    for (int k = 1; k < 64; ++k)
        PutBits(8, kIntraWeight);
    PutBits(1, 0); // default non-intra matrix
    WriteSequenceExtensions(bDisplay);
    if (!Overflowed())
        m_bSequenceWritten = true;
    return Result();
}

int CMpeg12StreamWriter::WriteGroupHeader(const char*)
{
    RepeatSequenceHeaders();
    if (SizeRefused() || Overflowed())
        return Result();
    const double rate = m_pSettings->frameRate > 0 ? m_pSettings->frameRate : 29.97;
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

int CMpeg12StreamWriter::WritePictureHeader() { return WritePictureHeaderOf(0); }

int CMpeg12StreamWriter::WritePictureHeaderOf(int nField)
{
    if (SizeRefused())
        return Result();
    m_nCodingType = m_pState ? std::min<int>(m_pState->codingType, 2) : 0;
    m_bIntraFrame = m_nCodingType == 0;
    m_nParity = 3;
    if (Fields()) {
        // The first field is the top one; both carry the frame's temporal
        // reference. The second field of an I frame is a P field whose
        // macroblocks are all intra.
        m_nParity = nField == 0 ? 1 : 2;
        if (nField == 1 && m_bIntraFrame)
            m_nCodingType = 1;
    }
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
    WritePictureExtension();
    return Result();
}

void CMpeg12StreamWriter::WriteVector(int nValue, int* pPred)
{
    constexpr int f = 1 << (kFcode - 1);
    int delta = nValue - *pPred;
    if (delta < -16 * f)
        delta += 32 * f;
    else if (delta > 16 * f - 1)
        delta -= 32 * f;
    *pPred = nValue;
    if (delta == 0) {
        PutCode(MpegMotionCode(0));
        return;
    }
    const int a = std::abs(delta) - 1;
    PutCode(MpegMotionCode(a / f + 1));
    PutBits(1, delta < 0);
    PutBits(kFcode - 1, static_cast<uint32_t>(a % f));
}

void CMpeg12StreamWriter::WriteBlock(const int16_t* pLevels, bool bIntra, int nBlock)
{
    // pLevels: 64 levels in zigzag order (index 0 the intra DC level).
    int start = 0;
    const WriterTables& tables = Tables();
    if (bIntra) {
        const bool luma = nBlock < 4;
        int& pred = m_dcPred[luma ? 0 : nBlock - 3];
        const int diff = pLevels[0] - pred;
        pred = pLevels[0];
        const int size = Category(diff);
        PutCode(tables.dc[luma ? 0 : 1][size]);
        if (size)
            PutBits(size, static_cast<uint32_t>(diff > 0 ? diff : diff + (1 << size) - 1));
        start = 1;
    }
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
            PutCode(tables.coef[run][a]);
            PutBits(1, l < 0);
        } else {
            PutBits(6, 1); // escape 000001
            PutBits(6, static_cast<uint32_t>(run));
            WriteEscape(run, l);
        }
        first = false;
    }
    PutBits(2, 2); // end of block
}

int CMpeg12StreamWriter::WriteMacroblock(const MpegMacroblock*, const MpegMacroblock*,
                                         const MpegMacroblock*, const MpegMacroblock*,
                                         const MpegMacroblock* pMb, MacroblockOutputRecord* pRecord)
{
    if (!pMb)
        return Result();
    CodeMacroblock(pMb, pRecord);
    if (Fields() && m_nParity == 1 && pMb->mbX == m_pSettings->widthMb - 1 &&
        pMb->mbY == m_pSettings->heightMb / 2 - 1) {
        // The second field begins (its header only taken note of without
        // picture headers, option 0x04).
        m_bMute = !m_bPictureHeaders;
        WritePictureHeaderOf(1);
        m_bMute = false;
    }
    return Result();
}

void CMpeg12StreamWriter::CodeMacroblock(const MpegMacroblock* pMb, MacroblockOutputRecord* pRecord)
{
    RecordScope rec(*this, pRecord, *pMb);
    if (!CanWrite(pMb))
        return;
    const int q = std::clamp<int>(pMb->quant, 1, 31);
    // Rows of the second field count from its own first row.
    const int32_t fieldRows = Fields() ? m_pSettings->heightMb / 2 : m_pSettings->heightMb;
    const int row = pMb->mbY % fieldRows;
    if (pMb->mbX == 0) {
        StartCode(static_cast<uint32_t>(row + 1));
        PutBits(5, static_cast<uint32_t>(q));
        PutBits(1, 0); // extra_bit_slice
        m_nQuant = q;
        m_dcPred[0] = m_dcPred[1] = m_dcPred[2] = 128;
        m_pmv[0][0] = m_pmv[0][1] = m_pmv[1][0] = m_pmv[1][1] = 0;
    }
    const bool intra = (pMb->flags & MB_INTRA) || m_bIntraFrame;
    // Levels whose reconstruction (2ql intra, (2l + 1)q otherwise) stays
    // inside [-2048, 2047], where readers clip, and that the escape carries.
    const int maxLevel = std::min(MaxLevel(), intra ? 2047 / (2 * q) : (2047 / q - 1) / 2);
    // Levels for MPEG's matrices, zigzag order.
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
            int v = f[g_mpegZigzag[k]];
            if (k == 63 && q == 1 && m_nOutputType == 1) {
                // MPEG-2 mismatch control moves the last coefficient by one
                // (even values up, odd ones down); at quantiser 1 that is a
                // whole level's step: undo it (2l intra, 2l + 1 otherwise).
                if (intra && (v & 1))
                    v -= 1;
                else if (!intra && v && !(v & 1))
                    v += 1;
            }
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
            if (k > 0 || !intra)
                l = std::clamp(l, -maxLevel, maxLevel);
            out[k] = static_cast<int16_t>(l);
            if (!intra && l)
                cbp |= 1 << (5 - b);
        }
    }
    PutBits(1, 1); // macroblock_address_increment 1: every macroblock is coded
    const bool quantChange = q != m_nQuant && (intra || cbp);
    if (intra) {
        const int flags = MB_INTRA | (quantChange ? MB_QUANT : 0);
        PutCode(Find(Mpeg12MacroblockTypeCodes(m_nCodingType), flags));
        if (quantChange)
            PutBits(5, static_cast<uint32_t>(q));
        for (int b = 0; b < 6; ++b)
            WriteBlock(levels[b], true, b);
        m_pmv[0][0] = m_pmv[0][1] = m_pmv[1][0] = m_pmv[1][1] = 0;
        if (quantChange)
            m_nQuant = q;
        return;
    }
    bool fwd = true, bwd = false;
    if (m_nCodingType == 2) {
        fwd = (pMb->flags & MB_FORWARD) || !(pMb->flags & MB_BACKWARD);
        bwd = (pMb->flags & MB_BACKWARD) && !(pMb->flags & MB_NOT_CODED);
    }
    int flags = (fwd ? MB_FORWARD : 0) | (bwd ? MB_BACKWARD : 0) | (cbp ? MB_PATTERN : 0) |
                (quantChange ? MB_QUANT : 0);
    if (!Find(Mpeg12MacroblockTypeCodes(m_nCodingType), flags).len)
        flags &= ~MB_QUANT; // no such type: keep the quantiser
    const bool bQuant = flags & MB_QUANT;
    PutCode(Find(Mpeg12MacroblockTypeCodes(m_nCodingType), flags));
    if (Fields())
        PutBits(2, 1); // field_motion_type: field prediction
    if (bQuant)
        PutBits(5, static_cast<uint32_t>(q));
    const int32_t wMb = m_pSettings->widthMb;
    for (int dir = 0; dir < 2; ++dir) {
        if (!(dir == 0 ? fwd : bwd))
            continue;
        int x, y;
        MpegMacroblockVector(*pMb, dir == 1, &x, &y);
        // Inside the field (each is one half of the picture's rows).
        MpegClampVectorToPicture(pMb->mbX, row, wMb, fieldRows, -1024, 1023, &x, &y);
        if (Fields())
            PutBits(1, static_cast<uint32_t>(m_nParity - 1)); // the reference field of the same parity
        WriteVector(x, &m_pmv[dir][0]);
        WriteVector(y, &m_pmv[dir][1]);
    }
    if (cbp)
        PutCode(Tables().cbp[cbp]);
    for (int b = 0; b < 6; ++b)
        if (cbp & (1 << (5 - b)))
            WriteBlock(levels[b], false, b);
    m_dcPred[0] = m_dcPred[1] = m_dcPred[2] = 128;
    if (bQuant)
        m_nQuant = q;
    const int dir = fwd ? 0 : 1;
    rec.Vector(m_pmv[dir][0], m_pmv[dir][1]);
}

int CMpeg12StreamWriter::Flush()
{
    AlignBits(0);
    return Result();
}

int CMpeg12StreamWriter::WriteSequenceEnd()
{
    StartCode(0xB7);
    return Result();
}

void CMpeg1StreamWriter::WriteEscape(int, int nLevel)
{
    if (std::abs(nLevel) <= 127) {
        PutBits(8, static_cast<uint32_t>(nLevel) & 0xFF);
    } else if (nLevel > 0) {
        PutBits(8, 0);
        PutBits(8, static_cast<uint32_t>(nLevel));
    } else {
        PutBits(8, 0x80);
        PutBits(8, static_cast<uint32_t>(nLevel + 256));
    }
}

void CMpeg2StreamWriter::RepeatSequenceHeaders()
{
    if (!m_bSequenceWritten)
        WriteSequenceHeaders(true);
    else if (m_nRepeat == 1 && !(m_pState && m_pState->readerValues[0] == 1))
        WriteSequenceHeaders(false);
}

void CMpeg2StreamWriter::WriteSequenceExtensions(bool bDisplay)
{
    const int32_t w = m_pSettings->widthMb * 16, h = m_pSettings->heightMb * 16;
    // Main profile at the lowest level whose sizes the picture fits: main
    // (720 x 576), high 1440 (1440 x 1152), high.
    const uint32_t level = (w <= 720 && h <= 576) ? 8 : (w <= 1440 && h <= 1152 ? 6 : 4);
    StartCode(0xB5);
    PutBits(4, 1);            // sequence extension
    PutBits(8, 0x40 | level); // main profile
    PutBits(1, Fields() ? 0 : 1); // progressive_sequence: 0 for field pairs
    PutBits(2, 1);            // 4:2:0
    PutBits(2, 0);            // size extensions
    PutBits(2, 0);
    PutBits(12, 0); // bit_rate_extension
    PutBits(1, 1);  // marker
    PutBits(8, 0);  // vbv_buffer_size_extension
    PutBits(1, 0);  // low_delay: B pictures may follow
    PutBits(2, 0);  // frame_rate_extension_n
    PutBits(5, 0);  // frame_rate_extension_d
    if (!bDisplay)
        return;
    const double rate = m_pSettings->frameRate;
    const bool ntsc = std::fabs(rate - 30000.0 / 1001) < 0.01 && (w == 704 || w == 720) && h == 480;
    const bool pal = std::fabs(rate - 25.0) < 0.01 && (w == 704 || w == 720) && h == 576;
    StartCode(0xB5);
    PutBits(4, 2);                      // sequence display extension
    PutBits(3, ntsc ? 2 : (pal ? 1 : 0)); // video_format: NTSC, PAL, component
    PutBits(1, 1);                      // colour_description
    PutBits(8, 5);                      // colour primaries, transfer, matrix: ITU-R BT.470 B/G
    PutBits(8, 5);
    PutBits(8, 5);
    PutBits(14, static_cast<uint32_t>(w)); // display size
    PutBits(1, 1);
    PutBits(14, static_cast<uint32_t>(h));
    PutBits(3, 0);
}

void CMpeg2StreamWriter::WritePictureExtension()
{
    const uint32_t fwd = m_nCodingType >= 1 ? kFcode : 15;
    const uint32_t bwd = m_nCodingType == 2 ? kFcode : 15;
    StartCode(0xB5);
    PutBits(4, 8); // picture coding extension
    PutBits(4, fwd);
    PutBits(4, fwd);
    PutBits(4, bwd);
    PutBits(4, bwd);
    const uint32_t frame = m_nParity == 3 ? 1 : 0;
    PutBits(2, 0); // intra_dc_precision: 8 bits
    PutBits(2, static_cast<uint32_t>(m_nParity)); // picture_structure: top, bottom field or frame
    PutBits(1, 0);     // top_field_first
    PutBits(1, frame); // frame_pred_frame_dct (0 in field pictures)
    PutBits(1, 0);     // concealment_motion_vectors
    PutBits(1, 0);     // q_scale_type: linear
    PutBits(1, 0);     // intra_vlc_format
    PutBits(1, 0);     // alternate_scan
    PutBits(1, 0);     // repeat_first_field
    PutBits(1, frame); // chroma_420_type
    PutBits(1, frame); // progressive_frame
    PutBits(1, 0);     // composite_display_flag
}

void CMpeg2StreamWriter::WriteEscape(int, int nLevel)
{
    PutBits(12, static_cast<uint32_t>(nLevel) & 0xFFF);
}
