/*
 * Implements a check-box tree whose items get their children only when expanded, with an optional
 * progress bar and spinner drawn during the fill. An expansion signal runs BeginItemLoad, which
 * saves the marks of any existing children, discards them and adds a placeholder child. LoadItem
 * then calls the subclass filler ExpandItem, removes the placeholder, and either restores the
 * saved marks or gives the new children their parent's state. Check clicks propagate down through
 * SetDescendantsState and up through UpdateAncestorsState. The counter m_nQuiet lets internal
 * expansions pass without loading or discarding. The process-wide g_nLoadNesting keeps loads from
 * nesting across all trees.
 */
#include "selection/lazytreectrl.h"

#include "selection/selstrings.h"
#include "uikit/skinres.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <cmath>
#include <vector>

namespace {

// The indicator is repainted at most this often while a level fills.
constexpr qint64 kPaintIntervalMs = 40;
// Side in pixels of each picture in the state strip, and of the icon square beside the
// placeholder.
constexpr int kStateIcon = 16;

// Loads of all trees of the process: only the outermost one works.
int g_nLoadNesting = 0;

// Paints the state picture in front of every item, and the loading
// indicator beside the placeholder.
class CTreeStateDelegate : public QStyledItemDelegate
{
public:
    explicit CTreeStateDelegate(CAsyncTreeCtrl* pTree) : QStyledItemDelegate(pTree), m_pTree(pTree) {}

    // The state picture is cut from the strip at x = state * 16 * dpr; at dpr 2, state 2 takes
    // source x 64, 32 wide. Only states 1 to 4 get a picture, so the placeholder (state 0) has
    // none. The rest of the row is then drawn kStateWidth pixels further right.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int state = index.data(CAsyncTreeCtrl::kStateRole).toInt();
        const QPixmap& strip = m_pTree->GetStateImages();
        const QRect& r = option.rect;
        if (state >= TREE_STATE_UNCHECKED && state <= TREE_STATE_NOCHECK && !strip.isNull()) {
            const qreal dpr = strip.devicePixelRatio();
            const QRect target(r.left() + 1, r.top() + (r.height() - kStateIcon) / 2, kStateIcon, kStateIcon);
            const QRectF source(state * kStateIcon * dpr, 0, kStateIcon * dpr, kStateIcon * dpr);
            p->drawPixmap(QRectF(target), strip, source);
        }
        QStyleOptionViewItem opt(option);
        opt.rect.setLeft(r.left() + CAsyncTreeCtrl::kStateWidth);
        QStyledItemDelegate::paint(p, opt, index);
        // The indicator is painted after the base paint, so it lies over the row. Its text rect is
        // as wide as the placeholder text plus 4, so the progress bar lands just past the text.
        if (m_pTree->GetPlaceholder() && m_pTree->itemFromIndex(index) == m_pTree->GetPlaceholder()) {
            const QFontMetrics fm(opt.font);
            const int iconLeft = opt.rect.left() + 2;
            const QRect iconRect(iconLeft, r.top() + (r.height() - kStateIcon) / 2, kStateIcon, kStateIcon);
            const int textLeft = iconLeft + kStateIcon + 4;
            const QRect textRect(textLeft, r.top(), fm.horizontalAdvance(index.data().toString()) + 4, r.height());
            m_pTree->PaintLoadingIndicator(*p, textRect, iconRect);
        }
    }

    // Adds room for the state column and keeps the row at least 18 px high, so the 16 px picture
    // fits with a margin.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.rwidth() += CAsyncTreeCtrl::kStateWidth;
        s.setHeight(std::max(s.height(), kStateIcon + 2));
        return s;
    }

private:
    CAsyncTreeCtrl* m_pTree;
};

// One parsed line of state text. bGood is set only once every field parsed; nExpanded is read only
// for states 3 and 4.
struct StateLine {
    bool bGood = false;
    int nLevel = 0;
    int nState = 0;
    int nExpanded = 0;
    std::string strText;
};

// Digits up to the next TAB; false when there are none or no TAB follows.
bool ReadNumberField(std::string_view& rest, int& value)
{
    // A field is 1 to 6 digits, so the value stays at most 999999 and cannot overflow. Example:
    // "12\t2\tDocs" gives 12 and leaves "2\tDocs".
    const size_t tab = rest.find('\t');
    if (tab == std::string_view::npos || tab == 0 || tab > 6)
        return false;
    int v = 0;
    for (size_t i = 0; i < tab; ++i) {
        if (rest[i] < '0' || rest[i] > '9')
            return false;
        v = v * 10 + (rest[i] - '0');
    }
    value = v;
    rest.remove_prefix(tab + 1);
    return true;
}

