/*
 * Tests of message targets driven through the Qt event loop of one shared test application. Worker
 * threads post, send, start timers and destroy targets, while the test thread plays the owner and
 * runs its loop with PumpUntil or processEvents. Recorder logs every handled message and timer
 * fire with the thread it ran on, so each test can check both what arrived and where. The checks
 * cover ordering, send results, time-outs, abort flags, handlers by message number, registered
 * message names, timers, and targets destroyed while messages or timers are still pending.
 */
#include "platform/ui/msgtarget.h"
#include "platform/ui/wnd.h"
#include "uitestapp.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Recorder answers this message with wParam * 2 + 1, so a result proves the handler ran: 20 gives
// 41 and 3 gives 7.
constexpr UINT WM_TEST = WM_USER + 7;

// Records every message it handles with the thread it ran on.
class Recorder : public CMessageTarget
{
public:
    // The thread id lets a test check that a handler ran on the owner thread rather than on the
    // worker that posted or sent.
    struct Entry { UINT msg; WPARAM w; LPARAM l; std::thread::id thread; };

    // The entry is recorded under the lock before any reply is worked out. Messages other than
    // WM_TEST go to the base WindowProc; PostedTimerMessageReachesOnTimer depends on a posted
    // WM_TIMER travelling on from there to OnTimer.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        {
            std::lock_guard<std::mutex> g(lock);
            entries.push_back({message, wParam, lParam, std::this_thread::get_id()});
        }
        if (message == WM_TEST)
            return static_cast<LRESULT>(wParam * 2 + 1);
        return CMessageTarget::WindowProc(message, wParam, lParam);
    }
    void OnTimer(UINT_PTR id) override
    {
        std::lock_guard<std::mutex> g(lock);
        timers.push_back({id, std::this_thread::get_id()});
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> g(lock);
        return entries.size();
    }
    // Counts only the fires of one timer id, so several timers of one Recorder can be told apart.
    std::size_t TimerCount(UINT_PTR id)
    {
        std::lock_guard<std::mutex> g(lock);
        std::size_t n = 0;
        for (auto& t : timers)
            n += t.first == id;
        return n;
    }

    // Guards both vectors. Tests that index entries or timers directly do so only after pumping
    // has finished.
    std::mutex lock;
    std::vector<Entry> entries;
    std::vector<std::pair<UINT_PTR, std::thread::id>> timers;
};

class MessageTargetTest : public ::testing::Test
{
protected:
    // Every target needs the QApplication, so it is created before any test body runs.
    void SetUp() override { TestApp(); }
};

TEST_F(MessageTargetTest, PostedFromWorkerIsHandledOnOwnerThreadInOrder)
{
    Recorder r;
    HWND h = r.GetSafeHwnd();
    std::thread worker([h] {
        for (int i = 0; i < 50; ++i)
            EXPECT_TRUE(PostMessage(h, WM_TEST, static_cast<WPARAM>(i), -i));
    });
    worker.join();
    // The worker has already been joined, so all 50 posts are queued. A count of zero shows that
    // posting never runs the handler on the posting thread.
    EXPECT_EQ(r.Count(), 0u) << "nothing runs before the owner's loop does";
    ASSERT_TRUE(PumpUntil([&] { return r.Count() == 50; }));
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(r.entries[i].w, static_cast<WPARAM>(i));
        EXPECT_EQ(r.entries[i].l, -i);
        // Each of the 50 entries ran on the test thread, and they ran in the order the worker
        // posted them.
        EXPECT_EQ(r.entries[i].thread, std::this_thread::get_id());
    }
}

TEST_F(MessageTargetTest, SendFromWorkerWaitsForOwnerAndReturnsResult)
{
    Recorder r;
    HWND h = r.GetSafeHwnd();
    std::atomic<LRESULT> result{-1};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result = SendMessage(h, WM_TEST, 20, 0);
        done = true;
    });
    // The worker is joined only after done is set, because its SendMessage returns only once this
    // thread's loop has run the handler.
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(result.load(), 41);
    ASSERT_EQ(r.Count(), 1u);
    EXPECT_EQ(r.entries[0].thread, std::this_thread::get_id());
}

TEST_F(MessageTargetTest, SendOnOwnerThreadCallsDirectly)
{
    Recorder r;
    // On the owner thread the handler runs at once without any pumping: 3 * 2 + 1 = 7.
    EXPECT_EQ(r.SendMessage(WM_TEST, 3, 0), 7);
    EXPECT_EQ(r.Count(), 1u);
}

