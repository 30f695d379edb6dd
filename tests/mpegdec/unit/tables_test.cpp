/*
 * Checks the tables returned by GetMpeg4Tables against hand-written bit strings. Each table is
 * indexed by a code read left-aligned into a fixed width, so the index a code selects must hold
 * that code's length and decoded fields, and an index that starts no code holds length 0. Further
 * tests check the escape limits, that the three scan orders are permutations, and spot values of
 * Mpeg4DcScaler. Each test fetches the tables itself and shares no state.
 */
#include <gtest/gtest.h>

#include <string>

#include "mpegdec/mpeg4reader.h"

namespace {

// Turns a string of '0' and '1' characters into the table index it selects. For example, "110" at
// width 12 gives 0b110000000000 = 3072; any character other than '1' counts as 0.
uint32_t Index(const std::string& bits, int width)
{
    uint32_t v = 0;
    for (int i = 0; i < width; ++i)
        v = (v << 1) | (i < static_cast<int>(bits.size()) && bits[i] == '1' ? 1u : 0u);
    return v;
}

TEST(CoefficientTables, CodesOfTheStandard)
{
    // {intra, code, last, run, level}; levels without the sign bit.
    struct Case {
        int intra;
        const char* code;
        int last, run, level;
    };
    const Case cases[] = {
        {0, "10", 0, 0, 1},          {0, "110", 0, 1, 1},        {0, "1111", 0, 0, 2},
        {0, "0111", 1, 0, 1},        {0, "00000000110", 0, 0, 11}, {0, "000011001", 1, 0, 2},
        {0, "000001010000", 0, 1, 6}, {1, "10", 0, 0, 1},        {1, "110", 0, 0, 2},
        {1, "0111", 1, 0, 1},        {1, "1110", 0, 1, 1},       {1, "000001010010", 0, 0, 27},
        {1, "00000000100", 1, 0, 7}, {1, "000001011111", 1, 20, 1},
    };
    const Mpeg4Tables& t = GetMpeg4Tables();
    for (const Case& c : cases) {
        // The first subscript picks the table by Case.intra; every code is padded to 12 bits, and
        // the entry must still report the code's own length.
        const Mpeg4VlcEntry& e = t.tcoef[c.intra][Index(c.code, 12)];
        EXPECT_EQ(e.len, std::string(c.code).size()) << c.code;
        EXPECT_EQ(e.last, c.last) << c.code;
        EXPECT_EQ(e.run, c.run) << c.code;
        EXPECT_EQ(e.value, c.level) << c.code;
    }
    // The 7-bit escape prefix leads to an entry with run 64, one past the last position of a
    // 64-coefficient block, in both tables.
    EXPECT_EQ(t.tcoef[0][Index("0000011", 12)].run, 64); // escape
    EXPECT_EQ(t.tcoef[1][Index("0000011", 12)].run, 64);
    // Twelve zero bits start no code, so index 0 holds length 0.
    EXPECT_EQ(t.tcoef[0][0].len, 0);                     // no such code
}

TEST(CoefficientTables, EscapeLimitsFollowTheTables)
{
    const Mpeg4Tables& t = GetMpeg4Tables();
    // maxLevel reads as [intra][last][run] and maxRun as [intra][last][level], matching the code
    // table above. For example, intra level 27 exists only at run 0, so maxRun[1][0][27] is 0.
    EXPECT_EQ(t.maxLevel[0][0][0], 12);
    EXPECT_EQ(t.maxLevel[0][1][0], 3);
    EXPECT_EQ(t.maxLevel[1][0][0], 27);
    EXPECT_EQ(t.maxLevel[1][1][0], 8);
    EXPECT_EQ(t.maxLevel[1][0][14], 1);
    EXPECT_EQ(t.maxRun[0][0][1], 26);
    EXPECT_EQ(t.maxRun[0][1][1], 40);
    EXPECT_EQ(t.maxRun[1][0][1], 14);
    EXPECT_EQ(t.maxRun[1][1][1], 20);
    EXPECT_EQ(t.maxRun[1][0][27], 0);
}

TEST(HeaderTables, MacroblockCodes)
{
    const Mpeg4Tables& t = GetMpeg4Tables();
    struct Case {
        const Mpeg4VlcEntry* table;
        int width;
        const char* code;
        int value; // -1: not a code
    };
    // Each case names the table and the width it is indexed by (9 for mcbpc, 6 for cbpy, 12 for
    // mvd and the DC tables); value -1 means the padded index must hold length 0.
    const Case cases[] = {
        {t.mcbpcI, 9, "1", 3 << 2},          {t.mcbpcI, 9, "011", (3 << 2) | 3},
        {t.mcbpcI, 9, "000011", (4 << 2) | 3}, {t.mcbpcI, 9, "000000001", 0x7F},
        {t.mcbpcI, 9, "000000000", -1},      {t.mcbpcI, 9, "000000100", -1},
        {t.mcbpcP, 9, "1", 0},               {t.mcbpcP, 9, "000101", 3},
        {t.mcbpcP, 9, "010", 2 << 2},        {t.mcbpcP, 9, "00000101", (2 << 2) | 3},
        {t.mcbpcP, 9, "00011", 3 << 2},      {t.mcbpcP, 9, "000000010", (4 << 2) | 3},
        {t.mcbpcP, 9, "000000001", 0x7F},    {t.mcbpcP, 9, "000000000", -1},
        {t.cbpy, 6, "11", 15},               {t.cbpy, 6, "0011", 0},
        {t.cbpy, 6, "000010", 6},            {t.cbpy, 6, "000001", -1},
        {t.mvd, 12, "1", 0},                 {t.mvd, 12, "0001", 3},
        {t.mvd, 12, "000000000010", 32},     {t.mvd, 12, "000000000000", -1},
        {t.dcLum, 12, "011", 0},             {t.dcLum, 12, "00000000001", 12},
        {t.dcChrom, 12, "11", 0},            {t.dcChrom, 12, "000000000001", 12},
        {t.dcChrom, 12, "000000000000", -1},
    };
    for (const Case& c : cases) {
        // This is the same left-aligned lookup as for the coefficient tables, at each table's own
        // width.
        const Mpeg4VlcEntry& e = c.table[Index(c.code, c.width)];
        if (c.value < 0) {
            EXPECT_EQ(e.len, 0) << c.code;
        } else {
            EXPECT_EQ(e.len, std::string(c.code).size()) << c.code;
            EXPECT_EQ(e.value, c.value) << c.code;
        }
    }
}

TEST(ScanTables, AreFullPermutations)
{
    // Each scan must hold each of 0..63 exactly once, so mapping scan positions to block positions
    // neither drops nor repeats a coefficient.
    for (const uint8_t* scan : {g_mpegZigzag, g_mpegAltHorizontal, g_mpegAltVertical}) {
        bool seen[64] = {};
        for (int i = 0; i < 64; ++i) {
            ASSERT_LT(scan[i], 64);
            EXPECT_FALSE(seen[scan[i]]);
            seen[scan[i]] = true;
        }
    }
    // The two alternate scans are transposes of each other.
    for (int i = 0; i < 64; ++i) {
        const int v = g_mpegAltVertical[i];
        // For v = row*8+col, (v%8)*8+v/8 swaps row and column. For example, v = 10 (row 1, col 2)
        // becomes 17 (row 2, col 1).
        EXPECT_EQ(g_mpegAltHorizontal[i], (v % 8) * 8 + v / 8);
    }
}

TEST(DcScaler, ValuesOfTheStandard)
{
    // These are spot values at quantisers 4 to 31 for both settings of the second argument; only
    // these points are checked.
    EXPECT_EQ(Mpeg4DcScaler(4, true), 8);
    EXPECT_EQ(Mpeg4DcScaler(5, true), 10);
    EXPECT_EQ(Mpeg4DcScaler(9, true), 17);
    EXPECT_EQ(Mpeg4DcScaler(31, true), 46);
    EXPECT_EQ(Mpeg4DcScaler(5, false), 9);
    EXPECT_EQ(Mpeg4DcScaler(24, false), 18);
    EXPECT_EQ(Mpeg4DcScaler(31, false), 25);
}

} // namespace
