/*
 * Draws and drives a month calendar widget. Its header holds a month list, a read-only year field
 * and spin buttons, and below it is a grid of 42 day cells that paint themselves into the owner
 * widget. Each way of moving (spins, month list, context menu commands, clicks) works out a new
 * shown date, clamps it to m_dtMin..m_dtMax and calls ShowMonth. ShowMonth refills every cell,
 * keeps the header in step and posts WM_CAL_RANGE_CHANGED to the parent. The owner keeps raw
 * pointers to the pressed, selected and hot cells; the mouse handlers move them and ShowMonth
 * re-points the selection. Header steps and clicks held back by CSelQueryScope::Defer come back as
 * WM_COMMAND through WindowProc.
 */
#include "selection/monthcalendar.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QToolButton>

#include <algorithm>
#include <cstdio>

#include "platform/ui/dialog.h"
#include "selection/timebarmsgs.h"

namespace {

// File static, so it is shared by every calendar instance.
QDate g_today;  // fixed by tests; the clock when null

QDate FirstOfMonth(const QDate& d)
{
    return QDate(d.year(), d.month(), 1);
}

}  // namespace

// Example: a chosen day on a Wednesday (dayOfWeek 3) starts the grid 3 days earlier, on a Sunday.
// A chosen day that is itself a Sunday (dayOfWeek 7) goes back 7 days, so that day opens the
// second row. nDay is clamped to the month's length, so 31 in a 30-day month picks the 30th.
QDate CalGridFirstDay(const QDate& date, int nDay)
{
    const QDate d(date.year(), date.month(), std::clamp(nDay, 1, date.daysInMonth()));
    // dayOfWeek: Monday 1 .. Sunday 7, which is the weekday counted from
    // Sunday 1 minus one, with Sunday as 8.
    return d.addDays(-d.dayOfWeek());
}

// ---------------------------------------------------------------------------
// CCalDayCell

void CCalDayCell::Reset()
{
    // Leaves m_bHot alone and does not repaint; ShowMonth follows it with SetDate, which repaints.
    m_bSelected = false;
    m_nType = TYPE_OTHER;
    m_bPressed = false;
}

void CCalDayCell::Redraw() const
{
    // Only the cell's own rectangle is repainted; with no owner nothing happens.
    if (m_pOwner != nullptr)
        m_pOwner->update(m_rect);
}

void CCalDayCell::SetSelected(bool b)
{
    m_bSelected = b;
    Redraw();
}

void CCalDayCell::SetPressed(bool b)
{
    // An unchanged state returns early, so repeated ClearPressed calls cost no repaint.
    if (m_bPressed == b)
        return;
    m_bPressed = b;
    Redraw();
}

void CCalDayCell::SetHot(bool b)
{
    m_bHot = b;
    Redraw();
}

void CCalDayCell::SetDate(int nType, const QDate& date)
{
    m_nType = nType;
    m_dtDate = date;
    // The day number is kept as unpadded text for Draw.
    m_strDay = std::to_string(date.day());
    Redraw();
}

void CCalDayCell::Draw(QPainter* pDC) const
{
    const QPalette& pal = m_pOwner->palette();
    // The drawing area leaves one pixel free left and right, so the frames of neighbouring cells
    // do not touch.
    QRect t = m_rect.adjusted(1, 0, -1, 0);
    QColor text;
    // Sunken frame: dark (Mid) top and left edges, light bottom and right edges.
    auto sunken = [&](const QRect& r) {
        pDC->setPen(pal.color(QPalette::Mid));
        pDC->drawLine(r.topLeft(), r.topRight());
        pDC->drawLine(r.topLeft(), r.bottomLeft());
        pDC->setPen(pal.color(QPalette::Light));
        pDC->drawLine(r.bottomLeft(), r.bottomRight());
        pDC->drawLine(r.topRight(), r.bottomRight());
    };
    if (m_bSelected) {
        text = pal.color(QPalette::HighlightedText);
        sunken(t);
        pDC->fillRect(t.adjusted(1, 1, -1, -1), pal.color(QPalette::Highlight));
        // A marked day that is selected is framed inside the highlight in the Base colour.
        if (!m_strMark.empty()) {
            pDC->setPen(pal.color(QPalette::Base));
            pDC->drawRect(m_rect.adjusted(2, 2, -3, -3));
        }
    } else {
        pDC->fillRect(t, pal.color(QPalette::Button));
        if (m_nType == TYPE_TODAY)
            sunken(t);
        // Days of the shown month, today and the day under the mouse use normal text; other days
        // use the disabled text colour.
        const bool dark = m_nType == TYPE_MONTH || m_nType == TYPE_TODAY || m_bHot;
        text = dark ? pal.color(QPalette::WindowText) : pal.color(QPalette::Disabled, QPalette::WindowText);
        // A marked day that is not selected is framed in the Highlight colour.
        if (!m_strMark.empty()) {
            pDC->setPen(pal.color(QPalette::Highlight));
            pDC->drawRect(m_rect.adjusted(1, 1, -2, -2));
        }
    }
    if (m_bSelected && m_nType == TYPE_TODAY)
        sunken(t);
    pDC->setPen(text);
    pDC->drawText(t.adjusted(2, 0, -2, 0), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                  QString::fromStdString(m_strDay));
    // The pressed cell gets a dotted frame drawn over everything else.
    if (m_bPressed) {
        QPen pen(pal.color(QPalette::WindowText), 1, Qt::DotLine);
        pDC->setPen(pen);
        pDC->drawRect(t.adjusted(0, 0, -1, -1));
    }
}

