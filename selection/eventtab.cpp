/*
 * Implements the event-log search page of the selection dialog. BuildControls lays out the type,
 * the date and time range, the minutes before and after, the preview and the result list.
 * OnInitDialog restores the day's settings before the model decides columns and which buttons are
 * enabled. RunSearch saves the settings, starts the worker and blocks in a wait dialog. The
 * worker's end comes back as a WM_TIMER carrying a generation, and OnQueryDone accepts it only if
 * the worker still owns it. It then fills the list newest first, and the selected event gives the
 * playback range of GetSelection.
 */
#include "selection/eventtab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/ui/dlgunits.h"
#include "platform/ui/msgbox.h"
#include "selection/nvreventlogrows.h"
#include "selection/queryrunner.h"
#include "selection/savedservers.h"
#include "selection/selstrings.h"
#include "selection/serverdlgutil.h"
#include "selection/texttab.h"
#include "servers/videoserver.h"
#include "uikit/waitdlg.h"

namespace {

// Reparents, positions and, when nID is non-zero, registers the control ID so GetDlgItem and
// GetDlgItemAs can find it; returns the widget with its own type.
template <class T> T* Place(QWidget* pParent, int nID, QRect rect, T* pWidget)
{
    pWidget->setParent(pParent);
    pWidget->setGeometry(rect);
    if (nID != 0) SetDlgCtrlID(pWidget, nID);
    return pWidget;
}

QLabel* Text(QWidget* pParent, const char* text, QRect rect)
{
    return Place(pParent, 0, rect, new QLabel(QString::fromUtf8(text)));
}

// Local date as "YYYYMMDD", compared with the stored date to decide whether saved picker times
// still apply.
std::string Today()
{
    SYSTEMTIME now {};
    GetLocalTime(&now);
    char buf[24];
    snprintf(buf, sizeof(buf), "%04d%02d%02d", now.wYear, now.wMonth, now.wDay);
    return buf;
}

// The same "YYYY-MM-DD hh:mm:ss" form that ParseStored reads back.
std::string StoredTime(const SYSTEMTIME& st)
{
    char buf[48];
    snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
        st.wSecond);
    return buf;
}

// A stored "YYYY-MM-DD hh:mm:ss", read as the log's times are.
bool ParseStored(const std::string& text, SYSTEMTIME* pst)
{
    return EventLogTimeToSystemTime(ParseEventLogTime(text), pst);
}

} // namespace

CSelectionTabEvent::CSelectionTabEvent(
    QWidget* pParent, std::vector<CVideoServer*>* pServerArray, std::vector<CSelectedCamera*>* pSelectedCameras)
    : CSelectionTabPage(IDD, pParent, pServerArray, pSelectedCameras)
{
}

CSelectionTabEvent::~CSelectionTabEvent()
{
    DetachMessages();
    StopQueryThread();
}

