#pragma once

// The client's model of one recorder or video gateway: where it is, how to
// log in, what kind it is, whether the login was accepted, its name,
// firmware, model and clock, its channels with names and per-channel states,
// the user's rights, and the threads that act on it.
//
// One lock guards the object's data. It is taken by every accessor and is
// never held over network I/O: the query operations read what they need,
// talk to the device unlocked, then store the results.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/event.h"
#include "platform/core/systime.h"
#include "recording/kdmediasrc.h"
#include "servers/reclocation.h"
#include "servers/recwalk.h"

class CKDFileList;
class CKDFtpStream;

// A helper object a server kind may keep per owner window (see
// CVideoServer::CreateTypeHelper).
class CServerTypeHelper {
public:
    virtual ~CServerTypeHelper() = default;
    // Destroys the helper's window, when it has one.
    virtual void DestroyHelperWindow() {}
};

// Server kinds (registry value "Type").
enum : uint32_t {
    SERVER_KIND_UNKNOWN = 0,
    SERVER_KIND_GATEWAY = 3,
    SERVER_KIND_GATEWAY6 = 6,
    SERVER_KIND_RECORDER = 7,
};

// Authorization states; also the image index of a server's row.
enum : int {
    AUTHO_NOT_REACHED = 0,    // gateway: the connection failed
    AUTHO_ACCEPTED = 1,
    AUTHO_REFUSED = 2,        // reached, login not accepted
    AUTHO_UNKNOWN = 3,        // not identified or not reached (initial)
};

// Recording types of the queries.
enum : int {
    TN_RECORDING_ALL = 0,
    TN_RECORDING_REGULAR = 1,  // "record_nvr"
    TN_RECORDING_ALARM = 2,    // "record_nvr_alarm"
};

inline constexpr int SERVER_MAX_CHANNELS = 40;
inline constexpr size_t SERVER_TEXT_MAX = 255;

// Where the playback-file queries put what they find: the player's file
// list, and for gateways the player's FTP sources. The playback engine's
// player is adapted to this by its owner; tools and tests give their own.
class IPlaybackTarget {
public:
    virtual ~IPlaybackTarget() = default;
    virtual CKDFileList* GetFileList() = 0;
    // A source for the FTP server (the same one again for the same server).
    // NULL when it cannot be made.
    virtual CKDFtpStream* GetFtpSource(const char* host, const char* folder, const char* user,
                                       const char* password, int port, bool probeRest) = 0;
    virtual bool AddFtpFile(CKDFtpStream* source, const char* path) = 0;
    // A recorder file a folder walk found: the walk's access ("local",
    // "share", "http"), its path on that access, and its start. The default
    // adds local and share files to GetFileList(); HTTP files need the
    // owner's HTTP location and are passed over.
    virtual bool AddRecordingFile(const FoundFile& file);
    // Whether a recorder's walk adds the start file, the newest file that
    // begins before the range (a recording that runs into it). A target that
    // shows only what begins in the range says no, and so spares the walk
    // the listings of the folders before the range (the day before).
    virtual bool WantsStartFile() const { return true; }
};

// A verification report: the server's id and the probe result 0..3. It is
// called on the verification thread: it must post (never wait for the owner,
// never stop the server's threads itself).
using VerificationSink = std::function<void(int serverId, int state)>;

// The pollers' notifications, numbered as the owner windows expect them;
// wParam and lParam as documented in polling.cpp.
enum : unsigned {
    WM_SERVER_CONNECTION_STATE = 2024,
    WM_SERVER_NAME = 2025,
    WM_SERVER_CHANNEL_NAME = 2026,
    WM_SERVER_ACCESS_RIGHTS = 2027,
    WM_SERVER_CHANNEL_VIDEO_STATE = 2028,
    WM_SERVER_CHANNEL_RECORDING_STATE = 2029,
    WM_SERVER_CHANNEL_ALARM_STATE = 2030,
    WM_SERVER_CHANNEL_PTZ_INFO = 2031,
    WM_SERVER_EVENT_STATE = 2032,
    WM_SERVER_IO_STATE = 2033,
};
// Posts a notification to the owner (the owner's adapter turns it into a
// posted window message); it must not wait for the owner.
using NotifySink = std::function<void(unsigned msg, uintptr_t wParam, intptr_t lParam)>;

