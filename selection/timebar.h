// The time bar: one day of one camera's recordings as a horizontal bar. A
// quarter-hour grid with shaded hour marks, a green lane of regular and a red
// lane of alarm recordings, and a blue selection the operator drags with the
// mouse; resting the cursor shows the time under it in a balloon tip.
//
// The bar fetches what it shows: its camera's playback files of its day
// (into a temporary player, through the query runner) and the days with
// recordings of a range of days, which it writes into the month calendar as
// marks. Both queries block in the runner's wait dialog; the bar's members
// are touched on the GUI thread only.
//
// Time on the bar is seconds from 00:00:00 of its day (wall clock, so a day
// has 86400 s also when the clocks change). The bar's width shows 88300 s:
// 900 s before 00:00 and 1000 s after 24:00.
#pragma once

#include <QDate>
#include <QRect>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/wnd.h"
#include "recording/kdtime.h"
#include "selection/queryrunner.h"
#include "uikit/uikittypes.h"

class CBalloonTipWnd;
class CCalWnd;
class CLinkLabel;
class CSelTimeListCtrl;
class CVideoServer;
class QPainter;

constexpr unsigned kSelTimeNone = 0xFFFFFFFFu;

// A range of seconds; empty after Reset.
class CSelTimeRange {
public:
    CSelTimeRange() { Reset(); }
    CSelTimeRange(unsigned a, unsigned b) { Set(a, b); }
    virtual ~CSelTimeRange() = default;

    void Reset()
    {
        m_start = m_end = kSelTimeNone;
        m_bValid = false;
    }
    // a..b, or b..a (then FALSE); a equal to b leaves it empty (FALSE).
    bool Set(unsigned a, unsigned b);
    void Copy(const CSelTimeRange& o)
    {
        m_start = o.m_start;
        m_end = o.m_end;
        m_bValid = o.m_bValid;
    }
    bool IsEqual(const CSelTimeRange& o) const { return m_start == o.m_start && m_end == o.m_end; }
    unsigned GetStart() const { return m_start; }
    unsigned GetEnd() const { return m_end; }
    bool IsValid() const { return m_bValid; }

private:
    unsigned m_start;
    unsigned m_end;
    bool m_bValid;
};

using CSelTimeRanges = std::vector<std::unique_ptr<CSelTimeRange>>;

// The intervals of one day of one lane, as cached by the bar.
struct CSelTimeDay {
    QDate date;
    CSelTimeRanges times;
    // The day's query ended well; a day whose query failed is asked again.
    bool bComplete = false;
};

// One run of recordings of one kind, as the file list gives them in order.
struct RecordingRun {
    bool bAlarm = false;
    CKDTimeRange range;
};
// Files (name and time range, in list order) into runs: the kind of a file
// from its folder ("record_nvr_alarm" alarm, anything else regular); a file
// of the same kind that overlaps or touches the open run (whole seconds)
// extends it, any other file starts a new run.
struct RecordingFileInfo {
    std::string name;
    CKDTimeRange range;
};
std::vector<RecordingRun> BuildRecordingRuns(const std::vector<RecordingFileInfo>& files);

// Pure geometry of a bar W pixels wide.
int SelTimeToX(unsigned t, int nWidth);
// t of a mouse x: 0 left of the day, 86399 right of it, never past 86399.
unsigned SelXToTime(int x, int nWidth);

