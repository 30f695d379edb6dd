/*
 * Wraps one IPv4 TCP socket for HTTP exchanges with a recorder, non-blocking by default, and adds
 * helpers for HTTP reply text, Basic credentials, Base64 and URL escaping. Every waiting step goes
 * through WaitReady, which polls in 50 ms rounds against a time budget and the abort flags, so
 * Abort from another thread ends any wait within a round; m_nWaiting counts the waiters Abort has
 * to outlast. Create must come first, then Connect, then Send and one of the receive methods, with
 * Close (also run by the destructor) last. Failures store a WinSock-style code through SetError,
 * mapped from errno by WinSockErrorFromErrno, and GetErrorText turns the last code into text.
 */
#include "recording/httptran.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/core/abortflag.h"
#include "platform/core/trace.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long one poll() round lasts: the abort flags are read at least this
// often (well inside the 250 ms the callers rely on).
constexpr int WAIT_ROUND_MS = 50;
// recv() size of RecvAll and RecvResponse.
constexpr size_t RECV_STEP = 0xFFFE;

// One row of the code-to-text table that GetErrorText searches.
struct ErrorText {
    int nCode;
    const char* pszText;
};

// Texts for the codes SetError stores; GetErrorText scans them in order and falls back to its own
// text for a code not listed.
const ErrorText kErrorTexts[] = {
    {10000, "[0] No Error"},
    {10004, "[10004] Interrupted system call"},
    {10009, "[10009] Bad file number"},
    {10013, "[10013] Permission denied"},
    {10014, "[10014] Bad address"},
    {10022, "[10022] Invalid argument"},
    {10024, "[10024] Too many open files"},
    {10035, "[10035] Operation would block"},
    {10036, "[10036] Operation now in progress"},
    {10037, "[10037] Operation already in progress"},
    {10038, "[10038] Socket operation on non-socket"},
    {10039, "[10039] Destination address required"},
    {10040, "[10040] Message too long"},
    {10041, "[10041] Protocol wrong type for socket"},
    {10042, "[10042] Bad protocol option"},
    {10043, "[10043] Protocol not supported"},
    {10044, "[10044] Socket type not supported"},
    {10045, "[10045] Operation not supported on socket"},
    {10046, "[10046] Protocol family not supported"},
    {10047, "[10047] Address family not supported by protocol family"},
    {10048, "[10048] Address already in use"},
    {10049, "[10049] Can't assign requested address"},
    {10050, "[10050] Network is down"},
    {10051, "[10051] Network is unreachable"},
    {10052, "[10052] Net dropped connection or reset"},
    {10053, "[10053] Software caused connection abort"},
    {10054, "[10054] Connection reset by peer"},
    {10055, "[10055] No buffer space available"},
    {10056, "[10056] Socket is already connected"},
    {10057, "[10057] Socket is not connected"},
    {10058, "[10058] Can't send after socket shutdown"},
    {10059, "[10059] Too many references, can't splice"},
    {10060, "[10060] Connection timed out"},
    {10061, "[10061] Connection refused"},
    {10062, "[10062] Too many levels of symbolic links"},
    {10063, "[10063] File name too long"},
    {10064, "[10064] Host is down"},
    {10065, "[10065] No Route to Host"},
    {10066, "[10066] Directory not empty"},
    {10067, "[10067] Too many processes"},
    {10068, "[10068] Too many users"},
    {10069, "[10069] Disc Quota Exceeded"},
    {10070, "[10070] Stale NFS file handle"},
    {10071, "[10071] Too many levels of remote in path"},
    {10091, "[10091] Network SubSystem is unavailable"},
    {10092, "[10092] WINSOCK DLL Version out of range"},
    {10093, "[10093] Successful WSASTARTUP not yet performed"},
    {11001, "[11001] Host not found"},
    {11002, "[11002] Non-Authoritative Host not found"},
    {11003, "[11003] Non-Recoverable errors: FORMERR, REFUSED, NOTIMP"},
    {11004, "[11004] Valid name, no data record of requested type"},
};
// Adding or removing a row breaks the build until this count is changed with it.
static_assert(sizeof(kErrorTexts) / sizeof(kErrorTexts[0]) == 51);

