#include "tests/support/simgateway/simgateway.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

SimGateway::SimGateway()
{
    SetLogin("admin", "secret");
}

SimGateway::~SimGateway()
{
    Stop();
}

bool SimGateway::Start()
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        return false;
    int one = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 64) != 0)
        return false;
    socklen_t len = sizeof a;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void SimGateway::Stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen >= 0) {
        ::close(m_listen);
        m_listen = -1;
    }
}

void SimGateway::SetLogin(const std::string& user, const std::string& password)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_auth = RpcBase64Encode(user + ":" + password);
}

void SimGateway::SetReply(RpcCgi cgi, int procedure, const std::string& body)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_replies[{int(cgi), procedure}] = body;
}

void SimGateway::ClearReply(RpcCgi cgi, int procedure)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_replies.erase({int(cgi), procedure});
}

void SimGateway::SetReplyForBody(RpcCgi cgi, const std::string& requestBody, const std::string& body)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_exact[{int(cgi), requestBody}] = body;
}

std::vector<SimGateway::Request> SimGateway::Requests()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_log;
}

void SimGateway::ClearRequests()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_log.clear();
}

int SimGateway::CountRequests(int procedure)
{
    std::lock_guard<std::mutex> g(m_lock);
    int n = 0;
    for (const Request& r : m_log)
        n += r.procedure == procedure ? 1 : 0;
    return n;
}

std::string SimGateway::Int(int v)
{
    return std::to_string(v) + " ";
}

std::string SimGateway::Str(const std::string& s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out = std::to_string(s.size()) + " ";
    for (unsigned char c : s) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::string SimGateway::Time(int y, int mo, int d, int h, int mi, int s, int ms)
{
    return Int(y) + Int(mo) + Int(d) + Int(h) + Int(mi) + Int(s) + Int(ms);
}

void SimGateway::LoadDefaultTables()
{
    SetReply(RpcCgi::Sacc3, 98, "");
    // Server information: host name, a text, server time, a number, four
    // texts (firmware version second, model name fourth). The trailing blank
    // after the last string is what real replies end with.
    SetReply(RpcCgi::Sacc3, 42,
             Str("GW-1") + Str("x") + Time(2009, 5, 1, 12, 0, 0) + Int(0) + Str("a") + Str("3.4 build 2 2950") +
                 Str("c") + Str("CV-30") + " ");
    for (int ch = 0; ch < 4; ++ch)
        SetReplyForBody(RpcCgi::Sacc3, "40 " + std::to_string(ch) + " ", Str("Gate " + std::to_string(ch + 1)) + " ");
    SetReply(RpcCgi::Sacc3, 118, Str("1111101010") + " ");
    SetReply(RpcCgi::Sacc3, 24, Int(1));
    SetReply(RpcCgi::Sacc3, 138, Int(7));
    SetReply(RpcCgi::Sacc3, 146, Str("recA") + " ");
    SetReply(RpcCgi::Sacc3, 156, Int(6));
}

void SimGateway::Run()
{
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        Serve(fd);
        ::close(fd);
    }
}

namespace {

bool ReadRequest(int fd, std::string& raw, const std::atomic<bool>& stop)
{
    size_t headerEnd = std::string::npos;
    size_t want = 0;
    char buf[4096];
    while (!stop) {
        if (headerEnd != std::string::npos && raw.size() >= want)
            return true;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, 50);
        if (r < 0)
            return false;
        if (r == 0)
            continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        raw.append(buf, size_t(n));
        if (headerEnd == std::string::npos) {
            headerEnd = raw.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                size_t cl = 0;
                size_t k = raw.find("Content-Length:");
                if (k != std::string::npos && k < headerEnd)
                    cl = std::strtoul(raw.c_str() + k + 15, nullptr, 10);
                want = headerEnd + 4 + cl;
            }
        }
        if (raw.size() > (1u << 20))
            return false;
    }
    return false;
}

void SendAll(int fd, const std::string& s)
{
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

}  // namespace

void SimGateway::Serve(int fd)
{
    std::string raw;
    if (!ReadRequest(fd, raw, m_stop))
        return;
    Request req;
    req.raw = raw;
    size_t sp1 = raw.find(' ');
    size_t sp2 = raw.find(' ', sp1 + 1);
    if (sp1 != std::string::npos && sp2 != std::string::npos)
        req.path = raw.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t he = raw.find("\r\n\r\n");
    req.body = raw.substr(he + 4);
    req.procedure = std::atoi(req.body.c_str());
    if (req.body.empty())
        req.procedure = -1;
    std::string auth;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_log.push_back(req);
        auth = "Authorization: Basic " + m_auth + "\r\n";
    }
    if (m_cut)
        return;
    if (m_stall) {
        // Hold the connection until the client gives up or the test ends.
        char c;
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && ::recv(fd, &c, 1, 0) <= 0)
                return;
        }
        return;
    }
    int cgi = -1;
    if (raw.rfind("POST /cgi-bin/sacc.cgi ", 0) == 0)
        cgi = int(RpcCgi::Sacc);
    else if (raw.rfind("POST /cgi-bin/sacc3.cgi ", 0) == 0)
        cgi = int(RpcCgi::Sacc3);
    else if (raw.rfind("POST /cgi-bin/rpc.cgi ", 0) == 0)
        cgi = int(RpcCgi::RpcCgi);
    if (cgi < 0) {
        SendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    if (int forced = m_forcedStatus; forced != 0) {
        SendAll(fd, "HTTP/1.1 " + std::to_string(forced) + " Forced\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    if (raw.find(auth) == std::string::npos) {
        SendAll(fd, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"gateway\"\r\n"
                    "Content-Length: 0\r\n\r\n");
        return;
    }
    std::string body;
    bool found = false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto ex = m_exact.find({cgi, req.body});
        auto it = m_replies.find({cgi, req.procedure});
        if (ex != m_exact.end()) {
            body = ex->second;
            found = true;
        } else if (it != m_replies.end()) {
            body = it->second;
            found = true;
        }
    }
    if (!found) {
        SendAll(fd, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body);
}
