// Groups of pictures: MPEG-4 of the own library travels with its time stamps
// shifted by one frame (the decoder shows each picture one frame late), and
// backward play decodes whole groups in the producer and delivers them newest
// first as YUY2 pictures.
#include <gtest/gtest.h>

#include "engine/decode/kdvideodecoder.h"
#include "fakesource.h"
#include "refdecode.h"
#include "tests/support/recordings/recordings.h"

using namespace playertest;

namespace {

using Lines = std::vector<std::string>;

constexpr int kW = 96;
constexpr int kH = 64;

class GopTest : public QueuedPlayerTest {
protected:
    Lines Play(FakeSource* source, bool bBackward)
    {
        source->info.nWidth = kW;
        source->info.nHeight = kH;
        player->SetSource(source);
        // Backward play begins as a direction change: hold the end of
        // playing back until it has been made.
        log = std::make_unique<QueueLog>(player.get(), !bBackward);
        EXPECT_TRUE(player->Play(0, false));
        if (bBackward) {
            player->Pause(true);
            player->SetDirection(0);
            player->Resume();
            log->ConfirmAfterSeek();
        }
        EXPECT_TRUE(WaitUntil([&] { return player->IsStopped(); }));
        EXPECT_TRUE(log->WaitFor("FILE:-"));
        log->Finish();
        return log->Lines();
    }
    static Lines VideoOnly(const Lines& lines)
    {
        Lines v;
        for (const auto& l : lines)
            if (l.rfind("V:", 0) == 0)
                v.push_back(l);
        return v;
    }
};

std::vector<FakeFrame> Group(const std::vector<int64_t>& times, const std::vector<bool>& keys, uint32_t type)
{
    std::vector<FakeFrame> v;
    for (size_t i = 0; i < times.size(); ++i) {
        FakeFrame f;
        f.time = times[i];
        f.key = keys[i];
        f.type = type;
        f.width = kW;
        f.height = kH;
        f.payload = {static_cast<uint8_t>(i), 9, 9, 9};
        v.push_back(f);
    }
    return v;
}

// Two open groups of MPEG-4 frames, I B P I B P, 40 ms apart from 1000.
std::vector<FakeFrame> TwoOpenGroups()
{
    auto frames = Group({1000, 1040, 1080, 1120, 1160, 1200}, {true, false, false, true, false, false},
                        STREAM_TYPE_MPEG4);
    const uint8_t types[] = {0x00, 0x80, 0x40, 0x00, 0x80, 0x40};  // vop_coding_type << 6
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i].payload = {0, 0, 1, 0xB6, types[i], 1, 2, 3, 4, 5, 6, static_cast<uint8_t>(i)};
    return frames;
}

}  // namespace

TEST_F(GopTest, ForwardMpeg4CarriesEachPredecessorsStampAndACopyOfTheNewest)
{
    auto frames = Group({1000, 1040, 1080, 1120, 1160}, {true, false, false, true, false}, STREAM_TYPE_MPEG4);
    EXPECT_EQ(Play(new FakeSource("a", frames), false),
              (Lines{"FILE:a", "INFO:96x64", "FMT:8:96x64", "V:8:1000k", "V:8:1000k", "V:8:1040", "V:8:1080",
                     "V:8:1120k", "V:8:1120k", "V:8:1160", "END", "FILE:-"}));
}

// A file that starts inside an open group: the B frame right after its first
// key frame refers to a picture before the file and is left out; the B frame
// that opens the next group has its reference and stays.
TEST_F(GopTest, ForwardMpeg4LeavesOutTheBPicturesWithoutTheirReference)
{
    const auto frames = TwoOpenGroups();
    EXPECT_EQ(VideoOnly(Play(new FakeSource("a", frames), false)),
              (Lines{"V:8:1000k", "V:8:1000k", "V:8:1080", "V:8:1120k", "V:8:1120k", "V:8:1160", "V:8:1200"}));
}

// After frames were skipped to a key frame (the render fell behind), the B
// frame that opens that key frame's group has lost its reference as well:
// it is left out like the first group's.
TEST_F(GopTest, ForwardMpeg4LeavesOutTheBPicturesAfterSkippedFrames)
{
    const auto frames = TwoOpenGroups();
    auto* source = new FakeSource("a", frames);
    source->info.nWidth = kW;
    source->info.nHeight = kH;
    source->SetGate(3);  // the reader waits before the second key frame
    player->SetSource(source);
    log = std::make_unique<QueueLog>(player.get(), true);
    ASSERT_TRUE(player->Play(0, false));
    ASSERT_TRUE(WaitUntil([&] { return source->AtGate(); }));
    player->MarkFramesSkipped();
    source->Release();
    EXPECT_TRUE(WaitUntil([&] { return player->IsStopped(); }));
    EXPECT_TRUE(log->WaitFor("FILE:-"));
    log->Finish();
    EXPECT_EQ(VideoOnly(log->Lines()),
              (Lines{"V:8:1000k", "V:8:1000k", "V:8:1080", "V:8:1120k", "V:8:1120k", "V:8:1200"}));
}

