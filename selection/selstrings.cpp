#include "selection/selstrings.h"

#include "uikit/modulestrings.h"

namespace {
const CModuleStrings kStrings(":/selection/selection.strings");
}

const CStringTable& SelectionStringTable() { return kStrings.Table(); }

std::string SelLoadString(UINT nID) { return kStrings.Load(nID); }

int SelMessageBox(CDialog* pOwner, UINT nTextId, UINT nType, const std::string* pArg)
{
    return kStrings.MessageBox(pOwner, nTextId, nType, pArg);
}
