/*
 * Lays out the graphical search's rows of time bars, the hour ruler above them and the zoom
 * buttons. The list is a scroll area with one bar per row on a content widget; each bar's label is
 * a child of the dialog, and PlaceRows moves it beside its row. A drag on one bar reaches
 * OnBarSelChanged, and ApplySelection then sets the range on every bar. In active-row mode it
 * snaps the range to the active bar's recordings, or clears it. The selection is kept as seconds
 * of the day in m_Sel and turned into KDTime through m_BaseTime. Zoom multiplies the column width,
 * so the list scrolls sideways.
 */
#include "selection/timeselectiondlg.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>

#include "platform/ui/dlgunits.h"
#include "selection/timebarmsgs.h"
#include "uikit/linklabel.h"

namespace {

// Seconds of the bar to KDTime units: the selection conversions multiply and divide by this.
constexpr KDTime kMs = 1000;

// KDTime of 00:00:00 of the civil day, by wall clock, going through SYSTEMTIME.
KDTime DayStartMs(int y, int m, int d)
{
    const SYSTEMTIME st = DateToSystemTime(QDate(y, m, d));
    return SystemTimeToKDTime(&st);
}

}  // namespace

// ---------------------------------------------------------------------------
// CSelTimeListCtrl

CSelTimeListCtrl::CSelTimeListCtrl(QWidget* pParent) : QScrollArea(pParent), m_pContent(new QWidget)
{
    SetDlgCtrlID(this, CSelTimeDlg::IDC_LIST);
    // The content keeps the size PlaceRows gives it (column width by rows), so a zoomed column
    // wider than the viewport scrolls sideways.
    setWidgetResizable(false);
    setWidget(m_pContent);
    setFrameShape(QFrame::StyledPanel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_pContent->setAutoFillBackground(true);
    // The shown day is today's until one is set.
    SYSTEMTIME now;
    GetLocalTime(&now);
    m_BaseTime = DayStartMs(now.wYear, now.wMonth, now.wDay);
}

CSelTimeListCtrl::~CSelTimeListCtrl()
{
    RemoveAll();
}

void CSelTimeListCtrl::SetItemCount(int n)
{
    // The count never drops below the bars already made; a smaller n keeps every bar.
    m_nRows = std::max(n, int(m_arrBars.size()));
    PlaceRows();
}

CSelTimeBar* CSelTimeListCtrl::CreateBar(int nIdx, CVideoServer* pServer, unsigned uChannel, HWND hNotifyWnd)
{
    // Bars are only appended: with 2 bars only index 2 is made, and any other index gives nullptr.
    if (nIdx != int(m_arrBars.size()))
        return nullptr;
    if (m_nRows <= nIdx)
        m_nRows = nIdx + 1;
    auto* bar = new CSelTimeBar(nIdx, m_bShowAlarm, m_bShowRegular, hNotifyWnd);
    // The control id is IDC_FIRST_BAR plus the row; RemoveRow keeps this rule, and
    // MarkCalendarDates finds a bar by it.
    bar->Create(m_pContent, QRect(0, nIdx * kRowHeight, m_nColumnWidth, kRowHeight),
                UINT(CSelTimeDlg::IDC_FIRST_BAR + nIdx));
    bar->SetList(this);
    bar->SetCamera(pServer, uChannel);
    m_arrBars.push_back(bar);
    PlaceRows();
    return bar;
}

CSelTimeBar* CSelTimeListCtrl::GetBar(int nIdx) const
{
    return nIdx >= 0 && nIdx < int(m_arrBars.size()) ? m_arrBars[size_t(nIdx)] : nullptr;
}

void CSelTimeListCtrl::RemoveRow(int nIdx)
{
    if (nIdx < 0 || nIdx >= m_nRows)
        return;
    if (nIdx < int(m_arrBars.size())) {
        // The list owns its bars; it deletes them here and in RemoveAll.
        delete m_arrBars[size_t(nIdx)];
        m_arrBars.erase(m_arrBars.begin() + nIdx);
    }
    m_Sel.Reset();
    --m_nRows;
    // Later rows move up one, so their indexes, bar ids and label ids are renumbered to match
    // their new rows; OnCommand maps a label id back to its row.
    for (size_t i = size_t(nIdx); i < m_arrBars.size(); ++i) {
        m_arrBars[i]->SetIndex(int(i));
        m_arrBars[i]->SetCtrlId(UINT(CSelTimeDlg::IDC_FIRST_BAR + int(i)));
        if (CLinkLabel* label = m_arrBars[i]->GetLabel())
            SetDlgCtrlID(label, CSelTimeDlg::IDC_FIRST_LABEL + int(i));
    }
    // An active row past the new end means no active row.
    if (m_nActiveRow >= m_nRows)
        m_nActiveRow = -1;
    PlaceRows();
}

void CSelTimeListCtrl::RemoveAll()
{
    for (CSelTimeBar* bar : m_arrBars)
        delete bar;
    m_arrBars.clear();
    m_Sel.Reset();
    m_nRows = 0;
    m_nActiveRow = -1;
    PlaceRows();
}

void CSelTimeListCtrl::SetColumnWidth(int cx)
{
    m_nColumnWidth = std::max(cx, 0);
    PlaceRows();
}

void CSelTimeListCtrl::PlaceRows()
{
    // The content height counts every row, including rows that have no bar yet.
    m_pContent->resize(m_nColumnWidth, m_nRows * kRowHeight);
    QWidget* dlg = parentWidget();
    const QRect shown = viewport()->rect();
    for (size_t i = 0; i < m_arrBars.size(); ++i) {
        CSelTimeBar* bar = m_arrBars[i];
        bar->SetAreaRect(QRect(0, int(i) * kRowHeight, m_nColumnWidth, kRowHeight));
        CLinkLabel* label = bar->GetLabel();
        if (label == nullptr || dlg == nullptr)
            continue;
        // The label beside its bar's row, while that row is in view.
        const QPoint inView = bar->mapTo(viewport(), QPoint(0, 0));
        const QPoint inDlg = bar->mapTo(dlg, QPoint(0, 0));
        label->move(label->x(), inDlg.y());
        label->resize(label->width(), kRowHeight);
        // The label shows only while the whole row lies inside the viewport; bottom() is top +
        // height - 1, hence the + 1. A row starting 5 pixels above the viewport hides its label.
        label->setVisible(inView.y() >= shown.top() && inView.y() + kRowHeight <= shown.bottom() + 1);
    }
}

void CSelTimeListCtrl::scrollContentsBy(int dx, int dy)
{
    QScrollArea::scrollContentsBy(dx, dy);
    // The scroll moved the pixels already drawn and paints only the strip it
    // uncovered, but a bar's note lies in the part of its day in view: every
    // bar is painted anew whole, or pieces of its notes at earlier positions
    // stay beside the new one. (An update of the viewport would not reach
    // them: the rows cover it, and nothing under them is painted.)
    for (CSelTimeBar* bar : m_arrBars)
        bar->update();
    // Only vertical scrolling moves the rows that labels follow; horizontal scrolling only shifts
    // the ruler's ticks.
    if (dy != 0)
        PlaceRows();
    if (dx != 0 && m_pfnScrollNotify)
        m_pfnScrollNotify();
}

bool CSelTimeListCtrl::viewportEvent(QEvent* e)
{
    const bool handled = QScrollArea::viewportEvent(e);
    // Which labels show depends on the rows in view: rows made while the
    // list was hidden (a page opened with remembered cameras) were placed
    // against a viewport that had not been laid out yet.
    if (e->type() == QEvent::Resize)
        PlaceRows();
    return handled;
}

void CSelTimeListCtrl::wheelEvent(QWheelEvent* e)
{
    // The wheel does not move the rows.
    e->accept();
}

void CSelTimeListCtrl::SetBaseTime(int nYear, int nMonth, int nDay)
{
    // An invalid date leaves the base time and every bar unchanged.
    if (!QDate(nYear, nMonth, nDay).isValid())
        return;
    m_BaseTime = DayStartMs(nYear, nMonth, nDay);
    // A bar may be removed while another bar's query runs: walk by index.
    for (size_t i = 0; i < m_arrBars.size(); ++i)
        m_arrBars[i]->SetBaseTime(nYear, nMonth, nDay);
}

bool CSelTimeListCtrl::GetSelTime(KDTime* pStart, KDTime* pEnd) const
{
    if (!m_Sel.IsValid())
        return false;
    if (pStart != nullptr)
        *pStart = m_BaseTime + KDTime(m_Sel.GetStart()) * kMs;
    if (pEnd != nullptr)
        *pEnd = m_BaseTime + KDTime(m_Sel.GetEnd()) * kMs;
    return true;
}

bool CSelTimeListCtrl::SetSelTime(KDTime tStart, KDTime tEnd)
{
    // Times before the day are refused. Division drops partial seconds, and anything past the day
    // is clamped to 86399: 00:30 of the next day gives 88200, which becomes 86399.
    if (tStart < m_BaseTime || tEnd < m_BaseTime)
        return false;
    const int64_t s = (tStart - m_BaseTime) / kMs, e = (tEnd - m_BaseTime) / kMs;
    const CSelTimeRange sel(unsigned(std::min<int64_t>(s, CSelTimeBar::kDay - 1)),
                            unsigned(std::min<int64_t>(e, CSelTimeBar::kDay - 1)));
    // Every row keeps the range as given.
    const int mode = m_nSelMode;
    // All-rows mode for this one call, so ApplySelection neither snaps nor clears; the caller's
    // mode is restored afterwards.
    m_nSelMode = SEL_MODE_ALL_ROWS;
    ApplySelection(&sel);
    m_nSelMode = mode;
    return true;
}

void CSelTimeListCtrl::SetShowRecordings(bool bAlarm, bool bRegular)
{
    if (bAlarm == m_bShowAlarm && bRegular == m_bShowRegular)
        return;
    m_bShowAlarm = bAlarm;
    m_bShowRegular = bRegular;
    for (CSelTimeBar* bar : m_arrBars)
        bar->SetShowRecordings(bAlarm, bRegular);
    // Applies the current selection again through the active row, so it is snapped anew against
    // the lanes now shown, and the page is told.
    CSelTimeRange sel;
    sel.Copy(m_Sel);
    OnBarSelChanged(m_nActiveRow, &sel);
}

bool CSelTimeListCtrl::QueryRecordingDates(const QDate& from, const QDate& to)
{
    m_dtDatesFrom = from;
    m_dtDatesTo = to;
    // Every bar is asked: a recorder that failed its bar says nothing of the
    // others' (the search gives it up, so its other bars end at once).
    bool result = true;
    for (size_t i = 0; i < m_arrBars.size(); ++i)
        if (!m_arrBars[i]->QueryRecordingDates(from, to))
            result = false;
    // False when any bar's query failed, even though every bar was asked.
    return result;
}

bool CSelTimeListCtrl::MarkCalendarDates(UINT nBarId, CCalWnd* pCal) const
{
    // Only the first bar with that id is asked; an unknown id gives false.
    for (CSelTimeBar* bar : m_arrBars)
        if (bar->GetCtrlId() == nBarId)
            return bar->MarkCalendarDates(pCal);
    return false;
}

void CSelTimeListCtrl::InvalidateRow(int nIdx)
{
    if (CSelTimeBar* bar = GetBar(nIdx))
        bar->update();
}

void CSelTimeListCtrl::InvalidateAll()
{
    for (CSelTimeBar* bar : m_arrBars)
        bar->update();
    // The viewport is repainted as well, for the area below the last row.
    viewport()->update();
}

bool CSelTimeListCtrl::GetGridPoints(std::vector<int>* pPoints) const
{
    if (m_arrBars.empty())
        return false;
    // The first bar's grid stands for every row; the ruler draws its ticks from it.
    m_arrBars.front()->GetGridPoints(pPoints);
    return true;
}

bool CSelTimeListCtrl::IsVScrollNeeded() const
{
    // A column wider than the viewport brings a horizontal scroll bar that takes kScrollBarWidth
    // of the height. The vertical bar is needed once the rows outnumber the whole rows that fit:
    // if 10 fit, an 11th needs it.
    const int h = m_nColumnWidth > viewport()->width() ? height() - kScrollBarWidth : height();
    return m_nRows > h / kRowHeight;
}

void CSelTimeListCtrl::OnBarSelChanged(int nRow, const CSelTimeRange* pSel)
{
    // Posted, so the page handles it from the event loop after the selection below is applied.
    if (auto* parent = dynamic_cast<CMessageTarget*>(parentWidget()))
        parent->PostMessage(WM_SEL_TIME_CHANGED, WPARAM(nRow), 0);
    m_nActiveRow = nRow;
    ApplySelection(pSel);
}

bool CSelTimeListCtrl::ApplySelection(const CSelTimeRange* pSel, int nDepth)
{
    CSelTimeBar* active = GetBar(m_nActiveRow);
    bool bActiveHas = false;
    for (CSelTimeBar* bar : m_arrBars) {
        // Every bar takes the range; each reports whether its recordings lie in it, and only the
        // active bar's answer is kept.
        const bool has = bar->SetSelection(pSel);
        if (bar == active)
            bActiveHas = has;
    }
    // Other modes, or no active row, keep the range exactly as given.
    if (m_nSelMode != SEL_MODE_ACTIVE_ROW || active == nullptr) {
        m_Sel.Copy(*pSel);
        return true;
    }
    if (!bActiveHas) {
        // Dragged over a time without recordings of that camera.
        m_Sel.Reset();
        for (CSelTimeBar* bar : m_arrBars)
            bar->ClearSelection();
        return false;
    }
    const unsigned a = pSel->GetStart(), b = pSel->GetEnd();
    // The range is snapped to the active bar's recordings. When snapping changes nothing, or this
    // call is already the second level, the range is kept; otherwise the snapped range is applied
    // once more. For example, if 100..5000 snaps to 300..4000, it is applied again at depth 1,
    // which ends the recursion.
    const unsigned s = active->GetSnappedStart(a, b), e = active->GetSnappedEnd(a, b);
    if ((s == a && e == b) || nDepth > 0) {
        m_Sel.Copy(*pSel);
        return true;
    }
    const CSelTimeRange snapped(s, e);
    return ApplySelection(&snapped, nDepth + 1);
}

// ---------------------------------------------------------------------------
// CSelTimeRuler

void CSelTimeRuler::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QWidget* parent = parentWidget();
    // Painted in the parent's window color, so the strip matches the dialog.
    p.fillRect(rect(), parent != nullptr ? parent->palette().color(QPalette::Window) : palette().color(QPalette::Window));
    std::vector<int> points;
    if (m_pList == nullptr || !m_pList->GetGridPoints(&points))
        return;
    // Grid points are global x values. Ticks outside the list's on-screen span, such as those
    // scrolled out of view, are skipped.
    const int left = m_pList->mapToGlobal(QPoint(0, 0)).x();
    const int right = left + m_pList->width();
    p.setFont(font());
    const QFontMetrics fm(font());
    for (size_t k = 0; k < points.size(); ++k) {
        if (points[k] <= left || points[k] >= right)
            continue;
        const int x = mapFromGlobal(QPoint(points[k], 0)).x();
        p.setPen(ToQColor(kTick));
        // Four grid points make an hour. Every fourth point gets a long tick and its hour: point 8
        // is labelled "8", and the others get short ticks.
        if (k % 4 != 0) {
            p.drawLine(x, 0, x, 2);
            continue;
        }
        p.drawLine(x, 0, x, 6);
        const QString hour = QString::number(k / 4);
        p.setPen(Qt::black);
        // The hour is centred under its tick, below the 6-pixel line.
        p.drawText(x - fm.horizontalAdvance(hour) / 2, 7 + fm.ascent(), hour);
    }
}

