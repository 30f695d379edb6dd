#pragma once

// The video gateways (kinds 3 and 6): everything goes through the text RPC
// over HTTP POST; recordings are files on an FTP server that the gateway
// names, added to the target player as FTP files.

#include "servers/rpcproc.h"
#include "servers/videoserver.h"

class CCorvane30 : public CVideoServer {
public:
    explicit CCorvane30(int channelCount);
    ~CCorvane30() override;

    bool UpdateConnectionState(bool* changed) override;
    bool QueryServerNameAndVersion(bool* changed) override;
    bool QueryChannelName(int ch, bool* changed) override;
    bool QueryChannelNames(bool* changed) override;
    bool QueryAccessRights(bool* changed) override;
    bool QueryEventState(bool* changed) override;
    bool QueryChannelPtzInfo(int ch, bool* changed) override;
    bool QueryIoState(bool* changed) override;
    // TRUE when the gateway answered (also with no recordings in the range);
    // FALSE when a request failed, GetLastQueryError says which.
    bool QueryPlaybackFiles(IPlaybackTarget* target, int ch, const SYSTEMTIME* start, const SYSTEMTIME* end,
                            int recordingType) override;
    bool HasDeviceInterface() const override { return true; }
    int GetEventLogPageSize() const override { return 10; }
    bool IsAlarmEvent(int) const override { return true; }

    bool QueryPlaybackFilesByRpc(IPlaybackTarget* target, int ch, const SYSTEMTIME* start, const SYSTEMTIME* end,
                                 bool flag);
    bool AddRemoteFiles(IPlaybackTarget* target, int ch, const std::string& folder, const RpcStorageInfo& storage,
                        const RpcFileList& list);
    bool GetFtpUrl(std::string* url);

    // Live operations over the gateway's procedures (liveops.cpp).
    // PtzControl is TRUE only when the begin call and every move were
    // accepted; the end call follows every accepted begin.
    bool PtzControl(int ch, int command) override;
    bool HasExtendedPtz(int ch) const override;
    bool QueryPtzInfo(bool* changed) override;
    bool QueryChannelVideoState(int ch, bool* changed) override;
    bool QueryVideoStates(bool* changed) override;
    bool QueryRecordingStates(bool* changed) override;
    bool QueryAlarmStates(bool* changed) override;
    bool QueryServerFlag(bool* changed) override;
    bool GetIoPortState(int index, int* state, bool input) override;
    bool SetIoPortState(int index, bool on, bool input) override;
    bool TriggerOutput(int index, bool on) override;
    bool QueryEventLogCount(int category) override;
    int GetEventLogCount() const override;
    bool QueryEventLog(int category, int page) override;
    void FreeEventLog() override;
    int GetEventLogSize() const override;
    bool GetEventLogText(int index, std::string* text) const override;
    bool GetEventLogTime(int index, SYSTEMTIME* st) const override;
    bool GetEventLogTimeText(int index, std::string* text) const override;
    bool GetEventLogEndTime(int index, SYSTEMTIME* st) const override;
    bool GetEventLogEndTimeText(int index, std::string* text) const override;
    bool GetEventLogChannels(int index, uint32_t* mask) const override;

    // Device-client operations: the gateway has no clients (devclientops.cpp).
    bool ShowChannelIn(int ch, void* window) override;
    bool ArrangeChannels(bool flag) override;
    bool ArrangeChannelsEx(bool flag, int a, int b, int c) override;
    bool SetChannelParent(int ch, void* window) override;
    int GetViewOption() const override;
    bool GetDeviceOption() const override { return m_bDeviceOption; }
    bool HasDeviceInterfaceEx() const override { return true; }
    int SetActiveChannel(int) override { return 0; }
    int ExtraQuery() { return 0; }
    int ExtraCommand(int) { return 0; }
    int ExtraState() { return 0; }

    // TRUE when the firmware is new enough for the gateway's later
    // procedures: "major.minor ... build" with minor above 2, or minor 2 and
    // a build of at least 2907 (major and minor above 1 in any case).
    static bool CheckFirmwareVersion(const std::string& firmware);
    bool CheckFirmwareVersion() const { return CheckFirmwareVersion(GetFirmwareVersion()); }
    // The port to reach the storage's FTP server on (see corvane30.cpp).
    int ProbeFtpPort(const RpcStorageInfo& storage);
    // The day-folder walks over the "record" tree of an FTP or share
    // location, or of the local disk ("<root>/channelN/YYYY-MM-DD").
    bool ScanRecordingFiles(IFolderLister& lister, const std::string& root, int ch, const SYSTEMTIME& start,
                            const SYSTEMTIME& end, std::vector<FoundFile>& files);
    bool ScanLocalRecordingFiles(const std::string& root, int ch, const SYSTEMTIME& start, const SYSTEMTIME& end,
                                 std::vector<FoundFile>& files);

    // The connection string of the stored address and login; FALSE when it
    // cannot be built (empty address or user name).
    bool MakeConnection(char* out) const;
    // The PTZ record of each channel as the gateway last gave it.
    std::vector<std::vector<int64_t>> m_aPtzRecords;
    bool m_bExtendedPtz = false;
    bool m_bDeviceOption = true;

private:
    // Notes a failed query as the last query error; the server's no-answer
    // flag tells whether its last RPC call got no answer at all.
    void NoteQueryFailure(const char* what) const;
    // One call of a procedure of sacc3.cgi that answers one integer; FALSE
    // (with what as the last query error) when it fails.
    bool CallIntQuery(int procedure, const std::vector<int>& args, int* answer, const char* what);
    const RpcEventLogEntry* EventLogEntry(int index) const;
    bool EventLogTimeOf(int index, bool end, SYSTEMTIME* st) const;
    std::unique_ptr<RpcEventLogPage> m_pEventLogPage;
};

// FTP path of a gateway file: "/folder/channelN/name" ('\' becomes '/').
// FALSE when the folder or name holds CR, LF, NUL or a ".." component.
bool MakeGatewayFtpPath(const std::string& folder, int ch, const std::string& name, std::string* out);
// A name from the gateway that may go into an FTP command (host, user).
bool IsSafeGatewayName(const std::string& text);
