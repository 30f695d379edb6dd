// The producer's queue: the exact sequence of control records and frames it
// puts out for the render, across files, seeks, the play window, audio and
// groups of pictures. The player runs without a render here; the test takes
// frames from its queue as the render's decode thread would.
#include <gtest/gtest.h>

#include <QApplication>

#include "fakesource.h"

using namespace playertest;

namespace {

std::vector<FakeFrame> Mjpeg(int64_t t0, int n, int w = 64, int h = 48, uint32_t type = STREAM_TYPE_MJPEG)
{
    std::vector<FakeFrame> v;
    for (int i = 0; i < n; ++i) {
        FakeFrame f;
        f.time = t0 + 40 * i;
        f.key = true;
        f.type = type;
        f.width = w;
        f.height = h;
        v.push_back(f);
    }
    return v;
}

FakeSource* Source(const std::string& name, std::vector<FakeFrame> frames, int w = 64, int h = 48)
{
    auto* p = new FakeSource(name, std::move(frames));
    p->info.nWidth = w;
    p->info.nHeight = h;
    return p;
}

// The player plays external sources here: they are the play list as given.
class ProducerTest : public QueuedPlayerTest {
protected:
    // Several sources: SetSource keeps one, so the rest are appended through
    // the same list the player owns.
    void Give(std::vector<FakeSource*> sources)
    {
        player->SetSource(sources[0]);
        for (size_t i = 1; i < sources.size(); ++i)
            player->AddSource(sources[i]);
    }
    std::vector<std::string> PlayToEnd(int nStart = 0)
    {
        log = std::make_unique<QueueLog>(player.get());
        EXPECT_TRUE(player->Play(nStart, false));
        EXPECT_TRUE(WaitUntil([&] { return player->IsStopped(); }));
        EXPECT_TRUE(log->WaitFor("FILE:-"));
        log->Finish();
        return log->Lines();
    }
};

using Lines = std::vector<std::string>;

}  // namespace

TEST_F(ProducerTest, EmptyPlayListEndsAtOnceAndStops)
{
    EXPECT_EQ(PlayToEnd(), (Lines{"END", "FILE:-"}));
    EXPECT_EQ(player->GetProducerState(), 0);
}

TEST_F(ProducerTest, TwoFilesWithAFormatChange)
{
    auto frames = Mjpeg(1000, 2);
    frames.push_back(Mjpeg(1080, 1, 32, 24)[0]);  // the size changes inside the first file
    Give({Source("a", frames), Source("b", Mjpeg(5000, 2, 64, 48, STREAM_TYPE_Z264), 64, 48)});
    EXPECT_EQ(PlayToEnd(), (Lines{"FILE:a", "INFO:64x48", "FMT:6:64x48", "V:6:1000k", "V:6:1040k",
                                  "FMT:6:32x24", "V:6:1080k",  //
                                  "FILE:b", "INFO:64x48", "FMT:17:64x48", "V:17:5000k", "V:17:5040k",
                                  "END", "FILE:-"}));
}

TEST_F(ProducerTest, AFileThatFailsToOpenIsSkipped)
{
    FakeSource* bad = Source("bad", Mjpeg(3000, 2));
    bad->failOpen = true;
    Give({Source("a", Mjpeg(1000, 1)), bad, Source("c", Mjpeg(5000, 1))});
    // The render learns in turn which file could not be played, and why.
    EXPECT_EQ(PlayToEnd(), (Lines{"FILE:a", "INFO:64x48", "FMT:6:64x48", "V:6:1000k", "UNPLAYABLE:bad:1", "FILE:c",
                                  "INFO:64x48", "V:6:5000k", "END", "FILE:-"}));
}

