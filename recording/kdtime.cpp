/*
 * Converts KDTime milliseconds to and from FILETIME and SYSTEMTIME by a fixed offset and a factor
 * of 10000, formats times and ranges as text, and implements comparison, adjacency and union for
 * CKDTimeRange. SYSTEMTIME and text conversions pass through FILETIME, so FormatKDTime and
 * CKDTimeRange::Format both depend on KDTimeToSystemTime, which zeroes its output for times
 * outside FILETIME's reach. Diff, KDTimeToFileTime and AddSecondsToKDTime calculate in uint64_t,
 * so results wrap instead of overflowing signed values.
 */
#include "recording/kdtime.h"

#include <cstdio>
#include <cstring>

namespace {
// Differences of arbitrary KDTime values without signed overflow: the result
// wraps like the 64-bit arithmetic it stands for.
inline int64_t Diff(KDTime a, KDTime b)
{
    // Subtracting as uint64_t and casting back gives the two's-complement difference:
    // Diff(INT64_MIN, 1) wraps to INT64_MAX.
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
}  // namespace

FILETIME* KDTimeToFileTime(KDTime t, FILETIME* out)
{
    if (out != nullptr) {
        // Example: t = 0 gives 11644473600000 x 10000 = 116444736000000000 ticks of 100 ns.
        // KDTimeToSystemTime checks the range before calling here, so its FILETIME never wraps.
        const uint64_t v = (static_cast<uint64_t>(t) + static_cast<uint64_t>(KDTIME_FILETIME_OFFSET_MS)) * 10000u;
        *out = U64ToFileTime(v);
    }
    return out;
}

KDTime FileTimeToKDTime(const FILETIME* pft)
{
    if (pft == nullptr)
        return 0;
    // The value is read as signed, and the integer division truncates toward zero, dropping
    // sub-millisecond ticks.
    const int64_t v = static_cast<int64_t>(FileTimeToU64(*pft));
    return v / 10000 - KDTIME_FILETIME_OFFSET_MS;
}

KDTime SystemTimeToKDTime(const SYSTEMTIME* pst)
{
    FILETIME ft{};
    // An invalid date fails here and yields 0, the same value as an unset time.
    if (!SystemTimeToFileTime(pst, &ft))
        return 0;
    return FileTimeToKDTime(&ft);
}

bool KDTimeToSystemTime(KDTime t, SYSTEMTIME* out)
{
    if (out == nullptr)
        return false;
    // Times before 1601 (or so far ahead that the FILETIME overflows) have no
    // SYSTEMTIME.
    constexpr KDTime kMax = (INT64_MAX / 10000) - KDTIME_FILETIME_OFFSET_MS;
    // The lower bound -11644473600000 is tick 0 of 1601. kMax keeps (t + offset) x 10000 within
    // INT64_MAX, so the conversion below stays exact.
    if (t < -KDTIME_FILETIME_OFFSET_MS || t > kMax) {
        *out = SYSTEMTIME{};
        return false;
    }
    FILETIME ft{};
    KDTimeToFileTime(t, &ft);
    // A failure here zeroes the output as well, so callers receive either a valid SYSTEMTIME or
    // all zeros.
    if (!FileTimeToSystemTime(&ft, out)) {
        *out = SYSTEMTIME{};
        return false;
    }
    return true;
}

const char* FormatKDTime(KDTime t, std::string& out)
{
    SYSTEMTIME st{};
    // The result is ignored: an out-of-range t leaves st zeroed, so it prints as 00/00/0 00:00:00.
    KDTimeToSystemTime(t, &st);
    char buf[64];
    snprintf(buf, sizeof buf, "%02u/%02u/%u %02u:%02u:%02u", st.wMonth, st.wDay, st.wYear, st.wHour,
             st.wMinute, st.wSecond);
    out = buf;
    return out.c_str();
}

namespace {
char* CopyCut(const std::string& text, char* buf, int size)
{
    if (buf == nullptr || size <= 0)
        return buf;
    // The whole text is copied when it is shorter than size; otherwise size - 1 bytes are copied.
    // For example, 19 bytes into size 10 copies 9 and terminates at buf[9].
    const size_t n = text.size() < static_cast<size_t>(size) ? text.size() : static_cast<size_t>(size) - 1;
    memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return buf;
}
}  // namespace

char* FormatKDTimeBuf(KDTime t, char* buf, int size)
{
    std::string text;
    FormatKDTime(t, text);
    return CopyCut(text, buf, size);
}

KDTime AddSecondsToKDTime(KDTime t, int64_t seconds)
{
    // Wraps like 64-bit unsigned arithmetic: t = 1000 with seconds = -1 gives 0.
    return static_cast<KDTime>(static_cast<uint64_t>(t) + static_cast<uint64_t>(seconds) * 1000u);
}

int64_t CompareTimeRanges(const CKDTimeRange& a, const CKDTimeRange& b, int mode)
{
    switch (mode) {
    // Positive when a ends (or, for a point, starts) after b starts.
    case 1: return Diff(a.GetEndOrStart(), b.m_llStart);
    case 2: return Diff(a.GetEndOrStart(), b.GetEndOrStart());
    default: return Diff(a.m_llStart, b.m_llStart);
    }
}

bool CKDTimeRange::IsAdjacent(const CKDTimeRange& other) const
{
    const CKDTimeRange& a = *this;
    const CKDTimeRange& b = other;
    // The comparisons are strict, so ranges that only touch (b.start == a.end) are not an overlap
    // and reach the gap test with gap 0.
    if (b.m_llStart < a.m_llEnd && a.m_llStart < b.m_llEnd)
        return false;  // overlap is not adjacency
    // Gap as an unsigned distance: it cannot be negative once the ranges do
    // not overlap, except for ranges stored with end < start, which are never
    // adjacent.
    if (b.m_llStart >= a.m_llEnd) {
        // Here b lies after a. With a = {0, 1000}, b starting at 61000 gives a gap of 60000 and is
        // adjacent; b starting at 61001 gives 60001 and is not.
        const uint64_t gap = static_cast<uint64_t>(b.m_llStart) - static_cast<uint64_t>(a.m_llEnd);
        return gap <= 60000u;
    }
    if (a.m_llStart < b.m_llEnd)
        return false;
    // Here a starts at or after b's end, so the gap runs from b's end to a's start.
    const uint64_t gap = static_cast<uint64_t>(a.m_llStart) - static_cast<uint64_t>(b.m_llEnd);
    return gap <= 60000u;
}

bool CKDTimeRange::Union(const CKDTimeRange& other)
{
    // An empty range takes other whole, even when other is empty too.
    if (IsEmpty()) {
        Copy(other);
        return true;
    }
    // Adjacency is taken before the bounds change, because after growing the two ranges would
    // overlap.
    const bool adjacent = IsAdjacent(other);
    // The bounds grow to span both ranges even when they lie far apart. A false answer therefore
    // covers both distant and overlapping ranges.
    if (other.m_llStart < m_llStart)
        m_llStart = other.m_llStart;
    if (other.m_llEnd > m_llEnd)
        m_llEnd = other.m_llEnd;
    return adjacent;
}

char* CKDTimeRange::Format(char* buf, int size) const
{
    std::string start, end;
    FormatKDTime(m_llStart, start);
    FormatKDTime(m_llEnd, end);
    // Each side is formatted on its own, so an out-of-range end prints as zeros beside a normal
    // start.
    return CopyCut(start + " ~ " + end, buf, size);
}