// ---------------------------------------------------------------------------
// CSelTimeDlg

CSelTimeDlg::CSelTimeDlg(QWidget* pParent) : CDialog(IDD, pParent), m_List(new CSelTimeListCtrl(this))
{
    // Shown as a plain child widget inside its page rather than as a window of its own.
    setWindowFlags(Qt::Widget);
    const CDialogUnits du = SetDialogFont(this, "Tahoma", 8);
    resize(du.Size(351, 135));
    m_List->setGeometry(du.Rect(110, 24, 238, 111));
    m_pZoomOut = new QPushButton(QStringLiteral("-"), this);
    m_pZoomOut->setGeometry(du.Rect(2, 2, 13, 9));
    m_pZoomIn = new QPushButton(QStringLiteral("+"), this);
    m_pZoomIn->setGeometry(du.Rect(36, 2, 13, 9));
    m_pZoomLabel = new QLabel(QStringLiteral("1"), this);
    m_pZoomLabel->setAlignment(Qt::AlignCenter);
    m_pZoomLabel->setGeometry(du.Rect(19, 2, 13, 9));
    for (QWidget* w : std::initializer_list<QWidget*>{m_pZoomOut, m_pZoomIn, m_pZoomLabel})
        w->hide();
    BindCommand(m_pZoomIn, IDC_ZOOM_IN);
    BindCommand(m_pZoomOut, IDC_ZOOM_OUT);
    SetDlgCtrlID(m_pZoomLabel, IDC_ZOOM);
    // The list and the ruler start at 82 and 20 pixels, or right of and
    // below the zoom controls where a larger font makes those reach further.
    m_nListLeft = std::max(int(kListLeft), m_pZoomIn->geometry().right() + 1 + du.X(2));
    m_nRulerHeight = std::max(int(kRulerHeight), m_pZoomIn->geometry().bottom() + 1 + du.Y(1));
    // Passes a row's selection change on to the page.
    SetMessageHandler(WM_SEL_TIME_CHANGED, [this](WPARAM w, LPARAM l) -> LRESULT {
        if (auto* parent = dynamic_cast<CMessageTarget*>(parentWidget()))
            parent->PostMessage(WM_SEL_TIME_CHANGED, w, l);
        return 0;
    });
}

