// Code tables of the MPEG-4 reader (ISO/IEC 14496-2 Annex B) and the scan
// orders and default matrices that the reader and the frame store share.
#include "mpegdec/mpeg4reader.h"

#include <cstring>

// Entry k is the raster position of the k-th coefficient in scan order; the writer walks it to
// place levels when coding a block and to emit quantiser matrices, which the settings keep in
// raster order.
const uint8_t g_mpegZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

const uint8_t g_mpegAltHorizontal[64] = {
    0,  1,  2,  3,  8,  9,  16, 17, 10, 11, 4,  5,  6,  7,  15, 14, 13, 12, 19, 18, 24, 25,
    32, 33, 26, 27, 20, 21, 22, 23, 28, 29, 30, 31, 34, 35, 40, 41, 48, 49, 42, 43, 36, 37,
    38, 39, 44, 45, 46, 47, 50, 51, 56, 57, 58, 59, 52, 53, 54, 55, 60, 61, 62, 63};

const uint8_t g_mpegAltVertical[64] = {
    0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3,  11,
    4,  12, 19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44,
    52, 60, 37, 45, 53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63};

const uint8_t g_mpeg4DefaultIntraMatrix[64] = {
    8,  17, 18, 19, 21, 23, 25, 27, 17, 18, 19, 21, 23, 25, 27, 28, 20, 21, 22, 23, 24, 26,
    28, 30, 21, 22, 23, 24, 26, 28, 30, 32, 22, 23, 24, 26, 28, 30, 32, 35, 23, 24, 26, 28,
    30, 32, 35, 38, 25, 26, 28, 30, 32, 35, 38, 41, 27, 28, 30, 32, 35, 38, 41, 45};

const uint8_t g_mpeg4DefaultInterMatrix[64] = {
    16, 17, 18, 19, 20, 21, 22, 23, 17, 18, 19, 20, 21, 22, 23, 24, 18, 19, 20, 21, 22, 23,
    24, 25, 19, 20, 21, 22, 23, 24, 26, 27, 20, 21, 22, 23, 25, 26, 27, 28, 21, 22, 23, 24,
    26, 27, 28, 30, 22, 23, 24, 26, 27, 28, 30, 31, 23, 24, 25, 27, 28, 30, 31, 33};

// Returns the DC scaler for quantiser q, for luma or chroma. q below 1 gives 8 and q above 31 is
// treated as 31. For example, q 10 gives 18 for luma (q + 8) and 11 for chroma ((10 + 13) / 2 with
// integer division).
int Mpeg4DcScaler(int q, bool bLuma)
{
    if (q < 1)
        return 8;
    if (q > 31)
        q = 31;
    // Luma rises piecewise: 8 up to q 4, then 2q reaching 16 at q 8, then q + 8 reaching 32 at q
    // 24, then 2q - 16 reaching 46 at q 31.
    if (bLuma) {
        if (q <= 4)
            return 8;
        if (q <= 8)
            return 2 * q;
        if (q <= 24)
            return q + 8;
        return 2 * q - 16;
    }
    // Chroma: 8 up to q 4, then (q + 13) / 2 reaching 18 at q 24, then q - 6 reaching 25 at q 31.
    if (q <= 4)
        return 8;
    if (q <= 24)
        return (q + 13) / 2;
    return q - 6;
}