void CSelectionTabEvent::BuildControls()
{
    const CDialogUnits du(this);
    // The page takes the size of the largest page so all tabs share one size.
    resize(du.Size(kLargestWidth, kLargestHeight));
    Text(this, "Type:", du.Rect(11, 9, 68, 11));
    m_cbType = Place(this, IDC_TYPE, du.Rect(82, 8, 208, 14), new QComboBox);
    m_cbType->setEditable(true);
    // Six entries from string IDs 4660 to 4665, in order; RunSearch passes the selected index to
    // EventTypeFilter.
    for (UINT id = 4660; id <= 4665; ++id)
        m_cbType->addItem(QString::fromStdString(SelLoadString(id)));
    m_cbType->setCurrentIndex(0);
    Text(this, "From:", du.Rect(11, 33, 67, 15));
    m_dtFromDate = Place(this, IDC_FROM_DATE, du.Rect(82, 30, 93, 17), new QDateEdit);
    m_dtFromTime = Place(this, IDC_FROM_TIME, du.Rect(180, 30, 110, 17), new QTimeEdit);
    Text(this, "To:", du.Rect(11, 56, 67, 15));
    m_dtToDate = Place(this, IDC_TO_DATE, du.Rect(82, 52, 93, 17), new QDateEdit);
    m_dtToTime = Place(this, IDC_TO_TIME, du.Rect(180, 52, 110, 17), new QTimeEdit);
    for (QDateEdit* d : { m_dtFromDate, m_dtToDate }) {
        d->setDisplayFormat("yyyy-MM-dd");
        d->setCalendarPopup(true);
    }
    for (QTimeEdit* t : { m_dtFromTime, m_dtToTime }) {
        t->setDisplayFormat("HH:mm");
        t->setAlignment(Qt::AlignRight);
    }
    // "Play the video" [n] "min before/after the event": the edit and the
    // text after it move right when the font draws the label wider.
    auto minutesRow = [this, &du](int x, int y, int nID, const char* after) {
        QLabel* label = Text(this, "Play the video", du.Rect(x, y + 1, 50, 11));
        // Example: a label whose text needs 60 pixels inside a 50-pixel rectangle gives shift 10,
        // so it widens to 60 and the edit and trailing text move 10 pixels right. A label that
        // fits gives 0.
        const int shift = std::max(0, label->sizeHint().width() - label->width());
        label->resize(label->width() + shift, label->height());
        auto* edit = Place(this, nID, du.Rect(64, y, 17, 12).translated(shift, 0), new QLineEdit);
        Text(this, after, du.Rect(85, y + 1, 154, 11).translated(shift, 0));
        return edit;
    };
    m_editBeforeMin = minutesRow(11, 77, IDC_BEFORE_MIN, "min before the event");
    m_editAfterMin = minutesRow(12, 96, IDC_AFTER_MIN, "min after the event");
    for (QLineEdit* e : { m_editBeforeMin, m_editAfterMin }) {
        e->setAlignment(Qt::AlignRight);
        // The validator allows up to three digits, but ReadMinutes accepts only 1 to 30 when the
        // range is taken.
        e->setValidator(new QIntValidator(0, 999, e));
        e->setMaxLength(3);
    }
    QWidget* place = Place(this, IDC_PREVIEW_PLACE, du.Rect(314, 18, 120, 90), new QLabel);
    // Kept hidden; it holds the IDC_PREVIEW_PLACE area.
    place->hide();
    m_btnPreview = Place(this, IDC_PREVIEW, du.Rect(314, 115, 118, 10), new QCheckBox("Preview"));
    // The checkbox state is passed on; ShowPreview unchecks it again when the preview cannot
    // start.
    connect(m_btnPreview, &QCheckBox::clicked, this, [this](bool on) { ShowPreview(on); });
    auto* all = Place(this, IDC_SEARCH_ALL, du.Rect(151, 116, 64, 15), new QPushButton("Search All"));
    m_btnSearch = Place(this, IDC_SEARCH, du.Rect(229, 116, 64, 15), new QPushButton("Search"));
    all->setAutoDefault(false);
    m_btnSearch->setAutoDefault(false);
    connect(all, &QPushButton::clicked, this, [this] { OnSearchAll(); });
    connect(m_btnSearch, &QPushButton::clicked, this, [this] { OnSearch(); });
    m_listEvents = Place(this, IDC_EVENTS, du.Rect(0, 137, 447, 76), new QTreeWidget);
    m_listEvents->setRootIsDecorated(false);
    m_listEvents->setSelectionMode(QAbstractItemView::SingleSelection);
    m_listEvents->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listEvents->setAllColumnsShowFocus(true);
    m_listEvents->setAlternatingRowColors(true);
    // Changing the selected row stops any preview, since its range belonged to the previous event.
    connect(m_listEvents, &QTreeWidget::currentItemChanged, this, [this] { ShowPreview(false); });
    Text(this, "Totals :", du.Rect(12, 217, 30, 11));
    m_labelTotals = Place(this, IDC_TOTALS, du.Rect(45, 217, 28, 11), new QLabel("0"));
    CreatePreview();
}

