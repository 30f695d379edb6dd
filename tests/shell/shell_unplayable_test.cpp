// Files that cannot be played, added to a view beside recordings that can:
// the view plays on through the list, says which file could not be played
// and why, and when nothing is left its picture is gone and Play is unlit;
// the rows of those files stay greyed (as the list shows them, the first
// row's too, which a stopped player marks), their balloon says why, and no
// message box comes up for any of them.
#include "engine/render/kdosdwnd.h"
#include "engine/render/kdvideorender.h"
#include "recording/tavrincgi.h"
#include "selection/queryrunner.h"
#include "servers/videoserver.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/qtapp/grab.h"
#include "tests/support/simrecorder/simrecorder.h"

#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QPainter>

#include <random>

using namespace shelltest;

namespace {

const QColor kTextInk(192, 192, 192), kPlayingInk(159, 239, 66), kProblemInk(112, 112, 112);

class UnplayableFiles : public MainWindow
{
protected:
    void SetUp() override
    {
        MainWindow::SetUp();
        m_dir = MakeTempFolder("unplayable");
        ASSERT_FALSE(m_dir.empty());
        const int64_t t0 = 1236236889000;
        // A recording that plays (2 s), then a .kd3 cut in its middle, then
        // three files that are no recordings, each a minute after the other.
        const std::vector<std::string> good = WriteRecordings(m_dir, 1, 50, t0, 320, 240);
        ASSERT_EQ(good.size(), 1u);
        testrec::RecordingSpec spec;
        spec.codec = testrec::Codec::Mpeg4;
        spec.width = 320;
        spec.height = 240;
        spec.frames = 20;
        spec.startTime = t0 + 60000;
        testrec::Recording cut = testrec::MakeKd3(spec);
        cut.bytes.resize(static_cast<size_t>(cut.frames[12].offset) + 5);
        const std::string text = "A note, not a video.\n";
        std::vector<uint8_t> random(30000);
        std::mt19937 rng(36);
        for (uint8_t& b : random)
            b = static_cast<uint8_t>(rng());
        m_files = {good[0], Named(t0 + 60000, "kd3"), Named(t0 + 120000, "avi"), Named(t0 + 180000, "kd3"),
                   Named(t0 + 240000, "ikd")};
        ASSERT_TRUE(testrec::WriteFile(m_files[1], cut.bytes));
        ASSERT_TRUE(testrec::WriteFile(m_files[2], std::vector<uint8_t>(text.begin(), text.end())));
        ASSERT_TRUE(testrec::WriteFile(m_files[3], {}));
        ASSERT_TRUE(testrec::WriteFile(m_files[4], random));
        Load(0, m_files);
        // Every picture is shown, however late (the counts below hold on a
        // busy machine too).
        m_dlg->GetPlayer(0)->SetPlayMode(0);
        ASSERT_EQ(m_dlg->GetPlaylist(0)->GetItemCount(), 5);
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(m_dlg->GetPlayer(0)->GetFileName(i), m_files[static_cast<size_t>(i)]) << i;
    }
    void TearDown() override
    {
        MainWindow::TearDown();
        RemoveTestFolder(m_dir);
    }
    std::string Named(int64_t start, const char* ext) const
    {
        return m_dir + "/" + testrec::RecordingFileName(start, start + 60000, ext);
    }
    CKDVideoRender* Render() { return m_dlg->GetPlayer(0)->GetVideoRender(); }
    // The text the view's OSD shows after its time line.
    std::string OsdStateText()
    {
        CKDOSDWnd* osd = Render()->GetOSDWnd();
        return osd && osd->IsShown() ? osd->GetStateText() : std::string("(no OSD shown)");
    }
    // Pixels of the view's picture that are not black (-1: no picture window).
    int LitPixels()
    {
        QWidget* w = Render()->GetOutputWindow();
        if (!w || !w->isVisible())
            return -1;
        return ::LitPixels(*w);
    }
    static std::string Message(const std::string& path, const char* why)
    {
        return "Cannot play " + path.substr(path.rfind('/') + 1) + ": " + why;
    }
    // The end every run through this list comes to: nothing left to play.
    void ExpectNothingLeftToPlay()
    {
        EXPECT_EQ(OsdStateText(), Message(m_files[4], "not a recording"));
        EXPECT_EQ(LitPixels(), 0) << "no picture stays behind";
        CPlaybackListCtrl* list = m_dlg->GetPlaylist(0);
        list->clearSelection(); // the rows as drawn, none highlighted
        const char* why[5] = {"", "", "not a recording", "not a recording", "not a recording"};
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(m_files[static_cast<size_t>(i)]);
            const std::string problem = *why[i] ? Message(m_files[static_cast<size_t>(i)], why[i]) : "";
            EXPECT_EQ(list->Model()->GetProblem(i), problem);
            EXPECT_EQ(list->Model()->GetTipText(i),
                      m_files[static_cast<size_t>(i)] + (problem.empty() ? "" : "\n" + problem));
            // The recording keeps the playing mark of the stopped player.
            const QColor want = !problem.empty() ? kProblemInk : i == 0 ? kPlayingInk : kTextInk;
            EXPECT_EQ(RowInk(list, i), want) << RowInk(list, i).name().toStdString();
        }
        EXPECT_EQ(list->GetPlayingItem(), 0);
    }