CSelTimeDlg::~CSelTimeDlg()
{
    DetachMessages();
    m_List->RemoveAll();
}

bool CSelTimeDlg::OnInitDialog()
{
    m_nZoom = 1;
    m_List->move(m_nListLeft, m_List->y());
    m_List->resize(width() - m_nListLeft, m_List->height());
    // Column width is list width × zoom minus the scroll bar. At zoom 1 the bars fit beside the
    // vertical scroll bar; at zoom 3 a list 400 pixels wide gives 1200 minus the scroll bar width.
    m_List->SetColumnWidth(m_List->width() * m_nZoom - CSelTimeListCtrl::kScrollBarWidth);
    // A horizontal scroll repaints the ruler, so the ticks follow the bars.
    m_List->SetScrollNotify([this] {
        if (m_pRuler != nullptr)
            m_pRuler->update();
    });
    m_pRuler = new CSelTimeRuler();
    m_pRuler->setParent(this);
    SetDlgCtrlID(m_pRuler, IDC_RULER);
    m_pRuler->setGeometry(m_nListLeft, 0, width() - m_nListLeft, m_nRulerHeight);
    m_pRuler->SetList(m_List);
    m_pRuler->show();
    m_pZoomIn->show();
    m_pZoomOut->show();
    m_pZoomLabel->show();
    m_pZoomLabel->setText(QString::number(m_nZoom));
    // Until this flag is set, RecalcLayout does nothing, so resizes before initialisation lay out
    // nothing.
    m_bInitDone = true;
    RecalcLayout();
    return true;
}

