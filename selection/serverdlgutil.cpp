/*
 * Helpers shared by the server dialogs. They cover a byte limit for line edits, message boxes
 * whose text and caption both come by id, and the four state icons of a server row, which are cut
 * once and then cached.
 */
#include "selection/serverdlgutil.h"

#include "platform/ui/dialog.h"
#include "selection/selstrings.h"
#include "uikit/skinres.h"
#include "uikit/skinutil.h"

#include <QBitmap>
#include <QLineEdit>
#include <QPixmap>
#include <QValidator>

namespace {

class CUtf8LengthValidator : public QValidator {
public:
    CUtf8LengthValidator(size_t nMaxBytes, QObject* pParent) : QValidator(pParent), m_nMaxBytes(nMaxBytes) {}
    State validate(QString& input, int&) const override
    {
        // Counting bytes rather than characters lets Invalid make the edit refuse the change.
        // Example: with a limit of 4, "éé" (4 bytes) is accepted, but "ééa" (5 bytes) is refused.
        return size_t(input.toUtf8().size()) <= m_nMaxBytes ? Acceptable : Invalid;
    }

private:
    size_t m_nMaxBytes;
};

}  // namespace

void LimitTextBytes(QLineEdit* pEdit, size_t nMaxBytes)
{
    // The validator is parented to the edit, so the edit owns it. A null edit is ignored.
    if (pEdit != nullptr)
        pEdit->setValidator(new CUtf8LengthValidator(nMaxBytes, pEdit));
}

int SelMessageBoxIds(CDialog* pOwner, UINT nTextId, UINT nCaptionId, UINT nType)
{
    // The language's texts first, the dialogs' own as the fallbacks.
    const std::string text = SelLoadString(nTextId);
    // A caption id of 0 gives the fixed caption "Scanvel" instead of a lookup.
    const std::string caption = nCaptionId != 0 ? SelLoadString(nCaptionId) : std::string("Scanvel");
    return MessageBoxFromIds(pOwner != nullptr ? pOwner->GetSafeHwnd() : nullptr, nTextId, text.c_str(), nCaptionId,
                             caption.c_str(), nType);
}

// The four row images out of the row-state picture, the key colour blue
// made transparent.
const std::vector<QIcon>& ServerRowIcons()
{
    // The static is built once, on the first call. Cells are squares as wide as the strip is tall,
    // placed side by side.
    static const std::vector<QIcon> icons = [] {
        std::vector<QIcon> v;
        QPixmap strip = LoadSkinPicture(467);
        const int cell = strip.isNull() ? 0 : strip.height();
        for (int i = 0; i < 4; ++i) {
            // A missing picture still gives four empty icons, so callers can always index 0 to 3.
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

