/*
 * Tests of whole RPC calls against SimGateway, an HTTP gateway simulator listening on a local
 * port. Each fixture instance points the settings store at a private temporary directory, starts
 * the simulator with its default tables, and builds the connection string for admin/secret. The
 * tests then check the exact bytes of requests, which CGI each procedure goes to, the status codes
 * the transport returns for refused, unauthorised, cut, stalled and empty replies, the abort flag,
 * and RpcLastCallUnanswered. The simulator's recorded requests are the evidence the tests read
 * back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <netinet/in.h>
#include <thread>
#include <unistd.h>

#include "platform/core/abortflag.h"
#include "platform/settings/settings.h"
#include "servers/rpc.h"
#include "servers/rpcproc.h"
#include "tests/support/simgateway/simgateway.h"

namespace {

class RpcCallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A settings store of the test's own: a setting one test writes
        // (the cookie) never reaches another test that runs beside it.
        const char* tmp = std::getenv("NORVALE_TEST_TMP");
        // mkdtemp replaces the trailing XXXXXX in place, so tmpl is the created directory once it
        // returns.
        std::string tmpl = std::string(tmp ? tmp : "/tmp") + "/rpccall-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
        // Any existing NORVALE_SETTINGS_DIR is saved so that TearDown can put it back exactly,
        // whether it was set or not.
        const char* old = std::getenv("NORVALE_SETTINGS_DIR");
        m_hadOld = old != nullptr;
        m_old = old ? old : "";
        setenv("NORVALE_SETTINGS_DIR", m_dir.c_str(), 1);
        // ResetStores is called after setenv so that the stores are reopened in the new directory
        // and not in the one cached earlier.
        Settings::ResetStores();
        ASSERT_TRUE(gw.Start());
        gw.LoadDefaultTables();
        ASSERT_TRUE(MakeRpcConnectionString(conn, "127.0.0.1", gw.Port(), "admin", "secret"));
    }

    void TearDown() override
    {
        // The stores are reset before the directory is removed and the environment restored, so
        // nothing cached refers to the deleted path.
        Settings::ResetStores();
        if (m_hadOld)
            setenv("NORVALE_SETTINGS_DIR", m_old.c_str(), 1);
        else
            unsetenv("NORVALE_SETTINGS_DIR");
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    std::string m_dir, m_old;
    bool m_hadOld = false;
    SimGateway gw;
    char conn[RPC_CONNECTION_MAX + 1] = {};
    // A zero flag lets calls run; SetAbortFlag raises it to end a wait.
    int abortFlag = 0;
};

// A port on which nothing listens.
int RefusedPort()
{
    // Binding to port 0 makes the system choose a free loopback port, and getsockname reports
    // which one; the socket never listens and is closed, so connecting to that port is refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

}  // namespace

TEST_F(RpcCallTest, LoginProbeSendsTheExactRequest)
{
    // 1 means reached and accepted; the probe is procedure 98 with no arguments.
    EXPECT_EQ(RpcCheckLogin(conn, &abortFlag), 1);
    auto reqs = gw.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    std::string port = std::to_string(gw.Port());
    // The header set is fixed, including Content-Length with no space after the colon and a cookie
    // value with a trailing space taken from the default setting.
    EXPECT_EQ(reqs[0].raw, "POST /cgi-bin/sacc3.cgi HTTP/1.1\r\n"
                           "Accept: */*\r\n"
                           "Host: 127.0.0.1:" + port + "\r\n"
                           "User-Agent: Corvane30 Client\r\n"
                           "Authorization: Basic YWRtaW46c2VjcmV0\r\n"
                           "Cookie: administrator=KROM \r\n"
                           "Content-Length:3\r\n"
                           "\r\n"
                           "98 ");
}

