/*
 * Keeps a start, end and recording type given before the window exists, builds date and time edits
 * from them when the dialog initialises, and reads the edits back for the selection or range.
 * GetFromToTime is the only reader of the edits, and it leaves its outputs untouched until they
 * exist, so callers pre-fill them. Editing any of the four edits stops a running preview.
 * ShowPreview starts a preview only for a valid range; otherwise it may warn, then stops the
 * preview and clears its check.
 */
#include "selection/texttab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QTimeEdit>

#include <tuple>

#include "platform/ui/dlgunits.h"
#include "platform/ui/msgbox.h"
#include "selection/selstrings.h"
#include "selection/timebarmsgs.h"

namespace {

// An empty loaded string gives the fallback text instead.
std::string TextOr(UINT nID, const char* fallback)
{
    std::string s = SelLoadString(nID);
    return s.empty() ? std::string(fallback) : s;
}

// An invalid stored date, such as month 13, shows as 1 January 2000 rather than as an invalid
// QDate.
QDate DateOf(const SYSTEMTIME& st)
{
    const QDate d(st.wYear, st.wMonth, st.wDay);
    return d.isValid() ? d : QDate(2000, 1, 1);
}

}  // namespace

// std::tie compares field by field in order. For example, 10:05:00 against 10:04:59 on the same
// day differs first at the minute, 5 > 4, so a is not earlier. Milliseconds and weekday are not
// compared.
bool IsEarlierTime(const SYSTEMTIME& a, const SYSTEMTIME& b)
{
    return std::tie(a.wYear, a.wMonth, a.wDay, a.wHour, a.wMinute, a.wSecond) <
           std::tie(b.wYear, b.wMonth, b.wDay, b.wHour, b.wMinute, b.wSecond);
}

CSelectionTabBase::CSelectionTabBase(QWidget* pParent, std::vector<CVideoServer*>* pServerArray,
                                     std::vector<CSelectedCamera*>* pSelectedCameras)
    : CSelectionTabPage(IDD, pParent, pServerArray, pSelectedCameras)
{
    // 442 by 177 are dialog units, which are turned into pixels for this widget.
    resize(CDialogUnits(this).Size(442, 177));
}

CSelectionTabBase::~CSelectionTabBase()
{
    // No preview runs once the page goes.
    StopPreview();
}

void CSelectionTabBase::SetSelection(const SYSTEMTIME& stStart, const SYSTEMTIME& stEnd, int nRecordingType)
{
    m_stStart = stStart;
    m_stEnd = stEnd;
    m_nRecordingType = nRecordingType;
}

bool CSelectionTabBase::OnInitDialog()
{
    CreateCommonControls(12, 94);
    const CDialogUnits du(this);
    auto label = [this, &du](const char* text, int x, int y, int cx, int cy) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        l->setGeometry(du.Rect(x, y, cx, cy));
    };
    label("From:", 11, 34, 67, 15);
    label("To:", 11, 65, 67, 15);
    auto date = [this, &du](int id, int x, int y) {
        auto* e = new QDateEdit(this);
        SetDlgCtrlID(e, id);
        e->setCalendarPopup(true);
        e->setAlignment(Qt::AlignRight);
        e->setGeometry(du.Rect(x, y, 93, 17));
        return e;
    };
    auto time = [this, &du](int id, int x, int y) {
        auto* e = new QTimeEdit(this);
        SetDlgCtrlID(e, id);
        e->setDisplayFormat(QStringLiteral("HH:mm"));
        e->setAlignment(Qt::AlignRight);
        e->setGeometry(du.Rect(x, y, 110, 17));
        return e;
    };
    m_dtFromDate = date(IDC_FROM_DATE, 82, 31);
    m_dtFromTime = time(IDC_FROM_TIME, 180, 31);
    m_dtToDate = date(IDC_TO_DATE, 82, 61);
    m_dtToTime = time(IDC_TO_TIME, 180, 61);
    m_dtFromDate->setDate(DateOf(m_stStart));
    // The modulo keeps QTime valid for out-of-range stored fields, so hour 25 shows as 01.
    m_dtFromTime->setTime(QTime(m_stStart.wHour % 24, m_stStart.wMinute % 60));
    m_dtToDate->setDate(DateOf(m_stEnd));
    m_dtToTime->setTime(QTime(m_stEnd.wHour % 24, m_stEnd.wMinute % 60));
    m_cbRecordingType->setCurrentIndex(RecordingTypeToItem(m_nRecordingType));
    // Any edit of the range stops a running preview.
    for (QDateTimeEdit* e : {static_cast<QDateTimeEdit*>(m_dtFromDate), static_cast<QDateTimeEdit*>(m_dtFromTime),
                             static_cast<QDateTimeEdit*>(m_dtToDate), static_cast<QDateTimeEdit*>(m_dtToTime)})
        connect(e, &QDateTimeEdit::dateTimeChanged, this, [this] { ShowPreview(false); });
    CreatePreview();
    UpdateDivideCheck();
    return true;
}

