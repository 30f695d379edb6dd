/*
 * Runs the graphical search page: OnInitDialog builds the controls, and a zero-delay timer tick
 * then creates the time-selection dialog once the page is up. After that the page reacts to posted
 * messages. A day picked in the calendar goes to the bars and the pickers. A drag on a bar copies
 * its range into the pickers. A change of the calendar's range queries the recording dates, and
 * the answers mark the calendar. While the dialog does not exist or is hidden, m_stStart/m_stEnd
 * keep the requested range. m_toldNoAnswer and m_toTellNoAnswer make sure each silent recorder is
 * warned about only once. Any change of the pickers stops the preview.
 */
#include "selection/graphtab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cstring>

#include "platform/core/trace.h"
#include "platform/ui/dlgunits.h"
#include "selection/savedservers.h"
#include "selection/timebarmsgs.h"
#include "selection/timeselectiondlg.h"
#include "servers/videoserver.h"

namespace {

QDateTime ToDateTime(const SYSTEMTIME& st)
{
    // Hour, minute and second are wrapped (wHour 25 gives 1) so the QTime stays valid; the date
    // fields are not wrapped.
    return QDateTime(QDate(st.wYear, st.wMonth, st.wDay), QTime(st.wHour % 24, st.wMinute % 60, st.wSecond % 60));
}

SYSTEMTIME FromDateTime(const QDateTime& dt)
{
    const QTime t = dt.time();
    // Only hour, minute and second are passed on, so the picker's milliseconds are dropped.
    return DateToSystemTime(dt.date(), t.hour(), t.minute(), t.second());
}

}  // namespace

bool CSelectionTabAdv::IsSameDay(const SYSTEMTIME& a, const SYSTEMTIME& b)
{
    // Only the calendar day is compared; the time and day-of-week fields are ignored.
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay;
}

CSelectionTabAdv::CSelectionTabAdv(QWidget* pParent, std::vector<CVideoServer*>* pServerArray,
                                   std::vector<CSelectedCamera*>* pSelectedCameras)
    : CSelectionTabPage(IDD, pParent, pServerArray, pSelectedCameras)
{
    resize(CDialogUnits(this).Size(kLargestWidth, kLargestHeight));
    // For the selection-time message, WPARAM carries the dragged bar's row; for the recording-date
    // message it carries the bar id (CSelTimeDlg::IDC_FIRST_BAR plus the row).
    SetMessageHandler(WM_SEL_TIME_CHANGED, [this](WPARAM w, LPARAM) { return OnChangeSelTime(w); });
    SetMessageHandler(WM_CAL_DATE_CHANGED, [this](WPARAM, LPARAM) { return OnChangeDate(); });
    SetMessageHandler(WM_CAL_RANGE_CHANGED, [this](WPARAM, LPARAM) { return OnChangeCalendarRange(); });
    SetMessageHandler(WM_RECORDING_DATE_CHANGED, [this](WPARAM w, LPARAM) { return OnChangeRecordingDate(w); });
    SetMessageHandler(WM_SEL_TELL_NO_ANSWER, [this](WPARAM, LPARAM) { return OnTellNoAnswer(); });
}

CSelectionTabAdv::~CSelectionTabAdv()
{
    // Messages are detached first because the handlers dereference m_pSelTimeDlg, which is deleted
    // below.
    DetachMessages();
    StopPreview();
    delete m_pSelTimeDlg;
    m_pSelTimeDlg = nullptr;
}

