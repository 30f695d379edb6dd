// "Play by time" with the search dialog and the recorder query answered here:
// the views a search fills, the play windows they get, and the questions
// asked when views stay empty.
#include "engine/render/kdvideorender.h"
#include "recording/kdtime.h"
#include "recording/tavrincgi.h"
#include "selection/savedservers.h"
#include "servers/tavrin11.h"
#include "servers/videoserver.h"
#include "shell/shellseams.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/simrecorder/simrecorder.h"
#include "uikit/channelview.h"

#include <QDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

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
                return QueryEnd::Cancelled;
            if (withFiles.count(channel))
                p->AddFiles(m_files[channel].c_str());
            return QueryEnd::Done;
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

// Each row of the searched lists below shows a flat colour of its own, so
// that a view's picture tells which row it plays.
const QRgb kRowColour[] = {qRgb(220, 40, 40), qRgb(40, 200, 40), qRgb(40, 60, 220)};
constexpr int kRows = 3;
constexpr int64_t kRowMs = 60000; // a picture a second for a minute

std::vector<testrec::Picture> FlatPictures(QRgb c, int count)
{
    // JPEG's full-range YCbCr.
    const auto clamp = [](double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 255.0))); };
    const double r = qRed(c), g = qGreen(c), b = qBlue(c);
    const uint8_t y = clamp(0.299 * r + 0.587 * g + 0.114 * b);
    const uint8_t u = clamp(128 - 0.168736 * r - 0.331264 * g + 0.5 * b);
    const uint8_t v = clamp(128 + 0.5 * r - 0.418688 * g - 0.081312 * b);
    const std::vector<testrec::Picture> one = testrec::EncodeDrawnPictures(
        testrec::Codec::Mjpeg, 64, 48, 1, 1, [&](int, const testrec::PlanarPicture& p) {
            for (int row = 0; row < p.height; ++row)
                std::memset(p.y + row * p.yStride, y, size_t(p.width));
            for (int row = 0; row < p.height / 2; ++row) {
                std::memset(p.u + row * p.uvStride, u, size_t(p.width / 2));
                std::memset(p.v + row * p.uvStride, v, size_t(p.width / 2));
            }
        });
    return one.empty() ? std::vector<testrec::Picture>{} : std::vector<testrec::Picture>(size_t(count), one[0]);
}

// The rows of a list whose text shows in the playing colour.
std::vector<int> RowsShownPlaying(CPlaybackListCtrl* list)
{
    const QImage img = list->viewport()->grab().toImage();
    std::vector<int> rows;
    for (int row = 0; row < list->GetItemCount(); ++row) {
        const QRect r = list->visualRect(list->model()->index(row, 0)) & img.rect();
        if (r.isEmpty())
            continue;
        const double share = ColourShare(img.copy(r), qRgb(159, 239, 66), 40);
        if (share > 0.005)
            rows.push_back(row);
    }
    return rows;
}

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
    // keeps its files, and nothing is asked about the views left empty.
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0].server, m_dlg->GetServerArray()[1]);
    EXPECT_EQ(queries[1].server, m_dlg->GetServerArray()[0]);
    EXPECT_EQ(m_dlg->GetPlaylist(0)->GetItemCount(), 1);
    EXPECT_EQ(Range(0), std::make_pair(m_t0, m_t0 + kHour));
    EXPECT_EQ(m_dlg->GetPlaylist(1)->GetItemCount(), 0);
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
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