// ---------------------------------------------------------------------------
// CCalEdit, CCalMenu, CCalSpin

CCalEdit::CCalEdit(QWidget* pParent) : QLineEdit(pParent)
{
    // With no context menu, drops or input method, only setText from the calendar can change the
    // text.
    setContextMenuPolicy(Qt::NoContextMenu);
    setAcceptDrops(false);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

// Accepting the other keys also keeps them from reaching the parent.
void CCalEdit::keyPressEvent(QKeyEvent* e)
{
    // Characters and editing keys do nothing; moving through the dialog does.
    if (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab)
        QLineEdit::keyPressEvent(e);
    else
        e->accept();
}

void CCalEdit::inputMethodEvent(QInputMethodEvent* e)
{
    // Composed text is discarded in the same way.
    e->accept();
}

CCalMenu::CCalMenu(CCalWnd* pOwner)
{
    // Each action posts WM_COMMAND with its id in wParam and high word 0, which WindowProc routes
    // to its menu branch.
    auto add = [&](const char* text, UINT id) {
        QAction* a = addAction(QString::fromUtf8(text));
        connect(a, &QAction::triggered, [pOwner, id] { pOwner->PostMessage(WM_COMMAND, id, 0); });
    };
    add("Goto &Selected", CCalWnd::ID_GOTO_SELECTED);
    add("Goto &Today", CCalWnd::ID_GOTO_TODAY);
    addSeparator();
    add("&Restore Selected", CCalWnd::ID_RESTORE_SELECTED);
}

CCalSpin::CCalSpin(QWidget* pParent, int nID, int nUpDelta, bool bVertical) : QWidget(pParent), m_nUpDelta(nUpDelta)
{
    SetDlgCtrlID(this, nID);
    auto* up = new QToolButton(this);
    auto* down = new QToolButton(this);
    up->setArrowType(Qt::UpArrow);
    down->setArrowType(Qt::DownArrow);
    // Auto-repeat makes a held arrow emit repeated steps.
    up->setAutoRepeat(true);
    down->setAutoRepeat(true);
    // The arrows are told apart by object name, and LayOutSpin relies on that.
    up->setObjectName("up");
    down->setObjectName("down");
    connect(up, &QToolButton::clicked, this, [this] { Step(true); });
    connect(down, &QToolButton::clicked, this, [this] { Step(false); });
    (void)bVertical;
}

void CCalSpin::Step(bool bUp)
{
    // The year spin (+1) gives +1 for up and -1 for down. The week spin (-1) gives -1 for up.
    emit deltaPos(bUp ? m_nUpDelta : -m_nUpDelta);
}

// The width a year field needs for four digits at its font: the digits, the
// edit's margins and its frame, as the style measures an edit.
static int YearFieldWidth(const QLineEdit* pEdit)
{
    const QFontMetrics fm(pEdit->font());
    QStyleOptionFrame opt;
    opt.initFrom(pEdit);
    opt.lineWidth = pEdit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, pEdit);
    const QMargins tm = pEdit->textMargins();
    // 2 * 2 adds two pixels on each side beyond the text margins; the style then grows this to the
    // full size of an edit holding that text.
    const QSize text(fm.horizontalAdvance(QStringLiteral("0000")) + 2 * 2 + tm.left() + tm.right(), fm.height());
    return pEdit->style()->sizeFromContents(QStyle::CT_LineEdit, &opt, text, pEdit).width();
}

