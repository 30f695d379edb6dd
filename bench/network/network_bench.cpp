// Transfer rates of the three locations against the obvious peer on the same
// file in the same run, and a folder walk of a recorder with 16 channels x 31
// days.
//
//   http_*  : the simulated recorder; ours (CTavrinCgi::DownloadRecordingFile
//             and a sequential read of CKDTavrinHttpFile) vs curl on the same
//             rec_file.cgi request
//   ftp_*   : vsftpd; Open and a sequential read of CKDFtpFile (its own
//             connection and login, like curl's) vs curl; the location's
//             one login is timed apart (location_login_ms)
//   smb_*   : smbd; a sequential read of CKDShareFile vs smbclient "get"
//   walk    : CKDTavrinHttpStream::Enumerate over record_nvr (requests, ms)
//
// Ours and the peer take turns (each goes first every other iteration); the
// best time of each over the iterations counts. Each transfer reports
// MiB_per_s, peer_MiB_per_s and vs_peer (our rate / the peer's; 1.0 = as
// fast), and prints one line for the summary table and one comment line:
//   <measure> | <our MiB/s> | <peer MiB/s> | <ratio>
//   # <measure>: best of N alternating runs each, 1-minute load L
// All peers are on 127.0.0.1 and started here.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "recording/kdftpstream.h"
#include "recording/kdhttpstream.h"
#include "recording/kdsharestream.h"
#include "recording/tavrincgi.h"
#include "tests/support/peers/peerutil.h"
#include "tests/support/peers/smbd.h"
#include "tests/support/peers/vsftpd.h"
#include "tests/support/simrecorder/simrecorder.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kFileSize = 128u * 1024 * 1024;
constexpr const char* kRel = "record_nvr/channel1/2009-05-01/big.kd3";
constexpr const char* kPassword = "bench-pw1";

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Peers {
    std::string root;
    std::unique_ptr<simrecorder::SimRecorder> http;
    peers::Vsftpd ftp;
    peers::Smbd smb;
    std::string authFile;
    bool ok = false;

    Peers()
    {
        root = peers::MakeTempDir("netbench");
        for (std::filesystem::path d = root; d.string().size() > 1; d = d.parent_path()) {
            struct stat st {};
            if (stat(d.c_str(), &st) == 0 && st.st_uid == getuid())
                chmod(d.c_str(), st.st_mode | 0011);
        }
        std::filesystem::create_directories(root + "/record_nvr/channel1/2009-05-01");
        {
            std::ofstream out(root + "/" + kRel, std::ios::binary);
            std::vector<char> block(1 << 20);
            uint32_t x = 1;
            for (auto& b : block)
                b = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
            for (size_t i = 0; i < kFileSize / block.size(); ++i)
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        // The walk: 16 channels x 31 days, two files a day.
        for (int ch = 1; ch <= 16; ++ch)
            for (int day = 1; day <= 31; ++day) {
                char dir[128];
                snprintf(dir, sizeof(dir), "%s/record_nvr/channel%d/2009-01-%02d", root.c_str(), ch, day);
                std::filesystem::create_directories(dir);
                std::ofstream(std::string(dir) + "/2009-01-01 10-00-00 10-05-00.kd3") << "x";
                std::ofstream(std::string(dir) + "/2009-01-01 11-00-00 11-05-00.kd3") << "x";
            }
        for (auto& e : std::filesystem::recursive_directory_iterator(root))
            chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
        chmod(root.c_str(), 0755);
        simrecorder::Config config;
        config.root = root;
        config.password = kPassword;
        http = std::make_unique<simrecorder::SimRecorder>(config);
        ok = http->Start() && ftp.Start(root) && smb.Start({{"record_nvr", root + "/record_nvr"}}, kPassword);
        if (!ok) {
            fprintf(stderr, "network_bench: peers did not start: %s %s %s\n", http->Error().c_str(),
                    ftp.Error().c_str(), smb.Error().c_str());
            return;
        }
        SetSharePort(smb.Port());
        authFile = root + "/smbauth";
        std::ofstream(authFile) << "username = " << smb.User() << "\npassword = " << kPassword << "\n";
        chmod(authFile.c_str(), 0600);
    }
    ~Peers()
    {
        http.reset();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

Peers& Shared()
{
    static Peers p;
    return p;
}

// Seconds a command takes (its output dropped); < 0 when it failed.
double TimeCommand(const std::string& cmd)
{
    const auto t0 = Clock::now();
    const int status = system((cmd + " > /dev/null 2>&1").c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return Seconds(t0);
}

double ReadWhole(CKDFile& f)
{
    std::vector<char> buf(256 * 1024);
    const auto t0 = Clock::now();
    if (f.Open() != KD_OK)
        return -1;
    uint64_t total = 0;
    uint32_t n = 0;
    while (f.Read(buf.data(), static_cast<uint32_t>(buf.size()), &n) && n > 0)
        total += n;
    const double s = Seconds(t0);
    f.Close();
    return total == kFileSize ? s : -1;
}

// Best times of ours and the peer over the iterations; the two take turns
// going first, so neither always meets a warmer or a busier machine.
struct Best {
    double ours = 0;
    double peer = 0;
    bool failed = false;
    void Take(double o, double p)
    {
        if (o <= 0 || p <= 0)
            failed = true;
        if (o > 0 && (ours <= 0 || o < ours))
            ours = o;
        if (p > 0 && (peer <= 0 || p < peer))
            peer = p;
    }
};

// Runs ours and the peer once each, in turn order by iteration; our time.
template <typename Ours, typename Peer>
double RunPair(Best& best, int64_t iteration, Ours ours, Peer peer)
{
    double o = 0, p = 0;
    if (iteration % 2 == 0) {
        o = ours();
        p = peer();
    } else {
        p = peer();
        o = ours();
    }
    best.Take(o, p);
    return o;
}

double LoadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Reports the best rates as counters and one line for the summary table:
//   measure | ours | peer | ratio
// rates in MiB/s, ratio = our rate / the peer's (1.0 = as fast).
void Report(benchmark::State& state, const Best& best, const char* measure)
{
    if (best.failed || best.ours <= 0 || best.peer <= 0) {
        state.SkipWithError("a transfer failed");
        return;
    }
    const double mib = kFileSize / 1048576.0;
    state.counters["MiB_per_s"] = mib / best.ours;
    state.counters["peer_MiB_per_s"] = mib / best.peer;
    state.counters["vs_peer"] = best.peer / best.ours;
    printf("%s | %.0f | %.0f | %.2f\n", measure, mib / best.ours, mib / best.peer, best.peer / best.ours);
    printf("# %s: best of %lld alternating runs each, 1-minute load %.2f\n", measure,
           static_cast<long long>(state.iterations()), LoadAverage());
    fflush(stdout);
}

// The peer of the HTTP reads: curl fetching the big file from the recorder's
// rec_file.cgi with the same login.
std::string CurlHttpDownload(Peers& p)
{
    return "curl -s -u admin:" + std::string(kPassword) + " -o /dev/null 'http://127.0.0.1:" +
           std::to_string(p.http->Port()) + "/cgi-bin/rec_file.cgi?func=1&path=" +
           "record_nvr%2Fchannel1%2F2009-05-01%2Fbig.kd3&start_pos=0'";
}

void BM_HttpDownload(benchmark::State& state)
{
    Peers& p = Shared();
    if (!p.ok)
        return state.SkipWithError("peers did not start");
    const std::string curl = CurlHttpDownload(p);
    Best best;
    for (auto _ : state) {
        const double ours = RunPair(
            best, state.iterations(),
            [&] {
                const auto t0 = Clock::now();
                const int64_t got = CTavrinCgi::DownloadRecordingFile(
                    "127.0.0.1", p.http->Port(), "admin", kPassword, kRel, 0, kFileSize,
                    [](void*, int64_t, const void*, int) { return true; }, nullptr, nullptr);
                return got == static_cast<int64_t>(kFileSize) ? Seconds(t0) : -1;
            },
            [&] { return TimeCommand(curl); });
        state.SetIterationTime(ours > 0 ? ours : 1);
    }
    Report(state, best, "network HTTP download MiB/s (rec_file.cgi; peer: curl -o /dev/null)");
}

void BM_HttpFileRead(benchmark::State& state)
{
    Peers& p = Shared();
    if (!p.ok)
        return state.SkipWithError("peers did not start");
    const std::string curl = CurlHttpDownload(p);
    Best best;
    for (auto _ : state) {
        const double ours = RunPair(
            best, state.iterations(),
            [&] {
                CKDTavrinHttpStream stream("record_nvr", "127.0.0.1", "admin", kPassword, p.http->Port());
                CKDTavrinHttpFile file(&stream, kRel);
                p.http->ResetCounters();
                const double s = ReadWhole(file);
                state.counters["requests"] = p.http->TotalRequests();
                return s;
            },
            [&] { return TimeCommand(curl); });
        state.SetIterationTime(ours > 0 ? ours : 1);
    }
    Report(state, best, "network HTTP file read MiB/s (rec_file.cgi through the cache; peer: curl -o /dev/null)");
}

void BM_FtpFileRead(benchmark::State& state)
{
    Peers& p = Shared();
    if (!p.ok)
        return state.SkipWithError("peers did not start");
    const std::string url = "ftp://127.0.0.1:" + std::to_string(p.ftp.Port()) + "/" + kRel;
    Best best;
    double login = 0;
    for (auto _ : state) {
        const double ours = RunPair(
            best, state.iterations(),
            [&] {
                // The location logs in once for all its files (timed apart);
                // the file's own transfer logs in like curl does.
                CKDFtpStream stream("/", "127.0.0.1", "anonymous", "", p.ftp.Port(), true);
                const auto t0 = Clock::now();
                if (!stream.Connect())
                    return -1.0;
                const double s = Seconds(t0);
                login = login <= 0 || s < login ? s : login;
                CKDFtpFile file(&stream, (std::string("/") + kRel).c_str());
                return ReadWhole(file);
            },
            [&] { return TimeCommand("curl -s -o /dev/null '" + url + "'"); });
        state.SetIterationTime(ours > 0 ? ours : 1);
    }
    state.counters["location_login_ms"] = login * 1000;
    Report(state, best, "network FTP file read MiB/s (vsftpd, location logged in; peer: curl -o /dev/null)");
}

void BM_SmbFileRead(benchmark::State& state)
{
    Peers& p = Shared();
    if (!p.ok)
        return state.SkipWithError("peers did not start");
    const std::string cmd = "smbclient //127.0.0.1/record_nvr -p " + std::to_string(p.smb.Port()) + " -A '" +
                            p.authFile + "' -c 'get channel1/2009-05-01/big.kd3 /dev/null'";
    Best best;
    for (auto _ : state) {
        const double ours = RunPair(
            best, state.iterations(),
            [&] {
                CKDShareStream stream("record_nvr", "127.0.0.1", p.smb.User().c_str(), kPassword);
                CKDShareFile file("\\\\127.0.0.1\\record_nvr\\channel1\\2009-05-01\\big.kd3", &stream);
                return ReadWhole(file);
            },
            [&] { return TimeCommand(cmd); });
        state.SetIterationTime(ours > 0 ? ours : 1);
    }
    Report(state, best, "network share file read MiB/s (smbd; peer: smbclient get)");
}

bool TakeFile(const char*, void*, intptr_t) { return true; }

void BM_HttpWalk16x31(benchmark::State& state)
{
    Peers& p = Shared();
    if (!p.ok)
        return state.SkipWithError("peers did not start");
    for (auto _ : state) {
        CKDTavrinHttpStream stream("record_nvr", "127.0.0.1", "admin", kPassword, p.http->Port());
        p.http->ResetCounters();
        const auto t0 = Clock::now();
        const int files = stream.Enumerate("record_nvr", nullptr, TakeFile, nullptr, 0, nullptr);
        const double s = Seconds(t0);
        state.SetIterationTime(s);
        state.counters["files"] = files;
        state.counters["requests"] = p.http->TotalRequests();
        state.counters["ms"] = s * 1000;
    }
}

}  // namespace

BENCHMARK(BM_HttpDownload)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HttpFileRead)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FtpFileRead)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmbFileRead)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HttpWalk16x31)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
