// A recorder that stops answering in the middle of the views' reads: four
// views play its files over HTTP (tools/simrecorder, a process of its own),
// its shares (smbd, two views) and FTP (vsftpd); then every server process is
// frozen (SIGSTOP). Stop, Play, Play by time's clearing of the views, Close,
// and the search page's preview stop (Edit) and close each return on the
// window's thread within 2 s of its own time (a busy machine's delays in
// giving it a CPU left out) while a timer of that thread keeps firing; once
// the servers run again, Play plays; after Close
// the players still inside a read are joined within one network time-out.
// Run under AddressSanitizer and ThreadSanitizer: nothing a producer still
// uses may be freed under it.
#include "engine/render/kdaudiostreamrender.h"
#include "engine/render/kdvideorender.h"
#include "platform/core/thread.h"
#include "recording/kdfilelist.h"
#include "recording/kdftpstream.h"
#include "recording/kdhttpstream.h"
#include "recording/kdsharestream.h"
#include "selection/queryrunner.h"
#include "selection/savedservers.h"
#include "selection/selectiondlg.h"
#include "selection/serverlistdlg.h"
#include "selection/texttab.h"
#include "servers/tavrin11.h"
#include "servers/videoserver.h"
#include "shell/shellseams.h"
#include "shell/shellstrings.h"
#include "tests/selection/dialogscript.h"
#include "tests/selection/selstore.h"
#include "tests/recording/network/peerfixture.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/peers/smbd.h"
#include "tests/support/peers/vsftpd.h"
#include "uikit/channelview.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>

#include <gst/gst.h>

#include <atomic>
#include <set>


using namespace shelltest;

namespace {

constexpr int kFiles = 4;
constexpr int kFrames = 1000;  // 40 s a file, 2.5 s at 16x
constexpr int64_t kStart = 1241172000000;  // 2009-05-01 10:00:00
const char* const kPassword = "1234";

enum class Access { Http, Share, Ftp };
// Two views on shares: one producer is inside the call to the frozen
// server, the other waits for the process's share lock.
const Access kViewAccess[4] = {Access::Http, Access::Share, Access::Ftp, Access::Share};

class HungRecorder : public MainWindow
{
protected:
    void SetUp() override
    {
        MainWindow::SetUp();
        // The program paints its window as it starts, and that first paint
        // sets Qt's fonts up (fontconfig reads its configuration: half a
        // second of CPU under the sanitizers). Painted here too, so that the
        // first command a test times is not charged with it.
        (void)m_dlg->grab();
        m_folder = std::make_unique<PeerFolder>();
        OpenParents(m_folder->Root());
        m_names = WriteRecordings("record_nvr/channel1/");
        ASSERT_NO_FATAL_FAILURE(StartRecorder());
        ASSERT_TRUE(m_smbd.Start({{"record_nvr", m_folder->Root() + "/record_nvr"}}, kPassword)) << m_smbd.Error();
        SetSharePort(m_smbd.Port());
        ASSERT_TRUE(m_ftpd.Start(m_folder->Root())) << m_ftpd.Error();
        // A timer of the window's thread: it fires as long as the thread
        // answers. Its gaps are counted in the thread's own time: a loaded
        // machine that leaves the ready thread without a CPU is no fault of
        // the window's (the wall-time gap is kept for the report).
        m_ticker.setInterval(20);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            NoteGap();
            m_sinceTick.start();
            m_sinceTickWall.start();
            ++m_ticks;
        });
        m_ticker.start();
    }
    void TearDown() override
    {
        Freeze(false);
        m_ticker.stop();
        SetSearchDialog(nullptr);
        MainWindow::TearDown();
        CKDPlayer::JoinParkedPlayers();
        JoinRetiredThreads();
        m_ftpd.Stop();
        m_smbd.Stop();
        DisconnectAllShares(nullptr);
        SetSharePort(445);
        StopSimRecorderProcess(&m_sim);
        m_folder.reset();
    }
    void StartRecorder()
    {
        const std::string error = StartSimRecorderProcess({SIMRECORDER_PATH, m_folder->Root()}, &m_sim, &m_port);
        ASSERT_EQ(error, "");
    }
    void Freeze(bool bFreeze)
    {
        if (m_frozen == bFreeze)
            return;
        m_frozen = bFreeze;
        peers::FreezeProcessTree(m_sim, bFreeze);
        peers::FreezeProcessTree(m_smbd.Pid(), bFreeze);
        peers::FreezeProcessTree(m_ftpd.Pid(), bFreeze);
    }
    // The files into a player through its own location.
    void AddFiles(CKDPlayer* p, Access access)
    {
        for (const std::string& name : m_names) {
            CKDFile* f = nullptr;
            switch (access) {
            case Access::Http:
                f = p->AddHttpFile(p->GetHttpSource("127.0.0.1", "admin", kPassword, m_port),
                                   ("/record_nvr/channel1/" + name).c_str());
                break;
            case Access::Share:
                f = p->AddShareFile(p->GetShareSource("record_nvr", "127.0.0.1", m_smbd.User().c_str(), kPassword),
                                    ("\\\\127.0.0.1\\record_nvr\\channel1\\" + name).c_str());
                break;
            case Access::Ftp:
                f = p->AddFtpFile(p->GetFtpSource("127.0.0.1", "/", "anonymous", "", m_ftpd.Port(), true),
                                  ("/record_nvr/channel1/" + name).c_str());
                break;
            }
            ASSERT_NE(f, nullptr);
        }
    }
    void LoadViews()
    {
        for (int v = 0; v < 4; ++v) {
            CKDPlayer* p = m_dlg->GetPlayer(v);
            ASSERT_NE(p, nullptr);
            ASSERT_NO_FATAL_FAILURE(AddFiles(p, kViewAccess[v])) << "view " << v;
            m_dlg->FillPlaylist(v);
        }
        m_dlg->ShowControls();
        // The program paints what it has shown before the user's next
        // click; so does the test, lest the first paint of the lists (the
        // set-up of their texts' fonts) fall into the first command it times.
        QApplication::processEvents();
        (void)m_dlg->grab();
    }
    // Freezes the servers and waits until none of the players shows a new
    // picture: each producer is inside a read of a frozen server or waits
    // for the share lock.
    void FreezeUnder(const std::vector<CKDPlayer*>& players)
    {
        Freeze(true);
        // From here on the window's thread must keep answering.
        ResetGaps();
        std::vector<uint64_t> last(players.size(), 0);
        QElapsedTimer quiet;
        quiet.start();
        ASSERT_TRUE(WaitFor(
            [&] {
                for (size_t i = 0; i < players.size(); ++i)
                    if (players[i]->GetVideoRender()->GetPresentedCount() != last[i]) {
                        last[i] = players[i]->GetVideoRender()->GetPresentedCount();
                        quiet.start();
                    }
                return quiet.elapsed() > 700;
            },
            30000));
        for (size_t i = 0; i < players.size(); ++i) {
            EXPECT_TRUE(players[i]->IsPlaying()) << "player " << i << " waits for the recorder";
            EXPECT_LT(last[i], uint64_t(kFiles * kFrames)) << "player " << i;
        }
    }
    uint64_t Shown(int v) const { return m_dlg->GetPlayer(v)->GetVideoRender()->GetPresentedCount(); }
    std::array<uint64_t, 4> ShownByEveryView() const
    {
        std::array<uint64_t, 4> shown{};
        for (int v = 0; v < 4; ++v)
            shown[size_t(v)] = Shown(v);
        return shown;
    }
    // Every view shows new pictures after `before` (once the servers answer).
    void ExpectEveryViewPlaysOn(const std::array<uint64_t, 4>& before, const char* what)
    {
        EXPECT_TRUE(WaitFor(
            [&] {
                for (int v = 0; v < 4; ++v)
                    if (Shown(v) < before[size_t(v)] + 20)
                        return false;
                return true;
            },
            30000))
            << what << ViewsAccount(before);
    }
    // Each view's pictures since `before`, its state and file (for a failure's report).
    std::string ViewsAccount(const std::array<uint64_t, 4>& before) const
    {
        std::string account;
        for (int v = 0; v < 4; ++v) {
            const CKDPlayer* p = m_dlg->GetPlayer(v);
            account += "\n  view " + std::to_string(v) + ": " + std::to_string(Shown(v) - before[size_t(v)]) +
                       " new pictures, state " + std::to_string(p->GetState()) + ", file " +
                       std::to_string(p->GetCurrentFileIndex());
        }
        return account;
    }
    // Plays the four views, then at 16x freezes the servers under them
    // (each view then stops at the latest when it opens its next file). The
    // views start at 1x: on a loaded machine one view can take seconds more
    // than another to show its first pictures, and at 16x the first would
    // have read its whole list (10 s) by then.
    void PlayIntoTheFreeze()
    {
        ASSERT_NO_FATAL_FAILURE(LoadViews());
        if (!m_dlg->IsControlAll())
            Click(CMainDlg::IDC_CONTROLALL);
        for (int v = 0; v < 4; ++v)
            m_dlg->GetPlayer(v)->SetSpeed(256);
        Click(CMainDlg::IDC_PLAYPAUSE);
        ASSERT_TRUE(WaitFor(
            [&] {
                for (int v = 0; v < 4; ++v)
                    if (Shown(v) < 5)
                        return false;
                return true;
            },
            30000))
            << "every view plays" << ViewsAccount({});
        for (int v = 0; v < 4; ++v)
            m_dlg->GetPlayer(v)->SetSpeed(4096);
        ASSERT_NO_FATAL_FAILURE(FreezeUnder({m_dlg->GetPlayer(0), m_dlg->GetPlayer(1), m_dlg->GetPlayer(2),
                                             m_dlg->GetPlayer(3)}));
    }
    // The gaps count from here: the first one ends at the timer's next tick.
    void ResetGaps()
    {
        m_maxGap = 0;
        m_maxWallGap = 0;
        m_maxGapAccount.clear();
        m_ticks = 0;
        m_sinceTick.start();
        m_sinceTickWall.start();
    }
    // The gap since the timer's last tick (or since ResetGaps).
    void NoteGap()
    {
        const qint64 gap = m_sinceTick.elapsed();
        if (gap > m_maxGap) {
            m_maxGap = gap;
            m_maxGapAccount = m_sinceTick.Account() + ", " + std::to_string(m_sinceTickWall.elapsed()) +
                              " ms of wall time";
        }
        m_maxWallGap = std::max(m_maxWallGap, m_sinceTickWall.elapsed());
    }
    // Runs a command on the window's thread: it returns within 2 s of the
    // thread's own time, and the window's timer fires again right after it.
    void ExpectAnswersAtOnce(const char* what, const std::function<void()>& command)
    {
        ThreadStopwatch own;
        QElapsedTimer wall;
        wall.start();
        command();
        const qint64 ms = own.elapsed();
        const std::string account = own.Account();
        std::printf("%s: %s, %lld ms of wall time\n", what, account.c_str(), static_cast<long long>(wall.elapsed()));
        EXPECT_LT(ms, 2000) << what << ": " << account;
        const int ticks = m_ticks;
        EXPECT_TRUE(WaitForOwn([&] { return m_ticks > ticks + 2; }, 1000)) << "the window's timer fires after " << what;
        ExpectNoLongGap(2000);
    }
    void ExpectNoLongGap(qint64 ms)
    {
        NoteGap();  // the one still open counts too
        std::printf("longest gap of the window's timer: %lld ms own, %lld ms of wall time\n",
                    static_cast<long long>(m_maxGap), static_cast<long long>(m_maxWallGap));
        EXPECT_LT(m_maxGap, ms) << "the longest the window's thread did not answer: " << m_maxGapAccount;
    }

    // The test's recordings, one a minute from kStart, written into `folder`
    // of the served tree; their names.
    std::vector<std::string> WriteRecordings(const std::string& folder)
    {
        std::vector<std::string> names;
        testrec::RecordingSpec spec;
        spec.width = 160;
        spec.height = 120;
        spec.frames = kFrames;
        spec.distinctPictures = 25;
        for (int k = 0; k < kFiles; ++k) {
            spec.startTime = kStart + int64_t(k) * 60000;
            names.push_back(
                testrec::RecordingFileName(spec.startTime, spec.startTime + int64_t(kFrames) * 40, "ikd"));
            m_folder->Write(folder + names.back(), testrec::MakeIkd(spec).bytes);
        }
        return names;
    }

    std::unique_ptr<PeerFolder> m_folder;
    std::vector<std::string> m_names;
    pid_t m_sim = -1;
    int m_port = 0;
    peers::Smbd m_smbd;
    peers::Vsftpd m_ftpd;
    bool m_frozen = false;
    QTimer m_ticker;
    ThreadStopwatch m_sinceTick;
    QElapsedTimer m_sinceTickWall;
    int m_ticks = 0;
    qint64 m_maxGap = 0;      // the thread's own time
    qint64 m_maxWallGap = 0;  // for the report
    std::string m_maxGapAccount;
};

}  // namespace

