// The live operations of the server objects: PTZ, alarm inputs and outputs,
// the server flag, video states and the event log. Nothing in the program
// calls them; the gateway answers them over its procedures, the recorder
// answers PTZ over ptz.cgi and the rest with "not offered".

#include <cstdio>

#include "platform/core/abortflag.h"
#include "recording/kdlivesrc.h"
#include "recording/tavrincgi.h"
#include "servers/corvane30.h"
#include "servers/tavrin11.h"

// ---------------------------------------------------------------------------
// The base: nothing is offered.

bool CVideoServer::SnapshotChannel(int) { return false; }
bool CVideoServer::IsChannelRecording(int) { return false; }
bool CVideoServer::SetChannelRecording(int, bool) { return false; }
bool CVideoServer::PtzControl(int, int) { return false; }
bool CVideoServer::QueryChannelVideoState(int, bool*) { return false; }
bool CVideoServer::QueryVideoStates(bool*) { return false; }
bool CVideoServer::QueryChannelRecordingState(int, bool*) { return false; }
bool CVideoServer::QueryRecordingStates(bool*) { return false; }
bool CVideoServer::QueryChannelAlarmState(int, bool*) { return false; }
bool CVideoServer::QueryAlarmStates(bool*) { return false; }
bool CVideoServer::QueryPtzInfo(bool*) { return false; }
bool CVideoServer::QueryServerFlag(bool*) { return false; }
bool CVideoServer::GetIoPortState(int, int*, bool) { return false; }
bool CVideoServer::SetIoPortState(int, bool, bool) { return false; }
bool CVideoServer::TriggerOutput(int, bool) { return false; }
bool CVideoServer::QueryEventLogCount(int) { return false; }
int CVideoServer::GetEventLogCount() const { return 0; }
bool CVideoServer::QueryEventLog(int, int) { return false; }
void CVideoServer::FreeEventLog() {}
int CVideoServer::GetEventLogSize() const { return 0; }
bool CVideoServer::GetEventLogText(int, std::string*) const { return false; }
bool CVideoServer::GetEventLogTime(int, SYSTEMTIME*) const { return false; }
bool CVideoServer::GetEventLogTimeText(int, std::string*) const { return false; }
bool CVideoServer::GetEventLogEndTime(int, SYSTEMTIME*) const { return false; }
bool CVideoServer::GetEventLogEndTimeText(int, std::string*) const { return false; }
bool CVideoServer::GetEventLogChannels(int, uint32_t*) const { return false; }
bool CVideoServer::HasExtendedPtz(int) const { return false; }
// The base has no live source, so a shared-client apply on such a server would pass null.
std::unique_ptr<CKDMediaSrc> CVideoServer::CreateLiveSource(int) { return nullptr; }

// PtzControl reads the speed once before sending steps, so a change applies from the next command.
void CVideoServer::SetPtzSpeed(int speed)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_nPtzSpeed = speed;
}

int CVideoServer::GetPtzSpeed() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_nPtzSpeed;
}

// Running commands are counted under their own mutex. The idle event is reset when the count
// leaves 0 and set when it returns to 0, so it is set only while none runs. Overlapping commands
// go 0→1 (reset), 1→2, 2→1, 1→0 (set). Each Begin needs one End.
bool CVideoServer::BeginPtzCommand()
{
    std::lock_guard<std::mutex> g(m_ptzCountLock);
    if (m_nPtzRunning++ == 0)
        m_hPtzIdleEvent->Reset();
    return true;
}

void CVideoServer::EndPtzCommand()
{
    std::lock_guard<std::mutex> g(m_ptzCountLock);
    if (--m_nPtzRunning == 0)
        m_hPtzIdleEvent->Set();
}

