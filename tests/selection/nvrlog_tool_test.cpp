// tools/nvrlog against the simulated recorder: the rows in the list's order,
// the filters it sends, a log that cannot be read, and its usage errors.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/servers/toolrun.h"
#include "tests/support/simrecorder/simrecorder.h"

namespace {

// Each test gets its own folder, named by process id and test name, holding the password file and
// the recorder's root.
class NvrlogTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = std::filesystem::path(std::getenv("NORVALE_TEST_TMP"))
            / ("nvrlog-" + std::to_string(getpid()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run with the same name before the folder is made
        // again.
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        std::ofstream(m_dir / "pw") << "1234\n";
        m_config.root = m_dir.string();
        // The log is listed latest first. The first entry's text holds escaped markup and a TAB,
        // which the tool must remove and turn into a space (printed as "motionzone 1").
        m_config.eventLog = {
            { 1, "2026-12-14 10:15:00", 12, 2, 5, "motion&lt;br /&gt;zone\t1" },
            { 4, "2026-12-14 09:00:00", 11, 1, 4, "booted" },
            { 2, "2026-12-13 23:00:00", 14, 1, 3, "disk" },
        };
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    // Puts the recorder's address and the login options ahead of the test's own arguments.
    ToolResult Run(const simrecorder::SimRecorder& sim, const std::string& args)
    {
        return Tool("nvrlog",
            "127.0.0.1:" + std::to_string(sim.Port()) + " --user admin --password-file " + (m_dir / "pw").string() + " "
                + args);
    }
    std::filesystem::path m_dir;
    simrecorder::Config m_config;
};

} // namespace

TEST_F(NvrlogTool, PrintsTheRowsEarliestFirst)
{
    simrecorder::SimRecorder sim(m_config);
    ASSERT_TRUE(sim.Start()) << sim.Error();
    // The times are given to the minute; the request sent carries seconds, and the end of the
    // range is sent with :59 seconds.
    ToolResult r = Run(sim, "--from \"2026-12-14 00:00\" --to \"2026-12-14 23:59\"");
    EXPECT_EQ(r.code, 0) << r.out;
    // Rows print earliest first, the reverse of the log's order, and the entry from the day before
    // falls outside the range.
    EXPECT_EQ(r.out,
        "2026-12-14 09:00:00\t11\t1\tInformation\tbooted\n"
        "2026-12-14 10:15:00\t12\t2\tError\tmotionzone 1\n");
    ASSERT_EQ(sim.EventLogRequests().size(), 1u);
    EXPECT_NE(sim.EventLogRequests()[0].find("start_time=2026-12-14-00:00:00&stop_time=2026-12-14-23:59:59 "),
        std::string::npos)
        << sim.EventLogRequests()[0];

    // Widening the range by a day and adding --type storage and --camera 1 leaves only the disk
    // entry; the request ends with type=14 and camera=1.
    r = Run(sim, "--from \"2026-12-13 00:00\" --to \"2026-12-14 23:59\" --type storage --camera 1");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "2026-12-13 23:00:00\t14\t1\tWarning\tdisk\n");
    EXPECT_NE(sim.EventLogRequests().back().find("&type=14&camera=1 HTTP/1.1"), std::string::npos);
}

TEST_F(NvrlogTool, ALogThatCannotBeReadExitsOne)
{
    simrecorder::SimRecorder sim(m_config);
    ASSERT_TRUE(sim.Start()) << sim.Error();
    simrecorder::Faults f;
    // The reply is cut after one entry. The tool asks six times in all, then prints the one event
    // it read and exits with 1.
    f.logCutAfterEntries = 1;
    sim.SetFaults(f);
    const ToolResult r = Run(sim, "--from \"2026-12-14 00:00\" --to \"2026-12-14 23:59\"");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("2026-12-14 10:15:00\t12\t2\tError"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("could not be read after 6 attempts: the reply ended before </log>; only the event read "
                         "before the failure is printed"),
        std::string::npos)
        << r.out;
    EXPECT_EQ(sim.EventLogRequests().size(), 6u);
}

// A recorder that does not answer (nothing listens at its port) is asked
// once and told as not answering; no event is printed.
TEST_F(NvrlogTool, ARecorderThatDoesNotAnswerIsAskedOnce)
{
    simrecorder::SimRecorder sim(m_config);
    ASSERT_TRUE(sim.Start()) << sim.Error();
    const std::string port = std::to_string(sim.Port());
    // The port is kept and the recorder stopped, so nothing listens there; unlike the cut reply
    // above, the tool asks only once.
    sim.Stop();
    const ToolResult r = Tool("nvrlog",
        "127.0.0.1:" + port + " --user admin --password-file " + (m_dir / "pw").string()
            + " --from \"2026-12-14 00:00\" --to \"2026-12-14 23:59\"");
    EXPECT_EQ(r.code, 1) << r.out;
    // rfind with a start of 0 is a starts-with test: the message must open the output.
    EXPECT_EQ(r.out.rfind("nvrlog: 127.0.0.1:" + port
                      + ": the event log could not be read after 1 attempt: the recorder does not answer: cannot "
                        "connect to 127.0.0.1:"
                      + port,
                  0),
        0u)
        << r.out;
    EXPECT_EQ(r.out.find("printed"), std::string::npos) << r.out;
}