// A search that fills the four views with three files each, Control All on:
// Play, the slider, Next and Previous (also around the ends of the lists)
// and a double-click play the row asked for in every view they reach, from
// the later of the search's start and the row's own start, as the marked
// row and each view's picture show; the play window stays the search's.
TEST_F(PlayByTime, NextPreviousAndADoubleClickPlayTheRowAskedFor)
{
    struct Case {
        const char* name;
        int64_t windowStart; // from the first row's start
    };
    const Case cases[] = {
        {"the search begins before the first file", -30 * 60000},
        {"the search begins inside the first file", 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Camera c's rows, a second later than those of camera c - 1.
        std::map<unsigned, std::vector<std::string>> rows;
        for (unsigned cam = 0; cam < 4; ++cam) {
            const std::string folder = m_dir + "/rows" + std::to_string(cam);
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
            for (int k = 0; k < kRows; ++k) {
                testrec::RecordingSpec spec;
                spec.startTime = m_t0 + k * kRowMs + cam * 1000;
                spec.frames = int(kRowMs / 1000);
                spec.frameIntervalUs = 1000000;
                spec.pictures = FlatPictures(kRowColour[k], spec.frames);
                ASSERT_FALSE(spec.pictures.empty());
                const std::string path
                    = folder + "/" + testrec::RecordingFileName(spec.startTime, spec.startTime + kRowMs, "ikd");
                ASSERT_TRUE(testrec::WriteFile(path, testrec::MakeIkd(spec).bytes));
                rows[cam].push_back(path);
            }
        }
        SetPlaybackQuery([&](CVideoServer*, CKDPlayer* p, unsigned cam, const SYSTEMTIME&, const SYSTEMTIME&, int,
                             QWidget*) {
            for (const std::string& f : rows[cam])
                p->AddFiles(f.c_str());
            return QueryEnd::Done;
        });
        const int64_t start = m_t0 + c.windowStart, end = m_t0 + kHour;
        Search(true, false, start, end, {{"10.0.0.1", 0}, {"10.0.0.1", 1}, {"10.0.0.1", 2}, {"10.0.0.1", 3}});
        Run();
        m_dlg->show();
        ASSERT_TRUE(m_dlg->IsControlAll());
        ASSERT_TRUE(m_dlg->IsSeekAll());

        // Every view plays its row `want[v]`: the list marks it, the view shows
        // its colour, the time lies in the row and not before the search.
        const auto plays = [&](const std::vector<int>& want, const char* step) {
            SCOPED_TRACE(step);
            const bool seen = WaitFor(
                [&] {
                    for (int v = 0; v < 4; ++v) {
                        const int k = want[size_t(v)];
                        const int64_t rowStart = m_t0 + k * kRowMs + v * 1000;
                        const int64_t t = m_dlg->GetPlayer(v)->GetVideoRender()->GetCurrentTime();
                        if (m_dlg->GetPlaylist(v)->GetPlayingItem() != k || t < std::max(start, rowStart)
                            || t >= rowStart + kRowMs
                            || ColourShare(m_dlg->GetViewFrame(v)->grab().toImage(), kRowColour[k]) < 0.3)
                            return false;
                    }
                    return true;
                },
                10000);
            for (int v = 0; v < 4; ++v) {
                const int k = want[size_t(v)];
                const QImage view = m_dlg->GetViewFrame(v)->grab().toImage();
                EXPECT_EQ(m_dlg->GetPlaylist(v)->GetPlayingItem(), k) << "view " << v + 1;
                EXPECT_GT(ColourShare(view, kRowColour[k]), 0.3) << "view " << v + 1 << " shows row " << k;
                for (int other = 0; other < kRows; ++other)
                    if (other != k) {
                        EXPECT_LT(ColourShare(view, kRowColour[other]), 0.05) << "view " << v + 1 << ", row " << other;
                    }
                int64_t s = 0, e = 0;
                m_dlg->GetPlayer(v)->GetPlayRange(&s, &e);
                EXPECT_EQ(std::make_pair(s, e), std::make_pair(start, end)) << "view " << v + 1;
            }
            // The user sees the active view's list: the mark on that row
            // alone (a selected row shows in the selection's colours).
            if (!m_dlg->GetActivePlaylist()->HasSelection()) {
                EXPECT_EQ(RowsShownPlaying(m_dlg->GetActivePlaylist()),
                          std::vector<int>{want[size_t(m_dlg->GetActiveView())]});
            }
            return seen;
        };

        Click(CMainDlg::IDC_PLAYPAUSE);
        ASSERT_TRUE(plays({0, 0, 0, 0}, "Play"));

        // The slider seeks all four by time, into the second row.
        CPlaybackSlider* slider = m_dlg->GetSeekSlider();
        ASSERT_TRUE(WaitFor([&] { return slider->m_llTimeStampStart == start && slider->maximum() > 0; }));
        const int64_t target = m_t0 + kRowMs + kRowMs / 2;
        ASSERT_LT(std::llabs(ClickSliderAt(slider, target) - target), 20000);
        // Next at once, before the refresh has moved the marks: Next goes
        // from the row each view plays. (The refresh runs only from the
        // event loop, so the marks stay while the views move on.)
        for (int v = 0; v < 4; ++v) {
            CKDVideoRender* r = m_dlg->GetPlayer(v)->GetVideoRender();
            for (int i = 0; i < 1000 && r->GetPlayingFileIndex() != 1; ++i)
                ::usleep(10000);
            ASSERT_EQ(r->GetPlayingFileIndex(), 1) << "view " << v + 1 << " went to the second row";
            ASSERT_EQ(m_dlg->GetPlaylist(v)->GetPlayingItem(), 0);
        }
        Click(CMainDlg::IDC_NEXT);
        ASSERT_TRUE(plays({2, 2, 2, 2}, "slider into the second row, then Next"));
        Click(CMainDlg::IDC_NEXT);
        ASSERT_TRUE(plays({0, 0, 0, 0}, "Next on the last row"));
        Click(CMainDlg::IDC_PREVIOUS);
        ASSERT_TRUE(plays({2, 2, 2, 2}, "Previous on the first row"));
        Click(CMainDlg::IDC_PREVIOUS);
        ASSERT_TRUE(plays({1, 1, 1, 1}, "Previous"));
        Click(CMainDlg::IDC_NEXT);
        ASSERT_TRUE(plays({2, 2, 2, 2}, "Next"));

        // A double-click on a row of the active list plays it in the active view.
        CPlaybackListCtrl* list = m_dlg->GetActivePlaylist();
        ASSERT_EQ(m_dlg->GetActiveView(), 0);
        const QRect row1 = list->visualRect(list->model()->index(1, 0));
        ASSERT_TRUE(row1.isValid());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row1.center());
        ASSERT_TRUE(plays({1, 2, 2, 2}, "double-click on the second row"));
        Click(CMainDlg::IDC_STOP);
    }
}

