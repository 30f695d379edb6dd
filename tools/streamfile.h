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

#include "mpegdec/mpegvideodecoder.h"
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

// Stream type given to the decoder for the library's intermediate format (any
// type beyond the MPEG and H.26x ones selects its reader).
constexpr int kIntermediateStream = 9;

// H.261's picture start code on a byte boundary: 0000 0000 0000 0001 0000
// (a group start code has a group number other than 0 in those last 4 bits).
inline bool IsH261Picture(const std::vector<uint8_t>& s, size_t i)
{
    return i + 3 < s.size() && s[i] == 0 && s[i + 1] == 1 && (s[i + 2] & 0xF0) == 0;
}

// The stream type a command line names: mpeg4, mpeg1, mpeg2, h263, h261 or
// intermediate; -1 for any other name.
inline int StreamTypeByName(const std::string& name)
{
    static const struct {
        const char* name;
        int type;
    } kTypes[] = { { "mpeg4", MPEG_STREAM_MPEG4 }, { "mpeg1", MPEG_STREAM_MPEG1 }, { "mpeg2", MPEG_STREAM_MPEG2 },
        { "h263", MPEG_STREAM_H263 }, { "h261", MPEG_STREAM_H261 }, { "intermediate", kIntermediateStream } };
    for (const auto& t : kTypes)
        if (name == t.name) return t.type;
    return -1;
}

// The stream type by its first start code within the first `window` bytes: a
// sequence header is MPEG-1/2 (the MPEG-1 reader also reads MPEG-2), a visual
// object sequence, visual object or layer header MPEG-4 (with bVop also a VOP
// with no headers in front), 22 bits 0000 0000 0000 0000 1000 00 H.263, an
// H.261 picture start code at the very start H.261; -1 when none is found.
inline int DetectStreamType(const std::vector<uint8_t>& s, size_t window, bool bVop)
{
    if (IsH261Picture(s, 0)) return MPEG_STREAM_H261;
    for (size_t i = 0; i + 4 <= s.size() && i < window; ++i) {
        if (s[i] != 0 || s[i + 1] != 0) continue;
        if ((s[i + 2] & 0xFC) == 0x80) return MPEG_STREAM_H263;
        if (s[i + 2] != 1) continue;
        const uint8_t c = s[i + 3];
        if (c == 0xB3) return MPEG_STREAM_MPEG1;
        if (c == 0xB0 || c == 0xB5 || c <= 0x2F || (bVop && c == 0xB6)) return MPEG_STREAM_MPEG4;
        if (c == 0xF2 || c == 0xF1) return kIntermediateStream;
    }
    return -1;
}
