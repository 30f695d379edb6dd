/*
 * Implements the search-results dialog. AddLog handles WM_IVS_ADD_LOG messages whose WPARAM is a
 * filter event index: it reads the event's kind, start and duration from the filter and adds or
 * updates one row per event, found again through m_mapEventToRow. User actions (pause and play,
 * playing an event on double-click, pausing for an export, and closing) go back to the owner
 * window as posted messages rather than direct calls. Export asks for a file, then opens the
 * export dialog over the selected event widened by 15 s on each side. Free helpers format
 * durations, kind text and single-kind tests.
 */
#include "ivs/ivsresultdlg.h"

#include "engine/player/kdplayer.h"
#include "ivs/exportdlg.h"
#include "ivs/ivsfilter.h"
#include "ivs/ivsstrings.h"
#include "platform/core/trace.h"
#include "platform/ui/dlgunits.h"
#include "recording/kdtime.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>

namespace {
// The margin added before and after a selected event when its range is worked out for export.
constexpr int64_t kPlayMarginMs = 15000;

std::string Seconds(int64_t ms)
{
    char buf[64];
    // For example, 1500 gives "1.50 secs".
    std::snprintf(buf, sizeof buf, "%0.2f secs", double(ms) / 1000.0);
    return buf;
}
} // namespace

std::string FormatIVSDuration(int64_t ms)
{
    // For example, 125340 ms gives minutes 2, seconds 5 and fraction 0.34, so "02:05:0.34".
    // Minutes are not wrapped into hours, so 61 minutes prints as 61.
    const int64_t minutes = ms / 60000;
    const int64_t seconds = ms / 1000 % 60;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%0.2f", int(minutes), int(seconds), double(ms % 1000) / 1000.0);
    return buf;
}

std::string IVSKindText(int kind)
{
    std::string s;
    // A slash goes only between names; for example, motion plus focus gives "Motion/LostFocus".
    auto add = [&s](const char* name) {
        if (!s.empty() && s.back() != '/')
            s += '/';
        s += name;
    };
    if (kind & IVS_KIND_MOTION)
        add("Motion");
    if (kind & (IVS_KIND_FOREIGN | IVS_KIND_MISSING))
        add("Foreign/Missing");
    if (kind & IVS_KIND_FOCUS)
        add("LostFocus");
    if (kind & IVS_KIND_OCCLUSION)
        add("Occlusion");
    return s;
}

int IsIVSLostFocusEvent(int nEvent, CIVSFilter* pFilter)
{
    // && binds tighter than ?:, so a null filter yields 0.
    return pFilter && (pFilter->GetResultKind(nEvent) & IVS_KIND_FOCUS) ? 1 : 0;
}

int IsIVSOcclusionEvent(int nEvent, CIVSFilter* pFilter)
{
    return pFilter && (pFilter->GetResultKind(nEvent) & IVS_KIND_OCCLUSION) ? 1 : 0;
}

CIVSResultDlg::CIVSResultDlg(IIVSSearchOwner* pOwner, QWidget* pParent) : CDialog(IDD, pParent), m_pOwner(pOwner)
{
    SetMessageHandler(WM_IVS_ADD_LOG, [this](WPARAM w, LPARAM l) {
        AddLog(w, l);
        return LRESULT(0);
    });
}

CIVSResultDlg::~CIVSResultDlg()
{
    DetachMessages();
    if (m_pList)
        m_pList->clear();
}

