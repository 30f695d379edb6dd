/*
 * Serves one network video recorder: its name, version, per-channel status and rights come from
 * the recorder's CGI pages, and its recording dates and files come from walking folder trees
 * through a lister. The status page is fetched at most once per cache period, and each fetch
 * raises per-channel change flags that the query methods read and clear. The share's reachability
 * is tested on a thread of its own that shares a ShareProbe with the server; its result is taken
 * under m_lock, and DropShare lets go of a probe still running without waiting for it. The
 * recorder's own folders are walked by share, FTP or HTTP according to the access mode, with HTTP
 * as the fallback. Extra recording locations keep one stream each, reused across queries and
 * dropped once unlisted and no file refers to them.
 */
#include "servers/tavrin11.h"

#include <cstring>

#include "recording/kdftpstream.h"
#include <strings.h>

#include "platform/core/abortflag.h"
#include "platform/core/thread.h"
#include "recording/kdfilelist.h"
#include "recording/kdsharestream.h"
#include "recording/tavrincgi.h"
#include "servers/rpc.h"

namespace {

// A walk whose listing the recorder left unanswered.
const char* const kNoAnswer = "the recorder does not answer rec_file.cgi";

}  // namespace

// Alarm tree first, then regular; TN_RECORDING_ALL gives both, and any other value gives an empty
// list, so no tree is walked.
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
    // Input and output counts start at zero. The qualified call sizes the three change-flag
    // vectors before any query can read them.
    m_dwPtzPeriod = 60000;
    CTavrin11::SetChannelCount(channelCount);
    SetInputCount(0);
    SetOutputCount(0);
}

CTavrin11::~CTavrin11()
{
    // Threads stop and clients go before the share, and DropShare retires a probe still running
    // rather than joining it, so the destructor never waits on a share call that hangs.
    StopThreads();
    CTavrin11::DestroyClients();
    DropShare();
}

std::string CTavrin11::LastAccess() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_strLastAccess;
}

// The probe thread writes stream and reachable before it sets done, and TakeShareProbe reads them
// only once done is set, so the event is what hands them over.
struct CTavrin11::ShareProbe {
    std::unique_ptr<CKDShareStream> stream;  // set before done
    bool reachable = false;                  // set before done
    Event done{true, false};
};

void CTavrin11::DropShare()
{
    std::thread probeThread;
    std::shared_ptr<ShareProbe> probe;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        probeThread = std::move(m_shareProbeThread);
        probe = std::move(m_pShareProbe);
        m_pShareStream.reset();
        m_pFtpStream.reset();
        m_bShareReachable = false;
        m_bShareProbed = false;
        m_dwLastShareProbe = 0;
    }
    // A probe inside a call to a server that stopped answering ends by its
    // share call's own time-out; the server (and the window that deletes
    // it) does not wait for it.
    if (probeThread.joinable())
        RetireThread(std::move(probeThread), [probe] { return probe->done.IsSet(); });
}

// The strings are taken by value because the thread can outlive the caller and even the server;
// the result is stored before done is set.
void CTavrin11::ShareProbeThread(std::shared_ptr<ShareProbe> probe, std::string ip, std::string user,
                                 std::string password)
{
    SetCurrentThreadName("share probe");
    auto stream = std::make_unique<CKDShareStream>("record_nvr", ip.c_str(), user.c_str(), password.c_str());
    probe->reachable = stream->Connect();
    probe->stream = std::move(stream);
    probe->done.Set();
}

void CTavrin11::TakeShareProbe()
{
    // Nothing is taken while no probe exists or the running one has not finished.
    if (!m_pShareProbe || !m_pShareProbe->done.IsSet())
        return;
    // The join is short: done is set as the thread's last step.
    if (m_shareProbeThread.joinable())
        m_shareProbeThread.join();  // it has ended but for its return
    // A stream already in place is kept. A stream the probe made that is not moved here is freed
    // once the last holder of the probe lets go of it.
    if (!m_pShareStream)
        m_pShareStream = std::move(m_pShareProbe->stream);
    m_bShareReachable = m_pShareProbe->reachable;
    m_pShareProbe.reset();
}

