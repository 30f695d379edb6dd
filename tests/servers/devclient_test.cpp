// The device client window: views, players and the single view.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include "engine/render/kdvideorender.h"
#include "servers/devclient/devclient.h"

TEST(DevClient, ChannelViewsAndPlayers)
{
    QWidget parent;
    CKDDevClient client;
    EXPECT_EQ(client.GetChannelCount(), 4);
    client.SetChannelCount(2);
    ASSERT_TRUE(client.Create(&parent, 5));
    EXPECT_EQ(client.windowTitle(), "Corvane Device Client");
    EXPECT_EQ(client.parentWidget(), &parent);
    ASSERT_TRUE(client.CreateViews());
    ASSERT_NE(client.GetView(1), nullptr);
    EXPECT_EQ(client.GetView(2), nullptr);
    EXPECT_EQ(client.GetView(1)->GetIndex(), 1);
    EXPECT_EQ(client.GetView(1)->size(), QSize(352, 240));
    EXPECT_TRUE(client.GetView(0)->isHidden());

    // Without players every channel operation is a quiet no.
    EXPECT_FALSE(client.SnapshotChannel(0));
    EXPECT_FALSE(client.EnableChannelAudio(0, true));
    EXPECT_FALSE(client.OpenChannel(0, nullptr));
    client.StopAll();

    ASSERT_TRUE(client.CreatePlayer(0, nullptr));
    ASSERT_TRUE(client.CreatePlayer(1, nullptr));
    EXPECT_FALSE(client.CreatePlayer(2, nullptr)) << "no view for a third channel";
    EXPECT_EQ(client.GetView(0)->GetVideoRender(), client.GetChannelPlayer(0)->GetVideoRender());

    EXPECT_TRUE(client.ShowView(1, true));
    EXPECT_EQ(client.GetVisibleViewCount(), 1);
    EXPECT_FALSE(client.ShowView(2, true));
    EXPECT_TRUE(client.ShowView(1, false));
    EXPECT_EQ(client.GetVisibleViewCount(), 0);

    // A view moved into another window takes its size, and comes back.
    QWidget other;
    other.resize(640, 480);
    client.SetViewParent(0, &other);
    EXPECT_EQ(client.GetView(0)->parentWidget(), &other);
    EXPECT_EQ(client.GetView(0)->size(), QSize(640, 480));
    client.SetViewParent(0, nullptr);
    EXPECT_EQ(client.GetView(0)->parentWidget(), &client);

    EXPECT_FALSE(client.SnapshotChannel(0)) << "nothing played, no picture";
    client.StopAll();
    client.DestroyPlayers();
    EXPECT_EQ(client.GetChannelPlayer(0), nullptr);
    EXPECT_EQ(client.GetView(0)->GetVideoRender(), nullptr);
}

TEST(DevClient, SingleView)
{
    QWidget parent;
    CKDDevClient client;
    ASSERT_TRUE(client.Create(nullptr, 1));
    EXPECT_FALSE(client.CreateSingleView(0, nullptr)) << "a single view needs a parent";
    EXPECT_EQ(client.GetFileCount(), 0);
    EXPECT_EQ(client.AddFiles("/nonexistent/x.kd3"), 0);
    EXPECT_FALSE(client.IsActive());
    EXPECT_FALSE(client.Play());
    client.PauseResume();
    client.SetRate(2.0);

    ASSERT_TRUE(client.CreateSingleView(3, &parent));
    EXPECT_FALSE(client.CreateSingleView(3, &parent)) << "one single view at most";
    ASSERT_NE(client.GetSingleView(), nullptr);
    EXPECT_EQ(client.GetSingleView()->windowTitle(), "Video Window");
    EXPECT_EQ(client.GetSingleView()->GetViewIndex(), 3);
    EXPECT_EQ(client.GetSingleView()->GetNotifyWindow(), static_cast<HWND>(&client));
    ASSERT_NE(client.GetPlayer(), nullptr);
    EXPECT_EQ(client.AddFiles("/nonexistent/x.kd3"), 0);
    EXPECT_FALSE(client.Snapshot()) << "not playing";
    client.SetRate(2.0);
    EXPECT_EQ(client.GetPlayer()->GetSpeed(), 512);
    client.SetRate(-1.0);
    EXPECT_EQ(client.GetPlayer()->GetSpeed(), 512) << "a negative rate is ignored";
    client.Stop();
    client.DestroySingleView();
    EXPECT_EQ(client.GetPlayer(), nullptr);
    EXPECT_TRUE(client.CreateSingleView(0, &parent)) << "again after it was destroyed";
}