    std::string m_dir;
    std::vector<std::string> m_files;
};

} // namespace

// Play: the recording and what the cut .kd3 holds are shown, then the three
// other files end within seconds.
TEST_F(UnplayableFiles, PlayGoesThroughTheListAndEndsWithoutAPicture)
{
    MessageBoxAnswer boxes(IDOK);
    Click(CMainDlg::IDC_PLAYPAUSE);
    ASSERT_TRUE(Checked(CMainDlg::IDC_PLAYPAUSE));
    ASSERT_TRUE(WaitFor([&] { return Render()->GetPresentedCount() > 3; }));
    ASSERT_TRUE(WaitFor([&] { return !Checked(CMainDlg::IDC_PLAYPAUSE); }, 15000)) << "Play stays lit";
    EXPECT_TRUE(m_dlg->GetPlayer(0)->IsStopped());
    // The 50 pictures of the recording and what the cut .kd3 has: 12 whole
    // frames, the pictures of its last group around the cut lost or not.
    EXPECT_GE(Render()->GetPresentedCount(), 50u + 8u);
    EXPECT_LE(Render()->GetPresentedCount(), 50u + 12u);
    WaitFor([] { return false; }, 100);
    ExpectNothingLeftToPlay();
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
}

// A double-click on the text file's row while the recording plays: the
// recording's picture goes, the files after it are tried and Play goes out.
TEST_F(UnplayableFiles, ADoubleClickOnAFileThatIsNoRecordingEndsWithinSeconds)
{
    MessageBoxAnswer boxes(IDOK);
    CPlaybackListCtrl* list = m_dlg->GetPlaylist(0);
    list->SelectRow(0);
    m_dlg->OnPlaylistDblClk(0);
    ASSERT_TRUE(WaitFor([&] { return Render()->GetPresentedCount() > 3 && LitPixels() > 0; }));
    ASSERT_TRUE(Checked(CMainDlg::IDC_PLAYPAUSE));

    list->SelectRow(2);
    m_dlg->OnPlaylistDblClk(0);
    EXPECT_TRUE(Checked(CMainDlg::IDC_PLAYPAUSE));
    ASSERT_TRUE(WaitFor([&] { return !Checked(CMainDlg::IDC_PLAYPAUSE); }, 10000)) << "Play stays lit";
    EXPECT_TRUE(m_dlg->GetPlayer(0)->IsStopped());
    WaitFor([] { return false; }, 100);
    EXPECT_EQ(list->Model()->GetProblem(1), "") << "not reached this time, never found wrong";
    EXPECT_EQ(list->Model()->GetProblem(2), Message(m_files[2], "not a recording"));
    ExpectNothingLeftToPlay();
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
}

