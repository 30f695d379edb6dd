#include "selection/queryrunner.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/event.h"
#include "platform/core/thread.h"
#include "platform/core/trace.h"
#include "platform/ui/postcall.h"
#include "recording/kdfilelist.h"
#include "selection/playertarget.h"
#include "servers/videoserver.h"
#include "uikit/waitdlg.h"

namespace {

std::mutex g_busyLock;
std::set<const CVideoServer*> g_busyServers;

// Marks a server as used by a runner's worker for the life of the object.
class BusyClaim {
public:
    explicit BusyClaim(const CVideoServer* server) : m_server(server)
    {
        std::lock_guard<std::mutex> g(g_busyLock);
        m_bClaimed = g_busyServers.insert(server).second;
    }
    ~BusyClaim()
    {
        if (!m_bClaimed)
            return;
        std::lock_guard<std::mutex> g(g_busyLock);
        g_busyServers.erase(m_server);
    }
    BusyClaim(const BusyClaim&) = delete;
    BusyClaim& operator=(const BusyClaim&) = delete;
    bool Claimed() const { return m_bClaimed; }

private:
    const CVideoServer* m_server;
    bool m_bClaimed = false;
};

// How long Cancel waits for the worker to see the abort flag (every wait of
// the server model looks at it at least every 250 ms). A worker inside a
// call that cannot be interrupted (a share listing runs on to its 10 s
// time-out) is left to end by itself.
constexpr uint32_t kCancelWaitMs = 400;

// One run of a worker, shared by the runner and the worker.
struct QueryRun {
    std::mutex lock;
    CVideoServer* server = nullptr;  // null once deleted
    HWND hWait = nullptr;            // null once the runner stopped waiting
    bool bRetired = false;           // the runner went without it
    bool bOrphaned = false;          // the server's owner deleted it meanwhile
    std::vector<HWND> waiters;       // wait dialogs of later queries of the server (retired only)
    std::unique_ptr<BusyClaim> claim;
    Event done{true, false};         // the body has returned
    std::atomic<bool> ended{false};  // a retired worker has let go of everything
};

// Runs whose runner returned while their worker ran on. Never destroyed: a
// server left to the process's end stays reachable.
std::mutex g_runsLock;
std::vector<std::shared_ptr<QueryRun>>& LeftRunning()
{
    static auto* runs = new std::vector<std::shared_ptr<QueryRun>>();
    return *runs;
}

// The worker's last step: a retired worker lowers the abort flag of a server
// still owned (as the runner would have), lets the server go, and has the
// window's thread delete a server whose owner deleted it meanwhile.
void EndRun(QueryRun& run)
{
    run.done.Set();
    bool bRetired = false;
    {
        std::lock_guard<std::mutex> g(run.lock);
        if (run.hWait != nullptr)
            // A post that comes before the dialog runs is kept by it.
            PostMessage(run.hWait, WM_TIMER, CWaitDlg::kDoneTimer, 0);
        bRetired = run.bRetired;
        if (bRetired) {
            if (!run.bOrphaned && run.server != nullptr)
                run.server->ClearAbort();
            run.claim.reset();
            run.ended = true;
            // The later queries that wait for the server may go on.
            for (HWND waiter : run.waiters)
                PostMessage(waiter, WM_TIMER, CWaitDlg::kDoneTimer, 0);
        }
    }
    if (bRetired)
        if (QCoreApplication* app = QCoreApplication::instance())
            PostCall(app, [] { ReapCancelledQueries(); });
}

// How a worker's run ended for its runner.
enum class RunEnd {
    Finished,   // the worker finished
    Cancelled,  // the user cancelled the wait
    Refused,    // another worker uses the server
    CalledOff,  // another owner of the server stopped its operations
};

// The run of a cancelled query whose worker still uses the server, or null.
std::shared_ptr<QueryRun> RetiredRunOf(const CVideoServer* server)
{
    std::lock_guard<std::mutex> g(g_runsLock);
    for (const auto& run : LeftRunning()) {
        std::lock_guard<std::mutex> r(run->lock);
        if (run->server == server && !run->ended)
            return run;
    }
    return nullptr;
}

// A query of a server that a cancelled query's worker still uses (inside a
// call that cannot be interrupted, or not yet given a CPU on a loaded
// machine) waits behind the wait dialog until that worker has ended, as it
// would wait for the server itself: Finished then, Cancelled when the user
// cancelled the wait. Any other holder is a runner further up this thread
// (a query asked from a nested modal loop), whose end cannot come while this
// one waits: Refused at once.
RunEnd WaitForRetiredWorker(const CVideoServer* server, QWidget* parent, const char* what)
{
    const std::shared_ptr<QueryRun> held = RetiredRunOf(server);
    if (held == nullptr) {
        TraceF("%s: the server is busy with another query; refused\n", what);
        return RunEnd::Refused;
    }
    TraceF("%s: waits for the end of a cancelled query of the server\n", what);
    CWaitDlg dlg(parent);
    const HWND hWait = dlg.GetSafeHwnd();
    {
        std::lock_guard<std::mutex> g(held->lock);
        held->waiters.push_back(hWait);
    }
    int result = IDOK;
    // Only the worker's end ends the wait with IDOK (an Enter key does not).
    while (result == IDOK && !held->ended)
        result = dlg.DoModal();
    {
        std::lock_guard<std::mutex> g(held->lock);
        held->waiters.erase(std::find(held->waiters.begin(), held->waiters.end(), hWait));
    }
    if (result != IDOK) {
        TraceF("%s: cancelled while a cancelled query of the server ran on\n", what);
        return RunEnd::Cancelled;
    }
    return RunEnd::Finished;
}

// Runs body on a worker while the wait dialog runs. On Cancel the abort flag is raised and
// the worker joined when it ends soon; otherwise it is retired, and what it
// uses stays alive until it has ended: body owns its inputs and outputs,
// and the server is deleted by DeleteVideoServer only once the worker let
// it go. A later query of that server waits for the retired worker first.
RunEnd RunBehindWaitDialog(CVideoServer* server, QWidget* parent, const char* what, std::function<void()> body)
{
    ReapCancelledQueries();
    auto claim = std::make_unique<BusyClaim>(server);
    if (!claim->Claimed()) {
        const RunEnd waited = WaitForRetiredWorker(server, parent, what);
        if (waited != RunEnd::Finished)
            return waited;
        ReapCancelledQueries();
        claim = std::make_unique<BusyClaim>(server);
        if (!claim->Claimed()) {
            TraceF("%s: the server is busy with another query; refused\n", what);
            return RunEnd::Refused;
        }
    }
    server->ClearAbort();
    CWaitDlg dlg(parent);
    auto run = std::make_shared<QueryRun>();
    run->server = server;
    run->hWait = dlg.GetSafeHwnd();
    run->claim = std::move(claim);
    std::thread worker([run, body = std::move(body)] {
        SetCurrentThreadName("query");
        body();
        EndRun(*run);
    });
    int result = IDOK;
    if (!run->done.IsSet()) {
        result = dlg.DoModal();
        // Only the worker's own message ends the wait with IDOK; an OK from
        // elsewhere (the Enter key) does not end the wait.
        while (result == IDOK && !run->done.IsSet())
            result = dlg.DoModal();
    }
    if (result != IDOK) {
        server->Abort();
        bool bRetire = false;
        {
            QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
            WaitForSingleObject(run->done, kCancelWaitMs);
            QApplication::restoreOverrideCursor();
            std::lock_guard<std::mutex> g(run->lock);
            run->hWait = nullptr;
            // A worker whose body has returned (it sets done before it takes
            // this lock) needs nothing more than this lock to end: it is
            // joined, never retired, whether or not it has taken the lock yet.
            bRetire = !run->done.IsSet();
            run->bRetired = bRetire;
        }
        if (!bRetire) {
            worker.join();
            server->ClearAbort();
            run->claim.reset();
            TraceF("%s: cancelled\n", what);
            return RunEnd::Cancelled;
        }
        {
            std::lock_guard<std::mutex> g(g_runsLock);
            LeftRunning().push_back(run);
        }
        RetireThread(
            std::move(worker), [run] { return run->ended.load(); },
            [run] {
                std::lock_guard<std::mutex> g(run->lock);
                if (run->server != nullptr)
                    run->server->Abort();
            });
        TraceF("%s: cancelled; the worker ends by itself\n", what);
        return RunEnd::Cancelled;
    }
    worker.join();
    run->claim.reset();
    // Called off by another owner of the server (its threads were stopped):
    // what the worker got is incomplete.
    if (server->IsAborted()) {
        TraceF("%s: the server's operations were called off\n", what);
        return RunEnd::CalledOff;
    }
    return RunEnd::Finished;
}

// The servers the open search has given up, and how (the window's thread).
int g_nSearchDepth = 0;
std::map<const CVideoServer*, QueryEnd>& GivenUpServers()
{
    static std::map<const CVideoServer*, QueryEnd> servers;
    return servers;
}

// A query of a server the open search gave up ends at once, as it did then.
bool EndsAtOnce(const CVideoServer* server, const char* what, QueryEnd* pEnd)
{
    const QueryEnd given = CSearchScope::GivenUp(server);
    if (given == QueryEnd::Done)
        return false;
    TraceF("%s: the server %s earlier in this search; not asked again\n", what,
           given == QueryEnd::NoAnswer ? "did not answer" : "was given up");
    if (pEnd != nullptr)
        *pEnd = given;
    return true;
}

// How a query ended, noted by the open search; TRUE when it was done.
// bOwnUnanswered: the server left its own folders unanswered, and the query
// was done on its extra recording locations; the search asks it for them
// alone from then on.
bool EndQuery(const CVideoServer* server, RunEnd run, bool bNoAnswer, QueryEnd* pEnd, bool bOwnUnanswered = false)
{
    QueryEnd end = QueryEnd::Cancelled;
    if (run == RunEnd::Finished)
        end = bNoAnswer ? QueryEnd::NoAnswer : QueryEnd::Done;
    // A refusal or an owner's stop is no answer of the server's or the
    // user's: the search asks it again.
    const bool bGiveUp = end == QueryEnd::NoAnswer || run == RunEnd::Cancelled;
    if (bGiveUp && g_nSearchDepth > 0)
        GivenUpServers()[server] = end;
    else if (end == QueryEnd::Done && bOwnUnanswered && g_nSearchDepth > 0)
        GivenUpServers()[server] = QueryEnd::NoAnswer;
    if (pEnd != nullptr)
        *pEnd = end;
    return end == QueryEnd::Done;
}

// A call of the server's that failed because the server did not answer.
bool Unanswered(const CVideoServer* server, bool ok)
{
    return !ok && server->IsLastQueryUnanswered();
}

// Collects what a query hands over while it runs on the worker; the files
// reach the real target on the caller's thread once the worker is done.
// Once cut (Cancel), the worker reaches nothing of the caller's any more.
class StagedTarget : public IPlaybackTarget {
public:
    explicit StagedTarget(IPlaybackTarget* real) : m_real(real), m_bStartFile(real->WantsStartFile())
    {
        // The worker reads the list's range only: a copy made here.
        if (CKDFileList* list = real->GetFileList())
            m_range.m_range = list->GetRange();
    }
    CKDFileList* GetFileList() override { return &m_range; }
    bool WantsStartFile() const override { return m_bStartFile; }
    CKDFtpStream* GetFtpSource(const char* host, const char* folder, const char* user, const char* password,
                               int port, bool probeRest) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_real != nullptr ? m_real->GetFtpSource(host, folder, user, password, port, probeRest) : nullptr;
    }
    bool AddFtpFile(CKDFtpStream* source, const char* path) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_ftp.emplace_back(source, path != nullptr ? path : "");
        return true;
    }
    bool AddRecordingFile(const FoundFile& file) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_found.push_back(file);
        return true;
    }
    // The files collected so far.
    size_t FoundCount()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_ftp.size() + m_found.size();
    }
    // After the worker ended: hands the files to the real target.
    void HandOver()
    {
        for (auto& [source, path] : m_ftp)
            m_real->AddFtpFile(source, path.c_str());
        for (const FoundFile& f : m_found)
            m_real->AddRecordingFile(f);
        Cut();
    }
    // The caller's target goes: nothing reaches it any more.
    void Cut()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_real = nullptr;
        m_ftp.clear();
        m_found.clear();
    }

