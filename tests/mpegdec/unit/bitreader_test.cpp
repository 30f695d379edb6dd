/*
 * Tests MpegBitReader over exact-size heap copies, so AddressSanitizer flags any read past the
 * given length. The cases cover reading fields across byte boundaries, peeking without moving the
 * position, and reads past the end that give zeros and keep counting. They also cover stuffing and
 * byte alignment, the search for the next 00 00 01 prefix, and seeks beyond the data, which clamp
 * to the end.
 */
#include <gtest/gtest.h>

#include <memory>

#include "mpegdec/mpegbitreader.h"

namespace {

// Exact-size heap copy, so AddressSanitizer sees any read past the data.
std::unique_ptr<uint8_t[]> Heap(std::initializer_list<uint8_t> bytes)
{
    auto p = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), p.get());
    return p;
}

TEST(BitReader, ReadsFieldsAcrossBytes)
{
    auto d = Heap({0x00, 0x00, 0x01, 0xB6, 0x5A, 0xF0, 0x0F, 0x12, 0x34, 0x56, 0x78});
    MpegBitReader b;
    b.Begin(d.get(), 11);
    // Peek leaves the position alone: the following Read(32) still starts at bit 0 and gets the
    // whole start code.
    EXPECT_EQ(b.Peek(24), 1u);
    EXPECT_EQ(b.Read(32), 0x000001B6u);
    // 0x5A is 0101 1010, so two bits give 01 = 1 and the next five give 01101 = 0x0D, ending at 32
    // + 7 = 39.
    EXPECT_EQ(b.Read(2), 1u);
    EXPECT_EQ(b.Read(5), 0x0Du);
    EXPECT_EQ(b.BitPos(), 39u);
    // The last 0 bit of 0x5A followed by 1111 0000 gives 0xF0 and reaches bit 48, leaving
    // 0x0F123456 and then one byte (8 bits).
    EXPECT_EQ(b.Read(9), 0xF0u);
    EXPECT_EQ(b.Read(32), 0x0F123456u);
    EXPECT_EQ(b.BitsLeft(), 8u);
}

TEST(BitReader, PastTheEndGivesZerosAndCountsOn)
{
    auto d = Heap({0xFF, 0xFF});
    MpegBitReader b;
    b.Begin(d.get(), 2);
    EXPECT_EQ(b.Read(12), 0xFFFu);
    // Only the last four 1 bits of 0xFF remain; the eight bits past the end read as zeros, giving
    // 0xF00, while BitPos still advances to 24.
    EXPECT_EQ(b.Read(12), 0xF00u);
    EXPECT_TRUE(b.Overrun());
    EXPECT_EQ(b.BitPos(), 24u);
    b.SkipLong(1000);
    EXPECT_EQ(b.Read(32), 0u);
    // After skipping far past the end, BitsLeft stays at 0 rather than wrapping round.
    EXPECT_EQ(b.BitsLeft(), 0u);
}

TEST(BitReader, EmptyDataReadsNothing)
{
    MpegBitReader b;
    b.Begin(nullptr, 0);
    EXPECT_EQ(b.Read(24), 0u);
    EXPECT_FALSE(b.NextStartCode());
}

TEST(BitReader, AlignmentAndStuffing)
{
    struct Case {
        int skip;         // bits consumed before
        uint8_t next;     // byte after the first
        uint64_t expect;  // position after SkipStuffing
    };
    // Each case's data is 00, next, 00 00 01; e.g. skip 11 leaves the last five bits of 0x0F, 0
    // 1111, which form stuffing up to bit 16.
    const Case cases[] = {
        {8, 0x7F, 16},  // aligned: a whole stuffing byte
        {8, 0x00, 8},   // aligned, no stuffing: nothing consumed
        {11, 0x0F, 16}, // 0 1111 after 3 bits
        {13, 0xFF, 16}, // 3 bits of 1 without the leading 0: just aligned
    };
    for (const Case& c : cases) {
        auto d = Heap({0x00, c.next, 0x00, 0x00, 0x01});
        MpegBitReader b;
        b.Begin(d.get(), 5);
        b.Skip(c.skip);
        b.SkipStuffing();
        EXPECT_EQ(b.BitPos(), c.expect) << c.skip << " " << int(c.next);
    }
    auto d = Heap({0xAA, 0xBB});
    MpegBitReader b;
    b.Begin(d.get(), 2);
    b.Skip(8);
    b.AlignToByte();
    EXPECT_EQ(b.BitPos(), 8u);
}

TEST(BitReader, NextStartCodeStopsAtThePrefixOrTheEnd)
{
    // The three leading zeros before 01 are 00 00 00 01; the prefix found starts at byte 2 (bit
    // 16), not byte 1.
    auto d = Heap({0x12, 0x00, 0x00, 0x00, 0x01, 0xB6, 0x00});
    MpegBitReader b;
    b.Begin(d.get(), 7);
    b.Skip(3);
    EXPECT_TRUE(b.NextStartCode());
    EXPECT_EQ(b.BitPos(), 16u);
    EXPECT_TRUE(b.AtStartCode());
    b.Skip(8);
    // With no later prefix the search ends at the end of the 7 bytes, bit 56, and reports false.
    EXPECT_FALSE(b.NextStartCode());
    EXPECT_EQ(b.BitPos(), 56u);
}

TEST(BitReader, SeekLandsOnAnyBit)
{
    auto d = Heap({0x81, 0x42, 0x24, 0x18});
    MpegBitReader b;
    b.Begin(d.get(), 4);
    b.Seek(7);
    // Bit 7 of 0x81 is 1 and bit 0 of 0x42 is 0, so the two bits read as binary 10 = 2.
    EXPECT_EQ(b.Read(2), 2u); // bit 7 of 0x81 and bit 0 of 0x42
    b.Seek(100);
    EXPECT_EQ(b.BitPos(), 32u);
}

} // namespace