// IVS Settings over a file that gives no picture says why and opens no
// settings: a text file, random bytes, a recording cut after its headers,
// FFmpeg's H.264 AVI, and the recording that plays removed from the disk.
TEST_F(UnplayableFiles, IVSSettingsSaysWhyAFileGivesNoPicture)
{
    testrec::RecordingSpec spec;
    spec.frames = 5;
    testrec::Recording headersOnly = testrec::MakeIkd(spec);
    headersOnly.bytes.resize(static_cast<size_t>(headersOnly.frames[0].offset) - 40);
    m_files.push_back(Named(1236236889000 + 300000, "ikd"));
    ASSERT_TRUE(testrec::WriteFile(m_files.back(), headersOnly.bytes));
    Load(0, {m_files.back()});
    const std::vector<uint8_t> h264 = testrec::FfmpegAvi("-c:v libx264", 320, 240, 10);
    ASSERT_FALSE(h264.empty()) << "the ffmpeg program is needed";
    m_files.push_back(Named(1236236889000 + 360000, "avi"));
    ASSERT_TRUE(testrec::WriteFile(m_files.back(), h264));
    Load(0, {m_files.back()});
    CPlaybackListCtrl* list = m_dlg->GetPlaylist(0);
    ASSERT_EQ(list->GetItemCount(), 7);
    bool shown = false;
    AnswerIVSSettings(m_dlg.get(), false, &shown);
    const struct {
        int row;
        const char* why;
    } cases[] = {
        {2, "the file is not a recording"},
        {4, "the file is not a recording"},
        {5, "the recording is damaged and gives no pictures"},
        {6, "its video is not one the player plays"},
        {0, "the file cannot be read"},
    };
    for (const auto& c : cases) {
        const std::string& path = m_files[static_cast<size_t>(c.row)];
        SCOPED_TRACE(path);
        if (c.row == 0) {
            ASSERT_TRUE(QFile::remove(QString::fromStdString(path)));
        }
        list->SelectRow(c.row);
        MessageBoxAnswer boxes(IDOK);
        Click(CMainDlg::IDC_IVSSETTINGS);
        EXPECT_FALSE(shown);
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], "The IVS settings need a picture of " + path.substr(path.rfind('/') + 1) +
                                      ", which could not be read: " + c.why + ".");
    }
    EXPECT_EQ(m_dlg->GetIVSFilter(), nullptr);
}

// Nothing in the list can be played, the first row (which the stopped player
// marks, so that Next goes on with the second) included: when the view has
// given them all up every row is greyed, none shows as playing.
TEST_F(UnplayableFiles, WithNothingPlayableEveryRowEndsGreyed)
{
    MessageBoxAnswer boxes(IDOK);
    const std::string text = "A note, not a video.\n";
    std::vector<std::string> notes;
    for (const char* name : {"x.avi", "x.ikd", "x.kd3"}) {
        notes.push_back(m_dir + "/" + name);
        ASSERT_TRUE(testrec::WriteFile(notes.back(), std::vector<uint8_t>(text.begin(), text.end())));
    }
    ASSERT_TRUE(m_dlg->ClearView(0));
    Load(0, notes);
    CPlaybackListCtrl* list = m_dlg->GetPlaylist(0);
    ASSERT_EQ(list->GetItemCount(), 3);
    Click(CMainDlg::IDC_PLAYPAUSE);
    ASSERT_TRUE(WaitFor([&] { return !Checked(CMainDlg::IDC_PLAYPAUSE); }, 10000)) << "Play stays lit";
    // The refresh after the end marks the first row; the reasons come from
    // the render's thread, which on a busy machine may still be at them
    // when the player has ended.
    ASSERT_TRUE(WaitFor([&] { return list->GetPlayingItem() == 0; }, 3000));
    ASSERT_TRUE(WaitFor(
        [&] {
            for (int i = 0; i < 3; ++i)
                if (list->Model()->GetProblem(i).empty())
                    return false;
            return true;
        },
        10000))
        << "every row was given up";
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(notes[static_cast<size_t>(i)]);
        EXPECT_EQ(list->Model()->GetProblem(i), Message(notes[static_cast<size_t>(i)], "not a recording"));
        EXPECT_EQ(RowInk(list, i), kProblemInk) << RowInk(list, i).name().toStdString();
    }
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
}

