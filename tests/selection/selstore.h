// A settings store of each test's own (user and machine store in fresh
// folders below the test's temporary folder), with the program's profile
// selected.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#include "platform/settings/ambrel.h"
#include "platform/settings/settings.h"

// Points the settings at a user and machine store in fresh folders of the
// running test's own below the test's temporary folder, with the program's
// profile selected; the folder. Tests run side by side (ctest -j) each
// write a store of their own: the build tree's shared one would let one
// test's saved selection reach another's.
inline std::filesystem::path UsePrivateSettingsStore()
{
    const char* tmp = std::getenv("NORVALE_TEST_TMP");
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path dir = std::filesystem::path(tmp != nullptr ? tmp : "/tmp") /
        (std::string("selstore-") + info->test_suite_name() + "-" + info->name() + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "user");
    std::filesystem::create_directories(dir / "machine");
    ::setenv("NORVALE_SETTINGS_DIR", (dir / "user").c_str(), 1);
    ::setenv("NORVALE_MACHINE_SETTINGS_DIR", (dir / "machine").c_str(), 1);
    Settings::ResetStores();
    AppProfile::SelectProgramProfile();
    const AppProfile::ProgramProfileName program = AppProfile::ProgramProfile();
    Ambrel_SetUserProfileInfo("", (std::string(program.registryKey) + "\\" + program.profileName).c_str(), 0);
    Ambrel_SetUserProfileSettings(0x80000001u);
    return dir;
}

// Lets go of the store of UsePrivateSettingsStore and removes its folder.
inline void RemovePrivateSettingsStore(const std::filesystem::path& dir)
{
    Settings::ResetStores();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

class SelStoreTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = UsePrivateSettingsStore(); }
    // From now on the user store cannot be opened (its file is a folder):
    // every write fails, as on a full or broken disk.
    void BlockStore()
    {
        std::filesystem::create_directories(m_dir / "blocked" / "settings.db");
        ::setenv("NORVALE_SETTINGS_DIR", (m_dir / "blocked").c_str(), 1);
        Settings::ResetStores();
    }
    void UnblockStore()
    {
        ::setenv("NORVALE_SETTINGS_DIR", (m_dir / "user").c_str(), 1);
        Settings::ResetStores();
    }
    void TearDown() override { RemovePrivateSettingsStore(m_dir); }
    std::filesystem::path m_dir;
};
