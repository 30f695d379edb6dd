#pragma once

// The network video recorders (kind 7): name, version, channel names,
// states and rights through the recorder's CGI pages; recording dates and
// files by walking its recording folders (recwalk.h).

#include <memory>

#include "platform/core/tick.h"
#include "servers/recwalk.h"
#include "servers/videoserver.h"

class CTavrin11 : public CVideoServer {
public:
    explicit CTavrin11(int channelCount);
    ~CTavrin11() override;

    void SetChannelCount(int count) override;
    bool UpdateConnectionState(bool* changed) override;
    bool QueryServerNameAndVersion(bool* changed) override;
    bool QueryChannelName(int ch, bool* changed) override;
    bool QueryChannelNames(bool* changed) override;
    // FALSE when the rights page cannot be read (rights kept as they were).
    bool QueryAccessRights(bool* changed) override;
    // TRUE when the recorder was reached (also with no dates); FALSE when
    // it could not be listed or the query was cancelled.
    bool QueryRecordingDates(int ch, std::vector<SYSTEMTIME>* dates, const SYSTEMTIME* start,
                             const SYSTEMTIME* end, int recordingType) override;
    bool QueryPlaybackFiles(IPlaybackTarget* target, int ch, const SYSTEMTIME* start, const SYSTEMTIME* end,
                            int recordingType) override;
    bool OnAddressChanged() override;
    bool HasDeviceInterface() const override { return true; }
    int GetEventLogPageSize() const override { return 10; }
    bool IsChannelEnabled(int) const override { return false; }

    // The files of the recorder and of the extra recording locations, in
    // walk order (the player's list sorts them). FALSE as QueryRecordingDates.
    bool QueryPlaybackFilesByLocation(std::vector<FoundFile>& files, int ch, const SYSTEMTIME* start,
                                      const SYSTEMTIME* end, int recordingType, KDTime listStart = 0);

    bool RefreshChannelStatus();
    bool RefreshChannelStatusCached();
    bool GetFtpUrl(std::string* url);
    // For tests and tools: status requests made so far.
    int StatusRequests() const { return m_nStatusRequests; }

private:
    bool m_bStatusFetched = false;
    uint32_t m_dwLastStatusTick = 0;
    bool m_bHaveStatusTick = false;
    int m_nStatusRequests = 0;
    std::vector<uint8_t> m_abyNameChanged, m_abyRecordingChanged, m_abyAlarmChanged;
};

// Trees walked for a recording type: alarm first.
std::vector<std::string> RecordingTrees(int recordingType);
