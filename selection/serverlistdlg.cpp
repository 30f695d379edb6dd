/*
 * A dialog that edits the caller's array of server pointers in place and keeps m_arrInitial as a
 * copy of the starting array. Each row stores its server pointer in column 0's user role and its
 * state picture in column 1's. Each server's verification thread posts its reports back to the
 * dialog under a number held in m_verifications. Discovery records are also posted, and they are
 * taken one at a time, each through a settings dialog. OK turns servers into objects of their
 * probed kind and deletes starting servers that are no longer listed. Cancel deletes added servers
 * and puts the starting array back.
 */
#include "selection/serverlistdlg.h"

#include <QApplication>
#include <QBitmap>
#include <QCursor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstring>

#include "platform/core/trace.h"
#include "platform/ui/dlgunits.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/msgtarget.h"
#include "selection/defaultlogindlg.h"
#include "selection/discovery.h"
#include "selection/queryrunner.h"
#include "selection/savedservers.h"
#include "selection/selstrings.h"
#include "selection/serverdlgutil.h"
#include "selection/serversettingsdlg.h"
#include "servers/videoserver.h"
#include "uikit/skinres.h"
#include "uikit/waitdlg.h"

namespace {

constexpr UINT WM_DISCOVERY_RECORD = WM_USER + 160;
constexpr UINT WM_DISCOVERY_END = WM_USER + 161;
constexpr int kRowImageSize = 16;
constexpr int kDataRole = Qt::UserRole;

// Column captions come by id, with the English text used when the tables give an empty string.
std::string Column(UINT id, const char* fallback)
{
    std::string s = SelLoadString(id);
    return s.empty() ? std::string(fallback) : s;
}

// The kind, channel count and factory login name of a discovered model.
struct DiscoveredKind {
    int kind = -1;
    int channels = 0;
    const char* user = nullptr;  // the model's own login name, else the factory's
};

// Returns kind -1 for any model not listed here, and HandleRecord skips such records. "TAV" is
// matched by prefix and without regard to case, and only a version that begins with '2' counts, as
// a 4-channel gateway. The TN names must match exactly.
DiscoveredKind KindOf(const DISCOVERY_RECORD& r)
{
    const std::string& t = r.m_strType;
    auto any = [&](std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(), [&](const char* n) { return t == n; });
    };
    if (t.size() >= 3 && strncasecmp(t.c_str(), "TAV", 3) == 0) {
        if (!r.m_strVersion.empty() && r.m_strVersion[0] == '2')
            return {SERVER_KIND_GATEWAY, 4, nullptr};
        return {};
    }
    if (any({"TN-11", "TN-11V", "TN-11A"}))
        return {SERVER_KIND_RECORDER, 8, nullptr};
    if (any({"TN-12", "TN-12V", "TN-12A", "TN-12HV"}))
        return {SERVER_KIND_RECORDER, 4, nullptr};
    if (any({"TN-13", "TN-13V", "TN-13A"}))
        return {SERVER_KIND_RECORDER, 20, "vimbo"};
    return {};
}

// The login a new server is given: the factory's guess, then the saved
// default login.
void GuessLogin(std::string* user, std::string* password)
{
    LoadDefaultLogin(user, password);
}

}  // namespace

CAddDelVideoServerDlg::CAddDelVideoServerDlg(QWidget* pParent, int nMode, std::vector<CVideoServer*>* pServers,
                                             bool bEditable)
    : CDialog(IDD, pParent), m_nMode(nMode), m_bEditable(bEditable), m_pServers(pServers)
{
    SetMessageHandler(CServerSettingsDlg::VerificationNotifyMessage(),
                      [this](WPARAM w, LPARAM l) { return OnVideoServerVerificationNotify(w, l); });
    SetMessageHandler(CServerSettingsDlg::VerificationCommandMessage(), [this](WPARAM w, LPARAM l) {
        // A command naming an unknown verification number is still handed on, but with a null
        // server.
        auto it = m_verifications.find(uint32_t(l));
        return LRESULT(HandleVerificationCommand(it != m_verifications.end() ? it->second : nullptr, l, LOWORD(w)));
    });
    SetMessageHandler(WM_DISCOVERY_RECORD, [this](WPARAM, LPARAM) {
        OnDiscoveryRecord();
        return LRESULT(0);
    });
    SetMessageHandler(WM_DISCOVERY_END, [this](WPARAM, LPARAM) {
        OnDiscoveryEnd();
        return LRESULT(0);
    });
}

