// Intermediate format: writer and reader.
#include "mpegdec/intermediate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mpegdec/mpeg12reader.h"
#include "mpegdec/mpeg4reader.h"
#include "mpegdec/mpeg4writer.h"
#include "mpegdec/mpegwritercommon.h"

namespace {

// Last byte of each record's 00 00 01 start code, telling sequence, group and picture records
// apart.
constexpr uint32_t kSequence = 0xF2, kGroup = 0xF1, kPicture = 0xF0;
// Requantised levels are clamped to +-255 so that the escape's magnitude field always holds them.
constexpr int kMaxLevel = 255; // the escape carries 8 bits of magnitude

// The coefficient codes (MPEG-1/2's table, without the form for a block's
// first coefficient): by run and level for the writer, by the next 16 bits
// for the reader.
struct IntermediateTables {
    // Writer side, indexed [run][absolute level]; slots with len 0 send the pair by escape.
    MpegCode code[32][41]; // run <= 31, level <= 40
    struct Entry {
        uint16_t value = 0; // run << 8 | level, or kMpeg12Escape / kMpeg12EndOfBlock
        uint8_t len = 0;    // 0: no such code
    };
    // One entry for every 16-bit pattern, so the reader identifies a code with a single Peek(16).
    std::unique_ptr<Entry[]> lookup{new Entry[1 << 16]};
    IntermediateTables()
    {
        for (const Mpeg12Code& c : Mpeg12CoefficientCodes()) {
            const MpegCode m = MpegCodeFromString(c.bits);
            const int len = m.len;
            // Codes longer than 16 bits cannot fit the lookup; stuffing is left out too.
            if (len > 16 || c.value == kMpeg12Stuffing)
                continue;
            // A code of length len fills the 2^(16 - len) patterns that begin with it, so a 2-bit
            // code fills 16384 entries.
            const uint32_t first = m.bits << (16 - len);
            for (uint32_t i = 0; i < (1u << (16 - len)); ++i)
                lookup[first + i] = Entry{static_cast<uint16_t>(c.value), static_cast<uint8_t>(len)};
            // Escape and end-of-block codes go only into the lookup, not into code.
            if (c.value < kMpeg12Escape) {
                const int run = c.value >> 8, level = c.value & 0xFF;
                // Only the pairs the format looks up have a code.
                if ((run <= 1 && level <= 40) || (run <= 31 && level <= 5))
                    code[run][level] = m;
            }
        }
    }
};

const IntermediateTables& Tables()
{
    // Built once; the reader's constructor calls this so the large lookup exists before the first
    // block.
    static const IntermediateTables t;
    return t;
}

// Inner types whose DC bytes are signed around 128 (MPEG-1, MPEG-2, JPEG).
bool SignedDc(int inner) { return inner == 0 || inner == 1 || inner == 8; }

int DcScale(int inner, int q, int nBlock)
{
    // MPEG-4 scales DC with its quantiser-dependent scaler, luma and chroma apart; every other
    // type uses 8.
    return inner == MPEG_STREAM_MPEG4 ? Mpeg4DcScaler(q, nBlock < 4) : 8;
}

uint8_t DcByte(int inner, int level)
{
    // Levels 128..255 go as 0..127 and lower levels as their negation, so 200 becomes 72 and 100
    // becomes byte 156 (-100).
    if (SignedDc(inner))
        return static_cast<uint8_t>(level >= 128 ? level - 128 : -level);
    return static_cast<uint8_t>(level);
}

int DcFromByte(int inner, uint8_t v)
{
    if (SignedDc(inner)) {
        // Inverse of DcByte: byte 72 gives 200, and byte 156 reads as -100 and gives 100.
        const int s = static_cast<int8_t>(v);
        return s >= 0 ? s + 128 : -s;
    }
    return v;
}

// Matrices the coefficients are quantised with: the stream's when it has
// them (MPEG-1 and MPEG-2 always weigh), else the H.263 rule.
const uint8_t* Matrix(const MpegStreamSettings* s, int inner, bool bIntra)
{
    // MPEG-1 and MPEG-2 (inner 0 and 1) always use the settings' matrices. Other types use them
    // only when the stream has them, and get null otherwise.
    if (!s || !(s->hasMatrices || inner == 0 || inner == 1))
        return nullptr;
    return bIntra ? s->intraMatrix : s->nonIntraMatrix;
}

int ChromaVector(int inner, int v)
{
    // Signed-DC types halve toward zero: 5 gives 2 and -5 gives -2.
    if (SignedDc(inner))
        return v / 2;
    // H.261 halves toward zero and keeps the result even: 6 gives 2, 5 gives 2 and -6 gives -2.
    if (inner == MPEG_STREAM_H261)
        return ((v < 0 ? v + 2 : v) >> 1) & ~1;
    // Other types halve and set the low bit when v is not a multiple of 4: 4 gives 2, 5 gives 3
    // and 6 gives 3.
    return (v >> 1) | ((v & 3) ? 1 : 0);
}

} // namespace

