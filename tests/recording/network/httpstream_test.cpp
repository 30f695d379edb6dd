// The HTTP location and file against the simulated recorder: the sparse
// download cache, reads with seeks in every direction, no requests once the
// copy is complete, the retry pause, walks and a reader over the network;
// a recorder that does not answer against one that answers without a
// recording.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/core/abortflag.h"
#include "recording/kd3reader.h"
#include "recording/kdfilelist.h"
#include "recording/kdhttpstream.h"
#include "recording/tavrincgi.h"
#include "tests/recording/network/simfixture.h"
#include "tests/support/recordings/recordings.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

std::vector<std::pair<int64_t, int64_t>> Spans(const CKDDownloadCache& c)
{
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const auto& r : c.GetRanges())
        out.emplace_back(r.m_llStart, r.GetEnd());
    return out;
}

using Spans_t = std::vector<std::pair<int64_t, int64_t>>;

TEST(DownloadCache, TouchingRangesMergeAndGapsAreFound)
{
    CKDDownloadCache c(nullptr, nullptr, "tmp", 1000);
    ASSERT_TRUE(c.HasFile());
    std::vector<char> data(1000, 'a');
    ASSERT_TRUE(c.Write(0, data.data(), 100));
    ASSERT_TRUE(c.Write(200, data.data(), 100));
    EXPECT_EQ(Spans(c), (Spans_t{{0, 100}, {200, 300}}));

    int64_t s = 0, l = 0;
    ASSERT_TRUE(c.GetNextGap(0, &s, &l));
    EXPECT_EQ(s, 100);
    EXPECT_EQ(l, 100);
    ASSERT_TRUE(c.GetNextGap(250, &s, &l));
    EXPECT_EQ(s, 300);
    EXPECT_EQ(l, 700);
    EXPECT_FALSE(c.GetNextGap(1000, &s, &l));

    char buf[100];
    uint32_t n = 0;
    EXPECT_FALSE(c.Read(50, buf, 100, &n));
    ASSERT_TRUE(c.Write(100, data.data(), 100));
    EXPECT_EQ(Spans(c), (Spans_t{{0, 300}}));
    EXPECT_TRUE(c.Read(50, buf, 100, &n));
    EXPECT_EQ(n, 100u);
    ASSERT_TRUE(c.Write(300, data.data(), 10));
    EXPECT_EQ(Spans(c), (Spans_t{{0, 310}}));
    EXPECT_FALSE(c.IsComplete());

    // An overlapping write inside and across ranges keeps one sorted list.
    ASSERT_TRUE(c.Write(500, data.data(), 100));
    ASSERT_TRUE(c.Write(305, data.data(), 200));
    EXPECT_EQ(Spans(c), (Spans_t{{0, 600}}));
    ASSERT_TRUE(c.Write(600, data.data(), 400));
    EXPECT_TRUE(c.IsComplete());
    // A read that runs past the end is cut at the end.
    EXPECT_TRUE(c.Read(950, buf, 100, &n));
    EXPECT_EQ(n, 50u);
}

// Writes in any order, overlapping or not, leave the ranges a byte map gives,
// and every listed byte reads back as written.
TEST(DownloadCache, RangesMatchAByteMapWhateverTheOrder)
{
    constexpr int64_t kSize = 4096;
    uint32_t x = 7;
    auto next = [&x](uint32_t mod) { return ((x = x * 1103515245u + 12345u) >> 8) % mod; };
    for (int round = 0; round < 20; ++round) {
        CKDDownloadCache c(nullptr, nullptr, "tmp", kSize);
        ASSERT_TRUE(c.HasFile());
        std::vector<bool> have(kSize, false);
        std::vector<char> data(kSize);
        for (int64_t i = 0; i < kSize; ++i)
            data[i] = static_cast<char>(i * 13 + round);
        for (int w = 0; w < 40; ++w) {
            const int64_t start = next(kSize);
            const uint32_t n = std::min<uint32_t>(1 + next(300), static_cast<uint32_t>(kSize - start));
            ASSERT_TRUE(c.Write(start, data.data() + start, n));
            for (uint32_t i = 0; i < n; ++i)
                have[start + i] = true;
            Spans_t expect;
            for (int64_t i = 0; i < kSize;) {
                if (!have[i]) {
                    ++i;
                    continue;
                }
                const int64_t b = i;
                while (i < kSize && have[i])
                    ++i;
                expect.emplace_back(b, i);
            }
            ASSERT_EQ(Spans(c), expect) << "round " << round << " write " << w;
        }
        for (const auto& [b, e] : Spans(c)) {
            std::vector<char> back(static_cast<size_t>(e - b));
            uint32_t n = 0;
            ASSERT_TRUE(c.Read(b, back.data(), static_cast<uint32_t>(back.size()), &n));
            EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + b));
        }
    }
}

