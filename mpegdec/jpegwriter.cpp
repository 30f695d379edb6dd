// Baseline JPEG back end.
#include "mpegdec/jpegwriter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mpegdec/mpeg4reader.h"

namespace {

// ITU-T T.81 Annex K, tables K.3 to K.6: code counts per length and symbols.
const uint8_t kDcLumBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kDcChromBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t kAcLumBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uint8_t kAcLumValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5,
    0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa};
const uint8_t kAcChromBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kAcChromValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0,
    0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26,
    0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
    0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa};

// MPEG default intra matrix, raster order: the base table without loaded matrices.
const uint8_t kDefaultBase[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34, 34, 38,
    22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
    26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
};

// Size category of a value as JPEG codes it: the count of bits in its magnitude, 0 for zero. For
// -5 the magnitude 5 is 101, so the category is 3.
int Category(int v)
{
    v = std::abs(v);
    int n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

// Division rounded to nearest, halves away from zero: 7/2 gives 4 and -7/2 gives -4. The divisor
// must be positive, which the table entries kept in 1..255 satisfy.
int RoundedDiv(int a, int b) { return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b); }

} // namespace

// A flat table of 16 until the first picture header, so QuantTable has 64 set entries from
// construction on.
CJpegStreamWriter::CJpegStreamWriter(MpegStreamSettings* pSettings, MpegPictureState* pState,
                                     MpegBlockCoefficients* pCoefs, int nOutputType)
    : CMpegStreamWriter(pSettings, pState, pCoefs, nOutputType)
{
    std::memcpy(m_base, kDefaultBase, 64);
    std::fill(m_quant, m_quant + 64, 16);
}

void CJpegStreamWriter::BuildTables()
{
    // T.81 Annex C: codes in order of length, incremented per symbol and
    // doubled per length.
    auto build = [](const uint8_t* bits, const uint8_t* values, Code* out) {
        // Codes are stored by symbol value, so symbols a table lacks keep length 0. After each
        // length the code doubles, so the codes of the next length begin past every prefix already
        // assigned.
        uint16_t code = 0;
        int k = 0;
        for (int len = 1; len <= 16; ++len) {
            for (int i = 0; i < bits[len - 1]; ++i) {
                out[values[k++]] = Code{static_cast<uint8_t>(len), code};
                ++code;
            }
            code <<= 1;
        }
    };
    // Index 0 of m_dc and m_ac serves luminance and 1 chrominance, matching the table ids written
    // in the DHT segment and the selectors in SOS.
    build(kDcLumBits, kDcValues, m_dc[0]);
    build(kDcChromBits, kDcValues, m_dc[1]);
    build(kAcLumBits, kAcLumValues, m_ac[0]);
    build(kAcChromBits, kAcChromValues, m_ac[1]);
    // Set so that WritePictureHeader builds the tables itself only when no sequence header came
    // first.
    m_bTables = true;
}

int CJpegStreamWriter::WriteSequenceHeader()
{
    // Only a value of exactly 1 takes the stream's intra matrix; any other value falls back to the
    // default weights.
    if (m_pSettings && m_pSettings->hasMatrices == 1)
        std::memcpy(m_base, m_pSettings->intraMatrix, 64);
    else
        std::memcpy(m_base, kDefaultBase, 64);
    BuildTables();
    return 0;
}

