// A simulated recorder on loopback, written from the recorder's documented
// requests and replies (the CGI interface the client speaks):
//
//   get_init_info.cgi   key lines straight after the status line, then the
//                       scrambled channel block between "//----------" and
//                       "----------//" (also answered at /get_init_info.cgi)
//   getparam.cgi        model_name=...
//   qadmst.cgi          OK
//   q_status.cgi        two header-ending blank lines, the number line, the
//                       status runs and the channel names (also /q_status.cgi)
//   get_pb_auth.cgi     one '0'/'1' per channel
//   rec_file.cgi        func=0: listing of a folder below the root;
//                       func=1: answer code line, then the file from start_pos
//   ptz.cgi             command 16 and 15: the value on the first body line
//                       (the fourth line after the status line); others: OK
//   getstream.cgi       one header line, then the configured frames
//   nvrlog_xml.cgi      the event log as XML lines: <max_seq_num>, <num>, one
//                       <info> block per entry of the asked time window, type
//                       and camera, then </log> (eventlog.cpp)
//
// Basic authentication on every request (401 on a wrong password). The
// connection closes after each reply. Switches for faults and request
// counters per CGI let tests see what the client did.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/simhttp/simhttp.h"

namespace simrecorder {

// One entry of the recorder's event log.
struct LogEntry {
    int level = 4;          // 1 error, 2 warning, 4 information
    std::string dateTime;   // "YYYY-MM-DD hh:mm:ss"
    int type = 11;          // 11 misc .. 15 report
    int camera = 1;         // from 1
    uint32_t eventId = 0;
    std::string msg;        // written as it stands (escapes included)
};

struct Config {
    std::string root;  // the folder that holds record_nvr, record_nvr_alarm
    std::string user = "admin";
    std::string password = "1234";
    std::string serverName = "NVR-SIM";
    std::string version = "1.2.3";
    std::string build = "20090501";
    std::string model = "TN-11";
    int channels = 4;
    std::string playbackAuth = "1111";
    // q_status.cgi second line after the count, when not empty (the five runs);
    // else every channel records (run 1 digit '1') and has no alarm.
    std::string statusRuns;
    // ptz.cgi: the answer of command 16 (capability bits) and 15 (value) by
    // channel number as sent; channels not listed answer 0.
    std::map<int, int> ptzCaps;
    std::map<int, int> ptzValues;
    // getstream.cgi: the frames (56-byte frame header and payload each)
    // streamed for every channel, then the connection closes.
    std::vector<std::string> liveFrames;
    // nvrlog_xml.cgi: the log and the sequence number every reply reports.
    std::vector<LogEntry> eventLog;
    uint32_t logMaxSeqNum = 1;
};

struct Faults {
    bool notFoundFirstPath = false;  // 404 under /cgi-bin/ for the retried requests
    bool noChannelBlock = false;     // get_init_info.cgi ends after the key lines
    int listCode = 0;                // answer code of rec_file.cgi func=0 (0 = normal)
    std::string listCodeText;        // when set, sent as the code line of func=0
    int readCode = 0;                // answer code of rec_file.cgi func=1 (0 = normal)
    int stallMs = 0;                 // pause after the header, before the body
    size_t cutAfter = 0;             // close after this many reply bytes (0 = never)
    size_t tricklePiece = 0;         // send the body in pieces of this many bytes
    int tricklePauseMs = 0;          //   with this pause after each
    std::string listBody;            // when set, replaces the func=0 body after the code line
    // rec_file.cgi func=1: the first reply to send this many bytes of the
    // file stops there until Release(), at most holdLimitMs, then goes on
    // all the same (the hold ran out); 0 = never. Lets a test see what the
    // client did with bytes before the rest exists. The limit lies below a
    // client's idle limit (25 s), so that a client that waits for more
    // gets the rest rather than giving up.
    size_t holdFileAt = 0;
    // Every file reply from a start_pos below this one (0 = none) waits the
    // same way before the file's first byte, until Release() or new faults.
    uint64_t holdStartBelow = 0;
    // rec_file.cgi func=0: the first listing reply waits the same way after
    // its header, before its body.
    bool holdListing = false;
    // Every request (any CGI, also the login's pages) waits the same way
    // before its reply, not one byte of which is sent meanwhile: a recorder
    // that stopped answering. With a limit beyond the client's time-out, the
    // client gives up first.
    bool holdEveryRequest = false;
    int holdLimitMs = 20000;
    // When not empty, only the requests of these CGIs ("qadmst.cgi") are
    // held so: a recorder that stops answering within a login.
    std::set<std::string> holdOnly;
    // nvrlog_xml.cgi: the reply stops after this many entries, before
    // "</log>" (-1 = never cut); the stall above also delays its body.
    int logCutAfterEntries = -1;
};

// The reply body of nvrlog_xml.cgi for a request (eventlog.cpp).
std::string EventLogBody(const Config& config, const simhttp::Request& req, int cutAfterEntries);

// The scrambled form of one line of the channel block: an 8-digit key, then
// each character XOR the key as 8 hexadecimal digits.
std::string ScrambleLine(const std::string& text, uint32_t key);

class SimRecorder {
public:
    explicit SimRecorder(Config config);
    ~SimRecorder();

