// serverlist: the saved server list from a terminal, through the program's
// own load, save and verification code. See --help.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/settings/settings.h"
#include "recording/kdremote.h"
#include "selection/savedservers.h"
#include "selection/serveraddress.h"
#include "servers/videoserver.h"
#include "tools/usageerror.h"

namespace {

// Process exit codes; the help text lists the same three values, so a change here has to be made
// there too.
enum Exit {
    EXIT_OK = 0,
    EXIT_FAILED = 1,  // a server was not verified, or the list could not be changed
    EXIT_USAGE = 2,
};

// Passed both to UsageError after a refused command line and to PrintHelp ahead of kHelp.
const char kUsage[] =
    "usage: serverlist [--store DIR] list\n"
    "       serverlist [--store DIR] add HOST[:PORT] --user U --password-file F [--kind recorder|gateway|auto]\n"
    "       serverlist [--store DIR] remove ID\n"
    "       serverlist [--store DIR] verify [--timeout S]\n";

const char kHelp[] =
    "Works on the program's saved list of recorders and gateways (the one scanvel reads),\n"
    "with the program's own load, save and verification code.\n"
    "\n"
    "  --store DIR          the settings store's folder (as NORVALE_SETTINGS_DIR; default:\n"
    "                       the user's store)\n"
    "  --help               this text\n"
    "\n"
    "Commands:\n"
    "  list                 one line per saved server: '<id> <kind> <address>:<port> <user> <name>'\n"
    "                       (kind 0 not yet identified, 3 or 6 gateway, 7 recorder; never a password)\n"
    "  add HOST[:PORT]      adds a server (port 80 when not given) and prints its id;\n"
    "                       --user U and --password-file F (first line: the password) give its\n"
    "                       login, --kind its kind (auto, the default: identified when verified)\n"
    "  remove ID            removes the server with that id\n"
    "  verify [--timeout S] logs in to every saved server as the server list does and prints\n"
    "                       '<id> <address>:<port> ok|refused|unreachable'; a server that has not\n"
    "                       answered within S seconds (default 20) is unreachable; a server of\n"
    "                       kind 0 that answered keeps the kind found in the saved list, as the\n"
    "                       server list's OK does\n"
    "\n"
    "Exit codes: 0 success (verify: every server ok), 1 a server was not verified or the list\n"
    "could not be changed or saved, 2 usage.\n";

// Every refused command line returns through here: UsageError gets the tool name, kUsage and the
// reason, and its result becomes the exit code.
int Usage(const std::string& why) { return UsageError("serverlist", kUsage, why); }

// Prints one line per loaded server in list order and changes nothing. An empty list prints
// nothing and still exits 0. The kind column is the raw server type printed unsigned.
int CmdList(const OwnedServerArray& l)
{
    for (const CVideoServer* s : l.servers)
        std::printf("%d %u %s:%d %s %s\n", s->GetServerId(), s->GetServerType(), s->GetIPAddress().c_str(), s->GetPort(),
                    s->GetUserName().c_str(), s->GetHostName().c_str());
    return EXIT_OK;
}

// Starts every server's verification at once and waits up to timeoutSeconds for a report from
// each. It then stops them, swaps in an object of the found kind where one was identified, saves
// only if that happened, and prints one verdict per server. Returns EXIT_OK only when any save
// succeeded and every server was accepted.
int CmdVerify(OwnedServerArray& l, int timeoutSeconds)
{
    std::mutex lock;
    std::condition_variable cv;
    // Written from the verification callbacks and read below, so both sides take lock. emplace
    // keeps the first state reported for an id, so a second report neither overwrites it nor
    // counts twice.
    std::map<int, int> reports;  // server id -> state
    // The callback captures lock, cv and reports by reference; all three live until this function
    // returns.
    for (CVideoServer* s : l.servers)
        s->StartVerification(
            [&](int id, int state) {
                std::lock_guard<std::mutex> g(lock);
                reports.emplace(id, state);
                cv.notify_all();
            },
            false);
    {
        std::unique_lock<std::mutex> g(lock);
        // The predicate covers spurious wakeups and ends the wait once every server has reported.
        // Example: three servers with two answers wait the full timeout (20 s by default) and then
        // go on. An empty list does not wait at all.
        cv.wait_for(g, std::chrono::seconds(timeoutSeconds), [&] { return reports.size() >= l.servers.size(); });
    }
    // Those that have not answered are called off; their threads end within
    // one wait slice.
    for (CVideoServer* s : l.servers)
        s->StopThreads();
    // A server identified while it was of kind 0 becomes an object of the
    // kind found and keeps it in the saved list, as the server list's OK
    // does (same id, same settings).
    bool identified = false;
    // s is a reference into the vector, so assigning to it replaces the element in place and keeps
    // the list order.
    for (CVideoServer*& s : l.servers) {
        // nullptr means there is nothing to replace, and the server object stays as it is.
        CVideoServer* real = CreateServerOfProbedKind(s);
        if (real == nullptr)
            continue;
        // The old object is freed before its slot takes the new one, so the array still owns one
        // object per entry.
        delete s;
        s = real;
        identified = true;
    }
    bool saved = true;
    // The list is saved only when an object was replaced. A failed save makes the run fail even if
    // every server was accepted.
    if (identified && !SaveAddedVideoServerInfo(&l.servers)) {
        std::fprintf(stderr, "serverlist: the kinds found could not be saved; the list is unchanged\n");
        saved = false;
    }
    bool all = saved;
    for (const CVideoServer* s : l.servers) {
        int state = AUTHO_UNKNOWN;
        {
            std::lock_guard<std::mutex> g(lock);
            // Looked up by id, which the replacement keeps, under the same lock the callbacks
            // take.
            auto it = reports.find(s->GetServerId());
            if (it != reports.end())
                state = it->second;
        }
        // Only AUTHO_ACCEPTED and AUTHO_REFUSED have words of their own. Any other state, and a
        // server with no report (left at AUTHO_UNKNOWN), prints unreachable.
        const char* word = state == AUTHO_ACCEPTED ? "ok" : state == AUTHO_REFUSED ? "refused" : "unreachable";
        all = all && state == AUTHO_ACCEPTED;
        std::printf("%d %s:%d %s\n", s->GetServerId(), s->GetIPAddress().c_str(), s->GetPort(), word);
    }
    return all ? EXIT_OK : EXIT_FAILED;
}

}  // namespace

