// End to end: the main window logs in to the simulated recorder at start-up,
// then Play by time over its HTTP interface, four channels in MJPEG, MPEG-4
// and H.264. The search dialog is answered through its seam; the login, the
// query, the recorder's protocol, the players and the renders are the real
// ones. Each view's last picture is compared with FFmpeg's decode of its own
// channel; Snapshot and Convert write files that FFmpeg reads back and that
// pass the watermark check.
#include "engine/render/kdvideorender.h"
#include "ivs/ivsfilter.h"
#include "platform/settings/settings.h"
#include "recording/kdsharestream.h"
#include "selection/selectiondlg.h"
#include "selection/serverlistdlg.h"
#include "selection/serversettingsdlg.h"
#include "servers/tavrin11.h"
#include "shell/playbackslider.h"
#include "shell/shellseams.h"
#include "tests/engine/player/refdecode.h"
#include "tests/ivs/ivs_ui_support.h"
#include "tests/recording/network/peerfixture.h"
#include "tests/selection/dialogscript.h"
#include "tests/support/peers/smbd.h"
#include "tests/support/peers/vsftpd.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/ivs/ivsclips.h"
#include "tests/support/rectree/recorderday.h"
#include "tests/support/simrecorder/simrecorder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <cmath>
#include <cstdlib>

using namespace shelltest;
using namespace recday;

namespace {

struct ChannelCodec {
    const char* ext;
    testrec::Codec codec;
    const char* fourcc;
    AVCodecID id;
};
const ChannelCodec kChannels[4] = {
    {"ikd", testrec::Codec::Mjpeg, nullptr, AV_CODEC_ID_MJPEG},
    {"kd3", testrec::Codec::Mpeg4, nullptr, AV_CODEC_ID_MPEG4},
    {"avi", testrec::Codec::H264, "Z264", AV_CODEC_ID_H264},
    {"kd3", testrec::Codec::Mpeg4, nullptr, AV_CODEC_ID_MPEG4},
};

// How the window reaches the recorder's files: over its HTTP interface, its
// shares (smbd) or FTP (vsftpd).
enum class Access { Http, Share, Ftp };

class EndToEnd : public MainWindow
{
protected:
    void SetUp() override
    {
        MainWindow::SetUp();
        // Readable by the servers started under accounts of their own.
        m_root = peers::MakeTempDir("e2e");
        m_empty = peers::MakeTempDir("e2e-empty");
        ASSERT_FALSE(m_root.empty());
        ASSERT_FALSE(m_empty.empty());
        OpenParents(m_root);
        std::vector<rectree::TreeFile> files;
        if (m_bIVSClip) {
            // Camera 1 alone: a lens covered from its 21st picture on.
            rectree::TreeFile f;
            f.ext = "avi";
            m_clip = ivsclip::MakeClip(ivsclip::Scenario::Cover80, 352, 240, 80, 100, 20);
            f.spec = ivsclip::MjpegSpec(m_clip, kTen);
            files.push_back(f);
        }
        // Two files a channel, ten seconds apart.
        for (int ch = 0; ch < 4 && !m_bIVSClip; ++ch)
            for (int k = 0; k < 2; ++k) {
                rectree::TreeFile f = DayFile(kChannels[ch].ext, kChannels[ch].codec, kChannels[ch].fourcc,
                                              kTen + k * 10000, m_width, m_height, m_frames);
                f.channel = ch + 1;
                f.spec.title = "Camera " + std::to_string(ch + 1);
                files.push_back(f);
            }
        ASSERT_TRUE(rectree::WriteRecorderTree(m_root, files, &m_written));
    }
    void TearDown() override
    {
        SetSearchDialog(nullptr);
        // The window and its players go before the servers they read from.
        MainWindow::TearDown();
        if (m_smbd) {
            DisconnectAllShares(nullptr);
            SetSharePort(445);
        }
        m_smbd.reset();
        m_ftpd.reset();
        RemoveTestFolder(m_root);
        RemoveTestFolder(m_empty);
    }
    // The recorder's configuration for an access path; the share and FTP
    // servers are started over the tree, and the recorder's own HTTP
    // interface then serves an empty folder.
    simrecorder::Config RecorderFor(Access access)
    {
        simrecorder::Config cfg;
        cfg.root = m_root;
        cfg.user = "admin";
        cfg.password = kPassword;
        m_access = access;
        if (access == Access::Share) {
            m_smbd = std::make_unique<peers::Smbd>();
            EXPECT_TRUE(m_smbd->Start({{"record_nvr", m_root + "/record_nvr"},
                                       {"record_nvr_alarm", m_root + "/record_nvr_alarm"}},
                                      kPassword))
                << "smbd: " << m_smbd->Error();
            SetSharePort(m_smbd->Port());
            cfg.user = m_smbd->User();
            cfg.root = m_empty;
        } else if (access == Access::Ftp) {
            m_ftpd = std::make_unique<peers::Vsftpd>();
            EXPECT_TRUE(m_ftpd->Start(m_root)) << "vsftpd: " << m_ftpd->Error();
            // The recorder's account is also the FTP login: vsftpd takes
            // any password for its anonymous user.
            cfg.user = "anonymous";
            cfg.root = m_empty;
        }
        return cfg;
    }
    // The written entry of a channel's k-th file.
    const rectree::TreeEntry& Entry(int ch, int k) const { return m_written[size_t(ch * 2 + k)]; }

