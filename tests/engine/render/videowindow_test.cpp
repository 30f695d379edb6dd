// The video graph's window inside its view, on a real X server: the program
// starts an Xvfb of its own and runs Qt on the xcb platform, a render in
// output mode 1 or 2 plays a recording into a shown view, and the pictures
// are read back from the X server. Xvfb has no Xv adaptor, so mode 2's first
// sink cannot start and the graph falls back to the plain X image sink.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/render/dsvideostreamoutput.h"
#include "engine/render/dsvideostreamrender.h"
#include "recording/avireader.h"
#include "render_test_support.h"
#include "tests/support/recordings/recordings.h"
#include "tests/support/xinput/xinput.h"
#include "tests/support/xvfb.h"

#include <gst/gst.h>

// Last: Xlib's macros (None, Bool, Status, ...) would spoil the headers above.
#include <X11/Xlib.h>

namespace {

constexpr int kScreenW = 640;
constexpr int kScreenH = 480;
constexpr int kOSD = 18;  // the docked OSD's strip above the picture

enum class Tone { Red, Blue, Other };

Tone ToneOf(unsigned long rgb)
{
    const int r = static_cast<int>((rgb >> 16) & 0xFF), g = static_cast<int>((rgb >> 8) & 0xFF),
              b = static_cast<int>(rgb & 0xFF);
    if (r > 150 && g < 90 && b < 90)
        return Tone::Red;
    if (b > 150 && r < 90 && g < 90)
        return Tone::Blue;
    return Tone::Other;
}

// What the X server shows: the screen's pixels and its windows, through
// connections of the test's own.
class XScreen {
public:
    XScreen() : m_display(XOpenDisplay(nullptr)), m_pixels(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") {}
    ~XScreen()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    XScreen(const XScreen&) = delete;
    XScreen& operator=(const XScreen&) = delete;
    bool IsOpen() const { return m_display != nullptr; }

    // The screen's pixels (0xRRGGBB), row by row.
    std::vector<uint32_t> Grab() { return m_pixels.Pixels(0, 0, kScreenW, kScreenH); }

    // The windows on the screen that are mapped and seen: top-level ones.
    std::vector<Window> ShownTopLevels()
    {
        std::vector<Window> shown;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
            return shown;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(m_display, children[i], &a) && a.map_state == IsViewable)
                shown.push_back(children[i]);
        }
        if (children)
            XFree(children);
        return shown;
    }

    // Whether `w` lies inside `ancestor` in the X server's tree of windows.
    bool IsInside(Window w, Window ancestor)
    {
        for (int depth = 0; depth < 16 && w != 0; ++depth) {
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(m_display, w, &root, &parent, &children, &count))
                return false;
            if (children)
                XFree(children);
            if (parent == ancestor)
                return true;
            if (parent == root)
                return false;
            w = parent;
        }
        return false;
    }

private:
    Display* m_display;
    testx::XInput m_pixels;
};

// The rectangle `r` (screen coordinates) shows the picture stretched over it:
// its left half red, its right half blue; what lies within 4 pixels of an
// edge or of the middle is not looked at. Says where it does not.
std::string CheckPicture(const std::vector<uint32_t>& px, const QRect& r)
{
    if (px.empty())
        return "no pixels from the X server";
    const int mid = r.left() + r.width() / 2;
    for (int y = r.top() + 4; y <= r.bottom() - 4; y += 3) {
        for (int x = r.left() + 4; x <= r.right() - 4; x += 3) {
            if (std::abs(x - mid) <= 4)
                continue;
            const Tone want = x < mid ? Tone::Red : Tone::Blue;
            const uint32_t got = px[static_cast<size_t>(y) * kScreenW + x];
            if (ToneOf(got) != want) {
                char buf[128];
                std::snprintf(buf, sizeof buf, "(%d, %d) is #%06lx, not %s", x, y, static_cast<unsigned long>(got),
                              want == Tone::Red ? "red" : "blue");
                return buf;
            }
        }
    }
    return "";
}

// Pixels of the picture's two colours outside `r`, within `margin` around it.
int PictureOutside(const std::vector<uint32_t>& px, const QRect& r, int margin)
{
    int n = 0;
    const QRect around = r.adjusted(-margin, -margin, margin, margin) & QRect(0, 0, kScreenW, kScreenH);
    for (int y = around.top(); y <= around.bottom(); ++y)
        for (int x = around.left(); x <= around.right(); ++x)
            if (!r.contains(x, y) && ToneOf(px[static_cast<size_t>(y) * kScreenW + x]) != Tone::Other)
                ++n;
    return n;
}