// Leading tabs are indentation only; the level comes from the first number field. Example:
// "\t1\t3\t1\tDocs" gives level 1, state 3, expanded 1, text "Docs". A state outside 1..4 or an
// empty text leaves bGood false.
StateLine ParseStateLine(std::string_view line)
{
    StateLine out;
    while (!line.empty() && line.front() == '\t')
        line.remove_prefix(1);
    if (line.empty())
        return out;
    if (!ReadNumberField(line, out.nLevel) || !ReadNumberField(line, out.nState))
        return out;
    if (out.nState < TREE_STATE_UNCHECKED || out.nState > TREE_STATE_NOCHECK)
        return out;
    if (out.nState == TREE_STATE_PARTIAL || out.nState == TREE_STATE_NOCHECK) {
        if (!ReadNumberField(line, out.nExpanded))
            return out;
    }
    if (line.empty())
        return out;
    out.strText.assign(line);
    out.bGood = true;
    return out;
}

// An empty name, or one containing a tab or line break, would break the field or line split on
// reading back.
bool TextFitsLine(const std::string& text)
{
    return !text.empty() && text.find_first_of("\t\r\n") == std::string::npos;
}

// Writes nLevel tabs, then the fields. Example: a checked item "a.txt" at level 1 gives
// "\t1\t2\ta.txt\n". With bForceExpanded the flag is 1 even when the item is collapsed.
void AppendStateLine(std::string& out, int nLevel, HTREEITEM hItem, bool bForceExpanded)
{
    const int state = CAsyncTreeCtrl::GetItemState(hItem);
    out.append(static_cast<size_t>(nLevel), '\t');
    out += std::to_string(nLevel);
    out += '\t';
    out += std::to_string(state);
    if (state == TREE_STATE_PARTIAL || state == TREE_STATE_NOCHECK) {
        out += '\t';
        out += (bForceExpanded || hItem->isExpanded()) ? '1' : '0';
    }
    out += '\t';
    out += CAsyncTreeCtrl::GetItemText(hItem);
    out += '\n';
}

// Items with children are written with their whole subtree, leaves only when checked; unchecked
// leaves are left out.
void AppendSubtree(std::string& out, int nLevel, HTREEITEM hItem)
{
    AppendStateLine(out, nLevel, hItem, false);
    bool wrote = false;
    for (int i = 0; i < hItem->childCount(); ++i) {
        HTREEITEM c = hItem->child(i);
        if (!TextFitsLine(CAsyncTreeCtrl::GetItemText(c)))
            continue; // a name the text cannot hold; its marks are not kept
        if (c->childCount() > 0) {
            AppendSubtree(out, nLevel + 1, c);
            wrote = true;
        } else if (CAsyncTreeCtrl::GetItemState(c) == TREE_STATE_CHECKED) {
            AppendStateLine(out, nLevel + 1, c, false);
            wrote = true;
        }
    }
    // With nothing written below, one unchecked child is still written. A restore fills an item's
    // children only when it meets a line at the child level, so this line makes the item get
    // children again and lets its expanded flag take effect.
    if (!wrote) {
        for (int i = 0; i < hItem->childCount(); ++i) {
            HTREEITEM c = hItem->child(i);
            if (CAsyncTreeCtrl::GetItemState(c) == TREE_STATE_UNCHECKED && TextFitsLine(CAsyncTreeCtrl::GetItemText(c))) {
                AppendStateLine(out, nLevel + 1, c, false);
                break;
            }
        }
    }
}

} // namespace

// Expansion and collapse signals drive loading and discarding. The clock times the throttled
// indicator repaints. An empty resource string falls back to the built-in text.
CAsyncTreeCtrl::CAsyncTreeCtrl(QWidget* pParent) : QTreeWidget(pParent)
{
    setHeaderHidden(true);
    setColumnCount(1);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setExpandsOnDoubleClick(true);
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
    setItemDelegate(new CTreeStateDelegate(this));
    m_strLoading = SelLoadString(4906);
    if (m_strLoading.empty())
        m_strLoading = "Loading...";
    connect(this, &QTreeWidget::itemExpanded, this, &CAsyncTreeCtrl::OnItemExpanded);
    connect(this, &QTreeWidget::itemCollapsed, this, &CAsyncTreeCtrl::OnItemCollapsed);
    m_paintClock.start();
}

CAsyncTreeCtrl::~CAsyncTreeCtrl()
{
    DetachMessages();
}

