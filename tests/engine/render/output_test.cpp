// The GDI output adapter and its picture window, headless: what is painted
// (grabbed pixels), the buffers the decode thread gets, the copies that
// snapshots take, and input passed on to the view.
#include <gtest/gtest.h>

#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/render/gdistreamrender.h"
#include "engine/render/gdivideostreamoutput.h"
#include "render_test_support.h"

namespace {

// Four quadrants: red, green / blue, white (B, G, R bytes).
void FillQuadrants(uint8_t* buf, int w, int h, int stride)
{
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = buf + y * stride + x * 3;
            const bool right = x >= w / 2, bottom = y >= h / 2;
            uint8_t r = 0, g = 0, b = 0;
            if (!right && !bottom)
                r = 255;
            else if (right && !bottom)
                g = 255;
            else if (!right && bottom)
                b = 255;
            else
                r = g = b = 255;
            p[0] = b;
            p[1] = g;
            p[2] = r;
        }
    }
}

class InputSink : public QWidget {
public:
    int presses = 0;
    int keys = 0;
    QPoint lastPos;

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        ++presses;
        lastPos = e->position().toPoint();
    }
    void keyPressEvent(QKeyEvent*) override { ++keys; }
};

class OutputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApp(); }
    void SetUp() override
    {
        view = std::make_unique<InputSink>();
        view->resize(200, 160);
        view->show();
    }
    std::unique_ptr<InputSink> view;
};

QRgb At(const QImage& img, int x, int y) { return img.pixel(x, y) & 0xFFFFFF; }

TEST_F(OutputTest, OpenPresentAndPaintShowTheDecodedPicture)
{
    CGDIVideoStreamOutput out(view.get());
    EXPECT_EQ(out.GetOutputFormat(), 1);
    EXPECT_EQ(out.GetWindow(), nullptr);  // no window before Open
    int stride = 0;
    ASSERT_TRUE(out.Open(30, 20, &stride));  // 30 x 3 = 90 bytes: rows padded to 92
    EXPECT_EQ(stride, 92);
    QWidget* w = out.GetWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->parentWidget(), view.get());
    w->setGeometry(0, 0, 120, 80);

    // Before the first picture the window is black.
    QImage before = w->grab().toImage();
    EXPECT_EQ(At(before, 60, 40), 0x000000u);

    int size = 0;
    uint8_t* buf = out.GetFrameBuffer(&size);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(size, 92 * 20 + static_cast<int>(CGDIStreamRender::kFrameBufferSlack));  // rows + slack
    FillQuadrants(buf, 30, 20, stride);
    out.PresentFrame(20 * stride);
    QCoreApplication::processEvents();

    QImage img = w->grab().toImage();
    ASSERT_EQ(img.size(), QSize(120, 80));
    EXPECT_EQ(At(img, 10, 10), 0xFF0000u);    // top left red
    EXPECT_EQ(At(img, 110, 10), 0x00FF00u);   // top right green
    EXPECT_EQ(At(img, 10, 70), 0x0000FFu);    // bottom left blue
    EXPECT_EQ(At(img, 110, 70), 0xFFFFFFu);   // bottom right white
}

// The window shows exactly the 24-bit picture (rows stride apart) and the
// snapshot copy gives it back bottom-up, the padding zero.
void ExpectShownAndCopied(CGDIVideoStreamOutput& out, QWidget* w, const std::vector<uint8_t>& picture, int kW,
                          int kH, int stride)
{
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(img.size(), QSize(kW, kH));
    int wrong = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const uint8_t* p = picture.data() + y * stride + x * 3;
            wrong += At(img, x, y) != qRgb(p[2], p[1], p[0]) - 0xFF000000u;
        }
    }
    EXPECT_EQ(wrong, 0);

    int len = 0, flag = 0;
    std::unique_ptr<uint8_t[]> copy(out.GetCurrentImage(kW, kH, &len, nullptr, &flag));
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(len, stride * kH);
    for (int y = 0; y < kH; ++y) {
        // bottom-up rows, the padding zero
        const uint8_t* row = copy.get() + (kH - 1 - y) * stride;
        ASSERT_EQ(std::memcmp(row, picture.data() + y * stride, kW * 3), 0) << "row " << y;
        EXPECT_EQ(row[kW * 3], 0);
        EXPECT_EQ(row[kW * 3 + 1], 0);
    }
}

