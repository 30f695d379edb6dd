#include "selection/serverdlgutil.h"

#include "platform/ui/dialog.h"
#include "selection/selstrings.h"
#include "uikit/skinres.h"
#include "uikit/skinutil.h"

#include <QBitmap>
#include <QPixmap>

int SelMessageBoxIds(CDialog* pOwner, UINT nTextId, UINT nCaptionId, UINT nType)
{
    // The language's texts first, the dialogs' own as the fallbacks.
    const std::string text = SelLoadString(nTextId);
    const std::string caption = nCaptionId != 0 ? SelLoadString(nCaptionId) : std::string("Scanvel");
    return MessageBoxFromIds(pOwner != nullptr ? pOwner->GetSafeHwnd() : nullptr, nTextId, text.c_str(), nCaptionId,
                             caption.c_str(), nType);
}

// The four row images out of the row-state picture, the key colour blue
// made transparent.
const std::vector<QIcon>& ServerRowIcons()
{
    static const std::vector<QIcon> icons = [] {
        std::vector<QIcon> v;
        QPixmap strip = LoadSkinPicture(467);
        const int cell = strip.isNull() ? 0 : strip.height();
        for (int i = 0; i < 4; ++i) {
            if (cell == 0) {
                v.emplace_back();
                continue;
            }
            QPixmap one = strip.copy(i * cell, 0, cell, cell);
            one.setMask(one.createMaskFromColor(QColor(0, 0, 255)));
            v.emplace_back(one.scaled(kServerRowImageSize, kServerRowImageSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        }
        return v;
    }();
    return icons;
}