TEST(DevClient, SingleViewWindowClosedFirst)
{
    CKDDevClient client;
    auto parent = std::make_unique<QWidget>();
    ASSERT_TRUE(client.CreateSingleView(0, parent.get()));
    parent.reset();
    EXPECT_EQ(client.GetSingleView(), nullptr);
    EXPECT_EQ(client.GetPlayer(), nullptr);
    client.DestroySingleView();
}

// ---------------------------------------------------------------------------
// The recorder's device clients, made through the factory of this library.

#include <QDir>

#include "servers/devclient/devclientfactory.h"
#include "servers/devclientseam.h"
#include "servers/tavrin11.h"
#include "tests/recording/network/simfixture.h"
#include "tests/support/recordings/recordings.h"
#include "tests/support/screenshot.h"

namespace {

// The bound only ends a wait for what must come (it comes much sooner).
bool WaitUntil(const std::function<bool()>& done, int ms = 30000)
{
    for (int waited = 0; waited < ms; waited += 10) {
        QCoreApplication::processEvents();
        if (done())
            return true;
        QThread::msleep(10);
    }
    return done();
}

// The widgets of one class below a window (the classes have no meta-object
// of their own, so findChildren alone would match their Qt base class).
template <typename T>
QList<T*> Below(const QWidget& w)
{
    QList<T*> out;
    for (QWidget* c : w.findChildren<QWidget*>())
        if (auto* t = dynamic_cast<T*>(c))
            out.push_back(t);
    return out;
}

class RecorderClientsTest : public SimRecorderTest {
protected:
    void Configure(simrecorder::Config& c) override
    {
        // The live stream of every channel: a few frame headers with JPEG pictures.
        for (int i = 0; i < 5; ++i) {
            std::vector<uint8_t> jpeg = testrec::MakeJpeg(64, 48, i);
            std::vector<uint8_t> head = testrec::MakeFrameHeader("ZIKD", true, 64, 48, 1236236889000 + i * 40,
                                                                 "Camera 1", uint32_t(jpeg.size()));
            c.liveFrames.push_back(std::string(head.begin(), head.end()) + std::string(jpeg.begin(), jpeg.end()));
        }
    }
    void SetUp() override
    {
        SimRecorderTest::SetUp();
        RegisterDeviceClientFactory();
        SetSaveVideoFileDialog([this](const SaveVideoFileRequest& r) {
            asked.push_back(r);
            return answer;
        });
        server.SetAddress("", m_host, m_port, m_user, m_pass);
    }
    void TearDown() override
    {
        server.DestroyClients();
        SetSaveVideoFileDialog(nullptr);
        SimRecorderTest::TearDown();
    }
    // A playable recording in the simulated recorder's tree; its folder and name.
    std::pair<std::string, std::string> Recording(const std::string& tree, int ch)
    {
        testrec::RecordingSpec spec;
        spec.frames = 20;
        const std::string name = "2009-03-05_07-08-09.kd3";
        const std::string rel = tree + "/channel" + std::to_string(ch) + "/2009-03-05/" + name;
        Write(rel, testrec::MakeKd3(spec).bytes);
        return {m_root + "/" + tree + "/channel" + std::to_string(ch) + "/2009-03-05", name};
    }

    CTavrin11 server{2};
    std::vector<SaveVideoFileRequest> asked;
    std::string answer;
};

}  // namespace