// ---------------------------------------------------------------------------
// Writer

CIntermediateStreamWriter::CIntermediateStreamWriter(MpegStreamSettings* pSettings,
                                                     MpegPictureState* pState,
                                                     MpegBlockCoefficients* pCoefs, int nOutputType)
    : CMpegStreamWriter(pSettings, pState, pCoefs, nOutputType)
{
}

void CIntermediateStreamWriter::WriteFields()
{
    const MpegStreamSettings* s = m_pSettings;
    // Layout read back by ReadFields: three bytes, then width, height and rate as 32 bits each
    // (two 16-bit halves), then four bytes, 19 bytes in all.
    PutByte(s ? s->structure : 0);
    // Bit 6 is set above the inner type in the low six bits; the reader masks it off with 0x3F.
    PutByte(static_cast<uint8_t>(InnerType() | 0x40));
    PutByte(s ? s->groupMode : 3);
    const uint32_t w = s ? static_cast<uint32_t>(s->widthMb) : 0;
    const uint32_t h = s ? static_cast<uint32_t>(s->heightMb) : 0;
    PutBits(16, w >> 16);
    PutBits(16, w & 0xFFFF);
    PutBits(16, h >> 16);
    PutBits(16, h & 0xFFFF);
    // A rate outside (0, 1000) falls back to 29.97.
    const double rate = s && s->frameRate > 0 && s->frameRate < 1000 ? s->frameRate : 29.97;
    // Stored as rate * 1001 truncated: 29.97 gives 29999, which reads back as 29999 / 1001 =
    // 29.97.
    const uint32_t r = static_cast<uint32_t>(rate * 1001.0);
    PutBits(16, r >> 16);
    PutBits(16, r & 0xFFFF);
    PutByte(s ? s->paramA : 0);
    PutByte(s ? s->paramB : 0);
    PutByte(s ? s->groupParam : 1);
    PutByte(s ? s->flagC : 0);
}

void CIntermediateStreamWriter::WriteMatrices()
{
    // Intra matrix then non-intra, 64 bytes each. Called only when m_pSettings is set.
    for (int k = 0; k < 64; ++k)
        PutByte(m_pSettings->intraMatrix[k]);
    for (int k = 0; k < 64; ++k)
        PutByte(m_pSettings->nonIntraMatrix[k]);
}

int CIntermediateStreamWriter::WriteSequenceHeader()
{
    // Byte-aligns the first record. Each record written here is a whole number of 32-bit words (24
    // or 152 bytes), which keeps the alignment.
    AlignBits(0);
    PutBits(24, 1);
    PutByte(kSequence);
    WriteFields();
    const bool m = m_pSettings && m_pSettings->hasMatrices;
    // One byte: 1 when the matrices follow.
    PutByte(m ? 1 : 0);
    if (m)
        WriteMatrices();
    return Result();
}

