// "Play by time" with the search dialog and the recorder query answered here:
// the views a search fills, the play windows they get, and the questions
// asked when views stay empty.
#include "recording/kdtime.h"
#include "selection/savedservers.h"
#include "servers/videoserver.h"
#include "shell/shellseams.h"
#include "tests/shell/shell_fixture.h"

#include <QDir>

#include <map>
#include <set>

using namespace shelltest;

namespace {

constexpr int64_t kHour = 3600000;

SYSTEMTIME At(KDTime t)
{
    SYSTEMTIME st{};
    KDTimeToSystemTime(t, &st);
    return st;
}

// One query the window ran.
struct Query {
    unsigned channel;
    KDTime start, end;
    CKDPlayer* player;
    CVideoServer* server;
};

class PlayByTime : public MainWindow
{
protected:
    void SetUp() override
    {
        MainWindow::SetUp();
        // Each case of a table starts afresh.
        queries.clear();
        shownInfo.clear();
        dialogs = 0;
        answers = 1;
        cancelAt = 0;
        withFiles = {0, 1, 2, 3};
        next = SearchChoice();
        m_dir = MakeTempFolder("pbt");
        ASSERT_FALSE(m_dir.empty());
        for (const char* ip : {"10.0.0.1", "10.0.0.2"}) {
            CVideoServer* s = CreateVideoServer(0, 4);
            ASSERT_NE(s, nullptr);
            s->SetIPAddress(ip);
            m_dlg->GetServerArray().push_back(s);
        }
        // Channel c holds one recording in a folder of its own.
        for (unsigned c = 0; c < 4; ++c) {
            const std::string sub = m_dir + "/ch" + std::to_string(c);
            QDir().mkpath(QString::fromStdString(sub));
            const auto files = WriteRecordings(sub, 1, 25, m_t0 + int64_t(c) * 1000);
            ASSERT_EQ(files.size(), 1u);
            m_files[c] = files[0];
        }
        SetPlaybackQuery([this](CVideoServer* server, CKDPlayer* p, unsigned channel, const SYSTEMTIME& s,
                                const SYSTEMTIME& e, int, QWidget*) {
            queries.push_back({channel, SystemTimeToKDTime(&s), SystemTimeToKDTime(&e), p, server});
            if (queries.size() == cancelAt)
                return false;
            if (withFiles.count(channel))
                p->AddFiles(m_files[channel].c_str());
            return true;
        });
        SetSearchDialog([this](QWidget*, std::vector<CVideoServer*>& list, SearchChoice& c) {
            ++dialogs;
            shownInfo.push_back(c.info);
            if (dialogs > answers)
                return IDCANCEL;
            c.info = next.info;
            c.server = next.server ? next.server : list[0];
            c.cameras = next.cameras;
            return IDOK;
        });
    }
    void TearDown() override
    {
        SetPlaybackQuery(nullptr);
        SetSearchDialog(nullptr);
        MainWindow::TearDown();
        RemoveTestFolder(m_dir);
    }
    void Search(bool quad, bool divide, KDTime start, KDTime end, std::vector<CSelectedCamera> cameras)
    {
        next.info.m_bQuadSearch = quad;
        next.info.m_bDividePlay = divide;
        next.info.m_stStart = At(start);
        next.info.m_stEnd = At(end);
        next.cameras = std::move(cameras);
    }
    // Runs the command and what it posts (a second search).
    void Run()
    {
        Click(CMainDlg::IDC_PLAYBYTIME);
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents();
    }
    std::pair<int64_t, int64_t> Range(int view)
    {
        int64_t s = 0, e = 0;
        m_dlg->GetPlayer(view)->GetPlayRange(&s, &e);
        return {s, e};
    }

    const int64_t m_t0 = 1236236889000;
    std::string m_dir;
    std::map<unsigned, std::string> m_files;
    std::set<unsigned> withFiles{0, 1, 2, 3};
    size_t cancelAt = 0;
    std::vector<Query> queries;
    int dialogs = 0, answers = 1;
    std::vector<SELECTIONINFO> shownInfo;
    SearchChoice next;
};

} // namespace

