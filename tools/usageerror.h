// What a developer tool says on a usage error: its name and the reason on
// stderr, then its usage text; the exit code is 2. And what every tool does
// with -h and --help, and how it reads a whole number from its command line.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

inline int UsageError(const char* tool, const char* usage, const std::string& why)
{
    std::fprintf(stderr, "%s: %s\n", tool, why.c_str());
    std::fputs(usage, stderr);
    return 2;
}

inline bool IsHelpOption(const std::string& arg)
{
    return arg == "--help" || arg == "-h";
}

// The usage and the help text on stdout; the exit code is 0.
inline int PrintHelp(const char* usage, const char* help)
{
    std::fputs(usage, stdout);
    std::fputs(help, stdout);
    return 0;
}

// text as a whole decimal number from lo to hi into *out; false when it is
// anything else (left unchanged).
inline bool ParseWholeNumber(const char* text, long lo, long hi, int* out)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < lo || v > hi) return false;
    *out = int(v);
    return true;
}
