/*
 * Stands in for a gateway on loopback, built on simhttp::Server. Each request is logged first and
 * then goes through the cut, stall, path, forced-status and credential checks in that order. It is
 * answered from three tables keyed by CGI: exact request bodies, reply functions by procedure
 * number, and fixed bodies by procedure number. The tables, the log and the expected credentials
 * share one mutex, while the switches are atomics read without it. Int, Str and Time build reply
 * bodies in the text grammar the tables hold.
 */
#include "tests/support/simgateway/simgateway.h"

#include <poll.h>
#include <sys/socket.h>

SimGateway::SimGateway() : m_server([this](const simhttp::Request& r, simhttp::Connection& c) { Handle(r, c); })
{
    // Every gateway accepts admin/secret until a test calls SetLogin.
    SetLogin("admin", "secret");
}

SimGateway::~SimGateway()
{
    Stop();
}

bool SimGateway::Start(uint16_t port)
{
    if (!m_server.Start(port))
        return false;
    // Taken from the server, so a Start with port 0 reports the port the system picked.
    m_port = m_server.Port();
    return true;
}

void SimGateway::Stop()
{
    m_server.Stop();
}

void SimGateway::SetLogin(const std::string& user, const std::string& password)
{
    std::lock_guard<std::mutex> g(m_lock);
    // Stored already encoded, so Handle can search the raw request for the finished header line.
    m_auth = RpcBase64Encode(user + ":" + password);
}

void SimGateway::SetReply(RpcCgi cgi, int procedure, const std::string& body)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_replies[{int(cgi), procedure}] = body;
}

void SimGateway::SetReplyFunction(RpcCgi cgi, int procedure, ReplyFunction fn)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_functions[{int(cgi), procedure}] = std::move(fn);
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
    // Each integer ends in a blank: Int(7) gives "7 ".
    return std::to_string(v) + " ";
}

std::string SimGateway::Str(const std::string& s)
{
    static const char hex[] = "0123456789ABCDEF";
    // A string is its byte count, a blank, then two upper-case hex digits per byte, with no
    // trailing blank. Str("ab") gives "2 6162" and Str("") gives "0 ", which is why callers append
    // " " themselves.
    std::string out = std::to_string(s.size()) + " ";
    for (unsigned char c : s) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::string SimGateway::Time(int y, int mo, int d, int h, int mi, int s, int ms)
{
    // Seven integers, each with its blank: Time(2009, 5, 1, 12, 0, 0) gives "2009 5 1 12 0 0 0 ".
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
    // The exact bodies "40 0 " to "40 3 " answer "Gate 1" to "Gate 4". Other bodies of procedure
    // 40 find no fixed reply and get 500.
    for (int ch = 0; ch < 4; ++ch)
        SetReplyForBody(RpcCgi::Sacc3, "40 " + std::to_string(ch) + " ", Str("Gate " + std::to_string(ch + 1)) + " ");
    SetReply(RpcCgi::Sacc3, 118, Str("1111101010") + " ");
    SetReply(RpcCgi::Sacc3, 24, Int(1));
    SetReply(RpcCgi::Sacc3, 138, Int(7));
    SetReply(RpcCgi::Sacc3, 146, Str("recA") + " ");
    SetReply(RpcCgi::Sacc3, 156, Int(6));
}

void SimGateway::Handle(const simhttp::Request& r, simhttp::Connection& conn)
{
    Request req;
    req.raw = r.head + r.body;
    req.path = r.target;
    req.body = r.body;
    // The procedure is the leading integer of the body as atoi reads it: "40 2 " gives 40, an
    // empty body gives -1, and a body not starting with digits gives 0.
    req.procedure = req.body.empty() ? -1 : std::atoi(req.body.c_str());
    const std::string& raw = req.raw;
    std::string auth;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Logging comes before any switch is checked, so cut, stalled, refused and unknown
        // requests all show up in Requests and CountRequests.
        m_log.push_back(req);
        auth = "Authorization: Basic " + m_auth + "\r\n";
    }
    // Returning without writing leaves Serve to close the socket, so the client sees its request
    // taken and no reply.
    if (m_cut)
        return;
    if (m_stall || (req.procedure >= 0 && req.procedure == m_stallAt)) {
        // Hold the connection until the client gives up or the test ends.
        char c;
        while (conn.Sleep(50)) {
            pollfd p{conn.Fd(), POLLIN, 0};
            // A readable socket whose one-byte read gives 0 or an error means the client closed.
            // Sleep returning false means the server is stopping.
            if (::poll(&p, 1, 0) > 0 && ::recv(conn.Fd(), &c, 1, MSG_DONTWAIT) <= 0)
                return;
        }
        return;
    }
    int cgi = -1;
    // The prefix test on the raw request requires POST and the exact path followed by a blank, so
    // a query string or another method falls through to 404.
    if (raw.rfind("POST /cgi-bin/sacc.cgi ", 0) == 0)
        cgi = int(RpcCgi::Sacc);
    else if (raw.rfind("POST /cgi-bin/sacc3.cgi ", 0) == 0)
        cgi = int(RpcCgi::Sacc3);
    else if (raw.rfind("POST /cgi-bin/rpc.cgi ", 0) == 0)
        cgi = int(RpcCgi::RpcCgi);
    if (cgi < 0) {
        conn.Write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    // The forced status applies only to the three CGI paths and comes before the credential check.
    if (int forced = m_forcedStatus; forced != 0) {
        conn.Write("HTTP/1.1 " + std::to_string(forced) + " Forced\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    // The header must appear byte for byte, with this capitalisation and a CRLF at its end,
    // somewhere in the request.
    if (raw.find(auth) == std::string::npos) {
        conn.Write("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"gateway\"\r\n"
                   "Content-Length: 0\r\n\r\n");
        return;
    }
    std::string body;
    bool found = false;
    ReplyFunction fn;
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto ex = m_exact.find({cgi, req.body});
        auto it = m_replies.find({cgi, req.procedure});
        auto fi = m_functions.find({cgi, req.procedure});
        // An exact body wins over a function, and a function over a fixed reply for the same
        // procedure.
        if (ex != m_exact.end()) {
            body = ex->second;
            found = true;
        } else if (fi != m_functions.end()) {
            fn = fi->second;
            found = true;
        } else if (it != m_replies.end()) {
            body = it->second;
            found = true;
        }
    }
    // The function runs after the lock is released, so it may itself call the setters, which take
    // the same non-recursive mutex.
    if (fn)
        body = fn(req.body);
    // A known CGI path with nothing in any table gets 500, not 404.
    if (!found) {
        conn.Write("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    conn.Write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body);
}