// A recorder that stops answering: the file whose reads it leaves unanswered
// after two frames, and the next, whose open it leaves unanswered, are both
// told with that reason (not as a file that ended, nor one that cannot be
// read); a file that simply fails to open is still one that cannot be read.
TEST_F(ProducerTest, AFileWhoseRecorderStopsAnsweringIsToldSo)
{
    FakeSource* a = Source("a", Mjpeg(1000, 4));
    a->unansweredAt = 2;
    FakeSource* b = Source("b", Mjpeg(3000, 2));
    b->failOpen = true;
    b->unansweredAt = 0;
    FakeSource* c = Source("c", Mjpeg(5000, 2));
    c->failOpen = true;
    Give({a, b, c, Source("d", Mjpeg(7000, 1))});
    EXPECT_EQ(PlayToEnd(), (Lines{"FILE:a", "INFO:64x48", "FMT:6:64x48", "V:6:1000k", "V:6:1040k", "UNPLAYABLE:a:5",
                                  "UNPLAYABLE:b:5", "UNPLAYABLE:c:1", "FILE:d", "INFO:64x48", "V:6:7000k", "END",
                                  "FILE:-"}));
    EXPECT_EQ(player->GetFileProblem(0), uint32_t(FILE_PROBLEM_NO_ANSWER));
    EXPECT_EQ(player->GetFileProblemMessage(0), "Cannot play a: the recorder does not answer");
    EXPECT_EQ(player->GetFileProblemMessage(1), "Cannot play b: the recorder does not answer");
    EXPECT_EQ(player->GetFileProblemMessage(2), "Cannot play c: cannot be read");
    EXPECT_EQ(player->GetFileProblem(3), uint32_t(FILE_PROBLEM_NONE));
}

