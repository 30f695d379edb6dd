// The settings store: what stands in for the registry.
//
// Two stores, each one SQLite file "settings.db":
//  - HKEY_CURRENT_USER: the user's store in $NORVALE_SETTINGS_DIR, else
//    $XDG_CONFIG_HOME/norvale, else ~/.config/norvale. Created on first write
//    (folder 0700, file 0600); every write is one SQLite transaction in WAL
//    mode, so the file is intact even when the writing process dies half-way.
//  - HKEY_LOCAL_MACHINE: the machine store in $NORVALE_MACHINE_SETTINGS_DIR,
//    else /etc/norvale. Always opened read-only; writes give
//    ERROR_ACCESS_DENIED. A missing file reads as an empty store.
//
// Keys are paths of names separated by a backslash, e.g.
// "Software\Norvale\Scanvel\__Local_\Added Video Server"; empty parts are ignored. Key and value names
// compare case-insensitively (ASCII) and keep the case they were created
// with. Values are typed: REG_SZ (UTF-8 text), REG_DWORD (32-bit number),
// REG_BINARY (bytes). The value name "" is the key's default value.
//
// Results are Win32 error numbers so that ported callers compare the same
// values: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND (key or value missing),
// ERROR_DATATYPE_MISMATCH (value exists with another type),
// ERROR_ACCESS_DENIED (write to the machine store), ERROR_CANTREAD /
// ERROR_CANTOPEN (a store file that exists but is damaged or not ours; it is
// reported and never replaced), ...
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Roots. Numbers as the original predefined keys.
enum class HKEY : uint32_t {};
inline constexpr HKEY HKEY_CURRENT_USER = HKEY(0x80000001u);
inline constexpr HKEY HKEY_LOCAL_MACHINE = HKEY(0x80000002u);

// Value types.
inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;

// Results.
inline constexpr long ERROR_SUCCESS = 0;
inline constexpr long ERROR_FILE_NOT_FOUND = 2;
inline constexpr long ERROR_ACCESS_DENIED = 5;
inline constexpr long ERROR_INVALID_PARAMETER = 87;
inline constexpr long ERROR_MORE_DATA = 234;
inline constexpr long ERROR_NO_MORE_ITEMS = 259;
inline constexpr long ERROR_BADKEY = 1010;
inline constexpr long ERROR_CANTOPEN = 1011;
inline constexpr long ERROR_CANTREAD = 1012;
inline constexpr long ERROR_CANTWRITE = 1013;
inline constexpr long ERROR_DATATYPE_MISMATCH = 1629;

// Limits checked on every write (and on what is read back).
inline constexpr size_t SETTINGS_MAX_NAME = 255;          // key part or value name, bytes
inline constexpr size_t SETTINGS_MAX_VALUE = 1024 * 1024; // value data, bytes

struct SettingsValue {
    std::string name;  // as created
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;  // REG_SZ: UTF-8 without terminator; REG_DWORD: 4 bytes LE
};