int CIVSResultDlg::LogCompare(int nEvent1, int nEvent2) const
{
    // Each row is found through the map. A missing or stale row, for example after Clear, compares
    // as an empty string and sorts before any text.
    auto text = [&](int nEvent) {
        const auto it = m_mapEventToRow.find(nEvent);
        if (!m_pList || it == m_mapEventToRow.end() || it->second < 0 || it->second >= m_pList->topLevelItemCount())
            return QString();
        return m_pList->topLevelItem(it->second)->text(m_nSortColumn);
    };
    const QString a = text(nEvent1), b = text(nEvent2);
    // Cells compare as case-insensitive text, so "10.00 secs" sorts before "9.00 secs".
    const int c = a.compare(b, Qt::CaseInsensitive);
    const int r = c < 0 ? -1 : c > 0 ? 1 : 0;
    TraceF("LogCompare: %s %s %s\n", a.toUtf8().constData(), r == 0 ? "=" : r < 0 ? "<" : ">",
           b.toUtf8().constData());
    return m_bSortAscending ? r : -r;
}

bool CIVSResultDlg::OnInitDialog()
{
    // Nothing is rebuilt when the dialog opens again, so its rows and columns stay as they were.
    if (m_pList)
        return true; // built once; a modeless dialog may be shown again
    setWindowTitle(QStringLiteral("Search results"));
    const CDialogUnits du = SetDialogFont(this, "Tahoma", 9);
    resize(du.Size(258, 179));
    m_nSortColumn = 0;
    m_bSortAscending = true;
    m_pPause = new QPushButton(QString::fromStdString(IVSLoadString(IDS_IVS_PAUSE)), this);
    m_pPause->setGeometry(du.Rect(5, 5, 56, 15));
    m_pPause->setAutoDefault(false);
    BindCommand(m_pPause, IDC_PAUSE);
    auto* clear = new QPushButton(QStringLiteral("Clear the records"), this);
    clear->setGeometry(du.Rect(66, 5, 84, 15));
    clear->setAutoDefault(false);
    BindCommand(clear, IDC_CLEAR);
    m_pList = new QTreeWidget(this);
    SetDlgCtrlID(m_pList, IDC_LIST);
    m_pList->setGeometry(du.Rect(5, 25, 248, 149));
    m_pList->setRootIsDecorated(false);
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setHeaderLabels({QString::fromStdString(IVSLoadString(IDS_IVS_COL_START)),
                              QString::fromStdString(IVSLoadString(IDS_IVS_COL_ELAPSED)),
                              QString::fromStdString(IVSLoadString(IDS_IVS_COL_TYPE))});
    m_pList->header()->setSectionsMovable(true);
    // The widths made for the template's font (150 and 100 pixels there),
    // grown with the font, and never narrower than a whole start time or
    // duration with the cells' margins; the type takes the rest.
    const QFontMetrics fm(m_pList->font());
    const int margins = 2 * (m_pList->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_pList) + 1);
    // The sample strings made of eights size each column by its widest expected content;
    // Seconds(9999990) gives "9999.99 secs".
    const int start = std::max(TemplatePixels(du, 150), fm.horizontalAdvance(QStringLiteral("88/88/8888 88:88:88")) + margins);
    const int elapsed = std::max(TemplatePixels(du, 100), fm.horizontalAdvance(QString::fromStdString(Seconds(9999990))) + margins);
    m_pList->setColumnWidth(0, start);
    m_pList->setColumnWidth(1, elapsed);
    // The type column takes what is left after the other two and 20 template units, but never less
    // than 50.
    m_pList->setColumnWidth(2, std::max(TemplatePixels(du, 50), m_pList->width() - start - elapsed - TemplatePixels(du, 20)));
    m_pList->setContextMenuPolicy(Qt::CustomContextMenu);
    m_pMenu = new QMenu(this);
    QAction* exportAction = m_pMenu->addAction(// The item is command 4678, which is also the size tab's string: the
    // item keeps its own text.
    QStringLiteral("&Export to..."));
    connect(exportAction, &QAction::triggered, this, [this] { OnExport(); });
    connect(m_pList, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& pt) {
        // A click over empty space shows no menu.
        if (m_pList->itemAt(pt))
            m_pMenu->popup(m_pList->viewport()->mapToGlobal(pt));
    });
    connect(m_pList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) { OnDoubleClick(item); });
    return true;
}