int CIntermediateStreamWriter::WriteGroupHeader(const char* pText128)
{
    // Every group record is preceded by a full sequence record.
    WriteSequenceHeader();
    PutBits(24, 1);
    PutByte(kGroup);
    WriteFields();
    const bool m = m_pSettings && m_pSettings->hasMatrices;
    const bool text = pText128 && pText128[0];
    // Flags byte: bit 0 means matrices follow, bit 1 means text follows.
    PutByte(static_cast<uint8_t>((m ? 1 : 0) | (text ? 2 : 0)));
    if (m)
        WriteMatrices();
    if (text) {
        int i = 0, n = 0;
        // Text starting with byte 0xFF has its first 10 bytes sent raw, zeros included, before the
        // NUL-terminated part.
        if (static_cast<uint8_t>(pText128[0]) == 0xFF)
            for (; i < 10; ++i, ++n)
                PutByte(static_cast<uint8_t>(pText128[i]));
        // At most 127 bytes go before the terminator, matching the reader's 128-byte buffer.
        for (; i < 127 && pText128[i]; ++i, ++n)
            PutByte(static_cast<uint8_t>(pText128[i]));
        PutByte(0);
        // n counts the bytes sent plus the terminator, then zeros pad it to a multiple of 4: "abc"
        // needs no pad and "abcd" needs three.
        for (++n; n % 4; ++n)
            PutByte(0);
    }
    return Result();
}

int CIntermediateStreamWriter::WritePictureHeader()
{
    const MpegPictureState* p = m_pState;
    // Coding types above 3 are capped to fit the 2-bit field.
    m_nCodingType = p ? std::min<int>(p->codingType, 3) : 0;
    double t = p && p->time > 0 ? p->time : 0.0;
    // The count is doubled when structure is set, and the reader halves it again.
    if (m_pSettings && m_pSettings->structure)
        t *= 2;
    // 29-bit count, saturated at 2^29 - 1.
    const uint32_t count = static_cast<uint32_t>(std::min(t, 536870911.0)) & 0x1FFFFFFF;
    const uint32_t a = p ? static_cast<uint32_t>(p->readerValues[0]) & 0xFFFFF : 0;
    const uint32_t b = p ? static_cast<uint32_t>(p->readerValues[1]) & 0x1FF : 0;
    const uint32_t c = p ? static_cast<uint32_t>(p->readerValues[2]) & 3 : 0;
    PutBits(24, 1);
    PutByte(kPicture);
    // Bit 7 is a marker, bits 5-6 hold the coding type, and the low bits hold the count's top 5
    // bits; the low 24 bits follow. The record is 12 bytes.
    PutByte(static_cast<uint8_t>(0x80 | (m_nCodingType << 5) | (count >> 24)));
    PutBits(24, count & 0xFFFFFF);
    // Bit 15 is a marker, followed by c (2 bits), b (9 bits) and the top 4 bits of the 20-bit a.
    PutBits(16, 0x8000 | (c << 13) | (b << 4) | (a >> 16));
    PutBits(16, a & 0xFFFF);
    return Result();
}

