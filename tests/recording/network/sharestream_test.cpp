// The share location and helpers against smbd started on loopback: logins
// good and bad, walks of both recording trees, reads, the connection table,
// and the access answers of a read-only and a writable share.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "platform/core/abortflag.h"
#include "recording/kdsharestream.h"
#include "recording/kdutil.h"
#include "tests/recording/network/peerfixture.h"
#include "tests/support/peers/smbd.h"

namespace {

TEST(SharePaths, UncAndSmbUrls)
{
    // Backslashes become slashes, and space, '#' and '%' are percent-escaped. An smb URL passes
    // through unchanged; a local path gives an empty string.
    EXPECT_EQ(ShareToSmbUrl("\\\\host\\record_nvr\\channel1\\a b#%.kd3"),
              "smb://host/record_nvr/channel1/a%20b%23%25.kd3");
    EXPECT_EQ(ShareToSmbUrl("smb://h/s"), "smb://h/s");
    EXPECT_EQ(ShareToSmbUrl("/local/path"), "");
    uint16_t port = 0;
    // The reverse direction decodes %20, drops the trailing slash and reports the explicit port.
    EXPECT_EQ(SmbUrlToShare("smb://host:1445/record_nvr/a%20b/", &port), "\\\\host\\record_nvr\\a b");
    EXPECT_EQ(port, 1445);
    EXPECT_EQ(SmbUrlToShare("http://x", nullptr), "");
}

// One PeerFolder and one smbd serve the whole suite. Tests share them and must leave no connection
// behind.
class ShareTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = new PeerFolder();
        OpenParents(s_folder->Root());
        // 3 MiB + 5 = 3145733 bytes. With the 200000-byte reads below that is 15 full reads and a
        // partial one of 145733.
        s_data = PeerFolder::Pattern(3 * 1024 * 1024 + 5, 9);
        s_folder->Write("record_nvr/channel1/2009-05-01/2009-05-01 10-00-00 10-05-00.kd3", s_data);
        s_folder->Write("record_nvr/channel2/2009-05-02/b.kd3", PeerFolder::Pattern(100, 1));
        s_folder->Write("record_nvr_alarm/channel1/2009-05-01/c.ikd", PeerFolder::Pattern(100, 2));
        s_folder->Write("netbak/keep.bin", PeerFolder::Pattern(10, 3));
        s_server = new peers::Smbd();
        // netbak, listed last, is the only writable share; the other two are read-only.
        s_started = s_server->Start({{"record_nvr", s_folder->Root() + "/record_nvr"},
                                     {"record_nvr_alarm", s_folder->Root() + "/record_nvr_alarm"},
                                     {"netbak", s_folder->Root() + "/netbak"}},
                                    kPassword, {"netbak"});
        // The share code is pointed at smbd's loopback port. Teardown puts back 445 so later
        // suites see the default.
        SetSharePort(s_server->Port());
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        delete s_folder;
        SetSharePort(445);
    }
    // Every test stops here with smbd's error if the server never started.
    void SetUp() override { ASSERT_TRUE(s_started) << "smbd: " << s_server->Error(); }
    // Disconnecting after each test keeps the connection table empty, which the count of 2 below
    // relies on.
    void TearDown() override { DisconnectAllShares(nullptr); }

    static constexpr const char* kPassword = "nvr-Secret1";
    static inline PeerFolder* s_folder = nullptr;
    static inline peers::Smbd* s_server = nullptr;
    static inline bool s_started = false;
    static inline std::vector<uint8_t> s_data;
};

TEST_F(ShareTest, GoodAndBadLogins)
{
    const std::string user = s_server->User();
    int access = -1;
    EXPECT_EQ(ConnectShare("127.0.0.1", "record_nvr", user.c_str(), kPassword, &access), WN_NO_ERROR);
    EXPECT_EQ(access, 1) << "read-only share: listed, not written";
    EXPECT_TRUE(IsShareConnected("127.0.0.1", "record_nvr"));
    // A failed login reports an access of 0, not the earlier 1.
    EXPECT_EQ(ConnectShare("127.0.0.1", "record_nvr", user.c_str(), "wrong", &access), WN_LOGON_FAILURE);
    EXPECT_EQ(access, 0);
    EXPECT_EQ(ConnectShare("127.0.0.1", "no_such_share", user.c_str(), kPassword, nullptr), WN_BAD_NET_NAME);
    std::string shares;
    int count = 0;
    // Share names come newline-separated, hence the "\n" in each search.
    EXPECT_EQ(EnumerateShareFolders("127.0.0.1", shares, count), WN_NO_ERROR);
    EXPECT_NE(shares.find("record_nvr\n"), std::string::npos);
    EXPECT_NE(shares.find("record_nvr_alarm\n"), std::string::npos);
}

