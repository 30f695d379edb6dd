// The socket transport: text helpers, and the waits against a loopback
// server that stalls, trickles, refuses or sends exact bytes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/core/abortflag.h"
#include "recording/httptran.h"
#include "tests/support/simhttp/simhttp.h"
#include "tests/support/threadclock.h"

namespace {

using Clock = std::chrono::steady_clock;
using threadclock::OwnMsBetween;
using threadclock::ThreadStopwatch;
using threadclock::ThreadTimes;
using threadclock::ThreadTimesNow;
using threadclock::ThreadTimesOf;

// Every wait looks at the abort flags once per round of 250 ms. The bounds
// below are taken in the waiting thread's own time (a busy machine's
// run-queue delay left out), so they hold on a loaded machine and still tell
// a wait that ends within its round from one that waits on for the peer.
constexpr long long kRoundMs = 250;

long long MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A port on loopback that nobody listens on.
uint16_t ClosedPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// A server whose every reply is the given bytes, optionally after a stall or
// in trickling pieces.
struct FixedServer {
    explicit FixedServer(std::string reply, int stallMs = 0, size_t piece = 0, int pauseMs = 0)
        : server([=](const simhttp::Request&, simhttp::Connection& c) {
              if (stallMs > 0 && !c.Sleep(stallMs))
                  return;
              if (piece > 0)
                  c.SetTrickle(piece, pauseMs);
              c.Write(reply);
          })
    {
        EXPECT_TRUE(server.Start()) << server.Error();
    }
    simhttp::Server server;
};

// Connects and sends a request line; the tests then read the reply.
bool Open(HTTPTran& t, uint16_t port)
{
    unsigned budget = 5000;
    const char req[] = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    return t.Create() && t.Connect("127.0.0.1", port, &budget) && t.Send(req, sizeof(req) - 1, &budget);
}

TEST(HttpText, Base64LineBreaksAndBasicAuth)
{
    struct Case {
        unsigned n;
        size_t chars;
        bool feed;
    } cases[] = {{56, 76, false}, {57, 77, true}, {58, 81, true}};
    for (const auto& c : cases) {
        std::string data(c.n, 'x');
        char out[Base64EncodedSize(100)];
        const unsigned n = Base64Encode(reinterpret_cast<const unsigned char*>(data.data()), c.n, out);
        EXPECT_EQ(n, c.chars) << c.n;
        EXPECT_EQ(strchr(out, '\n') != nullptr, c.feed) << c.n;
        if (c.feed) {
            EXPECT_EQ(out[76], '\n');
        }
    }
    char auth[256];
    ASSERT_TRUE(MakeBasicAuth("user", "", auth, sizeof(auth)));
    EXPECT_STREQ(auth, "dXNlcjo=");  // "user:"
    ASSERT_TRUE(MakeBasicAuth(std::string(30, 'u').c_str(), std::string(30, 'p').c_str(), auth, sizeof(auth)));
    EXPECT_EQ(strlen(auth), 84u);
    EXPECT_EQ(strchr(auth, '\n'), nullptr);
    // Too long for the header buffer: refused, never sent cut.
    EXPECT_FALSE(MakeBasicAuth(std::string(200, 'u').c_str(), std::string(100, 'p').c_str(), auth, sizeof(auth)));
    char small[8];
    EXPECT_FALSE(MakeBasicAuth("user", "password", small, sizeof(small)));

    char user[16], pass[16];
    ASSERT_TRUE(MakeBasicAuth("admin", "p:w d", auth, sizeof(auth)));
    ASSERT_TRUE(ParseBasicAuth(auth, user, sizeof(user), pass, sizeof(pass)));
    EXPECT_STREQ(user, "admin");
    EXPECT_STREQ(pass, "p:w d");
}

TEST(HttpText, Base64DecodeRoundTripAndPadding)
{
    for (unsigned n = 0; n < 200; n += 7) {
        std::string data;
        for (unsigned i = 0; i < n; ++i)
            data.push_back(static_cast<char>(i * 37 + 11));
        std::string enc(Base64EncodedSize(n), '\0');
        const unsigned e = Base64Encode(reinterpret_cast<const unsigned char*>(data.data()), n, enc.data());
        std::string dec(e / 4 * 3 + 4, '\0');
        const unsigned d = Base64Decode(enc.data(), e, dec.data());
        ASSERT_EQ(d, n);
        EXPECT_EQ(dec.substr(0, d), data);
    }
    char out[16];
    EXPECT_EQ(Base64Decode("YQ==", 4, out), 1u);
    EXPECT_EQ(Base64Decode("YWI=", 4, out), 2u);
    EXPECT_EQ(Base64Decode("YWJ", 3, out), 0u);  // an incomplete group writes nothing
}

TEST(HttpText, StatusLinesBodiesAndEscaping)
{
    EXPECT_EQ(GetHttpStatus("HTTP/1.1 404 Not Found\r\n"), 404);
    EXPECT_EQ(GetHttpStatus("HTTP/1.1 200 OK"), 0);
    EXPECT_EQ(GetHttpStatus("HTTP/1.0 200 OK\r\n"), 200);
    EXPECT_EQ(ParseHttpStatus("HTTP/1.0 200 OK", false), 0);
    EXPECT_EQ(ParseHttpStatus(nullptr, true), 0);

    char reply[] = "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nbody";
    EXPECT_EQ(StripHttpHeader(reply), 1);
    EXPECT_STREQ(reply, "body");
    char busy[] = "HTTP/1.1 999 Busy\r\n\r\nx";
    EXPECT_EQ(StripHttpHeader(busy), 999);
    char notFound[] = "HTTP/1.1 404 Not Found\r\n\r\n";
    EXPECT_EQ(StripHttpHeader(notFound), 0);
    int status = 0;
    EXPECT_STREQ(GetHttpBody("HTTP/1.1 200 OK\r\nA: b\r\n\r\nxyz", &status), "xyz");
    EXPECT_EQ(status, 200);

    HttpStatusLine sl;
    ASSERT_TRUE(ParseHttpStatusLine("HTTP/1.1 200 OK\r\n", &sl));
    EXPECT_EQ(sl.strVersion, "HTTP/1.1");
    EXPECT_EQ(sl.nCode, 200);
    EXPECT_EQ(sl.strReason, "OK\r\n");
    EXPECT_FALSE(ParseHttpStatusLine("HTTP/1.1 200\r\n", &sl));

    std::string out;
    EXPECT_STREQ(UrlEscape("a b/c", out), "a%20b%2Fc");
    out.clear();
    EXPECT_STREQ(UrlEscape("\x80&#%", out), "%80%26%23%25");
}

TEST(HttpTransport, RefusedPortFailsAtOnce)
{
    HTTPTran t;
    ASSERT_TRUE(t.Create());
    unsigned budget = 20000;
    const uint16_t port = ClosedPort();
    const ThreadStopwatch own;
    EXPECT_FALSE(t.Connect("127.0.0.1", port, &budget));
    EXPECT_LT(own.elapsed(), 1000) << "not the 20 s budget: " << own.Account();
    EXPECT_EQ(t.GetLastError(), WSAECONNREFUSED);
    EXPECT_STREQ(t.GetErrorText(), "[10061] Connection refused");
}

TEST(HttpTransport, AbortFlagEndsAStalledReadQuickly)
{
    FixedServer srv("HTTP/1.1 200 OK\r\n", 10000);
    AbortFlag abort;
    HTTPTran t(abort.Get());
    ASSERT_TRUE(Open(t, srv.server.Port()));
    // The flag is raised while the read waits; the reader's own time from
    // then on is what the abort took (the server would answer after 10 s).
    const pid_t reader = threadclock::ThreadId();
    ThreadTimes raised;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        while (!threadclock::InPoll(reader))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        abort.Set();
        raised = ThreadTimesOf(reader);
    });
    const auto start = Clock::now();
    char line[64];
    unsigned budget = HTTP_WAIT_FOREVER;
    EXPECT_EQ(t.ReadLine(line, sizeof(line), &budget, nullptr), 0);
    const ThreadTimes ended = ThreadTimesNow(threadclock::Mark::End);
    const long long took = MsSince(start);
    canceller.join();
    EXPECT_GE(took, 150);
    EXPECT_LT(OwnMsBetween(raised, ended), kRoundMs + 150) << threadclock::Account(raised, ended);
    EXPECT_EQ(t.GetLastError(), 0);  // an abort leaves the error alone

    // A flag already set: the wait returns at once, without a round.
    const ThreadStopwatch again;
    EXPECT_FALSE(t.WaitReady(false, nullptr));
    EXPECT_LT(again.elapsed(), kRoundMs / 2) << again.Account();
}

