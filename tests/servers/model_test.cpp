// The server model base, recording locations and registry helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/settings/ambrel.h"
#include "servers/corvane30.h"
#include "servers/pwcipher.h"
#include "servers/reghelpers.h"
#include "servers/tavrin11.h"
#include "recording/kdftpstream.h"
#include "recording/kdsharestream.h"

// A default server starts with an unknown authorisation state, port 80, server id 0xFFFF and the
// user name "administrator"; the later checks show which setters refuse bad input and leave these
// values in place.
TEST(ServerModel, NewObjectAndChannelCounts)
{
    CGenericVideoServer s;
    EXPECT_EQ(s.GetAuthoState(), AUTHO_UNKNOWN);
    EXPECT_EQ(s.GetPort(), 80);
    EXPECT_EQ(s.GetServerId(), 0xFFFF);
    EXPECT_EQ(s.GetDefaultUserName(), "administrator");

    // A server with one channel names it "Camera". With several channels, each is named "Channel -
    // N" with N one-based, so index 3 of four reads "Channel - 4".
    s.SetChannelCount(1);
    EXPECT_EQ(s.GetChannelName(0), "Camera");
    s.SetChannelCount(4);
    EXPECT_EQ(s.GetChannelName(3), "Channel - 4");
    // SetChannelCount clamps its argument: 64 leaves 40 channels, so index 40 is one past the end
    // and every per-channel getter and setter refuses it. A negative count gives 0.
    s.SetChannelCount(64);
    EXPECT_EQ(s.GetChannelCount(), 40);
    EXPECT_EQ(s.GetChannelName(40), "");
    EXPECT_FALSE(s.SetChannelName(40, "x"));
    s.SetPlaybackRight(40, true);
    EXPECT_FALSE(s.GetPlaybackRight(40));
    s.SetChannelCount(-3);
    EXPECT_EQ(s.GetChannelCount(), 0);

    // A port of 0 is not stored, so the default 80 remains. An authorisation state of 4 is
    // likewise ignored, and a server type of 8 is refused.
    s.SetPort(0);
    EXPECT_EQ(s.GetPort(), 80);
    s.SetAuthoState(4);
    EXPECT_EQ(s.GetAuthoState(), AUTHO_UNKNOWN);
    EXPECT_FALSE(s.SetServerType(8));
    // The result depends on both the object and the arguments: 3 for a live object with (0, 0), 2
    // for a null object, and -1 when the last argument is 1.
    EXPECT_EQ(HandleVerificationCommand(&s, 0, 0), 3);
    EXPECT_EQ(HandleVerificationCommand(nullptr, 0, 0), 2);
    EXPECT_EQ(HandleVerificationCommand(&s, 0, 1), -1);
    // StopThreads raises the abort flag even when no thread was started, so a later start on this
    // object would see it set.
    s.StopThreads();
    EXPECT_TRUE(s.IsAborted()) << "StopThreads on an idle object leaves the flag raised";
}

TEST(ServerModel, MacAddressText)
{
    CGenericVideoServer s;
    EXPECT_FALSE(s.HasMACAddress());
    // The text mixes '-' and ' ' separators and both letter cases. Only six hex pairs are kept and
    // printed upper-case, so the trailing "77" is dropped.
    s.SetMACAddress("00-0a 1B-2c 3D-4e 77");
    EXPECT_EQ(s.GetMACAddressText(), "00 0A 1B 2C 3D 4E");
    EXPECT_TRUE(s.HasMACAddress());
    // Index 6 is past the six stored bytes and reads as 0.
    EXPECT_EQ(s.GetMACAddressByte(6), 0);
}

namespace {

// Counts OnAddressChanged calls so the test can see which address or port setters fire the
// notification.
struct CountingServer : CGenericVideoServer {
    int changes = 0;
    bool OnAddressChanged() override
    {
        ++changes;
        return true;
    }
};

}  // namespace

