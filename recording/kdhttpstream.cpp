/*
 * Reads recording files from a recorder through its HTTP CGI, keeping a background copy of each
 * open file in an unlinked temporary file. CKDByteRange and CKDDownloadCache track which byte
 * spans of that copy are present, as one sorted list of merged ranges under a mutex, and let
 * readers wait for a span. CKDTavrinHttpStream passes listings, ranged reads, file info and range
 * downloads on to CTavrinCgi. CKDTavrinHttpFile::Open learns the size and starts a thread that
 * fills the copy's gaps pass by pass, starting where the last seek put the reader. Read takes
 * bytes from the copy, waits briefly when the copy is just behind, and otherwise asks the recorder
 * for the range directly. Close sets the stop flag and joins the thread; the copy stays for a
 * later Open.
 */
#include "recording/kdhttpstream.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>

#include "platform/core/tempfile.h"
#include "platform/core/trace.h"
#include "recording/kdtime.h"

namespace {

// Pause before a failed download pass is tried again: doubles from the first
// value up to the last.
constexpr uint32_t RETRY_FIRST_MS = 500;
// Starting from 500 ms the pauses run 500, 1000, 2000, 4000, 8000, then 10000 for every later
// failure.
constexpr uint32_t RETRY_LAST_MS = 10000;
// A read waits for the copy when the copy is at most this far behind it, for
// at most this long.
constexpr int64_t COPY_WAIT_AHEAD = 4 * 1024 * 1024;
constexpr int COPY_WAIT_MS = 2000;

}  // namespace

// ---------------------------------------------------------------------------
// CKDByteRange

int64_t CKDByteRange::DistanceFrom(int64_t position) const
{
    // Signed distance: positive is the gap up to a range that starts later, 0 means inside it,
    // negative means the range ended before the position. For [100, 200): 50 gives 50, 150 gives
    // 0, 200 gives -1, 250 gives -51.
    if (m_llStart > position)
        return m_llStart - position;
    if (position < GetEnd())
        return 0;
    return (GetEnd() - 1) - position;
}

// Ranges that overlap or merely meet touch, so [0, 100) and [100, 150) can merge into [0, 150); a
// gap of one byte keeps them apart.
bool CKDByteRange::Touches(const CKDByteRange& other) const
{
    if (m_llStart == other.m_llStart)
        return true;
    if (m_llStart < other.m_llStart)
        return other.m_llStart <= GetEnd();
    return m_llStart <= other.GetEnd();
}

// Becomes the union of both; ranges that do not touch stay as they are, so a merge never claims
// bytes of a gap.
void CKDByteRange::Merge(const CKDByteRange& other)
{
    if (!Touches(other))
        return;
    const int64_t start = std::min(m_llStart, other.m_llStart);
    const int64_t end = std::max(GetEnd(), other.GetEnd());
    m_llStart = start;
    m_llLength = end - start;
}

// True when this range lies inside other, ends included; Contains below asks the reverse.
bool CKDByteRange::IsWithin(const CKDByteRange& other) const
{
    return other.m_llStart <= m_llStart && GetEnd() <= other.GetEnd();
}

bool CKDByteRange::Contains(const CKDByteRange& other) const
{
    return m_llStart <= other.m_llStart && other.GetEnd() <= GetEnd();
}

// ---------------------------------------------------------------------------
// CKDDownloadCache

CKDDownloadCache::CKDDownloadCache(const char* pszFolder, const char* pszPrefix, const char* pszExtension,
                                   int64_t llFileSize)
    : m_llSize(llFileSize)
{
    std::string path;
    // A missing prefix becomes "KDS". The name is unlinked at once, so only the handle keeps the
    // file; without one m_hFile stays negative and Write and Read fail.
    m_hFile = CreateTempFile(pszFolder, pszPrefix != nullptr ? pszPrefix : "KDS", pszExtension, &path);
    if (m_hFile >= 0)
        unlink(path.c_str());  // gone from the folder; the space is freed on close
    else
        TraceF("CKDDownloadCache: no temporary file (%s)", strerror(errno));
}

CKDDownloadCache::~CKDDownloadCache()
{
    if (m_hFile >= 0)
        close(m_hFile);
}

bool CKDDownloadCache::IsComplete() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bComplete;
}

