// tools/rprselect as a user runs it: its output, its selection files and its
// exit codes. The Desktop is a folder of a private HOME; other paths go
// through the system's volumes.
#include "filetree_fixture.h"

#include <QProcess>

#ifdef RPRSELECT_PATH

namespace {

// code stays -1 when the tool does not finish in time or does not exit normally.
struct ToolRun {
    int code = -1;
    std::string out, err;
};

// HOME and XDG_CONFIG_HOME point into the fixture's folder, so the Desktop and any settings the
// tool reads come from the test. XDG_STATE_HOME is removed so the caller's value does not reach
// the tool.
ToolRun RunTool(const FileTreeFixture& f, const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(f.Path("home")));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(f.Path("home/.config")));
    env.remove("XDG_STATE_HOME");
    p.setProcessEnvironment(env);
    p.start(RPRSELECT_PATH, args);
    ToolRun r;
    // Waits up to a minute; on timeout the result has code -1 and empty output.
    if (!p.waitForFinished(60000))
        return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

} // namespace

TEST(RprSelectTool, CountsExportsAndImports)
{
    FileTreeFixture f;
    for (const char* name : {"home/Desktop/clips/a.avi", "home/Desktop/clips/b.kd3", "home/Desktop/clips/n.txt",
                             "home/Desktop/clips/sub/c.ikd", "home/Desktop/other.avi", "work/w1.avi", "work/w2.avi"})
        f.MakeFile(name);
    const std::string out = f.Path("out.rpr");
    // Four files: the three under clips (n.txt is not counted, and sub's file is included) plus
    // w2. other.avi and w1 are not checked.
    const std::string expected = "files: 4\n" + f.Path("home/Desktop/clips/a.avi") + "\n" +
                                 f.Path("home/Desktop/clips/b.kd3") + "\n" + f.Path("home/Desktop/clips/sub/c.ikd") +
                                 "\n" + f.Path("work/w2.avi") + "\n";
    // A --check on a name that is not in the tree only warns on stderr; the exit code stays 0.
    ToolRun r = RunTool(f, {"--check", "Desktop:/clips", "--check", Q(f.Path("work/w2.avi")), "--check", "Desktop:/nope",
                        "--export", Q(out)});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    EXPECT_NE(r.err.find("not in the tree, skipped: Desktop:/nope"), std::string::npos) << r.err;
    r = RunTool(f, {"--import", Q(out)});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, expected) << "the exported selection reads back the same";
    // With no options the tool prints a count of zero.
    r = RunTool(f, {});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "files: 0\n");
}

TEST(RprSelectTool, ExitCodes)
{
    FileTreeFixture f;
    f.MakeDir("home");
    struct Case {
        QStringList args;
        int code;
        const char* text; // in stdout for 0, stderr otherwise
    };
    // Exit code 0 for help, 2 for a bad command line and 1 when a selection file cannot be read or
    // written.
    const Case cases[] = {
        {{"--help"}, 0, "usage: rprselect"},
        {{"--bogus"}, 2, "unknown option '--bogus'"},
        {{"--check"}, 2, "--check needs a value"},
        {{"--import", ""}, 2, "--import needs a value"},
        {{"--import", Q(f.Path("missing.rpr"))}, 1, "cannot read"},
        {{"--export", Q(f.Path("no/such/dir/x.rpr"))}, 1, "cannot write"},
    };
    for (const Case& c : cases) {
        const ToolRun r = RunTool(f, c.args);
        EXPECT_EQ(r.code, c.code) << c.args.join(' ').toStdString();
        EXPECT_NE((c.code == 0 ? r.out : r.err).find(c.text), std::string::npos)
            << c.args.join(' ').toStdString() << ": " << r.out << r.err;
    }
}

#endif