// Registry-style calls. `path` is the key below the root.
namespace Settings {

// Key exists? The root itself (empty path) always exists.
bool KeyExists(HKEY root, std::string_view path);
// Creates the key and every missing key above it (user store only).
long CreateKey(HKEY root, std::string_view path);

// Typed reads: ERROR_FILE_NOT_FOUND when the key or value is missing,
// ERROR_DATATYPE_MISMATCH when the value has another type; `out` is changed
// only on ERROR_SUCCESS.
long QueryString(HKEY root, std::string_view path, std::string_view name, std::string& out);
long QueryDword(HKEY root, std::string_view path, std::string_view name, uint32_t& out);
long QueryBinary(HKEY root, std::string_view path, std::string_view name, std::vector<uint8_t>& out);
// Any type: the stored type and raw bytes.
long QueryValue(HKEY root, std::string_view path, std::string_view name, uint32_t& type,
                std::vector<uint8_t>& data);

// Writes create the key when missing and replace a value of any type.
// ERROR_INVALID_PARAMETER for over-long names or data.
long SetString(HKEY root, std::string_view path, std::string_view name, std::string_view text);
long SetDword(HKEY root, std::string_view path, std::string_view name, uint32_t value);
long SetBinary(HKEY root, std::string_view path, std::string_view name, const void* data, size_t size);
long SetValue(HKEY root, std::string_view path, std::string_view name, uint32_t type, const void* data,
              size_t size);

// Deletes one value (ERROR_FILE_NOT_FOUND when missing).
long DeleteValue(HKEY root, std::string_view path, std::string_view name);
// Deletes the key with all its subkeys and values, in one transaction.
// ERROR_BADKEY for an empty path (the root is never deleted),
// ERROR_FILE_NOT_FOUND when the key is missing (nothing is deleted).
long DeleteTree(HKEY root, std::string_view path);
// Deletes every subkey and value below the key but keeps the key itself.
long DeleteKeyContents(HKEY root, std::string_view path);

// Direct subkey names (as created, sorted case-insensitively) and values of
// a key. ERROR_FILE_NOT_FOUND for a missing key.
long EnumSubKeys(HKEY root, std::string_view path, std::vector<std::string>& names);
long EnumValues(HKEY root, std::string_view path, std::vector<SettingsValue>& values);

// Makes every call of this thread on the user store, until Commit, one
// transaction: other threads' calls wait, and either all of it reaches the
// file or (destroyed without Commit, or the process dies) none of it. A call
// inside that fails undoes only itself, as it would alone. A transaction
// opened while this thread already has one joins it (its Commit does
// nothing; the outer one decides). Only HKEY_CURRENT_USER can be written.
//     Settings::Transaction t;
//     Settings::DeleteTree(HKEY_CURRENT_USER, list);
//     ... write every entry ...
//     t.Commit();
class Transaction {
public:
    explicit Transaction(HKEY root = HKEY_CURRENT_USER);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // ERROR_SUCCESS when the transaction is open.
    long Result() const { return m_result; }
    long Commit();

private:
    void* m_db = nullptr;  // the connection it runs on (sqlite3*)
    bool m_nested = false;
    long m_result = ERROR_CANTWRITE;
};

// Closes both stores and forgets their locations, so that the next call
// reads the environment again. For tests and for the demo set-up.
void ResetStores();
// The file behind a root (may not exist yet).
std::string StorePath(HKEY root);

// Writes into a machine store file directly, bypassing the read-only rule:
// for installers and tests that prepare /etc/norvale. Same rules and
// results as SetValue.
long SetMachineValue(const std::string& dbPath, std::string_view path, std::string_view name,
                     uint32_t type, const void* data, size_t size);

}  // namespace Settings

// The application's profile (what an application object's profile calls do):
// values under Software\<registry key>\<profile name>\<section> of the user
// store, e.g. Software\Norvale\Scanvel\__Local_\Added Video Server. An empty
// section addresses the profile key itself.
namespace AppProfile {

void SetRegistryKey(std::string_view company);   // e.g. "Norvale"
void SetProfileName(std::string_view name);      // e.g. "Scanvel" or "TNMaster"
std::string GetRegistryKey();
std::string GetProfileName();
// "Software\<registry key>\<profile name>" plus "\<section>" when section is not empty.
std::string KeyPath(std::string_view section);

// The value when it exists as REG_SZ, else the default.
std::string GetProfileString(std::string_view section, std::string_view entry,
                             std::string_view defaultValue = {});
// The value when it exists as REG_DWORD, else the default.
uint32_t GetProfileInt(std::string_view section, std::string_view entry, uint32_t defaultValue);
// The bytes when the value exists as REG_BINARY; false otherwise.
bool GetProfileBinary(std::string_view section, std::string_view entry, std::vector<uint8_t>& out);

bool WriteProfileString(std::string_view section, std::string_view entry, std::string_view text);
bool WriteProfileInt(std::string_view section, std::string_view entry, uint32_t value);
bool WriteProfileBinary(std::string_view section, std::string_view entry, const void* data, size_t size);
// Removes one entry / a whole section with its subkeys.
bool DeleteProfileEntry(std::string_view section, std::string_view entry);
bool DeleteProfileSection(std::string_view section);

// The playback program's own profile: registry key "Norvale", profile name
// "TNPlayer" (the program's application title). The program keeps its saved
// server list, camera selection, language and IVS values there; it selects
// this profile at start-up, and every tool that reads or writes what the
// program keeps selects it the same way, so that both work on one list.
struct ProgramProfileName {
    const char* registryKey;
    const char* profileName;
};
ProgramProfileName ProgramProfile();
// SetRegistryKey and SetProfileName with the program's profile.
void SelectProgramProfile();
// "Software\Norvale\TNPlayer" plus "\<section>" when section is not empty,
// whatever profile is selected.
std::string ProgramKeyPath(std::string_view section);

}  // namespace AppProfile
