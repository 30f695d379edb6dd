/*
 * Holds the state of one video server behind a recursive mutex: address and login, identity texts,
 * per-channel tables, rights, PTZ and event bits, recording locations, and the abort flag that the
 * probes poll. The per-channel tables are sized together by SetChannelCount and reached through
 * range-checked helpers, so an index past the count reads as zero and a write to it is dropped.
 * The IP and port setters call OnAddressChanged outside the lock, and only when the value really
 * changes. The base class answers false to each device query, while CGenericVideoServer keeps the
 * probed type that verification hands it. Free helpers find a server by IP, order two servers, and
 * build display labels.
 */
#include "servers/videoserver.h"

#include "recording/kdftpstream.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "platform/core/abortflag.h"
#include "recording/kdfile.h"
#include "recording/kdfilelist.h"
#include "recording/kdsharestream.h"

namespace {

// Copies at most SERVER_TEXT_MAX characters, and a null pointer gives an empty string; strnlen
// stops at the limit, so a source with no terminator within the limit is not read past it.
std::string Cap(const char* s)
{
    if (s == nullptr)
        return std::string();
    return std::string(s, strnlen(s, SERVER_TEXT_MAX));
}

// The index is tested for negative values before the size_t cast, because a cast of -1 would wrap
// to a huge value; an index out of range gives a value-initialized T (0, nullptr or an empty
// string) instead of throwing.
template <class T>
T At(const std::vector<T>& v, int ch)
{
    return ch >= 0 && size_t(ch) < v.size() ? v[size_t(ch)] : T();
}

// A write outside the current size is dropped without a report; the vectors change size only in
// SetChannelCount, so a channel past the count cannot be stored.
template <class T>
void Put(std::vector<T>& v, int ch, T value)
{
    if (ch >= 0 && size_t(ch) < v.size())
        v[size_t(ch)] = value;
}

// The same over the fixed tables (MAC bytes, alarm-sound slots).
template <class T, size_t N>
T At(const T (&a)[N], int i)
{
    // Same rule as the vector form, except that the bound is the array's compile-time length N and
    // not a run-time size.
    return i >= 0 && size_t(i) < N ? a[i] : T();
}

template <class T, size_t N>
void Put(T (&a)[N], int i, T value)
{
    if (i >= 0 && size_t(i) < N)
        a[i] = value;
}

}  // namespace

// Dispatches on the access text; "share" and "ftp" need a stream and static_cast it to the
// matching stream class, so a caller must pair each access text with that stream type. Success
// means a non-negative index for a local file and a non-null result for the other two; a missing
// list or any other access text gives false.
bool IPlaybackTarget::AddRecordingFile(const FoundFile& file)
{
    CKDFileList* list = GetFileList();
    if (list == nullptr)
        return false;
    if (file.access == "local")
        return list->AddFile(new CKDLocalFile(file.path.c_str()), true) >= 0;
    if (file.access == "share" && file.stream != nullptr)
        return list->AddShareFile(static_cast<CKDShareStream*>(file.stream), file.path.c_str()) != nullptr;
    if (file.access == "ftp" && file.stream != nullptr)
        return list->AddFtpFile(static_cast<CKDFtpStream*>(file.stream), file.path.c_str()) != nullptr;
    return false;
}

// The PTZ idle event exists from construction on, because StopThreads waits on it with no null
// check, even when no PTZ command has ever run.
CVideoServer::CVideoServer() : m_hPtzIdleEvent(std::make_unique<Event>(true, true)) {}

// Threads are stopped first, because the verification thread works on this object and must be
// joined before anything it touches is torn down.
CVideoServer::~CVideoServer()
{
    StopThreads();
    DestroyTypeHelpers();
}

// Every per-channel table is rebuilt and zeroed, even when the count is unchanged; that is why
// ProbeTavrin calls this only when the count differs. One channel is named "Camera", and three
// channels are named "Channel - 1" to "Channel - 3". Counts below 0 or above SERVER_MAX_CHANNELS
// are clamped.
void CVideoServer::SetChannelCount(int count)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    count = std::clamp(count, 0, SERVER_MAX_CHANNELS);
    m_nChannelCount = count;
    m_astrChannelNames.clear();
    for (int i = 0; i < count; ++i)
        m_astrChannelNames.push_back(count == 1 ? std::string("Camera") : "Channel - " + std::to_string(i + 1));
    m_auVideoState.assign(size_t(count), 0);
    m_abyLiveRight.assign(size_t(count), 0);
    m_abyPlaybackRight.assign(size_t(count), 0);
    m_abyAlarmState.assign(size_t(count), 0);
    m_abyRecordingState.assign(size_t(count), 0);
    m_auPtzCaps.assign(size_t(count), 0);
    m_auPtzValue.assign(size_t(count), 0);
    m_abyPtzWatch.assign(size_t(count), 0);
    m_abyViewChanged.assign(size_t(count), 0);
    m_adwChannelWnd.assign(size_t(count), nullptr);
}

