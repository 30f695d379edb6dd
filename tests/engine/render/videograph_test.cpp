// The optional video graph (output modes 1 and 2): pictures pushed through a
// GStreamer pipeline, and the fall-back to the GDI output when its sink
// cannot start.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "engine/decode/kdvideodecoder.h"
#include "engine/render/dsvideostreamoutput.h"
#include "engine/render/dsvideostreamrender.h"
#include "engine/render/gdivideostreamoutput.h"
#include "engine/render/kdvideorender.h"
#include "recording/avireader.h"
#include "recording/kdframe.h"
#include "render_test_support.h"
#include "tests/support/recordings/recordings.h"

namespace {

class VideoGraphTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApp(); }
    void TearDown() override { CDSVideoStreamRender::SetDefaultSinkName(""); }
};

TEST_F(VideoGraphTest, PicturesPassThroughTheGraphAndComeBackBottomUp)
{
    CDSVideoStreamRender::SetDefaultSinkName("fakesink");
    CDSVideoStreamOutput out(nullptr, true);
    int stride = 0;
    ASSERT_TRUE(out.Open(30, 20, &stride));
    EXPECT_EQ(out.GetOutputFormat(), OUTPUT_FORMAT_RGB24);
    EXPECT_EQ(stride, 92);
    int size = 0;
    uint8_t* buf = out.GetFrameBuffer(&size);
    ASSERT_NE(buf, nullptr);
    ASSERT_EQ(size, 92 * 20);
    for (int y = 0; y < 20; ++y)
        for (int i = 0; i < 92; ++i)
            buf[y * 92 + i] = static_cast<uint8_t>(y);
    // A picture without times is shown on arrival, also the first one of a
    // graph that has run a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    out.PresentFrame(size);
    EXPECT_TRUE(WaitFor([&] { return out.GetRender()->GetFramesDrawn() == 1; })) << "shown on arrival";
    EXPECT_EQ(out.GetRender()->GetFramesDropped(), 0);

    int len = 0, flag = 0;
    BITMAPINFOHEADER bih{};
    std::unique_ptr<uint8_t[]> img(out.GetCurrentImage(0, 0, &len, &bih, &flag));
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(bih.biWidth, 30);
    EXPECT_EQ(bih.biHeight, 20);
    EXPECT_EQ(bih.biBitCount, 24);
    EXPECT_EQ(len, 92 * 20);
    EXPECT_EQ(img[0], 19);  // bottom row first
    EXPECT_EQ(img[19 * 92], 0);

    // No digital zoom on this output.
    EXPECT_FALSE(out.IsDigitalZoomEnabled());
    EXPECT_EQ(out.SetDigitalZoomParam(0, 0, 200), 0u);
    EXPECT_TRUE(out.Close());
    EXPECT_TRUE(out.Release());
    EXPECT_FALSE(out.Open(30, 20, &stride));
}

TEST_F(VideoGraphTest, ASinkThatCannotStartFailsTheOpen)
{
    CDSVideoStreamRender::SetDefaultSinkName("no-such-video-sink");
    CDSVideoStreamOutput out(nullptr, false);
    int stride = 0;
    EXPECT_FALSE(out.Open(64, 48, &stride));
    EXPECT_EQ(out.GetFrameBuffer(nullptr), nullptr);
}

TEST_F(VideoGraphTest, RenderFallsBackToTheGDIOutput)
{
    QWidget view;
    view.resize(100, 100);
    CDSVideoStreamRender::SetDefaultSinkName("no-such-video-sink");
    {
        CKDVideoRender render(nullptr, 0x465, &view);
        render.SetOutputMode(1);
        ASSERT_EQ(render.Initialize(64, 48, 1, true, 0), S_OK);
        EXPECT_NE(dynamic_cast<CGDIVideoStreamOutput*>(render.GetOutput()), nullptr);
        EXPECT_NE(render.GetOutputWindow(), nullptr);
    }
    CDSVideoStreamRender::SetDefaultSinkName("fakesink");
    {
        CKDVideoRender render(nullptr, 0x465, &view);
        render.SetOutputMode(2);
        ASSERT_EQ(render.Initialize(64, 48, 1, true, 0), S_OK);
        EXPECT_NE(dynamic_cast<CDSVideoStreamOutput*>(render.GetOutput()), nullptr);
        EXPECT_FALSE(render.IsDigitalZoomOn());
        EXPECT_EQ(render.SetDigitalZoom(960, 600, 200), 0u);
    }
    // Without output every zoom call answers its "none" value.
    CKDVideoRender none(nullptr, 0x465, &view);
    EXPECT_EQ(none.SetDigitalZoom(960, 600, 200), 0xFFFFFFFFu);
    EXPECT_EQ(none.StepDigitalZoom(10), 0xFFFFFFFFu);
    EXPECT_FALSE(none.IsDigitalZoomOn());
}

