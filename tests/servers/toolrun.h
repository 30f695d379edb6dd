// Runs a program of tools/ from the build tree (or any shell command line)
// and collects its output (stdout and stderr) and exit code.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/peers/peerutil.h"

struct ToolResult {
    int code = -1;
    std::string out;
};

// Runs a shell command line; its stdout and stderr together, and its exit code.
inline ToolResult Shell(const std::string& command)
{
    const std::string cmd = command + " 2>&1";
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

inline ToolResult Tool(const std::string& tool, const std::string& args)
{
    return Shell(std::string(getenv("NORVALE_BINARY_DIR")) + "/tools/" + tool + "/" + tool + " " + args);
}

// Starts a program of tools/ that serves until it is stopped, and reads the
// first line it prints (its address) into *firstLine. The caller stops it
// with kill and waits for it with waitpid; a test that fails before that
// leaves it to its process's end, which kills it. -1 when it cannot be
// started.
inline pid_t StartTool(const std::string& tool, const std::vector<std::string>& args, std::string* firstLine)
{
    const std::string exe = std::string(getenv("NORVALE_BINARY_DIR")) + "/tools/" + tool + "/" + tool;
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        return -1;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        peers::DieWithParent(parent);
        dup2(out[1], 1);
        close(out[0]);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    firstLine->clear();
    char c;
    while (pid > 0 && read(out[0], &c, 1) == 1 && c != '\n')
        *firstLine += c;
    close(out[0]);
    return pid;
}
