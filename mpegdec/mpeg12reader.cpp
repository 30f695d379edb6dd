// MPEG-1 and MPEG-2 reader: headers, slices and macroblocks of I, P and B
// pictures; coefficients dequantised into the frame store's records.
#include "mpegdec/mpeg12reader.h"

#include <span>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "mpegdec/mpeg4reader.h"
#include "mpegdec/mpegdsp.h"
#include "mpegdec/mpegvlc.h"
#include "mpegdec/mpegutil.h"

namespace {

// Start code values; the parsers compare them with the low 9 bits of the 32 bits at a start code.
constexpr uint32_t kPictureStart = 0x100;
constexpr uint32_t kUserData = 0x1B2;
constexpr uint32_t kSequenceHeader = 0x1B3;
constexpr uint32_t kExtension = 0x1B5;
constexpr uint32_t kSequenceEnd = 0x1B7;
constexpr uint32_t kGroupStart = 0x1B8;

constexpr int kEscape = kMpeg12Escape, kEndOfBlock = kMpeg12EndOfBlock, kStuffing = kMpeg12Stuffing;

// Packs a coefficient code's value: rl(2, 1) is 0x201, which DecodeBlock splits back into run 2
// and level 1.
constexpr int rl(int run, int level) { return run << 8 | level; }

// Increments 1 to 33; the escape adds 33 without ending the increment, and stuffing codes are
// passed over.
const Mpeg12Code kAddressIncrementCodes[] = {
        {"1", 1}, {"011", 2}, {"010", 3}, {"0011", 4}, {"0010", 5}, {"00011", 6}, {"00010", 7},
        {"0000111", 8}, {"0000110", 9}, {"00001011", 10}, {"00001010", 11}, {"00001001", 12},
        {"00001000", 13}, {"00000111", 14}, {"00000110", 15}, {"0000010111", 16}, {"0000010110", 17},
        {"0000010101", 18}, {"0000010100", 19}, {"0000010011", 20}, {"0000010010", 21},
        {"00000100011", 22}, {"00000100010", 23}, {"00000100001", 24}, {"00000100000", 25},
        {"00000011111", 26}, {"00000011110", 27}, {"00000011101", 28}, {"00000011100", 29},
        {"00000011011", 30}, {"00000011010", 31}, {"00000011001", 32}, {"00000011000", 33},
        {"00000001000", kEscape}, {"00000001111", kStuffing},
    };

const Mpeg12Code kITypeCodes[] = {{"1", MB_INTRA}, {"01", MB_INTRA | MB_QUANT}};

const Mpeg12Code kPTypeCodes[] = {
        {"1", MB_FORWARD | MB_PATTERN}, {"01", MB_PATTERN}, {"001", MB_FORWARD}, {"00011", MB_INTRA},
        {"00010", MB_FORWARD | MB_PATTERN | MB_QUANT}, {"00001", MB_PATTERN | MB_QUANT},
        {"000001", MB_INTRA | MB_QUANT},
    };

const Mpeg12Code kBTypeCodes[] = {
        {"10", MB_FORWARD | MB_BACKWARD}, {"11", MB_FORWARD | MB_BACKWARD | MB_PATTERN},
        {"010", MB_BACKWARD}, {"011", MB_BACKWARD | MB_PATTERN}, {"0010", MB_FORWARD},
        {"0011", MB_FORWARD | MB_PATTERN}, {"00011", MB_INTRA},
        {"00010", MB_FORWARD | MB_BACKWARD | MB_PATTERN | MB_QUANT},
        {"000011", MB_FORWARD | MB_PATTERN | MB_QUANT}, {"000010", MB_BACKWARD | MB_PATTERN | MB_QUANT},
        {"000001", MB_INTRA | MB_QUANT},
    };

// Values are six-bit patterns whose bit 5 stands for block 0 and bit 0 for block 5, as DecodeBlock
// tests them.
const Mpeg12Code kCbpCodes[] = {
        {"111", 60}, {"1101", 4}, {"1100", 8}, {"1011", 16}, {"1010", 32}, {"10011", 12}, {"10010", 48},
        {"10001", 20}, {"10000", 40}, {"01111", 28}, {"01110", 44}, {"01101", 52}, {"01100", 56},
        {"01011", 1}, {"01010", 61}, {"01001", 2}, {"01000", 62}, {"001111", 24}, {"001110", 36},
        {"001101", 3}, {"001100", 63}, {"0010111", 5}, {"0010110", 9}, {"0010101", 17}, {"0010100", 33},
        {"0010011", 6}, {"0010010", 10}, {"0010001", 18}, {"0010000", 34}, {"00011111", 7},
        {"00011110", 11}, {"00011101", 19}, {"00011100", 35}, {"00011011", 13}, {"00011010", 49},
        {"00011001", 21}, {"00011000", 41}, {"00010111", 14}, {"00010110", 50}, {"00010101", 22},
        {"00010100", 42}, {"00010011", 15}, {"00010010", 51}, {"00010001", 23}, {"00010000", 43},
        {"00001111", 25}, {"00001110", 37}, {"00001101", 26}, {"00001100", 38}, {"00001011", 29},
        {"00001010", 45}, {"00001001", 53}, {"00001000", 57}, {"00000111", 30}, {"00000110", 46},
        {"00000101", 54}, {"00000100", 58}, {"000000111", 31}, {"000000110", 47}, {"000000101", 55},
        {"000000100", 59}, {"000000011", 27}, {"000000010", 39}, {"000000001", 0},
    };

// Values are the bit size of the DC differential that follows the code.
const Mpeg12Code kDcLumCodes[] = {
        {"100", 0}, {"00", 1}, {"01", 2}, {"101", 3}, {"110", 4}, {"1110", 5}, {"11110", 6},
        {"111110", 7}, {"1111110", 8}, {"11111110", 9}, {"111111110", 10}, {"111111111", 11},
    };

const Mpeg12Code kDcChromCodes[] = {
        {"00", 0}, {"01", 1}, {"10", 2}, {"110", 3}, {"1110", 4}, {"11110", 5}, {"111110", 6},
        {"1111110", 7}, {"11111110", 8}, {"111111110", 9}, {"1111111110", 10}, {"1111111111", 11},
    };

const Mpeg12Code kCoefficientCodes[] = {
        {"10", kEndOfBlock}, {"11", rl(0, 1)}, {"011", rl(1, 1)}, {"0100", rl(0, 2)}, {"0101", rl(2, 1)},
        {"00101", rl(0, 3)}, {"00111", rl(3, 1)}, {"00110", rl(4, 1)}, {"000110", rl(1, 2)},
        {"000111", rl(5, 1)}, {"000101", rl(6, 1)}, {"000100", rl(7, 1)}, {"0000110", rl(0, 4)},
        {"0000100", rl(2, 2)}, {"0000111", rl(8, 1)}, {"0000101", rl(9, 1)}, {"000001", kEscape},
        {"00100110", rl(0, 5)}, {"00100001", rl(0, 6)}, {"00100101", rl(1, 3)}, {"00100100", rl(3, 2)},
        {"00100111", rl(10, 1)}, {"00100011", rl(11, 1)}, {"00100010", rl(12, 1)}, {"00100000", rl(13, 1)},
        {"0000001010", rl(0, 7)}, {"0000001100", rl(1, 4)}, {"0000001011", rl(2, 3)},
        {"0000001111", rl(4, 2)}, {"0000001001", rl(5, 2)}, {"0000001110", rl(14, 1)},
        {"0000001101", rl(15, 1)}, {"0000001000", rl(16, 1)},
        {"000000011101", rl(0, 8)}, {"000000011000", rl(0, 9)}, {"000000010011", rl(0, 10)},
        {"000000010000", rl(0, 11)}, {"000000011011", rl(1, 5)}, {"000000010100", rl(2, 4)},
        {"000000011100", rl(3, 3)}, {"000000010010", rl(4, 3)}, {"000000011110", rl(6, 2)},
        {"000000010101", rl(7, 2)}, {"000000010001", rl(8, 2)}, {"000000011111", rl(17, 1)},
        {"000000011010", rl(18, 1)}, {"000000011001", rl(19, 1)}, {"000000010111", rl(20, 1)},
        {"000000010110", rl(21, 1)},
        {"0000000011010", rl(0, 12)}, {"0000000011001", rl(0, 13)}, {"0000000011000", rl(0, 14)},
        {"0000000010111", rl(0, 15)}, {"0000000010110", rl(1, 6)}, {"0000000010101", rl(1, 7)},
        {"0000000010100", rl(2, 5)}, {"0000000010011", rl(3, 4)}, {"0000000010010", rl(5, 3)},
        {"0000000010001", rl(9, 2)}, {"0000000010000", rl(10, 2)}, {"0000000011111", rl(22, 1)},
        {"0000000011110", rl(23, 1)}, {"0000000011101", rl(24, 1)}, {"0000000011100", rl(25, 1)},
        {"0000000011011", rl(26, 1)},
        {"00000000011111", rl(0, 16)}, {"00000000011110", rl(0, 17)}, {"00000000011101", rl(0, 18)},
        {"00000000011100", rl(0, 19)}, {"00000000011011", rl(0, 20)}, {"00000000011010", rl(0, 21)},
        {"00000000011001", rl(0, 22)}, {"00000000011000", rl(0, 23)}, {"00000000010111", rl(0, 24)},
        {"00000000010110", rl(0, 25)}, {"00000000010101", rl(0, 26)}, {"00000000010100", rl(0, 27)},
        {"00000000010011", rl(0, 28)}, {"00000000010010", rl(0, 29)}, {"00000000010001", rl(0, 30)},
        {"00000000010000", rl(0, 31)},
        {"000000000011000", rl(0, 32)}, {"000000000010111", rl(0, 33)}, {"000000000010110", rl(0, 34)},
        {"000000000010101", rl(0, 35)}, {"000000000010100", rl(0, 36)}, {"000000000010011", rl(0, 37)},
        {"000000000010010", rl(0, 38)}, {"000000000010001", rl(0, 39)}, {"000000000010000", rl(0, 40)},
        {"000000000011111", rl(1, 8)}, {"000000000011110", rl(1, 9)}, {"000000000011101", rl(1, 10)},
        {"000000000011100", rl(1, 11)}, {"000000000011011", rl(1, 12)}, {"000000000011010", rl(1, 13)},
        {"000000000011001", rl(1, 14)},
        {"0000000000010011", rl(1, 15)}, {"0000000000010010", rl(1, 16)}, {"0000000000010001", rl(1, 17)},
        {"0000000000010000", rl(1, 18)}, {"0000000000010100", rl(6, 3)}, {"0000000000011010", rl(11, 2)},
        {"0000000000011001", rl(12, 2)}, {"0000000000011000", rl(13, 2)}, {"0000000000010111", rl(14, 2)},
        {"0000000000010110", rl(15, 2)}, {"0000000000010101", rl(16, 2)}, {"0000000000011111", rl(27, 1)},
        {"0000000000011110", rl(28, 1)}, {"0000000000011101", rl(29, 1)}, {"0000000000011100", rl(30, 1)},
        {"0000000000011011", rl(31, 1)},
    };

// Each table's first argument equals the length of its longest code: 11 bits here, then 2, 6, 6,
// 9, 9, 10 and 16 below. Each table is built once, on first use.
const MpegVlc& AddressIncrement()
{
    static const MpegVlc v(11, kAddressIncrementCodes);
    return v;
}

// Coding type 0 is I, 1 is P and any other value B.
const MpegVlc& MacroblockType(int nCodingType)
{
    static const MpegVlc i(2, kITypeCodes);
    static const MpegVlc p(6, kPTypeCodes);
    static const MpegVlc b(6, kBTypeCodes);
    return nCodingType == 0 ? i : (nCodingType == 1 ? p : b);
}

const MpegVlc& CodedBlockPattern()
{
    static const MpegVlc v(9, kCbpCodes);
    return v;
}

const MpegVlc& DcSize(bool bLuma)
{
    static const MpegVlc lum(9, kDcLumCodes);
    static const MpegVlc chrom(10, kDcChromCodes);
    return bLuma ? lum : chrom;
}

// DCT coefficients (ISO/IEC 13818-2 table B-14, MPEG-1's table): value =
// run << 8 | level; the sign bit follows the code.
const MpegVlc& Coefficients()
{
    static const MpegVlc v(16, kCoefficientCodes);
    return v;
}

// MPEG-1 default intra matrix, raster order.
const uint8_t kDefaultIntra[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34, 34, 38,
    22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
    26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
};

// Indexed by frame_rate_code; entry 0 is the fallback for codes outside 1 to 8.
const double kFrameRates[9] = {29.97, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};

// Indexed by the 5-bit quantiser code when the picture coding extension selects the non-linear
// scale.
const uint8_t kNonLinearQuant[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18,  20,  22,
                                     24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

} // namespace

// Give other code read access to the same code tables this reader decodes with.
std::span<const Mpeg12Code> Mpeg12AddressIncrementCodes() { return kAddressIncrementCodes; }
std::span<const Mpeg12Code> Mpeg12MacroblockTypeCodes(int nCodingType)
{
    return nCodingType == 0 ? std::span<const Mpeg12Code>(kITypeCodes)
                            : (nCodingType == 1 ? std::span<const Mpeg12Code>(kPTypeCodes) : std::span<const Mpeg12Code>(kBTypeCodes));
}
std::span<const Mpeg12Code> Mpeg12CodedBlockPatternCodes() { return kCbpCodes; }
std::span<const Mpeg12Code> Mpeg12DcSizeCodes(bool bLuma) { return bLuma ? std::span<const Mpeg12Code>(kDcLumCodes) : std::span<const Mpeg12Code>(kDcChromCodes); }
std::span<const Mpeg12Code> Mpeg12CoefficientCodes() { return kCoefficientCodes; }

CMpeg1StreamReader::CMpeg1StreamReader(MpegStreamSettings* pSettings, MpegPictureState* pState,
                                       MpegBlockCoefficients* pCoefs)
    : CMpegStreamReader(pSettings, pState, pCoefs)
{
    // Until a sequence header loads its own, the default intra matrix and a flat non-intra matrix
    // of 16 apply.
    std::memcpy(m_intraMatrix, kDefaultIntra, 64);
    std::memset(m_nonIntraMatrix, 16, 64);
    MpegFillReaderDefaults(m_pSettings, m_pState, {3, 1, 0, 0, kMpegNotSet, 0});
}

// Consumes the user data and extensions after a header and stops at the first other start code, at
// most 64 of them. Returns false only for a feature that is not decoded or a read past the data.
bool CMpeg1StreamReader::ReadExtensions()
{
    MpegBitReader& b = m_bits;
    for (int guard = 0; guard < 64; ++guard) {
        // Without a further start code, or with fewer than 32 bits left, the position goes back to
        // where this pass began.
        const MpegBitReader at = b;
        if (!b.NextStartCode() || b.BitsLeft() < 32) {
            b = at;
            return true;
        }
        const uint32_t code = b.Peek(32) & 0x1FF;
        if (code == kUserData) {
            b.Skip(32);
            continue;
        }
        if (code != kExtension)
            return true;
        b.Skip(32);
        const int id = static_cast<int>(b.Read(4));
        if (id == 1) { // sequence extension
            b.Skip(8);                        // profile and level
            b.Skip(1);                        // progressive_sequence
            if (b.Read(2) != 1)               // chroma_format: 4:2:0 only
                return false;
            const int hx = static_cast<int>(b.Read(2)), vx = static_cast<int>(b.Read(2));
            if (hx || vx)
                return false; // sizes beyond 4095 are not decoded
            // Skips the rest of the sequence extension: bit-rate extension, marker, buffer-size
            // extension, low_delay and the two frame-rate extension fields.
            b.Skip(12 + 1 + 8 + 1 + 2 + 5);
            // Switches DecodeBlock to 12-bit escape levels and mismatch control in place of MPEG-1
            // oddification.
            m_bMpeg2 = true;
        } else if (id == 8) { // picture coding extension
            // Index [direction][component]: [0] forward, [1] backward; then horizontal, vertical.
            m_nFcode[0][0] = static_cast<int>(b.Read(4));
            m_nFcode[0][1] = static_cast<int>(b.Read(4));
            m_nFcode[1][0] = static_cast<int>(b.Read(4));
            m_nFcode[1][1] = static_cast<int>(b.Read(4));
            m_nDcPrecision = static_cast<int>(b.Read(2));
            const int structure = static_cast<int>(b.Read(2));
            b.Skip(1); // top_field_first
            const bool framePredFrameDct = b.Read1();
            const bool concealment = b.Read1();
            m_bNonLinearQuant = b.Read1();
            const bool intraVlc = b.Read1();
            const bool alternateScan = b.Read1();
            // Field pictures (in pairs, whole macroblock rows each) are
            // decoded; frame/field motion in frame pictures, concealment
            // vectors, the second intra table and the alternate scan are not.
            if (structure == 0 || (structure == 3 && !framePredFrameDct) || concealment || intraVlc ||
                alternateScan || (structure != 3 && (m_nHeightMb & 1)))
                return false;
            m_nStructure = structure;
            // Only the directions the picture uses are checked: none for I, forward for P, both
            // for B. ParsePictureHeader sets m_nCodingType before it calls here.
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j)
                    if (m_nCodingType > i && (m_nFcode[i][j] < 1 || m_nFcode[i][j] > 9))
                        return false;
        }
        // Other extensions (display, quantiser matrix, ...) are skipped.
        if (b.Overrun())
            return false;
    }
    return true;
}