bool CSelectionTabEvent::OnInitDialog()
{
    // The controls must exist before settings fill them, and m_bInitialized must be set before
    // UpdateModelSetup, which returns early without it.
    BuildControls();
    LoadEventSearchSettings();
    m_bInitialized = true;
    UpdateModelSetup();
    return true;
}

void CSelectionTabEvent::SetPickers(int nDateID, int nTimeID, const SYSTEMTIME& st)
{
    GetDlgItemAs<QDateEdit>(nDateID)->setDate(QDate(st.wYear, st.wMonth, st.wDay));
    GetDlgItemAs<QTimeEdit>(nTimeID)->setTime(QTime(st.wHour, st.wMinute, st.wSecond));
}

SYSTEMTIME CSelectionTabEvent::PickerTime(int nDateID, int nTimeID) const
{
    const QDate d = GetDlgItemAs<QDateEdit>(nDateID)->date();
    const QTime t = GetDlgItemAs<QTimeEdit>(nTimeID)->time();
    SYSTEMTIME st {};
    st.wYear = static_cast<uint16_t>(d.year());
    st.wMonth = static_cast<uint16_t>(d.month());
    st.wDay = static_cast<uint16_t>(d.day());
    // Qt numbers days Monday=1 to Sunday=7 while SYSTEMTIME uses Sunday=0, so 7 % 7 maps Sunday to
    // 0. Milliseconds stay zero.
    st.wDayOfWeek = static_cast<uint16_t>(d.dayOfWeek() % 7);
    st.wHour = static_cast<uint16_t>(t.hour());
    st.wMinute = static_cast<uint16_t>(t.minute());
    st.wSecond = static_cast<uint16_t>(t.second());
    return st;
}

void CSelectionTabEvent::LoadEventSearchSettings()
{
    const EventSearchValues v = LoadEventSearchValues();
    m_nBeforeMin = static_cast<UINT>(v.nBeforeMin);
    m_nAfterMin = static_cast<UINT>(v.nAfterMin);
    m_editBeforeMin->setText(QString::number(v.nBeforeMin));
    m_editAfterMin->setText(QString::number(v.nAfterMin));
    SYSTEMTIME from {}, to {};
    // Saved picker times are used only when they were stored today and both parse. Otherwise the
    // range is the whole current day, 00:00:00 to 23:59:59, while the minutes are restored either
    // way.
    if (v.strStoreDate == Today() && ParseStored(v.strStartTime, &from) && ParseStored(v.strStopTime, &to)) {
        SetPickers(IDC_FROM_DATE, IDC_FROM_TIME, from);
        SetPickers(IDC_TO_DATE, IDC_TO_TIME, to);
        return;
    }
    SYSTEMTIME now {};
    GetLocalTime(&now);
    from = now;
    from.wHour = from.wMinute = from.wSecond = from.wMilliseconds = 0;
    to = from;
    to.wHour = 23;
    to.wMinute = 59;
    to.wSecond = 59;
    SetPickers(IDC_FROM_DATE, IDC_FROM_TIME, from);
    SetPickers(IDC_TO_DATE, IDC_TO_TIME, to);
}

void CSelectionTabEvent::SaveEventSearchSettings()
{
    EventSearchValues v;
    v.strStoreDate = Today();
    // atoi gives 0 for an empty or non-numeric field, so that is what gets stored.
    v.nBeforeMin = std::atoi(m_editBeforeMin->text().toUtf8().constData());
    v.nAfterMin = std::atoi(m_editAfterMin->text().toUtf8().constData());
    v.strStartTime = StoredTime(PickerTime(IDC_FROM_DATE, IDC_FROM_TIME));
    v.strStopTime = StoredTime(PickerTime(IDC_TO_DATE, IDC_TO_TIME));
    SaveEventSearchValues(v);
}

