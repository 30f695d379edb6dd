// The query runners over a server whose queries block on a latch: the
// worker's end closes the wait dialog, Cancel aborts and joins it (or leaves
// one inside a call that cannot be interrupted to end by itself), one
// worker per server.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTimer>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/thread.h"
#include "recording/kdfilelist.h"
#include "selection/queryrunner.h"
#include "servers/corvane30.h"
#include "servers/videoserver.h"
#include "tests/platform/ui/uitestapp.h"
#include "tests/support/simgateway/simgateway.h"
#include "tests/support/threadclock.h"
#include "uikit/waitdlg.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every query adds what it found, then waits for the latch (or the abort
// flag, looked at every 5 ms).
class LatchServer : public CGenericVideoServer {
public:
    LatchServer() { SetChannelCount(2); }
    ~LatchServer() override { StopThreads(); }

    std::atomic<bool> latch{false};
    std::atomic<int> running{0};
    std::atomic<int> rightsAsked{0};
    std::atomic<int> datesAsked{0};

    bool QueryAccessRights(bool*) override
    {
        ++rightsAsked;
        return true;
    }
    bool QueryRecordingDates(int, std::vector<SYSTEMTIME>* dates, const SYSTEMTIME*, const SYSTEMTIME*,
                             int) override
    {
        ++datesAsked;
        dates->push_back({2009, 5, 0, 1, 0, 0, 0, 0});
        return Block();
    }
    bool QueryPlaybackFiles(IPlaybackTarget* target, int ch, const SYSTEMTIME*, const SYSTEMTIME*, int) override
    {
        FoundFile f;
        f.access = "local";
        f.path = "/rec/record_nvr/channel" + std::to_string(ch + 1) + "/2009-05-01/2009-05-01 10-00-00 10-10-00.kd3";
        target->AddRecordingFile(f);
        return Block();
    }
    bool UpdateConnectionState(bool*) override { return Block(); }

private:
    bool Block()
    {
        ++running;
        while (!latch.load() && !IsAborted())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        --running;
        return !IsAborted();
    }
};

struct ListTarget : IPlaybackTarget {
    CKDFileList list;
    CKDFileList* GetFileList() override { return &list; }
    CKDFtpStream* GetFtpSource(const char*, const char*, const char*, const char*, int, bool) override
    {
        return nullptr;
    }
    bool AddFtpFile(CKDFtpStream*, const char*) override { return false; }
};

// Runs action on the wait dialog once it is in its modal loop.
void OnWaitDialog(std::function<void(CWaitDlg*)> action)
{
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dlg = qobject_cast<CWaitDlg*>(w);
            if (dlg != nullptr && dlg->IsInModalLoop()) {
                timer->stop();
                timer->deleteLater();
                action(dlg);
                return;
            }
        }
    });
    timer->start();
}

void ClickCancel(CWaitDlg* dlg)
{
    dlg->GetDlgItemAs<QPushButton>(IDCANCEL)->click();
}

// Clicks Cancel in the next wait dialog once the server's query blocks, and
// notes when.
void CancelOnceItBlocks(const LatchServer& server, Clock::time_point& clicked)
{
    OnWaitDialog([&server, &clicked](CWaitDlg* dlg) {
        PumpUntil([&] { return server.running.load() > 0; });
        clicked = Clock::now();
        ClickCancel(dlg);
    });
}

const SYSTEMTIME kStart{2009, 5, 0, 1, 0, 0, 0, 0};
const SYSTEMTIME kEnd{2009, 5, 0, 2, 0, 0, 0, 0};

}  // namespace