int CMpeg1StreamReader::ParseSequenceHeader(int64_t* pPos)
{
    auto fail = RestoreOnReturn(pPos);
    m_bRefused = false;
    MpegBitReader& b = m_bits;
    if (b.BitsLeft() < 32)
        return fail(MPEG_READ_NEED_DATA);
    if (!b.AtStartCode() || (b.Peek(32) & 0x1FF) != kSequenceHeader)
        return fail(MPEG_READ_SYNTAX);
    // The fixed fields up to the load flags fit in 64 bits after the start code; loaded matrices
    // are checked by Overrun below.
    if (b.BitsLeft() < 32 + 64)
        return fail(MPEG_READ_NEED_DATA);
    b.Skip(32);
    const int32_t width = static_cast<int32_t>(b.Read(12));
    const int32_t height = static_cast<int32_t>(b.Read(12));
    b.Skip(4); // aspect ratio
    const int rateCode = static_cast<int>(b.Read(4));
    b.Skip(18 + 1 + 10 + 1);
    uint8_t intra[64], nonIntra[64];
    std::memcpy(intra, kDefaultIntra, 64);
    std::memset(nonIntra, 16, 64);
    bool loadedNonIntra = false;
    if (b.Read1()) {
        // Matrices arrive in zigzag order and are stored in raster order.
        for (int i = 0; i < 64; ++i)
            intra[g_mpegZigzag[i]] = static_cast<uint8_t>(b.Read(8));
    }
    if (b.Read1()) {
        for (int i = 0; i < 64; ++i)
            nonIntra[g_mpegZigzag[i]] = static_cast<uint8_t>(b.Read(8));
        loadedNonIntra = true;
    }
    if (b.Overrun())
        return fail(MPEG_READ_NEED_DATA);
    // Cleared so that a sequence without a sequence extension decodes as MPEG-1; on refusal the
    // previous value comes back.
    const bool mpeg2Before = m_bMpeg2;
    m_bMpeg2 = false;
    if (!ReadExtensions()) {
        m_bMpeg2 = mpeg2Before;
        m_bRefused = true;
        return fail(MPEG_READ_SYNTAX);
    }
    // Rounds up to whole macroblocks: a width of 720 gives 45, 721 gives 46.
    const int32_t wMb = (width + 15) >> 4, hMb = (height + 15) >> 4;
    // Refused: an empty picture, more macroblocks than the limit, a zero matrix entry, or a size
    // other than the one given to LockPictureSize.
    if (width < 1 || height < 1 || wMb * hMb > MPEG_MAX_MACROBLOCKS ||
        std::find(intra, intra + 64, 0) != intra + 64 ||
        std::find(nonIntra, nonIntra + 64, 0) != nonIntra + 64 ||
        (m_nLockedWidth && (width != m_nLockedWidth || height != m_nLockedHeight))) {
        m_bMpeg2 = mpeg2Before;
        m_bRefused = true;
        return fail(MPEG_READ_SYNTAX);
    }
    // Nothing is committed until every check has passed.
    m_nWidth = width;
    m_nHeight = height;
    m_nWidthMb = wMb;
    m_nHeightMb = hMb;
    std::memcpy(m_intraMatrix, intra, 64);
    std::memcpy(m_nonIntraMatrix, nonIntra, 64);
    if (m_pSettings) {
        MpegStreamSettings& s = *m_pSettings;
        s.widthMb = wMb;
        s.heightMb = hMb;
        s.frameRate = kFrameRates[rateCode >= 1 && rateCode <= 8 ? rateCode : 0];
        // The matrix flag follows the non-intra load bit.
        s.hasMatrices = loadedNonIntra ? 1 : 0;
        std::memcpy(s.intraMatrix, intra, 64);
        std::memcpy(s.nonIntraMatrix, nonIntra, 64);
    }
    Report(pPos);
    return MPEG_READ_OK;
}

