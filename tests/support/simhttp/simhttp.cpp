/*
 * Serves HTTP to tests from a 127.0.0.x address with a pool of threads. The accept thread polls
 * the listening socket, queues each accepted descriptor in m_pending, and starts a worker only
 * when the queue outgrows the idle workers. Workers take descriptors and run Serve; after
 * IDLE_THREAD_MS idle they exit and leave their id in m_finished for joining. Serve reads one
 * request, parses it, hands it to the handler with a Connection, then closes the socket, so each
 * connection carries one request. m_mutex and m_cv guard the queues and the stop flag, and Stop
 * wakes every wait through them.
 */
#include "tests/support/simhttp/simhttp.h"

#include "platform/core/hexdigit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <strings.h>

namespace simhttp {

namespace {

constexpr size_t MAX_HEAD = 64 * 1024;
constexpr size_t MAX_BODY = 16 * 1024 * 1024;

// Waits up to 50 ms for bytes on fd and appends what came: 1 when some
// came, 0 when none came yet, -1 when the peer closed or the read failed.
int ReceiveSome(int fd, std::string& into)
{
    char buf[4096];
    pollfd pfd{fd, POLLIN, 0};
    // The 50 ms poll bounds each wait, so the callers' loops can recheck the stop flag and their
    // deadline.
    if (poll(&pfd, 1, 50) <= 0)
        return 0;
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0)
        return -1;
    into.append(buf, static_cast<size_t>(n));
    return 1;
}

}  // namespace