void CSelectionTabEvent::SetActiveCamera(CVideoServer* pServer, unsigned uChannel)
{
    // Choosing the same camera again does nothing, so the firmware warning is not shown twice.
    if (pServer == m_pActVSBase && uChannel == m_uChannelIndex) return;
    CSelectionTabPage::SetActiveCamera(pServer, uChannel);
    UpdateModelSetup();
    // With firmware that cannot supply the log, the whole page is disabled after a warning; no
    // server enables it.
    m_bFirmwareRefused = pServer != nullptr && !IsEventLogFirmwareSupported(pServer->GetFirmwareVersion());
    if (!m_bFirmwareRefused) {
        setEnabled(true);
        return;
    }
    SelMessageBoxIds(this, 4676, 4672, MB_OK | MB_ICONWARNING);
    setEnabled(false);
}

void CSelectionTabEvent::SetColumns(bool bFullLog)
{
    const auto cols = EventLogColumns(bFullLog, m_listEvents);
    m_listEvents->setColumnCount(static_cast<int>(cols.size()));
    QStringList titles;
    for (const auto& c : cols)
        titles << QString::fromStdString(c.strTitle);
    m_listEvents->setHeaderLabels(titles);
    for (size_t i = 0; i < cols.size(); ++i)
        m_listEvents->setColumnWidth(static_cast<int>(i), cols[i].nWidth);
}

// Columns are rebuilt only when the model changes or the page was reset. A full-log model enables
// the type filter and Search; otherwise only Search All stays usable.
void CSelectionTabEvent::UpdateModelSetup()
{
    if (!m_bInitialized) return;
    if (m_pActVSBase == nullptr) {
        ResetEventPage();
        return;
    }
    const std::string model = m_pActVSBase->GetModelName();
    if (model == m_strModel && m_listEvents->columnCount() > 0 && !m_strModel.empty()) return;
    ResetEventPage();
    m_strModel = model;
    m_bFullLog = IsFullLogModel(model);
    m_cbType->setEnabled(m_bFullLog);
    m_btnSearch->setEnabled(m_bFullLog);
    SetColumns(m_bFullLog);
}

// Clearing m_strModel makes the next UpdateModelSetup rebuild the columns.
void CSelectionTabEvent::ResetEventPage()
{
    if (!m_bInitialized) return;
    m_cbType->setCurrentIndex(0);
    m_listEvents->clear();
    m_listEvents->setColumnCount(0);
    m_listEvents->setHeaderLabels({});
    EnableParentOK(false);
    m_btnPreview->setEnabled(false);
    m_strModel.clear();
    m_labelTotals->setText("0");
}

void CSelectionTabEvent::EnableParentOK(bool bEnable)
{
    // Looks up the OK button in the top-level window holding the page; without a parent nothing
    // changes.
    if (QWidget* ok = ::GetDlgItem(parentWidget() != nullptr ? parentWidget()->window() : nullptr, kSearchDialogOK))
        ok->setEnabled(bEnable);
}

bool CSelectionTabEvent::StopQueryThread()
{
    return m_worker.Stop(300);
}