// The access answers: 3 where the login can write (probed with a marker file
// that is gone again afterwards), 1 where it can only list, 0 where it can do
// neither; OpenShare turns them into 0, 1313 and the connect's error.
TEST_F(ShareTest, AccessAnswersOfReadOnlyAndWritableShares)
{
    const std::string user = s_server->User();
    const std::string marker = s_folder->Root() + "/netbak/" + FOLDER_ACCESS_MARKER;
    // For each share and password: the connect's result, its access answer, and OpenShare's
    // result.
    struct Case {
        const char* share;
        const char* password;
        int connect, access, open;
    } cases[] = {
        {"netbak", kPassword, WN_NO_ERROR, FOLDER_ACCESS_WRITE, WN_NO_ERROR},
        {"record_nvr", kPassword, WN_NO_ERROR, FOLDER_ACCESS_LIST, WN_NO_SUCH_PRIVILEGE},
        {"netbak", "wrong", WN_LOGON_FAILURE, FOLDER_ACCESS_NONE, WN_LOGON_FAILURE},
        {"no_such_share", kPassword, WN_BAD_NET_NAME, FOLDER_ACCESS_NONE, WN_BAD_NET_NAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.share) + " " + c.password);
        int given = -1;
        EXPECT_EQ(ConnectShare("127.0.0.1", c.share, user.c_str(), c.password, &given), c.connect);
        EXPECT_EQ(given, c.access);
        if (c.connect == WN_NO_ERROR) {
            // The probe alone must give the same answer as the connect.
            EXPECT_EQ(TestShareAccess("127.0.0.1", c.share), c.access);
        }
        EXPECT_EQ(OpenShare("127.0.0.1", c.share, user.c_str(), c.password), c.open);
        EXPECT_EQ(IsShareConnected("127.0.0.1", c.share), c.connect == WN_NO_ERROR)
            << "OpenShare leaves a share it could connect connected";
        EXPECT_NE(access(marker.c_str(), F_OK), 0) << "no marker left behind";
        // Each case starts without connections, as does the probe after the loop.
        DisconnectAllShares(nullptr);
    }
    // Without a connection the probe has no login: smbd lets nobody in.
    EXPECT_EQ(TestShareAccess("127.0.0.1", "netbak"), FOLDER_ACCESS_NONE);
    // Another share's connection to the server lends its login.
    ASSERT_EQ(ConnectShare("127.0.0.1", "record_nvr", user.c_str(), kPassword, nullptr), WN_NO_ERROR);
    // The only connection is to record_nvr, yet its login lets the probe write to netbak.
    EXPECT_EQ(TestShareAccess("127.0.0.1", "netbak"), FOLDER_ACCESS_WRITE);

    // A marker left by an earlier run does not block the probe and is gone
    // afterwards; the other files of the share are untouched.
    s_folder->Write(std::string("netbak/") + FOLDER_ACCESS_MARKER, PeerFolder::Pattern(5, 4));
    // The marker written just above is replaced by the probe's own, then removed.
    EXPECT_EQ(TestShareAccess("127.0.0.1", "netbak"), FOLDER_ACCESS_WRITE);
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
    EXPECT_EQ(access((s_folder->Root() + "/netbak/keep.bin").c_str(), F_OK), 0);
}

