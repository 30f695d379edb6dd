/*
 * Simulates the recorder's CGI interface on a simhttp::Server, which calls Handle once per
 * request. Handle counts the request, applies the injected Faults (hold, cut, login check, forced
 * 404), then picks a reply by the last path segment: init info, parameters, status, PTZ, live
 * stream, event log, or recorded-file listings and reads from disk under the configured root.
 * Tests change faults, login and status runs while the server runs; m_mutex guards these together
 * with the counters and the recorded requests. Hold, WaitHeld and Release form a handshake: a
 * reply parks at a hold point, the test waits for it with WaitHeld and lets it go with Release,
 * and SetFaults starts a new round that frees any parked reply.
 */
#include "tests/support/simrecorder/simrecorder.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace simrecorder {

namespace {

namespace fs = std::filesystem;

// The head ends in its blank line; the status, listing and file replies write one more "\r\n", so
// their body starts with an empty line.
const char kOkHead[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";

// Plain Base64 of the credentials, written here independently of the client.
std::string Base64(const std::string& in)
{
    // Three bytes become four characters, and a remainder of one or two bytes is padded with "=="
    // or "=". Example: "ab" gives v = 0x616200, indices 24, 22, 8, so "YWI=".
    static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Writing the bound as i + 2 < size avoids unsigned underflow for inputs shorter than three
    // bytes, and stops when fewer than three bytes remain.
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
    }
    if (in.size() - i == 1) {
        const uint32_t v = uint8_t(in[i]) << 16;
        out += {a[v >> 18], a[(v >> 12) & 63], '=', '='};
    } else if (in.size() - i == 2) {
        const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], '='};
    }
    return out;
}

std::string DateTimeText(time_t t)
{
    tm parts{};
    gmtime_r(&t, &parts);
    char buf[32];
    // UTC, with an underscore rather than a blank between the date and the time.
    strftime(buf, sizeof(buf), "%Y-%m-%d_%H:%M:%S", &parts);
    return buf;
}

std::string CgiName(const std::string& path)
{
    // "/cgi-bin/q_status.cgi" gives "q_status.cgi", a path without a slash is returned whole, and
    // a trailing slash gives an empty name.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Eight hex digits of the key, then eight for each byte XORed with the key, so n bytes give 8 * (n
// + 1) characters. Example: "A" with key 0x10 gives "00000010" followed by "00000051".
std::string ScrambleLine(const std::string& text, uint32_t key)
{
    char buf[16];
    snprintf(buf, sizeof(buf), "%08X", key);
    std::string out = buf;
    for (unsigned char c : text) {
        snprintf(buf, sizeof(buf), "%08X", key ^ c);
        out += buf;
    }
    return out;
}

SimRecorder::SimRecorder(Config config)
    : m_config(std::move(config)), m_server([this](const simhttp::Request& r, simhttp::Connection& c) { Handle(r, c); })
{
}

// The handler lambda captures this, so the server is stopped before the members it uses are
// destroyed.
SimRecorder::~SimRecorder() { Stop(); }

bool SimRecorder::Start(uint16_t port, uint8_t host) { return m_server.Start(port, host); }
void SimRecorder::Stop() { m_server.Stop(); }

void SimRecorder::SetFaults(const Faults& faults)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults = faults;
    // A new round ends any Hold loop of the old round, and clearing the flags lets the next hold
    // be reached and waited for afresh.
    ++m_nHoldRound;
    m_bHoldReached = m_bHoldReleased = m_bHoldRanOut = false;
    m_holdChanged.notify_all();
}

bool SimRecorder::WaitHeld(int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // True once a reply has reached a hold in this round, false on timeout; the flag stays set
    // until the next SetFaults.
    return m_holdChanged.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bHoldReached; });
}

bool SimRecorder::Release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bHoldReleased = true;
    m_holdChanged.notify_all();
    // False when the held reply had already given up at its limit, so the test can tell that the
    // release came too late.
    return !m_bHoldRanOut;
}

