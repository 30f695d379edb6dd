#include "selection/serverdlgutil.h"

#include "platform/ui/dialog.h"
#include "selection/selstrings.h"
#include "uikit/skinutil.h"

int SelMessageBoxIds(CDialog* pOwner, UINT nTextId, UINT nCaptionId, UINT nType)
{
    // The language's texts first, the dialogs' own as the fallbacks.
    const std::string text = SelLoadString(nTextId);
    const std::string caption = nCaptionId != 0 ? SelLoadString(nCaptionId) : std::string("Scanvel");
    return MessageBoxFromIds(pOwner != nullptr ? pOwner->GetSafeHwnd() : nullptr, nTextId, text.c_str(), nCaptionId,
                             caption.c_str(), nType);
}
