// KDTime conversions, its text form and time ranges.
#include <gtest/gtest.h>

#include "recording/kdtime.h"
#include "tests/recording/types/systime_builder.h"

namespace {

// One row of the conversion table; `what` names the row in failure messages.
struct ConversionCase {
    const char* what;
    SYSTEMTIME st;
    // A rejected input and the epoch itself both give 0, so this table cannot tell them apart by
    // value alone.
    KDTime expected;  // 0: rejected
};

TEST(KDTime, ConversionTable)
{
    // KDTime counts milliseconds from 1970-01-01. The 1601 row is -11644473600 s × 1000, and the
    // valid span ends at 30827-12-31 23:59:59.999. Invalid dates such as 29 February 2100 (2100 is
    // not a leap year), month 13, year 0 and an all-zero struct all come back as 0.
    const ConversionCase cases[] = {
        {"epoch", St(1970, 1, 1), 0},
        {"one ms after the epoch", St(1970, 1, 1, 0, 0, 0, 1), 1},
        {"1601 limit", St(1601, 1, 1), -11644473600000LL},
        {"before 1601", St(1600, 12, 31, 23, 59, 59), 0},
        {"30827 limit", St(30827, 12, 31, 23, 59, 59, 999), 910670515199999LL},
        {"after 30827", St(30828, 1, 1), 0},
        {"29 February 2100", St(2100, 2, 29), 0},
        {"29 February 2000", St(2000, 2, 29), 951782400000LL},
        {"month 13", St(2009, 13, 1), 0},
        {"year 0", St(0, 1, 1), 0},
        {"all zero", SYSTEMTIME{}, 0},
        {"a recording time", St(2009, 3, 5, 7, 8, 9, 999), 1236236889999LL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemTimeToKDTime(&c.st), c.expected) << c.what;
}

TEST(KDTime, FileTimeConversions)
{
    FILETIME ft{};
    // The call returns the pointer it was given, and a null pointer comes back as null. The epoch
    // lands on the FILETIME offset 116444736000000000, counted in 100 ns units from 1601.
    EXPECT_EQ(KDTimeToFileTime(0, &ft), &ft);
    EXPECT_EQ(FileTimeToU64(ft), 116444736000000000ull);
    EXPECT_EQ(FileTimeToKDTime(&ft), 0);
    EXPECT_EQ(KDTimeToFileTime(0, nullptr), nullptr);
    // Sub-millisecond units are cut off.
    ft = U64ToFileTime(116444736000000000ull + 19999);
    // 19999 units are 1.9999 ms, which truncates to 1 rather than rounding to 2.
    EXPECT_EQ(FileTimeToKDTime(&ft), 1);
    ft = U64ToFileTime(0);
    // FILETIME 0 is 1601-01-01, the lowest KDTime the table accepts.
    EXPECT_EQ(FileTimeToKDTime(&ft), -11644473600000LL);
}

TEST(KDTime, SystemTimeRoundTrip)
{
    const SYSTEMTIME in = St(2009, 3, 5, 23, 50, 0, 123);
    const KDTime t = SystemTimeToKDTime(&in);
    SYSTEMTIME out{};
    // A Thursday gives wDayOfWeek 4, with Sunday as 0.
    ASSERT_TRUE(KDTimeToSystemTime(t, &out));
    EXPECT_EQ(out.wYear, 2009);
    EXPECT_EQ(out.wMonth, 3);
    EXPECT_EQ(out.wDay, 5);
    EXPECT_EQ(out.wHour, 23);
    EXPECT_EQ(out.wMinute, 50);
    EXPECT_EQ(out.wMilliseconds, 123);
    EXPECT_EQ(out.wDayOfWeek, 4);  // a Thursday

    // Before 1601 there is no SYSTEMTIME: zeroed, never garbage.
    out = St(1, 1, 1);
    // This is one millisecond before the 1601 limit. `out` was filled with a valid date first, so
    // the zero year proves the failure path clears it.
    EXPECT_FALSE(KDTimeToSystemTime(-11644473600001LL, &out));
    EXPECT_EQ(out.wYear, 0);
    // Both extremes lie far outside the 1601..30827 span.
    EXPECT_FALSE(KDTimeToSystemTime(INT64_MAX, &out));
    EXPECT_FALSE(KDTimeToSystemTime(INT64_MIN, &out));
}

TEST(KDTime, Format)
{
    const SYSTEMTIME st = St(2009, 3, 5, 7, 8, 9, 999);
    const KDTime t = SystemTimeToKDTime(&st);
    std::string s;
    // The text is MM/DD/YYYY HH:MM:SS. The 999 ms are dropped, not rounded into the next second.
    // The call returns the string's buffer and also fills `s`.
    EXPECT_STREQ(FormatKDTime(t, s), "03/05/2009 07:08:09");
    EXPECT_EQ(s, "03/05/2009 07:08:09");
    EXPECT_STREQ(FormatKDTime(0, s), "01/01/1970 00:00:00");
    // An unconvertible time formats the zeroed SYSTEMTIME, hence the one-digit year 0.
    EXPECT_STREQ(FormatKDTime(INT64_MIN, s), "00/00/0 00:00:00");

    char buf[32];
    EXPECT_STREQ(FormatKDTimeBuf(t, buf, sizeof buf), "03/05/2009 07:08:09");
    char small[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
    // At most size − 1 characters are written before the terminator, so a size of 6 keeps 5
    // characters and a size of 1 keeps none.
    EXPECT_STREQ(FormatKDTimeBuf(t, small, 6), "03/05");
    char one[1] = {'x'};
    EXPECT_STREQ(FormatKDTimeBuf(t, one, 1), "");
    EXPECT_EQ(FormatKDTimeBuf(t, nullptr, 10), nullptr);

    // Adding 3600 s adds 3600000 ms, so the end is 08:08:09.
    CKDTimeRange r(t, AddSecondsToKDTime(t, 3600));
    // The 32-byte buffer holds 31 characters: 19 for the start, 3 for " ~ " and 9 of the end.
    EXPECT_STREQ(r.Format(buf, sizeof buf), "03/05/2009 07:08:09 ~ 03/05/200");
    char big[64];
    EXPECT_STREQ(r.Format(big, sizeof big), "03/05/2009 07:08:09 ~ 03/05/2009 08:08:09");
    EXPECT_STREQ(r.FormatStart(s), "03/05/2009 07:08:09");
}

TEST(KDTime, AddSeconds)
{
    // Seconds are scaled by 1000: 1000 + 86400 × 1000 = 86401000, and 1000 − 1 × 1000 = 0.
    EXPECT_EQ(AddSecondsToKDTime(1000, 86400), 86401000);
    EXPECT_EQ(AddSecondsToKDTime(1000, -1), 0);
}

struct AdjacentCase {
    // `a` and `b` are the two ranges tested against each other.
    CKDTimeRange a, b;
    bool adjacent;
};

TEST(KDTimeRange, AdjacencyTableBothWays)
{
    // Ranges are adjacent when they do not overlap and the gap between them is 0 to 60000 ms
    // inclusive. Equal and contained ranges count as overlapping.
    const AdjacentCase cases[] = {
        {{0, 1000}, {1000, 2000}, true},     // touching: gap 0
        {{0, 1000}, {61000, 62000}, true},   // gap 60000
        {{0, 1000}, {61001, 62000}, false},  // gap 60001
        {{0, 1000}, {500, 2000}, false},     // overlap
        {{0, 1000}, {0, 1000}, false},       // same range overlaps
        {{100, 200}, {0, 5000}, false},      // contained
        {{5000, 0}, {1000, 3000}, true},     // ends as stored: the point's end 0 lies 1000 before
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.IsAdjacent(c.b), c.adjacent) << c.a.m_llStart << ".." << c.a.m_llEnd << " vs " << c.b.m_llStart
                                                   << ".." << c.b.m_llEnd;
        // Each row is also checked with its two ranges swapped, so the result must not depend on
        // argument order.
        EXPECT_EQ(c.b.IsAdjacent(c.a), c.adjacent) << "swapped: " << c.b.m_llStart << ".." << c.b.m_llEnd;
    }
}

TEST(KDTimeRange, Union)
{
    CKDTimeRange r;
    // A default range is empty, so the union adopts the other range whole and reports true.
    EXPECT_TRUE(r.Union(CKDTimeRange(5, 9)));
    EXPECT_EQ(r, CKDTimeRange(5, 9));

    r.Set(0, 1000);
    // Union always widens to cover both ranges. Its result only tells whether they were adjacent.
    EXPECT_FALSE(r.Union(CKDTimeRange(500, 2000)));  // overlap: grows, not adjacent
    EXPECT_EQ(r, CKDTimeRange(0, 2000));

    r.Set(1000, 2000);
    EXPECT_TRUE(r.Union(CKDTimeRange(2000, 3000)));
    EXPECT_EQ(r, CKDTimeRange(1000, 3000));

    r.Set(100000, 200000);
    EXPECT_FALSE(r.Union(CKDTimeRange(0, 10)));  // far away: grows anyway
    EXPECT_EQ(r, CKDTimeRange(0, 200000));

    // A {0, 0} file pulls a non-empty range's start to 0.
    r.Set(5000, 6000);
    // The start becomes the smaller of the two starts even though {0, 0} holds no time.
    r.Union(CKDTimeRange(0, 0));
    EXPECT_EQ(r, CKDTimeRange(0, 6000));
}

TEST(KDTimeRange, Overlaps)
{
    const CKDTimeRange r(2000, 3000);
    // Ranges are half-open: touching at 2000 or at 3000 does not overlap, one millisecond more
    // does.
    EXPECT_FALSE(r.Overlaps(1000, 2000));
    EXPECT_TRUE(r.Overlaps(1000, 2001));
    EXPECT_FALSE(r.Overlaps(3000, 4000));
    EXPECT_TRUE(r.Overlaps(2999, 4000));
    EXPECT_TRUE(r.Overlaps(0, 10000));
}

TEST(KDTimeRange, CompareModes)
{
    // The point has end 0, below its own start.
    const CKDTimeRange point(5000, 0);
    const CKDTimeRange full(1000, 3000);
    // These numbers fit the point's start against the full range's end, 5000 − 3000 = 2000, and
    // the negative of that when swapped.
    EXPECT_EQ(CompareTimeRanges(point, full, 2), 2000);
    EXPECT_EQ(CompareTimeRanges(full, point, 2), -2000);
    // In mode 1 the swap is not a simple negation: 4000 one way, −2000 the other.
    EXPECT_EQ(CompareTimeRanges(point, full, 1), 4000);
    EXPECT_EQ(CompareTimeRanges(full, point, 1), -2000);
    // Mode 0, and the unlisted mode 7, give 5000 − 1000 = ±4000, the difference of the starts.
    EXPECT_EQ(CompareTimeRanges(point, full, 0), 4000);
    EXPECT_EQ(CompareTimeRanges(full, point, 7), -4000);
    // The member form gives the same result as the free function for the same mode.
    EXPECT_EQ(full.Compare(point, 2), -2000);
    // Extreme values wrap instead of overflowing.
    EXPECT_EQ(CompareTimeRanges(CKDTimeRange(INT64_MIN, 0), CKDTimeRange(1, 0), 0), INT64_MAX);
}

}  // namespace