CAddDelVideoServerDlg::~CAddDelVideoServerDlg()
{
    // Handlers are detached first, so no posted report or record reaches a dialog that is being
    // destroyed.
    DetachMessages();
    // Closed some other way than OK or Cancel: the caller's array stays as
    // edited, but nothing runs on it any more.
    if (!m_bClosed)
        StopEverything();
}

void CAddDelVideoServerDlg::Build()
{
    const CDialogUnits du = SetDialogFont(this, "Tahoma", 9);
    // Every size below is in dialog units of the Tahoma 9 font set here.
    setFixedSize(du.Size(323, 270));
    setWindowTitle(QStringLiteral("Server List"));
    (new QLabel(QStringLiteral("Please add a server to connect to."), this))->setGeometry(du.Rect(10, 10, 306, 15));
    m_pList = new QTreeWidget(this);
    m_pList->setGeometry(du.Rect(8, 27, 244, 228));
    m_pList->setRootIsDecorated(false);
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setIconSize(QSize(kRowImageSize, kRowImageSize));
    m_pList->setColumnCount(3);
    m_pList->setHeaderLabels({QString::fromStdString(Column(4629, "Host Name")),
                              QString::fromStdString(Column(4630, "IP Address")),
                              QString::fromStdString(Column(4631, "Version"))});
    m_pList->header()->setSectionsClickable(false);
    // A third of the client width each (the list is not shown yet: its
    // geometry less the frame).
    const int third = (m_pList->width() - 2 * m_pList->frameWidth()) / 3;
    for (int c = 0; c < 3; ++c)
        m_pList->setColumnWidth(c, third);
    SetDlgCtrlID(m_pList, IDC_LIST);
    connect(m_pList, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    connect(m_pList, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (m_bEditable)
            OnModify();
    });
    const struct {
        const char* text;
        int id, y, h;
    } buttons[] = {{"Auto Detect", IDC_AUTO_DETECT, 29, 14},
                   {"Add", IDC_ADD, 58, 14},
                   {"Modify", IDC_MODIFY, 77, 14},
                   {"Delete", IDC_DELETE, 96, 14},
                   {"Default ID &&\nPassword", IDC_DEFAULT_LOGIN, 136, 27}};
    // The order of this table fixes m_pButtons: 0 is Auto Detect, 1 Add, 2 Modify, 3 Delete and 4
    // the default login. UpdateButtons and OnDelete rely on those indices. "&&" shows a literal
    // ampersand in the button text.
    for (int i = 0; i < 5; ++i) {
        m_pButtons[i] = new QPushButton(QString::fromUtf8(buttons[i].text), this);
        m_pButtons[i]->setGeometry(du.Rect(258, buttons[i].y, 58, buttons[i].h));
        BindCommand(m_pButtons[i], buttons[i].id);
    }
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    ok->setGeometry(du.Rect(258, 218, 58, 14));
    BindCommand(ok, IDOK);
    m_pCancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_pCancel->setGeometry(du.Rect(258, 239, 58, 14));
    BindCommand(m_pCancel, IDCANCEL);
    // The filter turns Insert and Delete on the list into Add and Delete (see eventFilter).
    m_pList->installEventFilter(this);
}

