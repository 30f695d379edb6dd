// The recorder's event log over its CGI interface (nvrlog_xml.cgi): the
// request, the line-by-line reading of the reply, the sorted record list and
// the worker that runs a query off the UI thread.
//
// Request (one block, at most 639 bytes; never sent cut):
//   GET /cgi-bin/nvrlog_xml.cgi?seq_num=<n>&count=-10000&start_time=<from>
//       &stop_time=<to><type filter><camera filter> HTTP/1.1
//   User-Agent: Monitor / Host: <address> / Authorization: Basic <user:password>
// The times are "YYYY-MM-DD-hh:mm:ss". The reply is read a line at a time
// (at most 1022 bytes a piece, a longer line comes in pieces); the whole
// reply is capped at kEventLogReplyLimit bytes.
//
// A query makes at most six attempts. An attempt ends on "</log>"
// (success), on a failure, or when the recorder reports a "max_seq_num"
// other than the one sent (attempts 0 to 4): the next attempt then asks with
// that number and the rows of the abandoned attempt are dropped. When all
// six fail the rows of the last attempt stay and the query reports the
// failure (a failure never looks like an empty log). An attempt the recorder
// leaves unanswered (no connection, or no status line within the wait) ends
// the query at once: asking a recorder that does not answer five more times
// would only multiply the wait. Only replies that did answer (another
// sequence number, a cut log, a refusal) are asked again.
//
// Nothing here uses Qt: the page, the tool and the fuzz target share it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/systime.h"

// Reading limits: a line piece, a tag name, a value, the whole reply.
inline constexpr int kEventLogLineCapacity = 1024; // 1023 bytes and the NUL
inline constexpr size_t kEventLogMaxTagName = 60;
inline constexpr size_t kEventLogMaxValue = 2046;
inline constexpr size_t kEventLogReplyLimit = 8u * 1024 * 1024;
inline constexpr int kEventLogAttempts = 6;
inline constexpr size_t kEventLogMaxPath = 255;
inline constexpr size_t kEventLogMaxRequest = 639;
// The wait for each line of the reply: 30 s, the recorder CGI client's idle
// limit (25 s) and a fifth more. Tests that lower the CGI limit
// (CTavrinCgi::SetBudgetMs) lower this one with it.
inline constexpr unsigned kEventLogLineWaitMs = 30000;
unsigned EventLogLineWaitMs();

// One entry of the log.
class CNVREventLog {
public:
    virtual ~CNVREventLog() = default;
    const std::string& GetTimeString() const { return m_strTime; }
    // The entry's time as a calendar time; false when date_time did not parse.
    bool GetSystemTime(SYSTEMTIME* pst) const;

    std::string m_strContent; // "msg", line-break escapes removed
    uint32_t m_dwEventID = 0;
    uint32_t m_dwCamera = 0;
    uint32_t m_dwSeqNum = 0;
    std::string m_strType; // "type" as received
    // Seconds since 1970-01-01 00:00:00 of the recorder's wall-clock
    // date_time (no zone applied); 0 when the text does not parse, so such
    // entries sort after every dated one.
    int64_t m_time = 0;
    int m_nLogLevel = 0;
    std::string m_strTime; // "date_time" as received
};

// Seconds since 1970 of "YYYY-MM-DD hh:mm:ss" (each number read like atoi
// between the separators); 0 when a separator is missing or the date is not
// a valid calendar time from 1970 on.
int64_t ParseEventLogTime(const std::string& text);
// The calendar time of such seconds; false for 0 or less.
bool EventLogTimeToSystemTime(int64_t seconds, SYSTEMTIME* pst);

// The records of one query, latest first; owns them.
class CNVREventLogList {
public:
    virtual ~CNVREventLogList() = default;
    // Inserts the new record before the first one that is earlier; equal
    // times keep their arrival order. A record with the same content, time
    // and level as one already held is dropped (false).
    bool SortingAdd(int nLevel, const std::string& strDateTime, const std::string& strMsg,
        const std::string& strEventID, const std::string& strType, const std::string& strCamera,
        const std::string& strSeqNum);
    int GetCount() const { return static_cast<int>(m_records.size()); }
    CNVREventLog* GetAt(int i) const
    {
        return i >= 0 && i < GetCount() ? m_records[static_cast<size_t>(i)].get() : nullptr;
    }
    void RemoveAll() { m_records.clear(); }
    void Swap(CNVREventLogList& other) { m_records.swap(other.m_records); }

private:
    std::vector<std::unique_ptr<CNVREventLog>> m_records;
};

// Reads the reply body a line (piece) at a time.
class CNVREventLogParser {
public:
    enum class Line { Other, MaxSeqNum, End };
    explicit CNVREventLogParser(CNVREventLogList* pList)
        : m_pList(pList)
    {
    }
    // One line as received (line end included or not). MaxSeqNum: the line
    // held "<max_seq_num>" and MaxSeqNum() has its number; End: "</log>".
    Line Feed(const char* pLine, size_t nLength);
    uint32_t MaxSeqNum() const { return m_dwMaxSeqNum; }
    bool InEntry() const { return m_bInEntry; }

private:
    void TakeTag(const std::string& line, const char* pszName, std::string* pValue, bool* pHave);
    CNVREventLogList* m_pList;
    bool m_bInEntry = false;
    int m_nLevel = 0;
    bool m_bHaveLevel = false;
    std::string m_fields[6]; // date_time, msg, event_ID, type, camera, seq_num
    bool m_bHave[6] = {};
    uint32_t m_dwMaxSeqNum = 0;
};