    // Starts the recorder, puts it into the window's list and answers the
    // search dialog with four cameras and [from, to].
    void SearchFourCameras(simrecorder::SimRecorder& sim, const simrecorder::Config& cfg, SYSTEMTIME from,
                           SYSTEMTIME to)
    {
        Search(sim, cfg, from, to, {{"127.0.0.1", 0}, {"127.0.0.1", 1}, {"127.0.0.1", 2}, {"127.0.0.1", 3}});
    }
    // The same with the cameras given; more than one is a quad search.
    void Search(simrecorder::SimRecorder& sim, const simrecorder::Config& cfg, SYSTEMTIME from, SYSTEMTIME to,
                const std::vector<CSelectedCamera>& cameras)
    {
        ASSERT_TRUE(sim.Start()) << sim.Error();
        // A window that logs in at start-up, as the program's does when its
        // login is given: the wait dialog runs while the login thread works.
        m_dlg.reset();
        m_dlg = std::make_unique<CMainDlg>();
        m_dlg->SetStartupLogin("nvr", "127.0.0.1", sim.Port(), cfg.user, cfg.password);
        ASSERT_TRUE(m_dlg->Create());
        ASSERT_TRUE(WaitFor([&] { return !m_dlg->IsTimerRunning(CMainDlg::TIMER_LOGIN); }, 20000));
        ASSERT_EQ(m_dlg->GetServerArray().size(), 1u) << "the login failed";
        EXPECT_GT(sim.Count("get_init_info.cgi"), 0) << "the recorder saw the login";
        auto* server = dynamic_cast<CTavrin11*>(m_dlg->GetServerArray()[0]);
        ASSERT_NE(server, nullptr) << "the login identified a recorder";
        switch (m_access) {
        case Access::Http:
            server->SetAccessMode(1);
            break;
        case Access::Share:
            server->SetAccessMode(3);
            break;
        case Access::Ftp:
            server->SetAccessMode(2);
            server->m_nFtpPort = m_ftpd->Port();
            break;
        }
        m_server = server;
        SetSearchDialog([from, to, cameras](QWidget*, std::vector<CVideoServer*>& servers, SearchChoice& c) {
            c.info.m_bQuadSearch = cameras.size() > 1 ? 1 : 0;
            c.info.m_stStart = from;
            c.info.m_stEnd = to;
            c.server = servers[0];
            c.cameras = cameras;
            return IDOK;
        });
        Click(CMainDlg::IDC_PLAYBYTIME);
    }

    Access m_access = Access::Http;
    bool m_bIVSClip = false; // the tree holds camera 1's IVS clip alone
    ivsclip::Clip m_clip;
    std::unique_ptr<peers::Smbd> m_smbd;
    std::unique_ptr<peers::Vsftpd> m_ftpd;
    CTavrin11* m_server = nullptr; // the window's, after the login
    int m_frames = kFrames;
    int m_width = kW;
    int m_height = kH;
    std::string m_root, m_empty;
    std::vector<rectree::TreeEntry> m_written;
};

// Files of 10 s, so that the views are still playing when the slider is used.
class EndToEndLong : public EndToEnd
{
protected:
    EndToEndLong() { m_frames = 250; }
};

// Files of 10 s at 320 x 240, large enough for the watermark.
class EndToEndExport : public EndToEnd
{
protected:
    EndToEndExport()
    {
        m_frames = 250;
        m_width = 320;
        m_height = 240;
    }
};

struct AccessCase {
    const char* name;
    Access access;
};

void PrintTo(const AccessCase& c, std::ostream* os)
{
    *os << c.name;
}

class EndToEndAccess : public EndToEnd, public ::testing::WithParamInterface<AccessCase>
{
};

} // namespace

