// tools/timebars against the simulated recorder serving a recording tree
// (the names carry the times), on a store of its own made by
// tools/serverlist; and its failures and usage errors.
#include <gtest/gtest.h>

#include <QImage>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/servers/toolrun.h"
#include "tests/support/peers/peerutil.h"
#include "tests/support/simrecorder/simrecorder.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a directory of its own: a password file, a store made through serverlist, and a
// tree of one-byte recording files whose paths alone carry the channel, the day and the start and
// end times.
class TimeBarsTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep runs that share the directory named by
        // NORVALE_TEST_TMP from using each other's files.
        m_dir = fs::path(std::getenv("NORVALE_TEST_TMP")) /
                ("timebars-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Leftovers from an earlier run with the same pid and test name are removed before the
        // tree is rebuilt.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        // AddServer passes this file to serverlist through --password-file.
        std::ofstream(m_dir / "pw") << "1234\n";
        Put("record_nvr/channel1/2009-05-01/2009-05-01_10-00-00_10-10-00.kd3");
        Put("record_nvr/channel1/2009-05-01/2009-05-01_10-10-00_10-20-00.kd3");
        // This recording starts at 23:50:00 and ends past midnight, at 00:00:30; the tool is
        // expected to print it as 23:50:00-24:00:30.
        Put("record_nvr/channel1/2009-05-01/2009-05-01_23-50-00_00-00-30.kd3");
        Put("record_nvr_alarm/channel1/2009-05-01/2009-05-01_12-00-00_12-05-00.ikd");
        Put("record_nvr/channel3/2009-05-01/2009-05-01_01-00-00_02-00-00.kd3");
        // Other days: not on the bars; the one of the day before runs into
        // the day.
        Put("record_nvr/channel3/2009-05-02/2009-05-02_01-00-00_02-00-00.kd3");
        // This file ends at 00:10:00 on the day of the bars; the test checks that no span with
        // that time is printed.
        Put("record_nvr/channel1/2009-04-30/2009-04-30_23-50-00_00-10-00.kd3");
    }
    void TearDown() override { fs::remove_all(m_dir); }
    void Put(const std::string& rel)
    {
        fs::create_directories((m_dir / "tree" / rel).parent_path());
        std::ofstream(m_dir / "tree" / rel) << "x";
    }
    // The trailing space lets the caller append more arguments directly.
    std::string Store() { return "--store " + (m_dir / "store").string() + " "; }
    // Each call saves one more server; the tests address them in the order they were added, so the
    // first is 0 and the second is 1.
    void AddServer(int port, const char* kind = "recorder")
    {
        const ToolResult r = Tool("serverlist", Store() + "add 127.0.0.1:" + std::to_string(port) +
                                                     " --user admin --password-file " + (m_dir / "pw").string() +
                                                     " --kind " + kind);
        ASSERT_EQ(r.code, 0) << r.out;
    }
    fs::path m_dir;
};

}  // namespace

TEST_F(TimeBarsTool, DrawsTheDayOfEachChannel)
{
    simrecorder::Config cfg;
    cfg.root = (m_dir / "tree").string();
    simrecorder::SimRecorder sim(cfg);
    ASSERT_TRUE(sim.Start()) << sim.Error();
    AddServer(sim.Port());
    const std::string png = (m_dir / "bars.png").string();
    // Channel 2 has no files, so nothing is printed for it.
    const ToolResult r = Tool("timebars", Store() + "--server 0 --channels 1,2,3 --day 2009-05-01 --grab " + png);
    ASSERT_EQ(r.code, 0) << r.out;
    // The two adjoining channel 1 files, 10:00-10:10 and 10:10-10:20, are expected as one span,
    // 10:00:00-10:20:00, with regular spans listed before alarm spans.
    EXPECT_NE(r.out.find("1 regular 10:00:00-10:20:00\n"
                         "1 regular 23:50:00-24:00:30\n"
                         "1 alarm 12:00:00-12:05:00\n"
                         "3 regular 01:00:00-02:00:00\n"),
              std::string::npos)
        << r.out;
    // Together with the next check, these show that the files dated on other days add no spans to
    // the output.
    EXPECT_EQ(r.out.find("02:00:00-"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("00:10:00"), std::string::npos) << r.out;
    QImage img(QString::fromStdString(png));
    ASSERT_FALSE(img.isNull());
    EXPECT_GT(img.width(), 300);
    // The simulated recorder counts requests to rec_file.cgi, which shows the tool asked it for
    // its files.
    EXPECT_GT(sim.Count("rec_file.cgi"), 0);
}

TEST_F(TimeBarsTool, FailuresAndUsage)
{
    const std::string png = (m_dir / "x.png").string();
    // Nothing listens there.
    AddServer(peers::FreePort());
    ToolResult r = Tool("timebars", Store() + "--server 0 --channels 1 --day 2009-05-01 --grab " + png);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("does not answer"), std::string::npos) << r.out;
    // A server not identified yet is asked nothing, and the tool says so.
    simrecorder::Config cfg;
    cfg.root = (m_dir / "tree").string();
    simrecorder::SimRecorder sim(cfg);
    ASSERT_TRUE(sim.Start()) << sim.Error();
    // A server saved with kind "auto" stays at kind 0 until it is verified, and it gets id 1.
    AddServer(sim.Port(), "auto");
    r = Tool("timebars", Store() + "--server 1 --channels 1 --day 2009-05-01 --grab " + png);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("server 1 is not identified yet (kind 0); 'serverlist verify' identifies it"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("does not answer"), std::string::npos) << r.out;
    // The tool stops before asking the server anything, so it writes no image.
    EXPECT_FALSE(fs::exists(png));
    r = Tool("timebars", Store() + "--server 7 --channels 1 --day 2009-05-01 --grab " + png);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("no saved server has the id 7"), std::string::npos) << r.out;

    // Each of these argument lists is refused with exit code 2 and the usage text: --grab is
    // missing, the channel list holds a non-number, 30 February is not a date, the day is
    // 2300-01-01, or the option --zoom is given.
    const char* usage[] = {
        "--server 0 --channels 1 --day 2009-05-01",            // no --grab
        "--server 0 --channels 1,x --day 2009-05-01 --grab a.png",
        "--server 0 --channels 1 --day 2009-02-30 --grab a.png",
        "--server 0 --channels 1 --day 2300-01-01 --grab a.png",
        "--server 0 --channels 1 --day 2009-05-01 --grab a.png --zoom 2",
    };
    for (const char* args : usage) {
        r = Tool("timebars", Store() + args);
        EXPECT_EQ(r.code, 2) << args << "\n" << r.out;
        EXPECT_NE(r.out.find("usage: timebars"), std::string::npos) << r.out;
    }
    // Help goes to the output with exit code 0 and names the --grab option.
    r = Tool("timebars", "--help");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("--grab OUT.png"), std::string::npos);
}
