/*
 * Runs the settings dialog for one CVideoServer. OnInitDialog copies the server's address, port,
 * login and recording locations into the controls and into m_folderCopies. OnOK checks the entry,
 * writes the address to the server, and starts a verification behind a modal wait dialog. The
 * verification's callback posts the registered notify message with a number taken from
 * m_nVerification, and OnVideoServerVerificationNotify ends the wait only for the current number.
 * After the wait the server's threads are joined; only an accepted login copies the folder list
 * back and ends the dialog with IDOK.
 */
#include "selection/serversettingsdlg.h"

#include <QApplication>
#include <QCursor>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

#include "platform/core/trace.h"
#include "platform/ui/dlgunits.h"
#include "platform/ui/msgtarget.h"
#include "selection/recfolderdlg.h"
#include "selection/savedservers.h"
#include "selection/selstrings.h"
#include "selection/serveraddress.h"
#include "selection/serverdlgutil.h"
#include "servers/reclocation.h"
#include "servers/videoserver.h"
#include "uikit/waitdlg.h"

namespace {
// Upper bound on the characters the IP field accepts.
constexpr int kMaxIpText = 256;
}

// Registered on the first call and kept in a function-local static. The constructor's handler and
// the callback posted from OnOK both get the number here, so they agree on it.
UINT CServerSettingsDlg::VerificationNotifyMessage()
{
    static const UINT msg = RegisterWindowMessage("VideoServerVerificationNotify");
    return msg;
}

UINT CServerSettingsDlg::VerificationCommandMessage()
{
    static const UINT msg = RegisterWindowMessage("VideoServerVerificationCommand");
    return msg;
}

CServerSettingsDlg::CServerSettingsDlg(QWidget* pParent, int nRow, const std::vector<CVideoServer*>* pInitialServers,
                                       CVideoServer* pServer, bool bNew)
    : CDialog(IDD, pParent), m_pServer(pServer), m_bNew(bNew), m_nRow(nRow), m_pInitialServers(pInitialServers)
{
    // The handlers are installed before the dialog shows, so a report posted during the wait in
    // OnOK reaches OnVideoServerVerificationNotify.
    SetMessageHandler(VerificationNotifyMessage(),
                      [this](WPARAM w, LPARAM l) { return OnVideoServerVerificationNotify(w, l); });
    // The command message goes to HandleVerificationCommand with the current m_pServer, the lParam
    // and the low word of wParam; its result is returned as the LRESULT.
    SetMessageHandler(VerificationCommandMessage(), [this](WPARAM w, LPARAM l) {
        return LRESULT(HandleVerificationCommand(m_pServer, l, LOWORD(w)));
    });
}

CServerSettingsDlg::~CServerSettingsDlg()
{
    DetachMessages();
}