private:
    std::mutex m_lock;
    IPlaybackTarget* m_real;
    const bool m_bStartFile;
    CKDFileList m_range;
    std::vector<std::pair<CKDFtpStream*, std::string>> m_ftp;
    std::vector<FoundFile> m_found;
};

void ResetEveryChannel(CVideoServer* server)
{
    for (int ch = 0; ch < server->GetChannelCount(); ++ch)
        server->ResetPlaybackFiles(ch);
}

// A time the caller passed, kept by the worker's own block.
struct TimeCopy {
    explicit TimeCopy(const SYSTEMTIME* p) : bSet(p != nullptr), time(p != nullptr ? *p : SYSTEMTIME{}) {}
    const SYSTEMTIME* Get() const { return bSet ? &time : nullptr; }
    bool bSet;
    SYSTEMTIME time;
};

}  // namespace

void ReapCancelledQueries()
{
    std::vector<CVideoServer*> doomed;
    // Let go of outside every lock: the last reference frees the run's own.
    std::vector<std::shared_ptr<QueryRun>> done;
    {
        std::lock_guard<std::mutex> g(g_runsLock);
        auto& runs = LeftRunning();
        for (auto it = runs.begin(); it != runs.end();) {
            {
                QueryRun& run = **it;
                std::lock_guard<std::mutex> r(run.lock);
                if (!run.ended) {
                    ++it;
                    continue;
                }
                if (run.bOrphaned && run.server != nullptr)
                    doomed.push_back(run.server);
                run.server = nullptr;
            }
            done.push_back(std::move(*it));
            it = runs.erase(it);
        }
    }
    for (CVideoServer* s : doomed)
        delete s;
}

