// The loopback server under the simulated recorder and gateway: a long run of
// short requests (the demo's and the tools' pattern) keeps its threads and
// their stacks bounded, and more clients than it serves at once all get
// their reply.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/simhttp/simhttp.h"

namespace {

// Threads of this process.
int ThreadCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        closedir(d);
    }
    return n;
}

// Address space of this process in MB (thread stacks count here, mapped or not).
long long AddressSpaceMb()
{
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        long long kb = 0;
        if (key == "VmSize:" && in >> kb)
            return kb / 1024;
        in.ignore(1 << 20, '\n');
    }
    return -1;
}

int Connect(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    timeval tv{10, 0};  // a reply that never comes fails the test, not hangs it
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return fd;
}

// Sends one request on an open connection and reads the reply to its end.
std::string Exchange(int fd)
{
    const char req[] = "GET /x HTTP/1.1\r\nHost: x\r\n\r\n";
    if (send(fd, req, sizeof(req) - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(req) - 1))
        return std::string();
    std::string reply;
    char buf[256];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof(buf), 0)) > 0)
        reply.append(buf, static_cast<size_t>(n));
    close(fd);
    return reply;
}

const char kReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

struct OkServer {
    OkServer()
        : server([](const simhttp::Request&, simhttp::Connection& c) { c.Write(kReply); })
    {
        EXPECT_TRUE(server.Start()) << server.Error();
    }
    simhttp::Server server;
};

// Waits up to 10 s for the thread count to come down to at most n.
bool ThreadsSettleAtMost(int n)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ThreadCount() > n) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(SimHttpServer, LongRunOfShortRequestsKeepsThreadsAndMemoryBounded)
{
    OkServer srv;
    const int threadsBefore = ThreadCount();
    const long long mbBefore = AddressSpaceMb();
    ASSERT_GT(mbBefore, 0);
    // Every finished connection thread that is not joined keeps its stack
    // mapped (8 MB each): 2000 of them would add some 16 GB.
    constexpr int kRequests = 2000;
    int ok = 0;
    for (int i = 0; i < kRequests; ++i) {
        const int fd = Connect(srv.server.Port());
        ASSERT_GE(fd, 0) << "request " << i;
        ok += Exchange(fd) == kReply;
    }
    EXPECT_EQ(ok, kRequests);
    EXPECT_EQ(srv.server.RequestCount(), kRequests);
    EXPECT_TRUE(ThreadsSettleAtMost(threadsBefore + 1)) << ThreadCount() << " threads, " << threadsBefore << " before";
    EXPECT_LT(AddressSpaceMb() - mbBefore, 1024) << "address space grew from " << mbBefore << " MB";
}

TEST(SimHttpServer, MoreClientsThanItServesAtOnceAllGetTheirReply)
{
    OkServer srv;
    const int threadsBefore = ThreadCount();
    // More idle connections than the server serves at once, fewer than it
    // serves plus its listen backlog, so every connect completes.
    constexpr int kClients = 100;
    static_assert(kClients > static_cast<int>(simhttp::Server::MAX_CONNECTIONS));
    std::vector<int> fds;
    for (int i = 0; i < kClients; ++i) {
        fds.push_back(Connect(srv.server.Port()));
        ASSERT_GE(fds.back(), 0) << "client " << i;
    }
    // The server takes up to its bound of them, and in the next second no more.
    const int bound = threadsBefore + static_cast<int>(simhttp::Server::MAX_CONNECTIONS);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ThreadCount() < bound && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(ThreadCount(), bound);
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (ThreadCount() <= bound && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(ThreadCount(), bound);
    int ok = 0;
    for (int fd : fds)
        ok += Exchange(fd) == kReply;
    EXPECT_EQ(ok, kClients);
    EXPECT_TRUE(ThreadsSettleAtMost(threadsBefore + 1));
}

}  // namespace
