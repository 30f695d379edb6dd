/*
 * Wraps one table built from the dialogs' string resource and sends every lookup and message box
 * of the selection dialogs through it.
 */
#include "selection/selstrings.h"

#include "uikit/modulestrings.h"

namespace {
const CModuleStrings kStrings(":/selection/selection.strings");
}

const CStringTable& SelectionStringTable() { return kStrings.Table(); }

std::string SelLoadString(UINT nID) { return kStrings.Load(nID); }

std::string SelLoadString(UINT nID, const char* fallback, const std::string& arg)
{
    // An empty lookup falls back to the given text. Only the first "%s" is replaced, and the
    // argument is not scanned again. Example: "Folder: %s" with "/a%s" gives "Folder: /a%s".
    std::string text = kStrings.Load(nID);
    if (text.empty())
        text = fallback;
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, arg);
    return text;
}

int SelMessageBox(CDialog* pOwner, UINT nTextId, UINT nType, const std::string* pArg)
{
    return kStrings.MessageBox(pOwner, nTextId, nType, pArg);
}
