// A loopback HTTP/1.1 server for the simulated peers of the tests and tools.
//
// It listens on 127.0.0.1 (never another address), reads one request per
// connection (head up to the blank line, and a body of Content-Length bytes
// for POST), hands it to the handler and closes the connection when the
// handler returns, as the recorder does. The handler writes the whole reply
// through the Connection, which can also stall, trickle or cut it.
//
// Each connection is served on a thread of its own, at most MAX_CONNECTIONS
// at once (further clients wait in the listen backlog). A thread whose
// connection has ended takes the next one; one left idle for IDLE_THREAD_MS
// ends and is joined by the accept loop, so a long run of requests holds
// neither threads nor their stacks. (A new thread for every connection made
// a run of thousands of requests slow under the sanitizers, whose every
// thread maps and unmaps memory of its own.)
// A client that sends no whole head within HEAD_TIMEOUT_MS is dropped.
//
// Stop() ends everything within a short bound: the accept loop polls a stop
// flag, connection sockets are shut down, and Connection::Sleep wakes early.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace simhttp {

struct Request {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;    // percent-decoded path, without the query
    std::string query;   // raw query text after '?'
    std::map<std::string, std::string> params;  // decoded query parameters
    std::vector<std::pair<std::string, std::string>> headers;
    std::string head;  // the raw request head, blank line included
    std::string body;

    // Header value by name (any case); empty when absent.
    std::string Header(const std::string& name) const;
    std::string Param(const std::string& name) const;
    bool HasParam(const std::string& name) const { return params.count(name) != 0; }
};

// Decodes %XX escapes (and '+' as a blank when bPlus).
std::string PercentDecode(const std::string& text, bool bPlus = false);

class Server;

class Connection {
public:
    Connection(Server* pServer, int fd) : m_pServer(pServer), m_fd(fd) {}
    // Writes all bytes (in trickle pieces when set). False when the peer is
    // gone or the server stops.
    bool Write(const void* data, size_t size);
    bool Write(const std::string& text) { return Write(text.data(), text.size()); }
    // Sends the bytes piece by piece with a pause after each piece.
    void SetTrickle(size_t pieceBytes, int pauseMs)
    {
        m_nTricklePiece = pieceBytes;
        m_nTricklePauseMs = pauseMs;
    }
    // Closes the connection after this many more bytes (the reply is cut).
    void SetCutAfter(size_t bytes) { m_nCutAfter = bytes; }
    // Sleeps up to ms; false when the server stopped meanwhile.
    bool Sleep(int ms);
    bool Stopping() const;
    int Fd() const { return m_fd; }

private:
    bool WriteRaw(const char* data, size_t size);
    Server* m_pServer;
    int m_fd;
    size_t m_nTricklePiece = 0;
    int m_nTricklePauseMs = 0;
    size_t m_nCutAfter = SIZE_MAX;
    bool m_bCut = false;
};

using Handler = std::function<void(const Request&, Connection&)>;

class Server {
public:
    static constexpr size_t MAX_CONNECTIONS = 64;
    static constexpr int HEAD_TIMEOUT_MS = 30000;
    static constexpr int IDLE_THREAD_MS = 1000;

    explicit Server(Handler handler);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on 127.0.0.<host>:port (0 = any free port; host 1 to 254,
    // always a loopback address). False with a reason in Error() when the
    // socket cannot be made.
    bool Start(uint16_t port = 0, uint8_t host = 1);
    void Stop();
    uint16_t Port() const { return m_nPort; }
    const std::string& Error() const { return m_strError; }
    // Requests read so far (whole heads handed to the handler).
    int RequestCount() const { return m_nRequests.load(); }
    // The head of the last request handed to the handler.
    std::string LastHead() const;

private:
    friend class Connection;
    void AcceptLoop();
    // A connection thread: serves connections while there are any, then
    // ends (joined by the accept loop).
    void Work(uint64_t id);
    void Serve(int fd);
    bool SleepFor(int ms);
    // Joins the connection threads that have finished; m_mutex is held.
    void ReapFinished(std::unique_lock<std::mutex>& lock);

    Handler m_handler;
    int m_listen = -1;
    uint16_t m_nPort = 0;
    std::string m_strError;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nRequests{0};
    std::thread m_acceptThread;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<uint64_t, std::thread> m_workers;  // live or not yet joined
    std::vector<uint64_t> m_finished;            // ended, to be joined
    uint64_t m_nNextWorker = 0;
    size_t m_nIdle = 0;                          // threads waiting for a connection
    std::deque<int> m_pending;                   // accepted, not yet taken by a thread
    std::vector<int> m_openFds;
    std::string m_strLastHead;
};

}  // namespace simhttp
