/*
 * Runs a modal dialog that lists video servers, shows the cameras of the current server with tick
 * boxes, keeps up to kMaxCameras chosen cameras, and hosts three tab pages that set the time range
 * to search. Server rows line up by index with *m_pServers. Each row stores an image value from 0
 * to 3 that decides whether its cameras can be chosen; verification notifications and OnEdit
 * rewrite that value. Chosen cameras are heap entries in m_arrSelectedCameras, kept in step by
 * index with the rows of m_listSelected. The pages get a pointer to that vector, and only the
 * current page is told which camera is active. OK and Cancel both write the selection back through
 * SaveSelectedCameras.
 */
#include "selection/selectiondlg.h"

#include <QApplication>
#include <QCursor>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QTabBar>
#include <QTreeWidget>

#include <algorithm>

#include "platform/ui/dlgunits.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/msgtarget.h"
#include "selection/eventtab.h"
#include "selection/graphtab.h"
#include "selection/tabpage.h"
#include "selection/texttab.h"
#include "selection/queryrunner.h"
#include "selection/selstrings.h"
#include "selection/serverdlgutil.h"
#include "selection/serverlistdlg.h"
#include "servers/rpc.h"
#include "servers/videoserver.h"
#include "uikit/grayrowlistctrl.h"

namespace {

// Server rows keep their image value (0 to 3) under this role, and camera rows keep their channel
// number.
constexpr int kDataRole = Qt::UserRole;

// "host: channel name", or the one that is there.
std::string CameraLabel(const CVideoServer* s, int nChannel)
{
    const std::string host = s != nullptr ? s->GetHostName() : std::string();
    const std::string name = s != nullptr ? s->GetChannelName(nChannel) : std::string();
    // For example, host "nvr1" and name "Lobby" give "nvr1: Lobby". With an empty host the result
    // is just "Lobby". With both empty it is an empty string.
    if (!host.empty() && !name.empty()) return host + ": " + name;
    return host.empty() ? name : host;
}

// A flat list where a click selects a whole row and only one row at a time. Both the server list
// and the selected-camera list are built with it.
QTreeWidget* MakeList(QWidget* pParent, int nID, QRect rect)
{
    auto* list = new QTreeWidget(pParent);
    list->setGeometry(rect);
    SetDlgCtrlID(list, nID);
    list->setRootIsDecorated(false);
    list->setAllColumnsShowFocus(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    return list;
}

} // namespace

// The server vector is held by pointer only. The destructor deletes neither the vector nor its
// servers.
CSelectionDlg::CSelectionDlg(QWidget* pParent, std::vector<CVideoServer*>* pServers)
    : CDialog(IDD, pParent)
    , m_pServers(pServers)
{
    // The message is registered by name. Its WPARAM carries the verification state and its LPARAM
    // the CVideoServer pointer, as OnVideoServerVerificationNotify reads them.
    SetMessageHandler(RegisterWindowMessage("VideoServerVerificationNotify"),
        [this](WPARAM w, LPARAM l) { return OnVideoServerVerificationNotify(w, l); });
}

CSelectionDlg::~CSelectionDlg()
{
    // The message handler is detached before the pages and entries it can reach are deleted.
    DetachMessages();
    // The graphical, text and event pages go in this order.
    delete m_pTabGraphical;
    delete m_pTabText;
    delete m_pTabEvent;
    // The dialog owns each selected-camera entry. The pages only ever got a pointer to this
    // vector.
    for (CSelectedCamera* c : m_arrSelectedCameras)
        delete c;
}

// Each entry is copied by value, so the result stays valid after the dialog deletes its entries.
std::vector<CSelectedCamera> CSelectionDlg::SelectedCameras() const
{
    std::vector<CSelectedCamera> out;
    for (const CSelectedCamera* c : m_arrSelectedCameras)
        out.push_back(*c);
    return out;
}

// Builds a probe from the address and channel and compares it with CSelectedCamera's ==, not by
// pointer.
bool CSelectionDlg::IsSelected(const std::string& ip, int nChannel) const
{
    const CSelectedCamera probe(ip, nChannel);
    return std::any_of(m_arrSelectedCameras.begin(), m_arrSelectedCameras.end(),
        [&](const CSelectedCamera* c) { return *c == probe; });
}

void CSelectionDlg::AddPage(CSelectionTabPage* pPage, UINT nTitleId)
{
    // Each page sits 5 pixels right of and 25 below the tab control.
    pPage->Create();
    // The existing 25-pixel offset holds only for a tab row of 24 pixels; m_nTabRow + 1 moves the
    // page down with a taller tab row. Pages stay hidden until OnTabChanged shows the current one.
    pPage->move(CDialogUnits(this).Point(6, 140) + QPoint(5, m_nTabRow + 1));
    pPage->hide();
    // A tab's index is its order of adding. The text, graphical and event order in OnInitDialog is
    // what makes the tab index equal PageKind.
    m_tabSel->addTab(QString::fromStdString(SelLoadString(nTitleId)));
}

// Must run before any AddPage call, because AddPage uses m_tabSel and m_nTabRow, which are set
// here. Sizes and positions come from dialog units, plus the growth needed for the pages' font.
void CSelectionDlg::BuildControls()
{
    setWindowTitle("Search Recordings by Time");
    const CDialogUnits du = SetDialogFont(this, "Tahoma", 9);
    resize(du.Size(415, 396));
    auto* group = new QGroupBox("Server && Camera", this);
    group->setGeometry(du.Rect(6, 7, 251, 126));
    // The group box is a sibling of the lists drawn inside its frame. Lowering it keeps those
    // lists above it, where they can be seen and clicked.
    group->lower();
    m_listServers = MakeList(this, IDC_SERVERS, du.Rect(13, 20, 109, 88));
    m_listServers->setHeaderLabels({ QString::fromStdString(SelLoadString(4629)) });
    m_listServers->setIconSize(QSize(kServerRowImageSize, kServerRowImageSize));
    // OnServerChanged gets the row index and ignores the row that is already current.
    connect(m_listServers, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item != nullptr) OnServerChanged(m_listServers->indexOfTopLevelItem(item));
    });

    m_listCameras = new CGrayRowListCtrl(this);
    m_listCameras->setGeometry(du.Rect(129, 20, 119, 105));
    SetDlgCtrlID(m_listCameras, IDC_CAMERAS);
    m_listCameras->setRootIsDecorated(false);
    // Rows are never selected here. Ticking happens only in OnCameraClicked.
    m_listCameras->setSelectionMode(QAbstractItemView::NoSelection);
    m_listCameras->setHeaderLabels(
        { QString::fromStdString(SelLoadString(4658)), QString::fromStdString(SelLoadString(4650)) });
    // Column 0 is fixed at 40 pixels. FillCameraList sets column 1 to what remains.
    m_listCameras->setColumnWidth(0, 40);
    connect(m_listCameras, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { OnCameraClicked(item); });
    // Where the cameras of a server that cannot offer them would stand, the
    // list says why (UpdateCameraNote).
    m_labelCameraNote = new QLabel(m_listCameras->viewport());
    m_labelCameraNote->setWordWrap(true);
    m_labelCameraNote->setAlignment(Qt::AlignCenter);
    // The layout centres the note over the whole viewport with 4-pixel margins, so wrapped text
    // stays inside the list.
    auto* noteLayout = new QVBoxLayout(m_listCameras->viewport());
    noteLayout->setContentsMargins(4, 4, 4, 4);
    noteLayout->addWidget(m_labelCameraNote);
    m_labelCameraNote->hide();

    m_btnEdit = new QPushButton("Edit", this);
    m_btnEdit->setGeometry(du.Rect(89, 112, 34, 12));
    m_btnEdit->setAutoDefault(false);
    // OnCommand sends IDC_EDIT to OnEdit.
    BindCommand(m_btnEdit, IDC_EDIT);

    auto* selGroup = new QGroupBox("Selected Camera", this);
    selGroup->setGeometry(du.Rect(263, 7, 143, 126));
    selGroup->lower();
    // The tab area holds the pages (each 5 pixels right of and 25 below its
    // top left corner). Where the pages' font is wider or taller against the
    // dialog's than the templates allowed for, the tab area grows to hold
    // the largest page with 5 pixels to spare, and the dialog with it: the
    // controls right of the tab area's left half and below it move over.
    const CDialogUnits page(DialogFont(CSelectionTabPage::kFontFace, CSelectionTabPage::kFontPoints));
    const QRect tabArea = du.Rect(6, 140, 401, 229);
    // The row of tabs: 24 pixels, or what a tab's text needs at the
    // dialog's font.
    {
        QTabBar probe(this);
        probe.addTab(QString::fromStdString(SelLoadString(4651)));
        // A throwaway tab bar holding one tab title, measured at the dialog's font, gives the row
        // height. It is destroyed at the end of the block.
        m_nTabRow = std::max(24, probe.sizeHint().height());
    }
    // Width example: tabArea is 602 pixels wide and the largest page is 600, so 5 + 600 + 5 - 602
    // gives a growth of 8. A page of 580 gives a negative value, clamped to 0. Height example: a
    // 344-pixel area with a 320-pixel page gives 24 + 1 + 320 + 5 - 344 = 6.
    const QSize grow(std::max(0, 5 + page.X(CSelectionTabPage::kLargestWidth) + 5 - tabArea.width()),
        std::max(0, m_nTabRow + 1 + page.Y(CSelectionTabPage::kLargestHeight) + 5 - tabArea.height()));
    // The dialog grows by the same amount, so the controls moved below keep their margins.
    resize(size() + grow);
    // The selected-camera group sits above the tab area, so it moves sideways only.
    selGroup->move(selGroup->pos() + QPoint(grow.width(), 0));
    m_listSelected = MakeList(this, IDC_SELECTED, du.Rect(269, 20, 130, 105).translated(grow.width(), 0));
    m_listSelected->setHeaderLabels({ QString::fromStdString(SelLoadString(4650)) });
    connect(m_listSelected, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelectedCameraChanged(); });

    // OK and Cancel sit below the right part of the tab area, so they move both ways.
    const QPoint buttonShift(grow.width(), grow.height());
    m_btnOK = new QPushButton("OK", this);
    m_btnOK->setGeometry(du.Rect(278, 375, 61, 15).translated(buttonShift));
    m_btnOK->setDefault(true);
    BindCommand(m_btnOK, IDC_OK);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setGeometry(du.Rect(346, 375, 61, 15).translated(buttonShift));
    cancel->setAutoDefault(false);
    BindCommand(cancel, IDC_CANCEL);

    auto* tabFrame = new QFrame(this);
    tabFrame->setFrameShape(QFrame::StyledPanel);
    // The frame starts m_nTabRow - 2 below the tab area's top, so the tabs overlap its upper
    // border. The bar draws no base line of its own.
    tabFrame->setGeometry(QRect(tabArea.topLeft(), tabArea.size() + grow).adjusted(0, m_nTabRow - 2, 0, 0));
    m_tabSel = new QTabBar(this);
    SetDlgCtrlID(m_tabSel, IDC_TABS);
    m_tabSel->setGeometry(QRect(tabArea.topLeft(), QSize(tabArea.width() + grow.width(), m_nTabRow)));
    m_tabSel->setDrawBase(false);
    connect(m_tabSel, &QTabBar::currentChanged, this, [this] { OnTabChanged(); });
}

