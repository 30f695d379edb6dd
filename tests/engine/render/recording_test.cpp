// Recording what a render shows into AVI parts: parts at the size limit,
// every part watermarked when asked, a write error or a part that cannot be
// created stops the recording and tells the owner while playback goes on.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/decode/kdjpgutil.h"
#include "engine/decode/kdoutputformat.h"
#include "engine/decode/kdvideodecoder.h"
#include "engine/render/fpmsg.h"
#include "engine/render/kdavifile.h"
#include "engine/render/kdvideorender.h"
#include "platform/core/refclock.h"
#include "recording/kdframe.h"
#include "render_test_support.h"
#include "tests/support/exports/exports.h"

namespace {

CKDFrame* Video(int64_t t, int w, int h, int seed)
{
    auto* f = new CKDFrame(static_cast<uint32_t>(w * h * 3));
    f->GetInfo()->nStreamType = 4;
    f->GetInfo()->dwFlags = 1;
    f->GetInfo()->llTime = t;
    f->GetInfo()->nWidth = w;
    f->GetInfo()->nHeight = h;
    uint8_t* p = f->GetData();
    for (int i = 0; i < w * h * 3; ++i)
        p[i] = static_cast<uint8_t>(i * 7 + seed * 31 + (i / (w * 3)) * 3);
    return f;
}

// Waits as the render tests do, longer: recordings write files.
bool WaitLong(const std::function<bool()>& pred)
{
    return WaitFor(pred, 10000);
}

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Pictures of one AVI part that pass / fail the watermark check.
std::pair<int, int> CheckPart(const std::string& path)
{
    return testexport::CheckPictures(path);
}

bool FfmpegReads(const std::string& path)
{
    const std::string err = path + ".err";
    const bool ok = std::system(("ffmpeg -v error -nostdin -i '" + path + "' -f null - 2> '" + err + "'").c_str()) == 0;
    const bool quiet = ReadAll(err).empty();
    std::remove(err.c_str());
    return ok && quiet;
}

constexpr int W = 64;
constexpr int H = 48;
constexpr int64_t T0 = 1700000000000LL;

// The test decoder for its own stream type, the program's decoders for the
// others.
CKDVideoDecoder* TestOrRealDecoder(unsigned type)
{
    return type == 4 ? CTestRGBDecoder::Create(type) : CreateVideoDecoder(type);
}

// A JPEG picture of the given colours as the recorder's MJPEG frames hold.
std::vector<uint8_t> Jpeg(int seed)
{
    std::vector<uint8_t> bgr(static_cast<size_t>(W) * 3 * H);
    for (size_t i = 0; i < bgr.size(); ++i)
        bgr[i] = static_cast<uint8_t>((i % (W * 3)) * 2 + (i / (W * 3)) * 5 + seed * 13 + (i * 7919 % 23));
    std::vector<uint8_t> jpeg(static_cast<size_t>(CKDJpgUtil::JpegBound(W, H)));
    const int n = CKDJpgUtil::EncodeJPEGFrame(bgr.data(), static_cast<int>(bgr.size()), W, H, jpeg.data(),
                                              static_cast<int>(jpeg.size()), 85, false);
    jpeg.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return jpeg;
}

CKDFrame* JpegFrame(int64_t t, const std::vector<uint8_t>& jpeg)
{
    auto* f = new CKDFrame(static_cast<uint32_t>(jpeg.size()));
    f->GetInfo()->nStreamType = 6;
    f->GetInfo()->dwFlags = 1;
    f->GetInfo()->llTime = t;
    f->GetInfo()->nWidth = W;
    f->GetInfo()->nHeight = H;
    std::memcpy(f->GetData(), jpeg.data(), jpeg.size());
    return f;
}

class RecordingTest : public QueuedRenderTest {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("NORVALE_TEST_TMP");
        std::string templ = std::string(base ? base : "/tmp") + "/rec-XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        ASSERT_NE(::mkdtemp(buf.data()), nullptr);
        dir = buf.data();
        MakeRender(W, H, &TestOrRealDecoder);
        ASSERT_FALSE(HasFatalFailure());
        render->SetSpeed(256);
        Put(Control(FP_MSG_SET_DECODING_FORMAT, 4, (H << 16) | W));
        ASSERT_TRUE(render->StartRender());
    }
    void OnMessage(uintptr_t w, intptr_t l) override
    {
        if (w == CKDVideoRender::kMsgRecordingError)
            errors.push_back(static_cast<HRESULT>(l));
    }

