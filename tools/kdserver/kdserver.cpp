// kdserver: the server model from a terminal. See --help.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "recording/kdremote.h"
#include "recording/kdsharestream.h"
#include "recording/kdstream.h"
#include "recording/httptran.h"
#include "recording/kdtime.h"
#include "servers/corvane30.h"
#include "servers/recwalk.h"
#include "servers/tavrin11.h"
#include "tools/usageerror.h"

namespace {

// Exit codes as documented in kHelp; 3, 4 and 5 let a script tell a refused login, an absent
// server and a cut range apart from a plain failure.
enum Exit {
    EXIT_OK = 0,
    EXIT_FAILED = 1,      // a query failed, or a file could not be read
    EXIT_USAGE = 2,
    EXIT_REFUSED = 3,     // the login was refused
    EXIT_UNREACHABLE = 4, // nothing answered at the address, or not identified
    EXIT_CUT = 5,         // the range is longer than one query walks: only its start was searched
};

// Printed after every usage error, and passed to PrintHelp with kHelp.
const char kUsage[] =
    "usage: kdserver HOST[:PORT] --user U --password-file F [--kind auto|gateway|recorder]\n"
    "                [--access auto|share|http|ftp] [--ftp-port N] [--smb-port N] [--timeout S]\n"
    "                COMMAND [ARGS]\n";

const char kHelp[] =
    "Runs the server model against a recorder or a gateway, the way the program does.\n"
    "\n"
    "  HOST[:PORT]          address of the server (port 80 when not given)\n"
    "  --user U             login user name\n"
    "  --password-file F    file whose first line is the password (never printed)\n"
    "  --kind K             auto (default: identify first), gateway or recorder\n"
    "  --access A           how a recorder's folders are read: auto (default: its share\n"
    "                       when reachable, else HTTP), share, http or ftp (share and ftp\n"
    "                       fall back to HTTP when they cannot be reached); recorders only\n"
    "  --ftp-port N         the recorder's FTP port (default 21)\n"
    "  --smb-port N         the TCP port of the SMB shares (default 445)\n"
    "  --timeout S          give up when the server is not found and logged in to within\n"
    "                       S seconds (default 20; exit code 4)\n"
    "  --help               this text\n"
    "\n"
    "Commands:\n"
    "  identify             prints 'kind recorder|gateway|unknown', 'name <text>',\n"
    "                       'version <text>', 'channels <n>', one per line\n"
    "  channels             prints '<n> <name> <playback right 0|1>' per channel, n from 1\n"
    "  dates FROM TO        prints one YYYY-MM-DD per day with recordings on any channel\n"
    "                       (FROM, TO: \"YYYY-MM-DD\" or \"YYYY-MM-DD hh:mm:ss\"; recorders only):\n"
    "                       a day on which a recording starts in the range, and FROM's day\n"
    "                       when a recording that began earlier that day runs on past FROM.\n"
    "                       A query walks at most ten years of day folders from FROM: a longer\n"
    "                       range prints what that part holds, says where it stopped, exit 5\n"
    "  files CH FROM TO     prints the recordings of channel CH (from 1) starting from FROM up to\n"
    "                       TO, one location per line in time order, the file that covers FROM\n"
    "                       (also one that began the day before) and the alarm tree included\n"
    "                       (FROM, TO: \"YYYY-MM-DD hh:mm:ss\"):\n"
    "                       http://host:port/..., ftp://user@host:port/... or \\\\host\\share\\...,\n"
    "                       never with a password; playfile and recdump read every form\n"
    "\n"
    "Exit codes: 0 success (no output: no recordings), 1 a query failed or a file could not\n"
    "be read, 2 usage (FROM after TO included), 3 login refused, 4 server unreachable\n"
    "(connection refused, no answer) or not identified, 5 the range was cut (see dates).\n";

// With a null reason, only the usage line is printed.
int Usage(const char* why)
{
    if (why != nullptr)
        std::fprintf(stderr, "kdserver: %s\n", why);
    std::fputs(kUsage, stderr);
    return EXIT_USAGE;
}

// Accepts either a date alone (sscanf returns 3) or a full date and time (returns 6). Any trailing
// character fills extra, so sscanf returns 7 and the text is refused. A date alone becomes
// 23:59:59 when endOfDay is set, for a TO that covers its whole day, and 00:00:00 otherwise. The
// day-of-week and millisecond fields are left at 0. A time that SystemTimeToKDTime turns into 0 is
// refused.
bool ParseTime(const std::string& text, SYSTEMTIME* st, bool endOfDay)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char extra = 0;
    int n = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &extra);
    if (n == 3) {
        if (endOfDay) {
            h = 23;
            mi = 59;
            s = 59;
        }
    } else if (n != 6) {
        return false;
    }
    *st = SYSTEMTIME{uint16_t(y), uint16_t(mo), 0, uint16_t(d), uint16_t(h), uint16_t(mi), uint16_t(s), 0};
    return SystemTimeToKDTime(st) != 0;
}