bool CAddDelVideoServerDlg::OnInitDialog()
{
    // Without an array there is nothing to edit, so the dialog ends at once.
    if (m_pServers == nullptr) {
        EndDialog(IDCANCEL);
        return true;
    }
    // The widgets are built only once, so reopening does not add a second set.
    if (m_pList == nullptr)
        Build();
    // Discovery reports through the dialog's own messages, so records are handled on the dialog's
    // thread.
    m_pDiscovery = std::make_unique<CDiscovery>(GetSafeHwnd(), WM_DISCOVERY_RECORD, WM_DISCOVERY_END);
    // This copy of the starting pointers is what Cancel restores and what decides which servers
    // the dialog may delete.
    m_arrInitial = *m_pServers;
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    // Every row added here also starts a verification of its server.
    for (CVideoServer* s : *m_pServers)
        AddServerRow(s);
    QApplication::restoreOverrideCursor();
    UpdateButtons();
    if (!m_bEditable) {
        for (QPushButton* b : m_pButtons)
            b->setEnabled(false);
        m_pCancel->setEnabled(false);
    }
    // Mode 1 shows the dialog and then blocks in a wait dialog. OnVideoServerVerificationNotify
    // closes that wait dialog once no row is unknown, with IDNO unless every row was accepted.
    if (m_nMode == 1 && !m_pServers->empty()) {
        show();
        CWaitDlg wait(this);
        m_pWaitDlg = &wait;
        const int r = wait.DoModal();
        m_pWaitDlg = nullptr;
        if (r == IDNO)
            SelMessageBoxIds(this, 4632, 4633, MB_OK | MB_ICONWARNING);
    } else if (m_nMode == 2 && m_bEditable) {
        // Mode 2 starts discovery from the event loop after OnInitDialog has returned, instead of
        // inside it.
        QTimer::singleShot(0, this, [this] { OnAutoDetect(); });
    }
    return true;
}

CVideoServer* CAddDelVideoServerDlg::RowServer(int nRow) const
{
    QTreeWidgetItem* item = m_pList != nullptr ? m_pList->topLevelItem(nRow) : nullptr;
    // The pointer is stored as a quintptr in the user role of column 0. A row index that is out of
    // range gives null.
    return item != nullptr ? reinterpret_cast<CVideoServer*>(item->data(0, kDataRole).value<quintptr>()) : nullptr;
}

int CAddDelVideoServerDlg::GetRowCount() const
{
    return m_pList != nullptr ? m_pList->topLevelItemCount() : 0;
}

int CAddDelVideoServerDlg::FindServerRow(const CVideoServer* pServer) const
{
    for (int i = 0; i < GetRowCount(); ++i)
        if (RowServer(i) == pServer)
            return i;
    return -1;
}

int CAddDelVideoServerDlg::FindInitialServer(const CVideoServer* pServer) const
{
    if (pServer == nullptr)
        return -1;
    auto it = std::find(m_arrInitial.begin(), m_arrInitial.end(), pServer);
    return it == m_arrInitial.end() ? -1 : int(it - m_arrInitial.begin());
}

int CAddDelVideoServerDlg::GetLowestFreeServerId() const
{
    // Both the starting servers and the current ones are counted, so an id held by a server
    // removed in this session is not handed out again while the dialog is open.
    std::vector<CVideoServer*> all = m_arrInitial;
    if (m_pServers != nullptr)
        all.insert(all.end(), m_pServers->begin(), m_pServers->end());
    return LowestFreeServerId(all);
}

int CAddDelVideoServerDlg::GetRowImage(int nRow) const
{
    QTreeWidgetItem* item = m_pList != nullptr ? m_pList->topLevelItem(nRow) : nullptr;
    return item != nullptr ? item->data(1, kDataRole).toInt() : -1;
}

void CAddDelVideoServerDlg::SetRowImage(int nRow, int nImage)
{
    QTreeWidgetItem* item = m_pList->topLevelItem(nRow);
    if (item == nullptr)
        return;
    // Values outside 0 to 3 are drawn as picture 3, so the icon index stays inside ServerRowIcons.
    if (nImage < 0 || nImage > 3)
        nImage = 3;
    item->setData(1, kDataRole, nImage);
    item->setIcon(0, ServerRowIcons()[size_t(nImage)]);
}

void CAddDelVideoServerDlg::UpdateRowTexts(int nRow)
{
    QTreeWidgetItem* item = m_pList->topLevelItem(nRow);
    const CVideoServer* s = RowServer(nRow);
    if (item == nullptr || s == nullptr)
        return;
    item->setText(0, QString::fromStdString(s->GetHostName()));
    item->setText(1, QString::fromStdString(s->GetIPAddress()));
    item->setText(2, QString::fromStdString(s->GetFirmwareVersion()));
}

void CAddDelVideoServerDlg::AddServerRow(CVideoServer* pServer)
{
    auto* item = new QTreeWidgetItem(m_pList);
    item->setData(0, kDataRole, QVariant::fromValue(quintptr(pServer)));
    const int row = m_pList->topLevelItemCount() - 1;
    SetRowImage(row, AUTHO_UNKNOWN);
    UpdateRowTexts(row);
    // m_nTotalChannels is kept up to date by every add, replace and delete.
    m_nTotalChannels += pServer->GetChannelCount();
    StartVerification(pServer);
}

