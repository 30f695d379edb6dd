/*
 * Implements the gateway's text RPC client: a fixed table of call contexts, a request builder, an
 * HTTP POST transport and a cursor-driven reply reader. A caller takes a context with RpcOpen,
 * appends fields with the RpcPut functions, sends them with RpcCall (which stores the reply body
 * and resets the cursor), reads fields in order with the RpcGet functions and frees the slot with
 * RpcClose. RpcPost does the one HTTP exchange: it splits the connection string into host, port
 * and credentials, builds the request with fixed headers, runs it through HTTPTran under a
 * per-wait budget and records per thread whether the peer answered. Base64 and character-reference
 * helpers serve the connection string and reply strings. Only RpcOpen, RpcClose and RpcBusyCount
 * take the table lock.
 */
#include "servers/rpc.h"

#include "platform/core/hexdigit.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/core/abortflag.h"
#include "platform/core/trace.h"
#include "platform/settings/settings.h"
#include "recording/httptran.h"

namespace {

// One call's state: request accumulates the appended fields, reply holds the received body and
// cursor the read position in it; busy marks the slot taken, and hasReply separates "no reply yet"
// from a reply.
struct RpcCallContext {
    std::string request;
    std::string reply;
    bool hasReply = false;
    size_t cursor = 0;
    // RPC_CONNECTION_MAX characters plus the terminator, matching the length check in RpcOpen.
    char connection[RPC_CONNECTION_MAX + 1] = {};
    bool busy = false;
    int* abortFlag = nullptr;
};

// Guards slot claiming and release; per-index functions reach their context through Ctx without
// it.
std::mutex g_tableLock;
// What the last POST of a thread told (see RpcLastCallUnanswered).
thread_local bool t_lastCallUnanswered = false;
// The tests' idle limit of every wait of a call; 0: each CGI's own.
std::atomic<unsigned> g_budgetOverrideMs{0};
// Fixed slots whose position is the handle returned by RpcOpen.
RpcCallContext g_contexts[RPC_CONTEXT_COUNT];

// Only an in-range index whose slot is busy yields a context, so every per-index call returns -1
// after RpcClose.
RpcCallContext* Ctx(int index)
{
    if (index < 0 || index >= RPC_CONTEXT_COUNT)
        return nullptr;
    RpcCallContext* c = &g_contexts[index];
    return c->busy ? c : nullptr;
}

// A character's position in this alphabet is its 6-bit value, which the decoder recovers with
// strchr.
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";


// Encodes one code point in 1 to 4 bytes; e.g. 0xE9 is below 0x800 and becomes 0xC3 0xA9.
void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Reads one blank-terminated token at the cursor; fails at or beyond the
// reply's last character.
bool NextToken(RpcCallContext* c, std::string_view& token)
{
    if (!c->hasReply)
        return false;
    const std::string& r = c->reply;
    size_t pos = c->cursor;
    if (r.empty() || pos + 1 >= r.size())
        return false;
    // Extra blanks between fields are skipped, so runs of spaces are tolerated.
    while (pos + 1 < r.size() && r[pos] == ' ')
        ++pos;
    if (pos + 1 >= r.size())
        return false;
    size_t end = r.find(' ', pos);
    if (end == std::string::npos)
        end = r.size();
    token = std::string_view(r).substr(pos, end - pos);
    // The cursor steps past the blank ending the token; with reply "5 7 " the reads give "5"
    // (cursor 2), then "7" (cursor 4), then fail.
    c->cursor = end < r.size() ? end + 1 : end;
    return true;
}

}  // namespace

// Does nothing: the lock is a static object.
bool RpcInitialize(bool /*init*/)
{
    return true;
}