    void TearDown() override
    {
        QueuedRenderTest::TearDown();
        (void)!std::system(("rm -rf '" + dir + "'").c_str());
    }

    // Queues n pictures 40 ms apart and waits until they are shown.
    void Play(int first, int n)
    {
        const uint64_t before = render->GetPresentedCount();
        for (int i = first; i < first + n; ++i)
            Put(Video(T0 + i * 40, W, H, i));
        // Without a recording the pictures are paced again; the clock here
        // stands still, so they are shown unpaced.
        ASSERT_TRUE(WaitLong([&] {
            if (!render->IsRecording() && render->GetPendingDueTime() != 0) {
                render->SetFastMode(true);
                clock.SetTime(render->GetPendingDueTime());
            }
            return render->GetPresentedCount() >= before + n;
        }))
            << render->GetPresentedCount() - before << " of " << n << " shown";
    }

    std::string dir;
    std::vector<HRESULT> errors;
};

TEST_F(RecordingTest, StartAndStopResults)
{
    EXPECT_TRUE(render->StartRecording(nullptr, false));
    EXPECT_FALSE(render->IsRecording());
    const std::string path = dir + "/a.avi";
    ASSERT_TRUE(render->StartRecording(path.c_str(), false));
    EXPECT_TRUE(render->IsRecording());
    EXPECT_TRUE(render->IsFastMode()) << "a recording is not paced";
    EXPECT_FALSE(render->StartRecording("", false)) << "an empty path stops";
    EXPECT_FALSE(render->IsRecording());
    EXPECT_FALSE(render->IsFastMode());
    EXPECT_FALSE(render->StartRecording(path.c_str(), false)) << "an existing file is not overwritten";
    EXPECT_FALSE(render->IsRecording());
    EXPECT_TRUE(errors.empty());
}

TEST_F(RecordingTest, PartNamesTable)
{
    struct Case {
        std::string path, part1;
    } cases[] = {
        {dir + "/a.avi", dir + "/a-001.avi"},
        {dir + "/noext", dir + "/noext-001"},
        {dir + "/x.d/name", dir + "/x.d/name-001"},
    };
    ASSERT_EQ(::mkdir((dir + "/x.d").c_str(), 0700), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(render->StartRecording(c.path.c_str(), false));
        EXPECT_EQ(render->GetRecordingPart(), 0);
        // The name of part 1 (the number counts up as parts begin: the
        // second picture begins it).
        render->SetRecordingSizeLimit(1);
        render->StartRecording(nullptr, false);
        std::remove(c.path.c_str());
        ASSERT_TRUE(render->StartRecording(c.path.c_str(), false));
        Play(0, 2);
        ASSERT_TRUE(WaitLong([&] { return render->GetRecordingPart() == 1; }));
        EXPECT_TRUE(Exists(c.part1));
        render->StartRecording(nullptr, false);
        render->SetRecordingSizeLimit(0x40000000);
    }
}

TEST_F(RecordingTest, PartsAtTheSizeLimitAllCarryTheWatermark)
{
    const std::string path = dir + "/export.avi";
    render->SetRecordingSizeLimit(12000);
    ASSERT_TRUE(render->StartRecording(path.c_str(), true));
    Play(0, 40);
    // The stop writes out every picture still queued; the part count stays.
    EXPECT_TRUE(render->StartRecording(nullptr, false));
    EXPECT_EQ(render->GetRecordedPictures(), 40u);
    const int parts = render->GetRecordingPart();
    ASSERT_GE(parts, 2);
    EXPECT_TRUE(errors.empty());
    int pictures = 0;
    for (int part = 0; part <= parts; ++part) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "-%03d", part);
        const std::string name = part == 0 ? path : dir + "/export" + suffix + ".avi";
        SCOPED_TRACE(name);
        const auto [pass, fail] = CheckPart(name);
        EXPECT_GT(pass, 0) << "every part holds pictures";
        EXPECT_EQ(fail, 0);
        pictures += pass;
        EXPECT_TRUE(FfmpegReads(name));
    }
    // The picture that crossed a part's limit is written there; none is lost.
    EXPECT_EQ(pictures, 40);
}

