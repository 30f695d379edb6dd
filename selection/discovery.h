// Finding servers on the local network through discovery plug-ins.
//
// Plug-ins are loaded only by absolute path from the plug-in folder (the
// program's folder unless SetDiscoveryPluginFolder says otherwise), never by
// bare name and never from the working directory; a folder or file that
// others than its owner may write, or that belongs to another user than root
// or the one running the program, is refused.
//
// A search (CDiscovery::Start) registers the callback with every plug-in,
// lets each browse 500 ms, then waits 5 s more, on a thread of its own that
// a stop ends at once. Records come through the callback on the plug-ins'
// threads; each is checked, a record with the MAC text of one still queued
// is dropped, and the owner is told by a posted message that a record
// waits. The owner takes them one at a time, oldest first.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/event.h"
#include "platform/ui/uitypes.h"
#include "selection/discoveryplugin.h"

struct DISCOVERY_RECORD {
    std::string m_strName;     // host name
    std::string m_strIP;       // the address as reported (host, optionally ":port")
    std::string m_strVersion;  // firmware version
    std::string m_strType;     // model text
    std::string m_strMAC;      // MAC address text
    // Checked forms of the address.
    std::string m_strHost;
    int m_nPort = 80;
};

struct DISCOVERY_PLUGIN {
    void* hModule = nullptr;
    std::string strPath;
    DiscoveryBrowseServerFn pfnBrowseServer = nullptr;
    DiscoverySetBrowseCallbackFn pfnSetBrowseCallback = nullptr;
    void* pfnConfigServer = nullptr;
    void* pfnGetServerDetail = nullptr;
    void* pfnLaunchServer = nullptr;
};

// The plug-in folder (absolute); empty: the program's folder.
void SetDiscoveryPluginFolder(const std::string& folder);
std::string GetDiscoveryPluginFolder();

// A record from its texts; FALSE (traced) when a text is not acceptable.
bool MakeDiscoveryRecord(const char* name, const char* ip, const char* version, const char* type, const char* mac,
                         DISCOVERY_RECORD* out);

class CDiscovery {
public:
    // hOwner gets nRecordMsg when a record was queued and nEndMsg when the
    // search has ended.
    CDiscovery(HWND hOwner, UINT nRecordMsg, UINT nEndMsg);
    ~CDiscovery();
    CDiscovery(const CDiscovery&) = delete;
    CDiscovery& operator=(const CDiscovery&) = delete;

    // Loads the plug-ins of the folder (once); the number loaded.
    int LoadPlugins();
    int PluginCount() const { return int(m_plugins.size()); }
    // Initialize of every plug-in, then the search thread; FALSE when one
    // runs already.
    bool Start();
    // Ends the search now: the thread is joined, the callbacks
    // unregistered, queued records dropped, and the plug-ins uninitialized
    // when they were initialized.
    void Stop();
    bool IsBrowsing() const { return m_bBrowsing.load(); }
    // Uninitialize of every plug-in.
    void Uninitialize();
    // The oldest queued record; FALSE when none. It stays queued until
    // Remove (so that a duplicate reported meanwhile is still dropped).
    bool PeekOldest(DISCOVERY_RECORD* out);
    void RemoveOldest();
    size_t QueuedCount();

    // Times of the search (tests shorten them).
    uint32_t m_dwPerPluginMs = 500;
    uint32_t m_dwFinalMs = 5000;

private:
    static void BrowseCallback(const char* name, const char* ip, const char* version, const char* type,
                               const char* mac, uint32_t identifier, void* context);
    void OnRecord(DISCOVERY_RECORD record);
    void ThreadProc();
    void JoinThread();

    HWND m_hOwner;
    UINT m_nRecordMsg;
    UINT m_nEndMsg;
    std::vector<DISCOVERY_PLUGIN> m_plugins;
    bool m_bLoaded = false;
    std::thread m_thread;
    bool m_bInitialized = false;  // Initialize called, Uninitialize not yet
    Event m_stop{true, false};
    std::atomic<bool> m_bBrowsing{false};
    std::mutex m_lock;  // guards m_queue
    std::deque<DISCOVERY_RECORD> m_queue;
    uintptr_t m_token;  // what the plug-ins get as context
};