bool CSelectionTabAdv::OnInitDialog()
{
    CreateCommonControls(12, 211);
    const CDialogUnits du(this);
    auto* calPlace = new QLabel(this);
    SetDlgCtrlID(calPlace, IDC_CAL_PLACE);
    calPlace->setGeometry(du.Rect(12, 25, 50, 32));
    calPlace->hide();
    auto* from = new QLabel(QStringLiteral("From:"), this);
    from->setGeometry(du.Rect(164, 33, 37, 15));
    auto* to = new QLabel(QStringLiteral("To:"), this);
    to->setGeometry(du.Rect(164, 61, 37, 15));
    // The pickers are disabled: they only show the range that the bars or the calendar give.
    auto picker = [this, &du](int id, int x, int y) {
        auto* e = new QDateTimeEdit(this);
        SetDlgCtrlID(e, id);
        e->setAlignment(Qt::AlignRight);
        e->setGeometry(du.Rect(x, y, 90, 17));
        e->setEnabled(false);  // they show what the bars give
        return e;
    };
    m_dtFromTime = picker(IDC_FROM_TIME, 206, 30);
    m_dtToTime = picker(IDC_TO_TIME, 206, 57);
    m_btnRefresh = new QPushButton(QStringLiteral("Refresh"), this);
    m_btnRefresh->setAutoDefault(false);
    m_btnRefresh->setGeometry(du.Rect(232, 108, 64, 15));
    BindCommand(m_btnRefresh, IDC_REFRESH);
    auto* selPlace = new QLabel(this);
    SetDlgCtrlID(selPlace, IDC_SELTIME_PLACE);
    selPlace->setGeometry(du.Rect(12, 131, 422, 72));
    selPlace->hide();

    // The calendar takes the position of the hidden placeholder label.
    m_Cal.Create(this, calPlace->x(), calPlace->y(), IDC_CALENDAR);
    m_cbRecordingType->setCurrentIndex(RecordingTypeToItem(m_nRecordingType));
    CreatePreview();
    // The time-selection dialog is made once the page is up.
    SetTimer(kCreateTimer, 0);
    return true;
}

bool CSelectionTabAdv::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == IDC_REFRESH) {
        // Asks the recorders that the page gave up again: the day on the
        // bars (the time-selection dialog posts the date change) and then
        // the days with recordings, whose marks come back from the answers.
        CSearchScope::Forget();
        // Emptying this set lets recorders that still do not answer be warned about again.
        m_toldNoAnswer.clear();
        if (m_pSelTimeDlg != nullptr) {
            m_pSelTimeDlg->Refresh();
            // The old marks go before the range change is posted, so the re-query repaints them
            // from fresh answers.
            m_Cal.ClearAllDateText();
            PostMessage(WM_CAL_RANGE_CHANGED, 0, 0);
        }
        NoteUnansweredRecorders();
        return true;
    }
    return CSelectionTabPage::OnCommand(wParam, lParam);
}

void CSelectionTabAdv::OnTimer(UINT_PTR nIDEvent)
{
    if (nIDEvent == kCreateTimer) {
        // The timer is one-shot; the null check below also keeps a late tick from creating a
        // second dialog.
        KillTimer(kCreateTimer);
        if (m_pSelTimeDlg == nullptr) {
            m_pSelTimeDlg = new CSelTimeDlg(this);
            m_pSelTimeDlg->Create();
            QWidget* place = GetDlgItem(IDC_SELTIME_PLACE);
            if (place != nullptr)
                m_pSelTimeDlg->setGeometry(place->geometry());
            m_pSelTimeDlg->SetZoom(m_nZoom);
            m_pSelTimeDlg->show();
            // Cameras chosen before the dialog existed get their rows now,
            // on the kept day; the kept range then goes to the pickers.
            if (m_pSelectedCameras != nullptr && !m_pSelectedCameras->empty()) {
                const QDate kept = SystemTimeToDate(m_stStart);
                if (kept.isValid())
                    m_Cal.SetSelDate(kept);
                UpdateSelectedCameraInfo();
            }
            // Replays the kept range; when the dialog counts as visible, the range now reaches the
            // calendar, the bars and the pickers, otherwise it is only stored again.
            SetSelection(m_stStart, m_stEnd, m_nRecordingType);
            // The queries of the dialog's opening have ended (scripts of the
            // program wait for this before they use the dialog).
            TraceF("graphical page: the time bars are made (%zu cameras)\n",
                   m_pSelectedCameras != nullptr ? m_pSelectedCameras->size() : size_t(0));
        }
    } else if (nIDEvent == kDateRetryTimer) {
        KillTimer(kDateRetryTimer);
        // OnChangeDate counts this retry and re-arms the timer itself if the page is still hidden.
        PostMessage(WM_CAL_DATE_CHANGED, 0, 0);
    }
}