// Once a recorder has left a file of the play unanswered (its open, or its
// reads after two frames), the play's further files of that recorder are
// told at once with the same reason, by the recorder's name, and never
// opened, though they would answer; a file of another recorder and a local
// file play as before. The view is told to show the first of them, where
// the play stopped; those told right after it only grey their rows, while a
// file told after others have played is shown again. The next play asks
// that recorder again.
TEST_F(ProducerTest, ARecorderThatLeftAFileUnansweredIsNotAskedAgainInThatPlay)
{
    const std::string nvr1 = "http://127.0.0.1:8080", nvr2 = "http://127.0.0.1:8081";
    const std::string name1 = "NVR-1 [127.0.0.1]";
    struct Case {
        const char* what;
        bool openUnanswered;
        Lines played;  // what the first file shows
    };
    const Case cases[] = {
        {"open", true, {"UNPLAYABLE:a:5"}},
        {"reads", false, {"FILE:a", "INFO:64x48", "FMT:6:64x48", "V:6:1000k", "V:6:1040k", "UNPLAYABLE:a:5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FakeSource*> list;
        auto add = [&](const char* name, int64_t t, int frames, const std::string& location) {
            FakeSource* p = Source(name, Mjpeg(t, frames));
            p->location = location;
            p->locationName = location == nvr1 ? name1 : "";
            list.push_back(p);
            return p;
        };
        FakeSource* a = add("a", 1000, 4, nvr1);
        a->failOpen = c.openUnanswered;
        a->unansweredAt = c.openUnanswered ? 0 : 2;
        add("b", 3000, 2, nvr1);
        add("c", 4000, 2, nvr1);
        add("other", 5000, 1, nvr2);
        add("local", 6000, 1, "");
        add("e", 7000, 2, nvr1);
        add("f", 8000, 2, nvr1);
        Give(list);
        Lines expected = c.played;
        for (const char* line : {"ROW:b:5", "ROW:c:5", "FILE:other", "INFO:64x48"})
            expected.push_back(line);
        if (c.openUnanswered)
            expected.push_back("FMT:6:64x48");
        for (const char* line : {"V:6:5000k", "FILE:local", "INFO:64x48", "V:6:6000k", "UNPLAYABLE:e:5", "ROW:f:5",
                                 "END", "FILE:-"})
            expected.push_back(line);
        EXPECT_EQ(PlayToEnd(), expected);
        const int opened[] = {1, 0, 0, 1, 1, 0, 0};
        for (size_t i = 0; i < list.size(); ++i)
            EXPECT_EQ(list[i]->opens.load(), opened[i]) << list[i]->GetName();
        for (int i : {0, 1, 2, 5, 6}) {
            const std::string name = list[size_t(i)]->GetName();
            EXPECT_EQ(player->GetFileProblem(i), uint32_t(FILE_PROBLEM_NO_ANSWER)) << name;
            EXPECT_EQ(player->GetFileProblemMessage(i), "Cannot play " + name + ": " + name1 + " does not answer");
        }
        EXPECT_EQ(player->GetFileProblem(3), uint32_t(FILE_PROBLEM_NONE));
        EXPECT_EQ(player->GetFileProblem(4), uint32_t(FILE_PROBLEM_NONE));

        // A new play of the list asks the recorder again, once.
        EXPECT_EQ(PlayToEnd(), expected);
        EXPECT_EQ(list[0]->opens.load(), 2);
        for (size_t i : {1, 2, 5, 6})
            EXPECT_EQ(list[i]->opens.load(), 0) << list[i]->GetName();
        player->Stop(5000);
        player->RemoveAllFiles();
    }
}

TEST_F(ProducerTest, SeekIntoAnotherFileWhileReading)
{
    FakeSource* a = Source("a", Mjpeg(1000, 10));
    std::vector<FakeFrame> bFrames = Mjpeg(5000, 6);
    for (size_t i = 0; i < bFrames.size(); ++i)
        bFrames[i].key = (i % 3) == 0;  // keys at 5000 and 5120
    FakeSource* b = Source("b", bFrames);
    a->SetGate(3);
    Give({a, b});
    log = std::make_unique<QueueLog>(player.get());
    ASSERT_TRUE(player->Play(0, false));
    ASSERT_TRUE(log->WaitFor("V:6:1080k"));
    ASSERT_TRUE(WaitUntil([&] { return a->AtGate(); }));
    player->Seek(1, 5160);
    a->Release();
    ASSERT_TRUE(WaitUntil([&] { return player->IsStopped(); }));
    ASSERT_TRUE(log->WaitFor("FILE:-"));
    log->Finish();
    // The reader stands on the key frame at 5120; 5120 lies before the target
    // (decoded, not shown), 5160 is the first frame shown.
    EXPECT_EQ(log->Lines(), (Lines{"FILE:a", "INFO:64x48", "FMT:6:64x48", "V:6:1000k", "V:6:1040k", "V:6:1080k",
                                   "GOP:1", "FILE:b", "INFO:64x48", "FMT:6:64x48", "V:6:5120kb", "V:6:5160",
                                   "V:6:5200", "END", "FILE:-"}));
    EXPECT_EQ(a->closes.load(), 1);
    EXPECT_EQ(b->seeks.load(), 1);
}

TEST_F(ProducerTest, SeekDuringTheEndOfPlayingWaitRestartsAtTheSeeksFile)
{
    Give({Source("a", Mjpeg(1000, 2)), Source("b", Mjpeg(5000, 2))});
    log = std::make_unique<QueueLog>(player.get(), /*bConfirmEnd=*/false);
    ASSERT_TRUE(player->Play(0, false));
    ASSERT_TRUE(log->WaitFor("END"));
    player->Seek(0, 1040);
    ASSERT_TRUE(log->WaitForCount("END", 2));  // played on to the end again
    EXPECT_TRUE(player->IsPlaying());
    log->Finish();
    const Lines lines = log->Lines();
    const auto end = std::find(lines.begin(), lines.end(), "END");
    ASSERT_NE(end, lines.end());
    // The render restarts at the new place, as for a seek inside a file.
    EXPECT_EQ(Lines(end, lines.end()),
              (Lines{"END", "GOP:1", "FILE:a", "INFO:64x48", "FMT:6:64x48", "V:6:1040k", "FILE:b", "INFO:64x48",
                     "V:6:5000k", "V:6:5040k", "END"}));
}

// A seek to an entry that is missing goes on in the play direction as the
// walk through the list does: past the last entry the list has ended, and a
// new seek starts it again.
TEST_F(ProducerTest, SeekToAMissingEntryEndsThePlayList)
{
    Give({Source("a", Mjpeg(1000, 2))});
    // The end stays unconfirmed until the seek has been made: the producer is
    // then still waiting for it, whatever the machine's load.
    log = std::make_unique<QueueLog>(player.get(), false);
    ASSERT_TRUE(player->Play(0, false));
    ASSERT_TRUE(log->WaitFor("END"));
    player->Seek(7, 0);  // no such entry
    ASSERT_TRUE(log->WaitFor("GOP:1"));  // the seek was taken
    ASSERT_TRUE(WaitUntil([&] {
        const Lines l = log->Lines();
        return std::count(l.begin(), l.end(), "END") == 2;
    }));
    EXPECT_TRUE(player->IsPlaying());
    EXPECT_EQ(log->Lines().back(), "END") << "nothing may be played while the seek names no entry";
    log->SetConfirm(true);
    player->Seek(0, 0);
    ASSERT_TRUE(WaitUntil([&] { return player->IsStopped(); }));
    log->Finish();
    const Lines lines = log->Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "V:6:1040k"), 2);
}

