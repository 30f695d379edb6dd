// Selection files: the reader's parse, the writer's format, a round trip into
// a fresh tree, and the resolution of paths through the tree's own items.
#include "filetree_fixture.h"

#include "selection/rprfile.h"

#include <QFile>

#include <sys/stat.h>

namespace {

// Yields an empty string when the file cannot be opened, the same as for an empty file.
std::string ReadAll(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().toStdString();
}

void WriteAll(const std::string& path, const std::string& text)
{
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.data(), static_cast<qint64>(text.size()));
}

} // namespace

TEST(RprFile, ParseTable)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> paths;
        size_t skipped;
    };
    const std::string longName(kRprMaxLine, 'n');
    // Each case gives the input, the paths expected and the number of lines skipped. Flag 1 checks
    // the text itself; flag 2 opens a folder whose TAB-led F lines name its files; a malformed
    // line is skipped and counted.
    const Case cases[] = {
        {"header, comments and empty lines", "#Version : 1.0.0\r\n#Date : 2026/12/14\r\n\r\n\n  \t\r\n# D\t1\t/x\r\n", {}, 0},
        {"folder line", "D\t1\t/home/ann/clips\r\n", {"/home/ann/clips"}, 0},
        {"D 2 then F 1", "D\t2\t/home/ann/clips\r\n\tF\t1\ta.avi\r\n\tF\t1\tb.avi\r\n", {"/home/ann/clips/a.avi", "/home/ann/clips/b.avi"}, 0},
        {"folder ending in '/'", "D\t2\t/\r\n\tF\t1\ta.avi\r\n", {"/a.avi"}, 0},
        {"branch paths", "D\t1\tDesktop:\nD\t2\tMyDocuments:/x\n\tF\t1\ty.kd3\n", {"Desktop:", "MyDocuments:/x/y.kd3"}, 0},
        {"blanks between the fields", "D\t 1\t /a b \r\n", {"/a b "}, 0},
        {"blank before the first TAB", "D \t1\t/a\r\n", {}, 1},
        {"LF or CR alone end lines", "D\t1\t/a\rD\t1\t/b\nD\t1\t/c", {"/a", "/b", "/c"}, 0},
        {"TAB inside a name", "D\t2\t/c\r\n\tF\t1\ta\tb.avi\r\n\tF\t1\tok.avi\r\n", {"/c/ok.avi"}, 1},
        {"flag other than 1 or 2", "D\t3\t/a\r\nD\t0\t/b\r\nD\tx\t/c\r\nD\r\n", {}, 4},
        {"file line before any folder", "\tF\t1\ta.avi\r\nD\t1\t/d\r\n", {"/d"}, 1},
        {"no text", "D\t1\t\r\nD\t1\r\n", {}, 2},
        {"overlong line", "D\t1\t/" + longName + "\r\nD\t1\t/ok\r\n", {"/ok"}, 1},
        {"invalid UTF-8", "D\t1\t/\xff\xfe\r\nD\t1\t/ok\r\n", {"/ok"}, 1},
        {"NUL inside", std::string("D\t1\t/a\0b\r\nD\t1\t/ok\r\n", 17), {"/ok"}, 1},
        {"other kind: the text is the path", "X\t1\t/x\r\n", {"/x"}, 0},
        {"D 2 alone checks nothing", "D\t2\t/x\r\n", {}, 0},
    };
    for (const Case& c : cases) {
        // Preset to 99, so a reader that never sets the count fails every case.
        size_t skipped = 99;
        EXPECT_EQ(ParseRprText(c.text, &skipped), c.paths) << c.name;
        EXPECT_EQ(skipped, c.skipped) << c.name;
    }
    // The writer refuses what the reader could not return intact: TAB, CR and LF split fields or
    // lines, and a leading blank is trimmed as in the blanks case above.
    EXPECT_TRUE(RprTextWritable("a b.avi"));
    for (const char* bad : {"", " lead.avi", "a\tb", "a\rb", "a\nb"})
        EXPECT_FALSE(RprTextWritable(bad)) << bad;
}