// A reader waiting for bytes returns once the write that completes them
// comes, also when that write fills a hole in the middle.
TEST(DownloadCache, AWaiterWakesWhenItsBytesAreThere)
{
    CKDDownloadCache c(nullptr, nullptr, "tmp", 1000);
    std::vector<char> data(1000, 'w');
    ASSERT_TRUE(c.Write(0, data.data(), 100));
    ASSERT_TRUE(c.Write(300, data.data(), 100));
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        c.Write(400, data.data(), 50);  // not enough yet
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        c.Write(100, data.data(), 200);  // fills the hole
    });
    const auto start = Clock::now();
    EXPECT_TRUE(c.WaitFor(50, 400, 5000, nullptr));
    EXPECT_LT(MsSince(start), 4000) << "woken by the write, not by the time-out";
    writer.join();
    AbortFlag abort;
    abort.Set();
    EXPECT_FALSE(c.WaitFor(900, 50, 5000, abort.Get()));  // the abort ends it at once
}

TEST(DownloadCache, ByteRangeDistances)
{
    const CKDByteRange r(100, 50);  // [100, 150)
    EXPECT_EQ(r.DistanceFrom(40), 60);
    EXPECT_EQ(r.DistanceFrom(100), 0);
    EXPECT_EQ(r.DistanceFrom(149), 0);
    EXPECT_EQ(r.DistanceFrom(150), -1);
    EXPECT_TRUE(r.Touches(CKDByteRange(150, 10)));
    EXPECT_FALSE(r.Touches(CKDByteRange(151, 10)));
    EXPECT_TRUE(CKDByteRange(120, 10).IsWithin(r));
    EXPECT_TRUE(r.Contains(CKDByteRange(100, 50)));
}

class HttpFileTest : public SimRecorderTest {
protected:
    void SetUp() override
    {
        SimRecorderTest::SetUp();
        m_data = Pattern(5 * 1024 * 1024 + 1234, 11);
        Write(kPath, m_data);
        m_stream = std::make_unique<CKDTavrinHttpStream>("record_nvr", m_host, m_user, m_pass, m_port);
    }
    void TearDown() override
    {
        m_stream.reset();
        SimRecorderTest::TearDown();
    }
    // Reads n bytes at pos through the file, in reader-sized pieces.
    std::vector<uint8_t> ReadAt(CKDFile& f, int64_t pos, size_t n)
    {
        EXPECT_EQ(f.Seek64(pos, KDFILE_BEGIN), pos);
        f.OnSeek();
        return nettest::ReadUpTo(f, n);
    }
    static bool WaitComplete(CKDTavrinHttpFile& f, int ms)
    {
        const auto start = Clock::now();
        while (MsSince(start) < ms) {
            if (f.GetCache() != nullptr && f.GetCache()->IsComplete() && !f.IsDownloading())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    static constexpr const char* kPath = "record_nvr/channel1/2009-05-01/2009-05-01 10-00-00 10-05-00.kd3";
    std::vector<uint8_t> m_data;
    std::unique_ptr<CKDTavrinHttpStream> m_stream;
};

TEST_F(HttpFileTest, SeeksInEveryDirectionReadTheOriginalBytes)
{
    auto* f = new CKDTavrinHttpFile(m_stream.get(), kPath);
    ASSERT_EQ(f->Open(), KD_OK);
    EXPECT_EQ(f->GetSize(), static_cast<int64_t>(m_data.size()));
    const int64_t size = static_cast<int64_t>(m_data.size());
    struct Step {
        int64_t pos;
        size_t n;
    } steps[] = {{0, 300000}, {4000000, 500000}, {1000000, 70000}, {size - 1000, 5000}, {10, 100},
                 {2500000, 1}, {size - 524288, 524288}, {123457, 999999}};
    for (const auto& s : steps) {
        const auto got = ReadAt(*f, s.pos, s.n);
        const size_t expect = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(s.n), size - s.pos));
        ASSERT_EQ(got.size(), expect) << s.pos;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), m_data.begin() + s.pos)) << s.pos;
    }
    EXPECT_EQ(f->Seek64(-524288, KDFILE_END), size - 524288);
    EXPECT_EQ(f->Seek64(-10, KDFILE_BEGIN), 0);
    EXPECT_EQ(f->Seek64(size + 5, KDFILE_BEGIN), size + 5);  // the end is no limit
    uint32_t n = 9;
    EXPECT_FALSE(f->Read(&n, 4, &n));
    EXPECT_EQ(n, 0u);

    // The whole file, once the copy is complete, equals the original.
    ASSERT_TRUE(WaitComplete(*f, 20000));
    const auto all = ReadAt(*f, 0, m_data.size());
    EXPECT_TRUE(all == m_data);
    EXPECT_EQ(m_stream->GetFileCount(), 1);
    delete f;
    EXPECT_EQ(m_stream->GetFileCount(), 0);
}

