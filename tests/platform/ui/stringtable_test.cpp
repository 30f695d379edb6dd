/*
 * Tests of the string table: parsing text of the form "id<TAB>text", copying entries into
 * fixed-size buffers, language-file paths with the global resource handle, and UTF-8 repair.
 * Entries are added either by LoadText, LoadFile or Set, and then read through Lookup or
 * LoadString.
 */
#include "platform/ui/stringtable.h"
#include "platform/core/utf8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

TEST(StringTableTest, ParsesLinesEscapesAndSkipsBadOnes)
{
    CStringTable t;
    // The BOM, the comment and the blank line are all skipped. "0x66" is read as hex 102. "abc",
    // 70000, 0 and the line without a tab are the four bad lines. That leaves ids 101, 102, 103
    // and 105, so the count is 4.
    t.LoadText("\xEF\xBB\xBF"
               "# comment\n"
               "101\tPlay\r\n"
               "\n"
               "0x66\tLine one\\nLine two\\tTabbed \\\\ done\n"
               "103\t\n"
               "abc\tnot a number\n"
               "70000\tout of range\n"
               "0\tzero\n"
               "104 no tab\n"
               "101\tPlay again\n"
               "105\tbad \xFF byte");
    std::string s;
    ASSERT_TRUE(t.Lookup(101, s));
    EXPECT_EQ(s, "Play again") << "a later entry replaces an earlier one";
    ASSERT_TRUE(t.Lookup(102, s));
    EXPECT_EQ(s, "Line one\nLine two\tTabbed \\ done");
    ASSERT_TRUE(t.Lookup(103, s));
    EXPECT_EQ(s, "");
    ASSERT_TRUE(t.Lookup(105, s));
    // The invalid byte 0xFF is replaced by U+FFFD, EF BF BD, and the rest of the line is kept.
    EXPECT_EQ(s, "bad \xEF\xBF\xBD byte");
    EXPECT_FALSE(t.Lookup(104, s));
    EXPECT_EQ(t.GetCount(), 4u);
    EXPECT_EQ(t.GetBadLineCount(), 4u);
}

TEST(StringTableTest, LoadStringCopiesWholeCharactersOnly)
{
    CStringTable t;
    t.Set(7, "Größe");  // G r ö(2) ß(2) e = 7 bytes
    char buf[16];
    EXPECT_EQ(LoadString(&t, 7, buf, 16), 7);
    EXPECT_STREQ(buf, "Größe");
    // A 4-byte buffer holds at most 3 bytes plus the NUL. "Grö" needs 4 bytes, so the copy stops
    // at "Gr" and returns 2.
    EXPECT_EQ(LoadString(&t, 7, buf, 4), 2) << "cut before the two-byte ö";
    EXPECT_STREQ(buf, "Gr");
    // A missing id, a null table or a zero-sized buffer each return 0. For a missing id the buffer
    // becomes "".
    EXPECT_EQ(LoadString(&t, 8, buf, 16), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(LoadString(nullptr, 7, buf, 16), 0);
    EXPECT_EQ(LoadString(&t, 7, buf, 0), 0);
}

TEST(StringTableTest, LanguageFilesAndResourceHandle)
{
    const char* tmp = std::getenv("NORVALE_TEST_TMP");
    const std::string dir = tmp ? tmp : "/tmp";
    const std::string path = CStringTable::LanguageFilePath(dir, "SV", "DEU");
    // The path is the folder, then the prefix joined to the abbreviation, then ".strings".
    EXPECT_EQ(path, dir + "/SVDEU.strings");
    {
        std::ofstream f(path, std::ios::binary);
        f << "200\tWiedergabe\n";
    }
    CStringTable deu;
    ASSERT_TRUE(deu.LoadFile(path));
    // The one-argument LoadString reads from the table set here. Once the handle is null it
    // returns "".
    AfxSetResourceHandle(&deu);
    EXPECT_EQ(LoadString(200), "Wiedergabe");
    EXPECT_EQ(LoadString(201), "");
    AfxSetResourceHandle(nullptr);
    EXPECT_EQ(LoadString(200), "");
    CStringTable missing;
    missing.Set(1, "x");
    EXPECT_FALSE(missing.LoadFile(dir + "/no-such-file.strings"));
    // A failed load also empties the table, so the entry added before by Set is gone.
    EXPECT_EQ(missing.GetCount(), 0u);
}

TEST(StringTableTest, RepairUtf8)
{
    EXPECT_EQ(RepairUtf8("plain"), "plain");
    EXPECT_EQ(RepairUtf8("\xC3\xA4"), "\xC3\xA4");
    EXPECT_EQ(RepairUtf8("\xC3"), "\xEF\xBF\xBD") << "truncated sequence";
    // Each byte of a rejected sequence becomes its own U+FFFD: two for the overlong form and three
    // for the surrogate.
    EXPECT_EQ(RepairUtf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD") << "overlong form";
    EXPECT_EQ(RepairUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD") << "surrogate";
    EXPECT_EQ(RepairUtf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

} // namespace
