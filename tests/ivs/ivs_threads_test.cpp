// The decode thread appends events while the UI thread reads them.
#include "ivs/ivsfilter.h"
#include "tests/support/ivs/ivsclips.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(IVSFilterThreads, AppendsAndReadsDoNotOverlap)
{
    const ivsclip::Clip clip = ivsclip::MakeClip(ivsclip::Scenario::Enter, 320, 240, 16);
    CIVSFilter f;
    f.Initialize();
    f.SetMotionDetection(1, 0, 0, nullptr);
    std::atomic<int> calls{0};
    f.SetResultCallback([](int, void* u, CIVSFilter*) { ++*static_cast<std::atomic<int>*>(u); }, &calls);
    std::atomic<bool> done{false};
    std::thread decode([&] {
        for (size_t i = 0; i < clip.frames.size(); ++i) {
            std::vector<uint8_t> pic = clip.frames[i];
            f.Process(clip.width, clip.height, 1000 + int64_t(i) * 100, clip.PictureSize(), pic.data(), 0, nullptr);
        }
        done = true;
    });
    int64_t sum = 0;
    while (!done) {
        const int n = f.GetResultCount();
        for (int i = 0; i < n; ++i) {
            sum += f.GetResultStart(i) + f.GetResultDuration(i) + f.GetResultKind(i);
            CIVSFrameResult r;
            EXPECT_TRUE(f.CopyEventResult(i, &r));
            sum += f.FindEventIndex(f.GetResultStart(i));
        }
        int64_t a = 0, b = 0;
        f.GetTimeRange(&a, &b);
        sum += f.IsTimeAnalysed(a);
        std::this_thread::yield();
    }
    decode.join();
    EXPECT_GT(f.GetResultCount(), 5);
    EXPECT_EQ(calls.load(), f.GetResultCount());
    (void)sum;
}
