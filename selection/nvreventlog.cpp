/*
 * Asks a recorder for its event log over HTTP and turns the reply into a list of records ordered
 * from latest to earliest. CNVREventLogWorker::Start runs QueryEventLog on its own thread, and
 * QueryEventLog repeats RunAttempt up to kEventLogAttempts times. Each attempt builds the request
 * with BuildEventLogRequest, connects, sends and skips the HTTP header. It then feeds each reply
 * line to CNVREventLogParser, which gathers the tags of each <info> entry and hands them to
 * CNVREventLogList::SortingAdd. A CNVREventLogStop shared with the transfer holds a stop flag and
 * the current socket, so Raise can break a blocked read from another thread. Results come back
 * through Take, which accepts only the generation number Start returned.
 */
#include "selection/nvreventlog.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/core/trace.h"
#include "recording/httptran.h"
#include "recording/tavrincgi.h"
#include "selection/serveraddress.h"

namespace {

// The numbers of "date_time" read like atoi: leading blanks, a sign, digits.
int AtoiAt(const std::string& text, size_t pos, size_t end)
{
    // An empty span reads as 0; otherwise the piece is copied and read by atoi, which stops at the
    // first non-digit.
    return pos < end ? std::atoi(text.substr(pos, end - pos).c_str()) : 0;
}

// Reads a decimal number like strtoul, kept to 32 bits.
uint32_t ToDword(const std::string& text)
{
    // The result is cast to 32 bits; text that starts with no digits gives 0.
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

void RemoveAll(std::string* pText, const std::string& what)
{
    // The search resumes at the erase point because the text after it has moved there. Example:
    // removing "ab" from "aabb" leaves "ab", since the second pair forms only behind the resume
    // point.
    for (size_t pos = pText->find(what); pos != std::string::npos; pos = pText->find(what, pos))
        pText->erase(pos, what.size());
}

// The order matters: index 0 is the time and 1 the message, then event id, type, camera and
// sequence number, matching SortingAdd's arguments after the level.
const char* const kFieldNames[6] = { "date_time", "msg", "event_ID", "type", "camera", "seq_num" };

} // namespace

int64_t ParseEventLogTime(const std::string& text)
{
    // The separators must come in order: two '-', then a space, then two ':'. A missing one gives
    // 0, and the seconds run to the end of the text.
    const size_t d1 = text.find('-');
    const size_t d2 = d1 == std::string::npos ? d1 : text.find('-', d1 + 1);
    const size_t sp = d2 == std::string::npos ? d2 : text.find(' ', d2 + 1);
    const size_t c1 = sp == std::string::npos ? sp : text.find(':', sp + 1);
    const size_t c2 = c1 == std::string::npos ? c1 : text.find(':', c1 + 1);
    if (c2 == std::string::npos) return 0;
    SYSTEMTIME st {};
    const int parts[6] = { AtoiAt(text, 0, d1), AtoiAt(text, d1 + 1, d2), AtoiAt(text, d2 + 1, sp),
        AtoiAt(text, sp + 1, c1), AtoiAt(text, c1 + 1, c2), AtoiAt(text, c2 + 1, text.size()) };
    // Checking before the casts keeps out values that would wrap in a uint16_t.
    for (int v : parts)
        if (v < 0 || v > 30827) return 0;
    st.wYear = static_cast<uint16_t>(parts[0]);
    st.wMonth = static_cast<uint16_t>(parts[1]);
    st.wDay = static_cast<uint16_t>(parts[2]);
    st.wHour = static_cast<uint16_t>(parts[3]);
    st.wMinute = static_cast<uint16_t>(parts[4]);
    st.wSecond = static_cast<uint16_t>(parts[5]);
    // Years before 1970 and impossible dates, such as a 13th month, give 0, which
    // EventLogTimeToSystemTime rejects.
    if (st.wYear < 1970 || !IsValidSystemTime(st)) return 0;
    // The day count times 86400 plus the time of day; for example, 01:02:03 adds 3600 + 120 + 3 =
    // 3723.
    return DaysFromCivil(st.wYear, st.wMonth, st.wDay) * 86400 + st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
}

bool EventLogTimeToSystemTime(int64_t seconds, SYSTEMTIME* pst)
{
    // Zero marks an unparsed time and ParseEventLogTime never yields a negative one, so both fail.
    if (pst == nullptr || seconds <= 0) return false;
    // FILETIME counts 100-ns ticks, so each second adds 10,000,000 to the epoch value.
    FILETIME ft = U64ToFileTime(FILETIME_UNIX_EPOCH + static_cast<uint64_t>(seconds) * 10000000ull);
    return FileTimeToSystemTime(&ft, pst);
}

bool CNVREventLog::GetSystemTime(SYSTEMTIME* pst) const
{
    return EventLogTimeToSystemTime(m_time, pst);
}

bool CNVREventLogList::SortingAdd(int nLevel, const std::string& strDateTime, const std::string& strMsg,
    const std::string& strEventID, const std::string& strType, const std::string& strCamera,
    const std::string& strSeqNum)
{
    auto rec = std::make_unique<CNVREventLog>();
    rec->m_nLogLevel = nLevel;
    rec->m_strTime = strDateTime;
    // An unparsable time becomes 0, so such records sort after all dated ones.
    rec->m_time = ParseEventLogTime(strDateTime);
    rec->m_strContent = strMsg;
    rec->m_dwEventID = ToDword(strEventID);
    rec->m_strType = strType;
    rec->m_dwCamera = ToDword(strCamera);
    rec->m_dwSeqNum = ToDword(strSeqNum);
    // The list runs from the latest to the earliest time: the records of the
    // new one's time form one run; a duplicate can only be in that run, and
    // the new record goes at its end.
    const int64_t t = rec->m_time;
    // partition_point needs the list ordered by descending time, and inserting only at these
    // points keeps that order.
    auto first = std::partition_point(
        m_records.begin(), m_records.end(), [t](const std::unique_ptr<CNVREventLog>& r) { return r->m_time > t; });
    auto last = std::partition_point(
        first, m_records.end(), [t](const std::unique_ptr<CNVREventLog>& r) { return r->m_time == t; });
    // Only level and message decide a duplicate; event id, type, camera and sequence number are
    // not compared.
    for (auto it = first; it != last; ++it)
        if ((*it)->m_nLogLevel == nLevel && (*it)->m_strContent == rec->m_strContent) return false;
    // Inserting after the run keeps records of equal time in arrival order.
    m_records.insert(last, std::move(rec));
    return true;
}

void CNVREventLogParser::TakeTag(const std::string& line, const char* pszName, std::string* pValue, bool* pHave)
{
    // A field already found keeps its first value; later lines of the same entry cannot override
    // it.
    if (*pHave || std::strlen(pszName) > kEventLogMaxTagName) return;
    const std::string open = std::string("<") + pszName + ">";
    const size_t start = line.find(open);
    if (start == std::string::npos) return;
    const size_t from = start + open.size();
    // The closing tag must follow on the same line; otherwise the field stays unset and a later
    // line may still supply it.
    const size_t end = line.find(std::string("</") + pszName + ">", from);
    if (end == std::string::npos) return;
    *pValue = line.substr(from, std::min(end - from, kEventLogMaxValue));
    *pHave = true;
}

CNVREventLogParser::Line CNVREventLogParser::Feed(const char* pLine, size_t nLength)
{
    const std::string line(pLine, nLength);
    // An <info> line starts a new entry and discards any fields gathered for one that never
    // closed.
    if (line.find("<info>") != std::string::npos) {
        m_bInEntry = true;
        m_nLevel = 0;
        m_bHaveLevel = false;
        for (int i = 0; i < 6; ++i) {
            m_fields[i].clear();
            m_bHave[i] = false;
        }
    }
    if (m_bInEntry) {
        // The close is checked before any tags on the same line are read.
        if (line.find("</info>") != std::string::npos) {
            m_bInEntry = false;
            // Escaped <br /> markers are removed from the message before adding; a duplicate
            // refused by SortingAdd is dropped without notice.
            RemoveAll(&m_fields[1], "&lt;br /&gt;");
            m_pList->SortingAdd(m_nLevel, m_fields[0], m_fields[1], m_fields[2], m_fields[3], m_fields[4], m_fields[5]);
            return Line::Other;
        }
        if (line.find("</log>") != std::string::npos) {
            // The log ends inside an entry: that entry is not added.
            m_bInEntry = false;
            return Line::End;
        }
        const size_t lv = line.find("<level>");
        // Only the first <level> counts. atoi reads just past the 7-character tag and stops at the
        // first non-digit, so "<level>3</level>" gives 3.
        if (!m_bHaveLevel && lv != std::string::npos) {
            m_nLevel = std::atoi(line.c_str() + lv + 7);
            m_bHaveLevel = true;
        }
        for (int i = 0; i < 6; ++i)
            TakeTag(line, kFieldNames[i], &m_fields[i], &m_bHave[i]);
        return Line::Other;
    }
    // Outside entries only three kinds of line matter: the maximum sequence number (read past its
    // 13-character tag), the announced count (which is only traced) and the end of the log.
    const size_t ms = line.find("<max_seq_num>");
    if (ms != std::string::npos) {
        m_dwMaxSeqNum = ToDword(line.substr(ms + 13));
        return Line::MaxSeqNum;
    }
    const size_t num = line.find("<num>");
    if (num != std::string::npos) {
        TraceF("nvrlog: %u entries announced\n", ToDword(line.substr(num + 5)));
        return Line::Other;
    }
    if (line.find("</log>") != std::string::npos) return Line::End;
    return Line::Other;
}

bool ParseEventLogText(const std::string& body, CNVREventLogList* pList, uint32_t* pMaxSeqNum)
{
    CNVREventLogParser parser(pList);
    // Pieces are at most one less than kEventLogLineCapacity, the buffer RunAttempt reads into, so
    // a longer line reaches Feed in several pieces.
    const size_t piece = kEventLogLineCapacity - 1;
    size_t pos = 0;
    while (pos < body.size()) {
        const size_t lf = body.find('\n', pos);
        // Each line keeps its '\n'; a last line without one runs to the end of the body.
        const size_t lineEnd = lf == std::string::npos ? body.size() : lf + 1;
        const size_t n = std::min(lineEnd - pos, piece);
        const auto kind = parser.Feed(body.data() + pos, n);
        pos += n;
        if (kind == CNVREventLogParser::Line::MaxSeqNum && pMaxSeqNum != nullptr) *pMaxSeqNum = parser.MaxSeqNum();
        // Returns true only once </log> is seen; a body ending without it gives false but keeps
        // the records already added.
        if (kind == CNVREventLogParser::Line::End) return true;
    }
    return false;
}

std::string EventTypeFilter(int nItem)
{
    static const char* const kFilters[] = { "", "&type=11", "&type=12", "&type=13", "&type=14", "&type=15" };
    // Indexes outside 0..5 give the same empty filter as item 0.
    return nItem >= 0 && nItem < 6 ? kFilters[nItem] : "";
}

std::string EventRequestTime(const SYSTEMTIME& st)
{
    char buf[48];
    // A '-' joins the date and the time, so the text uses only characters that IsRequestField
    // accepts.
    snprintf(buf, sizeof(buf), "%04d-%02d-%02d-%02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
        st.wSecond);
    return buf;
}

namespace {

// The request's own fields: times, filters. Only the characters they are
// made of, so that nothing typed can reach the request line.
bool IsRequestField(const std::string& text)
{
    // Uppercase letters, blanks, '/', '?', CR and LF are refused, as is text of 64 characters or
    // more; an empty field passes.
    return text.size() < 64 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == ':' || c == '&' || c == '=';
    });
}

} // namespace

