/*
 * Gives the recorder FTP access to remote folders and files through libcurl. CKDFtpStream keeps
 * one configured easy handle (m_pConnection), guarded by a recursive mutex, for logging in,
 * listing folders, querying size and time, and walking folder trees. Each of these runs the handle
 * through a short-lived multi handle in RunTransfer, which reads the abort flag about every 50 ms.
 * CKDFtpFile reads one remote file as a stream: StartTransfer opens a transfer at an offset,
 * OnData moves the bytes into a waiting Pull or holds them, and Read turns seeks into skipping, a
 * REST restart, a full local copy or a reopen. Files register with their stream on construction
 * and leave it on destruction unless DetachStream cut the link.
 */
#include "recording/kdftpstream.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/core/abortflag.h"
#include "platform/core/systime.h"
#include "platform/core/tempfile.h"
#include "platform/core/trace.h"
#include "platform/core/utf8.h"
#include "recording/kdtime.h"

namespace {

// Used as the connect time-out, the server response time-out and the low-speed window, so a
// transfer moving under 1 byte/s for 25 s fails.
constexpr long IDLE_LIMIT_S = 25;          // a transfer that brings nothing this long fails
// File transfers use this instead of the 25 s response limit set by NewHandle.
constexpr long RESPONSE_LIMIT_S = 5;       // bounds a close in the middle of a transfer
constexpr int POLL_MS = 50;                // abort flags are read at least this often
// AppendListing stops taking data past 16 MiB, which makes the listing transfer, and so
// ListFolder, fail.
constexpr size_t LISTING_LIMIT = 16 * 1024 * 1024;
// Read pulls and drops the bytes only when the seek target is 1 to 9999 bytes ahead of the
// transfer.
constexpr int64_t SKIP_LIMIT = 10000;      // steps ahead below this are read and dropped
// When neither skipping nor a REST restart reaches the target and it lies past this, Read tries
// MakeLocalCopy before reopening from 0.
constexpr int64_t COPY_FROM = 100000;      // seeks beyond this copy the whole file once
// Chunk size for the scratch buffers of SkipForward and MakeLocalCopy.
constexpr uint32_t STEP = 32768;
// libcurl's receive buffer for a file transfer (its default is 16 KiB): one
// write callback per this much. Larger ones let a paused transfer draw the
// rest of a small file into the socket buffers, so the server would see a
// transfer the reader gave up on as complete.
constexpr long RECEIVE_BUFFER = 64 * 1024;

// std::call_once makes curl_global_init run once per process, even when streams are built on
// several threads at once; its result is not checked.
void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The control connection of a transfer that has ended, before its multi
// handle goes: shut down here, so that the handle's cleanup finds it closed
// and does not send QUIT and wait for the answer (up to the response
// time-out, with no abort flag read, when the server stopped answering in
// the meantime). The connection is never used again: each multi handle
// lives for one transfer.
void DropFinishedConnection(CURL* easy)
{
    // Stays CURL_SOCKET_BAD when libcurl reports no socket, and then nothing is shut down.
    curl_socket_t s = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &s) == CURLE_OK && s != CURL_SOCKET_BAD)
        shutdown(s, SHUT_RDWR);
}

// Runs one easy transfer to its end through a private multi handle, reading
// the abort flag every round.
CURLcode RunTransfer(CURL* easy, const int* pAbort)
{
    CURLM* multi = curl_multi_init();
    if (multi == nullptr)
        return CURLE_OUT_OF_MEMORY;
    curl_multi_add_handle(multi, easy);
    // Left as the aborted code when the loop ends through the abort check, or when no transfer is
    // running and no DONE message came.
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    for (;;) {
        if (AbortRequested(pAbort))
            break;
        int running = 0;
        // A multi-interface error is reported to callers as CURLE_FAILED_INIT.
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        bool done = false;
        // Drains every pending message; only the DONE message of this easy handle sets the result.
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                result = msg->data.result;
                done = true;
            }
        }
        if (done || running == 0)
            break;
        // Sleeps at most POLL_MS while waiting for socket activity, so the abort flag is read
        // again after at most that long plus one perform round.
        curl_multi_poll(multi, nullptr, 0, POLL_MS, nullptr);
    }
    // The socket is shut before the handle is removed and the multi handle is cleaned up, for the
    // reason given on DropFinishedConnection.
    DropFinishedConnection(easy);
    curl_multi_remove_handle(multi, easy);
    curl_multi_cleanup(multi);
    return result;
}