void CServerSettingsDlg::Build()
{
    // All geometry below is in dialog units converted through du, so the layout follows the font
    // set here.
    const CDialogUnits du = SetDialogFont(this, "Tahoma", 9);
    setFixedSize(du.Size(275, 213));
    const struct {
        const char* text;
        int y;
    } labels[] = {{"Server Name:", 11}, {"IP Address:", 27}, {"Port Number:", 43}, {"User Name:", 59},
                  {"Password:", 75}};
    for (const auto& l : labels)
        (new QLabel(QString::fromUtf8(l.text), this))->setGeometry(du.Rect(10, l.y, 56, 8));
    // Creates a line edit at r and gives it the control id that the dialog's lookup and command
    // code use.
    auto edit = [this](int id, QRect r) {
        auto* e = new QLineEdit(this);
        e->setGeometry(r);
        SetDlgCtrlID(e, id);
        return e;
    };
    // The host name is shown but cannot be typed in; OnOK keeps the server's own host name, or the
    // IP when it has none.
    m_pHost = edit(IDC_HOST, du.Rect(69, 8, 188, 14));
    m_pHost->setReadOnly(true);
    m_pHost->setEnabled(false);
    m_pIP = edit(IDC_IP, du.Rect(69, 24, 188, 14));
    m_pIP->setMaxLength(kMaxIpText);
    m_pPort = new QSpinBox(this);
    m_pPort->setRange(1, 65535);
    m_pPort->setGeometry(du.Rect(69, 40, 54, 14));
    SetDlgCtrlID(m_pPort, IDC_PORT);
    m_pUser = edit(IDC_USER, du.Rect(69, 56, 188, 14));
    // The user name is capped in bytes, not characters, so a multibyte name fills the field sooner
    // than its length in characters suggests.
    LimitTextBytes(m_pUser, SAVED_USER_MAX_BYTES);
    m_pPassword = edit(IDC_PASSWORD, du.Rect(69, 72, 188, 14));
    m_pPassword->setEchoMode(QLineEdit::Password);
    // What the server object keeps, which the saved list can encipher.
    LimitTextBytes(m_pPassword, SERVER_TEXT_MAX);
    auto* group = new QGroupBox(QStringLiteral("Archived Recordings Folder"), this);
    group->setGeometry(du.Rect(8, 92, 261, 90));
    m_pFolders = new QListWidget(this);
    m_pFolders->setGeometry(du.Rect(17, 110, 195, 62));
    SetDlgCtrlID(m_pFolders, IDC_FOLDERS);
    const struct {
        const char* text;
        int id, y;
    } buttons[] = {{"Add", IDC_ADD_FOLDER, 111}, {"Modify", IDC_MODIFY_FOLDER, 132}, {"Remove", IDC_REMOVE_FOLDER, 152}};
    for (const auto& b : buttons) {
        auto* p = new QPushButton(QString::fromUtf8(b.text), this);
        p->setGeometry(du.Rect(220, b.y, 42, 12));
        // The locations are shown, not edited here.
        p->setEnabled(false);
        BindCommand(p, b.id);
    }
    m_pOk = new QPushButton(QStringLiteral("OK"), this);
    m_pOk->setDefault(true);
    m_pOk->setGeometry(du.Rect(78, 192, 50, 14));
    BindCommand(m_pOk, IDOK);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setGeometry(du.Rect(148, 191, 50, 14));
    BindCommand(cancel, IDCANCEL);
}

bool CServerSettingsDlg::OnInitDialog()
{
    // Without a server there is nothing to show, so the dialog ends as cancelled at once.
    if (m_pServer == nullptr) {
        EndDialog(IDCANCEL);
        return true;
    }
    // Build runs only on the first initialization; a later OnInitDialog reuses the controls and
    // only refills them.
    if (m_pHost == nullptr)
        Build();
    setWindowTitle(QString::fromStdString(SelLoadString(m_bNew ? 4635 : 4636)));
    std::string host;
    int port = 0;
    // Fills m_strIP, m_strUser and m_strPassword with the server's current values; OnOK compares
    // the fields against these to refuse an unchanged entry.
    m_pServer->GetAddress(&host, &m_strIP, &port, &m_strUser, &m_strPassword);
    // A server of unknown kind with no host name gets its IP as host name, so OnOK's GetHostName
    // later returns the IP; the host field below still shows the empty name read above.
    if (m_pServer->GetServerType() == SERVER_KIND_UNKNOWN && host.empty())
        m_pServer->SetHostName(m_strIP.c_str());
    // A port outside 1..65535, such as 0 or 70000, falls back to 80, which fits the spin box
    // range; m_uPort keeps the value shown.
    if (port <= 0 || port > 65535)
        port = 80;
    m_uPort = unsigned(port);
    m_pHost->setText(QString::fromStdString(host));
    m_pIP->setText(QString::fromStdString(m_strIP));
    m_pPort->setValue(port);
    m_pUser->setText(QString::fromStdString(m_strUser));
    m_pPassword->setText(QString::fromStdString(m_strPassword));
    m_pFolders->clear();
    m_folderCopies.clear();
    // Each location is copied, so the folder handlers change only m_folderCopies until an accepted
    // verification in OnOK copies them back.
    for (int i = 0; i < m_pServer->GetLocationCount(); ++i)
        AddFolderRow(std::make_unique<CRecordingLocation>(m_pServer->GetLocation(i)));
    return true;
}

