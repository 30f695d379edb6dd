// PTZ, alarm I/O, server flag, video state and event log of the server
// objects, and the answers of the device-client operations without clients.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "recording/kdframe.h"
#include "recording/kdlivesrc.h"
#include "servers/corvane30.h"
#include "servers/tavrin11.h"
#include "tests/recording/network/simfixture.h"
#include "tests/support/recordings/recordings.h"
#include "tests/support/simgateway/simgateway.h"

namespace {

// Fixture that points a four-channel CCorvane30 at an in-process SimGateway. Each test starts from
// the gateway's default reply tables plus empty replies for the procedures the tests expect to
// return nothing. An unset reply makes the gateway refuse the call, and the tests use that to
// provoke failures.
class GatewayLiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure inside SetUp skips the test body, so no test runs against a gateway that
        // never started.
        ASSERT_TRUE(gw.Start());
        gw.LoadDefaultTables();
        // Procedures without a reply value answer with an empty body.
        for (int n : {69, 70, 78, 79, 82, 83, 89, 90, 169, 171, 172, 310, 311, 312, 313, 314, 315, 324, 34, 154, 56})
            gw.SetReply(RpcCgi::Sacc3, n, "");
        // Every request the server makes now goes to the simulated gateway's loopback port, where
        // it is recorded for Bodies().
        server.SetAddress("", "127.0.0.1", gw.Port(), "admin", "secret");
    }
    // Collects the bodies of the requests recorded since the last ClearRequests. They keep the
    // gateway's stored order, so comparing against a vector also checks the sending order.
    std::vector<std::string> Bodies()
    {
        std::vector<std::string> out;
        for (const auto& r : gw.Requests())
            out.push_back(r.body);
        return out;
    }
    // Makes the server believe channel ch has the second PTZ protocol (or not).
    void UseProtocol(int ch, bool second)
    {
        // Procedure 326 chooses the protocol: a reply of 1 selects the second one. The follow-up
        // information then comes from 328 on Sacc3 for the second protocol, or from 97 on Sacc for
        // the first. 200 and 168 both answer 0.
        gw.SetReply(RpcCgi::Sacc3, 326, SimGateway::Int(second ? 1 : 0));
        if (second)
            gw.SetReply(RpcCgi::Sacc3, 328,
                        SimGateway::Int(0) + SimGateway::Int(1) + SimGateway::Int(0) + SimGateway::Int(0) +
                            SimGateway::Int(1));
        else
            gw.SetReply(RpcCgi::Sacc, 97, SimGateway::Int(0) + SimGateway::Int(1) + SimGateway::Int(0));
        gw.SetReply(RpcCgi::Sacc3, 200, SimGateway::Int(0));
        gw.SetReply(RpcCgi::Sacc3, 168, SimGateway::Int(0));
        ASSERT_TRUE(server.QueryChannelPtzInfo(ch, nullptr));
        ASSERT_EQ(server.HasExtendedPtz(ch), second);
        // Clearing here keeps the information query's own requests out of the bodies the caller
        // compares.
        gw.ClearRequests();
    }

    SimGateway gw;
    CCorvane30 server{4};
};

}  // namespace