TEST_F(RecordingTest, APartFilledByTheLastPictureLeavesNoEmptyPartBehind)
{
    // Every picture fills its part: three pictures make three complete parts
    // and no fourth file.
    const std::string path = dir + "/one.avi";
    render->SetRecordingSizeLimit(1);
    ASSERT_TRUE(render->StartRecording(path.c_str(), true));
    Play(0, 3);
    EXPECT_TRUE(render->StartRecording(nullptr, false));
    EXPECT_EQ(render->GetRecordingPart(), 2);
    EXPECT_TRUE(errors.empty());
    for (const std::string& name : {path, dir + "/one-001.avi", dir + "/one-002.avi"}) {
        SCOPED_TRACE(name);
        const auto [pass, fail] = CheckPart(name);
        EXPECT_EQ(pass, 1);
        EXPECT_EQ(fail, 0);
        EXPECT_TRUE(FfmpegReads(name));
    }
    EXPECT_FALSE(Exists(dir + "/one-003.avi"));
}

TEST_F(RecordingTest, AnMjpegRecordingHasTheBytesOfTheWriterFedTheDecodedRows)
{
    // Recorded from the start, MJPEG pictures are read from the window's
    // RGB32 image; the file must be the one the writer makes of the same
    // pictures decoded into 24-bit rows.
    const std::string path = dir + "/mjpeg.avi";
    ASSERT_TRUE(render->StartRecording(path.c_str(), true));
    Put(Control(FP_MSG_SET_DECODING_FORMAT, 6, (H << 16) | W));
    constexpr int kPictures = 8;
    std::vector<std::vector<uint8_t>> jpegs;
    for (int i = 0; i < kPictures; ++i) {
        jpegs.push_back(Jpeg(i));
        ASSERT_FALSE(jpegs.back().empty());
    }
    const uint64_t before = render->GetPresentedCount();
    for (int i = 0; i < kPictures; ++i)
        Put(JpegFrame(T0 + i * 40, jpegs[static_cast<size_t>(i)]));
    ASSERT_TRUE(WaitFor([&] { return render->GetPresentedCount() >= before + kPictures; }));
    EXPECT_TRUE(render->StartRecording(nullptr, false));
    EXPECT_EQ(render->GetRecordedPictures(), static_cast<uint64_t>(kPictures));
    EXPECT_TRUE(errors.empty());

    const std::string direct = dir + "/direct.avi";
    {
        std::unique_ptr<CKDVideoDecoder> decoder(CreateVideoDecoder(6));
        ASSERT_TRUE(decoder);
        const int rgb24 = OUTPUT_FORMAT_RGB24;
        ASSERT_TRUE(SUCCEEDED(decoder->SelectOutputFormat(&rgb24, 1, nullptr)));
        ASSERT_TRUE(decoder->Initialize(W, H));
        CAviFile avi(direct, true, W, H, 30, 0, true);
        std::vector<uint8_t> rows(static_cast<size_t>(W) * 3 * H);
        for (int i = 0; i < kPictures; ++i) {
            const auto& j = jpegs[static_cast<size_t>(i)];
            ASSERT_TRUE(decoder->DecodeFrame(j.data(), static_cast<int>(j.size()), rows.data(), W * 3,
                                             static_cast<int>(rows.size())));
            ASSERT_EQ(avi.AddVideoFrame(rows.data(), static_cast<int>(rows.size()), T0 + i * 40, "", W, H), S_OK);
        }
        ASSERT_EQ(avi.Close(), S_OK);
    }
    const std::vector<uint8_t> a = ReadAll(path);
    const std::vector<uint8_t> b = ReadAll(direct);
    EXPECT_GT(a.size(), 4096u);
    EXPECT_TRUE(a == b) << "sizes " << a.size() << " and " << b.size();
    const auto [pass, fail] = CheckPart(path);
    EXPECT_EQ(pass, kPictures);
    EXPECT_EQ(fail, 0);
}

// Bytes of sound FFmpeg reads from a file (-1 when it cannot read it).
long AudioBytes(const std::string& path)
{
    const std::string out = path + ".probe";
    if (std::system(("ffprobe -v error -select_streams a -show_entries packet=size -of csv=p=0 '" + path + "' > '" +
                     out + "'")
                        .c_str()) != 0)
        return -1;
    std::ifstream in(out);
    long total = 0, size = 0;
    while (in >> size)
        total += size;
    std::remove(out.c_str());
    return total;
}

