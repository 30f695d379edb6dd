// A tree whose items are filled only when the operator expands them, with the
// check-box model of the local file tree.
//
// Expanding an item fills it synchronously on the GUI thread: the item first
// gets a single "Loading..." child (the placeholder) beside which a progress
// bar and a spinner are drawn; the filler (ExpandItem) builds the children
// and hands them over in one go (InsertChildItems), and while it works it
// reports its progress, which repaints the indicator at most every few tens
// of milliseconds. No other thread is involved: only the GUI thread paints.
//
// Check states are the item's state-picture index:
//   1 unchecked, 2 checked, 3 partly checked (some but not all descendants
//   checked), 4 no check box (the root item and the volumes), 0 no picture
//   (the placeholder).
// A click on the state picture checks or unchecks the item and propagates
// down to every descendant and up to every ancestor.
//
// The marks of a subtree survive a reload through the state text: one line
// per item, "<TABs><level>\t<state>[\t<expanded>]\t<text>\n", the expanded
// flag for states 3 and 4. The text grows as needed.
#pragma once

#include "platform/ui/msgtarget.h"

#include <QElapsedTimer>
#include <QPixmap>
#include <QTreeWidget>
#include <string>

using HTREEITEM = QTreeWidgetItem*;

enum : int {
    TREE_STATE_NONE = 0,
    TREE_STATE_UNCHECKED = 1,
    TREE_STATE_CHECKED = 2,
    TREE_STATE_PARTIAL = 3,
    TREE_STATE_NOCHECK = 4,
};

class CAsyncTreeCtrl : public QTreeWidget, public CMessageTarget
{
    Q_OBJECT
public:
    // Data role of the state index.
    static constexpr int kStateRole = Qt::UserRole + 1;
    // Width taken by the state picture in front of each item.
    static constexpr int kStateWidth = 18;

    explicit CAsyncTreeCtrl(QWidget* pParent = nullptr);
    ~CAsyncTreeCtrl() override;

    QWidget* GetTargetWidget() override { return this; }

    // The first top-level item (the root item of the file tree).
    HTREEITEM GetRootItem() const;
    static int GetItemState(HTREEITEM hItem);
    static void SetItemState(HTREEITEM hItem, int nState);
    static std::string GetItemText(HTREEITEM hItem);
    // Parent steps from the item up to the root item (level 0).
    static int GetItemLevel(HTREEITEM hItem);

    // Progress of the level being filled; a range of 0 or less means not
    // announced.
    void SetLoadProgress(int nTotal, int nPos);
    void StepLoadProgress(int n);
    int GetLoadProgress(int* pTotal = nullptr) const;
    // Lets the indicator move while a filler works through entries that
    // add no child (repaints when due).
    void KeepIndicatorAlive();
    // Period of the indicator's animation for the next loads; 0 none.
    void SetTimerPeriod(UINT ms) { m_nTimerPeriod = ms; }
    // Width in pixels (0 to 50) of the progress bar's filled part.
    static int ProgressFillWidth(int nTotal, int nPos);

    // The state pictures: a strip of five 16 x 16 pictures (skin id).
    void SetStateImages(UINT nBitmapId);
    const QPixmap& GetStateImages() const { return m_pmStates; }

    // The two halves of a (re)load; normally run by an expansion.
    void BeginItemLoad(HTREEITEM hItem);
    void LoadItem(HTREEITEM hItem);
    // Fills an item that has no children, without placeholder or indicator.
    void LoadChildrenIfNone(HTREEITEM hItem);
    // Collapses the item and deletes all its children.
    void DeleteChildren(HTREEITEM hItem);
    // For fillers: puts the children in place of the placeholder.
    void InsertChildItems(HTREEITEM hParent, const QList<QTreeWidgetItem*>& children);
    HTREEITEM GetPlaceholder() const { return m_hPlaceholder; }

