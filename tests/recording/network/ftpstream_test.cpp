// The FTP location and file against vsftpd started on loopback: whole reads,
// every seek strategy (the server's log shows which ran), walks, and Close in
// the middle of a transfer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <thread>
#include <atomic>
#include <cstdio>
#include <filesystem>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/core/abortflag.h"
#include "recording/kdftpstream.h"
#include "tests/recording/network/peerfixture.h"
#include "tests/support/peers/vsftpd.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Each search resumes one byte after the last hit, so overlapping hits count: "aa" occurs twice in
// "aaa".
int CountOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// REST commands that move a transfer (libcurl sends "REST 0" with SIZE).
int MovingRests(const std::string& log) { return CountOf(log, "\"REST ") - CountOf(log, "\"REST 0\""); }

// The listing parser reads Unix and DOS lines. A symlink is a file named by the part before the
// arrow, a trailing CR is dropped, <DIR> means a folder of size 0, and names keep their spaces.
// "total", a non-numeric size, an empty line and a <DIR> line without a name are all rejected.
TEST(FtpListing, UnixAndDosLines)
{
    struct Case {
        const char* line;
        bool ok;
        const char* name;
        bool folder;
        int64_t size;
    } cases[] = {
        {"-rw-r--r--    1 0        0         5243880 May 01  2009 2009-05-01 10-00-00.kd3", true,
         "2009-05-01 10-00-00.kd3", false, 5243880},
        {"drwxr-xr-x    2 1000     1000         4096 Dec 13 17:37 channel1\r", true, "channel1", true, 4096},
        {"lrwxrwxrwx    1 0 0 7 Jan 02 03:04 latest -> channel1", true, "latest", false, 7},
        {"05-01-09  10:00AM       <DIR>          record nvr", true, "record nvr", true, 0},
        {"05-01-2009  10:00PM              1234 a b.kd3", true, "a b.kd3", false, 1234},
        {"total 12", false, "", false, 0},
        {"-rw-r--r-- 1 0 0 notanumber May 01 2009 x", false, "", false, 0},
        {"", false, "", false, 0},
        {"05-01-09  10:00AM  <DIR>", false, "", false, 0},
    };
    for (const auto& c : cases) {
        FtpListEntry e;
        // Fields are compared only for accepted lines, and every accepted line must carry a
        // positive time.
        ASSERT_EQ(ParseFtpListLine(c.line, &e, 2026), c.ok) << c.line;
        if (!c.ok)
            continue;
        EXPECT_EQ(e.strName, c.name);
        EXPECT_EQ(e.bFolder, c.folder) << c.line;
        EXPECT_EQ(e.llSize, c.size) << c.line;
        EXPECT_GT(e.llTime, 0) << c.line;
    }
}

class FtpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OpenParents(m_folder.Root());
        // The file, just over 5 MiB, holds every seek target the tests use, up to 5000000. Two
        // other trees each get a small file, which the walk test counts.
        m_data = PeerFolder::Pattern(5 * 1024 * 1024 + 77, 5);
        m_folder.Write(std::string("record_nvr/channel1/2009-05-01/") + kName, m_data);
        m_folder.Write("record_nvr/channel2/2009-05-01/b.kd3", PeerFolder::Pattern(1000, 2));
        m_folder.Write("record_nvr_alarm/channel1/2009-05-01/c.kd3", PeerFolder::Pattern(10, 3));
        ASSERT_TRUE(m_server.Start(m_folder.Root())) << "vsftpd: " << m_server.Error();
    }
    // Whether the stream probes decides resume support: the tests expect SupportsResume to be true
    // with the probe and false without it.
    std::unique_ptr<CKDFtpStream> Stream(bool probe)
    {
        return std::make_unique<CKDFtpStream>("/record_nvr", "127.0.0.1", "anonymous", "", m_server.Port(), probe);
    }
    std::vector<uint8_t> ReadAt(CKDFile& f, int64_t pos, size_t n)
    {
        // Every read starts with an absolute seek, which must return the position asked for.
        EXPECT_EQ(f.Seek64(pos, KDFILE_BEGIN), pos);
        return nettest::ReadUpTo(f, n);
    }
    bool Same(const std::vector<uint8_t>& got, int64_t pos) const
    {
        // Same compares only as many bytes as were read, so a short read near the end, such as 100
        // bytes at size - 100, still matches.
        return !got.empty() && std::equal(got.begin(), got.end(), m_data.begin() + pos);
    }

    static constexpr const char* kName = "2009-05-01 10-00-00 10-05-00.kd3";
    const std::string kPath = std::string("/record_nvr/channel1/2009-05-01/") + kName;
    PeerFolder m_folder;
    peers::Vsftpd m_server;
    std::vector<uint8_t> m_data;
};