int CIntermediateStreamWriter::WriteMacroblock(const MpegMacroblock*, const MpegMacroblock*,
                                               const MpegMacroblock*, const MpegMacroblock*,
                                               const MpegMacroblock* pMb, MacroblockOutputRecord* pRecord)
{
    // Without a macroblock or coefficients nothing is written and -1 is returned.
    if (!pMb || !m_pCoefs)
        return -1;
    RecordScope rec(*this, pRecord, *pMb);
    const int inner = InnerType();
    const int q = std::clamp<int>(pMb->quant, 1, 31);
    const bool intra = (pMb->flags & MB_INTRA) || m_nCodingType == 0;
    // One vector per macroblock: the forward one when there is one, else the
    // backward one; four-vector macroblocks carry their first block's.
    const bool forward = !intra && ((pMb->flags & MB_FORWARD) || !(pMb->flags & MB_BACKWARD));
    // Kind byte: bit 7 is a marker, bits 5-6 hold the prediction (0 intra, 2 forward, 3 backward)
    // and the low 5 bits the quantiser 1..31, as DecodeMacroblock splits it.
    PutByte(static_cast<uint8_t>((intra ? 0x80 : forward ? 0xC0 : 0xE0) | q));
    int16_t levels[6][64] = {};
    int cbp = 0;
    for (int b = 0; b < 6; ++b) {
        if (m_pCoefs->count[b] == 0)
            continue;
        // The reader dequantises with the same weights that Matrix gives here.
        const uint8_t* w = Matrix(m_pSettings, inner, intra);
        for (int pos = intra ? 1 : 0; pos < 64; ++pos) {
            const int v = m_pCoefs->block[b][pos];
            if (!v)
                continue;
            // The level is stored at its natural position; zigzag order is applied only when the
            // codes are emitted.
            const int l = std::clamp(Mpeg4Requantise(v, pos, intra, q, w), -kMaxLevel, kMaxLevel);
            levels[b][pos] = static_cast<int16_t>(l);
            // A coefficient that requantises to 0 sets no bit, so a block whose levels all vanish
            // is not coded.
            if (l)
                cbp |= 1 << (5 - b);
        }
    }
    if (intra) {
        uint8_t dc[6];
        // The DC is divided by the scale and kept to a byte: DC 1024 at scale 8 is 128, which a
        // signed-DC type sends as byte 0.
        for (int b = 0; b < 6; ++b)
            dc[b] = DcByte(inner, std::clamp(pMb->dc[b] / DcScale(inner, q, b), 0, 255));
        for (int b = 0; b < 4; ++b)
            PutByte(dc[b]);
        // Adding 64 sets bit 6, which the reader masks off with & 63.
        PutByte(static_cast<uint8_t>(cbp + 64));
        PutByte(dc[4]);
        PutByte(dc[5]);
    } else {
        // The backward vector is used only when there is no forward one; four-vector macroblocks
        // send block 0's vector.
        const int x = forward ? pMb->mvX[0] : pMb->mvBX[0];
        const int y = forward ? pMb->mvY[0] : pMb->mvBY[0];
        // Components saturate to a signed byte, and the record gets the same clamped values.
        PutByte(static_cast<uint8_t>(std::clamp(x, -128, 127)));
        PutByte(static_cast<uint8_t>(std::clamp(y, -128, 127)));
        rec.Vector(std::clamp(x, -128, 127), std::clamp(y, -128, 127));
        PutByte(static_cast<uint8_t>(cbp + 64));
    }
    const IntermediateTables& t = Tables();
    for (int b = 0; b < 6; ++b) {
        if (!(cbp & (1 << (5 - b))))
            continue;
        int run = 0;
        // Intra blocks start at 1 because the DC went in the header bytes.
        for (int i = intra ? 1 : 0; i < 64; ++i) {
            const int l = levels[b][g_mpegZigzag[i]];
            if (!l) {
                ++run;
                continue;
            }
            const int a = std::abs(l);
            // Pairs outside the table's range, or without a code, use the escape.
            const MpegCode* c = run <= 31 && a <= 40 ? &t.code[run][a] : nullptr;
            if (c && c->len) {
                PutCode(*c);
                PutBits(1, l < 0 ? 1u : 0u);
            } else {
                PutBits(6, 1); // 000001
                // Escape layout: 6-bit run, sign bit, 8-bit magnitude; the clamp to kMaxLevel
                // keeps magnitudes within 8 bits.
                PutBits(6, static_cast<uint32_t>(run));
                PutBits(1, l < 0 ? 1u : 0u);
                PutBits(8, static_cast<uint32_t>(a));
            }
            run = 0;
        }
        PutBits(2, 2); // end of block
    }
    // 1 bits to the next 32-bit boundary of the stream.
    while ((m_nBitsWritten + m_nPending) % 32)
        PutBits(1, 1);
    return Result();
}

// ---------------------------------------------------------------------------
// Reader

CIntermediateStreamReader::CIntermediateStreamReader(MpegStreamSettings* pSettings,
                                                     MpegPictureState* pState,
                                                     MpegBlockCoefficients* pCoefs)
    : CMpegStreamReader(pSettings, pState, pCoefs)
{
    // The low six bits of the stream type give the inner type, as WriteFields set them.
    if (m_pSettings)
        m_nInnerType = m_pSettings->streamType & 0x3F;
    MpegFillReaderDefaults(m_pSettings, m_pState,
                           {2, 1, static_cast<uint8_t>(m_nInnerType), 64, kMpegNotSet, 0});
    // Builds the shared tables now instead of during the first block.
    Tables();
}