// Lays the two arrows over the upper and lower half.
static void LayOutSpin(CCalSpin* spin, const QRect& rect)
{
    spin->setGeometry(rect);
    const auto buttons = spin->findChildren<QToolButton*>();
    // The lower arrow takes the remainder: a height of 21 gives 10 above and 11 below.
    const int half = rect.height() / 2;
    for (QToolButton* b : buttons) {
        if (b->objectName() == "up")
            b->setGeometry(0, 0, rect.width(), half);
        else
            b->setGeometry(0, half, rect.width(), rect.height() - half);
    }
}

// ---------------------------------------------------------------------------
// CCalWnd

void CCalWnd::SetTodayForTest(const QDate& d)
{
    g_today = d;
}

QDate CCalWnd::Today()
{
    if (g_today.isValid())
        return g_today;
    // Without a test date, the local clock is read on every call.
    SYSTEMTIME now;
    GetLocalTime(&now);
    return SystemTimeToDate(now);
}

CCalWnd::CCalWnd()
{
    setMouseTracking(true);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
}

CCalWnd::~CCalWnd()
{
    DetachMessages();
    // The cell pointers are cleared before the cells they point into are destroyed.
    m_pPressedCell = m_pSelCell = m_pHotCell = nullptr;
    m_lstCells.clear();
}

bool CCalWnd::Create(QWidget* pParent, int x, int y, UINT nID, bool bVisible)
{
    setParent(pParent);
    m_nID = nID;
    SetDlgCtrlID(this, int(nID));
    setObjectName(QStringLiteral("CalWnd"));
    // Row height follows the font: a 13-pixel font gives 17-pixel rows.
    m_nCellHeight = QFontMetrics(font()).height() + 4;
    // With kCellWidth 25 and kEdge 2 this is 175 + 4 + 16 = 195: seven columns, both edges and the
    // week spin.
    const int cx = 7 * kCellWidth + 2 * kEdge + 16;
    // Six rows plus 54 pixels for the header and the weekday row; 17-pixel rows give 156.
    const int cy = 6 * m_nCellHeight + 54;
    setGeometry(x, y, cx, cy);
    m_rcSeparator = QRect(kEdge, kSeparatorY, cx - 2 * kEdge, 2);

    // Up on the week spin goes a week back (the up-down's default range runs
    // downwards).
    m_spinWeek = new CCalSpin(this, IDC_WEEK_SPIN, -1, true);
    // The week spin sits at the right edge below the separator; with cx 195 it starts at x 178 and
    // runs to one pixel above the bottom.
    LayOutSpin(m_spinWeek, QRect(cx - 1 - 16, kSeparatorY + 2, 16, cy - 1 - (kSeparatorY + 2)));
    connect(m_spinWeek, &CCalSpin::deltaPos, this, [this](int d) { OnDeltaposWeekSpin(d); });

    m_cbMonth = new QComboBox(this);
    SetDlgCtrlID(m_cbMonth, IDC_MONTH);
    for (int m = 1; m <= 12; ++m)
        m_cbMonth->addItem(QLocale::c().monthName(m, QLocale::LongFormat));
    m_cbMonth->setMaxVisibleItems(14);
    // The month list reaches to x 82, the year field from 90 to 126 and its
    // spin to 140, wider where the font needs more for the longest month
    // name or a year; the fields keep their gap.
    const int monthRight = std::max(82, kEdge + m_cbMonth->sizeHint().width());
    // Example: a size hint of 100 gives monthRight 102 instead of 82.
    m_cbMonth->setGeometry(kEdge, 4, monthRight - kEdge, 20);
    m_cbMonth->setCurrentIndex(0);
    connect(m_cbMonth, &QComboBox::activated, this, [this](int i) { OnSelchangeMonth(i); });

    m_editYear = new CCalEdit(this);
    SetDlgCtrlID(m_editYear, IDC_YEAR);
    const int yearLeft = monthRight + 8;
    // Continuing that example: when four digits fit in 36 pixels, the year field spans 110..146
    // and its spin spans 146..160.
    const int yearRight = yearLeft + std::max(36, YearFieldWidth(m_editYear));
    m_editYear->setGeometry(yearLeft, 4, yearRight - yearLeft, 20);
    m_spinYear = new CCalSpin(this, IDC_YEAR_SPIN, +1, true);
    LayOutSpin(m_spinYear, QRect(yearRight, 4, 14, 20));
    // Here grow is 146 + 14 + 2 - 195 = -33, so nothing changes. Only a header reaching past cx -
    // kEdge widens the window.
    if (const int grow = yearRight + 14 + kEdge - cx; grow > 0) {
        // A header wider than the grid: the window and its separator grow,
        // the week spin stays at the right edge.
        setGeometry(x, y, cx + grow, cy);
        m_rcSeparator.setWidth(m_rcSeparator.width() + grow);
        LayOutSpin(m_spinWeek, QRect(cx + grow - 1 - 16, kSeparatorY + 2, 16, cy - 1 - (kSeparatorY + 2)));
    }
    connect(m_spinYear, &CCalSpin::deltaPos, this, [this](int d) { OnDeltaposYearSpin(d); });

    for (int i = 0; i < 42; ++i) {
        // Cell i sits at column i % 7 and row i / 7 from kGridTop, so cell 8 is in the second
        // row's Monday column.
        const QRect r(kCellWidth * (i % 7), kGridTop + m_nCellHeight * (i / 7), kCellWidth, m_nCellHeight);
        m_lstCells.push_back(std::make_unique<CCalDayCell>(r, this));
    }
    m_Menu = std::make_unique<CCalMenu>(this);
    m_bShowWeekSpin = true;
    // Today is selected only after the cells and header exist, because ShowMonth writes to both.
    SetSelDate(Today());
    setVisible(bVisible);
    return true;
}