TEST(RprFile, WrittenFormat)
{
    FileTreeFixture f;
    f.MakeFile("desk/clips/a.avi");
    f.MakeFile("desk/clips/b.avi");
    f.MakeFile("desk/clips/sub/c.avi");
    f.MakeFile("vol/v/e.avi");
    f.MakeFile("vol/w/x.avi");
    f.MakeFile("vol/w/y.avi");
    f.MakeFile("desk/z.avi");
    f.Build();
    f.tree->ClickItemState(f.Item("desk/clips/a.avi"));
    f.tree->ClickItemState(f.Item("desk/clips/b.avi"));
    f.tree->ClickItemState(f.Item("desk/clips/sub/c.avi")); // the whole folder is now checked
    // Checks all of v, but only x.avi of w.
    f.tree->ClickItemState(f.Item("v", f.Vol()));
    f.tree->ClickItemState(f.Item("w/x.avi", f.Vol()));
    const std::string file = f.Path("out.rpr");
    ASSERT_TRUE(f.tree->SaveSelecton(file));
    const std::string text = ReadAll(file);
    const std::string head = RprHeader();
    ASSERT_EQ(text.substr(0, head.size()), head);
    // Desktop paths are written relative to the branch and volume paths absolutely. A fully
    // checked folder is one D 1 line; a partly checked one is D 2 followed by its checked files.
    // desk stays unchecked because z.avi is, so clips is written rather than desk.
    EXPECT_EQ(text.substr(head.size()),
              "D\t1\tDesktop:/clips\r\n"
              "D\t1\t" + f.Path("vol/v") + "\r\n"
              "D\t2\t" + f.Path("vol/w") + "\r\n"
              "\tF\t1\tx.avi\r\n");
    EXPECT_EQ(head.substr(0, 19), "#Version : 1.0.0\r\n#");
}

TEST(RprFile, RoundTripIntoAFreshTree)
{
    FileTreeFixture f;
    f.MakeFile("desk/clips/a.avi");
    f.MakeFile("desk/clips/b.avi");
    f.MakeFile("docs/d.kd3");
    f.MakeFile("vol/v/deep/e.avi");
    f.MakeFile("vol/v/deep/f.ikd");
    f.MakeFile("vol/v/g.avi");
    f.Build();
    f.tree->ClickItemState(f.Item("desk/clips/a.avi"));
    f.tree->ClickItemState(f.Item("v/deep", f.Vol()));
    f.tree->ClickItemState(f.Item("docs"));
    // a.avi, v/deep and docs.
    const std::vector<std::string> checked = f.tree->GetCheckedPaths();
    ASSERT_EQ(checked.size(), 3u);
    const std::string file = f.Path("sel.rpr");
    ASSERT_TRUE(f.tree->SaveSelecton(file));

    FileTreeFixture g; // a fresh tree over the same folders
    // g's own temporary folder goes unused; it builds its tree over f's folders instead.
    g.base = f.base;
    g.Build({f.Path("vol")});
    ASSERT_TRUE(g.tree->LoadSelection(file));
    EXPECT_EQ(g.tree->GetCheckedPaths(), checked);
    // clips is partial because b.avi stays unchecked, and desk is partial in turn. v is partial
    // because g.avi stays unchecked.
    EXPECT_EQ(g.State("desk/clips"), TREE_STATE_PARTIAL);
    EXPECT_EQ(g.State("desk"), TREE_STATE_PARTIAL);
    EXPECT_EQ(g.State("desk/clips/b.avi"), TREE_STATE_UNCHECKED);
    EXPECT_EQ(g.State("docs"), TREE_STATE_CHECKED);
    EXPECT_EQ(g.State("v", g.Vol()), TREE_STATE_PARTIAL);
    EXPECT_EQ(g.State("v/deep/f.ikd", g.Vol()), TREE_STATE_CHECKED);
    EXPECT_EQ(g.State("v/g.avi", g.Vol()), TREE_STATE_UNCHECKED);
}

