// A folder of recordings readable by the servers the tests start (they run
// under accounts of their own), with the recorder's folder layout.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/recording/network/netfiles.h"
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
        nettest::WriteMakingFolders(p, bytes);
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
        return nettest::PatternFrom(n, seed * 2654435761u + 7);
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