void CCalWnd::ShowWeekSpin(bool bShow)
{
    // A repeated call with the same state does not resize again, which keeps the width changes
    // balanced.
    if (bShow == m_bShowWeekSpin)
        return;
    m_bShowWeekSpin = bShow;
    if (m_spinWeek != nullptr)
        m_spinWeek->setVisible(bShow);
    // 16 is the week spin's width; the header controls are not moved.
    const int d = bShow ? 16 : -16;
    resize(width() + d, height());
    m_rcSeparator.setWidth(m_rcSeparator.width() + d);
}

bool CCalWnd::SetSelDate(const QDate& date)
{
    // The new date also becomes the one Restore Selected returns to.
    m_dtSelected = date;
    m_dtRestore = date;
    // Zeroing the cached year and month forces SetYearMonth to rewrite the header even if the
    // values match.
    m_nShownYear = 0;
    m_nShownMonth = 0;
    m_dtShown = FirstOfMonth(date);
    ShowMonth(m_dtShown, 1);
    return true;
}

void CCalWnd::GetCrCalendarRange(QDate* pFirst, QDate* pLast) const
{
    // With no cells yet, the outputs are left untouched; otherwise the first and last cells span
    // 42 days.
    if (m_lstCells.empty())
        return;
    if (pFirst != nullptr)
        *pFirst = m_lstCells.front()->GetDate();
    if (pLast != nullptr)
        *pLast = m_lstCells.back()->GetDate();
}

void CCalWnd::ShowMonth(const QDate& date, int nDay)
{
    if (!date.isValid() || m_lstCells.empty())
        return;
    // Only cells in date's month count as TYPE_MONTH, and today overrides either type.
    QDate c = CalGridFirstDay(date, nDay);
    const QDate today = Today();
    // The selection pointer is rebuilt; it points at a cell only when the selected date is among
    // the 42 shown.
    m_pSelCell = nullptr;
    for (auto& cell : m_lstCells) {
        cell->Reset();
        int type = CCalDayCell::TYPE_OTHER;
        if (c.year() == date.year() && c.month() == date.month()) {
            type = CCalDayCell::TYPE_MONTH;
            // Called for every in-month cell but cheap after the first, because SetYearMonth
            // compares against the cached values.
            SetYearMonth(date.year(), date.month());
        }
        if (c == today)
            type = CCalDayCell::TYPE_TODAY;
        auto it = m_mapDateText.find(c);
        // Marks are set before SetDate so that the repaint it triggers already shows them.
        cell->SetMark(it != m_mapDateText.end() ? it->second : std::string());
        cell->SetDate(type, c);
        if (c == m_dtSelected) {
            cell->SetSelected(true);
            m_pSelCell = cell.get();
        }
        c = c.addDays(1);
    }
    // Every refill notifies the parent, even when the same days are shown again.
    PostToParent(WM_CAL_RANGE_CHANGED);
}

