// Desktop integration: the desktop file passes desktop-file-validate, and an
// install into a staging folder holds the program and everything it reads.
#include "shell_fixture.h"

#include "iconpainter.h"
#include "shell/shellpaths.h"

#include <QFile>
#include <QImage>

#include <sys/stat.h>
#include <sys/wait.h>

using namespace shelltest;

namespace {

int RunShell(const std::string& command)
{
    // std::system gives a wait status, not an exit code; a shell that did not exit normally (for
    // example, killed by a signal) yields -1, which no test expects.
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True only when stat succeeds and the kind matches: with folder set it must be a directory,
// otherwise a regular file, so a directory at a file's path counts as missing.
bool Exists(const std::string& path, bool folder = false)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
}

std::string Env(const char* name)
{
    // An unset variable gives "", so a path built on it starts at the root folder.
    const char* v = std::getenv(name);
    return v ? v : "";
}

} // namespace

TEST(Desktop, DesktopFileIsValid)
{
    const std::string file = Env("NORVALE_SOURCE_DIR") + "/shell/data/scanvel.desktop";
    ASSERT_TRUE(Exists(file)) << file;
    EXPECT_EQ(RunShell("desktop-file-validate '" + file + "'"), 0);
}

TEST(Desktop, InstallIntoAStagingFolder)
{
    const std::string stage = MakeTempFolder("install");
    ASSERT_FALSE(stage.empty());
    // DESTDIR puts the install under the staging folder while the prefix stays /usr, so files land
    // in stage/usr/...; only the scanvel component is installed.
    const std::string cmd = "DESTDIR='" + stage + "' '" CMAKE_COMMAND "' --install '" + Env("NORVALE_BINARY_DIR") +
                            "' --prefix /usr --component scanvel >/dev/null";
    ASSERT_EQ(RunShell(cmd), 0) << cmd;
    const std::string usr = stage + "/usr";
    EXPECT_TRUE(Exists(usr + "/bin/scanvel"));
    // Exists alone would pass a file without its execute bit; access with X_OK returns 0 only when
    // it may be run.
    EXPECT_EQ(::access((usr + "/bin/scanvel").c_str(), X_OK), 0);
    EXPECT_TRUE(Exists(usr + "/share/applications/scanvel.desktop"));
    for (const char* size : {"16x16", "32x32", "48x48", "256x256"})
        EXPECT_TRUE(Exists(usr + "/share/icons/hicolor/" + size + "/apps/scanvel.png")) << size;
    EXPECT_TRUE(Exists(usr + "/share/icons/hicolor/scalable/apps/scanvel.svg"));
    EXPECT_TRUE(Exists(usr + "/share/scanvel/help/helpENG.html"));
    for (const char* table : {"scanvel", "uikit", "selection", "ivs"})
        EXPECT_TRUE(Exists(usr + "/share/scanvel/strings/" + table + ".strings")) << table;
    // The discovery entry must be a directory, hence the second argument.
    EXPECT_TRUE(Exists(usr + "/lib/scanvel/discovery", true));
    EXPECT_EQ(RunShell("desktop-file-validate '" + usr + "/share/applications/scanvel.desktop'"), 0);

    // The staged share folder is found through $XDG_DATA_DIRS.
    const std::string old = Env("XDG_DATA_DIRS");
    ::setenv("XDG_DATA_DIRS", ("relative/ignored:" + usr + "/share").c_str(), 1);
    // Reset after setting the variable and again after restoring it, so each lookup reads the
    // value then in force; the relative entry must be passed over for the absolute one.
    ResetScanvelFolders();
    EXPECT_EQ(ScanvelDataFolder(), usr + "/share/scanvel/");
    ::setenv("XDG_DATA_DIRS", old.c_str(), 1);
    ResetScanvelFolders();
}

TEST(Desktop, StateFolderFollowsXdgStateHome)
{
    const std::string dir = MakeTempFolder("state");
    const std::string old = Env("XDG_STATE_HOME");
    ::setenv("XDG_STATE_HOME", (dir + "/nested").c_str(), 1);
    ResetScanvelFolders();
    EXPECT_EQ(ScanvelStateFolder(), dir + "/nested/scanvel/");
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/nested/scanvel").c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits; 0700 means the owner alone may read, write
    // or enter the folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::setenv("XDG_STATE_HOME", old.c_str(), 1);
    ResetScanvelFolders();
}

// The committed icons are what the generator draws today (after changing
// it: skingen --icons shell/data/icons, and commit the pictures).
TEST(Desktop, CommittedIconsEqualAFreshRun)
{
    const std::string base = Env("NORVALE_SOURCE_DIR") + "/shell/data/icons/hicolor/";
    for (int size : skingen::IconSizes()) {
        const std::string path = base + std::to_string(size) + "x" + std::to_string(size) + "/apps/scanvel.png";
        const QImage committed(QString::fromStdString(path));
        ASSERT_FALSE(committed.isNull()) << path;
        // Both sides are converted to ARGB32 so that a different pixel format from loading cannot
        // make equal pictures compare unequal.
        EXPECT_EQ(committed.convertToFormat(QImage::Format_ARGB32),
                  skingen::PaintIcon(size).convertToFormat(QImage::Format_ARGB32))
            << size;
    }
    QFile svg(QString::fromStdString(base + "scalable/apps/scanvel.svg"));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    // The committed SVG is read as UTF-8 and must match the generator's text exactly.
    EXPECT_EQ(QString::fromUtf8(svg.readAll()), skingen::IconSvg());
}