HTREEITEM CAsyncTreeCtrl::GetRootItem() const
{
    // Null when the tree has no items.
    return topLevelItemCount() > 0 ? topLevelItem(0) : nullptr;
}

int CAsyncTreeCtrl::GetItemState(HTREEITEM hItem)
{
    // A null item reads as TREE_STATE_NONE.
    return hItem ? hItem->data(0, kStateRole).toInt() : 0;
}

void CAsyncTreeCtrl::SetItemState(HTREEITEM hItem, int nState)
{
    if (hItem && hItem->data(0, kStateRole).toInt() != nState)
        hItem->setData(0, kStateRole, nState);
}

std::string CAsyncTreeCtrl::GetItemText(HTREEITEM hItem)
{
    return hItem ? hItem->text(0).toStdString() : std::string();
}

// Top-level items are level 0 and their children level 1; a null item is 0.
int CAsyncTreeCtrl::GetItemLevel(HTREEITEM hItem)
{
    int level = 0;
    for (HTREEITEM p = hItem ? hItem->parent() : nullptr; p; p = p->parent())
        ++level;
    return level;
}

// Called by fillers while ExpandItem runs; each call may repaint the indicator.
void CAsyncTreeCtrl::SetLoadProgress(int nTotal, int nPos)
{
    m_nLoadTotal = nTotal;
    m_nLoadPos = nPos;
    KeepIndicatorAlive();
}

void CAsyncTreeCtrl::StepLoadProgress(int n)
{
    m_nLoadPos += n;
    KeepIndicatorAlive();
}

int CAsyncTreeCtrl::GetLoadProgress(int* pTotal) const
{
    if (pTotal)
        *pTotal = m_nLoadTotal;
    return m_nLoadPos;
}

void CAsyncTreeCtrl::KeepIndicatorAlive()
{
    // Repaints only inside LoadItem, and at least kPaintIntervalMs after the last repaint. Calls
    // that come more often just update the numbers.
    if (m_bLoading && m_paintClock.elapsed() - m_nLastPaintMs >= kPaintIntervalMs)
        RepaintIndicator(false);
}

// With a known total the fill is linear and clamped: total 200, pos 50 gives 12. With no total it
// follows a curve that rises toward 50 without reaching it: pos 1 gives 8, pos 5 gives 34, and the
// result never goes past 49.
int CAsyncTreeCtrl::ProgressFillWidth(int nTotal, int nPos)
{
    if (nTotal >= 1) {
        const long long d = static_cast<long long>(nPos) * 50 / nTotal;
        return static_cast<int>(std::clamp<long long>(d, 0, 50));
    }
    if (nPos <= 0)
        return 0;
    // 50 * (x/5 + 1 - ln(e^(2x/5) + e^2 - 1) / 2), with the logarithm taken
    // apart so that a large x cannot overflow: ln(e^a + c) = a + ln(1 + c e^-a).
    const double x = nPos;
    const double a = 2.0 * x / 5.0;
    const double ln = a + std::log1p((std::exp(2.0) - 1.0) * std::exp(-a));
    // Check at x = 0: ln = 2, so d = 50 * (1 - 1) = 0, matching the pos <= 0 branch.
    const double d = 50.0 * (x / 5.0 + 1.0 - ln / 2.0);
    return std::clamp(static_cast<int>(d), 0, 49);
}

void CAsyncTreeCtrl::SetStateImages(UINT nBitmapId)
{
    // Updated so the new pictures show at once.
    m_pmStates = LoadBitmapResource(nBitmapId);
    viewport()->update();
}

// A call that is not a timer tick still counts as one once m_nTimerPeriod ms have passed since the
// last tick. This keeps the animation moving when the filler only reports progress.
void CAsyncTreeCtrl::RepaintIndicator(bool bTimerTick)
{
    const qint64 now = m_paintClock.elapsed();
    if (!bTimerTick && m_nTimerPeriod > 0 && now - m_nLastTickMs >= static_cast<qint64>(m_nTimerPeriod))
        bTimerTick = true;
    if (bTimerTick)
        m_nLastTickMs = now;
    m_nLastPaintMs = now;
    // The OnLoadingStep hook runs before the paint, so a subclass can advance its frame first.
    OnLoadingStep(bTimerTick, m_nLoadTotal, m_nLoadPos);
    if (m_bShowLoading && m_hPlaceholder) {
        QRect r = visualItemRect(m_hPlaceholder);
        if (r.isValid()) {
            r.setLeft(0);
            r.setRight(viewport()->width());
            // Painted at once, not scheduled. The GUI thread is busy in ExpandItem and would not
            // handle a deferred paint until the fill ends. The rect spans the full width so the
            // text and the bar to its right are both redrawn.
            viewport()->repaint(r);
        }
    }
}

