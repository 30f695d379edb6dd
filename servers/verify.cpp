// Verification and identification: the probe of each device family, and the
// thread that runs them and reports by server id.

#include <algorithm>

#include "platform/core/abortflag.h"
#include "platform/core/thread.h"
#include "recording/tavrincgi.h"
#include "servers/rpc.h"
#include "servers/rpcproc.h"
#include "servers/videoserver.h"

namespace {

constexpr uint32_t REPROBE_MS = 500;
constexpr uint32_t REPROBE_REFUSED_MAX_MS = 60000;

// Whether a probe's failed call got no answer at all (lastUnanswered, the
// transport's word), noted in *pNoAnswer; an abort is no answer of the
// server's.
bool ProbeUnanswered(const CVideoServer* server, bool lastUnanswered, bool* pNoAnswer)
{
    const bool bNoAnswer = lastUnanswered && !server->IsAborted();
    if (bNoAnswer && pNoAnswer != nullptr)
        *pNoAnswer = true;
    return bNoAnswer;
}

}  // namespace

int ProbeCorvane(CVideoServer* server, bool* pNoAnswer)
{
    if (pNoAnswer != nullptr)
        *pNoAnswer = false;
    if (server == nullptr)
        return AUTHO_UNKNOWN;
    std::string ip, user, password;
    int port = 0;
    server->GetAddress(nullptr, &ip, &port, &user, &password);
    char conn[RPC_CONNECTION_MAX + 1];
    if (!MakeRpcConnectionString(conn, ip.c_str(), port, user.c_str(), password.c_str()))
        return AUTHO_UNKNOWN;
    // A call without a reply (no connection, or nothing within the
    // time-out) ends the probe: the gateway was not reached, whatever the
    // call would have said.
    auto unanswered = [server, pNoAnswer] { return ProbeUnanswered(server, RpcLastCallUnanswered(), pNoAnswer); };
    int result = RpcCheckLogin(conn, server->AbortFlag());
    if (result != AUTHO_ACCEPTED)
        return unanswered() ? AUTHO_NOT_REACHED : result;
    std::unique_ptr<RpcServerInfo> info;
    const int infoRc = RpcGetServerInfo(conn, info, server->AbortFlag());
    if (infoRc != 0 && unanswered())
        return AUTHO_NOT_REACHED;
    if (infoRc == 0) {
        server->SetHostName(info->hostName.c_str());
        server->SetFirmwareVersion(info->extra[1].c_str());
        server->SetModelName(info->extra[3].c_str());
    }
    return AUTHO_ACCEPTED;
}

int ProbeTavrin(CVideoServer* server, bool* pNoAnswer)
{
    if (pNoAnswer != nullptr)
        *pNoAnswer = false;
    if (server == nullptr)
        return AUTHO_UNKNOWN;
    std::string ip, user, password;
    int port = 0;
    server->GetAddress(nullptr, &ip, &port, &user, &password);
    // A request without a reply (no connection, or no status line within
    // the time-out) ends the probe: the next would wait as long again.
    auto unanswered = [server, pNoAnswer] {
        return ProbeUnanswered(server, CTavrinCgi::LastRequestUnanswered(), pNoAnswer);
    };
    std::string name, version, build;
    int channels = 0;
    if (!CTavrinCgi::GetInitInfo(ip.c_str(), port, user.c_str(), password.c_str(), &name, &version, &build,
                                 &channels, nullptr, server->AbortFlag())) {
        unanswered();
        return AUTHO_UNKNOWN;
    }
    std::string model;
    if (!CTavrinCgi::GetModelName(ip.c_str(), port, user.c_str(), password.c_str(), &model, server->AbortFlag()) &&
        unanswered())
        return AUTHO_UNKNOWN;
    // Called off midway: the model query had no answer of its own, and the
    // object keeps what was read before.
    if (server->IsAborted())
        return AUTHO_UNKNOWN;
    server->SetModelName(model.c_str());
    server->SetHostName(name.c_str());
    server->SetFirmwareVersion(version.c_str());
    if (channels != server->GetChannelCount())
        server->SetChannelCount(channels);
    int status = 0;
    if (CTavrinCgi::QueryAdminStatus(ip.c_str(), port, user.c_str(), password.c_str(), &status,
                                     server->AbortFlag()))
        return AUTHO_ACCEPTED;
    // Not reached is not refused.
    return unanswered() ? AUTHO_UNKNOWN : AUTHO_REFUSED;
}