// A share once found reachable answers at once, reading the atomic flag without the lock.
bool CTavrin11::ShareReachable()
{
    if (m_bShareReachable)
        return true;
    std::shared_ptr<ShareProbe> probe;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        TakeShareProbe();
        // Probed when never probed, or when the last probe is old enough: an
        // unreachable share is tried again later, not once per address.
        if (!m_bShareReachable && !m_pShareProbe &&
            (!m_bShareProbed || GetTickCount() - m_dwLastShareProbe > m_dwShareReprobeMs)) {
            ++m_nShareProbes;
            m_bShareProbed = true;
            m_dwLastShareProbe = GetTickCount();
            // The old stream goes so that TakeShareProbe installs the one the new probe connects.
            m_pShareStream.reset();
            std::string ip, user, password;
            GetAddress(nullptr, &ip, nullptr, &user, &password);
            m_pShareProbe = std::make_shared<ShareProbe>();
            m_shareProbeThread = std::thread(&CTavrin11::ShareProbeThread, m_pShareProbe, ip, user, password);
        }
        probe = m_pShareProbe;
    }
    // Waits outside the lock so that other queries and DropShare are not held up; the abort flag
    // cuts the wait short.
    if (probe)
        WaitOrAbort(probe->done, m_dwShareProbeWaitMs, AbortFlag());
    std::lock_guard<std::recursive_mutex> g(m_lock);
    TakeShareProbe();
    return m_bShareReachable;
}

// For each tree, either scans days (dates given) or files (dates null, so files must be given). It
// stops at the first scan that fails, and the result is whether the lister reached the recorder,
// not whether every scan succeeded.
bool CTavrin11::WalkRecorder(IFolderLister& lister, bool share, int ch, const SYSTEMTIME& start,
                             const SYSTEMTIME& end, int recordingType, std::vector<SYSTEMTIME>* dates,
                             std::vector<FoundFile>* files, KDTime listStart, bool bStartFile)
{
    for (const std::string& tree : RecordingTrees(recordingType)) {
        // Share paths are whole UNC paths: \\host\tree\channelN\day.
        std::string root = share ? "\\\\" + GetIPAddress() + "\\" + tree : "/" + tree;
        if (dates != nullptr) {
            if (!ScanRecordingDays(lister, root, ch, start, end, *dates, AbortFlag()))
                break;
        } else {
            // The earliest start among the files found so far, or listStart if none is earlier. A
            // start of 0 counts as none, so the first file sets it.
            KDTime first = listStart;
            for (const FoundFile& f : *files)
                if (first == 0 || f.start < first)
                    first = f.start;
            if (!ScanRecordingFiles(lister, root, ch, start, end, first, *files, AbortFlag(), bStartFile))
                break;
        }
    }
    return lister.Reached();
}

void CTavrin11::SetChannelCount(int count)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // The base class sets m_nChannelCount. The flags are then rebuilt at that size, all zero,
    // which drops any change not yet taken.
    CVideoServer::SetChannelCount(count);
    m_abyNameChanged.assign(size_t(m_nChannelCount), 0);
    m_abyRecordingChanged.assign(size_t(m_nChannelCount), 0);
    m_abyAlarmChanged.assign(size_t(m_nChannelCount), 0);
}

bool CTavrin11::UpdateConnectionState(bool* changed)
{
    bool noAnswer = false;
    // The changed flag compares the new state with the previous one before that is overwritten.
    int result = ProbeTavrin(this, &noAnswer);
    if (changed != nullptr)
        *changed = result != GetAuthoState();
    SetAuthoState(result);
    // The login's runner reads this after the call, which is TRUE whatever
    // the probe found: it stops at a recorder that did not answer.
    SetLastQueryError(noAnswer ? "the recorder did not answer its login" : "", noAnswer);
    // Returns true whatever the probe found; the outcome is carried in the auth state and the last
    // query error.
    return true;
}

