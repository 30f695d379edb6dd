// Runs a program of tools/ from the build tree with a shell command line and
// collects its output (stdout and stderr) and exit code.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

struct ToolResult {
    int code = -1;
    std::string out;
};

inline ToolResult Tool(const std::string& tool, const std::string& args)
{
    const std::string cmd = std::string(getenv("NORVALE_BINARY_DIR")) + "/tools/" + tool + "/" + tool + " " + args +
                            " 2>&1";
    ToolResult r;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int st = pclose(p);
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}