// Stop, then Play while the servers are frozen: both answer at once, the
// views stay stopped or waiting; once the servers answer again every view
// plays.
TEST_F(HungRecorder, StopAndPlayAnswerAtOnceAndPlayWorksOnceItAnswers)
{
    ASSERT_NO_FATAL_FAILURE(PlayIntoTheFreeze());
    ExpectAnswersAtOnce("Stop", [&] { Click(CMainDlg::IDC_STOP); });
    for (int v = 0; v < 4; ++v)
        EXPECT_TRUE(m_dlg->GetPlayer(v)->IsStopped()) << "view " << v;
    // The window paints while a share call still runs on a producer.
    EXPECT_FALSE(m_dlg->grab().isNull());

    const std::array<uint64_t, 4> before = ShownByEveryView();
    ExpectAnswersAtOnce("Play", [&] { Click(CMainDlg::IDC_PLAYPAUSE); });
    for (int v = 0; v < 4; ++v)
        EXPECT_TRUE(m_dlg->GetPlayer(v)->IsPlaying()) << "view " << v;
    Freeze(false);
    ExpectEveryViewPlaysOn(before, "every view plays once the recorder answers");
}

// Play by time: the views are cleared at once (the search finds nothing
// new here: its cameras name no listed server).
TEST_F(HungRecorder, PlayByTimeClearsTheViewsAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(PlayIntoTheFreeze());
    std::vector<std::string> asked;
    const MessageBoxHook previous = SetMessageBoxHook([&](HWND, const std::string& text, const std::string&, UINT) {
        asked.push_back(text);
        return asked.size() == 1 ? IDYES : IDNO;  // stop the views first: yes; search again: no
    });
    SetSearchDialog([](QWidget*, std::vector<CVideoServer*>&, SearchChoice& c) {
        c.info.m_bQuadSearch = 1;
        c.cameras = {{"127.0.0.9", 0}};
        return IDOK;
    });
    ExpectAnswersAtOnce("Play by time", [&] { Click(CMainDlg::IDC_PLAYBYTIME); });
    SetMessageBoxHook(previous);
    ASSERT_GE(asked.size(), 1u);
    for (int v = 0; v < 4; ++v) {
        EXPECT_TRUE(m_dlg->GetPlayer(v)->IsStopped()) << "view " << v;
        EXPECT_EQ(m_dlg->GetPlayer(v)->GetFileCount(), 0) << "view " << v;
        EXPECT_EQ(m_dlg->GetPlaylist(v)->GetItemCount(), 0) << "view " << v;
    }
}