bool CTavrin11::QueryServerNameAndVersion(bool* changed)
{
    std::string ip, user, password;
    int port = 0;
    GetAddress(nullptr, &ip, &port, &user, &password);
    std::string name, version, build;
    int channels = 0;
    // The channel count and build are read but not stored.
    if (!CTavrinCgi::GetInitInfo(ip.c_str(), port, user.c_str(), password.c_str(), &name, &version, &build,
                                 &channels, nullptr, AbortFlag())) {
        // A refused login or a page it lacks are answers.
        SetLastQueryError("the recorder did not answer get_init_info.cgi",
                          CTavrinCgi::LastRequestUnanswered() && !IsAborted());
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
        // Counted before the request, so failed requests count too.
        ++m_nStatusRequests;
    }
    bool ok = CTavrinCgi::QueryStatus(ip.c_str(), port, user.c_str(), password.c_str(), user.c_str(), &n1, &n2,
                                      &n3, &nch, &list, AbortFlag());
    if (!ok) {
        SetLastQueryError("the recorder did not answer q_status.cgi",
                          CTavrinCgi::LastRequestUnanswered() && !IsAborted());
        return false;
    }
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Only channels present both on the server and in the reply are updated. A flag raised here
    // stays at 1 until TakeChangeFlags clears it, so a change is reported once even when several
    // fetches come between queries.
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
        // Example: a fetch succeeds at tick 10000 with the 5000 ms default. A query at 14999 uses
        // it without a request, and one at 15001 asks again. The lock is not held during the
        // network call.
        if (m_bHaveStatusTick && GetTickCount() - m_dwLastStatusTick <= m_dwStatusCacheMs)
            return true;
    }
    bool ok = RefreshChannelStatus();
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Only a successful fetch restarts the cache period, so a failed fetch is retried on the next
    // query.
    if (ok) {
        m_dwLastStatusTick = GetTickCount();
        m_bHaveStatusTick = true;
    }
    m_bStatusFetched = true;
    return ok;
}

bool CTavrin11::TakeChangeFlags(std::vector<uint8_t>& flags, int ch, bool* changed)
{
    // A channel past the count fails before any request is made.
    if (ch >= GetChannelCount())
        return false;
    if (!RefreshChannelStatusCached())
        return false;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    bool any = false;
    // Example: flags {0,1,0}. With ch -1, changed is true and all three are cleared. With ch 2,
    // changed is false and only flag 2 is cleared.
    for (size_t k = 0; k < flags.size(); ++k) {
        if (ch >= 0 && k != size_t(ch))
            continue;
        any = any || flags[k] != 0;
        flags[k] = 0;
    }
    // A channel beyond the flags (count and flags out of step) fails without clearing anything.
    if (ch >= 0 && size_t(ch) >= flags.size())
        return false;
    if (changed != nullptr)
        *changed = any;
    return true;
}

bool CTavrin11::QueryChannelNames(bool* changed) { return TakeChangeFlags(m_abyNameChanged, -1, changed); }

bool CTavrin11::QueryChannelName(int ch, bool* changed)
{
    // A negative channel is rejected here because -1 means every channel in TakeChangeFlags.
    return ch >= 0 && TakeChangeFlags(m_abyNameChanged, ch, changed);
}

bool CTavrin11::QueryRecordingStates(bool* changed) { return TakeChangeFlags(m_abyRecordingChanged, -1, changed); }

bool CTavrin11::QueryChannelRecordingState(int ch, bool* changed)
{
    return ch >= 0 && TakeChangeFlags(m_abyRecordingChanged, ch, changed);
}

bool CTavrin11::QueryAlarmStates(bool* changed) { return TakeChangeFlags(m_abyAlarmChanged, -1, changed); }

bool CTavrin11::QueryChannelAlarmState(int ch, bool* changed)
{
    return ch >= 0 && TakeChangeFlags(m_abyAlarmChanged, ch, changed);
}

