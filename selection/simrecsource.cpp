/*
 * Fakes recording data from each day's date and the channel. QueryRecordingIntervals walks the
 * days of a request and reports each non-empty span of one of three fixed day patterns.
 * QueryRecordingDates reports fixed January 2009 days and the day before the request's date. Both
 * store the request's channel, user value and callback before answering. The helpers convert a
 * SYSTEMTIME to a KDTime through a FILETIME, giving 0 when that fails, and move a date by whole
 * days.
 */
#include "selection/simrecsource.h"

namespace {

// The KDTime of day D's date at h:m:s, through the file time.
KDTime TimeOfDay(const SYSTEMTIME& d, int h, int m, int s)
{
    // Only the date of d is used; the day of week and milliseconds stay zero.
    SYSTEMTIME st{};
    st.wYear = d.wYear;
    st.wMonth = d.wMonth;
    st.wDay = d.wDay;
    st.wHour = uint16_t(h);
    st.wMinute = uint16_t(m);
    st.wSecond = uint16_t(s);
    FILETIME ft{};
    if (!SystemTimeToFileTime(&st, &ft))
        return 0;
    return FileTimeToKDTime(&ft);
}

SYSTEMTIME AddDays(const SYSTEMTIME& st, int64_t days)
{
    int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(DaysFromCivil(st.wYear, st.wMonth, st.wDay) + days, &y, &m, &d);
    // The time of day and milliseconds of st carry over; only the date and day of week change.
    SYSTEMTIME out = st;
    out.wYear = uint16_t(y);
    out.wMonth = uint16_t(m);
    out.wDay = uint16_t(d);
    out.wDayOfWeek = uint16_t(((DaysFromCivil(y, m, d) + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
    return out;
}

KDTime Stamp(const SYSTEMTIME& st)
{
    FILETIME ft{};
    if (!SystemTimeToFileTime(&st, &ft))
        return 0;
    return FileTimeToKDTime(&ft);
}

}  // namespace

void CSimulatedRecordingSource::SetIdentity(const std::string& text1, int number, const std::string& text2,
                                            const std::string& text3)
{
    m_strId1 = text1;
    m_nId = number;
    m_strId2 = text2;
    m_strId3 = text3;
}

void CSimulatedRecordingSource::GetIdentity(std::string* text1, int* number, std::string* text3,
                                            std::string* text2) const
{
    if (text1 != nullptr)
        *text1 = m_strId1;
    if (number != nullptr)
        *number = m_nId;
    if (text3 != nullptr)
        *text3 = m_strId3;
    if (text2 != nullptr)
        *text2 = m_strId2;
}

bool CSimulatedRecordingSource::MatchesIdentity(const std::string& text1, int number, const std::string& text2,
                                                const std::string& text3) const
{
    return text1 == m_strId1 && number == m_nId && text2 == m_strId2 && text3 == m_strId3;
}

bool CSimulatedRecordingSource::QueryRecordingIntervals(const IntervalRequest& request)
{
    (void)IsLoggedIn();  // asked, and the query goes on whatever it answers
    m_nChannel = request.channel;
    m_pUser = request.user;
    m_fnIntervals = request.callback;
    // Without a callback the channel and user value are still stored and the call reports success.
    if (!m_fnIntervals)
        return true;
    struct Span {
        int h0, m0, s0, h1, m1, s1, kind;
    };
    static const Span kPatterns[3][3] = {
        {{2, 0, 0, 22, 0, 0, 1}, {22, 0, 0, 23, 55, 0, 2}, {0, 0, 0, 0, 0, 0, 0}},
        {{2, 0, 0, 4, 0, 0, 1}, {14, 0, 0, 17, 35, 0, 1}, {18, 0, 0, 19, 0, 0, 2}},
        {{2, 0, 0, 12, 0, 0, 1}, {22, 0, 0, 23, 55, 0, 2}, {12, 15, 0, 23, 59, 59, 1}},
    };
    const KDTime end = Stamp(request.end);
    SYSTEMTIME day = request.start;
    // Far enough for any range of dates the calendar takes; a bound on a
    // range given backwards or out of range.
    for (int n = 0; n < 200000; ++n) {
        // c picks the pattern. Day 5 of month 3 on channel 1 gives 9, so pattern 0: 2:00 to 22:00
        // regular and 22:00 to 23:55 alarm, with the kind-0 entry skipped. The double modulo keeps
        // the index in 0..2 for a negative channel.
        const int c = day.wDay + m_nChannel + day.wMonth;
        for (const Span& s : kPatterns[((c % 3) + 3) % 3]) {
            if (s.kind == 0)
                continue;
            const CKDTimeRange range(TimeOfDay(day, s.h0, s.m0, s.s0), TimeOfDay(day, s.h1, s.m1, s.s1));
            m_fnIntervals(range, s.kind, m_pUser);
        }
        // The next day keeps the start's time of day, and the end is compared with that. Start
        // March 5 10:00 with end March 6 09:00 reports March 5 only; with end March 6 11:00 it
        // also reports March 6. The first day is always reported.
        day = AddDays(day, 1);
        if (!(end > Stamp(day)))
            break;
    }
    return true;
}

bool CSimulatedRecordingSource::QueryRecordingDates(const DateRequest& request)
{
    m_nChannel = request.channel;
    m_pUser = request.user;
    m_fnDates = request.callback;
    // Nothing to tell without a user value, nor without anyone to tell.
    if (m_pUser == nullptr || !m_fnDates)
        return true;
    auto report = [this](int d) { m_fnDates(SYSTEMTIME{2009, 1, 0, uint16_t(d), 0, 0, 0, 0}, m_pUser); };
    for (int d : {19, 18, 17, 16})
        report(d);
    // A negative channel gives a negative remainder and no fifth January day; channel 4 gives rest
    // 1, so day 9.
    const int rest = m_nChannel % 3;
    if (rest >= 0)
        report(10 - rest);
    SYSTEMTIME before = AddDays(request.date, -1);
    before.wHour = before.wMinute = before.wSecond = before.wMilliseconds = 0;
    m_fnDates(before, m_pUser);
    return true;
}
