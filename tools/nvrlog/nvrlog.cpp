// nvrlog: a recorder's event log from a terminal, through the search
// dialog's own query code. See --help.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "recording/kdremote.h"
#include "selection/nvreventlog.h"
#include "selection/nvreventlogrows.h"
#include "selection/serveraddress.h"
#include "tools/usageerror.h"

namespace {

// main returns these directly; every usage error goes through Usage instead, which returns
// whatever UsageError gives for it.
enum Exit {
    EXIT_OK = 0,
    EXIT_FAILED = 1, // the log could not be read
    EXIT_USAGE = 2,
};

// Printed before kHelp for --help, and handed to UsageError so that each usage error repeats the
// synopsis.
const char kUsage[]
    = "usage: nvrlog HOST[:PORT] --user U --password-file F --from \"YYYY-MM-DD hh:mm\" --to \"YYYY-MM-DD hh:mm\"\n"
      "              [--type all|misc|alarm|connection|storage|report] [--camera N]\n";

const char kHelp[] = "Reads a recorder's event log (nvrlog_xml.cgi) as the search dialog's \"Event entry\" page\n"
                     "does: up to six attempts, a new request when the recorder reports another sequence\n"
                     "number, and the same sorting and removal of duplicates. A recorder that does not\n"
                     "answer (no connection, or no reply within 30 s) is asked once.\n"
                     "\n"
                     "  HOST[:PORT]          the recorder (port 80 when not given)\n"
                     "  --user U             the login's user name\n"
                     "  --password-file F    a file whose first line is the password\n"
                     "  --from, --to         the time window; From starts at second 00, To ends at second 59\n"
                     "                       of its minute (the recorder's own clock)\n"
                     "  --type T             only events of that type (default all)\n"
                     "  --camera N           only events of camera N (numbered from 1, as the recorder does)\n"
                     "  --help               this text\n"
                     "\n"
                     "Output: one line per event, in the page's list order (earliest first):\n"
                     "  <YYYY-MM-DD hh:mm:ss>\\t<type>\\t<camera>\\t<level>\\t<content>\n"
                     "the time and type as the recorder wrote them, the level as the list names it (Error,\n"
                     "Warning, Information; empty for another level).\n"
                     "\n"
                     "Exit codes: 0 the log was read (also when it holds no event), 1 the log could not be\n"
                     "read (the reason on stderr, \"the recorder does not answer\" for one that does not; the\n"
                     "events read before the failure are still printed),\n"
                     "2 usage.\n";

// Every argument check in main returns this value at once, so nothing after a rejected argument is
// parsed or sent.
int Usage(const std::string& why) { return UsageError("nvrlog", kUsage, why); }

// "YYYY-MM-DD hh:mm", exactly, as a valid calendar time.
bool ParseMinute(const std::string& text, SYSTEMTIME* pst)
{
    // The widths cap each number, so the casts to uint16_t below cannot overflow (at most 9999 for
    // the year, 99 for the rest).
    unsigned y, mo, d, h, mi;
    char tail;
    // The trailing %c only converts when characters remain, which makes sscanf return 6 and
    // rejects the text; the length check of 16 works with the field widths to refuse short or
    // padded forms.
    if (text.size() != 16 || std::sscanf(text.c_str(), "%4u-%2u-%2u %2u:%2u%c", &y, &mo, &d, &h, &mi, &tail) != 5)
        return false;
    *pst = SYSTEMTIME {};
    pst->wYear = static_cast<uint16_t>(y);
    pst->wMonth = static_cast<uint16_t>(mo);
    pst->wDay = static_cast<uint16_t>(d);
    pst->wHour = static_cast<uint16_t>(h);
    pst->wMinute = static_cast<uint16_t>(mi);
    return IsValidSystemTime(*pst);
}

// A text from the recorder as one field of the output: control characters
// (a tab, a carriage return) become blanks.
std::string Field(std::string text)
{
    // A tab or newline inside a recorder's text would split one event across output columns or
    // lines; replacing it keeps exactly five tab-separated fields per line.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    // Collects host, port, credentials, filters and time window; QueryEventLog reads it, and
    // BuildEventLogRequest checks it first.
    NVREventLogRequest req;
    std::string address, type = "all", passwordFile;
    bool haveUser = false, haveFrom = false, haveTo = false;
    SYSTEMTIME from {}, to {};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return EXIT_OK;
        }
        // Options listed here consume the next argument even if it starts with "-", so "--user
        // --type" sets the user name to "--type".
        const bool takesValue = a == "--user" || a == "--password-file" || a == "--type" || a == "--camera"
            || a == "--from" || a == "--to";
        if (takesValue && i + 1 >= argc) return Usage(a + " needs a value");
        if (takesValue) {
            const std::string v = argv[++i];
            if (a == "--user") {
                req.strUser = v;
                haveUser = true;
            } else if (a == "--password-file") {
                passwordFile = v;
            } else if (a == "--type") {
                type = v;
            } else if (a == "--camera") {
                char* end = nullptr;
                const long n = std::strtol(v.c_str(), &end, 10);
                // Rejects an empty value, trailing text ("3x" leaves end at 'x') and numbers
                // outside 1 to 256; n is kept as the recorder numbers cameras, from 1.
                if (v.empty() || *end != '\0' || n < 1 || n > 256)
                    return Usage("--camera needs a camera number 1 to 256, not \"" + v + "\"");
                // Appended to the query as given, e.g. --camera 3 gives "&camera=3"; an empty
                // filter (no --camera) means every camera.
                req.strCameraFilter = "&camera=" + std::to_string(n);
            } else if (!ParseMinute(v, a == "--from" ? &from : &to)) {
                return Usage(a + " needs a time \"YYYY-MM-DD hh:mm\", not \"" + v + "\"");
            } else {
                (a == "--from" ? haveFrom : haveTo) = true;
            }
        } else if (!a.empty() && a[0] == '-') {
            return Usage("unknown option " + a);
        } else if (address.empty()) {
            address = a;
        } else {
            return Usage("only one HOST[:PORT]: " + a);
        }
    }
    if (address.empty()) return Usage("no HOST[:PORT] given");
    if (!SplitServerAddress(address, &req.strHost, &req.nPort))
        return Usage("not a server address: \"" + address + "\"");
    if (!haveUser || passwordFile.empty()) return Usage("--user and --password-file are needed");
    if (!haveFrom || !haveTo) return Usage("--from and --to are needed");
    // The position in this list is the item number EventTypeFilter takes, so the order must stay
    // all, misc, alarm, connection, storage, report.
    static const char* const kTypes[] = { "all", "misc", "alarm", "connection", "storage", "report" };
    int typeItem = -1;
    for (int t = 0; t < 6; ++t)
        if (type == kTypes[t]) typeItem = t;
    if (typeItem < 0) return Usage("unknown --type " + type);
    req.strTypeFilter = EventTypeFilter(typeItem);
    // Only To gets second 59; From keeps the 00 that ParseMinute set, so both minutes are included
    // whole.
    to.wSecond = 59;
    req.strStartTime = EventRequestTime(from);
    req.strStopTime = EventRequestTime(to);
    std::string why;
    // why receives the reason, which is printed in parentheses; a missing password is an exit 1,
    // not a usage error.
    if (!ReadPasswordFile(passwordFile, &req.strPassword, &why)) {
        std::fprintf(stderr, "nvrlog: %s: cannot read the password file (%s)\n", passwordFile.c_str(), why.c_str());
        return EXIT_FAILED;
    }
    std::string request;
    // Built once with sequence number 1 only to catch a request that cannot be formed; that
    // failure counts as a usage error, before any connection is made.
    if (!BuildEventLogRequest(req, 1, &request, &why)) return Usage(why);

    // Starts at 1; QueryEventLog receives its address so it can take up another sequence number
    // the recorder reports.
    uint32_t seq = 1;
    CNVREventLogList list;
    CNVREventLogStop stop;
    // Even on failure, list holds the events read so far, which are printed below before the
    // error.
    const NVREventLogResult result = QueryEventLog(req, &seq, &list, &stop);
    // The page lists the earliest event at the top.
    for (int i = list.GetCount() - 1; i >= 0; --i) {
        const CNVREventLog* e = list.GetAt(i);
        std::printf("%s\t%s\t%u\t%s\t%s\n", Field(e->GetTimeString()).c_str(), Field(e->m_strType).c_str(),
            e->m_dwCamera, EventLevelText(e->m_nLogLevel).c_str(), Field(e->m_strContent).c_str());
    }
    // Flushed so the printed events reach their destination before the failure message on stderr.
    std::fflush(stdout);
    if (!result.bOk) {
        std::string read;
        // The note names how many events were printed, in the singular for exactly one and left
        // out when none were read.
        if (list.GetCount() > 0)
            read = list.GetCount() == 1 ? std::string("; only the event read before the failure is printed")
                                        : "; only the " + std::to_string(list.GetCount())
                    + " events read before the failure are printed";
        std::fprintf(stderr, "nvrlog: %s: the event log could not be read after %d attempt%s: %s%s\n", address.c_str(),
            result.nAttempts, result.nAttempts == 1 ? "" : "s", result.strError.c_str(), read.c_str());
        return EXIT_FAILED;
    }
    return EXIT_OK;
}