namespace {

// Event-log category codes of categories 0..7.
int EventLogCategoryCode(int category)
{
    // Callers check 0..7 first; anything else would give 0.
    static const int kCodes[8] = {-1, 1, 3, 2, 6, 7, 8, 9};
    return category >= 0 && category < 8 ? kCodes[category] : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The gateway.

namespace {

// The procedures of one PTZ command in either protocol: number and whether
// the speed (and for the diagonal moves the direction) go with the channel.
struct PtzStep {
    int procedure;
    // -2 is also used: it sends the preset number, command minus 11, in place of the speed.
    int extra;  // -1 channel only; 0 channel, speed; >0 channel, speed, extra
};

// Commands 12..21 are one identical step in both protocols: 12 sends preset 1 and 21 sends preset
// 10. The first protocol builds diagonals 4..7 from two steps, while the second uses one procedure
// with a direction. Other commands give no steps, which PtzControl reports as failure.
std::vector<PtzStep> PtzSteps(int command, bool second)
{
    if (command >= 12 && command <= 21)
        return {{169, -2}};  // channel, preset 1..10
    if (!second) {
        switch (command) {
        case 0: return {{89, 0}};
        case 1: return {{90, 0}};
        case 2: return {{83, 0}};
        case 3: return {{82, 0}};
        case 4: return {{89, 0}, {83, 0}};
        case 5: return {{89, 0}, {82, 0}};
        case 6: return {{90, 0}, {83, 0}};
        case 7: return {{90, 0}, {82, 0}};
        case 8: return {{78, -1}};
        case 9: return {{79, -1}};
        case 10: return {{171, -1}};
        case 11: return {{172, -1}};
        default: return {};
        }
    }
    switch (command) {
    case 0: return {{312, 0}};
    case 1: return {{313, 0}};
    case 2: return {{311, 0}};
    case 3: return {{310, 0}};
    case 4: return {{324, 2}};
    case 5: return {{324, 1}};
    case 6: return {{324, 3}};
    case 7: return {{324, 4}};
    case 8: return {{314, 0}};
    case 9: return {{315, 0}};
    case 10: return {{171, -1}};
    case 11: return {{172, -1}};
    default: return {};
    }
}

}  // namespace

// The channel is checked, a connection made and the command counted before anything is sent. If
// the opening call with the channel fails, no steps and no closing call follow, and the count is
// still ended.
bool CCorvane30::PtzControl(int ch, int command)
{
    if (ch < 0 || ch >= GetChannelCount())
        return false;
    char conn[RPC_CONNECTION_MAX + 1];
    if (!MakeConnection(conn))
        return false;
    BeginPtzCommand();
    const int speed = GetPtzSpeed();
    const bool second = HasExtendedPtz(ch);
    bool ok = false;
    if (RpcCallIntProcedure(conn, 70, {ch}, nullptr, PtzAbortFlag()) == 0) {
        const std::vector<PtzStep> steps = PtzSteps(command, second);
        // ok starts true only when there are steps. Once a step fails, the || skips the call, so
        // the remaining steps are not sent.
        ok = !steps.empty();
        for (const PtzStep& step : steps) {
            // For channel 2 at speed 5: second-protocol command 4 sends 2, 5, 2; first-protocol
            // command 8 sends 2; command 15 sends 2, 4.
            std::vector<int> args{ch};
            if (step.extra == -2)
                args.push_back(command - 11);
            else if (step.extra >= 0)
                args.push_back(speed);
            if (step.extra > 0)
                args.push_back(step.extra);
            if (!ok || RpcCallIntProcedure(conn, step.procedure, args, nullptr, PtzAbortFlag()) != 0)
                ok = false;
        }
        // The end is always sent after an accepted begin, even when the
        // command was cancelled: it has an abort flag of its own.
        int endAbort = 0;
        // A failed closing call fails the command even when every step went through.
        if (RpcCallIntProcedure(conn, 69, {}, nullptr, &endAbort) != 0)
            ok = false;
    }
    EndPtzCommand();
    return ok;
}

// The second protocol needs a stored record of at least five numbers, the first zero and the
// second and fifth nonzero. A missing or shorter record means the first protocol.
bool CCorvane30::HasExtendedPtz(int ch) const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (ch < 0 || ch >= m_nChannelCount || size_t(ch) >= m_aPtzRecords.size())
        return false;
    const std::vector<int64_t>& r = m_aPtzRecords[size_t(ch)];
    return r.size() >= 5 && r[0] == 0 && r[1] != 0 && r[4] != 0;
}

bool CCorvane30::QueryPtzInfo(bool* changed)
{
    return ForEveryChannel(this, changed, [this](int ch, bool* c) { return QueryChannelPtzInfo(ch, c); });
}

// changed is written only on success, comparing the stored state with the new one, and the new
// state is stored either way. A state array shorter than the channel count answers false without
// storing.
bool CCorvane30::QueryChannelVideoState(int ch, bool* changed)
{
    if (ch < 0 || ch >= GetChannelCount())
        return false;
    int answer = 0;
    if (!CallIntQuery(31, {ch}, &answer, "the gateway did not answer the video state request"))
        return false;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (size_t(ch) >= m_auVideoState.size())
        return false;
    if (changed != nullptr)
        *changed = m_auVideoState[size_t(ch)] != uint32_t(answer);
    m_auVideoState[size_t(ch)] = uint32_t(answer);
    return true;
}

bool CCorvane30::QueryVideoStates(bool* changed)
{
    return ForEveryChannel(this, changed, [this](int ch, bool* c) { return QueryChannelVideoState(ch, c); });
}

bool CCorvane30::QueryRecordingStates(bool* changed)
{
    return ForEveryChannel(this, changed, [this](int ch, bool* c) { return QueryChannelRecordingState(ch, c); });
}

bool CCorvane30::QueryAlarmStates(bool* changed)
{
    return ForEveryChannel(this, changed, [this](int ch, bool* c) { return QueryChannelAlarmState(ch, c); });
}

bool CCorvane30::QueryServerFlag(bool* changed)
{
    int answer = 0;
    if (!CallIntQuery(155, {}, &answer, "the gateway did not answer the server flag request"))
        return false;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Any nonzero answer counts as 1, so an answer of 7 after a stored 1 is not reported as
    // changed.
    const uint32_t flag = answer != 0 ? 1 : 0;
    if (changed != nullptr)
        *changed = flag != m_bServerFlag;
    m_bServerFlag = flag;
    return true;
}

// Reads the 0 or 1 that QueryServerFlag stores.
bool CVideoServer::GetServerFlag() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_bServerFlag != 0;
}

