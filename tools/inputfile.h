// Why a local input file cannot be read, in words, for the developer tools:
// checked before a reader opens it, so that a missing file, a folder, a FIFO
// (which would block the open) or a device (which never ends) gets a clear
// message instead of a reader's error code or a wait.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "recording/localinput.h"

// Empty when `path` is a readable regular file; else the reason, e.g.
// "no such file" or "is a folder, not a <what>" ("is a folder" when what is
// empty).
inline std::string InputFileProblem(const std::string& path, const char* what)
{
    const std::string problem = LocalInputProblem(path);
    if (problem == "is a folder" && what != nullptr && *what)
        return problem + ", not a " + what;
    return problem;
}

// The same for what the player takes: a recording, or a folder whose
// recordings are played (a folder is fine when it can be read).
inline std::string RecordingPathProblem(const std::string& path)
{
    struct stat st {};
    if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return ::access(path.c_str(), R_OK | X_OK) == 0 ? std::string() : std::strerror(errno);
    return InputFileProblem(path, "recording");
}
