// simgateway: the simulated video gateway on loopback, for the demo and manual
// runs of kdserver. See --help.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/simgateway/simgateway.h"

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int)
{
    g_stop = true;
}

const char kUsage[] = "usage: simgateway [--user U] [--password P] [--ftp-host H] [--ftp-port N] [--ftp-user U]\n"
                      "                  [--ftp-password P] [--file NAME]... [--port-file F]\n";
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
    "  --port-file F            also writes the port to F\n";

}  // namespace

int main(int argc, char** argv)
{
    std::string user = "admin", password = "secret", ftpHost = "127.0.0.1", ftpUser = "ftp", ftpPassword = "ftp";
    std::string folder = "recA", portFile;
    int ftpPort = 21;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        } else if ((a == "--user" || a == "--password" || a == "--ftp-host" || a == "--ftp-port" ||
                    a == "--ftp-user" || a == "--ftp-password" || a == "--file" || a == "--folder" ||
                    a == "--port-file") &&
                   (v = next()) != nullptr) {
            if (a == "--user")
                user = v;
            else if (a == "--password")
                password = v;
            else if (a == "--ftp-host")
                ftpHost = v;
            else if (a == "--ftp-port")
                ftpPort = std::atoi(v);
            else if (a == "--ftp-user")
                ftpUser = v;
            else if (a == "--ftp-password")
                ftpPassword = v;
            else if (a == "--folder")
                folder = v;
            else if (a == "--file")
                files.push_back(v);
            else
                portFile = v;
        } else {
            std::fprintf(stderr, "simgateway: unknown or incomplete option %s\n", a.c_str());
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (ftpPort <= 0 || ftpPort > 65535) {
        std::fprintf(stderr, "simgateway: --ftp-port must be 1 to 65535\n");
        return 2;
    }
    SimGateway gw;
    gw.SetLogin(user, password);
    if (!gw.Start()) {
        std::fprintf(stderr, "simgateway: cannot listen on 127.0.0.1: %s\n", std::strerror(errno));
        return 1;
    }
    gw.LoadDefaultTables();
    gw.SetReply(RpcCgi::Sacc3, 146, SimGateway::Str(folder) + " ");
    // Kind 6 storage: the user name plain, the password Base64 twice.
    gw.SetReply(RpcCgi::Sacc3, 119,
                SimGateway::Int(6) + SimGateway::Str(ftpHost) + SimGateway::Str("") + SimGateway::Str("") +
                    SimGateway::Str(ftpUser) + SimGateway::Str(RpcBase64Encode(RpcBase64Encode(ftpPassword))) +
                    SimGateway::Int(ftpPort));
    std::string list = SimGateway::Int(int(files.size()));
    for (const std::string& f : files)
        list += SimGateway::Str(f) + SimGateway::Time(2009, 5, 1, 10, 0, 0);
    gw.SetReply(RpcCgi::RpcCgi, 25, list);
    gw.SetReply(RpcCgi::Sacc3, 24, SimGateway::Int(files.empty() ? 0 : 1));

    std::printf("port %d\n", gw.Port());
    std::fflush(stdout);
    if (!portFile.empty()) {
        FILE* f = std::fopen(portFile.c_str(), "w");
        if (f == nullptr) {
            std::fprintf(stderr, "simgateway: %s: cannot write the port file\n", portFile.c_str());
            return 1;
        }
        std::fprintf(f, "%d\n", gw.Port());
        std::fclose(f);
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gw.Stop();
    return 0;
}
