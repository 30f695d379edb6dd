// The player's control: the Play/Pause/Resume/StepFrame/Seek/Stop state table,
// stopping with a full queue, the file and source indexes, and a stress run of
// play, seek, direction change and stop while a consumer takes frames (run
// under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <random>

#include "fakesource.h"

using namespace playertest;

namespace {

std::vector<FakeFrame> Frames(int64_t t0, int n, int gop = 1)
{
    std::vector<FakeFrame> v;
    for (int i = 0; i < n; ++i) {
        FakeFrame f;
        f.time = t0 + 40 * i;
        f.key = (i % gop) == 0;
        f.width = 64;
        f.height = 48;
        v.push_back(f);
    }
    return v;
}

FakeSource* Source(const std::string& name, std::vector<FakeFrame> frames)
{
    auto* p = new FakeSource(name, std::move(frames));
    p->info.nWidth = 64;
    p->info.nHeight = 48;
    return p;
}

}  // namespace

TEST(PlayerState, Table)
{
    CKDPlayer player(nullptr, 0, false);
    player.SetSource(Source("a", Frames(1000, 5000)));
    struct Row {
        const char* op;
        bool result;
        int state;
    } rows[] = {
        {"pause", false, 0}, {"resume", false, 0}, {"step+", false, 0}, {"seek", true, 0},  //
        {"play", true, 1},   {"seek", true, 1},    {"pause", true, 2},  {"seek", true, 2},  //
        {"resume", true, 1}, {"step+", true, 2},   {"step-", true, 2},  {"resume", true, 1},
        {"stop", true, 0},   {"resume", false, 0}, {"play", true, 1},   {"play", true, 1},
        {"stop", true, 0},
    };
    QueueLog log(&player);
    for (const Row& r : rows) {
        const std::string op = r.op;
        bool result = true;
        if (op == "play")
            result = player.Play(0, false);
        else if (op == "pause")
            result = player.Pause(true);
        else if (op == "resume")
            result = player.Resume();
        else if (op == "step+")
            result = player.StepFrame(true);
        else if (op == "step-")
            result = player.StepFrame(false);
        else if (op == "seek")
            player.Seek(0, 1400);
        else if (op == "stop")
            player.Stop(30000);
        EXPECT_EQ(result, r.result) << op;
        EXPECT_EQ(player.GetState(), r.state) << op;
    }
    log.Finish();
}

TEST(PlayerState, StepBackwardChangesTheDirectionButNotTheRequestedOne)
{
    CKDPlayer player(nullptr, 0, false);
    player.SetSource(Source("a", Frames(1000, 50)));
    QueueLog log(&player, false);
    ASSERT_TRUE(player.Play(0, false));
    EXPECT_TRUE(player.StepFrame(false));
    EXPECT_EQ(player.GetDirection(), 0);
    EXPECT_FALSE(player.IsBackward());
    // Resume applies the requested direction (forward) again.
    EXPECT_TRUE(player.Resume());
    EXPECT_EQ(player.GetDirection(), 1);
    player.Stop(30000);
    EXPECT_EQ(player.GetDirection(), 1);
}

// A play whose list holds nothing to show ends by itself as soon as it has
// started, on the producer's thread; its end must stay the player's state,
// whatever the window's thread does in the same moment (the end of Play, a
// resume). Before, Play set "playing" after starting the producer, and a
// producer that had already ended left a player that counted as playing for
// ever with nothing behind it (a tool waiting for the end of a scan of an
// unplayable file never ended). Many rounds, as the moment falls differently
// each time.
TEST(PlayerState, APlayThatEndsByItselfLeavesThePlayerStopped)
{
    CKDPlayer player(nullptr, 0, false);
    player.SetSource(Source("empty", {}));
    QueueLog log(&player);
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(player.Play(0, false));
        if (round % 2)
            player.Resume();  // nothing to resume once it has ended
        ASSERT_TRUE(WaitUntil([&] { return player.IsStopped() && player.GetProducerState() == 0; }, 5000))
            << "state " << player.GetState() << ", producer " << player.GetProducerState();
    }
    player.Stop(3000);
    log.Finish();
}

