/*
 * Keeps a process-wide profile key and root under one mutex and maps profile-style reads and
 * writes onto Settings calls at Root() with the key Software[\profileKey][\section]. Strings, byte
 * arrays and booleans go straight through. Numbers are written as strings in a chosen radix and
 * read back from either a DWORD or a string value. Every call reports success as 1 (or a byte
 * count) and failure as 0.
 */
#include "platform/settings/ambrel.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace {

std::mutex g_mutex;
std::string g_profileKey;
HKEY g_root = HKEY_CURRENT_USER;

// For example, profile key "App" and section "Audio" give "Software\App\Audio". A null or empty
// section gives the profile key itself.
std::string KeyOf(const char* section)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::string p = "Software";
    if (!g_profileKey.empty())
        p += "\\" + g_profileKey;
    if (section != nullptr && *section != '\0') {
        p += '\\';
        p += section;
    }
    return p;
}

HKEY Root()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_root;
}

bool ValidRadix(int radix) { return radix >= 2 && radix <= 36; }

int DigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    // 99 exceeds every radix ValidRadix accepts (at most 36), so ParseNumber rejects any other
    // character.
    return 99;
}

// The whole text (blanks around it allowed) as a number in radix.
bool ParseNumber(std::string_view text, int radix, uint32_t& out)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return false;
    uint64_t v = 0;
    for (char c : text) {
        const int d = DigitValue(c);
        if (d >= radix)
            return false;
        // The value is accumulated in 64 bits, so the check below catches overflow past 32 bits
        // before it can wrap.
        v = v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
        if (v > 0xFFFFFFFFull)
            return false;
    }
    // A minus sign wraps modulo 2^32: "-1" gives 0xFFFFFFFF.
    out = negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(v)) : static_cast<uint32_t>(v);
    return true;
}

// The caller must have checked the radix. Output uses lowercase digits and no sign, and the
// do-while makes 0 give "0". For example, 255 in radix 16 gives "ff".
std::string FormatNumber(uint32_t value, int radix)
{
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    do {
        s.insert(s.begin(), digits[value % static_cast<uint32_t>(radix)]);
        value /= static_cast<uint32_t>(radix);
    } while (value != 0);
    return s;
}

}  // namespace

// The company and flags are ignored. A null profile key clears it, so later keys sit directly
// under "Software".
int Ambrel_SetUserProfileInfo(const char* /*company*/, const char* profileKey, uint32_t /*flags*/)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_profileKey = profileKey != nullptr ? profileKey : "";
    return 1;
}

int Ambrel_SetUserProfileSettings(uint32_t root, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)
{
    const HKEY r = static_cast<HKEY>(root);
    // Any other root is refused, and the root in use stays unchanged.
    if (r != HKEY_CURRENT_USER && r != HKEY_LOCAL_MACHINE)
        return 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_root = r;
    return 1;
}

std::string Ambrel_GetProfileKeyPath(const char* section) { return KeyOf(section); }

HKEY Ambrel_GetProfileRoot() { return Root(); }

int Ambrel_GetProfileString(const char* section, const char* name, std::string& out)
{
    if (name == nullptr)
        return 0;
    return Settings::QueryString(Root(), KeyOf(section), name, out) == ERROR_SUCCESS ? 1 : 0;
}

int Ambrel_GetProfileString(const char* section, const char* name, char* buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    // Cleared first, so every failure leaves an empty string.
    buffer[0] = '\0';
    std::string v;
    // The value must fit together with its terminator: with size 8, a 7-character value fits and
    // an 8-character one fails.
    if (!Ambrel_GetProfileString(section, name, v) || v.size() >= size)
        return 0;
    std::memcpy(buffer, v.c_str(), v.size() + 1);
    return 1;
}

int Ambrel_SetProfileString(const char* section, const char* name, const char* text)
{
    if (name == nullptr || text == nullptr)
        return 0;
    return Settings::SetString(Root(), KeyOf(section), name, text) == ERROR_SUCCESS ? 1 : 0;
}

int Ambrel_GetProfileDWordByRadix(const char* section, const char* name, uint32_t* value, int radix)
{
    if (name == nullptr || value == nullptr || !ValidRadix(radix))
        return 0;
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;
    if (Settings::QueryValue(Root(), KeyOf(section), name, type, data) != ERROR_SUCCESS)
        return 0;
    uint32_t v = 0;
    // DWORD values are assembled little-endian from the first four bytes, and the radix does not
    // apply to them.
    if (type == REG_DWORD) {
        v = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
            static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    } else if (type == REG_SZ) {
        std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
        // Text is cut at the first NUL before parsing, so a stored terminator does not make the
        // parse fail.
        const size_t nul = text.find('\0');
        if (nul != std::string_view::npos)
            text = text.substr(0, nul);
        if (!ParseNumber(text, radix, v))
            return 0;
    } else {
        return 0;
    }
    *value = v;
    return 1;
}

int Ambrel_SetProfileDWordByRadix(const char* section, const char* name, uint32_t value, int radix)
{
    if (name == nullptr || !ValidRadix(radix))
        return 0;
    // Written as a string rather than a DWORD, so reading it back with the same radix gives the
    // same number.
    return Settings::SetString(Root(), KeyOf(section), name, FormatNumber(value, radix)) == ERROR_SUCCESS ? 1 : 0;
}

int Ambrel_GetProfileBoolean(const char* section, const char* name, int* value)
{
    if (value == nullptr)
        return 0;
    uint32_t v = 0;
    // Read through radix 10, so either a DWORD or a decimal string like "1" works.
    if (!Ambrel_GetProfileDWordByRadix(section, name, &v, 10))
        return 0;
    *value = v != 0 ? 1 : 0;
    return 1;
}

int Ambrel_SetProfileBoolean(const char* section, const char* name, int value)
{
    if (name == nullptr)
        return 0;
    return Settings::SetDword(Root(), KeyOf(section), name, value != 0 ? 1u : 0u) == ERROR_SUCCESS ? 1 : 0;
}

uint32_t Ambrel_GetProfileByteArray(const char* section, const char* name, uint8_t* buffer, uint32_t size)
{
    if (name == nullptr || buffer == nullptr)
        return 0;
    std::vector<uint8_t> data;
    // A value larger than the buffer fails. An empty value also returns 0, the same as a failure.
    if (Settings::QueryBinary(Root(), KeyOf(section), name, data) != ERROR_SUCCESS || data.size() > size)
        return 0;
    if (!data.empty())
        std::memcpy(buffer, data.data(), data.size());
    return static_cast<uint32_t>(data.size());
}

int Ambrel_SetProfileByteArray(const char* section, const char* name, const uint8_t* data, uint32_t count)
{
    // Null data is allowed only with a count of zero.
    if (name == nullptr || (data == nullptr && count != 0))
        return 0;
    return Settings::SetBinary(Root(), KeyOf(section), name, data, count) == ERROR_SUCCESS ? 1 : 0;
}

int Ambrel_DeleteProfileValue(const char* section, const char* name)
{
    if (name == nullptr)
        return 0;
    return Settings::DeleteValue(Root(), KeyOf(section), name) == ERROR_SUCCESS ? 1 : 0;
}

int Ambrel_DeleteProfileSection(const char* section)
{
    // A null or empty section is refused, so this call never deletes the profile key as a whole.
    if (section == nullptr || *section == '\0')
        return 0;
    return Settings::DeleteTree(Root(), KeyOf(section)) == ERROR_SUCCESS ? 1 : 0;
}