void CAddDelVideoServerDlg::StartVerification(CVideoServer* pServer)
{
    // Stopping first drops the server's old numbers, so at most one live number per server stays
    // in m_verifications. Example: a restart moves a server from number 3 to number 4, and a late
    // report still carrying 3 is then dropped.
    StopVerification(pServer);
    const uint32_t number = m_nNextVerification++;
    m_verifications[number] = pServer;
    const HWND self = GetSafeHwnd();
    const UINT msg = CServerSettingsDlg::VerificationNotifyMessage();
    // The callback only posts the state and the number, so the report is handled on the dialog's
    // thread and not in the callback.
    pServer->StartVerification(
        [self, msg, number](int, int state) { ::PostMessage(self, msg, WPARAM(state), LPARAM(number)); }, true);
}

void CAddDelVideoServerDlg::StopVerification(CVideoServer* pServer)
{
    // Stopping the threads, clearing the abort and erasing every number of the server come
    // together, so a server can be verified again later.
    pServer->StopThreads();
    pServer->ClearAbort();
    for (auto it = m_verifications.begin(); it != m_verifications.end();)
        it = it->second == pServer ? m_verifications.erase(it) : std::next(it);
}

LRESULT CAddDelVideoServerDlg::OnVideoServerVerificationNotify(WPARAM state, LPARAM verification)
{
    auto it = m_verifications.find(uint32_t(verification));
    // The number is gone when the server was stopped, replaced or deleted after its report was
    // posted.
    if (it == m_verifications.end()) {
        TraceF("server list: a report of a server no longer listed is dropped\n");
        return LRESULT(-1);
    }
    CVideoServer* server = it->second;
    server->SetAuthoState(int(state));
    const int row = FindServerRow(server);
    if (row < 0)
        return LRESULT(-1);
    SetRowImage(row, int(state));
    UpdateRowTexts(row);
    // The wait dialog closes only when no row is unknown: with IDOK if every row is accepted,
    // otherwise with IDNO.
    if (m_nMode == 1 && m_pWaitDlg != nullptr) {
        bool all = true;
        for (int i = 0; i < GetRowCount(); ++i) {
            if (GetRowImage(i) == AUTHO_UNKNOWN)
                return 0;
            all = all && GetRowImage(i) == AUTHO_ACCEPTED;
        }
        m_pWaitDlg->Close(all ? IDOK : IDNO);
    }
    // An accepted server stops verifying. Any other state rearms the verification for another try.
    if (int(state) == AUTHO_ACCEPTED)
        StopVerification(server);
    else
        server->RearmVerification();
    return 0;
}

bool CAddDelVideoServerDlg::eventFilter(QObject* watched, QEvent* event)
{
    // These keys are consumed only in an editable dialog. Every other event goes on to CDialog.
    if (watched == m_pList && event->type() == QEvent::KeyPress && m_bEditable) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Insert) {
            OnAdd();
            return true;
        }
        if (key == Qt::Key_Delete) {
            OnDelete();
            return true;
        }
    }
    return CDialog::eventFilter(watched, event);
}

void CAddDelVideoServerDlg::UpdateButtons()
{
    if (m_pList == nullptr || !m_bEditable)
        return;
    const bool selected = !m_pList->selectedItems().isEmpty();
    // Modify and Delete need a selected row. The other buttons are left as they are.
    m_pButtons[2]->setEnabled(selected);
    m_pButtons[3]->setEnabled(selected);
}

bool CAddDelVideoServerDlg::OnCommand(WPARAM wParam, LPARAM)
{
    // A read-only dialog leaves every command unhandled.
    if (!m_bEditable)
        return false;
    switch (LOWORD(wParam)) {
    case IDC_AUTO_DETECT:
        OnAutoDetect();
        return true;
    case IDC_ADD:
        OnAdd();
        return true;
    case IDC_MODIFY:
        OnModify();
        return true;
    case IDC_DELETE:
        OnDelete();
        return true;
    case IDC_DEFAULT_LOGIN:
        OnDefaultLogin();
        return true;
    default:
        return false;
    }
}

