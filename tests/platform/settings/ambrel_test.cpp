/*
 * Tests the profile functions layered on the settings store. SetUp sets a profile path, and every
 * accessor reads or writes one value in a section below it, converting numbers by radix, booleans,
 * byte arrays and size-limited strings. The fixture extends StoreTest and runs its setup and
 * teardown around each test; TearDown also reselects the root value SetUp used, because one test
 * switches to a read-only root. Across the tests a read that fails leaves its output argument as
 * it was.
 */
#include <cstring>

#include "platform/settings/ambrel.h"
#include "store_fixture.h"

namespace {

class AmbrelTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        Ambrel_SetUserProfileInfo("", "Norvale\\KDLib", 0);
        Ambrel_SetUserProfileSettings(0x80000001u);
    }
    void TearDown() override
    {
        // Reselects the root before the base teardown, since MachineRootReadsButNeverWrites
        // switches to another one.
        Ambrel_SetUserProfileSettings(0x80000001u);
        StoreTest::TearDown();
    }
};

TEST_F(AmbrelTest, ValuesLiveUnderTheProfileKey)
{
    ASSERT_TRUE(Ambrel_SetProfileString(nullptr, "Snapshot Folder", "/home/u/Documents/Norvale/Snapshots/"));
    // A section path with backslashes creates the whole chain of keys below the profile key.
    ASSERT_TRUE(Ambrel_SetProfileString("__Local_\\Added Video Server\\0\\Extra Data Path 1", "Directory", "/rec"));
    std::string s;
    EXPECT_EQ(Settings::QueryString(HKEY_CURRENT_USER, "Software\\Norvale\\KDLib", "Snapshot Folder", s),
              ERROR_SUCCESS);
    EXPECT_EQ(s, "/home/u/Documents/Norvale/Snapshots/");
    EXPECT_EQ(Ambrel_GetProfileKeyPath("Video Server"), "Software\\Norvale\\KDLib\\Video Server");
    EXPECT_TRUE(Settings::KeyExists(HKEY_CURRENT_USER,
                                    "Software\\Norvale\\KDLib\\__Local_\\Added Video Server\\0\\Extra Data Path 1"));
    // "" and NULL both name the profile key itself.
    EXPECT_TRUE(Ambrel_GetProfileString("", "Snapshot Folder", s));

    // Deleting a section drops its whole subtree, so the nested value below it is gone.
    EXPECT_TRUE(Ambrel_DeleteProfileSection("__Local_"));
    EXPECT_FALSE(Ambrel_GetProfileString("__Local_\\Added Video Server\\0\\Extra Data Path 1", "Directory", s));
    EXPECT_FALSE(Ambrel_DeleteProfileSection(nullptr)) << "never the whole profile";
    EXPECT_TRUE(Ambrel_DeleteProfileValue(nullptr, "Snapshot Folder"));
    EXPECT_FALSE(Ambrel_GetProfileString(nullptr, "Snapshot Folder", s));
}

