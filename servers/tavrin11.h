#pragma once

// The network video recorders (kind 7): name, version, channel names,
// states and rights through the recorder's CGI pages; recording dates and
// files by walking its recording folders (recwalk.h).

#include <atomic>
#include <memory>
#include <thread>

#include "platform/core/tick.h"
#include "servers/devclientseam.h"
#include "servers/recwalk.h"
#include "servers/videoserver.h"

class CKDShareStream;
class CKDFtpStream;

class CTavrin11 : public CVideoServer {
public:
    explicit CTavrin11(int channelCount);
    ~CTavrin11() override;

    void SetChannelCount(int count) override;
    bool UpdateConnectionState(bool* changed) override;
    bool QueryServerNameAndVersion(bool* changed) override;
    bool QueryChannelName(int ch, bool* changed) override;
    bool QueryChannelNames(bool* changed) override;
    // Recording and alarm flags from the status page (cached like the
    // names); changed tells whether the flag moved since it was last asked.
    bool QueryChannelRecordingState(int ch, bool* changed) override;
    bool QueryRecordingStates(bool* changed) override;
    bool QueryChannelAlarmState(int ch, bool* changed) override;
    bool QueryAlarmStates(bool* changed) override;
    // FALSE when the rights page cannot be read (rights kept as they were).
    bool QueryAccessRights(bool* changed) override;
    // TRUE when the recorder was reached (also with no dates); FALSE when
    // it could not be listed, did not answer (IsLastQueryUnanswered) or the
    // query was cancelled.
    bool QueryRecordingDates(int ch, std::vector<SYSTEMTIME>* dates, const SYSTEMTIME* start,
                             const SYSTEMTIME* end, int recordingType) override;
    bool QueryPlaybackFiles(IPlaybackTarget* target, int ch, const SYSTEMTIME* start, const SYSTEMTIME* end,
                            int recordingType) override;
    bool QueryLocationPlaybackFiles(IPlaybackTarget* target, int ch, const SYSTEMTIME* start, const SYSTEMTIME* end,
                                    int recordingType) override;
    bool OnAddressChanged() override;
    bool HasDeviceInterface() const override { return true; }
    int GetEventLogPageSize() const override { return 10; }
    bool IsChannelEnabled(int) const override { return false; }

    // The files of the recorder and of the extra recording locations, in
    // walk order (the player's list sorts them). FALSE as QueryRecordingDates.
    // bStartFile false: no start file (ScanRecordingFiles), and no folder of
    // the day before is listed for one. bOwnFolders false: the extra
    // locations alone (a recorder that does not answer); TRUE then unless
    // cancelled. A recorder with extra locations that leaves its own folders
    // unanswered succeeds on the locations' files and notes it
    // (WereOwnFoldersUnanswered).
    bool QueryPlaybackFilesByLocation(std::vector<FoundFile>& files, int ch, const SYSTEMTIME* start,
                                      const SYSTEMTIME* end, int recordingType, KDTime listStart = 0,
                                      bool bStartFile = true, bool bOwnFolders = true);

    bool RefreshChannelStatus();
    bool RefreshChannelStatusCached();
    // How long a status page serves the queries before it is asked again.
    uint32_t m_dwStatusCacheMs = 5000;
    bool GetFtpUrl(std::string* url);
    // For tests and tools: status requests made so far.
    int StatusRequests() const { return m_nStatusRequests; }
    // How long the first query waits for the share probe, and after how
    // long an unreachable share is probed again.
    uint32_t m_dwShareProbeWaitMs = 5000;
    uint32_t m_dwShareReprobeMs = 120000;
    // How the recorder's folders are reached: 0 share when reachable, else
    // HTTP; 1 HTTP only; 2 FTP, else HTTP; 3 share, else HTTP.
    void SetAccessMode(int mode) { m_nAccessMode = mode; }
    int GetAccessMode() const { return m_nAccessMode; }
    // The recorder's FTP port (21; other values for tests).
    int m_nFtpPort = 21;
    // The access path the last query took: "share", "ftp", "http" or "".
    std::string LastAccess() const;
    // Share probes started so far (for tests).
    int ShareProbes() const { return m_nShareProbes; }
    // Locations kept for the extra share and FTP locations (for tests).
    size_t ExtraLocationStreams() const;

