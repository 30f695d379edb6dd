// Bytes of the network tests' files: written below a served folder, a
// pattern of their own, and read back through a recording file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recording/kdfile.h"

namespace nettest {

// Writes the file, making the folders on its way.
inline void WriteMakingFolders(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// n bytes of a linear congruential sequence that begins at x.
inline std::vector<uint8_t> PatternFrom(size_t n, uint32_t x)
{
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

// Reads up to n bytes from where the file stands, in reader-sized pieces;
// fewer when a read fails or the file ends.
inline std::vector<uint8_t> ReadUpTo(CKDFile& f, size_t n)
{
    std::vector<uint8_t> out(n);
    size_t got = 0;
    while (got < n) {
        uint32_t r = 0;
        if (!f.Read(out.data() + got, static_cast<uint32_t>(std::min<size_t>(n - got, 256 * 1024)), &r))
            break;
        got += r;
    }
    out.resize(got);
    return out;
}

}  // namespace nettest
