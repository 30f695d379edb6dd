// simrecorder: the simulated recorder of the tests, for the demo and manual
// runs. Serves a folder (record_nvr, record_nvr_alarm, channelN/YYYY-MM-DD)
// on 127.0.0.1 until interrupted.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/simrecorder/simrecorder.h"

namespace {

std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

const char kUsage[] = "usage: simrecorder FOLDER [--port N] [--user U] [--password-file F] [--channels N]\n";
const char kHelp[] =
    "Answers the recorder's CGI requests (get_init_info, getparam, qadmst,\n"
    "q_status, get_pb_auth, rec_file) from FOLDER on 127.0.0.1, with Basic\n"
    "authentication, until interrupted (Ctrl-C or SIGTERM).\n"
    "\n"
    "  --port N            port to listen on (default: any free port; printed)\n"
    "  --user U            user name (default admin)\n"
    "  --password-file F   password from the first line of F (default 1234)\n"
    "  --channels N        channel count it reports (default 4)\n"
    "  --help              this text\n"
    "\n"
    "Prints \"listening on 127.0.0.1:PORT\" once ready. Exit codes: 0 stopped,\n"
    "1 cannot serve, 2 bad usage.\n";

}  // namespace

int main(int argc, char** argv)
{
    simrecorder::Config config;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        }
        if ((a == "--port" || a == "--user" || a == "--password-file" || a == "--channels") && i + 1 < argc) {
            const std::string v = argv[++i];
            if (a == "--port") {
                port = atoi(v.c_str());
                if (port <= 0 || port > 65535) {
                    std::fprintf(stderr, "simrecorder: bad port %s\n", v.c_str());
                    return 2;
                }
            } else if (a == "--user") {
                config.user = v;
            } else if (a == "--channels") {
                config.channels = atoi(v.c_str());
                if (config.channels <= 0 || config.channels > 64) {
                    std::fprintf(stderr, "simrecorder: bad channel count %s\n", v.c_str());
                    return 2;
                }
            } else {
                FILE* f = std::fopen(v.c_str(), "r");
                char line[256] = {};
                if (f == nullptr || std::fgets(line, sizeof(line), f) == nullptr) {
                    std::fprintf(stderr, "simrecorder: %s: cannot read the password file\n", v.c_str());
                    if (f)
                        std::fclose(f);
                    return 1;
                }
                std::fclose(f);
                line[strcspn(line, "\r\n")] = '\0';
                config.password = line;
            }
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "simrecorder: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        } else if (config.root.empty()) {
            config.root = a;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (config.root.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(config.root, ec)) {
        std::fprintf(stderr, "simrecorder: %s: not a folder\n", config.root.c_str());
        return 1;
    }
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    simrecorder::SimRecorder sim(config);
    if (!sim.Start(static_cast<uint16_t>(port))) {
        std::fprintf(stderr, "simrecorder: %s\n", sim.Error().c_str());
        return 1;
    }
    std::printf("listening on 127.0.0.1:%u\n", sim.Port());
    std::fflush(stdout);
    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sim.Stop();
    return 0;
}
