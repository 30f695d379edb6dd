// Folder creation, the folder access test, text conversion and the tokenizer.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "recording/kdutil.h"
#include "testdir.h"

namespace {

TEST(IsDriveRootDirectory, Table)
{
    const struct {
        const char* path;
        bool root;
    } cases[] = {
        {"C:\\", true}, {"name", true}, {"/", true}, {"//", true}, {"/media/", true},
        {"C:\\a", false}, {"\\\\server\\share", false}, {"/home/user", false}, {"a/b", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsDriveRootDirectory(c.path), c.root) << c.path;
    EXPECT_TRUE(IsDriveRootDirectory(nullptr));
}

using Folders = TestDir;

TEST_F(Folders, CreateBackupDirectoryMakesMissingParents)
{
    const std::string deep = Path("one/two/three");
    EXPECT_EQ(CreateBackupDirectory(deep.c_str()), 0);
    struct stat st {};
    ASSERT_EQ(stat(deep.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(CreateBackupDirectory(deep.c_str()), KD_ERROR_ALREADY_EXISTS);
    EXPECT_EQ(CreateBackupDirectory((deep + "//").c_str()), KD_ERROR_ALREADY_EXISTS) << "trailing separators";
    EXPECT_EQ(CreateBackupDirectory("/"), 0);

    // Refused access is reported as such (root passes every permission
    // check: not when running as root). Below a missing parent the folder's
    // own error stands: the parent's refusal is not looked at, and the
    // second attempt again finds no parent.
    if (geteuid() != 0) {
        const std::string locked = Path("locked");
        ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
        EXPECT_EQ(CreateBackupDirectory((locked + "/x").c_str()), KD_ERROR_ACCESS_DENIED);
        EXPECT_EQ(CreateBackupDirectory((locked + "/x/y").c_str()), KD_ERROR_PATH_NOT_FOUND);
        EXPECT_NE(access((locked + "/x").c_str(), F_OK), 0);
    }
    // A file in the way.
    Write("file");
    EXPECT_NE(CreateBackupDirectory(Path("file/sub").c_str()), 0);
}

TEST_F(Folders, TestFolderAccess)
{
    EXPECT_EQ(TestFolderAccess(m_dir.c_str()), FOLDER_ACCESS_WRITE);
    EXPECT_EQ(TestFolderAccess((m_dir + "/").c_str()), FOLDER_ACCESS_WRITE);
    EXPECT_NE(access(Path(FOLDER_ACCESS_MARKER).c_str(), F_OK), 0) << "no marker left behind";
    EXPECT_EQ(TestFolderAccess(Path("missing").c_str()), FOLDER_ACCESS_NONE);
    EXPECT_EQ(TestFolderAccess(nullptr), FOLDER_ACCESS_NONE);
    if (geteuid() != 0) {
        const std::string ro = Path("readonly");
        ASSERT_EQ(mkdir(ro.c_str(), 0500), 0);
        EXPECT_EQ(TestFolderAccess(ro.c_str()), FOLDER_ACCESS_LIST);
    }
}

TEST_F(Folders, TestFolderAccessNeverFollowsAPlantedLink)
{
    // The marker name is planted as a link to a file elsewhere: the test must
    // not write through it (nor truncate or delete the target).
    const std::string victim = Write("victim", "precious");
    const std::string folder = Path("shared");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(symlink(victim.c_str(), (folder + "/" + FOLDER_ACCESS_MARKER).c_str()), 0);
    EXPECT_EQ(TestFolderAccess(folder.c_str()), FOLDER_ACCESS_WRITE);
    struct stat st {};
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 8);
    EXPECT_NE(access((folder + "/" + FOLDER_ACCESS_MARKER).c_str(), F_OK), 0);

    // A link to a missing target (which O_CREAT would otherwise create).
    const std::string target = Path("created-through-link");
    ASSERT_EQ(symlink(target.c_str(), (folder + "/" + FOLDER_ACCESS_MARKER).c_str()), 0);
    EXPECT_EQ(TestFolderAccess(folder.c_str()), FOLDER_ACCESS_WRITE);
    EXPECT_NE(access(target.c_str(), F_OK), 0) << "nothing created through the link";

    // A stale marker file from an earlier run does not block the test.
    Write("shared/" + std::string(FOLDER_ACCESS_MARKER), "old");
    EXPECT_EQ(TestFolderAccess(folder.c_str()), FOLDER_ACCESS_WRITE);
}

TEST_F(Folders, PathExistsCountsOnlyNotFoundAsMissing)
{
    EXPECT_TRUE(PathExists(m_dir.c_str()));
    EXPECT_FALSE(PathExists(Path("missing").c_str()));
    EXPECT_FALSE(PathExists(Path("missing/deeper").c_str()));
    EXPECT_FALSE(PathExists(nullptr));
    if (geteuid() != 0) {
        const std::string closed = Path("closed");
        ASSERT_EQ(mkdir(closed.c_str(), 0000), 0);
        EXPECT_TRUE(PathExists((closed + "/anything").c_str())) << "cannot look: counts as existing";
    }
}

TEST(Utf8ToAnsi, ValidTextUnchangedInvalidRepaired)
{
    std::string out;
    EXPECT_STREQ(Utf8ToAnsi("Camera 01", out), "Camera 01");
    EXPECT_STREQ(Utf8ToAnsi("Kamera \xC3\xBC", out), "Kamera \xC3\xBC");
    EXPECT_STREQ(Utf8ToAnsi("bad \xFF\xC3", out), "bad \xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_STREQ(Utf8ToAnsi(nullptr, out), "");
    // Long texts are cut at a character boundary within 259 bytes.
    std::string longText;
    for (int i = 0; i < 200; ++i)
        longText += "\xC3\xA9";
    Utf8ToAnsi(longText.c_str(), out);
    EXPECT_EQ(out.size(), 258u);
    std::string inPlace = "x\x80y";
    EXPECT_STREQ(Utf8ToAnsiInPlace(inPlace), "x\xEF\xBF\xBDy");
    EXPECT_TRUE(IsWindowsXPOrLater());
}

TEST(MbsTok, SplitsOnWholeCharacters)
{
    char text[] = "a,b;;c\xE2\x80\xA2" "d\xE2\x80\xA3" "e";
    // U+2022 is a delimiter, U+2023 (same first two bytes) is not.
    const char* delims = ",;\xE2\x80\xA2";
    std::vector<std::string> tokens;
    for (char* t = MbsTok(text, delims); t; t = MbsTok(nullptr, delims))
        tokens.emplace_back(t);
    EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b", "c", "d\xE2\x80\xA3" "e"}));
    EXPECT_EQ(MbsTok(nullptr, delims), nullptr);
    char onlyDelims[] = ",,;";
    EXPECT_EQ(MbsTok(onlyDelims, delims), nullptr);
}

TEST(OpenUrl, RefusesEmptyAndOptionLikeAddresses)
{
    EXPECT_EQ(OpenUrl(nullptr), 0);
    EXPECT_EQ(OpenUrl(""), 0);
    EXPECT_EQ(OpenUrl("--help"), 0);
}

}  // namespace
