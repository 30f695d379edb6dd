// The lazily filled tree and its agents over a temporary folder: check-state
// propagation, collapsing, the state text, Refresh, the name filter, hidden
// entries, expand buttons, the order of the top level, links.
#include "filetree_fixture.h"

#include "platform/settings/settings.h"
#include "platform/ui/msgbox.h"
#include "skinpainter.h"
#include "uikit/generalutil.h"

#include <QFile>
#include <QImage>
#include <QMenu>
#include <QTest>

#include <unistd.h>

namespace {

// Short aliases keep each expectation row on one line; N is what items without a check box report,
// which the tests below expect of the root item and of volumes.
constexpr int U = TREE_STATE_UNCHECKED, C = TREE_STATE_CHECKED, P = TREE_STATE_PARTIAL, N = TREE_STATE_NOCHECK;

// desk/clips/{a.avi, b.avi, deep/c.avi}, desk/other/d.avi
void MakeClips(FileTreeFixture& f)
{
    // Two folders under desk: clips holds two files and a nested folder, other holds one file, so
    // a click can be checked against both a grandchild and a sibling branch.
    f.MakeFile("desk/clips/a.avi");
    f.MakeFile("desk/clips/b.avi");
    f.MakeFile("desk/clips/deep/c.avi");
    f.MakeFile("desk/other/d.avi");
}

// Walks depth first in child order and lists each checked or partly checked item below item as its
// path from item plus " C" or " P". Unchecked items are not listed but are still walked, so marks
// below them appear. item itself is never listed. For example, a checked a.avi under a partly
// checked clips gives "/clips P" then "/clips/a.avi C".
std::vector<std::string> CheckedTexts(HTREEITEM item)
{
    std::vector<std::string> out;
    // A std::function rather than a plain auto lambda, so the lambda can call itself through the
    // captured reference.
    std::function<void(HTREEITEM, const std::string&)> walk = [&](HTREEITEM it, const std::string& prefix) {
        for (int i = 0; i < it->childCount(); ++i) {
            HTREEITEM c = it->child(i);
            // The prefix starts empty, so every listed path begins with "/".
            const std::string p = prefix + "/" + c->text(0).toStdString();
            const int s = CAsyncTreeCtrl::GetItemState(c);
            if (s == TREE_STATE_CHECKED || s == TREE_STATE_PARTIAL)
                out.push_back(p + (s == TREE_STATE_CHECKED ? " C" : " P"));
            walk(c, p);
        }
    };
    walk(item, "");
    return out;
}

} // namespace

TEST(FileTreeBase, ClicksPropagateDownAndUp)
{
    FileTreeFixture f;
    MakeClips(f);
    f.Build();
    // Each case clicks the listed items in order (paths below the Desktop
    // branch "desk"), then expects these states.
    struct Case {
        std::vector<std::string> clicks;
        int clips, a, b, deep, c, desk;
    };
    // Row four shows both directions: clicking clips checks it and everything below, then clicking
    // deep unchecks deep and c.avi, leaving clips partly checked. desk stays partly checked while
    // other is unchecked; only the last two rows check desk itself.
    const Case cases[] = {
        {{"desk/clips/a.avi"}, P, C, U, U, U, P},
        {{"desk/clips/a.avi", "desk/clips/b.avi", "desk/clips/deep/c.avi"}, C, C, C, C, C, P},
        {{"desk/clips"}, C, C, C, C, C, P},
        {{"desk/clips", "desk/clips/deep"}, P, C, C, U, U, P},
        {{"desk/clips/a.avi", "desk/clips/a.avi"}, U, U, U, U, U, U}, // the last checked child unchecked
        {{"desk/clips/deep/c.avi"}, P, U, U, C, C, P},
        {{"desk"}, C, C, C, C, C, C},
        {{"desk", "desk/other"}, C, C, C, C, C, P},
    };
    for (const Case& c : cases) {
        // Clears every mark so each row starts from an all-unchecked tree instead of the previous
        // row's result.
        f.tree->UnselectAll();
        for (const std::string& click : c.clicks)
            f.tree->ClickItemState(f.Item(click));
        // The last click names the row in any failure message.
        const std::string what = c.clicks.back();
        EXPECT_EQ(f.State("desk/clips/a.avi"), c.a) << what;
        EXPECT_EQ(f.State("desk/clips/b.avi"), c.b) << what;
        EXPECT_EQ(f.State("desk/clips/deep"), c.deep) << what;
        EXPECT_EQ(f.State("desk/clips/deep/c.avi"), c.c) << what;
        EXPECT_EQ(f.State("desk/clips"), c.clips) << what;
        EXPECT_EQ(f.State("desk"), c.desk) << what;
        EXPECT_EQ(CAsyncTreeCtrl::GetItemState(f.tree->GetRootItem()), N) << "the root item never changes";
    }
}