// These base versions make every device query report failure and do nothing else; a server kind
// with real queries overrides them.
bool CVideoServer::UpdateConnectionState(bool*) { return false; }
bool CVideoServer::QueryServerNameAndVersion(bool*) { return false; }
bool CVideoServer::QueryChannelName(int, bool*) { return false; }
bool CVideoServer::QueryChannelNames(bool*) { return false; }
bool CVideoServer::QueryChannelPtzInfo(int, bool*) { return false; }
bool CVideoServer::QueryEventState(bool*) { return false; }
bool CVideoServer::QueryIoState(bool*) { return false; }
bool CVideoServer::QueryAccessRights(bool*) { return false; }
void CVideoServer::ResetPlaybackFiles(int) {}
bool CVideoServer::QueryPlaybackFiles(IPlaybackTarget*, int, const SYSTEMTIME*, const SYSTEMTIME*, int)
{
    return false;
}
bool CVideoServer::QueryLocationPlaybackFiles(IPlaybackTarget*, int, const SYSTEMTIME*, const SYSTEMTIME*, int)
{
    return false;
}
bool CVideoServer::QueryRecordingDates(int, std::vector<SYSTEMTIME>*, const SYSTEMTIME*, const SYSTEMTIME*, int)
{
    return false;
}
// The base class throws the probed kind away, so VerifyServerOnce's SetProbedType has no effect
// here, and GetProbedType falls back to the stored server type.
bool CVideoServer::SetProbedType(uint32_t) { return false; }
uint32_t CVideoServer::GetProbedType() const { return GetServerType(); }
bool CVideoServer::CreateClients(void*, bool) { return false; }
bool CVideoServer::OnAddressChanged() { return true; }

std::string CVideoServer::GetLastQueryError() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_strLastError;
}

bool CVideoServer::IsLastQueryUnanswered() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_bLastQueryUnanswered;
}

bool CVideoServer::WereOwnFoldersUnanswered() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_bOwnFoldersUnanswered;
}

// Writing a new error also clears the own-folders note, so NoteOwnFoldersUnanswered has to come
// after this call for the note to survive. The fields are written from a const method, so they
// must be declared mutable.
void CVideoServer::SetLastQueryError(const std::string& text, bool bNoAnswer) const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_strLastError = text;
    m_bLastQueryUnanswered = bNoAnswer;
    m_bOwnFoldersUnanswered = false;
}

void CVideoServer::NoteOwnFoldersUnanswered() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_bOwnFoldersUnanswered = true;
}

// Kinds above 7 are refused; this keeps the stored type a valid index into the eight-entry helper
// table that GetTypeHelper reads.
bool CVideoServer::SetServerType(uint32_t kind)
{
    if (kind > 7)
        return false;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_nServerType = kind;
    return true;
}

uint32_t CVideoServer::GetServerType() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_nServerType;
}

void CVideoServer::SetServerId(int id)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_nServerId = id;
}

int CVideoServer::GetServerId() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_nServerId;
}

// Each setter takes the lock on its own, so a reader can see a half-updated address. A null ip,
// user or password, or a port of 0, keeps the old value, but a null host clears the host name,
// because SetHostName stores Cap(null), an empty string.
void CVideoServer::SetAddress(const char* host, const char* ip, int port, const char* user, const char* password)
{
    SetHostName(host);
    SetIPAddress(ip);
    SetPort(port);
    SetUserName(user);
    SetPassword(password);
}

// All requested fields are read under one lock, so they form one consistent snapshot; null
// out-pointers are skipped.
void CVideoServer::GetAddress(std::string* host, std::string* ip, int* port, std::string* user,
                              std::string* password) const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (host != nullptr)
        *host = m_szHostName;
    if (ip != nullptr)
        *ip = m_szIPAddress;
    if (port != nullptr)
        *port = m_nPort;
    if (user != nullptr)
        *user = m_szUserName;
    if (password != nullptr)
        *password = m_szPassword;
}

void CVideoServer::SetHostName(const char* name)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_szHostName = Cap(name);
}

