#include "platform/ui/dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

namespace {
const char* const kCtrlIdProperty = "norvaleCtrlId";
const char* const kClosedProperty = "norvaleClosedForGood";

// Gives the keyboard back to `owner`, the window `gone` was opened over,
// when no other window took it meanwhile: the owner of an ended modal dialog
// is the active window again. A window manager does this when a dialog
// closes; on a display without one (a kiosk, Xvfb) nothing did, and the keys
// the user typed next reached no window (Enter in the search dialog after
// the wait of a query over it).
void ReactivateOwner(QWidget* owner, QWidget* gone)
{
    if (owner == nullptr || owner == gone || !owner->isVisible() || IsWindowClosed(owner))
        return;
    // Qt may count it active already while the display gave the keyboard
    // to no window: asked again then, which costs nothing where it has it.
    QWidget* now = QApplication::activeWindow();
    if (now == nullptr || now == gone || now == owner)
        owner->activateWindow();
}
}  // namespace

void CloseWindowForGood(QWidget* pWnd)
{
    if (!pWnd)
        return;
    pWnd->setProperty(kClosedProperty, true);
    // What is open over it: its dialogs' loops end (the innermost returns
    // first; the code after each finds the window closed), the rest hides.
    const QWidgetList tops = QApplication::topLevelWidgets();
    for (QWidget* w : tops) {
        if (w == pWnd || !w->isVisible() || !IsWindowClosed(w))
            continue;
        if (auto* d = qobject_cast<CDialog*>(w))
            d->EndDialog(IDCANCEL);
        else if (auto* q = qobject_cast<QDialog*>(w))
            q->done(QDialog::Rejected);
        else
            w->hide();
    }
}

bool IsWindowClosed(const QWidget* pWnd)
{
    for (const QWidget* w = pWnd; w; w = w->parentWidget())
        if (w->property(kClosedProperty).toBool())
            return true;
    return false;
}

QWidget* GetSafeOwner()
{
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

void SetDlgCtrlID(QWidget* pWnd, int nID)
{
    if (pWnd)
        pWnd->setProperty(kCtrlIdProperty, nID);
}

int GetDlgCtrlID(const QWidget* pWnd)
{
    if (!pWnd)
        return 0;
    const QVariant v = pWnd->property(kCtrlIdProperty);
    return v.isValid() ? v.toInt() : 0;
}

QWidget* GetDlgItem(const QWidget* pParent, int nID)
{
    if (!pParent)
        return nullptr;
    const auto children = pParent->findChildren<QWidget*>();
    for (QWidget* w : children) {
        if (GetDlgCtrlID(w) == nID)
            return w;
    }
    return nullptr;
}

CDialog::CDialog(UINT nIDTemplate, QWidget* pParent) : QDialog(pParent), m_nIDTemplate(nIDTemplate)
{
}

CDialog::~CDialog()
{
    DetachMessages();
}

int CDialog::DoModal()
{
    if (m_bInModalLoop)
        return -1; // already running
    if (IsWindowClosed(parentWidget())) {
        // Its owner has gone for good: nothing opens over it.
        m_bEndPending = false;
        m_nModalResult = IDCANCEL;
        return IDCANCEL;
    }
    const bool endedBefore = m_bEndPending;
    if (!endedBefore)
        m_nModalResult = IDCANCEL;
    if (!OnInitDialog() && !m_bEndPending) {
        // A dialog that cannot set itself up does not run.
        m_nModalResult = -1;
        m_bEndPending = false;
        return -1;
    }
    // The owner may have closed for good while the dialog set itself up
    // (a login behind a wait dialog of its own).
    if (IsWindowClosed(parentWidget())) {
        m_bEndPending = false;
        m_nModalResult = IDCANCEL;
        if (isVisible())
            hide();
        return IDCANCEL;
    }
    // The window it opens over (its parent's, else the one the user works
    // in) has the keyboard again once it has gone.
    const QPointer<QWidget> owner = parentWidget() != nullptr ? parentWidget()->window() : QApplication::activeWindow();
    if (!m_bEndPending) {
        m_bInModalLoop = true;
        QDialog::exec();
        m_bInModalLoop = false;
    }
    m_bEndPending = false;
    if (isVisible())
        hide();
    ReactivateOwner(owner, this);
    // Its owner closed for good while it ran: a handler of its own that
    // went on after a question the closed window answered as cancelled may
    // have ended it with another code; the caller finds it cancelled.
    if (IsWindowClosed(parentWidget()))
        m_nModalResult = IDCANCEL;
    return m_nModalResult;
}

void CDialog::EndDialog(int nResult)
{
    m_nModalResult = nResult;
    if (m_bInModalLoop) {
        QDialog::done(nResult);
    } else {
        m_bEndPending = true;
        if (isVisible())
            hide();
    }
}

bool CDialog::Create()
{
    if (IsWindowClosed(parentWidget()) || !OnInitDialog())
        return false;
    show();
    return true;
}

QWidget* CDialog::GetDlgItem(int nID) const
{
    return ::GetDlgItem(this, nID);
}

bool CDialog::SetDlgItemText(int nID, const std::string& text)
{
    QWidget* w = GetDlgItem(nID);
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(s);
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(s);
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(s);
    else if (auto* t = qobject_cast<QTextEdit*>(w))
        t->setPlainText(s);
    else if (auto* p = qobject_cast<QPlainTextEdit*>(w))
        p->setPlainText(s);
    else if (auto* c = qobject_cast<QComboBox*>(w))
        c->setCurrentText(s);
    else if (w)
        w->setWindowTitle(s);
    else
        return false;
    return true;
}

std::string CDialog::GetDlgItemText(int nID) const
{
    QWidget* w = GetDlgItem(nID);
    QString s;
    if (auto* l = qobject_cast<QLabel*>(w))
        s = l->text();
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        s = e->text();
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        s = b->text();
    else if (auto* t = qobject_cast<QTextEdit*>(w))
        s = t->toPlainText();
    else if (auto* p = qobject_cast<QPlainTextEdit*>(w))
        s = p->toPlainText();
    else if (auto* c = qobject_cast<QComboBox*>(w))
        s = c->currentText();
    else if (w)
        s = w->windowTitle();
    return s.toStdString();
}

bool CDialog::CheckDlgButton(int nID, int nCheck)
{
    auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(nID));
    if (!b)
        return false;
    b->setChecked(nCheck != 0);
    return true;
}

int CDialog::IsDlgButtonChecked(int nID) const
{
    auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(nID));
    return (b && b->isChecked()) ? 1 : 0;
}

void CDialog::BindCommand(QAbstractButton* pButton, int nID)
{
    if (!pButton)
        return;
    SetDlgCtrlID(pButton, nID);
    connect(pButton, &QAbstractButton::clicked, this,
            [this, nID]() { SendMessage(WM_COMMAND, static_cast<WPARAM>(static_cast<unsigned>(nID) & 0xFFFF), 0); });
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND) {
        const int id = LOWORD(wParam);
        if (id == IDOK) {
            OnOK();
            return 0;
        }
        if (id == IDCANCEL) {
            OnCancel();
            return 0;
        }
        if (OnCommand(wParam, lParam))
            return 0;
    }
    if (message == WM_CLOSE) {
        OnCancel();
        return 0;
    }
    return CMessageTarget::WindowProc(message, wParam, lParam);
}

bool CDialog::OnCommand(WPARAM, LPARAM)
{
    return false;
}
