/*
 * Tests that CKDPlaySettings loads defaults from an empty store, gets back what it saved, and
 * leaves a member as it was when the stored value is unusable or missing. Each test points
 * NORVALE_SETTINGS_DIR at a fresh temporary directory, and the fixture puts the variable back
 * afterwards. Select sets the profile that the Ambrel_ calls read and write. This lets the tests
 * look at the raw values Save wrote, or plant values of their own for Load to meet.
 */
#include "engine/player/kdplaysettings.h"

#include "platform/settings/ambrel.h"
#include "platform/settings/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Each test on a store of its own.
class PlaySettingsTest : public ::testing::Test
{
protected:
    // The order matters here: first the directory is made, then the variable is set, and only then
    // are the stores reset, so the reset happens once the variable names the new directory.
    void SetUp() override
    {
        const char* tmp = std::getenv("NORVALE_TEST_TMP");
        std::string tmpl = std::string(tmp ? tmp : "/tmp") + "/playsettings-XXXXXX";
        // mkdtemp replaces the XXXXXX in place inside tmpl's buffer. If it fails, the fatal
        // assertion ends SetUp and the test body does not run.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
        const char* old = std::getenv("NORVALE_SETTINGS_DIR");
        // An unset variable is remembered as an empty string, so TearDown sets it to empty rather
        // than removing it.
        m_old = old ? old : "";
        setenv("NORVALE_SETTINGS_DIR", m_dir.c_str(), 1);
        Settings::ResetStores();
    }
    void TearDown() override
    {
        // The stores are reset while the variable still names the test's directory, which mirrors
        // the order used in SetUp.
        Settings::ResetStores();
        setenv("NORVALE_SETTINGS_DIR", m_old.c_str(), 1);
        std::string cmd = "rm -rf '" + m_dir + "'";
        (void)std::system(cmd.c_str());
    }
    void Select() { Ambrel_SetUserProfileInfo("", "Norvale\\KDLib", 0); }

    std::string m_dir, m_old;
};

TEST_F(PlaySettingsTest, DefaultsFromAnEmptyStore)
{
    for (bool osd : {true, false}) {
        CKDPlaySettings s(osd);
        EXPECT_TRUE(s.Load());
        EXPECT_EQ(s.m_strSnapshotFolder, CKDPlaySettings::GetDefaultSnapshotFolder());
        EXPECT_EQ(s.m_strRecordingFolder, CKDPlaySettings::GetDefaultRecordingFolder());
        EXPECT_EQ(s.m_nPlayMode, 2);
        EXPECT_TRUE(s.m_bSnapshotTimestamp);
        EXPECT_FALSE(s.m_bShowFPS);
        EXPECT_EQ(s.m_bShowOSD, osd) << "the constructor's value";
        EXPECT_FALSE(s.m_bSnapshotWatermark);
        EXPECT_FALSE(s.m_bExportWatermark);
    }
    const std::string snap = CKDPlaySettings::GetDefaultSnapshotFolder();
    const std::string rec = CKDPlaySettings::GetDefaultRecordingFolder();
    // The suffix lengths are the lengths of the literals: "/Norvale/Snapshots/" is 19 characters
    // and "/Norvale/Recordings/" is 20. A default shorter than that would make substr throw.
    EXPECT_EQ(snap.substr(snap.size() - 19), "/Norvale/Snapshots/");
    EXPECT_EQ(rec.substr(rec.size() - 20), "/Norvale/Recordings/");
}

TEST_F(PlaySettingsTest, SaveThenLoadGivesTheSameValues)
{
    CKDPlaySettings a(true);
    // A folder name with non-ASCII characters checks that multibyte text comes back unchanged.
    a.m_strSnapshotFolder = "/srv/snaps/Größe/";
    a.m_strRecordingFolder = "/srv/rec/";
    a.m_nPlayMode = 1;
    a.m_bSnapshotTimestamp = false;
    a.m_bShowFPS = true;
    a.m_bShowOSD = false;
    a.m_bSnapshotWatermark = true;
    a.m_bExportWatermark = true;
    EXPECT_TRUE(a.Save());

    CKDPlaySettings b(true);
    EXPECT_TRUE(b.Load());
    EXPECT_EQ(b.m_strSnapshotFolder, a.m_strSnapshotFolder);
    EXPECT_EQ(b.m_strRecordingFolder, a.m_strRecordingFolder);
    EXPECT_EQ(b.m_nPlayMode, 1);
    EXPECT_FALSE(b.m_bSnapshotTimestamp);
    EXPECT_TRUE(b.m_bShowFPS);
    EXPECT_FALSE(b.m_bShowOSD);
    EXPECT_TRUE(b.m_bSnapshotWatermark);
    EXPECT_TRUE(b.m_bExportWatermark);

    // Stored under the names and kinds the profile has always used.
    Select();
    uint32_t mode = 0;
    // Play Mode is read back both as a decimal number and as the text "1", which shows that it is
    // stored as text.
    EXPECT_TRUE(Ambrel_GetProfileDWordByRadix(nullptr, "Play Mode", &mode, 10));
    EXPECT_EQ(mode, 1u);
    std::string text;
    EXPECT_TRUE(Ambrel_GetProfileString(nullptr, "Play Mode", text));
    EXPECT_EQ(text, "1");
    int flag = 0;
    EXPECT_TRUE(Ambrel_GetProfileBoolean(nullptr, "Export Video Watermark", &flag));
    EXPECT_EQ(flag, 1);
}

TEST_F(PlaySettingsTest, UnusableValuesKeepTheMember)
{
    Select();
    Ambrel_SetProfileString(nullptr, "Snapshot Folder", "");
    Ambrel_SetProfileString(nullptr, "Recording Folder", std::string(300, 'x').c_str()); // does not fit 260
    Ambrel_SetProfileString(nullptr, "Play Mode", "fast");
    Ambrel_SetProfileBoolean(nullptr, "FPS", 1);
    CKDPlaySettings s(true);
    // Load's result is not checked here. Only the members matter.
    s.Load();
    EXPECT_EQ(s.m_strSnapshotFolder, CKDPlaySettings::GetDefaultSnapshotFolder());
    EXPECT_EQ(s.m_strRecordingFolder, CKDPlaySettings::GetDefaultRecordingFolder());
    EXPECT_EQ(s.m_nPlayMode, 2);
    EXPECT_TRUE(s.m_bShowFPS) << "the readable value is taken";

    // An earlier value stays when the store has none.
    Ambrel_DeleteProfileValue(nullptr, "FPS");
    // These members are set before the second Load. Play Mode is still stored as "fast", which
    // cannot be read, and FPS has just been deleted, so both values set here must survive.
    s.m_nPlayMode = 1;
    s.m_bShowFPS = true;
    s.Load();
    EXPECT_EQ(s.m_nPlayMode, 1);
    EXPECT_TRUE(s.m_bShowFPS);
}

}  // namespace