std::string CVideoServer::GetHostName() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_szHostName;
}

// The comparison uses the capped text, so an overlong value that matches after capping counts as
// unchanged. The lock is released before OnAddressChanged runs.
void CVideoServer::SetIPAddress(const char* ip)
{
    if (ip == nullptr)
        return;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        std::string v = Cap(ip);
        if (v == m_szIPAddress)
            return;
        m_szIPAddress = v;
    }
    OnAddressChanged();
}

std::string CVideoServer::GetIPAddress() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_szIPAddress;
}

// A port of 0 means "keep the current port", so the port can never be cleared through this call.
void CVideoServer::SetPort(int port)
{
    if (port == 0)
        return;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        if (port == m_nPort)
            return;
        m_nPort = port;
    }
    OnAddressChanged();
}

int CVideoServer::GetPort() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_nPort;
}

void CVideoServer::SetUserName(const char* user)
{
    if (user == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_szUserName = Cap(user);
}

std::string CVideoServer::GetUserName() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_szUserName;
}

void CVideoServer::SetPassword(const char* password)
{
    if (password == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_szPassword = Cap(password);
}

std::string CVideoServer::GetPassword() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_szPassword;
}

// Unlike SetUserName, a null pointer here clears the stored name, because Cap returns an empty
// string for null.
void CVideoServer::SetDefaultUserName(const char* user)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_szDefaultUserName = Cap(user);
}

std::string CVideoServer::GetDefaultUserName() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_szDefaultUserName;
}

// Parses hex groups that are separated by spaces or dashes into at most six bytes, and bytes that
// are not parsed keep their old values. For example, "00-1A-2B" sets bytes 0 to 2 only. A colon is
// not skipped, so "00:1A" stops after byte 0, and an over-wide group such as "1FF" is cut down to
// 0xFF.
void CVideoServer::SetMACAddress(const char* text)
{
    if (text == nullptr || *text == '\0')
        return;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    int pos = 0;
    const char* p = text;
    while (*p != '\0' && pos < 6) {
        while (*p == ' ' || *p == '-')
            ++p;
        if (*p == '\0')
            break;
        char* end = nullptr;
        unsigned long v = std::strtoul(p, &end, 16);
        if (end == p)
            break;
        m_abyMACAddress[pos++] = uint8_t(v);
        p = end;
    }
}

void CVideoServer::SetMACAddressBytes(const uint8_t bytes[6])
{
    if (bytes == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    std::memcpy(m_abyMACAddress, bytes, 6);
}

// The output uses the space-separated hex form that SetMACAddress parses, so the text reads back
// to the same bytes; the 17 characters and the terminator fit in 24.
std::string CVideoServer::GetMACAddressText() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02X %02X %02X %02X %02X %02X", m_abyMACAddress[0], m_abyMACAddress[1],
                  m_abyMACAddress[2], m_abyMACAddress[3], m_abyMACAddress[4], m_abyMACAddress[5]);
    return buf;
}

// An all-zero address counts as no address.
bool CVideoServer::HasMACAddress() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    for (uint8_t b : m_abyMACAddress)
        if (b != 0)
            return true;
    return false;
}

// Range-checked get and set of one element of a table: out of range reads
// 0 and is ignored when written.
#define SERVER_TABLE_ACCESSORS(Get, Set, T, member)          \
    T CVideoServer::Get(int i) const                         \
    {                                                        \
        std::lock_guard<std::recursive_mutex> g(m_lock);     \
        return At(member, i);                                \
    }                                                        \
    void CVideoServer::Set(int i, T value)                   \
    {                                                        \
        std::lock_guard<std::recursive_mutex> g(m_lock);     \
        Put(member, i, value);                               \
    }

// MAC bytes and alarm-sound slots go through the fixed-array overloads of At and Put, while video
// state goes through the vector overloads, which are sized by SetChannelCount.
SERVER_TABLE_ACCESSORS(GetMACAddressByte, SetMACAddressByte, uint8_t, m_abyMACAddress)
SERVER_TABLE_ACCESSORS(GetVideoState, SetVideoState, uint32_t, m_auVideoState)
SERVER_TABLE_ACCESSORS(GetAlarmSoundSlot, SetAlarmSoundSlot, int, m_anAlarmSoundSlot)
#undef SERVER_TABLE_ACCESSORS

void CVideoServer::SetAuthoState(int state)
{
    // Only states 0 to 3 are stored; any other value leaves the current state as it is.
    if (state < 0 || state > 3)
        return;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_nAuthoState = state;
}

