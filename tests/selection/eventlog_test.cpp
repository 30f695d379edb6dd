// The recorder's event log: reading replies, the sorted list, the request
// the recorder sees, the attempts and the worker's stop, against the
// simulated recorder.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "recording/tavrincgi.h"
#include "selection/nvreventlog.h"
#include "tests/support/simrecorder/simrecorder.h"

namespace {

// One list entry as the tests compare it: level, time string and content.
struct Row {
    int level;
    std::string time;
    std::string content;
};

std::vector<Row> Rows(const CNVREventLogList& list)
{
    // The entries in the list's own order, read through GetAt.
    std::vector<Row> rows;
    for (int i = 0; i < list.GetCount(); ++i)
        rows.push_back({ list.GetAt(i)->m_nLogLevel, list.GetAt(i)->GetTimeString(), list.GetAt(i)->m_strContent });
    return rows;
}

std::string Entry(const std::string& time, const std::string& msg, int level = 4, const char* eol = "\r\n")
{
    // Each tag sits on a line of its own, ended by eol; Entry("t", "a") gives
    // "<info>\r\n<level>4</level>\r\n<date_time>t</date_time>\r\n<msg>a</msg>\r\n</info>\r\n".
    return std::string("<info>") + eol + "<level>" + std::to_string(level) + "</level>" + eol + "<date_time>" + time
        + "</date_time>" + eol + "<msg>" + msg + "</msg>" + eol + "</info>" + eol;
}

struct ParseCase {
    const char* name;
    std::string body;
    // What ParseEventLogText is to return: true in the cases whose reply reaches </log>, even
    // inside an open entry.
    bool ended;
    std::vector<Row> rows;
};

TEST(EventLogParse, Replies)
{
    const std::string longMsg(3000, 'x');
    // The list keeps the latest time first (b at 11:00 before a at 10:00 in the first case); an
    // entry equal in level, time and text to one already read adds no row, while one differing
    // only in level does; entries whose date cannot be read follow the rest in arrival order, as
    // "yesterday" and 30 February show.
    const ParseCase cases[] = {
        { "crlf", "<log>\r\n" + Entry("2026-12-01 10:00:00", "a") + Entry("2026-12-01 11:00:00", "b", 1) + "</log>\r\n",
            true, { { 1, "2026-12-01 11:00:00", "b" }, { 4, "2026-12-01 10:00:00", "a" } } },
        { "lf only", "<log>\n" + Entry("2026-12-01 10:00:00", "a", 2, "\n") + "</log>\n", true,
            { { 2, "2026-12-01 10:00:00", "a" } } },
        { "entry on one line reads no tags", "<log>\r\n<info><level>1</level><msg>x</msg></info>\r\n</log>\r\n", true,
            { { 0, "", "" } } },
        { "escaped line breaks removed",
            "<log>\r\n" + Entry("2026-12-01 10:00:00", "one&lt;br /&gt;two&lt;br /&gt;") + "</log>\r\n", true,
            { { 4, "2026-12-01 10:00:00", "onetwo" } } },
        { "duplicates give one row",
            "<log>\r\n" + Entry("2026-12-01 10:00:00", "a") + Entry("2026-12-01 10:00:00", "a")
                + Entry("2026-12-01 10:00:00", "a", 1) + "</log>\r\n",
            true, { { 4, "2026-12-01 10:00:00", "a" }, { 1, "2026-12-01 10:00:00", "a" } } },
        { "no </log>: complete entries only",
            "<log>\r\n" + Entry("2026-12-01 10:00:00", "a") + "<info>\r\n<level>1</level>\r\n", false,
            { { 4, "2026-12-01 10:00:00", "a" } } },
        { "</log> inside an open entry ends without it", "<log>\r\n<info>\r\n<msg>x</msg>\r\n</log>\r\n", true, {} },
        { "first value of a tag wins",
            "<log>\r\n<info>\r\n<msg>first</msg>\r\n<msg>second</msg>\r\n<level>2</level><level>1</level>\r\n"
            "</info>\r\n</log>\r\n",
            true, { { 2, "", "first" } } },
        // A line beyond 1022 bytes arrives in pieces: the value's closing
        // tag is in another piece, so the value is not taken.
        { "overlong line", "<log>\r\n<info>\r\n<msg>" + longMsg + "</msg>\r\n</info>\r\n</log>\r\n", true,
            { { 0, "", "" } } },
        { "overlong tag name is just text",
            "<log>\r\n<info>\r\n<" + std::string(70, 't') + ">v</" + std::string(70, 't')
                + ">\r\n<msg>m</msg>\r\n"
                  "</info>\r\n</log>\r\n",
            true, { { 0, "", "m" } } },
        { "a bad date sorts last",
            "<log>\r\n" + Entry("yesterday", "a") + Entry("2026-02-30 10:00:00", "b")
                + Entry("2026-12-01 10:00:00", "c") + "</log>\r\n",
            true, { { 4, "2026-12-01 10:00:00", "c" }, { 4, "yesterday", "a" }, { 4, "2026-02-30 10:00:00", "b" } } },
    };
    // SCOPED_TRACE names the case in any failure; a new list per case keeps rows from carrying
    // over between cases.
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        CNVREventLogList list;
        EXPECT_EQ(ParseEventLogText(c.body, &list), c.ended);
        const auto rows = Rows(list);
        // An ASSERT failure here ends the whole test, so the cases after it are not checked.
        ASSERT_EQ(rows.size(), c.rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].level, c.rows[i].level) << i;
            EXPECT_EQ(rows[i].time, c.rows[i].time) << i;
            EXPECT_EQ(rows[i].content, c.rows[i].content) << i;
        }
    }
}