CSearchScope::CSearchScope()
{
    ++g_nSearchDepth;
}

CSearchScope::~CSearchScope()
{
    if (--g_nSearchDepth == 0)
        GivenUpServers().clear();
}

QueryEnd CSearchScope::GivenUp(const CVideoServer* pServer)
{
    if (g_nSearchDepth == 0)
        return QueryEnd::Done;
    const auto& servers = GivenUpServers();
    const auto it = servers.find(pServer);
    return it != servers.end() ? it->second : QueryEnd::Done;
}

void CSearchScope::Forget(const CVideoServer* pServer)
{
    if (pServer == nullptr)
        GivenUpServers().clear();
    else
        GivenUpServers().erase(pServer);
}

void DeleteVideoServer(CVideoServer* pServer)
{
    if (pServer == nullptr)
        return;
    // A later server object may be made at the same address.
    CSearchScope::Forget(pServer);
    ReapCancelledQueries();
    bool bKept = false;
    {
        std::lock_guard<std::mutex> g(g_runsLock);
        for (const auto& run : LeftRunning()) {
            std::lock_guard<std::mutex> r(run->lock);
            if (run->server != pServer)
                continue;
            if (run->ended) {
                // It ended since the reap above: nothing of it reaches the
                // server any more (its stop at the program's end neither).
                run->server = nullptr;
            } else {
                run->bOrphaned = true;
                bKept = true;
            }
        }
    }
    if (bKept)
        pServer->StopThreads();  // as its deletion would; its abort flag stays raised
    else
        delete pServer;
}