// Close: the window goes at once; the players still inside a read are
// joined afterwards, within the longest single network time-out, while the
// servers stay frozen.
TEST_F(HungRecorder, CloseTakesTheWindowAwayAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(PlayIntoTheFreeze());
    ExpectAnswersAtOnce("Close", [&] { m_dlg.reset(); });
    EXPECT_GE(CKDPlayer::GetParkedCount(), 1) << "a share call runs on after the window went";
    QElapsedTimer t;
    t.start();
    CKDPlayer::JoinParkedPlayers();
    EXPECT_LT(t.elapsed(), 26000) << "every producer ends within one network time-out";
    EXPECT_EQ(CKDPlayer::GetParkedCount(), 0);
}

// The search dialog's page with its preview, shown in a window of its own
// without servers or cameras; the end of its window is the
// dialog's close.
struct SearchPageHost {
    void Open()
    {
        host = std::make_unique<QWidget>();
        host->resize(720, 420);
        page = new CSelectionTabBase(host.get(), &servers, &cameras);
        ASSERT_TRUE(page->Create());
        host->show();
        player = page->GetPlayer();
        ASSERT_NE(player, nullptr);
    }
    std::vector<CVideoServer*> servers;
    std::vector<CSelectedCamera*> cameras;
    std::unique_ptr<QWidget> host;
    CSelectionTabBase* page = nullptr;
    CKDPlayer* player = nullptr;
};

// The search dialog's preview over a share: Edit's stop of the preview and
// the page's end (the dialog closing) answer at once.
TEST_F(HungRecorder, TheSearchPagesPreviewStopsAtOnce)
{
    SearchPageHost s;
    ASSERT_NO_FATAL_FAILURE(s.Open());
    CSelectionTabBase* page = s.page;
    CKDPlayer* p = s.player;
    auto playIntoTheFreeze = [&] {
        ASSERT_NO_FATAL_FAILURE(AddFiles(p, Access::Share));
        p->SetSpeed(4096);
        const uint64_t before = p->GetVideoRender()->GetPresentedCount();
        ASSERT_TRUE(p->Play(0, false));
        ASSERT_TRUE(WaitFor([&] { return p->GetVideoRender()->GetPresentedCount() >= before + 5; }, 30000));
        ASSERT_NO_FATAL_FAILURE(FreezeUnder({p}));
    };
    ASSERT_NO_FATAL_FAILURE(playIntoTheFreeze());
    ExpectAnswersAtOnce("Edit's stop of the preview", [&] { page->ForgetServers(); });
    EXPECT_TRUE(p->IsStopped());
    EXPECT_EQ(p->GetFileCount(), 0);

    Freeze(false);
    ASSERT_NO_FATAL_FAILURE(playIntoTheFreeze());
    ExpectAnswersAtOnce("the search dialog's close", [&] { s.host.reset(); });
}

// The search dialog closed after its preview played a share file and
// stopped: the preview's location still holds an idle connection to the
// server, now frozen; the dialog goes at once all the same.
TEST_F(HungRecorder, TheSearchDialogClosesAtOnceAfterASharePreview)
{
    SearchPageHost s;
    ASSERT_NO_FATAL_FAILURE(s.Open());
    CKDPlayer* p = s.player;
    ASSERT_NO_FATAL_FAILURE(AddFiles(p, Access::Share));
    p->SetSpeed(4096);
    ASSERT_TRUE(p->Play(0, false));
    ASSERT_TRUE(WaitFor([&] { return p->GetVideoRender()->GetPresentedCount() >= 5; }, 30000));
    p->Stop(CMainDlg::kStopTimeoutMs);
    ASSERT_TRUE(WaitFor([&] { return !p->IsProducerEnding(); }, 5000));
    Freeze(true);
    ResetGaps();
    ExpectAnswersAtOnce("the search dialog's close", [&] { s.host.reset(); });
}

// A frame step, then Reverse, with Control All while every view waits for
// the frozen servers: each answers at once (the views are paused together,
// not one after another). Once the servers answer again the views show the
// step's picture and stay paused; after Reverse they play backwards.
TEST_F(HungRecorder, FrameStepsAndReverseAnswerAtOnceAndTakeEffectOnceItAnswers)
{
    ASSERT_NO_FATAL_FAILURE(PlayIntoTheFreeze());
    ExpectAnswersAtOnce("a frame step", [&] { Click(CMainDlg::IDC_NEXTFRAME); });
    for (int v = 0; v < 4; ++v)
        EXPECT_TRUE(m_dlg->GetPlayer(v)->IsPaused()) << "view " << v;
    std::array<uint64_t, 4> before = ShownByEveryView();
    Freeze(false);
    EXPECT_TRUE(WaitFor(
        [&] {
            for (int v = 0; v < 4; ++v)
                if (Shown(v) <= before[size_t(v)])
                    return false;
            return true;
        },
        30000))
        << "every view shows the step's picture once the recorder answers";
    const std::array<uint64_t, 4> stepped = ShownByEveryView();
    QTest::qWait(1500);
    for (int v = 0; v < 4; ++v) {
        EXPECT_TRUE(m_dlg->GetPlayer(v)->IsPaused()) << "view " << v;
        EXPECT_LE(Shown(v), stepped[size_t(v)] + 1) << "view " << v << " stays paused";
    }

    // Play on, into the freeze again, then Reverse.
    before = ShownByEveryView();
    Click(CMainDlg::IDC_PLAYPAUSE);
    ExpectEveryViewPlaysOn(before, "every view plays on");
    ASSERT_NO_FATAL_FAILURE(FreezeUnder({m_dlg->GetPlayer(0), m_dlg->GetPlayer(1), m_dlg->GetPlayer(2),
                                         m_dlg->GetPlayer(3)}));
    std::array<int64_t, 4> at{};
    for (int v = 0; v < 4; ++v)
        at[size_t(v)] = m_dlg->GetPlayer(v)->GetVideoRender()->GetCurrentTime();
    ExpectAnswersAtOnce("Reverse", [&] { Click(CMainDlg::IDC_REVERSE); });
    for (int v = 0; v < 4; ++v) {
        EXPECT_TRUE(m_dlg->GetPlayer(v)->IsPlaying()) << "view " << v;
        EXPECT_TRUE(m_dlg->GetPlayer(v)->IsBackward()) << "view " << v;
    }
    Freeze(false);
    for (int v = 0; v < 4; ++v) {
        CKDPlayer* p = m_dlg->GetPlayer(v);
        EXPECT_TRUE(WaitFor(
            [&] {
                const int64_t t = p->GetVideoRender()->GetCurrentTime();
                return t != 0 && t < at[size_t(v)] - 500;
            },
            30000))
            << "view " << v << " goes back in time once the recorder answers";
        EXPECT_EQ(p->GetDirection(), 0) << "view " << v;
    }
}

namespace {

// Audio outputs opened in the process (each through the sink maker).
std::atomic<int> g_audioSinks{0};
GstElement* CountedAudioSink()
{
    ++g_audioSinks;
    return gst_element_factory_make("fakesink", nullptr);
}

}  // namespace