bool CTavrin11::QueryAccessRights(bool* changed)
{
    std::string ip, user, password;
    int port = 0;
    GetAddress(nullptr, &ip, &port, &user, &password);
    // One character per channel; the extra byte keeps the text terminated when the page fills all
    // 260.
    char text[261] = {};
    if (!CTavrinCgi::GetPlaybackAuth(ip.c_str(), port, user.c_str(), password.c_str(), text, 260, AbortFlag())) {
        // A refused login or a page it lacks are answers.
        SetLastQueryError("the recorder did not answer get_pb_auth.cgi",
                          CTavrinCgi::LastRequestUnanswered() && !IsAborted());
        return false;
    }
    bool any = false;
    int channels = GetChannelCount();
    size_t len = strnlen(text, 260);
    for (int ch = 0; ch < channels; ++ch) {
        // Example: text "101" on 4 channels gives playback to channels 0 and 2. Channel 3 lies
        // past the text and gets none.
        bool pb = size_t(ch) < len && text[ch] == '1';
        any = any || !GetLiveRight(ch) || GetPlaybackRight(ch) != pb;
        SetLiveRight(ch, true);
        SetPlaybackRight(ch, pb);
    }
    // Live, PTZ and I/O rights are always granted. The changed flag is true if any right moved,
    // including one of these that had been false.
    any = any || !GetPtzRight() || !GetIoRight();
    SetPtzRight(true);
    SetIoRight(true);
    if (changed != nullptr)
        *changed = any;
    return true;
}

bool CTavrin11::WalkByFtp(int ch, const SYSTEMTIME& start, const SYSTEMTIME& end, int recordingType,
                          std::vector<SYSTEMTIME>* dates, std::vector<FoundFile>* files, KDTime listStart,
                          bool bStartFile)
{
    std::string ip, user, password;
    int port = 0;
    GetAddress(nullptr, &ip, &port, &user, &password);
    CKDFtpStream* stream;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        // The stream is made once and kept until the address changes. Only connect and disconnect
        // happen per walk.
        if (!m_pFtpStream)
            m_pFtpStream = std::make_unique<CKDFtpStream>("record_nvr", ip.c_str(), user.c_str(), password.c_str(),
                                                          m_nFtpPort, true);
        stream = m_pFtpStream.get();
    }
    // The location stays until the address changes; the walk runs unlocked.
    if (!stream->Connect())
        return false;
    CStreamFolderLister ftp(stream, "ftp", '/');
    bool reached = WalkRecorder(ftp, false, ch, start, end, recordingType, dates, files, listStart, bStartFile);
    stream->Disconnect();
    return reached;
}

bool CTavrin11::WalkByAccessPath(int ch, const SYSTEMTIME& start, const SYSTEMTIME& end, int recordingType,
                                 std::vector<SYSTEMTIME>* dates, std::vector<FoundFile>* files, KDTime listStart,
                                 bool bStartFile, std::string* access, bool* noAnswer)
{
    *noAnswer = false;
    std::string ip, user, password;
    int port = 0;
    GetAddress(nullptr, &ip, &port, &user, &password);
    bool reached = false;
    access->clear();
    // The mode is read once, so a change during the walk does not mix paths. Mode 2 tries FTP,
    // modes 0 and 3 try the share when it is reachable, and mode 1 or any other value goes
    // straight to HTTP.
    const int mode = m_nAccessMode.load();
    if (mode == 2) {
        reached = WalkByFtp(ch, start, end, recordingType, dates, files, listStart, bStartFile);
        *access = "ftp";
    } else if ((mode == 0 || mode == 3) && ShareReachable()) {
        CKDShareStream* stream;
        {
            std::lock_guard<std::recursive_mutex> g(m_lock);
            // Only the pointer is taken under the lock; the stream itself stays owned by the
            // server.
            stream = m_pShareStream.get();
        }
        // The walk runs unlocked: the share stays until the address changes.
        CStreamFolderLister share(stream, "share", '\\');
        reached = WalkRecorder(share, true, ch, start, end, recordingType, dates, files, listStart, bStartFile);
        *access = "share";
    }
    // HTTP is the fallback for any path not reached unless the query was cancelled; access then
    // becomes "http". Only this lister reports no answer.
    if (!reached && !IsAborted()) {
        CRecorderHttpLister http(ip, port, user, password);
        reached = WalkRecorder(http, false, ch, start, end, recordingType, dates, files, listStart, bStartFile);
        *noAnswer = http.NoAnswer();
        *access = "http";
    }
    return reached;
}

