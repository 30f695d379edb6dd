#include "selection/timebar.h"

#include <QCursor>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cstdio>

#include "engine/player/kdplayer.h"
#include "recording/kdfile.h"
#include "recording/kdfilelist.h"
#include "selection/monthcalendar.h"
#include "selection/playertarget.h"
#include "selection/queryrunner.h"
#include "selection/selstrings.h"
#include "selection/timebarmsgs.h"
#include "selection/timeselectiondlg.h"
#include "servers/videoserver.h"
#include "uikit/balloontipwnd.h"
#include "uikit/generalutil.h"
#include "uikit/linklabel.h"

namespace {

constexpr KDTime kMsPerDay = 86400000LL;
// An interval may end up to a minute into the next day.
constexpr KDTime kLatestEndMs = kMsPerDay + 59000LL;

KDTime DayStart(const QDate& d)
{
    const SYSTEMTIME st = DateToSystemTime(d);
    return SystemTimeToKDTime(&st);
}

// The day's query into the temporary player: the bar draws what begins on
// its day, so the recorder's walk adds no file that began before it (and
// lists no folder of the day before for one).
class CDayTarget : public CKDPlayerTarget {
public:
    using CKDPlayerTarget::CKDPlayerTarget;
    bool WantsStartFile() const override { return false; }
};

// The widest stretch left .. right (past its last column) that none of the
// spans x0 .. x1 reaches, kept clear pixels away from each; *pbCut tells
// whether a span reached into left .. right at all.
std::pair<int, int> WidestFreeStretch(std::vector<std::pair<int, int>> spans, int left, int right, int clear,
                                      bool* pbCut)
{
    std::sort(spans.begin(), spans.end());
    std::pair<int, int> best{left, left};
    int from = left;  // where the stretch being looked at begins
    bool cut = false;
    for (const auto& [x0, x1] : spans) {
        if (x1 + clear <= left || x0 - clear >= right)
            continue;
        cut = true;
        if (x0 - clear - from > best.second - best.first)
            best = {from, x0 - clear};
        from = std::max(from, x1 + clear);
    }
    if (right - from > best.second - best.first)
        best = {from, right};
    if (pbCut != nullptr)
        *pbCut = cut;
    return best;
}

// The columns a span of the day from a to b (seconds) fills on a bar w
// pixels wide, as x from .. to (past the last column; empty where it fills
// none), at least minWidth wide.
std::pair<int, int> SpanColumns(unsigned a, unsigned b, int w, int minWidth)
{
    const int x0 = SelTimeToX(a, w);
    return {x0, std::max(SelTimeToX(b, w), x0 + minWidth)};
}

}  // namespace

bool CSelTimeRange::Set(unsigned a, unsigned b)
{
    m_bValid = true;
    if (a < b) {
        m_start = a;
        m_end = b;
        return true;
    }
    if (b < a) {
        m_start = b;
        m_end = a;
        return false;
    }
    m_start = m_end = a;
    m_bValid = false;
    return false;
}

std::vector<RecordingRun> BuildRecordingRuns(const std::vector<RecordingFileInfo>& files)
{
    std::vector<RecordingRun> runs;
    bool open = false;
    RecordingRun run;
    for (const RecordingFileInfo& f : files) {
        const bool alarm = GetRecordingTypeFromPath(f.name) == 1;
        if (open && alarm == run.bAlarm && IsTimeRangeOverlapped(run.range, f.range)) {
            run.range.Union(f.range);
            continue;
        }
        if (open)
            runs.push_back(run);
        run.bAlarm = alarm;
        run.range = f.range;
        open = true;
    }
    if (open)
        runs.push_back(run);
    return runs;
}

int SelTimeToX(unsigned t, int nWidth)
{
    return int((int64_t(t) + CSelTimeBar::kBefore) * nWidth / CSelTimeBar::kSpan);
}

