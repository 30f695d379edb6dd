// Threads on one server object: the verification thread writes while the
// UI thread reads. Built for ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "servers/corvane30.h"
#include "tests/support/simgateway/simgateway.h"

TEST(ServerThreads, WritersAndReadersOnTwoThreads)
{
    CCorvane30 s(4);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            s.SetHostName(("host" + std::to_string(i)).c_str());
            s.SetChannelCount(1 + i % 8);
            s.SetChannelName(0, "x");
            s.SetAuthoState(i % 4);
        }
        stop = true;
    });
    size_t total = 0;
    while (!stop) {
        total += s.GetHostName().size() + s.GetChannelName(0).size();
        total += size_t(s.GetChannelCount() + s.GetAuthoState());
    }
    writer.join();
    EXPECT_GT(total, 0u);
}

TEST(ServerThreads, VerificationAgainstUiReads)
{
    SimGateway gw;
    ASSERT_TRUE(gw.Start());
    gw.LoadDefaultTables();
    CGenericVideoServer s;
    s.SetServerId(5);
    s.SetAddress("", "127.0.0.1", gw.Port(), "admin", "secret");
    std::atomic<int> reports{0};
    s.StartVerification([&](int id, int state) {
        EXPECT_EQ(id, 5);
        EXPECT_EQ(state, AUTHO_ACCEPTED);
        ++reports;
    });
    // The UI side reads what the probes write, as the list dialog repaints.
    auto t0 = std::chrono::steady_clock::now();
    size_t seen = 0;
    while (reports < 3 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)) {
        seen += s.GetHostName().size() + s.GetModelName().size() + size_t(s.GetChannelCount());
        s.RearmVerification();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    s.StopThreads();
    EXPECT_GE(reports.load(), 3);
    EXPECT_EQ(s.GetProbedType(), SERVER_KIND_GATEWAY);
    EXPECT_EQ(s.GetHostName(), "GW-1");
    EXPECT_GT(seen, 0u);
}
