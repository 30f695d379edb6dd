// The entry points every filter module exports. The module's one factory
// template is defined by the module; NORVALE_FILTER_MODULE emits the rest.
#pragma once

#include "platform/dshow/dshow.h"
#include "platform/dshow/registry.h"
#include "platform/settings/settings.h"

#include <dlfcn.h>
#include <string>

// Absolute path of the shared object holding addr ("" when unknown).
inline std::string ModulePathOf(const void* addr)
{
    // dladdr finds the loaded object that holds the address; if it finds none, or no file name,
    // the result is empty.
    Dl_info info{};
    if (dladdr(addr, &info) == 0 || !info.dli_fname)
        return {};
    // With a caller buffer, realpath may write up to PATH_MAX bytes, which is 4096 on Linux.
    char resolved[4096];
    // The name dladdr reports may be relative or a symlink; realpath makes it absolute with links
    // resolved.
    if (!realpath(info.dli_fname, resolved))
        return {};
    return resolved;
}

// Both arguments are expanded in several places, so they should be plain expressions without side
// effects. Registration passes the module's own path, found from the address of its own
// DllRegisterServer; unregistration passes an empty path. After either, the settings stores are
// reset. DllGetClassObject searches the templates in order and creates the first whose CLSID
// matches, skipping templates that have none; the constructor's result code is returned.
// DllCanUnloadNow always answers S_FALSE.
#define NORVALE_FILTER_MODULE(templates, count)                                                              \
    extern "C" __attribute__((visibility("default"))) const CFactoryTemplate* NorvaleFilterTemplates(int* pn) \
    {                                                                                                        \
        if (pn)                                                                                              \
            *pn = (count);                                                                                   \
        return (templates);                                                                                  \
    }                                                                                                        \
    extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()                          \
    {                                                                                                        \
        const HRESULT hr = RegisterFilterTemplates(                                                          \
            (templates), (count), ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer)), true);      \
        Settings::ResetStores(); /* the module's own connection: closed, so it can be unloaded */           \
        return hr;                                                                                           \
    }                                                                                                        \
    extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()                        \
    {                                                                                                        \
        const HRESULT hr = RegisterFilterTemplates((templates), (count), std::string(), false);              \
        Settings::ResetStores();                                                                             \
        return hr;                                                                                           \
    }                                                                                                        \
    extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID* clsid,         \
                                                                                CTransformFilter** ppv)     \
    {                                                                                                        \
        if (!clsid || !ppv)                                                                                  \
            return E_POINTER;                                                                                \
        *ppv = nullptr;                                                                                      \
        for (int i = 0; i < (count); ++i)                                                                    \
            if ((templates)[i].m_ClsID && *(templates)[i].m_ClsID == *clsid) {                              \
                HRESULT hr = S_OK;                                                                           \
                *ppv = (templates)[i].m_lpfnNew(nullptr, &hr);                                               \
                return hr;                                                                                   \
            }                                                                                                \
        return static_cast<HRESULT>(0x80040111u); /* CLASS_E_CLASSNOTAVAILABLE */                           \
    }                                                                                                        \
    extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return S_FALSE; }
