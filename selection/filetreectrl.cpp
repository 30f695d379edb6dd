/*
 * Keeps a check-marked tree of file-system items and, on a background thread, turns its marks into
 * the list of recording files they cover. Whenever the marks change, the tree asks for a recount.
 * The count thread then has the GUI thread collect the checked paths, the filter and the
 * hidden-file setting through a sent message, walks the folders with CSelectionScanner, and posts
 * progress and final counts to the notify window. m_csSelection guards the finished file list and
 * its done flag. The same tree saves and loads its marks as selection files, and offers the item
 * and selection menus.
 */
#include "selection/filetreectrl.h"

#include "platform/core/trace.h"
#include "platform/ui/dialog.h"
#include "platform/ui/msgbox.h"
#include "selection/rprfile.h"
#include "selection/selstrings.h"
#include "uikit/generalutil.h"

#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QSaveFile>
#include <QScrollBar>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unordered_set>

namespace {

// Asks the GUI thread for what a count needs (wParam: CountRequest*).
constexpr UINT kMsgCollectSelection = WM_USER + 0x5A0;
// Deepest folder a count descends into.
constexpr int kMaxScanDepth = 1024;
// "%s cannot be opened: ..." after the desktop's opener failed.
constexpr UINT IDS_CANNOT_OPEN = 4917;

// A request the count thread hands to the GUI thread by pointer; the GUI-thread handler fills in
// all three fields before the thread reads them.
struct CountRequest {
    std::vector<std::string> paths;
    CFileExtFilter filter;
    bool bHidden = false;
};

// Shared by every tree. When set, each count calls it once per folder entry, passing the tree's
// stop flag.
CShellTreeCtrl::CountEntryHook g_countEntryHook;

// Falls back to the built-in text when the string table gives an empty string for the id.
std::string Text(UINT id, const char* fallback)
{
    std::string s = SelLoadString(id);
    return s.empty() ? std::string(fallback) : s;
}

// The recording files below the checked paths. Used by the count thread
// (cancellable, with progress) and by OK (to the end, on the GUI thread).
class CSelectionScanner
{
public:
    CSelectionScanner(const CFileExtFilter& filter, bool bHidden) : m_filter(filter), m_bHidden(bHidden) {}

    // The callbacks default to no-ops and the counters to null, so OK's scan on the GUI thread can
    // run the scanner with no setup. The count thread replaces them with ones that cancel on a
    // recount and report progress.
    std::function<bool()> m_cancelled = [] { return false; };
    std::function<void()> m_onFolderDone = [] {};
    std::function<void()> m_onEntry = [] {};
    std::atomic<int>* m_pFolders = nullptr;
    std::atomic<int>* m_pFiles = nullptr;
    // Each file found, as a full path, in scan order: the top paths in their given order, and each
    // folder's entries sorted by name.
    std::vector<std::string> m_files;
    // How many top paths were folders, or were gone by the time of the scan. The count thread adds
    // this in only when it is above one.
    int m_nTopFolders = 0;

    // False when cancelled.
    bool Run(const std::vector<std::string>& paths)
    {
        for (const std::string& p : paths) {
            if (m_cancelled())
                return false;
            // The link check below uses lstat, so "/x/link/" (which would resolve through the
            // link) and "/x/link" can differ; the slash is dropped first.
            const std::string path = WithoutTrailingSlash(p);
            struct stat st {};
            // A top path is passed neither through the hidden-name check nor through the filter.
            // Only entries found inside folders are.
            if (::lstat(path.c_str(), &st) != 0) {
                ++m_nTopFolders; // gone since it was checked: an empty folder
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                ++m_nTopFolders;
                if (!ScanFolder(path, st.st_dev, 0))
                    return false;
            } else if (IsFileEntry(path.c_str(), st)) {
                AddFile(path);
            }
        }
        return true;
    }

private:
    // When path is a link, st is overwritten by the target's stat.
    static bool IsFileEntry(const char* path, struct stat& st)
    {
        if (S_ISREG(st.st_mode))
            return true;
        // A link to a file counts as the file; folder links are not followed.
        return S_ISLNK(st.st_mode) && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
    }

