/*
 * Frameless wait dialog: a label spinner turned by a 100 ms timer, a text and a Cancel button from
 * the module's strings. When made non-cancellable, the Cancel button is disabled and both Cancel
 * and window closing are refused. A done timer ends it with IDOK.
 */
#include "uikit/waitdlg.h"

#include "uikit/modulestrings.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {
const CModuleStrings kStrings(":/uikit/uikit.strings");
} // namespace

CWaitDlg::CWaitDlg(QWidget* pParent, bool bNonCancellable) : CDialog(IDD, pParent), m_bNonCancellable(bNonCancellable)
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setObjectName("CWaitDlg");
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(16, 10, 10, 10);
    lay->setSpacing(10);
    m_pSpinner = new QLabel("/", this);
    m_pSpinner->setFixedWidth(14);
    m_pSpinner->setAlignment(Qt::AlignCenter);
    QFont mono = m_pSpinner->font();
    mono.setBold(true);
    m_pSpinner->setFont(mono);
    SetDlgCtrlID(m_pSpinner, IDC_SPINNER);
    m_pText = new QLabel(this);
    m_pCancel = new QPushButton(this);
    // Clicking the button arrives as the IDCANCEL command, which OnCancel handles.
    BindCommand(m_pCancel, IDCANCEL);
    LoadTexts();
    lay->addWidget(m_pSpinner);
    lay->addWidget(m_pText, 1);
    lay->addWidget(m_pCancel);
    setMinimumWidth(240);
}

CWaitDlg::~CWaitDlg()
{
    DetachMessages();
}

void CWaitDlg::LoadTexts()
{
    m_pText->setText(QString::fromStdString(kStrings.Load(IDS_WAIT_TEXT)));
    m_pCancel->setText(QString::fromStdString(kStrings.Load(IDS_WAIT_CANCEL)));
}

std::string CWaitDlg::GetText() const
{
    return m_pText->text().toStdString();
}

std::string CWaitDlg::GetCancelText() const
{
    return m_pCancel->text().toStdString();
}

bool CWaitDlg::OnInitDialog()
{
    // The language may have changed since the dialog was made.
    LoadTexts();
    m_pCancel->setEnabled(!m_bNonCancellable);
    // The spinner turns only while the dialog is shown; hideEvent stops this timer.
    SetTimer(kSpinTimer, 100);
    return true;
}

void CWaitDlg::Close(int nResult)
{
    // Also before the loop runs: the dialog keeps the result and DoModal
    // returns it at once.
    EndDialog(nResult);
}

char CWaitDlg::NextSpinnerChar(char c)
{
    switch (c) {
    case '/':
        return '-';
    case '-':
        return '\\';
    case '\\':
        return '|';
    case '|':
        return '/';
    default:
        return c;
    }
}

std::string CWaitDlg::GetSpinnerText() const
{
    return m_pSpinner->text().toStdString();
}

void CWaitDlg::OnTimer(UINT_PTR nIDEvent)
{
    if (nIDEvent == kSpinTimer) {
        const QString t = m_pSpinner->text();
        if (!t.isEmpty()) {
            const QChar c = t.at(0);
            // A non-ASCII first character is left as it is instead of being cut to a char.
            if (c.unicode() < 128)
                m_pSpinner->setText(QString(QChar(NextSpinnerChar(static_cast<char>(c.unicode())))));
        }
    } else if (nIDEvent == kDoneTimer) {
        Close(IDOK);
    }
}

void CWaitDlg::OnCancel()
{
    if (!m_bNonCancellable)
        EndDialog(IDCANCEL);
}

void CWaitDlg::closeEvent(QCloseEvent* e)
{
    if (m_bNonCancellable) {
        // Non-cancellable: the close request is refused and the dialog stays open.
        e->ignore();
        return;
    }
    CDialog::closeEvent(e);
}

void CWaitDlg::hideEvent(QHideEvent* e)
{
    KillTimer(kSpinTimer);
    CDialog::hideEvent(e);
}