TEST(QueryRunner, AFinishedWorkerEndsTheWaitWithTrue)
{
    TestApp();
    LatchServer server;
    ListTarget target;
    std::thread release([&] {
        while (server.running.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        server.latch = true;
    });
    EXPECT_TRUE(QueryPlaybackFiles(&server, &target, 2, &kStart, &kEnd, 0));
    release.join();
    EXPECT_EQ(target.list.GetCount(), 2) << "both channels' files were handed over";
    EXPECT_EQ(server.running.load(), 0);
    EXPECT_FALSE(IsServerBusy(&server));
}

TEST(QueryRunner, CancelAbortsAndJoinsTheWorker)
{
    TestApp();
    struct Case {
        const char* what;
        std::function<bool(LatchServer&, ListTarget&, std::vector<SYSTEMTIME>&)> run;
    } cases[] = {
        {"playback files",
         [](LatchServer& s, ListTarget& t, std::vector<SYSTEMTIME>&) {
             return QueryPlaybackFiles(&s, &t, 0, &kStart, &kEnd, 0);
         }},
        {"recording dates",
         [](LatchServer& s, ListTarget&, std::vector<SYSTEMTIME>& d) {
             return QueryRecordingDate(&s, &d, 0, &kStart, &kEnd, 0);
         }},
        {"login", [](LatchServer& s, ListTarget&, std::vector<SYSTEMTIME>&) { return RefreshVideoServer(&s, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LatchServer server;
        ListTarget target;
        std::vector<SYSTEMTIME> dates;
        Clock::time_point clicked{};
        threadclock::ThreadTimes clickedOwn;
        OnWaitDialog([&](CWaitDlg* dlg) {
            PumpUntil([&] { return server.running.load() > 0; });
            clicked = Clock::now();
            clickedOwn = threadclock::ThreadTimesNow();
            ClickCancel(dlg);
        });
        EXPECT_FALSE(c.run(server, target, dates));
        const threadclock::ThreadTimes returned = threadclock::ThreadTimesNow(threadclock::Mark::End);
        // The worker sees the flag within 5 ms and Cancel joins it: well
        // before the 400 ms Cancel would give a worker that does not end.
        // Counted in the window's thread's own time, which a busy machine
        // giving it no CPU does not stretch.
        EXPECT_LT(threadclock::OwnMsBetween(clickedOwn, returned), 300) << threadclock::Account(clickedOwn, returned);
        EXPECT_EQ(server.running.load(), 0) << "the worker has ended";
        EXPECT_EQ(target.list.GetCount(), 0) << "nothing found before the Cancel is kept";
        EXPECT_TRUE(dates.empty());
        EXPECT_FALSE(server.IsAborted()) << "the server is usable again";
        EXPECT_FALSE(IsServerBusy(&server));
    }
}

// A worker that sees the abort flag ends inside Cancel's wait, and the
// runner joins it: the server is free and usable as soon as the runner has
// returned, however the worker's last steps and the runner's look at it
// fall. The test's threads share one processor, so that the runner, woken
// by the worker's end, often runs before the worker's last step.
TEST(QueryRunner, AWorkerThatEndsWithinTheCancelIsAlwaysJoined)
{
    TestApp();
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &before))
        ++cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    // The workers the runner starts inherit it.
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    int notFree = 0;
    for (int round = 0; round < 300 && notFree == 0; ++round) {
        LatchServer server;
        std::vector<SYSTEMTIME> dates;
        Clock::time_point clicked{};
        CancelOnceItBlocks(server, clicked);
        EXPECT_FALSE(QueryRecordingDate(&server, &dates, 0, &kStart, &kEnd, 0));
        // Cancel gives a worker 400 ms before it leaves it running; one that
        // returned sooner had seen its worker end.
        const bool bWorkerEnded = Clock::now() - clicked < std::chrono::milliseconds(390);
        if (bWorkerEnded && (IsServerBusy(&server) || server.IsAborted())) {
            ++notFree;
            ADD_FAILURE() << "round " << round << ": the server is still " << (IsServerBusy(&server) ? "busy" : "")
                          << (server.IsAborted() ? " aborted" : "") << " after the runner returned";
        }
        // A worker left running (the failure above) ends before its server goes.
        PumpUntil([&] { return !IsServerBusy(&server); });
    }
    EXPECT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(notFree, 0);
}

TEST(QueryRunner, AWorkerThatEndsBeforeTheDialogRunsStillEndsIt)
{
    TestApp();
    LatchServer server;
    server.latch = true;
    std::vector<SYSTEMTIME> dates;
    const auto t0 = Clock::now();
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(QueryRecordingDate(&server, &dates, 1, &kStart, &kEnd, 0));
    // A wait dialog that missed its worker's end would wait for ever; the
    // bound only turns that into a failure before the test's time-out.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - t0).count(), 60);
    EXPECT_EQ(dates.size(), 20u);
    SYSTEMTIME time{};
    EXPECT_TRUE(RefreshVideoServer(&server, &time));
}

TEST(QueryRunner, AChannelBeyondTheCountAsksOnlyForTheRights)
{
    TestApp();
    LatchServer server;
    std::vector<SYSTEMTIME> dates;
    EXPECT_TRUE(QueryRecordingDate(&server, &dates, 2, &kStart, &kEnd, 0));
    EXPECT_EQ(server.rightsAsked.load(), 1);
    EXPECT_EQ(server.datesAsked.load(), 0);
}

TEST(QueryRunner, ASecondRunnerOnABusyServerIsRefusedAtOnce)
{
    TestApp();
    LatchServer server, other;
    other.latch = true;
    ListTarget target;
    bool nestedResult = true, otherResult = false;
    bool nestedRan = false;
    long long nestedMs = 0;
    std::string nestedAccount;
    OnWaitDialog([&](CWaitDlg*) {
        // From the wait dialog's own modal loop, as a nested dialog would.
        std::vector<SYSTEMTIME> dates;
        // Refused without a wait dialog or a wait for the server: counted in
        // this thread's own time, which a busy machine does not stretch.
        const threadclock::ThreadStopwatch own;
        nestedResult = QueryRecordingDate(&server, &dates, 0, &kStart, &kEnd, 0);
        nestedMs = own.elapsed();
        nestedAccount = own.Account();
        nestedRan = true;
        otherResult = QueryRecordingDate(&other, &dates, 0, &kStart, &kEnd, 0);
        server.latch = true;
    });
    EXPECT_TRUE(QueryPlaybackFiles(&server, &target, 0, &kStart, &kEnd, 0));
    EXPECT_FALSE(nestedResult);
    EXPECT_TRUE(nestedRan);
    EXPECT_LT(nestedMs, 100) << nestedAccount;
    EXPECT_TRUE(otherResult) << "another server is not held up";
    EXPECT_EQ(server.datesAsked.load(), 0);
}

namespace {

// A server inside a call that does not look at the abort flag (as a share
// listing waits out its time-out): it ends when released, and then hands
// over what it found. Its deletion is reported through `gone`.
class StuckServer : public CGenericVideoServer {
public:
    explicit StuckServer(std::shared_ptr<std::atomic<bool>> gone) : m_gone(std::move(gone)) { SetChannelCount(1); }
    ~StuckServer() override
    {
        StopThreads();
        *m_gone = true;
    }
    std::atomic<bool> release{false};
    std::atomic<bool> inside{false};
    bool QueryPlaybackFiles(IPlaybackTarget* target, int, const SYSTEMTIME*, const SYSTEMTIME*, int) override
    {
        inside = true;
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        FoundFile f;
        f.access = "local";
        f.path = "/rec/record_nvr/channel1/2009-05-01/2009-05-01 10-00-00 10-10-00.kd3";
        target->AddRecordingFile(f);
        return true;
    }

private:
    std::shared_ptr<std::atomic<bool>> m_gone;
};

}  // namespace

// Cancel while the worker is inside such a call: the runner returns at once
// with FALSE; the server stays busy, and its deletion waits for the worker,
// whose findings reach nobody; once the worker ends the server is deleted on
// the window's thread and the worker joined.
TEST(QueryRunner, CancelLeavesAWorkerInsideACallToEndByItself)
{
    TestApp();
    auto gone = std::make_shared<std::atomic<bool>>(false);
    auto* server = new StuckServer(gone);
    auto target = std::make_unique<ListTarget>();
    Clock::time_point clicked{};
    OnWaitDialog([&](CWaitDlg* dlg) {
        PumpUntil([&] { return server->inside.load(); });
        clicked = Clock::now();
        ClickCancel(dlg);
    });
    EXPECT_FALSE(QueryPlaybackFiles(server, target.get(), 0, &kStart, &kEnd, 0));
    // After Cancel's 400 ms, not once the worker ends (it never would before
    // the release below); the bound leaves a loaded machine room.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - clicked).count(), 5000);
    EXPECT_TRUE(IsServerBusy(server)) << "the worker runs on";
    // A new query waits for it behind a wait dialog of its own; Cancel
    // gives that up too.
    bool bWaited = false;
    OnWaitDialog([&](CWaitDlg* dlg) {
        bWaited = true;
        ClickCancel(dlg);
    });
    EXPECT_FALSE(QueryPlaybackFiles(server, target.get(), 0, &kStart, &kEnd, 0)) << "cancelled while it runs";
    EXPECT_TRUE(bWaited);
    EXPECT_TRUE(IsServerBusy(server));

    target.reset();  // the caller's target goes; the worker must not reach it
    DeleteVideoServer(server);
    EXPECT_FALSE(gone->load()) << "kept while the worker uses it";
    server->release = true;
    EXPECT_TRUE(PumpUntil([&] { return gone->load(); }, 10000)) << "deleted once the worker ended";
    EXPECT_TRUE(PumpUntil(
        [] {
            ReapRetiredThreads();
            return RetiredThreadCount() == 0;
        },
        10000));
}

// A query of a server whose cancelled query's worker runs on waits for that
// worker behind its wait dialog, then runs: its own files reach its target,
// nothing of the cancelled query's. (It was refused at once, and its caller
// told nothing: a preview or a search right after a Cancel found nothing,
// also where the worker only lacked a CPU on a loaded machine.) A search
// asks the login first: it waits the same way.
TEST(QueryRunner, AQueryWaitsForTheWorkerOfACancelledQueryThenRuns)
{
    TestApp();
    for (const bool login : {false, true}) {
        SCOPED_TRACE(login ? "login" : "playback files");
        auto gone = std::make_shared<std::atomic<bool>>(false);
        auto* server = new StuckServer(gone);
        ListTarget cancelled, next;
        OnWaitDialog([&](CWaitDlg* dlg) {
            PumpUntil([&] { return server->inside.load(); });
            ClickCancel(dlg);
        });
        ASSERT_FALSE(QueryPlaybackFiles(server, &cancelled, 0, &kStart, &kEnd, 0));
        ASSERT_TRUE(IsServerBusy(server)) << "the worker runs on";
        bool bWaited = false;
        OnWaitDialog([&](CWaitDlg*) {
            bWaited = true;
            server->release = true;  // the cancelled query's call returns
        });
        QueryEnd how = QueryEnd::Cancelled;
        EXPECT_TRUE(login ? RefreshVideoServer(server, nullptr, nullptr, &how)
                          : QueryPlaybackFiles(server, &next, 0, &kStart, &kEnd, 0, nullptr, &how));
        server->release = true;
        EXPECT_TRUE(bWaited) << "behind a wait dialog";
        EXPECT_EQ(how, QueryEnd::Done);
        EXPECT_EQ(next.list.GetCount(), login ? 0 : 1);
        EXPECT_EQ(cancelled.list.GetCount(), 0) << "nothing of the cancelled query";
        EXPECT_FALSE(IsServerBusy(server));
        EXPECT_FALSE(server->IsAborted());
        DeleteVideoServer(server);
        EXPECT_TRUE(gone->load()) << "deleted at once: no worker uses it";
        EXPECT_TRUE(PumpUntil(
            [] {
                ReapRetiredThreads();
                return RetiredThreadCount() == 0;
            },
            10000));
    }
}

namespace {

// A recorder that stopped answering: the rights are answered or not, as set;
// a file query finds one file, then meets a listing left unanswered; a date
// query is left unanswered.
class SilentServer : public CGenericVideoServer {
public:
    SilentServer() { SetChannelCount(4); }
    ~SilentServer() override { StopThreads(); }

    bool bRightsAnswered = true;
    std::atomic<int> asked{0};

    bool QueryAccessRights(bool*) override
    {
        ++asked;
        if (bRightsAnswered)
            return true;
        SetLastQueryError("no answer", true);
        return false;
    }
    bool QueryPlaybackFiles(IPlaybackTarget* target, int ch, const SYSTEMTIME*, const SYSTEMTIME*, int) override
    {
        ++asked;
        FoundFile f;
        f.access = "local";
        f.path = "/rec/record_nvr/channel" + std::to_string(ch + 1) + "/2009-05-01/2009-05-01 10-00-00 10-10-00.kd3";
        target->AddRecordingFile(f);
        SetLastQueryError("no answer", true);
        return false;
    }
    bool QueryRecordingDates(int, std::vector<SYSTEMTIME>*, const SYSTEMTIME*, const SYSTEMTIME*, int) override
    {
        ++asked;
        SetLastQueryError("no answer", true);
        return false;
    }
};

}  // namespace

// A server that does not answer fails the query, told as not answered (what
// it found before is handed over); a search asks it no more: its later
// queries end at once, until the search forgets it or ends.
TEST(QueryRunner, AServerThatDoesNotAnswerIsToldSoAndGivenUpForTheSearch)
{
    TestApp();
    SilentServer server;
    ListTarget target;
    std::vector<SYSTEMTIME> dates;
    QueryEnd how = QueryEnd::Done;
    // Outside a search every query asks it.
    EXPECT_FALSE(QueryPlaybackFiles(&server, &target, 4, &kStart, &kEnd, 0, nullptr, &how));
    EXPECT_EQ(how, QueryEnd::NoAnswer);
    EXPECT_EQ(server.asked.load(), 2) << "the rights, then the first channel; no further channel";
    EXPECT_EQ(target.list.GetCount(), 1) << "the file found before is handed over";
    EXPECT_FALSE(QueryRecordingDate(&server, &dates, 0, &kStart, &kEnd, 0, nullptr, &how));
    EXPECT_EQ(how, QueryEnd::NoAnswer);
    EXPECT_EQ(server.asked.load(), 4);
    // Rights left unanswered: no file query follows.
    server.bRightsAnswered = false;
    EXPECT_FALSE(QueryPlaybackFiles(&server, &target, 0, &kStart, &kEnd, 0, nullptr, &how));
    EXPECT_EQ(how, QueryEnd::NoAnswer);
    EXPECT_EQ(server.asked.load(), 5);
    server.bRightsAnswered = true;
    server.asked = 0;
    {
        CSearchScope search;
        EXPECT_EQ(CSearchScope::GivenUp(&server), QueryEnd::Done);
        EXPECT_FALSE(QueryPlaybackFiles(&server, &target, 0, &kStart, &kEnd, 0, nullptr, &how));
        EXPECT_EQ(how, QueryEnd::NoAnswer);
        EXPECT_EQ(CSearchScope::GivenUp(&server), QueryEnd::NoAnswer);
        const int asked = server.asked.load();
        {
            CSearchScope page;  // a nested scope shares the search's
            how = QueryEnd::Done;
            EXPECT_FALSE(QueryPlaybackFiles(&server, &target, 1, &kStart, &kEnd, 0, nullptr, &how));
            EXPECT_EQ(how, QueryEnd::NoAnswer);
            how = QueryEnd::Done;
            EXPECT_FALSE(QueryRecordingDate(&server, &dates, 1, &kStart, &kEnd, 0, nullptr, &how));
            EXPECT_EQ(how, QueryEnd::NoAnswer);
        }
        EXPECT_EQ(server.asked.load(), asked) << "not asked again in the search";
        EXPECT_EQ(CSearchScope::GivenUp(&server), QueryEnd::NoAnswer) << "an inner scope's end keeps the search's";
        CSearchScope::Forget(&server);
        EXPECT_FALSE(QueryRecordingDate(&server, &dates, 1, &kStart, &kEnd, 0, nullptr, &how));
        EXPECT_GT(server.asked.load(), asked) << "asked again once forgotten";
    }
    EXPECT_EQ(CSearchScope::GivenUp(&server), QueryEnd::Done) << "the search's end forgets it";
}

// A wait the user cancelled gives the server up for the search as well.
TEST(QueryRunner, ACancelledWaitGivesTheServerUpForTheSearch)
{
    TestApp();
    CSearchScope search;
    LatchServer server;
    std::vector<SYSTEMTIME> dates;
    Clock::time_point clicked{};
    CancelOnceItBlocks(server, clicked);
    QueryEnd how = QueryEnd::Done;
    EXPECT_FALSE(QueryRecordingDate(&server, &dates, 0, &kStart, &kEnd, 0, nullptr, &how));
    EXPECT_EQ(how, QueryEnd::Cancelled);
    const int asked = server.datesAsked.load();
    server.latch = true;
    EXPECT_FALSE(QueryRecordingDate(&server, &dates, 0, &kStart, &kEnd, 0, nullptr, &how));
    EXPECT_EQ(how, QueryEnd::Cancelled);
    EXPECT_EQ(server.datesAsked.load(), asked) << "no worker ran: no wait";
    CSearchScope::Forget();
    EXPECT_TRUE(QueryRecordingDate(&server, &dates, 0, &kStart, &kEnd, 0, nullptr, &how));
    EXPECT_EQ(how, QueryEnd::Done);
}

namespace {

// A recorder whose own folders do not answer (from its rights request, or
// from its first listing once the rights were answered) while its extra
// recording location holds a file of every channel but the last.
class LocatedSilentServer : public CGenericVideoServer {
public:
    LocatedSilentServer()
    {
        SetChannelCount(4);
        auto loc = std::make_unique<CRecordingLocation>();
        loc->SetLocalFolder("/archive");
        AddLocation(std::move(loc));
    }
    ~LocatedSilentServer() override { StopThreads(); }
    bool bRightsAnswered = false;
    std::atomic<int> ownAsked{0};
    std::atomic<int> locationsAsked{0};

    bool QueryAccessRights(bool*) override
    {
        ++ownAsked;
        SetLastQueryError(bRightsAnswered ? "" : "no answer", !bRightsAnswered);
        return bRightsAnswered;
    }
    // The listing goes unanswered; the location's file is found all the same.
    bool QueryPlaybackFiles(IPlaybackTarget* target, int ch, const SYSTEMTIME*, const SYSTEMTIME*, int) override
    {
        ++ownAsked;
        SetLastQueryError("");
        AddLocated(target, ch);
        NoteOwnFoldersUnanswered();
        return true;
    }
    bool QueryLocationPlaybackFiles(IPlaybackTarget* target, int ch, const SYSTEMTIME*, const SYSTEMTIME*,
                                    int) override
    {
        ++locationsAsked;
        SetLastQueryError("");
        AddLocated(target, ch);
        return true;
    }

private:
    static void AddLocated(IPlaybackTarget* target, int ch)
    {
        if (ch == 3)
            return;
        FoundFile f;
        f.access = "local";
        f.path = "/archive/record_nvr/channel" + std::to_string(ch + 1) + "/2009-05-01/2009-05-01 10-00-00 10-10-00.kd3";
        target->AddRecordingFile(f);
    }
};

// A login whose steps answer, except the one numbered silentAt (1 the
// probe, 2 name and version, 3 rights, 4 channel names), which the server
// leaves unanswered; or, refused, one that is answered with a refusal.
class LoginServer : public CGenericVideoServer {
public:
    LoginServer() { SetChannelCount(2); }
    ~LoginServer() override { StopThreads(); }

    int silentAt = 0;
    bool bRefused = false;
    std::vector<std::string> asked;  // the worker's; read once it is joined

    bool UpdateConnectionState(bool*) override
    {
        const bool ok = Step("probe", 1);
        SetAuthoState(!ok ? AUTHO_UNKNOWN : bRefused ? AUTHO_REFUSED : AUTHO_ACCEPTED);
        return true;
    }
    bool QueryServerNameAndVersion(bool*) override { return Step("name", 2) && !bRefused; }
    bool QueryAccessRights(bool*) override { return Step("rights", 3) && !bRefused; }
    bool QueryChannelNames(bool*) override { return Step("channels", 4) && !bRefused; }

private:
    bool Step(const char* what, int n)
    {
        asked.emplace_back(what);
        SetLastQueryError(n == silentAt ? "no answer" : "", n == silentAt);
        return n != silentAt;
    }
};

}  // namespace

// A recorder with an extra location that does not answer keeps the
// location: the query is done with its files, every channel of an
// all-channel query and every camera of a search read it, and the recorder
// itself is asked once in the search. A channel the location holds nothing
// of is the recorder's failure, not an empty result.
TEST(QueryRunner, TheExtraLocationOfAServerThatDoesNotAnswerIsRead)
{
    TestApp();
    for (const bool fromListing : {false, true}) {
        SCOPED_TRACE(fromListing ? "no answer from its first listing" : "no answer from its rights");
        const int ownRequests = fromListing ? 2 : 1;
        {
            LocatedSilentServer server;
            server.bRightsAnswered = fromListing;
            ListTarget target;
            QueryEnd how = QueryEnd::NoAnswer;
            CSearchScope search;
            EXPECT_TRUE(QueryPlaybackFiles(&server, &target, 4, &kStart, &kEnd, 0, nullptr, &how));
            EXPECT_EQ(how, QueryEnd::Done);
            EXPECT_EQ(target.list.GetCount(), 3) << "every channel's file";
            EXPECT_EQ(server.ownAsked.load(), ownRequests);
            EXPECT_EQ(CSearchScope::GivenUp(&server), QueryEnd::NoAnswer);
        }
        LocatedSilentServer server;
        server.bRightsAnswered = fromListing;
        CSearchScope search;
        for (unsigned ch = 0; ch < 4; ++ch) {
            SCOPED_TRACE("camera " + std::to_string(ch + 1));
            ListTarget target;
            QueryEnd how = QueryEnd::Done;
            EXPECT_EQ(QueryPlaybackFiles(&server, &target, ch, &kStart, &kEnd, 0, nullptr, &how), ch != 3);
            EXPECT_EQ(how, ch != 3 ? QueryEnd::Done : QueryEnd::NoAnswer);
            EXPECT_EQ(target.list.GetCount(), ch != 3 ? 1 : 0);
            EXPECT_EQ(server.ownAsked.load(), ownRequests) << "the recorder is asked once in the search";
        }
        std::vector<SYSTEMTIME> dates;
        QueryEnd how = QueryEnd::Done;
        EXPECT_FALSE(QueryRecordingDate(&server, &dates, 0, &kStart, &kEnd, 0, nullptr, &how));
        EXPECT_EQ(how, QueryEnd::NoAnswer) << "its dates are its own folders'";
        EXPECT_EQ(server.ownAsked.load(), ownRequests);
    }
}

// A login ends at its first request the server left unanswered: the others
// would each wait the whole time-out again. It is told as not answered, and
// the server is not reached (also when its probe had answered). A refusal is
// an answer: the login asks on as before.
TEST(QueryRunner, ALoginEndsAtTheFirstRequestLeftUnanswered)
{
    TestApp();
    const std::vector<std::string> all = {"probe", "name", "rights", "channels"};
    const struct {
        const char* what;
        int silentAt;
        bool bRefused;
        size_t steps;
        QueryEnd end;
        int state;
    } cases[] = {
        {"every request answered", 0, false, 4, QueryEnd::Done, AUTHO_ACCEPTED},
        {"refused", 0, true, 4, QueryEnd::Done, AUTHO_REFUSED},
        {"the probe unanswered", 1, false, 1, QueryEnd::NoAnswer, AUTHO_UNKNOWN},
        {"name and version unanswered", 2, false, 2, QueryEnd::NoAnswer, AUTHO_UNKNOWN},
        {"rights unanswered", 3, false, 3, QueryEnd::NoAnswer, AUTHO_UNKNOWN},
        {"channel names unanswered", 4, false, 4, QueryEnd::NoAnswer, AUTHO_UNKNOWN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoginServer server;
        server.silentAt = c.silentAt;
        server.bRefused = c.bRefused;
        QueryEnd how = QueryEnd::Cancelled;
        EXPECT_TRUE(RefreshVideoServer(&server, nullptr, nullptr, &how)) << "the worker finished";
        EXPECT_EQ(how, c.end);
        EXPECT_EQ(server.asked, std::vector<std::string>(all.begin(), all.begin() + long(c.steps)));
        EXPECT_EQ(server.GetAuthoState(), c.state);
    }
}

// A gateway that stops answering is told as one, as a recorder is: its login
// asks once and ends as not reached, its dates and files end as not
// answered after one call each, and a search asks it no more.
TEST(QueryRunner, AGatewayThatDoesNotAnswerIsToldSo)
{
    TestApp();
    SimGateway gw;
    ASSERT_TRUE(gw.Start());
    gw.LoadDefaultTables();
    const RpcBudgetScope budget(300);
    CCorvane30 server(4);
    server.SetServerType(SERVER_KIND_GATEWAY);
    server.SetAddress("gw", "127.0.0.1", gw.Port(), "admin", "secret");
    gw.SetStall(true);

    QueryEnd how = QueryEnd::Done;
    EXPECT_TRUE(RefreshVideoServer(&server, nullptr, nullptr, &how));
    EXPECT_EQ(how, QueryEnd::NoAnswer);
    EXPECT_EQ(server.GetAuthoState(), AUTHO_UNKNOWN);
    EXPECT_EQ(gw.Requests().size(), 1u) << "the login asks once";

    CSearchScope search;
    ListTarget target;
    std::vector<SYSTEMTIME> dates;
    gw.ClearRequests();
    how = QueryEnd::Done;
    EXPECT_FALSE(QueryRecordingDate(&server, &dates, 0, &kStart, &kEnd, 0, nullptr, &how));
    EXPECT_EQ(how, QueryEnd::NoAnswer);
    EXPECT_EQ(gw.Requests().size(), 1u);
    how = QueryEnd::Done;
    EXPECT_FALSE(QueryPlaybackFiles(&server, &target, 0, &kStart, &kEnd, 0, nullptr, &how));
    EXPECT_EQ(how, QueryEnd::NoAnswer);
    EXPECT_EQ(gw.Requests().size(), 1u) << "given up for the search: not asked again";

    // Outside the search, its files are asked for again; a gateway that stops
    // midway (at the file list) is told the same.
    CSearchScope::Forget(&server);
    gw.SetStall(false);
    gw.SetStallAt(25);
    gw.SetReply(RpcCgi::Sacc3, 119,
                SimGateway::Int(6) + SimGateway::Str("127.0.0.1") + SimGateway::Str("") + SimGateway::Str("") +
                    SimGateway::Str("u") + SimGateway::Str(RpcBase64Encode(RpcBase64Encode("p"))) +
                    SimGateway::Int(21));
    gw.ClearRequests();
    how = QueryEnd::Done;
    EXPECT_FALSE(QueryPlaybackFiles(&server, &target, 0, &kStart, &kEnd, 0, nullptr, &how));
    EXPECT_EQ(how, QueryEnd::NoAnswer);
    EXPECT_EQ(gw.CountRequests(25), 1);
    EXPECT_EQ(CSearchScope::GivenUp(&server), QueryEnd::NoAnswer);
}
