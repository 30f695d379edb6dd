// Dialog base: a Qt dialog that is also a message target, with the modal
// protocol of the system's dialogs.
//
//  - DoModal() runs OnInitDialog(), then a modal loop, and returns the code
//    given to EndDialog (IDOK 1, IDCANCEL 2, or any code a caller chooses).
//  - EndDialog(code) ends the running modal loop. Called before the loop runs
//    (for example by a handler of a message that a worker posted and that was
//    handled early, or from OnInitDialog), it is kept and the next DoModal
//    returns that code without entering the loop.
//  - Enter/Return and Escape/close reach OnOK and OnCancel, which end the
//    dialog with IDOK and IDCANCEL.
//  - A dialog whose owner (or an owner of its owner) has been closed for
//    good (CloseWindowForGood) neither runs nor shows: DoModal returns
//    IDCANCEL at once and Create fails. One whose owner closes for good
//    while it runs returns IDCANCEL, whatever code its handlers ended it
//    with. A dialog without an owner is out of the rule's reach: every
//    dialog of a program is given its owner.
//  - Controls carry numeric ids (SetDlgCtrlID) and are found by them
//    (GetDlgItem). A button bound with BindCommand sends WM_COMMAND with its
//    id; ids IDOK and IDCANCEL go to OnOK and OnCancel, others to OnCommand.
#pragma once

#include "platform/ui/msgtarget.h"

#include <QDialog>
#include <string>

class QAbstractButton;

class CDialog : public QDialog, public CMessageTarget
{
    Q_OBJECT
public:
    explicit CDialog(UINT nIDTemplate = 0, QWidget* pParent = nullptr);
    ~CDialog() override;

    QWidget* GetTargetWidget() override { return this; }
    UINT GetTemplateId() const { return m_nIDTemplate; }

    virtual int DoModal();
    void EndDialog(int nResult);
    bool IsInModalLoop() const { return m_bInModalLoop; }
    // Shows the dialog without a modal loop (after OnInitDialog).
    bool Create();

    QWidget* GetDlgItem(int nID) const;
    template <class T> T* GetDlgItemAs(int nID) const { return qobject_cast<T*>(GetDlgItem(nID)); }
    // Text of a label, line edit, text edit, button or combo box (UTF-8).
    bool SetDlgItemText(int nID, const std::string& text);
    std::string GetDlgItemText(int nID) const;
    bool CheckDlgButton(int nID, int nCheck);
    int IsDlgButtonChecked(int nID) const;
    // Gives the button id nID and makes a click send WM_COMMAND(nID).
    void BindCommand(QAbstractButton* pButton, int nID);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    virtual bool OnInitDialog() { return true; }
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    // WM_COMMAND with another id than IDOK or IDCANCEL; true when handled.
    virtual bool OnCommand(WPARAM wParam, LPARAM lParam);

    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }

private:
    UINT m_nIDTemplate;
    bool m_bInModalLoop = false;
    bool m_bEndPending = false;
    int m_nModalResult = IDCANCEL;
};

// Closing a window for good (the program's main window at Close): every
// dialog and message box still open over it ends as if cancelled, its other
// windows hide, and no dialog or message box opens over it any more. A
// command that was waiting in a loop of its own when the window closed then
// returns without a word; such waits ask IsWindowClosed and end early.
void CloseWindowForGood(QWidget* pWnd);
// Whether pWnd, or a window it lies over (its owners), was closed for good.
bool IsWindowClosed(const QWidget* pWnd);
// The owner of a dialog or message box that is opened without one of its
// own (a library's save dialog, AfxMessageBox): the modal dialog on top,
// else the active window, as the system has always chosen it; null when the
// program shows neither. GUI thread only.
QWidget* GetSafeOwner();

// Control ids on any widget tree.
void SetDlgCtrlID(QWidget* pWnd, int nID);
int GetDlgCtrlID(const QWidget* pWnd); // 0 when the widget has none
QWidget* GetDlgItem(const QWidget* pParent, int nID);
