/*
 * Exercises the CTavrin11 client against a simulated recorder. RecorderTest writes recording files
 * into the simulator's tree with File. Each test then runs the client's login, rights, file and
 * date queries, and checks both the results and how many requests the simulator counted. Faults
 * set on the simulator (held or stalled requests, a stopped listener) drive the unanswered,
 * refused and cancelled paths. CoveringFileTest adds files whose names carry an end time and runs
 * one table of ranges through ScanRecordingFiles, over HTTP and the local disk, and through the
 * server query. The remaining tests call the path parser, day loop, name checks and server probe
 * directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <tuple>

#include "platform/core/abortflag.h"
#include "servers/tavrin11.h"
#include "recording/kdsharestream.h"
#include "tests/recording/network/simfixture.h"
#include "tests/support/peers/peerutil.h"
#include "tests/support/threadclock.h"

namespace {

// Builds a SYSTEMTIME in the field order year, month, day of week, day, hour, minute, second,
// milliseconds. Day of week and milliseconds stay 0, so At(2009, 5, 1, 10, 0) is 2009-05-01
// 10:00:00.000.
SYSTEMTIME At(int y, int mo, int d, int h, int mi, int s = 0)
{
    return SYSTEMTIME{uint16_t(y), uint16_t(mo), 0, uint16_t(d), uint16_t(h), uint16_t(mi), uint16_t(s), 0};
}

// A recording file name with no end time: Name("2009-05-01", "10-00-00") gives
// "2009-05-01_10-00-00.kd3".
std::string Name(const std::string& day, const char* hms)
{
    return day + "_" + hms + ".kd3";
}

class RecorderTest : public SimRecorderTest {
protected:
    void SetUp() override
    {
        SimRecorderTest::SetUp();
        // Points the client at the simulator before any test body runs, so every request of a
        // RecorderTest goes to m_host:m_port with the fixture's user and password.
        server.SetAddress("", m_host, m_port, m_user, m_pass);
    }
    // Writes one file under the simulator's root. Here ch is the channel number from 1 as it
    // appears in the folder, while the queries take an index from 0. File("record_nvr", 2,
    // "2009-05-01", "09-16-00", "09") writes
    // record_nvr/channel2/2009-05-01/09/2009-05-01_09-16-00.kd3.
    void File(const std::string& tree, int ch, const std::string& day, const char* hms, const std::string& sub = "")
    {
        std::string rel = tree + "/channel" + std::to_string(ch) + "/" + day + "/" + (sub.empty() ? "" : sub + "/") +
                          Name(day, hms);
        Write(rel, Pattern(64));
    }
    std::vector<std::string> Names(const std::vector<FoundFile>& files)
    {
        std::vector<std::string> out;
        for (const FoundFile& f : files)
            out.push_back(f.path.substr(f.path.rfind('/') + 1));
        return out;
    }

    // A fixture member, so each test gets a new client and no cached status or rights carry over
    // between tests.
    CTavrin11 server{4};
};

}  // namespace

TEST_F(RecorderTest, IdentifyNameRightsAndStatusCache)
{
    bool changed = false;
    // Returns true even for a refused login or an unreachable recorder (see
    // RefusedLoginAndUnreachable); the outcome is read from GetAuthoState.
    ASSERT_TRUE(server.UpdateConnectionState(&changed));
    EXPECT_EQ(server.GetAuthoState(), AUTHO_ACCEPTED);
    EXPECT_EQ(server.GetHostName(), "NVR-SIM");
    EXPECT_EQ(server.GetModelName(), "TN-11");
    EXPECT_EQ(server.GetChannelCount(), 4);

    ASSERT_TRUE(server.QueryChannelNames(&changed));
    // The request count after the first query is the baseline. A second call inside the 5 s cache
    // must leave q_status.cgi at the same count and report no change.
    int requests = m_sim->Count("q_status.cgi");
    ASSERT_TRUE(server.QueryChannelNames(&changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(m_sim->Count("q_status.cgi"), requests) << "two queries within 5 s make one request";

    ASSERT_TRUE(server.QueryAccessRights(&changed));
    for (int ch = 0; ch < 4; ++ch) {
        EXPECT_TRUE(server.GetLiveRight(ch));
        EXPECT_TRUE(server.GetPlaybackRight(ch));
    }
}

class RecorderRightsTest : public RecorderTest {
protected:
    // Each character of playbackAuth is one channel's playback right by position. "1010" grants
    // channels 0 and 2 and refuses 1 and 3, while the live and PTZ rights stay granted.
    void Configure(simrecorder::Config& c) override { c.playbackAuth = "1010"; }
};

TEST_F(RecorderRightsTest, PlaybackRightsByPosition)
{
    // nullptr is accepted for the changed flag.
    ASSERT_TRUE(server.QueryAccessRights(nullptr));
    EXPECT_TRUE(server.GetPlaybackRight(0));
    EXPECT_FALSE(server.GetPlaybackRight(1));
    EXPECT_TRUE(server.GetPlaybackRight(2));
    EXPECT_FALSE(server.GetPlaybackRight(3));
    EXPECT_TRUE(server.GetPtzRight());
    EXPECT_TRUE(server.GetLiveRight(3));
}

TEST_F(RecorderTest, RefusedLoginAndUnreachable)
{
    // A wrong password still gets an answer from the simulator. The login is therefore not
    // accepted, yet the query is not counted as unanswered.
    server.SetPassword("wrong");
    ASSERT_TRUE(server.UpdateConnectionState(nullptr));
    EXPECT_NE(server.GetAuthoState(), AUTHO_ACCEPTED);
    EXPECT_FALSE(server.QueryAccessRights(nullptr)) << "a failed rights query says so";
    EXPECT_FALSE(server.IsLastQueryUnanswered()) << "a refused login is an answer";
    // With the simulator stopped and the right password back, the state falls to AUTHO_UNKNOWN and
    // each query after it fails without an answer.
    m_sim->Stop();
    server.SetPassword(m_pass);
    ASSERT_TRUE(server.UpdateConnectionState(nullptr));
    EXPECT_EQ(server.GetAuthoState(), AUTHO_UNKNOWN);
    std::vector<SYSTEMTIME> dates;
    SYSTEMTIME a = At(2009, 5, 1, 0, 0), b = At(2009, 5, 2, 0, 0);
    EXPECT_FALSE(server.QueryRecordingDates(0, &dates, &a, &b, 0)) << "no reachable path is a failure";
    EXPECT_TRUE(server.IsLastQueryUnanswered()) << "nothing listens: no answer";
    EXPECT_FALSE(server.QueryAccessRights(nullptr));
    EXPECT_TRUE(server.IsLastQueryUnanswered());
}

// A recorder that stops answering (every request held beyond the client's
// time-out): the walk's first listing is its last, for files and for days,
// and the query fails as not answered. Missing folders are answers: the
// walk of an answering recorder lists on and succeeds.
TEST_F(RecorderTest, AWalkEndsAtTheFirstListingLeftUnanswered)
{
    // One file gives the answering walk something to list. The range spans two days, so more than
    // two rec_file.cgi listings are made before the faults go in.
    File("record_nvr", 1, "2009-05-01", "10-00-00");
    SYSTEMTIME a = At(2009, 5, 1, 9, 0), b = At(2009, 5, 2, 11, 0);
    std::vector<FoundFile> files;
    ASSERT_TRUE(server.QueryPlaybackFilesByLocation(files, 0, &a, &b, TN_RECORDING_ALL));
    EXPECT_FALSE(server.IsLastQueryUnanswered());
    EXPECT_GT(m_sim->Count("rec_file.cgi"), 2);

    const CgiBudgetScope budget(500);
    // Every request is held for up to 60000 ms, past the time the client waits (per the test's
    // comment), so each listing goes unanswered.
    simrecorder::Faults frozen;
    frozen.holdEveryRequest = true;
    frozen.holdLimitMs = 60000;
    m_sim->SetFaults(frozen);
    // Counters restart here so the counts below show only the requests made under the fault: one
    // listing for the file walk, then one more for the date walk.
    m_sim->ResetCounters();
    files.clear();
    EXPECT_FALSE(server.QueryPlaybackFilesByLocation(files, 0, &a, &b, TN_RECORDING_ALL));
    EXPECT_TRUE(server.IsLastQueryUnanswered()) << server.GetLastQueryError();
    EXPECT_EQ(m_sim->Count("rec_file.cgi"), 1);
    std::vector<SYSTEMTIME> dates;
    EXPECT_FALSE(server.QueryRecordingDates(0, &dates, &a, &b, TN_RECORDING_ALL));
    EXPECT_TRUE(server.IsLastQueryUnanswered());
    EXPECT_EQ(m_sim->Count("rec_file.cgi"), 2);
    m_sim->SetFaults({});
}

// A recorder that stops answering within its login: the probe ends at the
// first request left unanswered (one time-out, not one per request) and is
// told as not answered, "not reached", never as a refused login; the
// login's later queries (name and version, channel names) say so too.
TEST_F(RecorderTest, ALoginEndsAtTheFirstRequestLeftUnanswered)
{
    const CgiBudgetScope budget(500);
    // The counts show the probe sends get_init_info.cgi, getparam.cgi and qadmst.cgi in that
    // order. Holding the n-th one makes exactly n requests; holding getparam.cgi gives 2, so
    // nothing is sent after the held one.
    const struct {
        const char* held;
        int requests;  // the probe's, the held one last
    } cases[] = {
        {"get_init_info.cgi", 1},
        {"getparam.cgi", 2},
        {"qadmst.cgi", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        // A new client for each case, so the login state of the previous case cannot hide this
        // case's result.
        CTavrin11 recorder(4);
        recorder.SetAddress("", m_host, m_port, m_user, m_pass);
        simrecorder::Faults frozen;
        frozen.holdEveryRequest = true;
        frozen.holdLimitMs = 60000;
        // holdOnly limits the hold to the one named request; the others are answered.
        frozen.holdOnly = {c.held};
        m_sim->SetFaults(frozen);
        m_sim->ResetCounters();
        ASSERT_TRUE(recorder.UpdateConnectionState(nullptr));
        EXPECT_EQ(recorder.GetAuthoState(), AUTHO_UNKNOWN);
        EXPECT_TRUE(recorder.IsLastQueryUnanswered()) << recorder.GetLastQueryError();
        // TotalRequests counts every request since ResetCounters. Count(c.held) of 1 shows the
        // held request was not sent twice.
        EXPECT_EQ(m_sim->TotalRequests(), c.requests);
        EXPECT_EQ(m_sim->Count(c.held), 1);
        m_sim->SetFaults({});
    }

    // An answered login clears what an earlier one left.
    m_sim->SetFaults({});
    ASSERT_TRUE(server.UpdateConnectionState(nullptr));
    EXPECT_EQ(server.GetAuthoState(), AUTHO_ACCEPTED);
    EXPECT_FALSE(server.IsLastQueryUnanswered());
    simrecorder::Faults frozen;
    frozen.holdEveryRequest = true;
    frozen.holdLimitMs = 60000;
    m_sim->SetFaults(frozen);
    // The client that was just accepted now gets no answers. Its state drops to AUTHO_UNKNOWN, and
    // the name, version and channel queries after it fail as unanswered.
    ASSERT_TRUE(server.UpdateConnectionState(nullptr));
    EXPECT_EQ(server.GetAuthoState(), AUTHO_UNKNOWN);
    EXPECT_TRUE(server.IsLastQueryUnanswered());
    EXPECT_FALSE(server.QueryServerNameAndVersion(nullptr));
    EXPECT_TRUE(server.IsLastQueryUnanswered()) << server.GetLastQueryError();
    EXPECT_FALSE(server.QueryChannelNames(nullptr));
    EXPECT_TRUE(server.IsLastQueryUnanswered()) << server.GetLastQueryError();
    m_sim->SetFaults({});
    // A refused login is an answer.
    server.SetPassword("wrong");
    // The simulator answers again but the password is wrong. Each query fails while
    // IsLastQueryUnanswered stays false, and a later connection update leaves it false too.
    EXPECT_FALSE(server.QueryServerNameAndVersion(nullptr));
    EXPECT_FALSE(server.IsLastQueryUnanswered());
    EXPECT_FALSE(server.QueryChannelNames(nullptr));
    EXPECT_FALSE(server.IsLastQueryUnanswered());
    ASSERT_TRUE(server.UpdateConnectionState(nullptr));
    EXPECT_FALSE(server.IsLastQueryUnanswered());
}

TEST_F(RecorderTest, TheStartFileRule)
{
    // Range 10:00 to 10:30 over files at 09:50, 10:10 and 10:40. 10:10 starts inside and 10:40
    // starts after the end. 09:50, the newest file starting before the range, is added after the
    // files inside as the start file.
    File("record_nvr", 1, "2009-05-01", "09-50-00");
    File("record_nvr", 1, "2009-05-01", "10-10-00");
    File("record_nvr", 1, "2009-05-01", "10-40-00");
    SYSTEMTIME a = At(2009, 5, 1, 10, 0), b = At(2009, 5, 1, 10, 30);
    std::vector<FoundFile> files;
    ASSERT_TRUE(server.QueryPlaybackFilesByLocation(files, 0, &a, &b, TN_RECORDING_REGULAR));
    EXPECT_EQ(Names(files), (std::vector<std::string>{"2009-05-01_10-10-00.kd3", "2009-05-01_09-50-00.kd3"}));
    // Files found over HTTP carry access "http" and a path from the recorder's root, with the
    // channel numbered from 1.
    EXPECT_EQ(files[0].access, "http");
    EXPECT_EQ(files[0].path, "/record_nvr/channel1/2009-05-01/2009-05-01_10-10-00.kd3");

    // Exactly at the start is in; exactly at the end is out.
    SYSTEMTIME c = At(2009, 5, 1, 10, 10), d = At(2009, 5, 1, 10, 40);
    // Range 10:10 to 10:40: the file at 10:10 is in, the one at 10:40 is out, and 09:50 is not
    // returned.
    files.clear();
    ASSERT_TRUE(server.QueryPlaybackFilesByLocation(files, 0, &c, &d, TN_RECORDING_REGULAR));
    EXPECT_EQ(Names(files), (std::vector<std::string>{"2009-05-01_10-10-00.kd3"}));
}

TEST_F(RecorderTest, NoFileInsideMeansNoStartFile)
{
    // Only files outside 10:00 to 10:30 exist. With nothing starting inside, the 09:50 file before
    // the range is not returned either, and the query still succeeds.
    File("record_nvr", 1, "2009-05-01", "09-50-00");
    File("record_nvr", 1, "2009-05-01", "10-40-00");
    SYSTEMTIME a = At(2009, 5, 1, 10, 0), b = At(2009, 5, 1, 10, 30);
    std::vector<FoundFile> files;
    ASSERT_TRUE(server.QueryPlaybackFilesByLocation(files, 0, &a, &b, TN_RECORDING_ALL));
    EXPECT_TRUE(files.empty());
}

// ---------------------------------------------------------------------------
// The file that covers the start of a range, by the end time the names give
// ("<day>_<start>_<end>.kd3", an end before the start on the next day).

namespace {

// Counts the listings a walk asks for, whatever lists them.
class CountingLister : public IFolderLister {
public:
    // Wraps another lister and forwards every call. Only List is counted, once per call, whether
    // it succeeds or not.
    explicit CountingLister(IFolderLister& inner) : m_inner(inner) {}
    const char* Access() const override { return m_inner.Access(); }
    char Separator() const override { return m_inner.Separator(); }
    bool List(const std::string& path, std::vector<WalkEntry>& out, const int* abortFlag) override
    {
        ++listings;
        return m_inner.List(path, out, abortFlag);
    }
    // Read by the tests after a walk. A new CountingLister is made for each case, so the count
    // starts at 0.
    int listings = 0;

private:
    IFolderLister& m_inner;
};

// Writes three channels in SetUp, each giving a different way to find the file that covers a
// range's start.
class CoveringFileTest : public RecorderTest {
protected:
    void SetUp() override
    {
        RecorderTest::SetUp();
        // Channel 1: ten-minute files, an hour-long one, one across midnight.
        Named(1, "2009-05-01", "09-10-00", "09-20-00");
        Named(1, "2009-05-01", "09-20-00", "09-30-00");
        Named(1, "2009-05-01", "12-00-00", "12-05-00");
        Named(1, "2009-05-01", "15-00-00", "16-00-00");
        // The end 00-30-00 is earlier than the start 23-30-00, so this file runs into 2009-05-02
        // while its name stays in the 2009-05-01 folder.
        Named(1, "2009-05-01", "23-30-00", "00-30-00");
        Named(1, "2009-05-02", "00-30-00", "01-00-00");
        // Channel 2: hour folders; each file starts in one hour and ends in the next.
        Named(2, "2009-05-01", "09-50-00", "10-50-00", "09");
        Named(2, "2009-05-01", "10-50-00", "11-50-00", "10");
        // Channel 3: names without an end (the extension's 3 is no end time).
        File("record_nvr", 3, "2009-05-01", "09-50-00");
        File("record_nvr", 3, "2009-05-01", "10-40-00");
    }
    // Writes record_nvr/channel<ch>/<day>/[<sub>/]<day>_<start>_<end>.kd3. Named(2, "2009-05-01",
    // "09-50-00", "10-50-00", "09") gives
    // record_nvr/channel2/2009-05-01/09/2009-05-01_09-50-00_10-50-00.kd3.
    void Named(int ch, const std::string& day, const char* start, const char* end, const std::string& sub = "")
    {
        Write("record_nvr/channel" + std::to_string(ch) + "/" + day + "/" + (sub.empty() ? "" : sub + "/") + day +
                  "_" + start + "_" + end + ".kd3",
              Pattern(16));
    }
    // The names found, in time order.
    static std::vector<std::string> InOrder(std::vector<FoundFile> files)
    {
        // stable_sort keeps files with an equal start in walk order, so the comparison with the
        // table gives the same result every run.
        std::stable_sort(files.begin(), files.end(),
                         [](const FoundFile& a, const FoundFile& b) { return a.start < b.start; });
        std::vector<std::string> out;
        for (const FoundFile& f : files)
            out.push_back(f.path.substr(f.path.find_last_of("/\\") + 1));
        return out;
    }
};

// One row of the covering-file table, shared by the lister test and the server query test.
struct RangeCase {
    const char* what;
    int ch;  // from 1
    SYSTEMTIME from, to;
    std::vector<std::string> files;  // in time order
    // The number of List calls; it shows which day and hour folders before the range were opened.
    int listings;                    // folder listings of the walk
};

// Traced: "after midnight inside a file of the day before" asks 00:10 to 00:20 on May 2, whose
// first file starts at 00:30. May 1 is listed too (2 listings), and its 23:30-00:30 file covers
// the start. "in a file of an hour folder before the range" lists the day, hour 10 (its file
// starts at 10:50) and hour 09, whose 09:50-10:50 file covers 10:05: 3 listings. A range starting
// at 09:30, exactly where a file ends, leaves that file out.
const RangeCase kRangeCases[] = {
    {"inside one file", 1, At(2009, 5, 1, 9, 12), At(2009, 5, 1, 9, 18), {"2009-05-01_09-10-00_09-20-00.kd3"}, 1},
    {"inside an hour-long file", 1, At(2009, 5, 1, 15, 5), At(2009, 5, 1, 15, 6),
     {"2009-05-01_15-00-00_16-00-00.kd3"}, 1},
    {"from a gap into a file: the file that ended before is left out", 1, At(2009, 5, 1, 11, 59),
     At(2009, 5, 1, 12, 1), {"2009-05-01_12-00-00_12-05-00.kd3"}, 1},
    {"in a gap", 1, At(2009, 5, 1, 10, 0), At(2009, 5, 1, 11, 0), {}, 1},
    {"touching a file's end", 1, At(2009, 5, 1, 9, 30), At(2009, 5, 1, 9, 40), {}, 1},
    {"where one file ends and the next begins", 1, At(2009, 5, 1, 9, 20), At(2009, 5, 1, 9, 25),
     {"2009-05-01_09-20-00_09-30-00.kd3"}, 1},
    {"after midnight inside a file of the day before: that day is listed too", 1, At(2009, 5, 2, 0, 10),
     At(2009, 5, 2, 0, 20), {"2009-05-01_23-30-00_00-30-00.kd3"}, 2},
    {"across midnight", 1, At(2009, 5, 1, 23, 50), At(2009, 5, 2, 0, 40),
     {"2009-05-01_23-30-00_00-30-00.kd3", "2009-05-02_00-30-00_01-00-00.kd3"}, 2},
    {"after midnight in a gap: the day before is not listed when the day has a file before", 1,
     At(2009, 5, 2, 1, 10), At(2009, 5, 2, 1, 20), {}, 1},
    {"a day without files after one whose last file ended", 1, At(2009, 5, 3, 0, 10), At(2009, 5, 3, 0, 20), {}, 2},
    {"in a file of an hour folder before the range", 2, At(2009, 5, 1, 10, 5), At(2009, 5, 1, 10, 10),
     {"2009-05-01_09-50-00_10-50-00.kd3"}, 3},
    {"only the newest hour folder before the range is opened", 2, At(2009, 5, 1, 11, 0), At(2009, 5, 1, 11, 10),
     {"2009-05-01_10-50-00_11-50-00.kd3"}, 2},
    {"no end in the names, nothing starts inside: no start file", 3, At(2009, 5, 1, 10, 0), At(2009, 5, 1, 10, 30),
     {}, 1},
    {"no end in the names, a file starts inside: the start file", 3, At(2009, 5, 1, 10, 0), At(2009, 5, 1, 10, 45),
     {"2009-05-01_09-50-00.kd3", "2009-05-01_10-40-00.kd3"}, 1},
};

}  // namespace

TEST_F(CoveringFileTest, RangesOverTheRecorderAndTheLocalDisk)
{
    // The same table runs through the recorder over HTTP, rooted at /record_nvr, and through the
    // local disk at the simulator's own root. Both listers must give equal files and equal listing
    // counts.
    CRecorderHttpLister http(m_host, m_port, m_user, m_pass);
    CLocalFolderLister local;
    const struct {
        IFolderLister* lister;
        std::string root;
    } walks[] = {{&http, "/record_nvr"}, {&local, m_root + "/record_nvr"}};
    for (const auto& w : walks) {
        for (const RangeCase& c : kRangeCases) {
            SCOPED_TRACE(std::string(w.lister->Access()) + ": " + c.what);
            // A new counter per case and per lister, so listings holds only this walk's List
            // calls.
            CountingLister counted(*w.lister);
            std::vector<FoundFile> files;
            // c.ch - 1 turns the table's channel number from 1 into the index the walk takes.
            ASSERT_TRUE(ScanRecordingFiles(counted, w.root, c.ch - 1, c.from, c.to, 0, files, nullptr));
            EXPECT_EQ(InOrder(files), c.files);
            EXPECT_EQ(counted.listings, c.listings);
        }
    }
}

// Without the start file (a time bar's day, which draws only what begins on
// it): the files that begin in the range, and no folder before the range is
// listed, no day before it either.
TEST_F(CoveringFileTest, WithoutTheStartFileNoFolderBeforeTheRangeIsListed)
{
    // Traced: a whole day from May 2 00:00 to May 3 00:00 lists May 2 and May 3. It returns only
    // the 00:30 file and leaves out the 23:30-00:30 file from May 1. Inside the hour-09 file on
    // channel 2, only the day folder and hour 10 are listed, and nothing is returned.
    const struct {
        const char* what;
        int ch;
        SYSTEMTIME from, to;
        std::vector<std::string> files;
        int listings;
    } cases[] = {
        {"a whole day after one whose last file runs into it", 1, At(2009, 5, 2, 0, 0), At(2009, 5, 3, 0, 0),
         {"2009-05-02_00-30-00_01-00-00.kd3"}, 2},
        {"inside a file of the day before", 1, At(2009, 5, 2, 0, 10), At(2009, 5, 2, 0, 20), {}, 1},
        {"inside a file of an hour folder before the range", 2, At(2009, 5, 1, 10, 5), At(2009, 5, 1, 10, 10), {}, 2},
    };
    CRecorderHttpLister http(m_host, m_port, m_user, m_pass);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CountingLister counted(http);
        std::vector<FoundFile> files;
        // The trailing false is the only difference from the first table's call. The results show
        // that no file starting before the range is returned.
        ASSERT_TRUE(ScanRecordingFiles(counted, "/record_nvr", c.ch - 1, c.from, c.to, 0, files, nullptr, false));
        EXPECT_EQ(InOrder(files), c.files);
        EXPECT_EQ(counted.listings, c.listings);
        // The server's query without it: the same files.
        files.clear();
        // The server query with the same trailing false must agree with the lister walk.
        ASSERT_TRUE(server.QueryPlaybackFilesByLocation(files, c.ch - 1, &c.from, &c.to, TN_RECORDING_REGULAR, 0, false));
        EXPECT_EQ(InOrder(files), c.files);
    }
}

TEST_F(CoveringFileTest, TheServerQueryAndAnExtraLocalFolder)
{
    // The recorder over HTTP, both trees.
    for (const RangeCase& c : kRangeCases) {
        SCOPED_TRACE(c.what);
        std::vector<FoundFile> files;
        // With TN_RECORDING_ALL, the server's query must return exactly the first table's files,
        // the same as a lister walk.
        ASSERT_TRUE(server.QueryPlaybackFilesByLocation(files, c.ch - 1, &c.from, &c.to, TN_RECORDING_ALL));
        EXPECT_EQ(InOrder(files), c.files);
    }
    // The same tree as an extra local folder of a recorder that holds
    // nothing: walked at <dir>/record_nvr_alarm, <dir>/record_nvr and <dir>.
    const std::string copy = m_root + "/copy";
    std::filesystem::create_directories(copy);
    // Moving the tree leaves the simulator with nothing under record_nvr, so every file found
    // below can only come from the extra local folder.
    std::filesystem::rename(m_root + "/record_nvr", copy + "/record_nvr");
    auto loc = std::make_unique<CRecordingLocation>();
    loc->SetLocalFolder(copy.c_str());
    server.AddLocation(std::move(loc));
    for (const RangeCase& c : kRangeCases) {
        SCOPED_TRACE(std::string("extra folder: ") + c.what);
        std::vector<FoundFile> files;
        ASSERT_TRUE(server.QueryPlaybackFilesByLocation(files, c.ch - 1, &c.from, &c.to, TN_RECORDING_ALL));
        EXPECT_EQ(InOrder(files), c.files);
        // Each file found here must come from the local location.
        for (const FoundFile& f : files)
            EXPECT_EQ(f.access, "local");
    }
}

TEST_F(CoveringFileTest, DatesOfARangeThatBeginsInsideARecording)
{
    // Traced: channel 2 from 10:05 to 10:10 gives day 1, because the covering 09:50-10:50 file
    // from hour 09 counts. A range starting at 09:30, exactly where a file ends, gives no day.
    // Whole days May 1 to 3 on channel 1 give 1 and 2, since May 3 has no file.
    const struct {
        const char* what;
        int ch;
        SYSTEMTIME from, to;
        std::vector<int> days;  // of May 2009
    } cases[] = {
        {"inside one file", 1, At(2009, 5, 1, 9, 12), At(2009, 5, 1, 9, 18), {1}},
        {"touching a file's end", 1, At(2009, 5, 1, 9, 30), At(2009, 5, 1, 9, 40), {}},
        {"in a gap", 1, At(2009, 5, 1, 10, 0), At(2009, 5, 1, 11, 0), {}},
        {"inside a file of an hour folder before the range", 2, At(2009, 5, 1, 10, 5), At(2009, 5, 1, 10, 10), {1}},
        // The day before is not looked at: its recording is not drawn on the
        // next day's time bar either, and a month's marks do not depend on
        // where the asked ranges begin.
        {"after midnight inside a file of the day before", 1, At(2009, 5, 2, 0, 10), At(2009, 5, 2, 0, 20), {}},
        {"whole days", 1, At(2009, 5, 1, 0, 0), At(2009, 5, 3, 23, 59, 59), {1, 2}},
        {"no end in the names", 3, At(2009, 5, 1, 10, 0), At(2009, 5, 1, 10, 30), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<SYSTEMTIME> dates;
        ASSERT_TRUE(server.QueryRecordingDates(c.ch - 1, &dates, &c.from, &c.to, TN_RECORDING_ALL));
        std::vector<int> days;
        for (const SYSTEMTIME& d : dates) {
            // Each date holds the day alone: the case's year and month, with hour and minute 0.
            EXPECT_EQ(std::make_tuple(d.wYear, d.wMonth, d.wHour, d.wMinute), std::make_tuple(2009, 5, 0, 0));
            days.push_back(d.wDay);
        }
        EXPECT_EQ(days, c.days);
    }
}

TEST_F(RecorderTest, HourFoldersAlarmTreeFirstAndDates)
{
    // Channel 2 has one file per tree in hour folder 09 of May 1, and two files directly in the
    // May 3 day folder, which has no hour folder.
    File("record_nvr", 2, "2009-05-01", "09-16-00", "09");
    File("record_nvr_alarm", 2, "2009-05-01", "09-17-00", "09");
    File("record_nvr", 2, "2009-05-03", "08-00-00");
    File("record_nvr", 2, "2009-05-03", "09-00-00");
    SYSTEMTIME a = At(2009, 5, 1, 9, 15), b = At(2009, 5, 1, 9, 20);
    std::vector<FoundFile> files;
    // The alarm tree's 09:17 file comes before the regular tree's 09:16 one, though both start
    // inside 9:15 to 9:20.
    ASSERT_TRUE(server.QueryPlaybackFilesByLocation(files, 1, &a, &b, TN_RECORDING_ALL));
    EXPECT_EQ(Names(files), (std::vector<std::string>{"2009-05-01_09-17-00.kd3", "2009-05-01_09-16-00.kd3"}));

    SYSTEMTIME c = At(2009, 5, 1, 10, 0), d = At(2009, 5, 1, 11, 0);
    files.clear();
    // The baseline for counting: the 10:00 to 11:00 walk must add exactly two listings, the May 1
    // day folder and its hour folder 09.
    int before = m_sim->Count("rec_file.cgi");
    ASSERT_TRUE(server.QueryPlaybackFilesByLocation(files, 1, &c, &d, TN_RECORDING_REGULAR));
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(m_sim->Count("rec_file.cgi") - before, 2)
        << "the hour folder 09 is opened only to look for the file before the range";

    std::vector<SYSTEMTIME> dates;
    // From April 30 to May 4: day 1 has files in two trees and day 3 has two files, yet each day
    // appears once, at hour 0.
    SYSTEMTIME from = At(2009, 4, 30, 0, 0), to = At(2009, 5, 4, 0, 0);
    ASSERT_TRUE(server.QueryRecordingDates(1, &dates, &from, &to, TN_RECORDING_ALL));
    ASSERT_EQ(dates.size(), 2u) << "one entry per day, also with two trees and two files";
    EXPECT_EQ(dates[0].wDay, 1);
    EXPECT_EQ(dates[1].wDay, 3);
    EXPECT_EQ(dates[1].wHour, 0);
}

TEST_F(RecorderTest, LocalLocationsAndCancel)
{
    std::string extra = m_root + "/extra";
    // One file under extra/record_nvr and one directly under extra/channel1. The local location is
    // walked both below its record_nvr folder and at its own root, in that order.
    Write("extra/record_nvr/channel1/2009-05-01/" + Name("2009-05-01", "10-05-00"), Pattern(16));
    Write("extra/channel1/2009-05-01/" + Name("2009-05-01", "10-06-00"), Pattern(16));
    auto loc = std::make_unique<CRecordingLocation>();
    loc->SetLocalFolder(extra.c_str());
    server.AddLocation(std::move(loc));
    SYSTEMTIME a = At(2009, 5, 1, 10, 0), b = At(2009, 5, 1, 10, 30);
    std::vector<FoundFile> files;
    ASSERT_TRUE(server.QueryPlaybackFilesByLocation(files, 0, &a, &b, TN_RECORDING_ALL));
    ASSERT_EQ(files.size(), 2u);
    // Local hits carry access "local" and the full path on disk.
    EXPECT_EQ(files[0].access, "local");
    EXPECT_EQ(files[0].path, extra + "/record_nvr/channel1/2009-05-01/2009-05-01_10-05-00.kd3");
    EXPECT_EQ(files[1].path, extra + "/channel1/2009-05-01/2009-05-01_10-06-00.kd3");

    // A month-long walk against a recorder that answers slowly ends soon
    // after Cancel.
    simrecorder::Faults f;
    // Every request answers after 200 ms; the stall stays in place for the rest of this test.
    f.stallMs = 200;
    m_sim->SetFaults(f);
    // A year-long date walk against the stalled recorder cannot finish in the 500 ms the main
    // thread waits.
    SYSTEMTIME from = At(2009, 1, 1, 0, 0), to = At(2009, 12, 31, 0, 0);
    std::atomic<bool> done{false};
    std::chrono::steady_clock::time_point ended;
    std::thread worker([&] {
        std::vector<SYSTEMTIME> dates;
        EXPECT_FALSE(server.QueryRecordingDates(0, &dates, &from, &to, TN_RECORDING_ALL));
        ended = std::chrono::steady_clock::now();
        // done is atomic because the main thread reads it while the worker writes it. ended is
        // read only after join.
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The walk is still running here, so the abort below interrupts a walk in progress, not one
    // that ended by itself.
    ASSERT_FALSE(done);
    auto raised = std::chrono::steady_clock::now();
    // Abort is raised on a thread other than the one running the query. That query then returns
    // false.
    server.Abort();
    worker.join();
    // The rest of the walk would take over a minute (a listing per day, each
    // held 200 ms); the abort ends it within a wait round. The bound leaves a
    // loaded machine's scheduling ample room.
    EXPECT_LT(ended - raised, std::chrono::milliseconds(2000));
    // A cancelled query reports "cancelled" as its last error.
    EXPECT_EQ(server.GetLastQueryError(), "cancelled");
}

// Traced: "/record_nvr/channel1/2009-05-01" is channel 1, tree 0, starting 2009-05-01 00 for 24
// hours. The alarm tree with backslashes and hour folder 09 is tree 1 for one hour. Upper case,
// underscores in the date and a trailing D are accepted. An hour folder "9" or "24D" gives the
// whole day. A bad month or year gives time 0, while the channel parsed before it stays set. A
// path outside both trees gives tree -1.
TEST(RecordingPaths, ParserTable)
{
    struct Case {
        const char* path;
        int channel, tree;
        const char* start;  // "" for none
        int hours;          // length of the range in hours
    } cases[] = {
        {"/record_nvr/channel1/2009-05-01", 1, 0, "2009-05-01 00", 24},
        {"\\record_nvr_alarm\\channel12\\2009-05-01\\09", 12, 1, "2009-05-01 09", 1},
        {"/RECORD_NVR/Channel3/2009_05_01/09D", 3, 0, "2009-05-01 09", 1},
        {"/record_nvr/channel1/2009-05-01/9", 1, 0, "2009-05-01 00", 24},
        {"/record_nvr/channel1/2009-05-01/24D", 1, 0, "2009-05-01 00", 24},
        {"/record_nvr/channel1/2009-13-01", 1, 0, "", 0},
        {"/record_nvr/channelX/1899-05-01", 0, 0, "", 0},
        {"/other/channel2", 2, -1, "", 0},
    };
    for (const Case& c : cases) {
        // Both start at -5, which no row expects, so each match shows the parser wrote the value,
        // also for rows that fail.
        int ch = -5, tree = -5;
        CKDTimeRange r;
        KDTime t = ParseRecordingPath(c.path, &ch, &tree, &r);
        EXPECT_EQ(ch, c.channel) << c.path;
        EXPECT_EQ(tree, c.tree) << c.path;
        // An empty start marks a failing parse: only the returned 0 is checked, not the range.
        if (*c.start == '\0') {
            EXPECT_EQ(t, 0) << c.path;
            continue;
        }
        SYSTEMTIME st{};
        ASSERT_TRUE(KDTimeToSystemTime(t, &st)) << c.path;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d", st.wYear, st.wMonth, st.wDay, st.wHour);
        EXPECT_STREQ(buf, c.start) << c.path;
        // The range length is in milliseconds: 24 hours is 86400000, one hour 3600000.
        EXPECT_EQ(r.m_llEnd - r.m_llStart, c.hours * 3600000LL) << c.path;
    }
}

TEST(RecordingPaths, DayLoopCountsEveryMonthAs31Days)
{
    auto days = [](SYSTEMTIME a, SYSTEMTIME b) {
        std::string s;
        for (const SYSTEMTIME& d : RecordingDayLoop(a, b))
            s += std::to_string(d.wMonth) + "-" + std::to_string(d.wDay) + " ";
        return s;
    };
    // Every day from the start's to the end's is walked, whatever the start's hour. From Feb 27
    // the loop steps through 2-29, 2-30 and 2-31 before 3-1, Dec 31 steps to Jan 1 of the next
    // year, and an end before the start still yields the start day.
    EXPECT_EQ(days(At(2009, 1, 30, 5, 0), At(2009, 2, 2, 0, 0)), "1-30 1-31 2-1 2-2 ");
    EXPECT_EQ(days(At(2009, 2, 27, 0, 0), At(2009, 3, 1, 0, 0)), "2-27 2-28 2-29 2-30 2-31 3-1 ");
    EXPECT_EQ(days(At(2009, 12, 31, 0, 0), At(2010, 1, 1, 0, 0)), "12-31 1-1 ");
    EXPECT_EQ(days(At(2009, 5, 3, 0, 0), At(2009, 5, 1, 0, 0)), "5-3 ") << "the start day is always walked";
    // Channel index 0 is written as channel1 and the date as yyyy-mm-dd, joined with the given
    // separator. A leading separator in the root is kept.
    EXPECT_EQ(FormatDayPath("record_nvr", 0, At(2009, 5, 1, 0, 0), '/'), "record_nvr/channel1/2009-05-01");
    EXPECT_EQ(FormatDayPath("\\record_nvr", 1, At(2009, 5, 1, 0, 0), '\\'), "\\record_nvr\\channel2\\2009-05-01");
}

TEST(RecordingPaths, ListingNamesThatAreRefused)
{
    // Refused: the dot names, any name with either separator, a CR or LF, and the empty name.
    for (const char* bad : {"..", ".", "a/b", "a\\b", "a\rb", "a\nb", ""})
        EXPECT_FALSE(IsSafeListingName(bad)) << bad;
    // The length 3 keeps the NUL inside the string; a plain literal would stop at it and test only
    // "a".
    EXPECT_FALSE(IsSafeListingName(std::string("a\0b", 3)));
    EXPECT_TRUE(IsSafeListingName("2009-05-01_10-00-00.kd3"));
    // The kind is read from the extension after a dot, and an upper-case extension is recognised.
    // A name without a dot, even "kd3", gives 0.
    EXPECT_EQ(GetRecordingFileKind("a.IKD"), 1);
    EXPECT_EQ(GetRecordingFileKind("a.avi"), 3);
    EXPECT_EQ(GetRecordingFileKind("kd3"), 0);
}

TEST_F(RecorderTest, UnknownServerFoundAsRecorderOrNotAtAll)
{
    // A server of unknown kind is probed. The simulator makes it a recorder with zero inputs and
    // the simulator's host name.
    CGenericVideoServer s;
    s.SetAddress("", m_host, m_port, m_user, m_pass);
    EXPECT_EQ(VerifyServerOnce(&s), AUTHO_ACCEPTED);
    EXPECT_EQ(s.GetProbedType(), SERVER_KIND_RECORDER);
    EXPECT_EQ(s.GetInputCount(), 0);
    EXPECT_EQ(s.GetHostName(), "NVR-SIM");

    // Nothing listens: both families fail, kind stays 0, report 3, at once.
    m_sim->Stop();
    CGenericVideoServer none;
    none.SetAddress("", m_host, m_port, m_user, m_pass);
    // Timed so that probing a stopped listener must fail in under 3 s.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(VerifyServerOnce(&none), AUTHO_UNKNOWN);
    EXPECT_EQ(none.GetProbedType(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

TEST_F(RecorderTest, CancelOfALocalWalk)
{
    // A large local location: many day folders, each with files.
    for (int d = 1; d <= 28; ++d)
        for (int h = 0; h < 24; ++h) {
            // 28 day folders with 24 hourly files each, 672 files in all, so that a full walk
            // costs measurable CPU time.
            char rel[128];
            std::snprintf(rel, sizeof rel, "big/record_nvr/channel1/2009-02-%02d/2009-02-%02d_%02d-00-00.kd3", d, d, h);
            Write(rel, Pattern(1));
        }
    // The simulator is stopped, so files can only come from the local location. The timed calls
    // still try the recorder first.
    m_sim->Stop();
    auto loc = std::make_unique<CRecordingLocation>();
    loc->SetLocalFolder((m_root + "/big").c_str());
    server.AddLocation(std::move(loc));
    SYSTEMTIME a = At(2009, 2, 1, 0, 0), b = At(2009, 2, 28, 23, 0);
    // Raised before the query starts, so the walk meets the flag at once and returns false with no
    // files.
    server.Abort();
    std::vector<FoundFile> files;
    // The walks run on this thread: their CPU time, which a busy machine does
    // not stretch, tells a walk that stopped at the flag from one that went
    // through the folders first.
    const threadclock::ThreadTimes t0 = threadclock::ThreadTimesNow();
    EXPECT_FALSE(server.QueryPlaybackFilesByLocation(files, 0, &a, &b, TN_RECORDING_ALL));
    const threadclock::ThreadTimes t1 = threadclock::ThreadTimesNow();
    EXPECT_TRUE(files.empty());
    server.ClearAbort();
    // With the flag cleared, this walk fills files, which the last check counts.
    ASSERT_TRUE(server.QueryPlaybackFilesByLocation(files, 0, &a, &b, TN_RECORDING_REGULAR));
    // The same walk as the cancelled one, to the end. Both calls also try the
    // stopped recorder first, which costs them alike.
    std::vector<FoundFile> all;
    const threadclock::ThreadTimes t2 = threadclock::ThreadTimesNow();
    ASSERT_TRUE(server.QueryPlaybackFilesByLocation(all, 0, &a, &b, TN_RECORDING_ALL));
    const threadclock::ThreadTimes t3 = threadclock::ThreadTimesNow();
    // The comparison uses thread CPU time: the cancelled walk must use less than half of what the
    // full walk uses.
    EXPECT_LT(t1.cpuNs - t0.cpuNs, (t3.cpuNs - t2.cpuNs) / 2)
        << "the cancelled walk: " << threadclock::Account(t0, t1) << "; the whole walk: " << threadclock::Account(t2, t3);
    // 672 files start from Feb 1 00:00 to Feb 28 23:00, but the 23:00 one lies exactly at the end,
    // leaving 671. The first file starts at the range's start, so no start file is added.
    EXPECT_EQ(files.size(), 28u * 24u - 1u) << "all but the one at the end of the range";
}

TEST_F(RecorderTest, AnUnreachableShareIsProbedAgainLater)
{
    // Nothing listens on a free port, so the share cannot be reached. The query still succeeds,
    // and the last access is HTTP.
    SetSharePort(peers::FreePort());  // no smbd there
    File("record_nvr", 1, "2009-05-01", "10-10-00");
    SYSTEMTIME a = At(2009, 5, 1, 10, 0), b = At(2009, 5, 1, 10, 30);
    std::vector<FoundFile> files;
    ASSERT_TRUE(server.QueryPlaybackFilesByLocation(files, 0, &a, &b, 0));
    ASSERT_TRUE(server.QueryPlaybackFilesByLocation(files, 0, &a, &b, 0));
    EXPECT_EQ(server.LastAccess(), "http");
    // The second query, made within the re-probe time, does not probe the share again.
    EXPECT_EQ(server.ShareProbes(), 1) << "within the re-probe time the share is not asked again";
    // A re-probe time of 0 and a 5 ms sleep make the earlier probe stale, so the next query probes
    // again.
    server.m_dwShareReprobeMs = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(server.QueryPlaybackFilesByLocation(files, 0, &a, &b, 0));
    EXPECT_EQ(server.ShareProbes(), 2);
    // A new address forgets the probe.
    server.m_dwShareReprobeMs = 120000;
    // Changing the address and changing it back forgets the failed probe, even with the 120000 ms
    // re-probe time restored.
    server.SetIPAddress("127.0.0.2");
    server.SetIPAddress("127.0.0.1");
    ASSERT_TRUE(server.QueryPlaybackFilesByLocation(files, 0, &a, &b, 0));
    EXPECT_EQ(server.ShareProbes(), 3);
    // Back to port 445, so the share port set here does not outlast the test.
    SetSharePort(445);
}