class CVideoServer {
public:
    CVideoServer();
    virtual ~CVideoServer();
    CVideoServer(const CVideoServer&) = delete;
    CVideoServer& operator=(const CVideoServer&) = delete;

    // --- virtual operations the program uses
    virtual void SetChannelCount(int count);
    virtual bool UpdateConnectionState(bool* changed);
    virtual bool QueryServerNameAndVersion(bool* changed);
    virtual bool QueryChannelName(int ch, bool* changed);
    virtual bool QueryChannelNames(bool* changed);
    virtual bool QueryAccessRights(bool* changed);
    virtual void ResetPlaybackFiles(int ch);
    virtual bool QueryPlaybackFiles(IPlaybackTarget* target, int ch, const SYSTEMTIME* start,
                                    const SYSTEMTIME* end, int recordingType);
    // The files of the server's extra recording locations alone, its own
    // folders passed over: the query of a server that does not answer.
    // TRUE when the locations were walked (also with no file); FALSE for a
    // kind that reads no extra locations (this base).
    virtual bool QueryLocationPlaybackFiles(IPlaybackTarget* target, int ch, const SYSTEMTIME* start,
                                            const SYSTEMTIME* end, int recordingType);
    // Adds a newly allocated SYSTEMTIME (date only) per day with recordings.
    virtual bool QueryRecordingDates(int ch, std::vector<SYSTEMTIME>* dates, const SYSTEMTIME* start,
                                     const SYSTEMTIME* end, int recordingType);
    virtual bool SetProbedType(uint32_t kind);
    virtual uint32_t GetProbedType() const;
    virtual bool CreateClients(void* parent, bool shared);
    virtual bool OnAddressChanged();
    virtual bool HasDeviceInterface() const { return false; }
    virtual int GetEventLogPageSize() const { return 0; }
    virtual bool IsChannelEnabled(int) const { return true; }
    virtual bool IsAlarmEvent(int) const { return false; }
    // Live state of the server; FALSE when this kind cannot tell.
    virtual bool QueryChannelPtzInfo(int ch, bool* changed);
    virtual bool QueryEventState(bool* changed);
    virtual bool QueryIoState(bool* changed);
    // Failure of the last query, in words (no password ever): for tools.
    std::string GetLastQueryError() const;
    // TRUE when the last query failed because the server did not answer it
    // (no connection, or no reply within the time-out): the dialogs then
    // say so by the server's name, and a search asks it no more.
    bool IsLastQueryUnanswered() const;
    // TRUE when the last playback-file query succeeded on the server's extra
    // recording locations alone because the server left its own folders
    // unanswered: a search then asks it for its locations only.
    bool WereOwnFoldersUnanswered() const;

    // --- live operations (liveops.cpp). Nothing in the program calls them;
    // the gateway answers them over RPC, the recorder partly over its CGI.
    virtual bool SnapshotChannel(int ch);
    virtual bool IsChannelRecording(int ch);
    virtual bool SetChannelRecording(int ch, bool on);
    // command: PtzCommand 0..21.
    virtual bool PtzControl(int ch, int command);
    virtual bool QueryChannelVideoState(int ch, bool* changed);
    virtual bool QueryVideoStates(bool* changed);
    virtual bool QueryChannelRecordingState(int ch, bool* changed);
    virtual bool QueryRecordingStates(bool* changed);
    virtual bool QueryChannelAlarmState(int ch, bool* changed);
    virtual bool QueryAlarmStates(bool* changed);
    virtual bool QueryPtzInfo(bool* changed);
    virtual bool QueryServerFlag(bool* changed);
    virtual bool GetIoPortState(int index, int* state, bool input);
    virtual bool SetIoPortState(int index, bool on, bool input);
    virtual bool TriggerOutput(int index, bool on);
    // Event log: category 0..7, pages of GetEventLogPageSize() entries.
    virtual bool QueryEventLogCount(int category);
    virtual int GetEventLogCount() const;
    virtual bool QueryEventLog(int category, int page);
    virtual void FreeEventLog();
    virtual int GetEventLogSize() const;
    virtual bool GetEventLogText(int index, std::string* text) const;
    virtual bool GetEventLogTime(int index, SYSTEMTIME* st) const;
    virtual bool GetEventLogTimeText(int index, std::string* text) const;
    virtual bool GetEventLogEndTime(int index, SYSTEMTIME* st) const;
    virtual bool GetEventLogEndTimeText(int index, std::string* text) const;
    virtual bool GetEventLogChannels(int index, uint32_t* mask) const;
    virtual void SetPtzSpeed(int speed);
    int GetPtzSpeed() const;
    virtual bool HasExtendedPtz(int ch) const;
    // A live source of the channel (the recorder's stream); NULL for kinds
    // without one or a channel the server lacks. The caller owns it.
    virtual std::unique_ptr<CKDMediaSrc> CreateLiveSource(int ch);