TEST(FileTreeBase, ItemsWithoutCheckBoxIgnoreClicks)
{
    FileTreeFixture f;
    f.MakeFile("vol/x/a.avi");
    f.Build();
    HTREEITEM vol = f.Vol();
    ASSERT_NE(vol, nullptr);
    // Both calls return false because neither the volume nor the root has a check box, and the
    // volume stays at N.
    EXPECT_FALSE(f.tree->ClickItemState(vol));
    EXPECT_FALSE(f.tree->ClickItemState(f.tree->GetRootItem()));
    EXPECT_EQ(CAsyncTreeCtrl::GetItemState(vol), N);
    // The volume's children have check boxes of their own.
    EXPECT_TRUE(f.tree->ClickItemState(f.Item("x", vol)));
    // Checking x checks the file below it, yet the volume above keeps N: propagation upward stops
    // at an item without a check box.
    EXPECT_EQ(f.State("x/a.avi", vol), C);
    EXPECT_EQ(CAsyncTreeCtrl::GetItemState(vol), N);
    // A click on the state picture, made with the mouse, checks without selecting.
    f.tree->show();
    HTREEITEM a = f.Item("x/a.avi", vol);
    f.tree->scrollToItem(a);
    const QRect r = f.tree->GetStateIconRect(a);
    QTest::mouseClick(f.tree->viewport(), Qt::LeftButton, {}, r.center());
    // a.avi was checked through x above, so the click on its picture toggles it back to unchecked.
    EXPECT_EQ(CAsyncTreeCtrl::GetItemState(a), U);
    EXPECT_FALSE(a->isSelected());
}