void CIVSResultDlg::Post(UINT msg, LPARAM lParam)
{
    // Messages are posted rather than sent, so the owner handles them later on its own loop.
    // Nothing is posted when there is no owner window.
    if (m_pOwner && m_pOwner->GetOwnerWnd())
        ::PostMessage(m_pOwner->GetOwnerWnd(), msg, 0, lParam);
}

void CIVSResultDlg::AddLog(WPARAM wEvent, LPARAM)
{
    CIVSFilter* pFilter = m_pOwner ? m_pOwner->GetIVSFilter() : nullptr;
    const int nEvent = int(wEvent);
    // A report for an event older than the last one listed is dropped.
    if (!pFilter || !m_pList || nEvent < m_nLastEvent)
        return;
    const int kind = pFilter->GetResultKind(nEvent);
    const int64_t start = pFilter->GetResultStart(nEvent);
    const int64_t duration = pFilter->GetResultDuration(nEvent);
    // The first report of an event of the same kind as the last one listed
    // waits for its second report.
    if (kind == pFilter->GetResultKind(m_nLastEvent) && duration == 0)
        return;
    const bool newEvent = nEvent != m_nLastEvent;
    m_nLastEvent = nEvent;
    // A start of 0 adds no row, but m_nLastEvent still advances.
    if (start > 0) {
        std::string when;
        FormatKDTime(start, when);
        AddRow(nEvent, when, Seconds(duration), IVSKindText(kind));
    }
    // "Pause when found" pauses once, when a new event is first listed.
    if (m_bPauseWhenFound && newEvent)
        Pause();
}

int CIVSResultDlg::AddRow(int nEvent, const std::string& start, const std::string& elapsed, const std::string& type)
{
    const int count = m_pList->topLevelItemCount();
    auto it = m_mapEventToRow.find(nEvent);
    // An event already listed has only its elapsed cell refreshed; its start and type stay.
    if (count > 0 && it != m_mapEventToRow.end() && it->second < count) {
        QTreeWidgetItem* item = m_pList->topLevelItem(it->second);
        item->setText(1, QString::fromStdString(elapsed));
        m_pList->scrollToItem(item);
        return it->second;
    }
    QTreeWidgetItem* item = nullptr;
    int row = count;
    // A listed event that never lasted longer than a frame gives way.
    if (count > 0 && m_pList->topLevelItem(count - 1)->text(1) == QStringLiteral("0.00 secs")) {
        row = count - 1;
        item = m_pList->topLevelItem(row);
        const int old = item->data(0, Qt::UserRole).toInt();
        // The replaced event loses its map entry, so the row belongs to the new event alone.
        m_mapEventToRow.erase(old);
    } else {
        item = new QTreeWidgetItem(m_pList);
    }
    item->setText(0, QString::fromStdString(start));
    item->setText(1, QString::fromStdString(elapsed));
    item->setText(2, QString::fromStdString(type));
    // The event index stored in the row is read back by double-click, export and row replacement.
    item->setData(0, Qt::UserRole, nEvent);
    m_mapEventToRow[nEvent] = row;
    m_pList->scrollToItem(item);
    return row;
}

void CIVSResultDlg::TogglePause()
{
    const std::string pauseText = IVSLoadString(IDS_IVS_PAUSE);
    // The button's text is the state: the pause string shows while the search runs.
    if (m_pPause->text().toStdString() == pauseText) {
        m_pPause->setText(QString::fromStdString(IVSLoadString(IDS_IVS_PLAY)));
        Post(WM_IVS_SEARCH_PAUSE);
    } else {
        m_pPause->setText(QString::fromStdString(pauseText));
        Post(WM_IVS_SEARCH_RESUME);
    }
}

void CIVSResultDlg::Pause()
{
    // The text check means Pause never resumes a search that is already paused.
    if (m_pPause && m_pPause->text().toStdString() == IVSLoadString(IDS_IVS_PAUSE))
        TogglePause();
}

