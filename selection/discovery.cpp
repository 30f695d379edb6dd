/*
 * Loads discovery plug-ins from a checked folder and runs searches with them. LoadPlugins opens
 * every accepted "find_*.so" once. Start calls each plug-in's Initialize and starts ThreadProc.
 * ThreadProc registers the static callback with this search's token, lets each plug-in browse,
 * waits, then unregisters and posts the end message. Callbacks on plug-in threads are validated,
 * resolved through g_live under g_liveLock, and queued by OnRecord, which posts a record message;
 * the owner drains the queue with PeekOldest and RemoveOldest. Stop, and the destructor before
 * dlclose, join the thread and uninitialize the plug-ins.
 */
#include "selection/discovery.h"

#include <QCoreApplication>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>

#include "platform/core/thread.h"
#include "platform/core/trace.h"
#include "platform/core/utf8.h"
#include "platform/ui/msgtarget.h"
#include "selection/serveraddress.h"

namespace {

// Longest accepted text of a record, in bytes.
constexpr size_t kMaxText = 255;

std::mutex g_folderLock;
std::string g_pluginFolder;

// The searches alive, by the token the plug-ins get as context: a plug-in
// that calls back late (after the callback was taken back, or after the
// search is gone) finds no search and is ignored.
std::mutex g_liveLock;
std::map<uintptr_t, CDiscovery*> g_live;
uintptr_t g_nextToken = 1;

// A null text passes only where emptiness is allowed. Bytes 0x80 and above are allowed, because
// multibyte UTF-8 needs them; C0 controls and DEL are refused.
bool AcceptableText(const char* text, bool mayBeEmpty)
{
    if (text == nullptr)
        return mayBeEmpty;
    const std::string_view t(text);
    if ((t.empty() && !mayBeEmpty) || t.size() > kMaxText || !IsValidUtf8(t))
        return false;
    return std::none_of(t.begin(), t.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// Owned by root or by us, and writable by nobody else.
bool SafeToLoad(const struct stat& st)
{
    // Applied to the folder and to each file, so group or world write permission refuses either
    // one.
    return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

void SetDiscoveryPluginFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> g(g_folderLock);
    g_pluginFolder = folder;
}

// The lock is released before asking Qt, so an unset folder never holds g_folderLock during that
// call.
std::string GetDiscoveryPluginFolder()
{
    {
        std::lock_guard<std::mutex> g(g_folderLock);
        if (!g_pluginFolder.empty())
            return g_pluginFolder;
    }
    return QCoreApplication::applicationDirPath().toStdString();
}

// The address is the one text that may not be empty. out may be null to use the call as a check
// only.
bool MakeDiscoveryRecord(const char* name, const char* ip, const char* version, const char* type, const char* mac,
                         DISCOVERY_RECORD* out)
{
    if (!AcceptableText(name, true) || !AcceptableText(ip, false) || !AcceptableText(version, true) ||
        !AcceptableText(type, true) || !AcceptableText(mac, true)) {
        TraceF("discovery: a record with an unacceptable text was dropped\n");
        return false;
    }
    DISCOVERY_RECORD r;
    r.m_strName = name != nullptr ? name : "";
    r.m_strIP = ip;
    r.m_strVersion = version != nullptr ? version : "";
    r.m_strType = type != nullptr ? type : "";
    r.m_strMAC = mac != nullptr ? mac : "";
    // Fills m_strHost and m_nPort; a failure drops the whole record.
    if (!SplitServerAddress(r.m_strIP, &r.m_strHost, &r.m_nPort)) {
        TraceF("discovery: a record with an unusable address was dropped\n");
        return false;
    }
    if (out != nullptr)
        *out = std::move(r);
    return true;
}

// Tokens come from a counter and are never reused, so a late callback carrying an old token cannot
// reach a newer search.
CDiscovery::CDiscovery(HWND hOwner, UINT nRecordMsg, UINT nEndMsg)
    : m_hOwner(hOwner), m_nRecordMsg(nRecordMsg), m_nEndMsg(nEndMsg)
{
    std::lock_guard<std::mutex> g(g_liveLock);
    m_token = g_nextToken++;
    g_live[m_token] = this;
}

// Stop comes first, so the thread is joined and the plug-ins uninitialized while their modules are
// still loaded. Erasing the token under the lock makes later callbacks find nothing.
CDiscovery::~CDiscovery()
{
    Stop();
    {
        std::lock_guard<std::mutex> g(g_liveLock);
        g_live.erase(m_token);
    }
    for (DISCOVERY_PLUGIN& p : m_plugins)
        if (p.hModule != nullptr)
            ::dlclose(p.hModule);
}

// m_bLoaded is set before any check, so a missing or refused folder is not tried again by later
// calls.
int CDiscovery::LoadPlugins()
{
    if (m_bLoaded)
        return int(m_plugins.size());
    m_bLoaded = true;
    const std::string folder = GetDiscoveryPluginFolder();
    char real[PATH_MAX];
    struct stat st {};
    // Relative paths are refused; realpath resolves links so the checks apply to the directory
    // actually opened.
    if (folder.empty() || folder[0] != '/' || ::realpath(folder.c_str(), real) == nullptr ||
        ::stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) {
        TraceF("discovery: no plug-in folder\n");
        return 0;
    }
    if (!SafeToLoad(st)) {
        TraceF("discovery: the plug-in folder may be written by others; no plug-in is loaded\n");
        return 0;
    }
    DIR* d = ::opendir(real);
    if (d == nullptr)
        return 0;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // "find_" (5) plus ".so" (3) is 8 bytes, so size > 8 requires at least one character
        // between them.
        if (name.rfind("find_", 0) == 0 && name.size() > 8 && name.compare(name.size() - 3, 3, ".so") == 0)
            names.push_back(name);
    }
    ::closedir(d);
    // Sorting fixes the load order, and so the index each plug-in receives in SetBrowseCallback.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = std::string(real) + "/" + name;
        struct stat fs {};
        // The file itself (a link is not followed), owned and written as the folder.
        if (::lstat(path.c_str(), &fs) != 0 || !S_ISREG(fs.st_mode) || !SafeToLoad(fs)) {
            TraceF("discovery: %s is refused (not a plain file of ours or root's, or writable by others)\n",
                   name.c_str());
            continue;
        }
        // RTLD_NOW makes unresolved symbols fail here instead of on a later call; RTLD_LOCAL keeps
        // the plug-in's symbols out of the global namespace.
        void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) {
            TraceF("discovery: %s does not load\n", name.c_str());
            continue;
        }
        DISCOVERY_PLUGIN p;
        p.hModule = h;
        p.strPath = path;
        p.pfnBrowseServer = reinterpret_cast<DiscoveryBrowseServerFn>(::dlsym(h, "BrowseServer"));
        p.pfnSetBrowseCallback = reinterpret_cast<DiscoverySetBrowseCallbackFn>(::dlsym(h, "SetBrowseCallback"));
        p.pfnConfigServer = ::dlsym(h, "ConfigServer");
        p.pfnGetServerDetail = ::dlsym(h, "GetServerDetail");
        p.pfnLaunchServer = ::dlsym(h, "LaunchServer");
        m_plugins.push_back(p);
    }
    return int(m_plugins.size());
}

