// The recording's queue: pictures encoded several at once must reach the
// file exactly as if each had been written at once, in the order queued;
// a stop writes out everything queued; a failed write or a stop flag never
// leaves a producer waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/render/kdavifile.h"
#include "engine/render/kdrecordqueue.h"
#include "render_test_support.h"

namespace {

constexpr int64_t T0 = 1700000000000LL;

std::string TempPath(const char* name)
{
    const char* base = std::getenv("NORVALE_TEST_TMP");
    return std::string(base ? base : "/tmp") + "/recordqueue-" + std::to_string(::getpid()) + "-" + name;
}

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>() };
}

// Top-down BGR24 rows: gradients, blocks and noise, different per seed.
std::vector<uint8_t> Picture(int w, int h, int seed)
{
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3);
    uint32_t r = 2654435761u * static_cast<uint32_t>(seed + 1);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            r = r * 1103515245u + 12345u;
            uint8_t* px = p.data() + (static_cast<size_t>(y) * w + x) * 3;
            px[0] = static_cast<uint8_t>(x * 2 + seed * 5 + (r >> 29));
            px[1] = static_cast<uint8_t>(y * 3 + ((x / 16 + y / 16 + seed) & 1) * 80);
            px[2] = static_cast<uint8_t>((x * y) / 64 + (r >> 30));
        }
    }
    return p;
}

// What goes into a recording: pictures at 25 per second (30 in the file:
// repeats), a gap, a jump forward and one back (darkened repeats of the
// picture before), sound between them.
struct Event {
    bool bVideo;
    int64_t t;
    int seed;
};
std::vector<Event> Script()
{
    std::vector<Event> e;
    int64_t t = T0;
    for (int i = 0; i < 12; ++i, t += 40) {
        e.push_back({ true, t, i });
        if (i % 4 == 1) e.push_back({ false, t + 5, i });
    }
    t += 100; // a gap: empty chunks
    for (int i = 12; i < 16; ++i, t += 40)
        e.push_back({ true, t, i });
    t += 7000; // a jump: repeats of the last picture, silence
    for (int i = 16; i < 20; ++i, t += 40)
        e.push_back({ true, t, i });
    e.push_back({ false, t, 20 });
    t -= 9000; // back
    for (int i = 21; i < 25; ++i, t += 40)
        e.push_back({ true, t, i });
    return e;
}

std::vector<uint8_t> Sound(int seed)
{
    std::vector<uint8_t> pcm(640);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<uint8_t>(i * 3 + static_cast<size_t>(seed));
    return pcm;
}

TEST(RecordQueue, PicturesEncodedAtOnceMakeTheSameFileAsWritesOneByOne)
{
    EnsureApp(); // the stamp draws text
    struct Case {
        bool bWatermark, bStamp;
        int encoders, depth;
        int W, H;  // rows of 162 and 98 pixels are padded in the kept copy
    } cases[] = {{true, true, 3, 2, 176, 144}, {true, false, 4, 8, 162, 120}, {false, true, 2, 1, 98, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "watermark " << c.bWatermark << " stamp " << c.bStamp << " encoders "
                                        << c.encoders << " depth " << c.depth << " size " << c.W << "x" << c.H);
        const int W = c.W;
        const int H = c.H;
        const std::string direct = TempPath("direct.avi");
        const std::string queued = TempPath("queued.avi");
        {
            CAviFile avi(direct, true, W, H, 30, 0, c.bWatermark);
            avi.SetTimeStamp(c.bStamp);
            for (const Event& e : Script()) {
                if (e.bVideo) {
                    const std::vector<uint8_t> p = Picture(W, H, e.seed);
                    ASSERT_EQ(avi.AddVideoFrame(p.data(), static_cast<int>(p.size()), e.t, "Camera 7", W, H), S_OK);
                } else {
                    const std::vector<uint8_t> s = Sound(e.seed);
                    ASSERT_EQ(avi.AddAudioFrame(s.data(), static_cast<int>(s.size()), e.t, 1, 8000, 16), S_OK);
                }
            }
            ASSERT_EQ(avi.Close(), S_OK);
        }
        {
            CAviFile avi(queued, true, W, H, 30, 0, c.bWatermark);
            std::vector<HRESULT> results;
            CKDRecordQueue queue(c.bWatermark, c.encoders, c.depth, [&](CKDRecordQueue::Item& item) {
                results.push_back(item.bVideo ? avi.AddPreparedFrame(item.picture)
                                              : avi.AddAudioFrame(item.data.data(), static_cast<int>(item.data.size()),
                                                  item.t, item.channels, item.rate, item.bits));
                return true;
            });
            ASSERT_TRUE(queue.Start());
            for (const Event& e : Script()) {
                CKDRecordQueue::Item item;
                item.bVideo = e.bVideo;
                item.t = e.t;
                if (e.bVideo) {
                    item.data = Picture(W, H, e.seed);
                    item.title = "Camera 7";
                    item.width = W;
                    item.height = H;
                    item.bStamp = c.bStamp;
                } else {
                    item.data = Sound(e.seed);
                    item.channels = 1;
                    item.rate = 8000;
                    item.bits = 16;
                }
                ASSERT_TRUE(queue.Push(item, nullptr));
            }
            // No wait here: Finish writes out everything still queued.
            queue.Finish();
            EXPECT_EQ(results, std::vector<HRESULT>(Script().size(), S_OK));
            ASSERT_EQ(avi.Close(), S_OK);
        }
        const std::vector<uint8_t> a = ReadAll(direct);
        const std::vector<uint8_t> b = ReadAll(queued);
        EXPECT_GT(a.size(), 30000u);
        EXPECT_TRUE(a == b) << "sizes " << a.size() << " and " << b.size();
        std::remove(direct.c_str());
        std::remove(queued.c_str());
    }
}

