// The README's walk-through of the demo, as a user makes it: the recorder
// tree that tools/makedemo writes, served by tools/simrecorder with the
// options scripts/run-demo gives it, searched from the main window through
// each page of the search dialog (by text, by time bar, by event). Every
// search ends with Play and the recorder's pictures in the four views: each
// view shows its camera's colour (and the red border of an alarm recording),
// at a recording time inside the range searched. And scripts/run-demo
// itself, run as `make run` runs it.
#include "engine/render/kdvideorender.h"
#include "platform/core/refclock.h"
#include "platform/settings/settings.h"
#include "recording/kdtime.h"
#include "selection/eventtab.h"
#include "selection/graphtab.h"
#include "selection/savedservers.h"
#include "selection/selectiondlg.h"
#include "selection/texttab.h"
#include "selection/timebar.h"
#include "selection/timeselectiondlg.h"
#include "servers/videoserver.h"
#include "shell/shellseams.h"
#include "tests/selection/dialogscript.h"
#include "tests/shell/language_restart.h"
#include "tests/shell/program_launcher.h"
#include "tests/shell/session_sound.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/procfs.h"
#include "tests/support/xinput/xinput.h"
#include "tests/support/xvfb.h"
#include "tools/makedemo/demotree.h"
#include "uikit/channelview.h"
#include "uikit/uikittypes.h"

#include <QDateEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimeEdit>
#include <QTreeWidget>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <X11/keysym.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace shelltest;
using procfs::ReadText;

namespace {

// Yesterday, the last day the demo tree holds whole: every recording of it
// has ended, whatever the time of day.
QDate Yesterday()
{
    return QDate::currentDate().addDays(-1);
}

// A time of yesterday as the recorder's wall-clock time.
KDTime YesterdayAt(int hour, int minute)
{
    const QDate d = Yesterday();
    SYSTEMTIME st { uint16_t(d.year()), uint16_t(d.month()), 0, uint16_t(d.day()), uint16_t(hour), uint16_t(minute), 0,
        0 };
    return SystemTimeToKDTime(&st);
}

// The share of an image's pixels within `tol` of a colour in each component.
double Share(const QImage& img, demotree::Rgb c, int tol = 48)
{
    return ColourShare(img, qRgb(c.r, c.g, c.b), tol);
}

// Columns of a time bar that show a lane colour somewhere.
int LaneColumns(const QImage& bar, COLORREF lane, int x0, int x1)
{
    const QRgb want = ToQColor(lane).rgb();
    int n = 0;
    for (int x = std::max(0, x0); x <= std::min(bar.width() - 1, x1); ++x)
        for (int y = 0; y < bar.height(); ++y)
            if (bar.pixel(x, y) == want) {
                ++n;
                break;
            }
    return n;
}

class DemoWalkThrough : public ::testing::Test {
protected:
    // The tree and the recorder, once for the three walks; what went wrong,
    // or empty. (Made by the first walk's SetUp, not in SetUpTestSuite: a
    // failure there would only skip the walks.)
    static std::string StartRecorder()
    {
        s_dir = MakeTempFolder("demo");
        if (s_dir.empty()) return "no scratch folder";
        const std::string out = RunCommand(std::string(MAKEDEMO_PATH) + " --tree '" + s_dir + "/recorder' 2>&1");
        if (out.find("/record_nvr_alarm/channel4/") == std::string::npos)
            return "makedemo --tree wrote no alarm recordings of channel 4: " + out;
        std::ofstream(s_dir + "/password") << "1234\n";
        // As scripts/run-demo starts it.
        const std::string pw = s_dir + "/password", tree = s_dir + "/recorder",
                          log = s_dir + "/recorder/" + demotree::kLogName;
        return StartSimRecorderProcess({SIMRECORDER_PATH, tree, "--user", "admin", "--password-file", pw, "--model",
                                        "TN-2104", "--firmware", "3.1.0", "--log-file", log},
                                       &s_sim, &s_port);
    }
    static void TearDownTestSuite()
    {
        StopSimRecorderProcess(&s_sim);
        RemoveTestFolder(s_dir);
    }

    // The program's profile in a store of the walk's own, the recorder in
    // its saved list, the program's dialogs behind its seams, and the main
    // window.
    void SetUp() override
    {
        if (!s_started) {
            s_started = true;
            s_error = StartRecorder();
        }
        ASSERT_EQ(s_error, "");
        m_store = MakeTempFolder("demo-store");
        ::setenv("NORVALE_SETTINGS_DIR", m_store.c_str(), 1);
        ::setenv("LC_ALL", "C", 1);
        Settings::ResetStores();
        m_app = std::make_unique<CPlayerApp>();
        m_app->InitProfileAndLanguage();
        CPlayerApp::RegisterSeams();
        std::vector<CVideoServer*> servers { CreateVideoServer(7, 4) };
        servers[0]->SetServerType(7);
        servers[0]->SetAddress("127.0.0.1", "127.0.0.1", s_port, "admin", "1234");
        ASSERT_TRUE(SaveAddedVideoServerInfo(&servers));
        DeleteVideoServerList(&servers);
        CKDAudioStreamRender::SetSinkMaker(&MakeSilentSink);
        m_dlg = std::make_unique<CMainDlg>(m_app->GetLanguageSupport());
        ASSERT_TRUE(m_dlg->Create());
        m_dlg->show();
        QApplication::processEvents();
        ASSERT_EQ(m_dlg->GetServerArray().size(), 1u) << "the saved recorder is loaded";
    }
    void TearDown() override
    {
        m_dlg.reset();
        QApplication::processEvents();
        CKDAudioStreamRender::SetSinkMaker(nullptr);
        SetSearchDialog(nullptr);
        SetServerListHooks({});
        m_app.reset();
        Settings::ResetStores();
        RemoveTestFolder(m_store);
    }