// IVS Settings on a view whose recorder does not answer (over HTTP, its
// share and FTP): the window answers while the recorder is asked, and once
// the wait ends (here shortened to 1.5 s) the message says the recorder does
// not answer; nothing of the check is waited for afterwards. The picture's
// player opens no sound output (the first one of the process starts
// GStreamer and probes the audio devices: seconds on the window's thread on
// a busy machine).
TEST_F(HungRecorder, IVSSettingsSaysTheRecorderDoesNotAnswer)
{
    g_audioSinks = 0;
    CKDAudioStreamRender::SetSinkMaker(&CountedAudioSink);
    ASSERT_NO_FATAL_FAILURE(LoadViews());
    Freeze(true);
    constexpr uint32_t kWaitMs = 1500;
    m_dlg->SetPreviewTimeout(kWaitMs);
    const char* const kAccess[] = {"HTTP", "share", "FTP"};
    for (int v = 0; v < 3; ++v) {
        SCOPED_TRACE(kAccess[v]);
        Click(CMainDlg::IDC_VIEW1 + UINT(v));
        ASSERT_EQ(m_dlg->GetActiveView(), v);
        MessageBoxAnswer boxes(IDOK);
        ResetGaps();
        ThreadStopwatch own;
        QElapsedTimer wall;
        wall.start();
        Click(CMainDlg::IDC_IVSSETTINGS);
        const qint64 took = own.elapsed();
        const std::string account = own.Account();
        std::printf("IVS Settings (%s): %s, %lld ms of wall time\n", kAccess[v], account.c_str(),
                    static_cast<long long>(wall.elapsed()));
        EXPECT_GE(wall.elapsed(), qint64(kWaitMs) - 100) << "the recorder was waited for";
        EXPECT_LT(took, qint64(kWaitMs) + 2000) << "the answer comes within 2 s of the end of the wait: " << account;
        // How often it fires depends on the machine's load (the wait is
        // counted in wall time, the thread may have had little CPU in it);
        // that it went on firing is what counts, and the gaps bound the
        // pauses, the first and the last one included.
        EXPECT_GT(m_ticks, 0) << "the window's timer fired meanwhile";
        ExpectNoLongGap(500);
        EXPECT_EQ(boxes.texts, std::vector<std::string>{ShellLoadString(IDS_IVS_PREVIEW_NO_ANSWER,
                                                                        m_names[0])});
        EXPECT_EQ(CKDPlayer::GetParkedCount(), 0) << "the picture's player went at once";
    }
    CKDAudioStreamRender::SetSinkMaker(nullptr);
    EXPECT_EQ(g_audioSinks.load(), 0) << "sound outputs opened for IVS Settings' picture";
}

namespace {

// The search dialog of Play by time, its login behind the wait dialog, its
// preview and the server list of its Edit, all as the program runs them
// (the program's own seams): a second recorder (live) lists the day's files
// the preview plays; the views' recorder is listed too, and is frozen.
class HungRecorderDialogs : public HungRecorder
{
protected:
    void SetUp() override
    {
        // The saved cameras and tab are this test's alone.
        m_store = UsePrivateSettingsStore();
        HungRecorder::SetUp();
        if (HasFatalFailure())
            return;
        // The live recorder's day: the same recordings in its day folder.
        WriteRecordings("record_nvr/channel1/2009-05-01/");
        ASSERT_EQ(StartSimRecorderProcess({SIMRECORDER_PATH, m_folder->Root()}, &m_live, &m_livePort), "");
        CPlayerApp::RegisterSeams();
        // The frozen recorder first (named so that the cameras, which name
        // a server by its address text, tell the two apart), then the live one.
        auto add = [this](const char* name, const char* address, int port) {
            CVideoServer* s = CreateVideoServer(SERVER_KIND_RECORDER, 4);
            ASSERT_NE(s, nullptr);
            s->SetServerType(SERVER_KIND_RECORDER);
            s->SetServerId(int(m_dlg->GetServerArray().size()));
            s->SetAddress(name, address, port, "admin", kPassword);
            m_dlg->GetServerArray().push_back(s);
        };
        add("frozen", "localhost", m_port);
        add("live", "127.0.0.1", m_livePort);
        SaveSelectedCameras({});
        SaveSelTab(CSelectionDlg::PAGE_TEXT);
    }
    void TearDown() override
    {
        FreezeLive(false);
        HungRecorder::TearDown();
        SetServerListHooks({});
        StopSimRecorderProcess(&m_live);
        RemovePrivateSettingsStore(m_store);
    }
    void FreezeLive(bool bFreeze)
    {
        if (m_liveFrozen != bFreeze)
            peers::FreezeProcessTree(m_live, bFreeze);
        m_liveFrozen = bFreeze;
    }
    template <class T> static T* Modal()
    {
        auto* d = qobject_cast<T*>(QApplication::activeModalWidget());
        return d != nullptr && d->IsInModalLoop() ? d : nullptr;
    }
    static void ClickRow(QTreeWidget* list, int row)
    {
        QTreeWidgetItem* item = list->topLevelItem(row);
        ASSERT_NE(item, nullptr) << "row " << row;
        list->scrollToItem(item);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    }
    static void ClickButton(QWidget* dlg, int id)
    {
        auto* b = qobject_cast<QAbstractButton*>(::GetDlgItem(dlg, id));
        ASSERT_NE(b, nullptr) << id;
        ASSERT_TRUE(b->isEnabled()) << id;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // A step of the script: it runs when cond holds and no other step is
    // at work (a step's own waits run the event loop, in which the script
    // goes on polling).
    void Step(DialogScript& script, std::function<bool()> cond, std::function<void()> body)
    {
        script.When([this, cond] { return !m_busy && cond(); },
                    [this, body] {
                        m_busy = true;
                        body();
                        m_busy = false;
                    });
    }
    // A user's click that must be answered within 2 s: it is given from
    // the event loop (it may open a modal dialog, whose loop the script
    // goes on in); done() tells that it is over; the time it took goes into
    // m_steps under `what`.
    void Timed(DialogScript& script, const char* what, std::function<void()> click, std::function<bool()> done)
    {
        Step(
            script, [] { return true; },
            [this, what, click] {
                m_clicked = false;
                QTimer::singleShot(0, [this, what, click] {
                    m_step = what;
                    m_clicked = true;
                    m_stepClock.start();
                    m_stepWall.start();
                    click();
                });
            });
        Step(
            script, [this, done] { return m_clicked && done(); },
            [this] {
                m_steps.emplace_back(m_step, m_stepClock.elapsed());
                std::printf("%s: %s, %lld ms of wall time\n", m_step.c_str(), m_stepClock.Account().c_str(),
                            static_cast<long long>(m_stepWall.elapsed()));
            });
    }

    // Play by time, its dialogs answered by the script. A script that stops
    // short (a step that failed) leaves no dialog open: once `ms` have
    // passed, every modal dialog still open is cancelled, innermost first.
    void PlayByTime(const DialogScript& script, int ms = 90000)
    {
        QElapsedTimer whole;
        QTimer watchdog;
        watchdog.setInterval(200);
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            if (whole.elapsed() < ms)
                return;
            if (auto* d = qobject_cast<CDialog*>(QApplication::activeModalWidget()))
                d->EndDialog(IDCANCEL);
        });
        whole.start();
        watchdog.start();
        Click(CMainDlg::IDC_PLAYBYTIME);
        EXPECT_LT(whole.elapsed(), ms) << "a dialog was left open after step " << script.StepsRun();
        EXPECT_TRUE(script.Done()) << "steps run: " << script.StepsRun();
    }

    std::filesystem::path m_store;
    pid_t m_live = -1;
    int m_livePort = 0;
    bool m_liveFrozen = false;
    ThreadStopwatch m_stepClock;  // the window's thread's own time
    QElapsedTimer m_stepWall;
    std::string m_step;
    std::vector<std::pair<std::string, qint64>> m_steps;
    bool m_busy = false;
    bool m_clicked = false;
};

}  // namespace