// The order of steps matters. Controls come before pages because AddPage needs the tab bar. Pages
// come before servers and saved cameras, so selections made while loading already reach a page.
bool CSelectionDlg::OnInitDialog()
{
    RpcInitialize(true);
    BuildControls();

    m_pTabText = new CSelectionTabBase(this, m_pServers, &m_arrSelectedCameras);
    // Only the text and graphical pages start from the previous times and recording type; the
    // event page does not.
    m_pTabText->SetSelection(m_selInfo.m_stStart, m_selInfo.m_stEnd, m_selInfo.m_nRecordingType);
    AddPage(m_pTabText, 4651);
    m_pTabGraphical = new CSelectionTabAdv(this, m_pServers, &m_arrSelectedCameras);
    m_pTabGraphical->SetSelection(m_selInfo.m_stStart, m_selInfo.m_stEnd, m_selInfo.m_nRecordingType);
    m_pTabGraphical->SetRowSelectedHandler([this](int row) { SelectSelectedCameraRow(row); });
    AddPage(m_pTabGraphical, 4652);
    m_pTabEvent = new CSelectionTabEvent(this, m_pServers, &m_arrSelectedCameras);
    AddPage(m_pTabEvent, 4659);

    // A stored tab with no page behind it falls back to the text page.
    m_selInfo.m_nSelTab = LoadSelTab();
    if (!SelectPageKind(m_selInfo.m_nSelTab)) m_tabSel->setCurrentIndex(0);

    if (m_pServers == nullptr) {
        // The pages already exist here, so the destructor frees them in the usual way.
        EndDialog(IDCANCEL);
        return true;
    }
    {
        // The wait cursor covers calling RefreshVideoServer for every server in turn.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        for (CVideoServer* s : *m_pServers)
            AddVideoServer(s);
        QApplication::restoreOverrideCursor();
    }
    if (m_listServers->topLevelItemCount() > 0) m_listServers->setCurrentItem(m_listServers->topLevelItem(0));

    // Saved cameras are restored in their saved order. Only those whose server is listed with
    // image 1, that have playback right and fit within four places are attached. The rest stay in
    // m_savedCameras for SaveCameraSelection.
    m_savedCameras = LoadSelectedCameras();
    for (const CSelectedCamera& c : m_savedCameras)
        AddSelectedCameraByIP(c.m_strServerIP, c.m_nCameraIndex);
    // Ticks the rows of the current server's cameras that were just restored.
    RefreshSelectedChecks();

    // A zero-delay timer, so OnTabChanged runs from the event loop after this method returns. It
    // then shows the current page and hands it the active camera.
    SetTimer(kShowTabTimer, 0);
    if (g_bCmsMode) {
        // The Edit button is hidden, and the server list takes the camera list's height into the
        // space the button left.
        m_btnEdit->hide();
        QRect r = m_listServers->geometry();
        r.setHeight(m_listCameras->height());
        m_listServers->setGeometry(r);
    }
    UpdateOKButton();
    return true;
}

