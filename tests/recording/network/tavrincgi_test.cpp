// The recorder CGI client against the simulated recorder: the exact bytes of
// every request, each reply form, the recorder's error codes and the faults.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/core/abortflag.h"
#include "recording/tavrincgi.h"
#include "tests/recording/network/simfixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// steady_clock does not jump when the wall clock changes, so the measured durations cannot go
// negative.
long long MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

using CgiTest = SimRecorderTest;

// Each call's own result is ignored. Only the request head the simulator received last is checked,
// one call at a time.
TEST_F(CgiTest, EveryRequestSendsExactlyItsBytes)
{
    // The file name contains a blank, &, # and %, so the read request has to escape all four,
    // along with the slashes.
    Write("record_nvr/channel1/2009-05-01/a b&c#d%e.kd3", Pattern(100));
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string target;
    };
    char buf[64];
    std::string s1, s2, s3;
    int n = 0;
    int64_t ll = 0;
    CTavrinFileListing listing;
    const Case cases[] = {
        {"pb_auth", [&] { CTavrinCgi::GetPlaybackAuth(m_host, m_port, m_user, m_pass, buf, sizeof(buf), nullptr); },
         "/cgi-bin/get_pb_auth.cgi"},
        {"model", [&] { CTavrinCgi::GetModelName(m_host, m_port, m_user, m_pass, &s1, nullptr); },
         "/cgi-bin/getparam.cgi?model_name="},
        {"init", [&] { CTavrinCgi::GetInitInfo(m_host, m_port, m_user, m_pass, &s1, &s2, &s3, &n, nullptr, nullptr); },
         "/cgi-bin/get_init_info.cgi"},
        {"admin", [&] { CTavrinCgi::QueryAdminStatus(m_host, m_port, m_user, m_pass, &n, nullptr); },
         "/cgi-bin/qadmst.cgi"},
        {"status",
         [&] {
             // The user text "op&x y" has to reach the recorder as op%26x%20y, or the & would
             // start a new query parameter.
             CTavrinCgi::QueryStatus(m_host, m_port, m_user, m_pass, "op&x y", nullptr, nullptr, nullptr, &n, nullptr,
                                     nullptr);
         },
         "/cgi-bin/q_status.cgi?user=op%26x%20y"},
        {"list",
         [&] {
             CTavrinCgi::ListRecordingFiles(m_host, m_port, m_user, m_pass, "record_nvr/channel1/2009-05-01", &n,
                                            &listing, nullptr);
         },
         "/cgi-bin/rec_file.cgi?func=0&path=record_nvr%2Fchannel1%2F2009-05-01"},
        {"read",
         [&] {
             // A start of 5000000000 does not fit in 32 bits. The expected target shows it printed
             // in full, so the position stays 64-bit all the way into the request.
             CTavrinCgi::ReadRecordingFile(m_host, m_port, m_user, m_pass,
                                           "record_nvr/channel1/2009-05-01/a b&c#d%e.kd3", 5000000000ll, buf,
                                           sizeof(buf), nullptr);
         },
         "/cgi-bin/rec_file.cgi?func=1&path=record_nvr%2Fchannel1%2F2009-05-01%2Fa%20b%26c%23d%25e.kd3&start_pos="
         "5000000000"},
        {"ptz", [&] { CTavrinCgi::PtzGotoPreset(m_host, m_port, m_user, m_pass, 2, 7, nullptr); },
         "/cgi-bin/ptz.cgi?ch=2&command=12&arg=7"},
        {"ptz3", [&] { CTavrinCgi::PtzCommand3(m_host, m_port, m_user, m_pass, 1, nullptr); },
         "/cgi-bin/ptz.cgi?ch=1&command=3"},
        {"caps", [&] { CTavrinCgi::GetPtzCapabilities(m_host, m_port, m_user, m_pass, 4, &n, nullptr); },
         "/cgi-bin/ptz.cgi?ch=4&command=16"},
        {"mrec", [&] { CTavrinCgi::SetManualRecording(m_host, m_port, m_user, m_pass, 3, true, &n, nullptr); },
         "/cgi-bin/mrec.cgi?ch=3&act=1"},
        {"log", [&] { CTavrinCgi::GetLogCount(m_host, m_port, m_user, m_pass, &n, &ll, nullptr); },
         "/cgi-bin/get_log_info.cgi?seq_num=1&count=1"},
        {"live", [&] { CTavrinCgi::GetServerStream(m_host, m_port, m_user, m_pass, 5, nullptr, nullptr, nullptr); },
         "/cgi-bin/getstream.cgi?ch=5"},
    };
    for (const auto& c : cases) {
        c.call();
        // The whole head is compared, so any extra header, a missing port in Host or a different
        // line ending fails the case. The credentials are encoded from m_user and m_pass.
        EXPECT_EQ(m_sim->LastHead(), "GET " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) +
                                         "\r\nAuthorization: Basic YWRtaW46MTIzNA==\r\n\r\n")
            << c.what;
    }
}

