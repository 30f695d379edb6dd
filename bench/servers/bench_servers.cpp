// RPC round trip, a gateway login, and a month-long four-channel walk of a
// recorder over HTTP, against the simulators on loopback. Counters give the
// requests per iteration; compare the round trip with the plain HTTP GET of
// the recorder's CGI client in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "recording/tavrincgi.h"
#include "servers/corvane30.h"
#include "servers/tavrin11.h"
#include "tests/support/simgateway/simgateway.h"
#include "tests/support/simrecorder/simrecorder.h"

namespace {

// Starts a gateway simulator and loads its default tables, then asks for channel 1's name once per
// iteration over the same connection string.
void BM_RpcRoundTrip(benchmark::State& state)
{
    SimGateway gw;
    gw.Start();
    gw.LoadDefaultTables();
    char conn[RPC_CONNECTION_MAX + 1];
    MakeRpcConnectionString(conn, "127.0.0.1", gw.Port(), "admin", "secret");
    // Nothing here ever sets abortFlag, so it stays 0 for every call.
    int abortFlag = 0;
    for (auto _ : state) {
        std::string name;
        benchmark::DoNotOptimize(RpcGetChannelName(conn, 1, &name, &abortFlag));
    }
    // Everything the gateway logged during this run is divided by the iteration count, so 2000
    // logged requests over 1000 iterations reads 2.
    state.counters["requests"] = benchmark::Counter(double(gw.Requests().size()) / double(state.iterations()));
}
BENCHMARK(BM_RpcRoundTrip)->Unit(benchmark::kMicrosecond);

// Builds a throwaway recorder tree under the temp directory. For channels 1 to 4 it makes every
// third day of May 2009 (1, 4, … 31, which is 11 days), and in each day twelve one-byte .kd3 files
// at the even hours. That gives 44 day directories and 528 files.
std::string MakeRecorderRoot()
{
    std::string root = std::filesystem::temp_directory_path() / "bench-servers-XXXXXX";
    // mkdtemp rewrites the XXXXXX suffix in place, which is why it is handed root's own buffer.
    mkdtemp(root.data());
    for (int ch = 1; ch <= 4; ++ch)
        for (int day = 1; day <= 31; day += 3) {
            char dir[128], name[64];
            std::snprintf(dir, sizeof dir, "%s/record_nvr/channel%d/2009-05-%02d", root.c_str(), ch, day);
            std::filesystem::create_directories(dir);
            for (int h = 0; h < 24; h += 2) {
                std::snprintf(name, sizeof name, "/2009-05-%02d_%02d-00-00.kd3", day, h);
                std::ofstream(std::string(dir) + name) << "x";
            }
        }
    return root;
}

// Serves the same tree with the recorder simulator and makes one admin-status query per iteration,
// the plain HTTP GET the round trip is compared with; the tree is deleted after the loop.
void BM_PlainCgiGet(benchmark::State& state)
{
    simrecorder::Config cfg;
    cfg.root = MakeRecorderRoot();
    simrecorder::SimRecorder sim(cfg);
    sim.Start();
    int abortFlag = 0;
    for (auto _ : state) {
        int status = 0;
        benchmark::DoNotOptimize(
            CTavrinCgi::QueryAdminStatus("127.0.0.1", sim.Port(), "admin", "1234", &status, &abortFlag));
    }
    std::filesystem::remove_all(cfg.root);
}
BENCHMARK(BM_PlainCgiGet)->Unit(benchmark::kMicrosecond);

// Each iteration runs three steps of a four-channel CCorvane30 against the gateway simulator:
// connection state, then channel names, then access rights.
void BM_GatewayLogin(benchmark::State& state)
{
    SimGateway gw;
    gw.Start();
    gw.LoadDefaultTables();
    CCorvane30 server(4);
    server.SetAddress("", "127.0.0.1", gw.Port(), "admin", "secret");
    for (auto _ : state) {
        server.UpdateConnectionState(nullptr);
        server.QueryChannelNames(nullptr);
        server.QueryAccessRights(nullptr);
    }
    state.counters["requests"] = benchmark::Counter(double(gw.Requests().size()) / double(state.iterations()));
}
BENCHMARK(BM_GatewayLogin)->Unit(benchmark::kMillisecond);

// Each iteration queries the recording dates of all four channels over the whole month. "days" is
// the number of dates found per iteration, and the tree holds 11 day directories per channel.
void BM_RecorderMonthWalk(benchmark::State& state)
{
    simrecorder::Config cfg;
    cfg.root = MakeRecorderRoot();
    simrecorder::SimRecorder sim(cfg);
    sim.Start();
    CTavrin11 server(4);
    server.SetAddress("", "127.0.0.1", sim.Port(), "admin", "1234");
    // SYSTEMTIME fields run year, month, day of week, day, hour, minute, second, millisecond, so
    // the range is 2009-05-01 00:00:00 to 2009-05-31 23:59:59.
    SYSTEMTIME from{2009, 5, 0, 1, 0, 0, 0, 0}, to{2009, 5, 0, 31, 23, 59, 59, 0};
    size_t found = 0;
    // The counters are reset just before the loop, so "requests" covers the walks and not the
    // set-up.
    sim.ResetCounters();
    for (auto _ : state) {
        for (int ch = 0; ch < 4; ++ch) {
            std::vector<SYSTEMTIME> dates;
            server.QueryRecordingDates(ch, &dates, &from, &to, TN_RECORDING_ALL);
            found += dates.size();
        }
    }
    state.counters["requests"] = benchmark::Counter(double(sim.TotalRequests()) / double(state.iterations()));
    state.counters["days"] = benchmark::Counter(double(found) / double(state.iterations()));
    std::filesystem::remove_all(cfg.root);
}
BENCHMARK(BM_RecorderMonthWalk)->Unit(benchmark::kMillisecond);

}  // namespace
