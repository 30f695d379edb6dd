/*
 * Gives the recording readers file access and file-name utilities. CKDFile derives a time range
 * from the file name, CKDLocalFile wraps a POSIX descriptor that opens only regular files and
 * caches size and write time, and Seek64 reports failures through a per-thread last error. Beside
 * them sit existence and extension checks, temporary names, reading a start and end time from the
 * digit fields of a file name, and a recursive folder walk that hands folders and files to
 * callbacks and honours a stop flag.
 */
#include "recording/kdfile.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/abortflag.h"
#include "platform/core/tempfile.h"

namespace {
// Per thread, so readers on different threads do not overwrite each other's Seek64 errors.
thread_local int t_nFileError = 0;

inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Text after the last separator of either kind.
const char* LastComponent(const char* path)
{
    // Without a separator the whole path is the last component.
    const char* last = path;
    for (const char* p = path; *p; ++p)
        if (IsSeparator(*p))
            last = p + 1;
    return last;
}

// Wall-clock KDTime of a file time (seconds and nanoseconds since the Unix
// epoch, UTC): the file system keeps UTC, KDTime is local wall-clock time.
KDTime KDTimeFromFileStamp(const struct timespec& ts)
{
    const int64_t local = static_cast<int64_t>(ts.tv_sec) + LocalUtcOffsetSeconds(ts.tv_sec);
    // Seconds become milliseconds and the nanoseconds are cut to milliseconds: tv_nsec 250000000
    // adds 250.
    return local * 1000 + ts.tv_nsec / 1000000;
}
}  // namespace

int GetKDFileLastError() { return t_nFileError; }
void SetKDFileLastError(int error) { t_nFileError = error; }

// ---------------------------------------------------------------------------
// CKDFile

CKDFile::CKDFile(const char* pszName) : m_szFileName(pszName ? pszName : "") {}

CKDFile::~CKDFile() = default;

CKDTimeRange* CKDFile::GetTimeRange(bool bEndFromName)
{
    KDTime end = 0;
    // The end comes from the name only when asked; otherwise the last write time is used.
    const KDTime start = ParseFileNameTime(GetName(), bEndFromName ? &end : nullptr);
    if (!bEndFromName)
        end = GetLastWriteTime();
    m_timeRange.Set(start, end);
    return &m_timeRange;
}

// ---------------------------------------------------------------------------
// CKDLocalFile

CKDLocalFile::CKDLocalFile(const char* pszPath) : CKDFile(pszPath) {}

CKDLocalFile::~CKDLocalFile()
{
    if (m_hFile >= 0)
        close(m_hFile);
}

int CKDLocalFile::Open()
{
    // Open on an open file does nothing and succeeds.
    if (m_hFile >= 0)
        return KD_OK;
    if (m_szFileName.empty())
        return KDERR_CANNOT_OPEN;
    // O_NONBLOCK only for the open itself: a FIFO planted under a recording
    // name must not block the caller; anything but a regular file is refused.
    const int fd = open(m_szFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return KDERR_CANNOT_OPEN;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return KDERR_CANNOT_OPEN;
    }
    // O_NONBLOCK is cleared after the regular-file check so reads wait normally; when F_GETFL
    // fails the flags stay as they are.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    m_hFile = fd;
    return KD_OK;
}

int64_t CKDLocalFile::GetPosition()
{
    // Returns 0 when the file is closed or lseek fails, so such a failure looks like the start of
    // the file.
    if (m_hFile < 0)
        return 0;
    const off_t pos = lseek(m_hFile, 0, SEEK_CUR);
    return pos < 0 ? 0 : static_cast<int64_t>(pos);
}

int64_t CKDLocalFile::Seek64(int64_t llOffset, int nOrigin)
{
    if (m_hFile < 0) {
        SetKDFileLastError(EBADF);
        return -1;
    }
    int whence;
    switch (nOrigin) {
    case KDFILE_BEGIN: whence = SEEK_SET; break;
    case KDFILE_CURRENT: whence = SEEK_CUR; break;
    case KDFILE_END: whence = SEEK_END; break;
    default: SetKDFileLastError(EINVAL); return -1;
    }
    // lseek leaves the position unchanged when it fails (a negative result).
    const off_t pos = lseek(m_hFile, static_cast<off_t>(llOffset), whence);
    if (pos < 0) {
        SetKDFileLastError(errno);
        return -1;
    }
    // Success clears the per-thread error.
    SetKDFileLastError(0);
    return static_cast<int64_t>(pos);
}