TEST_P(EndToEndAccess, FourCamerasPlayTheirChannels)
{
    const simrecorder::Config cfg = RecorderFor(GetParam().access);
    ASSERT_FALSE(HasFailure());
    simrecorder::SimRecorder sim(cfg);
    MessageBoxAnswer boxes(IDNO);
    SearchFourCameras(sim, cfg, At(9, 59), At(10, 5));
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts[0];
    if (GetParam().access == Access::Http) {
        EXPECT_GT(sim.Count("rec_file.cgi"), 0) << "the files were listed by the recorder";
    }
    for (int ch = 0; ch < 4; ++ch) {
        CKDPlayer* p = m_dlg->GetPlayer(ch);
        ASSERT_EQ(p->GetFileCount(), 2) << "channel " << ch;
        EXPECT_EQ(m_dlg->GetPlaylist(ch)->GetItemCount(), 2);
        for (int k = 0; k < 2; ++k) {
            const std::string name = p->GetFileName(k);
            const std::string want = Entry(ch, k).relPath.substr(Entry(ch, k).relPath.rfind('/') + 1);
            EXPECT_NE(name.find("channel" + std::to_string(ch + 1)), std::string::npos) << name;
            EXPECT_NE(name.find(want), std::string::npos) << name << " is not " << want;
        }
    }
    EXPECT_TRUE(m_dlg->IsControlAll());
    EXPECT_EQ(m_dlg->GetLayout(), 1);

    // Play with Control All: every view plays its channel to the end.
    for (int ch = 0; ch < 4; ++ch)
        m_dlg->GetPlayer(ch)->GetVideoRender()->SetFastMode(true);
    Click(CMainDlg::IDC_PLAYPAUSE);
    ASSERT_TRUE(WaitFor(
        [&] {
            for (int ch = 0; ch < 4; ++ch)
                if (!m_dlg->GetPlayer(ch)->IsStopped())
                    return false;
            return true;
        },
        60000));
    const char* access[] = {"http", "share", "ftp"};
    EXPECT_EQ(m_server->LastAccess(), access[int(GetParam().access)]);
    if (GetParam().access == Access::Http) {
        EXPECT_GT(sim.FileBytesSent(), 0u) << "the pictures came over the recorder's HTTP interface";
    } else {
        EXPECT_EQ(sim.FileBytesSent(), 0u) << "the recorder's HTTP interface served no file";
    }
    if (GetParam().access == Access::Http)
        ShapedScreenshot(m_dlg.get(), "program-recorder-quad.png");
    for (int ch = 0; ch < 4; ++ch) {
        SCOPED_TRACE("channel " + std::to_string(ch + 1));
        CKDPlayer* p = m_dlg->GetPlayer(ch);
        EXPECT_EQ(p->GetVideoRender()->GetPresentedCount(), uint64_t(2 * kFrames));
        SNAPSHOT_INFO info;
        ASSERT_TRUE(p->Snapshot(&info));
        std::unique_ptr<uint8_t[]> owned(info.pImage);
        ASSERT_EQ(info.nWidth, kW);
        ASSERT_EQ(info.nHeight, kH);
        const auto reference = playertest::ReferenceLuma(kChannels[ch].id, Entry(ch, 1).pictures);
        ASSERT_EQ(reference.size(), size_t(kFrames));
        const auto shown = playertest::LumaOfSnapshot(info, kChannels[ch].id == AV_CODEC_ID_MJPEG);
        const double psnr = playertest::LumaPSNR(shown, reference.back());
        EXPECT_GT(psnr, 37.0);
        EXPECT_LT(playertest::LumaPSNR(shown, reference[kFrames - 4]), psnr) << "an earlier picture scores lower";
    }
}