void CAddDelVideoServerDlg::OnAdd()
{
    // The settings dialog edits a temporary generic server. Only on OK is an object of the probed
    // kind created and given the settings, and the temporary one is freed on return.
    auto temp = std::make_unique<CGenericVideoServer>();
    temp->SetServerId(GetLowestFreeServerId());
    std::string user = "administrator", password = FactoryPassword();
    GuessLogin(&user, &password);
    temp->SetUserName(user.c_str());
    temp->SetPassword(password.c_str());
    CServerSettingsDlg dlg(this, 0, &m_arrInitial, temp.get(), true);
    // m_bClosed is checked as well because the dialog may have closed during the nested settings
    // dialog.
    if (dlg.DoModal() != IDOK || m_bClosed)
        return;
    const uint32_t kind = temp->GetProbedType();
    temp->SetServerType(kind);
    CVideoServer* server = CreateVideoServer(int(kind), temp->GetChannelCount());
    if (server == nullptr)
        return;
    temp->CopySettingsTo(server);
    m_pServers->push_back(server);
    AddServerRow(server);
}

void CAddDelVideoServerDlg::OnModify()
{
    const QList<QTreeWidgetItem*> sel = m_pList->selectedItems();
    if (sel.size() != 1)
        return;
    const int row = m_pList->indexOfTopLevelItem(sel[0]);
    CVideoServer* old = RowServer(row);
    if (old == nullptr)
        return;
    // The replacement gets a fresh id and the old address and login, with an empty host name.
    auto temp = std::make_unique<CGenericVideoServer>();
    temp->SetServerId(GetLowestFreeServerId());
    std::string host, ip, user, password;
    int port = 0;
    old->GetAddress(&host, &ip, &port, &user, &password);
    temp->SetAddress("", ip.c_str(), port, user.c_str(), password.c_str());
    // The recording locations go along (they are shown in the settings
    // dialog and would otherwise be lost with the old object).
    for (int i = 0; i < old->GetLocationCount(); ++i)
        temp->AddLocation(std::make_unique<CRecordingLocation>(old->GetLocation(i)));
    // Verification of the old server stops while its settings are being edited. It restarts on the
    // old server if the edit is cancelled or the new object cannot be made.
    StopVerification(old);
    CServerSettingsDlg dlg(this, row, &m_arrInitial, temp.get(), false);
    if (dlg.DoModal() == IDOK && !m_bClosed) {
        const uint32_t kind = temp->GetProbedType();
        temp->SetServerType(kind);
        CVideoServer* server = CreateVideoServer(int(kind), temp->GetChannelCount());
        if (server != nullptr) {
            temp->CopySettingsTo(server);
            RefreshVideoServer(server, nullptr, this);
            // The new pointer takes the old one's place in the caller's array and in the row. A
            // server from the starting array is not deleted here: OK deletes it once the array no
            // longer holds it, and Cancel restores it.
            auto it = std::find(m_pServers->begin(), m_pServers->end(), old);
            if (it != m_pServers->end())
                *it = server;
            m_pList->topLevelItem(row)->setData(0, kDataRole, QVariant::fromValue(quintptr(server)));
            m_nTotalChannels += server->GetChannelCount() - old->GetChannelCount();
            if (!IsInitial(old))
                DeleteVideoServer(old);
            UpdateRowTexts(row);
            StartVerification(server);
        } else {
            StartVerification(old);
        }
    } else if (!m_bClosed) {
        StartVerification(old);
    }
    // Whatever the outcome, the row shows unknown until the next report arrives.
    SetRowImage(row, AUTHO_UNKNOWN);
}