// A recording of 64 x 48 MJPEG pictures, red on the left and blue on the
// right, in an AVI file (plain JPEG chunks, as the render takes them from
// the producer).
const std::string& RecordingPath()
{
    static const std::string path = [] {
        testrec::RecordingSpec spec;
        spec.width = 64;
        spec.height = 48;
        spec.frames = 6;
        spec.fourcc = "mjpg";
        spec.pictures = testrec::EncodeDrawnPictures(
            testrec::Codec::Mjpeg, spec.width, spec.height, spec.frames, 1,
            [](int, const testrec::PlanarPicture& p) {
                for (int y = 0; y < p.height; ++y)
                    for (int x = 0; x < p.width; ++x)
                        p.y[y * p.yStride + x] = x < p.width / 2 ? 81 : 41;
                for (int y = 0; y < p.height / 2; ++y)
                    for (int x = 0; x < p.width / 2; ++x) {
                        const bool left = x < p.width / 4;
                        p.u[y * p.uvStride + x] = left ? 90 : 240;
                        p.v[y * p.uvStride + x] = left ? 240 : 110;
                    }
            },
            95);
        return testrec::WriteTemp("videowindow.avi", testrec::MakeAvi(spec).bytes);
    }();
    return path;
}

// A render in output mode 1 in a shown view of 160 x 138 at (40, 30) of the
// screen, in fast mode (no pacing), with the engine's own decoders.
class VideoWindowTest : public QueuedRenderTest {
protected:
    virtual int OutputMode() const { return 1; }
    virtual const char* SinkName() const { return ""; }
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb"));
        ASSERT_TRUE(x.IsOpen());
        CDSVideoStreamRender::SetDefaultSinkName(SinkName());
        MakeRender(720, 480, nullptr, OutputMode());
        view->move(40, 30);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        ASSERT_NE(dynamic_cast<CDSVideoStreamOutput*>(render->GetOutput()), nullptr) << "the video graph is the output";
        render->SetFastMode(true);
    }
    void TearDown() override
    {
        QueuedRenderTest::TearDown();
        CDSVideoStreamRender::SetDefaultSinkName("");
    }

    // Queues the recording's pictures, behind its decoding format and media
    // information the first time.
    void QueueRecording()
    {
        CKDAviFileReader reader(RecordingPath().c_str());
        ASSERT_EQ(reader.Open(), KD_OK);
        std::vector<std::unique_ptr<CKDFrame>> frames;
        while (CKDFrame* f = reader.ReadNextFrame(0, false))
            frames.emplace_back(f);
        ASSERT_EQ(frames.size(), 6u);
        if (!started) {
            MediaInfo info{};
            ASSERT_TRUE(reader.GetMediaInfo(&info));
            const FrameInfo& first = *frames[0]->GetInfo();
            Put(Control(FP_MSG_SET_DECODING_FORMAT, static_cast<int32_t>(first.nStreamType),
                        (static_cast<uint32_t>(first.nHeight) << 16) | static_cast<uint32_t>(first.nWidth)));
            FP_MSG m;
            m.nType = FP_MSG_SET_MEDIA_INFO;
            m.mediaInfo = info;
            Put(m.MakeFrame());
            ASSERT_TRUE(render->StartRender());
            started = true;
        }
        for (std::unique_ptr<CKDFrame>& f : frames)
            Put(f.release());
    }

    // The video window's rectangle on the screen.
    QRect VideoRect()
    {
        QWidget* w = render->GetOutputWindow();
        return w ? QRect(w->mapToGlobal(QPoint(0, 0)), w->size()) : QRect();
    }

    // Waits until the rectangle shows the picture; the reason when it does not.
    std::string WaitForPicture(const QRect& r)
    {
        std::string why;
        WaitFor([&] { return (why = CheckPicture(x.Grab(), r)).empty(); }, 30000);
        return why;
    }

    XScreen x;
    bool started = false;
};

// An output mode and the sink the graph is given ("": the X sinks).
struct GraphCase {
    int mode;
    const char* sink;
    int kind;  // the renderer kind the graph ends with
    const char* name;
};

void PrintTo(const GraphCase& c, std::ostream* os)
{
    *os << c.name;
}

// Mode 1 takes the plain X image sink; mode 2 first tries the Xv sink, which
// Xvfb cannot start. A sink bin (autovideosink) asks for the window with
// its prepare-window-handle message once it has picked its sink.
class VideoWindowModeTest : public VideoWindowTest, public ::testing::WithParamInterface<GraphCase> {
protected:
    int OutputMode() const override { return GetParam().mode; }
    const char* SinkName() const override { return GetParam().sink; }
};