    // The search dialog when the user can work in it: open, its logins and
    // queries over (no wait dialog on top).
    static CSelectionDlg* ReadyDialog()
    {
        auto* dlg = qobject_cast<CSelectionDlg*>(QApplication::activeModalWidget());
        return dlg != nullptr && dlg->IsInModalLoop() && dlg->GetGraphicalPage()->GetSelTimeDlg() != nullptr ? dlg
                                                                                                             : nullptr;
    }
    static void ClickRow(QTreeWidget* list, QTreeWidgetItem* item)
    {
        list->scrollToItem(item);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    }
    static void ClickTab(CSelectionDlg* dlg, int tab)
    {
        QTabBar* tabs = dlg->GetDlgItemAs<QTabBar>(CSelectionDlg::IDC_TABS);
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(tab).center());
    }
    // A step of the walk: it runs when its condition holds and no earlier
    // step is still at work (a step that starts a query runs the wait
    // dialogs' loops, in which the script goes on polling; between two wait
    // dialogs the search dialog is on top again, though the user cannot
    // reach it). The condition only looks: the script asks it twice.
    void When(DialogScript& script, std::function<bool()> cond, std::function<void()> step)
    {
        script.When([this, cond] { return !m_busy && cond(); },
                    [this, step] {
                        m_busy = true;
                        step();
                        m_busy = false;
                    });
    }
    // The first step of every walk: the four cameras of the recorder ticked.
    void TickFourCameras(DialogScript& script)
    {
        When(
            script, [] { return ReadyDialog() != nullptr; },
            [this] {
                CSelectionDlg* dlg = ReadyDialog();
                QTreeWidget* cams = dlg->GetDlgItemAs<QTreeWidget>(CSelectionDlg::IDC_CAMERAS);
                if (cams->topLevelItemCount() != 4) {
                    m_failure += "the recorder lists " + std::to_string(cams->topLevelItemCount())
                        + " cameras (not logged in?)";
                    dlg->EndDialog(IDCANCEL);
                    return;
                }
                for (int i = 0; i < 4; ++i)
                    ClickRow(cams, cams->topLevelItem(i));
            });
    }
    // Play by time with the script answering the search dialog; a watchdog
    // ends a dialog the script leaves hanging.
    void PlayByTime(DialogScript& script)
    {
        bool timedOut = false;
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            timedOut = true;
            if (auto* d = qobject_cast<CDialog*>(QApplication::activeModalWidget())) d->EndDialog(IDCANCEL);
        });
        watchdog.start(60000);
        m_dlg->RunCommand(CMainDlg::IDC_PLAYBYTIME);
        watchdog.stop();
        EXPECT_FALSE(timedOut) << "the search dialog was left open after step " << script.StepsRun();
        EXPECT_TRUE(script.Done()) << "steps run: " << script.StepsRun();
        EXPECT_EQ(m_failure, "");
    }
    // Play: every view shows pictures of its camera, at a time in [from, to).
    void PlayAndSeePictures(KDTime from, KDTime to, bool alarm, const char* shot)
    {
        EXPECT_EQ(m_dlg->GetLayout(), 1) << "four views";
        for (int v = 0; v < 4; ++v)
            ASSERT_GT(m_dlg->GetPlayer(v)->GetFileCount(), 0) << "view " << v + 1;
        Click(CMainDlg::IDC_PLAYPAUSE);
        ASSERT_TRUE(WaitFor(
            [&] {
                for (int v = 0; v < 4; ++v)
                    if (m_dlg->GetPlayer(v)->GetVideoRender()->GetPresentedCount() < 2) return false;
                return true;
            },
            30000))
            << "every view shows pictures";
        ShapedScreenshot(m_dlg.get(), shot);
        for (int v = 0; v < 4; ++v) {
            SCOPED_TRACE("view " + std::to_string(v + 1));
            const KDTime t = m_dlg->GetPlayer(v)->GetVideoRender()->GetCurrentTime();
            EXPECT_GE(t, from);
            EXPECT_LT(t, to);
            const QImage view = m_dlg->GetViewFrame(v)->grab().toImage();
            EXPECT_GT(Share(view, demotree::kChannelColour[v]), 0.3) << "the camera's colour";
            for (int other = 0; other < 4; ++other)
                if (other != v) {
                    EXPECT_LT(Share(view, demotree::kChannelColour[other]), 0.05) << "camera " << other + 1;
                }
            if (alarm) {
                EXPECT_GT(Share(view, demotree::kAlarmColour), 0.05) << "the alarm border";
            } else {
                EXPECT_LT(Share(view, demotree::kAlarmColour), 0.01) << "no alarm border";
            }
        }
    }
    // Play by time on the text page: yesterday from 08:00 to 16:00, the
    // four cameras.
    void SearchYesterdayByText()
    {
        DialogScript script;
        TickFourCameras(script);
        When(
            script, [] { return ReadyDialog() != nullptr; },
            [] {
                CSelectionDlg* dlg = ReadyDialog();
                ClickTab(dlg, CSelectionDlg::PAGE_TEXT);
                CSelectionTabBase* page = dlg->GetTextPage();
                page->GetDlgItemAs<QDateEdit>(CSelectionTabBase::IDC_FROM_DATE)->setDate(Yesterday());
                page->GetDlgItemAs<QTimeEdit>(CSelectionTabBase::IDC_FROM_TIME)->setTime(QTime(8, 0));
                page->GetDlgItemAs<QDateEdit>(CSelectionTabBase::IDC_TO_DATE)->setDate(Yesterday());
                page->GetDlgItemAs<QTimeEdit>(CSelectionTabBase::IDC_TO_TIME)->setTime(QTime(16, 0));
                QTest::mouseClick(dlg->GetDlgItemAs<QPushButton>(CSelectionDlg::IDC_OK), Qt::LeftButton);
            });
        PlayByTime(script);
    }
    // A click on a skinned button as the user gives it: a toggle changes
    // its check first, then the command runs.
    void Click(UINT id)
    {
        if (CXSkinODButton* b = m_dlg->GetSkinButton(id); b != nullptr && b->GetButtonType() == 3)
            b->SetCheck(b->GetCheck() ? 0 : 1);
        m_dlg->RunCommand(id);
    }

    static inline std::string s_dir;
    static inline pid_t s_sim = -1;
    static inline int s_port = 0;
    static inline bool s_started = false;
    static inline std::string s_error;
    std::string m_store;
    std::unique_ptr<CPlayerApp> m_app;
    std::unique_ptr<CMainDlg> m_dlg;
    std::string m_failure;
    bool m_busy = false;
};

} // namespace

// What the walks stand on: on each camera, yesterday's regular recordings
// are consecutive parts over at least 20 minutes in the morning and in the
// afternoon, the alarm recordings a few minutes between them; every alarm
// entry of the event log lies where an alarm recording of its camera begins.
TEST_F(DemoWalkThrough, TheTreeAndItsEventLog)
{
    namespace fs = std::filesystem;
    const std::string day = Yesterday().toString("yyyy-MM-dd").toStdString();
    // Per channel and tree, yesterday's files as [start, end) in seconds of
    // the day, from their names "YYYY-MM-DD_hh-mm-ss_hh-mm-ss.ext".
    std::map<std::pair<int, bool>, std::vector<std::pair<int, int>>> spans;
    std::map<std::pair<int, std::string>, bool> alarmStarts; // (channel, "YYYY-MM-DD hh:mm:ss")
    for (const auto& e : fs::recursive_directory_iterator(s_dir + "/recorder")) {
        if (!e.is_regular_file() || e.path().filename() == demotree::kLogName) continue;
        const fs::path rel = fs::relative(e.path(), s_dir + "/recorder");
        const std::string tree = rel.begin()->string(), name = rel.filename().string();
        const int ch = std::atoi(std::next(rel.begin())->string().c_str() + 7);
        int y, mo, d, h1, m1, s1, h2, m2, s2;
        ASSERT_EQ(std::sscanf(name.c_str(), "%d-%d-%d_%d-%d-%d_%d-%d-%d", &y, &mo, &d, &h1, &m1, &s1, &h2, &m2, &s2), 9)
            << rel;
        if (tree == "record_nvr_alarm")
            alarmStarts[{ ch,
                name.substr(0, 10) + " " + name.substr(11, 2) + ":" + name.substr(14, 2) + ":" + name.substr(17, 2) }]
                = true;
        if (name.compare(0, 10, day) == 0)
            spans[{ ch, tree == "record_nvr_alarm" }].push_back({ h1 * 3600 + m1 * 60 + s1, h2 * 3600 + m2 * 60 + s2 });
    }
    for (int ch = 1; ch <= 4; ++ch) {
        SCOPED_TRACE("camera " + std::to_string(ch));
        // Consecutive parts joined into blocks.
        auto blocks = [](std::vector<std::pair<int, int>> parts) {
            std::sort(parts.begin(), parts.end());
            std::vector<std::pair<int, int>> out;
            for (const auto& p : parts)
                if (!out.empty() && out.back().second == p.first)
                    out.back().second = p.second;
                else
                    out.push_back(p);
            return out;
        };
        const auto regular = blocks(spans[{ ch, false }]);
        const auto alarm = blocks(spans[{ ch, true }]);
        ASSERT_EQ(regular.size(), 2u) << "a morning and an afternoon";
        EXPECT_GT(spans[std::make_pair(ch, false)].size(), regular.size()) << "in parts";
        EXPECT_LT(regular[0].second, 12 * 3600);
        EXPECT_GE(regular[1].first, 12 * 3600);
        for (const auto& b : regular)
            EXPECT_GE(b.second - b.first, 20 * 60);
        ASSERT_EQ(alarm.size(), 1u);
        EXPECT_GT(alarm[0].first, regular[0].second);
        EXPECT_LT(alarm[0].second, regular[1].first);
        EXPECT_GE(alarm[0].second - alarm[0].first, 3 * 60);
        EXPECT_LE(alarm[0].second - alarm[0].first, 15 * 60);
    }
    // The log: one alarm entry per camera and day, each at an alarm
    // recording's start.
    std::ifstream log(s_dir + "/recorder/" + demotree::kLogName);
    std::string line;
    int alarms = 0, yesterdays = 0;
    while (std::getline(log, line)) {
        char when[20] = {};
        int level = 0, type = 0, camera = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%19[0-9: -]\t%d\t%d\t%d\t", when, &level, &type, &camera), 4) << line;
        if (type != 12) continue;
        ++alarms;
        yesterdays += std::string(when).compare(0, 10, day) == 0;
        EXPECT_TRUE(alarmStarts[std::make_pair(camera, std::string(when))]) << line;
    }
    EXPECT_EQ(yesterdays, 4);
    EXPECT_GE(alarms, 8) << "yesterday and the day before, at least";
}

