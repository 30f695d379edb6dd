#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/core/event.h"
#include "platform/core/thread.h"

// A retired thread is joined only once it has ended, by a later reap, and
// by the program's final join whatever it is doing then.
TEST(RetiredThreads, JoinedOnceEndedOrAtTheEnd)
{
    ASSERT_EQ(RetiredThreadCount(), 0u);
    auto release = std::make_shared<Event>(true, false);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread busy([release, ended] {
        release->Wait(10000);
        ended->store(true);
    });
    RetireThread(std::move(busy), [ended] { return ended->load(); });
    ReapRetiredThreads();
    EXPECT_EQ(RetiredThreadCount(), 1u) << "a thread still inside its call is not waited for";
    release->Set();
    while (!ended->load())
        std::this_thread::yield();
    ReapRetiredThreads();
    EXPECT_EQ(RetiredThreadCount(), 0u);

    // The final join waits for a thread that has not ended yet.
    auto release2 = std::make_shared<Event>(true, false);
    std::atomic<bool> ran{false};
    RetireThread(std::thread([release2, &ran] {
                     release2->Wait(10000);
                     ran = true;
                 }),
                 [] { return false; });
    std::thread opener([release2] { release2->Set(); });
    JoinRetiredThreads();
    opener.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(RetiredThreadCount(), 0u);
}

// A retired thread that retires another as it ends (a file check whose
// location hands its share context to the freeing thread): the final join
// joins that one too, nothing runs on after it.
TEST(RetiredThreads, TheEndJoinsThreadsRetiredWhileItJoins)
{
    auto second = std::make_shared<std::atomic<bool>>(false);
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    RetireThread(std::thread([second, stopped] {
                     std::this_thread::sleep_for(std::chrono::milliseconds(100));
                     RetireThread(std::thread([second, stopped] {
                                      while (!stopped->load())
                                          std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                      second->store(true);
                                  }),
                                  [] { return false; }, [stopped] { stopped->store(true); });
                 }),
                 [] { return false; });
    JoinRetiredThreads();
    EXPECT_TRUE(second->load()) << "the thread retired during the join was asked to stop and joined";
    EXPECT_EQ(RetiredThreadCount(), 0u);
}
