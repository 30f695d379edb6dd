// Frame header, frames and the frame queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "recording/kdframe.h"
#include "tests/support/threadclock.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits (bounded) until n threads wait inside the queue.
bool WaitForWaiters(const CKDFrameQueue& q, int n)
{
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (q.GetWaitingCount() != n) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// ---------------------------------------------------------------------------
// Frame header

TEST(FrameHeader, ParsesEveryFieldLittleEndian)
{
    uint8_t b[64] = {};
    memcpy(b, "Z264", 4);
    b[4] = 1;
    b[8] = 0x80; b[9] = 0x02;            // 640
    b[12] = 0xE0; b[13] = 0x01;          // 480
    const uint64_t t = 0x0000011FF0A1B2C3ull;
    for (int i = 0; i < 8; ++i)
        b[16 + i] = static_cast<uint8_t>(t >> (8 * i));
    memcpy(b + 24, "Cam\xC3\xA9 1", 8);  // UTF-8 e-acute
    b[48] = 8;
    b[52] = 0x10; b[53] = 0x27;          // 10000
    b[56] = 0x40; b[57] = 0x1F;          // 8000 Hz
    b[60] = 16;
    b[62] = 1;

    FrameHeader h;
    ASSERT_TRUE(ParseFrameHeader(b, 56, &h));
    EXPECT_EQ(h.dwStreamTag, MakeFourCC('Z', '2', '6', '4'));
    EXPECT_TRUE(h.IsKeyFrame());
    EXPECT_EQ(h.nWidth, 640);
    EXPECT_EQ(h.nHeight, 480);
    EXPECT_EQ(h.llTime, static_cast<KDTime>(t));
    EXPECT_EQ(h.GetCameraName(), "Cam\xC3\xA9 1");
    EXPECT_EQ(h.dwExtraBytes, 8u);
    EXPECT_EQ(h.dwPayloadLength, 10000u);
    EXPECT_EQ(h.GetVideoMediaOffset(), 64u);
    EXPECT_EQ(h.nSampleRate, 0u) << "audio fields only with the audio form";

    ASSERT_TRUE(ParseAudioFrameHeader(b, 64, &h));
    EXPECT_EQ(h.nSampleRate, 8000u);
    EXPECT_EQ(h.nBitsPerSample, 16);
    EXPECT_EQ(h.nChannels, 1);

    // Round trip through the writer.
    uint8_t w[64];
    WriteFrameHeader(h, w, true);
    EXPECT_EQ(memcmp(w, b, 64), 0);
}

TEST(FrameHeader, ShortInputAndHostileFields)
{
    uint8_t b[64];
    memset(b, 0xFF, sizeof b);
    FrameHeader h;
    EXPECT_FALSE(ParseFrameHeader(b, 55, &h));
    EXPECT_FALSE(ParseAudioFrameHeader(b, 63, &h));
    EXPECT_FALSE(ParseFrameHeader(nullptr, 56, &h));
    ASSERT_TRUE(ParseFrameHeader(b, 56, &h));
    // A name of 24 bytes without NUL and invalid UTF-8 stays bounded and valid.
    EXPECT_EQ(strlen(h.szCameraName), 24u);
    const std::string name = h.GetCameraName();
    EXPECT_EQ(name.find('\xFF'), std::string::npos);
    EXPECT_FALSE(name.empty());
    // Extra bytes as large as the payload are ignored.
    EXPECT_EQ(h.dwExtraBytes, 0xFFFFFFFFu);
    EXPECT_EQ(h.GetVideoMediaOffset(), 56u);
}

TEST(FrameHeader, MediaOffsetRule)
{
    struct Case {
        uint32_t extra, payload, offset;
    } cases[] = {{0, 100, 56}, {8, 100, 64}, {99, 100, 155}, {100, 100, 56}, {101, 100, 56}, {8, 0, 56},
                   {0xFFFFFFC7u, 0xFFFFFFFFu, 0xFFFFFFFFu}, {0xFFFFFFC8u, 0xFFFFFFFFu, 56}};
    for (const auto& c : cases) {
        FrameHeader h;
        h.dwExtraBytes = c.extra;
        h.dwPayloadLength = c.payload;
        EXPECT_EQ(h.GetVideoMediaOffset(), c.offset) << c.extra << "/" << c.payload;
    }
}

// ---------------------------------------------------------------------------
// Frames

// Counts constructions and destructions; the queue deletes through CKDFrame*.
struct CountingFrame : CKDFrame {
    static std::atomic<int> s_live;
    static std::atomic<int> s_deleted;
    int id;
    explicit CountingFrame(int i, uint32_t n = 0) : CKDFrame(n), id(i) { ++s_live; }
    ~CountingFrame() override
    {
        --s_live;
        ++s_deleted;
    }
};
std::atomic<int> CountingFrame::s_live{0};
std::atomic<int> CountingFrame::s_deleted{0};

class FrameCount : public ::testing::Test {
protected:
    void SetUp() override
    {
        CountingFrame::s_live = 0;
        CountingFrame::s_deleted = 0;
    }
    void TearDown() override { EXPECT_EQ(CountingFrame::s_live.load(), 0) << "a frame leaked"; }
};

TEST(KDFrame, PayloadOwnership)
{
    CKDFrame empty(0);
    uint32_t n = 99;
    EXPECT_EQ(empty.GetData(&n), nullptr);
    EXPECT_EQ(n, 0u);
    for (size_t i = 0; i < sizeof(FrameInfo); ++i)
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(empty.GetInfo())[i], 0) << "FrameInfo byte " << i;

    auto buf = std::make_unique<uint8_t[]>(32);
    uint8_t* raw = buf.get();
    empty.SetData(std::move(buf), 32);
    EXPECT_EQ(empty.GetData(&n), raw);
    EXPECT_EQ(n, 32u);
    empty.SetData(new uint8_t[8], 8);  // frees the first buffer (ASan would see a leak)
    EXPECT_EQ(empty.GetDataSize(), 8u);
    empty.SetData(nullptr, 100);
    EXPECT_EQ(empty.GetDataSize(), 0u) << "no buffer means no length";

    CKDFrame sized(1000);
    EXPECT_NE(sized.GetData(&n), nullptr);
    EXPECT_EQ(n, 1000u);
    EXPECT_EQ(sized.GetData()[999], 0);
}