    // PTZ over ptz.cgi (liveops.cpp): commands 0..11 as they are, 12..21
    // as presets 0..9; the information from commands 16 and 15.
    bool PtzControl(int ch, int command) override;
    bool QueryChannelPtzInfo(int ch, bool* changed) override;
    bool QueryPtzInfo(bool* changed) override;
    std::unique_ptr<CKDMediaSrc> CreateLiveSource(int ch) override;

    // The device clients (devclientops.cpp): made through the installed
    // factory when a parent window is given, one per channel or one shared.
    bool CreateClients(void* parent, bool shared) override;
    bool DestroyClients() override;
    bool SnapshotChannel(int ch) override;
    bool IsChannelRecording(int ch) override;
    bool SetChannelRecording(int ch, bool on) override;
    void ResetPlaybackFiles(int ch) override;
    bool HasPlaybackFiles(int ch) override;
    bool PlayChannelRange(int ch, const SYSTEMTIME* start, const SYSTEMTIME* end) override;
    bool IsPlaybackFileLoaded(int ch, const char* path) override;
    bool AddPlaybackFiles(int ch, const char* names, int length) override;
    bool PlayChannel(int ch) override;
    bool PauseChannel(int ch) override;
    bool StopChannel(int ch) override;
    bool StepChannel(int ch) override;
    bool IsChannelPlaying(int ch) override;
    bool SetChannelSpeed(int ch, double speed) override;
    bool SaveChannelVideo(int ch, const char* path) override;
    bool ShowChannelIn(int ch, void* window) override;
    bool ShowChannelInWindow(int ch, void* window) override;
    bool ArrangeChannels(bool flag) override;
    bool ArrangeChannelsEx(bool flag, int a, int b, int c) override;
    bool SetChannelParent(int ch, void* window) override;
    bool SetChannelParentWindow(int ch, void* window) override;
    int GetViewOption() const override;
    bool SetViewOption(int value) override;
    bool CanShowChannelView(int ch, int how) override;
    bool CanEnableChannelView(int ch, bool on) override;
    bool CanPlaceChannelView(int ch, int x, int y) override;
    bool GetDeviceOption() const override { return false; }
    int GetClientState() override;
    void SetClientState(int value) override;
    bool HasDeviceInterfaceEx() const override { return true; }
    int ReapplyChannelWindows(CVideoServer* server, int how) override;
    int GetChannelClientState(int index) override;
    void SetChannelClientState(int index, int value) override;
    int GetLeadingClientSource() override;
    bool AreAllChannelsStopped() override;
    bool PlayChannelRangeEx(int ch, const SYSTEMTIME* start, const SYSTEMTIME* end, int flag) override;
    int SetActiveChannel(int ch) override;
    int GetDeviceClientCount() const;
    bool IsSharedClient() const { return m_pSharedClient != nullptr; }
    bool GetFpsOption() const { return m_bFpsOption; }

private:
    bool GetPtzValueOf(int ch, int* value);
    // The client that serves a channel: its own, or the shared one.
    IDeviceClient* ClientOf(int ch) const;
    // Applies the recorded windows of the changed (or, all, every) channels
    // to the shared client; live sources for the shown channels when live.
    void ApplyChannelWindows(bool all, bool live);
    std::vector<std::unique_ptr<IDeviceClient>> m_apDevClients;
    IDeviceClient* m_apChannelClients[SERVER_MAX_CHANNELS] = {};
    IDeviceClient* m_pSharedClient = nullptr;
    bool m_bSharedClientActive = false;
    bool m_bFpsOption = false;
    // A playback-file query into a target, of the own folders or not.
    bool QueryPlaybackFilesInto(IPlaybackTarget* target, int ch, const SYSTEMTIME* start, const SYSTEMTIME* end,
                                int recordingType, bool bOwnFolders);