// Replies nobody asked to keep (the header lines libcurl makes of SIZE and
// MDTM): never to standard output.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// Returning 0 instead of n makes libcurl end the transfer with a write error.
size_t AppendListing(char* data, size_t size, size_t count, void* user)
{
    auto* out = static_cast<std::string*>(user);
    const size_t n = size * count;
    if (out->size() + n > LISTING_LIMIT)
        return 0;  // a listing no recorder folder has: refused
    out->append(data, n);
    return n;
}

// Every path segment escaped; '/' kept.
std::string EscapePath(const std::string& path)
{
    // Bytes outside letters, digits and "/-_.~" become %XX, one per byte, so a UTF-8 name goes out
    // byte by byte; for example "a b/c" becomes "a%20b/c".
    std::string out;
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : path) {
        if (isalnum(c) || strchr("/-_.~", c) != nullptr) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Accepts only exact three-letter names, in any case; "Sept" or "" gives 0.
int MonthFromName(const std::string& m)
{
    static const char* names[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int i = 0; i < 12; ++i)
        if (strncasecmp(m.c_str(), names[i], 3) == 0 && m.size() == 3)
            return i + 1;
    return 0;
}

// Seconds are left at zero; an invalid combination such as month 0 returns 0 instead of a time.
KDTime MakeTime(int y, int mo, int d, int h, int mi)
{
    SYSTEMTIME st{};
    st.wYear = static_cast<uint16_t>(y);
    st.wMonth = static_cast<uint16_t>(mo);
    st.wDay = static_cast<uint16_t>(d);
    st.wHour = static_cast<uint16_t>(h);
    st.wMinute = static_cast<uint16_t>(mi);
    if (!IsValidSystemTime(st))
        return 0;
    return SystemTimeToKDTime(&st);
}

// Takes at most fields words, treating a run of spaces as one separator, and sets *pRest to the
// first non-blank after them. For "a  b c d" with fields 2 the result is {"a","b"} and *pRest is
// 5, so a name containing spaces stays whole.
std::vector<std::string> SplitBlanks(const std::string& line, size_t fields, size_t* pRest)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (out.size() < fields) {
        pos = line.find_first_not_of(' ', pos);
        if (pos == std::string::npos)
            break;
        const size_t end = line.find(' ', pos);
        out.push_back(line.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end == std::string::npos ? line.size() : end;
    }
    if (pRest != nullptr) {
        const size_t r = line.find_first_not_of(' ', pos);
        *pRest = r == std::string::npos ? line.size() : r;
    }
    return out;
}

// The 18-digit cap keeps std::stoll within int64; callers that use std::stoi also limit the length
// to 2 or 4 digits.
bool AllDigits(const std::string& s)
{
    return !s.empty() && s.size() <= 18 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Trailing CR and LF are stripped and tabs become spaces before the line is split, so both line
// endings and tab-separated listings parse.
bool ParseFtpListLine(const std::string& raw, FtpListEntry* pOut, int nYearNow)
{
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    for (char& c : line)
        if (c == '\t')
            c = ' ';
    if (line.empty() || pOut == nullptr)
        return false;
    FtpListEntry e;
    size_t rest = 0;
    const char kind = line[0];
    // Only 'd' marks a folder; a symbolic link is listed as a file.
    if (kind == '-' || kind == 'd' || kind == 'l') {
        // Unix: mode links owner group size month day time-or-year name
        const auto f = SplitBlanks(line, 8, &rest);
        // A name must follow the eight fields; rest at or past the end means there is none.
        if (f.size() < 8 || !AllDigits(f[4]) || rest >= line.size())
            return false;
        e.bFolder = kind == 'd';
        e.llSize = std::stoll(f[4]);
        const int month = MonthFromName(f[5]);
        const int day = AllDigits(f[6]) && f[6].size() <= 2 ? std::stoi(f[6]) : 0;
        // A Unix listing shows a time of day instead of a year for recent files, so those take
        // nYearNow. For example "-rw-r--r-- 1 u g 1024 Mar 5 14:30 a b.avi" gives size 1024, 5
        // March of nYearNow at 14:30 and the name "a b.avi".
        int year = nYearNow, hour = 0, minute = 0;
        if (f[7].find(':') != std::string::npos) {
            // A time that does not scan as two numbers falls back to midnight.
            if (sscanf(f[7].c_str(), "%d:%d", &hour, &minute) != 2)
                hour = minute = 0;
        } else if (AllDigits(f[7]) && f[7].size() <= 4) {
            year = std::stoi(f[7]);
        }
        e.llTime = MakeTime(year, month, day, hour, minute);
        e.strName = line.substr(rest);
        // A link line names "link -> target"; only the part before " -> " is kept.
        if (kind == 'l') {
            const size_t arrow = e.strName.find(" -> ");
            if (arrow != std::string::npos)
                e.strName.erase(arrow);
        }
    } else if (isdigit(static_cast<unsigned char>(kind))) {
        // DOS: MM-DD-YY[YY] HH:MM[AM|PM] <DIR>|size name
        const auto f = SplitBlanks(line, 3, &rest);
        if (f.size() < 3 || rest >= line.size())
            return false;
        int mo = 0, d = 0, y = 0, h = 0, mi = 0;
        char ampm[3] = {};
        if (sscanf(f[0].c_str(), "%d-%d-%d", &mo, &d, &y) != 3)
            return false;
        if (y < 100)
            y += y < 70 ? 2000 : 1900;
        // %2s takes up to two characters after the minutes; when none follow, ampm stays empty and
        // the hour is read as 24-hour time.
        if (sscanf(f[1].c_str(), "%d:%d%2s", &h, &mi, ampm) < 2)
            return false;
        // 12 PM stays 12 and 12 AM becomes hour 0.
        if (strcasecmp(ampm, "PM") == 0 && h < 12)
            h += 12;
        else if (strcasecmp(ampm, "AM") == 0 && h == 12)
            h = 0;
        if (f[2] == "<DIR>")
            e.bFolder = true;
        else if (AllDigits(f[2]))
            e.llSize = std::stoll(f[2]);
        else
            return false;
        e.llTime = MakeTime(y, mo, d, h, mi);
        e.strName = line.substr(rest);
    } else {
        return false;
    }
    e.strName = RepairUtf8(e.strName);
    // Lines whose name is empty after the repair are rejected.
    if (e.strName.empty())
        return false;
    *pOut = std::move(e);
    return true;
}

// ---------------------------------------------------------------------------
// CKDFtpStream

CKDFtpStream::CKDFtpStream(const char* pszPath, const char* pszHost, const char* pszUser, const char* pszPassword,
                           int nPort, bool bProbeResume)
    : CKDStream(pszPath, pszHost, pszUser, pszPassword, nPort), m_bProbe(bProbeResume)
{
    // Runs before any handle of this stream is made, so NewHandle always finds libcurl
    // initialised.
    GlobalInit();
}

CKDFtpStream::~CKDFtpStream()
{
    // The stream's files are dealt with before the shared handle is freed.
    DeleteFiles();
    Disconnect();
}

std::string CKDFtpStream::MakeUrl(const char* pszPath, bool bFolder) const
{
    std::string path = pszPath != nullptr ? pszPath : "";
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.empty() || path[0] != '/')
        path = std::string(1, '/') + path;
    if (bFolder && path.back() != '/')
        path.push_back('/');
    // Appended piece by piece (GCC 12 warns falsely about a chain of + here).
    std::string url = "ftp://";
    url += m_strHost;
    url += ':';
    url += std::to_string(m_nPort);
    url += EscapePath(path);
    return url;
}

// Every handle carries the stream's credentials and limits. NOSIGNAL keeps libcurl from using
// signals for time-outs on these threads, and NOCWD sends each path whole instead of changing
// folders segment by segment. The caller owns the handle and cleans it up.
CURL* CKDFtpStream::NewHandle() const
{
    CURL* h = curl_easy_init();
    if (h == nullptr)
        return nullptr;
    curl_easy_setopt(h, CURLOPT_USERNAME, m_strUser.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, m_strPassword.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, "KDFTP");
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, IDLE_LIMIT_S);
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, IDLE_LIMIT_S);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, IDLE_LIMIT_S);
    curl_easy_setopt(h, CURLOPT_FTP_USE_EPSV, 1L);
    curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, Discard);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
    return h;
}

