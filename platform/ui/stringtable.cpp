/*
 * Parses the tab-separated string format into a map from id to text, turning escapes into
 * characters and repairing UTF-8. Lookups are served from that map, and LoadString(id) reads one
 * process-wide current table. LoadFile reads the whole file and hands it to LoadText. Both clear
 * the table first, so a failed load leaves it empty.
 */
#include "platform/ui/stringtable.h"
#include "platform/core/utf8.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Only the pointer is atomic; the table it points to is not owned here.
std::atomic<HINSTANCE> g_resourceHandle{nullptr};

bool ParseId(std::string_view s, UINT& id)
{
    // Ten characters bound the text before strtoul. A value that still exceeds 0xFFFF, such as
    // 0x10000, fails the range check below.
    if (s.empty() || s.size() > 10)
        return false;
    std::string t(s);
    int base = 10;
    std::size_t start = 0;
    // A digit must follow the prefix: "0x" alone stays base 10 and then fails on the 'x'.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        start = 2;
    }
    for (std::size_t i = start; i < t.size(); ++i) {
        const char c = t[i];
        const bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                                   : (c >= '0' && c <= '9');
        if (!ok)
            return false;
    }
    errno = 0;
    const unsigned long v = std::strtoul(t.c_str() + start, nullptr, base);
    // Zero is refused, so "0" and "0x0" are bad lines.
    if (errno != 0 || v == 0 || v > 0xFFFF)
        return false;
    id = static_cast<UINT>(v);
    return true;
}

std::string Unescape(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A backslash before any other character, or at the very end, is kept as it is: "a\q"
        // stays three characters.
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char n = s[i + 1];
            if (n == 'n') { out += '\n'; ++i; continue; }
            if (n == 't') { out += '\t'; ++i; continue; }
            if (n == 'r') { out += '\r'; ++i; continue; }
            if (n == '\\') { out += '\\'; ++i; continue; }
        }
        out += s[i];
    }
    return out;
}

} // namespace

bool CStringTable::LoadFile(const std::string& path)
{
    Clear();
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    if (f.bad())
        return false;
    LoadText(ss.str());
    return true;
}

void CStringTable::LoadText(std::string_view text)
{
    Clear();
    if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0)
        text.remove_prefix(3);
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        // A last line with no line feed after it is taken whole.
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t tab = line.find('\t');
        UINT id = 0;
        // A line with no tab or with a bad id is counted and not stored.
        if (tab == std::string_view::npos || !ParseId(line.substr(0, tab), id)) {
            ++m_nBadLines;
            continue;
        }
        // The map is assigned by id, so a later line for the same id replaces the earlier one.
        m_strings[id] = RepairUtf8(Unescape(line.substr(tab + 1)));
    }
}

const std::string* CStringTable::Find(UINT nID) const
{
    auto it = m_strings.find(nID);
    return it == m_strings.end() ? nullptr : &it->second;
}

bool CStringTable::Lookup(UINT nID, std::string& text) const
{
    const std::string* s = Find(nID);
    if (!s)
        return false;
    text = *s;
    return true;
}

void CStringTable::Set(UINT nID, std::string text)
{
    m_strings[nID] = RepairUtf8(text);
}

void CStringTable::Clear()
{
    m_strings.clear();
    m_nBadLines = 0;
}

std::string CStringTable::LanguageFilePath(const std::string& dir, const std::string& prefix, const std::string& lang)
{
    std::string path = dir;
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path + prefix + lang + ".strings";
}

HINSTANCE AfxGetResourceHandle()
{
    return g_resourceHandle.load();
}

void AfxSetResourceHandle(HINSTANCE hInst)
{
    g_resourceHandle.store(hInst);
}

int LoadString(HINSTANCE hInst, UINT nID, char* buffer, int cchBufferMax)
{
    if (!buffer || cchBufferMax <= 0)
        return 0;
    buffer[0] = '\0';
    const std::string* s = hInst ? hInst->Find(nID) : nullptr;
    if (!s)
        return 0;
    // Example: the text "aé" is the bytes 61 C3 A9. With cchBufferMax 3, n starts at 2; byte A9 is
    // a continuation byte, so n drops to 1 and only "a" is copied.
    std::size_t n = std::min<std::size_t>(s->size(), static_cast<std::size_t>(cchBufferMax - 1));
    // Never cut inside a character.
    while (n > 0 && n < s->size() && (static_cast<unsigned char>((*s)[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(buffer, s->data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

bool LoadString(HINSTANCE hInst, UINT nID, std::string& text)
{
    // A null table gives false and leaves text untouched.
    return hInst && hInst->Lookup(nID, text);
}

std::string LoadString(UINT nID)
{
    std::string s;
    // s stays empty when no table is set or the id is missing.
    LoadString(AfxGetResourceHandle(), nID, s);
    return s;
}
