// Snapshot and Convert of the main window on a view playing generated
// recordings: the files they write read back with FFmpeg's tools and pass the
// watermark check; an export whose write fails ends cleanly while the view
// plays on.
#include "engine/render/kdvideorender.h"
#include "ivs/ivasettingsdlg.h"
#include "ivs/ivsfilter.h"
#include "ivs/ivsresultdlg.h"
#include "shell/shellseams.h"
#include "shell/playbackslider.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/ivs/ivsclips.h"
#include "uikit/channelview.h"

#include <QAbstractButton>
#include <QDir>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <fstream>
#include <sys/stat.h>

using namespace shelltest;

namespace {

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Answers Convert's save question with a fixed path and records the filter
// and folder it was asked with.
class SaveAnswer
{
public:
    explicit SaveAnswer(std::string path) : m_path(std::move(path))
    {
        SetSaveFileDialog([this](QWidget*, const std::string& filter, const std::string& folder, std::string* out) {
            ++asked;
            shownFilter = filter;
            shownFolder = folder;
            if (m_path.empty())
                return false;
            *out = m_path;
            return true;
        });
    }
    ~SaveAnswer() { SetSaveFileDialog(nullptr); }
    int asked = 0;
    std::string shownFilter, shownFolder;

private:
    std::string m_path;
};

class PlayCommands : public MainWindow
{
protected:
    void SetUp() override
    {
        MainWindow::SetUp();
        m_dir = MakeTempFolder("play");
        ASSERT_FALSE(m_dir.empty());
        // 320 x 240 so that the watermark fits; 20 s at 25 pictures a second.
        const auto files = WriteRecordings(m_dir, 1, 500, 1236236889000, 320, 240);
        ASSERT_EQ(files.size(), 1u);
        Load(0, files);
    }
    void TearDown() override
    {
        MainWindow::TearDown();
        RemoveTestFolder(m_dir);
    }
    CKDPlayer* Player() { return m_dlg->GetPlayer(0); }
    CKDVideoRender* Render() { return Player()->GetVideoRender(); }
    void PlayAndWaitForPictures()
    {
        Click(CMainDlg::IDC_PLAYPAUSE);
        ASSERT_TRUE(WaitFor([&] { return Player()->IsPlaying() && Render()->GetPresentedCount() > 3; }));
    }
    bool RatesVisible() const
    {
        for (UINT id = CMainDlg::IDC_RATE16; id <= CMainDlg::IDC_RATE1_16; ++id)
            if (!Visible(id))
                return false;
        return true;
    }

    std::string m_dir;
};

} // namespace