// Checks how each PTZ command number turns into procedure bodies for both protocols. The second
// field is the channel, and the third field of a move is the speed, which defaults to 2. Diagonals
// (4 to 7) take two moves on the first protocol but a single 324 with a direction code on the
// second. Presets use 169 with command minus 11, so 12 gives 1, 21 gives 10 and 15 gives 4.
TEST_F(GatewayLiveTest, PtzCommandsSendTheirProceduresBetweenBeginAndEnd)
{
    struct Case {
        int command;
        bool second;
        std::vector<std::string> moves;  // between "70 1 " and "69 "
    } cases[] = {
        {0, false, {"89 1 2 "}},
        {1, false, {"90 1 2 "}},
        {2, false, {"83 1 2 "}},
        {3, false, {"82 1 2 "}},
        {4, false, {"89 1 2 ", "83 1 2 "}},
        {5, false, {"89 1 2 ", "82 1 2 "}},
        {6, false, {"90 1 2 ", "83 1 2 "}},
        {7, false, {"90 1 2 ", "82 1 2 "}},
        {8, false, {"78 1 "}},
        {9, false, {"79 1 "}},
        {10, false, {"171 1 "}},
        {11, false, {"172 1 "}},
        {12, false, {"169 1 1 "}},
        {21, false, {"169 1 10 "}},
        {0, true, {"312 1 2 "}},
        {1, true, {"313 1 2 "}},
        {2, true, {"311 1 2 "}},
        {3, true, {"310 1 2 "}},
        {4, true, {"324 1 2 2 "}},
        {5, true, {"324 1 2 1 "}},
        {6, true, {"324 1 2 3 "}},
        {7, true, {"324 1 2 4 "}},
        {8, true, {"314 1 2 "}},
        {9, true, {"315 1 2 "}},
        {10, true, {"171 1 "}},
        {15, true, {"169 1 4 "}},
    };
    // UseProtocol runs per case, so the protocol can switch between cases and each case compares
    // only its own requests.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << c.command << (c.second ? " second protocol" : ""));
        UseProtocol(1, c.second);
        EXPECT_TRUE(server.PtzControl(1, c.command));
        // Expected shape: begin "70 <channel>", then the moves, then the end "69 ", which carries
        // no channel.
        std::vector<std::string> want{"70 1 "};
        want.insert(want.end(), c.moves.begin(), c.moves.end());
        want.push_back("69 ");
        EXPECT_EQ(Bodies(), want);
        // The first protocol's setup used Sacc, but those requests were cleared, so every command
        // request must go to sacc3.
        for (const auto& r : gw.Requests())
            EXPECT_EQ(r.path, "/cgi-bin/sacc3.cgi");
    }
}

TEST_F(GatewayLiveTest, PtzSpeedAndRefusals)
{
    UseProtocol(0, false);
    // Speed 5 replaces the default 2 as the third field of the move body, as "89 0 5 " shows.
    server.SetPtzSpeed(5);
    EXPECT_TRUE(server.PtzControl(0, 0));
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"70 0 ", "89 0 5 ", "69 "}));

    gw.ClearRequests();
    // Command 22 is one past 21, the highest command the previous test accepts.
    EXPECT_FALSE(server.PtzControl(0, 22)) << "an unknown command moves nothing";
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"70 0 ", "69 "})) << "but the begin is always ended";

    gw.ClearRequests();
    // With four channels only 0 to 3 are valid, and channel 4 is rejected before any request is
    // sent.
    EXPECT_FALSE(server.PtzControl(4, 0)) << "beyond the channel count";
    EXPECT_TRUE(gw.Requests().empty());

    // Removing the reply to 70 makes the gateway refuse the begin. The end 69 is then not sent
    // either.
    gw.ClearReply(RpcCgi::Sacc3, 70);
    EXPECT_FALSE(server.PtzControl(0, 0));
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"70 0 "})) << "a refused begin sends nothing more";

    gw.SetReply(RpcCgi::Sacc3, 70, "");
    // Command 4 is a diagonal that moves with 89 and then 83. Refusing 89 stops before 83, yet the
    // end 69 still goes out.
    gw.ClearReply(RpcCgi::Sacc3, 89);
    gw.ClearRequests();
    EXPECT_FALSE(server.PtzControl(0, 4)) << "a refused move fails the command";
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"70 0 ", "89 0 5 ", "69 "})) << "the second half is not sent";
}