TEST(EventLogParse, FieldsAndSequenceNumber)
{
    CNVREventLogList list;
    uint32_t seq = 0;
    // The third argument receives the reply's <max_seq_num>; each field of the <info> block lands
    // in its own member, with <type> kept as text and the others as numbers.
    ASSERT_TRUE(ParseEventLogText("<log>\r\n<max_seq_num>4711</max_seq_num>\r\n<num>1</num>\r\n<info>\r\n"
                                  "<seq_num>17</seq_num>\r\n<type>12</type>\r\n<camera>3</camera>\r\n"
                                  "<event_ID>99</event_ID>\r\n<date_time>2026-12-01 08:09:10</date_time>\r\n"
                                  "</info>\r\n</log>\r\n",
        &list, &seq));
    EXPECT_EQ(seq, 4711u);
    ASSERT_EQ(list.GetCount(), 1);
    const CNVREventLog* e = list.GetAt(0);
    EXPECT_EQ(e->m_dwSeqNum, 17u);
    EXPECT_EQ(e->m_strType, "12");
    EXPECT_EQ(e->m_dwCamera, 3u);
    EXPECT_EQ(e->m_dwEventID, 99u);
    SYSTEMTIME st {};
    // GetSystemTime reads the date_time text into its parts: 08:09:10 gives hour 8 and second 10.
    ASSERT_TRUE(e->GetSystemTime(&st));
    EXPECT_EQ(st.wYear, 2026);
    EXPECT_EQ(st.wHour, 8);
    EXPECT_EQ(st.wSecond, 10);
}

