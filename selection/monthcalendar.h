// The month calendar of the graphical search: a month list and a year field
// with spin buttons, the weekday letters and a grid of 6 weeks x 7 days from
// Sunday. A click selects a day; days can carry a text mark (the days with
// recordings) and are then framed. The calendar posts WM_CAL_DATE_CHANGED
// to its parent after a click chose a day and WM_CAL_RANGE_CHANGED whenever
// it shows other days (wParam its control id). Dates are civil dates from
// 1900-12-01 to 2200-01-31.
#pragma once

#include <QDate>
#include <QLineEdit>
#include <QMenu>
#include <QRect>
#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/wnd.h"

class CCalWnd;
class QComboBox;

// First day of the grid that shows the month of date from its day nDay: the
// Sunday before (year, month, nDay); a Sunday itself starts a week later, so
// the grid then begins with the whole week before.
QDate CalGridFirstDay(const QDate& date, int nDay);

// One day of the grid.
class CCalDayCell {
public:
    enum { TYPE_MONTH = 0, TYPE_OTHER = 1, TYPE_TODAY = 2 };

    CCalDayCell(const QRect& rect, CCalWnd* pOwner) : m_pOwner(pOwner), m_rect(rect) { Reset(); }
    virtual ~CCalDayCell() = default;

    void Reset();
    void SetSelected(bool b);
    void SetPressed(bool b);
    void ClearPressed() { SetPressed(false); }
    void SetHot(bool b);
    void SetDate(int nType, const QDate& date);
    void SetMark(const std::string& mark) { m_strMark = mark; }

    const QDate& GetDate() const { return m_dtDate; }
    int GetType() const { return m_nType; }
    const QRect& GetRect() const { return m_rect; }
    const std::string& GetMark() const { return m_strMark; }
    const std::string& GetDayText() const { return m_strDay; }
    bool IsSelected() const { return m_bSelected; }
    bool IsPressed() const { return m_bPressed; }
    bool IsHot() const { return m_bHot; }
    bool HitTest(const QPoint& pt) const { return m_rect.contains(pt); }
    void Draw(QPainter* pDC) const;

private:
    void Redraw() const;

    CCalWnd* m_pOwner;
    std::string m_strDay;
    std::string m_strMark;
    bool m_bSelected = false;
    int m_nType = TYPE_OTHER;
    bool m_bPressed = false;
    QDate m_dtDate;
    QRect m_rect;
    bool m_bHot = false;
};

// The year field: its text changes only through the spin.
class CCalEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CCalEdit(QWidget* pParent);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
};

// The context menu: "Goto &Selected" (4096), "Goto &Today" (4097), a
// separator and "&Restore Selected" (4098), sent to the calendar as commands.
class CCalMenu : public QMenu {
    Q_OBJECT
public:
    explicit CCalMenu(CCalWnd* pOwner);
};

// An up-down control: its two arrows report the step each stands for.
class CCalSpin : public QWidget {
    Q_OBJECT
public:
    // nUpDelta: the step of the upper arrow (the lower one gives the negative).
    CCalSpin(QWidget* pParent, int nID, int nUpDelta, bool bVertical);
    void Step(bool bUp);

signals:
    void deltaPos(int iDelta);

private:
    int m_nUpDelta;
};

class CCalWnd : public CWnd {
    Q_OBJECT
public:
    static constexpr int IDC_WEEK_SPIN = 4096;
    static constexpr int IDC_MONTH = 4098;
    static constexpr int IDC_YEAR = 4099;
    static constexpr int IDC_YEAR_SPIN = 4100;
    static constexpr UINT ID_GOTO_SELECTED = 4096;
    static constexpr UINT ID_GOTO_TODAY = 4097;
    static constexpr UINT ID_RESTORE_SELECTED = 4098;
    static constexpr int kCellWidth = 25;
    static constexpr int kEdge = 2;  // the system's edge width
    static constexpr int kSeparatorY = 46;
    static constexpr int kGridTop = 50;

    CCalWnd();
    ~CCalWnd() override;

    // Creates the calendar at (x, y) of pParent with its control id; it sizes
    // itself and selects today.
    bool Create(QWidget* pParent, int x, int y, UINT nID, bool bVisible = true);

    bool SetSelDate(const QDate& date);
    QDate GetSelDate() const { return m_dtSelected; }
    void GetCrCalendarRange(QDate* pFirst, QDate* pLast) const;
    bool SetDateText(const QDate& date, const std::string& text, bool bReplace);
    std::string GetDateText(const QDate& date) const;
    void ClearDateText(const QDate& date);
    void ClearAllDateText();
    void ShowWeekSpin(bool bShow);
    bool IsWeekSpinShown() const { return m_bShowWeekSpin; }
    void TrackContextMenu();

    // The grid (42 cells, row by row from Sunday) and the header controls.
    const std::vector<std::unique_ptr<CCalDayCell>>& GetCells() const { return m_lstCells; }
    CCalDayCell* CellAt(const QPoint& pt) const;
    QComboBox* GetMonthList() const { return m_cbMonth; }
    CCalEdit* GetYearEdit() const { return m_editYear; }
    CCalSpin* GetYearSpin() const { return m_spinYear; }
    CCalSpin* GetWeekSpin() const { return m_spinWeek; }
    QDate GetShownDate() const { return m_dtShown; }
    int GetCellHeight() const { return m_nCellHeight; }
    // Today's date (the clock by default; tests fix it).
    static void SetTodayForTest(const QDate& d);
    static QDate Today();

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void ShowMonth(const QDate& date, int nDay);
    void SetYearMonth(int nYear, int nMonth);
    bool ClampToRange(QDate* pDate);
    void PostToParent(UINT message);
    void OnDeltaposYearSpin(int iDelta);
    void OnDeltaposWeekSpin(int iDelta);
    void OnSelchangeMonth(int nItem);
    void OnGotoToday();
    void OnGotoSelected();
    void OnRestoreSelected();
    void OnLButtonUp(const QPoint& pt);

    std::map<QDate, std::string> m_mapDateText;
    std::unique_ptr<CCalMenu> m_Menu;
    std::vector<std::unique_ptr<CCalDayCell>> m_lstCells;
    QRect m_rcSeparator;
    bool m_bShowWeekSpin = false;
    bool m_bLButtonDown = false;
    int m_nShownYear = 0;
    int m_nShownMonth = 0;
    int m_nCellHeight = 17;
    QDate m_dtSelected;
    QDate m_dtShown;
    QDate m_dtRestore;
    const QDate m_dtMax{2200, 1, 31};
    const QDate m_dtMin{1900, 12, 1};
    CCalSpin* m_spinWeek = nullptr;
    CCalSpin* m_spinYear = nullptr;
    CCalEdit* m_editYear = nullptr;
    QComboBox* m_cbMonth = nullptr;
    UINT m_nID = 0;
    CCalDayCell* m_pPressedCell = nullptr;
    CCalDayCell* m_pSelCell = nullptr;
    CCalDayCell* m_pHotCell = nullptr;
};