TEST_F(AmbrelTest, NumbersByRadix)
{
    struct Case {
        uint32_t value;
        int radix;
        const char* text;  // how it is stored
    } cases[] = {
        {2, 10, "2"},        {0, 10, "0"},          {4294967295u, 10, "4294967295"},
        {255, 16, "ff"},     {5, 2, "101"},         {35, 36, "z"},
        {4294967295u, 36, "1z141z3"}, {8, 8, "10"},
    };
    // Each case writes the value as text in the given radix and reads it back; digits above 9 are
    // lower case, so 255 in base 16 is ff and 4294967295 in base 36 is 1z141z3.
    for (const Case& c : cases) {
        ASSERT_TRUE(Ambrel_SetProfileDWordByRadix(nullptr, "Play Mode", c.value, c.radix)) << c.text;
        std::string stored;
        ASSERT_TRUE(Ambrel_GetProfileString(nullptr, "Play Mode", stored));
        EXPECT_EQ(stored, c.text);
        // Preset to 12345 so a read that reported success without storing would show.
        uint32_t v = 12345;
        ASSERT_TRUE(Ambrel_GetProfileDWordByRadix(nullptr, "Play Mode", &v, c.radix)) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST_F(AmbrelTest, NumberTextsThatDoNotReadLeaveTheValue)
{
    struct Case {
        const char* text;
        int radix;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"12", 10, true, 12},
        {" 12 ", 10, true, 12},
        {"-1", 10, true, 0xFFFFFFFFu},
        {"FF", 16, true, 255},
        {"12a", 10, false, 0},
        {"", 10, false, 0},
        {"-", 10, false, 0},
        {"4294967296", 10, false, 0},  // one past a DWORD
        {"2", 2, false, 0},
        {"0x10", 16, false, 0},  // digits only, no prefix
        {"12", 1, false, 0},     // radix out of range
        {"12", 37, false, 0},
    };
    // 777 marks an untouched output: 12a, 4294967296, the digit 2 in radix 2, a 0x prefix and
    // radixes 1 and 37 must leave it, while surrounding blanks are skipped and -1 wraps to
    // 0xFFFFFFFF.
    for (const Case& c : cases) {
        ASSERT_TRUE(Ambrel_SetProfileString(nullptr, "Port", c.text));
        uint32_t v = 777;
        EXPECT_EQ(Ambrel_GetProfileDWordByRadix(nullptr, "Port", &v, c.radix) != 0, c.ok) << '"' << c.text << '"';
        EXPECT_EQ(v, c.ok ? c.value : 777u) << '"' << c.text << '"';
    }
    uint32_t v = 777;
    EXPECT_FALSE(Ambrel_GetProfileDWordByRadix(nullptr, "Missing", &v, 10));
    EXPECT_EQ(v, 777u);
    // A number stored as a DWORD by another writer reads in any radix.
    ASSERT_EQ(Settings::SetDword(HKEY_CURRENT_USER, "Software\\Norvale\\KDLib", "Port", 8080), ERROR_SUCCESS);
    // A value stored as a DWORD comes back as it is, so the radix plays no part and a base-16 read
    // returns 8080.
    EXPECT_TRUE(Ambrel_GetProfileDWordByRadix(nullptr, "Port", &v, 16));
    EXPECT_EQ(v, 8080u);
    // Radix 0 is refused on writes as well as on reads.
    EXPECT_FALSE(Ambrel_SetProfileDWordByRadix(nullptr, "Port", 1, 0));
}

TEST_F(AmbrelTest, Booleans)
{
    // -5 is neither 0 nor 1, so it shows whether a read wrote anything.
    int b = -5;
    EXPECT_FALSE(Ambrel_GetProfileBoolean(nullptr, "OSD", &b));
    EXPECT_EQ(b, -5);
    ASSERT_TRUE(Ambrel_SetProfileBoolean(nullptr, "OSD", 1));
    ASSERT_TRUE(Ambrel_SetProfileBoolean(nullptr, "FPS", 0));
    // Any nonzero value is stored as true and reads back as 1.
    ASSERT_TRUE(Ambrel_SetProfileBoolean(nullptr, "Snapshot Timestamp", 42));
    EXPECT_TRUE(Ambrel_GetProfileBoolean(nullptr, "OSD", &b));
    EXPECT_EQ(b, 1);
    EXPECT_TRUE(Ambrel_GetProfileBoolean(nullptr, "FPS", &b));
    EXPECT_EQ(b, 0);
    EXPECT_TRUE(Ambrel_GetProfileBoolean(nullptr, "Snapshot Timestamp", &b));
    EXPECT_EQ(b, 1);
    // The text yes does not read as a boolean, so the read fails and keeps b.
    ASSERT_TRUE(Ambrel_SetProfileString(nullptr, "OSD", "yes"));
    b = -5;
    EXPECT_FALSE(Ambrel_GetProfileBoolean(nullptr, "OSD", &b));
    EXPECT_EQ(b, -5);
}

TEST_F(AmbrelTest, ByteArraysAreCopiedWholeOrNotAtAll)
{
    // i * 37 cut to a byte wraps past 255, so the 260 bytes are no simple run and a shifted copy
    // would be caught.
    std::vector<uint8_t> bytes(260);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 37);
    ASSERT_TRUE(Ambrel_SetProfileByteArray(nullptr, "Encrypted Default Password", bytes.data(), 260));

    uint8_t buf[300];
    std::memset(buf, 0xAA, sizeof(buf));
    // A buffer of exactly the stored length gets all 260 bytes; the next byte keeps its 0xAA fill,
    // so nothing is written past the data.
    EXPECT_EQ(Ambrel_GetProfileByteArray(nullptr, "Encrypted Default Password", buf, 260), 260u);
    EXPECT_EQ(std::memcmp(buf, bytes.data(), 260), 0);
    EXPECT_EQ(buf[260], 0xAA);

    // With a 256-byte limit the 260 stored bytes do not fit, and nothing at all is copied.
    std::memset(buf, 0xAA, sizeof(buf));
    EXPECT_EQ(Ambrel_GetProfileByteArray(nullptr, "Encrypted Default Password", buf, 256), 0u)
        << "too long for the buffer";
    EXPECT_EQ(buf[0], 0xAA);
    EXPECT_EQ(Ambrel_GetProfileByteArray(nullptr, "Missing", buf, 256), 0u);
    ASSERT_TRUE(Ambrel_SetProfileString(nullptr, "Default Password", "c2VjcmV0"));
    EXPECT_EQ(Ambrel_GetProfileByteArray(nullptr, "Default Password", buf, 256), 0u) << "a string is not bytes";
    // An empty array is stored, yet reading it returns 0 just like a failure, so the count alone
    // cannot tell the two apart.
    ASSERT_TRUE(Ambrel_SetProfileByteArray(nullptr, "Empty", nullptr, 0));
    EXPECT_EQ(Ambrel_GetProfileByteArray(nullptr, "Empty", buf, 256), 0u);
}