// Returns false only when the server is stopping, and the caller then abandons the reply; release,
// a new round or the time limit all return true. With bFirstOnly, only the first reply of a round
// waits and later ones pass at once.
bool SimRecorder::Hold(simhttp::Connection& conn, int limitMs, bool bFirstOnly)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_bHoldReached && bFirstOnly)
        return true;  // an earlier reply was held
    m_bHoldReached = true;
    m_holdChanged.notify_all();
    const uint64_t round = m_nHoldRound;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // In slices, to see the server stop.
    while (!m_bHoldReleased && m_nHoldRound == round) {
        if (conn.Stopping())
            return false;
        if (std::chrono::steady_clock::now() >= end) {
            m_bHoldRanOut = true;
            break;
        }
        // Stopping is not signalled through m_holdChanged, so the loop wakes every 50 ms to check
        // it.
        m_holdChanged.wait_for(lock, std::chrono::milliseconds(50));
    }
    return true;
}

Faults SimRecorder::GetFaults() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_faults;
}

void SimRecorder::SetStatusRuns(const std::string& runs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_config.statusRuns = runs;
}

// Keyed by the last path segment, so "/q_status.cgi" and "/cgi-bin/q_status.cgi" share a count,
// and refused or unknown requests are counted too.
int SimRecorder::Count(const std::string& cgi) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_counts.find(cgi);
    return it == m_counts.end() ? 0 : it->second;
}

int SimRecorder::TotalRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const auto& c : m_counts)
        n += c.second;
    return n;
}

// The PTZ and event-log request lists and the last target are kept.
void SimRecorder::ResetCounters()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_counts.clear();
    m_listed.clear();
    m_nFileBytes = 0;
}

std::vector<std::string> SimRecorder::PtzRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ptzRequests;
}

std::vector<std::string> SimRecorder::EventLogRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_logRequests;
}

std::vector<std::string> SimRecorder::ListedFolders() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_listed;
}

std::string SimRecorder::LastTarget() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastTarget;
}

void SimRecorder::SetLogin(const std::string& user, const std::string& password)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_config.user = user;
    m_config.password = password;
}

bool SimRecorder::Authorized(const simhttp::Request& req) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The whole header value must match exactly; only the header name is matched in any case.
    return req.Header("Authorization") == "Basic " + Base64(m_config.user + ":" + m_config.password);
}

// Root, empty and "." parts are dropped and any ".." makes the result empty, which callers answer
// with -2. Example: "/a/./b" resolves to root/a/b.
std::string SimRecorder::Resolve(const std::string& path) const
{
    fs::path rel;
    for (const auto& part : fs::path(path)) {
        const std::string s = part.string();
        if (s == "/" || s.empty() || s == ".")
            continue;
        if (s == "..")
            return std::string();
        rel /= part;
    }
    return (fs::path(m_config.root) / rel).string();
}

