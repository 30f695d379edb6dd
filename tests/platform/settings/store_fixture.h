// Gives each test its own user and machine store folders, so tests can run in
// parallel and never see each other's values.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/settings/settings.h"

// Tests derive from this fixture through TEST_F; SetUp points both stores at a fresh per-test
// folder and TearDown deletes it again.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("NORVALE_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Joins suite, test name and process id, e.g.
        // /tmp/settings-SettingsThreads-ConcurrentCallsKeepEveryValue-1234, with /tmp used when
        // NORVALE_TEST_TMP is unset.
        m_root = std::filesystem::path(base ? base : "/tmp") /
                 (std::string("settings-") + info->test_suite_name() + "-" + info->name() + "-" +
                  std::to_string(::getpid()));
        // Removes leftovers from an earlier run with the same name, so each test starts empty.
        std::filesystem::remove_all(m_root);
        m_userDir = (m_root / "user").string();
        m_machineDir = (m_root / "machine").string();
        ::setenv("NORVALE_SETTINGS_DIR", m_userDir.c_str(), 1);
        ::setenv("NORVALE_MACHINE_SETTINGS_DIR", m_machineDir.c_str(), 1);
        // Comes after both setenv calls, so the stores are reset only once the new folders are
        // named.
        Settings::ResetStores();
    }
    void TearDown() override
    {
        // Resets the stores before deleting the folder they point into.
        Settings::ResetStores();
        std::filesystem::remove_all(m_root);
    }
    std::string MachineDb() const { return m_machineDir + "/settings.db"; }
    std::string UserDb() const { return m_userDir + "/settings.db"; }

    std::filesystem::path m_root;
    std::string m_userDir, m_machineDir;
};