unsigned SelXToTime(int x, int nWidth)
{
    if (nWidth <= 0)
        return 0;
    const int margin = nWidth * CSelTimeBar::kBefore / CSelTimeBar::kSpan;
    if (x < margin)
        return 0;
    if (x > nWidth - margin)
        return CSelTimeBar::kDay - 1;
    // Just inside the right limit the formula runs past the day's end; a
    // selection never does.
    const int64_t t = int64_t(x) * CSelTimeBar::kSpan / nWidth - CSelTimeBar::kBefore;
    return unsigned(std::clamp<int64_t>(t, 0, CSelTimeBar::kDay - 1));
}

CSelTimeBar::CSelTimeBar(int nIndex, bool bShowAlarm, bool bShowRegular, HWND hNotifyWnd)
    : m_bShowAlarm(bShowAlarm), m_bShowRegular(bShowRegular), m_nIndex(nIndex), m_hNotifyWnd(hNotifyWnd)
{
    setObjectName(QStringLiteral("Sel Time Bar"));
}

CSelTimeBar::~CSelTimeBar()
{
    DetachMessages();
    m_pAlarmDay = m_pRegularDay = nullptr;
    delete m_pLabel;
}

bool CSelTimeBar::Create(QWidget* pParent, const QRect& rect, UINT nID)
{
    setParent(pParent);
    setGeometry(rect);
    SetCtrlId(nID);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_wndTip = std::make_unique<CBalloonTipWnd>();
    m_wndTip->Create(this, "SelTimeBarTooltip");
    SetTimer(kTipTimer, kTipMs);
    show();
    return true;
}

void CSelTimeBar::SetCtrlId(UINT nID)
{
    m_nID = nID;
    SetDlgCtrlID(this, int(nID));
}

void CSelTimeBar::SetCamera(CVideoServer* pServer, unsigned uChannel)
{
    if (IsCamera(pServer, uChannel))
        return;
    m_pServer = pServer;
    m_uChannelIndex = uChannel;
    Reset();
}

void CSelTimeBar::GetCamera(CVideoServer** ppServer, unsigned* puChannel) const
{
    if (ppServer != nullptr)
        *ppServer = m_pServer;
    if (puChannel != nullptr)
        *puChannel = m_uChannelIndex;
}

void CSelTimeBar::Reset()
{
    m_pAlarmDay = m_pRegularDay = nullptr;
    m_arrAlarmDays.clear();
    m_arrRegularDays.clear();
    m_arrRecordingDates.clear();
    m_dtDatesFrom = m_dtDatesTo = QDate();
    m_BaseTime = 0;
    m_baseDate = QDate();
    m_dayEnd = m_datesEnd = QueryEnd::Done;
    update();
}

CSelTimeDay* CSelTimeBar::FindDay(std::vector<std::unique_ptr<CSelTimeDay>>& days, const QDate& d, bool* pbNew)
{
    for (auto& day : days)
        if (day->date == d) {
            if (!day->bComplete)
                *pbNew = true;
            return day.get();
        }
    days.push_back(std::make_unique<CSelTimeDay>());
    days.back()->date = d;
    *pbNew = true;
    return days.back().get();
}

void CSelTimeBar::SetBaseTime(int nYear, int nMonth, int nDay)
{
    const QDate d(nYear, nMonth, nDay);
    if (!d.isValid())
        return;
    const KDTime t = DayStart(d);
    const bool same = t == m_BaseTime;
    if (same && m_pAlarmDay != nullptr && m_pAlarmDay->bComplete && m_pRegularDay->bComplete)
        return;
    m_BaseTime = t;
    m_baseDate = d;
    if (!same)
        m_Sel.Reset();
    bool bNew = false;
    m_pAlarmDay = FindDay(m_arrAlarmDays, d, &bNew);
    m_pRegularDay = FindDay(m_arrRegularDays, d, &bNew);
    if (bNew)
        QueryDay();
    else
        m_dayEnd = QueryEnd::Done;  // a day had before: nothing is missing
    update();
}