bool CAsyncTreeCtrl::CanReloadItem(HTREEITEM hItem)
{
    // The root item is never reloaded. Nor is any item while EnsureVisibleQuiet runs, so scrolling
    // cannot discard children.
    return hItem != GetRootItem() && !m_bEnsuringVisible;
}

void CAsyncTreeCtrl::SetExpandedQuiet(HTREEITEM hItem, bool bExpand)
{
    if (!hItem || hItem->isExpanded() == bExpand)
        return;
    // setExpanded emits itemExpanded or itemCollapsed synchronously; the raised counter makes both
    // handlers return early. It is a counter, so nested quiet calls still work.
    ++m_nQuiet;
    hItem->setExpanded(bExpand);
    --m_nQuiet;
}

void CAsyncTreeCtrl::EnsureVisibleQuiet(HTREEITEM hItem)
{
    if (!hItem)
        return;
    // scrollToItem expands collapsed ancestors; the quiet counter keeps those expansions from
    // loading. The previous flag is restored, so nested calls keep it set.
    ++m_nQuiet;
    const bool old = m_bEnsuringVisible;
    m_bEnsuringVisible = true;
    scrollToItem(hItem);
    m_bEnsuringVisible = old;
    --m_nQuiet;
}

void CAsyncTreeCtrl::OnItemExpanded(QTreeWidgetItem* item)
{
    if (m_nQuiet > 0)
        return;
    // BeginItemLoad arms m_hLoadingItem; if it refuses, LoadItem returns without filling.
    BeginItemLoad(item);
    LoadItem(item);
}

void CAsyncTreeCtrl::OnItemCollapsed(QTreeWidgetItem* item)
{
    if (m_nQuiet > 0)
        return;
    // The root item cannot stay collapsed; it is reopened quietly.
    if (item == GetRootItem()) {
        SetExpandedQuiet(item, true); // the root item stays open
        return;
    }
    // Children with marks below them are kept; others are loaded afresh
    // by the next expansion.
    if (!HasMarks(item) && CanReloadItem(item))
        DeleteChildren(item);
}

bool CAsyncTreeCtrl::HasMarks(HTREEITEM hItem)
{
    // A checked item is not itself a mark below. An unchecked one returns false, and a volume
    // (state 4) returns true when any descendant, reached through other state-4 items, is checked
    // or partly checked.
    const int state = GetItemState(hItem);
    if (state == TREE_STATE_PARTIAL)
        return true;
    if (state != TREE_STATE_NOCHECK)
        return false;
    for (int i = 0; i < hItem->childCount(); ++i) {
        HTREEITEM c = hItem->child(i);
        const int s = GetItemState(c);
        if (s == TREE_STATE_CHECKED || s == TREE_STATE_PARTIAL || (s == TREE_STATE_NOCHECK && HasMarks(c)))
            return true;
    }
    return false;
}

void CAsyncTreeCtrl::BeginItemLoad(HTREEITEM hItem)
{
    if (!hItem)
        return;
    // Existing children are replaced. Their marks are saved first (only when there are any), and
    // the quiet collapse in DeleteChildren is undone below.
    if (hItem->childCount() > 0) {
        if (!CanReloadItem(hItem)) {
            // Null makes the following LoadItem do nothing.
            m_hLoadingItem = nullptr;
            return;
        }
        SaveItemStates(hItem, true);
        DeleteChildren(hItem);
    }
    m_hLoadingItem = hItem;
    m_hPlaceholder = new QTreeWidgetItem;
    m_hPlaceholder->setText(0, QString::fromStdString(m_strLoading));
    // No picture and only ItemIsEnabled, so the placeholder has no check box and cannot be
    // selected.
    m_hPlaceholder->setData(0, kStateRole, TREE_STATE_NONE);
    m_hPlaceholder->setFlags(Qt::ItemIsEnabled);
    hItem->addChild(m_hPlaceholder);
    // The invisible root item has no expanded state to set.
    if (hItem != invisibleRootItem())
        SetExpandedQuiet(hItem, true);
    m_nLoadTotal = 1;
    m_nLoadPos = 0;
}

