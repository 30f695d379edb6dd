// The optional video graph (output modes 1 and 2): pictures pushed through a
// GStreamer pipeline, and the fall-back to the GDI output when its sink
// cannot start.
#include <gtest/gtest.h>

#include <QWidget>

#include <memory>

#include "engine/render/dsvideostreamoutput.h"
#include "engine/render/dsvideostreamrender.h"
#include "engine/render/gdivideostreamoutput.h"
#include "engine/render/kdvideorender.h"
#include "render_test_support.h"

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
    out.PresentFrame(size);
    EXPECT_EQ(out.GetRender()->GetFramesDrawn(), 1);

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

}  // namespace