void CAddDelVideoServerDlg::OnDelete()
{
    // The rows selected now (removing a row moves the list's current row,
    // which must not take the next one with it).
    std::vector<CVideoServer*> doomed;
    // Rows are looked up again by pointer inside the loop, because each removal shifts the rows
    // below it.
    for (QTreeWidgetItem* item : m_pList->selectedItems())
        doomed.push_back(RowServer(m_pList->indexOfTopLevelItem(item)));
    for (CVideoServer* server : doomed) {
        const int row = FindServerRow(server);
        if (row < 0)
            continue;
        delete m_pList->takeTopLevelItem(row);
        // A row without a server is removed but nothing else is done for it.
        if (server == nullptr)
            continue;
        StopVerification(server);
        m_nTotalChannels -= server->GetChannelCount();
        m_pServers->erase(std::remove(m_pServers->begin(), m_pServers->end(), server), m_pServers->end());
        // Starting servers stay alive so that Cancel can restore them. OK deletes them if they are
        // no longer listed.
        if (!IsInitial(server))
            DeleteVideoServer(server);
    }
    m_pList->clearSelection();
    // Auto Detect and Add are enabled again after a delete. UpdateButtons then sets Modify and
    // Delete.
    m_pButtons[0]->setEnabled(true);
    m_pButtons[1]->setEnabled(true);
    UpdateButtons();
}

void CAddDelVideoServerDlg::OnDefaultLogin()
{
    // The second argument reflects whether any rows exist.
    CDefaultLoginDlg dlg(this, GetRowCount() > 0);
    std::string user = "administrator", password = FactoryPassword();
    GuessLogin(&user, &password);
    dlg.m_strUser = user;
    dlg.m_strPassword = password;
    if (dlg.DoModal() == IDCANCEL)
        return;
    // A failed save is reported, but applying the login to every server still goes ahead.
    if (!SaveDefaultLogin(dlg.m_strUser, dlg.m_strPassword)) {
        TraceF("server list: the default login could not be saved\n");
        MessageBox(this, "The default user name and password could not be saved.", SelLoadString(4638),
                   MB_OK | MB_ICONERROR);
    }
    if (!dlg.m_bApplyToAll)
        return;
    for (int i = 0; i < GetRowCount(); ++i) {
        CVideoServer* s = RowServer(i);
        if (s == nullptr)
            continue;
        SetRowImage(i, AUTHO_UNKNOWN);
        StopVerification(s);
        // The credentials are written only when they differ. Each server is still stopped and
        // verified again with the login it now has.
        if (s->GetUserName() != dlg.m_strUser || s->GetPassword() != dlg.m_strPassword) {
            s->SetUserName(dlg.m_strUser.c_str());
            s->SetPassword(dlg.m_strPassword.c_str());
        }
        StartVerification(s);
    }
}

void CAddDelVideoServerDlg::OnAutoDetect()
{
    if (m_bClosed || m_pDiscovery == nullptr)
        return;
    // LoadPlugins reports how many plug-ins it found. With none, the plug-in folder is shown
    // instead of starting discovery.
    if (m_pDiscovery->LoadPlugins() == 0) {
        // Without a plug-in nothing can find a server: say so and where
        // they are looked for, rather than search for nothing in silence.
        const std::string folder = GetDiscoveryPluginFolder();
        SelMessageBox(this, 4918, MB_OK | MB_ICONINFORMATION, &folder);
        return;
    }
    // The timings are copied on each start, so a change to the dialog's fields affects only the
    // next search.
    m_pDiscovery->m_dwPerPluginMs = m_dwDiscoveryPerPluginMs;
    m_pDiscovery->m_dwFinalMs = m_dwDiscoveryFinalMs;
    // Auto Detect stays disabled until OnDiscoveryEnd finds nothing left pending.
    m_pButtons[0]->setEnabled(false);
    m_pDiscovery->Start();
}

void CAddDelVideoServerDlg::OnDiscoveryRecord()
{
    // One record at a time: the settings dialog of one runs its own loop,
    // in which the next notice arrives; it is taken up when this one ends.
    if (m_bHandlingRecord || m_bClosed)
        return;
    m_bHandlingRecord = true;
    DISCOVERY_RECORD r;
    // A record is removed only after it has been handled. If the dialog closes during its settings
    // dialog, the record stays queued.
    while (!m_bClosed && m_pDiscovery->PeekOldest(&r)) {
        HandleRecord(r);
        if (m_bClosed)
            break;
        m_pDiscovery->RemoveOldest();
    }
    m_bHandlingRecord = false;
    // An end notice that arrived while records were being handled was refused, so the end check
    // runs again here.
    if (!m_bClosed && !m_pDiscovery->IsBrowsing())
        OnDiscoveryEnd();
}

