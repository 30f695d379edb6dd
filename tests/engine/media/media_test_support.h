// Pictures, files and JPEG helpers shared by the media tests (watermark,
// snapshots, AVI export).
#pragma once

#include "engine/decode/bitmapinfoheader.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace mediatest {

// A private folder for one test's files, removed at the end.
class TempDir {
public:
    TempDir()
    {
        const char* base = std::getenv("NORVALE_TEST_TMP");
        std::string templ = std::string(base ? base : "/tmp") + "/media-XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        m_path = ::mkdtemp(buf.data()) ? buf.data() : "/tmp";
    }
    ~TempDir()
    {
        std::string cmd = "rm -rf '" + m_path + "'";
        if (m_path != "/tmp")
            (void)!std::system(cmd.c_str());
    }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

inline std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline bool WriteAll(const std::string& path, const std::vector<uint8_t>& data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

// A 24-bit bottom-up DIB (rows padded to 4 bytes) of smooth gradients with a
// few edges, different per seed.
inline std::vector<uint8_t> MakeDib(int width, int height, int seed)
{
    const int stride = (width * 3 + 3) & ~3;
    std::vector<uint8_t> dib(static_cast<size_t>(stride) * height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = dib.data() + static_cast<size_t>(y) * stride + x * 3;
            p[0] = static_cast<uint8_t>((x * 255) / (width > 1 ? width - 1 : 1) + seed * 13);
            p[1] = static_cast<uint8_t>((y * 255) / (height > 1 ? height - 1 : 1) + seed * 7);
            p[2] = static_cast<uint8_t>(((x / 16 + y / 16 + seed) & 1) ? 200 : 60);
        }
    }
    return dib;
}

inline uint32_t Le32(const std::vector<uint8_t>& d, size_t at)
{
    return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}
inline uint16_t Le16(const std::vector<uint8_t>& d, size_t at)
{
    return static_cast<uint16_t>(d[at] | d[at + 1] << 8);
}
inline std::string Tag(const std::vector<uint8_t>& d, size_t at)
{
    return std::string(reinterpret_cast<const char*>(d.data() + at), 4);
}

// Runs a shell command line; true when it exits 0.
inline bool RunCommand(const std::string& cmd)
{
    return std::system(cmd.c_str()) == 0;
}

} // namespace mediatest
