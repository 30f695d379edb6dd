// Texts of the IVS dialogs. Every text with a string id comes from a string
// table: the program's language table (AfxGetResourceHandle) when it holds
// the id, else the search's own table (strings/ivs.strings, built into the
// library as a resource).
#pragma once

#include "platform/ui/stringtable.h"
#include "platform/ui/uitypes.h"

#include <string>

class CDialog;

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
    // Messages of the export added here; they have no older number.
    IDS_IVS_EXPORT_INCOMPLETE = 4691,
    IDS_IVS_EXPORT_CANNOT_WRITE = 4692, // "%s": the target path
    IDS_IVS_EXPORT_NOTHING = 4693,
};

// The search's own table (the built-in English texts).
const CStringTable& IVSStringTable();
// The text of an id: the language table's, else the search's own; empty when
// neither has it.
std::string IVSLoadString(UINT nID);
// A message box of a dialog (MessageBoxFromIds): the text by id, the
// language's first and the search's own as fallback; the dialog's title as
// caption. With pArg, the text's "%s" stands for it.
int IVSMessageBox(CDialog* pOwner, UINT nTextId, UINT nType, const std::string* pArg = nullptr);