TEST_F(HttpFileTest, ACompleteCopySendsNoRequest)
{
    auto* f = new CKDTavrinHttpFile(m_stream.get(), kPath);
    ASSERT_EQ(f->Open(), KD_OK);
    ASSERT_TRUE(WaitComplete(*f, 20000));
    // Every byte fetched once. The recorder counts a piece after writing it,
    // so its count of the last piece may come a moment after the copy ends.
    const auto start = Clock::now();
    while (m_sim->FileBytesSent() < m_data.size() && MsSince(start) < 30000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(m_sim->FileBytesSent(), m_data.size());
    f->Close();
    m_sim->ResetCounters();
    ASSERT_EQ(f->Open(), KD_OK);
    EXPECT_FALSE(f->IsDownloading());
    for (int64_t pos : {int64_t(4000000), int64_t(0), int64_t(2000000), static_cast<int64_t>(m_data.size()) - 10}) {
        const auto got = ReadAt(*f, pos, 300000);
        ASSERT_FALSE(got.empty());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), m_data.begin() + pos));
    }
    EXPECT_EQ(m_sim->TotalRequests(), 0);
    m_stream->Close();  // deletes the file
    EXPECT_EQ(m_stream->GetFileCount(), 0);
}

TEST_F(HttpFileTest, AReadRightAfterOpenWaitsForTheCopyInsteadOfAskingAgain)
{
    m_sim->ResetCounters();
    CKDTavrinHttpFile file(m_stream.get(), kPath);
    ASSERT_EQ(file.Open(), KD_OK);
    uint8_t buf[1000];
    uint32_t n = 0;
    ASSERT_TRUE(file.Read(buf, sizeof(buf), &n));
    ASSERT_EQ(n, sizeof(buf));
    EXPECT_TRUE(std::equal(buf, buf + n, m_data.begin()));
    ASSERT_TRUE(WaitComplete(file, 20000));
    // The listing for the size and the copy's one pass; the read asked nothing.
    EXPECT_EQ(m_sim->Count("rec_file.cgi"), 2);
    EXPECT_TRUE(ReadAt(file, 0, m_data.size()) == m_data);
}

TEST_F(HttpFileTest, SeekRestartsTheCopyAtTheReader)
{
    // Passes that begin before the reader wait at their start: the copy's
    // first pass has sent nothing when the reader seeks far into the file.
    const int64_t target = 4 * 1024 * 1024 + 512 * 1024;
    simrecorder::Faults f;
    f.holdStartBelow = static_cast<uint64_t>(target);
    m_sim->SetFaults(f);
    CKDTavrinHttpFile file(m_stream.get(), kPath);
    ASSERT_EQ(file.Open(), KD_OK);
    ASSERT_TRUE(m_sim->WaitHeld(30000)) << "the copy did not begin";
    const auto got = ReadAt(file, target, 1000);
    ASSERT_EQ(got.size(), 1000u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), m_data.begin() + target));
    // The first pass goes on (new faults release it) and, its first bytes
    // in, ends; the next pass begins at the reader: the bytes after it are
    // cached while the middle of the file is still missing (a pass there
    // waits at its start again).
    m_sim->SetFaults(f);
    const auto start = Clock::now();
    bool seen = false;
    while (MsSince(start) < 30000 && !seen) {
        for (const auto& r : file.GetCache()->GetRanges())
            if (r.m_llStart <= target + 1000 && r.GetEnd() > target + 200000 && r.m_llStart > 0)
                seen = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(seen);
    m_sim->SetFaults(simrecorder::Faults());
    ASSERT_TRUE(WaitComplete(file, 30000));
    EXPECT_TRUE(ReadAt(file, 0, m_data.size()) == m_data);
}