    // --- device-client operations (devclientops.cpp). Windows are passed as
    // void* (a QWidget* on the program's side; servers/ never looks inside).
    virtual bool HasPlaybackFiles(int ch);
    virtual bool PlayChannelRange(int ch, const SYSTEMTIME* start, const SYSTEMTIME* end);
    virtual bool IsPlaybackFileLoaded(int ch, const char* path);
    // names: folder, NUL, name, NUL, name, ... over length bytes.
    virtual bool AddPlaybackFiles(int ch, const char* names, int length);
    virtual bool PlayChannel(int ch);
    virtual bool PauseChannel(int ch);
    virtual bool StopChannel(int ch);
    virtual bool StepChannel(int ch);
    virtual bool IsChannelPlaying(int ch);
    virtual bool SetChannelSpeed(int ch, double speed);
    virtual bool SaveChannelVideo(int ch, const char* path);
    virtual bool DestroyClients();
    virtual bool ShowChannelIn(int ch, void* window);
    virtual bool ShowChannelInWindow(int ch, void* window);
    virtual bool ArrangeChannels(bool flag);
    virtual bool ArrangeChannelsEx(bool flag, int a, int b, int c);
    virtual bool SetChannelParent(int ch, void* window);
    virtual bool SetChannelParentWindow(int ch, void* window);
    virtual int GetViewOption() const;
    virtual bool SetViewOption(int value);
    virtual bool CanShowChannelView(int ch, int how);
    virtual bool CanEnableChannelView(int ch, bool on);
    virtual bool CanPlaceChannelView(int ch, int x, int y);
    virtual bool GetDeviceOption() const;
    virtual int GetClientState();
    virtual void SetClientState(int value);
    virtual bool HasDeviceInterfaceEx() const;
    virtual int ReapplyChannelWindows(CVideoServer* server, int how);
    virtual int GetChannelClientState(int index);
    virtual void SetChannelClientState(int index, int value);
    virtual int GetLeadingClientSource();
    virtual bool AreAllChannelsStopped();
    virtual bool PlayChannelRangeEx(int ch, const SYSTEMTIME* start, const SYSTEMTIME* end, int flag);
    virtual int ExtendedQuery(int a, int b, int c, int d, int e, int f);
    virtual int ExtendedState();
    virtual int ExtendedCommand(int a, int b);
    virtual int SetActiveChannel(int ch);
    // The display window recorded for a channel (NULL when none).
    void* GetChannelWindow(int ch) const;

    // --- kind and id
    bool SetServerType(uint32_t kind);
    uint32_t GetServerType() const;
    void SetServerId(int id);
    int GetServerId() const;

    // --- address and login
    void SetAddress(const char* host, const char* ip, int port, const char* user, const char* password);
    void GetAddress(std::string* host, std::string* ip, int* port, std::string* user, std::string* password) const;
    void SetHostName(const char* name);
    std::string GetHostName() const;
    void SetIPAddress(const char* ip);
    std::string GetIPAddress() const;
    void SetPort(int port);
    int GetPort() const;
    void SetUserName(const char* user);
    std::string GetUserName() const;
    void SetPassword(const char* password);
    std::string GetPassword() const;
    void SetDefaultUserName(const char* user);
    std::string GetDefaultUserName() const;

    // --- MAC
    void SetMACAddress(const char* text);
    void SetMACAddressBytes(const uint8_t bytes[6]);
    std::string GetMACAddressText() const;
    bool HasMACAddress() const;
    uint8_t GetMACAddressByte(int pos) const;
    void SetMACAddressByte(int pos, uint8_t value);