void CCalWnd::SetYearMonth(int nYear, int nMonth)
{
    // The year is shown zero-padded to four digits, so 987 appears as 0987.
    if (nYear != m_nShownYear) {
        m_nShownYear = nYear;
        char text[16];
        std::snprintf(text, sizeof(text), "%04d", nYear);
        m_editYear->setText(QString::fromLatin1(text));
    }
    if (nMonth != m_nShownMonth) {
        m_nShownMonth = nMonth;
        // Month numbers 1..12 map to list items 0..11.
        m_cbMonth->setCurrentIndex(nMonth - 1);
    }
}

bool CCalWnd::ClampToRange(QDate* pDate)
{
    // Returns true with the date untouched when it is inside m_dtMin..m_dtMax. Otherwise it
    // replaces the date with the nearer bound, moves the month list to that bound's month and
    // returns false.
    if (*pDate < m_dtMin)
        *pDate = m_dtMin;
    else if (*pDate > m_dtMax)
        *pDate = m_dtMax;
    else
        return true;
    m_nShownMonth = pDate->month();
    m_cbMonth->setCurrentIndex(pDate->month() - 1);
    return false;
}

void CCalWnd::PostToParent(UINT message)
{
    // Only a parent that is a CMessageTarget is told; wParam carries this calendar's control id.
    auto* parent = dynamic_cast<CMessageTarget*>(parentWidget());
    if (parent != nullptr)
        parent->PostMessage(message, m_nID, 0);
}

void CCalWnd::OnDeltaposYearSpin(int iDelta)
{
    // When Defer takes the step, this returns at once; WindowProc later sees IDC_YEAR_SPIN and
    // calls this again with the same delta.
    if (CSelQueryScope::Defer(this, WM_COMMAND, MAKEWPARAM(IDC_YEAR_SPIN, 0), iDelta))
        return;
    // The year is first held to 1900..2200, then clamped to the date range. Example: year 2200
    // with March shown becomes m_dtMax, and the month list moves to January.
    QDate d(std::clamp(m_dtShown.year() + iDelta, 1900, 2200), m_dtShown.month(), 1);
    ClampToRange(&d);
    // Zeroing the cached year makes ShowMonth rewrite the year field.
    m_nShownYear = 0;
    m_dtShown = FirstOfMonth(d);
    ShowMonth(m_dtShown, 1);
}

void CCalWnd::OnDeltaposWeekSpin(int iDelta)
{
    if (CSelQueryScope::Defer(this, WM_COMMAND, MAKEWPARAM(IDC_WEEK_SPIN, 1), iDelta))
        return;
    // Up sends -1 (a week back) and down sends +1 (a week forward); any delta below 1 counts as
    // back.
    m_dtShown = m_dtShown.addDays(iDelta < 1 ? -7 : 7);
    ClampToRange(&m_dtShown);
    // The grid starts from the Sunday before the new day, so it can begin mid-month.
    ShowMonth(m_dtShown, m_dtShown.day());
}

void CCalWnd::OnSelchangeMonth(int nItem)
{
    if (CSelQueryScope::Defer(this, WM_COMMAND, MAKEWPARAM(IDC_MONTH, 1), nItem))
        return;
    // nItem is 0-based; the year stays that of the shown date.
    QDate d(m_dtShown.year(), nItem + 1, 1);
    ClampToRange(&d);
    m_dtShown = d;
    ShowMonth(m_dtShown, 1);
}

void CCalWnd::OnGotoToday()
{
    // Shows today's month without changing the selection.
    QDate d = FirstOfMonth(Today());
    ClampToRange(&d);
    m_dtShown = d;
    ShowMonth(m_dtShown, 1);
}