class CSelTimeBar : public CWnd {
    Q_OBJECT
public:
    static constexpr int kSpan = 88300;
    static constexpr int kBefore = 900;
    static constexpr int kDay = 86400;
    static constexpr UINT_PTR kTipTimer = 35;
    static constexpr UINT kTipMs = 600;
    static constexpr int kLaneHeight = 6;
    static constexpr int kSelHeight = 182;
    static constexpr COLORREF kBack = RGB(255, 255, 255);
    static constexpr COLORREF kHour = RGB(210, 210, 210);
    static constexpr COLORREF kSel = RGB(0, 0, 255);
    static constexpr COLORREF kSelDragging = RGB(0, 0, 0);
    static constexpr COLORREF kRegular = RGB(120, 196, 25);
    static constexpr COLORREF kAlarm = RGB(237, 61, 7);
    static constexpr COLORREF kGrid = RGB(128, 128, 128);
    static constexpr COLORREF kMargin = RGB(236, 233, 216);
    // The note over a bar whose recorder did not answer or was not asked.
    static constexpr COLORREF kNoteBack = RGB(255, 255, 225);
    static constexpr COLORREF kNoteText = RGB(0, 0, 0);
    // The note keeps this many pixels clear of the lanes on either side, and
    // is not drawn where the lanes leave no room for this many characters of
    // it (with an ellipsis).
    static constexpr int kNoteClear = 2;
    static constexpr int kNoteLeastChars = 12;
    // "%s did not answer. Click Refresh to ask again." and "%s was not
    // asked. Click Refresh to ask again." ("%s": the recorder's name).
    static constexpr UINT IDS_NOTE_NO_ANSWER = 4931;
    static constexpr UINT IDS_NOTE_NOT_ASKED = 4932;

    CSelTimeBar(int nIndex = 0, bool bShowAlarm = true, bool bShowRegular = true, HWND hNotifyWnd = nullptr);
    ~CSelTimeBar() override;

    // Creates the bar in pParent with id nID; starts the tip.
    bool Create(QWidget* pParent, const QRect& rect, UINT nID);
    void SetList(CSelTimeListCtrl* pList) { m_pList = pList; }

    void SetCamera(CVideoServer* pServer, unsigned uChannel);
    void GetCamera(CVideoServer** ppServer, unsigned* puChannel) const;
    bool IsCamera(const CVideoServer* pServer, unsigned uChannel) const
    {
        return pServer == m_pServer && uChannel == m_uChannelIndex;
    }

    void SetBaseTime(int nYear, int nMonth, int nDay);
    QDate GetBaseDate() const { return m_baseDate; }
    void SetShowRecordings(bool bShowAlarm, bool bShowRegular);
    bool IsAlarmShown() const { return m_bShowAlarm; }
    bool IsRegularShown() const { return m_bShowRegular; }
    bool SetSelection(const CSelTimeRange* pSel);
    void ClearSelection();
    const CSelTimeRange& GetSelection() const { return m_Sel; }
    bool HasRecordingInSelection() const;
    unsigned GetSnappedStart(unsigned a, unsigned b) const;
    unsigned GetSnappedEnd(unsigned a, unsigned b) const;
    // tStart, tEnd: KDTime of the interval (wall clock).
    bool AddRegularRecordingTime(KDTime tStart, KDTime tEnd);
    bool AddAlarmRecordingTime(KDTime tStart, KDTime tEnd);
    const CSelTimeRanges* GetRegularTimes() const;
    const CSelTimeRanges* GetAlarmTimes() const;

    bool QueryRecordingDates(const QDate& from, const QDate& to);
    bool MarkCalendarDates(CCalWnd* pCal) const;
    const std::vector<QDate>& GetRecordingDates() const { return m_arrRecordingDates; }
    void Reset();

    void SetAreaRect(const QRect& rect);
    QRect GetAreaRect() const { return m_AreaRectInParent; }
    bool PtInArea(const QPoint& pt) const { return m_AreaRectInParent.contains(pt); }
    int GetIndex() const { return m_nIndex; }
    void SetIndex(int n) { m_nIndex = n; }
    UINT GetCtrlId() const { return m_nID; }
    void SetCtrlId(UINT nID);
    void GetGridPoints(std::vector<int>* pPoints) const;
    // The time under the cursor; FALSE outside the bar or without a day.
    bool GetCurPosTimeString(std::string& strTooltip) const;
    bool TimeStringAt(int x, std::string& strTooltip) const;
    // What the tip shows at x: the time, and below it the whole note where
    // the bar draws its note shortened or leaves it out for want of room.
    bool TipTextAt(int x, std::string& strTip) const;
    CBalloonTipWnd* GetTip() const { return m_wndTip.get(); }
    bool IsDragging() const { return m_bDragging; }