bool CIntermediateStreamReader::ReadFields(MpegStreamSettings* pOut)
{
    MpegBitReader& b = m_bits;
    pOut->structure = static_cast<uint8_t>(b.Read(8));
    pOut->streamType = static_cast<uint8_t>(b.Read(8));
    pOut->groupMode = static_cast<uint8_t>(b.Read(8));
    const uint32_t w = b.Read(32);
    const uint32_t h = b.Read(32);
    const uint32_t rate = b.Read(32);
    pOut->paramA = static_cast<uint8_t>(b.Read(8));
    pOut->paramB = static_cast<uint8_t>(b.Read(8));
    pOut->groupParam = static_cast<uint8_t>(b.Read(8));
    pOut->flagC = static_cast<uint8_t>(b.Read(8));
    // Sizes as the other readers bound them: at most 4096 samples a side and
    // MPEG_MAX_MACROBLOCKS in all.
    constexpr uint32_t kMaxSideMb = MPEG_MAX_PICTURE_SIDE / 16;
    // The sides are bounded first, so w * h is at most (MPEG_MAX_PICTURE_SIDE / 16)^2 and cannot
    // wrap before the total check.
    if (w < 1 || h < 1 || w > kMaxSideMb || h > kMaxSideMb || w * h > MPEG_MAX_MACROBLOCKS)
        return false;
    if (rate < 1001 || rate > 1000u * 1001u)
        return false; // below 1 or above 1000 pictures a second
    pOut->widthMb = static_cast<int32_t>(w);
    pOut->heightMb = static_cast<int32_t>(h);
    // Inverts the writer's rate * 1001.
    pOut->frameRate = rate / 1001.0;
    return true;
}

bool CIntermediateStreamReader::ReadMatrices(MpegStreamSettings* pOut)
{
    for (int k = 0; k < 64; ++k)
        pOut->intraMatrix[k] = static_cast<uint8_t>(m_bits.Read(8));
    for (int k = 0; k < 64; ++k)
        pOut->nonIntraMatrix[k] = static_cast<uint8_t>(m_bits.Read(8));
    for (int k = 0; k < 64; ++k)
        if (pOut->intraMatrix[k] == 0 || pOut->nonIntraMatrix[k] == 0)
            return false; // a weight of 0 is no quantiser
    return true;
}

int CIntermediateStreamReader::ParseSequenceHeader(int64_t* pPos)
{
    return ParseRecord(kSequence, pPos, nullptr);
}

int CIntermediateStreamReader::ParseGroupHeader(int64_t* pPos, char* pText128)
{
    return ParseRecord(kGroup, pPos, pText128);
}

