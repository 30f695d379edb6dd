/*
 * Fills the file-selection tree from the file system through agents: each CShellTreeItem carries a
 * path, a folder flag, flag bits and the agent that made it. CTreeEnumerator holds the registered
 * agents, builds a top item, lets each agent add its items under it, and then forwards every later
 * per-item query (expand, name, path, checkability) to that item's own agent. Expanding a folder
 * reads its directory, filters and sorts the entries, and inserts child items that inherit the
 * flags and the agent. The Desktop and Documents agents add one folder each; the regular-file
 * agent adds one item per volume.
 */
#include "selection/shellagent.h"

#include "platform/settings/settings.h"
#include "selection/filetreectrl.h"
#include "selection/rprfile.h"
#include "selection/selstrings.h"

#include <QFile>
#include <QScrollBar>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

enum class IconKind { Folder, File, Drive, Desktop, Computer };

// The icons are fetched from one provider on the first call and reused afterwards; a kind not
// listed gets an empty icon.
QIcon TreeIcon(IconKind kind)
{
    static QFileIconProvider provider;
    static const QIcon folder = provider.icon(QFileIconProvider::Folder);
    static const QIcon file = provider.icon(QFileIconProvider::File);
    static const QIcon drive = provider.icon(QFileIconProvider::Drive);
    static const QIcon desktop = provider.icon(QFileIconProvider::Desktop);
    static const QIcon computer = provider.icon(QFileIconProvider::Computer);
    switch (kind) {
    case IconKind::Folder: return folder;
    case IconKind::File: return file;
    case IconKind::Drive: return drive;
    case IconKind::Desktop: return desktop;
    case IconKind::Computer: return computer;
    }
    return {};
}

// stat follows links, so a link to a folder counts as one; an empty path or a failed stat gives
// false.
bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// Strips every trailing '/' but keeps a lone root: "/home//" becomes "/home", "//" becomes "/",
// and "/" stays "/".
std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Only items of CShellTreeItem's type carry shell data; a null item or any other item type gives
// nullptr, which the static_cast below relies on.
CShellItemData* GetShellItemData(HTREEITEM hItem)
{
    if (!hItem || hItem->type() != CShellTreeItem::kType)
        return nullptr;
    return &static_cast<CShellTreeItem*>(hItem)->m_data;
}

// Hidden entries are shown only when the stored "Show Hidden" value can be read and is non-zero; a
// missing value means they stay hidden.
bool FileTreeShowsHidden()
{
    uint32_t v = 0;
    return Settings::QueryDword(HKEY_CURRENT_USER, kFileTreeSettingsKey, "Show Hidden", v) == ERROR_SUCCESS && v != 0;
}

// Refuses a missing tree or item, the tree's invisible root and items without an agent, so the
// agent methods below work only on items an agent created.
CShellItemData* CShellAgent::CheckedData(CShellTreeCtrl* pTree, HTREEITEM hItem)
{
    if (!pTree || !hItem || hItem == pTree->invisibleRootItem())
        return nullptr;
    CShellItemData* d = GetShellItemData(hItem);
    return d && d->m_pAgent ? d : nullptr;
}

// Folders get a trailing '/' so that callers can tell them from files: folder "/home/a" yields
// "/home/a/", while file "/home/a/x" stays as is. An empty path, as on the Computer item, gives
// false.
bool CShellAgent::GetItemPath(CShellTreeCtrl* pTree, HTREEITEM hItem, std::string& strPath)
{
    CShellItemData* d = CheckedData(pTree, hItem);
    if (!d || d->m_strPath.empty())
        return false;
    strPath = d->m_strPath;
    if (d->m_bFolder && strPath.back() != '/')
        strPath += '/';
    return true;
}

// The name comes from the agent's own GetItemName; the kind is 'D' for a folder and 'F' for
// anything else.
bool CShellAgent::GetItemEntry(CShellTreeCtrl* pTree, HTREEITEM hItem, std::string& strName, char& chKind)
{
    CShellItemData* d = CheckedData(pTree, hItem);
    if (!d || !GetItemName(pTree, hItem, strName))
        return false;
    chKind = d->m_bFolder ? 'D' : 'F';
    return true;
}

