/*
 * Implements the helpers with POSIX calls. Names are repaired to valid UTF-8 and cut to 259 bytes,
 * and paths are tested with lstat. Folders are made with mkdir, which recurses once for missing
 * parents, and errno is mapped to Windows error numbers. Folder access is probed by creating and
 * removing a marker file. MbsTok splits UTF-8 text using a per-thread cursor, and OpenUrl hands an
 * address to the desktop opener.
 */
#include "recording/kdutil.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/process.h"
#include "platform/core/utf8.h"

namespace {
inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Longest converted name, as the fixed 260-byte buffers always allowed.
constexpr size_t kMaxConvertedBytes = 259;

// Maps an errno value to a Windows number from kdutil.h; any errno not listed becomes
// KD_ERROR_GEN_FAILURE (31).
int WindowsErrorFromErrno(int e)
{
    switch (e) {
    case 0: return KD_ERROR_SUCCESS;
    case EEXIST: return KD_ERROR_ALREADY_EXISTS;
    case EACCES:
    case EPERM:
    case EROFS: return KD_ERROR_ACCESS_DENIED;
    case ENOENT: return KD_ERROR_PATH_NOT_FOUND;
    case ENOTDIR: return KD_ERROR_DIRECTORY;
    case ENOSPC:
    case EDQUOT: return KD_ERROR_DISK_FULL;
    case ENAMETOOLONG: return KD_ERROR_FILENAME_EXCED_RANGE;
    case EINVAL: return KD_ERROR_INVALID_NAME;
    case EIO: return KD_ERROR_NOT_READY;
    default: return KD_ERROR_GEN_FAILURE;
    }
}
}  // namespace

const char* Utf8ToAnsi(const char* pszUtf8, std::string& out)
{
    out = RepairUtf8(pszUtf8 ? std::string_view(pszUtf8) : std::string_view());
    // The cut length comes from Utf8TruncateLength, so the text is shortened to at most 259 bytes
    // on a character boundary.
    out.resize(Utf8TruncateLength(out, kMaxConvertedBytes));
    return out.c_str();
}

const char* Utf8ToAnsiInPlace(std::string& text)
{
    std::string out;
    // The result goes into a separate string because Utf8ToAnsi reads text.c_str() while writing
    // out; swap then moves it into text.
    Utf8ToAnsi(text.c_str(), out);
    text.swap(out);
    return text.c_str();
}

bool IsWindowsXPOrLater() { return true; }
bool IsWindowsNT() { return true; }

bool PathExists(const char* pszPath)
{
    if (pszPath == nullptr || pszPath[0] == '\0')
        return false;
    struct stat st {};
    // lstat does not follow a final symbolic link, so a dangling link still counts as existing.
    if (lstat(pszPath, &st) == 0)
        return true;
    // Only ENOENT and ENOTDIR mean absent; EACCES, ELOOP and any other error count as existing.
    return errno != ENOENT && errno != ENOTDIR;
}

bool IsDriveRootDirectory(const char* pszPath)
{
    if (pszPath == nullptr)
        return true;
    const char* b = pszPath;
    const char* e = pszPath + strlen(pszPath);
    // Leading and trailing separators are stripped. "/" shrinks to nothing and "C:\" to "C:", both
    // true; "/a/b" keeps an inner '/' and returns false.
    while (b < e && IsSeparator(*b))
        ++b;
    while (e > b && IsSeparator(e[-1]))
        --e;
    for (const char* p = b; p < e; ++p)
        if (IsSeparator(*p))
            return false;
    return true;
}

int CreateBackupDirectory(const char* pszPath)
{
    if (IsDriveRootDirectory(pszPath))
        return KD_ERROR_SUCCESS;
    std::string path = pszPath;
    // Trailing separators are dropped so mkdir and the parent search see the last name; size > 1
    // keeps a lone "/".
    while (path.size() > 1 && IsSeparator(path.back()))
        path.pop_back();
    if (mkdir(path.c_str(), 0777) == 0)
        return KD_ERROR_SUCCESS;
    const int first = errno;
    // These errors are not caused by a missing parent, so no parent is created for them.
    if (first == EEXIST || first == EACCES || first == EPERM || first == EROFS)
        return WindowsErrorFromErrno(first);
    size_t sep = path.find_last_of("/\\");
    // With no separator, or only a leading one, there is no parent to create.
    if (sep == std::string::npos || sep == 0)
        return WindowsErrorFromErrno(first);
    // The parent's result is ignored and the second mkdir decides. For /a/b/c with /a missing: c
    // fails with ENOENT, the call recurses for /a/b and then /a, creates /a, then /a/b, then c.
    CreateBackupDirectory(path.substr(0, sep).c_str());
    if (mkdir(path.c_str(), 0777) == 0)
        return KD_ERROR_SUCCESS;
    return WindowsErrorFromErrno(errno);
}