void CCalWnd::OnGotoSelected()
{
    // Shows the selected date's month; ShowMonth marks the selected cell when that date is on the
    // grid.
    QDate d = FirstOfMonth(m_dtSelected);
    ClampToRange(&d);
    m_dtShown = d;
    ShowMonth(m_dtShown, 1);
}

void CCalWnd::OnRestoreSelected()
{
    // Returns to the date last set through SetSelDate, discarding the clicks since then.
    m_dtSelected = m_dtRestore;
    OnGotoSelected();
}

LRESULT CCalWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Anything but WM_COMMAND goes to the base class.
    if (message != WM_COMMAND)
        return CWnd::WindowProc(message, wParam, lParam);
    // Menu commands carry code 0; the held-back header steps carry 1 (and
    // the year spin's id, whose number no menu command has).
    const UINT id = LOWORD(wParam);
    // IDC_WEEK_SPIN and IDC_MONTH share numbers with ID_GOTO_SELECTED and ID_RESTORE_SELECTED, so
    // high word 1 is what separates a held-back step from a menu command.
    if (HIWORD(wParam) == 1 || id == IDC_YEAR_SPIN) {
        // A deferred click has id 0 and packs x and y as 16-bit values in lParam; sign-extending
        // them here keeps negative coordinates.
        if (id == IDC_YEAR_SPIN)
            OnDeltaposYearSpin(int(lParam));
        else if (id == IDC_WEEK_SPIN)
            OnDeltaposWeekSpin(int(lParam));
        else if (id == IDC_MONTH)
            OnSelchangeMonth(int(lParam));
        else if (id == 0)
            OnLButtonUp(QPoint(int(int16_t(LOWORD(lParam))), int(int16_t(HIWORD(lParam)))));
        return 0;
    }
    if (id == ID_GOTO_SELECTED)
        OnGotoSelected();
    else if (id == ID_GOTO_TODAY)
        OnGotoToday();
    else if (id == ID_RESTORE_SELECTED)
        OnRestoreSelected();
    return 0;
}

void CCalWnd::TrackContextMenu()
{
    // The menu opens at the cursor, and its commands arrive later as posted WM_COMMAND messages.
    if (m_Menu)
        m_Menu->popup(QCursor::pos());
}

CCalDayCell* CCalWnd::CellAt(const QPoint& pt) const
{
    // Cells do not overlap, so the first hit is the only one; points in the header or outside the
    // grid give null.
    for (const auto& c : m_lstCells)
        if (c->HitTest(pt))
            return c.get();
    return nullptr;
}

void CCalWnd::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    // Records that the press began here; mouseReleaseEvent ignores a release without it.
    m_bLButtonDown = true;
    // Any earlier pressed cell is cleared first; a press outside the grid leaves no cell pressed.
    if (m_pPressedCell != nullptr)
        m_pPressedCell->ClearPressed();
    m_pPressedCell = CellAt(e->position().toPoint());
    if (m_pPressedCell != nullptr)
        m_pPressedCell->SetPressed(true);
}

void CCalWnd::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint pt = e->position().toPoint();
    CCalDayCell* cell = CellAt(pt);
    // While the button is held, the pressed state follows the mouse, so the cell under the release
    // point is the one selected.
    if (m_bLButtonDown && cell != m_pPressedCell) {
        if (m_pPressedCell != nullptr)
            m_pPressedCell->ClearPressed();
        m_pPressedCell = cell;
        if (cell != nullptr)
            cell->SetPressed(true);
    }
    // Hot tracking runs with or without a button held and brightens other-month days in Draw.
    if (cell != m_pHotCell) {
        if (m_pHotCell != nullptr)
            m_pHotCell->SetHot(false);
        m_pHotCell = cell;
        if (cell != nullptr)
            cell->SetHot(true);
    }
}

void CCalWnd::leaveEvent(QEvent*)
{
    // Leaving the widget drops the hot cell, so no day stays brightened.
    if (m_pHotCell != nullptr)
        m_pHotCell->SetHot(false);
    m_pHotCell = nullptr;
}

void CCalWnd::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !m_bLButtonDown)
        return;
    m_bLButtonDown = false;
    if (m_pPressedCell != nullptr)
        m_pPressedCell->ClearPressed();
    m_pPressedCell = nullptr;
    const QPoint pt = e->position().toPoint();
    // The selection uses the release point, not the press point.
    OnLButtonUp(pt);
}