TEST_F(EndToEndLong, SliderSeeksAllFourAndFramesStep)
{
    const simrecorder::Config cfg = RecorderFor(Access::Http);
    simrecorder::SimRecorder sim(cfg);
    MessageBoxAnswer boxes(IDNO);
    // 10:00:00 to 10:00:24: the slider's middle, 10:00:12, lies in the second files.
    SearchFourCameras(sim, cfg, SYSTEMTIME{2009, 5, 0, 1, 10, 0, 0, 0}, SYSTEMTIME{2009, 5, 0, 1, 10, 0, 24, 0});
    ASSERT_TRUE(boxes.texts.empty()) << boxes.texts[0];
    Click(CMainDlg::IDC_PLAYPAUSE);
    auto all = [&](const std::function<bool(CKDPlayer*)>& f) {
        for (int ch = 0; ch < 4; ++ch)
            if (!f(m_dlg->GetPlayer(ch)))
                return false;
        return true;
    };
    ASSERT_TRUE(WaitFor([&] { return all([](CKDPlayer* p) { return p->GetVideoRender()->GetPresentedCount() > 3; }); },
                        30000));
    CPlaybackSlider* slider = m_dlg->GetSeekSlider();
    ASSERT_TRUE(m_dlg->IsSeekAll());
    QTest::mouseClick(slider, Qt::LeftButton, {}, slider->rect().center());
    const int64_t middle = kTen + 12000;
    EXPECT_TRUE(WaitFor(
        [&] {
            return all([&](CKDPlayer* p) {
                const int64_t t = p->GetVideoRender()->GetCurrentTime();
                return t >= middle - 1000 && t <= middle + 1500;
            });
        },
        30000))
        << "every view goes to the middle";
    // Pause, then one frame forward and one back on the active view.
    Click(CMainDlg::IDC_PLAYPAUSE);
    ASSERT_TRUE(WaitFor([&] { return m_dlg->GetActivePlayer()->IsPaused(); }));
    CKDVideoRender* r = m_dlg->GetActivePlayer()->GetVideoRender();
    ASSERT_TRUE(WaitFor([&] { return r->GetCurrentTime() != 0; }));
    QApplication::processEvents();
    const int64_t t0 = r->GetCurrentTime();
    Click(CMainDlg::IDC_NEXTFRAME);
    EXPECT_TRUE(WaitFor([&] { return r->GetCurrentTime() == t0 + 40; })) << r->GetCurrentTime() - t0;
    Click(CMainDlg::IDC_PREVFRAME);
    EXPECT_TRUE(WaitFor([&] { return r->GetCurrentTime() == t0; })) << r->GetCurrentTime() - t0;
}