std::string PercentDecode(const std::string& text, bool bPlus)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a '%' followed by two hex digits is decoded: "%2F" gives '/', while "%G1" or a
        // trailing "%4" are copied as they stand.
        if (text[i] == '%' && i + 2 < text.size() + 0 && HexDigitValue(text[i + 1]) >= 0 && HexDigitValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
            i += 2;
        } else if (bPlus && text[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string Request::Header(const std::string& name) const
{
    // Names match case-insensitively and the first matching header wins. An absent header and an
    // empty one both give an empty string.
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0)
            return h.second;
    return std::string();
}

std::string Request::Param(const std::string& name) const
{
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

// ---------------------------------------------------------------------------

bool Connection::Stopping() const { return m_pServer->m_bStop.load(); }

// Waits on the server's condition variable, so Stop ends the sleep at once; false means the server
// is stopping.
bool Connection::Sleep(int ms) { return m_pServer->SleepFor(ms); }

bool Connection::WriteRaw(const char* data, size_t size)
{
    while (size > 0) {
        if (Stopping())
            return false;
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE. A
        // partial send loops on with the rest.
        const ssize_t n = send(m_fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool Connection::Write(const void* data, size_t size)
{
    if (m_bCut)
        return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // Each piece is at most the trickle size and the bytes left before the cut. With
        // m_nCutAfter 100 and a piece size of 30, the client gets 30, 30, 30 and 10 bytes and then
        // the shutdown.
        size_t n = size;
        if (m_nTricklePiece > 0)
            n = std::min(n, m_nTricklePiece);
        if (m_nCutAfter != SIZE_MAX)
            n = std::min(n, m_nCutAfter);
        if (n > 0 && !WriteRaw(p, n))
            return false;
        p += n;
        size -= n;
        if (m_nCutAfter != SIZE_MAX) {
            m_nCutAfter -= n;
            // A cut budget of zero writes nothing and cuts on the first call. m_bCut then makes
            // every later Write fail at once.
            if (m_nCutAfter == 0) {
                m_bCut = true;
                shutdown(m_fd, SHUT_RDWR);
                return false;
            }
        }
        // The pause follows every piece, the last one included, and returns failure early when the
        // server stops.
        if (m_nTricklePiece > 0 && !Sleep(m_nTricklePauseMs))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------

Server::Server(Handler handler) : m_handler(std::move(handler)) {}

Server::~Server() { Stop(); }

bool Server::Start(uint16_t port, uint8_t host)
{
    const std::string where = "127.0.0." + std::to_string(host) + ":" + std::to_string(port);
    // host is the last octet of 127.0.0.host; 0 and 255 are refused.
    if (host == 0 || host == 255) {
        m_strError = "cannot listen on " + where + ": not a loopback host";
        return false;
    }
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) {
        m_strError = std::string("socket: ") + strerror(errno);
        return false;
    }
    int one = 1;
    // Lets a test bind the same port again while old connections are still in TIME_WAIT.
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(0x7F000000u | host);
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(m_listen, 64) != 0) {
        m_strError = "cannot listen on " + where + ": " + strerror(errno);
        close(m_listen);
        m_listen = -1;
        return false;
    }
    socklen_t len = sizeof(addr);
    // Reads back the bound address to learn the port the system chose when port is 0.
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_nPort = ntohs(addr.sin_port);
    // Cleared before the accept thread starts, so a stopped server can be started again.
    m_bStop = false;
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

void Server::Stop()
{
    // Returns at once when the server was never started or is already stopped, so the destructor
    // can follow an explicit Stop.
    if (m_listen < 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
        // Shutting the open sockets down makes handlers blocked in recv or send return.
        for (int fd : m_openFds)
            shutdown(fd, SHUT_RDWR);
    }
    m_cv.notify_all();
    // The accept thread is joined first, so no worker can be added to m_workers after the swap.
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    std::map<uint64_t, std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        workers.swap(m_workers);
        m_finished.clear();
    }
    // Workers are joined without the lock, which they need in order to leave Work.
    for (auto& w : workers)
        w.second.join();
    // Connections accepted but never taken by a thread.
    for (int fd : m_pending) {
        // Every thread has ended by now, so m_pending and m_openFds are changed without the lock.
        m_openFds.erase(std::remove(m_openFds.begin(), m_openFds.end(), fd), m_openFds.end());
        close(fd);
    }
    m_pending.clear();
    close(m_listen);
    m_listen = -1;
}

std::string Server::LastHead() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strLastHead;
}

bool Server::SleepFor(int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bStop.load(); });
    // True only when the whole time passed without a stop.
    return !m_bStop.load();
}

void Server::ReapFinished(std::unique_lock<std::mutex>& lock)
{
    // Repeats because more workers may finish while the lock is released for the joins.
    while (!m_finished.empty()) {
        std::vector<std::thread> done;
        for (uint64_t id : m_finished) {
            auto it = m_workers.find(id);
            if (it != m_workers.end()) {
                done.push_back(std::move(it->second));
                m_workers.erase(it);
            }
        }
        m_finished.clear();
        // A finished thread has only its return left to run; join it
        // without holding the lock it may still be releasing.
        lock.unlock();
        for (auto& t : done)
            t.join();
        lock.lock();
    }
}

void Server::AcceptLoop()
{
    while (!m_bStop.load()) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            ReapFinished(lock);
            // At MAX_CONNECTIONS open sockets the loop waits up to 50 ms, or until a worker
            // finishes or a socket closes, then starts again from the top, reaping first.
            if (m_openFds.size() >= MAX_CONNECTIONS) {
                // Full: the next client waits in the backlog until one ends.
                m_cv.wait_for(lock, std::chrono::milliseconds(50), [this] {
                    return m_bStop.load() || !m_finished.empty() || m_openFds.size() < MAX_CONNECTIONS;
                });
                continue;
            }
        }
        pollfd pfd{m_listen, POLLIN, 0};
        // Polling for 50 ms keeps the stop flag checked instead of blocking in accept.
        if (poll(&pfd, 1, 50) <= 0)
            continue;
        const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A stop that came during accept closes the new socket, which Stop would otherwise
            // never see.
            if (m_bStop.load()) {
                close(fd);
                break;
            }
            m_openFds.push_back(fd);
            m_pending.push_back(fd);
            // A thread for it when the idle ones are all spoken for.
            if (m_pending.size() > m_nIdle) {
                const uint64_t id = m_nNextWorker++;
                m_workers.emplace(id, std::thread([this, id] { Work(id); }));
            }
        }
        m_cv.notify_all();
    }
}

void Server::Work(uint64_t id)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // m_nIdle counts the workers waiting here; AcceptLoop compares it with the queue length.
        ++m_nIdle;
        m_cv.wait_for(lock, std::chrono::milliseconds(IDLE_THREAD_MS),
                      [this] { return m_bStop.load() || !m_pending.empty(); });
        --m_nIdle;
        // A timeout with an empty queue ends an idle worker, as does a stop.
        if (m_bStop.load() || m_pending.empty())
            break;
        const int fd = m_pending.front();
        m_pending.pop_front();
        lock.unlock();
        // Serve runs without the lock, so other workers and the accept thread carry on.
        Serve(fd);
        lock.lock();
    }
    // The id tells ReapFinished which thread to join, and the notify wakes an accept loop waiting
    // at capacity.
    m_finished.push_back(id);
    lock.unlock();
    m_cv.notify_all();
}