int CMpeg1StreamReader::ParseGroupHeader(int64_t* pPos, char* pText128)
{
    if (pText128)
        pText128[0] = 0;
    auto fail = RestoreOnReturn(pPos);
    MpegBitReader& b = m_bits;
    if (b.BitsLeft() < 32 + 27)
        return fail(MPEG_READ_NEED_DATA);
    if (!b.AtStartCode() || (b.Peek(32) & 0x1FF) != kGroupStart)
        return fail(MPEG_READ_SYNTAX);
    b.Skip(32);
    const int32_t timeCode = static_cast<int32_t>(b.Read(25));
    b.Skip(2); // closed_gop, broken_link
    // Without a frame rate from a sequence header, 29.97 converts the time code.
    const double rate = m_pSettings && m_pSettings->frameRate > 0 ? m_pSettings->frameRate : 29.97;
    m_nGroupFrame = UnpackTimeCode(timeCode, rate);
    {
        // The parameter record that the library's writers put in the user
        // data after their group header; the user data itself is skipped
        // below with any other.
        const MpegBitReader at = b;
        // Looks past the group header for user data opening with 0xF0; the 40 bits are the start
        // code and that byte.
        if (b.NextStartCode() && b.BitsLeft() >= 40 && (b.Peek(32) & 0x1FF) == kUserData) {
            b.Skip(32);
            if (b.Peek(8) == 0xF0) {
                // Parsed into a copy, so a record that fails leaves the settings as they were.
                MpegStreamSettings s{};
                if (m_pSettings)
                    s = *m_pSettings;
                const int r = ParseParameterRecord(b, &s, 0, nullptr);
                if (r == MPEG_READ_NEED_DATA)
                    return fail(MPEG_READ_NEED_DATA);
                if (r == MPEG_READ_OK && m_pSettings) {
                    // The sequence header's picture size stands.
                    if (m_nWidthMb) {
                        s.widthMb = m_nWidthMb;
                        s.heightMb = m_nHeightMb;
                    }
                    *m_pSettings = s;
                }
            }
        }
        // Back to the end of the group header, so that ReadExtensions skips the user data like any
        // other.
        b = at;
    }
    if (!ReadExtensions())
        return fail(MPEG_READ_SYNTAX);
    Report(pPos);
    return MPEG_READ_OK;
}