TEST(ConvertNames, ExtensionAndFilter)
{
    struct Case {
        const char* typed;
        const char* written;
    };
    const Case cases[] = {
        {"/v/clip", "/v/clip.avi"},
        {"/v/clip.avi", "/v/clip.avi"},
        {"/v/clip.AVI", "/v/clip.AVI"},
        {"/v/clip.Avi", "/v/clip.Avi"},
        {"/v/clip.mp4", "/v/clip.mp4.avi"},
        {"/v/clip.", "/v/clip..avi"},
        {"/v.avi/clip", "/v.avi/clip.avi"},
        {"/v/clipavi", "/v/clipavi.avi"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CMainDlg::ExportFileName(c.typed), c.written) << c.typed;

    EXPECT_EQ(CMainDlg::ExportNameFilter("Video Files (*.avi)\\*.avi\\"), "Video Files (*.avi)");
    EXPECT_EQ(CMainDlg::ExportNameFilter(""), "Video Files (*.avi)");
    EXPECT_EQ(CMainDlg::ExportNameFilter("Videos\\*.avi\\All\\*\\"), "Videos (*.avi);;All (*)");
}

TEST_F(PlayCommands, SnapshotWritesAWatermarkedJpeg)
{
    const std::string shots = m_dir + "/shots";
    Player()->SetSnapshotFolder(shots.c_str(), true);
    Player()->SetWatermarkOptions(true, false);
    PlayAndWaitForPictures();
    Click(CMainDlg::IDC_SNAPSHOT);
    EXPECT_TRUE(Player()->IsPlaying()) << "a snapshot does not stop the view";
    ExpectOneWatermarkedJpeg(shots, "mjpeg,320,240");
}

TEST_F(PlayCommands, ConvertRecordsUntilPressedAgain)
{
    const std::string out = m_dir + "/export";
    SaveAnswer save(out);
    Player()->SetWatermarkOptions(false, true);
    PlayAndWaitForPictures();
    EXPECT_TRUE(RatesVisible());
    Click(CMainDlg::IDC_CONVERT);
    EXPECT_EQ(save.asked, 1);
    EXPECT_EQ(save.shownFilter, "Video Files (*.avi)");
    EXPECT_EQ(save.shownFolder, UserVideosFolder());
    EXPECT_TRUE(m_dlg->IsExporting());
    EXPECT_TRUE(Checked(CMainDlg::IDC_CONVERT));
    EXPECT_FALSE(Visible(CMainDlg::IDC_RATE1)) << "the rates are hidden while exporting";
    {
        // Their panel stays, bare: no rate shows on it.
        const QImage grab = m_dlg->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRgb ratePanel = grab.pixel(27, 250);
        for (UINT id = CMainDlg::IDC_RATE16; id <= CMainDlg::IDC_RATE1_16; ++id)
            EXPECT_TRUE(ShowsBarePanel(grab, m_dlg->GetDlgItem(id)->geometry(), ratePanel)) << "rate " << id;
    }
    EXPECT_TRUE(Player()->IsPlaying()) << "the view plays on after the question";
    ASSERT_TRUE(WaitFor([&] { return Render()->GetRecordedPictures() >= 40; }, 20000));
    Click(CMainDlg::IDC_CONVERT);
    EXPECT_FALSE(m_dlg->IsExporting());
    EXPECT_FALSE(Checked(CMainDlg::IDC_CONVERT));
    EXPECT_TRUE(RatesVisible());
    EXPECT_EQ(save.asked, 1) << "ending the export asks nothing";
    const uint64_t recorded = Render()->GetRecordedPictures();
    const Probe probe = ProbeAvi(out + ".avi");
    EXPECT_EQ(probe.codec, "mjpeg");
    EXPECT_EQ(probe.frames, static_cast<int>(recorded));
    // Every picture carries the watermark.
    int pictures = 0;
    EXPECT_EQ(PicturesFailingWatermark(out + ".avi", m_dir + "/pic", &pictures), std::vector<std::string>{});
    EXPECT_EQ(pictures, probe.frames);
}

TEST_F(PlayCommands, ConvertOnAPausedViewNeitherPausesNorResumes)
{
    SaveAnswer save(m_dir + "/paused.avi");
    PlayAndWaitForPictures();
    Click(CMainDlg::IDC_PLAYPAUSE);
    ASSERT_TRUE(WaitFor([&] { return Player()->IsPaused(); }));
    Click(CMainDlg::IDC_CONVERT);
    EXPECT_TRUE(m_dlg->IsExporting());
    EXPECT_TRUE(Player()->IsPaused());
    EXPECT_TRUE(Exists(m_dir + "/paused.avi")) << "a name ending in .avi gets nothing appended";
    Click(CMainDlg::IDC_CONVERT);
}

TEST_F(PlayCommands, ConvertCancelledChangesNothing)
{
    SaveAnswer save("");
    PlayAndWaitForPictures();
    Click(CMainDlg::IDC_CONVERT);
    EXPECT_EQ(save.asked, 1);
    EXPECT_FALSE(m_dlg->IsExporting());
    EXPECT_FALSE(Checked(CMainDlg::IDC_CONVERT)) << "the toggle goes back up";
    EXPECT_TRUE(Player()->IsPlaying());
}

TEST_F(PlayCommands, ConvertAsksBeforeReplacingAFile)
{
    const std::string out = m_dir + "/old.avi";
    SaveAnswer save(out);
    PlayAndWaitForPictures();
    for (int answer : {IDNO, IDYES}) {
        {
            std::ofstream(out) << "keep me";
        }
        MessageBoxAnswer boxes(answer);
        Click(CMainDlg::IDC_CONVERT);
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_NE(boxes.texts[0].find(out), std::string::npos) << boxes.texts[0];
        EXPECT_EQ(m_dlg->IsExporting(), answer == IDYES);
        if (answer == IDNO) {
            std::ifstream in(out);
            std::string text;
            std::getline(in, text);
            EXPECT_EQ(text, "keep me");
        }
    }
    ASSERT_TRUE(WaitFor([&] { return Render()->GetRecordedPictures() >= 10; }, 20000));
    Click(CMainDlg::IDC_CONVERT);
    EXPECT_EQ(ProbeAvi(out).codec, "mjpeg") << "the new export replaced the old file";
}

// A part that cannot be written: the render stops recording, the window
// names the file, Convert goes up, the view plays on and the part written
// before reads back.
TEST_F(PlayCommands, WriteFailureEndsTheExportAndTellsTheUser)
{
    const std::string out = m_dir + "/fails.avi";
    const std::string blocked = m_dir + "/fails-001.avi";
    {
        std::ofstream(blocked) << "in the way";
    }
    SaveAnswer save(out);
    MessageBoxAnswer boxes(IDOK);
    PlayAndWaitForPictures();
    Render()->SetRecordingSizeLimit(60000);
    Click(CMainDlg::IDC_CONVERT);
    ASSERT_TRUE(m_dlg->IsExporting());
    ASSERT_TRUE(WaitFor([&] { return !boxes.texts.empty(); }, 30000));
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find(blocked), std::string::npos) << boxes.texts[0];
    EXPECT_FALSE(m_dlg->IsExporting());
    EXPECT_FALSE(Render()->IsRecordingErrorSet());
    EXPECT_FALSE(Checked(CMainDlg::IDC_CONVERT));
    EXPECT_TRUE(Visible(CMainDlg::IDC_RATE1));
    const uint64_t shown = Render()->GetPresentedCount();
    EXPECT_TRUE(WaitFor([&] { return Render()->GetPresentedCount() > shown + 5; })) << "the view plays on";
    const Probe probe = ProbeAvi(out);
    EXPECT_EQ(probe.codec, "mjpeg");
    EXPECT_GT(probe.frames, 0);
}

