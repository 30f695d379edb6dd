// The time bar: files into lanes, snapping, the colours it paints read back
// at x(t), drags as mouse events, the per-day cache and the recording
// dates, the note of a recorder that did not answer and where it goes, over
// a server that hands over files of chosen names.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "selection/monthcalendar.h"
#include "selection/simrecsource.h"
#include "selection/timebar.h"
#include "selection/timebarmsgs.h"
#include "servers/tavrin11.h"
#include "tests/platform/ui/uitestapp.h"
#include "tests/selection/barnote.h"
#include "tests/selection/fakefileserver.h"
#include "tests/support/peers/peerutil.h"
#include "tests/support/simrecorder/simrecorder.h"

#include <filesystem>
#include <fstream>

namespace {

// 883 pixels: x(t) = (t + 900) / 100.
constexpr int kW = 883;
constexpr int kH = 20;

std::string Regular(const char* name, int ch = 1)
{
    return "/record_nvr/channel" + std::to_string(ch) + "/2009-05-01/" + name;
}
std::string Alarm(const char* name, int ch = 1)
{
    return "/record_nvr_alarm/channel" + std::to_string(ch) + "/2009-05-01/" + name;
}

unsigned T(int h, int m, int s)
{
    return unsigned(h * 3600 + m * 60 + s);
}

using Spans = std::vector<std::pair<unsigned, unsigned>>;

Spans SpansOf(const CSelTimeRanges* lane)
{
    Spans out;
    if (lane != nullptr)
        for (const auto& r : *lane)
            out.emplace_back(r->GetStart(), r->GetEnd());
    std::sort(out.begin(), out.end());
    return out;
}

class Bar : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        bar = std::make_unique<CSelTimeBar>(0, true, true, nullptr);
        bar->Create(nullptr, QRect(0, 0, kW, kH), 750);
        bar->SetCamera(&server, 0);
    }
    void TearDown() override { bar.reset(); }
    QColor At(unsigned t, int y)
    {
        const QImage img = bar->grab().toImage();
        return img.pixelColor(SelTimeToX(t, kW), y);
    }

    FakeFileServer server;
    std::unique_ptr<CSelTimeBar> bar;
};

}  // namespace

TEST(TimeBarGeometry, PointsAndTimes)
{
    EXPECT_EQ(SelTimeToX(0, kW), 9);
    EXPECT_EQ(SelTimeToX(36000, kW), 369);
    EXPECT_EQ(SelTimeToX(86400, kW), 873);
    EXPECT_EQ(SelXToTime(0, kW), 0u);
    EXPECT_EQ(SelXToTime(8, kW), 0u) << "left of 00:00";
    EXPECT_EQ(SelXToTime(369, kW), 36000u);
    EXPECT_EQ(SelXToTime(872, kW), 86300u);
    EXPECT_EQ(SelXToTime(874, kW), 86399u) << "just inside the right limit the formula gives 86500";
    EXPECT_EQ(SelXToTime(882, kW), 86399u);
}