void CSelTimeDlg::RecalcLayout()
{
    if (!m_bInitDone)
        return;
    const int w = width(), h = height();
    m_List->setGeometry(m_nListLeft, m_nRulerHeight, std::max(0, w - m_nListLeft), std::max(0, h - m_nRulerHeight));
    // The ruler is narrower by the scroll bar width, matching the bars' columns beside the
    // vertical scroll bar.
    m_pRuler->setGeometry(
        m_nListLeft, 0, std::max(0, w - m_nListLeft - CSelTimeListCtrl::kScrollBarWidth), m_nRulerHeight);
    m_List->SetColumnWidth(m_List->width() * m_nZoom - CSelTimeListCtrl::kScrollBarWidth);
    m_pRuler->update();
}

void CSelTimeDlg::resizeEvent(QResizeEvent* e)
{
    CDialog::resizeEvent(e);
    RecalcLayout();
}

void CSelTimeDlg::SetZoom(int n)
{
    // Zoom stays within 1..kMaxZoom; a request outside that range, or for the current zoom, is
    // ignored.
    if (n == m_nZoom || n <= 0 || n > kMaxZoom)
        return;
    m_nZoom = n;
    RecalcLayout();
    m_pZoomLabel->setText(QString::number(n));
}

bool CSelTimeDlg::OnCommand(WPARAM wParam, LPARAM)
{
    const int id = LOWORD(wParam);
    if (id == IDC_ZOOM_IN)
        SetZoom(m_nZoom + 1);
    else if (id == IDC_ZOOM_OUT)
        SetZoom(m_nZoom - 1);
    else if (id >= IDC_FIRST_LABEL && id <= IDC_LAST_LABEL)
        m_List->InvalidateRow(id - IDC_FIRST_LABEL);
    else
        return false;
    return true;
}