// Both the bound and the procedure depend on input. state is written only after the call succeeds.
bool CCorvane30::GetIoPortState(int index, int* state, bool input)
{
    if (state == nullptr || index < 0 || index >= (input ? GetInputCount() : GetOutputCount()))
        return false;
    char conn[RPC_CONNECTION_MAX + 1];
    if (!MakeConnection(conn))
        return false;
    int answer = 0;
    if (RpcCallIntProcedure(conn, input ? 35 : 153, {index}, &answer, AbortFlag()) != 0)
        return false;
    // An input reads 1 when it is at rest; an output 1 when it is on.
    *state = input ? (answer != 1) : (answer == 1);
    return true;
}

bool CCorvane30::SetIoPortState(int index, bool on, bool input)
{
    if (index < 0 || index >= (input ? GetInputCount() : GetOutputCount()))
        return false;
    char conn[RPC_CONNECTION_MAX + 1];
    if (!MakeConnection(conn))
        return false;
    // Inputs are written inverted as they are read: on sends 0 and off sends 1. Outputs send 1 for
    // on.
    const int value = input ? (on ? 0 : 1) : (on ? 1 : 0);
    return RpcCallIntProcedure(conn, input ? 34 : 154, {index, value}, nullptr, AbortFlag()) == 0;
}

bool CCorvane30::TriggerOutput(int index, bool on)
{
    if (index < 0 || index >= GetOutputCount())
        return false;
    char conn[RPC_CONNECTION_MAX + 1];
    if (!MakeConnection(conn))
        return false;
    return RpcCallIntProcedure(conn, 56, {index, on ? 1 : 0}, nullptr, AbortFlag()) == 0;
}