    CLinkLabel* GetLabel() const { return m_pLabel; }
    void SetLabel(CLinkLabel* pLabel) { m_pLabel = pLabel; }

    // TRUE when the shown day's files were had from the server.
    bool IsDayKnown() const { return m_pRegularDay != nullptr && m_pRegularDay->bComplete; }
    // Playback-file queries made (tests).
    int GetFileQueryCount() const { return m_nFileQueries; }
    // How the bar's recorder failed it: NoAnswer when the last query of the
    // shown day or of the recording dates found it not answering, Cancelled
    // when that query did not ask it (the wait was cancelled, the recorder
    // busy, or given up by the search); Done otherwise. Reset (Refresh)
    // clears it.
    QueryEnd GetQueryFailure() const;
    // The note the bar shows over its day for that failure (beside its
    // lanes, never over them); empty for Done.
    std::string GetNoteText() const;
    // The note as the bar draws it in the part of its day in view: its box
    // (empty where the lanes in view leave no room for it), the text drawn
    // (shortened with an ellipsis to fit) and the whole note.
    struct NoteLayout {
        QRect box;
        QString text;
        QString full;
    };
    NoteLayout LayOutNote() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void OnTimer(UINT_PTR nIDEvent) override;

private:
    bool AddRecordingTime(CSelTimeDay* pDay, KDTime tStart, KDTime tEnd);
    CSelTimeDay* FindDay(std::vector<std::unique_ptr<CSelTimeDay>>& days, const QDate& d, bool* pbNew);
    void QueryDay();
    bool AskDates(const QDate& from, const QDate& to);
    void PostDatesChanged() const;
    unsigned TimeOfPoint(int x) const;
    void OnLButtonUp(int x);
    // The columns x from .. to (past the last) that the shown lanes fill.
    std::vector<std::pair<int, int>> LaneColumns() const;
    void PaintNote(QPainter& p) const;

    CLinkLabel* m_pLabel = nullptr;
    bool m_bShowAlarm;
    bool m_bShowRegular;
    int m_nIndex;
    bool m_bDragging = false;
    KDTime m_BaseTime = 0;  // 00:00:00 of the day; 0 when none
    QDate m_baseDate;
    CSelTimeRange m_Sel;
    QRect m_AreaRectInParent;
    int m_nMargin = 0;
    int m_nDayLeft = 0;
    int m_nDayRight = 0;
    unsigned m_nDragAnchor = kSelTimeNone;
    CSelTimeDay* m_pAlarmDay = nullptr;
    CSelTimeDay* m_pRegularDay = nullptr;
    std::vector<std::unique_ptr<CSelTimeDay>> m_arrAlarmDays;
    std::vector<std::unique_ptr<CSelTimeDay>> m_arrRegularDays;
    std::unique_ptr<CBalloonTipWnd> m_wndTip;
    QPoint m_ptLastCursor{-1, -1};
    unsigned m_uChannelIndex = 0;
    QDate m_dtDatesFrom;  // range of days asked so far; null while none
    QDate m_dtDatesTo;
    std::vector<QDate> m_arrRecordingDates;
    HWND m_hNotifyWnd;
    CVideoServer* m_pServer = nullptr;
    CSelTimeListCtrl* m_pList = nullptr;
    UINT m_nID = 0;
    int m_nFileQueries = 0;
    QueryEnd m_dayEnd = QueryEnd::Done;    // the shown day's files
    QueryEnd m_datesEnd = QueryEnd::Done;  // the last recording-date query
};