TEST_F(Bar, FilesIntoLanes)
{
    struct Case {
        const char* what;
        std::vector<std::string> files;
        Spans regular, alarm;
    } cases[] = {
        {"touching files merge",
         {Regular("2009-05-01_10-00-00_10-10-00.kd3"), Regular("2009-05-01_10-10-00_10-20-00.kd3")},
         {{T(10, 0, 0), T(10, 20, 0)}},
         {}},
        {"a one-second gap splits",
         {Regular("2009-05-01_10-00-00_10-10-00.kd3"), Regular("2009-05-01_10-10-01_10-20-00.kd3")},
         {{T(10, 0, 0), T(10, 10, 0)}, {T(10, 10, 1), T(10, 20, 0)}},
         {}},
        {"a regular file splits an alarm run",
         {Alarm("2009-05-01_10-00-00_10-10-00.ikd"), Regular("2009-05-01_10-10-00_10-20-00.kd3"),
          Alarm("2009-05-01_10-20-00_10-30-00.ikd")},
         {{T(10, 10, 0), T(10, 20, 0)}},
         {{T(10, 0, 0), T(10, 10, 0)}, {T(10, 20, 0), T(10, 30, 0)}}},
        {"start equal to end gives one second", {Alarm("2009-05-01_10-00-00_10-00-00.ikd")}, {}, {{T(10, 0, 0), T(10, 0, 1)}}},
        {"a file from the day before is not drawn", {Regular("2009-04-30_23-50-00_00-10-00.kd3")}, {}, {}},
        {"nor does it take the day's touching files with it",
         {Regular("2009-04-30_23-30-00_00-30-00.kd3"), Regular("2009-05-01_00-30-00_01-00-00.kd3"),
          Regular("2009-05-01_01-00-00_01-30-00.kd3")},
         {{T(0, 30, 0), T(1, 30, 0)}},
         {}},
        {"one ending after midnight reaches the right edge",
         {Regular("2009-05-01_23-50-00_00-00-30.kd3")},
         {{T(23, 50, 0), 86430}},
         {}},
        {"one ending long after midnight is drawn to the end of the day area",
         {Regular("2009-05-01_23-30-00_01-00-00.kd3")},
         {{T(23, 30, 0), 86459}},
         {}},
    };
    int day = 1;
    for (const Case& c : cases) {
        server.files[0] = c.files;
        // A new camera empties the caches, so every case asks again.
        bar->SetCamera(nullptr, 0);
        bar->SetCamera(&server, 0);
        bar->SetBaseTime(2009, 5, day);
        EXPECT_EQ(SpansOf(bar->GetRegularTimes()), c.regular) << c.what;
        EXPECT_EQ(SpansOf(bar->GetAlarmTimes()), c.alarm) << c.what;
    }
}

TEST_F(Bar, Snapping)
{
    bar->SetBaseTime(2009, 5, 1);
    const SYSTEMTIME st = DateToSystemTime(QDate(2009, 5, 1));
    const KDTime day = SystemTimeToKDTime(&st);
    auto add = [&](bool alarm, unsigned s, unsigned e) {
        const KDTime a = day + KDTime(s) * 1000, b = day + KDTime(e) * 1000;
        return alarm ? bar->AddAlarmRecordingTime(a, b) : bar->AddRegularRecordingTime(a, b);
    };
    ASSERT_TRUE(add(false, 3600, 7200));
    ASSERT_TRUE(add(false, 36000, 40000));
    ASSERT_TRUE(add(true, 50000, 52000));
    struct Case {
        unsigned a, b, start, end;
        bool showAlarm;
    } cases[] = {
        {3000, 5000, 3600, 5000, true},    // start moves forward onto the recording
        {4000, 20000, 4000, 7200, true},   // end moves back to the last end before it
        {10000, 45000, 36000, 40000, true},
        {10000, 51000, 36000, 51000, true},  // the end lies in an alarm recording
        {10000, 51000, 36000, 40000, false}, // ... which does not count while hidden
        {41000, 45000, 41000, 45000, true},  // nothing in between: unchanged
    };
    for (const Case& c : cases) {
        bar->SetShowRecordings(c.showAlarm, true);
        EXPECT_EQ(bar->GetSnappedStart(c.a, c.b), c.start) << c.a << ".." << c.b;
        EXPECT_EQ(bar->GetSnappedEnd(c.a, c.b), c.end) << c.a << ".." << c.b;
    }
    bar->SetShowRecordings(true, true);
    CSelTimeRange gap(41000, 45000), over(30000, 37000);
    EXPECT_FALSE(bar->SetSelection(&gap));
    EXPECT_TRUE(bar->SetSelection(&over));
}

