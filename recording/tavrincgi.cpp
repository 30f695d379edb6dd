/*
 * Talks to a recorder through HTTP GET requests with Basic authentication. Each call builds a
 * CgiRequest, which connects, sends the request and reads the status line within a wait budget. It
 * then reads text lines that the static parsers turn into listings, channel records, status runs
 * and key/value answers. File reads go through rec_file.cgi, and downloads either hand pieces to a
 * callback or move bytes from socket to file through a pipe with splice. The last status and
 * socket error are kept per thread, while the budget is one process-wide atomic value. Log queries
 * feed each reply line to an XML tag parser whose callbacks fill a LogParseState.
 */
#include "recording/tavrincgi.h"

#include "platform/core/hexdigit.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/core/abortflag.h"
#include "platform/core/trace.h"
#include "platform/core/utf8.h"
#include "recording/httptran.h"
#include "recording/kdframe.h"
#include "recording/xmltag.h"

namespace {

// Idle limit of each wait of a request: connecting, sending, the status line
// and the text lines.
std::atomic<unsigned> g_cgiBudgetMs{CTavrinCgi::DEFAULT_BUDGET_MS};
// Each line read into m_szLine is limited to this many bytes, terminator included.
constexpr int LINE_CAPACITY = 4096;
// A request longer than this is not sent at all, because FormatRequest returns empty for it.
constexpr size_t REQUEST_CAPACITY = 1024;
// A download hands on what has arrived, up to this much at a time: large
// pieces on a fast link (fewer calls, larger writes for the caller), no
// waiting for a full piece on a slow one.
constexpr int DATA_CHUNK = 256 * 1024;
// A live frame larger than this, or a picture beyond 3072 x 2048, is not one
// the recorder sends.
constexpr uint32_t LIVE_FRAME_LIMIT = 1000000;

const char* const kBlanks = " \t\r\n";

// These hold the results of the latest Start on this thread, so requests on other threads do not
// overwrite them.
thread_local int t_lastStatus = 0;
thread_local int t_lastSocketError = 0;

std::string TrimRight(std::string s)
{
    const size_t end = s.find_last_not_of(kBlanks);
    // An all-blank string is erased to empty.
    s.erase(end == std::string::npos ? 0 : end + 1);
    return s;
}

std::string Trim(const std::string& s)
{
    const size_t start = s.find_first_not_of(kBlanks);
    if (start == std::string::npos)
        return std::string();
    return TrimRight(s.substr(start));
}

// atoi on a piece of a line (never reads beyond it).
int AtoiPart(const std::string& s, size_t pos, size_t len)
{
    if (pos >= s.size())
        return 0;
    // substr copies at most len bytes, so atoi stops at the piece's end even when more digits
    // follow.
    return atoi(s.substr(pos, len).c_str());
}

// A line is a non-negative answer code when it is a positive number or
// exactly "0".
bool IsNonNegativeCode(const std::string& line, int code)
{
    // atoi gives 0 for text without digits, so only the exact line "0" counts as code zero and
    // "abc" does not.
    return code > 0 || line == "0";
}

// One CGI exchange: its own connection, the shared budget, a line buffer.
class CgiRequest {
public:
    CgiRequest(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword, int* pAbort)
        : m_tran(pAbort), m_pszHost(pszHost), m_nPort(nPort), m_pszUser(pszUser), m_pszPassword(pszPassword),
          m_pAbort(pAbort)
    {
        m_tran.SetTraceErrors(true);
        m_szLine[0] = '\0';
    }

    // Connects, sends the GET and reads the status line. The status code,
    // or -1 when no status line could be read.
    int Start(const std::string& pathAndQuery)
    {
        // Both values are cleared first, so a request that fails before any answer leaves status 0
        // together with this attempt's socket error.
        t_lastStatus = 0;
        t_lastSocketError = 0;
        const int status = StartRequest(pathAndQuery);
        // A status of -1 is stored as 0, which LastRequestUnanswered reads as no answer.
        t_lastStatus = status > 0 ? status : 0;
        t_lastSocketError = m_tran.GetLastError();
        return status;
    }

    int StartRequest(const std::string& pathAndQuery)
    {
        // Closing any earlier connection lets Exchange call Start twice on one object, and each
        // exchange starts with the full budget.
        m_tran.Close();
        m_nBudget = CTavrinCgi::GetBudgetMs();
        if (m_pszHost == nullptr || m_nPort <= 0 || m_nPort > 65535)
            return -1;
        if (!m_tran.Create(SOCK_STREAM_VALUE, 0, nullptr, 0, AF_INET_VALUE, false))
            return -1;
        // The same m_nBudget is passed to connect, send and the status-line read.
        if (!m_tran.Connect(m_pszHost, static_cast<unsigned short>(m_nPort), &m_nBudget))
            return -1;
        char credentials[1024];
        if (!MakeBasicAuth(m_pszUser, m_pszPassword, credentials, sizeof(credentials)))
            return -1;
        std::string request = CTavrinCgi::FormatRequest(pathAndQuery.c_str(), m_pszHost, m_nPort, credentials);
        // The encoded credentials are wiped from the stack once they are part of the request.
        memset(credentials, 0, sizeof(credentials));
        if (request.empty()) {
            TraceF("CTavrinCgi: request for %s too long, not sent", m_pszHost);
            return -1;
        }
        const bool bSent = m_tran.Send(request.data(), static_cast<int>(request.size()), &m_nBudget);
        // The request text holds the credentials, so it is overwritten before its memory is
        // released.
        std::fill(request.begin(), request.end(), '\0');
        if (!bSent)
            return -1;
        if (m_tran.ReadLine(m_szLine, LINE_CAPACITY, &m_nBudget, nullptr) == 0)
            return -1;
        // -1 when no status line arrived; otherwise the code that GetHttpStatus reads from it.
        return GetHttpStatus(m_szLine);
    }