int CIntermediateStreamReader::ParseRecord(uint32_t nCode, int64_t* pPos, char* pText128)
{
    auto fail = RestoreOnReturn(pPos);
    const bool group = nCode == kGroup;
    if (!group)
        m_bRefused = false;
    MpegBitReader& b = m_bits;
    if (b.BitsLeft() < 32)
        return fail(MPEG_READ_NEED_DATA);
    if (!b.AtStartCode() || (b.Peek(32) & 0xFF) != nCode)
        return fail(MPEG_READ_SYNTAX);
    // 24 bytes: the start code, the 19 field bytes and the flags byte, all read before the next
    // length check.
    if (b.BitsLeft() < 24 * 8)
        return fail(MPEG_READ_NEED_DATA);
    b.Skip(32);
    // Parsed into a copy, so m_pSettings changes only once the whole record has been read.
    MpegStreamSettings s{};
    if (m_pSettings)
        s = *m_pSettings;
    const bool fields = ReadFields(&s);
    // Once a size is locked, a record of any other picture size fails.
    if (!fields || (m_nLockedWidth && (s.widthMb * 16 != m_nLockedWidth || s.heightMb * 16 != m_nLockedHeight))) {
        // Only a sequence record with bad fields or another size is marked refused; a group record
        // failing here clears the mark.
        m_bRefused = !group;
        return fail(MPEG_READ_SYNTAX);
    }
    // The sequence record's matrix byte; the group record's flags (bit 0
    // matrices, bit 1 text).
    const uint32_t flags = b.Read(8);
    // In the sequence record any nonzero byte means matrices; the group record uses bit 0 only.
    s.hasMatrices = group ? (flags & 1) : (flags ? 1 : 0);
    if (s.hasMatrices) {
        // The two matrices take 128 bytes.
        if (b.BitsLeft() < 128 * 8)
            return fail(MPEG_READ_NEED_DATA);
        if (!ReadMatrices(&s))
            return fail(MPEG_READ_SYNTAX);
    }
    // Zero-filled, so the text stays terminated at any length up to 127.
    char text[128] = {};
    if (group && (flags & 2)) {
        int i = 0, n = 0;
        // Mirrors the writer: a leading 0xFF takes 10 raw bytes first.
        if (b.BitsLeft() >= 8 && b.Peek(8) == 0xFF) {
            if (b.BitsLeft() < 80)
                return fail(MPEG_READ_NEED_DATA);
            for (; i < 10; ++i, ++n)
                text[i] = static_cast<char>(b.Read(8));
        }
        for (;;) {
            if (b.BitsLeft() < 8)
                return fail(MPEG_READ_NEED_DATA);
            const uint32_t c = b.Read(8);
            ++n;
            if (c == 0)
                break;
            // The limit of 127 keeps text[127] as the terminator.
            if (i >= 127)
                return fail(MPEG_READ_SYNTAX); // longer than the 128-byte text buffer
            text[i++] = static_cast<char>(c);
        }
        // n counts every text byte including the terminator, matching the writer's padding to 4
        // bytes.
        const int pad = (4 - n % 4) % 4;
        if (b.BitsLeft() < static_cast<uint64_t>(pad) * 8)
            return fail(MPEG_READ_NEED_DATA);
        b.Skip(pad * 8);
    }
    // Stream state is updated only after a complete record.
    m_nInnerType = s.streamType & 0x3F;
    m_nWidthMb = s.widthMb;
    m_nHeightMb = s.heightMb;
    m_bHaveSequence = true;
    if (m_pSettings)
        *m_pSettings = s;
    if (group && pText128)
        std::memcpy(pText128, text, sizeof text);
    Report(pPos);
    return MPEG_READ_OK;
}

int CIntermediateStreamReader::ParsePictureHeader(int64_t* pPos)
{
    auto fail = RestoreOnReturn(pPos);
    MpegBitReader& b = m_bits;
    // 12-byte record: the start code, then 8 bytes of fields.
    if (b.BitsLeft() < 96)
        return fail(MPEG_READ_NEED_DATA);
    // A picture record before any sequence or group record fails.
    if (!b.AtStartCode() || (b.Peek(32) & 0xFF) != kPicture || !m_bHaveSequence)
        return fail(MPEG_READ_SYNTAX);
    b.Skip(32);
    const uint32_t first = b.Read(8);
    const uint32_t count = ((first & 31) << 24) | b.Read(24);
    const uint32_t v = b.Read(16);
    const uint32_t a = ((v & 15) << 16) | b.Read(16);
    // The marker bits (bit 7 of first, bit 15 of v) are not checked.
    m_nCodingType = static_cast<int>((first >> 5) & 3);
    if (m_pState) {
        m_pState->codingType = static_cast<uint8_t>(m_nCodingType);
        const bool halve = m_pSettings && m_pSettings->structure;
        // Integer halving undoes the writer's doubling, so count 9 gives 4.
        m_pState->time = halve ? static_cast<double>(count / 2) : static_cast<double>(count);
        m_pState->readerValues[0] = static_cast<int32_t>(a);
        m_pState->readerValues[1] = static_cast<int32_t>((v >> 4) & 0x1FF);
        m_pState->readerValues[2] = static_cast<int32_t>((v >> 13) & 3);
        // No picture-level quantiser exists in this format; each macroblock carries its own.
        m_pState->quantiser = 0;
    }
    Report(pPos);
    return MPEG_READ_OK;
}