TEST(KDFrame, FrameInfoIsValueData)
{
    CKDFrame f(4);
    FrameInfo* fi = f.GetInfo();
    fi->nStreamType = STREAM_TYPE_AUDIO;
    fi->nSubType = AUDIO_CODEC_G726;
    fi->dwFlags = FRAME_FLAG_KEY | FRAME_FLAG_BEFORE_SEEK;
    fi->llTime = 1234567890123LL;
    FrameInfo copy = *fi;
    EXPECT_EQ(copy.nStreamType, 0x80000000u);
    EXPECT_EQ(copy.llTime, 1234567890123LL);
    EXPECT_TRUE(IsAudioStreamType(copy.nStreamType));
    EXPECT_EQ(offsetof(FrameInfo, llFileOffset), 32u);
    EXPECT_EQ(offsetof(FrameInfo, llTime), 40u);
    EXPECT_EQ(offsetof(FrameInfo, nMediaOffset), 56u);
}

// ---------------------------------------------------------------------------
// Frame queue

TEST_F(FrameCount, FifoOrderAndWrapAround)
{
    CKDFrameQueue q(4);
    int next = 0;
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(q.Put(new CountingFrame(next + i), 0));
        EXPECT_EQ(q.GetCount(), 3);
        for (int i = 0; i < 3; ++i) {
            CKDFrame* f = q.Get(0);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(static_cast<CountingFrame*>(f)->id, next + i);
            delete f;
        }
        next += 3;
    }
    EXPECT_EQ(q.GetCount(), 0);
    EXPECT_EQ(q.Get(0), nullptr);
}

TEST_F(FrameCount, EveryFrameDeletedExactlyOnce)
{
    {
        CKDFrameQueue q(5);
        // Reset deletes what is queued.
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(q.Put(new CountingFrame(i), 0));
        q.Reset();
        EXPECT_EQ(CountingFrame::s_deleted.load(), 4);
        EXPECT_EQ(q.GetCount(), 0);
        EXPECT_TRUE(q.IsEnabled());

        // A failed Put (full queue, time-out) leaves the frame with the caller.
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(q.Put(new CountingFrame(10 + i), 0));
        CountingFrame* rejected = new CountingFrame(99);
        EXPECT_FALSE(q.Put(rejected, 0));
        EXPECT_EQ(CountingFrame::s_deleted.load(), 4);
        EXPECT_EQ(rejected->id, 99);  // still ours and alive
        delete rejected;

        // Failed Puts on a disabled queue, too.
        q.Disable();
        CountingFrame* rejected2 = new CountingFrame(98);
        EXPECT_FALSE(q.Put(rejected2, INFINITE));
        delete rejected2;
        EXPECT_FALSE(q.Put(nullptr, 0));

        // Get of one frame hands it out; the rest go with Destroy.
        q.Reset();
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(q.Put(new CountingFrame(20 + i), 0));
        delete q.Get(0);
        EXPECT_EQ(CountingFrame::s_deleted.load(), 4 + 5 + 2 + 1);
        q.Destroy();
        EXPECT_EQ(CountingFrame::s_deleted.load(), 4 + 5 + 2 + 3);
        EXPECT_EQ(CountingFrame::s_live.load(), 0);
        // A destroyed queue takes nothing.
        CountingFrame* after = new CountingFrame(7);
        EXPECT_FALSE(q.Put(after, 0));
        delete after;
        EXPECT_EQ(q.Get(0), nullptr);
        // The destructor must not delete anything twice.
    }
    {
        // Frames still queued at destruction are deleted by the destructor.
        CKDFrameQueue q(3);
        ASSERT_TRUE(q.Put(new CountingFrame(1), 0));
        ASSERT_TRUE(q.Put(new CountingFrame(2), 0));
    }
    EXPECT_EQ(CountingFrame::s_live.load(), 0);
}