// The views hold a recorder's files found on its shares; the operator opens
// Play by time again, changes that recorder's password through Edit, Modify,
// OK, OK (the list replaces the server's object and deletes the old one),
// and cancels the search. Play then plays every view's files to their end:
// no view reads through a location of the object that went.
TEST_F(EndToEnd, TheViewsStillPlayAfterEditReplacedTheirServer)
{
    // A store of the test's own: the dialogs save the list and the choices.
    const std::string store = peers::MakeTempDir("e2e-store");
    ASSERT_FALSE(store.empty());
    const char* oldStore = std::getenv("NORVALE_SETTINGS_DIR");
    const std::string keptStore = oldStore != nullptr ? oldStore : "";
    ::setenv("NORVALE_SETTINGS_DIR", store.c_str(), 1);
    Settings::ResetStores();
    struct Restore {
        std::string dir, kept;
        ~Restore()
        {
            if (kept.empty())
                ::unsetenv("NORVALE_SETTINGS_DIR");
            else
                ::setenv("NORVALE_SETTINGS_DIR", kept.c_str(), 1);
            Settings::ResetStores();
            RemoveTestFolder(dir);
        }
    } restore{store, keptStore};

    simrecorder::Config cfg = RecorderFor(Access::Share);
    ASSERT_FALSE(HasFailure());
    simrecorder::SimRecorder sim(cfg);
    MessageBoxAnswer boxes(IDNO);
    SearchFourCameras(sim, cfg, At(9, 59), At(10, 5));
    ASSERT_TRUE(boxes.texts.empty()) << boxes.texts[0];
    for (int ch = 0; ch < 4; ++ch)
        ASSERT_EQ(m_dlg->GetPlayer(ch)->GetFileCount(), 2) << "channel " << ch;
    CVideoServer* const old = m_dlg->GetServerArray()[0];

    // The search dialog of the program, driven by clicks.
    SetSearchDialog([](QWidget* parent, std::vector<CVideoServer*>& servers, SearchChoice& choice) {
        CSelectionDlg dlg(parent, &servers);
        dlg.m_selInfo = choice.info;
        return dlg.DoModal();
    });
    auto active = [] { return QApplication::activeModalWidget(); };
    auto search = [&] { return active() ? qobject_cast<CSelectionDlg*>(active()) : nullptr; };
    auto list = [&] { return active() ? qobject_cast<CAddDelVideoServerDlg*>(active()) : nullptr; };
    auto settings = [&] { return active() ? qobject_cast<CServerSettingsDlg*>(active()) : nullptr; };
    bool edited = false;
    DialogScript script;
    script
        .When([&] { return search() != nullptr && search()->IsInModalLoop() && RunningWaitDialog() == nullptr; },
              [&] {
                  sim.SetLogin(cfg.user, "changed");
                  search()->GetDlgItemAs<QPushButton>(CSelectionDlg::IDC_EDIT)->click();
              })
        .When([&] { return list() != nullptr && list()->IsInModalLoop(); },
              [&] {
                  auto* rows = list()->GetDlgItemAs<QTreeWidget>(CAddDelVideoServerDlg::IDC_LIST);
                  rows->setCurrentItem(rows->topLevelItem(0));
                  list()->GetDlgItemAs<QPushButton>(CAddDelVideoServerDlg::IDC_MODIFY)->click();
              })
        .When([&] { return settings() != nullptr && settings()->IsInModalLoop(); },
              [&] {
                  settings()->GetDlgItemAs<QLineEdit>(CServerSettingsDlg::IDC_PASSWORD)->setText("changed");
                  settings()->GetDlgItemAs<QPushButton>(IDOK)->setFocus();
                  settings()->GetDlgItemAs<QPushButton>(IDOK)->click();
              })
        .When([&] { return list() != nullptr && m_dlg->GetServerArray()[0] != old && RunningWaitDialog() == nullptr; },
              [&] { list()->GetDlgItemAs<QPushButton>(IDOK)->click(); })
        .When([&] { return search() != nullptr && list() == nullptr && RunningWaitDialog() == nullptr; },
              [&] {
                  edited = true;
                  search()->GetDlgItemAs<QPushButton>(CSelectionDlg::IDC_CANCEL)->click();
              });
    Click(CMainDlg::IDC_PLAYBYTIME);
    ASSERT_TRUE(edited) << script.StepsRun();
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts[0];
    ASSERT_NE(m_dlg->GetServerArray()[0], old);
    EXPECT_EQ(m_dlg->GetServerArray()[0]->GetPassword(), "changed");

    for (int ch = 0; ch < 4; ++ch) {
        ASSERT_EQ(m_dlg->GetPlayer(ch)->GetFileCount(), 2) << "channel " << ch;
        m_dlg->GetPlayer(ch)->GetVideoRender()->SetFastMode(true);
    }
    Click(CMainDlg::IDC_PLAYPAUSE);
    ASSERT_TRUE(WaitFor(
        [&] {
            for (int ch = 0; ch < 4; ++ch)
                if (!m_dlg->GetPlayer(ch)->IsStopped())
                    return false;
            return true;
        },
        60000));
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_EQ(m_dlg->GetPlayer(ch)->GetVideoRender()->GetPresentedCount(), uint64_t(2 * kFrames))
            << "channel " << ch;
}

INSTANTIATE_TEST_SUITE_P(Shell, EndToEndAccess,
                         ::testing::Values(AccessCase{"http", Access::Http}, AccessCase{"share", Access::Share},
                                           AccessCase{"ftp", Access::Ftp}),
                         [](const ::testing::TestParamInfo<AccessCase>& i) { return std::string(i.param.name); });

