/*
 * Talks to a gateway over RPC calls, copying its answers into the server's stored state and
 * reporting through the changed flags whether anything differs from what was stored before. Every
 * query builds a connection string from the stored address and login, passes the abort flag to
 * each call, and on failure records a message with a no-answer flag that callers use to stop
 * early. Playback search asks for recordings, the recording source, its folder and storage, then
 * hands each listed file to the target as an FTP file. Names, folders and credentials from the
 * gateway pass the checks at the top before they reach an FTP path or login.
 */
#include "servers/corvane30.h"

#include <strings.h>

#include <cstdlib>

#include "platform/core/trace.h"
#include "recording/kdftpstream.h"
#include "servers/recwalk.h"

namespace {

constexpr size_t CREDENTIAL_MAX = 255;

// The set is built with an explicit length of 3 so that the NUL belongs to it; a plain literal
// would end before it. CR, LF and NUL are refused.
bool HasBadChar(const std::string& s)
{
    return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

bool HasDotDotComponent(const std::string& s)
{
    // Splits on both slash kinds and compares each component with "..": "a/../b" and "..\\x"
    // match, "a..b" does not.
    size_t start = 0;
    // The test start <= size also checks the empty component after a trailing separator; the loop
    // ends when start passes size after the last component.
    while (start <= s.size()) {
        size_t end = s.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = s.size();
        if (s.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

bool Differs(const std::string& a, const std::string& b)
{
    // Case is ignored, so a name that changes only in case does not count as changed.
    return strcasecmp(a.c_str(), b.c_str()) != 0;
}

}  // namespace

bool IsSafeGatewayName(const std::string& text)
{
    return !HasBadChar(text) && !HasDotDotComponent(text);
}

bool MakeGatewayFtpPath(const std::string& folder, int ch, const std::string& name, std::string* out)
{
    if (out == nullptr || !IsSafeGatewayName(folder) || !IsSafeGatewayName(name) || name.empty())
        return false;
    // Channels are numbered from 1 in the path: folder "rec", channel 0 and name "a.dat" give
    // "/rec/channel1/a.dat"; an empty folder gives "/channel1/a.dat".
    std::string p = folder.empty() ? "/channel" + std::to_string(ch + 1) + "/" + name
                                   : "/" + folder + "/channel" + std::to_string(ch + 1) + "/" + name;
    // Backslashes in the gateway's names become slashes in the FTP path.
    for (char& c : p)
        if (c == '\\')
            c = '/';
    *out = p;
    return true;
}

CCorvane30::CCorvane30(int channelCount)
{
    // The gateway has 4 alarm inputs and 4 outputs whatever its channel count.
    CCorvane30::SetChannelCount(channelCount);
    SetInputCount(4);
    SetOutputCount(4);
}

CCorvane30::~CCorvane30()
{
    StopThreads();
}

bool CCorvane30::MakeConnection(char* out) const
{
    std::string ip, user, password;
    int port = 0;
    // The port and login come from the stored address; MakeRpcConnectionString reports whether
    // they formed a connection string.
    GetAddress(nullptr, &ip, &port, &user, &password);
    return MakeRpcConnectionString(out, ip.c_str(), port, user.c_str(), password.c_str());
}

void CCorvane30::NoteQueryFailure(const char* what) const
{
    // An abort is no answer of the gateway's.
    SetLastQueryError(what, RpcLastCallUnanswered() && !IsAborted());
}

// Shared path of the integer queries: connect, call the procedure with the arguments, and on
// failure record the message.
bool CCorvane30::CallIntQuery(int procedure, const std::vector<int>& args, int* answer, const char* what)
{
    char conn[RPC_CONNECTION_MAX + 1];
    if (!MakeConnection(conn))
        return false;
    if (RpcCallIntProcedure(conn, procedure, args, answer, AbortFlag()) != 0) {
        NoteQueryFailure(what);
        return false;
    }
    return true;
}

bool CCorvane30::UpdateConnectionState(bool* changed)
{
    bool noAnswer = false;
    // changed is computed before SetAuthoState, so it compares the probe's result with the state
    // stored before.
    int result = ProbeCorvane(this, &noAnswer);
    if (changed != nullptr)
        *changed = result != GetAuthoState();
    SetAuthoState(result);
    // The login's runner reads this after the call, which is TRUE whatever
    // the probe found: it stops at a gateway that did not answer.
    SetLastQueryError(noAnswer ? "the gateway did not answer its login" : "", noAnswer);
    return true;
}

bool CCorvane30::QueryServerNameAndVersion(bool* changed)
{
    SetLastQueryError("");
    char conn[RPC_CONNECTION_MAX + 1];
    if (!MakeConnection(conn))
        return false;
    std::unique_ptr<RpcServerInfo> info;
    if (RpcGetServerInfo(conn, info, AbortFlag()) != 0) {
        NoteQueryFailure("the gateway did not answer the server information request");
        return false;
    }
    // Only the host name decides changed; the firmware version and server time are stored without
    // being compared.
    if (changed != nullptr)
        *changed = Differs(info->hostName, GetHostName());
    SetHostName(info->hostName.c_str());
    // The firmware text is the second extra field of the server information.
    SetFirmwareVersion(info->extra[1].c_str());
    SYSTEMTIME st;
    RpcTimeToSystemTime(&info->serverTime, &st);
    SetServerTime(&st);
    return true;
}

bool CCorvane30::QueryChannelName(int ch, bool* changed)
{
    SetLastQueryError("");
    // A channel outside 0..count-1 fails without a call to the gateway, leaving the message
    // cleared.
    if (ch < 0 || ch >= GetChannelCount())
        return false;
    char conn[RPC_CONNECTION_MAX + 1];
    if (!MakeConnection(conn))
        return false;
    std::string name;
    if (RpcGetChannelName(conn, ch, &name, AbortFlag()) != 0) {
        NoteQueryFailure("the gateway did not answer the channel name request");
        return false;
    }
    if (changed != nullptr)
        *changed = Differs(name, GetChannelName(ch));
    SetChannelName(ch, name.c_str());
    return true;
}

bool CCorvane30::QueryChannelNames(bool* changed)
{
    // Ends at the first channel the gateway left unanswered: each of the
    // others would wait the whole time-out again.
    bool stop = false;
    return ForEveryChannel(this, changed, [this, &stop](int ch, bool* c) {
        if (stop)
            return false;
        const bool ok = QueryChannelName(ch, c);
        // Only a failure with the no-answer flag stops the walk; a failure that got an answer lets
        // the next channel be tried.
        stop = !ok && IsLastQueryUnanswered();
        return ok;
    });
}

bool CCorvane30::QueryChannelPtzInfo(int ch, bool* changed)
{
    if (ch < 0 || ch >= GetChannelCount())
        return false;
    char conn[RPC_CONNECTION_MAX + 1];
    if (!MakeConnection(conn))
        return false;
    int extended = 0;
    // A failed call counts as 0, so the request falls back to procedure 97 instead of failing.
    if (RpcCallIntProcedure(conn, 326, {}, &extended, AbortFlag()) != 0)
        extended = 0;
    const RpcProcedure* proc = extended != 0 ? RpcFindProcedure(328, RpcCgi::Sacc3) : RpcFindProcedure(97, RpcCgi::Sacc);
    RpcValue reply;
    // The reply must hold at least three numbers, since record[0] and record[1] are read below.
    if (proc == nullptr || RpcInvoke(conn, *proc, {RpcValue::I(ch)}, &reply, AbortFlag()) != 0 ||
        reply.items.size() < 3) {
        SetLastQueryError("the gateway did not answer the PTZ request");
        return false;
    }
    std::vector<int64_t> record;
    for (const RpcValue& v : reply.items)
        record.push_back(v.num);
    bool any;
    {
        // The record table grows to the channel count on demand and is written under m_lock; any
        // starts true when the channel's numbers differ from the stored ones.
        std::lock_guard<std::recursive_mutex> g(m_lock);
        m_bExtendedPtz = extended != 0;
        if (m_aPtzRecords.size() < size_t(GetChannelCount()))
            m_aPtzRecords.resize(size_t(GetChannelCount()));
        any = m_aPtzRecords[size_t(ch)] != record;
        m_aPtzRecords[size_t(ch)] = record;
    }
    uint32_t caps = 0, value = 0;
    // Capabilities are set only when record[0] is 0 and record[1] nonzero: bits 1, 2 and 4
    // together, 8 when procedure 200 answers nonzero for the channel, and 16, with the answer as
    // the value, when procedure 168 does. A failed extra call just leaves its bit clear.
    if (record[0] == 0 && record[1] != 0) {
        caps = 1 | 2 | 4;
        int flag = 0;
        if (RpcCallIntProcedure(conn, 200, {ch}, &flag, AbortFlag()) == 0 && flag != 0)
            caps |= 8;
        int v = 0;
        if (RpcCallIntProcedure(conn, 168, {ch}, &v, AbortFlag()) == 0 && v != 0) {
            caps |= 16;
            value = uint32_t(v);
        }
    }
    // changed is true when the record, the capability bits or the value differ from before.
    any = any || caps != GetPtzCaps(ch) || value != GetPtzValue(ch);
    SetPtzInfo(ch, caps, value);
    if (changed)
        *changed = any;
    return true;
}

bool CCorvane30::QueryEventState(bool* changed)
{
    int answer = 0;
    if (!CallIntQuery(120, {}, &answer, "the gateway did not answer the event state request"))
        return false;
    // Only the low 18 bits of the answer are kept.
    const uint32_t bits = uint32_t(answer) & 0x3FFFF;
    if (changed)
        *changed = bits != GetEventBits();
    SetEventBits(bits);
    return true;
}

bool CCorvane30::QueryIoState(bool* changed)
{
    int answer = 0;
    if (!CallIntQuery(152, {}, &answer, "the gateway did not answer the I/O state request"))
        return false;
    // Inputs and outputs are spread over the bytes of the I/O bits.
    const uint32_t a = uint32_t(answer);
    // Each nibble of the answer moves to its own byte: bits 0-3 to byte 0, bits 12-15 to byte 1,
    // bits 4-7 to byte 2 and bits 8-11 to byte 3, so answer 0x1234 gives 0x02030104.
    const uint32_t bits = (a & 0xF) | (a >> 12 & 0xF) << 8 | (a >> 4 & 0xF) << 16 | (a >> 8 & 0xF) << 24;
    if (changed)
        *changed = bits != GetIoBits();
    SetIoBits(bits);
    return true;
}

bool CCorvane30::QueryAccessRights(bool* changed)
{
    SetLastQueryError("");
    char conn[RPC_CONNECTION_MAX + 1];
    if (!MakeConnection(conn))
        return false;
    std::string rights;
    // An empty rights string is handled like no answer.
    if (RpcGetUserRights(conn, GetUserName().c_str(), &rights, AbortFlag()) != 0 || rights.empty()) {
        NoteQueryFailure("the gateway did not answer the access rights request");
        return false;
    }
    bool any = false;
    int channels = GetChannelCount();
    // At most 10 characters are read, '1' meaning granted: 0-3 are the live rights of channels
    // 0-3, 4-7 their playback rights, 8 the PTZ right and 9 the I/O right. With 4 channels, "1011"
    // sets only live rights, on for channels 0, 2 and 3 and off for 1. Positions of channels
    // beyond the count are skipped.
    for (size_t i = 0; i < rights.size() && i < 10; ++i) {
        bool on = rights[i] == '1';
        if (i < 4) {
            if (int(i) < channels) {
                any = any || GetLiveRight(int(i)) != on;
                SetLiveRight(int(i), on);
            }
        } else if (i < 8) {
            if (int(i) - 4 < channels) {
                any = any || GetPlaybackRight(int(i) - 4) != on;
                SetPlaybackRight(int(i) - 4, on);
            }
        } else if (i == 8) {
            any = any || GetPtzRight() != on;
            SetPtzRight(on);
        } else {
            any = any || GetIoRight() != on;
            SetIoRight(on);
        }
    }
    if (changed != nullptr)
        *changed = any;
    return true;
}

bool CCorvane30::QueryPlaybackFiles(IPlaybackTarget* target, int ch, const SYSTEMTIME* start,
                                    const SYSTEMTIME* end, int)
{
    return QueryPlaybackFilesByRpc(target, ch, start, end, true);
}

bool CCorvane30::QueryPlaybackFilesByRpc(IPlaybackTarget* target, int ch, const SYSTEMTIME* start,
                                         const SYSTEMTIME* end, bool flag)
{
    (void)flag;
    SetLastQueryError("");
    // A bad channel or a missing time fails before any call, with the message cleared.
    if (ch < 0 || ch >= GetChannelCount() || start == nullptr || end == nullptr)
        return false;
    char conn[RPC_CONNECTION_MAX + 1];
    if (!MakeConnection(conn)) {
        SetLastQueryError("no address or user name");
        return false;
    }
    RpcTime ts, te;
    SystemTimeToRpcTime(start, &ts);
    SystemTimeToRpcTime(end, &te);
    // A call that got no answer at all sets the no-answer flag: the search
    // gives the gateway up rather than tell it as finding nothing.
    auto fail = [this](const char* what) {
        NoteQueryFailure(what);
        return false;
    };
    // The calls run in this order and the first failure ends the search; a range with no
    // recordings, or an empty file list, returns TRUE with nothing added.
    int has = 0;
    if (RpcCheckRecordings(conn, ch, ts, te, &has, AbortFlag()) != 0)
        return fail("the gateway did not answer the recording check");
    if (has == 0)
        return true;  // no recordings in the range
    int source = 0;
    if (RpcGetRecordingSource(conn, &source, AbortFlag()) != 0)
        return fail("the gateway did not name its recording source");
    std::string folder;
    if (RpcGetSourceFolder(conn, source, &folder, AbortFlag()) != 0)
        return fail("the gateway did not name the source folder");
    std::unique_ptr<RpcStorageInfo> storage;
    if (RpcGetStorageInfo(conn, storage, AbortFlag()) != 0)
        return fail("the gateway did not describe its storage");
    std::unique_ptr<RpcFileList> list;
    if (RpcListRecordingFiles(conn, ch, ts, te, list, AbortFlag()) != 0)
        return fail("the gateway did not list the recording files");
    if (list->files.empty())
        return true;
    if (storage->kind == 2 || storage->kind == 6) {
        // These storages send the user name plain and the password encoded
        // twice; AddRemoteFiles decodes both once.
        storage->password = RpcBase64Decode(storage->password);
        storage->user = RpcBase64Encode(storage->user);
    } else {
        std::unique_ptr<RpcStorageInfo> src;
        if (RpcGetSourceStorageInfo(conn, source, src, AbortFlag()) != 0)
            return fail("the gateway did not describe the source storage");
        // For other storage kinds the source's own storage is asked for too; when its host
        // differs, the gateway's own address with port 21 replaces the storage host.
        if (src->host != storage->host) {
            // The files of another source are served by the gateway itself.
            storage->host = GetIPAddress();
            storage->port = 21;
        }
    }
    if (!AddRemoteFiles(target, ch, folder, *storage, *list))
        return false;
    return true;
}

bool CCorvane30::AddRemoteFiles(IPlaybackTarget* target, int ch, const std::string& folder,
                                const RpcStorageInfo& storage, const RpcFileList& list)
{
    if (ch < 0 || ch >= GetChannelCount() || list.files.empty() || target == nullptr)
        return false;
    // Both credentials arrive Base64-encoded and are decoded once here.
    std::string user = RpcBase64Decode(storage.user);
    std::string password = RpcBase64Decode(storage.password);
    // Credentials over 255 bytes or holding CR, LF or NUL, an empty or unsafe host, or an unsafe
    // folder refuse the whole list before an FTP source is asked for.
    if (user.size() > CREDENTIAL_MAX || password.size() > CREDENTIAL_MAX || HasBadChar(user) ||
        HasBadChar(password) || !IsSafeGatewayName(storage.host) || storage.host.empty() ||
        !IsSafeGatewayName(folder)) {
        SetLastQueryError("the gateway's storage description was refused (unsafe name or credentials)");
        TraceF("gateway: storage description refused\n");
        return false;
    }
    // One FTP source is obtained and shared by all files of the list.
    CKDFtpStream* source = target->GetFtpSource(storage.host.c_str(), folder.c_str(), user.c_str(),
                                                password.c_str(), storage.port, false);
    if (source == nullptr) {
        SetLastQueryError("no FTP source for the gateway's storage");
        return false;
    }
    // A file whose name is empty or unsafe is skipped with a trace; the others are still added and
    // the call returns TRUE.
    for (const RpcFileEntry& f : list.files) {
        std::string path;
        if (!MakeGatewayFtpPath(folder, ch, f.name, &path)) {
            TraceF("gateway: file name refused\n");
            continue;
        }
        target->AddFtpFile(source, path.c_str());
    }
    return true;
}

bool CCorvane30::GetFtpUrl(std::string* url)
{
    if (url == nullptr)
        return false;
    char conn[RPC_CONNECTION_MAX + 1];
    if (!MakeConnection(conn))
        return false;
    int state = 0;
    // The URL is given only when the gateway reports FTP service state 6; it names the user and IP
    // address but no password or port.
    if (RpcGetFtpServiceState(conn, &state, AbortFlag()) != 0 || state != 6)
        return false;
    *url = "ftp://" + GetUserName() + "@" + GetIPAddress();
    return true;
}

// ---------------------------------------------------------------------------
// Firmware, FTP port and the "record" walks; nothing in the program calls them.

bool CCorvane30::CheckFirmwareVersion(const std::string& firmware)
{
    // "major.minor <word> <build...>"
    std::vector<std::string> words;
    // Splits on runs of spaces: "2.2 build 2907a" gives the words "2.2", "build" and "2907a".
    size_t pos = 0;
    while (pos < firmware.size()) {
        const size_t start = firmware.find_first_not_of(' ', pos);
        if (start == std::string::npos)
            break;
        size_t end = firmware.find(' ', start);
        if (end == std::string::npos)
            end = firmware.size();
        words.push_back(firmware.substr(start, end - start));
        pos = end;
    }
    if (words.empty())
        return false;
    const int major = atoi(words[0].c_str());
    const size_t dot = words[0].find('.');
    // A version without a dot has minor 0 and is refused below.
    const int minor = dot == std::string::npos ? 0 : atoi(words[0].c_str() + dot + 1);
    // Both parts must exceed 1: "2.3" passes at once, "2.2" needs a third word whose first four
    // characters read at least 2907, and "1.9" or "3.1" fail.
    if (major <= 1 || minor <= 1)
        return false;
    if (minor > 2)
        return true;
    if (words.size() < 3)
        return false;
    return atoi(words[2].substr(0, 4).c_str()) >= 2907;
}

int CCorvane30::ProbeFtpPort(const RpcStorageInfo& storage)
{
    // These storage kinds keep their own port without asking the gateway.
    if (storage.kind == 2 || storage.kind == 6)
        return storage.port;
    // Port 21 stays when the gateway does not answer or answers outside 1..65535.
    int port = 21;
    char conn[RPC_CONNECTION_MAX + 1];
    int answer = 0;
    // An answer that is no TCP port counts as no answer.
    if (MakeConnection(conn) && RpcCallIntProcedure(conn, 708, {}, &answer, AbortFlag()) == 0 && answer >= 1 &&
        answer <= 65535)
        port = answer;
    // When the gateway's port equals the storage's, no login test is needed.
    if (port == storage.port)
        return port;
    // The gateway's port is used only when the storage's login works there.
    const std::string user = RpcBase64Decode(storage.user);
    const std::string password = RpcBase64Decode(storage.password);
    // Credentials or a host that fail the same checks as in AddRemoteFiles keep the storage's port
    // without a connection attempt.
    if (user.size() > CREDENTIAL_MAX || password.size() > CREDENTIAL_MAX || HasBadChar(user) ||
        HasBadChar(password) || storage.host.empty() || !IsSafeGatewayName(storage.host))
        return storage.port;
    // A test connection at the gateway's port with the storage's login decides: success returns
    // that port, failure the storage's.
    CKDFtpStream probe("/", storage.host.c_str(), user.c_str(), password.c_str(), port, false);
    if (!probe.Connect()) {
        TraceF("FTP connect error: %d\n", probe.GetLastError());
        return storage.port;
    }
    probe.Disconnect();
    return port;
}

bool CCorvane30::ScanRecordingFiles(IFolderLister& lister, const std::string& root, int ch, const SYSTEMTIME& start,
                                    const SYSTEMTIME& end, std::vector<FoundFile>& files)
{
    if (ch < 0 || ch >= GetChannelCount())
        return false;
    // The walk starts in the "record" folder under root, joined with the lister's separator; the
    // local variant below walks root itself.
    return ::ScanRecordingFiles(lister, root + lister.Separator() + "record", ch, start, end, 0, files, AbortFlag());
}

bool CCorvane30::ScanLocalRecordingFiles(const std::string& root, int ch, const SYSTEMTIME& start,
                                         const SYSTEMTIME& end, std::vector<FoundFile>& files)
{
    if (ch < 0 || ch >= GetChannelCount())
        return false;
    CLocalFolderLister local;
    return ::ScanRecordingFiles(local, root, ch, start, end, 0, files, AbortFlag());
}