TEST_F(ProducerTest, PlayWindowBoundsAreInclusive)
{
    Give({Source("a", Mjpeg(1000, 3)), Source("b", Mjpeg(2000, 4)), Source("c", Mjpeg(3000, 2))});
    player->SetPlayRange(2040, 2120);
    // Play seeks to the window's start; the file is chosen by time.
    EXPECT_EQ(PlayToEnd(), (Lines{"GOP:1", "FILE:b", "INFO:64x48", "FMT:6:64x48", "V:6:2040k", "V:6:2080k",
                                  "V:6:2120k", "FILE:c", "INFO:64x48", "END", "FILE:-"}));
}

// A play window that starts between two key frames: the frames from the key
// frame before the start go out marked as lying before the target (the
// render decodes them and shows none), as after a seek to the start, so that
// the picture at the start can be decoded; audio before the start does not
// go out. A seek to a time before the window's start goes to the start.
TEST_F(ProducerTest, PlayWindowStartBetweenKeyFramesKeepsTheGroupBeforeIt)
{
    std::vector<FakeFrame> frames = Mjpeg(2000, 6);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i].key = (i % 3) == 0;  // keys at 2000 and 2120
    FakeFrame audio;
    audio.type = STREAM_TYPE_AUDIO;
    audio.subType = AUDIO_CODEC_G726;
    audio.time = 2050;
    frames.insert(frames.begin() + 2, audio);
    audio.time = 2130;
    frames.insert(frames.begin() + 5, audio);
    Give({Source("b", frames)});
    player->SetPlayRange(2090, 9999);
    const Lines played{"GOP:1", "FILE:b", "INFO:64x48", "FMT:6:64x48", "V:6:2000kb", "V:6:2040b", "V:6:2080b",
                       "V:6:2120k", "A:2130:80000002", "V:6:2160", "V:6:2200", "END"};
    log = std::make_unique<QueueLog>(player.get(), /*bConfirmEnd=*/false);
    ASSERT_TRUE(player->Play(0, false));
    ASSERT_TRUE(log->WaitFor("END"));
    player->Seek(0, 2010);
    ASSERT_TRUE(log->WaitForCount("END", 2));
    log->Finish();
    Lines expected = played;
    expected.insert(expected.end(), played.begin(), played.end());
    EXPECT_EQ(log->Lines(), expected);
}