TEST_F(HttpFileTest, CloseDuringAStalledCopyReturnsQuickly)
{
    CKDTavrinHttpFile file(m_stream.get(), kPath);
    ASSERT_GT(file.GetSize(), 0);  // asked before the recorder stalls
    simrecorder::Faults f;
    f.stallMs = 20000;
    m_sim->SetFaults(f);
    ASSERT_EQ(file.Open(), KD_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(file.IsDownloading());
    // Within a few wait slices, far from the 20 s stall (a slice is 250 ms;
    // the bound leaves a busy machine ample room).
    const auto start = Clock::now();
    file.Close();
    EXPECT_LT(MsSince(start), 2000);
}

TEST_F(HttpFileTest, AFailingRecorderIsAskedAgainAfterAGrowingPause)
{
    simrecorder::Faults f;
    f.readCode = -2;
    m_sim->SetFaults(f);
    CKDTavrinHttpFile file(m_stream.get(), kPath);
    ASSERT_GT(file.GetSize(), 0);  // asked before: only the copy's passes are counted
    m_sim->ResetCounters();
    const auto start = Clock::now();
    ASSERT_EQ(file.Open(), KD_OK);
    // Pauses of 0.5, 1, 2, 4 s ... after the passes that fail: the third
    // pass comes 1.5 s after the first at the soonest, and however late the
    // passes are looked at, no more have come than the pauses let through
    // (not hundreds). Times are taken before the first pass and after the
    // count, so a slow machine only makes them longer.
    constexpr long long kRoundingMs = 10;  // the pauses are timed in whole ms
    while (m_sim->Count("rec_file.cgi") < 3 && MsSince(start) < 30000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int passes = m_sim->Count("rec_file.cgi");
    const long long ms = MsSince(start);
    ASSERT_GE(passes, 3) << "the recorder was not asked again";
    EXPECT_GE(ms, 1500 - kRoundingMs) << "asked again without the pauses";
    int most = 1;
    for (long long at = 500, pause = 500; at <= ms + kRoundingMs; pause = std::min(2 * pause, 10000ll), at += pause)
        ++most;
    EXPECT_LE(passes, most) << "in " << ms << " ms";
    uint8_t b[16];
    uint32_t n = 1;
    EXPECT_FALSE(file.Read(b, sizeof(b), &n));  // a negative code fails the read
    EXPECT_EQ(n, 0u);
    // The pause under way has some 2 s to run: Close ends it within a few
    // wait slices (the bound leaves a busy machine room).
    const auto closing = Clock::now();
    file.Close();
    EXPECT_LT(MsSince(closing), 2000);
}

TEST_F(HttpFileTest, FileInfoAndNamesWithoutAFolder)
{
    CKDTavrinHttpFile file(m_stream.get(), kPath);
    EXPECT_GT(file.GetLastWriteTime(), 0);
    CKDTimeRange* r = file.GetTimeRange(false);
    EXPECT_GT(r->m_llEnd, r->m_llStart);
    m_sim->ResetCounters();
    int64_t size = 0;
    EXPECT_FALSE(m_stream->GetFileInfo("noslash.kd3", &size, nullptr, nullptr));
    EXPECT_EQ(m_sim->TotalRequests(), 0);
    CKDTavrinHttpFile missing(m_stream.get(), "record_nvr/none.kd3");
    EXPECT_EQ(missing.Open(), KD_OK);  // size 0: every read asks the recorder
    uint8_t b[4];
    EXPECT_FALSE(missing.Read(b, 4, nullptr));
}

bool TakeKd3(const char* path, void* user, intptr_t)
{
    static_cast<std::vector<std::string>*>(user)->push_back(path);
    return strstr(path, ".kd3") != nullptr;
}
bool SkipAlarm(const char* path, void*, intptr_t) { return strstr(path, "skip") == nullptr; }

TEST_F(HttpFileTest, WalksCountWhatTheCallbacksAccept)
{
    Write("record_nvr/channel1/2009-05-02/a.kd3", Pattern(10));
    Write("record_nvr/channel1/2009-05-02/b.txt", Pattern(10));
    Write("record_nvr/channel2/2009-05-01/c.kd3", Pattern(10));
    Write("record_nvr/skip/d.kd3", Pattern(10));
    std::vector<std::string> seen;
    EXPECT_EQ(m_stream->Enumerate("record_nvr", SkipAlarm, TakeKd3, &seen, 0, nullptr), 3);
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "record_nvr/channel2/2009-05-01/c.kd3"), seen.end());
    m_sim->ResetCounters();
    seen.clear();
    EXPECT_EQ(m_stream->IsFolderExistRecordingFile("record_nvr", nullptr, TakeKd3, &seen, 0, nullptr), 1);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(m_stream->Enumerate("record_nvr", nullptr, nullptr, nullptr, 0, nullptr), 0);
    AbortFlag abort;
    abort.Set();
    EXPECT_EQ(m_stream->Enumerate("record_nvr", nullptr, TakeKd3, &seen, 0, abort.Get()), 0);
}