// A search still browsing is refused. A finished thread that is still joinable is joined before a
// new one is started.
bool CDiscovery::Start()
{
    if (m_thread.joinable() && m_bBrowsing.load())
        return false;
    JoinThread();
    for (DISCOVERY_PLUGIN& p : m_plugins)
        if (auto fn = reinterpret_cast<DiscoveryInitializeFn>(::dlsym(p.hModule, "Initialize")))
            fn();
    m_bInitialized = true;
    // The stop event is reset before the thread starts, or a previous Stop would end the new
    // search at once.
    m_stop.Reset();
    m_bBrowsing = true;
    m_thread = std::thread([this] { ThreadProc(); });
    return true;
}

void CDiscovery::ThreadProc()
{
    SetCurrentThreadName("discovery");
    for (size_t i = 0; i < m_plugins.size(); ++i) {
        const DISCOVERY_PLUGIN& p = m_plugins[i];
        if (p.pfnSetBrowseCallback == nullptr || p.pfnBrowseServer == nullptr)
            continue;
        // i identifies the plug-in, and the token is the context that BrowseCallback resolves
        // through g_live.
        p.pfnSetBrowseCallback(&CDiscovery::BrowseCallback, uint32_t(i), reinterpret_cast<void*>(m_token));
        p.pfnBrowseServer();
        // A signalled stop ends the loop; a timeout after m_dwPerPluginMs moves on to the next
        // plug-in.
        if (m_stop.Wait(m_dwPerPluginMs) == WAIT_OBJECT_0)
            break;
    }
    if (!m_stop.IsSet())
        m_stop.Wait(m_dwFinalMs);
    // Cleared before unregistering, so records arriving in between are dropped by BrowseCallback's
    // check.
    m_bBrowsing = false;
    // Unregisters every plug-in that has SetBrowseCallback, including those skipped for lacking
    // BrowseServer.
    for (size_t i = 0; i < m_plugins.size(); ++i)
        if (m_plugins[i].pfnSetBrowseCallback != nullptr)
            m_plugins[i].pfnSetBrowseCallback(nullptr, uint32_t(i), nullptr);
    ::PostMessage(m_hOwner, m_nEndMsg, 0, 0);
}