namespace {

// A recorder that may stop answering only once its rights were answered:
// from the first listing of its own folders on.
class FreezingRecorder : public CTavrin11
{
public:
    FreezingRecorder() : CTavrin11(4) {}
    ~FreezingRecorder() override { StopThreads(); }
    simrecorder::SimRecorder* freezeAfterRights = nullptr;
    bool QueryAccessRights(bool* changed) override
    {
        const bool ok = CTavrin11::QueryAccessRights(changed);
        if (freezeAfterRights != nullptr) {
            simrecorder::Faults frozen;
            frozen.holdEveryRequest = true;
            frozen.holdLimitMs = 120000;
            freezeAfterRights->SetFaults(frozen);
        }
        return ok;
    }
};

// Play by time over a recorder that stops answering after its login (the
// simulated recorder holds every request beyond the client's time-out,
// lowered here to one second), through the real query runner.
class PlayByTimeNoAnswer : public PlayByTime
{
protected:
    void SetUp() override
    {
        PlayByTime::SetUp();
        SetPlaybackQuery(nullptr);
        simrecorder::Config cfg;
        cfg.root = m_dir;
        m_sim = std::make_unique<simrecorder::SimRecorder>(cfg);
        ASSERT_TRUE(m_sim->Start()) << m_sim->Error();
        auto* nvr = new FreezingRecorder();
        m_freezer = nvr;
        nvr->SetServerType(SERVER_KIND_RECORDER);
        nvr->SetAddress("nvr", "127.0.0.1", m_sim->Port(), "admin", "1234");
        nvr->SetAccessMode(1);
        m_dlg->GetServerArray().push_back(nvr);
        m_nvr = nvr;
        simrecorder::Faults frozen;
        frozen.holdEveryRequest = true;
        frozen.holdLimitMs = 120000;
        m_sim->SetFaults(frozen);
        m_savedBudget = CTavrinCgi::GetBudgetMs();
        CTavrinCgi::SetBudgetMs(1000);
    }
    void TearDown() override
    {
        CTavrinCgi::SetBudgetMs(m_savedBudget);
        if (m_sim)
            m_sim->SetFaults({});
        PlayByTime::TearDown();
        m_sim.reset();
    }

    std::unique_ptr<simrecorder::SimRecorder> m_sim;
    CVideoServer* m_nvr = nullptr;
    FreezingRecorder* m_freezer = nullptr;
    unsigned m_savedBudget = 0;
};

} // namespace