// The IVS run from the main window through the real engine: a clip whose lens
// is covered from its 21st picture (100 ms apart), searched for occlusion.
namespace {

constexpr int64_t kClipStart = 1236236889000;

class IVSRun : public MainWindow
{
protected:
    void SetUp() override
    {
        MainWindow::SetUp();
        const ivsclip::Clip clip = ivsclip::MakeClip(ivsclip::Scenario::Cover80, 352, 240, 80, 100, 20);
        m_clip = testrec::WriteTemp("shell-ivs-cover.avi", ivsclip::MakeMjpegAvi(clip, kClipStart));
        ASSERT_FALSE(m_clip.empty());
        Load(0, {m_clip});
    }
    // Answers IVA Settings: occlusion alone, pause when found as asked.
    void AnswerSettings(bool bPauseWhenFound) { AnswerIVSSettings(m_dlg.get(), bPauseWhenFound, &settingsShown); }
    CKDPlayer* Player() { return m_dlg->GetPlayer(0); }
    CKDVideoRender* Render() { return Player()->GetVideoRender(); }
    void PostToWindow(UINT msg) { m_dlg->PostMessage(msg, 0, 0); }
    // A search over `window` that pauses when found, run to its first event:
    // paused there with its row listed.
    void SearchToFirstEvent(std::pair<int64_t, int64_t> window, CIVSResultDlg** results)
    {
        Player()->SetPlayRange(window.first, window.second);
        AnswerSettings(true);
        Click(CMainDlg::IDC_IVSSETTINGS);
        ASSERT_TRUE(WaitFor([&] { return m_dlg->GetIVSResultDlg() != nullptr; }));
        *results = m_dlg->GetIVSResultDlg();
        ASSERT_TRUE(WaitFor([&] { return Player()->IsPaused(); }, 60000)) << "paused at the first event";
        ASSERT_TRUE(WaitFor(
            [&] { return (*results)->List()->topLevelItemCount() >= 1 && Render()->GetCurrentTime() != 0; }));
    }