void CSelectionTabAdv::SetSelection(const SYSTEMTIME& stStart, const SYSTEMTIME& stEnd, int nRecordingType)
{
    // A range spanning days is cut to the start day: start 3 May 10:00, end 4 May 08:00 becomes 3
    // May (day only) to 23:59:59 when the dialog is hidden, but 10:00 to 23:59:59 when it is
    // visible.
    m_nRecordingType = nRecordingType;
    ApplyRecordingType();
    const bool same = IsSameDay(stStart, stEnd);
    if (m_pSelTimeDlg == nullptr || !m_pSelTimeDlg->isVisible()) {
        m_stStart = stStart;
        m_stEnd = same ? stEnd : DateToSystemTime(SystemTimeToDate(stStart), 23, 59, 59);
        if (!same)
            m_stStart = DateToSystemTime(SystemTimeToDate(stStart));
        return;
    }
    const SYSTEMTIME s = stStart;
    const SYSTEMTIME e = same ? stEnd : DateToSystemTime(SystemTimeToDate(stStart), 23, 59, 59);
    m_Cal.SetSelDate(SystemTimeToDate(stStart));
    // OnChangeDate sets the bars' base day and a whole-day selection; SetFromTo below then
    // overwrites the pickers with the requested range.
    OnChangeDate();
    if (m_pSelectedCameras != nullptr && !m_pSelectedCameras->empty())
        PostMessage(WM_CAL_RANGE_CHANGED, 0, 0);
    SetFromTo(s, e);
    ShowPreview(IsPreviewOn());
}

bool CSelectionTabAdv::GetSelection(SYSTEMTIME* pStart, SYSTEMTIME* pEnd, int* pRecordingType,
                                    bool* pDividePlay) const
{
    // Without the dialog, *pStart and *pEnd are left untouched; the kept m_stStart/m_stEnd are not
    // used as a fallback.
    if (m_pSelTimeDlg != nullptr)
        ReadPickers(pStart, pEnd);
    if (pRecordingType != nullptr)
        *pRecordingType =
            m_cbRecordingType != nullptr ? ItemToRecordingType(m_cbRecordingType->currentIndex()) : m_nRecordingType;
    // Dividing counts only when the button exists, is enabled and is checked; the return value
    // repeats *pDividePlay.
    const bool divide = m_btnDivide != nullptr && m_btnDivide->isEnabled() && m_btnDivide->isChecked();
    if (pDividePlay != nullptr)
        *pDividePlay = divide;
    return divide;
}

void CSelectionTabAdv::ReadPickers(SYSTEMTIME* pFrom, SYSTEMTIME* pTo) const
{
    // Only the From picker is checked, since OnInitDialog creates both pickers together.
    if (m_dtFromTime == nullptr)
        return;
    if (pFrom != nullptr)
        *pFrom = FromDateTime(m_dtFromTime->dateTime());
    if (pTo != nullptr)
        *pTo = FromDateTime(m_dtToTime->dateTime());
}

void CSelectionTabAdv::ApplyRecordingType()
{
    if (m_pSelTimeDlg != nullptr)
        m_pSelTimeDlg->SetShowRecordings(m_nRecordingType != TN_RECORDING_REGULAR,
                                         m_nRecordingType != TN_RECORDING_ALARM);
}

void CSelectionTabAdv::SetFromTo(const SYSTEMTIME& from, const SYSTEMTIME& to)
{
    // The preview takes its range from the pickers when it starts, so it is stopped and unchecked
    // whenever they change.
    SetPreviewCheck(false);
    ShowPreview(false);
    if (m_dtFromTime == nullptr)
        return;
    m_dtFromTime->setDateTime(ToDateTime(from));
    m_dtToTime->setDateTime(ToDateTime(to));
}

