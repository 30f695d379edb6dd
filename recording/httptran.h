// HTTPTran: the program's own HTTP client over a TCP socket. One object
// carries one request over one connection, from connect to the last byte of
// the reply. It looks blocking to its caller but drives a non-blocking socket
// through waits that look at two abort flags (the object's own and the
// caller's) at least every 250 ms, so a Cancel ends any wait quickly.
//
// Errors are kept in the WinSock vocabulary the server model has always
// used: 10053 for a time-out, 10061 for a refused connection, 10022 for a host
// name that does not resolve, and so on (errno values are mapped).
//
// Time budget: every waiting operation takes an `unsigned*` budget in ms.
// It is the longest a single wait may stay idle (nothing becoming ready);
// time spent while data keeps arriving is not charged, so a slow but steady
// reply is never cut, and a stalled one fails after the budget. A null
// pointer gives every wait 25000 ms, 0xFFFFFFFF never times out. Elapsed time
// is measured on the steady clock; nothing is subtracted in unsigned values.
//
// Beside the class: status-line parsing, header stripping, Base64, Basic
// authorization and URL escaping.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

struct sockaddr;

// WinSock error numbers used by the callers.
enum : int {
    WSAEINTR = 10004,
    WSAEACCES = 10013,
    WSAEFAULT = 10014,
    WSAEINVAL = 10022,
    WSAEMFILE = 10024,
    WSAEWOULDBLOCK = 10035,
    WSAEINPROGRESS = 10036,
    WSAEALREADY = 10037,
    WSAENOTSOCK = 10038,
    WSAEMSGSIZE = 10040,
    WSAEAFNOSUPPORT = 10047,
    WSAEADDRINUSE = 10048,
    WSAEADDRNOTAVAIL = 10049,
    WSAENETDOWN = 10050,
    WSAENETUNREACH = 10051,
    WSAENETRESET = 10052,
    WSAECONNABORTED = 10053,
    WSAECONNRESET = 10054,
    WSAENOBUFS = 10055,
    WSAEISCONN = 10056,
    WSAENOTCONN = 10057,
    WSAESHUTDOWN = 10058,
    WSAETIMEDOUT = 10060,
    WSAECONNREFUSED = 10061,
    WSAEHOSTDOWN = 10064,
    WSAEHOSTUNREACH = 10065,
    WSAHOST_NOT_FOUND = 11001,
};

// The WinSock number for an errno value. The socket errors map by meaning
// (ECONNREFUSED -> 10061, ...); the others become 10000 + errno, which is
// WinSock's own rule for the low numbers (EINTR 4 -> 10004, EINVAL 22 -> 10022).
int WinSockErrorFromErrno(int err);

// Default idle limit of a wait, and the no-limit budget.
inline constexpr unsigned HTTP_WAIT_DEFAULT_MS = 25000;
inline constexpr unsigned HTTP_WAIT_FOREVER = 0xFFFFFFFFu;
// Largest reply RecvAll and RecvResponse keep in memory by default.
inline constexpr size_t HTTP_REPLY_LIMIT_DEFAULT = 16u * 1024 * 1024;

class HTTPTran {
public:
    explicit HTTPTran(int* pAbort = nullptr);
    ~HTTPTran();
    HTTPTran(const HTTPTran&) = delete;
    HTTPTran& operator=(const HTTPTran&) = delete;