void SimRecorder::Handle(const simhttp::Request& req, simhttp::Connection& conn)
{
    // One copy per request, so a SetFaults during a reply does not change how that reply goes on.
    const Faults f = GetFaults();
    const std::string cgi = CgiName(req.path);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_counts[cgi];
        m_lastTarget = req.target;
    }
    // The hold comes before the login check, and a non-empty holdOnly limits it to the named CGI
    // names.
    if (f.holdEveryRequest && (f.holdOnly.empty() || f.holdOnly.count(cgi) != 0) && !Hold(conn, f.holdLimitMs, false))
        return;
    // The cut applies to every reply that follows, the 401 included.
    if (f.cutAfter > 0)
        conn.SetCutAfter(f.cutAfter);
    if (!Authorized(req)) {
        conn.Write("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"recorder\"\r\n"
                   "Connection: close\r\n\r\n");
        return;
    }
    const bool underCgiBin = req.path.rfind("/cgi-bin/", 0) == 0;
    const bool retried = cgi == "get_init_info.cgi" || cgi == "q_status.cgi";
    // Only these two are refused, and only under /cgi-bin/, while their root paths still answer,
    // so a client has to try the other path.
    if (f.notFoundFirstPath && retried && underCgiBin) {
        conn.Write("HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n");
        return;
    }
    // The stall comes after the head has been written, so the client sees a head followed by
    // silence; the trickle applies to the body only.
    auto body = [&](const std::string& text) {
        if (f.stallMs > 0 && !conn.Sleep(f.stallMs))
            return;
        if (f.tricklePiece > 0)
            conn.SetTrickle(f.tricklePiece, f.tricklePauseMs);
        conn.Write(text);
    };
    if (cgi == "get_init_info.cgi" && (underCgiBin || req.path == "/get_init_info.cgi")) {
        std::string text = "server name=" + m_config.serverName + "\r\nversion=" + m_config.version +
                           "\r\nbuild=" + m_config.build + "\r\nchannel number=" + std::to_string(m_config.channels) +
                           "\r\n";
        if (!f.noChannelBlock) {
            text += "//----------\r\n";
            for (int ch = 1; ch <= m_config.channels; ++ch) {
                char line1[128], line2[128];
                // Fixed-width fields padded by snprintf; each line is then scrambled with a key
                // that depends on the channel.
                snprintf(line1, sizeof(line1), "%03dCAM%-13d%-32s%-32s", ch, ch, "127.0.0.1", "0.0.0.0");
                snprintf(line2, sizeof(line2), "%-32s%-32s%6d%6d", "main", "sub", 8000 + ch, 9000 + ch);
                text += ScrambleLine(line1, 0x5A3C0000u + static_cast<uint32_t>(ch)) + "\r\n";
                text += ScrambleLine(line2, 0x00A5F000u + static_cast<uint32_t>(ch) * 7) + "\r\n";
            }
            text += "----------//\r\n";
        }
        // The key lines follow the status line directly.
        conn.Write("HTTP/1.1 200 OK\r\n");
        body(text);
        return;
    }
    if (cgi == "getparam.cgi" && underCgiBin) {
        conn.Write(kOkHead);
        body("firmware=1\r\nmodel_name=" + m_config.model + "\r\n");
        return;
    }
    if (cgi == "qadmst.cgi" && underCgiBin) {
        conn.Write(kOkHead);
        body("OK\r\n");
        return;
    }
    if (cgi == "get_pb_auth.cgi" && underCgiBin) {
        conn.Write(kOkHead);
        body(m_config.playbackAuth + "\r\n");
        return;
    }
    if (cgi == "q_status.cgi" && (underCgiBin || req.path == "/q_status.cgi")) {
        const int n = m_config.channels;
        std::string runs;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            runs = m_config.statusRuns;
        }
        if (runs.empty())
            runs = std::string(static_cast<size_t>(n), '1') + std::string(static_cast<size_t>(4 * n), '0');
        char count[8];
        snprintf(count, sizeof(count), "%03d", n);
        std::string text = "0001 002 1234567890123\r\n" + std::string(count) + runs + "\r\n";
        for (int ch = 1; ch <= n; ++ch)
            text += "  Camera " + std::to_string(ch) + "  \r\n";
        conn.Write(kOkHead);
        conn.Write("\r\n");
        body(text);
        return;
    }
    if (cgi == "ptz.cgi" && underCgiBin) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ptzRequests.push_back(req.query);
        }
        // A missing or non-numeric ch becomes 0, and a channel absent from the table is answered
        // with 0.
        const int ch = atoi(req.Param("ch").c_str());
        const std::string command = req.Param("command");
        // Only commands "16" and "15" look up a value; any other command is answered with "OK".
        const std::map<int, int>* table = command == "16" ? &m_config.ptzCaps
                                          : command == "15" ? &m_config.ptzValues
                                                            : nullptr;
        conn.Write(kOkHead);
        if (table == nullptr) {
            body("OK\r\n");
            return;
        }
        const auto it = table->find(ch);
        body(std::to_string(it == table->end() ? 0 : it->second) + "\r\n");
        return;
    }
    if (cgi == "getstream.cgi" && underCgiBin) {
        // No blank line ends this head; the frames follow raw, with no stall or trickle, and stop
        // at the first failed write.
        conn.Write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n");
        for (const std::string& frame : m_config.liveFrames)
            if (!conn.Write(frame))
                break;
        return;
    }
    if (cgi == "nvrlog_xml.cgi" && underCgiBin) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_logRequests.push_back(req.head);
        }
        conn.Write("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n");
        body(EventLogBody(m_config, req, f.logCutAfterEntries));
        return;
    }
    if (cgi == "rec_file.cgi" && underCgiBin) {
        // func 0 lists a folder, func 1 reads a file, and anything else gets 400.
        if (req.Param("func") == "0")
            ReplyListing(req, conn, f);
        else if (req.Param("func") == "1")
            ReplyFile(req, conn, f);
        else
            conn.Write("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
        return;
    }
    conn.Write("HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n");
}

