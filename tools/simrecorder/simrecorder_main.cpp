// simrecorder: the simulated recorder of the tests, for the demo and manual
// runs. Serves a folder (record_nvr, record_nvr_alarm, channelN/YYYY-MM-DD)
// on 127.0.0.1 until interrupted; with --gateway it plays a video gateway
// whose recordings are the files of FOLDER/recA/channelN on an FTP server.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <algorithm>
#include <vector>

#include "recording/kdremote.h"
#include "tests/support/simgateway/simgateway.h"
#include "tests/support/simrecorder/simrecorder.h"
#include "tools/usageerror.h"

namespace {

// Set from the signal handlers and polled by both the recorder loop and the gateway loop.
std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

const char kUsage[] =
    "usage: simrecorder FOLDER [--port N] [--user U] [--password-file F] [--channels N] [--model M]\n"
    "                   [--firmware V] [--log-file F] [--log-max-seq N] [--log-cut N] [--stall-ms MS]\n"
    "       simrecorder --gateway FOLDER [--port N] [--user U] [--password-file F] [--ftp-port N]\n"
    "                   [--ftp-user U] [--ftp-password-file F]\n";
const char kHelp[] =
    "Answers the recorder's CGI requests (get_init_info, getparam, qadmst,\n"
    "q_status, get_pb_auth, rec_file, nvrlog_xml) from FOLDER on 127.0.0.1, with Basic\n"
    "authentication, until interrupted (Ctrl-C or SIGTERM).\n"
    "\n"
    "  --port N            port to listen on (default: any free port; printed)\n"
    "  --user U            user name (default admin)\n"
    "  --password-file F   password from the first line of F (default 1234)\n"
    "  --channels N        channel count it reports (default 4)\n"
    "  --model M           model name it reports (default TN-11; TN-2104 .. TN-2109U have the\n"
    "                      full event log)\n"    "  --firmware V        firmware version it reports (default 3.1.0; the search dialog's\n"
    "                      event page refuses versions before 3.0.0)\n"
    "  --log-file F        its event log: one event a line, tab-separated\n"
    "                      'YYYY-MM-DD hh:mm:ss<TAB>level<TAB>type<TAB>camera<TAB>message'\n"
    "                      (level 1 error, 2 warning, 4 information; type 11 to 15)\n"
    "  --log-max-seq N     the sequence number every event-log reply reports (default 1;\n"
    "                      another number makes the client ask again)\n"
    "  --log-cut N         event-log replies end after N events, without </log>\n"
    "  --stall-ms MS       every reply pauses MS ms after its header\n"
    "  --help              this text\n"
    "\n"
    "FOLDER holds the recorder's folders; it lists and serves what lies there:\n"
    "  FOLDER/record_nvr/channelN/YYYY-MM-DD/FILE        recordings of channel N (from 1)\n"
    "  FOLDER/record_nvr_alarm/channelN/YYYY-MM-DD/FILE  alarm recordings\n"
    "A day folder may hold hour folders (HH/FILE). FILE is a .kd3, .ikd or AVI\n"
    "recording named by its start, e.g. 2009-05-01_10-00-00.kd3 or\n"
    "\"2009-05-01 10-00-00 10-05-00.kd3\" (start and end); tools/makedemo writes\n"
    "recordings to put there. A FOLDER with neither tree is served with a warning.\n"
    "\n"
    "With --gateway it answers a gateway's RPC over HTTP (sacc.cgi, sacc3.cgi, rpc.cgi)\n"
    "instead: a four-channel gateway named GW-1 whose recordings of channel N are the\n"
    "files of FOLDER/recA/channelN, named for an FTP server on 127.0.0.1 that serves\n"
    "FOLDER (start one, e.g. vsftpd, yourself). Its login defaults to admin / secret.\n"
    "A FOLDER without recA is served with a warning.\n"
    "  --ftp-port N        the FTP server's port (default 21)\n"
    "  --ftp-user U        its login (default anonymous)\n"
    "  --ftp-password-file F   its password from the first line of F (default empty)\n"
    "\n"
    "Prints \"listening on 127.0.0.1:PORT\" once ready. Exit codes: 0 stopped,\n"
    "1 cannot serve, 2 bad usage.\n";


// A number from lo to hi, the whole text.
bool ParseNumber(const std::string& text, int lo, int hi, int* out)
{
    // strtol allows leading blanks and a sign, so ' 5' and '+5' pass. '5x', an empty text, an
    // overflow and any value outside lo..hi fail and leave *out unchanged. Example: '65536' with
    // 1..65535 fails.
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
        return false;
    *out = int(v);
    return true;
}

// The event log of --log-file; false with the line that is wrong.
bool ReadEventLog(const std::string& path, std::vector<simrecorder::LogEntry>* pLog, std::string* pWhy)
{
    // A file that cannot be opened gives the system's reason in pWhy.
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        *pWhy = std::string("cannot read it (") + std::strerror(errno) + ")";
        return false;
    }
    char line[4096];
    int n = 0;
    bool ok = true;
    while (ok && std::fgets(line, sizeof(line), f) != nullptr) {
        // n counts every line, blank ones included, so the line named in an error is the file's
        // own line number.
        ++n;
        std::string text(line);
        // Both newline and carriage return are stripped, so files with CRLF endings read the same.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (text.empty())
            continue;
        std::vector<std::string> cols;
        size_t pos = 0;
        // Only the first four tabs split. Everything after the fourth, tabs included, becomes the
        // message: 'D\t1\t11\t2\ta\tb' gives the message 'a\tb'.
        for (int c = 0; c < 4; ++c) {
            const size_t tab = text.find('\t', pos);
            if (tab == std::string::npos)
                break;
            cols.push_back(text.substr(pos, tab - pos));
            pos = tab + 1;
        }
        cols.push_back(text.substr(pos));
        simrecorder::LogEntry e;
        // Fewer than five columns fail. The date is checked only for its length of 19, not its
        // digits. Level and type must be 0 to 99, camera 1 to 256.
        if (cols.size() != 5 || cols[0].size() != 19 || !ParseNumber(cols[1], 0, 99, &e.level) ||
            !ParseNumber(cols[2], 0, 99, &e.type) || !ParseNumber(cols[3], 1, 256, &e.camera)) {
            *pWhy = "line " + std::to_string(n) + " is not 'YYYY-MM-DD hh:mm:ss<TAB>level<TAB>type<TAB>camera<TAB>message'";
            ok = false;
            break;
        }
        e.dateTime = cols[0];
        e.msg = cols[4];
        // The event id is the line number, so blank lines leave gaps in the ids.
        e.eventId = static_cast<uint32_t>(n);
        pLog->push_back(e);
    }
    std::fclose(f);
    // After a bad line, the entries read before it stay in pLog.
    return ok;
}