TEST(FileTreeBase, CollapseRules)
{
    FileTreeFixture f;
    MakeClips(f);
    f.MakeFile("vol/v/e.avi");
    f.Build();
    HTREEITEM root = f.tree->GetRootItem();
    root->setExpanded(false);
    EXPECT_TRUE(root->isExpanded()) << "the root item cannot be collapsed";

    // Unchecked and checked folders lose their children; a partly checked one keeps them.
    HTREEITEM clips = f.Item("desk/clips", nullptr, true);
    // The children must be present before the collapse, or the count of zero below would prove
    // nothing.
    ASSERT_GT(clips->childCount(), 0);
    clips->setExpanded(false);
    EXPECT_EQ(clips->childCount(), 0);
    // The emptied folder keeps its expand button so it can be loaded again.
    EXPECT_EQ(clips->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    f.tree->ClickItemState(f.Item("desk/clips/a.avi"));
    clips->setExpanded(false);
    // With one child checked, clips is partly checked and so keeps its children through the
    // collapse.
    EXPECT_GT(clips->childCount(), 0);
    EXPECT_EQ(CAsyncTreeCtrl::GetItemState(clips), P);
    // Expanded again, the same file is checked.
    clips->setExpanded(true);
    EXPECT_EQ(f.State("desk/clips/a.avi"), C);
    EXPECT_EQ(f.State("desk/clips/b.avi"), U);

    // A volume keeps its children while something below it is marked.
    HTREEITEM vol = f.Vol();
    f.tree->ClickItemState(f.Item("v/e.avi", vol));
    vol->setExpanded(false);
    // e.avi is checked, so the volume keeps its children; once the second click unchecks it, the
    // next collapse drops them.
    EXPECT_GT(vol->childCount(), 0);
    vol->setExpanded(true);
    EXPECT_EQ(f.State("v/e.avi", vol), C);
    f.tree->ClickItemState(f.Item("v/e.avi", vol));
    vol->setExpanded(false);
    EXPECT_EQ(vol->childCount(), 0);
}

TEST(FileTreeBase, FreshChildrenTakeTheParentsState)
{
    FileTreeFixture f;
    MakeClips(f);
    f.MakeFile("vol/v/e.avi");
    f.Build();
    // Collapsing the unmarked folder empties it, so the click on the next line lands on a folder
    // with no children loaded.
    f.Item("desk/clips", nullptr, true)->setExpanded(false);
    f.tree->ClickItemState(f.Item("desk/clips"));
    // Expanding again loads fresh children, which must take the checked state clips was given
    // while collapsed.
    f.Item("desk/clips", nullptr, true);
    EXPECT_EQ(f.State("desk/clips/a.avi"), C);
    EXPECT_EQ(f.State("desk/clips/deep"), C);
    // A volume's children come up unchecked.
    EXPECT_EQ(f.State("v", f.Vol()), U);
}

TEST(FileTreeBase, LargeStateTextRoundTrips)
{
    FileTreeFixture f;
    std::vector<std::string> names;
    for (int i = 0; i < 400; ++i) {
        char name[96];
        // 400 long names give a state text of more than 9 KiB. The i % 16 part makes many names
        // share long common beginnings.
        std::snprintf(name, sizeof name, "camera-%02d-recording-of-a-long-day-%04d.avi", i % 16, i);
        names.push_back(name);
        f.MakeFile(std::string("desk/big/") + name);
    }
    f.Build();
    HTREEITEM big = f.Item("desk/big", nullptr, true);
    // Clicking every second child checks 200 of the 400 files, the count asserted below.
    for (int i = 0; i < big->childCount(); i += 2)
        f.tree->ClickItemState(big->child(i));
    // Records big's subtree in the state text; the reload below restores the marks from that text.
    ASSERT_TRUE(f.tree->SaveItemStates(big, true));
    EXPECT_GT(f.tree->GetStateText().size(), 9u * 1024u);
    const std::vector<std::string> before = CheckedTexts(big);
    // 200 entries, one per checked file; big itself is never listed by CheckedTexts.
    ASSERT_EQ(before.size(), 200u);
    // A reload (what an expansion of a partly checked folder does) keeps the marks.
    f.tree->BeginItemLoad(big);
    // BeginItemLoad followed by LoadItem rebuilds big's children, after which each checked name
    // must be checked again and big must still be partly checked.
    f.tree->LoadItem(big);
    EXPECT_EQ(CheckedTexts(big), before);
    EXPECT_EQ(CAsyncTreeCtrl::GetItemState(big), P);
}

TEST(FileTreeBase, MalformedStateLinesAreSkipped)
{
    FileTreeFixture f;
    MakeClips(f);
    f.Build();
    HTREEITEM desk = f.Item("desk", nullptr, true);
    // Every case that expects a mark starts with this line for desk at level 0; the cases with no
    // marks show that a first line naming another item or a different level restores nothing.
    const std::string head = "0\t3\t1\tdesk\n";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> checked;
    };
    const Case cases[] = {
        {"good", head + "\t1\t3\t1\tclips\n\t\t2\t2\ta.avi\n", {"/clips P", "/clips/a.avi C"}},
        {"other item named first", "0\t3\t1\tnot-desk\n\t1\t2\tclips\n", {}},
        {"first line not level 0", "1\t3\t1\tdesk\n\t1\t2\tclips\n", {}},
        {"empty text", "", {}},
        {"bad lines passed over",
         head + "\n\tx\t2\tclips\n\t1\t9\tclips\n\t1\t2\n\t1\t3\tclips\n\t1\t2\tother\n",
         {"/other C"}},
        {"name not there", head + "\t1\t2\tgone\n\t1\t2\tother\n", {"/other C"}},
        {"child of a missing parent", head + "\t1\t3\t0\tgone\n\t\t2\t2\ta.avi\n", {}},
        {"too deep", head + "\t\t\t3\t2\ta.avi\n", {}},
        {"overlong number", head + "\t1234567\t2\tclips\n", {}},
    };
    for (const Case& c : cases) {
        // Clears marks left by the previous case so each expectation shows only what this case's
        // text restored.
        f.tree->UnselectAll();
        f.tree->SetStateText(c.text);
        f.tree->RestoreItemStates(desk);
        // RestoreItemStates uses up the state text whether or not any line applied, so none is
        // left afterward.
        EXPECT_FALSE(f.tree->HasStateText()) << c.name;
        std::vector<std::string> got = CheckedTexts(desk);
        // Only the marks matter here.
        std::vector<std::string> marks;
        for (const std::string& s : got)
            if (s.find("/deep") == std::string::npos && s.find("/b.avi") == std::string::npos)
                marks.push_back(s);
        EXPECT_EQ(marks, c.checked) << c.name;
    }
}