CShellTreeItem* CShellAgent::MakeItem(const std::string& path, const std::string& text, bool bFolder, int nFlags,
                                      CShellAgent* pAgent)
{
    // The text may be empty here; FillFolderItem sets the decoded name right after. Every item
    // starts unchecked, and callers change the icon or state afterwards where needed.
    auto* item = new CShellTreeItem;
    item->m_data.m_strPath = path;
    item->m_data.m_bFolder = bFolder;
    item->m_data.m_nFlags = nFlags;
    item->m_data.m_pAgent = pAgent;
    item->setText(0, QString::fromStdString(text));
    item->setIcon(0, TreeIcon(bFolder ? IconKind::Folder : IconKind::File));
    item->setData(0, CAsyncTreeCtrl::kStateRole, TREE_STATE_UNCHECKED);
    // Every folder starts with an expand button; the first expansion tells.
    item->setChildIndicatorPolicy(bFolder ? QTreeWidgetItem::ShowIndicator : QTreeWidgetItem::DontShowIndicator);
    return item;
}

// Returns the number of children inserted, or -1 when the item is not an agent's folder, has no
// path, is the tree's root item, or its directory cannot be opened. Flag 1 admits files and flag 2
// admits hidden entries (names starting with '.').
int CShellAgent::FillFolderItem(CShellTreeCtrl* pTree, HTREEITEM hItem)
{
    CShellItemData* d = CheckedData(pTree, hItem);
    if (!d || !d->m_bFolder || d->m_strPath.empty() || hItem == pTree->GetRootItem())
        return -1;
    // Progress starts at 0 of 0, grows by one for each entry kept, and ends at 1 of 1 once the
    // children are inserted.
    pTree->SetLoadProgress(0, 0);
    DIR* dir = ::opendir(d->m_strPath.c_str());
    if (!dir)
        return -1;
    const int fd = ::dirfd(dir);
    const bool withFiles = (d->m_nFlags & 1) != 0;
    const bool withHidden = (d->m_nFlags & 2) != 0;
    struct Entry {
        std::string name;
        QString text;
        bool folder;
    };
    std::vector<Entry> entries;
    while (const dirent* de = ::readdir(dir)) {
        pTree->KeepIndicatorAlive();
        const char* name = de->d_name;
        if (!std::strcmp(name, ".") || !std::strcmp(name, ".."))
            continue;
        if (name[0] == '.' && !withHidden)
            continue;
        unsigned char type = de->d_type;
        struct stat st {};
        // When the file system does not report the type, an lstat-style fstatat through the
        // directory's fd decides it; the entry is skipped if that call fails.
        if (type == DT_UNKNOWN) {
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
        }
        bool folder = false;
        if (type == DT_DIR)
            folder = true;
        else if (type == DT_LNK) {
            // A link to a file is shown as the file; folder links are never followed.
            if (::fstatat(fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode))
                continue;
        } else if (type != DT_REG)
            continue;
        // Folders are always kept; files only when flag 1 is set and the tree does not exclude the
        // name.
        if (!folder && (!withFiles || pTree->IsFileExcluded(name)))
            continue;
        // The raw byte name is kept for the child's path and as a tiebreak; the text is decoded
        // with the local file-name encoding for display.
        entries.push_back({name, QFile::decodeName(name), folder});
        pTree->StepLoadProgress(1);
    }
    ::closedir(dir);

    // Folders come first, then entries ordered case-insensitively by their displayed text. Texts
    // equal but for case fall back to a byte comparison, so "B" sorts before "b" and the order is
    // total.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.folder != b.folder)
            return a.folder;
        const int c = a.text.compare(b.text, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.name < b.name;
    });
    QList<QTreeWidgetItem*> children;
    children.reserve(static_cast<qsizetype>(entries.size()));
    // Children inherit the low four flag bits, so the files and hidden choices hold all the way
    // down.
    const int childFlags = d->m_nFlags & 0xF;
    for (const Entry& e : entries) {
        CShellTreeItem* item = MakeItem(RprJoin(d->m_strPath, e.name), std::string(), e.folder, childFlags, d->m_pAgent);
        item->setText(0, e.text);
        if (e.name[0] == '.') // hidden entries (shown by the setting) look faded
            item->setForeground(0, pTree->palette().brush(QPalette::Disabled, QPalette::Text));
        children.push_back(item);
    }
    // All children are inserted with one call, in sorted order.
    pTree->InsertChildItems(hItem, children);
    pTree->SetLoadProgress(1, 1);
    return static_cast<int>(entries.size());
}

