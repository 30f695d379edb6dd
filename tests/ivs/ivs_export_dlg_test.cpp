// The export dialog: progress ticks on a fake clock, stalls, cancelling, and
// a real export of an event read back by FFmpeg.
#include "engine/player/kdplayer.h"
#include "engine/render/kdvideorender.h"
#include "engine/render/watermarkfilter.h"
#include "recording/avireader.h"
#include "recording/kdframe.h"
#include "ivs/exportdlg.h"
#include "ivs/ivsfilter.h"
#include "ivs/ivsresultdlg.h"
#include "tests/ivs/ivs_ui_support.h"
#include "tests/support/ivs/ivsclips.h"
#include "tests/support/recordings/recordings.h"
#include "tests/support/screenshot.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sys/stat.h>

namespace {

class FakeClock : public CExportDlg::Source {
public:
    bool IsStopped() override { return stopped; }
    int64_t CurrentTime() override { return time; }
    bool RecordingFailed() override { return failed; }
    bool stopped = false, failed = false;
    int64_t time = 0;
};

using Boxes = MessageBoxRecorder;

constexpr int64_t kStart = 1236236889000;

void Pump()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// The dialog over [kStart, kStart + length) (no range when length is 0),
// following a fake clock; its message boxes are recorded.
class IVSExportTicks : public ::testing::Test {
protected:
    void Open(int64_t length)
    {
        d.SetSourceForTest(&clock);
        if (length > 0)
            d.SetRange(kStart, kStart + length);
        ASSERT_TRUE(d.Create());
    }

    FakeClock clock;
    Boxes boxes;
    CExportDlg d;
};

} // namespace

TEST_F(IVSExportTicks, ProgressFollowsTheRenderAndEndsWhenStopped)
{
    Open(40000);
    Pump();
    std::vector<int> seen;
    for (int s = 0; s <= 8; ++s) {
        clock.time = kStart + s * 1000;
        d.OnTick();
        seen.push_back(d.GetProgress());
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 2, 5, 7, 10, 12, 15, 17, 20}));
    EXPECT_FALSE(d.IsForcedEnd());
    clock.stopped = true;
    d.OnTick();
    EXPECT_EQ(d.GetProgress(), 100);
    Pump(); // the posted close: no question once the player stopped
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_FALSE(d.isVisible());
}

TEST_F(IVSExportTicks, StallAfterTheFirstFrameForcesAnIncompleteEnd)
{
    Open(40000);
    Pump();
    // Opening the files takes long: no picture yet, no stall.
    for (int i = 0; i < 20; ++i)
        d.OnTick();
    EXPECT_FALSE(d.IsForcedEnd());
    clock.time = kStart + 4000;
    for (int i = 0; i < 6; ++i)
        d.OnTick();
    EXPECT_FALSE(d.IsForcedEnd());
    d.OnTick(); // the same value on 7 ticks in a row
    EXPECT_TRUE(d.IsForcedEnd());
    EXPECT_EQ(d.GetProgress(), 100);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("incomplete"), std::string::npos);
}

TEST_F(IVSExportTicks, ReachingTheEndIsComplete)
{
    Open(10000);
    clock.time = kStart + 10000;
    d.OnTick();
    EXPECT_TRUE(d.IsForcedEnd());
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(IVSExportTicks, CancelAsksWhileExporting)
{
    Open(40000);
    Pump();
    boxes.answer = IDCANCEL;
    static_cast<QDialog&>(d).reject();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Exporting file operation will be terminated, do you want to continue?");
    EXPECT_TRUE(d.isVisible());
    clock.stopped = true;
    static_cast<QDialog&>(d).reject();
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_FALSE(d.isVisible());
}

TEST_F(IVSExportTicks, NoRangeGivesABusyBarAndAFailedWriteIsReported)
{
    Open(0);
    Pump();
    EXPECT_TRUE(d.IsBusyBar());
    clock.time = kStart;
    d.OnTick();
    clock.failed = true;
    d.OnTick();
    EXPECT_TRUE(d.IsFailed());
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("cannot be written"), std::string::npos);
}

// --- a real export

