/*
 * Tests the settings store, a registry-like tree of keys and typed values kept in SQLite files: a
 * user store that takes reads and writes, and a machine store that is only read. StoreTest
 * supplies the directories and database paths used here, and Settings::ResetStores drops open
 * connections so the next call reopens the file. The tests cover types, case, enumeration,
 * deletion, limits, file modes, links, transactions and damaged files, then fork a writer that is
 * killed mid-write and check the file stays consistent, and finally the AppProfile helpers that
 * build paths on the same store.
 */
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/core/tick.h"
#include "store_fixture.h"

namespace {

// A nested key path used by most tests; backslashes separate the levels.
const char* const kKey = "Software\\Norvale\\Scanvel\\__Local_\\Added Video Server\\0";
const HKEY HKCU = HKEY_CURRENT_USER;
const HKEY HKLM = HKEY_LOCAL_MACHINE;

// Copies the characters of s as bytes, with no terminator.
std::vector<uint8_t> Bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

using SettingsStore = StoreTest;

TEST_F(SettingsStore, EveryTypeSurvivesAReopen)
{
    struct Case {
        const char* name;
        uint32_t type;
        std::vector<uint8_t> data;
    };
    const std::vector<Case> cases = {
        {"Host Name", REG_SZ, Bytes("nvr-1.example")},
        {"Empty", REG_SZ, {}},
        {"Channel-1", REG_SZ, Bytes("Eingang S\xC3\xBC" "d")},
        {"Type", REG_DWORD, {7, 0, 0, 0}},
        {"ID", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"Encrypted User Password", REG_BINARY, {0x00, 0x01, 0xFE, 0x00, 0x7F}},
        {"No Bytes", REG_BINARY, {}},
        {"", REG_SZ, Bytes("default value")},
    };
    // Empty data and an empty value name are written like any other; the empty name is a value of
    // its own.
    for (const Case& c : cases)
        ASSERT_EQ(Settings::SetValue(HKCU, kKey, c.name, c.type, c.data.data(), c.data.size()), ERROR_SUCCESS)
            << c.name;

    Settings::ResetStores();  // read back from the file, not from memory
    for (const Case& c : cases) {
        uint32_t type = REG_NONE;
        // Starts as {9, 9} so the comparison proves QueryValue replaces the contents, emptying
        // them for zero-length values.
        std::vector<uint8_t> data{9, 9};
        ASSERT_EQ(Settings::QueryValue(HKCU, kKey, c.name, type, data), ERROR_SUCCESS) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(data, c.data) << c.name;
    }
    std::string s;
    uint32_t d = 0;
    std::vector<uint8_t> b;
    EXPECT_EQ(Settings::QueryString(HKCU, kKey, "Channel-1", s), ERROR_SUCCESS);
    EXPECT_EQ(s, "Eingang S\xC3\xBC" "d");
    EXPECT_EQ(Settings::QueryDword(HKCU, kKey, "ID", d), ERROR_SUCCESS);
    EXPECT_EQ(d, 0xFFFFFFFFu);
    EXPECT_EQ(Settings::QueryBinary(HKCU, kKey, "Encrypted User Password", b), ERROR_SUCCESS);
    EXPECT_EQ(b.size(), 5u);

    // A write replaces a value of any type.
    ASSERT_EQ(Settings::SetDword(HKCU, kKey, "Host Name", 80), ERROR_SUCCESS);
    // The name is looked up without case, and the write has replaced the earlier string value with
    // a DWORD.
    EXPECT_EQ(Settings::QueryDword(HKCU, kKey, "host name", d), ERROR_SUCCESS);
    EXPECT_EQ(d, 80u);
}

TEST_F(SettingsStore, TypeMismatchAndMissingLeaveTheOutputAlone)
{
    ASSERT_EQ(Settings::SetString(HKCU, kKey, "Text", "12"), ERROR_SUCCESS);
    ASSERT_EQ(Settings::SetDword(HKCU, kKey, "Number", 12), ERROR_SUCCESS);
    ASSERT_EQ(Settings::SetBinary(HKCU, kKey, "Bytes", "\x01\x02", 2), ERROR_SUCCESS);

    struct Case {
        const char* path;
        const char* name;
        long string, dword, binary;  // expected results of the three typed reads
    } cases[] = {
        {kKey, "Text", ERROR_SUCCESS, ERROR_DATATYPE_MISMATCH, ERROR_DATATYPE_MISMATCH},
        {kKey, "Number", ERROR_DATATYPE_MISMATCH, ERROR_SUCCESS, ERROR_DATATYPE_MISMATCH},
        {kKey, "Bytes", ERROR_DATATYPE_MISMATCH, ERROR_DATATYPE_MISMATCH, ERROR_SUCCESS},
        {kKey, "Missing", ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
        {"Software\\Nowhere", "Text", ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    };
    // Each case runs all three typed reads on preset outputs; the wrong type returns
    // ERROR_DATATYPE_MISMATCH, a missing value or key ERROR_FILE_NOT_FOUND, and in both cases the
    // output keeps its preset.
    for (const auto& c : cases) {
        std::string s = "keep";
        uint32_t d = 4711;
        std::vector<uint8_t> b{42};
        const long rs = Settings::QueryString(HKCU, c.path, c.name, s);
        const long rd = Settings::QueryDword(HKCU, c.path, c.name, d);
        const long rb = Settings::QueryBinary(HKCU, c.path, c.name, b);
        EXPECT_EQ(rs, c.string) << c.name;
        EXPECT_EQ(rd, c.dword) << c.name;
        EXPECT_EQ(rb, c.binary) << c.name;
        if (rs != ERROR_SUCCESS) {
            EXPECT_EQ(s, "keep") << c.name;
        }
        if (rd != ERROR_SUCCESS) {
            EXPECT_EQ(d, 4711u) << c.name;
        }
        if (rb != ERROR_SUCCESS) {
            EXPECT_EQ(b, std::vector<uint8_t>{42}) << c.name;
        }
    }
    EXPECT_EQ(Settings::DeleteValue(HKCU, kKey, "Text"), ERROR_SUCCESS);
    // A second delete of the same value finds nothing.
    EXPECT_EQ(Settings::DeleteValue(HKCU, kKey, "Text"), ERROR_FILE_NOT_FOUND);
    std::string s;
    EXPECT_EQ(Settings::QueryString(HKCU, kKey, "Text", s), ERROR_FILE_NOT_FOUND);
}

TEST_F(SettingsStore, ReadsOfAStoreNotYetCreatedFindNothingAndCreateNothing)
{
    std::string s;
    EXPECT_EQ(Settings::QueryString(HKCU, kKey, "Host Name", s), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(Settings::KeyExists(HKCU, "Software"));
    // The empty path names the root, which exists even before any store file does.
    EXPECT_TRUE(Settings::KeyExists(HKCU, ""));
    // Preset to {"x"} so the test sees that enumeration clears the list before filling it.
    std::vector<std::string> keys{"x"};
    EXPECT_EQ(Settings::EnumSubKeys(HKCU, "", keys), ERROR_SUCCESS);
    EXPECT_TRUE(keys.empty());
    // Reads must not create the user database file.
    EXPECT_FALSE(std::filesystem::exists(UserDb()));
}

TEST_F(SettingsStore, NamesCompareWithoutCaseAndKeepTheirCase)
{
    ASSERT_EQ(Settings::SetString(HKCU, "Software\\Norvale\\Scanvel\\IVS", "LastArea", "a"), ERROR_SUCCESS);
    // The second write, spelled differently, reaches the same key and value: the name keeps its
    // first spelling while the data becomes b.
    ASSERT_EQ(Settings::SetString(HKCU, "SOFTWARE\\norvale\\SCANVEL\\ivs", "LASTAREA", "b"), ERROR_SUCCESS);
    std::vector<std::string> keys;
    ASSERT_EQ(Settings::EnumSubKeys(HKCU, "software\\NORVALE\\scanvel", keys), ERROR_SUCCESS);
    EXPECT_EQ(keys, std::vector<std::string>{"IVS"});
    std::vector<SettingsValue> values;
    ASSERT_EQ(Settings::EnumValues(HKCU, "Software\\Norvale\\Scanvel\\IVS", values), ERROR_SUCCESS);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "LastArea");
    EXPECT_EQ(values[0].data, Bytes("b"));
    // Extra separators do not make another key.
    std::string s;
    // Leading, trailing and doubled separators collapse, so this path names the same key.
    EXPECT_EQ(Settings::QueryString(HKCU, "\\Software\\\\Norvale\\Scanvel\\IVS\\", "lastarea", s), ERROR_SUCCESS);
}

TEST_F(SettingsStore, EnumerationListsDirectChildrenAndTypedValues)
{
    const std::string base = "Software\\Norvale\\Scanvel\\__Local_\\Added Video Server";
    // Keys are created in the order 2, 0, 1, yet enumeration returns 0, 1, 2 in name order.
    for (const char* n : {"2", "0", "1"})
        ASSERT_EQ(Settings::SetDword(HKCU, base + "\\" + n, "Type", 7), ERROR_SUCCESS);
    ASSERT_EQ(Settings::SetString(HKCU, base + "\\1\\Extra Data Path 0", "Directory", "/rec"), ERROR_SUCCESS);
    ASSERT_EQ(Settings::SetString(HKCU, base + "\\1", "Host Name", "nvr"), ERROR_SUCCESS);
    ASSERT_EQ(Settings::SetBinary(HKCU, base + "\\1", "Encrypted User Password", "\x00\x01", 2), ERROR_SUCCESS);

    std::vector<std::string> keys;
    ASSERT_EQ(Settings::EnumSubKeys(HKCU, base, keys), ERROR_SUCCESS);
    // Only direct children are listed; the key below 1 does not show up at this level.
    EXPECT_EQ(keys, (std::vector<std::string>{"0", "1", "2"}));
    ASSERT_EQ(Settings::EnumSubKeys(HKCU, base + "\\1", keys), ERROR_SUCCESS);
    EXPECT_EQ(keys, std::vector<std::string>{"Extra Data Path 0"});

    std::vector<SettingsValue> values;
    ASSERT_EQ(Settings::EnumValues(HKCU, base + "\\1", values), ERROR_SUCCESS);
    // Values come back in name order, Encrypted User Password, Host Name, Type, which differs from
    // the order they were written in, each with the type it was written with.
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].name, "Encrypted User Password");
    EXPECT_EQ(values[0].type, REG_BINARY);
    EXPECT_EQ(values[1].name, "Host Name");
    EXPECT_EQ(values[1].type, REG_SZ);
    EXPECT_EQ(values[2].name, "Type");
    EXPECT_EQ(values[2].type, REG_DWORD);

    EXPECT_EQ(Settings::EnumSubKeys(HKCU, base + "\\9", keys), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Settings::EnumValues(HKCU, base + "\\9", values), ERROR_FILE_NOT_FOUND);
    // A key created without values exists and enumerates as empty, unlike the missing key 9, which
    // gives ERROR_FILE_NOT_FOUND.
    ASSERT_EQ(Settings::CreateKey(HKCU, base + "\\Empty"), ERROR_SUCCESS);
    ASSERT_EQ(Settings::EnumValues(HKCU, base + "\\Empty", values), ERROR_SUCCESS);
    EXPECT_TRUE(values.empty());
}

TEST_F(SettingsStore, DeleteTreeRemovesTheWholeSubtreeAndNothingBeside)
{
    const std::string base = "Software\\Norvale\\Scanvel\\__Local_";
    const std::string tree = base + "\\Added Video Server";
    ASSERT_EQ(Settings::SetDword(HKCU, tree, "Top", 1), ERROR_SUCCESS);
    ASSERT_EQ(Settings::SetDword(HKCU, tree + "\\0\\Extra Data Path 0\\Deep", "V", 1), ERROR_SUCCESS);
    ASSERT_EQ(Settings::SetDword(HKCU, tree + "\\1", "V", 1), ERROR_SUCCESS);
    // Neighbours whose names share the prefix must stay.
    ASSERT_EQ(Settings::SetDword(HKCU, base + "\\Added Video Server2", "V", 2), ERROR_SUCCESS);
    // Added Video Serve and Added Video Server2 share text with the deleted key's path, so the
    // match must be by whole segment, not by prefix.
    ASSERT_EQ(Settings::SetDword(HKCU, base + "\\Added Video Serve", "V", 3), ERROR_SUCCESS);
    ASSERT_EQ(Settings::SetDword(HKCU, base, "SelTab", 4), ERROR_SUCCESS);

    // Given in lower case: deletion matches paths without case.
    EXPECT_EQ(Settings::DeleteTree(HKCU, "software\\norvale\\scanvel\\__local_\\added video server"), ERROR_SUCCESS);
    EXPECT_FALSE(Settings::KeyExists(HKCU, tree));
    EXPECT_FALSE(Settings::KeyExists(HKCU, tree + "\\0\\Extra Data Path 0\\Deep"));
    uint32_t d = 0;
    EXPECT_EQ(Settings::QueryDword(HKCU, tree + "\\1", "V", d), ERROR_FILE_NOT_FOUND);
    std::vector<std::string> keys;
    ASSERT_EQ(Settings::EnumSubKeys(HKCU, base, keys), ERROR_SUCCESS);
    EXPECT_EQ(keys, (std::vector<std::string>{"Added Video Serve", "Added Video Server2"}));
    EXPECT_EQ(Settings::QueryDword(HKCU, base, "SelTab", d), ERROR_SUCCESS);

    // Again: the key is gone now.
    EXPECT_EQ(Settings::DeleteTree(HKCU, tree), ERROR_FILE_NOT_FOUND);
    // The root cannot be deleted, whether named by an empty path or by separators alone, which
    // collapse to it.
    EXPECT_EQ(Settings::DeleteTree(HKCU, ""), ERROR_BADKEY);
    EXPECT_EQ(Settings::DeleteTree(HKCU, "\\\\"), ERROR_BADKEY);

    // Contents only: the key stays, its children go.
    ASSERT_EQ(Settings::DeleteKeyContents(HKCU, base), ERROR_SUCCESS);
    // DeleteKeyContents keeps the key itself but removes its values and subkeys.
    EXPECT_TRUE(Settings::KeyExists(HKCU, base));
    ASSERT_EQ(Settings::EnumSubKeys(HKCU, base, keys), ERROR_SUCCESS);
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(Settings::QueryDword(HKCU, base, "SelTab", d), ERROR_FILE_NOT_FOUND);
}

TEST_F(SettingsStore, RejectsOverlongNamesAndValues)
{
    // One past SETTINGS_MAX_NAME; the limit applies both to value names and to a segment of a key
    // path.
    const std::string longName(SETTINGS_MAX_NAME + 1, 'n');
    EXPECT_EQ(Settings::SetDword(HKCU, kKey, longName, 1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Settings::SetDword(HKCU, "Software\\" + longName, "v", 1), ERROR_INVALID_PARAMETER);
    std::vector<uint8_t> big(SETTINGS_MAX_VALUE + 1);
    EXPECT_EQ(Settings::SetBinary(HKCU, kKey, "Big", big.data(), big.size()), ERROR_INVALID_PARAMETER);
    // A REG_DWORD needs exactly 4 bytes, type 77 is refused, and so is the root 0x80000003.
    EXPECT_EQ(Settings::SetValue(HKCU, kKey, "Odd", REG_DWORD, "\x01\x02", 2), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Settings::SetValue(HKCU, kKey, "Odd", 77, "\x01", 1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Settings::SetDword(static_cast<HKEY>(0x80000003u), kKey, "v", 1), ERROR_INVALID_PARAMETER);
}

TEST_F(SettingsStore, MachineStoreIsReadOnly)
{
    std::filesystem::create_directories(m_machineDir);
    const std::string key = "Software\\Norvale\\TNMaster\\Video Server\\0";
    ASSERT_EQ(Settings::SetMachineValue(MachineDb(), key, "Port", REG_SZ, "80", 2), ERROR_SUCCESS);
    // The modification time taken here proves at the end that none of the refused calls touched
    // the file.
    const auto before = std::filesystem::last_write_time(MachineDb());

    std::string s;
    EXPECT_EQ(Settings::QueryString(HKLM, key, "Port", s), ERROR_SUCCESS);
    EXPECT_EQ(s, "80");
    // Every change through HKLM returns ERROR_ACCESS_DENIED, while reads keep working.
    EXPECT_EQ(Settings::SetString(HKLM, key, "Port", "81"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Settings::SetDword(HKLM, key, "New", 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Settings::CreateKey(HKLM, key + "\\Sub"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Settings::DeleteValue(HKLM, key, "Port"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Settings::DeleteTree(HKLM, key), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Settings::QueryString(HKLM, key, "Port", s), ERROR_SUCCESS);
    EXPECT_EQ(s, "80");
    EXPECT_EQ(std::filesystem::last_write_time(MachineDb()), before);
    // The user store is a different place.
    EXPECT_EQ(Settings::QueryString(HKCU, key, "Port", s), ERROR_FILE_NOT_FOUND);
}

TEST_F(SettingsStore, MissingMachineStoreReadsEmpty)
{
    std::string s;
    EXPECT_EQ(Settings::QueryString(HKLM, "Software\\Norvale\\TNMaster", "x", s), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(MachineDb()));
}

TEST_F(SettingsStore, UserStoreIsPrivate)
{
    const mode_t old = ::umask(0);  // even a permissive umask must not widen it
    const long r = Settings::SetString(HKCU, kKey, "Host Name", "nvr");
    ::umask(old);
    ASSERT_EQ(r, ERROR_SUCCESS);
    struct stat st;
    ASSERT_EQ(::stat(UserDb().c_str(), &st), 0);
    // The store file gets mode 0600 and, below, its directory 0700 whatever the umask.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The write-ahead log and shared-memory companions may not exist at this point, so each is
    // checked only when present.
    for (const char* companion : {"-wal", "-shm"}) {
        if (::stat((UserDb() + companion).c_str(), &st) == 0) {
            EXPECT_EQ(st.st_mode & 07777, 0600u) << companion;
        }
    }
    ASSERT_EQ(::stat(m_userDir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A store file left with a wider mode is tightened when opened for writing.
    Settings::ResetStores();
    // Widens the mode while no connection is open, so the next write must reopen the file and
    // narrow it back.
    ASSERT_EQ(::chmod(UserDb().c_str(), 0644), 0);
    ASSERT_EQ(Settings::SetString(HKCU, kKey, "Host Name", "nvr2"), ERROR_SUCCESS);
    ASSERT_EQ(::stat(UserDb().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(SettingsStore, NeverFollowsALinkPlantedAsTheStoreFile)
{
    std::filesystem::create_directories(m_userDir);
    const std::string target = (m_root / "elsewhere").string();
    { std::ofstream(target) << "precious"; }
    // A symbolic link sits where the store file would go.
    ASSERT_EQ(::symlink(target.c_str(), UserDb().c_str()), 0);
    // The write must fail rather than open through the link, and the target keeps its contents.
    EXPECT_NE(Settings::SetString(HKCU, kKey, "Host Name", "nvr"), ERROR_SUCCESS);
    std::ifstream in(target);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "precious");
}

TEST_F(SettingsStore, TransactionMakesManyCallsOneWrite)
{
    const std::string list = "Software\\Norvale\\Scanvel\\__Local_\\Added Video Server";
    ASSERT_EQ(Settings::SetString(HKCU, list + "\\0", "Host Name", "old"), ERROR_SUCCESS);

    {  // abandoned: nothing of it stays
        // A transaction on the user store; leaving the scope without Commit drops everything done
        // since, the DeleteTree included.
        Settings::Transaction t;
        ASSERT_EQ(t.Result(), ERROR_SUCCESS);
        EXPECT_EQ(Settings::DeleteTree(HKCU, list), ERROR_SUCCESS);
        EXPECT_EQ(Settings::SetString(HKCU, list + "\\0", "Host Name", "new"), ERROR_SUCCESS);
        std::string inside;
        EXPECT_EQ(Settings::QueryString(HKCU, list + "\\0", "Host Name", inside), ERROR_SUCCESS);
        EXPECT_EQ(inside, "new") << "the thread sees its own writes";
    }
    std::string s;
    EXPECT_EQ(Settings::QueryString(HKCU, list + "\\0", "Host Name", s), ERROR_SUCCESS);
    EXPECT_EQ(s, "old");

    {  // committed, with a failing call in the middle that undoes only itself
        Settings::Transaction t;
        EXPECT_EQ(Settings::DeleteTree(HKCU, list), ERROR_SUCCESS);
        // This call fails inside the transaction; only its own effect is undone, and the writes
        // before and after it still commit.
        EXPECT_EQ(Settings::DeleteValue(HKCU, list + "\\5", "Nope"), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(Settings::SetString(HKCU, list + "\\0", "Host Name", "new"), ERROR_SUCCESS);
        {
            Settings::Transaction inner;  // joins the outer one
            EXPECT_EQ(Settings::SetDword(HKCU, list + "\\1", "Port", 80), ERROR_SUCCESS);
            // The inner commit reports success while the outer transaction is still open; the
            // reads after ResetStores show the outer Commit kept its write.
            EXPECT_EQ(inner.Commit(), ERROR_SUCCESS);
        }
        EXPECT_EQ(t.Commit(), ERROR_SUCCESS);
        EXPECT_NE(t.Commit(), ERROR_SUCCESS) << "only once";
    }
    // Reopening from the file shows the committed values really reached it.
    Settings::ResetStores();
    EXPECT_EQ(Settings::QueryString(HKCU, list + "\\0", "Host Name", s), ERROR_SUCCESS);
    EXPECT_EQ(s, "new");
    uint32_t port = 0;
    EXPECT_EQ(Settings::QueryDword(HKCU, list + "\\1", "Port", port), ERROR_SUCCESS);
    EXPECT_EQ(port, 80u);

    // A transaction on the read-only machine store fails at once, and its Commit reports the same
    // error.
    Settings::Transaction machine(HKLM);
    EXPECT_EQ(machine.Result(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(machine.Commit(), ERROR_ACCESS_DENIED);
}

TEST_F(SettingsStore, DamagedStoreIsReportedAndLeftAlone)
{
    std::filesystem::create_directories(m_userDir);
    // 8192 bytes of one letter are not a database file.
    const std::string junk(8192, 'j');
    { std::ofstream(UserDb(), std::ios::binary) << junk; }
    std::string s = "keep";
    // The read reports ERROR_CANTREAD and leaves the output alone.
    EXPECT_EQ(Settings::QueryString(HKCU, kKey, "Host Name", s), ERROR_CANTREAD);
    EXPECT_EQ(s, "keep");
    // Writes and deletes fail too rather than replacing the file.
    EXPECT_NE(Settings::SetString(HKCU, kKey, "Host Name", "nvr"), ERROR_SUCCESS);
    EXPECT_NE(Settings::DeleteTree(HKCU, "Software"), ERROR_SUCCESS);
    std::ifstream in(UserDb(), std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(after == junk) << "the user's file must never be replaced";
}

// --- A writer killed in the middle of its writes ---------------------------
//
// The child writes in a loop through the store. A thin shim over SQLite's
// file layer counts the child's file writes; at the chosen one (half of it
// done in odd rounds, a torn page) the child stops itself and the parent
// kills it with SIGKILL. Every round stops at another write, so the kills
// land in every phase of a commit.

namespace crash {

// A copy of the default VFS with xOpen replaced; Install registers it in the forked child only.
sqlite3_vfs g_vfs;
sqlite3_vfs* g_real = nullptr;
// Counts down on each write through a patched file; the write that brings it to zero is where the
// child stops.
long g_writesLeft = 0;
bool g_halfWrite = false;
constexpr int kTables = 4;
// Each distinct method table seen on open gets a slot: the original pointer here and, at the same
// index, a copy whose xWrite is Write. With all four slots taken, a file with yet another table
// stays unpatched.
const sqlite3_io_methods* g_orig[kTables] = {};
sqlite3_io_methods g_patched[kTables];

int Write(sqlite3_file* f, const void* buf, int amt, sqlite3_int64 off)
{
    // Finds the original table by the address of the patched copy the file now points at.
    const sqlite3_io_methods* orig = nullptr;
    for (int k = 0; k < kTables; ++k)
        if (f->pMethods == &g_patched[k])
            orig = g_orig[k];
    // On the chosen write in odd rounds, the first half of the data reaches the file, leaving a
    // torn page; then the process stops itself and waits forever for the parent's SIGKILL.
    if (--g_writesLeft == 0) {
        if (g_halfWrite && amt > 1)
            orig->xWrite(f, buf, amt / 2, off);
        ::raise(SIGSTOP);  // the parent kills us here
        for (;;)
            ::pause();
    }
    return orig->xWrite(f, buf, amt, off);
}

int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags)
{
    // Opens through the real VFS first; a failed open or a file without a method table is returned
    // as it is.
    const int rc = g_real->xOpen(g_real, name, f, flags, outFlags);
    if (rc != SQLITE_OK || f->pMethods == nullptr)
        return rc;
    // Claims the first free slot for a table not yet seen, then points the file at the patched
    // copy of its own table.
    for (int k = 0; k < kTables; ++k) {
        if (g_orig[k] == nullptr) {
            g_orig[k] = f->pMethods;
            g_patched[k] = *f->pMethods;
            g_patched[k].xWrite = Write;
        }
        if (g_orig[k] == f->pMethods) {
            f->pMethods = &g_patched[k];
            break;
        }
    }
    return rc;
}

void Install(long stopAtWrite, bool halfWrite)
{
    g_writesLeft = stopAtWrite;
    g_halfWrite = halfWrite;
    // A null name gives the current default VFS, and registering with 1 makes the copy the
    // default, so every later open in this process goes through Open.
    g_real = sqlite3_vfs_find(nullptr);
    g_vfs = *g_real;
    g_vfs.zName = "norvale-crash-test";
    g_vfs.xOpen = Open;
    sqlite3_vfs_register(&g_vfs, 1);
}

}  // namespace crash

// A blob whose every 32-bit word is its counter, so a half-written one shows.
std::vector<uint8_t> Pattern(uint32_t i)
{
    // Length falls with i % 100, from 65536 bytes down to 65140 at i = 99, so writes do not always
    // cover the same pages; each 4-byte word holds i, low byte first.
    std::vector<uint8_t> b(64 * 1024 - 4 * (i % 100));
    for (size_t k = 0; k + 4 <= b.size(); k += 4) {
        b[k] = static_cast<uint8_t>(i);
        b[k + 1] = static_cast<uint8_t>(i >> 8);
        b[k + 2] = static_cast<uint8_t>(i >> 16);
        b[k + 3] = static_cast<uint8_t>(i >> 24);
    }
    return b;
}

[[noreturn]] void WriterChild(long stopAtWrite, bool halfWrite)
{
    // Runs in the forked child only; it writes until the countdown stops it and is then killed, so
    // it never returns.
    crash::Install(stopAtWrite, halfWrite);
    for (uint32_t i = 1;; ++i) {
        const std::vector<uint8_t> blob = Pattern(i);
        Settings::SetBinary(HKCU, "Software\\Norvale\\Crash", "Blob", blob.data(), blob.size());
        // Four keys and a value in one transaction.
        Settings::SetDword(HKCU, "Software\\Norvale\\Crash\\Tree\\k" + std::to_string(i % 37) + "\\a\\b\\c", "v", i);
        // Every tenth round deletes the whole tree, so kills also land inside deletions.
        if (i % 10 == 0)
            Settings::DeleteTree(HKCU, "Software\\Norvale\\Crash\\Tree");
    }
}

int64_t CountSql(sqlite3* db, const char* sql)
{
    // Returns the single integer the query yields, or -1 when it cannot be prepared or gives no
    // row.
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
        return -1;
    int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
}

TEST_F(SettingsStore, StoreIsIntactAfterItsWriterWasKilledMidWrite)
{
    // Committed before any crash; every round checks that this value survives.
    ASSERT_EQ(Settings::SetString(HKCU, "Software\\Norvale\\Scanvel", "LanguageId", "ENU"), ERROR_SUCCESS);
    uint32_t lastSeen = 0;
    for (int round = 0; round < 16; ++round) {
        Settings::ResetStores();  // no connection may cross the fork
        // Round 0 stops at write 2 and round 15 at write 917, in steps of 61; odd rounds tear the
        // stopping write in half.
        const long stopAt = 2 + round * 61;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            WriterChild(stopAt, round % 2 == 1);
        int status = 0;
        // WUNTRACED lets waitpid return on the stop; if the child ends without reaching its
        // stopping write, the check below fails.
        ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
        ASSERT_TRUE(WIFSTOPPED(status)) << "the writer did not reach write " << stopAt;
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        SCOPED_TRACE("killed at write " + std::to_string(stopAt));

        // Reopen through the store: what the writer left unfinished is gone.
        std::string lang;
        ASSERT_EQ(Settings::QueryString(HKCU, "Software\\Norvale\\Scanvel", "LanguageId", lang), ERROR_SUCCESS);
        EXPECT_EQ(lang, "ENU");
        std::vector<uint8_t> blob;
        const long r = Settings::QueryBinary(HKCU, "Software\\Norvale\\Crash", "Blob", blob);
        if (r == ERROR_SUCCESS) {
            ASSERT_GE(blob.size(), 4u);
            // Takes i from the first word, low byte first as Pattern writes it, then rebuilds the
            // whole expected blob; a torn or mixed write would differ from it.
            const uint32_t i = blob[0] | blob[1] << 8 | blob[2] << 16 | static_cast<uint32_t>(blob[3]) << 24;
            EXPECT_TRUE(blob == Pattern(i)) << "torn blob " << i;
            lastSeen = std::max(lastSeen, i);
        } else {
            EXPECT_EQ(r, ERROR_FILE_NOT_FOUND);
        }

        // The file itself: sound, and no value or key without its parent.
        sqlite3* db = nullptr;
        // Opened read-only with SQLite itself rather than through Settings, to check the file's
        // structure directly.
        ASSERT_EQ(sqlite3_open_v2(UserDb().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
        sqlite3_finalize(st);
        // No row in vals may point at a key missing from keys, and no key at a missing parent; the
        // empty path is exempt.
        EXPECT_EQ(CountSql(db, "SELECT count(*) FROM vals WHERE kpath <> '' AND kpath NOT IN (SELECT lpath FROM keys)"), 0);
        EXPECT_EQ(CountSql(db, "SELECT count(*) FROM keys WHERE parent <> '' AND parent NOT IN (SELECT lpath FROM keys)"), 0);
        sqlite3_close(db);
    }
    // lastSeen above 1 shows that some blob after the first was committed and read back.
    EXPECT_GT(lastSeen, 1u) << "the writer never committed anything";
    // And the store still takes writes.
    EXPECT_EQ(Settings::SetDword(HKCU, "Software\\Norvale\\Crash", "After", 1), ERROR_SUCCESS);
}

// --- The application profile -----------------------------------------------

class AppProfileTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // Sets the two path parts below Software that every KeyPath result is built from.
        AppProfile::SetRegistryKey("Norvale");
        AppProfile::SetProfileName("Scanvel");
    }
};

TEST_F(AppProfileTest, SectionsLiveBelowTheApplicationKey)
{
    EXPECT_EQ(AppProfile::KeyPath("__Local_\\Added Video Server"),
              "Software\\Norvale\\Scanvel\\__Local_\\Added Video Server");
    // An empty section names the application key itself.
    EXPECT_EQ(AppProfile::KeyPath(""), "Software\\Norvale\\Scanvel");

    ASSERT_TRUE(AppProfile::WriteProfileInt("", "SelTab", 2));
    ASSERT_TRUE(AppProfile::WriteProfileString("__Local_\\EventSearchDlg", "StoreDate", "20240229"));
    ASSERT_TRUE(AppProfile::WriteProfileBinary("__Local_\\Added Video Server\\0", "Encrypted User Password", "\x00\x09", 2));
    uint32_t d = 0;
    EXPECT_EQ(Settings::QueryDword(HKCU, "Software\\Norvale\\Scanvel", "SelTab", d), ERROR_SUCCESS);
    EXPECT_EQ(d, 2u);
    EXPECT_EQ(AppProfile::GetProfileInt("", "SelTab", 0), 2u);
    EXPECT_EQ(AppProfile::GetProfileString("__Local_\\EventSearchDlg", "StoreDate"), "20240229");
    std::vector<uint8_t> b;
    EXPECT_TRUE(AppProfile::GetProfileBinary("__Local_\\Added Video Server\\0", "Encrypted User Password", b));
    EXPECT_EQ(b, (std::vector<uint8_t>{0, 9}));

    // Missing or of another type: the default.
    EXPECT_EQ(AppProfile::GetProfileInt("__Local_\\EventSearchDlg", "StoreDate", 5), 5u);
    // SelTab is a DWORD, so a string read falls back to the default.
    EXPECT_EQ(AppProfile::GetProfileString("", "SelTab", "dflt"), "dflt");
    EXPECT_EQ(AppProfile::GetProfileInt("", "Nope", 0xFFFFFFFF), 0xFFFFFFFFu);

    ASSERT_TRUE(AppProfile::DeleteProfileSection("__Local_\\Added Video Server"));
    EXPECT_FALSE(AppProfile::GetProfileBinary("__Local_\\Added Video Server\\0", "Encrypted User Password", b));
    // Deleting the application key itself is refused, and its own values stay.
    EXPECT_FALSE(AppProfile::DeleteProfileSection(""));
    EXPECT_EQ(AppProfile::GetProfileInt("", "SelTab", 0), 2u);

    // CMS reading swaps the profile name for a while.
    AppProfile::SetProfileName("TNMaster");
    // KeyPath follows the current profile name, so paths built after the switch lie under the new
    // one.
    EXPECT_EQ(AppProfile::KeyPath("Video Server\\0"), "Software\\Norvale\\TNMaster\\Video Server\\0");
}

}  // namespace