// Checks the single-request I/O, flag and video-state calls. Inputs are inverted: "on" sends 0,
// "off" sends 1, and a reply of 0 reads as 1. Outputs pass the value straight through. A flag
// reply of 9 sets the flag and reports a change. A video-state reply of 3 becomes the channel's
// stored state.
TEST_F(GatewayLiveTest, InputsOutputsFlagAndVideoState)
{
    struct Case {
        const char* what;
        std::function<bool(CCorvane30&)> call;
        std::string body;
    } cases[] = {
        {"input state", [](CCorvane30& s) { int v = -1; return s.GetIoPortState(2, &v, true) && v == 1; }, "35 2 "},
        {"output state", [](CCorvane30& s) { int v = -1; return s.GetIoPortState(3, &v, false) && v == 0; }, "153 3 "},
        {"input on", [](CCorvane30& s) { return s.SetIoPortState(1, true, true); }, "34 1 0 "},
        {"input off", [](CCorvane30& s) { return s.SetIoPortState(1, false, true); }, "34 1 1 "},
        {"output on", [](CCorvane30& s) { return s.SetIoPortState(0, true, false); }, "154 0 1 "},
        {"trigger", [](CCorvane30& s) { return s.TriggerOutput(3, true); }, "56 3 1 "},
        {"server flag", [](CCorvane30& s) { bool c = false; return s.QueryServerFlag(&c) && c && s.GetServerFlag(); },
         "155 "},
        {"video state", [](CCorvane30& s) { bool c = false; return s.QueryChannelVideoState(2, &c) && c &&
                                                                   s.GetVideoState(2) == 3; }, "31 2 "},
    };
    gw.SetReply(RpcCgi::Sacc3, 35, SimGateway::Int(0));   // an input reads 1 at rest
    gw.SetReply(RpcCgi::Sacc3, 153, SimGateway::Int(0));
    gw.SetReply(RpcCgi::Sacc3, 155, SimGateway::Int(9));
    gw.SetReply(RpcCgi::Sacc3, 31, SimGateway::Int(3));
    // Requests are cleared per case, so each call must produce exactly one request body.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gw.ClearRequests();
        EXPECT_TRUE(c.call(server));
        EXPECT_EQ(Bodies(), std::vector<std::string>{c.body});
    }
    gw.ClearRequests();
    int v = 0;
    // Port 4 lies beyond the four ports, and a null result pointer is refused. Neither reaches the
    // gateway, as the empty request list confirms.
    EXPECT_FALSE(server.GetIoPortState(4, &v, true)) << "four inputs";
    EXPECT_FALSE(server.GetIoPortState(0, nullptr, true));
    EXPECT_FALSE(server.TriggerOutput(4, true)) << "four outputs";
    EXPECT_TRUE(gw.Requests().empty());

    bool changed = true;
    // Channel 2 already holds 3 from the video-state case. Only channels 0, 1 and 3 move from 0 to
    // 3, and that is enough to report a change. The second call finds nothing new.
    EXPECT_TRUE(server.QueryVideoStates(&changed));
    EXPECT_TRUE(changed) << "channels 0, 1 and 3 changed from 0 to 3";
    EXPECT_TRUE(server.QueryVideoStates(&changed));
    EXPECT_FALSE(changed);
    // Without a reply to 31 the query fails. Channel 1 keeps the 3 stored by QueryVideoStates.
    gw.ClearReply(RpcCgi::Sacc3, 31);
    EXPECT_FALSE(server.QueryChannelVideoState(1, &changed));
    EXPECT_EQ(server.GetVideoState(1), 3u) << "a failed query keeps the value";
}