TEST(ServerModel, AddressChangesAreNoticedOnce)
{
    CountingServer s;
    // Setting the same IP or port a second time changes nothing and fires no notification, so four
    // calls give two changes.
    s.SetIPAddress("10.0.0.1");
    s.SetIPAddress("10.0.0.1");
    s.SetPort(8080);
    s.SetPort(8080);
    EXPECT_EQ(s.changes, 2);
    std::vector<CVideoServer*> list{&s};
    // FindServerByIP matches the address text. An empty address matches no server, even though the
    // list is not empty.
    EXPECT_EQ(FindServerByIP(list, "10.0.0.1"), &s);
    EXPECT_EQ(FindServerByIP(list, ""), nullptr);
    CGenericVideoServer a, b;
    a.SetIPAddress("1");
    b.SetIPAddress("2");
    // The sign of Compare depends on its third argument: with 0x10001, a ("1") sorts before b
    // ("2"), and with 1 it sorts after.
    EXPECT_LT(CVideoServer::Compare(&a, &b, 0x10001), 0);
    EXPECT_GT(CVideoServer::Compare(&a, &b, 1), 0);
}

TEST(ServerModel, VideoStatesWindowsAlarmSlotsAndHelpers)
{
    // With two channels only indices 0 and 1 exist, so the state set on channel 2 is dropped and
    // reads back as 0.
    CTavrin11 s(2);
    s.SetServerId(6);
    s.SetVideoState(1, 7);
    s.SetVideoState(2, 5);
    EXPECT_EQ(s.GetVideoState(1), 7u);
    EXPECT_EQ(s.GetVideoState(2), 0u) << "a channel the server lacks";
    std::vector<std::pair<unsigned, intptr_t>> told;
    // The callback records each message and its lParam, so the test can count what the server
    // reports while it polls.
    ASSERT_TRUE(s.StartPolling([&](unsigned m, uintptr_t, intptr_t l) { told.push_back({m, l}); }, false, false,
                               false, false, false));
    // Only channel 1 exists, so only its change is reported and the call for channel 2 sends
    // nothing.
    s.OnChannelVideoStateChanged(1);
    s.OnChannelVideoStateChanged(2);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first, unsigned(WM_SERVER_CHANNEL_VIDEO_STATE));
    // 0x70001 is channel 1's state 7 in the high 16 bits and the channel number 1 in the low 16
    // bits.
    EXPECT_EQ(told[0].second, intptr_t(0x70001));
    // Threads are stopped before the window checks, so nothing else changes the server during
    // them.
    s.StopThreads();

    // A channel is attached while a window is recorded for it (no device
    // client is needed to record one).
    int window = 0;
    EXPECT_FALSE(s.IsChannelAttached(1));
    s.ShowChannelInWindow(1, &window);
    EXPECT_TRUE(s.IsChannelAttached(1));
    EXPECT_FALSE(s.IsChannelAttached(0));
    EXPECT_FALSE(s.IsChannelAttached(2));
    // Recording a null window clears the record, and the channel is no longer attached.
    s.ShowChannelInWindow(1, nullptr);
    EXPECT_FALSE(s.IsChannelAttached(1));

    // Inputs 0 and 15 keep the slot they were given. Inputs 16 and -1 are out of range: the set is
    // dropped and the get returns 0.
    const struct {
        int input, slot, reads;
    } slots[] = {{0, 3, 3}, {15, 4, 4}, {16, 5, 0}, {-1, 6, 0}};
    for (const auto& c : slots) {
        s.SetAlarmSoundSlot(c.input, c.slot);
        EXPECT_EQ(s.GetAlarmSoundSlot(c.input), c.reads) << "input " << c.input;
    }

    // No kind has a helper: asking for all of them succeeds and makes none.
    EXPECT_FALSE(s.CreateTypeHelper(nullptr, SERVER_KIND_UNKNOWN));
    // A null window fails. With a window, the unknown kind succeeds and the recorder kind fails.
    EXPECT_TRUE(s.CreateTypeHelper(&window, SERVER_KIND_UNKNOWN));
    EXPECT_FALSE(s.CreateTypeHelper(&window, SERVER_KIND_RECORDER));
    // Kinds 0 to 9 all report no helper, which confirms that the call above created none.
    for (uint32_t kind = 0; kind < 10; ++kind)
        EXPECT_EQ(s.GetTypeHelper(kind), nullptr) << "kind " << kind;
    s.DestroyTypeHelpers();
}

