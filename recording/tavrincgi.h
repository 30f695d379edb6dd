// CTavrinCgi: the client of the recorder's CGI interface. No state: every
// request is a static function that opens its own connection with HTTPTran,
// sends one HTTP/1.1 GET with Basic authorization, checks the status line and
// parses the reply into the caller's variables or a reply record.
//
// Every request takes the recorder's host, port, user name and password first
// and the caller's abort flag (may be null) last. Values the recorder hands
// back (folder names, user names) go into queries escaped; a request that
// does not fit its buffer is refused, never sent cut.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/systime.h"

// One channel of a q_status.cgi reply.
class CChannelStatus {
public:
    bool IsRecording() const { return (m_dwRecordFlags & (0x1 | 0x4 | 0x8)) != 0; }
    bool IsAlarm() const { return (m_dwAlarmFlags & 0x1F) != 0; }

    int m_nIndex = 0;
    std::string m_strName;
    uint32_t m_dwRecordFlags = 0;
    uint32_t m_dwAlarmFlags = 0;
    int m_nExtra = 0;
};

class CChannelStatusList {
public:
    void Clear() { while (!m_array.empty()) m_array.pop_back(); }
    int GetCount() const { return static_cast<int>(m_array.size()); }
    CChannelStatus* GetAt(int i) const
    {
        return i >= 0 && i < GetCount() ? m_array[static_cast<size_t>(i)].get() : nullptr;
    }
    void Add(std::unique_ptr<CChannelStatus> p) { m_array.push_back(std::move(p)); }

    std::vector<std::unique_ptr<CChannelStatus>> m_array;
};

// One line of a folder listing.
inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 16;
struct CTavrinFileEntry {
    SYSTEMTIME m_date{};
    uint32_t m_dwAttributes = 0;
    uint32_t m_dwSize = 0;
    char m_szName[260] = {};

