// Texts of the selection dialogs. Every text with a string id comes from a
// string table: the program's language table when it holds the id, else the
// dialogs' own table (strings/selection.strings, built into the library as a
// resource).
#pragma once

#include "platform/ui/stringtable.h"
#include "platform/ui/uitypes.h"

#include <string>

class CDialog;

// The dialogs' own table (the built-in English texts).
const CStringTable& SelectionStringTable();
// The text of an id: the language table's, else the dialogs' own; empty when
// neither has it.
std::string SelLoadString(UINT nID);
// The text of an id (fallback when neither table has it) with its "%s"
// standing for arg (put in as it stands, never used as a format).
std::string SelLoadString(UINT nID, const char* fallback, const std::string& arg);
// A message box of a dialog: the text by id, the language's first and the
// dialogs' own as fallback; the dialog's title as caption. With pArg, the
// text's "%s" stands for it (put in as it stands, never used as a format).
int SelMessageBox(CDialog* pOwner, UINT nTextId, UINT nType, const std::string* pArg = nullptr);