TEST(RprFile, PathsResolveOnlyThroughTreeItems)
{
    FileTreeFixture f;
    f.MakeFile("desk/clips/a.avi");
    f.MakeFile("vol/v/e.avi");
    f.MakeFile("outside/secret/s.avi");
    f.Build();
    const std::string vol = f.Path("vol");
    struct Case {
        std::string path;
        bool found;
    };
    const Case cases[] = {
        {"Desktop:/clips/a.avi", true},
        {"Desktop:/clips/", true},
        {"Desktop:", true},
        {vol, true}, // a volume itself, although it has no check box of its own
        {vol + "/v/e.avi", true},
        {vol + "//v///e.avi", true},
        {"Desktop:/clips/gone.avi", false},   // no longer exists
        {"Desktop:/clips/a.avi/x", false},    // a file is no folder
        {"Desktop:/gone/a.avi", false},
        {"Desktop:/clips/../../outside/secret/s.avi", false},
        {vol + "/../outside/secret", false},
        {f.Path("outside/secret/s.avi"), false}, // not below any branch
        {"/etc/passwd", false},
        {"RegularFile:/x", false},
        {"Disk 1:/x", false},
        {"Nowhere:/x", false},
        {"relative/a.avi", false},
        {"", false},
    };
    for (const Case& c : cases) {
        // Each case starts from no marks, so a path counts as found exactly when something becomes
        // checked.
        f.tree->UnselectAll();
        EXPECT_EQ(f.tree->CheckPath(c.path), c.found) << c.path;
        EXPECT_EQ(f.tree->GetCheckedPaths().empty(), !c.found) << c.path;
    }
    // Resolution walks existing tree items only, so no path, ".." ones included, opens a folder
    // outside the branches.
    for (const std::string& filled : f.tree->m_filled)
        EXPECT_EQ(filled.find("outside"), std::string::npos) << "opened " << filled;
}

TEST(RprFile, ImportClearsEarlierMarksAndSkipsWhatIsGone)
{
    FileTreeFixture f;
    f.MakeFile("desk/clips/a.avi");
    f.MakeFile("desk/clips/b.avi");
    f.Build();
    f.tree->ClickItemState(f.Item("desk/clips/b.avi"));
    const std::string file = f.Path("in.rpr");
    // Of the two files named under clips, only a.avi exists; /no/such is under no branch. The
    // earlier mark on b.avi must be gone afterwards.
    WriteAll(file, "#Version : 1.0.0\r\n\r\nD\t2\tDesktop:/clips\r\n\tF\t1\tgone.avi\r\n\tF\t1\ta.avi\r\nD\t1\t/no/such\r\n");
    ASSERT_TRUE(f.tree->LoadSelection(file));
    EXPECT_EQ(f.tree->GetCheckedPaths(), (std::vector<std::string>{f.Path("desk/clips/a.avi")}));
    // An unreadable file still clears the marks, and says so.
    EXPECT_FALSE(f.tree->LoadSelection(f.Path("missing.rpr")));
    EXPECT_TRUE(f.tree->GetCheckedPaths().empty());
}

TEST(RprFile, NamesTheFormatCannotHoldAreLeftOut)
{
    FileTreeFixture f;
    f.MakeFile("desk/odd/a\tb.avi");
    f.MakeFile("desk/odd/ok.avi");
    f.MakeFile("desk/odd/ lead.avi");
    f.MakeFile("desk/odd/zz.avi");
    f.Build();
    // expandLast loads odd's children so they can be counted.
    HTREEITEM odd = f.Item("desk/odd", nullptr, true);
    ASSERT_EQ(odd->childCount(), 4);
    // zz.avi stays unchecked, so odd is partial and its checked files are written one by one.
    for (const char* name : {"a\tb.avi", "ok.avi", " lead.avi"})
        f.tree->ClickItemState(f.Item(std::string("desk/odd/") + name));
    ASSERT_EQ(CAsyncTreeCtrl::GetItemState(odd), TREE_STATE_PARTIAL);
    const std::string file = f.Path("odd.rpr");
    ASSERT_TRUE(f.tree->SaveSelecton(file));
    const std::string text = ReadAll(file);
    // The TAB name and the leading-blank name fail the writer's check and are dropped, leaving
    // only ok.avi.
    EXPECT_EQ(text.substr(RprHeader().size()), "D\t2\tDesktop:/odd\r\n\tF\t1\tok.avi\r\n");
}

TEST(RprFile, UnwritableFileFails)
{
    FileTreeFixture f;
    f.Build();
    // The missing folders are not created, so the save fails.
    EXPECT_FALSE(f.tree->SaveSelecton(f.Path("no/such/folder/x.rpr")));
}

TEST(RprFile, OnlyPlainFilesAreRead)
{
    FileTreeFixture f;
    f.Build();
    // A named pipe at the selection path.
    ASSERT_EQ(::mkfifo(f.Path("pipe.rpr").c_str(), 0600), 0);
    EXPECT_FALSE(f.tree->LoadSelection(f.Path("pipe.rpr"))) << "a pipe is not opened (it would block)";
    // A folder is refused as well.
    EXPECT_FALSE(f.tree->LoadSelection(f.Path("desk")));
}
