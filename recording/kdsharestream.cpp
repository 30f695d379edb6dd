#include "recording/kdsharestream.h"

#include <fcntl.h>
#include <libsmbclient.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "platform/core/abortflag.h"
#include "platform/core/lock.h"
#include "platform/core/thread.h"
#include "platform/core/trace.h"
#include "platform/core/utf8.h"
#include "recording/kdutil.h"

namespace {

constexpr int SMB_TIMEOUT_MS = 10000;
// How often a file's call waiting for the share lock looks at its abort flag.
constexpr int SMB_LOCK_POLL_MS = 50;

std::atomic<uint16_t> g_sharePort{445};

// libsmbclient keeps state of its own across contexts (its stack of talloc
// frames among it) and has no thread support here: one call into it at a
// time in the whole process, whatever the context. Reads of several players
// from one recorder took turns on that recorder's location before; now
// every location and every helper takes turns.
//
// The library's own thread support does not help here (Samba 4.17):
// libsmbclient.h declares smbc_thread_posix(), but the library does not
// export it. Its thread table can still be set through libsamba-util's
// smb_thread_set_functions(), whose layout no installed header gives; with
// it, contexts on four threads no longer free each other's talloc frames
// ("Freed frame ..., expected ...", "Bad talloc magic value", heap
// corruption without it), but other state stays shared: opens fail, and
// logins fail with "convert_string_talloc: out of memory!". So the lock
// stays, and a connect that hangs (up to SMB_TIMEOUT_MS) holds every share
// call of the process meanwhile.
CTimedRecursiveLock& SmbLock()
{
    static CTimedRecursiveLock lock;
    return lock;
}

// The share lock for one call of a file. A call whose abort flag is set is
// not made: a stopped player's producer starts no new wait for a server
// that may have stopped answering (each would last SMB_TIMEOUT_MS, one
// after another), whether the lock is free or not. A thread that waits for
// the lock while another call holds it (a server that stopped answering
// holds it up to SMB_TIMEOUT_MS) gives up once its abort flag is set, so
// that only the call in progress runs on.
class SmbFileCall {
public:
    explicit SmbFileCall(const int* pAbort)
    {
        while (!AbortRequested(pAbort)) {
            if (!SmbLock().TryLockFor(std::chrono::milliseconds(SMB_LOCK_POLL_MS)))
                continue;
            // Set while the lock was waited for: the call is not made.
            if (AbortRequested(pAbort)) {
                SmbLock().unlock();
                return;
            }
            m_bOwns = true;
            return;
        }
    }
    ~SmbFileCall()
    {
        if (m_bOwns)
            SmbLock().unlock();
    }
    SmbFileCall(const SmbFileCall&) = delete;
    SmbFileCall& operator=(const SmbFileCall&) = delete;
    bool Owns() const { return m_bOwns; }

private:
    bool m_bOwns = false;
};

// A call that failed after about the whole time-out: the server stopped
// answering in the middle of it.
bool CallTimedOut(std::chrono::steady_clock::time_point t0, int err)
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    return err == ETIMEDOUT || ms >= SMB_TIMEOUT_MS * 9 / 10;
}

struct Login {
    std::string user;
    std::string password;
};

void AuthFn(SMBCCTX* ctx, const char*, const char*, char* wg, int wglen, char* un, int unlen, char* pw, int pwlen)
{
    const auto* login = static_cast<const Login*>(smbc_getOptionUserData(ctx));
    if (login == nullptr)
        return;
    snprintf(wg, static_cast<size_t>(wglen), "%s", "WORKGROUP");
    snprintf(un, static_cast<size_t>(unlen), "%s", login->user.c_str());
    snprintf(pw, static_cast<size_t>(pwlen), "%s", login->password.c_str());
}

// A context that logs in with the given login (kept alive by the caller).
SMBCCTX* NewContext(Login* login)
{
    SMBCCTX* ctx = smbc_new_context();
    if (ctx == nullptr)
        return nullptr;
    smbc_setOptionUserData(ctx, login);
    smbc_setFunctionAuthDataWithContext(ctx, AuthFn);
    smbc_setOptionNoAutoAnonymousLogin(ctx, true);
    smbc_setTimeout(ctx, SMB_TIMEOUT_MS);
    smbc_setPort(ctx, g_sharePort.load());
    smbc_setDebug(ctx, 0);
    if (smbc_init_context(ctx) == nullptr) {
        smbc_free_context(ctx, 1);
        return nullptr;
    }
    return ctx;
}

