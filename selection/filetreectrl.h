// The check-box tree of the Select Video File dialog: the Desktop, the
// Documents folder and the volumes with their folders and recording files.
//
// A count thread works out, in the background, how many recording files the
// checked items stand for, and posts WM_SELECTION_COUNT (wParam folders,
// lParam files counted so far) to the notify window after each subfolder and
// when it is done. It asks the GUI thread for the checked paths (the tree is
// only ever read on the GUI thread), then scans the disk itself: it follows
// no folder link and stays on the file system each checked folder lies on.
// Its file list is published, under the lock, only when a count is complete;
// a change of the marks restarts the count.
//
// Selections are saved to and read from .rpr files (selection/rprfile.h). A
// path read from a file is only ever resolved through the tree's own items:
// its first part names a top-level branch, every further part an item
// below it, so nothing outside the tree is opened.
#pragma once

#include "platform/core/event.h"
#include "selection/lazytreectrl.h"
#include "selection/shellagent.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QMenu;

// File names shown and counted: wildcard patterns ('*' any run, '?' any one
// character) matched against the name in small letters.
class CFileExtFilter
{
public:
    virtual ~CFileExtFilter() = default;

    // Patterns separated by TAB. bExclude: the patterns name files to leave
    // out; otherwise only files that match one are kept.
    void SetPatterns(const std::string& strPatterns, bool bExclude);
    // Each pattern followed by a TAB.
    std::string GetPatterns() const;
    bool IsExcluded(const std::string& path) const;

    static bool WildcardMatch(std::string_view pattern, std::string_view name);

    bool m_bExclude = true;
    std::vector<std::string> m_arrPatterns;
};

class CShellTreeCtrl : public CAnimTreeCtrl
{
    Q_OBJECT
public:
    static constexpr UINT WM_SELECTION_COUNT = 0x511F;
    // Menu commands.
    static constexpr int ID_UNSELECT_ALL = 1;
    static constexpr int ID_IMPORT_SELECTION = 2;
    static constexpr int ID_EXPORT_SELECTION = 3;
    static constexpr int ID_REFRESH = 19999;
    static constexpr int ID_OPEN = 20000;

    explicit CShellTreeCtrl(QWidget* pParent = nullptr);
    ~CShellTreeCtrl() override;

    // Once the window exists: state pictures, and the count thread, which
    // reports to hNotify.
    void Init(UINT nStateBitmapId, HWND hNotify);
    void SetEnumerator(CTreeEnumerator* pEnumerator) { m_pEnumerator = pEnumerator; }
    CTreeEnumerator* GetEnumerator() const { return m_pEnumerator; }
    // Builds the top of the tree through the enumerator.
    bool Populate();

    // nMode 0: only files matching a pattern are shown and counted.
    void SetFileFilter(const char* pszPatterns, int nMode);
    bool IsFileExcluded(const std::string& path) const { return m_filter.IsExcluded(path); }

    // The checked items' paths (folders end in '/'), in tree order.
    std::vector<std::string> GetCheckedPaths();
    // The finished count's file list; without one, the checked paths.
    int GetSelectedFiles(std::vector<std::string>& arr);
    // The recording files of the checked items: the finished count's list,
    // else a count made now on the calling (GUI) thread.
    std::vector<std::string> CollectSelectedFiles();
    // The counts so far; true when the last count finished.
    bool GetCounts(int* pFiles, int* pFolders) const;

    void UnselectAll();
    // Reads a selection file into the tree (all earlier marks go); false
    // when the file cannot be read.
    bool LoadSelection(const std::string& path);
    // Writes the marks from hFirst (null: the first branch) and its
    // siblings; false when the file cannot be written.
    bool SaveSelecton(const std::string& path, HTREEITEM hFirst = nullptr);
    // Resolves a selection-file path through the tree's items and checks
    // the item it names; false when it names none.
    bool CheckPath(const std::string& path);

    void RefreshAll(bool bOnlyIfPartial);
    void Refresh();

    // The two menus: of an item (Open, Refresh) and of the free area
    // (Unselect All, Import, Export). Actions carry the command id as data.
    void BuildItemMenu(HTREEITEM hItem, QMenu& menu);
    void BuildSelectionMenu(QMenu& menu);
    void RunCommand(int nId, HTREEITEM hItem);

    // Stops the count thread and waits for it (it honours the stop within
    // one directory entry).
    void StopCountThread();

    // Test seam: called by the count thread before each directory entry.
    using CountEntryHook = std::function<void(const std::atomic<int>& stop)>;
    static void SetCountEntryHook(CountEntryHook hook);

protected:
    bool ExpandItem(HTREEITEM hItem) override;
    bool IsItemCheckable(HTREEITEM hItem) override;
    void OnStateClicked(HTREEITEM hItem) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    // The file dialogs of Import and Export; empty when cancelled.
    virtual std::string AskImportPath();
    virtual std::string AskExportPath();

private:
    void RequestRecount();
    void CountThreadProc();
    void WriteItem(std::string& out, HTREEITEM hItem, const std::string& parentPath);
    HTREEITEM FindTopItem(const std::string& path, std::string& rest);

    CTreeEnumerator* m_pEnumerator;
    HTREEITEM m_hRefreshItem = nullptr;
    CFileExtFilter m_filter;
    int m_nFilterMode = 1;
    std::string m_strLastFolder;
    HWND m_hNotify = nullptr;

    std::thread m_countThread;
    std::atomic<int> m_nStop{0};
    std::atomic<bool> m_bRecount{false};
    Event m_wake;
    std::atomic<int> m_nCountFolders{0};
    std::atomic<int> m_nCountFiles{0};
    mutable std::mutex m_csSelection; // guards the two below
    bool m_bCountDone = false;
    std::vector<std::string> m_arrFiles;
};