bool CKDFtpStream::Connect()
{
    return Connect(nullptr);
}

bool CKDFtpStream::Connect(const int* pAbort)
{
    // Recursive because ListFolder and QueryFileInfo call Connect while they already hold this
    // lock.
    std::lock_guard<std::recursive_mutex> g(m_csConnection);
    TraceF("CKDFtpStream(%p) connect", static_cast<void*>(this));
    // An existing handle counts as connected; no round trip is made.
    if (m_pConnection != nullptr)
        return true;
    CURL* h = NewHandle();
    if (h == nullptr)
        return false;
    // Log in and look at the root folder.
    curl_easy_setopt(h, CURLOPT_URL, MakeUrl("/", true).c_str());
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    CURLcode rc = RunTransfer(h, pAbort);
    if (rc != CURLE_OK) {
        m_nLastError = rc;
        TraceF("CKDFtpStream(%p) connect to %s:%d failed: %s", static_cast<void*>(this), m_strHost.c_str(), m_nPort,
               curl_easy_strerror(rc));
        curl_easy_cleanup(h);
        return false;
    }
    m_nLastError = 0;
    // REST 0 is sent as a quote command before the transfer; a server that rejects it fails the
    // transfer, and m_bResume becomes false. Without probing, m_bResume keeps its earlier value.
    if (m_bProbe) {
        curl_slist* cmds = curl_slist_append(nullptr, "REST 0");
        curl_easy_setopt(h, CURLOPT_QUOTE, cmds);
        rc = RunTransfer(h, pAbort);
        long code = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        m_bResume = rc == CURLE_OK;
        curl_easy_setopt(h, CURLOPT_QUOTE, nullptr);
        curl_slist_free_all(cmds);
    }
    // Kept for the options it carries: RunTransfer shuts the control connection after every
    // transfer, so each later use of this handle logs in again.
    m_pConnection = h;
    return true;
}