TEST_F(Bar, ColoursReadBackAtTheirTimes)
{
    server.files[0] = {Regular("2009-05-01_10-00-00_11-06-40.kd3"), Alarm("2009-05-01_13-53-20_14-26-40.ikd")};
    bar->SetBaseTime(2009, 5, 1);
    ASSERT_EQ(SpansOf(bar->GetRegularTimes()), (Spans{{36000, 40000}}));
    // Two lanes of 6 pixels centred in 20: regular rows 4-9, alarm 10-15.
    const QColor regular = ToQColor(CSelTimeBar::kRegular), alarm = ToQColor(CSelTimeBar::kAlarm);
    EXPECT_EQ(At(38000, 6), regular);
    EXPECT_EQ(At(51000, 12), alarm);
    EXPECT_EQ(At(38000, 12), ToQColor(CSelTimeBar::kBack));
    EXPECT_EQ(At(23000, 2), ToQColor(CSelTimeBar::kBack));
    const QImage img = bar->grab().toImage();
    EXPECT_EQ(img.pixelColor(3, 10), ToQColor(CSelTimeBar::kMargin));
    EXPECT_EQ(img.pixelColor(880, 10), ToQColor(CSelTimeBar::kMargin));
    // The quarter hour before 07:00 is shaded; its grid lines are grey.
    EXPECT_EQ(At(24800, 2), ToQColor(CSelTimeBar::kHour));
    EXPECT_EQ(img.pixelColor(SelTimeToX(25200, kW), 2), ToQColor(CSelTimeBar::kGrid));

    CSelTimeRange sel(20000, 30000);
    bar->SetSelection(&sel);
    EXPECT_EQ(At(23000, 2), ToQColor(CSelTimeBar::kSel));
    EXPECT_EQ(At(31000, 2), ToQColor(CSelTimeBar::kBack));

    // Without the alarm lane the regular lane moves to the centre (7-12).
    bar->SetShowRecordings(false, true);
    EXPECT_EQ(At(38000, 11), regular);
    EXPECT_NE(At(38000, 5), regular);
    EXPECT_NE(At(51000, 12), alarm);
    bar->SetShowRecordings(true, false);
    EXPECT_EQ(At(51000, 8), alarm);
}

TEST_F(Bar, DragsAsMouseEvents)
{
    bar->SetBaseTime(2009, 5, 1);
    struct Case {
        int from, to;
        bool valid;
        unsigned start, end;
    } cases[] = {
        {369, 409, true, 36000, 40000},
        {409, 369, true, 36000, 40000},  // right to left: the same range
        {400, 400, false, kSelTimeNone, kSelTimeNone},  // a click clears
        {369, 882, true, 36000, 86399},  // past the right end
        {369, 874, true, 36000, 86399},  // just inside the limit: not past 23:59:59
        {5, 369, true, 0, 36000},        // from the left margin
    };
    for (const Case& c : cases) {
        QTest::mousePress(bar.get(), Qt::LeftButton, {}, QPoint(c.from, 10));
        QTest::mouseMove(bar.get(), QPoint(c.to, 10));
        if (c.from != c.to) {
            EXPECT_TRUE(bar->IsDragging());
            EXPECT_EQ(bar->grab().toImage().pixelColor((c.from + c.to) / 2 + 1, 1), ToQColor(CSelTimeBar::kSelDragging))
                << "black while dragging";
        }
        QTest::mouseRelease(bar.get(), Qt::LeftButton, {}, QPoint(c.to, 10));
        EXPECT_FALSE(bar->IsDragging());
        EXPECT_EQ(bar->GetSelection().IsValid(), c.valid) << c.from << " to " << c.to;
        if (c.valid) {
            EXPECT_EQ(bar->GetSelection().GetStart(), c.start) << c.from << " to " << c.to;
            EXPECT_EQ(bar->GetSelection().GetEnd(), c.end) << c.from << " to " << c.to;
        }
    }
    // A release without a press on the bar does nothing.
    CSelTimeRange keep(100, 200);
    bar->SetSelection(&keep);
    QTest::mouseRelease(bar.get(), Qt::LeftButton, {}, QPoint(500, 10));
    EXPECT_TRUE(bar->GetSelection().IsEqual(keep));
}

