// What the shell tests share: generated recordings in a scratch folder, a
// bounded wait that keeps the event loop running, and the main window
// created offscreen with the built-in strings.
#pragma once

#include "engine/player/kdplayer.h"
#include "engine/render/kdaudiostreamrender.h"
#include "engine/render/watermarkfilter.h"
#include "ivs/ivasettingsdlg.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/stringtable.h"
#include "shell/maindlg.h"
#include "shell/playbacklistctrl.h"
#include "shell/playbackslider.h"
#include "shell/playerapp.h"
#include "uikit/xskinodbutton.h"
#include "tests/support/peers/peerutil.h"
#include "tests/support/recordings/recordings.h"
#include "tests/support/screenshot.h"
#include "tests/support/threadclock.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace shelltest {

// A fresh folder under the test scratch folder.
inline std::string MakeTempFolder(const std::string& tag)
{
    std::string tmpl = testrec::TempDir() + "/shell-" + tag + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const char* dir = ::mkdtemp(buf.data());
    return dir ? std::string(dir) : std::string();
}

// Removes a folder a test made. An empty path is left alone: QDir("") is
// the working folder, the build tree's own.
inline void RemoveTestFolder(const std::string& dir)
{
    if (!dir.empty())
        QDir(QString::fromStdString(dir)).removeRecursively();
}

// n MJPEG recordings (.ikd) of `frames` pictures at 25 per second, one after
// the other from `start`, named the way the recorder names them; the paths
// in time order.
inline std::vector<std::string> WriteRecordings(const std::string& dir, int n, int frames = 50,
                                                int64_t start = 1236236889000, int width = 64, int height = 48)
{
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) {
        testrec::RecordingSpec spec;
        spec.width = width;
        spec.height = height;
        spec.frames = frames;
        spec.distinctPictures = 5;
        spec.startTime = start + int64_t(i) * 60000;
        const int64_t end = spec.startTime + int64_t(frames) * 40;
        const std::string path = dir + "/" + testrec::RecordingFileName(spec.startTime, end, "ikd");
        if (!testrec::WriteFile(path, testrec::MakeIkd(spec).bytes))
            return {};
        paths.push_back(path);
    }
    return paths;
}

// Starts tools/simrecorder (argv[0] its path) as a process of its own that
// goes with the test, also when the test dies; its port from the line it
// prints first. "" when it listens, else what went wrong.
inline std::string StartSimRecorderProcess(const std::vector<std::string>& args, pid_t* pPid, int* pPort)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0)
        return "no pipe";
    const pid_t parent = ::getpid();
    *pPid = ::fork();
    if (*pPid == 0) {
        // SIGKILL: a frozen recorder would hold SIGTERM until thawed.
        peers::DieWithParent(parent);
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string first;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n')
        first += c;
    ::close(out[0]);
    if (first.rfind("listening on 127.0.0.1:", 0) != 0)
        return "simrecorder did not start: " + first;
    *pPort = std::atoi(first.c_str() + first.rfind(':') + 1);
    return *pPort > 0 ? "" : "simrecorder printed no port: " + first;
}

// Ends a process of StartSimRecorderProcess (killed after a grace time, as
// a frozen one is).
inline void StopSimRecorderProcess(pid_t* pPid)
{
    peers::StopProcess(*pPid);
    *pPid = -1;
}

// Runs a shell command; its standard output without the trailing line ends.
inline std::string RunCommand(const std::string& cmd)
{
    std::string out;
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        ::pclose(f);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// The video stream of an AVI as ffprobe reads it: codec and frame count.
struct Probe {
    std::string codec;
    int frames = -1;
};
inline Probe ProbeAvi(const std::string& path)
{
    const std::string out = RunCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                       "stream=codec_name,nb_read_frames -of csv=p=0 '" + path + "' 2>/dev/null");
    Probe p;
    const size_t comma = out.find(',');
    if (comma == std::string::npos)
        return p;
    p.codec = out.substr(0, comma);
    p.frames = std::atoi(out.c_str() + comma + 1);
    return p;
}

// The watermark check's verdict on a JPEG file (1: the mark is intact), -1
// when the file does not decode.
inline int WatermarkVerdict(const std::string& jpg)
{
    CJpegWatermarkCheck check;
    int verdict = -1;
    std::unique_ptr<uint8_t[]> pic(check.CheckJpegFileEx(jpg.c_str(), nullptr, nullptr, nullptr, &verdict));
    return pic ? verdict : -1;
}