    void SetDescendantsState(HTREEITEM hItem, int nState);
    void UpdateAncestorsState(HTREEITEM hItem, int nState);
    // Every item except those without check box; the partly checked state is
    // refused.
    void SetAllStates(int nState);
    // Checks the item and propagates both ways.
    void CheckItem(HTREEITEM hItem);
    // A click on the item's state picture, as the mouse makes it; true when
    // the state changed.
    bool ClickItemState(HTREEITEM hItem);
    // Where the item's state picture is drawn (viewport coordinates).
    QRect GetStateIconRect(HTREEITEM hItem) const;

    // The state text of the item's subtree. With bOnlyIfPartial an item
    // without marks below it saves nothing and succeeds. False when the text
    // cannot be saved (an item name the text cannot hold on the first line).
    bool SaveItemStates(HTREEITEM hItem, bool bOnlyIfPartial);
    // Restores from the saved text (when it names the item) and frees it.
    void RestoreItemStates(HTREEITEM hItem);
    bool HasStateText() const { return m_bHaveStateText; }
    const std::string& GetStateText() const { return m_strStateText; }
    void SetStateText(std::string text);

    // Scrolls to the item without loading the folders this expands.
    void EnsureVisibleQuiet(HTREEITEM hItem);
    // Expands or collapses without a load or a discard.
    void SetExpandedQuiet(HTREEITEM hItem, bool bExpand);

    // Draws the loading indicator beside the placeholder's text.
    virtual void PaintLoadingIndicator(QPainter& p, const QRect& textRect, const QRect& iconRect);

protected:
    virtual void OnBeginLoading(HTREEITEM /*hPlaceholder*/) {}
    // On the GUI thread, whenever the indicator is repainted.
    virtual void OnLoadingStep(bool /*bTimerTick*/, int /*nTotal*/, int /*nPos*/) {}
    virtual void OnEndLoading() {}
    virtual bool CanReloadItem(HTREEITEM hItem);
    // Inserts the item's children (through InsertChildItems); true when the
    // item was filled.
    virtual bool ExpandItem(HTREEITEM hItem) = 0;
    virtual bool IsItemCheckable(HTREEITEM /*hItem*/) { return true; }
    // A state picture changed by a click.
    virtual void OnStateClicked(HTREEITEM /*hItem*/) {}

    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    // Space checks or unchecks the current item, as a click on its picture.
    void keyPressEvent(QKeyEvent* e) override;

    // Marks below the item worth keeping: partly checked, or no check box of
    // its own with a checked or partly checked descendant.
    static bool HasMarks(HTREEITEM hItem);

    bool m_bShowLoading = false;
    bool m_bEnsuringVisible = false;
    int m_nAnimFrame = 0;

private:
    void OnItemExpanded(QTreeWidgetItem* item);
    void OnItemCollapsed(QTreeWidgetItem* item);
    void RepaintIndicator(bool bTimerTick);
    void SetChildIndicator(HTREEITEM hItem, bool bFilled);

    UINT m_nTimerPeriod = 0;
    int m_nLoadPos = 0;
    int m_nLoadTotal = 0;
    HTREEITEM m_hPlaceholder = nullptr;
    HTREEITEM m_hLoadingItem = nullptr;
    bool m_bLoading = false;
    int m_nQuiet = 0; // expansions that neither load nor discard
    QElapsedTimer m_paintClock;
    qint64 m_nLastPaintMs = 0;
    qint64 m_nLastTickMs = 0;
    std::string m_strLoading;
    std::string m_strStateText;
    bool m_bHaveStateText = false;
    QPixmap m_pmStates;
};

// Draws the progress bar beside the placeholder.
class CProgressTreeCtrl : public CAsyncTreeCtrl
{
    Q_OBJECT
public:
    explicit CProgressTreeCtrl(QWidget* pParent = nullptr);
    void PaintLoadingIndicator(QPainter& p, const QRect& textRect, const QRect& iconRect) override;
};

// Adds a spinner in place of the placeholder's icon, moved by the timer.
class CAnimTreeCtrl : public CProgressTreeCtrl
{
    Q_OBJECT
public:
    explicit CAnimTreeCtrl(QWidget* pParent = nullptr);
    void PaintLoadingIndicator(QPainter& p, const QRect& textRect, const QRect& iconRect) override;

protected:
    void OnLoadingStep(bool bTimerTick, int nTotal, int nPos) override;
};
