// The count thread and the Select Video File dialog: counts and their
// message, a count cut short never reported done, OK during a count, the
// state file, folder links, agreement with find(1).
#include "filetree_fixture.h"

#include "platform/ui/dialog.h"
#include "selection/selectvideofiledlg.h"
#include "tests/support/screenshot.h"

#include <QCheckBox>
#include <QLabel>
#include <QProcess>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

// Receives the count messages.
class CountReceiver : public CDialog
{
public:
    // Every selection-count message from the tree lands here, whose wParam and lParam are stored
    // as one pair and counted. A test can then poll for an exact pair: checking a folder whose
    // subtree yields 1 folder and 5 files arrives as (1, 5).
    CountReceiver()
    {
        SetMessageHandler(CShellTreeCtrl::WM_SELECTION_COUNT, [this](WPARAM w, LPARAM l) -> LRESULT {
            last = {static_cast<int>(w), static_cast<int>(l)};
            ++messages;
            return 0;
        });
    }
    // Detaches the handler while the members that its lambda writes to still exist.
    ~CountReceiver() override { DetachMessages(); }
    // Starts at (-1, -1), which no count can produce, so a poll cannot match before the first
    // message arrives.
    std::pair<int, int> last{-1, -1};
    int messages = 0;
};

// Holds the count thread before each directory entry until released (or
// until the thread is told to stop, or 20 s pass).
class CountGate
{
public:
    // Installs a process-wide hook that the count thread calls before each directory entry. The
    // hook marks the gate as reached, then sleeps in 2 ms steps until Open(), a nonzero stop flag
    // or a 20 s deadline. Watching the stop flag lets a tree that is being destroyed end its held
    // thread without waiting out the deadline.
    CountGate()
    {
        CShellTreeCtrl::SetCountEntryHook([this](const std::atomic<int>& stop) {
            m_waiting = true;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!m_open.load() && stop.load() == 0 && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
    }
    // Removing the hook lets later trees count unhindered; the gate is declared before the tree,
    // so it is destroyed after the tree's thread has ended.
    ~CountGate() { CShellTreeCtrl::SetCountEntryHook(nullptr); }
    void Open() { m_open = true; }
    bool Waiting() const { return m_waiting.load(); }

private:
    // Both flags are atomic because the count thread reads and writes them while the test thread
    // calls Open and Waiting.
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_waiting{false};
};

// 3 recordings in a folder and 2 in its subfolder, among other files.
void MakeFiveClips(FileTreeFixture& f, const std::string& folder = "desk/clips")
{
    // Under the fixture's filter "*.avi\t*.ikd\t*.kd3", which matches regardless of case, 5 of
    // these 7 names count: a.avi, b.ikd and c.kd3 in the folder, d.avi and e.AVI in sub. notes.txt
    // and f.jpg do not.
    for (const char* name : {"/a.avi", "/b.ikd", "/c.kd3", "/notes.txt", "/sub/d.avi", "/sub/e.AVI", "/sub/f.jpg"})
        f.MakeFile(folder + name);
}

// A click on one of the dialog's buttons.
void Press(CDialog& dlg, int id)
{
    // The id goes into the failure message, so a missing button is named.
    auto* b = dlg.GetDlgItemAs<QAbstractButton>(id);
    ASSERT_NE(b, nullptr) << id;
    b->click();
}

// Pumps events for up to 10 s until GetCounts reports a finished count, filling whichever
// out-pointers are given; false means the count never finished in time.
bool CountDone(CShellTreeCtrl& tree, int* files = nullptr, int* folders = nullptr)
{
    return PumpUntil([&] { return tree.GetCounts(files, folders); }, 10000);
}

} // namespace

TEST(FileTreeCount, ThreePlusTwoFilesGiveFive)
{
    FileTreeFixture f;
    MakeFiveClips(f);
    // A second folder with the same five recordings; checking it later must add 5 files.
    MakeFiveClips(f, "desk/more");
    f.Build();
    CountReceiver owner;
    f.tree->Init(CSelectVideoFileDlg::IDB_TREE_STATES, &owner);
    f.tree->ClickItemState(f.Item("desk/clips"));
    int files = 0, folders = 0;
    ASSERT_TRUE(CountDone(*f.tree, &files, &folders));
    EXPECT_EQ(files, 5);
    EXPECT_EQ(folders, 1) << "a single top folder is not counted itself";
    // The message reaches the owner through the event loop, so it is polled for rather than
    // checked at once.
    ASSERT_TRUE(PumpUntil([&] { return owner.last == std::make_pair(1, 5); }));
    std::vector<std::string> list;
    // The list runs folder by folder, each folder's files by name, before its subfolder's files.
    EXPECT_EQ(f.tree->GetSelectedFiles(list), 5);
    EXPECT_EQ(list, (std::vector<std::string>{f.Path("desk/clips/a.avi"), f.Path("desk/clips/b.ikd"),
                                              f.Path("desk/clips/c.kd3"), f.Path("desk/clips/sub/d.avi"),
                                              f.Path("desk/clips/sub/e.AVI")}));

    // Two checked folders are both counted as folders; a checked file as a file.
    f.tree->ClickItemState(f.Item("desk/more"));
    // 5 + 5 files. With one checked folder only its sub folder counted (1); with two, the tops
    // count too: clips, more and both sub folders make 4.
    ASSERT_TRUE(CountDone(*f.tree, &files, &folders));
    EXPECT_EQ(files, 10);
    EXPECT_EQ(folders, 4);
    f.tree->UnselectAll();
    // A single checked file gives 1 file and no folders, so folder counts come only from checked
    // folders and what lies below them.
    f.tree->ClickItemState(f.Item("desk/more/sub/d.avi"));
    ASSERT_TRUE(CountDone(*f.tree, &files, &folders));
    EXPECT_EQ(files, 1);
    EXPECT_EQ(folders, 0);
    f.tree->UnselectAll();
    // An empty selection still finishes and reports zero files, rather than staying not done.
    ASSERT_TRUE(CountDone(*f.tree, &files, &folders));
    EXPECT_EQ(files, 0);
}

TEST(FileTreeCount, NoPartialListIsReportedDone)
{
    CountGate gate; // outlives the tree and its thread
    FileTreeFixture f;
    MakeFiveClips(f);
    f.MakeFile("desk/zz.avi");
    f.Build();
    CountReceiver owner;
    f.tree->Init(CSelectVideoFileDlg::IDB_TREE_STATES, &owner);
    f.tree->ClickItemState(f.Item("desk/clips"));
    // Waits until the thread is held at its first entry, so the count is surely unfinished for the
    // checks that follow.
    ASSERT_TRUE(PumpUntil([&] { return gate.Waiting(); }));
    int files = -1;
    // While held, GetCounts says not done.
    EXPECT_FALSE(f.tree->GetCounts(&files, nullptr));
    std::vector<std::string> list;
    // Mid-count, GetSelectedFiles gives the checked items themselves, here the folder with a
    // trailing '/'.
    f.tree->GetSelectedFiles(list);
    EXPECT_EQ(list, (std::vector<std::string>{f.Path("desk/clips") + "/"})) << "the checked items, not half a list";
    // What OK hands over while the count runs: the whole list, counted now.
    EXPECT_EQ(f.tree->CollectSelectedFiles().size(), 5u);
    // Releasing the gate lets the held count finish with the same 5 files that the synchronous
    // collection found.
    gate.Open();
    ASSERT_TRUE(CountDone(*f.tree, &files));
    EXPECT_EQ(files, 5);
}

TEST(FileTreeCount, NoFolderLinkIsFollowed)
{
    FileTreeFixture f;
    MakeFiveClips(f);
    f.MakeFile("elsewhere/x.avi");
    // A link to its own parent, which would walk in a circle if followed.
    ASSERT_EQ(::symlink("..", f.Path("desk/clips/sub/loop").c_str()), 0);
    // A folder link into elsewhere; following it would add x.avi a second time.
    ASSERT_EQ(::symlink(f.Path("elsewhere").c_str(), f.Path("desk/clips/away").c_str()), 0);
    // A link to a file counts like the file; this is the sixth of the six files expected.
    ASSERT_EQ(::symlink(f.Path("elsewhere/x.avi").c_str(), f.Path("desk/clips/x-link.avi").c_str()), 0);
    f.Build();
    CountReceiver owner;
    f.tree->Init(CSelectVideoFileDlg::IDB_TREE_STATES, &owner);
    f.tree->ClickItemState(f.Item("desk/clips"));
    int files = 0;
    ASSERT_TRUE(CountDone(*f.tree, &files));
    EXPECT_EQ(files, 6) << "five files and the link to a file; no folder link followed";
}

TEST(SelectVideoFileDlg, OkDuringACountReturnsAllPaths)
{
    CountGate gate; // outlives the dialog's tree and its thread
    FileTreeFixture f;
    MakeFiveClips(f);
    f.MakeDir("vol");
    CSelectVideoFileDlg dlg;
    // The Documents root is given a path that does not exist.
    dlg.SetRoots(f.Path("desk"), f.Path("docs-none"), {f.Path("vol")});
    // The state file's folders do not exist yet; the test's last check shows that OK wrote the
    // file anyway.
    dlg.SetStateFile(f.Path("state/scanvel/tree.rpr"));
    ASSERT_TRUE(dlg.Create());
    CShellTreeCtrl& tree = dlg.GetTree();
    // Child 0 of the root is the Desktop branch.
    tree.ClickItemState(tree.GetRootItem()->child(0)); // the Desktop branch
    ASSERT_TRUE(PumpUntil([&] { return gate.Waiting(); }));
    Press(dlg, IDOK); // OK while the count is held
    std::vector<std::string> files;
    // Despite the held count, OK yields all 5 paths in tree order, a.avi first.
    EXPECT_EQ(dlg.GetSelectedFiles(files), 5);
    EXPECT_EQ(files.front(), f.Path("desk/clips/a.avi"));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(f.Path("state/scanvel/tree.rpr"))));
}

