#include "selection/serverdlgutil.h"

#include "platform/ui/dialog.h"
#include "platform/ui/msgbox.h"
#include "selection/selstrings.h"

int SelMessageBoxIds(CDialog* pOwner, UINT nTextId, UINT nCaptionId, UINT nType)
{
    const std::string text = SelLoadString(nTextId);
    const std::string caption = nCaptionId != 0 ? SelLoadString(nCaptionId) : std::string("Scanvel");
    if (text.empty() || caption.empty())
        return IDCANCEL;
    return MessageBox(pOwner != nullptr ? pOwner->GetSafeHwnd() : nullptr, text, caption, nType);
}