TEST_F(AmbrelTest, StringBuffersTakeOnlyTextsThatFit)
{
    ASSERT_TRUE(Ambrel_SetProfileString(nullptr, "Default ID", "administrator"));  // 13 characters
    char buf[32];
    std::memset(buf, 'x', sizeof(buf));
    // The size counts the terminator, so 14 is the smallest buffer that takes all 13 characters.
    EXPECT_TRUE(Ambrel_GetProfileString(nullptr, "Default ID", buf, 14));
    EXPECT_STREQ(buf, "administrator");
    std::memset(buf, 'x', sizeof(buf));
    // One byte short fails, and the buffer is left holding an empty string.
    EXPECT_FALSE(Ambrel_GetProfileString(nullptr, "Default ID", buf, 13));
    EXPECT_STREQ(buf, "") << "no cut-off text";
    EXPECT_FALSE(Ambrel_GetProfileString(nullptr, "Missing", buf, sizeof(buf)));
    // A zero size fails, and writing a null text is refused.
    EXPECT_FALSE(Ambrel_GetProfileString(nullptr, "Default ID", buf, 0));
    EXPECT_FALSE(Ambrel_SetProfileString(nullptr, "Default ID", nullptr));
}

TEST_F(AmbrelTest, MachineRootReadsButNeverWrites)
{
    // The machine value is put in with Settings::SetMachineValue on MachineDb(), since the profile
    // functions cannot write to that root.
    std::filesystem::create_directories(m_machineDir);
    ASSERT_EQ(Settings::SetMachineValue(MachineDb(), "Software\\Norvale\\KDLib\\Video Server\\0", "Port", REG_SZ,
                                        "8080", 4),
              ERROR_SUCCESS);
    // 0x80000003 is refused as a root; 0x80000002 is accepted and makes reads come from the
    // machine store.
    EXPECT_FALSE(Ambrel_SetUserProfileSettings(0x80000003u));
    ASSERT_TRUE(Ambrel_SetUserProfileSettings(0x80000002u));
    uint32_t port = 0;
    EXPECT_TRUE(Ambrel_GetProfileDWordByRadix("Video Server\\0", "Port", &port, 10));
    EXPECT_EQ(port, 8080u);
    EXPECT_FALSE(Ambrel_SetProfileDWordByRadix("Video Server\\0", "Port", 1, 10));
    EXPECT_FALSE(Ambrel_SetProfileByteArray("Video Server\\0", "Encrypted Password", reinterpret_cast<const uint8_t*>("x"), 1));
    // Writes and deletes all fail there, and the read that follows shows the value was not
    // touched.
    EXPECT_FALSE(Ambrel_DeleteProfileSection("Video Server"));
    EXPECT_TRUE(Ambrel_GetProfileDWordByRadix("Video Server\\0", "Port", &port, 10));
}

}  // namespace