TEST_F(ShareTest, DisconnectingOneServerLeavesTheOther)
{
    const std::string user = s_server->User();
    ASSERT_EQ(ConnectShare("127.0.0.1", "record_nvr", user.c_str(), kPassword, nullptr), WN_NO_ERROR);
    ASSERT_EQ(ConnectShare("localhost", "record_nvr_alarm", user.c_str(), kPassword, nullptr), WN_NO_ERROR);
    std::string list;
    uint32_t count = 0;
    EnumerateConnectedShares(list, count, 0);
    EXPECT_EQ(count, 2u);
    // A null share disconnects every share of that server.
    EXPECT_TRUE(DisconnectShare("\\\\127.0.0.1", nullptr));
    EXPECT_FALSE(IsShareConnected("127.0.0.1", nullptr));
    // The host name is matched regardless of case.
    EXPECT_TRUE(IsShareConnected("LOCALHOST", "record_nvr_alarm"));
    EXPECT_FALSE(DisconnectShare("127.0.0.1", "record_nvr"));  // not connected any more
    EnumerateConnectedShares(list, count, 0);
    EXPECT_EQ(list, "\\\\localhost\\record_nvr_alarm\n");
}

// Appends each path it is handed to the vector passed as user; the last argument is unused.
bool TakeAll(const char* path, void* user, intptr_t)
{
    static_cast<std::vector<std::string>*>(user)->push_back(path);
    return true;
}

TEST_F(ShareTest, WalksBothTrees)
{
    const std::string user = s_server->User();
    CKDShareStream nvr("record_nvr", "127.0.0.1", user.c_str(), kPassword);
    ASSERT_TRUE(nvr.Connect()) << nvr.GetLastError();
    std::vector<std::string> seen;
    // record_nvr holds two .kd3 files, in channel1 and channel2, and both are counted.
    EXPECT_EQ(nvr.Enumerate("\\record_nvr", nullptr, TakeAll, &seen, 0, nullptr), 2);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "\\\\127.0.0.1\\record_nvr\\channel2\\2009-05-02\\b.kd3"),
              seen.end());
    CKDShareStream alarm("record_nvr_alarm", "127.0.0.1", user.c_str(), kPassword);
    ASSERT_TRUE(alarm.Connect());
    seen.clear();
    EXPECT_EQ(alarm.IsFolderExistRecordingFile("\\record_nvr_alarm", nullptr, TakeAll, &seen, 0, nullptr), 1);
    EXPECT_EQ(seen.size(), 1u);
    AbortFlag abort;
    abort.Set();
    // A flag raised before the walk gives a count of 0.
    EXPECT_EQ(nvr.Enumerate("\\record_nvr", nullptr, TakeAll, &seen, 0, abort.Get()), 0);

    CKDShareStream bad("record_nvr", "127.0.0.1", user.c_str(), "wrong");
    EXPECT_FALSE(bad.Connect());
    EXPECT_EQ(bad.GetLastError(), WN_LOGON_FAILURE);
}

TEST_F(ShareTest, AFileReadsAsTheOriginal)
{
    const std::string user = s_server->User();
    CKDShareStream nvr("record_nvr", "127.0.0.1", user.c_str(), kPassword);
    // The file is handed the stream it reads through, and the stream's file count includes it.
    auto* f = new CKDShareFile("\\\\127.0.0.1\\record_nvr\\channel1\\2009-05-01\\2009-05-01 10-00-00 10-05-00.kd3",
                               &nvr);
    // The size is already known before Open.
    EXPECT_EQ(f->GetSize(), static_cast<int64_t>(s_data.size()));
    ASSERT_EQ(f->Open(), KD_OK);
    std::vector<uint8_t> all;
    std::vector<uint8_t> buf(200000);
    uint32_t n = 0;
    // Reads go until one fails or returns 0 bytes. The last one is partial.
    while (f->Read(buf.data(), static_cast<uint32_t>(buf.size()), &n) && n > 0)
        all.insert(all.end(), buf.begin(), buf.begin() + n);
    EXPECT_TRUE(all == s_data);
    EXPECT_EQ(f->Seek64(-1000, KDFILE_END), static_cast<int64_t>(s_data.size()) - 1000);
    // Only 1000 bytes remain after the seek, so asking for 5000 yields 1000.
    ASSERT_TRUE(f->Read(buf.data(), 5000, &n));
    EXPECT_EQ(n, 1000u);
    EXPECT_EQ(memcmp(buf.data(), s_data.data() + s_data.size() - 1000, 1000), 0);
    // A seek before the start returns -1.
    EXPECT_EQ(f->Seek64(-1, KDFILE_BEGIN), -1);
    EXPECT_EQ(nvr.GetFileCount(), 1);
    nvr.Close();
    // Closing the stream drops its count of files to 0.
    EXPECT_EQ(nvr.GetFileCount(), 0);
}

}  // namespace
