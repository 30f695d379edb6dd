// A settings store of each test's own (user and machine store in fresh
// folders below the test's temporary folder), with the program's profile
// selected.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/settings/ambrel.h"
#include "platform/settings/settings.h"

class SelStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("NORVALE_TEST_TMP");
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = std::filesystem::path(tmp != nullptr ? tmp : "/tmp") /
                (std::string("selstore-") + info->test_suite_name() + "-" + info->name() + "-" +
                 std::to_string(::getpid()));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir / "user");
        std::filesystem::create_directories(m_dir / "machine");
        ::setenv("NORVALE_SETTINGS_DIR", (m_dir / "user").c_str(), 1);
        ::setenv("NORVALE_MACHINE_SETTINGS_DIR", (m_dir / "machine").c_str(), 1);
        Settings::ResetStores();
        AppProfile::SelectProgramProfile();
        const AppProfile::ProgramProfileName program = AppProfile::ProgramProfile();
        Ambrel_SetUserProfileInfo("", (std::string(program.registryKey) + "\\" + program.profileName).c_str(), 0);
        Ambrel_SetUserProfileSettings(0x80000001u);
    }
    void TearDown() override
    {
        Settings::ResetStores();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    std::filesystem::path m_dir;
};
