#include "servers/tavrin11.h"

#include <cstring>
#include <strings.h>

#include "platform/core/abortflag.h"
#include "recording/kdfilelist.h"
#include "recording/tavrincgi.h"
#include "servers/rpc.h"

namespace {

constexpr uint32_t STATUS_CACHE_MS = 5000;

}  // namespace

std::vector<std::string> RecordingTrees(int recordingType)
{
    std::vector<std::string> trees;
    if (recordingType == TN_RECORDING_ALARM || recordingType == TN_RECORDING_ALL)
        trees.push_back("record_nvr_alarm");
    if (recordingType == TN_RECORDING_REGULAR || recordingType == TN_RECORDING_ALL)
        trees.push_back("record_nvr");
    return trees;
}

CTavrin11::CTavrin11(int channelCount)
{
    CTavrin11::SetChannelCount(channelCount);
    SetInputCount(0);
    SetOutputCount(0);
}

CTavrin11::~CTavrin11()
{
    StopThreads();
}

void CTavrin11::SetChannelCount(int count)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    CVideoServer::SetChannelCount(count);
    m_abyNameChanged.assign(size_t(m_nChannelCount), 0);
    m_abyRecordingChanged.assign(size_t(m_nChannelCount), 0);
    m_abyAlarmChanged.assign(size_t(m_nChannelCount), 0);
}

bool CTavrin11::UpdateConnectionState(bool* changed)
{
    int result = ProbeTavrin(this);
    if (changed != nullptr)
        *changed = result != GetAuthoState();
    SetAuthoState(result);
    return true;
}

bool CTavrin11::QueryServerNameAndVersion(bool* changed)
{
    std::string ip, user, password;
    int port = 0;
    GetAddress(nullptr, &ip, &port, &user, &password);
    std::string name, version, build;
    int channels = 0;
    if (!CTavrinCgi::GetInitInfo(ip.c_str(), port, user.c_str(), password.c_str(), &name, &version, &build,
                                 &channels, nullptr, AbortFlag())) {
        SetLastQueryError("the recorder did not answer get_init_info.cgi");
        return false;
    }
    if (changed != nullptr)
        *changed = strcasecmp(name.c_str(), GetHostName().c_str()) != 0;
    SetHostName(name.c_str());
    SetFirmwareVersion(version.c_str());
    return true;
}

bool CTavrin11::RefreshChannelStatus()
{
    std::string ip, user, password;
    int port = 0;
    GetAddress(nullptr, &ip, &port, &user, &password);
    CChannelStatusList list;
    int n1 = 0, n2 = 0, nch = 0;
    int64_t n3 = 0;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        ++m_nStatusRequests;
    }
    bool ok = CTavrinCgi::QueryStatus(ip.c_str(), port, user.c_str(), password.c_str(), user.c_str(), &n1, &n2,
                                      &n3, &nch, &list, AbortFlag());
    if (!ok) {
        SetLastQueryError("the recorder did not answer q_status.cgi");
        return false;
    }
    std::lock_guard<std::recursive_mutex> g(m_lock);
    for (int i = 0; i < m_nChannelCount && i < list.GetCount(); ++i) {
        const CChannelStatus* s = list.GetAt(i);
        size_t k = size_t(i);
        if (strcasecmp(s->m_strName.c_str(), m_astrChannelNames[k].c_str()) != 0)
            m_abyNameChanged[k] = 1;
        SetChannelName(i, s->m_strName.c_str());
        uint8_t rec = s->IsRecording() ? 1 : 0, alarm = s->IsAlarm() ? 1 : 0;
        if (rec != m_abyRecordingState[k])
            m_abyRecordingChanged[k] = 1;
        if (alarm != m_abyAlarmState[k])
            m_abyAlarmChanged[k] = 1;
        m_abyRecordingState[k] = rec;
        m_abyAlarmState[k] = alarm;
    }
    return true;
}

bool CTavrin11::RefreshChannelStatusCached()
{
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        if (m_bHaveStatusTick && GetTickCount() - m_dwLastStatusTick <= STATUS_CACHE_MS)
            return true;
    }
    bool ok = RefreshChannelStatus();
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (ok) {
        m_dwLastStatusTick = GetTickCount();
        m_bHaveStatusTick = true;
    }
    m_bStatusFetched = true;
    return ok;
}

bool CTavrin11::QueryChannelNames(bool* changed)
{
    if (!RefreshChannelStatusCached())
        return false;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    bool any = false;
    for (uint8_t& f : m_abyNameChanged) {
        any = any || f != 0;
        f = 0;
    }
    if (changed != nullptr)
        *changed = any;
    return true;
}

bool CTavrin11::QueryChannelName(int ch, bool* changed)
{
    if (ch < 0 || ch >= GetChannelCount())
        return false;
    if (!RefreshChannelStatusCached())
        return false;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (size_t(ch) >= m_abyNameChanged.size())
        return false;
    if (changed != nullptr)
        *changed = m_abyNameChanged[size_t(ch)] != 0;
    m_abyNameChanged[size_t(ch)] = 0;
    return true;
}