// While a channel plays, its picture takes the size of its view, in the
// single view's window and in a window a channel view is moved into; and
// such a window may close first, while the channel plays.
TEST(DevClient, PlayingViewsFollowTheirWindows)
{
    testrec::RecordingSpec spec;
    spec.frames = 200;  // 8 s: still playing while the windows change
    const std::string path = testrec::WriteTemp("devclient_size.kd3", testrec::MakeKd3(spec).bytes);
    const auto outputFills = [](CChannelView* view) {
        // The picture window covers the view's width and reaches its foot
        // (a docked OSD line may take the top).
        QWidget* out = view->GetVideoRender() ? view->GetVideoRender()->GetOutputWindow() : nullptr;
        return out && out->width() == view->width() && out->geometry().bottom() + 1 == view->height();
    };
    const auto playing = [](CChannelView* view) {
        return WaitUntil([view] {
            CKDVideoRender* r = view->GetVideoRender();
            return r && r->GetOutputWindow() && r->GetPresentedCount() > 0;
        });
    };

    {
        auto window = std::make_unique<QWidget>();
        window->resize(360, 280);
        window->show();
        CKDDevClient client;
        ASSERT_TRUE(client.Create(nullptr, 1));
        ASSERT_TRUE(client.CreateSingleView(0, window.get()));
        client.GetSingleView()->resize(window->size());
        ASSERT_EQ(client.AddFiles(path.c_str()), 1);
        ASSERT_TRUE(client.Play());
        CChannelView* view = client.GetSingleView()->GetChannelView();
        ASSERT_TRUE(playing(view));
        EXPECT_TRUE(WaitUntil([&] { return outputFills(view); }));
        client.GetSingleView()->resize(700, 500);
        EXPECT_TRUE(WaitUntil([&] { return view->width() > 600 && outputFills(view); }))
            << "view " << view->width() << "x" << view->height();
        window.reset();
        EXPECT_EQ(client.GetSingleView(), nullptr);
        EXPECT_EQ(client.GetPlayer(), nullptr);
        EXPECT_FALSE(client.Play());
    }
    {
        QWidget parent;
        CKDDevClient client;
        client.SetChannelCount(2);
        ASSERT_TRUE(client.Create(&parent, 5));
        ASSERT_TRUE(client.CreateViews());
        ASSERT_TRUE(client.CreatePlayer(0, nullptr));
        ASSERT_TRUE(client.CreatePlayer(1, nullptr));
        CChannelView* view = client.GetView(0);
        auto other = std::make_unique<QWidget>();
        other->resize(352, 240);
        other->show();
        client.SetViewParent(0, other.get());
        ASSERT_TRUE(client.ShowView(0, true));
        CKDPlayer* player = client.GetChannelPlayer(0);
        player->AddFiles(path.c_str());
        ASSERT_TRUE(player->Play(0, false));
        ASSERT_TRUE(playing(view));
        auto bigger = std::make_unique<QWidget>();
        bigger->resize(640, 480);
        bigger->show();
        client.SetViewParent(0, bigger.get());
        EXPECT_EQ(view->size(), QSize(640, 480));
        EXPECT_TRUE(WaitUntil([&] { return outputFills(view); }));
        // The window goes while the channel plays: the view and its player
        // with it; the other channel stays.
        bigger.reset();
        EXPECT_EQ(client.GetView(0), nullptr);
        EXPECT_EQ(client.GetChannelPlayer(0), nullptr);
        EXPECT_FALSE(client.ShowView(0, true));
        EXPECT_FALSE(client.OpenChannel(0, nullptr));
        EXPECT_FALSE(client.EnableChannelAudio(0, true));
        EXPECT_NE(client.GetChannelPlayer(1), nullptr);
        EXPECT_TRUE(client.ShowView(1, true));
        EXPECT_EQ(client.GetVisibleViewCount(), 1);
        client.EnableAllAudio(false);
        client.StopAll();
    }
}