// Every pixel of an odd-sized picture (rows padded, a width that no vector
// step divides) reaches the window and the snapshot copy unchanged, whether
// the decoder wrote 24-bit rows into the frame buffer or RGB32 rows straight
// into the window's image (their fourth byte whatever it holds).
TEST_F(OutputTest, PictureIsShownAndCopiedPixelExactAt650x485)
{
    constexpr int kW = 650, kH = 485;
    view->resize(kW, kH);
    CGDIVideoStreamOutput out(view.get());
    int stride = 0;
    ASSERT_TRUE(out.Open(kW, kH, &stride));
    ASSERT_EQ(stride, 1952);
    QWidget* w = out.GetWindow();
    w->setGeometry(0, 0, kW, kH);
    uint32_t seed = 12345;
    auto random = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    };
    {
        SCOPED_TRACE("frame buffer");
        uint8_t* buf = out.GetFrameBuffer(nullptr);
        ASSERT_NE(buf, nullptr);
        for (int i = 0; i < stride * kH; ++i)
            buf[i] = random();
        const std::vector<uint8_t> picture(buf, buf + stride * kH);
        out.PresentFrame(stride * kH);
        // The decoder goes on with the next picture, in the buffer it gets for it.
        uint8_t* next = out.GetFrameBuffer(nullptr);
        ASSERT_NE(next, nullptr);
        std::memset(next, 0x5A, static_cast<size_t>(stride) * kH);
        ExpectShownAndCopied(out, w, picture, kW, kH, stride);
    }
    for (uint8_t fourth : {0x00, 0xFF, 0x37}) {
        SCOPED_TRACE(fourth);
        int pitch = 0, size = 0;
        uint8_t* image = out.GetImageBuffer(&pitch, &size);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(pitch % 64, 0) << "aligned rows, for the decoders' vector stores";
        ASSERT_GE(pitch, kW * 4);
        ASSERT_GE(size, pitch * kH + 64) << "slack after the last row";
        std::vector<uint8_t> picture(static_cast<size_t>(stride) * kH, 0);
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                uint8_t* p = image + y * pitch + x * 4;
                for (int c = 0; c < 3; ++c)
                    p[c] = picture[y * stride + x * 3 + c] = random();
                p[3] = fourth;
            }
        }
        out.PresentImage();
        // The next picture goes into another image: the one shown stays.
        uint8_t* next = out.GetImageBuffer(&pitch, &size);
        ASSERT_NE(next, nullptr);
        ASSERT_NE(next, image);
        std::memset(next, 0x5A, static_cast<size_t>(size));
        ExpectShownAndCopied(out, w, picture, kW, kH, stride);
    }
}

// Stretched over a larger window, a picture whose fourth bytes are 0 (what
// the MPEG library writes) is drawn opaque, in its colours.
TEST_F(OutputTest, ImageWrittenInPlaceIsDrawnOpaqueWhenStretched)
{
    CGDIVideoStreamOutput out(view.get());
    ASSERT_TRUE(out.Open(40, 40, nullptr));
    QWidget* w = out.GetWindow();
    w->setGeometry(0, 0, 120, 100);
    int pitch = 0;
    uint8_t* image = out.GetImageBuffer(&pitch, nullptr);
    ASSERT_NE(image, nullptr);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            uint8_t* p = image + y * pitch + x * 4;
            p[0] = x < 20 ? 0x10 : 0xC0;  // B
            p[1] = 0x80;                   // G
            p[2] = y < 20 ? 0x20 : 0xE0;  // R
            p[3] = 0;
        }
    }
    out.PresentImage();
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(At(img, 5, 5), 0x208010u);
    EXPECT_EQ(At(img, 115, 5), 0x2080C0u);
    EXPECT_EQ(At(img, 5, 95), 0xE08010u);
    EXPECT_EQ(At(img, 115, 95), 0xE080C0u);
}