void CAddDelVideoServerDlg::OnDiscoveryEnd()
{
    // Discovery ends only when nothing is pending: no record being handled, no search running and
    // an empty queue.
    if (m_bClosed || m_bHandlingRecord || m_pDiscovery->IsBrowsing() || m_pDiscovery->QueuedCount() != 0)
        return;
    m_pDiscovery->Uninitialize();
    if (m_bEditable)
        m_pButtons[0]->setEnabled(true);
}

void CAddDelVideoServerDlg::HandleRecord(const DISCOVERY_RECORD& r)
{
    const DiscoveredKind k = KindOf(r);
    if (k.kind < 0)
        return;
    CVideoServer* server = CreateVideoServer(k.kind, k.channels);
    if (server == nullptr)
        return;
    // The unique_ptr deletes the new server unless the settings dialog ends with OK while the
    // dialog is still open. In that case the array takes ownership.
    std::unique_ptr<CVideoServer> owned(server);
    if (k.user != nullptr)
        server->SetDefaultUserName(k.user);
    server->SetServerType(uint32_t(k.kind));
    server->SetServerId(GetLowestFreeServerId());
    server->SetAddress(r.m_strName.c_str(), r.m_strHost.c_str(), r.m_nPort, "", "");
    server->SetMACAddress(r.m_strMAC.c_str());
    // Models with their own login name start from it. The password starts as the factory one, and
    // GuessLogin may replace either value.
    std::string user = server->GetDefaultUserName(), password = FactoryPassword();
    GuessLogin(&user, &password);
    server->SetUserName(user.c_str());
    server->SetPassword(password.c_str());
    CServerSettingsDlg dlg(this, 0, &m_arrInitial, server, true);
    if (dlg.DoModal() != IDOK || m_bClosed)
        return;
    m_pServers->push_back(owned.release());
    AddServerRow(server);
}

void CAddDelVideoServerDlg::StopEverything()
{
    // The flag is set first. Nested loops and handlers check it and stop working on the array.
    m_bClosed = true;
    if (m_pDiscovery)
        m_pDiscovery->Stop();
    // Both arrays are walked, because a removed starting server could still be verifying.
    for (CVideoServer* s : m_arrInitial)
        StopVerification(s);
    if (m_pServers != nullptr)
        for (CVideoServer* s : *m_pServers)
            StopVerification(s);
}

void CAddDelVideoServerDlg::OnOK()
{
    if (m_pServers == nullptr) {
        EndDialog(IDOK);
        return;
    }
    StopEverything();
    // A server identified while listed becomes an object of its kind, as
    // an added one does (it keeps its id: ids stay unique in the list).
    for (CVideoServer*& s : *m_pServers) {
        // A server that cannot become a server of its probed kind (null) is kept as it is.
        CVideoServer* real = CreateServerOfProbedKind(s);
        if (real == nullptr)
            continue;
        if (!IsInitial(s))
            DeleteVideoServer(s);
        s = real;
    }
    // Servers of the start that were removed or replaced are the dialog's
    // to delete: the caller's array no longer holds them.
    for (CVideoServer* s : m_arrInitial)
        if (std::find(m_pServers->begin(), m_pServers->end(), s) == m_pServers->end())
            DeleteVideoServer(s);
    // The copy is cleared after OK, because its servers now belong to the caller's array or have
    // been deleted.
    m_arrInitial.clear();
    EndDialog(IDOK);
}

void CAddDelVideoServerDlg::OnCancel()
{
    // A read-only dialog ignores Cancel, so it can close only through OK.
    if (!m_bEditable)
        return;
    StopEverything();
    if (m_pServers != nullptr) {
        for (CVideoServer* s : *m_pServers)
            if (!IsInitial(s))
                DeleteVideoServer(s);
        *m_pServers = m_arrInitial;
    }
    EndDialog(IDCANCEL);
}

int CAddDelVideoServerDlg::CompareRows(const CVideoServer* a, const CVideoServer* b, int column, bool ascending)
{
    // Null sorts before any server, and two nulls compare equal.
    if (a == nullptr || b == nullptr)
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    // The column goes in the low 16 bits and ascending in bit 16. Example: column 2 ascending
    // gives 0x10002.
    return CVideoServer::Compare(a, b, uint32_t(column & 0xFFFF) | (ascending ? 0x10000u : 0u));
}