bool IsServerBusy(const CVideoServer* pServer)
{
    std::lock_guard<std::mutex> g(g_busyLock);
    return g_busyServers.count(pServer) != 0;
}

bool RefreshVideoServer(CVideoServer* pServer, SYSTEMTIME* pTime, QWidget* pWaitParent, QueryEnd* pQueryEnd)
{
    if (pQueryEnd != nullptr)
        *pQueryEnd = QueryEnd::Cancelled;
    if (pServer == nullptr)
        return false;
    struct Block {
        SYSTEMTIME time{};
        bool bNoAnswer = false;
    };
    auto block = std::make_shared<Block>();
    const bool bTime = pTime != nullptr;
    const RunEnd run = RunBehindWaitDialog(pServer, pWaitParent, "RefreshVideoServer", [pServer, block, bTime] {
        // The login ends at its first request left unanswered: each of the
        // others would wait its whole time-out again. A step that failed
        // with an answer (a refused login) goes on as before.
        auto goOn = [pServer, block](bool ok) {
            if (pServer->IsAborted())
                return false;
            block->bNoAnswer = Unanswered(pServer, ok);
            return !block->bNoAnswer;
        };
        if (pServer->IsAborted())
            return;
        // TRUE whatever the probe found; its answer is the state.
        pServer->UpdateConnectionState(nullptr);
        if (!goOn(pServer->GetAuthoState() == AUTHO_ACCEPTED) || !goOn(pServer->QueryServerNameAndVersion(nullptr)) ||
            !goOn(pServer->QueryAccessRights(nullptr)) || !goOn(pServer->QueryChannelNames(nullptr))) {
            // A recorder that stopped answering after its probe is not
            // reached either: its cameras are not offered.
            if (block->bNoAnswer)
                pServer->SetAuthoState(AUTHO_UNKNOWN);
            return;
        }
        if (bTime)
            pServer->GetServerTime(&block->time);
    });
    if (run == RunEnd::Finished && pTime != nullptr)
        *pTime = block->time;
    if (pQueryEnd != nullptr && run == RunEnd::Finished)
        *pQueryEnd = block->bNoAnswer ? QueryEnd::NoAnswer : QueryEnd::Done;
    return run == RunEnd::Finished;
}

