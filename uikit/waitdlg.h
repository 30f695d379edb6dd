// The small modal "Please wait..." box shown while a worker thread talks to a
// recorder. The worker ends it by posting WM_TIMER 9999 (result IDOK); Cancel
// ends it with IDCANCEL, after which the caller asks the worker to abort.
// A post that arrives before the modal loop runs (a worker that finished
// first) is kept: DoModal then returns IDOK at once.
#pragma once

#include "platform/ui/dialog.h"

class QLabel;
class QPushButton;

class CWaitDlg : public CDialog
{
    Q_OBJECT
public:
    static constexpr UINT IDD = 150;
    static constexpr int IDC_SPINNER = 151;
    static constexpr UINT_PTR kDoneTimer = 9999;
    static constexpr UINT_PTR kSpinTimer = 1000;
    // The texts' string ids: the program's language table when it holds
    // them, else the toolkit's own English table.
    static constexpr UINT IDS_WAIT_TEXT = 4801;
    static constexpr UINT IDS_WAIT_CANCEL = 4802;

    explicit CWaitDlg(QWidget* pParent = nullptr, bool bNonCancellable = false);
    ~CWaitDlg() override;

    void Close(int nResult);
    std::string GetSpinnerText() const;
    std::string GetText() const;
    std::string GetCancelText() const;
    // The spinner's next character: / - \ | and round again; others stay.
    static char NextSpinnerChar(char c);

protected:
    bool OnInitDialog() override;
    void OnTimer(UINT_PTR nIDEvent) override;
    void OnCancel() override;
    void closeEvent(QCloseEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void LoadTexts();

    bool m_bNonCancellable;
    QLabel* m_pSpinner = nullptr;
    QLabel* m_pText = nullptr;
    QPushButton* m_pCancel = nullptr;
};