    // Listens on 127.0.0.<host>:port (0 = any free port); Error() says why not.
    bool Start(uint16_t port = 0, uint8_t host = 1);
    void Stop();
    uint16_t Port() const { return m_server.Port(); }
    const std::string& Error() const { return m_server.Error(); }

    // New faults; a reply held under the old ones goes on.
    void SetFaults(const Faults& faults);
    Faults GetFaults() const;

    // The holds of the faults: whether a reply got to one within ms.
    bool WaitHeld(int ms);
    // Lets the held replies go on, also those that have not got there yet;
    // false when a hold had already run out.
    bool Release();
    // Replaces the status runs of q_status.cgi while the recorder serves
    // (the channels' recording and alarm flags change).
    void SetStatusRuns(const std::string& runs);

    // Replaces the login the recorder accepts (its password changed).
    void SetLogin(const std::string& user, const std::string& password);

    // Requests answered per CGI name ("rec_file.cgi", ...), including refused ones.
    int Count(const std::string& cgi) const;
    int TotalRequests() const;
    uint64_t FileBytesSent() const { return m_nFileBytes.load(); }
    void ResetCounters();
    std::string LastHead() const { return m_server.LastHead(); }
    std::string LastTarget() const;
    // Every ptz.cgi query text in order ("ch=0&command=16", ...).
    std::vector<std::string> PtzRequests() const;
    // Every nvrlog_xml.cgi request head in order.
    std::vector<std::string> EventLogRequests() const;
    // The path of every folder listing asked (rec_file.cgi func=0) in order.
    std::vector<std::string> ListedFolders() const;

private:
    void Handle(const simhttp::Request& req, simhttp::Connection& conn);
    bool Authorized(const simhttp::Request& req) const;
    void ReplyListing(const simhttp::Request& req, simhttp::Connection& conn, const Faults& f);
    void ReplyFile(const simhttp::Request& req, simhttp::Connection& conn, const Faults& f);
    // Waits at the hold (only the first reply to get there when
    // bFirstOnly); false when the server stops meanwhile.
    bool Hold(simhttp::Connection& conn, int limitMs, bool bFirstOnly);
    // Path below the root, or "" when it leaves the root.
    std::string Resolve(const std::string& path) const;

    Config m_config;
    simhttp::Server m_server;
    mutable std::mutex m_mutex;
    std::condition_variable m_holdChanged;
    Faults m_faults;
    // The hold of the current faults (m_mutex); m_nHoldRound counts SetFaults.
    uint64_t m_nHoldRound = 0;
    bool m_bHoldReached = false;
    bool m_bHoldReleased = false;
    bool m_bHoldRanOut = false;
    std::map<std::string, int> m_counts;
    std::string m_lastTarget;
    std::vector<std::string> m_ptzRequests;
    std::vector<std::string> m_logRequests;
    std::vector<std::string> m_listed;
    std::atomic<uint64_t> m_nFileBytes{0};
};

}  // namespace simrecorder