int CSelectionDlg::DoModal()
{
    // Once the modal loop ends, the server of the first selected camera is looked up by address.
    // It stays null when there is no selection or no match.
    const int result = CDialog::DoModal();
    m_pSelectedServer = nullptr;
    if (m_pServers != nullptr && !m_arrSelectedCameras.empty())
        m_pSelectedServer = FindServerByIP(*m_pServers, m_arrSelectedCameras.front()->m_strServerIP);
    // The pages end with the dialog: a running log query is stopped now.
    if (m_pTabEvent != nullptr) m_pTabEvent->StopQueryThread();
    return result;
}

void CSelectionDlg::OnTimer(UINT_PTR nIDEvent)
{
    if (nIDEvent == kShowTabTimer) {
        // The timer fires once.
        KillTimer(kShowTabTimer);
        OnTabChanged();
        return;
    }
    CDialog::OnTimer(nIDEvent);
}

// The three buttons are handled here; every other command goes to CDialog.
bool CSelectionDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    switch (static_cast<int>(wParam)) {
    case IDC_OK:
        OnButtonOK();
        return true;
    case IDC_CANCEL:
        OnButtonCancel();
        return true;
    case IDC_EDIT:
        OnEdit();
        return true;
    default:
        return CDialog::OnCommand(wParam, lParam);
    }
}