bool CTavrin11::QueryRecordingDates(int ch, std::vector<SYSTEMTIME>* dates, const SYSTEMTIME* start,
                                    const SYSTEMTIME* end, int recordingType)
{
    SetLastQueryError("");
    // The error is cleared first, so a rejected argument leaves it empty.
    if (ch < 0 || ch >= GetChannelCount() || start == nullptr || end == nullptr || dates == nullptr)
        return false;
    std::string access;
    bool noAnswer = false;
    bool reached = WalkByAccessPath(ch, *start, *end, recordingType, dates, nullptr, 0, true, &access, &noAnswer);
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        // Recorded even for a query that fails.
        m_strLastAccess = access;
    }
    // Cancellation is checked first, then no answer, then not reached, so a cancelled query is
    // never reported as unanswered.
    if (IsAborted()) {
        SetLastQueryError("cancelled");
        return false;
    }
    // Days found before it stopped answering are not all there are.
    if (noAnswer) {
        SetLastQueryError(kNoAnswer, true);
        return false;
    }
    if (!reached) {
        SetLastQueryError("the recorder's recording folders could not be listed");
        return false;
    }
    return true;
}

namespace {

bool ServesShare(const CKDShareStream& stream, const CRecordingLocation& loc)
{
    // A stream serves a location only when kind, server, path, user and password all match.
    return loc.m_nKind == LOCATION_SHARE && stream.IsSameServer(loc.m_strServer.c_str(), loc.GetSharePath().c_str(),
                                                                 loc.m_strUser.c_str(), loc.m_strPassword.c_str());
}

bool ServesFtp(const CKDFtpStream& stream, const CRecordingLocation& loc)
{
    // A location's port of 0 or less means the FTP default 21.
    return loc.m_nKind == LOCATION_FTP &&
           stream.IsSameServer(loc.m_strServer.c_str(), loc.GetFtpFolder().c_str(), loc.m_strUser.c_str(),
                               loc.m_strPassword.c_str(), loc.m_nPort > 0 ? loc.m_nPort : 21);
}

}  // namespace

CKDShareStream* CTavrin11::ExtraShareStream(const CRecordingLocation& loc)
{
    const auto find = [&]() -> CKDShareStream* {
        for (const auto& stream : m_apExtraShares)
            if (ServesShare(*stream, loc))
                return stream.get();
        return nullptr;
    };
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        if (CKDShareStream* known = find())
            return known;
    }
    std::unique_ptr<CKDShareStream> stream = loc.CreateShareStream();
    if (!stream)
        return nullptr;
    // Connected once, whatever the answer (and outside the server's lock):
    // the walks log in through the location's own context, which stays open
    // with it.
    stream->Connect();
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (CKDShareStream* known = find())
        return known;
    m_apExtraShares.push_back(std::move(stream));
    return m_apExtraShares.back().get();
}

CKDFtpStream* CTavrin11::ExtraFtpStream(const CRecordingLocation& loc)
{
    // All under the lock: nothing here connects, and the caller connects per walk.
    std::lock_guard<std::recursive_mutex> g(m_lock);
    for (const auto& stream : m_apExtraFtp)
        if (ServesFtp(*stream, loc))
            return stream.get();
    std::unique_ptr<CKDFtpStream> stream = loc.CreateFtpStream();
    if (!stream)
        return nullptr;
    m_apExtraFtp.push_back(std::move(stream));
    return m_apExtraFtp.back().get();
}