TEST_F(MessageTargetTest, SendTimeoutEndsWhenOwnerDoesNotRun)
{
    Recorder r;
    HWND h = r.GetSafeHwnd();
    LRESULT res = 99;
    bool handled = true;
    // With a 100 ms bound the send gives up because the owner never pumps. It reports failure and
    // overwrites res (99) with 0.
    std::thread worker([&] { handled = SendMessageTimeout(h, WM_TEST, 1, 0, 100, &res); });
    worker.join(); // the owner never ran its loop meanwhile
    EXPECT_FALSE(handled);
    EXPECT_EQ(res, 0);
    // The message is still delivered later; nobody waits for it any more.
    ASSERT_TRUE(PumpUntil([&] { return r.Count() == 1; }));
}

TEST_F(MessageTargetTest, SendEndsWithZeroWhenTargetIsDestroyedFirst)
{
    auto* r = new Recorder;
    HWND h = r->GetSafeHwnd();
    std::atomic<bool> started{false};
    std::atomic<LRESULT> result{-1};
    std::thread worker([&] {
        started = true;
        result = SendMessage(h, WM_TEST, 5, 0);
    });
    // The spin and the sleep only make it likely that the send is queued before the delete;
    // neither one guarantees it.
    while (!started)
        std::this_thread::yield();
    // Give the worker time to queue its message, then destroy the target
    // without ever running the loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    delete r;
    worker.join();
    // The blocked SendMessage returns 0 once its target is gone, even though no handler ever ran.
    EXPECT_EQ(result.load(), 0);
}