// Rows presented by the decoder are converted only for the paint that draws
// them: pictures superseded before a paint never are, and the newest
// picture, rows or image, is the one painted and copied.
TEST_F(OutputTest, OnlyPaintedRowsAreConvertedAndTheNewestPictureWins)
{
    constexpr int kW = 64, kH = 48;
    CGDIVideoStreamOutput out(view.get());
    int stride = 0;
    ASSERT_TRUE(out.Open(kW, kH, &stride));
    QWidget* w = out.GetWindow();
    w->setGeometry(0, 0, kW, kH);
    CGDIStreamRender* render = out.GetRender();
    auto rows = [&](uint8_t red) {
        uint8_t* buf = out.GetFrameBuffer(nullptr);
        ASSERT_NE(buf, nullptr);
        std::memset(buf, 0, static_cast<size_t>(stride) * kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                buf[y * stride + x * 3 + 2] = red;
        out.PresentFrame(stride * kH);
    };
    auto image = [&](uint8_t red) {
        int pitch = 0;
        uint8_t* img = out.GetImageBuffer(&pitch, nullptr);
        ASSERT_NE(img, nullptr);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                std::memcpy(img + y * pitch + x * 4, std::array<uint8_t, 4>{0, 0, red, 255}.data(), 4);
        out.PresentImage();
    };
    auto shown = [&] { return At(w->grab().toImage(), kW / 2, kH / 2) >> 16; };
    auto copied = [&]() -> int {
        int len = 0, flag = 0;
        std::unique_ptr<uint8_t[]> copy(out.GetCurrentImage(kW, kH, &len, nullptr, &flag));
        return copy ? copy[2] : -1;
    };

    for (int i = 1; i <= 10; ++i)
        rows(static_cast<uint8_t>(i));
    EXPECT_EQ(render->GetConvertedCount(), 0u) << "nothing painted yet";
    EXPECT_EQ(copied(), 10) << "a snapshot reads the newest rows as they are";
    EXPECT_EQ(shown(), 10u);
    EXPECT_EQ(render->GetConvertedCount(), 1u);
    EXPECT_EQ(shown(), 10u);
    EXPECT_EQ(render->GetConvertedCount(), 1u) << "a repaint of the same picture converts nothing";

    struct Step {
        const char* what;
        std::vector<std::pair<bool, uint8_t>> pictures;  // (rows?, red)
        uint32_t red;
        uint64_t conversions;
    };
    const Step steps[] = {
        {"rows, then an image: the image", {{true, 20}, {false, 21}}, 21, 0},
        {"an image, then rows: the rows", {{false, 30}, {true, 31}}, 31, 1},
        {"rows, an image, rows: the last rows", {{true, 40}, {false, 41}, {true, 42}}, 42, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const uint64_t before = render->GetConvertedCount();
        for (const auto& [isRows, red] : step.pictures)
            isRows ? rows(red) : image(red);
        EXPECT_EQ(copied(), static_cast<int>(step.red));
        EXPECT_EQ(shown(), step.red);
        EXPECT_EQ(render->GetConvertedCount() - before, step.conversions);
    }
}

TEST_F(OutputTest, ZoomShowsTheCentreStretched)
{
    CGDIVideoStreamOutput out(view.get());
    int stride = 0;
    ASSERT_TRUE(out.Open(40, 40, &stride));
    QWidget* w = out.GetWindow();
    w->setGeometry(0, 0, 80, 80);
    uint8_t* buf = out.GetFrameBuffer(nullptr);
    FillQuadrants(buf, 40, 40, stride);
    out.PresentFrame(0);
    out.EnableDigitalZoom(true);
    // Centre on the top left quadrant's middle, four times: only red is left.
    EXPECT_EQ(out.SetDigitalZoomParam(480, 300, 400), 0u);
    QCoreApplication::processEvents();
    QImage img = w->grab().toImage();
    EXPECT_EQ(At(img, 2, 2), 0xFF0000u);
    EXPECT_EQ(At(img, 77, 77), 0xFF0000u);
    out.ResetDigitalZoom();
    out.SetDigitalZoomParam(960, 600, 100);  // unchanged: nothing redrawn, still zoomed
    EXPECT_EQ(out.GetRender()->GetSourceRect(), QRect(0, 0, 40, 40));
}

TEST_F(OutputTest, CurrentImageIsBottomUpAfterPresentAndUnflippedBefore)
{
    CGDIVideoStreamOutput out(view.get());
    int stride = 0;
    ASSERT_TRUE(out.Open(4, 2, &stride));
    EXPECT_EQ(stride, 12);
    int len = -1, flag = -1;
    EXPECT_EQ(out.GetCurrentImage(4, 2, &len, nullptr, &flag), nullptr);  // no buffer yet

    uint8_t* buf = out.GetFrameBuffer(nullptr);
    for (int i = 0; i < 12; ++i) {
        buf[i] = 1;          // top row
        buf[12 + i] = 2;     // bottom row
    }
    std::unique_ptr<uint8_t[]> before(out.GetCurrentImage(4, 2, &len, nullptr, &flag));
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(len, 24);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(before[0], 1);  // frame buffer as written, top row first

    out.PresentFrame(0);
    std::unique_ptr<uint8_t[]> after(out.GetCurrentImage(4, 2, &len, nullptr, &flag));
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after[0], 2);   // bottom-up: the bottom row comes first
    EXPECT_EQ(after[12], 1);

    // A caller asking for a larger picture gets its size, never more than is there.
    std::unique_ptr<uint8_t[]> big(out.GetCurrentImage(64, 64, &len, nullptr, &flag));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(len, 64 * 192);
    EXPECT_EQ(big[0], 2);
    EXPECT_EQ(big[24], 0);
}

TEST_F(OutputTest, FrameBufferGrowsButNeverShrinks)
{
    CGDIVideoStreamOutput out(view.get());
    int stride = 0;
    ASSERT_TRUE(out.Open(704, 576, &stride));
    int size1 = 0;
    uint8_t* b1 = out.GetFrameBuffer(&size1);
    constexpr int kSlack = static_cast<int>(CGDIStreamRender::kFrameBufferSlack);
    EXPECT_EQ(size1, 704 * 3 * 576 + kSlack);
    ASSERT_TRUE(out.Close());
    ASSERT_TRUE(out.Open(352, 288, &stride));
    int size2 = 0;
    uint8_t* b2 = out.GetFrameBuffer(&size2);
    ASSERT_NE(b2, nullptr);
    (void)b1;  // Close freed the old buffers; the new one has the needed size
    EXPECT_EQ(size2, 352 * 3 * 288 + kSlack);

    // Without a Close the old, larger buffer stays in use.
    out.GetRender()->SetVideoSize(704, 576);
    int size3 = 0;
    uint8_t* b3 = out.GetFrameBuffer(&size3);
    out.GetRender()->SetVideoSize(352, 288);
    int size4 = 0;
    uint8_t* b4 = out.GetFrameBuffer(&size4);
    EXPECT_EQ(b3, b4);
    EXPECT_EQ(size4, 704 * 3 * 576 + kSlack);
    out.GetRender()->SetVideoSize(0, 480);  // ignored
    EXPECT_EQ(out.GetRender()->GetVideoWidth(), 352);
}

TEST_F(OutputTest, MouseAndKeysOverThePictureReachTheView)
{
    CGDIVideoStreamOutput out(view.get());
    int stride = 0;
    ASSERT_TRUE(out.Open(64, 48, &stride));
    QWidget* w = out.GetWindow();
    w->setGeometry(0, 18, 100, 80);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(7, 9));
    EXPECT_EQ(view->presses, 1);
    EXPECT_EQ(view->lastPos, QPoint(7, 9));  // passed on unchanged
    QTest::keyClick(w, Qt::Key_A);
    EXPECT_EQ(view->keys, 1);
}