    // Counts relaxed: readers only show the number, and a final count is read under m_csSelection
    // after the done flag is set.
    void AddFile(const std::string& path)
    {
        m_files.push_back(path);
        if (m_pFiles)
            m_pFiles->fetch_add(1, std::memory_order_relaxed);
    }

    // Returns false only on cancellation. A folder that cannot be opened counts as empty and the
    // scan goes on.
    bool ScanFolder(const std::string& folder, dev_t dev, int depth)
    {
        DIR* dir = ::opendir(folder.c_str());
        // Unreadable or vanished: treated as an empty folder.
        if (!dir)
            return true;
        const int fd = ::dirfd(dir);
        struct Entry {
            std::string name;
            bool folder;
        };
        std::vector<Entry> entries;
        // Entries are gathered and the handle closed before any recursion, so only one directory
        // is held open at a time, however deep the tree.
        while (const dirent* de = ::readdir(dir)) {
            const char* name = de->d_name;
            if (!std::strcmp(name, ".") || !std::strcmp(name, ".."))
                continue;
            // Hidden names are skipped, folders as well as files, unless the tree shows hidden
            // entries.
            if (name[0] == '.' && !m_bHidden)
                continue;
            struct stat st {};
            // AT_SYMLINK_NOFOLLOW makes a link to a folder show as a link, not a folder, so such
            // links are never descended. The second fstatat below follows a link only to see
            // whether it leads to a regular file.
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(st.st_mode)) {
                if (st.st_dev == dev && depth < kMaxScanDepth) // stays on its file system
                    entries.push_back({name, true});
            } else if (S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) && ::fstatat(fd, name, &st, 0) == 0 && S_ISREG(st.st_mode))) {
                // The filter applies to files only. Folders are always descended, whatever their
                // names.
                if (!m_filter.IsExcluded(name))
                    entries.push_back({name, false});
            }
        }
        ::closedir(dir);
        // Case-insensitive order, with a byte-wise tie-break so that "a" and "A" always come out
        // in the same order. Given "b", "A", "a", the order is "A", "a", "b".
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            const int c = ::strcasecmp(a.name.c_str(), b.name.c_str());
            return c != 0 ? c < 0 : a.name < b.name;
        });
        // Cancellation is checked once per entry, so a recount cuts a large folder short part way
        // through.
        for (const Entry& e : entries) {
            m_onEntry();
            if (m_cancelled())
                return false;
            if (e.folder) {
                if (!ScanFolder(RprJoin(folder, e.name), dev, depth + 1))
                    return false;
                // A folder is counted only after its whole subtree has been scanned, and each
                // finished folder posts a progress count.
                if (m_pFolders)
                    m_pFolders->fetch_add(1, std::memory_order_relaxed);
                m_onFolderDone();
            } else {
                AddFile(RprJoin(folder, e.name));
            }
        }
        return true;
    }

    CFileExtFilter m_filter;
    bool m_bHidden;
};

} // namespace

// The filter.

void CFileExtFilter::SetPatterns(const std::string& strPatterns, bool bExclude)
{
    // Splits on tabs. A final empty piece is dropped, but empty pieces in the middle are kept, so
    // "a\t\tb" gives "a", "", "b".
    m_arrPatterns.clear();
    m_bExclude = bExclude;
    size_t pos = 0;
    for (;;) {
        const size_t tab = strPatterns.find('\t', pos);
        if (tab == std::string::npos) {
            // With no trailing tab, the last piece is kept. Together with the dropped final empty
            // piece, GetPatterns' output "a\tb\t" reads back as "a", "b".
            if (pos < strPatterns.size())
                m_arrPatterns.push_back(strPatterns.substr(pos));
            break;
        }
        m_arrPatterns.push_back(strPatterns.substr(pos, tab - pos));
        pos = tab + 1;
    }
}

std::string CFileExtFilter::GetPatterns() const
{
    std::string out;
    // Each pattern ends with a tab, the trailing one included, which SetPatterns drops on reading.
    for (const std::string& p : m_arrPatterns)
        out += p + '\t';
    return out;
}