    std::string m_clip;
    bool settingsShown = false;
};

std::pair<int64_t, int64_t> PlayRange(CKDPlayer* p)
{
    int64_t s = 0, e = 0;
    p->GetPlayRange(&s, &e);
    return {s, e};
}

} // namespace

TEST_F(IVSRun, RowsIndicatorAndStop)
{
    AnswerSettings(false);
    Click(CMainDlg::IDC_IVSSETTINGS);
    ASSERT_TRUE(settingsShown);
    CIVSFilter* filter = m_dlg->GetIVSFilter();
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->GetModes() & 0x10u, 0x10u) << "the kinds are set when the filter joins";
    ASSERT_TRUE(WaitFor([&] { return m_dlg->GetIVSResultDlg() != nullptr; }));
    EXPECT_TRUE(m_dlg->GetIVSResultDlg()->isVisible());
    EXPECT_FALSE(m_dlg->GetSeekSlider()->isEnabled()) << "the slider rests during the run";
    // The occlusion indicator blinks while occlusion is reported.
    bool blinked = false;
    ASSERT_TRUE(WaitFor(
        [&] {
            blinked = blinked || (m_dlg->IsTimerRunning(CMainDlg::TIMER_OCCLUSION) && (m_dlg->GetIVSIndicators() & 2));
            return Player()->IsStopped();
        },
        60000));
    QApplication::processEvents();
    EXPECT_TRUE(blinked);
    EXPECT_FALSE(m_dlg->IsTimerRunning(CMainDlg::TIMER_FOCUSLOSS));
    // Ground truth: one occlusion event from the 21st picture on (a frame's
    // tolerance), and a row for it.
    ASSERT_GE(filter->GetResultCount(), 1);
    int64_t first = 0;
    filter->GetTimeRange(&first, nullptr);
    EXPECT_NEAR(double(filter->GetResultStart(0) - first), 2100.0, 100.0);
    EXPECT_EQ(filter->GetResultKind(0) & 0x10, 0x10);
    for (int i = 0; i < filter->GetResultCount(); ++i)
        EXPECT_EQ(filter->GetResultKind(i) & ~0x17, 0) << i;
    EXPECT_GE(m_dlg->GetIVSResultDlg()->List()->topLevelItemCount(), 1);
    EXPECT_NE(m_dlg->GetIVSResultDlg()->List()->topLevelItem(0)->text(2).toStdString().find("Occlusion"),
              std::string::npos);
    ShapedScreenshot(m_dlg.get(), "program-ivs-run.png");
    Screenshot(m_dlg->GetIVSResultDlg(), "program-ivs-results.png");
    // Closing the results ends the run and takes the filter away.
    m_dlg->GetIVSResultDlg()->close();
    ASSERT_TRUE(WaitFor([&] { return m_dlg->GetIVSResultDlg() == nullptr; }));
    EXPECT_EQ(m_dlg->GetIVSFilter(), nullptr);
    EXPECT_FALSE(Render()->RemoveFilter("IVS")) << "the filter was removed";
    EXPECT_FALSE(Render()->IsFastMode());
    EXPECT_FALSE(m_dlg->IsTimerRunning(CMainDlg::TIMER_OCCLUSION));
    EXPECT_TRUE(m_dlg->GetSeekSlider()->isEnabled());
    EXPECT_TRUE(Visible(CMainDlg::IDC_PLAYPAUSE));
}