// IVS over a recorder's files, as a user runs it: Play by time for camera 1,
// whose only file has the lens covered from its 21st picture (100 ms apart),
// IVS Settings over that file's first picture, a search for occlusion, the
// event played from the results by a double-click.
namespace {

class EndToEndIVS : public EndToEnd, public ::testing::WithParamInterface<AccessCase>
{
protected:
    EndToEndIVS() { m_bIVSClip = true; }
    void TearDown() override
    {
        EndToEnd::TearDown();
        m_sim.reset();
    }
    // The recorder over the access path of the case, and Play by time for
    // camera 1 alone: the active view holds its file.
    void SearchCameraOne()
    {
        m_cfg = RecorderFor(GetParam().access);
        ASSERT_FALSE(HasFailure());
        m_sim = std::make_unique<simrecorder::SimRecorder>(m_cfg);
        MessageBoxAnswer boxes(IDNO);
        Search(*m_sim, m_cfg, At(9, 59), At(10, 5), {{"127.0.0.1", 0}});
        ASSERT_TRUE(boxes.texts.empty()) << boxes.texts[0];
        ASSERT_EQ(Player()->GetFileCount(), 1);
        ASSERT_EQ(m_dlg->GetActivePlayer(), Player());
    }
    CKDPlayer* Player() { return m_dlg->GetPlayer(0); }
    CKDVideoRender* Render() { return Player()->GetVideoRender(); }
    std::string FileName() const { return m_written[0].relPath.substr(m_written[0].relPath.rfind('/') + 1); }

    simrecorder::Config m_cfg;
    std::unique_ptr<simrecorder::SimRecorder> m_sim;
};

// How closely the shown picture follows the clip's picture: the correlation
// of their mean green levels over a grid of 16 x 12 cells (a tint, a
// brightness change or another scaling keeps it near 1, an empty or other
// picture does not). A border of 4 pixels of the shown picture (the frame
// of a selection rectangle) is left out.
double Correlation(const QImage& shown, const ivsclip::Clip& clip, int frame)
{
    constexpr int kCols = 16, kRows = 12, kBorder = 4;
    const std::vector<uint8_t>& bgr = clip.frames[size_t(frame)];
    const int w = shown.width() - 2 * kBorder, h = shown.height() - 2 * kBorder;
    std::vector<double> a(kCols * kRows, 0.0), b(kCols * kRows, 0.0);
    std::vector<int> na(kCols * kRows, 0), nb(kCols * kRows, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t cell = size_t(y * kRows / h * kCols + x * kCols / w);
            a[cell] += qGreen(shown.pixel(x + kBorder, y + kBorder));
            ++na[cell];
        }
    for (int y = 0; y < clip.height; ++y)
        for (int x = 0; x < clip.width; ++x) {
            const size_t cell = size_t(y * kRows / clip.height * kCols + x * kCols / clip.width);
            b[cell] += bgr[size_t(y * clip.stride + x * 3 + 1)];
            ++nb[cell];
        }
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    const int n = kCols * kRows;
    for (int i = 0; i < n; ++i) {
        const double va = a[size_t(i)] / std::max(na[size_t(i)], 1), vb = b[size_t(i)] / std::max(nb[size_t(i)], 1);
        sa += va, sb += vb, saa += va * va, sbb += vb * vb, sab += va * vb;
    }
    const double da = saa - sa * sa / n, db = sbb - sb * sb / n;
    return da <= 0 || db <= 0 ? 0.0 : (sab - sa * sb / n) / std::sqrt(da * db);
}

// Mean green level of the columns [x0, x1) of a picture, as fractions of
// its width.
double MeanGreen(const QImage& img, double x0, double x1)
{
    double sum = 0;
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = int(x0 * img.width()); x < int(x1 * img.width()); ++x, ++n)
            sum += qGreen(img.pixel(x, y));
    return n != 0 ? sum / n : -1;
}

} // namespace