void FreeContext(SMBCCTX* ctx)
{
    if (ctx != nullptr)
        smbc_free_context(ctx, 1);
}

// Lists a share folder URL: 0 and the entries, or the errno.
int ListUrl(SMBCCTX* ctx, const std::string& url, std::vector<std::pair<std::string, unsigned>>* entries)
{
    SMBCFILE* dir = smbc_getFunctionOpendir(ctx)(ctx, url.c_str());
    if (dir == nullptr)
        return errno != 0 ? errno : EIO;
    while (struct smbc_dirent* e = smbc_getFunctionReaddir(ctx)(ctx, dir)) {
        if (entries != nullptr)
            entries->emplace_back(std::string(e->name, strnlen(e->name, e->namelen + 1)), e->smbc_type);
    }
    smbc_getFunctionClosedir(ctx)(ctx, dir);
    return 0;
}

// What the login of ctx may do in a share folder (the folder-access answers
// of the local TestFolderAccess): 3 when a marker file can be created there,
// 1 when the folder can only be listed, 0 otherwise. The marker is created
// exclusively and removed again at once; one left by an earlier run is
// removed first (a directory of that name is left alone).
int ShareFolderAccess(SMBCCTX* ctx, const std::string& unc)
{
    const std::string url = ShareToSmbUrl(unc);
    if (url.empty())
        return FOLDER_ACCESS_NONE;
    const std::string marker = url + (url.back() == '/' ? "" : "/") + FOLDER_ACCESS_MARKER;
    const auto open = smbc_getFunctionOpen(ctx);
    const auto unlink = smbc_getFunctionUnlink(ctx);
    const int flags = O_WRONLY | O_CREAT | O_EXCL;
    errno = 0;
    SMBCFILE* f = open(ctx, marker.c_str(), flags, 0600);
    if (f == nullptr && errno == EEXIST && unlink(ctx, marker.c_str()) == 0)
        f = open(ctx, marker.c_str(), flags, 0600);
    if (f != nullptr) {
        smbc_getFunctionClose(ctx)(ctx, f);
        if (unlink(ctx, marker.c_str()) != 0)
            TraceF("ShareFolderAccess(%s): the marker could not be removed (errno %d)", unc.c_str(), errno);
        return FOLDER_ACCESS_WRITE;
    }
    return ListUrl(ctx, url, nullptr) == 0 ? FOLDER_ACCESS_LIST : FOLDER_ACCESS_NONE;
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string StripSlashes(const char* p)
{
    std::string s = p != nullptr ? p : "";
    while (!s.empty() && (s[0] == '\\' || s[0] == '/'))
        s.erase(0, 1);
    return s;
}

std::string UncName(const std::string& server, const std::string& share)
{
    return share.empty() ? "\\\\" + server : "\\\\" + server + "\\" + share;
}

// The process's own share connections: UNC name as given -> login.
std::mutex g_connLock;
std::map<std::string, std::pair<std::string, Login>>& Connections()
{
    static std::map<std::string, std::pair<std::string, Login>> table;
    return table;
}

KDTime KDTimeFromUnix(time_t t) { return static_cast<KDTime>(t) * 1000; }

}  // namespace

int WNetErrorFromErrno(int err)
{
    switch (err) {
    case 0: return WN_NO_ERROR;
    case EPERM: return WN_LOGON_FAILURE;
    case EACCES: return WN_ACCESS_DENIED;
    case ENOENT:
    case ENODEV:
    case ENOTDIR: return WN_BAD_NET_NAME;
    default: return WN_BAD_NETPATH;
    }
}

void SetSharePort(uint16_t port) { g_sharePort = port != 0 ? port : 445; }
uint16_t GetSharePort() { return g_sharePort.load(); }