TEST_F(FtpTest, WholeFileAndItsSizeAndTime)
{
    auto s = Stream(true);
    ASSERT_TRUE(s->Connect()) << s->GetLastError();
    EXPECT_TRUE(s->SupportsResume());
    CKDFtpFile* f = new CKDFtpFile(s.get(), kPath.c_str());
    EXPECT_EQ(f->GetSize(), static_cast<int64_t>(m_data.size()));
    EXPECT_GT(f->GetLastWriteTime(), 0);
    // The time-range end is expected to be 0 for this file.
    EXPECT_EQ(f->GetTimeRange(true)->m_llEnd, 0);
    ASSERT_EQ(f->Open(), KD_OK);
    std::vector<uint8_t> all;
    uint8_t buf[100000];
    uint32_t n = 0;
    // Read returns false at the end, and each successful call adds n bytes. The whole file must
    // come through a single RETR.
    while (f->Read(buf, sizeof(buf), &n))
        all.insert(all.end(), buf, buf + n);
    EXPECT_TRUE(all == m_data);
    EXPECT_EQ(CountOf(m_server.Log(), "\"RETR "), 1);
    s->Close();  // deletes the file
    // Closing the stream leaves it with no files, which covers f, created with new.
    EXPECT_EQ(s->GetFileCount(), 0);

    CKDFtpFile missing(s.get(), "/record_nvr/none.kd3");
    EXPECT_EQ(missing.Open(), KDERR_CANNOT_OPEN);
}

// The players of one server share its location: their producers ask for file
// sizes at the same moment, over the location's one control connection.
TEST_F(FtpTest, ProducersAskingAtOnceShareTheConnection)
{
    auto s = Stream(true);
    std::vector<std::thread> askers;
    std::atomic<int> right{0};
    for (int t = 0; t < 4; ++t)
        askers.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                int64_t size = 0;
                KDTime time = 0;
                if (s->QueryFileInfo(kPath.c_str(), &size, &time, nullptr) && size == int64_t(m_data.size()))
                    ++right;
            }
        });
    for (auto& t : askers)
        t.join();
    // Four threads of ten queries each means all 40 answers must be right over the shared stream.
    EXPECT_EQ(right.load(), 40);
}

TEST_F(FtpTest, ShortStepsAheadAreReadAndDropped)
{
    auto s = Stream(true);
    CKDFtpFile f(s.get(), kPath.c_str());
    ASSERT_EQ(f.Open(), KD_OK);
    EXPECT_TRUE(Same(ReadAt(f, 0, 1000), 0));
    EXPECT_TRUE(Same(ReadAt(f, 6000, 1000), 6000));
    // The gap from 1000 to 6000 is read and dropped within the same transfer: one skip read, no
    // restart, a single RETR and no moving REST.
    EXPECT_EQ(f.GetStats().nSkipReads, 1);
    EXPECT_EQ(f.GetStats().nRestarts, 0);
    f.Close();
    EXPECT_EQ(CountOf(m_server.Log(), "\"RETR "), 1);
    EXPECT_EQ(MovingRests(m_server.Log()), 0);
}