// Text entry: yesterday from 08:00 to 16:00, the four cameras; each view
// gets its camera's day (the two blocks of regular parts and the alarm
// parts) and Play begins at 09:00.
TEST_F(DemoWalkThrough, ByTextEntry)
{
    MessageBoxAnswer boxes(IDNO);
    SearchYesterdayByText();
    EXPECT_EQ(boxes.texts, std::vector<std::string> {});
    for (int v = 0; v < 4; ++v)
        EXPECT_EQ(m_dlg->GetPlaylist(v)->GetItemCount(), 8) << "view " << v + 1 << ": 3 + 2 + 3 parts";
    PlayAndSeePictures(YesterdayAt(9, 0), YesterdayAt(9, 10), false, "demo-text-entry.png");

    // A click on the slider at 09:15 takes the four views into the 09:10
    // part; Next plays the 09:20 part in each (the search's window stays),
    // Previous the 09:10 part again.
    CPlaybackSlider* slider = m_dlg->GetSeekSlider();
    ASSERT_TRUE(WaitFor([&] { return slider->m_llTimeStampStart == YesterdayAt(8, 0); }));
    const KDTime at = ClickSliderAt(slider, YesterdayAt(9, 15));
    ASSERT_GE(at, YesterdayAt(9, 11));
    ASSERT_LT(at, YesterdayAt(9, 19));
    struct Step {
        UINT button; // 0: none
        int row;
        KDTime from, to;
    };
    const Step steps[] = {
        { 0, 1, at, YesterdayAt(9, 20) },
        { CMainDlg::IDC_NEXT, 2, YesterdayAt(9, 20), YesterdayAt(9, 30) },
        { CMainDlg::IDC_PREVIOUS, 1, YesterdayAt(9, 10), YesterdayAt(9, 20) },
    };
    for (const Step& s : steps) {
        if (s.button != 0) Click(s.button);
        for (int v = 0; v < 4; ++v) {
            SCOPED_TRACE("view " + std::to_string(v + 1) + ", row " + std::to_string(s.row));
            CKDVideoRender* r = m_dlg->GetPlayer(v)->GetVideoRender();
            EXPECT_TRUE(WaitFor(
                [&] {
                    return m_dlg->GetPlaylist(v)->GetPlayingItem() == s.row && r->GetCurrentTime() >= s.from
                        && r->GetCurrentTime() < s.to;
                },
                20000))
                << "row " << m_dlg->GetPlaylist(v)->GetPlayingItem() << ", time " << r->GetCurrentTime();
            EXPECT_GT(Share(m_dlg->GetViewFrame(v)->grab().toImage(), demotree::kChannelColour[v]), 0.3);
        }
    }

    // Next, then Previous frame at once and again: every step shows an
    // earlier picture, and a few take every view back into the part before,
    // whatever the camera's recordings (camera 4's MPEG-4 AVIs once stepped
    // forward). The pause a step begins with shows the picture in hand,
    // which may already be one of the first seconds of 09:20.
    Click(CMainDlg::IDC_NEXT);
    KDTime shown[4];
    std::fill(std::begin(shown), std::end(shown), YesterdayAt(9, 20) + 10000);
    bool allBefore = false;
    for (int step = 1; step <= 12 && !allBefore; ++step) {
        Click(CMainDlg::IDC_PREVFRAME);
        allBefore = true;
        for (int v = 0; v < 4; ++v) {
            SCOPED_TRACE("view " + std::to_string(v + 1) + ", Previous frame " + std::to_string(step));
            CKDVideoRender* r = m_dlg->GetPlayer(v)->GetVideoRender();
            ASSERT_TRUE(WaitFor(
                [&] {
                    const KDTime t = r->GetCurrentTime();
                    return t != 0 && t < shown[v];
                },
                20000))
                << "time " << r->GetCurrentTime() << ", before it " << shown[v];
            shown[v] = r->GetCurrentTime();
            allBefore = allBefore && shown[v] < YesterdayAt(9, 20);
        }
    }
    EXPECT_TRUE(allBefore);
    for (int v = 0; v < 4; ++v)
        EXPECT_GE(shown[v], YesterdayAt(9, 19)) << "view " << v + 1;
}

// Previous frame after Next, with Control All, over HTTP from the recorder,
// on each camera's reader (.ikd, .kd3, H.264 and MPEG-4 AVI): Next plays
// the 09:10 part, and Previous frame shows 09:09:59, then 09:09:58, in every
// view. Once asked at once after Next, once after each view has shown the
// part's first picture, the next frame waiting for its time: the pause the
// step begins with leaves that picture shown (it used to show the frame in
// hand, 09:10:01, on the views whose readers give no frame interval, and
// the step went back to 09:10:00). Each view paces on a clock of its own
// that stands unless the test moves it, so that a frame is due only when
// the test says.
TEST_F(DemoWalkThrough, PreviousFrameAfterNextGoesIntoThePartBefore)
{
    MessageBoxAnswer boxes(IDNO);
    SearchYesterdayByText();
    EXPECT_EQ(boxes.texts, std::vector<std::string> {});
    VirtualReferenceClock clocks[4];
    CKDVideoRender* renders[4] = {};
    // The players stop before the clocks go, whatever ends the test.
    struct StopFirst {
        CMainDlg* dlg;
        ~StopFirst()
        {
            for (int v = 0; v < 4; ++v) {
                dlg->GetPlayer(v)->Stop(30000);
                dlg->GetPlayer(v)->GetVideoRender()->SetReferenceClock(nullptr);
            }
        }
    } stopFirst { m_dlg.get() };
    for (int v = 0; v < 4; ++v) {
        ASSERT_GT(m_dlg->GetPlayer(v)->GetFileCount(), 0) << "view " << v + 1;
        renders[v] = m_dlg->GetPlayer(v)->GetVideoRender();
        renders[v]->SetReferenceClock(&clocks[v]);
    }
    if (!m_dlg->IsControlAll()) Click(CMainDlg::IDC_CONTROLALL);
    // Until every view shows its first picture of the play or seek asked
    // last: each clock is moved to the due time of the frame its view waits
    // for, and no further.
    auto showFirstPictures = [&] {
        return WaitFor(
            [&] {
                bool all = true;
                for (int v = 0; v < 4; ++v) {
                    if (renders[v]->GetCurrentTime() != 0) continue;
                    all = false;
                    const int64_t due = renders[v]->GetPendingDueTime();
                    if (due != 0) clocks[v].SetTime(due + 10000);
                }
                return all;
            },
            30000);
    };
    Click(CMainDlg::IDC_PLAYPAUSE);
    ASSERT_TRUE(showFirstPictures()) << "every view shows the 09:00 part";

    for (const bool atOnce : { true, false }) {
        SCOPED_TRACE(atOnce ? "asked at once after Next" : "after the part's first picture");
        Click(CMainDlg::IDC_NEXT);
        if (!atOnce) {
            ASSERT_TRUE(showFirstPictures()) << "every view shows the 09:10 part";
            for (int v = 0; v < 4; ++v) {
                EXPECT_EQ(renders[v]->GetCurrentTime(), YesterdayAt(9, 10)) << "view " << v + 1;
                EXPECT_TRUE(WaitFor([&] { return renders[v]->GetPendingDueTime() != 0; }))
                    << "view " << v + 1 << ": the next frame waits for its time";
            }
        }
        for (int step = 1; step <= 2; ++step) {
            Click(CMainDlg::IDC_PREVFRAME);
            for (int v = 0; v < 4; ++v) {
                SCOPED_TRACE("view " + std::to_string(v + 1) + ", Previous frame " + std::to_string(step));
                CKDVideoRender* r = renders[v];
                const KDTime want = YesterdayAt(9, 10) - step * 1000;
                EXPECT_TRUE(WaitFor([&] { return !r->IsStepPending() && r->GetCurrentTime() != 0; }, 30000));
                EXPECT_EQ(r->GetCurrentTime(), want) << "shown " << r->GetCurrentTime() - YesterdayAt(9, 10) << " ms";
                // As the user sees it: the time on the view, the camera's picture.
                std::string timeText, title, wantText;
                r->GetOSDTexts(&timeText, &title);
                FormatKDTime(want, wantText);
                EXPECT_EQ(timeText, wantText);
                EXPECT_GT(Share(m_dlg->GetViewFrame(v)->grab().toImage(), demotree::kChannelColour[v]), 0.3);
            }
        }
    }
}