std::string ShareToSmbUrl(const std::string& path)
{
    if (path.rfind("smb://", 0) == 0)
        return path;
    if (path.size() < 3 || path[0] != '\\' || path[1] != '\\')
        return std::string();
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "smb://";
    for (size_t i = 2; i < path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (c == '\\' || c == '/')
            out.push_back('/');
        else if (isalnum(c) || strchr("-_.~", c) != nullptr || c >= 0x80)
            out.push_back(static_cast<char>(c));
        else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string SmbUrlToShare(const std::string& url, uint16_t* pPort)
{
    if (url.rfind("smb://", 0) != 0)
        return std::string();
    std::string rest = url.substr(6);
    const size_t slash = rest.find('/');
    std::string host = rest.substr(0, slash);
    std::string path = slash == std::string::npos ? std::string() : rest.substr(slash);
    const size_t colon = host.find(':');
    if (colon != std::string::npos) {
        if (pPort != nullptr)
            *pPort = static_cast<uint16_t>(atoi(host.c_str() + colon + 1));
        host.erase(colon);
    }
    // Percent escapes of the URL become the characters they stand for.
    std::string decoded;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size() && isxdigit(static_cast<unsigned char>(path[i + 1])) &&
            isxdigit(static_cast<unsigned char>(path[i + 2]))) {
            decoded.push_back(static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            decoded.push_back(path[i] == '/' ? '\\' : path[i]);
        }
    }
    while (!decoded.empty() && decoded.back() == '\\')
        decoded.pop_back();
    return "\\\\" + host + decoded;
}

int ConnectShare(const char* pszServer, const char* pszShare, const char* pszUser, const char* pszPassword,
                 int* pAccess)
{
    if (pAccess != nullptr)
        *pAccess = 0;
    const std::string server = StripSlashes(pszServer);
    const std::string share = pszShare != nullptr ? pszShare : "";
    const std::string unc = UncName(server, share);
    Login login{pszUser != nullptr ? pszUser : "", pszPassword != nullptr ? pszPassword : ""};
    int result = WN_NO_ERROR;
    {
        std::lock_guard<CTimedRecursiveLock> smb(SmbLock());
        SMBCCTX* ctx = NewContext(&login);
        if (ctx == nullptr)
            return WN_BAD_NETPATH;
        const int err = ListUrl(ctx, ShareToSmbUrl(unc), nullptr);
        result = WNetErrorFromErrno(err);
        if (err == EACCES && !share.empty()) {
            // libsmbclient says EACCES for a refused login and for a share
            // the user may not enter alike: when the server itself refuses
            // the same login, the login is wrong.
            const int serverErr = ListUrl(ctx, "smb://" + server, nullptr);
            if (serverErr == EACCES || serverErr == EPERM)
                result = WN_LOGON_FAILURE;
        }
        // The access answer is asked whatever the connect gave.
        if (pAccess != nullptr)
            *pAccess = ShareFolderAccess(ctx, unc);
        FreeContext(ctx);
    }
    if (result == WN_NO_ERROR) {
        std::lock_guard<std::mutex> lock(g_connLock);
        Connections()[Lower(unc)] = {unc, login};
    }
    TraceF("ConnectShare(%s) = %d", unc.c_str(), result);
    return result;
}

bool DisconnectShare(const char* pszServer, const char* pszShare)
{
    if (pszShare == nullptr)
        return DisconnectAllShares(pszServer);
    const std::string unc = UncName(StripSlashes(pszServer), pszShare);
    std::lock_guard<std::mutex> lock(g_connLock);
    return Connections().erase(Lower(unc)) > 0;
}

bool DisconnectAllShares(const char* pszServer)
{
    const std::string prefix = Lower(pszServer != nullptr ? "\\\\" + StripSlashes(pszServer) + "\\" : "\\\\");
    std::lock_guard<std::mutex> lock(g_connLock);
    bool any = false;
    for (auto it = Connections().begin(); it != Connections().end();) {
        if (it->first.rfind(prefix, 0) == 0 || (pszServer != nullptr && it->first + "\\" == prefix)) {
            it = Connections().erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    return any;
}

int EnumerateConnectedShares(std::string& list, uint32_t& count, uint32_t)
{
    list.clear();
    count = 0;
    std::lock_guard<std::mutex> lock(g_connLock);
    for (const auto& c : Connections()) {
        list += c.second.first + "\n";
        ++count;
    }
    return WN_NO_ERROR;
}

int EnumerateShareFolders(const char* pszServer, std::string& list, int& count)
{
    list.clear();
    count = 0;
    const std::string server = StripSlashes(pszServer);
    // The login of a connection to this server, if any.
    Login login;
    {
        std::lock_guard<std::mutex> lock(g_connLock);
        for (const auto& c : Connections())
            if (c.first.rfind(Lower("\\\\" + server + "\\"), 0) == 0)
                login = c.second.second;
    }
    std::vector<std::pair<std::string, unsigned>> entries;
    int err = 0;
    {
        std::lock_guard<CTimedRecursiveLock> smb(SmbLock());
        SMBCCTX* ctx = NewContext(&login);
        if (ctx == nullptr)
            return WN_BAD_NETPATH;
        err = ListUrl(ctx, "smb://" + server, &entries);
        FreeContext(ctx);
    }
    for (const auto& e : entries) {
        if (e.second != SMBC_FILE_SHARE)
            continue;
        list += e.first + "\n";
        ++count;
    }
    return WNetErrorFromErrno(err);
}

bool IsShareConnected(const char* pszServer, const char* pszShare)
{
    const std::string server = StripSlashes(pszServer);
    std::lock_guard<std::mutex> lock(g_connLock);
    if (pszShare != nullptr)
        return Connections().count(Lower(UncName(server, pszShare))) != 0;
    const std::string prefix = Lower("\\\\" + server + "\\");
    for (const auto& c : Connections())
        if (c.first.rfind(prefix, 0) == 0)
            return true;
    return false;
}

int TestShareAccess(const char* pszServer, const char* pszShare)
{
    const std::string server = StripSlashes(pszServer);
    const std::string unc = UncName(server, pszShare != nullptr ? pszShare : "");
    // The login of that connection, else of another one to the server.
    Login login;
    {
        std::lock_guard<std::mutex> lock(g_connLock);
        auto it = Connections().find(Lower(unc));
        if (it == Connections().end()) {
            const std::string prefix = Lower("\\\\" + server + "\\");
            it = std::find_if(Connections().begin(), Connections().end(),
                              [&](const auto& c) { return c.first.rfind(prefix, 0) == 0; });
        }
        if (it != Connections().end())
            login = it->second.second;
    }
    std::lock_guard<CTimedRecursiveLock> smb(SmbLock());
    SMBCCTX* ctx = NewContext(&login);
    if (ctx == nullptr)
        return FOLDER_ACCESS_NONE;
    const int access = ShareFolderAccess(ctx, unc);
    FreeContext(ctx);
    return access;
}

int OpenShare(const char* pszServer, const char* pszShare, const char* pszUser, const char* pszPassword)
{
    int access = 0;
    ConnectShare(pszServer, pszShare, pszUser, pszPassword, &access);
    if (IsShareConnected(pszServer, pszShare)) {
        if (TestShareAccess(pszServer, pszShare) == FOLDER_ACCESS_WRITE)
            return WN_NO_ERROR;
        DisconnectShare(pszServer, pszShare);
    }
    // Connected afresh. A login that conflicts with another connection to the
    // server does not arise here: each connection has a context of its own.
    const int result = ConnectShare(pszServer, pszShare, pszUser, pszPassword, &access);
    if (result != WN_NO_ERROR)
        return result;
    if (access == FOLDER_ACCESS_WRITE)
        return WN_NO_ERROR;
    return access == FOLDER_ACCESS_LIST ? WN_NO_SUCH_PRIVILEGE : WN_ACCESS_DENIED;
}

// ---------------------------------------------------------------------------
// CKDShareStream

namespace {
// The login of a location's context lives beside it.
std::mutex g_loginLock;
std::map<const CKDShareStream*, std::unique_ptr<Login>>& Logins()
{
    static std::map<const CKDShareStream*, std::unique_ptr<Login>> logins;
    return logins;
}

std::atomic<CKDShareStream::Handle> g_nextHandle{1};
std::atomic<int> g_retiredCount{0};

struct ContextToFree {
    SMBCCTX* ctx;
    std::unique_ptr<Login> login;
};

// The freeing thread's run: told to end by JoinRetiredThreads.
struct FreerRun {
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
};

// Frees the contexts handed over, one at a time under the share lock, on a
// thread that runs while there are any. A context whose server stopped
// answering takes its whole time-out to free (the disconnect waits for an
// answer): that wait is the freeing thread's alone.
class ContextFreer {
public:
    void Add(SMBCCTX* ctx, std::unique_ptr<Login> login)
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_bKeep) {
            Kept().push_back({ctx, std::move(login)});
            return;
        }
        m_queue.push_back({ctx, std::move(login)});
        if (m_run)
            return;
        auto run = std::make_shared<FreerRun>();
        m_run = run;
        std::thread t([this, run] {
            SetCurrentThreadName("share free");
            Run(*run);
            run->ended = true;
        });
        RetireThread(std::move(t), [run] { return run->ended.load(); }, [run] { run->stop = true; });
    }
    int Count()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return static_cast<int>(m_queue.size()) + m_nFreeing;
    }
    void KeepToTheEnd()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_bKeep = true;
        if (m_run)
            m_run->stop = true;
    }

private:
    void Run(FreerRun& run)
    {
        for (;;) {
            ContextToFree next;
            {
                std::lock_guard<std::mutex> g(m_lock);
                if (m_queue.empty() || run.stop) {
                    // Left to the process's end: kept where the leak check
                    // still finds them.
                    for (ContextToFree& c : m_queue)
                        Kept().push_back(std::move(c));
                    m_queue.clear();
                    m_run.reset();
                    return;
                }
                next = std::move(m_queue.front());
                m_queue.pop_front();
                ++m_nFreeing;
            }
            Free(run, next);
            std::lock_guard<std::mutex> g(m_lock);
            --m_nFreeing;
        }
    }
    // Under the share lock: no call is inside the context. A wait for the
    // lock (another call may hold it up to its time-out) gives up at the
    // program's end.
    void Free(FreerRun& run, ContextToFree& c)
    {
        while (!SmbLock().TryLockFor(std::chrono::milliseconds(SMB_LOCK_POLL_MS))) {
            if (run.stop) {
                std::lock_guard<std::mutex> g(m_lock);
                Kept().push_back(std::move(c));
                return;
            }
        }
        const auto t0 = std::chrono::steady_clock::now();
        FreeContext(c.ctx);
        SmbLock().unlock();
        TraceF("a share context was freed in %lld ms",
               static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - t0)
                                          .count()));
        c.login.reset();
    }
    static std::vector<ContextToFree>& Kept()
    {
        static auto* kept = new std::vector<ContextToFree>();
        return *kept;
    }

    std::mutex m_lock;
    std::deque<ContextToFree> m_queue;
    int m_nFreeing = 0;
    bool m_bKeep = false;
    std::shared_ptr<FreerRun> m_run;
};