TEST(SelectVideoFileDlg, StateFileAndOptions)
{
    FileTreeFixture f;
    MakeFiveClips(f);
    f.MakeDir("vol");
    const std::string state = f.Path("state/scanvel/tree.rpr");
    // Both dialogs open over the same roots and the same state file, so the second one reads what
    // the first wrote.
    const auto open = [&](CSelectVideoFileDlg& dlg) {
        dlg.SetRoots(f.Path("desk"), std::string(), {f.Path("vol")});
        dlg.SetStateFile(state);
        ASSERT_TRUE(dlg.Create());
    };
    {
        CSelectVideoFileDlg dlg;
        open(dlg);
        // Folders come before files among an item's children, so desk's child 0 is clips, and
        // clips' child 0 is sub.
        HTREEITEM desk = dlg.GetTree().GetRootItem()->child(0);
        desk->setExpanded(true);
        desk->child(0)->setExpanded(true);
        dlg.GetTree().ClickItemState(desk->child(0)->child(0)); // desk/clips/sub
        // Turns the load-selections box off before OK, so OK can be seen copying it into
        // m_bLoadSelections.
        dlg.CheckDlgButton(CSelectVideoFileDlg::IDC_LOAD_SELECTIONS, 0);
        int files = 0;
        ASSERT_TRUE(CountDone(dlg.GetTree(), &files));
        // Only d.avi and e.AVI lie in sub, hence 2.
        ASSERT_TRUE(PumpUntil([&] { return dlg.GetDlgItemText(CSelectVideoFileDlg::IDC_COUNT) == "Total 2 file(s) selected."; }));
        Press(dlg, IDOK);
        // OK copied both options into members: the cleared box as false, and the reset-playlist
        // option as true.
        EXPECT_FALSE(dlg.m_bLoadSelections);
        EXPECT_TRUE(dlg.m_bResetPlaylist);
    }
    // Read after the first dialog is gone; an unreadable file gives an empty string and fails the
    // search below.
    const std::string written = [&] {
        QFile in(QString::fromStdString(state));
        return in.open(QIODevice::ReadOnly) ? in.readAll().toStdString() : std::string();
    }();
    // A state line is kind D, flag 1 for a whole checked folder, and a path relative to the
    // Desktop branch, ended by CR LF.
    EXPECT_NE(written.find("D\t1\tDesktop:/clips/sub\r\n"), std::string::npos) << "written although option 406 was off";
    {
        // Cancel leaves the state file as it was.
        CSelectVideoFileDlg dlg;
        open(dlg);
        CShellTreeCtrl& tree = dlg.GetTree();
        // The state read back checks sub again, now reported as an absolute path with a trailing
        // '/'.
        EXPECT_EQ(tree.GetCheckedPaths(), (std::vector<std::string>{f.Path("desk/clips/sub") + "/"}));
        // Changes the selection before Cancel, so an unchanged file shows that Cancel wrote
        // nothing.
        tree.ClickItemState(tree.GetRootItem()->child(0));
        Press(dlg, IDCANCEL);
        std::vector<std::string> files;
        EXPECT_EQ(dlg.GetSelectedFiles(files), 0);
    }
    QFile in(QString::fromStdString(state));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    // Byte for byte what the first dialog wrote.
    EXPECT_EQ(in.readAll().toStdString(), written);
    {
        // With option 406 off the file is read, then all marks cleared.
        CSelectVideoFileDlg dlg;
        // Set before Create, which is where the state is read and then cleared.
        dlg.m_bLoadSelections = false;
        open(dlg);
        EXPECT_TRUE(dlg.GetTree().GetCheckedPaths().empty());
        EXPECT_FALSE(dlg.IsDlgButtonChecked(CSelectVideoFileDlg::IDC_LOAD_SELECTIONS));
        Press(dlg, IDCANCEL);
    }
}