// The authorization state is clamped to an image. States 0 to 3 are kept, and any other value such
// as -1 or 7 becomes 3. The image is stored in kDataRole and also indexes ServerRowIcons.
void CSelectionDlg::SetServerRow(int nRow, CVideoServer* pServer)
{
    QTreeWidgetItem* item = m_listServers->topLevelItem(nRow);
    if (item == nullptr || pServer == nullptr) return;
    item->setText(0, QString::fromStdString(ServerLabel(pServer)));
    const int image = pServer->GetAuthoState() >= 0 && pServer->GetAuthoState() <= 3 ? pServer->GetAuthoState() : 3;
    item->setData(0, kDataRole, image);
    item->setIcon(0, ServerRowIcons()[static_cast<size_t>(image)]);
}

void CSelectionDlg::AddVideoServer(CVideoServer* pServer)
{
    // The type helper is created from the server's type before RefreshVideoServer is called with
    // this dialog.
    pServer->CreateTypeHelper(this, pServer->GetServerType());
    RefreshVideoServer(pServer, nullptr, this);
    auto* item = new QTreeWidgetItem(m_listServers);
    // The row is filled before it can become current, so OnServerChanged reads its image.
    SetServerRow(m_listServers->indexOfTopLevelItem(item), pServer);
    // Only the first server added becomes current and fills the camera list. Later rows leave the
    // current server alone.
    if (m_listServers->topLevelItemCount() == 1) {
        m_listServers->setCurrentItem(item);
        FillCameraList();
    }
}

// Returns -1 when no row exists. A row with no stored value reads as 0.
int CSelectionDlg::ServerRowImage(int nRow) const
{
    const QTreeWidgetItem* item = m_listServers->topLevelItem(nRow);
    return item != nullptr ? item->data(0, kDataRole).toInt() : -1;
}

// A row's index in the list is also its index into *m_pServers. The two stay in step because rows
// are added in vector order and OnEdit rebuilds them by index.
CVideoServer* CSelectionDlg::CurrentServer() const
{
    QTreeWidgetItem* item = m_listServers->currentItem();
    const int row = item != nullptr ? m_listServers->indexOfTopLevelItem(item) : -1;
    if (m_pServers == nullptr || row < 0 || row >= static_cast<int>(m_pServers->size())) return nullptr;
    return (*m_pServers)[static_cast<size_t>(row)];
}

void CSelectionDlg::OnServerChanged(int nRow)
{
    // Choosing the row that is already current changes nothing. OnEdit resets m_nCurServerRow to
    // -1 so its own selection is not skipped.
    if (nRow < 0 || nRow == m_nCurServerRow) return;
    m_nCurServerRow = nRow;
    // Cameras are listed only for image 1. Any other image empties the list and lets
    // UpdateCameraNote explain why.
    if (ServerRowImage(nRow) == 1) {
        FillCameraList();
    } else {
        m_listCameras->clear();
        UpdateCameraNote();
    }
}

bool CSelectionDlg::IsRowUnanswered(int nRow) const
{
    // Its login was not accepted because it did not answer (the runner
    // leaves the server's last query unanswered then).
    if (m_pServers == nullptr || nRow < 0 || nRow >= static_cast<int>(m_pServers->size())) return false;
    const CVideoServer* server = (*m_pServers)[static_cast<size_t>(nRow)];
    // All three conditions must hold: the row is valid, its image is not AUTHO_ACCEPTED, and the
    // server reports an unanswered last query.
    return server != nullptr && ServerRowImage(nRow) != AUTHO_ACCEPTED && server->IsLastQueryUnanswered();
}

void CSelectionDlg::UpdateCameraNote()
{
    const int row = m_listServers->indexOfTopLevelItem(m_listServers->currentItem());
    const bool bNoAnswer = IsRowUnanswered(row);
    // %s is replaced by the current server's label. The English text is used when the string table
    // has no entry.
    if (bNoAnswer) {
        const std::string text = SelLoadString(IDS_CAMERAS_NO_ANSWER,
            "The cameras of %s cannot be chosen: the recorder does not answer.", ServerLabel(CurrentServer()));
        m_labelCameraNote->setText(QString::fromStdString(text));
    }
    m_labelCameraNote->setVisible(bNoAnswer);
}