// Saves the settings first, so the range used is also the one restored next time today. A leftover
// wait dialog is closed and the earlier worker stopped before anything is reset.
void CSelectionTabEvent::RunSearch(bool bCamera)
{
    SaveEventSearchSettings();
    if (m_pWaitDlg != nullptr) {
        m_pWaitDlg->Close(IDCANCEL);
        delete m_pWaitDlg;
        m_pWaitDlg = nullptr;
    }
    ShowPreview(false);
    StopQueryThread();
    m_listEvents->clear();
    m_EventLogList.RemoveAll();
    m_lastResult = NVREventLogResult();
    m_bFailurePending = false;
    if (m_pActVSBase == nullptr) return;
    // Channels are 0-based here and 1-based in the request: channel index 2 gives "&camera=3".
    m_strCameraFilter = bCamera ? "&camera=" + std::to_string(m_uChannelIndex + 1) : std::string();
    // The editable combo may hold typed text; a filter is sent only when the text still equals the
    // selected item's own text.
    m_strTypeFilter
        = m_cbType->currentIndex() >= 0 && m_cbType->currentText() == m_cbType->itemText(m_cbType->currentIndex())
        ? EventTypeFilter(m_cbType->currentIndex())
        : std::string();
    m_strStartTime = EventRequestTime(PickerTime(IDC_FROM_DATE, IDC_FROM_TIME));
    m_strStopTime = EventRequestTime(PickerTime(IDC_TO_DATE, IDC_TO_TIME));

    NVREventLogRequest req;
    req.strHost = m_pActVSBase->GetIPAddress();
    req.nPort = m_pActVSBase->GetPort();
    req.strUser = m_pActVSBase->GetUserName();
    req.strPassword = m_pActVSBase->GetPassword();
    req.strStartTime = m_strStartTime;
    req.strStopTime = m_strStopTime;
    req.strTypeFilter = m_strTypeFilter;
    req.strCameraFilter = m_strCameraFilter;
    m_strSearchedServer = ServerLabel(m_pActVSBase);
    m_pWaitDlg = new CWaitDlg(this);
    HWND self = GetSafeHwnd();
    // The worker's completion arrives as a WM_TIMER posted to this window with the search's
    // generation, so the result is handled on the UI thread.
    m_worker.Start(req, m_dwMaxSeqNum, [self](uint64_t generation) {
        ::PostMessage(self, WM_TIMER, kQueryDoneTimer, static_cast<LPARAM>(generation));
    });
    // DoModal blocks until OnQueryDone closes the dialog with IDOK or the user cancels.
    if (m_pWaitDlg->DoModal() == IDCANCEL) {
        // Cancel stops the query (flag, socket, join within 300 ms); its
        // late end is never taken.
        m_worker.Cancel(300);
        m_bFailurePending = false;
    }
    if (m_pWaitDlg != nullptr) {
        delete m_pWaitDlg;
        m_pWaitDlg = nullptr;
    }
    // A failure seen while the wait dialog was open is told only after it has closed.
    if (m_bFailurePending) {
        m_bFailurePending = false;
        TellLogFailure();
    }
}

void CSelectionTabEvent::TellLogFailure()
{
    // The caption falls back to "Error" when string 4638 is empty.
    const std::string caption = SelLoadString(4638);
    MessageBox(GetSafeHwnd(), EventLogFailureText(m_lastResult, GetEventCount(), m_strSearchedServer),
        caption.empty() ? std::string("Error") : caption, MB_OK | MB_ICONERROR);
}

// kQueryDoneTimer messages are the worker's completions, not a real timer; every other message
// goes to the base page.
LRESULT CSelectionTabEvent::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_TIMER && wParam == kQueryDoneTimer) {
        OnQueryDone(static_cast<uint64_t>(lParam));
        return 0;
    }
    return CSelectionTabPage::WindowProc(message, wParam, lParam);
}

void CSelectionTabEvent::OnQueryDone(uint64_t nGeneration)
{
    NVREventLogResult result;
    // Take refuses a generation the worker no longer owns, such as one posted by a cancelled
    // search.
    if (!m_worker.Take(nGeneration, &m_EventLogList, &m_dwMaxSeqNum, &result)) return; // a stopped search's late end
    m_lastResult = result;
    UpdateEventList();
    const bool bFailed = !result.bOk;
    // While the wait dialog runs, the failure is deferred to RunSearch; with no dialog open it is
    // told at once.
    if (m_pWaitDlg != nullptr && m_pWaitDlg->IsInModalLoop()) {
        m_bFailurePending = bFailed;
        m_pWaitDlg->Close(IDOK);
    } else if (bFailed) {
        TellLogFailure();
    }
}

void CSelectionTabEvent::UpdateEventList()
{
    m_listEvents->clear();
    for (int i = 0; i < m_EventLogList.GetCount(); ++i) {
        const CNVREventLog* rec = m_EventLogList.GetAt(i);
        QStringList texts;
        for (const std::string& t : EventLogRowTexts(*rec, m_bFullLog))
            texts << QString::fromStdString(t);
        auto* item = new QTreeWidgetItem(texts);
        item->setData(0, Qt::UserRole, i);
        // Inserting each row at the top reverses the order, so the last record of m_EventLogList
        // is shown first. Column 0 keeps the record's index for GetSelection.
        m_listEvents->insertTopLevelItem(0, item);
    }
    const int n = m_listEvents->topLevelItemCount();
    m_labelTotals->setText(QString::number(n));
    if (n > 0) m_listEvents->setCurrentItem(m_listEvents->topLevelItem(0));
    m_btnPreview->setEnabled(n > 0);
    // Preview and the parent's OK are enabled only when there are rows to pick from.
    EnableParentOK(n > 0);
}