// Graphical entry: yesterday in the calendar; the bars show the regular
// lanes (09:00 and 15:00) and the alarm lane (12:00) at zoom 1; a drag
// across the morning snaps to 09:00 to 09:30.
TEST_F(DemoWalkThrough, ByGraphicalEntry)
{
    MessageBoxAnswer boxes(IDNO);
    DialogScript script;
    TickFourCameras(script);
    When(
        script, [] { return ReadyDialog() != nullptr; },
        [] { ClickTab(ReadyDialog(), CSelectionDlg::PAGE_GRAPHICAL); });
    auto bar = [](int row) { return ReadyDialog()->GetGraphicalPage()->GetSelTimeDlg()->GetList()->GetBar(row); };
    When(
        script,
        [&] {
            return ReadyDialog() != nullptr
                && ReadyDialog()->GetGraphicalPage()->GetSelTimeDlg()->GetList()->GetBarCount() == 4;
        },
        [this] {
            CCalWnd* cal = ReadyDialog()->GetGraphicalPage()->GetCalendar();
            // The days with recordings are marked, yesterday among them.
            if (cal->GetDateText(Yesterday()).empty()) m_failure += "yesterday is not marked in the calendar; ";
            for (const auto& c : cal->GetCells())
                if (c->GetDate() == Yesterday()) {
                    QTest::mouseClick(cal, Qt::LeftButton, {}, c->GetRect().center());
                    return;
                }
            m_failure += "the calendar shows no cell for yesterday";
        });
    When(
        script,
        [&] {
            return ReadyDialog() != nullptr && bar(0)->GetBaseDate() == Yesterday()
                && bar(3)->GetBaseDate() == Yesterday();
        },
        [&, this] {
            // The lanes at zoom 1: the morning over its half hour, the alarm
            // over its ten minutes.
            for (int row = 0; row < 4; ++row) {
                CSelTimeBar* b = bar(row);
                const QImage img = b->grab().toImage();
                const int w = b->width();
                const int morning
                    = LaneColumns(img, CSelTimeBar::kRegular, SelTimeToX(9 * 3600, w), SelTimeToX(9 * 3600 + 1800, w));
                const int alarm
                    = LaneColumns(img, CSelTimeBar::kAlarm, SelTimeToX(12 * 3600, w), SelTimeToX(12 * 3600 + 600, w));
                if (morning < 6 || alarm < 2)
                    m_failure += "row " + std::to_string(row) + ": " + std::to_string(morning)
                        + " columns of the morning lane, " + std::to_string(alarm) + " of the alarm lane; ";
            }
            CSelTimeBar* b = bar(0);
            const int w = b->width(), y = b->height() / 2;
            QTest::mousePress(b, Qt::LeftButton, {}, QPoint(SelTimeToX(8 * 3600 + 2700, w), y));
            QTest::mouseMove(b, QPoint(SelTimeToX(9 * 3600 + 1200, w), y));
            QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(SelTimeToX(9 * 3600 + 2700, w), y));
        });
    When(
        script,
        [] {
            return ReadyDialog() != nullptr
                && ReadyDialog()->GetGraphicalPage()->GetFromPicker()->dateTime().time() == QTime(9, 0);
        },
        [this] {
            CSelectionTabAdv* page = ReadyDialog()->GetGraphicalPage();
            if (page->GetToPicker()->dateTime() != QDateTime(Yesterday(), QTime(9, 30)))
                m_failure
                    += "the drag did not snap to 09:30: " + page->GetToPicker()->dateTime().toString().toStdString();
            Screenshot(ReadyDialog(), "demo-graphical-entry.png");
            QTest::mouseClick(ReadyDialog()->GetDlgItemAs<QPushButton>(CSelectionDlg::IDC_OK), Qt::LeftButton);
        });
    PlayByTime(script);
    EXPECT_EQ(boxes.texts, std::vector<std::string> {});
    for (int v = 0; v < 4; ++v)
        EXPECT_EQ(m_dlg->GetPlaylist(v)->GetItemCount(), 3) << "view " << v + 1 << ": the morning's parts";
    PlayAndSeePictures(YesterdayAt(9, 0), YesterdayAt(9, 10), false, "demo-graphical-entry-play.png");
}

// Event entry: the recorder's log of yesterday (Search All), the alarm of
// camera 1 at 12:00 chosen; the four views play the alarm recordings from
// a minute before to a minute after.
TEST_F(DemoWalkThrough, ByEventEntry)
{
    BoxRecorder boxes(IDNO);
    DialogScript script;
    TickFourCameras(script);
    When(
        script, [] { return ReadyDialog() != nullptr; }, [] { ClickTab(ReadyDialog(), CSelectionDlg::PAGE_EVENT); });
    When(
        script, [] { return ReadyDialog() != nullptr; },
        [] {
            CSelectionTabEvent* page = ReadyDialog()->GetEventPage();
            page->GetDlgItemAs<QDateEdit>(CSelectionTabEvent::IDC_FROM_DATE)->setDate(Yesterday());
            QTest::mouseClick(page->GetDlgItemAs<QPushButton>(CSelectionTabEvent::IDC_SEARCH_ALL), Qt::LeftButton);
        });
    const std::string alarmTime = Yesterday().toString("yyyy-MM-dd").toStdString() + " 12:00:00";
    When(
        script, [] { return ReadyDialog() != nullptr && ReadyDialog()->GetEventPage()->GetEventCount() > 0; },
        [&, this] {
            CSelectionTabEvent* page = ReadyDialog()->GetEventPage();
            QTreeWidget* events = page->GetDlgItemAs<QTreeWidget>(CSelectionTabEvent::IDC_EVENTS);
            // Level, Date/Time, Type, Camera, Content.
            if (events->columnCount() != 5)
                m_failure += "the event list has " + std::to_string(events->columnCount()) + " columns";
            for (int i = 0; i < events->topLevelItemCount(); ++i) {
                QTreeWidgetItem* row = events->topLevelItem(i);
                if (row->text(1).toStdString() == alarmTime && row->text(3) == "1") {
                    if (row->text(2) != "12" || row->text(0) != "Warning")
                        m_failure
                            += "the alarm row reads " + row->text(0).toStdString() + ", " + row->text(2).toStdString();
                    ClickRow(events, row);
                    Screenshot(ReadyDialog(), "demo-event-entry.png");
                    QTest::mouseClick(ReadyDialog()->GetDlgItemAs<QPushButton>(CSelectionDlg::IDC_OK), Qt::LeftButton);
                    return;
                }
            }
            m_failure += "no alarm of camera 1 at " + alarmTime + " among "
                + std::to_string(events->topLevelItemCount()) + " events";
            ReadyDialog()->EndDialog(IDCANCEL);
        });
    PlayByTime(script);
    EXPECT_EQ(boxes.texts, std::vector<std::string> {}) << "no firmware warning, no question";
    PlayAndSeePictures(YesterdayAt(12, 0), YesterdayAt(12, 1), true, "demo-event-entry-play.png");
}