TEST_P(EndToEndIVS, SettingsRunAndAnEventPlayedOverTheRecordersFiles)
{
    SearchCameraOne();
    ASSERT_FALSE(HasFailure());

    // IVA Settings opens over the file's first picture, as the user sees it.
    MessageBoxAnswer boxes(IDOK);
    bool shown = false;
    double preview = 0;
    AnswerIVSSettings(m_dlg.get(), false, &shown, [&](CIVASettingsDlg* d) {
        preview = Correlation(d->AreaWnd()->grab().toImage(), m_clip, 0);
    });
    Click(CMainDlg::IDC_IVSSETTINGS);
    ASSERT_TRUE(shown) << (boxes.texts.empty() ? "nothing said" : boxes.texts[0]);
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts[0];
    EXPECT_GT(preview, 0.85) << "the preview shows the recording's picture";

    // The run finds the covered lens.
    ASSERT_TRUE(WaitFor([&] { return m_dlg->GetIVSResultDlg() != nullptr; }));
    CIVSResultDlg* results = m_dlg->GetIVSResultDlg();
    CIVSFilter* filter = m_dlg->GetIVSFilter();
    ASSERT_NE(filter, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Player()->IsStopped(); }, 60000));
    ASSERT_GE(filter->GetResultCount(), 1);
    int64_t first = 0;
    filter->GetTimeRange(&first, nullptr);
    EXPECT_EQ(first, kTen);
    EXPECT_NEAR(double(filter->GetResultStart(0) - first), 2100.0, 100.0);
    EXPECT_EQ(filter->GetResultKind(0) & 0x10, 0x10);
    ASSERT_TRUE(WaitFor([&] { return results->List()->topLevelItemCount() >= 1; }));
    EXPECT_NE(results->List()->topLevelItem(0)->text(2).toStdString().find("Occlusion"), std::string::npos);

    // The search has ended (Pause grey): a double-click plays the event (a
    // click first, as a user's double-click begins).
    ASSERT_TRUE(WaitFor([&] { return !results->PauseButton()->isEnabled(); }, 3000));
    QTreeWidget* list = results->List();
    list->topLevelItem(0)->setSelected(true);
    int64_t evStart = 0, evEnd = 0;
    ASSERT_TRUE(results->GetSelectedEventTime(&evStart, &evEnd));
    const QRect row = list->visualItemRect(list->topLevelItem(0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
    ASSERT_TRUE(WaitFor([&] {
        int64_t s = 0, e = 0;
        Player()->GetPlayRange(&s, &e);
        return s == evStart && e == evEnd && Player()->IsPlaying();
    }));
    // The view shows the covered lens: its left part dark, its right part not.
    ASSERT_TRUE(WaitFor([&] { return Render()->GetCurrentTime() > kTen + 3000; }, 20000));
    QWidget* view = Render()->GetOutputWindow();
    ASSERT_NE(view, nullptr);
    const QImage picture = view->grab().toImage();
    EXPECT_LT(MeanGreen(picture, 0.05, 0.7), 40.0);
    EXPECT_GT(MeanGreen(picture, 0.85, 1.0), 80.0);

    // "Export to..." on the event: its own player reads the recorder's file
    // the way the view does; FFmpeg reads back the event's span.
    const std::string out = m_root + "/event.avi";
    {
        SaveFileAnswer answer{QString::fromStdString(out)};
        results->OnExport();
        ASSERT_TRUE(answer.asked);
    }
    ASSERT_EQ(boxes.texts.size(), 1u) << "the question whether to pause the event's play";
    const Probe probe = ProbeAvi(out);
    EXPECT_EQ(probe.codec, "mjpeg");
    const std::string duration = RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + out + "'");
    EXPECT_NEAR(std::atof(duration.c_str()), double(evEnd - evStart) / 1000.0, 0.2) << duration;
    results->close();
    ASSERT_TRUE(WaitFor([&] { return m_dlg->GetIVSResultDlg() == nullptr; }));
}