TEST_F(Bar, TheDayIsCachedAndAFailedQueryIsAskedAgain)
{
    server.files[0] = {Regular("2009-05-01_10-00-00_10-10-00.kd3")};
    server.failFiles = true;
    bar->SetBaseTime(2009, 5, 1);
    EXPECT_EQ(server.fileQueries.load(), 1);
    EXPECT_FALSE(bar->IsDayKnown());
    EXPECT_TRUE(SpansOf(bar->GetRegularTimes()).empty());

    server.failFiles = false;
    bar->SetBaseTime(2009, 5, 2);
    EXPECT_EQ(server.fileQueries.load(), 2);
    bar->SetBaseTime(2009, 5, 1);
    EXPECT_EQ(server.fileQueries.load(), 3) << "the day whose query failed is asked again";
    EXPECT_TRUE(bar->IsDayKnown());
    EXPECT_EQ(SpansOf(bar->GetRegularTimes()), (Spans{{T(10, 0, 0), T(10, 10, 0)}}));

    // Days shown before come from the cache.
    bar->SetBaseTime(2009, 5, 2);
    bar->SetBaseTime(2009, 5, 1);
    EXPECT_EQ(server.fileQueries.load(), 3);
    EXPECT_EQ(SpansOf(bar->GetRegularTimes()).size(), 1u);
    // Reset empties the caches.
    bar->Reset();
    bar->SetBaseTime(2009, 5, 1);
    EXPECT_EQ(server.fileQueries.load(), 4);
}

