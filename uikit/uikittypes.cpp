/*
 * Keeps a control's table style bits as a widget property and finds the message target behind a
 * widget.
 */
#include "uikit/uikittypes.h"

#include "platform/ui/msgtarget.h"

#include <QVariant>

void SetWindowStyle(QWidget* pWnd, DWORD dwStyle)
{
    if (pWnd)
        pWnd->setProperty("norvaleStyle", QVariant::fromValue<quint32>(dwStyle));
}

DWORD GetWindowStyle(const QWidget* pWnd)
{
    if (!pWnd)
        return 0;
    const QVariant v = pWnd->property("norvaleStyle");
    // A widget without the property reads as style 0, as a null widget does.
    return v.isValid() ? v.value<quint32>() : 0;
}

HWND WidgetTarget(QWidget* pWnd)
{
    return dynamic_cast<CMessageTarget*>(pWnd);
}