// A stream that gives no pictures, or an ordinary AVI whose video is none
// of the recorder's streams (FFmpeg's H.264 and XVID), first in the list, a
// recording after it: Play passes over the first, and once the recording
// plays the first row is greyed and its balloon says why, while the
// recording's row is the playing one.
TEST_F(MainWindow, AStreamThatGivesNoPicturesIsGreyedOnceTheFileAfterItPlays)
{
    const std::string dir = MakeTempFolder("undecodable");
    ASSERT_FALSE(dir.empty());
    const int64_t t0 = 1236236889000;
    testrec::RecordingSpec spec;
    spec.width = 320;
    spec.height = 240;
    spec.frames = CKDVideoRender::kGiveUpFrames + 20;
    spec.startTime = t0;
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* why;
    } cases[] = {
        {"a stream that gives no pictures", testrec::MakeUndecodableAvi(spec).bytes, "damaged, no pictures"},
        {"FFmpeg's H.264 AVI", testrec::FfmpegAvi("-c:v libx264", 320, 240, 50),
         "its video (H264) is not one the player plays"},
        {"FFmpeg's XVID AVI", testrec::FfmpegAvi("-c:v mpeg4 -vtag XVID", 320, 240, 50),
         "its video (XVID) is not one the player plays"},
    };
    const std::string first = dir + "/" + testrec::RecordingFileName(t0, t0 + 60000, "avi");
    const std::vector<std::string> good = WriteRecordings(dir, 1, 200, t0 + 60000, 320, 240);
    ASSERT_EQ(good.size(), 1u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.empty()) << "the ffmpeg program is needed";
        ASSERT_TRUE(m_dlg->ClearView(0));
        ASSERT_TRUE(testrec::WriteFile(first, c.bytes));
        Load(0, {first, good[0]});
        CKDPlayer* player = m_dlg->GetPlayer(0);
        CKDVideoRender* render = player->GetVideoRender();
        CPlaybackListCtrl* list = m_dlg->GetPlaylist(0);
        ASSERT_EQ(list->GetItemCount(), 2);

        MessageBoxAnswer boxes(IDOK);
        const uint64_t before = render->GetPresentedCount();
        Click(CMainDlg::IDC_PLAYPAUSE);
        ASSERT_TRUE(WaitFor([&] { return render->GetPresentedCount() > before + 3; })) << "the recording after it plays";
        EXPECT_EQ(render->GetPlayingFileName(), good[0]);
        const std::string why = "Cannot play " + first.substr(first.rfind('/') + 1) + ": " + c.why;
        ASSERT_TRUE(WaitFor([&] { return list->Model()->GetProblem(0) == why; })) << list->Model()->GetProblem(0);
        EXPECT_EQ(list->Model()->GetTipText(0), first + "\n" + why);
        EXPECT_EQ(list->Model()->GetProblem(1), "");
        list->clearSelection();  // the rows as drawn, none highlighted
        EXPECT_TRUE(WaitFor([&] { return RowInk(list, 0) == kProblemInk; }, 5000))
            << RowInk(list, 0).name().toStdString();
        EXPECT_TRUE(WaitFor([&] { return RowInk(list, 1) == kPlayingInk; }, 5000))
            << RowInk(list, 1).name().toStdString();
        EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
        Click(CMainDlg::IDC_STOP);
    }
    RemoveTestFolder(dir);
}

namespace {

// The pixels a text lights when drawn on one line, unbounded, in the font
// and ink given, on black.
int LitPixelsOfText(const QString& text, const QFont& font, const QColor& ink)
{
    const QFontMetrics fm(font);
    QImage img(fm.horizontalAdvance(text) + 8, fm.height() + 4, QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter painter(&img);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QPoint(4, 2 + fm.ascent()), text);
    painter.end();
    return LitPixels(img);
}

} // namespace