    // --- state, firmware, model
    void SetAuthoState(int state);
    int GetAuthoState() const;
    void SetFirmwareVersion(const char* text);
    std::string GetFirmwareVersion() const;
    void SetModelName(const char* text);
    std::string GetModelName() const;
    void SetServerTime(const SYSTEMTIME* st);
    void GetServerTime(SYSTEMTIME* st) const;

    // --- channels
    int GetChannelCount() const;
    std::string GetChannelName(int ch) const;
    bool SetChannelName(int ch, const char* name);
    void SetInputCount(int n);
    int GetInputCount() const;
    void SetOutputCount(int n);
    int GetOutputCount() const;
    bool GetLiveRight(int ch) const;
    void SetLiveRight(int ch, bool on);
    bool GetPlaybackRight(int ch) const;
    void SetPlaybackRight(int ch, bool on);
    bool GetAlarmState(int ch) const;
    void SetAlarmState(int ch, bool on);
    bool GetRecordingState(int ch) const;
    void SetRecordingState(int ch, bool on);
    uint32_t GetVideoState(int ch) const;
    void SetVideoState(int ch, uint32_t value);
    // TRUE when a display window is recorded for the channel.
    bool IsChannelAttached(int ch) const;
    bool GetServerFlag() const;
    bool GetPtzRight() const;
    void SetPtzRight(bool on);
    bool GetIoRight() const;
    void SetIoRight(bool on);
    uint32_t GetPtzCaps(int ch) const;
    uint32_t GetPtzValue(int ch) const;
    void SetPtzInfo(int ch, uint32_t caps, uint32_t value);
    // Clears the channel's PTZ capability bits and PTZ value.
    void ResetChannelPtzState(int ch);
    // Channels whose PTZ information the PTZ poller keeps current.
    bool GetPtzWatch(int ch) const;
    void SetPtzWatch(int ch, bool on);
    uint32_t GetEventBits() const;
    void SetEventBits(uint32_t bits);
    uint32_t GetIoBits() const;
    void SetIoBits(uint32_t bits);
    // Set while a latched event holds an alarm event; the owner clears
    // the latch once the user has seen it.
    bool IsAlarmActive() const;
    void ClearEventLatch();
    // The sound slot playing for an alarm input 0..15 (0: none); other
    // inputs read 0 and are ignored when written.
    int GetAlarmSoundSlot(int input) const;
    void SetAlarmSoundSlot(int input, int slot);

    // --- copying and recording locations
    bool CopySettingsTo(CVideoServer* other) const;
    // Takes ownership.
    void AddLocation(std::unique_ptr<CRecordingLocation> location);
    int GetLocationCount() const;
    // A copy of a location (the list may change on another thread).
    CRecordingLocation GetLocation(int i) const;
    void RemoveAllLocations();

    // --- verification (see verify.cpp)
    // Starts the verification thread: reports go to sink with the server's
    // id. rearm TRUE keeps the thread probing after each report (the list
    // dialog); FALSE reports once.
    bool StartVerification(VerificationSink sink, bool rearm = true);
    // Asks a re-arming thread to probe again (after a report other than 1).
    void RearmVerification();
    // Ends every thread of the object; the abort flag stays raised.
    void StopThreads();

    // --- per-kind helpers. The starters of the verification make them for
    // their window before the first probe; no kind has a helper of its own
    // yet, so the table stays empty. owner: the dialog's window (void*, as
    // the device-client seam passes windows).
    // FALSE without an owner; kind 0 asks for every kind 1..7 and is TRUE;
    // any other kind is FALSE (it has no helper).
    bool CreateTypeHelper(void* owner, uint32_t kind);
    // Destroys every helper (its window first) and empties the table.
    void DestroyTypeHelpers();
    // The helper of a kind (the server's own kind for a value above 7).
    CServerTypeHelper* GetTypeHelper(uint32_t kind) const;