TEST(FileTreeBase, RefreshKeepsTheMarks)
{
    FileTreeFixture f;
    MakeClips(f);
    f.MakeFile("docs/d1.kd3");
    f.MakeFile("vol/v/e.avi");
    f.MakeFile("vol/v/f.avi");
    f.Build();
    f.tree->ClickItemState(f.Item("desk/clips/deep/c.avi"));
    f.tree->ClickItemState(f.Item("docs/d1.kd3"));
    f.tree->ClickItemState(f.Item("v/f.avi", f.Vol()));
    // One checked file each under desk, docs and the volume, so the refresh is tested across all
    // three kinds of top-level item.
    const std::vector<std::string> before = f.tree->GetCheckedPaths();
    ASSERT_EQ(before.size(), 3u);
    // The rebuild must bring back the same checked paths and the partly checked state of clips,
    // while a.avi stays unchecked.
    f.tree->RefreshAll(false);
    EXPECT_EQ(f.tree->GetCheckedPaths(), before);
    EXPECT_EQ(f.State("desk/clips"), P);
    EXPECT_EQ(f.State("desk/clips/a.avi"), U);

    // F5 on one expanded folder reloads it and shows a new file, marks kept.
    f.MakeFile("desk/clips/new.avi");
    HTREEITEM clips = f.Item("desk/clips", nullptr, true);
    // F5 acts on the current item, so clips is made current first.
    f.tree->setCurrentItem(clips);
    QTest::keyClick(f.tree.get(), Qt::Key_F5);
    EXPECT_NE(f.Item("desk/clips/new.avi"), nullptr);
    EXPECT_EQ(f.tree->GetCheckedPaths(), before);
}

TEST(FileTreeAgents, RecordingFilesAndFoldersOnly)
{
    FileTreeFixture f;
    f.MakeFile("desk/only/clip.AVI");
    f.MakeFile("desk/only/notes.txt");
    f.MakeFile("desk/only/b.ikd");
    f.MakeFile("desk/only/a.KD3");
    f.MakeDir("desk/only/Zsub");
    f.MakeDir("desk/only/asub");
    f.Build();
    // Folders come before files, each group sorted without regard to case (asub before Zsub).
    // notes.txt is left out, and extensions match in any case, as clip.AVI and a.KD3 show.
    EXPECT_EQ(f.ChildTexts(f.Item("desk/only", nullptr, true)),
              (std::vector<std::string>{"asub", "Zsub", "a.KD3", "b.ikd", "clip.AVI"}));
}

