// simgateway: the simulated video gateway on loopback, for the demo and manual
// runs of kdserver. See --help.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "tests/support/simgateway/simgateway.h"
#include "tools/usageerror.h"

namespace {

// Set by the signal handler and polled by the main loop. It is atomic so the loop sees the write
// from the handler.
std::atomic<bool> g_stop{false};

// Only sets the flag; the main loop does the stopping.
void OnSignal(int)
{
    g_stop = true;
}

const char kUsage[] = "usage: simgateway [--user U] [--password P] [--ftp-host H] [--ftp-port N] [--ftp-user U]\n"
                      "                  [--ftp-password P] [--folder F] [--file NAME]... [--port-file F]\n";
const char kHelp[] =
    "Answers the gateway's RPC over HTTP (sacc.cgi, sacc3.cgi, rpc.cgi) on 127.0.0.1 with a\n"
    "four-channel gateway named GW-1, until interrupted. The port is chosen by the system and\n"
    "printed as 'port <n>' on the first line of the output.\n"
    "\n"
    "  --user U, --password P   the login it accepts (admin / secret)\n"
    "  --ftp-host H             the storage host it names for recordings (127.0.0.1)\n"
    "  --ftp-port N             the storage port (21)\n"
    "  --ftp-user U             the storage login (ftp / ftp)\n"
    "  --ftp-password P\n"
    "  --folder F               the source folder (recA)\n"
    "  --file NAME              a recording file the list procedure names (repeatable)\n"
    "  --port-file F            also writes the port to F\n"
    "  -h, --help               this text\n"
    "\n"
    "Stops on Ctrl-C or SIGTERM. Exit codes: 0 stopped, 1 cannot serve or write the port\n"
    "file, 2 bad usage.\n";

// A refused command line: what was wrong, then the usage.
int Usage(const std::string& why) { return UsageError("simgateway", kUsage, why); }

}  // namespace

int main(int argc, char** argv)
{
    std::string user = "admin", password = "secret", ftpHost = "127.0.0.1", ftpUser = "ftp", ftpPassword = "ftp";
    std::string folder = "recA", portFile;
    int ftpPort = 21;
    std::vector<std::string> files;
    // The options that take a text, and where it goes.
    const std::map<std::string, std::string*> texts = {
        {"--user", &user},         {"--password", &password},         {"--ftp-host", &ftpHost},
        {"--ftp-user", &ftpUser}, {"--ftp-password", &ftpPassword}, {"--folder", &folder},
        {"--port-file", &portFile}};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (IsHelpOption(a)) {
            return PrintHelp(kUsage, kHelp);
        }
        // Anything outside texts that is not one of the two special options is refused. A word not
        // starting with '-' is reported as an unexpected argument, everything else as an unknown
        // option.
        if (texts.count(a) == 0 && a != "--ftp-port" && a != "--file")
            return Usage(a.empty() || a[0] != '-' ? "unexpected argument " + a : "unknown option " + a);
        // Every option accepted here takes a value, so an option given as the last word is
        // refused.
        if (i + 1 >= argc)
            return Usage(a + " needs a value");
        const std::string v = argv[++i];
        if (a == "--ftp-port") {
            char* end = nullptr;
            errno = 0;
            // errno is cleared first so only an overflow from this call counts. *end must be the
            // terminator, so '21x' is refused, and 0 or 65536 fail the range.
            const long p = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || errno != 0 || p < 1 || p > 65535)
                return Usage("--ftp-port needs a port 1 to 65535, not \"" + v + "\"");
            ftpPort = int(p);
        } else if (a == "--file") {
            files.push_back(v);
        } else {
            *texts.at(a) = v;
        }
    }
    // The login is set before Start; the tables and replies are set only after Start succeeds.
    SimGateway gw;
    gw.SetLogin(user, password);
    if (!gw.Start()) {
        std::fprintf(stderr, "simgateway: cannot listen on 127.0.0.1: %s\n", std::strerror(errno));
        return 1;
    }
    gw.LoadDefaultTables();
    // Reply 146 of sacc3.cgi is the folder name followed by one space.
    gw.SetReply(RpcCgi::Sacc3, 146, SimGateway::Str(folder) + " ");
    // Kind 6 storage: the user name plain, the password Base64 twice.
    gw.SetReply(RpcCgi::Sacc3, 119,
                SimGateway::Int(6) + SimGateway::Str(ftpHost) + SimGateway::Str("") + SimGateway::Str("") +
                    SimGateway::Str(ftpUser) + SimGateway::Str(RpcBase64Encode(RpcBase64Encode(ftpPassword))) +
                    SimGateway::Int(ftpPort));
    // The list reply is a count followed by one name and the same fixed time per file. With
    // '--file a --file b' it is Int(2), then a with the time, then b with the time.
    std::string list = SimGateway::Int(int(files.size()));
    for (const std::string& f : files)
        list += SimGateway::Str(f) + SimGateway::Time(2009, 5, 1, 10, 0, 0);
    gw.SetReply(RpcCgi::RpcCgi, 25, list);
    // Reply 24 is 1 when any --file was given, 0 otherwise.
    gw.SetReply(RpcCgi::Sacc3, 24, SimGateway::Int(files.empty() ? 0 : 1));

    // Ready for a stop before the port is told: a script may stop it as soon
    // as it reads the port.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // Flushed at once so a script reading a pipe gets the port without waiting for the buffer to
    // fill.
    std::printf("port %d\n", gw.Port());
    std::fflush(stdout);
    // The port file is written after stdout. If it cannot be opened, the run ends with 1.
    if (!portFile.empty()) {
        FILE* f = std::fopen(portFile.c_str(), "w");
        if (f == nullptr) {
            std::fprintf(stderr, "simgateway: %s: cannot write the port file\n", portFile.c_str());
            return 1;
        }
        std::fprintf(f, "%d\n", gw.Port());
        std::fclose(f);
    }
    // Polled every 100 ms, so a signal stops the gateway within about that time.
    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gw.Stop();
    return 0;
}