TEST_F(RecordingTest, SoundAfterAFullPartWaitsForTheNextPicture)
{
    // Every picture fills its part. Sound that comes between two pictures
    // goes into the next part, ahead of its picture; sound after the last
    // picture begins no part of its own (a part without pictures).
    const std::string path = dir + "/sound.avi";
    const std::string part1 = dir + "/sound-001.avi";
    render->SetRecordingSizeLimit(1);
    ASSERT_TRUE(render->StartRecording(path.c_str(), true));
    Play(0, 1);
    ASSERT_TRUE(WaitLong([&] { return CheckPart(path).first == 1; })) << "the first part is closed, full";
    const std::vector<uint8_t> pcm(1600, 0x11);  // 100 ms of 8 kHz 16-bit mono
    render->RecordAudioFrame(pcm.data(), static_cast<int>(pcm.size()), T0 + 10, 1, 8000, 16);
    EXPECT_EQ(render->GetRecordingPart(), 0);
    EXPECT_FALSE(Exists(part1)) << "sound alone began a part";
    Play(1, 1);
    ASSERT_TRUE(WaitLong([&] { return CheckPart(part1).first == 1; }));
    render->RecordAudioFrame(pcm.data(), static_cast<int>(pcm.size()), T0 + 50, 1, 8000, 16);
    EXPECT_TRUE(render->StartRecording(nullptr, false));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(AudioBytes(path), 0);
    EXPECT_EQ(AudioBytes(part1), static_cast<long>(pcm.size())) << "the held sound goes in with the next picture";
    const auto [pass, fail] = CheckPart(part1);
    EXPECT_EQ(pass, 1);
    EXPECT_EQ(fail, 0);
    EXPECT_TRUE(FfmpegReads(part1));
    EXPECT_FALSE(Exists(dir + "/sound-002.avi"));
}

TEST_F(RecordingTest, WriteErrorStopsTheRecordingTellsTheOwnerAndPlaybackGoesOn)
{
    const std::string path = dir + "/full.avi";
    ASSERT_TRUE(render->StartRecording(path.c_str(), false));
    Play(0, 5);
    ASSERT_TRUE(WaitFor([&] { return render->GetRecordedPictures() == 5; }));
    // The file system is full from here on.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    rlimit full = old;
    full.rlim_cur = static_cast<rlim_t>(st.st_size);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    Play(5, 3);
    const bool told = WaitLong([&] { return !errors.empty(); });
    const bool stopped = WaitLong([&] { return !render->IsRecording(); });
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_TRUE(told);
    EXPECT_EQ(errors.front(), AVI_ERROR_DISK_FULL);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(render->IsRecordingErrorSet());
    // Playback goes on, and the part is closed and readable.
    Play(8, 3);
    const auto [pass, fail] = CheckPart(path);
    EXPECT_EQ(pass + fail, 5) << "the pictures written before the error";
    EXPECT_TRUE(FfmpegReads(path));
    render->SetRecordingError(false);
    EXPECT_FALSE(render->IsRecordingErrorSet());
}

TEST_F(RecordingTest, APartThatCannotBeCreatedIsReported)
{
    const std::string path = dir + "/taken.avi";
    { std::ofstream(dir + "/taken-001.avi") << "someone else's"; }
    render->SetRecordingSizeLimit(1);
    ASSERT_TRUE(render->StartRecording(path.c_str(), false));
    Play(0, 2);
    ASSERT_TRUE(WaitLong([&] { return !errors.empty(); }));
    EXPECT_EQ(errors.front(), E_FAIL);
    EXPECT_FALSE(render->IsRecording());
    // The owner names the file that failed (the program's message does).
    EXPECT_EQ(render->GetRecordingPart(), 1);
    EXPECT_EQ(render->GetNextRecordingPartName(), dir + "/taken-001.avi");
    EXPECT_EQ(ReadAll(dir + "/taken-001.avi").size(), 14u) << "not overwritten";
    const auto [pass, fail] = CheckPart(path);
    EXPECT_EQ(pass + fail, 1);
}

} // namespace