void CSelectionDlg::FillCameraList()
{
    // m_bFilling makes OnCameraClicked ignore signals raised while rows are rebuilt.
    m_bFilling = true;
    m_listCameras->clear();
    // A server that did not answer its login offers no cameras: the list
    // names it instead.
    const int row = m_listServers->indexOfTopLevelItem(m_listServers->currentItem());
    CVideoServer* server = IsRowUnanswered(row) ? nullptr : CurrentServer();
    if (server != nullptr) {
        for (int ch = 0; ch < server->GetChannelCount(); ++ch) {
            std::string name = server->GetChannelName(ch);
            // Names are numbered from one, so an unnamed channel 0 is shown as "Camera 1".
            if (name.empty()) name = "Camera " + std::to_string(ch + 1);
            // A row without the playback right has no data and is drawn grey.
            void* data
                = server->GetPlaybackRight(ch) ? reinterpret_cast<void*>(static_cast<intptr_t>(ch + 1)) : nullptr;
            const int row
                = m_listCameras->SetRowData(ch, { QString::number(ch + 1), QString::fromStdString(name) }, data);
            if (QTreeWidgetItem* item = m_listCameras->topLevelItem(row)) {
                item->setData(0, kDataRole, ch);
                // Without ItemIsUserCheckable, Qt does not toggle the box itself on a click, so
                // OnCameraClicked alone changes ticks. ItemIsSelectable is removed so rows cannot
                // be selected.
                item->setFlags((item->flags() | Qt::ItemIsEnabled) & ~Qt::ItemIsUserCheckable & ~Qt::ItemIsSelectable);
                item->setCheckState(0, Qt::Unchecked);
            }
        }
    }
    // The column is the list width minus 58, with a floor of 20. A 250-pixel list gives 192.
    m_listCameras->setColumnWidth(1, std::max(20, m_listCameras->width() - 58));
    m_bFilling = false;
    UpdateCameraNote();
    // Runs after the list is complete, since it ticks rows by channel.
    RefreshSelectedChecks();
}

void CSelectionDlg::SetCameraCheck(int nChannel, bool bChecked)
{
    if (QTreeWidgetItem* item = m_listCameras->topLevelItem(nChannel))
        item->setCheckState(0, bChecked ? Qt::Checked : Qt::Unchecked);
}

void CSelectionDlg::RefreshSelectedChecks()
{
    CVideoServer* server = CurrentServer();
    if (server == nullptr) return;
    // Walks backward, so erasing a row leaves the rows still to be visited at their indices. A
    // camera of the current server that has lost playback right is removed. This path does not
    // refresh the page or the OK button.
    for (int row = static_cast<int>(m_arrSelectedCameras.size()) - 1; row >= 0; --row) {
        // A copy, because RemoveSelectedRow deletes the entry this points to.
        const CSelectedCamera c = *m_arrSelectedCameras[static_cast<size_t>(row)];
        if (c.m_strServerIP != server->GetIPAddress()) continue;
        if (!server->GetPlaybackRight(c.m_nCameraIndex)) {
            RemoveSelectedRow(row);
            continue;
        }
        if (c.m_nCameraIndex < m_listCameras->GetItemCount()) SetCameraCheck(c.m_nCameraIndex, true);
    }
}

void CSelectionDlg::OnCameraClicked(QTreeWidgetItem* pItem)
{
    // A click anywhere on a row ticks or unticks its box; rows are never
    // selected.
    if (pItem == nullptr || m_bFilling) return;
    const int ch = pItem->data(0, kDataRole).toInt();
    // Unticking removes the camera even if its playback right is gone. Ticking needs the current
    // server to grant the right, plus either an existing selection or a successful
    // AddSelectedCamera.
    if (pItem->checkState(0) == Qt::Checked) {
        pItem->setCheckState(0, Qt::Unchecked);
        RemoveSelectedCamera(ch);
        return;
    }
    CVideoServer* server = CurrentServer();
    if (server == nullptr || !server->GetPlaybackRight(ch)) return;
    if (IsSelected(server->GetIPAddress(), ch) || AddSelectedCamera(server, ch)) pItem->setCheckState(0, Qt::Checked);
}

bool CSelectionDlg::AddSelectedCamera(CVideoServer* pServer, int nChannel)
{
    // Rejected when four rows are already listed, when the server's row image is not 1, when
    // playback right is missing, or when the channel is outside 0 to GetChannelCount() - 1.
    if (pServer == nullptr || m_listSelected->topLevelItemCount() >= kMaxCameras) return false;
    const auto it = std::find(m_pServers->begin(), m_pServers->end(), pServer);
    if (it == m_pServers->end() || ServerRowImage(static_cast<int>(it - m_pServers->begin())) != 1) return false;
    if (!pServer->GetPlaybackRight(nChannel) || nChannel < 0 || nChannel >= pServer->GetChannelCount()) return false;
    // The entry and its list row are both appended, so they share an index. RemoveSelectedRow
    // depends on that.
    m_arrSelectedCameras.push_back(new CSelectedCamera(pServer->GetIPAddress(), nChannel));
    UpdatePage();
    new QTreeWidgetItem(m_listSelected, { QString::fromStdString(CameraLabel(pServer, nChannel)) });
    // The active camera changes only when the list goes from empty to one row. Later additions
    // leave it alone.
    if (m_listSelected->topLevelItemCount() == 1) SelectActiveCamera();
    UpdateOKButton();
    return true;
}

void CSelectionDlg::RemoveSelectedRow(int nRow)
{
    // Deletes the entry and removes its list row at the same index. The callers refresh the page,
    // the active camera and OK.
    if (nRow < 0 || nRow >= static_cast<int>(m_arrSelectedCameras.size())) return;
    delete m_arrSelectedCameras[static_cast<size_t>(nRow)];
    m_arrSelectedCameras.erase(m_arrSelectedCameras.begin() + nRow);
    delete m_listSelected->takeTopLevelItem(nRow);
}