    // The request, and once more on the alternate path when a status line
    // arrived that is not 200. True on 200.
    bool Exchange(const std::string& path, const std::string* pAlternate)
    {
        const int status = Start(path);
        if (status == 200)
            return true;
        // Only a status line other than 200 leads to the alternate path; a failure to connect or
        // send (-1) is not retried.
        if (status > 0 && pAlternate != nullptr)
            return Start(*pAlternate) == 200;
        return false;
    }

    bool ReadLine(std::string* pLine)
    {
        // A 0 from the transport means no further line, and that ends the caller's reading loop.
        if (m_tran.ReadLine(m_szLine, LINE_CAPACITY, &m_nBudget, nullptr) == 0)
            return false;
        pLine->assign(m_szLine);
        return true;
    }
    bool SkipHeader(std::string* pLine)
    {
        // Callers use this to reach the first body line after the response header.
        if (m_tran.SkipHeader(m_szLine, LINE_CAPACITY, &m_nBudget, nullptr) == 0)
            return false;
        pLine->assign(m_szLine);
        return true;
    }
    // Gives the following waits the full budget again; GetLogInfo calls it before every line.
    void ResetBudget() { m_nBudget = CTavrinCgi::GetBudgetMs(); }
    HTTPTran& Tran() { return m_tran; }
    bool Aborted() const { return AbortRequested(m_pAbort); }

    // Socket type and address family values passed to HTTPTran::Create.
    static constexpr int SOCK_STREAM_VALUE = 1;
    static constexpr int AF_INET_VALUE = 2;

private:
    HTTPTran m_tran;
    const char* m_pszHost;
    int m_nPort;
    const char* m_pszUser;
    const char* m_pszPassword;
    int* m_pAbort;
    // Also set here, so even a read before Start has a budget.
    unsigned m_nBudget = CTavrinCgi::GetBudgetMs();
    char m_szLine[LINE_CAPACITY];
};

std::string Escaped(const char* pszText)
{
    std::string out;
    // Null text is escaped as an empty string.
    UrlEscape(pszText != nullptr ? pszText : "", out);
    return out;
}

// Copies text into a fixed field, cut to fit and NUL-terminated.
void CopyField(char* pField, size_t nSize, const char* pszText)
{
    // Requires nSize >= 1 and a non-null pszText. The text is cut to nSize - 1 bytes.
    const size_t n = std::min(strlen(pszText), nSize - 1);
    memcpy(pField, pszText, n);
    pField[n] = '\0';
}

// A status digit that is no hexadecimal digit counts as 0.
int HexValue(char c) { return IsHexDigitChar(c) ? HexDigitValue(c) : 0; }

// Eight characters as a hexadecimal number; 0 when they are not one.
uint32_t Hex8(const char* p)
{
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        // Any non-hex character among the eight gives 0; a terminator counts as one, so reading
        // stops there.
        if (!IsHexDigitChar(p[i]))
            return 0;
        v = (v << 4) | static_cast<uint32_t>(HexValue(p[i]));
    }
    return v;
}

// A request answered by a line "OK" or "NG": *pnAnswer 1 or 0 (when asked
// for); false when no such line comes.
bool OkNgRequest(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword, const char* path,
    int* pnAnswer, int* pAbort)
{
    CgiRequest req(pszHost, nPort, pszUser, pszPassword, pAbort);
    if (!req.Exchange(path, nullptr)) return false;
    std::string line;
    while (req.ReadLine(&line)) {
        const std::string t = Trim(line);
        // Lines are trimmed, and any line other than OK or NG is skipped; the first OK or NG
        // decides.
        if (t == "OK" || t == "NG") {
            if (pnAnswer != nullptr) *pnAnswer = t == "OK" ? 1 : 0;
            return true;
        }
    }
    return false;
}

}  // namespace

std::string CTavrinCgi::FormatRequest(const char* pszPathAndQuery, const char* pszHost, int nPort,
                                      const char* pszCredentials)
{
    char request[REQUEST_CAPACITY];
    const int n = snprintf(request, sizeof(request),
                           "GET %s HTTP/1.1\r\nHost: %s:%u\r\nAuthorization: Basic %s\r\n\r\n",
                           pszPathAndQuery, pszHost, static_cast<unsigned>(nPort), pszCredentials);
    // n is the length snprintf needed, so n >= 1024 means the text was cut; then nothing is
    // returned and nothing is sent.
    if (n < 0 || static_cast<size_t>(n) >= sizeof(request))
        return std::string();
    // Nothing from outside may add a line to the request.
    for (const char* p : {pszPathAndQuery, pszHost})
        if (strpbrk(p, "\r\n") != nullptr)
            return std::string();
    // Exactly n bytes are copied out; the stack buffer, which holds the credentials, is then
    // zeroed.
    std::string out(request, static_cast<size_t>(n));
    memset(request, 0, sizeof(request));
    return out;
}

bool CTavrinCgi::ParseListingLine(const char* pszLine, CTavrinFileEntry* pEntry)
{
    const std::string line = TrimRight(pszLine != nullptr ? pszLine : "");
    // An entry is a type letter (F file, D directory), a size, a date-time token without blanks,
    // then the name; any other first letter is rejected.
    if (line.empty() || (line[0] != 'F' && line[0] != 'D'))
        return false;
    // type, size, date-time, name: blank by blank; the name keeps its blanks.
    size_t pos = line.find(' ');
    if (pos == std::string::npos)
        return false;
    // Runs of blanks between fields are skipped. A blank must follow both the size and the
    // date-time, but the name after them may be empty.
    pos = line.find_first_not_of(' ', pos);
    const size_t sizeEnd = pos == std::string::npos ? pos : line.find(' ', pos);
    if (sizeEnd == std::string::npos)
        return false;
    // strtoul stops at the first non-digit, so a size like "12x" reads as 12.
    const uint32_t size = static_cast<uint32_t>(strtoul(line.substr(pos, sizeEnd - pos).c_str(), nullptr, 10));
    pos = line.find_first_not_of(' ', sizeEnd);
    const size_t dateEnd = pos == std::string::npos ? pos : line.find(' ', pos);
    if (dateEnd == std::string::npos)
        return false;
    if (!ParseDateTime(line.substr(pos, dateEnd - pos).c_str(), &pEntry->m_date))
        return false;
    pos = line.find_first_not_of(' ', dateEnd);
    // The name is the rest of the line with inner blanks kept, repaired to valid UTF-8.
    const std::string name = pos == std::string::npos ? std::string() : RepairUtf8(line.substr(pos));
    pEntry->m_dwAttributes = line[0] == 'D' ? FILE_ATTRIBUTE_DIRECTORY : 0;
    pEntry->m_dwSize = size;
    // The name is cut at a character boundary to 259 bytes, then CopyField cuts it again to the
    // field size.
    CopyField(pEntry->m_szName, sizeof(pEntry->m_szName), name.substr(0, Utf8TruncateLength(name, 259)).c_str());
    return true;
}