// The body of a reply split as the socket reader splits it (pieces up to and
// including a line feed, at most 1022 bytes each) and fed to a parser.
// True when "</log>" was reached. Used by the fuzz target and the tests.
bool ParseEventLogText(const std::string& body, CNVREventLogList* pList, uint32_t* pMaxSeqNum = nullptr);

// What a query asks for.
struct NVREventLogRequest {
    std::string strHost; // the recorder's address (checked before use)
    int nPort = 80;
    std::string strUser;
    std::string strPassword;
    std::string strStartTime; // "YYYY-MM-DD-hh:mm:ss"
    std::string strStopTime;
    std::string strTypeFilter; // "" or "&type=11" .. "&type=15"
    std::string strCameraFilter; // "" or "&camera=<n>"
};

// Type filter of the page's type list item (0 All .. 5 Report; -1 typed).
std::string EventTypeFilter(int nItem);
// "YYYY-MM-DD-hh:mm:ss" of a calendar time.
std::string EventRequestTime(const SYSTEMTIME& st);

// The whole request for one attempt; false (nothing built) when the address
// or a field is not acceptable or the request would exceed its limits.
bool BuildEventLogRequest(
    const NVREventLogRequest& req, uint32_t dwSeqNum, std::string* pOut, std::string* pWhy = nullptr);

// Stop signal of a running query: the flag its socket waits watch, and the
// socket itself, shut down on Stop so that a blocked wait ends at once.
class CNVREventLogStop {
public:
    void Raise();
    bool IsRaised() const { return std::atomic_ref<int>(const_cast<int&>(m_nStop)).load() != 0; }
    void Reset() { std::atomic_ref<int>(m_nStop).store(0); }
    int* Flag() { return &m_nStop; }
    // The socket of the running attempt (-1 none).
    void SetSocket(int fd);

private:
    alignas(std::atomic_ref<int>::required_alignment) int m_nStop = 0;
    std::mutex m_mutex;
    int m_fd = -1;
};

struct NVREventLogResult {
    bool bOk = false; // "</log>" reached
    int nAttempts = 0; // requests sent or tried
    std::string strError; // why the last attempt failed
    // The last attempt got no connection or no status line within the wait:
    // the recorder does not answer (strError says which).
    bool bUnanswered = false;
};

// Runs the attempts on the calling thread. *pdwSeqNum is sent and takes the
// number the recorder reported; pList receives the rows (emptied first).
NVREventLogResult QueryEventLog(
    const NVREventLogRequest& req, uint32_t* pdwSeqNum, CNVREventLogList* pList, CNVREventLogStop* pStop);

// The page's models with the full log (five columns and the filters).
bool IsFullLogModel(const std::string& model);
// True when the firmware version is "3.0.0" or newer, the components
// compared as numbers ("10.1.0" is newer than "3.0.0"); a text that does not
// start with a number counts as older.
bool IsEventLogFirmwareSupported(const std::string& version);

// The query on a worker thread. Each Start gets a generation; the done
// callback runs on the worker with that generation when it ends, and Take
// hands the result over only for the generation that is current. Stop raises
// the flag, shuts the socket down and joins within a bounded time; no thread
// is ever left behind or killed.
class CNVREventLogWorker {
public:
    using DoneFn = std::function<void(uint64_t nGeneration)>;
    CNVREventLogWorker() = default;
    ~CNVREventLogWorker() { Stop(); }
    CNVREventLogWorker(const CNVREventLogWorker&) = delete;
    CNVREventLogWorker& operator=(const CNVREventLogWorker&) = delete;

    // Stops a running query first. Returns the new generation.
    uint64_t Start(const NVREventLogRequest& req, uint32_t dwSeqNum, DoneFn onDone);
    // Raises the flag and joins; true when the thread had ended within
    // nWaitMs (it is joined either way, its waits end within 250 ms).
    bool Stop(int nWaitMs = 300);
    // Stop, and the running generation's result is never handed over.
    bool Cancel(int nWaitMs = 300);
    bool IsRunning() const;
    uint64_t Generation() const { return m_nGeneration; }
    // The finished query's result for nGeneration: false (nothing moved) for
    // an older generation or while the worker still runs.
    bool Take(uint64_t nGeneration, CNVREventLogList* pList, uint32_t* pdwSeqNum, NVREventLogResult* pResult);

private:
    std::thread m_thread;
    CNVREventLogStop m_stop;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bDone = true;
    uint64_t m_nGeneration = 0;
    CNVREventLogList m_list;
    uint32_t m_dwSeqNum = 1;
    NVREventLogResult m_result;
};