    bool SetNonBlocking(bool bOn);
    // Waits until the socket can be written (bForWrite) or read. False on an
    // abort flag (last error unchanged), a poll failure or the idle limit
    // (last error 10053).
    bool WaitReady(bool bForWrite, unsigned* pBudget);
    // Ends every running wait: sets the internal flag and sleeps in short
    // steps until no wait runs (bounded: a wait reads the flag every round).
    void Abort();
    int GetLastError() const { return m_nLastError; }
    const char* GetErrorText() const;
    // type SOCK_STREAM, local port (0 any), local address (null any),
    // protocol, family AF_INET, bStayBlocking.
    bool Create(int nType = 1, unsigned short nLocalPort = 0, const char* pszLocalAddr = nullptr,
                int nProtocol = 0, int nFamily = 2, bool bStayBlocking = false);
    void Close();
    bool ConnectAddr(const sockaddr* pAddr, int nLength, unsigned* pBudget);
    bool Connect(const char* pszHost, unsigned short nPort, unsigned* pBudget);
    bool Send(const char* pData, int nLength, unsigned* pBudget);
    // One line, received a byte at a time (so nothing beyond the line is
    // consumed). *pnLength: in the capacity, out the bytes received. At most
    // capacity - 1 bytes are stored, always NUL-terminated.
    bool RecvLine(char* pBuffer, int* pnLength, unsigned* pBudget, int* pnLastError);
    int ReadLine(char* pBuffer, int nCapacity, unsigned* pBudget, int* pnLastError);
    // Reads past the header; returns the length of the first body line left
    // in the buffer, 0 on failure.
    int SkipHeader(char* pBuffer, int nCapacity, unsigned* pBudget, int* pnLastError);
    // Receives until the peer closes. *ppReply is malloc'd, NUL-terminated;
    // the caller frees it. Refused (WSAENOBUFS) beyond the reply limit.
    bool RecvAll(char** ppReply, int* pnLength, unsigned* pBudget);
    // Receives until the buffer is full or the peer closes.
    unsigned Recv(char* pBuffer, unsigned nCapacity, unsigned* pBudget);
    // What has arrived, up to the capacity: waits like Recv only while
    // nothing is there. 0 when the peer closed, on an error or an abort.
    unsigned RecvSome(char* pBuffer, unsigned nCapacity, unsigned* pBudget);
    int SetSocketOptions(int nKeepAlive, int nRecvTimeoutMs);
    // Like RecvAll, stopping by the reply's Content-Length.
    bool RecvResponse(char** ppReply, int* pnLength, unsigned* pBudget);

    // Trace failing send()/recv() calls (the CGI client turns this on).
    void SetTraceErrors(bool bOn) { m_bTraceErrors = bOn; }
    void SetReplyLimit(size_t nBytes) { m_nReplyLimit = nBytes; }
    bool IsAborted() const;
    int GetSocket() const { return m_hSocket; }

private:
    void SetError(int err) { m_nLastError = err; }

    int m_hSocket = -1;
    std::atomic<int> m_nAbort{0};
    std::atomic<int> m_nWaiting{0};
    int m_nLastError = 0;
    int* m_pAbort = nullptr;
    bool m_bTraceErrors = false;
    size_t m_nReplyLimit = HTTP_REPLY_LIMIT_DEFAULT;
};

struct HttpStatusLine {
    std::string strVersion;
    int nCode = 0;
    std::string strReason;
};

// The number after the first "HTTP/1.1 " (or, when allowed and absent,
// "HTTP/1.0 "); 0 when neither is there or the text is null.
int ParseHttpStatus(const char* pszText, bool bAcceptHttp10);
// Status (0 without a line end); for 200 the body after the first blank
// line, else null.
const char* GetHttpBody(const char* pszReply, int* pnStatus);
int GetHttpStatus(const char* pszText);
bool ParseHttpStatusLine(const std::string& line, HttpStatusLine* pOut);
// 1 when the status is 200 and the header was removed; 998 or 999 as they
// are; 0 otherwise.
int StripHttpHeader(char* pszReply);
// Standard Base64 in lines of 76 characters. out must hold
// 4 * ceil(n / 3) + n / 57 + 1 bytes (Base64EncodedSize). Returns the count.
unsigned Base64Encode(const unsigned char* pData, unsigned nLength, char* pOut);
constexpr unsigned Base64EncodedSize(unsigned n) { return 4 * ((n + 2) / 3) + n / 57 + 1; }
// out must hold nLength / 4 * 3 + 1 bytes. Returns the byte count.
unsigned Base64Decode(const char* pszText, unsigned nLength, char* pOut);
// Base64 of "user:password" on one line into out (NUL-terminated). False
// when the pair is longer than 255 characters (never sent cut) or does not
// fit the capacity.
bool MakeBasicAuth(const char* pszUser, const char* pszPassword, char* pOut, int nCapacity);
bool ParseBasicAuth(const char* pszCredentials, char* pszUser, unsigned nUserCapacity, char* pszPassword,
                    unsigned nPasswordCapacity);
// Appends the escaped text to out and returns out's text.
const char* UrlEscape(const char* pszText, std::string& out);