void CSelectionDlg::RemoveSelectedCamera(int nChannel)
{
    CVideoServer* server = CurrentServer();
    if (server == nullptr) return;
    // The channel is matched together with the current server's address, so the same channel on
    // another server is kept.
    const CSelectedCamera probe(server->GetIPAddress(), nChannel);
    const auto it = std::find_if(m_arrSelectedCameras.begin(), m_arrSelectedCameras.end(),
        [&](const CSelectedCamera* c) { return *c == probe; });
    if (it == m_arrSelectedCameras.end()) return;
    RemoveSelectedRow(static_cast<int>(it - m_arrSelectedCameras.begin()));
    UpdatePage();
    SelectActiveCamera();
    UpdateOKButton();
}

bool CSelectionDlg::AddSelectedCameraByIP(const std::string& ip, int nChannel)
{
    // The address must be the same text: a camera saved for 127.0.0.12
    // never attaches to 127.0.0.1.
    if (m_pServers == nullptr) return false;
    // The first server with the address is used. If that camera is already chosen, the loop moves
    // on to any later server with the same address. A camera saved twice is therefore added only
    // once.
    for (CVideoServer* s : *m_pServers) {
        if (s == nullptr || s->GetIPAddress() != ip) continue;
        if (IsSelected(ip, nChannel)) continue;
        return AddSelectedCamera(s, nChannel);
    }
    return false;
}

void CSelectionDlg::OnSelectedCameraChanged()
{
    QTreeWidgetItem* item = m_listSelected->currentItem();
    const int row = item != nullptr ? m_listSelected->indexOfTopLevelItem(item) : -1;
    if (row < 0 || row >= static_cast<int>(m_arrSelectedCameras.size()) || m_pServers == nullptr) return;
    // A copy, because making the server row current can refill the camera list.
    // RefreshSelectedChecks may then delete entries.
    const CSelectedCamera entry = *m_arrSelectedCameras[static_cast<size_t>(row)];
    for (size_t i = 0; i < m_pServers->size(); ++i) {
        if ((*m_pServers)[i]->GetIPAddress() == entry.m_strServerIP) {
            QTreeWidgetItem* srv = m_listServers->topLevelItem(static_cast<int>(i));
            m_listServers->scrollToItem(srv);
            m_listServers->setCurrentItem(srv);
            break;
        }
    }
    if (QTreeWidgetItem* cam = m_listCameras->topLevelItem(entry.m_nCameraIndex)) m_listCameras->scrollToItem(cam);
    // The current page is told the active camera. Focus then returns to this list after the server
    // list was changed.
    SetActiveCameraOnPage(&entry);
    m_listSelected->setFocus();
}

void CSelectionDlg::SelectActiveCamera()
{
    if (m_listSelected->topLevelItemCount() == 0) {
        SetActiveCameraOnPage(nullptr);
        return;
    }
    // With no current row, the first row becomes current, and its entry is handed to the page.
    if (m_listSelected->currentItem() == nullptr) m_listSelected->setCurrentItem(m_listSelected->topLevelItem(0));
    const int row = m_listSelected->indexOfTopLevelItem(m_listSelected->currentItem());
    if (row >= 0 && row < static_cast<int>(m_arrSelectedCameras.size()))
        SetActiveCameraOnPage(m_arrSelectedCameras[static_cast<size_t>(row)]);
}

// Called through the handler set on the graphical page. If the row is already current, the page is
// just told again. An out-of-range row falls back to 0; for example, row 7 with three rows selects
// row 0.
void CSelectionDlg::SelectSelectedCameraRow(int nRow)
{
    QTreeWidgetItem* current = m_listSelected->currentItem();
    if (current != nullptr && m_listSelected->indexOfTopLevelItem(current) == nRow) {
        SelectActiveCamera();
        return;
    }
    if (nRow < 0 || nRow >= m_listSelected->topLevelItemCount()) nRow = 0;
    m_listSelected->clearSelection();
    m_listSelected->setCurrentItem(m_listSelected->topLevelItem(nRow));
}

void CSelectionDlg::SetActiveCameraOnPage(const CSelectedCamera* pEntry)
{
    CVideoServer* server
        = pEntry != nullptr && m_pServers != nullptr ? FindServerByIP(*m_pServers, pEntry->m_strServerIP) : nullptr;
    // With no entry, the page gets a null server together with channel 0xFFFFFFFF.
    const unsigned channel = pEntry != nullptr ? static_cast<unsigned>(pEntry->m_nCameraIndex) : 0xFFFFFFFFu;
    // Only the page on show is told. OnTabChanged tells the next page when the tab changes.
    if (CSelectionTabPage* page = PageOfKind(GetCurrentPageKind()))
        page->SetActiveCamera(pEntry != nullptr ? server : nullptr, channel);
}

// Returns null for an unknown kind and for a page not yet created, as happens while OnInitDialog
// adds them.
CSelectionTabPage* CSelectionDlg::PageOfKind(int nKind) const
{
    switch (nKind) {
    case PAGE_TEXT:
        return m_pTabText;
    case PAGE_GRAPHICAL:
        return m_pTabGraphical;
    case PAGE_EVENT:
        return m_pTabEvent;
    default:
        return nullptr;
    }
}

int CSelectionDlg::GetCurrentPageKind() const
{
    // The kind is the tab index. It is -1 before the tab bar exists.
    return m_tabSel != nullptr ? m_tabSel->currentIndex() : -1;
}

