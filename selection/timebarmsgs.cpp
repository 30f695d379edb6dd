/*
 * Counts the server queries now running and holds back messages for the search's windows until the
 * outermost query ends, then posts them. It also converts civil dates to a wall-clock SYSTEMTIME
 * and back, and cuts UTF-8 text to a number of characters.
 */
#include "selection/timebarmsgs.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "platform/core/utf8.h"
#include "platform/ui/msgtarget.h"

namespace {

// State shared by every scope: the number of live scopes, and the held messages in the order they
// arrived.
int g_nDepth = 0;
std::vector<std::tuple<HWND, UINT, WPARAM, LPARAM>> g_held;

}  // namespace

CSelQueryScope::CSelQueryScope()
{
    ++g_nDepth;
}

CSelQueryScope::~CSelQueryScope()
{
    if (--g_nDepth != 0)
        return;
    // Handed on as posts: each runs from the event loop, after the handler
    // that made the query has returned.
    auto held = std::move(g_held);
    // Leaves g_held empty for the next query, whatever the move left in it.
    g_held.clear();
    for (auto& [h, msg, w, l] : held)
        PostMessage(h, msg, w, l);
}

bool CSelQueryScope::IsRunning()
{
    return g_nDepth > 0;
}

bool CSelQueryScope::Defer(CMessageTarget* pTarget, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (g_nDepth == 0 || pTarget == nullptr)
        return false;
    // The same event twice (a timer that ticked again) is handed on once.
    const auto item = std::make_tuple(pTarget->GetSafeHwnd(), message, wParam, lParam);
    if (std::find(g_held.begin(), g_held.end(), item) == g_held.end())
        g_held.push_back(item);
    return true;
}

SYSTEMTIME DateToSystemTime(const QDate& d, int h, int mi, int s)
{
    SYSTEMTIME st{};
    st.wYear = uint16_t(d.year());
    st.wMonth = uint16_t(d.month());
    st.wDay = uint16_t(d.day());
    // QDate counts Monday 1 through Sunday 7, and SYSTEMTIME counts Sunday as 0, so 7 % 7 = 0 and
    // the other days keep their numbers.
    st.wDayOfWeek = uint16_t(d.dayOfWeek() % 7);
    st.wHour = uint16_t(h);
    st.wMinute = uint16_t(mi);
    st.wSecond = uint16_t(s);
    return st;
}

QDate SystemTimeToDate(const SYSTEMTIME& st)
{
    return QDate(st.wYear, st.wMonth, st.wDay);
}

std::string CutToCharacters(const std::string& text, size_t nChars)
{
    const std::string valid = RepairUtf8(text);
    size_t pos = 0;
    for (size_t n = 0; n < nChars && pos < valid.size(); ++n)
        pos += std::max<size_t>(1, Utf8SequenceLength(valid, pos));
    // The min keeps the cut inside the text when the last sequence's length runs past its end.
    return valid.substr(0, std::min(pos, valid.size()));
}
