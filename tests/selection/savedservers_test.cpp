// The saved server list, the camera selection and the server factory, on a
// settings store of each test's own.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <map>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/settings/ambrel.h"
#include "platform/settings/settings.h"
#include "recording/httptran.h"
#include "selection/savedservers.h"
#include "servers/corvane30.h"
#include "servers/pwcipher.h"
#include "servers/tavrin11.h"
#include "tests/selection/selstore.h"

namespace {

using Value = std::variant<uint32_t, std::string, std::vector<uint8_t>>;
using Entry = std::map<std::string, Value>;

// Sizes the buffer from Base64EncodedSize with one spare byte, then trims it to the length
// Base64Encode returns, so the result holds only the encoded characters.
std::string B64(const std::string& text)
{
    std::string out(Base64EncodedSize(unsigned(text.size())) + 1, '\0');
    out.resize(Base64Encode(reinterpret_cast<const unsigned char*>(text.data()), unsigned(text.size()), out.data()));
    return out;
}

// Enciphers the password with the user name as an input. A failed call records a test failure but
// still returns whatever bytes were produced.
std::vector<uint8_t> Cipher(const std::string& password, const std::string& user)
{
    std::string c;
    EXPECT_TRUE(EncryptPasswordBytes(password, user, c));
    return {c.begin(), c.end()};
}

// A valid recorder entry; tests change or drop values from it.
Entry Recorder(const std::string& ip, uint32_t id, int port = 80)
{
    // Kind 7 with a nonzero port, an ID, a host name, a Base64 user name and a password enciphered
    // for that same user. The "Channel Count" of 4 has one channel name to go with it.
    return {{"Type", uint32_t(7)},
            {"ID", id},
            {"Host Name", std::string("nvr-") + std::to_string(id)},
            {"IP Address", ip},
            {"Port", uint32_t(port)},
            {"User Name", B64("admin")},
            {"Encrypted User Password", Cipher("secret", "admin")},
            {"Channel Count", uint32_t(4)},
            {"Channel-1", std::string("Door")},
            {"ModalName", std::string("TN-11")}};
}

// Writes each value of the entry under listKey plus "\\n", one call per value. The machine store
// is written through SetMachineValue on its file path; the user store goes through the typed
// setters. ASSERT_EQ only leaves this helper at the first failed write, so later values stay
// unwritten while the calling test carries on.
void WriteEntry(HKEY root, const std::string& listKey, int n, const Entry& e, bool numbersAsText = false)
{
    const std::string key = listKey + "\\" + std::to_string(n);
    for (const auto& [name, v] : e) {
        long r = ERROR_SUCCESS;
        if (root == HKEY_LOCAL_MACHINE) {
            const std::string db = Settings::StorePath(HKEY_LOCAL_MACHINE);
            if (auto* d = std::get_if<uint32_t>(&v)) {
                // With numbersAsText, a number such as 81 is stored as the REG_SZ text "81". The
                // CMS test uses this to show that numbers kept as text still load.
                if (numbersAsText) {
                    std::string t = std::to_string(*d);
                    r = Settings::SetMachineValue(db, key, name, REG_SZ, t.data(), t.size());
                } else {
                    // Stored as a 4-byte REG_DWORD taken straight from the uint32_t.
                    r = Settings::SetMachineValue(db, key, name, REG_DWORD, d, 4);
                }
            } else if (auto* s = std::get_if<std::string>(&v)) {
                r = Settings::SetMachineValue(db, key, name, REG_SZ, s->data(), s->size());
            } else {
                auto& b = std::get<std::vector<uint8_t>>(v);
                r = Settings::SetMachineValue(db, key, name, REG_BINARY, b.data(), b.size());
            }
        } else if (auto* d = std::get_if<uint32_t>(&v)) {
            r = Settings::SetDword(root, key, name, *d);
        } else if (auto* s = std::get_if<std::string>(&v)) {
            r = Settings::SetString(root, key, name, *s);
        } else {
            auto& b = std::get<std::vector<uint8_t>>(v);
            r = Settings::SetBinary(root, key, name, b.data(), b.size());
        }
        ASSERT_EQ(r, ERROR_SUCCESS) << key << " " << name;
    }
}

// The per-user list key for the added servers. Every SavedList test reads and writes the list
// through it.
std::string UserListKey() { return AppProfile::ProgramKeyPath(kAddedServerSection); }

// Owns the servers a load returns. The destructor frees them even when an ASSERT leaves the test
// early.
struct Loaded {
    std::vector<CVideoServer*> servers;
    ~Loaded() { DeleteVideoServerList(&servers); }
    // Addresses in list order, so a comparison checks both which entries loaded and their order.
    std::vector<std::string> Ips() const
    {
        std::vector<std::string> out;
        for (auto* s : servers)
            out.push_back(s->GetIPAddress());
        return out;
    }
};

// Reads the whole file as raw bytes. A missing file gives an empty string. Tests compare these
// snapshots to prove a call left a store file untouched.
std::string FileBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

class SavedList : public SelStoreTest {};

TEST_F(SavedList, EntriesThatBreakARuleAreLeftOutAndTheRestLoads)
{
    Entry noId = Recorder("10.0.0.3", 3);
    noId.erase("ID");
    Entry mac4 = Recorder("10.0.0.4", 4);
    mac4["Type"] = uint32_t(4);
    mac4["MAC Address"] = std::string("00 11 22 33 44 55");
    Entry mac4NoMac = Recorder("10.0.0.5", 5);
    mac4NoMac["Type"] = uint32_t(4);
    Entry zeroPort = Recorder("10.0.0.6", 6, 0);
    Entry generic = Recorder("10.0.0.7", 7);
    generic["Type"] = uint32_t(0);
    generic.erase("Channel Count");

    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::vector<std::string> loaded;
    } cases[] = {
        {"a duplicate address and port loads once",
         {Recorder("10.0.0.1", 1), Recorder("10.0.0.1", 2), Recorder("10.0.0.1", 3, 8080)},
         {"10.0.0.1", "10.0.0.1"}},
        {"an entry without id in the middle", {Recorder("10.0.0.1", 1), noId, Recorder("10.0.0.9", 9)},
         {"10.0.0.1", "10.0.0.9"}},
        {"kind 4 with and without MAC", {mac4, mac4NoMac, Recorder("10.0.0.9", 9)}, {"10.0.0.9"}},
        {"port 0", {zeroPort, Recorder("10.0.0.9", 9)}, {"10.0.0.9"}},
        {"kind 0 without channel count", {generic}, {"10.0.0.7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the list before every case, so entries left from an earlier case, at higher
        // numbers, cannot show up in the load.
        Settings::DeleteTree(HKEY_CURRENT_USER, UserListKey());
        for (size_t i = 0; i < c.entries.size(); ++i)
            WriteEntry(HKEY_CURRENT_USER, UserListKey(), int(i), c.entries[i]);
        Loaded l;
        ASSERT_TRUE(LoadAddedVideoServerInfo(&l.servers));
        EXPECT_EQ(l.Ips(), c.loaded);
    }
}

// The entry at key 1 has no host name and is skipped. After a load and a save, the entry that was
// at key 2 must still be present on the next load.
TEST_F(SavedList, LaterEntriesSurviveASaveAfterABrokenOne)
{
    Entry broken = Recorder("10.0.0.2", 2);
    broken.erase("Host Name");
    WriteEntry(HKEY_CURRENT_USER, UserListKey(), 0, Recorder("10.0.0.1", 1));
    WriteEntry(HKEY_CURRENT_USER, UserListKey(), 1, broken);
    WriteEntry(HKEY_CURRENT_USER, UserListKey(), 2, Recorder("10.0.0.3", 3));
    {
        Loaded l;
        ASSERT_TRUE(LoadAddedVideoServerInfo(&l.servers));
        ASSERT_TRUE(SaveAddedVideoServerInfo(&l.servers));
    }
    Loaded again;
    LoadAddedVideoServerInfo(&again.servers);
    EXPECT_EQ(again.Ips(), (std::vector<std::string>{"10.0.0.1", "10.0.0.3"}));
}

TEST_F(SavedList, AnUndecipherablePasswordLoadsEmpty)
{
    Entry e = Recorder("10.0.0.1", 1);
    // Enciphered for a different user name, so deciphering with "admin" fails. The test expects an
    // empty password, not a dropped entry.
    e["Encrypted User Password"] = Cipher("secret", "someone else");
    WriteEntry(HKEY_CURRENT_USER, UserListKey(), 0, e);
    Entry old = Recorder("10.0.0.2", 2);
    old.erase("Encrypted User Password");
    // An older entry keeps its password as Base64 text under "User Password" and has no enciphered
    // value.
    old["User Password"] = B64("older");
    WriteEntry(HKEY_CURRENT_USER, UserListKey(), 1, old);
    Loaded l;
    LoadAddedVideoServerInfo(&l.servers);
    ASSERT_EQ(l.servers.size(), 2u);
    EXPECT_EQ(l.servers[0]->GetPassword(), "");
    EXPECT_EQ(l.servers[0]->GetUserName(), "admin");
    EXPECT_EQ(l.servers[1]->GetPassword(), "older") << "the clear-text form of old entries is read";

    ASSERT_TRUE(SaveAddedVideoServerInfo(&l.servers));
    std::string text;
    // After the save, the old entry's slot holds only the enciphered value. Deciphering it with
    // its user name "admin" gives back "older".
    EXPECT_EQ(Settings::QueryString(HKEY_CURRENT_USER, UserListKey() + "\\1", "User Password", text),
              ERROR_FILE_NOT_FOUND)
        << "the clear-text form is never written";
    std::vector<uint8_t> cipher;
    ASSERT_EQ(Settings::QueryBinary(HKEY_CURRENT_USER, UserListKey() + "\\1", "Encrypted User Password", cipher),
              ERROR_SUCCESS);
    std::string plain;
    EXPECT_TRUE(DecryptPasswordBytes(std::string(cipher.begin(), cipher.end()), "admin", plain));
    EXPECT_EQ(plain, "older");
}

// Round trip through the user store of non-ASCII text, a colon and a space in the password, a
// channel name and a network-share location. It also checks that the saved kind brings back the
// same class: kind 7 returns CTavrin11 and kind 3 returns CCorvane30.
TEST_F(SavedList, SaveAndLoadKeepEveryField)
{
    std::vector<CVideoServer*> servers;
    auto* rec = new CTavrin11(4);
    rec->SetServerType(7);
    rec->SetServerId(5);
    rec->SetAddress("nvr", "127.0.0.1", 8080, "ädmin", "pa:ss wörd");
    rec->SetModelName("TN-12");
    rec->SetChannelName(2, "Yard");
    CRecordingLocation loc;
    loc.SetNetworkShare("files", "u", "pw", "share", "dir");
    rec->AddLocation(std::make_unique<CRecordingLocation>(loc));
    servers.push_back(rec);
    auto* gw = new CCorvane30(4);
    gw->SetServerType(3);
    gw->SetServerId(6);
    // An empty password must come back as empty.
    gw->SetAddress("gw", "127.0.0.2", 80, "admin", "");
    servers.push_back(gw);
    ASSERT_TRUE(SaveAddedVideoServerInfo(&servers));

    Loaded l;
    ASSERT_TRUE(LoadAddedVideoServerInfo(&l.servers));
    ASSERT_EQ(l.servers.size(), 2u);
    CVideoServer* r = l.servers[0];
    EXPECT_NE(dynamic_cast<CTavrin11*>(r), nullptr);
    EXPECT_NE(dynamic_cast<CCorvane30*>(l.servers[1]), nullptr);
    EXPECT_EQ(r->GetServerId(), 5);
    EXPECT_EQ(r->GetHostName(), "nvr");
    EXPECT_EQ(r->GetPort(), 8080);
    EXPECT_EQ(r->GetUserName(), "ädmin");
    EXPECT_EQ(r->GetPassword(), "pa:ss wörd");
    EXPECT_EQ(r->GetModelName(), "TN-12");
    EXPECT_EQ(r->GetChannelName(2), "Yard");
    ASSERT_EQ(r->GetLocationCount(), 1);
    EXPECT_EQ(r->GetLocation(0).m_strPassword, "pw");
    EXPECT_EQ(r->GetLocation(0).m_strShareFolder, "share");
    EXPECT_EQ(l.servers[1]->GetPassword(), "");
    // Frees the objects this test made itself and leaves the vector empty.
    DeleteVideoServerList(&servers);
    EXPECT_TRUE(servers.empty());
}

// Saving three servers after saving five must remove keys 3 and 4. Otherwise later loads would
// still find the stale entries.
TEST_F(SavedList, ThreeSavedAfterFiveLeaveExactlyThree)
{
    std::vector<CVideoServer*> servers;
    for (int i = 0; i < 5; ++i) {
        auto* s = CreateVideoServer(7, 4);
        s->SetServerType(7);
        s->SetServerId(i);
        s->SetAddress("h", ("10.0.0." + std::to_string(i)).c_str(), 80, "u", "p");
        servers.push_back(s);
    }
    ASSERT_TRUE(SaveAddedVideoServerInfo(&servers));
    for (int i = 0; i < 2; ++i) {
        // The list owns raw pointers, so each removed server is deleted before its pointer is
        // popped.
        delete servers.back();
        servers.pop_back();
    }
    ASSERT_TRUE(SaveAddedVideoServerInfo(&servers));
    std::vector<std::string> keys;
    ASSERT_EQ(Settings::EnumSubKeys(HKEY_CURRENT_USER, UserListKey(), keys), ERROR_SUCCESS);
    EXPECT_EQ(keys, (std::vector<std::string>{"0", "1", "2"}));
    DeleteVideoServerList(&servers);
}

TEST_F(SavedList, AFailedSaveKeepsThePreviousList)
{
    std::vector<CVideoServer*> servers;
    auto* a = CreateVideoServer(7, 4);
    a->SetAddress("a", "10.0.0.1", 80, "u", "p");
    servers.push_back(a);
    ASSERT_TRUE(SaveAddedVideoServerInfo(&servers));
    const std::string before = FileBytes(Settings::StorePath(HKEY_CURRENT_USER));

    auto* b = CreateVideoServer(7, 4);
    b->SetAddress("b", "10.0.0.2", 80, "u", "p");
    CRecordingLocation loc;
    loc.SetNetworkShare("files", "u", std::string(2000, 'x').c_str(), "share", "dir");  // cannot be enciphered
    b->AddLocation(std::make_unique<CRecordingLocation>(loc));
    // Placed first, so the save fails on the first entry it writes. The store file must still
    // match the earlier snapshot byte for byte.
    servers.insert(servers.begin(), b);
    EXPECT_FALSE(SaveAddedVideoServerInfo(&servers));
    Loaded l;
    LoadAddedVideoServerInfo(&l.servers);
    EXPECT_EQ(l.Ips(), std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(FileBytes(Settings::StorePath(HKEY_CURRENT_USER)), before);
    DeleteVideoServerList(&servers);
}

// In CMS mode the list is read from a fixed key in the machine store, not from the user list. A
// save then returns true but changes neither store file.
TEST_F(SavedList, CmsModeReadsTheMachineListAndWritesNothing)
{
    const std::string cmsKey = "Software\\Norvale\\TNMaster\\Video Server";
    Entry text = Recorder("10.0.1.1", 1, 81);
    WriteEntry(HKEY_LOCAL_MACHINE, cmsKey, 0, text, true);
    WriteEntry(HKEY_LOCAL_MACHINE, cmsKey, 1, Recorder("10.0.1.2", 2, 82), true);
    // A location of the entry, in the machine store.
    const std::string db = Settings::StorePath(HKEY_LOCAL_MACHINE);
    const std::string dir = "D:\\rec";
    // A subkey "Extra Data Path 0" with a Directory value under entry 0 gives that entry one
    // location when loaded.
    ASSERT_EQ(Settings::SetMachineValue(db, cmsKey + "\\0\\Extra Data Path 0", "Directory", REG_SZ, dir.data(),
                                        dir.size()),
              ERROR_SUCCESS);
    WriteEntry(HKEY_CURRENT_USER, UserListKey(), 0, Recorder("10.0.0.1", 1));
    // ResetStores is called before the files are read for the snapshot and again before the
    // comparison, so both sides see the same store state.
    Settings::ResetStores();
    const std::string userBefore = FileBytes(Settings::StorePath(HKEY_CURRENT_USER));
    const std::string machineBefore = FileBytes(db);

    // Cleared again right after the block so later checks and tests run outside CMS mode.
    g_bCmsMode = true;
    {
        Loaded l;
        ASSERT_TRUE(LoadAddedVideoServerInfo(&l.servers));
        ASSERT_EQ(l.Ips(), (std::vector<std::string>{"10.0.1.1", "10.0.1.2"}));
        EXPECT_EQ(l.servers[0]->GetPort(), 81) << "numbers stored as text";
        EXPECT_EQ(l.servers[0]->GetPassword(), "secret");
        EXPECT_EQ(l.servers[0]->GetLocationCount(), 1);
        EXPECT_TRUE(SaveAddedVideoServerInfo(&l.servers));
    }
    g_bCmsMode = false;
    // Loading in CMS mode switches the profile; it must be set back to the program's own profile
    // afterwards.
    EXPECT_EQ(AppProfile::GetProfileName(), AppProfile::ProgramProfile().profileName)
        << "the program's profile is put back";
    Settings::ResetStores();
    EXPECT_EQ(FileBytes(Settings::StorePath(HKEY_CURRENT_USER)), userBefore);
    EXPECT_EQ(FileBytes(db), machineBefore);
}

TEST_F(SavedList, ThePlayersProfileKeyIsPutBack)
{
    // Sets a player profile with an empty first argument and a flag of 0. Loading the list must
    // leave this key path and the root HKEY_CURRENT_USER in place.
    Ambrel_SetUserProfileInfo("", "Norvale\\KDLib", 0);
    WriteEntry(HKEY_CURRENT_USER, UserListKey(), 0, Recorder("10.0.0.1", 1));
    Loaded l;
    LoadAddedVideoServerInfo(&l.servers);
    EXPECT_EQ(Ambrel_GetProfileKeyPath(nullptr), "Software\\Norvale\\KDLib");
    EXPECT_EQ(Ambrel_GetProfileRoot(), HKEY_CURRENT_USER);
}

TEST(ServerFactory, KindsAndObjects)
{
    struct Case {
        int kind;
        bool made;
    } cases[] = {{0, true}, {1, false}, {2, false}, {3, true}, {4, false}, {5, false}, {6, true}, {7, true}, {8, false}};
    for (const Case& c : cases) {
        std::unique_ptr<CVideoServer> s(CreateVideoServer(c.kind, 8));
        EXPECT_EQ(s != nullptr, c.made) << c.kind;
    }
    std::unique_ptr<CVideoServer> r(CreateVideoServer(7, 8));
    // Kind 7 keeps the channel count it was given, while kind 0 reports 0 for the same count of 8.
    EXPECT_EQ(r->GetChannelCount(), 8);
    std::unique_ptr<CVideoServer> g(CreateVideoServer(0, 8));
    EXPECT_EQ(g->GetChannelCount(), 0) << "kind 0 ignores the count";
}

TEST(SelectionRecord, ResetAndCameraEquality)
{
    SELECTIONINFO info;
    // A new record starts with no tab chosen (-1) and a zeroed start time.
    EXPECT_EQ(info.m_nSelTab, -1);
    EXPECT_EQ(info.m_stStart.wYear, 0);
    // Brace order fills year 2009, month 5, a zero, then 1, 10 and zeros. The copy must carry the
    // whole time value.
    info.m_stEnd = {2009, 5, 0, 1, 10, 0, 0, 0};
    SELECTIONINFO copy = info;
    EXPECT_EQ(copy.m_stEnd.wYear, 2009);
    static_assert(sizeof(SELECTIONINFO) == 48, "twelve 32-bit words");

    EXPECT_EQ(CSelectedCamera("10.0.0.1", 2), CSelectedCamera("10.0.0.1", 2));
    // Cameras compare by exact address text and channel number, so a trailing space or a change of
    // letter case makes them differ.
    EXPECT_FALSE(CSelectedCamera("10.0.0.1", 2) == CSelectedCamera("10.0.0.1 ", 2));
    EXPECT_FALSE(CSelectedCamera("A", 2) == CSelectedCamera("a", 2));
    EXPECT_FALSE(CSelectedCamera("A", 2) == CSelectedCamera("A", 3));
}

TEST_F(SavedList, CameraSelectionTabAndEventValues)
{
    // Five cameras are saved, then one. The load must return only the single later camera.
    ASSERT_TRUE(SaveSelectedCameras({{"10.0.0.1", 0}, {"10.0.0.2", 3}, {"10.0.0.3", 1}, {"10.0.0.4", 2},
                                     {"10.0.0.5", 7}}));
    ASSERT_TRUE(SaveSelectedCameras({{"10.0.0.9", 1}}));
    std::vector<CSelectedCamera> cams = LoadSelectedCameras();
    ASSERT_EQ(cams.size(), 1u) << "a shorter selection leaves no older entries behind";
    EXPECT_EQ(cams[0], CSelectedCamera("10.0.0.9", 1));

    // With no saved tab in this test's fresh store, the load gives 0.
    EXPECT_EQ(LoadSelTab(), 0);
    ASSERT_TRUE(SaveSelTab(2));
    EXPECT_EQ(LoadSelTab(), 2);

    EventSearchValues v;
    // 31 is one past the accepted range, so it loads as 1, while 12 loads unchanged.
    v.nBeforeMin = 31;
    v.nAfterMin = 12;
    v.strStartTime = "2009-05-01 10:00:00";
    ASSERT_TRUE(SaveEventSearchValues(v));
    EventSearchValues r = LoadEventSearchValues();
    EXPECT_EQ(r.nBeforeMin, 1) << "outside 1..30 reads as 1";
    EXPECT_EQ(r.nAfterMin, 12);
    EXPECT_EQ(r.strStartTime, "2009-05-01 10:00:00");
}
