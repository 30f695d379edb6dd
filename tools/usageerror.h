// What a developer tool says on a usage error: its name and the reason on
// stderr, then its usage text; the exit code is 2.
#pragma once

#include <cstdio>
#include <string>

inline int UsageError(const char* tool, const char* usage, const std::string& why)
{
    std::fprintf(stderr, "%s: %s\n", tool, why.c_str());
    std::fputs(usage, stderr);
    return 2;
}