// EINTR is counted with the would-block codes, so every caller simply retries the call after
// another wait.
bool IsWouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// Resolves a dotted address or a host name to an IPv4 address.
bool ResolveIPv4(const char* pszHost, in_addr* pOut)
{
    // A dotted address needs no lookup; only other text goes to getaddrinfo, limited to IPv4
    // stream results, and only the first result is used.
    if (inet_pton(AF_INET, pszHost, pOut) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pList = nullptr;
    if (getaddrinfo(pszHost, nullptr, &hints, &pList) != 0 || pList == nullptr)
        return false;
    *pOut = reinterpret_cast<sockaddr_in*>(pList->ai_addr)->sin_addr;
    freeaddrinfo(pList);
    return true;
}

}  // namespace

// Maps errno values to the WinSock numbers the error table uses; EPIPE is reported as a reset and
// ENOMEM as no buffer space. Any errno not listed becomes 10000 plus its value, so errno 2 gives
// 10002, which has no row and reads as the unknown text.
int WinSockErrorFromErrno(int err)
{
    switch (err) {
    case 0: return 0;
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EBADF: return 10009;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS: return WSAENOBUFS;
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case EOPNOTSUPP: return 10045;
    default: return 10000 + err;
    }
}

HTTPTran::HTTPTran(int* pAbort) : m_pAbort(pAbort) {}

HTTPTran::~HTTPTran() { Close(); }

// Aborted when this object's own flag is set by Abort, or when AbortRequested reports the flag
// pointer handed to the constructor.
bool HTTPTran::IsAborted() const { return m_nAbort.load() != 0 || AbortRequested(m_pAbort); }

// Keeps every other file status flag and only sets or clears O_NONBLOCK; a failure is stored as
// the last error.
bool HTTPTran::SetNonBlocking(bool bOn)
{
    if (m_hSocket < 0)
        return false;
    int flags = fcntl(m_hSocket, F_GETFL, 0);
    if (flags < 0 || fcntl(m_hSocket, F_SETFL, bOn ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) < 0) {
        SetError(WinSockErrorFromErrno(errno));
        return false;
    }
    return true;
}

// Waits until the socket can be written (bForWrite) or read. The budget is read, never decreased,
// so each call gets the whole limit again; a null pointer means HTTP_WAIT_DEFAULT_MS and
// HTTP_WAIT_FOREVER means no limit. Running out stores WSAECONNABORTED, while an abort returns
// false without storing an error.
bool HTTPTran::WaitReady(bool bForWrite, unsigned* pBudget)
{
    if (m_hSocket < 0)
        return false;
    const unsigned limit = pBudget != nullptr ? *pBudget : HTTP_WAIT_DEFAULT_MS;
    // Counted before the loop and uncounted on every way out, so Abort can tell when no thread is
    // left inside a wait.
    ++m_nWaiting;
    const auto start = Clock::now();
    bool bReady = false;
    for (;;) {
        if (IsAborted())
            break;
        int slice = WAIT_ROUND_MS;
        if (limit != HTTP_WAIT_FOREVER) {
            const int64_t elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            const int64_t remaining = static_cast<int64_t>(limit) - elapsed;
            if (remaining <= 0) {
                SetError(WSAECONNABORTED);
                break;
            }
            // The last round is cut short to what is left: with a 120 ms limit the rounds last 50,
            // 50 and 20 ms, and the next pass finds nothing remaining.
            if (remaining < slice)
                slice = static_cast<int>(remaining);
        }
        pollfd pfd{m_hSocket, static_cast<short>(bForWrite ? POLLOUT : POLLIN), 0};
        const int r = poll(&pfd, 1, slice);
        if (r < 0) {
            // A signal during poll costs only the rest of that round; the loop runs again and the
            // elapsed time keeps counting.
            if (errno == EINTR)
                continue;
            SetError(WinSockErrorFromErrno(errno));
            break;
        }
        if (r > 0) {
            // An error or hang-up counts as ready: the call that follows
            // reports what happened.
            bReady = true;
            break;
        }
    }
    --m_nWaiting;
    return bReady;
}

