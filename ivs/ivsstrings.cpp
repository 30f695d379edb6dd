/*
 * Routes every IVS string lookup and message box through one module-wide CModuleStrings built over
 * the ":/ivs/ivs.strings" resource.
 */
#include "ivs/ivsstrings.h"

#include "uikit/modulestrings.h"

namespace {
const CModuleStrings kStrings(":/ivs/ivs.strings");
}

const CStringTable& IVSStringTable() { return kStrings.Table(); }

std::string IVSLoadString(UINT nID) { return kStrings.Load(nID); }

int IVSMessageBox(CDialog* pOwner, UINT nTextId, UINT nType, const std::string* pArg)
{
    return kStrings.MessageBox(pOwner, nTextId, nType, pArg);
}