// Play by time while the views' recorder hangs: the search dialog's login
// to it is cancelled in its wait dialog; the preview plays the live
// recorder's files, which then hangs too; Edit opens the server list, whose
// verifications ask both frozen recorders, and is cancelled; Edit again,
// the live recorder deleted, OK; then the search dialog's Cancel. Each
// answers within 2 s on the window's thread while its timer keeps firing;
// once the recorders answer again, Play plays.
TEST_F(HungRecorderDialogs, PlayByTimeEditAndCancelAnswerAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(PlayIntoTheFreeze());
    BoxRecorder boxes(IDYES);  // "stop the videos first?" Yes
    DialogScript script;
    CSelectionDlg* search = nullptr;
    auto searchReady = [&] {
        search = Modal<CSelectionDlg>();
        return search != nullptr && RunningWaitDialog() == nullptr;
    };
    // The first wait dialog is the frozen recorder's login: Cancel, once
    // its request waits for the answer.
    Step(
        script, [] { return RunningWaitDialog() != nullptr; }, [] { WaitFor([] { return false; }, 500); });
    Timed(
        script, "the login's Cancel", [] { ClickButton(RunningWaitDialog(), IDCANCEL); }, searchReady);
    // The live recorder's camera 1 and its day, then the preview (on its
    // box: a click right of its text misses it).
    Step(script, searchReady, [&] {
        auto* servers = search->GetDlgItemAs<QTreeWidget>(CSelectionDlg::IDC_SERVERS);
        ASSERT_EQ(servers->topLevelItemCount(), 2);
        EXPECT_NE(m_dlg->GetServerArray()[0]->GetAuthoState(), 1) << "the frozen recorder is not logged in";
        ClickRow(servers, 1);
        ClickRow(search->GetDlgItemAs<QTreeWidget>(CSelectionDlg::IDC_CAMERAS), 0);
        ASSERT_EQ(search->SelectedCameras().size(), 1u);
        CSelectionTabBase* page = search->GetTextPage();
        page->GetDlgItemAs<QDateEdit>(CSelectionTabBase::IDC_FROM_DATE)->setDate(QDate(2009, 5, 1));
        page->GetDlgItemAs<QTimeEdit>(CSelectionTabBase::IDC_FROM_TIME)->setTime(QTime(10, 0));
        page->GetDlgItemAs<QDateEdit>(CSelectionTabBase::IDC_TO_DATE)->setDate(QDate(2009, 5, 1));
        page->GetDlgItemAs<QTimeEdit>(CSelectionTabBase::IDC_TO_TIME)->setTime(QTime(11, 0));
        auto* box = page->GetDlgItemAs<QCheckBox>(CSelectionTabPage::IDC_PREVIEW);
        QTimer::singleShot(0, [box] { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2)); });
    });
    CKDPlayer* preview = nullptr;
    Step(
        script,
        [&] {
            preview = searchReady() ? search->GetTextPage()->GetPlayer() : nullptr;
            return preview != nullptr && preview->IsPlaying() && preview->GetVideoRender()->GetPresentedCount() >= 5;
        },
        [&] {
            // At 16x, so that it opens its next file soon after the freeze.
            preview->SetSpeed(4096);
            const qint64 gap = m_maxGap;
            const qint64 wallGap = m_maxWallGap;
            const std::string gapAccount = m_maxGapAccount;
            FreezeLive(true);
            FreezeUnder({preview});
            if (gap > m_maxGap) {
                m_maxGap = gap;
                m_maxGapAccount = gapAccount;
            }
            m_maxWallGap = std::max(m_maxWallGap, wallGap);
        });
    Timed(
        script, "Edit", [&] { ClickButton(search, CSelectionDlg::IDC_EDIT); },
        [] { return Modal<CAddDelVideoServerDlg>() != nullptr; });
    // Its verifications wait for the frozen recorders.
    Step(
        script, [] { return true; }, [] { WaitFor([] { return false; }, 500); });
    Timed(
        script, "the server list's Cancel", [] { ClickButton(Modal<CAddDelVideoServerDlg>(), IDCANCEL); },
        searchReady);
    Step(
        script, [] { return true; },
        [&] { EXPECT_TRUE(preview->IsPlaying()) << "the server list's Cancel leaves the preview alone"; });
    Timed(
        script, "Edit again", [&] { ClickButton(search, CSelectionDlg::IDC_EDIT); },
        [] { return Modal<CAddDelVideoServerDlg>() != nullptr; });
    Step(
        script, [] { return true; },
        [] {
            WaitFor([] { return false; }, 500);
            CAddDelVideoServerDlg* list = Modal<CAddDelVideoServerDlg>();
            ClickRow(list->GetDlgItemAs<QTreeWidget>(CAddDelVideoServerDlg::IDC_LIST), 1);
            ClickButton(list, CAddDelVideoServerDlg::IDC_DELETE);
            EXPECT_EQ(list->GetRowCount(), 1);
        });
    Timed(
        script, "the server list's OK (the live recorder deleted, the preview stopped)",
        [] { ClickButton(Modal<CAddDelVideoServerDlg>(), IDOK); }, searchReady);
    // The search dialog's Cancel: timed until Play by time has returned.
    ThreadStopwatch cancelled;
    bool bCancelled = false;
    Step(
        script, [] { return true; },
        [&] {
            EXPECT_TRUE(preview->IsStopped()) << "the server list's OK stopped the preview";
            QTimer::singleShot(0, [&] {
                cancelled.start();
                bCancelled = true;
                ClickButton(search, CSelectionDlg::IDC_CANCEL);
            });
        });

    // A script that stops short leaves no dialog open.
    bool timedOut = false;
    QTimer watchdog;
    watchdog.setInterval(500);
    QElapsedTimer whole;
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (whole.elapsed() < 90000)
            return;
        timedOut = true;
        if (auto* d = qobject_cast<CDialog*>(QApplication::activeModalWidget()))
            d->EndDialog(IDCANCEL);
    });
    watchdog.start();
    whole.start();
    Click(CMainDlg::IDC_PLAYBYTIME);
    if (bCancelled) {
        m_steps.emplace_back("the search dialog's Cancel", cancelled.elapsed());
        std::printf("the search dialog's Cancel: %s\n", cancelled.Account().c_str());
    }
    watchdog.stop();
    EXPECT_FALSE(timedOut) << "a dialog was left open after step " << script.StepsRun();
    EXPECT_TRUE(script.Done()) << "steps run: " << script.StepsRun();
    for (const std::string& text : boxes.texts)
        std::printf("message: %s\n", text.c_str());
    for (const auto& [what, ms] : m_steps)
        EXPECT_LT(ms, 2000) << what;
    ExpectNoLongGap(2000);
    EXPECT_EQ(m_dlg->GetServerArray().size(), 1u) << "the live recorder deleted";
    EXPECT_EQ(boxes.texts.size(), 1u) << "only the question whether to stop the views";
    std::printf("Play by time, its dialogs: %lld ms in all\n", static_cast<long long>(whole.elapsed()));
    for (const auto& [what, ms] : m_steps)
        std::printf("  %s: %lld ms\n", what.c_str(), static_cast<long long>(ms));

    // Once the recorders answer again, the views play.
    Freeze(false);
    FreezeLive(false);
    const std::array<uint64_t, 4> before = ShownByEveryView();
    Click(CMainDlg::IDC_PLAYPAUSE);
    ExpectEveryViewPlaysOn(before, "every view plays once the recorders answer");
}