namespace {

// scripts/run-demo as `make run` starts it (on this test's build tree), with
// the program offscreen or on an Xvfb of the test's, in a demo folder of the
// test's own and with a home folder of the test's, empty, which the demo
// must leave so.
class DemoScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = MakeTempFolder("rundemo");
        ASSERT_FALSE(m_dir.empty());
        m_demo = m_dir + "/demo";
        m_home = m_dir + "/home";
        ASSERT_EQ(::mkdir(m_home.c_str(), 0700), 0);
    }
    void TearDown() override
    {
        // Whatever a failed test left running: the script's process group,
        // and a program the demo's started again in a session of its own.
        for (pid_t pid : m_runs) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        for (pid_t pid : DemoPrograms())
            ::kill(pid, SIGKILL);
        for (pid_t pid : DemoRecorders())
            ::kill(pid, SIGKILL);
        Poll([&] { return DemoPrograms().empty() && DemoRecorders().empty(); }, 10000);
        m_x.reset();
        m_xvfb.reset();
        RemoveTestFolder(m_dir);
    }

    // The programs of the demo from here on on an Xvfb of the test's own.
    void UseXvfb()
    {
        m_xvfb = std::make_unique<XvfbServer>();
        ASSERT_TRUE(m_xvfb->Running()) << "Xvfb could not be started";
        m_x = std::make_unique<testx::XInput>(m_xvfb->Display());
        ASSERT_TRUE(m_x->IsOpen()) << "no XTest on " << m_xvfb->Display();
        m_display = m_xvfb->Display();
        // Leaks of libraries that keep their memory for the process's life.
        std::ofstream supp(m_dir + "/lsan.supp");
        supp << ReadText(std::string(std::getenv("NORVALE_SOURCE_DIR")) + "/tests/lsan.supp")
             << "leak:libdbus-1.so\nleak:_dl_init\n";
    }
    // Starts the script in a process group of its own; its output (both
    // streams) goes to `out`. Should the test's process die first, the
    // script is sent SIGTERM, as a terminal's Ctrl-C or a stop would.
    pid_t Run(const std::string& build, const std::string& out)
    {
        EnvVars vars = {{"NORVALE_DEMO_DIR", m_demo}, {"HOME", m_home}, {"NORVALE_TRACE", m_dir + "/trace.txt"}};
        if (!m_session.empty()) {
            // A desktop's session: its variables, and none of the test's own
            // that a desktop would not set.
            vars.insert(vars.end(), m_session.begin(), m_session.end());
            std::vector<std::string> argv {"/usr/bin/env"};
            for (const char* unset : {"DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP",
                                      "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                      "XDG_CONFIG_DIRS", "XDG_DATA_DIRS", "PULSE_SERVER", "NORVALE_SETTINGS_DIR"})
                argv.insert(argv.end(), {"-u", unset});
            argv.insert(argv.end(), {"/bin/bash", RUN_DEMO_PATH, build});
            const pid_t pid = LaunchProcess(argv, vars, out, SIGTERM);
            if (pid > 0)
                m_runs.push_back(pid);
            return pid;
        }
        if (m_display.empty()) {
            vars.emplace_back("QT_QPA_PLATFORM", "offscreen");
        } else {
            vars.emplace_back("QT_QPA_PLATFORM", "xcb");
            vars.emplace_back("DISPLAY", m_display);
            vars.emplace_back("LSAN_OPTIONS", "print_suppressions=0:suppressions=" + m_dir + "/lsan.supp");
        }
        const pid_t pid = LaunchProcess({"/bin/bash", RUN_DEMO_PATH, build}, vars, out, SIGTERM);
        if (pid > 0)
            m_runs.push_back(pid);
        return pid;
    }
    // Exit status of a run, or -1 when it has not ended within ms.
    int Wait(pid_t pid, int ms)
    {
        int status = 0;
        if (!Poll([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, ms))
            return -1;
        m_runs.erase(std::remove(m_runs.begin(), m_runs.end(), pid), m_runs.end());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // The process of that name the script started, or 0.
    static pid_t ChildNamed(pid_t parent, const std::string& name)
    {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string stat = ReadText(entry.path().string() + "/stat");
            const size_t close = stat.rfind(')');
            if (close == std::string::npos || stat.find('(' + name + ')') == std::string::npos)
                continue;
            char state = 0;
            int ppid = 0;
            if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
                return pid_t(std::atoi(entry.path().filename().c_str()));
        }
        return 0;
    }
    // The processes of that name, wherever they run, whose environment (or,
    // with bCommandLine, command line) holds the text as an entry. Zombies
    // of the script's own children included.
    static std::vector<pid_t> ProcessesWith(const std::string& name, const std::string& text, bool bCommandLine)
    {
        std::vector<pid_t> found;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string stat = ReadText(entry.path().string() + "/stat");
            if (stat.find('(' + name + ')') == std::string::npos)
                continue;
            const std::string env = ReadText(entry.path().string() + (bCommandLine ? "/cmdline" : "/environ"));
            size_t at = 0;
            for (size_t end; (end = env.find('\0', at)) != std::string::npos; at = end + 1)
                if (env.compare(at, end - at, text) == 0) {
                    found.push_back(pid_t(std::atoi(entry.path().filename().c_str())));
                    break;
                }
        }
        return found;
    }
    // The programs of this test's demo (a program started again leaves the
    // script's process group): scanvel processes with the demo's settings
    // store.
    std::vector<pid_t> DemoPrograms()
    {
        return ProcessesWith("scanvel", "NORVALE_SETTINGS_DIR=" + m_demo + "/settings", false);
    }
    // The demo's recorders: simrecorder serving the demo's tree.
    std::vector<pid_t> DemoRecorders() { return ProcessesWith("simrecorder", m_demo + "/recorder", true); }
    // The files below the test's home folder.
    std::vector<std::string> FilesAtHome()
    {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::recursive_directory_iterator(m_home))
            found.push_back(e.path().string());
        return found;
    }
    // The saved servers that are the demo's recorder: on 127.0.0.1 with its
    // user, as "127.0.0.1:PORT".
    std::vector<std::string> DemoEntries()
    {
        std::istringstream list(
            RunCommand(std::string(SERVERLIST_PATH) + " --store '" + m_demo + "/settings' list"));
        std::vector<std::string> found;
        std::string line;
        while (std::getline(list, line)) {
            std::istringstream f(line);
            std::string id, kind, address, user;
            if (f >> id >> kind >> address >> user && address.rfind("127.0.0.1:", 0) == 0 && user == "admin")
                found.push_back(address);
        }
        return found;
    }
    // An earlier run's recorder in the demo's list.
    void AddEarlierEntry()
    {
        ASSERT_EQ(::mkdir(m_demo.c_str(), 0700), 0);
        std::ofstream(m_dir + "/pw") << "1234\n";
        RunCommand(std::string(SERVERLIST_PATH) + " --store '" + m_demo + "/settings' add 127.0.0.1:1 --user admin --password-file '"
                   + m_dir + "/pw' --kind recorder");
        ASSERT_EQ(DemoEntries(), std::vector<std::string>{"127.0.0.1:1"});
    }
    // The status line of the recorder's answer to its first request, or "".
    static std::string Ask(int port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string reply;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            const std::string req = "GET /cgi-bin/get_init_info.cgi HTTP/1.0\r\nAuthorization: Basic YWRtaW46MTIzNA==\r\n\r\n";
            timeval tv {10, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == ssize_t(req.size())) {
                char c;
                while (::recv(fd, &c, 1, 0) == 1 && c != '\r' && c != '\n')
                    reply += c;
            }
        }
        ::close(fd);
        return reply;
    }
    // Ends the program as a user or the system does; the script's exit status.
    int EndProgram(pid_t script)
    {
        // The script says what it has to say before it starts the program:
        // the program may not run yet when its words have come.
        pid_t program = 0;
        Poll([&] { return (program = ChildNamed(script, "scanvel")) > 0; }, 60000);
        EXPECT_GT(program, 0) << "no program under the script";
        if (program <= 0)
            return -1;
        // Once its window is open, SIGTERM closes it as its Close button does.
        EXPECT_TRUE(Poll([&] { return ReadText(m_dir + "/trace.txt").find("scanvel: main window open") != std::string::npos; },
                         60000));
        EXPECT_EQ(::kill(program, SIGTERM), 0);
        return Wait(script, 60000);
    }

    // Runs the script from `build` with its output in `out` until the demo
    // is on the screen; the run's pid and the port its recorder listens on.
    void RunUntilShown(const std::string& build, const std::string& out, pid_t* run, int* port)
    {
        *run = Run(build, out);
        ASSERT_GT(*run, 0);
        ASSERT_NO_FATAL_FAILURE(WaitUntilShown(*run, out, port));
    }
    // Until the script running as `run` has said where its recorder listens:
    // that port.
    void WaitUntilShown(pid_t run, const std::string& out, int* port)
    {
        const std::string listens = "The simulated recorder listens on 127.0.0.1:";
        ASSERT_TRUE(Poll([&] { return ReadText(out).find(" (Play by time") != std::string::npos || Wait(run, 0) >= 0; },
                         120000))
            << ReadText(out);
        const std::string text = ReadText(out);
        const size_t at = text.find(listens);
        ASSERT_NE(at, std::string::npos) << text;
        *port = std::atoi(text.c_str() + at + listens.size());
        ASSERT_GT(*port, 0);
    }
    // The main window of the program the script runs as `run` started, on
    // the Xvfb: that program's pid and the window.
    void MainWindow(pid_t run, const std::string& out, pid_t* program, testx::XInput::Window* main)
    {
        *program = 0;
        ASSERT_TRUE(Poll(
            [&] {
                if (*program == 0)
                    *program = ChildNamed(run, "scanvel");
                if (*program != 0)
                    for (const testx::XInput::Window& w : m_x->WindowsOf(*program))
                        if (w.width >= 900 && w.height >= 500) {
                            *main = w;
                            return true;
                        }
                return Wait(run, 0) >= 0;
            },
            120000))
            << ReadText(out);
        ASSERT_NE(main->id, 0u) << ReadText(out);
    }

    std::string m_dir, m_demo, m_home;
    std::string m_display;  // the X server the program runs on; empty: offscreen
    EnvVars m_session;      // a desktop session's variables the demo runs with; empty: none
    std::unique_ptr<XvfbServer> m_xvfb;
    std::unique_ptr<testx::XInput> m_x;
    std::vector<pid_t> m_runs;
};

} // namespace

// The demo runs with exactly one recorder in its list, this run's, which
// answers; a second run in the same folder is refused and leaves the first
// one's tree alone; when the program ends the recorder goes with it.
TEST_F(DemoScript, OneRecorderThatGoesWithTheProgram)
{
    AddEarlierEntry();
    const std::string out = m_dir + "/first.txt";
    pid_t first = 0;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(RunUntilShown(DEMO_BUILD_DIR, out, &first, &port));
    EXPECT_EQ(DemoEntries(), std::vector<std::string>{"127.0.0.1:" + std::to_string(port)});
    EXPECT_EQ(Ask(port).substr(0, 12), "HTTP/1.1 200") << "the recorder answers with the demo's login";

    // A second `make run` while this one runs.
    const std::string tree = m_demo + "/recorder/record_nvr";
    ASSERT_TRUE(std::filesystem::is_directory(tree));
    std::ofstream(tree + "/first-run") << "served\n";
    const std::string out2 = m_dir + "/second.txt";
    const pid_t second = Run(DEMO_BUILD_DIR, out2);
    ASSERT_GT(second, 0);
    EXPECT_EQ(Wait(second, 30000), 1);
    EXPECT_NE(ReadText(out2).find("run-demo: a demo already runs in " + m_demo), std::string::npos) << ReadText(out2);
    EXPECT_EQ(ReadText(tree + "/first-run"), "served\n") << "the first run's tree is kept";
    EXPECT_EQ(Ask(port).substr(0, 12), "HTTP/1.1 200") << "and still served";
    EXPECT_EQ(DemoEntries(), std::vector<std::string>{"127.0.0.1:" + std::to_string(port)});

    EXPECT_EQ(EndProgram(first), 0) << ReadText(out);
    EXPECT_EQ(Ask(port), "") << "the recorder ended with the program";
    EXPECT_EQ(ChildNamed(first, "simrecorder"), 0);
}