TEST(PlayerStop, ReturnsWithinItsBoundWithAFullQueue)
{
    CKDPlayer player(nullptr, 0, false);
    player.SetSource(Source("a", Frames(1000, 1000)));
    ASSERT_TRUE(player.Play(0, false));
    // Nobody takes frames: the producer fills the queue and blocks on it.
    ASSERT_TRUE(WaitUntil([&] { return player.GetFrameQueue()->GetCount() == KDFRAMEQUEUE_DEFAULT_CAPACITY; }));
    const auto t0 = std::chrono::steady_clock::now();
    player.Stop(3000);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 3000);  // the producer ended: no time-out was needed
    EXPECT_TRUE(player.IsStopped());
    EXPECT_EQ(player.GetProducerState(), 0);
    EXPECT_EQ(player.GetFrameQueue()->GetCount(), 0);
}

TEST(PlayerStop, PausedProducerStopsAndPauseWaitsForIt)
{
    CKDPlayer player(nullptr, 0, false);
    player.SetSource(Source("a", Frames(1000, 1000)));
    ASSERT_TRUE(player.Play(0, false));
    // Nobody takes frames: the producer fills the queue and blocks on it.
    // Told to pause there, it pauses at once, not after its 1000 ms slice
    // (which on a busy machine outlasted the pause's own wait).
    ASSERT_TRUE(WaitUntil([&] { return player.GetFrameQueue()->GetWaitingCount() == 1; }));
    ASSERT_TRUE(player.Pause(true));
    EXPECT_EQ(player.GetProducerState(), 2);
    const int nQueued = player.GetFrameQueue()->GetCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(player.GetFrameQueue()->GetCount(), nQueued);  // paused: nothing more is read
    player.Stop(3000);
    EXPECT_EQ(player.GetProducerState(), 0);
}

TEST(PlayerFiles, IndexesNameExternalSourcesFirst)
{
    CKDPlayer player(nullptr, 0, false);
    player.SetSource(Source("src", Frames(1000, 1)));
    EXPECT_EQ(player.GetFileCount(), 1);
    EXPECT_STREQ(player.GetFileName(0), "src");
    EXPECT_EQ(player.GetFilePath(0), nullptr);
    EXPECT_TRUE(player.RemoveFile(0));  // the source, not file-list entry 0
    EXPECT_EQ(player.GetFileCount(), 0);
    EXPECT_FALSE(player.RemoveFile(0));
    EXPECT_EQ(player.GetFileListCount(), 0);
}

TEST(PlayerFiles, StepFileIndexClampsToTheList)
{
    CKDPlayer player(nullptr, 0, false);
    player.SetSource(Source("a", Frames(1000, 1)));
    player.AddSource(Source("b", Frames(2000, 1)));
    player.BuildPlayList();
    struct Case {
        int from;
        bool forward;
        int to;
        bool named;
    } cases[] = {{0, true, 1, true}, {1, true, 2, false}, {2, true, 2, false}, {0, false, -1, false},
                 {-1, false, -1, false}, {-1, true, 0, true}};
    for (const Case& c : cases) {
        int i = c.from;
        EXPECT_EQ(player.StepFileIndex(&i, c.forward), c.named) << c.from;
        EXPECT_EQ(i, c.to) << c.from;
    }
}

// Play, seek, direction change and stop from the controlling thread while the
// consumer takes frames: nothing may race, hang or leak.
TEST(PlayerStress, PlaySeekDirectionAndStopUnderLoad)
{
    CKDPlayer player(nullptr, 0, false);
    player.SetSource(Source("a", Frames(1000, 400, 5)));
    player.AddSource(Source("b", Frames(100000, 400, 5)));
    player.AddSource(Source("c", Frames(200000, 400, 5)));
    QueueLog log(&player);
    std::mt19937 rng(1234);
    for (int round = 0; round < 40; ++round) {
        ASSERT_TRUE(player.Play(static_cast<int>(rng() % 3), false));
        for (int k = 0; k < 6; ++k) {
            switch (rng() % 6) {
            case 0: player.Seek(-1, 1000 + static_cast<int64_t>(rng() % 220000)); break;
            case 1: player.Seek(static_cast<int>(rng() % 3), 0); break;
            case 2:
                player.Pause(rng() % 2 == 0);
                player.SetDirection(static_cast<int>(rng() % 2));
                player.Resume();
                break;
            case 3: player.StepFrame(rng() % 2 == 0); break;
            case 4: player.Resume(); break;
            default: std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 5)); break;
            }
        }
        if (round % 2)
            player.Stop(30000);
        EXPECT_FALSE(player.GetState() == 0 && player.GetProducerState() != 0 && round % 2);
    }
    player.Stop(30000);
    EXPECT_TRUE(player.IsStopped());
    EXPECT_EQ(player.GetProducerState(), 0);
    log.Finish();
    EXPECT_FALSE(log.Lines().empty());
}

