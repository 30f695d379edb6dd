/*
 * Collects small helpers: a folder dialog, a file-presence test, document opening through a
 * replaceable opener, version-string lookup in registered version blocks, binary settings reads,
 * time-range overlap, recording type from a path, date-time parsing and splitting a descrambled
 * "user:password" line. One mutex guards the opener and the version table; readers copy under it
 * and work outside it. GetFileVersionString finds only what RegisterFileVersionBlock stored
 * beforehand.
 */
#include "uikit/generalutil.h"

#include "platform/settings/settings.h"
#include "platform/ui/desktopopen.h"

#include <QDir>
#include <QFileDialog>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

namespace {
// Guards both g_opener and g_versions; it is not recursive, so nothing may call back into these
// helpers while holding it.
std::mutex g_lock;
DocumentOpener g_opener;
std::map<std::string, VersionBlock> g_versions;
} // namespace

bool BrowseForFolder(QWidget* pOwner, const std::string& title, std::string& path)
{
    // The incoming path is the dialog's starting folder; a cancelled dialog yields an empty string
    // and leaves path untouched.
    const QString dir = QFileDialog::getExistingDirectory(pOwner, QString::fromStdString(title), QString::fromStdString(path),
                                                          QFileDialog::ShowDirsOnly);
    if (dir.isEmpty())
        return false;
    path = QDir::toNativeSeparators(dir).toStdString();
    return true;
}

bool IsFileFound(const std::string& path)
{
    if (path.empty())
        return false;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        return true;
    if (errno != ENOENT)
        return true; // denied, too long, a file used as a folder: present
    // Missing: only "not found" when the folder above exists (the old
    // system's ERROR_FILE_NOT_FOUND); a missing folder is ERROR_PATH_NOT_FOUND.
    const std::string::size_type slash = path.find_last_of('/');
    // "/a/b" checks "/a", "/x" checks "/", and a bare "name" checks ".". The result is false only
    // when that parent is an existing folder.
    const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct stat pst;
    return !(::stat(parent.c_str(), &pst) == 0 && S_ISDIR(pst.st_mode));
}

DocumentOpener SetDocumentOpener(DocumentOpener opener)
{
    std::lock_guard<std::mutex> g(g_lock);
    // The previous opener is handed back so a caller can restore it later.
    DocumentOpener old = std::move(g_opener);
    g_opener = std::move(opener);
    return old;
}

bool RunProgram(const std::string& path)
{
    if (path.empty())
        return false;
    DocumentOpener opener;
    {
        std::lock_guard<std::mutex> g(g_lock);
        // Copied so the opener runs outside the lock; an opener that calls SetDocumentOpener would
        // otherwise deadlock.
        opener = g_opener;
    }
    if (opener)
        return opener(path);
    // The desktop's opener on the file as a local URL: the text is a path,
    // never a command line with arguments.
    return OpenFileWithDesktop(path);
}

void RegisterFileVersionBlock(const std::string& file, const VersionBlock& block)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_versions[file] = block;
}

// Returns the first entry matching systemLanguage; failing that, the last entry with language 1033
// or 0; failing that, index 0. For languages {0, 1033, 7} and system 9 it returns 1.
size_t ChooseVersionTranslation(const std::vector<VersionTranslation>& entries, uint16_t systemLanguage)
{
    size_t chosen = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].first == systemLanguage)
            return i;
        if (entries[i].first == 1033 || entries[i].first == 0)
            chosen = i;
    }
    return chosen;
}

