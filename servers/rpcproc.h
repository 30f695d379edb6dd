#pragma once

// The gateway's remote procedures. Each CGI program has its own number space.
// The procedures the program calls have typed stubs below; every procedure of
// the catalogue can also be called through RpcInvoke with its argument and
// reply shapes (see RpcProcedure).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/systime.h"
#include "servers/rpc.h"

// The time record: year, month, day, hour, minute, second, milliseconds.
struct RpcTime {
    int v[7] = {0, 0, 0, 0, 0, 0, 0};
};
void SystemTimeToRpcTime(const SYSTEMTIME* st, RpcTime* t);
void RpcTimeToSystemTime(const RpcTime* t, SYSTEMTIME* st);

struct RpcStorageInfo {
    int kind = 0;
    std::string host;
    std::string text2, text3;  // not read by the program
    std::string user;          // Base64 for some kinds (see CCorvane30)
    std::string password;
    int port = 0;
};

struct RpcServerInfo {
    std::string hostName;
    std::string text2;
    RpcTime serverTime;
    int value = 0;
    std::string extra[4];  // [1] firmware version, [3] model name
};

struct RpcFileEntry {
    std::string name;
    int values[7] = {0, 0, 0, 0, 0, 0, 0};
};
struct RpcFileList {
    std::vector<RpcFileEntry> files;
};

struct RpcEventLogEntry {
    uint64_t id = 0;
    int type = 0;
    RpcTime start, end;
    int values[2] = {0, 0};
    int channels[4] = {0, 0, 0, 0};
    int code = 0;
};
struct RpcEventLogPage {
    std::vector<RpcEventLogEntry> entries;
};

// A reply or argument value in the generic form: scalars, and lists for
// records, time records and counted lists.
struct RpcValue {
    enum Kind { Int, Int64, Str, List } kind = Int;
    int64_t num = 0;
    std::string str;
    std::vector<RpcValue> items;

    static RpcValue I(int v) { RpcValue r; r.kind = Int; r.num = v; return r; }
    static RpcValue L(uint64_t v) { RpcValue r; r.kind = Int64; r.num = int64_t(v); return r; }
    static RpcValue S(std::string v) { RpcValue r; r.kind = Str; r.str = std::move(v); return r; }
};

// Shapes: i integer, L 64-bit, s string, T time record (7 integers),
// R tagged setting record, {..} record, [..] list (count, then elements),
// a decimal count before an item repeats it ("4i"); "" is no field.
struct RpcProcedure {
    int number;
    RpcCgi cgi;
    const char* args;
    const char* reply;
};

// The catalogue entry of a procedure, or NULL when the CGI has no such number.
const RpcProcedure* RpcFindProcedure(int number, RpcCgi cgi);
const std::vector<RpcProcedure>& RpcCatalogue();

// Writes the flat argument values (T takes 7 integers; a list takes its
// count, then its elements' values) after the procedure number.
// Returns 0, or -1 when the values do not fit the shape.
int RpcPutShape(int index, const char* shape, const std::vector<RpcValue>& args);
// Reads one reply of the shape into a list value. 0 or -1.
int RpcReadShape(int index, const char* shape, RpcValue* out);

// One call of a catalogue procedure: 0 (reply filled) or -1.
int RpcInvoke(const char* connection, const RpcProcedure& proc, const std::vector<RpcValue>& args,
              RpcValue* reply, int* abortFlag);

// Typed stubs of the procedures the program calls. 0 or -1; on failure the
// out value is left empty. RpcCheckLogin gives 1 (accepted), 2 (reached but
// the exchange failed) or 0 (not reached or bad arguments).
int RpcCheckLogin(const char* connection, int* abortFlag);
int RpcGetServerInfo(const char* connection, std::unique_ptr<RpcServerInfo>& out, int* abortFlag);
int RpcGetChannelName(const char* connection, int channel, std::string* out, int* abortFlag);
int RpcGetUserRights(const char* connection, const char* userName, std::string* out, int* abortFlag);
int RpcCheckRecordings(const char* connection, int channel, const RpcTime& start, const RpcTime& end,
                       int* answer, int* abortFlag);
int RpcListRecordingFiles(const char* connection, int channel, const RpcTime& start, const RpcTime& end,
                          std::unique_ptr<RpcFileList>& out, int* abortFlag);
int RpcGetRecordingSource(const char* connection, int* source, int* abortFlag);
int RpcGetSourceFolder(const char* connection, int source, std::string* out, int* abortFlag);
int RpcGetStorageInfo(const char* connection, std::unique_ptr<RpcStorageInfo>& out, int* abortFlag);
int RpcGetSourceStorageInfo(const char* connection, int source, std::unique_ptr<RpcStorageInfo>& out,
                            int* abortFlag);
int RpcGetFtpServiceState(const char* connection, int* state, int* abortFlag);
int RpcGetEventLogPage(const char* connection, int category, int page, std::unique_ptr<RpcEventLogPage>& out,
                       int* abortFlag);
// A procedure of sacc3.cgi whose reply is one integer (or nothing: answer may be NULL).
int RpcCallIntProcedure(const char* connection, int number, const std::vector<int>& args, int* answer,
                        int* abortFlag);

// Decoders of reply values into records, for the stubs and the fuzz target.
bool RpcDecodeStorageInfo(const RpcValue& v, RpcStorageInfo* out);
bool RpcDecodeServerInfo(const RpcValue& v, RpcServerInfo* out);
bool RpcDecodeFileList(const RpcValue& v, RpcFileList* out);
bool RpcDecodeEventLogPage(const RpcValue& v, RpcEventLogPage* out);

// Shapes of the records, for the simulated gateway and the tests.
extern const char* const RPC_SHAPE_STORAGE;
extern const char* const RPC_SHAPE_SERVER_INFO;
extern const char* const RPC_SHAPE_FILE_LIST;
extern const char* const RPC_SHAPE_EVENT_PAGE;

// Reads a reply held in text (not from a call) with a shape: used by the
// fuzz target and the tests. 0 or -1.
int RpcParseReplyText(const std::string& reply, const char* shape, RpcValue* out);