void CDiscovery::JoinThread()
{
    if (m_thread.joinable())
        m_thread.join();
}

// Order matters: signal, join, clear the queue, then uninitialize, so no thread is still browsing
// when Uninitialize runs. The end message is still posted by the thread.
void CDiscovery::Stop()
{
    m_stop.Set();
    JoinThread();
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_queue.clear();
    }
    // Each plug-in ends what it started before it is unloaded.
    if (m_bInitialized)
        Uninitialize();
}

void CDiscovery::Uninitialize()
{
    m_bInitialized = false;
    for (DISCOVERY_PLUGIN& p : m_plugins)
        if (auto fn = reinterpret_cast<DiscoveryUninitializeFn>(::dlsym(p.hModule, "Uninitialize")))
            fn();
}

// The texts are checked before taking the lock. The lookup and OnRecord run under g_liveLock, so
// the destructor's erase waits until any record in flight is queued.
void CDiscovery::BrowseCallback(const char* name, const char* ip, const char* version, const char* type,
                                const char* mac, uint32_t, void* context)
{
    DISCOVERY_RECORD r;
    if (!MakeDiscoveryRecord(name, ip, version, type, mac, &r))
        return;
    std::lock_guard<std::mutex> g(g_liveLock);
    auto it = g_live.find(reinterpret_cast<uintptr_t>(context));
    if (it == g_live.end() || !it->second->m_bBrowsing.load()) {
        TraceF("discovery: a record came after the search ended; dropped\n");
        return;
    }
    it->second->OnRecord(std::move(r));
}

// Duplicates are judged by MAC text against the records still queued only, so two records with
// empty MAC text count as the same. One message is posted for each record queued.
void CDiscovery::OnRecord(DISCOVERY_RECORD record)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (std::any_of(m_queue.begin(), m_queue.end(),
                        [&](const DISCOVERY_RECORD& q) { return q.m_strMAC == record.m_strMAC; }))
            return;
        m_queue.push_back(std::move(record));
    }
    ::PostMessage(m_hOwner, m_nRecordMsg, 0, 0);
}

// Returns a copy and leaves the record queued.
bool CDiscovery::PeekOldest(DISCOVERY_RECORD* out)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_queue.empty())
        return false;
    *out = m_queue.front();
    return true;
}

void CDiscovery::RemoveOldest()
{
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_queue.empty())
        m_queue.pop_front();
}

size_t CDiscovery::QueuedCount()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_queue.size();
}