void CSelTimeDlg::keyPressEvent(QKeyEvent* e)
{
    // Enter and Escape on the rows neither close the search dialog nor press
    // its buttons.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Escape)
        e->accept();
    else
        CDialog::keyPressEvent(e);
}

int CSelTimeDlg::SetItem(int nIdx, const std::string& name, CVideoServer* pServer, unsigned uChannel,
                         HWND hNotifyWnd)
{
    // A negative index makes nothing and gives -1.
    if (nIdx < 0)
        return -1;
    if (m_List->GetItemCount() <= nIdx)
        m_List->SetItemCount(nIdx + 1);
    // An existing row is renamed and pointed at the new camera; hNotifyWnd is used only when a bar
    // is created.
    if (CSelTimeBar* bar = m_List->GetBar(nIdx)) {
        if (CLinkLabel* label = bar->GetLabel())
            label->SetText(name);
        bar->SetCamera(pServer, uChannel);
        return nIdx;
    }
    // CreateBar makes only the next index; for any other index nothing is made, and nIdx is still
    // returned.
    CSelTimeBar* bar = m_List->CreateBar(nIdx, pServer, uChannel, hNotifyWnd);
    if (bar == nullptr)
        return nIdx;
    // The label belongs to the dialog, left of the list. It starts at a fixed height, and
    // PlaceRows then moves it beside its row and shows or hides it.
    auto* label = new CLinkLabel(this);
    SetDlgCtrlID(label, IDC_FIRST_LABEL + nIdx);
    label->setGeometry(5, 10, m_nListLeft - 5, 20 - 10);
    label->SetText(name);
    bar->SetLabel(label);
    label->show();
    m_List->PlaceRows();
    return nIdx;
}

