// Calendar time structures and their conversions.
//
// SYSTEMTIME and FILETIME keep the layout and meaning the recorder software
// has always used: a broken-down civil date and a count of 100-ns units since
// 1601-01-01 00:00:00. The conversions here are pure civil-date arithmetic
// (proleptic Gregorian calendar): no time zone and no daylight saving is ever
// applied. A value handed in is taken as wall-clock time and comes back as
// wall-clock time.
//
// Validity rules of the conversions (the same as always):
//   - year 1601 to 30827, month 1 to 12, day 1 to the days of that month,
//     hour < 24, minute < 60, second < 60, milliseconds < 1000;
//   - wDayOfWeek is ignored on input and filled in on output;
//   - a FILETIME must be below 0x8000000000000000.
#pragma once

#include <cstdint>

struct SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;       // 1 = January
    uint16_t wDayOfWeek;   // 0 = Sunday
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};

struct FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
};

// 100-ns units between 1601-01-01 and 1970-01-01.
inline constexpr uint64_t FILETIME_UNIX_EPOCH = 116444736000000000ull;

inline uint64_t FileTimeToU64(const FILETIME& ft)
{
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME U64ToFileTime(uint64_t v)
{
    return FILETIME{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
}

// False (nothing written) when the date is invalid under the rules above or
// either pointer is null.
bool SystemTimeToFileTime(const SYSTEMTIME* pst, FILETIME* pft);
// False (nothing written) when the value is 0x8000000000000000 or above or
// either pointer is null. Fills wDayOfWeek.
bool FileTimeToSystemTime(const FILETIME* pft, SYSTEMTIME* pst);

// Checks the validity rules above; wDayOfWeek is not looked at.
bool IsValidSystemTime(const SYSTEMTIME& st);
// Days of a month (0 for a month outside 1..12); leap years of the Gregorian
// calendar.
int DaysInMonth(int year, int month);
bool IsLeapYear(int year);

// Days since 1970-01-01 of a civil date and back (any year, no validity check).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);
void CivilFromDays(int64_t days, int64_t* pYear, unsigned* pMonth, unsigned* pDay);

// The current wall-clock time of this machine (the user's local time zone,
// the one place where a zone enters: reading the clock).
void GetLocalTime(SYSTEMTIME* pst);
// Seconds east of UTC of the local zone at the given Unix time.
int64_t LocalUtcOffsetSeconds(int64_t unixSeconds);