// On a platform without X windows (the tests' offscreen one) the video
// window still sits in the view, where the render sizes it, and passes input
// on; a sink that shows nothing (fakesink) needs no window, a video sink
// that cannot draw into it leaves the output to GDI.
TEST_F(VideoGraphTest, TheVideoWindowSitsInTheViewAndPassesInputOn)
{
    QWidget view;
    view.resize(200, 150);
    view.show();
    CDSVideoStreamRender::SetDefaultSinkName("fakesink");
    {
        CKDVideoRender render(nullptr, 0x465, &view);
        render.SetOutputMode(1);
        ASSERT_EQ(render.Initialize(64, 48, 1, true, 0), S_OK);
        auto* out = dynamic_cast<CDSVideoStreamOutput*>(render.GetOutput());
        ASSERT_NE(out, nullptr);
        QWidget* wnd = render.GetOutputWindow();
        ASSERT_NE(wnd, nullptr);
        EXPECT_EQ(out->GetWindow(), wnd);
        EXPECT_EQ(wnd->parentWidget(), &view);
        EXPECT_EQ(wnd->geometry(), QRect(0, 0, 0, 0)) << "no size until the render gives it one";
        render.SetWindowSize(&view, 200, 150);
        EXPECT_EQ(wnd->geometry(), QRect(0, 0, 200, 150));

        struct Drain : QWidget {
            int presses = 0;
            int keys = 0;
            void mousePressEvent(QMouseEvent*) override { ++presses; }
            void keyPressEvent(QKeyEvent*) override { ++keys; }
        } drain;
        ASSERT_TRUE(render.SetMessageDrain(&drain));
        QTest::mouseClick(wnd, Qt::LeftButton, {}, QPoint(20, 20));
        QTest::keyClick(wnd, Qt::Key_Space);
        EXPECT_EQ(drain.presses, 1);
        EXPECT_EQ(drain.keys, 1);

        // Closed, the window goes with the graph; opened again, a new one.
        ASSERT_TRUE(out->Close());
        EXPECT_EQ(render.GetOutputWindow(), nullptr);
        int stride = 0;
        ASSERT_TRUE(out->Open(32, 24, &stride));
        ASSERT_NE(render.GetOutputWindow(), nullptr);
        EXPECT_EQ(render.GetOutputWindow()->parentWidget(), &view);
    }
    EXPECT_TRUE(view.findChildren<QWidget*>().isEmpty()) << "the render took its windows away";

    // A video sink that draws into no window of ours (it hands pictures to
    // another pipeline).
    CDSVideoStreamRender::SetDefaultSinkName("intervideosink");
    CKDVideoRender render(nullptr, 0x465, &view);
    render.SetOutputMode(1);
    ASSERT_EQ(render.Initialize(64, 48, 1, true, 0), S_OK);
    EXPECT_NE(dynamic_cast<CGDIVideoStreamOutput*>(render.GetOutput()), nullptr);
}