TEST_F(CgiTest, LoginRepliesAreParsed)
{
    std::string name, version, build, model;
    int channels = 0;
    CTavrinChannelInfoList list;
    ASSERT_TRUE(CTavrinCgi::GetInitInfo(m_host, m_port, m_user, m_pass, &name, &version, &build, &channels, &list,
                                        nullptr));
    EXPECT_EQ(name, "NVR-SIM");
    EXPECT_EQ(version, "1.2.3");
    EXPECT_EQ(build, "20090501");
    EXPECT_EQ(channels, 4);
    // The list is indexed from zero, so entry 1 is the second channel, numbered 2. Its two
    // addresses carry different ports.
    ASSERT_EQ(list.GetCount(), 4);
    EXPECT_EQ(list.GetAt(1)->m_nChannel, 2);
    EXPECT_STREQ(list.GetAt(1)->m_szName, "CAM2");
    EXPECT_STREQ(list.GetAt(1)->m_addr1.m_szHost, "127.0.0.1");
    EXPECT_EQ(list.GetAt(1)->m_addr1.m_nPort, 8002);
    EXPECT_EQ(list.GetAt(1)->m_addr2.m_nPort, 9002);
    EXPECT_STREQ(list.GetAt(1)->m_szText1, "main");

    ASSERT_TRUE(CTavrinCgi::GetModelName(m_host, m_port, m_user, m_pass, &model, nullptr));
    EXPECT_EQ(model, "TN-11");
    int answer = -1;
    ASSERT_TRUE(CTavrinCgi::QueryAdminStatus(m_host, m_port, m_user, m_pass, &answer, nullptr));
    EXPECT_EQ(answer, 1);
    // The buffer holds two characters plus the terminator, so a longer reply is cut to fit.
    char auth[3];
    ASSERT_TRUE(CTavrinCgi::GetPlaybackAuth(m_host, m_port, m_user, m_pass, auth, sizeof(auth), nullptr));
    EXPECT_STREQ(auth, "11");  // cut to the buffer, always terminated

    CChannelStatusList status;
    int n1 = 0, n2 = 0;
    int64_t n3 = 0;
    // The three counters and the per-channel list all come from one status reply. n3 needs 64 bits
    // to hold the expected value.
    ASSERT_TRUE(
        CTavrinCgi::QueryStatus(m_host, m_port, m_user, m_pass, "admin", &n1, &n2, &n3, &channels, &status, nullptr));
    EXPECT_EQ(n1, 1);
    EXPECT_EQ(n2, 2);
    EXPECT_EQ(n3, 1234567890123ll);
    ASSERT_EQ(status.GetCount(), 4);
    EXPECT_EQ(status.GetAt(3)->m_strName, "Camera 4");
    EXPECT_TRUE(status.GetAt(0)->IsRecording());
    EXPECT_FALSE(status.GetAt(0)->IsAlarm());
}

TEST_F(CgiTest, WrongPasswordIsRefusedEverywhere)
{
    std::string a, b, c;
    int n = 0;
    CTavrinFileListing listing;
    char buf[16];
    EXPECT_FALSE(CTavrinCgi::GetInitInfo(m_host, m_port, m_user, "wrong", &a, &b, &c, &n, nullptr, nullptr));
    EXPECT_FALSE(CTavrinCgi::QueryAdminStatus(m_host, m_port, m_user, "wrong", &n, nullptr));
    EXPECT_FALSE(CTavrinCgi::ListRecordingFiles(m_host, m_port, m_user, "wrong", "record_nvr", &n, &listing, nullptr));
    // ReadRecordingFile returns a byte count rather than a bool. A refused user gives 0 bytes.
    EXPECT_EQ(CTavrinCgi::ReadRecordingFile(m_host, m_port, "nobody", m_pass, "x", 0, buf, sizeof(buf), nullptr), 0);
}