namespace {

class CloseWhileWaiting;

// What the window is waiting in when Close arrives (as SIGTERM gives it: a
// WM_CLOSE posted to the window): the command, what it needs first, and
// when it is waiting.
struct CloseCase {
    const char* name;
    UINT command;
    std::function<void(CloseWhileWaiting*)> prepare;
    std::function<bool()> waiting;
};

class CloseWhileWaiting : public HungRecorderDialogs, public ::testing::WithParamInterface<CloseCase>
{
public:
    void FreezeRecorders() { Freeze(true); }
    void PlayLocalFiles()
    {
        ASSERT_NO_FATAL_FAILURE(LoadLocalFiles());
        Click(CMainDlg::IDC_PLAYPAUSE);
    }
    void LoadLocalFiles()
    {
        m_local = MakeTempFolder("closewait");
        ASSERT_FALSE(m_local.empty());
        const std::vector<std::string> files = shelltest::WriteRecordings(m_local, 2, 250);
        ASSERT_EQ(files.size(), 2u);
        Load(0, files);
    }
    void LoadFrozenRecorderFiles()
    {
        ASSERT_NO_FATAL_FAILURE(AddFiles(m_dlg->GetPlayer(0), Access::Http));
        m_dlg->FillPlaylist(0);
        m_dlg->ShowControls();
        Freeze(true);
    }
    // Play by time's search answered at once: the frozen recorder's camera 1.
    void SearchTheFrozenRecorder()
    {
        SetSearchDialog([this](QWidget*, std::vector<CVideoServer*>&, SearchChoice& c) {
            c.info.m_bQuadSearch = 0;
            c.server = m_dlg->GetServerArray()[0];
            c.cameras = {{"localhost", 0}};
            return IDOK;
        });
        Freeze(true);
    }

protected:
    void TearDown() override
    {
        HungRecorderDialogs::TearDown();
        RemoveTestFolder(m_local);
    }
    std::string m_local;
};

void PrintTo(const CloseCase& c, std::ostream* os)
{
    *os << c.name;
}

template <class T> bool ModalIs()
{
    return qobject_cast<T*>(QApplication::activeModalWidget()) != nullptr;
}

}  // namespace

// Close while a command waits in a loop of its own (a wait dialog, a modal
// dialog or box, IVS Settings' wait for the recorder): the command returns
// within 2 s of the close, and from the close on no window shows that was
// not already open: no message, no further dialog; afterwards none is open.
TEST_P(CloseWhileWaiting, TheCommandReturnsAndNothingMoreOpens)
{
    const CloseCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(c.prepare(this));
    std::vector<std::string> opened;
    std::set<QWidget*> openAtClose;
    QElapsedTimer sinceClose;
    bool stuck = false;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!sinceClose.isValid()) {
            if (!c.waiting())
                return;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible())
                    openAtClose.insert(w);
            sinceClose.start();
            m_dlg->PostMessage(WM_CLOSE);
            return;
        }
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && !openAtClose.count(w)) {
                openAtClose.insert(w);
                opened.push_back(std::string(w->metaObject()->className()) + " \"" +
                                 w->windowTitle().toStdString() + "\"");
            }
        // A window that stays open would keep the command (and the test)
        // waiting: it is ended once the case has failed.
        if (sinceClose.elapsed() > 15000) {
            QWidget* modal = QApplication::activeModalWidget();
            if (!stuck)
                std::printf("still open: %s\n", modal ? modal->metaObject()->className() : "no modal window");
            stuck = true;
            if (auto* d = qobject_cast<QDialog*>(modal))
                d->done(QDialog::Rejected);
        }
    });
    watch.start();
    Click(c.command);
    const qint64 returned = sinceClose.isValid() ? sinceClose.elapsed() : -1;
    watch.stop();
    ASSERT_TRUE(sinceClose.isValid()) << "the command never waited";
    EXPECT_FALSE(stuck) << "a window stayed open after the close";
    EXPECT_LT(returned, 2000) << "the command returned after the close";
    EXPECT_EQ(opened, std::vector<std::string>{}) << "windows opened after the close";
    EXPECT_FALSE(m_dlg->isVisible());
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible()) << w->metaObject()->className() << " still shows";
    std::printf("%s: returned %lld ms after the close\n", c.name, static_cast<long long>(returned));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CloseWhileWaiting,
    ::testing::Values(
        // The recorder is asked whether it has the file (10 s), then a
        // message would say that it does not answer.
        CloseCase{"IVSSettingsWait", CMainDlg::IDC_IVSSETTINGS,
                  [](CloseWhileWaiting* t) { t->LoadFrozenRecorderFiles(); },
                  [] { return QApplication::overrideCursor() != nullptr; }},
        // IVS Settings' own dialog over a local file.
        CloseCase{"IVSSettingsDialog", CMainDlg::IDC_IVSSETTINGS,
                  [](CloseWhileWaiting* t) { t->LoadLocalFiles(); },
                  [] { return ModalIs<CIVASettingsDlg>(); }},
        // Play by time's query behind its wait dialog, then "No recording
        // files were found. Search again?" would be asked.
        CloseCase{"PlayByTimeQuery", CMainDlg::IDC_PLAYBYTIME,
                  [](CloseWhileWaiting* t) { t->SearchTheFrozenRecorder(); },
                  [] { return RunningWaitDialog() != nullptr; }},
        // The search dialog itself, its login to the frozen recorder behind
        // a wait dialog.
        CloseCase{"SearchDialog", CMainDlg::IDC_PLAYBYTIME,
                  [](CloseWhileWaiting* t) { t->FreezeRecorders(); },
                  [] { return ModalIs<CSelectionDlg>() || RunningWaitDialog() != nullptr; }},
        // Play by time's question whether to stop the playing views.
        CloseCase{"PlayByTimeQuestion", CMainDlg::IDC_PLAYBYTIME,
                  [](CloseWhileWaiting* t) { t->PlayLocalFiles(); },
                  [] { return ModalIs<QMessageBox>(); }},
        // Convert's save dialog.
        CloseCase{"ConvertSaveDialog", CMainDlg::IDC_CONVERT,
                  [](CloseWhileWaiting* t) { t->LoadLocalFiles(); },
                  [] { return ModalIs<QFileDialog>(); }}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

// Play by time while a recorder does not answer, left with Cancel: its
// login is cancelled in its wait dialog, so its saved cameras cannot be
// listed; the dialog's Cancel saves the cameras chosen (the live
// recorder's) and keeps the frozen recorder's ones where they stood. Once
// it answers again, the next Play by time shows them ticked.
TEST_F(HungRecorderDialogs, CancelKeepsTheCamerasOfARecorderThatDidNotAnswer)
{
    const std::vector<CSelectedCamera> saved = {{"localhost", 1}, {"127.0.0.1", 0}, {"localhost", 2}};
    SaveSelectedCameras(saved);
    Freeze(true);
    BoxRecorder boxes(IDNO);
    CSelectionDlg* search = nullptr;
    auto searchReady = [&] {
        search = Modal<CSelectionDlg>();
        return search != nullptr && RunningWaitDialog() == nullptr;
    };
    {
        DialogScript script;
        // The frozen recorder's login: Cancel once its request waits.
        Step(
            script, [] { return RunningWaitDialog() != nullptr; },
            [] {
                WaitFor([] { return false; }, 300);
                ClickButton(RunningWaitDialog(), IDCANCEL);
            });
        Step(script, searchReady, [&] {
            auto* servers = search->GetDlgItemAs<QTreeWidget>(CSelectionDlg::IDC_SERVERS);
            ASSERT_EQ(servers->topLevelItemCount(), 2);
            EXPECT_NE(servers->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 1) << "the frozen recorder";
            EXPECT_EQ(search->SelectedCameras(), (std::vector<CSelectedCamera>{{"127.0.0.1", 0}}));
            ClickButton(search, CSelectionDlg::IDC_CANCEL);
        });
        PlayByTime(script);
    }
    EXPECT_EQ(LoadSelectedCameras(), saved) << "the frozen recorder's cameras keep their places";

    Freeze(false);
    DialogScript script;
    Step(script, searchReady, [&] {
        EXPECT_EQ(search->SelectedCameras(), saved);
        auto* selected = search->GetDlgItemAs<QTreeWidget>(CSelectionDlg::IDC_SELECTED);
        EXPECT_EQ(selected->topLevelItemCount(), 3);
        ClickRow(search->GetDlgItemAs<QTreeWidget>(CSelectionDlg::IDC_SERVERS), 0);
        auto* cameras = search->GetDlgItemAs<QTreeWidget>(CSelectionDlg::IDC_CAMERAS);
        ASSERT_EQ(cameras->topLevelItemCount(), 4);
        // The ticks as the list shows them: each row's box as reopened looks
        // as it does ticked by the user's clicks (untick, tick again), and
        // not as it does unticked.
        auto box = [cameras](int row) {
            const QRect r = cameras->visualItemRect(cameras->topLevelItem(row));
            const int side = cameras->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, cameras);
            return cameras->viewport()->grab(QRect(r.left() + 1, r.top() + 1, side + 4, r.height() - 2)).toImage();
        };
        for (int row : {1, 2}) {
            SCOPED_TRACE(row);
            EXPECT_EQ(cameras->topLevelItem(row)->checkState(0), Qt::Checked);
            const QImage reopened = box(row);
            ClickRow(cameras, row);
            ASSERT_EQ(cameras->topLevelItem(row)->checkState(0), Qt::Unchecked);
            const QImage unticked = box(row);
            ClickRow(cameras, row);
            ASSERT_EQ(cameras->topLevelItem(row)->checkState(0), Qt::Checked);
            EXPECT_EQ(reopened, box(row)) << "shown ticked";
            EXPECT_NE(reopened, unticked) << "shown ticked";
        }
        EXPECT_EQ(cameras->topLevelItem(0)->checkState(0), Qt::Unchecked);
        ClickButton(search, CSelectionDlg::IDC_CANCEL);
    });
    PlayByTime(script);
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
}