ContextFreer& Freer()
{
    // Never destroyed: its thread may still run while statics go.
    static auto* freer = new ContextFreer();
    return *freer;
}
}  // namespace

CKDShareStream::CKDShareStream(const char* pszShare, const char* pszHost, const char* pszUser,
                               const char* pszPassword)
    : CKDShareStreamBase(pszShare, StripSlashes(pszHost).c_str(), pszUser, pszPassword, 0)
{
}

CKDShareStream::~CKDShareStream()
{
    DeleteFiles();
    Disconnect();
    // No call of this location runs any more; the context goes to the
    // freeing thread, the window's thread does not wait for its server.
    ReleaseContext();
    std::lock_guard<std::mutex> l2(g_loginLock);
    Logins().erase(this);
}

SMBCCTX* CKDShareStream::Context()
{
    if (m_pContext == nullptr) {
        Login* login;
        {
            std::lock_guard<std::mutex> l2(g_loginLock);
            auto& slot = Logins()[this];
            slot = std::make_unique<Login>(Login{m_strUser, m_strPassword});
            login = slot.get();
        }
        m_pContext = NewContext(login);
    }
    return m_pContext;
}

void CKDShareStream::ReleaseContext()
{
    m_openHandles.clear();
    {
        // Closed by the context's free.
        std::lock_guard<std::mutex> g(m_csCloseLater);
        m_closeLater.clear();
    }
    if (m_pContext == nullptr)
        return;
    std::unique_ptr<Login> login;
    {
        std::lock_guard<std::mutex> l2(g_loginLock);
        auto it = Logins().find(this);
        if (it != Logins().end()) {
            login = std::move(it->second);
            Logins().erase(it);
        }
    }
    Freer().Add(m_pContext, std::move(login));
    m_pContext = nullptr;
}