std::vector<CKDByteRange> CKDDownloadCache::GetRanges() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_ranges;
}

// Finds the first missing span at or after llFrom, walking ranges in start order: a range holding
// the position moves it to that range's end, a range wholly behind it is skipped, and the first
// range ahead ends the gap. With [0,100) and [300,400) in 1000 bytes, from 50 the gap is 100 with
// length 200; from 350 it is 400 with length 600. False when nothing is missing up to the size.
bool CKDDownloadCache::GetNextGap(int64_t llFrom, int64_t* pStart, int64_t* pLength) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    int64_t position = llFrom;
    for (const CKDByteRange& r : m_ranges) {
        const int64_t d = r.DistanceFrom(position);
        if (d > 0) {
            *pStart = position;
            *pLength = d;
            return true;
        }
        if (d == 0)
            position = r.GetEnd();
    }
    *pStart = position;
    *pLength = position < m_llSize ? m_llSize - position : 0;
    return *pLength > 0;
}

// Writes every byte at the offset, retrying on EINTR; a failed or zero-byte write returns false
// and lists none of the bytes already written.
bool CKDDownloadCache::Write(int64_t llOffset, const void* pData, uint32_t nBytes)
{
    if (m_hFile < 0 || llOffset < 0)
        return false;
    // The bytes go into the file before the lock is taken: nobody reads a
    // place before its range is listed, so readers never wait for the disk
    // behind the copy.
    const char* p = static_cast<const char*>(pData);
    uint32_t written = 0;
    while (written < nBytes) {
        const ssize_t n = pwrite(m_hFile, p + written, nBytes - written, llOffset + written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<uint32_t>(n);
    }
    AddRange(llOffset, written);
    return true;
}

// Keeps m_ranges sorted by start with no two ranges touching, which lets CoveredLocked look for
// one range that holds a whole request.
void CKDDownloadCache::AddRange(int64_t llOffset, uint32_t nBytes)
{
    if (nBytes == 0 || llOffset < 0)
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    // Insert in start order, then merge it with the neighbours it touches.
    CKDByteRange r(llOffset, nBytes);
    auto at = std::lower_bound(m_ranges.begin(), m_ranges.end(), r,
                               [](const CKDByteRange& a, const CKDByteRange& b) { return a.m_llStart < b.m_llStart; });
    // A touching range before the new one absorbs it; otherwise the new range is inserted, and the
    // Merge below merges it with itself.
    if (at != m_ranges.begin() && std::prev(at)->Touches(r))
        --at;
    else
        at = m_ranges.insert(at, r);
    at->Merge(r);
    auto next = std::next(at);
    // Later ranges the grown one now reaches are folded in and erased: [0,100) and [150,200) plus
    // [90,160) end as one [0,200).
    while (next != m_ranges.end() && at->Touches(*next)) {
        at->Merge(*next);
        next = m_ranges.erase(next);
    }
    // Complete once the first range starts at 0 and reaches the known size.
    m_bComplete = !m_ranges.empty() && m_ranges.front().m_llStart <= 0 && m_ranges.front().GetEnd() >= m_llSize;
    // A waiter is woken when what it waits for is there, not at every chunk.
    if (m_nWaiters > 1 || (m_nWaiters == 1 && CoveredLocked(m_llWaitOffset, m_nWaitBytes)))
        m_written.notify_all();
}

// The request is clipped at the size, so a read reaching past the end needs only the bytes up to
// it; a complete copy covers anything, otherwise one range must hold the whole clipped span.
bool CKDDownloadCache::CoveredLocked(int64_t llOffset, uint32_t nBytes) const
{
    uint32_t want = nBytes;
    if (m_llSize > 0)
        want = llOffset >= m_llSize ? 0 : static_cast<uint32_t>(std::min<int64_t>(nBytes, m_llSize - llOffset));
    if (m_bComplete)
        return true;
    const CKDByteRange r(llOffset, want);
    for (const CKDByteRange& x : m_ranges)
        if (x.Contains(r))
            return true;
    return false;
}

// Records itself and its wait place so AddRange can wake it, then checks coverage at least every
// 50 ms, so an abort or the deadline is seen without a wake-up. Returns whether the bytes arrived.
bool CKDDownloadCache::WaitFor(int64_t llOffset, uint32_t nBytes, int nTimeoutMs, const int* pAbort) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    ++m_nWaiters;
    m_llWaitOffset = llOffset;
    m_nWaitBytes = nBytes;
    bool covered;
    while (!(covered = CoveredLocked(llOffset, nBytes))) {
        if (AbortRequested(pAbort) || std::chrono::steady_clock::now() >= end)
            break;
        m_written.wait_for(lock, std::chrono::milliseconds(50));
    }
    --m_nWaiters;
    return covered;
}

