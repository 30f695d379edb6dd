// What the graphical search's windows share: the private messages between
// calendar, time bars, time-selection dialog and page, the guard that holds
// their events back while a server query's wait dialog runs, and the
// dialog-unit layout of the pages.
#pragma once

#include <QDate>
#include <QRect>

#include <string>

#include "platform/core/systime.h"
#include "platform/ui/uitypes.h"

class CMessageTarget;
class QWidget;

// Private messages of the graphical search (each with lParam 0).
constexpr UINT WM_SEL_TIME_CHANGED = 0x497;        // a bar's selection changed; wParam the row
constexpr UINT WM_CAL_DATE_CHANGED = 0x5A1;        // a day was chosen; wParam the calendar's id or 0
constexpr UINT WM_CAL_RANGE_CHANGED = 0x5A2;       // the calendar shows other days; wParam its id or 0
constexpr UINT WM_RECORDING_DATE_CHANGED = 0x5A3;  // a bar's recording dates arrived; wParam its id

// The player's notify message of the pages and bars.
constexpr UINT WM_SEL_PLAYER_NOTIFY = 1225;

// Server queries run in a nested modal loop (the wait dialog). Messages and
// input that reach the search's windows meanwhile are held back and handed
// on, in order, once the outermost query has ended: no handler runs inside
// another's query, and no second query starts while the first still runs.
class CSelQueryScope {
public:
    CSelQueryScope();
    ~CSelQueryScope();
    CSelQueryScope(const CSelQueryScope&) = delete;
    CSelQueryScope& operator=(const CSelQueryScope&) = delete;

    // TRUE while a query of the search's windows runs.
    static bool IsRunning();
    // While a query runs: keeps the message for pTarget and returns true; it
    // is posted to pTarget (when that still exists) after the query.
    static bool Defer(CMessageTarget* pTarget, UINT message, WPARAM wParam, LPARAM lParam);
};

// Civil dates (no time zone) and the wall-clock SYSTEMTIME of a day.
SYSTEMTIME DateToSystemTime(const QDate& d, int h = 0, int mi = 0, int s = 0);
QDate SystemTimeToDate(const SYSTEMTIME& st);

// The first nChars characters of a UTF-8 text (a camera name on a row
// label); invalid bytes are repaired first, so the result is valid UTF-8.
std::string CutToCharacters(const std::string& text, size_t nChars);