void CTavrin11::DropUnusedExtraStreams()
{
    // The location list is copied before taking m_lock.
    std::vector<CRecordingLocation> locations;
    for (int i = 0; i < GetLocationCount(); ++i)
        locations.push_back(GetLocation(i));
    const auto listed = [&](const auto& stream, auto serves) {
        for (const CRecordingLocation& loc : locations)
            if (serves(*stream, loc))
                return true;
        return false;
    };
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // A location no longer in the list goes once no file refers to it.
    std::erase_if(m_apExtraShares, [&](const std::unique_ptr<CKDShareStream>& s) {
        return s->GetFileCount() == 0 && !listed(s, ServesShare);
    });
    std::erase_if(m_apExtraFtp, [&](const std::unique_ptr<CKDFtpStream>& s) {
        return s->GetFileCount() == 0 && !listed(s, ServesFtp);
    });
}

size_t CTavrin11::ExtraLocationStreams() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_apExtraShares.size() + m_apExtraFtp.size();
}

bool CTavrin11::QueryPlaybackFilesByLocation(std::vector<FoundFile>& files, int ch, const SYSTEMTIME* start,
                                             const SYSTEMTIME* end, int recordingType, KDTime listStart,
                                             bool bStartFile, bool bOwnFolders)
{
    SetLastQueryError("");
    if (ch < 0 || ch >= GetChannelCount() || start == nullptr || end == nullptr)
        return false;
    std::string ip, user, password;
    int port = 0;
    GetAddress(nullptr, &ip, &port, &user, &password);
    auto currentStart = [&]() {
        KDTime first = listStart;
        for (const FoundFile& f : files)
            if (first == 0 || f.start < first)
                first = f.start;
        return first;
    };
    std::string access;
    bool noAnswer = false;
    // Short-circuits: with bOwnFolders false, the own folders are not walked and reached stays
    // false.
    bool reached = bOwnFolders && WalkByAccessPath(ch, *start, *end, recordingType, nullptr, &files, listStart,
                                                   bStartFile, &access, &noAnswer);
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        m_strLastAccess = access;
    }

    // The extra recording locations: local folders, shares and FTP servers
    // (the tree folders and, for all kinds, the folder itself).
    DropUnusedExtraStreams();
    CLocalFolderLister local;
    // Cancellation is checked before each location, so a cancelled query stops between locations.
    for (int i = 0; i < GetLocationCount() && !IsAborted(); ++i) {
        CRecordingLocation loc = GetLocation(i);
        if (loc.m_nKind == LOCATION_FTP && !loc.m_strServer.empty() && !loc.m_strDirectory.empty()) {
            const std::string dir = loc.GetFtpFolder();
            CKDFtpStream* stream = ExtraFtpStream(loc);
            // An FTP location that cannot be connected is skipped without an error.
            if (stream == nullptr || !stream->Connect())
                continue;
            CStreamFolderLister lister(stream, "ftp", '/');
            std::vector<std::string> roots;
            for (const std::string& tree : RecordingTrees(recordingType))
                roots.push_back(dir == "/" ? dir + tree : dir + "/" + tree);
            if (recordingType == TN_RECORDING_ALL)
                roots.push_back(dir);
            for (const std::string& root : roots)
                if (!ScanRecordingFiles(lister, root, ch, *start, *end, currentStart(), files, AbortFlag(), bStartFile))
                    break;
            // The FTP stream is disconnected after each walk, but share streams are left
            // connected, as ExtraShareStream connected them for good.
            stream->Disconnect();
            continue;
        }
        if (loc.m_nKind == LOCATION_SHARE && !loc.m_strServer.empty() && !loc.m_strShareFolder.empty()) {
            CKDShareStream* stream = ExtraShareStream(loc);
            if (stream == nullptr)
                continue;
            CStreamFolderLister lister(stream, "share", '\\');
            std::vector<std::string> roots;
            for (const std::string& tree : RecordingTrees(recordingType))
                roots.push_back(loc.GetShareTreePath(tree.c_str()));
            if (recordingType == TN_RECORDING_ALL)
                roots.push_back(loc.GetShareTreePath(nullptr));
            for (const std::string& root : roots)
                if (!ScanRecordingFiles(lister, root, ch, *start, *end, currentStart(), files, AbortFlag(), bStartFile))
                    break;
            continue;
        }
        if (loc.m_nKind != LOCATION_LOCAL || loc.m_strDirectory.empty())
            continue;
        std::string dir = loc.m_strDirectory;
        // Trailing slashes are trimmed, so "/data//" gives roots "/data/record_nvr" and so on.
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        std::vector<std::string> roots;
        for (const std::string& tree : RecordingTrees(recordingType))
            roots.push_back(dir + "/" + tree);
        if (recordingType == TN_RECORDING_ALL)
            roots.push_back(dir);
        for (const std::string& root : roots)
            if (!ScanRecordingFiles(local, root, ch, *start, *end, currentStart(), files, AbortFlag(), bStartFile))
                break;
    }
    if (IsAborted()) {
        SetLastQueryError("cancelled");
        return false;
    }
    // A search of the locations alone succeeds whenever it was not cancelled.
    if (!bOwnFolders)
        return true;
    // The recorder's own folders were not all listed. With extra locations
    // the query stands on what they hold, as for a recorder not reached;
    // the no answer is noted, so that a search asks the recorder for its
    // locations only from then on instead of waiting for it again.
    if (noAnswer && GetLocationCount() > 0)
        NoteOwnFoldersUnanswered();
    if (noAnswer && GetLocationCount() == 0) {
        SetLastQueryError(kNoAnswer, true);
        return false;
    }
    // With extra locations, an unreached recorder still succeeds on what the locations hold.
    if (!reached && GetLocationCount() == 0) {
        SetLastQueryError("the recorder's recording folders could not be listed");
        return false;
    }
    return true;
}