int CKDLocalFile::Close()
{
    if (m_hFile < 0)
        return KDERR_NOT_OPEN;
    close(m_hFile);
    m_hFile = -1;
    return KD_OK;
}

int64_t CKDLocalFile::GetSize()
{
    // A cached 0 means unknown, so an empty or unreadable file is asked for its size again on
    // every call; fstat is used when open, stat by name otherwise.
    if (m_llSize != 0)
        return m_llSize;
    struct stat st {};
    const int rc = m_hFile >= 0 ? fstat(m_hFile, &st) : stat(m_szFileName.c_str(), &st);
    if (rc == 0 && S_ISREG(st.st_mode))
        m_llSize = static_cast<int64_t>(st.st_size);
    return m_llSize;
}

KDTime CKDLocalFile::GetLastWriteTime()
{
    // Also cached with 0 as unknown; the time is taken by name even when the file is open.
    if (m_llLastWriteTime != 0)
        return m_llLastWriteTime;
    struct stat st {};
    if (stat(m_szFileName.c_str(), &st) == 0)
        m_llLastWriteTime = KDTimeFromFileStamp(st.st_mtim);
    return m_llLastWriteTime;
}

bool CKDLocalFile::Read(void* pBuffer, uint32_t nBytes, uint32_t* pnRead)
{
    if (pnRead)
        *pnRead = 0;
    // A null buffer is accepted only for a zero-byte read.
    if (m_hFile < 0 || (pBuffer == nullptr && nBytes != 0))
        return false;
    uint8_t* p = static_cast<uint8_t*>(pBuffer);
    uint32_t done = 0;
    // read may return fewer bytes than asked, so the loop continues until all arrive or the file
    // ends; EINTR retries.
    while (done < nBytes) {
        const ssize_t n = read(m_hFile, p + done, nBytes - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (pnRead)
                *pnRead = done;
            return false;
        }
        // An end of file before nBytes still returns true; the caller must compare *pnRead with
        // nBytes.
        if (n == 0)
            break;  // end of file
        done += static_cast<uint32_t>(n);
    }
    if (pnRead)
        *pnRead = done;
    return true;
}

// ---------------------------------------------------------------------------
// File utilities

bool FileExists(const char* pszPath)
{
    if (pszPath == nullptr || pszPath[0] == '\0')
        return false;
    struct stat st {};
    // lstat makes a dangling link count as existing.
    return lstat(pszPath, &st) == 0;
}

const char* GetFileExtension(const char* pszPath)
{
    if (pszPath == nullptr)
        return "";
    const char* dot = nullptr;
    // A separator drops an earlier dot, so "a.b/c" has no extension while "a/b.tar.gz" gives "gz".
    for (const char* p = pszPath; *p; ++p) {
        if (*p == '.')
            dot = p;
        else if (IsSeparator(*p))
            dot = nullptr;
    }
    return dot ? dot + 1 : "";
}

const char* MakeTempFileName(const char* pszFolder, const char* pszPrefix, const char* pszExtension,
                             std::string& out)
{
    // The default prefix is "KDS"; on failure out is emptied and null returned.
    if (!CreateTempFileName(pszFolder, pszPrefix ? pszPrefix : "KDS", pszExtension, &out)) {
        out.clear();
        return nullptr;
    }
    return out.c_str();
}

const char* ParseNumberField(const char* pszText, uint16_t* pValue)
{
    uint16_t value = 0;
    const char* p = pszText;
    if (p != nullptr) {
        // Non-digits are skipped up to the next digit run; the run is read into 16 bits, wrapping
        // past 65535, and the pointer returned sits just past it.
        while (*p && !(*p >= '0' && *p <= '9'))
            ++p;
        if (*p == '\0') {
            // With no digit left, the result is null and the value 0, so every later chained call
            // also gets 0.
            p = nullptr;
        } else {
            while (*p >= '0' && *p <= '9') {
                value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(*p - '0'));
                ++p;
            }
        }
    }
    if (pValue)
        *pValue = value;
    return p;
}

