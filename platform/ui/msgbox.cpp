#include "platform/ui/msgbox.h"

#include "platform/ui/dialog.h"
#include "platform/ui/msgtarget.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <mutex>
#include <vector>

namespace {

std::mutex g_hookLock;
MessageBoxHook g_hook;

// What a box of the style gives when it closes without a button: Cancel
// where there is one, else its only button.
int ClosedWithoutButton(UINT nType)
{
    switch (nType & MB_TYPEMASK) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL:
    case MB_YESNO:
    case MB_ABORTRETRYIGNORE: return IDCANCEL;
    default: return IDOK;
    }
}

// The owner's widget on the GUI thread; whether it was closed for good.
bool OwnerClosed(HWND hOwner)
{
    return IsWindow(hOwner) && IsWindowClosed(hOwner->GetTargetWidget());
}

int ShowBox(HWND hOwner, const std::string& text, const std::string& caption, UINT nType)
{
    // A window closed for good speaks no more.
    if (OwnerClosed(hOwner))
        return ClosedWithoutButton(nType);
    QWidget* parent = IsWindow(hOwner) ? hOwner->GetTargetWidget() : nullptr;
    QMessageBox box(parent);
    box.setText(QString::fromStdString(text));
    box.setWindowTitle(QString::fromStdString(caption));
    switch (nType & MB_ICONMASK) {
    case MB_ICONHAND: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONASTERISK: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    struct Btn { QMessageBox::StandardButton b; int code; };
    std::vector<Btn> buttons;
    switch (nType & MB_TYPEMASK) {
    case MB_OKCANCEL: buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
    case MB_ABORTRETRYIGNORE:
        buttons = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
        break;
    case MB_YESNOCANCEL:
        buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    case MB_YESNO: buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
    case MB_RETRYCANCEL: buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
    default: buttons = {{QMessageBox::Ok, IDOK}}; break;
    }
    QMessageBox::StandardButtons all;
    for (const Btn& b : buttons)
        all |= b.b;
    box.setStandardButtons(all);
    const std::size_t def = (nType & MB_DEFMASK) >> 8;
    if (def < buttons.size())
        box.setDefaultButton(buttons[def].b);
    const int pressed = box.exec();
    // Its owner closed for good while it was open: as if closed without a
    // button, also when one was pressed just before.
    if (OwnerClosed(hOwner))
        return ClosedWithoutButton(nType);
    for (const Btn& b : buttons) {
        if (pressed == b.b)
            return b.code;
    }
    return ClosedWithoutButton(nType);
}

} // namespace

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook)
{
    std::lock_guard<std::mutex> g(g_hookLock);
    MessageBoxHook old = std::move(g_hook);
    g_hook = std::move(hook);
    return old;
}

int MessageBox(HWND hOwner, const std::string& text, const std::string& caption, UINT nType)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Asked on the GUI thread over a window closed for good: no box, also
    // not a hook's (a closed window speaks no more).
    if (app && QThread::currentThread() == app->thread() && OwnerClosed(hOwner))
        return ClosedWithoutButton(nType);
    MessageBoxHook hook;
    {
        std::lock_guard<std::mutex> g(g_hookLock);
        hook = g_hook;
    }
    if (hook)
        return hook(hOwner, text, caption, nType);
    if (!app)
        return IDCANCEL;
    if (QThread::currentThread() == app->thread())
        return ShowBox(hOwner, text, caption, nType);
    int result = IDCANCEL;
    QMetaObject::invokeMethod(
        app, [&]() { result = ShowBox(hOwner, text, caption, nType); }, Qt::BlockingQueuedConnection);
    return result;
}

int AfxMessageBox(UINT nIDPrompt, UINT nType)
{
    std::string text;
    if (!LoadString(AfxGetResourceHandle(), nIDPrompt, text) || text.empty())
        return IDCANCEL;
    return AfxMessageBox(text, nType);
}

int AfxMessageBox(const std::string& text, UINT nType)
{
    const std::string caption = QCoreApplication::applicationName().toStdString();
    // Over the window the user works in (on the GUI thread): the nearest
    // message target of the safe owner's chain, so that a window closed
    // for good keeps it from showing.
    HWND hOwner = nullptr;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app && QThread::currentThread() == app->thread())
        for (QWidget* w = GetSafeOwner(); w && !hOwner; w = w->parentWidget())
            hOwner = dynamic_cast<CMessageTarget*>(w);
    return MessageBox(hOwner, text, caption, nType);
}