bool CTavrin11::QueryPlaybackFiles(IPlaybackTarget* target, int ch, const SYSTEMTIME* start,
                                   const SYSTEMTIME* end, int recordingType)
{
    return QueryPlaybackFilesInto(target, ch, start, end, recordingType, true);
}

bool CTavrin11::QueryLocationPlaybackFiles(IPlaybackTarget* target, int ch, const SYSTEMTIME* start,
                                           const SYSTEMTIME* end, int recordingType)
{
    return QueryPlaybackFilesInto(target, ch, start, end, recordingType, false);
}

bool CTavrin11::QueryPlaybackFilesInto(IPlaybackTarget* target, int ch, const SYSTEMTIME* start,
                                       const SYSTEMTIME* end, int recordingType, bool bOwnFolders)
{
    if (target == nullptr)
        return false;
    std::vector<FoundFile> files;
    CKDFileList* list = target->GetFileList();
    // Without a file list, the start is 0, meaning no start is known yet.
    KDTime listStart = list != nullptr ? list->GetStartTime() : 0;
    bool ok = QueryPlaybackFilesByLocation(files, ch, start, end, recordingType, listStart, target->WantsStartFile(),
                                           bOwnFolders);
    // Files found are handed over even when the query failed, for example one cancelled partway.
    for (const FoundFile& f : files)
        target->AddRecordingFile(f);
    return ok;
}

bool CTavrin11::OnAddressChanged()
{
    // The shared client is stopped before its address goes.
    if (m_bSharedClientActive && m_pSharedClient != nullptr)
        m_pSharedClient->StopAll();
    // Drops the share and the recorder's FTP stream; the extra location streams are kept, since
    // they follow their own locations.
    DropShare();
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Clearing the cache makes the next status query fetch the page again from the new address.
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
    // The connection string is built only as a check and then discarded.
    if (!MakeRpcConnectionString(conn, ip.c_str(), port, user.c_str(), password.c_str()))
        return false;
    *url = "ftp://" + user + "@" + ip;
    return true;
}
