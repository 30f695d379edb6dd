// tools/serverlist against the simulated recorder and gateway: add, list,
// verify (ok, refused, unreachable) and remove on a store of its own, and
// its usage errors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/servers/toolrun.h"
#include "tests/selection/closedport.h"
#include "tests/support/simgateway/simgateway.h"
#include "tests/support/simrecorder/simrecorder.h"

namespace {


class ServerListTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own directory under NORVALE_TEST_TMP, named by process id and test
        // name, so parallel runs and separate tests never share a store or password files.
        m_dir = std::filesystem::path(std::getenv("NORVALE_TEST_TMP")) /
                ("serverlist-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clearing first drops anything left by an earlier run with the same process id and test
        // name.
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        // "good" holds the password the simulated servers are set to accept; "bad" holds one they
        // refuse. Both are read through --password-file.
        std::ofstream(m_dir / "good") << "1234\n";
        std::ofstream(m_dir / "bad") << "wrong\n";
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    ToolResult Run(const std::string& args)
    {
        // Every run names a store inside the test's directory, then appends the test's own
        // arguments.
        return Tool("serverlist", "--store " + (m_dir / "store").string() + " " + args);
    }
    // Only builds a path: the file need not exist, as the missing password case relies on.
    std::string Pw(const char* name) { return (m_dir / name).string(); }
    std::filesystem::path m_dir;
};

}  // namespace

TEST_F(ServerListTool, AddListVerifyRemove)
{
    simrecorder::Config cfg;
    cfg.root = m_dir.string();
    cfg.user = "admin";
    cfg.password = "1234";
    simrecorder::SimRecorder recorder(cfg);
    ASSERT_TRUE(recorder.Start()) << recorder.Error();
    SimGateway gateway;
    ASSERT_TRUE(gateway.Start());
    gateway.LoadDefaultTables();
    gateway.SetLogin("admin", "1234");
    const int closed = ClosedPort();
    const std::string rec = "127.0.0.1:" + std::to_string(recorder.Port());
    const std::string gw = "127.0.0.1:" + std::to_string(gateway.Port());
    const std::string none = "127.0.0.1:" + std::to_string(closed);

    // Rows are added in order, and each expects the next id, counting from 0.
    struct Add {
        std::string address, password, kind, id;
    } adds[] = {
        {rec, "good", "auto", "0"},
        {gw, "good", "gateway", "1"},
        // The gateway again under another name and a wrong login: refused.
        {"localhost:" + std::to_string(gateway.Port()), "bad", "gateway", "2"},
        {none, "good", "recorder", "3"},
    };
    for (const Add& a : adds) {
        ToolResult r = Run("add " + a.address + " --user admin --password-file " + Pw(a.password.c_str()) +
                           " --kind " + a.kind);
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.out, a.id + "\n");
    }
    // Re-adding the address of row 0 without --kind is refused with exit 1 rather than given a new
    // id.
    ToolResult dup = Run("add " + rec + " --user admin --password-file " + Pw("good"));
    EXPECT_EQ(dup.code, 1);
    EXPECT_NE(dup.out.find("saved already"), std::string::npos) << dup.out;

    ToolResult list = Run("list");
    ASSERT_EQ(list.code, 0);
    // Columns are id, kind number, address, user and name. The kind numbers are 0 for auto, 3 for
    // gateway and 7 for recorder. Before verify, each name is the host part of the address.
    EXPECT_EQ(list.out, "0 0 " + rec + " admin 127.0.0.1\n" + "1 3 " + gw + " admin 127.0.0.1\n" + "2 3 localhost:" +
                            std::to_string(gateway.Port()) + " admin localhost\n" + "3 7 " + none +
                            " admin 127.0.0.1\n");
    EXPECT_EQ(list.out.find("1234"), std::string::npos) << "no password is printed";

    // One failing server is enough for exit 1. Row 2 fails on its wrong password (refused), and
    // row 3 on the closed port (unreachable).
    ToolResult verify = Run("verify --timeout 20");
    EXPECT_EQ(verify.code, 1) << verify.out;
    EXPECT_EQ(verify.out, "0 " + rec + " ok\n" + "1 " + gw + " ok\n" + "2 localhost:" +
                              std::to_string(gateway.Port()) + " refused\n" + "3 " + none + " unreachable\n");
    // The recorder added with kind auto keeps the kind its verification
    // found, as the server list's OK keeps it, and the list saved with it
    // holds the names the servers that answered gave.
    list = Run("list");
    ASSERT_EQ(list.code, 0);
    // Row 0 turns from kind 0 to 7. The servers that answered replace their names, while rows 2
    // and 3 keep their host names.
    EXPECT_EQ(list.out, "0 7 " + rec + " admin NVR-SIM\n" + "1 3 " + gw + " admin GW-1\n" + "2 3 localhost:" +
                            std::to_string(gateway.Port()) + " admin localhost\n" + "3 7 " + none +
                            " admin 127.0.0.1\n");

    ASSERT_EQ(Run("remove 2").code, 0);
    ASSERT_EQ(Run("remove 3").code, 0);
    // The id is already gone, so the second removal exits 1.
    EXPECT_EQ(Run("remove 3").code, 1) << "no such id";
    verify = Run("verify");
    // With only answering servers left, verify exits 0.
    EXPECT_EQ(verify.code, 0) << verify.out;
    EXPECT_EQ(verify.out, "0 " + rec + " ok\n" + "1 " + gw + " ok\n");
}

TEST_F(ServerListTool, UsageErrorsExitTwo)
{
    const std::string login = " --user u --password-file " + Pw("good");
    // Each case must exit 2 and print usage: no command, unknown option or command, extra
    // argument, add without login, malformed host or port (70000, empty, signed, bad characters,
    // empty host), unknown kind, non-numeric id, options a command does not take, zero timeout.
    const std::string cases[] = {
        "",
        "--bogus list",
        "frobnicate",
        "list extra",
        "add 127.0.0.1",
        "add 'bad host'" + login,
        "add 127.0.0.1:70000" + login,
        "add 127.0.0.1:" + login,
        "add 127.0.0.1:+80" + login,
        "add 'a\\b'" + login,
        "add :80" + login,
        "add 127.0.0.1" + login + " --kind camera",
        "remove x",
        "remove 1 --timeout 3",
        "verify --timeout 0",
        "list --user u",
    };
    for (const std::string& c : cases) {
        ToolResult r = Run(c);
        EXPECT_EQ(r.code, 2) << c << ": " << r.out;
        EXPECT_NE(r.out.find("usage:"), std::string::npos) << c;
    }
    // Run without --store: help alone exits 0 and lists the verify command.
    ToolResult help = Tool("serverlist", "--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("verify"), std::string::npos);
    // A password file that cannot be read is not a usage error. It exits 1 and names the file.
    ToolResult missing = Run("add 127.0.0.1 --user u --password-file " + Pw("nothing-here"));
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.out.find("nothing-here"), std::string::npos) << missing.out;
}
