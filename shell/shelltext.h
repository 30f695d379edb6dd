// Texts of the string table for the main window, with the built-in text as
// the fallback when a language file lacks the id.
#pragma once

#include "platform/ui/languagesupport.h"

#include <string>

inline std::string StringOr(UINT nID, const char* fallback)
{
    std::string s = LoadString(nID);
    return s.empty() ? std::string(fallback) : s;
}

// A string table text with its "%s" replaced by arg.
inline std::string StringWith(UINT nID, const char* fallback, const std::string& arg)
{
    std::string s = StringOr(nID, fallback);
    const size_t at = s.find("%s");
    if (at != std::string::npos)
        s.replace(at, 2, arg);
    return s;
}