void CKDShareStream::AfterCall(std::chrono::steady_clock::time_point t0, bool bFailed)
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    if (ms > 500)
        TraceF("CKDShareStream(%s): a call took %lld ms (%s)", GetHost(), static_cast<long long>(ms),
               bFailed ? "failed" : "ok");
    // Everything else on this context would wait the time-out again: the
    // next open makes a new one.
    if (bFailed && CallTimedOut(t0, errno)) {
        TraceF("CKDShareStream(%s): a context is retired", GetHost());
        ++g_retiredCount;
        ReleaseContext();
    }
}

SMBCFILE* CKDShareStream::Live(Handle h) const
{
    if (m_pContext == nullptr)
        return nullptr;
    const auto it = m_openHandles.find(h);
    return it != m_openHandles.end() ? it->second : nullptr;
}

int CKDShareStream::GetRetiredContextCount() { return g_retiredCount.load(); }

int CKDShareStream::GetContextsToFree() { return Freer().Count(); }

void CKDShareStream::KeepContextsToTheEnd() { Freer().KeepToTheEnd(); }

bool CKDShareStream::Connect()
{
    m_nLastError = ConnectShare(GetHost(), GetPath(), GetUser(), GetPassword(), nullptr);
    return m_nLastError == WN_NO_ERROR;
}