int CVideoServer::GetAuthoState() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_nAuthoState;
}

void CVideoServer::SetFirmwareVersion(const char* text)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_szFirmwareVersion = Cap(text);
}

std::string CVideoServer::GetFirmwareVersion() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_szFirmwareVersion;
}

void CVideoServer::SetModelName(const char* text)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_szModelName = Cap(text);
}

std::string CVideoServer::GetModelName() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_szModelName;
}

void CVideoServer::SetServerTime(const SYSTEMTIME* st)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // A null pointer resets the stored time to all-zero fields instead of being ignored.
    m_stServerTime = st != nullptr ? *st : SYSTEMTIME{};
}

void CVideoServer::GetServerTime(SYSTEMTIME* st) const
{
    if (st == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    *st = m_stServerTime;
}

int CVideoServer::GetChannelCount() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_nChannelCount;
}

std::string CVideoServer::GetChannelName(int ch) const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return At(m_astrChannelNames, ch);
}

// Unlike the table helpers, this reports an index out of range by returning false. The bound is
// the channel count, which equals the size of the names vector after SetChannelCount.
bool CVideoServer::SetChannelName(int ch, const char* name)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (ch < 0 || ch >= m_nChannelCount)
        return false;
    m_astrChannelNames[size_t(ch)] = Cap(name);
    return true;
}

// The input and output counts are stored as given, with no clamping, and do not resize any table.
void CVideoServer::SetInputCount(int n)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_nInputCount = n;
}

int CVideoServer::GetInputCount() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_nInputCount;
}

void CVideoServer::SetOutputCount(int n)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_nOutputCount = n;
}

int CVideoServer::GetOutputCount() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_nOutputCount;
}

// Flags are stored as bytes 0 or 1, and reading a channel out of range gives false.
#define SERVER_FLAG_ACCESSORS(Get, Set, member)              \
    bool CVideoServer::Get(int ch) const                     \
    {                                                        \
        std::lock_guard<std::recursive_mutex> g(m_lock);     \
        return At(member, ch) != 0;                          \
    }                                                        \
    void CVideoServer::Set(int ch, bool on)                  \
    {                                                        \
        std::lock_guard<std::recursive_mutex> g(m_lock);     \
        Put(member, ch, uint8_t(on ? 1 : 0));                \
    }

SERVER_FLAG_ACCESSORS(GetLiveRight, SetLiveRight, m_abyLiveRight)
SERVER_FLAG_ACCESSORS(GetPlaybackRight, SetPlaybackRight, m_abyPlaybackRight)
SERVER_FLAG_ACCESSORS(GetAlarmState, SetAlarmState, m_abyAlarmState)
SERVER_FLAG_ACCESSORS(GetRecordingState, SetRecordingState, m_abyRecordingState)
#undef SERVER_FLAG_ACCESSORS

bool CVideoServer::IsChannelAttached(int ch) const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return At(m_adwChannelWnd, ch) != nullptr;
}

// A null owner gives false. For the unknown kind, this tries each kind from 1 to 7, ignores their
// results and reports true.
bool CVideoServer::CreateTypeHelper(void* owner, uint32_t kind)
{
    if (owner == nullptr)
        return false;
    if (kind == SERVER_KIND_UNKNOWN) {
        for (uint32_t k = 1; k < 8; ++k)
            CreateTypeHelper(owner, k);
        return true;
    }
    // No kind has a helper of its own.
    return false;
}

// The helpers are moved out under the lock, and their windows are destroyed after the lock is
// released, so DestroyHelperWindow never runs while m_lock is held; the helpers are freed when the
// local array goes out of scope.
void CVideoServer::DestroyTypeHelpers()
{
    std::unique_ptr<CServerTypeHelper> helpers[8];
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        for (int k = 0; k < 8; ++k)
            helpers[k] = std::move(m_apTypeHelper[k]);
    }
    for (auto& h : helpers)
        if (h)
            h->DestroyHelperWindow();
}

// A kind above 7 selects the current server type. SetServerType keeps that type at 7 or less, so
// the index stays within the eight entries. The pointer stays owned by this object.
CServerTypeHelper* CVideoServer::GetTypeHelper(uint32_t kind) const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_apTypeHelper[kind > 7 ? m_nServerType : kind].get();
}

bool CVideoServer::GetPtzRight() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_bPtzRight;
}

void CVideoServer::SetPtzRight(bool on)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_bPtzRight = on;
}

