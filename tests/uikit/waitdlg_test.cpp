// Wait dialog: ended by a worker, by Cancel, by a worker that finished before
// the dialog ran; timers and posts from worker threads into its modal loop.
#include "uitest.h"

#include "platform/ui/stringtable.h"
#include "uikit/waitdlg.h"

#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

TEST(WaitDlg, SpinnerSteps)
{
    EXPECT_EQ(CWaitDlg::NextSpinnerChar('/'), '-');
    EXPECT_EQ(CWaitDlg::NextSpinnerChar('-'), '\\');
    EXPECT_EQ(CWaitDlg::NextSpinnerChar('\\'), '|');
    EXPECT_EQ(CWaitDlg::NextSpinnerChar('|'), '/');
    EXPECT_EQ(CWaitDlg::NextSpinnerChar('x'), 'x');
    TestApp();
    CWaitDlg dlg;
    std::string seen;
    for (int i = 0; i < 5; ++i) {
        seen += dlg.GetSpinnerText();
        dlg.WindowProc(WM_TIMER, CWaitDlg::kSpinTimer, 0);
    }
    EXPECT_EQ(seen, "/-\\|/");
}

// The texts follow the program's language table; without one (or for an id
// it lacks) the built-in English stands.
TEST(WaitDlg, TextsFollowTheLanguage)
{
    TestApp();
    const HINSTANCE before = AfxGetResourceHandle();
    {
        CWaitDlg dlg;
        EXPECT_EQ(dlg.GetText(), "Please wait...");
        EXPECT_EQ(dlg.GetCancelText(), "Cancel");
    }
    CStringTable german;
    german.LoadText("4801\tBitte warten...\n");
    AfxSetResourceHandle(&german);
    {
        CWaitDlg dlg;
        EXPECT_EQ(dlg.GetText(), "Bitte warten...");
        EXPECT_EQ(dlg.GetCancelText(), "Cancel") << "an id the language lacks stays English";
        // A language chosen after the dialog was made shows when it runs.
        CStringTable french;
        french.LoadText("4801\tVeuillez patienter...\n4802\tAnnuler\n");
        AfxSetResourceHandle(&french);
        PostMessage(&dlg, WM_TIMER, CWaitDlg::kDoneTimer, 0);
        EXPECT_EQ(dlg.DoModal(), IDOK);
        EXPECT_EQ(dlg.GetText(), "Veuillez patienter...");
        EXPECT_EQ(dlg.GetCancelText(), "Annuler");
    }
    AfxSetResourceHandle(before);
}

TEST(WaitDlg, WorkerEndsItWithOk)
{
    TestApp();
    CWaitDlg dlg;
    const HWND h = &dlg;
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        // The worker talks for a while, then reports back by a posted timer.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        if (!stop)
            PostMessage(h, WM_TIMER, CWaitDlg::kDoneTimer, 0);
    });
    const int r = dlg.DoModal();
    stop = true;
    worker.join();
    EXPECT_EQ(r, IDOK);
}

TEST(WaitDlg, CancelEndsItWithCancel)
{
    TestApp();
    CWaitDlg dlg;
    QTimer::singleShot(50, &dlg, [&] {
        auto* cancel = dlg.GetDlgItemAs<QPushButton>(IDCANCEL);
        ASSERT_NE(cancel, nullptr);
        cancel->click();
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST(WaitDlg, WorkerThatFinishedFirstStillEndsIt)
{
    TestApp();
    CWaitDlg dlg;
    const HWND h = &dlg;
    // Done before the dialog runs, and the message already handled.
    std::thread([h] { PostMessage(h, WM_TIMER, CWaitDlg::kDoneTimer, 0); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // Done before the dialog runs, message still queued.
    CWaitDlg second;
    const HWND h2 = &second;
    std::thread([h2] { PostMessage(h2, WM_TIMER, CWaitDlg::kDoneTimer, 0); }).join();
    EXPECT_EQ(second.DoModal(), IDOK);
}

TEST(WaitDlg, NonCancellableIgnoresCloseAndDisablesCancel)
{
    TestApp();
    CWaitDlg dlg(nullptr, true);
    QTimer::singleShot(30, &dlg, [&] {
        EXPECT_FALSE(dlg.GetDlgItemAs<QPushButton>(IDCANCEL)->isEnabled());
        dlg.close();
        EXPECT_TRUE(dlg.IsInModalLoop()) << "the close command is ignored";
        PostMessage(&dlg, WM_TIMER, CWaitDlg::kDoneTimer, 0);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
}

TEST(WaitDlg, TimersAndPostsFromWorkersRunInTheModalLoop)
{
    // Several workers start timers and post messages while the dialog runs;
    // everything is handled on the dialog's thread, and the last worker ends it.
    TestApp();
    constexpr UINT WM_PROGRESS = WM_USER + 9;
    class CountingDlg : public CWaitDlg
    {
    public:
        std::atomic<int> ticks{0};
        std::thread::id seenOn;
        CountingDlg()
        {
            SetMessageHandler(WM_PROGRESS, [this](WPARAM, LPARAM) {
                seenOn = std::this_thread::get_id();
                ++posts;
                return LRESULT(0);
            });
        }
        int posts = 0;

    protected:
        void OnTimer(UINT_PTR id) override
        {
            if (id == 42) {
                ++ticks;
                KillTimer(42);
                return;
            }
            CWaitDlg::OnTimer(id);
        }
    };
    CountingDlg dlg;
    const HWND h = &dlg;
    std::vector<std::thread> workers;
    std::atomic<int> done{0};
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&, h] {
            for (int i = 0; i < 25; ++i)
                PostMessage(h, WM_PROGRESS, 0, 0);
            dlg.SetTimer(42, 0);
            if (++done == 4) {
                // The last worker ends the dialog once a timer has fired
                // (bounded: it ends it anyway after 30 s, and the check fails).
                for (int i = 0; i < 3000 && dlg.ticks.load() == 0; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                PostMessage(h, WM_TIMER, CWaitDlg::kDoneTimer, 0);
            }
        });
    }
    EXPECT_EQ(dlg.DoModal(), IDOK);
    for (auto& t : workers)
        t.join();
    EXPECT_EQ(dlg.posts, 100);
    EXPECT_EQ(dlg.seenOn, std::this_thread::get_id());
    EXPECT_GE(dlg.ticks.load(), 1);
}