TEST_F(CgiTest, RetriedRequestsTakeTheAlternatePath)
{
    simrecorder::Faults f;
    f.notFoundFirstPath = true;
    // With this fault the first path answers not-found. The client retries once on the path
    // without the /cgi-bin prefix, so the recorder sees two requests.
    m_sim->SetFaults(f);
    std::string name, version, build;
    ASSERT_TRUE(CTavrinCgi::GetInitInfo(m_host, m_port, m_user, m_pass, &name, &version, &build, nullptr, nullptr,
                                        nullptr));
    EXPECT_EQ(name, "NVR-SIM");
    EXPECT_EQ(m_sim->Count("get_init_info.cgi"), 2);
    EXPECT_EQ(m_sim->LastTarget(), "/get_init_info.cgi");
    int channels = 0;
    ASSERT_TRUE(CTavrinCgi::QueryStatus(m_host, m_port, m_user, m_pass, "u", nullptr, nullptr, nullptr, &channels,
                                        nullptr, nullptr));
    // The retry keeps the query string and drops only the prefix.
    EXPECT_EQ(m_sim->LastTarget(), "/q_status.cgi?user=u");
    EXPECT_EQ(channels, 4);
}

TEST_F(CgiTest, InitInfoWithoutChannelBlockKeepsTheKeysButFails)
{
    simrecorder::Faults f;
    f.noChannelBlock = true;
    // The keys in front of the missing channel block are still written to the outputs even though
    // the call returns false. A caller cannot treat the outputs as untouched after a failure.
    m_sim->SetFaults(f);
    std::string name, version, build;
    int channels = 0;
    EXPECT_FALSE(CTavrinCgi::GetInitInfo(m_host, m_port, m_user, m_pass, &name, &version, &build, &channels, nullptr,
                                         nullptr));
    EXPECT_EQ(name, "NVR-SIM");
    EXPECT_EQ(build, "20090501");
    EXPECT_EQ(channels, 4);
}

// Configure runs before the recorder starts, so it serves two channels with the given status text
// from the very first request.
class CgiStatusRunsTest : public SimRecorderTest {
    void Configure(simrecorder::Config& c) override
    {
        c.channels = 2;
        c.statusRuns = "1A00012003";
    }
};

TEST_F(CgiStatusRunsTest, StatusRunsGiveTheFlagsPerChannel)
{
    CChannelStatusList status;
    int channels = 0;
    ASSERT_TRUE(CTavrinCgi::QueryStatus(m_host, m_port, m_user, m_pass, "admin", nullptr, nullptr, nullptr, &channels,
                                        &status, nullptr));
    ASSERT_EQ(status.GetCount(), 2);
    EXPECT_EQ(status.GetAt(0)->m_dwRecordFlags, 0x1u);
    EXPECT_EQ(status.GetAt(0)->m_dwAlarmFlags, 0x20000u);
    EXPECT_EQ(status.GetAt(0)->m_nExtra, 0);
    EXPECT_EQ(status.GetAt(1)->m_dwRecordFlags, 0xAu);
    EXPECT_EQ(status.GetAt(1)->m_dwAlarmFlags, 0x1u);
    EXPECT_EQ(status.GetAt(1)->m_nExtra, 3);
    EXPECT_EQ(status.GetAt(1)->m_strName, "Camera 2");
}

// Two files and one folder are listed. The expected entries come in the order name-with-blanks,
// sub folder, x.kd3.
TEST_F(CgiTest, ListingReadsFoldersFilesAndOddNames)
{
    Write("record_nvr/channel1/2009-05-01/x.kd3", Pattern(1234));
    Write("record_nvr/channel1/2009-05-01/name with blanks & #%.ikd", Pattern(10));
    std::filesystem::create_directories(m_root + "/record_nvr/channel1/2009-05-01/sub folder");
    CTavrinFileListing listing;
    int code = -9;
    ASSERT_TRUE(CTavrinCgi::ListRecordingFiles(m_host, m_port, m_user, m_pass, "record_nvr/channel1/2009-05-01",
                                               &code, &listing, nullptr));
    EXPECT_EQ(code, 0);
    ASSERT_EQ(listing.GetCount(), 3);
    EXPECT_STREQ(listing.GetEntry(0)->m_szName, "name with blanks & #%.ikd");
    EXPECT_FALSE(listing.GetEntry(0)->IsFolder());
    EXPECT_STREQ(listing.GetEntry(1)->m_szName, "sub folder");
    EXPECT_TRUE(listing.GetEntry(1)->IsFolder());
    // Only x.kd3 has a known size. The date is checked loosely because the file was just written.
    EXPECT_EQ(listing.GetEntry(2)->m_dwSize, 1234u);
    EXPECT_GT(listing.GetEntry(2)->m_date.wYear, 2000);
    // Asking past the last entry gives nullptr, not a crash.
    EXPECT_EQ(listing.GetEntry(3), nullptr);

    // The folder with the odd name is listed through its escaped path.
    Write("record_nvr/channel1/2009-05-01/sub folder/inner.kd3", Pattern(5));
    // The same listing object is reused, and the count of 1 shows the second call replaces the
    // entries instead of adding to them.
    ASSERT_TRUE(CTavrinCgi::ListRecordingFiles(m_host, m_port, m_user, m_pass,
                                               "record_nvr/channel1/2009-05-01/sub folder", &code, &listing, nullptr));
    ASSERT_EQ(listing.GetCount(), 1);
    EXPECT_STREQ(listing.GetEntry(0)->m_szName, "inner.kd3");
}