// The four views play a recorder's cameras, found as Play by time finds
// them; the recorder stops answering, and Next asks each view for its next
// file, whose open finds no answer. Each view names that file, where its play
// stopped, and the recorder as the search dialog names it, also once it has
// gone through the rest of its list (the files after it, told at once, grey
// their rows with the same reason in their balloons but leave the view as it
// is). In its quarter of the window the text breaks at the view's edge, so
// that all of it is drawn inside the view, not cut off.
TEST_F(MainWindow, AQuarterViewShowsWhyARecordersFileCannotBePlayedWhole)
{
    const std::string dir = MakeTempFolder("noanswer");
    ASSERT_FALSE(dir.empty());
    // Each camera's recordings of the day: four files of ten minutes from
    // 09:00; the first holds 30 s of pictures (it plays when the recorder
    // stops answering), the others are never read.
    const SYSTEMTIME day{2026, 12, 2, 15, 0, 0, 0, 0};
    const int64_t nine = SystemTimeToKDTime(&day) + 9 * 3600000LL;
    testrec::RecordingSpec spec;
    spec.startTime = nine;
    spec.frames = 750;
    const std::vector<uint8_t> playing = testrec::MakeIkd(spec).bytes;
    spec.frames = 5;
    const std::vector<uint8_t> rest = testrec::MakeIkd(spec).bytes;
    // Named as the recorder names them (2026-12-15_09-00-00_09-10-00.ikd).
    std::vector<std::string> names;
    for (int k = 0; k < 4; ++k) {
        char name[64];
        std::snprintf(name, sizeof name, "2026-12-15_09-%02d-00_09-%02d-00.ikd", 10 * k, 10 * (k + 1));
        names.push_back(name);
    }
    for (int c = 1; c <= 4; ++c) {
        const std::string folder = dir + "/record_nvr/channel" + std::to_string(c) + "/2026-12-15/";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
        for (int k = 0; k < 4; ++k)
            ASSERT_TRUE(testrec::WriteFile(folder + names[size_t(k)], k == 0 ? playing : rest));
    }
    simrecorder::Config cfg;
    cfg.root = dir;
    simrecorder::SimRecorder sim(cfg);
    ASSERT_TRUE(sim.Start()) << sim.Error();
    // The recorder as the program knows it after a login: its name from the
    // recorder itself.
    std::unique_ptr<CVideoServer> server(CreateVideoServer(SERVER_KIND_RECORDER, 4));
    ASSERT_NE(server, nullptr);
    server->SetAddress("", "127.0.0.1", sim.Port(), cfg.user.c_str(), cfg.password.c_str());
    bool changed = false;
    ASSERT_TRUE(server->QueryServerNameAndVersion(&changed));
    const std::string recorder = ServerLabel(server.get());
    ASSERT_EQ(recorder, cfg.serverName + " [127.0.0.1]");

    Click(CMainDlg::IDC_QUADVIEWS);
    ASSERT_TRUE(Checked(CMainDlg::IDC_QUADVIEWS));
    Click(CMainDlg::IDC_CONTROLALL);
    const SYSTEMTIME from{2026, 12, 2, 15, 8, 0, 0, 0}, to{2026, 12, 2, 15, 16, 0, 0, 0};
    for (int v = 0; v < 4; ++v) {
        ASSERT_TRUE(QueryPlaybackFiles(server.get(), m_dlg->GetPlayer(v), unsigned(v), &from, &to,
                                       TN_RECORDING_REGULAR, m_dlg.get()));
        ASSERT_EQ(m_dlg->GetPlayer(v)->GetFileCount(), 4) << "view " << v;
        m_dlg->FillPlaylist(v);
    }
    m_dlg->ShowControls();
    m_dlg->HighlightPlayingFiles();
    MessageBoxAnswer boxes(IDOK);
    Click(CMainDlg::IDC_PLAYPAUSE);
    for (int v = 0; v < 4; ++v) {
        CKDVideoRender* render = m_dlg->GetPlayer(v)->GetVideoRender();
        ASSERT_TRUE(WaitFor([&] { return render->GetPresentedCount() > 3; }, 20000)) << "view " << v << " plays";
        ASSERT_TRUE(WaitFor([&] { return m_dlg->GetPlaylist(v)->GetPlayingItem() == 0; }, 5000)) << "view " << v;
    }

    // The recorder stops answering; the client gives up after a second.
    simrecorder::Faults frozen;
    frozen.holdEveryRequest = true;
    frozen.holdLimitMs = 120000;
    sim.SetFaults(frozen);
    const unsigned savedBudget = CTavrinCgi::GetBudgetMs();
    CTavrinCgi::SetBudgetMs(1000);
    Click(CMainDlg::IDC_NEXT);

    auto told = [&](int k) { return "Cannot play " + names[size_t(k)] + ": " + recorder + " does not answer"; };
    for (int v = 0; v < 4; ++v) {
        SCOPED_TRACE("view " + std::to_string(v));
        CKDPlayer* p = m_dlg->GetPlayer(v);
        CKDOSDWnd* osd = p->GetVideoRender()->GetOSDWnd();
        ASSERT_NE(osd, nullptr);
        EXPECT_TRUE(WaitFor([&] { return osd->GetStateText() == told(1); }, 60000)) << osd->GetStateText();
        // The files after it are told at once; the view ends its list and
        // still names the file where it stopped.
        EXPECT_TRUE(WaitFor([&] { return p->IsStopped(); }, 10000));
        EXPECT_EQ(osd->GetStateText(), told(1));
        CPlaybackListCtrl* list = m_dlg->GetPlaylist(v);
        EXPECT_TRUE(WaitFor([&] { return list->Model()->GetProblem(3) == told(3); }, 10000))
            << list->Model()->GetProblem(3);
        list->clearSelection();  // the rows as drawn, none highlighted
        for (int k = 1; k < 4; ++k) {
            EXPECT_EQ(p->GetFileProblem(k), uint32_t(FILE_PROBLEM_NO_ANSWER)) << k;
            EXPECT_EQ(list->Model()->GetProblem(k), told(k));
            EXPECT_EQ(list->Model()->GetTipText(k), std::string(p->GetFileName(k)) + "\n" + told(k));
            EXPECT_EQ(RowInk(list, k), kProblemInk) << k << " " << RowInk(list, k).name().toStdString();
        }
    }

    // Each view is narrower than the line.
    for (int v = 0; v < 4; ++v) {
        SCOPED_TRACE("view " + std::to_string(v));
        CKDVideoRender* render = m_dlg->GetPlayer(v)->GetVideoRender();
        CKDOSDWnd* osd = render->GetOSDWnd();
        QWidget* view = render->GetViewWindow();
        ASSERT_NE(view, nullptr);
        const QString text = QString::fromStdString(told(1));
        ASSERT_LT(view->width(), QFontMetrics(osd->font()).horizontalAdvance(text)) << "the view is a quarter";
        // Its lines, each within the view, the reason whole on the last.
        ASSERT_TRUE(
            WaitFor([&] { return osd->GetDrawnLines().size() > 1 && osd->height() > CKDOSDWnd::kHeight; }, 5000));
        const QStringList lines = osd->GetDrawnLines();
        EXPECT_EQ(lines.join(' '), text) << "broken between words, none cut";
        for (const QString& line : lines)
            EXPECT_LE(QFontMetrics(osd->font()).horizontalAdvance(line), view->width()) << line.toStdString();
        const QRect strip = osd->geometry();
        EXPECT_GE(strip.height(), int(lines.size()) * CKDOSDWnd::kHeight);
        EXPECT_LE(strip.right(), view->width() - 1);
        EXPECT_LE(strip.bottom(), view->height() - 1);

        // As drawn: the view's grab lights about as many pixels in the strip
        // as the whole line does, drawn alone without bounds (a line cut at
        // the view's edge lights a good part fewer). The picture below is
        // black.
        const QImage grab = view->grab().toImage();
        int iconPixels = 0;
        for (int i = 0; i < osd->GetIconCount(); ++i)
            if (osd->IsIconVisible(i))
                iconPixels += LitPixels(grab.copy(osd->GetIconRect(i).translated(strip.topLeft())));
        const int drawn = LitPixels(grab.copy(strip)) - iconPixels;
        const QColor ink(int(osd->GetTextColor() & 0xFF), int((osd->GetTextColor() >> 8) & 0xFF),
                         int((osd->GetTextColor() >> 16) & 0xFF));
        const int whole = LitPixelsOfText(text, osd->font(), ink);
        std::printf("view %d: %dx%d, %d lines, lit %d of %d\n", v + 1, view->width(), view->height(),
                    int(lines.size()), drawn, whole);
        EXPECT_GE(drawn, whole * 95 / 100);
        EXPECT_LE(drawn, whole * 105 / 100);
    }
    // Nothing is left to play: Play goes out, the views keep their text.
    EXPECT_TRUE(WaitFor([&] { return !Checked(CMainDlg::IDC_PLAYPAUSE); }, 5000)) << "Play stays lit";
    for (int v = 0; v < 4; ++v)
        EXPECT_EQ(m_dlg->GetPlayer(v)->GetVideoRender()->GetOSDWnd()->GetStateText(), told(1)) << "view " << v;
    ShapedScreenshot(m_dlg.get(), "program-quad-no-answer.png");
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();

    Click(CMainDlg::IDC_STOP);
    CTavrinCgi::SetBudgetMs(savedBudget);
    sim.SetFaults({});
    RemoveTestFolder(dir);
}
