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

    // The connection string of the stored address and login; FALSE when it
    // cannot be built (empty address or user name).
    bool MakeConnection(char* out) const;
    // The PTZ record of each channel as the gateway last gave it.
    std::vector<std::vector<int64_t>> m_aPtzRecords;
    bool m_bExtendedPtz = false;
};

// FTP path of a gateway file: "/folder/channelN/name" ('\' becomes '/').
// FALSE when the folder or name holds CR, LF, NUL or a ".." component.
bool MakeGatewayFtpPath(const std::string& folder, int ch, const std::string& name, std::string* out);
// A name from the gateway that may go into an FTP command (host, user).
bool IsSafeGatewayName(const std::string& text);