TEST_F(GatewayLiveTest, EventLogCountAndPage)
{
    gw.SetReply(RpcCgi::Sacc3, 64, SimGateway::Int(23));
    EXPECT_TRUE(server.QueryEventLogCount(2));
    EXPECT_EQ(server.GetEventLogCount(), 23);
    // The category is translated before sending (2 becomes 3), and a trailing 1 is appended.
    EXPECT_EQ(Bodies(), std::vector<std::string>{"64 3 1 "}) << "category 2 is code 3";
    EXPECT_FALSE(server.QueryEventLogCount(8));

    // Builds one log entry: two ints, a start time, an end time, then seven ints. With ch1 and ch3
    // set to 1 the channel mask reads 0x5, bits 0 and 2.
    auto entry = [](int y, int ch1, int ch3) {
        return SimGateway::Int(77) + SimGateway::Int(1) + SimGateway::Time(y, 5, 1, 10, 0, 5) +
               SimGateway::Time(y, 5, 1, 10, 1, 0) + SimGateway::Int(0) + SimGateway::Int(0) + SimGateway::Int(ch1) +
               SimGateway::Int(0) + SimGateway::Int(ch3) + SimGateway::Int(0) + SimGateway::Int(4);
    };
    // The reply holds a count of 2 followed by two entries. The second entry is dated 1970 and
    // names no channels.
    gw.SetReply(RpcCgi::Sacc3, 106, SimGateway::Int(2) + entry(2009, 1, 1) + entry(1970, 0, 0));
    gw.ClearRequests();
    ASSERT_TRUE(server.QueryEventLog(0, 0));
    // Category 0 is sent as -1, and page index 0 is sent as 1.
    EXPECT_EQ(Bodies(), std::vector<std::string>{"106 -1 1 "}) << "category 0 is code -1, pages from 1";
    ASSERT_EQ(server.GetEventLogSize(), 2);
    std::string text;
    EXPECT_TRUE(server.GetEventLogTimeText(0, &text));
    EXPECT_EQ(text, "2009/05/01 10:00:05");
    EXPECT_TRUE(server.GetEventLogEndTimeText(0, &text));
    EXPECT_EQ(text, "2009/05/01 10:01:00");
    // The 1970 entry's start shows "--" and its end shows an empty string, unlike the formatted
    // 2009 times.
    EXPECT_TRUE(server.GetEventLogTimeText(1, &text));
    EXPECT_EQ(text, "--");
    EXPECT_TRUE(server.GetEventLogEndTimeText(1, &text));
    EXPECT_EQ(text, "");
    uint32_t mask = 0;
    EXPECT_TRUE(server.GetEventLogChannels(0, &mask));
    EXPECT_EQ(mask, 0x5u);
    EXPECT_TRUE(server.GetEventLogText(0, &text));
    EXPECT_EQ(text, "");
    // Index 2 lies past the two entries of the stored page.
    EXPECT_FALSE(server.GetEventLogTimeText(2, &text)) << "beyond the page";

    // A page whose count claims more entries than the reply holds is refused.
    gw.SetReply(RpcCgi::Sacc3, 106, SimGateway::Int(1000000) + entry(2009, 1, 0));
    // The reply claims 1000000 entries but holds the bytes of only one. The query fails and drops
    // the page read before.
    EXPECT_FALSE(server.QueryEventLog(0, 1));
    EXPECT_EQ(server.GetEventLogSize(), 0) << "the old page is gone";
    // FreeEventLog on an already empty page leaves the size at 0.
    server.FreeEventLog();
    EXPECT_EQ(server.GetEventLogSize(), 0);
}

namespace {

// Fixture for the recorder kind. The simulator answers PTZ capability and value requests per
// channel from the Configure tables. Channels not listed answer 0.
class RecorderPtzTest : public SimRecorderTest {
protected:
    void Configure(simrecorder::Config& c) override
    {
        // Channel 0's caps are 1|2|4|16|64 = 87, and GetPtzCaps keeps 23, dropping bit 64. Channel
        // 1's 1|8 = 9 is kept whole. The values are served only to channels whose caps hold bit
        // 16.
        c.ptzCaps = {{0, 1 | 2 | 4 | 16 | 64}, {1, 1 | 8}};
        c.ptzValues = {{0, 42}, {1, 99}};
    }
    void SetUp() override
    {
        SimRecorderTest::SetUp();
        // m_host, m_port, m_user and m_pass come from SimRecorderTest and reach the simulated
        // recorder.
        server.SetAddress("", m_host, m_port, m_user, m_pass);
    }
    CTavrin11 server{4};
};

}  // namespace