// Keeps the list rows and m_folderCopies in step: row i shows the path of copy i, which the modify
// and remove handlers rely on.
void CServerSettingsDlg::AddFolderRow(std::unique_ptr<CRecordingLocation> location)
{
    std::string path;
    location->GetPath(path);
    m_pFolders->addItem(QString::fromStdString(path));
    m_folderCopies.push_back(std::move(location));
}

void CServerSettingsDlg::OnOK()
{
    // Enter in a field moves on to the next one.
    QWidget* focus = focusWidget();
    if (focus == m_pIP) {
        m_pPort->setFocus();
        return;
    }
    if (focus == m_pPort) {
        m_pUser->setFocus();
        return;
    }
    if (focus == m_pUser) {
        m_pPassword->setFocus();
        return;
    }
    // A second OK while the wait dialog runs (re-entered from its event loop) does nothing.
    if (m_pWaitDlg != nullptr)
        return;
    // OK stays disabled for the rest of the call; Reenable turns it back on from its destructor on
    // every return path, including each refusal below.
    m_pOk->setEnabled(false);
    struct Reenable {
        QPushButton* ok;
        ~Reenable() { ok->setEnabled(true); }
    } reenable{m_pOk};

    const std::string ip = m_pIP->text().toStdString();
    // An address with blanks, control characters or a backslash could not
    // be reached and is refused like an empty one.
    if (ip.empty() || !IsAcceptableHost(ip)) {
        SelMessageBoxIds(this, 4637, 4638, MB_OK);
        return;
    }
    const unsigned port = unsigned(m_pPort->value());
    const std::string user = m_pUser->text().toStdString();
    if (user.empty()) {
        SelMessageBoxIds(this, 4639, 4638, MB_OK);
        return;
    }
    const std::string password = m_pPassword->text().toStdString();
    // The duplicate check uses the servers listed when the server list opened. When modifying, the
    // edited server's own row is refused only if all four fields are unchanged; any other server
    // with the same IP text and port refuses the entry. Example: giving row 2 the IP and port of
    // row 0 is refused at row 0, while changing only row 2's password passes.
    if (m_pInitialServers != nullptr) {
        for (size_t i = 0; i < m_pInitialServers->size(); ++i) {
            const CVideoServer* s = (*m_pInitialServers)[i];
            if (!m_bNew && int(i) == m_nRow) {
                if (ip == m_strIP && user == m_strUser && port == m_uPort && password == m_strPassword) {
                    SelMessageBoxIds(this, 4683, 4672, MB_OK | MB_ICONWARNING);
                    return;
                }
                continue;
            }
            if (s != nullptr && s->GetIPAddress() == ip && unsigned(s->GetPort()) == port) {
                SelMessageBoxIds(this, 4684, 4672, MB_OK | MB_ICONWARNING);
                return;
            }
        }
    }

    // The address is written before verifying, so the verification reads the new values; after a
    // failed verification they stay set and the dialog stays open.
    std::string host = m_pServer->GetHostName();
    if (host.empty())
        host = ip;
    m_pServer->SetAddress(host.c_str(), ip.c_str(), int(port), user.c_str(), password.c_str());
    // wait lives on this stack frame; m_pWaitDlg points at it only until the thread is joined, and
    // the notify handler ignores reports while it is null.
    CWaitDlg wait(this);
    m_pWaitDlg = &wait;
    // Each attempt gets a fresh number. The callback captures it by value together with the window
    // handle and the message number, so it only posts and never touches this object.
    const uint32_t verification = ++m_nVerification;
    const HWND self = GetSafeHwnd();
    const UINT msg = VerificationNotifyMessage();
    m_pServer->StartVerification(
        [self, msg, verification](int, int state) { ::PostMessage(self, msg, WPARAM(state), LPARAM(verification)); },
        false);
    const int result = wait.DoModal();
    // Joined whatever ended the wait: after Cancel the thread sees its abort
    // flag within one wait slice.
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    m_pServer->StopThreads();
    QApplication::restoreOverrideCursor();
    m_pWaitDlg = nullptr;
    // Clears the abort flag that a cancelled wait may have set before the server is used again.
    m_pServer->ClearAbort();
    // Only an accepted login replaces the server's locations with the edited copies, each copied
    // again so m_folderCopies keeps its own.
    if (result == IDOK) {
        m_pServer->RemoveAllLocations();
        for (const auto& l : m_folderCopies)
            m_pServer->AddLocation(std::make_unique<CRecordingLocation>(*l));
        EndDialog(IDOK);
        return;
    }
    // A refused login, a failed verification or Cancel in the wait dialog all end here with a
    // warning; the dialog stays open for another try.
    SelMessageBoxIds(this, 4640, 4633, MB_OK | MB_ICONWARNING);
}