bool CTavrin11::QueryAccessRights(bool* changed)
{
    std::string ip, user, password;
    int port = 0;
    GetAddress(nullptr, &ip, &port, &user, &password);
    char text[261] = {};
    if (!CTavrinCgi::GetPlaybackAuth(ip.c_str(), port, user.c_str(), password.c_str(), text, 260, AbortFlag())) {
        SetLastQueryError("the recorder did not answer get_pb_auth.cgi");
        return false;
    }
    bool any = false;
    int channels = GetChannelCount();
    size_t len = strnlen(text, 260);
    for (int ch = 0; ch < channels; ++ch) {
        bool pb = size_t(ch) < len && text[ch] == '1';
        any = any || !GetLiveRight(ch) || GetPlaybackRight(ch) != pb;
        SetLiveRight(ch, true);
        SetPlaybackRight(ch, pb);
    }
    any = any || !GetPtzRight() || !GetIoRight();
    SetPtzRight(true);
    SetIoRight(true);
    if (changed != nullptr)
        *changed = any;
    return true;
}

bool CTavrin11::QueryRecordingDates(int ch, std::vector<SYSTEMTIME>* dates, const SYSTEMTIME* start,
                                    const SYSTEMTIME* end, int recordingType)
{
    SetLastQueryError("");
    if (ch < 0 || ch >= GetChannelCount() || start == nullptr || end == nullptr || dates == nullptr)
        return false;
    std::string ip, user, password;
    int port = 0;
    GetAddress(nullptr, &ip, &port, &user, &password);
    CRecorderHttpLister http(ip, port, user, password);
    for (const std::string& tree : RecordingTrees(recordingType))
        if (!ScanRecordingDays(http, "/" + tree, ch, *start, *end, *dates, AbortFlag()))
            break;
    if (IsAborted()) {
        SetLastQueryError("cancelled");
        return false;
    }
    if (!http.Reached()) {
        SetLastQueryError("the recorder's recording folders could not be listed");
        return false;
    }
    return true;
}

bool CTavrin11::QueryPlaybackFilesByLocation(std::vector<FoundFile>& files, int ch, const SYSTEMTIME* start,
                                             const SYSTEMTIME* end, int recordingType, KDTime listStart)
{
    SetLastQueryError("");
    if (ch < 0 || ch >= GetChannelCount() || start == nullptr || end == nullptr)
        return false;
    std::string ip, user, password;
    int port = 0;
    GetAddress(nullptr, &ip, &port, &user, &password);
    CRecorderHttpLister http(ip, port, user, password);
    auto currentStart = [&]() {
        KDTime first = listStart;
        for (const FoundFile& f : files)
            if (first == 0 || f.start < first)
                first = f.start;
        return first;
    };
    for (const std::string& tree : RecordingTrees(recordingType))
        if (!ScanRecordingFiles(http, "/" + tree, ch, *start, *end, currentStart(), files, AbortFlag()))
            break;
    bool reached = http.Reached();

    // The extra recording locations: local folders (the tree folders and,
    // for both kinds, the folder itself).
    CLocalFolderLister local;
    for (int i = 0; i < GetLocationCount() && !IsAborted(); ++i) {
        CRecordingLocation loc = GetLocation(i);
        if (loc.m_nKind != LOCATION_LOCAL || loc.m_strDirectory.empty())
            continue;
        std::string dir = loc.m_strDirectory;
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        std::vector<std::string> roots;
        for (const std::string& tree : RecordingTrees(recordingType))
            roots.push_back(dir + "/" + tree);
        if (recordingType == TN_RECORDING_ALL)
            roots.push_back(dir);
        for (const std::string& root : roots)
            if (!ScanRecordingFiles(local, root, ch, *start, *end, currentStart(), files, AbortFlag()))
                break;
    }
    if (IsAborted()) {
        SetLastQueryError("cancelled");
        return false;
    }
    if (!reached && GetLocationCount() == 0) {
        SetLastQueryError("the recorder's recording folders could not be listed");
        return false;
    }
    return true;
}

bool CTavrin11::QueryPlaybackFiles(IPlaybackTarget* target, int ch, const SYSTEMTIME* start,
                                   const SYSTEMTIME* end, int recordingType)
{
    if (target == nullptr)
        return false;
    std::vector<FoundFile> files;
    CKDFileList* list = target->GetFileList();
    KDTime listStart = list != nullptr ? list->GetStartTime() : 0;
    bool ok = QueryPlaybackFilesByLocation(files, ch, start, end, recordingType, listStart);
    for (const FoundFile& f : files)
        target->AddRecordingFile(f);
    return ok;
}

bool CTavrin11::OnAddressChanged()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_bHaveStatusTick = false;
    m_dwLastStatusTick = 0;
    m_bStatusFetched = false;
    return true;
}

bool CTavrin11::GetFtpUrl(std::string* url)
{
    if (url == nullptr)
        return false;
    char conn[RPC_CONNECTION_MAX + 1];
    std::string ip, user, password;
    int port = 0;
    GetAddress(nullptr, &ip, &port, &user, &password);
    if (!MakeRpcConnectionString(conn, ip.c_str(), port, user.c_str(), password.c_str()))
        return false;
    *url = "ftp://" + user + "@" + ip;
    return true;
}