KDTime ParseFileNameTime(const char* pszPath, KDTime* pEnd)
{
    if (pEnd)
        *pEnd = 0;
    if (pszPath == nullptr)
        return 0;
    const char* p = LastComponent(pszPath);
    SYSTEMTIME st{};
    p = ParseNumberField(p, &st.wYear);
    p = ParseNumberField(p, &st.wMonth);
    p = ParseNumberField(p, &st.wDay);
    p = ParseNumberField(p, &st.wHour);
    p = ParseNumberField(p, &st.wMinute);
    p = ParseNumberField(p, &st.wSecond);
    // A start of 0 marks an unusable name; *pEnd then stays 0.
    const KDTime start = SystemTimeToKDTime(&st);
    if (start == 0)
        return 0;
    if (pEnd) {
        // The end uses the start's date with the next three fields as hour, minute and second.
        p = ParseNumberField(p, &st.wHour);
        p = ParseNumberField(p, &st.wMinute);
        ParseNumberField(p, &st.wSecond);
        KDTime end = SystemTimeToKDTime(&st);
        // An end earlier than the start crossed midnight and moves one day on: start 23:50:00 with
        // end 00:10:00 puts the end on the next day.
        if (end != 0 && end < start)
            end = AddSecondsToKDTime(end, 86400);
        *pEnd = end;
    }
    return start;
}

namespace {
struct WalkArgs {
    EnumFolderCallback folderCb;
    EnumFolderCallback fileCb;
    void* pUser;
    intptr_t nUser;
    bool bUntilFirst;
};

// Returns the count of files taken; with bUntilFirst stops at the first.
int Walk(const std::string& folder, const WalkArgs& a, const int* pStop)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return 0;
    std::string base = folder;
    // A '/' is added unless the folder already ends in a separator.
    if (base.empty() || !IsSeparator(base.back()))
        base += '/';
    int count = 0;
    while (!AbortRequested(pStop)) {
        errno = 0;
        const struct dirent* e = readdir(dir);
        if (e == nullptr)
            break;
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        const std::string path = base + e->d_name;
        struct stat st {};
        // Entries that vanish or cannot be examined are skipped.
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // Without a folder callback every subfolder is walked; a callback that returns false
            // skips that subtree.
            if (a.folderCb == nullptr || a.folderCb(path.c_str(), a.pUser, a.nUser)) {
                const int n = Walk(path, a, nullptr);
                count += n;
                // In until-first mode a subtree that took a file ends this folder's loop too.
                if (a.bUntilFirst && n > 0)
                    break;
            }
            continue;
        }
        // A link counts as a file when it leads to one; links to folders are
        // not walked into, so a loop of links cannot trap the walk.
        if (S_ISLNK(st.st_mode) && (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)))
            continue;
        // Only files the callback accepts are counted; without a file callback the count stays 0.
        if (a.fileCb != nullptr && a.fileCb(path.c_str(), a.pUser, a.nUser)) {
            ++count;
            if (a.bUntilFirst)
                break;
        }
    }
    closedir(dir);
    return count;
}
}  // namespace

int EnumFolder(const char* pszFolder, EnumFolderCallback folderCb, EnumFolderCallback fileCb, void* pUser,
               intptr_t nUser, const int* pStop)
{
    if (pszFolder == nullptr || pszFolder[0] == '\0')
        return 0;
    return Walk(pszFolder, WalkArgs{folderCb, fileCb, pUser, nUser, false}, pStop);
}

int EnumFolderUntilFirst(const char* pszFolder, EnumFolderCallback folderCb, EnumFolderCallback fileCb,
                         void* pUser, intptr_t nUser, const int* pStop)
{
    if (pszFolder == nullptr || pszFolder[0] == '\0')
        return 0;
    // The count is reduced to 1 when any file was taken, else 0.
    return Walk(pszFolder, WalkArgs{folderCb, fileCb, pUser, nUser, true}, pStop) > 0 ? 1 : 0;
}