int CMpeg1StreamReader::ParsePictureHeader(int64_t* pPos)
{
    auto fail = RestoreOnReturn(pPos);
    MpegBitReader& b = m_bits;
    // 29 bits: temporal reference (10), coding type (3) and vbv_delay (16).
    if (b.BitsLeft() < 32 + 29)
        return fail(MPEG_READ_NEED_DATA);
    // A picture header before any accepted sequence header is refused.
    if (!b.AtStartCode() || (b.Peek(32) & 0x1FF) != kPictureStart || m_nWidthMb == 0)
        return fail(MPEG_READ_SYNTAX);
    b.Skip(32);
    const int tr = static_cast<int>(b.Read(10));
    // picture_coding_type 1 to 3 becomes 0 to 2 (I, P, B).
    const int type = static_cast<int>(b.Read(3)) - 1;
    b.Skip(16); // vbv_delay
    if (type < 0 || type > 2)
        return fail(MPEG_READ_SYNTAX); // D pictures and reserved types
    if (type >= 1) {
        if (b.Read1())
            return fail(MPEG_READ_SYNTAX); // full-sample vectors are not decoded
        // One f_code per direction serves both components; a picture coding extension read below
        // replaces them.
        m_nFcode[0][0] = m_nFcode[0][1] = static_cast<int>(b.Read(3));
        if (m_nFcode[0][0] == 0)
            return fail(MPEG_READ_SYNTAX);
    }
    if (type == 2) {
        if (b.Read1())
            return fail(MPEG_READ_SYNTAX);
        m_nFcode[1][0] = m_nFcode[1][1] = static_cast<int>(b.Read(3));
        if (m_nFcode[1][0] == 0)
            return fail(MPEG_READ_SYNTAX);
    }
    for (int guard = 0; b.Read1(); ++guard) { // extra_information_picture
        if (guard > 256 || b.Overrun())
            return fail(MPEG_READ_NEED_DATA);
        b.Skip(8);
    }
    const int codingTypeBefore = m_nCodingType;
    m_nCodingType = type;
    // MPEG-1 values, in force unless a picture coding extension follows.
    m_nDcPrecision = 0;
    m_bNonLinearQuant = false;
    m_nStructure = 3;
    if (!ReadExtensions()) {
        m_nCodingType = codingTypeBefore;
        return fail(MPEG_READ_SYNTAX);
    }
    if (b.Overrun()) {
        m_nCodingType = codingTypeBefore;
        return fail(MPEG_READ_NEED_DATA);
    }
    // A field of the parity other than the open pair's first field is that
    // pair's second field; any other field opens a pair.
    m_bSecondField = m_nStructure != 3 && m_nFirstParity != 0 && m_nStructure != m_nFirstParity;
    m_nFirstParity = m_nStructure != 3 && !m_bSecondField ? m_nStructure : 0;
    m_nField = m_bSecondField ? 1 : 0;
    // A field has half the macroblock rows; ReadExtensions refuses field pictures with an odd row
    // count.
    m_nFieldRows = m_nStructure != 3 ? m_nHeightMb / 2 : m_nHeightMb;
    if (m_nStructure != 3 && m_pSettings)
        m_pSettings->structure = 2;
    // One address before the field's first macroblock.
    m_nLastAddress = FieldBase() * m_nWidthMb - 1;
    m_nNextCoded = -1;
    m_nPrevFlags = 0;
    if (!m_bSecondField)
        m_nPairOrder = m_nStructure != 3 ? m_nStructure : 0;
    if (m_bSecondField) {
        // The pair's time and coding type are those of its first field.
        Report(pPos);
        return MPEG_READ_OK;
    }
    if (m_pState) {
        double t;
        // With a group time code, the time is its frame plus the temporal reference; a zero group
        // frame counts as none. Otherwise the 10-bit reference is unwrapped against the last time:
        // at 2040 (l = 1016) a reference of 2 gives 1026, and since 2 < 504 it moves on 1024 to
        // 2050.
        if (m_nGroupFrame)
            t = m_nGroupFrame + tr;
        else {
            const int l = static_cast<int>(m_pState->time) % 1024;
            t = m_pState->time + (tr - l);
            if (tr < l - 512)
                t += 1024;
        }
        m_pState->time = t;
        m_pState->codingType = static_cast<uint8_t>(type);
    }
    Report(pPos);
    return MPEG_READ_OK;
}