void CAsyncTreeCtrl::LoadItem(HTREEITEM hItem)
{
    // Runs only for the item BeginItemLoad armed, and never while any tree of the process is
    // already loading.
    if (!m_hLoadingItem || m_hLoadingItem != hItem || g_nLoadNesting > 0)
        return;
    ++g_nLoadNesting;
    // Scrolling to the placeholder and to the item moves the view; the old positions are put back
    // at the end.
    const int hs = horizontalScrollBar()->value();
    const int vs = verticalScrollBar()->value();
    m_bLoading = true;
    m_nAnimFrame = 0;
    if (m_bShowLoading && m_hPlaceholder) {
        EnsureVisibleQuiet(m_hPlaceholder);
        viewport()->repaint();
    }
    OnBeginLoading(m_hPlaceholder);
    m_nLastTickMs = m_nLastPaintMs = m_paintClock.elapsed();
    RepaintIndicator(true);

    const bool filled = ExpandItem(hItem);
    // Still set only if the filler did not call InsertChildItems, which deletes it and clears the
    // pointer.
    if (m_hPlaceholder) {
        delete m_hPlaceholder;
        m_hPlaceholder = nullptr;
    }
    if (hItem != invisibleRootItem()) {
        if (filled)
            SetChildIndicator(hItem, hItem->childCount() > 0);
        else if (hItem->childCount() == 0)
            SetExpandedQuiet(hItem, false); // the expand button stays: try again later
    }
    // Partly checked items, and volumes with saved text, get their marks back. Other items pass
    // their state down, and a volume's children come up unchecked. The saved text is then dropped,
    // so a later load cannot reuse it.
    const int state = GetItemState(hItem);
    if (state == TREE_STATE_PARTIAL || (state == TREE_STATE_NOCHECK && m_bHaveStateText))
        RestoreItemStates(hItem);
    else if (hItem != invisibleRootItem())
        SetDescendantsState(hItem, state == TREE_STATE_NOCHECK ? TREE_STATE_UNCHECKED : state);
    m_bHaveStateText = false;
    m_strStateText.clear();

    m_bLoading = false;
    OnEndLoading();
    if (hItem != invisibleRootItem()) {
        setCurrentItem(hItem);
        EnsureVisibleQuiet(hItem);
    }
    horizontalScrollBar()->setValue(hs);
    verticalScrollBar()->setValue(vs);
    m_hLoadingItem = nullptr;
    --g_nLoadNesting;
}

void CAsyncTreeCtrl::SetChildIndicator(HTREEITEM hItem, bool bHasChildren)
{
    hItem->setChildIndicatorPolicy(bHasChildren ? QTreeWidgetItem::ShowIndicator : QTreeWidgetItem::DontShowIndicator);
}

// Used while restoring. No placeholder, no indicator, no expansion, and an item that already has
// children is not filled again.
void CAsyncTreeCtrl::LoadChildrenIfNone(HTREEITEM hItem)
{
    if (!hItem)
        return;
    if (hItem->childCount() == 0) {
        const bool filled = ExpandItem(hItem);
        if (hItem != invisibleRootItem()) {
            if (filled)
                SetChildIndicator(hItem, hItem->childCount() > 0);
        }
    }
    // Fresh children take the item's state; those of an item without check
    // box come up unchecked (they have check boxes of their own).
    const int state = GetItemState(hItem);
    // A partly checked item leaves its children's states as they are.
    if (state != TREE_STATE_PARTIAL)
        SetDescendantsState(hItem, state == TREE_STATE_NOCHECK ? TREE_STATE_UNCHECKED : state);
}

void CAsyncTreeCtrl::DeleteChildren(HTREEITEM hItem)
{
    if (!hItem)
        return;
    // Collapsed quietly first, so the collapse handler does not act on the item.
    SetExpandedQuiet(hItem, false);
    // The pointer is forgotten when the placeholder is among the deleted children, so LoadItem
    // cannot delete it a second time.
    if (m_hPlaceholder && m_hPlaceholder->parent() == hItem)
        m_hPlaceholder = nullptr;
    const QList<QTreeWidgetItem*> children = hItem->takeChildren();
    qDeleteAll(children);
}

void CAsyncTreeCtrl::InsertChildItems(HTREEITEM hParent, const QList<QTreeWidgetItem*>& children)
{
    if (!hParent)
        return;
    // Removing the placeholder first keeps it from staying among the new children. The cleared
    // pointer also tells LoadItem not to delete it.
    if (m_hPlaceholder && m_hPlaceholder->parent() == hParent) {
        delete m_hPlaceholder;
        m_hPlaceholder = nullptr;
    }
    if (!children.isEmpty())
        hParent->addChildren(children);
}

