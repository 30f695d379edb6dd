// The agents that fill the local file tree, and the enumerator that holds
// them.
//
// The tree shows one root item (the computer) with three kinds of branches
// below it: the Desktop folder, the Documents folder and the mounted volumes
// ("/" first). Each branch is filled by its agent; every tree item carries a
// record naming its path and its agent, so each operation on an item goes to
// the agent that made it.
//
// Items are plain paths. A folder's children are read with one directory
// listing: folders first, then files, each group by name without regard to
// case. Entries whose name begins with '.' are hidden unless the setting
// "Show Hidden" (Software\Norvale\Scanvel\FileTree, a number, 0 by default)
// says otherwise. Links to folders are not listed (the tree never follows
// them, so a link loop cannot make it endless); links to files are listed
// like the files.
#pragma once

#include "selection/lazytreectrl.h"

#include <string>
#include <vector>

class CShellAgent;
class CShellTreeCtrl;

// The record of one tree item.
struct CShellItemData {
    std::string m_strPath; // absolute, without trailing '/' ("/" itself stays); empty for the root item
    int m_nFlags = 0;      // bit 0: list files too; bit 1: list hidden entries; children inherit bits 0 to 3
    bool m_bFolder = false;
    CShellAgent* m_pAgent = nullptr; // not owned
};

// A tree item with its record; deleting the item deletes the record.
class CShellTreeItem : public QTreeWidgetItem
{
public:
    static constexpr int kType = QTreeWidgetItem::UserType + 1;
    CShellTreeItem() : QTreeWidgetItem(kType) {}
    CShellItemData m_data;
};

// The path without trailing '/' ("/" itself stays).
std::string WithoutTrailingSlash(std::string path);

// The record of an item; null for TVI_ROOT, the placeholder and null.
CShellItemData* GetShellItemData(HTREEITEM hItem);

// Where the settings of the file tree live.
inline constexpr const char* kFileTreeSettingsKey = "Software\\Norvale\\Scanvel\\FileTree";
// The "Show Hidden" setting (false when unset).
bool FileTreeShowsHidden();

class CShellAgent
{
public:
    virtual ~CShellAgent() = default;

    // Inserts the agent's branch as the last child(ren) of hParent.
    virtual bool InsertRootItem(CShellTreeCtrl* pTree, HTREEITEM hParent) = 0;
    // Inserts the item's children.
    virtual bool ExpandItem(CShellTreeCtrl* pTree, HTREEITEM hItem) = 0;
    // The item's name as a component of a path in a selection file.
    virtual bool GetItemName(CShellTreeCtrl* pTree, HTREEITEM hItem, std::string& strName) = 0;
    // The name of a checked item and its kind: 'D' folder, 'F' file (its
    // GetItemName by default).
    virtual bool GetItemEntry(CShellTreeCtrl* pTree, HTREEITEM hItem, std::string& strName, char& chKind);
    // The item's path on disk, folders with a trailing '/'.
    virtual bool GetItemPath(CShellTreeCtrl* pTree, HTREEITEM hItem, std::string& strPath);
    virtual const char* GetAgentName() const = 0;
    // Items that stand for something on disk (they have the item menu).
    virtual bool IsShellItem(CShellTreeCtrl*, HTREEITEM) { return true; }
    virtual bool IsItemCheckable(CShellTreeCtrl*, HTREEITEM) { return true; }

    // The listing of one folder item into its children (folders first, then
    // files, each by name); how many children were inserted, -1 when the
    // folder cannot be read.
    static int FillFolderItem(CShellTreeCtrl* pTree, HTREEITEM hItem);
    // A new child record (not inserted).
    static CShellTreeItem* MakeItem(const std::string& path, const std::string& text, bool bFolder, int nFlags,
                                    CShellAgent* pAgent);

protected:
    // Fails like every agent operation on an item without record or agent.
    static CShellItemData* CheckedData(CShellTreeCtrl* pTree, HTREEITEM hItem);
    bool m_bInitialized = false;
};

// The Desktop folder ("Desktop:" in selection files).
class CDesktopAgent : public CShellAgent
{
public:
    // The folder; empty means the desktop's own (QStandardPaths). Fails when
    // the folder does not exist.
    virtual bool Init(const std::string& strPath = std::string());
    bool InsertRootItem(CShellTreeCtrl* pTree, HTREEITEM hParent) override;
    bool ExpandItem(CShellTreeCtrl* pTree, HTREEITEM hItem) override;
    bool GetItemName(CShellTreeCtrl* pTree, HTREEITEM hItem, std::string& strName) override;
    const char* GetAgentName() const override { return "Desktop"; }
    bool IsItemCheckable(CShellTreeCtrl*, HTREEITEM hItem) override;

    const std::string& GetPath() const { return m_strPath; }

protected:
    bool InitFrom(const std::string& strPath);
    std::string m_strPath;
    std::string m_strDisplayName;
};

// The Documents folder ("MyDocuments:" in selection files).
class CMyDocumentsAgent : public CDesktopAgent
{
public:
    bool Init(const std::string& strPath = std::string()) override;
    const char* GetAgentName() const override { return "MyDocuments"; }
};

// The mounted volumes and everything below them. A volume is named by its
// mount point in selection files, so a path there is simply absolute.
class CRegularFileAgent : public CShellAgent
{
public:
    // The volumes to show; without a call, the mounted volumes of the system
    // (no pseudo file systems), "/" first.
    void SetVolumes(std::vector<std::string> volumes);
    static std::vector<std::string> MountedVolumes();

    bool InsertRootItem(CShellTreeCtrl* pTree, HTREEITEM hParent) override;
    bool ExpandItem(CShellTreeCtrl* pTree, HTREEITEM hItem) override;
    bool GetItemName(CShellTreeCtrl* pTree, HTREEITEM hItem, std::string& strName) override;
    const char* GetAgentName() const override { return "RegularFile"; }
    bool IsShellItem(CShellTreeCtrl* pTree, HTREEITEM hItem) override;
    bool IsItemCheckable(CShellTreeCtrl*, HTREEITEM hItem) override;

private:
    bool m_bVolumesSet = false;
    std::vector<std::string> m_volumes;
};

// The agents of one tree. The Select Video File dialog registers its three
// agents in the order Desktop, Documents, volumes.
class CTreeEnumerator
{
public:
    // The enumerator of the process.
    static CTreeEnumerator& Instance();

    void RegisterAgent(CShellAgent* pAgent);
    void RemoveAllAgents();
    const std::vector<CShellAgent*>& GetAgents() const { return m_arrAgents; }

    // Builds the top of the tree: the root item and each agent's branch.
    bool Populate(CShellTreeCtrl* pTree);

    bool ExpandItem(CShellTreeCtrl* pTree, HTREEITEM hItem);
    bool IsItemCheckable(CShellTreeCtrl* pTree, HTREEITEM hItem);
    bool IsShellItem(CShellTreeCtrl* pTree, HTREEITEM hItem);
    const char* GetAgentName(CShellTreeCtrl* pTree, HTREEITEM hItem);
    bool GetItemName(CShellTreeCtrl* pTree, HTREEITEM hItem, std::string& strName);
    bool GetItemEntry(CShellTreeCtrl* pTree, HTREEITEM hItem, std::string& strName, char& chKind);
    bool GetItemPath(CShellTreeCtrl* pTree, HTREEITEM hItem, std::string& strPath);

private:
    std::vector<CShellAgent*> m_arrAgents; // not owned
    CShellAgent* m_pRootAgent = nullptr;
};