// True only when every wanted byte was read; the request is clipped at the size first, so at or
// past the end of a complete copy it returns true with nothing read.
bool CKDDownloadCache::Read(int64_t llOffset, void* pBuffer, uint32_t nBytes, uint32_t* pnRead) const
{
    if (pnRead != nullptr)
        *pnRead = 0;
    if (m_hFile < 0 || llOffset < 0)
        return false;
    // The end of the file cuts the request.
    uint32_t want = nBytes;
    if (m_llSize > 0)
        want = llOffset >= m_llSize ? 0 : static_cast<uint32_t>(std::min<int64_t>(nBytes, m_llSize - llOffset));
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!CoveredLocked(llOffset, nBytes))
            return false;
    }
    // The copy fills only gaps, so listed bytes stay as they are: they are
    // read without the lock.
    uint32_t got = 0;
    char* p = static_cast<char*>(pBuffer);
    while (got < want) {
        const ssize_t n = pread(m_hFile, p + got, want - got, llOffset + got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<uint32_t>(n);
    }
    if (pnRead != nullptr)
        *pnRead = got;
    return got == want;
}

// ---------------------------------------------------------------------------
// CKDTavrinHttpStream

CKDTavrinHttpStream::CKDTavrinHttpStream(const char* pszPath, const char* pszHost, const char* pszUser,
                                         const char* pszPassword, int nPort)
    : CKDStream(pszPath, pszHost, pszUser, pszPassword, nPort)
{
}

CKDTavrinHttpStream::~CKDTavrinHttpStream()
{
    Disconnect();
    DeleteFiles();
}

// Lists one folder through the CGI and recurses into subfolders that folderCb accepts, or all of
// them when it is null. A file counts only when fileCb accepts it, so with no fileCb nothing
// counts. With bUntilFirst the walk returns 1 at the first counted file, also one deep in a
// subfolder; otherwise it returns the total. A null folder, an abort or a failed listing gives 0.
int CKDTavrinHttpStream::Walk(const char* pszFolder, EnumFolderCallback folderCb, EnumFolderCallback fileCb,
                              void* pUser, intptr_t nUser, int* pAbort, bool bUntilFirst)
{
    if (pszFolder == nullptr || AbortRequested(pAbort))
        return 0;
    CTavrinFileListing listing;
    if (!CTavrinCgi::ListRecordingFiles(GetHost(), GetPort(), GetUser(), GetPassword(), pszFolder, nullptr, &listing,
                                        pAbort))
        return 0;
    int count = 0;
    for (int i = 0; i < listing.GetCount(); ++i) {
        if (AbortRequested(pAbort))
            break;
        const CTavrinFileEntry* e = listing.GetEntry(i);
        const std::string full = JoinRemotePath(pszFolder, e->m_szName);
        if (e->IsFolder()) {
            // Self, parent and nameless entries are skipped, so the walk never enters the same
            // folder again or goes up.
            if (strcmp(e->m_szName, ".") == 0 || strcmp(e->m_szName, "..") == 0 || e->m_szName[0] == '\0')
                continue;
            if (folderCb == nullptr || folderCb(full.c_str(), pUser, nUser))
                count += bUntilFirst ? IsFolderExistRecordingFile(full.c_str(), folderCb, fileCb, pUser, nUser, pAbort)
                                     : Enumerate(full.c_str(), folderCb, fileCb, pUser, nUser, pAbort);
        } else if (fileCb != nullptr && fileCb(full.c_str(), pUser, nUser)) {
            ++count;
        }
        if (bUntilFirst && count != 0)
            return 1;
    }
    return count;
}

int CKDTavrinHttpStream::IsFolderExistRecordingFile(const char* pszFolder, EnumFolderCallback folderCb,
                                                    EnumFolderCallback fileCb, void* pUser, intptr_t nUser,
                                                    int* pAbort)
{
    return Walk(pszFolder, folderCb, fileCb, pUser, nUser, pAbort, true);
}

