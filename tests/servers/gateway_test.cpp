/*
 * Tests CCorvane30 and CGenericVideoServer against an in-process SimGateway over loopback. The
 * GatewayTest fixture starts the gateway, loads its default tables and points a CCorvane30 built
 * with 4 at it with the admin/secret login. Each test then replaces single procedure replies with
 * SetReply, or makes calls stall, fail or close with SetStall, SetStallAt, SetForcedStatus and
 * SetCut. It checks both the server's state and the requests the gateway logged. FakeTarget stands
 * in for the player and records the FTP sources and file paths that QueryPlaybackFiles hands it,
 * while the verification tests run the server's background probe and follow it through atomics and
 * polling.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/core/abortflag.h"
#include "servers/corvane30.h"
#include "tests/support/simgateway/simgateway.h"

namespace {

// Records what a player would be given.
struct FakeTarget : IPlaybackTarget {
    // Holds one GetFtpSource call's arguments, copied into std::string so they outlive the
    // caller's buffers; the trailing bool is not kept.
    struct Source {
        std::string host, folder, user, password;
        int port = 0;
    };
    // Every GetFtpSource call appends here, so a test can count sources as well as read them;
    // paths gets every AddFtpFile path in call order, whichever stream it came with.
    std::vector<Source> sources;
    std::vector<std::string> paths;
    // Offers no file list object, so the tests below go through the FTP source route only.
    CKDFileList* GetFileList() override { return nullptr; }
    CKDFtpStream* GetFtpSource(const char* host, const char* folder, const char* user, const char* password,
                               int port, bool) override
    {
        sources.push_back({host, folder, user, password, port});
        // The returned handle is only a non-null token: AddFtpFile ignores which stream it gets
        // and nothing here dereferences it.
        return reinterpret_cast<CKDFtpStream*>(&sources);
    }
    bool AddFtpFile(CKDFtpStream*, const char* path) override
    {
        paths.push_back(path);
        // Every path is accepted, so a failed playback query in these tests comes from the server
        // side, never from the target.
        return true;
    }
};

// Builds a storage reply in field order: kind, host, two empty strings, user, password, port. The
// tests pass kind 6 with a plain user and a password Base64-encoded twice, and kind 1 with both
// encoded once.
std::string StorageReply(int kind, const std::string& host, const std::string& user, const std::string& pw,
                         int port)
{
    return SimGateway::Int(kind) + SimGateway::Str(host) + SimGateway::Str("") + SimGateway::Str("") +
           SimGateway::Str(user) + SimGateway::Str(pw) + SimGateway::Int(port);
}

// The count comes first, then each name with the same time, so {"a.kd3"} gives Int(1) +
// Str("a.kd3") + Time(2009-05-01 10:00:00).
std::string FileListReply(const std::vector<std::string>& names)
{
    std::string r = SimGateway::Int(int(names.size()));
    for (const auto& n : names)
        r += SimGateway::Str(n) + SimGateway::Time(2009, 5, 1, 10, 0, 0);
    return r;
}

// Each test gets a fresh gateway and server; SetUp stops the test at once if the gateway cannot
// start, before any server call.
class GatewayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gw.Start());
        gw.LoadDefaultTables();
        // Points the server at the gateway's own port with the admin/secret login, which the
        // default tables accept; the first argument stays empty.
        server.SetAddress("", "127.0.0.1", gw.Port(), "admin", "secret");
    }

    SimGateway gw;
    CCorvane30 server{4};
    // SYSTEMTIME order is year, month, day of week, day, hour, minute, second, milliseconds, so
    // the window is 2009-05-01 10:00:00 to 10:30:00.
    SYSTEMTIME from{2009, 5, 0, 1, 10, 0, 0, 0};
    SYSTEMTIME to{2009, 5, 0, 1, 10, 30, 0, 0};
};

}  // namespace

TEST_F(GatewayTest, LoginNameChannelsAndRights)
{
    bool changed = false;
    // UpdateConnectionState returns true even when the login fails (see RefusedAndUnreachable);
    // the outcome is read from GetAuthoState, and changed reports that stored values moved.
    ASSERT_TRUE(server.UpdateConnectionState(&changed));
    EXPECT_EQ(server.GetAuthoState(), AUTHO_ACCEPTED);
    EXPECT_TRUE(changed);
    EXPECT_EQ(server.GetHostName(), "GW-1");
    EXPECT_EQ(server.GetModelName(), "CV-30");

    ASSERT_TRUE(server.QueryChannelNames(&changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(server.GetChannelName(3), "Gate 4");
    // The same names a second time leave changed false, so a caller can skip updating.
    ASSERT_TRUE(server.QueryChannelNames(&changed));
    EXPECT_FALSE(changed);

    // "1111101010": live 1-4, playback only on channels 1 and 3, PTZ yes, I/O no.
    ASSERT_TRUE(server.QueryAccessRights(&changed));
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_TRUE(server.GetLiveRight(ch));
    EXPECT_TRUE(server.GetPlaybackRight(0));
    EXPECT_FALSE(server.GetPlaybackRight(1));
    EXPECT_TRUE(server.GetPlaybackRight(2));
    EXPECT_TRUE(server.GetPtzRight());
    EXPECT_FALSE(server.GetIoRight());

    // A short text changes only what it covers.
    gw.SetReply(RpcCgi::Sacc3, 118, SimGateway::Str("00") + " ");
    // Only the first two flags are replaced: live 0 and 1 turn off, while live 2 and the PTZ right
    // keep what the full text above gave them.
    ASSERT_TRUE(server.QueryAccessRights(&changed));
    EXPECT_FALSE(server.GetLiveRight(0));
    EXPECT_FALSE(server.GetLiveRight(1));
    EXPECT_TRUE(server.GetLiveRight(2));
    EXPECT_TRUE(server.GetPtzRight());
}

TEST_F(GatewayTest, RefusedAndUnreachable)
{
    server.SetPassword("wrong");
    ASSERT_TRUE(server.UpdateConnectionState(nullptr));
    EXPECT_EQ(server.GetAuthoState(), AUTHO_REFUSED);
    // After a refused login the other queries fail instead of running without one.
    EXPECT_FALSE(server.QueryChannelNames(nullptr));
    EXPECT_FALSE(server.QueryAccessRights(nullptr));
    gw.Stop();
    // Three outcomes of the same call: the wrong password gives refused, a stopped gateway not
    // reached, an empty address unknown.
    ASSERT_TRUE(server.UpdateConnectionState(nullptr));
    EXPECT_EQ(server.GetAuthoState(), AUTHO_NOT_REACHED);
    server.SetIPAddress("");
    ASSERT_TRUE(server.UpdateConnectionState(nullptr));
    EXPECT_EQ(server.GetAuthoState(), AUTHO_UNKNOWN);
}

// A gateway that stops answering: the login ends at its first call left
// unanswered, as not reached (never as a refused login), and says so.
TEST_F(GatewayTest, ALoginEndsAtTheFirstCallLeftUnanswered)
{
    // The budget scope covers every case below and ends with the test.
    const RpcBudgetScope budget(300);
    struct Case {
        const char* what;
        int stallAt;  // -1: every call
        int state;
        std::vector<int> asked;
    };
    // Procedure 98 comes first. Stalling every call ends the login there, stalling 42 ends it at
    // the second request, and 1000 matches no procedure, so the login runs through having asked
    // only 98 and 42.
    const Case cases[] = {
        {"the login check", -1, AUTHO_NOT_REACHED, {98}},
        {"the server information", 42, AUTHO_NOT_REACHED, {98, 42}},
        {"answered throughout", 1000, AUTHO_ACCEPTED, {98, 42}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both stall settings are set in each case, so nothing carries over from the case before.
        gw.SetStall(c.stallAt < 0);
        gw.SetStallAt(c.stallAt);
        // Cleared so that asked holds only this case's requests.
        gw.ClearRequests();
        ASSERT_TRUE(server.UpdateConnectionState(nullptr));
        EXPECT_EQ(server.GetAuthoState(), c.state);
        // The unanswered flag follows the outcome: true for both not-reached cases, false once
        // accepted.
        EXPECT_EQ(server.IsLastQueryUnanswered(), c.state != AUTHO_ACCEPTED);
        std::vector<int> asked;
        for (const SimGateway::Request& r : gw.Requests())
            asked.push_back(r.procedure);
        EXPECT_EQ(asked, c.asked);
    }
    // A refused login and a gateway that closes without a word answered.
    gw.SetStallAt(-1);
    // A cut connection fails the login but is not counted as unanswered, and neither is the
    // refused password that follows.
    gw.SetCut(true);
    ASSERT_TRUE(server.UpdateConnectionState(nullptr));
    EXPECT_FALSE(server.IsLastQueryUnanswered());
    gw.SetCut(false);
    server.SetPassword("wrong");
    ASSERT_TRUE(server.UpdateConnectionState(nullptr));
    EXPECT_EQ(server.GetAuthoState(), AUTHO_REFUSED);
    EXPECT_FALSE(server.IsLastQueryUnanswered());
}

// The login's steps and the playback-file query note a call left unanswered
// as no answer; a failure the gateway answered is not, and the channel
// names stop at the first channel left unanswered.
TEST_F(GatewayTest, QueriesThatGetNoAnswerSaySo)
{
    const RpcBudgetScope budget(300);
    FakeTarget target;
    struct Case {
        const char* what;
        int stallAt;
        std::function<bool()> query;
        int asked;  // requests of the stalled procedure
    };
    // Each case stalls one procedure and runs its query three times: stalled, answered with status
    // 500, answered normally. asked is 1 throughout, so a stalled call is sent once and not
    // repeated.
    const Case cases[] = {
        {"name and version", 42, [&] { return server.QueryServerNameAndVersion(nullptr); }, 1},
        {"rights", 118, [&] { return server.QueryAccessRights(nullptr); }, 1},
        {"channel names", 40, [&] { return server.QueryChannelNames(nullptr); }, 1},
        {"recording check", 24, [&] { return server.QueryPlaybackFiles(&target, 0, &from, &to, 0); }, 1},
        {"recording source", 138, [&] { return server.QueryPlaybackFiles(&target, 0, &from, &to, 0); }, 1},
        {"source folder", 146, [&] { return server.QueryPlaybackFiles(&target, 0, &from, &to, 0); }, 1},
        {"storage", 119, [&] { return server.QueryPlaybackFiles(&target, 0, &from, &to, 0); }, 1},
        {"file list", 25, [&] { return server.QueryPlaybackFiles(&target, 0, &from, &to, 0); }, 1},
    };
    // Storage and file-list replies are set before the loop so that the third, fully answered run
    // of each playback case can succeed.
    gw.SetReply(RpcCgi::Sacc3, 119, StorageReply(6, "127.0.0.1", "u", RpcBase64Encode(RpcBase64Encode("p")), 21));
    gw.SetReply(RpcCgi::RpcCgi, 25, FileListReply({"a.kd3"}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gw.SetStallAt(c.stallAt);
        gw.ClearRequests();
        EXPECT_FALSE(c.query());
        EXPECT_TRUE(server.IsLastQueryUnanswered()) << server.GetLastQueryError();
        EXPECT_EQ(gw.CountRequests(c.stallAt), c.asked);
        // The same failure answered (an error status) is no silence.
        gw.SetStallAt(-1);
        // Status 500 makes the gateway answer with an error: the query still fails, but the
        // unanswered flag stays false; GetLastQueryError is printed if a check fails.
        gw.SetForcedStatus(500);
        EXPECT_FALSE(c.query());
        EXPECT_FALSE(server.IsLastQueryUnanswered()) << server.GetLastQueryError();
        gw.SetForcedStatus(0);
        // And answered in full, nothing of the silence is left.
        EXPECT_TRUE(c.query());
        EXPECT_FALSE(server.IsLastQueryUnanswered());
    }
}

TEST_F(GatewayTest, PlaybackFilesWithEncodedStorageCredentials)
{
    // Kind 6: the user name comes plain and the password Base64 twice.
    gw.SetReply(RpcCgi::Sacc3, 119,
                StorageReply(6, "127.0.0.1", "ftpuser", RpcBase64Encode(RpcBase64Encode("ftppw")), 2121));
    gw.SetReply(RpcCgi::RpcCgi, 25, FileListReply({"a.kd3", "sub\\b.kd3"}));
    FakeTarget target;
    // Channel 1 here lands in channel2 in the paths, and the backslash in sub\\b.kd3 becomes a
    // slash.
    ASSERT_TRUE(server.QueryPlaybackFiles(&target, 1, &from, &to, TN_RECORDING_ALL));
    // One source for both files: both paths go to the same stream.
    ASSERT_EQ(target.sources.size(), 1u);
    EXPECT_EQ(target.sources[0].host, "127.0.0.1");
    EXPECT_EQ(target.sources[0].user, "ftpuser");
    // ftppw only comes out after the password is decoded twice.
    EXPECT_EQ(target.sources[0].password, "ftppw");
    EXPECT_EQ(target.sources[0].port, 2121);
    EXPECT_EQ(target.paths, (std::vector<std::string>{"/recA/channel2/a.kd3", "/recA/channel2/sub/b.kd3"}));
    // With kind 6 and the gateway's own host, procedure 141 is never asked.
    EXPECT_EQ(gw.CountRequests(141), 0);
    auto reqs = gw.Requests();
    // The last request is the file list: procedure 25, channel 1, then both window times as
    // space-separated numbers.
    EXPECT_EQ(reqs.back().body, "25 1 2009 5 1 10 0 0 0 2009 5 1 10 30 0 0 ");
}

TEST_F(GatewayTest, AnotherSourceHostMeansTheGatewayServesTheFiles)
{
    // The storage host is not the gateway. The server asks 141 (body "141 7 ") and hands the
    // target the gateway's address with 141's port 21, with user and password from 119 decoded
    // from their single Base64 encoding.
    gw.SetReply(RpcCgi::Sacc3, 119, StorageReply(1, "10.9.9.9", RpcBase64Encode("u"), RpcBase64Encode("p"), 2121));
    gw.SetReply(RpcCgi::Sacc3, 141, StorageReply(1, "10.8.8.8", "", "", 21));
    gw.SetReply(RpcCgi::RpcCgi, 25, FileListReply({"a.kd3"}));
    FakeTarget target;
    ASSERT_TRUE(server.QueryPlaybackFiles(&target, 0, &from, &to, 0));
    ASSERT_EQ(target.sources.size(), 1u);
    EXPECT_EQ(target.sources[0].host, "127.0.0.1");
    EXPECT_EQ(target.sources[0].port, 21);
    EXPECT_EQ(target.sources[0].user, "u");
    EXPECT_EQ(target.sources[0].password, "p");
    EXPECT_EQ(gw.Requests()[gw.Requests().size() - 1].body, "141 7 ");
}

TEST_F(GatewayTest, NoRecordingsIsNotAFailure)
{
    // A count of 0 from procedure 24 ends the query with success and no source; a request log of
    // size 1 shows nothing else was asked.
    gw.SetReply(RpcCgi::Sacc3, 24, SimGateway::Int(0));
    FakeTarget target;
    EXPECT_TRUE(server.QueryPlaybackFiles(&target, 0, &from, &to, 0));
    EXPECT_TRUE(target.paths.empty());
    EXPECT_EQ(gw.Requests().size(), 1u) << "nothing is asked after a 0";

    // Without a reply for 24 the same query fails and leaves an error text.
    gw.ClearReply(RpcCgi::Sacc3, 24);
    EXPECT_FALSE(server.QueryPlaybackFiles(&target, 0, &from, &to, 0));
    EXPECT_FALSE(server.GetLastQueryError().empty());
}

// MakeGatewayFtpPath joins folder, channelN (the index plus one) and the name, turning backslashes
// into slashes. It returns false for a parent reference in the name, a folder of "..", and CR or
// LF in either part; "a..b" shows that dots inside a name are kept.
TEST(GatewayNames, FtpPathsAndRefusals)
{
    struct Case {
        const char* folder;
        int ch;
        const char* name;
        const char* path;  // NULL: refused
    } cases[] = {
        {"recA", 1, "a.kd3", "/recA/channel2/a.kd3"},
        {"", 1, "a.kd3", "/channel2/a.kd3"},
        {"recA", 1, "sub\\a.kd3", "/recA/channel2/sub/a.kd3"},
        {"recA", 0, "..\\..\\etc\\passwd", nullptr},
        {"..", 0, "a.kd3", nullptr},
        {"recA", 0, "a.kd3\r\nDELE x", nullptr},
        {"rec\nA", 0, "a.kd3", nullptr},
        {"recA", 0, "a..b.kd3", "/recA/channel1/a..b.kd3"},
    };
    for (const Case& c : cases) {
        std::string out;
        bool ok = MakeGatewayFtpPath(c.folder, c.ch, c.name, &out);
        EXPECT_EQ(ok, c.path != nullptr) << c.name;
        if (ok) {
            EXPECT_EQ(out, c.path);
        }
    }
    // Built with length 3 so the embedded NUL reaches IsSafeGatewayName; a C string would end at
    // "a".
    EXPECT_FALSE(IsSafeGatewayName(std::string("a\0b", 3)));
}

TEST_F(GatewayTest, UnsafeStorageIsRefused)
{
    // A CR LF in the storage user name refuses the whole query before any FTP source is created.
    gw.SetReply(RpcCgi::Sacc3, 119, StorageReply(6, "127.0.0.1", "u\r\nQUIT", RpcBase64Encode(RpcBase64Encode("p")), 21));
    gw.SetReply(RpcCgi::RpcCgi, 25, FileListReply({"a.kd3"}));
    FakeTarget target;
    EXPECT_FALSE(server.QueryPlaybackFiles(&target, 0, &from, &to, 0));
    EXPECT_TRUE(target.sources.empty());
}

TEST_F(GatewayTest, FtpUrlOnlyWhenTheServiceAnswers6)
{
    std::string url = "untouched";
    // With the default tables the URL is the login user at the gateway's address, with no port.
    ASSERT_TRUE(server.GetFtpUrl(&url));
    EXPECT_EQ(url, "ftp://admin@127.0.0.1");
    gw.SetReply(RpcCgi::Sacc3, 156, SimGateway::Int(5));
    url = "untouched";
    // Any answer but 6 from procedure 156 fails and leaves the output string as it was.
    EXPECT_FALSE(server.GetFtpUrl(&url));
    EXPECT_EQ(url, "untouched");
}

TEST(Identification, UnknownServerFoundAsGateway)
{
    // A CGenericVideoServer with no type set; VerifyServerOnce probes once, and the gateway's
    // answers settle its type and counts.
    SimGateway gw;
    ASSERT_TRUE(gw.Start());
    gw.LoadDefaultTables();
    CGenericVideoServer server;
    server.SetAddress("", "127.0.0.1", gw.Port(), "admin", "secret");
    EXPECT_EQ(VerifyServerOnce(&server), AUTHO_ACCEPTED);
    EXPECT_EQ(server.GetProbedType(), SERVER_KIND_GATEWAY);
    EXPECT_EQ(server.GetChannelCount(), 4);
    EXPECT_EQ(server.GetInputCount(), 4);
    EXPECT_EQ(gw.CountRequests(98), 1) << "the first gateway probe answered";

    // CopySettingsTo carries the address and the channel count of 4 into a CCorvane30 built with
    // 1; a null target returns false.
    CCorvane30 copy(1);
    ASSERT_TRUE(server.CopySettingsTo(&copy));
    EXPECT_EQ(copy.GetIPAddress(), "127.0.0.1");
    EXPECT_EQ(copy.GetChannelCount(), 4);
    EXPECT_FALSE(server.CopySettingsTo(nullptr));
}

TEST(Verification, ReportsByIdAndStopsWithoutAReport)
{
    SimGateway gw;
    ASSERT_TRUE(gw.Start());
    gw.LoadDefaultTables();
    CCorvane30 server(4);
    server.SetServerType(SERVER_KIND_GATEWAY);
    server.SetServerId(42);
    server.SetAddress("", "127.0.0.1", gw.Port(), "admin", "secret");
    // The callback runs on the verification thread, so everything it writes is atomic and read
    // from the test thread.
    std::atomic<int> reports{0}, lastId{-1}, lastState{-1};
    server.StartVerification([&](int id, int state) {
        lastId = id;
        lastState = state;
        ++reports;
    });
    // The run event starts signalled: a second probe follows the first.
    for (int i = 0; i < 1500 && reports < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(reports.load(), 2);
    EXPECT_EQ(lastId.load(), 42);
    EXPECT_EQ(lastState.load(), AUTHO_ACCEPTED);

    // A stalled probe: StopThreads ends it within a wait slice, no report.
    gw.SetStall(true);
    int before = reports;
    // RearmVerification starts another probe, which the stalled gateway holds; the 700 ms sleep
    // gives it time to reach the gateway before the stop.
    server.RearmVerification();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // The gateway holds the probe until the test lets go: a stop that waited
    // for it would not return (or only after the call's 30 s). Within a wait
    // round, with ample room for a loaded machine.
    auto t0 = std::chrono::steady_clock::now();
    // StopThreads must return within 2 s, with no report for the held probe and the abort flag
    // set.
    server.StopThreads();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));
    EXPECT_EQ(reports.load(), before);
    EXPECT_TRUE(server.IsAborted());
}

TEST(Verification, RefusedLoginBacksOff)
{
    SimGateway gw;
    ASSERT_TRUE(gw.Start());
    gw.LoadDefaultTables();
    CCorvane30 server(4);
    server.SetServerType(SERVER_KIND_GATEWAY);
    server.SetAddress("", "127.0.0.1", gw.Port(), "admin", "wrong");
    std::atomic<int> reports{0};
    const auto t0 = std::chrono::steady_clock::now();
    server.StartVerification([&](int, int state) {
        // Every report must be a refusal, since the password stays wrong throughout.
        EXPECT_EQ(state, AUTHO_REFUSED);
        ++reports;
    });
    // Re-armed after every report as the dialogs do: delays 500, 1000, 2000,
    // 4000 ms ... The third report comes 1.5 s after the first at the
    // soonest, and however late the reports are looked at, no more have come
    // than the delays let through. The time is taken before the first login
    // and after the count, so a slow machine only makes it longer.
    while (reports < 3 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30)) {
        server.RearmVerification();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int n = reports.load();
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    server.StopThreads();
    ASSERT_GE(n, 3) << "a refused login is asked again";
    EXPECT_GE(ms, 1500 - 10) << "not one login every 500 ms";  // 10 ms: the waits are timed in whole ms
    // most counts the reports the delays allow within ms: one at the start plus one per point 500,
    // 1500, 3500 and so on, up to ms + 10. For ms = 1600: at 500 most becomes 2, at 1500 it
    // becomes 3, and at 3500 the loop stops, so at most 3.
    int most = 1;
    for (long long at = 500, delay = 500; at <= ms + 10; delay *= 2, at += delay)
        ++most;
    EXPECT_LE(n, most) << "in " << ms << " ms";
}

TEST(GatewayLive, PtzInformationOfAChannel)
{
    SimGateway gw;
    ASSERT_TRUE(gw.Start());
    gw.LoadDefaultTables();
    CCorvane30 s(4);
    s.SetAddress("", "127.0.0.1", gw.Port(), "admin", "secret");
    // extended is the answer to 326 and chooses where the record comes from: 97 on Sacc when 0,
    // 328 on Sacc3 when 1. flag and value answer 200 and 168, and caps and ptzValue are what
    // channel 2 must read back.
    struct Case {
        const char* what;
        int extended;
        std::string record;
        int flag, value;
        uint32_t caps, ptzValue;
    } cases[] = {
        {"plain record, flag and value", 0, SimGateway::Int(0) + SimGateway::Int(1) + SimGateway::Int(4), 1, 5,
         31, 5},
        {"no flag, no value", 0, SimGateway::Int(0) + SimGateway::Int(1) + SimGateway::Int(4), 0, 0, 7, 0},
        {"a channel without PTZ", 0, SimGateway::Int(1) + SimGateway::Int(1) + SimGateway::Int(4), 1, 5, 0, 0},
        {"extended record", 1,
         SimGateway::Int(0) + SimGateway::Int(2) + SimGateway::Int(0) + SimGateway::Int(0) + SimGateway::Int(9), 1, 0,
         15, 0},
    };
    // The cases run in order on one server; the last leaves caps 15, which the checks after the
    // loop rely on.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gw.SetReply(RpcCgi::Sacc3, 326, SimGateway::Int(c.extended));
        gw.SetReply(c.extended ? RpcCgi::Sacc3 : RpcCgi::Sacc, c.extended ? 328 : 97, c.record);
        gw.SetReply(RpcCgi::Sacc3, 200, SimGateway::Int(c.flag));
        gw.SetReply(RpcCgi::Sacc3, 168, SimGateway::Int(c.value));
        bool changed = false;
        ASSERT_TRUE(s.QueryChannelPtzInfo(2, &changed));
        EXPECT_EQ(s.GetPtzCaps(2), c.caps);
        EXPECT_EQ(s.GetPtzValue(2), c.ptzValue);
    }
    // changed starts true, so a false result shows the call cleared it.
    bool changed = true;
    ASSERT_TRUE(s.QueryChannelPtzInfo(2, &changed));
    EXPECT_FALSE(changed) << "the same answer twice";
    // Index 4 lies past the four channels and fails.
    EXPECT_FALSE(s.QueryChannelPtzInfo(4, &changed)) << "beyond the channel count";
    // With the extended record unanswered, the query fails and caps keep the 15 from the last
    // case.
    gw.ClearReply(RpcCgi::Sacc3, 328);
    EXPECT_FALSE(s.QueryChannelPtzInfo(2, &changed)) << "an unanswered request is a failure";
    EXPECT_EQ(s.GetPtzCaps(2), 15u) << "and changes nothing";
}