namespace {

std::string RunCommand(const std::string& cmd)
{
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

struct Source {
    QWidget window;
    CKDPlayer player{nullptr, 0, false};
    explicit Source(const std::string& path)
    {
        window.resize(352, 240);
        player.SetSoundWanted(false);
        EXPECT_TRUE(player.Create(&window, &window, 1, true));
        EXPECT_TRUE(player.AddFiles(path.c_str()));
    }
    ~Source() { player.StopAndDestroy(); }
};

// Runs the export dialog modally. With a picture name (and
// NORVALE_SCREENSHOT_DIR set) the dialog is saved once its player is past
// 40 % of the range (with one extra progress tick, as the export runs faster
// than the once-a-second ticks); the file name it shows is returned in
// *pShownName.
int RunExport(CKDPlayer* src, const std::string& out, int64_t s, int64_t e, const char* picture = nullptr,
              std::string* pShownName = nullptr)
{
    CExportDlg d;
    d.SetSourcePlayer(src);
    d.SetPath(out);
    d.SetRange(s, e);
    QTimer::singleShot(120000, &d, [&d] { d.EndDialog(-99); });
    QTimer poll;
    bool shot = picture == nullptr || std::getenv("NORVALE_SCREENSHOT_DIR") == nullptr;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (pShownName != nullptr && pShownName->empty())
            for (const QLabel* l : d.findChildren<QLabel*>())
                if (!l->text().isEmpty())
                    *pShownName = l->text().toStdString();
        CKDPlayer* own = d.GetOwnPlayer();
        if (!shot && own != nullptr && own->GetVideoRender() != nullptr &&
            own->GetVideoRender()->GetCurrentTime() >= s + (e - s) * 2 / 5) {
            d.OnTick();
            Screenshot(&d, picture);
            shot = true;
        }
    });
    poll.start(20);
    return d.DoModal();
}

// Frames of a file as packed BGR pictures, through FFmpeg.
std::vector<std::vector<uint8_t>> Decode(const std::string& path, int w, int h)
{
    const std::string raw = path + ".bgr";
    RunCommand("ffmpeg -v error -y -i '" + path + "' -f rawvideo -pix_fmt bgr24 '" + raw + "'");
    std::ifstream f(raw, std::ios::binary);
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> buf(size_t(w) * h * 3);
    while (f.read(reinterpret_cast<char*>(buf.data()), std::streamsize(buf.size())))
        frames.push_back(buf);
    std::remove(raw.c_str());
    return frames;
}

// PSNR below the first `skipRows` rows (the render's caption of time and
// title goes into exported pictures).
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t rowBytes, size_t skipRows)
{
    double se = 0;
    size_t n = 0;
    for (size_t i = rowBytes * skipRows; i < a.size() && i < b.size(); ++i, ++n)
        se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    const double mse = n ? se / double(n) : 0.0;
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace

TEST(IVSExportDlg, ExportsTheRangeOfAnEvent)
{
    // 6 s of the entering square, 10 pictures a second.
    const ivsclip::Clip clip = ivsclip::MakeClip(ivsclip::Scenario::Enter, 352, 240, 60, 100);
    const std::string src = testrec::WriteTemp("export-src.avi", ivsclip::MakeMjpegAvi(clip, kStart));
    const std::string out = testrec::TempDir() + "/export-out-" + std::to_string(getpid()) + ".avi";
    std::remove(out.c_str());
    Source source(src);
    Boxes boxes;
    std::string shownName;
    RunExport(&source.player, out, kStart + 1000, kStart + 4000, "ivs-export.png", &shownName);
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts[0];
    EXPECT_EQ(shownName, out.substr(out.rfind('/') + 1)) << "the dialog names the file it writes";
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    const std::string probe =
        RunCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames,width,height "
            "-of csv=p=0 '" + out + "'");
    int w = 0, h = 0, n = 0;
    ASSERT_EQ(std::sscanf(probe.c_str(), "%d,%d,%d", &w, &h, &n), 3) << probe;
    EXPECT_EQ(w, 352);
    EXPECT_EQ(h, 240);
    // Our own reader agrees with FFmpeg on the pictures and their times.
    {
        CKDAviFileReader reader(out.c_str());
        ASSERT_EQ(reader.Open(), KD_OK);
        int64_t first = -1, last = -1;
        int count = 0;
        for (;;) {
            std::unique_ptr<CKDFrame> f(reader.ReadNextFrame(0, false));
            if (!f)
                break;
            if (f->GetInfo()->nStreamType & 0x80000000u)
                continue; // audio
            if (first < 0)
                first = f->GetInfo()->llTime;
            last = f->GetInfo()->llTime;
            ++count;
        }
        EXPECT_EQ(count, n);
        EXPECT_NEAR(double(last - first), 3000.0, 100.0);
    }
    // Frames of the source 1000..4000 ms, each shown once; the file's own
    // rate (30/s) may repeat pictures to keep time.
    const auto exported = Decode(out, w, h);
    ASSERT_FALSE(exported.empty());
    const double seconds = double(exported.size()) / 30.0;
    EXPECT_NEAR(seconds, 3.0, 0.1) << exported.size() << " frames";
    // Every exported picture is one of the source pictures of the range (no
    // IVS drawing: the export's player has no filter).
    const auto original = Decode(src, 352, 240);
    ASSERT_EQ(original.size(), 60u);
    for (size_t i = 0; i < exported.size(); i += 7) {
        double best = 0;
        for (size_t k = 9; k <= 41; ++k)
            best = std::max(best, Psnr(exported[i], original[k], 352 * 3, 24));
        EXPECT_GT(best, 30.0) << "exported picture " << i;
    }
    if (!HasFailure())
        std::remove(out.c_str());
}