// This run's recorder does not start (here a recorder that gives up at
// once): the earlier run's entry goes all the same, the program runs
// without one, and says so.
TEST_F(DemoScript, AnEarlierRecorderGoesAlsoWhenThisOneDoesNotStart)
{
    namespace fs = std::filesystem;
    AddEarlierEntry();
    // A build tree with the real program and list tool, and tools that fail.
    const std::string build = m_dir + "/build";
    for (const char* d : {"/shell", "/tools/serverlist", "/tools/makedemo", "/tools/simrecorder"})
        fs::create_directories(build + d);
    fs::create_symlink(SCANVEL_PATH, build + "/shell/scanvel");
    fs::create_symlink(SERVERLIST_PATH, build + "/tools/serverlist/serverlist");
    std::ofstream(build + "/tools/makedemo/makedemo") << "#!/bin/sh\nexit 0\n";
    std::ofstream(build + "/tools/simrecorder/simrecorder") << "#!/bin/sh\necho 'simrecorder: cannot serve' >&2\nexit 1\n";
    for (const char* tool : {"/tools/makedemo/makedemo", "/tools/simrecorder/simrecorder"})
        fs::permissions(build + tool, fs::perms::owner_all);
    const std::string out = m_dir + "/out.txt";
    const pid_t run = Run(build, out);
    ASSERT_GT(run, 0);
    ASSERT_TRUE(Poll([&] { return ReadText(out).find("did not start") != std::string::npos || Wait(run, 0) >= 0; },
                     60000))
        << ReadText(out);
    EXPECT_NE(ReadText(out).find("The simulated recorder did not start (see " + m_demo + "/simrecorder.log)."),
              std::string::npos)
        << ReadText(out);
    EXPECT_EQ(EndProgram(run), 0) << ReadText(out);
    EXPECT_EQ(DemoEntries(), std::vector<std::string>{});
}

// A language chosen in the demo restarts the program: the first program ends
// and one started again in its place goes on, out of the script's process
// group. The demo's recorder serves that one too, and goes only when it ends.
// On an X server of the test's own, by the hand of a user: the window's
// context menu, its language menu, the language, Yes to the question.
TEST_F(DemoScript, TheRecorderServesTheProgramALanguageRestartStarts)
{
    ASSERT_NO_FATAL_FAILURE(UseXvfb());
    testx::XInput& x = *m_x;
    const std::string out = m_dir + "/out.txt";
    pid_t run = 0;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(RunUntilShown(DEMO_BUILD_DIR, out, &run, &port));

    // The first program's main window.
    pid_t first = 0;
    testx::XInput::Window main;
    ASSERT_NO_FATAL_FAILURE(MainWindow(run, out, &first, &main));
    ASSERT_NO_FATAL_FAILURE(ChooseTheFirstLanguage(x, first, main));

    // The first program ends; the one started again opens its window.
    pid_t again = 0;
    ASSERT_TRUE(Poll(
        [&] {
            again = RestartedProgram(DemoPrograms(), first);
            return again != 0 && ChildNamed(run, "scanvel") == 0;
        },
        60000))
        << ReadText(out);
    ASSERT_TRUE(Poll(
        [&] {
            for (const testx::XInput::Window& w : x.WindowsOf(again))
                if (w.width >= 900 && w.height >= 500)
                    return true;
            return false;
        },
        60000))
        << "the program started again shows no window";
    EXPECT_EQ(Ask(port).substr(0, 12), "HTTP/1.1 200") << "the recorder serves the program started again";
    EXPECT_EQ(Wait(run, 0), -1) << "the demo goes on while its program runs";
    EXPECT_EQ(DemoPrograms(), std::vector<pid_t>{again});

    // Closed (SIGTERM closes it as its Close button does): the demo ends,
    // and its recorder with it.
    EXPECT_EQ(::kill(again, SIGTERM), 0);
    EXPECT_EQ(Wait(run, 60000), 0) << ReadText(out);
    EXPECT_TRUE(Poll([&] { return DemoPrograms().empty(); }, 30000)) << "the program started again has ended";
    EXPECT_EQ(Ask(port), "") << "the recorder ended with the last program";
    EXPECT_EQ(ChildNamed(run, "simrecorder"), 0);
}

// What the demo writes stays in its folder: a Snapshot, taken as a user
// takes it (its button on the skin, clicked through XTest, on an Xvfb of the
// test's), lands in the demo's Documents folder, and once the demo has ended
// the home folder it ran with holds nothing.
TEST_F(DemoScript, ASnapshotAndAllElseStayInTheDemoFolder)
{
    namespace fs = std::filesystem;
    ASSERT_NO_FATAL_FAILURE(UseXvfb());
    const std::string out = m_dir + "/out.txt";
    pid_t run = 0, program = 0;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(RunUntilShown(DEMO_BUILD_DIR, out, &run, &port));
    testx::XInput::Window main;
    ASSERT_NO_FATAL_FAILURE(MainWindow(run, out, &program, &main));

    // Snapshot, again until the first picture of view 1's file has come
    // (before it there is nothing to save).
    const std::string snapshots = m_demo + "/documents/Norvale/Snapshots";
    const auto taken = [&] {
        std::vector<std::string> files;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(snapshots, ec))
            if (e.is_regular_file() && e.file_size() > 0)
                files.push_back(e.path().filename().string());
        return files;
    };
    const MainSkinControl* button = nullptr;
    for (const MainSkinControl& c : CMainDlg::SkinTable())
        if (c.nID == CMainDlg::IDC_SNAPSHOT)
            button = &c;
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(Poll(
        [&] {
            if (!taken().empty())
                return true;
            m_x->MoveTo(main.x + button->x + button->cx / 2, main.y + button->y + button->cy / 2);
            m_x->Press(1);
            m_x->Release(1);
            // Away from the window, so that no tool tip opens.
            m_x->MoveTo(1900, 1060);
            return Poll([&] { return !taken().empty(); }, 1000);
        },
        60000))
        << "no snapshot in " << snapshots << "; the home folder holds " << FilesAtHome().size() << " files";
    const std::vector<std::string> files = taken();
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files[0].rfind("KDS", 0), 0u) << files[0];

    EXPECT_EQ(::kill(program, SIGTERM), 0);
    EXPECT_EQ(Wait(run, 60000), 0) << ReadText(out);
    EXPECT_EQ(FilesAtHome(), std::vector<std::string>{}) << "written outside the demo folder";
}

namespace {

// This user's entries of JACK's in /dev/shm (its client library keeps its
// database and looks for its servers' sockets there: jack_db-<uid>,
// jack_<server>_...), and one level into its folders, each with its time of
// last change. Only JACK's: the other tests of the run, started beside this
// one as the same user, keep shared memory of their own there (a sound
// server's pools, semaphores).
std::map<std::string, int64_t> SharedMemoryEntries()
{
    namespace fs = std::filesystem;
    std::map<std::string, int64_t> found;
    const auto add = [&](const fs::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || st.st_uid != ::getuid())
            return false;
        found[p.string()] = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        return S_ISDIR(st.st_mode);
    };
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/dev/shm", ec))
        if (e.path().filename().string().rfind("jack", 0) == 0 && add(e.path()))
            for (const auto& inner : fs::directory_iterator(e.path(), ec))
                add(inner.path());
    return found;
}

} // namespace