TEST(RecordingLocation, DisplayPathsAndShareTrees)
{
    CRecordingLocation l;
    std::string out = "x";
    // A fresh location gives an empty string, not null. A local folder set to "" gives null.
    EXPECT_STREQ(l.GetPath(out), "");
    l.SetLocalFolder("");
    EXPECT_EQ(l.GetPath(out), nullptr);
    l.SetLocalFolder("/srv/rec");
    EXPECT_STREQ(l.GetPath(out), "/srv/rec");
    // The share path is built from server, share folder and directory as \\S\R\D; the user and
    // password never appear in it.
    l.SetNetworkShare("S", "u", "p", "R", "D");
    EXPECT_STREQ(l.GetPath(out), "\\\\S\\R\\D");
    // GetSharePath leaves out the server and keeps only \R\D, which is the path a share stream is
    // opened with.
    EXPECT_EQ(l.GetSharePath(), "\\R\\D");
    EXPECT_EQ(l.GetShareTreePath("record_nvr_alarm"), "\\\\S\\R\\D\\record_nvr_alarm");
    // An empty directory drops its segment, so the tree name follows the share folder directly.
    l.SetNetworkShare("S", "u", "p", "R", "");
    EXPECT_EQ(l.GetShareTreePath("record_nvr"), "\\\\S\\R\\record_nvr");
    l.SetFtp("S", "u", "p", "D", 21);
    EXPECT_STREQ(l.GetPath(out), "ftp://S:21/D");
    l.SetFtp("S", "u", "p", "", 21);
    EXPECT_EQ(l.GetPath(out), nullptr);
}

TEST(RecordingLocation, StreamsOfShareAndFtpLocations)
{
    CRecordingLocation l;
    // Each stream is made only for its own kind of location: a fresh or local location gives
    // neither, and a share location gives no FTP stream.
    EXPECT_EQ(l.CreateShareStream(), nullptr);
    EXPECT_EQ(l.CreateFtpStream(), nullptr);
    l.SetLocalFolder("/srv/rec");
    EXPECT_EQ(l.CreateShareStream(), nullptr);
    EXPECT_EQ(l.CreateFtpStream(), nullptr);

    l.SetNetworkShare("S", "u", "p", "R", "D");
    EXPECT_EQ(l.CreateFtpStream(), nullptr);
    std::unique_ptr<CKDShareStream> share = l.CreateShareStream();
    ASSERT_NE(share, nullptr);
    EXPECT_STREQ(share->GetPath(), "\\R\\D");
    EXPECT_STREQ(share->GetHost(), "S");
    EXPECT_STREQ(share->GetUser(), "u");

    const struct {
        const char* directory;
        int port;
        const char* path;
        int usedPort;
    } ftp[] = {{"D", 21, "/D", 21}, {"a/b/", 0, "/a/b", 21}, {"", 2121, "/", 2121}};
    for (const auto& c : ftp) {
        l.SetFtp("S", "u", "p", c.directory, c.port);
        EXPECT_EQ(l.CreateShareStream(), nullptr);
        std::unique_ptr<CKDFtpStream> stream = l.CreateFtpStream();
        ASSERT_NE(stream, nullptr);
        EXPECT_STREQ(stream->GetPath(), c.path) << c.directory;
        EXPECT_EQ(stream->GetPort(), c.usedPort) << c.directory;
        EXPECT_STREQ(stream->GetHost(), "S");
    }
}