bool CSelectionDlg::SelectPageKind(int nKind)
{
    // Kinds without a page are rejected, so a stored tab outside 0 to 2 leaves the current tab as
    // it is.
    if (PageOfKind(nKind) == nullptr) return false;
    m_tabSel->setCurrentIndex(nKind);
    return true;
}

void CSelectionDlg::OnTabChanged()
{
    const int kind = GetCurrentPageKind();
    for (int k = PAGE_TEXT; k <= PAGE_EVENT; ++k)
        if (CSelectionTabPage* page = PageOfKind(k)) page->setVisible(k == kind);
    UpdateOKButton();
    UpdatePage();
    // The newly shown page is given the active camera, since SetActiveCameraOnPage tells only the
    // current page.
    SelectActiveCamera();
}

void CSelectionDlg::UpdatePage()
{
    // The event page has nothing to update when the selected cameras change.
    switch (GetCurrentPageKind()) {
    case PAGE_TEXT:
        m_pTabText->UpdateDivideCheck();
        break;
    case PAGE_GRAPHICAL:
        m_pTabGraphical->UpdateSelectedCameraInfo();
        break;
    default:
        break;
    }
}

void CSelectionDlg::UpdateOKButton()
{
    const bool any = !m_arrSelectedCameras.empty();
    // With no selected camera, the tabs, every page and OK are all disabled.
    m_tabSel->setEnabled(any);
    for (int k = PAGE_TEXT; k <= PAGE_EVENT; ++k)
        if (CSelectionTabPage* page = PageOfKind(k))
            page->setEnabled(any && (k != PAGE_EVENT || !m_pTabEvent->IsFirmwareRefused()));
    bool ok = any;
    // On the event tab, OK also needs at least one event. For example, two cameras with no events
    // leave OK disabled.
    if (any && GetCurrentPageKind() == PAGE_EVENT) ok = m_pTabEvent->GetEventCount() > 0;
    m_btnOK->setEnabled(ok);
}

void CSelectionDlg::OnEdit()
{
    if (m_pServers == nullptr) return;
    // The old row count is taken before the server dialog may change the vector's size.
    const int oldRows = m_listServers->topLevelItemCount();
    {
        CAddDelVideoServerDlg dlg(this, 0, m_pServers, true);
        if (dlg.DoModal() != IDOK) return;
    }
    // The server list has deleted the servers it replaced or removed: no
    // page keeps one; each is given its camera again from the array below.
    for (int k = PAGE_TEXT; k <= PAGE_EVENT; ++k)
        if (CSelectionTabPage* page = PageOfKind(k)) page->ForgetServers();
    m_pSelectedServer = nullptr;
    const int n = static_cast<int>(m_pServers->size());
    // Surplus rows are removed from the bottom up. With 5 old rows and 3 servers, rows 4 and then
    // 3 go.
    for (int row = oldRows - 1; row >= n; --row)
        delete m_listServers->takeTopLevelItem(row);
    for (int row = 0; row < std::min(n, oldRows); ++row)
        SetServerRow(row, (*m_pServers)[static_cast<size_t>(row)]);
    for (int i = oldRows; i < n; ++i)
        AddVideoServer((*m_pServers)[static_cast<size_t>(i)]);
    // Reset so the row chosen next is not skipped as a repeat. The real row is then stored
    // directly, and the camera list is refilled whatever that row's image is.
    m_nCurServerRow = -1;
    if (m_listServers->currentItem() == nullptr && m_listServers->topLevelItemCount() > 0)
        m_listServers->setCurrentItem(m_listServers->topLevelItem(0));
    m_nCurServerRow = m_listServers->indexOfTopLevelItem(m_listServers->currentItem());
    FillCameraList();
    // Drops chosen cameras whose address no longer matches any listed server.
    PruneSelectedCameras();
    UpdatePage();
    SelectActiveCamera();
    UpdateOKButton();
    // A failed save leaves the edited list in memory and reports an error.
    if (!SaveAddedVideoServerInfo(m_pServers))
        MessageBox(this,
            "The server list could not be saved. The changes are kept only until the program ends.",
            SelLoadString(4638), MB_OK | MB_ICONERROR);
}

void CSelectionDlg::PruneSelectedCameras()
{
    // The caller updates the page, the active camera and OK afterwards.
    for (int row = static_cast<int>(m_arrSelectedCameras.size()) - 1; row >= 0; --row)
        if (FindServerByIP(*m_pServers, m_arrSelectedCameras[static_cast<size_t>(row)]->m_strServerIP) == nullptr)
            RemoveSelectedRow(row);
}

bool CSelectionDlg::GetInfoData()
{
    const size_t n = m_arrSelectedCameras.size();
    if (n >= 2) m_selInfo.m_bDividePlay = 0;
    // With no camera, both flags keep their previous values. With one camera, quad search follows
    // m_bDividePlay. With two or more, divide play is cleared and quad search is set. The return
    // value is the quad flag.
    m_selInfo.m_bQuadSearch = (n > 1) || (n == 1 && m_selInfo.m_bDividePlay) ? 1 : 0;
    return m_selInfo.m_bQuadSearch != 0;
}