// Without a sound server (the tests run none for it) the program plays
// without sound and says so in one line, and it leaves nothing outside the
// demo folder: no sink that needs a server is tried where none runs (JACK's
// client library made its database in /dev/shm at every start, libpulse
// would start a PulseAudio daemon of its own that outlives the demo).
TEST_F(DemoScript, WithoutASoundServerNothingIsLeftOutsideTheDemoFolder)
{
    const std::map<std::string, int64_t> shmBefore = SharedMemoryEntries();
    const std::string out = m_dir + "/out.txt";
    const pid_t run = Run(DEMO_BUILD_DIR, out);
    ASSERT_GT(run, 0);
    // The device is looked for once the play list reaches its recording with
    // sound.
    const std::string line = "scanvel: no audio device; playing without sound\n";
    EXPECT_TRUE(Poll([&] { return ReadText(out).find(line) != std::string::npos; }, 120000)) << ReadText(out);
    EXPECT_EQ(EndProgram(run), 0) << ReadText(out);

    const std::string text = ReadText(out);
    const size_t first = text.find(line);
    EXPECT_TRUE(first != std::string::npos && text.find(line, first + 1) == std::string::npos) << text;
    // Nothing of the audio libraries' own (JACK's client library says it
    // finds no server in three lines).
    EXPECT_EQ(text.find("jack"), std::string::npos) << text;
    EXPECT_EQ(text.find("Cannot connect to server"), std::string::npos) << text;

    std::vector<std::string> madeOrChanged;
    for (const auto& [path, changed] : SharedMemoryEntries()) {
        const auto was = shmBefore.find(path);
        if (was == shmBefore.end() || was->second != changed)
            madeOrChanged.push_back(path);
    }
    EXPECT_EQ(madeOrChanged, std::vector<std::string>{}) << "made or changed in /dev/shm";
    EXPECT_EQ(FilesAtHome(), std::vector<std::string>{}) << "written outside the demo folder";
    // No sound server started for the demo (libpulse's autospawn runs the
    // daemon with the program's environment); one that was is ended here.
    const std::vector<pid_t> daemons =
        ProcessesWith("pulseaudio", "NORVALE_DEMO_RECORDINGS=" + m_demo + "/recordings", false);
    for (pid_t pid : daemons)
        ::kill(pid, SIGKILL);
    EXPECT_EQ(daemons, std::vector<pid_t>{}) << "a sound server started by the demo";
}

// The test that started the demo is killed (as CTest kills one that runs
// over its time): the script is sent SIGTERM, and the program and the
// recorder it started end with it.
TEST_F(DemoScript, TheProgramAndTheRecorderEndWithAKilledTest)
{
    // A stand-in for the test's process: it starts the demo as the test
    // does, says the script's pid, and waits to be killed.
    const std::string out = m_dir + "/out.txt";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t parent = ::getpid();
    const pid_t standIn = ::fork();
    ASSERT_GE(standIn, 0);
    if (standIn == 0) {
        peers::DieWithParent(parent);
        const pid_t script = Run(DEMO_BUILD_DIR, out);
        (void)!::write(fds[1], &script, sizeof script);
        for (;;)
            ::pause();
    }
    ::close(fds[1]);
    pid_t run = 0;
    const bool told = ::read(fds[0], &run, sizeof run) == ssize_t(sizeof run) && run > 0;
    ::close(fds[0]);
    if (!told) {
        ::kill(standIn, SIGKILL);
        ::waitpid(standIn, nullptr, 0);
        FAIL() << "the stand-in did not start the script";
    }
    // The script's group goes at the end should this test fail.
    m_runs.push_back(run);
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(WaitUntilShown(run, out, &port));
    ASSERT_TRUE(Poll([&] { return ReadText(m_dir + "/trace.txt").find("scanvel: main window open") != std::string::npos; },
                     60000))
        << ReadText(out);
    ASSERT_EQ(DemoPrograms().size(), 1u);
    ASSERT_EQ(DemoRecorders().size(), 1u);
    ASSERT_EQ(Ask(port).substr(0, 12), "HTTP/1.1 200");

    ASSERT_EQ(::kill(standIn, SIGKILL), 0);
    ASSERT_EQ(::waitpid(standIn, nullptr, 0), standIn);
    EXPECT_TRUE(Poll([&] { return DemoPrograms().empty(); }, 60000)) << "the program outlived the test";
    EXPECT_TRUE(Poll([&] { return DemoRecorders().empty(); }, 30000)) << "the recorder outlived the test";
    EXPECT_EQ(Ask(port), "");
    EXPECT_TRUE(Poll(
        [&] {
            // Gone, or a zombie that init has yet to reap.
            const std::string stat = ReadText("/proc/" + std::to_string(run) + "/stat");
            const size_t close = stat.rfind(')');
            return close == std::string::npos || stat.compare(close, 4, ") Z ") == 0;
        },
        30000))
        << "the script outlived the test";
}

namespace {

// The demo on a desktop session of the test's own, as a desktop gives one to
// the programs started from its menu: a runtime folder (XDG_RUNTIME_DIR)
// holding a sound server (the one the machine has: PipeWire with its session
// manager and its PulseAudio server where pipewire-pulse is installed, as on
// Debian's desktops, PulseAudio otherwise; with a null sink whose monitor the
// test records), a Wayland compositor (weston's headless back end, drawing with
// pixman so that its screen can be taken) and a session bus; WAYLAND_DISPLAY
// and no DISPLAY. The user's home names a default browser in its config
// (mimeapps.list) and data (the desktop file) folders: a program of the
// test's that writes what it was given and its environment into a file.
class DemoOnADesktop : public DemoScript {
protected:
    void SetUp() override
    {
        DemoScript::SetUp();
        namespace fs = std::filesystem;
        m_run = m_dir + "/session";
        ASSERT_EQ(::mkdir(m_run.c_str(), 0700), 0);
        fs::create_directories(m_home + "/.config");
        fs::create_directories(m_home + "/.local/share/applications");
        std::ofstream(m_home + "/.config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=norvale-test-browser.desktop\n"
               "x-scheme-handler/http=norvale-test-browser.desktop\ntext/html=norvale-test-browser.desktop\n";
        std::ofstream(m_home + "/.local/share/applications/norvale-test-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" << m_dir << "/browser %u\n"
            << "MimeType=x-scheme-handler/https;x-scheme-handler/http;text/html;\n";
        std::ofstream(m_dir + "/browser") << "#!/bin/sh\n{ echo \"URL=$1\"; env; } > '" << m_dir << "/browser.tmp' && mv '"
                                          << m_dir << "/browser.tmp' '" << m_dir << "/browser.txt'\n";
        fs::permissions(m_dir + "/browser", fs::perms::owner_all);

        const EnvVars session = {{"XDG_RUNTIME_DIR", m_run}, {"HOME", m_home}};
        m_bus = LaunchProcess({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                               "--address=unix:path=" + m_run + "/bus"},
                              session, m_dir + "/bus.txt");
        m_compositor = LaunchProcess({"/usr/bin/weston", "--backend=headless-backend.so", "--use-pixman",
                                      "--socket=wayland-demo", "--idle-time=0", "--debug", "--no-config",
                                      "--width=1280", "--height=1024"},
                                     session, m_dir + "/weston.txt");
        ASSERT_GT(m_bus, 0);
        ASSERT_GT(m_compositor, 0);
        // PipeWire's clients find the session's bus, as on a desktop.
        const EnvVars bus = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_run + "/bus"}};
        ASSERT_TRUE(m_sound.Start(m_run, m_home, m_dir, SessionSound::PipeWireInstalled() ? bus : EnvVars{}))
            << m_sound.Log();
        ASSERT_TRUE(Poll([&] { return fs::exists(m_run + "/bus") && fs::exists(m_run + "/wayland-demo"); }, 60000))
            << peers::ReadFile(m_dir + "/weston.txt") << peers::ReadFile(m_dir + "/bus.txt");
        // What the sink plays, recorded from here on (its monitor), 8 kHz mono.
        m_recorder = LaunchProcess({"/usr/bin/parec", "--device=demo.monitor", "--raw", "--format=s16le",
                                    "--channels=1", "--rate=8000", m_dir + "/sink.raw"},
                                   session, m_dir + "/parec.txt");
        ASSERT_GT(m_recorder, 0);
        m_session = {{"XDG_RUNTIME_DIR", m_run}, {"WAYLAND_DISPLAY", "wayland-demo"}, {"XDG_SESSION_TYPE", "wayland"}};
        // Leaks of libraries that keep their memory for the process's life.
        std::ofstream supp(m_dir + "/lsan.supp");
        supp << ReadText(std::string(std::getenv("NORVALE_SOURCE_DIR")) + "/tests/lsan.supp")
             << "leak:libdbus-1.so\nleak:_dl_init\nleak:libfontconfig.so\nleak:libwayland-client.so\n";
        m_session.emplace_back("LSAN_OPTIONS", "print_suppressions=0:suppressions=" + m_dir + "/lsan.supp");
        // What the sound server has written into the home so far (its cookie).
        m_homeBefore = FilesAtHome();
    }
    void TearDown() override
    {
        if (m_recorder > 0)
            peers::StopProcess(m_recorder);
        m_sound.Stop();
        for (pid_t* p : {&m_compositor, &m_bus})
            if (*p > 0)
                peers::StopProcess(*p);
        DemoScript::TearDown();
    }