TEST_F(FrameCount, FullQueueTimedPutTimesOut)
{
    CKDFrameQueue q(150);
    for (int i = 0; i < 150; ++i)
        ASSERT_TRUE(q.Put(new CountingFrame(i), 0));
    CountingFrame* f = new CountingFrame(150);
    const auto t0 = Clock::now();
    EXPECT_FALSE(q.Put(f, 200));
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(190));
    delete f;
}

TEST_F(FrameCount, InfinitePutProceedsWhenAGetFreesASlot)
{
    CKDFrameQueue q(2);
    ASSERT_TRUE(q.Put(new CountingFrame(0), 0));
    ASSERT_TRUE(q.Put(new CountingFrame(1), 0));
    std::atomic<bool> done{false};
    std::thread producer([&] {
        EXPECT_TRUE(q.Put(new CountingFrame(2), INFINITE));
        done = true;
    });
    ASSERT_TRUE(WaitForWaiters(q, 1));
    EXPECT_FALSE(done.load());
    delete q.Get(0);
    producer.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(q.GetCount(), 2);
}

// With a refill batch, a Put that finds the queue full waits until the batch
// is free (the producer sleeps through many frames); a Put on a queue with
// room never waits, and Reset ends the wait too.
TEST_F(FrameCount, AFullQueueTakesFramesAgainOnceTheRefillBatchIsFree)
{
    CKDFrameQueue q(8);
    q.SetRefillBatch(3);
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(q.Put(new CountingFrame(i), 0));
    std::atomic<bool> done{false};
    std::thread producer([&] {
        EXPECT_TRUE(q.Put(new CountingFrame(8), INFINITE));
        done = true;
    });
    ASSERT_TRUE(WaitForWaiters(q, 1));
    delete q.Get(0);
    delete q.Get(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done.load()) << "went on with two slots free";
    EXPECT_EQ(q.GetWaitingCount(), 1);
    delete q.Get(0);
    producer.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(q.GetCount(), 6);
    // Room in the queue: no wait, up to the last slot.
    ASSERT_TRUE(q.Put(new CountingFrame(9), 0));
    ASSERT_TRUE(q.Put(new CountingFrame(10), 0));
    CountingFrame* extra = new CountingFrame(11);
    EXPECT_FALSE(q.Put(extra, 0));
    delete extra;
    std::thread waiter([&] { EXPECT_TRUE(q.Put(new CountingFrame(12), INFINITE)); });
    ASSERT_TRUE(WaitForWaiters(q, 1));
    q.Reset();
    waiter.join();
    EXPECT_EQ(q.GetCount(), 1);
}

TEST(KDFrameQueue, GetWithZeroTimeoutOnEmptyQueueReturnsAtOnce)
{
    CKDFrameQueue q(4);
    // No wait at all (a slice would be 1000 ms), counted in this thread's own
    // time, which a busy machine does not stretch.
    const threadclock::ThreadStopwatch own;
    EXPECT_EQ(q.Get(0), nullptr);
    EXPECT_LT(own.elapsed(), 500) << own.Account();
}