bool CKDFtpStream::Disconnect()
{
    std::lock_guard<std::recursive_mutex> g(m_csConnection);
    if (m_pConnection != nullptr) {
        TraceF("CKDFtpStream(%p) disconnect", static_cast<void*>(this));
        // The next ListFolder or QueryFileInfo finds no handle and calls Connect again.
        curl_easy_cleanup(m_pConnection);
        m_pConnection = nullptr;
    }
    return true;
}

bool CKDFtpStream::ListFolder(const char* pszFolder, std::vector<FtpListEntry>* pEntries, const int* pAbort)
{
    std::lock_guard<std::recursive_mutex> g(m_csConnection);
    // Cleared first, so on every failure the caller gets an empty list.
    pEntries->clear();
    if (m_pConnection == nullptr && !Connect())
        return false;
    std::string text;
    CURL* h = m_pConnection;
    curl_easy_setopt(h, CURLOPT_URL, MakeUrl(pszFolder, true).c_str());
    curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
    // The write callback and target are switched only for this listing and restored afterwards,
    // along with NOBODY, so later transfers on the shared handle never write into the local text.
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendListing);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &text);
    const CURLcode rc = RunTransfer(h, pAbort);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    if (rc != CURLE_OK) {
        m_nLastError = rc;
        return false;
    }
    // The current UTC year is passed in for Unix lines that show a time instead of a year.
    time_t now = time(nullptr);
    tm parts{};
    gmtime_r(&now, &parts);
    size_t pos = 0;
    // Lines are split on '\n' only (the parser drops the '\r'); lines that do not parse, such as a
    // "total" line, and the "." and ".." entries are skipped.
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        FtpListEntry e;
        if (ParseFtpListLine(text.substr(pos, end - pos), &e, parts.tm_year + 1900) && e.strName != "." &&
            e.strName != "..")
            pEntries->push_back(std::move(e));
        pos = end + 1;
    }
    return true;
}

bool CKDFtpStream::QueryFileInfo(const char* pszPath, int64_t* pllSize, KDTime* pllTime, const int* pAbort)
{
    std::lock_guard<std::recursive_mutex> g(m_csConnection);
    if (m_pConnection == nullptr && !Connect())
        return false;
    CURL* h = m_pConnection;
    curl_easy_setopt(h, CURLOPT_URL, MakeUrl(pszPath, false).c_str());
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    // With NOBODY and FILETIME set, libcurl asks the server for size and modification time; the
    // reply lines go to Discard.
    curl_easy_setopt(h, CURLOPT_FILETIME, 1L);
    const CURLcode rc = RunTransfer(h, pAbort);
    curl_easy_setopt(h, CURLOPT_FILETIME, 0L);
    if (rc != CURLE_OK)
        return false;
    curl_off_t size = -1, filetime = -1;
    curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
    curl_easy_getinfo(h, CURLINFO_FILETIME_T, &filetime);
    // A size of -1 means the server gave none, and the query counts as failed.
    if (size < 0)
        return false;
    if (pllSize != nullptr)
        *pllSize = size;
    // MDTM gives the server's clock as it stands; no time zone is applied.
    if (pllTime != nullptr)
        *pllTime = filetime > 0 ? static_cast<KDTime>(filetime) * 1000 : 0;
    return true;
}