// A search whose query waits for a frozen recorder, cancelled in its wait
// dialog: nothing is asked (it did not find "no recording files"); the
// views stay empty. Once the recorder answers, the same search fills them
// and asks nothing either. On one view and divided over four.
TEST_F(HungRecorderDialogs, ACancelledSearchAsksNothing)
{
    for (const bool divide : {false, true}) {
        SCOPED_TRACE(divide ? "divided" : "one view");
        BoxRecorder boxes(IDNO);
        CSelectionDlg* search = nullptr;
        auto searchReady = [&] {
            search = Modal<CSelectionDlg>();
            return search != nullptr && RunningWaitDialog() == nullptr;
        };
        // The frozen recorder's camera 1 from 10:00 to 10:04 (a file a
        // minute from 10:00: one for each quarter when divided), then OK.
        auto chooseAndOk = [&](bool freeze) {
            auto* cameras = search->GetDlgItemAs<QTreeWidget>(CSelectionDlg::IDC_CAMERAS);
            ClickRow(search->GetDlgItemAs<QTreeWidget>(CSelectionDlg::IDC_SERVERS), 0);
            ASSERT_EQ(cameras->topLevelItemCount(), 4);
            if (cameras->topLevelItem(0)->checkState(0) != Qt::Checked)
                ClickRow(cameras, 0);
            ASSERT_EQ(search->SelectedCameras(), (std::vector<CSelectedCamera>{{"localhost", 0}}));
            CSelectionTabBase* page = search->GetTextPage();
            page->GetDlgItemAs<QDateEdit>(CSelectionTabBase::IDC_FROM_DATE)->setDate(QDate(2009, 5, 1));
            page->GetDlgItemAs<QTimeEdit>(CSelectionTabBase::IDC_FROM_TIME)->setTime(QTime(10, 0));
            page->GetDlgItemAs<QDateEdit>(CSelectionTabBase::IDC_TO_DATE)->setDate(QDate(2009, 5, 1));
            page->GetDlgItemAs<QTimeEdit>(CSelectionTabBase::IDC_TO_TIME)->setTime(QTime(10, 4));
            page->GetDlgItemAs<QCheckBox>(CSelectionTabPage::IDC_DIVIDE)->setChecked(divide);
            Freeze(freeze);
            ClickButton(search, CSelectionDlg::IDC_OK);
        };
        DialogScript script;
        Step(script, searchReady, [&] { chooseAndOk(true); });
        // The query's wait dialog over the main window: Cancel, once its
        // request waits for the frozen recorder.
        Step(
            script, [] { return RunningWaitDialog() != nullptr && Modal<CSelectionDlg>() == nullptr; },
            [] {
                WaitFor([] { return false; }, 300);
                ClickButton(RunningWaitDialog(), IDCANCEL);
            });
        PlayByTime(script);
        EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
        for (int v = 0; v < 4; ++v)
            EXPECT_EQ(m_dlg->GetPlaylist(v)->GetItemCount(), 0) << "view " << v;

        Freeze(false);
        DialogScript again;
        Step(again, searchReady, [&] { chooseAndOk(false); });
        PlayByTime(again);
        EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
        for (int v = 0; v < (divide ? 4 : 1); ++v)
            EXPECT_GE(m_dlg->GetPlaylist(v)->GetItemCount(), 1) << "view " << v;
    }
}

namespace {

class HungRecorderRow : public HungRecorder, public ::testing::WithParamInterface<Access>
{
};

const char* AccessName(Access access)
{
    switch (access) {
    case Access::Http: return "Http";
    case Access::Share: return "Share";
    case Access::Ftp: return "Ftp";
    }
    return "";
}

void PrintTo(Access access, std::ostream* os) { *os << AccessName(access); }

}  // namespace

// A view plays the frozen recorder's files, over its HTTP interface, its
// share or FTP: the first is given up when its open finds no answer (within
// one network time-out of that access), and its row greys with the reason:
// over HTTP the recorder does not answer (its requests say so); over the
// share and FTP, whose servers are the ones frozen, it cannot be read; never
// that it is no recording. Once the recorder answers again, a
// double-click on that row plays it: the row loses its grey and its reason
// while it plays.
TEST_P(HungRecorderRow, ARowThatPlaysOnceTheRecorderAnswersLosesItsGrey)
{
    const QColor kProblemInk(112, 112, 112), kPlayingInk(159, 239, 66);
    CKDPlayer* p = m_dlg->GetPlayer(0);
    ASSERT_NO_FATAL_FAILURE(AddFiles(p, GetParam()));
    m_dlg->FillPlaylist(0);
    m_dlg->ShowControls();
    CPlaybackListCtrl* list = m_dlg->GetPlaylist(0);
    Freeze(true);
    BoxRecorder boxes(IDOK);
    Click(CMainDlg::IDC_PLAYPAUSE);
    QElapsedTimer greyed;
    greyed.start();
    ASSERT_TRUE(WaitFor([&] { return !list->Model()->GetProblem(0).empty(); }, 150000));
    std::printf("row 0 after %lld ms: %s\n", (long long)greyed.elapsed(), list->Model()->GetProblem(0).c_str());
    const uint32_t why = GetParam() == Access::Http ? FILE_PROBLEM_NO_ANSWER : FILE_PROBLEM_CANNOT_READ;
    EXPECT_EQ(p->GetFileProblem(0), why);
    EXPECT_EQ(list->Model()->GetProblem(0), FileProblemMessage(p->GetFileName(0), why));
    list->clearSelection();
    EXPECT_EQ(RowInk(list, 0), kProblemInk);

    Freeze(false);
    list->SelectRow(0);
    m_dlg->OnPlaylistDblClk(0);
    list->clearSelection();
    ASSERT_TRUE(WaitFor(
        [&] {
            return p->GetVideoRender()->GetPlayingFileName() == p->GetFileName(0) &&
                   p->GetVideoRender()->GetPresentedCount() > 3;
        },
        30000))
        << "the first file plays";
    EXPECT_TRUE(WaitFor([&] { return list->Model()->GetProblem(0).empty(); }, 3000));
    EXPECT_EQ(list->Model()->GetTipText(0), p->GetFileName(0)) << "no reason in its balloon";
    EXPECT_TRUE(WaitFor([&] { return RowInk(list, 0) == kPlayingInk; }, 3000)) << RowInk(list, 0).name().toStdString();
    EXPECT_EQ(p->GetVideoRender()->GetPlayingFileName(), p->GetFileName(0)) << "still the first file";
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
}

INSTANTIATE_TEST_SUITE_P(Access, HungRecorderRow, ::testing::Values(Access::Http, Access::Share, Access::Ftp),
                         [](const ::testing::TestParamInfo<Access>& info) { return AccessName(info.param); });