// While the results dialog is open the play list does not start playback:
// a double-click would stop the search and play the row again with the
// filter still attached.
TEST_F(IVSRun, DoubleClickInThePlayListDoesNothingDuringTheRun)
{
    AnswerSettings(true);
    Click(CMainDlg::IDC_IVSSETTINGS);
    ASSERT_TRUE(WaitFor([&] { return m_dlg->GetIVSResultDlg() != nullptr; }));
    ASSERT_TRUE(WaitFor([&] { return Player()->IsPaused(); }, 60000)) << "paused at the first event";
    CIVSFilter* filter = m_dlg->GetIVSFilter();
    ASSERT_NE(filter, nullptr);
    CPlaybackListCtrl* list = m_dlg->GetPlaylist(0);
    ASSERT_TRUE(list->isVisible());
    const QRect row = list->visualRect(list->model()->index(0, 0));
    ASSERT_TRUE(row.isValid());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
    WaitFor([] { return false; }, 300);
    EXPECT_TRUE(Player()->IsPaused()) << "the search stays where it paused";
    EXPECT_FALSE(m_dlg->IsTimerRunning(CMainDlg::TIMER_REFRESH));
    EXPECT_EQ(m_dlg->GetIVSFilter(), filter);
    // Out of the run, the same double-click plays the row.
    m_dlg->GetIVSResultDlg()->close();
    ASSERT_TRUE(WaitFor([&] { return m_dlg->GetIVSResultDlg() == nullptr; }));
    ASSERT_TRUE(Player()->IsStopped());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_FALSE(Player()->IsStopped());
    EXPECT_EQ(list->GetPlayingItem(), 0);
}

// When the search has run to its end, Pause goes grey: Pause and then Play
// would start the whole search again.
TEST_F(IVSRun, PauseGoesGreyWhenTheSearchHasEnded)
{
    AnswerSettings(false);
    Click(CMainDlg::IDC_IVSSETTINGS);
    ASSERT_TRUE(WaitFor([&] { return m_dlg->GetIVSResultDlg() != nullptr; }));
    QPushButton* pause = m_dlg->GetIVSResultDlg()->PauseButton();
    ASSERT_NE(pause, nullptr);
    EXPECT_TRUE(pause->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return Player()->IsStopped(); }, 60000));
    // The next tick of the refresh timer (every second) sees it.
    EXPECT_TRUE(WaitFor([&] { return !pause->isEnabled(); }, 3000));
}

TEST_F(IVSRun, PlayAnEventThenContinueWhereTheSearchWas)
{
    // The play window in force when the search starts comes back at its end.
    const std::pair<int64_t, int64_t> window{kClipStart + 500, kClipStart + 7500};
    CIVSResultDlg* results = nullptr;
    ASSERT_NO_FATAL_FAILURE(SearchToFirstEvent(window, &results));
    const int64_t reached = Render()->GetCurrentTime();
    results->List()->topLevelItem(0)->setSelected(true);
    int64_t evStart = 0, evEnd = 0;
    ASSERT_TRUE(results->GetSelectedEventTime(&evStart, &evEnd));
    PostToWindow(WM_IVS_PLAY_EVENT);
    ASSERT_TRUE(WaitFor([&] { return PlayRange(Player()) == std::make_pair(evStart, evEnd); }));
    EXPECT_FALSE(Render()->IsFastMode()) << "an event plays at its own pace";
    EXPECT_TRUE(m_dlg->IsTimerRunning(CMainDlg::TIMER_IVSSLIDER));
    // Paused early in the event, far from where the search was (which may
    // be the very picture the event was found at: 1.5 s into it).
    ASSERT_LE(evStart + 1000, reached - 500);
    ASSERT_TRUE(WaitFor([&] {
        const int64_t t = Render()->GetCurrentTime();
        return t >= evStart && t < evStart + 1000;
    }));
    PostToWindow(WM_IVS_SEARCH_PAUSE);
    ASSERT_TRUE(WaitFor([&] { return Player()->IsPaused() && Render()->GetCurrentTime() != 0; }));
    const int64_t pausedAt = Render()->GetCurrentTime();
    // Continue: the search's window and place come back.
    PostToWindow(WM_IVS_SEARCH_RESUME);
    ASSERT_TRUE(WaitFor([&] { return PlayRange(Player()) == window; }));
    EXPECT_TRUE(Render()->IsFastMode());
    // The search goes on from where it was: a picture there, and none of
    // the stretch between the event and that place (the picture decoded
    // before the pause may still show once).
    std::vector<int64_t> between;
    ASSERT_TRUE(WaitFor([&] {
        const int64_t t = Render()->GetCurrentTime();
        if (t > pausedAt + 100 && t < reached - 100)
            between.push_back(t);
        return t >= reached - 100;
    }));
    EXPECT_TRUE(between.empty()) << between.front() - kClipStart;
    results->close();
    ASSERT_TRUE(WaitFor([&] { return m_dlg->GetIVSResultDlg() == nullptr; }));
    EXPECT_EQ(PlayRange(Player()), window);
}