// Files of a folder are counted before its subfolders are visited. Count is the number of files
// fileCb accepted, or all files when it is null. A subfolder is entered only when folderCb is null
// or returns true. A listing failure counts as 0, and an abort returns the count so far. With
// bUntilFirst, the first accepted file ends the whole walk with 1.
int CKDFtpStream::Walk(const char* pszFolder, EnumFolderCallback folderCb, EnumFolderCallback fileCb, void* pUser,
                       intptr_t nUser, int* pAbort, bool bUntilFirst)
{
    if (pszFolder == nullptr || AbortRequested(pAbort))
        return 0;
    std::vector<FtpListEntry> entries;
    if (!ListFolder(pszFolder, &entries, pAbort))
        return 0;
    int count = 0;
    // Subfolders are collected and entered only after the loop, so each ListFolder takes the lock
    // on its own and no listing is held open during recursion.
    std::vector<std::string> folders;
    for (const auto& e : entries) {
        if (AbortRequested(pAbort))
            return count;
        const std::string full = JoinRemotePath(pszFolder, e.strName.c_str());
        if (e.bFolder) {
            folders.push_back(full);
        } else if (fileCb == nullptr || fileCb(full.c_str(), pUser, nUser)) {
            ++count;
            if (bUntilFirst)
                return 1;
        }
    }
    for (const auto& f : folders) {
        if (AbortRequested(pAbort) || (bUntilFirst && count != 0))
            break;
        if (folderCb == nullptr || folderCb(f.c_str(), pUser, nUser))
            count += Walk(f.c_str(), folderCb, fileCb, pUser, nUser, pAbort, bUntilFirst);
    }
    return bUntilFirst ? (count != 0 ? 1 : 0) : count;
}

int CKDFtpStream::IsFolderExistRecordingFile(const char* pszFolder, EnumFolderCallback folderCb,
                                             EnumFolderCallback fileCb, void* pUser, intptr_t nUser, int* pAbort)
{
    return Walk(pszFolder, folderCb, fileCb, pUser, nUser, pAbort, true);
}

int CKDFtpStream::Enumerate(const char* pszFolder, EnumFolderCallback folderCb, EnumFolderCallback fileCb,
                            void* pUser, intptr_t nUser, int* pAbort)
{
    return Walk(pszFolder, folderCb, fileCb, pUser, nUser, pAbort, false);
}

// ---------------------------------------------------------------------------
// CKDFtpFile

CKDFtpFile::CKDFtpFile(CKDFtpStream* pOwner, const char* pszPath) : CKDFile(pszPath), m_pOwner(pOwner)
{
    // The stream learns of every file made for it; the destructor removes it again.
    if (pOwner != nullptr)
        pOwner->AddFile(this);
}

CKDFtpFile::~CKDFtpFile()
{
    // The transfer is stopped before the file leaves its stream.
    Close();
    if (m_pOwner != nullptr)
        m_pOwner->RemoveFile(this);
}

CKDTimeRange* CKDFtpFile::GetTimeRange(bool)
{
    // The start comes from the file name through ParseFileNameTime with an end of 0; the argument
    // is ignored.
    m_timeRange.Set(ParseFileNameTime(GetName(), nullptr), 0);
    return &m_timeRange;
}