int CKDTavrinHttpStream::Enumerate(const char* pszFolder, EnumFolderCallback folderCb, EnumFolderCallback fileCb,
                                   void* pUser, intptr_t nUser, int* pAbort)
{
    return Walk(pszFolder, folderCb, fileCb, pUser, nUser, pAbort, false);
}

// One request asks for at most INT32_MAX bytes. pbNoAnswer is set only when nothing came and the
// CGI's last status is 0; callers use it to mark a read as unanswered.
bool CKDTavrinHttpStream::ReadFileRange(const char* pszPath, int64_t llOffset, void* pBuffer, uint32_t nBytes,
                                        int* pnRead, int* pAbort, bool* pbNoAnswer)
{
    if (pbNoAnswer != nullptr)
        *pbNoAnswer = false;
    if (pBuffer == nullptr || nBytes == 0) {
        if (pnRead != nullptr)
            *pnRead = 0;
        return false;
    }
    const int n = CTavrinCgi::ReadRecordingFile(GetHost(), GetPort(), GetUser(), GetPassword(), pszPath, llOffset,
                                                static_cast<char*>(pBuffer),
                                                static_cast<int>(std::min<uint32_t>(nBytes, INT32_MAX)), pAbort);
    if (pnRead != nullptr)
        *pnRead = n;
    if (pbNoAnswer != nullptr)
        *pbNoAnswer = n <= 0 && CTavrinCgi::GetLastStatus() == 0;
    return n > 0;
}

// A negative offset or an empty length is refused before any request; success means the CGI
// reported a positive result.
bool CKDTavrinHttpStream::DownloadFileInto(const char* pszPath, int64_t llOffset, int64_t llLength, int hFile,
                                           TavrinDataProc pfnData, TavrinWrittenProc pfnWritten, void* pContext,
                                           int* pAbort)
{
    if (llOffset < 0 || llLength <= 0)
        return false;
    return CTavrinCgi::DownloadRecordingFileInto(GetHost(), GetPort(), GetUser(), GetPassword(), pszPath,
                                                 static_cast<uint64_t>(llOffset), static_cast<uint64_t>(llLength),
                                                 hFile, pfnData, pfnWritten, pContext, pAbort) > 0;
}

