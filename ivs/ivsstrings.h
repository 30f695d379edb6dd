// Texts of the IVS dialogs: the string table's entry by id, else the English
// text.
#pragma once

#include "platform/ui/stringtable.h"

#include <string>

inline std::string IVSLoadString(UINT nID, const char* fallback)
{
    std::string s = LoadString(nID);
    return s.empty() ? std::string(fallback) : s;
}

enum : UINT {
    IDS_IVS_PLAY = 4521,
    IDS_IVS_PAUSE = 4522,
    IDS_IVS_TAB_ZONE = 4677,
    IDS_IVS_TAB_SIZE = 4678,
    IDS_IVS_COL_TYPE = 4679,
    IDS_IVS_COL_START = 4680,
    IDS_IVS_COL_ELAPSED = 4681,
    IDS_IVS_EXPORT_PAUSES = 4682,
    IDS_IVS_EXPORT_TERMINATE = 4686,
    IDS_IVS_PAUSE_FIRST = 4687,
    IDS_IVS_EXPORT_TO = 4678, // the context menu's item shares the tab's number
    IDS_IVS_EXPORT_INCOMPLETE = 4691,
};
