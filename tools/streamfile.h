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

// MPEG-2: the picture_structure (1 top field, 2 bottom field, 3 frame) in the
// picture coding extension after the picture start code at s[i]; 3 when the
// picture has none (MPEG-1). Field pictures come in pairs, and the second
// field of a pair belongs to the picture the first one begins.
inline int Mpeg2PictureStructure(const std::vector<uint8_t>& s, size_t i)
{
    for (size_t k = i + 4; k + 6 < s.size(); ++k) {
        if (s[k] != 0 || s[k + 1] != 0 || s[k + 2] != 1)
            continue;
        if (s[k + 3] != 0xB5 && s[k + 3] != 0xB2)
            return 3; // a slice or the next picture: no coding extension
        if (s[k + 3] == 0xB5 && (s[k + 4] >> 4) == 8)
            return s[k + 6] & 3;
    }
    return 3;
}

// Whether the picture at s[i] is the second field of a pair whose first field
// (of parity nFirstParity, 0 when the picture before was a frame or a second
// field) came just before; updates nFirstParity for the next picture.
inline bool Mpeg2SecondField(const std::vector<uint8_t>& s, size_t i, int* pFirstParity)
{
    const int structure = Mpeg2PictureStructure(s, i);
    const bool second = structure != 3 && *pFirstParity != 0 && structure != *pFirstParity;
    *pFirstParity = structure != 3 && !second ? structure : 0;
    return second;
}