bool CKDShareStream::Disconnect() { return DisconnectShare(GetHost(), GetPath()); }

std::string CKDShareStream::FullPath(const char* pszFolder) const
{
    std::string folder = pszFolder != nullptr ? pszFolder : "";
    if (folder.rfind("\\\\", 0) != 0)
        folder = "\\\\" + m_strHost + folder;
    return folder;
}

int CKDShareStream::Walk(const std::string& folder, EnumFolderCallback folderCb, EnumFolderCallback fileCb,
                         void* pUser, intptr_t nUser, int* pAbort, bool bUntilFirst)
{
    if (AbortRequested(pAbort))
        return 0;
    std::vector<std::pair<std::string, unsigned>> entries;
    {
        // A walk that is called off does not wait for another call.
        SmbFileCall call(pAbort);
        if (!call.Owns())
            return 0;
        SMBCCTX* ctx = Context();
        if (ctx == nullptr || ListUrl(ctx, ShareToSmbUrl(folder), &entries) != 0)
            return 0;
    }
    int count = 0;
    for (const auto& e : entries) {
        if (AbortRequested(pAbort))
            break;
        if (e.first == "." || e.first == ".." || e.first.empty())
            continue;
        const std::string full = folder + "\\" + RepairUtf8(e.first);
        if (e.second == SMBC_DIR) {
            if (folderCb == nullptr || folderCb(full.c_str(), pUser, nUser))
                count += Walk(full, folderCb, fileCb, pUser, nUser, pAbort, bUntilFirst);
        } else if (e.second == SMBC_FILE) {
            if (fileCb != nullptr && fileCb(full.c_str(), pUser, nUser))
                ++count;
        }
        if (bUntilFirst && count != 0)
            return 1;
    }
    return count;
}

int CKDShareStream::IsFolderExistRecordingFile(const char* pszFolder, EnumFolderCallback folderCb,
                                               EnumFolderCallback fileCb, void* pUser, intptr_t nUser, int* pAbort)
{
    return Walk(FullPath(pszFolder), folderCb, fileCb, pUser, nUser, pAbort, true);
}

int CKDShareStream::Enumerate(const char* pszFolder, EnumFolderCallback folderCb, EnumFolderCallback fileCb,
                              void* pUser, intptr_t nUser, int* pAbort)
{
    return Walk(FullPath(pszFolder), folderCb, fileCb, pUser, nUser, pAbort, false);
}