// codeText replaces the recorder's answer code and body replaces the listing lines. A non-numeric
// code reads as 0 and fails. An unknown entry type, a month of 13 or a body with fewer lines than
// it announces keeps the good entries but fails. The alternate date form with extra blanks is
// accepted.
TEST_F(CgiTest, ListingAnswerCodesAndBadLines)
{
    struct Case {
        const char* codeText;
        std::string body;
        bool ok;
        int code;
        int entries;
    } cases[] = {
        {"-1", "", false, -1, 0},
        {"abc", "", false, 0, 0},
        {"", "2\r\nF 10 2009-01-02_03:04:05 a.kd3\r\nX 10 2009-01-02_03:04:05 b.kd3\r\n", false, 0, 1},
        {"", "2\r\nF 10 2009-01-02_03:04:05 a.kd3\r\nF 10 2009-13-02_03:04:05 b.kd3\r\n", false, 0, 1},
        {"", "1\r\nF 10 2009/01/02-03:04:05  two  blanks .kd3  \r\n", true, 0, 1},
        {"", "3\r\nF 10 2009-01-02_03:04:05 a.kd3\r\n", false, 0, 1},
    };
    for (const auto& c : cases) {
        simrecorder::Faults f;
        f.listCodeText = c.codeText;
        f.listBody = c.body;
        m_sim->SetFaults(f);
        CTavrinFileListing listing;
        // code starts at 99 so the check shows it is written on every path, including the
        // failures.
        int code = 99;
        EXPECT_EQ(CTavrinCgi::ListRecordingFiles(m_host, m_port, m_user, m_pass, "record_nvr", &code, &listing,
                                                 nullptr),
                  c.ok)
            << c.codeText << c.body;
        EXPECT_EQ(code, c.code) << c.codeText << c.body;
        EXPECT_EQ(listing.GetCount(), c.entries) << c.body;
    }
    simrecorder::Faults f;
    f.listBody = "1\r\nF 10 2009/01/02-03:04:05  two  blanks .kd3  \r\n";
    m_sim->SetFaults(f);
    CTavrinFileListing listing;
    // A null code pointer is allowed. The trailing blanks are trimmed from the name, while the
    // doubled blank inside it stays.
    ASSERT_TRUE(CTavrinCgi::ListRecordingFiles(m_host, m_port, m_user, m_pass, "r", nullptr, &listing, nullptr));
    EXPECT_STREQ(listing.GetEntry(0)->m_szName, "two  blanks .kd3");
}

