// The time-selection dialog of the graphical search: one row per selected
// camera, the camera's name at the left and its time bar of the chosen day,
// an hour ruler above the bars and a zoom control (-, factor, +) in the top
// left corner. The rows lie in a scroll area (CSelTimeListCtrl) whose bars
// are the list's width times the zoom factor minus 17 pixels wide; the ruler
// follows the horizontal scroll, the wheel does not scroll. A selection
// dragged on one bar is spread over all rows and, by default, pulled onto
// the recordings of the row it was dragged on.
#pragma once

#include <QDate>
#include <QScrollArea>

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/wnd.h"
#include "selection/timebar.h"

class CCalWnd;
class CLinkLabel;
class CSelTimeRuler;
class CVideoServer;
class QLabel;
class QPushButton;

class CSelTimeListCtrl : public QScrollArea {
    Q_OBJECT
public:
    enum { SEL_MODE_FREE = 100, SEL_MODE_ACTIVE_ROW = 101, SEL_MODE_ALL_ROWS = 102 };
    static constexpr int kRowHeight = 20;
    static constexpr int kScrollBarWidth = 17;

    explicit CSelTimeListCtrl(QWidget* pParent);
    ~CSelTimeListCtrl() override;

    // Rows: a row may exist without a bar (a bar is made only for the next
    // row in order).
    int GetItemCount() const { return m_nRows; }
    void SetItemCount(int n);
    CSelTimeBar* CreateBar(int nIdx, CVideoServer* pServer, unsigned uChannel, HWND hNotifyWnd);
    CSelTimeBar* GetBar(int nIdx) const;
    int GetBarCount() const { return int(m_arrBars.size()); }
    void RemoveRow(int nIdx);
    void RemoveAll();

    void SetColumnWidth(int cx);
    int GetColumnWidth() const { return m_nColumnWidth; }
    void SetBaseTime(int nYear, int nMonth, int nDay);
    KDTime GetBaseTime() const { return m_BaseTime; }
    bool GetSelTime(KDTime* pStart, KDTime* pEnd) const;
    bool SetSelTime(KDTime tStart, KDTime tEnd);
    const CSelTimeRange& GetSel() const { return m_Sel; }
    void SetShowRecordings(bool bAlarm, bool bRegular);
    bool QueryRecordingDates(const QDate& from, const QDate& to);
    bool MarkCalendarDates(UINT nBarId, CCalWnd* pCal) const;
    void SetSelMode(int nMode) { m_nSelMode = nMode; }
    int GetSelMode() const { return m_nSelMode; }
    void SetScrollNotify(std::function<void()> fn) { m_pfnScrollNotify = std::move(fn); }
    void InvalidateRow(int nIdx);
    void InvalidateAll();
    bool GetGridPoints(std::vector<int>* pPoints) const;
    // A bar's selection after a drag: spread over every row.
    void OnBarSelChanged(int nRow, const CSelTimeRange* pSel);
    bool IsVScrollNeeded() const;
    // Places the bars at their rows and the labels beside them.
    void PlaceRows();

protected:
    void wheelEvent(QWheelEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* e) override;

private:
    bool ApplySelection(const CSelTimeRange* pSel, int nDepth = 0);

    QWidget* m_pContent;
    std::vector<CSelTimeBar*> m_arrBars;  // Qt children of the content
    int m_nRows = 0;
    int m_nColumnWidth = 0;
    KDTime m_BaseTime = 0;
    std::function<void()> m_pfnScrollNotify;
    CSelTimeRange m_Sel;
    int m_nSelMode = SEL_MODE_ACTIVE_ROW;
    int m_nActiveRow = -1;
    bool m_bShowAlarm = true;
    bool m_bShowRegular = true;
    QDate m_dtDatesFrom;
    QDate m_dtDatesTo;
};

// The hour ruler over the bars: a tick per quarter hour, a longer one with
// the hour's number per hour, at the first bar's grid points.
class CSelTimeRuler : public CWnd {
    Q_OBJECT
public:
    static constexpr COLORREF kTick = RGB(172, 168, 153);
    CSelTimeRuler() = default;
    void SetList(CSelTimeListCtrl* pList) { m_pList = pList; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    CSelTimeListCtrl* m_pList = nullptr;
};

class CSelTimeDlg : public CDialog {
    Q_OBJECT
public:
    static constexpr UINT IDD = 700;
    static constexpr int IDC_LIST = 701;
    static constexpr int IDC_RULER = 703;
    static constexpr int IDC_ZOOM_IN = 705;
    static constexpr int IDC_ZOOM_OUT = 706;
    static constexpr int IDC_ZOOM = 707;
    static constexpr int IDC_FIRST_LABEL = 710;
    static constexpr int IDC_LAST_LABEL = 742;
    static constexpr int IDC_FIRST_BAR = 750;
    static constexpr int kListLeft = 82;
    static constexpr int kRulerHeight = 20;
    static constexpr int kMaxZoom = 9;

    explicit CSelTimeDlg(QWidget* pParent);
    ~CSelTimeDlg() override;

    int SetItem(int nIdx, const std::string& name, CVideoServer* pServer, unsigned uChannel, HWND hNotifyWnd);
    void RemoveItem(int nIdx) { m_List->RemoveRow(nIdx); }
    void RemoveAllItems() { m_List->RemoveAll(); }
    int GetItemCount() const { return m_List->GetItemCount(); }
    bool GetItemCamera(int nIdx, CVideoServer** ppServer, unsigned* puChannel) const;
    void SetBaseTime(int nYear, int nMonth, int nDay) { m_List->SetBaseTime(nYear, nMonth, nDay); }
    bool GetSelTime(SYSTEMTIME* pStart, SYSTEMTIME* pEnd) const;
    bool SetSelTime(const SYSTEMTIME& start, const SYSTEMTIME& end);
    void SetShowRecordings(bool bShowAlarm, bool bShowRegular) { m_List->SetShowRecordings(bShowAlarm, bShowRegular); }
    bool QueryRecordingDates(const QDate& from, const QDate& to) { return m_List->QueryRecordingDates(from, to); }
    bool MarkCalendarDates(UINT nBarId, CCalWnd* pCal) { return m_List->MarkCalendarDates(nBarId, pCal); }
    void Refresh();
    void SetZoom(int n);
    int GetZoom() const { return m_nZoom; }
    void SetSelMode(int nMode) { m_List->SetSelMode(nMode); }
    void InvalidateBars() { m_List->InvalidateAll(); }

    CSelTimeListCtrl* GetList() const { return m_List; }
    CSelTimeRuler* GetRuler() const { return m_pRuler; }

protected:
    bool OnInitDialog() override;
    bool OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnOK() override {}
    void OnCancel() override {}
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void RecalcLayout();

    CSelTimeListCtrl* m_List;
    int m_nZoom = 1;
    int m_nListLeft = kListLeft;    // the list's and the ruler's left edge
    int m_nRulerHeight = kRulerHeight; // the ruler's height, the list's top
    CSelTimeRuler* m_pRuler = nullptr;
    QPushButton* m_pZoomIn = nullptr;
    QPushButton* m_pZoomOut = nullptr;
    QLabel* m_pZoomLabel = nullptr;
    bool m_bInitDone = false;
};