// The count is cleared first, so a failed query leaves 0 rather than the previous count. A
// negative answer is stored as 0.
bool CCorvane30::QueryEventLogCount(int category)
{
    if (category < 0 || category > 7)
        return false;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        m_nEventLogCount = 0;
    }
    int count = 0;
    if (!CallIntQuery(64, {EventLogCategoryCode(category), 1}, &count,
                      "the gateway did not answer the event-log count request"))
        return false;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_nEventLogCount = count < 0 ? 0 : count;
    return true;
}

int CCorvane30::GetEventLogCount() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_nEventLogCount;
}

// The old page is freed first, even when arguments are rejected or the call fails, so
// GetEventLogSize then answers 0. page counts from 0 here and is sent from 1.
bool CCorvane30::QueryEventLog(int category, int page)
{
    FreeEventLog();
    if (category < 0 || category > 7 || page < 0)
        return false;
    char conn[RPC_CONNECTION_MAX + 1];
    if (!MakeConnection(conn))
        return false;
    std::unique_ptr<RpcEventLogPage> reply;
    if (RpcGetEventLogPage(conn, EventLogCategoryCode(category), page + 1, reply, AbortFlag()) != 0) {
        SetLastQueryError("the gateway did not answer the event-log page request");
        return false;
    }
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_pEventLogPage = std::move(reply);
    return true;
}

void CCorvane30::FreeEventLog()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_pEventLogPage.reset();
}

int CCorvane30::GetEventLogSize() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_pEventLogPage ? int(m_pEventLogPage->entries.size()) : 0;
}

// Takes no lock itself. Each caller holds m_lock, so the page cannot be replaced while the
// returned pointer is used.
const RpcEventLogEntry* CCorvane30::EventLogEntry(int index) const
{
    if (!m_pEventLogPage || index < 0 || size_t(index) >= m_pEventLogPage->entries.size())
        return nullptr;
    return &m_pEventLogPage->entries[size_t(index)];
}

// Any existing entry answers true with empty text; an index outside the page answers false.
bool CCorvane30::GetEventLogText(int index, std::string* text) const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (text == nullptr || EventLogEntry(index) == nullptr)
        return false;
    text->clear();  // the entries carry no text
    return true;
}

bool CCorvane30::EventLogTimeOf(int index, bool end, SYSTEMTIME* st) const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    const RpcEventLogEntry* e = EventLogEntry(index);
    if (st == nullptr || e == nullptr)
        return false;
    RpcTimeToSystemTime(end ? &e->end : &e->start, st);
    return true;
}

bool CCorvane30::GetEventLogTime(int index, SYSTEMTIME* st) const { return EventLogTimeOf(index, false, st); }
bool CCorvane30::GetEventLogEndTime(int index, SYSTEMTIME* st) const { return EventLogTimeOf(index, true, st); }

namespace {

// "YYYY/MM/DD hh:mm:ss"; an unset time (year 1970) reads as unset.
std::string EventLogTimeText(const SYSTEMTIME& st, const char* unset)
{
    // Only the year is tested. An unset start reads "--" and an unset end reads as an empty
    // string.
    if (st.wYear == 1970)
        return unset;
    char buf[64];
    snprintf(buf, sizeof(buf), "%04u/%02u/%02u %02u:%02u:%02u", unsigned(st.wYear), unsigned(st.wMonth),
             unsigned(st.wDay), unsigned(st.wHour), unsigned(st.wMinute), unsigned(st.wSecond));
    return buf;
}

}  // namespace

bool CCorvane30::GetEventLogTimeText(int index, std::string* text) const
{
    SYSTEMTIME st{};
    if (text == nullptr || !EventLogTimeOf(index, false, &st))
        return false;
    *text = EventLogTimeText(st, "--");
    return true;
}

bool CCorvane30::GetEventLogEndTimeText(int index, std::string* text) const
{
    SYSTEMTIME st{};
    if (text == nullptr || !EventLogTimeOf(index, true, &st))
        return false;
    *text = EventLogTimeText(st, "");
    return true;
}