TEST_F(GopTest, OtherCodecsPlayBackwardFrameByFrame)
{
    auto frames = Group({1000, 1040, 1080}, {true, true, true}, STREAM_TYPE_MJPEG);
    const Lines v = VideoOnly(Play(new FakeSource("a", frames), true));
    // The pause may come after the last frame was read: the backward part is the tail.
    ASSERT_GE(v.size(), 3u);
    EXPECT_EQ(Lines(v.end() - 3, v.end()), (Lines{"V:6:1080k", "V:6:1040k", "V:6:1000k"}));
}

// Real pictures: every picture delivered backward must be the picture of its
// time stamp, judged against FFmpeg's own decode of the same stream.
struct BackwardCase {
    uint32_t type;     // stream type in the frames
    const char* tag;   // recorder tag when the frames carry a frame header
};

class GopBackwardTest : public GopTest, public ::testing::WithParamInterface<BackwardCase> {};

TEST_P(GopBackwardTest, DeliversDecodedPicturesNewestFirstWithTheirOwnTimes)
{
    const BackwardCase c = GetParam();
    if (std::unique_ptr<CKDVideoDecoder>(CreateVideoDecoder(c.type)) == nullptr)
        GTEST_SKIP() << "no decoder for stream type " << c.type;
    const int kCount = 6;
    std::vector<testrec::Picture> pictures = testrec::EncodePictures(testrec::Codec::Mpeg4, kW, kH, kCount, 3);
    ASSERT_EQ(pictures.size(), static_cast<size_t>(kCount));
    const auto reference = ReferenceLuma(AV_CODEC_ID_MPEG4, pictures);
    ASSERT_EQ(reference.size(), static_cast<size_t>(kCount));

    std::vector<FakeFrame> frames;
    for (int i = 0; i < kCount; ++i) {
        FakeFrame f;
        f.time = 1000 + 40 * i;
        f.key = pictures[i].key;
        f.type = c.type;
        f.width = kW;
        f.height = kH;
        if (c.tag) {
            f.payload = testrec::MakeFrameHeader(c.tag, f.key, kW, kH, f.time, "cam",
                                                 static_cast<uint32_t>(pictures[i].data.size()));
            f.payload.insert(f.payload.end(), pictures[i].data.begin(), pictures[i].data.end());
        } else {
            f.payload = pictures[i].data;
        }
        frames.push_back(f);
    }
    auto* source = new FakeSource("a", frames);
    source->info.nWidth = kW;
    source->info.nHeight = kH;
    player->SetSource(source);
    log = std::make_unique<QueueLog>(player.get(), false);
    ASSERT_TRUE(player->Play(0, false));
    player->Pause(true);
    player->SetDirection(0);
    player->Resume();  // the requested direction takes effect with a seek
    log->ConfirmAfterSeek();
    ASSERT_TRUE(WaitUntil([&] { return player->IsStopped(); }));
    ASSERT_TRUE(log->WaitFor("FILE:-"));
    log->Finish();

    const Lines lines = log->Lines();
    const auto pics = log->Pictures();
    // The backward pictures are the last type-5 lines, newest first.
    Lines shown;
    for (const auto& l : lines)
        if (l.rfind("V:5:", 0) == 0)
            shown.push_back(l);
    ASSERT_GE(shown.size(), static_cast<size_t>(kCount)) << ::testing::PrintToString(lines);
    const size_t first = shown.size() - kCount;
    for (int k = 0; k < kCount; ++k) {
        const int i = kCount - 1 - k;  // newest first
        EXPECT_EQ(shown[first + k], "V:5:" + std::to_string(1000 + 40 * i) + "k");
        const auto luma = LumaOfYUY2(pics[first + k]);
        EXPECT_GT(LumaPSNR(luma, reference[i]), 30.0) << "picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, GopBackwardTest,
                         ::testing::Values(BackwardCase{STREAM_TYPE_MPEG4, nullptr},
                                           BackwardCase{STREAM_TYPE_ZMP4, "ZMP4"}),
                         [](const auto& info) { return std::string(info.param.tag ? "ZMP4" : "Mpeg4"); });