TEST_F(CgiTest, ReadAndDownloadFileBytes)
{
    const auto data = Pattern(100000, 7);
    Write("record_nvr/channel1/2009-05-01/f.kd3", data);
    const char* path = "record_nvr/channel1/2009-05-01/f.kd3";
    std::vector<char> buf(1000);
    // The read starts at 50000, so the bytes must match the pattern from that offset on.
    ASSERT_EQ(CTavrinCgi::ReadRecordingFile(m_host, m_port, m_user, m_pass, path, 50000, buf.data(), 1000, nullptr),
              1000);
    EXPECT_EQ(memcmp(buf.data(), data.data() + 50000, 1000), 0);
    // Near the end: only what is there.
    ASSERT_EQ(CTavrinCgi::ReadRecordingFile(m_host, m_port, m_user, m_pass, path, 99990, buf.data(), 1000, nullptr),
              10);

    // What the reader hands on, piece by piece; with a recorder set, the
    // first piece also releases the recorder's hold.
    struct Sink {
        struct Chunk {
            int64_t pos;
            int n;
        };
        std::vector<Chunk> chunks;
        std::vector<uint8_t> got;
        simrecorder::SimRecorder* holding = nullptr;
        bool releasedInTime = false;  // the first piece came while the rest was held back
        // This is the download callback. It records where each piece starts and how long it is,
        // and copies the bytes. Returning true asks for more.
        static bool Take(void* ctx, int64_t pos, const void* p, int n)
        {
            auto* s = static_cast<Sink*>(ctx);
            // Only the first piece releases the hold. Release's result is kept to show the hold
            // was still in place when that piece arrived.
            if (s->chunks.empty() && s->holding != nullptr)
                s->releasedInTime = s->holding->Release();
            s->chunks.push_back({pos, n});
            s->got.insert(s->got.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
            return true;
        }
    };
    Sink sink;
    // Pieces follow one another without a gap and stop at the length asked.
    auto expectContiguous = [&](int64_t start, size_t length) {
        ASSERT_FALSE(sink.chunks.empty());
        int64_t next = start;
        for (const Sink::Chunk& c : sink.chunks) {
            EXPECT_EQ(c.pos, next);
            EXPECT_GT(c.n, 0);
            next += c.n;
        }
        EXPECT_EQ(next, start + static_cast<int64_t>(length));
        ASSERT_EQ(sink.got.size(), length);
        EXPECT_TRUE(std::equal(sink.got.begin(), sink.got.end(), data.begin() + start));
    };
    // The return value is the total number of bytes handed on, here the whole 40000 asked for.
    EXPECT_EQ(CTavrinCgi::DownloadRecordingFile(m_host, m_port, m_user, m_pass, path, 1000, 40000, Sink::Take, &sink,
                                                nullptr),
              40000);
    expectContiguous(1000, 40000);

    // On a slow link what has arrived is handed on, without waiting for a
    // whole piece: the recorder sends the first 2,000 bytes and holds the
    // rest back until the reader has handed those on (a reader that waits
    // for more gets the rest once the hold runs out, after 20 s).
    {
        // The sink is reset so that pieces from the previous download do not count here.
        sink = Sink();
        sink.holding = m_sim.get();
        simrecorder::Faults slow;
        slow.tricklePiece = 2000;
        slow.tricklePauseMs = 10;
        // The recorder stops after 2000 bytes until Release is called, so the client has to hand
        // those bytes on before it gets more.
        slow.holdFileAt = 2000;
        m_sim->SetFaults(slow);
        EXPECT_EQ(CTavrinCgi::DownloadRecordingFile(m_host, m_port, m_user, m_pass, path, 0, 20000, Sink::Take, &sink,
                                                    nullptr),
                  20000);
        expectContiguous(0, 20000);
        ASSERT_FALSE(sink.chunks.empty());
        EXPECT_TRUE(sink.releasedInTime) << "the first bytes were handed on only after the recorder's hold ran out";
        // A first piece of 2000 bytes or fewer shows it was not merged with bytes that came after
        // the hold.
        EXPECT_LE(sink.chunks.front().n, 2000) << "handed on with bytes sent after it";
        sink.holding = nullptr;
    }

    simrecorder::Faults f;
    // An error code from the recorder comes back as the result unchanged.
    f.readCode = -2;
    m_sim->SetFaults(f);
    buf.assign(1000, 'q');
    EXPECT_EQ(CTavrinCgi::ReadRecordingFile(m_host, m_port, m_user, m_pass, path, 0, buf.data(), 1000, nullptr), -2);
    // The buffer was filled with 'q' first, so this shows a failed read writes nothing into it.
    EXPECT_EQ(buf[0], 'q');
    EXPECT_EQ(
        CTavrinCgi::DownloadRecordingFile(m_host, m_port, m_user, m_pass, path, 0, 10, Sink::Take, &sink, nullptr),
        -2);
}

// A download into a file: every byte once, in order, either put into the
// file at its place (and reported written) or, where the file does not take
// bytes moved in by the kernel, handed over like a plain download.
TEST_F(CgiTest, DownloadIntoAFilePutsEveryByteInItsPlaceOnce)
{
    // The download asks for 600000 bytes from 1000 on, ending at 601000, which is inside the
    // 700000-byte file.
    const auto data = Pattern(700000, 5);
    Write("f.kd3", data);
    struct Piece {
        int64_t pos;
        int n;
        bool inFile;
    };
    struct Sink {
        std::vector<Piece> pieces;
        std::vector<uint8_t> handed;  // bytes given to the data callback, by file position
        size_t stopAfter = 0;         // pieces taken before the callbacks say stop (0: never)
        bool Take(int64_t pos, int n, bool inFile)
        {
            pieces.push_back({pos, n, inFile});
            // With stopAfter 2, the first piece returns true because the count 1 is below 2. The
            // second returns false, because 2 is not below 2, and the download stops.
            return stopAfter == 0 || pieces.size() < stopAfter;
        }
    };
    auto onData = [](void* c, int64_t pos, const void* p, int n) {
        auto* s = static_cast<Sink*>(c);
        // The buffer grows to pos + n so the bytes sit at their file position. Gaps in it would
        // show up in the comparison below.
        if (s->handed.size() < static_cast<size_t>(pos + n))
            s->handed.resize(static_cast<size_t>(pos + n));
        memcpy(s->handed.data() + pos, p, static_cast<size_t>(n));
        return s->Take(pos, n, false);
    };
    // The written callback gets no bytes, only the position and count already put into fd.
    auto onWritten = [](void* c, int64_t pos, int n) { return static_cast<Sink*>(c)->Take(pos, n, true); };

    struct Case {
        const char* what;
        int openFlags;  // 0: no file
        size_t cutAfter;
        size_t stopAfter;
        bool spliced;  // the bytes go into the file
        int64_t total;
    };
    const int64_t kStart = 1000;
    const int64_t kLength = 600000;
    // An append-only file and a missing file both fall back to the data callback. A cut reply or a
    // stop from the caller gives a partial total, so those cases only require a total above 0.
    const Case cases[] = {
        {"into the file", O_RDWR, 0, 0, true, kLength},
        {"append-only file: handed over", O_RDWR | O_APPEND, 0, 0, false, kLength},
        {"no file: handed over", 0, 0, 0, false, kLength},
        {"reply cut", O_RDWR, 5000, 0, true, -1},
        {"caller stops at the second piece", O_RDWR, 0, 2, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        simrecorder::Faults f;
        f.cutAfter = c.cutAfter;
        m_sim->SetFaults(f);
        const std::string path = m_root + "/into.bin";
        std::filesystem::remove(path);
        // An openFlags of 0 means no file, so fd is -1.
        const int fd = c.openFlags != 0 ? open(path.c_str(), c.openFlags | O_CREAT | O_CLOEXEC, 0600) : -1;
        ASSERT_TRUE(c.openFlags == 0 || fd >= 0);
        Sink sink;
        sink.stopAfter = c.stopAfter;
        const int64_t total = CTavrinCgi::DownloadRecordingFileInto(m_host, m_port, m_user, m_pass, "f.kd3", kStart,
                                                                    kLength, fd, onData, onWritten, &sink, nullptr);
        if (c.total >= 0) {
            EXPECT_EQ(total, c.total);
        } else {
            EXPECT_GT(total, 0);
        }
        ASSERT_FALSE(sink.pieces.empty());
        if (c.stopAfter != 0) {
            EXPECT_EQ(sink.pieces.size(), c.stopAfter);
        }
        // In order, without gap or overlap, within what was asked; the
        // pieces taken (not the one refused) add up to the result.
        int64_t next = kStart;
        int64_t taken = 0;
        for (const Piece& p : sink.pieces) {
            // The refused piece is subtracted here and added back at the bottom of the loop, so it
            // contributes nothing to taken. It is still checked for position and content.
            if (c.stopAfter != 0 && &p == &sink.pieces.back())
                taken -= p.n;
            EXPECT_EQ(p.pos, next);
            EXPECT_GT(p.n, 0);
            EXPECT_EQ(p.inFile, c.spliced) << p.pos;
            std::vector<uint8_t> got(static_cast<size_t>(p.n));
            if (p.inFile) {
                // pread at the piece's own position shows each byte landed at the same offset in
                // the target file as in the recording.
                ASSERT_EQ(pread(fd, got.data(), got.size(), p.pos), p.n);
            } else {
                memcpy(got.data(), sink.handed.data() + p.pos, got.size());
            }
            EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + p.pos)) << p.pos;
            next += p.n;
            taken += p.n;
        }
        // Pieces may stop short of the end when the reply is cut, but never run past what was
        // asked.
        EXPECT_LE(next, kStart + kLength);
        EXPECT_EQ(taken, total);
        // fd is -1 in the no-file case and must not be closed.
        if (fd >= 0)
            close(fd);
    }
}