bool QueryRecordingDate(CVideoServer* pServer, std::vector<SYSTEMTIME>* pDates, unsigned uChannel,
                        const SYSTEMTIME* pStart, const SYSTEMTIME* pEnd, int nRecordingType, QWidget* pWaitParent,
                        QueryEnd* pQueryEnd)
{
    if (pQueryEnd != nullptr)
        *pQueryEnd = QueryEnd::Cancelled;
    if (pServer == nullptr || pDates == nullptr)
        return false;
    if (EndsAtOnce(pServer, "QueryRecordingDate", pQueryEnd))
        return false;
    struct Block {
        std::vector<SYSTEMTIME> found;
        TimeCopy start, end;
        bool bNoAnswer = false;
    };
    auto block = std::make_shared<Block>(Block{*pDates, TimeCopy(pStart), TimeCopy(pEnd)});
    const RunEnd run = RunBehindWaitDialog(pServer, pWaitParent, "QueryRecordingDate",
                                           [pServer, block, uChannel, nRecordingType] {
        // A server that left the rights unanswered is not walked: the walk
        // would wait the whole time-out again.
        if (!pServer->IsAborted() && Unanswered(pServer, pServer->QueryAccessRights(nullptr))) {
            block->bNoAnswer = true;
            return;
        }
        if (!pServer->IsAborted() && uChannel < unsigned(pServer->GetChannelCount()))
            block->bNoAnswer = Unanswered(pServer, pServer->QueryRecordingDates(int(uChannel), &block->found,
                                                                                block->start.Get(),
                                                                                block->end.Get(), nRecordingType));
    });
    if (run == RunEnd::Finished)
        *pDates = std::move(block->found);
    // A retired worker may still write the block: read only once joined.
    return EndQuery(pServer, run, run == RunEnd::Finished && block->bNoAnswer, pQueryEnd);
}