    // A command of the session's, as a terminal of the desktop runs it; its
    // output. Bounded: a tool that gets no answer ends within 20 s.
    std::string Session(const std::string& command)
    {
        return RunCommand("env -u DISPLAY XDG_RUNTIME_DIR='" + m_run + "' HOME='" + m_home
                          + "' DBUS_SESSION_BUS_ADDRESS='unix:path=" + m_run + "/bus' WAYLAND_DISPLAY=wayland-demo "
                          + "timeout 20 " + command + " 2>&1");
    }
    // A command run with exactly the environment of a process (as a program
    // that process started would have it); its output.
    static std::string AsStartedBy(pid_t pid, const std::vector<std::string>& argv)
    {
        const std::string environ = ReadText("/proc/" + std::to_string(pid) + "/environ");
        std::vector<std::string> args {"/usr/bin/env", "-i"};
        for (size_t at = 0, end; (end = environ.find('\0', at)) != std::string::npos; at = end + 1)
            args.push_back(environ.substr(at, end - at));
        args.insert(args.end(), {"timeout", "20"});
        args.insert(args.end(), argv.begin(), argv.end());
        std::string command;
        for (const std::string& a : args) {
            std::string quoted = "'";
            for (char c : a)
                quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
            command += quoted + "' ";
        }
        return RunCommand(command + "2>&1");
    }
    // The program's top-level window as the compositor holds it: its title
    // and where it lies on the screen, from weston's scene graph.
    struct WaylandWindow {
        std::string title;
        QRect place;
    };
    WaylandWindow WindowOf(pid_t pid)
    {
        std::istringstream graph(Session("weston-debug scene-graph"));
        const std::string mark = "role xdg_toplevel, PID " + std::to_string(pid) + ",";
        std::string line;
        while (std::getline(graph, line)) {
            if (line.find(mark) == std::string::npos)
                continue;
            WaylandWindow w;
            const size_t q1 = line.find("top-level window '");
            if (q1 != std::string::npos) {
                const size_t from = q1 + 18;
                w.title = line.substr(from, line.find('\'', from) - from);
            }
            std::string pos;
            std::getline(graph, pos);
            int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            if (std::sscanf(pos.c_str(), " position: (%d, %d) -> (%d, %d)", &x0, &y0, &x1, &y1) == 4)
                w.place = QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
            return w;
        }
        return {};
    }
    // The compositor's screen, taken by its screenshooter.
    QImage Screen()
    {
        namespace fs = std::filesystem;
        const std::string shots = m_dir + "/shots";
        fs::remove_all(shots);
        fs::create_directories(shots);
        Session("sh -c 'cd \"" + shots + "\" && exec weston-screenshooter'");
        for (const auto& e : fs::directory_iterator(shots))
            return QImage(QString::fromStdString(e.path().string()));
        return {};
    }
    // The connections to the session bus made by the process.
    int BusConnectionsOf(pid_t pid)
    {
        std::istringstream names(Session("dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                                         "/org/freedesktop/DBus org.freedesktop.DBus.ListNames"));
        int found = 0;
        std::string word;
        while (names >> word) {
            if (word.size() < 4 || word.compare(0, 2, "\":") != 0)
                continue;
            const std::string name = word.substr(1, word.size() - 2);
            const std::string owner = Session("dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                                              "/org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID string:"
                                              + name);
            found += owner.find("uint32 " + std::to_string(pid)) != std::string::npos;
        }
        return found;
    }
    // Whether the sink's monitor has carried a sample other than silence
    // since the session started.
    bool SoundInSink()
    {
        const std::string pcm = ReadText(m_dir + "/sink.raw");
        return std::any_of(pcm.begin(), pcm.end(), [](char c) { return c != 0; });
    }

    std::string m_run;
    SessionSound m_sound;
    pid_t m_bus = -1, m_compositor = -1, m_recorder = -1;
    std::vector<std::string> m_homeBefore;
};

} // namespace

// `make run` on a desktop finds the session as a program started from the
// desktop's menu does: it shows its window on the Wayland compositor (the
// only display there is), plays the demo's sound into the session's sound
// server, reaches the session bus in the runtime folder, and finds the
// user's default browser; what it starts through the desktop's opener gets
// the session's own environment. The user's home stays as it was.
TEST_F(DemoOnADesktop, TheProgramFindsTheSessionsSoundDisplayBusAndBrowser)
{
    const std::string out = m_dir + "/out.txt";
    pid_t run = 0;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(RunUntilShown(DEMO_BUILD_DIR, out, &run, &port));
    pid_t program = 0;
    ASSERT_TRUE(Poll([&] { return (program = ChildNamed(run, "scanvel")) > 0; }, 60000)) << ReadText(out);
    ASSERT_TRUE(Poll([&] { return ReadText(m_dir + "/trace.txt").find("scanvel: main window open") != std::string::npos; },
                     60000))
        << ReadText(out);

    // Its sound: a stream of the program's into the session's sound server,
    // and something other than silence in the sink.
    EXPECT_TRUE(Poll(
        [&] {
            return Session("pactl list sink-inputs").find("application.process.id = \"" + std::to_string(program) + "\"")
                != std::string::npos;
        },
        120000))
        << Session("pactl list sink-inputs") << ReadText(out);
    EXPECT_TRUE(Poll([&] { return SoundInSink(); }, 120000)) << "only silence in the sink";
    EXPECT_EQ(ReadText(out).find("no audio device"), std::string::npos) << ReadText(out);

    // Its window, on the compositor's screen.
    WaylandWindow window;
    ASSERT_TRUE(Poll([&] { return !(window = WindowOf(program)).place.isEmpty(); }, 60000))
        << Session("weston-debug scene-graph") << ReadText(out);
    EXPECT_EQ(window.title, "Tavrin Player");
    EXPECT_GE(window.place.width(), 900);
    EXPECT_GE(window.place.height(), 500);
    const QImage screen = Screen();
    ASSERT_FALSE(screen.isNull()) << "no screenshot";
    if (const char* dir = std::getenv("NORVALE_SCREENSHOT_DIR"); dir && *dir)
        screen.save(QString::fromUtf8(dir) + "/demo-wayland.png");
    // The skin and the view's picture, not the compositor's background,
    // where the window lies: few of its pixels have a colour of the
    // background's (read in the widest strip beside the window, below the
    // compositor's panel; the compositor places the window where it likes).
    const QRect& w = window.place;
    QRect background;
    for (const QRect strip : {QRect(QPoint(0, 60), QPoint(w.left() - 20, screen.height() - 1)),
                              QRect(QPoint(w.right() + 20, 60), QPoint(screen.width() - 1, screen.height() - 1)),
                              QRect(QPoint(0, 60), QPoint(screen.width() - 1, w.top() - 20)),
                              QRect(QPoint(0, w.bottom() + 20), QPoint(screen.width() - 1, screen.height() - 1))})
        if (strip.isValid() && int64_t(strip.width()) * strip.height() > int64_t(background.width()) * background.height())
            background = strip;
    ASSERT_GE(int64_t(background.width()) * background.height(), 20000) << "the window leaves no background in sight";
    std::set<QRgb> backColours;
    const QImage back = screen.copy(background).convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < back.height(); ++y)
        for (int x = 0; x < back.width(); ++x)
            backColours.insert(back.pixel(x, y));
    const QImage shown = screen.copy(window.place).convertToFormat(QImage::Format_RGB32);
    int64_t alike = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            alike += backColours.count(shown.pixel(x, y));
    EXPECT_LT(double(alike) / double(shown.width() * shown.height()), 0.1) << "the window shows the background";


    // The session bus in the runtime folder (no DBUS_SESSION_BUS_ADDRESS).
    EXPECT_TRUE(Poll([&] { return BusConnectionsOf(program) > 0; }, 30000)) << "the program is not on the session bus";

    // The user's chosen browser, found in the program's environment; and
    // what the desktop's opener starts for the program (its help guide, a
    // link) has the session's environment, not the demo's folders.
    EXPECT_EQ(AsStartedBy(program, {"xdg-mime", "query", "default", "x-scheme-handler/https"}),
              "norvale-test-browser.desktop");
    AsStartedBy(program, {"xdg-open", "https://example.invalid/guide"});
    ASSERT_TRUE(Poll([&] { return std::filesystem::exists(m_dir + "/browser.txt"); }, 30000))
        << "the user's browser was not started";
    const std::string browser = ReadText(m_dir + "/browser.txt");
    EXPECT_NE(browser.find("URL=https://example.invalid/guide\n"), std::string::npos) << browser;
    EXPECT_NE(browser.find("\nXDG_RUNTIME_DIR=" + m_run + "\n"), std::string::npos) << browser;
    EXPECT_NE(browser.find("\nHOME=" + m_home + "\n"), std::string::npos) << browser;
    // Nothing of the demo's but the folder the user named for it.
    std::istringstream lines(browser);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("NORVALE_DEMO_DIR=", 0) != 0) {
            EXPECT_EQ(line.find(m_demo), std::string::npos) << "the demo's folders reached the browser: " << line;
        }
    }

    EXPECT_EQ(::kill(program, SIGTERM), 0);
    EXPECT_EQ(Wait(run, 60000), 0) << ReadText(out);
    EXPECT_EQ(FilesAtHome(), m_homeBefore) << "written into the user's home";
}