int CIntermediateStreamReader::GetRoundingType() const
{
    // MPEG-4 P-VOPs keep their rounding type in the first reader value.
    return m_nInnerType == MPEG_STREAM_MPEG4 && m_pState && m_nCodingType == 1
               ? (m_pState->readerValues[0] & 1)
               : 0;
}

bool CIntermediateStreamReader::DecodeBlock(int nBlock, bool bIntra, int q, bool bStore)
{
    const IntermediateTables& t = Tables();
    MpegBitReader& b = m_bits;
    int16_t* out = m_pCoefs->block[nBlock];
    // The same weights that Matrix gives the writer.
    const uint8_t* w = Matrix(m_pSettings, m_nInnerType, bIntra);
    bool ac = false;
    int idx = bIntra ? 1 : 0;
    // At most 64 pairs and never past the data: every code consumes bits.
    for (int pairs = 0; pairs <= 64; ++pairs) {
        if (b.Overrun())
            return false;
        // A pattern that no code starts with has len 0 and fails.
        const IntermediateTables::Entry& e = t.lookup[b.Peek(16)];
        if (!e.len)
            return false;
        b.Skip(e.len);
        if (e.value == kMpeg12EndOfBlock) {
            if (pairs == 0)
                return false; // a coded block holds at least one pair
            if (bStore)
                m_pCoefs->count[nBlock] = ac ? 2 : (bIntra || out[0] ? 1 : 0);
            return true;
        }
        int run, level;
        if (e.value == kMpeg12Escape) {
            // Mirrors the writer's escape: 6-bit run, sign bit, 8-bit magnitude. The writer never
            // sends a zero magnitude.
            run = static_cast<int>(b.Read(6));
            const bool neg = b.Read1();
            level = static_cast<int>(b.Read(8));
            if (level == 0)
                return false;
            if (neg)
                level = -level;
        } else {
            run = e.value >> 8;
            level = e.value & 0xFF;
            if (b.Read1())
                level = -level;
        }
        // run skips zigzag positions; idx is the zigzag index of this coefficient.
        idx += run;
        if (idx > 63)
            return false;
        const int pos = g_mpegZigzag[idx++];
        // Without storing, codes are only stepped over, as copied texture needs.
        if (!bStore)
            continue;
        out[pos] = static_cast<int16_t>(Mpeg4DequantiseLevel(level, pos, bIntra, q, w));
        ac |= pos != 0 && out[pos] != 0;
    }
    return false;
}