bool CTavrinCgi::ParseStatusRuns(const char* pszLine, CChannelStatusList* pList)
{
    const std::string line = TrimRight(pszLine != nullptr ? pszLine : "");
    // The first three characters give the channel count.
    const int n = AtoiPart(line, 0, 3);
    // The list is cleared first, so a line that fails leaves it empty.
    pList->Clear();
    if (n < 0)
        return false;
    const size_t count = static_cast<size_t>(n);
    // All five runs must be there before anything is made.
    if (line.size() < 3 + 5 * count)
        return false;
    for (size_t i = 0; i < count; ++i) {
        // Run r holds channel i's digit at position 3 + r x count + i. For "002abcdef0123",
        // channel 1 gets record flags 0xB | 0xD << 16, alarm flags 0xF | 0x1 << 16 and extra 3.
        auto digit = [&](size_t run) { return static_cast<uint32_t>(HexValue(line[3 + run * count + i])); };
        auto st = std::make_unique<CChannelStatus>();
        st->m_nIndex = static_cast<int>(i);
        st->m_dwRecordFlags = digit(0) | (digit(1) << 16);
        st->m_dwAlarmFlags = digit(2) | (digit(3) << 16);
        st->m_nExtra = static_cast<int>(digit(4));
        pList->Add(std::move(st));
    }
    return true;
}

void CTavrinCgi::ParseChannelLines(const char* pszFirst, const char* pszSecond, CTavrinChannelInfo* pInfo)
{
    // Temporary fields one byte larger than the widths scanned, then copied
    // into the record's fields cut to fit.
    char text[LINE_CAPACITY];
    // Fields stay zero or empty when a line is too long or does not descramble.
    int number = 0, port1 = 0, port2 = 0;
    char name[17] = {}, host1[33] = {}, host2[33] = {}, text1[33] = {}, text2[33] = {};
    // Lines of LINE_CAPACITY bytes or more are skipped, so DescrambleLine always has room in text.
    if (strlen(pszFirst) < sizeof(text) && DescrambleLine(pszFirst, text, sizeof(text)) == 0)
        sscanf(text, "%03d%16s%32s%32s", &number, name, host1, host2);
    if (strlen(pszSecond) < sizeof(text) && DescrambleLine(pszSecond, text, sizeof(text)) == 0)
        sscanf(text, "%32s%32s%6d%6d", text1, text2, &port1, &port2);
    pInfo->m_nChannel = number;
    CopyField(pInfo->m_szName, sizeof(pInfo->m_szName), RepairUtf8(name).c_str());
    pInfo->m_addr1.m_nPort = port1;
    CopyField(pInfo->m_addr1.m_szHost, sizeof(pInfo->m_addr1.m_szHost), host1);
    pInfo->m_addr2.m_nPort = port2;
    CopyField(pInfo->m_addr2.m_szHost, sizeof(pInfo->m_addr2.m_szHost), host2);
    CopyField(pInfo->m_szText1, sizeof(pInfo->m_szText1), text1);
    CopyField(pInfo->m_szText2, sizeof(pInfo->m_szText2), text2);
}

int CTavrinCgi::GetLastStatus() { return t_lastStatus; }

// True when the latest request on this thread got no status line and the socket reported an error.
bool CTavrinCgi::LastRequestUnanswered() { return t_lastStatus == 0 && t_lastSocketError != 0; }

// A single value shared by all threads; each CgiRequest reads it when built and again in
// StartRequest.
unsigned CTavrinCgi::GetBudgetMs() { return g_cgiBudgetMs.load(std::memory_order_relaxed); }
void CTavrinCgi::SetBudgetMs(unsigned nMs) { g_cgiBudgetMs.store(nMs, std::memory_order_relaxed); }
int CTavrinCgi::GetLastSocketError() { return t_lastSocketError; }

// ---------------------------------------------------------------------------
// Helpers.

bool CTavrinCgi::ParseKeyValue(const char* pszLine, std::string* pKey, std::string* pValue)
{
    if (pszLine == nullptr)
        return false;
    const std::string line = Trim(pszLine);
    // The line is split at the first '=' after trimming the whole line. Key and value are not
    // trimmed on their own, so "a = b" gives key "a " and value " b".
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    if (pKey != nullptr)
        *pKey = line.substr(0, eq);
    if (pValue != nullptr)
        *pValue = line.substr(eq + 1);
    return true;
}

int CTavrinCgi::ParseDigits(const char* pszText, unsigned* pValue)
{
    if (pszText == nullptr)
        return 0;
    unsigned v = 0;
    int n = 0;
    // Only leading digits are counted, and *pValue is left untouched when there are none.
    while (pszText[n] >= '0' && pszText[n] <= '9') {
        v = v * 10 + static_cast<unsigned>(pszText[n] - '0');
        ++n;
    }
    if (n > 0 && pValue != nullptr)
        *pValue = v;
    return n;
}