namespace {

// One prefix code: its bits are the low len bits of code, and the top one comes first in the
// stream, as Fill aligns it with the top of the table index.
struct CodeDef {
    uint16_t code;
    uint8_t len;
};

// Inter TCOEF codes (without the sign bit); the last one is the escape.
const CodeDef kInterCodes[103] = {
    {0x2, 2},   {0xf, 4},   {0x15, 6},  {0x17, 7},  {0x1f, 8},  {0x25, 9},  {0x24, 9},
    {0x21, 10}, {0x20, 10}, {0x7, 11},  {0x6, 11},  {0x20, 11}, {0x6, 3},   {0x14, 6},
    {0x1e, 8},  {0xf, 10},  {0x21, 11}, {0x50, 12}, {0xe, 4},   {0x1d, 8},  {0xe, 10},
    {0x51, 12}, {0xd, 5},   {0x23, 9},  {0xd, 10},  {0xc, 5},   {0x22, 9},  {0x52, 12},
    {0xb, 5},   {0xc, 10},  {0x53, 12}, {0x13, 6},  {0xb, 10},  {0x54, 12}, {0x12, 6},
    {0xa, 10},  {0x11, 6},  {0x9, 10},  {0x10, 6},  {0x8, 10},  {0x16, 7},  {0x55, 12},
    {0x15, 7},  {0x14, 7},  {0x1c, 8},  {0x1b, 8},  {0x21, 9},  {0x20, 9},  {0x1f, 9},
    {0x1e, 9},  {0x1d, 9},  {0x1c, 9},  {0x1b, 9},  {0x1a, 9},  {0x22, 11}, {0x23, 11},
    {0x56, 12}, {0x57, 12}, {0x7, 4},   {0x19, 9},  {0x5, 11},  {0xf, 6},   {0x4, 11},
    {0xe, 6},   {0xd, 6},   {0xc, 6},   {0x13, 7},  {0x12, 7},  {0x11, 7},  {0x10, 7},
    {0x1a, 8},  {0x19, 8},  {0x18, 8},  {0x17, 8},  {0x16, 8},  {0x15, 8},  {0x14, 8},
    {0x13, 8},  {0x18, 9},  {0x17, 9},  {0x16, 9},  {0x15, 9},  {0x14, 9},  {0x13, 9},
    {0x12, 9},  {0x11, 9},  {0x7, 10},  {0x6, 10},  {0x5, 10},  {0x4, 10},  {0x24, 11},
    {0x25, 11}, {0x26, 11}, {0x27, 11}, {0x58, 12}, {0x59, 12}, {0x5a, 12}, {0x5b, 12},
    {0x5c, 12}, {0x5d, 12}, {0x5e, 12}, {0x5f, 12}, {0x3, 7}};
// Run of each of the first 102 inter codes, in the same order. Entry 102 of kInterCodes is the
// escape and has no run or level here.
const uint8_t kInterRun[102] = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  1,  1,  1,  1,  1,  2,  2,  2,
    2,  3,  3,  3,  4,  4,  4,  5,  5,  5,  6,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
    11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 0,  0,  0,  1,  1,
    2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
    23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40};