bool BuildEventLogRequest(const NVREventLogRequest& req, uint32_t dwSeqNum, std::string* pOut, std::string* pWhy)
{
    auto fail = [pWhy](const char* why) {
        if (pWhy != nullptr) *pWhy = why;
        return false;
    };
    // The checks run in order and the first failure sets pWhy; pOut is written only on success.
    if (pOut == nullptr) return fail("no output");
    if (!IsAcceptableHost(req.strHost)) return fail("the server address is not acceptable");
    if (req.nPort < 1 || req.nPort > 65535) return fail("the port is not 1 to 65535");
    if (!IsRequestField(req.strStartTime) || !IsRequestField(req.strStopTime) || !IsRequestField(req.strTypeFilter)
        || !IsRequestField(req.strCameraFilter))
        return fail("a time or filter of the request is not acceptable");
    char path[kEventLogMaxPath + 2];
    const int np = snprintf(path, sizeof(path),
        "/cgi-bin/nvrlog_xml.cgi?seq_num=%u&count=-10000&start_time=%s&stop_time=%s%s%s", dwSeqNum,
        req.strStartTime.c_str(), req.strStopTime.c_str(), req.strTypeFilter.c_str(), req.strCameraFilter.c_str());
    // snprintf returns the full length even when it truncates, so an overlong path is caught here.
    if (np < 0 || static_cast<size_t>(np) > kEventLogMaxPath) return fail("the request path is too long");
    char auth[1024];
    if (!MakeBasicAuth(req.strUser.c_str(), req.strPassword.c_str(), auth, sizeof(auth)))
        return fail("the user name and password are too long");
    // The credentials go into a header line, so a CR or LF in them is refused.
    if (std::strpbrk(auth, "\r\n") != nullptr) return fail("the authorization holds a line break");
    std::string text = std::string("GET ") + path + " HTTP/1.1\r\nUser-Agent: Monitor\r\nHost: " + req.strHost
        + "\r\nAuthorization: Basic " + auth + "\r\n\r\n";
    if (text.size() > kEventLogMaxRequest) return fail("the request is too long");
    *pOut = std::move(text);
    return true;
}