bool CTavrinCgi::ParseDateTime(const char* pszText, SYSTEMTIME* pOut)
{
    // At least 19 characters are needed, because the seconds occupy positions 17 and 18.
    if (pszText == nullptr || strlen(pszText) <= 18)
        return false;
    static const struct {
        int pos;
        int digits;
    } kFields[6] = {{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}, {17, 2}};
    unsigned v[6] = {};
    // Each field needs exactly its width of digits at its position; the characters between fields
    // may be anything. A five-digit year fails because ParseDigits counts 5.
    for (int i = 0; i < 6; ++i)
        if (ParseDigits(pszText + kFields[i].pos, &v[i]) != kFields[i].digits)
            return false;
    // Only years 1901 to 2099 pass. Days are checked up to 31 regardless of the month.
    if (v[0] <= 1900 || v[0] >= 2100 || v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] >= 24 ||
        v[4] >= 60 || v[5] >= 60)
        return false;
    if (pOut != nullptr) {
        pOut->wYear = static_cast<uint16_t>(v[0]);
        pOut->wMonth = static_cast<uint16_t>(v[1]);
        pOut->wDay = static_cast<uint16_t>(v[2]);
        pOut->wHour = static_cast<uint16_t>(v[3]);
        pOut->wMinute = static_cast<uint16_t>(v[4]);
        pOut->wSecond = static_cast<uint16_t>(v[5]);
        pOut->wMilliseconds = 0;
    }
    return true;
}

bool CTavrinCgi::GetValueAfterPrefix(const char* pszText, const char* pszPrefix, std::string* pOut)
{
    if (pszText == nullptr || pszPrefix == nullptr || pOut == nullptr)
        return false;
    *pOut = pszText;
    // When the prefix is absent, *pOut keeps the whole text and the call returns false.
    if (strstr(pszText, pszPrefix) == nullptr)
        return false;
    // As many leading characters as the prefix has are removed, then any trailing CR and LF.
    pOut->erase(0, std::min(pOut->size(), strlen(pszPrefix)));
    while (!pOut->empty() && (pOut->back() == '\n' || pOut->back() == '\r'))
        pOut->pop_back();
    return true;
}

int CTavrinCgi::DescrambleLine(const char* pszLine, char* pOut, int nCapacity)
{
    if (pOut == nullptr || pszLine == nullptr)
        return -1;
    size_t len = strlen(pszLine);
    // Trailing CR and LF do not count toward the groups.
    while (len > 0 && (pszLine[len - 1] == '\r' || pszLine[len - 1] == '\n'))
        --len;
    // Eight hex characters form a group, and a partial last group is ignored.
    const size_t groups = len / 8;
    // pOut must hold groups bytes: groups - 1 characters plus the terminator.
    if (nCapacity <= 0 || static_cast<size_t>(nCapacity) < groups)
        return -1;
    // The whole buffer is blanked first, so the bytes after the terminator are blanks.
    memset(pOut, ' ', static_cast<size_t>(nCapacity));
    if (groups == 0) {
        pOut[0] = '\0';
        return 0;
    }
    // The first group is the key. Each later group XORed with it gives one byte from its low eight
    // bits, so key 0x000000FF with a group 0x000000F0 gives 0x0F. A non-hex group reads as 0 and
    // yields the key's low byte.
    const uint32_t key = Hex8(pszLine);
    for (size_t g = 1; g < groups; ++g)
        pOut[g - 1] = static_cast<char>((key ^ Hex8(pszLine + g * 8)) & 0xFF);
    // For example, three groups give two characters with the terminator at pOut[2].
    pOut[groups - 1] = '\0';
    return 0;
}

// ---------------------------------------------------------------------------
// Requests.

bool CTavrinCgi::GetPlaybackAuth(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword,
                                 char* pOut, unsigned nCapacity, int* pAbort)
{
    if (pOut == nullptr || nCapacity == 0)
        return false;
    CgiRequest req(pszHost, nPort, pszUser, pszPassword, pAbort);
    const std::string path = "/cgi-bin/get_pb_auth.cgi";
    // The alternate path is the same path, so a status line other than 200 gets exactly one more
    // try.
    if (!req.Exchange(path, &path))
        return false;
    // pOut is cleared before reading, so a failed search leaves it all zeros.
    memset(pOut, 0, nCapacity);
    std::string line;
    while (req.ReadLine(&line)) {
        // The first line starting with '0' or '1' is the answer. An empty line has '\0' at index
        // 0, so it is skipped like any other line.
        if (line[0] == '0' || line[0] == '1') {
            // Always terminated: at most capacity - 1 bytes of the line.
            CopyField(pOut, nCapacity, line.c_str());
            return true;
        }
    }
    return false;
}

bool CTavrinCgi::GetModelName(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword,
                              std::string* pModel, int* pAbort)
{
    // This default stays when the request fails or no model_name line comes.
    if (pModel != nullptr)
        *pModel = "TN-11";
    CgiRequest req(pszHost, nPort, pszUser, pszPassword, pAbort);
    if (!req.Exchange("/cgi-bin/getparam.cgi?model_name=", nullptr))
        return false;
    std::string line, key, value;
    while (req.ReadLine(&line)) {
        // Lines without '=' are skipped here, unlike in GetInitInfo, where such a line ends the
        // key/value part.
        if (!ParseKeyValue(line.c_str(), &key, &value))
            continue;
        if (key == "model_name") {
            if (pModel != nullptr)
                *pModel = RepairUtf8(value);
            return true;
        }
    }
    return false;
}

