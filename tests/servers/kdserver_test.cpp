// tools/kdserver run as a program against the simulated recorder and gateway,
// and the simulators themselves as programs.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include "tests/recording/network/simfixture.h"
#include "tests/servers/toolrun.h"
#include "tests/support/simgateway/simgateway.h"

namespace {

// Runs the built kdserver with the argument string; ToolResult holds the exit code and the output.
ToolResult Kdserver(const std::string& args) { return Tool("kdserver", args); }

// Builds on SimRecorderTest, whose simulated recorder supplies m_root, m_port, m_sim, Write and
// Pattern.
class KdserverTest : public SimRecorderTest {
protected:
    // Writes the password and a newline to pw-<pw> under m_root and returns the path, so one
    // password always maps to the same file.
    std::string PasswordFile(const std::string& pw)
    {
        std::string p = m_root + "/pw-" + pw;
        std::ofstream(p) << pw << "\n";
        return p;
    }
    // The fixture recorder's address as host:port, given first in every recorder run.
    std::string Recorder() { return "127.0.0.1:" + std::to_string(m_port); }
};

}  // namespace

TEST_F(KdserverTest, RecorderCommands)
{
    Write("record_nvr/channel1/2009-05-01/2009-05-01_09-50-00.kd3", Pattern(8));
    Write("record_nvr/channel1/2009-05-01/2009-05-01_10-10-00.kd3", Pattern(8));
    Write("record_nvr_alarm/channel1/2009-05-01/2009-05-01_10-20-00.kd3", Pattern(8));
    Write("record_nvr/channel1/2009-05-01/2009-05-01_10-40-00.kd3", Pattern(8));
    Write("record_nvr/channel2/2009-05-03/2009-05-03_10-40-00.kd3", Pattern(8));
    Write("record_nvr/channel3/2009-05-03/2009-05-03_09-10-00_09-20-00.kd3", Pattern(8));
    Write("record_nvr/channel3/2009-05-03/2009-05-03_09-20-00_09-30-00.kd3", Pattern(8));
    std::string login = " --user admin --password-file " + PasswordFile("1234");

    // identify prints four lines: kind, name, version and channel count.
    ToolResult r = Kdserver(Recorder() + login + " identify");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "kind recorder\nname NVR-SIM\nversion 1.2.3\nchannels 4\n");

    // --kind recorder skips detection; the output has one line per channel.
    r = Kdserver(Recorder() + login + " --kind recorder channels");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("1 "), std::string::npos);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4);

    // Each day in the range holding recordings is listed once, whatever the channel: 05-01 from
    // channel 1, and 05-03 from channels 2 and 3.
    r = Kdserver(Recorder() + login + " dates 2009-04-30 2009-05-05");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "2009-05-01\n2009-05-03\n");

    // Channel 1 from 10:00 to 10:30 gives 09-50, which starts before FROM, then 10-10 and the
    // alarm file at 10-20, in time order; 10-40 starts after TO and is left out.
    r = Kdserver(Recorder() + login + " files 1 \"2009-05-01 10:00:00\" \"2009-05-01 10:30:00\"");
    EXPECT_EQ(r.code, 0) << r.out;
    // Recorder files come out as http URLs on the recorder's address.
    std::string base = "http://" + Recorder();
    EXPECT_EQ(r.out, base + "/record_nvr/channel1/2009-05-01/2009-05-01_09-50-00.kd3\n" + base +
                         "/record_nvr/channel1/2009-05-01/2009-05-01_10-10-00.kd3\n" + base +
                         "/record_nvr_alarm/channel1/2009-05-01/2009-05-01_10-20-00.kd3\n");

    // A range inside one recording gives that recording; its day has one.
    r = Kdserver(Recorder() + login + " files 3 \"2009-05-03 09:12:00\" \"2009-05-03 09:18:00\"");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, base + "/record_nvr/channel3/2009-05-03/2009-05-03_09-10-00_09-20-00.kd3\n");
    // dates takes times as well; a range inside the 09-10 to 09-20 file yields its day.
    r = Kdserver(Recorder() + login + " dates \"2009-05-03 09:12:00\" \"2009-05-03 09:18:00\"");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "2009-05-03\n");
}

