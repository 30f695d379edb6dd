#pragma once

// The gateway's text RPC carried in HTTP POST requests to sacc.cgi, sacc3.cgi
// and rpc.cgi. One call is one short-lived TCP connection. A call runs in a
// context taken from a table of 100; request fields are appended as text,
// reply fields read back in the same grammar:
//   32-bit integer  "%d "
//   64-bit value    "%08X%08X " (low half, then high half)
//   string          "<byte count> " then two hexadecimal digits per byte
// Results: 0 success, -1 bad arguments or a failed read, -2 connection failed,
// -3 sending failed, -4 no usable reply (HTTP status other than 200/998/999).
// Whether a failed call was answered at all is told apart by
// RpcLastCallUnanswered.

#include <cstdint>
#include <string>

inline constexpr int RPC_CONTEXT_COUNT = 100;
inline constexpr int RPC_CONNECTION_MAX = 127;      // characters of a connection string
inline constexpr int RPC_CREDENTIALS_MAX = 189;     // bytes of "user:password"
inline constexpr uint32_t RPC_BUDGET_SACC_MS = 30000;
inline constexpr uint32_t RPC_BUDGET_SACC3_MS = 60000;
inline constexpr size_t RPC_REPLY_MAX = 16u * 1024 * 1024;  // larger replies are refused

enum class RpcCgi { Sacc = 0, Sacc3 = 1, RpcCgi = 2 };

// The table's lock always exists here; kept for callers that still ask for it.
bool RpcInitialize(bool init);

// host CR LF port CR LF Base64("user:password"). out must hold
// RPC_CONNECTION_MAX + 1 bytes; FALSE (out empty) when an argument is missing,
// host or user empty, or the result would be longer than RPC_CONNECTION_MAX.
bool MakeRpcConnectionString(char* out, const char* host, int port, const char* user, const char* password);

int RpcOpen(const char* connection);
int RpcSetAbortFlag(int index, int* flag);
int RpcPutInt(int index, int value);
int RpcPutInt64(int index, uint64_t value);
int RpcPutString(int index, const char* text);
int RpcPutBytes(int index, const char* data, size_t size);
int RpcCallSacc(int index);
int RpcCallSacc3(int index);
int RpcCallRpcCgi(int index);
int RpcCall(int index, RpcCgi cgi);
int RpcCallSaccStatus(int index);
int RpcCallSacc3Status(int index);
int RpcGetInt(int index, int* out);
int RpcGetInt64(int index, uint64_t* out);
// A new heap string (free() it). On failure *out is NULL and nothing is left allocated.
int RpcGetString(int index, char** out);
int RpcGetString(int index, std::string* out);
int RpcGetChars(int index, char* dst, int n);
// Characters of the reply from the cursor to its end (0 without a reply).
size_t RpcReplyCharsLeft(int index);
int RpcClose(int index);

// One POST. On 0 *reply is a heap string (free()) of *replyLength characters,
// or NULL with length 0 for an empty body.
int RpcPostSacc(const char* connection, const char* body, int length, char** reply, int* replyLength,
                int* abortFlag, int* winsockError);
int RpcPostSacc3(const char* connection, const char* body, int length, char** reply, int* replyLength,
                 int* abortFlag, int* winsockError, bool rpcCgi);
int RpcPost(RpcCgi cgi, const char* connection, const char* body, int length, char** reply, int* replyLength,
            int* abortFlag, int* winsockError);

// TRUE when the last POST of this thread got no answer: no connection could
// be made, or the request could not be sent or nothing came back before a
// socket error or the time-out. An error status, a reply that does not read,
// a reply too large and a connection closed without a word are answers; so
// is nothing at all after an abort. Every stub leaves it as its own POST did.
bool RpcLastCallUnanswered();

// How long any one wait of a call (connecting, sending, each part of the
// reply) may stay idle: 30 s on sacc.cgi, 60 s on sacc3.cgi and rpc.cgi.
// Process-wide; the program keeps the defaults (0), tests lower it to reach
// the limit quickly.
unsigned RpcGetBudgetMs(RpcCgi cgi);
void RpcSetBudgetMs(unsigned ms);

// Numeric character references ("&#" digits ";") in place: each becomes the
// UTF-8 form of its UTF-16 code unit (number modulo 65536; a high and a low
// surrogate written as two references make one character; 0 vanishes; a
// lone surrogate stays as written). TRUE when at least one was decoded.
bool DecodeNumericCharRefs(char* text, int* length);

bool Base64EncodeInPlace(char** text);
bool Base64DecodeInPlace(char** text);
void RpcFree(char** p);

// Base64 of the standard alphabet with "=" padding, on one line.
std::string RpcBase64Encode(const std::string& data);
// Skips blanks, tabs, CR and LF; stops at the first other character outside
// the alphabet. Returns the decoded bytes.
std::string RpcBase64Decode(const std::string& text);

// The value sent in the "Cookie:" line ("administrator=<value>"): the
// profile value "Administrator Cookie" of section "Gateway", "KROM" when unset.
std::string RpcCookieValue();

// Gives a busy context a reply as if a call had received it (fuzz target, tests).
int RpcSetReplyText(int index, const std::string& reply);
// For tests: the request text of a busy context.
std::string RpcGetRequestText(int index);
int RpcBusyCount();