TEST(EventLogList, SortingAddKeepsLatestFirstAndArrivalOrderOfEqualTimes)
{
    CNVREventLogList list;
    // SortingAdd returns false only for an entry equal in level, time and content to one held.
    // Traced: a 10:00, b 12:00, c 10:00, d 11:00 give b d a c; the second c at level 4 is refused;
    // c at level 2 goes after the other 10:00 entries, giving "bdacc".
    EXPECT_TRUE(list.SortingAdd(4, "2026-12-01 10:00:00", "a", "", "", "", ""));
    EXPECT_TRUE(list.SortingAdd(4, "2026-12-01 12:00:00", "b", "", "", "", ""));
    EXPECT_TRUE(list.SortingAdd(4, "2026-12-01 10:00:00", "c", "", "", "", ""));
    EXPECT_TRUE(list.SortingAdd(4, "2026-12-01 11:00:00", "d", "", "", "", ""));
    EXPECT_FALSE(list.SortingAdd(4, "2026-12-01 10:00:00", "c", "", "", "", ""));
    EXPECT_TRUE(list.SortingAdd(2, "2026-12-01 10:00:00", "c", "", "", "", ""));
    std::string order;
    for (int i = 0; i < list.GetCount(); ++i)
        order += list.GetAt(i)->m_strContent;
    EXPECT_EQ(order, "bdacc");
    // Five entries are held, so index 9 is out of range and GetAt gives null.
    EXPECT_EQ(list.GetAt(9), nullptr);
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0);
}

TEST(EventLogGate, FirmwareVersionsComparedAsNumbers)
{
    // Versions are compared field by field as numbers: "2.10.0" fails on its first field 2,
    // "03.00.00" passes as 3, "-beta" after the numbers does not stop a pass, a leading letter
    // fails, and a first field larger than any 64-bit integer still passes.
    const std::pair<const char*, bool> cases[] = {
        { "3.0.0", true },
        { "3.0.1", true },
        { "10.1.0", true },
        { "3.1", true },
        { "4", true },
        { "2.9.9", false },
        { "2.10.0", false },
        { "", false },
        { "v3.0.0", false },
        { "3.0.0-beta", true },
        { "03.00.00", true },
        { "1.2.3", false },
        { "99999999999999999999", true },
    };
    for (const auto& [version, ok] : cases)
        EXPECT_EQ(IsEventLogFirmwareSupported(version), ok) << version;
}

TEST(EventLogGate, FullLogModels)
{
    // Names match exactly: case and a trailing blank count, and TN-2109 fails while TN-2109U
    // passes.
    for (const char* m : { "TN-2104", "TN-2105", "TN-2106", "TN-2107", "TN-2108", "TN-2108U", "TN-2109U" })
        EXPECT_TRUE(IsFullLogModel(m)) << m;
    for (const char* m : { "TN-2109", "tn-2104", "TN-2104 ", "", "TN-11" })
        EXPECT_FALSE(IsFullLogModel(m)) << m;
}

TEST(EventLogGate, TypeFilters)
{
    // Index 0 sets no filter and 1 .. 5 give types 11 .. 15; indices outside 0 .. 5 give no filter
    // either.
    const char* const expected[] = { "", "&type=11", "&type=12", "&type=13", "&type=14", "&type=15" };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(EventTypeFilter(i), expected[i]);
    EXPECT_EQ(EventTypeFilter(-1), "");
    EXPECT_EQ(EventTypeFilter(6), "");
}

// A simulated recorder with a small log.
class EventLogQuery : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_config.root = ".";
        // Request covers 1 December only, so the third entry, on 2 December, is found only by a
        // request for that day, as StaleGenerationIsIgnored makes.
        m_config.eventLog = {
            { 4, "2026-12-01 09:00:00", 11, 1, 7, "started" },
            { 1, "2026-12-01 10:30:00", 12, 2, 8, "alarm&lt;br /&gt;in" },
            { 2, "2026-12-02 10:30:00", 14, 1, 9, "disk" },
        };
    }
    // Kept out of SetUp so a test can change m_config (credentials, sequence number) before the
    // recorder starts.
    void StartRecorder()
    {
        m_sim = std::make_unique<simrecorder::SimRecorder>(m_config);
        ASSERT_TRUE(m_sim->Start()) << m_sim->Error();
    }
    // Needs the recorder started, since it takes its port. Times join date and clock with '-'; a
    // blank there is refused, as UnacceptableFieldsAreNeverSent shows.
    NVREventLogRequest Request() const
    {
        NVREventLogRequest r;
        r.strHost = "127.0.0.1";
        r.nPort = m_sim->Port();
        r.strUser = m_config.user;
        r.strPassword = m_config.password;
        r.strStartTime = "2026-12-01-00:00:00";
        r.strStopTime = "2026-12-01-23:59:59";
        return r;
    }

    simrecorder::Config m_config;
    std::unique_ptr<simrecorder::SimRecorder> m_sim;
};