TEST_F(NvrlogTool, UsageErrors)
{
    const std::string pw = " --user admin --password-file " + (m_dir / "pw").string();
    const std::string times = " --from \"2026-12-14 00:00\" --to \"2026-12-14 23:59\"";
    // Each case must exit with 2: a date without a time, a day that does not exist, an unknown
    // type, camera 0, a missing login, a port above 65535 and an unknown option.
    const std::pair<std::string, const char*> cases[] = {
        { "127.0.0.1:1" + pw, "--from and --to are needed" },
        { "127.0.0.1:1 --from \"2026-12-14\" --to x" + pw, "--from needs a time" },
        { "127.0.0.1:1 --from \"2026-02-30 00:00\" --to x" + pw, "--from needs a time" },
        { "127.0.0.1:1" + pw + times + " --type loud", "unknown --type loud" },
        { "127.0.0.1:1" + pw + times + " --camera 0", "--camera needs a camera number" },
        { "127.0.0.1:1" + times, "--user and --password-file are needed" },
        { "127.0.0.1:99999" + pw + times, "not a server address" },
        { "--bogus", "unknown option --bogus" },
    };
    for (const auto& [args, message] : cases) {
        const ToolResult r = Tool("nvrlog", args);
        EXPECT_EQ(r.code, 2) << args << "\n" << r.out;
        EXPECT_NE(r.out.find(message), std::string::npos) << args << "\n" << r.out;
    }
    const ToolResult help = Tool("nvrlog", "--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("Exit codes"), std::string::npos);
}

// tools/searchdlg is interactive; its command line is checked here.
TEST(SearchDlgTool, UsageErrors)
{
    // Each bad command line exits with 2 and prints the usage text.
    for (const char* args : { "--bogus", "--store", "extra" }) {
        const ToolResult r = Tool("searchdlg", args);
        EXPECT_EQ(r.code, 2) << args << "\n" << r.out;
        EXPECT_NE(r.out.find("usage: searchdlg"), std::string::npos) << r.out;
    }
    const ToolResult help = Tool("searchdlg", "--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("'<host>:<port> <channel>'"), std::string::npos);
}

// tools/simrecorder's event log switches, read back by tools/nvrlog: the
// log file, a changed sequence number, and cut replies.
TEST_F(NvrlogTool, ThroughTheSimulatedRecorderTool)
{
    // The log file's columns come in a different order from the printed rows.
    std::ofstream(m_dir / "log.txt") << "2026-12-14 09:00:00\t4\t11\t1\tbooted\n"
                                        "2026-12-14 10:15:00\t1\t12\t2\tmotion\n";
    struct Case {
        std::vector<std::string> extra;
        int code;
        const char* out;
    } cases[] = {
        { { "--log-max-seq", "77" }, 0,
            "2026-12-14 09:00:00\t11\t1\tInformation\tbooted\n"
            "2026-12-14 10:15:00\t12\t2\tError\tmotion\n" },
        { { "--log-cut", "1" }, 1, "2026-12-14 10:15:00\t12\t2\tError\tmotion\n" },
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = { m_dir.string(), "--password-file", (m_dir / "pw").string(), "--log-file",
            (m_dir / "log.txt").string() };
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        std::string first;
        // StartTool returns the process id and the tool's first line of output; the port is the
        // text after the last colon of that line.
        const pid_t pid = StartTool("simrecorder", args, &first);
        ASSERT_GT(pid, 0);
        const size_t colon = first.rfind(':');
        ASSERT_NE(colon, std::string::npos) << first;
        const ToolResult r = Tool("nvrlog",
            "127.0.0.1:" + first.substr(colon + 1) + " --user admin --password-file " + (m_dir / "pw").string()
                + " --from \"2026-12-14 00:00\" --to \"2026-12-14 23:59\" 2>/dev/null");
        // The recorder is stopped and reaped before the next case starts its own.
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(r.code, c.code) << r.out;
        // The rows come first; a failure adds its reason after them.
        EXPECT_EQ(r.out.substr(0, std::strlen(c.out)), c.out);
    }
    const ToolResult bad = Tool("simrecorder", m_dir.string() + " --log-file " + (m_dir / "pw").string());
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.out.find("line 1 is not"), std::string::npos) << bad.out;
}