TEST(SelectVideoFileDlg, ClearRefreshAndPicture)
{
    FileTreeFixture f;
    MakeFiveClips(f, "Desktop/clips");
    f.MakeFile("Desktop/other/o.avi");
    f.MakeFile("Documents/report.kd3");
    f.MakeFile("vol/cam1/2026-12-01/0800.avi");
    f.MakeFile("vol/cam1/2026-12-01/0900.avi");
    f.MakeFile("vol/cam2/1000.ikd");
    CSelectVideoFileDlg dlg;
    dlg.SetRoots(f.Path("Desktop"), f.Path("Documents"), {f.Path("vol")});
    // An empty state-file path.
    dlg.SetStateFile(std::string());
    ASSERT_TRUE(dlg.Create());
    CShellTreeCtrl& tree = dlg.GetTree();
    HTREEITEM root = tree.GetRootItem();
    // The root's children are Desktop, Documents and the volume, at 0, 1 and 2.
    HTREEITEM desk = root->child(0);
    desk->setExpanded(true);
    desk->child(0)->setExpanded(true); // clips
    // clips' child 1 is a.avi, since the folder sub sorts first at 0.
    tree.ClickItemState(desk->child(0)->child(1)); // clips/a.avi
    tree.ClickItemState(desk->child(0)->child(0)); // clips/sub
    HTREEITEM vol = root->child(2);
    vol->setExpanded(true);
    vol->child(0)->setExpanded(true);
    vol->child(0)->child(0)->setExpanded(true);
    // Inside the date folder, child 0 is 0800.avi and child 1 is 0900.avi.
    tree.ClickItemState(vol->child(0)->child(0)->child(1)); // 0900.avi
    // a.avi 1 + sub 2 + 0900.avi 1 = 4.
    ASSERT_TRUE(PumpUntil([&] { return dlg.GetDlgItemText(CSelectVideoFileDlg::IDC_COUNT) == "Total 4 file(s) selected."; }));
    const std::vector<std::string> before = tree.GetCheckedPaths();
    dlg.show();
    Screenshot(&dlg, "select-video-file.png");
    // Refresh reloads the tree but must keep every checked path.
    QTest::mouseClick(dlg.GetDlgItemAs<QAbstractButton>(CSelectVideoFileDlg::IDC_REFRESH), Qt::LeftButton);
    EXPECT_EQ(tree.GetCheckedPaths(), before);
    // Clear empties the marks, and a new count brings the label down to 0.
    QTest::mouseClick(dlg.GetDlgItemAs<QAbstractButton>(CSelectVideoFileDlg::IDC_CLEAR), Qt::LeftButton);
    EXPECT_TRUE(tree.GetCheckedPaths().empty());
    ASSERT_TRUE(PumpUntil([&] { return dlg.GetDlgItemText(CSelectVideoFileDlg::IDC_COUNT) == "Total 0 file(s) selected."; }));
    Press(dlg, IDCANCEL);
}