// Handles three cases. When no Pull is waiting and bytes are already held, it pauses the transfer;
// libcurl keeps the chunk and delivers it again after CURLPAUSE_CONT. A waiting Pull gets bytes
// straight into its buffer. Any rest is held. For example, a Pull waiting for 100 bytes and a
// 16384-byte chunk give 100 copied directly and 16284 held.
size_t CKDFtpFile::OnData(char* pData, size_t nSize, size_t nCount, void* pUser)
{
    auto* self = static_cast<CKDFtpFile*>(pUser);
    size_t n = nSize * nCount;
    const size_t unread = self->m_buffer.size() - self->m_nBufferPos;
    // Nobody waits and bytes are held already: hold no more (each byte
    // held is copied twice).
    if (self->m_nDestLeft == 0 && unread > 0) {
        self->m_bPaused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // Straight into the reader's buffer while a Pull waits (it has drained
    // the held bytes first); only the rest is held.
    const size_t direct = std::min(n, self->m_nDestLeft);
    if (direct > 0) {
        memcpy(self->m_pDest, pData, direct);
        self->m_pDest += direct;
        self->m_nDestLeft -= direct;
        pData += direct;
        n -= direct;
    }
    if (n > 0) {
        // The consumed front is dropped before appending, so the held buffer never grows by bytes
        // already read.
        if (self->m_nBufferPos > 0) {
            self->m_buffer.erase(self->m_buffer.begin(),
                                 self->m_buffer.begin() + static_cast<std::ptrdiff_t>(self->m_nBufferPos));
            self->m_nBufferPos = 0;
        }
        self->m_buffer.insert(self->m_buffer.end(), pData, pData + n);
    }
    // The full count tells libcurl that every byte was taken.
    return nSize * nCount;
}

// A positive llFrom sends the transfer through REST from that offset. The call blocks until the
// first bytes are held or the transfer has ended, and m_llTransferPos starts at llFrom.
bool CKDFtpFile::StartTransfer(int64_t llFrom)
{
    StopTransfer();
    if (m_pOwner == nullptr)
        return false;
    m_pMulti = curl_multi_init();
    m_pTransfer = m_pOwner->NewHandle();
    if (m_pMulti == nullptr || m_pTransfer == nullptr) {
        StopTransfer();
        return false;
    }
    curl_easy_setopt(m_pTransfer, CURLOPT_URL, m_pOwner->MakeUrl(GetName(), false).c_str());
    curl_easy_setopt(m_pTransfer, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(m_pTransfer, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_pTransfer, CURLOPT_SERVER_RESPONSE_TIMEOUT, RESPONSE_LIMIT_S);
    curl_easy_setopt(m_pTransfer, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER);
    if (llFrom > 0)
        curl_easy_setopt(m_pTransfer, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(llFrom));
    curl_multi_add_handle(m_pMulti, m_pTransfer);
    m_buffer.clear();
    m_nBufferPos = 0;
    m_bPaused = false;
    m_bDone = false;
    m_nResult = 0;
    m_llTransferPos = llFrom;
    // The transfer is open once its first bytes came or it ended; a file
    // that is not there ends it with an error.
    while (!m_bDone && m_buffer.size() == 0) {
        if (IsAborted()) {
            StopTransfer();
            return false;
        }
        Perform();
        if (!m_bDone && m_buffer.empty())
            curl_multi_poll(m_pMulti, nullptr, 0, POLL_MS, nullptr);
    }
    // Fails only on an error with no data; a transfer that ended cleanly with no bytes, such as an
    // empty file, still counts as open.
    if (m_bDone && m_nResult != CURLE_OK && m_buffer.empty()) {
        TraceF("CKDFtpFile: cannot open %s: %s", GetName(), curl_easy_strerror(static_cast<CURLcode>(m_nResult)));
        StopTransfer();
        return false;
    }
    TraceF("FtpOpenFile(%s) from %lld", GetName(), static_cast<long long>(llFrom));
    return true;
}

// One perform round; the multi handle holds only this file's transfer, so any DONE message is its
// end and result.
void CKDFtpFile::Perform()
{
    int running = 0;
    curl_multi_perform(m_pMulti, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m_pMulti, &left))
        if (msg->msg == CURLMSG_DONE) {
            m_bDone = true;
            m_nResult = msg->data.result;
        }
}

void CKDFtpFile::StopTransfer()
{
    // A finished transfer has its control connection shut first, as in RunTransfer; an unfinished
    // one is removed as it is, its close bounded by RESPONSE_LIMIT_S.
    if (m_pTransfer != nullptr && m_bDone)
        DropFinishedConnection(m_pTransfer);
    if (m_pMulti != nullptr && m_pTransfer != nullptr)
        curl_multi_remove_handle(m_pMulti, m_pTransfer);
    if (m_pTransfer != nullptr)
        curl_easy_cleanup(m_pTransfer);
    if (m_pMulti != nullptr)
        curl_multi_cleanup(m_pMulti);
    m_pTransfer = nullptr;
    m_pMulti = nullptr;
    // Held bytes are discarded, but m_llTransferPos, m_bDone and m_nResult keep their values.
    m_buffer.clear();
    m_nBufferPos = 0;
}

// Returns fewer than nBytes only when the transfer ended or an abort came, and 0 without a
// transfer. For example, with 10 bytes held and nBytes 100, those 10 are copied and the loop waits
// until OnData has written the other 90 behind them.
uint32_t CKDFtpFile::Pull(char* pBuffer, uint32_t nBytes)
{
    if (m_pTransfer == nullptr)
        return 0;
    // Held bytes first, then the transfer writes straight behind them.
    const uint32_t held = static_cast<uint32_t>(std::min<size_t>(nBytes, m_buffer.size() - m_nBufferPos));
    if (held > 0)
        memcpy(pBuffer, m_buffer.data() + m_nBufferPos, held);
    m_nBufferPos += held;
    if (m_nBufferPos == m_buffer.size()) {
        m_buffer.clear();
        m_nBufferPos = 0;
    }
    m_pDest = pBuffer + held;
    m_nDestLeft = nBytes - held;
    while (m_nDestLeft > 0 && !m_bDone && !IsAborted()) {
        // A paused transfer is resumed before the next round so the chunk libcurl kept can flow
        // into the waiting buffer.
        if (m_bPaused) {
            m_bPaused = false;
            curl_easy_pause(m_pTransfer, CURLPAUSE_CONT);
        }
        Perform();
        if (!m_bDone && !m_bPaused && m_nDestLeft > 0)
            curl_multi_poll(m_pMulti, nullptr, 0, POLL_MS, nullptr);
    }
    const uint32_t n = nBytes - static_cast<uint32_t>(m_nDestLeft);
    // Cleared so that a callback arriving outside a Pull holds its bytes instead of writing into
    // the caller's buffer.
    m_pDest = nullptr;
    m_nDestLeft = 0;
    m_llTransferPos += n;
    return n;
}

int CKDFtpFile::Open()
{
    if (IsOpen())
        return KD_OK;
    // A stream handle must be in place before the transfer, since StartTransfer builds its handle
    // from the stream's settings.
    if (m_szFileName.empty() || m_pOwner == nullptr || IsAborted() || !m_pOwner->Connect(AbortFlagOfReads()))
        return KDERR_CANNOT_OPEN;
    if (!StartTransfer(0)) {
        // An abort is not retried; any other failure gets one new login and one more attempt.
        if (IsAborted())
            return KDERR_CANNOT_OPEN;
        // Once more after a new login.
        m_pOwner->Disconnect();
        if (!m_pOwner->Connect(AbortFlagOfReads()) || !StartTransfer(0))
            return KDERR_CANNOT_OPEN;
    }
    m_llReadPos = 0;
    m_llTransferPos = 0;
    m_bSeek = false;
    return KD_OK;
}

// Only records the target and sets m_bSeek; the next Read does the network work. KDFILE_END asks
// GetSize, which may query the server, and an unknown origin keeps the position. For example, from
// 500 a seek of -100 from KDFILE_CURRENT gives 400, and results below 0 become 0.
int64_t CKDFtpFile::Seek64(int64_t llOffset, int nOrigin)
{
    SetKDFileLastError(0);
    if (!IsOpen())
        return 0;
    int64_t pos = m_llReadPos;
    if (nOrigin == KDFILE_BEGIN)
        pos = llOffset;
    else if (nOrigin == KDFILE_CURRENT)
        pos = m_llReadPos + llOffset;
    else if (nOrigin == KDFILE_END)
        pos = GetSize() + llOffset;
    if (pos < 0)
        pos = 0;
    if (pos != m_llReadPos) {
        m_llReadPos = pos;
        m_bSeek = true;
    }
    return pos;
}

int CKDFtpFile::Close()
{
    if (m_pTransfer != nullptr)
        TraceF("CKDFtpFile: closing the transfer of %s", GetName());
    StopTransfer();
    // The local copy's descriptor is closed here; the temp file was unlinked when it was made.
    if (m_hLocalCopy >= 0) {
        close(m_hLocalCopy);
        m_hLocalCopy = -1;
    }
    return KD_OK;
}

// Asks the stream for the file's size and time; what is known already stays.
void CKDFtpFile::FillFileInfo()
{
    int64_t size = 0;
    KDTime time = 0;
    if (m_pOwner != nullptr && m_pOwner->QueryFileInfo(GetName(), &size, &time, AbortFlagOfReads())) {
        if (m_llSize == 0) m_llSize = size;
        if (m_llLastWriteTime == 0) m_llLastWriteTime = time;
    }
}

// 0 means unknown, so every call asks the server until a size arrives.
int64_t CKDFtpFile::GetSize()
{
    if (m_llSize == 0) FillFileInfo();
    return m_llSize;
}

KDTime CKDFtpFile::GetLastWriteTime()
{
    if (m_llLastWriteTime == 0) FillFileInfo();
    return m_llLastWriteTime;
}

int CKDFtpFile::DetachStream()
{
    // Without an owner, StartTransfer and FillFileInfo fail and the destructor no longer calls
    // RemoveFile.
    m_pOwner = nullptr;
    return 1;
}

// Pulls STEP-sized pieces into a scratch buffer. From 1000 to 70000 that is 32768, 32768 and 3464
// bytes; it returns false when Pull brings nothing (end of file or abort).
bool CKDFtpFile::SkipForward(int64_t llTarget)
{
    std::vector<char> drop(STEP);
    while (m_llTransferPos < llTarget) {
        const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(STEP, llTarget - m_llTransferPos));
        if (Pull(drop.data(), want) == 0)
            return false;
    }
    return true;
}

