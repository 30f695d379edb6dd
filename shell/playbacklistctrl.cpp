/*
 * Backs the play list with a list model whose stored entries hold each file's path, shown name,
 * alarm flag and playback problem, and shows them in a QListView that puts the full path in a
 * balloon tip. The control passes its list calls to the model. The model counts the rows the view
 * holds, tracks the playing row, and sends change signals so colours and tips repaint. Tool-tip
 * events open the balloon instead of Qt's own tip, and a left double click reports its row through
 * a signal.
 */
#include "shell/playbacklistctrl.h"

#include "platform/ui/dialog.h"
#include "uikit/generalutil.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QScrollBar>

namespace {
// COLORREF keeps red in its low byte, green in the next and blue in the third; e.g. 0x00FF8000
// becomes QColor(0, 128, 255).
QColor FromColorRef(COLORREF cr)
{
    return QColor(static_cast<int>(cr & 0xFF), static_cast<int>((cr >> 8) & 0xFF), static_cast<int>((cr >> 16) & 0xFF));
}
// A lasting empty string, so GetPath can return a reference for rows out of range.
const std::string kEmpty;
} // namespace

int CPlaybackListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invisible root has children, and it has as many as the view has been
    // told of, not as many as there are stored entries.
    return parent.isValid() ? 0 : m_nShown;
}

QVariant CPlaybackListModel::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    if (!index.isValid() || row < 0 || row >= m_nShown)
        return {};
    // View row i shows stored entry i; a shown row with no entry gets no name and never the alarm
    // or problem colour.
    const Row* r = row < static_cast<int>(m_rows.size()) ? &m_rows[static_cast<size_t>(row)] : nullptr;
    switch (role) {
    case Qt::DisplayRole:
        return r ? QString::fromStdString(r->name) : QString();
    case Qt::ToolTipRole:
        return QString::fromStdString(GetTipText(row));
    case Qt::ForegroundRole:
        // A file found unplayable stays greyed even under the playing mark:
        // a stopped player marks row 0, and the view has given that file up.
        if (r && !r->problem.empty())
            return m_crProblem;
        // The playing mark comes before the alarm colour, so a playing alarm recording shows in
        // the playing colour.
        if (row == m_nPlayingItem)
            return m_crPlaying;
        if (r && r->alarm)
            return m_crAlarm;
        return m_crText;
    default:
        return {};
    }
}

bool CPlaybackListModel::SetProblem(int row, const std::string& text)
{
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return false;
    Row& r = m_rows[static_cast<size_t>(row)];
    // Only a real change notifies, and only for a row the view holds; true comes back also when
    // the text was already the same.
    if (r.problem != text) {
        r.problem = text;
        if (row < m_nShown)
            emit dataChanged(index(row), index(row), {Qt::ForegroundRole, Qt::ToolTipRole});
    }
    return true;
}

const std::string& CPlaybackListModel::GetProblem(int row) const
{
    // Out-of-range rows get this lasting empty string, so the returned reference stays valid.
    static const std::string none;
    return row >= 0 && row < static_cast<int>(m_rows.size()) ? m_rows[static_cast<size_t>(row)].problem : none;
}

std::string CPlaybackListModel::GetTipText(int row) const
{
    const std::string& path = GetPath(row);
    const std::string& problem = GetProblem(row);
    // E.g. path "/rec/a.avi" with a problem gives the path, a newline, then the problem; a row
    // with no path gives an empty tip even when it has a problem.
    return problem.empty() || path.empty() ? path : path + "\n" + problem;
}

std::string CPlaybackListModel::DisplayName(const std::string& path)
{
    // find_last_of gives npos when the character is absent, and npos + 1 wraps to 0, which keeps
    // the whole string; "C:\rec/cam\x.avi" gives "cam\x.avi", then "x.avi".
    std::string name = path.substr(path.find_last_of('/') + 1);
    return name.substr(name.find_last_of('\\') + 1);
}

int CPlaybackListModel::AddFile(int n, const std::string& path)
{
    if (n < 0)
        return -1;
    const size_t at = static_cast<size_t>(n);
    // The entry is stored at index n itself: a gap is padded with empty entries, and an entry
    // already at n is overwritten, not moved.
    if (m_rows.size() < at)
        m_rows.resize(at);
    if (at == m_rows.size())
        m_rows.push_back({});
    Row& r = m_rows[at];
    r.path = path;
    r.name.clear();
    r.alarm = false;
    r.problem.clear();
    if (!path.empty()) {
        r.alarm = GetRecordingTypeFromPath(path) == 1;
        r.name = DisplayName(path);
    }
    // The row goes in at n, or at the end when the list is shorter.
    const int row = std::min(n, m_nShown);
    beginInsertRows({}, row, row);
    ++m_nShown;
    // A playing row at or after the insert point moves down one; e.g. shown 3, playing 1,
    // AddFile(1, ...) inserts row 1 and the mark moves to 2.
    if (m_nPlayingItem >= row)
        ++m_nPlayingItem;
    endInsertRows();
    return row;
}

bool CPlaybackListModel::RemoveFile(int row)
{
    if (row < 0 || row >= m_nShown)
        return false;
    beginRemoveRows({}, row, row);
    // Erasing the entry moves the later entries up in step with the view rows.
    if (row < static_cast<int>(m_rows.size()))
        m_rows.erase(m_rows.begin() + row);
    --m_nShown;
    if (m_nPlayingItem == row)
        m_nPlayingItem = -1;
    else if (m_nPlayingItem > row)
        --m_nPlayingItem;
    endRemoveRows();
    return true;
}

