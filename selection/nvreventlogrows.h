// How the event-log page shows the log: its two column layouts (the models
// with the full log get five columns, the others three) and the texts of a
// row. Shared by the page and tools/nvrlog.
#pragma once

#include <string>
#include <vector>

class CNVREventLog;
class QTreeView;
struct NVREventLogResult;

// Why a search of the log failed, told with the recorder's name.
enum : unsigned {
    IDS_EVENTLOG_ROWS_KEPT = 4690, // "%s": the recorder; some entries were read
    IDS_EVENTLOG_NO_ANSWER = 4694, // "%s": the recorder
    IDS_EVENTLOG_UNREADABLE = 4695, // "%s": the recorder; no entry was read
};

struct EventLogColumn {
    std::string strTitle;
    int nWidth; // pixels
};

// The columns of the list pList at its font, for the width it has. Each
// column is as wide as the list's layout made it at its template's font
// ("Level" 50 pixels there, "Date/Time" 115, ...), grown as dialog units grow
// with the font, and never narrower than its title and the widest text it
// can hold (every level text of the language shown, a whole date and time,
// a two-digit type and camera) with the cells' margins. "Content" takes
// what the others leave.
std::vector<EventLogColumn> EventLogColumns(bool bFullLog, const QTreeView* pList);
// The room a cell of pList leaves its text: the cell's width less the
// margins the style draws inside it.
int EventLogCellMargins(const QTreeView* pList);
// "Error" (1), "Warning" (2), "Information" (4), empty for any other level.
std::string EventLevelText(int nLevel);
// The texts of the record's row, one per column.
std::vector<std::string> EventLogRowTexts(const CNVREventLog& rec, bool bFullLog);
// The message of a failed search: the recorder (as the search names it)
// does not answer, or its log could not be read; that the list shows only the
// entries read before the failure only when nRows is not 0.
std::string EventLogFailureText(const NVREventLogResult& result, int nRows, const std::string& recorder);