TEST_F(FtpTest, SeeksRestartTheTransferWhereRestWorks)
{
    auto s = Stream(true);
    CKDFtpFile f(s.get(), kPath.c_str());
    ASSERT_EQ(f.Open(), KD_OK);
    // Clearing the log after Open means the log holds only the commands of the seeks.
    m_server.ClearLog();
    const int64_t size = static_cast<int64_t>(m_data.size());
    for (int64_t pos : {int64_t(4000000), int64_t(1000), int64_t(3000000), size - 100, int64_t(200000)})
        EXPECT_TRUE(Same(ReadAt(f, pos, 300000), pos)) << pos;
    // Each of the five reads restarts the transfer, and no full copy is made. Three REST offsets
    // are checked in the log.
    EXPECT_EQ(f.GetStats().nRestarts, 5);
    EXPECT_EQ(f.GetStats().nFullCopies, 0);
    const std::string log = m_server.Log();
    EXPECT_EQ(CountOf(log, "\"REST 4000000\""), 1) << log;
    EXPECT_EQ(CountOf(log, "\"REST 1000\""), 1);
    EXPECT_EQ(CountOf(log, "\"REST 200000\""), 1);
    f.Close();
}

TEST_F(FtpTest, WithoutRestAFarSeekCopiesTheFileOnce)
{
    auto s = Stream(false);  // no probe: the location does not rely on REST
    CKDFtpFile f(s.get(), kPath.c_str());
    ASSERT_EQ(f.Open(), KD_OK);
    EXPECT_FALSE(s->SupportsResume());
    EXPECT_TRUE(Same(ReadAt(f, 3000000, 1000), 3000000));
    // Without REST, the far seek to 3000000 downloads the whole file once. Later seeks, back to 0
    // included, are served from that copy.
    EXPECT_TRUE(f.HasLocalCopy());
    for (int64_t pos : {int64_t(0), int64_t(5000000), int64_t(123456)})
        EXPECT_TRUE(Same(ReadAt(f, pos, 200000), pos)) << pos;
    EXPECT_EQ(f.GetStats().nFullCopies, 1);
    const std::string log = m_server.Log();
    EXPECT_EQ(MovingRests(log), 0) << log;
    // vsftpd logs "OK DOWNLOAD" for each completed transfer, so exactly one whole-file download
    // took place.
    EXPECT_EQ(CountOf(log, "\"RETR "), 2);  // the open, then the one full copy
    EXPECT_EQ(CountOf(log, "OK DOWNLOAD"), 1);
}

TEST_F(FtpTest, WithoutRestANearSeekBackReadsAgainFromTheStart)
{
    auto s = Stream(false);
    CKDFtpFile f(s.get(), kPath.c_str());
    ASSERT_EQ(f.Open(), KD_OK);
    EXPECT_TRUE(Same(ReadAt(f, 0, 90000), 0));
    EXPECT_TRUE(Same(ReadAt(f, 50000, 1000), 50000));
    // Stepping back from 90000 to 50000 opens the transfer again from the start instead of making
    // a local copy, which gives a second RETR.
    EXPECT_EQ(f.GetStats().nReopens, 1);
    EXPECT_FALSE(f.HasLocalCopy());
    EXPECT_EQ(CountOf(m_server.Log(), "\"RETR "), 2);
}

TEST_F(FtpTest, CloseInTheMiddleOfATransferIsQuick)
{
    auto s = Stream(true);
    CKDFtpFile f(s.get(), kPath.c_str());
    ASSERT_EQ(f.Open(), KD_OK);
    EXPECT_TRUE(Same(ReadAt(f, 0, 1000), 0));
    // No read follows, so the open transfer stands still until Close must end it within 5 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the transfer stands paused
    const auto start = Clock::now();
    f.Close();
    EXPECT_LT(MsSince(start), 5000);
    EXPECT_FALSE(f.IsOpen());
}

bool TakeAll(const char* path, void* user, intptr_t)
{
    static_cast<std::vector<std::string>*>(user)->push_back(path);
    return true;
}

TEST_F(FtpTest, WalksBothTreesAndHonourTheAbortFlag)
{
    auto s = Stream(true);
    std::vector<std::string> seen;
    // /record_nvr holds two files, the large file in channel1 and b.kd3, and the alarm tree holds
    // one. With the abort flag already set, the walk returns 0.
    EXPECT_EQ(s->Enumerate("/record_nvr", nullptr, TakeAll, &seen, 0, nullptr), 2);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "/record_nvr/channel2/2009-05-01/b.kd3"), seen.end());
    seen.clear();
    EXPECT_EQ(s->Enumerate("/record_nvr_alarm", nullptr, TakeAll, &seen, 0, nullptr), 1);
    EXPECT_EQ(s->IsFolderExistRecordingFile("/", nullptr, TakeAll, &seen, 0, nullptr), 1);
    AbortFlag abort;
    abort.Set();
    EXPECT_EQ(s->Enumerate("/record_nvr", nullptr, TakeAll, &seen, 0, abort.Get()), 0);
}