bool CMpeg1StreamReader::ParseSecondField()
{
    // After the first field's last macroblock: the second field's picture
    // header, then its slices.
    m_bits.AlignToByte();
    if (!m_bits.NextStartCode())
        return false;
    const int parity = m_nFirstParity;
    // When the next header is not this pair's second field, the first field's parity is put back,
    // since ParsePictureHeader has already replaced it.
    if (ParsePictureHeader(nullptr) != MPEG_READ_OK || !m_bSecondField) {
        m_nFirstParity = parity;
        return false;
    }
    return true;
}

bool CMpeg1StreamReader::ReadFieldSelect(int32_t* pShift)
{
    // The reference frames hold the field of the current field's parity in
    // the same half (every pair in a stream has the same field order). The
    // second field of a P frame may not refer to the first field of its own
    // frame: that picture is the one being decoded.
    const int parity = m_bits.Read1() ? 2 : 1;
    const int half = parity == m_nStructure ? m_nField : 1 - m_nField;
    if (m_nField == 1 && half == 0 && m_nCodingType == 1)
        return false;
    *pShift = (half - m_nField) * 32 * m_nFieldRows;
    return true;
}

int CMpeg1StreamReader::ParseSequenceEnd(int64_t* pPos)
{
    if (m_bits.BitsLeft() < 32) {
        Report(pPos);
        return MPEG_READ_NEED_DATA;
    }
    if (!m_bits.AtStartCode() || (m_bits.Peek(32) & 0x1FF) != kSequenceEnd) {
        Report(pPos);
        return MPEG_READ_SYNTAX;
    }
    // Only the 32-bit end code is consumed.
    m_bits.Skip(32);
    Report(pPos);
    return MPEG_READ_OK;
}