// A query walks a bounded number of day folders from FROM (RecordingDayLoop):
// when TO lies beyond them, says which day the walk stopped at and returns
// EXIT_CUT, so that a script tells a cut range from one without recordings.
int ReportCut(const SYSTEMTIME& from, const SYSTEMTIME& to)
{
    // Re-runs the same day walk the queries use. The last day it reaches is compared with TO's day
    // only (year, month, day), so a walk that reaches TO's day counts as complete whatever the
    // time of TO.
    const std::vector<SYSTEMTIME> days = RecordingDayLoop(from, to);
    const SYSTEMTIME& last = days.back();
    if (std::tie(last.wYear, last.wMonth, last.wDay) >= std::tie(to.wYear, to.wMonth, to.wDay))
        return EXIT_OK;
    std::fprintf(stderr,
                 "kdserver: the range was cut: a query walks at most %zu day folders, so nothing after "
                 "%04d-%02d-%02d was searched; ask again from the next day\n",
                 days.size(), last.wYear, last.wMonth, last.wDay);
    return EXIT_CUT;
}

// Whether a TCP connection to host:port is refused (nothing listens there).
bool ConnectionRefused(const std::string& host, int port)
{
    // Only a positive refusal returns true. A failed Create, a connection that succeeds, or a
    // timeout all return false, so silence is not reported as "connection refused".
    HTTPTran tran;
    unsigned budget = 5000;
    if (!tran.Create())
        return false;
    const bool connected = tran.Connect(host.c_str(), uint16_t(port), &budget);
    return !connected && tran.GetLastError() == WSAECONNREFUSED;
}

// Gives up on a server that does not answer: once the time has passed, every
// server object being watched is aborted (the waits of its requests end) and
// Expired says so. A watched object is unwatched before it goes.
class Deadline {
public:
    // The watcher thread waits up to the given seconds. If Stop sets m_done first, the predicate
    // ends the wait and nothing is aborted. Checking m_done inside the predicate also covers a
    // Stop that comes before the thread starts waiting. Otherwise it marks the deadline expired
    // and aborts every watched server while holding the lock, so Watch and Unwatch cannot change
    // the list meanwhile.
    explicit Deadline(int seconds)
        : m_thread([this, seconds] {
              std::unique_lock<std::mutex> lock(m_lock);
              if (m_cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_done; }))
                  return;
              m_expired = true;
              for (CVideoServer* s : m_servers)
                  s->Abort();
          })
    {
    }
    ~Deadline() { Stop(); }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    // A server that is watched after the time has already run out is aborted at once, so a late
    // step cannot wait past the deadline.
    void Watch(CVideoServer* s)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_servers.push_back(s);
        if (m_expired)
            s->Abort();
    }
    // Removes every entry for s, so a server that is registered twice is fully unwatched.
    void Unwatch(CVideoServer* s)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_servers.erase(std::remove(m_servers.begin(), m_servers.end(), s), m_servers.end());
    }
    bool Expired()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_expired;
    }
    // m_done is set under the lock so that the waiting predicate sees it. Stop can run more than
    // once: after the first join, joinable is false. The destructor relies on this.
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_done = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    // Guards m_done, m_expired and m_servers, which are shared between main and the watcher
    // thread.
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_done = false;
    bool m_expired = false;
    std::vector<CVideoServer*> m_servers;
    std::thread m_thread;  // last: it starts once the rest is made
};