    bool IsFolder() const { return (m_dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};

class CTavrinFileListing {
public:
    int GetCount() const { return static_cast<int>(m_entries.size()); }
    CTavrinFileEntry* GetEntry(int i) const
    {
        return i >= 0 && i < GetCount() ? m_entries[static_cast<size_t>(i)].get() : nullptr;
    }
    void RemoveAll() { m_entries.clear(); }
    void Add(std::unique_ptr<CTavrinFileEntry> p) { m_entries.push_back(std::move(p)); }

    std::string m_strPath;
    std::vector<std::unique_ptr<CTavrinFileEntry>> m_entries;
};

struct CTavrinHostPort {
    int m_nPort = 80;
    char m_szHost[32] = {};
};

// One channel of the get_init_info.cgi channel block.
struct CTavrinChannelInfo {
    int m_nChannel = 0;
    char m_szName[20] = {};
    CTavrinHostPort m_addr1;
    CTavrinHostPort m_addr2;
    char m_szText1[32] = {};
    char m_szText2[32] = {};
};

class CTavrinChannelInfoList {
public:
    void Clear() { while (!m_array.empty()) m_array.pop_back(); }
    int GetCount() const { return static_cast<int>(m_array.size()); }
    CTavrinChannelInfo* GetAt(int i) const
    {
        return i >= 0 && i < GetCount() ? m_array[static_cast<size_t>(i)].get() : nullptr;
    }
    void Add(std::unique_ptr<CTavrinChannelInfo> p) { m_array.push_back(std::move(p)); }

    std::vector<std::unique_ptr<CTavrinChannelInfo>> m_array;
};

// One event of get_log_info.cgi.
struct TavrinLogEntry {
    int64_t llSeqNum = 0;
    int nLevel = 0;
    int nEventId = 0;
    SYSTEMTIME stTime{};
    char szMsg[256] = {};
};

// Data callback of DownloadRecordingFile: (context, file position of the
// first byte, bytes, count); false stops the transfer.
typedef bool (*TavrinDataProc)(void* pContext, int64_t llPosition, const void* pData, int nBytes);
// Called by DownloadRecordingFileInto once bytes are in the caller's file:
// (context, file position of the first byte, count); false stops the transfer.
typedef bool (*TavrinWrittenProc)(void* pContext, int64_t llPosition, int nBytes);
// Live frame callback: (user, buffer of 56 + payload bytes, its length). The
// callee owns the buffer (allocated with new[]); false stops the stream.
typedef bool (*lpOnFrameReadyProc)(void* pUser, unsigned char* pFrame, int nLength);
// Event-log callback; false stops the parse.
typedef bool (*TavrinLogProc)(void* pUser, const TavrinLogEntry* pEntry);

class CTavrinCgi {
public:
    static bool GetPlaybackAuth(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword,
                                char* pOut, unsigned nCapacity, int* pAbort);
    static bool GetModelName(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword,
                             std::string* pModel, int* pAbort);
    static bool GetInitInfo(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword,
                            std::string* pServerName, std::string* pVersion, std::string* pBuild,
                            int* pnChannels, CTavrinChannelInfoList* pList, int* pAbort);
    static bool QueryAdminStatus(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword,
                                 int* pnAnswer, int* pAbort);
    static bool QueryStatus(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword,
                            const char* pszQueryUser, int* pnNumber1, int* pnNumber2, int64_t* pllNumber3,
                            int* pnChannels, CChannelStatusList* pList, int* pAbort);
    static bool ListRecordingFiles(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword,
                                   const char* pszPath, int* pnResult, CTavrinFileListing* pListing, int* pAbort);
    // Bytes received into the buffer; the recorder's negative answer code as
    // it is; 0 on failure.
    static int ReadRecordingFile(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword,
                                 const char* pszPath, int64_t llStart, char* pBuffer, int nCapacity, int* pAbort);
    // Bytes passed to the callback; the recorder's negative answer code as it is.
    static int64_t DownloadRecordingFile(const char* pszHost, int nPort, const char* pszUser,
                                         const char* pszPassword, const char* pszPath, uint64_t llStart,
                                         uint64_t llLength, TavrinDataProc pfnData, void* pContext, int* pAbort);
    // The same bytes put straight into hFile at their file positions, without
    // passing through this process (spliced through a pipe); pfnWritten is
    // called once each piece is there. Where the system cannot move them so,
    // they go to pfnData instead, which stores them itself. Bytes taken by
    // either; the recorder's negative answer code as it is.
    static int64_t DownloadRecordingFileInto(const char* pszHost, int nPort, const char* pszUser,
                                             const char* pszPassword, const char* pszPath, uint64_t llStart,
                                             uint64_t llLength, int hFile, TavrinDataProc pfnData,
                                             TavrinWrittenProc pfnWritten, void* pContext, int* pAbort);

    // Requests nothing in the program reaches yet.
    static bool GetServerStream(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword,
                                int nChannel, lpOnFrameReadyProc pfnFrame, void* pUser, int* pAbort);
    static bool GetPtzCapabilities(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword,
                                   int nChannel, int* pnValue, int* pAbort);
    static bool GetPtzCommand15Value(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword,
                                     int nChannel, int* pnValue, int* pAbort);
    static bool PtzGotoPreset(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword,
                              int nChannel, int nPreset, int* pAbort);
    static bool SendPtzCommand(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword,
                               int nChannel, int nCommand, int* pAbort);
#define TAVRIN_PTZ_WRAPPER(n)                                                                              \
    static bool PtzCommand##n(const char* h, int p, const char* u, const char* w, int ch, int* a)          \
    {                                                                                                      \
        return SendPtzCommand(h, p, u, w, ch, n, a);                                                       \
    }
    TAVRIN_PTZ_WRAPPER(0)
    TAVRIN_PTZ_WRAPPER(1)
    TAVRIN_PTZ_WRAPPER(2)
    TAVRIN_PTZ_WRAPPER(3)
    TAVRIN_PTZ_WRAPPER(4)
    TAVRIN_PTZ_WRAPPER(5)
    TAVRIN_PTZ_WRAPPER(6)
    TAVRIN_PTZ_WRAPPER(7)
    TAVRIN_PTZ_WRAPPER(8)
    TAVRIN_PTZ_WRAPPER(9)
    TAVRIN_PTZ_WRAPPER(10)
    TAVRIN_PTZ_WRAPPER(11)
    TAVRIN_PTZ_WRAPPER(13)
#undef TAVRIN_PTZ_WRAPPER
    static bool SetManualRecording(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword,
                                   int nChannel, bool bOn, int* pnAnswer, int* pAbort);
    // -1 before the body, else the "num" value of the reply.
    static int GetLogInfo(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword,
                          int64_t llFirstSeq, int nCount, int* pnTotal, int64_t* pllMaxSeq, TavrinLogProc pfnEntry,
                          void* pUser, int* pAbort);
    static bool GetLogCount(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword,
                            int* pnTotal, int64_t* pllMaxSeq, int* pAbort);

    // What the last request of this thread met: the status code of its
    // reply (401 for a refused login), 0 when no status line came; and the
    // socket error (10061 refused, 10053 time-out, ...), 0 when none.
    static int GetLastStatus();
    static int GetLastSocketError();
    // TRUE when the last request of this thread got no answer: no connection
    // could be made, or no status line came within the time-out. A refused
    // login, an error status and a connection closed without a word are
    // answers; so is nothing at all after an abort.
    static bool LastRequestUnanswered();

    // How long any one wait of a request (connecting, sending, the status
    // line, each text line) may stay idle before the request fails: 25 s. A
    // reply that keeps arriving completes however long it takes in all.
    // Process-wide; the program keeps the default, tests lower it to reach
    // the limit quickly.
    static constexpr unsigned DEFAULT_BUDGET_MS = 25000;
    static unsigned GetBudgetMs();
    static void SetBudgetMs(unsigned nMs);

    // Reply parsers (the requests use them; kept apart for the fuzz target).
    // One listing line "F|D size date-time name"; false ends the listing.
    static bool ParseListingLine(const char* pszLine, CTavrinFileEntry* pEntry);
    // The q_status.cgi count line with its five runs of hex digits.
    static bool ParseStatusRuns(const char* pszLine, CChannelStatusList* pList);
    // The two scrambled lines of one channel of get_init_info.cgi.
    static void ParseChannelLines(const char* pszFirst, const char* pszSecond, CTavrinChannelInfo* pInfo);

    // Helpers.
    static bool ParseKeyValue(const char* pszLine, std::string* pKey, std::string* pValue);
    static bool ParseDateTime(const char* pszText, SYSTEMTIME* pOut);
    // Value of the leading digits; returns their count (value written only
    // when at least one digit was read).
    static int ParseDigits(const char* pszText, unsigned* pValue);
    static bool GetValueAfterPrefix(const char* pszText, const char* pszPrefix, std::string* pOut);
    // -1 without output or when the capacity is below length / 8; else 0.
    static int DescrambleLine(const char* pszLine, char* pOut, int nCapacity);
    // The request line and headers of a GET, or "" when they do not fit the
    // 1024-byte request buffer. Never holds the password in clear.
    static std::string FormatRequest(const char* pszPathAndQuery, const char* pszHost, int nPort,
                                     const char* pszCredentials);
};