bool CTavrinCgi::GetInitInfo(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword,
                             std::string* pServerName, std::string* pVersion, std::string* pBuild, int* pnChannels,
                             CTavrinChannelInfoList* pList, int* pAbort)
{
    if (pServerName == nullptr || pVersion == nullptr || pBuild == nullptr)
        return false;
    CgiRequest req(pszHost, nPort, pszUser, pszPassword, pAbort);
    const std::string alternate = "/get_init_info.cgi";
    // The request is tried on the alternate path when the first answers with a status other than
    // 200.
    if (!req.Exchange("/cgi-bin/get_init_info.cgi", &alternate))
        return false;
    std::string line, key, value;
    int channels = 0;
    bool bEnded = false;
    // key=value lines run until the first line without '='. That line must contain "//----------",
    // or the call fails.
    while (req.ReadLine(&line)) {
        if (!ParseKeyValue(line.c_str(), &key, &value)) {
            bEnded = true;
            break;
        }
        if (key == "server name")
            *pServerName = RepairUtf8(value);
        else if (key == "version")
            *pVersion = RepairUtf8(value);
        else if (key == "build")
            *pBuild = RepairUtf8(value);
        else if (key == "channel number") {
            // atoi gives 0 for a value without digits, and then no channel lines are read.
            channels = atoi(value.c_str());
            if (pnChannels != nullptr)
                *pnChannels = channels;
        }
    }
    // The call also fails when the reply ended before any line without '='.
    if (!bEnded || line.find("//----------") == std::string::npos)
        return false;
    // Without a list, success needs only the key/value part.
    if (pList == nullptr)
        return true;
    pList->Clear();
    // Each channel takes two lines, and a line holding "----------//" ends the list early.
    for (int ch = 0; ch < channels; ++ch) {
        std::string first, second;
        if (!req.ReadLine(&first) || first.find("----------//") != std::string::npos)
            break;
        if (!req.ReadLine(&second) || second.find("----------//") != std::string::npos)
            break;
        auto info = std::make_unique<CTavrinChannelInfo>();
        ParseChannelLines(first.c_str(), second.c_str(), info.get());
        pList->Add(std::move(info));
    }
    // Fewer records than announced clears the list and fails; lines after the last expected
    // channel are not read.
    if (pList->GetCount() < channels) {
        pList->Clear();
        return false;
    }
    return true;
}

bool CTavrinCgi::QueryAdminStatus(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword,
                                  int* pnAnswer, int* pAbort)
{
    return OkNgRequest(pszHost, nPort, pszUser, pszPassword, "/cgi-bin/qadmst.cgi", pnAnswer, pAbort);
}

bool CTavrinCgi::QueryStatus(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword,
                             const char* pszQueryUser, int* pnNumber1, int* pnNumber2, int64_t* pllNumber3,
                             int* pnChannels, CChannelStatusList* pList, int* pAbort)
{
    CgiRequest req(pszHost, nPort, pszUser, pszPassword, pAbort);
    // The escaped user name goes into both the main path and the alternate path.
    const std::string user = Escaped(pszQueryUser);
    const std::string alternate = "/q_status.cgi?user=" + user;
    if (!req.Exchange("/cgi-bin/q_status.cgi?user=" + user, &alternate))
        return false;
    std::string line;
    if (!req.SkipHeader(&line))
        return false;
    line = TrimRight(line);
    // The first body line must be longer than eight characters: a four-digit number at 0, a
    // three-digit one at 5, and a 64-bit number from position 9 on.
    if (line.size() <= 8)
        return false;
    if (pnNumber1 != nullptr)
        *pnNumber1 = AtoiPart(line, 0, 4);
    if (pnNumber2 != nullptr)
        *pnNumber2 = AtoiPart(line, 5, 3);
    if (pllNumber3 != nullptr)
        *pllNumber3 = strtoll(line.c_str() + 9, nullptr, 10);
    if (!req.ReadLine(&line))
        return false;
    line = TrimRight(line);
    // The three-digit channel count of the second line is reported even when no list is wanted.
    const int n = AtoiPart(line, 0, 3);
    if (pnChannels != nullptr)
        *pnChannels = n;
    if (pList == nullptr)
        return true;
    // The same line carries the five status runs after its count; ParseStatusRuns creates one
    // record per channel.
    if (!ParseStatusRuns(line.c_str(), pList))
        return false;
    const size_t count = static_cast<size_t>(n);
    // One name line follows per channel, in channel order, trimmed and repaired; a missing line
    // fails with the records made so far kept.
    for (size_t i = 0; i < count; ++i) {
        if (!req.ReadLine(&line))
            return false;
        pList->GetAt(static_cast<int>(i))->m_strName = RepairUtf8(Trim(line));
    }
    return true;
}

bool CTavrinCgi::ListRecordingFiles(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword,
                                    const char* pszPath, int* pnResult, CTavrinFileListing* pListing, int* pAbort)
{
    if (pListing == nullptr)
        return false;
    // The listing is emptied and the path set first, so a failure leaves an empty or partial
    // listing for that path.
    pListing->RemoveAll();
    pListing->m_strPath = pszPath != nullptr ? pszPath : "";
    CgiRequest req(pszHost, nPort, pszUser, pszPassword, pAbort);
    // Folder names come from the recorder and may hold blanks, '&', '#'.
    if (!req.Exchange("/cgi-bin/rec_file.cgi?func=0&path=" + Escaped(pszPath), nullptr))
        return false;
    std::string line;
    if (!req.SkipHeader(&line))
        return false;
    line = Trim(line);
    // *pnResult receives the code even when it is negative and the call fails.
    const int code = atoi(line.c_str());
    if (pnResult != nullptr)
        *pnResult = code;
    if (!IsNonNegativeCode(line, code))
        return false;
    if (!req.ReadLine(&line))
        return false;
    // The second line gives the number of entries, each on its own line. An unparsable entry fails
    // the listing, and the entries added before it stay.
    const int n = atoi(TrimRight(line).c_str());
    for (int i = 0; i < n; ++i) {
        // The abort flag is checked before each entry is read.
        if (req.Aborted() || !req.ReadLine(&line))
            return false;
        auto entry = std::make_unique<CTavrinFileEntry>();
        if (!ParseListingLine(line.c_str(), entry.get()))
            return false;
        pListing->Add(std::move(entry));
    }
    return true;
}