TEST_F(CgiTest, ReplyCutMidBodyGivesWhatArrived)
{
    const auto data = Pattern(50000, 3);
    Write("f.kd3", data);
    simrecorder::Faults f;
    // cutAfter counts reply bytes from the very start, so fewer than 1000 of them are file bytes.
    // Hence the bounds 0 < n < 1000.
    f.cutAfter = 1000;  // header, blank line, code line and a part of the file
    m_sim->SetFaults(f);
    std::vector<char> buf(50000);
    const int n = CTavrinCgi::ReadRecordingFile(m_host, m_port, m_user, m_pass, "f.kd3", 0, buf.data(), 50000, nullptr);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, 1000);
    EXPECT_EQ(memcmp(buf.data(), data.data(), static_cast<size_t>(n)), 0);
}

TEST_F(CgiTest, CancelDuringAStalledReplyReturnsQuickly)
{
    simrecorder::Faults f;
    f.stallMs = 20000;
    m_sim->SetFaults(f);
    AbortFlag abort;
    Clock::time_point raised;
    // The canceller waits until the recorder has counted the request, then 100 ms more so the
    // client is inside its wait when the flag goes up.
    std::thread canceller([&] {
        // Raised once the recorder holds the reply.
        while (m_sim->Count("rec_file.cgi") == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        raised = Clock::now();
        abort.Set();
    });
    CTavrinFileListing listing;
    EXPECT_FALSE(
        CTavrinCgi::ListRecordingFiles(m_host, m_port, m_user, m_pass, "record_nvr", nullptr, &listing, abort.Get()));
    const auto ended = Clock::now();
    canceller.join();
    // Ended by the flag within a wait round, not by the recorder's 20 s; the
    // bound leaves a loaded machine's scheduling ample room.
    EXPECT_LT(ended - raised, std::chrono::milliseconds(2000));
}

TEST_F(CgiTest, UnreachableRecorderFailsAtOnce)
{
    const int port = m_port;
    // The port is saved first. After Stop nothing listens on it, so the connect is refused rather
    // than left waiting.
    m_sim->Stop();
    std::string model;
    const auto start = Clock::now();
    EXPECT_FALSE(CTavrinCgi::GetModelName(m_host, port, m_user, m_pass, &model, nullptr));
    EXPECT_LT(MsSince(start), 1000);
    // The call fails, yet the output holds the expected model name all the same. The test pins
    // that behaviour down.
    EXPECT_EQ(model, "TN-11");
}

// The limit is on each wait, not on the whole request: a listing that
// trickles in for longer than the limit, but never pauses near it,
// completes; the same listing held back for longer than the limit in one
// pause fails once the limit is up, before the recorder sends on.
TEST_F(CgiTest, SlowTrickleLongerThanTheIdleLimitCompletes)
{
    // The default limit is checked before the scope lowers it, and the scope restores it when the
    // test ends.
    EXPECT_EQ(CTavrinCgi::GetBudgetMs(), 25000u);
    constexpr unsigned kLimitMs = 2000;
    const CgiBudgetScope budget(kLimitMs);
    Write("record_nvr/a.kd3", Pattern(10));
    Write("record_nvr/b.kd3", Pattern(10));
    simrecorder::Faults f;
    f.tricklePiece = 5;
    f.tricklePauseMs = 250;
    m_sim->SetFaults(f);  // about 70 bytes: 14 pieces, 3.5 s
    CTavrinFileListing listing;
    auto start = Clock::now();
    ASSERT_TRUE(CTavrinCgi::ListRecordingFiles(m_host, m_port, m_user, m_pass, "record_nvr", nullptr, &listing, nullptr));
    // Taking longer than the limit overall and still succeeding shows the limit applies to each
    // wait, not to the whole request.
    EXPECT_GT(MsSince(start), kLimitMs);
    ASSERT_EQ(listing.GetCount(), 2);
    EXPECT_STREQ(listing.GetEntry(1)->m_szName, "b.kd3");

    // The recorder would send on 8 s after the limit: a failure well before
    // that came from the limit, also on a loaded machine.
    constexpr int kStallMs = static_cast<int>(kLimitMs) + 8000;
    simrecorder::Faults stall;
    stall.stallMs = kStallMs;
    m_sim->SetFaults(stall);
    start = Clock::now();
    EXPECT_FALSE(
        CTavrinCgi::ListRecordingFiles(m_host, m_port, m_user, m_pass, "record_nvr", nullptr, &listing, nullptr));
    const long long took = MsSince(start);
    EXPECT_GE(took, kLimitMs);
    // This is the 2000 ms limit plus 4000 ms of slack, still well before the recorder would send
    // on at 10000.
    EXPECT_LT(took, kStallMs - 4000);
}

TEST(CgiHelpers, DatesDigitsAndKeyValues)
{
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"2009-01-02 03:04:05", true},  {"2009/01/02-03:04:05", true}, {"2100-01-02 03:04:05", false},
        {"2009-13-02 03:04:05", false}, {"2009-1-02 03:04:05", false}, {"1900-01-02 03:04:05", false},
        {"2009-01-32 03:04:05", false}, {"2009-01-02 24:04:05", false}, {"2009-01-02 03:04:5", false},
    };
    // Both separator styles are accepted. Years outside the accepted range, single-digit month or
    // seconds, day 32 and hour 24 are all refused.
    for (const auto& c : cases) {
        SYSTEMTIME st{};
        EXPECT_EQ(CTavrinCgi::ParseDateTime(c.text, &st), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(st.wYear, 2009);
            EXPECT_EQ(st.wSecond, 5);
        }
    }
    unsigned v = 77;
    // The result is the number of digits consumed. On 0, v is left as it was. "0123a" consumes
    // four digits and gives 123.
    EXPECT_EQ(CTavrinCgi::ParseDigits("x1", &v), 0);
    EXPECT_EQ(v, 77u);
    EXPECT_EQ(CTavrinCgi::ParseDigits("0123a", &v), 4);
    EXPECT_EQ(v, 123u);

    std::string k, val;
    // The text is split at the first '=', and blanks and the CRLF are trimmed from both parts, so
    // the value keeps its own inner "=".
    ASSERT_TRUE(CTavrinCgi::ParseKeyValue("  server name=My NVR = 1 \r\n", &k, &val));
    EXPECT_EQ(k, "server name");
    EXPECT_EQ(val, "My NVR = 1");
    EXPECT_FALSE(CTavrinCgi::ParseKeyValue("no equals", &k, &val));
    std::string out;
    // The newline after the value is dropped.
    EXPECT_TRUE(CTavrinCgi::GetValueAfterPrefix("ab=12\n", "ab=", &out));
    EXPECT_EQ(out, "12");
}