TEST_F(RecorderPtzTest, InformationFromCommands16And15)
{
    EXPECT_EQ(server.m_dwPtzPeriod, 60000u) << "the recorder's PTZ poller runs every minute";
    bool changed = false;
    // The first query turns the unknown caps into 23, which counts as a change.
    ASSERT_TRUE(server.QueryChannelPtzInfo(0, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(server.GetPtzCaps(0), 23u) << "only bits 1, 2, 4, 8 and 16 count";
    EXPECT_EQ(server.GetPtzValue(0), 42u) << "bit 16 brings the value of command 15";
    ASSERT_TRUE(server.QueryChannelPtzInfo(1, &changed));
    EXPECT_EQ(server.GetPtzCaps(1), 9u);
    EXPECT_EQ(server.GetPtzValue(1), 0u) << "without bit 16 no value is asked";
    // Command 16 is asked for each queried channel, and command 15 only for channel 0, whose caps
    // include 16.
    EXPECT_EQ(m_sim->PtzRequests(),
              (std::vector<std::string>{"ch=0&command=16", "ch=0&command=15", "ch=1&command=16"}));
    // Identical answers on a repeated query report no change.
    ASSERT_TRUE(server.QueryChannelPtzInfo(0, &changed));
    EXPECT_FALSE(changed);
    EXPECT_FALSE(server.QueryChannelPtzInfo(4, &changed));

    EXPECT_TRUE(server.QueryPtzInfo(&changed));
    EXPECT_FALSE(changed) << "channels 2 and 3 answer 0, as they were";

    // With a wrong password the simulator refuses the request, and the cached caps stay.
    server.SetPassword("wrong");
    EXPECT_FALSE(server.QueryChannelPtzInfo(0, &changed));
    EXPECT_EQ(server.GetPtzCaps(0), 23u) << "a refused request keeps what was known";
}

// Plain commands pass through as command=N. Presets become command 12 with arg equal to the
// command minus 12, so 12 gives arg 0 and 21 gives arg 9. The gateway instead sends 169 with the
// command minus 11.
TEST_F(RecorderPtzTest, CommandsAndPresets)
{
    struct Case {
        int command;
        const char* query;
    } cases[] = {{0, "ch=2&command=0"}, {7, "ch=2&command=7"}, {11, "ch=2&command=11"},
                 {12, "ch=2&command=12&arg=0"}, {21, "ch=2&command=12&arg=9"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_TRUE(server.PtzControl(2, c.command));
        EXPECT_EQ(m_sim->PtzRequests().back(), c.query);
    }
    // The out-of-range command (22), the negative command and channel 4 must all fail without
    // adding a request.
    const size_t before = m_sim->PtzRequests().size();
    EXPECT_FALSE(server.PtzControl(2, 22));
    EXPECT_FALSE(server.PtzControl(2, -1));
    EXPECT_FALSE(server.PtzControl(4, 0));
    EXPECT_EQ(m_sim->PtzRequests().size(), before);
}

// On the recorder the live-state, I/O and event-log operations fail at once. The event-log getters
// report empty results, and the simulator sees no request at all. The page size still reports 10.
TEST_F(RecorderPtzTest, OtherLiveOperationsAreNotOffered)
{
    bool changed = false;
    int state = 0;
    std::string text;
    SYSTEMTIME st{};
    uint32_t mask = 0;
    EXPECT_FALSE(server.QueryChannelVideoState(0, &changed));
    EXPECT_FALSE(server.QueryVideoStates(&changed));
    EXPECT_FALSE(server.QueryServerFlag(&changed));
    EXPECT_FALSE(server.QueryEventState(&changed));
    EXPECT_FALSE(server.QueryIoState(&changed));
    EXPECT_FALSE(server.GetIoPortState(0, &state, true));
    EXPECT_FALSE(server.SetIoPortState(0, true, false));
    EXPECT_FALSE(server.TriggerOutput(0, true));
    EXPECT_FALSE(server.QueryEventLogCount(1));
    EXPECT_FALSE(server.QueryEventLog(1, 0));
    EXPECT_EQ(server.GetEventLogPageSize(), 10);
    EXPECT_EQ(server.GetEventLogCount(), 0);
    EXPECT_EQ(server.GetEventLogSize(), 0);
    EXPECT_FALSE(server.GetEventLogTime(0, &st));
    EXPECT_FALSE(server.GetEventLogTimeText(0, &text));
    EXPECT_FALSE(server.GetEventLogChannels(0, &mask));
    EXPECT_FALSE(server.HasExtendedPtz(0));
    EXPECT_EQ(m_sim->TotalRequests(), 0);
}

namespace {

// Builds the exact bytes of live frame i: a header from MakeFrameHeader followed by the payload
// "picture i". Only frame 0 passes true as the boolean argument. The fifth argument steps by 40
// per frame, and the header carries the payload length. Because the bytes are rebuilt
// deterministically, the test can compare the received frames byte for byte.
std::string LiveFrame(int i)
{
    const std::string payload = "picture " + std::to_string(i);
    std::vector<uint8_t> head = testrec::MakeFrameHeader("ZKD3", i == 0, 352, 240, 1241172000000 + i * 40, "Camera 1",
                                                uint32_t(payload.size()));
    return std::string(head.begin(), head.end()) + payload;
}

class RecorderLiveTest : public SimRecorderTest {
protected:
    void Configure(simrecorder::Config& c) override
    {
        for (int i = 0; i < 3; ++i)
            c.liveFrames.push_back(LiveFrame(i));
    }
};

}  // namespace

TEST_F(RecorderLiveTest, LiveSourceStreamsTheRecordersFrames)
{
    CTavrin11 server(4);
    server.SetAddress("", m_host, m_port, m_user, m_pass);
    // CreateLiveSource returns the base type. The dynamic_cast confirms the recorder's live source
    // and gives access to its timing fields.
    std::unique_ptr<CKDMediaSrc> src = server.CreateLiveSource(1);
    ASSERT_NE(src, nullptr);
    auto* live = dynamic_cast<CKDMediaSrcTavrinLive*>(src.get());
    ASSERT_NE(live, nullptr);
    live->m_nReadWaitMs = 2000;
    live->m_nIdlePauseMs = 100;
    // Connect returns 1 on success here and 0 on refusal below.
    ASSERT_EQ(live->Connect(), 1);
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<CKDFrame> f(live->ReadNextFrame(0, false));
        ASSERT_NE(f, nullptr);
        const std::string want = LiveFrame(i);
        // Each frame must carry the full header plus payload, so sizes are checked before
        // contents.
        ASSERT_EQ(f->GetDataSize(), want.size()) << "frame " << i;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(f->GetData()), want.size()), want);
    }
    live->Disconnect();
    // The stream is fetched through getstream.cgi, and the last request names channel 1, the
    // channel passed to CreateLiveSource.
    EXPECT_GE(m_sim->Count("getstream.cgi"), 1);
    EXPECT_NE(m_sim->LastTarget().find("getstream.cgi?ch=1"), std::string::npos);

    // A wrong login: the recorder refuses, and no picture ever arrives.
    server.SetPassword("wrong");
    std::unique_ptr<CKDMediaSrc> refused = server.CreateLiveSource(0);
    auto* r = dynamic_cast<CKDMediaSrcTavrinLive*>(refused.get());
    ASSERT_NE(r, nullptr);
    r->m_nReadWaitMs = 300;
    r->m_nIdlePauseMs = 100;
    // The refused login shows as 0 from Connect. ReadNextFrame still returns an empty frame
    // instead of null.
    EXPECT_EQ(r->Connect(), 0);
    std::unique_ptr<CKDFrame> f(r->ReadNextFrame(0, false));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetDataSize(), 0u) << "an empty frame keeps the producer going";
    r->Disconnect();
}