TEST(FileTreeAgents, HiddenEntriesFollowTheSetting)
{
    FileTreeFixture f;
    f.MakeFile("desk/h/.secret/a.avi");
    f.MakeFile("desk/h/.b.avi");
    f.MakeFile("desk/h/c.avi");
    // Removes the value first so the test sees the default, which hides names starting with a dot,
    // whatever an earlier run left behind.
    Settings::DeleteValue(HKEY_CURRENT_USER, kFileTreeSettingsKey, "Show Hidden");
    f.Build();
    EXPECT_EQ(f.ChildTexts(f.Item("desk/h", nullptr, true)), (std::vector<std::string>{"c.avi"}));
    ASSERT_EQ(Settings::SetDword(HKEY_CURRENT_USER, kFileTreeSettingsKey, "Show Hidden", 1), ERROR_SUCCESS);
    // Populate reads the setting again. Once it is on, the dot folder and the dot file appear, the
    // folder still listed ahead of the files.
    f.tree->Populate();
    EXPECT_EQ(f.ChildTexts(f.Item("desk/h", nullptr, true)), (std::vector<std::string>{".secret", ".b.avi", "c.avi"}));
    // Removed again so later tests see the default.
    Settings::DeleteValue(HKEY_CURRENT_USER, kFileTreeSettingsKey, "Show Hidden");
}

