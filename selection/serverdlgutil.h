// Small helpers of the server dialogs: message boxes whose text and caption
// both come by id from the dialogs' strings, text limits of the edits, and
// the pictures of a server's state. (Their layouts are in dialog units of
// their templates' font, platform/ui/dlgunits.h.)
#pragma once

#include <string>
#include <vector>

#include <QIcon>

#include "platform/ui/uitypes.h"

class CDialog;
class QLineEdit;
class QWidget;

// Text and caption by id (an empty caption id: the system's own caption).
// IDCANCEL without a box when the text (or a caption asked for) is missing.
int SelMessageBoxIds(CDialog* pOwner, UINT nTextId, UINT nCaptionId, UINT nType);

// The edit takes no text longer than nMaxBytes bytes of UTF-8 (what a value
// of the store can hold); typing or pasting beyond it is refused.
void LimitTextBytes(QLineEdit* pEdit, size_t nMaxBytes);

// The four row images of a server's state (0 not reached, 1 accepted, 2
// refused, 3 unknown) out of the row-state picture (467), the key colour
// blue made transparent, kServerRowImageSize pixels square.
inline constexpr int kServerRowImageSize = 16;
const std::vector<QIcon>& ServerRowIcons();