// The search is told as a failure of the recorder, by its name, never as
// "No recording files were found": with one camera, with four (its first
// query's wait the only one: the other three are told with it, the
// recorder asked once), divided over the views, and with a camera of
// another server among them (which is not named).
TEST_F(PlayByTimeNoAnswer, TheRecorderIsNamedAndAskedOnce)
{
    const std::string told = "The recordings could not be read from nvr [127.0.0.1]: the recorder does not answer. "
                             "Do you want to search again?";
    const struct {
        const char* what;
        bool quad, divide;
        std::vector<CSelectedCamera> cameras;
    } cases[] = {
        {"one camera", false, false, {{"127.0.0.1", 0}}},
        {"four cameras", true, false, {{"127.0.0.1", 0}, {"127.0.0.1", 1}, {"127.0.0.1", 2}, {"127.0.0.1", 3}}},
        {"divided", true, true, {{"127.0.0.1", 1}}},
        {"with another server's camera", true, false, {{"127.0.0.1", 0}, {"10.0.0.1", 1}, {"127.0.0.1", 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_sim->ResetCounters();
        queries.clear();
        dialogs = 0;
        MessageBoxAnswer boxes(IDNO);
        Search(c.quad, c.divide, m_t0, m_t0 + kHour, c.cameras);
        next.server = m_nvr;
        Run();
        EXPECT_EQ(boxes.texts, std::vector<std::string>{told});
        EXPECT_EQ(m_sim->TotalRequests(), 1) << "one wait for the recorder, whatever its cameras";
        EXPECT_EQ(dialogs, 1) << "No: no second search";
        for (int v = 0; v < CMainDlg::kViews; ++v)
            EXPECT_EQ(m_dlg->GetPlayer(v)->GetFileCount(), 0);
    }
}

// Yes to the question searches again, as for an empty result.
TEST_F(PlayByTimeNoAnswer, YesSearchesAgain)
{
    MessageBoxAnswer boxes(IDYES);
    Search(false, false, m_t0, m_t0 + kHour, {{"127.0.0.1", 0}});
    next.server = m_nvr;
    Run();
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(dialogs, 2) << "the search dialog opened once more";
}

// A recorder that stops answering whose recordings also lie in an extra
// local folder: Play by time fills every view asked for from the folder, and
// they play; no question, as the search found what the folder holds; the
// recorder is waited for once, whether it stopped at its rights or at its
// first listing, for one camera or four.
TEST_F(PlayByTimeNoAnswer, AnExtraLocationStillFillsTheViews)
{
    const std::string archive = m_dir + "/archive";
    std::map<unsigned, std::string> located;
    for (unsigned c = 0; c < 4; ++c) {
        const SYSTEMTIME day = At(m_t0);
        char folder[64];
        std::snprintf(folder, sizeof folder, "/record_nvr/channel%u/%04u-%02u-%02u", c + 1, unsigned(day.wYear),
                      unsigned(day.wMonth), unsigned(day.wDay));
        const std::string sub = archive + folder;
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(sub)));
        const auto files = WriteRecordings(sub, 1, 25, m_t0 + int64_t(c) * 1000);
        ASSERT_EQ(files.size(), 1u);
        located[c] = files[0];
    }
    auto loc = std::make_unique<CRecordingLocation>();
    loc->SetLocalFolder(archive.c_str());
    m_nvr->AddLocation(std::move(loc));

    const struct {
        const char* what;
        bool fromListing;
        std::vector<CSelectedCamera> cameras;
    } cases[] = {
        {"rights, one camera", false, {{"127.0.0.1", 2}}},
        {"rights, four cameras", false, {{"127.0.0.1", 0}, {"127.0.0.1", 1}, {"127.0.0.1", 2}, {"127.0.0.1", 3}}},
        {"listing, one camera", true, {{"127.0.0.1", 2}}},
        {"listing, four cameras", true, {{"127.0.0.1", 0}, {"127.0.0.1", 1}, {"127.0.0.1", 2}, {"127.0.0.1", 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Click(CMainDlg::IDC_STOP);
        simrecorder::Faults frozen;
        frozen.holdEveryRequest = true;
        frozen.holdLimitMs = 120000;
        m_sim->SetFaults(c.fromListing ? simrecorder::Faults{} : frozen);
        m_freezer->freezeAfterRights = c.fromListing ? m_sim.get() : nullptr;
        m_sim->ResetCounters();
        dialogs = 0;
        MessageBoxAnswer boxes(IDNO);
        const bool quad = c.cameras.size() > 1;
        Search(quad, false, m_t0, m_t0 + kHour, c.cameras);
        next.server = m_nvr;
        Run();
        EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
        EXPECT_EQ(m_sim->TotalRequests(), c.fromListing ? 2 : 1) << "one wait for the recorder, whatever its cameras";
        EXPECT_EQ(dialogs, 1);
        for (size_t v = 0; v < c.cameras.size(); ++v) {
            const int view = quad ? int(v) : m_dlg->GetActiveView();
            CKDPlayer* p = m_dlg->GetPlayer(view);
            ASSERT_EQ(p->GetFileCount(), 1) << "view " << view + 1;
            EXPECT_EQ(std::string(p->GetFileName(0)), located[unsigned(c.cameras[v].m_nCameraIndex)]);
            EXPECT_EQ(m_dlg->GetPlaylist(view)->GetItemCount(), 1);
        }
        Click(CMainDlg::IDC_PLAYPAUSE);
        for (size_t v = 0; v < c.cameras.size(); ++v) {
            const int view = quad ? int(v) : m_dlg->GetActiveView();
            EXPECT_TRUE(WaitFor([&] { return m_dlg->GetPlayer(view)->GetVideoRender()->GetPresentedCount() > 0; }))
                << "view " << view + 1 << " plays";
        }
        Click(CMainDlg::IDC_STOP);
    }
}