// The device-client operations of the three kinds, without any client.
TEST(DeviceClientOperations, AnswersOfTheThreeKindsWithoutClients)
{
    CGenericVideoServer base;
    base.SetChannelCount(4);
    CCorvane30 gateway(4);
    CTavrin11 recorder(4);
    // All three kinds are reached through CVideoServer pointers, so each case exercises the kind's
    // own override.
    CVideoServer* servers[3] = {&base, &gateway, &recorder};
    const SYSTEMTIME t{2009, 5, 0, 1, 10, 0, 0, 0};
    int window = 0;  // any address stands for a window here
    // Two NUL-terminated names plus the literal's own terminator make sizeof(names) 11.
    const char names[] = "dir\0a.kd3\0";

    struct Case {
        const char* what;
        std::function<int(CVideoServer&)> call;
        int base, gateway, recorder;
    } cases[] = {
        {"CreateClients without a window", [](CVideoServer& s) { return int(s.CreateClients(nullptr, true)); }, 0, 0, 0},
        {"DestroyClients", [](CVideoServer& s) { return int(s.DestroyClients()); }, 0, 0, 1},
        {"ShowChannelIn", [&](CVideoServer& s) { return int(s.ShowChannelIn(1, &window)); }, 0, 0, 0},
        {"ShowChannelInWindow", [&](CVideoServer& s) { return int(s.ShowChannelInWindow(1, &window)); }, 0, 0, 0},
        {"ArrangeChannels", [](CVideoServer& s) { return int(s.ArrangeChannels(true)); }, 0, 0, 0},
        {"ArrangeChannelsEx", [](CVideoServer& s) { return int(s.ArrangeChannelsEx(true, 0, 0, -1)); }, 0, 0, 0},
        {"SetChannelParent", [&](CVideoServer& s) { return int(s.SetChannelParent(1, &window)); }, 0, 0, 0},
        {"SetChannelParentWindow", [&](CVideoServer& s) { return int(s.SetChannelParentWindow(1, &window)); }, 0, 0, 0},
        {"SetViewOption", [](CVideoServer& s) { return int(s.SetViewOption(5)); }, 0, 0, 1},
        {"GetViewOption", [](CVideoServer& s) { return s.GetViewOption(); }, 0, 0, 5},
        {"CanShowChannelView", [](CVideoServer& s) { return int(s.CanShowChannelView(0, 1)); }, 0, 0, 0},
        {"CanEnableChannelView", [](CVideoServer& s) { return int(s.CanEnableChannelView(0, true)); }, 0, 0, 0},
        {"CanPlaceChannelView", [](CVideoServer& s) { return int(s.CanPlaceChannelView(0, 1, 1)); }, 0, 0, 0},
        {"HasDeviceInterface", [](CVideoServer& s) { return int(s.HasDeviceInterface()); }, 0, 1, 1},
        {"GetDeviceOption", [](CVideoServer& s) { return int(s.GetDeviceOption()); }, 1, 1, 0},
        {"GetClientState", [](CVideoServer& s) { return s.GetClientState(); }, 0, 0, 0},
        {"HasDeviceInterfaceEx", [](CVideoServer& s) { return int(s.HasDeviceInterfaceEx()); }, 0, 1, 1},
        {"ReapplyChannelWindows", [](CVideoServer& s) { return s.ReapplyChannelWindows(&s, 0); }, 0, 0, -1},
        {"GetChannelClientState", [](CVideoServer& s) { return s.GetChannelClientState(0); }, 0, 0, 0},
        {"GetLeadingClientSource", [](CVideoServer& s) { return s.GetLeadingClientSource(); }, 0, 0, 0},
        {"AreAllChannelsStopped", [](CVideoServer& s) { return int(s.AreAllChannelsStopped()); }, 0, 0, 1},
        {"PlayChannelRange", [&](CVideoServer& s) { return int(s.PlayChannelRange(0, &t, &t)); }, 0, 0, 0},
        {"PlayChannelRangeEx", [&](CVideoServer& s) { return int(s.PlayChannelRangeEx(0, &t, &t, 1)); }, 0, 0, 0},
        {"ExtendedQuery", [](CVideoServer& s) { return s.ExtendedQuery(1, 2, 3, 4, 5, 6); }, 0, 0, 0},
        {"ExtendedState", [](CVideoServer& s) { return s.ExtendedState(); }, 0, 0, 0},
        {"ExtendedCommand", [](CVideoServer& s) { return s.ExtendedCommand(1, 2); }, 0, 0, 0},
        {"SetActiveChannel", [](CVideoServer& s) { return s.SetActiveChannel(1); }, -1, 0, -1},
        {"HasPlaybackFiles", [](CVideoServer& s) { return int(s.HasPlaybackFiles(0)); }, 0, 0, 0},
        {"IsPlaybackFileLoaded", [](CVideoServer& s) { return int(s.IsPlaybackFileLoaded(0, "x.kd3")); }, 0, 0, 0},
        {"AddPlaybackFiles",
         [&](CVideoServer& s) { return int(s.AddPlaybackFiles(0, names, int(sizeof(names)))); }, 0, 0, 0},
        {"PlayChannel", [](CVideoServer& s) { return int(s.PlayChannel(0)); }, 0, 0, 0},
        {"PauseChannel", [](CVideoServer& s) { return int(s.PauseChannel(0)); }, 0, 0, 0},
        {"StopChannel", [](CVideoServer& s) { return int(s.StopChannel(0)); }, 0, 0, 0},
        {"StepChannel", [](CVideoServer& s) { return int(s.StepChannel(0)); }, 0, 0, 0},
        {"IsChannelPlaying", [](CVideoServer& s) { return int(s.IsChannelPlaying(0)); }, 0, 0, 0},
        {"SetChannelSpeed", [](CVideoServer& s) { return int(s.SetChannelSpeed(0, 2.0)); }, 0, 0, 0},
        {"SaveChannelVideo", [](CVideoServer& s) { return int(s.SaveChannelVideo(0, "/tmp/x.kd3")); }, 0, 0, 0},
        {"SnapshotChannel", [](CVideoServer& s) { return int(s.SnapshotChannel(0)); }, 0, 0, 0},
        {"IsChannelRecording", [](CVideoServer& s) { return int(s.IsChannelRecording(0)); }, 0, 0, 0},
        {"SetChannelRecording", [](CVideoServer& s) { return int(s.SetChannelRecording(0, true)); }, 0, 0, 0},
        {"IsChannelEnabled", [](CVideoServer& s) { return int(s.IsChannelEnabled(0)); }, 1, 1, 0},
        {"CreateLiveSource of a missing channel",
         [](CVideoServer& s) { return int(s.CreateLiveSource(4) != nullptr); }, 0, 0, 0},
        {"CreateLiveSource", [](CVideoServer& s) { return int(s.CreateLiveSource(0) != nullptr); }, 0, 0, 1},
    };
    // Cases run in table order on the same three objects, so state carries between them. The
    // recorder's GetViewOption answers 5 only because SetViewOption(5) ran earlier, and its
    // channel-1 window comes from the earlier window cases.
    for (const Case& c : cases) {
        const int want[3] = {c.base, c.gateway, c.recorder};
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(c.call(*servers[k]), want[k]) << c.what << " on " << (k == 0 ? "base" : k == 1 ? "gateway" : "recorder");
    }
    EXPECT_EQ(gateway.ExtraQuery(), 0);
    EXPECT_EQ(gateway.ExtraCommand(3), 0);
    EXPECT_EQ(gateway.ExtraState(), 0);
    // An earlier case passed &window for channel 1. The recorder kept it, while the gateway keeps
    // none.
    EXPECT_EQ(recorder.GetChannelWindow(1), &window) << "the recorder records a channel's window";
    EXPECT_EQ(gateway.GetChannelWindow(1), nullptr);
}

