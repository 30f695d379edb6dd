// The frame queue under load: one producer, one consumer and a controlling
// thread that resets, disables and syncs at random. Every frame is deleted
// exactly once and frames of one run come out in order.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "recording/kdframe.h"

namespace {

std::atomic<int> g_live{0};
std::atomic<int> g_made{0};

struct StressFrame : CKDFrame {
    int64_t seq;
    explicit StressFrame(int64_t s) : CKDFrame(16), seq(s)
    {
        ++g_live;
        ++g_made;
        GetData()[0] = static_cast<uint8_t>(s);
    }
    ~StressFrame() override { --g_live; }
};

TEST(KDFrameQueueStress, ProducerConsumerWithResetsAndDisables)
{
    g_live = 0;
    g_made = 0;
    constexpr int kFrames = 20000;
    CKDFrameQueue q(8);
    std::atomic<bool> producerDone{false};
    std::atomic<bool> stop{false};

    std::thread producer([&] {
        for (int64_t i = 0; i < kFrames; ++i) {
            StressFrame* f = new StressFrame(i);
            // Short finite waits and INFINITE waits mixed; a frame the queue
            // refuses stays ours.
            const uint32_t timeout = (i % 3 == 0) ? INFINITE : 5;
            while (!q.Put(f, timeout)) {
                if (!q.IsEnabled())
                    q.Reset();  // the producer re-enables, as after a seek
            }
        }
        producerDone = true;
    });

    std::thread consumer([&] {
        int64_t last = -1;
        while (!stop.load()) {
            CKDFrame* f = q.Get(5);
            if (f == nullptr)
                continue;
            auto* sf = static_cast<StressFrame*>(f);
            // Resets drop frames but never reorder them.
            EXPECT_GT(sf->seq, last);
            EXPECT_EQ(sf->GetData()[0], static_cast<uint8_t>(sf->seq));
            last = sf->seq;
            delete f;
        }
    });

    std::thread control([&] {
        std::mt19937 rng(12345);
        while (!producerDone.load()) {
            switch (rng() % 4) {
            case 0: q.Reset(); break;
            case 1: q.Disable(); break;
            case 2: q.Sync(); break;
            default: (void)q.GetCount(); break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 200));
        }
    });

    producer.join();
    control.join();
    // Let the consumer drain what is left, then stop it.
    q.Reset();
    while (q.GetCount() > 0)
        std::this_thread::yield();
    stop = true;
    consumer.join();
    q.Destroy();
    EXPECT_EQ(g_made.load(), kFrames);
    EXPECT_EQ(g_live.load(), 0) << "a frame was leaked or deleted twice";
}

// A waiting INFINITE Get on a queue that is disabled from another thread
// returns promptly, many times over.
TEST(KDFrameQueueStress, DisableAlwaysWakesTheWaiter)
{
    CKDFrameQueue q(4);
    for (int i = 0; i < 200; ++i) {
        std::atomic<bool> returned{false};
        std::thread consumer([&] {
            CKDFrame* f = q.Get(INFINITE);
            delete f;
            returned = true;
        });
        if (i % 2)
            std::this_thread::yield();
        q.Disable();
        consumer.join();
        EXPECT_TRUE(returned.load());
        q.Reset();
    }
}

}  // namespace
