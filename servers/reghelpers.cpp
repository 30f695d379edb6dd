/*
 * Wraps the Settings store in C-style typed reads and writes of values under a per-section key
 * that AppProfile::KeyPath builds, plus key-tree deletion and a heap string copy. Each entry
 * checks its pointers first and turns Settings' status codes into a bool or a length, so callers
 * never see a raw error code except from RegDeleteKeyTree. RegReadDword alone takes a separate
 * path for the user store, going through the profile API instead of a key query.
 */
#include "servers/reghelpers.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A null section maps to the empty section name, so callers may pass nullptr instead of "".
std::string KeyOf(const char* section)
{
    return AppProfile::KeyPath(section != nullptr ? section : "");
}

}  // namespace

bool RegWriteString(HKEY root, const char* section, const char* valueName, const char* text)
{
    if (valueName == nullptr || text == nullptr)
        return false;
    return Settings::SetString(root, KeyOf(section), valueName, text) == ERROR_SUCCESS;
}

bool RegWriteBinary(HKEY root, const char* section, const char* valueName, const uint8_t* data, int length)
{
    // A null buffer is accepted only with length 0, which writes an empty binary value; a negative
    // length is refused before the size_t cast would turn it into a huge size.
    if (valueName == nullptr || (data == nullptr && length != 0) || length < 0)
        return false;
    return Settings::SetBinary(root, KeyOf(section), valueName, data, size_t(length)) == ERROR_SUCCESS;
}

bool RegWriteDword(HKEY root, const char* section, const char* valueName, uint32_t value)
{
    if (valueName == nullptr)
        return false;
    return Settings::SetDword(root, KeyOf(section), valueName, value) == ERROR_SUCCESS;
}

unsigned RegReadString(HKEY root, const char* section, const char* valueName, char* buffer, unsigned size)
{
    if (valueName == nullptr || buffer == nullptr || size == 0)
        return 0;
    std::string v;
    // A value needing size or more characters is refused whole, not truncated: with size 8,
    // "abcdefg" (7) fits with its terminator, while "abcdefgh" returns 0 and leaves buffer
    // untouched.
    if (Settings::QueryString(root, KeyOf(section), valueName, v) != ERROR_SUCCESS || v.size() >= size)
        return 0;
    std::memcpy(buffer, v.c_str(), v.size() + 1);
    return unsigned(v.size());
}

uint32_t RegReadBinary(HKEY root, const char* section, const char* valueName, uint8_t* buffer, uint32_t size)
{
    if (valueName == nullptr || buffer == nullptr)
        return 0;
    std::vector<uint8_t> data;
    // Binary data needs no terminator, so exactly size bytes still fit here.
    if (Settings::QueryBinary(root, KeyOf(section), valueName, data) != ERROR_SUCCESS || data.size() > size)
        return 0;
    std::memcpy(buffer, data.data(), data.size());
    return uint32_t(data.size());
}

bool RegReadDword(HKEY root, const char* section, const char* valueName, uint32_t* out, uint32_t defaultValue)
{
    if (out == nullptr)
        return false;
    *out = defaultValue;
    if (valueName == nullptr)
        return false;
    // The user store goes through the profile API, which applies defaultValue itself; this branch
    // reports success even when the value is missing.
    if (root == HKEY_CURRENT_USER) {
        *out = AppProfile::GetProfileInt(section != nullptr ? section : "", valueName, defaultValue);
        return true;
    }
    // The machine store holds numbers as text (as the old installers wrote
    // them) or as REG_DWORD.
    std::string text;
    uint32_t v = 0;
    if (Settings::QueryDword(root, KeyOf(section), valueName, v) == ERROR_SUCCESS) {
        *out = v;
        return true;
    }
    if (Settings::QueryString(root, KeyOf(section), valueName, text) != ERROR_SUCCESS)
        return false;
    *out = uint32_t(std::strtol(text.c_str(), nullptr, 10));
    return true;
}

bool RegDeleteKeyPath(HKEY root, const char* section)
{
    if (section == nullptr)
        return false;
    return RegDeleteKeyTree(root, KeyOf(section).c_str()) == ERROR_SUCCESS;
}

long RegDeleteKeyTree(HKEY root, const char* subKey)
{
    // An empty subKey would name root itself, so it is refused before any store call.
    if (subKey == nullptr || *subKey == '\0')
        return ERROR_BADKEY;
    // The existence check makes a missing key report ERROR_FILE_NOT_FOUND whatever DeleteTree
    // would return.
    if (!Settings::KeyExists(root, subKey))
        return ERROR_FILE_NOT_FOUND;
    return Settings::DeleteTree(root, subKey);
}

char* DuplicateString(const char* text)
{
    if (text == nullptr)
        return nullptr;
    size_t n = std::strlen(text);
    // n + 1 bytes so the terminator is copied too; a failed malloc returns NULL, just as a NULL
    // input does.
    char* p = static_cast<char*>(std::malloc(n + 1));
    if (p != nullptr)
        std::memcpy(p, text, n + 1);
    return p;
}
