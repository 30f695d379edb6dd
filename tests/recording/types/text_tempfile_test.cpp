// UTF-8 checking and repair; the private temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/tempfile.h"
#include "platform/core/utf8.h"
#include "testdir.h"

namespace {

// `repaired` is the expected RepairUtf8 output for `in`.
struct Utf8Case {
    std::string in;
    bool valid;
    std::string repaired;
};

TEST(Utf8, ValidationAndRepairTable)
{
    const std::string R = "\xEF\xBF\xBD";
    // Each maximal invalid subpart becomes one R. A truncated three-byte lead plus 'x' gives R
    // then 'x', and a truncated four-byte sequence gives a single R. An overlong or surrogate
    // sequence gives one R per byte. An embedded NUL is valid.
    const Utf8Case cases[] = {
        {"plain", true, "plain"},
        {std::string("nul\0in", 6), true, std::string("nul\0in", 6)},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"\x80", false, R},                          // stray continuation
        {"a\xC3", false, "a" + R},                   // truncated at the end
        {"\xC0\xAF", false, R + R},                  // overlong '/'
        {"\xE0\x80\xAF", false, R + R + R},          // overlong, three bytes
        {"\xED\xA0\x80", false, R + R + R},          // surrogate
        {"\xF4\x90\x80\x80", false, R + R + R + R},  // above U+10FFFF
        {"\xE2\x82x", false, R + "x"},               // one maximal subpart
        {"\xF0\x9F\x98", false, R},
        {"\xFF\xFE", false, R + R},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidUtf8(c.in), c.valid) << testing::PrintToString(c.in);
        const std::string rep = RepairUtf8(c.in);
        EXPECT_EQ(rep, c.repaired) << testing::PrintToString(c.in);
        // Whatever the input, the repaired text must itself validate.
        EXPECT_TRUE(IsValidUtf8(rep));
    }
}

TEST(Utf8, FieldsAndTruncation)
{
    const char field[6] = {'a', 'b', '\0', 'c', 'd', 'e'};
    // Reading stops at the first NUL inside the given length.
    EXPECT_EQ(Utf8FromField(field, 6), "ab");
    const char full[3] = {'x', 'y', '\xC3'};
    // With no NUL, all 3 bytes are read, and the trailing lone lead byte is repaired.
    EXPECT_EQ(Utf8FromField(full, 3), "xy\xEF\xBF\xBD");
    EXPECT_EQ(Utf8FromField(nullptr, 3), "");
    // The result is the longest prefix within the limit that splits no character: 2 bytes cut the
    // two-byte character and leave 1, and 2 bytes of a three-byte character leave 0.
    EXPECT_EQ(Utf8TruncateLength("a\xC3\xA9", 2), 1u);
    EXPECT_EQ(Utf8TruncateLength("a\xC3\xA9", 3), 3u);
    EXPECT_EQ(Utf8TruncateLength("\xE2\x82\xAC", 2), 0u);
    // Each byte above 0x7F becomes two bytes.
    EXPECT_EQ(Latin1ToUtf8("caf\xE9"), "caf\xC3\xA9");
}

TEST(PrivateTempFolder, IsOursAndPrivate)
{
    const std::string folder = GetPrivateTempFolder();
    ASSERT_FALSE(folder.empty());
    const char* base = getenv("NORVALE_TEST_TMP");
    if (base && base[0] == '/') {
        // When the base is an absolute path, the folder must lie under it.
        EXPECT_EQ(folder.rfind(base, 0), 0u) << "NORVALE_TEST_TMP is the base";
    }
    struct stat st {};
    // lstat does not follow a link, so a link in place of the folder fails the S_ISDIR check.
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the owner may have any access, and the folder must belong to the current user.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
}

using PrivateTempBase = TestDir;

TEST_F(PrivateTempBase, RefusesALinkOrAnOpenFolder)
{
    const char* old = getenv("NORVALE_TEST_TMP");
    const std::string saved = old ? old : "";
    // The private folder's name under each base carries the user id.
    const std::string uidName = "norvale-" + std::to_string(getuid());

    // A link planted where the folder belongs is never used.
    ASSERT_EQ(mkdir(Path("elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Path("base1").c_str(), 0700), 0);
    ASSERT_EQ(symlink(Path("elsewhere").c_str(), Path("base1/" + uidName).c_str()), 0);
    setenv("NORVALE_TEST_TMP", Path("base1").c_str(), 1);
    // A link at the folder's place makes the lookup return empty.
    EXPECT_EQ(GetPrivateTempFolder(), "");
    std::string name;
    // File creation then fails with −1 and leaves the name empty.
    EXPECT_EQ(CreateTempFile(nullptr, "KDS", "tmp", &name), -1);
    EXPECT_TRUE(name.empty());

    // A folder others can read is not private.
    ASSERT_EQ(mkdir(Path("base2").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Path("base2/" + uidName).c_str(), 0755), 0);
    // mkdir's mode is reduced by the umask, so chmod sets 0755 exactly.
    ASSERT_EQ(chmod(Path("base2/" + uidName).c_str(), 0755), 0);
    setenv("NORVALE_TEST_TMP", Path("base2").c_str(), 1);
    EXPECT_EQ(GetPrivateTempFolder(), "");

    // A fresh base gets a fresh private folder.
    ASSERT_EQ(mkdir(Path("base3").c_str(), 0700), 0);
    setenv("NORVALE_TEST_TMP", Path("base3").c_str(), 1);
    // A base without the folder gets one created.
    EXPECT_EQ(GetPrivateTempFolder(), Path("base3/" + uidName));
    const int fd = CreateTempFile(nullptr, "KDS", ".jpg", &name);
    EXPECT_GE(fd, 0);
    close(fd);
    // The file name is the folder, then the prefix, then generated characters, then the given
    // suffix.
    EXPECT_EQ(name.rfind(Path("base3/" + uidName + "/KDS"), 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 4), ".jpg");
    // A prefix containing a separator is refused.
    EXPECT_EQ(CreateTempFile(nullptr, "a/b", nullptr, &name), -1) << "no separators in a prefix";

    // A base that does not exist yet is made.
    setenv("NORVALE_TEST_TMP", Path("new/base").c_str(), 1);
    // Missing parents of the base are created too.
    EXPECT_EQ(GetPrivateTempFolder(), Path("new/base/" + uidName));

    // The variable is put back as it was, or removed if it was unset.
    if (old)
        setenv("NORVALE_TEST_TMP", saved.c_str(), 1);
    else
        unsetenv("NORVALE_TEST_TMP");
}

}  // namespace
