// A discovery plug-in for the tests: BrowseServer reports a fixed table of
// records from a thread of its own, good ones and junk.
#include <stdint.h>

#include <atomic>
#include <thread>

#include "selection/discoveryplugin.h"

namespace {

DiscoveryBrowseCallback g_callback = nullptr;
uint32_t g_index = 0;
void* g_context = nullptr;
std::thread g_thread;
std::atomic<int> g_initialized{0};

struct Record {
    const char *name, *ip, *version, *type, *mac;
};

const Record kRecords[] = {
    {"nvr-a", "127.0.0.1:8080", "1.0", "TN-11", "00 11 22 33 44 01"},
    {"nvr-dup", "127.0.0.2", "1.0", "TN-11", "00 11 22 33 44 01"},   // the same MAC while the first is queued
    {"gw-new", "127.0.0.3", "2.1.7", "TAV-30", "00 11 22 33 44 03"},  // the newer protocol: a gateway
    {"gw-old", "127.0.0.4", "1.5", "tav-20", "00 11 22 33 44 04"},    // the older one: not handled
    {"colon", ":80", "1.0", "TN-12", "00 11 22 33 44 05"},
    {"nvr13", "127.0.0.6", "3.0", "TN-13A", "00 11 22 33 44 06"},
    {"crlf", "127.0.0.7\r\n", "1.0", "TN-11", "00 11 22 33 44 07"},
    {"big-port", "127.0.0.8:70000", "1.0", "TN-11", "00 11 22 33 44 08"},
    {"\xff\xfe", "127.0.0.9", "1.0", "TN-11", "00 11 22 33 44 09"},
    {"camera", "127.0.0.10", "1.0", "XYZ", "00 11 22 33 44 10"},
};

void Report()
{
    for (const Record& r : kRecords)
        if (g_callback != nullptr)
            g_callback(r.name, r.ip, r.version, r.type, r.mac, 7, g_context);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void Initialize(void)
{
    ++g_initialized;
}

__attribute__((visibility("default"))) void Uninitialize(void)
{
    if (g_thread.joinable())
        g_thread.join();
}

__attribute__((visibility("default"))) void SetBrowseCallback(DiscoveryBrowseCallback callback, uint32_t index,
                                                               void* context)
{
    if (callback == nullptr && g_thread.joinable())
        g_thread.join();
    g_callback = callback;
    g_index = index;
    g_context = context;
}

__attribute__((visibility("default"))) void BrowseServer(void)
{
    if (g_thread.joinable())
        g_thread.join();
    g_thread = std::thread(Report);
}

}