namespace {

// Asks rec_file.cgi for the file's bytes from llStart and reads up to them.
// True when they follow; else *pnCode is the recorder's answer code (0 when
// no answer came).
bool StartFileRead(CgiRequest& req, const char* pszPath, uint64_t llStart, int* pnCode)
{
    *pnCode = 0;
    char query[64];
    // The offset is sent as an unsigned decimal number appended to the query.
    snprintf(query, sizeof(query), "&start_pos=%" PRIu64, llStart);
    if (!req.Exchange("/cgi-bin/rec_file.cgi?func=1&path=" + Escaped(pszPath) + query, nullptr))
        return false;
    std::string line;
    if (!req.SkipHeader(&line))
        return false;
    line = Trim(line);
    *pnCode = atoi(line.c_str());
    // A negative code returns false with that code in *pnCode; 0 and above mean the file's bytes
    // come next.
    return IsNonNegativeCode(line, *pnCode);
}

// A pipe through which the kernel moves bytes from the socket into a file;
// both ends non-blocking, closed with the object.
struct SplicePipe {
    int fd[2] = {-1, -1};
    bool Open()
    {
        if (pipe2(fd, O_CLOEXEC | O_NONBLOCK) != 0) {
            fd[0] = fd[1] = -1;
            return false;
        }
        // The pipe is sized for one whole piece, so a single splice can move up to DATA_CHUNK
        // bytes.
        fcntl(fd[1], F_SETPIPE_SZ, DATA_CHUNK);  // else the default 64 KiB
        return true;
    }
    ~SplicePipe()
    {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
};

}  // namespace

int CTavrinCgi::ReadRecordingFile(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword,
                                  const char* pszPath, int64_t llStart, char* pBuffer, int nCapacity, int* pAbort)
{
    if (pBuffer == nullptr || nCapacity <= 0)
        return 0;
    CgiRequest req(pszHost, nPort, pszUser, pszPassword, pAbort);
    int code = 0;
    // On failure the answer code is returned: 0 when no answer came, negative for an error code
    // from the recorder.
    if (!StartFileRead(req, pszPath, static_cast<uint64_t>(llStart), &code))
        return code;
    // Bulk data: every wait has its own 25 s.
    return static_cast<int>(req.Tran().Recv(pBuffer, static_cast<unsigned>(nCapacity), nullptr));
}

int64_t CTavrinCgi::DownloadRecordingFile(const char* pszHost, int nPort, const char* pszUser,
                                          const char* pszPassword, const char* pszPath, uint64_t llStart,
                                          uint64_t llLength, TavrinDataProc pfnData, void* pContext, int* pAbort)
{
    // With no file descriptor, every piece goes through pfnData.
    return DownloadRecordingFileInto(pszHost, nPort, pszUser, pszPassword, pszPath, llStart, llLength, -1, pfnData,
                                     nullptr, pContext, pAbort);
}

int64_t CTavrinCgi::DownloadRecordingFileInto(const char* pszHost, int nPort, const char* pszUser,
                                              const char* pszPassword, const char* pszPath, uint64_t llStart,
                                              uint64_t llLength, int hFile, TavrinDataProc pfnData,
                                              TavrinWrittenProc pfnWritten, void* pContext, int* pAbort)
{
    CgiRequest req(pszHost, nPort, pszUser, pszPassword, pAbort);
    int code = 0;
    if (!StartFileRead(req, pszPath, llStart, &code))
        return code;
    SplicePipe pipe;
    // Splicing needs a file, a written-bytes callback and a pipe. Otherwise, or once splicing
    // stops, bytes are received into chunk and handed to pfnData.
    bool splicing = hFile >= 0 && pfnWritten != nullptr && pipe.Open();
    const int hSocket = req.Tran().GetSocket();
    std::vector<char> chunk(DATA_CHUNK);
    uint64_t remaining = llLength;
    // position is the file offset of the next byte, and total counts the bytes delivered so far;
    // total is the return value.
    uint64_t position = llStart;
    int64_t total = 0;
    auto advance = [&](unsigned n) {
        position += n;
        total += n;
        remaining -= n;
    };
    auto handOn = [&](unsigned n) {
        // Without pfnData, received bytes are counted but dropped; a false answer from pfnData
        // stops the download.
        return pfnData == nullptr ||
               pfnData(pContext, static_cast<int64_t>(position), chunk.data(), static_cast<int>(n));
    };
    while (remaining > 0 && !req.Aborted()) {
        // The request never exceeds the bytes still wanted, so data past llLength is not read.
        const unsigned want = static_cast<unsigned>(std::min<uint64_t>(remaining, DATA_CHUNK));
        if (!splicing) {
            // RecvSome returns what has arrived, up to want.
            const unsigned got = req.Tran().RecvSome(chunk.data(), want, nullptr);
            if (got == 0 || !handOn(got))
                break;  // the end of the reply, the recorder closed early, or the caller stopped
            advance(got);
            continue;
        }
        // Socket -> pipe -> file: the bytes never pass through this process.
        const ssize_t n = splice(hSocket, nullptr, pipe.fd[1], nullptr, want, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        // An interrupted splice moved nothing and is simply retried.
        if (n < 0 && errno == EINTR)
            continue;
        // When the socket has nothing yet, the code waits until it is readable, or stops when the
        // wait fails.
        if (n < 0 && errno == EAGAIN) {
            if (!req.Tran().WaitReady(false, nullptr))
                break;
            continue;
        }
        // Splice cannot serve this socket and pipe; nothing left the socket, so the same bytes are
        // received the usual way.
        if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
            splicing = false;  // nothing moved: received the usual way from here
            continue;
        }
        // 0 means the recorder closed the connection; any other error ends the download with what
        // has been counted.
        if (n <= 0)
            break;
        const unsigned moved = static_cast<unsigned>(n);
        // Writing at an explicit offset leaves the file's own position alone; with llStart 4096,
        // the first bytes land at offset 4096.
        loff_t at = static_cast<loff_t>(position);
        unsigned inFile = 0;
        // The file may take fewer bytes than the pipe received, so the loop drains until all are
        // in or the file takes none.
        while (inFile < moved) {
            const ssize_t m =
                splice(pipe.fd[0], nullptr, hFile, &at, moved - inFile, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (m < 0 && errno == EINTR)
                continue;
            if (m <= 0)
                break;
            inFile += static_cast<unsigned>(m);
        }
        if (inFile > 0) {
            // The callback gets the offset where the written bytes began, before advance moves
            // position.
            if (!pfnWritten(pContext, static_cast<int64_t>(position), static_cast<int>(inFile)))
                break;
            advance(inFile);
        }
        // Bytes the file did not take are still in the pipe and must be read out before the socket
        // is read again.
        if (inFile < moved) {
            // The file took no more this way: the rest leaves the pipe and
            // goes to the caller, and so does everything after it.
            splicing = false;
            const unsigned rest = moved - inFile;
            ssize_t r;
            // The pipe holds exactly rest bytes; they are read into chunk so that handOn passes
            // them at the right position.
            do
                r = read(pipe.fd[0], chunk.data(), rest);
            while (r < 0 && errno == EINTR);
            // A short read or a stop from the caller ends the download, and those bytes are not
            // counted.
            if (r != static_cast<ssize_t>(rest) || !handOn(rest))
                break;
            advance(rest);
        }
    }
    // The byte count is returned; a shortfall against llLength is visible only by comparing the
    // two.
    return total;
}

// ---------------------------------------------------------------------------
// Requests nothing in the program reaches yet.

bool CTavrinCgi::GetServerStream(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword,
                                 int nChannel, lpOnFrameReadyProc pfnFrame, void* pUser, int* pAbort)
{
    char path[64];
    snprintf(path, sizeof(path), "/cgi-bin/getstream.cgi?ch=%d", nChannel);
    CgiRequest req(pszHost, nPort, pszUser, pszPassword, pAbort);
    if (!req.Exchange(path, nullptr))
        return false;
    std::string line;
    // One line is read and dropped before the frames begin.
    if (!req.ReadLine(&line))
        return false;
    const char* host = pszHost;
    // Counts the frames received; used only in trace messages.
    int frames = 0;
    uint8_t head[FRAME_HEADER_SIZE];
    for (;;) {
        if (req.Aborted()) {
            TraceF("CTavrinCgi::GetServerStream %s <%s> aborted.\n", host, path);
            break;
        }
        // Each frame is a fixed-size header followed by dwPayloadLength payload bytes.
        if (req.Tran().Recv(reinterpret_cast<char*>(head), sizeof(head), nullptr) != sizeof(head)) {
            TraceF("CTavrinCgi::GetServerStream %s <%s> cannot read next frame header (i=%d).\n\n", host, path,
                   frames);
            break;
        }
        FrameHeader fh;
        ParseFrameHeader(head, sizeof(head), &fh);
        // A header outside these limits ends the stream instead of allocating for it.
        if (fh.nWidth > 3072 || fh.nHeight > 2048) {
            TraceF("CTavrinCgi::GetServerStream %s <%s> invalid resolution %dx%d.\n", host, path, fh.nWidth,
                   fh.nHeight);
            break;
        }
        if (fh.dwPayloadLength > LIVE_FRAME_LIMIT) {
            TraceF("CTavrinCgi::GetServerStream %s <%s> too large frame size %u.\n", host, path, fh.dwPayloadLength);
            break;
        }
        // Header and payload share one buffer, so the callback gets the frame whole; after
        // pfnFrame is called, the buffer is not deleted here.
        unsigned char* pFrame = new (std::nothrow) unsigned char[fh.dwPayloadLength + FRAME_HEADER_SIZE];
        if (pFrame == nullptr) {
            TraceF("CTavrinCgi::GetServerStream %s <%s> out of memory.\n", host, path);
            break;
        }
        memcpy(pFrame, head, FRAME_HEADER_SIZE);
        // got may be less than dwPayloadLength, and the length passed to the callback uses got.
        const unsigned got = fh.dwPayloadLength == 0
                                 ? 0
                                 : req.Tran().Recv(reinterpret_cast<char*>(pFrame) + FRAME_HEADER_SIZE,
                                                   fh.dwPayloadLength, nullptr);
        if (fh.dwPayloadLength != 0 && got == 0) {
            delete[] pFrame;
            TraceF("CTavrinCgi::GetServerStream %s <%s> no payload.\n", host, path);
            break;
        }
        ++frames;
        // Without a callback, frames are read and dropped.
        if (pfnFrame == nullptr) {
            delete[] pFrame;
            continue;
        }
        if (!pfnFrame(pUser, pFrame, static_cast<int>(FRAME_HEADER_SIZE + got))) {
            TraceF("CTavrinCgi::GetServerStream %s <%s> stopped by the receiver.\n", host, path);
            break;
        }
    }
    // The return is true whatever ended the loop, once the request was answered with status 200.
    return true;
}

namespace {

bool PtzValueRequest(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword, int nChannel,
                     int nCommand, int* pnValue, int* pAbort)
{
    char path[64];
    snprintf(path, sizeof(path), "/cgi-bin/ptz.cgi?ch=%d&command=%d", nChannel, nCommand);
    CgiRequest req(pszHost, nPort, pszUser, pszPassword, pAbort);
    if (!req.Exchange(path, nullptr))
        return false;
    std::string line;
    // Every line of the reply is read, but only the fourth sets *pnValue, cut at the first CR or
    // LF.
    for (int i = 1; req.ReadLine(&line); ++i) {
        if (i == 4 && pnValue != nullptr) {
            size_t cut = line.find('\r');
            if (cut == std::string::npos)
                cut = line.find('\n');
            *pnValue = atoi(line.substr(0, cut).c_str());
        }
    }
    // The return is also true when fewer than four lines came and *pnValue stayed unchanged.
    return true;
}

bool SimpleRequest(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword, const char* path,
                   int* pAbort)
{
    CgiRequest req(pszHost, nPort, pszUser, pszPassword, pAbort);
    return req.Exchange(path, nullptr);
}

}  // namespace

bool CTavrinCgi::GetPtzCapabilities(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword,
                                    int nChannel, int* pnValue, int* pAbort)
{
    return PtzValueRequest(pszHost, nPort, pszUser, pszPassword, nChannel, 16, pnValue, pAbort);
}

bool CTavrinCgi::GetPtzCommand15Value(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword,
                                      int nChannel, int* pnValue, int* pAbort)
{
    return PtzValueRequest(pszHost, nPort, pszUser, pszPassword, nChannel, 15, pnValue, pAbort);
}

bool CTavrinCgi::PtzGotoPreset(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword,
                               int nChannel, int nPreset, int* pAbort)
{
    char path[96];
    // Command 12 with the preset number as arg.
    snprintf(path, sizeof(path), "/cgi-bin/ptz.cgi?ch=%d&command=%d&arg=%d", nChannel, 12, nPreset);
    return SimpleRequest(pszHost, nPort, pszUser, pszPassword, path, pAbort);
}

bool CTavrinCgi::SendPtzCommand(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword,
                                int nChannel, int nCommand, int* pAbort)
{
    char path[64];
    snprintf(path, sizeof(path), "/cgi-bin/ptz.cgi?ch=%d&command=%d", nChannel, nCommand);
    return SimpleRequest(pszHost, nPort, pszUser, pszPassword, path, pAbort);
}

bool CTavrinCgi::SetManualRecording(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword,
                                    int nChannel, bool bOn, int* pnAnswer, int* pAbort)
{
    char path[64];
    // bOn sends act=1, otherwise act=0; the answer is read as OK or NG.
    snprintf(path, sizeof(path), "/cgi-bin/mrec.cgi?ch=%d&act=%d", nChannel, bOn ? 1 : 0);
    return OkNgRequest(pszHost, nPort, pszUser, pszPassword, path, pnAnswer, pAbort);
}

namespace {

struct LogParseState {
    TavrinLogProc pfnEntry = nullptr;
    void* pUser = nullptr;
    // True between the opening and closing info tags of one event; text outside them goes to the
    // summary fields.
    bool bInEvent = false;
    TavrinLogEntry entry;
    std::string totalLogs, maxSeq, num;
};

bool LogStart(intptr_t user, const std::vector<std::string>& stack, const std::string& name, const std::string&)
{
    auto* s = reinterpret_cast<LogParseState*>(user);
    // An info start tag counts only at stack size 2, its end only at size 3. The entry is reset so
    // no field from the previous event carries over.
    if (name == "info" && stack.size() == 2) {
        s->bInEvent = true;
        s->entry = TavrinLogEntry();
    }
    return true;
}

bool LogEnd(intptr_t user, const std::vector<std::string>& stack, const std::string& name, const std::string&)
{
    auto* s = reinterpret_cast<LogParseState*>(user);
    if (name == "info" && stack.size() == 3 && s->bInEvent) {
        s->bInEvent = false;
        // A false answer from pfnEntry is passed back to the parser as false.
        if (s->pfnEntry != nullptr && !s->pfnEntry(s->pUser, &s->entry))
            return false;
    }
    return true;
}

bool LogText(intptr_t user, const std::vector<std::string>&, const std::string& tag, const std::string& text)
{
    auto* s = reinterpret_cast<LogParseState*>(user);
    // Outside an event, only the three summary tags are kept, as text.
    if (!s->bInEvent) {
        if (tag == "total_logs")
            s->totalLogs = text;
        else if (tag == "max_seq_num")
            s->maxSeq = text;
        else if (tag == "num")
            s->num = text;
        return true;
    }
    if (tag == "level")
        s->entry.nLevel = atoi(text.c_str());
    else if (tag == "eventID")
        s->entry.nEventId = atoi(text.c_str());
    else if (tag == "date_time")
        CTavrinCgi::ParseDateTime(text.c_str(), &s->entry.stTime);
    else if (tag == "msg") {
        const std::string msg = RepairUtf8(text);
        // The message is repaired and cut at a character boundary to 255 bytes before it goes into
        // the fixed field.
        CopyField(s->entry.szMsg, sizeof(s->entry.szMsg), msg.substr(0, Utf8TruncateLength(msg, 255)).c_str());
    } else if (tag == "seq_num")
        s->entry.llSeqNum = strtoll(text.c_str(), nullptr, 10);
    return true;
}

}  // namespace

int CTavrinCgi::GetLogInfo(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword,
                           int64_t llFirstSeq, int nCount, int* pnTotal, int64_t* pllMaxSeq, TavrinLogProc pfnEntry,
                           void* pUser, int* pAbort)
{
    char path[96];
    // The first sequence number is sent as unsigned and the count as given.
    snprintf(path, sizeof(path), "/cgi-bin/get_log_info.cgi?seq_num=%" PRIu64 "&count=%d",
             static_cast<uint64_t>(llFirstSeq), nCount);
    CgiRequest req(pszHost, nPort, pszUser, pszPassword, pAbort);
    if (!req.Exchange(path, nullptr))
        return -1;
    std::string line;
    if (!req.SkipHeader(&line))
        return -1;
    LogParseState state;
    state.pfnEntry = pfnEntry;
    state.pUser = pUser;
    CXmlTagParser parser(LogStart, LogEnd, LogText, reinterpret_cast<intptr_t>(&state));
    for (;;) {
        // Each line gets the full budget again, so only a wait that runs out ends a long reply.
        req.ResetBudget();
        if (req.Aborted() || !req.ReadLine(&line))
            break;
        // Lines go to the parser in order, and a false return stops the reading.
        if (!parser.Parse(std::string_view(line)))
            break;
    }
    // A parse error returns 0 and leaves *pnTotal and *pllMaxSeq unset; -1 is kept for a request
    // that failed.
    if (parser.GetError() != CXmlTagParser::XML_OK)
        return 0;
    if (pnTotal != nullptr)
        *pnTotal = atoi(state.totalLogs.c_str());
    if (pllMaxSeq != nullptr)
        *pllMaxSeq = strtoll(state.maxSeq.c_str(), nullptr, 10);
    // The value of the num tag, or 0 when it never came.
    return atoi(state.num.c_str());
}

bool CTavrinCgi::GetLogCount(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword,
                             int* pnTotal, int64_t* pllMaxSeq, int* pAbort)
{
    // Asks for one entry from sequence 1 without a callback, just to read the totals. The result
    // is true unless the request itself failed, since a parse error gives 0.
    return GetLogInfo(pszHost, nPort, pszUser, pszPassword, 1, 1, pnTotal, pllMaxSeq, nullptr, nullptr, pAbort) >=
           0;
}
