// Threads on one server object: the verification thread writes while the
// UI thread reads. Built for ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>
#include <chrono>
#include <thread>

#include "servers/corvane30.h"
#include "servers/tavrin11.h"
#include "tests/support/simgateway/simgateway.h"
#include "tests/support/simrecorder/simrecorder.h"
#include "tests/support/threadclock.h"

namespace {

// Polls done() every 10 ms until it holds or ms pass; whether it held.
template <typename F>
bool WaitFor(F done, int ms = 3000)
{
    for (int i = 0; i < ms / 10; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

}  // namespace

TEST(ServerThreads, WritersAndReadersOnTwoThreads)
{
    CCorvane30 s(4);
    std::atomic<bool> stop{false};
    std::atomic<bool> reading{false};
    std::thread writer([&] {
        // Not before the reader runs: on a loaded machine the writes were
        // sometimes all done before the first read.
        WaitFor([&] { return reading.load(); });
        for (int i = 0; i < 2000; ++i) {
            s.SetHostName(("host" + std::to_string(i)).c_str());
            s.SetChannelCount(1 + i % 8);
            s.SetChannelName(0, "x");
            s.SetAuthoState(i % 4);
        }
        stop = true;
    });
    size_t total = 0;
    do {
        total += s.GetHostName().size() + s.GetChannelName(0).size();
        total += size_t(s.GetChannelCount() + s.GetAuthoState());
        reading = true;
    } while (!stop);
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
    while (reports < 3 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30)) {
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

// A server identified by one verification keeps its kind while the next one
// runs: the list dialog may read it (OK makes an object of that kind) at
// any moment, and a probe called off midway must not leave it unknown.
TEST(ServerThreads, AnIdentifiedServerKeepsItsKindWhileProbedAgain)
{
    simrecorder::SimRecorder rec(simrecorder::Config{});
    ASSERT_TRUE(rec.Start());
    CGenericVideoServer s;
    s.SetServerId(2);
    s.SetAddress("", "127.0.0.1", rec.Port(), "admin", "1234");
    std::atomic<int> accepted{0};
    s.StartVerification([&](int, int state) { accepted += state == AUTHO_ACCEPTED ? 1 : 0; }, true);
    auto waitFor = [](auto done) {
        const auto t0 = std::chrono::steady_clock::now();
        while (!done() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return accepted.load() >= 1; }));
    EXPECT_EQ(s.GetProbedType(), uint32_t(SERVER_KIND_RECORDER));
    // From now on the recorder stalls: the next probe is slow, then called off.
    simrecorder::Faults f;
    f.stallMs = 5000;
    rec.SetFaults(f);
    const int before = rec.TotalRequests();
    s.RearmVerification();
    ASSERT_TRUE(waitFor([&] { return rec.TotalRequests() > before; })) << "the server is probed again";
    EXPECT_EQ(s.GetProbedType(), uint32_t(SERVER_KIND_RECORDER)) << "while the probe runs";
    s.StopThreads();
    EXPECT_EQ(s.GetProbedType(), uint32_t(SERVER_KIND_RECORDER)) << "after the probe was called off";
}

// A recorder's probe called off while it asks for the model (the list's OK
// stops every verification) changes nothing: the model read before stays,
// in place of the family's first name that a model query without an answer
// leaves.
TEST(ServerThreads, AProbeCalledOffKeepsTheModel)
{
    simrecorder::Config cfg;
    cfg.model = "TN-2104";
    simrecorder::SimRecorder rec(cfg);
    ASSERT_TRUE(rec.Start());
    simrecorder::Faults f;
    f.stallMs = 300;
    rec.SetFaults(f);
    CTavrin11 s(4);
    s.SetServerType(SERVER_KIND_RECORDER);
    s.SetServerId(1);
    s.SetAddress("", "127.0.0.1", rec.Port(), "admin", "1234");
    s.SetModelName("TN-2104");
    s.StartVerification([](int, int) {}, false);
    ASSERT_TRUE(WaitFor([&] { return rec.Count("getparam.cgi") > 0; }));
    s.StopThreads();
    EXPECT_EQ(s.GetModelName(), "TN-2104");
}

namespace {

struct Notice {
    unsigned msg;
    uintptr_t w;
    intptr_t l;
};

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
    EXPECT_TRUE(s.StartPolling(nullptr, false, false, false, false, false));
    EXPECT_FALSE(s.IsAborted());
    EXPECT_EQ(s.NotifyOwner(WM_SERVER_NAME, 1, 0), 0) << "no owner, nothing posted";
    // Nothing to end: no wait at all (a wait slice would be 250 ms), counted
    // in this thread's own time, which a busy machine does not stretch.
    const threadclock::ThreadStopwatch own;
    s.StopThreads();
    EXPECT_LT(own.elapsed(), 100) << own.Account();

    Collector c;
    s.SetServerId(5);
    s.StartPolling(c.Sink(), false, false, false, false, false);
    s.OnEventStateChanged(true);
    s.OnChannelNameChanged(4);
    ASSERT_EQ(c.got.size(), 1u) << "channel 4 of four channels posts nothing";
    EXPECT_EQ(c.got[0].msg, unsigned(WM_SERVER_EVENT_STATE));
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
    s.m_dwStatusPeriod = 60000;
    s.m_dwNamePeriod = 60000;
    Collector c;
    ASSERT_TRUE(s.StartPolling(c.Sink(), true, true, true, false, false));
    ASSERT_TRUE(s.StartPolling(c.Sink(), true, true, true, false, false));
    s.SuspendPolling(false);
    s.WakePolling(true, false, false, false, false);
    WaitFor([&] { return c.Count(WM_SERVER_CONNECTION_STATE) != 0; }, 30000);
    ASSERT_EQ(c.Count(WM_SERVER_CONNECTION_STATE), 1);
    EXPECT_EQ(c.At(0).w, 9u);
    EXPECT_EQ(c.At(0).l, AUTHO_ACCEPTED);
    // Online now: a woken name poller reports the name and every channel.
    s.WakePolling(false, true, false, false, false);
    WaitFor([&] { return c.Count(WM_SERVER_CHANNEL_NAME) >= 4; }, 30000);
    EXPECT_EQ(c.Count(WM_SERVER_NAME), 1);
    EXPECT_EQ(c.Count(WM_SERVER_CHANNEL_NAME), 4);
    EXPECT_EQ(s.GetChannelName(1), "Gate 2");
    // Losing the login: the next woken pass reports state 2 and clears rights.
    gw.SetLogin("admin", "changed");
    s.WakePolling(true, false, false, false, false);
    WaitFor([&] { return c.Count(WM_SERVER_CONNECTION_STATE) >= 2; }, 30000);
    EXPECT_EQ(c.Count(WM_SERVER_CONNECTION_STATE), 2);
    EXPECT_FALSE(s.GetPlaybackRight(0));
    // The pollers sleep out their 60 s periods: the stop wakes them, with
    // ample room for a loaded machine.
    auto t0 = std::chrono::steady_clock::now();
    s.StopThreads();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));
}

