#include "platform/ui/postcall.h"
#include "uitestapp.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QThread>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Calls posted from workers that meet the GUI thread in no other way than
// through the post (no atomics, no join before the calls ran): under the
// thread sanitizer any hand-over it cannot see is reported here, the
// functor's own copy, freed on the GUI thread, included.
TEST(PostCall, WorkersCallsRunOnTheTargetsThreadInTheirOrder)
{
    QApplication* app = TestApp();
    QObject target;
    // Written and read on the GUI thread only.
    std::vector<std::string> ran;
    std::vector<bool> onGuiThread;
    constexpr int kWorkers = 4;
    constexpr int kCallsEach = 3;
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&target, &ran, &onGuiThread, app, w] {
            for (int c = 0; c < kCallsEach; ++c) {
                // What the worker made before the post travels with the call.
                auto text = std::make_shared<std::string>(std::to_string(w) + "." + std::to_string(c));
                EXPECT_TRUE(PostCall(&target, [text, &ran, &onGuiThread, app] {
                    onGuiThread.push_back(QThread::currentThread() == app->thread());
                    ran.push_back(*text);
                }));
            }
        });
    EXPECT_TRUE(PumpUntil([&] { return ran.size() == kWorkers * kCallsEach; }));
    for (auto& t : workers)
        t.join();
    ASSERT_EQ(ran.size(), static_cast<size_t>(kWorkers * kCallsEach));
    for (bool b : onGuiThread)
        EXPECT_TRUE(b);
    // Each worker's calls in the order it posted them.
    for (int w = 0; w < kWorkers; ++w) {
        int next = 0;
        for (const std::string& s : ran) {
            if (s.rfind(std::to_string(w) + ".", 0) == 0) {
                EXPECT_EQ(s, std::to_string(w) + "." + std::to_string(next++));
            }
        }
        EXPECT_EQ(next, kCallsEach);
    }
}

TEST(PostCall, ACallToATargetDestroyedFirstIsDroppedAndItsFunctionFreed)
{
    TestApp();
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    bool bRan = false;
    {
        QObject target;
        EXPECT_TRUE(PostCall(&target, [held, &bRan] { bRan = *held == 7; }));
        held.reset();
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(bRan);
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(PostCall(nullptr, [] {}));
    EXPECT_FALSE(PostCall(TestApp(), {}));
}

}  // namespace