// The file list's HTTP wrappers: a folder walk adds the recording files of
// every subfolder (and nothing else) in time order, each a file of the
// location that reads the recorder's bytes; a single file goes in at its
// place; the list and the location agree on who holds the files.
TEST_F(HttpFileTest, FileListAddsHttpFilesAndFoldersInTimeOrder)
{
    const std::string nine = "record_nvr/channel1/2009-05-01/2009-05-01 09-00-00 09-05-00.kd3";
    const std::string eleven = "record_nvr/channel1/2009-05-01/2009-05-01 11-00-00 11-05-00.IKD";
    const std::string before = "record_nvr/channel1/2009-04-30/2009-04-30 23-00-00 23-59-00.avi";
    Write(nine, Pattern(300, 2));
    Write(eleven, Pattern(200, 3));
    Write(before, Pattern(100, 5));
    Write("record_nvr/channel1/2009-05-01/notes.txt", Pattern(10, 4));

    CKDFileList list;
    EXPECT_EQ(list.AddHttpFolder(nullptr, "record_nvr", nullptr), 0);
    AbortFlag abort;
    abort.Set();
    EXPECT_EQ(list.AddHttpFolder(m_stream.get(), "record_nvr", abort.Get()), 0);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.AddHttpFolder(m_stream.get(), "record_nvr", nullptr), 4);
    ASSERT_EQ(list.GetCount(), 4);
    const std::vector<std::string> order = {before, nine, kPath, eleven};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(list.GetFileName(i), order[i]) << i;
    EXPECT_EQ(list.GetStartTime(), list.GetFile(0)->GetTimeRange(true)->m_llStart);
    EXPECT_EQ(list.GetEndTime(), list.GetFile(3)->GetTimeRange(true)->m_llEnd);
    EXPECT_EQ(m_stream->GetFileCount(), 4);

    // The same file once more, alone: it goes after its twin.
    EXPECT_EQ(list.AddHttpFile(nullptr, kPath), nullptr);
    EXPECT_EQ(list.AddHttpFile(m_stream.get(), nullptr), nullptr);
    EXPECT_EQ(list.AddHttpFile(m_stream.get(), ""), nullptr);
    CKDFile* f = list.AddHttpFile(m_stream.get(), kPath);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(list.GetFile(3), f);
    EXPECT_EQ(list.FindFile(kPath), 2);
    ASSERT_EQ(f->Open(), KD_OK);
    const auto head = ReadAt(*f, 0, 4096);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), m_data.begin()));
    EXPECT_EQ(head.size(), 4096u);

    list.RemoveAll();
    EXPECT_EQ(m_stream->GetFileCount(), 0);
}