TEST(HttpTransport, IdleLimitEndsAStallWithTimeoutError)
{
    FixedServer srv("HTTP/1.1 200 OK\r\n", 10000);
    HTTPTran t;
    ASSERT_TRUE(Open(t, srv.server.Port()));
    unsigned budget = 400;
    const auto start = Clock::now();
    const ThreadStopwatch own;
    EXPECT_FALSE(t.WaitReady(false, &budget));
    EXPECT_GE(MsSince(start), 380);
    EXPECT_LT(own.elapsed(), 1500) << "the limit, not the 10 s stall: " << own.Account();
    EXPECT_EQ(t.GetLastError(), WSAECONNABORTED);
}

// A reply that keeps coming is never cut, however long it takes in all: the
// budget limits how long a wait may stay idle, not the whole request.
TEST(HttpTransport, SteadyTrickleOutlastsTheBudget)
{
    std::string body(60, 'b');
    FixedServer srv("HTTP/1.1 200 OK\r\n\r\n" + body, 0, 2, 60);  // about 2 s in all
    HTTPTran t;
    ASSERT_TRUE(Open(t, srv.server.Port()));
    unsigned budget = 500;
    char* reply = nullptr;
    int len = 0;
    const auto start = Clock::now();
    ASSERT_TRUE(t.RecvAll(&reply, &len, &budget));
    EXPECT_GT(MsSince(start), 1000);
    EXPECT_EQ(std::string(reply, static_cast<size_t>(len)), "HTTP/1.1 200 OK\r\n\r\n" + body);
    EXPECT_EQ(budget, 500u);
    free(reply);
}

