// Reads a stream file for the MPEG tools: a regular file, whole. A folder,
// FIFO, device or a file beyond 1 GiB is refused with a message that names
// the tool and the file.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/inputfile.h"

inline bool ReadStreamFile(const char* tool, const std::string& path, std::vector<uint8_t>* out)
{
    constexpr long long kMaxInputBytes = 1LL << 30;
    const std::string problem = InputFileProblem(path, "stream file");
    if (!problem.empty()) {
        std::fprintf(stderr, "%s: %s: %s\n", tool, path.c_str(), problem.c_str());
        return false;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "%s: %s: %s\n", tool, path.c_str(), std::strerror(errno));
        return false;
    }
    if (st.st_size > kMaxInputBytes) {
        std::fprintf(stderr, "%s: %s: larger than 1 GiB\n", tool, path.c_str());
        return false;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "%s: %s: %s\n", tool, path.c_str(), std::strerror(errno));
        return false;
    }
    out->resize(static_cast<size_t>(st.st_size));
    const size_t got = out->empty() ? 0 : std::fread(out->data(), 1, out->size(), f);
    const bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) {
        std::fprintf(stderr, "%s: %s: read error\n", tool, path.c_str());
        return false;
    }
    out->resize(got);  // a file that shrank while read
    return true;
}