// A query walks at most ten years of day folders: a longer range says where
// it was cut and exits 5, which a script tells from "no recordings" (0).
namespace {

// One row of the cut tests. name becomes the test name, args follow the login, code is the exit
// code, out the exact stdout, and says a piece of stderr; an empty says always passes, since
// find("") returns 0.
struct CutCase {
    const char* name;
    const char* args;
    int code;
    const char* out;
    const char* says;
};

// gtest prints a parameter with this, so a failure shows the arguments instead of the struct's
// bytes.
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.args; }

// Each case its own test: a range of ten years is thousands of folder
// requests, so the cases go side by side.
class KdserverOneChannelTest : public KdserverTest, public ::testing::WithParamInterface<CutCase> {
protected:
    // One channel, so each day folder the long walk asks for belongs to a single channel.
    void Configure(simrecorder::Config& config) override { config.channels = 1; }
};

// From 2000-01-01 the search stops at 2009-12-31: the 2009 recording is found, the 2011 one is
// not, and the exit is 5. Starting again at 2010-01-01 reaches 2011-05-01 and exits 0, and a year
// with nothing also exits 0 with empty output.
const CutCase kCutCases[] = {
    {"TwelveYearsOfDates", " dates 2000-01-01 2012-12-31", 5, "2009-05-01\n", "nothing after 2009-12-31 was searched"},
    // Asked again from the next day, as the message says.
    {"TheNextDaysDates", " dates 2010-01-01 2012-12-31", 0, "2011-05-01\n", ""},
    {"OneYearWithoutRecordings", " dates 2001-01-01 2001-12-31", 0, "", ""},
    {"TwelveYearsOfFiles", " files 1 \"2000-01-01 00:00:00\" \"2012-12-31 00:00:00\"", 5,
     "http://127.0.0.1:PORT/record_nvr/channel1/2009-05-01/2009-05-01_10-00-00.kd3\n", "the range was cut"},
};

}  // namespace

TEST_P(KdserverOneChannelTest, CutRangeIsReported)
{
    const CutCase& c = GetParam();
    // Two recordings, in 2009 and 2011, on either side of the cut.
    Write("record_nvr/channel1/2009-05-01/2009-05-01_10-00-00.kd3", Pattern(8));
    Write("record_nvr/channel1/2011-05-01/2011-05-01_10-00-00.kd3", Pattern(8));
    const std::string login = " --user admin --password-file " + PasswordFile("1234") + " --access http";
    const std::string errFile = m_root + "/stderr";
    // stdout alone, as a script reads it; the message apart.
    const ToolResult r = Shell("{ " + std::string(getenv("NORVALE_BINARY_DIR")) + "/tools/kdserver/kdserver " +
                               Recorder() + login + c.args + " 2>" + errFile + "; }");
    std::string want = c.out;
    // The recorder's port is only known at run time, so it is written into the expected text
    // before comparing.
    if (want.find("PORT") != std::string::npos)
        want.replace(want.find("PORT"), 4, std::to_string(m_port));
    EXPECT_EQ(r.code, c.code) << c.args;
    EXPECT_EQ(r.out, want) << c.args;
    std::ifstream in(errFile);
    const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(err.find(c.says), std::string::npos) << c.args << ": " << err;
}