bool QueryPlaybackFiles(CVideoServer* pServer, IPlaybackTarget* pTarget, unsigned uChannel,
                        const SYSTEMTIME* pStart, const SYSTEMTIME* pEnd, int nRecordingType, QWidget* pWaitParent,
                        QueryEnd* pQueryEnd)
{
    if (pQueryEnd != nullptr)
        *pQueryEnd = QueryEnd::Cancelled;
    if (pServer == nullptr || pTarget == nullptr)
        return false;
    // A server with extra recording locations that did not answer earlier
    // in the search is asked for its locations alone: what they hold is
    // there whether the server answers or not.
    const bool bLocations = pServer->GetLocationCount() > 0;
    const bool bOwnGivenUp = bLocations && CSearchScope::GivenUp(pServer) == QueryEnd::NoAnswer;
    if (!bOwnGivenUp && EndsAtOnce(pServer, "QueryPlaybackFiles", pQueryEnd))
        return false;
    struct Block {
        explicit Block(IPlaybackTarget* target, const SYSTEMTIME* s, const SYSTEMTIME* e)
            : staged(target), start(s), end(e)
        {
        }
        StagedTarget staged;
        TimeCopy start, end;
        bool bNoAnswer = false;
        bool bOwnUnanswered = false;  // its own folders passed over or unanswered
        bool bFound = false;
    };
    auto block = std::make_shared<Block>(pTarget, pStart, pEnd);
    block->bOwnUnanswered = bOwnGivenUp;
    if (bOwnGivenUp)
        TraceF("QueryPlaybackFiles: the server did not answer earlier in this search; its extra locations alone\n");
    const RunEnd run = RunBehindWaitDialog(pServer, pWaitParent, "QueryPlaybackFiles",
                                           [pServer, block, uChannel, nRecordingType, bLocations] {
        // A server that left the rights unanswered is not walked: the walk
        // would wait the whole time-out again. Its extra locations are.
        if (!block->bOwnUnanswered && !pServer->IsAborted() &&
            Unanswered(pServer, pServer->QueryAccessRights(nullptr))) {
            if (!bLocations) {
                block->bNoAnswer = true;
                return;
            }
            block->bOwnUnanswered = true;
        }
        ResetEveryChannel(pServer);
        const unsigned count = unsigned(pServer->GetChannelCount());
        for (unsigned ch = 0; ch < count && !pServer->IsAborted() && !block->bNoAnswer; ++ch) {
            if (ch != uChannel && uChannel != count)
                continue;
            const size_t before = block->staged.FoundCount();
            if (block->bOwnUnanswered) {
                pServer->QueryLocationPlaybackFiles(&block->staged, int(ch), block->start.Get(), block->end.Get(),
                                                    nRecordingType);
            } else {
                block->bNoAnswer = Unanswered(pServer, pServer->QueryPlaybackFiles(&block->staged, int(ch),
                                                                                   block->start.Get(),
                                                                                   block->end.Get(), nRecordingType));
                // Its further channels are read from the locations alone.
                if (pServer->WereOwnFoldersUnanswered())
                    block->bOwnUnanswered = true;
            }
            block->bFound = block->bFound || block->staged.FoundCount() > before;
        }
        if (pServer->IsAborted())
            ResetEveryChannel(pServer);
    });
    if (run == RunEnd::Finished)
        block->staged.HandOver();
    else
        block->staged.Cut();
    // A retired worker may still write the block: read only once joined.
    // A server that did not answer, whose locations hold nothing of the
    // range either, is no empty result: it is told as not answered.
    const bool bFinished = run == RunEnd::Finished;
    const bool bNoAnswer = bFinished && (block->bNoAnswer || (block->bOwnUnanswered && !block->bFound));
    return EndQuery(pServer, run, bNoAnswer, pQueryEnd, bFinished && block->bOwnUnanswered);
}

bool QueryPlaybackFiles(CVideoServer* pServer, CKDPlayer* pPlayer, unsigned uChannel, const SYSTEMTIME* pStart,
                        const SYSTEMTIME* pEnd, int nRecordingType, QWidget* pWaitParent, QueryEnd* pQueryEnd)
{
    if (pQueryEnd != nullptr)
        *pQueryEnd = QueryEnd::Cancelled;
    if (pPlayer == nullptr)
        return false;
    CKDPlayerTarget target(pPlayer, pServer);
    return QueryPlaybackFiles(pServer, &target, uChannel, pStart, pEnd, nRecordingType, pWaitParent, pQueryEnd);
}