TEST_F(MessageTargetTest, SendHonoursAbortFlag)
{
    Recorder r;
    HWND h = r.GetSafeHwnd();
    std::atomic<int> abortFlag{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // The owner never pumps, so only setting abortFlag can end this send. The test checks that
        // it returns, not what it returns.
        SendMessage(h, WM_TEST, 5, 0, &abortFlag);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    abortFlag = 1;
    worker.join();
    EXPECT_TRUE(done.load());
}

TEST_F(MessageTargetTest, DestroyedTargetIsNoWindowAndDropsQueuedMessages)
{
    auto* r = new Recorder;
    HWND h = r->GetSafeHwnd();
    EXPECT_TRUE(IsWindow(h));
    EXPECT_TRUE(PostMessage(h, WM_TEST, 1, 0));
    // After the delete, the handle is no longer a window: posting fails and sending returns 0. The
    // message still in the queue must not reach the freed Recorder when events are next processed.
    delete r; // one message still queued
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(PostMessage(h, WM_TEST, 2, 0));
    EXPECT_EQ(SendMessage(h, WM_TEST, 2, 0), 0);
    QCoreApplication::processEvents(); // must not reach freed memory (ASan)
    EXPECT_FALSE(IsWindow(nullptr));
    EXPECT_FALSE(PostMessage(nullptr, WM_TEST, 0, 0));
}

TEST_F(MessageTargetTest, HandlersByMessageNumber)
{
    CMessageTarget t;
    int seen = 0;
    t.SetMessageHandler(WM_USER + 101, [&](WPARAM w, LPARAM l) -> LRESULT {
        seen = static_cast<int>(w + l);
        return 5;
    });
    // The handler sees 512 + 3 = 515 and its return value, 5, becomes the send's result. A number
    // without a handler gives 0.
    EXPECT_EQ(t.SendMessage(WM_USER + 101, 512, 3), 5);
    EXPECT_EQ(seen, 515);
    EXPECT_EQ(t.SendMessage(WM_USER + 102, 1, 1), 0) << "no handler: default result";
}

TEST_F(MessageTargetTest, RegisteredMessagesByName)
{
    const UINT a = RegisterWindowMessage("VideoServerVerificationNotify");
    const UINT b = RegisterWindowMessage("videoserververificationnotify");
    const UINT c = RegisterWindowMessage("SomethingElse");
    EXPECT_GE(a, WM_REGISTERED_FIRST);
    EXPECT_LE(a, WM_REGISTERED_LAST);
    // Names that differ only in case map to the same number, which lies between
    // WM_REGISTERED_FIRST and WM_REGISTERED_LAST. An empty name gives 0, and a lookup on another
    // thread returns the same number.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(RegisterWindowMessage(""), 0u);
    std::atomic<UINT> fromThread{0};
    std::thread([&] { fromThread = RegisterWindowMessage("VideoServerVerificationNotify"); }).join();
    EXPECT_EQ(fromThread.load(), a);
}

TEST_F(MessageTargetTest, TimerStartedFromWorkerFiresOnOwnerThread)
{
    Recorder r;
    // SetTimer called from a worker returns the id, yet every fire runs on the owner thread.
    std::thread([&] { EXPECT_EQ(r.SetTimer(4, 10), 4u); }).join();
    ASSERT_TRUE(PumpUntil([&] { return r.TimerCount(4) >= 3; }));
    {
        std::lock_guard<std::mutex> g(r.lock);
        for (auto& t : r.timers)
            EXPECT_EQ(t.second, std::this_thread::get_id());
    }
    std::thread([&] { EXPECT_TRUE(r.KillTimer(4)); }).join();
    // A KillTimer from the worker takes effect only once the owner processes events. Counting
    // begins after that, so a fire already queued is not counted.
    QCoreApplication::processEvents(); // picks up the stop request
    const std::size_t n = r.TimerCount(4);
    QThread::msleep(60);
    QCoreApplication::processEvents();
    EXPECT_EQ(r.TimerCount(4), n) << "a stopped timer does not fire";
}

TEST_F(MessageTargetTest, TimersByIdRestartAndStop)
{
    Recorder r;
    // Id 0 returns 0. Setting id 1 again restarts it rather than adding a second timer, and the
    // 100000 ms timer never fires during the test.
    EXPECT_EQ(r.SetTimer(0, 10), 0u) << "id 0 is refused";
    EXPECT_EQ(r.SetTimer(1, 10), 1u);
    EXPECT_EQ(r.SetTimer(1, 10), 1u); // restart, still one timer
    EXPECT_EQ(r.SetTimer(2, 100000), 2u);
    ASSERT_TRUE(PumpUntil([&] { return r.TimerCount(1) >= 2; }));
    EXPECT_EQ(r.TimerCount(2), 0u);
    EXPECT_TRUE(r.KillTimer(1));
    // KillTimer returns true only for a running timer, so a second call on the same id returns
    // false.
    EXPECT_FALSE(r.KillTimer(1)) << "already stopped";
    EXPECT_TRUE(r.KillTimer(2));
    const std::size_t n = r.TimerCount(1);
    QThread::msleep(40);
    QCoreApplication::processEvents();
    EXPECT_EQ(r.TimerCount(1), n);
}

TEST_F(MessageTargetTest, ZeroPeriodRunsAtTheMinimumPeriod)
{
    // A gesture timer restarted with 0 ms must repeat at a steady pace; a
    // true 0 ms timer would fire thousands of times in the same span.
    Recorder r;
    EXPECT_EQ(r.SetTimer(6, 0), 6u);
    // Waiting for the first fire makes the 100 ms window start with the timer already running.
    ASSERT_TRUE(PumpUntil([&] { return r.TimerCount(6) >= 1; }));
    QElapsedTimer t;
    t.start();
    const std::size_t first = r.TimerCount(6);
    while (t.elapsed() < 100)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const std::size_t fired = r.TimerCount(6) - first;
    r.KillTimer(6);
    // A period of 0 runs at kMinTimerMs instead. The +2 allows for a fire at each edge of the
    // window.
    EXPECT_LE(fired, 100u / kMinTimerMs + 2);
}

TEST_F(MessageTargetTest, PostedTimerMessageReachesOnTimer)
{
    Recorder r;
    // A WM_TIMER posted with wParam 9999 reaches OnTimer with that id, although SetTimer never
    // started it.
    std::thread([&] { PostMessage(r.GetSafeHwnd(), WM_TIMER, 9999, 0); }).join();
    ASSERT_TRUE(PumpUntil([&] { return r.TimerCount(9999) == 1; }));
}

TEST_F(MessageTargetTest, TimerOfDestroyedTargetNeverFires)
{
    auto* r = new Recorder;
    r->SetTimer(1, 1);
    // One timer runs and a second start request, made from a worker, is still queued when the
    // target is deleted. Neither one may touch the freed object.
    std::thread([&] { r->SetTimer(2, 1); }).join(); // request still queued
    delete r;
    QThread::msleep(20);
    QCoreApplication::processEvents(); // ASan catches a late delivery
    SUCCEED();
}

TEST_F(MessageTargetTest, TargetDestroyedOnAnotherThread)
{
    auto* r = new Recorder;
    r->SetTimer(3, 5);
    HWND h = r->GetSafeHwnd();
    PostMessage(h, WM_TEST, 1, 0);
    std::thread([&] { delete r; }).join();
    EXPECT_FALSE(IsWindow(h));
    QThread::msleep(20);
    QCoreApplication::processEvents(); // neither the message nor the timer reaches it
    // Delivers any pending deferred-delete events too, so whatever they free is also checked under
    // the sanitizer within this test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SUCCEED();
}

TEST_F(MessageTargetTest, WindowIsItsOwnTargetWidget)
{
    CWnd wnd;
    int got = 0;
    wnd.SetMessageHandler(WM_USER + 1, [&](WPARAM w, LPARAM) -> LRESULT {
        got = static_cast<int>(w);
        return 0;
    });
    std::thread([&] { PostMessage(wnd.GetSafeHwnd(), WM_USER + 1, 9, 0); }).join();
    ASSERT_TRUE(PumpUntil([&] { return got == 9; }));
    // A CWnd is its own target widget, and messages posted to it from a worker reach its handlers.
    EXPECT_EQ(wnd.GetTargetWidget(), &wnd);
}

} // namespace
