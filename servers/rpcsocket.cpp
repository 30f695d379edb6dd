/*
 * Provides a non-blocking IPv4 TCP socket whose waits all draw on one millisecond budget, passed
 * by pointer and shared across Connect, Send and RecvAll, so a whole exchange has one deadline.
 * Each wait runs through WaitFor, which polls in slices and checks the abort flag between them.
 * Failures are kept in m_error as WinSock numbers. StripHttpHeaderText then removes the HTTP
 * header from a received reply.
 */
#include "servers/rpcsocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/core/abortflag.h"

namespace {

// The vocabulary callers compare: WinSock numbers.
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEINVAL = 10022;
constexpr int WSAETIMEDOUT = 10060;

// Unlisted errno values are offset by 10000, so errno 32 becomes 10032.
int ToWsa(int err)
{
    switch (err) {
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNABORTED: return WSAECONNABORTED;
    default: return 10000 + err;
    }
}

}  // namespace

// Returns 1 when the descriptor is ready, 0 on abort or an exhausted budget (both recorded as
// aborted), and -1 on a poll error.
int RpcSocket::WaitFor(short events, uint32_t* budgetMs)
{
    for (;;) {
        if (AbortRequested(m_abort)) {
            m_error = WSAECONNABORTED;
            return 0;
        }
        if (*budgetMs == 0) {
            m_error = WSAECONNABORTED;
            return 0;
        }
        // No poll waits longer than ABORT_POLL_MS, so an abort is noticed within one slice even
        // when much budget remains.
        uint32_t slice = std::min<uint32_t>(*budgetMs, ABORT_POLL_MS);
        pollfd p{m_fd, events, 0};
        auto t0 = std::chrono::steady_clock::now();
        int r = ::poll(&p, 1, int(slice));
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                         .count();
        // A timeout charges the whole slice, and readiness charges the measured time: a budget of
        // 300 with 120 ms spent leaves 180. Clamping to 0 keeps the unsigned budget from wrapping.
        uint32_t used = r == 0 ? slice : uint32_t(std::max<int64_t>(0, spent));
        *budgetMs = used >= *budgetMs ? 0 : *budgetMs - used;
        if (r < 0) {
            if (errno == EINTR)
                continue;
            m_error = ToWsa(errno);
            return -1;
        }
        if (r > 0) {
            // A flag raised during the poll still wins over readiness.
            if (AbortRequested(m_abort)) {
                m_error = WSAECONNABORTED;
                return 0;
            }
            return 1;
        }
    }
}

bool RpcSocket::Connect(const char* host, int port, uint32_t* budgetMs)
{
    if (host == nullptr || port <= 0 || port > 65535) {
        m_error = WSAEINVAL;
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    // Numeric addresses skip resolution; otherwise the first IPv4 result is used, and lookup time
    // is charged to the budget.
    if (inet_pton(AF_INET, host, &addr.sin_addr) != 1) {
        auto t0 = std::chrono::steady_clock::now();
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        int rc = getaddrinfo(host, nullptr, &hints, &res);
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                         .count();
        *budgetMs = uint32_t(spent) >= *budgetMs ? 0 : *budgetMs - uint32_t(spent);
        if (rc != 0 || res == nullptr) {
            m_error = WSAEINVAL;
            return false;
        }
        addr.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
        freeaddrinfo(res);
    }
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        m_error = ToWsa(errno);
        // Set only here, so callers can tell a failure to create the socket from a failure to
        // reach the host.
        m_createFailed = true;
        return false;
    }
    // A non-blocking connect reports EINPROGRESS; completion shows as writability, and SO_ERROR
    // below gives the real outcome.
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
        m_error = ToWsa(errno);
        return false;
    }
    if (WaitFor(POLLOUT, budgetMs) != 1)
        return false;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        m_error = ToWsa(err != 0 ? err : errno);
        return false;
    }
    return !AbortRequested(m_abort);
}

bool RpcSocket::Send(const char* data, size_t size, uint32_t* budgetMs)
{
    size_t done = 0;
    while (done < size) {
        if (WaitFor(POLLOUT, budgetMs) != 1)
            return false;
        // MSG_NOSIGNAL turns a closed peer into an error rather than a signal; short writes simply
        // advance done and wait again.
        ssize_t n = ::send(m_fd, data + done, size - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            m_error = ToWsa(errno);
            return false;
        }
        done += size_t(n);
    }
    return true;
}

bool RpcSocket::RecvAll(std::string& out, size_t maxBytes, uint32_t* budgetMs)
{
    out.clear();
    char chunk[65534];
    for (;;) {
        int w = WaitFor(POLLIN, budgetMs);
        if (w < 0) {
            out.clear();
            return false;
        }
        // When the wait ends by budget or abort, whatever has already arrived counts as the reply
        // unless an abort is pending.
        if (w == 0)
            return !out.empty() && !AbortRequested(m_abort);
        ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        // The peer closing ends the reply; a close before any byte is a failure.
        if (n == 0)
            return !out.empty();
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            m_error = ToWsa(errno);
            out.clear();
            return false;
        }
        // Crossing maxBytes discards the whole reply.
        if (out.size() + size_t(n) > maxBytes) {
            out.clear();
            return false;
        }
        out.append(chunk, size_t(n));
    }
}

void RpcSocket::Close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// Gives 200 after erasing the header, passes 998 or 999 through with the text untouched, and
// returns 0 otherwise; the earliest status line of either HTTP version is used.
int StripHttpHeaderText(std::string& text)
{
    if (text.size() <= 4)
        return 0;
    if (text.find('\n') == std::string::npos)
        return 0;
    size_t p = text.find("HTTP/1.1 ");
    size_t p0 = text.find("HTTP/1.0 ");
    if (p == std::string::npos || (p0 != std::string::npos && p0 < p))
        p = p0;
    if (p == std::string::npos)
        return 0;
    // Offset 9 skips "HTTP/1.x " to the status digits.
    int status = std::atoi(text.c_str() + p + 9);
    if (status == 998 || status == 999)
        return status;
    if (status != 200)
        return 0;
    size_t e1 = text.find("\r\n\r\n");
    // Of the two terminator spellings, whichever appears first decides where the body starts.
    size_t e2 = text.find("\n\r\n\r");
    size_t cut;
    if (e1 != std::string::npos && (e2 == std::string::npos || e1 <= e2))
        cut = e1 + 4;
    else if (e2 != std::string::npos)
        cut = e2 + 4;
    else
        return 0;
    text.erase(0, cut);
    return 200;
}