// Watches a server object for as long as it lives in a scope.
struct Watched {
    // Declared after the server it watches, so it is destroyed first and the server is unwatched
    // before it goes.
    Watched(Deadline& d, CVideoServer* s) : deadline(d), server(s) { deadline.Watch(server); }
    ~Watched() { deadline.Unwatch(server); }
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;
    Deadline& deadline;
    CVideoServer* server;
};

// Collects the gateway's FTP files as URLs (the password left out).
struct PrintTarget : IPlaybackTarget {
    // Stands in for an FTP stream. It keeps only what a printed line needs; the password argument
    // is never stored.
    struct Source {
        std::string host, user;
        int port;
    };
    // unique_ptr keeps each Source at a fixed address while the vector grows, because those
    // addresses are handed out as stream pointers.
    std::vector<std::unique_ptr<Source>> sources;
    std::vector<std::string> lines;
    // No file list is given to the gateway query; files arrive only through AddFtpFile.
    CKDFileList* GetFileList() override { return nullptr; }
    CKDFtpStream* GetFtpSource(const char* host, const char*, const char* user, const char*, int port,
                               bool) override
    {
        sources.push_back(std::make_unique<Source>(Source{host, user, port}));
        // The returned pointer is a Source cast to CKDFtpStream*. It only ever comes back through
        // AddFtpFile, which casts it back, and must not be used as a real stream.
        return reinterpret_cast<CKDFtpStream*>(sources.back().get());
    }
    bool AddFtpFile(CKDFtpStream* source, const char* path) override
    {
        const Source* s = reinterpret_cast<const Source*>(source);
        lines.push_back("ftp://" + (s->user.empty() ? std::string() : s->user + "@") + s->host + ":" +
                        std::to_string(s->port) + path);
        return true;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    std::string address, user, passwordFile, kind = "auto", access = "auto";
    int ftpPort = 21;
    int timeout = 20;
    bool haveUser = false;
    std::vector<std::string> command;
    // Every option that takes a value is first checked for a following argument in one branch, so
    // that the branches below can take argv[++i] without a bounds check.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (IsHelpOption(a)) {
            return PrintHelp(kUsage, kHelp);
        } else if ((a == "--user" || a == "--password-file" || a == "--kind" || a == "--access" || a == "--ftp-port"
                       || a == "--smb-port" || a == "--timeout")
            && i + 1 >= argc) {
            return Usage((a + " needs a value").c_str());
        } else if (a == "--user") {
            user = argv[++i];
            haveUser = true;
        } else if (a == "--password-file") {
            passwordFile = argv[++i];
        } else if (a == "--kind") {
            kind = argv[++i];
        } else if (a == "--access") {
            access = argv[++i];
        } else if (a == "--ftp-port") {
            if (!ParseWholeNumber(argv[++i], 1, 65535, &ftpPort)) return Usage("--ftp-port needs a port 1 to 65535");
        } else if (a == "--timeout") {
            if (!ParseWholeNumber(argv[++i], 1, 3600, &timeout)) return Usage("--timeout needs seconds 1 to 3600");
        } else if (a == "--smb-port") {
            int smbPort = 0;
            if (!ParseWholeNumber(argv[++i], 1, 65535, &smbPort)) return Usage("--smb-port needs a port 1 to 65535");
            // Applied as soon as it is parsed, so the share port is already set before any server
            // object is made.
            SetSharePort(uint16_t(smbPort));
        } else if (a.size() > 1 && a[0] == '-' && command.size() < 2) {
            return Usage(("unknown option " + a).c_str());
        } else if (address.empty()) {
            address = a;
        } else {
            command.push_back(a);
        }
    }
    if (address.empty() || command.empty())
        return Usage("an address and a command are needed");
    if (!haveUser || passwordFile.empty())
        return Usage("--user and --password-file are needed");
    if (kind != "auto" && kind != "gateway" && kind != "recorder")
        return Usage("--kind is auto, gateway or recorder");
    // The numbers are what SetAccessMode receives for a recorder.
    static const std::map<std::string, int> kAccessModes = {{"auto", 0}, {"http", 1}, {"ftp", 2}, {"share", 3}};
    if (kAccessModes.count(access) == 0)
        return Usage("--access is auto, share, http or ftp");
    // Credentials come only from --user and --password-file, so a login written into the address
    // is refused.
    if (address.find('@') != std::string::npos)
        return Usage("a login inside the address is refused: give --user and --password-file");
    const std::string& cmd = command[0];
    // want counts the command word plus its arguments: identify and channels 1, dates 3 (FROM TO),
    // files 4 (CH FROM TO). An unknown command gives 0.
    size_t want = cmd == "identify" || cmd == "channels" ? 1 : cmd == "dates" ? 3 : cmd == "files" ? 4 : 0;
    if (want == 0)
        return Usage(("unknown command " + cmd).c_str());
    if (command.size() != want)
        return Usage(("wrong number of arguments for " + cmd).c_str());
    // dates FROM TO, files CH FROM TO: the range, checked before anything is asked.
    SYSTEMTIME from{}, to{};
    if (cmd == "dates" || cmd == "files") {
        const bool dates = cmd == "dates";
        // FROM and TO are the last two command words for both commands. Only for dates does a
        // date-only TO run to 23:59:59 of its day.
        if (!ParseTime(command[want - 2], &from, false) || !ParseTime(command[want - 1], &to, dates))
            return Usage(dates ? "times are \"YYYY-MM-DD\" or \"YYYY-MM-DD hh:mm:ss\""
                               : "times are \"YYYY-MM-DD hh:mm:ss\"");
        // FROM equal to TO is accepted; only FROM after TO is refused.
        if (SystemTimeToKDTime(&from) > SystemTimeToKDTime(&to))
            return Usage(("FROM (" + command[want - 2] + ") lies after TO (" + command[want - 1] + ")").c_str());
    }

    std::string host = address;
    int port = 80;
    // The last colon splits off the port: "h:8080" gives host "h" and port 8080. Without a colon
    // the port stays 80.
    size_t colon = address.rfind(':');
    if (colon != std::string::npos) {
        host = address.substr(0, colon);
        if (!ParseWholeNumber(address.c_str() + colon + 1, 1, 65535, &port))
            return Usage(("bad port in " + address).c_str());
    }
    std::string password, why;
    // The password is read before any connection is tried, so a bad file fails without touching
    // the network.
    if (!ReadPasswordFile(passwordFile, &password, &why)) {
        std::fprintf(stderr, "kdserver: %s: cannot read the password file (%s)\n", passwordFile.c_str(), why.c_str());
        return EXIT_FAILED;
    }

    // Find the kind and log in, within --timeout.
    Deadline deadline(timeout);
    // On a timeout, identify still prints its four lines with "unknown" values, so a script always
    // gets the same shape of output.
    auto silent = [&] {
        if (cmd == "identify")
            std::printf("kind unknown\nname \nversion \nchannels 0\n");
        std::fprintf(stderr, "kdserver: %s: no answer within %d s (--timeout)\n", address.c_str(), timeout);
        return EXIT_UNREACHABLE;
    };
    std::unique_ptr<CVideoServer> server;
    // One identifying login decides the class. A gateway gets CCorvane30 with 4 channels; a
    // recorder gets CTavrin11 with the channel count the probe found.
    if (kind == "auto") {
        CGenericVideoServer probe;
        const Watched watchProbe(deadline, &probe);
        probe.SetAddress("", host.c_str(), port, user.c_str(), password.c_str());
        int result = VerifyServerOnce(&probe);
        if (result == AUTHO_ACCEPTED && probe.GetProbedType() == SERVER_KIND_GATEWAY)
            server = std::make_unique<CCorvane30>(4);
        else if (result == AUTHO_ACCEPTED && probe.GetProbedType() == SERVER_KIND_RECORDER)
            server = std::make_unique<CTavrin11>(probe.GetChannelCount());
        // The probe did not identify an accepted server. Each kind is tried in turn so that a
        // refused login gives exit 3 and silence gives exit 4. Both objects are watched, so the
        // deadline can abort a probe that hangs.
        if (!server) {
            // Tell a refused login from nothing answering.
            CCorvane30 gw(4);
            gw.SetAddress("", host.c_str(), port, user.c_str(), password.c_str());
            CTavrin11 rec(4);
            rec.SetAddress("", host.c_str(), port, user.c_str(), password.c_str());
            const Watched watchGateway(deadline, &gw), watchRecorder(deadline, &rec);
            // Checked before and after each probe: an aborted probe's result says nothing about
            // the server, so a timeout is reported as such.
            if (deadline.Expired())
                return silent();
            const int recorderLogin = ProbeTavrin(&rec);
            if (deadline.Expired())
                return silent();
            if (recorderLogin == AUTHO_REFUSED) {
                std::fprintf(stderr, "kdserver: %s: the recorder refused the login of user %s\n", address.c_str(),
                             user.c_str());
                return EXIT_REFUSED;
            }
            const int gatewayLogin = ProbeCorvane(&gw);
            if (deadline.Expired())
                return silent();
            if (gatewayLogin == AUTHO_REFUSED) {
                // A gateway answers a refused login like any web server
                // answers a request it does not know.
                std::fprintf(stderr,
                             "kdserver: %s: login of user %s refused (or the server is neither a gateway nor a "
                             "recorder)\n",
                             address.c_str(), user.c_str());
                return EXIT_REFUSED;
            }
            // Checked only after both logins failed without a refusal, to tell a closed port from
            // a server of neither kind.
            if (ConnectionRefused(host, port)) {
                std::fprintf(stderr, "kdserver: %s: connection refused (nothing listens on port %d)\n",
                             address.c_str(), port);
                return EXIT_UNREACHABLE;
            }
            if (cmd == "identify")
                std::printf("kind unknown\nname \nversion \nchannels 0\n");
            std::fprintf(stderr, "kdserver: %s: neither a gateway nor a recorder answered\n", address.c_str());
            return EXIT_UNREACHABLE;
        }
        // Passes the probe's settings on to the new object, together with the type the probe
        // found.
        probe.CopySettingsTo(server.get());
        server->SetServerType(probe.GetProbedType());
    } else {
        // With an explicit kind, nothing is identified: both classes start with 4 channels and the
        // login happens in UpdateConnectionState below.
        if (kind == "gateway")
            server = std::make_unique<CCorvane30>(4);
        else
            server = std::make_unique<CTavrin11>(4);
        server->SetServerType(kind == "gateway" ? SERVER_KIND_GATEWAY : SERVER_KIND_RECORDER);
        server->SetAddress("", host.c_str(), port, user.c_str(), password.c_str());
    }
    {
        // The login runs under the deadline; the scope ends before Stop so that the server is
        // unwatched first.
        const Watched watchServer(deadline, server.get());
        server->UpdateConnectionState(nullptr);
    }
    if (deadline.Expired())
        return silent();
    deadline.Stop();  // the queries wait as long as the server model lets them
    int state = server->GetAuthoState();
    if (state == AUTHO_REFUSED) {
        std::fprintf(stderr, "kdserver: %s: login refused for user %s\n", address.c_str(), user.c_str());
        return EXIT_REFUSED;
    }
    if (state != AUTHO_ACCEPTED) {
        std::fprintf(stderr, "kdserver: %s: the %s does not answer\n", address.c_str(), kind == "auto" ? "server" : kind.c_str());
        return EXIT_UNREACHABLE;
    }
    // Every type other than recorder is treated as a gateway.
    const bool isGateway = server->GetServerType() != SERVER_KIND_RECORDER;
    // Only non-default values can be detected, so "--ftp-port 21" given to a gateway passes.
    if (isGateway && (access != "auto" || ftpPort != 21)) {
        std::fprintf(stderr, "kdserver: %s: --access and --ftp-port apply to recorders; this is a gateway\n",
                     address.c_str());
        return EXIT_USAGE;
    }
    if (!isGateway) {
        // The recorder type is only ever set together with a CTavrin11 object above, so this cast
        // matches the object made.
        auto* rec = static_cast<CTavrin11*>(server.get());
        rec->SetAccessMode(kAccessModes.at(access));
        rec->m_nFtpPort = ftpPort;
    }
    // Adds the server's last query error to the message when there is one.
    auto failed = [&](const char* what) {
        std::string why = server->GetLastQueryError();
        std::fprintf(stderr, "kdserver: %s: %s failed%s%s\n", address.c_str(), what, why.empty() ? "" : ": ",
                     why.c_str());
        return EXIT_FAILED;
    };

    if (cmd == "identify") {
        if (!server->QueryServerNameAndVersion(nullptr))
            return failed("the name query");
        std::printf("kind %s\nname %s\nversion %s\nchannels %d\n", isGateway ? "gateway" : "recorder",
                    server->GetHostName().c_str(), server->GetFirmwareVersion().c_str(), server->GetChannelCount());
        return EXIT_OK;
    }
    if (cmd == "channels") {
        if (!server->QueryChannelNames(nullptr))
            return failed("the channel name query");
        if (!server->QueryAccessRights(nullptr))
            return failed("the access rights query");
        // Channels are numbered from 0 inside the server model and printed from 1.
        for (int ch = 0; ch < server->GetChannelCount(); ++ch)
            std::printf("%d %s %d\n", ch + 1, server->GetChannelName(ch).c_str(),
                        server->GetPlaybackRight(ch) ? 1 : 0);
        return EXIT_OK;
    }
    if (cmd == "dates") {
        if (isGateway) {
            std::fprintf(stderr, "kdserver: %s: gateways do not list recording dates\n", address.c_str());
            return EXIT_FAILED;
        }
        std::vector<SYSTEMTIME> dates;
        // Dates of all channels are gathered into one vector; one failing channel fails the whole
        // command.
        for (int ch = 0; ch < server->GetChannelCount(); ++ch)
            if (!server->QueryRecordingDates(ch, &dates, &from, &to, TN_RECORDING_ALL))
                return failed("the date query");
        // The map removes days that are found on several channels. Its key order is also time
        // order, because the text is zero-padded year-month-day.
        std::map<std::string, bool> days;
        for (const SYSTEMTIME& d : dates) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.wYear, d.wMonth, d.wDay);
            days[buf] = true;
        }
        for (const auto& d : days)
            std::printf("%s\n", d.first.c_str());
        // The days found are printed first, then the cut is reported, so a cut range still shows
        // what the searched part held.
        return ReportCut(from, to);
    }
    // files CH FROM TO
    int ch = 0;
    // The channel is checked only now because the channel count is known only after the login; it
    // is then turned into the 0-based index.
    if (!ParseWholeNumber(command[1].c_str(), 1, server->GetChannelCount(), &ch))
        return Usage(("channel must be 1 to " + std::to_string(server->GetChannelCount())).c_str());
    if (isGateway) {
        PrintTarget target;
        if (!server->QueryPlaybackFiles(&target, int(ch - 1), &from, &to, TN_RECORDING_ALL))
            return failed("the file query");
        // Lines are printed in the order the gateway handed over the files.
        for (const std::string& l : target.lines)
            std::printf("%s\n", l.c_str());
        return EXIT_OK;
    }
    std::vector<FoundFile> files;
    auto* rec = static_cast<CTavrin11*>(server.get());
    if (!rec->QueryPlaybackFilesByLocation(files, int(ch - 1), &from, &to, TN_RECORDING_ALL))
        return failed("the file query");
    // stable_sort keeps the query's order for files with equal start times.
    std::stable_sort(files.begin(), files.end(),
                     [](const FoundFile& a, const FoundFile& b) { return a.start < b.start; });
    for (const FoundFile& f : files) {
        // HTTP paths get the server's own host and port; files of other forms (share paths) are
        // printed as they are.
        if (f.access == "http")
            std::printf("http://%s:%d%s\n", host.c_str(), port, f.path.c_str());
        else if (f.access == "ftp" && f.stream != nullptr)
            // The FTP server of the file: the recorder's or an extra location's.
            std::printf("ftp://%s@%s:%d%s\n", f.stream->GetUser(), f.stream->GetHost(), f.stream->GetPort(),
                        f.path.c_str());
        else
            std::printf("%s\n", f.path.c_str());
    }
    // As with dates, a range longer than the day walk ends with exit 5 after the files found are
    // printed.
    return ReportCut(from, to);
}