void CIVSResultDlg::DisablePause()
{
    if (m_pPause)
        m_pPause->setEnabled(false);
}

bool CIVSResultDlg::OnCommand(WPARAM wParam, LPARAM)
{
    switch (int(wParam)) {
    case IDC_PAUSE: TogglePause(); return true;
    case IDC_CLEAR:
        // The map and the last event stay: later reports update nothing old.
        m_pList->clear();
        return true;
    default: return false;
    }
}

void CIVSResultDlg::OnDoubleClick(QTreeWidgetItem* item)
{
    if (!item || !m_pOwner)
        return;
    // Playing an event needs the search paused, or the pause button disabled; otherwise the user
    // is asked to pause first.
    if (m_pPause->isEnabled() && m_pPause->text().toStdString() != IVSLoadString(IDS_IVS_PLAY)) {
        IVSMessageBox(this, IDS_IVS_PAUSE_FIRST, MB_OK);
        return;
    }
    // The event index travels as the LPARAM.
    Post(WM_IVS_PLAY_EVENT, item->data(0, Qt::UserRole).toInt());
}

bool CIVSResultDlg::GetSelectedEventTime(int64_t* pStart, int64_t* pEnd)
{
    CIVSFilter* pFilter = m_pOwner ? m_pOwner->GetIVSFilter() : nullptr;
    const QList<QTreeWidgetItem*> sel = m_pList ? m_pList->selectedItems() : QList<QTreeWidgetItem*>();
    if (!pFilter || sel.isEmpty())
        return false;
    const int i = sel.first()->data(0, Qt::UserRole).toInt();
    int64_t start = pFilter->GetResultStart(i);
    int64_t end = start + pFilter->GetResultDuration(i);
    int64_t first = 0, last = 0;
    pFilter->GetTimeRange(&first, &last);
    // For example, start 20000, duration 3000 and range 10000..60000 give max(5000, 10000) = 10000
    // and min(38000, 60000) = 38000.
    start = std::max(start - kPlayMarginMs, first);
    end = std::min(end + kPlayMarginMs, last);
    if (pStart)
        *pStart = start;
    if (pEnd)
        *pEnd = end;
    return true;
}

std::string CIVSResultDlg::ExportToAvi(bool bPlaying)
{
    if (bPlaying) {
        // While playing, the export needs confirmation; a cancel returns an empty path and posts
        // no pause.
        if (IVSMessageBox(this, IDS_IVS_EXPORT_PAUSES, MB_OKCANCEL) != IDOK)
            return std::string();
        Post(WM_IVS_SEARCH_PAUSE);
    }
    // Save-file question: default extension "avi", video files only.
    QFileDialog dlg(this);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setNameFilter(QStringLiteral("Video Files (*.avi)"));
    dlg.setDefaultSuffix(QStringLiteral("avi"));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return std::string();
    return dlg.selectedFiles().first().toStdString();
}

void CIVSResultDlg::OnExport()
{
    CKDPlayer* player = m_pOwner ? m_pOwner->GetActivePlayer() : nullptr;
    if (!player)
        return;
    const bool bPlaying = player->IsActive();
    const std::string path = ExportToAvi(bPlaying);
    if (!path.empty()) {
        int64_t start = 0, end = 0;
        if (!GetSelectedEventTime(&start, &end))
            start = end = 0;
        CExportDlg dlg(this);
        dlg.SetSourcePlayer(player);
        dlg.SetPath(path);
        dlg.SetRange(start, end);
        dlg.DoModal();
    }
    // The resume is posted whenever the player was active at the start, whichever way the export
    // ended.
    if (bPlaying)
        Post(WM_IVS_SEARCH_RESUME);
}

void CIVSResultDlg::OnCancel()
{
    close();
}

void CIVSResultDlg::closeEvent(QCloseEvent* e)
{
    // The owner learns of the close by a posted message; the close itself is always accepted.
    Post(WM_IVS_SEARCH_CLOSE);
    e->accept();
}
