/*
 * Converts between SYSTEMTIME civil dates and FILETIME counts by pure day arithmetic.
 * SystemTimeToFileTime validates the date, turns it into days since 1970 with DaysFromCivil,
 * shifts those to the 1601 origin and adds the time of day in 100-ns ticks. FileTimeToSystemTime
 * reverses this with CivilFromDays. The day algorithms start each year in March, so February and
 * its leap day come last. Only GetLocalTime and LocalUtcOffsetSeconds consult the local zone,
 * through localtime_r.
 */
#include "platform/core/systime.h"

#include <ctime>

bool IsLeapYear(int year)
{
    // Example: 1900 is not a leap year (divisible by 100 but not by 400), while 2000 is.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    if (month == 2 && IsLeapYear(year))
        return 29;
    return kDays[month - 1];
}

bool IsValidSystemTime(const SYSTEMTIME& st)
{
    if (st.wYear < 1601 || st.wYear > 30827)
        return false;
    if (st.wMonth < 1 || st.wMonth > 12)
        return false;
    if (st.wDay < 1 || st.wDay > DaysInMonth(st.wYear, st.wMonth))
        return false;
    return st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 && st.wMilliseconds < 1000;
}

// Civil-date arithmetic on the proleptic Gregorian calendar, in eras of 400
// years (146097 days), day 0 = 1970-01-01.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day)
{
    // January and February count as months 10 and 11 of the previous year. Example: 2000-03-01
    // gives era 5, yoe 0, mp 0, doy 0 and doe 0, so the result is 5 * 146097 - 719468 = 11017.
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yoe = year - era * 400;                                        // [0, 399]
    const int64_t mp = (static_cast<int64_t>(month) + 9) % 12;                   // March = 0
    // Day of the year at which month mp starts, counted from March: mp 1 (April) gives 31 and mp
    // 11 (February) gives 337.
    const int64_t doy = (153 * mp + 2) / 5 + static_cast<int64_t>(day) - 1;      // [0, 365]
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;                   // [0, 146096]
    // 719468 is the doe sum for 1970-01-01 counted from 0000-03-01, so that date becomes day 0.
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t days, int64_t* pYear, unsigned* pMonth, unsigned* pDay)
{
    // Moves the origin back to 0000-03-01, so that every era starts on a March 1.
    days += 719468;
    // The subtraction makes the division round down, not toward zero, for days before that origin.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;                                     // [0, 146096]
    // Inverts doe = 365 * yoe + yoe / 4 - yoe / 100. Example: doe 1460, the last day of the leap
    // fourth year, gives 1459 / 365 = 3.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;   // [0, 399]
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                 // [0, 365]
    const int64_t mp = (5 * doy + 2) / 153;                                      // [0, 11]
    const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    if (pYear)
        *pYear = yoe + era * 400 + (m <= 2 ? 1 : 0);
    if (pMonth)
        *pMonth = m;
    if (pDay)
        *pDay = d;
}

namespace {
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kDays1601To1970 = 134774;
constexpr uint64_t kTicksPerMs = 10000;
// One day is 86,400,000 ms of 10,000 ticks each.
constexpr uint64_t kTicksPerDay = 864000000000ull;
}  // namespace

bool SystemTimeToFileTime(const SYSTEMTIME* pst, FILETIME* pft)
{
    if (pst == nullptr || pft == nullptr || !IsValidSystemTime(*pst))
        return false;
    // This shift counts days from 1601-01-01, the FILETIME origin; validation keeps days at 0 or
    // more.
    const int64_t days = DaysFromCivil(pst->wYear, pst->wMonth, pst->wDay) + kDays1601To1970;
    const uint64_t ms = ((static_cast<uint64_t>(pst->wHour) * 60 + pst->wMinute) * 60 + pst->wSecond) * 1000 +
                        pst->wMilliseconds;
    *pft = U64ToFileTime(static_cast<uint64_t>(days) * kTicksPerDay + ms * kTicksPerMs);
    return true;
}

bool FileTimeToSystemTime(const FILETIME* pft, SYSTEMTIME* pst)
{
    if (pft == nullptr || pst == nullptr)
        return false;
    const uint64_t v = FileTimeToU64(*pft);
    if (v >= 0x8000000000000000ull)
        return false;
    const uint64_t days = v / kTicksPerDay;
    uint64_t msOfDay = (v % kTicksPerDay) / kTicksPerMs;
    int64_t year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(static_cast<int64_t>(days) - kDays1601To1970, &year, &month, &day);
    SYSTEMTIME st{};
    // Values below 2^63 reach about 29,000 years after 1601, so the year fits in 16 bits.
    st.wYear = static_cast<uint16_t>(year);
    st.wMonth = static_cast<uint16_t>(month);
    st.wDay = static_cast<uint16_t>(day);
    // 1601-01-01 was a Monday.
    st.wDayOfWeek = static_cast<uint16_t>((days + 1) % 7);
    st.wMilliseconds = static_cast<uint16_t>(msOfDay % 1000);
    msOfDay /= 1000;
    st.wSecond = static_cast<uint16_t>(msOfDay % 60);
    msOfDay /= 60;
    st.wMinute = static_cast<uint16_t>(msOfDay % 60);
    st.wHour = static_cast<uint16_t>(msOfDay / 60);
    *pst = st;
    return true;
}

int64_t LocalUtcOffsetSeconds(int64_t unixSeconds)
{
    const time_t t = static_cast<time_t>(unixSeconds);
    struct tm tmLocal {};
    // When localtime_r fails the offset is taken as 0, the same as UTC.
    if (localtime_r(&t, &tmLocal) == nullptr)
        return 0;
    return tmLocal.tm_gmtoff;
}

void GetLocalTime(SYSTEMTIME* pst)
{
    if (pst == nullptr)
        return;
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tmLocal {};
    const time_t t = ts.tv_sec;
    localtime_r(&t, &tmLocal);
    SYSTEMTIME st{};
    st.wYear = static_cast<uint16_t>(tmLocal.tm_year + 1900);
    st.wMonth = static_cast<uint16_t>(tmLocal.tm_mon + 1);
    st.wDayOfWeek = static_cast<uint16_t>(tmLocal.tm_wday);
    st.wDay = static_cast<uint16_t>(tmLocal.tm_mday);
    st.wHour = static_cast<uint16_t>(tmLocal.tm_hour);
    st.wMinute = static_cast<uint16_t>(tmLocal.tm_min);
    // A leap second shows as second 59.
    st.wSecond = static_cast<uint16_t>(tmLocal.tm_sec > 59 ? 59 : tmLocal.tm_sec);
    // tv_nsec is below one billion, so the milliseconds stay within 0 to 999.
    st.wMilliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
    *pst = st;
}