// The Desktop and Documents branches.

bool CDesktopAgent::InitFrom(const std::string& strPath)
{
    // Cleared first, so after a failed call InsertRootItem adds nothing, even if an earlier call
    // succeeded.
    m_bInitialized = false;
    const std::string path = WithoutTrailingSlash(strPath);
    if (!IsDirectory(path))
        return false;
    m_strPath = path;
    // The label is the folder's last component; for "/" that is empty, so the path itself is
    // shown.
    m_strDisplayName = QFileInfo(QString::fromStdString(path)).fileName().toStdString();
    if (m_strDisplayName.empty())
        m_strDisplayName = path;
    m_bInitialized = true;
    return true;
}

bool CDesktopAgent::Init(const std::string& strPath)
{
    // An explicit path is used first; otherwise the platform's desktop folder is used, and Init
    // fails if that is empty or not a folder.
    if (!strPath.empty())
        return InitFrom(strPath);
    return InitFrom(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString());
}

bool CMyDocumentsAgent::Init(const std::string& strPath)
{
    if (!strPath.empty())
        return InitFrom(strPath);
    return InitFrom(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString());
}

bool CDesktopAgent::InsertRootItem(CShellTreeCtrl* pTree, HTREEITEM hParent)
{
    if (!m_bInitialized || !pTree || !hParent)
        return false;
    // The flags are 3 (files and hidden entries) or 1 (files only), read from the setting when the
    // item is inserted; a later change of the setting only reaches items inserted after it.
    CShellTreeItem* item = MakeItem(m_strPath, m_strDisplayName, true, FileTreeShowsHidden() ? 3 : 1, this);
    item->setIcon(0, TreeIcon(IconKind::Desktop));
    hParent->addChild(item);
    return true;
}

bool CDesktopAgent::ExpandItem(CShellTreeCtrl* pTree, HTREEITEM hItem)
{
    return FillFolderItem(pTree, hItem) >= 0;
}

bool CDesktopAgent::GetItemName(CShellTreeCtrl* pTree, HTREEITEM hItem, std::string& strName)
{
    if (!CheckedData(pTree, hItem))
        return false;
    // The branch's own item at level 1 is named by the agent name followed by a colon; deeper
    // items by their text.
    strName = CAsyncTreeCtrl::GetItemLevel(hItem) == 1 ? std::string(GetAgentName()) + ":"
                                                       : CAsyncTreeCtrl::GetItemText(hItem);
    return true;
}

bool CDesktopAgent::IsItemCheckable(CShellTreeCtrl*, HTREEITEM hItem)
{
    return CAsyncTreeCtrl::GetItemLevel(hItem) >= 1;
}

// The volumes.

void CRegularFileAgent::SetVolumes(std::vector<std::string> volumes)
{
    // A list given here replaces detection for good: InsertRootItem uses it instead of
    // MountedVolumes, even when it is empty.
    m_volumes.clear();
    for (std::string& v : volumes)
        m_volumes.push_back(WithoutTrailingSlash(std::move(v)));
    m_bVolumesSet = true;
}