TEST_F(OutputTest, CloseKeepsZoomReleaseDropsTheRender)
{
    CGDIVideoStreamOutput out(view.get());
    int stride = 0;
    ASSERT_TRUE(out.Open(64, 48, &stride));
    out.EnableDigitalZoom(true);
    out.SetDigitalZoomParam(1000, 700, 300);
    ASSERT_TRUE(out.Close());
    EXPECT_EQ(out.GetWindow(), nullptr);
    EXPECT_EQ(out.GetRender()->GetPaintMode(), 0);
    ASSERT_TRUE(out.Open(64, 48, &stride));
    unsigned x = 0, y = 0, z = 0;
    out.GetDigitalZoomParam(&x, &y, &z);
    EXPECT_EQ(z, 300u);
    EXPECT_TRUE(out.IsDigitalZoomEnabled());
    ASSERT_TRUE(out.Release());
    // Without a render every operation answers its "none" value.
    EXPECT_FALSE(out.Open(64, 48, &stride));
    EXPECT_EQ(out.GetFrameBuffer(nullptr), nullptr);
    EXPECT_EQ(out.SetDigitalZoomParam(1, 2, 300), 0xFFFFFFFFu);
    EXPECT_EQ(out.ZoomIn(10), 0xFFFFFFFFu);
    EXPECT_FALSE(out.GetDigitalZoomParam(&x, &y, &z));
    EXPECT_FALSE(out.Close());
    EXPECT_FALSE(out.Release());
}

TEST_F(OutputTest, ViewDeletedBeforeTheAdapterLeavesNoDanglingWindow)
{
    auto out = std::make_unique<CGDIVideoStreamOutput>(view.get());
    int stride = 0;
    ASSERT_TRUE(out->Open(16, 16, &stride));
    view.reset();  // Qt deletes the picture window with its parent
    EXPECT_EQ(out->GetWindow(), nullptr);
    EXPECT_FALSE(out->Close());
    out.reset();
}

}  // namespace