void CSelectionTabAdv::SetActiveCamera(CVideoServer* pServer, unsigned uChannelIndex)
{
    SYSTEMTIME from{}, to{};
    if (m_pSelTimeDlg != nullptr)
        ReadPickers(&from, &to);
    // This is a byte comparison of the whole struct against the last preview's start; with no
    // dialog, from stays all zero.
    const bool fromChanged = std::memcmp(&from, &m_stPreviewFrom, sizeof from) != 0;
    if (pServer != m_pActVSBase || uChannelIndex != m_uChannelIndex || fromChanged) {
        m_pActVSBase = pServer;
        m_uChannelIndex = uChannelIndex;
        ShowPreview(false);
    }
    if (m_pSelTimeDlg != nullptr && m_dtFromTime != nullptr) {
        m_dtFromTime->setDateTime(ToDateTime(from));
        m_dtToTime->setDateTime(ToDateTime(to));
    }
}

void CSelectionTabAdv::ForgetServers()
{
    CSelectionTabPage::ForgetServers();
    m_toldNoAnswer.clear();
    m_toTellNoAnswer.clear();
    if (m_pSelTimeDlg != nullptr)
        m_pSelTimeDlg->RemoveAllItems();
    m_Cal.ClearAllDateText();
}

void CSelectionTabAdv::UpdateSelectedCameraInfo()
{
    if (m_pSelectedCameras == nullptr || m_pServerArray == nullptr || m_pSelTimeDlg == nullptr)
        return;
    auto serverOf = [this](const CSelectedCamera* c) { return FindServerByIP(*m_pServerArray, c->m_strServerIP); };
    bool removed = false;
    // Rows are walked from the last one down, so RemoveItem does not shift rows that have not been
    // visited yet.
    for (int row = m_pSelTimeDlg->GetItemCount() - 1; row >= 0; --row) {
        CVideoServer* server = nullptr;
        unsigned channel = 0;
        const bool hasBar = m_pSelTimeDlg->GetItemCamera(row, &server, &channel);
        // A row is kept only if some selected camera has the same server (looked up by IP) and the
        // same channel.
        const bool wanted = hasBar && std::any_of(m_pSelectedCameras->begin(), m_pSelectedCameras->end(),
                                                  [&](const CSelectedCamera* c) {
                                                      return serverOf(c) == server &&
                                                             unsigned(c->m_nCameraIndex) == channel;
                                                  });
        if (!wanted) {
            m_pSelTimeDlg->RemoveItem(row);
            removed = true;
        }
    }
    const size_t n = m_pSelectedCameras->size();
    for (size_t k = 0; k < n; ++k) {
        const CSelectedCamera* c = (*m_pSelectedCameras)[k];
        CVideoServer* server = serverOf(c);
        if (server == nullptr)
            continue;
        // Cut by characters: the name stays valid UTF-8.
        const std::string name = CutToCharacters(server->GetChannelName(c->m_nCameraIndex), kNameChars);
        // Row k follows the camera's position in the selected list; cameras whose server is not
        // found get no row.
        m_pSelTimeDlg->SetItem(int(k), name, server, unsigned(c->m_nCameraIndex), GetSafeHwnd());
    }
    if (removed)
        m_Cal.ClearAllDateText();
    if (n > 0) {
        OnChangeDate();
        for (size_t l = 0; l < n; ++l) {
            // This runs once per camera: each pass re-queries the calendar range and asks the
            // dialog to mark the dates of bar l.
            OnChangeCalendarRange();
            OnChangeRecordingDate(CSelTimeDlg::IDC_FIRST_BAR + l);
        }
    }
    NoteUnansweredRecorders();
    UpdateDivideCheck();
}

LRESULT CSelectionTabAdv::OnChangeSelTime(WPARAM wParam)
{
    if (m_fnRowSelected)
        m_fnRowSelected(int(wParam));
    SYSTEMTIME s{}, e{};
    // Without a dragged range the pickers keep their values, but the preview still goes off.
    if (m_pSelTimeDlg != nullptr && m_pSelTimeDlg->GetSelTime(&s, &e)) {
        SetFromTo(s, e);
    } else {
        SetPreviewCheck(false);
        ShowPreview(false);
    }
    return 0;
}