bool CMpeg1StreamReader::ReadSliceHeader()
{
    MpegBitReader& b = m_bits;
    b.AlignToByte();
    if (!b.AtStartCode())
        return false;
    // The start code's last byte is the slice's vertical position, 1 to 0xAF, and must lie within
    // the field's rows.
    const int row = static_cast<int>(b.Peek(32) & 0xFF);
    if (row < 1 || row > 0xAF || row > m_nFieldRows)
        return false;
    b.Skip(32);
    const int q = static_cast<int>(b.Read(5));
    // Quantiser code 0 is not valid.
    if (q == 0)
        return false;
    m_nQuantCode = q;
    for (int guard = 0; b.Read1(); ++guard) { // extra_information_slice
        if (guard > 256 || b.Overrun())
            return false;
        b.Skip(8);
    }
    // DC predictors go to mid-range for the precision: 128 at precision 0, 512 at precision 2.
    // Vector predictors return to 0 at each slice.
    const int reset = 128 << m_nDcPrecision;
    m_dcPred[0] = m_dcPred[1] = m_dcPred[2] = reset;
    m_pmv[0][0] = m_pmv[0][1] = m_pmv[1][0] = m_pmv[1][1] = 0;
    // One address before the first macroblock of the slice's row, so an increment of 1 lands on
    // its column 0.
    m_nLastAddress = (FieldBase() + row - 1) * m_nWidthMb - 1;
    m_nPrevFlags = 0;
    return true;
}

int CMpeg1StreamReader::ReadVector(int nFcode, int nPred)
{
    // The motion code is read through the MPEG-4 table with 12 bits of lookahead; only magnitudes
    // 0 to 16 are taken, and the sign follows as its own bit.
    const Mpeg4VlcEntry& e = GetMpeg4Tables().mvd[m_bits.Peek(12)];
    if (!e.len || e.value > 16)
        return INT_MIN;
    m_bits.Skip(e.len);
    const int code = e.value;
    if (code == 0)
        return nPred;
    const bool neg = m_bits.Read1();
    const int rSize = nFcode - 1;
    // Example with f_code 2 (rSize 1, f = 2): code 3 with residual 1 gives delta (2 << 1) + 1 + 1
    // = 6; from predictor 30 the sum 36 exceeds 31, so it wraps by 64 to -28. Results stay within
    // -16f to 16f - 1.
    int delta = ((code - 1) << rSize) + 1;
    if (rSize)
        delta += static_cast<int>(m_bits.Read(rSize));
    if (neg)
        delta = -delta;
    const int f = 1 << rSize;
    int v = nPred + delta;
    if (v < -16 * f)
        v += 32 * f;
    else if (v > 16 * f - 1)
        v -= 32 * f;
    return v;
}

void CMpeg1StreamReader::SkipMacroblock(MpegMacroblock* pMb)
{
    for (int i = 0; i < 6; ++i) {
        // A skipped macroblock has no coefficients, neutral DC and the current quantiser; its DC
        // predictors reset as after any non-intra macroblock.
        pMb->dc[i] = 128;
        pMb->mvX[i] = pMb->mvY[i] = pMb->mvBX[i] = pMb->mvBY[i] = 0;
        m_pCoefs->count[i] = 0;
    }
    pMb->cbp = 0;
    pMb->acPred = 0;
    pMb->quant = static_cast<int8_t>(m_nQuantCode);
    const int reset = 128 << m_nDcPrecision;
    m_dcPred[0] = m_dcPred[1] = m_dcPred[2] = reset;
    // Skipped B macroblocks repeat the previous macroblock's directions, vectors and reference
    // fields; after an intra macroblock or at a slice start (m_nPrevFlags 0) they fall through to
    // the copy below.
    if (m_nCodingType == 2 && (m_nPrevFlags & (MB_FORWARD | MB_BACKWARD)) && !(m_nPrevFlags & MB_INTRA)) {
        // B picture: the previous macroblock's prediction with the current
        // predictors, no residual.
        pMb->flags = m_nPrevFlags & (MB_FORWARD | MB_BACKWARD);
        for (int i = 0; i < 4; ++i) {
            pMb->mvX[i] = m_pmv[0][0];
            pMb->mvY[i] = m_pmv[0][1];
            pMb->mvBX[i] = m_pmv[1][0];
            pMb->mvBY[i] = m_pmv[1][1];
        }
        // Chroma vectors are half the luma vectors, truncated toward zero: -3 gives -1.
        pMb->mvX[4] = pMb->mvX[5] = m_pmv[0][0] / 2;
        pMb->mvY[4] = pMb->mvY[5] = m_pmv[0][1] / 2;
        pMb->mvBX[4] = pMb->mvBX[5] = m_pmv[1][0] / 2;
        pMb->mvBY[4] = pMb->mvBY[5] = m_pmv[1][1] / 2;
        for (int i = 0; i < 6; ++i) { // the reference fields of the macroblock before
            pMb->mvY[i] += i < 4 ? m_nPrevShift[0] : m_nPrevShift[0] / 2;
            pMb->mvBY[i] += i < 4 ? m_nPrevShift[1] : m_nPrevShift[1] / 2;
        }
        // Backward-only: the forward fields carry the backward vectors, as in DecodeMacroblock.
        if (!(pMb->flags & MB_FORWARD))
            for (int i = 0; i < 6; ++i) {
                pMb->mvX[i] = pMb->mvBX[i];
                pMb->mvY[i] = pMb->mvBY[i];
            }
        return;
    }
    // P picture (or nothing to repeat): a copy of the forward reference.
    pMb->flags = MB_FORWARD | MB_NOT_CODED;
    // In P pictures a skipped macroblock also resets the forward vector predictor.
    if (m_nCodingType == 1)
        m_pmv[0][0] = m_pmv[0][1] = 0;
}