TEST_F(EventLogQuery, RequestBytesAsTheRecorderSeesThem)
{
    // Credentials of 60 characters each still fit in one request.
    const std::string user(60, 'u'), password(60, 'p');
    m_config.user = user;
    m_config.password = password;
    StartRecorder();
    NVREventLogRequest r = Request();
    // Type filter index 2 and the camera filter are appended as they stand, after the time range,
    // in the request line.
    r.strTypeFilter = EventTypeFilter(2);
    r.strCameraFilter = "&camera=1";
    uint32_t seq = 1;
    CNVREventLogList list;
    CNVREventLogStop stop;
    const NVREventLogResult res = QueryEventLog(r, &seq, &list, &stop);
    EXPECT_TRUE(res.bOk) << res.strError;
    // One request only: a successful first attempt is not repeated.
    EXPECT_EQ(res.nAttempts, 1);
    const auto heads = m_sim->EventLogRequests();
    ASSERT_EQ(heads.size(), 1u);
    // Base64 of 60 'u', ':' and 60 'p', written out here.
    const std::string auth = "dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1"
                             "OnBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcA==";
    EXPECT_EQ(heads[0],
        "GET /cgi-bin/nvrlog_xml.cgi?seq_num=1&count=-10000&start_time=2026-12-01-00:00:00"
        "&stop_time=2026-12-01-23:59:59&type=12&camera=1 HTTP/1.1\r\n"
        "User-Agent: Monitor\r\nHost: 127.0.0.1\r\nAuthorization: Basic "
            + auth + "\r\n\r\n");
    // Camera 1 has no alarm entry; nothing found is an empty, successful log.
    EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(EventLogQuery, UnacceptableFieldsAreNeverSent)
{
    StartRecorder();
    struct Bad {
        const char* name;
        void (*change)(NVREventLogRequest*);
    };
    const Bad cases[] = {
        { "host with a line break", [](NVREventLogRequest* r) { r->strHost = "127.0.0.1\r\nX: y"; } },
        { "host with a blank", [](NVREventLogRequest* r) { r->strHost = "127.0.0.1 x"; } },
        { "time with a blank", [](NVREventLogRequest* r) { r->strStartTime = "2026-12-01 00:00:00"; } },
        { "filter with a line break", [](NVREventLogRequest* r) { r->strCameraFilter = "&camera=1\r\n"; } },
        { "credentials too long", [](NVREventLogRequest* r) { r->strPassword = std::string(300, 'p'); } },
    };
    for (const Bad& b : cases) {
        SCOPED_TRACE(b.name);
        NVREventLogRequest r = Request();
        b.change(&r);
        std::string text, why;
        // BuildEventLogRequest is called directly here; each refusal gives a reason and leaves the
        // text empty, so nothing of it could be sent.
        EXPECT_FALSE(BuildEventLogRequest(r, 1, &text, &why));
        EXPECT_FALSE(why.empty());
        EXPECT_TRUE(text.empty());
    }
    EXPECT_TRUE(m_sim->EventLogRequests().empty());
}

TEST_F(EventLogQuery, ChangedSequenceNumberAsksAgain)
{
    // A reply whose max sequence number (500) differs from the one sent (1) makes the query ask
    // again with 500, which it also writes back through seq.
    m_config.logMaxSeqNum = 500;
    StartRecorder();
    uint32_t seq = 1;
    CNVREventLogList list;
    CNVREventLogStop stop;
    const NVREventLogResult res = QueryEventLog(Request(), &seq, &list, &stop);
    EXPECT_TRUE(res.bOk) << res.strError;
    EXPECT_EQ(seq, 500u);
    const auto heads = m_sim->EventLogRequests();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_NE(heads[0].find("seq_num=1&"), std::string::npos);
    EXPECT_NE(heads[1].find("seq_num=500&"), std::string::npos);
    const auto rows = Rows(list);
    // Two rows for 1 December, latest first; the escaped line break in "alarm&lt;br /&gt;in" is
    // removed.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].content, "alarmin");
    EXPECT_EQ(rows[1].content, "started");
}

TEST_F(EventLogQuery, SixCutRepliesFailWithTheLastRows)
{
    StartRecorder();
    simrecorder::Faults f;
    // Every reply is cut after its first entry, so no reply reaches </log>; all six attempts are
    // sent and the list keeps the rows of the last one.
    f.logCutAfterEntries = 1;
    m_sim->SetFaults(f);
    uint32_t seq = 1;
    CNVREventLogList list;
    CNVREventLogStop stop;
    const NVREventLogResult res = QueryEventLog(Request(), &seq, &list, &stop);
    EXPECT_FALSE(res.bOk);
    EXPECT_EQ(res.nAttempts, 6);
    EXPECT_EQ(res.strError, "the reply ended before </log>");
    EXPECT_EQ(m_sim->EventLogRequests().size(), 6u);
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetAt(0)->m_strContent, "alarmin");
}