// Blocks the caller until every wait has seen the flag, then clears it, so waits begun later are
// not aborted. The flag ends only waits that are running at the time.
void HTTPTran::Abort()
{
    m_nAbort = 1;
    // Every wait reads the flag once per round, so this ends within a round.
    while (m_nWaiting.load() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    m_nAbort = 0;
}

const char* HTTPTran::GetErrorText() const
{
    for (const ErrorText& e : kErrorTexts)
        if (e.nCode == m_nLastError)
            return e.pszText;
    return "Unknown WinSock Error.";
}

// Refuses a second socket while one is open, and accepts only AF_INET. Each failure closes the new
// descriptor and sets it back to -1, so the object stays closed and Create can be called again.
bool HTTPTran::Create(int nType, unsigned short nLocalPort, const char* pszLocalAddr, int nProtocol, int nFamily,
                      bool bStayBlocking)
{
    if (m_hSocket >= 0)
        return false;
    if (nFamily != AF_INET) {
        SetError(WSAEAFNOSUPPORT);
        return false;
    }
    m_hSocket = socket(nFamily, nType | SOCK_CLOEXEC, nProtocol);
    if (m_hSocket < 0) {
        SetError(WinSockErrorFromErrno(errno));
        m_hSocket = -1;
        return false;
    }
    // Binds only when a local address or port is asked for; a port alone binds to every local
    // address.
    if (pszLocalAddr != nullptr || nLocalPort != 0) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(nLocalPort);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        if (pszLocalAddr != nullptr && !ResolveIPv4(pszLocalAddr, &local.sin_addr)) {
            SetError(WSAEINVAL);
            ::close(m_hSocket);
            m_hSocket = -1;
            return false;
        }
        if (bind(m_hSocket, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
            SetError(WinSockErrorFromErrno(errno));
            ::close(m_hSocket);
            m_hSocket = -1;
            return false;
        }
    }
    if (!bStayBlocking && !SetNonBlocking(true)) {
        ::close(m_hSocket);
        m_hSocket = -1;
        return false;
    }
    return true;
}

// Abort runs first so that threads waiting on this socket leave their poll before the descriptor
// is closed under them.
void HTTPTran::Close()
{
    if (m_hSocket < 0)
        return;
    Abort();
    SetNonBlocking(false);
    ::close(m_hSocket);
    m_hSocket = -1;
}

// A non-blocking connect normally fails at once with EINPROGRESS and finishes in the background,
// so the wait for writability stands for the wait for the connection.
bool HTTPTran::ConnectAddr(const sockaddr* pAddr, int nLength, unsigned* pBudget)
{
    if (m_hSocket < 0 || pAddr == nullptr || nLength <= 0)
        return false;
    if (connect(m_hSocket, pAddr, static_cast<socklen_t>(nLength)) == 0)
        return !IsAborted();
    if (errno != EINPROGRESS && errno != EAGAIN && errno != EINTR) {
        SetError(WinSockErrorFromErrno(errno));
        return false;
    }
    if (!WaitReady(true, pBudget))
        return false;
    // A non-blocking connect reports its outcome through SO_ERROR: a refused
    // port fails here at once instead of by the time-out.
    int err = 0;
    socklen_t len = sizeof(err);
    if (getsockopt(m_hSocket, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno;
    if (err != 0) {
        SetError(WinSockErrorFromErrno(err));
        return false;
    }
    return !IsAborted();
}

// Only IPv4 names and addresses are accepted; a name that does not resolve is stored as WSAEINVAL.
bool HTTPTran::Connect(const char* pszHost, unsigned short nPort, unsigned* pBudget)
{
    if (m_hSocket < 0 || pszHost == nullptr)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    const auto start = Clock::now();
    if (!ResolveIPv4(pszHost, &addr.sin_addr)) {
        SetError(WSAEINVAL);
        return false;
    }
    // The lookup's time counts against the connect wait.
    unsigned budget = pBudget != nullptr ? *pBudget : HTTP_WAIT_DEFAULT_MS;
    if (budget != HTTP_WAIT_FOREVER) {
        const int64_t took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        // With a budget of 5000 ms and a lookup taking 1200 ms, the connect may wait 3800 ms; a
        // lookup of 6000 ms leaves 0.
        budget = took >= static_cast<int64_t>(budget) ? 0u : budget - static_cast<unsigned>(took);
    }
    return ConnectAddr(reinterpret_cast<sockaddr*>(&addr), sizeof(addr), &budget);
}

// Sends in pieces until all nLength bytes are out, waiting for writability before each send. True
// only when every byte was sent and no abort came in; a failed wait or a send error leaves the
// rest unsent.
bool HTTPTran::Send(const char* pData, int nLength, unsigned* pBudget)
{
    if (m_hSocket < 0 || pData == nullptr || nLength < 0)
        return false;
    int sent = 0;
    while (!IsAborted() && sent < nLength) {
        if (!WaitReady(true, pBudget))
            break;
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error, stored as a reset,
        // instead of a signal to the process.
        const ssize_t n = send(m_hSocket, pData + sent, static_cast<size_t>(nLength - sent), MSG_NOSIGNAL);
        if (n < 0) {
            if (IsWouldBlock(errno))
                continue;
            SetError(WinSockErrorFromErrno(errno));
            if (m_bTraceErrors)
                TraceF("HTTPTran send SOCKET ERROR:%d\r\n", m_nLastError);
            break;
        }
        sent += static_cast<int>(n);
    }
    return sent == nLength && !IsAborted();
}

// Reads one byte at a time so that no byte after the line end is taken from the socket. *pnLength
// is the buffer size on entry and the number of bytes read on return; the '\n' is kept and one
// place is held back for the terminator.
bool HTTPTran::RecvLine(char* pBuffer, int* pnLength, unsigned* pBudget, int* pnLastError)
{
    if (pBuffer == nullptr || pnLength == nullptr || *pnLength <= 0) {
        if (pnLength != nullptr)
            *pnLength = 0;
        return false;
    }
    const int capacity = *pnLength;
    int stored = 0;
    int received = 0;
    // Reading stops at a line feed, at peer close, at a full buffer (capacity - 1 bytes), on an
    // error, or when a wait fails or is aborted.
    while (!IsAborted() && stored < capacity - 1 && WaitReady(false, pBudget)) {
        char c;
        const ssize_t n = recv(m_hSocket, &c, 1, 0);
        if (n == 0)
            break;
        if (n < 0) {
            if (IsWouldBlock(errno))
                continue;
            SetError(WinSockErrorFromErrno(errno));
            if (pnLastError != nullptr)
                *pnLastError = m_nLastError;
            if (m_bTraceErrors)
                TraceF("HTTPTran recv SOCKET ERROR:%d\r\n", m_nLastError);
            // A socket error discards the count, so the call fails even though the bytes read so
            // far stay in the buffer.
            received = 0;
            break;
        }
        pBuffer[stored++] = c;
        ++received;
        if (c == '\n')
            break;
    }
    pBuffer[stored] = '\0';
    *pnLength = received;
    return received > 0 && !IsAborted();
}

// Returns the number of bytes read, or 0 for failure, end of stream or abort.
int HTTPTran::ReadLine(char* pBuffer, int nCapacity, unsigned* pBudget, int* pnLastError)
{
    int n = nCapacity;
    if (!RecvLine(pBuffer, &n, pBudget, pnLastError))
        return 0;
    return n;
}

// Reads lines until two blank lines in a row have been read, then reads one more line and returns
// its length, leaving that line in pBuffer. A blank line is one starting with CR or LF; any other
// line resets the count. The result is 0 when a read ends first.
int HTTPTran::SkipHeader(char* pBuffer, int nCapacity, unsigned* pBudget, int* pnLastError)
{
    int n = ReadLine(pBuffer, nCapacity, pBudget, pnLastError);
    if (n == 0)
        return 0;
    int run = 0;
    for (;;) {
        if (pBuffer[0] == '\r' || pBuffer[0] == '\n')
            ++run;
        else
            run = 0;
        n = ReadLine(pBuffer, nCapacity, pBudget, pnLastError);
        if (n == 0)
            return 0;
        if (run >= 2)
            return n;
    }
}

// Reads until the peer closes or a wait fails or times out, growing one buffer from realloc; on
// success the caller owns *ppReply and must release it with free. The text is always
// NUL-terminated, hence one extra byte in each growth.
bool HTTPTran::RecvAll(char** ppReply, int* pnLength, unsigned* pBudget)
{
    if (ppReply == nullptr || pnLength == nullptr)
        return false;
    *ppReply = nullptr;
    *pnLength = 0;
    char* pReply = nullptr;
    size_t length = 0;
    while (!IsAborted() && WaitReady(false, pBudget)) {
        // The limit is capped at INT32_MAX so the final length still fits the int in *pnLength.
        const size_t limit = m_nReplyLimit < static_cast<size_t>(INT32_MAX) ? m_nReplyLimit : INT32_MAX;
        if (length >= limit) {
            // A reply larger than anything a recorder sends: refuse it
            // rather than grow without bound.
            SetError(WSAENOBUFS);
            free(pReply);
            pReply = nullptr;
            length = 0;
            break;
        }
        const size_t step = std::min(RECV_STEP, limit - length);
        char* pGrown = static_cast<char*>(realloc(pReply, length + step + 1));
        if (pGrown == nullptr) {
            free(pReply);
            pReply = nullptr;
            length = 0;
            break;
        }
        pReply = pGrown;
        const ssize_t n = recv(m_hSocket, pReply + length, step, 0);
        if (n == 0)
            break;
        if (n < 0) {
            if (IsWouldBlock(errno))
                continue;
            SetError(WinSockErrorFromErrno(errno));
            if (m_bTraceErrors)
                TraceF("HTTPTran recv SOCKET ERROR:%d\r\n", m_nLastError);
            free(pReply);
            pReply = nullptr;
            length = 0;
            break;
        }
        length += static_cast<size_t>(n);
        pReply[length] = '\0';
    }
    // Nothing received, or an abort, counts as failure even after a clean close.
    if (length == 0 || IsAborted()) {
        free(pReply);
        return false;
    }
    *ppReply = pReply;
    *pnLength = static_cast<int>(length);
    return true;
}

// Fills up to nCapacity bytes, stopping early only on peer close, error, abort or a failed wait.
// An error discards the count, and an abort makes the result 0 even after bytes arrived.
unsigned HTTPTran::Recv(char* pBuffer, unsigned nCapacity, unsigned* pBudget)
{
    if (pBuffer == nullptr)
        return 0;
    unsigned count = 0;
    // The socket is asked first (never blocking) and polled only when it has
    // nothing: on a steady stream most reads find bytes waiting, and a poll
    // before each would double the system calls.
    bool bWait = false;
    while (!IsAborted() && count < nCapacity && (!bWait || WaitReady(false, pBudget))) {
        const ssize_t n = recv(m_hSocket, pBuffer + count, nCapacity - count, MSG_DONTWAIT);
        bWait = false;
        if (n == 0)
            break;
        if (n < 0) {
            if (IsWouldBlock(errno)) {
                bWait = true;
                continue;
            }
            SetError(WinSockErrorFromErrno(errno));
            if (m_bTraceErrors)
                TraceF("HTTPTran recv SOCKET ERROR:%d\r\n", m_nLastError);
            count = 0;
            break;
        }
        count += static_cast<unsigned>(n);
    }
    return IsAborted() ? 0 : count;
}

unsigned HTTPTran::RecvSome(char* pBuffer, unsigned nCapacity, unsigned* pBudget)
{
    // The first byte as Recv waits for it, then what else is waiting; an
    // error there shows on the next call.
    if (nCapacity == 0 || Recv(pBuffer, 1, pBudget) != 1)
        return 0;
    // MSG_DONTWAIT takes only what is already waiting; when nothing is, n is negative and the
    // result is just the first byte.
    const ssize_t n = nCapacity > 1 ? recv(m_hSocket, pBuffer + 1, nCapacity - 1, MSG_DONTWAIT) : 0;
    return 1 + (n > 0 ? static_cast<unsigned>(n) : 0);
}

// The keep-alive result is not checked; the return value is that of setting SO_RCVTIMEO, 0 on
// success. A value of 2500 ms becomes 2 seconds and 500000 microseconds.
int HTTPTran::SetSocketOptions(int nKeepAlive, int nRecvTimeoutMs)
{
    if (m_hSocket < 0)
        return -1;
    setsockopt(m_hSocket, SOL_SOCKET, SO_KEEPALIVE, &nKeepAlive, sizeof(nKeepAlive));
    timeval tv{nRecvTimeoutMs / 1000, (nRecvTimeoutMs % 1000) * 1000};
    return setsockopt(m_hSocket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

namespace {

// Position of name in the first n bytes of text, ignoring case; npos when absent.
size_t FindNoCase(const char* text, size_t n, const char* name)
{
    const size_t m = strlen(name);
    // Tries each start position in turn, so a name longer than n finds nothing.
    for (size_t i = 0; i + m <= n; ++i)
        if (strncasecmp(text + i, name, m) == 0)
            return i;
    return std::string::npos;
}

}  // namespace

// Reads one HTTP reply into a malloc'd, NUL-terminated copy owned by the caller. Reading stops
// when the Content-Length body is complete, when the first line lacks OK, at peer close, or when a
// wait fails; what was read until then is returned. Errors, an over-limit reply, an empty reply or
// an abort return false.
bool HTTPTran::RecvResponse(char** ppReply, int* pnLength, unsigned* pBudget)
{
    if (ppReply == nullptr || pnLength == nullptr)
        return false;
    *ppReply = nullptr;
    *pnLength = 0;
    std::string reply;
    bool bFirstLineDone = false;
    bool bFirstLineOk = false;
    size_t expected = 0;  // 0 = unknown
    // One receive of up to RECV_STEP bytes, held on the stack.
    char chunk[RECV_STEP];
    bool bFailed = false;
    while (!IsAborted() && WaitReady(false, pBudget)) {
        const ssize_t n = recv(m_hSocket, chunk, sizeof(chunk), 0);
        if (n == 0)
            break;
        if (n < 0) {
            if (IsWouldBlock(errno))
                continue;
            SetError(WinSockErrorFromErrno(errno));
            bFailed = true;
            break;
        }
        // The whole reply, header included, must stay within m_nReplyLimit.
        if (reply.size() + static_cast<size_t>(n) > m_nReplyLimit) {
            SetError(WSAENOBUFS);
            bFailed = true;
            break;
        }
        reply.append(chunk, static_cast<size_t>(n));
        if (!bFirstLineDone) {
            const size_t eol = reply.find_first_of("\r\n");
            if (eol == std::string::npos)
                continue;
            bFirstLineDone = true;
            // Only the first 255 characters of the status line are looked at; any of the three
            // spellings of OK anywhere in them is accepted.
            const std::string first = reply.substr(0, std::min<size_t>(eol, 255));
            bFirstLineOk = first.find("OK") != std::string::npos || first.find("Ok") != std::string::npos ||
                           first.find("ok") != std::string::npos;
            if (!bFirstLineOk)
                break;
        }
        if (expected == 0) {
            const size_t headerEnd = reply.find("\r\n\r\n");
            if (headerEnd == std::string::npos)
                continue;
            // Searching only up to the blank line keeps a match inside the body from counting.
            const size_t pos = FindNoCase(reply.data(), headerEnd, "content-length");
            if (pos == std::string::npos)
                continue;  // read until the peer closes
            uint64_t value = 0;
            // Skips the 14 characters of the name and then reads only digits, so the colon and
            // spaces are passed over; once the value reaches the reply limit further digits are
            // ignored.
            for (size_t i = pos + 14; i < headerEnd && reply[i] != '\r' && reply[i] != '\n'; ++i)
                if (reply[i] >= '0' && reply[i] <= '9' && value < m_nReplyLimit)
                    value = value * 10 + static_cast<uint64_t>(reply[i] - '0');
            // The body starts after the blank line that ends the header,
            // wherever the Content-Length line stands in it.
            expected = headerEnd + 4 + static_cast<size_t>(value);
        }
        // With the header ending at offset 100 and Content-Length 50, reading stops once the reply
        // holds 154 bytes. A Content-Length of 0 leaves expected above 0, since the header bytes
        // are counted in.
        if (expected != 0 && reply.size() >= expected)
            break;
    }
    if (bFailed || reply.empty() || IsAborted())
        return false;
    char* pOut = static_cast<char*>(malloc(reply.size() + 1));
    if (pOut == nullptr)
        return false;
    memcpy(pOut, reply.data(), reply.size());
    pOut[reply.size()] = '\0';
    *ppReply = pOut;
    *pnLength = static_cast<int>(reply.size());
    return true;
}

// ---------------------------------------------------------------------------
// Text helpers.

int ParseHttpStatus(const char* pszText, bool bAcceptHttp10)
{
    // Finds the version text anywhere in the string and reads the number after its nine
    // characters: "HTTP/1.1 404 Not Found" gives 404. 0 when the text is null or no version is
    // found; HTTP/1.0 is looked for only when allowed.
    if (pszText == nullptr)
        return 0;
    const char* p = strstr(pszText, "HTTP/1.1 ");
    if (p == nullptr && bAcceptHttp10)
        p = strstr(pszText, "HTTP/1.0 ");
    if (p == nullptr)
        return 0;
    return static_cast<int>(strtoul(p + 9, nullptr, 10));
}

namespace {

bool HasLineEnd(const char* text) { return strstr(text, "\r\n") != nullptr || strstr(text, "\n\r") != nullptr; }

// Position after the first blank line ("\r\n\r\n" or "\n\r\n\r"), null when absent.
const char* FindHeaderEnd(const char* text)
{
    // Either order of the line-end pair is accepted; when both blank lines occur, the earlier one
    // wins.
    const char* a = strstr(text, "\r\n\r\n");
    const char* b = strstr(text, "\n\r\n\r");
    if (a == nullptr && b == nullptr)
        return nullptr;
    if (a == nullptr || (b != nullptr && b < a))
        return b + 4;
    return a + 4;
}

}  // namespace

// The body pointer points into pszReply itself and is given only for status 200; a text without
// any line end gets status 0. *pnStatus is set on every path.
const char* GetHttpBody(const char* pszReply, int* pnStatus)
{
    int status = 0;
    if (pszReply != nullptr && HasLineEnd(pszReply))
        status = ParseHttpStatus(pszReply, true);
    if (pnStatus != nullptr)
        *pnStatus = status;
    if (status != 200)
        return nullptr;
    return FindHeaderEnd(pszReply);
}

// Status from the same rules as GetHttpBody: 0 for null text or text without a line end.
int GetHttpStatus(const char* pszText)
{
    int status = 0;
    GetHttpBody(pszText, &status);
    return status;
}

// Splits "version code reason" at the first two spaces and needs a line feed after the second. The
// reason keeps the line end: "HTTP/1.1 200 OK\r\n" gives version "HTTP/1.1", code 200 and reason
// "OK\r\n". A non-numeric code parses as 0.
bool ParseHttpStatusLine(const std::string& line, HttpStatusLine* pOut)
{
    if (pOut == nullptr)
        return false;
    const size_t b = line.find(' ');
    if (b == std::string::npos)
        return false;
    const size_t c = line.find(' ', b + 1);
    if (c == std::string::npos)
        return false;
    const size_t d = line.find('\n', c + 1);
    if (d == std::string::npos)
        return false;
    pOut->strVersion = line.substr(0, b);
    pOut->nCode = atoi(line.substr(b + 1, c - b - 1).c_str());
    pOut->strReason = line.substr(c + 1, d - c);
    return true;
}

// Returns 1 after moving the body, terminator included, to the start of pszReply in place;
// statuses 998 and 999 are returned unchanged without touching the text. Texts of four bytes or
// fewer, other statuses and a missing blank line give 0.
int StripHttpHeader(char* pszReply)
{
    if (pszReply == nullptr || strlen(pszReply) <= 4 || !HasLineEnd(pszReply))
        return 0;
    const int status = ParseHttpStatus(pszReply, true);
    if (status == 998 || status == 999)
        return status;
    if (status != 200)
        return 0;
    const char* body = FindHeaderEnd(pszReply);
    if (body == nullptr)
        return 0;
    memmove(pszReply, body, strlen(body) + 1);
    return 1;
}

// Turns each group of up to 3 bytes into 4 characters, padding short groups with '='; "Ma" becomes
// "TWE=". pOut must hold the characters, the line feeds and a terminator; the result counts all
// but the terminator.
unsigned Base64Encode(const unsigned char* pData, unsigned nLength, char* pOut)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    unsigned out = 0;
    unsigned column = 0;
    for (unsigned i = 0; i < nLength; i += 3) {
        const unsigned remain = nLength - i;
        const uint32_t v = (static_cast<uint32_t>(pData[i]) << 16) |
                           (remain > 1 ? static_cast<uint32_t>(pData[i + 1]) << 8 : 0u) |
                           (remain > 2 ? static_cast<uint32_t>(pData[i + 2]) : 0u);
        pOut[out++] = kAlphabet[(v >> 18) & 63];
        pOut[out++] = kAlphabet[(v >> 12) & 63];
        pOut[out++] = remain > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        pOut[out++] = remain > 2 ? kAlphabet[v & 63] : '=';
        column += 4;
        // A line ends after every 57 input bytes (76 characters), also at the
        // end of the input; a padded last group ends no line.
        if (column == 76 && remain >= 3) {
            pOut[out++] = '\n';
            column = 0;
        }
    }
    pOut[out] = '\0';
    return out;
}

// Decodes groups of 4 characters into 3 bytes and skips white space. The place of the first '=' in
// its group sets how much the last group gives: "TWE=" has padding at place 3 and gives the 2
// bytes "Ma". A final group with fewer than 4 characters is dropped. pOut gets a terminator, which
// the count leaves out.
unsigned Base64Decode(const char* pszText, unsigned nLength, char* pOut)
{
    unsigned out = 0;
    int group[4];
    int filled = 0;
    int previous = 0;
    int padAt = -1;  // place (2 or 3) of the first '=' of the text
    for (unsigned i = 0; i < nLength && pszText[i] != '\0'; ++i) {
        const char c = pszText[i];
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        else if (c == '=') {
            v = 0;
            if (padAt < 0)
                padAt = filled;
        } else
            v = previous;
        previous = v;
        group[filled++] = v;
        if (filled == 4) {
            const uint32_t bits = (static_cast<uint32_t>(group[0]) << 18) | (static_cast<uint32_t>(group[1]) << 12) |
                                  (static_cast<uint32_t>(group[2]) << 6) | static_cast<uint32_t>(group[3]);
            int bytes = 3;
            if (padAt == 2)
                bytes = 1;
            else if (padAt == 3)
                bytes = 2;
            pOut[out++] = static_cast<char>(bits >> 16);
            if (bytes > 1)
                pOut[out++] = static_cast<char>(bits >> 8);
            if (bytes > 2)
                pOut[out++] = static_cast<char>(bits);
            filled = 0;
            if (padAt >= 0)
                break;  // padding ends the text
        }
    }
    pOut[out] = '\0';
    return out;
}

// Builds the Base64 form of "user:password" for a Basic authorization header, as one line without
// line feeds; a null user or password counts as empty. Pairs over 255 bytes and outputs that do
// not fit nCapacity fail with pOut left empty.
bool MakeBasicAuth(const char* pszUser, const char* pszPassword, char* pOut, int nCapacity)
{
    if (pOut == nullptr || nCapacity <= 0)
        return false;
    pOut[0] = '\0';
    std::string pair = std::string(pszUser != nullptr ? pszUser : "") + ":" + (pszPassword != nullptr ? pszPassword : "");
    if (pair.size() > 255)
        return false;
    // Sized for the longest pair allowed, 255 bytes, line feeds included.
    char encoded[Base64EncodedSize(255) + 1];
    Base64Encode(reinterpret_cast<const unsigned char*>(pair.data()), static_cast<unsigned>(pair.size()), encoded);
    // One line: the line feeds of the 76-column form are left out.
    std::string line;
    for (const char* p = encoded; *p != '\0'; ++p)
        if (*p != '\n')
            line.push_back(*p);
    // The joined plain text is overwritten before the string releases its memory.
    std::fill(pair.begin(), pair.end(), '\0');
    if (line.empty() || line.size() + 1 > static_cast<size_t>(nCapacity))
        return false;
    memcpy(pOut, line.c_str(), line.size() + 1);
    return true;
}

// Decodes at most 255 characters, which give at most 191 bytes, so the 256-byte buffer has room
// for the terminator. The text splits at the first colon, so a user name cannot hold a colon but a
// password can; each part is cut to its capacity less one and terminated.
bool ParseBasicAuth(const char* pszCredentials, char* pszUser, unsigned nUserCapacity, char* pszPassword,
                    unsigned nPasswordCapacity)
{
    if (pszCredentials == nullptr)
        return false;
    const unsigned len = static_cast<unsigned>(strnlen(pszCredentials, 255));
    char decoded[256];
    Base64Decode(pszCredentials, len, decoded);
    char* colon = strchr(decoded, ':');
    if (colon == nullptr)
        return false;
    *colon = '\0';
    auto copy = [](char* dst, unsigned cap, const char* src) {
        if (dst == nullptr || cap == 0)
            return;
        const size_t n = std::min<size_t>(strlen(src), cap - 1);
        memcpy(dst, src, n);
        dst[n] = '\0';
    };
    copy(pszUser, nUserCapacity, decoded);
    copy(pszPassword, nPasswordCapacity, colon + 1);
    return true;
}

// Appends to out without clearing it and returns out's text, valid until out next changes.
// Letters, digits and "$-_.+!*'()," are kept; every other byte becomes % and two upper-case hex
// digits, so a space turns into "%20". A null text leaves out as it was.
const char* UrlEscape(const char* pszText, std::string& out)
{
    static const char kHex[] = "0123456789ABCDEF";
    if (pszText != nullptr) {
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(pszText); *p != 0; ++p) {
            const unsigned char c = *p;
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                strchr("$-_.+!*'(),", c) != nullptr) {
                out.push_back(static_cast<char>(c));
            } else {
                out.push_back('%');
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 15]);
            }
        }
    }
    return out.c_str();
}
