#include "selection/queryrunner.h"

#include <QApplication>
#include <QCursor>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/core/thread.h"
#include "platform/core/trace.h"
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

// Runs body on a worker while the wait dialog runs; TRUE when the worker
// finished without being cancelled. On Cancel the abort flag is raised and
// the worker joined before the runner returns.
bool RunBehindWaitDialog(CVideoServer* server, QWidget* parent, const char* what, const std::function<void()>& body)
{
    BusyClaim claim(server);
    if (!claim.Claimed()) {
        TraceF("%s: the server is busy with another query; refused\n", what);
        return false;
    }
    server->ClearAbort();
    CWaitDlg dlg(parent);
    std::atomic<bool> done{false};
    HWND hWait = dlg.GetSafeHwnd();
    std::thread worker([&, hWait] {
        SetCurrentThreadName("query");
        body();
        done.store(true);
        // A post that comes before the dialog runs is kept by it; one that
        // comes after the dialog went is dropped.
        PostMessage(hWait, WM_TIMER, CWaitDlg::kDoneTimer, 0);
    });
    int result = IDOK;
    if (!done.load()) {
        result = dlg.DoModal();
        // Only the worker's own message ends the wait with IDOK; an OK from
        // elsewhere (the Enter key) does not end the wait.
        while (result == IDOK && !done.load())
            result = dlg.DoModal();
    }
    if (result != IDOK) {
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        server->Abort();
        worker.join();
        server->ClearAbort();
        QApplication::restoreOverrideCursor();
        TraceF("%s: cancelled\n", what);
        return false;
    }
    worker.join();
    // Called off by another owner of the server (its threads were stopped):
    // what the worker got is incomplete.
    if (server->IsAborted()) {
        TraceF("%s: the server's operations were called off\n", what);
        return false;
    }
    return true;
}

// Collects what a query hands over while it runs on the worker; the files
// reach the real target on the caller's thread once the worker is done.
class StagedTarget : public IPlaybackTarget {
public:
    explicit StagedTarget(IPlaybackTarget* real) : m_real(real) {}
    CKDFileList* GetFileList() override { return m_real->GetFileList(); }
    CKDFtpStream* GetFtpSource(const char* host, const char* folder, const char* user, const char* password,
                               int port, bool probeRest) override
    {
        return m_real->GetFtpSource(host, folder, user, password, port, probeRest);
    }
    bool AddFtpFile(CKDFtpStream* source, const char* path) override
    {
        m_ftp.emplace_back(source, path != nullptr ? path : "");
        return true;
    }
    bool AddRecordingFile(const FoundFile& file) override
    {
        m_found.push_back(file);
        return true;
    }
    void HandOver()
    {
        for (auto& [source, path] : m_ftp)
            m_real->AddFtpFile(source, path.c_str());
        for (const FoundFile& f : m_found)
            m_real->AddRecordingFile(f);
        Drop();
    }
    void Drop()
    {
        m_ftp.clear();
        m_found.clear();
    }

private:
    IPlaybackTarget* m_real;
    std::vector<std::pair<CKDFtpStream*, std::string>> m_ftp;
    std::vector<FoundFile> m_found;
};

void ResetEveryChannel(CVideoServer* server)
{
    for (int ch = 0; ch < server->GetChannelCount(); ++ch)
        server->ResetPlaybackFiles(ch);
}

}  // namespace

bool IsServerBusy(const CVideoServer* pServer)
{
    std::lock_guard<std::mutex> g(g_busyLock);
    return g_busyServers.count(pServer) != 0;
}

bool RefreshVideoServer(CVideoServer* pServer, SYSTEMTIME* pTime, QWidget* pWaitParent)
{
    if (pServer == nullptr)
        return false;
    SYSTEMTIME time{};
    bool ok = RunBehindWaitDialog(pServer, pWaitParent, "RefreshVideoServer", [&] {
        if (!pServer->IsAborted())
            pServer->UpdateConnectionState(nullptr);
        if (!pServer->IsAborted())
            pServer->QueryServerNameAndVersion(nullptr);
        if (!pServer->IsAborted())
            pServer->QueryAccessRights(nullptr);
        if (!pServer->IsAborted())
            pServer->QueryChannelNames(nullptr);
        if (pTime != nullptr && !pServer->IsAborted())
            pServer->GetServerTime(&time);
    });
    if (ok && pTime != nullptr)
        *pTime = time;
    return ok;
}

bool QueryRecordingDate(CVideoServer* pServer, std::vector<SYSTEMTIME>* pDates, unsigned uChannel,
                        const SYSTEMTIME* pStart, const SYSTEMTIME* pEnd, int nRecordingType, QWidget* pWaitParent)
{
    if (pServer == nullptr || pDates == nullptr)
        return false;
    std::vector<SYSTEMTIME> found = *pDates;
    bool ok = RunBehindWaitDialog(pServer, pWaitParent, "QueryRecordingDate", [&] {
        if (!pServer->IsAborted())
            pServer->QueryAccessRights(nullptr);
        if (!pServer->IsAborted() && uChannel < unsigned(pServer->GetChannelCount()))
            pServer->QueryRecordingDates(int(uChannel), &found, pStart, pEnd, nRecordingType);
    });
    if (ok)
        *pDates = std::move(found);
    return ok;
}

bool QueryPlaybackFiles(CVideoServer* pServer, IPlaybackTarget* pTarget, unsigned uChannel,
                        const SYSTEMTIME* pStart, const SYSTEMTIME* pEnd, int nRecordingType, QWidget* pWaitParent)
{
    if (pServer == nullptr || pTarget == nullptr)
        return false;
    StagedTarget staged(pTarget);
    bool ok = RunBehindWaitDialog(pServer, pWaitParent, "QueryPlaybackFiles", [&] {
        if (!pServer->IsAborted())
            pServer->QueryAccessRights(nullptr);
        ResetEveryChannel(pServer);
        const unsigned count = unsigned(pServer->GetChannelCount());
        for (unsigned ch = 0; ch < count && !pServer->IsAborted(); ++ch)
            if (ch == uChannel || uChannel == count)
                pServer->QueryPlaybackFiles(&staged, int(ch), pStart, pEnd, nRecordingType);
        if (pServer->IsAborted())
            ResetEveryChannel(pServer);
    });
    if (ok)
        staged.HandOver();
    else
        staged.Drop();
    return ok;
}

bool QueryPlaybackFiles(CVideoServer* pServer, CKDPlayer* pPlayer, unsigned uChannel, const SYSTEMTIME* pStart,
                        const SYSTEMTIME* pEnd, int nRecordingType, QWidget* pWaitParent)
{
    if (pPlayer == nullptr)
        return false;
    CKDPlayerTarget target(pPlayer, pServer);
    return QueryPlaybackFiles(pServer, &target, uChannel, pStart, pEnd, nRecordingType, pWaitParent);
}