bool CSelTimeDlg::GetItemCamera(int nIdx, CVideoServer** ppServer, unsigned* puChannel) const
{
    CSelTimeBar* bar = m_List->GetBar(nIdx);
    if (bar == nullptr)
        return false;
    bar->GetCamera(ppServer, puChannel);
    return true;
}

bool CSelTimeDlg::GetSelTime(SYSTEMTIME* pStart, SYSTEMTIME* pEnd) const
{
    KDTime s = 0, e = 0;
    if (!m_List->GetSelTime(&s, &e))
        return false;
    // Both ends must convert; if either fails, the result is false.
    return KDTimeToSystemTime(s, pStart) && KDTimeToSystemTime(e, pEnd);
}

bool CSelTimeDlg::SetSelTime(const SYSTEMTIME& start, const SYSTEMTIME& end)
{
    return m_List->SetSelTime(SystemTimeToKDTime(&start), SystemTimeToKDTime(&end));
}

void CSelTimeDlg::Refresh()
{
    // Every bar is reset, which clears its query failures. A date change with wParam 0 (no
    // calendar) is then posted to the page.
    for (int i = 0; i < m_List->GetBarCount(); ++i)
        m_List->GetBar(i)->Reset();
    if (auto* parent = dynamic_cast<CMessageTarget*>(parentWidget()))
        parent->PostMessage(WM_CAL_DATE_CHANGED, 0, 0);
}
