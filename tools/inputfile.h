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

// Empty when `path` is a readable regular file; else the reason, e.g.
// "no such file" or "is a folder, not a <what>" ("is a folder" when what is
// empty).
inline std::string InputFileProblem(const std::string& path, const char* what)
{
    if (path.empty())
        return "empty file name";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? "no such file" : std::strerror(errno);
    if (S_ISDIR(st.st_mode))
        return what != nullptr && *what ? std::string("is a folder, not a ") + what : std::string("is a folder");
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    if (::access(path.c_str(), R_OK) != 0)
        return std::strerror(errno);
    return {};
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