    // --- pollers (see polling.cpp). Nothing in the program starts them.
    bool StartPolling(NotifySink sink, bool status, bool names, bool channelStates, bool ptz, bool events);
    bool SuspendPolling(bool suspend);
    bool SuspendEventPolling(bool suspend);
    // The program-wide alarm-input sound: play(input 0..15, server name)
    // returns a slot (0 on failure), stop(slot) ends it. Unset, the event
    // poller plays nothing (servers/alarm provides PlayAlarmSound and
    // StopAlarmSound for these).
    static void SetAlarmSoundHooks(std::function<int(int, const char*)> play, std::function<void(int)> stop);
    void WakePolling(bool status, bool names, bool channelStates, bool ptz, bool events);
    // 0 when there is no owner, else 1 (posted).
    int NotifyOwner(unsigned msg, uintptr_t wParam, intptr_t lParam);
    uint32_t m_dwStatusPeriod = 10000;
    uint32_t m_dwNamePeriod = 5000;
    uint32_t m_dwChannelStatePeriod = 5000;
    uint32_t m_dwPtzPeriod = 5000;
    uint32_t m_dwEventPeriod = 5000;

    // --- notifications
    virtual void OnConnectionStateChanged();
    virtual void OnServerNameChanged();
    virtual void OnChannelNameChanged(int ch);
    virtual void OnAccessRightsChanged();
    virtual void OnChannelVideoStateChanged(int ch);
    virtual void OnChannelRecordingStateChanged(int ch);
    virtual void OnChannelAlarmStateChanged(int ch);
    virtual void OnChannelPtzInfoChanged(int ch);
    virtual void OnEventStateChanged(bool newEvents);
    virtual void OnIoStateChanged();

    // The abort flag every wait of this server's requests watches.
    int* AbortFlag() { return &m_bAbort; }
    void ClearAbort();
    void Abort();
    bool IsAborted() const;

    // Comparison for sorting by a column (low word: 0 host name, 1 IP
    // address, 2 firmware; high word non-zero: ascending).
    static int Compare(const CVideoServer* a, const CVideoServer* b, uint32_t order);

protected:
    // bNoAnswer: the failure is that the server did not answer.
    // It also clears the note of NoteOwnFoldersUnanswered.
    void SetLastQueryError(const std::string& text, bool bNoAnswer = false) const;
    void NoteOwnFoldersUnanswered() const;
    void VerificationThread(bool rearm);
    enum PollerKind { POLL_STATUS, POLL_NAMES, POLL_CHANNELS, POLL_PTZ, POLL_EVENTS, POLL_COUNT };
    void PollChannelStates(bool woken);
    // Clears a set per-channel flag (recording, alarm); TRUE when it was set.
    bool ClearChannelFlag(std::vector<uint8_t>& flags, int ch);
    void PollPtz(bool woken);
    void PollEvents(bool woken);
    void StopAlarmSounds();
    void PollerThread(int kind);
    void StopPollers();

    mutable std::recursive_mutex m_lock;

    uint32_t m_nServerType = 0;
    int m_nServerId = 0xFFFF;
    std::string m_szHostName;
    std::string m_szIPAddress;
    int m_nPort = 80;
    std::string m_szUserName;
    std::string m_szPassword;
    std::string m_szDefaultUserName = "administrator";
    uint8_t m_abyMACAddress[6] = {0, 0, 0, 0, 0, 0};
    int m_nAuthoState = AUTHO_UNKNOWN;
    std::string m_szFirmwareVersion;
    std::string m_szModelName;
    SYSTEMTIME m_stServerTime = {};
    int m_nChannelCount = 0;
    std::vector<std::string> m_astrChannelNames;
    int m_nInputCount = 0;
    int m_nOutputCount = 0;
    std::vector<uint32_t> m_auVideoState;
    std::vector<uint8_t> m_abyLiveRight;
    std::vector<uint8_t> m_abyPlaybackRight;
    bool m_bPtzRight = false;
    bool m_bIoRight = false;
    std::vector<uint8_t> m_abyAlarmState;
    std::vector<uint8_t> m_abyRecordingState;
    std::vector<uint32_t> m_auPtzCaps;
    std::vector<uint32_t> m_auPtzValue;
    std::vector<uint8_t> m_abyPtzWatch;
    bool m_bNotSaved = false;
    std::vector<std::unique_ptr<CRecordingLocation>> m_apLocations;

