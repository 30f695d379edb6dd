// A fresh folder per test below the test temporary area, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

// Each test gets its own folder, made in SetUp and removed with all its contents in TearDown.
class TestDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = getenv("NORVALE_TEST_TMP");
        // The base comes from NORVALE_TEST_TMP when that is set and non-empty, else from /tmp.
        // mkdtemp replaces the trailing XXXXXX in place.
        std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/rectypes-XXXXXX";
        // The base itself may not exist yet.
        std::filesystem::create_directories(std::filesystem::path(pattern).parent_path());
        // A failure here ends the test before any body runs.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        // Tests leave folders with modes such as 0500 or 0000. Owner rights are restored first so
        // remove_all can enter and empty them. Links are skipped so nothing outside the folder has
        // its rights changed. Errors go into `ec` and are ignored.
        std::filesystem::permissions(m_dir, std::filesystem::perms::owner_all, ec);
        for (auto& e : std::filesystem::recursive_directory_iterator(m_dir, ec))
            if (e.is_directory(ec) && !e.is_symlink(ec))
                std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(m_dir, ec);
    }
    std::string Path(const std::string& rel) const { return m_dir + "/" + rel; }
    // Creates missing parent folders, writes `content` as bytes and returns the full path.
    std::string Write(const std::string& rel, const std::string& content = "x")
    {
        const std::string p = Path(rel);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::string m_dir;
};