// Disable wakes a waiter at once, whatever its time-out, and later calls fail
// until Reset.
TEST(KDFrameQueue, DisableEndsWaitingGetAndPut)
{
    for (uint32_t timeout : {INFINITE, 60000u}) {
        CKDFrameQueue q(1);
        std::atomic<bool> got{false};
        std::atomic<pid_t> tid{0};
        CKDFrame* result = reinterpret_cast<CKDFrame*>(1);
        threadclock::ThreadTimes woke;
        std::thread consumer([&] {
            tid = threadclock::ThreadId();
            result = q.Get(timeout);
            woke = threadclock::ThreadTimesNow(threadclock::Mark::End);
            got = true;
        });
        ASSERT_TRUE(WaitForWaiters(q, 1));
        EXPECT_FALSE(got.load());
        q.Disable();
        const threadclock::ThreadTimes disabled = threadclock::ThreadTimesOf(tid);
        consumer.join();
        // At once, not after a polling slice of 1000 ms (nor the full
        // time-out): the waiter's own time from the Disable, its wait for a
        // CPU on a busy machine left out.
        EXPECT_LT(threadclock::OwnMsBetween(disabled, woke), 500)
            << "timeout " << timeout << ": " << threadclock::Account(disabled, woke);
        EXPECT_EQ(result, nullptr);

        // Put on a full queue, then disabled.
        q.Reset();
        ASSERT_TRUE(q.Put(new CKDFrame(0), 0));
        CKDFrame* f = new CKDFrame(0);
        bool putResult = true;
        std::thread producer([&] { putResult = q.Put(f, timeout); });
        ASSERT_TRUE(WaitForWaiters(q, 1));
        q.Disable();
        producer.join();
        EXPECT_FALSE(putResult);
        delete f;
        EXPECT_EQ(q.Get(0), nullptr) << "disabled queue hands out nothing";
        q.Reset();
        EXPECT_EQ(q.GetCount(), 0);
    }
}

// What ends a Put that waits on a full queue, and whether its frame was
// taken: a Disable followed at once by a Reset (a seek) makes it give up, so
// the frame of the old position never reaches the new queue; WakePut (a
// pause) makes it give up and leaves the queue as it was; a Reset alone lets
// it go on into the renewed, empty queue.
TEST(KDFrameQueue, WhatEndsAPutWaitingOnAFullQueue)
{
    struct Case {
        const char* name;
        void (*act)(CKDFrameQueue&);
        bool taken;
        int count;  // frames queued afterwards
    } cases[] = {
        {"disable, reset", [](CKDFrameQueue& q) { q.Disable(); q.Reset(); }, false, 0},
        {"wake", [](CKDFrameQueue& q) { q.WakePut(); }, false, 1},
        {"reset", [](CKDFrameQueue& q) { q.Reset(); }, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKDFrameQueue q(1);
        ASSERT_TRUE(q.Put(new CKDFrame(0), 0));
        CKDFrame* f = new CKDFrame(0);
        std::atomic<int> result{-1};
        std::thread producer([&] { result = q.Put(f, INFINITE) ? 1 : 0; });
        ASSERT_TRUE(WaitForWaiters(q, 1));
        c.act(q);
        producer.join();
        EXPECT_EQ(result.load(), c.taken ? 1 : 0);
        EXPECT_EQ(q.GetCount(), c.count);
        EXPECT_TRUE(q.IsEnabled());
        CKDFrame* first = q.Get(0);
        if (c.taken)
            EXPECT_EQ(first, f);
        else
            delete f;
        delete first;
        // Calls afterwards work as before.
        EXPECT_TRUE(q.Put(new CKDFrame(0), 0));
        delete q.Get(0);
    }
}

// WakePut touches neither a later Put, which waits as before and goes on
// once a Get frees the slot, nor a waiting Get.
TEST(KDFrameQueue, WakePutEndsOnlyTheWaitingPut)
{
    CKDFrameQueue q(1);
    ASSERT_TRUE(q.Put(new CKDFrame(0), 0));
    q.WakePut();
    CKDFrame* f = new CKDFrame(0);
    std::atomic<int> result{-1};
    std::thread producer([&] { result = q.Put(f, INFINITE) ? 1 : 0; });
    ASSERT_TRUE(WaitForWaiters(q, 1));
    delete q.Get(0);
    producer.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(q.Get(0), f);
    delete f;

    CKDFrame* got = reinterpret_cast<CKDFrame*>(1);
    std::thread consumer([&] { got = q.Get(INFINITE); });
    ASSERT_TRUE(WaitForWaiters(q, 1));
    q.WakePut();
    CKDFrame* g = new CKDFrame(0);
    ASSERT_TRUE(q.Put(g, 0));
    consumer.join();
    EXPECT_EQ(got, g);
    delete g;
}

TEST(KDFrameQueue, BadCapacityMakesNoQueue)
{
    CKDFrameQueue q(0);
    CKDFrame f(0);
    EXPECT_FALSE(q.Put(&f, 0));
    EXPECT_EQ(q.Get(INFINITE), nullptr) << "not created: no wait at all";
    EXPECT_TRUE(q.Create(3));
    EXPECT_EQ(q.GetCapacity(), 3);
    EXPECT_FALSE(q.Create(-5));
    EXPECT_EQ(q.GetCapacity(), 0);
}

}  // namespace