uint32_t CVideoServer::GetPtzCaps(int ch) const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return ch >= 0 && size_t(ch) < m_auPtzCaps.size() ? m_auPtzCaps[size_t(ch)] : 0;
}

uint32_t CVideoServer::GetPtzValue(int ch) const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return ch >= 0 && size_t(ch) < m_auPtzValue.size() ? m_auPtzValue[size_t(ch)] : 0;
}

// Only the caps table is bounds-checked, which relies on SetChannelCount giving the caps and value
// tables the same size.
void CVideoServer::SetPtzInfo(int ch, uint32_t caps, uint32_t value)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (ch < 0 || size_t(ch) >= m_auPtzCaps.size())
        return;
    m_auPtzCaps[size_t(ch)] = caps;
    m_auPtzValue[size_t(ch)] = value;
}

void CVideoServer::ResetChannelPtzState(int ch) { SetPtzInfo(ch, 0, 0); }

bool CVideoServer::GetPtzWatch(int ch) const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return ch >= 0 && size_t(ch) < m_abyPtzWatch.size() && m_abyPtzWatch[size_t(ch)] != 0;
}

void CVideoServer::SetPtzWatch(int ch, bool on)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (ch >= 0 && size_t(ch) < m_abyPtzWatch.size())
        m_abyPtzWatch[size_t(ch)] = on ? 1 : 0;
}

uint32_t CVideoServer::GetEventBits() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_dwEventBits;
}

void CVideoServer::SetEventBits(uint32_t bits)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_dwEventBits = bits;
}

uint32_t CVideoServer::GetIoBits() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_dwIoBits;
}

void CVideoServer::SetIoBits(uint32_t bits)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_dwIoBits = bits;
}

bool CVideoServer::IsAlarmActive() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_bAlarmActive;
}

void CVideoServer::ClearEventLatch()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_bEventLatch = false;
}

bool CVideoServer::GetIoRight() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_bIoRight;
}

void CVideoServer::SetIoRight(bool on)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_bIoRight = on;
}

// Null or self as the target gives false. The per-channel states, rights and PTZ data are not
// copied; the other server's SetChannelCount resets them to zero.
bool CVideoServer::CopySettingsTo(CVideoServer* other) const
{
    if (other == nullptr || other == this)
        return false;
    // Read under our lock, write through the other's setters (never both
    // locks at once).
    std::string host, ip, user, password, firmware, model;
    int port = 0, channels = 0, inputs = 0, outputs = 0, id = 0;
    uint32_t kind = 0;
    bool notSaved = false;
    uint8_t mac[6];
    std::vector<std::string> names;
    std::vector<CRecordingLocation> locations;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        notSaved = m_bNotSaved;
        kind = m_nServerType;
        id = m_nServerId;
        host = m_szHostName;
        ip = m_szIPAddress;
        port = m_nPort;
        user = m_szUserName;
        password = m_szPassword;
        std::memcpy(mac, m_abyMACAddress, 6);
        firmware = m_szFirmwareVersion;
        channels = m_nChannelCount;
        names = m_astrChannelNames;
        inputs = m_nInputCount;
        outputs = m_nOutputCount;
        model = m_szModelName;
        for (const auto& l : m_apLocations)
            locations.push_back(*l);
    }
    {
        // The not-saved flag is written directly under the other server's own lock, and m_lock is
        // no longer held at this point.
        std::lock_guard<std::recursive_mutex> g(other->m_lock);
        other->m_bNotSaved = notSaved;
    }
    other->SetServerType(kind);
    other->SetServerId(id);
    // On the other server, this may call its OnAddressChanged when the IP or port differ, and a
    // source port of 0 leaves its port unchanged.
    other->SetAddress(host.c_str(), ip.c_str(), port, user.c_str(), password.c_str());
    other->SetMACAddressBytes(mac);
    other->SetFirmwareVersion(firmware.c_str());
    // The count must be set before the names, because SetChannelCount overwrites all names with
    // defaults; the loop then fits exactly, since both counts are equal.
    other->SetChannelCount(channels);
    for (size_t i = 0; i < names.size(); ++i)
        other->SetChannelName(int(i), names[i].c_str());
    other->SetInputCount(inputs);
    other->SetOutputCount(outputs);
    other->SetModelName(model.c_str());
    // Old locations are dropped first, and each copy is a new object owned by the other server, so
    // the two servers share no location.
    other->RemoveAllLocations();
    for (const CRecordingLocation& l : locations) {
        auto copy = std::make_unique<CRecordingLocation>();
        copy->CopyFrom(&l);
        other->AddLocation(std::move(copy));
    }
    return true;
}

