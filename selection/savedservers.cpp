/*
 * Loads and saves the persistent data behind the selection dialogs. The server list is kept as
 * numbered subkeys. LoadList walks them in number order, ReadEntry checks each entry's values, and
 * servers whose address is already present are skipped. The factory then builds each object, and
 * its channel names, polling state and recording locations follow. SaveAddedVideoServerInfo
 * deletes the whole list key and rewrites it with WriteEntry inside one Settings::Transaction,
 * numbering entries from 0. List and location access runs while an AmbrelProgramProfile selects
 * the program's key in the profile library. The camera selection, the tab page and the event
 * search values are small separate stores.
 */
#include "selection/savedservers.h"

#include "selection/queryrunner.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/core/trace.h"
#include "platform/settings/ambrel.h"
#include "recording/httptran.h"
#include "servers/corvane30.h"
#include "servers/pwcipher.h"
#include "servers/reclocation.h"
#include "servers/reghelpers.h"
#include "servers/tavrin11.h"
#include "servers/videoserver.h"

// When true, loading reads the machine store under the CMS profile, and saving writes nothing and
// returns true.
bool g_bCmsMode = false;

namespace {

// Passed as the default to ReadNumber so an absent number can be told apart from a stored one; a
// stored 0xFFFFFFFF also reads as missing.
constexpr uint32_t kMissing = 0xFFFFFFFFu;
// Texts are read into buffers of this size; a longer text reads as missing.
constexpr unsigned kTextBuffer = 256;
// WriteEntry refuses ciphers longer than this, so whatever it writes fits the buffer ReadEntry
// reads it into.
constexpr uint32_t kCipherMax = 260;
// Used when an entry has no "Extra Data Path Number": eight location keys are then tried, and
// those that do not load are skipped.
constexpr uint32_t kDefaultLocationCount = 8;
// A location count beyond this is taken as damage.
constexpr uint32_t kMaxLocationCount = 64;
// Only entries of this kind must carry a MAC address, and only they get one written.
constexpr uint32_t kServerKindMac = 4;

std::string ReadText(HKEY root, const std::string& section, const char* name)
{
    char buf[kTextBuffer];
    // A zero result from RegReadString counts as failure and gives an empty text, so callers treat
    // empty and missing alike.
    if (RegReadString(root, section.c_str(), name, buf, sizeof buf) == 0)
        return {};
    return buf;
}

uint32_t ReadNumber(HKEY root, const std::string& section, const char* name, uint32_t missing)
{
    uint32_t v = missing;
    // On a failed read, missing is returned even if v was touched.
    if (!RegReadDword(root, section.c_str(), name, &v, missing))
        return missing;
    return v;
}

std::string Base64Of(const std::string& text)
{
    // The buffer is sized by Base64EncodedSize plus one spare byte, then cut to the count the
    // encoder returns.
    std::string out(Base64EncodedSize(unsigned(text.size())) + 1, '\0');
    unsigned n = Base64Encode(reinterpret_cast<const unsigned char*>(text.data()), unsigned(text.size()), out.data());
    out.resize(n);
    return out;
}

// The decoded text up to its first NUL.
std::string FromBase64(const std::string& text)
{
    // Four Base64 characters decode to at most three bytes, plus slack for padding. Example: 8
    // characters give a 10-byte buffer. The min below keeps resize from growing past that buffer.
    std::string out(text.size() * 3 / 4 + 4, '\0');
    unsigned n = Base64Decode(text.c_str(), unsigned(text.size()), out.data());
    out.resize(std::min<size_t>(n, out.size()));
    size_t nul = out.find('\0');
    if (nul != std::string::npos)
        out.resize(nul);
    return out;
}

std::string EntrySection(const char* list, uint32_t n)
{
    // Example: list "__Local_\\Added Video Server" and n 3 give "__Local_\\Added Video Server\\3".
    return std::string(list) + "\\" + std::to_string(n);
}

// The numbered entries below a list key, in number order (other names are
// not entries).
std::vector<uint32_t> EntryNumbers(HKEY root, const std::string& listKey)
{
    std::vector<std::string> names;
    std::vector<uint32_t> numbers;
    if (Settings::EnumSubKeys(root, listKey, names) != ERROR_SUCCESS)
        return numbers;
    for (const std::string& name : names) {
        // Only names of 1 to 9 digits count; at most 999999999, they fit uint32_t, so stoul can
        // neither overflow nor throw here.
        if (name.empty() || name.size() > 9 ||
            !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        numbers.push_back(uint32_t(std::stoul(name)));
    }
    // The sort is numeric, so entry 10 follows entry 9 rather than entry 1.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// One entry's values as read, checked but not yet applied to a server.
struct SavedEntry {
    uint32_t kind = 0;
    std::string mac, model, host, ip, user, password;
    uint32_t id = 0, port = 0, channels = 0;
};

// Reads the values of one entry; false (with the reason traced) when a rule
// of the list is broken.
bool ReadEntry(HKEY root, const std::string& section, SavedEntry& e)
{
    auto broken = [&](const char* why) {
        TraceF("saved server list: entry \"%s\" left out: %s\n", section.c_str(), why);
        return false;
    };
    e.kind = ReadNumber(root, section, "Type", kMissing);
    if (e.kind == kMissing)
        return broken("no kind");
    if (e.kind == kServerKindMac) {
        e.mac = ReadText(root, section, "MAC Address");
        if (e.mac.empty())
            return broken("no MAC address");
    }
    e.model = ReadText(root, section, "ModalName");
    e.id = ReadNumber(root, section, "ID", kMissing);
    if (e.id == kMissing)
        return broken("no id");
    e.host = ReadText(root, section, "Host Name");
    if (e.host.empty())
        return broken("no host name");
    e.ip = ReadText(root, section, "IP Address");
    if (e.ip.empty())
        return broken("no address");
    e.port = ReadNumber(root, section, "Port", 0);
    // A missing port reads as 0, so an absent port and a stored zero fail alike.
    if (e.port == 0 || e.port > 65535)
        return broken("no valid port");
    std::string userText = ReadText(root, section, "User Name");
    if (userText.empty())
        return broken("no user name");
    // The user name is stored as Base64; the decoded text ends at its first NUL.
    e.user = FromBase64(userText);
    uint8_t cipher[kCipherMax];
    // The enciphered password is used whenever a binary value is read; the Base64 "User Password"
    // is consulted only when none is found. Deciphering uses the decoded user name.
    uint32_t n = RegReadBinary(root, section.c_str(), "Encrypted User Password", cipher, sizeof cipher);
    if (n > 0) {
        char plain[PASSWORD_CIPHER_MAX + 1];
        if (DecryptPassword(reinterpret_cast<const char*>(cipher), int(n), e.user.c_str(), plain, sizeof plain)) {
            e.password = plain;
        } else {
            // Kept with an empty password: the login then fails where the
            // user sees it, instead of the server vanishing at the next save.
            TraceF("saved server list: the password of \"%s\" does not decipher; loaded without it\n",
                   section.c_str());
            e.password.clear();
        }
    } else {
        std::string text = ReadText(root, section, "User Password");
        if (text.empty())
            return broken("no password");
        e.password = FromBase64(text);
    }
    // Only kind SERVER_KIND_UNKNOWN may lack a channel count, and it then gets none.
    e.channels = ReadNumber(root, section, "Channel Count", kMissing);
    if (e.channels == kMissing) {
        if (e.kind != SERVER_KIND_UNKNOWN)
            return broken("no channel count");
        e.channels = 0;
    }
    // A stored count above SERVER_MAX_CHANNELS loads as that maximum.
    e.channels = std::min<uint32_t>(e.channels, SERVER_MAX_CHANNELS);
    return true;
}

bool SameAddress(const CVideoServer* s, const std::string& ip, int port)
{
    // Compared over at most 256 characters, as the texts were read.
    return s->GetIPAddress().compare(0, kTextBuffer, ip, 0, kTextBuffer) == 0 && s->GetPort() == port;
}

void LoadLocations(HKEY root, const std::string& section, CVideoServer* server)
{
    uint32_t count = ReadNumber(root, section, "Extra Data Path Number", kDefaultLocationCount);
    // A stored 0xFFFFFFFF is taken as missing rather than being cut to 64 below.
    if (count == kMissing)
        count = kDefaultLocationCount;
    // Example: a stored 100 is traced, and keys 0 to 63 are read.
    if (count > kMaxLocationCount) {
        TraceF("saved server list: \"%s\" names %u locations; the first %u are read\n", section.c_str(), count,
               kMaxLocationCount);
        count = kMaxLocationCount;
    }
    for (uint32_t j = 0; j < count; ++j) {
        std::string key = section + "\\Extra Data Path " + std::to_string(j);
        auto location = std::make_unique<CRecordingLocation>();
        // Locations that fail to load are dropped. The next save writes the rest numbered from 0,
        // so their key numbers can shift.
        if (location->LoadFromProfile(key.c_str()))
            server->AddLocation(std::move(location));
    }
}

// Reads the list below listSection of the current profile under root.
void LoadList(HKEY root, const char* listSection, std::vector<CVideoServer*>* pServers)
{
    // Gaps in the numbering are allowed; each number is read on its own.
    for (uint32_t n : EntryNumbers(root, AppProfile::KeyPath(listSection))) {
        const std::string section = EntrySection(listSection, n);
        SavedEntry e;
        if (!ReadEntry(root, section, e))
            continue;
        // Matching covers servers the caller already passed in as well as those loaded earlier in
        // this loop, so the first entry with an address and port wins.
        if (std::any_of(pServers->begin(), pServers->end(),
                        [&](const CVideoServer* s) { return s != nullptr && SameAddress(s, e.ip, int(e.port)); }))
            continue;
        // Kinds without an object, and failed allocations, drop the entry without a trace.
        CVideoServer* server = CreateVideoServer(int(e.kind), int(e.channels));
        if (server == nullptr)
            continue;
        server->SetServerId(int(e.id));
        server->SetServerType(e.kind);
        server->SetAddress(e.host.c_str(), e.ip.c_str(), int(e.port), e.user.c_str(), e.password.c_str());
        if (e.kind == kServerKindMac)
            server->SetMACAddress(e.mac.c_str());
        if (!e.model.empty())
            server->SetModelName(e.model.c_str());
        // No window: no device clients are made.
        server->CreateClients(nullptr, true);
        // From here the array owns the server; DeleteVideoServerList or OwnedServerArray frees it.
        pServers->push_back(server);
        // Names are read as "Channel-1" onward and stop at the first missing one, leaving later
        // channels with their default names.
        for (uint32_t ch = 0; ch < e.channels; ++ch) {
            char name[32];
            std::snprintf(name, sizeof name, "Channel-%u", ch + 1);
            std::string text = ReadText(root, section, name);
            if (text.empty())
                break;
            server->SetChannelName(int(ch), text.c_str());
        }
        if (e.kind != SERVER_KIND_UNKNOWN) {
            // Pollers stay off: no thread runs until an owner starts one.
            server->StartPolling(nullptr, false, false, false, false, false);
            server->SuspendPolling(false);
        }
        // Locations are loaded last, after the server is fully set up and in the array.
        LoadLocations(root, section, server);
    }
}

// Writes one entry into the user store, stopping at the first failed write; the caller's
// transaction then discards what was already written.
bool WriteEntry(const std::string& section, const CVideoServer* server)
{
    std::string host, ip, user, password;
    int port = 0;
    server->GetAddress(&host, &ip, &port, &user, &password);
    const char* s = section.c_str();
    const HKEY hk = HKEY_CURRENT_USER;
    // 189 bytes encode to 252 Base64 characters, which fits the 255 that ReadText can read back.
    if (user.size() > SAVED_USER_MAX_BYTES) {
        // Written, it would be read back cut and the entry left out at the
        // next start: it cannot be stored.
        TraceF("saved server list: the user name of \"%s\" is too long to be stored\n", s);
        return false;
    }
    bool ok = RegWriteDword(hk, s, "Type", server->GetServerType()) &&
              RegWriteDword(hk, s, "ID", uint32_t(server->GetServerId())) &&
              RegWriteString(hk, s, "Host Name", host.c_str()) && RegWriteString(hk, s, "IP Address", ip.c_str()) &&
              RegWriteDword(hk, s, "Port", uint32_t(port)) &&
              RegWriteString(hk, s, "User Name", Base64Of(user).c_str());
    if (!ok)
        return false;
    std::string cipher;
    // Only the enciphered form is stored, so loading always takes the binary branch for entries
    // written here.
    if (!EncryptPasswordBytes(password, user, cipher) || cipher.size() > kCipherMax) {
        // The clear-text form is never written: the entry cannot be stored.
        TraceF("saved server list: the password of \"%s\" cannot be enciphered\n", s);
        return false;
    }
    ok = RegWriteBinary(hk, s, "Encrypted User Password", reinterpret_cast<const uint8_t*>(cipher.data()),
                        int(cipher.size())) &&
         RegWriteDword(hk, s, "Channel Count", uint32_t(server->GetChannelCount())) &&
         RegWriteString(hk, s, "ModalName", server->GetModelName().c_str());
    if (ok && server->GetServerType() == kServerKindMac)
        ok = RegWriteString(hk, s, "MAC Address", server->GetMACAddressText().c_str());
    // Names are numbered from 1, matching what LoadList reads.
    for (int i = 0; ok && i < server->GetChannelCount(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Channel-%d", i + 1);
        ok = RegWriteString(hk, s, name, server->GetChannelName(i).c_str());
    }
    const int locations = server->GetLocationCount();
    // The count is written even when it is 0, so loading does not fall back to trying eight
    // location keys.
    ok = ok && RegWriteDword(hk, s, "Extra Data Path Number", uint32_t(locations));
    for (int j = 0; ok && j < locations; ++j) {
        std::string key = section + "\\Extra Data Path " + std::to_string(j);
        ok = server->GetLocation(j).SaveToProfile(key.c_str());
    }
    return ok;
}

}  // namespace

// Every field is zeroed except the tab, where -1 means no tab page.
void SELECTIONINFO::Reset()
{
    m_nRecordingType = 0;
    m_bDividePlay = 0;
    m_stStart = {};
    m_stEnd = {};
    m_bQuadSearch = 0;
    m_nSelTab = -1;
}

CVideoServer* CreateVideoServer(int nKind, int nChannels)
{
    switch (nKind) {
    case SERVER_KIND_UNKNOWN:
        // With nothrow, a failed allocation returns NULL just as an unknown kind does. Kind 0
        // ignores nChannels.
        return new (std::nothrow) CGenericVideoServer();
    case SERVER_KIND_GATEWAY:
    case SERVER_KIND_GATEWAY6:
        return new (std::nothrow) CCorvane30(nChannels);
    case SERVER_KIND_RECORDER:
        return new (std::nothrow) CTavrin11(nChannels);
    default:
        return nullptr;
    }
}

CVideoServer* CreateServerOfProbedKind(CVideoServer* s)
{
    if (s == nullptr)
        return nullptr;
    const uint32_t probed = s->GetProbedType();
    if (s->GetServerType() != SERVER_KIND_UNKNOWN || probed == 0)
        return nullptr;
    // s takes the probed kind before the factory is asked, so it keeps that kind even when no
    // object can be made.
    s->SetServerType(probed);
    CVideoServer* real = CreateVideoServer(int(probed), s->GetChannelCount());
    if (real != nullptr)
        s->CopySettingsTo(real);
    return real;
}

int LowestFreeServerId(const std::vector<CVideoServer*>& servers)
{
    // Ids outside 0..0xFFFE are ignored. Example: ids {0, 1, 3} give 2.
    std::vector<bool> used(0xFFFF, false);
    for (const CVideoServer* s : servers)
        if (s != nullptr && s->GetServerId() >= 0 && s->GetServerId() < 0xFFFF)
            used[size_t(s->GetServerId())] = true;
    for (int id = 0; id < 0xFFFF; ++id)
        if (!used[size_t(id)])
            return id;
    return 0xFFFF;
}

AmbrelProgramProfile::AmbrelProgramProfile()
    : AmbrelProgramProfile(HKEY_CURRENT_USER, AppProfile::GetProfileName())
{
}

AmbrelProgramProfile::AmbrelProgramProfile(HKEY root, const std::string& profileName)
    : m_previousRoot(Ambrel_GetProfileRoot())
{
    // The key path is "Software" or "Software\<key>".
    std::string path = Ambrel_GetProfileKeyPath(nullptr);
    const std::string prefix = "Software\\";
    // The destructor hands the key back without "Software\\"; a path without that prefix restores
    // as an empty key.
    m_strPreviousKey = path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : std::string();
    std::string key = AppProfile::GetRegistryKey();
    if (!profileName.empty())
        key += "\\" + profileName;
    Ambrel_SetUserProfileInfo("", key.c_str(), 0);
    Ambrel_SetUserProfileSettings(uint32_t(root));
}

AmbrelProgramProfile::~AmbrelProgramProfile()
{
    // The previous key and root go back in the same order they were set in the constructor.
    Ambrel_SetUserProfileInfo("", m_strPreviousKey.c_str(), 0);
    Ambrel_SetUserProfileSettings(uint32_t(m_previousRoot));
}

bool LoadAddedVideoServerInfo(std::vector<CVideoServer*>* pServers)
{
    if (pServers == nullptr)
        return false;
    if (!g_bCmsMode) {
        // Held for the whole load, because the location reads in LoadList go through the profile
        // library.
        AmbrelProgramProfile profile;
        LoadList(HKEY_CURRENT_USER, kAddedServerSection, pServers);
        return true;
    }
    // The list another program keeps in the machine store, under its own
    // profile name for the time of the read.
    const std::string ownProfile = AppProfile::GetProfileName();
    // The application's profile name is switched so AppProfile::KeyPath in LoadList resolves under
    // the CMS profile. The inner block restores the library's key before the name is put back.
    AppProfile::SetProfileName(kCmsProfileName);
    {
        AmbrelProgramProfile profile(HKEY_LOCAL_MACHINE, kCmsProfileName);
        LoadList(HKEY_LOCAL_MACHINE, kCmsServerSection, pServers);
    }
    AppProfile::SetProfileName(ownProfile);
    return true;
}

bool SaveAddedVideoServerInfo(const std::vector<CVideoServer*>* pServers)
{
    if (pServers == nullptr)
        return false;
    if (g_bCmsMode)
        return true;
    AmbrelProgramProfile profile;
    // Returning without Commit leaves the stored list as it was before this call.
    Settings::Transaction t;
    if (t.Result() != ERROR_SUCCESS) {
        TraceF("saved server list: the store cannot be written (%ld)\n", t.Result());
        return false;
    }
    const std::string listKey = AppProfile::KeyPath(kAddedServerSection);
    // The whole list is removed first, so entries numbered beyond the new count cannot survive.
    if (Settings::KeyExists(HKEY_CURRENT_USER, listKey) &&
        Settings::DeleteTree(HKEY_CURRENT_USER, listKey) != ERROR_SUCCESS)
        return false;
    uint32_t n = 0;
    // NULL entries are skipped without using a number, so the written numbers run from 0 without
    // gaps.
    for (const CVideoServer* server : *pServers) {
        if (server == nullptr)
            continue;
        const std::string section = EntrySection(kAddedServerSection, n);
        if (!WriteEntry(section, server)) {
            TraceF("saved server list: \"%s\" cannot be written; the saved list is kept as it was\n",
                   section.c_str());
            return false;  // the transaction is rolled back
        }
        ++n;
    }
    long r = t.Commit();
    if (r != ERROR_SUCCESS)
        TraceF("saved server list: the store refused the new list (%ld)\n", r);
    return r == ERROR_SUCCESS;
}

bool DeleteVideoServerList(std::vector<CVideoServer*>* pServers)
{
    if (pServers == nullptr)
        return true;
    for (CVideoServer* s : *pServers)
        DeleteVideoServer(s);
    pServers->clear();
    return true;
}

std::vector<CSelectedCamera> LoadSelectedCameras()
{
    std::vector<CSelectedCamera> out;
    // Entries are read from 0 until the first one lacking an address or channel.
    for (uint32_t j = 0;; ++j) {
        const std::string section = std::string(kLocalSection) + "\\Selected Cameras\\" + std::to_string(j);
        std::string ip = ReadText(HKEY_CURRENT_USER, section, "Video Server IP");
        uint32_t camera = ReadNumber(HKEY_CURRENT_USER, section, "Camera Index", kMissing);
        if (ip.empty() || camera == kMissing)
            break;
        out.emplace_back(ip, int(camera));
    }
    return out;
}

bool SaveSelectedCameras(const std::vector<CSelectedCamera>& cameras)
{
    Settings::Transaction t;
    const std::string base = std::string(kLocalSection) + "\\Selected Cameras";
    bool ok = RegWriteDword(HKEY_CURRENT_USER, base.c_str(), "Count", uint32_t(cameras.size()));
    // Every numbered entry goes, so a shorter selection leaves none behind.
    std::vector<std::string> names;
    // Every subkey below the selection key is deleted, numbered or not, before the new entries are
    // written.
    if (Settings::EnumSubKeys(HKEY_CURRENT_USER, AppProfile::KeyPath(base), names) == ERROR_SUCCESS)
        for (const std::string& name : names)
            ok = ok && Settings::DeleteTree(HKEY_CURRENT_USER, AppProfile::KeyPath(base + "\\" + name)) ==
                           ERROR_SUCCESS;
    for (size_t j = 0; ok && j < cameras.size(); ++j) {
        const std::string section = base + "\\" + std::to_string(j);
        ok = RegWriteString(HKEY_CURRENT_USER, section.c_str(), "Video Server IP",
                            cameras[j].m_strServerIP.c_str()) &&
             RegWriteDword(HKEY_CURRENT_USER, section.c_str(), "Camera Index", uint32_t(cameras[j].m_nCameraIndex));
    }
    // Commits only when every write succeeded; otherwise the result is false.
    return ok && t.Commit() == ERROR_SUCCESS;
}

int LoadSelTab()
{
    // Reads from the profile's top section, with 0 as the default.
    return int(AppProfile::GetProfileInt("", "SelTab", 0));
}

bool SaveSelTab(int nTab)
{
    return AppProfile::WriteProfileInt("", "SelTab", uint32_t(nTab));
}

EventSearchValues LoadEventSearchValues()
{
    const char* section = "__Local_\\EventSearchDlg";
    auto minutes = [&](const char* name) {
        int v = int(AppProfile::GetProfileInt(section, name, 1));
        // Example: a stored 0 or 45 reads as 1.
        return v >= 1 && v <= 30 ? v : 1;
    };
    EventSearchValues v;
    v.nBeforeMin = minutes("GetEventBeforeMin");
    v.nAfterMin = minutes("GetEventAfterMin");
    v.strStoreDate = AppProfile::GetProfileString(section, "StoreDate");
    v.strStartTime = AppProfile::GetProfileString(section, "StartTime");
    v.strStopTime = AppProfile::GetProfileString(section, "StopTime");
    return v;
}

bool SaveEventSearchValues(const EventSearchValues& v)
{
    const char* section = "__Local_\\EventSearchDlg";
    Settings::Transaction t;
    // Values are not clamped here; an out-of-range minute count is stored and reads back as 1.
    bool ok = AppProfile::WriteProfileInt(section, "GetEventBeforeMin", uint32_t(v.nBeforeMin)) &&
              AppProfile::WriteProfileInt(section, "GetEventAfterMin", uint32_t(v.nAfterMin)) &&
              AppProfile::WriteProfileString(section, "StoreDate", v.strStoreDate) &&
              AppProfile::WriteProfileString(section, "StartTime", v.strStartTime) &&
              AppProfile::WriteProfileString(section, "StopTime", v.strStopTime);
    // Commits only when all five writes succeeded.
    return ok && t.Commit() == ERROR_SUCCESS;
}