// Lists the mount points to browse. Pseudo file systems are dropped by type, and mounts at or
// below the system folders by path; duplicates and roots that are not folders are dropped too. "/"
// is added when it is missing.
std::vector<std::string> CRegularFileAgent::MountedVolumes()
{
    static const char* const kPseudo[] = {
        "proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "securityfs", "debugfs", "tracefs",
        "configfs", "fusectl", "mqueue", "pstore", "bpf", "hugetlbfs", "autofs", "binfmt_misc", "efivarfs",
        "rpc_pipefs", "nsfs", "ramfs", "squashfs", "selinuxfs", "fuse.gvfsd-fuse", "fuse.portal"};
    static const char* const kSystemFolders[] = {"/proc", "/sys", "/dev", "/run", "/snap"};
    std::vector<std::string> out;
    for (const QStorageInfo& si : QStorageInfo::mountedVolumes()) {
        if (!si.isValid() || !si.isReady())
            continue;
        const std::string type = si.fileSystemType().toStdString();
        if (std::any_of(std::begin(kPseudo), std::end(kPseudo), [&](const char* p) { return type == p; }))
            continue;
        const std::string root = WithoutTrailingSlash(si.rootPath().toStdString());
        if (root.empty() || root[0] != '/' || !IsDirectory(root))
            continue; // also files mounted over files
        bool system = false;
        for (const char* s : kSystemFolders) {
            const size_t n = std::strlen(s);
            // Matches whole path components: "/run" and "/run/media" count as system folders,
            // "/running" does not.
            if (root.compare(0, n, s) == 0 && (root.size() == n || root[n] == '/'))
                system = true;
        }
        if (!system && std::find(out.begin(), out.end(), root) == out.end())
            out.push_back(root);
    }
    if (std::find(out.begin(), out.end(), "/") == out.end())
        out.push_back("/");
    std::sort(out.begin(), out.end()); // "/" sorts first
    return out;
}

bool CRegularFileAgent::InsertRootItem(CShellTreeCtrl* pTree, HTREEITEM hParent)
{
    if (!pTree || !hParent)
        return false;
    const int flags = FileTreeShowsHidden() ? 3 : 1;
    // Volumes are read again at each insertion unless SetVolumes fixed the list; a listed volume
    // that is no longer a folder is skipped.
    const std::vector<std::string> volumes = m_bVolumesSet ? m_volumes : MountedVolumes();
    for (const std::string& v : volumes) {
        if (!IsDirectory(v))
            continue;
        CShellTreeItem* item = MakeItem(v, v, true, flags, this);
        item->setIcon(0, TreeIcon(IconKind::Drive));
        // Volume items carry no check box, and IsItemCheckable also refuses level 1.
        item->setData(0, CAsyncTreeCtrl::kStateRole, TREE_STATE_NOCHECK);
        hParent->addChild(item);
    }
    pTree->SetLoadProgress(1, 1);
    return true;
}

bool CRegularFileAgent::ExpandItem(CShellTreeCtrl* pTree, HTREEITEM hItem)
{
    const int n = FillFolderItem(pTree, hItem);
    if (n < 0)
        return false;
    // An empty volume keeps its expand button (a medium may come); an empty
    // folder loses it.
    return n > 0 || CAsyncTreeCtrl::GetItemLevel(hItem) > 1;
}

bool CRegularFileAgent::GetItemName(CShellTreeCtrl* pTree, HTREEITEM hItem, std::string& strName)
{
    CShellItemData* d = CheckedData(pTree, hItem);
    if (!d || d->m_strPath.empty())
        return false;
    // A volume is named by its mount point, anything below by its own name.
    strName = CAsyncTreeCtrl::GetItemLevel(hItem) == 1 ? d->m_strPath : CAsyncTreeCtrl::GetItemText(hItem);
    return true;
}

bool CRegularFileAgent::IsShellItem(CShellTreeCtrl*, HTREEITEM hItem)
{
    return CAsyncTreeCtrl::GetItemLevel(hItem) >= 1;
}

bool CRegularFileAgent::IsItemCheckable(CShellTreeCtrl*, HTREEITEM hItem)
{
    return CAsyncTreeCtrl::GetItemLevel(hItem) >= 2;
}