TEST(CgiHelpers, DescrambleReversesTheScrambledForm)
{
    const std::string text = "001CAM1          127.0.0.1";
    // The line is scrambled by the simulator and given its CRLF, as it would arrive in a reply.
    const std::string line = simrecorder::ScrambleLine(text, 0xDEADBE00u) + "\r\n";
    char out[64];
    ASSERT_EQ(CTavrinCgi::DescrambleLine(line.c_str(), out, sizeof(out)), 0);
    EXPECT_EQ(std::string(out), text);
    char tiny[4];
    // An output too small for the text, or a null output, gives -1.
    EXPECT_EQ(CTavrinCgi::DescrambleLine(line.c_str(), tiny, sizeof(tiny)), -1);
    EXPECT_EQ(CTavrinCgi::DescrambleLine(line.c_str(), nullptr, 64), -1);
    // A group that is not hexadecimal counts 0: the key's low byte comes out.
    ASSERT_EQ(CTavrinCgi::DescrambleLine("00000041zzzzzzzz", out, sizeof(out)), 0);
    EXPECT_EQ(out[0], 'A');
}

TEST(CgiHelpers, RequestsThatDoNotFitAreRefused)
{
    // An empty result means the request was refused.
    EXPECT_FALSE(CTavrinCgi::FormatRequest("/x", "h", 80, "YQ==").empty());
    // A target of 1000 characters does not fit in the request and is refused.
    EXPECT_TRUE(CTavrinCgi::FormatRequest(std::string(1000, 'p').c_str(), "h", 80, "YQ==").empty());
    // A host containing CR LF is refused, so no extra header line can be formed from it.
    EXPECT_TRUE(CTavrinCgi::FormatRequest("/x", "h\r\nEvil: 1", 80, "YQ==").empty());
}

}  // namespace