TEST(FileTreeCount, AgreesWithFind)
{
    FileTreeFixture f;
    // Nested folders, mixed-case names, other files, hidden entries, links.
    for (int d = 0; d < 6; ++d)
        for (int i = 0; i < 7; ++i) {
            // Six folders d0 to d5; the odd ones put their files one level deeper, in inner.
            const std::string folder = "desk/root/d" + std::to_string(d) + (d % 2 ? "/inner" : "");
            // i picks the extension, so each folder gets one file of each kind. Five match the
            // filter (.avi, .AVI, .Kd3, .ikd and .IKD); .txt and .avi.bak do not.
            const char* ext[] = {".avi", ".AVI", ".Kd3", ".ikd", ".txt", ".avi.bak", ".IKD"};
            f.MakeFile(folder + "/c" + std::to_string(i) + ext[i]);
        }
    f.MakeFile("desk/root/.hidden/h.avi");
    f.MakeFile("desk/root/.h.avi");
    f.MakeFile("elsewhere/far.avi");
    // Neither side follows this folder link: find does not follow links by default.
    ASSERT_EQ(::symlink(f.Path("elsewhere").c_str(), f.Path("desk/root/d0/away").c_str()), 0);
    // Both sides count this link to a file; find counts it through -xtype f.
    ASSERT_EQ(::symlink(f.Path("elsewhere/far.avi").c_str(), f.Path("desk/root/d1/near.avi").c_str()), 0);
    f.MakeFile("desk/zz.avi");
    f.Build();
    CountReceiver owner;
    f.tree->Init(CSelectVideoFileDlg::IDB_TREE_STATES, &owner);
    f.tree->ClickItemState(f.Item("desk/root"));
    ASSERT_TRUE(CountDone(*f.tree));
    std::vector<std::string> ours;
    f.tree->GetSelectedFiles(ours);

    QProcess find;
    // -xdev stays on one file system, -iname matches regardless of case, and the grouped -type f /
    // -xtype f takes plain files and links to files.
    find.start("find", {QString::fromStdString(f.Path("desk/root")), "-xdev", "-not", "-path", "*/.*", "(", "-type", "f",
                        "-o", "-xtype", "f", ")", "(", "-iname", "*.avi", "-o", "-iname", "*.ikd", "-o", "-iname",
                        "*.kd3", ")"});
    ASSERT_TRUE(find.waitForFinished(20000));
    std::vector<std::string> theirs;
    for (const QString& line : QString::fromLocal8Bit(find.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        theirs.push_back(line.toStdString());
    // Six folders of 5 recordings, plus near.avi, make 31.
    ASSERT_EQ(theirs.size(), 6u * 5u + 1u);
    // find's output order is not defined, so both lists are sorted before comparing.
    std::sort(theirs.begin(), theirs.end());
    std::vector<std::string> sorted = ours;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, theirs);
    // Ours come folder by folder, each by name.
    EXPECT_EQ(ours.front(), f.Path("desk/root/d0/c0.avi"));
}
