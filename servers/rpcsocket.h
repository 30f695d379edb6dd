#pragma once

// The socket exchange under the RPC calls: one TCP connection, every wait in
// slices of at most 250 ms that look at the caller's abort flag, one time
// budget in milliseconds for the whole exchange.

#include <cstddef>
#include <cstdint>
#include <string>

class RpcSocket {
public:
    explicit RpcSocket(const int* abortFlag) : m_abort(abortFlag) {}
    ~RpcSocket() { Close(); }
    RpcSocket(const RpcSocket&) = delete;
    RpcSocket& operator=(const RpcSocket&) = delete;

    bool Connect(const char* host, int port, uint32_t* budgetMs);
    bool Send(const char* data, size_t size, uint32_t* budgetMs);
    // Until the peer closes (or the budget runs out after some data came).
    // Fails on an error, the abort flag, or more than maxBytes.
    bool RecvAll(std::string& out, size_t maxBytes, uint32_t* budgetMs);
    void Close();
    int GetLastError() const { return m_error; }
    bool CreateFailed() const { return m_createFailed; }

private:
    // Waits for events in slices; 1 ready, 0 budget used up or aborted, -1 error.
    int WaitFor(short events, uint32_t* budgetMs);

    const int* m_abort;
    int m_fd = -1;
    int m_error = 0;
    bool m_createFailed = false;
};

// The status of an HTTP reply held whole in text: 200 removes everything up
// to and including the first empty line and returns 200 (0 without one);
// 998 and 999 keep the text whole and are returned; anything else is 0.
int StripHttpHeaderText(std::string& text);