bool CKDFtpFile::MakeLocalCopy()
{
    std::string path;
    const int fd = CreateTempFile(nullptr, "KDS", "tmp", &path);
    if (fd < 0)
        return false;
    // Unlinked at once, so the temp file disappears as soon as its descriptor is closed.
    unlink(path.c_str());
    // Up to three attempts to start from byte 0.
    bool ok = StartTransfer(0) || StartTransfer(0) || StartTransfer(0);
    int64_t written = 0;
    std::vector<char> buf(STEP);
    while (ok) {
        const uint32_t n = Pull(buf.data(), STEP);
        if (n == 0)
            break;
        if (pwrite(fd, buf.data(), n, written) != static_cast<ssize_t>(n)) {
            ok = false;
            break;
        }
        written += n;
    }
    // Kept only when the whole file came and the transfer ended cleanly.
    const int64_t size = GetSize();
    // Kept only when the bytes written equal a known positive size and the transfer ended cleanly;
    // the transfer is then stopped and all later reads use pread.
    if (ok && m_bDone && m_nResult == CURLE_OK && size > 0 && written == size) {
        m_hLocalCopy = fd;
        ++m_stats.nFullCopies;
        TraceF("Cached file for %s is created successfully.", GetName());
        StopTransfer();
        return true;
    }
    // On failure the transfer is left as it is, and Read goes on to reopen and skip.
    close(fd);
    return false;
}