TEST_F(RpcCallTest, RequestBodiesOfTheLiveProcedures)
{
    // SYSTEMTIME fields are year, month, day of week, day, hour, minute, second and milliseconds;
    // RpcTime drops the day of week, so the request carries seven integers "2009 5 1 10 0 0 0".
    SYSTEMTIME s{2009, 5, 0, 1, 10, 0, 0, 0}, e{2009, 5, 0, 1, 10, 5, 0, 0};
    RpcTime ts, te;
    SystemTimeToRpcTime(&s, &ts);
    SystemTimeToRpcTime(&e, &te);
    int answer = -1;
    ASSERT_EQ(RpcCheckRecordings(conn, 0, ts, te, &answer, &abortFlag), 0);
    EXPECT_EQ(answer, 1);
    std::string name;
    ASSERT_EQ(RpcGetChannelName(conn, 2, &name, &abortFlag), 0);
    EXPECT_EQ(name, "Gate 3");
    std::string rights;
    ASSERT_EQ(RpcGetUserRights(conn, "admin", &rights, &abortFlag), 0);
    EXPECT_EQ(rights, "1111101010");
    std::unique_ptr<RpcServerInfo> info;
    ASSERT_EQ(RpcGetServerInfo(conn, info, &abortFlag), 0);
    EXPECT_EQ(info->hostName, "GW-1");
    EXPECT_EQ(info->extra[3], "CV-30");
    int src = 0;
    ASSERT_EQ(RpcGetRecordingSource(conn, &src, &abortFlag), 0);
    EXPECT_EQ(src, 7);
    std::string folder;
    ASSERT_EQ(RpcGetSourceFolder(conn, src, &folder, &abortFlag), 0);
    EXPECT_EQ(folder, "recA");

    auto reqs = gw.Requests();
    ASSERT_EQ(reqs.size(), 6u);
    // The body is the procedure number, then the shape's arguments ("iTT" here), with each integer
    // followed by a space.
    EXPECT_EQ(reqs[0].body, "24 0 2009 5 1 10 0 0 0 2009 5 1 10 5 0 0 ");
    EXPECT_EQ(reqs[1].body, "40 2 ");
    // A string as the last field ends with its hex pairs and no trailing space.
    EXPECT_EQ(reqs[2].body, "118 5 61646D696E");
    EXPECT_EQ(reqs[3].body, "42 ");
    EXPECT_EQ(reqs[4].body, "138 ");
    EXPECT_EQ(reqs[5].body, "146 7 ");
    for (const auto& r : reqs)
        EXPECT_EQ(r.path, "/cgi-bin/sacc3.cgi");
}

TEST_F(RpcCallTest, FileListGoesToRpcCgiAndAPartialReplyLeavesNothing)
{
    RpcTime t;
    // One file is announced but only its name and three of its seven integers are sent, so
    // decoding must fail.
    gw.SetReply(RpcCgi::RpcCgi, 25, "1 " + SimGateway::Str("a.kd3") + "2009 5 1 ");
    std::unique_ptr<RpcFileList> list;
    EXPECT_EQ(RpcListRecordingFiles(conn, 1, t, t, list, &abortFlag), -1);
    // On failure the output pointer is left null, with no half-filled list.
    EXPECT_EQ(list, nullptr);
    gw.SetReply(RpcCgi::RpcCgi, 25, "0 ");
    ASSERT_EQ(RpcListRecordingFiles(conn, 1, t, t, list, &abortFlag), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->files.empty());
    EXPECT_EQ(gw.Requests().back().path, "/cgi-bin/rpc.cgi");
    // The failed call and the successful call both release their contexts.
    EXPECT_EQ(RpcBusyCount(), 0) << "every context is released";
}

TEST_F(RpcCallTest, StatusesOfTheTransport)
{
    gw.SetLogin("admin", "other");
    // CheckLogin returns 2 on a 401, while RpcPostSacc returns -4 for the same status and sets
    // reply to nullptr.
    EXPECT_EQ(RpcCheckLogin(conn, &abortFlag), 2) << "401: reached, not accepted";
    char* reply = nullptr;
    int len = 0;
    EXPECT_EQ(RpcPostSacc(conn, "98 ", 3, &reply, &len, &abortFlag, nullptr), -4);
    EXPECT_EQ(reply, nullptr);

    gw.SetLogin("admin", "secret");
    // An empty 200 body: success with nothing to read.
    EXPECT_EQ(RpcPostSacc3(conn, "98 ", 3, &reply, &len, &abortFlag, nullptr, false), 0);
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(len, 0);
    int v = 0;
    EXPECT_EQ(RpcCallIntProcedure(conn, 138, {}, &v, &abortFlag), 0);
    gw.SetReply(RpcCgi::Sacc3, 138, "");
    // After the default 138 reply has been replaced by an empty one, the integer read fails and
    // the call returns -1.
    EXPECT_EQ(RpcCallIntProcedure(conn, 138, {}, &v, &abortFlag), -1) << "every read from an empty reply fails";

    // The other kind of request: 404.
    EXPECT_EQ(RpcPostSacc(conn, "1 ", 2, &reply, &len, &abortFlag, nullptr), -4);

    char refused[RPC_CONNECTION_MAX + 1];
    ASSERT_TRUE(MakeRpcConnectionString(refused, "127.0.0.1", RefusedPort(), "admin", "secret"));
    auto t0 = std::chrono::steady_clock::now();
    // A refused port gives 0 from CheckLogin and -2 from RpcPostSacc, and both return without
    // waiting out a time-out.
    EXPECT_EQ(RpcCheckLogin(refused, &abortFlag), 0);
    EXPECT_EQ(RpcPostSacc(refused, "98 ", 3, &reply, &len, &abortFlag, nullptr), -2);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << "a refused port answers at once";

    gw.SetCut(true);
    // When the gateway closes after reading the request, CheckLogin gives 2 as it does for a 401.
    EXPECT_EQ(RpcCheckLogin(conn, &abortFlag), 2) << "cut after the request: nothing came back";
    // A null body or a zero length is rejected with -1.
    EXPECT_EQ(RpcPostSacc(conn, nullptr, 3, &reply, &len, &abortFlag, nullptr), -1);
    EXPECT_EQ(RpcPostSacc(conn, "98 ", 0, &reply, &len, &abortFlag, nullptr), -1);
}