void CSelTimeBar::QueryDay()
{
    if (m_pServer == nullptr)
        return;
    // A failed query leaves the day as it was before (not known), so that
    // the next visit asks again.
    m_pAlarmDay->times.clear();
    m_pRegularDay->times.clear();
    m_pAlarmDay->bComplete = m_pRegularDay->bComplete = false;
    const SYSTEMTIME start = DateToSystemTime(m_baseDate);
    const SYSTEMTIME end = DateToSystemTime(m_baseDate.addDays(1));
    std::vector<RecordingFileInfo> files;
    bool ok = false;
    QueryEnd how = QueryEnd::Cancelled;
    {
        CKDPlayer player(GetSafeHwnd(), WM_SEL_PLAYER_NOTIFY, false);
        ++m_nFileQueries;
        CSelQueryScope scope;
        // A query that ran but could not list the recordings failed too.
        CDayTarget target(&player, m_pServer);
        ok = QueryPlaybackFiles(m_pServer, &target, m_uChannelIndex, &start, &end, 0, this, &how) &&
             m_pServer->GetLastQueryError().empty();
        if (ok) {
            // A gateway's list may still hold a file that began the day
            // before and covers the day's first moment. The bar draws what
            // begins on its day: such a file is left out before the runs are
            // built, so that it does not take the day's first run with it.
            const KDTime dayStart = SystemTimeToKDTime(&start);
            const CKDFileList* list = player.GetFileList();
            for (int i = 0; list != nullptr && i < list->GetCount(); ++i) {
                const CKDFile* f = list->GetFile(i);
                if (f != nullptr && f->m_timeRange.m_llStart >= dayStart)
                    files.push_back({f->GetName(), f->m_timeRange});
            }
        }
        player.RemoveAllFiles();
    }
    // The bar may have moved on to another camera or day meanwhile: nothing
    // here changes then (the caches were emptied, the day pointers are
    // those of the new day).
    if (m_pAlarmDay == nullptr || m_pAlarmDay->date != m_baseDate)
        return;
    // A recorder that did not answer, or was not asked, is told on the bar
    // (a listing that failed otherwise leaves the day empty, as before).
    m_dayEnd = how;
    if (!ok)
        return;
    for (const RecordingRun& run : BuildRecordingRuns(files)) {
        if (run.bAlarm)
            AddAlarmRecordingTime(run.range.m_llStart, run.range.m_llEnd);
        else
            AddRegularRecordingTime(run.range.m_llStart, run.range.m_llEnd);
    }
    m_pAlarmDay->bComplete = m_pRegularDay->bComplete = true;
}

bool CSelTimeBar::AddRegularRecordingTime(KDTime tStart, KDTime tEnd)
{
    return AddRecordingTime(m_pRegularDay, tStart, tEnd);
}

bool CSelTimeBar::AddAlarmRecordingTime(KDTime tStart, KDTime tEnd)
{
    return AddRecordingTime(m_pAlarmDay, tStart, tEnd);
}

bool CSelTimeBar::AddRecordingTime(CSelTimeDay* pDay, KDTime tStart, KDTime tEnd)
{
    if (tStart == tEnd)
        tEnd += 1000;
    if (m_BaseTime == 0 || tStart < m_BaseTime || tEnd <= tStart || tStart >= m_BaseTime + kMsPerDay)
        return false;
    // A recording that runs on past the next day's first minute is drawn
    // to the end of the day area rather than left out.
    tEnd = std::min(tEnd, m_BaseTime + kLatestEndMs);
    if (pDay == nullptr)
        return false;
    unsigned s = unsigned((tStart - m_BaseTime) / 1000);
    unsigned e = unsigned((tEnd - m_BaseTime) / 1000);
    auto& times = pDay->times;
    auto containing = [&](unsigned v) {
        return std::find_if(times.begin(), times.end(),
                            [v](const auto& r) { return r->GetStart() <= v && v <= r->GetEnd(); });
    };
    auto it = containing(s);
    if (it != times.end()) {
        s = (*it)->GetStart();
        const unsigned oldEnd = (*it)->GetEnd();
        times.erase(it);
        auto jt = containing(e);
        if (jt != times.end()) {
            e = (*jt)->GetEnd();
            times.erase(jt);
        } else if (e >= s && e <= oldEnd) {
            // Both points fell into the same interval.
            e = std::max(e, oldEnd);
        }
    } else {
        auto jt = containing(e);
        if (jt != times.end()) {
            e = (*jt)->GetEnd();
            times.erase(jt);
        }
    }
    times.push_back(std::make_unique<CSelTimeRange>(s, e));
    update();
    return true;
}