LRESULT CServerSettingsDlg::OnVideoServerVerificationNotify(WPARAM state, LPARAM verification)
{
    if (m_pServer == nullptr)
        return LRESULT(-1);
    // A report of an earlier verification (queued before it was joined).
    if (uint32_t(verification) != m_nVerification || m_pWaitDlg == nullptr) {
        TraceF("server settings: a stale verification report is ignored\n");
        return 0;
    }
    // AUTHO_ACCEPTED ends the wait with IDOK; any other reported state ends it with IDCANCEL,
    // which OnOK treats as failure.
    m_pWaitDlg->Close(int(state) == AUTHO_ACCEPTED ? IDOK : IDCANCEL);
    return 0;
}

bool CServerSettingsDlg::OnCommand(WPARAM wParam, LPARAM)
{
    // Only the three folder buttons are handled here; any other id returns false as not handled.
    switch (LOWORD(wParam)) {
    case IDC_ADD_FOLDER:
        OnAddFolder();
        return true;
    case IDC_MODIFY_FOLDER:
        OnModifyFolder();
        return true;
    case IDC_REMOVE_FOLDER:
        OnRemoveFolder();
        return true;
    default:
        return false;
    }
}

void CServerSettingsDlg::OnAddFolder()
{
    CArchivedFolderDlg dlg(this);
    // A new location is added only when the folder dialog is accepted.
    if (dlg.DoModal() == IDOK)
        AddFolderRow(std::make_unique<CRecordingLocation>(dlg.m_location));
}

void CServerSettingsDlg::OnModifyFolder()
{
    const int row = m_pFolders->currentRow();
    // With no selection (currentRow gives -1) or a row without a copy, a message is shown and
    // nothing changes.
    if (row < 0 || size_t(row) >= m_folderCopies.size()) {
        SelMessageBoxIds(this, 4641, 4633, MB_OK);
        return;
    }
    CArchivedFolderDlg dlg(this);
    // The folder dialog edits its own location, started from the copy; the copy and the row text
    // change only on OK.
    dlg.m_location.CopyFrom(m_folderCopies[size_t(row)].get());
    if (dlg.DoModal() != IDOK)
        return;
    m_folderCopies[size_t(row)]->CopyFrom(&dlg.m_location);
    std::string path;
    dlg.m_location.GetPath(path);
    m_pFolders->item(row)->setText(QString::fromStdString(path));
}

void CServerSettingsDlg::OnRemoveFolder()
{
    const int row = m_pFolders->currentRow();
    if (row < 0 || size_t(row) >= m_folderCopies.size()) {
        SelMessageBoxIds(this, 4642, 4633, MB_OK);
        return;
    }
    const int answer = SelMessageBoxIds(this, 4643, 4644, MB_YESNO | MB_ICONQUESTION);
    if (answer != IDYES && answer != IDCANCEL)
        return;
    // takeItem detaches the row without deleting it, so it is deleted here; the copy at the same
    // index goes next, keeping the two lists aligned.
    delete m_pFolders->takeItem(row);
    m_folderCopies.erase(m_folderCopies.begin() + row);
}