LRESULT CSelectionTabAdv::OnChangeDate()
{
    const QDate d = m_Cal.GetSelDate();
    // Invalid dates, years before 1900 and dates arriving before the dialog exists are all
    // ignored.
    if (!d.isValid() || d.year() < 1900 || m_pSelTimeDlg == nullptr)
        return 0;
    if (!isVisible()) {
        // Counter values 0 to 9 arm a retry; the counter resets only on success, so after ten
        // hidden attempts further hidden changes do nothing until a visible one succeeds.
        if (m_dwDelayPostChangeDateCount++ < kDateRetries)
            SetTimer(kDateRetryTimer, kDateRetryMs);
        return 0;
    }
    const SYSTEMTIME s = DateToSystemTime(d), e = DateToSystemTime(d, 23, 59, 59);
    SetFromTo(s, e);
    m_pSelTimeDlg->SetBaseTime(d.year(), d.month(), d.day());
    m_pSelTimeDlg->SetSelTime(s, e);
    m_dwDelayPostChangeDateCount = 0;
    NoteUnansweredRecorders();
    return 0;
}

LRESULT CSelectionTabAdv::OnChangeCalendarRange()
{
    if (m_pSelTimeDlg == nullptr)
        return 0;
    QDate first, last;
    m_Cal.GetCrCalendarRange(&first, &last);
    m_pSelTimeDlg->QueryRecordingDates(first, last);
    NoteUnansweredRecorders();
    return 0;
}

void CSelectionTabAdv::NoteUnansweredRecorders()
{
    if (m_pSelTimeDlg == nullptr)
        return;
    // A non-empty list means a post is already pending, so new servers join it and only one
    // message is outstanding.
    const bool bPosted = !m_toTellNoAnswer.empty();
    for (int row = 0; row < m_pSelTimeDlg->GetItemCount(); ++row) {
        CVideoServer* server = nullptr;
        unsigned channel = 0;
        if (!m_pSelTimeDlg->GetItemCamera(row, &server, &channel) || server == nullptr ||
            CSearchScope::GivenUp(server) != QueryEnd::NoAnswer || !m_toldNoAnswer.insert(server).second)
            continue;
        m_toTellNoAnswer.push_back(server);
    }
    if (!bPosted && !m_toTellNoAnswer.empty())
        PostMessage(WM_SEL_TELL_NO_ANSWER, 0, 0);
}

LRESULT CSelectionTabAdv::OnTellNoAnswer()
{
    if (m_toTellNoAnswer.empty())
        return 0;
    const std::string names = ServerLabels(m_toTellNoAnswer);
    // The list is cleared before the warning, so a server noted afterwards starts a fresh post.
    m_toTellNoAnswer.clear();
    WarnWithNames(IDS_BARS_NO_ANSWER, "The recordings could not be read from %s: the recorder does not answer.",
                  names);
    return 0;
}

LRESULT CSelectionTabAdv::OnChangeRecordingDate(WPARAM wParam)
{
    if (m_pSelTimeDlg != nullptr)
        m_pSelTimeDlg->MarkCalendarDates(UINT(wParam), &m_Cal);
    return 0;
}

int CSelectionTabAdv::ShowPreview(bool bShow)
{
    if (bShow && m_pSelTimeDlg != nullptr && CanPreviewActiveCamera()) {
        // The range is stored in m_stPreviewFrom/To, which SetActiveCamera compares to decide
        // whether to stop the preview.
        ReadPickers(&m_stPreviewFrom, &m_stPreviewTo);
        QueryEnd how = QueryEnd::Cancelled;
        if (StartPreview(m_stPreviewFrom, m_stPreviewTo, &how))
            return 1;
        // Nothing is said of a preview that finds nothing; a recorder that
        // did not answer is a failure, and named.
        TellPreviewNoAnswer(how);
    }
    // This point is reached both when the preview is not wanted and when it failed to start.
    StopPreview();
    SetPreviewCheck(false);
    return 0;
}