CKDShareStream::Handle CKDShareStream::OpenFile(const char* pszSharePath, int* pError, const int* pAbort)
{
    SmbFileCall call(pAbort);
    if (!call.Owns())
        return 0;
    // Handles a stopped reader left open on this context first.
    CloseLeftHandles();
    SMBCCTX* ctx = Context();
    if (ctx == nullptr)
        return 0;
    errno = 0;
    const auto t0 = std::chrono::steady_clock::now();
    SMBCFILE* f = smbc_getFunctionOpen(ctx)(ctx, ShareToSmbUrl(FullPath(pszSharePath)).c_str(), O_RDONLY, 0);
    if (f == nullptr && pError != nullptr)
        *pError = WNetErrorFromErrno(errno);
    Handle h = 0;
    if (f != nullptr) {
        h = g_nextHandle++;
        m_openHandles[h] = f;
    }
    AfterCall(t0, f == nullptr);
    return h;
}

int CKDShareStream::ReadFile(Handle h, void* pBuffer, uint32_t nBytes, const int* pAbort)
{
    SmbFileCall call(pAbort);
    SMBCFILE* f = call.Owns() ? Live(h) : nullptr;
    if (f == nullptr)
        return -1;
    const auto t0 = std::chrono::steady_clock::now();
    const int n = static_cast<int>(smbc_getFunctionRead(m_pContext)(m_pContext, f, pBuffer, nBytes));
    AfterCall(t0, n < 0);
    return n;
}

int64_t CKDShareStream::SeekFile(Handle h, int64_t llOffset, int nWhence, const int* pAbort)
{
    SmbFileCall call(pAbort);
    SMBCFILE* f = call.Owns() ? Live(h) : nullptr;
    if (f == nullptr)
        return -1;
    const auto t0 = std::chrono::steady_clock::now();
    const int64_t pos = smbc_getFunctionLseek(m_pContext)(m_pContext, f, llOffset, nWhence);
    AfterCall(t0, pos < 0);
    return pos;
}

bool CKDShareStream::StatFile(Handle h, int64_t* pllSize, KDTime* pllTime, const int* pAbort)
{
    SmbFileCall call(pAbort);
    struct stat st {};
    SMBCFILE* f = call.Owns() ? Live(h) : nullptr;
    if (f == nullptr)
        return false;
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = smbc_getFunctionFstat(m_pContext)(m_pContext, f, &st) == 0;
    AfterCall(t0, !ok);
    if (!ok)
        return false;
    if (pllSize != nullptr)
        *pllSize = st.st_size;
    if (pllTime != nullptr)
        *pllTime = KDTimeFromUnix(st.st_mtime);
    return true;
}

bool CKDShareStream::StatPath(const char* pszSharePath, int64_t* pllSize, KDTime* pllTime, const int* pAbort)
{
    SmbFileCall call(pAbort);
    if (!call.Owns())
        return false;
    SMBCCTX* ctx = Context();
    struct stat st {};
    if (ctx == nullptr)
        return false;
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = smbc_getFunctionStat(ctx)(ctx, ShareToSmbUrl(FullPath(pszSharePath)).c_str(), &st) == 0;
    AfterCall(t0, !ok);
    if (!ok)
        return false;
    if (pllSize != nullptr)
        *pllSize = st.st_size;
    if (pllTime != nullptr)
        *pllTime = KDTimeFromUnix(st.st_mtime);
    return true;
}

void CKDShareStream::CloseFile(Handle h, const int* pAbort)
{
    SmbFileCall call(pAbort);
    if (!call.Owns()) {
        // A stopped reader starts no call (its server may have stopped
        // answering): the handle is closed by the location's next open, or
        // goes with its context. (The table is taken without the lock: only
        // the thread that reads the file closes it, and the table is also
        // touched under the lock by that thread alone.)
        const auto it = m_openHandles.find(h);
        if (it != m_openHandles.end()) {
            std::lock_guard<std::mutex> g(m_csCloseLater);
            m_closeLater.push_back(it->second);
            m_openHandles.erase(it);
        }
        return;
    }
    SMBCFILE* f = Live(h);
    if (f == nullptr)
        return;  // opened on a context retired since: nothing to close
    m_openHandles.erase(h);
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = smbc_getFunctionClose(m_pContext)(m_pContext, f) == 0;
    AfterCall(t0, !ok);
}