// A bar whose recorder did not answer says so over its day, by the
// recorder's name, until an answer or Reset clears it; a listing that failed
// otherwise (the recorder answered) is no such note.
TEST_F(Bar, ARecorderThatDidNotAnswerIsToldOverTheDay)
{
    auto note = [&] { return NotePixels(bar.get()); };
    const std::string noAnswer = "fake [127.0.0.9] did not answer. Click Refresh to ask again.";
    server.files[0] = {Regular("2009-05-01_10-00-00_10-10-00.kd3")};
    struct Case {
        const char* what;
        bool failFiles, failDates, unanswered;
        std::string note;
    } cases[] = {
        {"the day's files not answered", true, false, true, noAnswer},
        {"the recording dates not answered", false, true, true, noAnswer},
        {"both", true, true, true, noAnswer},
        {"a listing that failed otherwise", true, false, false, ""},
        {"all answered", false, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.failFiles = c.failFiles;
        server.failDates = c.failDates;
        server.unanswered = c.unanswered;
        bar->Reset();
        bar->SetBaseTime(2009, 5, 1);
        bar->QueryRecordingDates(QDate(2009, 4, 26), QDate(2009, 6, 6));
        EXPECT_EQ(bar->GetNoteText(), c.note);
        const auto [back, dark] = note();
        if (c.note.empty()) {
            EXPECT_EQ(back, 0);
            EXPECT_EQ(dark, 0);
        } else {
            // A box with its text in it (where: below).
            EXPECT_GT(back, 200);
            EXPECT_GT(dark, 20);
        }
        EXPECT_EQ(bar->IsDayKnown(), !c.failFiles);
    }
    // The recorder answers again: the next query of the day clears the note.
    server.failFiles = true;
    server.unanswered = true;
    bar->Reset();
    bar->SetBaseTime(2009, 5, 1);
    ASSERT_EQ(bar->GetNoteText(), noAnswer);
    server.failFiles = false;
    bar->SetBaseTime(2009, 5, 1);
    EXPECT_TRUE(bar->IsDayKnown());
    EXPECT_EQ(bar->GetNoteText(), "");
    EXPECT_EQ(note(), std::make_pair(0, 0));
    // So does Reset, as Refresh does before it asks again.
    server.failDates = true;
    bar->QueryRecordingDates(QDate(2009, 7, 1), QDate(2009, 7, 31));
    ASSERT_EQ(bar->GetNoteText(), noAnswer);
    bar->Reset();
    EXPECT_EQ(bar->GetNoteText(), "");
}

// The note hides no lane: it goes into the widest stretch of the day that no
// shown lane reaches (a bar without lanes keeps it in the middle of the
// day), shortened to fit, and where the lanes leave no room for it, it is
// not drawn. Every lane's every column keeps its colour. Where it is
// shortened or not drawn, the bar's tip gives it whole below the time.
TEST_F(Bar, TheNoteLeavesEveryLaneInSight)
{
    struct Lane {
        bool alarm;
        unsigned from, to;
    };
    std::vector<std::string> everyHour;
    std::vector<Lane> everyHourLanes;
    for (int h = 0; h < 24; ++h) {
        char name[64];
        std::snprintf(name, sizeof(name), "2009-05-01_%02d-00-00_%02d-50-00.kd3", h, h);
        everyHour.push_back(Regular(name));
        everyHourLanes.push_back({false, T(h, 0, 0), T(h, 50, 0)});
    }
    const unsigned kNone = kSelTimeNone;
    struct Case {
        const char* what;
        std::vector<std::string> files;
        bool showAlarm;
        std::vector<Lane> lanes;  // as drawn
        unsigned noteFrom, noteTo;  // the stretch the note lies in, centred; kNone: no note
        bool tipGivesNote;          // the note is shortened or not drawn
    } cases[] = {
        {"no lane: the middle of the day, as before", {}, true, {}, 0, 86500, false},
        {"lanes at 09:00, 12:00 (alarm) and 15:00: beside them, in the widest room",
         {Regular("2009-05-01_09-00-00_09-10-00.kd3"), Alarm("2009-05-01_12-00-00_12-10-00.ikd"),
          Regular("2009-05-01_15-00-00_15-10-00.kd3")},
         true,
         {{false, T(9, 0, 0), T(9, 10, 0)}, {true, T(12, 0, 0), T(12, 10, 0)}, {false, T(15, 0, 0), T(15, 10, 0)}},
         0,
         T(9, 0, 0),
         true},
        {"an alarm of one second, drawn a pixel wide, is kept clear too",
         {Alarm("2009-05-01_14-02-00_14-02-00.ikd")},
         true,
         {{true, T(14, 2, 0), T(14, 2, 1)}},
         0,
         T(14, 2, 0),
         false},
        {"a hidden lane is no lane", {Alarm("2009-05-01_12-00-00_12-10-00.ikd")}, false, {}, 0, 86500, false},
        {"lanes all over the day leave no room: no note", everyHour, true, everyHourLanes, kNone, kNone, true},
    };
    server.failDates = true;
    server.unanswered = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.files[0] = c.files;
        bar->Reset();
        bar->SetShowRecordings(c.showAlarm, true);
        bar->SetBaseTime(2009, 5, 1);
        bar->QueryRecordingDates(QDate(2009, 4, 26), QDate(2009, 6, 6));
        ASSERT_FALSE(bar->GetNoteText().empty());
        const QImage img = bar->grab().toImage();
        // Two lanes of 6 pixels centred in 20 (regular rows 4-9, alarm
        // 10-15), the regular one alone at 7-12.
        for (const Lane& l : c.lanes) {
            const LaneSight s = LaneInSight(img, {}, kW, l.from, l.to, l.alarm ? 12 : c.showAlarm ? 6 : 9,
                                            l.alarm ? CSelTimeBar::kAlarm : CSelTimeBar::kRegular, l.alarm ? 1 : 0);
            EXPECT_GT(s.shown, 0) << l.from;
            EXPECT_EQ(s.hidden, 0) << l.from;
        }
        if (!c.showAlarm) {
            for (int y = 0; y < kH; ++y)
                EXPECT_NE(img.pixelColor(SelTimeToX(T(12, 5, 0), kW), y), ToQColor(CSelTimeBar::kAlarm));
        }
        std::string time, tip;
        ASSERT_TRUE(bar->TimeStringAt(SelTimeToX(T(18, 30, 0), kW), time));
        ASSERT_TRUE(bar->TipTextAt(SelTimeToX(T(18, 30, 0), kW), tip));
        EXPECT_EQ(tip, c.tipGivesNote ? time + "\n" + bar->GetNoteText() : time);
        const auto [back, dark] = NotePixels(img, img.rect());
        if (c.noteFrom == kNone) {
            EXPECT_EQ(back, 0);
            EXPECT_EQ(dark, 0);
            continue;
        }
        EXPECT_GT(back, 200);
        EXPECT_GT(dark, 20) << "its text";
        // Its box (a grey border round the background) a pixel or more clear
        // of the lanes on either side, centred in the room.
        const auto [left, right] = NoteColumns(img);
        const int from = std::max(SelTimeToX(c.noteFrom, kW), kW * 900 / CSelTimeBar::kSpan);
        const int to = std::min(SelTimeToX(c.noteTo, kW), kW - kW * 900 / CSelTimeBar::kSpan);
        EXPECT_GE(left - 1, from + 1);
        EXPECT_LE(right + 1, to - 2);
        EXPECT_NEAR((left + right) / 2, (from + to) / 2, 4);
    }
}