bool CSelectionDlg::IsCameraOfSilentServer(const CSelectedCamera& camera) const
{
    if (m_pServers == nullptr) return false;
    // The server is found by address, and its place in the vector gives the row whose image is
    // read.
    const CVideoServer* server = FindServerByIP(*m_pServers, camera.m_strServerIP);
    const auto it = std::find(m_pServers->begin(), m_pServers->end(), server);
    if (server == nullptr || it == m_pServers->end()) return false;
    // Not reached, or not identified: the login had no answer (it timed
    // out, found nothing listening or was cancelled while it waited).
    const int image = ServerRowImage(static_cast<int>(it - m_pServers->begin()));
    return image == AUTHO_NOT_REACHED || image == AUTHO_UNKNOWN;
}

void CSelectionDlg::SaveCameraSelection()
{
    // Without a listed server nothing could be chosen: the saved selection
    // stays for the servers it names.
    if (m_pServers == nullptr || m_pServers->empty()) return;
    // A saved camera of a server that did not answer could not be listed,
    // so it was neither shown nor unticked: it keeps its place in the saved
    // selection for when its server answers again. The cameras chosen here
    // come first when the four places do not hold them all.
    std::vector<CSelectedCamera> cameras = SelectedCameras();
    for (size_t i = 0; i < m_savedCameras.size() && cameras.size() < static_cast<size_t>(kMaxCameras); ++i) {
        const CSelectedCamera& c = m_savedCameras[i];
        if (!IsCameraOfSilentServer(c) || std::find(cameras.begin(), cameras.end(), c) != cameras.end()) continue;
        // Example: chosen cameras [A, B] and saved [S0, X, S2], where S0 and S2 are cameras of
        // silent servers. S0 goes in at index 0, giving [S0, A, B]. X is skipped. S2 goes in at
        // index 2, giving [S0, A, S2, B]. The loop stops at four.
        cameras.insert(cameras.begin() + static_cast<std::ptrdiff_t>(std::min(i, cameras.size())), c);
    }
    SaveSelectedCameras(cameras);
}

void CSelectionDlg::OnButtonOK()
{
    // The camera selection and the tab are saved before the checks below, so an OK that is refused
    // still keeps them.
    SaveCameraSelection();
    const int kind = GetCurrentPageKind();
    m_selInfo.m_nSelTab = kind;
    SaveSelTab(kind);
    SYSTEMTIME from {}, to {};
    int type = 0;
    bool divide = false;
    if (kind == PAGE_TEXT || kind == PAGE_GRAPHICAL) {
        if (kind == PAGE_TEXT)
            m_pTabText->GetSelection(&from, &to, &type, &divide);
        else
            m_pTabGraphical->GetSelection(&from, &to, &type, &divide);
        m_selInfo.m_nRecordingType = type;
        m_selInfo.m_bDividePlay = divide ? 1 : 0;
    } else if (kind == PAGE_EVENT) {
        if (!m_pTabEvent->GetSelection(&from, &to)) return; // the page has said what is wrong
        m_selInfo.m_nRecordingType = 0;
        m_selInfo.m_bDividePlay = 0;
    }
    // Runs after m_bDividePlay was taken from the page, so the flags use the new value.
    GetInfoData();
    // When the start is not earlier than the end, an error is shown and the dialog stays open with
    // m_stStart and m_stEnd unchanged.
    if (!IsEarlierTime(from, to)) {
        SelMessageBoxIds(this, 4648, 4638, MB_OK | MB_ICONERROR);
        return;
    }
    m_selInfo.m_stStart = from;
    m_selInfo.m_stEnd = to;
    EndDialog(IDOK);
}

void CSelectionDlg::OnButtonCancel()
{
    // Cancel keeps the camera selection too, but not the tab.
    SaveCameraSelection();
    EndDialog(IDCANCEL);
}

void CSelectionDlg::SetServerRowPending(int nRow, CVideoServer* pServer)
{
    if (pServer == nullptr) return;
    // Both the server's state and the row's image are set to 3, the same image SetServerRow uses
    // for unknown states.
    pServer->SetAuthoState(3);
    if (QTreeWidgetItem* item = m_listServers->topLevelItem(nRow)) {
        item->setData(0, kDataRole, 3);
        item->setIcon(0, ServerRowIcons()[3]);
    }
}

LRESULT CSelectionDlg::OnVideoServerVerificationNotify(WPARAM state, LPARAM server)
{
    auto* pServer = reinterpret_cast<CVideoServer*>(server);
    if (pServer == nullptr || m_pServers == nullptr) return -1;
    const auto it = std::find(m_pServers->begin(), m_pServers->end(), pServer);
    const int row = it == m_pServers->end() ? -1 : static_cast<int>(it - m_pServers->begin());
    QTreeWidgetItem* item = m_listServers->topLevelItem(row);
    if (item == nullptr) return -1;
    // WPARAM is unsigned, so only states 0, 1 and 2 keep their own image. State 5, for example,
    // shows image 3.
    const int image = state <= 2 ? static_cast<int>(state) : 3;
    item->setData(0, kDataRole, image);
    item->setIcon(0, ServerRowIcons()[static_cast<size_t>(image)]);
    // Only the current row's cameras are refilled. Other rows change only their icon and are
    // listed when chosen.
    if (row == m_nCurServerRow) FillCameraList();
    // An accepted login ends the server's verification; any other state
    // has it probe again.
    if (state == 1)
        pServer->StopThreads();
    else
        pServer->RearmVerification();
    return 0;
}