// With a play window, Play from a row plays that row, from the later of the
// window's start and the row's own start, and the window stays; -1 starts
// at the window's start. A row wholly before the window's start has nothing
// to show: play begins at the window's start.
TEST_F(ProducerTest, PlayFromARowInsideAPlayWindow)
{
    struct Case {
        int64_t windowStart;
        int row;
        const char* file;   // the first file announced
        const char* frame;  // the first frame put out
    } cases[] = {
        {500, 0, "FILE:a", "V:6:1000k"},  {500, 1, "FILE:b", "V:6:2000k"},  {500, 2, "FILE:c", "V:6:3000k"},
        {1040, 0, "FILE:a", "V:6:1040k"}, {1040, 1, "FILE:b", "V:6:2000k"}, {1040, 2, "FILE:c", "V:6:3000k"},
        {2040, 0, "FILE:b", "V:6:2040k"}, {2040, 1, "FILE:b", "V:6:2040k"}, {2040, 2, "FILE:c", "V:6:3000k"},
        {2040, -1, "FILE:b", "V:6:2040k"},
    };
    player->SetFrameTimeout(20);  // the log lets go of the queue at once between the cases
    for (const Case& c : cases) {
        SCOPED_TRACE("window from " + std::to_string(c.windowStart) + ", row " + std::to_string(c.row));
        Give({Source("a", Mjpeg(1000, 3)), Source("b", Mjpeg(2000, 4)), Source("c", Mjpeg(3000, 2))});
        player->SetPlayRange(c.windowStart, 9999);
        const Lines lines = PlayToEnd(c.row);
        const auto first = [&](const char* prefix) {
            for (const std::string& l : lines)
                if (l.rfind(prefix, 0) == 0)
                    return l;
            return std::string();
        };
        EXPECT_EQ(first("FILE:"), c.file);
        EXPECT_EQ(first("V:"), c.frame);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "V:6:3040k"), 1) << "plays on to the end";
        int64_t start = 0, end = 0;
        player->GetPlayRange(&start, &end);
        EXPECT_EQ(std::make_pair(start, end), std::make_pair(c.windowStart, int64_t(9999))) << "the window stays";
    }
}

TEST_F(ProducerTest, SeekChoosesTheFileByTime)
{
    Give({Source("a", Mjpeg(1000, 1)), Source("b", Mjpeg(2000, 1)), Source("c", Mjpeg(3000, 1))});
    player->BuildPlayList();
    struct Case {
        int64_t time;
        const char* file;
    } cases[] = {{500, "FILE:a"}, {1000, "FILE:a"}, {2500, "FILE:b"}, {3000, "FILE:c"}, {9999, "FILE:c"}};
    for (const Case& c : cases) {
        log = std::make_unique<QueueLog>(player.get(), false);
        ASSERT_TRUE(player->Play(0, false));
        player->Seek(-1, c.time);
        ASSERT_TRUE(log->WaitFor(c.file)) << c.time;
        player->Stop(30000);
        log.reset();
    }
}

TEST_F(ProducerTest, AudioFramesGetTheirDecoderTypeAndUnknownCodecsAreDropped)
{
    std::vector<FakeFrame> frames = Mjpeg(1000, 1);
    FakeFrame g726;
    g726.time = 1010;
    g726.type = STREAM_TYPE_AUDIO;
    g726.subType = AUDIO_CODEC_G726;
    FakeFrame unknown = g726;
    unknown.time = 1020;
    unknown.subType = AUDIO_CODEC_NONE;
    FakeFrame pcm = g726;
    pcm.time = 1030;
    pcm.type = STREAM_TYPE_PCM;
    pcm.subType = 0;
    frames.insert(frames.end(), {g726, unknown, pcm});
    Give({Source("a", frames)});
    EXPECT_EQ(PlayToEnd(), (Lines{"FILE:a", "INFO:64x48", "FMT:6:64x48", "V:6:1000k", "A:1010:80000002",
                                  "A:1030:0", "END", "FILE:-"}));
}