bool CopyVersionValue(const std::string& value, char* out, unsigned size)
{
    if (!out || size == 0)
        return false;
    size_t n = value.size();
    // Truncates to size - 2 bytes, backing off UTF-8 continuation bytes: "abcdef" with size 4
    // gives "ab", and size 1 gives "".
    if (n + 1 > size) {
        n = size >= 2 ? size - 2 : 0;
        // Never end inside a multi-byte character.
        while (n > 0 && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(out, value.data(), n);
    out[n] = '\0';
    return true;
}

bool GetFileVersionString(const std::string& file, const std::string& name, char* out, unsigned size, uint16_t systemLanguage)
{
    if (file.empty() || name.empty() || !out || size == 0)
        return false;
    VersionBlock block;
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_versions.find(file);
        if (it == g_versions.end())
            return false;
        block = it->second;
    }
    if (block.translations.empty())
        return false;
    const VersionTranslation t = block.translations[ChooseVersionTranslation(block.translations, systemLanguage)];
    char key[64];
    // Each half is four hex digits, so translation (1, 2) gives "\StringFileInfo\00010002\"
    // followed by name.
    std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\", t.first, t.second);
    auto v = block.values.find(std::string(key) + name);
    if (v == block.values.end())
        return false;
    return CopyVersionValue(v->second, out, size);
}

bool ReadRegistryBinary(const std::string& subkey, const std::string& name, uint8_t* buffer, uint32_t* size)
{
    if (!buffer || !size)
        return false;
    std::vector<uint8_t> data;
    if (Settings::QueryBinary(HKEY_CURRENT_USER, subkey, name, data) != 0)
        return false;
    // A buffer that is too small fails and leaves *size as it was.
    if (data.size() > *size)
        return false;
    std::memcpy(buffer, data.data(), data.size());
    *size = static_cast<uint32_t>(data.size());
    return true;
}

namespace {
int64_t WholeSeconds(KDTime t)
{
    // Rounds towards minus infinity: 1500 ms is 1 s, -1500 ms is -2 s.
    return t >= 0 ? t / 1000 : -((-t + 999) / 1000);
}
} // namespace

bool IsTimeRangeOverlapped(const CKDTimeRange& a, const CKDTimeRange& b)
{
    const int64_t as = WholeSeconds(a.m_llStart), ae = WholeSeconds(a.m_llEnd);
    const int64_t bs = WholeSeconds(b.m_llStart), be = WholeSeconds(b.m_llEnd);
    // True when b's start or end second lies in a's inclusive range [as, ae]; a = 10..20 s and b =
    // 20..30 s overlap.
    if (as - 1 < bs && bs < ae + 1)
        return true;
    return as - 1 < be && be < ae + 1;
}

int GetRecordingTypeFromPath(const std::string& path)
{
    std::string folder;
    // A "\\" path skips its first component: "\\srv\record_nvr\x" gives folder "record_nvr", so 2;
    // "/record_nvr_alarm/f" gives 1.
    if (!path.empty() && path[0] == '\\') {
        const auto first = path.find('\\', 2);
        if (first == std::string::npos)
            return 0;
        const auto next = path.find('\\', first + 1);
        if (next == std::string::npos)
            return 0;
        folder = path.substr(first + 1, next - first - 1);
    } else if (!path.empty() && path[0] == '/') {
        const auto next = path.find('/', 1);
        if (next == std::string::npos)
            return 0;
        folder = path.substr(1, next - 1);
    } else {
        return 0;
    }
    for (auto& c : folder)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (folder == "record_nvr_alarm")
        return 1;
    if (folder == "record_nvr")
        return 2;
    return 0;
}

bool ParseDateTimeString(const std::string& text, int* year, int* month, int* day, int* hour, int* minute, int* second)
{
    int* parts[6] = {year, month, day, hour, minute, second};
    const char seps[5] = {'-', '-', ' ', ':', ':'};
    // atoi stops at the first non-digit, so "7-8-9 10:11:12" fills 7, 8, 9, 10, 11 and 12.
    if (year)
        *year = std::atoi(text.c_str());
    size_t pos = 0;
    for (int i = 0; i < 5; ++i) {
        const size_t at = text.find(seps[i], pos);
        // Fields before the missing separator have already been written.
        if (at == std::string::npos)
            return false;
        pos = at + 1;
        if (parts[i + 1])
            *parts[i + 1] = std::atoi(text.c_str() + pos);
    }
    return true;
}

bool PreparePlaybackData(const char* text, std::string& user, std::string& password, const LineDescrambler& descramble)
{
    if (!text || !descramble)
        return false;
    // Input beyond 259 characters is dropped before descrambling.
    char copy[260] = {};
    std::strncpy(copy, text, sizeof copy - 1);
    char decoded[260] = {};
    if (descramble(copy, decoded, sizeof decoded) == -1)
        return false;
    decoded[sizeof decoded - 1] = '\0';
    // Splits at the first colon, so the password may itself contain colons.
    const char* colon = std::strchr(decoded, ':');
    if (!colon)
        return false;
    user.assign(decoded, static_cast<size_t>(colon - decoded));
    password.assign(colon + 1);
    return true;
}