TEST(FtpRefused, AClosedPortFailsToConnect)
{
    CKDFtpStream s("/", "127.0.0.1", "anonymous", "", peers::FreePort(), true);
    const auto start = Clock::now();
    EXPECT_FALSE(s.Connect());
    // A closed loopback port has to fail within 2 s rather than wait out a time-out.
    EXPECT_LT(MsSince(start), 2000);
    EXPECT_EQ(s.GetLastError(), 7);  // could not connect
}

}  // namespace

// The test's own server: a session that was frozen and thawed (as the hang
// tests do to a recorder) answers again and ends with the server. vsftpd
// serves each login in a session of its own, which the server's process
// group does not hold.
TEST(FtpPeer, StopEndsAFrozenAndThawedSession)
{
    PeerFolder folder;
    OpenParents(folder.Root());
    folder.Write("a.bin", PeerFolder::Pattern(10, 1));
    peers::Vsftpd server;
    ASSERT_TRUE(server.Start(folder.Root())) << server.Error();

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server.Port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The 10 s receive time-out means a silent server gives reply() an empty line instead of
    // hanging the test.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // One reply line; "" when none came within the time-out.
    auto reply = [&] {
        std::string line;
        char c;
        while (::recv(fd, &c, 1, 0) == 1 && c != '\n')
            line += c;
        return line;
    };
    auto send = [&](const std::string& cmd) {
        return ::send(fd, cmd.data(), cmd.size(), MSG_NOSIGNAL) == ssize_t(cmd.size());
    };
    // 220 is the greeting and 230 confirms the login.
    EXPECT_EQ(reply().substr(0, 3), "220");
    // The anonymous login needs no password here.
    ASSERT_TRUE(send("USER anonymous\r\n"));
    EXPECT_EQ(reply().substr(0, 3), "230");

    // The listener and the session's processes below it.
    auto tree = [&] {
        // Breadth first over /proc: any process whose parent is already listed is added, so
        // grandchildren are found too. The stat line is parsed after the last ')' because the
        // process name may contain spaces or parentheses.
        std::vector<pid_t> pids{server.Pid()};
        for (size_t i = 0; i < pids.size(); ++i)
            for (const auto& e : std::filesystem::directory_iterator("/proc")) {
                const std::string stat = peers::ReadFile(e.path().string() + "/stat");
                const size_t paren = stat.rfind(')');
                char state = 0;
                int parent = 0;
                if (paren != std::string::npos &&
                    std::sscanf(stat.c_str() + paren + 1, " %c %d", &state, &parent) == 2 && parent == pids[i])
                    pids.push_back(static_cast<pid_t>(std::atoi(e.path().filename().c_str())));
            }
        return pids;
    };
    const std::vector<pid_t> pids = tree();
    ASSERT_GE(pids.size(), 2u) << "no session process below the listener";
    // Freezes the whole tree and then thaws it again.
    peers::FreezeProcessTree(server.Pid(), true);
    peers::FreezeProcessTree(server.Pid(), false);
    // Read in order after the login: the session takes it up before it could
    // see the connection's end.
    ASSERT_TRUE(send("PASV\r\n"));
    // Reply 227 to PASV shows that the thawed session serves commands again.
    EXPECT_EQ(reply().substr(0, 3), "227") << "the thawed session answers";

    server.Stop();
    ::close(fd);
    for (pid_t p : pids) {
        const std::string stat = peers::ReadFile("/proc/" + std::to_string(p) + "/stat");
        const size_t paren = stat.rfind(')');
        // The state is the character after ") ". An unreadable stat has no ')' and reads as 'X',
        // which counts as gone.
        const char state = paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : 'X';
        // After Stop, every process found in the tree must be a zombie or gone.
        EXPECT_TRUE(state == 'Z' || state == 'X') << "process " << p << " of the server still runs: " << stat;
    }
}