int CJpegStreamWriter::WritePictureHeader()
{
    if (!m_bTables)
        WriteSequenceHeader();
    m_bStuffFF = false;
    m_dcPred[0] = m_dcPred[1] = m_dcPred[2] = 0;
    // With no picture state the scale is 1; the quantiser is read as a signed byte.
    const int q = m_pState ? static_cast<int8_t>(static_cast<int>(m_pState->quantiser)) : 1;
    // Table values are kept in 1..255 (baseline JPEG has 8-bit tables).
    for (int k = 0; k < 64; ++k) {
        const int pos = g_mpegZigzag[k];
        // The DC entry keeps its base weight; each AC entry is the weight times the quantiser over
        // 8, so quantiser 8 reproduces the base, and quantiser 4 with weight 16 gives 8.
        const int v = k == 0 ? m_base[pos] : (q * m_base[pos]) >> 3;
        m_quant[pos] = static_cast<uint16_t>(std::clamp(v, 1, 255));
    }
    const int widthMb = m_pSettings ? m_pSettings->widthMb : 0;
    const int heightMb = m_pSettings ? m_pSettings->heightMb : 0;
    // The size written covers whole macroblocks, 16 samples each.
    const int w = widthMb * 16, h = heightMb * 16;
    auto word = [&](int v) {
        PutByte(static_cast<uint8_t>(v >> 8));
        PutByte(static_cast<uint8_t>(v));
    };
    word(0xFFD8); // SOI
    word(0xFFDB); // DQT
    // Length 67: 2 length bytes, one precision/table byte (0: 8-bit entries, table 0) and the 64
    // entries, written in zigzag order.
    word(67);
    PutByte(0);
    for (int k = 0; k < 64; ++k)
        PutByte(static_cast<uint8_t>(m_quant[g_mpegZigzag[k]]));
    word(0xFFC0); // SOF0
    // Length 17: length, precision, height, width and component count (8 bytes), then three bytes
    // per component. Component 1 samples at 2x2 and the others at 1x1, which matches the six
    // blocks of a macroblock; all three use quantisation table 0.
    word(17);
    PutByte(8);
    word(h);
    word(w);
    PutByte(3);
    PutByte(1), PutByte(0x22), PutByte(0);
    PutByte(2), PutByte(0x11), PutByte(0);
    PutByte(3), PutByte(0x11), PutByte(0);
    word(0xFFC4); // DHT
    // Each of the four tables is one id byte plus 16 counts (4 x 17), followed by 12 symbols per
    // DC table and 162 per AC table.
    word(2 + 4 * 17 + 12 + 12 + 162 + 162);
    auto table = [&](int id, const uint8_t* bits, const uint8_t* values, int n) {
        PutByte(static_cast<uint8_t>(id));
        for (int i = 0; i < 16; ++i)
            PutByte(bits[i]);
        for (int i = 0; i < n; ++i)
            PutByte(values[i]);
    };
    table(0x00, kDcLumBits, kDcValues, 12);
    table(0x01, kDcChromBits, kDcValues, 12);
    table(0x10, kAcLumBits, kAcLumValues, 162);
    table(0x11, kAcChromBits, kAcChromValues, 162);
    word(0xFFDA); // SOS
    // Length 12: length, component count, two bytes per component and three spectral bytes.
    // Luminance uses DC/AC tables 0/0, chroma 1/1; 0, 63, 0 is the full range of a baseline scan.
    word(12);
    PutByte(3);
    PutByte(1), PutByte(0x00);
    PutByte(2), PutByte(0x11);
    PutByte(3), PutByte(0x11);
    PutByte(0), PutByte(63), PutByte(0);
    // Byte stuffing stays off for the marker segments above and is on only for the entropy-coded
    // data that follows.
    m_bStuffFF = true;
    return Result();
}

void CJpegStreamWriter::WriteBlock(const int16_t* pBlock, int nComponent)
{
    const int t = nComponent ? 1 : 0;
    // The coefficients are the decoder's (dequantised, raster order); each is
    // divided by this picture's table entry.
    const int dc = std::clamp(RoundedDiv(pBlock[0], m_quant[0]) - 128, -1024, 1023);
    // Only the difference from the previous block of the same component is coded;
    // WritePictureHeader resets the predictors to 0.
    const int d = dc - m_dcPred[nComponent];
    m_dcPred[nComponent] = dc;
    const int s = Category(d);
    PutBits(m_dc[t][s].len, m_dc[t][s].bits);
    if (s)
        PutBits(s, static_cast<uint32_t>(d < 0 ? d - 1 : d));
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        const int pos = g_mpegZigzag[k];
        // The clamp keeps every AC level within category 10, the largest size in the AC tables.
        const int level = std::clamp(RoundedDiv(pBlock[pos], m_quant[pos]), -1023, 1023);
        if (level == 0) {
            ++run;
            continue;
        }
        // Runs of 16 or more zeros go out as ZRL symbols (0xF0, 16 zeros each) first: a run of 20
        // emits one ZRL, then codes run 4 with the level.
        for (; run >= 16; run -= 16)
            PutBits(m_ac[t][0xF0].len, m_ac[t][0xF0].bits);
        const int c = Category(level);
        // AC symbol: run in the high nibble (below 16 here), size in the low.
        const Code& code = m_ac[t][(run << 4) | c];
        PutBits(code.len, code.bits);
        PutBits(c, static_cast<uint32_t>(level < 0 ? level - 1 : level));
        run = 0;
    }
    // EOB only when zeros follow the last coded coefficient; a block whose position 63 is nonzero
    // needs none.
    if (run)
        PutBits(m_ac[t][0].len, m_ac[t][0].bits); // EOB
}

int CJpegStreamWriter::WriteMacroblock(const MpegMacroblock*, const MpegMacroblock*,
                                       const MpegMacroblock*, const MpegMacroblock*,
                                       const MpegMacroblock* pMb, MacroblockOutputRecord* pRecord)
{
    if (!m_pCoefs || !pMb)
        return -1;
    RecordScope rec(*this, pRecord, *pMb);
    if (pRecord)
        pRecord->inter = 0; // every macroblock is coded as intra data
    for (int b = 0; b < 6; ++b) {
        // Blocks without coefficients are flat (a zero block is mid-grey).
        static const int16_t kEmpty[64] = {1024};
        const int16_t* blk = m_pCoefs->count[b] ? m_pCoefs->block[b] : kEmpty;
        // Blocks 0 to 3 are luminance, component 0; block 4 goes to component 1 and block 5 to
        // component 2, each with its own DC predictor.
        WriteBlock(blk, b < 4 ? 0 : b - 3);
    }
    return Result();
}

int CJpegStreamWriter::Flush()
{
    // Stuffing is turned off before EOI so that its 0xFF goes out as a marker byte.
    AlignBits(1);
    m_bStuffFF = false;
    PutByte(0xFF);
    PutByte(0xD9); // EOI
    return Result();
}