// A recording played through the graph as a render that keeps time would:
// each decoded picture due at its own time. The sink shows them all; then
// pictures that come long after their time are dropped, and the sink's
// figures and its quality message tell so.
TEST_F(VideoGraphTest, FiguresOfARecordingPlayedThroughTheGraph)
{
    using Clock = std::chrono::steady_clock;
    CDSVideoStreamRender::SetDefaultSinkName("fakesink");
    testrec::RecordingSpec spec;
    spec.fourcc = "mjpg";
    spec.frames = 12;
    spec.frameIntervalUs = 40000;
    const std::string path = testrec::WriteTemp("videograph.avi", testrec::MakeAvi(spec).bytes);
    CKDAviFileReader reader(path.c_str());
    ASSERT_EQ(reader.Open(), KD_OK);
    std::vector<std::unique_ptr<CKDFrame>> frames;
    while (CKDFrame* f = reader.ReadNextFrame(0, false))
        frames.emplace_back(f);
    ASSERT_EQ(frames.size(), 12u);
    const FrameInfo& first = *frames[0]->GetInfo();
    std::unique_ptr<CKDVideoDecoder> decoder(CreateVideoDecoder(first.nStreamType));
    ASSERT_NE(decoder, nullptr);
    const int rgb24 = OUTPUT_FORMAT_RGB24;
    ASSERT_EQ(decoder->SelectOutputFormat(&rgb24, 1, nullptr), S_OK);
    ASSERT_TRUE(decoder->Initialize(first.nWidth, first.nHeight));

    CDSVideoStreamRender graph;
    ASSERT_EQ(graph.SetVideoSize(first.nWidth, first.nHeight), S_OK);
    int format = 0, pitch = 0;
    ASSERT_EQ(graph.BuildGraph(&rgb24, 1, &format, &pitch), S_OK);
    ASSERT_EQ(format, OUTPUT_FORMAT_RGB24);
    Quality q;
    q.Type = 7;
    ASSERT_EQ(graph.GetLastQualityMessage(&q), S_OK);
    EXPECT_EQ(q.Type, 0) << "no message yet";
    EXPECT_EQ(q.Late, 0);
    const Clock::time_point started = Clock::now();
    ASSERT_EQ(graph.Run(), S_OK);

    // Decodes frame i into the graph's buffer and delivers it due at `due`.
    const auto deliver = [&](size_t i, int64_t due) {
        void* data = nullptr;
        int size = 0;
        ASSERT_EQ(graph.GetBuffer(0, &data, &size), S_OK);
        const FrameInfo& info = *frames[i]->GetInfo();
        ASSERT_TRUE(decoder->DecodeFrame(frames[i]->GetData() + info.nMediaOffset, int(info.nSize - info.nMediaOffset),
                                         static_cast<uint8_t*>(data), pitch, size));
        ASSERT_EQ(graph.Deliver(size, due, due + 400000), S_OK);
    };
    // Every picture due 400 ms from now on, 40 ms apart as in the file.
    int64_t now = 0;
    ASSERT_EQ(graph.GetStreamTime(&now), S_OK);
    const int64_t lead = now + 4000000;
    for (size_t i = 0; i < frames.size(); ++i)
        deliver(i, lead + (frames[i]->GetInfo()->llTime - first.llTime) * 10000);
    EXPECT_TRUE(WaitFor([&] { return graph.GetFramesDrawn() + graph.GetFramesDropped() == 12; }));
    EXPECT_EQ(graph.GetFramesDrawn(), 12);
    EXPECT_EQ(graph.GetFramesDropped(), 0);
    ASSERT_EQ(graph.GetLastQualityMessage(&q), S_OK);
    EXPECT_EQ(q.Late, 0) << "nothing came late";
    ASSERT_EQ(graph.GetStreamTime(&now), S_OK);
    EXPECT_GE(now, lead + 11 * 400000) << "the last picture waited for its time";

    // Three more pictures, 40 ms apart after the last, delivered 300 ms
    // after it was due: each comes too late and is dropped.
    const int64_t lastDue = lead + 11 * 400000;
    EXPECT_TRUE(WaitFor([&] { return graph.GetStreamTime(&now) == S_OK && now >= lastDue + 3000000; }));
    for (size_t i = 0; i < 3; ++i)
        deliver(i, lastDue + int64_t(i + 1) * 400000);
    EXPECT_TRUE(WaitFor([&] { return graph.GetFramesDropped() == 3; }));
    EXPECT_EQ(graph.GetFramesDrawn(), 12);
    ASSERT_EQ(graph.GetLastQualityMessage(&q), S_OK);
    EXPECT_EQ(q.Type, Famine);
    EXPECT_EQ(q.TimeStamp, lastDue + 3 * 400000) << "the last picture dropped";
    EXPECT_GE(q.Late, 3000000 - 3 * 400000) << "late by the time streamed since it was due";
    EXPECT_GT(q.Proportion, 0);

    // The average frame rate: pictures shown over the time the graph ran,
    // which lies between the time the last picture was due and now.
    ASSERT_EQ(graph.Pause(), S_OK);
    EXPECT_EQ(graph.GetFramesDrawn(), 12) << "a paused graph keeps its figures";
    const double ranUs = double(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count());
    const int rate = graph.GetAverageFrameRate();
    EXPECT_GE(rate, int(12 * 100e6 / ranUs));
    EXPECT_LE(rate, int(12 * 100e6 / ((lastDue + 3000000) / 10.0)) + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(graph.GetAverageFrameRate(), rate) << "a paused graph's time stands still";
    ASSERT_EQ(graph.Run(), S_OK);
    EXPECT_EQ(graph.GetFramesDrawn(), 12) << "resumed: the figures go on";
    EXPECT_EQ(graph.GetFramesDropped(), 3);

    // Started again from stopped: the figures begin anew.
    ASSERT_EQ(graph.Stop(), S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
    ASSERT_EQ(graph.GetLastQualityMessage(&q), S_OK);
    EXPECT_EQ(q.Late, 0);
    EXPECT_EQ(graph.GetFramesDrawn(), 0);
    EXPECT_EQ(graph.GetFramesDropped(), 0);
    graph.TearDownGraph();
    EXPECT_EQ(graph.GetLastQualityMessage(&q), E_FAIL);
    EXPECT_EQ(graph.GetAverageFrameRate(), 0);
}

}  // namespace