void CNVREventLogStop::Raise()
{
    // The flag is set before the mutex is taken, so a transfer polling it sees the stop even
    // before a socket is registered.
    std::atomic_ref<int>(m_nStop).store(1);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Shutting the socket down ends a receive blocked on it.
    if (m_fd >= 0) shutdown(m_fd, SHUT_RDWR);
}

void CNVREventLogStop::SetSocket(int fd)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fd = fd;
    // A socket registered after Raise is shut down at once, so whichever of the two calls comes
    // first, the stop reaches the socket.
    if (fd >= 0 && IsRaised()) shutdown(fd, SHUT_RDWR);
}

namespace {

enum class Attempt { Done, NewSeqNum, Failed, Unanswered };

std::string WaitText(unsigned ms)
{
    // 3000 gives "3 s" and 1500 gives "1500 ms".
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

Attempt RunAttempt(const NVREventLogRequest& req, uint32_t* pdwSeqNum, int nAttempt, CNVREventLogList* pList,
    CNVREventLogStop* pStop, std::string* pWhy)
{
    std::string request;
    if (!BuildEventLogRequest(req, *pdwSeqNum, &request, pWhy)) return Attempt::Failed;
    HTTPTran tran(pStop->Flag());
    if (!tran.Create()) {
        *pWhy = "cannot make a socket";
        return Attempt::Failed;
    }
    // The socket stays registered with the stop object for the whole attempt; Unset clears it on
    // every return path.
    pStop->SetSocket(tran.GetSocket());
    struct Unset {
        CNVREventLogStop* p;
        ~Unset() { p->SetSocket(-1); }
    } unset { pStop };
    // Connecting and sending share one budget.
    const auto start = std::chrono::steady_clock::now();
    unsigned budget = 3000;
    // No connection, or a request the recorder does not take: it does not
    // answer (a stop is told by the caller).
    if (!tran.Connect(req.strHost.c_str(), static_cast<unsigned short>(req.nPort), &budget)) {
        *pWhy = std::string("the recorder does not answer: cannot connect to ") + req.strHost + ":"
            + std::to_string(req.nPort) + " (" + tran.GetErrorText() + ")";
        // A stop raised during the connect turns the result into Failed, so QueryEventLog does not
        // report the recorder as unanswered.
        return pStop->IsRaised() ? Attempt::Failed : Attempt::Unanswered;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The remaining budget comes from the clock. A connect that took 1200 ms leaves 1800 ms to
    // send; one that took 3000 ms or more leaves nothing and fails at once.
    budget = took.count() >= 3000 ? 0u : 3000u - static_cast<unsigned>(took.count());
    if (budget == 0 || !tran.Send(request.data(), static_cast<int>(request.size()), &budget)) {
        *pWhy = "the recorder does not answer: it does not take the request";
        return pStop->IsRaised() ? Attempt::Failed : Attempt::Unanswered;
    }
    const unsigned lineWait = EventLogLineWaitMs();
    char line[kEventLogLineCapacity];
    size_t total = 0;
    // Each line gets a fresh wait of lineWait ms. Every byte counts toward kEventLogReplyLimit,
    // and passing it ends reading as if the line had failed.
    auto readLine = [&](int* pn) {
        unsigned lineBudget = lineWait;
        int err = 0;
        *pn = kEventLogLineCapacity;
        if (!tran.RecvLine(line, pn, &lineBudget, &err)) return false;
        total += static_cast<size_t>(*pn);
        return total <= kEventLogReplyLimit;
    };
    int n = 0;
    const bool bFirst = readLine(&n);
    // The wait ran out before a whole status line came (WaitReady's idle
    // limit): the recorder does not answer. A connection closed at once is
    // an answer of sorts and is asked again.
    if ((!bFirst || n < 1 || line[n - 1] != '\n') && tran.GetLastError() == WSAECONNABORTED && !pStop->IsRaised()) {
        *pWhy = "the recorder does not answer: no reply within " + WaitText(lineWait);
        return Attempt::Unanswered;
    }
    // Any other failure before the status line is a plain failure that QueryEventLog may retry.
    if (!bFirst) {
        *pWhy = "the connection closed before a reply";
        return Attempt::Failed;
    }
    HttpStatusLine status;
    // Only status 200 goes on; the error quotes the status line up to its line break.
    if (!ParseHttpStatusLine(std::string(line, static_cast<size_t>(n)), &status) || status.nCode != 200) {
        *pWhy = "the recorder answered \"" + std::string(line, strcspn(line, "\r\n")) + "\"";
        return Attempt::Failed;
    }
    for (;;) {
        if (!readLine(&n)) {
            *pWhy = "the reply ended in its header";
            return Attempt::Failed;
        }
        // The header ends at the first empty line, with or without CR.
        if (std::strcmp(line, "\r\n") == 0 || std::strcmp(line, "\n") == 0) break;
    }
    CNVREventLogParser parser(pList);
    while (readLine(&n)) {
        switch (parser.Feed(line, static_cast<size_t>(n))) {
        case CNVREventLogParser::Line::End:
            return Attempt::Done;
        case CNVREventLogParser::Line::MaxSeqNum:
            // A different maximum sequence number restarts the query with that number, except on
            // the last attempt, where parsing goes on with the old one.
            if (parser.MaxSeqNum() != *pdwSeqNum && nAttempt < kEventLogAttempts - 1) {
                *pdwSeqNum = parser.MaxSeqNum();
                *pWhy = "the recorder reported sequence number " + std::to_string(*pdwSeqNum);
                return Attempt::NewSeqNum;
            }
            break;
        case CNVREventLogParser::Line::Other:
            break;
        }
    }
    *pWhy = total > kEventLogReplyLimit ? "the reply is too long" : "the reply ended before </log>";
    return Attempt::Failed;
}

} // namespace

NVREventLogResult QueryEventLog(
    const NVREventLogRequest& req, uint32_t* pdwSeqNum, CNVREventLogList* pList, CNVREventLogStop* pStop)
{
    NVREventLogResult result;
    // The list is emptied first, so rows from an earlier query never mix in.
    pList->RemoveAll();
    for (int attempt = 0; attempt < kEventLogAttempts; ++attempt) {
        ++result.nAttempts;
        const Attempt a = RunAttempt(req, pdwSeqNum, attempt, pList, pStop, &result.strError);
        if (a == Attempt::Done) {
            result.bOk = true;
            // Success clears the errors left by earlier attempts.
            result.strError.clear();
            return result;
        }
        if (a == Attempt::Unanswered) {
            // Nothing of this attempt was read: its list is empty.
            result.bUnanswered = true;
            break;
        }
        if (attempt == kEventLogAttempts - 1) break; // the last attempt's rows stay
        // A failed attempt's partial rows are dropped before the next try.
        pList->RemoveAll();
        // A stop ends the retries with the error "stopped"; this comes after the clear, so a
        // stopped query returns an empty list.
        if (pStop->IsRaised()) {
            result.strError = "stopped";
            break;
        }
    }
    return result;
}

unsigned EventLogLineWaitMs()
{
    // The wait scales with the CGI time budget: a budget twice DEFAULT_BUDGET_MS doubles
    // kEventLogLineWaitMs. The clamp keeps it at least 1 ms and at most 100 times the default.
    const uint64_t wait
        = uint64_t { CTavrinCgi::GetBudgetMs() } * kEventLogLineWaitMs / CTavrinCgi::DEFAULT_BUDGET_MS;
    return static_cast<unsigned>(std::clamp<uint64_t>(wait, 1, kEventLogLineWaitMs * 100ull));
}

bool IsFullLogModel(const std::string& model)
{
    static const char* const kModels[]
        = { "TN-2104", "TN-2105", "TN-2106", "TN-2107", "TN-2108", "TN-2108U", "TN-2109U" };
    // Requires an exact, case-sensitive match with one of the listed model names.
    return std::any_of(std::begin(kModels), std::end(kModels), [&](const char* m) { return model == m; });
}

bool IsEventLogFirmwareSupported(const std::string& version)
{
    // Up to three dotted numbers, missing ones 0; a component ends at the
    // first character that is not a digit.
    if (version.empty() || version[0] < '0' || version[0] > '9') return false;
    unsigned long long parts[3] = { 0, 0, 0 };
    size_t pos = 0;
    for (int i = 0; i < 3 && pos < version.size(); ++i) {
        while (pos < version.size() && version[pos] >= '0' && version[pos] <= '9') {
            // Each component is capped at 1000000000, so long runs of digits cannot overflow.
            parts[i] = std::min<unsigned long long>(
                parts[i] * 10 + static_cast<unsigned>(version[pos] - '0'), 1000000000ull);
            ++pos;
        }
        if (pos >= version.size() || version[pos] != '.') break;
        ++pos;
    }
    static const unsigned long long kMinimum[3] = { 3, 0, 0 };
    // Supported means not lexicographically below 3.0.0.
    return !std::lexicographical_compare(parts, parts + 3, kMinimum, kMinimum + 3);
}

uint64_t CNVREventLogWorker::Start(const NVREventLogRequest& req, uint32_t dwSeqNum, DoneFn onDone)
{
    // Stop joins any earlier thread before the shared state is reset.
    Stop();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop.Reset();
    m_bDone = false;
    // Each start gets a new generation; Take and onDone use it to tell this query's result from a
    // cancelled or replaced one.
    const uint64_t generation = ++m_nGeneration;
    m_list.RemoveAll();
    m_result = NVREventLogResult();
    m_thread = std::thread([this, req, dwSeqNum, generation, onDone = std::move(onDone)] {
        // The thread fills its own list without the lock and swaps it in under the mutex only at
        // the end.
        CNVREventLogList list;
        uint32_t seq = dwSeqNum;
        NVREventLogResult result = QueryEventLog(req, &seq, &list, &m_stop);
        {
            std::lock_guard<std::mutex> l(m_mutex);
            m_list.Swap(list);
            m_dwSeqNum = seq;
            m_result = result;
            m_bDone = true;
        }
        m_cv.notify_all();
        // onDone runs on the query thread with the generation, after the lock is released; the
        // result itself waits for Take.
        if (onDone) onDone(generation);
    });
    return generation;
}

bool CNVREventLogWorker::Stop(int nWaitMs)
{
    // If no thread was started or it was already joined, there is nothing to stop.
    if (!m_thread.joinable()) return true;
    m_stop.Raise();
    bool bInTime;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Waits at most nWaitMs for the thread to report done; the join below waits for the thread
        // either way.
        bInTime = m_cv.wait_for(lock, std::chrono::milliseconds(nWaitMs), [this] { return m_bDone; });
    }
    if (!bInTime) TraceF("nvrlog: the query thread did not end in time; joining\n");
    m_thread.join();
    return bInTime;
}

bool CNVREventLogWorker::Cancel(int nWaitMs)
{
    const bool bInTime = Stop(nWaitMs);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Bumping the generation makes Take refuse the cancelled query's result; the list is cleared
    // as well.
    ++m_nGeneration;
    m_list.RemoveAll();
    return bInTime;
}

bool CNVREventLogWorker::IsRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_bDone;
}

bool CNVREventLogWorker::Take(
    uint64_t nGeneration, CNVREventLogList* pList, uint32_t* pdwSeqNum, NVREventLogResult* pResult)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only a finished query of the current generation can be taken.
        if (nGeneration != m_nGeneration || !m_bDone) return false;
    }
    // The thread has set its result and ends without touching anything else.
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    // The list moves out by swap and the internal one is emptied, so a second Take with the same
    // generation gives an empty list.
    pList->Swap(m_list);
    m_list.RemoveAll();
    if (pdwSeqNum != nullptr) *pdwSeqNum = m_dwSeqNum;
    if (pResult != nullptr) *pResult = m_result;
    return true;
}