    // Threads.
    alignas(std::atomic_ref<int>::required_alignment) int m_bAbort = 0;
    std::thread m_verifyThread;
    std::unique_ptr<Event> m_hStopEvent;
    std::unique_ptr<Event> m_hRunEvent;
    VerificationSink m_sink;
    // Pollers.
    std::unique_ptr<Event> m_hPollStopEvent;  // manual reset
    std::unique_ptr<Event> m_hPollRunEvent;   // manual reset
    std::unique_ptr<Event> m_hOnlineEvent;    // manual reset, set while accepted
    std::unique_ptr<Event> m_hWake[POLL_COUNT];
    std::thread m_pollThreads[POLL_COUNT];
    NotifySink m_notify;
    uint32_t m_dwEventBits = 0;
    uint32_t m_dwIoBits = 0;
    std::unique_ptr<Event> m_hEventRunEvent;  // manual reset, the event poller's own
    // PTZ commands: the idle event (manual reset) is set while none runs; it
    // lives as long as the object, so StopThreads can always wait for it.
    // StopThreads raises m_bPtzAbort, waits, and lowers it again.
    bool BeginPtzCommand();
    void EndPtzCommand();
    int* PtzAbortFlag() { return &m_bPtzAbort; }
    std::unique_ptr<Event> m_hPtzIdleEvent;
    std::mutex m_ptzCountLock;
    int m_nPtzRunning = 0;
    alignas(std::atomic_ref<int>::required_alignment) int m_bPtzAbort = 0;
    int m_nPtzSpeed = 2;
    int m_nViewOption = 0;
    uint32_t m_bServerFlag = 0;
    std::vector<uint8_t> m_abyViewChanged;
    std::vector<void*> m_adwChannelWnd;
    int m_nEventLogCount = 0;
    bool m_bAlarmActive = false;
    bool m_bEventLatch = false;
    int m_anAlarmSoundSlot[16] = {};  // sound slot per alarm input (0: silent)
    std::unique_ptr<CServerTypeHelper> m_apTypeHelper[8];
    mutable std::string m_strLastError;
    mutable bool m_bLastQueryUnanswered = false;
    mutable bool m_bOwnFoldersUnanswered = false;
};

// Kind 0: a server whose kind is not known yet; carries the probed kind.
class CGenericVideoServer : public CVideoServer {
public:
    CGenericVideoServer() = default;
    ~CGenericVideoServer() override;
    bool SetProbedType(uint32_t kind) override;
    uint32_t GetProbedType() const override;

private:
    std::atomic<uint32_t> m_nProbedType{0};
};

// Runs a per-channel query for every channel: TRUE only when every call
// succeeded; changed when any call reported a change. A cancel ends it.
template <typename Query>
bool ForEveryChannel(CVideoServer* server, bool* changed, Query query)
{
    bool ok = true, any = false;
    for (int ch = 0; ch < server->GetChannelCount(); ++ch) {
        bool c = false;
        ok = query(ch, &c) && ok;
        any = any || c;
        if (server->IsAborted())
            return false;
    }
    if (changed != nullptr)
        *changed = any;
    return ok;
}

// The probes: 0..3 as the authorization state.
// The gateway's probe ends at its first call left unanswered (0, with
// *pNoAnswer set when asked for): a gateway that stopped answering, also
// after accepting the login, costs one time-out and is never told as a
// refused login.
int ProbeCorvane(CVideoServer* server, bool* pNoAnswer = nullptr);
// The recorder's probe ends at its first request left unanswered (3, with
// *pNoAnswer set when asked for): a recorder that stopped answering costs
// one time-out, and is never told as a refused login.
int ProbeTavrin(CVideoServer* server, bool* pNoAnswer = nullptr);
// One verification pass over a server of any kind (the thread runs it).
int VerifyServerOnce(CVideoServer* server);

// The registered command of the server dialogs: -1 for a command other than
// 0; 3 for a server, 2 without one.
int HandleVerificationCommand(const CVideoServer* server, intptr_t reserved, int command);

// The first server whose IP address text equals address, NULL when none.
CVideoServer* FindServerByIP(const std::vector<CVideoServer*>& servers, const std::string& address);

// How a server is named to the user, by the search dialog and by a view
// whose file the server left unanswered: "host [ip]", or the one of the two
// that is there ("" for none).
std::string ServerLabel(const CVideoServer* pServer);
// Several, joined by ", ".
std::string ServerLabels(const std::vector<CVideoServer*>& servers);