// The name generator returns each case's name, so the tests show up as
// Ranges/KdserverOneChannelTest.CutRangeIsReported/TwelveYearsOfDates and so on.
INSTANTIATE_TEST_SUITE_P(Ranges, KdserverOneChannelTest, ::testing::ValuesIn(kCutCases),
                         [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

TEST_F(KdserverTest, ErrorsAndExitCodes)
{
    // Exit codes checked below: 3 for a refused login, 1 for a password file that cannot be read
    // or a failed query, 2 for a bad command line, 4 for no server or no answer, 0 for help.
    ToolResult r = Kdserver(Recorder() + " --user admin --password-file " + PasswordFile("wrong") + " identify");
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_EQ(r.out.find("wrong"), std::string::npos) << "no password is printed";

    // A missing password file exits 1 and names the path.
    r = Kdserver(Recorder() + " --user admin --password-file /nonexistent identify");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("/nonexistent"), std::string::npos);

    // An unknown option, and files without its two times, both exit 2.
    r = Kdserver(Recorder() + " --user admin --password-file x --bogus identify");
    EXPECT_EQ(r.code, 2);
    r = Kdserver(Recorder() + " --user admin --password-file x files 1");
    EXPECT_EQ(r.code, 2);
    // --help exits 0 and mentions the identify command and --access.
    r = Kdserver("--help");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("identify"), std::string::npos);
    EXPECT_NE(r.out.find("--access"), std::string::npos);
    struct Refused {
        const char* args;
        const char* says;
    } refused[] = {
        {" --access nfs identify", "--access is auto, share, http or ftp"},
        {" --ftp-port 0 identify", "--ftp-port needs a port"},
        {" --smb-port 70000 identify", "--smb-port needs a port"},
        {" dates 2009-05-05 2009-05-01", "FROM (2009-05-05) lies after TO (2009-05-01)"},
        {" dates \"2009-05-01 10:00:01\" \"2009-05-01 10:00:00\"", "lies after TO"},
        {" files 1 \"2009-05-01 10:00:00\" \"2009-04-30 10:00:00\"", "lies after TO"},
        {" dates 2009-05-01 2009-13-01", "times are"},
    };
    // Each row is a bad command line that must exit 2 with its message: an access kind other than
    // the four, ports 0 and 70000, FROM after TO for dates and for date-times, and month 13.
    for (const Refused& c : refused) {
        r = Kdserver(Recorder() + " --user admin --password-file x" + c.args);
        EXPECT_EQ(r.code, 2) << c.args;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
    // A password file is read only when it is a regular file: a device never
    // ends and a FIFO would wait; a folder is no empty password.
    const std::string fifo = m_root + "/pw-fifo";
    // The FIFO has no writer, so opening it to read would block; the tool has to refuse it by its
    // type.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct {
        std::string args;
        int code;
        const char* says;
    } files[] = {
        {" --user admin --password-file /dev/zero identify", 1, "(not a regular file)"},
        {" --user admin --password-file " + fifo + " identify", 1, "(not a regular file)"},
        {" --user admin --password-file " + m_root + " identify", 1, "(is a folder)"},
        {" identify --user admin --password-file", 2, "--password-file needs a value"},
        {" identify --password-file x --user", 2, "--user needs a value"},
    };
    // Files of the wrong type exit 1, while an option missing its value at the end of the line
    // exits 2.
    for (const auto& c : files) {
        r = Kdserver(Recorder() + c.args);
        EXPECT_EQ(r.code, c.code) << c.args << ": " << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
    }
    // An address carrying user:password is refused with 2, and the password in it is not echoed.
    r = Kdserver("admin:1234@" + Recorder() + " --user admin --password-file x identify");
    EXPECT_EQ(r.code, 2) << "a login inside the address is refused";
    EXPECT_EQ(r.out.find("1234"), std::string::npos) << r.out;

    // With the recorder stopped, identify exits 4, says connection refused and prints no kind
    // line.
    m_sim->Stop();
    r = Kdserver(Recorder() + " --user admin --password-file " + PasswordFile("1234") + " identify");
    EXPECT_EQ(r.code, 4) << r.out;
    EXPECT_NE(r.out.find("connection refused"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("kind unknown"), std::string::npos) << "no record for a server that is not there";

    // A server that takes the connection and never answers: given up after
    // --timeout (it took four minutes and was then called a refused login).
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    // sa is zeroed, so sin_port is 0 and bind takes a free loopback port, which getsockname then
    // reads back.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // The socket listens but never accepts: connections complete in the backlog and no byte is
    // ever sent.
    ASSERT_EQ(listen(silent, 16), 0);
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    // Each --kind, auto detection included, must exit 4 after --timeout 1 with the no-answer
    // message.
    for (const char* kind : {"auto", "recorder", "gateway"}) {
        r = Kdserver("127.0.0.1:" + std::to_string(ntohs(sa.sin_port)) + " --user admin --password-file " +
                     PasswordFile("1234") + " --timeout 1 --kind " + kind + " identify");
        EXPECT_EQ(r.code, 4) << kind << ": " << r.out;
        EXPECT_NE(r.out.find("no answer within 1 s"), std::string::npos) << kind << ": " << r.out;
    }
    close(silent);
}

TEST_F(KdserverTest, GatewayCommands)
{
    // The storage reply is kind 6, with FTP user ftpuser, ftppw Base64-encoded twice and port
    // 2121, and the file list holds a.kd3.
    SimGateway gw;
    ASSERT_TRUE(gw.Start());
    gw.LoadDefaultTables();
    gw.SetReply(RpcCgi::Sacc3, 119,
                SimGateway::Int(6) + SimGateway::Str("127.0.0.1") + SimGateway::Str("") + SimGateway::Str("") +
                    SimGateway::Str("ftpuser") + SimGateway::Str(RpcBase64Encode(RpcBase64Encode("ftppw"))) +
                    SimGateway::Int(2121));
    gw.SetReply(RpcCgi::RpcCgi, 25,
                SimGateway::Int(1) + SimGateway::Str("a.kd3") + SimGateway::Time(2009, 5, 1, 10, 0, 0));
    std::string addr = "127.0.0.1:" + std::to_string(gw.Port());
    std::string login = " --user admin --password-file " + PasswordFile("secret");
    ToolResult r = Kdserver(addr + login + " identify");
    EXPECT_EQ(r.code, 0) << r.out;
    // Name, version and channel count come from the gateway's default tables.
    EXPECT_EQ(r.out, "kind gateway\nname GW-1\nversion 3.4 build 2 2950\nchannels 4\n");
    r = Kdserver(addr + login + " --kind gateway channels");
    // Each line gives number, name and a last flag that follows the default playback rights: on
    // for channels 1 and 3.
    EXPECT_EQ(r.out, "1 Gate 1 1\n2 Gate 2 0\n3 Gate 3 1\n4 Gate 4 0\n");
    r = Kdserver(addr + login + " files 2 \"2009-05-01 10:00:00\" \"2009-05-01 10:30:00\"");
    EXPECT_EQ(r.code, 0) << r.out;
    // Channel 2 on the command line becomes channel2 in the path; the URL carries the FTP user and
    // port from the storage reply, and the decoded password is never printed.
    EXPECT_EQ(r.out, "ftp://ftpuser@127.0.0.1:2121/recA/channel2/a.kd3\n");
    EXPECT_EQ(r.out.find("ftppw"), std::string::npos);
    // --access applies only to recorders, so with a gateway it exits 2.
    r = Kdserver(addr + login + " --access share identify");
    EXPECT_EQ(r.code, 2) << "--access applies to recorders";
    // An empty answer to procedure 24 is a failed query that exits 1, unlike a count of 0.
    gw.SetReply(RpcCgi::Sacc3, 24, "");
    r = Kdserver(addr + login + " files 2 \"2009-05-01 10:00:00\" \"2009-05-01 10:30:00\"");
    EXPECT_EQ(r.code, 1) << "a failed query is not \"no recordings\"";
}

// The simulators as programs: a wrong command line is refused with a message,
// a port in use is named, and SIGINT and SIGTERM stop them with exit code 0.
TEST_F(KdserverTest, SimulatorsCommandLinesAndStop)
{
    const std::string port = std::to_string(m_port);  // the fixture's recorder holds it
    // Help exits 0 and usage errors 2. Failures at run time exit 1: a missing folder, a device as
    // password file, or the port held by the fixture's recorder.
    struct {
        const char* tool;
        std::string args;
        int code;
        std::string says;
    } cases[] = {
        {"simrecorder", "--help", 0, "--password-file F"},
        {"simrecorder", "--help", 0, "FOLDER/record_nvr/channelN/YYYY-MM-DD/FILE"},
        {"simrecorder", "-h", 0, "usage: simrecorder"},
        {"simrecorder", "", 2, "no FOLDER given"},
        {"simrecorder", "''", 2, "the FOLDER is empty"},
        {"simrecorder", m_root + " --bogus", 2, "unknown option --bogus"},
        {"simrecorder", m_root + " --port", 2, "--port needs a value"},
        {"simrecorder", m_root + " --port 80x", 2, "not \"80x\""},
        {"simrecorder", m_root + " --channels 0", 2, "--channels needs a count"},
        {"simrecorder", m_root + " --firmware ''", 2, "--firmware needs a version"},
        {"simrecorder", m_root + " " + m_root, 2, "only one FOLDER"},
        {"simrecorder", m_root + "/none", 1, "not a folder"},
        {"simrecorder", m_root + " --password-file /dev/zero", 1, "(not a regular file)"},
        {"simrecorder", m_root + " --port " + port, 1, "127.0.0.1:" + port + ": Address already in use"},
        {"simrecorder", "--gateway " + m_root + " --port " + port, 1, "127.0.0.1:" + port + ": Address already in use"},
        {"simgateway", "--help", 0, "--port-file F"},
        {"simgateway", "-h", 0, "usage: simgateway"},
        {"simgateway", "--bogus", 2, "unknown option --bogus"},
        {"simgateway", "stray", 2, "unexpected argument stray"},
        {"simgateway", "--file", 2, "--file needs a value"},
        {"simgateway", "--ftp-port 21x", 2, "not \"21x\""},
    };
    for (const auto& c : cases) {
        const ToolResult r = Tool(c.tool, c.args);
        EXPECT_EQ(r.code, c.code) << c.tool << " " << c.args << ": " << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.tool << " " << c.args << ": " << r.out;
    }

    // A folder without the recorder's tree gets a warning before it is
    // served (here the port is taken, so the run ends there); one with it not.
    for (const bool tree : {false, true}) {
        // Without the tree the folder holds channel1 directly; with it, record_nvr_alarm. Both
        // runs end at the taken port with 1, and only the first prints the warning.
        const std::string folder = m_root + (tree ? "/with-tree" : "/without-tree");
        std::filesystem::create_directories(folder + (tree ? "/record_nvr_alarm" : "/channel1"));
        const ToolResult r = Tool("simrecorder", "'" + folder + "' --port " + port);
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_EQ(r.out.find("holds no record_nvr or record_nvr_alarm folder") != std::string::npos, !tree)
            << folder << ": " << r.out;
    }

    // The firmware it reports: by default one whose event log the search
    // dialog reads, else the one given.
    for (const std::string version : {"", "4.0.1"}) {
        // An empty version leaves --firmware out, and then 3.1.0 must be reported.
        std::vector<std::string> args{m_root, "--password-file", PasswordFile("1234")};
        if (!version.empty())
            args.insert(args.end(), {"--firmware", version});
        std::string first;
        // StartTool returns the child's pid and its first output line, whose last word is the
        // address it listens on.
        const pid_t pid = StartTool("simrecorder", args, &first);
        ASSERT_GT(pid, 0);
        const std::string addr = first.substr(first.rfind(' ') + 1);
        const ToolResult r = Kdserver(addr + " --user admin --password-file " + PasswordFile("1234") + " identify");
        // The simulator is stopped and reaped before the result is checked.
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("version " + (version.empty() ? std::string("3.1.0") : version) + "\n"),
                  std::string::npos)
            << r.out;
    }

    // Both simulators under both signals: each must print its first line and then exit normally
    // with status 0.
    for (const int sig : {SIGINT, SIGTERM}) {
        for (const bool gateway : {false, true}) {
            std::string first;
            const pid_t pid = gateway ? StartTool("simgateway", {}, &first) : StartTool("simrecorder", {m_root}, &first);
            ASSERT_GT(pid, 0);
            // The gateway's first line names its port, and the recorder's gives its listening
            // address.
            EXPECT_NE(first.find(gateway ? "port " : "listening on 127.0.0.1:"), std::string::npos) << first;
            kill(pid, sig);
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << first << ", signal " << sig;
        }
    }
}
