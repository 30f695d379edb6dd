// The program and the tools that work on its saved server list use one
// profile: what tools/serverlist saves, the program's own start-up and load
// find, in a store of the test's own.
#include "platform/settings/settings.h"
#include "selection/savedservers.h"
#include "servers/videoserver.h"
#include "shell/playerapp.h"
#include "tests/servers/toolrun.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A settings store of the test's own for its life; the suite's store after.
class OwnStore {
public:
    explicit OwnStore(const fs::path& dir) : m_previous(std::getenv("NORVALE_SETTINGS_DIR"))
    {
        ::setenv("NORVALE_SETTINGS_DIR", dir.c_str(), 1);
        Settings::ResetStores();
    }
    ~OwnStore()
    {
        ::setenv("NORVALE_SETTINGS_DIR", m_previous.c_str(), 1);
        Settings::ResetStores();
    }

private:
    std::string m_previous;
};

} // namespace

TEST(ProgramProfile, WhatServerlistSavesTheProgramLoads)
{
    const fs::path dir = fs::path(std::getenv("NORVALE_TEST_TMP")) / ("profile-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "pw") << "1234\n";
    const std::string store = "--store " + (dir / "store").string() + " ";
    ToolResult r = Tool("serverlist", store + "add 127.0.0.1:8123 --user admin --password-file " +
                                          (dir / "pw").string() + " --kind recorder");
    ASSERT_EQ(r.code, 0) << r.out;
    r = Tool("serverlist", store + "add 127.0.0.12:8124 --user viewer --password-file " + (dir / "pw").string());
    ASSERT_EQ(r.code, 0) << r.out;

    {
        OwnStore own(dir / "store");
        CPlayerApp app;
        app.InitProfileAndLanguage();
        // The profile is the program's application title.
        std::string title;
        ASSERT_TRUE(CPlayerApp::BuiltinStrings().Lookup(57344, title));
        EXPECT_EQ(title, AppProfile::ProgramProfile().profileName);
        EXPECT_EQ(AppProfile::GetProfileName(), AppProfile::ProgramProfile().profileName);
        EXPECT_EQ(AppProfile::KeyPath({}), AppProfile::ProgramKeyPath({}));

        OwnedServerArray l;
        ASSERT_TRUE(LoadAddedVideoServerInfo(&l.servers));
        ASSERT_EQ(l.servers.size(), 2u);
        const struct {
            const char* address;
            int port;
            const char* user;
            uint32_t kind;
        } want[] = {{"127.0.0.1", 8123, "admin", SERVER_KIND_RECORDER}, {"127.0.0.12", 8124, "viewer", SERVER_KIND_UNKNOWN}};
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(l.servers[i]->GetIPAddress(), want[i].address);
            EXPECT_EQ(l.servers[i]->GetPort(), want[i].port);
            EXPECT_EQ(l.servers[i]->GetUserName(), want[i].user);
            EXPECT_EQ(l.servers[i]->GetServerType(), want[i].kind);
            EXPECT_EQ(l.servers[i]->GetPassword(), "1234");
        }
    }
    fs::remove_all(dir);
}
