// How the event-log page shows the log: its two column layouts (the models
// with the full log get five columns, the others three) and the texts of a
// row. Shared by the page and tools/nvrlog.
#pragma once

#include <string>
#include <vector>

class CNVREventLog;

struct EventLogColumn {
    std::string strTitle;
    int nWidth; // pixels
};

// The columns for a list nListWidth pixels wide.
std::vector<EventLogColumn> EventLogColumns(bool bFullLog, int nListWidth);
// "Error" (1), "Warning" (2), "Information" (4), empty for any other level.
std::string EventLevelText(int nLevel);
// The texts of the record's row, one per column.
std::vector<std::string> EventLogRowTexts(const CNVREventLog& rec, bool bFullLog);