// When the picture cannot be read the user is told why, and no settings
// dialog or run follows: the file gone from the recorder, the recorder's
// password changed (over HTTP), then the recorder gone.
TEST_P(EndToEndIVS, WhyNoPictureCouldBeRead)
{
    SearchCameraOne();
    ASSERT_FALSE(HasFailure());
    bool shown = false;
    AnswerIVSSettings(m_dlg.get(), false, &shown);
    // The recorder's own login guards its HTTP interface alone.
    const bool http = GetParam().access == Access::Http;
    const struct {
        const char* what;
        bool run;
        std::function<void()> make;
        const char* why;
    } cases[] = {
        {"the file removed", true, [&] { ASSERT_TRUE(QFile::remove(QString::fromStdString(m_written[0].path))); },
         "the recorder no longer has the file"},
        {"the password changed on the recorder", http, [&] { m_sim->SetLogin(m_cfg.user, "changed"); },
         "the recorder refused the user name or password"},
        {"the recorder stopped", true,
         [&] {
             if (m_smbd)
                 m_smbd->Stop();
             if (m_ftpd)
                 m_ftpd->Stop();
             m_sim->Stop();
         },
         "the recorder does not answer"},
    };
    for (const auto& c : cases) {
        if (!c.run)
            continue;
        SCOPED_TRACE(c.what);
        c.make();
        MessageBoxAnswer boxes(IDOK);
        Click(CMainDlg::IDC_IVSSETTINGS);
        EXPECT_FALSE(shown);
        EXPECT_EQ(m_dlg->GetIVSFilter(), nullptr);
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_NE(boxes.texts[0].find(FileName()), std::string::npos) << boxes.texts[0];
        EXPECT_NE(boxes.texts[0].find(c.why), std::string::npos) << boxes.texts[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Shell, EndToEndIVS,
                         ::testing::Values(AccessCase{"http", Access::Http}, AccessCase{"share", Access::Share},
                                           AccessCase{"ftp", Access::Ftp}),
                         [](const ::testing::TestParamInfo<AccessCase>& i) { return std::string(i.param.name); });

// Snapshot and 5 s of Convert on the active view playing the recorder's
// MJPEG channel, with the watermark setting on for both.
TEST_F(EndToEndExport, SnapshotAndFiveSecondsOfConvert)
{
    const simrecorder::Config cfg = RecorderFor(Access::Http);
    simrecorder::SimRecorder sim(cfg);
    MessageBoxAnswer boxes(IDNO);
    SearchFourCameras(sim, cfg, At(9, 59), At(10, 5));
    ASSERT_TRUE(boxes.texts.empty()) << boxes.texts[0];

    CKDPlayer* p = m_dlg->GetActivePlayer();
    ASSERT_EQ(p, m_dlg->GetPlayer(0));
    CKDVideoRender* r = p->GetVideoRender();
    p->SetWatermarkOptions(true, true);
    const std::string shots = m_root + "/shots";
    p->SetSnapshotFolder(shots.c_str(), true);
    Click(CMainDlg::IDC_PLAYPAUSE);
    ASSERT_TRUE(WaitFor([&] { return p->IsPlaying() && r->GetPresentedCount() > 3; }, 30000));

    Click(CMainDlg::IDC_SNAPSHOT);
    ExpectOneWatermarkedJpeg(shots, "mjpeg,320,240");

    // Convert until the view's recording time has moved on 5 s. The render
    // records as fast as it decodes, and shows at 1x again once the export
    // ends: the pictures written are the span the view went through.
    const std::string out = m_root + "/five.avi";
    SetSaveFileDialog([&out](QWidget*, const std::string&, const std::string&, std::string* path) {
        *path = out;
        return true;
    });
    QElapsedTimer down;
    down.start();
    const int64_t before = r->GetCurrentTime();
    Click(CMainDlg::IDC_CONVERT);
    const qint64 downMs = down.elapsed();
    SetSaveFileDialog(nullptr);
    ASSERT_TRUE(m_dlg->IsExporting());
    ASSERT_TRUE(WaitFor([&] { return r->GetCurrentTime() - before >= 5000; }, 30000));
    QElapsedTimer up;
    up.start();
    Click(CMainDlg::IDC_CONVERT);
    const int64_t after = r->GetCurrentTime();
    const qint64 upMs = up.elapsed();
    ASSERT_FALSE(m_dlg->IsExporting());
    EXPECT_TRUE(p->IsPlaying()) << "the view plays on";
    const int64_t recorded = int64_t(r->GetRecordedPictures());
    // 25 pictures a second over the span, a picture either side for the
    // ones shown as the button went down and up; a slow (sanitizer) build
    // may drop a late picture or two at 1x, which is then neither shown
    // nor written. At 1x, while the clicks are handled, the view goes on
    // by no more than the clicks' wall time: on a busy machine, where they
    // take long, that many more pictures may lie in the span unwritten.
    const int64_t span = (after - before) / 40;
    const int64_t atOneTimes = (downMs + upMs) / 40;
    EXPECT_LE(recorded, span + 2) << "from " << before << " to " << after;
    EXPECT_GE(recorded, std::max<int64_t>(5000 / 40, span) - 5 - atOneTimes)
        << "from " << before << " to " << after << ", clicks of " << downMs << " and " << upMs << " ms";
    const Probe probe = ProbeAvi(out);
    EXPECT_EQ(probe.codec, "mjpeg");
    EXPECT_EQ(probe.frames, int(recorded));
    int pictures = 0;
    EXPECT_EQ(PicturesFailingWatermark(out, m_root + "/pictures", &pictures), std::vector<std::string>{});
    EXPECT_EQ(pictures, probe.frames);
}