void Server::Serve(int fd)
{
    std::string data;
    size_t headEnd = std::string::npos;
    // The head, read with a poll so that Stop is seen, within a deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HEAD_TIMEOUT_MS);
    // Reading stops at the blank line, at MAX_HEAD bytes, at HEAD_TIMEOUT_MS or when the peer
    // closes. Without a complete head the handler is never called and the socket is just closed.
    while (!m_bStop.load() && data.size() < MAX_HEAD && std::chrono::steady_clock::now() < deadline) {
        headEnd = data.find("\r\n\r\n");
        if (headEnd != std::string::npos)
            break;
        if (ReceiveSome(fd, data) < 0)
            break;
    }
    if (headEnd != std::string::npos) {
        Request req;
        req.head = data.substr(0, headEnd + 4);
        std::string rest = data.substr(headEnd + 4);
        const size_t lineEnd = req.head.find("\r\n");
        const std::string first = req.head.substr(0, lineEnd);
        const size_t sp1 = first.find(' ');
        // "POST /cgi-bin/sacc3.cgi HTTP/1.1" gives method POST and target /cgi-bin/sacc3.cgi. A
        // request line without two blanks leaves both empty.
        const size_t sp2 = first.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
        if (sp1 != std::string::npos && sp2 != std::string::npos) {
            req.method = first.substr(0, sp1);
            req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        }
        const size_t q = req.target.find('?');
        req.path = PercentDecode(req.target.substr(0, q));
        if (q != std::string::npos) {
            req.query = req.target.substr(q + 1);
            size_t pos = 0;
            // Pairs split at '&' and '=': "a=1&b&&c=x+y" gives a "1", b "" and c "x y". Empty
            // pairs are skipped, a repeated name keeps its last value, and pos ends at size plus
            // one.
            while (pos <= req.query.size()) {
                size_t amp = req.query.find('&', pos);
                if (amp == std::string::npos)
                    amp = req.query.size();
                const std::string pair = req.query.substr(pos, amp - pos);
                const size_t eq = pair.find('=');
                if (!pair.empty())
                    req.params[PercentDecode(pair.substr(0, eq), true)] =
                        eq == std::string::npos ? std::string() : PercentDecode(pair.substr(eq + 1), true);
                pos = amp + 1;
            }
        }
        size_t pos = lineEnd + 2;
        while (pos < headEnd) {
            const size_t e = req.head.find("\r\n", pos);
            const std::string line = req.head.substr(pos, e - pos);
            const size_t colon = line.find(':');
            if (colon != std::string::npos) {
                size_t v = colon + 1;
                // Only leading blanks of a value are dropped, and lines without a colon are
                // ignored.
                while (v < line.size() && line[v] == ' ')
                    ++v;
                req.headers.emplace_back(line.substr(0, colon), line.substr(v));
            }
            pos = e + 2;
        }
        const std::string cl = req.Header("Content-Length");
        // A missing or unparsable Content-Length means no body; a larger one is capped at
        // MAX_BODY.
        const size_t bodyLen = std::min<size_t>(cl.empty() ? 0 : strtoull(cl.c_str(), nullptr, 10), MAX_BODY);
        // This wait has no deadline: it ends on the full length, a close or a stop. Bytes past
        // Content-Length are dropped.
        while (!m_bStop.load() && rest.size() < bodyLen) {
            if (ReceiveSome(fd, rest) < 0)
                break;
        }
        req.body = rest.substr(0, bodyLen);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_strLastHead = req.head;
        }
        ++m_nRequests;
        Connection conn(this, fd);
        m_handler(req, conn);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Removing the descriptor under the lock before closing it keeps Stop from shutting down a
        // number the system may already have handed out again.
        m_openFds.erase(std::remove(m_openFds.begin(), m_openFds.end(), fd), m_openFds.end());
        shutdown(fd, SHUT_WR);
        close(fd);
    }
    // Wakes an accept loop that is waiting because every connection slot was taken.
    m_cv.notify_all();
}

}  // namespace simhttp