void CSelectionTabBase::GetFromToTime(SYSTEMTIME* pFrom, SYSTEMTIME* pTo) const
{
    // Before OnInitDialog no edit exists, and *pFrom and *pTo keep whatever the caller put there.
    if (m_dtFromDate == nullptr)
        return;
    // Seconds are always 0, since the edits show only hours and minutes.
    const QTime ft = m_dtFromTime->time(), tt = m_dtToTime->time();
    *pFrom = DateToSystemTime(m_dtFromDate->date(), ft.hour(), ft.minute(), 0);
    *pTo = DateToSystemTime(m_dtToDate->date(), tt.hour(), tt.minute(), 0);
}

bool CSelectionTabBase::GetSelection(SYSTEMTIME* pStart, SYSTEMTIME* pEnd, int* pRecordingType,
                                     bool* pDividePlay) const
{
    // Pre-filled, so a page whose controls are not yet made reports what SetSelection stored.
    SYSTEMTIME from = m_stStart, to = m_stEnd;
    GetFromToTime(&from, &to);
    if (pStart != nullptr)
        *pStart = from;
    if (pEnd != nullptr)
        *pEnd = to;
    if (pRecordingType != nullptr)
        *pRecordingType =
            m_cbRecordingType != nullptr ? ItemToRecordingType(m_cbRecordingType->currentIndex()) : m_nRecordingType;
    const bool divide = m_btnDivide != nullptr && m_btnDivide->isChecked();
    if (pDividePlay != nullptr)
        *pDividePlay = divide;
    return divide;
}

bool CSelectionTabBase::IsValidPlaybackTime(SYSTEMTIME* pFrom, SYSTEMTIME* pTo) const
{
    // Zeroed, so before initialisation both times are equal and the range is reported invalid.
    SYSTEMTIME from{}, to{};
    GetFromToTime(&from, &to);
    if (pFrom != nullptr)
        *pFrom = from;
    if (pTo != nullptr)
        *pTo = to;
    // Equal From and To counts as invalid.
    return IsEarlierTime(from, to);
}

int CSelectionTabBase::ShowPreview(bool bShow)
{
    SYSTEMTIME from{}, to{};
    QueryEnd how = QueryEnd::Done;  // no query ran
    // The calls run left to right and stop at the first false one. The range is read only for a
    // camera that can preview, and StartPreview runs only on a valid range. how stays Done when no
    // query ran.
    if (bShow && CanPreviewActiveCamera() && IsValidPlaybackTime(&from, &to) && StartPreview(from, to, &how))
        return 1;
    // A recorder that did not answer is named; it is no empty result.
    if (bShow && !TellPreviewNoAnswer(how))
        MessageBox(GetSafeHwnd(), TextOr(IDS_NO_FILES, "No recording files were found. Stop preview."),
                   TextOr(IDS_WARNING, "Warning"), MB_OK | MB_ICONWARNING);
    // Every path that does not start a preview ends here, including bShow false, so the preview
    // stops and its check is cleared; 0 means none started.
    StopPreview();
    SetPreviewCheck(false);
    return 0;
}