// A real recording read by the .kd3 reader over the network gives the frames
// the same reader gives from the local file.
TEST_F(HttpFileTest, AReaderOverHttpSeesTheLocalFrames)
{
    testrec::RecordingSpec spec;
    spec.codec = testrec::Codec::Mpeg4;
    spec.width = 160;
    spec.height = 120;
    spec.frames = 60;
    const auto rec = testrec::MakeKd3(spec);
    const std::string local = Write("record_nvr/channel1/2009-05-01/real.kd3", rec.bytes);
    CKDKd3FileReader localReader(local.c_str());
    auto* remote = new CKDTavrinHttpFile(m_stream.get(), "record_nvr/channel1/2009-05-01/real.kd3");
    CKDKd3FileReader remoteReader(remote);
    ASSERT_EQ(localReader.Open(), KD_OK);
    ASSERT_EQ(remoteReader.Open(), KD_OK);
    for (bool forward : {true, false}) {
        localReader.SetDirection(forward);
        remoteReader.SetDirection(forward);
        for (int i = 0; i < 80; ++i) {
            std::unique_ptr<CKDFrame> a(localReader.ReadNextFrame(0, false));
            std::unique_ptr<CKDFrame> b(remoteReader.ReadNextFrame(0, false));
            ASSERT_EQ(a == nullptr, b == nullptr) << i;
            if (!a)
                break;
            uint32_t na = 0, nb = 0;
            const uint8_t* da = a->GetData(&na);
            const uint8_t* db = b->GetData(&nb);
            ASSERT_EQ(na, nb);
            EXPECT_EQ(memcmp(da, db, na), 0);
            EXPECT_EQ(a->GetInfo()->llTime, b->GetInfo()->llTime);
        }
    }
    remoteReader.Close();
}

// A loopback port that takes connections into its backlog and never reads
// or replies (a recorder whose process is frozen); with bListen false the
// port is closed again at once, so connecting is refused.
class DeafPort {
public:
    explicit DeafPort(bool bListen)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || (bListen && listen(m_fd, 16) != 0))
            return;
        m_port = ntohs(addr.sin_port);
        if (!bListen) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~DeafPort()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    DeafPort(const DeafPort&) = delete;
    DeafPort& operator=(const DeafPort&) = delete;
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A recorder that does not answer, whether nothing listens or its process
// takes the connection and never replies: the file's open fails after the
// size query's one time-out, and a reader over it says the file cannot be
// opened, never that it is not a recording.
TEST(HttpFileWithoutAnswer, OpenFailsAsCannotOpen)
{
    CgiBudgetScope budget(1000);
    const struct {
        const char* what;
        bool listen;
    } cases[] = {{"a recorder that takes the connection and never replies", true}, {"nothing listening", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeafPort port(c.listen);
        ASSERT_GT(port.Port(), 0);
        CKDTavrinHttpStream stream("record_nvr", "127.0.0.1", "admin", "1234", port.Port());
        const char* path = "record_nvr/channel1/2009-05-01/2009-05-01 10-00-00 10-05-00.kd3";
        CKDTavrinHttpFile file(&stream, path);
        EXPECT_EQ(file.Open(), KDERR_CANNOT_OPEN);
        EXPECT_FALSE(file.IsOpen());
        EXPECT_FALSE(file.IsDownloading());
        CKDKd3FileReader reader(new CKDTavrinHttpFile(&stream, path));
        EXPECT_EQ(reader.Open(), KDERR_CANNOT_OPEN);
    }
}

// The recorder answers the size query, then stops answering before the
// headers are read (the copy cannot fetch them either): the reader says the
// file cannot be opened. A recorder that answers with bytes that are no
// recording still gets "not a recording".
TEST_F(HttpFileTest, HeadersUnreadForWantOfAnAnswerAreNoFormatFault)
{
    CgiBudgetScope budget(1000);
    CKDKd3FileReader notRecording(new CKDTavrinHttpFile(m_stream.get(), kPath));
    EXPECT_EQ(notRecording.Open(), KDERR_BAD_FORMAT);

    auto* file = new CKDTavrinHttpFile(m_stream.get(), kPath);
    ASSERT_GT(file->GetSize(), 0);
    m_sim.reset();  // the recorder's port closes
    CKDKd3FileReader reader(file);
    EXPECT_EQ(reader.Open(), KDERR_CANNOT_OPEN);
    EXPECT_TRUE(file->LastReadUnanswered());
    EXPECT_FALSE(file->IsOpen());
}

}  // namespace
