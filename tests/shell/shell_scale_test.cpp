// The main window as the screen shows it at the scales a desktop gives
// (QT_SCALE_FACTOR 1, 1.25, 1.5 and 2): the program itself, a process of its
// own on an Xvfb of the test's, its window and then its full-screen panel
// read back from the X server. The skin's key colour (magenta, what the
// window's shape cuts away) shows nowhere: neither as it is nor blended into
// the window's edge, where the shape, rounded to the screen's pixels, and
// the scaled skin meet.
#include "skinpainter.h"
#include "tests/shell/program_launcher.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/peers/peerutil.h"
#include "tests/support/xinput/xinput.h"
#include "tests/support/xvfb.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <QImage>

#include <cmath>
#include <csignal>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace shelltest;

namespace {

constexpr int kScreenWidth = 2560;
constexpr int kScreenHeight = 1600;

// A pixel of the key colour, or one the key is blended into: magenta's red
// and blue both stand well above its green. The skin's own colours as the
// window shows them (grey blues, the amber and red faces) and the grey
// pictures of the views stay far below (6 at most); a seventh of the key
// blended into the window's edge colour is over the mark.
bool KeyTinted(uint32_t rgb)
{
    if ((rgb & 0xFFFFFFu) == (skingen::kKeyColour & 0xFFFFFFu))
        return true;
    const int r = int((rgb >> 16) & 0xFF), g = int((rgb >> 8) & 0xFF), b = int(rgb & 0xFF);
    return std::min(r, b) - g >= 30;
}

// Grey pictures (no colour a key could hide in), a little different each.
std::vector<testrec::Picture> GreyPictures(int count)
{
    return testrec::EncodeDrawnPictures(testrec::Codec::Mjpeg, 160, 120, count, 1,
                                        [](int index, const testrec::PlanarPicture& p) {
                                            for (int y = 0; y < p.height; ++y)
                                                for (int x = 0; x < p.width; ++x)
                                                    p.y[y * p.yStride + x] = uint8_t(40 + (x + y + index * 7) % 160);
                                            for (int y = 0; y < p.height / 2; ++y)
                                                for (int x = 0; x < p.width / 2; ++x) {
                                                    p.u[y * p.uvStride + x] = 128;
                                                    p.v[y * p.uvStride + x] = 128;
                                                }
                                        });
}

class ScaledProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = MakeTempFolder("scale");
        ASSERT_FALSE(m_dir.empty());
        m_xvfb = std::make_unique<XvfbServer>(kScreenWidth, kScreenHeight);
        ASSERT_TRUE(m_xvfb->Running()) << "Xvfb could not be started";
        m_x = std::make_unique<testx::XInput>(m_xvfb->Display());
        ASSERT_TRUE(m_x->IsOpen()) << "no XTest on " << m_xvfb->Display();
        // One short file in view 1's list: the window shows all its
        // controls (Full screen among them), and the view a grey picture.
        m_recordings = m_dir + "/recordings";
        ASSERT_EQ(::mkdir(m_recordings.c_str(), 0700), 0);
        testrec::RecordingSpec spec;
        spec.width = 160;
        spec.height = 120;
        spec.frames = 10;
        spec.pictures = GreyPictures(spec.frames);
        ASSERT_EQ(spec.pictures.size(), size_t(spec.frames));
        const std::string name =
            testrec::RecordingFileName(spec.startTime, spec.startTime + int64_t(spec.frames) * 40, "ikd");
        ASSERT_TRUE(testrec::WriteFile(m_recordings + "/" + name, testrec::MakeIkd(spec).bytes));
    }
    void TearDown() override
    {
        StopProgram();
        m_x.reset();
        m_xvfb.reset();
        if (!HasFailure())
            RemoveTestFolder(m_dir);
        else
            std::printf("the program's files and the screens stay in %s\n", m_dir.c_str());
    }

    // Starts the program at a scale; its main window found on the screen.
    void StartProgram(const std::string& scale)
    {
        const std::string home = m_dir + "/home-" + scale;
        ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
        ASSERT_TRUE(m_program.Start(*m_x, m_xvfb->Display(), home,
                                    {{"QT_SCALE_FACTOR", scale}, {"NORVALE_DEMO_RECORDINGS", m_recordings}}, &m_main,
                                    std::stod(scale)))
            << "no main window\n"
            << m_program.Err();
    }
    bool Running() { return m_program.Running(); }
    // SIGTERM, as the desktop's session end gives it; SIGKILL when it is
    // still there 30 s on.
    void StopProgram()
    {
        if (!Running())
            return;
        ::kill(m_program.Pid(), SIGTERM);
        if (!Poll([&] { return !Running(); }, 30000)) {
            ADD_FAILURE() << "the program did not end on SIGTERM";
            m_program.Kill();
        }
    }

    // The screen's pixels in a rectangle once they stop changing (the view
    // plays its short file to the end), as an image.
    QImage SettledScreen(const QRect& r)
    {
        std::vector<uint32_t> last;
        int same = 0;
        Poll(
            [&] {
                std::vector<uint32_t> now = m_x->Pixels(r.x(), r.y(), r.width(), r.height());
                same = (!now.empty() && now == last) ? same + 1 : 0;
                last = std::move(now);
                return same >= 3;
            },
            30000);
        QImage img(r.size(), QImage::Format_RGB32);
        if (last.size() != size_t(r.width()) * size_t(r.height()))
            return {};
        for (int y = 0; y < r.height(); ++y)
            std::memcpy(img.scanLine(y), &last[size_t(y) * size_t(r.width())], size_t(r.width()) * 4);
        return img;
    }
    // Where the key shows in a screen read: how many pixels, the first few.
    std::string KeyPixels(const QImage& screen, const QPoint& origin, const std::string& saveAs)
    {
        int n = 0;
        std::ostringstream first;
        for (int y = 0; y < screen.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
            for (int x = 0; x < screen.width(); ++x)
                if (KeyTinted(line[x])) {
                    if (n < 8)
                        first << " (" << origin.x() + x << "," << origin.y() + y << ") #" << std::hex
                              << (line[x] & 0xFFFFFF) << std::dec;
                    ++n;
                }
        }
        if (n == 0)
            return {};
        screen.save(QString::fromStdString(m_dir + "/" + saveAs));
        return std::to_string(n) + " pixels, first" + first.str();
    }
    // The panel: a window over the screen (its logical size, rounded at a
    // fractional scale, may leave the last row and column out).
    static bool IsFullScreen(const testx::XInput::Window& w)
    {
        return w.x <= 0 && w.y <= 0 && w.width >= kScreenWidth - 2 && w.height >= kScreenHeight - 2;
    }
    // A press and release of the left button at a point of the skin (its
    // logical coordinates) at the scale, then the pointer out of the way.
    void ClickSkin(QPointF logical, double scale)
    {
        ASSERT_TRUE(m_x->MoveTo(m_main.x + int(std::lround(logical.x() * scale)),
                                m_main.y + int(std::lround(logical.y() * scale))));
        ASSERT_TRUE(m_x->Press(1));
        ASSERT_TRUE(m_x->Release(1));
        ASSERT_TRUE(m_x->MoveTo(kScreenWidth - 1, kScreenHeight - 1));
    }

    std::string m_dir, m_recordings;
    std::unique_ptr<XvfbServer> m_xvfb;
    std::unique_ptr<testx::XInput> m_x;
    ProgramProcess m_program;
    testx::XInput::Window m_main;
};

} // namespace