TEST(DividedSpan, QuartersInWholeSecondsRestToTheLast)
{
    struct Case {
        int64_t span;
        int64_t views[4][2]; // offsets from the start
    };
    const Case cases[] = {
        {kHour, {{0, 900000}, {900000, 1800000}, {1800000, 2700000}, {2700000, kHour}}},
        {kHour + 3000, {{0, 900000}, {900000, 1800000}, {1800000, 2700000}, {2700000, kHour + 3000}}},
        {10500, {{0, 2000}, {2000, 4000}, {4000, 6000}, {6000, 10500}}},
        {3000, {{0, 0}, {0, 0}, {0, 0}, {0, 3000}}},
    };
    const int64_t t0 = 1236236889000;
    for (const Case& c : cases)
        for (int i = 0; i < 4; ++i) {
            int64_t s = 0, e = 0;
            CMainDlg::DividedSpan(t0, t0 + c.span, i, &s, &e);
            EXPECT_EQ(s - t0, c.views[i][0]) << c.span << " view " << i;
            EXPECT_EQ(e - t0, c.views[i][1]) << c.span << " view " << i;
        }
}

TEST_F(PlayByTime, FirstSearchOffersTodayUntilNow)
{
    answers = 0;
    Run();
    ASSERT_EQ(shownInfo.size(), 1u);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const SYSTEMTIME& s = shownInfo[0].m_stStart;
    const SYSTEMTIME& e = shownInfo[0].m_stEnd;
    EXPECT_EQ(s.wYear, now.wYear);
    EXPECT_EQ(s.wDay, now.wDay);
    EXPECT_EQ(s.wHour + s.wMinute + s.wSecond + s.wMilliseconds, 0);
    EXPECT_LE(std::llabs(SystemTimeToKDTime(&e) - SystemTimeToKDTime(&now)), 60000);
    EXPECT_TRUE(queries.empty()) << "Cancel searches nothing";
}

TEST_F(PlayByTime, DividedOverFourViews)
{
    MessageBoxAnswer boxes(IDNO);
    Search(true, true, m_t0, m_t0 + kHour, {CSelectedCamera("10.0.0.2", 2)});
    next.server = m_dlg->GetServerArray()[1];
    Run();
    EXPECT_TRUE(boxes.texts.empty());
    ASSERT_EQ(queries.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        const Query& q = queries[size_t(i)];
        EXPECT_EQ(q.channel, 2u);
        EXPECT_EQ(q.player, m_dlg->GetPlayer(i));
        EXPECT_EQ(q.server, m_dlg->GetServerArray()[1]) << "the dialog's current server";
        const std::pair<int64_t, int64_t> quarter{m_t0 + i * kHour / 4, m_t0 + (i + 1) * kHour / 4};
        EXPECT_EQ(std::make_pair(q.start, q.end), quarter);
        EXPECT_EQ(Range(i), quarter);
        EXPECT_EQ(m_dlg->GetPlaylist(i)->GetItemCount(), 1);
    }
    EXPECT_EQ(m_dlg->GetLayout(), 1);
    EXPECT_TRUE(m_dlg->IsControlAll());
    EXPECT_TRUE(m_dlg->IsSeekAll());
    EXPECT_TRUE(Visible(CMainDlg::IDC_PLAYPAUSE));
    EXPECT_TRUE(m_dlg->GetPlayer(0)->IsStopped()) << "nothing plays before Play";
}

