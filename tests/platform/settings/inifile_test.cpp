/*
 * Tests the INI reader on one text packed with edge cases. The fixture writes kIni to a
 * per-process file and loads it into a CIniFile; lookups are checked both on that object and
 * through GetPrivateProfileString or GetPrivateProfileInt, which are given the file path, so the
 * two routes must agree.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/settings/inifile.h"

namespace {

// Mixes CRLF and LF endings and ends without a newline; Product appears twice and a second section
// differs from Program only in case, so both duplicate rules are exercised.
const char* const kIni =
    "\xEF\xBB\xBF; KDPlayer.ini\r\n"
    "[Program]\r\n"
    "Product=Norvale Scanvel\r\n"
    "Copyright =  Copyright (C) 2009, 2010 Norvale, Inc.  \r\n"
    "Quoted=\"  spaced, kept  \"\r\n"
    "Single='x'\r\n"
    "Half=\"open\r\n"
    "Mixed=\"a'\r\n"
    "Inner=a \"b\" c\r\n"
    "Empty=\r\n"
    "Equals=a=b;c\r\n"
    "NoEquals\r\n"
    ";Commented=1\r\n"
    "Product=second one loses\r\n"
    "  [ Windows Style ]  \n"
    "WS_CHILD=0x40000000\n"
    "WS_VISIBLE = 268435456\n"
    "Negative=-1\n"
    "Octal=0o17\n"
    "Binary=0b101\n"
    "Trailing=12abc\n"
    "Text=abc\n"
    "[program]\n"
    "Late=in a second section of the same name\n"
    "[Last]\n"
    "NoNewline=end";

class IniTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("NORVALE_TEST_TMP");
        m_path = std::string(base ? base : "/tmp") + "/KDPlayer." + std::to_string(::getpid()) + ".ini";
        // Written in binary mode so the CRLF endings reach the parser unchanged.
        std::ofstream(m_path, std::ios::binary) << kIni;
        ASSERT_TRUE(m_ini.Load(m_path));
    }
    void TearDown() override { std::remove(m_path.c_str()); }
    std::string m_path;
    CIniFile m_ini;
};

TEST_F(IniTest, StringLookups)
{
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        const char* expected;
    } cases[] = {
        {"Program", "Product", "", "Norvale Scanvel"},
        {"PROGRAM", "product", "", "Norvale Scanvel"},            // case-insensitive
        {" Program ", " Product ", "", "Norvale Scanvel"},         // names trimmed
        {"Program", "Copyright", "", "Copyright (C) 2009, 2010 Norvale, Inc."},  // commas kept, ends trimmed
        {"Program", "Quoted", "", "  spaced, kept  "},             // quotes off, inside untouched
        {"Program", "Single", "", "x"},
        {"Program", "Half", "", "\"open"},                         // unmatched quote stays
        {"Program", "Mixed", "", "\"a'"},
        {"Program", "Inner", "", "a \"b\" c"},
        {"Program", "Empty", "dflt", ""},                          // present but empty: not the default
        {"Program", "Equals", "", "a=b;c"},                        // first '=' splits; ';' inside kept
        {"Program", "NoEquals", "dflt", "dflt"},
        {"Program", ";Commented", "dflt", "dflt"},
        {"Program", "Late", "dflt", "dflt"},                       // only the first section of a name
        {"Program", "Missing", "dflt  \t", "dflt"},                // default loses trailing blanks
        {"Missing", "Product", "  lead", "  lead"},
        {"Windows Style", "WS_CHILD", "", "0x40000000"},
        {"Last", "NoNewline", "", "end"},
    };
    // Each case goes through the loaded object and through the path form, which reads the file on
    // its own.
    for (const Case& c : cases) {
        EXPECT_EQ(m_ini.GetString(c.section, c.key, c.def), c.expected) << c.section << "/" << c.key;
        EXPECT_EQ(GetPrivateProfileString(c.section, c.key, c.def, m_path), c.expected) << c.section << "/" << c.key;
    }
}

TEST_F(IniTest, IntegerLookups)
{
    struct Case {
        const char* key;
        uint32_t def;
        uint32_t expected;
    } cases[] = {
        {"WS_CHILD", 0, 0x40000000u},
        {"WS_VISIBLE", 0, 0x10000000u},
        {"Negative", 0, 0xFFFFFFFFu},
        {"Octal", 0, 15},
        {"Binary", 0, 5},
        {"Trailing", 0, 12},
        {"Text", 7, 0},      // present, no digits
        {"Missing", 7, 7},
    };
    // The section is named in lower case, so integer lookups must ignore case too; values take 0x,
    // 0o or 0b prefixes, stop at the first non-digit (12abc gives 12) and -1 wraps to 0xFFFFFFFF.
    for (const Case& c : cases)
        EXPECT_EQ(GetPrivateProfileInt("windows style", c.key, c.def, m_path), c.expected) << c.key;
    // Text without digits gives 0, but an empty value gives the default, here 9.
    EXPECT_EQ(m_ini.GetInt("Program", "Empty", 9), 9u);
}

TEST_F(IniTest, BufferFormCutsAndTerminates)
{
    char buf[8];
    std::memset(buf, 'x', sizeof(buf));
    // The buffer holds 8 bytes, so 7 characters and the terminator are copied and 7 is returned;
    // the default dflt fits whole and returns 4.
    EXPECT_EQ(GetPrivateProfileString("Program", "Product", "", buf, sizeof(buf), m_path.c_str()), 7u);
    EXPECT_STREQ(buf, "Norvale");
    EXPECT_EQ(GetPrivateProfileString("Program", "Nope", "dflt", buf, sizeof(buf), m_path.c_str()), 4u);
    EXPECT_STREQ(buf, "dflt");
    // A zero size copies nothing; a null default with a null path returns 0 and leaves an empty
    // string.
    EXPECT_EQ(GetPrivateProfileString("Program", "Product", "", buf, 0, m_path.c_str()), 0u);
    EXPECT_EQ(GetPrivateProfileString("Program", "Product", nullptr, buf, sizeof(buf), nullptr), 0u);
    EXPECT_STREQ(buf, "");
}

TEST_F(IniTest, MissingFileGivesDefaults)
{
    const std::string nowhere = m_path + ".missing";
    EXPECT_EQ(GetPrivateProfileString("Program", "Product", "fallback", nowhere), "fallback");
    EXPECT_EQ(GetPrivateProfileInt("Program", "Product", 3, nowhere), 3u);
    CIniFile ini;
    EXPECT_FALSE(ini.Load(nowhere));
    // Load refuses a directory just as it refuses a missing file.
    EXPECT_FALSE(ini.Load("/"));  // a folder is no file
}

TEST_F(IniTest, SectionAndKeyNames)
{
    // The second section named program is not listed again, names appear trimmed, and the order
    // follows the file.
    EXPECT_EQ(m_ini.SectionNames(), (std::vector<std::string>{"Program", "Windows Style", "Last"}));
    const auto keys = m_ini.KeyNames("program");
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front(), "Product");
    // The second Product line does not add a second key name.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "Product"), 1);
}

}  // namespace
