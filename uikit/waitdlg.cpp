#include "uikit/waitdlg.h"

#include "platform/ui/stringtable.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {
QString Text(UINT id, const char* fallback)
{
    const std::string s = LoadString(id);
    return QString::fromStdString(s.empty() ? std::string(fallback) : s);
}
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
    auto* text = new QLabel(Text(0, "Please wait..."), this);
    m_pCancel = new QPushButton(Text(0, "Cancel"), this);
    BindCommand(m_pCancel, IDCANCEL);
    lay->addWidget(m_pSpinner);
    lay->addWidget(text, 1);
    lay->addWidget(m_pCancel);
    setMinimumWidth(240);
}

CWaitDlg::~CWaitDlg()
{
    DetachMessages();
}

bool CWaitDlg::OnInitDialog()
{
    m_pCancel->setEnabled(!m_bNonCancellable);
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