int VerifyServerOnce(CVideoServer* server)
{
    if (server == nullptr)
        return AUTHO_UNKNOWN;
    int result = AUTHO_UNKNOWN;
    switch (server->GetServerType()) {
    case SERVER_KIND_UNKNOWN: {
        // Try the gateway, then the recorder; the report is 1 or 3. The kind
        // found before stays until this probe has an answer of its own: the
        // list may read it at any time, and a probe called off tells nothing.
        uint32_t found = 0;
        for (uint32_t kind : {SERVER_KIND_GATEWAY, SERVER_KIND_GATEWAY6, SERVER_KIND_RECORDER}) {
            if (server->IsAborted())
                break;
            if (kind == SERVER_KIND_RECORDER) {
                if (ProbeTavrin(server) == AUTHO_ACCEPTED) {
                    found = SERVER_KIND_RECORDER;
                    server->SetInputCount(0);
                    server->SetOutputCount(0);
                }
            } else if (ProbeCorvane(server) == AUTHO_ACCEPTED) {
                found = SERVER_KIND_GATEWAY;
                server->SetChannelCount(4);
                server->SetInputCount(4);
                server->SetOutputCount(4);
            }
            if (found != 0) {
                result = AUTHO_ACCEPTED;
                break;
            }
        }
        if (found != 0 || !server->IsAborted())
            server->SetProbedType(found);
        break;
    }
    case SERVER_KIND_GATEWAY:
    case SERVER_KIND_GATEWAY6:
        result = ProbeCorvane(server);
        break;
    case SERVER_KIND_RECORDER:
        result = ProbeTavrin(server);
        break;
    default:
        break;
    }
    return result;
}

void CVideoServer::VerificationThread(bool rearm)
{
    SetCurrentThreadName("verify");
    uint32_t refusedDelay = REPROBE_MS;
    for (;;) {
        int result = VerifyServerOnce(this);
        // No report once the owner has called the probe off.
        if (!IsAborted() && m_sink)
            m_sink(GetServerId(), result);
        if (!rearm)
            break;
        uint32_t w = Waitable::WaitAny({m_hStopEvent.get(), m_hRunEvent.get()}, INFINITE);
        if (w != WAIT_OBJECT_0 + 1)
            break;
        // A refused login is asked again less and less often, so that the
        // account is not locked out by a dialog left open.
        uint32_t delay = REPROBE_MS;
        if (result == AUTHO_REFUSED) {
            delay = refusedDelay;
            refusedDelay = std::min(refusedDelay * 2, REPROBE_REFUSED_MAX_MS);
        } else {
            refusedDelay = REPROBE_MS;
        }
        if (m_hStopEvent->Wait(delay) == WAIT_OBJECT_0)
            break;
    }
}

bool CVideoServer::StartVerification(VerificationSink sink, bool rearm)
{
    StopThreads();
    m_sink = std::move(sink);
    ClearAbort();
    m_hStopEvent = std::make_unique<Event>(false, false);
    m_hRunEvent = std::make_unique<Event>(false, true);
    m_verifyThread = std::thread([this, rearm] { VerificationThread(rearm); });
    return true;
}

void CVideoServer::RearmVerification()
{
    if (m_hRunEvent)
        m_hRunEvent->Set();
}

void CVideoServer::StopThreads()
{
    Abort();
    if (m_hStopEvent)
        m_hStopEvent->Set();
    if (m_verifyThread.joinable())
        m_verifyThread.join();
    m_hStopEvent.reset();
    m_hRunEvent.reset();
    StopPollers();
    // A PTZ command on another thread sees its abort flag within one wait
    // slice; the idle event is set when the last one has returned.
    SetAbortFlag(&m_bPtzAbort);
    m_hPtzIdleEvent->Wait();
    ClearAbortFlag(&m_bPtzAbort);
}