// The folder holds one JPEG (a snapshot): ffprobe reads it as `probe`
// ("codec,width,height") and it passes the watermark check.
inline void ExpectOneWatermarkedJpeg(const std::string& folder, const std::string& probe)
{
    const QStringList jpegs = QDir(QString::fromStdString(folder)).entryList({"*.jpg"}, QDir::Files);
    ASSERT_EQ(jpegs.size(), 1) << jpegs.join(",").toStdString();
    const std::string jpg = folder + "/" + jpegs.first().toStdString();
    EXPECT_EQ(RunCommand("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" + jpg + "'"),
              probe);
    EXPECT_EQ(WatermarkVerdict(jpg), 1) << jpg;
}

// Every picture of an MJPEG AVI, copied out by FFmpeg into `scratch`, through
// the watermark check: how many pictures there were and the names of those
// that fail.
inline std::vector<std::string> PicturesFailingWatermark(const std::string& avi, const std::string& scratch,
                                                         int* pictures)
{
    QDir().mkpath(QString::fromStdString(scratch));
    RunCommand("ffmpeg -v error -y -i '" + avi + "' -map 0:v:0 -c:v copy -f image2 '" + scratch + "/%04d.jpg'");
    const QStringList jpegs = QDir(QString::fromStdString(scratch)).entryList({"*.jpg"}, QDir::Files);
    *pictures = int(jpegs.size());
    std::vector<std::string> failing;
    for (const QString& name : jpegs)
        if (WatermarkVerdict(scratch + "/" + name.toStdString()) != 1)
            failing.push_back(name.toStdString());
    return failing;
}

// Looks every 20 ms, without running the event loop, until cond holds or
// ms pass (what another process does); whether it held.
inline bool Poll(const std::function<bool()>& cond, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() >= ms)
            return false;
        ::usleep(20000);
    }
    return true;
}

// Runs the event loop until cond holds or ms pass; whether it held.
inline bool WaitFor(const std::function<bool()>& cond, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        ::usleep(2000);
    }
    return true;
}

// The window's thread's own time (tests/support/threadclock.h): a bound on
// how soon it answers holds on a loaded machine as on a quiet one.
using threadclock::ThreadStopwatch;
using threadclock::ThreadTimes;
using threadclock::ThreadTimesNow;

// WaitFor, bounded by the calling thread's own time (ThreadStopwatch): for a
// bound on how soon the window's thread answers, which a busy machine that
// gives the thread no CPU must not break.
inline bool WaitForOwn(const std::function<bool()>& cond, int ms)
{
    ThreadStopwatch t;
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        ::usleep(2000);
    }
    return true;
}

// The share of an image's pixels (every second one each way) within `tol`
// of a colour in each component.
inline double ColourShare(const QImage& img, QRgb c, int tol = 48)
{
    const QImage rgb = img.convertToFormat(QImage::Format_RGB32);
    int64_t near = 0, all = 0;
    for (int y = 0; y < rgb.height(); y += 2)
        for (int x = 0; x < rgb.width(); x += 2) {
            const QRgb p = rgb.pixel(x, y);
            ++all;
            near += std::abs(qRed(p) - qRed(c)) <= tol && std::abs(qGreen(p) - qGreen(c)) <= tol
                && std::abs(qBlue(p) - qBlue(c)) <= tol;
        }
    return all ? double(near) / double(all) : 0.0;
}

// Clicks the seek slider where its scale shows `time`, as the user does;
// the time the click seeks to.
inline int64_t ClickSliderAt(CPlaybackSlider* slider, int64_t time)
{
    const QRect ch = slider->GetChannelRect();
    const int64_t units = int64_t(slider->maximum()) - slider->minimum() + 1;
    const int x = ch.left() + int((slider->PosFromTime(time) - slider->minimum()) * int64_t(ch.width()) / units);
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(x, slider->height() / 2));
    return slider->TimeFromPos(slider->PosFromPoint(x));
}

