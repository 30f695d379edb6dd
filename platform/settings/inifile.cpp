/*
 * Parses INI text into an ordered list of sections, each holding its key/value pairs in file
 * order, and answers lookups against that list. Load reads the whole file under a size cap and
 * hands the text to Parse, which rebuilds the list from scratch. Find, GetString, GetInt,
 * SectionNames and KeyNames only read the list; they trim the names they are given, compare them
 * ignoring ASCII case, and take the first section and the first key that match. The free profile
 * functions build a fresh CIniFile and load the path on every call, so nothing is cached between
 * calls.
 */
#include "platform/settings/inifile.h"

#include "platform/core/hexdigit.h"
#include "platform/core/trimview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

// Newline is not in the set because Parse splits on '\n' first; '\r' here strips the CR of a CRLF
// line end.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s)
{
    return TrimView(s, IsBlank);
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string Unquote(std::string_view v)
{
    // Both ends must carry the same quote character, so a mismatched pair or a lone quote stays as
    // written; only the outer pair is removed.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

// Default values lose their trailing blanks, as in the classic call.
std::string TrimDefault(std::string_view d)
{
    while (!d.empty() && (d.back() == ' ' || d.back() == '\t'))
        d.remove_suffix(1);
    return std::string(d);
}

int DigitValue(char c)
{
    // A negative result from HexDigitValue becomes 99, which is at least every base
    // ParseLeadingNumber uses, so its digit loop stops at that character.
    const int d = HexDigitValue(c);
    return d < 0 ? 99 : d;
}

uint32_t ParseLeadingNumber(std::string_view s)
{
    // Trace for " -0x10z": trimming gives "-0x10z", the sign is noted, "0x" sets base 16, the
    // digits "10" give 16, 'z' stops the loop, and the result is 0 - 16 = 0xFFFFFFF0.
    s = Trim(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    unsigned base = 10;
    // A prefix is recognised only after a leading zero, so "07" stays decimal 7, and "0x" with
    // nothing after it yields 0.
    if (s.size() >= 2 && s[0] == '0') {
        const char p = s[1];
        if (p == 'x' || p == 'X')
            base = 16;
        else if (p == 'o' || p == 'O')
            base = 8;
        else if (p == 'b' || p == 'B')
            base = 2;
        if (base != 10)
            s.remove_prefix(2);
    }
    uint32_t v = 0;
    for (char c : s) {
        const int d = DigitValue(c);
        if (d < 0 || static_cast<unsigned>(d) >= base)
            break;
        v = v * base + static_cast<uint32_t>(d);  // wraps like a DWORD
    }
    return negative ? 0u - v : v;
}

}  // namespace

bool CIniFile::Load(const std::string& path)
{
    // The list is cleared before the open, so every failed Load leaves the object empty, and the
    // free functions then return the default.
    m_sections.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<uint64_t>(st.st_size) > INI_MAX_FILE_SIZE) {
        ::close(fd);
        return false;
    }
    std::string text;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > INI_MAX_FILE_SIZE) {  // grew while we read it
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    Parse(text);
    return true;
}

void CIniFile::Parse(std::string_view text)
{
    m_sections.clear();
    if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0)
        text.remove_prefix(3);
    Section* current = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line.front() == ';')
            continue;
        // Without a closing ']' the name runs to the end of the line, and text after ']' is
        // ignored. A repeated name opens a second Section, which FindSection never reaches.
        if (line.front() == '[') {
            const size_t close = line.find(']');
            std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
            m_sections.push_back(Section{std::string(name), {}});
            // Each push_back may move the vector, but current is refreshed right after it, and
            // entries are only ever added to the latest section.
            current = &m_sections.back();
            continue;
        }
        if (current == nullptr)
            continue;  // keys before the first section belong to none
        // The first '=' splits the line, so any later '=' stays in the value; a line such as "=x"
        // stores an empty key.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string_view key = Trim(line.substr(0, eq));
        std::string_view value = Trim(line.substr(eq + 1));
        current->entries.emplace_back(std::string(key), Unquote(value));
    }
}

const CIniFile::Section* CIniFile::FindSection(std::string_view section) const
{
    section = Trim(section);
    for (const Section& s : m_sections)
        if (EqualNoCase(s.name, section))
            return &s;
    return nullptr;
}

std::optional<std::string> CIniFile::Find(std::string_view section, std::string_view key) const
{
    const Section* s = FindSection(section);
    if (s == nullptr)
        return std::nullopt;
    key = Trim(key);
    for (const auto& e : s->entries)
        if (EqualNoCase(e.first, key))
            return e.second;
    return std::nullopt;
}

std::string CIniFile::GetString(std::string_view section, std::string_view key, std::string_view defaultValue) const
{
    auto v = Find(section, key);
    return v ? *v : TrimDefault(defaultValue);
}

uint32_t CIniFile::GetInt(std::string_view section, std::string_view key, uint32_t defaultValue) const
{
    auto v = Find(section, key);
    // An empty value counts as missing, so "Key=" gives the default rather than 0.
    if (!v || v->empty())
        return defaultValue;
    return ParseLeadingNumber(*v);
}

std::vector<std::string> CIniFile::SectionNames() const
{
    std::vector<std::string> names;
    for (const Section& s : m_sections) {
        bool seen = false;
        for (const auto& n : names)
            seen = seen || EqualNoCase(n, s.name);
        if (!seen)
            names.push_back(s.name);
    }
    return names;
}

std::vector<std::string> CIniFile::KeyNames(std::string_view section) const
{
    std::vector<std::string> names;
    const Section* s = FindSection(section);
    if (s == nullptr)
        return names;
    for (const auto& e : s->entries) {
        bool seen = false;
        for (const auto& n : names)
            seen = seen || EqualNoCase(n, e.first);
        if (!seen)
            names.push_back(e.first);
    }
    return names;
}

uint32_t GetPrivateProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                                 uint32_t size, const char* path)
{
    if (buffer == nullptr || size == 0)
        return 0;
    std::string v = GetPrivateProfileString(section ? section : "", key ? key : "",
                                            defaultValue ? defaultValue : "", path ? path : "");
    // Worked example: a 10-character value with size 8 copies 7 characters plus the terminator and
    // returns 7.
    const size_t n = std::min<size_t>(v.size(), size - 1);
    std::memcpy(buffer, v.data(), n);
    buffer[n] = '\0';
    return static_cast<uint32_t>(n);
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view defaultValue,
                                    const std::string& path)
{
    CIniFile ini;
    // The result of Load is ignored: a failed load leaves the object empty, so the lookup yields
    // the default.
    ini.Load(path);
    return ini.GetString(section, key, defaultValue);
}

uint32_t GetPrivateProfileInt(std::string_view section, std::string_view key, uint32_t defaultValue,
                              const std::string& path)
{
    CIniFile ini;
    ini.Load(path);
    return ini.GetInt(section, key, defaultValue);
}
