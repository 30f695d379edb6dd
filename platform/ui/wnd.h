// A plain window (a Qt widget) that is also a message target: the base of
// views, frame windows and the player window, which receive numbered messages
// and timers like the dialogs do.
#pragma once

#include "platform/ui/msgtarget.h"

#include <QWidget>

class CWnd : public QWidget, public CMessageTarget
{
    Q_OBJECT
public:
    explicit CWnd(QWidget* pParent = nullptr, Qt::WindowFlags flags = {}) : QWidget(pParent, flags) {}
    ~CWnd() override { DetachMessages(); }

    QWidget* GetTargetWidget() override { return this; }
};