TEST(IVSExportDlg, UnwritableTargetIsReportedNotDone)
{
    const ivsclip::Clip clip = ivsclip::MakeClip(ivsclip::Scenario::Noise, 176, 144, 10, 100);
    const std::string src = testrec::WriteTemp("export-src2.avi", ivsclip::MakeMjpegAvi(clip, kStart));
    Source source(src);
    Boxes boxes;
    RunExport(&source.player, "/dev/full", kStart, kStart + 900);
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{"The file cannot be written: /dev/full"}));
    EXPECT_EQ(boxes.captions, (std::vector<std::string>{"Export to"}));
}

TEST(IVSExportDlg, WatermarkWhenTheSourceAsksForIt)
{
    const ivsclip::Clip clip = ivsclip::MakeClip(ivsclip::Scenario::Noise, 320, 240, 12, 100);
    const std::string src = testrec::WriteTemp("export-src3.avi", ivsclip::MakeMjpegAvi(clip, kStart));
    for (bool wm : {true, false}) {
        const std::string out = testrec::TempDir() + "/export-wm-" + std::to_string(getpid()) + ".avi";
        const std::string jpg = out + ".jpg";
        std::remove(out.c_str());
        Source source(src);
        source.player.SetWatermarkOptions(false, wm);
        Boxes boxes;
        RunExport(&source.player, out, kStart, kStart + 1000);
        EXPECT_TRUE(boxes.texts.empty());
        // One picture of the file as it was stored, checked as the checker does.
        RunCommand("ffmpeg -v error -y -i '" + out + "' -map 0:v:0 -c:v copy -frames:v 1 -f image2 '" + jpg + "'");
        CJpegWatermarkCheck check;
        int verdict = -1, result = 0;
        std::unique_ptr<uint8_t[]> pic(check.CheckJpegFileEx(jpg.c_str(), nullptr, nullptr, nullptr, &verdict, &result));
        ASSERT_TRUE(pic) << "watermark " << wm;
        EXPECT_EQ(verdict, wm ? 1 : 0);
        std::remove(jpg.c_str());
        std::remove(out.c_str());
    }
}

// The results dialog's "Export to...": the save-file question (Qt's own
// dialog, answered like an operator would), then the selected event's range
// through the export dialog into the chosen file.
TEST(IVSExportDlg, ResultsDialogExportsTheSelectedEvent)
{
    const ivsclip::Clip clip = ivsclip::MakeClip(ivsclip::Scenario::Enter, 176, 144, 50, 100);
    const std::string src = testrec::WriteTemp("export-src4.avi", ivsclip::MakeMjpegAvi(clip, kStart));
    // Typed without the extension: the question adds ".avi".
    const std::string base = testrec::TempDir() + "/export-sel-" + std::to_string(getpid());
    const std::string out = base + ".avi";
    std::remove(out.c_str());
    Source source(src);
    TestSearchOwner owner;
    owner.player = &source.player;
    owner.filter.SetMotionDetection(1, 0, 0, nullptr);
    // The analysed stretch: the whole clip, one event at 2000..2500 ms.
    for (size_t i = 0; i < clip.frames.size(); i += 49) {
        std::vector<uint8_t> pic = clip.frames[i];
        owner.filter.Process(176, 144, kStart + int64_t(i) * 100, clip.PictureSize(), pic.data(), 0, nullptr);
    }
    CIVSFrameResult motion;
    motion.bMotion = 1;
    owner.filter.AddEvent(kStart + 2000, &motion);
    owner.filter.ExtendEvent(0, kStart + 2500);
    CIVSResultDlg d(&owner);
    ASSERT_TRUE(d.Create());
    d.AddLog(0, 0);
    d.List()->topLevelItem(0)->setSelected(true);
    Boxes boxes;
    {
        // Cancelled: nothing is written, nothing asked of the owner.
        SaveFileAnswer answer{QString()};
        d.OnExport();
        EXPECT_TRUE(answer.asked);
        struct stat st {};
        EXPECT_NE(stat(out.c_str(), &st), 0);
    }
    SaveFileAnswer answer{QString::fromStdString(base)};
    d.OnExport();
    ASSERT_TRUE(answer.asked);
    EXPECT_EQ(answer.filter, "Video Files (*.avi)");
    EXPECT_EQ(answer.suffix, "avi");
    EXPECT_TRUE(boxes.texts.empty());
    // The player was not playing: no pause question, nothing posted.
    EXPECT_TRUE(owner.Messages().empty());
    // 15 s either side, within the analysed 0..4900 ms: the whole clip.
    const std::string probe = RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + out + "'");
    EXPECT_NEAR(std::atof(probe.c_str()), 4.9, 0.15) << probe;
    std::remove(out.c_str());
}