bool CMpeg1StreamReader::DecodeBlock(int nBlock, bool bIntra, MpegMacroblock* pMb)
{
    MpegBitReader& b = m_bits;
    // Decodes one 8x8 block, dequantised, into m_pCoefs in raster order; false on an unknown code,
    // a read past the data or a position past 63.
    int16_t* out = m_pCoefs->block[nBlock];
    MpegClearBlock(out);
    const bool bLuma = nBlock < 4;
    // The linear scale is twice the code (code 5 gives 10); the non-linear table applies when the
    // picture coding extension selects it.
    const int q = m_bNonLinearQuant ? kNonLinearQuant[m_nQuantCode] : 2 * m_nQuantCode;
    const uint8_t* w = bIntra ? m_intraMatrix : m_nonIntraMatrix;
    int idx = 0;
    int sum = 0;
    bool bAc = false;
    if (bIntra) {
        const int size = DcSize(bLuma).Read(b);
        if (size == INT_MIN)
            return false;
        int diff = 0;
        if (size) {
            diff = static_cast<int>(b.Read(size));
            // A differential whose top bit is 0 is negative: size 3 with bits 010 gives 2 - 7 =
            // -5.
            if ((diff >> (size - 1)) == 0)
                diff -= (1 << size) - 1;
        }
        // All four luminance blocks share predictor 0; block 4 uses 1 and block 5 uses 2.
        int& pred = m_dcPred[bLuma ? 0 : nBlock - 3];
        pred += diff;
        pMb->dc[nBlock] = pred;
        // Scaled by the DC precision: at precision 0 a predictor of 128 becomes 1024.
        const int dc = pred << (3 - m_nDcPrecision);
        out[0] = static_cast<int16_t>(MpegClip(dc, -2048, 2047));
        sum = out[0];
        idx = 1;
    } else {
        pMb->dc[nBlock] = 128;
    }
    // Non-intra blocks carry coefficients only when their pattern bit is set.
    if (bIntra || ((pMb->cbp >> (5 - nBlock)) & 1)) {
        const MpegVlc& tab = Coefficients();
        bool first = !bIntra;
        for (int guard = 0;; ++guard) {
            if (b.Overrun() || guard > 64)
                return false;
            int run, level;
            // Only here is a code starting with 1 read this way; later, 10 is the end of block,
            // which cannot open a non-intra block.
            if (first && b.Peek(1) == 1) {
                // The first coefficient of a non-intra block: 1s is run 0, level 1.
                b.Skip(1);
                run = 0;
                level = b.Read1() ? -1 : 1;
            } else {
                const int v = tab.Read(b);
                if (v == INT_MIN)
                    return false;
                if (v == kEndOfBlock)
                    break;
                if (v == kEscape) {
                    // Escape: a 6-bit run, then the level. MPEG-2 sends 12 bits in two's
                    // complement, excluding 0 and -2048; MPEG-1 sends 8, where 0 announces a level
                    // of 128 to 255 in the next 8 bits, 128 announces the next 8 bits minus 256,
                    // and others read as signed bytes.
                    run = static_cast<int>(b.Read(6));
                    if (m_bMpeg2) {
                        level = static_cast<int>(b.Read(12));
                        if (level & 0x800)
                            level -= 0x1000;
                        if (level == 0 || level == -2048)
                            return false;
                    } else {
                        level = static_cast<int>(b.Read(8));
                        if (level == 0)
                            level = static_cast<int>(b.Read(8));
                        else if (level == 128)
                            level = static_cast<int>(b.Read(8)) - 256;
                        else if (level > 128)
                            level -= 256;
                        if (level == 0)
                            return false;
                    }
                } else {
                    run = v >> 8;
                    level = v & 0xFF;
                    if (b.Read1())
                        level = -level;
                }
            }
            first = false;
            // The run counts zeros skipped in scan order.
            idx += run;
            if (idx > 63)
                return false;
            const int pos = g_mpegZigzag[idx++];
            int f;
            // Intra: 2 x level x scale x weight / 32, so level 3, scale 10, weight 16 gives 30,
            // which MPEG-1 makes 29. Non-intra adds the level's sign first: (7 x 10 x 16) / 32 =
            // 35. Division truncates toward zero.
            if (bIntra)
                f = (2 * level * q * w[pos]) / 32;
            else
                f = ((2 * level + (level > 0 ? 1 : -1)) * q * w[pos]) / 32;
            if (!m_bMpeg2 && f != 0 && (f & 1) == 0)
                f += f > 0 ? -1 : 1; // MPEG-1 oddification
            f = MpegClip(f, -2048, 2047);
            out[pos] = static_cast<int16_t>(f);
            sum += f;
            bAc = true;
        }
    }
    // When the sum of the stored coefficients is even the last one's lowest bit flips, and the
    // block then counts as having AC data.
    if (m_bMpeg2 && (bAc || bIntra) && (sum & 1) == 0) {
        out[63] = static_cast<int16_t>(out[63] ^ 1); // mismatch control
        bAc = true;
    }
    // 1 for an intra block with only DC, 2 when any other coefficient was set, 0 for a non-intra
    // block with none.
    if (bIntra)
        m_pCoefs->count[nBlock] = bAc ? 2 : 1;
    else
        m_pCoefs->count[nBlock] = bAc ? 2 : 0;
    return true;
}

