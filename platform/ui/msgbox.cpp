#include "platform/ui/msgbox.h"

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

int ShowBox(HWND hOwner, const std::string& text, const std::string& caption, UINT nType)
{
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
    for (const Btn& b : buttons) {
        if (pressed == b.b)
            return b.code;
    }
    // Closed without a button: Cancel where there is one, else the only button.
    for (const Btn& b : buttons) {
        if (b.code == IDCANCEL)
            return IDCANCEL;
    }
    return buttons.size() == 1 ? buttons[0].code : IDCANCEL;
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
    MessageBoxHook hook;
    {
        std::lock_guard<std::mutex> g(g_hookLock);
        hook = g_hook;
    }
    if (hook)
        return hook(hOwner, text, caption, nType);
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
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
    return MessageBox(nullptr, text, caption, nType);
}