TEST_P(VideoWindowModeTest, ARecordingIsShownInsideTheViewAndFollowsAResize)
{
    QueueRecording();
    ASSERT_TRUE(WaitFor([&] { return render->GetPresentedCount() == 6; }));
    // The picture (64 x 48) fills the window below the OSD strip, stretched
    // to 160 x 120 by the graph, and nothing of it lies outside the view.
    const QRect viewRect(view->mapToGlobal(QPoint(0, 0)), view->size());
    EXPECT_EQ(VideoRect(), QRect(viewRect.left(), viewRect.top() + kOSD, 160, 138 - kOSD));
    EXPECT_EQ(WaitForPicture(VideoRect()), "");
    EXPECT_EQ(PictureOutside(x.Grab(), viewRect, 40), 0);

    // One window on the screen, the view's: the sink opened none of its own.
    const std::vector<Window> shown = x.ShownTopLevels();
    ASSERT_EQ(shown.size(), 1u) << "the sink opened a window of its own";
    EXPECT_EQ(shown[0], static_cast<Window>(view->winId()));

    // The video window: a child of the view in Qt and in the X server.
    int kind = 0;
    auto* output = dynamic_cast<CDSVideoStreamOutput*>(render->GetOutput());
    ASSERT_NE(output, nullptr);
    ASSERT_EQ(output->GetRender()->GetRendererKind(&kind), S_OK);
    EXPECT_EQ(kind, GetParam().kind);
    QWidget* videoWnd = render->GetOutputWindow();
    ASSERT_NE(videoWnd, nullptr);
    EXPECT_EQ(render->GetOutput()->GetWindow(), videoWnd);
    EXPECT_EQ(videoWnd->parentWidget(), view.get());
    EXPECT_TRUE(x.IsInside(static_cast<Window>(videoWnd->winId()), shown[0]));

    // The view grows; the render sizes its output as the channel view does.
    // The last picture, shown again, fills the new rectangle at once.
    view->resize(300, 218);
    render->SetWindowSize(view.get(), 300, 218);
    ASSERT_TRUE(WaitFor([&] { return VideoRect().size() == QSize(300, 200); }));
    EXPECT_EQ(WaitForPicture(VideoRect()), "") << "the last picture at the new size";
    // Pictures played after it fill it too.
    QueueRecording();
    ASSERT_TRUE(WaitFor([&] { return render->GetPresentedCount() == 12; }));
    EXPECT_EQ(WaitForPicture(VideoRect()), "");
    const QRect grown(view->mapToGlobal(QPoint(0, 0)), view->size());
    EXPECT_EQ(PictureOutside(x.Grab(), grown, 40), 0);
    EXPECT_EQ(x.ShownTopLevels().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Graphs, VideoWindowModeTest,
                         ::testing::Values(GraphCase{1, "", 1, "Mode1"}, GraphCase{2, "", 1, "Mode2"},
                                           GraphCase{1, "autovideosink", 1, "Mode1SinkBin"}),
                         [](const ::testing::TestParamInfo<GraphCase>& info) { return info.param.name; });

// The view goes while pictures are shown: the render and its output go with
// it, and the sink never draws into a window that is gone (Xlib would end
// the program).
TEST_F(VideoWindowTest, TheViewGoesWhileShowing)
{
    QueueRecording();
    ASSERT_TRUE(WaitFor([&] { return render->GetPresentedCount() > 0; }));
    view.reset();
    EXPECT_EQ(render->GetOutput(), nullptr);
    EXPECT_TRUE(WaitFor([&] { return x.ShownTopLevels().empty(); }));
}

}  // namespace

// Qt's xcb platform sets up its keyboard through libxkbcommon-x11, whose
// reads the sanitizer's strict string checks take for overflows.
extern "C" const char* __asan_default_options()
{
    return "suppressions=" NORVALE_ASAN_SUPPRESSIONS;
}

// Leaks that are not ours: fontconfig keeps its caches (the OSD's text) and
// libdbus its connection to the session bus (Qt's xcb platform looks for
// one) for the life of the process.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

// Qt's xcb platform (not built with ThreadSanitizer) hands X events from its
// reader thread to the GUI thread through a queue of its own, which the
// sanitizer cannot see, and libxcb's locks are its own business (one is
// destroyed still held as the process ends). Races of our code stay
// reported.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt6XcbQpa.so\nrace_top:libQt6XcbQpa.so\nmutex:libxcb.so\n";
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    // The sink bin passes over the KMS sink, which has no device here and
    // takes seconds to say so.
    gst_init(nullptr, nullptr);
    if (GstPluginFeature* kms = GST_PLUGIN_FEATURE(gst_element_factory_find("kmssink"))) {
        gst_plugin_feature_set_rank(kms, GST_RANK_NONE);
        gst_object_unref(kms);
    }
    XvfbServer xvfb(kScreenW, kScreenH);
    if (!xvfb.Running()) {
        std::fprintf(stderr, "Xvfb could not be started (package xvfb)\n");
        return 1;
    }
    setenv("DISPLAY", xvfb.Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int rc = 0;
    {
        int qargc = 1;
        char name[] = "engine_videowindow_tests";
        char* qargv[] = {name, nullptr};
        QApplication app(qargc, qargv);
        rc = RUN_ALL_TESTS();
    }
    return rc;  // the X server goes after the application
}