TEST_F(RpcCallTest, TheAbortFlagEndsAStalledCallWithinASlice)
{
    gw.SetStall(true);
    std::atomic<bool> done{false};
    std::chrono::steady_clock::time_point ended;
    int result = 99;
    std::thread caller([&] {
        result = RpcCheckLogin(conn, &abortFlag);
        ended = std::chrono::steady_clock::now();
        done = true;
    });
    // Raised once the gateway holds the request (the call waits for the
    // reply), not at a guess of when that is.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polling the recorded requests makes sure the flag is raised only after the call is waiting
    // for a reply.
    while (gw.Requests().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(gw.Requests().empty()) << "the call never reached the gateway";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // After the extra 100 ms the call must still be blocked, which proves the stall is holding it.
    EXPECT_FALSE(done);
    auto raised = std::chrono::steady_clock::now();
    SetAbortFlag(&abortFlag);
    caller.join();
    // An aborted call reports 2 from CheckLogin.
    EXPECT_EQ(result, 2);
    // The stalled gateway never answers (the call's budget is 30 s): the flag
    // ends the wait within a round; the bound leaves a loaded machine room.
    EXPECT_LT(ended - raised, std::chrono::milliseconds(2000));
}

// A call that got no answer (no connection, nothing within the time-out) is
// told apart from one that was answered with a failure; each call tells its
// own, and a stub's failed read of an answered reply is no silence.
TEST_F(RpcCallTest, AnUnansweredCallIsToldApartFromAnAnsweredFailure)
{
    // The shortened budget lets the stalled case reach its time-out quickly; the scope restores
    // the previous budget when it ends.
    const RpcBudgetScope budget(300);
    char refused[RPC_CONNECTION_MAX + 1];
    ASSERT_TRUE(MakeRpcConnectionString(refused, "127.0.0.1", RefusedPort(), "admin", "secret"));
    char wrong[RPC_CONNECTION_MAX + 1];
    ASSERT_TRUE(MakeRpcConnectionString(wrong, "127.0.0.1", gw.Port(), "admin", "wrong"));
    struct Case {
        const char* what;
        const char* connection;
        std::function<void()> arrange;
        int result;  // of RpcCallIntProcedure(138)
        bool unanswered;
    };
    const Case cases[] = {
        {"answered", conn, [] {}, 0, false},
        {"nothing listens", refused, [] {}, -1, true},
        {"stalled past the time-out", conn, [&] { gw.SetStall(true); }, -1, true},
        {"closed without a word", conn, [&] { gw.SetCut(true); }, -1, false},
        {"an error status", conn, [&] { gw.SetForcedStatus(500); }, -1, false},
        {"a refused login", wrong, [] {}, -1, false},
        {"a reply that does not read", conn, [&] { gw.SetReply(RpcCgi::Sacc3, 138, "x"); }, -1, false},
        {"stalled at another procedure", conn, [&] { gw.SetStallAt(24); }, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gw.SetStall(false);
        gw.SetStallAt(-1);
        gw.SetCut(false);
        gw.SetForcedStatus(0);
        // Every gateway switch is cleared before each case, so no case inherits another's
        // arrangement.
        gw.LoadDefaultTables();
        // The flag of a call before must not stand for this one.
        RpcCallIntProcedure(refused, 138, {}, nullptr, &abortFlag);
        ASSERT_TRUE(RpcLastCallUnanswered());
        c.arrange();
        int v = 0;
        EXPECT_EQ(RpcCallIntProcedure(c.connection, 138, {}, &v, &abortFlag), c.result);
        EXPECT_EQ(RpcLastCallUnanswered(), c.unanswered);
    }
}

TEST_F(RpcCallTest, TheCookieIsASetting)
{
    // The cookie is read from the Gateway/Administrator Cookie setting at call time; the entry is
    // deleted again before the request is inspected.
    AppProfile::WriteProfileString("Gateway", "Administrator Cookie", "OTHER");
    EXPECT_EQ(RpcCheckLogin(conn, &abortFlag), 1);
    AppProfile::DeleteProfileEntry("Gateway", "Administrator Cookie");
    EXPECT_NE(gw.Requests().back().raw.find("Cookie: administrator=OTHER \r\n"), std::string::npos);
}