// Level of each of those 102 inter codes, in the same order; the largest is 12.
const uint8_t kInterLevel[102] = {
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 1, 2, 3, 1,
    2, 3, 1, 2, 3, 1, 2, 3, 1, 2,  1,  2,  1, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 2, 3, 1,  2,  1,  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  1,  1,  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
// Entries from this index on carry last = 1; entries before it carry last = 0.
const int kInterLastStart = 58;

// Intra TCOEF codes (MPEG-4 intra table).
const CodeDef kIntraCodes[103] = {
    {0x2, 2},   {0x6, 3},   {0xf, 4},   {0xd, 5},   {0xc, 5},   {0x15, 6},  {0x13, 6},
    {0x12, 6},  {0x17, 7},  {0x1f, 8},  {0x1e, 8},  {0x1d, 8},  {0x25, 9},  {0x24, 9},
    {0x23, 9},  {0x21, 9},  {0x21, 10}, {0x20, 10}, {0xf, 10},  {0xe, 10},  {0x7, 11},
    {0x6, 11},  {0x20, 11}, {0x21, 11}, {0x50, 12}, {0x51, 12}, {0x52, 12}, {0xe, 4},
    {0x14, 6},  {0x16, 7},  {0x1c, 8},  {0x20, 9},  {0x1f, 9},  {0xd, 10},  {0x22, 11},
    {0x53, 12}, {0x55, 12}, {0xb, 5},   {0x15, 7},  {0x1e, 9},  {0xc, 10},  {0x56, 12},
    {0x11, 6},  {0x1b, 8},  {0x1d, 9},  {0xb, 10},  {0x10, 6},  {0x22, 9},  {0xa, 10},
    {0xd, 6},   {0x1c, 9},  {0x8, 10},  {0x12, 7},  {0x1b, 9},  {0x54, 12}, {0x14, 7},
    {0x1a, 9},  {0x57, 12}, {0x19, 8},  {0x9, 10},  {0x18, 8},  {0x23, 11}, {0x17, 8},
    {0x19, 9},  {0x18, 9},  {0x7, 10},  {0x58, 12}, {0x7, 4},   {0xc, 6},   {0x16, 8},
    {0x17, 9},  {0x6, 10},  {0x5, 11},  {0x4, 11},  {0x59, 12}, {0xf, 6},   {0x16, 9},
    {0x5, 10},  {0xe, 6},   {0x4, 10},  {0x11, 7},  {0x24, 11}, {0x10, 7},  {0x25, 11},
    {0x13, 7},  {0x5a, 12}, {0x15, 8},  {0x5b, 12}, {0x14, 8},  {0x13, 8},  {0x1a, 8},
    {0x15, 9},  {0x14, 9},  {0x13, 9},  {0x12, 9},  {0x11, 9},  {0x26, 11}, {0x27, 11},
    {0x5c, 12}, {0x5d, 12}, {0x5e, 12}, {0x5f, 12}, {0x3, 7}};
// Run of each of the first 102 intra codes, in the order of kIntraCodes.
const uint8_t kIntraRun[102] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2,  2,  3,  3,  3,  3,  4,  4,  4,  5,  5,  5,
    6, 6, 6, 7, 7, 7, 8, 8, 9, 9, 10, 11, 12, 13, 14, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1,
    2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
// Level of each of those intra codes; the largest is 27, which stays below the 64 entries that
// maxRun is indexed by.
const uint8_t kIntraLevel[102] = {
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
    27, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2, 3, 4, 5, 1, 2, 3, 4, 1, 2, 3, 1, 2, 3,
    1, 2, 3, 1, 2, 3, 1, 2, 1, 2, 1, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3,
    1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
// Intra entries from index 67 on carry last = 1.
const int kIntraLastStart = 67;

// Writes e, with its length set, into every slot of an nBits-wide lookup table whose top nLen bits
// equal nCode. Indexing by the next nBits of the stream then finds the entry whatever bits follow
// the code. For nBits 12, code 0x2 and length 2, the slots are 2048..3071 (first 2 << 10, count 1
// << 10). nLen must not exceed nBits. Slots that no code covers keep len 0.
void Fill(Mpeg4VlcEntry* pTab, int nBits, uint32_t nCode, int nLen, Mpeg4VlcEntry e)
{
    e.len = static_cast<uint8_t>(nLen);
    const uint32_t first = nCode << (nBits - nLen);
    const uint32_t n = 1u << (nBits - nLen);
    for (uint32_t i = 0; i < n; ++i)
        pTab[first + i] = e;
}

// Builds the 12-bit coefficient table nIntra (0 inter, 1 intra). From the same 102 entries it also
// keeps the largest level for each last and run, and the largest run for each last and level; the
// writer's escape forms subtract these.
void BuildCoefTable(Mpeg4Tables& t, int nIntra, const CodeDef* pCodes, const uint8_t* pRun,
                    const uint8_t* pLevel, int nLastStart)
{
    for (int i = 0; i < 102; ++i) {
        Mpeg4VlcEntry e{};
        // The tables list every last = 0 code before the last = 1 codes, so one split index
        // decides the flag.
        e.last = i >= nLastStart ? 1 : 0;
        e.run = pRun[i];
        e.value = static_cast<int8_t>(pLevel[i]);
        Fill(t.tcoef[nIntra], 12, pCodes[i].code, pCodes[i].len, e);
        // maxLevel starts at zero, so a run with no code of its own keeps 0. Example: inter
        // entries 0..11 have run 0, last 0 and levels 1..12, so maxLevel[0][0][0] ends at 12.
        uint8_t& ml = t.maxLevel[nIntra][e.last][e.run];
        if (pLevel[i] > ml)
            ml = pLevel[i];
        // Indexed by level here, not by run: for inter last 0 the level 2 codes reach run 10, so
        // maxRun[0][0][2] ends at 10.
        uint8_t& mr = t.maxRun[nIntra][e.last][pLevel[i]];
        if (pRun[i] > mr)
            mr = pRun[i];
    }
    // The escape entry is marked by run 64, with last and value left at 0; Fill gives it its
    // length like any other code.
    Mpeg4VlcEntry esc{};
    esc.run = 64;
    Fill(t.tcoef[nIntra], 12, pCodes[102].code, pCodes[102].len, esc);
}

// Fills one table set. Zeroing it first makes len 0 mean "no code" in every slot the loops below
// leave untouched.
Mpeg4Tables* BuildTables()
{
    // Static storage: the tables outlive the call. GetMpeg4Tables calls this only once.
    static Mpeg4Tables t;
    std::memset(&t, 0, sizeof(t));
    BuildCoefTable(t, 0, kInterCodes, kInterRun, kInterLevel, kInterLastStart);
    BuildCoefTable(t, 1, kIntraCodes, kIntraRun, kIntraLevel, kIntraLastStart);

    // An entry carrying only a value; Fill sets its length.
    auto val = [](int v) {
        Mpeg4VlcEntry e{};
        e.value = static_cast<int8_t>(v);
        return e;
    };
    // MCBPC of I-VOPs: value = type << 2 | cbpc; 0x7F stuffing.
    const CodeDef iCodes[9] = {{1, 1}, {1, 3}, {2, 3}, {3, 3}, {1, 4}, {1, 6}, {2, 6}, {3, 6}, {1, 9}};
    // The first eight codes are four with type 3 and cbpc 0..3, then four with type 4. For
    // example, i = 5 gives 4 << 2 | 1 = 17. The loop covers only eight rows; the stuffing code is
    // filled on its own below.
    for (int i = 0; i < 8; ++i)
        Fill(t.mcbpcI, 9, iCodes[i].code, iCodes[i].len, val(((i < 4 ? 3 : 4) << 2) | (i & 3)));
    // Stuffing gets the value 0x7F, which ReadMcbpc skips before reading again.
    Fill(t.mcbpcI, 9, 1, 9, val(0x7F));
    // MCBPC of P-VOPs: by type 0 inter, 1 inter+q, 2 four vectors, 3 intra, 4 intra+q.
    const CodeDef pCodes[5][4] = {
        {{1, 1}, {3, 4}, {2, 4}, {5, 6}},
        {{3, 3}, {7, 7}, {6, 7}, {5, 9}},
        {{2, 3}, {5, 7}, {4, 7}, {5, 8}},
        {{3, 5}, {4, 8}, {3, 8}, {3, 7}},
        {{4, 6}, {4, 9}, {3, 9}, {2, 9}},
    };
    // Twenty codes, with value type << 2 | cbpc, so the values run 0..19.
    for (int type = 0; type < 5; ++type)
        for (int c = 0; c < 4; ++c)
            Fill(t.mcbpcP, 9, pCodes[type][c].code, pCodes[type][c].len, val((type << 2) | c));
    // P-VOP stuffing is handled the same way; after it ReadMcbpc may read the not-coded bit.
    Fill(t.mcbpcP, 9, 1, 9, val(0x7F));
    // CBPY by value (intra reading).
    const CodeDef cbpy[16] = {{3, 4}, {5, 5}, {4, 5}, {9, 4},  {3, 5}, {7, 4}, {2, 6}, {11, 4},
                              {2, 5}, {3, 6}, {5, 4}, {10, 4}, {4, 4}, {8, 4}, {6, 4}, {3, 2}};
    // The index is the cbpy value as an intra macroblock reads it; ReadCbp XORs it with 15 for
    // inter macroblocks.
    for (int i = 0; i < 16; ++i)
        Fill(t.cbpy, 6, cbpy[i].code, cbpy[i].len, val(i));
    // Motion vector differences by |motion_code| (sign bit follows, not in the code).
    const CodeDef mvd[33] = {{1, 1},   {1, 2},   {1, 3},   {1, 4},   {3, 6},   {5, 7},   {4, 7},
                             {3, 7},   {11, 9},  {10, 9},  {9, 9},   {17, 10}, {16, 10}, {15, 10},
                             {14, 10}, {13, 10}, {12, 10}, {11, 10}, {10, 10}, {9, 10},  {8, 10},
                             {7, 10},  {6, 10},  {5, 10},  {4, 10},  {7, 11},  {6, 11},  {5, 11},
                             {4, 11},  {3, 11},  {2, 11},  {3, 12},  {2, 12}};
    // The entry value is |motion_code|, 0..32. The sign bit and any residual bits are read apart
    // from this table.
    for (int i = 0; i < 33; ++i)
        Fill(t.mvd, 12, mvd[i].code, mvd[i].len, val(i));
    // dct_dc_size.
    const CodeDef lum[13] = {{3, 3}, {3, 2}, {2, 2}, {2, 3},  {1, 3},  {1, 4}, {1, 5},
                             {1, 6}, {1, 7}, {1, 8}, {1, 9}, {1, 10}, {1, 11}};
    const CodeDef chrom[13] = {{3, 2}, {2, 2}, {1, 2}, {1, 3},  {1, 4},  {1, 5}, {1, 6},
                               {1, 7}, {1, 8}, {1, 9}, {1, 10}, {1, 11}, {1, 12}};
    // dct_dc_size 0..12. The longest code, 12 bits for chroma size 12, just fills the 12-bit
    // index.
    for (int i = 0; i < 13; ++i) {
        Fill(t.dcLum, 12, lum[i].code, lum[i].len, val(i));
        Fill(t.dcChrom, 12, chrom[i].code, chrom[i].len, val(i));
    }
    return &t;
}

} // namespace

const Mpeg4Tables& GetMpeg4Tables()
{
    // The function-local static is built on the first call, thread-safely under C++11 rules, and
    // every later call returns the same tables.
    static const Mpeg4Tables* s_pTables = BuildTables();
    return *s_pTables;
}