TEST(RecordingLocation, SaveAndLoadThroughTheProfile)
{
    const char* section = "Servers\\Test\\Extra Data Path 0";
    struct Case {
        std::string password;
    } cases[] = {{""}, {"secret"}, {std::string(998, 'w')}};
    for (const Case& c : cases) {
        // The section is deleted first so each case reads only what it wrote itself.
        Ambrel_DeleteProfileSection(section);
        CRecordingLocation a;
        a.SetNetworkShare("nas", "user", c.password.c_str(), "share", "dir");
        ASSERT_TRUE(a.SaveToProfile(section)) << c.password.size();
        uint8_t raw[1200];
        // The stored cipher is one byte longer than the password: "secret" (6) stores 7 bytes and
        // 998 characters store 999, which fits the 1200-byte buffer.
        EXPECT_EQ(Ambrel_GetProfileByteArray(section, "Encrypted Password", raw, sizeof raw), c.password.size() + 1);
        CRecordingLocation b;
        ASSERT_TRUE(b.LoadFromProfile(section));
        EXPECT_EQ(b.m_nKind, LOCATION_SHARE);
        EXPECT_EQ(b.m_strServer, "nas");
        EXPECT_EQ(b.m_strShareFolder, "share");
        EXPECT_EQ(b.m_strPassword, c.password);
    }
    // A password enciphered under another user name is cleared, and the
    // loading goes on.
    std::string cipher;
    // The cipher is made under another user name, so deciphering it while loading with "user"
    // fails.
    ASSERT_TRUE(EncryptPasswordBytes("secret", "someone else", cipher));
    Ambrel_SetProfileByteArray(section, "Encrypted Password", reinterpret_cast<const uint8_t*>(cipher.data()),
                               uint32_t(cipher.size()));
    CRecordingLocation c;
    // "stale" shows that a failed decipher clears the password instead of keeping an old value.
    c.m_strPassword = "stale";
    EXPECT_TRUE(c.LoadFromProfile(section));
    EXPECT_EQ(c.m_strPassword, "");
    EXPECT_EQ(c.m_strDirectory, "dir");

    // A password that cannot be enciphered is reported.
    CRecordingLocation d;
    d.SetLocalFolder("/x");
    // 999 characters cannot be enciphered, so the save reports failure.
    d.m_strPassword = std::string(999, 'z');
    EXPECT_FALSE(d.SaveToProfile(section));

    // Without "Directory" the section no longer loads, unlike the bad password case above.
    Ambrel_DeleteProfileValue(section, "Directory");
    EXPECT_FALSE(c.LoadFromProfile(section));
}

TEST(RegistryHelpers, ValuesAndTrees)
{
    // The registry helpers build their key paths under these names, so they must be set before any
    // read or write.
    AppProfile::SetRegistryKey("Norvale");
    AppProfile::SetProfileName("Scanvel");
    ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, "RegTest", "Name", "abc"));
    char buf[4];
    // The read returns the 3 characters copied, and they fit a 4-byte buffer with room for the
    // terminator.
    EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, "RegTest", "Name", buf, 4), 3u);
    EXPECT_STREQ(buf, "abc");
    // A 3-byte buffer has no room for the terminator, so the read returns 0.
    EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, "RegTest", "Name", buf, 3), 0u) << "as long as the buffer";
    EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, "RegTest", "Missing", buf, 4), 0u);
    uint32_t v = 0;
    ASSERT_TRUE(RegWriteDword(HKEY_CURRENT_USER, "RegTest", "N", 12));
    // The last argument is the default, written to v when the value cannot be read.
    EXPECT_TRUE(RegReadDword(HKEY_CURRENT_USER, "RegTest", "N", &v, 5));
    EXPECT_EQ(v, 12u);
    // The value exists only under the current user, so the machine store read fails and v takes
    // the default 5.
    EXPECT_FALSE(RegReadDword(HKEY_LOCAL_MACHINE, "RegTest", "N", &v, 5));
    EXPECT_EQ(v, 5u) << "the default is kept";
    EXPECT_FALSE(RegWriteDword(HKEY_LOCAL_MACHINE, "RegTest", "N", 1)) << "the machine store is read-only";

    // Writing to a nested path creates the keys a, b and c on the way.
    ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, "RegTest\\a\\b\\c", "x", "1"));
    // The whole tree is deleted, sub-keys included. A second delete finds nothing, and an empty
    // path is rejected as ERROR_BADKEY.
    EXPECT_EQ(RegDeleteKeyTree(HKEY_CURRENT_USER, AppProfile::KeyPath("RegTest").c_str()), ERROR_SUCCESS);
    EXPECT_FALSE(Settings::KeyExists(HKEY_CURRENT_USER, AppProfile::KeyPath("RegTest\\a\\b")));
    EXPECT_EQ(RegDeleteKeyTree(HKEY_CURRENT_USER, AppProfile::KeyPath("RegTest").c_str()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyTree(HKEY_CURRENT_USER, ""), ERROR_BADKEY);
    // The copy is released with free, so DuplicateString must allocate it with the C allocator; a
    // null input gives null.
    char* d = DuplicateString("hi");
    EXPECT_STREQ(d, "hi");
    free(d);
    EXPECT_EQ(DuplicateString(nullptr), nullptr);
}