void CPlaybackListModel::RemoveAll()
{
    beginResetModel();
    m_rows.clear();
    m_nShown = 0;
    endResetModel();
}

int CPlaybackListModel::FindFile(const std::string& path) const
{
    // Only rows the view holds are searched; with no match the playing row comes back, -1 when
    // none is marked.
    for (size_t i = 0; i < m_rows.size() && static_cast<int>(i) < m_nShown; ++i)
        if (m_rows[i].path == path)
            return static_cast<int>(i);
    return m_nPlayingItem;
}

const std::string& CPlaybackListModel::GetPath(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return kEmpty;
    return m_rows[static_cast<size_t>(row)].path;
}

bool CPlaybackListModel::IsAlarm(int row) const
{
    return row >= 0 && row < static_cast<int>(m_rows.size()) && m_rows[static_cast<size_t>(row)].alarm;
}

bool CPlaybackListModel::SetPlayingItem(int row)
{
    // -1 is accepted and clears the mark; the old row and the new row are each repainted when the
    // view holds them.
    if (row == m_nPlayingItem || row >= m_nShown)
        return false;
    const int old = m_nPlayingItem;
    m_nPlayingItem = row;
    for (int r : {old, row})
        if (r >= 0 && r < m_nShown)
            emit dataChanged(index(r), index(r), {Qt::ForegroundRole});
    return true;
}

void CPlaybackListModel::SetColors(QColor text, QColor playing, QColor alarm)
{
    m_crText = text;
    m_crPlaying = playing;
    m_crAlarm = alarm;
    // Every shown row repaints its colour; the problem grey is not among the colours set here.
    if (m_nShown > 0)
        emit dataChanged(index(0), index(m_nShown - 1), {Qt::ForegroundRole});
}

CPlaybackListCtrl::CPlaybackListCtrl(QWidget* pParent) : QListView(pParent), m_pModel(new CPlaybackListModel(this))
{
    // The model is a child of the view and is destroyed with it; the palette's grey matches the
    // model's default text colour.
    setModel(m_pModel);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
    setTextElideMode(Qt::ElideRight);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::black);
    pal.setColor(QPalette::Text, QColor(192, 192, 192));
    setPalette(pal);
}

CPlaybackListCtrl::~CPlaybackListCtrl() = default;

bool CPlaybackListCtrl::Create(const QRect& rect, QWidget* pParent, UINT nID)
{
    // The balloon tip is created on the parent window; the call always reports success.
    m_tip.Create(pParent, "PlaybackListTooltip");
    setParent(pParent);
    setGeometry(rect);
    SetDlgCtrlID(this, static_cast<int>(nID));
    return true;
}

bool CPlaybackListCtrl::SetPlayingItem(int row)
{
    if (!m_pModel->SetPlayingItem(row))
        return false;
    // Clearing the mark with -1 scrolls nowhere; the viewport update repaints the marks at once.
    if (row >= 0)
        scrollTo(m_pModel->index(row), QAbstractItemView::EnsureVisible);
    viewport()->update();
    return true;
}

int CPlaybackListCtrl::GetFirstSelected() const
{
    int first = -1;
    // selectedRows is not ordered by row, so the smallest row is searched for.
    for (const QModelIndex& i : selectionModel()->selectedRows())
        if (first < 0 || i.row() < first)
            first = i.row();
    return first;
}

void CPlaybackListCtrl::SelectRow(int row)
{
    selectionModel()->select(m_pModel->index(row), QItemSelectionModel::ClearAndSelect);
}

void CPlaybackListCtrl::SetColors(COLORREF text, COLORREF playing, COLORREF alarm)
{
    m_pModel->SetColors(FromColorRef(text), FromColorRef(playing), FromColorRef(alarm));
    QPalette pal = palette();
    // The palette's text colour is set to the same colour the model now gives ordinary rows.
    pal.setColor(QPalette::Text, FromColorRef(text));
    setPalette(pal);
}

void CPlaybackListCtrl::HideScrollBars(int /*type*/, int bars)
{
    // type is not used; values of bars other than 0, 1 and 3 change nothing.
    if (bars == 0 || bars == 3)
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (bars == 1 || bars == 3)
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

std::string CPlaybackListCtrl::GetItemTextAtCursor(const QPoint& viewportPos)
{
    const QModelIndex i = indexAt(viewportPos);
    // Off any row the hover row becomes -1, and GetTipText(-1) is empty because GetPath returns
    // the empty string for it.
    m_nHoverItem = i.isValid() ? i.row() : -1;
    return m_pModel->GetTipText(m_nHoverItem);
}

void CPlaybackListCtrl::ShowPathTip(const QPoint& viewportPos)
{
    const std::string path = GetItemTextAtCursor(viewportPos);
    if (path.empty())
        return;
    // The balloon takes screen coordinates, so the viewport point is mapped to global ones.
    const QPoint global = viewport()->mapToGlobal(viewportPos);
    m_tip.Show(path, &global);
}

bool CPlaybackListCtrl::viewportEvent(QEvent* e)
{
    // The full path shows in the balloon, not in a plain tool tip.
    if (e->type() == QEvent::ToolTip) {
        ShowPathTip(static_cast<QHelpEvent*>(e)->pos());
        // Returning true consumes the event, so the list view shows no tool tip of its own.
        return true;
    }
    return QListView::viewportEvent(e);
}

void CPlaybackListCtrl::mouseDoubleClickEvent(QMouseEvent* e)
{
    // The base handles the double click first; a click off any item reports row -1, the row of an
    // invalid index.
    QListView::mouseDoubleClickEvent(e);
    if (e->button() == Qt::LeftButton)
        emit rowDoubleClicked(indexAt(e->position().toPoint()).row());
}