// The cases show the rule. Version 2 with a minor above 2 passes whatever the build word. Version
// 2.2 needs a build of at least 2907, read from its first four digits. A missing build word, major
// 1 or minor 1 fails. Words may be separated by several blanks.
TEST(GatewayFirmware, CheckFirmwareVersion)
{
    struct Case {
        const char* firmware;
        bool ok;
    } cases[] = {
        {"2.3 build 0001", true},        // minor above 2
        {"2.2 Rev 2907", true},          // minor 2, build 2907
        {"2.2 Rev 29071231", true},      // only the first four digits count
        {"2.2 Rev 2906", false},
        {"2.2", false},                  // no build word
        {"1.9 Rev 9999", false},         // major 1
        {"3.1 Rev 9999", false},         // minor 1
        {"", false},
        {"  2.5   x  y", true},          // blanks between words
    };
    for (const Case& c : cases)
        EXPECT_EQ(CCorvane30::CheckFirmwareVersion(c.firmware), c.ok) << '"' << c.firmware << '"';
    // The instance form checks the stored firmware string: 2.2 with build 3001 is at least 2907.
    CCorvane30 s(4);
    s.SetFirmwareVersion("2.2 Rev 3001");
    EXPECT_TRUE(s.CheckFirmwareVersion());
}