int TestFolderAccess(const char* pszFolder)
{
    if (pszFolder == nullptr || pszFolder[0] == '\0')
        return FOLDER_ACCESS_NONE;
    std::string folder = pszFolder;
    // A trailing separator lets the marker name be appended directly.
    if (!IsSeparator(folder.back()))
        folder += '/';
    const std::string marker = folder + FOLDER_ACCESS_MARKER;
    // Created exclusively and never through a link. A name left behind by an
    // earlier run (or planted: a link, a pipe) is removed first, which the
    // old "always new" creation did as well; unlink never follows a link.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = open(marker.c_str(), flags, 0600);
    // A marker left over is removed, unless it is a folder, and creation is tried once more.
    if (fd < 0 && errno == EEXIST) {
        struct stat st {};
        if (lstat(marker.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && unlink(marker.c_str()) == 0)
            fd = open(marker.c_str(), flags, 0600);
    }
    if (fd >= 0) {
        // The marker is removed at once; being able to create it is what counts as write access.
        close(fd);
        unlink(marker.c_str());
        return FOLDER_ACCESS_WRITE;
    }
    // When no file could be made, a folder that opens for reading is reported as listable only.
    DIR* dir = opendir(folder.c_str());
    if (dir != nullptr) {
        closedir(dir);
        return FOLDER_ACCESS_LIST;
    }
    return FOLDER_ACCESS_NONE;
}

char* MbsTok(char* pszText, const char* pszDelimiters)
{
    thread_local char* t_pNext = nullptr;
    // A null pszText continues from the position saved by the previous call on this thread.
    char* p = pszText ? pszText : t_pNext;
    if (p == nullptr || pszDelimiters == nullptr)
        return nullptr;
    const std::string_view delims(pszDelimiters);
    // Length of the character at q: a whole UTF-8 sequence, or one byte of
    // ill-formed text.
    const auto charLen = [](const char* q) {
        // strnlen caps the view at four bytes, the longest UTF-8 sequence, so the check never
        // reads past the terminator.
        const size_t n = Utf8SequenceLength(std::string_view(q, strnlen(q, 4)), 0);
        return n == 0 ? size_t{1} : n;
    };
    const auto isDelim = [&](const char* q, size_t n) {
        // Delimiters are walked one character at a time, so a multi-byte delimiter matches only an
        // identical whole sequence at q.
        for (size_t i = 0; i < delims.size();) {
            const size_t m = charLen(delims.data() + i);
            if (m == n && memcmp(delims.data() + i, q, n) == 0)
                return true;
            i += m;
        }
        return false;
    };
    // Leading delimiters are skipped; text made only of delimiters returns null and ends the
    // sequence.
    while (*p && isDelim(p, charLen(p)))
        p += charLen(p);
    if (*p == '\0') {
        t_pNext = nullptr;
        return nullptr;
    }
    char* token = p;
    while (*p) {
        const size_t n = charLen(p);
        // Only the delimiter's first byte is overwritten with NUL; the next call resumes after the
        // whole delimiter.
        if (isDelim(p, n)) {
            *p = '\0';
            t_pNext = p + n;
            return token;
        }
        p += n;
    }
    // The last token ends at the terminator, so the next continuing call returns null.
    t_pNext = nullptr;
    return token;
}

int OpenUrl(const char* pszUrl)
{
    // A leading '-' is refused so the opener cannot take the address as an option.
    if (pszUrl == nullptr || pszUrl[0] == '\0' || pszUrl[0] == '-')
        return 0;
    // A start that failed is the desktop's to show; the caller's answer is
    // the address's.
    OpenWithDesktop(pszUrl);
    // 1 means only that the opener was asked; its own outcome is not reported.
    return 1;
}