bool CFileExtFilter::WildcardMatch(std::string_view pattern, std::string_view name)
{
    // '?' matches one character and '*' any run of them. starP and starN record the last star and
    // the name position it was tried from, for backtracking.
    size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest. "abc*" against "abc" is true.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool CFileExtFilter::IsExcluded(const std::string& path) const
{
    if (path.empty())
        return false;
    const size_t slash = path.rfind('/');
    // Only the last path component is matched, lowercased (ASCII letters only). Patterns are
    // compared as stored.
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    // The first matching pattern decides. In exclude mode a match excludes; otherwise a match
    // includes, and a name that matches nothing is excluded.
    for (const std::string& pattern : m_arrPatterns)
        if (WildcardMatch(pattern, name))
            return m_bExclude;
    return !m_bExclude;
}

// The tree.

CShellTreeCtrl::CShellTreeCtrl(QWidget* pParent) : CAnimTreeCtrl(pParent), m_pEnumerator(&CTreeEnumerator::Instance())
{
    // Runs on the GUI thread, for the count thread's SendMessage. The non-zero return tells the
    // thread that the request was filled.
    SetMessageHandler(kMsgCollectSelection, [this](WPARAM w, LPARAM) -> LRESULT {
        auto* req = reinterpret_cast<CountRequest*>(w);
        req->paths = GetCheckedPaths();
        req->filter = m_filter;
        req->bHidden = FileTreeShowsHidden();
        return 1;
    });
}

CShellTreeCtrl::~CShellTreeCtrl()
{
    // The count thread is stopped and joined before the message handlers are detached, so no count
    // is still waiting on them.
    StopCountThread();
    DetachMessages();
}

void CShellTreeCtrl::SetCountEntryHook(CountEntryHook hook)
{
    // Replaces the hook for all trees. A count that has already started keeps the hook it captured
    // only through the global.
    g_countEntryHook = std::move(hook);
}

void CShellTreeCtrl::Init(UINT nStateBitmapId, HWND hNotify)
{
    SetStateImages(nStateBitmapId);
    m_hNotify = hNotify;
    // StopCountThread leaves both flags set, so they are cleared here before the new thread
    // starts, or it would exit at once.
    StopCountThread();
    m_nStop = 0;
    m_bRecount = false;
    m_countThread = std::thread([this] { CountThreadProc(); });
}

void CShellTreeCtrl::StopCountThread()
{
    // The recount flag cancels a running scan, and the wake ends the idle wait; together they
    // bring the thread to its loop test quickly.
    m_nStop = 1;
    m_bRecount = true;
    m_wake.Set();
    if (m_countThread.joinable())
        m_countThread.join();
}

bool CShellTreeCtrl::Populate()
{
    // Populating rebuilds the items, so a remembered refresh item would no longer exist.
    m_hRefreshItem = nullptr; // every item goes
    const bool ok = m_pEnumerator && m_pEnumerator->Populate(this);
    RequestRecount();
    return ok;
}

void CShellTreeCtrl::SetFileFilter(const char* pszPatterns, int nMode)
{
    // A null pattern string means no patterns. A non-zero mode means a match excludes.
    m_filter.SetPatterns(std::string(pszPatterns ? pszPatterns : ""), nMode != 0);
    m_nFilterMode = nMode;
}

bool CShellTreeCtrl::ExpandItem(HTREEITEM hItem)
{
    if (hItem == invisibleRootItem())
        return true;
    return m_pEnumerator && m_pEnumerator->ExpandItem(this, hItem);
}

bool CShellTreeCtrl::IsItemCheckable(HTREEITEM hItem)
{
    return m_pEnumerator && m_pEnumerator->IsItemCheckable(this, hItem);
}

void CShellTreeCtrl::OnStateClicked(HTREEITEM)
{
    RequestRecount();
}

void CShellTreeCtrl::RequestRecount()
{
    {
        std::lock_guard<std::mutex> lock(m_csSelection);
        m_bCountDone = false; // the finished list no longer matches the marks
        m_bRecount = true;
    }
    m_wake.Set();
}

std::vector<std::string> CShellTreeCtrl::GetCheckedPaths()
{
    std::vector<std::string> out;
    HTREEITEM root = GetRootItem();
    if (!root || !m_pEnumerator)
        return out;
    std::unordered_set<std::string> seen;
    // A checked item stands for its whole subtree, so the walk does not go below it. Partial and
    // uncheckable items are descended, skipping unchecked children.
    std::function<void(HTREEITEM)> walk = [&](HTREEITEM item) {
        const int state = GetItemState(item);
        if (state == TREE_STATE_CHECKED) {
            std::string path;
            // The same path is reported once, even when two items lead to it.
            if (m_pEnumerator->GetItemPath(this, item, path) && seen.insert(path).second)
                out.push_back(path);
        } else if (state == TREE_STATE_PARTIAL || state == TREE_STATE_NOCHECK) {
            for (int i = 0; i < item->childCount(); ++i)
                if (GetItemState(item->child(i)) != TREE_STATE_UNCHECKED)
                    walk(item->child(i));
        }
    };
    for (int i = 0; i < root->childCount(); ++i)
        if (GetItemState(root->child(i)) != TREE_STATE_UNCHECKED)
            walk(root->child(i));
    return out;
}

int CShellTreeCtrl::GetSelectedFiles(std::vector<std::string>& arr)
{
    arr.clear();
    {
        std::lock_guard<std::mutex> lock(m_csSelection);
        // A finished count gives the expanded file list. Otherwise only the checked top paths are
        // returned, folders unexpanded.
        if (m_bCountDone) {
            arr = m_arrFiles;
            return static_cast<int>(arr.size());
        }
    }
    // Taken when no count has finished for the current marks.
    arr = GetCheckedPaths();
    return static_cast<int>(arr.size());
}

std::vector<std::string> CShellTreeCtrl::CollectSelectedFiles()
{
    {
        std::lock_guard<std::mutex> lock(m_csSelection);
        if (m_bCountDone)
            return m_arrFiles;
    }
    // No finished count for the current marks: the scan runs here to the end, on the calling
    // thread, with no cancellation.
    CSelectionScanner scanner(m_filter, FileTreeShowsHidden());
    scanner.Run(GetCheckedPaths());
    return std::move(scanner.m_files);
}

bool CShellTreeCtrl::GetCounts(int* pFiles, int* pFolders) const
{
    // The counts and whether they are done are read together: the count
    // thread sets done under this lock once its counts are final, and
    // changes them again only after it has cleared done under it. (Read
    // before the lock, a count's last files could be missed while done
    // already held: "done, 0 files".)
    std::lock_guard<std::mutex> lock(m_csSelection);
    if (pFiles)
        *pFiles = m_nCountFiles.load();
    if (pFolders)
        *pFolders = m_nCountFolders.load();
    return m_bCountDone;
}

void CShellTreeCtrl::CountThreadProc()
{
    // Each pass is one count. A change of the marks during a pass starts a fresh pass.
    while (m_nStop.load() == 0) {
        // Cleared before the tree is read, so a change made after this point sets it again and is
        // caught by the check or the cancellation below.
        m_bRecount = false;
        {
            std::lock_guard<std::mutex> lock(m_csSelection);
            m_bCountDone = false;
        }
        // Reset only after done was cleared under the lock, which keeps the rule that GetCounts
        // relies on.
        m_nCountFolders = 0;
        m_nCountFiles = 0;
        CountRequest req;
        // The tree is read on the GUI thread; the wait ends when the tree
        // goes or the thread is told to stop.
        if (!::SendMessage(this, kMsgCollectSelection, reinterpret_cast<WPARAM>(&req), 0, &m_nStop))
            break;
        // The marks changed while they were being read. The read paths are stale, so the thread
        // starts over without scanning.
        if (m_bRecount.load())
            continue;
        CSelectionScanner scanner(req.filter, req.bHidden);
        scanner.m_pFolders = &m_nCountFolders;
        scanner.m_pFiles = &m_nCountFiles;
        // Stops at the next entry when the marks change or the tree stops.
        scanner.m_cancelled = [this] { return m_bRecount.load() || m_nStop.load() != 0; };
        scanner.m_onFolderDone = [this] {
            ::PostMessage(m_hNotify, WM_SELECTION_COUNT, static_cast<WPARAM>(m_nCountFolders.load()),
                          static_cast<LPARAM>(m_nCountFiles.load()));
        };
        // The hook is installed only when set, and is looked up at each entry.
        if (g_countEntryHook)
            scanner.m_onEntry = [this] { g_countEntryHook(m_nStop); };
        if (!scanner.Run(req.paths))
            continue; // a change of the marks (or the stop) cut it short
        // Example: "/a" and "/b" checked, each with two subfolders, gives 4 + 2 = 6 folders. A
        // single checked folder with three subfolders gives 3.
        if (scanner.m_nTopFolders > 1)
            m_nCountFolders += scanner.m_nTopFolders; // a single top folder is not counted itself
        {
            std::lock_guard<std::mutex> lock(m_csSelection);
            // Rechecked under the lock that RequestRecount also takes. Either the list is stored
            // and the request then clears done, or the request is seen here and the list is
            // dropped.
            if (m_bRecount.load())
                continue;
            m_arrFiles = std::move(scanner.m_files);
            m_bCountDone = true;
        }
        ::PostMessage(m_hNotify, WM_SELECTION_COUNT, static_cast<WPARAM>(m_nCountFolders.load()),
                      static_cast<LPARAM>(m_nCountFiles.load()));
        // Idle until a recount or stop. The wake event normally ends the wait; the 500 ms timeout
        // only bounds it.
        while (m_nStop.load() == 0 && !m_bRecount.load())
            m_wake.Wait(500);
    }
}

void CShellTreeCtrl::UnselectAll()
{
    HTREEITEM root = GetRootItem();
    if (root) {
        // An uncheckable root stays uncheckable.
        if (GetItemState(root) != TREE_STATE_NOCHECK)
            SetItemState(root, TREE_STATE_UNCHECKED);
        SetDescendantsState(root, TREE_STATE_UNCHECKED);
    }
    RequestRecount();
}

// Selection files.

bool CShellTreeCtrl::SaveSelecton(const std::string& path, HTREEITEM hFirst)
{
    HTREEITEM root = GetRootItem();
    // Each save starts file grouping afresh, so the first file always writes its folder line.
    std::string out = RprHeader();
    m_strLastFolder.clear();
    // Saving starts at hFirst, or at the root's first child, and writes that item and the siblings
    // after it.
    HTREEITEM first = hFirst ? hFirst : (root && root->childCount() > 0 ? root->child(0) : nullptr);
    if (first) {
        HTREEITEM parent = first->parent();
        const int start = parent ? parent->indexOfChild(first) : indexOfTopLevelItem(first);
        const int count = parent ? parent->childCount() : topLevelItemCount();
        for (int i = start; i < count; ++i) {
            HTREEITEM it = parent ? parent->child(i) : topLevelItem(i);
            if (GetItemState(it) != TREE_STATE_UNCHECKED)
                WriteItem(out, it, std::string());
        }
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // save leaves any earlier file intact.
    QSaveFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // A short write discards the temporary file rather than committing a truncated selection.
    if (f.write(out.data(), static_cast<qint64>(out.size())) != static_cast<qint64>(out.size())) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

void CShellTreeCtrl::WriteItem(std::string& out, HTREEITEM hItem, const std::string& parentPath)
{
    const int state = GetItemState(hItem);
    // A checked folder is one "D\t1\t" line for its whole subtree. A checked file is written as
    // "\tF\t1\tname" under the latest "D\t2\t" folder line.
    if (state == TREE_STATE_CHECKED) {
        std::string name;
        char kind = 0;
        if (!m_pEnumerator->GetItemEntry(this, hItem, name, kind))
            return;
        if (!RprTextWritable(name)) {
            TraceF("CShellTreeCtrl::SaveSelecton() - name cannot be written, left out: %s", name.c_str());
            return;
        }
        if (kind == 'D') {
            out += "D\t1\t" + RprJoin(parentPath, name) + "\r\n";
        } else if (!parentPath.empty()) {
            // Consecutive files of the same folder share one "D\t2\t" line. Two files in "/a" then
            // one in "/b" give D2 /a, F, F, D2 /b, F.
            if (parentPath != m_strLastFolder) {
                m_strLastFolder = parentPath;
                out += "D\t2\t" + parentPath + "\r\n";
            }
            out += "\tF\t1\t" + name + "\r\n";
        }
    } else if (state == TREE_STATE_PARTIAL || state == TREE_STATE_NOCHECK) {
        std::string name;
        if (!m_pEnumerator->GetItemName(this, hItem, name))
            return;
        if (!RprTextWritable(name)) {
            TraceF("CShellTreeCtrl::SaveSelecton() - name cannot be written, left out: %s", name.c_str());
            return;
        }
        const std::string path = RprJoin(parentPath, name);
        for (int i = 0; i < hItem->childCount(); ++i) {
            HTREEITEM c = hItem->child(i);
            const int s = GetItemState(c);
            // Uncheckable (NONE) children are left out along with unchecked ones.
            if (s != TREE_STATE_UNCHECKED && s != TREE_STATE_NONE)
                WriteItem(out, c, path);
        }
    }
}

bool CShellTreeCtrl::LoadSelection(const std::string& path)
{
    // The marks are cleared even when the file then fails to read.
    SetAllStates(TREE_STATE_UNCHECKED);
    QFile f(QString::fromStdString(path));
    bool ok = false;
    // Only a plain file (a pipe or a device could block or never end).
    if (QFileInfo(f).isFile() && f.open(QIODevice::ReadOnly) && f.size() <= static_cast<qint64>(kRprMaxFile)) {
        // One byte more than the limit is read, so a file that grew after the size check is
        // refused rather than cut short.
        const QByteArray data = f.read(static_cast<qint64>(kRprMaxFile) + 1);
        if (data.size() <= static_cast<qsizetype>(kRprMaxFile)) {
            ok = true;
            size_t skipped = 0;
            // Paths not found in the tree are traced and skipped; the load still counts as
            // successful.
            for (const std::string& p : ParseRprText(std::string_view(data.constData(), data.size()), &skipped))
                if (!CheckPath(p))
                    TraceF("CShellTreeCtrl::LoadSelection() - not in the tree, skipped: %s", p.c_str());
            if (skipped)
                TraceF("CShellTreeCtrl::LoadSelection() - %zu malformed line(s) skipped", skipped);
        }
    }
    if (HTREEITEM root = GetRootItem()) {
        setCurrentItem(root);
        EnsureVisibleQuiet(root);
    }
    RequestRecount();
    return ok;
}

HTREEITEM CShellTreeCtrl::FindTopItem(const std::string& path, std::string& rest)
{
    HTREEITEM root = GetRootItem();
    if (!root || path.empty())
        return nullptr;
    HTREEITEM best = nullptr;
    size_t bestLen = 0;
    // Absolute paths go to a volume item, found by its stored mount path. Other paths go to a
    // named branch.
    if (path[0] == '/') {
        // The volume whose mount point is the longest leading part of the path.
        for (int i = 0; i < root->childCount(); ++i) {
            HTREEITEM c = root->child(i);
            const CShellItemData* d = GetShellItemData(c);
            if (!d || !d->m_pAgent || std::strcmp(d->m_pAgent->GetAgentName(), "RegularFile") != 0)
                continue;
            const std::string& v = d->m_strPath;
            // The boundary check keeps "/media/usb" from claiming "/media/usb2". With "/" and
            // "/media/usb" both present, "/media/usb/rec" picks the longer one, leaving rest
            // "/rec".
            const bool under = path == v || v == "/" || (path.compare(0, v.size(), v) == 0 && path[v.size()] == '/');
            if (under && (!best || v.size() > bestLen)) {
                best = c;
                bestLen = v.size();
            }
        }
        if (best)
            rest = path.substr(bestLen);
    } else {
        // A branch by its name and colon ("Desktop:").
        const size_t colon = path.find(':');
        if (colon == std::string::npos)
            return nullptr;
        // The colon is kept in the name. "Desktop:/a/b" looks for the branch "Desktop:", with rest
        // "/a/b".
        const std::string name = path.substr(0, colon + 1);
        for (int i = 0; i < root->childCount() && !best; ++i) {
            HTREEITEM c = root->child(i);
            std::string n;
            if (std::strcmp(m_pEnumerator->GetAgentName(this, c), "RegularFile") != 0 &&
                m_pEnumerator->GetItemName(this, c, n) && n == name)
                best = c;
        }
        if (best)
            rest = path.substr(colon + 1);
    }
    return best;
}

bool CShellTreeCtrl::CheckPath(const std::string& pathIn)
{
    if (!m_pEnumerator || pathIn.empty())
        return false;
    std::string path = pathIn;
    // A lone "/" keeps its slash, so the root volume can still be found.
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    std::string rest;
    HTREEITEM item = FindTopItem(path, rest);
    if (!item)
        return false;
    std::vector<std::string> parts;
    // Empty pieces are skipped, so "//a/" splits into just "a".
    for (size_t pos = 0; pos <= rest.size();) {
        size_t slash = rest.find('/', pos);
        if (slash == std::string::npos)
            slash = rest.size();
        if (slash > pos)
            parts.push_back(rest.substr(pos, slash - pos));
        pos = slash + 1;
    }
    for (const std::string& part : parts)
        if (part == "." || part == "..")
            return false; // never a step out of the tree
    for (size_t i = 0; i < parts.size(); ++i) {
        // Children are loaded on demand; an item that shows no children gets one load attempt.
        if (item->childCount() == 0) {
            BeginItemLoad(item);
            LoadItem(item);
        }
        const bool last = i + 1 == parts.size();
        const QString want = QString::fromStdString(parts[i]);
        HTREEITEM found = nullptr;
        for (int k = 0; k < item->childCount() && !found; ++k) {
            HTREEITEM c = item->child(k);
            const CShellItemData* d = GetShellItemData(c);
            if (!d || (!last && !d->m_bFolder))
                continue; // only folders lie on the way
            if (last) {
                std::string name;
                char kind = 0;
                // The last part is compared with the entry's stored name, falling back to the
                // shown text. The folders on the way are matched by shown text only.
                if (!m_pEnumerator->GetItemEntry(this, c, name, kind) || name.empty())
                    name = GetItemText(c);
                if (name == parts[i])
                    found = c;
            } else if (c->text(0) == want) {
                found = c;
            }
        }
        if (!found)
            return false;
        item = found;
    }
    // Marks only the item found; the caller requests the recount.
    CheckItem(item);
    return true;
}

void CShellTreeCtrl::RefreshAll(bool bOnlyIfPartial)
{
    HTREEITEM root = GetRootItem();
    if (!root)
        return;
    // Marks are saved from the old items and restored onto the items Populate builds.
    SaveItemStates(root, bOnlyIfPartial);
    if (!Populate())
        return;
    root = GetRootItem();
    RestoreItemStates(root);
    setCurrentItem(root);
    EnsureVisibleQuiet(root);
    RequestRecount();
}

void CShellTreeCtrl::Refresh()
{
    // Scroll positions are kept, so a reload does not jump the view.
    const int hs = horizontalScrollBar()->value();
    const int vs = verticalScrollBar()->value();
    HTREEITEM item = m_hRefreshItem;
    // No single item, or the root, means a refresh of the whole tree that restores the partially
    // checked states.
    if (!item || item == GetRootItem()) {
        RefreshAll(true);
    } else {
        BeginItemLoad(item);
        LoadItem(item);
    }
    m_hRefreshItem = nullptr;
    horizontalScrollBar()->setValue(hs);
    verticalScrollBar()->setValue(vs);
    RequestRecount();
}

// Menus and keys.

void CShellTreeCtrl::BuildItemMenu(HTREEITEM hItem, QMenu& menu)
{
    if (!hItem)
        return;
    // Refresh is offered only for an expanded item that has children and can be reloaded.
    if (hItem->childCount() > 0 && hItem->isExpanded() && CanReloadItem(hItem)) {
        menu.addAction(QString::fromStdString(Text(4901, "Refresh")))->setData(ID_REFRESH);
    }
    std::string path;
    if (m_pEnumerator && m_pEnumerator->IsShellItem(this, hItem) && m_pEnumerator->GetItemPath(this, hItem, path)) {
        if (!menu.isEmpty())
            menu.addSeparator();
        menu.addAction(QString::fromStdString(Text(4905, "Open")))->setData(ID_OPEN);
    }
}

void CShellTreeCtrl::BuildSelectionMenu(QMenu& menu)
{
    menu.addAction(QString::fromStdString(Text(4902, "Unselect All")))->setData(ID_UNSELECT_ALL);
    menu.addSeparator();
    menu.addAction(QString::fromStdString(Text(4903, "Import Selection")))->setData(ID_IMPORT_SELECTION);
    menu.addAction(QString::fromStdString(Text(4904, "Export Selection")))->setData(ID_EXPORT_SELECTION);
}

void CShellTreeCtrl::RunCommand(int nId, HTREEITEM hItem)
{
    switch (nId) {
    case ID_UNSELECT_ALL:
        UnselectAll();
        break;
    case ID_IMPORT_SELECTION: {
        const std::string p = AskImportPath();
        if (!p.empty())
            LoadSelection(p);
        break;
    }
    case ID_EXPORT_SELECTION: {
        const std::string p = AskExportPath();
        if (!p.empty())
            SaveSelecton(p);
        break;
    }
    case ID_REFRESH:
        m_hRefreshItem = hItem;
        Refresh();
        break;
    case ID_OPEN: {
        std::string path;
        if (!hItem || !m_pEnumerator || !m_pEnumerator->GetItemPath(this, hItem, path))
            break;
        // The desktop's opener, never a command line. When it fails (no
        // application opens a recording file, say) the user is told so.
        path = WithoutTrailingSlash(path);
        if (!RunProgram(path)) {
            // The name is put in as it stands, never used as a format.
            std::string text = Text(IDS_CANNOT_OPEN, "%s cannot be opened: no application on this computer opens it.");
            // Only the first "%s" is replaced, by plain text replacement.
            if (const size_t at = text.find("%s"); at != std::string::npos)
                text.replace(at, 2, path);
            auto* pDlg = dynamic_cast<CDialog*>(window());
            const std::string caption = pDlg != nullptr && !pDlg->windowTitle().isEmpty()
                                            ? pDlg->windowTitle().toStdString()
                                            : Text(4905, "Open");
            MessageBox(pDlg, text, caption, MB_OK | MB_ICONEXCLAMATION);
        }
        break;
    }
    default:
        break;
    }
}

void CShellTreeCtrl::contextMenuEvent(QContextMenuEvent* e)
{
    const QPoint pos = e->pos();
    HTREEITEM item = itemAt(pos);
    QMenu menu(this);
    HTREEITEM target = nullptr;
    if (item && GetShellItemData(item)) {
        // On the label: the item's menu; past it: the selection menu.
        const QRect r = visualItemRect(item);
        // The label's right edge: the check box, the icon, a gap of 8 and the text width. A click
        // past it counts as empty space.
        const int labelRight = r.left() + kStateWidth + iconSize().width() + 8 + fontMetrics().horizontalAdvance(item->text(0));
        setCurrentItem(item);
        if (pos.x() <= labelRight) {
            BuildItemMenu(item, menu);
            target = item;
        } else {
            BuildSelectionMenu(menu);
        }
    } else {
        clearSelection(); // a click on no item selects none
        BuildSelectionMenu(menu);
    }
    e->accept();
    if (menu.isEmpty())
        return;
    QAction* chosen = menu.exec(e->globalPos());
    // Selection-menu commands get a null item; only the item menu passes its item.
    if (chosen)
        RunCommand(chosen->data().toInt(), target);
}

void CShellTreeCtrl::keyPressEvent(QKeyEvent* e)
{
    // F5 reloads only an expanded current item. The key still goes on to the base tree.
    if (e->key() == Qt::Key_F5) {
        HTREEITEM item = currentItem();
        if (item && item->isExpanded()) {
            m_hRefreshItem = item;
            Refresh();
        }
    }
    CAnimTreeCtrl::keyPressEvent(e);
}

std::string CShellTreeCtrl::AskImportPath()
{
    QFileDialog dlg(this, QString::fromStdString(Text(4903, "Import Selection")));
    dlg.setNameFilters({QString::fromStdString(Text(4913, "ZBack selection files (*.rpr)")),
                        QString::fromStdString(Text(4914, "All files (*)"))});
    dlg.setDefaultSuffix("rpr");
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
    // Cancelling, or choosing nothing, returns an empty path, which the caller ignores.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return {};
    return dlg.selectedFiles().first().toStdString();
}

std::string CShellTreeCtrl::AskExportPath()
{
    QFileDialog dlg(this, QString::fromStdString(Text(4904, "Export Selection")));
    dlg.setNameFilters({QString::fromStdString(Text(4913, "ZBack selection files (*.rpr)")),
                        QString::fromStdString(Text(4914, "All files (*)"))});
    dlg.setDefaultSuffix("rpr");
    dlg.setAcceptMode(QFileDialog::AcceptSave); // asks before overwriting
    dlg.setFileMode(QFileDialog::AnyFile);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return {};
    return dlg.selectedFiles().first().toStdString();
}