TEST_F(RecorderClientsTest, OneClientPerChannelPlaysItsFiles)
{
    QWidget parent;
    EXPECT_FALSE(server.CreateClients(nullptr, false)) << "no window, no clients";
    ASSERT_TRUE(server.CreateClients(&parent, false));
    EXPECT_EQ(server.GetDeviceClientCount(), 2);
    EXPECT_FALSE(server.IsSharedClient());
    const auto frames = Below<CChannelViewFrame>(parent);
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(frames[0]->windowTitle(), "Video Window");
    EXPECT_TRUE(server.CanShowChannelView(1, 0));
    EXPECT_FALSE(server.CanShowChannelView(2, 0));
    EXPECT_TRUE(server.CanEnableChannelView(0, true));
    EXPECT_FALSE(server.CanEnableChannelView(0, false));

    // Files of channel 1 (folder, NUL, names) into its client; channel 2 stays empty.
    auto [folder, name] = Recording("record_nvr", 1);
    const std::string list = folder + std::string(1, '\0') + name + std::string(1, '\0');
    EXPECT_TRUE(server.AddPlaybackFiles(0, list.data(), int(list.size())));
    EXPECT_TRUE(server.HasPlaybackFiles(0));
    EXPECT_FALSE(server.HasPlaybackFiles(1));
    EXPECT_TRUE(server.IsPlaybackFileLoaded(0, (folder + "/" + name).c_str()));
    EXPECT_FALSE(server.IsPlaybackFileLoaded(0, "/elsewhere/x.kd3"));

    EXPECT_TRUE(server.AreAllChannelsStopped());
    ASSERT_TRUE(server.PlayChannel(0));
    EXPECT_TRUE(server.IsChannelPlaying(0));
    if (std::getenv("NORVALE_SCREENSHOT_DIR")) {
        // For docs/pictures: the window shown with the channel's frame filling
        // it, a few pictures in.
        parent.resize(356, 262);
        frames[0]->resize(parent.size());
        frames[0]->raise();
        parent.show();
        WaitUntil([] { return false; }, 300);
        Screenshot(frames[0], "devclient.png");
    }
    EXPECT_FALSE(server.IsChannelPlaying(1));
    EXPECT_FALSE(server.AreAllChannelsStopped());
    EXPECT_TRUE(server.SetChannelSpeed(0, 2.0));
    EXPECT_FALSE(server.SetChannelSpeed(0, 0)) << "speed 0 is refused";
    EXPECT_TRUE(server.PauseChannel(0));
    EXPECT_TRUE(server.IsChannelPlaying(0)) << "paused still counts as playing";
    EXPECT_TRUE(server.StepChannel(0));
    EXPECT_TRUE(server.PlayChannel(0)) << "play resumes a paused channel";
    EXPECT_TRUE(server.StopChannel(0));
    EXPECT_TRUE(WaitUntil([&] { return !server.IsChannelPlaying(0); }));
    EXPECT_TRUE(server.AreAllChannelsStopped());

    server.ResetPlaybackFiles(0);
    EXPECT_FALSE(server.HasPlaybackFiles(0));

    // The range query walks the recorder's folders over its HTTP interface
    // into the channel's player, which plays the file through the recorder.
    Recording("record_nvr_alarm", 2);
    const SYSTEMTIME from{2009, 3, 0, 5, 7, 0, 0, 0}, to{2009, 3, 0, 5, 8, 0, 0, 0};
    server.SetAccessMode(1);
    const int fileRequests = m_sim->Count("rec_file.cgi");
    EXPECT_TRUE(server.PlayChannelRange(1, &from, &to));
    EXPECT_EQ(server.LastAccess(), "http");
    EXPECT_TRUE(server.HasPlaybackFiles(1)) << "the file found over HTTP is in the channel's player";
    EXPECT_TRUE(server.IsPlaybackFileLoaded(1, "/record_nvr_alarm/channel2/2009-03-05/2009-03-05_07-08-09.kd3"));
    ASSERT_TRUE(server.PlayChannel(1));
    CKDVideoRender* render = frames[1]->GetChannelView()->GetVideoRender();
    ASSERT_NE(render, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return render->GetPresentedCount() > 0; })) << "its pictures come over HTTP";
    EXPECT_GT(m_sim->Count("rec_file.cgi"), fileRequests);
    EXPECT_TRUE(server.StopChannel(1));
    EXPECT_TRUE(WaitUntil([&] { return !server.IsChannelPlaying(1); }));

    // View placement: the channel's frame moves into the window shown.
    QWidget window;
    EXPECT_TRUE(server.ShowChannelIn(0, &window));
    EXPECT_EQ(server.GetChannelWindow(0), &window);
    EXPECT_EQ(frames[0]->parentWidget(), &window);

    EXPECT_TRUE(server.DestroyClients());
    EXPECT_EQ(server.GetDeviceClientCount(), 0);
    EXPECT_TRUE(Below<CKDDevClient>(parent).isEmpty());
    EXPECT_TRUE(Below<CChannelViewFrame>(window).isEmpty());
}

