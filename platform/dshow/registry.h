// Registration of filter modules in the settings store, and the look-up of
// filters by media type, as a graph builder would find them.
//
// Layout (user store): Software\Norvale\Filters\{CLSID}
//   "Name" (string), "Path" (string, absolute), "Merit" (number),
//   "ThreadingModel" "Both"; subkeys "Pins\NN" with "Name", "Output" (0/1),
//   "Types" (one "{major} {subtype}" pair per line, in order).
#pragma once

#include "platform/dshow/dshow.h"

#include <string>
#include <vector>

inline constexpr const char* kFilterRegistryKey = "Software\\Norvale\\Filters";

struct RegisteredPin {
    std::string name;
    bool bOutput = false;
    std::vector<std::pair<GUID, GUID>> types;
};

struct RegisteredFilter {
    CLSID clsid;
    std::string name;
    std::string path;
    uint32_t merit = 0;
    std::vector<RegisteredPin> pins;
};

// Writes (bRegister) or removes the records of the templates' filters.
// modulePath must be absolute. S_OK or E_FAIL (E_INVALIDARG for a relative path).
HRESULT RegisterFilterTemplates(const CFactoryTemplate* templates, int count, const std::string& modulePath,
                                bool bRegister);

std::vector<RegisteredFilter> ListRegisteredFilters();
// Filters with an input pin taking (major, subtype), highest merit first
// (ties by name, so that the order is stable).
std::vector<RegisteredFilter> MatchRegisteredFilters(const GUID& major, const GUID& subtype);