TEST(HttpTransport, LinesHeadersAndShortReads)
{
    FixedServer srv("Server: x\r\n\r\n\r\n0\r\nabcdefghij\r\nrest");
    HTTPTran t;
    ASSERT_TRUE(Open(t, srv.server.Port()));
    char buf[64];
    EXPECT_EQ(t.SkipHeader(buf, sizeof(buf), nullptr, nullptr), 3);
    EXPECT_STREQ(buf, "0\r\n");
    // A line longer than the capacity comes in pieces.
    char small[5];
    EXPECT_EQ(t.ReadLine(small, sizeof(small), nullptr, nullptr), 4);
    EXPECT_STREQ(small, "abcd");
    EXPECT_EQ(t.ReadLine(buf, sizeof(buf), nullptr, nullptr), 8);
    EXPECT_STREQ(buf, "efghij\r\n");
    EXPECT_EQ(t.Recv(buf, sizeof(buf), nullptr), 4u);  // the peer closes after "rest"
    EXPECT_EQ(std::string(buf, 4), "rest");
}

TEST(HttpTransport, SkipHeaderNeedsTwoBlankLines)
{
    FixedServer srv("Server: x\r\n\r\nbody1\r\n\r\n\r\nbody2\r\n");
    HTTPTran t;
    ASSERT_TRUE(Open(t, srv.server.Port()));
    char buf[64];
    EXPECT_EQ(t.SkipHeader(buf, sizeof(buf), nullptr, nullptr), 7);
    EXPECT_STREQ(buf, "body2\r\n");
}

TEST(HttpTransport, RecvAllRefusesAReplyBeyondItsLimit)
{
    FixedServer srv(std::string(300000, 'z'));
    HTTPTran t;
    t.SetReplyLimit(100000);
    ASSERT_TRUE(Open(t, srv.server.Port()));
    char* reply = reinterpret_cast<char*>(1);
    int len = -1;
    EXPECT_FALSE(t.RecvAll(&reply, &len, nullptr));
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(t.GetLastError(), WSAENOBUFS);
}

TEST(HttpTransport, RecvResponseStopsAtContentLength)
{
    // The length header is not the last one, and the server keeps the
    // connection open (it stalls after the reply).
    simhttp::Server server([](const simhttp::Request&, simhttp::Connection& c) {
        c.Write("HTTP/1.1 200 OK\r\ncontent-length: 5\r\nX-Other: y\r\n\r\nhello");
        c.Sleep(5000);
    });
    ASSERT_TRUE(server.Start());
    HTTPTran t;
    ASSERT_TRUE(Open(t, server.Port()));
    char* reply = nullptr;
    int len = 0;
    const ThreadStopwatch own;
    ASSERT_TRUE(t.RecvResponse(&reply, &len, nullptr));
    EXPECT_LT(own.elapsed(), 2000) << "not the 5 s the server keeps the connection: " << own.Account();
    EXPECT_STREQ(GetHttpBody(reply, nullptr), "hello");
    free(reply);
}

TEST(HttpTransport, CloseEndsAWaitOnAnotherThread)
{
    FixedServer srv("", 10000);
    HTTPTran t;
    ASSERT_TRUE(Open(t, srv.server.Port()));
    std::atomic<pid_t> tid{0};
    std::atomic<bool> leave{false};
    std::thread waiter([&] {
        tid = threadclock::ThreadId();
        unsigned budget = HTTP_WAIT_FOREVER;
        t.WaitReady(false, &budget);
        while (!leave)  // kept alive for its times to be read
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (tid == 0 || !threadclock::InPoll(tid))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Abort waits for the waiter's next round: its own time less the time the
    // waiter then stood ready for a CPU (the server would answer after 10 s).
    const ThreadTimes waiterBefore = ThreadTimesOf(tid);
    const ThreadStopwatch own;
    t.Abort();
    const long long ownMs = own.elapsed();
    const ThreadTimes waiterAfter = ThreadTimesOf(tid);
    const long long waiterQueuedMs = (waiterAfter.queuedNs - waiterBefore.queuedNs) / 1000000;
    EXPECT_LT(ownMs - waiterQueuedMs, kRoundMs + 150) << own.Account() << "; the waiter " << waiterQueuedMs
                                                       << " ms ready for a CPU";
    leave = true;
    waiter.join();
}

}  // namespace