// Bit i is set for each nonzero value among the entry's first four channel values, so 1, 0, 3, 0
// give mask 5.
bool CCorvane30::GetEventLogChannels(int index, uint32_t* mask) const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    const RpcEventLogEntry* e = EventLogEntry(index);
    if (mask == nullptr || e == nullptr)
        return false;
    uint32_t m = 0;
    for (int i = 0; i < 4; ++i)
        if (e->channels[i] != 0)
            m |= 1u << i;
    *mask = m;
    return true;
}

// ---------------------------------------------------------------------------
// The recorder: PTZ over ptz.cgi; the rest is not offered.

bool CTavrin11::PtzControl(int ch, int command)
{
    // Commands 0..11 go to ptz.cgi as they are. 12..21 go as a preset index from 0, so 12 is
    // preset 0 here while the gateway sends 1.
    if (ch < 0 || ch >= GetChannelCount() || command < 0 || command > 21)
        return false;
    std::string ip, user, password;
    int port = 0;
    GetAddress(nullptr, &ip, &port, &user, &password);
    BeginPtzCommand();
    bool ok;
    if (command <= 11)
        ok = CTavrinCgi::SendPtzCommand(ip.c_str(), port, user.c_str(), password.c_str(), ch, command,
                                        PtzAbortFlag());
    else
        ok = CTavrinCgi::PtzGotoPreset(ip.c_str(), port, user.c_str(), password.c_str(), ch, command - 12,
                                       PtzAbortFlag());
    EndPtzCommand();
    return ok;
}

bool CTavrin11::QueryChannelPtzInfo(int ch, bool* changed)
{
    if (ch < 0 || ch >= GetChannelCount())
        return false;
    std::string ip, user, password;
    int port = 0;
    GetAddress(nullptr, &ip, &port, &user, &password);
    int caps = 0;
    if (!CTavrinCgi::GetPtzCapabilities(ip.c_str(), port, user.c_str(), password.c_str(), ch, &caps,
                                        AbortFlag())) {
        SetLastQueryError("the recorder did not answer ptz.cgi");
        return false;
    }
    const uint32_t bits = uint32_t(caps) & (1 | 2 | 4 | 8 | 16);
    uint32_t value = 0;
    // Only the low five bits are kept, so 0x3F becomes 0x1F. Bit 16 fetches the extra value
    // through CTavrin11's own GetPtzValueOf; without it the value is 0. changed compares both with
    // what is stored.
    if ((bits & 16) != 0) {
        int v = 0;
        // Without the value the channel's PTZ information stays as it was.
        if (!CTavrin11::GetPtzValueOf(ch, &v))
            return false;
        value = uint32_t(v);
    }
    if (changed != nullptr)
        *changed = bits != GetPtzCaps(ch) || value != GetPtzValue(ch);
    SetPtzInfo(ch, bits, value);
    return true;
}

// value is written by the CGI call. On failure the error text is set and false is answered.
bool CTavrin11::GetPtzValueOf(int ch, int* value)
{
    std::string ip, user, password;
    int port = 0;
    GetAddress(nullptr, &ip, &port, &user, &password);
    if (!CTavrinCgi::GetPtzCommand15Value(ip.c_str(), port, user.c_str(), password.c_str(), ch, value,
                                          AbortFlag())) {
        SetLastQueryError("the recorder did not answer ptz.cgi");
        return false;
    }
    return true;
}

bool CTavrin11::QueryPtzInfo(bool* changed)
{
    return ForEveryChannel(this, changed, [this](int ch, bool* c) { return QueryChannelPtzInfo(ch, c); });
}

// Out-of-range channels give null. The source uses the current address and login. The caller owns
// it, and ApplyChannelWindows passes it to OpenChannel.
std::unique_ptr<CKDMediaSrc> CTavrin11::CreateLiveSource(int ch)
{
    if (ch < 0 || ch >= GetChannelCount())
        return nullptr;
    std::string ip, user, password;
    int port = 0;
    GetAddress(nullptr, &ip, &port, &user, &password);
    return std::make_unique<CKDMediaSrcTavrinLive>(ip.c_str(), port, user.c_str(), password.c_str(), ch);
}