TEST(FileTreeAgents, ExpandButtons)
{
    FileTreeFixture f;
    f.MakeDir("desk/empty");
    f.MakeDir("emptyvol");
    // The listed path becomes a volume at the top level, after desk and docs.
    f.Build({f.Path("emptyvol")});
    HTREEITEM empty = f.Item("desk/empty");
    // A folder not yet loaded shows the expand button before anyone knows whether it has children.
    EXPECT_EQ(empty->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    empty->setExpanded(true);
    EXPECT_EQ(empty->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator) << "an empty folder loses it";
    EXPECT_EQ(empty->childCount(), 0);
    HTREEITEM vol = f.Vol();
    vol->setExpanded(true);
    // An empty volume keeps the button but does not stay expanded.
    EXPECT_EQ(vol->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator) << "an empty volume keeps it";
    EXPECT_FALSE(vol->isExpanded());
}

TEST(FileTreeAgents, TopLevelOrderAndNames)
{
    FileTreeFixture f;
    f.MakeDir("v2");
    f.MakeDir("v1");
    // Volumes are listed in the order given, v2 before v1, not sorted, and follow desk and docs.
    f.Build({f.Path("v2"), f.Path("v1")});
    HTREEITEM root = f.tree->GetRootItem();
    EXPECT_EQ(f.ChildTexts(root), (std::vector<std::string>{"desk", "docs", f.Path("v2"), f.Path("v1")}));
    struct Case {
        int index;
        const char* agent;
        std::string name;
        bool checkable;
    };
    // The Desktop and MyDocuments items are named with a trailing colon and can be checked; a
    // volume is named by its path and cannot.
    const Case cases[] = {{0, "Desktop", "Desktop:", true}, {1, "MyDocuments", "MyDocuments:", true},
                          {2, "RegularFile", f.Path("v2"), false}};
    for (const Case& c : cases) {
        HTREEITEM it = root->child(c.index);
        std::string name;
        EXPECT_STREQ(f.enumerator.GetAgentName(f.tree.get(), it), c.agent);
        EXPECT_TRUE(f.enumerator.GetItemName(f.tree.get(), it, name));
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(f.enumerator.IsItemCheckable(f.tree.get(), it), c.checkable) << c.agent;
    }
    std::string path;
    // Neither the root item nor the invisible root has a path; the Desktop item's path is its
    // folder with a trailing slash.
    EXPECT_FALSE(f.enumerator.GetItemPath(f.tree.get(), root, path));
    EXPECT_FALSE(f.enumerator.GetItemPath(f.tree.get(), f.tree->invisibleRootItem(), path));
    EXPECT_TRUE(f.enumerator.GetItemPath(f.tree.get(), root->child(0), path));
    EXPECT_EQ(path, f.Path("desk") + "/");
}

TEST(FileTreeAgents, FolderLinksAreNotFollowed)
{
    FileTreeFixture f;
    f.MakeFile("desk/l/a.avi");
    f.MakeFile("target.avi");
    // loop points back to the parent folder, so following it would nest desk/l inside itself
    // without end.
    ASSERT_EQ(::symlink("..", f.Path("desk/l/loop").c_str()), 0);
    ASSERT_EQ(::symlink(f.Path("target.avi").c_str(), f.Path("desk/l/linked.avi").c_str()), 0);
    f.Build();
    // The link to a file is listed like a file, while the link to a folder is left out.
    EXPECT_EQ(f.ChildTexts(f.Item("desk/l", nullptr, true)), (std::vector<std::string>{"a.avi", "linked.avi"}));
}

TEST(FileTreeBase, ProgressBarWidth)
{
    struct Case {
        int total, pos, width;
    };
    // With total 0 the width grows with pos toward 50 without reaching it (49 at 100000).
    // Otherwise the fill is pos/total of 50: 1 of 1 gives 50, 1 of 4 gives 50/4 = 12.5, kept as
    // 12, and 0 of 1 gives 0.
    const Case cases[] = {{0, 0, 0}, {0, 1, 8}, {0, 5, 34}, {0, 10, 47}, {0, 100000, 49}, {1, 1, 50}, {4, 1, 12}, {1, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(CAsyncTreeCtrl::ProgressFillWidth(c.total, c.pos), c.width) << c.total << "/" << c.pos;
}

TEST(FileTreeBase, StatePicturesAreTheGeneratorsAndShowInTheTree)
{
    TestApp();
    const QString dir = qEnvironmentVariable("NORVALE_SOURCE_DIR") + "/uikit/skin/";
    for (int scale : {1, 2}) {
        // Scale 2 reads the file with the "@2x" suffix.
        const QString name = dir + "466" + (scale == 2 ? "@2x" : "") + ".png";
        const QImage committed = QImage(name).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(committed.isNull()) << name.toStdString() << " (run tools/skingen)";
        // Both images are converted to the same format so that only their pixels are compared.
        EXPECT_TRUE(committed == skingen::PaintFileTreePicture(466, scale).convertToFormat(QImage::Format_ARGB32));
    }
    const QImage strip = skingen::PaintFileTreePicture(466, 1);
    // The tick of "checked" is dark red; "no check box" is grey inside.
    bool red = false;
    // Searches the third 16-pixel cell of the strip (x 32 to 47) for the dark red tick.
    for (int x = 32; x < 48; ++x)
        for (int y = 0; y < 16; ++y)
            red = red || strip.pixelColor(x, y) == QColor(128, 0, 0);
    EXPECT_TRUE(red);
    // The centre of the fifth cell is grey and the centre of the second cell is white.
    EXPECT_EQ(strip.pixelColor(64 + 8, 8), QColor(192, 192, 192));
    EXPECT_EQ(strip.pixelColor(16 + 8, 8), QColor(255, 255, 255));
}

TEST(FileTreeFilter, Patterns)
{
    CFileExtFilter keep;
    // With false, a path is excluded when it matches none of the patterns; with true, it is
    // excluded when it matches any.
    keep.SetPatterns(std::string("*.avi\t*.ikd\t*.kd3"), false);
    CFileExtFilter drop;
    drop.SetPatterns(std::string("*.txt\t\ta?c.*"), true);
    // The pieces are split at each TAB, so the empty piece between the two TABs is kept, and
    // GetPatterns writes each piece followed by a TAB.
    EXPECT_EQ(drop.m_arrPatterns.size(), 3u) << "an empty piece before a TAB counts";
    EXPECT_EQ(drop.GetPatterns(), "*.txt\t\ta?c.*\t");
    struct Case {
        const char* path;
        bool keepExcluded, dropExcluded;
    };
    // Only the last part of a path is matched: "/x.avi/readme" is kept out by keep, while "/x/avi"
    // lacks ".avi". "?" stands for exactly one character, so a?c.* drops abc.avi but not ac.avi.
    // "*" may match nothing, so "/x/.avi" matches *.avi. An empty path is excluded by neither.
    const Case cases[] = {
        {"/x/clip.AVI", false, false}, {"/x/notes.txt", true, true}, {"/x/abc.avi", false, true},
        {"/x/ac.avi", false, false},   {"/x.avi/readme", true, false}, {"a.kd3", false, false},
        {"/x/.avi", false, false},     {"/x/avi", true, false},       {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keep.IsExcluded(c.path), c.keepExcluded) << c.path;
        EXPECT_EQ(drop.IsExcluded(c.path), c.dropExcluded) << c.path;
    }
    EXPECT_TRUE(CFileExtFilter::WildcardMatch("*a*b*", "xxaxxbxx"));
    // The pattern must cover the whole text; "*a*b" fails because the text goes on past the last
    // b.
    EXPECT_FALSE(CFileExtFilter::WildcardMatch("*a*b", "xxaxxbxx"));
    EXPECT_TRUE(CFileExtFilter::WildcardMatch("**", ""));
}

TEST(FileTreeBase, LoadingShowsThePlaceholderAndEndsIdle)
{
    FileTreeFixture f;
    for (int i = 0; i < 50; ++i)
        f.MakeFile("desk/many/r" + std::to_string(i) + ".avi");
    f.Build();
    f.tree->show();
    HTREEITEM many = f.Item("desk/many", nullptr, true);
    // Equal counters, no placeholder and updates switched back on together show that the load has
    // ended.
    EXPECT_EQ(f.tree->m_nBegin, f.tree->m_nEnd);
    EXPECT_GE(f.tree->m_nSteps, 1) << "the indicator is drawn at least once";
    EXPECT_EQ(f.tree->GetPlaceholder(), nullptr);
    ASSERT_EQ(many->childCount(), 50);
    for (int i = 0; i < many->childCount(); ++i)
        ASSERT_NE(many->child(i)->text(0), "Loading...");
    EXPECT_TRUE(f.tree->updatesEnabled());
}

TEST(FileTreeMenus, ItemAndSelectionMenus)
{
    FileTreeFixture f;
    f.MakeFile("desk/clips/a.avi");
    f.MakeFile("desk/clips/b.avi");
    f.Build();
    const auto actions = [](QMenu& m) {
        std::vector<std::pair<std::string, int>> out;
        for (QAction* a : m.actions())
            if (!a->isSeparator())
                out.emplace_back(a->text().toStdString(), a->data().toInt());
        return out;
    };
    using Items = std::vector<std::pair<std::string, int>>;
    {
        QMenu m;
        f.tree->BuildItemMenu(f.Item("desk/clips", nullptr, true), m);
        // A folder offers Refresh and Open, a file offers only Open, and the root item offers
        // nothing.
        EXPECT_EQ(actions(m), (Items{{"Refresh", CShellTreeCtrl::ID_REFRESH}, {"Open", CShellTreeCtrl::ID_OPEN}}));
    }
    {
        QMenu m;
        f.tree->BuildItemMenu(f.Item("desk/clips/a.avi"), m);
        EXPECT_EQ(actions(m), (Items{{"Open", CShellTreeCtrl::ID_OPEN}}));
    }
    {
        QMenu m;
        f.tree->BuildItemMenu(f.tree->GetRootItem(), m);
        EXPECT_TRUE(m.isEmpty()) << "the root item has neither";
    }
    {
        QMenu m;
        f.tree->BuildSelectionMenu(m);
        EXPECT_EQ(actions(m), (Items{{"Unselect All", CShellTreeCtrl::ID_UNSELECT_ALL},
                                     {"Import Selection", CShellTreeCtrl::ID_IMPORT_SELECTION},
                                     {"Export Selection", CShellTreeCtrl::ID_EXPORT_SELECTION}}));
    }
    // Open hands the path to the desktop's opener.
    std::vector<std::string> opened;
    // SetDocumentOpener returns the previous opener, which is put back straight after the command.
    const DocumentOpener old = SetDocumentOpener([&](const std::string& p) {
        opened.push_back(p);
        return true;
    });
    f.tree->RunCommand(CShellTreeCtrl::ID_OPEN, f.Item("desk/clips"));
    SetDocumentOpener(old);
    EXPECT_EQ(opened, (std::vector<std::string>{f.Path("desk/clips")}));

    // Export, Unselect All and Import through the menu commands.
    f.tree->ClickItemState(f.Item("desk/clips/a.avi"));
    // Export and Import take their file name from m_strAnswer; clearing it further down makes
    // Import behave as cancelled.
    f.tree->m_strAnswer = f.Path("menu.rpr");
    f.tree->RunCommand(CShellTreeCtrl::ID_EXPORT_SELECTION, nullptr);
    // Unselect All must clear every mark before the import, or the import would prove nothing.
    f.tree->RunCommand(CShellTreeCtrl::ID_UNSELECT_ALL, nullptr);
    EXPECT_TRUE(f.tree->GetCheckedPaths().empty());
    f.tree->RunCommand(CShellTreeCtrl::ID_IMPORT_SELECTION, nullptr);
    EXPECT_EQ(f.tree->GetCheckedPaths(), (std::vector<std::string>{f.Path("desk/clips/a.avi")}));
    // A cancelled file dialog changes nothing.
    f.tree->m_strAnswer.clear();
    f.tree->RunCommand(CShellTreeCtrl::ID_IMPORT_SELECTION, nullptr);
    EXPECT_EQ(f.tree->GetCheckedPaths().size(), 1u);
}

// Open tells the user when the desktop's opener fails (no application
// opens a recording file): a message box that names the file; nothing is
// shown when the opener succeeds.
TEST(FileTreeMenus, OpenSaysWhenNothingOpensTheItem)
{
    FileTreeFixture f;
    f.MakeFile("desk/clips/a.avi");
    f.MakeFile("desk/clips/rec.kd3");
    f.Build();
    const struct {
        const char* item;
        bool opens;
    } cases[] = {{"desk/clips/rec.kd3", false}, {"desk/clips/a.avi", true}, {"desk/clips", false}};
    for (const auto& c : cases) {
        std::vector<std::string> opened, boxes;
        const DocumentOpener old = SetDocumentOpener([&](const std::string& p) {
            opened.push_back(p);
            return c.opens;
        });
        const MessageBoxHook oldHook = SetMessageBoxHook([&](HWND, const std::string& text, const std::string&, UINT) {
            boxes.push_back(text);
            return IDOK;
        });
        // Only the folder is fetched with the third argument set to true.
        f.tree->RunCommand(CShellTreeCtrl::ID_OPEN, f.Item(c.item, nullptr, std::string(c.item) == "desk/clips"));
        // The hooks are restored before the assertions, since an ASSERT returns early and both
        // lambdas refer to locals of this loop pass.
        SetMessageBoxHook(oldHook);
        SetDocumentOpener(old);
        EXPECT_EQ(opened, (std::vector<std::string>{f.Path(c.item)})) << c.item;
        if (c.opens) {
            EXPECT_TRUE(boxes.empty()) << c.item;
        } else {
            ASSERT_EQ(boxes.size(), 1u) << c.item;
            EXPECT_EQ(boxes[0], f.Path(c.item) + " cannot be opened: no application on this computer opens it.");
        }
    }
}

TEST(FileTreeBase, SpaceTogglesTheCurrentItem)
{
    FileTreeFixture f;
    f.MakeFile("desk/clips/a.avi");
    f.Build();
    HTREEITEM a = f.Item("desk/clips/a.avi");
    f.tree->setCurrentItem(a);
    // Each Space toggles the current item, the same as a click on its picture.
    QTest::keyClick(f.tree.get(), Qt::Key_Space);
    EXPECT_EQ(CAsyncTreeCtrl::GetItemState(a), TREE_STATE_CHECKED);
    QTest::keyClick(f.tree.get(), Qt::Key_Space);
    EXPECT_EQ(CAsyncTreeCtrl::GetItemState(a), TREE_STATE_UNCHECKED);
}