// A refused command line: what was wrong, then the usage.
int Usage(const std::string& why) { return UsageError("simrecorder", kUsage, why); }

// The gateway: the files of root/recA/channelN are the recordings of channel
// N-1, on an FTP server serving root.
int RunGateway(const std::string& root, int port, const std::string& user, const std::string& password, int ftpPort,
               const std::string& ftpUser, const std::string& ftpPassword)
{
    SimGateway gw;
    gw.SetLogin(user, password);
    // A port of 0 goes to Start unchanged; the help says it means any free port, and Port()
    // reports the one bound.
    if (!gw.Start(static_cast<uint16_t>(port))) {
        std::fprintf(stderr, "simrecorder: cannot listen on 127.0.0.1:%d: %s\n", port, std::strerror(errno));
        return 1;
    }
    gw.LoadDefaultTables();
    // Reply 146 names recA, the folder whose channel folders the functions below list.
    gw.SetReply(RpcCgi::Sacc3, 146, SimGateway::Str("recA") + " ");
    // A storage of kind 6: the user name plain, the password Base64 twice.
    gw.SetReply(RpcCgi::Sacc3, 119,
                SimGateway::Int(6) + SimGateway::Str("127.0.0.1") + SimGateway::Str("") + SimGateway::Str("") +
                    SimGateway::Str(ftpUser) + SimGateway::Str(RpcBase64Encode(RpcBase64Encode(ftpPassword))) +
                    SimGateway::Int(ftpPort));
    // Takes channel N from the text after the first space of the request body and lists the
    // regular files of root/recA/channel<N+1>. A missing or unreadable folder gives an empty list
    // because errors go to ec. Sorting makes the order independent of the directory. Example: a
    // body '<procedure> 0' lists recA/channel1.
    auto channelFiles = [root](const std::string& body) {
        // "<procedure> <channel> ...": the channel's files, sorted by name.
        const int ch = std::atoi(body.c_str() + body.find(' ') + 1);
        std::vector<std::string> names;
        std::error_code ec;
        const std::filesystem::path dir = std::filesystem::path(root) / "recA" / ("channel" + std::to_string(ch + 1));
        for (const auto& e : std::filesystem::directory_iterator(dir, ec))
            if (e.is_regular_file(ec))
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // Called for each request, so files added while it runs are seen. The reply is 1 when the
    // channel has any file, else 0.
    gw.SetReplyFunction(RpcCgi::Sacc3, 24, [channelFiles](const std::string& body) {
        return SimGateway::Int(channelFiles(body).empty() ? 0 : 1);
    });
    // The count, then each name with one fixed time, whatever the file's real date is.
    gw.SetReplyFunction(RpcCgi::RpcCgi, 25, [channelFiles](const std::string& body) {
        const std::vector<std::string> names = channelFiles(body);
        std::string list = SimGateway::Int(int(names.size()));
        for (const std::string& n : names)
            list += SimGateway::Str(n) + SimGateway::Time(2009, 5, 1, 10, 0, 0);
        return list;
    });
    // Port() gives the port actually bound, which differs from port when port was 0.
    std::printf("listening on 127.0.0.1:%d\n", gw.Port());
    std::fflush(stdout);
    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gw.Stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Fields not set from the command line keep their defaults from Config.
    simrecorder::Config config;
    // A version whose event log the search dialog reads.
    config.version = "3.1.0";
    simrecorder::Faults faults;
    int port = 0;
    bool gateway = false;
    // Record which options were given, so gateway mode can tell a given user or password from the
    // recorder's defaults.
    bool haveUser = false, havePassword = false, haveRoot = false;
    int ftpPort = 21;
    std::string ftpUser = "anonymous", ftpPassword;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (IsHelpOption(a)) {
            return PrintHelp(kUsage, kHelp);
        }
        // --gateway takes no value and may stand anywhere on the line.
        if (a == "--gateway") {
            gateway = true;
            continue;
        }
        // Every option that reads the next word; the test that follows refuses one given as the
        // last word.
        const bool takesValue = a == "--ftp-port" || a == "--ftp-user" || a == "--ftp-password-file" ||
                                a == "--port" || a == "--user" || a == "--password-file" || a == "--channels" ||
                                a == "--model" || a == "--firmware" || a == "--log-file" || a == "--log-max-seq" ||
                                a == "--log-cut" || a == "--stall-ms";
        if (takesValue && i + 1 >= argc)
            return Usage(a + " needs a value");
        if (takesValue) {
            const std::string v = argv[++i];
            std::string why;
            // Both ports share one check; the pointer picks which variable receives the value.
            if (a == "--ftp-port" || a == "--port") {
                if (!ParseNumber(v, 1, 65535, a == "--port" ? &port : &ftpPort))
                    return Usage(a + " needs a port 1 to 65535, not \"" + v + "\"");
            } else if (a == "--channels") {
                if (!ParseNumber(v, 1, 64, &config.channels))
                    return Usage("--channels needs a count 1 to 64, not \"" + v + "\"");
            } else if (a == "--model") {
                config.model = v;
            } else if (a == "--firmware") {
                if (v.empty())
                    return Usage("--firmware needs a version, e.g. 3.1.0");
                config.version = v;
            } else if (a == "--log-file") {
                // The log is read at once, during parsing, and a bad file ends the run with 1
                // rather than the usage code. If --log-file is given twice, the second file's
                // events are appended and their ids start again from 1.
                if (!ReadEventLog(v, &config.eventLog, &why)) {
                    std::fprintf(stderr, "simrecorder: %s: %s\n", v.c_str(), why.c_str());
                    return 1;
                }
            } else if (a == "--log-max-seq") {
                int n = 0;
                // Parsed as a non-negative int and stored unsigned, so the largest value accepted
                // is 2147483647.
                if (!ParseNumber(v, 0, 2147483647, &n))
                    return Usage("--log-max-seq needs a number, not \"" + v + "\"");
                config.logMaxSeqNum = static_cast<uint32_t>(n);
            } else if (a == "--log-cut") {
                if (!ParseNumber(v, 0, 1000000, &faults.logCutAfterEntries))
                    return Usage("--log-cut needs a count, not \"" + v + "\"");
            } else if (a == "--stall-ms") {
                if (!ParseNumber(v, 0, 600000, &faults.stallMs))
                    return Usage("--stall-ms needs milliseconds 0 to 600000, not \"" + v + "\"");
            } else if (a == "--ftp-user") {
                ftpUser = v;
            } else if (a == "--user") {
                config.user = v;
                haveUser = true;
            } else if (!ReadPasswordFile(v, a == "--password-file" ? &config.password : &ftpPassword, &why)) {
                std::fprintf(stderr, "simrecorder: %s: cannot read the password file (%s)\n", v.c_str(), why.c_str());
                return 1;
            } else if (a == "--password-file") {
                // Set only after a successful read.
                havePassword = true;
            }
        } else if (!a.empty() && a[0] == '-') {
            return Usage("unknown option " + a);
        } else if (!haveRoot) {
            config.root = a;
            haveRoot = true;
        } else {
            return Usage("only one FOLDER: " + a);
        }
    }
    if (!haveRoot)
        return Usage("no FOLDER given");
    // An empty word given as FOLDER still counts as given, so it is caught here.
    if (config.root.empty())
        return Usage("the FOLDER is empty");
    std::error_code ec;
    // A missing path or a plain file ends the run with 1 before anything listens.
    if (!std::filesystem::is_directory(config.root, ec)) {
        std::fprintf(stderr, "simrecorder: %s: not a folder\n", config.root.c_str());
        return 1;
    }
    // A folder that is not a recorder's tree serves nothing: say so.
    const std::vector<std::string> trees =
        gateway ? std::vector<std::string>{"recA"} : std::vector<std::string>{"record_nvr", "record_nvr_alarm"};
    if (std::none_of(trees.begin(), trees.end(), [&](const std::string& t) {
            return std::filesystem::is_directory(std::filesystem::path(config.root) / t, ec);
        }))
        std::fprintf(stderr, "simrecorder: warning: %s holds no %s folder, so no recordings are listed (see --help)\n",
                     config.root.c_str(), gateway ? "recA" : "record_nvr or record_nvr_alarm");
    // The handlers are set before either server starts, so an early Ctrl-C still ends through the
    // polling loop.
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    // Gateway mode receives only the folder, the login and the FTP settings; channels, model,
    // firmware, log and fault options have no effect there. Its login is admin / secret unless
    // --user or --password-file was given.
    if (gateway)
        return RunGateway(config.root, port, haveUser ? config.user : "admin", havePassword ? config.password : "secret",
                          ftpPort, ftpUser, ftpPassword);
    simrecorder::SimRecorder sim(config);
    // The fault settings are handed over before Start.
    sim.SetFaults(faults);
    if (!sim.Start(static_cast<uint16_t>(port))) {
        std::fprintf(stderr, "simrecorder: %s\n", sim.Error().c_str());
        return 1;
    }
    // Printed and flushed only after Start succeeded, so a reader may connect as soon as it sees
    // the line.
    std::printf("listening on 127.0.0.1:%u\n", sim.Port());
    std::fflush(stdout);
    // The same 100 ms poll as the gateway.
    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sim.Stop();
    return 0;
}