// After the head, the reply is a code line, then for code 0 a count and one line per entry.
// Overrides are tried in this order: listCodeText, listCode, listBody (after a "0" line), and only
// then the real folder.
void SimRecorder::ReplyListing(const simhttp::Request& req, simhttp::Connection& conn, const Faults& f)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listed.push_back(req.Param("path"));
    }
    conn.Write(kOkHead);
    conn.Write("\r\n");
    if (f.stallMs > 0 && !conn.Sleep(f.stallMs))
        return;
    // With bFirstOnly set, only the first listing of a round is held.
    if (f.holdListing && !Hold(conn, f.holdLimitMs, true))
        return;
    if (f.tricklePiece > 0)
        conn.SetTrickle(f.tricklePiece, f.tricklePauseMs);
    if (!f.listCodeText.empty()) {
        conn.Write(f.listCodeText + "\r\n");
        return;
    }
    if (f.listCode != 0) {
        conn.Write(std::to_string(f.listCode) + "\r\n");
        return;
    }
    if (!f.listBody.empty()) {
        conn.Write("0\r\n" + f.listBody);
        return;
    }
    const std::string folder = Resolve(req.Param("path"));
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) {
        conn.Write("-2\r\n");
        return;
    }
    std::vector<std::pair<std::string, std::string>> lines;  // name, line
    // When the folder cannot be read, ec is set and the iterator is empty, so the reply is a "0"
    // line followed by a count of 0.
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        struct stat st {};
        if (stat(e.path().c_str(), &st) != 0)
            continue;
        const bool dir = S_ISDIR(st.st_mode);
        const std::string name = e.path().filename().string();
        // Lines look like "F <size> <mtime> name" or "D 0 <mtime> name" and are sorted by name.
        lines.emplace_back(name, std::string(dir ? "D " : "F ") + std::to_string(dir ? 0 : st.st_size) + " " +
                                     DateTimeText(st.st_mtime) + " " + name);
    }
    std::sort(lines.begin(), lines.end());
    std::string text = "0\r\n" + std::to_string(lines.size()) + "\r\n";
    for (const auto& l : lines)
        text += l.second + "\r\n";
    conn.Write(text);
}

// Code -2 means a bad path, a missing file or something other than a regular file, and -3 means a
// start offset past the end; a start equal to the size gives "0" and no data.
void SimRecorder::ReplyFile(const simhttp::Request& req, simhttp::Connection& conn, const Faults& f)
{
    conn.Write(kOkHead);
    conn.Write("\r\n");
    if (f.stallMs > 0 && !conn.Sleep(f.stallMs))
        return;
    if (f.readCode != 0) {
        conn.Write(std::to_string(f.readCode) + "\r\n");
        return;
    }
    const std::string path = Resolve(req.Param("path"));
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    if (path.empty() || !in || !fs::is_regular_file(path, ec)) {
        conn.Write("-2\r\n");
        return;
    }
    const uint64_t size = fs::file_size(path, ec);
    // A missing or non-numeric start_pos reads as 0.
    const uint64_t start = strtoull(req.Param("start_pos").c_str(), nullptr, 10);
    if (start > size) {
        conn.Write("-3\r\n");
        return;
    }
    conn.Write("0\r\n");
    // Holds only reads that start below holdStartBelow; with a value of 100, a read from 0 is held
    // and a resume from 150 is not.
    if (f.holdStartBelow > 0 && start < f.holdStartBelow && !Hold(conn, f.holdLimitMs, false))
        return;
    if (f.tricklePiece > 0)
        conn.SetTrickle(f.tricklePiece, f.tricklePauseMs);
    in.seekg(static_cast<std::streamoff>(start));
    std::vector<char> buf(64 * 1024);
    uint64_t sent = 0;
    while (in && !conn.Stopping()) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        size_t n = static_cast<size_t>(in.gcount());
        if (n == 0)
            break;
        const char* p = buf.data();
        while (n > 0) {
            // Up to the hold, then the rest once it is released.
            size_t part = n;
            // The chunk is split so that exactly holdFileAt bytes go out before the hold. With
            // holdFileAt 1000 and a 64 KiB chunk, 1000 bytes are written, the reply holds, then
            // 64536 follow. sent counts from start_pos, not from the file's beginning.
            if (f.holdFileAt > sent)
                part = static_cast<size_t>(std::min<uint64_t>(part, f.holdFileAt - sent));
            if (!conn.Write(p, part))
                return;
            m_nFileBytes += part;
            sent += part;
            p += part;
            n -= part;
            // With bFirstOnly set, only the first download of a round pauses at this point.
            if (f.holdFileAt > 0 && sent == f.holdFileAt && !Hold(conn, f.holdLimitMs, true))
                return;
        }
    }
}

}  // namespace simrecorder