QueryEnd CSelTimeBar::GetQueryFailure() const
{
    if (m_pServer == nullptr)
        return QueryEnd::Done;
    return m_dayEnd != QueryEnd::Done ? m_dayEnd : m_datesEnd;
}

std::string CSelTimeBar::GetNoteText() const
{
    const QueryEnd how = GetQueryFailure();
    if (how == QueryEnd::Done)
        return {};
    const bool bNoAnswer = how == QueryEnd::NoAnswer;
    return bNoAnswer ? SelLoadString(IDS_NOTE_NO_ANSWER, "%s did not answer. Click Refresh to ask again.",
                                     ServerLabel(m_pServer))
                     : SelLoadString(IDS_NOTE_NOT_ASKED, "%s was not asked. Click Refresh to ask again.",
                                     ServerLabel(m_pServer));
}

const CSelTimeRanges* CSelTimeBar::GetRegularTimes() const
{
    return m_pRegularDay != nullptr ? &m_pRegularDay->times : nullptr;
}

const CSelTimeRanges* CSelTimeBar::GetAlarmTimes() const
{
    return m_pAlarmDay != nullptr ? &m_pAlarmDay->times : nullptr;
}

void CSelTimeBar::SetShowRecordings(bool bShowAlarm, bool bShowRegular)
{
    m_bShowAlarm = bShowAlarm;
    m_bShowRegular = bShowRegular;
    update();
}

bool CSelTimeBar::SetSelection(const CSelTimeRange* pSel)
{
    if (pSel != nullptr)
        m_Sel.Copy(*pSel);
    update();
    return HasRecordingInSelection();
}

void CSelTimeBar::ClearSelection()
{
    m_Sel.Reset();
    update();
}

bool CSelTimeBar::HasRecordingInSelection() const
{
    const unsigned a = m_Sel.GetStart(), b = m_Sel.GetEnd();
    for (const CSelTimeRanges* lane : {m_bShowRegular ? GetRegularTimes() : nullptr,
                                       m_bShowAlarm ? GetAlarmTimes() : nullptr}) {
        if (lane == nullptr)
            continue;
        for (const auto& r : *lane) {
            const unsigned c = r->GetStart(), d = r->GetEnd();
            if ((a >= c && a < d) || (c < b && d >= b) || (c >= a && b >= d))
                return true;
        }
    }
    return false;
}

unsigned CSelTimeBar::GetSnappedEnd(unsigned a, unsigned b) const
{
    unsigned c = a;
    for (const CSelTimeRanges* lane : {m_bShowRegular ? GetRegularTimes() : nullptr,
                                       m_bShowAlarm ? GetAlarmTimes() : nullptr}) {
        if (lane == nullptr)
            continue;
        for (const auto& r : *lane) {
            if (r->GetStart() <= b && b <= r->GetEnd()) {
                c = b;
                break;
            }
            if (r->GetEnd() < b && r->GetEnd() > c)
                c = r->GetEnd();
        }
    }
    return c == a ? b : c;
}

unsigned CSelTimeBar::GetSnappedStart(unsigned a, unsigned b) const
{
    unsigned c = b;
    for (const CSelTimeRanges* lane : {m_bShowRegular ? GetRegularTimes() : nullptr,
                                       m_bShowAlarm ? GetAlarmTimes() : nullptr}) {
        if (lane == nullptr)
            continue;
        for (const auto& r : *lane) {
            if (r->GetStart() <= a && a <= r->GetEnd()) {
                c = a;
                break;
            }
            if (r->GetStart() > a && r->GetStart() < c)
                c = r->GetStart();
        }
    }
    return c == b ? a : c;
}

