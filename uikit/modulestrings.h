// The built-in English texts of one library's dialogs (a string table built
// into the library as a Qt resource), behind the program's language table:
// a text with an id is the language table's when it holds the id, else the
// library's own.
#pragma once

#include "platform/ui/stringtable.h"
#include "platform/ui/uitypes.h"

#include <string>

class CDialog;

class CModuleStrings {
public:
    // pszResource: the table's resource path, e.g. ":/ivs/ivs.strings".
    explicit CModuleStrings(const char* pszResource);

    // The library's own table, read on first use.
    const CStringTable& Table() const;
    // The text of an id: the language table's, else the library's own; empty
    // when neither has it.
    std::string Load(UINT nID) const;
    // A message box of a dialog: the text by id, the language's first and the
    // library's own as fallback; the dialog's title as caption. With pArg, the
    // text's "%s" stands for it (put in as it stands, never used as a format).
    int MessageBox(CDialog* pOwner, UINT nTextId, UINT nType, const std::string* pArg = nullptr) const;

private:
    const char* m_pszResource;
};