TEST(RecordQueue, ManyItemsComeOutInQueueOrder)
{
    // Tiny pictures, more encoders than room: the encoders finish out of
    // order, the writer must not.
    constexpr int W = 16;
    constexpr int H = 16;
    std::vector<int64_t> seen;
    std::vector<bool> made;
    CKDRecordQueue queue(true, 4, 3, [&](CKDRecordQueue::Item& item) {
        seen.push_back(item.t);
        made.push_back(!item.bVideo
            || (item.picture.state == CAviFile::Picture::State::Ready && item.picture.length > 0
                && item.picture.t == item.t));
        return true;
    });
    ASSERT_TRUE(queue.Start());
    std::vector<int64_t> pushed;
    for (int i = 0; i < 300; ++i) {
        CKDRecordQueue::Item item;
        item.bVideo = i % 7 != 3;
        item.t = T0 + i;
        item.data = item.bVideo ? Picture(W, H, i) : Sound(i);
        item.width = W;
        item.height = H;
        item.bStamp = false;
        ASSERT_TRUE(queue.Push(item, nullptr));
        pushed.push_back(T0 + i);
    }
    queue.Finish();
    EXPECT_EQ(seen, pushed);
    EXPECT_EQ(made, std::vector<bool>(pushed.size(), true));
    CKDRecordQueue::Item late;
    late.data = Sound(0);
    EXPECT_FALSE(queue.Push(late, nullptr)) << "a finished queue takes nothing";
}

TEST(RecordQueue, AFailedWriteDropsTheRestAndFreesWaitingProducers)
{
    std::atomic<int> written { 0 };
    CKDRecordQueue queue(false, 2, 2, [&](CKDRecordQueue::Item&) { return ++written < 3; });
    ASSERT_TRUE(queue.Start());
    // The producer pushes far more than the queue holds; once the third
    // write fails its pushes are refused instead of waiting for room.
    std::atomic<int> taken { 0 };
    std::atomic<bool> done { false };
    std::thread producer([&] {
        for (int i = 0; i < 50; ++i) {
            CKDRecordQueue::Item item;
            item.bVideo = false;
            item.t = i;
            item.data = Sound(i);
            if (queue.Push(item, nullptr)) ++taken;
        }
        done = true;
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(done.load()) << "a producer still waits after the failure";
    producer.join();
    queue.Finish();
    EXPECT_TRUE(queue.HasFailed());
    EXPECT_EQ(written.load(), 3) << "nothing is written after the failed write";
    EXPECT_LE(taken.load(), 3 + 2 + 1);
}

TEST(RecordQueue, AFullQueueRefusesAProducerWhoseStopFlagIsSet)
{
    // The writer is stuck in its first write; the queue of one is full.
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    int written = 0;
    CKDRecordQueue queue(false, 1, 1, [&](CKDRecordQueue::Item&) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
        ++written;
        return true;
    });
    ASSERT_TRUE(queue.Start());
    auto sound = [](int t) {
        CKDRecordQueue::Item item;
        item.bVideo = false;
        item.t = t;
        item.data = Sound(t);
        return item;
    };
    CKDRecordQueue::Item first = sound(1);
    ASSERT_TRUE(queue.Push(first, nullptr));
    // The render is stopping: the picture is not taken, and nobody waits.
    const std::atomic<bool> stop { true };
    CKDRecordQueue::Item second = sound(2);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.Push(second, &stop));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(second.data.empty()) << "a refused item stays with the caller";
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    queue.Finish();
    EXPECT_EQ(written, 1);
}

} // namespace