bool CSelTimeBar::QueryRecordingDates(const QDate& from, const QDate& to)
{
    if (!from.isValid() || !to.isValid() || to < from)
        return false;
    if (m_dtDatesFrom.isNull()) {
        if (!AskDates(from, to))
            return false;
        m_dtDatesFrom = from;
        m_dtDatesTo = to;
        return true;
    }
    bool result = true;
    if (from < m_dtDatesFrom) {
        result = AskDates(from, m_dtDatesFrom.addDays(-1));
        if (result)
            m_dtDatesFrom = from;
    }
    if (to > m_dtDatesTo) {
        result = AskDates(m_dtDatesTo.addDays(1), to);
        if (result)
            m_dtDatesTo = to;
    }
    return result;
}

void CSelTimeBar::PostDatesChanged() const
{
    if (m_hNotifyWnd != nullptr)
        ::PostMessage(m_hNotifyWnd, WM_RECORDING_DATE_CHANGED, m_nID, 0);
}

bool CSelTimeBar::AskDates(const QDate& from, const QDate& to)
{
    if (m_pServer == nullptr)
        return false;
    const SYSTEMTIME st = DateToSystemTime(from);
    const SYSTEMTIME en = DateToSystemTime(to, 23, 59, 59);
    std::vector<SYSTEMTIME> dates;
    {
        CSelQueryScope scope;
        QueryEnd how = QueryEnd::Cancelled;
        const bool ok = QueryRecordingDate(m_pServer, &dates, m_uChannelIndex, &st, &en, 0, this, &how);
        if (how != m_datesEnd) {
            m_datesEnd = how;
            update();
        }
        if (!ok || !m_pServer->GetLastQueryError().empty())
            return false;
    }
    for (const SYSTEMTIME& s : dates) {
        const QDate d = SystemTimeToDate(s);
        if (!d.isValid())
            continue;
        if (d < from || d > to) {
            PostDatesChanged();
            continue;
        }
        if (std::find(m_arrRecordingDates.begin(), m_arrRecordingDates.end(), d) == m_arrRecordingDates.end())
            m_arrRecordingDates.push_back(d);
    }
    PostDatesChanged();
    return true;
}

bool CSelTimeBar::MarkCalendarDates(CCalWnd* pCal) const
{
    if (pCal == nullptr)
        return false;
    for (const QDate& d : m_arrRecordingDates) {
        char text[32];
        std::snprintf(text, sizeof(text), "%d/%d/%d", d.year(), d.month(), d.day());
        pCal->SetDateText(d, text, false);
    }
    return true;
}

void CSelTimeBar::SetAreaRect(const QRect& rect)
{
    m_AreaRectInParent = rect;
    setGeometry(rect);
    update();
}

void CSelTimeBar::GetGridPoints(std::vector<int>* pPoints) const
{
    if (pPoints == nullptr)
        return;
    pPoints->clear();
    const int w = width();
    for (int j = 1; j <= 97; ++j)
        pPoints->push_back(mapToGlobal(QPoint(int(int64_t(w) * j * 900 / kSpan), height() / 2)).x());
}

bool CSelTimeBar::TimeStringAt(int x, std::string& strTooltip) const
{
    if (m_BaseTime == 0 || width() <= 0)
        return false;
    // Points in the margins show the times before and after the day.
    const int64_t t = int64_t(x) * kSpan / width() - kBefore;
    const int64_t s = ((t % kDay) + kDay) % kDay;
    char text[16];
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d", int(s / 3600), int(s / 60 % 60), int(s % 60));
    strTooltip = text;
    return true;
}

bool CSelTimeBar::GetCurPosTimeString(std::string& strTooltip) const
{
    const QPoint p = mapFromGlobal(QCursor::pos());
    if (!rect().contains(p))
        return false;
    return TimeStringAt(p.x(), strTooltip);
}