TEST(GatewayWalk, LocalRecordFolders)
{
    // The process id in the folder name keeps parallel runs from sharing files.
    const std::string root = testrec::TempDir() + "/gwwalk-" + std::to_string(getpid());
    const std::string day = root + "/channel2/2009-05-01/";
    std::filesystem::create_directories(day);
    for (const char* t : {"09-50-00", "10-10-00", "10-40-00"})
        std::ofstream(day + "2009-05-01_" + t + ".kd3") << "x";
    CCorvane30 s(4);
    // SYSTEMTIME fields are year, month, weekday, day, hour, minute, second and milliseconds,
    // giving the range 10:00 to 10:30 on 2009-05-01.
    const SYSTEMTIME a{2009, 5, 0, 1, 10, 0, 0, 0}, b{2009, 5, 0, 1, 10, 30, 0, 0};
    std::vector<FoundFile> files;
    // Channel 1 is read from the folder "channel2". Of the three files, 10:10 lies inside the
    // range and 10:40 after it. 09:50 is the last file started before 10:00, and it comes last as
    // the start file.
    ASSERT_TRUE(s.ScanLocalRecordingFiles(root, 1, a, b, files));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].path, day + "2009-05-01_10-10-00.kd3");
    EXPECT_EQ(files[1].path, day + "2009-05-01_09-50-00.kd3") << "the start file";
    // Channel 4 is beyond the four channels, so the scan fails.
    EXPECT_FALSE(s.ScanLocalRecordingFiles(root, 4, a, b, files)) << "beyond the channel count";
    std::filesystem::remove_all(root);
}
