// Civil-date conversions of SYSTEMTIME and FILETIME.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/core/systime.h"
#include "tests/recording/types/systime_builder.h"

namespace {

struct ValidityCase {
    SYSTEMTIME st;
    bool valid;
};

TEST(SysTime, ValidityRules)
{
    // The valid span runs from 1601-01-01 00:00:00.000 through 30827-12-31 23:59:59.999. Each
    // field has its own range, and the day limit depends on the month and the leap year: 2000 and
    // 2024 leap, 2100 and 2023 not.
    const ValidityCase cases[] = {
        {St(1601, 1, 1), true},
        {St(1600, 12, 31, 23, 59, 59, 999), false},
        {St(30827, 12, 31, 23, 59, 59, 999), true},
        {St(30828, 1, 1), false},
        {St(0, 1, 1), false},
        {St(2009, 0, 1), false},
        {St(2009, 13, 1), false},
        {St(2009, 1, 0), false},
        {St(2100, 2, 29), false},  // 2100 is not a leap year
        {St(2000, 2, 29), true},   // 2000 is
        {St(2024, 2, 29), true},
        {St(2023, 2, 29), false},
        {St(2009, 4, 31), false},
        {St(2009, 2, 30), false},
        {St(2009, 1, 1, 24), false},
        {St(2009, 1, 1, 0, 60), false},
        {St(2009, 1, 1, 0, 0, 60), false},
        {St(2009, 1, 1, 0, 0, 0, 1000), false},
    };
    for (const auto& c : cases) {
        // The output is pre-filled with a pattern so a failed call can be shown to leave it
        // untouched.
        FILETIME ft{0xAAAAAAAAu, 0xAAAAAAAAu};
        EXPECT_EQ(SystemTimeToFileTime(&c.st, &ft), c.valid)
            << c.st.wYear << "-" << c.st.wMonth << "-" << c.st.wDay << " " << c.st.wHour << ":" << c.st.wMinute
            << ":" << c.st.wSecond << "." << c.st.wMilliseconds;
        if (!c.valid) {
            EXPECT_EQ(FileTimeToU64(ft), 0xAAAAAAAAAAAAAAAAull) << "nothing written on failure";
        }
    }
}

TEST(SysTime, KnownFileTimes)
{
    FILETIME ft{};
    SYSTEMTIME st = St(1601, 1, 1);
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    // FILETIME counts 100 ns units from 1601-01-01, so that date is 0.
    EXPECT_EQ(FileTimeToU64(ft), 0u);
    st = St(1970, 1, 1);
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    EXPECT_EQ(FileTimeToU64(ft), FILETIME_UNIX_EPOCH);
    st = St(1970, 1, 1, 0, 0, 0, 1);
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    // One millisecond is 10000 units.
    EXPECT_EQ(FileTimeToU64(ft), FILETIME_UNIX_EPOCH + 10000);
}

TEST(SysTime, RoundTripAgreesWithTheCLibrary)
{
    // Every day boundary of a few spread-out years, checked against timegm.
    for (int year : {1601, 1899, 1900, 1970, 1999, 2000, 2038, 2100, 2400, 9999}) {
        for (int month = 1; month <= 12; ++month) {
            // DaysInMonth sets the loop bound, so 29 February is covered in leap years such as
            // 2000 and 2400.
            for (int day = 1; day <= DaysInMonth(year, month); ++day) {
                SYSTEMTIME st = St(year, month, day, 13, 14, 15, 16);
                FILETIME ft{};
                ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
                struct tm tmv {};
                tmv.tm_year = year - 1900;
                tmv.tm_mon = month - 1;
                tmv.tm_mday = day;
                tmv.tm_hour = 13;
                tmv.tm_min = 14;
                tmv.tm_sec = 15;
                // timegm reads the struct as UTC. The milliseconds have no field there and are
                // added below.
                const int64_t unixSec = static_cast<int64_t>(timegm(&tmv));
                EXPECT_EQ(static_cast<int64_t>(FileTimeToU64(ft)),
                          (unixSec * 1000 + 16) * 10000 + static_cast<int64_t>(FILETIME_UNIX_EPOCH));
                SYSTEMTIME back{};
                ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
                EXPECT_EQ(back.wYear, st.wYear);
                EXPECT_EQ(back.wMonth, st.wMonth);
                EXPECT_EQ(back.wDay, st.wDay);
                EXPECT_EQ(back.wHour, 13);
                EXPECT_EQ(back.wMinute, 14);
                EXPECT_EQ(back.wSecond, 15);
                EXPECT_EQ(back.wMilliseconds, 16);
                // Both count weekdays from Sunday as 0.
                EXPECT_EQ(back.wDayOfWeek, tmv.tm_wday);
            }
        }
    }
}

TEST(SysTime, FileTimeLimits)
{
    SYSTEMTIME st{};
    // The largest signed value converts even though its year, 30828, is rejected in the other
    // direction.
    FILETIME ft = U64ToFileTime(0x7FFFFFFFFFFFFFFFull);
    EXPECT_TRUE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(st.wYear, 30828);
    // A value with the top bit set is refused.
    ft = U64ToFileTime(0x8000000000000000ull);
    st = SYSTEMTIME{};
    EXPECT_FALSE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(st.wYear, 0) << "nothing written on failure";
    EXPECT_FALSE(FileTimeToSystemTime(nullptr, &st));
    // A null input fails in both directions.
    EXPECT_FALSE(SystemTimeToFileTime(nullptr, &ft));
}

TEST(SysTime, LocalTimeIsPlausible)
{
    SYSTEMTIME st{};
    GetLocalTime(&st);
    // The current time must pass the same field rules as the table above.
    EXPECT_TRUE(IsValidSystemTime(st));
    EXPECT_GE(st.wYear, 2020);
}

}  // namespace