// Iterative depth-first walk; the item itself keeps its state. Items without check box or picture
// keep theirs, but their descendants are still set.
void CAsyncTreeCtrl::SetDescendantsState(HTREEITEM hItem, int nState)
{
    if (!hItem)
        return;
    std::vector<HTREEITEM> stack{hItem};
    while (!stack.empty()) {
        HTREEITEM it = stack.back();
        stack.pop_back();
        for (int i = 0; i < it->childCount(); ++i) {
            HTREEITEM c = it->child(i);
            const int s = GetItemState(c);
            if (s != TREE_STATE_NOCHECK && s != TREE_STATE_NONE)
                SetItemState(c, nState);
            stack.push_back(c);
        }
    }
}

// Each ancestor takes the value when all its checkable children agree, otherwise PARTIAL. Once
// PARTIAL, every higher ancestor becomes PARTIAL without a scan. Example: checking one of two
// unchecked children makes the parent and grandparent partly checked. State-4 ancestors keep their
// state but still pass the value up.
void CAsyncTreeCtrl::UpdateAncestorsState(HTREEITEM hItem, int nState)
{
    if (!hItem)
        return;
    int value = nState;
    for (HTREEITEM p = hItem->parent(); p; p = p->parent()) {
        if (value != TREE_STATE_PARTIAL) {
            for (int i = 0; i < p->childCount(); ++i) {
                const int s = GetItemState(p->child(i));
                if (s != TREE_STATE_NOCHECK && s != TREE_STATE_NONE && s != value) {
                    value = TREE_STATE_PARTIAL;
                    break;
                }
            }
        }
        if (GetItemState(p) != TREE_STATE_NOCHECK)
            SetItemState(p, value);
    }
}

void CAsyncTreeCtrl::SetAllStates(int nState)
{
    // A whole-tree value cannot be partial.
    if (nState == TREE_STATE_PARTIAL)
        return;
    std::vector<HTREEITEM> stack;
    for (int i = 0; i < topLevelItemCount(); ++i)
        stack.push_back(topLevelItem(i));
    while (!stack.empty()) {
        HTREEITEM it = stack.back();
        stack.pop_back();
        const int s = GetItemState(it);
        if (s != TREE_STATE_NOCHECK && s != TREE_STATE_NONE)
            SetItemState(it, nState);
        for (int i = 0; i < it->childCount(); ++i)
            stack.push_back(it->child(i));
    }
}

void CAsyncTreeCtrl::CheckItem(HTREEITEM hItem)
{
    if (!hItem)
        return;
    // Unlike ClickItemState, this ignores IsItemCheckable and does not call OnStateClicked.
    SetItemState(hItem, TREE_STATE_CHECKED);
    SetDescendantsState(hItem, TREE_STATE_CHECKED);
    UpdateAncestorsState(hItem, TREE_STATE_CHECKED);
}

bool CAsyncTreeCtrl::ClickItemState(HTREEITEM hItem)
{
    if (!hItem)
        return false;
    int next;
    // Checked becomes unchecked. Unchecked and partly checked become checked when the item is
    // checkable. States 0 and 4 never change and return false.
    switch (GetItemState(hItem)) {
    case TREE_STATE_CHECKED:
        next = TREE_STATE_UNCHECKED;
        break;
    case TREE_STATE_UNCHECKED:
    case TREE_STATE_PARTIAL:
        if (!IsItemCheckable(hItem))
            return false;
        next = TREE_STATE_CHECKED;
        break;
    default:
        return false;
    }
    SetItemState(hItem, next);
    SetDescendantsState(hItem, next);
    UpdateAncestorsState(hItem, next);
    OnStateClicked(hItem);
    return true;
}

QRect CAsyncTreeCtrl::GetStateIconRect(HTREEITEM hItem) const
{
    const QRect r = visualItemRect(hItem);
    if (!r.isValid())
        return {};
    // Matches the strip the delegate reserves at the left of the item's rect. Empty when the item
    // is not laid out.
    return QRect(r.left(), r.top(), kStateWidth, r.height());
}

void CAsyncTreeCtrl::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        const QPoint pos = e->position().toPoint();
        HTREEITEM hit = itemAt(pos);
        // The press is consumed here, so the base class neither selects the item nor starts a
        // drag.
        if (hit && GetStateIconRect(hit).contains(pos)) {
            ClickItemState(hit);
            e->accept();
            return; // the item is not selected
        }
    }
    QTreeWidget::mousePressEvent(e);
}

void CAsyncTreeCtrl::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        const QPoint pos = e->position().toPoint();
        HTREEITEM hit = itemAt(pos);
        // Without this, the second click would expand or collapse the item instead of toggling it
        // again.
        if (hit && GetStateIconRect(hit).contains(pos)) {
            ClickItemState(hit); // the second click of a quick pair
            e->accept();
            return;
        }
    }
    QTreeWidget::mouseDoubleClickEvent(e);
}