void CVideoServer::AddLocation(std::unique_ptr<CRecordingLocation> location)
{
    // Ownership moves into this server; a null pointer is ignored.
    if (!location)
        return;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_apLocations.push_back(std::move(location));
}

int CVideoServer::GetLocationCount() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return int(m_apLocations.size());
}

// Returns a copy, so the caller holds nothing that RemoveAllLocations could free; an index out of
// range gives a default-constructed location.
CRecordingLocation CVideoServer::GetLocation(int i) const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    CRecordingLocation out;
    if (i >= 0 && size_t(i) < m_apLocations.size())
        out.CopyFrom(m_apLocations[size_t(i)].get());
    return out;
}

void CVideoServer::RemoveAllLocations()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_apLocations.clear();
}

void CVideoServer::ClearAbort()
{
    // The abort flag is not under m_lock. StartVerification clears it only after StopThreads has
    // joined the old thread, so the new probe starts unaborted.
    ClearAbortFlag(&m_bAbort);
}

void CVideoServer::Abort()
{
    SetAbortFlag(&m_bAbort);
}

bool CVideoServer::IsAborted() const
{
    return AbortRequested(&m_bAbort);
}

// A null first argument gives -1 even when both are null, and that result is also flipped by the
// direction. The low 16 bits pick the field: 0 is the host name, 1 the IP, anything else the
// firmware. Non-zero high bits keep the result, and zero bits negate it, so an order of 0x00010001
// compares IPs as is, while an order of 1 compares them reversed.
int CVideoServer::Compare(const CVideoServer* a, const CVideoServer* b, uint32_t order)
{
    int v;
    if (a == nullptr)
        v = -1;
    else if (b == nullptr)
        v = 1;
    else {
        auto field = [&](const CVideoServer* s) {
            switch (order & 0xFFFF) {
            case 0: return s->GetHostName();
            case 1: return s->GetIPAddress();
            default: return s->GetFirmwareVersion();
            }
        };
        v = field(a).compare(field(b));
        v = v < 0 ? -1 : (v > 0 ? 1 : 0);
    }
    return (order >> 16) != 0 ? v : -v;
}

// Threads are stopped here because the base destructor runs only after this class's members are
// gone. The base destructor then calls StopThreads again, which is harmless because StopThreads
// checks the events for null and the thread for joinable.
CGenericVideoServer::~CGenericVideoServer()
{
    StopThreads();
    DestroyTypeHelpers();
}

// This class remembers the kind that VerifyServerOnce found for an unknown-kind server, without
// taking m_lock. Kinds above 7 are refused.
bool CGenericVideoServer::SetProbedType(uint32_t kind)
{
    if (kind > 7)
        return false;
    m_nProbedType = kind;
    return true;
}

uint32_t CGenericVideoServer::GetProbedType() const
{
    return m_nProbedType;
}

// Only command 0 is handled: it gives 3 with a server and 2 without one, and any other command
// gives -1. The intptr_t argument is ignored.
int HandleVerificationCommand(const CVideoServer* server, intptr_t, int command)
{
    if (command != 0)
        return -1;
    return server != nullptr ? 3 : 2;
}

// Matches the IP text exactly and returns the first server that matches; an empty address never
// matches, so servers with no IP cannot be found this way.
CVideoServer* FindServerByIP(const std::vector<CVideoServer*>& servers, const std::string& address)
{
    if (address.empty())
        return nullptr;
    for (CVideoServer* s : servers)
        if (s != nullptr && s->GetIPAddress() == address)
            return s;
    return nullptr;
}

// With host A and IP B, the label is "A [B]"; if only one of them is set, the label is that one
// alone, and if neither is set, it is empty.
std::string ServerLabel(const CVideoServer* pServer)
{
    if (pServer == nullptr)
        return std::string();
    const std::string host = pServer->GetHostName(), ip = pServer->GetIPAddress();
    if (!host.empty() && !ip.empty())
        return host + " [" + ip + "]";
    return host.empty() ? ip : host;
}

// Labels are joined with ", ", but an empty label at the start adds nothing and no separator. For
// example, [null, X] gives "X", while [X, null] gives "X, ".
std::string ServerLabels(const std::vector<CVideoServer*>& servers)
{
    std::string text;
    for (const CVideoServer* s : servers)
        text += (text.empty() ? "" : ", ") + ServerLabel(s);
    return text;
}