void CCalWnd::OnLButtonUp(const QPoint& pt)
{
    // A click while a query runs is applied once the query has ended.
    if (CSelQueryScope::Defer(this, WM_COMMAND, MAKEWPARAM(0, 1), MAKELPARAM(uint16_t(pt.x()), uint16_t(pt.y()))))
        return;
    // The old selection is cleared even when the click misses every cell, which leaves nothing
    // selected.
    if (m_pSelCell != nullptr)
        m_pSelCell->SetSelected(false);
    m_pSelCell = nullptr;
    CCalDayCell* cell = CellAt(pt);
    if (cell == nullptr)
        return;
    QDate d = cell->GetDate();
    m_dtSelected = d;
    // A day outside the date range leaves m_dtSelected at the nearer bound, with no cell selected
    // and the parent not told.
    if (!ClampToRange(&m_dtSelected))
        return;
    // m_dtShown takes the clicked day's month, which differs from the grid's month only for
    // TYPE_OTHER cells.
    m_dtShown = FirstOfMonth(d);
    cell->SetSelected(true);
    m_pSelCell = cell;
    // Clicking a day of the previous or next month shows that month; the new grid finds the
    // selection through m_dtSelected.
    if (cell->GetType() == CCalDayCell::TYPE_OTHER)
        ShowMonth(m_dtShown, 1);
    // The parent hears of every accepted click, even one on the day already selected.
    PostToParent(WM_CAL_DATE_CHANGED);
}

bool CCalWnd::SetDateText(const QDate& date, const std::string& text, bool bReplace)
{
    QDate d = date;
    // Dates outside the range are refused rather than clamped, because ClampToRange returns false
    // whenever it moved the date.
    if (!d.isValid() || !ClampToRange(&d))
        return false;
    auto it = m_mapDateText.find(d);
    if (it != m_mapDateText.end()) {
        // An existing mark stays unless bReplace is set; the call then returns false.
        if (!bReplace)
            return false;
        m_mapDateText.erase(it);
    }
    m_mapDateText[d] = text;
    // SetMark does not repaint, so each visible cell of that date is updated here; days not on the
    // grid get the mark at the next ShowMonth.
    for (auto& c : m_lstCells) {
        if (c->GetDate() == d) {
            c->SetMark(text);
            update(c->GetRect());
        }
    }
    return true;
}

std::string CCalWnd::GetDateText(const QDate& date) const
{
    auto it = m_mapDateText.find(date);
    return it != m_mapDateText.end() ? it->second : std::string();
}

void CCalWnd::ClearDateText(const QDate& date)
{
    QDate d = date;
    // Follows the same range rule as SetDateText: out-of-range dates are ignored.
    if (!d.isValid() || !ClampToRange(&d))
        return;
    m_mapDateText.erase(d);
    for (auto& c : m_lstCells) {
        if (c->GetDate() == d) {
            c->SetMark({});
            update(c->GetRect());
        }
    }
}

void CCalWnd::ClearAllDateText()
{
    m_mapDateText.clear();
    for (auto& c : m_lstCells)
        c->SetMark({});
    // One repaint of the whole widget covers every cell.
    update();
}

void CCalWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The whole widget is filled, so the header area and the gaps between cells match the button
    // colour.
    p.fillRect(rect(), palette().color(QPalette::Button));
    p.setFont(font());
    // Etched line along the top of the separator.
    p.setPen(palette().color(QPalette::Mid));
    p.drawLine(m_rcSeparator.left(), m_rcSeparator.top(), m_rcSeparator.right(), m_rcSeparator.top());
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(m_rcSeparator.left(), m_rcSeparator.top() + 1, m_rcSeparator.right(), m_rcSeparator.top() + 1);
    static const char* const kDays[] = {"S", "M", "T", "W", "T", "F", "S"};
    p.setPen(palette().color(QPalette::WindowText));
    // The weekday letters sit in the row just above the separator, one per column, starting from
    // Sunday.
    for (int i = 0; i < 7; ++i)
        p.drawText(QRect(kCellWidth * i, kSeparatorY - m_nCellHeight, kCellWidth, m_nCellHeight),
                   Qt::AlignCenter | Qt::TextSingleLine, QString::fromLatin1(kDays[i]));
    // Cells are drawn last, over the filled background.
    for (const auto& c : m_lstCells)
        c->Draw(&p);
}
