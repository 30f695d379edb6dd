// The decode thread appends events while the UI thread reads them.
#include "ivs/ivsanalyzer.h"
#include "ivs/ivsfilter.h"
#include "tests/support/ivs/ivsclips.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// The decode thread feeds every clip frame to Process while this thread keeps calling the result
// accessors until `done` is set, so reads of the event list run during appends.
TEST(IVSFilterThreads, AppendsAndReadsDoNotOverlap)
{
    const ivsclip::Clip clip = ivsclip::MakeClip(ivsclip::Scenario::Enter, 320, 240, 16);
    CIVSFilter f;
    f.Initialize();
    f.SetMotionDetection(1, 0, 0, nullptr);
    std::atomic<int> calls{0};
    // The callback casts its user pointer back to `calls`; the check after the join expects
    // exactly one callback per stored event.
    f.SetResultCallback([](int, void* u, CIVSFilter*) { ++*static_cast<std::atomic<int>*>(u); }, &calls);
    std::atomic<bool> done{false};
    std::thread decode([&] {
        for (size_t i = 0; i < clip.frames.size(); ++i) {
            // Process gets a copy, so whatever it does with the buffer leaves `clip.frames` as
            // generated.
            std::vector<uint8_t> pic = clip.frames[i];
            // Timestamps run 1000, 1100, 1200, … in steps of 100.
            f.Process(clip.width, clip.height, 1000 + int64_t(i) * 100, clip.PictureSize(), pic.data(), 0, nullptr);
        }
        done = true;
    });
    int64_t sum = 0;
    while (!done) {
        // The count is read once per pass, and every index below it must copy successfully; events
        // added later are picked up on the next pass.
        const int n = f.GetResultCount();
        for (int i = 0; i < n; ++i) {
            sum += f.GetResultStart(i) + f.GetResultDuration(i) + f.GetResultKind(i);
            CIVSFrameResult r;
            EXPECT_TRUE(f.CopyEventResult(i, &r));
            sum += f.FindEventIndex(f.GetResultStart(i));
        }
        int64_t a = 0, b = 0;
        f.GetTimeRange(&a, &b);
        // `sum` only keeps the returned values in use.
        sum += f.IsTimeAnalysed(a);
        std::this_thread::yield();
    }
    // The final counts are read only after the join, so events appended after the last poll are
    // included.
    decode.join();
    EXPECT_GT(f.GetResultCount(), 5);
    EXPECT_EQ(calls.load(), f.GetResultCount());
    (void)sum;
}

// Two views' analyzers draw their occlusion icons on their own decode
// threads: the shared blink counter hides exactly one draw in four.
TEST(IVSFilterThreads, TwoAnalyzersShareTheBlinkCounter)
{
    // An 8×8 24-bit icon: 8 pixels × 3 bytes gives the 24-byte row, and every byte is 0xC8.
    std::vector<uint8_t> bits(8 * 8 * 3, 0xC8);
    BITMAP bm;
    bm.bmWidth = 8;
    bm.bmHeight = 8;
    bm.bmWidthBytes = 24;
    bm.bmBitsPixel = 24;
    std::atomic<int> shown{0};
    auto run = [&] {
        CIVSAnalyzer a(320, 240);
        const double s = 0.0;
        a.SetupDetection(nullptr, nullptr);
        a.SetOcclusionSensitivity(&s);
        ASSERT_TRUE(a.SetOcclusionIcon(&bm, bits.data(), bits.size()));
        CIVSFrameResult res;
        res.bOcclusion = 1;
        std::vector<uint8_t> pic(320 * 240 * 3);
        for (int i = 0; i < 200; ++i) {
            std::fill(pic.begin(), pic.end(), uint8_t(0));
            a.DrawResult(&res, pic.data(), 960);
            // The picture is cleared before each draw, so 0xC8 at row 225, byte 312 × 3 (rows are
            // 320 × 3 = 960 bytes) means the icon was drawn in that pass.
            shown += pic[size_t(225) * 960 + 312 * 3] == 0xC8;
        }
    };
    std::thread one(run), two(run);
    one.join();
    two.join();
    // Two threads × 200 draws make 400; one in four hidden leaves 300, which holds only if both
    // analyzers advance one counter.
    EXPECT_EQ(shown.load(), 300);
}