// Which failed attempts are asked again: replies that did answer (a refused
// login, a status line cut short) get the six attempts; a recorder that does
// not answer - nothing listens, or it takes the request and sends nothing
// within the wait (lowered here with the CGI client's limit) - is asked once
// and told as not answering.
TEST_F(EventLogQuery, ARecorderThatDoesNotAnswerIsAskedOnce)
{
    StartRecorder();
    // A second recorder is started only to get a port; once gone leaves the lambda, the "nothing
    // listens" case aims at that port.
    const uint16_t freePort = [] {
        simrecorder::SimRecorder gone(simrecorder::Config {});
        EXPECT_TRUE(gone.Start());
        return gone.Port();
    }();
    struct Case {
        const char* name;
        simrecorder::Faults faults;
        const char* password;
        bool nothingListens;
        int attempts;
        bool unanswered;
        const char* why;
    };
    // frozen holds each request for up to 120 s, far beyond the 600 ms wait, so no reply comes in
    // time.
    simrecorder::Faults frozen;
    frozen.holdEveryRequest = true;
    frozen.holdLimitMs = 120000;
    simrecorder::Faults cutStatus;
    // The reply stops after 5 bytes, which are the "HTTP/" the error quotes.
    cutStatus.cutAfter = 5;
    const Case cases[] = {
        { "refused login", {}, "wrong", false, 6, false, "401" },
        { "status line cut short", cutStatus, nullptr, false, 6, false, "the recorder answered \"HTTP/\"" },
        { "nothing listens", {}, nullptr, true, 1, true, "the recorder does not answer: cannot connect to 127.0.0.1:" },
        { "frozen", frozen, nullptr, false, 1, true, "the recorder does not answer: no reply within 600 ms" },
    };
    const unsigned savedBudget = CTavrinCgi::GetBudgetMs();
    CTavrinCgi::SetBudgetMs(500);
    // With the budget at 500 ms the line wait is 600 ms; with the budget restored at the end it is
    // 30000 ms, so the wait follows the budget.
    EXPECT_EQ(EventLogLineWaitMs(), 600u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_sim->SetFaults(c.faults);
        m_sim->ResetCounters();
        NVREventLogRequest r = Request();
        // A null password keeps the one from Request; only the refused-login case sets "wrong".
        if (c.password != nullptr) r.strPassword = c.password;
        if (c.nothingListens) r.nPort = freePort;
        uint32_t seq = 1;
        CNVREventLogList list;
        CNVREventLogStop stop;
        const NVREventLogResult res = QueryEventLog(r, &seq, &list, &stop);
        EXPECT_FALSE(res.bOk);
        EXPECT_EQ(res.nAttempts, c.attempts);
        EXPECT_EQ(res.bUnanswered, c.unanswered);
        EXPECT_NE(res.strError.find(c.why), std::string::npos) << res.strError;
        EXPECT_EQ(list.GetCount(), 0);
        // When nothing listens the recorder sees no request; otherwise it sees one per attempt, so
        // the refused replies and the frozen one are all counted.
        EXPECT_EQ(m_sim->Count("nvrlog_xml.cgi"), c.nothingListens ? 0 : c.attempts);
    }
    m_sim->SetFaults({});
    CTavrinCgi::SetBudgetMs(savedBudget);
    EXPECT_EQ(EventLogLineWaitMs(), 30000u);
}

