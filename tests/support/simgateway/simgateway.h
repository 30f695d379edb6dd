#pragma once

// A simulated video gateway on loopback: RPC over HTTP POST to
// /cgi-bin/sacc.cgi, /cgi-bin/sacc3.cgi and /cgi-bin/rpc.cgi with Basic
// authentication, replies from a table, a log of every request's bytes, and
// switches that stall or cut the exchange, over the loopback HTTP core the
// simulated recorder uses. It closes the connection after each reply, as
// the gateways do. Any other path gets 404.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "servers/rpc.h"
#include "servers/rpcproc.h"
#include "tests/support/simhttp/simhttp.h"

class SimGateway {
public:
    struct Request {
        std::string raw;       // the whole request as received
        std::string path;      // e.g. /cgi-bin/sacc3.cgi
        std::string body;
        int procedure = -1;    // the first field of the body
    };

    SimGateway();
    ~SimGateway();
    SimGateway(const SimGateway&) = delete;
    SimGateway& operator=(const SimGateway&) = delete;

    // Listens on 127.0.0.1:port (0: a port chosen by the system).
    bool Start(uint16_t port = 0);
    void Stop();
    int Port() const { return m_port; }

    void SetLogin(const std::string& user, const std::string& password);
    // The reply body (after "HTTP/1.1 200 OK" and the header) for a procedure.
    void SetReply(RpcCgi cgi, int procedure, const std::string& body);
    void ClearReply(RpcCgi cgi, int procedure);
    // A reply made from the request body (e.g. a file list per channel);
    // looked up after the exact bodies, before the fixed replies.
    using ReplyFunction = std::function<std::string(const std::string& requestBody)>;
    void SetReplyFunction(RpcCgi cgi, int procedure, ReplyFunction fn);
    // A reply for one exact request body (e.g. "40 2 "), looked up first.
    void SetReplyForBody(RpcCgi cgi, const std::string& requestBody, const std::string& body);
    // Answers every request with this status line's code instead (0: off).
    void SetForcedStatus(int status) { m_forcedStatus = status; }
    // Stall: reads the request and answers nothing until the client leaves.
    void SetStall(bool on) { m_stall = on; }
    // Stalls only the requests of this procedure number (-1: none), so that
    // a gateway can stop answering midway through a query.
    void SetStallAt(int procedure) { m_stallAt = procedure; }
    // Cut: reads the request and closes without a reply.
    void SetCut(bool on) { m_cut = on; }

    std::vector<Request> Requests();
    void ClearRequests();
    int CountRequests(int procedure);

    // Fills the tables with a four-channel gateway named "GW-1" (see .cpp).
    void LoadDefaultTables();

    // Reply-body builders in the RPC grammar.
    static std::string Int(int v);
    static std::string Str(const std::string& s);
    static std::string Time(int y, int mo, int d, int h, int mi, int s, int ms = 0);

private:
    void Handle(const simhttp::Request& req, simhttp::Connection& conn);

    simhttp::Server m_server;
    int m_port = 0;
    std::atomic<int> m_forcedStatus{0};
    std::atomic<bool> m_stall{false};
    std::atomic<int> m_stallAt{-1};
    std::atomic<bool> m_cut{false};
    std::mutex m_lock;
    std::string m_auth;  // expected Base64 of user:password
    std::map<std::pair<int, int>, std::string> m_replies;
    std::map<std::pair<int, std::string>, std::string> m_exact;
    std::map<std::pair<int, int>, ReplyFunction> m_functions;
    std::vector<Request> m_log;
};

// Lowers the idle limit of every RPC call for a test's scope, so that a call
// to a stalled gateway runs out quickly; the defaults again at its end.
class RpcBudgetScope {
public:
    explicit RpcBudgetScope(unsigned ms) { RpcSetBudgetMs(ms); }
    ~RpcBudgetScope() { RpcSetBudgetMs(0); }
    RpcBudgetScope(const RpcBudgetScope&) = delete;
    RpcBudgetScope& operator=(const RpcBudgetScope&) = delete;
};
