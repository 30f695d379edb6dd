// Threads on one server object: the verification thread writes while the
// UI thread reads. Built for ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>
#include <chrono>
#include <thread>

#include "servers/corvane30.h"
#include "tests/support/simgateway/simgateway.h"

TEST(ServerThreads, WritersAndReadersOnTwoThreads)
{
    // The constructor argument is the channel count; the writer cycles that count from 1 to 8
    // while the reader reads it, so ThreadSanitizer can catch unsynchronised access.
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
    // The reader runs until the writer is done, so its getters overlap every kind of write.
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
    // The callback runs on the verification thread, once for each probe that completes.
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
        // Rearming after each read asks for another probe, so three reports can arrive within the
        // 10 s bound.
        s.RearmVerification();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Threads are stopped before the final reads, so these see the probe's finished results.
    s.StopThreads();
    EXPECT_GE(reports.load(), 3);
    EXPECT_EQ(s.GetProbedType(), SERVER_KIND_GATEWAY);
    EXPECT_EQ(s.GetHostName(), "GW-1");
    EXPECT_GT(seen, 0u);
}

namespace {

// One posted notification: the message, then the two values given to the sink.
struct Notice {
    unsigned msg;
    uintptr_t w;
    intptr_t l;
};

// Collects notifications from polling threads under a mutex; Sink captures this, so the collector
// must outlive every thread that may still post to it.
struct Collector {
    std::mutex lock;
    std::vector<Notice> got;
    NotifySink Sink()
    {
        return [this](unsigned m, uintptr_t w, intptr_t l) {
            std::lock_guard<std::mutex> g(lock);
            got.push_back({m, w, l});
        };
    }
    Notice At(size_t i)
    {
        std::lock_guard<std::mutex> g(lock);
        // An index past the end gives an all-zero Notice rather than failing.
        return i < got.size() ? got[i] : Notice{0, 0, 0};
    }
    int Count(unsigned msg)
    {
        std::lock_guard<std::mutex> g(lock);
        int n = 0;
        for (const Notice& x : got)
            n += x.msg == msg ? 1 : 0;
        return n;
    }
};

}  // namespace

TEST(ServerPolling, NothingAskedNothingStarted)
{
    CCorvane30 s(4);
    // With no poller requested, StartPolling succeeds without starting a thread, which is why
    // StopThreads returns in well under 100 ms.
    EXPECT_TRUE(s.StartPolling(nullptr, false, false, false, false, false));
    EXPECT_FALSE(s.IsAborted());
    // With no sink set, NotifyOwner posts nothing and returns 0.
    EXPECT_EQ(s.NotifyOwner(WM_SERVER_NAME, 1, 0), 0) << "no owner, nothing posted";
    auto t0 = std::chrono::steady_clock::now();
    s.StopThreads();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));

    Collector c;
    s.SetServerId(5);
    s.StartPolling(c.Sink(), false, false, false, false, false);
    s.OnEventStateChanged(true);
    s.OnChannelNameChanged(4);
    ASSERT_EQ(c.got.size(), 1u) << "channel 4 of four channels posts nothing";
    EXPECT_EQ(c.got[0].msg, unsigned(WM_SERVER_EVENT_STATE));
    // The high word carries the new state (1 for true) and the low word the server id 5.
    EXPECT_EQ(c.got[0].w, 0x00010005u);
    s.StopThreads();
}

TEST(ServerPolling, StatusAndNamePollersTellTheOwner)
{
    SimGateway gw;
    ASSERT_TRUE(gw.Start());
    gw.LoadDefaultTables();
    CCorvane30 s(4);
    s.SetServerId(9);
    s.SetAddress("", "127.0.0.1", gw.Port(), "admin", "secret");
    // Minute-long periods keep the pollers from running on their own, so each pass in this test
    // comes from WakePolling.
    s.m_dwStatusPeriod = 60000;
    s.m_dwNamePeriod = 60000;
    Collector c;
    ASSERT_TRUE(s.StartPolling(c.Sink(), true, true, true, false, false));
    // This server has no PTZ poller, so a request for one fails.
    EXPECT_FALSE(s.StartPolling(c.Sink(), false, false, false, true, false)) << "no PTZ poller here";
    // Starting the same pollers again succeeds.
    ASSERT_TRUE(s.StartPolling(c.Sink(), true, true, true, false, false));
    s.SuspendPolling(false);
    s.WakePolling(true, false, false, false, false);
    for (int i = 0; i < 200 && c.Count(WM_SERVER_CONNECTION_STATE) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(c.Count(WM_SERVER_CONNECTION_STATE), 1);
    EXPECT_EQ(c.At(0).w, 9u);
    // For a connection-state notice, w is the server id and l the authorisation state.
    EXPECT_EQ(c.At(0).l, AUTHO_ACCEPTED);
    // Online now: a woken name poller reports the name and every channel.
    s.WakePolling(false, true, false, false, false);
    for (int i = 0; i < 300 && c.Count(WM_SERVER_CHANNEL_NAME) < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(c.Count(WM_SERVER_NAME), 1);
    // One wake of the name poller posts the server name once and one notice for each of the four
    // channels.
    EXPECT_EQ(c.Count(WM_SERVER_CHANNEL_NAME), 4);
    EXPECT_EQ(s.GetChannelName(1), "Gate 2");
    // Losing the login: the next woken pass reports state 2 and clears rights.
    gw.SetLogin("admin", "changed");
    s.WakePolling(true, false, false, false, false);
    for (int i = 0; i < 300 && c.Count(WM_SERVER_CONNECTION_STATE) < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(c.Count(WM_SERVER_CONNECTION_STATE), 2);
    // A refused login clears the playback rights along with the state change.
    EXPECT_FALSE(s.GetPlaybackRight(0));
    auto t0 = std::chrono::steady_clock::now();
    s.StopThreads();
    // Stopping must interrupt the pollers' minute-long waits rather than sit them out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
}