// Over a recorder (the simulated one, read over HTTP): the day's query asks
// for the day's folders and for none of the day before, whose file running
// into the day the bar would not draw (over a share that hangs, each such
// listing cost a time-out).
TEST(TimeBarOverARecorder, TheDayIsAskedWithoutTheDayBefore)
{
    namespace fs = std::filesystem;
    TestApp();
    const std::string root = peers::MakeTempDir("timebar-recorder");
    ASSERT_FALSE(root.empty());
    for (const char* rel : {"record_nvr/channel1/2009-04-30/2009-04-30_23-50-00_00-10-00.kd3",
                            "record_nvr/channel1/2009-05-01/2009-05-01_10-00-00_10-10-00.kd3",
                            "record_nvr_alarm/channel1/2009-04-30/2009-04-30_23-55-00_00-05-00.ikd"}) {
        fs::create_directories((fs::path(root) / rel).parent_path());
        std::ofstream(fs::path(root) / rel) << "x";
    }
    simrecorder::Config cfg;
    cfg.root = root;
    simrecorder::SimRecorder sim(cfg);
    ASSERT_TRUE(sim.Start()) << sim.Error();
    CTavrin11 server(4);
    server.SetServerType(SERVER_KIND_RECORDER);
    server.SetAddress("nvr", "127.0.0.1", sim.Port(), cfg.user.c_str(), cfg.password.c_str());
    server.SetAccessMode(1);
    {
        CSelTimeBar bar(0, true, true, nullptr);
        bar.Create(nullptr, QRect(0, 0, kW, kH), 750);
        bar.SetCamera(&server, 0);
        bar.SetBaseTime(2009, 5, 1);
        EXPECT_TRUE(bar.IsDayKnown());
        EXPECT_EQ(SpansOf(bar.GetRegularTimes()), (Spans{{T(10, 0, 0), T(10, 10, 0)}}));
        EXPECT_EQ(SpansOf(bar.GetAlarmTimes()), Spans{});
    }
    const std::vector<std::string> listed = sim.ListedFolders();
    EXPECT_NE(std::find(listed.begin(), listed.end(), "/record_nvr/channel1/2009-05-01"), listed.end());
    for (const std::string& path : listed)
        EXPECT_EQ(path.find("2009-04-30"), std::string::npos) << path;
    server.StopThreads();
    sim.Stop();
    fs::remove_all(root);
}

TEST_F(Bar, RecordingDatesAreAskedOnlyForWhatWasNotAsked)
{
    server.dates[0] = {QDate(2009, 5, 3), QDate(2009, 5, 3), QDate(2009, 4, 28), QDate(2008, 1, 1)};
    EXPECT_TRUE(bar->QueryRecordingDates(QDate(2009, 4, 26), QDate(2009, 6, 6)));
    EXPECT_TRUE(bar->QueryRecordingDates(QDate(2009, 5, 3), QDate(2009, 5, 20)));
    EXPECT_TRUE(bar->QueryRecordingDates(QDate(2009, 3, 29), QDate(2009, 6, 13)));
    {
        std::lock_guard<std::mutex> g(server.lock);
        const std::vector<std::pair<QDate, QDate>> want = {{QDate(2009, 4, 26), QDate(2009, 6, 6)},
                                                           {QDate(2009, 3, 29), QDate(2009, 4, 25)},
                                                           {QDate(2009, 6, 7), QDate(2009, 6, 13)}};
        EXPECT_EQ(server.dateRanges, want);
    }
    // Each date once, only those inside the asked ranges.
    EXPECT_EQ(bar->GetRecordingDates(), (std::vector<QDate>{QDate(2009, 5, 3), QDate(2009, 4, 28)}));

    // A failed date query does not count as asked.
    server.failDates = true;
    EXPECT_FALSE(bar->QueryRecordingDates(QDate(2009, 3, 1), QDate(2009, 6, 13)));
    server.failDates = false;
    EXPECT_TRUE(bar->QueryRecordingDates(QDate(2009, 3, 1), QDate(2009, 6, 13)));
    {
        std::lock_guard<std::mutex> g(server.lock);
        ASSERT_EQ(server.dateRanges.size(), 5u);
        EXPECT_EQ(server.dateRanges[4], std::make_pair(QDate(2009, 3, 1), QDate(2009, 3, 28)));
    }

    auto cal = std::make_unique<CCalWnd>();
    cal->Create(nullptr, 0, 0, 704);
    cal->SetSelDate(QDate(2009, 5, 1));
    EXPECT_TRUE(bar->MarkCalendarDates(cal.get()));
    EXPECT_EQ(cal->GetDateText(QDate(2009, 5, 3)), "2009/5/3");
    EXPECT_EQ(cal->GetDateText(QDate(2009, 4, 28)), "2009/4/28");
}