TEST_F(ProducerTest, RecorderFramesGetMediaOffsetAndDecoderTypeFromTheirHeader)
{
    FrameHeader h;
    h.dwStreamTag = MakeFourCC('Z', 'I', 'K', 'D');
    h.dwKeyFrame = 1;
    h.nWidth = 352;
    h.nHeight = 240;
    h.llTime = 1000;
    h.dwExtraBytes = 8;
    h.dwPayloadLength = 20;
    std::vector<uint8_t> payload(56 + 8 + 20);
    WriteFrameHeader(h, payload.data());
    CKDFrame frame(static_cast<uint32_t>(payload.size()));
    std::memcpy(frame.GetData(), payload.data(), payload.size());
    frame.GetInfo()->nStreamType = STREAM_TYPE_ZIKD;
    EXPECT_TRUE(CKDPlayer::NormalizeVideoFrame(&frame));
    EXPECT_EQ(frame.GetInfo()->nMediaOffset, 64u);
    EXPECT_EQ(frame.GetInfo()->nDecoderType, static_cast<uint32_t>(STREAM_TYPE_MJPEG));
    EXPECT_EQ(frame.GetInfo()->nWidth, 352);

    // A payload shorter than the header keeps its descriptor.
    CKDFrame shortFrame(10);
    shortFrame.GetInfo()->nStreamType = STREAM_TYPE_ZKD3;
    EXPECT_TRUE(CKDPlayer::NormalizeVideoFrame(&shortFrame));
    EXPECT_EQ(shortFrame.GetInfo()->nMediaOffset, 0u);
}

TEST_F(ProducerTest, LivePacketsAreClassifiedByTheirTag)
{
    struct Case {
        char tag[5];
        bool ok;
        uint32_t type;
    } cases[] = {{"Z264", true, STREAM_TYPE_Z264}, {"ZXPG", true, STREAM_TYPE_ZXPG}, {"G726", true, STREAM_TYPE_AUDIO},
                 {"ABCD", false, 0}};
    for (const Case& c : cases) {
        FrameHeader h;
        h.dwStreamTag = MakeFourCC(c.tag[0], c.tag[1], c.tag[2], c.tag[3]);
        h.dwKeyFrame = 1;
        h.nWidth = 176;
        h.nHeight = 144;
        h.llTime = 4242;
        h.nSampleRate = 8000;
        h.nBitsPerSample = 16;
        h.nChannels = 1;
        std::vector<uint8_t> bytes(64 + 16);  // the audio form's 64 bytes and some samples
        WriteFrameHeader(h, bytes.data(), true);
        CKDFrame frame(static_cast<uint32_t>(bytes.size()));
        std::memcpy(frame.GetData(), bytes.data(), bytes.size());
        frame.GetInfo()->nStreamType = STREAM_TYPE_LIVE_PACKET;
        EXPECT_EQ(CKDPlayer::ConvertLivePacket(&frame), c.ok) << c.tag;
        if (!c.ok)
            continue;
        EXPECT_EQ(frame.GetInfo()->nStreamType, c.type) << c.tag;
        EXPECT_EQ(frame.GetInfo()->llTime, 4242) << c.tag;
        if (c.type == STREAM_TYPE_AUDIO) {
            EXPECT_EQ(frame.GetInfo()->nSubType, static_cast<uint32_t>(AUDIO_CODEC_G726));
            EXPECT_EQ(frame.GetInfo()->nDecoderType, static_cast<uint32_t>(AUDIO_DECODER_G726));
            EXPECT_EQ(frame.GetInfo()->nMediaOffset, 64u);
            EXPECT_EQ(frame.GetInfo()->nSampleRate, 8000u);
        } else {
            EXPECT_TRUE(frame.GetInfo()->dwFlags & FRAME_FLAG_KEY);
            EXPECT_EQ(frame.GetInfo()->nWidth, 176);
        }
    }
}