int64_t CMpeg1StreamReader::DecodeMacroblock(const MpegMacroblock* /*pAboveLeft*/,
                                             const MpegMacroblock* /*pAbove*/,
                                             const MpegMacroblock* /*pAboveRight*/,
                                             const MpegMacroblock* /*pLeft*/, MpegMacroblock* pMb)
{
    MpegBitReader& b = m_bits;
    // Any failure leaves a forward copy with no residual and returns -1; success returns the bit
    // position after the macroblock.
    auto fail = [&]() -> int64_t {
        SkipMacroblock(pMb);
        pMb->flags = MB_FORWARD | MB_NOT_CODED;
        return -1;
    };
    if (b.Overrun())
        return fail();
    // Macroblocks come in raster order. m_nNextCoded is the next coded address, -1 while its
    // increment is still to be read; addresses before it come back skipped.
    const int32_t address = pMb->mbY * m_nWidthMb + pMb->mbX;
    if (m_nNextCoded < 0) {
        // A slice starts where 23 zero bits follow, after at most 7 zero
        // stuffing bits. A short macroblock just before a byte boundary and a
        // start code is not stuffing: its bits are not all zero.
        MpegBitReader probe = b;
        // The bits up to the next byte boundary: at bit position 13, 3 bits.
        const int stuffing = static_cast<int>((8 - (probe.BitPos() & 7)) & 7);
        const bool zeros = probe.Read(stuffing) == 0;
        if (zeros && probe.AtStartCode()) {
            if (!ReadSliceHeader())
                return fail();
        } else if (m_nLastAddress < 0) {
            // With no slice read yet and no slice start here, the macroblock cannot be placed.
            return fail(); // a picture begins with a slice
        }
        int increment = 0;
        for (int guard = 0;; ++guard) {
            const int v = AddressIncrement().Read(b);
            if (v == INT_MIN || guard > 4096)
                return fail();
            if (v == kStuffing)
                continue;
            if (v == kEscape) {
                increment += 33;
                continue;
            }
            increment += v;
            break;
        }
        // Example: after address 10 an increment of 3 gives 13, and 11 and 12 come back as skipped
        // macroblocks.
        m_nNextCoded = m_nLastAddress + increment;
        if (m_nNextCoded < address || m_nNextCoded >= (FieldBase() + m_nFieldRows) * m_nWidthMb)
            return fail(); // past the picture (or the field)
    }
    if (address < m_nNextCoded) {
        SkipMacroblock(pMb);
        return static_cast<int64_t>(b.BitPos());
    }
    m_nNextCoded = -1;
    m_nLastAddress = address;
    pMb->acPred = 0;
    const int flags = MacroblockType(m_nCodingType).Read(b);
    if (flags == INT_MIN)
        return fail();
    const bool bField = m_nStructure != 3;
    // In field pictures the 2-bit motion type must be 1 (field prediction).
    if (bField && (flags & (MB_FORWARD | MB_BACKWARD)) && b.Read(2) != 1)
        return fail(); // 16x8 and dual-prime prediction are not decoded
    // A macroblock's quantiser code replaces the slice's from here on.
    if (flags & MB_QUANT) {
        const int q = static_cast<int>(b.Read(5));
        if (q == 0)
            return fail();
        m_nQuantCode = q;
    }
    pMb->quant = static_cast<int8_t>(m_nQuantCode);
    for (int i = 0; i < 6; ++i)
        pMb->mvX[i] = pMb->mvY[i] = pMb->mvBX[i] = pMb->mvBY[i] = 0;
    const bool bIntra = flags & MB_INTRA;
    int32_t shift[2] = {0, 0}; // field pictures: to the reference field's half
    if (flags & MB_FORWARD) {
        if (bField && !ReadFieldSelect(&shift[0]))
            return fail();
        const int x = ReadVector(m_nFcode[0][0], m_pmv[0][0]);
        if (x == INT_MIN)
            return fail();
        const int y = ReadVector(m_nFcode[0][1], m_pmv[0][1]);
        if (y == INT_MIN)
            return fail();
        m_pmv[0][0] = x;
        m_pmv[0][1] = y;
        for (int i = 0; i < 4; ++i) {
            pMb->mvX[i] = x;
            pMb->mvY[i] = y;
        }
        pMb->mvX[4] = pMb->mvX[5] = x / 2;
        pMb->mvY[4] = pMb->mvY[5] = y / 2;
    }
    if (flags & MB_BACKWARD) {
        if (bField && !ReadFieldSelect(&shift[1]))
            return fail();
        const int x = ReadVector(m_nFcode[1][0], m_pmv[1][0]);
        if (x == INT_MIN)
            return fail();
        const int y = ReadVector(m_nFcode[1][1], m_pmv[1][1]);
        if (y == INT_MIN)
            return fail();
        m_pmv[1][0] = x;
        m_pmv[1][1] = y;
        for (int i = 0; i < 4; ++i) {
            pMb->mvBX[i] = x;
            pMb->mvBY[i] = y;
        }
        pMb->mvBX[4] = pMb->mvBX[5] = x / 2;
        pMb->mvBY[4] = pMb->mvBY[5] = y / 2;
    }
    if (bField) {
        for (int i = 0; i < 6; ++i) {
            pMb->mvY[i] += i < 4 ? shift[0] : shift[0] / 2;
            pMb->mvBY[i] += i < 4 ? shift[1] : shift[1] / 2;
        }
        // Kept for skipped B macroblocks that repeat this one.
        m_nPrevShift[0] = shift[0];
        m_nPrevShift[1] = shift[1];
    }
    if ((flags & MB_BACKWARD) && !(flags & MB_FORWARD))
        for (int i = 0; i < 6; ++i) {
            pMb->mvX[i] = pMb->mvBX[i];
            pMb->mvY[i] = pMb->mvBY[i];
        }
    int cbp = 0;
    if (flags & MB_PATTERN) {
        cbp = CodedBlockPattern().Read(b);
        if (cbp == INT_MIN)
            return fail();
    }
    // Intra macroblocks code all six blocks.
    pMb->cbp = static_cast<uint8_t>(bIntra ? 63 : cbp);
    if (bIntra) {
        pMb->flags = static_cast<uint8_t>(flags);
        // Intra macroblocks reset the motion vector predictors.
        m_pmv[0][0] = m_pmv[0][1] = m_pmv[1][0] = m_pmv[1][1] = 0;
    } else {
        const int reset = 128 << m_nDcPrecision;
        m_dcPred[0] = m_dcPred[1] = m_dcPred[2] = reset;
        // P macroblock without motion compensation: zero vector, predictor reset.
        if (m_nCodingType == 1 && !(flags & MB_FORWARD))
            m_pmv[0][0] = m_pmv[0][1] = 0;
        // P macroblocks always carry MB_FORWARD, so a pattern-only one predicts from the forward
        // reference with the zero vector.
        pMb->flags = static_cast<uint8_t>(m_nCodingType == 1 ? (flags | MB_FORWARD) : flags);
    }
    for (int blk = 0; blk < 6; ++blk)
        if (!DecodeBlock(blk, bIntra, pMb))
            return fail();
    // Read by SkipMacroblock for skipped B macroblocks that follow.
    m_nPrevFlags = static_cast<uint8_t>(flags);
    if (b.Overrun())
        return fail();
    // The first field's last macroblock: the second field follows.
    if (bField && m_nField == 0 && address == m_nFieldRows * m_nWidthMb - 1 && !ParseSecondField())
        return fail();
    return static_cast<int64_t>(b.BitPos());
}
