/* The C interface of the discovery plug-ins: shared objects named
 * "find_*.so" in the program's plug-in folder that find recorders and
 * gateways on the local network. The program looks these functions up by
 * name (a missing one is not called) and reads no return value:
 *
 *   void Initialize(void);      when a search starts
 *   void SetBrowseCallback(DiscoveryBrowseCallback callback, uint32_t index, void* context);
 *                               registers the callback (and again with NULL
 *                               when the search ends)
 *   void BrowseServer(void);    starts the plug-in's search; results come
 *                               through the callback, from any thread
 *   void Uninitialize(void);    when the found servers have been handled
 *   ConfigServer, GetServerDetail, LaunchServer: looked up, never called.
 *
 * Every text of a result is untrusted: it is taken only when it is valid
 * UTF-8 without control characters, and an address only when it is a host
 * without blanks or backslashes, optionally with ":port" (1 to 65535). */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*DiscoveryBrowseCallback)(const char* name, const char* ip, const char* version, const char* type,
                                        const char* mac, uint32_t identifier, void* context);
typedef void (*DiscoveryInitializeFn)(void);
typedef void (*DiscoveryUninitializeFn)(void);
typedef void (*DiscoverySetBrowseCallbackFn)(DiscoveryBrowseCallback callback, uint32_t index, void* context);
typedef void (*DiscoveryBrowseServerFn)(void);

#ifdef __cplusplus
}
#endif
