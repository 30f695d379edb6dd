// Why a local file cannot be read as an input, in words: checked before it is
// opened, so that a missing file, a folder, a FIFO (whose open would block)
// or a device (which never ends) is told apart from a file that can be read.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

// Empty when `path` is a readable regular file; else "empty file name",
// "no such file", "is a folder", "not a regular file" or the system's words.
inline std::string LocalInputProblem(const std::string& path)
{
    if (path.empty())
        return "empty file name";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? "no such file" : std::strerror(errno);
    if (S_ISDIR(st.st_mode))
        return "is a folder";
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    if (::access(path.c_str(), R_OK) != 0)
        return std::strerror(errno);
    return {};
}