namespace {

// A recorder whose files are listed over its share (a recorder of its own
// with the share's login, the day's recordings in its day folder), added to
// the window's servers; then only smbd is frozen, so that a walk of the
// share waits inside the library's listing call (10 s) while everything
// else answers.
class HungShareWalk : public HungRecorderDialogs
{
protected:
    void SetUp() override
    {
        HungRecorderDialogs::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(StartSimRecorderProcess({SIMRECORDER_PATH, m_folder->Root(), "--user", m_smbd.User()}, &m_walked,
                                          &m_walkedPort),
                  "");
        CVideoServer* s = CreateVideoServer(SERVER_KIND_RECORDER, 4);
        ASSERT_NE(s, nullptr);
        s->SetServerType(SERVER_KIND_RECORDER);
        s->SetServerId(int(m_dlg->GetServerArray().size()));
        s->SetAddress("shared", "127.0.0.1", m_walkedPort, m_smbd.User().c_str(), kPassword);
        m_dlg->GetServerArray().push_back(s);
        m_server = s;
    }
    void TearDown() override
    {
        FreezeShare(false);
        HungRecorderDialogs::TearDown();
        StopSimRecorderProcess(&m_walked);
    }
    void FreezeShare(bool bFreeze)
    {
        if (m_shareFrozen != bFreeze)
            peers::FreezeProcessTree(m_smbd.Pid(), bFreeze);
        m_shareFrozen = bFreeze;
    }
    // The day's regular recordings of camera 1 into view 1, behind the
    // wait dialog over the window, as Play by time asks for them.
    bool Search()
    {
        const SYSTEMTIME from{2009, 5, 0, 1, 10, 0, 0, 0}, to{2009, 5, 0, 1, 11, 0, 0, 0};
        return QueryPlaybackFiles(m_server, m_dlg->GetPlayer(0), 0, &from, &to, TN_RECORDING_REGULAR, m_dlg.get());
    }
    std::string LastAccess() const
    {
        auto* t = dynamic_cast<CTavrin11*>(m_server);
        return t != nullptr ? t->LastAccess() : "";
    }
    // A search over the share, then smbd frozen: the share's location
    // keeps an idle connection to the frozen server.
    void WalkThenFreeze()
    {
        ASSERT_TRUE(Search()) << m_server->GetLastQueryError();
        ASSERT_EQ(LastAccess(), "share");
        ASSERT_EQ(m_dlg->GetPlayer(0)->GetFileCount(), kFiles);
        FreezeShare(true);
        ResetGaps();
    }
    // A search that waits inside the share's listing call, cancelled in
    // its wait dialog: the search returns FALSE; the time from the click to
    // its return, in the window's thread's own time.
    qint64 CancelAWalk()
    {
        ThreadStopwatch clicked;
        bool bClicked = false;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (RunningWaitDialog() == nullptr)
                return;
            poll.stop();
            // Long enough for the walk to be inside the listing call.
            QTimer::singleShot(700, [&] {
                if (CWaitDlg* w = RunningWaitDialog()) {
                    clicked.start();
                    bClicked = true;
                    ClickButton(w, IDCANCEL);
                }
            });
        });
        poll.start();
        EXPECT_FALSE(Search()) << "a cancelled search finds nothing";
        if (!bClicked)
            return -1;
        std::printf("Cancel of the walk: %s\n", clicked.Account().c_str());
        return clicked.elapsed();
    }

    CVideoServer* m_server = nullptr;
    pid_t m_walked = -1;
    int m_walkedPort = 0;
    bool m_shareFrozen = false;
};

}  // namespace

// Cancel in the search's wait dialog while the walk waits inside the share's
// listing call: the window's thread has the search back within 2 s and its
// timer keeps firing; nothing the walk finds afterwards reaches the view; once
// the share answers again the walk ends by itself and a new search lists the
// files over the share.
TEST_F(HungShareWalk, CancelDuringTheWalkAnswersAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(WalkThenFreeze());
    const qint64 took = CancelAWalk();
    ASSERT_GE(took, 0) << "the wait dialog was cancelled";
    EXPECT_LT(took, 2000) << "Cancel returned";
    const int ticks = m_ticks;
    EXPECT_TRUE(WaitForOwn([&] { return m_ticks > ticks + 2; }, 1000)) << "the window's timer fires";
    ExpectNoLongGap(2000);
    EXPECT_EQ(m_dlg->GetPlayer(0)->GetFileCount(), kFiles) << "nothing of the cancelled search reached the view";

    FreezeShare(false);
    EXPECT_TRUE(WaitFor([&] { return !IsServerBusy(m_server); }, 30000)) << "the cancelled walk ends";
    EXPECT_EQ(m_dlg->GetPlayer(0)->GetFileCount(), kFiles) << "nor after it ended";
    m_dlg->GetPlayer(0)->RemoveAllFiles();
    EXPECT_TRUE(Search()) << m_server->GetLastQueryError();
    EXPECT_EQ(LastAccess(), "share");
    EXPECT_EQ(m_dlg->GetPlayer(0)->GetFileCount(), kFiles);
}

// Edit (the server list) deleting the recorder whose share was walked while
// smbd is frozen: after a finished walk (its location holds an idle
// connection) and while a cancelled walk still waits inside the listing
// call (the server object is kept until the walk has ended). The list's OK
// returns within 2 s on the window's thread.
class EditDeletesAWalkedRecorder : public HungShareWalk, public ::testing::WithParamInterface<bool>
{
};

TEST_P(EditDeletesAWalkedRecorder, AnswersAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(WalkThenFreeze());
    if (GetParam()) {
        EXPECT_LT(CancelAWalk(), 2000);
    }
    DialogScript script;
    Step(
        script, [] { return Modal<CAddDelVideoServerDlg>() != nullptr; },
        [] {
            CAddDelVideoServerDlg* list = Modal<CAddDelVideoServerDlg>();
            ASSERT_EQ(list->GetRowCount(), 3);
            ClickRow(list->GetDlgItemAs<QTreeWidget>(CAddDelVideoServerDlg::IDC_LIST), 2);
            ClickButton(list, CAddDelVideoServerDlg::IDC_DELETE);
            EXPECT_EQ(list->GetRowCount(), 2);
        });
    ThreadStopwatch ok;
    bool bOk = false;
    Step(
        script, [] { return true; },
        [&] {
            ok.start();
            bOk = true;
            ClickButton(Modal<CAddDelVideoServerDlg>(), IDOK);
        });
    int result = IDCANCEL;
    {
        CAddDelVideoServerDlg dlg(m_dlg.get(), 0, &m_dlg->GetServerArray(), true);
        result = dlg.DoModal();
    }
    const qint64 took = bOk ? ok.elapsed() : -1;
    if (bOk)
        std::printf("the server list's OK: %s\n", ok.Account().c_str());
    EXPECT_TRUE(script.Done()) << "steps run: " << script.StepsRun();
    EXPECT_EQ(result, IDOK);
    EXPECT_GE(took, 0);
    EXPECT_LT(took, 2000) << "the server list's OK";
    ExpectNoLongGap(2000);
    EXPECT_EQ(m_dlg->GetServerArray().size(), 2u) << "the recorder was deleted";
    m_server = nullptr;
    std::printf("the server list's OK: %lld ms\n", static_cast<long long>(took));

    // The walk left running ends once the share answers; then nothing of
    // the deleted recorder is left.
    FreezeShare(false);
    EXPECT_TRUE(WaitFor(
        [] {
            ReapRetiredThreads();
            return RetiredThreadCount() == 0;
        },
        30000));
}

INSTANTIATE_TEST_SUITE_P(Walks, EditDeletesAWalkedRecorder, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WhileACancelledWalkRuns" : "AfterAWalk");
                         });