namespace {

struct SoundLog {
    std::mutex lock;
    std::vector<std::string> calls;
    int next = 1;
    void Install()
    {
        CVideoServer::SetAlarmSoundHooks(
            [this](int input, const char* name) {
                std::lock_guard<std::mutex> g(lock);
                calls.push_back("play " + std::to_string(input) + " " + name);
                return next++;
            },
            [this](int slot) {
                std::lock_guard<std::mutex> g(lock);
                calls.push_back("stop " + std::to_string(slot));
            });
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> g(lock);
        return calls;
    }
};

// A server whose PTZ answers come from a table: caps per channel, or a
// failure (UINT32_MAX).
class PtzServer : public CVideoServer {
public:
    std::mutex lock;
    std::vector<uint32_t> answers;
    int asked = 0;
    bool QueryChannelPtzInfo(int ch, bool* changed) override
    {
        uint32_t caps;
        {
            std::lock_guard<std::mutex> g(lock);
            ++asked;
            caps = answers[size_t(ch)];
        }
        if (caps == UINT32_MAX)
            return false;
        *changed = caps != GetPtzCaps(ch);
        SetPtzInfo(ch, caps, caps & 16 ? 3 : 0);
        return true;
    }
};

}  // namespace

TEST(ServerPolling, EventPollerLatchesEventsAndPlaysInputSounds)
{
    SimGateway gw;
    ASSERT_TRUE(gw.Start());
    gw.LoadDefaultTables();
    // Input 1 raised (event bit 5) and a motion bit; I/O word with one
    // input and one output set.
    gw.SetReply(RpcCgi::Sacc3, 120, SimGateway::Int(0x21));
    gw.SetReply(RpcCgi::Sacc3, 152, SimGateway::Int(0x1002));
    SoundLog sounds;
    sounds.Install();
    CCorvane30 s(4);
    s.SetServerId(7);
    // The sound is named after the server's name as the gateway gives it.
    s.SetAddress("Gate", "127.0.0.1", gw.Port(), "admin", "secret");
    s.m_dwStatusPeriod = 60000;
    s.m_dwEventPeriod = 60000;
    Collector c;
    ASSERT_TRUE(s.StartPolling(c.Sink(), true, false, false, false, true));
    s.SuspendPolling(false);
    s.WakePolling(true, false, false, false, false);
    ASSERT_TRUE(WaitFor([&] { return c.Count(WM_SERVER_CONNECTION_STATE) == 1; }));
    ASSERT_EQ(s.GetAuthoState(), AUTHO_ACCEPTED);

    // The event poller waits for its own run event.
    s.WakePolling(false, false, false, false, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(c.Count(WM_SERVER_EVENT_STATE), 0);
    EXPECT_TRUE(s.SuspendEventPolling(false));
    ASSERT_TRUE(WaitFor([&] { return c.Count(WM_SERVER_IO_STATE) == 1; }));
    EXPECT_EQ(c.Count(WM_SERVER_EVENT_STATE), 1);
    EXPECT_EQ(s.GetEventBits(), 0x21u);
    EXPECT_EQ(s.GetIoBits(), 0x0102u) << "bits 12..15 of the answer land on 8..11";
    EXPECT_TRUE(s.IsAlarmActive());
    EXPECT_EQ(sounds.Calls(), std::vector<std::string>{"play 1 GW-1"});
    {
        std::lock_guard<std::mutex> g(c.lock);
        for (const Notice& n : c.got)
            if (n.msg == WM_SERVER_EVENT_STATE) {
                EXPECT_EQ(n.w, 0x00010007u);
                EXPECT_EQ(n.l, 0x21);
            }
    }

    // The input falls, but the latch keeps the event until it is cleared.
    gw.SetReply(RpcCgi::Sacc3, 120, SimGateway::Int(0));
    s.WakePolling(false, false, false, false, true);
    ASSERT_TRUE(WaitFor([&] { return c.Count(WM_SERVER_EVENT_STATE) == 2; }));
    EXPECT_EQ(s.GetEventBits(), 0x21u);
    EXPECT_EQ(sounds.Calls().size(), 1u);

    s.ClearEventLatch();
    s.WakePolling(false, false, false, false, true);
    ASSERT_TRUE(WaitFor([&] { return c.Count(WM_SERVER_EVENT_STATE) == 3; }));
    EXPECT_EQ(s.GetEventBits(), 0u);
    EXPECT_FALSE(s.IsAlarmActive());
    // The poller stops the sound after it has told the owner.
    WaitFor([&] { return sounds.Calls().size() >= 2; });
    EXPECT_EQ(sounds.Calls(), (std::vector<std::string>{"play 1 GW-1", "stop 1"}));
    EXPECT_EQ(c.Count(WM_SERVER_IO_STATE), 1) << "the I/O bits did not change";

    // A sound still playing when the pollers end is stopped with them.
    gw.SetReply(RpcCgi::Sacc3, 120, SimGateway::Int(0x10));
    s.WakePolling(false, false, false, false, true);
    ASSERT_TRUE(WaitFor([&] { return sounds.Calls().size() == 3; }));
    EXPECT_EQ(sounds.Calls()[2], "play 0 GW-1");
    s.StopThreads();
    EXPECT_EQ(sounds.Calls().back(), "stop 2");
    CVideoServer::SetAlarmSoundHooks(nullptr, nullptr);
}

TEST(ServerPolling, PtzPollerAsksWatchedChannelsOnly)
{
    PtzServer s;
    s.SetChannelCount(3);
    s.SetServerId(3);
    s.answers = {1 | 2 | 4 | 16, UINT32_MAX, 8};
    s.SetAuthoState(AUTHO_ACCEPTED);
    s.SetPtzRight(true);
    s.SetPtzWatch(0, true);
    s.SetPtzWatch(1, true);
    s.SetPtzInfo(1, 7, 1);
    s.SetPtzInfo(2, 7, 1);
    s.m_dwPtzPeriod = 60000;
    Collector c;
    ASSERT_TRUE(s.StartPolling(c.Sink(), false, false, false, true, false));
    s.SuspendPolling(false);
    s.WakePolling(false, false, false, true, false);
    ASSERT_TRUE(WaitFor([&] { return c.Count(WM_SERVER_CHANNEL_PTZ_INFO) == 2; }));
    // The pass goes on to the unwatched channel after the second notice.
    WaitFor([&] { return s.GetPtzCaps(2) == 0; });
    EXPECT_EQ(s.GetPtzCaps(0), 23u);
    EXPECT_EQ(s.GetPtzValue(0), 3u);
    EXPECT_EQ(c.At(0).l, intptr_t(23) << 16 | 0);
    EXPECT_EQ(s.GetPtzCaps(1), 0u) << "a failed query clears the channel";
    EXPECT_EQ(c.At(1).l, 1) << "and still tells the woken owner";
    EXPECT_EQ(s.GetPtzCaps(2), 0u) << "an unwatched channel is only cleared";
    {
        std::lock_guard<std::mutex> g(s.lock);
        EXPECT_EQ(s.asked, 2);
    }

    // Without the PTZ right, capabilities are dropped and told when woken.
    s.SetPtzRight(false);
    s.WakePolling(false, false, false, true, false);
    ASSERT_TRUE(WaitFor([&] { return c.Count(WM_SERVER_CHANNEL_PTZ_INFO) == 3; }));
    EXPECT_EQ(s.GetPtzCaps(0), 0u);
    EXPECT_EQ(c.At(2).l, 0);
    s.StopThreads();
}

// A PTZ command stuck on a gateway that does not answer ends when the owner
// stops the object's threads, within a few wait slices; the end call is
// still sent, and the next command works again.
TEST(ServerThreads, StopThreadsEndsARunningPtzCommand)
{
    SimGateway gw;
    ASSERT_TRUE(gw.Start());
    gw.LoadDefaultTables();
    for (int n : {69, 70, 89})
        gw.SetReply(RpcCgi::Sacc3, n, "");
    CCorvane30 s(4);
    s.SetAddress("", "127.0.0.1", gw.Port(), "admin", "secret");
    gw.SetStall(true);
    std::atomic<int> result{-1};
    std::thread ptz([&] { result = s.PtzControl(0, 0) ? 1 : 0; });
    auto begun = std::chrono::steady_clock::now();
    while (gw.CountRequests(70) == 0 && std::chrono::steady_clock::now() - begun < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(gw.CountRequests(70), 1) << "the command is waiting for its begin";
    gw.SetStall(false);
    gw.SetReply(RpcCgi::Sacc3, 70, "");
    auto t0 = std::chrono::steady_clock::now();
    s.StopThreads();
    const auto took = std::chrono::steady_clock::now() - t0;
    ptz.join();
    EXPECT_EQ(result.load(), 0) << "a cancelled command fails";
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(gw.CountRequests(89), 0) << "nothing moved after the cancelled begin";
    EXPECT_TRUE(s.PtzControl(0, 0)) << "the PTZ abort flag is lowered again";
}

// ---------------------------------------------------------------------------
// The channel-state poller against the simulated recorder and gateway, with
// states that change while it polls.

#include "servers/tavrin11.h"
#include "tests/recording/network/simfixture.h"

namespace {

intptr_t ChannelWord(int flag, int ch) { return intptr_t(flag) << 16 | ch; }

// The lParams posted with one message, in order.
std::vector<intptr_t> Params(Collector& c, unsigned msg)
{
    std::lock_guard<std::mutex> g(c.lock);
    std::vector<intptr_t> out;
    for (const Notice& n : c.got)
        if (n.msg == msg)
            out.push_back(n.l);
    return out;
}

bool Told(Collector& c, unsigned msg, intptr_t l)
{
    for (intptr_t x : Params(c, msg))
        if (x == l)
            return true;
    return false;
}

// q_status.cgi's five runs for four channels: recording, -, alarm, -, -.
std::string Runs(const char* recording, const char* alarm)
{
    return std::string(recording) + "0000" + alarm + "0000" + "0000";
}

class ChannelPollerRecorderTest : public SimRecorderTest {};

// Starts the status and channel-state pollers of a server with a shown
// channel, the channel poller every 20 ms, and waits until the status
// poller has told the first state.
bool StartShownAndOnline(CVideoServer& s, Collector& c)
{
    s.m_dwStatusPeriod = 60000;
    s.m_dwChannelStatePeriod = 20;
    if (!s.StartPolling(c.Sink(), true, false, true, false, false))
        return false;
    s.SuspendPolling(false);
    s.WakePolling(true, false, false, false, false);
    return WaitFor([&] { return c.Count(WM_SERVER_CONNECTION_STATE) == 1; });
}

// A gateway whose channels can be shown in a window (the gateway itself
// records none).
class ShownGateway : public CCorvane30 {
public:
    using CCorvane30::CCorvane30;
    void Show(int ch, void* window)
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        m_adwChannelWnd[size_t(ch)] = window;
    }
};

}  // namespace

TEST_F(ChannelPollerRecorderTest, ShownChannelsFollowTheStatusPage)
{
    m_sim->SetStatusRuns(Runs("1111", "0000"));
    CTavrin11 s(4);
    s.SetServerId(4);
    s.SetAddress("", m_host, m_port, m_user, m_pass);
    s.m_dwStatusCacheMs = 0;
    int window = 0;
    s.ShowChannelInWindow(1, &window);
    Collector c;
    ASSERT_TRUE(StartShownAndOnline(s, c));
    EXPECT_EQ(c.At(0).l, AUTHO_ACCEPTED);
    // Online: the shown channel is asked at once and told as it is.
    ASSERT_TRUE(WaitFor([&] { return Told(c, WM_SERVER_CHANNEL_RECORDING_STATE, ChannelWord(1, 1)); }));
    EXPECT_TRUE(WaitFor([&] { return Told(c, WM_SERVER_CHANNEL_ALARM_STATE, ChannelWord(0, 1)); }));
    EXPECT_TRUE(WaitFor([&] { return Told(c, WM_SERVER_CHANNEL_VIDEO_STATE, ChannelWord(0, 1)); }));

    // The recorder stops recording channel 2 and raises its alarm while the
    // poller runs: both are told, once each.
    m_sim->SetStatusRuns(Runs("1011", "0100"));
    ASSERT_TRUE(WaitFor([&] { return Told(c, WM_SERVER_CHANNEL_ALARM_STATE, ChannelWord(1, 1)); }));
    ASSERT_TRUE(WaitFor([&] { return Told(c, WM_SERVER_CHANNEL_RECORDING_STATE, ChannelWord(0, 1)); }));
    EXPECT_TRUE(s.GetAlarmState(1));
    EXPECT_FALSE(s.GetRecordingState(1));
    const size_t alarms = Params(c, WM_SERVER_CHANNEL_ALARM_STATE).size();
    const int pages = m_sim->Count("q_status.cgi");
    ASSERT_TRUE(WaitFor([&] { return m_sim->Count("q_status.cgi") >= pages + 3; }));
    EXPECT_EQ(Params(c, WM_SERVER_CHANNEL_ALARM_STATE).size(), alarms) << "nothing new, nothing told";
    // Only the shown channel is ever told; the others lose their flags.
    for (unsigned msg : {WM_SERVER_CHANNEL_RECORDING_STATE, WM_SERVER_CHANNEL_ALARM_STATE,
                         WM_SERVER_CHANNEL_VIDEO_STATE})
        for (intptr_t l : Params(c, msg))
            EXPECT_EQ(l & 0xFFFF, 1) << msg;
    EXPECT_TRUE(WaitFor([&] { return !s.GetRecordingState(0) && !s.GetRecordingState(3); }));

    // The login is lost: the shown channel's alarm goes, and is told; the
    // channel poller parks until the server is back.
    s.SetPassword("wrong");
    s.WakePolling(true, false, false, false, false);
    ASSERT_TRUE(WaitFor([&] { return c.Count(WM_SERVER_CONNECTION_STATE) == 2; }));
    EXPECT_NE(s.GetAuthoState(), AUTHO_ACCEPTED);
    // A page asked just before the login went may still be on its way: what
    // it says is dropped, and the flag's going is told all the same.
    EXPECT_TRUE(WaitFor([&] { return Told(c, WM_SERVER_CHANNEL_ALARM_STATE, ChannelWord(0, 1)); }));
    EXPECT_TRUE(WaitFor([&] { return !s.GetAlarmState(1); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int parked = m_sim->Count("q_status.cgi");
    m_sim->SetStatusRuns(Runs("1111", "1111"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(m_sim->Count("q_status.cgi"), parked) << "no status page while not logged in";
    EXPECT_FALSE(s.GetAlarmState(1));

    // Back: the poller picks up where the recorder is now.
    s.SetPassword(m_pass);
    s.WakePolling(true, false, false, false, false);
    ASSERT_TRUE(WaitFor([&] { return c.Count(WM_SERVER_CONNECTION_STATE) == 3; }));
    EXPECT_TRUE(WaitFor([&] { return s.GetAlarmState(1) && s.GetRecordingState(1); }));
    auto t0 = std::chrono::steady_clock::now();
    s.StopThreads();
    // Bounded by the abort flag (checked every 250 ms), with room for a
    // loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST(ServerPolling, GatewayVideoStatesAndServerFlag)
{
    SimGateway gw;
    ASSERT_TRUE(gw.Start());
    gw.LoadDefaultTables();
    std::atomic<int> video[4] = {1, 2, 0, 0};
    gw.SetReplyFunction(RpcCgi::Sacc3, 31, [&](const std::string& body) {
        const int ch = atoi(body.c_str() + 3);
        return SimGateway::Int(ch >= 0 && ch < 4 ? video[ch].load() : 0);
    });
    gw.SetReply(RpcCgi::Sacc3, 155, SimGateway::Int(1));
    ShownGateway s(4);
    s.SetServerId(2);
    s.SetAddress("", "127.0.0.1", gw.Port(), "admin", "secret");
    int window = 0;
    s.Show(2, &window);
    Collector c;
    ASSERT_TRUE(StartShownAndOnline(s, c));
    EXPECT_TRUE(s.GetServerFlag()) << "the status poller asks for the server flag";
    EXPECT_EQ(gw.CountRequests(155), 1);
    // The woken first pass tells the shown channel's states; the gateway
    // keeps no recording or alarm flags, so they stay clear.
    ASSERT_TRUE(WaitFor([&] { return Told(c, WM_SERVER_CHANNEL_VIDEO_STATE, ChannelWord(0, 2)); }));
    EXPECT_TRUE(Told(c, WM_SERVER_CHANNEL_RECORDING_STATE, ChannelWord(0, 2)));
    EXPECT_TRUE(Told(c, WM_SERVER_CHANNEL_ALARM_STATE, ChannelWord(0, 2)));

    // The camera of channel 3 loses its picture while the poller runs.
    video[2] = 3;
    ASSERT_TRUE(WaitFor([&] { return Told(c, WM_SERVER_CHANNEL_VIDEO_STATE, ChannelWord(3, 2)); }));
    EXPECT_EQ(s.GetVideoState(2), 3u);
    EXPECT_EQ(s.GetVideoState(0), 0u) << "a channel nobody shows is not asked";
    for (const auto& r : gw.Requests()) {
        if (r.procedure != 31)
            continue;
        EXPECT_EQ(r.body.substr(0, 5), "31 2 ");
    }

    // Unreachable: every channel's video state and rights are cleared.
    gw.SetLogin("admin", "changed");
    s.WakePolling(true, false, false, false, false);
    ASSERT_TRUE(WaitFor([&] { return c.Count(WM_SERVER_CONNECTION_STATE) == 2; }));
    EXPECT_EQ(s.GetVideoState(2), 0u);
    EXPECT_FALSE(s.GetLiveRight(2));
    s.StopThreads();
}

// Without the status poller the channel poller runs whatever the state: a
// shown channel of a server that is not logged in loses its flags, told
// once when they go and again whenever the owner wakes the poller.
TEST(ServerPolling, ShownChannelOfARefusedServerLosesItsFlags)
{
    CTavrin11 s(2);
    s.SetServerId(8);
    s.SetAuthoState(AUTHO_REFUSED);
    int window = 0;
    s.ShowChannelInWindow(1, &window);
    s.SetRecordingState(0, true);
    s.SetRecordingState(1, true);
    s.m_dwChannelStatePeriod = 20;
    Collector c;
    ASSERT_TRUE(s.StartPolling(c.Sink(), false, false, true, false, false));
    s.SuspendPolling(false);
    ASSERT_TRUE(WaitFor([&] { return c.Count(WM_SERVER_CHANNEL_RECORDING_STATE) == 1; }));
    EXPECT_EQ(c.At(0).l, ChannelWord(0, 1));
    EXPECT_FALSE(s.GetRecordingState(0)) << "a channel nobody shows is cleared without a word";
    EXPECT_EQ(c.Count(WM_SERVER_CHANNEL_ALARM_STATE), 0) << "no alarm was set";
    s.WakePolling(false, false, true, false, false);
    ASSERT_TRUE(WaitFor([&] { return c.Count(WM_SERVER_CHANNEL_ALARM_STATE) == 1; }));
    EXPECT_EQ(c.Count(WM_SERVER_CHANNEL_RECORDING_STATE), 2);
    EXPECT_EQ(c.Count(WM_SERVER_CHANNEL_VIDEO_STATE), 0) << "the video state is asked only when logged in";
    s.StopThreads();
}
