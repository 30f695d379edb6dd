// Recording times and time ranges.
//
// KDTime is the one time value of recording access: signed milliseconds
// since 1970-01-01 00:00:00 of the local wall clock. No time zone or
// daylight-saving conversion is ever applied: a SYSTEMTIME or FILETIME handed
// in is local time already, and what comes back is local time again. 0 means
// "unset" wherever a time can be absent.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/systime.h"

typedef int64_t KDTime;

// Milliseconds between 1601-01-01 (FILETIME) and 1970-01-01 (KDTime).
inline constexpr KDTime KDTIME_FILETIME_OFFSET_MS = 11644473600000LL;

// out = (t + 11644473600000) x 10000; nothing written when out is null.
// Returns out.
FILETIME* KDTimeToFileTime(KDTime t, FILETIME* out);
// FILETIME / 10000 (signed) - 11644473600000. Null gives 0.
KDTime FileTimeToKDTime(const FILETIME* pft);
// 0 when the date is invalid (month 13, year 0, 30 February, ...).
KDTime SystemTimeToKDTime(const SYSTEMTIME* pst);
// Returns false and zeroes *out when t lies before 1601 (no valid SYSTEMTIME).
bool KDTimeToSystemTime(KDTime t, SYSTEMTIME* out);
// "%02u/%02u/%u %02u:%02u:%02u" of month, day, year, hour, minute, second
// (milliseconds are not shown). Returns out.c_str().
const char* FormatKDTime(KDTime t, std::string& out);
// The same text copied into buf, cut to fit size, always terminated (for
// size > 0). Returns buf.
char* FormatKDTimeBuf(KDTime t, char* buf, int size);
// t + seconds x 1000.
KDTime AddSecondsToKDTime(KDTime t, int64_t seconds);
// False for 0 (unset) and for the times of the first day of 1970: those are
// counted from the start of a file that names no time of its own (an AVI
// without KDT0, frame headers or a dated file name), not clock times, and
// are shown and stamped without a date.
inline bool KDTimeHasDate(KDTime t) { return t < 0 || t >= 86400000LL; }

class CKDTimeRange;

// Signed difference in ms (end-or-start: the end, or the start when the end
// is 0):
//   mode 1: a.end-or-start - b.start
//   mode 2: a.end-or-start - b.end-or-start
//   other : a.start - b.start
int64_t CompareTimeRanges(const CKDTimeRange& a, const CKDTimeRange& b, int mode);

// A start and an end KDTime. {0, 0} is empty; an end of 0 with a start is a
// point (comparisons that need an end use the start instead). The end is the
// last millisecond of the range.
class CKDTimeRange {
public:
    CKDTimeRange() = default;
    CKDTimeRange(KDTime start, KDTime end) : m_llStart(start), m_llEnd(end) {}

    CKDTimeRange& Set(KDTime start, KDTime end)
    {
        m_llStart = start;
        m_llEnd = end;
        return *this;
    }
    CKDTimeRange& Copy(const CKDTimeRange& other)
    {
        m_llStart = other.m_llStart;
        m_llEnd = other.m_llEnd;
        return *this;
    }

    bool IsEmpty() const { return m_llStart == 0 && m_llEnd == 0; }
    // The end, or the start for a point range.
    KDTime GetEndOrStart() const { return m_llEnd != 0 ? m_llEnd : m_llStart; }

    int64_t Compare(const CKDTimeRange& other, int mode) const
    {
        return CompareTimeRanges(*this, other, mode);
    }

    // True when the gap between the two ranges is 0 to 60000 ms; ranges that
    // overlap are not adjacent. Ends are taken as stored.
    bool IsAdjacent(const CKDTimeRange& other) const;
    // True when s < end and e > start (both strict).
    bool Overlaps(KDTime s, KDTime e) const { return s < m_llEnd && e > m_llStart; }
    // Grows this range to cover other. An empty range takes other and answers
    // true; otherwise the answer is IsAdjacent(other) before the change.
    bool Union(const CKDTimeRange& other);

    FILETIME* GetStartFileTime(FILETIME* out) const { return KDTimeToFileTime(m_llStart, out); }
    const char* FormatStart(std::string& out) const { return FormatKDTime(m_llStart, out); }
    char* FormatStartBuf(char* buf, int size) const { return FormatKDTimeBuf(m_llStart, buf, size); }
    // "%s ~ %s" of the formatted start and end, cut to fit size, always
    // terminated. Returns buf.
    char* Format(char* buf, int size) const;

    bool operator==(const CKDTimeRange&) const = default;

    KDTime m_llStart = 0;
    KDTime m_llEnd = 0;
};