void CAsyncTreeCtrl::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Space && e->modifiers() == Qt::NoModifier && currentItem()) {
        ClickItemState(currentItem());
        e->accept();
        return;
    }
    QTreeWidget::keyPressEvent(e);
}

bool CAsyncTreeCtrl::SaveItemStates(HTREEITEM hItem, bool bOnlyIfPartial)
{
    // Cleared first, so a failure leaves no text behind.
    m_strStateText.clear();
    m_bHaveStateText = false;
    if (!hItem)
        return false;
    // Returns true with no text, so the next load passes the parent's state down.
    if (bOnlyIfPartial && !HasMarks(hItem))
        return true;
    if (!TextFitsLine(GetItemText(hItem)))
        return false;
    std::string out;
    // Example for partly checked "Docs" with a checked leaf "a.txt":
    // "0\t3\t1\tDocs\n\t1\t2\ta.txt\n".
    AppendStateLine(out, 0, hItem, GetItemState(hItem) == TREE_STATE_PARTIAL);
    for (int i = 0; i < hItem->childCount(); ++i) {
        HTREEITEM c = hItem->child(i);
        if (!TextFitsLine(GetItemText(c)))
            continue;
        const int s = GetItemState(c);
        // Expanded or marked children keep their subtree. A checked child gets a single line, and
        // unchecked collapsed ones are left out.
        if (c->isExpanded() || s == TREE_STATE_PARTIAL || HasMarks(c))
            AppendSubtree(out, 1, c);
        else if (s == TREE_STATE_CHECKED)
            AppendStateLine(out, 1, c, false);
    }
    m_strStateText = std::move(out);
    m_bHaveStateText = true;
    return true;
}

void CAsyncTreeCtrl::SetStateText(std::string text)
{
    // Text given here is restored by the next LoadItem of a partly checked or state-4 item whose
    // name matches the first line.
    m_strStateText = std::move(text);
    m_bHaveStateText = true;
}

void CAsyncTreeCtrl::RestoreItemStates(HTREEITEM hItem)
{
    if (!m_bHaveStateText)
        return;
    // The text is one-shot: it is taken before any check, so a name mismatch still frees it. The
    // line views below point into this local copy.
    const std::string text = std::move(m_strStateText);
    m_strStateText.clear();
    m_bHaveStateText = false;
    if (!hItem)
        return;

    std::vector<std::string_view> lines;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        lines.emplace_back(text.data() + pos, end - pos);
        pos = end + 1;
    }
    if (lines.empty())
        return;
    const StateLine first = ParseStateLine(lines[0]);
    // The first line must be level 0 and name this item; otherwise nothing is restored.
    if (!first.bGood || first.nLevel != 0 || first.strText != GetItemText(hItem))
        return;

    // path[k]: the item found for level k along the current line's chain;
    // filled[k]: its children were made; cursor[k]: where the search among
    // its children goes on.
    std::vector<HTREEITEM> path{hItem};
    std::vector<bool> filled{true};
    std::vector<int> cursor{0};
    std::vector<std::pair<HTREEITEM, bool>> shapes; // partly checked items and their expanded flag
    for (size_t li = 1; li < lines.size(); ++li) {
        const StateLine line = ParseStateLine(lines[li]);
        if (!line.bGood)
            continue; // a malformed line is passed over
        const size_t level = static_cast<size_t>(line.nLevel);
        // A line may go at most one level deeper than the chain; deeper lines, or lines whose
        // parent was not found, are skipped.
        if (level < 1 || level > path.size())
            continue; // its parent was not found: nothing to place it in
        // Truncating makes the chain a prefix. After lines at levels 1 and 2, another level-2 line
        // keeps path[1] as its parent and keeps searching from cursor[1].
        path.resize(level);
        filled.resize(level);
        cursor.resize(level);
        HTREEITEM parent = path[level - 1];
        if (!filled[level - 1]) {
            // Filled at most once per chain entry, and only when the parent has no children yet.
            LoadChildrenIfNone(parent);
            filled[level - 1] = true;
        }
        const int n = parent->childCount();
        const QString want = QString::fromStdString(line.strText);
        HTREEITEM found = nullptr;
        // The search starts at the cursor and wraps around. Lines in child order each match in one
        // step, out-of-order lines are still found, and a repeated name matches the next child of
        // that name.
        for (int k = 0; k < n && !found; ++k) {
            const int idx = (cursor[level - 1] + k) % n;
            if (parent->child(idx)->text(0) == want) {
                found = parent->child(idx);
                cursor[level - 1] = idx + 1;
            }
        }
        if (!found)
            continue;
        path.push_back(found);
        filled.push_back(false);
        cursor.push_back(0);
        // CheckItem also marks descendants and updates ancestors; state-4 items are never checked.
        if (line.nState == TREE_STATE_CHECKED && GetItemState(found) != TREE_STATE_NOCHECK)
            CheckItem(found);
        if (line.nState == TREE_STATE_PARTIAL || line.nState == TREE_STATE_NOCHECK)
            shapes.emplace_back(found, line.nExpanded != 0);
    }
    if (first.nState == TREE_STATE_CHECKED && GetItemState(hItem) != TREE_STATE_NOCHECK)
        CheckItem(hItem);
    for (auto it = shapes.rbegin(); it != shapes.rend(); ++it)
        SetExpandedQuiet(it->first, it->second && it->first->childCount() > 0);
}