TEST_F(EventLogQuery, StopDuringAStallJoinsWithinARound)
{
    StartRecorder();
    simrecorder::Faults f;
    // Holds the reply 20 s, far beyond the 2 s bound checked on Stop below.
    f.stallMs = 20000;
    m_sim->SetFaults(f);
    CNVREventLogWorker worker;
    std::mutex m;
    std::condition_variable cv;
    int done = 0;
    // The callback counts ended runs under m.
    worker.Start(Request(), 1, [&](uint64_t) {
        std::lock_guard<std::mutex> l(m);
        ++done;
        cv.notify_all();
    });
    // Wait until the recorder holds the request in its stall.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 5 ms for up to 10 s until the recorder holds the request.
    while (m_sim->EventLogRequests().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(m_sim->EventLogRequests().size(), 1u);
    EXPECT_TRUE(worker.IsRunning());
    // The recorder holds the reply for 20 s; the stop ends the worker's wait
    // within a round. The bound leaves a loaded machine's scheduling room.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(worker.Stop());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));
    EXPECT_FALSE(worker.IsRunning());
    // The callback ran once, for the stopped run.
    EXPECT_EQ(done, 1);
    // A stop is no further attempt.
    EXPECT_EQ(m_sim->EventLogRequests().size(), 1u);
    CNVREventLogList list;
    NVREventLogResult res;
    // The stopped run's result can still be taken with the current generation, and it reports
    // failure.
    EXPECT_TRUE(worker.Take(worker.Generation(), &list, nullptr, &res));
    EXPECT_FALSE(res.bOk);

    // Cancel: stopped the same way, and its result is never handed over.
    const uint64_t g = worker.Start(Request(), 1, nullptr);
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_TRUE(worker.Cancel());
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(2000));
    EXPECT_FALSE(worker.Take(g, &list, nullptr, &res));
    EXPECT_FALSE(worker.IsRunning());
}

TEST_F(EventLogQuery, StaleGenerationIsIgnored)
{
    StartRecorder();
    CNVREventLogWorker worker;
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint64_t> ended;
    // Records the generation of each run that ends, so the test can wait for both.
    auto onDone = [&](uint64_t g) {
        std::lock_guard<std::mutex> l(m);
        ended.push_back(g);
        cv.notify_all();
    };
    const uint64_t first = worker.Start(Request(), 1, onDone);
    NVREventLogRequest second = Request();
    second.strStartTime = "2026-12-02-00:00:00";
    second.strStopTime = "2026-12-02-23:59:59";
    // Started before the first run is awaited; each Start returns a new generation.
    const uint64_t next = worker.Start(second, 1, onDone);
    EXPECT_NE(first, next);
    {
        std::unique_lock<std::mutex> l(m);
        // Waits up to 20 s for both runs to end.
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return ended.size() == 2; }));
    }
    CNVREventLogList list;
    uint32_t seq = 0;
    // The first run's generation is stale once the second started: Take refuses it and leaves the
    // list empty.
    EXPECT_FALSE(worker.Take(first, &list, &seq, nullptr));
    EXPECT_EQ(list.GetCount(), 0);
    NVREventLogResult res;
    ASSERT_TRUE(worker.Take(next, &list, &seq, &res));
    EXPECT_TRUE(res.bOk);
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetAt(0)->m_strContent, "disk");
    // seq comes back as 1, the number the run was started with, and the one row is the 2 December
    // entry, the only one in the second range.
    EXPECT_EQ(seq, 1u);
}

} // namespace