void CKDShareStream::CloseLeftHandles()
{
    std::vector<SMBCFILE*> left;
    {
        std::lock_guard<std::mutex> g(m_csCloseLater);
        left.swap(m_closeLater);
    }
    for (SMBCFILE* f : left) {
        if (m_pContext == nullptr)
            return;  // retired by a close that timed out: the rest went with it
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = smbc_getFunctionClose(m_pContext)(m_pContext, f) == 0;
        AfterCall(t0, !ok);
    }
}

// ---------------------------------------------------------------------------
// CKDShareFile

CKDShareFile::CKDShareFile(const char* pszName, CKDShareStream* pOwner) : CKDFile(pszName), m_pOwner(pOwner)
{
    if (pOwner != nullptr)
        pOwner->AddFile(this);
}

CKDShareFile::~CKDShareFile()
{
    Close();
    if (m_pOwner != nullptr)
        m_pOwner->RemoveFile(this);
}

int CKDShareFile::Open()
{
    if (m_hFile != 0)
        return KD_OK;
    if (m_pOwner == nullptr || m_szFileName.empty() || IsAborted())
        return KDERR_CANNOT_OPEN;
    int err = 0;
    m_hFile = m_pOwner->OpenFile(GetName(), &err, AbortFlagOfReads());
    if (m_hFile == 0)
        return KDERR_CANNOT_OPEN;
    m_llPosition = 0;
    return KD_OK;
}

int64_t CKDShareFile::Seek64(int64_t llOffset, int nOrigin)
{
    if (m_hFile == 0 || m_pOwner == nullptr) {
        SetKDFileLastError(EBADF);
        return -1;
    }
    int64_t target = llOffset;
    if (nOrigin == KDFILE_CURRENT)
        target = m_llPosition + llOffset;
    else if (nOrigin == KDFILE_END)
        target = GetSize() + llOffset;
    else if (nOrigin != KDFILE_BEGIN)
        target = -1;
    if (target < 0) {
        SetKDFileLastError(EINVAL);
        return -1;
    }
    const int64_t pos = m_pOwner->SeekFile(m_hFile, target, SEEK_SET, AbortFlagOfReads());
    if (pos < 0) {
        SetKDFileLastError(errno != 0 ? errno : EIO);
        return -1;
    }
    m_llPosition = pos;
    SetKDFileLastError(0);
    return pos;
}

int CKDShareFile::Close()
{
    if (m_hFile == 0)
        return KDERR_NOT_OPEN;
    if (m_pOwner != nullptr)
        m_pOwner->CloseFile(m_hFile, AbortFlagOfReads());
    m_hFile = 0;
    return KD_OK;
}

int64_t CKDShareFile::GetSize()
{
    if (m_pOwner != nullptr) {
        int64_t size = 0;
        KDTime time = 0;
        if (m_hFile != 0 ? m_pOwner->StatFile(m_hFile, &size, &time, AbortFlagOfReads())
                              : m_pOwner->StatPath(GetName(), &size, &time, AbortFlagOfReads())) {
            m_llSize = size;
            m_llLastWriteTime = time;
        }
    }
    return m_llSize;
}

KDTime CKDShareFile::GetLastWriteTime()
{
    if (m_llLastWriteTime == 0)
        GetSize();
    return m_llLastWriteTime;
}

bool CKDShareFile::Read(void* pBuffer, uint32_t nBytes, uint32_t* pnRead)
{
    if (pnRead != nullptr)
        *pnRead = 0;
    if (m_hFile == 0 || m_pOwner == nullptr || pBuffer == nullptr)
        return false;
    uint32_t got = 0;
    while (got < nBytes) {
        const int n = m_pOwner->ReadFile(m_hFile, static_cast<char*>(pBuffer) + got, nBytes - got, AbortFlagOfReads());
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<uint32_t>(n);
    }
    m_llPosition += got;
    if (pnRead != nullptr)
        *pnRead = got;
    return true;
}

int CKDShareFile::DetachStream()
{
    if (m_hFile != 0 && m_pOwner != nullptr)
        m_pOwner->CloseFile(m_hFile, AbortFlagOfReads());
    m_hFile = 0;
    m_pOwner = nullptr;
    return 1;
}