// A screenshot of a shaped window as it shows: what its mask leaves out
// is transparent.
inline void ShapedScreenshot(QWidget* w, const char* name)
{
    const char* dir = std::getenv("NORVALE_SCREENSHOT_DIR");
    if (!dir || !*dir || !w)
        return;
    const QPixmap grabbed = w->grab();
    QImage out(grabbed.size(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(grabbed.devicePixelRatio());
    out.fill(Qt::transparent);
    QPainter p(&out);
    if (!w->mask().isEmpty())
        p.setClipRegion(w->mask());
    p.drawPixmap(0, 0, grabbed);
    p.end();
    out.save(QString::fromUtf8(dir) + "/" + QString::fromUtf8(name));
}

// Whether a rectangle of a grabbed window shows nothing but a flat panel of
// the colour `panel`: no face, no glyph. The border of 3 pixels is left out
// (a neighbouring edge may be antialiased into it).
inline bool ShowsBarePanel(const QImage& grab, const QRect& r, QRgb panel)
{
    const QRect inner = r.adjusted(3, 3, -3, -3);
    for (int y = inner.top(); y <= inner.bottom(); ++y)
        for (int x = inner.left(); x <= inner.right(); ++x)
            if (grab.pixel(x, y) != panel)
                return false;
    return true;
}

// The colour of the bare side panel of the main window (left of the views,
// above the focus-loss indicator).
inline QRgb BarePanelColour(const QImage& grab)
{
    return grab.pixel(27, 134);
}

// The colour a play-list row's text is drawn in, as the list shows it: its
// brightest pixel (the edges of the glyphs are the ink blended into the
// black ground, darker).
inline QColor RowInk(CPlaybackListCtrl* list, int row)
{
    const QImage img = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect r = list->visualRect(list->Model()->index(row)).intersected(img.rect());
    QRgb ink = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb c = img.pixel(x, y);
            if (qRed(c) + qGreen(c) + qBlue(c) > qRed(ink) + qGreen(ink) + qBlue(ink))
                ink = c;
        }
    return QColor(ink);
}

// Answers IVA Settings once it opens (over `context`, which runs the wait):
// occlusion alone is searched for, "Pause when found" as asked, each box
// clicked as a user does, then Search. inspect, when given, sees the dialog
// first. *pShown tells that the dialog came.
inline void AnswerIVSSettings(QObject* context, bool bPauseWhenFound, bool* pShown,
                              std::function<void(CIVASettingsDlg*)> inspect = nullptr)
{
    QTimer::singleShot(20, context, [=] {
        auto* d = qobject_cast<CIVASettingsDlg*>(QApplication::activeModalWidget());
        if (!d) {
            AnswerIVSSettings(context, bPauseWhenFound, pShown, inspect);
            return;
        }
        if (inspect)
            inspect(d);
        const std::pair<int, bool> boxes[] = {{1004, false}, {1005, false}, {1006, false},
                                              {1008, false}, {1007, true},  {1002, bPauseWhenFound}};
        for (auto [id, on] : boxes) {
            auto* b = qobject_cast<QAbstractButton*>(d->GetDlgItem(id));
            ASSERT_NE(b, nullptr) << id;
            if (b->isChecked() != on)
                b->click();
        }
        *pShown = true;
        qobject_cast<QAbstractButton*>(d->GetDlgItem(1001))->click();
    });
}

// Answers every message box with `answer` and counts them.
class MessageBoxAnswer
{
public:
    explicit MessageBoxAnswer(int answer)
    {
        m_prev = SetMessageBoxHook([this, answer](HWND, const std::string& text, const std::string&, UINT) {
            texts.push_back(text);
            return answer;
        });
    }
    ~MessageBoxAnswer() { SetMessageBoxHook(m_prev); }
    std::vector<std::string> texts;

private:
    MessageBoxHook m_prev;
};

// The players' sound goes into a fakesink: the tests hear nothing, and the
// desktop's sink search (autoaudiosink walks every installed sink) stays out
// of the test.
inline _GstElement* MakeSilentSink()
{
    GstElement* sink = gst_element_factory_make("fakesink", "Audio Render");
    if (sink)
        g_object_set(sink, "sync", FALSE, nullptr);
    return sink;
}

// The main window, created offscreen (no modal loop) with the built-in
// strings as the resource table.
class MainWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CKDAudioStreamRender::SetSinkMaker(&MakeSilentSink);
        AfxSetResourceHandle(&CPlayerApp::BuiltinStrings());
        m_dlg = std::make_unique<CMainDlg>();
        ASSERT_TRUE(m_dlg->Create());
        QApplication::processEvents();
    }
    void TearDown() override
    {
        m_dlg.reset();
        QApplication::processEvents();
        CKDAudioStreamRender::SetSinkMaker(nullptr);
    }
    // Puts files into a view's player and play list.
    void Load(int view, const std::vector<std::string>& files)
    {
        CKDPlayer* p = m_dlg->GetPlayer(view);
        ASSERT_NE(p, nullptr);
        for (const std::string& f : files)
            ASSERT_TRUE(p->AddFiles(f.c_str())) << f;
        m_dlg->FillPlaylist(view);
        m_dlg->ShowControls();
    }
    bool Visible(UINT id) const
    {
        QWidget* w = m_dlg->GetDlgItem(id);
        return w && w->isVisible();
    }
    bool Checked(UINT id) const
    {
        const CXSkinODButton* b = m_dlg->GetSkinButton(id);
        return b && b->GetCheck() != 0;
    }
    // Clicks a skinned button as the user does (its check state changes
    // first for toggles, then the command runs).
    void Click(UINT id)
    {
        CXSkinODButton* b = m_dlg->GetSkinButton(id);
        ASSERT_NE(b, nullptr) << id;
        if (b->GetButtonType() == 3)
            b->SetCheck(b->GetCheck() ? 0 : 1);
        m_dlg->RunCommand(id);
    }

    std::unique_ptr<CMainDlg> m_dlg;
};

} // namespace shelltest