bool CSelTimeBar::TipTextAt(int x, std::string& strTip) const
{
    if (!TimeStringAt(x, strTip))
        return false;
    // A note cut short (or left out for want of room) cannot be read on the
    // bar: the tip gives it whole, below the time.
    const NoteLayout note = LayOutNote();
    if (!note.full.isEmpty() && (note.box.isEmpty() || note.text != note.full))
        strTip.append(1, '\n').append(note.full.toStdString());
    return true;
}

void CSelTimeBar::OnTimer(UINT_PTR nIDEvent)
{
    if (nIDEvent != kTipTimer || !isVisible())
        return;
    const QPoint cursor = QCursor::pos();
    if (!QRect(mapToGlobal(QPoint(0, 0)), size()).contains(cursor))
        return;
    if (cursor == m_ptLastCursor) {
        std::string text;
        const QPoint p = mapFromGlobal(cursor);
        if (rect().contains(p) && TipTextAt(p.x(), text) && m_wndTip)
            m_wndTip->Show(text);
    } else {
        m_ptLastCursor = cursor;
    }
}

void CSelTimeBar::leaveEvent(QEvent*)
{
    SetTimer(kTipTimer, kTipMs);
    if (m_wndTip)
        m_wndTip->hide();
}

unsigned CSelTimeBar::TimeOfPoint(int x) const
{
    return SelXToTime(x, width());
}

void CSelTimeBar::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    m_bDragging = true;
    m_nDragAnchor = TimeOfPoint(int(e->position().x()));
    m_Sel.Set(m_nDragAnchor, m_nDragAnchor);
    update();
}

void CSelTimeBar::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint cursor = e->globalPosition().toPoint();
    if (cursor != m_ptLastCursor && m_wndTip)
        m_wndTip->hide();
    if (m_bDragging) {
        m_Sel.Set(m_nDragAnchor, TimeOfPoint(int(e->position().x())));
        update();
    }
}

void CSelTimeBar::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        OnLButtonUp(int(e->position().x()));
}

void CSelTimeBar::OnLButtonUp(int x)
{
    if (!m_bDragging)
        return;
    m_bDragging = false;
    const unsigned t = TimeOfPoint(x);
    if (t == m_nDragAnchor)
        m_Sel.Reset();
    else
        m_Sel.Set(m_nDragAnchor, t);
    m_nDragAnchor = kSelTimeNone;
    if (m_pList != nullptr) {
        CSelTimeRange sel;
        sel.Copy(m_Sel);
        m_pList->OnBarSelChanged(m_nIndex, &sel);
    }
    update();
}

void CSelTimeBar::resizeEvent(QResizeEvent*)
{
    const int w = width();
    m_nMargin = w * kBefore / kSpan;
    m_nDayLeft = m_nMargin;
    m_nDayRight = w - m_nMargin;
}

std::vector<std::pair<int, int>> CSelTimeBar::LaneColumns() const
{
    std::vector<std::pair<int, int>> cols;
    const int w = width();
    auto add = [&](const CSelTimeRanges* lane, int minWidth) {
        if (lane == nullptr)
            return;
        for (const auto& r : *lane) {
            const auto [x0, x1] = SpanColumns(r->GetStart(), r->GetEnd(), w, minWidth);
            if (x1 > x0)
                cols.emplace_back(x0, x1);
        }
    };
    add(m_bShowRegular ? GetRegularTimes() : nullptr, 0);
    add(m_bShowAlarm ? GetAlarmTimes() : nullptr, 1);
    return cols;
}

void CSelTimeBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int w = width(), h = height();
    p.fillRect(rect(), ToQColor(kBack));
    const int quarter = int(int64_t(w) * 900 / kSpan);
    for (int i = 1; i <= 24; ++i) {
        const int xi = int(int64_t(w) * i * 3600 / kSpan);
        p.fillRect(QRect(QPoint(xi + 1, 0), QPoint(xi + quarter, h - 1)), ToQColor(kHour));
    }
    // The columns filled here are those LaneColumns gives.
    auto span = [&](unsigned a, unsigned b, int top, int height, COLORREF c, int minWidth) {
        const auto [x0, x1] = SpanColumns(a, b, w, minWidth);
        if (x1 > x0)
            p.fillRect(QRect(x0, top, x1 - x0, height), ToQColor(c));
    };
    if (m_Sel.IsValid())
        span(m_Sel.GetStart(), m_Sel.GetEnd(), (h - kSelHeight) / 2, kSelHeight, m_bDragging ? kSelDragging : kSel,
             0);
    const CSelTimeRanges* regular = m_bShowRegular ? GetRegularTimes() : nullptr;
    const CSelTimeRanges* alarm = m_bShowAlarm ? GetAlarmTimes() : nullptr;
    const int lanes = (regular != nullptr ? 1 : 0) + (alarm != nullptr ? 1 : 0);
    int top = (h - kLaneHeight * lanes) / 2;
    if (regular != nullptr) {
        for (const auto& r : *regular)
            span(r->GetStart(), r->GetEnd(), top, kLaneHeight, kRegular, 0);
        top += kLaneHeight;
    }
    if (alarm != nullptr)
        for (const auto& r : *alarm)
            span(r->GetStart(), r->GetEnd(), top, kLaneHeight, kAlarm, 1);
    p.setPen(ToQColor(kGrid));
    p.drawLine(w - 1, h - 1, 0, h - 1);
    for (int j = 0; j <= 97; ++j) {
        const int x = int(int64_t(w) * j * 900 / kSpan);
        p.drawLine(x, 0, x, h - 1);
    }
    const int x24 = int(int64_t(w) * 97 * 900 / kSpan);
    p.fillRect(QRect(0, 0, m_nMargin, h), ToQColor(kMargin));
    p.fillRect(QRect(x24 + 1, 0, w - x24 - 1, h), ToQColor(kMargin));
    PaintNote(p);
}

CSelTimeBar::NoteLayout CSelTimeBar::LayOutNote() const
{
    NoteLayout note;
    const std::string text = GetNoteText();
    if (text.empty())
        return note;
    note.full = QString::fromStdString(text);
    // In the part of the day in view (a zoomed bar is wider than its list,
    // which repaints the bars whole at every scroll), in the widest stretch
    // of it that no lane reaches, so that every lane in view stays in sight;
    // without lanes in view, the middle of that part.
    const QRect day(m_nDayLeft, 0, std::max(m_nDayRight - m_nDayLeft, 1), height());
    QRect shown = visibleRegion().boundingRect().intersected(day);
    if (shown.isEmpty())
        shown = day;
    bool bCut = false;
    const auto [left, right] = WidestFreeStretch(LaneColumns(), shown.left(), shown.right() + 1, kNoteClear, &bCut);
    const QFontMetrics fm(font());
    const int pad = 4;
    // Where the lanes in view leave no room for a dozen of its characters,
    // no note in this view: it comes back where a scroll makes room.
    const int least = fm.horizontalAdvance(note.full.left(kNoteLeastChars) + QChar(0x2026)) + 2 * pad + 2;
    if (bCut && right - left < least)
        return note;
    note.text = fm.elidedText(note.full, Qt::ElideRight, std::max(right - left - 2 * pad - 2, 0));
    note.box = QRect(0, 0, fm.horizontalAdvance(note.text) + 2 * pad, std::min(fm.height() + 2, height() - 2));
    note.box.moveTop(shown.center().y() - (note.box.height() - 1) / 2);
    note.box.moveLeft(left + (right - left - note.box.width()) / 2);
    return note;
}

void CSelTimeBar::PaintNote(QPainter& p) const
{
    const NoteLayout note = LayOutNote();
    if (note.box.isEmpty())
        return;
    p.fillRect(note.box, ToQColor(kNoteBack));
    p.setPen(ToQColor(kGrid));
    p.drawRect(note.box.adjusted(0, 0, -1, -1));
    p.setPen(ToQColor(kNoteText));
    p.drawText(note.box, Qt::AlignCenter, note.text);
}