// A pending seek is resolved in this order: skip ahead when near, a REST restart when the stream
// reports resume support, a local copy for targets past COPY_FROM, else a reopen from 0 followed
// by skipping. Without resume, a seek from 20000 to 25000 skips 5000 bytes, a seek back to 50000
// reopens and skips 50000, and a seek to 500000 tries a local copy first.
bool CKDFtpFile::Read(void* pBuffer, uint32_t nBytes, uint32_t* pnRead)
{
    if (pnRead != nullptr)
        *pnRead = 0;
    if (!IsOpen() || pBuffer == nullptr)
        return false;
    if (m_bSeek) {
        if (m_hLocalCopy < 0) {
            const int64_t ahead = m_llReadPos - m_llTransferPos;
            if (ahead > 0 && ahead < SKIP_LIMIT) {
                ++m_stats.nSkipReads;
                SkipForward(m_llReadPos);
            }
            // Still apart means a backward seek, a far one, or a skip that stopped early.
            if (m_llReadPos != m_llTransferPos && m_pOwner != nullptr && m_pOwner->SupportsResume()) {
                ++m_stats.nRestarts;
                if (!StartTransfer(m_llReadPos) && !StartTransfer(m_llReadPos) && !StartTransfer(m_llReadPos))
                    return false;
            }
        }
        if (m_llReadPos != m_llTransferPos) {
            if (m_hLocalCopy < 0 && m_llReadPos > COPY_FROM)
                MakeLocalCopy();
            // A local copy serves any position, so only the transfer position moves.
            if (m_hLocalCopy >= 0) {
                m_llTransferPos = m_llReadPos;
            } else {
                TraceF(">> Do FTP re-open (current position %lld) Seek to position %lld",
                       static_cast<long long>(m_llTransferPos), static_cast<long long>(m_llReadPos));
                ++m_stats.nReopens;
                if (!StartTransfer(0) && !StartTransfer(0) && !StartTransfer(0))
                    return false;
                SkipForward(m_llReadPos);
            }
        }
        m_bSeek = false;
    }
    uint32_t got = 0;
    if (m_hLocalCopy >= 0) {
        const ssize_t n = pread(m_hLocalCopy, pBuffer, nBytes, m_llTransferPos);
        got = n > 0 ? static_cast<uint32_t>(n) : 0;
        m_llTransferPos += got;
    } else {
        got = Pull(static_cast<char*>(pBuffer), nBytes);
    }
    // The read position always follows what was actually delivered; at end of file the result is
    // false with *pnRead 0.
    m_llReadPos = m_llTransferPos;
    if (pnRead != nullptr)
        *pnRead = got;
    return got > 0;
}
