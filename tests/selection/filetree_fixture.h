// A file tree over a temporary folder: the Desktop, Documents and volume
// branches point into it, and files are made on demand.
#pragma once

#include "selection/filetreectrl.h"
#include "tests/platform/ui/uitestapp.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// A tree that notes every folder it fills.
class RecordingTree : public CShellTreeCtrl
{
public:
    // The path of every item handed to ExpandItem, in order; a test checks it to learn which
    // folders were opened.
    std::vector<std::string> m_filled;
    // Counts of the three loading callbacks; each override counts and then calls the base, so
    // behaviour is unchanged.
    int m_nSteps = 0, m_nBegin = 0, m_nEnd = 0;
    // What the file dialogs of Import and Export answer.
    std::string m_strAnswer;
    using CShellTreeCtrl::CanReloadItem;

protected:
    void OnBeginLoading(HTREEITEM h) override
    {
        ++m_nBegin;
        CShellTreeCtrl::OnBeginLoading(h);
    }
    void OnLoadingStep(bool tick, int total, int pos) override
    {
        ++m_nSteps;
        CShellTreeCtrl::OnLoadingStep(tick, total, pos);
    }
    void OnEndLoading() override
    {
        ++m_nEnd;
        CShellTreeCtrl::OnEndLoading();
    }
    // Both file dialogs are replaced by m_strAnswer, so Import and Export run without a modal
    // window.
    std::string AskImportPath() override { return m_strAnswer; }
    std::string AskExportPath() override { return m_strAnswer; }

    // Items without shell data pass through unrecorded.
    bool ExpandItem(HTREEITEM hItem) override
    {
        if (const CShellItemData* d = GetShellItemData(hItem))
            m_filled.push_back(d->m_strPath);
        return CShellTreeCtrl::ExpandItem(hItem);
    }
};

class FileTreeFixture
{
public:
    FileTreeFixture()
    {
        // Makes sure an application object exists before any widget is built.
        TestApp();
        // Symlinks are resolved, so paths built here compare equal to the resolved paths the tree
        // reports, even when the temporary folder is reached through a link.
        base = QDir(dir.path()).canonicalPath().toStdString();
    }

    // An empty rel gives the base folder itself.
    std::string Path(const std::string& rel) const { return rel.empty() ? base : base + "/" + rel; }

    void MakeDir(const std::string& rel) const { ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Path(rel)))); }
    void MakeFile(const std::string& rel, const std::string& content = "x") const
    {
        const std::string p = Path(rel);
        // Creates the parent folders first; base is absolute, so rfind always finds a '/'.
        QDir().mkpath(QString::fromStdString(p.substr(0, p.rfind('/'))));
        QFile f(QString::fromStdString(p));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << p;
        f.write(content.data(), static_cast<qint64>(content.size()));
    }

    // Desktop at <tmp>/desk, Documents at <tmp>/docs, one volume <tmp>/vol
    // (or the given ones).
    RecordingTree& Build(std::vector<std::string> volumes = {})
    {
        // The three roots are made even when a test leaves them empty, so each agent gets an
        // existing folder.
        MakeDir("desk");
        MakeDir("docs");
        MakeDir("vol");
        if (volumes.empty())
            volumes = {Path("vol")};
        desktop.Init(Path("desk"));
        documents.Init(Path("docs"));
        regular.SetVolumes(volumes);
        // Clearing first keeps a second Build from registering the agents twice.
        enumerator.RemoveAllAgents();
        enumerator.RegisterAgent(&desktop);
        enumerator.RegisterAgent(&documents);
        enumerator.RegisterAgent(&regular);
        // The new tree replaces any earlier one and points at the enumerator, which lives in this
        // fixture.
        tree = std::make_unique<RecordingTree>();
        tree->SetEnumerator(&enumerator);
        tree->SetFileFilter("*.avi\t*.ikd\t*.kd3", 0);
        tree->resize(400, 500);
        tree->Populate();
        return *tree;
    }

    // The first volume.
    HTREEITEM Vol() const
    {
        // Volumes are the root children without a check box (TREE_STATE_NOCHECK); null when there
        // are none.
        HTREEITEM root = tree->GetRootItem();
        for (int i = 0; root && i < root->childCount(); ++i)
            if (CAsyncTreeCtrl::GetItemState(root->child(i)) == TREE_STATE_NOCHECK)
                return root->child(i);
        return nullptr;
    }

    // The item reached through the texts of a '/'-separated path from the
    // children of `from` (the root item when null), expanding as an operator
    // would.
    HTREEITEM Item(const std::string& texts, HTREEITEM from = nullptr, bool expandLast = false)
    {
        // Each '/'-separated text in turn: expand the current item (not the root) so its children
        // load, then take the child whose text matches exactly. For "desk/clips" that is desk,
        // then clips. A missing text yields null.
        HTREEITEM item = from ? from : tree->GetRootItem();
        size_t pos = 0;
        // The <= lets the last text, which has no '/' after it, be handled; pos then passes the
        // end and the loop stops.
        while (item && pos <= texts.size()) {
            size_t slash = texts.find('/', pos);
            if (slash == std::string::npos)
                slash = texts.size();
            const QString want = QString::fromStdString(texts.substr(pos, slash - pos));
            if (!item->isExpanded() && item != tree->GetRootItem())
                item->setExpanded(true);
            HTREEITEM next = nullptr;
            for (int i = 0; i < item->childCount() && !next; ++i)
                if (item->child(i)->text(0) == want)
                    next = item->child(i);
            item = next;
            pos = slash + 1;
        }
        if (item && expandLast)
            item->setExpanded(true);
        return item;
    }

    int State(const std::string& texts, HTREEITEM from = nullptr)
    {
        return CAsyncTreeCtrl::GetItemState(Item(texts, from));
    }

    std::vector<std::string> ChildTexts(HTREEITEM item) const
    {
        std::vector<std::string> out;
        for (int i = 0; item && i < item->childCount(); ++i)
            out.push_back(item->child(i)->text(0).toStdString());
        return out;
    }

    // Members are destroyed in reverse order, so the tree goes first, before the agents and
    // enumerator it uses, and the temporary folder last.
    QTemporaryDir dir;
    std::string base;
    CTreeEnumerator enumerator;
    CDesktopAgent desktop;
    CMyDocumentsAgent documents;
    CRegularFileAgent regular;
    std::unique_ptr<RecordingTree> tree;
};