// The questions: views expected against views filled, and what Yes does.
TEST_F(PlayByTime, QuestionTable)
{
    const std::vector<CSelectedCamera> two = {{"10.0.0.1", 0}, {"10.0.0.2", 1}};
    const char* some = "Some view windows do not have any recordings to play. Do you want to search again?";
    const char* none = "No recording files were found. Do you want to search again?";
    struct Case {
        const char* name;
        std::vector<CSelectedCamera> cameras;
        bool quad, divide;
        std::set<unsigned> withFiles;
        int answer;
        const char* question; // nullptr: none
        int dialogs;          // search dialogs run (Yes opens one more)
        bool seekAll;
    };
    const Case cases[] = {
        {"two cameras, files for both", two, true, false, {0, 1}, IDYES, nullptr, 1, true},
        {"two cameras, files for one, Yes", two, true, false, {0}, IDYES, some, 2, false},
        {"two cameras, files for one, No", two, true, false, {0}, IDNO, some, 1, false},
        {"four cameras, nothing", {{"10.0.0.1", 0}, {"10.0.0.1", 1}, {"10.0.0.1", 2}, {"10.0.0.1", 3}}, true, false,
         {}, IDNO, none, 1, false},
        {"divided, nothing", {{"10.0.0.1", 3}}, true, true, {}, IDYES, none, 2, false},
        {"single, nothing", {{"10.0.0.1", 3}}, false, false, {}, IDNO, none, 1, false},
        {"single, found", {{"10.0.0.1", 3}}, false, false, {3}, IDNO, nullptr, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        withFiles = c.withFiles;
        MessageBoxAnswer boxes(c.answer);
        Search(c.quad, c.divide, m_t0, m_t0 + kHour, c.cameras);
        Run();
        EXPECT_EQ(dialogs, c.dialogs);
        // One question: the second search (after Yes) is cancelled here.
        if (c.question) {
            ASSERT_EQ(boxes.texts.size(), 1u);
            EXPECT_EQ(boxes.texts[0], c.question);
        } else {
            EXPECT_TRUE(boxes.texts.empty());
        }
        EXPECT_EQ(m_dlg->IsSeekAll(), c.seekAll);
        if (!c.quad) {
            EXPECT_EQ(m_dlg->GetLayout(), 0);
            EXPECT_EQ(m_dlg->GetActivePlaylist()->GetItemCount(), c.withFiles.empty() ? 0 : 1);
            if (!c.withFiles.empty()) {
                EXPECT_EQ(Range(0), std::make_pair(m_t0, m_t0 + kHour));
            }
        }
    }
}

TEST_F(PlayByTime, CamerasByServerAddressAndACancelledQuery)
{
    MessageBoxAnswer boxes(IDNO);
    Search(true, false, m_t0, m_t0 + kHour, {{"10.0.0.2", 0}, {"10.0.0.1", 1}, {"10.0.0.2", 2}});
    cancelAt = 2;
    Run();
    // The second query was cancelled: the loop ends there, the first view
    // keeps its files.
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0].server, m_dlg->GetServerArray()[1]);
    EXPECT_EQ(queries[1].server, m_dlg->GetServerArray()[0]);
    EXPECT_EQ(m_dlg->GetPlaylist(0)->GetItemCount(), 1);
    EXPECT_EQ(Range(0), std::make_pair(m_t0, m_t0 + kHour));
    EXPECT_EQ(m_dlg->GetPlaylist(1)->GetItemCount(), 0);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("Some view windows"), std::string::npos);
    EXPECT_FALSE(m_dlg->IsSeekAll());
}

TEST_F(PlayByTime, APlayingViewIsStoppedFirstOnlyOnYes)
{
    Load(0, {m_files[0]});
    Click(CMainDlg::IDC_PLAYPAUSE);
    ASSERT_TRUE(WaitFor([&] { return m_dlg->GetPlayer(0)->IsPlaying(); }));
    {
        MessageBoxAnswer boxes(IDNO);
        Run();
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], "The video playing need to be stopped first. Do you want to stop the video now?");
        EXPECT_EQ(dialogs, 0);
        EXPECT_TRUE(m_dlg->GetPlayer(0)->IsPlaying());
    }
    MessageBoxAnswer boxes(IDYES);
    Search(false, false, m_t0, m_t0 + kHour, {{"10.0.0.1", 1}});
    Run();
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(m_dlg->GetPlayer(0)->IsStopped());
    ASSERT_EQ(m_dlg->GetPlaylist(0)->GetItemCount(), 1) << "the old list was cleared";
    EXPECT_EQ(std::string(m_dlg->GetPlayer(0)->GetFileName(0)), m_files[1]);
}