TEST_F(RecorderClientsTest, ManualRecordingAsksForAFileAndTheClientDeclines)
{
    QWidget parent;
    ASSERT_TRUE(server.CreateClients(&parent, false));
    server.SetChannelName(1, "Gate");
    EXPECT_FALSE(server.SetChannelRecording(1, true)) << "cancelled in the dialog";
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Save video file");
    EXPECT_EQ(asked[0].defaultExtension, "kd3");
    EXPECT_EQ(asked[0].defaultName, "Gate");
    EXPECT_EQ(asked[0].filter, "Mpeg4 Video Files(*.kd3)|*.kd3||");
    answer = "/tmp/never-written.kd3";
    EXPECT_FALSE(server.SetChannelRecording(1, true)) << "the client keeps no recording";
    EXPECT_FALSE(server.IsChannelRecording(1));
    EXPECT_TRUE(server.SetChannelRecording(1, false));
    EXPECT_FALSE(server.SaveChannelVideo(1, nullptr));
    EXPECT_EQ(asked.size(), 3u) << "no path: the dialog again";
    EXPECT_FALSE(server.SnapshotChannel(1)) << "nothing plays, no picture";
}

TEST_F(RecorderClientsTest, SharedClientShowsChannelsLive)
{
    QWidget parent;
    ASSERT_TRUE(server.CreateClients(&parent, true));
    EXPECT_TRUE(server.IsSharedClient());
    EXPECT_EQ(server.GetDeviceClientCount(), 1);
    EXPECT_FALSE(server.GetFpsOption());
    const auto clients = Below<CKDDevClient>(parent);
    ASSERT_EQ(clients.size(), 1);
    CKDDevClient* client = clients[0];
    ASSERT_NE(client->GetChannelPlayer(1), nullptr);
    EXPECT_EQ(server.ReapplyChannelWindows(&server, 0), 0);

    QWidget window;
    window.resize(320, 240);
    ASSERT_TRUE(server.ShowChannelInWindow(1, &window));
    EXPECT_EQ(client->GetView(1)->parentWidget(), &window);
    EXPECT_EQ(client->GetView(1)->size(), QSize(320, 240));
    EXPECT_EQ(client->GetVisibleViewCount(), 1);
    // Arranging live: the shown channel plays the recorder's stream.
    ASSERT_TRUE(server.ArrangeChannels(true));
    EXPECT_TRUE(WaitUntil([&] { return m_sim->Count("getstream.cgi") >= 1; }));
    EXPECT_NE(m_sim->LastTarget().find("getstream.cgi?ch=1"), std::string::npos);
    EXPECT_TRUE(client->GetChannelPlayer(1)->IsActive());
    EXPECT_FALSE(client->GetChannelPlayer(0)->IsActive()) << "a channel without a window stays idle";
    EXPECT_EQ(server.SetActiveChannel(1), 0);

    ASSERT_TRUE(server.SetChannelParentWindow(0, &window));
    EXPECT_EQ(client->GetView(0)->parentWidget(), &window);
    EXPECT_TRUE(server.ShowChannelInWindow(1, nullptr));
    EXPECT_EQ(client->GetView(1)->parentWidget(), client) << "no window: back to the client";

    EXPECT_TRUE(server.DestroyClients());
    EXPECT_EQ(server.ReapplyChannelWindows(&server, 0), -1);
    EXPECT_TRUE(Below<CKDDevClient>(parent).isEmpty());
}

// ---------------------------------------------------------------------------
// The views driven as a user drives them: clicks reach the notify window,
// holding the button zooms in, hiding a view hides its picture.

