// A folder of recordings readable by the servers the tests start (they run
// under accounts of their own), with the recorder's folder layout.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/peers/peerutil.h"

class PeerFolder {
public:
    PeerFolder() { m_root = peers::MakeTempDir("peerroot"); }
    ~PeerFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    std::string Write(const std::string& rel, const std::vector<uint8_t>& bytes)
    {
        const std::string p = m_root + "/" + rel;
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
        // Every folder on the way readable and enterable by the server's account.
        for (std::filesystem::path d = std::filesystem::path(p).parent_path(); d.string().size() >= m_root.size();
             d = d.parent_path())
            chmod(d.c_str(), 0755);
        chmod(p.c_str(), 0644);
        return p;
    }
    const std::string& Root() const { return m_root; }

    static std::vector<uint8_t> Pattern(size_t n, unsigned seed)
    {
        std::vector<uint8_t> v(n);
        uint32_t x = seed * 2654435761u + 7;
        for (auto& b : v) {
            x = x * 1103515245u + 12345u;
            b = static_cast<uint8_t>(x >> 16);
        }
        return v;
    }

private:
    std::string m_root;
};

// The folders above the test area must let other accounts through.
inline void OpenParents(const std::string& path)
{
    for (std::filesystem::path d = std::filesystem::path(path).parent_path(); d.string().size() > 1;
         d = d.parent_path()) {
        struct stat st {};
        if (stat(d.c_str(), &st) == 0 && (st.st_mode & 0001) == 0 && st.st_uid == getuid())
            chmod(d.c_str(), st.st_mode | 0011);
    }
}