// An event played to its end stops the view; Continue then goes on with the
// search from where it had reached, not from the start of its window: the
// first picture after Continue is the search's place (the lens covered),
// and nothing between the window's start and that place shows.
TEST_F(IVSRun, ContinueAfterAnEventPlayedToItsEnd)
{
    const std::pair<int64_t, int64_t> window{kClipStart + 500, kClipStart + 7500};
    CIVSResultDlg* results = nullptr;
    ASSERT_NO_FATAL_FAILURE(SearchToFirstEvent(window, &results));
    const int64_t reached = Render()->GetCurrentTime();
    ASSERT_GT(reached, window.first + 1000) << "the search had gone some way into its window";
    results->List()->topLevelItem(0)->setSelected(true);
    // The event (15 s either side of it, the whole clip) plays to its end,
    // at 16x to keep the test short.
    Player()->SetSpeed(4096);
    PostToWindow(WM_IVS_PLAY_EVENT);
    ASSERT_TRUE(WaitFor([&] { return !Player()->IsPaused(); }));
    ASSERT_TRUE(WaitFor([&] { return Player()->IsStopped(); }, 30000)) << "the event played to its end";
    const uint64_t shownBefore = Render()->GetPresentedCount();

    PostToWindow(WM_IVS_SEARCH_RESUME);
    ASSERT_TRUE(WaitFor([&] { return PlayRange(Player()) == window; }));
    EXPECT_TRUE(Render()->IsFastMode());
    // The first picture after Continue, and every one until the search's
    // place: none lies before it.
    int64_t first = 0;
    std::vector<int64_t> before;
    QImage firstPicture;
    ASSERT_TRUE(WaitFor(
        [&] {
            const int64_t t = Render()->GetCurrentTime();
            if (t == 0 || Render()->GetPresentedCount() <= shownBefore)
                return false;
            if (first == 0) {
                first = t;
                firstPicture = m_dlg->GetViewFrame(0)->grab().toImage();
            }
            if (t < reached - 100)
                before.push_back(t - kClipStart);
            return t >= reached - 100;
        },
        30000))
        << "the search went on";
    EXPECT_GE(first, reached - 100) << "the search started again at " << first - kClipStart << " ms";
    EXPECT_TRUE(before.empty()) << "the first of " << before.size() << " pictures before the search's place: "
                                << before.front() << " ms";
    // The lens is covered from the search's place on: the view shows it.
    EXPECT_GT(ColourShare(firstPicture, qRgb(0, 0, 0), 24), 0.5) << "the view shows the covered lens";
    results->close();
    ASSERT_TRUE(WaitFor([&] { return m_dlg->GetIVSResultDlg() == nullptr; }));
}