    // Walks the recorder's own folders along the access path; TRUE when a
    // path was reached. access: the path taken; noAnswer: the recorder left
    // a listing of its HTTP interface unanswered (the walk then stopped).
    bool WalkByAccessPath(int ch, const SYSTEMTIME& start, const SYSTEMTIME& end, int recordingType,
                          std::vector<SYSTEMTIME>* dates, std::vector<FoundFile>* files, KDTime listStart,
                          bool bStartFile, std::string* access, bool* noAnswer);
    bool WalkByFtp(int ch, const SYSTEMTIME& start, const SYSTEMTIME& end, int recordingType,
                   std::vector<SYSTEMTIME>* dates, std::vector<FoundFile>* files, KDTime listStart,
                   bool bStartFile);
    std::atomic<int> m_nAccessMode{0};
    std::unique_ptr<CKDFtpStream> m_pFtpStream;
    std::vector<std::unique_ptr<CKDFtpStream>> m_apExtraFtp;
    // Starts the share probe when it is due and waits for it (bounded);
    // TRUE when the share is reachable.
    bool ShareReachable();
    // One probe of the share: its own location, connected on a thread of
    // its own. The probe and the server share it, so that a probe still
    // inside a share call that cannot be interrupted outlives the server.
    struct ShareProbe;
    static void ShareProbeThread(std::shared_ptr<ShareProbe> probe, std::string ip, std::string user,
                                 std::string password);
    // Takes the result of a probe that has ended (m_lock held).
    void TakeShareProbe();
    // Lets go of the share, the FTP location and the probe; a probe still
    // running is left to end by itself (RetireThread), never waited for.
    void DropShare();
    // Walks the recorder through one lister; FALSE when it was not reached.
    bool WalkRecorder(IFolderLister& lister, bool share, int ch, const SYSTEMTIME& start, const SYSTEMTIME& end,
                      int recordingType, std::vector<SYSTEMTIME>* dates, std::vector<FoundFile>* files,
                      KDTime listStart, bool bStartFile);

    // One channel's change flag (or, ch -1, all of them) after a cached
    // refresh: FALSE when the page could not be read.
    bool TakeChangeFlags(std::vector<uint8_t>& flags, int ch, bool* changed);
    bool m_bStatusFetched = false;
    uint32_t m_dwLastStatusTick = 0;
    bool m_bHaveStatusTick = false;
    int m_nStatusRequests = 0;
    std::vector<uint8_t> m_abyNameChanged, m_abyRecordingChanged, m_abyAlarmChanged;

    // The recorder's share "record_nvr", probed on a thread of its own.
    std::unique_ptr<CKDShareStream> m_pShareStream;
    std::thread m_shareProbeThread;
    std::shared_ptr<ShareProbe> m_pShareProbe;  // the running or last probe, until taken
    std::atomic<bool> m_bShareReachable{false};
    std::atomic<int> m_nShareProbes{0};
    uint32_t m_dwLastShareProbe = 0;
    bool m_bShareProbed = false;
    std::string m_strLastAccess;
    // One location per extra share or FTP location, reused by every query:
    // the files found through it refer to it. It goes with the server, or
    // once its place has left the list and no file refers to it any more.
    std::vector<std::unique_ptr<CKDShareStream>> m_apExtraShares;
    CKDShareStream* ExtraShareStream(const CRecordingLocation& loc);
    CKDFtpStream* ExtraFtpStream(const CRecordingLocation& loc);
    void DropUnusedExtraStreams();
};

// Trees walked for a recording type: alarm first.
std::vector<std::string> RecordingTrees(int recordingType);