#include <QTest>

#include "platform/ui/dialog.h"
#include "platform/ui/msgtarget.h"

namespace {

// A window that keeps the numbered messages it is sent.
class InputLog : public CMessageTarget {
public:
    struct Msg {
        UINT m;
        WPARAM w;
        LPARAM l;
    };
    std::vector<Msg> msgs;
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override
    {
        msgs.push_back({m, w, l});
        return 0;
    }
    std::vector<UINT> Numbers(bool withMoves = false) const
    {
        std::vector<UINT> out;
        for (const Msg& x : msgs)
            if (withMoves || x.m != WM_MOUSEMOVE)
                out.push_back(x.m);
        return out;
    }
};

std::string LongRecording()
{
    testrec::RecordingSpec spec;
    spec.frames = 200;  // 8 s: still playing while the user works the view
    return testrec::WriteTemp("devclient_user.kd3", testrec::MakeKd3(spec).bytes);
}

}  // namespace

TEST(DevClientUser, ClickZoomAndHideAChannelView)
{
    const std::string path = LongRecording();
    QWidget window;
    window.resize(352, 240);
    window.show();
    CKDDevClient client;
    client.SetChannelCount(2);
    ASSERT_TRUE(client.Create(nullptr, 5));
    ASSERT_TRUE(client.CreateViews());
    ASSERT_TRUE(client.CreatePlayer(0, nullptr));
    ASSERT_TRUE(client.CreatePlayer(1, nullptr));
    CChannelView* view = client.GetView(0);
    EXPECT_EQ(view->GetIndex(), 0);
    EXPECT_EQ(GetDlgCtrlID(view), 5) << "the views carry the client's id";
    client.SetViewParent(0, &window);
    ASSERT_TRUE(client.ShowView(0, true));
    InputLog owner;
    client.SetViewNotifyWindow(0, &owner);
    CKDPlayer* player = client.GetChannelPlayer(0);
    player->AddFiles(path.c_str());
    ASSERT_TRUE(player->Play(0, false));
    CKDVideoRender* render = view->GetVideoRender();
    ASSERT_TRUE(WaitUntil([&] { return render->GetOutputWindow() && render->GetPresentedCount() > 0; }));
    QWidget* picture = render->GetOutputWindow();
    ASSERT_TRUE(picture->isVisible());

    // A click on the picture reaches the notify window, at the point clicked
    // in the picture.
    const QPoint at(40, 50);
    QTest::mouseClick(picture, Qt::LeftButton, {}, at);
    EXPECT_EQ(owner.Numbers(), (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP}));
    ASSERT_FALSE(owner.msgs.empty());
    EXPECT_EQ(owner.msgs[0].l, MAKELPARAM(at.x(), at.y()));
    // No notify window named: the client itself takes the input.
    client.SetViewNotifyWindow(0, nullptr);
    EXPECT_EQ(view->GetNotifyWindow(), static_cast<HWND>(&client));
    owner.msgs.clear();
    QTest::mouseClick(picture, Qt::LeftButton, {}, at);
    EXPECT_TRUE(owner.msgs.empty());
    EXPECT_EQ(client.SendMessage(CKDDevClient::RENDER_REPORT_MSG, 1, 0), 0);

    // Zoom on: holding the button still zooms in towards the point.
    ASSERT_TRUE(view->EnableDigitalZoom(true));
    unsigned x = 0, y = 0, zoom = 0;
    ASSERT_TRUE(render->GetDigitalZoom(&x, &y, &zoom));
    const unsigned before = zoom;
    QTest::mousePress(picture, Qt::LeftButton, {}, at);
    EXPECT_TRUE(WaitUntil([&] { return render->GetDigitalZoom(&x, &y, &zoom) && zoom >= before + 50; }))
        << "zoom " << zoom;
    QTest::mouseRelease(picture, Qt::LeftButton, {}, at);
    // For docs/pictures: the view zoomed in towards the point held.
    WaitUntil([&] { return render->GetPresentedCount() > 10; });
    Screenshot(&window, "devclient-zoom.png");
    view->ChangeDigitalZoomFactor(-10);
    unsigned after = 0;
    render->GetDigitalZoom(&x, &y, &after);
    EXPECT_EQ(after + 10, zoom);
    EXPECT_FALSE(view->EnableDigitalZoom(false));
    render->GetDigitalZoom(&x, &y, &zoom);
    EXPECT_EQ(zoom, before) << "zoom off resets the picture";

    // Hiding the view hides its picture too; showing brings both back.
    ASSERT_TRUE(client.ShowView(0, false));
    EXPECT_FALSE(view->isVisible());
    EXPECT_TRUE(picture->isHidden()) << "the render was told";
    EXPECT_EQ(client.GetVisibleViewCount(), 0);
    ASSERT_TRUE(client.ShowView(0, true));
    EXPECT_TRUE(view->isVisible());
    EXPECT_FALSE(picture->isHidden());
    EXPECT_EQ(client.GetVisibleViewCount(), 1);
    client.StopAll();
}