std::string RpcBase64Encode(const std::string& data)
{
    std::string out;
    // Rounded up to whole four-character groups: 5 input bytes reserve 8.
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    // Each full three-byte group becomes four characters of 6 bits each from the 24-bit value; a
    // leftover of one or two bytes is padded below.
    for (; i + 2 < data.size(); i += 3) {
        uint32_t v = uint8_t(data[i]) << 16 | uint8_t(data[i + 1]) << 8 | uint8_t(data[i + 2]);
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    // e.g. a 2-byte input leaves i at 0 and takes the second branch: three characters plus one
    // '='.
    if (i + 1 == data.size()) {
        uint32_t v = uint8_t(data[i]) << 16;
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == data.size()) {
        uint32_t v = uint8_t(data[i]) << 16 | uint8_t(data[i + 1]) << 8;
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string RpcBase64Decode(const std::string& text)
{
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char ch : text) {
        if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n')
            continue;
        // Padding ends decoding; leftover bits short of a full byte are dropped.
        if (ch == '=')
            break;
        // strchr would match the alphabet's terminator for '\0', so NUL is treated as outside the
        // alphabet explicitly.
        const char* p = ch != '\0' ? std::strchr(kB64, ch) : nullptr;
        if (p == nullptr)
            break;
        // Bits shifted out of the top of acc are never needed: each character adds 6 bits, and
        // once 8 or more are pending the oldest 8 become one byte.
        acc = (acc << 6) | uint32_t(p - kB64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xFF);
        }
    }
    return out;
}

std::string RpcCookieValue()
{
    return AppProfile::GetProfileString("Gateway", "Administrator Cookie", "KROM");
}

bool MakeRpcConnectionString(char* out, const char* host, int port, const char* user, const char* password)
{
    if (out == nullptr)
        return false;
    out[0] = '\0';
    // The password may be empty, but host and user may not.
    if (host == nullptr || *host == '\0' || user == nullptr || *user == '\0' || password == nullptr)
        return false;
    std::string joined = std::string(user) + ":" + password;
    if (joined.size() > RPC_CREDENTIALS_MAX)
        return false;
    std::string b64 = RpcBase64Encode(joined);
    if (b64.empty())
        return false;
    // e.g. host "cam" and port 8080 give "cam\r\n8080\r\n" followed by the Base64 credentials.
    std::string s = std::string(host) + "\r\n" + std::to_string(port) + "\r\n" + b64;
    if (s.size() > static_cast<size_t>(RPC_CONNECTION_MAX))
        return false;
    std::memcpy(out, s.c_str(), s.size() + 1);
    return true;
}

int RpcOpen(const char* connection)
{
    if (connection == nullptr)
        return -1;
    // strnlen bounds the scan, so an overlong string is rejected without reading more than
    // RPC_CONNECTION_MAX + 1 characters.
    size_t len = strnlen(connection, RPC_CONNECTION_MAX + 1);
    if (len > static_cast<size_t>(RPC_CONNECTION_MAX))
        return -1;
    std::lock_guard<std::mutex> lock(g_tableLock);
    for (int i = 0; i < RPC_CONTEXT_COUNT; ++i) {
        RpcCallContext& c = g_contexts[i];
        if (c.busy)
            continue;
        // The whole slot is reset so no request, reply or abort flag of a previous call carries
        // into the new one.
        c = RpcCallContext();
        std::memcpy(c.connection, connection, len);
        c.connection[len] = '\0';
        c.busy = true;
        return i;
    }
    // -1 when all RPC_CONTEXT_COUNT slots are busy.
    return -1;
}

int RpcSetAbortFlag(int index, int* flag)
{
    RpcCallContext* c = Ctx(index);
    if (c == nullptr)
        return -1;
    // Only the pointer is stored; RpcCall passes it on to RpcPost, which rejects a null flag, so a
    // context needs a non-null flag set here before RpcCall can succeed.
    c->abortFlag = flag;
    return 0;
}

int RpcPutInt(int index, int value)
{
    RpcCallContext* c = Ctx(index);
    if (c == nullptr)
        return -1;
    char buf[16];
    // Every field ends with the blank NextToken splits on; 16 bytes hold "-2147483648 " and its
    // terminator.
    std::snprintf(buf, sizeof buf, "%d ", value);
    c->request += buf;
    return 0;
}

int RpcPutInt64(int index, uint64_t value)
{
    RpcCallContext* c = Ctx(index);
    if (c == nullptr)
        return -1;
    char buf[24];
    // Low half first: 0x0000000100000002 becomes "0000000200000001 ", which RpcGetInt64 reads back
    // the same way.
    std::snprintf(buf, sizeof buf, "%08X%08X ", unsigned(value & 0xFFFFFFFFu), unsigned(value >> 32));
    c->request += buf;
    return 0;
}

int RpcPutBytes(int index, const char* data, size_t size)
{
    RpcCallContext* c = Ctx(index);
    // Sizes above INT_MAX / 2 are refused so one field's hex text, two characters per byte, stays
    // within int range.
    if (c == nullptr || (data == nullptr && size != 0) || size > INT_MAX / 2)
        return -1;
    static const char hex[] = "0123456789ABCDEF";
    // e.g. the bytes "Hi" become "2 4869"; no blank follows the hex digits.
    std::string field = std::to_string(size) + " ";
    field.reserve(field.size() + size * 2);
    for (size_t i = 0; i < size; ++i) {
        uint8_t b = uint8_t(data[i]);
        field += hex[b >> 4];
        field += hex[b & 15];
    }
    c->request += field;
    return 0;
}

int RpcPutString(int index, const char* text)
{
    if (text == nullptr)
        return -1;
    // The length comes from strlen, so the terminator is not sent and an embedded NUL ends the
    // text.
    return RpcPutBytes(index, text, std::strlen(text));
}

int RpcCall(int index, RpcCgi cgi)
{
    RpcCallContext* c = Ctx(index);
    if (c == nullptr)
        return -1;
    char* reply = nullptr;
    int length = 0;
    // Cleared before the POST so a failed call leaves nothing of an earlier reply to read.
    c->reply.clear();
    c->hasReply = false;
    c->cursor = 0;
    // The request is kept, so calling RpcCall again on the same context resends the same fields.
    int rc = RpcPost(cgi, c->connection, c->request.data(), static_cast<int>(c->request.size()), &reply, &length,
                     c->abortFlag, nullptr);
    if (rc == 0) {
        // A successful POST with an empty body gives a NULL reply; hasReply then stays false and
        // every read fails.
        if (reply != nullptr)
            c->reply.assign(reply, static_cast<size_t>(length));
        c->hasReply = reply != nullptr;
        std::free(reply);
    }
    return rc;
}

int RpcCallSacc(int index) { return RpcCall(index, RpcCgi::Sacc); }
int RpcCallSacc3(int index) { return RpcCall(index, RpcCgi::Sacc3); }
int RpcCallRpcCgi(int index) { return RpcCall(index, RpcCgi::RpcCgi); }

// 1 for success, 2 when sending failed or no usable reply came (-3, -4), 0 for bad arguments or no
// connection.
static int StatusOf(int rc)
{
    if (rc == 0)
        return 1;
    if (rc == -3 || rc == -4)
        return 2;
    return 0;
}

int RpcCallSaccStatus(int index) { return StatusOf(RpcCall(index, RpcCgi::Sacc)); }
int RpcCallSacc3Status(int index) { return StatusOf(RpcCall(index, RpcCgi::Sacc3)); }

int RpcGetInt(int index, int* out)
{
    RpcCallContext* c = Ctx(index);
    std::string_view tok;
    if (c == nullptr || out == nullptr || !NextToken(c, tok))
        return -1;
    size_t i = 0;
    bool neg = false;
    if (i < tok.size() && (tok[i] == '-' || tok[i] == '+'))
        neg = tok[i++] == '-';
    int64_t v = 0;
    for (; i < tok.size() && tok[i] >= '0' && tok[i] <= '9'; ++i) {
        v = v * 10 + (tok[i] - '0');
        // Clamped during accumulation so the int64 cannot overflow; INT_MAX + 1 is the magnitude
        // of INT_MIN, so "-2147483648" and anything more negative give INT_MIN, while large
        // positives are cut to INT_MAX below.
        if (v > int64_t(INT_MAX) + 1)
            v = int64_t(INT_MAX) + 1;
    }
    if (neg)
        v = -v;
    if (v > INT_MAX)
        v = INT_MAX;
    *out = static_cast<int>(v);
    return 0;
}

int RpcGetInt64(int index, uint64_t* out)
{
    RpcCallContext* c = Ctx(index);
    std::string_view tok;
    if (c == nullptr || out == nullptr || !NextToken(c, tok))
        return -1;
    uint32_t half[2] = {0, 0};
    for (int h = 0; h < 2; ++h) {
        // At most 16 digits are read, the first eight into the low half; shorter tokens fill fewer
        // digits, characters past 16 are ignored, and a non-hex digit among the first 16 fails.
        for (size_t i = size_t(h) * 8; i < size_t(h) * 8 + 8 && i < tok.size(); ++i) {
            int d = HexDigitValue(tok[i]);
            if (d < 0)
                return -1;
            half[h] = half[h] << 4 | uint32_t(d);
        }
    }
    *out = uint64_t(half[1]) << 32 | half[0];
    return 0;
}

int RpcGetString(int index, std::string* out)
{
    RpcCallContext* c = Ctx(index);
    if (c == nullptr || out == nullptr)
        return -1;
    int count = 0;
    if (RpcGetInt(index, &count) != 0 || count < 0)
        return -1;
    // The pairs must lie before the reply's last character: a count that
    // claims more than that is a lie and fails before anything is allocated.
    size_t avail = c->reply.size() > c->cursor + 1 ? c->reply.size() - 1 - c->cursor : 0;
    if (size_t(count) > avail / 2)
        return -1;
    std::string s(size_t(count), '\0');
    for (int i = 0; i < count; ++i) {
        // The pairs start right at the cursor, after the blank that ended the count: with "2 4869
        // " the count leaves the cursor on '4' and the bytes read are 'H' and 'i'.
        int hi = HexDigitValue(c->reply[c->cursor + 2 * size_t(i)]);
        int lo = HexDigitValue(c->reply[c->cursor + 2 * size_t(i) + 1]);
        if (hi < 0 || lo < 0)
            return -1;
        s[size_t(i)] = char(hi << 4 | lo);
    }
    // The cursor stops on whatever follows the pairs; the next token read skips a blank there.
    c->cursor += 2 * size_t(count);
    std::vector<char> buf(s.begin(), s.end());
    buf.push_back('\0');
    int len = count;
    // References are decoded after the hex, so the count is bytes on the wire and the result may
    // be shorter; len changes only when a reference was decoded, and the added terminator bounds
    // the decoder's scan.
    DecodeNumericCharRefs(buf.data(), &len);
    out->assign(buf.data(), size_t(len));
    return 0;
}

int RpcGetString(int index, char** out)
{
    if (out == nullptr)
        return -1;
    *out = nullptr;
    std::string s;
    if (RpcGetString(index, &s) != 0)
        return -1;
    // malloc memory so the caller releases it with free() or RpcFree.
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (p == nullptr)
        return -1;
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    *out = p;
    return 0;
}

int RpcGetChars(int index, char* dst, int n)
{
    RpcCallContext* c = Ctx(index);
    // Raw characters are copied with no terminator and no blank skipping; the reply's last
    // character is never handed out, as in NextToken.
    if (c == nullptr || dst == nullptr || n < 0 || !c->hasReply || c->cursor + 1 >= c->reply.size())
        return -1;
    size_t left = c->reply.size() - 1 - c->cursor;
    // Asking for more than remains still returns 0 and copies only the rest.
    size_t take = std::min(size_t(n), left);
    std::memcpy(dst, c->reply.data() + c->cursor, take);
    c->cursor += take;
    return 0;
}

size_t RpcReplyCharsLeft(int index)
{
    RpcCallContext* c = Ctx(index);
    if (c == nullptr || !c->hasReply || c->cursor >= c->reply.size())
        return 0;
    // Counts through the last character, one more than RpcGetChars will copy.
    return c->reply.size() - c->cursor;
}

int RpcClose(int index)
{
    if (index < 0 || index >= RPC_CONTEXT_COUNT)
        return -1;
    std::lock_guard<std::mutex> lock(g_tableLock);
    // Clearing busy frees the index for RpcOpen; closing a free slot also returns 0.
    g_contexts[index] = RpcCallContext();
    return 0;
}

int RpcSetReplyText(int index, const std::string& reply)
{
    RpcCallContext* c = Ctx(index);
    if (c == nullptr)
        return -1;
    // Cut at the first NUL like a POST reply; an empty result leaves hasReply false, as an empty
    // body would.
    c->reply = reply.substr(0, reply.find('\0'));
    c->hasReply = !c->reply.empty();
    c->cursor = 0;
    return 0;
}

std::string RpcGetRequestText(int index)
{
    RpcCallContext* c = Ctx(index);
    // A copy of the request, empty for a free or invalid slot.
    return c != nullptr ? c->request : std::string();
}

int RpcBusyCount()
{
    std::lock_guard<std::mutex> lock(g_tableLock);
    int n = 0;
    for (const auto& c : g_contexts)
        n += c.busy ? 1 : 0;
    return n;
}

bool DecodeNumericCharRefs(char* text, int* length)
{
    // Texts of two characters or fewer cannot hold a reference (the shortest, "&#1;", has four).
    if (text == nullptr || length == nullptr || *length <= 2)
        return false;
    size_t len = strnlen(text, size_t(*length));
    if (len <= 2)
        return false;
    std::string out;
    out.reserve(len);
    bool changed = false;
    size_t i = 0;
    while (i < len) {
        if (text[i] != '&' || i + 1 >= len || text[i + 1] != '#') {
            out += text[i++];
            continue;
        }
        size_t j = i + 2;
        uint32_t num = 0;
        while (j < len && text[j] >= '0' && text[j] <= '9') {
            // Digits are reduced modulo 65536 as they arrive, so any digit run stays in range:
            // "&#65601;" gives 65, the letter 'A'.
            num = (num * 10 + uint32_t(text[j] - '0')) % 65536u;
            ++j;
        }
        // No digits, the end of the text, or no ';' after the digits.
        if (j == i + 2 || j >= len || text[j] != ';') {
            // Not a complete reference: keep what was there.
            out.append(text + i, j - i);
            i = j;
            continue;
        }
        uint32_t unit = num;
        size_t next = j + 1;
        // A zero reference is dropped, which still counts as a change.
        if (unit == 0) {
            changed = true;
        } else if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate needs its low half as the next reference.
            size_t k = next + 2;
            uint32_t low = 0;
            bool pair = next + 1 < len && text[next] == '&' && text[next + 1] == '#';
            if (pair) {
                while (k < len && text[k] >= '0' && text[k] <= '9') {
                    low = (low * 10 + uint32_t(text[k] - '0')) % 65536u;
                    ++k;
                }
                pair = k > next + 2 && k < len && text[k] == ';' && low >= 0xDC00 && low <= 0xDFFF;
            }
            if (pair) {
                // e.g. "&#55357;&#56832;" (0xD83D, 0xDE00) combine to U+1F600, written as four
                // UTF-8 bytes.
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                next = k + 1;
                changed = true;
            } else {
                // The high half alone is kept as written, and scanning resumes at the reference
                // after it.
                out.append(text + i, next - i);
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            // A low surrogate without a high one before it stays as written.
            out.append(text + i, next - i);
        } else {
            AppendUtf8(out, unit);
            changed = true;
        }
        i = next;
    }
    if (!changed)
        return false;
    // UTF-8 of a code unit below 0x800 is at most as long as its reference;
    // longer ones are at most 4 bytes for "&#NNNNN;" (8) so the text never grows.
    std::memcpy(text, out.data(), out.size());
    text[out.size()] = '\0';
    *length = int(out.size());
    return true;
}

bool Base64EncodeInPlace(char** text)
{
    // Null or empty input counts as success and leaves the pointer as it is.
    if (text == nullptr || *text == nullptr || **text == '\0')
        return true;
    std::string enc = RpcBase64Encode(*text);
    char* p = static_cast<char*>(std::malloc(enc.size() + 1));
    if (p == nullptr)
        return false;
    std::memcpy(p, enc.c_str(), enc.size() + 1);
    // The old buffer is freed only after the new one exists, so on allocation failure *text still
    // owns the original.
    std::free(*text);
    *text = p;
    return true;
}

bool Base64DecodeInPlace(char** text)
{
    if (text == nullptr || *text == nullptr || **text == '\0')
        return true;
    // The decoded bytes are treated as text; only what precedes a decoded NUL is kept.
    std::string dec = RpcBase64Decode(*text);
    // A decoded NUL would cut the text; keep what comes before it.
    dec = dec.substr(0, dec.find('\0'));
    char* p = static_cast<char*>(std::malloc(dec.size() + 1));
    if (p == nullptr)
        return false;
    std::memcpy(p, dec.c_str(), dec.size() + 1);
    std::free(*text);
    *text = p;
    return true;
}

void RpcFree(char** p)
{
    if (p != nullptr && *p != nullptr) {
        std::free(*p);
        *p = nullptr;
    }
}

bool RpcLastCallUnanswered()
{
    return t_lastCallUnanswered;
}

unsigned RpcGetBudgetMs(RpcCgi cgi)
{
    // Relaxed order suffices: the value is read on its own, with no other data published alongside
    // it.
    const unsigned overrideMs = g_budgetOverrideMs.load(std::memory_order_relaxed);
    if (overrideMs != 0)
        return overrideMs;
    return cgi == RpcCgi::Sacc ? RPC_BUDGET_SACC_MS : RPC_BUDGET_SACC3_MS;
}

void RpcSetBudgetMs(unsigned ms)
{
    g_budgetOverrideMs.store(ms, std::memory_order_relaxed);
}

int RpcPostSacc(const char* connection, const char* body, int length, char** reply, int* replyLength,
                int* abortFlag, int* winsockError)
{
    return RpcPost(RpcCgi::Sacc, connection, body, length, reply, replyLength, abortFlag, winsockError);
}

int RpcPostSacc3(const char* connection, const char* body, int length, char** reply, int* replyLength,
                 int* abortFlag, int* winsockError, bool rpcCgi)
{
    return RpcPost(rpcCgi ? RpcCgi::RpcCgi : RpcCgi::Sacc3, connection, body, length, reply, replyLength,
                   abortFlag, winsockError);
}

int RpcPost(RpcCgi cgi, const char* connection, const char* body, int length, char** reply, int* replyLength,
            int* abortFlag, int* winsockError)
{
    // Reset first so even a call rejected on its arguments reports answered rather than an earlier
    // call's result.
    t_lastCallUnanswered = false;
    if (connection == nullptr || body == nullptr || reply == nullptr || replyLength == nullptr ||
        abortFlag == nullptr || length <= 0)
        return -1;
    *reply = nullptr;
    *replyLength = 0;
    // At most RPC_CONNECTION_MAX + 1 characters are taken, so an unterminated string is not
    // scanned further.
    std::string conn(connection, strnlen(connection, RPC_CONNECTION_MAX + 1));
    size_t a = conn.find("\r\n");
    if (a == std::string::npos)
        return -1;
    size_t b = conn.find("\r\n", a + 2);
    if (b == std::string::npos)
        return -1;
    // The part after the second CR LF is used as the Basic credentials as is.
    std::string host = conn.substr(0, a);
    std::string port = conn.substr(a + 2, b - a - 2);
    std::string auth = conn.substr(b + 2);
    if (host.empty() || port.empty() || auth.empty())
        return -1;
    char* end = nullptr;
    long portNum = std::strtol(port.c_str(), &end, 10);
    // The whole port text must parse: "80x" and "0" are refused, as is anything above 65535.
    if (end == port.c_str() || *end != '\0' || portNum <= 0 || portNum > 65535)
        return -1;

    static const char* const kPath[] = {"sacc.cgi", "sacc3.cgi", "rpc.cgi"};
    const char* agent = cgi == RpcCgi::Sacc ? "OBK-DVR-Client" : "Corvane30 Client";
    std::string req;
    req.reserve(256 + size_t(length));
    req += "POST /cgi-bin/";
    // The enum values 0 to 2 index kPath in the same order.
    req += kPath[int(cgi)];
    req += " HTTP/1.1\r\nAccept: */*\r\nHost: " + host + ":" + port + "\r\nUser-Agent: " + agent +
           "\r\nAuthorization: Basic " + auth + "\r\nCookie: administrator=" + RpcCookieValue() +
           " \r\nContent-Length:" + std::to_string(length) + "\r\n\r\n";
    req.append(body, size_t(length));

    // The same budget variable goes by pointer to Connect, Send and RecvAll.
    unsigned budget = RpcGetBudgetMs(cgi);
    HTTPTran tran(abortFlag);
    // Replies above RPC_REPLY_MAX are refused by the transport.
    tran.SetReplyLimit(RPC_REPLY_MAX);
    char* raw = nullptr;
    int rawLength = 0;
    int rc = 0;
    // Only a socket error (a time-out is one) with nothing received is no
    // answer: a peer that closes without a word has answered.
    bool unanswered = false;
    // Each step runs only after the previous one succeeded; rc records which one failed.
    if (!tran.Create()) {
        rc = -1;
    } else if (!tran.Connect(host.c_str(), static_cast<unsigned short>(portNum), &budget)) {
        rc = -2;
        unanswered = true;
    } else if (!tran.Send(req.data(), static_cast<int>(req.size()), &budget)) {
        rc = -3;
        unanswered = tran.GetLastError() != 0;
    } else if (!tran.RecvAll(&raw, &rawLength, &budget) || raw == nullptr || rawLength <= 0 ||
               AbortRequested(abortFlag)) {
        rc = -4;
        // Any received data, or a WSAENOBUFS error, counts as an answer.
        unanswered = raw == nullptr && tran.GetLastError() != 0 && tran.GetLastError() != WSAENOBUFS;
    }
    // An abort overrides: an aborted call is never reported as unanswered.
    t_lastCallUnanswered = unanswered && !AbortRequested(abortFlag);
    if (winsockError != nullptr)
        *winsockError = tran.GetLastError();
    // Closed on every path, including a failed Create, before the result is acted on.
    tran.Close();
    if (rc != 0) {
        std::free(raw);
        TraceF("rpc: %s call failed (%d)\n", kPath[int(cgi)], rc);
        return rc;
    }
    // 200: the header is removed; 998 and 999 keep the text whole.
    int status = StripHttpHeader(raw);
    // A status other than 200, 998 or 999 counts as no usable reply.
    if (status == 0) {
        std::free(raw);
        return -4;
    }
    std::string received(raw);
    std::free(raw);
    size_t nul = received.find('\0');
    if (nul != std::string::npos)
        received.resize(nul);
    // An empty body is success with a NULL reply and length 0.
    if (received.empty())
        return 0;
    char* p = static_cast<char*>(std::malloc(received.size() + 1));
    if (p == nullptr)
        return -4;
    std::memcpy(p, received.c_str(), received.size() + 1);
    *reply = p;
    *replyLength = int(received.size());
    return 0;
}