CProgressTreeCtrl::CProgressTreeCtrl(QWidget* pParent) : CAsyncTreeCtrl(pParent)
{
    // Makes LoadItem scroll to the placeholder and RepaintIndicator redraw it.
    m_bShowLoading = true;
}

void CAsyncTreeCtrl::PaintLoadingIndicator(QPainter&, const QRect&, const QRect&) {}

void CProgressTreeCtrl::PaintLoadingIndicator(QPainter& p, const QRect& textRect, const QRect& iconRect)
{
    CAsyncTreeCtrl::PaintLoadingIndicator(p, textRect, iconRect);
    // The frame is at most 16 px high and centred, placed 3 px right of the text and 56 px wide.
    // Inset by 3 px on each side, the fill is at most 50 px, the upper bound of ProgressFillWidth.
    QRect frame = textRect;
    if (frame.height() > 16) {
        const int d = (frame.height() - 16) / 2;
        frame.adjust(0, d, 0, -d);
    }
    frame.translate(frame.width() + 3, 0);
    frame.setWidth(56);
    int total = 0;
    const int pos = GetLoadProgress(&total);
    QRect fill = frame.adjusted(3, 3, -3, -3);
    fill.setWidth(ProgressFillWidth(total, pos));
    p.save();
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(frame.adjusted(0, 0, -1, -1));
    if (fill.width() > 0)
        p.fillRect(fill, QColor(0, 255, 0));
    p.restore();
}

CAnimTreeCtrl::CAnimTreeCtrl(QWidget* pParent) : CProgressTreeCtrl(pParent)
{
    // Ticks at most 8 times a second; repaints between ticks still come every kPaintIntervalMs.
    SetTimerPeriod(125);
}

void CAnimTreeCtrl::OnLoadingStep(bool bTimerTick, int nTotal, int nPos)
{
    CProgressTreeCtrl::OnLoadingStep(bTimerTick, nTotal, nPos);
    // The frame moves only on timer ticks and wraps after 10.
    if (bTimerTick)
        m_nAnimFrame = (m_nAnimFrame + 1) % 10;
}

void CAnimTreeCtrl::PaintLoadingIndicator(QPainter& p, const QRect& textRect, const QRect& iconRect)
{
    CProgressTreeCtrl::PaintLoadingIndicator(p, textRect, iconRect);
    // Ten spokes, the brightest one moving on with each timer step.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Cleared to the base colour so the spinner replaces whatever was drawn in the icon square.
    p.fillRect(iconRect, palette().base());
    const QPointF c = QRectF(iconRect).center();
    const double r0 = iconRect.width() * 0.2, r1 = iconRect.width() * 0.45;
    for (int i = 0; i < 10; ++i) {
        // Spoke i points at i * 36 - 90 degrees, so spoke 0 is at the top and the order runs
        // clockwise in y-down coordinates.
        const double a = (i * 36.0 - 90.0) * M_PI / 180.0;
        // Age counts frames since spoke i was brightest. At frame 3, spoke 3 has alpha 1, spoke 2
        // has 0.91, and spoke 4 (age 9) has 0.19. Alpha never drops below 0.15.
        const int age = (m_nAnimFrame - i + 10) % 10;
        QColor col = palette().text().color();
        col.setAlphaF(std::max(0.15, 1.0 - age * 0.09));
        p.setPen(QPen(col, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(c.x() + r0 * std::cos(a), c.y() + r0 * std::sin(a)),
                   QPointF(c.x() + r1 * std::cos(a), c.y() + r1 * std::sin(a)));
    }
    p.restore();
}