int CSelectionTabEvent::GetEventCount() const
{
    return m_listEvents != nullptr ? m_listEvents->topLevelItemCount() : 0;
}

bool CSelectionTabEvent::ReadMinutes(int nID, UINT* pValue)
{
    bool ok = false;
    const int v = GetDlgItemAs<QLineEdit>(nID)->text().toInt(&ok);
    // Example: "45", "0" or "abc" is refused with a message and focus returns to that field; "5"
    // is stored.
    if (!ok || v < 1 || v > 30) {
        MessageBox(GetSafeHwnd(), "Please enter an integer between 1 and 30.", windowTitle().toStdString(),
            MB_OK | MB_ICONEXCLAMATION);
        GetDlgItem(nID)->setFocus();
        return false;
    }
    *pValue = static_cast<UINT>(v);
    return true;
}

bool CSelectionTabEvent::GetSelection(SYSTEMTIME* pFrom, SYSTEMTIME* pTo)
{
    *pFrom = SYSTEMTIME {};
    *pTo = SYSTEMTIME {};
    // Both fields are checked before any row is read. No rows is still a success, with both times
    // left zeroed.
    if (!ReadMinutes(IDC_BEFORE_MIN, &m_nBeforeMin) || !ReadMinutes(IDC_AFTER_MIN, &m_nAfterMin)) return false;
    if (m_listEvents->topLevelItemCount() == 0) return true;
    if (m_listEvents->currentItem() == nullptr) m_listEvents->setCurrentItem(m_listEvents->topLevelItem(0));
    const CNVREventLog* rec = m_EventLogList.GetAt(m_listEvents->currentItem()->data(0, Qt::UserRole).toInt());
    // An entry whose time did not parse gives no range.
    SYSTEMTIME from {}, to {};
    // m_time counts seconds, so 5 minutes before is m_time - 300. A time of 0 or less, or a result
    // that does not convert, leaves both outputs zeroed.
    if (rec != nullptr && rec->m_time > 0 && EventLogTimeToSystemTime(rec->m_time - 60ll * m_nBeforeMin, &from)
        && EventLogTimeToSystemTime(rec->m_time + 60ll * m_nAfterMin, &to)) {
        *pFrom = from;
        *pTo = to;
    }
    return true;
}

bool CSelectionTabEvent::IsValidPlaybackTime(SYSTEMTIME* pFrom, SYSTEMTIME* pTo)
{
    if (!GetSelection(pFrom, pTo)) return false;
    return IsEarlierTime(*pFrom, *pTo);
}

int CSelectionTabEvent::ShowPreview(bool bShow)
{
    // The preview asks for both recording types (the page's type is 0).
    SYSTEMTIME from {}, to {};
    QueryEnd how = QueryEnd::Done;  // no query ran
    // Returns 1 only when every step succeeds, checked in order: preview wanted, camera able,
    // range valid, preview started.
    if (bShow && CanPreviewActiveCamera() && IsValidPlaybackTime(&from, &to) && StartPreview(from, to, &how)) return 1;
    // A recorder that did not answer is named; it is no empty result.
    if (bShow && !TellPreviewNoAnswer(how))
        SelMessageBoxIds(this, 4675, 4672, MB_OK | MB_ICONWARNING);
    StopPreview();
    SetPreviewCheck(false);
    return 0;
}

void CSelectionTabEvent::showEvent(QShowEvent* e)
{
    CSelectionTabPage::showEvent(e);
    // Repaints the list contents each time the page is shown.
    if (m_listEvents != nullptr) m_listEvents->viewport()->update();
}