// Size and time come from a listing of the parent folder: the path is split at its last '/', or
// its last '\' when it has no '/'. "/rec/a.kds" lists "/rec" and looks for the file "a.kds";
// "/a.kds" lists "/"; no separator or a trailing one fails. Only a failed listing can set
// pbNoAnswer; a name missing from the listing just returns false.
bool CKDTavrinHttpStream::GetFileInfo(const char* pszPath, int64_t* pllSize, KDTime* pllTime, int* pAbort,
                                      bool* pbNoAnswer)
{
    if (pbNoAnswer != nullptr)
        *pbNoAnswer = false;
    if (pszPath == nullptr)
        return false;
    const std::string path = pszPath;
    size_t cut = path.rfind('/');
    if (cut == std::string::npos)
        cut = path.rfind('\\');
    if (cut == std::string::npos || cut + 1 >= path.size())
        return false;
    const std::string folder = path.substr(0, cut);
    const std::string name = path.substr(cut + 1);
    CTavrinFileListing listing;
    if (!CTavrinCgi::ListRecordingFiles(GetHost(), GetPort(), GetUser(), GetPassword(),
                                        folder.empty() ? "/" : folder.c_str(), nullptr, &listing, pAbort)) {
        if (pbNoAnswer != nullptr)
            *pbNoAnswer = CTavrinCgi::GetLastStatus() == 0;
        return false;
    }
    for (int i = 0; i < listing.GetCount(); ++i) {
        const CTavrinFileEntry* e = listing.GetEntry(i);
        if (!e->IsFolder() && name == e->m_szName) {
            if (pllSize != nullptr)
                *pllSize = e->m_dwSize;
            if (pllTime != nullptr)
                *pllTime = SystemTimeToKDTime(&e->m_date);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// CKDTavrinHttpFile

namespace {

// The recorder of a location, as files of it name it: a host differs by case
// only in how it was typed.
std::string HttpLocationAddress(const CKDTavrinHttpStream* pOwner)
{
    if (pOwner == nullptr)
        return std::string();
    std::string host = pOwner->GetHost();
    for (char& c : host)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return "http://" + host + ":" + std::to_string(pOwner->GetPort());
}

}  // namespace

// The location address is a string taken at construction, so it outlives a detach of the owner.
CKDTavrinHttpFile::CKDTavrinHttpFile(CKDTavrinHttpStream* pOwner, const char* pszPath)
    : CKDFile(pszPath), m_pOwner(pOwner), m_strLocation(HttpLocationAddress(pOwner))
{
    if (pOwner != nullptr)
        pOwner->AddFile(this);
}

// Close joins the download thread before the cache it writes into is freed. The owner is taken
// with exchange, so a file already detached does not call RemoveFile.
CKDTavrinHttpFile::~CKDTavrinHttpFile()
{
    Close();
    m_pCache.reset();
    if (CKDTavrinHttpStream* owner = m_pOwner.exchange(nullptr))
        owner->RemoveFile(this);
}

// The argument is ignored: both ends of the range come from the file name.
CKDTimeRange* CKDTavrinHttpFile::GetTimeRange(bool)
{
    KDTime end = 0;
    const KDTime start = ParseFileNameTime(GetName(), &end);
    m_timeRange.Set(start, end);
    return &m_timeRange;
}

int CKDTavrinHttpFile::Open()
{
    if (m_bOpen)
        return KD_OK;
    CKDTavrinHttpStream* owner = m_pOwner.load();
    if (m_szFileName.empty() || owner == nullptr || IsAborted() || !owner->Connect())
        return KDERR_CANNOT_OPEN;
    // Close left the stop flag set; clearing it lets a new download thread run.
    m_stop.Clear();
    SetReadUnanswered(false);
    // A recorder that does not answer the size query would not answer the
    // reads either: the open fails after this one time-out instead of
    // letting each header read wait out its own.
    bool bNoAnswer = false;
    const int64_t size = QuerySize(&bNoAnswer);
    if (bNoAnswer) {
        TraceF("CKDTavrinHttpFile: %s not opened, the recorder does not answer", GetName());
        SetReadUnanswered(true);
        return KDERR_CANNOT_OPEN;
    }
    // A cache is made only for a known non-zero size and survives Close, so a reopened file keeps
    // what was copied. With size 0 every read goes to the recorder.
    if (size > 0 && m_pCache == nullptr)
        m_pCache = std::make_unique<CKDDownloadCache>(nullptr, nullptr, "tmp", size);
    m_llPosition = 0;
    m_llRestartPos = 0;
    int64_t start = 0, length = 0;
    // No thread starts when the temporary file could not be made or nothing is missing.
    // m_bThreadRunning is set here, not in the thread, so the thread's final false cannot be
    // overwritten by a late true.
    if (size > 0 && m_pCache->HasFile() && !m_thread.joinable() && NextGap(&start, &length)) {
        // The first pass is known before the thread runs, so a read straight
        // after Open waits for it instead of asking for the same bytes.
        m_llCopyFront = start;
        m_llPassStart = start;
        m_bThreadRunning = true;
        m_thread = std::thread([this] { DownloadThreadProc(); });
    }
    m_bOpen = true;
    return KD_OK;
}

// Only moves the position; the copy learns of the jump through OnSeek and the next Read.
// KDFILE_END counts from GetSize, which may ask the recorder. Negative targets become 0; a target
// past the end is kept, and reads there return nothing for a file of known size. A closed file
// returns 0.
int64_t CKDTavrinHttpFile::Seek64(int64_t llOffset, int nOrigin)
{
    SetKDFileLastError(0);
    if (!m_bOpen)
        return 0;
    int64_t pos = m_llPosition;
    if (nOrigin == KDFILE_BEGIN)
        pos = llOffset;
    else if (nOrigin == KDFILE_CURRENT)
        pos = m_llPosition + llOffset;
    else if (nOrigin == KDFILE_END)
        pos = GetSize() + llOffset;
    if (pos < 0)
        pos = 0;
    m_llPosition = pos;
    return pos;
}

// The stop flag is the abort flag of the running pass and is checked by its callbacks, so the join
// waits only for that pass to end.
int CKDTavrinHttpFile::Close()
{
    m_stop.Set();
    if (m_thread.joinable())
        m_thread.join();
    m_bOpen = false;
    return KD_OK;
}

int64_t CKDTavrinHttpFile::GetSize()
{
    return QuerySize(nullptr);
}

// Asks the owner once and keeps the answer; a size of 0 counts as unknown, so an empty file or a
// failed query is asked again on every call. The time is stored with the size, which is how
// GetLastWriteTime gets its value.
int64_t CKDTavrinHttpFile::QuerySize(bool* pbNoAnswer)
{
    if (pbNoAnswer != nullptr)
        *pbNoAnswer = false;
    if (m_llSize == 0) {
        if (CKDTavrinHttpStream* owner = m_pOwner.load()) {
            int64_t size = 0;
            KDTime time = 0;
            if (owner->GetFileInfo(GetName(), &size, &time, AbortFlagOfReads(), pbNoAnswer)) {
                m_llSize = size;
                m_llLastWriteTime = time;
            }
        }
    }
    return m_llSize;
}

KDTime CKDTavrinHttpFile::GetLastWriteTime()
{
    if (m_llLastWriteTime == 0)
        GetSize();
    return m_llLastWriteTime;
}

// Bytes read straight from the recorder do not enter the copy; only the download thread fills it.
bool CKDTavrinHttpFile::Read(void* pBuffer, uint32_t nBytes, uint32_t* pnRead)
{
    if (pnRead != nullptr)
        *pnRead = 0;
    if (!m_bOpen || pBuffer == nullptr)
        return false;
    // A seek since the last read makes the download thread end its pass at the next chunk and
    // start the next pass at the new position.
    if (m_bSeek.exchange(false)) {
        m_llRestartPos = m_llPosition;
        m_bRestart = true;
    }
    uint32_t got = 0;
    bool ok = m_pCache != nullptr && m_pCache->Read(m_llPosition, pBuffer, nBytes, &got);
    if (!ok && m_pCache != nullptr && m_bThreadRunning.load()) {
        // The copy is on its way to these bytes (its pass began at or before
        // them and it is less than a few MiB behind): waiting for it is
        // cheaper than asking for them a second time.
        const int64_t front = m_llCopyFront.load();
        const int64_t start = m_llPassStart.load();
        // A negative pass start means no pass is running. A front already past the end of the
        // request means the copy has gone by these bytes, so there is nothing to wait for.
        if (start >= 0 && start <= m_llPosition && front >= 0 && front <= m_llPosition + static_cast<int64_t>(nBytes) &&
            m_llPosition - front < COPY_WAIT_AHEAD &&
            m_pCache->WaitFor(m_llPosition, nBytes, COPY_WAIT_MS, AbortFlagOfReads()))
            ok = m_pCache->Read(m_llPosition, pBuffer, nBytes, &got);
    }
    if (!ok) {
        got = 0;
        // Nothing to ask the recorder for at or past the end of a file of known size.
        uint32_t want = nBytes;
        if (m_llSize > 0)
            want = m_llPosition >= m_llSize ? 0 : static_cast<uint32_t>(std::min<int64_t>(nBytes, m_llSize - m_llPosition));
        CKDTavrinHttpStream* owner = m_pOwner.load();
        int n = 0;
        bool bNoAnswer = false;
        if (want > 0 && owner != nullptr &&
            owner->ReadFileRange(GetName(), m_llPosition, pBuffer, want, &n, AbortFlagOfReads(), &bNoAnswer))
            got = static_cast<uint32_t>(n);
        // The unanswered flag follows each read, so one answered read clears it.
        SetReadUnanswered(bNoAnswer);
    } else {
        SetReadUnanswered(false);
    }
    m_llPosition += got;
    if (pnRead != nullptr)
        *pnRead = got;
    return got > 0;
}

std::string CKDTavrinHttpFile::GetLocationName() const
{
    const CKDTavrinHttpStream* owner = m_pOwner.load();
    return owner != nullptr ? owner->GetServerName() : std::string();
}

// Without an owner Open fails, direct reads bring nothing, the download thread stops before its
// next pass and the destructor skips RemoveFile.
int CKDTavrinHttpFile::DetachStream()
{
    m_pOwner = nullptr;
    return 1;
}

// The seek is only flagged here; Read turns it into a restart of the copy at the new position.
int CKDTavrinHttpFile::OnSeek()
{
    m_bSeek = true;
    return 1;
}

// Callback for bytes the CGI hands over: they are written into the cache, which lists them. False
// means the copy should not go on: the file is closing, there is no cache, the count is negative
// or the write failed. A failed write also drops a pending seek, as this pass ends anyway and the
// next one starts from m_llRestartPos.
bool CKDTavrinHttpFile::OnHttpDownloadData(void* pContext, int64_t llPosition, const void* pData, int nBytes)
{
    auto* self = static_cast<CKDTavrinHttpFile*>(pContext);
    if (self == nullptr || self->m_pCache == nullptr || self->m_stop.IsSet() || nBytes < 0)
        return false;
    if (!self->m_pCache->Write(llPosition, pData, static_cast<uint32_t>(nBytes))) {
        self->m_bRestart = false;
        return false;
    }
    return self->OnCopied(llPosition, nBytes);
}

// Callback for bytes the CGI already wrote into the cache's own file, which only need listing.
bool CKDTavrinHttpFile::OnHttpDownloadWritten(void* pContext, int64_t llPosition, int nBytes)
{
    auto* self = static_cast<CKDTavrinHttpFile*>(pContext);
    if (self == nullptr || self->m_pCache == nullptr || nBytes < 0)
        return false;
    // The bytes are in the file already: listed even when the copy stops now.
    self->m_pCache->AddRange(llPosition, static_cast<uint32_t>(nBytes));
    return !self->m_stop.IsSet() && self->OnCopied(llPosition, nBytes);
}

// m_llPassBytes tells the thread whether the pass brought anything; m_llCopyFront is where Read's
// wait test finds the copy. Exchanging the flag makes one seek end only one pass.
bool CKDTavrinHttpFile::OnCopied(int64_t llPosition, int nBytes)
{
    m_llPassBytes += nBytes;
    m_llCopyFront = llPosition + nBytes;
    return !m_bRestart.exchange(false);  // on a seek the next pass begins where the reader went
}

// Prefers the first gap after the last seek position and wraps to the start when nothing is
// missing after it. With [0,600) of 1000 bytes copied and a seek to 800, the gap is 800 with
// length 200; once those bytes arrive, the next is 600 with length 200.
bool CKDTavrinHttpFile::NextGap(int64_t* pStart, int64_t* pLength) const
{
    return m_pCache->GetNextGap(m_llRestartPos.load(), pStart, pLength) || m_pCache->GetNextGap(0, pStart, pLength);
}

// Copies gap after gap until nothing is missing, Close stops it or the owner is detached. A pass
// that brings any byte resets the pause; one that brings none waits, doubling the pause each time.
void CKDTavrinHttpFile::DownloadThreadProc()
{
    uint32_t pause = RETRY_FIRST_MS;
    while (!m_stop.IsSet()) {
        if (m_pCache == nullptr || !m_pCache->HasFile())
            break;
        int64_t start = 0, length = 0;
        if (!NextGap(&start, &length))
            break;  // the copy is complete
        CKDTavrinHttpStream* owner = m_pOwner.load();
        if (owner == nullptr)
            break;
        m_llPassBytes = 0;
        m_llCopyFront = start;
        m_llPassStart = start;
        owner->DownloadFileInto(GetName(), start, length, m_pCache->GetFileHandle(), OnHttpDownloadData,
                                OnHttpDownloadWritten, this, m_stop.Get());
        // Between passes no copy is on its way, so Read stops waiting for one.
        m_llPassStart = -1;
        if (m_llPassBytes.load() > 0) {
            pause = RETRY_FIRST_MS;
            continue;
        }
        // Nothing came: wait before asking again, less than a moment once
        // Close sets the stop flag.
        TraceF("CKDTavrinHttpFile: download pass of %s at %lld failed; next in %u ms", GetName(),
               static_cast<long long>(start), pause);
        if (!SleepOrAbort(pause, m_stop.Get()))
            break;
        pause = std::min(pause * 2, RETRY_LAST_MS);
    }
    // Cleared on every exit so Read no longer waits for a copy that has stopped.
    m_llPassStart = -1;
    m_bThreadRunning = false;
}