TEST(DevClientUser, SingleViewFramePassesButtonsAndKeys)
{
    QWidget window;
    window.resize(356, 262);
    window.show();
    CKDDevClient client;
    ASSERT_TRUE(client.Create(nullptr, 1));
    ASSERT_TRUE(client.CreateSingleView(2, &window));
    CChannelViewFrame* frame = client.GetSingleView();
    frame->resize(window.size());
    InputLog owner;
    client.SetSingleViewNotifyWindow(&owner);
    CChannelView* view = frame->GetChannelView();
    ASSERT_TRUE(WaitUntil([&] { return view->isVisible(); }));
    QTest::mouseClick(view, Qt::RightButton, {}, QPoint(20, 30));
    QTest::mouseMove(view, QPoint(60, 70));
    QTest::keyPress(view, Qt::Key_Space);
    QCoreApplication::processEvents();
    QTest::keyRelease(view, Qt::Key_Space);
    // The frame passes buttons and keys on, never moves (the view adds the
    // double click it posts to its frame for a key).
    EXPECT_EQ(owner.Numbers(true),
              (std::vector<UINT>{WM_RBUTTONDOWN, WM_RBUTTONUP, WM_KEYDOWN, WM_LBUTTONDBLCLK, WM_KEYUP}));
    client.SetSingleViewNotifyWindow(nullptr);
    EXPECT_EQ(frame->GetNotifyWindow(), static_cast<HWND>(&client));

    // A client without a window of its own has the frame tell the parent.
    CWnd parent;
    CKDDevClient bare;
    ASSERT_TRUE(bare.CreateSingleView(0, &parent));
    EXPECT_EQ(bare.GetSingleView()->GetNotifyWindow(), static_cast<HWND>(&parent));
}

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include "tests/support/qtapp/pump.h"

// The manual recording's save dialog: the client has no window it could be
// opened over, so it lies over the window the user works in, and opens
// nowhere once that window has closed for good.
TEST(DevClient, SaveDialogLiesOverTheActiveWindow)
{
    RegisterDeviceClientFactory();
    const SaveVideoFileRequest request{"Save video file", "kd3", "Camera 1", "Mpeg4 Video Files(*.kd3)|*.kd3||"};
    CDialog owner(100);
    owner.show();
    owner.activateWindow();
    ASSERT_TRUE(PumpEventsUntil([&] { return QApplication::activeWindow() == &owner; }, 30000));
    QWidget* shownOver = nullptr;
    int shown = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            ++shown;
            shownOver = dlg->parentWidget();
            dlg->reject();
        }
    });
    watch.start(5);
    EXPECT_EQ(AskSaveVideoFile(request), "") << "cancelled";
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(shownOver, &owner);
    owner.activateWindow();
    ASSERT_TRUE(PumpEventsUntil([&] { return QApplication::activeWindow() == &owner; }, 30000));
    CloseWindowForGood(&owner);
    EXPECT_EQ(AskSaveVideoFile(request), "");
    EXPECT_EQ(shown, 1) << "nothing opens over the closed window";
    watch.stop();
    owner.hide();
    SetSaveVideoFileDialog(nullptr);
}