int main(int argc, char** argv)
{
    // kind starts as auto, so an unset --kind and an explicit --kind auto look the same to the
    // checks below.
    std::string store, user, passwordFile, kind = "auto";
    // haveUser records that --user was given, so an empty user name given on the command line
    // still counts as given.
    bool haveUser = false, haveTimeout = false;
    int timeout = 20;
    std::vector<std::string> args;
    // Options may come before, between or after the command words; every other word goes into args
    // in order.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Help wins wherever it stands and ends the run before any other check.
        if (IsHelpOption(a)) {
            return PrintHelp(kUsage, kHelp);
        }
        // An option that takes a value but is the last word is refused here, before argv[i + 1]
        // would be read.
        if ((a == "--store" || a == "--user" || a == "--password-file" || a == "--kind" || a == "--timeout") &&
            i + 1 >= argc)
            return Usage(a + " needs a value");
        if (a == "--store") {
            store = argv[++i];
        } else if (a == "--user") {
            user = argv[++i];
            haveUser = true;
        } else if (a == "--password-file") {
            passwordFile = argv[++i];
        } else if (a == "--kind") {
            kind = argv[++i];
        } else if (a == "--timeout") {
            // Whole seconds from 1 to 3600 only; anything else is a usage error.
            if (!ParseWholeNumber(argv[++i], 1, 3600, &timeout)) return Usage("--timeout needs seconds 1 to 3600");
            haveTimeout = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return Usage("unknown option " + a);
        } else {
            args.push_back(a);
        }
    }
    if (args.empty())
        return Usage("a command is needed");
    const std::string cmd = args[0];
    // want counts the command itself: list and verify take nothing after it, add and remove take
    // one word, and 0 marks an unknown command. Example: 'remove 7' is two words and passes, while
    // 'remove' alone fails the count.
    const size_t want = cmd == "list" || cmd == "verify" ? 1 : cmd == "add" || cmd == "remove" ? 2 : 0;
    if (want == 0)
        return Usage("unknown command " + cmd);
    if (args.size() != want)
        return Usage("wrong number of arguments for " + cmd);
    // A --kind auto given to another command equals the default and so passes unnoticed.
    if (cmd != "add" && (haveUser || !passwordFile.empty() || kind != "auto"))
        return Usage("--user, --password-file and --kind belong to add");
    if (cmd != "verify" && haveTimeout)
        return Usage("--timeout belongs to verify");

    // The store folder is set and the stores are reset before the profile is chosen and the list
    // is loaded, so every read and save below goes to DIR.
    if (!store.empty()) {
        ::setenv("NORVALE_SETTINGS_DIR", store.c_str(), 1);
        Settings::ResetStores();
    }
    // The program's own profile: the list the program reads.
    AppProfile::SelectProgramProfile();

    OwnedServerArray l;
    // list and verify work on what was loaded here; remove and add change it and save the whole
    // list back.
    LoadAddedVideoServerInfo(&l.servers);
    if (cmd == "list")
        return CmdList(l);
    if (cmd == "verify")
        return CmdVerify(l, timeout);

    if (cmd == "remove") {
        int id = -1;
        // The text '0' is taken as it is. Any other ID must pass ParsePort, and a failure returns
        // before id is used.
        if (args[1] != "0" && !ParsePort(args[1], &id))
            return Usage("ID is a server id, a number 0 to 65535");
        if (args[1] == "0")
            id = 0;
        // Only the first server with that id is removed.
        auto it = std::find_if(l.servers.begin(), l.servers.end(),
                               [id](const CVideoServer* s) { return s->GetServerId() == id; });
        if (it == l.servers.end()) {
            std::fprintf(stderr, "serverlist: no saved server has the id %s\n", args[1].c_str());
            return EXIT_FAILED;
        }
        // The object is freed before its pointer leaves the array; the save then writes the list
        // without it.
        delete *it;
        l.servers.erase(it);
        if (!SaveAddedVideoServerInfo(&l.servers)) {
            std::fprintf(stderr, "serverlist: the list could not be saved; it is unchanged\n");
            return EXIT_FAILED;
        }
        return EXIT_OK;
    }

    // add
    std::string host;
    // Preset to 80, the port the help gives for a HOST written without one.
    int port = 80;
    if (!SplitServerAddress(args[1], &host, &port))
        return Usage("HOST[:PORT] is a host name or address without blanks, control characters or backslashes, "
                     "and a port 1 to 65535");
    // Checked after the address, so a bad HOST is reported first.
    if (!haveUser || passwordFile.empty())
        return Usage("add needs --user and --password-file");
    static const std::map<std::string, int> kKinds = {
        {"recorder", SERVER_KIND_RECORDER}, {"gateway", SERVER_KIND_GATEWAY}, {"auto", SERVER_KIND_UNKNOWN}};
    // Kind text that is not in the map gives -1; for example '--kind nvr' ends as a usage error.
    const int kindNumber = kKinds.count(kind) != 0 ? kKinds.at(kind) : -1;
    if (kindNumber < 0)
        return Usage("--kind is recorder, gateway or auto");
    std::string password, why;
    // why receives the reason the password file cannot be used; it is printed after the file name.
    if (!ReadPasswordFile(passwordFile, &password, &why)) {
        std::fprintf(stderr, "serverlist: %s: %s\n", passwordFile.c_str(), why.c_str());
        return EXIT_FAILED;
    }
    // A duplicate means the same address text and the same port. The same host written another way
    // is not matched.
    for (const CVideoServer* s : l.servers)
        if (s->GetIPAddress() == host && s->GetPort() == port) {
            std::fprintf(stderr, "serverlist: %s:%d is saved already (id %d)\n", host.c_str(), port,
                         s->GetServerId());
            return EXIT_FAILED;
        }
    // 0xFFFF from LowestFreeServerId means no id is left.
    const int id = LowestFreeServerId(l.servers);
    if (id == 0xFFFF) {
        std::fprintf(stderr, "serverlist: every server id is taken\n");
        return EXIT_FAILED;
    }
    // The second argument is 8 for a recorder and 4 for gateway or auto. A null result ends the
    // run with EXIT_FAILED and no message.
    CVideoServer* s = CreateVideoServer(kindNumber, kindNumber == SERVER_KIND_RECORDER ? 8 : 4);
    if (s == nullptr)
        return EXIT_FAILED;
    s->SetServerType(uint32_t(kindNumber));
    s->SetServerId(id);
    // The host text fills both of the first two arguments.
    s->SetAddress(host.c_str(), host.c_str(), port, user.c_str(), password.c_str());
    l.servers.push_back(s);
    // The new id is printed only after the save succeeded.
    if (!SaveAddedVideoServerInfo(&l.servers)) {
        std::fprintf(stderr, "serverlist: the list could not be saved; it is unchanged\n");
        return EXIT_FAILED;
    }
    std::printf("%d\n", id);
    return EXIT_OK;
}
