// Which window events a child window passes on to the window it serves:
// mouse movement, mouse buttons and keys.
#pragma once

#include <QEvent>

inline bool IsForwardedInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return true;
    default:
        return false;
    }
}