TEST_F(Bar, TipShowsTheTimeUnderThePoint)
{
    bar->SetBaseTime(2009, 5, 1);
    std::string text;
    ASSERT_TRUE(bar->TimeStringAt(0, text));
    EXPECT_EQ(text, "23:45:00") << "the left end shows the day before";
    ASSERT_TRUE(bar->TimeStringAt(369, text));
    EXPECT_EQ(text, "10:00:00");
    bar->Reset();
    EXPECT_FALSE(bar->TimeStringAt(369, text)) << "no day";
}

// ---------------------------------------------------------------------------
// The simulated recording source, and its day patterns on a bar.

namespace {

struct Reported {
    KDTime start, end;
    int kind;
};

std::vector<Reported> Intervals(const SYSTEMTIME& from, const SYSTEMTIME& to, int channel)
{
    CSimulatedRecordingSource src;
    std::vector<Reported> out;
    CSimulatedRecordingSource::IntervalRequest req;
    req.start = from;
    req.end = to;
    req.channel = channel;
    req.callback = [&](const CKDTimeRange& r, int kind, void*) { out.push_back({r.m_llStart, r.m_llEnd, kind}); };
    EXPECT_TRUE(src.QueryRecordingIntervals(req));
    return out;
}

KDTime Wall(int y, int mo, int d, int h, int mi, int s)
{
    const SYSTEMTIME st{uint16_t(y), uint16_t(mo), 0, uint16_t(d), uint16_t(h), uint16_t(mi), uint16_t(s), 0};
    return SystemTimeToKDTime(&st);
}

}  // namespace

TEST(SimulatedSource, IntervalsByDayChannelAndMonth)
{
    // 1 March: 1 + 0 + 3 = 4, the second pattern; 2 March the third; the
    // end (3 March 00:00) is not later than 3 March, which gets nothing.
    const auto got = Intervals(DateToSystemTime(QDate(2009, 3, 1)), DateToSystemTime(QDate(2009, 3, 3)), 0);
    ASSERT_EQ(got.size(), 6u);
    const Reported want[] = {
        {Wall(2009, 3, 1, 2, 0, 0), Wall(2009, 3, 1, 4, 0, 0), 1},
        {Wall(2009, 3, 1, 14, 0, 0), Wall(2009, 3, 1, 17, 35, 0), 1},
        {Wall(2009, 3, 1, 18, 0, 0), Wall(2009, 3, 1, 19, 0, 0), 2},
        {Wall(2009, 3, 2, 2, 0, 0), Wall(2009, 3, 2, 12, 0, 0), 1},
        {Wall(2009, 3, 2, 22, 0, 0), Wall(2009, 3, 2, 23, 55, 0), 2},
        {Wall(2009, 3, 2, 12, 15, 0), Wall(2009, 3, 2, 23, 59, 59), 1},
    };
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(got[i].start, want[i].start) << i;
        EXPECT_EQ(got[i].end, want[i].end) << i;
        EXPECT_EQ(got[i].kind, want[i].kind) << i;
    }
    // A range within one day still reports that day; no callback, nothing.
    EXPECT_EQ(Intervals(DateToSystemTime(QDate(2009, 3, 1), 8), DateToSystemTime(QDate(2009, 3, 1), 9), 0).size(), 3u);
    CSimulatedRecordingSource src;
    EXPECT_TRUE(src.QueryRecordingIntervals({}));
}

