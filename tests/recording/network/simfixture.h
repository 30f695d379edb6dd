// A simulated recorder serving a fresh folder per test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "recording/tavrincgi.h"
#include "tests/recording/network/netfiles.h"
#include "tests/support/simrecorder/simrecorder.h"

// Every test gets a fresh temporary folder and a simulated recorder that serves it. SetUp makes
// the folder, lets a subclass adjust the config, then starts the recorder. TearDown removes the
// recorder before it deletes the folder.
class SimRecorderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An unset or empty NORVALE_TEST_TMP falls back to /tmp.
        const char* base = getenv("NORVALE_TEST_TMP");
        std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/simrec-XXXXXX";
        // mkdtemp creates only the last path component, so the base folder has to exist first.
        std::filesystem::create_directories(std::filesystem::path(pattern).parent_path());
        // mkdtemp rewrites the XXXXXX in place in pattern's buffer. A fatal failure here ends
        // SetUp, and gtest then skips the test body.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        // The root goes into the config before Configure runs, so an override already sees where
        // the files live.
        m_config.root = m_root;
        Configure(m_config);
        m_sim = std::make_unique<simrecorder::SimRecorder>(m_config);
        ASSERT_TRUE(m_sim->Start()) << m_sim->Error();
        m_port = m_sim->Port();
    }
    void TearDown() override
    {
        // The recorder is destroyed first, so it is gone before its folder is removed.
        m_sim.reset();
        // The error_code overload keeps a failed removal from throwing inside TearDown.
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    // Lets a test change the recorder before it starts.
    virtual void Configure(simrecorder::Config&) {}

    std::string Write(const std::string& rel, const std::vector<uint8_t>& bytes)
    {
        const std::string p = m_root + "/" + rel;
        nettest::WriteMakingFolders(p, bytes);
        return p;
    }
    static std::vector<uint8_t> Pattern(size_t n, unsigned seed = 1)
    {
        // The multiplier is odd, so the wrapping unsigned product is one-to-one: two different
        // seeds never start the same pattern.
        return nettest::PatternFrom(n, seed * 2654435761u + 1);
    }

    std::string m_root;
    simrecorder::Config m_config;
    std::unique_ptr<simrecorder::SimRecorder> m_sim;
    // This stays 0 until Start has succeeded in SetUp.
    int m_port = 0;
    const char* m_host = "127.0.0.1";
    const char* m_user = "admin";
    const char* m_pass = "1234";
};

// Lowers the idle limit of every recorder CGI wait for one test and puts
// the old one back at its end.
class CgiBudgetScope {
public:
    // The current budget is saved before the new one is set. The destructor puts it back, even
    // when an ASSERT leaves the test early.
    explicit CgiBudgetScope(unsigned nMs) : m_saved(CTavrinCgi::GetBudgetMs()) { CTavrinCgi::SetBudgetMs(nMs); }
    ~CgiBudgetScope() { CTavrinCgi::SetBudgetMs(m_saved); }
    // Copying is deleted so that exactly one object restores the saved value.
    CgiBudgetScope(const CgiBudgetScope&) = delete;
    CgiBudgetScope& operator=(const CgiBudgetScope&) = delete;

private:
    const unsigned m_saved;
};