TEST_F(ScaledProgram, KeyColourShowsAtNoScale)
{
    for (const char* scale : {"1", "1.25", "1.5", "2"}) {
        SCOPED_TRACE(std::string("QT_SCALE_FACTOR=") + scale);
        const double s = std::stod(scale);
        ASSERT_NO_FATAL_FAILURE(StartProgram(scale));
        // The window at its size on the screen, every control of a list
        // with a file shown (Full screen among them).
        EXPECT_NEAR(m_main.width, 923 * s, 1.0);
        EXPECT_NEAR(m_main.height, 579 * s, 1.0);
        const QRect window(m_main.x, m_main.y, m_main.width, m_main.height);
        ASSERT_TRUE(m_x->MoveTo(kScreenWidth - 1, kScreenHeight - 1));
        const QImage shown = SettledScreen(window);
        ASSERT_FALSE(shown.isNull());
        const std::string tag = std::string(scale) + ".png";
        EXPECT_EQ(KeyPixels(shown, window.topLeft(), "window-" + tag), "") << "the main window";

        // Full screen: the panel over the whole screen, the view on it.
        const QRect full(862, 243, 34, 27);
        ClickSkin(QRectF(full).center(), s);
        ASSERT_TRUE(Poll(
            [&] {
                for (const testx::XInput::Window& w : m_x->WindowsOf(m_program.Pid()))
                    if (w.id != m_main.id && IsFullScreen(w))
                        return true;
                return !Running();
            },
            10000))
            << "no full-screen panel";
        const QImage screen = SettledScreen(QRect(0, 0, kScreenWidth, kScreenHeight));
        ASSERT_FALSE(screen.isNull());
        EXPECT_EQ(KeyPixels(screen, QPoint(0, 0), "fullscreen-" + tag), "") << "full screen";

        // Escape leaves it; the window shows as before.
        ASSERT_TRUE(m_x->Key(XK_Escape));
        ASSERT_TRUE(Poll(
            [&] {
                for (const testx::XInput::Window& w : m_x->WindowsOf(m_program.Pid()))
                    if (IsFullScreen(w))
                        return false;
                return true;
            },
            10000))
            << "still in full screen";
        const QImage back = SettledScreen(window);
        ASSERT_FALSE(back.isNull());
        EXPECT_EQ(KeyPixels(back, window.topLeft(), "window-after-" + tag), "") << "the window after full screen";
        StopProgram();
    }
}