TEST(SimulatedSource, DatesAndIdentity)
{
    CSimulatedRecordingSource src;
    EXPECT_FALSE(src.IsValid());
    src.SetIdentity("nvr", 7, "second", "third");
    EXPECT_TRUE(src.IsValid());
    EXPECT_TRUE(src.MatchesIdentity("nvr", 7, "second", "third"));
    EXPECT_FALSE(src.MatchesIdentity("nvr", 7, "third", "second"));
    std::string a, b, c;
    int n = 0;
    src.GetIdentity(&a, &n, &b, &c);
    EXPECT_EQ(std::make_tuple(a, n, b, c), std::make_tuple(std::string("nvr"), 7, std::string("third"), std::string("second")));

    std::vector<QDate> dates;
    int user = 0;
    CSimulatedRecordingSource::DateRequest req;
    req.date = DateToSystemTime(QDate(2009, 5, 1));
    req.channel = 4;
    req.user = &user;
    req.callback = [&](const SYSTEMTIME& d, void* u) {
        EXPECT_EQ(u, &user);
        dates.push_back(SystemTimeToDate(d));
    };
    EXPECT_TRUE(src.QueryRecordingDates(req));
    EXPECT_EQ(dates, (std::vector<QDate>{QDate(2009, 1, 19), QDate(2009, 1, 18), QDate(2009, 1, 17), QDate(2009, 1, 16),
                                         QDate(2009, 1, 9), QDate(2009, 4, 30)}));
    // Without a user value, or without a callback, nothing is told.
    dates.clear();
    req.user = nullptr;
    EXPECT_TRUE(src.QueryRecordingDates(req));
    req.user = &user;
    req.callback = nullptr;
    EXPECT_TRUE(src.QueryRecordingDates(req));
    EXPECT_TRUE(dates.empty());
}

TEST_F(Bar, TheSimulatedSourcesDayPatterns)
{
    // With channel 0 in May the three days give the three patterns.
    const Spans regular[] = {{{T(2, 0, 0), T(22, 0, 0)}},
                             {{T(2, 0, 0), T(4, 0, 0)}, {T(14, 0, 0), T(17, 35, 0)}},
                             {{T(2, 0, 0), T(12, 0, 0)}, {T(12, 15, 0), T(23, 59, 59)}}};
    const Spans alarm[] = {{{T(22, 0, 0), T(23, 55, 0)}}, {{T(18, 0, 0), T(19, 0, 0)}}, {{T(22, 0, 0), T(23, 55, 0)}}};
    for (int day = 1; day <= 3; ++day) {
        bar->SetCamera(nullptr, 0);
        bar->SetBaseTime(2009, 5, day);
        for (const Reported& r :
             Intervals(DateToSystemTime(QDate(2009, 5, day)), DateToSystemTime(QDate(2009, 5, day), 23, 59, 59), 0)) {
            if (r.kind == 1)
                EXPECT_TRUE(bar->AddRegularRecordingTime(r.start, r.end));
            else
                EXPECT_TRUE(bar->AddAlarmRecordingTime(r.start, r.end));
        }
        EXPECT_EQ(SpansOf(bar->GetRegularTimes()), regular[day - 1]) << "day " << day;
        EXPECT_EQ(SpansOf(bar->GetAlarmTimes()), alarm[day - 1]) << "day " << day;
    }
    // The third pattern: the quarter hour after noon is a gap.
    EXPECT_EQ(bar->GetSnappedStart(T(12, 1, 40), T(14, 0, 0)), T(12, 15, 0));
    EXPECT_EQ(bar->GetSnappedEnd(T(8, 0, 0), T(12, 5, 0)), T(12, 0, 0));
    CSelTimeRange gap(T(12, 1, 0), T(12, 14, 0));
    EXPECT_FALSE(bar->SetSelection(&gap));
    bar->ClearSelection();
    EXPECT_EQ(At(T(12, 7, 0), 6), ToQColor(CSelTimeBar::kBack)) << "no lane in the gap";
    EXPECT_EQ(At(T(11, 7, 0), 6), ToQColor(CSelTimeBar::kRegular));
}