// The enumerator.

CTreeEnumerator& CTreeEnumerator::Instance()
{
    // One enumerator for the whole process, created on first use.
    static CTreeEnumerator enumerator;
    return enumerator;
}

void CTreeEnumerator::RegisterAgent(CShellAgent* pAgent)
{
    if (!pAgent)
        return;
    m_arrAgents.push_back(pAgent);
    // The agent named "RegularFile" becomes the root agent; registering another agent with that
    // name replaces it, while both stay in the list.
    if (!std::strcmp(pAgent->GetAgentName(), "RegularFile"))
        m_pRootAgent = pAgent;
}

void CTreeEnumerator::RemoveAllAgents()
{
    // Forgets the agents without deleting them; Populate fails until a "RegularFile" agent is
    // registered again.
    m_arrAgents.clear();
    m_pRootAgent = nullptr;
}

bool CTreeEnumerator::Populate(CShellTreeCtrl* pTree)
{
    // Fails without a root agent, because the top item is made with it. The tree is cleared and
    // rebuilt: a "Computer" item with an empty path, which GetItemPath and FillFolderItem refuse,
    // under which each agent inserts its items in registration order.
    if (!pTree || !m_pRootAgent)
        return false;
    pTree->clear();
    std::string text = SelLoadString(4907);
    if (text.empty())
        text = "Computer";
    CShellTreeItem* root = CShellAgent::MakeItem(std::string(), text, true, 0, m_pRootAgent);
    root->setIcon(0, TreeIcon(IconKind::Computer));
    root->setData(0, CAsyncTreeCtrl::kStateRole, TREE_STATE_NOCHECK);
    pTree->addTopLevelItem(root);
    for (CShellAgent* a : m_arrAgents)
        a->InsertRootItem(pTree, root);
    // The top item is opened at once, so the volumes and branches show without a click.
    pTree->SetExpandedQuiet(root, true);
    pTree->horizontalScrollBar()->setValue(0);
    return true;
}

// Each forwarder below looks up the item's data and calls the same method on the agent that made
// the item. It returns fail for a missing tree or data, an item without an agent, or the invisible
// root.
#define FORWARD(call, fail)                                                                                            \
    CShellItemData* d = GetShellItemData(hItem);                                                                       \
    if (!pTree || !d || !d->m_pAgent || hItem == pTree->invisibleRootItem())                                           \
        return fail;                                                                                                   \
    return d->m_pAgent->call

bool CTreeEnumerator::ExpandItem(CShellTreeCtrl* pTree, HTREEITEM hItem)
{
    FORWARD(ExpandItem(pTree, hItem), false);
}

bool CTreeEnumerator::IsItemCheckable(CShellTreeCtrl* pTree, HTREEITEM hItem)
{
    FORWARD(IsItemCheckable(pTree, hItem), false);
}

bool CTreeEnumerator::IsShellItem(CShellTreeCtrl* pTree, HTREEITEM hItem)
{
    FORWARD(IsShellItem(pTree, hItem), false);
}

const char* CTreeEnumerator::GetAgentName(CShellTreeCtrl* pTree, HTREEITEM hItem)
{
    // Gives an empty string when the item has no agent.
    FORWARD(GetAgentName(), "");
}

bool CTreeEnumerator::GetItemName(CShellTreeCtrl* pTree, HTREEITEM hItem, std::string& strName)
{
    FORWARD(GetItemName(pTree, hItem, strName), false);
}

bool CTreeEnumerator::GetItemEntry(CShellTreeCtrl* pTree, HTREEITEM hItem, std::string& strName, char& chKind)
{
    FORWARD(GetItemEntry(pTree, hItem, strName, chKind), false);
}

bool CTreeEnumerator::GetItemPath(CShellTreeCtrl* pTree, HTREEITEM hItem, std::string& strPath)
{
    FORWARD(GetItemPath(pTree, hItem, strPath), false);
}

#undef FORWARD