int64_t CIntermediateStreamReader::DecodeMacroblock(const MpegMacroblock*, const MpegMacroblock*,
                                                    const MpegMacroblock*, const MpegMacroblock*,
                                                    MpegMacroblock* pMb)
{
    MpegBitReader& b = m_bits;
    // On any error the macroblock becomes an uncoded forward macroblock with zero vectors and no
    // texture, and -1 is returned.
    auto fail = [&]() -> int64_t {
        for (int i = 0; i < 6; ++i) {
            pMb->mvX[i] = pMb->mvY[i] = pMb->mvBX[i] = pMb->mvBY[i] = 0;
            m_pCoefs->count[i] = 0;
        }
        pMb->flags = MB_FORWARD | MB_NOT_CODED;
        pMb->cbp = 0;
        m_pCoefs->texture = nullptr;
        m_pCoefs->textureBytes = 0;
        return -1;
    };
    m_pCoefs->texture = nullptr;
    m_pCoefs->textureBytes = 0;
    // The smallest record, an inter one without blocks, is 4 bytes.
    if (b.BitsLeft() < 32)
        return fail();
    const uint32_t kind = b.Read(8);
    // Prediction 0 or 1 means intra (the writer's 0x80 gives 0), 2 forward and 3 backward.
    const int prediction = static_cast<int>((kind >> 5) & 3);
    const int q = static_cast<int>(kind & 31);
    if (q == 0)
        return fail();
    pMb->quant = static_cast<int8_t>(q);
    pMb->acPred = 0;
    // In an intra picture every macroblock is intra, whatever the kind byte says.
    const bool intra = prediction < 2 || m_nCodingType == 0;
    for (int i = 0; i < 6; ++i) {
        pMb->mvX[i] = pMb->mvY[i] = pMb->mvBX[i] = pMb->mvBY[i] = 0;
        // Defaults, which the intra path below overwrites.
        pMb->dc[i] = 1024;
        m_pCoefs->count[i] = 0;
        std::memset(m_pCoefs->block[i], 0, sizeof m_pCoefs->block[i]);
    }
    if (intra) {
        uint8_t dc[6];
        for (int i = 0; i < 4; ++i)
            dc[i] = static_cast<uint8_t>(b.Read(8));
        // The pattern byte sits between the luma and chroma DC bytes; the writer's bit 6 is masked
        // off.
        pMb->cbp = static_cast<uint8_t>(b.Read(8) & 63);
        dc[4] = static_cast<uint8_t>(b.Read(8));
        dc[5] = static_cast<uint8_t>(b.Read(8));
        for (int i = 0; i < 6; ++i) {
            // Undoes the writer's division: a signed-DC byte 0 gives 128 * 8 = 1024.
            pMb->dc[i] = DcFromByte(m_nInnerType, dc[i]) * DcScale(m_nInnerType, q, i);
            // Capped at 2047 in the block's DC coefficient.
            m_pCoefs->block[i][0] = static_cast<int16_t>(std::min(pMb->dc[i], 2047));
            // An intra block always counts as holding its DC.
            m_pCoefs->count[i] = 1;
        }
        pMb->flags = MB_INTRA;
    } else {
        // Sign-extended from the byte the writer clamped to -128..127.
        const int x = static_cast<int8_t>(b.Read(8));
        const int y = static_cast<int8_t>(b.Read(8));
        pMb->cbp = static_cast<uint8_t>(b.Read(8) & 63);
        int32_t* vx = prediction == 2 ? pMb->mvX : pMb->mvBX;
        int32_t* vy = prediction == 2 ? pMb->mvY : pMb->mvBY;
        for (int i = 0; i < 4; ++i) {
            vx[i] = x;
            vy[i] = y;
        }
        // Chroma vectors are derived with the inner type's rounding.
        vx[4] = vx[5] = ChromaVector(m_nInnerType, x);
        vy[4] = vy[5] = ChromaVector(m_nInnerType, y);
        if (prediction == 3)
            for (int i = 0; i < 6; ++i) {
                // The one-vector view of the record carries the vector used.
                pMb->mvX[i] = pMb->mvBX[i];
                pMb->mvY[i] = pMb->mvBY[i];
            }
        pMb->flags = prediction == 2 ? MB_FORWARD : MB_BACKWARD;
        if (pMb->cbp)
            pMb->flags |= MB_PATTERN;
    }
    // Copied texture (inner type 5): where the codes lie, not what they say.
    const bool copied = m_nInnerType == 5;
    // The record starts on a 32-bit boundary and its fixed part is 4 or 8 bytes, so from falls on
    // a whole byte.
    const uint64_t from = b.BitPos();
    // Blocks are decoded in order 0..5, pattern bit 5 first, as the writer emits them.
    for (int i = 0; i < 6; ++i)
        if ((pMb->cbp >> (5 - i)) & 1)
            if (!DecodeBlock(i, intra, q, !copied))
                return fail();
    // Every macroblock record ends on a 32-bit boundary.
    const uint64_t pos = b.BitPos();
    // Rounds up to 32 bits, so position 70 goes to 96.
    const uint64_t next = (pos + 31) & ~uint64_t{31};
    // A record whose padding would pass the end of the data fails.
    if (next > b.EndBits())
        return fail();
    if (copied && pos > from) {
        m_pCoefs->texture = b.Data() + from / 8;
        // Whole bytes covering the codes, rounded up: 13 bits after from take 2 bytes.
        m_pCoefs->textureBytes = static_cast<int32_t>((pos - from - 1) / 8 + 1);
    }
    // Skips the writer's padding of 1 bits unread.
    b.Seek(next);
    // Returns the next record's bit position.
    return static_cast<int64_t>(next);
}
